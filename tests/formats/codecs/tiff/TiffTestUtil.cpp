/*
 * Builds TIFF files in memory and decodes them with the TIFF reader for the tests. Builder gathers
 * raw data blobs and a list of IFDs of entries, and Build lays them out. The blobs come first,
 * then for each IFD its oversized values and then its entry table. Build then patches the header
 * offset and every next-IFD link, and records the IFD offsets that IfdOffset reports afterwards.
 * Decode registers the format, opens the bytes, reads the info and then the image chain, skipping
 * pixel decoding for oversized frames when a pixel limit is given. The remaining helpers turn
 * images and PAM files into 16-bit RGBA for comparison and write PNM inputs for external tools.
 */
#include "TiffTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace tifftest {

// ---- builder -----------------------------------------------------------------------------------

Builder::Builder(bool bigEndian) : big_(bigEndian) {
  // Bytes 4 to 7 are a placeholder for the first IFD offset, which Build patches.
  if (big_) data_ = {'M', 'M', 0, 42, 0, 0, 0, 0};
  else data_ = {'I', 'I', 42, 0, 0, 0, 0, 0};
  // One empty IFD exists from the start, so entries can be added before any NewIfd call.
  ifds_.emplace_back();
}

// Only the low 16 bits of v are written.
void Builder::Put16(std::vector<uint8_t>& out, uint32_t v) const {
  if (big_) {
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  } else {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
  }
}

void Builder::Put32(std::vector<uint8_t>& out, uint32_t v) const {
  for (int i = 0; i < 4; ++i) out.push_back(uint8_t(v >> (big_ ? 24 - 8 * i : 8 * i)));
}

uint32_t Builder::Blob(const std::vector<uint8_t>& bytes) {
  // Pads to an even offset before placing the blob. Blobs always sit before every IFD, even ones
  // added after entries, because Build copies data_ first.
  if (data_.size() & 1) data_.push_back(0);
  const uint32_t at = static_cast<uint32_t>(data_.size());
  data_.insert(data_.end(), bytes.begin(), bytes.end());
  return at;
}

void Builder::Short(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> v;
  for (uint32_t x : values) Put16(v, x);
  Raw(tag, 3, static_cast<uint32_t>(values.size()), v);
}

void Builder::Long(uint16_t tag, const std::vector<uint32_t>& values) {
  std::vector<uint8_t> v;
  for (uint32_t x : values) Put32(v, x);
  Raw(tag, 4, static_cast<uint32_t>(values.size()), v);
}

void Builder::Ascii(uint16_t tag, const std::string& text) {
  std::vector<uint8_t> v(text.begin(), text.end());
  v.push_back(0);
  Raw(tag, 2, static_cast<uint32_t>(v.size()), v);
}

void Builder::Rational(uint16_t tag, uint32_t numerator, uint32_t denominator) {
  std::vector<uint8_t> v;
  Put32(v, numerator);
  Put32(v, denominator);
  Raw(tag, 5, 1, v);
}

void Builder::Raw(uint16_t tag, uint16_t type, uint32_t count, const std::vector<uint8_t>& value) {
  // Entries join the current (last) IFD in call order. They are neither sorted nor deduplicated,
  // so tests can write repeated or out-of-order tags.
  ifds_.back().push_back(Entry{tag, type, count, value});
}

