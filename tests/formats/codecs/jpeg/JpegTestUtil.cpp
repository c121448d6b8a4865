/*
 * Supports the JPEG tests with synthetic pictures, PNM file reading and writing, wrappers around
 * the cjpeg, djpeg and jpegtran command-line tools, a decode wrapper, sample comparison and
 * builders for hand-made streams. Compress, Reference and Transcode each write their input to a
 * fixed file name in the caller's TempDir, run one tool, and read its output back. Successive
 * calls with the same directory therefore overwrite each other's files. Decode drives the engine's
 * decoder into a buffer with a guard row, and Channel, Compare and CompareRgb turn its output and
 * PNM pictures into flat sample arrays for scoring.
 */
#include "JpegTestUtil.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

namespace jpegtest {

// The tools are looked up only on the first call; the static keeps that answer for the rest of the
// process.
bool HaveJpegTools() {
  static const bool have = HaveTool("cjpeg") && HaveTool("djpeg") && HaveTool("jpegtran");
  return have;
}

// Any failure (wrong magic, missing number, maxval other than 255, short data) returns a Pnm with
// ok still false and no samples.
Pnm ReadPnm(const std::string& path) {
  Pnm p;
  const std::vector<uint8_t> d = ReadFileBytes(path);
  size_t i = 0;
  // Reads one decimal header number at i, first skipping whitespace and any number of '#' comment
  // lines. It returns false when no digit follows, so a truncated header fails the caller's check.
  auto token = [&](uint32_t* v) {
    for (;;) {
      while (i < d.size() && std::isspace(d[i])) ++i;
      if (i < d.size() && d[i] == '#') {
        while (i < d.size() && d[i] != '\n') ++i;
        continue;
      }
      break;
    }
    uint32_t x = 0;
    bool any = false;
    while (i < d.size() && d[i] >= '0' && d[i] <= '9') {
      x = x * 10 + (d[i++] - '0');
      any = true;
    }
    *v = x;
    return any;
  };
  // Only binary greymap (P5) and pixmap (P6) files are accepted; ASCII PNM variants are rejected.
  if (d.size() < 2 || d[0] != 'P' || (d[1] != '5' && d[1] != '6')) return p;
  p.channels = d[1] == '5' ? 1 : 3;
  i = 2;
  uint32_t maxval = 0;
  // Only 8-bit files qualify, which is why each sample is read as one byte below.
  if (!token(&p.width) || !token(&p.height) || !token(&maxval) || maxval != 255) return p;
  // Skips the single whitespace byte that ends the header. Skipping more could eat sample bytes
  // that happen to equal whitespace values.
  ++i;
  // Example: a 4 x 2 P6 file needs 4 * 2 * 3 = 24 sample bytes after the header; extra trailing
  // bytes are ignored.
  const size_t n = size_t{p.width} * p.height * p.channels;
  if (d.size() < i + n) return p;
  p.samples.assign(d.begin() + static_cast<std::ptrdiff_t>(i),
                   d.begin() + static_cast<std::ptrdiff_t>(i + n));
  p.ok = true;
  return p;
}

// Writes only the bytes in samples; the header dimensions are not checked against their count.
void WritePnm(const std::string& path, const Pnm& pnm) {
  std::ofstream f(path, std::ios::binary);
  f << (pnm.channels == 1 ? "P5" : "P6") << "\n" << pnm.width << " " << pnm.height << "\n255\n";
  f.write(reinterpret_cast<const char*>(pnm.samples.data()),
          static_cast<std::streamsize>(pnm.samples.size()));
}

// The picture depends only on its arguments, so tests can regenerate the same source to compare
// against.
Pnm MakePicture(uint32_t width, uint32_t height, uint32_t seed, bool grey) {
  Pnm p;
  p.ok = true;
  p.width = width;
  p.height = height;
  p.channels = grey ? 1 : 3;
  p.samples.resize(size_t{width} * height * p.channels);
  // The seed is scrambled into the start state of a linear congruential generator, so neighbouring
  // seeds give unrelated noise.
  uint32_t state = seed * 2654435761u + 12345;
  auto noise = [&]() {
    state = state * 1664525u + 1013904223u;
    // The top byte modulo 13 gives 0..12, so each draw adds between -6 and +6 to a sample.
    return static_cast<int>((state >> 24) % 13) - 6;
  };
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // fx and fy run from 0 at the first column or row to 1 at the last. A one-pixel dimension
      // divides by 1, giving 0 instead of dividing by zero.
      const double fx = static_cast<double>(x) / (width > 1 ? width - 1 : 1);
      const double fy = static_cast<double>(y) / (height > 1 ? height - 1 : 1);
      const double shade = 0.5 + 0.5 * std::sin(6.0 * fx + 3.0 * fy + seed);
      // Marks tiles 23 wide and 17 high where the tile-index sum is a multiple of 4. For example,
      // x = 0..22 and y = 0..16 form such a tile. These tiles get a +40 step in the second
      // channel, giving hard edges.
      const bool edge = ((x / 23 + y / 17) & 3) == 0;
      int v[3];
      v[0] = static_cast<int>(40 + 170 * fx * shade + 30 * std::sin(0.3 * x) * std::cos(0.2 * y));
      v[1] = static_cast<int>(30 + 190 * fy * (1 - 0.5 * shade) + (edge ? 40 : 0));
      v[2] = static_cast<int>(220 - 150 * shade * fx + 20 * std::sin(0.05 * (x + 2 * y)));
      for (uint32_t c = 0; c < p.channels; ++c) {
        // Grey pictures average the three colour values. A fresh noise value is drawn for every
        // sample, so grey and colour pictures of one seed consume the generator differently.
        int s = (grey ? (v[0] + v[1] + v[2]) / 3 : v[c]) + noise();
        // Clamps to 0..255 before narrowing, because the formula plus noise can leave that range.
        s = s < 0 ? 0 : (s > 255 ? 255 : s);
        p.samples[(size_t{y} * width + x) * p.channels + c] = static_cast<uint8_t>(s);
      }
    }
  }
  return p;
}

