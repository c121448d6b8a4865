// The output-options page (302) offscreen: what it shows of the settings and stores back, its
// enabling rules, the first format row with several registered formats, its messages, the preset
// list, the folder browser and the help button.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "PageTestSupport.h"
#include "app/Presets.h"
#include "core/resize/Resize.h"

namespace {

using namespace pagetest;
namespace fs = std::filesystem;

// Uses PageTest's setup unchanged.
class OutputPageTest : public PageTest {};

// Loads the page from known settings and checks every control. It then changes several controls
// and checks what Back stores and what the page shows on its return.
TEST_F(OutputPageTest, ShowsTheSettingsAndStoresThemBack) {
  S().bSaveInSrcDirs = 0;
  S().bNoOverwritePrompt = 1;
  S().bSkipExisting = 1;
  S().bDeleteSrcFiles = 0;
  S().bKeepSubDirs = 1;
  S().iKeepSubDirLevels = 3;
  // With all three dither flags off the dither box is unticked. Ticking it later sets all three to
  // 1.
  S().options.ditherTo8 = S().options.ditherTo15 = S().options.ditherPalette = 0;
  S().options.fixedPalette = 1;
  // Row 0 uses bmp_ with 256 colours and the sub-format "RLE compressed".
  S().rows[0] = {bmp_, CF_256, 0, u"RLE compressed"};
  S().eResize = 2;
  // The factor is kept in thousandths: 12345 shows as "12.35", rounded to two decimals.
  S().i3ResizeFactor = 12345;
  S().iResizeX = 1024;
  S().iResizeY = 768;
  // Method 6 selects the B-spline entry. Choosing item 0 later stores 1 and shows "Nearest
  // neighbour".
  S().eResizeMethod = 6;
  S().bResizeOnlyDown = 0;
  S().bResizeKeepAspect = 1;
  S().bSetPPI = 1;
  S().iSetPPI = 150;
  S().bShowMoreOptions = 1;
  S().bCreateLogFile = 1;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), plat::FromUtf8(out_));
    EXPECT_FALSE(ui::IsChecked(page, kSaveInSrcDirsCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kOverwriteCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kSkipExistingCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kDeleteSrcCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kKeepSubDirsCheckId));
    // A level count of 3 selects combo item 1, "upper levels ... discarded". After typing 2 and
    // choosing item 0 the stored count is -2, so the sign carries the combo's choice.
    EXPECT_EQ(ui::GetText(page, kKeepLevelsEditId), u"3");
    EXPECT_EQ(ui::ComboItems(page, kKeepLevelsComboId),
              (std::vector<WString>{u"lower levels of source path preserved",
                                    u"upper levels of source path discarded"}));
    EXPECT_EQ(ui::ComboSelection(page, kKeepLevelsComboId), 1);
    EXPECT_FALSE(ui::IsChecked(page, kDitherCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kFixedPaletteCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kSharedPaletteCheckId));
    EXPECT_EQ(Selected(page, RowSubFormatId(0)), u"RLE compressed");
    EXPECT_EQ(Selected(page, RowColorId(0)), u"256 clrs");
    EXPECT_TRUE(ui::IsChecked(page, kResizeCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kResizeToFitId));
    EXPECT_FALSE(ui::IsChecked(page, kResizeByFactorId));
    EXPECT_EQ(ui::GetText(page, kResizeFactorEditId), u"12.35");
    EXPECT_EQ(ui::GetText(page, kResizeSizeComboId), u"1024 x 768");
    const std::vector<WString> sizes = ui::ComboItems(page, kResizeSizeComboId);
    // The size list has 23 entries, from 16 x 16 up to 2048 x 1536.
    ASSERT_EQ(sizes.size(), 23u);
    EXPECT_EQ(sizes.front(), u"16 x 16");
    EXPECT_EQ(sizes[3], u"80 x 60");
    EXPECT_EQ(sizes[16], u"1365 x 768");
    EXPECT_EQ(sizes.back(), u"2048 x 1536");
    std::vector<WString> methods;
    // kResizeMethodNames ends with an entry whose name is null, which stops the loop.
    for (const ResizeMethodName* m = kResizeMethodNames; m->name; ++m) methods.push_back(m->name);
    EXPECT_EQ(ui::ComboItems(page, kResizeMethodComboId), methods);
    EXPECT_EQ(Selected(page, kResizeMethodComboId), u"3rd degree B-spline (4x4 filter)");
    EXPECT_FALSE(ui::IsChecked(page, kResizeOnlyDownCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kKeepAspectCheckId));
    EXPECT_TRUE(ui::IsChecked(page, kSetPpiCheckId));
    EXPECT_EQ(ui::GetText(page, kPpiComboId), u"150");
    EXPECT_EQ(ui::ComboItems(page, kPpiComboId),
              (std::vector<WString>{u"72", u"96", u"150", u"200", u"225", u"300", u"450", u"600",
                                    u"1200"}));
    EXPECT_TRUE(ui::IsChecked(page, kMoreOptionsCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kIndexCheckId));
    EXPECT_FALSE(ui::IsChecked(page, kMultipleFormatsCheckId));

    // The user changes some of them, then leaves by Back (which stores).
    Type(page, kResizeSizeComboId, u"640 x 480");
    // Resizing by factor disables the size combo, but the size typed into it before is still
    // stored.
    Click(page, kResizeByFactorId);
    EXPECT_FALSE(ui::IsEnabled(page, kResizeSizeComboId));
    // 33.333 is stored as 33333 thousandths and shown again as "33.33".
    Type(page, kResizeFactorEditId, u"33.333");
    ASSERT_TRUE(ui::SelectComboItem(page, kResizeMethodComboId, 0));
    Type(page, kPpiComboId, u"600");
    // The single dither box sets ditherTo8, ditherTo15 and ditherPalette together. The shared
    // palette box stores givenPalette.
    Click(page, kDitherCheckId);
    Click(page, kSharedPaletteCheckId);
    Click(page, kDeleteSrcCheckId);
    Type(page, kKeepLevelsEditId, u"2");
    ASSERT_TRUE(ui::SelectComboItem(page, kKeepLevelsComboId, 0));
    // Back from this page leads to the input files page and stores every field changed above.
    Back(sheet);
    EXPECT_EQ(ui::SheetPageIndex(sheet), kPageInputFiles);
    EXPECT_EQ(S().eResize, 1u);
    EXPECT_EQ(S().i3ResizeFactor, 33333);
    EXPECT_EQ(S().iResizeX, 640u);
    EXPECT_EQ(S().iResizeY, 480u);
    EXPECT_EQ(S().eResizeMethod, 1u);
    EXPECT_EQ(S().iSetPPI, 600);
    EXPECT_EQ(S().options.ditherTo8, 1);
    EXPECT_EQ(S().options.ditherTo15, 1);
    EXPECT_EQ(S().options.ditherPalette, 1);
    EXPECT_EQ(S().options.givenPalette, 1);
    EXPECT_EQ(S().bDeleteSrcFiles, 1);
    EXPECT_EQ(S().iKeepSubDirLevels, -2);
    EXPECT_EQ(S().bCreateLogFile, 1);  // more options stay on: their values are kept
    EXPECT_EQ(S().rows[0].iColorFormat, static_cast<uint32_t>(CF_256));

    // Shown again: the factor with two decimals, the level count by its size and item.
    page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::GetText(page, kResizeFactorEditId), u"33.33");
    EXPECT_EQ(ui::GetText(page, kKeepLevelsEditId), u"2");
    EXPECT_EQ(ui::ComboSelection(page, kKeepLevelsComboId), 0);
    EXPECT_EQ(ui::GetText(page, kResizeSizeComboId), u"640 x 480");
    EXPECT_EQ(Selected(page, kResizeMethodComboId), u"Nearest neighbour (1x1 filter)");
  });
}

