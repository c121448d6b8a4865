// Arithmetic-coded JPEG decoding against libjpeg-turbo (tjDecompress2 to BGRA) on the same
// in-memory files.
//
// The files are made once per run from a generated photograph-like picture (smooth shading,
// edges, texture and sensor-like noise): cjpeg codes it (quality 90) and jpegtran recodes it
// losslessly with arithmetic coding, sequential and progressive. Both decoders produce BGRA: ours
// with the YCbCr conversion requested from the decoder (as the JPEG reader does), libjpeg-turbo
// with TJPF_BGRA and its accurate integer IDCT. "Serial" runs inside a parallel section, so that
// neither our band path nor the parallel colour conversion is taken; "Bands" is our default path.
// The Huffman original is timed as well, to show the cost of the arithmetic coding itself.
//
// Needs cjpeg and jpegtran (libjpeg-turbo-progs); the benchmarks are skipped without them.
// Figures measured on the development machine are in the note at the end of this file.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/jpeg/JpegDecoder.h"
#include "platform/System.h"

namespace {

constexpr uint32_t kWidth = 4000, kHeight = 3000;  // 12 megapixels

std::string TempPath(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && base[0] ? base : "/tmp") + "/" + name;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// A picture with the statistics of a photograph: large smooth shapes, a few hard edges, fine
// texture in places and noise everywhere, written as PPM.
bool WritePicture(const std::string& path) {
  std::mt19937 rnd(1234);
  std::normal_distribution<float> noise(0.0f, 3.0f);
  std::vector<uint8_t> rgb(size_t{kWidth} * kHeight * 3);
  for (uint32_t y = 0; y < kHeight; ++y) {
    for (uint32_t x = 0; x < kWidth; ++x) {
      const float fx = static_cast<float>(x) / kWidth, fy = static_cast<float>(y) / kHeight;
      float base = 120.0f + 60.0f * std::sin(fx * 7.0f + fy * 3.0f) * std::cos(fy * 5.0f);
      const bool sky = fy < 0.35f + 0.05f * std::sin(fx * 20.0f);
      const bool texture = !sky && ((x / 64 + y / 48) % 3 == 0);
      if (texture) base += 25.0f * std::sin(static_cast<float>(x) * 0.9f) * std::sin(static_cast<float>(y) * 0.7f);
      const float n = noise(rnd);
      const float r = sky ? 90.0f + 40.0f * fy : base + 20.0f * fx;
      const float g = sky ? 140.0f + 30.0f * fy : base * 0.9f + 10.0f;
      const float b = sky ? 220.0f - 20.0f * fx : base * 0.7f;
      uint8_t* p = &rgb[(size_t{y} * kWidth + x) * 3];
      p[0] = static_cast<uint8_t>(std::clamp(r + n, 0.0f, 255.0f));
      p[1] = static_cast<uint8_t>(std::clamp(g + n, 0.0f, 255.0f));
      p[2] = static_cast<uint8_t>(std::clamp(b + n * 1.2f, 0.0f, 255.0f));
    }
  }
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
  const bool ok = std::fwrite(rgb.data(), 1, rgb.size(), f) == rgb.size();
  return std::fclose(f) == 0 && ok;
}

struct Files {
  bool ok = false;
  std::vector<uint8_t> huffman420, arith420, arithProg420, huffman444, arith444;
};

const Files& GetFiles() {
  static const Files files = [] {
    Files f;
    DetectCpuFeatures();
    const std::string ppm = TempPath("calvix-bench-jpeg-arith.ppm");
    const std::string h420 = TempPath("calvix-bench-jpeg-h420.jpg");
    const std::string h444 = TempPath("calvix-bench-jpeg-h444.jpg");
    const std::string a420 = TempPath("calvix-bench-jpeg-a420.jpg");
    const std::string p420 = TempPath("calvix-bench-jpeg-ap420.jpg");
    const std::string a444 = TempPath("calvix-bench-jpeg-a444.jpg");
    if (!WritePicture(ppm)) return f;
    auto run = [](const std::string& cmd) { return std::system(cmd.c_str()) == 0; };
    if (!run("cjpeg -quality 90 -sample 2x2 -outfile " + h420 + " " + ppm) ||
        !run("cjpeg -quality 90 -sample 1x1 -outfile " + h444 + " " + ppm) ||
        !run("jpegtran -arithmetic -outfile " + a420 + " " + h420) ||
        !run("jpegtran -arithmetic -progressive -outfile " + p420 + " " + h420) ||
        !run("jpegtran -arithmetic -outfile " + a444 + " " + h444)) {
      return f;
    }
    f.huffman420 = ReadFileBytes(h420);
    f.arith420 = ReadFileBytes(a420);
    f.arithProg420 = ReadFileBytes(p420);
    f.huffman444 = ReadFileBytes(h444);
    f.arith444 = ReadFileBytes(a444);
    std::remove(ppm.c_str());
    f.ok = !f.arith420.empty() && !f.arithProg420.empty() && !f.arith444.empty();
    return f;
  }();
  return files;
}

// The destination: padded size, BGRA, 16-byte aligned rows.
struct Destination {
  uint8_t* pixels = nullptr;
  uint32_t stride = 0;
  explicit Destination(uint32_t width, uint32_t height) {
    stride = (width * 4 + 15) & ~15u;
    pixels = static_cast<uint8_t*>(plat::AlignedAlloc(size_t{stride} * height, 16));
  }
  ~Destination() { plat::AlignedFree(pixels); }
  Destination(const Destination&) = delete;
  Destination& operator=(const Destination&) = delete;
};

void DecodeOurs(benchmark::State& state, const std::vector<uint8_t>& file, bool serial,
                bool oneEighth) {
  if (!GetFiles().ok) {
    state.SkipWithError("cjpeg/jpegtran not available");
    return;
  }
  const uint32_t pw = (kWidth + 15) & ~15u, ph = (kHeight + 15) & ~15u;
  Destination dst(pw, ph);
  for (auto _ : state) {
    std::optional<ParallelSection> section;
    if (serial) section.emplace();
    rgIJpegDecoder* d = CreateJpegDecoder();
    d->SetSource(file.data(), static_cast<uint32_t>(file.size()));
    EngineResult r = d->ReadHeader();
    if (Succeeded(r)) {
      r = d->Decode(dst.pixels, 4, dst.stride, oneEighth, nullptr, nullptr,
                    oneEighth ? (kWidth + 7) / 8 : 0, oneEighth ? (kHeight + 7) / 8 : 0,
                    kJpegConvertYCbCr);
    }
    delete d;
    section.reset();
    if (r != RG_OK) {
      state.SkipWithError("decode failed");
      break;
    }
    benchmark::DoNotOptimize(dst.pixels[0]);
  }
  state.counters["MPix/s"] = benchmark::Counter(double{kWidth} * kHeight * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void DecodeTurbo(benchmark::State& state, const std::vector<uint8_t>& file, bool oneEighth) {
  if (!GetFiles().ok) {
    state.SkipWithError("cjpeg/jpegtran not available");
    return;
  }
  tjhandle tj = tjInitDecompress();
  const int w = oneEighth ? static_cast<int>((kWidth + 7) / 8) : static_cast<int>(kWidth);
  const int h = oneEighth ? static_cast<int>((kHeight + 7) / 8) : static_cast<int>(kHeight);
  Destination dst(static_cast<uint32_t>(w), static_cast<uint32_t>(h));
  for (auto _ : state) {
    if (tjDecompress2(tj, file.data(), static_cast<unsigned long>(file.size()), dst.pixels, w,
                      static_cast<int>(dst.stride), h, TJPF_BGRA, TJFLAG_ACCURATEDCT) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(dst.pixels[0]);
  }
  tjDestroy(tj);
  state.counters["MPix/s"] = benchmark::Counter(double{kWidth} * kHeight * state.iterations(),
                                               benchmark::Counter::kIsRate);
}

void BM_Arith420_Ours_Serial(benchmark::State& s) { DecodeOurs(s, GetFiles().arith420, true, false); }
void BM_Arith420_Ours_Bands(benchmark::State& s) { DecodeOurs(s, GetFiles().arith420, false, false); }
void BM_Arith420_Turbo(benchmark::State& s) { DecodeTurbo(s, GetFiles().arith420, false); }
void BM_Arith444_Ours_Serial(benchmark::State& s) { DecodeOurs(s, GetFiles().arith444, true, false); }
void BM_Arith444_Ours_Bands(benchmark::State& s) { DecodeOurs(s, GetFiles().arith444, false, false); }
void BM_Arith444_Turbo(benchmark::State& s) { DecodeTurbo(s, GetFiles().arith444, false); }
void BM_ArithProg420_Ours(benchmark::State& s) { DecodeOurs(s, GetFiles().arithProg420, true, false); }
void BM_ArithProg420_Turbo(benchmark::State& s) { DecodeTurbo(s, GetFiles().arithProg420, false); }
void BM_Arith420_Ours_OneEighth(benchmark::State& s) { DecodeOurs(s, GetFiles().arith420, true, true); }
void BM_Arith420_Turbo_OneEighth(benchmark::State& s) { DecodeTurbo(s, GetFiles().arith420, true); }
void BM_Huffman420_Ours_Serial(benchmark::State& s) { DecodeOurs(s, GetFiles().huffman420, true, false); }
void BM_Huffman420_Turbo(benchmark::State& s) { DecodeTurbo(s, GetFiles().huffman420, false); }

BENCHMARK(BM_Arith420_Ours_Serial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arith420_Ours_Bands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Arith420_Turbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arith444_Ours_Serial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arith444_Ours_Bands)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Arith444_Turbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArithProg420_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ArithProg420_Turbo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arith420_Ours_OneEighth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Arith420_Turbo_OneEighth)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huffman420_Ours_Serial)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Huffman420_Turbo)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Measured on the development machine (8 cores shared with other work, g++ 12 -O2, medians of 7
// repetitions, 4000 x 3000, quality 90; arithmetic 4:2:0 file 1.67 MB, 4:4:4 1.80 MB, progressive
// 1.60 MB). CPU time per decode:
//
//   file                    ours serial   ours bands (real)   libjpeg-turbo   ours / turbo
//   arithmetic 4:2:0           192 ms          170 ms             236 ms          0.81
//   arithmetic 4:4:4           199 ms          196 ms             257 ms          0.77
//   arithmetic progressive     256 ms            -                278 ms          0.92
//   arithmetic 4:2:0, 1/8      161 ms            -                234 ms          0.69
//   Huffman 4:2:0 (original)    40 ms            -                 39 ms          1.02
//
// Entropy decoding is about 85% of an arithmetic decode, so the band path gains little there.
