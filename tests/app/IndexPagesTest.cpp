// The multiple-formats page (307) and the index-options page (306) offscreen: the rows in use,
// each row's writer options, colour formats and parameter, and the index layout fields.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "PageTestSupport.h"
#include "app/Presets.h"

namespace {

using namespace pagetest;

class MultipleFormatsPageTest : public PageTest {};

std::vector<bool> RowChecks(HWND page) {
  std::vector<bool> checks;
  for (int i = 0; i < kMaxOutputFormats; ++i) checks.push_back(ui::IsChecked(page, RowCheckId(i)));
  return checks;
}

// With three rows in use, rows 0 to 2 are checked and every control of a row past them is
// disabled. Clicking a row's box sets the count of rows in use to that row's index plus one, so
// the rows in use never have a gap.
TEST_F(MultipleFormatsPageTest, RowsInUseStayContiguous) {
  S().iOutFormats = 3;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageMultipleFormats);
    EXPECT_EQ(RowChecks(page),
              (std::vector<bool>{true, true, true, false, false, false, false, false}));
    // Index 2 is the last row in use and index 3 the first unused one, so the enabled state is
    // checked on both sides of the border.
    EXPECT_TRUE(ui::IsEnabled(page, RowFormatId(2)));
    EXPECT_FALSE(ui::IsEnabled(page, RowFormatId(3)));
    EXPECT_FALSE(ui::IsEnabled(page, RowSubFormatId(3)));
    EXPECT_FALSE(ui::IsEnabled(page, RowColorId(3)));
    // Checking row 6 uses rows 1 to 6.
    Click(page, RowCheckId(5));
    // Clicking index 5 gives 5 + 1 = 6, so rows 3 and 4, which were never clicked, come into use
    // as well.
    EXPECT_EQ(S().iOutFormats, 6u);
    EXPECT_EQ(RowChecks(page),
              (std::vector<bool>{true, true, true, true, true, true, false, false}));
    EXPECT_TRUE(ui::IsEnabled(page, RowFormatId(4)));
    EXPECT_TRUE(ui::IsEnabled(page, RowColorId(5)));
    // Unchecking row 2 leaves row 1 alone.
    Click(page, RowCheckId(1));
    EXPECT_EQ(S().iOutFormats, 1u);
    EXPECT_EQ(RowChecks(page),
              (std::vector<bool>{true, false, false, false, false, false, false, false}));
    // Index 1 is now the first unused row, so its format combo goes disabled.
    EXPECT_FALSE(ui::IsEnabled(page, RowFormatId(1)));
    // Row 1 cannot be unchecked.
    Click(page, RowCheckId(0));
    EXPECT_TRUE(ui::IsChecked(page, RowCheckId(0)));
    EXPECT_EQ(S().iOutFormats, 1u);
    // Clicking the last row, index 7, fills the whole table and brings the count to 8.
    Click(page, RowCheckId(7));
    EXPECT_EQ(S().iOutFormats, 8u);
    EXPECT_EQ(RowChecks(page), std::vector<bool>(8, true));
  });
}

