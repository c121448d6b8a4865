#include "formats/framework/FileReader.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <utility>

#include "core/pixel/ColorSpace.h"
#include "core/pixel/PixelConvert.h"
#include "core/text/TextParse.h"
#include "formats/framework/ResizeEntry.h"
#include "platform/WString.h"

namespace {

// Text of a small number ("%d"), for fields 1 and 12.
void FormatNumberText(char16_t* out, size_t capacity, const char* format, uint32_t a, uint32_t b) {
  char narrow[32];
  std::snprintf(narrow, sizeof narrow, format, a, b);
  size_t i = 0;
  for (; narrow[i] && i + 1 < capacity; ++i) out[i] = static_cast<char16_t>(narrow[i]);
  out[i] = 0;
}

// Copies the frame fields of a reader's record into an image's, keeping the image's links and
// its extra object (the reader's records carry none of their own to hand over).
void CopyFrameFields(FrameRecord& to, const FrameRecord& from) {
  to.canvasWidth = from.canvasWidth;
  to.canvasHeight = from.canvasHeight;
  to.left = from.left;
  to.top = from.top;
  to.delay = from.delay;
  to.background = from.background;
  to.disposal = from.disposal;
  to.blend = from.blend;
  to.loop = from.loop;
}

// Releases the frames chained behind image.
void DropFollowingFrames(rgImage* image) {
  FrameRecord& f = image->GetFrame();
  rgImage* next = f.next;
  if (!next) return;
  f.next = nullptr;
  next->GetFrame().previous = nullptr;
  next->Release();
}

}  // namespace

EngineResult CheckImageDimensions(uint64_t width, uint64_t height) {
  if (width == 0 || height == 0) return RG_E_CORRUPT;
  if (width > kMaxImageSide || height > kMaxImageSide) return RG_E_CORRUPT;
  // Both factors are below 2^25 here, so the product cannot overflow.
  if (width * height > kMaxImagePixels) return RG_E_CORRUPT;
  return RG_OK;
}

// ---- rgFileReaderX -----------------------------------------------------------------------------

rgFileReaderX::rgFileReaderX(rgIMemoryShare* source, const FormatEntry* entry)
    : entry_(entry), source_(source) {
  if (source_) source_->AddRef();
  if (entry_ && entry_->description)
    SetRawField(TF_FILEFORMAT, entry_->description, 0, RAW_UTF16);
}

rgFileReaderX::~rgFileReaderX() {
  // Text fields may point into the source: drop them before the source goes.
  Clear();
  // Release a long chain of next-frame readers one by one rather than by nested destructors.
  rgIFileReader* next = nextFrame_;
  nextFrame_ = nullptr;
  while (next) {
    rgIFileReader* after = nullptr;
    if (next->RefCount() == 1) {
      if (auto* x = dynamic_cast<rgFileReaderX*>(next)) {
        after = x->nextFrame_;
        x->nextFrame_ = nullptr;
      }
    }
    next->Release();
    next = after;
  }
  if (source_) source_->Release();
}

const char16_t* rgFileReaderX::GetFileName() const {
  return source_ ? source_->GetFileName() : u"";
}

uint32_t rgFileReaderX::GetFileSize() const { return source_ ? source_->GetSize() : 0; }

bool rgFileReaderX::CanReduce() const {
  return reducedWidth_ != 0 && reducedHeight_ != 0 && reducedWidth_ < width_ &&
         reducedHeight_ < height_;
}

void rgFileReaderX::SetNextFrame(rgIFileReader* next) {
  if (nextFrame_) nextFrame_->Release();
  nextFrame_ = next;
}

void rgFileReaderX::ApplyDefaults() {
  if (pixelFormat_ == PF_SOURCE)
    pixelFormat_ = (hasPalette_ || colorModel_ == CM_L || colorModel_ == CM_K) ? PF_CLUT : PF_BGRA;
  if (colorModel_ == CM_NOTSET) colorModel_ = CM_RGB;
}

