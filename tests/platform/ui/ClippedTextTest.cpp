// The test interface's check of text that does not fit its control, and the dialog font and its
// dialog units.
#include <gtest/gtest.h>

#include <QApplication>
#include <QFontMetrics>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "UiTestSupport.h"

namespace {

using uitest_support::UiTest;
namespace ut = plat::ui::test;

constexpr int kStatic = 10, kPush = 11, kCheck = 12, kRadio = 13, kCombo = 14, kList = 15,
              kEllipsis = 16, kBoxOnly = 17, kHidden = 18, kGroup = 19;

const DialogItem kItems[] = {
    {kStatic, CtlKind::Static, u"Show image resolutions", 4, 4, 200, 9, SS_NOPREFIX},
    {kPush, CtlKind::PushButton, u"Find files...", 4, 16, 200, 14},
    {kCheck, CtlKind::CheckBox, u"Create log file", 4, 34, 200, 10},
    {kRadio, CtlKind::RadioButton, u"To fit in:", 4, 48, 200, 10},
    {kCombo, CtlKind::ComboList, nullptr, 4, 62, 200, 80},
    {kList, CtlKind::ListView, nullptr, 4, 80, 200, 60},
    {kEllipsis, CtlKind::Static, u"/a/folder/with/a/long/name/that/is/shortened", 4, 144, 30, 9,
     SS_NOPREFIX | SS_PATHELLIPSIS},
    {kBoxOnly, CtlKind::CheckBox, u"Save each output format to a separate sub-directory", 4, 156,
     10, 10},
    {kHidden, CtlKind::Static, u"A text nobody sees in a narrow static", 4, 168, 10, 9,
     SS_NOPREFIX | WS_HIDDEN_ITEM},
    {kGroup, CtlKind::GroupBox, u"Resize images", 210, 4, 100, 40},
};

INT_PTR FitProc(HWND, UINT msg, WPARAM, LPARAM) { return msg == WM_INITDIALOG ? TRUE : FALSE; }

class ClippedText : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    static const DialogTemplate kTemplate{0, u"Fit", 320, 184, WS_CAPTION, 0, nullptr, 8, 0,
                                          kItems, static_cast<int>(std::size(kItems))};
    dlg = CreateDialogFromTemplate(kTemplate, nullptr, FitProc, 0);
    ASSERT_NE(dlg, nullptr);
    HWND combo = GetDlgItem(dlg, kCombo);
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"24-bit clr"));
    SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(u"Auto color"));
    HWND lv = GetDlgItem(dlg, kList);
    LVCOLUMNW c{};
    c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
    c.pszText = const_cast<char16_t*>(u"Resolution");
    c.cx = 200;
    c.fmt = LVCFMT_CENTER;
    ASSERT_EQ(ListView_InsertColumn(lv, 0, &c), 0);
    LVITEMW it{};
    it.mask = LVIF_TEXT;
    it.pszText = const_cast<char16_t*>(u"6000 \u00B7 4000");
    ASSERT_EQ(ListView_InsertItem(lv, &it), 0);
    ShowWindow(dlg, SW_SHOW);
    ut::PumpUntilIdle();
  }
  void TearDown() override {
    DestroyWindow(dlg);
    UiTest::TearDown();
  }

  // The ids of the controls reported, with their report lines for the failure message.
  std::vector<int> Reported(std::string* lines) const {
    std::vector<int> ids;
    for (const ut::ClippedText& c : ut::FindClippedText(dlg, 0)) {
      *lines += plat::ToUtf8(ut::DescribeClippedText(c)) + "\n";
      ids.push_back(c.id);
    }
    return ids;
  }

  static int TextWidth(const char16_t* text) {
    return QFontMetrics(QApplication::font()).horizontalAdvance(QString::fromUtf16(text));
  }

  void SetWidth(int id, int width) {
    HWND c = GetDlgItem(dlg, id);
    RECT r = ut::ControlRect(dlg, id);
    SetWindowPos(c, nullptr, 0, 0, width, r.bottom - r.top, SWP_NOMOVE | SWP_NOZORDER);
  }

  HWND dlg = nullptr;
};

