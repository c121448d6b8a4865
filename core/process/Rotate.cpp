#include "core/process/Rotate.h"

#include <emmintrin.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

#include "core/foundation/CpuFeatures.h"
#include "platform/Tasks.h"

namespace {

// Pixel containers of every size; may_alias because the same bytes are float or integer samples
// to the rest of the engine.
using Px1 = uint8_t;
typedef uint16_t Px2 __attribute__((may_alias));
typedef uint32_t Px4 __attribute__((may_alias));
typedef uint64_t Px8 __attribute__((may_alias));
struct __attribute__((may_alias)) Px16 {
  uint64_t lo, hi;
};

// One band of target rows. The target pixel (x, y) is the source pixel at offset
// start + x x stepX + y x stepY (in pixels, from the source's pixel (0, 0)).
struct RotateBand {
  ImageBand band;  // first: source, second: target
  const uint8_t* src;
  uint8_t* dst;
  size_t dstStrideBytes;
  uint32_t width;
  ptrdiff_t start;
  ptrdiff_t stepX;
  ptrdiff_t stepY;
};

// Target pixels per tile side when the source is read down its columns: a tile reads a block of
// source rows whose cache lines stay resident while the tile's target rows are written.
constexpr uint32_t TileSide(size_t bytesPerPixel) {
  return bytesPerPixel >= 16 ? 16 : bytesPerPixel >= 8 ? 32 : 64;
}

template <class P>
void CopyBand(const RotateBand& r) {
  // Locals, not the record's fields: stores through the may_alias pixel types could otherwise
  // make the compiler reload them after every pixel.
  const P* const src = reinterpret_cast<const P*>(r.src);
  uint8_t* const dst = r.dst;
  const size_t dstStride = r.dstStrideBytes;
  const ptrdiff_t start = r.start, stepX = r.stepX, stepY = r.stepY;
  const uint32_t y0 = r.band.firstRow, y1 = r.band.endRow, w = r.width;
  auto row = [=](uint32_t y) {
    return reinterpret_cast<P*>(dst + static_cast<size_t>(y) * dstStride);
  };

  if (stepX == 1) {  // rows stay rows, in order
    for (uint32_t y = y0; y < y1; ++y) {
      std::memcpy(row(y), src + (start + static_cast<ptrdiff_t>(y) * stepY), w * sizeof(P));
    }
    return;
  }
  if (stepX == -1) {  // rows stay rows, reversed
    for (uint32_t y = y0; y < y1; ++y) {
      P* d = row(y);
      const P* s = src + (start + static_cast<ptrdiff_t>(y) * stepY);
      for (uint32_t x = 0; x < w; ++x) d[x] = *(s - static_cast<ptrdiff_t>(x));
    }
    return;
  }
  // Target rows come from source columns: work in square tiles.
  constexpr uint32_t T = TileSide(sizeof(P));
  for (uint32_t ty = y0; ty < y1; ty += T) {
    const uint32_t tyEnd = std::min(ty + T, y1);
    for (uint32_t tx = 0; tx < w; tx += T) {
      const uint32_t txEnd = std::min(tx + T, w);
      for (uint32_t y = ty; y < tyEnd; ++y) {
        P* d = row(y);
        ptrdiff_t o =
            start + static_cast<ptrdiff_t>(y) * stepY + static_cast<ptrdiff_t>(tx) * stepX;
        for (uint32_t x = tx; x < txEnd; ++x, o += stepX) d[x] = src[o];
      }
    }
  }
}

// 4-byte pixels of the turns that read source columns, 4 x 4 blocks at a time: four source rows
// of four pixels are loaded and transposed into four target rows. `at` is the source address of
// target pixel (x, y); the target rows y .. y + 3 lie at `row`, row + stride, ... When the source
// is read backwards along a target column (Backwards), the four pixels of a source row are loaded
// from three pixels before `at` and land in the target rows in reverse order.
template <bool Backwards, bool Stream = false>
inline void Transpose4x4(const Px4* at, ptrdiff_t srcStride, uint8_t* row, size_t dstStride) {
  const Px4* p = Backwards ? at - 3 : at;
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + srcStride));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * srcStride));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * srcStride));
  const __m128i t0 = _mm_unpacklo_epi32(v0, v1);
  const __m128i t1 = _mm_unpacklo_epi32(v2, v3);
  const __m128i t2 = _mm_unpackhi_epi32(v0, v1);
  const __m128i t3 = _mm_unpackhi_epi32(v2, v3);
  const __m128i r0 = _mm_unpacklo_epi64(t0, t1);  // lane 0 of every source row
  const __m128i r1 = _mm_unpackhi_epi64(t0, t1);
  const __m128i r2 = _mm_unpacklo_epi64(t2, t3);
  const __m128i r3 = _mm_unpackhi_epi64(t2, t3);
  auto store = [](uint8_t* d, __m128i v) {
    if (Stream) {
      _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
    } else {
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
    }
  };
  store(row, Backwards ? r3 : r0);
  store(row + dstStride, Backwards ? r2 : r1);
  store(row + 2 * dstStride, Backwards ? r1 : r2);
  store(row + 3 * dstStride, Backwards ? r0 : r3);
}

