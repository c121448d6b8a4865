// The colour-adjustment pass on one in-memory 24-megapixel BGRA image (6000 x 4000), in place,
// on 8 threads, with libvips doing comparable per-pixel work beside it when it is installed.
//
//  Color/calvix_linear        contrast, brightness, saturation, luminance and colour offsets
//                             (the vector kernel: neither hue nor gamma)
//  Color/calvix_linear_plain  the same with the vector kernels switched off
//  Color/calvix_hue           the same plus a hue offset (plain kernel, HSV round trip per pixel)
//  Color/calvix_gamma         the linear set plus gamma 1.4 (plain kernel, powf per channel)
//  Color/calvix_hue_gamma     both
//  Color/calvix_invert        inversion alone
//  Color/*_1thread            the same on the calling thread alone (one band)
//  Color/vips_linear          vips_linear with a per-band factor and offset, uchar result
//  Color/vips_hsv             sRGB -> HSV, a hue offset by vips_linear, HSV -> sRGB
//  Color/vips_pow             vips_pow_const 0.6 (float) cast back to uchar
//
// libvips runs with its operation cache off and writes a new image to memory every iteration; this
// engine adjusts its image in place (which is how the batch calls it), so each iteration adjusts the
// result of the last one: the work per pixel does not depend on the values.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/process/ColorKernels.h"

#ifdef CALVIX_HAVE_VIPS
#include <vips/vips.h>
#endif

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr uint32_t kThreads = 8;
constexpr int64_t kPixels = int64_t{kWidth} * kHeight;

rgImage* Image() {
  static rgImage* image = [] {
    rgImage* im = CreateImage(PF_BGRA, kWidth, kHeight, false);
    if (!im) return im;
    std::mt19937 rng(11);
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint32_t* row = reinterpret_cast<uint32_t*>(im->RowBytes(y));
      for (uint32_t x = 0; x < kWidth; ++x) row[x] = rng();
    }
    return im;
  }();
  return image;
}

void Finish(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * kPixels);
  state.SetBytesProcessed(state.iterations() * kPixels * 4);
}

ColorAdjustments Linear() {
  ColorAdjustments a;
  a.SetContrast(0.2f);
  a.SetBrightness(0.05f);
  a.SetSaturation(0.3f);
  a.SetLuminance(-0.02f);
  a.SetRed(0.1f);
  a.SetBlue(-0.05f);
  return a;
}

void CalvixColor(benchmark::State& state, bool hue, bool gamma, bool plain, bool oneThread) {
  rgImage* image = Image();
  if (!image) {
    state.SkipWithError("out of memory");
    return;
  }
  ColorAdjustments a = Linear();
  if (hue) a.SetHue(0.1f);
  if (gamma) a.SetGamma(1.4f);
  const CpuFeatureFlags saved = CpuFeatures;
  if (plain) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse41 = false;
  if (oneThread) CpuFeatures.processorCount = 1;
  for (auto _ : state) {
    if (ApplyAdjustments(image, &a, false) != RG_OK) state.SkipWithError("failed");
    benchmark::ClobberMemory();
  }
  CpuFeatures = saved;
  Finish(state);
}

void CalvixInvert(benchmark::State& state) {
  rgImage* image = Image();
  ColorAdjustments a;
  a.SetInvert(true);
  for (auto _ : state) {
    ApplyAdjustments(image, &a, false);
    benchmark::ClobberMemory();
  }
  Finish(state);
}

#ifdef CALVIX_HAVE_VIPS
VipsImage* VipsSource() {
  static VipsImage* image = [] {
    rgImage* im = Image();
    // Packed rows (libvips has no stride): a copy of the engine's image.
    static std::vector<uint8_t> packed(static_cast<size_t>(kPixels) * 4);
    for (uint32_t y = 0; y < kHeight; ++y) {
      std::memcpy(packed.data() + size_t{y} * kWidth * 4, im->RowBytes(y), size_t{kWidth} * 4);
    }
    VipsImage* raw = vips_image_new_from_memory(packed.data(), packed.size(), kWidth, kHeight, 4,
                                                VIPS_FORMAT_UCHAR);
    VipsImage* srgb = nullptr;
    vips_copy(raw, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr);
    g_object_unref(raw);
    return srgb;
  }();
  return image;
}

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

