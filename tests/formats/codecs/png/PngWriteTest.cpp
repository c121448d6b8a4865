// Writing PNG files: every colour format under every option read back by our reader, ImageMagick
// and PIL; row filters; palette transparency; density and text read by exiftool; animation.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <set>
#include <zlib.h>
#include <string>

#include "PngTestUtil.h"
#include "formats/codecs/png/PngUnfilter.h"

namespace pngtest {
namespace {

constexpr uint32_t kW = 29, kH = 17;

// A source image for a colour format, filled with a pattern that uses the format's range.
rgImage* MakeSource(ColorFormat flag, uint32_t w = kW, uint32_t h = kH) {
  PixelFormat format = PF_BGRA;
  uint32_t colors = 0;
  switch (flag) {
    case CF_2: format = PF_CLUT; colors = 2; break;
    case CF_4: format = PF_CLUT; colors = 4; break;
    case CF_16: format = PF_CLUT; colors = 16; break;
    case CF_256: format = PF_CLUT; colors = 256; break;
    case CF_GRAY8: format = PF_L; break;
    case CF_GRAY16: format = PF_WL; break;
    case CF_RGB48: case CF_RGBA64: format = PF_WBGRA; break;
    default: break;
  }
  rgImage* image = CreateImage(format, w, h, false);
  if (!image) return nullptr;
  const bool alpha = flag == CF_RGBA32 || flag == CF_RGBA64;
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      const uint32_t v = x * 131 + y * 977 + (x * y) * 7;
      switch (format) {
        case PF_CLUT: row[x] = uint8_t((x + 3 * y) % colors); break;
        case PF_L: row[x] = uint8_t(v); break;
        case PF_WL: { const uint16_t s = uint16_t(v * 37); std::memcpy(row + 2 * x, &s, 2); break; }
        case PF_WBGRA: {
          const uint16_t p[4] = {uint16_t(v * 37), uint16_t(x * 2000 + 1), uint16_t(y * 3001 + 7),
                                 uint16_t(alpha ? (x * 4099 + y) : 65535)};
          std::memcpy(row + 8 * x, p, 8);
          break;
        }
        default:
          row[4 * x] = uint8_t(v);
          row[4 * x + 1] = uint8_t(x * 8);
          row[4 * x + 2] = uint8_t(y * 15);
          row[4 * x + 3] = uint8_t(alpha ? x * 9 + y : 255);
          break;
      }
    }
  }
  if (format == PF_CLUT) {
    // Distinct colours, never the grey ramp.
    uint32_t palette[256];
    for (uint32_t i = 0; i < 256; ++i) palette[i] = 0xFF000000u | (i * 0x9E3779B1u >> 8 & 0xFFFFFF);
    image->GetIImage_CLUT()->SetPalette(palette, 256);
  }
  image->SetAlphaMode(alpha ? AM_STRAIGHT : AM_NONE);
  return image;
}

struct FormatRow {
  const char* name;
  ColorFormat flag;
  uint8_t colorType, depth;
};
const FormatRow kFormats[] = {
    {"2 clrs", CF_2, 3, 1},          {"4 clrs", CF_4, 3, 2},           {"16 clrs", CF_16, 3, 4},
    {"256 clrs", CF_256, 3, 8},      {"8-bit gray", CF_GRAY8, 0, 8},   {"16-bit gray", CF_GRAY16, 0, 16},
    {"24-bit clr", CF_RGB24, 2, 8},  {"48-bit clr", CF_RGB48, 2, 16},  {"32-bit clr+A", CF_RGBA32, 6, 8},
    {"64-bit clr+A", CF_RGBA64, 6, 16},
};

// Writes every frame of a PNG as PIL decodes it (RGBA 8-bit) behind its mode and frame count.
const char kPilDump[] = R"PY(
import sys
from PIL import Image
im = Image.open(sys.argv[1])
print(im.mode, im.n_frames)
for i in range(im.n_frames):
    im.seek(i)
    open('%s.%d.rgba' % (sys.argv[1], i), 'wb').write(im.convert('RGBA').tobytes())
)PY";