// The transpose of Transpose4x4 into registers: o0..o3 are the four target rows.
template <bool Backwards>
inline void Transpose4x4Regs(const Px4* at, ptrdiff_t srcStride, __m128i& o0, __m128i& o1,
                             __m128i& o2, __m128i& o3) {
  const Px4* p = Backwards ? at - 3 : at;
  const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + srcStride));
  const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 2 * srcStride));
  const __m128i v3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 3 * srcStride));
  const __m128i t0 = _mm_unpacklo_epi32(v0, v1);
  const __m128i t1 = _mm_unpacklo_epi32(v2, v3);
  const __m128i t2 = _mm_unpackhi_epi32(v0, v1);
  const __m128i t3 = _mm_unpackhi_epi32(v2, v3);
  const __m128i r0 = _mm_unpacklo_epi64(t0, t1);
  const __m128i r1 = _mm_unpackhi_epi64(t0, t1);
  const __m128i r2 = _mm_unpacklo_epi64(t2, t3);
  const __m128i r3 = _mm_unpackhi_epi64(t2, t3);
  o0 = Backwards ? r3 : r0;
  o1 = Backwards ? r2 : r1;
  o2 = Backwards ? r1 : r2;
  o3 = Backwards ? r0 : r3;
}

template <bool Stream>
inline void StorePart(uint8_t* d, __m128i v) {
  if (Stream) {
    _mm_stream_si128(reinterpret_cast<__m128i*>(d), v);
  } else {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(d), v);
  }
}

