// The PNG writer: header, palette and transparency, density, one deflate stream per frame (in
// IDAT or fdAT chunks of at most 1 GiB of data each), animation control chunks and the text
// chunks.
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/pixel/Fill.h"
#include "core/pixel/RowConvert.h"
#include "core/process/Alpha.h"
#include "core/text/TextConvert.h"
#include "core/text/TextParse.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngDeflate.h"
#include "formats/codecs/png/PngLayout.h"
#include "formats/metadata/IccProfile.h"
#include "platform/WString.h"

using namespace png;

namespace {

// What a colour format becomes in the file.
struct Encoding {
  uint8_t colorType;
  uint8_t depth;
  uint8_t channels;
  PixelFormat format;  // the pixel format the prepared image has
  bool filtered;       // rows get a chosen filter (grey only under "Super optimized")
};

bool EncodingOf(ColorFormat flag, Encoding* e) {
  switch (flag) {
    case CF_2: *e = {3, 1, 1, PF_CLUT, false}; return true;
    case CF_4: *e = {3, 2, 1, PF_CLUT, false}; return true;
    case CF_16: *e = {3, 4, 1, PF_CLUT, false}; return true;
    case CF_256: *e = {3, 8, 1, PF_CLUT, false}; return true;
    case CF_GRAY8: *e = {0, 8, 1, PF_L, false}; return true;
    case CF_GRAY16: *e = {0, 16, 1, PF_WL, false}; return true;
    case CF_RGB24: *e = {2, 8, 3, PF_BGRA, true}; return true;
    case CF_RGB48: *e = {2, 16, 3, PF_WBGRA, true}; return true;
    case CF_RGBA32: *e = {6, 8, 4, PF_BGRA, true}; return true;
    case CF_RGBA64: *e = {6, 16, 4, PF_WBGRA, true}; return true;
    default: return false;
  }
}

// One image row in file sample order.
void PackRow(const Encoding& e, uint8_t* dst, const uint8_t* src, size_t width) {
  switch (e.colorType) {
    case 3:
      switch (e.depth) {
        case 1: Pack1BitIndices(dst, src, width); break;
        case 2: Pack2BitIndices(dst, src, width); break;
        case 4: Pack4BitIndices(dst, src, width); break;
        default: std::memcpy(dst, src, width); break;
      }
      break;
    case 0:
      if (e.depth == 16)
        CopySamples16(dst, src, width, 1, true);
      else
        std::memcpy(dst, src, width);
      break;
    case 2:
      if (e.depth == 16)
        PackWordBGRAToRGB(dst, src, width, true);
      else
        PackBGRAToRGB(dst, src, width);
      break;
    default:
      if (e.depth == 16)
        SwapRedBlueWord(dst, src, width, true);
      else
        SwapRedBlue(dst, src, width);
      break;
  }
}

template <class T>
struct Owned {
  T* p = nullptr;
  ~Owned() { delete[] p; }
};

// One palette for an animation whose frames come with palettes of their own: the colours the
// frames use, each once, and per frame the translation of its indexes into it. An APNG file has a
// single PLTE, so this keeps every frame's own colours where the nearest entry of the first
// frame's palette would not.
struct MergedPalette {
  uint32_t colors[256];
  uint32_t count = 0;
  uint8_t* remaps = nullptr;  // 256 entries per frame
  ~MergedPalette() { delete[] remaps; }
};

// Fills merged from the frames (the first of them may stand in for the chain's head): false when
// the frames use more than 256 colours together; RG_E_OUTOFMEMORY through result.
bool MergeFramePalettes(rgImage* const* frames, uint32_t frameCount, MergedPalette* merged,
                        EngineResult* result) {
  *result = RG_OK;
  merged->remaps = new (std::nothrow) uint8_t[size_t{frameCount} * 256];
  if (!merged->remaps) {
    *result = RG_E_OUTOFMEMORY;
    return false;
  }
  std::memset(merged->remaps, 0, size_t{frameCount} * 256);
  for (uint32_t k = 0; k < frameCount; ++k) {
    const rgImage* f = frames[k];
    const uint32_t* palette = f->Palette();
    if (!palette) return false;
    bool used[256] = {};
    for (uint32_t y = 0; y < f->Height(); ++y) {
      const uint8_t* row = f->RowBytes(y);
      for (uint32_t x = 0; x < f->Width(); ++x) used[row[x]] = true;
    }
    uint8_t* remap = merged->remaps + size_t{k} * 256;
    for (uint32_t i = 0; i < 256; ++i) {
      if (!used[i]) continue;
      uint32_t j = 0;
      while (j < merged->count && merged->colors[j] != palette[i]) ++j;
      if (j == merged->count) {
        if (merged->count == 256) return false;
        merged->colors[merged->count++] = palette[i];
      }
      remap[i] = static_cast<uint8_t>(j);
    }
  }
  for (uint32_t j = merged->count; j < 256; ++j) merged->colors[j] = 0xFF000000u;
  return true;
}

// What the compressor needs to pack a frame's rows; read from several threads at once.
struct PackContext {
  const Encoding* enc;
  rgImage* frame;
  uint32_t width;
  const uint8_t* remap;  // palette indexes translated to the file's palette, or null
  uint32_t left = 0, top = 0;  // the written part's first pixel in the frame
};

void PackFrameRow(const void* context, uint32_t y, uint8_t* dst, uint8_t* scratch) {
  const auto* c = static_cast<const PackContext*>(context);
  const uint8_t* src = c->frame->RowBytes(c->top + y) +
                       size_t{c->left} * BytesPerPixel(c->frame->Format());
  if (c->remap) {
    for (uint32_t x = 0; x < c->width; ++x) scratch[x] = c->remap[src[x]];
    src = scratch;
  }
  PackRow(*c->enc, dst, src, c->width);
}

// The part of a frame that lies on the canvas: its first pixel in the frame and its place and
// size on the canvas. Frames reach past the canvas in GIF files (a frame larger than the logical
// screen, or placed beyond it), and an APNG frame must lie wholly inside the canvas: what lies
// outside is cut off, as GIF viewers do with the screen.
struct OnCanvas {
  uint32_t frameX = 0, frameY = 0;  // first pixel written, in the frame
  uint32_t x = 0, y = 0;            // its position on the canvas
  uint32_t width = 0, height = 0;   // 0 when nothing of the frame lies on the canvas
};

OnCanvas PlaceOnCanvas(const rgImage* frame, uint32_t canvasWidth, uint32_t canvasHeight) {
  const FrameRecord& r = frame->GetFrame();
  const int64_t left = r.left, top = r.top;
  const int64_t x0 = std::max<int64_t>(left, 0), y0 = std::max<int64_t>(top, 0);
  const int64_t x1 = std::min<int64_t>(left + frame->Width(), canvasWidth);
  const int64_t y1 = std::min<int64_t>(top + frame->Height(), canvasHeight);
  OnCanvas c;
  if (x1 <= x0 || y1 <= y0) return c;
  c.frameX = static_cast<uint32_t>(x0 - left);
  c.frameY = static_cast<uint32_t>(y0 - top);
  c.x = static_cast<uint32_t>(x0);
  c.y = static_cast<uint32_t>(y0);
  c.width = static_cast<uint32_t>(x1 - x0);
  c.height = static_cast<uint32_t>(y1 - y0);
  return c;
}

// The screen as a GIF viewer has it between frames, kept while written frames must repaint what
// the frame before them changed. A first frame smaller than the screen is written on a
// canvas-sized frame, and an APNG frame's disposal acts on its whole area: when the canvas is
// filled with a visible colour, clearing or restoring only the first frame's area is left to the
// next frame written, which then covers both frames' areas and shows the screen as it is after
// drawing. A frame that carries a disposal on in this way leaves it to the frame after it.
class Screen {
 public:
  // Sets up the screen after the first frame's disposal: the canvas fill, and the first frame's
  // area cleared to transparent black when its disposal is to the background (as the file's
  // disposal does for every later frame). fill is one pixel of the fill in the format and
  // palette the frames are written in.
  bool Start(PixelFormat format, const uint32_t* palette, uint32_t paletteSize, uint32_t width,
             uint32_t height, const rgImage* fill, const OnCanvas& firstArea, uint32_t disposal) {
    screen_.reset(CreateImage(format, width, height, false));
    if (!screen_) return false;
    if (format == PF_CLUT) screen_->GetIImage_CLUT()->SetPalette(palette, 256);
    const size_t bpp = BytesPerPixel(format);
    for (uint32_t y = 0; y < height; ++y) {
      uint8_t* row = screen_->RowBytes(y);
      for (uint32_t x = 0; x < width; ++x) std::memcpy(row + x * bpp, fill->RowBytes(0), bpp);
    }
    // The value a disposal "to background" leaves: transparent black.
    canClear_ = format == PF_BGRA || format == PF_WBGRA;
    if (format == PF_CLUT) {
      for (uint32_t i = 0; i < paletteSize && !canClear_; ++i) {
        if ((palette[i] >> 24) == 0) {
          canClear_ = true;
          clearIndex_ = static_cast<uint8_t>(i);
        }
      }
    }
    if (disposal == 1) Clear(firstArea);
    pending_ = firstArea;
    return true;
  }
  bool Active() const { return screen_.get() != nullptr; }
  static bool CanClear(PixelFormat format, const uint32_t* palette, uint32_t paletteSize) {
    if (format == PF_BGRA || format == PF_WBGRA) return true;
    if (format != PF_CLUT || !palette) return false;
    for (uint32_t i = 0; i < paletteSize; ++i)
      if ((palette[i] >> 24) == 0) return true;
    return false;
  }