// Text that cannot be read as a number leaves the stored number unchanged, while the radio buttons
// are still stored.
TEST_F(OutputPageTest, UnreadableNumbersKeepTheStoredValues) {
  S().eResize = 1;
  S().iResizeX = 800;
  S().iResizeY = 600;
  S().i3ResizeFactor = 50000;
  S().bSetPPI = 1;
  S().iSetPPI = 300;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    Type(page, kResizeFactorEditId, u"abc");
    Type(page, kPpiComboId, u"");
    Click(page, kResizeToFitId);
    // eResize becomes 2 from the radio button. The size "-640 x 480" is refused, so 800 x 600
    // stays.
    Type(page, kResizeSizeComboId, u"-640 x 480");
    Back(sheet);
    EXPECT_EQ(S().eResize, 2u);
    EXPECT_EQ(S().iResizeX, 800u);
    EXPECT_EQ(S().iResizeY, 600u);
    EXPECT_EQ(S().i3ResizeFactor, 50000);
    EXPECT_EQ(S().iSetPPI, 300);
    page = ShowPage(sheet, kPageOutputOptions);
    // A width too large to hold is refused as well.
    Type(page, kResizeSizeComboId, u"99999999999 x 5");
    Back(sheet);
    EXPECT_EQ(S().iResizeX, 800u);
    EXPECT_EQ(S().iResizeY, 600u);
    page = ShowPage(sheet, kPageOutputOptions);
    // Leading spaces are skipped, and "x" needs no spaces around it.
    Type(page, kResizeSizeComboId, u"  300x200");
    Back(sheet);
    EXPECT_EQ(S().iResizeX, 300u);
    EXPECT_EQ(S().iResizeY, 200u);
  });
}

