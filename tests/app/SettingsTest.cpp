/*
 * Tests of loading and saving the program settings. The Store helper writes and reads raw values
 * in the current user's settings key, so a test can leave values there as another run would and
 * check exactly what Save wrote. Snapshot turns every field into a named text, so defaults, round
 * trips and damaged input compare as whole lists. SetEveryField moves every field off its default,
 * and the round-trip, golden-file and key-table tests build on it. The last group tests
 * StringList, the list of recent folders, on a fixed buffer whose last byte is the changed mark.
 */
#include "app/Settings.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Presets.h"
#include "platform/Registry.h"

namespace {

using apptest::AppTest;
using apptest::FirstWritableIndex;
using apptest::RegistryIndexOf;
using plat::WString;

// Shorthand for the global settings object that each test loads, edits and saves.
AppSettings& S() { return g_AppSettings; }

// Direct access to the stored values, as another program run would leave them.
class Store {
 public:
  // The key is opened on construction and closed on destruction. Tests wrap a Store in its own
  // block so the key is closed again before S().Load() or S().Save() runs. open_ records the
  // result, but no method checks it.
  Store() { open_ = key_.Open(plat::RegistryRoot::CurrentUser, SettingsRegistryKey(S()), true); }
  ~Store() { key_.Close(); }
  // Writes the four bytes of v in host order, typed as a DWORD.
  void Dword(const char* name, uint32_t v) { key_.SetValue(name, plat::kRegDword, &v, 4); }
  // A single byte typed as binary, the form that byte fields accept; a DWORD for a byte field is
  // rejected.
  void Byte(const char* name, uint8_t v) { key_.SetValue(name, plat::kRegBinary, &v, 1); }
  void Bytes(const char* name, uint32_t type, const std::vector<uint8_t>& data) {
    key_.SetValue(name, type, data.data(), data.size());
  }
  // Encodes UTF-16 text as little-endian byte pairs plus a two-byte terminator. For example,
  // u"5.0" becomes '5',0,'.',0,'0',0,0,0.
  void Text(const char* name, const std::u16string& text) {
    std::vector<uint8_t> b;
    for (char16_t c : text) {
      b.push_back(static_cast<uint8_t>(c & 0xFF));
      b.push_back(static_cast<uint8_t>(c >> 8));
    }
    b.push_back(0);
    b.push_back(0);
    Bytes(name, plat::kRegSz, b);
  }
  // Both outputs are null, so only whether the value exists is reported.
  bool Has(const char* name) const { return key_.QueryValue(name, nullptr, nullptr); }
  // The query result is ignored, so a missing value comes back as an empty vector.
  std::vector<uint8_t> Get(const char* name) const {
    std::vector<uint8_t> data;
    key_.QueryValue(name, nullptr, &data);
    return data;
  }
  bool open_;

 private:
  plat::RegistryKey key_;
};

// The float's exact bit pattern, so snapshots compare floats bit for bit; for example, 1.0f gives
// 0x3F800000.
uint32_t Bits(float f) {
  uint32_t b;
  std::memcpy(&b, &f, 4);
  return b;
}

// Every stored field, named, as a comparable text: the defaults and round trips compare these.
std::vector<std::pair<std::string, std::string>> Snapshot(const AppSettings& s) {
  std::vector<std::pair<std::string, std::string>> v;
  auto add = [&](const std::string& name, const std::string& value) { v.emplace_back(name, value); };
  // Numbers go through std::to_string(double), so flags, counts and float bit patterns all compare
  // as texts such as "75.000000". The defaults test builds its expected texts the same way.
  auto num = [](double d) { return std::to_string(d); };
  auto wide = [](const char16_t* t) { return plat::ToUtf8(t); };
  add("szOutDir", wide(s.szOutDir));
  add("bShowMoreOptions", num(s.bShowMoreOptions));
  add("iOutFormats", num(s.iOutFormats));
  // All kMaxOutputFormats rows are recorded, not just the first iOutFormats, so rows beyond the
  // count must survive a round trip too.
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    const std::string n = std::to_string(i);
    add("iFormatId" + n, num(s.rows[i].iFormatId));
    add("iColorFormat" + n, num(s.rows[i].iColorFormat));
    add("iCompParam" + n, num(s.rows[i].iCompParam));
    add("szSubFormat" + n, wide(s.rows[i].szSubFormat));
  }
  add("bMultiOutInSubDirs", num(s.bMultiOutInSubDirs));
  add("bSaveInSrcDirs", num(s.bSaveInSrcDirs));
  add("bDeleteSrcFiles", num(s.bDeleteSrcFiles));
  add("bNoOverwritePrompt", num(s.bNoOverwritePrompt));
  add("bNoErrorPrompts", num(s.bNoErrorPrompts));
  add("bSkipExisting", num(s.bSkipExisting));
  add("bCreateLogFile", num(s.bCreateLogFile));
  add("bKeepSubDirs", num(s.bKeepSubDirs));
  add("iKeepSubDirLevels", num(s.iKeepSubDirLevels));
  add("bUseAsciiFileNames", num(s.bUseAsciiFileNames));
  add("iLastQualityPercent", num(s.iLastQualityPercent));
  add("iLastXFactor", num(s.iLastXFactor));
  add("iLastSizeKB", num(s.iLastSizeKB));
  add("eResize", num(s.eResize));
  add("i3ResizeFactor", num(s.i3ResizeFactor));
  add("eResizeMethod", num(s.eResizeMethod));
  add("iResizeX", num(s.iResizeX));
  add("iResizeY", num(s.iResizeY));
  add("bResizeOnlyDown", num(s.bResizeOnlyDown));
  add("bResizeKeepAspect", num(s.bResizeKeepAspect));
  add("bSetPPI", num(s.bSetPPI));
  add("iSetPPI", num(s.iSetPPI));
  add("bUndither", num(s.bUndither));
  // The adjustment floats enter as their bit patterns, so a value off by one bit shows as a
  // different field.
  add("fContrast", num(Bits(s.adjustments.contrast)));
  add("fBrightness", num(Bits(s.adjustments.brightness)));
  add("fSharpness", num(Bits(s.adjustments.sharpen)));
  add("fSaturation", num(Bits(s.adjustments.saturation)));
  add("fGamma", num(Bits(s.adjustments.gamma)));
  add("fRed", num(Bits(s.adjustments.red)));
  add("fGreen", num(Bits(s.adjustments.green)));
  add("fBlue", num(Bits(s.adjustments.blue)));
  add("eOrientation", num(s.adjustments.orientation));
  add("activeColorCount", num(s.adjustments.activeColorCount));
  add("activeOtherCount", num(s.adjustments.activeOtherCount));
  add("eFrameType", num(s.eFrameType));
  add("iFrameWidth", num(s.iFrameWidth));
  add("dwFrameColor", num(s.dwFrameColor));
  add("dwFrameEdgeClr", num(s.dwFrameEdgeClr));
  add("index.bIndex", num(s.index.bIndex));
  add("index.szIconSubdir", wide(s.index.szIconSubdir));
  add("index.iResizeX", num(s.index.iResizeX));
  add("index.iResizeY", num(s.index.iResizeY));
  add("index.bResizeOnlyDown", num(s.index.bResizeOnlyDown));
  add("index.iCols", num(s.index.iCols));
  add("index.iSpacing", num(s.index.iSpacing));
  add("index.bFileName", num(s.index.bFileName));
  add("index.bFileExt", num(s.index.bFileExt));
  add("index.bImageRes", num(s.index.bImageRes));
  add("index.bImageBorder", num(s.index.bImageBorder));
  add("index.bLinkToNew", num(s.index.bLinkToNew));
  add("index.bUseValidURIs", num(s.index.bUseValidURIs));
  // szBODY and the two URLs are 8-bit texts, added as they are without UTF-8 conversion.
  add("index.szBODY", s.index.szBODY);
  add("index.eIconURL", num(s.index.eIconURL));
  add("index.szIconURL", s.index.szIconURL);
  add("index.eLinkURL", num(s.index.eLinkURL));
  add("index.szLinkURL", s.index.szLinkURL);
  add("index.bUseAsciiFileNames", num(s.index.bUseAsciiFileNames));
  add("bPreview", num(s.bPreview));
  add("ditherTo8", num(s.options.ditherTo8));
  add("ditherTo15", num(s.options.ditherTo15));
  add("ditherPalette", num(s.options.ditherPalette));
  add("bFixedPalette", num(s.options.fixedPalette));
  add("bSharedPalette", num(s.options.givenPalette));
  add("nConverted", num(s.nConverted));
  // Each recent folder is followed by '|', so an empty list gives "" and a single "/a/" gives
  // "/a/|".
  std::string list;
  char16_t entry[kPathLength];
  for (int i = 0; S().LastPathsW.Get(i, entry); ++i) list += plat::ToUtf8(entry) + "|";
  add("LastPathsW", list);
  return v;
}