  // Draws the part of frame on the canvas (place; frame in the written format, its palette
  // indexes translated by remap) onto the screen, and returns the written frame: the screen over
  // the frame's area and the area the frame before it changed (blending off). Then carries out
  // the frame's disposal on the screen. *dispose receives the written frame's disposal; the
  // screen ends once no disposal is left to carry on. Null when out of memory.
  rgImage* Draw(const rgImage* frame, const FrameRecord& record, const OnCanvas& place,
                const uint8_t* remap, OnCanvas* box, uint8_t* dispose) {
    rgRef<rgImage> saved;
    if (record.disposal == 2) {
      saved.reset(CreateImage(screen_->Format(), place.width, place.height, false));
      if (!saved) return nullptr;
      CopyImageRect(saved.get(), 0, 0, screen_.get(), static_cast<int32_t>(place.x),
                    static_cast<int32_t>(place.y), static_cast<int32_t>(place.width),
                    static_cast<int32_t>(place.height));
    }
    Blit(frame, record.blend != 0, place, remap);
    if (!pending_.width) pending_ = place;
    const uint32_t x0 = std::min(place.x, pending_.x), y0 = std::min(place.y, pending_.y);
    const uint32_t x1 = std::max(place.x + place.width, pending_.x + pending_.width);
    const uint32_t y1 = std::max(place.y + place.height, pending_.y + pending_.height);
    *box = OnCanvas{};
    box->x = x0;
    box->y = y0;
    box->width = x1 - x0;
    box->height = y1 - y0;
    rgImage* out = CreateImage(screen_->Format(), box->width, box->height, false);
    if (!out) return nullptr;
    if (screen_->Format() == PF_CLUT) out->GetIImage_CLUT()->SetPalette(screen_->Palette(), 256);
    CopyImageRect(out, 0, 0, screen_.get(), static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                  static_cast<int32_t>(box->width), static_cast<int32_t>(box->height));
    *dispose = 0;
    const bool exact = box->width == place.width && box->height == place.height;
    if (record.disposal == 1 && (exact || !canClear_)) {
      // The frame's own area: the file's disposal does it (beyond the area when the screen
      // cannot hold transparent pixels, which the encoding chosen avoids).
      *dispose = 1;
      screen_.reset();
    } else if (record.disposal == 1) {
      Clear(place);
      pending_ = place;
    } else if (record.disposal == 2) {
      CopyImageRect(screen_.get(), static_cast<int32_t>(place.x), static_cast<int32_t>(place.y),
                    saved.get(), 0, 0, -1, -1);
      pending_ = place;
    } else {
      screen_.reset();
    }
    return out;
  }

