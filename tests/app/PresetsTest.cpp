/*
 * Tests the preset handler: saving the global settings to a preset file and loading them back,
 * which keys are written and in what order, how row parameters survive a load, how older or
 * hand-edited files are read, and how the preset list in a combo box saves, lists, loads and
 * deletes named presets while refusing bad names. PresetsTest points file_ at a test.cvp under the
 * test root and hands that path to g_PresetHandler for each Save and Load. PresetListTest builds a
 * dialog with one combo box and binds the handler to it with Init, then FillCombo, before any list
 * call. All tests act on g_AppSettings, and several reset it with apptest::ResetSettings between
 * steps so that loaded values can only come from the file.
 */
#include "app/Presets.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "AppTestSupport.h"

namespace {

using apptest::AppTest;
using apptest::FirstWritableIndex;
using apptest::RegistryIndexOf;
using plat::WString;

// Shorthand for the global settings: Save reads from them and Load writes into them.
AppSettings& S() { return g_AppSettings; }

// Copies the text together with its terminating null, so the field must have room for size() + 1
// characters.
void SetText(char16_t* field, const std::u16string& text) {
  std::copy(text.begin(), text.end() + 1, field);
}

// Fixture for file-level tests: every save and load goes through the one preset file in the test
// root.
class PresetsTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // The file lives under root_, so nothing outside the test's own folder is touched.
    file_ = root_ + "/test.cvp";
  }
  // The handler takes wide paths, so the UTF-8 path is converted on each call.
  bool SavePreset() { return g_PresetHandler.Save(plat::FromUtf8(file_).c_str()); }
  bool LoadPreset() { return g_PresetHandler.Load(plat::FromUtf8(file_).c_str()); }
  std::string file_;
};

// Pins the whole file byte for byte. Values not set here come from the fixture's starting
// settings, and floats appear in hundredths: contrast -0.256 becomes -26, sharpen 0.5 becomes 50,
// blue 0.1 becomes 10. The frame colour 0xFF112233 is written without its alpha as R 17, G 34, B
// 51, and colour format 0x4000 is written as 16384.
TEST_F(PresetsTest, ANewPresetHoldsTheKeysInTheDesignedOrder) {
  const int32_t w = RegistryIndexOf(&apptest::kWritableEntry);
  SetText(S().szOutDir, u"/out/");
  S().options.givenPalette = 1;
  S().iOutFormats = 2;
  // Row parameter 75 is written, and row 1's 0 is not, because a parameter of 0 means unset.
  S().rows[0] = {w, 0x4000, 75, u"Baseline"};
  S().rows[1] = {w, 0x100, 0, u"Default"};
  S().bDeleteSrcFiles = 1;
  S().bKeepSubDirs = 1;
  S().iKeepSubDirLevels = -2;
  S().eResize = 1;
  S().i3ResizeFactor = 33333;
  S().bSetPPI = 1;
  S().adjustments.SetContrast(-0.256f);
  S().adjustments.SetSharpen(0.5f);
  S().adjustments.SetBlue(0.1f);
  S().adjustments.SetOrientation(1);
  S().eFrameType = 1;
  S().dwFrameColor = 0xFF112233u;
  S().bShowMoreOptions = 1;
  S().index.bIndex = 1;
  ASSERT_TRUE(SavePreset());

  // The format id is a registry index that depends on registration order, so it is spliced in as
  // text rather than fixed.
  const std::string W = std::to_string(w);
  const std::vector<std::string> lines = {
      "[Calvix]", "szOutDir=/out/", "bFixedPalette=0", "bSharedPalette=1", "bDither=1",
      "iOutFormats=2", "iFormatId0=" + W, "iColorFormat0=16384", "szSubFormat0=Baseline",
      "iCompParam0=75", "iFormatId1=" + W, "iColorFormat1=256", "szSubFormat1=Default", "bMultiOutInSubDirs=0",
      "bSaveInSrcDirs=0", "bDeleteSrcFiles=1", "bNoOverwritePrompt=0", "bNoErrorPrompts=0",
      "bSkipExisting=0", "bCreateLogFile=0", "bKeepSubDirs=1", "iKeepSubDirLevels=-2",
      "bUseAsciiFileNames=0", "eResize=1", "i3ResizeFactor=33333", "iResizeX=800",
      "iResizeY=600", "eResizeMethod=3", "bResizeOnlyDown=1", "bResizeKeepAspect=1",
      "bSetPPI=1", "iSetPPI=300", "bUndither=0", "iContrast=-26", "iBrightness=0",
      "iSharpness=50", "iColor=0", "iGamma=0", "iRed=0", "iGreen=0", "iBlue=10",
      "eOrientation=1", "eFrameType=1", "iFrameWidth=14", "iFrameColorR=17",
      "iFrameColorG=34", "iFrameColorB=51", "iFrameEdgeColorR=255", "iFrameEdgeColorG=255",
      "iFrameEdgeColorB=255", "bShowMoreOptions=1", "bIndex=1", "index.szIconSubdir=ico",
      "index.iResizeX=160", "index.iResizeY=120", "index.bResizeOnlyDown=1", "index.iCols=6",
      "index.iSpacing=8", "index.bFileName=1", "index.bFileExt=0", "index.bLinkToNew=1",
      "index.bImageBorder=1", "index.bUseValidURIs=1",
      "index.szBODY=bgcolor=#F8F8FF text=#000000 link=#2060A0 vlink=#802000",
      "index.eIconURL=1", "index.szIconURL=" + std::string(S().index.szIconURL),
      "index.eLinkURL=1", "index.szLinkURL=" + std::string(S().index.szLinkURL),
      "index.bUseAsciiFileNames=1"};
  std::string expected;
  // Each line ends in CRLF and the comparison is exact, so moving, adding or dropping any key
  // fails the test.
  for (const std::string& line : lines) expected += line + "\r\n";
  EXPECT_EQ(ReadFile(file_), expected);
}