void VipsLinear(benchmark::State& state) {
  double a[4] = {1.2, 1.1, 1.3, 1.0}, b[4] = {-10, 5, 12, 0};
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_linear(VipsSource(), &out, a, b, 4, "uchar", TRUE, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    if (!VipsRun(state, out)) break;
  }
  Finish(state);
}

void VipsHsv(benchmark::State& state) {
  double a[4] = {1, 1, 1, 1}, b[4] = {25, 0, 0, 0};
  for (auto _ : state) {
    VipsImage *hsv = nullptr, *turned = nullptr, *out = nullptr;
    if (vips_colourspace(VipsSource(), &hsv, VIPS_INTERPRETATION_HSV, nullptr) != 0 ||
        vips_linear(hsv, &turned, a, b, 4, "uchar", TRUE, nullptr) != 0 ||
        vips_colourspace(turned, &out, VIPS_INTERPRETATION_sRGB, "source_space",
                         VIPS_INTERPRETATION_HSV, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    g_object_unref(hsv);
    g_object_unref(turned);
    if (!VipsRun(state, out)) break;
  }
  Finish(state);
}

void VipsPow(benchmark::State& state) {
  for (auto _ : state) {
    VipsImage *powed = nullptr, *out = nullptr;
    if (vips_pow_const1(VipsSource(), &powed, 0.6, nullptr) != 0 ||
        vips_cast(powed, &out, VIPS_FORMAT_UCHAR, nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    g_object_unref(powed);
    if (!VipsRun(state, out)) break;
  }
  Finish(state);
}
#endif

void Setup(benchmark::internal::Benchmark* b) { b->Unit(benchmark::kMillisecond)->UseRealTime(); }

void Register() {
  const bool kVector = false, kPlain = true, kAll = false, kOne = true;
  Setup(benchmark::RegisterBenchmark("Color/calvix_linear", CalvixColor, false, false, kVector, kAll));
  Setup(benchmark::RegisterBenchmark("Color/calvix_linear_plain", CalvixColor, false, false, kPlain,
                                     kAll));
  Setup(benchmark::RegisterBenchmark("Color/calvix_hue", CalvixColor, true, false, kVector, kAll));
  Setup(benchmark::RegisterBenchmark("Color/calvix_gamma", CalvixColor, false, true, kVector, kAll));
  Setup(benchmark::RegisterBenchmark("Color/calvix_hue_gamma", CalvixColor, true, true, kVector,
                                     kAll));
  Setup(benchmark::RegisterBenchmark("Color/calvix_linear_1thread", CalvixColor, false, false,
                                     kVector, kOne));
  Setup(benchmark::RegisterBenchmark("Color/calvix_linear_plain_1thread", CalvixColor, false, false,
                                     kPlain, kOne));
  Setup(benchmark::RegisterBenchmark("Color/calvix_hue_gamma_1thread", CalvixColor, true, true,
                                     kVector, kOne));
  Setup(benchmark::RegisterBenchmark("Color/calvix_invert", CalvixInvert));
#ifdef CALVIX_HAVE_VIPS
  Setup(benchmark::RegisterBenchmark("Color/vips_linear", VipsLinear));
  Setup(benchmark::RegisterBenchmark("Color/vips_hsv", VipsHsv));
  Setup(benchmark::RegisterBenchmark("Color/vips_pow", VipsPow));
#endif
}

}  // namespace

int main(int argc, char** argv) {
  DetectCpuFeatures();
  // The engine's pool has one worker per processor; pin the comparison to the same count.
  if (CpuFeatures.processorCount > kThreads) CpuFeatures.processorCount = kThreads;
#ifdef CALVIX_HAVE_VIPS
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(kThreads);
  vips_cache_set_max(0);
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