// The sizes are asserted first, so a missing field stops the comparison. After that each pair is
// compared on its own, so a failure names the field.
void ExpectSameSnapshot(const AppSettings& s,
                        const std::vector<std::pair<std::string, std::string>>& expected) {
  const auto got = Snapshot(s);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
}

class SettingsTest : public AppTest {};

TEST_F(SettingsTest, FirstRunLoadsTheDefaultsWritesTheVersionAndLeavesTheHelpToTheEntry) {
  // The help file exists in the program folder. The empty prompt list below therefore shows that
  // Load itself does not open the help.
  WriteFile(root_ + "/bin/Calvix.html", "<html></html>");
  // Records every prompt shown while it lives; Asked() lists them.
  plat::ui::test::ScriptedPrompts prompts;
  // With no stored version, Load reports a first run by returning true and setting firstRun to 1.
  EXPECT_TRUE(S().Load());
  EXPECT_EQ(S().firstRun, 1);

  // The defaults of the store.
  const int32_t firstWritable = FirstWritableIndex();
  struct Expect {
    const char* name;
    double value;
  };
  // The values are doubles, so std::to_string gives the same text that Snapshot's num produces.
  // The float defaults are given as bit patterns through Bits.
  const Expect numbers[] = {
      {"bShowMoreOptions", 0}, {"iOutFormats", 1}, {"iFormatId0", static_cast<double>(firstWritable)},
      {"iFormatId7", static_cast<double>(firstWritable)}, {"iColorFormat0", 31}, {"iColorFormat7", 31},
      {"iCompParam0", 0}, {"bMultiOutInSubDirs", 0}, {"bSaveInSrcDirs", 0},
      {"bDeleteSrcFiles", 0}, {"bNoOverwritePrompt", 0}, {"bNoErrorPrompts", 0},
      {"bSkipExisting", 0}, {"bCreateLogFile", 0}, {"bKeepSubDirs", 0},
      {"iKeepSubDirLevels", 1}, {"bUseAsciiFileNames", 0}, {"iLastQualityPercent", 75},
      {"iLastXFactor", 10}, {"iLastSizeKB", 50}, {"eResize", 0}, {"i3ResizeFactor", 50000},
      {"eResizeMethod", 3}, {"iResizeX", 800}, {"iResizeY", 600}, {"bResizeOnlyDown", 1},
      {"bResizeKeepAspect", 1}, {"bSetPPI", 0}, {"iSetPPI", 300}, {"bUndither", 0},
      {"fContrast", static_cast<double>(Bits(0.0f))},
      {"fGamma", static_cast<double>(Bits(1.0f))}, {"eOrientation", 0},
      {"activeColorCount", 0}, {"activeOtherCount", 0}, {"eFrameType", 0},
      {"iFrameWidth", 14}, {"dwFrameColor", 0xFF000000u}, {"dwFrameEdgeClr", 0xFFFFFFFFu},
      {"index.bIndex", 0}, {"index.iResizeX", 160}, {"index.iResizeY", 120},
      {"index.bResizeOnlyDown", 1}, {"index.iCols", 6}, {"index.iSpacing", 8},
      {"index.bFileName", 1}, {"index.bFileExt", 0}, {"index.bImageRes", 0},
      {"index.bImageBorder", 1}, {"index.bLinkToNew", 1}, {"index.bUseValidURIs", 1},
      {"index.eIconURL", 1}, {"index.eLinkURL", 1}, {"index.bUseAsciiFileNames", 1},
      {"bPreview", 1}, {"ditherTo8", 1}, {"ditherTo15", 1}, {"ditherPalette", 1},
      {"bFixedPalette", 0}, {"bSharedPalette", 0}, {"nConverted", 0}};
  const auto snapshot = Snapshot(S());
  // Returns the first field of that name. A missing name is reported as a failure and compares as
  // an empty text.
  auto find = [&](const std::string& name) {
    for (const auto& [n, v] : snapshot)
      if (n == name) return v;
    ADD_FAILURE() << "no field " << name;
    return std::string();
  };
  for (const Expect& e : numbers) EXPECT_EQ(find(e.name), std::to_string(e.value)) << e.name;
  EXPECT_EQ(find("szOutDir"), "");
  EXPECT_EQ(find("szSubFormat3"), "Default");
  EXPECT_EQ(find("index.szIconSubdir"), "ico");
  EXPECT_EQ(find("index.szBODY"), "bgcolor=#F8F8FF text=#000000 link=#2060A0 vlink=#802000");
  EXPECT_EQ(find("LastPathsW"), "");
  // Only the endings of the default URLs are checked.
  const std::string iconUrl = find("index.szIconURL"), linkUrl = find("index.szLinkURL");
  EXPECT_EQ(iconUrl.substr(iconUrl.size() - 7), "/icons/");
  EXPECT_EQ(linkUrl.substr(linkUrl.size() - 8), "/images/");

  // The version is written back at once. Loading shows nothing: the program's entry opens the
  // help on a first run (StartupTest).
  {
    Store store;
    // The version is stored as UTF-16LE "5.1" with its terminator.
    EXPECT_EQ(store.Get("VersionNumber"), std::vector<uint8_t>({'5', 0, '.', 0, '1', 0, 0, 0}));
  }
  EXPECT_TRUE(prompts.Asked().empty());

  // The second run is no first run.
  EXPECT_FALSE(S().Load());
  EXPECT_EQ(S().firstRun, 0);
  EXPECT_TRUE(prompts.Asked().empty());
}