// With frame and index off, only their switches are written, not the keys that depend on them.
TEST_F(PresetsTest, BorderAndIndexKeysAreWrittenOnlyWhenInUse) {
  S().eFrameType = 0;
  S().index.bIndex = 0;
  ASSERT_TRUE(SavePreset());
  const std::string text = ReadFile(file_);
  EXPECT_NE(text.find("eFrameType=0\r\n"), std::string::npos);
  EXPECT_NE(text.find("bIndex=0\r\n"), std::string::npos);
  EXPECT_EQ(text.find("iFrameWidth"), std::string::npos);
  EXPECT_EQ(text.find("iFrameColorR"), std::string::npos);
  EXPECT_EQ(text.find("index."), std::string::npos);
  // Checks every key marked as frame-only or index-only, not just the few named above.
  size_t count = 0;
  const SettingsKey* keys = SettingsKeys(&count);
  for (size_t i = 0; i < count; ++i) {
    const SettingsKey& k = keys[i];
    if (k.preset == PresetUse::kWithFrame || k.preset == PresetUse::kWithIndex) {
      // Searching for a newline followed by the name matches only at the start of a line, so a key
      // whose name merely contains another key's name does not count.
      EXPECT_EQ(text.find("\n" + std::string(k.PresetName())), std::string::npos) << k.name;
    }
  }
  // Neither parameters of 0 (not set) nor the other values outside presets are written.
  for (const char* key : {"iCompParam", "bImageRes", "iLastQualityPercent", "bPreview",
                          "nConverted", "LastPaths", "iOutPath"})
    EXPECT_EQ(text.find(key), std::string::npos) << key;
}

