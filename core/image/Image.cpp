// The image base: frame chains, the factory, cloning, conversion into an existing image, frame
// replacement and the band splitter.
#include "core/image/Image.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>

#include "core/foundation/CpuFeatures.h"
#include "core/image/ImageClasses.h"
#include "core/image/PaletteDefaults.h"
#include "core/pixel/PixelConvert.h"
#include "platform/System.h"

uint32_t BytesPerPixel(PixelFormat format) {
  static constexpr uint8_t kBytes[8] = {4, 8, 16, 1, 2, 4, 1, 0};
  return format < 8 ? kBytes[format] : 0;
}

uint64_t ComputeStrideBytes(uint32_t width, uint32_t bytesPerPixel, uint32_t minStrideBytes) {
  if (bytesPerPixel == 0) return 0;
  const uint64_t need = std::max<uint64_t>(uint64_t{width} * bytesPerPixel + 32, minStrideBytes);
  const uint64_t stride = (need + 15) & ~uint64_t{15};
  return stride > kMaxStrideBytes ? 0 : stride;
}

bool ComputeImageBlock(uint64_t strideBytes, uint32_t height, uint32_t minRows, bool drawable,
                       uint32_t* rows, uint64_t* blockBytes) {
  if (strideBytes == 0 || strideBytes > kMaxStrideBytes) return false;
  const uint64_t r = drawable ? std::max<uint64_t>(height, minRows) + 2
                              : std::max<uint64_t>(uint64_t{height} + 1, minRows);
  if (r > UINT32_MAX) return false;
  // stride <= 2^31 and rows < 2^32: the product fits in 64 bits.
  const uint64_t bytes = strideBytes * r + (drawable ? 0 : 32);
  if (bytes > kMaxImageBytes || bytes > SIZE_MAX) return false;
  *rows = static_cast<uint32_t>(r);
  *blockBytes = bytes;
  return true;
}

bool ImageBlockFits(uint64_t blockBytes) {
  // Small blocks are not worth the look-up: a picture that large is not what runs a process out.
  constexpr uint64_t kAlwaysFits = uint64_t{4} << 20;
  if (blockBytes <= kAlwaysFits) return true;
  return blockBytes <= plat::MemoryLeftForProcess();
}

namespace {

// A palette block: the 256 entries, then its holder count. The block stays small enough for the
// allocator's per-thread cache, so the palettes frames drop while a file is read are reused as they
// are instead of leaving holes between the frames that stay.
constexpr size_t kPaletteBytes = 256 * sizeof(uint32_t);
using PaletteCount = std::atomic<uint32_t>;

PaletteCount* PaletteHolders(const uint32_t* palette) {
  return reinterpret_cast<PaletteCount*>(
      const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(palette)) + kPaletteBytes);
}

}  // namespace

uint32_t* AllocatePalette() {
  auto* block = static_cast<uint8_t*>(plat::AlignedAlloc(kPaletteBytes + sizeof(PaletteCount), 16));
  if (!block) return nullptr;
  new (block + kPaletteBytes) PaletteCount(1);
  return reinterpret_cast<uint32_t*>(block);
}

uint32_t* SharePalette(uint32_t* palette) {
  if (palette) PaletteHolders(palette)->fetch_add(1, std::memory_order_relaxed);
  return palette;
}

void ReleasePalette(uint32_t* palette) {
  if (!palette) return;
  PaletteCount* holders = PaletteHolders(palette);
  if (holders->fetch_sub(1, std::memory_order_acq_rel) != 1) return;
  holders->~PaletteCount();
  plat::AlignedFree(palette);
}

bool IsPaletteShared(const uint32_t* palette) {
  return palette && PaletteHolders(palette)->load(std::memory_order_acquire) > 1;
}

bool OwnPalette(uint32_t** palette) {
  if (!IsPaletteShared(*palette)) return true;
  uint32_t* copy = AllocatePalette();
  if (!copy) return false;
  std::memcpy(copy, *palette, kPaletteBytes);
  ReleasePalette(*palette);
  *palette = copy;
  return true;
}

void WriteNewPalette(uint32_t* palette) {
  for (int i = 0; i < 253; ++i) palette[i] = 0xFF000000u;
  palette[253] = 0x00000000u;
  palette[254] = 0xFFFFFFFFu;
  palette[255] = 0xFF000000u;
}

void WriteGreyRamp(uint32_t* palette) {
  for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u + i * 0x010101u;
}

// ---- rgImage -----------------------------------------------------------------------------------

rgImage::rgImage(uint32_t width, uint32_t height, PixelFormat format)
    : width_(width), height_(height), format_(format), alphaMode_(AM_NONE) {
  std::memset(&frame_, 0, sizeof frame_);
}

