/*
 * Handles alpha for images in 8-bit, 16-bit and float BGRA, grey and palette formats:
 * premultiplying, unpremultiplying, flattening onto a colour, pasting one image into another, and
 * setting or filling the alpha channel. Row kernels are overloaded on the pixel type, and
 * ForEachBGRARow picks one through a generic lambda, running it over every row or over a palette's
 * 256 entries. Premultiply and Unpremultiply walk the frame chain through GetFrame().next and
 * record the new alpha mode, so a repeated call finds nothing to do. PasteImage and the file
 * overload of SetAlphaFromImage work on a BGRA copy when the target's format does not fit, then
 * convert back or swap the copy into the chain.
 */
#include "core/process/Alpha.h"

#include <algorithm>
#include <cstring>

#include "core/pixel/PixelConvert.h"

namespace {

using ImageRef = rgRef<rgImage>;

// ---- per-format row kernels -----------------------------------------------------------------

void PremultiplyRow(rgBGRA8* p, uint32_t w) {
  // f = a * 257 maps alpha 0..255 onto 0..65535, so (c * f + 32768) >> 16 is c * a / 255 rounded;
  // e.g. c = 200, a = 128 gives f = 32896 and (6579200 + 32768) >> 16 = 100.
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t a = p[x].a;
    if (a >= 255) continue;
    const uint32_t f = a * 257;
    p[x].b = static_cast<uint8_t>((p[x].b * f + 32768) >> 16);
    p[x].g = static_cast<uint8_t>((p[x].g * f + 32768) >> 16);
    p[x].r = static_cast<uint8_t>((p[x].r * f + 32768) >> 16);
  }
}

void PremultiplyRow(rgBGRA16* p, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint64_t a = p[x].a;
    if (a >= 65535) continue;
    // Divides by shifting 16 bits instead of dividing by 65535; e.g. c = 65535, a = 32768 gives
    // (2147450880 + 32768) >> 16 = 32768.
    p[x].b = static_cast<uint16_t>((p[x].b * a + 32768) >> 16);
    p[x].g = static_cast<uint16_t>((p[x].g * a + 32768) >> 16);
    p[x].r = static_cast<uint16_t>((p[x].r * a + 32768) >> 16);
  }
}

void PremultiplyRow(rgBGRAf* p, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const float a = p[x].a;
    // Only exactly 1.0 is skipped; alphas above 1 or below 0 still scale the colour.
    if (a == 1.0f) continue;
    p[x].b *= a;
    p[x].g *= a;
    p[x].r *= a;
  }
}

// Rounded to nearest: (c x max + a / 2) / a. A fixed bias of half the maximum would lift the
// colour of nearly transparent pixels (black at alpha 1 would turn mid-grey).
template <uint32_t Max, class T>
T UnpremultiplyChannel(T c, uint32_t a) {
  // The clamp is needed because a colour larger than its alpha would go past Max; e.g. 8-bit c =
  // 120, a = 100 gives (30600 + 50) / 100 = 306, stored as 255, while c = 50 gives 128.
  const uint64_t v = (uint64_t{c} * Max + a / 2) / a;
  return static_cast<T>(std::min<uint64_t>(v, Max));
}

void UnpremultiplyRow(rgBGRA8* p, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t a = p[x].a;
    // Alpha 0 is skipped so there is no division by zero; the colour of such a pixel stays as it
    // is.
    if (a == 0 || a >= 255) continue;
    p[x].b = UnpremultiplyChannel<255>(p[x].b, a);
    p[x].g = UnpremultiplyChannel<255>(p[x].g, a);
    p[x].r = UnpremultiplyChannel<255>(p[x].r, a);
  }
}

void UnpremultiplyRow(rgBGRA16* p, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t a = p[x].a;
    if (a == 0 || a >= 65535) continue;
    p[x].b = UnpremultiplyChannel<65535>(p[x].b, a);
    p[x].g = UnpremultiplyChannel<65535>(p[x].g, a);
    p[x].r = UnpremultiplyChannel<65535>(p[x].r, a);
  }
}

void UnpremultiplyRow(rgBGRAf* p, uint32_t w) {
  for (uint32_t x = 0; x < w; ++x) {
    const float a = p[x].a;
    if (a == 0.0f || a == 1.0f) continue;
    const float inv = 1.0f / a;
    p[x].b *= inv;
    p[x].g *= inv;
    p[x].r *= inv;
  }
}