// Round trip: every preset field is set away from its default, saved, cleared by ResetSettings,
// then loaded, so each value checked after the load must have come from the file.
TEST_F(PresetsTest, LoadingRestoresThePresetsFieldsAndKeepsTheOthers) {
  const int32_t w = RegistryIndexOf(&apptest::kWritableEntry);
  // Characters outside ASCII in a wide text field must survive the save and the load.
  SetText(S().szOutDir, u"/pr\u00e9set/\u65e5/");
  S().options.fixedPalette = 1;
  S().options.ditherTo8 = S().options.ditherTo15 = S().options.ditherPalette = 0;
  S().iOutFormats = 3;
  for (int i = 0; i < 3; ++i) S().rows[i] = {w, 0x2000u, 0, u"Opt"};
  SetText(S().rows[2].szSubFormat, u"Third");
  S().bMultiOutInSubDirs = S().bSaveInSrcDirs = S().bNoOverwritePrompt = 1;
  S().bNoErrorPrompts = S().bSkipExisting = S().bCreateLogFile = S().bUseAsciiFileNames = 1;
  S().iKeepSubDirLevels = 4;
  S().eResize = 2;
  S().iResizeX = 1024;
  S().iResizeY = 768;
  S().eResizeMethod = 7;
  S().bResizeOnlyDown = S().bResizeKeepAspect = 0;
  S().bSetPPI = 1;
  S().iSetPPI = 300;
  S().bUndither = 1;
  S().adjustments.SetContrast(-0.256f);
  S().adjustments.SetBrightness(0.3f);
  S().adjustments.SetSaturation(-0.5f);
  S().adjustments.SetGamma(1.25f);
  S().adjustments.SetRed(0.01f);
  S().adjustments.SetGreen(-0.02f);
  S().adjustments.SetOrientation(8);
  S().eFrameType = 2;
  S().iFrameWidth = 9;
  S().dwFrameColor = 0x7F010203u;
  S().dwFrameEdgeClr = 0x00A0B0C0u;
  S().bShowMoreOptions = 1;
  S().index.bIndex = 1;
  SetText(S().index.szIconSubdir, u"th\u00fcmbs");
  S().index.iCols = 0;
  S().index.iSpacing = 3;
  S().index.bFileExt = 1;
  S().index.bImageBorder = 0;
  // An index text with a byte outside ASCII, checked unchanged after the load.
  std::strcpy(S().index.szBODY, "bgcolor=#FFFFFF \xE9");
  S().index.eIconURL = 0;
  S().index.eLinkURL = 2;
  std::strcpy(S().index.szLinkURL, "http://example.org/x/");
  ASSERT_TRUE(SavePreset());

  // Wipes the settings so that nothing checked below can be left over from before the save.
  apptest::ResetSettings();
  // Values that presets do not hold.
  S().rows[0].iCompParam = 80;
  // This row has the same format and option text as the preset's row 1, which carries no parameter
  // key, so 70 must survive even though its colour format differs.
  S().rows[1] = {w, 0x100u, 70, u"Opt"};  // the preset's format and option: its parameter stays
  S().index.bImageRes = 1;
  S().iLastQualityPercent = 11;
  S().bPreview = 0;
  S().nConverted = 99;
  ASSERT_TRUE(LoadPreset());

  EXPECT_EQ(WString(S().szOutDir), u"/pr\u00e9set/\u65e5/");
  EXPECT_EQ(S().options.fixedPalette, 1);
  EXPECT_EQ(S().options.givenPalette, 0);
  EXPECT_EQ(S().options.ditherTo8 + S().options.ditherTo15 + S().options.ditherPalette, 0);
  EXPECT_EQ(S().iOutFormats, 3u);
  EXPECT_EQ(S().rows[2].iFormatId, w);
  EXPECT_EQ(S().rows[2].iColorFormat, 0x2000u);
  EXPECT_EQ(WString(S().rows[2].szSubFormat), u"Third");
  EXPECT_EQ(S().bMultiOutInSubDirs + S().bSaveInSrcDirs + S().bNoOverwritePrompt +
                S().bNoErrorPrompts + S().bSkipExisting + S().bCreateLogFile +
                S().bUseAsciiFileNames,
            7);
  EXPECT_EQ(S().iKeepSubDirLevels, 4);
  EXPECT_EQ(S().eResize, 2u);
  EXPECT_EQ(S().iResizeX, 1024u);
  EXPECT_EQ(S().iResizeY, 768u);
  EXPECT_EQ(S().eResizeMethod, 7u);
  EXPECT_EQ(S().bResizeOnlyDown + S().bResizeKeepAspect, 0);
  EXPECT_EQ(S().iSetPPI, 300);
  EXPECT_EQ(S().bUndither, 1);
  // Saved as -26 hundredths, so it loads as -0.26 and not as the -0.256 that was set.
  EXPECT_EQ(S().adjustments.contrast, -0.26f);
  EXPECT_EQ(S().adjustments.brightness, 0.3f);
  EXPECT_EQ(S().adjustments.saturation, -0.5f);
  EXPECT_EQ(S().adjustments.gamma, 1.25f);
  EXPECT_EQ(S().adjustments.red, 0.01f);
  EXPECT_EQ(S().adjustments.green, -0.02f);
  EXPECT_EQ(S().adjustments.orientation, 8);
  // Six colour adjustments were set (contrast, brightness, saturation, gamma, red, green); the one
  // other is the orientation, and the counts are rebuilt on load.
  EXPECT_EQ(S().adjustments.activeColorCount, 6u);
  EXPECT_EQ(S().adjustments.activeOtherCount, 1u);
  EXPECT_EQ(S().eFrameType, 2u);
  EXPECT_EQ(S().iFrameWidth, 9u);
  EXPECT_EQ(S().dwFrameColor, 0xFF010203u);    // alpha untouched by presets
  // The saved edge colour had alpha 0x00, but the loaded one keeps the reset alpha 0xFF for the
  // same reason.
  EXPECT_EQ(S().dwFrameEdgeClr, 0xFFA0B0C0u);
  EXPECT_EQ(S().bShowMoreOptions, 1);
  EXPECT_EQ(S().index.bIndex, 1);
  EXPECT_EQ(WString(S().index.szIconSubdir), u"th\u00fcmbs");
  EXPECT_EQ(S().index.iCols, 0);
  EXPECT_EQ(S().index.iSpacing, 3);
  EXPECT_EQ(S().index.bFileExt, 1);
  EXPECT_EQ(S().index.bImageBorder, 0);
  EXPECT_STREQ(S().index.szBODY, "bgcolor=#FFFFFF \xE9");
  EXPECT_EQ(S().index.eIconURL, 0u);
  EXPECT_EQ(S().index.eLinkURL, 2u);
  EXPECT_STREQ(S().index.szLinkURL, "http://example.org/x/");
  // Untouched by presets; row 0's parameter is cleared as the format may have changed.
  EXPECT_EQ(S().rows[0].iCompParam, 0);
  // Row 1 kept its parameter because its format and option matched the preset's row; row 0 was
  // cleared all the same.
  EXPECT_EQ(S().rows[1].iCompParam, 70);
  EXPECT_EQ(S().index.bImageRes, 1);
  EXPECT_EQ(S().iLastQualityPercent, 11);
  EXPECT_EQ(S().bPreview, 0);
  EXPECT_EQ(S().nConverted, 99u);
}

