/*
 * Builds DDS test data and runs the codec on it. Header fills a zeroed 128-byte header through
 * Set32. Decode and DecodeFile register the format and read only after a successful open. WriteDds
 * hands the image to the registry's "dds" writer.
 */
#include "DdsTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace ddstest {

// Little-endian store, so v needs at least at + 4 bytes. Example: 0x11223344 at 0 becomes the
// bytes 44 33 22 11.
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 |
         uint32_t(v[at + 3]) << 24;
}

std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint32_t fourcc, uint32_t bits,
                            uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t pfFlags) {
  std::vector<uint8_t> h(128, 0);
  Set32(h, 0, 0x20534444);
  Set32(h, 4, 124);
  Set32(h, 8, 0x1007);
  Set32(h, 12, height);
  Set32(h, 16, width);
  Set32(h, 76, 32);
  // A nonzero fourcc sets flag 0x4 and leaves the bit count and masks zero. Otherwise flag 0x40
  // goes in with the bit count and four masks. pfFlags is ORed into either.
  if (fourcc) {
    Set32(h, 80, 0x4 | pfFlags);
    Set32(h, 84, fourcc);
  } else {
    Set32(h, 80, 0x40 | pfFlags);
    Set32(h, 88, bits);
    Set32(h, 92, r);
    Set32(h, 96, g);
    Set32(h, 100, b);
    Set32(h, 104, a);
  }
  Set32(h, 108, 0x1000);
  return h;
}

Decoded Decode(const std::vector<uint8_t>& bytes, uint64_t maxPixels) {
  Decoded d;
  RegisterDdsFormat();
  // A failed open skips the read, so d comes back as the open left it.
  if (fmttest::OpenBytes(d, GetDdsEntry(), bytes, u"test.dds"))
    fmttest::ReadLimited(d, true, maxPixels);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  RegisterDdsFormat();
  if (fmttest::OpenFile(d, path)) fmttest::ReadLimited(d, true);
  return d;
}

EngineResult WriteDds(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask) {
  RegisterDdsFormat();
  return fmttest::WriteWith(u"dds", image, path, option, mask);
}

}  // namespace ddstest
