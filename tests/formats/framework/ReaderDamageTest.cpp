// Damaged input across the readers: files cut short report 0x80040208 and keep what their data
// held, files that only lack a trailer read whole, and tiny files claiming huge pictures are
// refused before their image is made. The fixtures are small files made by ImageMagick and
// netpbm (data/damage); the huge claims are built here.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "../support/FormatTestSupport.h"

namespace {

std::string Fixture(const std::string& name) {
  return fmttest::DataPathBeside(__FILE__, ("damage/" + name).c_str());
}

// Reads bytes as a file called name (the format found by the name's extension, then by content)
// with all its frames.
struct Read {
  EngineResult result = RG_E_GENERAL;
  std::vector<std::vector<uint32_t>> frames;  // each frame as BGRA, rows top-down
  uint32_t width = 0;

  Read(const std::vector<uint8_t>& bytes, const std::string& name) {
    RegisterAllFormats();
    const std::u16string wide(name.begin(), name.end());
    rgMemoryBlock* source = rgMemoryBlock::CreateCopy(
        bytes.data(), static_cast<uint32_t>(bytes.size()), (u"/d/" + wide).c_str());
    if (!source) return;
    // The entry of the name's extension first, then the others, as opening a file tries them.
    const int32_t index = g_FormatRegistry.DetectFormat(source, true);
    if (index < 0) {
      result = RG_E_UNKNOWNFORMAT;
      source->Release();
      return;
    }
    const FormatEntry* entry = g_FormatRegistry.EntryAt(index);
    rgIFileReader* reader = entry->createReader(source, entry);
    source->Release();
    if (!reader) return;
    result = reader->ReadInfo(nullptr);
    if (Succeeded(result)) {
      rgImage* image = nullptr;
      result = CreateImageForReader(reader, &image, false, false);
      if (Succeeded(result)) {
        result = reader->ReadImage(image, true, nullptr, nullptr);
        // A damaged file keeps the frames read and what the last one held.
        if (Succeeded(result) || result == RG_E_CORRUPT) {
          width = image->Width();
          for (rgImage* f = image; f; f = f->GetFrame().next) {
            rgImage* bgra = f->Clone(false, false, 0, PF_BGRA);
            if (!bgra) continue;
            std::vector<uint32_t> px;
            for (uint32_t y = 0; y < bgra->Height(); ++y) {
              const uint32_t* row = reinterpret_cast<const uint32_t*>(bgra->RowBytes(y));
              px.insert(px.end(), row, row + bgra->Width());
            }
            frames.push_back(std::move(px));
            bgra->Release();
          }
        }
      }
      if (image) image->Release();
    }
    reader->Release();
  }