// Rows past the preset's row count are not touched by a load.
TEST_F(PresetsTest, RowsOutsideThePresetKeepTheirValues) {
  const int32_t w = RegistryIndexOf(&apptest::kWritableEntry);
  S().iOutFormats = 4;
  for (int i = 0; i < 4; ++i) S().rows[i] = {w, 0x4000u, 0, u"Four"};
  ASSERT_TRUE(SavePreset());
  S().iOutFormats = 2;
  for (int i = 0; i < 2; ++i) S().rows[i] = {w, 0x100u, 0, u"Two"};
  // Saving again with two rows removes the keys of rows 2 and 3.
  ASSERT_TRUE(SavePreset());
  EXPECT_EQ(ReadFile(file_).find("iFormatId2"), std::string::npos);
  S().iOutFormats = 4;
  for (int i = 0; i < 4; ++i) S().rows[i] = {w, 0x8000u, 0, u"Mine"};
  ASSERT_TRUE(LoadPreset());
  // The count comes from the file, rows 0 and 1 take the file's values, and rows 2 and 3 keep the
  // values set just before.
  EXPECT_EQ(S().iOutFormats, 2u);
  EXPECT_EQ(WString(S().rows[1].szSubFormat), u"Two");
  EXPECT_EQ(WString(S().rows[2].szSubFormat), u"Mine");
  EXPECT_EQ(S().rows[3].iColorFormat, 0x8000u);
}

// A row's parameter stays only while the row keeps its format and writer option: a preset that
// changes them drops it (a size in KB must not become a quality).
TEST_F(PresetsTest, RowParametersTravelWithThePreset) {
  const int32_t w = RegistryIndexOf(&apptest::kWritableEntry);
  S().iOutFormats = 3;
  S().rows[0] = {w, 0x4000u, 70, u"Same"};
  S().rows[1] = {w, 0x4000u, 0, u"Same"};
  S().rows[2] = {w, 0x4000u, 80, u"by Quality"};
  ASSERT_TRUE(SavePreset());
  std::string text = ReadFile(file_);
  EXPECT_NE(text.find("\r\niCompParam0=70\r\n"), std::string::npos) << text;
  // Row 1's parameter is 0, so no key is written for it.
  EXPECT_EQ(text.find("iCompParam1"), std::string::npos) << text;  // 0: not set
  EXPECT_NE(text.find("\r\niCompParam2=80\r\n"), std::string::npos) << text;

  S().rows[0].iCompParam = 0;
  S().rows[1].iCompParam = 60;
  // Row 2 changes option and parameter; the file's key restores both its option and the 80.
  S().rows[2] = {w, 0x4000u, 500, u"to Size"};
  ASSERT_TRUE(LoadPreset());
  EXPECT_EQ(S().rows[0].iCompParam, 70);
  // Row 1 has no key in the file but keeps its format and option, so its own 60 is kept.
  EXPECT_EQ(S().rows[1].iCompParam, 60);  // no key: same format and option, kept
  EXPECT_EQ(WString(S().rows[2].szSubFormat), u"by Quality");
  EXPECT_EQ(S().rows[2].iCompParam, 80);

  // Saved again with row 2's parameter unset: the old value is removed, not read back later.
  S().rows[2].iCompParam = 0;
  ASSERT_TRUE(SavePreset());
  EXPECT_EQ(ReadFile(file_).find("iCompParam2"), std::string::npos);
}