// Each case resets the settings and sets the output folder. It then clicks the ids in order and
// checks which controls are enabled.
TEST_F(OutputPageTest, ControlsAreEnabledByTheirSwitches) {
  struct Case {
    std::vector<int> clicks;  // clicked in this order on a page loaded from the defaults
    std::vector<int> enabled;
    std::vector<int> disabled;
  };
  // Saving in the source folders disables the folder and sub-folder controls. Adding the index
  // needs the folder, so the folder is enabled again while keep-sub-dirs and multiple formats are
  // disabled. The last resize case unticks resize again and disables the whole group.
  const std::vector<Case> cases = {
      {{},
       {kOutDirEditId, kOutDirBrowseId, kKeepSubDirsCheckId, kMultipleFormatsCheckId},
       {kKeepLevelsEditId, kKeepLevelsComboId, kResizeByFactorId, kResizeToFitId,
        kResizeFactorEditId, kResizeSizeComboId, kResizeOnlyDownCheckId, kKeepAspectCheckId,
        kResizeMethodComboId, kResizeMethodLabelId, kPpiComboId}},
      {{kKeepSubDirsCheckId}, {kKeepLevelsEditId, kKeepLevelsComboId}, {}},
      {{kKeepSubDirsCheckId, kSaveInSrcDirsCheckId},
       {},
       {kOutDirEditId, kOutDirBrowseId, kKeepSubDirsCheckId, kKeepLevelsEditId,
        kKeepLevelsComboId}},
      {{kSaveInSrcDirsCheckId, kIndexCheckId},
       {kOutDirEditId, kOutDirBrowseId},
       {kKeepSubDirsCheckId, kMultipleFormatsCheckId}},
      {{kResizeCheckId},
       {kResizeByFactorId, kResizeToFitId, kResizeFactorEditId, kResizeMethodComboId,
        kResizeMethodLabelId},
       {kResizeSizeComboId, kResizeOnlyDownCheckId, kKeepAspectCheckId}},
      {{kResizeCheckId, kResizeToFitId},
       {kResizeSizeComboId, kResizeOnlyDownCheckId, kKeepAspectCheckId},
       {kResizeFactorEditId}},
      {{kResizeCheckId, kResizeToFitId, kResizeCheckId},
       {},
       {kResizeByFactorId, kResizeToFitId, kResizeSizeComboId, kResizeMethodComboId}},
      {{kSetPpiCheckId}, {kPpiComboId}, {}},
  };
  RunWizardWith([&](HWND sheet) {
    for (size_t c = 0; c < cases.size(); ++c) {
      apptest::ResetSettings();
      SetText(S().szOutDir, plat::FromUtf8(out_));
      HWND page = ShowPage(sheet, kPageOutputOptions);
      for (int id : cases[c].clicks) Click(page, id);
      for (int id : cases[c].enabled) EXPECT_TRUE(ui::IsEnabled(page, id)) << c << ": " << id;
      for (int id : cases[c].disabled) EXPECT_FALSE(ui::IsEnabled(page, id)) << c << ": " << id;
      // Leaving for the input files page ends the case, so the next ShowPage shows the output page
      // again from the reset settings.
      ShowPage(sheet, kPageInputFiles);
    }
  });
}

