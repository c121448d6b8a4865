// The display copy: composition, effects, scaling and the conversion for the screen.
#include "core/process/DisplayCopy.h"

#include <algorithm>
#include <atomic>
#include <cmath>

#include "core/pixel/Dither.h"
#include "core/pixel/Fill.h"
#include "core/pixel/PixelConvert.h"
#include "core/pixel/RowConvert.h"
#include "core/process/Alpha.h"
#include "core/process/Border.h"
#include "core/process/ColorKernels.h"
#include "core/process/Rotate.h"
#include "core/process/Unsharp.h"
#include "core/resize/Resize.h"
#include "core/text/TextParse.h"

// When this is set and points to a nonzero byte, the constructor reads an adjustment file named
// after the image's file name, but only if no record was passed in.
const uint8_t* g_DisplayFlag = nullptr;
// This is the screen depth that Prepare copies into screenBits while that is still zero. A value
// of 16 or less sends Prepare down the dithering path.
uint32_t g_DisplayScreenBits = 32;

namespace {

// The flag is written by the UI thread while a worker builds.
bool Aborted(const uint8_t* abortFlag) {
  // A null flag never aborts. The load is relaxed, so it only gives a point where work can stop
  // and orders nothing else.
  return abortFlag != nullptr &&
         std::atomic_ref<uint8_t>(*const_cast<uint8_t*>(abortFlag)).load(std::memory_order_relaxed) != 0;
}

// out[i] is byte i of the value divided by 255, lowest byte first. For example, 0x000000FF gives
// out[0] = 1 and the other three 0.
void ColorOf(uint32_t bgra, float out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<float>((bgra >> (8 * i)) & 0xFF) / 255.0f;
}

bool IsGrey(PixelFormat f) { return f == PF_L || f == PF_WL || f == PF_FL; }
bool IsDrawable(const rgImage* image) { return image && image->GetIImageDraw() != nullptr; }
// The formats the factory can make drawable.
bool CanBeDrawable(PixelFormat f) { return f == PF_BGRA || f == PF_L || f == PF_CLUT; }

// Walks the previous links back to the head of the frame chain. Null gives null, and a chain
// longer than 2^24 links stops where the guard runs out.
rgImage* FirstFrame(rgImage* image) {
  // Bounded: a damaged chain that loops must not hang the destructor.
  for (uint32_t guard = 0; image && image->GetFrame().previous && guard < (1u << 24); ++guard) {
    image = image->GetFrame().previous;
  }
  return image;
}

// A clone of image in its own format with the fixed- and given-palette switches turned off, so
// that a palette image keeps its palette.
rgImage* ClonePlain(const rgImage* image, bool drawable) {
  // The two palette switches live in the shared options, so they are cleared only for this Clone
  // call and put back afterwards. PF_SOURCE keeps the format, and the clone is made drawable only
  // if the format allows it.
  ConversionOptions* options = g_ConversionOptions;
  uint8_t fixed = 0, given = 0;
  if (options) {
    fixed = options->fixedPalette;
    given = options->givenPalette;
    options->fixedPalette = 0;
    options->givenPalette = 0;
  }
  rgImage* copy = image->Clone(false, drawable && CanBeDrawable(image->Format()), 0, PF_SOURCE);
  if (options) {
    options->fixedPalette = fixed;
    options->givenPalette = given;
  }
  return copy;
}

}  // namespace