std::vector<Rgba16> ReadRgba8(const std::string& path) {
  const Bytes b = ReadFileBytes(path);
  std::vector<Rgba16> out;
  for (size_t i = 0; i + 3 < b.size(); i += 4)
    out.push_back({uint16_t(b[i] * 257), uint16_t(b[i + 1] * 257), uint16_t(b[i + 2] * 257), uint16_t(b[i + 3] * 257)});
  return out;
}

TEST(PngWrite, EveryColourFormatAndOptionReadsBack) {
  const bool magick = HaveTool("convert-im6.q16") && HaveTool("identify-im6.q16");
  const std::string py = PythonWithPil();
  TempDir dir;
  const std::string dump = dir.Sys("dump.py");
  WriteFileBytes(dump, Text(kPilDump));
  for (const char16_t* option : {u"Normal", u"Super optimized", u"Animated PNG"}) {
    for (const FormatRow& f : kFormats) {
      SCOPED_TRACE(std::string(f.name) + (option[0] == u'N' ? " Normal" : option[0] == u'S' ? " Super" : " Animated"));
      rgImage* source = MakeSource(f.flag);
      ASSERT_NE(source, nullptr);
      const std::vector<Rgba16> expected = Pixels(source);
      const std::string path = dir.Sys("out.png");
      uint32_t bits = 0;
      ASSERT_EQ(WritePng(source, path, option, f.flag, false, &bits), RG_OK);
      source->Release();

      const Bytes file = ReadFileBytes(path);
      const std::vector<ChunkRecord> chunks = ListChunks(file);
      ASSERT_GE(chunks.size(), 3u);
      EXPECT_EQ(chunks.front().type, "IHDR");
      EXPECT_EQ(chunks.back().type, "IEND");
      for (const ChunkRecord& c : chunks) EXPECT_TRUE(c.crcOk) << c.type;
      EXPECT_EQ(chunks[0].data[8], f.depth);
      EXPECT_EQ(chunks[0].data[9], f.colorType);
      size_t idat = 0;
      for (const ChunkRecord& c : chunks) idat += c.type == "IDAT";
      EXPECT_EQ(idat, 1u);

      Decoded d = DecodeFile(path);
      ASSERT_EQ(d.read, RG_OK);
      EXPECT_EQ(Pixels(d.image), expected);

      if (magick) {
        const Pam oracle = MagickDecode(path, dir.Root());
        ASSERT_TRUE(oracle.ok);
        EXPECT_EQ(oracle.pixels, expected);
        const std::string id = Capture("identify-im6.q16 -format '%w %h %z' " + path);
        EXPECT_EQ(id, std::to_string(kW) + " " + std::to_string(kH) + " " +
                          std::to_string(f.depth == 16 ? 16 : 8));
      }
      if (!py.empty() && f.depth <= 8) {
        const std::string out = Capture(py + " " + dump + " " + path);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(ReadRgba8(path + ".0.rgba"), expected);
      }
    }
  }
}

// The filter types of every row of a single-frame file.
std::vector<uint8_t> RowFilters(const Bytes& file, size_t rowBytes) {
  Bytes idat;
  for (const ChunkRecord& c : ListChunks(file))
    if (c.type == "IDAT") idat.insert(idat.end(), c.data.begin(), c.data.end());
  const Bytes raw = Inflate(idat);
  std::vector<uint8_t> out;
  for (size_t i = 0; i < raw.size(); i += rowBytes + 1) out.push_back(raw[i]);
  return out;
}

