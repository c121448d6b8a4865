// Palettes made for the output of a picture with clear pixels: formats whose palette files keep
// no transparency (BMP, TIFF) spend every entry on the visible colours, and the clear pixels take
// the entry nearest to the colour they hold; PNG and GIF keep a transparent entry. The picture is
// made by ImageMagick, the outputs are read back by Pillow.
#include <gtest/gtest.h>

#include <string>

#include "../support/FormatTestSupport.h"
#include "core/pixel/PixelConvert.h"
#include "formats/framework/FormatModules.h"

namespace {

using namespace fmttest::basics;

TEST(PaletteTransparency, TwoColoursOfAPictureWithAClearHole) {
  if (!HaveTool("convert-im6.q16") || !fmttest::HaveDecoder("pil"))
    GTEST_SKIP() << "ImageMagick or Pillow is not installed";
  RegisterAllFormats();
  TempDir dir;
  // Red left, blue right, a clear 12 x 12 hole across the middle that keeps its colours.
  const std::string input = dir.Sys("hole.png");
  ASSERT_TRUE(RunShell("convert-im6.q16 -size 16x32 xc:'#e01010' -size 16x32 xc:'#1020d0' +append "
                       "-alpha set -region 12x12+10+10 -alpha transparent +region " + input));
  fmttest::Decoded source = fmttest::DecodeFile(input);
  ASSERT_EQ(source.read, RG_OK);
  ASSERT_NE(source.image, nullptr);
  const std::string opaquePam = dir.Sys("hole.pam");
  ASSERT_TRUE(fmttest::ToolToPam("pil", input, opaquePam));
  const fmttest::Pnm picture = fmttest::ReadPnm(opaquePam);
  ASSERT_TRUE(picture.ok);
  const auto clear = [](uint32_t x, uint32_t y) { return x >= 10 && x < 22 && y >= 10 && y < 22; };

  const ConversionOptions saved = *g_ConversionOptions;
  struct Case {
    const char16_t* extension;
    const char16_t* option;
    bool dither;
    bool keepsTransparency;
  } cases[] = {
      {u"bmp", u"Normal", false, false},
      {u"tiff", u"Uncompressed", true, false},
      {u"png", u"Normal", true, true},
      {u"gif", u"Normal", false, true},
  };
  for (const Case& c : cases) {
    const std::string name = "out." + std::string(c.extension, c.extension + 3);
    SCOPED_TRACE(name + (c.dither ? " dithered" : ""));
    g_ConversionOptions->ditherPalette = c.dither ? 1 : 0;
    const std::string output = dir.Sys(name);
    uint32_t bits = 0;
    const EngineResult written =
        fmttest::WriteWith(c.extension, source.image, output, c.option, CF_2, &bits);
    *g_ConversionOptions = saved;
    ASSERT_EQ(written, RG_OK);
    EXPECT_EQ(bits, 1u);
    const std::string pam = dir.Sys(name + ".pam");
    ASSERT_TRUE(fmttest::ToolToPam("pil", output, pam));
    const fmttest::Pnm out = fmttest::ReadPnm(pam);
    ASSERT_TRUE(out.ok);
    ASSERT_EQ(out.width, 32u);
    ASSERT_EQ(out.height, 32u);
    size_t bad = 0;
    for (uint32_t y = 0; y < 32; ++y)
      for (uint32_t x = 0; x < 32; ++x) {
        const uint32_t got = out.bgra[y * 32 + x], want = picture.bgra[y * 32 + x];
        // Where the file keeps transparency the hole stays clear (and one entry goes to it);
        // elsewhere every pixel keeps its colour, the hole's pixels too.
        const bool ok = c.keepsTransparency ? !clear(x, y) || (got >> 24) == 0
                                            : (got | 0xFF000000u) == (want | 0xFF000000u);
        if (!ok && bad++ < 3)
          ADD_FAILURE() << x << "," << y << ": " << std::hex << got << " for " << want;
      }
    EXPECT_EQ(bad, 0u);
  }
}

}  // namespace