// Returns empty when cjpeg fails or writes no file, and the JPEG bytes otherwise.
std::vector<uint8_t> Compress(const TempDir& dir, const Pnm& picture, const std::string& options) {
  const std::string in = dir.Path("in.pnm");
  const std::string out = dir.Path("out.jpg");
  WritePnm(in, picture);
  // Removing the previous output makes sure the bytes read back come from this run and not from an
  // earlier call in the same directory.
  std::remove(out.c_str());
  if (!RunShell("cjpeg " + options + " -outfile " + out + " " + in + " 2>/dev/null")) return {};
  return ReadFileBytes(out);
}

// The integer DCT is forced so the reference matches one fixed IDCT. On failure the result is a
// default Pnm with ok false.
Pnm Reference(const TempDir& dir, const std::vector<uint8_t>& jpeg, const std::string& options) {
  const std::string in = dir.Path("ref.jpg");
  const std::string out = dir.Path("ref.pnm");
  WriteFileBytes(in, jpeg);
  std::remove(out.c_str());
  // Tool messages are discarded; failure shows only in the exit status or in an unreadable output
  // file.
  if (!RunShell("djpeg -dct int " + options + " -pnm -outfile " + out + " " + in + " 2>/dev/null"))
    return {};
  return ReadPnm(out);
}

// Follows the same pattern as Compress with separate file names, so a transcode does not clobber a
// compression's files in the same directory.
std::vector<uint8_t> Transcode(const TempDir& dir, const std::vector<uint8_t>& jpeg,
                               const std::string& options) {
  const std::string in = dir.Path("tin.jpg");
  const std::string out = dir.Path("tout.jpg");
  WriteFileBytes(in, jpeg);
  std::remove(out.c_str());
  if (!RunShell("jpegtran " + options + " -outfile " + out + " " + in + " 2>/dev/null")) return {};
  return ReadFileBytes(out);
}

