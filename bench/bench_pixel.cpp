// Colour-space and pixel-format conversion on 24-megapixel images (6000 x 4000):
// YCbCr -> BGRA single-threaded and split into tasks, ConvertToBGRA from 16-bit and float,
// ConvertToL, ConvertToCLUT with median cut and error diffusion, and, when libturbojpeg is present,
// its planar 4:4:4 YUV decoder beside the same work done here (plane merge + ConvertYCbCrRows).
// Argument "vector" 1 = the processor's paths, 0 = plain loops forced; "path" picks one YCbCr
// path (0 plain, 1 SSE2, 2 SSSE3, 3 AVX2).
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/pixel/ColorSpace.h"
#include "core/pixel/PixelConvert.h"
#include "core/pixel/RowConvert.h"
#include "platform/System.h"
#include "platform/Tasks.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;
constexpr size_t kPixels = size_t{kWidth} * kHeight;

class Paths {
 public:
  Paths(bool vector, bool parallel) {
    DetectCpuFeatures();
    saved_ = CpuFeatures;
    if (!vector) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = false;
    if (!parallel) CpuFeatures.processorCount = 1;
  }
  ~Paths() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

// A photo-like test picture: smooth gradients with noise, the same every run.
rgImage* Picture() {
  static rgImage* picture = [] {
    rgImage* img = CreateImage(PF_BGRA, kWidth, kHeight, false);
    std::mt19937 rng(1);
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint8_t* p = img->RowBytes(y);
      for (uint32_t x = 0; x < kWidth; ++x, p += 4) {
        const uint32_t n = rng() & 15;
        p[0] = static_cast<uint8_t>((x * 255 / kWidth + n) & 0xFF);
        p[1] = static_cast<uint8_t>((y * 255 / kHeight + n) & 0xFF);
        p[2] = static_cast<uint8_t>(((x + y) * 128 / (kWidth + kHeight) + 64 + n) & 0xFF);
        p[3] = 255;
      }
    }
    return img;
  }();
  return picture;
}

rgImage* PictureIn(PixelFormat format) {
  static rgImage* images[7] = {};
  if (!images[format]) images[format] = Picture()->Clone(false, false, 0, format);
  return images[format];
}

void SetRate(benchmark::State& state) {
  state.counters["Mpix/s"] = benchmark::Counter(static_cast<double>(kPixels) * state.iterations() / 1e6,
                                                benchmark::Counter::kIsRate);
}

// range(0) "path": 0 plain, 1 SSE2, 2 SSSE3, 3 AVX2 (the paths above the processor's are skipped).
// Call after Paths, which detects the features.
bool SelectYCbCrPath(benchmark::State& state, int path) {
  const bool available[] = {true, CpuFeatures.sse2, CpuFeatures.sse2 && CpuFeatures.ssse3,
                            CpuFeatures.sse2 && CpuFeatures.ssse3 && CanUseAvx2()};
  if (path < 0 || path > 3 || !available[path]) {
    state.SkipWithError("path not available on this processor");
    return false;
  }
  CpuFeatures.sse2 = path >= 1;
  CpuFeatures.ssse3 = path >= 2;
  CpuFeatures.avx2 = path >= 3;
  return true;
}

