/*
 * Provides B-spline kernels and prefilter poles for degrees 2 to 5, and a recursive causal and
 * anticausal filter that turns a line of samples into coefficients. It also evaluates the spline
 * by summing degree + 1 taps per axis with mirrored indices. Resample, instantiated per sample
 * type and channel count, computes every destination column's and row's taps once. For each
 * channel it then copies that channel into a float plane, prefilters the plane in place and fills
 * that channel of the destination. The abort flag is polled between channels and rows, and an
 * abort leaves the destination partly written.
 */
#include "core/resize/BSpline.h"

#include <cmath>
#include <cstdlib>
#include <new>
#include <type_traits>

#include "core/resize/BoxReduce.h"

namespace {

constexpr uint32_t kMaxTaps = 6;                      // degree 5
// The tolerance below which BSplineConvertLine truncates the initial causal sum.
constexpr double kTolerance = 2.220446049250313e-16;  // 2^-52

// Mirror-symmetric extension without repeating the edge sample: ..., 2, 1, 0, 1, 2, ...,
// N - 2, N - 1, N - 2, ...
uint32_t MirrorIndex(int64_t k, uint32_t size) {
  // With a single sample the period would be 0, and the modulo below would divide by zero.
  if (size == 1) return 0;
  // Example with size 4 (period 6): k = -1 gives 1, k = 4 gives 2, k = 5 gives 1, k = 6 gives 0.
  const int64_t period = 2 * static_cast<int64_t>(size) - 2;
  int64_t m = (k < 0 ? -k : k) % period;
  if (m >= size) m = period - m;
  return static_cast<uint32_t>(m);
}

// The degree + 1 taps of one axis at source position pos: mirrored indices and weights.
void AxisTaps(double pos, uint32_t degree, uint32_t size, uint32_t* index, double* weight) {
  // Odd degrees start half the taps left of floor(pos), and even degrees left of the nearest
  // sample, so every tap lies inside the kernel's support. For degree 3 at pos 2.3, the taps are
  // 1..4 at distances 1.3, 0.3, -0.7 and -1.7; for degree 2, they are 1..3 at 1.3, 0.3 and -0.7.
  const int64_t half = degree / 2;
  const int64_t first = (degree & 1) ? static_cast<int64_t>(std::floor(pos)) - half
                                     : static_cast<int64_t>(std::floor(pos + 0.5)) - half;
  for (uint32_t j = 0; j <= degree; ++j) {
    const int64_t k = first + j;
    index[j] = MirrorIndex(k, size);
    weight[j] = BSplineKernel(degree, pos - static_cast<double>(k));
  }
}

// Sum over the taps of x-weight x y-weight x coefficient, one row of taps at a time.
double SumTaps(const float* plane, uint32_t width, uint32_t taps, const uint32_t* xi,
               const double* xw, const uint32_t* yi, const double* yw) {
  double value = 0.0;
  for (uint32_t j = 0; j < taps; ++j) {
    // Planes are dense, so row yi[j] starts yi[j] x width floats in.
    const float* row = plane + static_cast<size_t>(yi[j]) * width;
    double rowSum = 0.0;
    for (uint32_t i = 0; i < taps; ++i) rowSum += xw[i] * static_cast<double>(row[xi[i]]);
    value += yw[j] * rowSum;
  }
  return value;
}

// Examples for integer samples: 254.4 gives 254, 254.6 gives 255, and -3 gives 0. Float samples
// pass through unclamped.
template <class Sample>
Sample StoreSample(double v) {
  if constexpr (std::is_floating_point_v<Sample>) {
    return static_cast<Sample>(v);
  } else {
    // The integer part of value + 0.5, clamped; written so that NaN gives 0.
    constexpr double kMax = static_cast<double>(std::is_same_v<Sample, uint8_t> ? 255 : 65535);
    const double r = v + 0.5;
    if (!(r > 0.0)) return 0;
    if (r >= kMax) return static_cast<Sample>(kMax);
    return static_cast<Sample>(r);
  }
}

// Destination pixel x samples the source at x x sw / dw. Example for 300 to 200 wide: rx is 1.5,
// so pixel 3 reads position 4.5.
template <class Sample, uint32_t C>
EngineResult Resample(uint32_t degree, rgImage* dstImage, const rgImage* srcImage,
                      const uint8_t* abort) {
  const uint32_t sw = srcImage->Width(), sh = srcImage->Height();
  const uint32_t dw = dstImage->Width(), dh = dstImage->Height();
  const double rx = static_cast<double>(sw) / dw;
  const double ry = static_cast<double>(sh) / dh;
  const uint32_t taps = degree + 1;

  const uint64_t planeCount = static_cast<uint64_t>(sw) * sh;
  // Keeps the allocation size from wrapping size_t.
  if (planeCount > SIZE_MAX / sizeof(float)) return RG_E_OUTOFMEMORY;
  float* plane = new (std::nothrow) float[planeCount];
  // The taps of every destination column and row are the same for all channels: computed once.
  const size_t tableCount = (static_cast<size_t>(dw) + dh) * taps;
  uint32_t* tapIndex = new (std::nothrow) uint32_t[tableCount];
  double* tapWeight = new (std::nothrow) double[tableCount];
  if (plane == nullptr || tapIndex == nullptr || tapWeight == nullptr) {
    delete[] plane;
    delete[] tapIndex;
    delete[] tapWeight;
    return RG_E_OUTOFMEMORY;
  }
  for (uint32_t x = 0; x < dw; ++x) {
    AxisTaps(x * rx, degree, sw, tapIndex + static_cast<size_t>(x) * taps,
             tapWeight + static_cast<size_t>(x) * taps);
  }
  // The row tap sets follow the dw column tap sets in the same two tables.
  const size_t rowBase = static_cast<size_t>(dw) * taps;
  for (uint32_t y = 0; y < dh; ++y) {
    AxisTaps(y * ry, degree, sh, tapIndex + rowBase + static_cast<size_t>(y) * taps,
             tapWeight + rowBase + static_cast<size_t>(y) * taps);
  }

  EngineResult result = RG_OK;
  for (uint32_t c = 0; c < C && result == RG_OK; ++c) {
    // Copies channel c out of the interleaved pixels, one float per source pixel.
    for (uint32_t y = 0; y < sh; ++y) {
      const Sample* s = reinterpret_cast<const Sample*>(srcImage->RowBytes(y));
      float* p = plane + static_cast<size_t>(y) * sw;
      for (uint32_t x = 0; x < sw; ++x)
        p[x] = static_cast<float>(s[static_cast<size_t>(x) * C + c]);
    }
    if (AbortRequested(abort)) break;
    // ResizeBSpline has already checked the degree, so a failure here comes from the line buffers
    // and is reported as RG_E_GENERAL.
    if (BSplinePrefilter(plane, sw, sh, degree) != 0) {
      result = RG_E_GENERAL;
      break;
    }
    for (uint32_t y = 0; y < dh; ++y) {
      const uint32_t* yi = tapIndex + rowBase + static_cast<size_t>(y) * taps;
      const double* yw = tapWeight + rowBase + static_cast<size_t>(y) * taps;
      Sample* d = reinterpret_cast<Sample*>(dstImage->RowBytes(y));
      for (uint32_t x = 0; x < dw; ++x) {
        const uint32_t* xi = tapIndex + static_cast<size_t>(x) * taps;
        const double* xw = tapWeight + static_cast<size_t>(x) * taps;
        d[static_cast<size_t>(x) * C + c] =
            StoreSample<Sample>(SumTaps(plane, sw, taps, xi, xw, yi, yw));
      }
      if (AbortRequested(abort)) break;
    }
    // An abort first leaves the row loop, then the channel loop. The cancelled code is set only
    // after the buffers are freed.
    if (AbortRequested(abort)) break;
  }

  delete[] plane;
  delete[] tapIndex;
  delete[] tapWeight;
  if (result == RG_OK && AbortRequested(abort)) result = RG_E_CANCELLED;
  return result;
}

}  // namespace

