// Bitmap reading and writing at 24 megapixels (6000 x 4000), against a memcpy floor.
//
// Reading is timed twice: through OpenImageFile (mapping, detection, header, decode into a
// prepared BGRA image: what a batch pays per file) and as the decode alone from bytes already in
// memory. Writing goes through the writer framework to a real file (temporary file and rename
// included). The floor copies the same bytes with memcpy: the 72 MB of 24-bit pixel data and the
// 96 MB of the decoded BGRA image.
//
// For the comparison with a whole external process, time ImageMagick on the file the read
// benchmark leaves in the temporary folder, e.g.
//   hyperfine -w 1 'convert-im6.q16 /tmp/calvix-bench-bmp24.bmp /tmp/x.ppm'
// Figures measured on the development machine are in the note at the end of this file.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "formats/codecs/bmp/BmpCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace {

constexpr uint32_t kWidth = 6000, kHeight = 4000;

// What start-up does before any image work: processor features, then the format modules.
void Setup() {
  DetectCpuFeatures();
  RegisterAllFormats();
}

std::string TempPath(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && base[0] ? base : "/tmp") + "/" + name;
}

rgImage* MakePicture(PixelFormat format) {
  rgImage* image = CreateImage(format, kWidth, kHeight, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* row = image->RowBytes(y);
    if (format == PF_CLUT) {
      // Bands of runs and noise, as in scanned or drawn pictures.
      for (uint32_t x = 0; x < kWidth; ++x)
        row[x] = static_cast<uint8_t>((y / 40 % 2) ? (x / 17 + y / 9) : (x * 7 + y * 13) >> 3);
    } else {
      for (uint32_t x = 0; x < kWidth; ++x) {
        row[4 * x] = static_cast<uint8_t>(x * 255 / kWidth);
        row[4 * x + 1] = static_cast<uint8_t>(y * 255 / kHeight);
        row[4 * x + 2] = static_cast<uint8_t>((x ^ y) & 0xFF);
        row[4 * x + 3] = 255;
      }
    }
  }
  if (format == PF_CLUT) {
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x010307u & 0xFFFFFF);
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  return image;
}

EngineResult Write(rgImage* image, const std::string& path, const char16_t* option,
                   ColorFormat mask) {
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(
      &writer, plat::FromUtf8(path).c_str(), g_FormatRegistry.FindFormatByExtension(u"bmp", true));
  if (Failed(r)) return r;
  r = writer->Write(image, option, mask, 0, false, 0, nullptr);
  writer->Release();
  return r;
}

void BM_BmpWrite24(benchmark::State& state) {
  Setup();
  rgImage* image = MakePicture(PF_BGRA);
  const std::string path = TempPath("calvix-bench-bmp24.bmp");
  for (auto _ : state) {
    if (Failed(Write(image, path, u"Normal", CF_RGB24))) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
  image->Release();
}

void BM_BmpReadFile24(benchmark::State& state) {
  Setup();
  const std::string path = TempPath("calvix-bench-bmp24.bmp");
  {
    rgImage* image = MakePicture(PF_BGRA);
    if (Failed(Write(image, path, u"Normal", CF_RGB24))) state.SkipWithError("write failed");
    image->Release();
  }
  const plat::WString wide = plat::FromUtf8(path);
  rgImage* target = CreateImage(PF_BGRA, kWidth, kHeight, false);
  for (auto _ : state) {
    rgIFileReader* reader = nullptr;
    if (Failed(OpenImageFile(&reader, wide.c_str(), true, nullptr)) ||
        Failed(reader->ReadImage(target, false, nullptr, nullptr)))
      state.SkipWithError("read failed");
    if (reader) reader->Release();
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * 3);
  target->Release();
}

// The decode alone: the file's bytes are already in memory and touched.
void BM_BmpDecodeMemory(benchmark::State& state) {
  Setup();
  const bool palette = state.range(0) == 8;
  const std::string path =
      TempPath(palette ? "calvix-bench-bmp8rle.bmp" : "calvix-bench-bmp24m.bmp");
  {
    rgImage* image = MakePicture(palette ? PF_CLUT : PF_BGRA);
    if (Failed(Write(image, path, palette ? u"RLE compressed" : u"Normal",
                     palette ? CF_256 : CF_RGB24)))
      state.SkipWithError("write failed");
    image->Release();
  }
  FILE* f = std::fopen(path.c_str(), "rb");
  std::vector<uint8_t> bytes;
  if (f) {
    std::fseek(f, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(f)));
    std::fseek(f, 0, SEEK_SET);
    if (std::fread(bytes.data(), 1, bytes.size(), f) != bytes.size()) bytes.clear();
    std::fclose(f);
  }
  rgMemoryBlock* source = rgMemoryBlock::CreateBorrowed(bytes.data(), uint32_t(bytes.size()),
                                                        nullptr, u"bench.bmp", false, 0);
  const FormatEntry* entry = GetBmpEntry();
  rgIFileReader* reader = entry->createReader(source, entry);
  source->Release();
  if (!reader || Failed(reader->ReadInfo(nullptr))) state.SkipWithError("header failed");
  rgImage* target = nullptr;
  if (reader && Failed(CreateImageForReader(reader, &target, false, false)))
    state.SkipWithError("no image");
  for (auto _ : state) {
    if (Failed(reader->ReadImage(target, false, nullptr, nullptr)))
      state.SkipWithError("read failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight * (palette ? 1 : 3));
  if (target) target->Release();
  if (reader) reader->Release();
}

void BM_BmpWriteRle8(benchmark::State& state) {
  Setup();
  rgImage* image = MakePicture(PF_CLUT);
  const std::string path = TempPath("calvix-bench-bmp8rle-w.bmp");
  for (auto _ : state) {
    if (Failed(Write(image, path, u"RLE compressed", CF_256))) state.SkipWithError("write failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kWidth} * kHeight);
  image->Release();
}

// The memory bandwidth floor: copying the bytes once.
void BM_MemcpyFloor(benchmark::State& state) {
  const size_t bytes = static_cast<size_t>(state.range(0)) * kWidth * kHeight;
  std::vector<uint8_t> a(bytes, 1), b(bytes, 2);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), bytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * int64_t(bytes));
}

}  // namespace

BENCHMARK(BM_BmpWrite24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpReadFile24)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpDecodeMemory)->Arg(24)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_BmpWriteRle8)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MemcpyFloor)->Arg(3)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();

// Note. One run on the development machine (8 cores shared with other work, load about 7;
// Release build; files in the page cache), 6000 x 4000 pixels:
//   write 24-bit through the writer framework   140 ms real (78 ms CPU; the rest is the file
//                                                system taking 72 MB), 490 MB/s of pixel data
//   read 24-bit file (map, detect, decode)        28 ms, 2.4 GB/s of pixel data
//   decode 24-bit from memory                     23 ms, 2.9 GB/s
//   decode RLE8 from memory                       25 ms
//   write RLE8 (five trial encodings per row)    343 ms
//   memcpy floor: 72 MB 17 ms, 96 MB 18 ms
// ImageMagick, whole process, same file (hyperfine, 5 runs):
//   convert-im6.q16 x.bmp x.ppm     522 ms    convert-im6.q16 x.bmp null:   298 ms
//   convert-im6.q16 x.ppm y.bmp     498 ms
// So reading costs about 1.6 memcpy passes over the file's bytes and is 10 to 20 times faster than
// ImageMagick's process; the 24-bit decode is bound by the 3-to-4-byte expansion and the stores.