TEST_F(ClippedText, EveryKindOfTextIsMeasuredAgainstItsRoom) {
  std::string lines;
  // Every control is wide enough at first; the shortened, box-only and hidden ones never count.
  EXPECT_TRUE(Reported(&lines).empty()) << lines;

  struct Case {
    const char* name;
    int id;
    const char16_t* text;
  };
  const Case cases[] = {
      {"static", kStatic, u"Show image resolutions"},
      {"push button", kPush, u"Find files..."},
      {"check box", kCheck, u"Create log file"},
      {"radio button", kRadio, u"To fit in:"},
      {"combo box item", kCombo, u"Auto color"},
      {"group box title", kGroup, u"Resize images"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RECT before = ut::ControlRect(dlg, c.id);
    // Narrower than the bare text: whatever the frame, the text is cut.
    SetWidth(c.id, TextWidth(c.text) - 4);
    lines.clear();
    std::vector<int> ids = Reported(&lines);
    EXPECT_NE(std::find(ids.begin(), ids.end(), c.id), ids.end()) << lines;
    for (int id : ids) EXPECT_EQ(id, c.id) << lines;
    SetWidth(c.id, before.right - before.left);
    lines.clear();
    EXPECT_TRUE(Reported(&lines).empty()) << lines;
  }

  // A list's header and its cells, by the column's width.
  HWND lv = GetDlgItem(dlg, kList);
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, TextWidth(u"6000 \u00B7 4000") - 4);
  ut::PumpUntilIdle();
  lines.clear();
  std::vector<ut::ClippedText> cut = ut::FindClippedText(dlg, 0);
  bool header = false, cell = false;
  for (const ut::ClippedText& c : cut) {
    header |= c.text == u"Resolution";
    cell |= c.text == u"6000 \u00B7 4000";
  }
  EXPECT_TRUE(header);
  EXPECT_TRUE(cell);
  SendMessageW(lv, LVM_SETCOLUMNWIDTH, 0, 200);
  ut::PumpUntilIdle();
  lines.clear();
  EXPECT_TRUE(Reported(&lines).empty()) << lines;
}

TEST_F(ClippedText, WrappedStaticsAreMeasuredByTheirHeight) {
  const char16_t* text = u"Use * for any string, ? for any char, and ; to separate filters.";
  HWND s = GetDlgItem(dlg, kStatic);
  SetWindowTextW(s, text);
  const int lineHeight = QFontMetrics(QApplication::font()).height();
  // Two lines' width and one line's height: the second line is cut off.
  SetWindowPos(s, nullptr, 0, 0, TextWidth(text) * 2 / 3, lineHeight + 1, SWP_NOMOVE | SWP_NOZORDER);
  std::vector<ut::ClippedText> cut = ut::FindClippedText(dlg, 0);
  ASSERT_EQ(cut.size(), 1u);
  EXPECT_TRUE(cut[0].vertical);
  EXPECT_EQ(cut[0].text, text);
  EXPECT_GT(cut[0].needed, cut[0].available);
  // Room for both lines.
  SetWindowPos(s, nullptr, 0, 0, TextWidth(text) * 2 / 3, lineHeight * 2 + 2,
               SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_TRUE(ut::FindClippedText(dlg, 0).empty());
}

// Layouts in dialog units fit as they were drawn when the dialog font is the metric-compatible
// sans serif at 8 points: its base units are those of the designs' 8-point dialogs.
TEST_F(ClippedText, TheDialogFontIsTheMetricCompatibleSansAtEightPoints) {
  if (plat::ToUtf8(plat::ui::DialogFontFamily()) != "Liberation Sans")
    GTEST_SKIP() << "Liberation Sans (fonts-liberation2) is not installed";
  const QFont app = QApplication::font();
  EXPECT_EQ(app.family(), QStringLiteral("Liberation Sans"));
  EXPECT_EQ(app.pixelSize(), 11);  // 8 points at 96 dots per inch
  RECT r{0, 0, 4, 8};
  ASSERT_TRUE(MapDialogRect(dlg, &r));
  EXPECT_EQ(r.right, 6);
  EXPECT_EQ(r.bottom, 12);
}

}  // namespace
