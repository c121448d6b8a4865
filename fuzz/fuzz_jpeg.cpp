// Fuzzes the JPEG decoder: the input is a JPEG stream, held in a block of exactly its size (so
// AddressSanitizer reports any read past the end). The decoder reads the header and decodes the
// picture into a destination of exactly the padded size, then a second decoder decodes it at one
// eighth into a destination of exactly the reduced picture size (ceil(X / 8) x ceil(Y / 8)), as
// the JPEG reader asks for it. Progress must never run backwards. Inputs whose last byte is odd
// are decoded on the plain (non-vector) paths.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/jpeg/JpegDecoder.h"

namespace {

// Pictures above this many padded pixels are not decoded: large valid headers are cheap to
// write and would only measure the allocator.
constexpr uint64_t kMaxPixels = uint64_t{1} << 22;

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// Checks that progress reports stay within a total that is not zero and never run backwards,
// also for streams that repeat scans.
class CheckedProgress final : public rgIProgress {
 public:
  void Progress(uint32_t done, uint32_t total) override {
    CHECK(total > 0);
    CHECK(done <= total);
    const double fraction = static_cast<double>(done) / total;
    CHECK(fraction >= lastFraction_ - 1.0 / 65536);  // reports are kept in 1/65536 steps
    lastFraction_ = fraction;
  }
  void Started() override {}

 private:
  double lastFraction_ = -1;
};

void DecodeOnce(const uint8_t* data, uint32_t size, bool oneEighth) {
  rgIJpegDecoder* d = CreateJpegDecoder();
  if (!d) return;
  d->SetSource(data, size);
  if (Succeeded(d->ReadHeader())) {
    const uint32_t pw = d->GetPaddedWidth();
    const uint32_t ph = d->GetPaddedHeight();
    const int32_t nf = d->GetComponentCount();
    CHECK(nf >= 1 && nf <= 4);
    CHECK(pw > 0 && ph > 0 && pw % 8 == 0 && ph % 8 == 0);
    if (uint64_t{pw} * ph <= kMaxPixels) {
      const uint32_t bpp = nf == 1 ? 1 : 4;
      uint32_t w = pw, h = ph;
      if (oneEighth) {
        const rgJpegDecoder* jd = static_cast<const rgJpegDecoder*>(d);
        w = (jd->width_ + 7) / 8;
        h = (jd->height_ + 7) / 8;
      }
      std::vector<uint8_t> dst(static_cast<size_t>(w) * bpp * h, 0xA5);
      CheckedProgress* progress = new CheckedProgress();
      const uint8_t cancel = 0;
      const EngineResult r =
          d->Decode(dst.data(), bpp, w * bpp, oneEighth, progress, &cancel, w, h);
      CHECK(r == RG_OK || r == RG_E_CORRUPT || r == RG_E_UNSUPPORTED || r == RG_E_OUTOFMEMORY);
      progress->Release();
    }
  }
  delete d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool once = [] {
    DetectCpuFeatures();
    return true;
  }();
  (void)once;
  if (size > (1u << 20)) return 0;
  // An exact copy, so that a read past the end of the stream is caught.
  uint8_t* copy = static_cast<uint8_t*>(std::malloc(size ? size : 1));
  if (!copy) return 0;
  if (size) std::memcpy(copy, data, size);
  // The last byte's low bit picks the plain (non-vector) paths for this input.
  const CpuFeatureFlags saved = CpuFeatures;
  if (size && (data[size - 1] & 1)) {
    CpuFeatures.sse2 = CpuFeatures.sse3 = CpuFeatures.ssse3 = false;
    CpuFeatures.sse41 = CpuFeatures.sse42 = CpuFeatures.avx = CpuFeatures.avx2 = false;
    CpuFeatures.fma = false;
  }
  DecodeOnce(copy, static_cast<uint32_t>(size), false);
  DecodeOnce(copy, static_cast<uint32_t>(size), true);
  CpuFeatures = saved;
  std::free(copy);
  return 0;
}
