// The record of a user's colour and view adjustments, its merge, and the reader of the
// colour-adjustment side file (".lva") that sits next to an image.
#pragma once
#include <cstddef>
#include <cstdint>

// One record per adjustment set: the batch keeps a global one, every input entry its own, the
// display copy another. Fields are read freely; they are written only through the setters (or by
// copying whole records), which keep the two counters exact.
struct ColorAdjustments {
  float contrast = 0.0f;
  float brightness = 0.0f;
  float hue = 0.0f;         // fraction of a full turn
  float saturation = 0.0f;
  float luminance = 0.0f;
  float red = 0.0f;
  float green = 0.0f;
  float blue = 0.0f;
  float gamma = 1.0f;
  float sharpen = 0.0f;     // unsharp-mask amount
  double scale = 1.0;       // display zoom
  double aspect = 1.0;      // further factor on the view width
  uint8_t invert = 0;
  uint8_t orientation = 0;  // Orientation code (see core/process/Rotate.h)
  int32_t cropX = 0;
  int32_t cropY = 0;
  uint32_t cropWidth = 0;
  uint32_t cropHeight = 0;
  // Non-neutral entries among contrast .. blue, gamma and invert.
  uint32_t activeColorCount = 0;
  // Non-neutral entries among sharpen, scale, aspect, orientation and the crop rectangle.
  uint32_t activeOtherCount = 0;

  // Every field neutral, both counters 0.
  void Reset();

  void SetContrast(float value);
  void SetBrightness(float value);
  void SetHue(float value);
  void SetSaturation(float value);
  void SetLuminance(float value);
  void SetRed(float value);
  void SetGreen(float value);
  void SetBlue(float value);
  void SetGamma(float value);
  void SetSharpen(float value);
  void SetInvert(bool value);
  void SetOrientation(uint8_t value);
  void SetScale(double value);
  void SetAspect(double value);
  // The rectangle counts as one entry, active while x + y + width + height (as unsigned 32-bit
  // numbers) is non-zero.
  void SetCropRect(int32_t x, int32_t y, uint32_t width, uint32_t height);

  // Folds other (an input's own record) into this one (the batch-wide record) and recounts:
  // offsets and sharpen add, gamma, scale and aspect multiply, invert toggles, the crop
  // rectangles intersect, and the orientations compose: other's turn and flip first, then this
  // record's. Merging a neutral record in either direction changes nothing.
  ColorAdjustments& Merge(const ColorAdjustments& other);

  // Reads the side file of the image at imagePath (the path with ".lva" appended) through the
  // setters, without resetting first. False when the file cannot be opened or is not a side
  // file (or is 4 GiB or larger); true otherwise, also when it held nothing.
  bool ReadAdjustmentFile(const char16_t* imagePath);
  // The same reading over the bytes of a whole side file held in memory.
  bool ReadAdjustmentData(const uint8_t* data, size_t size);

  // Recomputes both counters from the fields.
  void Recount();
};

// Orientation of the transform "first b, then a" (each code: quarter turns counter-clockwise,
// then the flips on the turned image). A zero code is the identity: the other code is returned
// unchanged.
uint8_t ComposeOrientation(uint8_t a, uint8_t b);