 private:
  void Clear(const OnCanvas& area) {
    const size_t bpp = BytesPerPixel(screen_->Format());
    for (uint32_t y = 0; y < area.height; ++y) {
      uint8_t* row = screen_->RowBytes(area.y + y) + area.x * bpp;
      if (screen_->Format() == PF_CLUT)
        std::memset(row, clearIndex_, area.width);
      else
        std::memset(row, 0, area.width * bpp);
    }
  }

  // Lays a frame's pixels on the screen: copied, or with blending over what is there (palette
  // pixels whose entry is transparent leave the screen as it is).
  void Blit(const rgImage* frame, bool blend, const OnCanvas& place, const uint8_t* remap) {
    const PixelFormat format = screen_->Format();
    const size_t bpp = BytesPerPixel(format);
    const uint32_t* palette = frame->Palette();
    for (uint32_t y = 0; y < place.height; ++y) {
      const uint8_t* src = frame->RowBytes(place.frameY + y) + place.frameX * bpp;
      uint8_t* dst = screen_->RowBytes(place.y + y) + place.x * bpp;
      if (format == PF_CLUT) {
        for (uint32_t x = 0; x < place.width; ++x) {
          if (blend && palette && (palette[src[x]] >> 24) == 0) continue;
          dst[x] = remap ? remap[src[x]] : src[x];
        }
      } else if (blend && format == PF_BGRA) {
        for (uint32_t x = 0; x < place.width; ++x) Over<uint8_t>(dst + 4 * x, src + 4 * x, 255.0);
      } else if (blend && format == PF_WBGRA) {
        for (uint32_t x = 0; x < place.width; ++x)
          Over<uint16_t>(reinterpret_cast<uint16_t*>(dst) + 4 * x,
                         reinterpret_cast<const uint16_t*>(src) + 4 * x, 65535.0);
      } else {
        std::memcpy(dst, src, place.width * bpp);
      }
    }
  }

  // Straight-alpha B, G, R, A laid over another.
  template <class T>
  static void Over(T* dst, const T* src, double one) {
    if (src[3] == one || dst[3] == 0) {
      for (int c = 0; c < 4; ++c) dst[c] = src[c];
      return;
    }
    if (src[3] == 0) return;
    const double as = src[3] / one, ad = dst[3] / one;
    const double ao = as + ad * (1 - as);
    for (int c = 0; c < 3; ++c)
      dst[c] = static_cast<T>((src[c] * as + dst[c] * ad * (1 - as)) / ao + 0.5);
    dst[3] = static_cast<T>(ao * one + 0.5);
  }

  rgRef<rgImage> screen_;
  OnCanvas pending_;  // the area the last frame's disposal changed, not yet written
  bool canClear_ = false;
  uint8_t clearIndex_ = 0;
};

bool ContainsSuper(const char16_t* option) {
  if (!option) return false;
  static constexpr char16_t kWord[] = u"Super";
  for (const char16_t* s = option; *s; ++s) {
    size_t i = 0;
    while (kWord[i] && s[i] == kWord[i]) ++i;
    if (!kWord[i]) return true;
  }
  return false;
}

}  // namespace

void FilterPngRow(uint32_t filter, uint8_t* out, const uint8_t* raw, const uint8_t* prior,
                  size_t n, uint32_t bpp) {
  const ptrdiff_t b = bpp;
  switch (filter) {
    case 0:
      std::memcpy(out, raw, n);
      break;
    case 1:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - raw[ptrdiff_t(i) - b]);
      break;
    case 2:
      for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(raw[i] - prior[i]);
      break;
    case 3:
      for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<uint8_t>(raw[i] - ((raw[ptrdiff_t(i) - b] + prior[i]) >> 1));
      break;
    case 4:
      for (size_t i = 0; i < n; ++i) {
        const int a = raw[ptrdiff_t(i) - b], up = prior[i], c = prior[ptrdiff_t(i) - b];
        const int p = a + up - c;
        const int pa = std::abs(p - a), pb = std::abs(p - up), pc = std::abs(p - c);
        const int predictor = (pa <= pb && pa <= pc) ? a : (pb <= pc ? up : c);
        out[i] = static_cast<uint8_t>(raw[i] - predictor);
      }
      break;
    default:
      break;
  }
}

namespace {

// The sum of the filtered bytes' magnitudes, each taken as a signed difference (255 is -1): the
// filter whose differences are smallest in magnitude wins (the usual heuristic of PNG encoders).
uint64_t MagnitudeSum(const uint8_t* bytes, size_t n) {
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) {
    const int v = static_cast<int8_t>(bytes[i]);
    sum += static_cast<uint64_t>(v < 0 ? -v : v);
  }
  return sum;
}

}  // namespace

void ChoosePngRowFilter(z_stream* trial, uint8_t* out, const uint8_t* raw, const uint8_t* prior,
                        size_t n, uint32_t bpp) {
  uint32_t best = 0;
  uint64_t bestScore = UINT64_MAX;
  uint8_t scratch[4096];
  for (uint32_t f = 0; f <= 4; ++f) {
    out[0] = static_cast<uint8_t>(f);
    FilterPngRow(f, out + 1, raw, prior, n, bpp);
    uint64_t score = 0;
    if (trial) {
      z_stream copy;
      std::memset(&copy, 0, sizeof copy);
      if (deflateCopy(&copy, trial) != Z_OK) {
        // Without a copy the byte sum decides.
        score = MagnitudeSum(out + 1, n);
      } else {
        copy.next_in = out;
        copy.avail_in = static_cast<uInt>(n + 1);
        int ret;
        do {
          copy.next_out = scratch;
          copy.avail_out = sizeof scratch;
          ret = deflate(&copy, Z_SYNC_FLUSH);
        } while (ret == Z_OK && copy.avail_out == 0);
        score = copy.total_out;
        deflateEnd(&copy);
      }
    } else {
      score = MagnitudeSum(out + 1, n);
    }
    if (score < bestScore) {
      bestScore = score;
      best = f;
    }
  }
  out[0] = static_cast<uint8_t>(best);
  FilterPngRow(best, out + 1, raw, prior, n, bpp);
}

