// The JPEG writer against libjpeg driven directly with the same settings (float DCT, optimised
// Huffman tables, quality 85), on a 24-megapixel photo-like picture; and the size search's cost.
// With CALVIX_BENCH_PPM set, the picture is also saved there for a run of cjpeg.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

extern "C" {
#include <jpeglib.h>
}

#include "core/image/Image.h"
#include "formats/codecs/jpeg/JpegWriter.h"

namespace {

// 6000 x 4000 is 24,000,000 pixels: a 96 MB BGRA image plus a 72 MB packed RGB copy.
constexpr uint32_t kWidth = 6000, kHeight = 4000;

// Holds the same pixels twice: as a BGRA image for CompressJpeg and as packed RGB rows for
// libjpeg, so both encoders compress identical data.
struct Picture {
  rgImage* image = nullptr;
  std::vector<uint8_t> rgb;
  Picture() {
    image = CreateImage(PF_BGRA, kWidth, kHeight, false);
    rgb.resize(size_t{kWidth} * kHeight * 3);
    uint32_t state = 12345;
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < kWidth; ++x) {
        // A fixed-seed linear congruential step, so every run makes the same picture; n takes its
        // top 8 bits mod 9, minus 4, giving -4..4 (for example 200 % 9 = 2, so n = -2).
        state = state * 1664525u + 1013904223u;
        const int n = static_cast<int>((state >> 24) % 9) - 4;
        // Red rises across the width and gets +40 on alternate 97 x 61 blocks; & 255 wraps
        // overflow, so at x = 5999 the value 254 + 40 wraps to a low red.
        const int r = (x * 255 / kWidth + n + ((x / 97 + y / 61) % 2) * 40) & 255;
        const int g = (y * 255 / kHeight + n) & 255;
        const int b = ((x + y) * 255 / (kWidth + kHeight) + 2 * n) & 255;
        row[4 * x] = uint8_t(b), row[4 * x + 1] = uint8_t(g), row[4 * x + 2] = uint8_t(r);
        row[4 * x + 3] = 255;
        uint8_t* p = &rgb[(size_t{y} * kWidth + x) * 3];
        p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
      }
    }
    if (const char* path = std::getenv("CALVIX_BENCH_PPM")) {
      if (FILE* f = std::fopen(path, "wb")) {
        std::fprintf(f, "P6\n%u %u\n255\n", kWidth, kHeight);
        std::fwrite(rgb.data(), 1, rgb.size(), f);
        std::fclose(f);
      }
    }
  }
  ~Picture() { image->Release(); }
};

Picture& GetPicture() {
  // Built on first call and shared by both benchmarks, so generation stays outside their timings.
  static Picture p;
  return p;
}

void BM_CompressJpeg(benchmark::State& state) {
  Picture& p = GetPicture();
  JpegMemoryBuffer buffer;
  JpegSink sink{WriteJpegMemory, &buffer, false};
  for (auto _ : state) {
    buffer.size = 0;
    if (CompressJpeg(&sink, p.image, CF_RGB24, 85, false, false, false) != RG_OK)
      state.SkipWithError("compression failed");
  }
  state.counters["bytes"] = double(buffer.size);
  FreeJpegMemory(&buffer);
}
BENCHMARK(BM_CompressJpeg)->Unit(benchmark::kMillisecond);

void BM_LibjpegDirect(benchmark::State& state) {
  Picture& p = GetPicture();
  unsigned long size = 0;
  for (auto _ : state) {
    jpeg_compress_struct cinfo;
    jpeg_error_mgr err;
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* mem = nullptr;
    size = 0;
    jpeg_mem_dest(&cinfo, &mem, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // jpeg_set_defaults needs in_color_space already set and resets the DCT and coding choices, so
    // the overrides must follow it.
    jpeg_set_defaults(&cinfo);
    cinfo.dct_method = JDCT_FLOAT;
    cinfo.optimize_coding = TRUE;
    jpeg_set_quality(&cinfo, 85, FALSE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
      JSAMPROW row = &p.rgb[size_t{cinfo.next_scanline} * kWidth * 3];
      jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    // The buffer from jpeg_mem_dest is released only after compression has finished.
    std::free(mem);
  }
  // Reports the last round's compressed size.
  state.counters["bytes"] = double(size);
}
BENCHMARK(BM_LibjpegDirect)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
