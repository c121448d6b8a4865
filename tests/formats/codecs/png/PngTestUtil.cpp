/*
 * Builds PNG files by hand and takes them apart again for the PNG tests, and wraps the reader and
 * writer. Unfiltered, Deflate, Chunk, Ihdr and File compose a file bottom-up: rows get a filter
 * byte, the result is deflated, wrapped in chunks with zlib CRCs, and put behind the signature.
 * Pixels turns each supported image format into 16-bit RGBA so that decoded frames can be compared
 * with expected ones, or with a PAM written by ImageMagick and read by ReadPam. Decode, DecodeFile
 * and WritePng each register the PNG format first, so no test depends on another having done it.
 */
#include "PngTestUtil.h"

#include <zlib.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace pngtest {

// Appends x most significant byte first, as PNG stores multi-byte integers: 13 gives 00 00 00 0D.
void Put32(Bytes& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
// Only the low 16 bits of x are written, high byte first: 0x12345 gives 23 45.
void Put16(Bytes& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Lays out length (4 bytes), type (4), data and CRC (4), so an empty IEND takes 12 bytes. The CRC
// covers type and data but not the length, as readers recompute it. type must point to at least
// four characters.
Bytes Chunk(const char* type, const Bytes& data) {
  Bytes out(12 + data.size());
  const uint32_t n = static_cast<uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) {
    out[i] = uint8_t(n >> (24 - 8 * i));
    out[4 + i] = static_cast<uint8_t>(type[i]);
  }
  // Skipped for empty data, where data.data() may be null.
  if (n) std::memcpy(out.data() + 8, data.data(), n);
  const uLong crc = crc32(0, out.data() + 4, 4 + n);
  for (int i = 0; i < 4; ++i) out[8 + n + i] = uint8_t(crc >> (24 - 8 * i));
  return out;
}

// Produces the 13 data bytes of IHDR, with compression and filter method fixed at 0; the caller
// still wraps them with Chunk.
Bytes Ihdr(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace) {
  Bytes d;
  Put32(d, width);
  Put32(d, height);
  d.push_back(depth);
  d.push_back(colorType);
  d.push_back(0);
  d.push_back(0);
  d.push_back(interlace);
  return d;
}

// Compresses at level 9 into a buffer of compressBound size, which zlib guarantees is enough, then
// trims it to the real length; an empty vector means zlib failed.
Bytes Deflate(const Bytes& raw) {
  uLongf size = compressBound(static_cast<uLong>(raw.size()));
  Bytes out(size);
  if (compress2(out.data(), &size, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return {};
  out.resize(size);
  return out;
}

// Inflates in 64 KiB steps, appending what each step produced. The loop ends as soon as inflate
// stops returning Z_OK, and only Z_STREAM_END counts as success, so truncated or corrupt input
// gives an empty result. Bytes after the end of the stream are ignored.
Bytes Inflate(const Bytes& data) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return {};
  Bytes out;
  uint8_t buffer[65536];
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  int ret;
  do {
    z.next_out = buffer;
    z.avail_out = sizeof buffer;
    ret = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), buffer, buffer + (sizeof buffer - z.avail_out));
  } while (ret == Z_OK);
  inflateEnd(&z);
  return ret == Z_STREAM_END ? out : Bytes{};
}

Bytes File(const std::vector<Bytes>& chunks) {
  Bytes out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  for (const Bytes& c : chunks) out.insert(out.end(), c.begin(), c.end());
  return out;
}

// Prefixes each row with filter type 0 (None), so the row bytes pass through unchanged; row
// lengths are not checked against each other.
Bytes Unfiltered(const std::vector<Bytes>& rows) {
  Bytes out;
  for (const Bytes& r : rows) {
    out.push_back(0);
    out.insert(out.end(), r.begin(), r.end());
  }
  return out;
}

std::ostream& operator<<(std::ostream& os, const Rgba16& c) {
  return os << "(" << c.r << "," << c.g << "," << c.b << "," << c.a << ")";
}

// Scales 8-bit channels by 257, so 0x80 becomes 0x8080 and 255 becomes 65535, which makes 8- and
// 16-bit pictures comparable. 16-bit samples go through memcpy because rows need not be aligned
// for uint16_t. Palette entries are read with alpha in the top byte and red in bits 16 to 23; grey
// formats are opaque. An unknown format records a failure and returns the pixels gathered so far;
// a null image gives an empty vector.
std::vector<Rgba16> Pixels(const rgImage* image) {
  std::vector<Rgba16> out;
  if (!image) return out;
  const uint32_t w = image->Width(), h = image->Height();
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      Rgba16 c{};
      switch (image->Format()) {
        case PF_BGRA: {
          const uint8_t* p = row + 4 * x;
          c = {uint16_t(p[2] * 257), uint16_t(p[1] * 257), uint16_t(p[0] * 257), uint16_t(p[3] * 257)};
          break;
        }
        case PF_WBGRA: {
          uint16_t p[4];
          std::memcpy(p, row + 8 * x, 8);
          c = {p[2], p[1], p[0], p[3]};
          break;
        }
        case PF_L: {
          const uint16_t g = uint16_t(row[x] * 257);
          c = {g, g, g, 65535};
          break;
        }
        case PF_WL: {
          uint16_t g;
          std::memcpy(&g, row + 2 * x, 2);
          c = {g, g, g, 65535};
          break;
        }
        case PF_CLUT: {
          const uint32_t e = image->Palette()[row[x]];
          c = {uint16_t(((e >> 16) & 0xFF) * 257), uint16_t(((e >> 8) & 0xFF) * 257),
               uint16_t((e & 0xFF) * 257), uint16_t((e >> 24) * 257)};
          break;
        }
        default:
          ADD_FAILURE() << "unexpected pixel format " << int(image->Format());
          return out;
      }
      out.push_back(c);
    }
  }
  return out;
}