TEST_F(SettingsTest, ASilentFirstRunOpensNoHelp) {
  WriteFile(root_ + "/bin/Calvix.html", "<html></html>");
  plat::ui::test::ScriptedPrompts prompts;
  // Even with silent set, the first run returns true and writes the version, and no prompt is
  // shown.
  S().silent = 1;
  EXPECT_TRUE(S().Load());
  EXPECT_TRUE(prompts.Asked().empty());
  Store store;
  EXPECT_TRUE(store.Has("VersionNumber"));
}

TEST_F(SettingsTest, AnOlderVersionIsRewrittenWithoutTheHelp) {
  WriteFile(root_ + "/bin/Calvix.html", "<html></html>");
  {
    Store store;
    // An older version, together with one ordinary value, so the test can check that stored values
    // are kept.
    store.Text("VersionNumber", u"5.0");
    store.Dword("iLastQualityPercent", 90);
  }
  plat::ui::test::ScriptedPrompts prompts;
  // An older version is no first run: Load returns false, keeps the stored quality and rewrites
  // the version to "5.1".
  EXPECT_FALSE(S().Load());
  EXPECT_TRUE(prompts.Asked().empty());
  EXPECT_EQ(S().iLastQualityPercent, 90);
  Store store;
  EXPECT_EQ(store.Get("VersionNumber"), std::vector<uint8_t>({'5', 0, '.', 0, '1', 0, 0, 0}));
}

TEST_F(SettingsTest, AVersionAtOrAboveTheProgramsIsKept) {
  // Each version must come back byte for byte after Load, whichever of the three is stored.
  for (const char16_t* version : {u"5.1", u"5.10", u"6.0"}) {
    {
      Store store;
      store.Text("VersionNumber", version);
    }
    EXPECT_FALSE(S().Load());
    Store store;
    std::vector<uint8_t> expected;
    // The expected bytes widen each character with a zero high byte, which is exact for these
    // ASCII versions.
    for (const char16_t* p = version; *p; ++p) {
      expected.push_back(static_cast<uint8_t>(*p));
      expected.push_back(0);
    }
    expected.push_back(0);
    expected.push_back(0);
    EXPECT_EQ(store.Get("VersionNumber"), expected);
  }
}

