// Palette reduction side by side with ImageMagick (Magick++, in the same process): 24-bit colour
// to 256 colours by median cut (here) and by ImageMagick's colour-cube quantizer, both with
// Floyd-Steinberg error diffusion, on the same picture in memory.
//
//  Palette/calvix/diffuse:1      ConvertToCLUT, median cut + refinement + error diffusion
//  Palette/calvix/diffuse:0      the same with plain mapping (no diffusion)
//  Palette/magick/threads:N      Image::quantize() with quantizeColors(256), quantizeDither(true),
//                                FloydSteinbergDitherMethod; N = ImageMagick's thread limit
//                                (0: one thread per processor)
//
// Every case also reports its error against the source, computed the same way for both from the
// 8-bit result: MAE and RMSE over the R, G, B samples (8-bit units), the RMSE per channel, PSNR in
// dB (20 log10(255 / RMSE)) and the number of distinct colours used.
//
// The picture: a binary PPM (P6, maxval 255) named by the environment variable
// CALVIX_PALETTE_IMAGE (bench/palette-vs-imagemagick.sh makes a 6000 x 4000 plasma fractal and
// passes it), or else a built-in 6000 x 4000 smooth gradient with noise.
#include <benchmark/benchmark.h>

#include <Magick++.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "core/pixel/PixelConvert.h"

namespace {

struct Picture {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> bgra;  // packed rows, alpha 255
  std::string name;
};

// Reads the next header number of a PPM, skipping white space and comments.
bool PpmNumber(FILE* f, uint64_t* value) {
  int c = std::fgetc(f);
  for (;;) {
    while (c == ' ' || c == '\t' || c == '\r' || c == '\n') c = std::fgetc(f);
    if (c != '#') break;
    while (c != '\n' && c != EOF) c = std::fgetc(f);
  }
  if (c < '0' || c > '9') return false;
  uint64_t v = 0;
  while (c >= '0' && c <= '9') {
    v = v * 10 + static_cast<uint64_t>(c - '0');
    if (v > 1000000) return false;
    c = std::fgetc(f);
  }
  *value = v;
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';  // one white-space byte ends the header
}

bool ReadPpm(const char* path, Picture* pic) {
  FILE* f = std::fopen(path, "rb");
  if (!f) return false;
  uint64_t w = 0, h = 0, maxval = 0;
  const bool header = std::fgetc(f) == 'P' && std::fgetc(f) == '6' && PpmNumber(f, &w) &&
                      PpmNumber(f, &h) && PpmNumber(f, &maxval) && maxval == 255 && w > 0 &&
                      h > 0 && w * h <= (uint64_t{1} << 28);
  if (!header) {
    std::fclose(f);
    return false;
  }
  const size_t pixels = static_cast<size_t>(w * h);
  std::vector<uint8_t> rgb(pixels * 3);
  const bool complete = std::fread(rgb.data(), 1, rgb.size(), f) == rgb.size();
  std::fclose(f);
  if (!complete) return false;
  pic->width = static_cast<uint32_t>(w);
  pic->height = static_cast<uint32_t>(h);
  pic->bgra.resize(pixels * 4);
  for (size_t i = 0; i < pixels; ++i) {
    pic->bgra[4 * i + 0] = rgb[3 * i + 2];
    pic->bgra[4 * i + 1] = rgb[3 * i + 1];
    pic->bgra[4 * i + 2] = rgb[3 * i + 0];
    pic->bgra[4 * i + 3] = 255;
  }
  pic->name = path;
  return true;
}

// Smooth gradients with noise, the same every run.
void MakeGradient(Picture* pic) {
  const uint32_t w = 6000, h = 4000;
  pic->width = w;
  pic->height = h;
  pic->bgra.resize(size_t{w} * h * 4);
  std::mt19937 rng(1);
  uint8_t* p = pic->bgra.data();
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x, p += 4) {
      const int n = static_cast<int>(rng() % 25) - 12;
      auto clamp = [](int v) { return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[0] = clamp(static_cast<int>(x * 255 / w) + n);
      p[1] = clamp(static_cast<int>(y * 255 / h) - n);
      p[2] = clamp(static_cast<int>((x + 2 * y) * 255 / (w + 2 * h)) + n / 2);
      p[3] = 255;
    }
  pic->name = "gradient+noise 6000x4000";
}

const Picture& Source() {
  static const Picture picture = [] {
    Picture p;
    const char* path = std::getenv("CALVIX_PALETTE_IMAGE");
    if (path && *path) {
      if (!ReadPpm(path, &p)) {
        std::fprintf(stderr, "cannot read %s as a binary PPM with maxval 255\n", path);
        std::exit(2);
      }
    } else {
      MakeGradient(&p);
    }
    return p;
  }();
  return picture;
}

// Error of an 8-bit BGRA result against the source, over B, G, R.
void ReportError(benchmark::State& state, const uint8_t* result) {
  const Picture& src = Source();
  const size_t pixels = size_t{src.width} * src.height;
  uint64_t abs[3] = {}, sq[3] = {};
  std::vector<uint8_t> seen(1u << 24 >> 3);
  uint32_t colours = 0;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* s = src.bgra.data() + 4 * i;
    const uint8_t* r = result + 4 * i;
    for (int c = 0; c < 3; ++c) {
      const int d = static_cast<int>(r[c]) - static_cast<int>(s[c]);
      abs[c] += static_cast<uint64_t>(d < 0 ? -d : d);
      sq[c] += static_cast<uint64_t>(d * d);
    }
    const uint32_t key = r[0] | (r[1] << 8) | (r[2] << 16);
    if (!(seen[key >> 3] & (1u << (key & 7)))) {
      seen[key >> 3] |= static_cast<uint8_t>(1u << (key & 7));
      ++colours;
    }
  }
  const double n = static_cast<double>(pixels);
  const double mse = static_cast<double>(sq[0] + sq[1] + sq[2]) / (3 * n);
  state.counters["MAE"] = static_cast<double>(abs[0] + abs[1] + abs[2]) / (3 * n);
  state.counters["RMSE"] = std::sqrt(mse);
  state.counters["RMSE_R"] = std::sqrt(static_cast<double>(sq[2]) / n);
  state.counters["RMSE_G"] = std::sqrt(static_cast<double>(sq[1]) / n);
  state.counters["RMSE_B"] = std::sqrt(static_cast<double>(sq[0]) / n);
  state.counters["PSNR_dB"] = mse > 0 ? 10 * std::log10(255.0 * 255.0 / mse) : 99.0;
  state.counters["colours"] = colours;
}