// The object takes over the source chain: the destructor releases the chain's head. The source is
// premultiplied in place. An orientation found in the text info is used unless a record is given,
// because the record replaces every adjustment.
rgImageDisplay::rgImageDisplay(rgImage* source, bool drawWithAlpha,
                               const ColorAdjustments* record)
    : source_(source), drawWithAlpha_(drawWithAlpha) {
  adjustments.Reset();
  if (!source_) return;
  // Only a chain with a next frame and a non-negative delay counts as animated.
  if (source_->GetFrame().next) animated_ = source_->GetFrame().delay >= 0;
  Premultiply(source_, true);
  if (rgITextInfo* text = source_->GetTextInfo()) {
    if (text->Has(TF_ORIENTATION)) adjustments.SetOrientation(ParseOrientation(text->Get(TF_ORIENTATION)));
  }
  if (record) {
    adjustments = *record;
  } else if (g_DisplayFlag && *g_DisplayFlag) {
    rgITextInfo* text = source_->GetTextInfo();
    const char16_t* name = text && text->Has(TF_FILENAME) ? text->Get(TF_FILENAME) : nullptr;
    // A name that is empty or starts with '<' is never read as a file.
    if (name && name[0] && name[0] != u'<') adjustments.ReadAdjustmentFile(name);
  }
}

// source_ moves along the chain in NextFrame, so the head has to be found again before it is
// released.
rgImageDisplay::~rgImageDisplay() {
  ReleaseComposed();
  if (rgImage* head = FirstFrame(source_)) head->Release();
}

// view_, processed_ and composed_ may each be the same object as a later stage or as source_. A
// stage is released only when it is its own image, and each wider release clears the narrower
// stages first.
void rgImageDisplay::ReleaseView() {
  if (view_ && view_ != processed_ && view_ != composed_ && view_ != source_) view_->Release();
  view_ = nullptr;
}

void rgImageDisplay::ReleaseProcessed() {
  ReleaseView();
  if (processed_ && processed_ != composed_ && processed_ != source_) processed_->Release();
  processed_ = nullptr;
}

void rgImageDisplay::ReleaseComposed() {
  ReleaseProcessed();
  if (composed_ && composed_ != source_) composed_->Release();
  composed_ = nullptr;
}

// The previous intermediate is released unless it is keep (composed_) or the new image itself.
// Passing null drops the intermediate when work is aborted.
void rgImageDisplay::StepTo(rgImage** current, rgImage* next, const rgImage* keep) {
  if (*current && *current != keep && *current != next) (*current)->Release();
  *current = next;
}

// With prepare false, an existing composition is kept. With prepare true, the current frame is
// composed again and a view is built without an abort flag.
void rgImageDisplay::ComposeFrame(bool prepare) {
  if (!source_) return;
  if (composed_ && !prepare) return;
  ReleaseProcessed();
  ComposeCurrent();
  if (prepare) Prepare(nullptr);
}

// A still image is shown as its source. An animated one is built on a BGRA canvas that starts
// again at a frame with no previous link (or when there is no canvas yet); later frames are drawn
// over what is already there.
void rgImageDisplay::ComposeCurrent() {
  if (!animated_) {
    composed_ = source_;
    return;
  }
  const FrameRecord& frame = source_->GetFrame();
  if (!frame.previous || !composed_) {
    if (composed_ && composed_ != source_) composed_->Release();
    composed_ = nullptr;
    // The canvas is big enough for both the declared canvas and the frame. For example, a 100x80
    // canvas and a 120x60 frame give 120x80.
    const uint32_t width = std::max(frame.canvasWidth, source_->Width());
    const uint32_t height = std::max(frame.canvasHeight, source_->Height());
    rgImage* canvas = CreateImage(PF_BGRA, width, height, true);
    if (!canvas) return;
    canvas->SetAlphaMode(source_->GetAlphaMode());
    float background[4];
    ColorOf(frame.background, background);
    // FillImageRect takes signed sizes, so the sizes are capped at INT32_MAX.
    FillImageRect(canvas, 0, 0, static_cast<int32_t>(std::min<uint32_t>(width, INT32_MAX)),
                  static_cast<int32_t>(std::min<uint32_t>(height, INT32_MAX)), background);
    canvas->CopyTextInfo(source_);
    composed_ = canvas;
  }
  // A blending frame is pasted over the canvas; otherwise its pixels replace the canvas rectangle.
  if (frame.blend) {
    PasteImage(composed_, frame.left, frame.top, source_, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu);
  } else {
    CopyImageRect(composed_, frame.left, frame.top, source_, 0, 0, -1, -1);
  }
}

