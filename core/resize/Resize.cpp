// The resize entry points: format routing around the resamplers, and frame-chain resizing.
#include "core/resize/Resize.h"

#include <cmath>

#include "core/resize/BSpline.h"
#include "core/resize/BoxReduce.h"
#include "core/resize/FilterResample.h"
#include "core/resize/NearestBilinear.h"

const ResizeMethodName kResizeMethodNames[] = {
    {RM_NEAREST, u"Nearest neighbour (1x1 filter)"},
    {RM_BILINEAR, u"Bilinear interpolation (2x2 filter)"},
    {RM_CATMULLROM, u"Catmull-Rom spline (4x4 filter)"},
    {RM_IMOMS, u"Cubic I-MOMS (4x4 filter)"},
    {RM_BSPLINE2, u"2nd degree B-spline (3x3 filter)"},
    {RM_BSPLINE3, u"3rd degree B-spline (4x4 filter)"},
    {RM_BSPLINE4, u"4th degree B-spline (5x5 filter)"},
    {RM_BSPLINE5, u"5th degree B-spline (6x6 filter)"},
    {0, nullptr},
};

namespace {

bool IsCubic(ResizeMethod method) {
  return method == RM_DEFAULT || method == RM_CATMULLROM || method == RM_IMOMS;
}

bool IsIntegerGrey(PixelFormat f) { return f == PF_L || f == PF_WL; }

// The format the resampler works in, and whether the source serves as it is.
struct WorkPlan {
  PixelFormat format;  // the work source's format (and the work destination's)
  bool convertSource;  // a converted copy of the source in `format` is needed
};

WorkPlan PlanWork(PixelFormat src, PixelFormat dst, ResizeMethod method) {
  PixelFormat work;
  if (IsCubic(method) && (IsIntegerGrey(src) || IsIntegerGrey(dst))) {
    // Grey route: the cubic resampler works in 8-bit or 16-bit grey.
    if (src == dst || src == PF_WL || (src == PF_L && (dst == PF_BGRA || dst == PF_CLUT)))
      work = src;
    else
      work = (dst == PF_WL || dst == PF_WBGRA) ? PF_WL : PF_L;
  } else if (src != PF_CLUT &&
             (src == dst || src == PF_WBGRA || (src == PF_BGRA && dst == PF_CLUT))) {
    // Colour route with the source as it is. A palette source is never resampled directly.
    work = src;
  } else {
    work = dst == PF_WBGRA ? PF_WBGRA : PF_BGRA;
  }
  // A copy in the source's own format would be the source again.
  return {work, work != src};
}

EngineResult Resample(rgImage* dst, const rgImage* src, ResizeMethod method, const uint8_t* abortFlag) {
  switch (method) {
    case RM_NEAREST: return ResizeNearest(dst, src, abortFlag);
    case RM_BILINEAR: return ResizeBilinear(dst, src, abortFlag);
    case RM_BSPLINE2:
    case RM_BSPLINE3:
    case RM_BSPLINE4:
    case RM_BSPLINE5: return ResizeBSpline(method - 3u, dst, src, abortFlag);
    default: return ResizeCubic(dst, src, abortFlag);  // 0, 3 and 4
  }
}

// Converts a temporary image's pixels into the destination. rgImage::CopyFrom would also give the
// destination the temporary's empty frame record and release its following frames; the record is
// kept instead, so the destination ends up the same whether or not a temporary was used.
EngineResult ConvertIntoDestination(rgImage* destination, const rgImage* temporary) {
  FrameRecord& record = destination->GetFrame();
  const FrameRecord saved = record;
  // `saved` holds the links and the extra object during the copy.
  record.next = nullptr;
  record.extra = nullptr;
  const EngineResult result = destination->CopyFrom(temporary, false);
  destination->GetFrame() = saved;
  return result;
}

// A size scaled by a ratio: value x ratio + 0.5, truncated; false when it does not fit 32 bits.
bool ScaleSize(uint32_t value, double ratio, uint32_t* out) {
  const double v = std::floor(static_cast<double>(value) * ratio + 0.5);
  if (!(v < 4294967296.0)) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

// A frame position scaled by a ratio: value x ratio + 0.5, truncated toward zero, saturated.
int32_t ScalePosition(int32_t value, double ratio) {
  const double v = std::trunc(static_cast<double>(value) * ratio + 0.5);
  if (v >= 2147483647.0) return INT32_MAX;
  if (v <= -2147483648.0) return INT32_MIN;
  return static_cast<int32_t>(v);
}

// A canvas size scaled by a ratio: a canvas that exists stays at least one pixel (0 means none).
uint32_t ScaleCanvas(uint32_t value, double ratio) {
  if (value == 0) return 0;
  uint32_t out;
  if (!ScaleSize(value, ratio, &out)) return UINT32_MAX;
  return out == 0 ? 1 : out;
}

}  // namespace

EngineResult ResizeImage(rgImage* destination, const rgImage* source, ResizeMethod method,
                         const uint8_t* abortFlag) {
  if (destination == nullptr || source == nullptr) return RG_E_INVALIDARG;
  if (destination == source) return RG_OK;
  const uint32_t dw = destination->Width(), dh = destination->Height();
  if (static_cast<uint64_t>(dw) * dh == 0) return RG_OK;
  const uint32_t sw = source->Width(), sh = source->Height();
  if (sw == dw && sh == dh) return destination->CopyFrom(source, false);
  if (method > RM_LAST) return RG_E_INVALIDARG;
  // A source without pixels (a drawable image may have no rows) has nothing to sample.
  if (static_cast<uint64_t>(sw) * sh == 0) return RG_E_INVALIDARG;

  const WorkPlan plan = PlanWork(source->Format(), destination->Format(), method);

  rgRef<rgImage> converted;
  const rgImage* workSource = source;
  if (plan.convertSource) {
    converted.reset(source->Clone(false, false, 0, plan.format));
    if (!converted) return RG_E_OUTOFMEMORY;
    workSource = converted.get();
  }

  rgRef<rgImage> temporary;
  rgImage* workDestination = destination;
  if (destination->Format() != plan.format) {
    rgIImage_CLUT* clut = destination->GetIImage_CLUT();
    if (plan.format == PF_L && clut != nullptr) {
      // An 8-bit grey result goes straight into a palette destination, which becomes grey.
      clut->ConvertToL();
    } else {
      temporary.reset(CreateImage(plan.format, dw, dh, false));
      if (!temporary) return RG_E_OUTOFMEMORY;
      workDestination = temporary.get();
    }
  }

  EngineResult result = Resample(workDestination, workSource, method, abortFlag);
  converted.reset();
  if (temporary) {
    if (Succeeded(result)) {
      const EngineResult copied = ConvertIntoDestination(destination, temporary.get());
      if (Failed(copied)) result = copied;
    }
    temporary.reset();
  }
  if (Succeeded(result)) {
    destination->CopyTextInfo(source);
    destination->SetAlphaMode(source->GetAlphaMode());
  }
  return result;
}

EngineResult ResizeFrames(rgImage** slot, uint32_t width, uint32_t height, ResizeMethod method,
                          bool keepPalette, bool allFrames, const uint8_t* abortFlag) {
  if (slot == nullptr || *slot == nullptr) return RG_E_INVALIDARG;
  if (width == 0 || height == 0) return RG_E_INVALIDARG;

  // Every frame is scaled by the ratios of the first one, the caller's size over its own.
  const rgImage* head = *slot;
  if (head->Width() == 0 || head->Height() == 0) return RG_E_INVALIDARG;
  const double sx = static_cast<double>(width) / head->Width();
  const double sy = static_cast<double>(height) / head->Height();

  uint32_t newWidth = width, newHeight = height;
  for (;;) {
    if (AbortRequested(abortFlag)) return RG_E_CANCELLED;
    rgImage* frame = *slot;
    PixelFormat format = frame->Format();
    if (format == PF_CLUT && !keepPalette) format = PF_BGRA;
    rgImage* resized = CreateImage(format, newWidth, newHeight, frame->GetIImageDraw() != nullptr);
    if (resized == nullptr) return RG_E_OUTOFMEMORY;
    EngineResult result = ResizeImage(resized, frame, method, abortFlag);
    // A same-size copy does not look at the flag; a frame finished after it was set is dropped
    // too, so a set flag never reports success for a chain left half resized.
    if (Succeeded(result) && AbortRequested(abortFlag)) result = RG_E_CANCELLED;
    if (Failed(result)) {
      resized->Release();
      return result;
    }

    ReplaceInFrameChain(slot, resized);
    FrameRecord& record = resized->GetFrame();
    record.left = ScalePosition(record.left, sx);
    record.top = ScalePosition(record.top, sy);
    record.canvasWidth = ScaleCanvas(record.canvasWidth, sx);
    record.canvasHeight = ScaleCanvas(record.canvasHeight, sy);

    if (!allFrames || record.next == nullptr) return RG_OK;
    slot = &record.next;
    const rgImage* next = *slot;
    if (!ScaleSize(next->Width(), sx, &newWidth) || !ScaleSize(next->Height(), sy, &newHeight))
      return RG_E_INVALIDARG;
    // A frame too small for the ratio keeps one pixel.
    if (newWidth == 0) newWidth = 1;
    if (newHeight == 0) newHeight = 1;
  }
}
