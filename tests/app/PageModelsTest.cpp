// The option pages' models without any window: what a row and each page show of the settings,
// how what they show (or what was typed) goes back into the settings, which controls are
// enabled, and a page that stays after a failed check.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "PageTestSupport.h"
#include "app/PageModels.h"

namespace {

using namespace pagetest;

// Fixture for every test below; S() and the zzq_, zzp_, bmp_ and out_ members come from PageTest,
// and the tests write into S() directly, then read back what the models stored there.
class PageModelsTest : public PageTest {};

// Returns the visible texts of a choice list in list order, so a whole list can be compared with
// one expected vector.
std::vector<WString> Texts(const ChoiceList& choices) {
  std::vector<WString> texts;
  for (const ChoiceList::Item& item : choices.items) texts.push_back(item.text);
  return texts;
}

TEST_F(PageModelsTest, ARowIsShownWithItsChoicesAndTakenInAsShown) {
  // Copies the fixture's format indices into locals, so the aggregate initializers of the case
  // table below can use them.
  const int32_t bmp = bmp_, zzp = zzp_, zzq = zzq_;
  // The four colours the "Plain" option is expected to offer; together with "Auto color" they make
  // the five colour choices checked later.
  const uint32_t plainMask = CF_2 | CF_16 | CF_256 | CF_GRAY8;
  struct Case {
    const char* what;
    int row;
    OutputFormatRow given;
    // What the row holds after ShowRow, not what it held before; the following fields up to
    // colorShown are expectations too.
    int32_t format;            // taken in
    const char16_t* subFormat;
    uint32_t color;
    int32_t parameter;
    const char16_t* shown;     // the parameter edit
    const char16_t* colorShown;
    bool inUse;
  };
  // Worked example: a row of ZZQ with "Quality" and parameter 0, with the last quality at 60, is
  // expected to come back holding 60 and showing "60 %". A parameter of 0 means "take the last
  // value of this kind".
  const Case cases[] = {
      {"a BMP row of 256 colours", 0, {bmp, CF_256, 0, u"RLE compressed"}, bmp,
       u"RLE compressed", CF_256, 0, u"", u"256 clrs", true},
      {"a quality of 0 shows the last quality", 0, {zzq, CF_RGB24, 0, u"Quality"}, zzq,
       u"Quality", CF_RGB24, 60, u"60 %", u"24-bit clr", true},
      {"a quality kept, grey", 0, {zzq, CF_GRAY8, 150, u"Quality"}, zzq, u"Quality", CF_GRAY8,
       150, u"150 %", u"8-bit gray", true},
      {"a target size from the last one", 0, {zzq, CF_RGB24, 0, u"Target size"}, zzq,
       u"Target size", CF_RGB24, 321, u"321 KB", u"24-bit clr", true},
      {"an option without parameter and a colour it does not offer", 0,
       {zzq, CF_RGB24, 7, u"Plain"}, zzq, u"Plain", plainMask, 0, u"", u"Auto color", true},
      {"an unknown option name takes the first option", 0, {zzq, CF_RGB24, 60, u"Nope"}, zzq,
       u"Quality", CF_RGB24, 60, u"60 %", u"24-bit clr", true},
      {"a factor from the last one", 0, {zzp, CF_RGB24, 0, u"Factor"}, zzp, u"Factor", CF_RGB24,
       3, u"3 x", u"24-bit clr", true},
      {"a row not in use", 3, {zzq, 0, 0, u"Plain"}, zzq, u"Plain", plainMask, 0, u"",
       u"Auto color", false},
  };
  // Each case rewrites the last values, because ShowRow writes back into the settings and one case
  // must not lean on another's write-back.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S().iOutFormats = 2;
    S().iLastQualityPercent = 60;
    S().iLastSizeKB = 321;
    S().iLastXFactor = 3;
    S().rows[c.row] = c.given;
    // ShowRow both builds the model and takes the shown choices into the row, so the row is read
    // again only after this call.
    const OutputRowModel m = ShowRow(S(), c.row);
    const OutputFormatRow& r = S().rows[c.row];
    EXPECT_EQ(r.iFormatId, c.format);
    EXPECT_EQ(WString(r.szSubFormat), c.subFormat);
    EXPECT_EQ(r.iColorFormat, c.color);
    EXPECT_EQ(r.iCompParam, c.parameter);
    EXPECT_EQ(m.formats.SelectedData(-1), c.format);
    EXPECT_EQ(m.subFormats.SelectedText(), c.subFormat);
    EXPECT_EQ(m.parameter, c.shown);
    // The parameter edit counts as present exactly when it shows some text, as in the "Plain" and
    // BMP cases, where it is empty.
    EXPECT_EQ(m.hasParameter, c.shown[0] != 0);
    EXPECT_EQ(m.colors.SelectedText(), c.colorShown);
    EXPECT_EQ(m.colors.SelectedData(-1), c.color);
    EXPECT_EQ(m.inUse, c.inUse);
  }
  // The formats are every writable one, in the registry's order, "EXT - description".
  const OutputRowModel m = ShowRow(S(), 0);
  // The first format listed carries the registry index of the first writable format as its data,
  // so the list starts where the registry does.
  EXPECT_EQ(m.formats.items.front().data, apptest::FirstWritableIndex());
  std::vector<WString> texts = Texts(m.formats);
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"ZZQ - Test options format"), texts.end());
  EXPECT_NE(std::find(texts.begin(), texts.end(), u"BMP - Windows bitmap format"), texts.end());
  // A format beyond the registry or below 0 is taken as the first writable one.
  for (int32_t format : {g_FormatRegistry.Count() + 5, -3}) {
    S().rows[0] = {format, CF_RGB24, 0, u"Normal"};
    EXPECT_EQ(ShowRow(S(), 0).formats.selected, 0);
    EXPECT_EQ(S().rows[0].iFormatId, apptest::FirstWritableIndex());
  }
}

