// The per-image pipeline: one input read and transformed in the batch's fixed order.
#include "app/Pipeline.h"

#include <cmath>
#include <cstdio>

#include "app/input/InputList.h"
#include "core/process/Border.h"
#include "core/process/ColorKernels.h"
#include "core/process/Gaussian.h"
#include "core/process/Rotate.h"
#include "core/process/Unsharp.h"
#include "core/resize/Resize.h"
#include "formats/framework/ImageLoader.h"
#include "formats/framework/MemoryShare.h"
#include "platform/Tasks.h"

namespace {

// Sides above this cannot be handed to the resizer.
constexpr uint64_t kMaxSide = 0xFFFFFFFFu;

uint32_t AtLeastOne(uint64_t side) { return side == 0 ? 1u : static_cast<uint32_t>(side); }

// Pictures let go off the batch's path: unmapping a picture of tens of megabytes takes the kernel
// milliseconds that the next step need not wait for. At most the last file's picture is pending;
// the next read waits for it.
plat::TaskGroup& PictureReleases() {
  static plat::TaskGroup group;
  return group;
}

}  // namespace

EngineResult ComputeFactorSize(uint32_t width, uint32_t height, int32_t factor,
                               uint32_t* newWidth, uint32_t* newHeight) {
  if (factor <= 0) return RG_E_INVALIDARG;
  const double f = factor * 0.00001;
  if (f == 1.0) return RG_NOTHING_TO_DO;
  // Truncation of (side x f + 0.499), in 64 bits: a large factor must not wrap a side to a small
  // size, and a small one must not give a side of 0.
  const double w = std::floor(static_cast<double>(width) * f + 0.499);
  const double h = std::floor(static_cast<double>(height) * f + 0.499);
  if (!(w <= static_cast<double>(kMaxSide)) || !(h <= static_cast<double>(kMaxSide)))
    return RG_E_INVALIDARG;
  if (newWidth) *newWidth = AtLeastOne(static_cast<uint64_t>(w));
  if (newHeight) *newHeight = AtLeastOne(static_cast<uint64_t>(h));
  return RG_OK;
}

EngineResult ComputeFitSize(uint32_t width, uint32_t height, uint32_t boxWidth, uint32_t boxHeight,
                            bool onlyDown, bool keepAspect, uint32_t* newWidth,
                            uint32_t* newHeight) {
  if (width == boxWidth && height == boxHeight) return RG_NOTHING_TO_DO;
  if (onlyDown && width <= boxWidth && height <= boxHeight) return RG_NOTHING_TO_DO;
  uint64_t w = boxWidth, h = boxHeight;
  if (keepAspect && width > 0 && height > 0) {
    const uint64_t W = width, H = height;
    if (W * boxHeight < H * boxWidth) {
      w = W * boxHeight / H;
      h = boxHeight;
    } else {
      h = static_cast<uint64_t>(boxWidth) * H / W;
      w = boxWidth;
    }
  }
  if (newWidth) *newWidth = AtLeastOne(w);
  if (newHeight) *newHeight = AtLeastOne(h);
  return RG_OK;
}

bool SetResizeFactor(AppSettings& settings, int32_t factor) {
  if (factor <= 0) return false;
  settings.i3ResizeFactor = factor;
  return true;
}

EngineResult rgLoaderImageSource::LoadInto(rgImage* image) {
  if (!image || !reader_) return RG_E_INVALIDARG;
  rgImage* target = image;
  return g_ImageLoader.LoadImage(&target, reader_, nullptr, nullptr);
}

void UnditherStrength(int32_t bitsPerPixel, float* sigma, uint32_t* threshold) {
  if (bitsPerPixel == 1) {
    *sigma = 1.4f;
    *threshold = 256;
  } else if (bitsPerPixel >= 2 && bitsPerPixel <= 4) {
    *sigma = 0.14f;
    *threshold = 112;
  } else {
    *sigma = 0.14f;
    *threshold = 40;
  }
}