// Row 1 starts with a parameter of 0, so its field shows the remembered quality of 60. Row 2 uses
// BMP to show a format whose options take no parameter.
TEST_F(MultipleFormatsPageTest, EachRowHasItsOwnFormatOptionsAndParameter) {
  S().iOutFormats = 3;
  S().rows[1] = {zzq_, CF_GRAY8, 0, u"Quality"};
  S().rows[2] = {bmp_, CF_16, 0, u"Normal"};
  S().iLastQualityPercent = 60;
  S().bMultiOutInSubDirs = 0;
  ui::ScriptedPrompts prompts;
  RunWizardWith([&](HWND sheet) {
    // Page 302 is shown first so that its preset combo exists and can be filled and read later in
    // the test.
    HWND output = ShowPage(sheet, kPageOutputOptions);
    ASSERT_NE(output, nullptr);
    HWND page = ShowPage(sheet, kPageMultipleFormats);
    EXPECT_EQ(ui::GetText(page, RowCheckId(0)), u"Out 1:");
    EXPECT_EQ(ui::GetText(page, RowCheckId(7)), u"Out 8:");
    EXPECT_EQ(Selected(page, RowFormatId(1)), u"ZZQ - Test options format");
    EXPECT_EQ(ui::ComboItems(page, RowSubFormatId(1)),
              (std::vector<WString>{u"Quality", u"Target size", u"Plain"}));
    EXPECT_EQ(Selected(page, RowColorId(1)), GetColorFormatName(CF_GRAY8, nullptr));
    // iCompParam 0 for a "Quality" option falls back to iLastQualityPercent, which gives "60 %".
    EXPECT_EQ(ui::GetText(page, RowParamId(1)), u"60 %");
    EXPECT_EQ(Selected(page, RowFormatId(2)), u"BMP - Windows bitmap format");
    EXPECT_EQ(Selected(page, RowColorId(2)), GetColorFormatName(CF_16, nullptr));
    EXPECT_FALSE(ui::IsEnabled(page, RowParamId(2)));  // BMP's options take no parameter
    // A row not in use shows its format but cannot be changed.
    EXPECT_FALSE(ui::IsEnabled(page, RowParamId(4)));

    // No limit on this page, and no last value remembered.
    Type(page, RowParamId(1), u"150");
    // Another format for row 3: its options and colours; the preset text of page 302 clears on
    // a colour change.
    Choose(page, RowFormatId(2), u"ZZQ - Test options format");
    EXPECT_EQ(S().rows[2].iFormatId, zzq_);
    EXPECT_EQ(Selected(page, RowSubFormatId(2)), u"Quality");
    Choose(page, RowSubFormatId(2), u"Plain");
    // With ZZQ's "Plain" option chosen, the colour combo offers five formats.
    EXPECT_EQ(ui::ComboItems(page, RowColorId(2)).size(), 5u);
    // The preset text is set directly on page 302 so that the colour change below can be seen to
    // clear it.
    SetDlgItemTextW(output, kPresetComboId, u"Some preset");
    Choose(page, RowColorId(2), GetColorFormatName(CF_2, nullptr));
    EXPECT_EQ(S().rows[2].iColorFormat, static_cast<uint32_t>(CF_2));
    EXPECT_EQ(ui::GetText(output, kPresetComboId), u"");
    EXPECT_EQ(ui::GetText(page, kMultiSubDirsCheckId),
              u"Save each output format to a separate sub-directory (named like \"\\file "
              u"format - sub-format - color format\\\")");
    // The switch's text beside the box toggles it too.
    ASSERT_TRUE(ui::PostClick(page, 1756));
    // The click is only posted, so the message loop has to run before the box's state is read.
    ui::PumpUntilIdle();
    EXPECT_TRUE(ui::IsChecked(page, kMultiSubDirsCheckId));
    // Two clicks cancel each other, so the box stays checked and Back stores bMultiOutInSubDirs as
    // 1.
    Click(page, kMultiSubDirsCheckId);
    Click(page, kMultiSubDirsCheckId);
    // Back stores this page's values. 150 is kept although it is above 100, and
    // iLastQualityPercent stays at 60.
    Back(sheet);
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
    EXPECT_EQ(S().rows[1].iCompParam, 150);
    EXPECT_EQ(S().iLastQualityPercent, 60);
    EXPECT_EQ(WString(S().rows[2].szSubFormat), u"Plain");
    EXPECT_EQ(S().bMultiOutInSubDirs, 1);

    // A parameter typed as 0 is stored as 0 and shown again from the last value of its kind.
    page = ShowPage(sheet, kPageMultipleFormats);
    EXPECT_EQ(ui::GetText(page, RowParamId(1)), u"150 %");
    EXPECT_TRUE(ui::IsChecked(page, kMultiSubDirsCheckId));
    Type(page, RowParamId(1), u"0");
    Back(sheet);
    EXPECT_EQ(S().rows[1].iCompParam, 0);
    page = ShowPage(sheet, kPageMultipleFormats);
    EXPECT_EQ(ui::GetText(page, RowParamId(1)), u"60 %");
    // Nothing readable keeps the value.
    Type(page, RowParamId(1), u"%");
    Back(sheet);
    EXPECT_EQ(S().rows[1].iCompParam, 60);
  });
  // Not even the value of 150 led to a prompt.
  EXPECT_TRUE(prompts.Asked().empty());
}

// With two rows in use and an empty output folder, Next stays on page 307 and shows exactly one
// message.
TEST_F(MultipleFormatsPageTest, NextChecksTheOutputFolder) {
  S().iOutFormats = 2;
  S().szOutDir[0] = 0;
  ui::ScriptedPrompts prompts;
  RunWizardWith([&](HWND sheet) {
    ShowPage(sheet, kPageMultipleFormats);
    Next(sheet);
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageMultipleFormats);
  });
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(MessageText(prompts.Asked()[0]), u"You must select an output directory first!");
}

// Every test here starts with the index on and two rows in use, because the index page shows the
// controls of row 1.
class IndexPageTest : public PageTest {
 protected:
  void SetUp() override {
    PageTest::SetUp();
    S().index.bIndex = 1;
    S().iOutFormats = 2;
  }
};