TEST_F(PageModelsTest, ChangingARowsOptionSettlesItsParameterAndColours) {
  S().iLastQualityPercent = 75;
  // A row with its own quality of 80; the test checks further down that switching options drops
  // this 80 in favour of the last quality.
  S().rows[0] = {zzq_, CF_GRAY8, 80, u"Quality"};
  OutputRowModel m = ShowRow(S(), 0);
  // The option list of ZZQ, in its order; the colour list for "Quality" offers only auto, grey and
  // 24-bit.
  EXPECT_EQ(Texts(m.subFormats), (std::vector<WString>{u"Quality", u"Target size", u"Plain"}));
  EXPECT_EQ(Texts(m.colors), (std::vector<WString>{u"Auto color", u"8-bit gray", u"24-bit clr"}));
  // An option without parameter: none, and the edit is empty.
  TakeRowSubFormat(S(), 0, u"Plain", &m);
  EXPECT_EQ(S().rows[0].iCompParam, 0);
  EXPECT_FALSE(m.hasParameter);
  EXPECT_EQ(m.parameter, u"");
  // The five are "Auto color" plus the four colours of plainMask.
  EXPECT_EQ(m.colors.items.size(), 5u);
  // Grey is among Plain's colours too, so the row keeps it rather than falling back to auto.
  EXPECT_EQ(S().rows[0].iColorFormat, static_cast<uint32_t>(CF_GRAY8));  // offered again
  // Back to the quality: the last quality, not the 80 the row had.
  TakeRowSubFormat(S(), 0, u"Quality", &m);
  // 75 is the last quality set above, not the row's earlier 80.
  EXPECT_EQ(S().rows[0].iCompParam, 75);
  EXPECT_EQ(m.parameter, u"75 %");
  // Another option of another kind starts from that kind's last value.
  S().iLastSizeKB = 40;
  // Target size starts from the last size in KB, set to 40 just before; the row's grey is expected
  // to give way to 24-bit.
  TakeRowSubFormat(S(), 0, u"Target size", &m);
  EXPECT_EQ(S().rows[0].iCompParam, 40);
  EXPECT_EQ(S().rows[0].iColorFormat, static_cast<uint32_t>(CF_RGB24));  // "Auto color" of 24-bit
  // Another format lists its own options and selects the first.
  TakeRowFormat(S(), 0, bmp_, &m);
  EXPECT_EQ(S().rows[0].iFormatId, bmp_);
  EXPECT_EQ(m.subFormats.selected, 0);
  EXPECT_EQ(WString(S().rows[0].szSubFormat), m.subFormats.items[0].text);
  EXPECT_EQ(S().rows[0].iCompParam, 0);
  TakeRowColor(S(), 0, CF_16);
  EXPECT_EQ(S().rows[0].iColorFormat, static_cast<uint32_t>(CF_16));
}

TEST_F(PageModelsTest, RowsInUseStayContiguousAndPalettesFollowTheColour) {
  struct RowCase {
    int row;
    bool checked;
    int after;
  };
  // Ticking row r makes r + 1 rows in use, and unticking row r leaves r, never fewer than one: row
  // 0 unticked still gives 1, so the rows in use stay a contiguous run from row 0.
  for (const RowCase& c : std::vector<RowCase>{{5, true, 6}, {1, false, 1}, {0, false, 1},
                                                {7, true, 8}, {3, false, 3}})
    EXPECT_EQ(RowsInUseAfterCheck(c.row, c.checked), c.after) << c.row << " " << c.checked;
  for (uint32_t n : {0u, 1u, 3u, 8u, 99u}) {
    S().iOutFormats = n;
    // The stored count is read clamped to 1 through 8; 0 reads as 1 and 99 reads as 8.
    EXPECT_EQ(RowsInUse(S()), n < 1 ? 1 : n > 8 ? 8 : static_cast<int>(n)) << n;
  }
  struct PaletteCase {
    uint32_t color;
    bool dither, palettes;
  };
  // Palette colours (2 and 256) switch on both dithering and palettes, grey only dithering, and
  // 24-bit neither; a mask of 24-bit with 256 is expected to dither without palettes.
  for (const PaletteCase& c : std::vector<PaletteCase>{{CF_2, true, true},
                                                       {CF_256, true, true},
                                                       {CF_GRAY8, true, false},
                                                       {CF_RGB24, false, false},
                                                       {CF_RGB24 | CF_256, true, false}}) {
    const PaletteSwitches p = PaletteSwitchesFor(c.color);
    EXPECT_EQ(p.dither, c.dither) << c.color;
    EXPECT_EQ(p.palettes, c.palettes) << c.color;
  }
}