// Checks every byte from the end of the height image rows to the end of the buffer. Decode sizes
// that tail as one extra row of stride bytes.
bool Decoded::GuardIntact(uint8_t fill) const {
  for (size_t i = size_t{height} * stride; i < buffer.size(); ++i)
    if (buffer[i] != fill) return false;
  return true;
}

// The returned header and decode results start as RG_E_GENERAL, so an early return (no decoder,
// header failure, skipped size) never looks like success.
Decoded Decode(const std::vector<uint8_t>& jpeg, const DecodeOptions& o) {
  Decoded r;
  // The guard snapshots the detected CPU features, so the two overrides below last only for this
  // call. Locals are destroyed in reverse order, so the decoder goes first, then the parallel
  // section, then the features are restored.
  FeatureGuard guard;
  if (o.plain) CpuFeatures.sse2 = false;
  if (o.noAvx2) CpuFeatures.avx2 = false;
  std::unique_ptr<ParallelSection> section;
  // Held until return, so the whole decode runs inside the raised nesting level.
  if (o.serial) section = std::make_unique<ParallelSection>();
  std::unique_ptr<rgIJpegDecoder> dec(CreateJpegDecoder());
  if (!dec) return r;
  // The source must be set before ReadHeader; the padded sizes and component count read below are
  // valid only after a successful header.
  dec->SetSource(jpeg.data(), static_cast<uint32_t>(jpeg.size()));
  r.header = dec->ReadHeader();
  if (Failed(r.header)) return r;
  r.paddedWidth = dec->GetPaddedWidth();
  r.paddedHeight = dec->GetPaddedHeight();
  r.components = dec->GetComponentCount();
  r.modelBefore = dec->GetColorKind();
  // Skips pictures whose padded area exceeds 2^24 pixels. For example, 4096 x 4096 is exactly 2^24
  // and is still decoded, while 4097 x 4096 is skipped. The 64-bit product avoids overflow for
  // damaged headers with huge sizes.
  if (uint64_t{r.paddedWidth} * r.paddedHeight > (uint64_t{1} << 24)) {
    r.skipped = true;
    return r;
  }
  // Example: a three-component picture with no explicit bytesPerPixel gets 4 bytes per pixel; a
  // one-component picture gets 1.
  r.bytesPerPixel = o.bytesPerPixel ? o.bytesPerPixel : (r.components == 1 ? 1 : 4);
  // At one-eighth scale the buffer holds padded / 8 pixels each way; for example, a padded width
  // of 160 gives 20. The clip sizes below can then replace either dimension.
  r.width = o.oneEighth ? r.paddedWidth / 8 : r.paddedWidth;
  r.height = o.oneEighth ? r.paddedHeight / 8 : r.paddedHeight;
  if (o.oneEighth && o.clipWidth) r.width = o.clipWidth;
  if (o.oneEighth && o.clipHeight) r.height = o.clipHeight;
  // An odd stride (not a multiple of 16) keeps the vector routines honest.
  r.stride = r.width * r.bytesPerPixel + 20;
  // One extra row beyond height is the guard row that GuardIntact inspects. Filling everything
  // with o.fill makes bytes the decoder never touched recognisable.
  r.buffer.assign(size_t{r.stride} * (r.height + 1), o.fill);
  // The clip sizes are passed on even without oneEighth. They change the buffer size only in the
  // one-eighth case.
  r.decode = dec->Decode(r.buffer.data(), r.bytesPerPixel, r.stride, o.oneEighth, o.progress,
                         o.cancel, o.clipWidth, o.clipHeight, o.convert ? kJpegConvertYCbCr : 0);
  // Read again after decoding so tests can see whether conversion changed the colour kind reported
  // before.
  r.modelAfter = dec->GetColorKind();
  return r;
}

// Reads through Row, so stride padding is skipped. The caller picks the region, typically the
// picture's own size rather than the padded size.
std::vector<uint8_t> Channel(const Decoded& d, uint32_t c, uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  out.reserve(size_t{width} * height);
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) out.push_back(d.Row(y)[size_t{x} * d.bytesPerPixel + c]);
  return out;
}

