/*
 * Lays out Photoshop test documents byte by byte and runs them, or files, through the registered
 * reader and writer. Build writes every multi-byte field big-endian through Put16 and Put32.
 * Decode, DecodeFile and WritePsd each register the format before using it, so a test may call any
 * of them first.
 */
#include "PsdTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace psdtest {

// Keeps only the low 16 bits of x, high byte first: 0x12345 gives 0x23 then 0x45.
void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> Build(const Recipe& r) {
  std::vector<uint8_t> out = {'8', 'B', 'P', 'S'};
  Put16(out, r.version);
  out.insert(out.end(), 6, 0);
  Put16(out, r.channels);
  Put32(out, r.height);
  Put32(out, r.width);
  Put16(out, r.depth);
  Put16(out, r.mode);
  // Each section is a length followed by its body. A stored length of zero or more replaces
  // body.size(), so tests can write lengths that disagree with the contents. When wide is set, the
  // length takes 64 bits, high word first.
  auto section = [&](const std::vector<uint8_t>& body, int64_t stored, bool wide) {
    const uint64_t n = stored >= 0 ? static_cast<uint64_t>(stored) : body.size();
    if (wide) Put32(out, static_cast<uint32_t>(n >> 32));
    Put32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), body.begin(), body.end());
  };
  section(r.modeData, r.modeLength, false);
  section(r.resources, r.resourceLength, false);
  section(r.layers, r.layerLength, r.version == 2);
  Put16(out, r.compression);
  out.insert(out.end(), r.data.begin(), r.data.end());
  return out;
}

Decoded Decode(const std::vector<uint8_t>& bytes, uint64_t maxPixels) {
  Decoded d;
  RegisterPsdFormat();
  // ReadLimited runs only when opening worked, so d shows the first step that failed.
  if (fmttest::OpenBytes(d, GetPsdEntry(), bytes, u"test.psd"))
    fmttest::ReadLimited(d, false, maxPixels);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  RegisterPsdFormat();
  if (fmttest::OpenFile(d, path)) fmttest::ReadLimited(d, false);
  return d;
}

EngineResult WritePsd(rgImage* image, const std::string& path, ColorFormat mask) {
  RegisterPsdFormat();
  return fmttest::WriteWith(u"psd", image, path, u"Normal", mask);
}

}  // namespace psdtest