TEST(PngWrite, RowFiltersByByteSums) {
  TempDir dir;
  // Every row the same bytes (differences that vary along the row): Up leaves only zeros, the
  // smallest byte sum, from row 1 on.
  auto same = [](PixelFormat format) {
    rgImage* image = CreateImage(format, 40, 6, false);
    for (uint32_t y = 0; y < 6; ++y)
      for (uint32_t x = 0; x < 40 * BytesPerPixel(format); ++x) image->RowBytes(y)[x] = uint8_t(x * x * 29 + 3);
    return image;
  };
  struct Case {
    const char* name;
    PixelFormat format;
    ColorFormat flag;
    size_t rowBytes;
    bool allNone;
  } cases[] = {
      {"grey: no filter", PF_L, CF_GRAY8, 40, true},
      {"colour: chosen", PF_BGRA, CF_RGB24, 120, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rgImage* image = same(c.format);
    const std::string path = dir.Sys("f.png");
    ASSERT_EQ(WritePng(image, path, u"Normal", c.flag), RG_OK);
    image->Release();
    const std::vector<uint8_t> filters = RowFilters(ReadFileBytes(path), c.rowBytes);
    ASSERT_EQ(filters.size(), 6u);
    for (size_t y = 0; y < filters.size(); ++y) {
      if (c.allNone) {
        EXPECT_EQ(filters[y], 0) << y;
      } else if (y > 0) {
        EXPECT_EQ(filters[y], 2) << y;
      }
    }
  }
}

// The filter types trial compression picks, worked out here with zlib directly: each candidate
// row is fed to a copy of the stream so far, the smallest output wins (the lowest type on ties).
std::vector<uint8_t> TrialFilters(const std::vector<Bytes>& rows, uint32_t bpp) {
  z_stream live{};
  deflateInit(&live, 9);
  std::vector<uint8_t> chosen;
  Bytes prior(bpp + rows[0].size(), 0), sink(1 << 20);
  for (const Bytes& row : rows) {
    Bytes raw(bpp, 0);
    raw.insert(raw.end(), row.begin(), row.end());
    uLong best = ~uLong{0};
    Bytes bestRow;
    for (uint32_t f = 0; f <= 4; ++f) {
      Bytes out(row.size() + 1);
      out[0] = uint8_t(f);
      FilterPngRow(f, out.data() + 1, raw.data() + bpp, prior.data() + bpp, row.size(), bpp);
      z_stream copy{};
      deflateCopy(&copy, &live);
      copy.next_in = out.data();
      copy.avail_in = uInt(out.size());
      copy.next_out = sink.data();
      copy.avail_out = uInt(sink.size());
      deflate(&copy, Z_SYNC_FLUSH);
      if (copy.total_out < best) {
        best = copy.total_out;
        bestRow = out;
      }
      deflateEnd(&copy);
    }
    chosen.push_back(bestRow[0]);
    live.next_in = bestRow.data();
    live.avail_in = uInt(bestRow.size());
    live.next_out = sink.data();
    live.avail_out = uInt(sink.size());
    deflate(&live, Z_NO_FLUSH);
    prior = raw;
  }
  deflateEnd(&live);
  return chosen;
}

// The filter types of the smallest byte sum ("Normal"'s choice for colour), row by row.
std::vector<uint8_t> SumFilters(const std::vector<Bytes>& rows, uint32_t bpp) {
  std::vector<uint8_t> chosen;
  Bytes prior(bpp + rows[0].size(), 0);
  for (const Bytes& row : rows) {
    Bytes raw(bpp, 0), out(row.size() + 1);
    raw.insert(raw.end(), row.begin(), row.end());
    ChoosePngRowFilter(nullptr, out.data(), raw.data() + bpp, prior.data() + bpp, row.size(), bpp);
    chosen.push_back(out[0]);
    prior = raw;
  }
  return chosen;
}

// The size of the smallest zlib stream "Super optimized" makes of the rows under the given filter
// types when they fit one piece: level 9 with each of its strategies.
size_t SmallestStream(const std::vector<Bytes>& rows, const std::vector<uint8_t>& filters,
                      uint32_t bpp) {
  Bytes data;
  Bytes prior(bpp + rows[0].size(), 0);
  for (size_t y = 0; y < rows.size(); ++y) {
    Bytes raw(bpp, 0), out(rows[y].size() + 1);
    raw.insert(raw.end(), rows[y].begin(), rows[y].end());
    out[0] = filters[y];
    FilterPngRow(filters[y], out.data() + 1, raw.data() + bpp, prior.data() + bpp, rows[y].size(), bpp);
    data.insert(data.end(), out.begin(), out.end());
    prior = raw;
  }
  size_t best = SIZE_MAX;
  const int strategies[][2] = {{Z_DEFAULT_STRATEGY, 8}, {Z_FILTERED, 9}, {Z_HUFFMAN_ONLY, 9}, {Z_RLE, 9},
                               {Z_HUFFMAN_ONLY, 8}};
  for (const auto& s : strategies) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15, s[1], s[0]);
    Bytes out(deflateBound(&z, data.size()));
    z.next_in = data.data();
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    deflate(&z, Z_FINISH);
    best = std::min<size_t>(best, z.total_out);
    deflateEnd(&z);
  }
  return best;
}