// A channel of 0..1 as an integer sample: at or below 0 (and NaN) 0, at or above 1 the maximum,
// else value x maximum + 0.5 truncated.
uint32_t ToSample(float v, uint32_t max) {
  // Written as !(v > 0) so NaN, for which every comparison is false, also returns 0; e.g. 0.5 at
  // max 255 gives 127.5 + 0.5 = 128.
  if (!(v > 0.0f)) return 0;
  if (v >= 1.0f) return max;
  return static_cast<uint32_t>(v * static_cast<float>(max) + 0.5f);
}

// The background colour at each depth, indexed in pixel memory order, so index 0 goes to b and
// index 3 to alpha; FlattenOnColor fills all three arrays once.
struct FlatColor {
  uint32_t k8[4];
  uint32_t k16[4];
  float kf[4];
};

void FlattenRow(rgBGRA8* p, uint32_t w, const FlatColor& c) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t a = p[x].a;
    if (a >= 255) continue;
    // Adds the colour scaled by (255 - a) / 255 to every byte, alpha included, so a fully
    // transparent pixel on k = 255 gets (65535 * 255 + 32768) >> 16 = 255; sums are capped at 255.
    const uint32_t weight = (255 - a) * 257;
    uint8_t* ch = reinterpret_cast<uint8_t*>(&p[x]);
    for (int i = 0; i < 4; ++i) {
      const uint32_t sum = ch[i] + ((weight * c.k8[i] + 32768) >> 16);
      ch[i] = static_cast<uint8_t>(std::min<uint32_t>(sum, 255));
    }
  }
}

void FlattenRow(rgBGRA16* p, uint32_t w, const FlatColor& c) {
  for (uint32_t x = 0; x < w; ++x) {
    const uint32_t a = p[x].a;
    if (a >= 65535) continue;
    const uint64_t weight = 65535 - a;
    uint16_t ch[4];
    std::memcpy(ch, &p[x], sizeof ch);
    for (int i = 0; i < 4; ++i) {
      // Divides by 65535 with a bias of 32767, so weight 65535 and k = 65535 add exactly 65535.
      const uint64_t sum = ch[i] + (weight * c.k16[i] + 32767) / 65535;
      ch[i] = static_cast<uint16_t>(std::min<uint64_t>(sum, 65535));
    }
    std::memcpy(&p[x], ch, sizeof ch);
  }
}

void FlattenRow(rgBGRAf* p, uint32_t w, const FlatColor& c) {
  for (uint32_t x = 0; x < w; ++x) {
    const float weight = 1.0f - p[x].a;
    // Skipped only when alpha is exactly 1; results are not clamped.
    if (weight == 0.0f) continue;
    p[x].b += c.kf[0] * weight;
    p[x].g += c.kf[1] * weight;
    p[x].r += c.kf[2] * weight;
    p[x].a += c.kf[3] * weight;
  }
}

// Runs op on the rows of a BGRA image, or on the 256 entries of a palette image (then tells the
// palette interface). Grey images are left alone.
template <class Op>
void ForEachBGRARow(rgImage* image, Op op) {
  // Rows come from RowBytes as raw bytes and are reinterpreted as the format's pixel type; grey
  // and other formats fall to default and are not touched.
  const uint32_t w = image->Width(), h = image->Height();
  switch (image->Format()) {
    case PF_BGRA:
      for (uint32_t y = 0; y < h; ++y) op(reinterpret_cast<rgBGRA8*>(image->RowBytes(y)), w);
      break;
    case PF_WBGRA:
      for (uint32_t y = 0; y < h; ++y) op(reinterpret_cast<rgBGRA16*>(image->RowBytes(y)), w);
      break;
    case PF_FBGRA:
      for (uint32_t y = 0; y < h; ++y) op(reinterpret_cast<rgBGRAf*>(image->RowBytes(y)), w);
      break;
    case PF_CLUT:
      if (rgIImage_CLUT* clut = image->GetIImage_CLUT()) {
        // A shared palette the image cannot get a copy of (no memory) stays as it is.
        if (uint32_t* palette = clut->GetPalette()) {
          op(reinterpret_cast<rgBGRA8*>(palette), 256u);
          clut->PaletteChanged();
        }
      }
      break;
    default: break;
  }
}

