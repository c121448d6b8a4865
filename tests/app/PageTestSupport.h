// Shared set-up of the option-page tests: the wizard runs offscreen with the program's formats and
// two test formats whose writer options cover every parameter kind and several colour formats;
// a test goes to a page, acts on it as a user would, and leaves it by Next or Back.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Pages.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"

namespace pagetest {

using plat::WString;
namespace ui = plat::ui::test;

inline AppSettings& S() { return g_AppSettings; }

// "zzp": one option with a factor. "zzq": a quality option (24-bit or grey), a size option
// (24-bit only) and an option without parameter (2, 16 or 256 colours, or 8-bit grey).
inline const uint32_t kFactorMasks[] = {CF_RGB24};
inline const uint8_t kFactorKinds[] = {WPK_FACTOR};
inline const FormatEntry kFactorEntry = {u"zzp", u"Test factor format", apptest::NeverThisFormat,
                                         apptest::NoReader, apptest::NoWriter, u"Factor\0",
                                         kFactorMasks, kFactorKinds};
inline const uint32_t kOptionMasks[] = {CF_RGB24 | CF_GRAY8, CF_RGB24,
                                        CF_2 | CF_16 | CF_256 | CF_GRAY8};
inline const uint8_t kOptionKinds[] = {WPK_QUALITY, WPK_SIZE_KB, WPK_NONE};
inline const FormatEntry kOptionsEntry = {u"zzq", u"Test options format",
                                          apptest::NeverThisFormat, apptest::NoReader,
                                          apptest::NoWriter, u"Quality\0Target size\0Plain\0",
                                          kOptionMasks, kOptionKinds};

inline void SetText(char16_t* field, const std::u16string& text) {
  std::copy(text.begin(), text.end() + 1, field);
}

// A message as the user reads it: the kit's leading line breaks taken off.
inline WString MessageText(const plat::ui::Prompt& p) {
  size_t i = 0;
  while (i < p.text.size() && (p.text[i] == u'\r' || p.text[i] == u'\n')) ++i;
  return p.text.substr(i);
}

// Every stored value, by name (texts up to their end), for comparing two runs.
inline std::map<std::string, std::string> StoredValues() {
  AppSettings& s = g_AppSettings;
  std::map<std::string, std::string> values;
  size_t count = 0;
  const SettingsKey* keys = SettingsKeys(&count);
  for (size_t i = 0; i < count; ++i) {
    const SettingsKey& k = keys[i];
    const char* bytes = static_cast<const char*>(k.field(s));
    if (k.kind == SettingsKeyKind::kText)
      values[k.name] = plat::ToUtf8(reinterpret_cast<const char16_t*>(bytes));
    else if (k.kind == SettingsKeyKind::kText8)
      values[k.name] = bytes;
    else
      values[k.name] = std::string(bytes, k.fieldBytes);
  }
  values["szOutDir"] = plat::ToUtf8(s.szOutDir);
  for (int r = 0; r < kMaxOutputFormats; ++r) {
    const OutputFormatRow& row = s.rows[r];
    values["row" + std::to_string(r)] = std::to_string(row.iFormatId) + "/" +
                                        std::to_string(row.iColorFormat) + "/" +
                                        std::to_string(row.iCompParam) + "/" +
                                        plat::ToUtf8(row.szSubFormat);
  }
  values["ditherTo8/15"] = std::to_string(s.options.ditherTo8) + std::to_string(s.options.ditherTo15);
  values["adjustments active"] = std::to_string(s.adjustments.activeColorCount) + "/" +
                                std::to_string(s.adjustments.activeOtherCount);
  return values;
}

class PageTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    RegisterFormat(&kFactorEntry);
    RegisterFormat(&kOptionsEntry);
    SetCommandLineText(u"calvix");
    out_ = WriteEveryRowAsBmp(&bmp_);
    ASSERT_GE(bmp_, 0);
    zzp_ = apptest::RegistryIndexOf(&kFactorEntry);
    zzq_ = apptest::RegistryIndexOf(&kOptionsEntry);
    ASSERT_GE(zzp_, 0);
    ASSERT_GE(zzq_, 0);
  }
  void TearDown() override {
    SetCommandLineText(nullptr);
    ui::ClearModalActions();
    AppTest::TearDown();
  }

  // Runs the wizard with the action inside its loop, then closes it.
  void RunWizardWith(std::function<void(HWND sheet)> action) {
    ui::OnNextModal([action](HWND sheet) {
      ui::PumpUntilIdle();
      action(sheet);
      if (IsWindow(sheet)) ui::PressSheetButton(sheet, PSBTN_CANCEL);
    });
    RunWizard();
  }

  // Makes the page (by sheet index) the active one, as the navigation does, and returns it.
  static HWND ShowPage(HWND sheet, int index) {
    SendMessageW(sheet, PSM_SETCURSEL, static_cast<WPARAM>(index), 0);
    ui::PumpUntilIdle();
    return ui::SheetPage(sheet, index);
  }
  static void Next(HWND sheet) {
    ui::PressSheetButton(sheet, PSBTN_NEXT);
    ui::PumpUntilIdle();
  }
  static void Back(HWND sheet) {
    ui::PressSheetButton(sheet, PSBTN_BACK);
    ui::PumpUntilIdle();
  }
  static void Click(HWND page, int id) {
    EXPECT_TRUE(ui::Click(page, id)) << "control " << id;
    ui::PumpUntilIdle();
  }
  static void Type(HWND page, int id, const WString& text) {
    EXPECT_TRUE(ui::TypeText(page, id, text)) << "control " << id;
    ui::PumpUntilIdle();
  }
  // Chooses the combo item whose text is text.
  static void Choose(HWND page, int id, const WString& text) {
    const std::vector<WString> items = ui::ComboItems(page, id);
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i] == text) {
        EXPECT_TRUE(ui::SelectComboItem(page, id, static_cast<int>(i))) << "control " << id;
        ui::PumpUntilIdle();
        return;
      }
    }
    ADD_FAILURE() << "no item " << plat::ToUtf8(text) << " in control " << id;
  }
  static WString Selected(HWND page, int id) {
    const int i = ui::ComboSelection(page, id);
    const std::vector<WString> items = ui::ComboItems(page, id);
    return i >= 0 && i < static_cast<int>(items.size()) ? items[static_cast<size_t>(i)] : WString();
  }

  int32_t bmp_ = -1, zzp_ = -1, zzq_ = -1;
  std::string out_;
};

}  // namespace pagetest
