// GIF decoding of a 12-megapixel (4000 x 3000) 256-colour picture into a palette image, beside
// giflib.
//
// The file is made once and kept in the temporary folder for later runs: by giflib when it is
// present, or else by our own writer; either way one non-interlaced frame with a global table of
// 256 entries, the indices of a dithered photograph-like picture (an 8 x 8 x 4 colour cube with
// noise, so the LZW codes stay short, as in most real 256-colour pictures). Both decoders start
// from the bytes in memory and end with a fresh palette image holding the indices and the colours:
// ours through the reader framework (header, decode into a prepared image), giflib through
// DGifOpen with a memory reader, DGifGetLine once per row into the image, and the global table
// copied into the image's palette.
//   cmake -DCALVIX_BENCH=ON ... && cmake --build . --target bench_gif_decode && bench/bench_gif_decode
// Figures measured on the development machine are in the note at the end of this file.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/BenchSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

#ifdef CALVIX_HAVE_GIFLIB
#include <gif_lib.h>
#endif

namespace {

using namespace benchsupport;

constexpr uint32_t kWidth = 4000, kHeight = 3000;

// The 256 colours: 8 levels of red, 8 of green, 4 of blue; index = r << 5 | g << 2 | b.
std::vector<uint32_t> MakePalette() {
  std::vector<uint32_t> bgra(256);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint32_t r = (i >> 5) * 255 / 7, g = ((i >> 2) & 7) * 255 / 7, b = (i & 3) * 255 / 3;
    bgra[i] = 0xFF000000u | r << 16 | g << 8 | b;
  }
  return bgra;
}

// Smooth gradients and soft rings, quantised to the cube with random dithering.
std::vector<uint8_t> MakeIndices() {
  std::vector<uint8_t> out(size_t{kWidth} * kHeight);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < kHeight; ++y) {
    uint8_t* p = out.data() + size_t{y} * kWidth;
    for (uint32_t x = 0; x < kWidth; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int dither = int(seed >> 27);  // 0..31
      const int dx = int(x) - 2000, dy = int(y) - 1500;
      const int ring = ((dx / 8) * (dx / 8) + (dy / 8) * (dy / 8)) >> 6;
      auto level = [&](int v, int levels) {
        const int q = (v * (levels - 1) * 32 + dither * 255) / (255 * 32);
        return q < 0 ? 0 : q > levels - 1 ? levels - 1 : q;
      };
      const int r = level(int(x * 255 / kWidth), 8);
      const int g = level(int(y * 255 / kHeight) / 2 + (ring & 127), 8);
      const int b = level(128 + ((ring >> 2) & 127) - int(x * 64 / kWidth), 4);
      p[x] = uint8_t(r << 5 | g << 2 | b);
    }
  }
  return out;
}

[[maybe_unused]] bool WriteWithOurWriter(const std::string& path,
                                         const std::vector<uint8_t>& indices) {
  rgImage* image = CreateImage(PF_CLUT, kWidth, kHeight, false);
  if (!image) return false;
  rgIImage_CLUT* clut = image->GetIImage_CLUT();
  if (!clut) {
    image->Release();
    return false;
  }
  const std::vector<uint32_t> palette = MakePalette();
  clut->SetPalette(palette.data(), 256);
  for (uint32_t y = 0; y < kHeight; ++y)
    std::memcpy(image->RowBytes(y), indices.data() + size_t{y} * kWidth, kWidth);
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), -1);
  if (Succeeded(r)) {
    r = writer->Write(image, u"Normal", CF_256, 0, false, 0, nullptr);
    writer->Release();
  }
  image->Release();
  return Succeeded(r);
}

#ifdef CALVIX_HAVE_GIFLIB
bool WriteWithGiflib(const std::string& path, std::vector<uint8_t> indices) {
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  if (!gif) return false;
  const std::vector<uint32_t> palette = MakePalette();
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    colours[i].Red = GifByteType(palette[i] >> 16);
    colours[i].Green = GifByteType(palette[i] >> 8);
    colours[i].Blue = GifByteType(palette[i]);
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  bool ok = map && EGifPutScreenDesc(gif, kWidth, kHeight, 8, 0, map) == GIF_OK &&
            EGifPutImageDesc(gif, 0, 0, kWidth, kHeight, false, nullptr) == GIF_OK;
  for (uint32_t y = 0; y < kHeight && ok; ++y)
    ok = EGifPutLine(gif, indices.data() + size_t{y} * kWidth, kWidth) == GIF_OK;
  if (EGifCloseFile(gif, &error) != GIF_OK) ok = false;
  if (map) GifFreeMapObject(map);
  return ok;
}
#endif

