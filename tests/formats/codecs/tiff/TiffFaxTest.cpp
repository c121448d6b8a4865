// CCITT fax pages whose coded rows take more bytes than the decoded ones (dithered and
// checkered pages, a one-pixel page) decode from the whole strip, exactly as libtiff's RGBA
// interface (tiff2rgba) reads them; a fax strip cut short keeps its decoded rows and is reported.
//
// The files in data/fax were made from small bi-level pictures by `tiffcp -c g3`, `-c g3:2d`,
// `-c g4` (one strip) and `gm convert -compress fax` (fill order 2, EOL padding).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TiffTestUtil.h"

namespace {

using namespace tifftest;

std::string FaxPath(const std::string& name) {
  return fmttest::DataPathBeside(__FILE__, "fax/" + name);
}

const char* const kFaxFiles[] = {
    "checker-g3.tif",  // one-dimensional rows of single-pixel runs: 4.5 coded bits per pixel
    "checker-gm.tif",  // the same page through GraphicsMagick, fill order 2
    "lines-g3-2d.tif", // two-dimensional rows alternating with white rows
    "lines-g4.tif",    // the same in Group 4
    "one-g3.tif",      // a single black pixel
    "one-g4.tif",
    "one-gm.tif",
};

TEST(TiffFax, PagesDecodeFromTheWholeStripLikeLibtiff) {
  const std::string magick = Magick();
  if (magick.empty() || !HaveTool("tiff2rgba")) GTEST_SKIP() << "ImageMagick or tiff2rgba missing";
  TempDir dir;
  for (const char* name : kFaxFiles) {
    SCOPED_TRACE(name);
    const std::string path = FaxPath(name);
    Decoded d = DecodeFile(path);
    ASSERT_EQ(d.read, RG_OK);
    ASSERT_TRUE(RunShell("tiff2rgba -c none " + path + " " + dir.Sys("rgba.tif")));
    ASSERT_TRUE(RunShell(magick + " " + dir.Sys("rgba.tif") + " -depth 16 pam:" + dir.Sys("rgba.pam")));
    const Pam expected = ReadPam(dir.Sys("rgba.pam"));
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(d.image->Width(), expected.width);
    ASSERT_EQ(d.image->Height(), expected.height);
    EXPECT_EQ(MaxDiff(Rgba16(d.image), expected.rgba), 0u);
  }
}

// One-dimensional Group 3 pages written without EOL codes (they are optional there): the files
// g3-1d-noeol*.tif are the g3-1d-eol*.tif files that tiffcp wrote with their EOL codes taken out
// (strip-eols.py), so they hold the same rows, as libtiff reads them with their EOL codes. (The
// libtiff of Debian 12 reads the pages without EOL codes as blank rows.)
TEST(TiffFax, Group3PagesWithoutEolsReadAsTheirRowsWithEols) {
  const std::string magick = Magick();
  if (magick.empty() || !HaveTool("tiff2rgba")) GTEST_SKIP() << "ImageMagick or tiff2rgba missing";
  TempDir dir;
  const struct {
    const char* withoutEols;
    const char* withEols;
  } cases[] = {
      {"g3-1d-noeol.tif", "g3-1d-eol.tif"},
      {"g3-1d-noeol-strips.tif", "g3-1d-eol-strips.tif"},  // strips of 16 rows
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.withoutEols);
    Decoded d = DecodeFile(FaxPath(c.withoutEols));
    ASSERT_EQ(d.info, RG_OK);
    EXPECT_EQ(d.read, RG_OK);
    ASSERT_TRUE(d.image);
    ASSERT_TRUE(RunShell("tiff2rgba -c none " + FaxPath(c.withEols) + " " + dir.Sys("rgba.tif")));
    ASSERT_TRUE(RunShell(magick + " " + dir.Sys("rgba.tif") + " -depth 16 pam:" + dir.Sys("rgba.pam")));
    const Pam expected = ReadPam(dir.Sys("rgba.pam"));
    ASSERT_TRUE(expected.ok);
    ASSERT_EQ(d.image->Width(), expected.width);
    ASSERT_EQ(d.image->Height(), expected.height);
    EXPECT_EQ(MaxDiff(Rgba16(d.image), expected.rgba), 0u);
  }
}

// A strip cut inside its coded rows: the rows before the cut are those of the whole file, the
// result says the picture is incomplete.
TEST(TiffFax, ACutStripKeepsItsRowsAndIsReported) {
  for (const char* name : {"checker-g3.tif", "lines-g3-2d.tif", "lines-g4.tif", "checker-gm.tif"}) {
    SCOPED_TRACE(name);
    const std::vector<uint8_t> bytes = ReadFileBytes(FaxPath(name));
    Decoded whole = Decode(bytes);
    ASSERT_EQ(whole.read, RG_OK);
    // The strip lies between the header and the directory at the end: cut it in the middle by
    // pointing its byte count at half of it.
    std::vector<uint8_t> cut = bytes;
    const uint32_t ifd = uint32_t(cut[4]) | uint32_t(cut[5]) << 8 | uint32_t(cut[6]) << 16 |
                         uint32_t(cut[7]) << 24;
    ASSERT_LT(ifd + 2u, cut.size());
    const uint32_t entries = cut[ifd] | cut[ifd + 1] << 8;
    bool patched = false;
    for (uint32_t i = 0; i < entries; ++i) {
      uint8_t* e = cut.data() + ifd + 2 + 12 * i;
      if ((e[0] | e[1] << 8) != 279) continue;
      const uint32_t count = e[8] | e[9] << 8 | e[10] << 16 | uint32_t(e[11]) << 24;
      const uint32_t half = count / 2;
      e[8] = uint8_t(half);
      e[9] = uint8_t(half >> 8);
      e[10] = uint8_t(half >> 16);
      e[11] = uint8_t(half >> 24);
      patched = true;
    }
    ASSERT_TRUE(patched);
    Decoded d = Decode(cut);
    ASSERT_EQ(d.info, RG_OK);
    EXPECT_EQ(d.read, RG_E_CORRUPT);
    ASSERT_TRUE(d.image);
    const std::vector<uint16_t> a = Rgba16(whole.image), b = Rgba16(d.image);
    ASSERT_EQ(a.size(), b.size());
    // The first ten rows (64 pixels each) came from the half that is left.
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 4 * 64 * 10, b.begin()));
    EXPECT_NE(a, b);
  }
}

}  // namespace