// In place over a 96 MB buffer of 4-byte pixels: bound by memory more than by arithmetic.
void BM_YCbCrToBGRA(benchmark::State& state) {
  Paths paths(true, state.range(1) != 0);
  if (!SelectYCbCrPath(state, static_cast<int>(state.range(0)))) return;
  std::vector<uint8_t> buffer(kPixels * 4);
  for (size_t i = 0; i < buffer.size(); ++i) buffer[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  size_t chunk = 0;
  state.counters["tasks"] = YCbCrTaskPlan(kPixels, &chunk);
  for (auto _ : state) {
    // The same bytes every round (a converted run is converted again; the cost does not depend
    // on the values).
    ConvertYCbCrRows(buffer.data(), kPixels);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_YCbCrToBGRA)
    ->ArgNames({"path", "tasks"})
    ->Args({3, 0})
    ->Args({2, 0})
    ->Args({1, 0})
    ->Args({0, 0})
    ->Args({3, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The arithmetic alone: one 6000-pixel row (24 KB, resident in L1/L2) converted 4000 times, the
// same pixel count as the image.
void BM_YCbCrToBGRA_CachedRow(benchmark::State& state) {
  Paths paths(true, false);
  if (!SelectYCbCrPath(state, static_cast<int>(state.range(0)))) return;
  std::vector<uint8_t> row(size_t{kWidth} * 4);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) ConvertYCbCrRows(row.data(), kWidth);
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_YCbCrToBGRA_CachedRow)
    ->ArgNames({"path"})
    ->Args({3})
    ->Args({2})
    ->Args({1})
    ->Args({0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ConvertToBGRA(benchmark::State& state) {
  Paths paths(state.range(1) != 0, true);
  const PixelFormat format = static_cast<PixelFormat>(state.range(0));
  const bool dither = state.range(2) != 0;
  rgImage* src = PictureIn(format);
  rgRef<rgImage> dst(CreateImage(PF_BGRA, kWidth, kHeight, false));
  for (auto _ : state) {
    if (ConvertToBGRA(dst.get(), src, dither) != RG_OK) state.SkipWithError("conversion failed");
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_ConvertToBGRA)
    ->ArgNames({"from", "vector", "dither"})
    ->Args({PF_WBGRA, 1, 0})
    ->Args({PF_WBGRA, 0, 0})
    ->Args({PF_WBGRA, 1, 1})
    ->Args({PF_FBGRA, 1, 0})
    ->Args({PF_FBGRA, 1, 1})
    ->Args({PF_WL, 1, 0})
    ->Args({PF_WL, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ConvertToL(benchmark::State& state) {
  Paths paths(state.range(1) != 0, true);
  const PixelFormat format = static_cast<PixelFormat>(state.range(0));
  const bool linear = state.range(2) != 0;
  rgImage* src = PictureIn(format);
  rgRef<rgImage> dst(CreateImage(PF_L, kWidth, kHeight, false));
  for (auto _ : state) {
    if (ConvertToL(dst.get(), src, false, linear) != RG_OK) state.SkipWithError("conversion failed");
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_ConvertToL)
    ->ArgNames({"from", "vector", "linear"})
    ->Args({PF_BGRA, 1, 0})
    ->Args({PF_BGRA, 0, 0})
    ->Args({PF_BGRA, 1, 1})
    ->Args({PF_WBGRA, 1, 0})
    ->Args({PF_WL, 1, 0})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_ConvertToCLUT(benchmark::State& state) {
  Paths paths(true, true);
  ConversionOptions options;  // median cut to 256 colours
  options.ditherPalette = static_cast<uint8_t>(state.range(0));
  rgRef<rgImage> dst(CreateImage(PF_CLUT, kWidth, kHeight, false));
  for (auto _ : state) {
    if (ConvertToCLUT(dst.get(), Picture(), options) != RG_OK) state.SkipWithError("conversion failed");
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_ConvertToCLUT)->ArgNames({"diffuse"})->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// ---- planar 4:4:4 YCbCr to BGRA: this program's kernels against libturbojpeg ----------------

struct Planes {
  std::vector<uint8_t> data;  // Cr, Cb, Y planes one after the other
  uint8_t* plane(int i) { return data.data() + static_cast<size_t>(i) * kPixels; }
  Planes() : data(kPixels * 3) {
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
  }
};

Planes& YuvPlanes() {
  static Planes planes;
  return planes;
}

// The whole planar 4:4:4 -> BGRA job as this engine does it, from the same three planes in memory
// to the same 96 MB BGRA image as libjpeg-turbo below: per row, merge the planes into 4-byte
// pixels (Y, Cb, Cr in bytes 0, 1, 2) in the target row, then convert that row in place while it
// is still in the cache. range(0) "path" as above; range(1) "merge": 0 = merge only (the share
// of the plane merge, not a complete conversion); range(2) "bands": rows split into one task per
// processor (the single-threaded comparison is bands:0).
void BM_Planar444_Own(benchmark::State& state) {
  Paths paths(true, false);
  if (!SelectYCbCrPath(state, static_cast<int>(state.range(0)))) return;
  const bool convert = state.range(1) != 0;
  const bool bands = state.range(2) != 0;
  Planes& planes = YuvPlanes();
  rgRef<rgImage> dst(CreateImage(PF_BGRA, kWidth, kHeight, false));
  auto rows = [&](uint32_t y0, uint32_t y1) {
    for (uint32_t y = y0; y < y1; ++y) {
      uint8_t* row = dst->RowBytes(y);
      // MergePlanesToBGRA writes plane 0 to byte 2 and plane 2 to byte 0: Cr, Cb, Y order.
      MergePlanesToBGRA(row, planes.plane(0) + size_t{y} * kWidth, kWidth, kPixels);
      if (convert) ConvertYCbCrRows(row, kWidth);
    }
  };
  const uint32_t tasks = bands ? std::max<uint32_t>(1, plat::ProcessorCount()) : 1;
  state.counters["tasks"] = tasks;
  for (auto _ : state) {
    if (tasks <= 1) {
      rows(0, kHeight);
    } else {
      plat::TaskGroup group;
      for (uint32_t t = 0; t < tasks; ++t) {
        const uint32_t y0 = static_cast<uint32_t>(uint64_t{kHeight} * t / tasks);
        const uint32_t y1 = static_cast<uint32_t>(uint64_t{kHeight} * (t + 1) / tasks);
        group.Run([&rows, y0, y1] { rows(y0, y1); });
      }
      group.Wait();
    }
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_Planar444_Own)
    ->ArgNames({"path", "convert", "bands"})
    ->Args({3, 1, 0})
    ->Args({2, 1, 0})
    ->Args({1, 1, 0})
    ->Args({3, 0, 0})
    ->Args({3, 1, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Planar444_TurboJpeg(benchmark::State& state) {
  void* lib = dlopen("libturbojpeg.so.0", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    state.SkipWithError("libturbojpeg.so.0 not found");
    for (auto _ : state) {
    }
    return;
  }
  auto init = reinterpret_cast<decltype(&tjInitDecompress)>(dlsym(lib, "tjInitDecompress"));
  auto decode = reinterpret_cast<decltype(&tjDecodeYUVPlanes)>(dlsym(lib, "tjDecodeYUVPlanes"));
  auto destroy = reinterpret_cast<decltype(&tjDestroy)>(dlsym(lib, "tjDestroy"));
  if (!init || !decode || !destroy) {
    state.SkipWithError("libturbojpeg lacks the planar decoder");
    for (auto _ : state) {
    }
    dlclose(lib);
    return;
  }
  tjhandle handle = init();
  Planes& planes = YuvPlanes();
  const unsigned char* src[3] = {planes.plane(2), planes.plane(1), planes.plane(0)};  // Y, Cb, Cr
  const int strides[3] = {static_cast<int>(kWidth), static_cast<int>(kWidth), static_cast<int>(kWidth)};
  rgRef<rgImage> dst(CreateImage(PF_BGRA, kWidth, kHeight, false));
  for (auto _ : state) {
    if (decode(handle, src, strides, TJSAMP_444, dst->RowBytes(0), static_cast<int>(kWidth),
               static_cast<int>(dst->StrideBytes()), static_cast<int>(kHeight), TJPF_BGRX, 0) != 0)
      state.SkipWithError("tjDecodeYUVPlanes failed");
    benchmark::ClobberMemory();
  }
  destroy(handle);
  dlclose(lib);
  SetRate(state);
}
BENCHMARK(BM_Planar444_TurboJpeg)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