// Tiles of 16 target pixels by 64 target rows: a tile reads four 64-byte lines (256 bytes) from
// each of 16 source rows and writes one whole 64-byte line to each of 64 target rows. Each target line is
// completed by four consecutive 16-byte stores within a group of four rows, so with aligned
// target rows (Stream) the stores bypass the cache: the target is never read, and the memory
// traffic is the source once and the target once, as in a copy. The source lines of the tile
// after next are prefetched, since their stride defeats the hardware prefetchers.
template <bool Backwards, bool Stream>
void CopyColumnsTiled(const RotateBand& r) {
  constexpr uint32_t kTileRows = 64;   // target rows: four source lines per source row
  constexpr uint32_t kTileCols = 16;   // target pixels: one target line per target row
  constexpr uint32_t kPrefetchAhead = 2;  // tiles
  const Px4* const src = reinterpret_cast<const Px4*>(r.src);
  uint8_t* const dst = r.dst;
  const size_t dstStride = r.dstStrideBytes;
  const ptrdiff_t start = r.start, stepX = r.stepX, stepY = r.stepY;
  const uint32_t y0 = r.band.firstRow, y1 = r.band.endRow, w = r.width;
  const uint32_t xTiles = w & ~(kTileCols - 1);
  const uint32_t xFull = w & ~3u;
  auto scalar = [=](uint32_t xa, uint32_t xb, uint32_t ya, uint32_t yb) {
    for (uint32_t y = ya; y < yb; ++y) {
      Px4* d = reinterpret_cast<Px4*>(dst + static_cast<size_t>(y) * dstStride);
      ptrdiff_t o = start + static_cast<ptrdiff_t>(y) * stepY + static_cast<ptrdiff_t>(xa) * stepX;
      for (uint32_t x = xa; x < xb; ++x, o += stepX) d[x] = src[o];
    }
  };
  for (uint32_t ty = y0; ty < y1; ty += kTileRows) {
    const uint32_t tyEnd = std::min(ty + kTileRows, y1);
    const uint32_t yFull = ty + ((tyEnd - ty) & ~3u);
    // Source offsets of the strip's first and last target rows, for the prefetches.
    const ptrdiff_t first = start + static_cast<ptrdiff_t>(ty) * stepY;
    const ptrdiff_t last = start + static_cast<ptrdiff_t>(tyEnd - 1) * stepY;
    for (uint32_t x = 0; x < xTiles; x += kTileCols) {
      if (x + kPrefetchAhead * kTileCols < xTiles) {
        const ptrdiff_t ahead = static_cast<ptrdiff_t>(x + kPrefetchAhead * kTileCols) * stepX;
        for (uint32_t k = 0; k < kTileCols; ++k) {
          const ptrdiff_t o = ahead + static_cast<ptrdiff_t>(k) * stepX;
          _mm_prefetch(reinterpret_cast<const char*>(src + first + o), _MM_HINT_T0);
          _mm_prefetch(reinterpret_cast<const char*>(src + last + o), _MM_HINT_T0);
        }
      }
      const Px4* column = src + start + static_cast<ptrdiff_t>(x) * stepX;
      uint8_t* out = dst + size_t{x} * sizeof(Px4);
      for (uint32_t y = ty; y < yFull; y += 4) {
        const Px4* at = column + static_cast<ptrdiff_t>(y) * stepY;
        uint8_t* row = out + static_cast<size_t>(y) * dstStride;
        __m128i lines[4][4];  // [target row][16-byte part]
        for (uint32_t g = 0; g < 4; ++g) {
          Transpose4x4Regs<Backwards>(at + static_cast<ptrdiff_t>(g * 4) * stepX, stepX,
                                      lines[0][g], lines[1][g], lines[2][g], lines[3][g]);
        }
        for (uint32_t k = 0; k < 4; ++k) {  // each target line written whole, in order
          for (uint32_t g = 0; g < 4; ++g) {
            StorePart<Stream>(row + k * dstStride + g * 16, lines[k][g]);
          }
        }
      }
    }
    for (uint32_t x = xTiles; x < xFull; x += 4) {
      const Px4* column = src + start + static_cast<ptrdiff_t>(x) * stepX;
      uint8_t* out = dst + size_t{x} * sizeof(Px4);
      for (uint32_t y = ty; y < yFull; y += 4) {
        Transpose4x4<Backwards>(column + static_cast<ptrdiff_t>(y) * stepY, stepX,
                                out + static_cast<size_t>(y) * dstStride, dstStride);
      }
    }
    scalar(xFull, w, ty, yFull);
    scalar(0, w, yFull, tyEnd);
  }
  // The streaming stores are weakly ordered: make them visible before the band reports done.
  if (Stream) _mm_sfence();
}

// Streaming stores need 16-byte aligned target rows; the 16-pixel tiles then cover whole lines
// when the rows are also 64-byte aligned, as image rows normally are.
void CopyColumnsSse2(const RotateBand& r) {
  const bool aligned =
      (reinterpret_cast<uintptr_t>(r.dst) % 16) == 0 && (r.dstStrideBytes % 16) == 0;
  if (r.stepY > 0) {
    aligned ? CopyColumnsTiled<false, true>(r) : CopyColumnsTiled<false, false>(r);
  } else {
    aligned ? CopyColumnsTiled<true, true>(r) : CopyColumnsTiled<true, false>(r);
  }
}

using BandKernel = void (*)(const RotateBand&);