// Every field away from its default, with texts that exercise the conversions.
void SetEveryField(AppSettings& s) {
  // The output folder mixes accented and CJK letters, to exercise the UTF-16 to UTF-8 conversions
  // in both store and preset.
  std::u16string out = u"/data/\u00e9t\u00e9 \u65e5\u672c/";
  std::copy(out.begin(), out.end() + 1, s.szOutDir);
  s.bShowMoreOptions = 1;
  s.iOutFormats = 3;
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    s.rows[i].iFormatId = RegistryIndexOf(&apptest::kWritableEntry);
    // The row colour formats cycle through 0x4000, 0x8000 and 0x10000 for i % 3 = 0, 1, 2. Row 7
    // is then set to every bit, the largest 32-bit value.
    s.rows[i].iColorFormat = 0x4000u << (i % 3);
    // Row 2 keeps a parameter of 0. A zero parameter is not stored
    // (AParameterOfZeroLeavesNoOldParameterBehind), so this row covers that path within the round
    // trip.
    s.rows[i].iCompParam = i == 2 ? 0 : 10 + i;
    // Each row gets its own sub-format text, "Option Ä" followed by its digit, so rows that were
    // swapped or copied would show.
    const std::u16string sub = u"Option \u00c4" + std::u16string(1, static_cast<char16_t>(u'0' + i));
    std::copy(sub.begin(), sub.end() + 1, s.rows[i].szSubFormat);
  }
  s.rows[7].iColorFormat = 0xFFFFFFFFu;
  s.bMultiOutInSubDirs = s.bSaveInSrcDirs = s.bDeleteSrcFiles = s.bNoOverwritePrompt = 1;
  s.bNoErrorPrompts = s.bSkipExisting = s.bCreateLogFile = s.bKeepSubDirs = 1;
  // A negative level, and below a negative spacing and zero columns, check that signed and zero
  // values are kept.
  s.iKeepSubDirLevels = -2;
  s.bUseAsciiFileNames = 1;
  s.iLastQualityPercent = 91;
  s.iLastXFactor = 3;
  s.iLastSizeKB = 250;
  s.eResize = 2;
  s.i3ResizeFactor = 33333;
  s.eResizeMethod = 8;
  s.iResizeX = 1920;
  s.iResizeY = 1080;
  s.bResizeOnlyDown = 0;
  s.bResizeKeepAspect = 0;
  s.bSetPPI = 1;
  s.iSetPPI = 600;
  s.bUndither = 1;
  // The adjustments are set through their setters, not by writing the fields.
  s.adjustments.SetContrast(-0.256f);
  s.adjustments.SetBrightness(0.1f);
  s.adjustments.SetSharpen(0.75f);
  s.adjustments.SetSaturation(-1.0f);
  s.adjustments.SetGamma(1.5f);
  s.adjustments.SetRed(0.2f);
  s.adjustments.SetGreen(-0.2f);
  s.adjustments.SetBlue(0.05f);
  s.adjustments.SetOrientation(9);
  s.eFrameType = 2;
  s.iFrameWidth = 30;
  s.dwFrameColor = 0x80112233u;
  s.dwFrameEdgeClr = 0x00445566u;
  s.index.bIndex = 1;
  std::u16string sub = u"thumbs \u00df";
  std::copy(sub.begin(), sub.end() + 1, s.index.szIconSubdir);
  s.index.iResizeX = 200;
  s.index.iResizeY = 150;
  s.index.bResizeOnlyDown = 0;
  s.index.iCols = 0;
  s.index.iSpacing = -4;
  s.index.bFileName = 0;
  s.index.bFileExt = 1;
  s.index.bImageRes = 1;
  s.index.bImageBorder = 0;
  s.index.bLinkToNew = 0;
  s.index.bUseValidURIs = 0;
  std::strcpy(s.index.szBODY, "bgcolor=#000000 \x80 \xE9 \x81");  // euro sign, e acute, unused byte
  s.index.eIconURL = 0;
  // Quotes inside a URL exercise the quoting of text values, and an empty link URL covers an empty
  // 8-bit text.
  std::strcpy(s.index.szIconURL, "http://h/\"q\"/");
  s.index.eLinkURL = 2;
  std::strcpy(s.index.szLinkURL, "");
  s.index.bUseAsciiFileNames = 0;
  s.bPreview = 0;
  s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette = 0;
  s.options.fixedPalette = 1;
  s.options.givenPalette = 1;
  s.nConverted = 123456;
  // One older recent folder. Save puts szOutDir in front of it, which EveryValueRoundTrips checks.
  s.LastPathsW.AddToFront(u"/older/", false);
}

TEST_F(SettingsTest, EveryValueRoundTrips) {
  S().Load();
  SetEveryField(S());
  ASSERT_TRUE(S().Save());
  const auto saved = Snapshot(S());
  // The reset must change the snapshot. Otherwise the match after Load would prove nothing.
  apptest::ResetSettings();
  EXPECT_NE(Snapshot(S()), saved);
  // The version is stored by now, so this Load is no first run and returns false.
  EXPECT_FALSE(S().Load());
  ExpectSameSnapshot(S(), saved);
  // The output folder went in front of the recent folders.
  char16_t first[kPathLength];
  ASSERT_TRUE(S().LastPathsW.Get(0, first));
  EXPECT_EQ(WString(first), WString(S().szOutDir));
}

// The stored files of a settings store and a preset with every key away from its default keep
// their exact bytes (key order, spelling, number and text forms), and loading them restores every
// field they carry.
TEST_F(SettingsTest, StoredFilesKeepTheirBytesAndLoadBack) {
  const std::string data = std::string(CALVIX_TEST_DATA) + "/app/";
  // The rows' format index depends on the formats this program registers: the fixtures hold
  // @FORMAT@ in its place.
  const int32_t format = RegistryIndexOf(&apptest::kWritableEntry);
  // Reads a fixture and replaces each @FORMAT@ with the format index: 8 lowercase hex digits for
  // the settings file, decimal for the preset. For example, index 12 becomes "0000000c" or "12".
  // Each search starts again from the beginning, which ends because the inserted number holds no
  // @FORMAT@.
  auto golden = [&](const std::string& file, bool hex) {
    std::string text = ReadFile(data + file);
    char number[16];
    std::snprintf(number, sizeof number, hex ? "%08x" : "%d", format);
    for (size_t at; (at = text.find("@FORMAT@")) != std::string::npos;) text.replace(at, 8, number);
    return text;
  };
  S().Load();
  SetEveryField(S());
  ASSERT_TRUE(S().Save());
  const auto saved = Snapshot(S());
  // The settings file must match the fixture exactly, including key order and number forms.
  EXPECT_EQ(ReadFile(SettingsFile()), golden("settings-every-field.txt", true));
  // Presets narrow 8-bit texts without the Windows-1252 extras: a text of Latin-1 letters only.
  std::strcpy(S().index.szBODY, "bgcolor=#000000 \xE9\xFF");
  // The preset is saved after the szBODY change, so it carries the Latin-1-only text.
  const std::string preset = root_ + "/every-field.cvp";
  ASSERT_TRUE(g_PresetHandler.Save(plat::FromUtf8(preset).c_str()));
  const std::string presetBytes = golden("preset-every-field.cvp", false);
  EXPECT_EQ(ReadFile(preset), presetBytes);

  // The store still holds the szBODY saved before the change, so the snapshot taken then matches
  // after loading.
  apptest::ResetSettings();
  EXPECT_FALSE(S().Load());
  ExpectSameSnapshot(S(), saved);

  // A preset loaded over the defaults and saved again gives the same bytes: every key it holds
  // came back into its field.
  apptest::ResetSettings();
  ASSERT_TRUE(g_PresetHandler.Load(plat::FromUtf8(preset).c_str()));
  const std::string again = root_ + "/again.cvp";
  ASSERT_TRUE(g_PresetHandler.Save(plat::FromUtf8(again).c_str()));
  EXPECT_EQ(ReadFile(again), presetBytes);
}