// Every pole lies between -1 and 0 (the cubic's is sqrt(3) - 2, about -0.268). The horizon in
// BSplineConvertLine depends on this, since log |z| must be negative.
uint32_t BSplinePoles(uint32_t degree, double poles[2]) {
  switch (degree) {
    case 2: poles[0] = std::sqrt(8.0) - 3.0; return 1;
    case 3: poles[0] = std::sqrt(3.0) - 2.0; return 1;
    case 4:
      poles[0] = std::sqrt(664.0 - std::sqrt(438976.0)) + std::sqrt(304.0) - 19.0;
      poles[1] = std::sqrt(664.0 + std::sqrt(438976.0)) - std::sqrt(304.0) - 19.0;
      return 2;
    case 5:
      poles[0] = std::sqrt(67.5 - std::sqrt(4436.25)) + std::sqrt(26.25) - 6.5;
      poles[1] = std::sqrt(67.5 + std::sqrt(4436.25)) - std::sqrt(26.25) - 6.5;
      return 2;
    default: return 0;
  }
}

// Each branch is the polynomial on one piece of a support (degree + 1) / 2 wide on each side.
// Example: the cubic gives 2/3 at 0 and 1/6 at 1, so its weights at integer offsets, 1/6, 2/3 and
// 1/6, sum to 1.
double BSplineKernel(uint32_t degree, double d) {
  const double x = std::fabs(d);
  const double x2 = x * x;
  switch (degree) {
    case 2:
      if (x < 0.5) return 0.75 - x2;
      if (x < 1.5) return 0.5 * (x - 1.5) * (x - 1.5);
      return 0.0;
    case 3:
      if (x < 1.0) return 2.0 / 3.0 - x2 + 0.5 * x2 * x;
      if (x < 2.0) {
        const double t = 2.0 - x;
        return t * t * t / 6.0;
      }
      return 0.0;
    case 4:
      if (x < 0.5) return x2 * x2 / 4.0 - 5.0 * x2 / 8.0 + 115.0 / 192.0;
      if (x < 1.5) {
        return -x2 * x2 / 6.0 + 5.0 * x2 * x / 6.0 - 5.0 * x2 / 4.0 + 5.0 * x / 24.0 + 55.0 / 96.0;
      }
      if (x < 2.5) {
        const double t = 2.5 - x;
        return t * t * t * t / 24.0;
      }
      return 0.0;
    case 5:
      if (x < 1.0) return 11.0 / 20.0 - x2 / 2.0 + x2 * x2 / 4.0 - x2 * x2 * x / 12.0;
      if (x < 2.0) {
        return 17.0 / 40.0 + 5.0 * x / 8.0 - 7.0 * x2 / 4.0 + 5.0 * x2 * x / 4.0 -
               3.0 * x2 * x2 / 8.0 + x2 * x2 * x / 24.0;
      }
      if (x < 3.0) {
        const double t = 3.0 - x;
        return t * t * t * t * t / 120.0;
      }
      return 0.0;
    default: return 0.0;
  }
}