// Palette images count because each palette entry has an alpha byte that ForEachBGRARow reaches.
bool CarriesAlpha(PixelFormat f) {
  return f == PF_BGRA || f == PF_WBGRA || f == PF_FBGRA || f == PF_CLUT;
}

// Converts src into the existing dst of the same size by dst's format, with the process-wide
// switches, without touching dst's frame record or its following frames.
EngineResult ConvertInto(rgImage* dst, const rgImage* src) {
  // The process-wide options if set, else the built-in defaults; both decide dithering and linear
  // grey.
  const ConversionOptions& o =
      g_ConversionOptions != nullptr ? *g_ConversionOptions : *BuiltInConversionOptions();
  switch (dst->Format()) {
    case PF_BGRA: return ConvertToBGRA(dst, src, o.ditherTo8 != 0);
    case PF_WBGRA: return ConvertToWBGRA(dst, src);
    case PF_FBGRA: return ConvertToFBGRA(dst, src);
    case PF_L: return ConvertToL(dst, src, o.ditherTo8 != 0, o.linearGrey != 0);
    case PF_WL: return ConvertToWL(dst, src, o.linearGrey != 0);
    case PF_FL: return ConvertToFL(dst, src, o.linearGrey != 0);
    case PF_CLUT: return ConvertToCLUT(dst, src, o);
    default: return RG_E_COLORFORMAT;
  }
}

// ---- pasting --------------------------------------------------------------------------------

struct PasteRect {
  uint32_t x, y, sx, sy, w, h;
};

void PasteInto8(rgImage* work, const rgImage* src, const PasteRect& r) {
  const PixelFormat sf = src->Format();
  const uint32_t* palette = src->Palette();
  for (uint32_t row = 0; row < r.h; ++row) {
    // Target pixels start at column r.x of row r.y + row, source samples at column r.sx of row
    // r.sy + row.
    rgBGRA8* t = reinterpret_cast<rgBGRA8*>(work->RowBytes(r.y + row)) + r.x;
    const uint8_t* s = src->RowBytes(r.sy + row);
    for (uint32_t i = 0; i < r.w; ++i) {
      uint8_t sp[4];  // B, G, R, A
      // A grey source is opaque, so it replaces the target pixel.
      if (sf == PF_L) {
        const uint8_t v = s[r.sx + i];
        t[i] = rgBGRA8{v, v, v, 255};
        continue;
      }
      if (sf == PF_CLUT) {
        std::memcpy(sp, palette + s[r.sx + i], 4);
      } else {
        std::memcpy(sp, s + (size_t{r.sx} + i) * 4, 4);
      }
      // Transparent source pixels leave the target alone; otherwise target * (255 - a) / 255 is
      // added to the unscaled source bytes, e.g. target 200 under alpha 128 keeps (200 * 32639 +
      // 32768) >> 16 = 100.
      if (sp[3] == 0) continue;
      const uint32_t weight = (255u - sp[3]) * 257u;
      uint8_t* tc = reinterpret_cast<uint8_t*>(&t[i]);
      for (int c = 0; c < 4; ++c) {
        const uint32_t sum = ((tc[c] * weight + 32768) >> 16) + sp[c];
        tc[c] = static_cast<uint8_t>(std::min<uint32_t>(sum, 255));
      }
    }
  }
}

void PasteInto16(rgImage* work, const rgImage* src, const PasteRect& r) {
  const bool grey = src->Format() == PF_WL;
  for (uint32_t row = 0; row < r.h; ++row) {
    rgBGRA16* t = reinterpret_cast<rgBGRA16*>(work->RowBytes(r.y + row)) + r.x;
    const uint8_t* s = src->RowBytes(r.sy + row);
    for (uint32_t i = 0; i < r.w; ++i) {
      if (grey) {
        uint16_t v;
        std::memcpy(&v, s + (size_t{r.sx} + i) * 2, 2);
        t[i] = rgBGRA16{v, v, v, 65535};
        continue;
      }
      uint16_t sp[4], tc[4];
      std::memcpy(sp, s + (size_t{r.sx} + i) * 8, 8);
      if (sp[3] == 0) continue;
      const uint32_t weight = 65535u - sp[3];
      std::memcpy(tc, &t[i], 8);
      for (int c = 0; c < 4; ++c) {
        // Weight runs 0..65535 and the product is shifted by 16 with a bias of 65535; sums are
        // capped at 65535.
        const uint64_t sum = ((uint64_t{tc[c]} * weight + 65535) >> 16) + sp[c];
        tc[c] = static_cast<uint16_t>(std::min<uint64_t>(sum, 65535));
      }
      std::memcpy(&t[i], tc, 8);
    }
  }
}