namespace {
constexpr size_t kDefaultChunkLimit = size_t{1} << 30;
size_t g_chunkLimit = kDefaultChunkLimit;
}  // namespace

void SetPngChunkLimitForTesting(size_t limit) {
  g_chunkLimit = limit ? limit : kDefaultChunkLimit;
}

bool rg_png_Writer::WriteChunk(const char type[5], const uint8_t* data, size_t length) {
  const uint8_t* t = reinterpret_cast<const uint8_t*>(type);
  const uint32_t crc = ComputePngChunkCrc(t, data, length);
  bool ok = WriteU32BE(static_cast<uint32_t>(length));
  ok = ok && WriteBytes(t, 4);
  ok = ok && WriteBytes(data, length);
  return ok && WriteU32BE(crc);
}

bool rg_png_Writer::OpenChunk(ChunkRun* run) {
  run->lengthAt = Tell();
  if (run->lengthAt < 0 || !WriteU32BE(0)) return false;
  const uint8_t* type = reinterpret_cast<const uint8_t*>(run->type);
  uLong crc = crc32(0, type, 4);
  bool ok = WriteBytes(type, 4);
  if (run->sequence) {
    uint8_t number[4];
    PutBE32(number, (*run->sequence)++);
    crc = crc32(crc, number, 4);
    ok = ok && WriteBytes(number, 4);
  }
  run->data = 0;
  run->crc = static_cast<uint32_t>(crc);
  return ok;
}

bool rg_png_Writer::CloseChunk(ChunkRun* run) {
  const int64_t end = Tell();
  const uint64_t length = uint64_t{run->data} + (run->sequence ? 4 : 0);
  const bool ok = end >= 0 && SeekTo(static_cast<uint64_t>(run->lengthAt)) &&
                  WriteU32BE(static_cast<uint32_t>(length)) &&
                  SeekTo(static_cast<uint64_t>(end)) && WriteU32BE(run->crc);
  run->lengthAt = -1;
  return ok;
}

EngineResult rg_png_Writer::PutChunkData(ChunkRun* run, const uint8_t* bytes, size_t length) {
  while (length > 0) {
    if (run->lengthAt >= 0 && run->data == g_chunkLimit && !CloseChunk(run)) return RG_E_WRITE;
    if (run->lengthAt < 0 && !OpenChunk(run)) return RG_E_WRITE;
    const size_t part = std::min(length, g_chunkLimit - run->data);
    if (!WriteBytes(bytes, part)) return RG_E_WRITE;
    // A part is at most the chunk limit (1 GiB), within crc32's length type.
    run->crc = static_cast<uint32_t>(crc32(run->crc, bytes, static_cast<uInt>(part)));
    run->data += part;
    bytes += part;
    length -= part;
  }
  return RG_OK;
}

EngineResult rg_png_Writer::WriteProfileChunk(const rgImage* image, uint8_t colorType) {
  // Grey files (types 0 and 4) take a grey profile; RGB and palette files an RGB one.
  const ProfileModel model = colorType == 0 || colorType == 4 ? ProfileModel::Gray : ProfileModel::RGB;
  const rgColorProfile* profile = ProfileForOutput(image, model);
  if (!profile) return RG_OK;
  Owned<uint8_t> chunk;
  size_t length = 0;
  if (!BuildPngIccChunk(*profile, &chunk.p, &length)) return RG_E_OUTOFMEMORY;
  WriteChunk("iCCP", chunk.p, length);
  return RG_OK;
}

// What WriteImage settles before it writes: the encoding, the canvas, the frames written and how
// the first of them is written.
struct rg_png_Writer::Plan {
  explicit Plan(rgImage* head) : image(head) {}
  rgImage* image;
  Encoding enc;
  bool super = false;     // "Super optimized": filters chosen by trial compression
  bool animate = false;   // an animation of the image and the frames behind it
  bool filtered = false;  // rows get a chosen filter
  uint32_t chainLength = 0;
  uint32_t width = 0, height = 0;  // the canvas
  uint32_t frameCount = 0;         // frames written
  // The first frame as it is written: a canvas-sized image filled with the background colour,
  // unless the first frame covers the canvas exactly.
  float fill[4] = {};
  rgRef<rgImage> canvasImage;
  MergedPalette merged;  // one palette for frames with palettes of their own
  bool merging = false;
  bool firstDisposes = false;  // the first frame is on a canvas and disposes of itself
  bool fillClear = false;      // the canvas fill is transparent
  rgRef<rgImage> fillPixel;    // one pixel of the canvas fill, in the image's format
  bool trueColourFrames = false;  // frames are converted to the encoding's format one by one
};

// What the frame loop carries from one frame to the next.
struct rg_png_Writer::FrameLoop {
  uint32_t sequence = 0;    // of the next fcTL or fdAT
  uint32_t frameIndex = 0;  // of the frame in the chain
  bool first = true;        // no frame written yet
  Screen screen;
};

// One frame as it is written.
struct rg_png_Writer::FramePicture {
  rgImage* pixels = nullptr;  // in the encoding's format
  OnCanvas place;
  const uint8_t* remap = nullptr;  // palette indexes translated to the file's palette, or null
  uint8_t dispose = 0, blend = 0;
  rgRef<rgImage> converted, repainted;
};

EngineResult rg_png_Writer::WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                                       uint32_t /*bitsPerPixel*/, int32_t /*optionValue*/,
                                       int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  Plan plan(image);
  if (!EncodingOf(flag, &plan.enc)) return RG_E_COLORFORMAT;
  plan.super = ContainsSuper(optionName);
  plan.animate = optionName && optionName[0] == u'A' && image->GetFrame().next != nullptr;
  plan.filtered = plan.enc.filtered || (plan.super && plan.enc.colorType == 0);

  // 1. The canvas and the frames written, the first frame's canvas image, one palette for
  // frames with palettes of their own, and how the first frame's disposal is kept.
  EngineResult result = PlanCanvas(plan);
  if (Succeeded(result)) result = MakeCanvasImage(plan);
  if (Succeeded(result)) result = PlanPalette(plan);
  if (Succeeded(result)) result = PlanFirstDisposal(plan);
  if (Failed(result)) return result;

  // 2. to 6. The chunks before the image data.
  result = WriteLeadingChunks(plan);
  if (Failed(result)) return result;

  // 7. The frames.
  FrameLoop loop;
  for (rgImage* f = image; f; f = plan.animate ? f->GetFrame().next : nullptr) {
    result = WriteFrame(plan, loop, f);
    if (Failed(result)) return result;
  }

  // 8. The end.
  WriteChunk("IEND", nullptr, 0);
  return RG_OK;
}