// The key table itself: each kind fits its field, and no store name, preset name or preset
// position is used twice (a copied line would make two fields share a key).
TEST(SettingsKeysTest, KindsFitTheirFieldsAndNamesAreUnique) {
  size_t count = 0;
  // Returns the key table and sets count to its length.
  const SettingsKey* keys = SettingsKeys(&count);
  ASSERT_GT(count, 0u);
  std::set<std::string> names, presetNames;
  std::set<int> orders;
  for (size_t i = 0; i < count; ++i) {
    const SettingsKey& k = keys[i];
    SCOPED_TRACE(k.name);
    // insert returns false for a name already seen, which marks a duplicate.
    EXPECT_TRUE(names.insert(k.name).second);
    switch (k.kind) {
      case SettingsKeyKind::kByte:
      case SettingsKeyKind::kOrientation:
      case SettingsKeyKind::kDither:
        // Byte, orientation and dither keys map to one-byte fields. Dword, row-count and
        // adjustment keys map to four-byte fields.
        EXPECT_EQ(k.fieldBytes, 1u);
        break;
      case SettingsKeyKind::kDword:
      case SettingsKeyKind::kRowCount:
      case SettingsKeyKind::kAdjustment:
        EXPECT_EQ(k.fieldBytes, 4u);
        break;
      case SettingsKeyKind::kText:
      case SettingsKeyKind::kText8:
        // Text keys need a default text and a field larger than 2 bytes.
        EXPECT_NE(k.defText, nullptr);
        EXPECT_GT(k.fieldBytes, 2u);
        break;
    }
    // A key is an adjustment exactly when it has an adjustment setter, and exactly when its preset
    // scale is hundredths.
    EXPECT_EQ(k.kind == SettingsKeyKind::kAdjustment, k.setAdjustment != nullptr);
    EXPECT_EQ(k.kind == SettingsKeyKind::kAdjustment, k.scale == PresetScale::kHundredths);
    // Keys that presets do not carry skip the preset checks. All others need a unique preset name
    // and a unique preset position above 0.
    if (k.preset == PresetUse::kNone) continue;
    EXPECT_TRUE(presetNames.insert(k.PresetName()).second);
    EXPECT_TRUE(orders.insert(k.presetOrder).second);
    EXPECT_GT(k.presetOrder, 0);
  }
}

// Every key of the table is written to the store, and every key presets carry to a preset, with
// a value that differs from its default.
TEST_F(SettingsTest, EveryKeyOfTheTableIsStoredAndCarried) {
  S().Load();
  SetEveryField(S());
  ASSERT_TRUE(S().Save());
  const std::string preset = root_ + "/keys.cvp";
  ASSERT_TRUE(g_PresetHandler.Save(plat::FromUtf8(preset).c_str()));
  // The leading newline lets every key, including the one on the first line, be found as "\n" +
  // key, which cannot match the tail of a longer key name.
  const std::string presetText = "\n" + ReadFile(preset);
  size_t count = 0;
  const SettingsKey* keys = SettingsKeys(&count);
  Store store;
  for (size_t i = 0; i < count; ++i) {
    const SettingsKey& k = keys[i];
    SCOPED_TRACE(k.name);
    EXPECT_TRUE(store.Has(k.name));
    const std::string name = k.PresetName();
    // A key on the RGB scale is looked for as its preset name followed by "R=".
    const std::string key = k.scale == PresetScale::kRgb ? name + "R=" : name + "=";
    // The key must appear in the preset exactly when its preset use is not kNone.
    EXPECT_EQ(presetText.find("\n" + key) != std::string::npos, k.preset != PresetUse::kNone);
  }
}

TEST_F(SettingsTest, TheEngineReadsTheSettingsConversionOptions) {
  // The engine's options pointer is the settings' own options, so values loaded here reach the
  // conversions without a copy.
  EXPECT_EQ(g_ConversionOptions, &S().options);
  {
    Store store;
    // A stored bDither byte of 0 must clear all three dither flags on load. It must also leave
    // linearGrey at 0 and the colour count at 256.
    store.Byte("bDither", 0);
  }
  S().Load();
  EXPECT_EQ(S().options.ditherTo8, 0);
  EXPECT_EQ(S().options.ditherTo15, 0);
  EXPECT_EQ(S().options.ditherPalette, 0);
  EXPECT_EQ(S().options.linearGrey, 0);
  EXPECT_EQ(S().options.colorCount, 256u);
}