void SetRate(benchmark::State& state) {
  const Picture& src = Source();
  state.counters["Mpix/s"] = benchmark::Counter(
      static_cast<double>(src.width) * src.height * static_cast<double>(state.iterations()) / 1e6,
      benchmark::Counter::kIsRate);
}

void BM_Calvix(benchmark::State& state) {
  DetectCpuFeatures();
  const Picture& pic = Source();
  rgRef<rgImage> src(CreateImage(PF_BGRA, pic.width, pic.height, false));
  rgRef<rgImage> dst(CreateImage(PF_CLUT, pic.width, pic.height, false));
  if (!src || !dst) {
    state.SkipWithError("out of memory");
    return;
  }
  for (uint32_t y = 0; y < pic.height; ++y)
    std::memcpy(src->RowBytes(y), pic.bgra.data() + size_t{y} * pic.width * 4, size_t{pic.width} * 4);
  ConversionOptions options;  // median cut to 256 colours
  options.colorCount = 256;
  options.ditherPalette = static_cast<uint8_t>(state.range(0));
  for (auto _ : state) {
    if (ConvertToCLUT(dst.get(), src.get(), options) != RG_OK) {
      state.SkipWithError("ConvertToCLUT failed");
      return;
    }
    benchmark::ClobberMemory();
  }
  SetRate(state);
  // Back to colours through the palette for the error.
  const uint32_t* palette = dst->Palette();
  std::vector<uint8_t> result(pic.bgra.size());
  for (uint32_t y = 0; y < pic.height; ++y) {
    const uint8_t* idx = dst->RowBytes(y);
    uint8_t* out = result.data() + size_t{y} * pic.width * 4;
    for (uint32_t x = 0; x < pic.width; ++x) std::memcpy(out + 4 * x, &palette[idx[x]], 4);
  }
  ReportError(state, result.data());
}
BENCHMARK(BM_Calvix)
    ->Name("Palette/calvix")
    ->ArgNames({"diffuse"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_Magick(benchmark::State& state) {
  const Picture& pic = Source();
  const uint32_t threads =
      state.range(0) > 0 ? static_cast<uint32_t>(state.range(0)) : std::max(1u, std::thread::hardware_concurrency());
  MagickCore::SetMagickResourceLimit(MagickCore::ThreadResource, threads);
  state.counters["threads"] = threads;
  try {
    Magick::Image source;
    source.read(pic.width, pic.height, "BGRA", Magick::CharPixel, pic.bgra.data());
    source.matte(false);
    Magick::Image work;
    for (auto _ : state) {
      // A private copy of the source pixels to quantize, made outside the timing.
      state.PauseTiming();
      work = source;
      work.modifyImage();
      state.ResumeTiming();
      work.quantizeColors(256);
      work.quantizeDither(true);
      work.quantizeDitherMethod(Magick::FloydSteinbergDitherMethod);
      work.quantize();
      benchmark::ClobberMemory();
    }
    SetRate(state);
    std::vector<uint8_t> result(pic.bgra.size());
    work.write(0, 0, pic.width, pic.height, "BGRA", Magick::CharPixel, result.data());
    ReportError(state, result.data());
  } catch (const Magick::Exception& e) {
    state.SkipWithError(e.what());
  }
}
BENCHMARK(BM_Magick)
    ->Name("Palette/magick")
    ->ArgNames({"threads"})
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  Magick::InitializeMagick(argv[0]);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const Picture& pic = Source();
  std::fprintf(stderr, "picture: %s (%u x %u)\n", pic.name.c_str(), pic.width, pic.height);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