std::vector<rgImage*> Decoded::Frames() const {
  std::vector<rgImage*> out;
  // Follows the next links from the first image until one is null; a null image gives an empty
  // list.
  for (rgImage* f = image; f; f = f->GetFrame().next) out.push_back(f);
  return out;
}

std::u16string Decoded::Field(TextField field) const {
  // Empty when there is no image, no text info, the field is unset, or Get returns null.
  if (!image || !image->GetTextInfo() || !image->GetTextInfo()->Has(field)) return u"";
  const char16_t* t = image->GetTextInfo()->Get(field);
  return t ? std::u16string(t) : u"";
}

Decoded Decode(const Bytes& bytes) {
  Decoded d;
  RegisterPngFormat();
  // ReadThrough runs only when opening succeeded; otherwise d keeps what OpenBytes left in it.
  if (fmttest::OpenBytes(d, GetPngEntry(), bytes, u"test.png")) fmttest::ReadThrough(d, true);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  RegisterPngFormat();
  if (fmttest::OpenFile(d, path)) fmttest::ReadImageInto(d, true);
  return d;
}

EngineResult WritePng(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, bool allFrames, uint32_t* bits) {
  RegisterPngFormat();
  // WriteWith takes bits before allFrames, the reverse of this function's parameter order.
  return fmttest::WriteWith(u"png", image, path, option, mask, bits, allFrames);
}

// ---- PAM ---------------------------------------------------------------------------------------

Pam ReadPam(const std::string& path) {
  Pam p;
  const Bytes b = ReadFileBytes(path);
  // Only a P7 (PAM) header is accepted; anything else returns with ok still false.
  if (b.size() < 3 || b[0] != 'P' || b[1] != '7') return p;
  const fmttest::PnmSamples f = fmttest::ParsePnmSamples(b);
  if (!f.ok) return p;
  p.width = f.width;
  p.height = f.height;
  p.maxval = f.maxval;
  p.depth = f.depth;
  // Maps 0..maxval to 0..65535 rounding to nearest: with maxval 255, 128 gives (128 * 65535 + 127)
  // / 255 = 32896, the same as 128 * 257.
  auto scale = [&](uint32_t s) { return uint16_t((uint64_t{s} * 65535 + p.maxval / 2) / p.maxval); };
  const size_t n = size_t{p.width} * p.height;
  for (size_t i = 0; i < n; ++i) {
    const uint32_t* s = &f.samples[i * p.depth];
    Rgba16 c;
    // Depth 1 or 2 is grey with optional alpha, depth 3 or 4 is RGB with optional alpha; without
    // an alpha sample the pixel gets scale(maxval), which is 65535.
    if (p.depth <= 2)
      c = {scale(s[0]), scale(s[0]), scale(s[0]), scale(p.depth == 2 ? s[1] : p.maxval)};
    else
      c = {scale(s[0]), scale(s[1]), scale(s[2]), scale(p.depth == 4 ? s[3] : p.maxval)};
    p.pixels.push_back(c);
  }
  p.ok = true;
  return p;
}

Pam MagickDecode(const std::string& png, const std::string& dir) {
  const std::string out = dir + "/magick-oracle.pam";
  // Removing earlier output keeps a run that writes nothing from reading a stale file; ReadPam
  // then fails and ok stays false.
  std::remove(out.c_str());
  if (!RunShell("convert-im6.q16 '" + png + "' -depth 16 'PAM:" + out + "'")) return {};
  return ReadPam(out);
}

// ---- tools and files ---------------------------------------------------------------------------

std::vector<ChunkRecord> ListChunks(const Bytes& file) {
  std::vector<ChunkRecord> out;
  // Starts after the 8-byte signature, which is not checked.
  size_t pos = 8;
  // Each round needs room for at least the 12 bytes of length, type and CRC.
  while (pos + 12 <= file.size()) {
    const uint32_t length = uint32_t{file[pos]} << 24 | uint32_t{file[pos + 1]} << 16 |
                            uint32_t{file[pos + 2]} << 8 | file[pos + 3];
    // A length running past the end stops the walk. The loop condition keeps the subtraction from
    // going below zero, and comparing this way avoids overflowing pos + length.
    if (length > file.size() - pos - 12) break;
    ChunkRecord c;
    c.type.assign(reinterpret_cast<const char*>(&file[pos + 4]), 4);
    c.data.assign(file.begin() + pos + 8, file.begin() + pos + 8 + length);
    uLong crc = crc32(0, &file[pos + 4], 4 + length);
    const size_t at = pos + 8 + length;
    const uint32_t stored = uint32_t{file[at]} << 24 | uint32_t{file[at + 1]} << 16 |
                            uint32_t{file[at + 2]} << 8 | file[at + 3];
    // A CRC mismatch is recorded and the walk goes on, so tests see every chunk.
    c.crcOk = stored == static_cast<uint32_t>(crc);
    out.push_back(std::move(c));
    pos += 12 + length;
  }
  return out;
}

std::string FixturePath(const std::string& name) {
  return fmttest::DataPathBeside(__FILE__, name);
}

}  // namespace pngtest