rgImage::~rgImage() {
  // A back link holds no reference: only unhook this image from the frame before it.
  if (frame_.previous && frame_.previous->frame_.next == this) frame_.previous->frame_.next = nullptr;
  frame_.previous = nullptr;

  // Release the following frames one after the other. A frame held only by its link would
  // otherwise release its own successor from inside its destructor, one nesting level per frame;
  // taking over its next link first keeps the stack flat for chains of any length. A frame that
  // somebody else still holds keeps its successors.
  rgImage* next = frame_.next;
  frame_.next = nullptr;
  while (next) {
    next->frame_.previous = nullptr;
    rgImage* after = nullptr;
    if (next->RefCount() == 1) {
      after = next->frame_.next;
      next->frame_.next = nullptr;
    }
    next->Release();
    next = after;
  }

  if (frame_.extra) {
    frame_.extra->Release();
    frame_.extra = nullptr;
  }
}

const uint32_t* rgImage::Palette() const {
  const rgIImage_CLUT* clut = GetIImage_CLUT();
  return clut ? clut->GetPalette() : nullptr;
}

void ShareSameRecords(rgImage* frame, const rgImage* previous) {
  if (!frame || !previous || frame == previous) return;
  if (auto* mem = dynamic_cast<rgImageMem*>(frame)) {
    if (const auto* other = dynamic_cast<const rgImageMem*>(previous)) mem->SharePaletteWith(*other);
  } else if (auto* dib = dynamic_cast<rgImageDIB*>(frame)) {
    if (const auto* other = dynamic_cast<const rgImageDIB*>(previous)) dib->SharePaletteWith(*other);
  }
  auto* text = dynamic_cast<rgImageTextInfo*>(frame->GetTextInfo());
  const auto* otherText = dynamic_cast<const rgImageTextInfo*>(previous->GetTextInfo());
  if (text && otherText && text->SameFields(*otherText)) text->ShareFrom(*otherText);
}

bool rgImage::CopyTextInfo(const rgImage* source) {
  if (!source) return false;
  rgITextInfo* dst = GetTextInfo();
  rgITextInfo* src = source->GetTextInfo();
  if (!dst || !src) return false;
  if (dst != src) dst->Assign(src);
  return true;
}

// Releases the frames after image (iteratively, through the destructor).
static void DropFollowingFrames(rgImage* image) {
  FrameRecord& f = image->GetFrame();
  if (!f.next) return;
  rgImage* next = f.next;
  f.next = nullptr;
  next->GetFrame().previous = nullptr;
  next->Release();
}

// Steps of CopyFrom for one frame: the size check, dropping the old following frames, the
// conversion and the frame record (without links and extra object).
static EngineResult CopyOneFrame(rgImage* dst, const rgImage* src) {
  if (!src || src->Width() != dst->Width() || src->Height() != dst->Height()) return RG_E_INVALIDARG;
  DropFollowingFrames(dst);

  const ConversionOptions& options = *g_ConversionOptions;
  EngineResult r;
  switch (dst->Format()) {
    case PF_BGRA: r = ConvertToBGRA(dst, src, options.ditherTo8 != 0); break;
    case PF_WBGRA: r = ConvertToWBGRA(dst, src); break;
    case PF_FBGRA: r = ConvertToFBGRA(dst, src); break;
    case PF_L: r = ConvertToL(dst, src, options.ditherTo8 != 0, options.linearGrey != 0); break;
    case PF_WL: r = ConvertToWL(dst, src, options.linearGrey != 0); break;
    case PF_FL: r = ConvertToFL(dst, src, options.linearGrey != 0); break;
    case PF_CLUT: r = ConvertToCLUT(dst, src, options); break;
    default: return RG_E_COLORFORMAT;
  }
  if (Failed(r)) return r;

  FrameRecord& d = dst->GetFrame();
  // An extra object this image carried is its own and goes with the old record.
  if (d.extra) d.extra->Release();
  d = src->GetFrame();
  d.previous = nullptr;
  d.next = nullptr;
  d.extra = nullptr;
  return r;
}

EngineResult rgImage::CopyFrom(const rgImage* source, bool withFrames) {
  if (!source) return RG_E_INVALIDARG;
  // The source may sit in this image's chain, which the copy releases.
  source->AddRef();
  EngineResult result = CopyOneFrame(this, source);
  if (Failed(result)) {
    source->Release();
    return result;
  }
  if (!withFrames) {
    frame_.delay = 0;
    source->Release();
    return result;
  }

  // Clone the following frames one by one (not by recursion: animations may have thousands of
  // frames), each into this image's format, drawable when its source frame is and this format has
  // a drawable variant (8-bit BGRA, grey and palette); in a 16-bit or float chain every frame is a
  // heap image. A clone's back link stays clear. A source chain that leads back into this image
  // ends there: the clones appended to this image would otherwise be walked too.
  const bool drawableFormat = format_ == PF_BGRA || format_ == PF_L || format_ == PF_CLUT;
  rgImage* tail = this;
  for (const rgImage* s = source->frame_.next; s && s != this; s = s->frame_.next) {
    const bool drawable = drawableFormat && s->GetIImageDraw() != nullptr;
    rgImage* clone = CreateImage(format_, s->Width(), s->Height(), drawable, 0, 0, 0);
    EngineResult r = clone ? CopyOneFrame(clone, s) : RG_E_OUTOFMEMORY;
    if (Failed(r)) {
      if (clone) clone->Release();
      // The frames cloned so far go too: the image ends up as if it had been asked for no
      // following frames, and the caller learns of the failure.
      DropFollowingFrames(this);
      source->Release();
      return r;
    }
    // Clones that came out with the same palette and fields as the one before hold one copy.
    ShareSameRecords(clone, tail);
    tail->frame_.next = clone;
    tail = clone;
  }
  source->Release();
  return result;
}