// The canvas and the count of frames written. A first frame's canvas (an animation's screen) is
// at least the first frame's size, and no larger than the frames reach. Pages without one (the
// pages of a TIFF file) get a canvas that holds every page.
EngineResult rg_png_Writer::PlanCanvas(Plan& plan) {
  rgImage* const image = plan.image;
  // Every frame must come in the pixel format of the encoding.
  for (rgImage* f = image; f; f = plan.animate ? f->GetFrame().next : nullptr) {
    if (f->Format() != plan.enc.format) return RG_E_COLORFORMAT;
    if (plan.chainLength == UINT32_MAX) return RG_E_UNSUPPORTED;
    ++plan.chainLength;
  }

  const FrameRecord& record = image->GetFrame();
  uint32_t width = image->Width(), height = image->Height();
  if (plan.animate) {
    uint64_t w = std::max(width, record.canvasWidth), h = std::max(height, record.canvasHeight);
    // The frames' extent from the canvas origin.
    int64_t right = 1, bottom = 1;
    for (const rgImage* f = image; f; f = f->GetFrame().next) {
      const FrameRecord& r = f->GetFrame();
      right = std::max<int64_t>(right, int64_t{r.left} + f->Width());
      bottom = std::max<int64_t>(bottom, int64_t{r.top} + f->Height());
    }
    if (record.canvasWidth == 0 || record.canvasHeight == 0) {
      w = std::max<int64_t>(static_cast<int64_t>(w), right);
      h = std::max<int64_t>(static_cast<int64_t>(h), bottom);
    } else {
      // What no frame paints is not kept: a screen far larger than its frames (a few bytes of
      // header can ask for gigabytes) is cut to the frames' extent.
      w = std::min<int64_t>(static_cast<int64_t>(w), right);
      h = std::min<int64_t>(static_cast<int64_t>(h), bottom);
    }
    if (w > UINT32_MAX || h > UINT32_MAX ||
        Failed(CheckImageDimensions(static_cast<uint32_t>(w), static_cast<uint32_t>(h))))
      return RG_E_INVALIDARG;
    width = static_cast<uint32_t>(w);
    height = static_cast<uint32_t>(h);
  }
  plan.width = width;
  plan.height = height;
  // A later frame with nothing on the canvas is left out, its delay added to the frame before
  // it (what the viewer shows is the same).
  for (rgImage* f = image; f; f = plan.animate ? f->GetFrame().next : nullptr)
    if (f == image || PlaceOnCanvas(f, width, height).width) ++plan.frameCount;
  SetFramesWritten(plan.frameCount);
  if (plan.enc.colorType == 6) {
    // The file holds straight alpha; every frame written is turned to it.
    Unpremultiply(image, plan.animate);
  }
  return RG_OK;
}

// The first frame is written through a canvas image unless it covers the canvas exactly: the
// frame's pixels at its place on the background colour.
EngineResult rg_png_Writer::MakeCanvasImage(Plan& plan) {
  rgImage* const image = plan.image;
  const FrameRecord& record = image->GetFrame();
  const uint32_t bg = record.background;
  plan.fill[0] = float(bg & 0xFF) / 255.0f;
  plan.fill[1] = float((bg >> 8) & 0xFF) / 255.0f;
  plan.fill[2] = float((bg >> 16) & 0xFF) / 255.0f;
  plan.fill[3] = float(bg >> 24) / 255.0f;
  const bool canvas = plan.animate && (record.left != 0 || record.top != 0 ||
                                       image->Width() != plan.width || image->Height() != plan.height);
  if (!canvas) return RG_OK;
  rgImage* canvasImage = CreateImage(image->Format(), plan.width, plan.height, false);
  if (!canvasImage) return RG_E_OUTOFMEMORY;
  plan.canvasImage.reset(canvasImage);
  if (image->Format() == PF_CLUT) canvasImage->GetIImage_CLUT()->SetPalette(image->Palette(), 256);
  FrameRecord& cr = canvasImage->GetFrame();
  cr.canvasWidth = record.canvasWidth;
  cr.canvasHeight = record.canvasHeight;
  cr.delay = record.delay;
  cr.disposal = 0;
  cr.blend = 0;
  FillImageRect(canvasImage, 0, 0, static_cast<int32_t>(plan.width),
                static_cast<int32_t>(plan.height), plan.fill);
  CopyImageRect(canvasImage, record.left, record.top, image, 0, 0, -1, -1);
  return RG_OK;
}

// Frames with palettes of their own: one palette of all the colours they use, the file's bit
// depth raised as far as it needs; beyond 256 colours the frames are written in true colour.
EngineResult rg_png_Writer::PlanPalette(Plan& plan) {
  rgImage* const image = plan.image;
  if (!plan.animate || plan.enc.colorType != 3) return RG_OK;
  const uint32_t* const head = image->Palette();
  bool differ = false;
  for (rgImage* f = image->GetFrame().next; f && head && !differ; f = f->GetFrame().next)
    differ = f->Palette() && !std::equal(head, head + 256, f->Palette());
  if (!differ) return RG_OK;
  Owned<rgImage*> frameList;
  frameList.p = new (std::nothrow) rgImage*[plan.chainLength];
  if (!frameList.p) return RG_E_OUTOFMEMORY;
  uint32_t k = 0;
  for (rgImage* f = image; f; f = f->GetFrame().next) frameList.p[k++] = f;
  if (plan.canvasImage) frameList.p[0] = plan.canvasImage.get();
  EngineResult mr;
  if (MergeFramePalettes(frameList.p, plan.chainLength, &plan.merged, &mr)) {
    plan.merging = true;
    while ((1u << plan.enc.depth) < plan.merged.count)
      plan.enc.depth = static_cast<uint8_t>(plan.enc.depth * 2);
  } else if (Failed(mr)) {
    return mr;
  } else {
    bool opaque = true;
    for (rgImage* f = image; f && opaque; f = f->GetFrame().next)
      for (uint32_t i = 0; i < 256 && opaque; ++i)
        opaque = f->Palette() && (f->Palette()[i] >> 24) == 255;
    plan.enc = opaque ? Encoding{2, 8, 3, PF_BGRA, true} : Encoding{6, 8, 4, PF_BGRA, true};
  }
  return RG_OK;
}