void PasteIntoF(rgImage* work, const rgImage* src, const PasteRect& r) {
  const bool grey = src->Format() == PF_FL;
  for (uint32_t row = 0; row < r.h; ++row) {
    rgBGRAf* t = reinterpret_cast<rgBGRAf*>(work->RowBytes(r.y + row)) + r.x;
    const uint8_t* s = src->RowBytes(r.sy + row);
    for (uint32_t i = 0; i < r.w; ++i) {
      if (grey) {
        float v;
        std::memcpy(&v, s + (size_t{r.sx} + i) * 4, 4);
        t[i] = rgBGRAf{v, v, v, 1.0f};
        continue;
      }
      rgBGRAf sp;
      std::memcpy(&sp, s + (size_t{r.sx} + i) * 16, 16);
      // Unlike the integer pastes, every source pixel is blended, alpha 0 included, and nothing is
      // clamped.
      const float keep = 1.0f - sp.a;
      t[i].b = t[i].b * keep + sp.b;
      t[i].g = t[i].g * keep + sp.g;
      t[i].r = t[i].r * keep + sp.r;
      t[i].a = t[i].a * keep + sp.a;
    }
  }
}

// PF_SOURCE stands for no matching grey format, which callers treat as an invalid argument.
PixelFormat GreyFormatFor(PixelFormat bgra) {
  switch (bgra) {
    case PF_BGRA: return PF_L;
    case PF_WBGRA: return PF_WL;
    case PF_FBGRA: return PF_FL;
    default: return PF_SOURCE;  // none
  }
}

}  // namespace

void Premultiply(rgImage* image, bool allFrames) {
  // Only straight frames that carry alpha change, so premultiplied frames are not scaled twice;
  // with allFrames false the loop ends after the first frame.
  for (rgImage* frame = image; frame != nullptr; frame = frame->GetFrame().next) {
    if (frame->GetAlphaMode() == AM_STRAIGHT && CarriesAlpha(frame->Format())) {
      ForEachBGRARow(frame, [](auto* row, uint32_t w) { PremultiplyRow(row, w); });
      frame->SetAlphaMode(AM_PREMULTIPLIED);
    }
    if (!allFrames) break;
  }
}

void Unpremultiply(rgImage* image, bool allFrames) {
  for (rgImage* frame = image; frame != nullptr; frame = frame->GetFrame().next) {
    if (frame->GetAlphaMode() == AM_PREMULTIPLIED && CarriesAlpha(frame->Format())) {
      ForEachBGRARow(frame, [](auto* row, uint32_t w) { UnpremultiplyRow(row, w); });
      frame->SetAlphaMode(AM_STRAIGHT);
    }
    if (!allFrames) break;
  }
}

// Works only on the given image, not on its following frames, and leaves the alpha mode as it was.
void FlattenOnColor(rgImage* image, const float color[4]) {
  if (image == nullptr || color == nullptr) return;
  FlatColor c;
  for (int i = 0; i < 4; ++i) {
    c.k8[i] = ToSample(color[i], 255);
    c.k16[i] = ToSample(color[i], 65535);
    c.kf[i] = color[i];
  }
  ForEachBGRARow(image, [&c](auto* row, uint32_t w) { FlattenRow(row, w, c); });
}

