// The reader on hand-made documents: header checks, every mode's layout and slots, PackBits edge
// cases, truncated and hostile files, and the writer's layout.
#include <cstring>
#include <limits>
#include <vector>

#include "PsdTestUtil.h"
#include "core/pixel/ColorSpace.h"

namespace psdtest {
namespace {

// Access to the reader's slots, to see the pixels before the framework's colour conversion.
class ReaderProbe : public rg_psd_Reader {
 public:
  using rg_psd_Reader::Decode;
  using rg_psd_Reader::ReadHeader;
  using rg_psd_Reader::rg_psd_Reader;
};

struct Raw {
  EngineResult header = RG_E_GENERAL;
  EngineResult decode = RG_E_GENERAL;
  std::vector<uint8_t> pixels;  // the decoded rows without padding
  uint8_t model = CM_NOTSET;
  AlphaMode alpha = AM_NONE;
  PixelFormat format = PF_SOURCE;
};

Raw DecodeRaw(const std::vector<uint8_t>& bytes) {
  Raw out;
  RegisterPsdFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"raw.psd");
  auto* reader = new ReaderProbe(source, GetPsdEntry());
  source->Release();
  out.header = reader->ReadHeader(nullptr);
  if (Succeeded(out.header)) {
    out.model = reader->GetColorModel();
    out.alpha = reader->GetAlphaMode();
    out.format = reader->GetPixelFormat();
    rgImage* image = CreateImage(out.format, reader->GetWidth(), reader->GetHeight(), false);
    out.decode = reader->Decode(image, false, nullptr, nullptr);
    const size_t rowBytes = size_t{image->Width()} * BytesPerPixel(image->Format());
    for (uint32_t y = 0; y < image->Height(); ++y)
      out.pixels.insert(out.pixels.end(), image->RowBytes(y), image->RowBytes(y) + rowBytes);
    image->Release();
  }
  reader->Release();
  return out;
}

// RLE data: a count table (2-byte counts) and the packed rows as given.
std::vector<uint8_t> RleData(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  for (const auto& r : rows) Put16(out, static_cast<uint32_t>(r.size()));
  for (const auto& r : rows) out.insert(out.end(), r.begin(), r.end());
  return out;
}

TEST(PsdProbe, SignatureVersionAndSize) {
  RegisterPsdFormat();
  struct Case {
    std::vector<uint8_t> bytes;
    EngineResult result;
  };
  std::vector<uint8_t> good = Build(Recipe{});
  std::vector<uint8_t> v2 = good, v3 = good, sig = good, shortFile(good.begin(), good.begin() + 29);
  v2[5] = 2;
  v3[5] = 3;
  sig[3] = 'T';
  const Case cases[] = {{good, RG_OK},
                        {v2, RG_OK},
                        {v3, RG_E_UNKNOWNFORMAT},
                        {sig, RG_E_UNKNOWNFORMAT},
                        {shortFile, RG_E_UNKNOWNFORMAT}};
  for (const Case& c : cases) {
    rgMemoryBlock* m =
        rgMemoryBlock::CreateCopy(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), u"x");
    EXPECT_EQ(ProbePsdFile(m), c.result);
    m->Release();
  }
}