// A first frame on a canvas that disposes of itself: with a transparent fill the file's
// disposal of the whole canvas is the same; otherwise the frames after it carry it (Screen).
// When they carry a disposal to background, the written pixels must hold transparency.
EngineResult rg_png_Writer::PlanFirstDisposal(Plan& plan) {
  rgImage* const image = plan.image;
  const FrameRecord& record = image->GetFrame();
  plan.firstDisposes = plan.canvasImage && (record.disposal == 1 || record.disposal == 2);
  if (plan.firstDisposes) {
    plan.fillPixel.reset(CreateImage(image->Format(), 1, 1, false));
    if (!plan.fillPixel) return RG_E_OUTOFMEMORY;
    if (image->Format() == PF_CLUT)
      plan.fillPixel->GetIImage_CLUT()->SetPalette(image->Palette(), 256);
    FillImageRect(plan.fillPixel.get(), 0, 0, 1, 1, plan.fill);
    const uint8_t* p = plan.fillPixel->RowBytes(0);
    switch (image->Format()) {
      case PF_CLUT:
        // An index beyond the written palette is not what the file shows.
        plan.fillClear = image->Palette() && (image->Palette()[p[0]] >> 24) == 0 &&
                         (plan.merging || p[0] < (1u << plan.enc.depth));
        break;
      case PF_BGRA: plan.fillClear = p[3] == 0; break;
      case PF_WBGRA: plan.fillClear = p[6] == 0 && p[7] == 0; break;
      default: break;
    }
    bool needsClear = !plan.fillClear && record.disposal == 1;
    for (const rgImage* f = image->GetFrame().next; f && !plan.fillClear && !needsClear;
         f = f->GetFrame().next) {
      if (!PlaceOnCanvas(f, plan.width, plan.height).width) continue;
      const uint32_t d = f->GetFrame().disposal;
      if (d != 1 && d != 2) break;
      needsClear = d == 1;
    }
    const uint32_t* palette = plan.merging ? plan.merged.colors : image->Palette();
    if (needsClear && !Screen::CanClear(plan.enc.format, palette, 1u << plan.enc.depth)) {
      plan.merging = false;
      plan.enc = image->Format() == PF_WL ? Encoding{6, 16, 4, PF_WBGRA, true}
                                          : Encoding{6, 8, 4, PF_BGRA, true};
    }
  }
  plan.trueColourFrames = plan.enc.format != image->Format();
  return RG_OK;
}

// The signature and the chunks before the image data: IHDR, iCCP, acTL, PLTE and tRNS, pHYs and
// the text chunks.
EngineResult rg_png_Writer::WriteLeadingChunks(const Plan& plan) {
  rgImage* const image = plan.image;
  const Encoding& enc = plan.enc;
  // 2. Signature and header.
  WriteBytes(kSignature, 8);
  uint8_t ihdr[13];
  PutBE32(ihdr, plan.width);
  PutBE32(ihdr + 4, plan.height);
  ihdr[8] = enc.depth;
  ihdr[9] = enc.colorType;
  ihdr[10] = 0;
  ihdr[11] = 0;
  ihdr[12] = 0;
  WriteChunk("IHDR", ihdr, 13);
  const EngineResult profiled = WriteProfileChunk(image, enc.colorType);
  if (Failed(profiled)) return profiled;

  // 3. Animation control: frame count and plays (1 when the last frame does not loop).
  if (plan.animate) {
    const rgImage* last = image;
    while (last->GetFrame().next) last = last->GetFrame().next;
    uint8_t actl[8];
    PutBE32(actl, plan.frameCount);
    PutBE32(actl + 4, last->GetFrame().loop ? 0 : 1);
    WriteChunk("acTL", actl, 8);
  }

  // 4. Palette and its transparency.
  if (enc.colorType == 3) {
    const uint32_t* palette = plan.merging ? plan.merged.colors : image->Palette();
    if (!palette) return RG_E_COLORFORMAT;
    const uint32_t count = 1u << enc.depth;
    uint8_t plte[3 * 256];
    uint8_t trns[256];
    uint32_t trnsLength = 0;
    for (uint32_t i = 0; i < count; ++i) {
      plte[3 * i] = static_cast<uint8_t>(palette[i] >> 16);
      plte[3 * i + 1] = static_cast<uint8_t>(palette[i] >> 8);
      plte[3 * i + 2] = static_cast<uint8_t>(palette[i]);
      trns[i] = static_cast<uint8_t>(palette[i] >> 24);
      if (trns[i] != 255) trnsLength = i + 1;
    }
    WriteChunk("PLTE", plte, 3 * count);
    if (trnsLength) WriteChunk("tRNS", trns, trnsLength);
  }

  // 5. Density in pixels per metre.
  rgITextInfo* info = image->GetTextInfo();
  if (info && info->Has(TF_PIXELDENSITY)) {
    uint32_t pair[2];
    if (ParsePixelDensity(pair, info->Get(TF_PIXELDENSITY), 0)) {
      uint8_t phys[9];
      PutBE32(phys, pair[0]);
      PutBE32(phys + 4, pair[1]);
      phys[8] = 1;
      WriteChunk("pHYs", phys, 9);
    }
  }

  // 6. Text, before the image data, where every reader looks for it (some ignore text behind
  // IDAT).
  return info ? WriteTextChunks(info) : RG_OK;
}