// "Super optimized" writes the rows filtered by trial compression, or the rows filtered by the
// smallest byte sum when their stream is the smaller (grey included, which "Normal" leaves
// unfiltered), each deflated with the strategy that makes it smallest.
TEST(PngWrite, SuperOptimizedChoosesByTrialCompression) {
  TempDir dir;
  struct Case {
    const char* name;
    ColorFormat flag;
    uint32_t bpp;
    uint32_t w, h;
    bool banded;  // noise whose strength changes every 21 rows, else a smooth picture
  } cases[] = {{"grey", CF_GRAY8, 1, 61, 23, false},
               {"colour", CF_RGB24, 3, 61, 23, false},
               {"colour and alpha 16", CF_RGBA64, 8, 61, 23, false},
               // Bands of about 16 KB of weak and strong noise: Huffman codes alone in the
               // shorter blocks of the default memory level fit each band (one piece of rows).
               {"bands of noise", CF_RGB24, 3, 256, 160, true}};
  int replaced = 0, kept = 0;  // cases whose trial stream was replaced by a shorter one, or kept
  std::mt19937 random(11);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint32_t w = c.w, h = c.h;
    rgImage* image = MakeSource(c.flag, w, h);
    for (uint32_t y = 0; y < h; ++y)
      for (uint32_t x = 0; x < w * BytesPerPixel(image->Format()); ++x) {
        uint8_t& v = image->RowBytes(y)[x];
        if (c.banded) {
          const int strength = (y / 21) % 2 ? 60 : 2;
          v = x % 4 == 3 ? 255 : uint8_t(128 + int(random() % (2 * strength + 1)) - strength);
        } else {
          // Smooth, where the filters make a difference.
          v = uint8_t((x * x) / 16 + (y * y) / 4 + (x * y) / 8 + (x % 7 == 0 ? 5 : 0));
        }
      }
    const std::string path = dir.Sys("s.png");
    ASSERT_EQ(WritePng(image, path, u"Super optimized", c.flag), RG_OK);
    image->Release();
    // The rows as stored, unfiltered by zlib and the known filters, give the trial's input.
    const Bytes file = ReadFileBytes(path);
    Bytes idat;
    for (const ChunkRecord& ch : ListChunks(file))
      if (ch.type == "IDAT") idat = ch.data;
    Bytes raw = Inflate(idat);
    const size_t rowBytes = size_t{w} * c.bpp;
    ASSERT_EQ(raw.size(), h * (rowBytes + 1));
    std::vector<Bytes> rows;
    std::vector<uint8_t> stored;
    Bytes prior(rowBytes, 0);
    for (size_t y = 0; y < h; ++y) {
      uint8_t* r = raw.data() + y * (rowBytes + 1);
      stored.push_back(r[0]);
      UnfilterPngRow(r[0], r + 1, y ? prior.data() : nullptr, rowBytes, c.bpp);
      rows.emplace_back(r + 1, r + 1 + rowBytes);
      prior = rows.back();
    }
    const std::vector<uint8_t> trial = TrialFilters(rows, c.bpp), sum = SumFilters(rows, c.bpp);
    const size_t trialSize = SmallestStream(rows, trial, c.bpp);
    const size_t sumSize = SmallestStream(rows, sum, c.bpp);
    EXPECT_EQ(stored, sumSize < trialSize ? sum : trial) << trialSize << " vs " << sumSize;
    EXPECT_EQ(idat.size(), std::min(trialSize, sumSize));
    if (!c.banded) {
      std::set<uint8_t> kinds(stored.begin(), stored.end());
      EXPECT_GT(kinds.size(), 1u) << "one filter type for every row";
    }
    // The trial stream goes to the file first; a shorter stream written over it leaves nothing
    // of it behind the end.
    size_t chunkBytes = 8;
    for (const ChunkRecord& ch : ListChunks(file)) chunkBytes += 12 + ch.data.size();
    EXPECT_EQ(chunkBytes, file.size());
    EXPECT_EQ(ListChunks(file).back().type, "IEND");
    (sumSize < trialSize ? replaced : kept)++;
  }
  // The table has both outcomes.
  EXPECT_GT(replaced, 0);
  EXPECT_GT(kept, 0);
}

