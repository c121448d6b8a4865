// Gaussian undithering and unsharp masking of one in-memory 24-megapixel BGRA image (6000 x 4000),
// side by side with libvips and ImageMagick in the same process, every library on 8 threads.
//
//  Undither/calvix          GaussianConvolve, radius 3.5, sigma 0.14, threshold 40 (the 7 x 7
//                           kernel and detail protection of a 5-8 bit source) into a target made
//                           beforehand
//  Undither/calvix_1bit     the same with sigma 1.4 and threshold 256 (no detail protection)
//  Undither/calvix_frames   UnditherFrames on a one-frame chain (a new image every iteration)
//  Undither/calvix_plain    the plain routines (SSE2 switched off)
//  Undither/vips_conv7x7    vips_conv with the same 7 x 7 integer mask (scale 256), integer
//                           precision, result written to memory
//  Undither/magick_conv7x7  Magick++ convolve with the same 7 x 7 weights (Q16 pixel cache)
//  Unsharp/calvix           UnsharpMask, amount 1, radius 2.5 (its blur is 5 x 5), threshold 8
//  Unsharp/calvix_plain     the same with every vector kernel switched off
//  Unsharp/vips_conv5x5     vips_conv with the 5 x 5 integer mask of the unsharp blur: the blur alone
//  Unsharp/vips_sharpen     vips_sharpen, sigma 1.25 (works on the L channel in LabS)
//  Unsharp/magick_unsharp   Magick++ unsharpmask, radius 2.5, sigma 1.25, amount 1, threshold 8/255
//
// libvips runs with its operation cache off, so every iteration computes the whole pipeline; it and
// ImageMagick allocate their result in each iteration (they cannot write into a caller's buffer).
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/process/Gaussian.h"
#include "core/process/Unsharp.h"

#ifdef CALVIX_HAVE_VIPS
#include <vips/vips.h>
#endif
#ifdef CALVIX_HAVE_MAGICK
#include <Magick++.h>
#endif

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr uint32_t kThreads = 8;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

rgImage* Source() {
  static rgImage* image = benchsupport::MakeNoisyGradient(kWidth, kHeight);
  return image;
}

// The packed pixels and the integer weights feed only the other libraries' benchmarks.
#if defined(CALVIX_HAVE_VIPS) || defined(CALVIX_HAVE_MAGICK)
const std::vector<uint8_t>& Packed() {
  static const std::vector<uint8_t> packed = benchsupport::PackRows(Source());
  return packed;
}

// The integer weights this engine uses (they add up to 256).
std::vector<uint16_t> Weights(float radius, float sigma, uint32_t* taps) {
  std::vector<uint16_t> w(64);
  BuildGaussianIntegerWeights(radius, sigma, w.data(), 64, taps);
  w.resize(size_t{*taps} * *taps);
  return w;
}
#endif

void Finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(kPixels) * 1e-6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

// ---- this engine -------------------------------------------------------------------------------