std::vector<uint8_t> Builder::Build(uint32_t nextOfLast) {
  // Build works on a copy of data_ and rebuilds offsets_, so calling it again gives the same
  // layout with only the final link changed.
  std::vector<uint8_t> out = data_;
  offsets_.clear();
  // Values that do not fit an entry go in front of their IFD.
  std::vector<std::vector<uint32_t>> valueAt(ifds_.size());
  for (size_t i = 0; i < ifds_.size(); ++i) {
    for (const Entry& e : ifds_[i]) {
      uint32_t at = 0;
      // Values over 4 bytes are written before their IFD at an even offset, and the entry stores
      // that offset.
      if (e.value.size() > 4) {
        if (out.size() & 1) out.push_back(0);
        at = static_cast<uint32_t>(out.size());
        out.insert(out.end(), e.value.begin(), e.value.end());
      }
      valueAt[i].push_back(at);
    }
    if (out.size() & 1) out.push_back(0);
    offsets_.push_back(static_cast<uint32_t>(out.size()));
    std::vector<uint8_t> ifd;
    Put16(ifd, static_cast<uint32_t>(ifds_[i].size()));
    for (size_t k = 0; k < ifds_[i].size(); ++k) {
      const Entry& e = ifds_[i][k];
      Put16(ifd, e.tag);
      Put16(ifd, e.type);
      Put32(ifd, e.count);
      if (e.value.size() > 4) {
        Put32(ifd, valueAt[i][k]);
      } else {
        // Values of 4 bytes or fewer are stored left-justified in the entry and padded with zeros.
        std::vector<uint8_t> v = e.value;
        v.resize(4, 0);
        ifd.insert(ifd.end(), v.begin(), v.end());
      }
    }
    // The next link is patched below.
    Put32(ifd, 0);
    out.insert(out.end(), ifd.begin(), ifd.end());
  }
  auto patch = [&](size_t at, uint32_t v) {
    std::vector<uint8_t> b;
    Put32(b, v);
    std::memcpy(out.data() + at, b.data(), 4);
  };
  patch(4, offsets_[0]);
  for (size_t i = 0; i < ifds_.size(); ++i) {
    // The link follows the 2-byte count and the 12-byte entries. An IFD at offset 20 with 9
    // entries has its link at 20 + 2 + 108 = 130.
    const size_t link = offsets_[i] + 2 + 12 * ifds_[i].size();
    // Every IFD links to the next one, and the last to nextOfLast, which is how the chain tests
    // inject bad links.
    patch(link, i + 1 < ifds_.size() ? offsets_[i + 1] : nextOfLast);
  }
  return out;
}

void AddStripPage(Builder& b, uint32_t width, uint32_t height, uint32_t samples, uint32_t bits,
                  uint32_t photometric, const std::vector<uint8_t>& strip, uint32_t compression) {
  // The page is one strip holding the whole image: rows per strip equals height, and the byte
  // count is the strip's full size.
  const uint32_t at = b.Blob(strip);
  b.Long(256, {width});
  b.Long(257, {height});
  // A single sample gets one bits value; otherwise there is one value per sample, all equal.
  if (samples == 1) b.Short(258, {bits});
  else b.Short(258, std::vector<uint32_t>(samples, bits));
  b.Short(259, {compression});
  b.Short(262, {photometric});
  b.Long(273, {at});
  b.Short(277, {samples});
  b.Long(278, {height});
  b.Long(279, {static_cast<uint32_t>(strip.size())});
}

// ---- decoding ----------------------------------------------------------------------------------

uint32_t Decoded::Pages() const {
  uint32_t n = 0;
  // Counts the frames by following each image's next pointer from the first.
  for (rgImage* f = image; f; f = f->GetFrame().next) ++n;
  return n;
}

rgImage* Decoded::Page(uint32_t i) const {
  rgImage* f = image;
  while (f && i--) f = f->GetFrame().next;
  return f;
}

