// docs/PRESETS.md, the reference for people who write presets, against the program: its tables of
// keys, output formats, writer options with their colour formats, and resampling methods are made
// here from the settings key table, the format registry and what the output-options page does,
// and must equal the document's. This program registers the program's formats alone, so the
// format ids are the program's.
//
// After a change of keys or formats, rewrite the tables:
//   CALVIX_WRITE_PRESETS_DOC=1 build/tests/test_reference
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/PageModels.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "core/foundation/ColorFormat.h"
#include "core/resize/Resize.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "tests/support/TempFolders.h"

namespace {

namespace fs = std::filesystem;
using Keys = std::map<std::string, std::string>;

// The path is joined at compile time from the CALVIX_SOURCE_DIR macro, so the test reads, and in
// write mode rewrites, the document in the source tree rather than in the build folder.
const std::string kDocument = CALVIX_SOURCE_DIR "/docs/PRESETS.md";

// What each key means, for the person who writes it. Every key a preset carries has a line; a
// line for a key the program does not have fails the test as well.
const std::map<std::string, std::string>& Meanings() {
  // Keyed by family, meaning a row key without its row digit and a colour key without its R, G or
  // B. KeyTable looks up one line per family, then checks that every line here was used.
  static const std::map<std::string, std::string> m = {
      {"szOutDir", "Output folder. Created when missing; a run without one ends with status 4."},
      {"bFixedPalette", "Palette outputs use the fixed standard palette."},
      {"bSharedPalette", "One palette is built from all inputs and shared by every palette output."},
      {"bDither", "Dither when colours are reduced (palette, 15/16-bit outputs)."},
      {"iOutFormats", "Output rows in use, 1 to 8. Each input is written once per row. With "
                      "`bIndex=1` it is 2: row 0 the pictures, row 1 the thumbnails."},
      {"iFormatId", "Row *n*'s output format: an id of the format table below. An id that names "
                    "no format refuses the preset (see the rules)."},
      {"iColorFormat", "Row *n*'s colour format: one value the row's option accepts (table "
                       "below); any other value is \"Auto color\", the writer's choice among "
                       "them."},
      {"szSubFormat", "Row *n*'s writer option, by its name (table below); a name the format "
                      "does not have takes its first option."},
      {"iCompParam", "Row *n*'s parameter: quality in percent or size in KB, as the option "
                     "takes (table below); 0 or missing: the last value of that kind."},
      {"bMultiOutInSubDirs", "With several rows, each row's outputs go into a sub-folder named "
                             "after its format."},
      {"bSaveInSrcDirs", "Write each output beside its source instead of into `szOutDir`."},
      {"bDeleteSrcFiles", "Delete each source once all its outputs are written. Unattended, "
                          "only when the preset itself sets it."},
      {"bNoOverwritePrompt", "Replace existing outputs without asking."},
      {"bNoErrorPrompts", "Go on after a failed file without asking."},
      {"bSkipExisting", "Skip outputs that exist already."},
      {"bCreateLogFile", "Append the batch to the log `Calvix.log`."},
      {"bKeepSubDirs", "Keep the sources' sub-folders below the output folder (for `-RECURSE` "
                       "scans)."},
      {"iKeepSubDirLevels", "How many folder levels `bKeepSubDirs` keeps: positive, the upper "
                            "levels of the source path are discarded; negative, the lower "
                            "levels are preserved."},
      {"bUseAsciiFileNames", "Output names in ASCII: other characters are replaced."},
      {"eResize", "Resizing: 0 none, 1 by `i3ResizeFactor`, 2 to fit into `iResizeX` x "
                  "`iResizeY`."},
      {"i3ResizeFactor", "Resize factor times 100000 (50000 halves each side)."},
      {"iResizeX", "Width of the box to fit into (`eResize=2`)."},
      {"iResizeY", "Height of the box to fit into (`eResize=2`)."},
      {"eResizeMethod", "Resampling method, table below."},
      {"bResizeOnlyDown", "Fitting never enlarges a picture that fits already."},
      {"bResizeKeepAspect", "Fitting keeps the picture's aspect ratio (otherwise it becomes the "
                            "box's size). The box holds for the picture as shown: a picture "
                            "that is turned by a quarter is fitted into the box turned with it."},
      {"bSetPPI", "Write the pixel density `iSetPPI` into the outputs."},
      {"iSetPPI", "Pixel density in pixels per inch."},
      {"bUndither", "Smooth dithered (few-colour) sources before resizing."},
      {"iContrast", "Contrast in hundredths (-100 to 100)."},
      {"iBrightness", "Brightness in hundredths."},
      {"iSharpness", "Sharpening in hundredths."},
      {"iColor", "Saturation in hundredths."},
      {"iGamma", "Gamma minus 1, in hundredths (0 is gamma 1.0)."},
      {"iRed", "Red in hundredths."},
      {"iGreen", "Green in hundredths."},
      {"iBlue", "Blue in hundredths."},
      {"eOrientation", "Turn every picture: bits 0-1 quarter turns counter-clockwise, 4 flip "
                       "vertically, 8 flip horizontally."},
      {"eFrameType", "Border: 0 none, 1 flat, 2 toned."},
      {"iFrameWidth", "Border width in pixels."},
      {"iFrameColor", "Border colour, as the three keys `iFrameColorR`, `iFrameColorG`, "
                      "`iFrameColorB` (0 to 255)."},
      {"iFrameEdgeColor", "Border edge colour, as `iFrameEdgeColorR`, `...G`, `...B`."},
      {"bShowMoreOptions", "The \"More options\" page is used: without it the keys whose "
                           "\"Only with\" names this key are switched off, whatever the "
                           "preset says."},
      {"bIndex", "Write the HTML thumbnail index `index.html` into the output folder."},
      {"index.szIconSubdir", "Sub-folder of the thumbnails."},
      {"index.iResizeX", "Thumbnail box width."},
      {"index.iResizeY", "Thumbnail box height."},
      {"index.bResizeOnlyDown", "Thumbnails never enlarge small pictures."},
      {"index.iCols", "Thumbnails per table row."},
      {"index.iSpacing", "Table cell spacing in pixels."},
      {"index.bFileName", "Caption each thumbnail with the source's name."},
      {"index.bFileExt", "The caption keeps the name's extension."},
      {"index.bLinkToNew", "Links open in a new browser window."},
      {"index.bImageBorder", "Thumbnails get a border."},
      {"index.bUseValidURIs", "Links and image sources are percent-encoded."},
      {"index.szBODY", "Attributes of the page's BODY tag."},
      {"index.eIconURL", "Thumbnail sources: 0 none, 1 relative, 2 behind `index.szIconURL`."},
      {"index.szIconURL", "Address prefix of the thumbnails (`index.eIconURL=2`)."},
      {"index.eLinkURL", "Links: 0 none, 1 relative, 2 behind `index.szLinkURL`."},
      {"index.szLinkURL", "Address prefix of the links (`index.eLinkURL=2`)."},
      {"index.bUseAsciiFileNames", "Output names in ASCII while the index is on."},
  };
  return m;
}

// The keys of a preset file (section "Calvix").
Keys ReadPreset(const std::string& path) {
  // Later duplicates of a key overwrite earlier ones, and the order of the file is lost because
  // std::map sorts by key.
  Keys keys;
  std::ifstream in(path, std::ios::binary);
  std::string line;
  while (std::getline(in, line)) {
    // Strips the carriage return of CRLF line ends, which WritePreset writes, so values come back
    // without a trailing '\r'.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t eq = line.find('=');
    // Section headers and lines without '=' are skipped. The value is everything after the first
    // '=', so a value may itself hold '='.
    if (line.empty() || line[0] == '[' || eq == std::string::npos) continue;
    keys[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return keys;
}

// Truncates any earlier file and writes the keys in std::map order under the single section
// header, with CRLF line ends.
void WritePreset(const std::string& path, const Keys& keys) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << "[Calvix]\r\n";
  for (const auto& [k, v] : keys) out << k << "=" << v << "\r\n";
}

// A name of the program as the table shows it (without trailing blanks).
std::string Utf8(const char16_t* text) {
  // A null name gives an empty string. Trailing blanks are cut so that names padded in the program
  // match the table text.
  std::string s = text ? plat::ToUtf8(text) : std::string();
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

class PresetReference : public ::testing::Test {
 protected:
  // Formats are registered once for the suite, so the ids in the tables are the registry's indices
  // for the program's own formats only.
  static void SetUpTestSuite() { RegisterAllFormats(); }
  void SetUp() override {
    root_ = tst::MakeTempFolder("reference");
    ASSERT_FALSE(root_.empty());
    // Every preset this fixture saves or loads goes through this one file inside the temporary
    // folder.
    file_ = root_ + "/p.cvp";
  }
  void TearDown() override {
    // g_AppSettings is global and the helpers change it, so each test ends with the stored
    // defaults again before the folder goes.
    g_AppSettings.SetStoredDefaults();
    tst::RemoveTempFolder(root_);
  }

  // What a preset saved from these settings holds.
  Keys Saved() const {
    // The file is removed first so that a Save that fails leaves nothing from an earlier call to
    // be read back as its result.
    fs::remove(file_);
    EXPECT_TRUE(g_PresetHandler.Save(plat::FromUtf8(file_).c_str()));
    return ReadPreset(file_);
  }

  // The key's name without the row number, or for a colour's three keys without R, G or B.
  static std::string Family(const std::string& key) {
    // A row key is the prefix plus exactly one character: "iFormatId3" gives "iFormatId", while
    // "iFormatId12" stays unchanged. "iFrameColorR" gives "iFrameColor", and "iFrameColor" alone
    // is returned as it is.
    for (const char* row : {"iFormatId", "iColorFormat", "szSubFormat", "iCompParam"})
      if (key.rfind(row, 0) == 0 && key.size() == std::string(row).size() + 1) return row;
    for (const char* rgb : {"iFrameColor", "iFrameEdgeColor"}) {
      const std::string base = rgb;
      if (key.size() == base.size() + 1 && key.rfind(base, 0) == 0) return base;
    }
    return key;
  }

  // Every key a preset writes with its default: the stored settings' defaults, with a border
  // and the index switched on so that their keys are written too (their switches keep 0).
  std::vector<std::pair<std::string, std::string>> KeysWithDefaults() const {
    g_AppSettings.SetStoredDefaults();
    // Holds the keys that the plain defaults write, which supply the default values for the table.
    const Keys plain = Saved();
    // With a flat border and the index on, Save also writes the frame and index keys. Where plain
    // has a key, its value wins, so eFrameType and bIndex still show their stored defaults.
    g_AppSettings.eFrameType = 1;
    g_AppSettings.index.bIndex = 1;
    std::string text;
    {
      fs::remove(file_);
      g_PresetHandler.Save(plat::FromUtf8(file_).c_str());
      std::ifstream in(file_, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // Restored before the file is parsed, so callers start from defaults whatever the second save
    // changed.
    g_AppSettings.SetStoredDefaults();
    // In the order of a new preset file.
    std::vector<std::pair<std::string, std::string>> keys;
    std::istringstream lines(text);
    std::string line;
    // The raw text is parsed here instead of through ReadPreset so that the keys keep the order in
    // which Save writes them, and that order becomes the table's row order.
    while (std::getline(lines, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      const size_t eq = line.find('=');
      if (line.empty() || line[0] == '[' || eq == std::string::npos) continue;
      const std::string key = line.substr(0, eq);
      const auto p = plain.find(key);
      // Keys only the second save writes take the value from that save; all others take plain's
      // value.
      keys.emplace_back(key, p != plain.end() ? p->second : line.substr(eq + 1));
    }
    return keys;
  }

  // The keys whose value a run does not keep while bShowMoreOptions is 0: each is set to another
  // value by a preset that says bShowMoreOptions=0, and passed through the output-options page
  // (as the wizard's Next and an unattended run do).
  std::set<std::string> SwitchedOffWithoutMoreOptions(
      const std::vector<std::pair<std::string, std::string>>& defaults) const {
    std::set<std::string> off;
    for (const auto& [key, def] : defaults) {
      const std::string family = Family(key);
      // Skips bShowMoreOptions itself, szOutDir and the row keys. The frame colour components pass
      // through one by one and are recorded under their family.
      if (key == "bShowMoreOptions" || key == "szOutDir" || family != key) {
        if (family != "iFrameColor" && family != "iFrameEdgeColor") continue;
      }
      std::string other;
      char* end = nullptr;
      // Picks a value that differs from the default. Text, including empty text, gets "x"
      // appended. A switch ('b' or ".b") flips between 0 and 1. Another number doubles, or 0
      // becomes 1: "3" gives "6" and "-5" gives "-10".
      const long number = std::strtol(def.c_str(), &end, 10);
      if (def.empty() || *end != '\0') {
        other = def + "x";
      } else if (key[0] == 'b' || key.find(".b") != std::string::npos) {
        other = number ? "0" : "1";
      } else {
        other = std::to_string(number == 0 ? 1 : number * 2);
      }
      // Colour components are byte values, so 7 is used instead of a doubled number that could
      // leave the 0-255 range.
      if (family != key) other = "7";  // a colour byte
      g_AppSettings.SetStoredDefaults();
      Keys preset = {{key, other}, {"bShowMoreOptions", "0"}};
      // Frame keys are only written with a border, and index keys only with the index on, so those
      // switches are set too. Otherwise the key would be missing after the save even without the
      // page pass.
      if (key != "eFrameType" && (key.rfind("iFrame", 0) == 0)) preset["eFrameType"] = "1";
      if (key.rfind("index.", 0) == 0) preset["bIndex"] = "1";
      WritePreset(file_, preset);
      EXPECT_TRUE(g_PresetHandler.Load(plat::FromUtf8(file_).c_str()));
      // Read back through a save right after loading. If the load itself did not keep the value,
      // the key is not counted as switched off below.
      const std::string loaded = Saved()[key];
      // Passes the settings through the output-options page model and back, as the wizard's Next
      // does, which is where keys are switched off when More options is off.
      OutputOptionsModel::FromSettings(g_AppSettings).ToSettings(g_AppSettings);
      const Keys after = Saved();
      const auto a = after.find(key);
      // The key counts as switched off when the load kept the new value but the page pass removed
      // it or changed it. Its family is recorded, so a colour's three keys share one entry.
      if (loaded == other && (a == after.end() || a->second != other)) off.insert(family);
    }
    g_AppSettings.SetStoredDefaults();
    return off;
  }

  std::string KeyTable() const {
    const auto defaults = KeysWithDefaults();
    const std::set<std::string> off = SwitchedOffWithoutMoreOptions(defaults);
    size_t count = 0;
    const SettingsKey* table = SettingsKeys(&count);
    std::map<std::string, const SettingsKey*> byName;
    // Maps each preset name to its settings key, so a family's kind can come from the settings
    // table.
    for (size_t i = 0; i < count; ++i) byName[table[i].PresetName()] = &table[i];

    std::string out =
        "| Key | Kind | Default | Only with | Meaning |\n|---|---|---|---|---|\n";
    std::set<std::string> done;
    for (const auto& [key, def] : defaults) {
      const std::string family = Family(key);
      // Only the first key of a family makes a row, for example iFormatId0 for all iFormatId*n*.
      // Later members are skipped.
      if (!done.insert(family).second) continue;
      // The numbered rows are families that differ from their key and do not start with "iFrame".
      // The colour triples are the remaining such families, iFrameColor and iFrameEdgeColor.
      const bool row = family != key && family.rfind("iFrame", 0) != 0;
      const bool rgb = family != key && !row;
      std::string kind = "text";
      const auto k = byName.find(family);
      if (row) {
        // The row keys are not looked up in the settings table. Their kind follows the name's
        // first letter: "sz" is text, anything else is int.
        kind = family[0] == 's' ? "text" : "int";
      } else if (k != byName.end()) {
        switch (k->second->kind) {
          case SettingsKeyKind::kByte:
          case SettingsKeyKind::kDither: kind = "bool (0, 1)"; break;
          case SettingsKeyKind::kAdjustment: kind = "int, hundredths"; break;
          case SettingsKeyKind::kText8: kind = "text (Latin-1)"; break;
          case SettingsKeyKind::kText: kind = "text"; break;
          default: kind = "int"; break;
        }
      } else if (rgb) {
        kind = "int x 3";
      }
      std::string name = "`" + family + "`";
      std::string value = def.empty() ? "(empty)" : "`" + def + "`";
      if (row) {
        name = "`" + family + "`*n*";
        // The parameter always shows 0, which takes the last value of that kind, whatever the
        // saved default.
        if (family == "iCompParam") value = "`0`";
      }
      if (rgb) {
        std::string r, g, b;
        // Collects the three component defaults from the full key list, so the row shows R, G and
        // B together in that order.
        for (const auto& [k2, v2] : defaults) {
          if (k2 == family + "R") r = v2;
          if (k2 == family + "G") g = v2;
          if (k2 == family + "B") b = v2;
        }
        name = "`" + family + "R`, `G`, `B`";
        value = "`" + r + "`, `" + g + "`, `" + b + "`";
      }
      std::string only;
      if (off.count(family)) only = "`bShowMoreOptions=1`";
      // The assignments after the first override it. Frame keys always show both conditions, and
      // index keys show only bIndex, whatever the switch-off probe found.
      if (family.rfind("iFrame", 0) == 0) only = "`bShowMoreOptions=1`, `eFrameType` 1 or 2";
      if (family.rfind("index.", 0) == 0) only = "`bIndex=1`";
      const auto meaning = Meanings().find(family);
      // A missing meaning fails the test, but the row is still emitted with an empty meaning cell
      // so the table stays well formed.
      EXPECT_NE(meaning, Meanings().end()) << "no meaning for " << family;
      out += "| " + name + " | " + kind + " | " + value + " | " + only + " | " +
             (meaning != Meanings().end() ? meaning->second : std::string()) + " |\n";
    }
    // The rows' parameter is written only when set: it is listed after the row keys.
    if (!done.count("iCompParam")) {
      out += "| `iCompParam`*n* | int | `0` |  | " + Meanings().at("iCompParam") + " |\n";
      done.insert("iCompParam");
    }
    // The check in the other direction: a meaning whose family made no row is a key that presets
    // do not have.
    for (const auto& [name, text] : Meanings())
      EXPECT_TRUE(done.count(name)) << "a meaning for a key presets do not have: " << name;
    return out;
  }

  static std::string FormatTable() {
    std::string out = "| `iFormatId` | Extension | Format |\n|---|---|---|\n";
    for (int32_t id = 0; id < g_FormatRegistry.Count(); ++id) {
      const FormatEntry* e = g_FormatRegistry.EntryAt(id);
      // Ids without a writer, and null entries, get no row. The id column keeps the registry
      // index, so the listed ids may have gaps.
      if (!e || !e->createWriter) continue;
      out += "| " + std::to_string(id) + " | `." + Utf8(e->extension) + "` | " +
             Utf8(e->description) + " |\n";
    }
    return out;
  }

  static std::string OptionTable() {
    std::string out = "| `iFormatId` | `szSubFormat` | `iColorFormat` values | `iCompParam` |\n"
                      "|---|---|---|---|\n";
    for (int32_t id = 0; id < g_FormatRegistry.Count(); ++id) {
      const FormatEntry* e = g_FormatRegistry.EntryAt(id);
      if (!e || !e->createWriter) continue;
      const char16_t* name = nullptr;
      uint32_t mask = 0;
      uint8_t kind = 0;
      // Option indices count up from 0 until GetWriterOption reports no further option. Each
      // option is one row.
      for (int32_t o = 0; g_FormatRegistry.GetWriterOption(id, o, &name, &mask, &kind); ++o) {
        std::string colors;
        // Lists each set bit of the mask in increasing order. For mask 5 that is "1 name, 4 name".
        // Testing bit != 0 ends the loop once the shift moves past the top bit, and bit <= mask
        // ends it early.
        for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
          if (!(mask & bit)) continue;
          if (!colors.empty()) colors += ", ";
          colors += std::to_string(bit) + " " + Utf8(GetColorFormatName(bit, nullptr));
        }
        // Any other kind leaves the parameter cell empty.
        const char* param = kind == WPK_QUALITY   ? "quality, percent"
                            : kind == WPK_SIZE_KB ? "size, KB"
                            : kind == WPK_FACTOR  ? "factor"
                                                  : "";
        out += "| " + std::to_string(id) + " " + Utf8(e->extension) + " | " + Utf8(name) + " | " +
               colors + " | " + param + " |\n";
      }
    }
    return out;
  }

  static std::string MethodTable() {
    std::string out = "| `eResizeMethod` | Method |\n|---|---|\n";
    // The name list ends at its first entry with a null name.
    for (const ResizeMethodName* m = kResizeMethodNames; m->name; ++m)
      out += "| " + std::to_string(m->id) + " | " + Utf8(m->name) + " |\n";
    return out;
  }

  std::string root_, file_;
};

// The text between "<!-- generated: name -->" and "<!-- end: name -->"; *found tells whether
// both markers are there.
std::string Block(const std::string& doc, const std::string& name, size_t* begin, size_t* end) {
  // The opening marker includes its newline, so the block starts on the line after it. The closing
  // marker does not, so the block keeps its own last newline.
  const std::string open = "<!-- generated: " + name + " -->\n";
  const std::string close = "<!-- end: " + name + " -->";
  const size_t a = doc.find(open);
  // The closing marker is searched only after the opening one, so a closing marker that stands
  // earlier in the document is ignored.
  const size_t b = a == std::string::npos ? a : doc.find(close, a);
  if (a == std::string::npos || b == std::string::npos) {
    *begin = *end = std::string::npos;
    return {};
  }
  *begin = a + open.size();
  *end = b;
  // The offsets in *begin and *end let the caller replace exactly this text.
  return doc.substr(*begin, b - *begin);
}

TEST_F(PresetReference, TheDocumentsTablesAreTheProgramsOwn) {
  std::string doc;
  {
    std::ifstream in(kDocument, std::ios::binary);
    ASSERT_TRUE(in) << kDocument;
    doc.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // All four tables are built before any comparison. Building the key table also runs its own
  // checks on the meanings.
  const std::vector<std::pair<std::string, std::string>> blocks = {
      {"keys", KeyTable()},
      {"formats", FormatTable()},
      {"options", OptionTable()},
      {"methods", MethodTable()},
  };
  // Any value of the variable, even an empty one, switches to write mode.
  const bool write = std::getenv("CALVIX_WRITE_PRESETS_DOC") != nullptr;
  for (const auto& [name, text] : blocks) {
    size_t begin = 0, end = 0;
    const std::string shown = Block(doc, name, &begin, &end);
    // A missing block stops the test before the write at the end, so in write mode the document is
    // left untouched instead of being half rewritten.
    ASSERT_NE(begin, std::string::npos) << "docs/PRESETS.md has no block " << name;
    if (write) {
      // Replaced in place. The next block is searched in the updated text, so its offsets are
      // current. In write mode nothing is compared and the test passes.
      doc.replace(begin, end - begin, text);
      continue;
    }
    EXPECT_EQ(shown, text) << "docs/PRESETS.md's table \"" << name
                           << "\" is not the program's: run CALVIX_WRITE_PRESETS_DOC=1 "
                              "build/tests/test_reference and check the difference";
  }
  if (write) {
    // The whole document is written back once, after every block has been replaced.
    std::ofstream out(kDocument, std::ios::binary | std::ios::trunc);
    out << doc;
  }
}

// The README leads to the reference.
TEST(PresetReferenceLink, TheReadmeLinksToIt) {
  // If the README cannot be opened, the text is empty and the check below fails.
  std::ifstream in(CALVIX_SOURCE_DIR "/README.md", std::ios::binary);
  const std::string readme((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_NE(readme.find("(docs/PRESETS.md)"), std::string::npos);
}

}  // namespace