TEST_F(OutputPageTest, TheFormatRowListsEveryWritableFormatWithItsOptions) {
  // A parameter of 0 on a quality option makes the page show iLastQualityPercent.
  S().rows[0] = {zzq_, CF_RGB24, 0, u"Quality"};
  S().iLastQualityPercent = 80;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    // The list is the registry's writable entries in order: "EXT - description", data = index.
    std::vector<WString> expected;
    std::vector<LPARAM> indexes;
    int32_t index = 0;
    const char16_t* extension = nullptr;
    const char16_t* description = nullptr;
    // Each item is the extension in upper case (a to z moved down by 32 to A to Z), " - ", and the
    // description. The item data is the index reported for the entry, and index++ makes the next
    // call search after it.
    while (g_FormatRegistry.NextWritableFormat(&index, &extension, &description)) {
      WString text;
      for (const char16_t* p = extension; *p; ++p)
        text.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - 32) : *p);
      expected.push_back(text + u" - " + description);
      indexes.push_back(index++);
    }
    ASSERT_EQ(ui::ComboItems(page, RowFormatId(0)), expected);
    for (size_t i = 0; i < indexes.size(); ++i)
      EXPECT_EQ(SendDlgItemMessageW(page, RowFormatId(0), CB_GETITEMDATA, i, 0), indexes[i]);
    EXPECT_EQ(Selected(page, RowFormatId(0)), u"ZZQ - Test options format");
    EXPECT_EQ(ui::ComboItems(page, RowSubFormatId(0)),
              (std::vector<WString>{u"Quality", u"Target size", u"Plain"}));
    EXPECT_EQ(Selected(page, RowSubFormatId(0)), u"Quality");
    // A parameter of 0 shows the last quality.
    EXPECT_EQ(ui::GetText(page, RowParamId(0)), u"80 %");
    EXPECT_TRUE(ui::IsEnabled(page, RowParamId(0)));
    // The colour list depends on the option: Quality offers grey and RGB24, Target size only
    // RGB24, and Plain 2, 16, 256 colours and grey. Each list starts with "Auto color".
    EXPECT_EQ(ui::ComboItems(page, RowColorId(0)),
              (std::vector<WString>{u"Auto color", GetColorFormatName(CF_GRAY8, nullptr),
                                    GetColorFormatName(CF_RGB24, nullptr)}));
    EXPECT_EQ(Selected(page, RowColorId(0)), GetColorFormatName(CF_RGB24, nullptr));
    // 24 bits: no dithering, no palette.
    EXPECT_FALSE(ui::IsEnabled(page, kDitherCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kFixedPaletteCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kSharedPaletteCheckId));

    // "Auto color" carries the whole mask.
    Choose(page, RowColorId(0), u"Auto color");
    // "Auto color" stores the mask of every colour listed for the option, here CF_RGB24 |
    // CF_GRAY8.
    EXPECT_EQ(S().rows[0].iColorFormat, static_cast<uint32_t>(CF_RGB24 | CF_GRAY8));

    // The size option: the kind changes, so the parameter starts from the last size.
    S().iLastSizeKB = 64;
    // Switching to an option of another kind replaces the parameter with the last value of that
    // kind. The new value is written into the row at once, together with the sub-format name.
    Choose(page, RowSubFormatId(0), u"Target size");
    EXPECT_EQ(ui::GetText(page, RowParamId(0)), u"64 KB");
    EXPECT_EQ(S().rows[0].iCompParam, 64);
    EXPECT_EQ(WString(S().rows[0].szSubFormat), u"Target size");
    EXPECT_EQ(ui::ComboItems(page, RowColorId(0)),
              (std::vector<WString>{u"Auto color", GetColorFormatName(CF_RGB24, nullptr)}));

    // An option without parameter: empty, disabled, parameter 0; its colours follow the mask.
    Choose(page, RowSubFormatId(0), u"Plain");
    // Plain takes no parameter, so its field is empty and disabled and 0 is stored.
    EXPECT_EQ(ui::GetText(page, RowParamId(0)), u"");
    EXPECT_FALSE(ui::IsEnabled(page, RowParamId(0)));
    EXPECT_EQ(S().rows[0].iCompParam, 0);
    EXPECT_EQ(ui::ComboItems(page, RowColorId(0)),
              (std::vector<WString>{u"Auto color", GetColorFormatName(CF_2, nullptr),
                                    GetColorFormatName(CF_16, nullptr),
                                    GetColorFormatName(CF_256, nullptr),
                                    GetColorFormatName(CF_GRAY8, nullptr)}));
    // A paletted format enables the dither box and both palette boxes. 8-bit grey enables only
    // dithering.
    Choose(page, RowColorId(0), GetColorFormatName(CF_16, nullptr));
    EXPECT_EQ(S().rows[0].iColorFormat, static_cast<uint32_t>(CF_16));
    EXPECT_TRUE(ui::IsEnabled(page, kDitherCheckId));
    EXPECT_TRUE(ui::IsEnabled(page, kFixedPaletteCheckId));
    EXPECT_TRUE(ui::IsEnabled(page, kSharedPaletteCheckId));
    // 8-bit grey dithers but has no palette of its own.
    Choose(page, RowColorId(0), GetColorFormatName(CF_GRAY8, nullptr));
    EXPECT_TRUE(ui::IsEnabled(page, kDitherCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kFixedPaletteCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kSharedPaletteCheckId));

    // Back to the quality option: the last quality is shown again.
    Choose(page, RowSubFormatId(0), u"Quality");
    // The quality option again shows iLastQualityPercent (80), because the parameter kind changed.
    EXPECT_EQ(ui::GetText(page, RowParamId(0)), u"80 %");

    // Another format: its options, the first selected, its factor shown "%d x".
    S().iLastXFactor = 4;
    // Choosing another format stores its id and selects its first option, "Factor". iLastXFactor
    // is shown as "4 x".
    Choose(page, RowFormatId(0), u"ZZP - Test factor format");
    EXPECT_EQ(S().rows[0].iFormatId, zzp_);
    EXPECT_EQ(ui::ComboItems(page, RowSubFormatId(0)), (std::vector<WString>{u"Factor"}));
    EXPECT_EQ(ui::GetText(page, RowParamId(0)), u"4 x");
    Type(page, RowParamId(0), u"7");
    // Back stores the typed 7 both in the row and as the last factor.
    Back(sheet);
    EXPECT_EQ(S().rows[0].iCompParam, 7);
    EXPECT_EQ(S().iLastXFactor, 7);
  });
}

