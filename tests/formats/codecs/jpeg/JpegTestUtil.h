// Helpers of the JPEG decoder tests: pictures, the independent tools (cjpeg, djpeg, jpegtran,
// ImageMagick), PNM files, a decode wrapper with the switches the tests need, and a builder for
// hand-made streams.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/foundation/CpuFeatures.h"
#include "core/text/TextInfo.h"
#include "formats/codecs/jpeg/JpegDecoder.h"

namespace jpegtest {

// The helpers every format test shares.
using namespace fmttest::basics;

// cjpeg, djpeg and jpegtran.
bool HaveJpegTools();


// A picture read from a P5 or P6 file (8-bit samples, 1 or 3 per pixel).
struct Pnm {
  bool ok = false;
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<uint8_t> samples;
};
Pnm ReadPnm(const std::string& path);
void WritePnm(const std::string& path, const Pnm& pnm);

// A photo-like picture: smooth gradients and shading, fine texture, some hard edges and noise
// (deterministic for a seed), 3 channels (or 1 with grey).
Pnm MakePicture(uint32_t width, uint32_t height, uint32_t seed, bool grey = false);

// Writes the picture and runs "cjpeg <options>" on it; the JPEG bytes (empty on failure).
std::vector<uint8_t> Compress(const TempDir& dir, const Pnm& picture, const std::string& options);
// Runs djpeg with options ("-dct int" is added) on the bytes; the PNM it wrote.
Pnm Reference(const TempDir& dir, const std::vector<uint8_t>& jpeg, const std::string& options);
// Runs jpegtran with options on the bytes (a lossless transcoding).
std::vector<uint8_t> Transcode(const TempDir& dir, const std::vector<uint8_t>& jpeg,
                               const std::string& options);

// Restores CpuFeatures when it goes.
class FeatureGuard {
 public:
  FeatureGuard() : saved_((DetectCpuFeatures(), CpuFeatures)) {}
  ~FeatureGuard() { CpuFeatures = saved_; }

 private:
  CpuFeatureFlags saved_;
};

struct DecodeOptions {
  bool plain = false;       // CpuFeatures.sse2 off (scalar IDCT, plain output)
  bool noAvx2 = false;      // CpuFeatures.avx2 off (the SSE2 IDCT one block at a time)
  bool oneEighth = false;
  bool serial = false;      // ParallelNesting raised: no band path
  bool convert = false;     // kJpegConvertYCbCr
  uint32_t bytesPerPixel = 0;  // 0: 1 for one component, else 4
  uint32_t clipWidth = 0;   // Decode's dstWidth / dstHeight
  uint32_t clipHeight = 0;
  uint8_t fill = 0xA5;      // initial bytes of the destination
  rgIProgress* progress = nullptr;
  const uint8_t* cancel = nullptr;
};

struct Decoded {
  bool skipped = false;  // a (damaged) header asked for a picture too large to test with
  EngineResult header = RG_E_GENERAL;
  EngineResult decode = RG_E_GENERAL;
  uint32_t paddedWidth = 0, paddedHeight = 0;
  int32_t components = 0;
  uint8_t modelBefore = 9, modelAfter = 9;
  uint32_t width = 0, height = 0;  // of the buffer: padded (or padded / 8)
  uint32_t bytesPerPixel = 0;
  uint32_t stride = 0;             // bytes
  std::vector<uint8_t> buffer;     // height rows of stride bytes, plus a guard row
  const uint8_t* Row(uint32_t y) const { return buffer.data() + size_t{y} * stride; }
  // True when the guard row behind the buffer still holds the fill byte.
  bool GuardIntact(uint8_t fill) const;
};
Decoded Decode(const std::vector<uint8_t>& jpeg, const DecodeOptions& options = {});

// Channel c of the decoded pixels (c < bytes per pixel), the width x height region.
std::vector<uint8_t> Channel(const Decoded& d, uint32_t c, uint32_t width, uint32_t height);
// Channel c of a PNM picture.
std::vector<uint8_t> Channel(const Pnm& p, uint32_t c);

// Comparison of two sample arrays of the same size.
struct Diff {
  int maxDiff = 0;
  size_t count = 0;  // samples that differ
  double psnr = 99.0;
};
Diff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b);
// Decoded BGRA (converted) against the reference RGB picture, over the reference's size.
Diff CompareRgb(const Decoded& d, const Pnm& reference);

// Hand-made streams.
class BitWriter {
 public:
  void Put(uint32_t bits, int count);
  // Pads the last byte with 1 bits and returns the bytes with FF stuffed as FF 00.
  std::vector<uint8_t> Finish();

 private:
  std::vector<uint8_t> bytes_;
  uint32_t acc_ = 0;
  int n_ = 0;
};

class StreamBuilder {
 public:
  StreamBuilder& Soi();
  StreamBuilder& Eoi();
  StreamBuilder& Raw(const std::vector<uint8_t>& bytes);
  // FF marker, a length of payload + 2, the payload.
  StreamBuilder& Segment(uint8_t marker, const std::vector<uint8_t>& payload);
  // One table of 64 entries all of value (8-bit entries).
  StreamBuilder& Dqt(uint8_t table, uint8_t value);
  struct Comp {
    uint8_t id, sampling, tq;
  };
  StreamBuilder& Sof(uint8_t marker, uint16_t width, uint16_t height, const std::vector<Comp>& comps,
                     uint8_t precision = 8);
  StreamBuilder& Dht(uint8_t tableClass, uint8_t id, const std::vector<uint8_t>& counts,
                     const std::vector<uint8_t>& symbols);
  struct ScanComp {
    uint8_t id, tables;
  };
  StreamBuilder& Sos(const std::vector<ScanComp>& comps, uint8_t ss, uint8_t se, uint8_t ah,
                     uint8_t al);
  std::vector<uint8_t> bytes;
};

// Offsets of each occurrence of marker FF m in the stream (outside entropy-coded data only where
// the caller knows it).
std::vector<size_t> FindMarkers(const std::vector<uint8_t>& jpeg, uint8_t m);
// The stream without its segments of marker m.
std::vector<uint8_t> DropSegments(const std::vector<uint8_t>& jpeg, uint8_t m);

}  // namespace jpegtest