EngineResult PasteImage(rgImage* target, int32_t x, int32_t y, const rgImage* source,
                        int32_t sourceX, int32_t sourceY, uint32_t width, uint32_t height) {
  if (target == nullptr || source == nullptr) return RG_E_INVALIDARG;
  const int64_t tw = target->Width(), th = target->Height();
  const int64_t sw = source->Width(), sh = source->Height();
  int64_t X = x, Y = y, SX = sourceX, SY = sourceY;
  // A width or height of 0xFFFFFFFF means up to the source's right or bottom edge; 64-bit values
  // let negative positions and sums run without wrapping.
  int64_t w = width == 0xFFFFFFFFu ? sw - SX : int64_t{width};
  int64_t h = height == 0xFFFFFFFFu ? sh - SY : int64_t{height};
  // A negative position cuts off the part of the rectangle left of (above) the target; the
  // source position moves with it, so what is pasted lies where it would have lain.
  if (X < 0) {
    // E.g. x = -5, width 20, sourceX 0 become X = 0, w = 15, SX = 5.
    w += X;
    SX -= X;
    X = 0;
  }
  if (Y < 0) {
    h += Y;
    SY -= Y;
    Y = 0;
  }
  if (X >= tw || Y >= th) return RG_NOTHING_TO_DO;
  w = std::min(w, tw - X);
  h = std::min(h, th - Y);
  if (w <= 0 || h <= 0) return RG_NOTHING_TO_DO;
  // A source rectangle that does not lie wholly inside the source is not clipped; the paste is
  // dropped.
  if (SX < 0 || SY < 0 || SX + w > sw || SY + h > sh) return RG_NOTHING_TO_DO;

  const PixelFormat sf = source->Format();
  PixelFormat working;
  // The working format takes the source's depth; 8-bit grey and palette sources are pasted as
  // 8-bit BGRA.
  switch (sf) {
    case PF_FBGRA:
    case PF_FL: working = PF_FBGRA; break;
    case PF_WBGRA:
    case PF_WL: working = PF_WBGRA; break;
    case PF_BGRA:
    case PF_L:
    case PF_CLUT: working = PF_BGRA; break;
    default: return RG_E_COLORFORMAT;
  }

  ImageRef copy;
  rgImage* work = target;
  // A target of another format is pasted through a clone in the working format, so the target
  // keeps its own format.
  if (target->Format() != working) {
    copy.reset(target->Clone(false, false, 0, working));
    if (!copy) return RG_E_OUTOFMEMORY;
    work = copy.get();
  }

  const PasteRect r{static_cast<uint32_t>(X), static_cast<uint32_t>(Y), static_cast<uint32_t>(SX),
                    static_cast<uint32_t>(SY), static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
  switch (working) {
    case PF_BGRA: PasteInto8(work, source, r); break;
    case PF_WBGRA: PasteInto16(work, source, r); break;
    default: PasteIntoF(work, source, r); break;
  }
  // Writes the result back into the target by the target's format, using the process-wide options.
  if (work != target) return ConvertInto(target, work);
  return RG_OK;
}

EngineResult SetAlphaFromImage(rgImage* target, const rgImage* grey) {
  if (target == nullptr || grey == nullptr || target->Width() != grey->Width() ||
      target->Height() != grey->Height()) {
    return RG_E_INVALIDARG;
  }
  // The target must be BGRA of some depth; the grey image is converted to the grey format of that
  // depth first.
  const PixelFormat need = GreyFormatFor(target->Format());
  if (need == PF_SOURCE) return RG_E_INVALIDARG;
  ImageRef converted;
  const rgImage* g = grey;
  if (grey->Format() != need) {
    converted.reset(grey->Clone(false, false, 0, need));
    if (!converted) return RG_E_OUTOFMEMORY;
    g = converted.get();
  }
  // Premultiplied colours belong to the old alpha: make them straight before it is replaced.
  if (target->GetAlphaMode() == AM_PREMULTIPLIED) Unpremultiply(target, false);

  // Copies each grey sample into the alpha of the pixel at the same place; colours are left as
  // they are.
  const uint32_t w = target->Width(), h = target->Height();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* t = target->RowBytes(y);
    const uint8_t* s = g->RowBytes(y);
    switch (need) {
      case PF_L: {
        rgBGRA8* p = reinterpret_cast<rgBGRA8*>(t);
        for (uint32_t x = 0; x < w; ++x) p[x].a = s[x];
        break;
      }
      case PF_WL: {
        rgBGRA16* p = reinterpret_cast<rgBGRA16*>(t);
        const uint16_t* v = reinterpret_cast<const uint16_t*>(s);
        for (uint32_t x = 0; x < w; ++x) p[x].a = v[x];
        break;
      }
      default: {
        rgBGRAf* p = reinterpret_cast<rgBGRAf*>(t);
        const float* v = reinterpret_cast<const float*>(s);
        for (uint32_t x = 0; x < w; ++x) p[x].a = v[x];
        break;
      }
    }
  }
  return RG_OK;
}