void BSplineConvertLine(double* c, uint32_t n, const double* poles, uint32_t poleCount,
                        double tolerance) {
  if (n <= 1) return;

  // Multiplying by (1 - z)(1 - 1/z) for each pole normalises the filter. For the cubic pole of
  // about -0.268 the gain is 6.
  double gain = 1.0;
  for (uint32_t p = 0; p < poleCount; ++p) gain *= (1.0 - poles[p]) * (1.0 - 1.0 / poles[p]);
  for (uint32_t k = 0; k < n; ++k) c[k] *= gain;

  for (uint32_t p = 0; p < poleCount; ++p) {
    const double z = poles[p];
    // Initial causal coefficient. Far enough out the pole's powers fall below the tolerance, so
    // a long line only needs a truncated sum; a short one takes the exact mirror-symmetric sum.
    const double horizon = std::ceil(std::log(tolerance) / std::log(std::fabs(z)));
    // Example with the cubic pole and tolerance 2^-52: horizon = ceil(36.04 / 1.317) = 28. A line
    // of more than 28 samples therefore sums only c[0..27].
    if (horizon < static_cast<double>(n)) {
      const uint32_t h = static_cast<uint32_t>(horizon);
      double zn = z;
      double sum = c[0];
      for (uint32_t k = 1; k < h; ++k) {
        sum += zn * c[k];
        zn *= z;
      }
      c[0] = sum;
    } else {
      double zn = z;
      const double iz = 1.0 / z;
      double z2n = std::pow(z, static_cast<double>(n - 1));
      double sum = c[0] + z2n * c[n - 1];
      z2n *= z2n * iz;
      for (uint32_t k = 1; k + 1 < n; ++k) {
        sum += (zn + z2n) * c[k];
        zn *= z;
        z2n *= iz;
      }
      // At this point zn has reached z^(n-1), so the divisor is 1 - z^(2n-2).
      c[0] = sum / (1.0 - zn * zn);
    }
    // Causal pass.
    for (uint32_t k = 1; k < n; ++k) c[k] += z * c[k - 1];
    // Initial anticausal coefficient, then the anticausal pass.
    c[n - 1] = (z / (z * z - 1.0)) * (z * c[n - 2] + c[n - 1]);
    // k counts down from n - 2 to 0 without an unsigned wrap.
    for (uint32_t k = n - 1; k-- > 0;) c[k] = z * (c[k + 1] - c[k]);
  }
}