TEST(PsdHeader, ModesDepthsAndChannels) {
  struct Case {
    uint16_t mode, depth, channels;
    EngineResult result;
    PixelFormat format = PF_SOURCE;
    uint8_t model = CM_NOTSET;
    AlphaMode alpha = AM_NONE;
  } cases[] = {
      {1, 8, 1, RG_OK, PF_L, CM_L, AM_NONE},
      {1, 16, 1, RG_OK, PF_WL, CM_L, AM_NONE},
      {1, 32, 1, RG_OK, PF_FL, CM_L, AM_NONE},
      {8, 16, 1, RG_OK, PF_WL, CM_L, AM_NONE},
      {2, 8, 1, RG_OK, PF_CLUT, CM_RGB, AM_STRAIGHT},
      {3, 8, 3, RG_OK, PF_BGRA, CM_RGB, AM_NONE},
      {3, 8, 4, RG_OK, PF_BGRA, CM_RGB, AM_STRAIGHT},
      {3, 16, 3, RG_OK, PF_WBGRA, CM_RGB, AM_NONE},
      {3, 32, 5, RG_OK, PF_FBGRA, CM_RGB, AM_STRAIGHT},
      {4, 8, 4, RG_OK, PF_BGRA, CM_CMYK, AM_NONE},
      {9, 8, 3, RG_OK, PF_BGRA, CM_LAB, AM_NONE},
      // Refused variants.
      {0, 8, 1, RG_E_UNSUPPORTED},   // bitmap
      {7, 8, 3, RG_E_UNSUPPORTED},   // multichannel
      {5, 8, 3, RG_E_UNSUPPORTED},   // no such mode
      {2, 16, 1, RG_E_UNSUPPORTED},  // indexed is 8-bit only
      {4, 16, 4, RG_E_UNSUPPORTED},
      {9, 16, 3, RG_E_UNSUPPORTED},
      {3, 8, 2, RG_E_UNSUPPORTED},  // too few channels
      {4, 8, 3, RG_E_UNSUPPORTED},
      {1, 8, 0, RG_E_UNSUPPORTED},
      {1, 1, 1, RG_E_UNSUPPORTED},  // depths other than 8, 16, 32
      {1, 12, 1, RG_E_UNSUPPORTED},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "mode " << c.mode << " depth " << c.depth << " channels " << c.channels);
    Recipe r;
    r.mode = c.mode;
    r.depth = c.depth;
    r.channels = c.channels;
    r.data.assign(size_t{c.channels ? c.channels : 1u} * c.depth / 8, 0x40);
    const Raw d = DecodeRaw(Build(r));
    EXPECT_EQ(d.header, c.result);
    if (c.result != RG_OK) continue;
    EXPECT_EQ(d.format, c.format);
    EXPECT_EQ(d.model, c.model);
    EXPECT_EQ(d.alpha, c.alpha);
    EXPECT_EQ(d.decode, RG_OK);
  }
}