  // Rows of frame f equal to the same row of whole, leaving out rows that are one flat colour
  // (a blank row proves nothing).
  size_t RowsMatching(const Read& whole, size_t f) const {
    if (f >= frames.size() || f >= whole.frames.size() || width == 0) return 0;
    const std::vector<uint32_t>& a = frames[f];
    const std::vector<uint32_t>& b = whole.frames[f];
    if (a.size() != b.size()) return 0;
    size_t rows = 0;
    for (size_t start = 0; start + width <= a.size(); start += width) {
      bool flat = true, same = true;
      for (size_t x = 0; x < width; ++x) {
        flat &= a[start + x] == a[start];
        same &= a[start + x] == b[start + x];
      }
      if (same && !flat) ++rows;
    }
    return rows;
  }
};

// Every fixture cut at k/16 (k = 1..15) of the bytes up to the end of its pixel data: never a
// success. Cuts from three quarters on lie in the pixel data: they give 0x80040208 and keep rows
// of the whole picture.
TEST(ReaderDamage, FilesCutShortAreReportedAndKeepTheirRows) {
  struct Fixture_ {
    const char* name;
    size_t behindPixels;  // bytes behind the pixel data (palette, padding)
    // The colours lie behind the pixels (a palette) or the channels one after the other (planes):
    // a cut spoils every row, which are then checked by the result only.
    bool spoilsEveryRow = false;
  } fixtures[] = {
      {"plain.gif", 1},     {"interlaced.gif", 1}, {"anim.gif", 1},     {"plain.pbm", 0},
      {"raw.pbm", 0},       {"plain.pgm", 0},      {"raw.pgm", 0},      {"plain.ppm", 0},
      {"raw.ppm", 0},       {"rle24.iff", 0},      {"rle-cmap.iff", 0}, {"cmap.iff", 0},
      {"rle256.pcx", 769, true},  {"rle24.pcx", 0},      {"pal8.ico", 0},     {"rgba.ico", 0},
      {"grey.fits", 2880},  {"rgb.fits", 2880},    {"raw.tga", 0},      {"rle.tga", 0},
      {"raw.ras", 0},       {"rle.psd", 0, true},  {"raw.psd", 0, true},      {"rgb24.bmp", 0},
      {"rle8.bmp", 0},      {"rle4.bmp", 0},       {"rle.hdr", 0},
      // A LogLuv RLE strip (tiffcp -c sgilog from a float RGB picture), the directory moved in
      // front of the strip so that the cuts land in the strip.
      {"logluv.tif", 0},
      // Arithmetic-coded JPEG (cjpeg -arithmetic, sequential and progressive): behind the
      // pixels, the EOI marker. A cut before the progressive file's last scan leaves every row
      // without its later refinements.
      {"arith.jpg", 2},     {"arith-prog.jpg", 2, true},
  };
  for (const Fixture_& f : fixtures) {
    SCOPED_TRACE(f.name);
    const std::vector<uint8_t> bytes = fmttest::ReadFileBytes(Fixture(f.name));
    ASSERT_GT(bytes.size(), f.behindPixels);
    const Read whole(bytes, f.name);
    ASSERT_EQ(whole.result, RG_OK);
    ASSERT_FALSE(whole.frames.empty());
    const size_t pixelsEnd = bytes.size() - f.behindPixels;
    for (size_t k = 1; k <= 15; ++k) {
      SCOPED_TRACE(k);
      const size_t length = pixelsEnd * k / 16;
      const Read cut(std::vector<uint8_t>(bytes.begin(), bytes.begin() + length), f.name);
      EXPECT_TRUE(Failed(cut.result)) << std::hex << cut.result;
      if (k >= 12) {
        EXPECT_EQ(cut.result, RG_E_CORRUPT);
        ASSERT_FALSE(cut.frames.empty());
        if (!f.spoilsEveryRow) {
          EXPECT_GE(cut.RowsMatching(whole, 0), 1u);
        }
      }
    }
  }
}

// An animation cut inside its second frame keeps the first frame whole and the rows of the
// second that its data held.
TEST(ReaderDamage, AnAnimationCutInALaterFrameKeepsTheFramesBeforeIt) {
  const std::vector<uint8_t> bytes = fmttest::ReadFileBytes(Fixture("anim.gif"));
  const Read whole(bytes, "anim.gif");
  ASSERT_EQ(whole.result, RG_OK);
  ASSERT_EQ(whole.frames.size(), 2u);
  const Read cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - 80), "anim.gif");
  EXPECT_EQ(cut.result, RG_E_CORRUPT);
  ASSERT_EQ(cut.frames.size(), 2u);
  EXPECT_EQ(cut.frames[0], whole.frames[0]);
  EXPECT_GE(cut.RowsMatching(whole, 1), 1u);
  EXPECT_NE(cut.frames[1], whole.frames[1]);
}

// Cuts behind the pixel data: a missing trailer or padding alone reads whole, like the complete
// file; a palette cut short is damage.
TEST(ReaderDamage, WhatACutBehindThePixelsCosts) {
  struct Case {
    const char* fixture;
    size_t dropped;  // bytes taken off the end
    const char* what;
    EngineResult want;
  } cases[] = {
      {"plain.gif", 1, "the GIF trailer", RG_OK},
      {"anim.gif", 1, "the GIF trailer of an animation", RG_OK},
      {"grey.fits", 2880, "the FITS padding block", RG_OK},
      {"grey.fits", 1000, "part of the FITS padding", RG_OK},
      {"rle256.pcx", 400, "half the PCX palette", RG_E_CORRUPT},
      {"arith.jpg", 2, "the EOI of an arithmetic-coded JPEG", RG_OK},
      {"arith-prog.jpg", 2, "the EOI of a progressive arithmetic-coded JPEG", RG_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.fixture) + ": " + c.what);
    const std::vector<uint8_t> bytes = fmttest::ReadFileBytes(Fixture(c.fixture));
    ASSERT_GT(bytes.size(), c.dropped);
    const Read whole(bytes, c.fixture);
    ASSERT_EQ(whole.result, RG_OK);
    const Read cut(std::vector<uint8_t>(bytes.begin(), bytes.end() - c.dropped), c.fixture);
    EXPECT_EQ(cut.result, c.want);
    if (c.want == RG_OK) {
      EXPECT_EQ(cut.frames, whole.frames);
    }
  }
}

// ---- huge claims ---------------------------------------------------------------------------