rgImage* rgImage::Clone(bool withFrames, bool drawable, int, PixelFormat format) const {
  if (format == PF_SOURCE) format = format_;
  rgImage* image = CreateImage(format, width_, height_, drawable, 0, 0, 0);
  if (!image) return nullptr;
  if (Failed(image->CopyFrom(this, withFrames))) {
    image->Release();
    return nullptr;
  }
  return image;
}

// ---- factory -----------------------------------------------------------------------------------

template <class T>
static rgImage* Finish(T* image) {
  if (!image) return nullptr;
  if (!image->HasBuffer()) {
    image->Release();
    return nullptr;
  }
  return image;
}

rgImage* CreateImage(PixelFormat format, uint32_t width, uint32_t height, bool drawable, int,
                     uint32_t minStrideBytes, uint32_t minRows) {
  if (format > PF_CLUT) return nullptr;
  if (drawable) {
    switch (format) {
      case PF_BGRA:
        return Finish(new (std::nothrow) rgImageDIB_BGRA(width, height, minStrideBytes, minRows));
      case PF_L:
      case PF_CLUT:
        return Finish(
            new (std::nothrow) rgImageDIB_CLUTorL(format, width, height, minStrideBytes, minRows));
      default:
        return nullptr;
    }
  }
  switch (format) {
    case PF_BGRA:
      return Finish(new (std::nothrow) rgImageMem_BGRA(width, height, minStrideBytes, minRows));
    case PF_WBGRA:
      return Finish(new (std::nothrow) rgImageMem_wBGRA(width, height, minStrideBytes, minRows));
    case PF_FBGRA:
      return Finish(new (std::nothrow) rgImageMem_fBGRA(width, height, minStrideBytes, minRows));
    case PF_WL:
      return Finish(new (std::nothrow) rgImageMem_wL(width, height, minStrideBytes, minRows));
    case PF_FL:
      return Finish(new (std::nothrow) rgImageMem_fL(width, height, minStrideBytes, minRows));
    default:  // PF_L, PF_CLUT
      return Finish(
          new (std::nothrow) rgImageMem_CLUTorL(format, width, height, minStrideBytes, minRows));
  }
}

rgImage* CreateBGRAStrip(uint32_t* pixels, uint32_t width) {
  if (!pixels) return nullptr;
  return new (std::nothrow) rgBGRAStrip(pixels, width);
}

// ---- bands -------------------------------------------------------------------------------------

uint32_t SplitIntoBands(void* records, size_t recordSize, rgImage* second, rgImage* first,
                        uint32_t minPixels, void* param) {
  const uint32_t width = second ? second->Width() : 0;
  const uint32_t height = second ? second->Height() : 0;
  uint32_t bands = 1;
  const uint32_t processors = CpuFeatures.processorCount;
  if (processors > 1 && ParallelNesting.load(std::memory_order_acquire) == 0) {
    const uint64_t divisor = std::max(minPixels, width);
    const uint64_t n = divisor ? uint64_t{height} * width / divisor : 0;
    if (n != 0) {
      const uint64_t cap = std::min<uint64_t>(uint64_t{processors} * 8, kMaxBands);
      bands = static_cast<uint32_t>(std::min(n, cap));
    }
  }
  uint32_t begin = 0;
  for (uint32_t i = 1; i <= bands; ++i) {
    ImageBand* band = reinterpret_cast<ImageBand*>(static_cast<uint8_t*>(records) +
                                                   static_cast<size_t>(i - 1) * recordSize);
    const uint32_t end = static_cast<uint32_t>(uint64_t{height} * i / bands);
    band->first = first;
    band->second = second;
    band->firstRow = begin;
    band->endRow = end;
    band->param = param;
    band->result = RG_OK;
    begin = end;
  }
  return bands;
}

// ---- frame replacement -------------------------------------------------------------------------

void ReplaceInFrameChain(rgImage** slot, rgImage* newImage) {
  if (!slot || !*slot || !newImage || *slot == newImage) return;
  rgImage* old = *slot;
  FrameRecord& n = newImage->GetFrame();
  FrameRecord& o = old->GetFrame();

  // Whatever the new image carried is replaced by the old record: let go of it first.
  if (n.extra && n.extra != o.extra) n.extra->Release();
  n.extra = nullptr;
  if (n.next && n.next != o.next) DropFollowingFrames(newImage);

  // The whole record moves, the extra object included: the new image now holds the old image's
  // reference to it, so the old image must not release it.
  n = o;
  o.extra = nullptr;
  o.previous = nullptr;
  o.next = nullptr;
  if (n.previous) n.previous->GetFrame().next = newImage;
  if (n.next) n.next->GetFrame().previous = newImage;
  *slot = newImage;
  old->Release();
}
