// PNG decoding of a 24-megapixel (6000 x 4000) 8-bit RGB picture into BGRA, beside libpng.
//
// The file is made once, by libpng when it is present (its default adaptive filters and zlib
// level 6, as most PNG files on disk are written) or else by our own writer, and kept in the
// temporary folder for later runs. Both decoders start from the bytes in memory and end with a
// top-down BGRA buffer: ours through the reader framework (header, decode into a prepared image),
// libpng through png_read_image with png_set_bgr and png_set_filler.
//   cmake -DCALVIX_BENCH=ON ... && cmake --build . --target png_decode && bench/png_decode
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
#include "formats/codecs/png/PngCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

#ifdef CALVIX_HAVE_LIBPNG
#include <png.h>
#endif

namespace {

using namespace benchsupport;

constexpr uint32_t kWidth = 6000, kHeight = 4000;

[[maybe_unused]] bool WriteWithOurWriter(const std::string& path, const std::vector<uint8_t>& rgb) {
  rgImage* image = BgraImageFromRgb(rgb, kWidth, kHeight);
  if (!image) return false;
  rgIFileWriter* writer = nullptr;
  EngineResult r = g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), -1);
  if (Succeeded(r)) {
    r = writer->Write(image, u"Normal", CF_RGB24, 0, false, 0, nullptr);
    writer->Release();
  }
  image->Release();
  return Succeeded(r);
}

#ifdef CALVIX_HAVE_LIBPNG
bool WriteWithLibpng(const std::string& path, const std::vector<uint8_t>& rgb) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  bool ok = png && info;
  if (ok && setjmp(png_jmpbuf(png))) ok = false;
  if (ok) {
    png_init_io(png, f);
    png_set_IHDR(png, info, kWidth, kHeight, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    for (uint32_t y = 0; y < kHeight; ++y)
      png_write_row(png, const_cast<png_bytep>(rgb.data() + size_t{y} * kWidth * 3));
    png_write_end(png, info);
  }
  png_destroy_write_struct(&png, &info);
  std::fclose(f);
  return ok;
}
#endif

// The test file's bytes, made on first use.
const std::vector<uint8_t>& TestFile() {
  static const std::vector<uint8_t> bytes = [] {
    DetectCpuFeatures();
    RegisterAllFormats();
    const std::string path = TempPath("calvix-bench-png-rgb24.png");
    std::vector<uint8_t> b = ReadAll(path);
    if (!b.empty()) return b;
    const std::vector<uint8_t> rgb = MakePhotoRgb(kWidth, kHeight);
#ifdef CALVIX_HAVE_LIBPNG
    const bool made = WriteWithLibpng(path, rgb);
#else
    const bool made = WriteWithOurWriter(path, rgb);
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
                                                        u"bench.png", false, 0);
  for (auto _ : state) {
    rgIFileReader* reader = CreatePngReader(source, GetPngEntry());
    rgImage* image = nullptr;
    EngineResult r = reader->ReadInfo(nullptr);
    if (Succeeded(r)) r = CreateImageForReader(reader, &image, false, false);
    if (Succeeded(r)) r = reader->ReadImage(image, false, nullptr, nullptr);
    if (Failed(r)) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(image ? image->GetPixels() : nullptr);
    if (image) image->Release();
    reader->Release();
  }
  source->Release();
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_CalvixDecode)->Unit(benchmark::kMillisecond)->UseRealTime();

#ifdef CALVIX_HAVE_LIBPNG
struct MemoryReader {
  const uint8_t* data;
  size_t size, pos;
};

void ReadFromMemory(png_structp png, png_bytep out, png_size_t n) {
  auto* m = static_cast<MemoryReader*>(png_get_io_ptr(png));
  if (m->size - m->pos < n) png_error(png, "read past the end");
  std::memcpy(out, m->data + m->pos, n);
  m->pos += n;
}

void BM_LibpngDecode(benchmark::State& state) {
  const std::vector<uint8_t>& file = TestFile();
  if (file.empty()) {
    state.SkipWithError("no test file");
    return;
  }
  for (auto _ : state) {
    // The same target as ours: a fresh, padded BGRA image.
    rgImage* image = CreateImage(PF_BGRA, kWidth, kHeight, false);
    std::vector<png_bytep> rows(kHeight);
    for (uint32_t y = 0; y < kHeight; ++y) rows[y] = image->RowBytes(y);
    MemoryReader m{file.data(), file.size(), 0};
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
      state.SkipWithError("libpng failed");
    } else {
      png_set_read_fn(png, &m, ReadFromMemory);
      png_read_info(png, info);
      png_set_bgr(png);
      png_set_filler(png, 0xFF, PNG_FILLER_AFTER);
      png_read_update_info(png, info);
      png_read_image(png, rows.data());
      png_read_end(png, nullptr);
    }
    png_destroy_read_struct(&png, &info, nullptr);
    benchmark::DoNotOptimize(image->GetPixels());
    image->Release();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * kWidth * kHeight * 3);
}
BENCHMARK(BM_LibpngDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

}  // namespace

BENCHMARK_MAIN();

// Measured on the development machine (8 cores shared with other builds, load 5 to 7; the file
// from libpng is 23.3 MB, its rows mostly Average filters): Calvix 406-444 ms, libpng 439-477 ms
// per decode, a ratio of about 0.92-1.0. About two thirds of either decode is zlib's inflate;
// most of the rest is first-touch page faults of the 96 MB image (and, for ours, of the 72 MB
// buffer of filtered rows that the design inflates into before unfiltering).
