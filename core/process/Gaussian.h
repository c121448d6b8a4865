// Gaussian smoothing with detail protection, and the undithering of frame chains built on it.
#pragma once
#include <cstdint>
#include <memory>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

// The one-dimensional taps of the smoothing kernel: n = 2 x ceil(radius - 0.5) + 1 (at least 3)
// doubles, centre at n / 2, normalised to sum 1. Each side tap at distance d averages the bell
// exp(x^2 / (-2 sigma^2)) over (d - 0.5, d + 0.5] in 50 steps, leaving out points beyond the
// radius; the centre tap averages it over [0.5, 1.5] in 51 points, so it weighs about as much as
// its nearest neighbours. When every tap vanishes (a sigma so small that the bell underflows) the
// kernel is the identity (centre 1). Null when memory runs out, when radius or sigma is not a
// number, or when the kernel would exceed kMaxGaussianTaps.
std::unique_ptr<double[]> BuildGaussianKernel(double radius, double sigma, uint32_t* tapCount);
inline constexpr uint32_t kMaxGaussianTaps = 1025;

// The integer weight matrix that the 8-bit and 16-bit formats use: taps x taps entries, row-major
// without padding, each trunc(f32(tap i x tap j) x 256), the centre raised so that the entries add
// up to exactly 256. False when the kernel cannot be built.
bool BuildGaussianIntegerWeights(float radius, float sigma, uint16_t* weights, uint32_t capacity,
                                 uint32_t* tapCount);

// Writes the source smoothed with the square kernel of BuildGaussianKernel into target (another
// image of the same size, RG_E_INVALIDARG otherwise). The threshold (0-256 per channel, 256 and
// above smooths every pixel) protects detail: where the colour sum of the smoothed pixel differs
// from the source's by more than the threshold scaled to the format, the result is half-way between
// the two. Window positions outside the image take the nearest edge pixel. A palette source is
// smoothed as 8-bit BGRA; a target of another format receives a converted copy. The target also
// takes the source's text fields and AlphaMode.
EngineResult GaussianConvolve(rgImage* target, const rgImage* source, float radius, float sigma,
                              uint32_t threshold);

// Smoothing as GaussianConvolve does it, prepared once and run row by row, for operations that use
// each smoothed row at once and so need no smoothed image. The source (formats 0-5) must stay
// unchanged while rows are smoothed; SmoothRow may run on several threads at once.
class rgGaussianRows {
 public:
  rgGaussianRows() = default;
  ~rgGaussianRows();
  rgGaussianRows(const rgGaussianRows&) = delete;
  rgGaussianRows& operator=(const rgGaussianRows&) = delete;

  // RG_E_INVALIDARG for a missing source or a radius or sigma that is not a number,
  // RG_E_COLORFORMAT for a palette source, RG_E_OUTOFMEMORY when the weights cannot be built.
  EngineResult Prepare(const rgImage* source, float radius, float sigma, uint32_t threshold);
  // Writes row y of the smoothed source (width pixels of the source's format) to out.
  void SmoothRow(uint32_t y, void* out) const;

 private:
  struct State;
  State* state_ = nullptr;
};

// Replaces the first frame of the chain held in head, or with allFrames every frame, by its
// smoothed copy (8-bit BGRA for a palette frame, drawable when the frame is). A failure leaves the
// failing frame and those after it as they were.
EngineResult UnditherFrames(rgImage*& head, float radius, float sigma, uint32_t threshold,
                            bool allFrames);