int32_t ReadSourceBitsPerPixel(rgITextInfo* text) {
  const char16_t* p = text && text->Has(TF_DIMENSIONS) ? text->Get(TF_DIMENSIONS) : nullptr;
  if (!p) return 8;
  // "%d": blanks, an optional sign, at least one digit.
  while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r' || *p == u'\v' || *p == u'\f') ++p;
  bool negative = false;
  if (*p == u'+' || *p == u'-') negative = *p++ == u'-';
  if (*p < u'0' || *p > u'9') return 8;
  int64_t value = 0;
  for (; *p >= u'0' && *p <= u'9'; ++p) {
    if (value < 0x80000000LL) value = value * 10 + (*p - u'0');
  }
  if (value > 0x7FFFFFFFLL) value = 0x7FFFFFFFLL;
  return static_cast<int32_t>(negative ? -value : value);
}

bool IsTitleFromFileName(const char16_t* title, const char16_t* sourcePath) {
  if (!title || !sourcePath) return false;
  const plat::WStringView path(sourcePath);
  const size_t dot = path.rfind(u'.');
  const plat::WStringView stem = dot == plat::WStringView::npos ? path : path.substr(0, dot);
  const plat::WStringView t(title);
  return t.size() <= stem.size() && stem.substr(stem.size() - t.size()) == t;
}