// After the last frame it wraps to the head. The head has no previous link, so the canvas starts
// again.
bool rgImageDisplay::NextFrame(const uint8_t* abortFlag) {
  if (!animated_ || !source_) return false;
  rgImage* next = source_->GetFrame().next;
  source_ = next ? next : FirstFrame(source_);
  ReleaseProcessed();
  ComposeCurrent();
  Prepare(abortFlag);
  return true;
}

// The steps run in the order flatten, colour, orientation, crop, sharpen, each on the previous
// step's output. A step that fails clears its own adjustment, so the settings match the picture.
// On abort the intermediate is dropped and processed_ stays null, so a later call starts over.
void rgImageDisplay::ApplyEffects(const uint8_t* abortFlag) {
  ReleaseView();
  ComposeFrame(false);
  if (!composed_ || processed_) return;

  ColorAdjustments& a = adjustments;
  // Flattening is only done when alpha will not be drawn, the image is not animated and it has
  // alpha.
  const bool flatten = !drawWithAlpha_ && !animated_ && composed_->GetAlphaMode() != AM_NONE;
  // The colour step runs also after flattening: the flattened copy is what the user sees, and a
  // preview that dropped the colour adjustments of every picture with alpha would show something
  // the batch never writes.
  const bool color = a.activeColorCount > 0;
  const bool orient = NormalizeOrientation(a.orientation) != 0;
  const bool crop = (static_cast<uint32_t>(a.cropX) + static_cast<uint32_t>(a.cropY) +
                     a.cropWidth + a.cropHeight) != 0;
  const bool sharpen = a.sharpen != 0.0f;

  const PixelFormat format = composed_->Format();
  // Only the image made by the last step is made drawable, which saves intermediate drawable
  // copies. For example, with colour and crop on, lastStep is 4: the colour output is plain and
  // the crop output may be drawable.
  const bool drawableLast = preferDrawable && CanBeDrawable(format);
  int lastStep = 0;
  if (flatten) lastStep = 1;
  if (color) lastStep = 2;
  if (orient) lastStep = 3;
  if (crop) lastStep = 4;
  // Sharpening makes an image of its own only from composed itself or from a palette image;
  // otherwise it works in place on the image of the step before, which is then the last one made.
  if (sharpen && (lastStep == 0 || format == PF_CLUT)) lastStep = 5;

  rgImage* current = composed_;
  auto drawableFor = [&](int step, PixelFormat f) {
    return drawableLast && step == lastStep && CanBeDrawable(f);
  };

  if (flatten) {
    rgImage* flat = ClonePlain(current, drawableFor(1, format));
    if (flat) {
      float background[4];
      ColorOf(source_->GetFrame().background, background);
      FlattenOnColor(flat, background);
      flat->SetAlphaMode(AM_NONE);
      StepTo(&current, flat, composed_);
    }
    // StepTo returns void. This releases the intermediate unless it is composed_.
    if (Aborted(abortFlag)) return StepTo(&current, nullptr, composed_);
  }
  if (color) {
    const PixelFormat f = current->Format();
    rgImage* adjusted = CreateImage(f, current->Width(), current->Height(), drawableFor(2, f));
    if (adjusted && ApplyAdjustmentsToImage(adjusted, current, &a) >= 0) {
      adjusted->GetFrame().background = current->GetFrame().background;
      StepTo(&current, adjusted, composed_);
    } else {
      if (adjusted) adjusted->Release();
      // If the colour step fails, the whole record is reset, not only the colour part.
      a.Reset();
    }
    if (Aborted(abortFlag)) return StepTo(&current, nullptr, composed_);
  }
  if (orient) {
    const PixelFormat f = current->Format();
    // An odd number of quarter turns swaps the sides. For example, 640x480 turned once needs a
    // 480x640 target.
    const bool odd = (a.orientation & kOrientationTurns) & 1;
    const uint32_t w = odd ? current->Height() : current->Width();
    const uint32_t h = odd ? current->Width() : current->Height();
    rgImage* turned = CreateImage(f, w, h, drawableFor(3, f));
    if (turned && RotateImage(turned, current, a.orientation) >= 0) {
      StepTo(&current, turned, composed_);
    } else {
      if (turned) turned->Release();
      a.SetOrientation(0);
    }
    if (Aborted(abortFlag)) return StepTo(&current, nullptr, composed_);
  }
  if (crop) {
    const PixelFormat f = current->Format();
    // A crop with zero width or height makes no image, and the crop rectangle is cleared.
    rgImage* part = a.cropWidth && a.cropHeight
                        ? CreateImage(f, a.cropWidth, a.cropHeight, drawableFor(4, f))
                        : nullptr;
    if (part && CopyRegion(part, current, a.cropX, a.cropY) >= 0) {
      StepTo(&current, part, composed_);
    } else {
      if (part) part->Release();
      a.SetCropRect(0, 0, 0, 0);
    }
    if (Aborted(abortFlag)) return StepTo(&current, nullptr, composed_);
  }
  if (sharpen) {
    const PixelFormat f = current->Format();
    EngineResult r;
    if (current == composed_ || f == PF_CLUT) {
      // A palette image is sharpened into BGRA, because the sharpened pixels need not be in the
      // palette.
      const PixelFormat target = f == PF_CLUT ? PixelFormat{PF_BGRA} : f;
      rgImage* sharp =
          CreateImage(target, current->Width(), current->Height(), drawableFor(5, target));
      r = sharp ? UnsharpMask(sharp, current, a.sharpen, 2.5f, 7) : RG_E_OUTOFMEMORY;
      if (r >= 0) {
        StepTo(&current, sharp, composed_);
      } else if (sharp) {
        sharp->Release();
      }
    } else {
      // Here current is an intermediate owned by this pipeline, so changing it in place leaves
      // composed_ untouched.
      r = UnsharpMask(current, current, a.sharpen, 2.5f, 7);
    }
    if (r < 0) a.SetSharpen(0.0f);
    if (Aborted(abortFlag)) return StepTo(&current, nullptr, composed_);
  }
  processed_ = current;
}