// Starts at sample c and steps by the channel count; for example, c = 1 of a P6 picture yields
// samples 1, 4, 7 and so on.
std::vector<uint8_t> Channel(const Pnm& p, uint32_t c) {
  std::vector<uint8_t> out;
  out.reserve(size_t{p.width} * p.height);
  for (size_t i = c; i < p.samples.size(); i += p.channels) out.push_back(p.samples[i]);
  return out;
}

// A size mismatch is recorded as a test failure, but only the common prefix is scored.
Diff Compare(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
  Diff d;
  // The comparison still continues after this check, so a size mismatch also gets its difference
  // statistics.
  EXPECT_EQ(a.size(), b.size());
  const size_t n = std::min(a.size(), b.size());
  double se = 0;
  for (size_t i = 0; i < n; ++i) {
    const int x = std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i]));
    if (x) ++d.count;
    if (x > d.maxDiff) d.maxDiff = x;
    se += static_cast<double>(x) * x;
  }
  // psnr keeps its default of 99 when nothing differs, including for empty arrays. Example: four
  // samples with one difference of 2 give se = 4 and a mean of 1, so psnr = 10 * log10(65025),
  // about 48.1 dB.
  if (se > 0) d.psnr = 10.0 * std::log10(255.0 * 255.0 / (se / static_cast<double>(n)));
  return d;
}

// The decoded buffer is read at 4 bytes per pixel whatever d.bytesPerPixel says. Only the
// reference's width x height area is compared, so padding rows and columns are ignored.
Diff CompareRgb(const Decoded& d, const Pnm& ref) {
  std::vector<uint8_t> ours;
  std::vector<uint8_t> theirs;
  for (uint32_t y = 0; y < ref.height; ++y) {
    for (uint32_t x = 0; x < ref.width; ++x) {
      // Decoded pixels are B, G, R, A in memory; pushing p[2], p[1], p[0] gives RGB order to match
      // the PNM samples.
      const uint8_t* p = d.Row(y) + size_t{x} * 4;
      ours.push_back(p[2]);
      ours.push_back(p[1]);
      ours.push_back(p[0]);
    }
  }
  theirs = ref.samples;
  return Compare(ours, theirs);
}

// Appends the low count bits of bits, most significant first. Example: Put(5, 3) then Put(31, 5)
// gives the bits 101 11111, which form the byte 0xBF.
void BitWriter::Put(uint32_t bits, int count) {
  for (int i = count - 1; i >= 0; --i) {
    acc_ = (acc_ << 1) | ((bits >> i) & 1);
    if (++n_ == 8) {
      bytes_.push_back(static_cast<uint8_t>(acc_));
      // A complete 0xFF byte is followed by a stuffed 0x00, as entropy-coded JPEG data requires;
      // acc_ never exceeds 8 bits because it is cleared here.
      if (acc_ == 0xFF) bytes_.push_back(0);
      acc_ = 0;
      n_ = 0;
    }
  }
}

// Padding goes through Put, so a byte completed by the padding gets stuffed too. For example,
// three pending bits 101 become 0xBF.
std::vector<uint8_t> BitWriter::Finish() {
  while (n_ != 0) Put(1, 1);
  return bytes_;
}

StreamBuilder& StreamBuilder::Soi() {
  bytes.push_back(0xFF);
  bytes.push_back(0xD8);
  return *this;
}

StreamBuilder& StreamBuilder::Eoi() {
  bytes.push_back(0xFF);
  bytes.push_back(0xD9);
  return *this;
}

StreamBuilder& StreamBuilder::Raw(const std::vector<uint8_t>& b) {
  bytes.insert(bytes.end(), b.begin(), b.end());
  return *this;
}