EngineResult rgFileReaderX::ReadInfo(const uint8_t* abortFlag) {
  if (!source_ || !source_->GetData() || source_->GetSize() == 0) return RG_E_CORRUPT;

  SetRawField(TF_COMPRESSION, u"None", 0, RAW_UTF16);
  // The source outlives the reader's fields, so the path is borrowed.
  SetRawField(TF_FILENAME, source_->GetFileName(), 0, RAW_UTF16);
  char16_t text[64];
  plat::FileTime time = 0;
  if (source_->GetFileTime(&time)) {
    FormatFileTime(text, 64, time);
    Set(TF_FILETIME, text);
  }
  FormatFileSize(text, 64, source_->GetSize());
  Set(TF_FILESIZE, text);

  EngineResult r = ReadHeader(abortFlag);
  if (Failed(r)) return r;
  // Whatever the header says, a size beyond the limits never reaches an allocation.
  r = CheckImageDimensions(width_, height_);
  if (Failed(r)) return r;
  if (colorModel_ > CM_NOTSET) return RG_E_UNSUPPORTED;

  // The defaults apply to the readers of the following frames too (ReadInfo runs on the first
  // one only); their sizes are checked when their images are made.
  for (rgIFileReader* r = this; r; r = r->GetNextFrame()) {
    auto* x = dynamic_cast<rgFileReaderX*>(r);
    if (x) x->ApplyDefaults();
  }
  if (pixelFormat_ > PF_CLUT) return RG_E_COLORFORMAT;

  FormatNumberText(text, 64, "%u", bitsPerPixel_, 0);
  Set(TF_DIMENSIONS, text);
  SetRawField(TF_COLORFORMAT, GetColorModelName(colorModel_), 0, RAW_UTF16);

  if (!Has(TF_TITLE)) {
    const char16_t* path = source_->GetFileName();
    size_t start = 0, end = 0;
    GetFileTitleRange(path, &start, &end);
    if (end > start) {
      plat::WString title(path + start, end - start);
      Set(TF_TITLE, title.c_str());
    }
  }
  return RG_OK;
}

bool rgFileReaderX::DecodedSizeIsPlausible(uint32_t width, uint32_t height) const {
  if (!PixelsComeFromSource()) return true;
  const PixelFormat format = pixelFormat_ > PF_CLUT ? PixelFormat{PF_FBGRA} : pixelFormat_;
  // The memory the picture's image takes, not only its pixels: every row carries its spare bytes,
  // so a picture one pixel wide and millions of rows tall takes 48 bytes per pixel. A layout
  // beyond the image limits counts as unbounded (the image cannot be made anyway).
  const uint64_t stride = ComputeStrideBytes(width, BytesPerPixel(format), minStride_);
  uint32_t rows = 0;
  uint64_t decoded = UINT64_MAX;
  if (!ComputeImageBlock(stride, height, minRows_, false, &rows, &decoded)) decoded = UINT64_MAX;
  if (decoded <= kAlwaysDecodedBytes) return true;
  const uint64_t held = HeldDataBytes();
  if (decoded / 64 <= held) return true;
  return LeastDataBytes(width_, height_) <= held;
}

