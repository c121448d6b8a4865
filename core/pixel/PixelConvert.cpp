// Interim: same-format copies only. The converters between formats replace this file.
#include "core/pixel/PixelConvert.h"

#include <cstring>

#include "core/foundation/FastMemory.h"

static ConversionOptions s_builtIn;
ConversionOptions* g_ConversionOptions = &s_builtIn;
ConversionOptions* BuiltInConversionOptions() { return &s_builtIn; }

EngineResult CopySameFormat(rgImage* dst, const rgImage* src) {
  if (!dst || !src || dst->Format() != src->Format() || dst->Width() != src->Width() ||
      dst->Height() != src->Height())
    return RG_E_INVALIDARG;
  const size_t rowBytes = static_cast<size_t>(src->Width()) * BytesPerPixel(src->Format());
  for (uint32_t y = 0; y < src->Height(); ++y) FastCopy(dst->RowBytes(y), src->RowBytes(y), rowBytes);
  if (src->Format() == PF_CLUT) dst->GetIImage_CLUT()->SetPalette(src->Palette(), 256);
  if (src->GetTextInfo() && dst->GetTextInfo()) dst->GetTextInfo()->Assign(src->GetTextInfo());
  dst->SetAlphaMode(src->GetAlphaMode());
  return RG_OK;
}

static EngineResult SameOrUnsupported(rgImage* dst, const rgImage* src, PixelFormat format) {
  if (!dst || !src || dst->Format() != format || dst->Width() != src->Width() ||
      dst->Height() != src->Height())
    return RG_E_INVALIDARG;
  if (src->Format() != format) return RG_E_COLORFORMAT;
  return CopySameFormat(dst, src);
}

EngineResult ConvertToBGRA(rgImage* d, const rgImage* s, bool) { return SameOrUnsupported(d, s, PF_BGRA); }
EngineResult ConvertToWBGRA(rgImage* d, const rgImage* s) { return SameOrUnsupported(d, s, PF_WBGRA); }
EngineResult ConvertToFBGRA(rgImage* d, const rgImage* s) { return SameOrUnsupported(d, s, PF_FBGRA); }
EngineResult ConvertToL(rgImage* d, const rgImage* s, bool, bool) { return SameOrUnsupported(d, s, PF_L); }
EngineResult ConvertToWL(rgImage* d, const rgImage* s, bool) { return SameOrUnsupported(d, s, PF_WL); }
EngineResult ConvertToFL(rgImage* d, const rgImage* s, bool) { return SameOrUnsupported(d, s, PF_FL); }
EngineResult ConvertToCLUT(rgImage* d, const rgImage* s, const ConversionOptions&) {
  return SameOrUnsupported(d, s, PF_CLUT);
}