// The big-endian length counts its own two bytes; for example, a 65-byte payload gets the length
// bytes 00 43.
StreamBuilder& StreamBuilder::Segment(uint8_t marker, const std::vector<uint8_t>& payload) {
  const size_t len = payload.size() + 2;
  bytes.push_back(0xFF);
  bytes.push_back(marker);
  bytes.push_back(static_cast<uint8_t>(len >> 8));
  bytes.push_back(static_cast<uint8_t>(len));
  return Raw(payload);
}

// Byte 0 carries the table identifier with a zero precision nibble (for identifiers below 16),
// followed by 64 identical 8-bit entries.
StreamBuilder& StreamBuilder::Dqt(uint8_t table, uint8_t value) {
  std::vector<uint8_t> p(65, value);
  p[0] = table;
  return Segment(0xDB, p);
}

// The payload is precision, height then width (big-endian 16-bit each), the component count, then
// id, sampling and quantisation-table bytes for each component. Its length is 6 + 3 * n bytes.
StreamBuilder& StreamBuilder::Sof(uint8_t marker, uint16_t width, uint16_t height,
                                  const std::vector<Comp>& comps, uint8_t precision) {
  std::vector<uint8_t> p = {precision, static_cast<uint8_t>(height >> 8), static_cast<uint8_t>(height),
                            static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(width),
                            static_cast<uint8_t>(comps.size())};
  for (const Comp& c : comps) {
    p.push_back(c.id);
    p.push_back(c.sampling);
    p.push_back(c.tq);
  }
  return Segment(marker, p);
}

// The first byte packs the class in the high nibble and the id in the low nibble. The symbols are
// appended as given, without being matched against the counts.
StreamBuilder& StreamBuilder::Dht(uint8_t tableClass, uint8_t id, const std::vector<uint8_t>& counts,
                                  const std::vector<uint8_t>& symbols) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(tableClass << 4 | id)};
  // Always writes exactly 16 counts: missing ones become 0 and any beyond the sixteenth are
  // dropped.
  for (int i = 0; i < 16; ++i) p.push_back(i < static_cast<int>(counts.size()) ? counts[i] : 0);
  p.insert(p.end(), symbols.begin(), symbols.end());
  return Segment(0xC4, p);
}

// Builds only the scan header; the entropy-coded data must follow through Raw or BitWriter output.
StreamBuilder& StreamBuilder::Sos(const std::vector<ScanComp>& comps, uint8_t ss, uint8_t se,
                                  uint8_t ah, uint8_t al) {
  std::vector<uint8_t> p = {static_cast<uint8_t>(comps.size())};
  for (const ScanComp& c : comps) {
    p.push_back(c.id);
    p.push_back(c.tables);
  }
  p.push_back(ss);
  p.push_back(se);
  p.push_back(static_cast<uint8_t>(ah << 4 | al));
  return Segment(0xDA, p);
}

// Checks every byte pair, so occurrences inside entropy-coded data or inside another segment's
// payload are reported too.
std::vector<size_t> FindMarkers(const std::vector<uint8_t>& jpeg, uint8_t m) {
  std::vector<size_t> at;
  for (size_t i = 0; i + 1 < jpeg.size(); ++i)
    if (jpeg[i] == 0xFF && jpeg[i + 1] == m) at.push_back(i);
  return at;
}

// Every FF m pair is treated as the start of a segment with a two-byte length, wherever it
// appears.
std::vector<uint8_t> DropSegments(const std::vector<uint8_t>& jpeg, uint8_t m) {
  std::vector<uint8_t> out;
  size_t i = 0;
  while (i < jpeg.size()) {
    // A match within the last three bytes is copied instead, because its length bytes would lie
    // past the end.
    if (i + 3 < jpeg.size() && jpeg[i] == 0xFF && jpeg[i + 1] == m) {
      const size_t len = (size_t{jpeg[i + 2]} << 8) | jpeg[i + 3];
      // Skips the marker plus the length bytes, which count themselves; for example, FF FE 00 05
      // drops those four bytes and the three payload bytes that follow.
      i += 2 + len;
      continue;
    }
    out.push_back(jpeg[i++]);
  }
  return out;
}

}  // namespace jpegtest