TEST_F(SettingsTest, ValuesOfTheWrongTypeOrLengthLeaveTheDefault) {
  const std::vector<uint8_t> longText(2 * 300, 'a');
  std::vector<uint8_t> tooLongWide;
  // 60 wide 'x' units and a terminator, too long for the 48-unit sub-format field.
  for (int i = 0; i < 60; ++i) tooLongWide.insert(tooLongWide.end(), {'x', 0});
  tooLongWide.insert(tooLongWide.end(), {0, 0});
  std::vector<uint8_t> body;
  // 300 wide characters and a terminator, for the 8-bit body text of 256.
  for (int i = 0; i < 300; ++i) body.insert(body.end(), {'b', 0});
  body.insert(body.end(), {0, 0});
  {
    Store store;
    store.Text("iOutFormats", u"3");                                 // a text for a DWORD
    store.Dword("bShowMoreOptions", 1);                              // a DWORD for a byte
    store.Bytes("index.bIndex", plat::kRegBinary, {1, 1});           // two bytes for one
    store.Bytes("iResizeX", plat::kRegDword, {1, 2, 3});             // a DWORD of three bytes
    store.Bytes("iResizeY", plat::kRegBinary, {1, 2, 3, 4});         // bytes for a DWORD
    store.Bytes("szSubFormat0", plat::kRegSz, tooLongWide);          // 60 units for 48
    store.Bytes("index.szBODY", plat::kRegSz, body);                 // 300 characters for 256
    store.Bytes("index.szIconSubdir", plat::kRegBinary, {'a', 0});   // bytes for a text
    store.Bytes("index.szIconURL", plat::kRegSz, {'a', 0, 'b'});     // odd length
    store.Bytes("LastPathsW", plat::kRegBinary, std::vector<uint8_t>(2000, 'p'));
    store.Dword("fContrast", 0x7FC00000u);                           // NaN
    store.Dword("fGamma", 0x7F800000u);                              // infinity
    store.Bytes("nConverted", 7, {1, 0, 0, 0});                      // another type
  }
  S().Load();
  // Each malformed value leaves the same default that a first run loads.
  EXPECT_EQ(S().iOutFormats, 1u);
  EXPECT_EQ(S().bShowMoreOptions, 0);
  EXPECT_EQ(S().index.bIndex, 0);
  EXPECT_EQ(S().iResizeX, 800u);
  EXPECT_EQ(S().iResizeY, 600u);
  EXPECT_EQ(WString(S().rows[0].szSubFormat), u"Default");
  EXPECT_STREQ(S().index.szBODY, "bgcolor=#F8F8FF text=#000000 link=#2060A0 vlink=#802000");
  EXPECT_EQ(WString(S().index.szIconSubdir), u"ico");
  EXPECT_EQ(std::string(S().index.szIconURL).substr(std::strlen(S().index.szIconURL) - 7), "/icons/");
  EXPECT_EQ(S().LastPathsW.Count(), 0);
  EXPECT_EQ(S().adjustments.contrast, 0.0f);
  EXPECT_EQ(S().adjustments.gamma, 1.0f);
  EXPECT_EQ(S().adjustments.activeColorCount, 0u);
  EXPECT_EQ(S().nConverted, 0u);
}

TEST_F(SettingsTest, ADamagedFileReadsAsDefaults) {
  S().Load();
  const auto defaults = Snapshot(S());
  // Four damaged bodies: raw binary, bad numbers, an unterminated text with a trailing hex comma,
  // and a file one byte over the maximum size. Each follows a valid version line, and each must
  // load exactly as the defaults snapshot taken first.
  const std::string damaged[] = {
      std::string("\x00\x01\x02\xFF garbage\n\x7F\x80", sizeof "\x00\x01\x02\xFF garbage\n\x7F\x80" - 1),
      "\"iOutFormats\"=dword:zz\n\"bIndex\"=hex:0g\n\"iResizeX\"=dword:\n",
      "\"index.szBODY\"=sz:\"no end\n\"LastPathsW\"=hex:41,42,\n",
      std::string(plat::RegistryKey::kMaxFileSize + 1, '#'),
  };
  for (const std::string& text : damaged) {
    WriteFile(SettingsFile(), "\"VersionNumber\"=sz:\"5.1\"\n" + text);
    S().Load();
    ExpectSameSnapshot(S(), defaults);
  }
}

TEST_F(SettingsTest, AStoreThatCannotBeOpenedLeavesTheDefaults) {
  // The configuration folder is a file: no key can be opened or created.
  WriteFile(root_ + "/not-a-folder", "x");
  // The settings folder now points at a plain file.
  setenv("XDG_CONFIG_HOME", (root_ + "/not-a-folder").c_str(), 1);
  // The field is changed before Load, so the check after it shows that Load resets the defaults
  // even when the store cannot be opened. Save then reports failure.
  S().iLastQualityPercent = 5;
  EXPECT_FALSE(S().Load());
  EXPECT_EQ(S().iLastQualityPercent, 75);
  S().iLastQualityPercent = 5;
  EXPECT_FALSE(S().Save());
}

TEST_F(SettingsTest, RowFormatIndexesAndTheRowCountAreCheckedAgainstTheRegistry) {
  const int32_t readOnly = RegistryIndexOf(&apptest::kReadOnlyEntry);
  const int32_t writable = RegistryIndexOf(&apptest::kWritableEntry);
  const int32_t last = RegistryIndexOf(&apptest::kLastReadOnlyEntry);
  const int32_t first = FirstWritableIndex();
  // The cases depend on the test entries' order: the writable entry directly follows a read-only
  // one, and the last read-only entry is the registry's last.
  ASSERT_EQ(writable, readOnly + 1);
  ASSERT_EQ(last, g_FormatRegistry.Count() - 1);
  struct Case {
    int32_t stored;
    int32_t expected;
  };
  const Case cases[] = {
      {writable, writable},  // writable: kept
      {readOnly, writable},  // read-only: the next writable entry
      {last, first},         // read-only with none after it: the first writable entry
      {-5, first},           // outside the registry
      {g_FormatRegistry.Count(), first},
      {0x7FFFFFFF, first},
      {0, first},            // the default means the first writable format
  };
  {
    Store store;
    // Case i is stored as row i, iFormatId0 to iFormatId6.
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
      store.Dword(("iFormatId" + std::to_string(i)).c_str(), static_cast<uint32_t>(cases[i].stored));
  }
  // Row counts of 0, 9 and the largest value fall outside 1 to 8 and load as 1; 8 is kept. The row
  // corrections are checked for every count, so rows beyond the count are corrected as well.
  for (uint32_t outFormats : {0u, 9u, 0xFFFFFFFFu, 8u}) {
    {
      Store store;
      store.Dword("iOutFormats", outFormats);
    }
    S().Load();
    EXPECT_EQ(S().iOutFormats, outFormats == 8 ? 8u : 1u) << outFormats;
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i)
      EXPECT_EQ(S().rows[i].iFormatId, cases[i].expected) << "row " << i;
  }
}