BandKernel KernelForSize(uint32_t bytesPerPixel, bool readsColumns) {
  switch (bytesPerPixel) {
    case 1: return CopyBand<Px1>;
    case 2: return CopyBand<Px2>;
    case 4:
      if (readsColumns && CpuFeatures.sse2) {
        return CopyColumnsSse2;
      }
      return CopyBand<Px4>;
    case 8: return CopyBand<Px8>;
    case 16: return CopyBand<Px16>;
    default: return nullptr;
  }
}

// Minimum number of target pixels a band: below this the task overhead outweighs the copy.
constexpr uint32_t kMinBandPixels = 65536;

int32_t SaturateToInt32(int64_t v) {
  return static_cast<int32_t>(std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(),
                                                  std::numeric_limits<int32_t>::max()));
}

// Strided copy of the normalised code between two images of one format and of matching sizes.
EngineResult TurnPixels(rgImage* target, const rgImage* source, uint8_t code) {
  if (source->Format() > PF_CLUT) return RG_E_COLORFORMAT;

  const int64_t W = source->Width(), H = source->Height();
  const int64_t tw = target->Width(), th = target->Height();
  const int64_t stride = source->GetStride();
  const uint32_t turns = code & kOrientationTurns;
  const bool bottomUp = (code & kOrientationBottomUp) != 0;
  const bool mirrored = (code & kOrientationMirrored) != 0;

  // Source offset of target pixel (x, y): the flips act on the turned image, then the turn
  // maps the turned pixel back into the source (quarter turns are counter-clockwise).
  auto offset = [&](int64_t x, int64_t y) -> int64_t {
    if (mirrored) x = tw - 1 - x;
    if (bottomUp) y = th - 1 - y;
    int64_t sx, sy;
    switch (turns) {
      case 1:
        sx = W - 1 - y;
        sy = x;
        break;
      case 2:
        sx = W - 1 - x;
        sy = H - 1 - y;
        break;
      case 3:
        sx = y;
        sy = H - 1 - x;
        break;
      default:
        sx = x;
        sy = y;
        break;
    }
    return sx + sy * stride;
  };

  const int64_t start = offset(0, 0);
  const ptrdiff_t stepX = static_cast<ptrdiff_t>(offset(1, 0) - start);
  const ptrdiff_t stepY = static_cast<ptrdiff_t>(offset(0, 1) - start);
  const BandKernel kernel = KernelForSize(BytesPerPixel(source->Format()), (code & 1) != 0);
  if (kernel == nullptr) return RG_E_COLORFORMAT;

  RotateBand bands[kMaxBands];
  uint32_t count = SplitIntoBands(bands, sizeof(RotateBand), target, const_cast<rgImage*>(source),
                                  kMinBandPixels, nullptr);
  if (count == 0) {
    bands[0].band =
        ImageBand{const_cast<rgImage*>(source), target, 0, target->Height(), nullptr, RG_OK};
    count = 1;
  }
  for (uint32_t i = 0; i < count; ++i) {
    RotateBand& b = bands[i];
    b.src = static_cast<const uint8_t*>(source->GetPixels());
    b.dst = static_cast<uint8_t*>(target->GetPixels());
    b.dstStrideBytes = target->StrideBytes();
    b.width = target->Width();
    b.start = static_cast<ptrdiff_t>(start);
    b.stepX = stepX;
    b.stepY = stepY;
  }

  if (count <= 1) {
    kernel(bands[0]);
    return RG_OK;
  }
  ParallelSection section;
  plat::TaskGroup group;
  for (uint32_t i = 0; i < count; ++i) {
    const RotateBand* b = &bands[i];
    group.Run([kernel, b] { kernel(*b); });
  }
  group.Wait();
  return RG_OK;
}

}  // namespace

uint8_t NormalizeOrientation(uint8_t orientation) {
  uint8_t code = orientation & (kOrientationTurns | kOrientationBottomUp | kOrientationMirrored);
  if ((code & (kOrientationBottomUp | kOrientationMirrored)) ==
      (kOrientationBottomUp | kOrientationMirrored)) {
    code = static_cast<uint8_t>(((code & kOrientationTurns) + 2) & kOrientationTurns);
  }
  return code;
}