EngineResult rgFileReaderX::ReadOneFrame(rgImage* image, rgIProgress* progress,
                                         const uint8_t* abortFlag) {
  // 1. Decode size: reduced when the reader can reduce and the reduced picture still covers the
  // caller's image.
  const bool reduced = CanReduce() && reducedWidth_ >= image->Width() &&
                       reducedHeight_ >= image->Height();
  const uint32_t dw = reduced ? reducedWidth_ : width_;
  const uint32_t dh = reduced ? reducedHeight_ : height_;
  EngineResult r = CheckImageDimensions(dw, dh);
  if (Failed(r)) return r;
  if (pixelFormat_ > PF_CLUT) return RG_E_COLORFORMAT;
  if (!DecodedSizeIsPlausible(dw, dh)) return RG_E_CORRUPT;

  const bool fit = reduced || (image->StrideBytes() >= minStride_ && image->GetRowCount() >= minRows_);
  const bool direct = image->Format() == pixelFormat_ && fit && image->Width() == dw &&
                      image->Height() == dh;
  rgImage* target = image;
  if (!direct) {
    target = CreateImage(pixelFormat_, dw, dh, false, 0, minStride_, minRows_);
    if (!target) return RG_E_OUTOFMEMORY;
  }

  // 2. Decode. A decode that ran out of data (0x80040208) keeps the rows it wrote: they are
  // finished and handed over like a whole picture's, and the result stays 0x80040208.
  r = Decode(target, reduced, progress, abortFlag);
  if (IsAbortSet(abortFlag)) r = RG_E_CANCELLED;
  const bool partial = r == RG_E_CORRUPT;
  if (partial) r = RG_OK;
  AlphaMode alpha = alphaMode_;

  // 3. A palette that is only the grey ramp becomes a grey image.
  if (Succeeded(r) && target->Format() == PF_CLUT && bitsPerPixel_ == 8) {
    rgIImage_CLUT* clut = target->GetIImage_CLUT();
    if (clut && IsOpaqueGreyPalette(std::as_const(*clut).GetPalette(), alphaMode_)) {
      clut->ConvertToL();
      target->SetAlphaMode(AM_NONE);
      alpha = AM_NONE;
    }
  }

  // 4. Colour models.
  if (Succeeded(r)) {
    switch (colorModel_) {
      case CM_RGB:
        if (target->Format() == PF_FBGRA) EncodeSRGBInPlaceBGRA(target);
        break;
      case CM_L:
      case CM_K: {
        if (target->Format() == PF_CLUT) {
          if (rgIImage_CLUT* clut = target->GetIImage_CLUT()) clut->ConvertToL();
        }
        const PixelFormat f = target->Format();
        if (f != PF_L && f != PF_WL && f != PF_FL) {
          r = RG_E_COLORFORMAT;
          break;
        }
        if (f == PF_FL) EncodeSRGBInPlaceL(target);
        if (bitsPerPixel_ < 8 || colorModel_ == CM_K)
          r = NormalizeGreyImage(target, bitsPerPixel_, colorModel_ == CM_K);
        break;
      }
      case CM_YCBCR:
      case CM_CMYK:
      case CM_CMYL:
      case CM_YCCK:
      case CM_XYZ:
      case CM_LAB: {
        void* pixels = nullptr;
        size_t count = 0;
        if (target->Format() == PF_CLUT && target->GetIImage_CLUT()) {
          pixels = target->GetIImage_CLUT()->GetPalette();
          count = 256;
        } else if (target->Format() == PF_BGRA) {
          pixels = target->GetPixels();
          count = static_cast<size_t>(target->Height()) * target->GetStride();
        } else if (colorModel_ == CM_XYZ && target->Format() == PF_FBGRA) {
          ConvertXYZFloatRows(static_cast<float*>(target->GetPixels()),
                              static_cast<size_t>(target->Height()) * target->GetStride());
          break;
        } else {
          r = RG_E_COLORFORMAT;
          break;
        }
        if (!pixels) {
          r = RG_E_COLORFORMAT;
          break;
        }
        switch (colorModel_) {
          case CM_YCBCR: ConvertYCbCrRows(pixels, count); break;
          case CM_YCCK: ConvertYCCKRows(pixels, count); break;
          case CM_CMYK: ConvertCMYKRows(pixels, count, false); break;
          case CM_CMYL: ConvertCMYKRows(pixels, count, true); break;
          case CM_LAB: ConvertLabRows(pixels, count); break;
          default: ConvertXYZRows(pixels, count); break;
        }
        break;
      }
      default:
        r = RG_E_COLORFORMAT;
        break;
    }
  }

  if (Succeeded(r) && target->Format() == PF_CLUT) {
    if (rgIImage_CLUT* clut = target->GetIImage_CLUT()) clut->PaletteChanged();
  }

  // 5. Into the caller's image.
  if (Succeeded(r)) {
    CopyFrameFields(target->GetFrame(), frame_);
    if (target != image) {
      if (target->Width() == image->Width() && target->Height() == image->Height())
        r = image->CopyFrom(target, true);
      else
        r = ResizeIntoImage(image, target, abortFlag);
      if (Succeeded(r) && IsAbortSet(abortFlag)) r = RG_E_CANCELLED;
      // The resampler does not carry the frame record; the caller's image always gets it.
      CopyFrameFields(image->GetFrame(), frame_);
    }
  }
  if (target != image) target->Release();

  if (Succeeded(r)) {
    image->SetAlphaMode(alpha);
    if (rgITextInfo* info = image->GetTextInfo()) info->Assign(this);
    if (progress) progress->Progress(100, 100);
  }
  if (Succeeded(r) && IsAbortSet(abortFlag)) r = RG_E_CANCELLED;
  if (Succeeded(r) && partial) r = RG_E_CORRUPT;
  return r;
}

