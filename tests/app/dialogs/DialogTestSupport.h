// Shared set-up of the dialog tests: the scratch folder, the registered formats and the settings
// guard of the input tests, a host window whose owner-drawn button a preview pane paints, and
// pixel reads from the PNG pictures the UI layer renders.
#pragma once
#include <gtest/gtest.h>

#include <QImage>
#include <QString>

#include <string>

#include "app/dialogs/PreviewPane.h"
#include "formats/framework/ImageLoader.h"
#include "platform/ui/UiTest.h"
#include "platform/ui/Win32.h"
#include "tests/app/input/InputTestSupport.h"

namespace dialogtest {

namespace ut = plat::ui::test;
using inputtest::WriteBmp24;

inline constexpr int kHostButtonId = 100;

// A modeless window with one owner-drawn button that the pane in its user data paints.
inline INT_PTR HostProc(HWND dlg, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    SetWindowLongPtrW(dlg, DWLP_USER, lParam);
    return TRUE;
  }
  if (msg == WM_DRAWITEM) {
    auto* pane = reinterpret_cast<PreviewPane*>(GetWindowLongPtrW(dlg, DWLP_USER));
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    if (pane && item) pane->PaintPreview(item->hDC, &item->rcItem);
    return TRUE;
  }
  return FALSE;
}

inline HWND CreateHost(PreviewPane* pane) {
  static const DialogItem kItems[] = {
      {kHostButtonId, CtlKind::OwnerDrawButton, nullptr, 4, 4, 100, 80},
  };
  static const DialogTemplate kHost{0, u"Preview host", 108, 88, WS_CAPTION, 0, nullptr, 8, 0,
                                    kItems, 1};
  return CreateDialogFromTemplate(kHost, nullptr, HostProc, reinterpret_cast<LPARAM>(pane));
}

// The colour of a rendered picture at (x, y) as 0xRRGGBB.
inline uint32_t PngPixel(const std::string& path, int x, int y) {
  QImage img(QString::fromStdString(path));
  if (img.isNull() || x >= img.width() || y >= img.height()) return 0xFFFFFFFFu;
  return img.pixel(x, y) & 0xFFFFFFu;
}

class DialogTest : public inputtest::InputTest {
 protected:
  void SetUp() override {
    inputtest::InputTest::SetUp();
    plat::ui::SetPromptHandler({});
    ut::ClearModalActions();
  }
  void TearDown() override {
    ut::ClearModalActions();
    ut::PumpUntilIdle(500);
    plat::ui::SetPromptHandler({});
    inputtest::InputTest::TearDown();
  }
  static std::string BuildFile(const std::string& name) {
    return std::string(CALVIX_BUILD_DIR) + "/" + name;
  }
  // Opens a file with the loader; null when it does not open.
  static rgIFileReader* Open(const plat::WString& path) {
    rgIFileReader* reader = nullptr;
    if (g_ImageLoader.OpenImageFile(&reader, path.c_str(), true, nullptr) < 0) return nullptr;
    return reader;
  }
};

}  // namespace dialogtest