EngineResult RotateImage(rgImage* target, const rgImage* source, uint8_t orientation) {
  if (target == nullptr || source == nullptr) return RG_E_INVALIDARG;
  const uint8_t code = NormalizeOrientation(orientation);
  if (target == source) {
    // A turn cannot be written over its own source.
    return code == 0 ? RG_OK : RG_E_INVALIDARG;
  }
  if (code == 0) return target->CopyFrom(source, false);

  const bool odd = (code & 1) != 0;
  const uint32_t wantW = odd ? source->Height() : source->Width();
  const uint32_t wantH = odd ? source->Width() : source->Height();
  if (target->Width() != wantW || target->Height() != wantH) return RG_E_INVALIDARG;

  const rgImage* work = source;
  rgImage* clone = nullptr;
  if (target->Format() != source->Format()) {
    clone = source->Clone(false, false, 0, target->Format());
    if (clone == nullptr) return RG_E_OUTOFMEMORY;
    work = clone;
  }

  EngineResult result = TurnPixels(target, work, code);
  if (Succeeded(result) && target->Format() == PF_CLUT) {
    rgIImage_CLUT* clut = target->GetIImage_CLUT();
    const uint32_t* palette = work->Palette();
    if (clut != nullptr && palette != nullptr) clut->SetPalette(palette, 256);
  }
  if (Succeeded(result)) {
    target->CopyTextInfo(source);
    target->SetAlphaMode(source->GetAlphaMode());
  }
  if (clone != nullptr) clone->Release();
  return result;
}

EngineResult RotateFrames(rgImage*& head, uint8_t orientation, bool allFrames) {
  const uint8_t code = NormalizeOrientation(orientation);
  if (code == 0) return RG_OK;
  if (head == nullptr) return RG_E_INVALIDARG;

  const uint32_t turns = code & kOrientationTurns;
  const bool odd = (turns & 1) != 0;

  // Frames after the first often carry no canvas of their own (the first frame holds the
  // logical screen); they are placed on the first frame's canvas. A first frame without a
  // canvas is its own canvas.
  int64_t firstCW = head->GetFrame().canvasWidth, firstCH = head->GetFrame().canvasHeight;
  if (firstCW == 0 || firstCH == 0) {
    firstCW = head->Width();
    firstCH = head->Height();
  }

  rgImage** slot = &head;
  while (*slot != nullptr) {
    rgImage* frame = *slot;
    const uint32_t w = frame->Width(), h = frame->Height();
    rgImage* turned =
        CreateImage(frame->Format(), odd ? h : w, odd ? w : h, frame->GetIImageDraw() != nullptr);
    if (turned == nullptr) return RG_E_OUTOFMEMORY;
    const EngineResult result = RotateImage(turned, frame, code);
    if (Failed(result)) {
      turned->Release();
      return result;
    }

    // Turn the frame's placement with its pixels.
    const FrameRecord& old = frame->GetFrame();
    int64_t cw = old.canvasWidth, ch = old.canvasHeight;
    if (cw == 0 || ch == 0) {
      cw = firstCW;
      ch = firstCH;
    }
    const int64_t L = old.left, T = old.top;
    int64_t left = L, top = T;
    switch (turns) {
      case 1:
        left = T;
        top = cw - L - w;
        break;
      case 2:
        left = cw - L - w;
        top = ch - T - h;
        break;
      case 3:
        left = ch - T - h;
        top = L;
        break;
      default: break;
    }
    const int64_t newCW = odd ? ch : cw, newCH = odd ? cw : ch;
    if (code & kOrientationBottomUp) top = newCH - top - turned->Height();
    if (code & kOrientationMirrored) left = newCW - left - turned->Width();
    const uint32_t storedCW = odd ? old.canvasHeight : old.canvasWidth;
    const uint32_t storedCH = odd ? old.canvasWidth : old.canvasHeight;

    ReplaceInFrameChain(slot, turned);
    FrameRecord& record = turned->GetFrame();
    record.canvasWidth = storedCW;
    record.canvasHeight = storedCH;
    record.left = SaturateToInt32(left);
    record.top = SaturateToInt32(top);

    if (!allFrames) break;
    slot = &record.next;
  }
  return RG_OK;
}