// Quality is capped: 150 typed is stored as 100, both in the row and as the last quality.
TEST_F(OutputPageTest, AQualityAbove100IsStoredAs100AndRemembered) {
  S().rows[0] = {zzq_, CF_RGB24, 90, u"Quality"};
  S().iLastQualityPercent = 75;
  S().iLastSizeKB = 50;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::GetText(page, RowParamId(0)), u"90 %");
    Type(page, RowParamId(0), u"150");
    Back(sheet);
    EXPECT_EQ(S().rows[0].iCompParam, 100);
    EXPECT_EQ(S().iLastQualityPercent, 100);
    // Sizes have no upper limit; a parameter that cannot be read keeps the row's value.
    page = ShowPage(sheet, kPageOutputOptions);
    Choose(page, RowSubFormatId(0), u"Target size");
    // The " KB" after the number is read past. Sizes have no cap, and only the last size changes:
    // the last quality stays 100.
    Type(page, RowParamId(0), u"4000 KB");
    Back(sheet);
    EXPECT_EQ(S().rows[0].iCompParam, 4000);
    EXPECT_EQ(S().iLastSizeKB, 4000);
    EXPECT_EQ(S().iLastQualityPercent, 100);
    page = ShowPage(sheet, kPageOutputOptions);
    // "none" cannot be read, so the row keeps 4000.
    Type(page, RowParamId(0), u"none");
    Back(sheet);
    EXPECT_EQ(S().rows[0].iCompParam, 4000);
  });
}

TEST_F(OutputPageTest, AnUnknownRowFormatShowsTheFirstWritableFormat) {
  // Count() + 5 lies past every registry entry. The page selects item 0 and writes the first
  // writable index back into the row.
  S().rows[0] = {g_FormatRegistry.Count() + 5, 0, 0, u""};
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::ComboSelection(page, RowFormatId(0)), 0);
    EXPECT_EQ(S().rows[0].iFormatId, apptest::FirstWritableIndex());
  });
}

TEST_F(OutputPageTest, TheIndexTakesTwoRowsAndExcludesMultipleFormats) {
  // Three rows make the multiple formats box ticked.
  S().iOutFormats = 3;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_TRUE(ui::IsChecked(page, kMultipleFormatsCheckId));
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"&Next >");
    // The index uses two rows and takes the place of multiple formats. The box is unticked and
    // disabled, and Back stores 2 rows.
    Click(page, kIndexCheckId);
    EXPECT_FALSE(ui::IsChecked(page, kMultipleFormatsCheckId));
    EXPECT_FALSE(ui::IsEnabled(page, kMultipleFormatsCheckId));
    Back(sheet);
    EXPECT_EQ(S().index.bIndex, 1);
    EXPECT_EQ(S().iOutFormats, 2u);
    // Without the index, one row is left; "Multiple output formats" adds a second.
    page = ShowPage(sheet, kPageOutputOptions);
    // Unticking the index drops to one row at once, and Next reads "Start >" because no page
    // follows. Multiple formats adds the second row back, and the button turns to "&Next >".
    Click(page, kIndexCheckId);
    EXPECT_EQ(S().iOutFormats, 1u);
    EXPECT_TRUE(ui::IsEnabled(page, kMultipleFormatsCheckId));
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"Start >");
    Click(page, kMultipleFormatsCheckId);
    EXPECT_EQ(S().iOutFormats, 2u);
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"&Next >");
    Click(page, kMultipleFormatsCheckId);
    EXPECT_EQ(S().iOutFormats, 1u);
    // The more-options box alone also gives a following page, so Next reads "&Next >" again.
    Click(page, kMoreOptionsCheckId);
    EXPECT_EQ(S().bShowMoreOptions, 1);
    EXPECT_EQ(ui::GetText(sheet, ID_PSNEXT), u"&Next >");
  });
}