// A preset without parameters (as written before they were stored): row 0's is reset, another
// row keeps its own while its format and option stay, and drops it otherwise.
TEST_F(PresetsTest, PresetsWithoutParametersKeepTheRowsParameters) {
  // The file holds no iCompParam or iColorFormat keys, so the rows keep their colour format
  // 0x4000.
  const int32_t w = RegistryIndexOf(&apptest::kWritableEntry);
  const std::string W = std::to_string(w);
  WriteFile(file_, "[Calvix]\r\niOutFormats=3\r\niFormatId0=" + W + "\r\nszSubFormat0=Same\r\n"
                   "iFormatId1=" + W + "\r\nszSubFormat1=Same\r\niFormatId2=" + W +
                   "\r\nszSubFormat2=by Quality\r\n");
  S().iOutFormats = 3;
  S().rows[0] = {w, 0x4000u, 70, u"Same"};
  S().rows[1] = {w, 0x4000u, 60, u"Same"};
  S().rows[2] = {w, 0x4000u, 500, u"to Size"};
  ASSERT_TRUE(LoadPreset());
  // Row 0 loses its 70 even though it matches; rows 1 and 2 follow the same-format-and-option
  // rule: 60 kept, 500 dropped because the option changes from "to Size" to "by Quality".
  EXPECT_EQ(S().rows[0].iCompParam, 0);
  EXPECT_EQ(S().rows[1].iCompParam, 60);
  EXPECT_EQ(S().rows[2].iCompParam, 0);
}

// Whether the preset itself asks for the deletion of sources: the last preset that names the key
// decides, one without it changes nothing.
TEST_F(PresetsTest, RemembersWhetherAPresetAsksToDeleteSources) {
  // The steps run in order on the same handler, and each expected value depends on the one before
  // it.
  struct Step {
    const char* text;
    bool deletes;
  };
  // Steps 2 and 4 lack the key, so the answer from steps 1 and 3 stays.
  const Step steps[] = {
      {"[Calvix]\r\nbDeleteSrcFiles=1\r\n", true},
      {"[Calvix]\r\nbSkipExisting=1\r\n", true},
      {"[Calvix]\r\nbDeleteSrcFiles=0\r\n", false},
      {"[Calvix]\r\nbSkipExisting=0\r\n", false},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    WriteFile(file_, step.text);
    ASSERT_TRUE(LoadPreset());
    EXPECT_EQ(g_PresetHandler.DeleteSrcFilesSetByPreset(), step.deletes);
  }
}

// Shows the rounding both ways. Contrast is stored as value x 100 rounded to nearest: 0.004 gives
// 0 and -0.006 gives -1. Gamma is stored as (gamma - 1) x 100: 0.5 gives -50, and 1.999 gives
// 99.9, stored as 100 and loaded as 2.0.
TEST_F(PresetsTest, AdjustmentsAreStoredInRoundedHundredths) {
  struct Case {
    float value;
    bool gamma;
    const char* stored;
    float loaded;
  };
  const Case cases[] = {
      {-0.256f, false, "iContrast=-26", -0.26f}, {0.256f, false, "iContrast=26", 0.26f},
      {0.004f, false, "iContrast=0", 0.0f},      {-0.006f, false, "iContrast=-1", -0.01f},
      {1.0f, true, "iGamma=0", 1.0f},            {0.5f, true, "iGamma=-50", 0.5f},
      {1.999f, true, "iGamma=100", 2.0f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stored);
    apptest::ResetSettings();
    // Deletes the file so that each case saves into a new file, with no keys left from the case
    // before.
    std::filesystem::remove(file_);
    if (c.gamma)
      S().adjustments.SetGamma(c.value);
    else
      S().adjustments.SetContrast(c.value);
    ASSERT_TRUE(SavePreset());
    EXPECT_NE(ReadFile(file_).find(std::string("\r\n") + c.stored + "\r\n"), std::string::npos);
    apptest::ResetSettings();
    ASSERT_TRUE(LoadPreset());
    EXPECT_EQ(c.gamma ? S().adjustments.gamma : S().adjustments.contrast, c.loaded);
    // The neutral values are 1 for gamma and 0 for contrast. A value that rounds to neutral, such
    // as 0.004, must not count as an active adjustment after loading.
    const bool neutral = c.loaded == (c.gamma ? 1.0f : 0.0f);
    EXPECT_EQ(S().adjustments.activeColorCount, neutral ? 0u : 1u);
  }
}