// Every index field is set to a value that differs from its neighbours, so each control can be
// matched to its field both when the page is shown and when Next stores the values back.
TEST_F(IndexPageTest, ShowsTheIndexOptionsAndStoresThemBack) {
  IndexOptions& x = S().index;
  SetText(x.szIconSubdir, u"thumbs");
  x.iResizeX = 160;
  x.iResizeY = 120;
  x.bResizeOnlyDown = 1;
  x.iCols = 5;
  x.iSpacing = 7;
  x.bFileName = 1;
  x.bFileExt = 0;
  x.bImageRes = 1;
  x.bImageBorder = 0;
  x.bLinkToNew = 1;
  // The byte \xE9 is Latin-1 and has to come back as é in the body edit.
  std::strcpy(x.szBODY, "bgcolor=#FFFFFF caf\xE9");
  x.eIconURL = 2;
  std::strcpy(x.szIconURL, "http://example.com/icons/");
  x.eLinkURL = 0;
  std::strcpy(x.szLinkURL, "http://example.com/images/");
  x.bUseValidURIs = 1;
  x.bUseAsciiFileNames = 0;
  S().bUseAsciiFileNames = 0;
  S().rows[1] = {zzq_, CF_RGB24, 0, u"Target size"};
  S().iLastSizeKB = 12;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageIndexOptions);
    // On this page the sheet's Next button reads "Start >".
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"Start >");
    EXPECT_EQ(Selected(page, RowFormatId(1)), u"ZZQ - Test options format");
    EXPECT_EQ(Selected(page, RowSubFormatId(1)), u"Target size");
    // Row 1 has a parameter of 0 and uses "Target size", so it falls back to iLastSizeKB and shows
    // "12 KB".
    EXPECT_EQ(ui::GetText(page, RowParamId(1)), u"12 KB");
    EXPECT_TRUE(ui::IsEnabled(page, RowFormatId(1)));
    EXPECT_EQ(ui::GetText(page, kIconSubdirEditId), u"thumbs");
    EXPECT_EQ(ui::GetText(page, kThumbSizeComboId), u"160 x 120");
    // The thumbnail size combo is expected to hold 23 entries.
    EXPECT_EQ(ui::ComboItems(page, kThumbSizeComboId).size(), 23u);
    EXPECT_TRUE(ui::IsChecked(page, kThumbOnlyDownCheckId));
    EXPECT_EQ(ui::GetText(page, kColumnsEditId), u"5");
    EXPECT_EQ(ui::GetText(page, kSpacingEditId), u"7");
    EXPECT_TRUE(ui::IsChecked(page, kShowNamesCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kShowExtensionsCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kShowResolutionCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kThumbBorderCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kLinkNewWindowCheckId));
    EXPECT_EQ(ui::GetText(page, kBodyEditId), u"bgcolor=#FFFFFF caf\u00E9");
    EXPECT_TRUE(ui::IsChecked(page, kIconUrlCheckId));
    EXPECT_EQ(ui::GetText(page, kIconUrlEditId), u"http://example.com/icons/");
    EXPECT_FALSE(ui::IsChecked(page, kLinkUrlCheckId));  // mode 0 shows unchecked
    EXPECT_TRUE(ui::IsChecked(page, kValidUrisCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kIndexAsciiCheckId));

    Type(page, RowParamId(1), u"30");
    Type(page, kIconSubdirEditId, u"small");
    // Text typed in the "W x H" form is split into iResizeX 200 and iResizeY 150.
    Type(page, kThumbSizeComboId, u"200 x 150");
    Type(page, kColumnsEditId, u"");  // empty columns store 0
    Type(page, kSpacingEditId, u"3");
    // ü is in Latin-1 and € is not. The stored text therefore ends in the byte \xFC followed by
    // "E".
    Type(page, kBodyEditId, u"text=#000000 \u00FC\u20AC");
    Type(page, kIconUrlEditId, u"icons/");
    Click(page, kLinkUrlCheckId);
    Type(page, kLinkUrlEditId, u"pics/");
    Click(page, kThumbBorderCheckId);
    Click(page, kValidUrisCheckId);
    // This click clears bResizeOnlyDown, which was 1, and the border and URI clicks flip their
    // fields the same way.
    Click(page, kThumbOnlyDownCheckId);
    Next(sheet);
    EXPECT_NE(ui::SheetPageIndex(sheet), kPageIndexOptions);
  });
  EXPECT_EQ(S().rows[1].iCompParam, 30);
  EXPECT_EQ(S().iLastSizeKB, 12);  // only row 0 on page 302 remembers
  EXPECT_EQ(WString(x.szIconSubdir), u"small");
  EXPECT_EQ(x.iResizeX, 200u);
  EXPECT_EQ(x.iResizeY, 150u);
  EXPECT_EQ(x.bResizeOnlyDown, 0);
  EXPECT_EQ(x.iCols, 0);
  EXPECT_EQ(x.iSpacing, 3);
  EXPECT_EQ(x.bImageBorder, 1);
  EXPECT_EQ(x.bUseValidURIs, 0);
  // Latin-1 as it is, other characters by their ASCII stand-ins.
  EXPECT_STREQ(x.szBODY, "text=#000000 \xFC" "E");
  EXPECT_EQ(x.eIconURL, 2u);
  EXPECT_STREQ(x.szIconURL, "icons/");
  // Checking the link URL box turns mode 0 into mode 2 and stores the typed text. The icon URL box
  // stays checked, so its mode stays 2.
  EXPECT_EQ(x.eLinkURL, 2u);
  EXPECT_STREQ(x.szLinkURL, "pics/");
}