TEST_F(SettingsTest, OlderSingleFormatValuesFillEveryRowAndAreDeletedOnSave) {
  const int32_t writable = RegistryIndexOf(&apptest::kWritableEntry);
  {
    Store store;
    // Unnumbered values of a single format fill every row. The numbered szSubFormat5 overrides
    // only its own row.
    store.Dword("iFormatId", static_cast<uint32_t>(writable));
    store.Dword("iColorFormat", 0x4000);
    store.Text("szSubFormat", u"Legacy");
    store.Text("szSubFormat5", u"Own");
  }
  S().Load();
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    EXPECT_EQ(S().rows[i].iFormatId, writable);
    EXPECT_EQ(S().rows[i].iColorFormat, 0x4000u);
    EXPECT_EQ(WString(S().rows[i].szSubFormat), i == 5 ? u"Own" : u"Legacy");
  }
  // Save deletes the three unnumbered values and writes numbered ones for every row, up to row 7.
  ASSERT_TRUE(S().Save());
  Store store;
  EXPECT_FALSE(store.Has("iFormatId"));
  EXPECT_FALSE(store.Has("iColorFormat"));
  EXPECT_FALSE(store.Has("szSubFormat"));
  EXPECT_TRUE(store.Has("szSubFormat7"));
}

TEST_F(SettingsTest, AParameterOfZeroLeavesNoOldParameterBehind) {
  S().Load();
  S().rows[0].iCompParam = 80;
  S().rows[1].iCompParam = 40;
  ASSERT_TRUE(S().Save());
  // Saving 0 must delete the stored iCompParam0, not write a zero. iCompParam2 was never written,
  // because its value stayed 0. A missing parameter loads as 0.
  S().rows[0].iCompParam = 0;
  ASSERT_TRUE(S().Save());
  {
    Store store;
    EXPECT_FALSE(store.Has("iCompParam0"));
    EXPECT_TRUE(store.Has("iCompParam1"));
    EXPECT_FALSE(store.Has("iCompParam2"));
  }
  S().Load();
  EXPECT_EQ(S().rows[0].iCompParam, 0);
  EXPECT_EQ(S().rows[1].iCompParam, 40);
}

TEST_F(SettingsTest, AdjustmentCountsFollowTheLoadedValues) {
  {
    Store store;
    // Of these values, gamma 1.0 is its default. The other four are away from theirs and split two
    // and two between the colour and other counts checked below.
    store.Dword("fContrast", Bits(0.5f));
    store.Dword("fGamma", Bits(1.0f));
    store.Dword("fBlue", Bits(-0.1f));
    store.Dword("fSharpness", Bits(0.2f));
    store.Dword("eOrientation", 0x103);  // one byte is used
  }
  S().Load();
  EXPECT_EQ(S().adjustments.contrast, 0.5f);
  // Only the low byte of 0x103 is used, giving orientation 3.
  EXPECT_EQ(S().adjustments.orientation, 3);
  EXPECT_EQ(S().adjustments.activeColorCount, 2u);
  EXPECT_EQ(S().adjustments.activeOtherCount, 2u);
}

// ---- the recent output folders -------------------------------------------------------------

std::vector<std::string> Entries(const StringList& list) {
  // Get returns false past the last entry. The entries are collected as UTF-8, newest first.
  std::vector<std::string> out;
  char16_t entry[kPathLength];
  for (int i = 0; list.Get(i, entry); ++i) out.push_back(plat::ToUtf8(entry));
  return out;
}

TEST_F(SettingsTest, SavingPutsANewOutputFolderInFrontAndKeepsAKnownOneInPlace) {
  S().Load();
  S().LastPathsW.AddToFront(u"/b/", false);
  S().LastPathsW.AddToFront(u"/a/", false);
  std::u16string dir = u"/b/";
  std::copy(dir.begin(), dir.end() + 1, S().szOutDir);
  ASSERT_TRUE(S().Save());
  // "/b/" is already known, so it keeps its place and the list is unchanged. iOutPath stores its
  // index, 1, as a little-endian DWORD.
  EXPECT_EQ(Entries(S().LastPathsW), (std::vector<std::string>{"/a/", "/b/"}));
  {
    Store store;
    EXPECT_EQ(store.Get("iOutPath"), std::vector<uint8_t>({1, 0, 0, 0}));
  }
  dir = u"/new/";
  std::copy(dir.begin(), dir.end() + 1, S().szOutDir);
  ASSERT_TRUE(S().Save());
  // An unknown folder goes in front, so iOutPath becomes 0.
  EXPECT_EQ(Entries(S().LastPathsW), (std::vector<std::string>{"/new/", "/a/", "/b/"}));
  {
    Store store;
    EXPECT_EQ(store.Get("iOutPath"), std::vector<uint8_t>({0, 0, 0, 0}));
  }
  // Load rebuilds szOutDir from the recent entry that iOutPath names.
  S().Load();
  EXPECT_EQ(WString(S().szOutDir), u"/new/");
  EXPECT_EQ(Entries(S().LastPathsW), (std::vector<std::string>{"/new/", "/a/", "/b/"}));
}

TEST_F(SettingsTest, AnEmptyOutputFolderStaysEmptyAndKeepsTheRecentFolders) {
  S().Load();
  S().LastPathsW.AddToFront(u"/a/", false);
  // An empty output folder is not added to the list and still loads as empty.
  S().szOutDir[0] = 0;
  ASSERT_TRUE(S().Save());
  S().Load();
  EXPECT_EQ(WString(S().szOutDir), u"");
  EXPECT_EQ(Entries(S().LastPathsW), (std::vector<std::string>{"/a/"}));
}

TEST_F(SettingsTest, AnOutputPathIndexWithoutEntryGivesAnEmptyFolder) {
  S().Load();
  S().LastPathsW.AddToFront(u"/a/", false);
  std::copy(u"/a/", u"/a/" + 4, S().szOutDir);
  ASSERT_TRUE(S().Save());
  {
    Store store;
    // Index 5 names no entry in a one-entry list, so the folder loads as empty.
    store.Dword("iOutPath", 5);
  }
  S().Load();
  EXPECT_EQ(WString(S().szOutDir), u"");
}

class StringListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A zeroed buffer of kLastPathsSize is an empty list. Its last byte is the changed mark.
    std::memset(buffer_, 0, sizeof buffer_);
    list_.Attach(buffer_, sizeof buffer_);
  }
  uint8_t buffer_[kLastPathsSize];
  StringList list_;
};

TEST_F(StringListTest, AnEmptyTextChangesNothing) {
  list_.AddToFront(u"/a/", false);
  list_.AddToFront(u"/b/", false);
  // Clearing the mark lets IsChanged show that the empty and null adds below change nothing.
  buffer_[sizeof buffer_ - 1] = 0;  // forget the changed mark
  list_.AddToFront(u"", false);
  list_.AddToFront(u"", true);
  list_.AddToFront(nullptr, false);
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"/b/", "/a/"}));
  EXPECT_FALSE(list_.IsChanged());
  EXPECT_EQ(list_.Find(u""), -1);
}

TEST_F(StringListTest, AddingMovesAnEntryEqualInAsciiCaseToTheFront) {
  list_.AddToFront(u"/x/Pics/", false);
  list_.AddToFront(u"/y/", false);
  EXPECT_TRUE(list_.IsChanged());
  // A match in ASCII case moves to the front and takes the new spelling.
  list_.AddToFront(u"/X/PICS/", false);
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"/X/PICS/", "/y/"}));
  // Find compares byte for byte.
  EXPECT_EQ(list_.Find(u"/X/PICS/"), 0);
  EXPECT_EQ(list_.Find(u"/x/pics/"), -1);
  // Adding the first entry again changes nothing.
  buffer_[sizeof buffer_ - 1] = 0;
  list_.AddToFront(u"/x/pics/", false);
  EXPECT_FALSE(list_.IsChanged());
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"/X/PICS/", "/y/"}));
  // Non-ASCII letters are not folded.
  list_.AddToFront(u"/\u00c9/", false);
  // É and é do not match, so both are added, giving 4 entries.
  list_.AddToFront(u"/\u00e9/", false);
  EXPECT_EQ(list_.Count(), 4);
}

TEST_F(StringListTest, RemovingTakesOnlyTheMatchingEntry) {
  list_.AddToFront(u"/a/", false);
  list_.AddToFront(u"/b/", false);
  list_.AddToFront(u"/c/", false);
  // With the remove flag, the case-insensitive match "/b/" is taken out and nothing is added. A
  // text with no match removes nothing.
  list_.AddToFront(u"/B/", true);
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"/c/", "/a/"}));
  list_.AddToFront(u"/none/", true);
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"/c/", "/a/"}));
  list_.Clear();
  EXPECT_EQ(list_.Count(), 0);
  // A cleared list still uses 1 byte, the list's own terminator.
  EXPECT_EQ(list_.BytesInUse(), 1u);
}

TEST_F(StringListTest, AFullListDropsItsOldestEntries) {
  for (int i = 0; i < 20; ++i) {
    const std::string text = "/" + std::string(98, static_cast<char>('a' + i)) + "/";
    list_.AddToFront(plat::FromUtf8(text).c_str(), false);
    // The list never reaches the changed mark at the buffer's end.
    EXPECT_LE(list_.BytesInUse(), sizeof buffer_ - 1);
  }
  // 101 bytes per entry: 10 fit into the 1023 bytes before the changed mark.
  const auto entries = Entries(list_);
  ASSERT_EQ(entries.size(), 10u);
  // The newest entry is in front: i = 19 gives 't'. The oldest kept is i = 10, 'k'; entries 'a' to
  // 'j' were dropped.
  EXPECT_EQ(entries.front()[1], 't');
  EXPECT_EQ(entries.back()[1], 'k');
}

TEST_F(StringListTest, LongTextsAreCutToTheEntryLimit) {
  const std::u16string text(1000, u'\u00e9');  // two bytes each in UTF-8
  list_.AddToFront(text.c_str(), false);
  // The 780 bytes hold 390 two-byte letters, plus the entry terminator and the list terminator.
  // Get then returns those letters as kPathLength - 1 units.
  EXPECT_EQ(list_.BytesInUse(), 780u + 2u);
  char16_t entry[kPathLength];
  ASSERT_TRUE(list_.Get(0, entry));
  EXPECT_EQ(plat::WStrLen(entry), static_cast<size_t>(kPathLength - 1));
}

TEST_F(StringListTest, AttachMeasuresDamagedBuffersSafely) {
  // No terminator anywhere: the entry runs into the changed mark and is dropped.
  std::memset(buffer_, 'a', sizeof buffer_);
  list_.Attach(buffer_, sizeof buffer_);
  EXPECT_EQ(list_.Count(), 0);
  EXPECT_EQ(list_.BytesInUse(), 1u);
  EXPECT_FALSE(list_.IsChanged());
  // An entry that ends just before the mark leaves no room for the list's terminator.
  std::memset(buffer_, 0, sizeof buffer_);
  std::memcpy(buffer_, "/a/", 4);
  // The 'b' run fills bytes 4 to size - 3, with its terminator at size - 2. The second entry then
  // ends right before the mark, with no room for the list terminator, so it is dropped. 5 bytes
  // remain in use: "/a/" with its terminator, plus the list terminator.
  std::memset(buffer_ + 4, 'b', sizeof buffer_ - 6);
  buffer_[sizeof buffer_ - 2] = 0;
  list_.Attach(buffer_, sizeof buffer_);
  EXPECT_EQ(Entries(list_), (std::vector<std::string>{"/a/"}));
  EXPECT_EQ(list_.BytesInUse(), 5u);
  // A list without a buffer answers nothing.
  StringList none;
  // A list attached to no buffer returns nothing from Get, ignores adds and counts 0.
  none.Attach(nullptr, 0);
  EXPECT_FALSE(none.Get(0, nullptr));
  none.AddToFront(u"/x/", false);
  EXPECT_EQ(none.Count(), 0);
}

}  // namespace