// The test file's bytes, made on first use.
const std::vector<uint8_t>& TestFile() {
  static const std::vector<uint8_t> bytes = [] {
    DetectCpuFeatures();
    RegisterAllFormats();
    const std::string path = TempPath("calvix-bench-gif-256.gif");
    std::vector<uint8_t> b = ReadAll(path);
    if (!b.empty()) return b;
#ifdef CALVIX_HAVE_GIFLIB
    const bool made = WriteWithGiflib(path, MakeIndices());
#else
    const bool made = WriteWithOurWriter(path, MakeIndices());
#endif
    return made ? ReadAll(path) : std::vector<uint8_t>{};
  }();
  return bytes;
}

void BM_CalvixDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestFile();
  if (file.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  rgMemoryBlock* source = rgMemoryBlock::CreateBorrowed(file.data(), uint32_t(file.size()), nullptr,
                                                        u"bench.gif", false, 0);
  const FormatEntry* entry = GetGifEntry();
  for (auto _ : state) {
    rgIFileReader* reader = entry->createReader(source, entry);
    rgImage* image = nullptr;
    EngineResult r = reader ? reader->ReadInfo(nullptr) : RG_E_OUTOFMEMORY;
    if (Succeeded(r)) r = CreateImageForReader(reader, &image, false, false);
    if (Succeeded(r)) r = reader->ReadImage(image, false, nullptr, nullptr);
    if (Failed(r)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image ? image->GetPixels() : nullptr);
    if (image) image->Release();
    if (reader) reader->Release();
  }
  source->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_CalvixDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CALVIX_HAVE_GIFLIB
struct MemoryReader {
  const uint8_t* data;
  size_t size, pos;
};

int ReadFromMemory(GifFileType* gif, GifByteType* out, int n) {
  auto* m = static_cast<MemoryReader*>(gif->UserData);
  if (n < 0) return 0;
  const size_t left = m->size - m->pos;
  const size_t take = size_t(n) < left ? size_t(n) : left;
  std::memcpy(out, m->data + m->pos, take);
  m->pos += take;
  return int(take);
}

void BM_GiflibDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestFile();
  if (file.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  for (auto _ : state) {
    // The same target as ours: a fresh palette image.
    rgImage* image = CreateImage(PF_CLUT, kWidth, kHeight, false);
    MemoryReader m{file.data(), file.size(), 0};
    int error = 0;
    GifFileType* gif = DGifOpen(&m, ReadFromMemory, &error);
    bool ok = gif != nullptr && gif->SColorMap != nullptr;
    if (ok) {
      uint32_t palette[256] = {};
      const int n = gif->SColorMap->ColorCount < 256 ? gif->SColorMap->ColorCount : 256;
      for (int i = 0; i < n; ++i) {
        const GifColorType& c = gif->SColorMap->Colors[i];
        palette[i] = 0xFF000000u | uint32_t(c.Red) << 16 | uint32_t(c.Green) << 8 | c.Blue;
      }
      image->GetIImage_CLUT()->SetPalette(palette, 256);
    }
    // Records up to the first image (the file has no extensions, but skip any).
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    while (ok) {
      ok = DGifGetRecordType(gif, &type) == GIF_OK;
      if (!ok || type == IMAGE_DESC_RECORD_TYPE || type == TERMINATE_RECORD_TYPE) break;
      if (type == EXTENSION_RECORD_TYPE) {
        int code = 0;
        GifByteType* block = nullptr;
        ok = DGifGetExtension(gif, &code, &block) == GIF_OK;
        while (ok && block) ok = DGifGetExtensionNext(gif, &block) == GIF_OK;
      }
    }
    ok = ok && type == IMAGE_DESC_RECORD_TYPE && DGifGetImageDesc(gif) == GIF_OK &&
         gif->Image.Width == int(kWidth) && gif->Image.Height == int(kHeight) &&
         !gif->Image.Interlace;
    for (uint32_t y = 0; y < kHeight && ok; ++y)
      ok = DGifGetLine(gif, image->RowBytes(y), int(kWidth)) == GIF_OK;
    if (!ok) state.SkipWithError("giflib failed");
    if (gif) DGifCloseFile(gif, &error);
    benchmark::DoNotOptimize(image->GetPixels());
    image->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight);
}
BENCHMARK(BM_GiflibDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();

// Measured on the development machine (8 cores shared with other work, load 1 to 3; giflib 5.2.1
// wrote the 6.6 MB file; our writer's file is within 0.01% of its size), medians of three runs:
// Calvix 68-72 ms, giflib 95-99 ms per decode, a ratio of about 0.7.