// tEXt in Windows-1252, and iTXt in UTF-8 beside it when the text needs more.
EngineResult rg_png_Writer::WriteTextChunks(rgITextInfo* info) {
  for (const PngTextKeyword& row : kPngTextKeywords) {
    if (!info->Has(row.field)) continue;
    const char16_t* text = info->Get(row.field);
    if (!text || !*text) continue;
    const size_t units = plat::WStrLen(text);
    const size_t keyLength = std::strlen(row.keyword);
    Owned<uint8_t> chunk;
    // Fallbacks may take more than one byte per unit, UTF-8 up to three.
    const size_t capacity = 4 * units + 1;
    chunk.p = new (std::nothrow) uint8_t[keyLength + 5 + capacity];
    if (!chunk.p) return RG_E_OUTOFMEMORY;
    std::memcpy(chunk.p, row.keyword, keyLength + 1);
    char* body = reinterpret_cast<char*>(chunk.p + keyLength + 1);
    Utf16ToCp1252(body, text, capacity, -1);
    WriteChunk("tEXt", chunk.p, keyLength + 1 + std::strlen(body));
    if (!IsLatin1(text)) {
      // Compression flag and method, empty language tag and translated keyword.
      std::memset(chunk.p + keyLength + 1, 0, 4);
      char* utf8 = reinterpret_cast<char*>(chunk.p + keyLength + 5);
      Utf16ToUtf8(utf8, text, capacity, -1);
      WriteChunk("iTXt", chunk.p, keyLength + 5 + std::strlen(utf8));
    }
  }
  return RG_OK;
}

// One frame of the chain: its frame control (animations) and its image data. A frame with
// nothing on the canvas is passed over.
EngineResult rg_png_Writer::WriteFrame(Plan& plan, FrameLoop& loop, rgImage* f) {
  FramePicture picture;
  bool skip = false;
  EngineResult result = PrepareFrame(plan, loop, f, &picture, &skip);
  if (Failed(result) || skip) return result;
  if (plan.animate) WriteFrameControl(plan, loop, f, picture);
  result = WriteFrameData(plan, loop, picture);
  if (Failed(result)) return result;
  loop.first = false;
  return RG_OK;
}

// The frame as it is written: the canvas image for the first frame when there is one, its part
// on the canvas, converted to true colour when the frames are, and repainted over the area the
// frame before it changed while the first frame's disposal is carried on.
EngineResult rg_png_Writer::PrepareFrame(Plan& plan, FrameLoop& loop, rgImage* f,
                                         FramePicture* picture, bool* skip) {
  rgImage* frame = (loop.first && plan.canvasImage) ? plan.canvasImage.get() : f;
  const FrameRecord& fr = frame->GetFrame();
  // With one palette for all frames, each frame's indexes are translated into it.
  picture->remap = plan.merging ? plan.merged.remaps + size_t{loop.frameIndex} * 256 : nullptr;
  ++loop.frameIndex;
  OnCanvas& place = picture->place;
  if (!plan.animate || frame == plan.canvasImage.get()) {
    place.width = frame->Width();
    place.height = frame->Height();
  } else {
    place = PlaceOnCanvas(frame, plan.width, plan.height);
    if (!place.width) {
      *skip = true;  // wholly off the canvas
      return RG_OK;
    }
  }
  // Palette frames written in true colour are converted one at a time.
  if (plan.trueColourFrames) {
    picture->converted.reset(frame->Clone(false, false, 0, plan.enc.format));
    if (!picture->converted) return RG_E_OUTOFMEMORY;
  }
  picture->pixels = picture->converted ? picture->converted.get() : frame;
  picture->dispose =
      static_cast<uint8_t>((fr.disposal == 1 || fr.disposal == 2) ? fr.disposal : 0);
  picture->blend = fr.blend ? 1 : 0;
  if (loop.first && plan.firstDisposes) {
    // The first frame's area is cleared or restored to the canvas fill before the next frame.
    if (plan.fillClear) {
      picture->dispose = 1;
      return RG_OK;
    }
    rgRef<rgImage> fill;
    if (plan.trueColourFrames) {
      fill.reset(plan.fillPixel->Clone(false, false, 0, plan.enc.format));
    } else {
      fill = plan.fillPixel;
      if (plan.merging) {
        fill.reset(plan.fillPixel->Clone(false, false, 0, PF_CLUT));
        if (fill) fill->RowBytes(0)[0] = plan.merged.remaps[plan.fillPixel->RowBytes(0)[0]];
      }
    }
    const uint32_t* palette = plan.merging ? plan.merged.colors : plan.image->Palette();
    if (!fill ||
        !loop.screen.Start(picture->pixels->Format(), palette, 1u << plan.enc.depth, plan.width,
                           plan.height, fill.get(), PlaceOnCanvas(plan.image, plan.width, plan.height),
                           plan.image->GetFrame().disposal))
      return RG_E_OUTOFMEMORY;
  } else if (!loop.first && loop.screen.Active()) {
    // The screen over this frame's area and the area the frame before it changed.
    OnCanvas box;
    picture->repainted.reset(
        loop.screen.Draw(picture->pixels, fr, place, picture->remap, &box, &picture->dispose));
    if (!picture->repainted) return RG_E_OUTOFMEMORY;
    picture->pixels = picture->repainted.get();
    place = box;
    picture->remap = nullptr;
    picture->blend = 0;
  }
  return RG_OK;
}