// Each line is converted in double and written back as float. Rows are done first, then columns,
// each through its own line buffer.
int BSplinePrefilter(float* plane, uint32_t width, uint32_t height, uint32_t degree) {
  double poles[2];
  const uint32_t poleCount = BSplinePoles(degree, poles);
  if (poleCount == 0) return 1;

  double* line = new (std::nothrow) double[width];
  if (line == nullptr) return 1;
  for (uint32_t y = 0; y < height; ++y) {
    float* row = plane + static_cast<size_t>(y) * width;
    for (uint32_t x = 0; x < width; ++x) line[x] = row[x];
    BSplineConvertLine(line, width, poles, poleCount, kTolerance);
    for (uint32_t x = 0; x < width; ++x) row[x] = static_cast<float>(line[x]);
  }
  delete[] line;

  line = new (std::nothrow) double[height];
  // When this second buffer cannot be allocated, 1 is returned with the rows already converted.
  if (line == nullptr) return 1;
  for (uint32_t x = 0; x < width; ++x) {
    for (uint32_t y = 0; y < height; ++y) line[y] = plane[static_cast<size_t>(y) * width + x];
    BSplineConvertLine(line, height, poles, poleCount, kTolerance);
    for (uint32_t y = 0; y < height; ++y) {
      plane[static_cast<size_t>(y) * width + x] = static_cast<float>(line[y]);
    }
  }
  delete[] line;
  return 0;
}

double BSplineEvaluate(const float* plane, uint32_t width, uint32_t height, double x, double y,
                       uint32_t degree) {
  // The degree bound also keeps the taps within the kMaxTaps arrays.
  if (degree < 2 || degree > 5 || width == 0 || height == 0) return 0.0;
  uint32_t xi[kMaxTaps], yi[kMaxTaps];
  double xw[kMaxTaps], yw[kMaxTaps];
  AxisTaps(x, degree, width, xi, xw);
  AxisTaps(y, degree, height, yi, yw);
  return SumTaps(plane, width, degree + 1, xi, xw, yi, yw);
}

EngineResult ResizeBSpline(uint32_t degree, rgImage* dst, const rgImage* src,
                           const uint8_t* abort) {
  if (dst == nullptr || src == nullptr) return RG_E_INVALIDARG;
  if (dst->Format() != src->Format()) return RG_E_GENERAL;
  if (degree < 2 || degree > 5) return RG_E_GENERAL;
  if (src->Width() == 0 || src->Height() == 0) return RG_E_INVALIDARG;
  // A destination with no pixels has nothing to write, so it succeeds; the checks above it still
  // apply.
  if (dst->Width() == 0 || dst->Height() == 0) return RG_OK;
  switch (dst->Format()) {
    case PF_BGRA: return Resample<uint8_t, 4>(degree, dst, src, abort);
    case PF_WBGRA: return Resample<uint16_t, 4>(degree, dst, src, abort);
    case PF_FBGRA: return Resample<float, 4>(degree, dst, src, abort);
    case PF_L: return Resample<uint8_t, 1>(degree, dst, src, abort);
    case PF_WL: return Resample<uint16_t, 1>(degree, dst, src, abort);
    case PF_FL: return Resample<float, 1>(degree, dst, src, abort);
    default: return RG_E_COLORFORMAT;
  }
}