// With the border off, its keys are not read even when the file has them, so the live colour and
// width stay.
TEST_F(PresetsTest, APresetWithoutBorderKeepsTheBorderColours) {
  S().eFrameType = 0;
  ASSERT_TRUE(SavePreset());
  // Border keys from an older save of the same preset stay in the file but are not read.
  WriteFile(file_, ReadFile(file_) + "iFrameColorR=1\r\niFrameWidth=99\r\n");
  S().dwFrameColor = 0xFF445566u;
  S().iFrameWidth = 20;
  ASSERT_TRUE(LoadPreset());
  EXPECT_EQ(S().dwFrameColor, 0xFF445566u);
  EXPECT_EQ(S().iFrameWidth, 20u);
}

// Saving into a hand-written file: the section is found regardless of case ([calvix]), known keys
// are overwritten in place, unknown keys, comments and other sections stay, and stale row keys
// (the old single key and a row beyond the count) are removed.
TEST_F(PresetsTest, SavingUnderAnExistingNameReplacesItsKeysInPlace) {
  WriteFile(file_,
            "; written by hand\r\n[calvix]\r\niSetPPI=72\r\nmyOwnKey=kept\r\n"
            "iFormatId=3\r\niFormatId6=1\r\n\r\n[Other]\r\nx=1\r\n");
  S().iSetPPI = 600;
  ASSERT_TRUE(SavePreset());
  const std::string text = ReadFile(file_);
  // rfind with position 0 can only match at the very start, so it checks that the file starts with
  // this exact block.
  EXPECT_EQ(text.rfind("; written by hand\r\n[calvix]\r\niSetPPI=600\r\nmyOwnKey=kept\r\n", 0), 0u)
      << text;
  EXPECT_NE(text.find("\r\n\r\n[Other]\r\nx=1\r\n"), std::string::npos);
  EXPECT_EQ(text.find("iFormatId=3"), std::string::npos);
  EXPECT_EQ(text.find("iFormatId6"), std::string::npos);
  EXPECT_EQ(text.find("[Calvix]"), std::string::npos);  // no second section
}

// The older unnumbered keys fill row 0 and set the count to 1. The parameter is cleared because
// the file carries none for row 0.
TEST_F(PresetsTest, AnOlderPresetsSingleFormatBecomesRowZero) {
  const int32_t w = RegistryIndexOf(&apptest::kWritableEntry);
  WriteFile(file_, "[Calvix]\r\niFormatId=" + std::to_string(w) +
                       "\r\niColorFormat=16384\r\nszSubFormat=Progressive\r\n");
  S().iOutFormats = 3;
  S().rows[0].iCompParam = 90;
  ASSERT_TRUE(LoadPreset());
  EXPECT_EQ(S().iOutFormats, 1u);
  EXPECT_EQ(S().rows[0].iFormatId, w);
  EXPECT_EQ(S().rows[0].iColorFormat, 16384u);
  EXPECT_EQ(WString(S().rows[0].szSubFormat), u"Progressive");
  EXPECT_EQ(S().rows[0].iCompParam, 0);
}

// A count of 12 loads as 1 row. Row 0's id names a format that cannot write, and ids -1, 999999
// and a non-number name no format at all.
TEST_F(PresetsTest, FormatIndexesAndRowCountsFromAPresetAreChecked) {
  const int32_t readOnly = RegistryIndexOf(&apptest::kReadOnlyEntry);
  const int32_t writable = RegistryIndexOf(&apptest::kWritableEntry);
  WriteFile(file_, "[Calvix]\r\niOutFormats=12\r\niFormatId0=" + std::to_string(readOnly) +
                       "\r\niFormatId1=-1\r\niFormatId2=999999\r\niFormatId3=banana\r\n");
  for (int i = 1; i < 4; ++i) S().rows[i] = {writable, 0x100, 80, u"Kept"};
  ASSERT_TRUE(LoadPreset());
  EXPECT_EQ(S().iOutFormats, 1u);
  // A read-only format's id is moved to the next writable format, not kept.
  EXPECT_EQ(S().rows[0].iFormatId, writable);  // a reader's id: the next writable format
  // An id that names no format leaves the whole row as it was, never another format.
  for (int i = 1; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(S().rows[i].iFormatId, writable);
    EXPECT_EQ(S().rows[i].iColorFormat, 0x100u);
    EXPECT_EQ(S().rows[i].iCompParam, 80);
    EXPECT_EQ(WString(S().rows[i].szSubFormat), u"Kept");
  }
  // Rows 1 and 2 are not in use (one row): nothing to report.
  EXPECT_TRUE(g_PresetHandler.RefusedRows().empty());
}