// Turns processed_ into view_ by scaling and then converting for the screen. Once a view exists,
// nothing is redone until ReleaseView clears it.
void rgImageDisplay::Prepare(const uint8_t* abortFlag) {
  if (!processed_) ApplyEffects(abortFlag);
  if (!processed_ || Aborted(abortFlag)) return;
  if (view_) return;
  if (screenBits == 0) screenBits = g_DisplayScreenBits;

  ColorAdjustments& a = adjustments;
  rgImage* current = processed_;
  if (a.scale != 1.0 || a.aspect != 1.0) {
    // The width takes the aspect as well as the scale. For example, 200x100 with aspect 2 and
    // scale 0.5 gives floor(200.5) = 200 by floor(50.5) = 50.
    const double w = std::floor(current->Width() * a.aspect * a.scale + 0.5);
    const double h = std::floor(current->Height() * a.scale + 0.5);
    rgImage* scaled = nullptr;
    // A size beyond 32 bits (or not a number) cannot be made; a size that rounds to nothing keeps
    // one pixel, so that an extreme shape still shows as a line.
    if (w < 4294967296.0 && h < 4294967296.0 && w >= 0.0 && h >= 0.0) {
      const uint32_t vw = std::max<uint32_t>(1, static_cast<uint32_t>(w));
      const uint32_t vh = std::max<uint32_t>(1, static_cast<uint32_t>(h));
      // Palette images are resized into BGRA.
      const PixelFormat f = current->Format() == PF_CLUT ? PixelFormat{PF_BGRA} : current->Format();
      scaled = CreateImage(f, vw, vh, preferDrawable && CanBeDrawable(f));
      if (scaled && ResizeImage(scaled, current, RM_DEFAULT, abortFlag) < 0) {
        scaled->Release();
        scaled = nullptr;
      }
    }
    if (scaled) {
      current = scaled;
    } else {
      a.SetScale(1.0);
      a.SetAspect(1.0);
    }
    // On abort the scaled copy is released and view_ stays null, so the next Prepare scales again.
    if (Aborted(abortFlag)) {
      if (current != processed_) current->Release();
      return;
    }
  }

  const ConversionOptions* options = g_ConversionOptions ? g_ConversionOptions : BuiltInConversionOptions();
  const PixelFormat f = current->Format();
  rgImage* screen = nullptr;
  // For a 16-bit or shallower screen, grey images are dithered to 5 bits in L and others to 15
  // bits in BGRA. This happens only when the dithering option and preferDrawable are both on.
  if (screenBits <= 16 && options->ditherTo15 && preferDrawable) {
    if (IsGrey(f)) {
      screen = CreateImage(PF_L, current->Width(), current->Height(), true);
      if (screen && DitherGrayTo5Bit(screen, current, options->linearGrey != 0) < 0) {
        screen->Release();
        screen = nullptr;
      }
    } else {
      screen = CreateImage(PF_BGRA, current->Width(), current->Height(), true);
      if (screen && DitherTo15Bit(screen, current) < 0) {
        screen->Release();
        screen = nullptr;
      }
    }
  } else if (f == PF_CLUT) {
    // A palette image with alpha to draw becomes a drawable BGRA clone. Without alpha, it is
    // cloned only when it is not already drawable, and it keeps its palette.
    const bool alphaInUse = drawWithAlpha_ && current->GetAlphaMode() != AM_NONE;
    if (alphaInUse) {
      screen = current->Clone(false, true, 0, PF_BGRA);
    } else if (!IsDrawable(current)) {
      screen = ClonePlain(current, true);
    }
  } else if (IsGrey(f)) {
    if (f != PF_L || !IsDrawable(current)) {
      screen = CreateImage(PF_L, current->Width(), current->Height(), true);
      if (screen && ConvertToL(screen, current, options->ditherTo8 != 0, options->linearGrey != 0) < 0) {
        screen->Release();
        screen = nullptr;
      }
    }
  } else if (f != PF_BGRA || !IsDrawable(current)) {
    screen = CreateImage(PF_BGRA, current->Width(), current->Height(), true);
    if (screen && ConvertToBGRA(screen, current, options->ditherTo8 != 0) < 0) {
      screen->Release();
      screen = nullptr;
    }
  }
  // The scaled intermediate is released once it has been converted; processed_ itself is never
  // released here.
  if (screen) {
    if (current != processed_) current->Release();
    current = screen;
  }
  // view_ may be the same image as processed_ or composed_, and ReleaseView relies on that check.
  view_ = current;
  if (rgIImageDraw* draw = view_->GetIImageDraw()) {
    if (borderOn) {
      draw->SetBorderColor(borderColor);
    } else {
      draw->ClearBorder();
    }
  }
}

// Builds the view on first use without an abort flag. The picture is drawn opaque only at full
// constant alpha with no alpha in use. Note that draw->Draw takes the source offset before the
// size.
bool rgImageDisplay::Draw(rgIDrawTarget* target, int x, int y, int width, int height,
                          int sourceX, int sourceY, uint8_t constantAlpha) {
  if (!view_) Prepare(nullptr);
  if (!view_) return false;
  const rgIImageDraw* draw = view_->GetIImageDraw();
  if (!draw) return false;
  const bool alphaInUse = drawWithAlpha_ && view_->GetAlphaMode() != AM_NONE;
  const bool blend = !(constantAlpha == 255 && !alphaInUse);
  return draw->Draw(target, x, y, sourceX, sourceY, width, height, blend, constantAlpha);
}
