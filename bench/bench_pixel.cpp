// Colour-space and pixel-format conversion on 24-megapixel images (6000 x 4000):
// YCbCr -> BGRA single-threaded and split into tasks, ConvertToBGRA from 16-bit and float,
// ConvertToL, ConvertToCLUT with median cut and error diffusion, and, when libturbojpeg is present,
// its planar 4:4:4 YUV decoder beside the same work done here (plane merge + ConvertYCbCrRows).
// Argument "vector" 1 = the processor's paths, 0 = plain loops forced.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <turbojpeg.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/pixel/ColorSpace.h"
#include "core/pixel/PixelConvert.h"
#include "core/pixel/RowConvert.h"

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

void BM_YCbCrToBGRA(benchmark::State& state) {
  Paths paths(state.range(0) != 0, state.range(1) != 0);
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
BENCHMARK(BM_YCbCrToBGRA)->ArgNames({"vector", "tasks"})->Args({1, 0})->Args({0, 0})->Args({1, 1})->Unit(benchmark::kMillisecond)->UseRealTime();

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

// Per row: merge the planes into 4-byte pixels (Y, Cb, Cr in bytes 0, 1, 2) and convert in place.
void BM_Planar444_Own(benchmark::State& state) {
  Paths paths(true, false);
  Planes& planes = YuvPlanes();
  rgRef<rgImage> dst(CreateImage(PF_BGRA, kWidth, kHeight, false));
  for (auto _ : state) {
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = dst->RowBytes(y);
      // MergePlanesToBGRA writes plane 0 to byte 2 and plane 2 to byte 0: Cr, Cb, Y order.
      MergePlanesToBGRA(row, planes.plane(0) + size_t{y} * kWidth, kWidth, kPixels);
      ConvertYCbCrRows(row, kWidth);
    }
    benchmark::ClobberMemory();
  }
  SetRate(state);
}
BENCHMARK(BM_Planar444_Own)->Unit(benchmark::kMillisecond)->UseRealTime();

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