// The rows in use that name no format are reported with the key and value that named them; the
// old single-row key counts for row 0.
TEST_F(PresetsTest, RowsInUseThatNameNoFormatAreReported) {
  const int32_t writable = RegistryIndexOf(&apptest::kWritableEntry);
  struct Case {
    const char* name;
    std::string keys;
    std::vector<std::pair<int, std::string>> refused;  // row, key
  };
  // In the first case row 1 has no id key and is not reported. In the third case the numbered key
  // overrides the older single key, so nothing is refused.
  const Case cases[] = {
      {"numbered", "iOutFormats=3\r\niFormatId0=40000\r\niFormatId2=-7\r\n",
       {{0, "iFormatId0"}, {2, "iFormatId2"}}},
      {"older single key", "iFormatId=-1\r\n", {{0, "iFormatId"}}},
      {"numbered key wins", "iFormatId=-1\r\niFormatId0=" + std::to_string(writable) + "\r\n",
       {}},
      {"row not in use", "iOutFormats=1\r\niFormatId1=400\r\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    apptest::ResetSettings();
    WriteFile(file_, "[Calvix]\r\n" + c.keys);
    ASSERT_TRUE(LoadPreset());
    const std::vector<RefusedPresetRow>& refused = g_PresetHandler.RefusedRows();
    ASSERT_EQ(refused.size(), c.refused.size());
    for (size_t i = 0; i < refused.size(); ++i) {
      EXPECT_EQ(refused[i].row, c.refused[i].first);
      EXPECT_EQ(plat::ToUtf8(refused[i].key), c.refused[i].second);
    }
    // Whatever the file says, no row is left with a negative format id.
    for (const OutputFormatRow& row : S().rows) EXPECT_GE(row.iFormatId, 0);
  }
  EXPECT_FALSE(g_PresetHandler.StartRefused());  // not an unattended run
}

// A missing file and a folder both make Load return false and leave every setting as it was.
TEST_F(PresetsTest, AMissingPresetChangesNothing) {
  S().iOutFormats = 4;
  S().rows[0].iCompParam = 50;
  S().adjustments.SetContrast(0.256f);
  EXPECT_FALSE(LoadPreset());
  EXPECT_FALSE(g_PresetHandler.Load(plat::FromUtf8(root_).c_str()));  // a folder
  EXPECT_EQ(S().iOutFormats, 4u);
  EXPECT_EQ(S().rows[0].iCompParam, 50);
  EXPECT_EQ(S().adjustments.contrast, 0.256f);
}

// ---- the preset list in its combo box ------------------------------------------------------

constexpr int kComboId = 590;

// Returns TRUE only for WM_INITDIALOG and FALSE for every other message, so the dialog does
// nothing except what the test drives.
INT_PTR QuietProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG; }

// A single editable combo box, the one control the handler is bound to.
const DialogItem kPageItems[] = {{kComboId, CtlKind::ComboEdit, nullptr, 8, 8, 120, 80, WS_TABSTOP}};
const DialogTemplate kPage = {0, u"Presets", 140, 40, WS_CAPTION, 0, nullptr, 0, 0, kPageItems, 1};

class PresetListTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    // A modeless dialog with no owner, so the test can drive it without a message loop of its own.
    dlg_ = CreateDialogFromTemplate(kPage, nullptr, QuietProc, 0);
    ASSERT_NE(dlg_, nullptr);
    // Init must come first because it binds the handler to this combo; FillCombo then lists the
    // presets already in the folder.
    g_PresetHandler.Init(dlg_, kComboId);
    g_PresetHandler.FillCombo();
  }
  void TearDown() override {
    DestroyWindow(dlg_);
    AppTest::TearDown();
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> out;
    for (const WString& s : plat::ui::test::ComboItems(dlg_, kComboId)) out.push_back(plat::ToUtf8(s));
    // Sorted, so the checks do not depend on the order in which the combo lists its items.
    std::sort(out.begin(), out.end());
    return out;
  }
  HWND dlg_ = nullptr;
};

// Init makes the preset folder when it is missing, and the handler reports it with a trailing
// slash. A new folder lists nothing.
TEST_F(PresetListTest, InitMakesThePresetFolderInApplicationData) {
  EXPECT_TRUE(std::filesystem::is_directory(PresetFolder()));
  EXPECT_EQ(plat::ToUtf8(g_PresetHandler.Folder()), PresetFolder() + "/");
  EXPECT_TRUE(Items().empty());
}