TEST(PngWrite, FiltersUndoneByTheReaderForEveryPixelSize) {
  std::mt19937 rng(7);
  for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
    for (size_t n : {size_t{1}, size_t{7}, size_t{64}, size_t{133}}) {
      const size_t rowBytes = n * bpp;
      std::vector<uint8_t> raw(bpp + rowBytes), prior(bpp + rowBytes, 0);
      for (size_t i = bpp; i < raw.size(); ++i) {
        raw[i] = uint8_t(rng());
        prior[i] = uint8_t(rng());
      }
      for (uint32_t filter = 0; filter <= 4; ++filter) {
        std::vector<uint8_t> out(rowBytes);
        FilterPngRow(filter, out.data(), raw.data() + bpp, prior.data() + bpp, rowBytes, bpp);
        UnfilterPngRow(filter, out.data(), prior.data() + bpp, rowBytes, bpp);
        EXPECT_TRUE(std::equal(out.begin(), out.end(), raw.begin() + bpp)) << bpp << " " << n << " " << filter;
      }
      // The chooser writes the type byte and a row that unfilters to the original.
      std::vector<uint8_t> chosen(rowBytes + 1);
      ChoosePngRowFilter(nullptr, chosen.data(), raw.data() + bpp, prior.data() + bpp, rowBytes, bpp);
      ASSERT_LE(chosen[0], 4);
      UnfilterPngRow(chosen[0], chosen.data() + 1, prior.data() + bpp, rowBytes, bpp);
      EXPECT_TRUE(std::equal(chosen.begin() + 1, chosen.end(), raw.begin() + bpp));
    }
  }
}

TEST(PngWrite, PaletteTransparency) {
  TempDir dir;
  struct Case {
    const char* name;
    int translucent;  // entry with alpha 100, or -1
    size_t trnsLength;
  } cases[] = {{"all opaque", -1, 0}, {"only entry 3 translucent", 3, 4}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    rgImage* image = MakeSource(CF_16);
    uint32_t* palette = image->GetIImage_CLUT()->GetPalette();
    if (c.translucent >= 0) palette[c.translucent] = (palette[c.translucent] & 0xFFFFFF) | 100u << 24;
    image->GetIImage_CLUT()->PaletteChanged();
    image->SetAlphaMode(c.translucent >= 0 ? AM_STRAIGHT : AM_NONE);
    const std::vector<Rgba16> expected = Pixels(image);
    const std::string path = dir.Sys("p.png");
    ASSERT_EQ(WritePng(image, path, u"Normal", CF_16), RG_OK);
    image->Release();
    size_t trns = 0;
    for (const ChunkRecord& ch : ListChunks(ReadFileBytes(path)))
      if (ch.type == "tRNS") trns = ch.data.size();
    EXPECT_EQ(trns, c.trnsLength);
    Decoded d = DecodeFile(path);
    ASSERT_EQ(d.read, RG_OK);
    EXPECT_EQ(Pixels(d.image), expected);
  }
}

TEST(PngWrite, PremultipliedAlphaIsWrittenStraight) {
  TempDir dir;
  rgImage* image = CreateImage(PF_BGRA, 2, 1, false);
  const uint8_t px[8] = {50, 100, 25, 128, 0, 0, 0, 0};  // premultiplied by 128/255
  std::memcpy(image->RowBytes(0), px, 8);
  image->SetAlphaMode(AM_PREMULTIPLIED);
  const std::string path = dir.Sys("a.png");
  ASSERT_EQ(WritePng(image, path, u"Normal", CF_RGBA32), RG_OK);
  image->Release();
  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  const std::vector<Rgba16> p = Pixels(d.image);
  // Each colour channel divided by 128/255, rounded: B 99.6, G 199.2, R 49.8.
  EXPECT_EQ(p[0], (Rgba16{50 * 257, 199 * 257, 100 * 257, 128 * 257}));
  EXPECT_EQ(d.image->GetAlphaMode(), AM_STRAIGHT);
}

}  // namespace
}  // namespace pngtest