// Takes the pointer by reference because a palette or grey image is replaced in its frame chain by
// a BGRA copy.
EngineResult SetAlphaFromImage(rgImage*& image, rgIImageSource* alphaFile) {
  if (image == nullptr || alphaFile == nullptr) return RG_E_INVALIDARG;

  // Palette and grey images have no alpha channel: work on a BGRA copy of the same depth.
  ImageRef replacement;
  rgImage* work = image;
  PixelFormat bgra = PF_SOURCE;
  switch (image->Format()) {
    case PF_CLUT:
    case PF_L: bgra = PF_BGRA; break;
    case PF_WL: bgra = PF_WBGRA; break;
    case PF_FL: bgra = PF_FBGRA; break;
    default: break;
  }
  if (bgra != PF_SOURCE) {
    // The copy gets a drawing interface only when the image had one and the copy is 8-bit.
    const bool drawable = image->GetIImageDraw() != nullptr && bgra == PF_BGRA;
    replacement.reset(image->Clone(false, drawable, 0, bgra));
    if (!replacement) return RG_E_OUTOFMEMORY;
    work = replacement.get();
  }
  const PixelFormat need = GreyFormatFor(work->Format());
  if (need == PF_SOURCE) return RG_E_INVALIDARG;

  // The alpha file is loaded into a grey image of the work image's size and depth, then copied in
  // by the grey overload.
  ImageRef alpha(CreateImage(need, work->Width(), work->Height(), false));
  if (!alpha) return RG_E_OUTOFMEMORY;
  EngineResult r = alphaFile->LoadInto(alpha.get());
  if (Failed(r)) return r;
  r = SetAlphaFromImage(work, alpha.get());
  if (Failed(r)) return r;
  work->SetAlphaMode(AM_STRAIGHT);
  // release hands the copy to the frame chain; on any earlier failure ImageRef frees the copy and
  // the caller's pointer stays as it was.
  if (replacement) ReplaceInFrameChain(&image, replacement.release());
  return RG_OK;
}

EngineResult FillAlpha(rgImage* image, float alpha) {
  if (image == nullptr) return RG_E_INVALIDARG;
  // Fills every row.
  return FillAlpha(image, alpha, 0, image->Height());
}

EngineResult FillAlpha(rgImage* image, float alpha, uint32_t firstRow, uint32_t rowCount) {
  // The sum is taken in 64 bits so a large firstRow plus rowCount cannot wrap, e.g. 0xFFFFFFFF + 2
  // is rejected.
  if (image == nullptr || uint64_t{firstRow} + rowCount > image->Height()) return RG_E_INVALIDARG;
  const uint32_t w = image->Width(), end = firstRow + rowCount;
  switch (image->Format()) {
    case PF_BGRA: {
      // ToSample clamps and rounds, e.g. 0.5 becomes 128.
      const uint8_t a = static_cast<uint8_t>(ToSample(alpha, 255));
      for (uint32_t y = firstRow; y < end; ++y) {
        rgBGRA8* p = reinterpret_cast<rgBGRA8*>(image->RowBytes(y));
        for (uint32_t x = 0; x < w; ++x) p[x].a = a;
      }
      return RG_OK;
    }
    case PF_WBGRA: {
      const uint16_t a = static_cast<uint16_t>(ToSample(alpha, 65535));
      for (uint32_t y = firstRow; y < end; ++y) {
        rgBGRA16* p = reinterpret_cast<rgBGRA16*>(image->RowBytes(y));
        for (uint32_t x = 0; x < w; ++x) p[x].a = a;
      }
      return RG_OK;
    }
    case PF_FBGRA: {
      for (uint32_t y = firstRow; y < end; ++y) {
        rgBGRAf* p = reinterpret_cast<rgBGRAf*>(image->RowBytes(y));
        // Float alpha is stored as given, without clamping.
        for (uint32_t x = 0; x < w; ++x) p[x].a = alpha;
      }
      return RG_OK;
    }
    // Grey and palette images have no alpha channel to fill and are rejected.
    default: return RG_E_INVALIDARG;
  }
}