EngineResult rgFileReaderX::ReadImage(rgImage* image, bool allFrames, rgIProgress* progress,
                                      const uint8_t* abortFlag) {
  if (!image) return RG_E_INVALIDARG;
  rgRef<rgIProgress> hold = rgRef<rgIProgress>::Share(progress);

  EngineResult r = ReadOneFrame(image, progress, abortFlag);
  // A first frame whose data ran out is kept (and no more frames are read).
  if (Failed(r) && r != RG_E_CORRUPT) return r;
  // The image now holds this file's first frame; frames of an earlier content go.
  DropFollowingFrames(image);
  if (Failed(r)) return r;
  if (!nextFrame_) return r;

  // The following frames, one after the other (a file may hold thousands): each next reader
  // reads its own frame only, with the same progress object and abort flag.
  if (allFrames) {
    const bool drawable = image->GetIImageDraw() != nullptr;
    rgImage* tail = image;
    for (rgIFileReader* reader = nextFrame_; reader; reader = reader->GetNextFrame()) {
      if (IsAbortSet(abortFlag)) {
        r = RG_E_CANCELLED;
        break;
      }
      rgImage* frame = nullptr;
      EngineResult fr = CreateImageForReader(reader, &frame, drawable, false);
      bool decoded = false;
      if (Succeeded(fr)) {
        // Readers of this framework read just their frame (their own page count would walk the
        // rest of the chain again for every frame).
        auto* x = dynamic_cast<rgFileReaderX*>(reader);
        fr = x ? x->ReadOneFrame(frame, progress, abortFlag)
               : reader->ReadImage(frame, false, progress, abortFlag);
        decoded = true;
      }
      // A frame whose data ran out keeps what it decoded and ends the chain.
      const bool keep = Succeeded(fr) || (decoded && fr == RG_E_CORRUPT);
      if (!keep) {
        if (frame) frame->Release();
        r = fr;
        break;
      }
      // Frames that show the same colours and metadata as the one before hold one copy of them:
      // a file of many small frames costs memory by its pixels, not by 1 KB palettes.
      ShareSameRecords(frame, tail);
      tail->GetFrame().next = frame;
      frame->GetFrame().previous = tail;
      tail = frame;
      if (Failed(fr)) {
        r = fr;
        break;
      }
    }
  }

  // Page numbers: a delay of -1 ends a page, so a multi-page file numbers every page while the
  // frames of an animation make up one page.
  uint32_t pages = 1;
  for (const rgIFileReader* reader = this; reader; reader = reader->GetNextFrame())
    if (reader->GetFrameRecord().delay == -1 && reader->GetNextFrame()) ++pages;
  if (pages > 1) {
    uint32_t page = 1;
    char16_t text[32];
    for (rgImage* frame = image; frame; frame = frame->GetFrame().next) {
      if (rgITextInfo* info = frame->GetTextInfo()) {
        FormatNumberText(text, 32, "%u:%u", page, pages);
        info->Set(TF_PAGE, text);
      }
      if (frame->GetFrame().delay == -1) ++page;
    }
  }
  return r;
}

// ---- helpers -----------------------------------------------------------------------------------

void GetFileTitleRange(const char16_t* path, size_t* start, size_t* end) {
  const size_t n = plat::WStrLen(path);
  size_t s = 0;
  for (size_t i = 0; i < n; ++i)
    if (path[i] == u'/') s = i + 1;  // "\" and ":" are characters of Linux file names
  // The extension is looked for in the name only: a "." in a folder name never ends the title.
  size_t e = n;
  for (size_t i = n; i > s; --i) {
    if (path[i - 1] == u'.') {
      if (i - 1 != s) e = i - 1;
      break;
    }
  }
  if (e - s == 1 && path[s] == u'.' && e < n) ++e;
  if (start) *start = s;
  if (end) *end = e;
}

bool IsOpaqueGreyPalette(const uint32_t* palette, AlphaMode mode) {
  if (!palette || !IsGreyPalette(palette)) return false;
  if (mode == AM_NONE) return true;
  for (int i = 0; i < 256; ++i)
    if ((palette[i] >> 24) != 0xFF) return false;
  return true;
}

namespace {

bool PaletteEntriesDiffer(const uint32_t* a, const uint32_t* b) {
  for (int i = 0; i < 256; ++i) {
    const uint32_t alphaA = a[i] >> 24, alphaB = b[i] >> 24;
    if (alphaA != alphaB) return true;
    if (alphaA != 0 && a[i] != b[i]) return true;
  }
  return false;
}

uint32_t BitsFor(uint32_t highest) {
  uint32_t b = 1;
  while ((1u << b) <= highest) ++b;
  return b;
}

}  // namespace

