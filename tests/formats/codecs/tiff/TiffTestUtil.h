// Helpers of the TIFF reader and writer tests: a builder of TIFF files entry by entry, decoding
// through the reader, running the independent tools (ImageMagick, libtiff tools, PIL, exiftool)
// and reading their PAM output.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "core/image/Image.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/FileReader.h"

namespace tifftest {

// The helpers every format test shares.
using namespace fmttest::basics;
using fmttest::Capture;

// A TIFF file described entry by entry. Data blobs are laid out behind the header in the order
// they are added; IFDs follow, chained in order.
class Builder {
 public:
  explicit Builder(bool bigEndian = false);
  // Appends bytes and returns their offset.
  uint32_t Blob(const std::vector<uint8_t>& bytes);
  // Starts a new IFD; entries go to the last one.
  void NewIfd() { ifds_.emplace_back(); }
  void Short(uint16_t tag, const std::vector<uint32_t>& values);
  void Long(uint16_t tag, const std::vector<uint32_t>& values);
  void Ascii(uint16_t tag, const std::string& text);
  void Rational(uint16_t tag, uint32_t numerator, uint32_t denominator);
  // An entry with raw value bytes (already in the file's byte order).
  void Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value);
  // The file. nextOfLast: the next-IFD offset of the last IFD (0: end of chain).
  std::vector<uint8_t> Build(uint32_t nextOfLast = 0);
  // Offset of IFD i in the last Build.
  uint32_t IfdOffset(size_t i) const { return i < offsets_.size() ? offsets_[i] : 0; }
  bool big() const { return big_; }
  void Put16(std::vector<uint8_t>& out, uint32_t v) const;
  void Put32(std::vector<uint8_t>& out, uint32_t v) const;

 private:
  struct Entry {
    uint16_t tag, type;
    uint32_t count;
    std::vector<uint8_t> value;
  };
  bool big_;
  std::vector<uint8_t> data_;
  std::vector<std::vector<Entry>> ifds_;
  std::vector<uint32_t> offsets_;
};

// A minimal page: width x height, the given samples and bits, photometric, one strip of data
// (stored uncompressed unless compression says otherwise).
void AddStripPage(Builder& b, uint32_t width, uint32_t height, uint32_t samples, uint32_t bits,
                  uint32_t photometric, const std::vector<uint8_t>& strip,
                  uint32_t compression = 1);

// What a decode gave.
struct Decoded : fmttest::Decoded {
  uint32_t Pages() const;
  rgImage* Page(uint32_t i) const;
};

// Probes, creates the reader, runs ReadInfo and (when it succeeds) ReadImage with all pages.
// Pages larger than maxPixels are not decoded (read stays RG_OK), which keeps damaged-file
// tests from allocating the gigabytes a mangled size field may ask for.
Decoded Decode(const std::vector<uint8_t>& bytes, const char16_t* name = u"test.tif",
               uint64_t maxPixels = 0);
Decoded DecodeFile(const std::string& path);

// A picture as 16-bit R, G, B, A per pixel (rows top-down), from any pixel format (floats are
// clamped to 0..1 as they are).
std::vector<uint16_t> Rgba16(const rgImage* image);

// A picture read from a PAM or PNM file as 16-bit R, G, B, A per pixel.
struct Pam {
  bool ok = false;
  uint32_t width = 0, height = 0, depth = 0, maxval = 0;
  std::vector<uint16_t> rgba;  // scaled to 0..65535
};
Pam ReadPam(const std::string& path);
// Writes a P6 (or P7 with alpha) file of 8-bit RGBA pixels.
void WritePnm(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba, bool alpha);

// The largest difference of two 16-bit RGBA pictures (65536 when their sizes differ).
uint32_t MaxDiff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b);

// A test picture: ramps and edges in every channel; alpha a ramp too when alpha is set.
std::vector<uint8_t> TestPattern(uint32_t width, uint32_t height, bool alpha);

// Writes image as "tiff" with the option and colour mask; the writer's result.
EngineResult WriteTiff(rgImage* image, const std::string& path, const char16_t* option,
                       ColorFormat mask, int32_t value = 0);

// The ImageMagick command (convert-im6.q16 or convert), "" when absent.
std::string Magick();

}  // namespace tifftest