// With more options off when the page is left, every option of the more-options page goes back to
// off, zero or neutral. Both adjustment counts end at 0.
TEST_F(OutputPageTest, LeavingWithoutMoreOptionsSwitchesTheirOptionsOff) {
  S().bShowMoreOptions = 1;
  S().bUndither = 1;
  S().eFrameType = 2;
  S().bCreateLogFile = 1;
  S().bUseAsciiFileNames = 1;
  S().bNoErrorPrompts = 1;
  S().adjustments.SetContrast(0.3f);
  S().adjustments.SetSharpen(0.5f);
  S().adjustments.SetOrientation(3);
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    Click(page, kMoreOptionsCheckId);
    EXPECT_EQ(S().bShowMoreOptions, 0);
    Back(sheet);
  });
  EXPECT_EQ(S().bUndither, 0);
  EXPECT_EQ(S().eFrameType, 0u);
  EXPECT_EQ(S().bCreateLogFile, 0);
  EXPECT_EQ(S().bUseAsciiFileNames, 0);
  EXPECT_EQ(S().bNoErrorPrompts, 0);
  EXPECT_EQ(S().adjustments.contrast, 0.0f);
  EXPECT_EQ(S().adjustments.orientation, 0);
  EXPECT_EQ(S().adjustments.activeColorCount, 0u);
  EXPECT_EQ(S().adjustments.activeOtherCount, 0u);
}

TEST_F(OutputPageTest, SavingInTheSourceFoldersKeepsTheOutputFolder) {
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    // The edit is emptied, but szOutDir keeps the folder, and Next moves on without asking for
    // one.
    Click(page, kSaveInSrcDirsCheckId);
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), u"");
    Next(sheet);  // no folder is needed: the page moves on
    EXPECT_NE(ui::SheetPageIndex(sheet), kPageOutputOptions);
  });
  EXPECT_EQ(S().bSaveInSrcDirs, 1);
  EXPECT_EQ(WString(S().szOutDir), plat::FromUtf8(out_));

  // The index needs the folder: ticking it shows the folder again, and a folder typed then is
  // stored.
  const std::string other = root_ + "/other/";
  // The second run starts with saving in the source folders still on from the first, so the edit
  // starts empty.
  fs::create_directories(other);
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), u"");
    // Ticking the index shows the stored folder again, and Back stores the folder typed then.
    Click(page, kIndexCheckId);
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), plat::FromUtf8(out_));
    Type(page, kOutDirEditId, plat::FromUtf8(other));
    Back(sheet);
    EXPECT_EQ(WString(S().szOutDir), plat::FromUtf8(other));
    page = ShowPage(sheet, kPageOutputOptions);
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), plat::FromUtf8(other));
    // Unticking the index while saving in the source folders hides the folder but keeps it.
    Type(page, kOutDirEditId, plat::FromUtf8(out_));
    // out_ is typed before the index is unticked. The edit is then emptied and disabled, yet Back
    // stores out_.
    Click(page, kIndexCheckId);
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), u"");
    EXPECT_FALSE(ui::IsEnabled(page, kOutDirEditId));
    Back(sheet);
  });
  EXPECT_EQ(WString(S().szOutDir), plat::FromUtf8(out_));
  EXPECT_EQ(S().index.bIndex, 0);
}

