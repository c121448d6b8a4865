// Shared set-up of the application's tests: the offscreen toolkit, a configuration folder of the
// test's own ($XDG_CONFIG_HOME), the program path inside it, settings at their defaults, and a
// few format entries of the test's own at the end of the format registry.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "app/AppServices.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/input/InputList.h"
#include "core/foundation/ColorFormat.h"
#include "core/image/Image.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "platform/WString.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/UiTest.h"
#include "tests/support/TempFolders.h"

namespace apptest {

inline rgIFileReader* NoReader(rgIMemoryShare*, const FormatEntry*) { return nullptr; }
inline rgIFileWriter* NoWriter(const char16_t*, const FormatEntry*) { return nullptr; }
inline EngineResult NeverThisFormat(rgIMemoryShare*) { return RG_E_UNKNOWNFORMAT; }

// "zzr" can only be read, "zzw" written, "zzz" (the last entry) only read again: an index on
// "zzr" moves forward to "zzw", one on "zzz" wraps to the registry's first writable entry.
inline const FormatEntry kReadOnlyEntry = {u"zzr", u"Test read-only format", NeverThisFormat,
                                           NoReader, nullptr, nullptr, nullptr, nullptr};
inline const FormatEntry kWritableEntry = {u"zzw", u"Test writable format", NeverThisFormat,
                                           NoReader, NoWriter, u"Default\0", nullptr, nullptr};
inline const FormatEntry kLastReadOnlyEntry = {u"zzz", u"Test last format", NeverThisFormat,
                                               NoReader, nullptr, nullptr, nullptr, nullptr};

inline void RegisterTestFormats() {
  RegisterFormat(&kReadOnlyEntry);
  RegisterFormat(&kWritableEntry);
  RegisterFormat(&kLastReadOnlyEntry);
}

inline int32_t RegistryIndexOf(const FormatEntry* entry) {
  for (int32_t i = 0; i < g_FormatRegistry.Count(); ++i)
    if (g_FormatRegistry.EntryAt(i) == entry) return i;
  return -1;
}

inline int32_t FirstWritableIndex() {
  int32_t i = 0;
  return g_FormatRegistry.NextWritableFormat(&i, nullptr, nullptr) ? i : -1;
}

inline void ResetSettings() {
  g_AppSettings.SetStoredDefaults();
  g_AppSettings.silent = 0;
  g_AppSettings.exitWhenDone = 0;
  g_AppSettings.firstRun = 0;
}

// An image of w x h with a fixed pattern, written with the program's own BMP writer (24-bit;
// bmp is the BMP format's index).
inline void WritePatternBmp(const std::string& path, uint32_t w, uint32_t h, int32_t bmp) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  rgImage* image = CreateImage(PF_BGRA, w, h, false);
  ASSERT_NE(image, nullptr);
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      row[4 * x] = static_cast<uint8_t>(x * 7);
      row[4 * x + 1] = static_cast<uint8_t>(y * 5);
      row[4 * x + 2] = static_cast<uint8_t>((x + y) * 3);
      row[4 * x + 3] = 255;
    }
  }
  const EngineResult r = g_ImageLoader.WriteImageFile(image, plat::FromUtf8(path).c_str(), bmp,
                                                      u"Normal", CF_RGB24, 0, 0, nullptr);
  image->Release();
  ASSERT_EQ(r, RG_OK) << path;
}

class AppTest : public ::testing::Test {
 protected:
  void SetUp() override {
    plat::ui::test::EnsureApplication();
    plat::ui::SetPromptHandler({});
    root_ = tst::MakeTempFolder("app");
    ASSERT_FALSE(root_.empty());
    const char* old = std::getenv("XDG_CONFIG_HOME");
    hadConfig_ = old != nullptr;
    if (old) oldConfig_ = old;
    setenv("XDG_CONFIG_HOME", (root_ + "/config").c_str(), 1);
    std::filesystem::create_directories(root_ + "/bin");
    SetProgramPath(plat::FromUtf8(root_ + "/bin/calvix").c_str());
    RegisterTestFormats();
    ResetSettings();
  }
  void TearDown() override {
    ResetSettings();
    plat::ui::SetPromptHandler({});
    if (hadConfig_)
      setenv("XDG_CONFIG_HOME", oldConfig_.c_str(), 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    tst::RemoveTempFolder(root_);
  }

  // What most batch tests set up: every output row writes 24-bit BMP ("Normal") into a fresh
  // folder root_/out/, which the settings name. Returns that folder; *bmp is the BMP format's
  // index, -1 when it is not registered.
  std::string WriteEveryRowAsBmp(int32_t* bmp) {
    *bmp = g_FormatRegistry.FindFormatByExtension(u"x.bmp", true);
    g_AppSettings.CheckFormatRows();
    for (OutputFormatRow& row : g_AppSettings.rows) row = {*bmp, CF_RGB24, 0, u"Normal"};
    const std::string out = root_ + "/out/";
    std::filesystem::create_directories(out);
    const plat::WString folder = plat::FromUtf8(out);
    std::copy(folder.begin(), folder.end() + 1, g_AppSettings.szOutDir);
    return out;
  }

  // Runs the wizard with the action inside its loop; whatever the action left open is closed
  // (a batch still marked running is let go first, so closing asks nothing). Returns RunWizard's
  // status.
  static int RunWith(const std::function<void(HWND)>& action) {
    plat::ui::test::OnNextModal([action](HWND sheet) {
      plat::ui::test::PumpUntilIdle();
      action(sheet);
      if (IsWindow(sheet)) {
        if (BatchConverter* b = WizardBatch()) b->running = 0;
        plat::ui::test::PressSheetButton(sheet, PSBTN_CANCEL);
      }
    });
    return RunWizard();
  }

  std::string SettingsFile() const {
    return root_ + "/config/Brenholt-Software/Calvix 5/settings.txt";
  }
  std::string PresetFolder() const { return root_ + "/config/Calvix"; }
  void WriteFile(const std::string& path, const std::string& text) const {
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string ReadFile(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  std::string root_;
  bool hadConfig_ = false;
  std::string oldConfig_;
};

}  // namespace apptest
