// Shared fixture of the text-fit tests: the wizard with pictures whose list texts are as wide as
// a camera's, every window pictured into build/tests/screenshots/ and measured with the UI
// layer's check of text that does not fit.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "app/Batch.h"
#include "app/Output.h"
#include "app/Wizard.h"
#include "app/dialogs/DialogSetup.h"
#include "app/input/InputList.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"

namespace textfit {

using plat::WString;
namespace fs = std::filesystem;
namespace ui = plat::ui::test;


inline AppSettings& S() { return g_AppSettings; }

// Pixels a text may overrun the room its control's style leaves for it.
constexpr int kTolerance = 1;

inline void SetText(char16_t* field, const std::u16string& text) {
  std::copy(text.begin(), text.end() + 1, field);
}

inline void Put16(std::string& b, uint32_t v) {
  b += static_cast<char>(v & 0xFF);
  b += static_cast<char>((v >> 8) & 0xFF);
}
inline void Put32(std::string& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// An 8-bit run-length BMP of any size in a few hundred bytes: one grey run per row.
inline std::string RleBmp(uint32_t width, uint32_t height) {
  std::string rows;
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t left = width; left > 0;) {
      const uint32_t run = left > 255 ? 255 : left;
      rows += static_cast<char>(run);
      rows += static_cast<char>(y % 4);
      left -= run;
    }
    rows += std::string("\0\0", 2);  // end of line
  }
  rows.back() = 1;  // the last end of line becomes the end of the picture
  std::string b = "BM";
  const uint32_t offset = 14 + 40 + 4 * 4;
  Put32(b, offset + static_cast<uint32_t>(rows.size()));
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, width);
  Put32(b, height);
  Put16(b, 1);
  Put16(b, 8);
  Put32(b, 1);  // BI_RLE8
  Put32(b, static_cast<uint32_t>(rows.size()));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 4);
  Put32(b, 0);
  for (uint32_t i = 0; i < 4; ++i) Put32(b, i * 0x404040u);
  return b + rows;
}

class TextFitTest : public apptest::AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    InstallFileDialogs();
    SetCommandLineText(u"calvix");
    SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
    out_ = WriteEveryRowAsBmp(&bmp_);
    ASSERT_GE(bmp_, 0);
    // Pictures as a camera names and sizes them: the list's columns show their widest texts.
    fs::create_directories(root_ + "/src");
    inputs_ = {root_ + "/src/IMG_2041.bmp", root_ + "/src/IMG_2042.bmp",
               root_ + "/src/scan 0001.bmp"};
    WriteFile(inputs_[0], RleBmp(6000, 4000));
    WriteFile(inputs_[1], RleBmp(4000, 6000));
    WriteFile(inputs_[2], RleBmp(2480, 3508));
    folder_ = std::string(CALVIX_BUILD_DIR) + "/tests/screenshots";
    fs::create_directories(folder_);
  }
  void TearDown() override {
    FreeDialogBackground();
    SetCommandLineText(nullptr);
    ui::ClearModalActions();
    AppTest::TearDown();
  }

  // Pictures the window into the screenshot folder and reports every control whose text does
  // not fit.
  void Look(HWND window, const std::string& name) {
    ui::PumpUntilIdle();
    const std::string path = folder_ + "/" + name + ".png";
    fs::remove(path);
    EXPECT_TRUE(ui::SaveWindowPng(window, plat::FromUtf8(path))) << path;
    for (const ui::ClippedText& c : ui::FindClippedText(window, kTolerance))
      ADD_FAILURE() << name << ": " << plat::ToUtf8(ui::DescribeClippedText(c));
    looked_.push_back(name);
  }

  // Opens a modal window with open(), looks at it once it runs (after prepare(), when given)
  // and closes it with close().
  void LookAtModal(const std::string& name, const std::function<void()>& open,
                   const std::function<void(HWND)>& close,
                   const std::function<void(HWND)>& prepare = {}) {
    bool ran = false;
    ui::OnNextModal([&](HWND window) {
      ran = true;
      ui::PumpUntilIdle();
      if (prepare) prepare(window);
      Look(window, name);
      close(window);
      ui::PumpUntilIdle();
    });
    open();
    ui::PumpUntilIdle();
    EXPECT_TRUE(ran) << name << " did not open";
  }

  // The title bar's close box (file and folder choosers are cancelled).
  static void Close(HWND window) {
    if (!ui::FileDialogCancel(window)) ui::CloseWindow(window);
  }

  void AddInputs() const {
    BatchConverter* batch = WizardBatch();
    ASSERT_NE(batch, nullptr);
    for (const std::string& path : inputs_)
      batch->AddInputFile(plat::FromUtf8(path).c_str(), false);
    ui::PumpUntilIdle();
  }

  int32_t bmp_ = -1;
  std::string out_, folder_;
  std::vector<std::string> inputs_;
  std::vector<std::string> looked_;
};

}  // namespace textfit
