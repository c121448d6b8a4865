// The display copy of a decoded image: frames composed onto a canvas, the user's adjustments
// applied (flattening, colour, orientation, crop, sharpening), the result scaled to the view size
// and converted into a drawable image that suits the screen.
//
// Each stage keeps its image, so that a change of one setting rebuilds only the stages after it:
// view from processed, processed from composed, composed from source. A stage may be the very
// image of the stage before it; it then holds no reference of its own.
//
// A display is built on a worker and drawn on the UI thread; it takes no locks (the caller
// serialises the two), and the abort flag stops a build in progress.
#pragma once
#include <cstdint>

#include "core/foundation/RefCount.h"
#include "core/image/DrawTarget.h"
#include "core/image/Image.h"
#include "core/process/ColorAdjust.h"

// The application's display flag (set before its wizard runs): while it points at a non-zero
// byte, a display made without a record of adjustments reads the image's side file. Null (the
// default, and every program that never sets it) reads no side files.
extern const uint8_t* g_DisplayFlag;

// Bits per pixel (planes x bits) of the screen the views are made for. Linux screens are true
// colour; the value can be changed (tests) to reach the 15/16-bit path.
extern uint32_t g_DisplayScreenBits;

class rgImageDisplay : public rgRefCount {
 public:
  // Takes over the caller's reference to source (the head of its frame chain), premultiplies
  // every frame, and sets up the record: a copy of adjustments when given, otherwise the image's
  // own orientation text and, while the display flag is set, its side file.
  rgImageDisplay(rgImage* source, bool drawWithAlpha, const ColorAdjustments* adjustments);

  // Builds the composed stage (a canvas with the current frame for an animation); with prepare
  // the view follows. Without prepare an existing composed stage is kept as it is.
  void ComposeFrame(bool prepare);
  // Builds the processed stage from composed.
  void ApplyEffects(const uint8_t* abortFlag);
  // Builds the view from processed (scaled by the record's scale and aspect, converted for the
  // screen).
  void Prepare(const uint8_t* abortFlag);
  // Draws the view at (x, y), width x height taken from (sourceX, sourceY) of the view (-1: the
  // view's own width or height), through its drawable interface. False when there is no drawable
  // view or nothing could be drawn.
  bool Draw(rgIDrawTarget* target, int x, int y, int width, int height, int sourceX, int sourceY,
            uint8_t constantAlpha);

  // Drop a stage and every stage after it.
  void ReleaseView();
  void ReleaseProcessed();
  void ReleaseComposed();

  // Moves to the next frame of an animation (back to the first after the last) and composes it
  // onto the canvas with the view rebuilt. False for a still image.
  bool NextFrame(const uint8_t* abortFlag);

  rgImage* Source() const { return source_; }
  rgImage* Composed() const { return composed_; }
  rgImage* Processed() const { return processed_; }
  rgImage* View() const { return view_; }
  bool IsAnimated() const { return animated_; }
  bool DrawsWithAlpha() const { return drawWithAlpha_; }

  // The one-pixel border of a drawable view; takes effect when the view is next built.
  bool borderOn = false;
  uint32_t borderColor = 0;
  // Planes x bits per pixel of the screen; 0 until the first view is built.
  uint32_t screenBits = 0;
  // The last image of each stage is made drawable when its format allows.
  bool preferDrawable = true;
  // The adjustments shown. Changed directly by the caller, who then releases the stage the change
  // affects (processed for effects, view for scale and aspect).
  ColorAdjustments adjustments;

 protected:
  ~rgImageDisplay() override;

 private:
  // Composes the current frame: the source itself, or for an animation the frame placed on the
  // canvas (a new canvas at the first frame).
  void ComposeCurrent();
  // The image of the step after current, replacing it: current is released unless it is keep.
  void StepTo(rgImage** current, rgImage* next, const rgImage* keep);

  rgImage* source_;             // the current frame; the reference is held on the chain's head
  rgImage* composed_ = nullptr;
  rgImage* processed_ = nullptr;
  rgImage* view_ = nullptr;
  bool animated_ = false;
  bool drawWithAlpha_;
};