TEST_F(OutputPageTest, NextChecksTheOutputFolderWithItsMessages) {
  // No folder.
  {
    ui::ScriptedPrompts prompts;
    RunWizardWith([&](HWND sheet) {
      HWND page = ShowPage(sheet, kPageOutputOptions);
      // An empty folder gives one message and keeps the page.
      Type(page, kOutDirEditId, u"");
      Next(sheet);
      EXPECT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
    });
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(MessageText(prompts.Asked()[0]), u"You must select an output directory first!");
  }
  // A folder that does not exist: created on Yes; No keeps the page.
  const std::string missing = root_ + "/new/folder";
  {
    ui::ScriptedPrompts prompts;
    // IDNO answers the create question, so nothing is made and the page stays.
    prompts.Answer(IDNO);
    RunWizardWith([&](HWND sheet) {
      HWND page = ShowPage(sheet, kPageOutputOptions);
      Type(page, kOutDirEditId, plat::FromUtf8(missing));
      Next(sheet);
      EXPECT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
      // The folder typed was stored, with its separator (closing the wizard stores the page
      // again, as it shows it).
      EXPECT_EQ(WString(S().szOutDir), plat::FromUtf8(missing + "/"));
    });
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(MessageText(prompts.Asked()[0]),
              u"The output directory does not exist!\n\nCreate it?");
    // The message's title is the folder asked about, without the separator that was added when it
    // was stored.
    EXPECT_EQ(prompts.Asked()[0].title, plat::FromUtf8(missing));
    EXPECT_FALSE(fs::exists(missing));
  }
  {
    // Nothing is typed here: the folder from the block before is still in the settings. Next asks
    // again, and IDYES creates the folder and moves on.
    ui::ScriptedPrompts prompts;
    prompts.Answer(IDYES);
    RunWizardWith([&](HWND sheet) {
      ShowPage(sheet, kPageOutputOptions);
      Next(sheet);
      EXPECT_NE(ui::SheetPageIndex(sheet), kPageOutputOptions);
    });
    EXPECT_TRUE(fs::is_directory(missing));
  }
  // Deleting the sources asks first.
  {
    ui::ScriptedPrompts prompts;
    prompts.Answer(IDNO);
    RunWizardWith([&](HWND sheet) {
      HWND page = ShowPage(sheet, kPageOutputOptions);
      // Ticking delete-sources makes Next ask for confirmation. IDNO keeps the page.
      Click(page, kDeleteSrcCheckId);
      Next(sheet);
      EXPECT_EQ(ui::SheetPageIndex(sheet), kPageOutputOptions);
    });
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(MessageText(prompts.Asked()[0]),
              u"Are you sure that you want that the input files to be deleted after they have "
              u"been converted?");
    EXPECT_EQ(prompts.Asked()[0].title, u"Please confirm 'Delete source files' option!");
  }
}

TEST_F(OutputPageTest, PresetsAreSavedLoadedAndDeletedFromTheList) {
  // Only the two refused names raise messages; saving, loading and deleting ask nothing, so the
  // count ends at 2.
  ui::ScriptedPrompts prompts;
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    // No name: the message, nothing written.
    Click(page, kPresetSaveId);
    ASSERT_EQ(prompts.Asked().size(), 1u);
    EXPECT_EQ(MessageText(prompts.Asked()[0]),
              u"You must enter a name for the preset before you can save it");
    // A name with a separator.
    Type(page, kPresetComboId, u"a/b");
    // A name containing a separator is refused with the second message.
    Click(page, kPresetSaveId);
    ASSERT_EQ(prompts.Asked().size(), 2u);
    EXPECT_EQ(MessageText(prompts.Asked()[1]),
              u"A preset name can't contain \"\\\" or \"/\", can't be \".\" or \"..\" and must "
              u"fit into a path of 259 characters");

    // Saving stores the page first: the preset holds what the page shows.
    Click(page, kResizeCheckId);
    // Resize is ticked and the factor typed before saving. The page is stored first, so the preset
    // holds 25000.
    Type(page, kResizeFactorEditId, u"25");
    Type(page, kPresetComboId, u"Quarter");
    Click(page, kPresetSaveId);
    EXPECT_TRUE(fs::exists(PresetFolder() + "/Quarter.cvp"));
    EXPECT_EQ(ui::ComboItems(page, kPresetComboId), (std::vector<WString>{u"Quarter"}));
    EXPECT_EQ(ui::GetText(page, kPresetComboId), u"Quarter");

    // A change on the page clears the preset name.
    Click(page, kResizeCheckId);
    // Any change on the page clears the preset name. Back then stores resize off.
    EXPECT_EQ(ui::GetText(page, kPresetComboId), u"");
    EXPECT_FALSE(ui::IsEnabled(page, kResizeFactorEditId));
    Back(sheet);
    EXPECT_EQ(S().eResize, 0u);

    // Choosing the preset loads it and shows it.
    page = ShowPage(sheet, kPageOutputOptions);
    // Selecting the preset's item loads the file once the message pump has run, and shows its
    // values on the page.
    ASSERT_TRUE(ui::SelectComboItem(page, kPresetComboId, 0));
    ui::PumpUntilIdle();
    EXPECT_EQ(S().eResize, 1u);
    EXPECT_EQ(S().i3ResizeFactor, 25000);
    EXPECT_TRUE(ui::IsChecked(page, kResizeCheckId));
    EXPECT_TRUE(ui::IsEnabled(page, kResizeFactorEditId));
    EXPECT_EQ(ui::GetText(page, kResizeFactorEditId), u"25.00");

    // Delete removes the file and the item.
    Click(page, kPresetDeleteId);
    // Delete removes the file and the combo's only item.
    EXPECT_FALSE(fs::exists(PresetFolder() + "/Quarter.cvp"));
    EXPECT_TRUE(ui::ComboItems(page, kPresetComboId).empty());
  });
  EXPECT_EQ(prompts.Asked().size(), 2u);
}