namespace {

void ReadThrough(Decoded& d, uint64_t maxPixels = 0) {
  d.info = d.reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  // maxPixels 0 means no limit. Otherwise any frame larger than the limit ends the call with read
  // set to RG_OK and no pixels decoded.
  if (maxPixels) {
    for (rgIFileReader* r = d.reader; r; r = r->GetNextFrame()) {
      if (uint64_t{r->GetWidth()} * r->GetHeight() > maxPixels) {
        d.read = RG_OK;
        return;
      }
    }
  }
  fmttest::ReadImageInto(d, true);
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& bytes, const char16_t* name, uint64_t maxPixels) {
  Decoded d;
  RegisterTiffFormat();
  if (fmttest::OpenBytes(d, GetTiffEntry(0), bytes, name)) ReadThrough(d, maxPixels);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  RegisterTiffFormat();
  if (fmttest::OpenFile(d, path)) fmttest::ReadImageInto(d, true);
  return d;
}

std::vector<uint16_t> Rgba16(const rgImage* image) {
  std::vector<uint16_t> out;
  if (!image) return out;
  // Converts to the 16-bit BGRA format, whose channel order is reversed below.
  rgImage* wide = image->Clone(false, false, 0, PF_WBGRA);
  if (!wide) {
    ADD_FAILURE() << "clone failed";
    return out;
  }
  for (uint32_t y = 0; y < wide->Height(); ++y) {
    const uint16_t* row = reinterpret_cast<const uint16_t*>(wide->RowBytes(y));
    for (uint32_t x = 0; x < wide->Width(); ++x) {
      // The stored order is B, G, R, A; the output order is R, G, B, A.
      out.push_back(row[4 * x + 2]);
      out.push_back(row[4 * x + 1]);
      out.push_back(row[4 * x + 0]);
      out.push_back(row[4 * x + 3]);
    }
  }
  wide->Release();
  return out;
}

// ---- PAM ---------------------------------------------------------------------------------------

Pam ReadPam(const std::string& path) {
  Pam p;
  const fmttest::PnmSamples f = fmttest::ReadPnmSamples(path);
  if (!f.ok) return p;
  p.width = f.width;
  p.height = f.height;
  p.depth = f.depth;
  p.maxval = f.maxval;
  auto sample = [&](size_t i) -> uint32_t {
    // Scales to 16 bits with rounding. For maxval 255 this is exactly v * 257 (v * 65535 / 255).
    return (f.samples[i] * 65535u + p.maxval / 2) / p.maxval;
  };
  for (size_t i = 0; i < size_t{p.width} * p.height; ++i) {
    const size_t b = i * p.depth;
    uint32_t r, g, bl, a = 65535;
    // Depth 1 is grey and depth 2 is grey plus alpha, with the grey copied into R, G and B.
    // Without an alpha sample, alpha is 65535.
    if (p.depth <= 2) {
      r = g = bl = sample(b);
      if (p.depth == 2) a = sample(b + 1);
    } else {
      r = sample(b);
      g = sample(b + 1);
      bl = sample(b + 2);
      if (p.depth >= 4) a = sample(b + 3);
    }
    p.rgba.insert(p.rgba.end(), {uint16_t(r), uint16_t(g), uint16_t(bl), uint16_t(a)});
  }
  p.ok = true;
  return p;
}

void WritePnm(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint8_t>& rgba, bool alpha) {
  std::ostringstream h;
  // The input always has 4 bytes per pixel. P7 keeps the alpha byte, while P6 writes only the
  // first three bytes.
  if (alpha)
    h << "P7\nWIDTH " << width << "\nHEIGHT " << height
      << "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  else
    h << "P6\n" << width << " " << height << "\n255\n";
  std::string header = h.str();
  std::vector<uint8_t> out(header.begin(), header.end());
  for (size_t i = 0; i < size_t{width} * height; ++i) {
    out.insert(out.end(), rgba.begin() + 4 * i, rgba.begin() + 4 * i + 3);
    if (alpha) out.push_back(rgba[4 * i + 3]);
  }
  WriteFileBytes(path, out);
}

uint32_t MaxDiff(const std::vector<uint16_t>& a, const std::vector<uint16_t>& b) {
  // 65536 is larger than any 16-bit difference, so size mismatches and empty inputs fail every
  // tolerance check.
  if (a.size() != b.size() || a.empty()) return 65536;
  uint32_t m = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    const uint32_t d = a[i] > b[i] ? a[i] - b[i] : b[i] - a[i];
    if (d > m) m = d;
  }
  return m;
}

std::vector<uint8_t> TestPattern(uint32_t width, uint32_t height, bool alpha) {
  std::vector<uint8_t> p;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t r = uint8_t(x * 255 / (width - 1));
      const uint8_t g = uint8_t(y * 255 / (height - 1));
      // Blue alternates between 230 and 20 over 8 x 8 blocks, while red and green ramp from 0 to
      // 255 across and down.
      const uint8_t b = ((x / 8 + y / 8) & 1) ? 230 : 20;
      const uint8_t a = alpha ? uint8_t(((x + y) * 255) / (width + height - 2)) : 255;
      p.insert(p.end(), {r, g, b, a});
    }
  return p;
}

EngineResult WriteTiff(rgImage* image, const std::string& path, const char16_t* option,
                       ColorFormat mask, int32_t value) {
  RegisterTiffFormat();
  rgIFileWriter* writer = CreateTiffWriter(plat::FromUtf8(path).c_str(), GetTiffEntry(0));
  // A writer that cannot be created is reported as RG_E_OUTOFMEMORY.
  if (!writer) return RG_E_OUTOFMEMORY;
  EngineResult r = writer->Write(image, option, mask, value, true, 0, nullptr);
  writer->Release();
  return r;
}

// ---- tools and files ---------------------------------------------------------------------------

std::string Magick() {
  // The versioned ImageMagick binary is tried first; an empty result tells callers to skip.
  if (HaveTool("convert-im6.q16")) return "convert-im6.q16";
  if (HaveTool("convert")) return "convert";
  return "";
}

}  // namespace tifftest