void Put16Le(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32Le(std::vector<uint8_t>& v, uint32_t x) {
  Put16Le(v, x & 0xFFFF);
  Put16Le(v, x >> 16);
}
void Put16Be(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void Put32Be(std::vector<uint8_t>& v, uint32_t x) {
  Put16Be(v, x >> 16);
  Put16Be(v, x & 0xFFFF);
}
void Text(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

constexpr uint32_t kSide = 23000;

std::vector<uint8_t> GifFrameClaim(uint32_t w, uint32_t h) {
  std::vector<uint8_t> v;
  Text(v, "GIF89a");
  Put16Le(v, 37);
  Put16Le(v, 23);
  v.insert(v.end(), {0x80, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0x2C});
  Put16Le(v, 0);
  Put16Le(v, 0);
  Put16Le(v, w);
  Put16Le(v, h);
  v.insert(v.end(), {0, 2, 2, 0x44, 1, 0, 0x3B});
  return v;
}

std::vector<uint8_t> IffClaim() {
  std::vector<uint8_t> bmhd;
  Put16Be(bmhd, kSide);
  Put16Be(bmhd, kSide);
  Put32Be(bmhd, 0);
  bmhd.insert(bmhd.end(), {8, 0, 1, 0});
  Put16Be(bmhd, 0);
  bmhd.insert(bmhd.end(), {1, 1});
  Put16Be(bmhd, kSide);
  Put16Be(bmhd, kSide);
  std::vector<uint8_t> form;
  Text(form, "ILBMBMHD");
  Put32Be(form, static_cast<uint32_t>(bmhd.size()));
  form.insert(form.end(), bmhd.begin(), bmhd.end());
  Text(form, "BODY");
  Put32Be(form, 20);
  for (int i = 0; i < 10; ++i) form.insert(form.end(), {0x81, 0});
  std::vector<uint8_t> v;
  Text(v, "FORM");
  Put32Be(v, static_cast<uint32_t>(form.size()));
  v.insert(v.end(), form.begin(), form.end());
  return v;
}

std::vector<uint8_t> PcxClaim() {
  std::vector<uint8_t> v(128, 0);
  v[0] = 10, v[1] = 5, v[2] = 1, v[3] = 8, v[65] = 1;
  v[8] = uint8_t(kSide - 1), v[9] = uint8_t((kSide - 1) >> 8);
  v[10] = uint8_t(kSide - 1), v[11] = uint8_t((kSide - 1) >> 8);
  v[66] = uint8_t(kSide), v[67] = uint8_t(kSide >> 8);
  for (int i = 0; i < 600; ++i) v.insert(v.end(), {0xFF, 0});
  return v;
}

std::vector<uint8_t> TgaClaim() {
  std::vector<uint8_t> v = {0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  Put16Le(v, kSide);
  Put16Le(v, kSide);
  v.insert(v.end(), {24, 0x20});
  for (int i = 0; i < 20; ++i) v.insert(v.end(), {0xFF, 0, 0, 0});
  return v;
}

std::vector<uint8_t> BmpRleClaim() {
  std::vector<uint8_t> v;
  const uint32_t offset = 14 + 40 + 1024;
  Text(v, "BM");
  Put32Le(v, offset + 2);
  Put32Le(v, 0);
  Put32Le(v, offset);
  for (uint32_t x : {40u, kSide, kSide}) Put32Le(v, x);
  Put16Le(v, 1);
  Put16Le(v, 8);
  for (uint32_t x : {1u, 0u, 0u, 0u, 256u, 0u}) Put32Le(v, x);
  v.resize(offset, 0);
  v.insert(v.end(), {0, 1});
  return v;
}

std::vector<uint8_t> PsdClaim() {
  std::vector<uint8_t> v;
  Text(v, "8BPS");
  Put16Be(v, 1);
  v.resize(v.size() + 6, 0);
  Put16Be(v, 3);
  Put32Be(v, kSide);
  Put32Be(v, kSide);
  Put16Be(v, 8);
  Put16Be(v, 3);
  for (int i = 0; i < 3; ++i) Put32Be(v, 0);
  Put16Be(v, 1);
  v.resize(v.size() + 60, 0);
  return v;
}

std::vector<uint8_t> FitsClaim() {
  const std::string cards[] = {"SIMPLE  =                    T", "BITPIX  =                    8",
                               "NAXIS   =                    2", "NAXIS1  =                23000",
                               "NAXIS2  =                23000", "END"};
  std::vector<uint8_t> v;
  for (const std::string& c : cards) {
    Text(v, c);
    v.resize(v.size() + 80 - c.size(), ' ');
  }
  v.resize(2880, ' ');
  v.resize(2980, 0);
  return v;
}

std::vector<uint8_t> IcoClaim() {
  std::vector<uint8_t> v;
  for (uint32_t x : {0u, 1u, 1u}) Put16Le(v, x);
  v.insert(v.end(), {0, 0, 0, 0});
  Put16Le(v, 1);
  Put16Le(v, 32);
  Put32Le(v, 100);
  Put32Le(v, 22);
  for (uint32_t x : {40u, 20000u, 40000u}) Put32Le(v, x);
  Put16Le(v, 1);
  Put16Le(v, 32);
  v.resize(v.size() + 24 + 60, 0);
  return v;
}

std::vector<uint8_t> TextClaim(const std::string& header, size_t data) {
  std::vector<uint8_t> v(header.begin(), header.end());
  v.resize(v.size() + data, 0);
  return v;
}

// A few bytes to 3 KB claiming pictures of hundreds of megabytes to gigabytes: refused as damaged
// by the check that comes before the image is made (CreateImageForReader), so nothing of their
// size is ever allocated.
TEST(ReaderDamage, TinyFilesClaimingHugePicturesAreRefusedBeforeAllocation) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"screen.gif", GifFrameClaim(18699, 24941)},
      {"a.ppm", TextClaim("P6\n23000 23000\n255\n", 100)},
      {"a.pbm", TextClaim("P4\n46000 46000\n", 100)},
      {"a.pgm", TextClaim("P2\n23000 23000\n255\n", 2000)},
      {"a.iff", IffClaim()},
      {"a.pcx", PcxClaim()},
      {"a.tga", TgaClaim()},
      {"a.bmp", BmpRleClaim()},
      {"a.psd", PsdClaim()},
      {"a.fits", FitsClaim()},
      {"a.ico", IcoClaim()},
      {"a.hdr", TextClaim("#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 23000 +X 23000\n", 40)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegisterAllFormats();
    const std::u16string wide(c.name, c.name + std::strlen(c.name));
    const int32_t index = g_FormatRegistry.FindFormatByExtension(wide.c_str(), false);
    ASSERT_GE(index, 0);
    const FormatEntry* entry = g_FormatRegistry.EntryAt(index);
    rgMemoryBlock* source = rgMemoryBlock::CreateCopy(
        c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), (u"/d/" + wide).c_str());
    ASSERT_NE(source, nullptr);
    ASSERT_EQ(entry->probe(source), RG_OK);
    rgIFileReader* reader = entry->createReader(source, entry);
    source->Release();
    ASSERT_NE(reader, nullptr);
    const EngineResult info = reader->ReadInfo(nullptr);
    if (Succeeded(info)) {
      // The claim is read as stated: far more than the file's bytes can account for.
      EXPECT_GT(uint64_t{reader->GetWidth()} * reader->GetHeight(), uint64_t{64} << 20);
      rgImage* image = nullptr;
      EXPECT_EQ(CreateImageForReader(reader, &image, false, false), RG_E_CORRUPT);
      EXPECT_EQ(image, nullptr);
      // Read into a small image of the caller's, the decode's own image is refused as well.
      rgImage* small = CreateImage(PF_BGRA, 8, 8, false);
      ASSERT_NE(small, nullptr);
      EXPECT_EQ(reader->ReadImage(small, true, nullptr, nullptr), RG_E_CORRUPT);
      small->Release();
    } else {
      EXPECT_EQ(info, RG_E_CORRUPT);
    }
    reader->Release();
  }
}

// The same claims with data that really hold such a picture at the format's densest coding are
// decoded: a blank GIF frame of 18699 x 24941 in LZW codes of full length.
TEST(ReaderDamage, HugePicturesTheirDataCanHoldAreNotRefused) {
  RegisterAllFormats();
  const std::vector<uint8_t> claim = GifFrameClaim(18699, 24941);
  // The frame's data as sub-blocks long enough for the picture at 2730 pixels per byte.
  const uint64_t need = uint64_t{18699} * 24941 / 2730 + 1;
  std::vector<uint8_t> bytes(claim.begin(), claim.end() - 6);
  bytes.push_back(2);  // minimum code size
  for (uint64_t left = need; left > 0;) {
    const uint8_t n = left > 255 ? 255 : static_cast<uint8_t>(left);
    bytes.push_back(n);
    bytes.resize(bytes.size() + n, 0);
    left -= n;
  }
  bytes.insert(bytes.end(), {0, 0x3B});
  const int32_t index = g_FormatRegistry.FindFormatByExtension(u"a.gif", false);
  ASSERT_GE(index, 0);
  const FormatEntry* entry = g_FormatRegistry.EntryAt(index);
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"/d/a.gif");
  ASSERT_NE(source, nullptr);
  rgIFileReader* reader = entry->createReader(source, entry);
  source->Release();
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
  auto* checked = dynamic_cast<rgFileReaderX*>(reader);
  ASSERT_NE(checked, nullptr);
  EXPECT_TRUE(checked->DecodedSizeIsPlausible(reader->GetWidth(), reader->GetHeight()));
  reader->Release();
}

}  // namespace