// The frame control chunk: place, delay (with the time of the frames after it that are left out),
// disposal and blending.
void rg_png_Writer::WriteFrameControl(const Plan& plan, FrameLoop& loop, const rgImage* f,
                                      const FramePicture& picture) {
  const rgImage* frame = (loop.first && plan.canvasImage) ? plan.canvasImage.get() : f;
  uint8_t fctl[26];
  PutBE32(fctl, loop.sequence++);
  PutBE32(fctl + 4, picture.place.width);
  PutBE32(fctl + 8, picture.place.height);
  PutBE32(fctl + 12, picture.place.x);
  PutBE32(fctl + 16, picture.place.y);
  // The frame shows on until the next frame that is written.
  int64_t delay = frame->GetFrame().delay;
  for (const rgImage* g = f->GetFrame().next; delay >= 0 && g; g = g->GetFrame().next) {
    if (PlaceOnCanvas(g, plan.width, plan.height).width) break;
    delay = std::min<int64_t>(delay + std::max(g->GetFrame().delay, 0), INT32_MAX);
  }
  uint32_t numerator, denominator;
  if (delay < 65536) {
    numerator = static_cast<uint32_t>(delay);
    denominator = 1000;
  } else {
    // Whole seconds; the field holds at most 65535 of them (18 hours).
    numerator = static_cast<uint32_t>(std::min<int64_t>(delay / 1000, 0xFFFF));
    denominator = 1;
  }
  fctl[20] = static_cast<uint8_t>(numerator >> 8);
  fctl[21] = static_cast<uint8_t>(numerator);
  fctl[22] = static_cast<uint8_t>(denominator >> 8);
  fctl[23] = static_cast<uint8_t>(denominator);
  fctl[24] = picture.dispose;
  fctl[25] = picture.blend;
  WriteChunk("fcTL", fctl, 26);
}

// The frame's rows, filtered and compressed into one zlib stream, in IDAT chunks (the first
// frame) or fdAT chunks.
EngineResult rg_png_Writer::WriteFrameData(const Plan& plan, FrameLoop& loop,
                                           const FramePicture& picture) {
  const uint32_t fw = picture.place.width;
  const uint32_t bitsPerPixel = uint32_t{plan.enc.depth} * plan.enc.channels;
  const PackContext pack{&plan.enc, picture.pixels, fw, picture.remap, picture.place.frameX,
                         picture.place.frameY};
  FrameRows rows;
  rows.pack = PackFrameRow;
  rows.context = &pack;
  rows.scratchBytes = picture.remap ? size_t{fw} + 16 : 0;
  rows.height = picture.place.height;
  rows.rowBytes = static_cast<size_t>(PackedRowBytes(fw, bitsPerPixel));
  rows.bytesPerPixel = bitsPerPixel >= 8 ? bitsPerPixel / 8 : 1;
  rows.filtered = plan.filtered;
  rows.trial = plan.super;
  rows.strategies = plan.super;
  rows.abortFlag = AbortFlag();
  // The stream goes to the file as its pieces are joined; a stream longer than a chunk may
  // hold continues in further chunks of the same type.
  ChunkRun run;
  run.type = loop.first ? "IDAT" : "fdAT";
  run.sequence = loop.first ? nullptr : &loop.sequence;
  struct Target {
    rg_png_Writer* writer;
    ChunkRun* run;
    size_t bytes = 0;  // of the stream put so far
  } target{this, &run};
  StreamSink toFile;
  toFile.put = [](void* context, const uint8_t* bytes, size_t length) {
    Target* t = static_cast<Target*>(context);
    t->bytes += length;
    return t->writer->PutChunkData(t->run, bytes, length);
  };
  toFile.context = &target;
  EngineResult result;
  if (plan.super && plan.filtered) {
    // "Super optimized" also deflates the rows filtered by the smallest byte sum (the filter
    // choice of "Normal") and writes whichever stream is smaller: on some pictures the rows
    // chosen by trial compression against the default strategy lose to the plain filters with
    // Huffman codes alone. The trial stream goes to the file as it is made; the other is held
    // only while it is still shorter, and then replaces it.
    const int64_t runStart = Tell();
    const ChunkRun runAtStart = run;
    const uint32_t sequenceAtStart = loop.sequence;
    if (runStart < 0) return RG_E_WRITE;
    result = DeflateFrame(rows, toFile);
    if (Succeeded(result) && run.lengthAt >= 0 && !CloseChunk(&run)) result = RG_E_WRITE;
    if (Succeeded(result)) {
      FrameRows plain = rows;
      plain.trial = false;
      result = WriteShorterStream(plain, target.bytes, runStart, runAtStart, sequenceAtStart,
                                  &run, &loop.sequence);
    }
  } else {
    result = DeflateFrame(rows, toFile);
  }
  if (Failed(result)) return result;
  if (run.lengthAt >= 0 && !CloseChunk(&run)) return RG_E_WRITE;
  return RG_OK;
}

// Deflates rows (filtered by the byte sum) into memory while the stream stays shorter than the
// trial stream already in the file (trialBytes, starting at runStart), and when it ends shorter
// writes it over the trial stream and ends the file behind it.
EngineResult rg_png_Writer::WriteShorterStream(const FrameRows& rows, size_t trialBytes,
                                               int64_t runStart, const ChunkRun& runAtStart,
                                               uint32_t sequenceAtStart, ChunkRun* run,
                                               uint32_t* sequence) {
  struct Shorter {
    StreamBuffer stream;
    size_t limit;     // the trial stream's size: the other must stay below it
    bool longer = false;
  } bySum{StreamBuffer(), trialBytes};
  StreamSink held;
  held.put = [](void* context, const uint8_t* bytes, size_t length) {
    Shorter* h = static_cast<Shorter*>(context);
    if (length >= h->limit - h->stream.size) {
      h->longer = true;
      return RG_E_GENERAL;  // ends the frame; not a failure of the write
    }
    return h->stream.Append(bytes, length) ? RG_OK : RG_E_OUTOFMEMORY;
  };
  held.context = &bySum;
  EngineResult result = DeflateFrame(rows, held);
  // The trial stream is complete in the file: the other stream is only a chance of a smaller
  // file, so running out of memory for it keeps the trial stream. A cancel stops.
  if (bySum.longer || (Failed(result) && result != RG_E_CANCELLED)) return RG_OK;
  if (Failed(result)) return result;
  // The shorter stream is written over the trial stream, and the file ends after it.
  *run = runAtStart;
  *sequence = sequenceAtStart;
  if (!SeekTo(static_cast<uint64_t>(runStart))) return RG_E_WRITE;
  result = PutChunkData(run, bySum.stream.data, bySum.stream.size);
  if (Succeeded(result) && run->lengthAt >= 0 && !CloseChunk(run)) result = RG_E_WRITE;
  if (Succeeded(result) && !EndFileHere()) result = RG_E_WRITE;
  return result;
}