// Page 302: what it shows of the settings, and what a user's typing makes of them.
TEST_F(PageModelsTest, OutputOptionsShowTheSettingsAndStoreWhatWasTyped) {
  // Every case stores through ToSettings and so changes the settings, so each one starts again
  // from this same state.
  const auto prepare = [this] {
    apptest::ResetSettings();
    SetText(S().szOutDir, plat::FromUtf8(out_));
    // A negative level count; the page is expected to show it as "3" with the first choice
    // selected, the sign going into the choice.
    S().iKeepSubDirLevels = -3;
    // The resize factor is kept in thousandths: 12345 is 12.345 and is shown rounded to two
    // decimals as "12.35".
    S().i3ResizeFactor = 12345;
    S().iResizeX = 1024;
    S().iResizeY = 768;
    S().eResize = 2;
    S().eResizeMethod = 6;
    S().iSetPPI = 150;
    S().iOutFormats = 3;
    // Row 0 with quality 0, so the parameter shown comes from the last quality, 70.
    S().rows[0] = {zzq_, CF_RGB24, 0, u"Quality"};
    S().iLastQualityPercent = 70;
  };
  prepare();
  const OutputOptionsModel shown = OutputOptionsModel::FromSettings(S());
  EXPECT_EQ(shown.outDir, plat::FromUtf8(out_));
  EXPECT_EQ(shown.rowParameter, u"70 %");
  EXPECT_EQ(shown.keepLevels, u"3");
  EXPECT_EQ(shown.keepLevelsChoice.selected, 0);
  EXPECT_EQ(shown.resizeFactor, u"12.35");
  EXPECT_EQ(shown.resizeSize, u"1024 x 768");
  EXPECT_TRUE(shown.resizeToFit);
  EXPECT_FALSE(shown.resizeByFactor);
  EXPECT_EQ(shown.resizeMethods.SelectedData(-1), 6);
  EXPECT_EQ(shown.ppi, u"150");
  EXPECT_TRUE(shown.multipleFormats);
  // The sizes offered for fitting: 23 entries, the densities ending at 1200.
  EXPECT_EQ(OfferedSizes().items.size(), 23u);
  EXPECT_EQ(OfferedDensities().items.back().text, u"1200");

  struct Case {
    const char* what;
    std::function<void(OutputOptionsModel&)> type;
    std::function<void()> expect;
  };
  // Each case changes some fields of a freshly shown model as a user would, stores it, and checks
  // the settings.
  const Case cases[] = {
      {"a quality above 100 is stored as 100 and remembered",
       [](OutputOptionsModel& m) { m.rowParameter = u"150"; },
       [] {
         // On row 0, a quality is clamped to 100 and also becomes the last quality remembered.
         EXPECT_EQ(S().rows[0].iCompParam, 100);
         EXPECT_EQ(S().iLastQualityPercent, 100);
       }},
      {"a parameter of 0 or none keeps the row's",
       [](OutputOptionsModel& m) { m.rowParameter = u"0"; },
       [] {
         // A typed 0 leaves the row at the 70 it was shown with, and the last quality unchanged.
         EXPECT_EQ(S().rows[0].iCompParam, 70);
         EXPECT_EQ(S().iLastQualityPercent, 70);
       }},
      {"two levels, the lower kept",
       [](OutputOptionsModel& m) {
         // The magnitude comes from the typed number and the sign from the choice: choice 0 stores
         // a negative count, so "2" becomes -2.
         m.keepLevels = u"2";
         m.keepLevelsChoice.selected = 0;
       },
       [] { EXPECT_EQ(S().iKeepSubDirLevels, -2); }},
      {"levels typed negative, the upper discarded",
       [](OutputOptionsModel& m) {
         // Typed "-4" with choice 1 gives 4, so the typed sign is dropped and only the choice
         // decides.
         m.keepLevels = u"-4";
         m.keepLevelsChoice.selected = 1;
       },
       [] { EXPECT_EQ(S().iKeepSubDirLevels, 4); }},
      {"unreadable levels keep the count", [](OutputOptionsModel& m) { m.keepLevels = u"x"; },
       [] { EXPECT_EQ(S().iKeepSubDirLevels, -3); }},
      {"a factor of 33.333 %",
       [](OutputOptionsModel& m) {
         // 33.333 is stored as 33333 thousandths, and shown again as "33.33", two decimals.
         m.resizeFactor = u"33.333";
         m.resizeToFit = false;
         m.resizeByFactor = true;
       },
       [] {
         EXPECT_EQ(S().i3ResizeFactor, 33333);
         EXPECT_EQ(S().eResize, 1u);
         EXPECT_EQ(OutputOptionsModel::FromSettings(S()).resizeFactor, u"33.33");
       }},
      {"unreadable numbers keep the stored values",
       [](OutputOptionsModel& m) {
         m.resizeFactor = u"abc";
         // A negative width makes the whole size unreadable, so neither width nor height changes.
         m.resizeSize = u"-640 x 480";
         m.ppi = u"";
         // No resize method selected keeps the stored method 6.
         m.resizeMethods.selected = -1;
       },
       [] {
         EXPECT_EQ(S().i3ResizeFactor, 12345);
         EXPECT_EQ(S().iResizeX, 1024u);
         EXPECT_EQ(S().iResizeY, 768u);
         EXPECT_EQ(S().iSetPPI, 150);
         EXPECT_EQ(S().eResizeMethod, 6u);
       }},
      {"a size beyond 32 bits is no size",
       [](OutputOptionsModel& m) { m.resizeSize = u"99999999999 x 5"; },
       [] { EXPECT_EQ(S().iResizeX, 1024u); }},
      {"a size typed without blanks",
       [](OutputOptionsModel& m) { m.resizeSize = u"  300x200"; },
       [] {
         EXPECT_EQ(S().iResizeX, 300u);
         EXPECT_EQ(S().iResizeY, 200u);
       }},
      {"no resizing", [](OutputOptionsModel& m) { m.resize = false; },
       [] { EXPECT_EQ(S().eResize, 0u); }},
      {"dithering goes into all three switches",
       [](OutputOptionsModel& m) { m.dither = false; },
       [] {
         EXPECT_EQ(S().options.ditherTo8, 0);
         EXPECT_EQ(S().options.ditherTo15, 0);
         EXPECT_EQ(S().options.ditherPalette, 0);
       }},
      {"the index takes two rows", [](OutputOptionsModel& m) { m.index = true; },
       [] {
         EXPECT_EQ(S().index.bIndex, 1);
         EXPECT_EQ(S().iOutFormats, 2u);
       }},
      {"the source folders keep the output folder",
       [](OutputOptionsModel& m) {
         // Saving next to the sources without the index ignores the typed folder, here empty, and
         // keeps the stored output folder.
         m.saveInSrcDirs = true;
         m.outDir = u"";
       },
       [this] { EXPECT_EQ(WString(S().szOutDir), plat::FromUtf8(out_)); }},
      {"the source folders with the index take the folder typed",
       [](OutputOptionsModel& m) {
         // With the index the output folder is still needed, so the typed one is stored.
         m.saveInSrcDirs = true;
         m.index = true;
         m.outDir = u"/typed/";
       },
       [] { EXPECT_EQ(WString(S().szOutDir), u"/typed/"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    prepare();
    // Each case follows the same order: show the settings, change the model, store it, check.
    OutputOptionsModel m = OutputOptionsModel::FromSettings(S());
    c.type(m);
    m.ToSettings(S());
    c.expect();
  }
}

TEST_F(PageModelsTest, WithoutMoreOptionsTheirOptionsAreSwitchedOff) {
  for (bool more : {false, true}) {
    SCOPED_TRACE(more);
    // The switches of the further options are all on before storing, so the test shows that
    // unticking "more options" clears each of them while ticking keeps them.
    S().bShowMoreOptions = 1;
    S().bUndither = 1;
    S().eFrameType = 2;
    S().bCreateLogFile = 1;
    S().bUseAsciiFileNames = 1;
    S().bNoErrorPrompts = 1;
    // One colour adjustment and one orientation, which become the counts of one each checked at
    // the end.
    S().adjustments.SetContrast(0.3f);
    S().adjustments.SetOrientation(3);
    OutputOptionsModel m = OutputOptionsModel::FromSettings(S());
    m.moreOptions = more;
    m.ToSettings(S());
    EXPECT_EQ(S().bShowMoreOptions, more ? 1 : 0);
    EXPECT_EQ(S().bUndither, more ? 1 : 0);
    EXPECT_EQ(S().eFrameType, more ? 2u : 0u);
    EXPECT_EQ(S().bCreateLogFile, more ? 1 : 0);
    EXPECT_EQ(S().bUseAsciiFileNames, more ? 1 : 0);
    EXPECT_EQ(S().bNoErrorPrompts, more ? 1 : 0);
    EXPECT_EQ(S().adjustments.orientation, more ? 3 : 0);
    EXPECT_EQ(S().adjustments.activeColorCount, more ? 1u : 0u);
    // With more options off, the orientation is reset and both adjustment counts drop to 0, so no
    // adjustment stays active unseen.
    EXPECT_EQ(S().adjustments.activeOtherCount, more ? 1u : 0u);
  }
}

TEST_F(PageModelsTest, OutputOptionsEnableControlsByTheirSwitches) {
  using E = OutputOptionsModel::Enabled;
  struct Case {
    const char* what;
    std::function<void(OutputOptionsModel&)> set;
    // The eight flags are listed in this order in each case's braces.
    E expected;  // outDir, keepSubDirs, keepLevels, multipleFormats, resizeModes, resizeFactor,
                 // resizeBox, ppi
  };
  const Case cases[] = {
      {"nothing ticked", [](OutputOptionsModel&) {},
       {true, true, false, true, false, false, false, false}},
      {"kept sub-folders", [](OutputOptionsModel& m) { m.keepSubDirs = true; },
       {true, true, true, true, false, false, false, false}},
      {"kept sub-folders while saving in the source folders",
       [](OutputOptionsModel& m) { m.keepSubDirs = m.saveInSrcDirs = true; },
       {false, false, false, true, false, false, false, false}},
      {"the source folders with the index",
       [](OutputOptionsModel& m) { m.saveInSrcDirs = m.index = true; },
       {true, false, false, false, false, false, false, false}},
      {"resize by factor", [](OutputOptionsModel& m) { m.resize = m.resizeByFactor = true; },
       {true, true, false, true, true, true, false, false}},
      {"resize to fit", [](OutputOptionsModel& m) { m.resize = m.resizeToFit = true; },
       {true, true, false, true, true, false, true, false}},
      {"a mode chosen without resizing",
       [](OutputOptionsModel& m) { m.resizeToFit = m.resizeByFactor = true; },
       {true, true, false, true, false, false, false, false}},
      {"a pixel density", [](OutputOptionsModel& m) { m.setPpi = true; },
       {true, true, false, true, false, false, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A default model: every case starts with nothing ticked.
    OutputOptionsModel m;
    c.set(m);
    const E e = m.WhatIsEnabled();
    EXPECT_EQ(e.outDir, c.expected.outDir);
    EXPECT_EQ(e.keepSubDirs, c.expected.keepSubDirs);
    EXPECT_EQ(e.keepLevels, c.expected.keepLevels);
    EXPECT_EQ(e.multipleFormats, c.expected.multipleFormats);
    EXPECT_EQ(e.resizeModes, c.expected.resizeModes);
    EXPECT_EQ(e.resizeFactor, c.expected.resizeFactor);
    EXPECT_EQ(e.resizeBox, c.expected.resizeBox);
    EXPECT_EQ(e.ppi, c.expected.ppi);
  }
  // The two switches that change the rows in use at once.
  S().iOutFormats = 5;
  OutputOptionsModel::SetMultipleFormats(S(), true);
  EXPECT_EQ(S().iOutFormats, 5u);
  OutputOptionsModel::SetMultipleFormats(S(), false);
  EXPECT_EQ(S().iOutFormats, 1u);
  OutputOptionsModel::SetMultipleFormats(S(), true);
  EXPECT_EQ(S().iOutFormats, 2u);
  // SetIndex on keeps two rows; off clears the index and leaves one row.
  OutputOptionsModel::SetIndex(S(), true);
  EXPECT_EQ(S().iOutFormats, 2u);
  OutputOptionsModel::SetIndex(S(), false);
  EXPECT_EQ(S().index.bIndex, 0);
  EXPECT_EQ(S().iOutFormats, 1u);
}

TEST_F(PageModelsTest, MultipleFormatsStoreTheParametersAsTyped) {
  S().iOutFormats = 3;
  S().iLastQualityPercent = 60;
  // Any non-zero value reads as ticked and is stored back as 1.
  S().bMultiOutInSubDirs = 6;
  S().rows[1] = {zzq_, CF_RGB24, 0, u"Quality"};
  S().rows[2] = {bmp_, CF_16, 0, u"Normal"};
  MultipleFormatsModel m = MultipleFormatsModel::FromSettings(S());
  EXPECT_EQ(m.parameters[1], u"60 %");
  // BMP "Normal" takes no parameter, so its edit is empty.
  EXPECT_EQ(m.parameters[2], u"");
  EXPECT_TRUE(m.multiOutInSubDirs);
  EXPECT_TRUE(m.rows[2].inUse);
  EXPECT_FALSE(m.rows[3].inUse);
  // Unlike row 0 on the output page, rows here take 150 as typed and leave the last quality at 60.
  m.parameters[1] = u"150";  // no limit here, and no last value remembered
  m.ToSettings(S());
  EXPECT_EQ(S().rows[1].iCompParam, 150);
  EXPECT_EQ(S().iLastQualityPercent, 60);
  EXPECT_EQ(S().bMultiOutInSubDirs, 1);
  // 0 is stored as 0 and shown again from the last value; nothing readable keeps the value.
  m.parameters[1] = u"0";
  m.ToSettings(S());
  EXPECT_EQ(S().rows[1].iCompParam, 0);
  // Showing the page again writes the last quality, 60, back into the row whose parameter was 0;
  // that is why the unreadable "%" next leaves 60 and not 0.
  m = MultipleFormatsModel::FromSettings(S());
  EXPECT_EQ(m.parameters[1], u"60 %");
  m.parameters[1] = u"%";
  m.ToSettings(S());
  EXPECT_EQ(S().rows[1].iCompParam, 60);
}

TEST_F(PageModelsTest, SlidersShowTheAdjustmentsAndStoreThemBack) {
  struct Case {
    const char* what;
    int slider;
    float stored;
    int position;
    bool on;
    float storedBack;
  };
  const Case cases[] = {
      {"contrast", 0, 0.25f, 50, true, 0.25f},
      {"contrast beyond the trackbar", 0, 0.7f, 100, true, 0.5f},
      {"brightness rounded half away from zero", 1, -0.306f, -31, true, -0.31f},
      {"sharpness too small to show", 2, 0.004f, 0, false, 0.0f},
      {"neutral gamma", 4, 1.0f, 100, false, 1.0f},
      {"gamma", 4, 1.5f, 150, true, 1.5f},
      {"gamma of 0", 4, 0.0f, 0, true, 0.0f},
      {"red bias", 5, 0.1f, 20, true, 0.1f},
      {"blue bias beyond the trackbar", 7, -2.0f, -50, true, -0.25f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S().adjustments.Reset();
    (S().adjustments.*kAdjustmentSliders[c.slider].set)(c.stored);
    const MoreOptionsModel m = MoreOptionsModel::FromSettings(S());
    EXPECT_EQ(m.sliderPosition[c.slider], c.position);
    EXPECT_EQ(m.sliderOn[c.slider], c.on);
    // Red, green and blue share their box: the others rest at neutral, ticked with it.
    if (kAdjustmentSliders[c.slider].bias) {
      // The slider indices 5 to 7 are the three colour biases; when one is on, all three are.
      for (int i = 5; i < 8; ++i) EXPECT_EQ(m.sliderOn[i], c.on) << i;
    }
    m.ToSettings(S());
    EXPECT_FLOAT_EQ(S().adjustments.*kAdjustmentSliders[c.slider].field, c.storedBack);
    // A copy is recounted from scratch, so the counts that ToSettings left must agree with the
    // values it stored.
    ColorAdjustments recount = S().adjustments;
    recount.Recount();
    EXPECT_EQ(S().adjustments.activeColorCount, recount.activeColorCount);
    EXPECT_EQ(S().adjustments.activeOtherCount, recount.activeOtherCount);
  }
  // Labels show a position in hundredths with two decimals: -31 as "-0.31", and the three bias
  // positions joined with commas.
  EXPECT_EQ(AdjustmentLabel(-31), u"-0.31");
  EXPECT_EQ(BiasLabel(20, 0, -50), u"0.20, 0.00, -0.50");
}

TEST_F(PageModelsTest, MoreOptionsShowTheirChoicesAndSwitches) {
  struct Case {
    const char* what;
    uint8_t orientation;
    uint32_t frameType, frameWidth;
    bool orientationOn;
    const char16_t* orientationShown;
    bool frameOn;
    const char16_t* frameShown;
    const char16_t* widthShown;
  };
  // Values not in a list are shown as its first entry but still ticked; a width of 3000000000 is
  // shown capped at 2147483647.
  const Case cases[] = {
      {"nothing", 0, 0, 14, false, u"Rotate 90\u00B0 ccw", false, u"Flat border", u"14"},
      {"listed choices", 8, 2, 12, true, u"Mirror Horizontal", true, u"Toned border", u"12"},
      {"choices not listed", 5, 7, 3000000000u, true, u"Rotate 90\u00B0 ccw", true,
       u"Flat border", u"2147483647"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    S().adjustments.Reset();
    S().adjustments.SetOrientation(c.orientation);
    S().eFrameType = c.frameType;
    S().iFrameWidth = c.frameWidth;
    const MoreOptionsModel m = MoreOptionsModel::FromSettings(S());
    EXPECT_EQ(m.orientation, c.orientationOn);
    EXPECT_EQ(m.orientations.SelectedText(), c.orientationShown);
    EXPECT_EQ(m.orientations.items.size(), 5u);
    EXPECT_EQ(m.frame, c.frameOn);
    EXPECT_EQ(m.frames.SelectedText(), c.frameShown);
    EXPECT_EQ(m.frameWidth, c.widthShown);
  }
  // Unticked, the orientation and the frame store none; a width typed below 0 or none is 0.
  S().adjustments.SetOrientation(3);
  S().adjustments.SetSharpen(0.5f);
  S().bShowMoreOptions = 1;
  MoreOptionsModel m = MoreOptionsModel::FromSettings(S());
  // Orientation and sharpening make two active non-colour adjustments; unticking the orientation
  // is expected to leave one.
  EXPECT_EQ(S().adjustments.activeOtherCount, 2u);
  m.orientation = false;
  m.frame = false;
  m.frameWidth = u"-3";
  m.log = m.asciiNames = true;
  m.index = true;
  // Six rows before storing; the ticked index cuts them to its two rows.
  S().iOutFormats = 6;
  m.ToSettings(S());
  EXPECT_EQ(S().adjustments.orientation, 0);
  EXPECT_EQ(S().adjustments.activeOtherCount, 1u);
  EXPECT_EQ(S().eFrameType, 0u);
  // A width typed as -3 is stored as 0.
  EXPECT_EQ(S().iFrameWidth, 0u);
  EXPECT_EQ(S().bCreateLogFile, 1);
  EXPECT_EQ(S().bUseAsciiFileNames, 1);
  EXPECT_EQ(S().index.bIndex, 1);
  EXPECT_EQ(S().iOutFormats, 2u);  // the index's two rows
}

TEST_F(PageModelsTest, IndexOptionsShowAndStoreTheirTextsAndSwitches) {
  IndexOptions& x = S().index;
  x.bIndex = 1;
  S().iOutFormats = 2;
  std::string body = "<BODY bgcolor=\"#ffffff\">";
  // Appends every byte from 0xA0 to 0xFF, so the body holds single-byte characters beyond ASCII
  // that must survive the round trip.
  for (int c = 0xA0; c < 0x100; ++c) body.push_back(static_cast<char>(c));
  // Copies the terminator too, as szBODY is read as a C string.
  std::memcpy(x.szBODY, body.c_str(), body.size() + 1);
  std::strcpy(x.szIconURL, "caf\xE9/");
  x.eIconURL = 0;
  x.eLinkURL = 2;
  x.iCols = -3;
  // A width of 0 makes the thumbnail size count as none when stored, so the stored size is kept.
  x.iResizeX = 0;
  x.iResizeY = 120;
  S().bUseAsciiFileNames = 1;
  // The index's own switch is off while the batch's is on; showing the page is expected to turn
  // the index's on.
  x.bUseAsciiFileNames = 0;
  S().rows[1] = {zzq_, CF_RGB24, 0, u"Target size"};
  S().iLastSizeKB = 12;
  IndexOptionsModel m = IndexOptionsModel::FromSettings(S());
  EXPECT_EQ(m.rowParameter, u"12 KB");
  EXPECT_TRUE(m.row.inUse);
  EXPECT_EQ(m.iconUrl, u"caf\u00E9/");
  // Each stored byte becomes one character, so the lengths match.
  EXPECT_EQ(m.body.size(), body.size());
  EXPECT_FALSE(m.replaceIconUrl);  // mode 0 shows unticked
  EXPECT_TRUE(m.replaceLinkUrl);
  EXPECT_EQ(m.columns, u"-3");
  EXPECT_EQ(m.thumbSize, u"0 x 120");
  EXPECT_TRUE(m.asciiNames);  // the batch's switch turns the index's on
  EXPECT_EQ(x.bUseAsciiFileNames, 1);

  const IndexOptionsModel::Enabled e = m.WhatIsEnabled();
  // The extension option follows the file-name tick; the icon URL edit is disabled in mode 0,
  // while link mode 2 enables the link edit.
  EXPECT_EQ(e.fileExtensions, m.fileNames);
  EXPECT_FALSE(e.iconUrl);
  EXPECT_TRUE(e.linkUrl);

  // Stored as shown: the body cut to what its edit holds, its Latin-1 bytes kept; a size
  // that is none keeps the stored one; mode 0 becomes 1.
  m.ToSettings(S());
  // kTextLimit is the edit's capacity; a longer body is cut there, and its bytes are expected back
  // unchanged.
  EXPECT_EQ(std::string(x.szBODY), body.substr(0, IndexOptionsModel::kTextLimit));
  EXPECT_STREQ(x.szIconURL, "caf\xE9/");
  // Mode 0 is shown unticked but a page storing the index writes mode 1; mode 2 stays.
  EXPECT_EQ(x.eIconURL, 1u);
  EXPECT_EQ(x.eLinkURL, 2u);
  EXPECT_EQ(x.iCols, -3);
  EXPECT_EQ(x.iResizeX, 0u);
  EXPECT_EQ(S().rows[1].iCompParam, 12);

  // What a user types: columns left empty store 0, a new size, characters beyond Windows-1252
  // by their stand-ins, and the index's ASCII switch off turns the batch's off.
  m.columns = u"";
  m.spacing = u"3";
  m.thumbSize = u"200 x 150";
  m.body = u"text=#000000 \u00FC\u20AC";
  m.asciiNames = false;
  m.rowParameter = u"30";
  m.ToSettings(S());
  EXPECT_EQ(x.iCols, 0);
  EXPECT_EQ(x.iSpacing, 3);
  EXPECT_EQ(x.iResizeX, 200u);
  EXPECT_EQ(x.iResizeY, 150u);
  // The expected bytes show how each typed character beyond ASCII is stored; changing the
  // conversion will change this string.
  EXPECT_STREQ(x.szBODY, "text=#000000 \xFC" "E");
  EXPECT_EQ(x.bUseAsciiFileNames, 0);
  // Unticking ASCII names on the index page also turns off the batch's switch.
  EXPECT_EQ(S().bUseAsciiFileNames, 0);
  EXPECT_EQ(S().rows[1].iCompParam, 30);
  // The typed 30 reaches row 1, but the last size stays 12.
  EXPECT_EQ(S().iLastSizeKB, 12);  // only row 0 on page 302 remembers
}

// A page shown and left without a change shows the same again: no value drifts from one visit to
// the next, whatever the settings held.
TEST_F(PageModelsTest, APageShownTwiceStoresTheSameTwice) {
  const int32_t zzq = zzq_;
  // Three sets of settings: defaults, values out of range or beyond a list, and extremes such as
  // INT32_MAX and a 200-character link URL.
  const std::function<void(AppSettings&)> settings[] = {
      [](AppSettings&) {},
      [zzq](AppSettings& s) {
        s.bNoOverwritePrompt = 2;
        s.bKeepSubDirs = 3;
        s.options.ditherTo8 = 0;
        s.eResize = 7;
        s.i3ResizeFactor = 12345;
        s.iKeepSubDirLevels = INT32_MIN;
        s.eResizeMethod = 999;
        s.iResizeY = 3000000000u;
        // A negative parameter and a colour that "Quality" does not offer, to check that the first
        // pass settles them and the second keeps them.
        s.rows[0] = {zzq, CF_GRAY8, -5, u"Quality"};
        s.rows[1] = {zzq, CF_256, 9, u"Plain"};
        s.iOutFormats = 3;
        s.bShowMoreOptions = 1;
        s.adjustments.SetContrast(5.0f);
        s.adjustments.SetRed(0.001f);
        s.adjustments.SetOrientation(5);
        s.eFrameType = 7;
        s.index.eIconURL = 5;
        s.index.iCols = INT32_MIN;
      },
      [](AppSettings& s) {
        s.i3ResizeFactor = INT32_MAX;
        s.index.bIndex = 4;
        s.bSaveInSrcDirs = 1;
        s.bUseAsciiFileNames = 9;
        std::memset(s.index.szLinkURL, 'u', 200);
        s.index.szLinkURL[200] = 0;
      },
  };
  const std::function<void()> passes[] = {
      [] { PassPageModel<OutputOptionsModel>(S(), nullptr); },
      [] { PassPageModel<MultipleFormatsModel>(S(), nullptr); },
      [] { PassPageModel<MoreOptionsModel>(S(), nullptr); },
      [] { PassPageModel<IndexOptionsModel>(S(), nullptr); },
  };
  // Every set of settings meets every page, each from fresh settings, so the first pass's
  // corrections cannot carry into another pair.
  for (size_t i = 0; i < std::size(settings); ++i) {
    for (size_t page = 0; page < std::size(passes); ++page) {
      SCOPED_TRACE("settings " + std::to_string(i) + ", page " + std::to_string(page));
      apptest::ResetSettings();
      settings[i](S());
      passes[page]();
      // The values after one pass; the second pass must store the same, or a value would move a
      // little with each visit.
      const std::map<std::string, std::string> once = StoredValues();
      passes[page]();
      // A name missing from the first pass makes at() throw, which gtest reports as a failure.
      for (const auto& [name, value] : StoredValues()) EXPECT_EQ(once.at(name), value) << name;
    }
  }
}

// Next's check fails: the page stays, and its model is stored again, as closing the wizard on it
// stores what it shows (the folder as typed, not as the check completed it).
TEST_F(PageModelsTest, APageThatStaysIsStoredAgain) {
  // Static, so the lambda needs no capture; the count and the outcome reach it between iterations.
  static int checks;
  static bool pass;
  // Acts as Next's check: it appends a slash to the stored folder and passes or fails by pass.
  const auto leave = [] {
    ++checks;
    plat::WString completed = plat::WString(S().szOutDir) + u"/";
    SetText(S().szOutDir, completed);
    return pass;
  };
  for (bool passes : {true, false}) {
    SCOPED_TRACE(passes);
    checks = 0;
    pass = passes;
    SetText(S().szOutDir, u"/typed");
    // PassPageModel returns what the check returned, and calls the check exactly once.
    EXPECT_EQ(PassPageModel<OutputOptionsModel>(S(), leave), passes);
    EXPECT_EQ(checks, 1);
    // On success the folder keeps the slash added by the check; on failure the page's model is
    // stored again, bringing back the folder as typed.
    EXPECT_EQ(WString(S().szOutDir), passes ? u"/typed/" : u"/typed");
  }
}

// The unattended run follows the option pages' routes from the output options: the pages the
// settings lead to, in the wizard's order.
TEST_F(PageModelsTest, TheRoutesLeadThroughThePagesTheSettingsAsk) {
  struct Case {
    uint32_t rows;
    uint8_t more, index;
    std::vector<int> pages;
  };
  const Case cases[] = {
      {1, 0, 0, {kPageOutputOptions}},
      {3, 0, 0, {kPageOutputOptions, kPageMultipleFormats}},
      {3, 1, 0, {kPageOutputOptions, kPageMultipleFormats, kPageMoreOptions}},
      {1, 1, 1, {kPageOutputOptions, kPageMoreOptions, kPageIndexOptions}},
      {2, 0, 1, {kPageOutputOptions, kPageIndexOptions}},
  };
  for (const Case& c : cases) {
    S().iOutFormats = c.rows;
    S().bShowMoreOptions = c.more;
    S().index.bIndex = c.index;
    std::vector<int> visited;
    int page = kPageOutputOptions;
    // OptionPageRoute gives null outside the option pages, which ends the walk.
    while (const PageRoute* route = OptionPageRoute(page)) {
      visited.push_back(page);
      // Each page is stored without a window, here with no check, before its route picks the next
      // page from the settings.
      EXPECT_TRUE(route->passWithoutWindow(S(), nullptr));
      // Worked case: three rows with more options lead from the output options to multiple
      // formats, then more options, then processing.
      page = route->next(S());
    }
    EXPECT_EQ(page, kPageProcessing);
    EXPECT_EQ(visited, c.pages) << c.rows << " " << int{c.more} << " " << int{c.index};
  }
  // Pages outside the option pages have no route.
  EXPECT_EQ(OptionPageRoute(kPageInputFiles), nullptr);
  EXPECT_EQ(OptionPageRoute(kPageProcessing), nullptr);
}

}  // namespace
