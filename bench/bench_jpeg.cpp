// JPEG decoding against libjpeg-turbo (tjDecompress2 to BGRA) on the same in-memory files.
//
// The files are made once per run from generated photograph-like pictures (a fractal landscape
// of smooth shading, edges and fine detail with sensor-like noise, about 1.5 bits per pixel at
// quality 90): cjpeg codes them as baseline 4:2:0 and 4:4:4, progressive 4:2:0 and, through
// jpegtran, arithmetic 4:2:0. Both decoders produce BGRA: ours with the YCbCr conversion asked of
// the decoder (kJpegConvertYCbCr, as the JPEG reader does), libjpeg-turbo with TJPF_BGRA and its
// accurate integer IDCT. One-eighth size is timed against libjpeg-turbo's 1/8 scaling.
//
// "Serial" runs inside a parallel section, so neither our band path nor the parallel colour
// conversion is taken: the single-threaded figure. "Bands" is our default path (one task
// outputs an MCU row while the calling thread decodes the next); it is timed in real time.
// Serial and libjpeg-turbo figures are thread CPU time, which stays meaningful on a busy machine.
//
// Needs cjpeg and jpegtran (libjpeg-turbo-progs); the benchmarks are skipped without them.
// Figures measured on the development machine are in the note at the end of this file.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/jpeg/JpegDecoder.h"
#include "platform/System.h"