TEST_F(PresetListTest, SaveListLoadAndDelete) {
  S().iSetPPI = 450;
  ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, u"Web \u00e9dition"));
  // SaveAs takes the name from the combo's edit text and adds the extension.
  g_PresetHandler.SaveAs();
  EXPECT_TRUE(std::filesystem::exists(PresetFolder() + "/Web \u00e9dition.cvp"));
  EXPECT_EQ(plat::ui::test::GetText(dlg_, kComboId), u"Web \u00e9dition");
  ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, u"Print"));
  S().iSetPPI = 1200;
  g_PresetHandler.SaveAs();
  // Only files with the preset extension are listed, without it.
  WriteFile(PresetFolder() + "/notes.txt", "x");
  // Not listed: the extension is matched case-sensitively, and a folder with the extension counts
  // as no preset.
  WriteFile(PresetFolder() + "/UPPER.CVP", "x");
  std::filesystem::create_directory(PresetFolder() + "/folder.cvp");
  g_PresetHandler.FillCombo();
  EXPECT_EQ(Items(), (std::vector<std::string>{"Print", "Web \u00e9dition"}));

  const std::vector<WString> items = plat::ui::test::ComboItems(dlg_, kComboId);
  // Finds the item by its text, since the combo's order is not assumed.
  const int web = items[0] == u"Web \u00e9dition" ? 0 : 1;
  ASSERT_TRUE(plat::ui::test::SelectComboItem(dlg_, kComboId, web));
  g_PresetHandler.LoadSelected();
  // Loading "Web édition" brings back the 450 saved with it, not the later 1200.
  EXPECT_EQ(S().iSetPPI, 450);

  g_PresetHandler.DeleteSelected();
  EXPECT_FALSE(std::filesystem::exists(PresetFolder() + "/Web \u00e9dition.cvp"));
  EXPECT_TRUE(std::filesystem::exists(PresetFolder() + "/Print.cvp"));
  EXPECT_EQ(Items(), (std::vector<std::string>{"Print"}));
  // After the selected preset is deleted, its name is cleared from the edit field.
  EXPECT_EQ(plat::ui::test::GetText(dlg_, kComboId), u"");
}

TEST_F(PresetListTest, EmptyAndEscapingNamesAreRefused) {
  // Records each prompt in place of showing it, so the test can count prompts and read their
  // texts.
  plat::ui::test::ScriptedPrompts prompts;
  ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, u""));
  // An empty name gets exactly one prompt with the missing-name text.
  g_PresetHandler.SaveAs();
  ASSERT_EQ(prompts.Asked().size(), 1u);
  EXPECT_NE(prompts.Asked()[0].text.find(kPresetNameMissingText), WString::npos);

  // A decoy outside the preset folder must survive every attempt.
  WriteFile(root_ + "/config/evil.cvp", "[Calvix]\r\n");
  const std::u16string names[] = {u"../evil", u"..", u".", u"a/b", u"..\\evil", u"/tmp/x"};
  // Each name tries to leave the preset folder, name the folder itself, or use an absolute path.
  // Save and delete are both tried, and each save gets exactly one invalid-name prompt.
  for (const std::u16string& name : names) {
    SCOPED_TRACE(plat::ToUtf8(name));
    const size_t asked = prompts.Asked().size();
    ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, name));
    g_PresetHandler.SaveAs();
    ASSERT_EQ(prompts.Asked().size(), asked + 1);
    EXPECT_NE(prompts.Asked().back().text.find(kPresetNameInvalidText), WString::npos);
    ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, name));
    g_PresetHandler.DeleteSelected();
    EXPECT_EQ(ReadFile(root_ + "/config/evil.cvp"), "[Calvix]\r\n");
  }
  // Nothing was written anywhere.
  EXPECT_TRUE(std::filesystem::is_empty(PresetFolder()));
  // Checks the files these names could have made outside the preset folder.
  EXPECT_FALSE(std::filesystem::exists(root_ + "/config/.cvp"));
  EXPECT_FALSE(std::filesystem::exists("/tmp/x.cvp"));

  // A name too long for a path.
  const std::u16string tooLong(300, u'n');
  const size_t asked = prompts.Asked().size();
  ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, tooLong));
  g_PresetHandler.SaveAs();
  EXPECT_EQ(prompts.Asked().size(), asked + 1);
  EXPECT_TRUE(std::filesystem::is_empty(PresetFolder()));
}

// Dots inside a name, or a name of three dots, neither climb out of the folder nor name it, so
// both are saved as ordinary presets.
TEST_F(PresetListTest, NamesThatOnlyLookOddAreAccepted) {
  for (const std::u16string& name : {std::u16string(u"a..b"), std::u16string(u"...")}) {
    ASSERT_TRUE(plat::ui::test::TypeText(dlg_, kComboId, name));
    g_PresetHandler.SaveAs();
    EXPECT_TRUE(std::filesystem::exists(PresetFolder() + "/" + plat::ToUtf8(name) + ".cvp"));
  }
}

}  // namespace