TEST_F(OutputPageTest, AHostilePresetIsBroughtOntoWritableRows) {
  // A preset file is input like any other: an unknown format and too many rows. The row keeps
  // the format it had (never one the preset did not ask for) and the user is told.
  WriteFile(PresetFolder() + "/Odd.cvp",
            "[Calvix]\r\niOutFormats=99\r\niFormatId0=99999\r\niColorFormat0=-1\r\n"
            "szSubFormat0=" + std::string(300, 'x') + "\r\n");
  // IDOK answers the single warning about the preset.
  ui::ScriptedPrompts prompts;
  prompts.Answer(IDOK);
  OutputFormatRow before{};
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    // The row as shown before loading, compared afterwards field by field.
    before = S().rows[0];
    const int formatShown = ui::ComboSelection(page, RowFormatId(0));
    ASSERT_EQ(ui::ComboItems(page, kPresetComboId), (std::vector<WString>{u"Odd"}));
    ASSERT_TRUE(ui::SelectComboItem(page, kPresetComboId, 0));
    ui::PumpUntilIdle();
    // None of the rejected values reach the row: format 99999, colour -1 and the 300-character
    // sub-format leave it as it was.
    EXPECT_EQ(S().iOutFormats, 1u);  // a row count out of range counts as 1
    EXPECT_EQ(ui::ComboSelection(page, RowFormatId(0)), formatShown);
    EXPECT_EQ(S().rows[0].iFormatId, before.iFormatId);
    EXPECT_EQ(S().rows[0].iColorFormat, before.iColorFormat);
    EXPECT_EQ(WString(S().rows[0].szSubFormat), WString(before.szSubFormat));
    EXPECT_FALSE(ui::IsChecked(page, kMultipleFormatsCheckId));
  });
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_EQ(prompts.Asked()[0].kind, plat::ui::PromptKind::MessageBox);
  const WString& text = prompts.Asked()[0].text;
  // The message names the file, the format asked for, the row and the key it came from.
  EXPECT_NE(text.find(u"\"Odd.cvp\" asks for output format 99999 in row 0 (iFormatId0=99999)"),
            WString::npos)
      << plat::ToUtf8(text);
  EXPECT_NE(text.find(u"The row keeps its format"), WString::npos) << plat::ToUtf8(text);
}

TEST_F(OutputPageTest, BrowseShowsTheChosenFolderAndHelpOpensTheFormatsTopic) {
  const std::string chosen = root_ + "/picked";
  fs::create_directories(chosen);
  WriteFile(root_ + "/bin/Calvix.html", "<html></html>");
  ui::ScriptedPrompts prompts;
  // The folder answer is used by Browse and the shell answer by Help, in that order.
  prompts.AnswerFolder(plat::FromUtf8(chosen));
  prompts.AnswerShell(true);
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    Click(page, kOutDirBrowseId);
    // The chosen folder is shown with a trailing separator.
    EXPECT_EQ(ui::GetText(page, kOutDirEditId), plat::FromUtf8(chosen + "/"));
    Click(page, kFileFormatsHelpId);
  });
  ASSERT_EQ(prompts.Asked().size(), 2u);
  EXPECT_EQ(prompts.Asked()[0].kind, plat::ui::PromptKind::Folder);
  EXPECT_EQ(prompts.Asked()[0].title, u"Please select the batch output folder");
  EXPECT_EQ(prompts.Asked()[1].kind, plat::ui::PromptKind::ShellOpen);
  // The guide beside the program, at the formats topic's anchor.
  EXPECT_EQ(prompts.Asked()[1].fileName, plat::FromUtf8(root_ + "/bin/Calvix.html#topic-9901"));
}

// Three statics take the caption colour and three the note colour. The resize-method label must
// differ from the caption colour.
TEST_F(OutputPageTest, CaptionsAndMarkersHaveTheirColours) {
  RunWizardWith([&](HWND sheet) {
    HWND page = ShowPage(sheet, kPageOutputOptions);
    for (int id : {1241, 1242, 1243}) EXPECT_EQ(ui::StaticTextColor(page, id), kCaptionColor);
    for (int id : {1244, 1245, 1246}) EXPECT_EQ(ui::StaticTextColor(page, id), kNoteColor);
    EXPECT_NE(ui::StaticTextColor(page, kResizeMethodLabelId), kCaptionColor);
  });
}

}  // namespace