void CalvixUndither(benchmark::State& state, float sigma, uint32_t threshold, bool plain) {
  const CpuFeatureFlags saved = CpuFeatures;
  if (plain) CpuFeatures.sse2 = false;
  rgRef<rgImage> target(CreateImage(PF_BGRA, kWidth, kHeight, false));
  for (auto _ : state) {
    if (GaussianConvolve(target.get(), Source(), 3.5f, sigma, threshold) != RG_OK) {
      state.SkipWithError("GaussianConvolve failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  CpuFeatures = saved;
  Finish(state);
}

void CalvixUnditherFrames(benchmark::State& state) {
  rgImage* head = Source()->Clone(false, false, 0, PF_SOURCE);
  for (auto _ : state) {
    if (UnditherFrames(head, 3.5f, 0.14f, 40, true) != RG_OK) {
      state.SkipWithError("UnditherFrames failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  head->Release();
  Finish(state);
}

void CalvixUnsharp(benchmark::State& state, bool plain) {
  const CpuFeatureFlags saved = CpuFeatures;
  if (plain) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse41 = false;
  rgRef<rgImage> target(CreateImage(PF_BGRA, kWidth, kHeight, false));
  for (auto _ : state) {
    if (UnsharpMask(target.get(), Source(), 1.0f, 2.5f, 8) != RG_OK) {
      state.SkipWithError("UnsharpMask failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  CpuFeatures = saved;
  Finish(state);
}

// ---- libvips -------------------------------------------------------------------------------------

#ifdef CALVIX_HAVE_VIPS
VipsImage* VipsSource() {
  static VipsImage* image = vips_image_new_from_memory(Packed().data(), Packed().size(), kWidth,
                                                       kHeight, 4, VIPS_FORMAT_UCHAR);
  return image;
}

// Computes out into memory and releases it.
bool VipsRun(benchmark::State& state, VipsImage* out) {
  size_t size = 0;
  void* pixels = vips_image_write_to_memory(out, &size);
  g_object_unref(out);
  if (!pixels) {
    state.SkipWithError(vips_error_buffer());
    return false;
  }
  benchmark::DoNotOptimize(pixels);
  g_free(pixels);
  return true;
}

void VipsConv(benchmark::State& state, float radius, float sigma) {
  uint32_t n = 0;
  const std::vector<uint16_t> w = Weights(radius, sigma, &n);
  VipsImage* mask = vips_image_new_matrix(static_cast<int>(n), static_cast<int>(n));
  for (uint32_t i = 0; i < n; ++i)
    for (uint32_t j = 0; j < n; ++j) *VIPS_MATRIX(mask, j, i) = w[i * n + j];
  vips_image_set_double(mask, "scale", 256.0);
  vips_image_set_double(mask, "offset", 0.0);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_conv(VipsSource(), &out, mask, "precision", VIPS_PRECISION_INTEGER, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    if (!VipsRun(state, out)) break;
  }
  g_object_unref(mask);
  Finish(state);
}

void VipsSharpen(benchmark::State& state) {
  // vips_sharpen goes through LabS and needs to know the pixels are sRGB.
  VipsImage* srgb = nullptr;
  if (vips_copy(VipsSource(), &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
    state.SkipWithError(vips_error_buffer());
    return;
  }
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_sharpen(srgb, &out, "sigma", 1.25, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    if (!VipsRun(state, out)) break;
  }
  g_object_unref(srgb);
  Finish(state);
}
#endif

// ---- ImageMagick -------------------------------------------------------------------------------

#ifdef CALVIX_HAVE_MAGICK
Magick::Image& MagickSource() {
  static Magick::Image image = [] {
    Magick::Image im;
    im.read(kWidth, kHeight, "BGRA", Magick::CharPixel, Packed().data());
    return im;
  }();
  return image;
}

template <class Op>
void MagickRun(benchmark::State& state, Op op) {
  for (auto _ : state) {
    state.PauseTiming();
    Magick::Image im(MagickSource());
    im.modifyImage();  // the copy of the pixel cache is not part of the operation
    state.ResumeTiming();
    try {
      op(im);
    } catch (const Magick::Exception& e) {
      state.SkipWithError(e.what());
      break;
    }
  }
  Finish(state);
}

void MagickConv(benchmark::State& state) {
  uint32_t n = 0;
  const std::vector<uint16_t> w = Weights(3.5f, 0.14f, &n);
  std::vector<double> kernel(w.size());
  for (size_t k = 0; k < w.size(); ++k) kernel[k] = w[k] / 256.0;
  MagickRun(state, [&](Magick::Image& im) { im.convolve(n, kernel.data()); });
}

void MagickUnsharp(benchmark::State& state) {
  MagickRun(state, [](Magick::Image& im) { im.unsharpmask(2.5, 1.25, 1.0, 8.0 / 255.0); });
}
#endif

void Setup(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

void Register() {
  Setup(benchmark::RegisterBenchmark("Undither/calvix", CalvixUndither, 0.14f, 40u, false));
  Setup(benchmark::RegisterBenchmark("Undither/calvix_1bit", CalvixUndither, 1.4f, 256u, false));
  Setup(benchmark::RegisterBenchmark("Undither/calvix_frames", CalvixUnditherFrames));
  Setup(benchmark::RegisterBenchmark("Undither/calvix_plain", CalvixUndither, 0.14f, 40u, true));
#ifdef CALVIX_HAVE_VIPS
  Setup(benchmark::RegisterBenchmark("Undither/vips_conv7x7", VipsConv, 3.5f, 0.14f));
#endif
#ifdef CALVIX_HAVE_MAGICK
  Setup(benchmark::RegisterBenchmark("Undither/magick_conv7x7", MagickConv));
#endif
  Setup(benchmark::RegisterBenchmark("Unsharp/calvix", CalvixUnsharp, false));
  Setup(benchmark::RegisterBenchmark("Unsharp/calvix_plain", CalvixUnsharp, true));
#ifdef CALVIX_HAVE_VIPS
  Setup(benchmark::RegisterBenchmark("Unsharp/vips_conv5x5", VipsConv, 2.5f, 1.25f));
  Setup(benchmark::RegisterBenchmark("Unsharp/vips_sharpen", VipsSharpen));
#endif
#ifdef CALVIX_HAVE_MAGICK
  Setup(benchmark::RegisterBenchmark("Unsharp/magick_unsharp", MagickUnsharp));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  DetectCpuFeatures();
  // This engine's pool has one worker per processor; pin the comparison to the same count.
  if (CpuFeatures.processorCount > kThreads) CpuFeatures.processorCount = kThreads;
#ifdef CALVIX_HAVE_VIPS
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(kThreads);
  vips_cache_set_max(0);
#endif
#ifdef CALVIX_HAVE_MAGICK
  Magick::InitializeMagick(argv[0]);
  MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, kThreads);
#endif
  Register();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
#ifdef CALVIX_HAVE_VIPS
  vips_shutdown();
#endif
  return 0;
}