EngineResult LoadAndTransformImage(rgImage** image, const char16_t* sourcePath,
                                   InputFileEntry* entry, uint32_t* width, uint32_t* height,
                                   const char16_t* readAhead, uint8_t* abort) {
  if (!image) return RG_E_INVALIDARG;
  *image = nullptr;
  if (!sourcePath || !*sourcePath || !entry) return RG_E_INVALIDARG;
  const AppSettings& s = g_AppSettings;

  ColorAdjustments adjustments;
  adjustments.Reset();

  // Read the file; the next input is read in the background meanwhile.
  PictureReleases().Wait();
  rgImage* img = nullptr;
  {
    rgRef<rgIFileReader> reader;
    // A cancel of the batch stops the read at its next test (abort).
    EngineResult r = OpenImageFile(reader.out(), sourcePath, true, abort);
    // The batch takes the picture out of the loader's cache (or reads it) and owns it alone: a
    // copy would hold every large picture twice.
    if (Succeeded(r)) r = g_ImageLoader.TakeImage(&img, reader.get(), nullptr, abort);
    if (Failed(r)) {
      if (img) img->Release();
      return r;
    }
    if (readAhead && *readAhead) g_ImageLoader.QueueLoad(readAhead, true, nullptr, nullptr);
  }

  const auto fail = [&img](EngineResult r) {
    if (img) img->Release();
    return r;
  };

  rgITextInfo* text = img->GetTextInfo();
  // A title the reader made from the file's name becomes the override; a real title stays.
  if (text && entry->nameOverride && text->Has(TF_TITLE) &&
      IsTitleFromFileName(text->Get(TF_TITLE), sourcePath)) {
    text->Set(TF_TITLE, entry->nameOverride);
  }
  if (text && entry->metadataOverrides) {
    for (int f = 0; f < kTextFieldCount; ++f) {
      const TextField field = static_cast<TextField>(f);
      if (entry->metadataOverrides->Has(field))
        text->Set(field, entry->metadataOverrides->Get(field));
    }
  }

  if (s.bUndither) {
    float sigma;
    uint32_t threshold;
    UnditherStrength(ReadSourceBitsPerPixel(text), &sigma, &threshold);
    const EngineResult r = UnditherFrames(img, 3.5f, sigma, threshold, true);
    if (Failed(r)) return fail(r);
  }

  // The batch's orientation and the file's own (its EXIF tag or the user's turn), applied after
  // the resize.
  adjustments = s.adjustments;
  if (entry->adjustments) adjustments.Merge(*entry->adjustments);
  const bool turned = adjustments.activeOtherCount > 0 && adjustments.orientation != 0;

  if (s.eResize == 1 || s.eResize == 2) {
    // The fit box holds for the picture as it is shown: when it will be turned by a quarter, the
    // box is turned the same way, so that the turned result fits the box the user gave.
    const bool quarterTurn = turned && (adjustments.orientation & kOrientationTurns) % 2 == 1;
    const uint32_t boxWidth = quarterTurn ? s.iResizeY : s.iResizeX;
    const uint32_t boxHeight = quarterTurn ? s.iResizeX : s.iResizeY;
    uint32_t w = 0, h = 0;
    const EngineResult sized =
        s.eResize == 1
            ? ComputeFactorSize(img->Width(), img->Height(), s.i3ResizeFactor, &w, &h)
            : ComputeFitSize(img->Width(), img->Height(), boxWidth, boxHeight,
                             s.bResizeOnlyDown != 0, s.bResizeKeepAspect != 0, &w, &h);
    if (Failed(sized)) return fail(sized);
    if (sized == RG_OK) {
      const ResizeMethod method =
          s.eResizeMethod > 0xFF ? 0xFF : static_cast<ResizeMethod>(s.eResizeMethod);
      // A single picture's source is held here until the resize has replaced it, then let go
      // on the task pool.
      rgImage* source = img->GetFrame().next == nullptr ? img : nullptr;
      if (source) source->AddRef();
      const EngineResult r = ResizeFrames(&img, w, h, method, false, true, abort);
      if (source && source != img) {
        PictureReleases().Run([source] {
          // The unmapping is the kernel's work: the pool keeps its workers for the batch's.
          plat::OversubscriptionScope kernelWork;
          source->Release();
        });
      } else if (source) {
        source->Release();
      }
      if (Failed(r)) return fail(r);
    }
  }

  if (s.bSetPPI && text) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%d x %d ppi", s.iSetPPI, s.iSetPPI);
    text = img->GetTextInfo();
    if (text) text->Set(TF_PIXELDENSITY, plat::FromUtf8(buffer).c_str());
  }

  if (adjustments.activeOtherCount > 0) {
    if (adjustments.sharpen != 0.0f) {
      const EngineResult r = SharpenFrames(img, adjustments.sharpen, 2.5f, 8, true);
      if (Failed(r)) return fail(r);
    }
    if (turned) {
      const EngineResult r = RotateFrames(img, adjustments.orientation, true);
      if (Failed(r)) return fail(r);
    }
  }
  if (adjustments.activeColorCount > 0) {
    const EngineResult r = ApplyAdjustments(img, &adjustments, true);
    if (Failed(r)) return fail(r);
  }

  if (s.eFrameType != 0) {
    const auto color = [](uint32_t c, float out[4]) {
      for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((c >> (8 * i)) & 0xFF) / 255.0f;
    };
    float mainColor[4], edgeColor[4];
    color(s.dwFrameColor, mainColor);
    color(s.dwFrameEdgeClr, edgeColor);
    // A type beyond the byte still reaches AddBorder as an invalid one.
    const BorderType type = s.eFrameType > 0xFF ? 0xFF : static_cast<BorderType>(s.eFrameType);
    const EngineResult r = AddBorder(img, type, mainColor, edgeColor, s.iFrameWidth, true);
    if (Failed(r)) return fail(r);
  }

  if (entry->alphaPath) {
    rgRef<rgIFileReader> reader;
    EngineResult r = OpenImageFile(reader.out(), entry->alphaPath, true, abort);
    if (Succeeded(r)) {
      rgLoaderImageSource source(reader.get());
      r = SetAlphaFromImage(img, &source);
    }
    if (Failed(r)) return fail(r);
  }

  if (width) *width = img->Width();
  if (height) *height = img->Height();
  *image = img;
  return RG_OK;
}