TEST(PsdDecode, SlotsOfEveryMode) {
  // 2 x 1 pixels; channels stored one after the other.
  struct Case {
    const char* name;
    uint16_t mode, channels;
    std::vector<uint8_t> data;
    std::vector<uint8_t> pixels;  // BGRA (or grey) bytes before the colour-model conversion
    std::vector<uint8_t> layers = {};  // the layer and mask section
  } cases[] = {
      {"grey", 1, 1, {10, 200}, {10, 200}},
      {"duotone", 8, 1, {7, 9}, {7, 9}},
      {"rgb", 3, 3, {1, 2, 3, 4, 5, 6}, {5, 3, 1, 255, 6, 4, 2, 255}},
      // Without a negative layer count a fourth channel is no transparency: alpha stays opaque.
      {"rgb+alpha", 3, 4, {1, 2, 3, 4, 5, 6, 0, 0}, {5, 3, 1, 255, 6, 4, 2, 255}},
      {"rgb+alpha, one layer", 3, 4, {1, 2, 3, 4, 5, 6, 0, 0}, {5, 3, 1, 255, 6, 4, 2, 255},
       {0, 0, 0, 2, 0, 1}},
      // A layer count of -1: the fourth channel is the composite's alpha, whose colours are
      // matted on white (224 at alpha 51 is 100); a fifth channel is not read.
      {"rgb+merged alpha", 3, 4, {224, 255, 204, 255, 255, 10, 51, 255},
       {255, 0, 100, 51, 10, 255, 255, 255}, {0, 0, 0, 2, 0xFF, 0xFF}},
      {"rgb+merged alpha+spot", 3, 5, {224, 255, 204, 255, 255, 10, 51, 255, 9, 9},
       {255, 0, 100, 51, 10, 255, 255, 255}, {0, 0, 0, 2, 0xFF, 0xFF}},
      // Grey with the composite's alpha reads as BGRA; fully transparent pixels are black.
      {"grey+merged alpha", 1, 2, {224, 200, 51, 0}, {100, 100, 100, 51, 0, 0, 0, 0},
       {0, 0, 0, 2, 0xFF, 0xFE}},
      // A section too short to hold the count says nothing.
      {"grey+alpha, short section", 1, 2, {10, 200, 128, 255}, {10, 200}, {0, 0, 0, 2, 0xFF}},
      // CMYK stores 255 - ink; 0 in the file reads back as 255.
      {"cmyk", 4, 4, {0, 255, 10, 20, 30, 40, 50, 60}, {255, 245, 225, 205, 0, 235, 215, 195}},
      {"cmyk+alpha",
       4,
       5,
       {0, 0, 0, 0, 0, 0, 0, 0, 9, 9},
       {255, 255, 255, 255, 255, 255, 255, 255}},
      // Lab: a and b carry 128 for neutral.
      {"lab", 9, 3, {255, 0, 128, 130, 128, 0}, {255, 0, 0, 255, 0, 2, 0x80, 255}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe r;
    r.mode = c.mode;
    r.channels = c.channels;
    r.width = 2;
    r.data = c.data;
    r.layers = c.layers;
    const Raw d = DecodeRaw(Build(r));
    ASSERT_EQ(d.header, RG_OK);
    EXPECT_EQ(d.decode, RG_OK);
    EXPECT_EQ(d.pixels, c.pixels);
  }
}

TEST(PsdDecode, SixteenAndThirtyTwoBitSamples) {
  Recipe r;
  r.mode = 3;
  r.channels = 3;
  r.depth = 16;
  r.data = {0x12, 0x34, 0xAB, 0xCD, 0xFF, 0xFF};
  Raw d = DecodeRaw(Build(r));
  ASSERT_EQ(d.decode, RG_OK);
  uint16_t px[4];
  std::memcpy(px, d.pixels.data(), 8);
  EXPECT_EQ(px[2], 0x1234);
  EXPECT_EQ(px[1], 0xABCD);
  EXPECT_EQ(px[0], 0xFFFF);
  EXPECT_EQ(px[3], 0xFFFF);

  r.depth = 32;
  r.data.clear();
  for (float f : {0.25f, 0.5f, 2.0f}) {
    uint32_t v;
    std::memcpy(&v, &f, 4);
    Put32(r.data, v);
  }
  d = DecodeRaw(Build(r));
  ASSERT_EQ(d.decode, RG_OK);
  float fx[4];
  std::memcpy(fx, d.pixels.data(), 16);
  EXPECT_EQ(fx[2], 0.25f);
  EXPECT_EQ(fx[1], 0.5f);
  EXPECT_EQ(fx[0], 2.0f);
  EXPECT_EQ(fx[3], 1.0f);
}

TEST(PsdDecode, PackBitsRows) {
  struct Case {
    const char* name;
    uint32_t width, height;
    std::vector<uint8_t> packed;  // the whole channel (behind the count table)
    std::vector<uint8_t> grey;
    EngineResult result;
  } cases[] = {
      {"literal and run", 5, 1, {1, 7, 8, 0xFD, 9}, {7, 8, 9, 9, 9}, RG_OK},
      {"128 does nothing", 3, 1, {0x80, 0xFE, 4}, {4, 4, 4}, RG_OK},
      // A run that passes the end of a row goes on in the next row.
      {"run across rows", 2, 2, {0xFE, 6, 0, 1}, {6, 6, 6, 1}, RG_OK},
      {"literal across rows", 2, 2, {3, 1, 2, 3, 4}, {1, 2, 3, 4}, RG_OK},
      // The data ends early: the rest is 0 and the decode reports it.
      {"truncated", 4, 2, {0xFD, 5}, {5, 5, 5, 5, 0, 0, 0, 0}, RG_E_CORRUPT},
      {"truncated literal", 4, 1, {3, 1, 2}, {1, 2, 0, 0}, RG_E_CORRUPT},
      {"run without value", 2, 1, {0xFF}, {0, 0}, RG_E_CORRUPT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Recipe r;
    r.width = c.width;
    r.height = c.height;
    r.compression = 1;
    for (uint32_t y = 0; y < c.height; ++y) Put16(r.data, 1);  // counts are not used
    r.data.insert(r.data.end(), c.packed.begin(), c.packed.end());
    const Raw d = DecodeRaw(Build(r));
    ASSERT_EQ(d.header, RG_OK);
    EXPECT_EQ(d.decode, c.result);
    EXPECT_EQ(d.pixels, c.grey);
  }
}

TEST(PsdDecode, PackBitsChannelsAndWideSamples) {
  // RGB 3 x 1: each channel one row.
  Recipe r;
  r.mode = 3;
  r.channels = 3;
  r.width = 3;
  r.compression = 1;
  r.data = RleData({{0xFE, 10}, {2, 1, 2, 3}, {0xFF, 200, 0x80, 0, 0}});
  Raw d = DecodeRaw(Build(r));
  ASSERT_EQ(d.decode, RG_OK);
  EXPECT_EQ(d.pixels, (std::vector<uint8_t>{200, 1, 10, 255, 200, 2, 10, 255, 0, 3, 10, 255}));

  // 16-bit grey 2 x 1: the row is unpacked, then byte-swapped.
  Recipe w;
  w.depth = 16;
  w.width = 2;
  w.compression = 1;
  w.data = RleData({{3, 0x01, 0x02, 0xA0, 0xB0}});
  d = DecodeRaw(Build(w));
  ASSERT_EQ(d.decode, RG_OK);
  uint16_t v[2];
  std::memcpy(v, d.pixels.data(), 4);
  EXPECT_EQ(v[0], 0x0102);
  EXPECT_EQ(v[1], 0xA0B0);

  // Large documents: 4-byte counts and an 8-byte layer section length.
  Recipe big = w;
  big.version = 2;
  big.data.clear();
  Put32(big.data, 5);
  big.data.insert(big.data.end(), {3, 0x01, 0x02, 0xA0, 0xB0});
  d = DecodeRaw(Build(big));
  ASSERT_EQ(d.decode, RG_OK);
  std::memcpy(v, d.pixels.data(), 4);
  EXPECT_EQ(v[0], 0x0102);
  EXPECT_EQ(v[1], 0xA0B0);

  // PackBits with 32-bit samples is refused.
  Recipe f;
  f.depth = 32;
  f.compression = 1;
  f.data = RleData({{3, 0, 0, 0, 0}});
  d = DecodeRaw(Build(f));
  EXPECT_EQ(d.header, RG_OK);
  EXPECT_EQ(d.decode, RG_E_UNSUPPORTED);
}

TEST(PsdDecode, AbortFlagEndsTheDecodeQuietly) {
  Recipe r;
  r.mode = 3;
  r.channels = 3;
  r.width = 4;
  r.height = 4;
  r.data.assign(48, 9);
  const std::vector<uint8_t> bytes = Build(r);
  RegisterPsdFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"a.psd");
  auto* reader = new ReaderProbe(source, GetPsdEntry());
  source->Release();
  ASSERT_EQ(reader->ReadHeader(nullptr), RG_OK);
  rgImage* image = CreateImage(PF_BGRA, 4, 4, false);
  const uint8_t abort = 1;
  // The decode stops before the first channel and reports success; the framework turns the set
  // flag into the cancellation code.
  EXPECT_EQ(reader->Decode(image, false, nullptr, &abort), RG_OK);
  EXPECT_NE(image->RowBytes(0)[2], 9);
  EXPECT_EQ(reader->ReadImage(image, false, nullptr, &abort), RG_E_CANCELLED);
  image->Release();
  reader->Release();
}

TEST(PsdDecode, IndexedPalette) {
  Recipe r;
  r.mode = 2;
  r.width = 3;
  r.modeData.assign(768, 0);
  // Entry 1 is (10, 20, 30), entry 2 (200, 100, 50).
  r.modeData[1] = 10;
  r.modeData[256 + 1] = 20;
  r.modeData[512 + 1] = 30;
  r.modeData[2] = 200;
  r.modeData[256 + 2] = 100;
  r.modeData[512 + 2] = 50;
  r.data = {1, 2, 0};
  Decoded d = Decode(Build(r));
  ASSERT_EQ(d.read, RG_OK);
  ASSERT_EQ(d.image->Format(), PF_CLUT);
  const uint32_t* pal = d.image->Palette();
  EXPECT_EQ(pal[1], 0xFF0A141Eu);
  EXPECT_EQ(pal[2], 0xFFC86432u);
  EXPECT_EQ(pal[0], 0xFF000000u);
  EXPECT_EQ(d.Bytes(), (std::vector<uint8_t>{1, 2, 0}));
}

TEST(PsdDecode, ColourModelsThroughTheFramework) {
  // CMYK with no ink is white; full K is black.
  Recipe c;
  c.mode = 4;
  c.channels = 4;
  c.width = 2;
  c.data = {255, 255, 255, 255, 255, 255, 255, 0};
  Decoded d = Decode(Build(c));
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Bytes(), (std::vector<uint8_t>{255, 255, 255, 255, 0, 0, 0, 255}));
  EXPECT_EQ(std::u16string(d.reader->Get(TF_COLORFORMAT)), GetColorModelName(CM_CMYK));

  // Lab: L 100 neutral is white, L 0 black.
  Recipe l;
  l.mode = 9;
  l.channels = 3;
  l.width = 2;
  l.data = {255, 0, 128, 128, 128, 128};
  Decoded lab = Decode(Build(l));
  ASSERT_EQ(lab.read, RG_OK);
  const std::vector<uint8_t> px = lab.Bytes();
  ASSERT_EQ(px.size(), 8u);
  for (int k = 0; k < 3; ++k) {
    EXPECT_GE(px[k], 250) << k;
    EXPECT_LE(px[4 + k], 5) << k;
  }
}