namespace {

std::string TempPath(const std::string& name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && base[0] ? base : "/tmp") + "/" + name;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// Midpoint-displacement fractal (size + 1 square, power of two), values around 0.
std::vector<float> Fractal(uint32_t size, uint32_t seed, float roughness) {
  const uint32_t n = size + 1;
  std::vector<float> h(size_t{n} * n, 0.0f);
  std::mt19937 rnd(seed);
  std::uniform_real_distribution<float> u(-1.0f, 1.0f);
  auto at = [&](uint32_t x, uint32_t y) -> float& { return h[size_t{y} * n + x]; };
  float amp = 1.0f;
  for (uint32_t step = size; step > 1; step /= 2, amp *= roughness) {
    const uint32_t half = step / 2;
    for (uint32_t y = half; y < n; y += step)
      for (uint32_t x = half; x < n; x += step)
        at(x, y) = (at(x - half, y - half) + at(x + half, y - half) + at(x - half, y + half) +
                    at(x + half, y + half)) / 4 + amp * u(rnd);
    for (uint32_t y = 0; y < n; y += half) {
      for (uint32_t x = (y / half % 2) ? 0 : half; x < n; x += step) {
        float s = 0;
        int c = 0;
        if (x >= half) { s += at(x - half, y); ++c; }
        if (x + half < n) { s += at(x + half, y); ++c; }
        if (y >= half) { s += at(x, y - half); ++c; }
        if (y + half < n) { s += at(x, y + half); ++c; }
        at(x, y) = s / c + amp * u(rnd);
      }
    }
  }
  return h;
}

// A photograph-like picture as PPM: three fractal layers for shape, colour and detail, shading,
// a horizon edge and noise.
bool WritePicture(const std::string& path, uint32_t width, uint32_t height) {
  uint32_t size = 1;
  while (size < width || size < height) size *= 2;
  const std::vector<float> shape = Fractal(size, 11, 0.55f);
  const std::vector<float> tint = Fractal(size, 12, 0.5f);
  const std::vector<float> detail = Fractal(size, 13, 0.8f);
  std::mt19937 rnd(5);
  std::normal_distribution<float> noise(0.0f, 2.5f);
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  const size_t n = size + 1;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const size_t i = size_t{y} * n + x;
      const float fy = static_cast<float>(y) / height;
      const bool sky = fy < 0.3f + 0.1f * shape[i];
      const float l = sky ? 170.0f + 40.0f * fy + 15.0f * tint[i]
                          : 110.0f + 70.0f * shape[i] + 30.0f * detail[i];
      const float c = 30.0f * tint[i];
      float v[3] = {l + c, l - 0.3f * c, sky ? l + 50.0f : l - c};
      for (int k = 0; k < 3; ++k) {
        const float s = v[k] + noise(rnd);
        rgb[(size_t{y} * width + x) * 3 + k] = static_cast<uint8_t>(s < 0 ? 0 : (s > 255 ? 255 : s));
      }
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", width, height);
  const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

// The in-memory files, made on first use: key -> bytes (empty when the tools are missing).
const std::vector<uint8_t>& File(const std::string& key) {
  static std::map<std::string, std::vector<uint8_t>> files;
  auto it = files.find(key);
  if (it != files.end()) return it->second;
  const bool big = key.rfind("24mp", 0) == 0;
  const std::string ppm = TempPath(big ? "calvix-bench-jpeg24.ppm" : "calvix-bench-jpeg6.ppm");
  std::vector<uint8_t> bytes;
  static bool made6 = false, made24 = false;
  bool& made = big ? made24 : made6;
  if (!made) made = WritePicture(ppm, big ? 6000 : 3000, big ? 4000 : 2000);
  const std::string jpg = TempPath("calvix-bench-" + key + ".jpg");
  std::string cmd;
  if (key == "b420" || key == "24mp") cmd = "cjpeg -quality 90 -sample 2x2 " + ppm;
  else if (key == "b444") cmd = "cjpeg -quality 90 -sample 1x1 " + ppm;
  else if (key == "prog") cmd = "cjpeg -quality 90 -sample 2x2 -progressive " + ppm;
  else if (key == "arith") cmd = "cjpeg -quality 90 -sample 2x2 " + ppm + " | jpegtran -arithmetic";
  if (made && !cmd.empty() && std::system((cmd + " > " + jpg + " 2>/dev/null").c_str()) == 0)
    bytes = ReadFileBytes(jpg);
  std::remove(jpg.c_str());
  return files[key] = bytes;
}

// Our decoder into a BGRA buffer of the padded size (one eighth: of its size / 8).
void RunOurs(benchmark::State& state, const std::string& key, bool serial, bool oneEighth,
             bool avx2 = true) {
  DetectCpuFeatures();
  const CpuFeatureFlags detected = CpuFeatures;
  struct Restore {
    CpuFeatureFlags flags;
    ~Restore() { CpuFeatures = flags; }
  } restore{detected};
  if (!avx2) CpuFeatures.avx2 = false;  // the SSE2 IDCT one block at a time
  const std::vector<uint8_t>& jpeg = File(key);
  if (jpeg.empty()) {
    state.SkipWithError("cjpeg/jpegtran not available");
    return;
  }
  std::unique_ptr<ParallelSection> section;
  if (serial) section = std::make_unique<ParallelSection>();
  std::vector<uint8_t> out;
  uint32_t w = 0, h = 0;
  for (auto _ : state) {
    std::unique_ptr<rgIJpegDecoder> d(CreateJpegDecoder());
    d->SetSource(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
    if (d->ReadHeader() != RG_OK) {
      state.SkipWithError("header");
      return;
    }
    w = d->GetPaddedWidth() / (oneEighth ? 8 : 1);
    h = d->GetPaddedHeight() / (oneEighth ? 8 : 1);
    const uint32_t stride = w * 4 + 32;
    out.resize(size_t{stride} * h);
    if (d->Decode(out.data(), 4, stride, oneEighth, nullptr, nullptr, 0, 0, kJpegConvertYCbCr) != RG_OK) {
      state.SkipWithError("decode");
      return;
    }
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h * (oneEighth ? 64 : 1) / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

void RunTurbo(benchmark::State& state, const std::string& key, bool oneEighth) {
  const std::vector<uint8_t>& jpeg = File(key);
  if (jpeg.empty()) {
    state.SkipWithError("cjpeg/jpegtran not available");
    return;
  }
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, ss = 0, cs = 0;
  tjDecompressHeader3(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), &w, &h, &ss, &cs);
  const tjscalingfactor sf = {1, oneEighth ? 8 : 1};
  const int sw = TJSCALED(w, sf), sh = TJSCALED(h, sf);
  std::vector<uint8_t> out(size_t(sw) * sh * 4);
  for (auto _ : state) {
    if (tjDecompress2(tj, jpeg.data(), static_cast<unsigned long>(jpeg.size()), out.data(), sw, 0, sh,
                      TJPF_BGRA, 0) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
  state.counters["MP/s"] = benchmark::Counter(static_cast<double>(w) * h / 1e6,
                                              benchmark::Counter::kIsIterationInvariantRate);
}

#define JPEG_BENCH(name, key, eighth)                                                         \
  void BM_##name##_Serial(benchmark::State& s) { RunOurs(s, key, true, eighth); }             \
  void BM_##name##_Bands(benchmark::State& s) { RunOurs(s, key, false, eighth); }             \
  void BM_##name##_Turbo(benchmark::State& s) { RunTurbo(s, key, eighth); }                   \
  BENCHMARK(BM_##name##_Serial)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();    \
  BENCHMARK(BM_##name##_Bands)->Unit(benchmark::kMillisecond)->UseRealTime();               \
  BENCHMARK(BM_##name##_Turbo)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

JPEG_BENCH(Baseline420, "b420", false)
JPEG_BENCH(Baseline444, "b444", false)
JPEG_BENCH(Progressive420, "prog", false)
JPEG_BENCH(Arithmetic420, "arith", false)
JPEG_BENCH(OneEighth420, "b420", true)
JPEG_BENCH(Photo24MP420, "24mp", false)

// The IDCT one block at a time (SSE2) against two at a time (AVX2, the default where present):
// the serial decode in CPU time.
void BM_Baseline444_SerialSse2Idct(benchmark::State& s) { RunOurs(s, "b444", true, false, false); }
void BM_Baseline420_SerialSse2Idct(benchmark::State& s) { RunOurs(s, "b420", true, false, false); }
BENCHMARK(BM_Baseline444_SerialSse2Idct)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();
BENCHMARK(BM_Baseline420_SerialSse2Idct)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();

// Measured on the development machine (8 logical processors, busy with other work: load 8 to
// 15), 6 MP pictures (3000 x 2000) unless marked, median of 3, milliseconds; serial and
// libjpeg-turbo in CPU time, bands in real time:
//
//   picture               ours serial   ours bands   libjpeg-turbo
//   baseline 4:2:0             19.1         15.2          17.8
//   baseline 4:4:4             24.0         18.9          26.9
//   progressive 4:2:0          45.3          -            60.4   (no band path for progressive)
//   arithmetic 4:2:0           74.3          -           117
//   one-eighth 4:2:0            8.0         10.9           8.5
//   24 MP baseline 4:2:0       74.1         54.1          67.2
//
// At one eighth the band path hands over rows whose output is tiny, so the hand-over costs more
// than it saves on a busy machine.
//
// The IDCT two blocks at a time (AVX2) against one (SSE2), serial decode in CPU time, median of
// 7, twice, load 38 to 41 (same samples either way):
//
//   picture               AVX2 pairs     SSE2 blocks
//   baseline 4:2:0          16.6-16.9      19.2-19.3
//   baseline 4:4:4          22.6-23.0      25.2-25.9
//
// The fast AC lookup of 11 bits against 10, serial decode in CPU time, medians of 5 from four
// interleaved runs, load 22 to 25: baseline 4:4:4 24.8-25.6 against 27.5-32.8 ms; baseline 4:2:0
// 17.4-18.9 (one run 23.5) against 17.7-19.8 ms.