uint8_t CountPaletteColors(rgImage* image, bool keepIndexes, bool allFrames) {
  if (!image) return 255;
  bool used[256] = {};
  bool differ = false;
  const uint32_t* firstPalette = nullptr;
  for (rgImage* f = image; f; f = allFrames ? f->GetFrame().next : nullptr) {
    rgIImage_CLUT* clut = f->GetIImage_CLUT();
    if (!clut) return 255;
    const uint32_t w = f->Width(), h = f->Height();
    for (uint32_t y = 0; y < h; ++y) {
      const uint8_t* row = clut->Row(y);
      for (uint32_t x = 0; x < w; ++x) used[row[x]] = true;
    }
    const uint32_t* palette = std::as_const(*clut).GetPalette();
    if (f == image) firstPalette = palette;
    else if (!keepIndexes && PaletteEntriesDiffer(firstPalette, palette)) differ = true;
  }
  uint32_t highest = 0;
  for (uint32_t i = 0; i < 256; ++i)
    if (used[i]) highest = i;
  if (keepIndexes) return static_cast<uint8_t>(highest);

  if (differ) {
    uint8_t best = 0;
    for (rgImage* f = image; f; f = f->GetFrame().next) {
      const uint8_t n = CountPaletteColors(f, false, false);
      if (n > best) best = n;
    }
    return best;
  }

  // A following frame is drawn over its predecessor, whose index 0 may show through.
  if (image->GetFrame().previous) used[0] = true;
  uint8_t remap[256] = {};
  uint32_t palette[256] = {};
  uint32_t next = 0;
  for (uint32_t i = 0; i <= highest; ++i) {
    if (!used[i]) continue;
    remap[i] = static_cast<uint8_t>(next);
    palette[next] = firstPalette[i];
    ++next;
  }
  if (next == 0) return static_cast<uint8_t>(highest);
  const uint32_t newHighest = next - 1;
  if (newHighest == highest) return static_cast<uint8_t>(highest);
  if (BitsFor(newHighest) == BitsFor(highest)) return static_cast<uint8_t>(newHighest);

  const rgImage* before = nullptr;
  for (rgImage* f = image; f; f = allFrames ? f->GetFrame().next : nullptr) {
    rgIImage_CLUT* clut = f->GetIImage_CLUT();
    const uint32_t w = f->Width(), h = f->Height();
    for (uint32_t y = 0; y < h; ++y) {
      uint8_t* row = clut->Row(y);
      for (uint32_t x = 0; x < w; ++x) row[x] = remap[row[x]];
    }
    clut->SetPalette(palette, 256);
    // Frames that held one palette between them hold one again.
    if (before) ShareSameRecords(f, before);
    before = f;
  }
  return static_cast<uint8_t>(newHighest);
}

EngineResult CreateImageForReader(rgIFileReader* reader, rgImage** image, bool drawable,
                                  bool reduced) {
  if (!image) return RG_E_INVALIDARG;
  *image = nullptr;
  if (!reader) return RG_E_INVALIDARG;
  if (static_cast<uint64_t>(reader->GetWidth()) * reader->GetHeight() == 0) return RG_E_UNKNOWNFORMAT;
  PixelFormat format = reader->GetPixelFormat();
  if (format > PF_CLUT) return RG_E_COLORFORMAT;
  // A picture far larger than its file's data can hold is refused before its image is made.
  const bool small = reduced && reader->CanReduce();
  if (auto* x = dynamic_cast<const rgFileReaderX*>(reader);
      x && !x->DecodedSizeIsPlausible(small ? reader->GetReducedWidth() : reader->GetWidth(),
                                      small ? reader->GetReducedHeight() : reader->GetHeight()))
    return RG_E_CORRUPT;
  if (drawable) {
    if (format == PF_WBGRA || format == PF_FBGRA) format = PF_BGRA;
    else if (format == PF_WL || format == PF_FL) format = PF_L;
  }
  rgImage* created;
  if (reduced && reader->CanReduce()) {
    const uint32_t w = reader->GetReducedWidth(), h = reader->GetReducedHeight();
    EngineResult r = CheckImageDimensions(w, h);
    if (Failed(r)) return r;
    created = CreateImage(format, w, h, drawable, 0, w * BytesPerPixel(format), h);
  } else {
    EngineResult r = CheckImageDimensions(reader->GetWidth(), reader->GetHeight());
    if (Failed(r)) return r;
    created = CreateImage(format, reader->GetWidth(), reader->GetHeight(), drawable, 0,
                          reader->GetMinStride(), reader->GetMinRows());
  }
  if (!created) return RG_E_OUTOFMEMORY;
  *image = created;
  return RG_OK;
}