TEST(PsdHostile, HeadersAndSections) {
  auto grey = [] {
    Recipe r;
    r.width = 4;
    r.height = 2;
    r.data.assign(8, 1);
    return r;
  };
  struct Case {
    const char* name;
    Recipe recipe;
    EngineResult info;
    EngineResult read;  // when info succeeds
  };
  std::vector<Case> cases;
  {
    Recipe r = grey();
    r.width = 0x80000000u;
    cases.push_back({"huge width", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.width = 1u << 24;
    r.height = 1u << 24;
    cases.push_back({"huge area", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.height = 0;
    cases.push_back({"no rows", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.modeLength = 0xFFFFFFF0;
    cases.push_back({"colour data past the end", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.resourceLength = 0xFFFFFFFF;
    cases.push_back({"resources past the end", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.layerLength = 100;
    cases.push_back({"layers past the end", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.version = 2;
    r.layerLength = -2;  // 0xFFFFFFFFFFFFFFFE as a 64-bit length
    cases.push_back({"large document layer length", r, RG_E_CORRUPT, 0});
  }
  {
    Recipe r = grey();
    r.compression = 2;
    cases.push_back({"zip compression", r, RG_E_UNSUPPORTED, 0});
  }
  {
    Recipe r = grey();
    r.data.resize(5);
    cases.push_back({"raw data ends early", r, RG_OK, RG_E_CORRUPT});
  }
  {
    Recipe r = grey();
    r.compression = 1;
    r.data = {0, 1};  // not even the count table
    cases.push_back({"rle data ends early", r, RG_OK, RG_E_CORRUPT});
  }
  {
    Recipe r = grey();
    r.width = 6000;
    r.height = 3000;
    r.data.clear();
    cases.push_back({"large picture, no data", r, RG_OK, RG_E_CORRUPT});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> bytes = Build(c.recipe);
    if (c.recipe.version == 2 && c.recipe.layerLength == -2) {
      // Put an all-ones high word in front of the stored low word.
      const size_t at = 30 + 4 + 4;
      bytes[at] = bytes[at + 1] = bytes[at + 2] = bytes[at + 3] = 0xFF;
    }
    Decoded d = Decode(bytes);
    EXPECT_EQ(d.probe, RG_OK);
    EXPECT_EQ(d.info, c.info);
    if (c.info == RG_OK) {
      EXPECT_EQ(d.read, c.read);
    }
  }
  // Every prefix of a valid RLE document fails cleanly or reads.
  Recipe r;
  r.mode = 3;
  r.channels = 3;
  r.width = 3;
  r.compression = 1;
  r.resources = {'8', 'B', 'I', 'M', 0x04, 0x04, 0, 0, 0, 0, 0, 5, 0x1C, 2, 5, 0, 0, 0};
  r.data = RleData({{0xFE, 10}, {2, 1, 2, 3}, {0xFF, 200, 0x80}});
  const std::vector<uint8_t> full = Build(r);
  for (size_t n = 30; n < full.size(); ++n) {
    Decoded d = Decode(std::vector<uint8_t>(full.begin(), full.begin() + n));
    EXPECT_TRUE(d.info == RG_E_CORRUPT || d.read == RG_E_CORRUPT) << n;
  }
}

TEST(PsdHostile, DamagedDocumentsNeverReadOutside) {
  // Random bytes of valid documents (every mode, raw and PackBits) overwritten: every decode ends
  // with a result code; the sanitizer builds check the memory accesses.
  std::vector<Recipe> seeds;
  Recipe rgb;
  rgb.mode = 3;
  rgb.channels = 4;
  rgb.width = 5;
  rgb.height = 3;
  rgb.compression = 1;
  std::vector<std::vector<uint8_t>> rows;
  for (int i = 0; i < 12; ++i) rows.push_back({0xFC, uint8_t(i * 20)});
  rgb.data = RleData(rows);
  seeds.push_back(rgb);
  Recipe pal;
  pal.mode = 2;
  pal.width = 4;
  pal.height = 2;
  pal.modeData.assign(768, 7);
  pal.resources = {'8', 'B',  'I', 'M', 0x04, 0x04, 0,   0,   0,   0,   0,
                   9,   0x1C, 2,   5,   0,    4,    'a', 'b', 'c', 'd', 0};
  pal.data.assign(8, 3);
  seeds.push_back(pal);
  Recipe grey16;
  grey16.depth = 16;
  grey16.width = 3;
  grey16.height = 2;
  grey16.compression = 1;
  grey16.data = RleData({{5, 1, 2, 3, 4, 5, 6}, {0xFB, 9}});
  seeds.push_back(grey16);
  uint32_t state = 12345;
  auto next = [&] {
    state = state * 1103515245u + 12345u;
    return state >> 8;
  };
  for (const Recipe& seed : seeds) {
    const std::vector<uint8_t> good = Build(seed);
    for (int round = 0; round < 400; ++round) {
      std::vector<uint8_t> bytes = good;
      const int hits = 1 + next() % 4;
      for (int k = 0; k < hits; ++k) bytes[4 + next() % (bytes.size() - 4)] = uint8_t(next());
      // Pictures that a damaged size makes large are not decoded (that takes only time).
      Decoded d = Decode(bytes, 1u << 16);
      if (Failed(d.probe)) {
        EXPECT_EQ(d.probe, RG_E_UNKNOWNFORMAT);  // the version was hit
      } else if (d.info == RG_OK) {
        EXPECT_TRUE(d.read == RG_OK || d.read == RG_NOTHING_TO_DO || d.read == RG_E_CORRUPT ||
                    d.read == RG_E_UNSUPPORTED || d.read == RG_E_OUTOFMEMORY)
            << d.read;
      } else {
        EXPECT_TRUE(d.info == RG_E_CORRUPT || d.info == RG_E_UNSUPPORTED ||
                    d.info == RG_E_UNKNOWNFORMAT)
            << d.info;
      }
    }
  }
}

TEST(PsdWrite, Layout) {
  TempDir dir;
  // An indexed image writes a 768-byte palette and mode 2; grey as float gives mode 1, depth 32.
  struct Case {
    PixelFormat format;
    ColorFormat flag;
    uint16_t channels, depth, mode;
    uint32_t modeLength;
  } cases[] = {
      {PF_CLUT, CF_256, 1, 8, 2, 768},  {PF_L, CF_GRAY8, 1, 8, 1, 0},
      {PF_L, CF_GRAYF, 1, 32, 1, 0},    {PF_WL, CF_GRAY16, 1, 16, 1, 0},
      {PF_BGRA, CF_RGB24, 3, 8, 3, 0},  {PF_WBGRA, CF_RGB48, 3, 16, 3, 0},
      {PF_FBGRA, CF_RGBF, 3, 32, 3, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "flag " << c.flag);
    rgImage* image = CreateImage(c.format, 3, 2, false);
    std::memset(image->GetPixels(), 0, image->StrideBytes() * 2);
    if (c.format == PF_CLUT) {
      std::vector<uint32_t> pal(256, 0xFF000000u);
      pal[1] = 0xFF112233u;
      image->GetIImage_CLUT()->SetPalette(pal.data(), 256);
      image->RowBytes(1)[2] = 1;
    }
    const std::string path = dir.Path("w.psd");
    ASSERT_EQ(WritePsd(image, path, c.flag), RG_OK);
    image->Release();
    const std::vector<uint8_t> b = ReadFileBytes(path);
    ASSERT_GE(b.size(), 30u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 4), "8BPS");
    EXPECT_EQ(b[4] << 8 | b[5], 1);
    EXPECT_EQ(b[12] << 8 | b[13], c.channels);
    EXPECT_EQ(b[22] << 8 | b[23], c.depth);
    EXPECT_EQ(b[24] << 8 | b[25], c.mode);
    const uint32_t modeLength = uint32_t(b[26]) << 24 | b[27] << 16 | b[28] << 8 | b[29];
    EXPECT_EQ(modeLength, c.modeLength);
    // Header, colour data, empty resources and layers, compression 0, raw samples.
    const size_t expected = 30 + modeLength + 4 + 4 + 2 + size_t{c.channels} * 6 * (c.depth / 8);
    EXPECT_EQ(b.size(), expected);
    if (c.format == PF_CLUT) {
      EXPECT_EQ(b[30 + 1], 0x11);
      EXPECT_EQ(b[30 + 256 + 1], 0x22);
      EXPECT_EQ(b[30 + 512 + 1], 0x33);
      EXPECT_EQ(b.back(), 1);
    }
    Decoded d = Decode(b);
    EXPECT_EQ(d.read, RG_OK);
  }
  // Other colour formats are refused.
  rgImage* image = CreateImage(PF_BGRA, 2, 2, false);
  EXPECT_EQ(WritePsd(image, dir.Path("x.psd"), CF_RGBA32), RG_E_COLORFORMAT);
  image->Release();
}

}  // namespace
}  // namespace psdtest