// A path box that is unchecked on leaving the page stores mode 1. This holds whether the box was
// cleared from mode 2 or was shown unchecked from mode 0.
TEST_F(IndexPageTest, UncheckedPathReplacementsStoreBareNames) {
  S().index.eIconURL = 2;
  S().index.eLinkURL = 0;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageIndexOptions);
    Click(page, kIconUrlCheckId);
    Back(sheet);
  });
  EXPECT_EQ(S().index.eIconURL, 1u);
  EXPECT_EQ(S().index.eLinkURL, 1u);
}

// The extension box follows the names box, and each URL edit follows its own box. Each click below
// flips one of them.
TEST_F(IndexPageTest, ControlsFollowTheirSwitches) {
  S().index.bFileName = 0;
  S().index.eIconURL = 1;
  S().index.eLinkURL = 2;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageIndexOptions);
    EXPECT_FALSE(ui::IsEnabled(page, kShowExtensionsCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kIconUrlEditId));
    EXPECT_TRUE(ui::IsEnabled(page, kLinkUrlEditId));
    Click(page, kShowNamesCheckId);
    Click(page, kIconUrlCheckId);
    Click(page, kLinkUrlCheckId);
    EXPECT_TRUE(ui::IsEnabled(page, kShowExtensionsCheckId));
    EXPECT_TRUE(ui::IsEnabled(page, kIconUrlEditId));
    EXPECT_FALSE(ui::IsEnabled(page, kLinkUrlEditId));
    // The note and the two further statics are drawn in their own fixed colours, not in the
    // default text colour.
    EXPECT_EQ(ui::StaticTextColor(page, kIndexNoteId), kNoteColor);
    EXPECT_EQ(ui::StaticTextColor(page, 1251), kCaptionColor);
    EXPECT_EQ(ui::StaticTextColor(page, 1252), kCaptionColor);
  });
}

// The two switches are linked in one direction only. This is checked over two wizard runs that
// share the same settings.
TEST_F(IndexPageTest, AsciiNamesOfTheIndexAndOfTheBatchGoTogether) {
  // The batch-wide switch turns the index's on when the page is shown...
  S().bUseAsciiFileNames = 1;
  S().index.bUseAsciiFileNames = 0;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageIndexOptions);
    EXPECT_TRUE(ui::IsChecked(page, kIndexAsciiCheckId));
    // ... and turning the index's off turns the batch-wide one off as well.
    Click(page, kIndexAsciiCheckId);
    Back(sheet);
  });
  EXPECT_EQ(S().index.bUseAsciiFileNames, 0);
  EXPECT_EQ(S().bUseAsciiFileNames, 0);
  // Turning it on leaves the batch-wide switch as it is.
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageIndexOptions);
    Click(page, kIndexAsciiCheckId);
    Back(sheet);
  });
  EXPECT_EQ(S().index.bUseAsciiFileNames, 1);
  EXPECT_EQ(S().bUseAsciiFileNames, 0);
}

// Back from the index page goes to page 302, or to page 303 when bShowMoreOptions is set. The flag
// is read again each time the page is shown, even within one run.
TEST_F(IndexPageTest, BackLeadsToTheMoreOptionsWhenShown) {
  RunWizardWith([&](HWND sheet) {
    ShowPage(sheet, kPageIndexOptions);
    Back(sheet);
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
    S().bShowMoreOptions = 1;
    ShowPage(sheet, kPageIndexOptions);
    Back(sheet);
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageMoreOptions);
  });
}

}  // namespace
