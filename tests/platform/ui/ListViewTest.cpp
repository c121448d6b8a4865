// The report list view: texts supplied on request, icons, sorting with the caller's comparison,
// selection and the notifications of clicks, keys and deletions.
#include <map>
#include <set>
#include <vector>

#include "tests/platform/ui/UiTestSupport.h"

using namespace uitest_support;
namespace ut = plat::ui::test;

namespace {

constexpr int kList = 409;
const DialogItem kItems[] = {
    {kList, CtlKind::ListView, u"File list", 5, 5, 300, 120, WS_TABSTOP},
};
// Dialog 901 with the caption "List" holds the single list-view item above. Its procedure is
// ListProc, which both serves the texts and logs the notifications.
const DialogTemplate kTemplate{901, u"List", 310, 130, WS_CAPTION, 0, nullptr, 8, 0, kItems, 1};

struct Entry {
  plat::WString name;
  int size;
};
// Keyed by each row's lParam. operator[] inserts a default Entry for an unknown key, so a stray
// key yields an empty name and size 0.
std::map<LPARAM, Entry> g_entries;
std::vector<Logged> g_log;
// Every text answer points into this one buffer, so each answer overwrites the text of the one
// before.
char16_t g_shared[64];
// Result handed back for LVN_DELETEALLITEMS: TRUE asks the list not to send an LVN_DELETEITEM for
// each row. SetUp never resets it, so a test that changes it must restore it.
bool g_noPerItemDelete = true;
// Not reset in SetUp, so it counts requests across every test in the run; it is only checked to be
// above zero.
int g_dispInfoCalls = 0;

INT_PTR ListProc(HWND, UINT msg, WPARAM, LPARAM lParam) {
  if (msg == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(lParam);
    if (hdr->code == LVN_GETDISPINFOW) {
      // The texts are built in one shared buffer, as the input list does.
      auto* di = reinterpret_cast<NMLVDISPINFOW*>(lParam);
      ++g_dispInfoCalls;
      const Entry& e = g_entries[di->item.lParam];
      // Column 0 shows the name and any other column shows the size in decimal, so 100 becomes
      // "100".
      plat::WString t = di->item.iSubItem == 0 ? e.name : plat::FromUtf8(std::to_string(e.size));
      std::copy(t.begin(), t.end(), g_shared);
      g_shared[t.size()] = 0;
      di->item.pszText = g_shared;
      return TRUE;
    }
    Logged l{msg, static_cast<int>(hdr->idFrom), hdr->code, 0};
    if (hdr->code == LVN_ITEMCHANGED || hdr->code == LVN_COLUMNCLICK) {
      auto* nm = reinterpret_cast<NMLISTVIEW*>(lParam);
      // The last field packs the notification's data. A column click logs the column index. An
      // item change logs row*10 plus 1 when the new state is non-zero, so row 2 becoming selected
      // logs 21 and row 0 being cleared logs 0.
      l.lParam = hdr->code == LVN_COLUMNCLICK ? nm->iSubItem : nm->iItem * 10 + (nm->uNewState ? 1 : 0);
    } else if (hdr->code == NM_DBLCLK || hdr->code == NM_RCLICK || hdr->code == NM_CLICK) {
      l.lParam = reinterpret_cast<NMITEMACTIVATE*>(lParam)->iItem;
    } else if (hdr->code == LVN_KEYDOWN) {
      l.lParam = reinterpret_cast<NMLVKEYDOWN*>(lParam)->wVKey;
    }
    g_log.push_back(l);
    if (hdr->code == LVN_DELETEALLITEMS) {
      // A dialog procedure returns its result through DWLP_MSGRESULT; the TRUE return below marks
      // the message as handled so that this value is used.
      SetWindowLongPtrW(GetParent(hdr->hwndFrom), DWLP_MSGRESULT, g_noPerItemDelete ? TRUE : FALSE);
      return TRUE;
    }
  }
  // Every other message, including the logged notifications, is left to the default dialog
  // handling.
  return FALSE;
}

// Returns the sign of the size difference times dir, so dir 1 sorts ascending and -1 descending.
// For example, a.jpg (100) against c.gif (200) gives d = -100, which yields -1 when ascending.
int CompareBySize(LPARAM a, LPARAM b, LPARAM dir) {
  int d = g_entries[a].size - g_entries[b].size;
  return static_cast<int>(dir) * (d > 0 ? 1 : (d < 0 ? -1 : 0));
}

class ListView : public UiTest {
 protected:
  void SetUp() override {
    UiTest::SetUp();
    g_entries.clear();
    g_log.clear();
    dlg = CreateDialogFromTemplate(kTemplate, nullptr, ListProc, 0);
    ASSERT_NE(dlg, nullptr);
    lv = GetDlgItem(dlg, kList);
    const char16_t* headers[] = {u"File name", u"Size"};
    for (int i = 0; i < 2; ++i) {
      LVCOLUMNW c{};
      c.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT;
      c.pszText = const_cast<char16_t*>(headers[i]);
      c.cx = i == 0 ? 152 : 66;
      c.fmt = i == 0 ? LVCFMT_LEFT : LVCFMT_RIGHT;
      ASSERT_EQ(ListView_InsertColumn(lv, i, &c), i);
    }
    // Both image slots hold the same blank 16x16 icon. Only the indices 0 and 1 matter, and rows
    // pick one with key % 2.
    images = ImageList_Create(16, 16, ILC_COLOR32, 2, 2);
    const uint32_t px[16 * 16] = {};
    RegisterIconResource(7001, 16, 16, px);
    HICON icon = LoadIconResource(7001, 16);
    ASSERT_EQ(ImageList_AddIcon(images, icon), 0);
    ASSERT_EQ(ImageList_AddIcon(images, icon), 1);
    DestroyIcon(icon);
    ListView_SetImageList(lv, images, LVSIL_SMALL);
    // New rows go to the top, as the input list adds them.
    const std::pair<const char16_t*, int> files[] = {{u"b.png", 300}, {u"a.jpg", 100}, {u"c.gif", 200}};
    LPARAM key = 1;
    for (const auto& f : files) {
      g_entries[key] = Entry{f.first, f.second};
      LVITEMW it{};
      it.mask = LVIF_TEXT | LVIF_PARAM | LVIF_IMAGE;
      // Each row is inserted at index 0, so the final order is c.gif (key 3), a.jpg (key 2), b.png
      // (key 1).
      it.iItem = 0;
      it.pszText = LPSTR_TEXTCALLBACKW;
      it.lParam = key;
      it.iImage = static_cast<int>(key % 2);
      ASSERT_EQ(ListView_InsertItem(lv, &it), 0);
      // This gives the Size column of the row just inserted at index 0 the callback text too.
      LVITEMW sub{};
      sub.iSubItem = 1;
      sub.pszText = LPSTR_TEXTCALLBACKW;
      SendMessageW(lv, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&sub));
      ++key;
    }
    ut::PumpUntilIdle();
    // Insertions produce notifications, so the log is cleared to let each test see only its own.
    g_log.clear();
  }
  void TearDown() override {
    DestroyWindow(dlg);
    ImageList_Destroy(images);
    UiTest::TearDown();
  }
  std::vector<plat::WString> Names() {
    std::vector<plat::WString> out;
    for (int i = 0; i < ListView_GetItemCount(lv); ++i) out.push_back(ut::ListItemText(dlg, kList, i, 0));
    return out;
  }
  HWND dlg = nullptr;
  HWND lv = nullptr;
  HIMAGELIST images = nullptr;
};

TEST_F(ListView, TextsAreAskedForFromTheDialog) {
  EXPECT_EQ(ListView_GetItemCount(lv), 3);
  EXPECT_EQ(Names(), (std::vector<plat::WString>{u"c.gif", u"a.jpg", u"b.png"}));
  EXPECT_EQ(ut::ListItemText(dlg, kList, 1, 1), u"100");
  EXPECT_GT(g_dispInfoCalls, 0);
  // Row 0 is c.gif with key 3, so its image is 3 % 2 = 1; row 2 below is b.png with key 1.
  EXPECT_EQ(ut::ListItemImage(dlg, kList, 0), 1);  // key 3
  LVITEMW it{};
  it.mask = LVIF_PARAM;
  it.iItem = 2;
  ASSERT_TRUE(ListView_GetItem(lv, &it));
  EXPECT_EQ(it.lParam, 1);
  // A fixed text replaces the callback.
  LVITEMW fixed{};
  fixed.iSubItem = 0;
  fixed.pszText = const_cast<char16_t*>(u"fixed");
  SendMessageW(lv, LVM_SETITEMTEXTW, 0, reinterpret_cast<LPARAM>(&fixed));
  EXPECT_EQ(ut::ListItemText(dlg, kList, 0, 0), u"fixed");
}

TEST_F(ListView, SortingUsesTheCallersComparisonAndSelectionFollowsTheRows) {
  ASSERT_TRUE(ut::SelectListItems(dlg, kList, {1}));  // a.jpg
  g_log.clear();
  // Sizes 100, 200 and 300 give a.jpg, c.gif, b.png, and the selected a.jpg moves to row 0;
  // sorting descending moves it to row 2.
  ASSERT_TRUE(ListView_SortItems(lv, CompareBySize, 1));
  EXPECT_EQ(Names(), (std::vector<plat::WString>{u"a.jpg", u"c.gif", u"b.png"}));
  EXPECT_EQ(ut::ListSelection(dlg, kList), std::vector<int>{0});
  ListView_SortItems(lv, CompareBySize, -1);
  EXPECT_EQ(Names(), (std::vector<plat::WString>{u"b.png", u"c.gif", u"a.jpg"}));
  EXPECT_EQ(ut::ListSelection(dlg, kList), std::vector<int>{2});
  // Sorting sends no selection changes.
  for (const Logged& l : g_log) EXPECT_NE(l.code, LVN_ITEMCHANGED);
}

TEST_F(ListView, SelectionChangesAreNotified) {
  ASSERT_TRUE(ut::SelectListItems(dlg, kList, {0, 2}));
  std::set<LPARAM> changes;
  for (const Logged& l : g_log) {
    if (l.code == LVN_ITEMCHANGED) changes.insert(l.lParam);
  }
  // 1 is row 0 * 10 + 1 and 21 is row 2 * 10 + 1.
  EXPECT_EQ(changes, (std::set<LPARAM>{1, 21}));  // rows 0 and 2 became selected
  EXPECT_EQ(ListView_GetSelectedCount(lv), 2u);
  EXPECT_EQ(ListView_GetNextItem(lv, -1, LVNI_SELECTED), 0);
  EXPECT_EQ(ListView_GetNextItem(lv, 0, LVNI_SELECTED), 2);
  EXPECT_EQ(ListView_GetNextItem(lv, 2, LVNI_SELECTED), -1);
  g_log.clear();
  // Index -1 applies the change to every row; state 0 under the mask LVIS_SELECTED clears the
  // selection, so rows 0 and 2 each log a change ending in 0.
  ListView_SetItemState(lv, -1, 0, LVIS_SELECTED);
  EXPECT_EQ(ListView_GetSelectedCount(lv), 0u);
  int deselected = 0;
  for (const Logged& l : g_log) deselected += l.code == LVN_ITEMCHANGED && l.lParam % 10 == 0;
  EXPECT_EQ(deselected, 2);
}

TEST_F(ListView, ClicksKeysAndColumnsAreNotified) {
  ASSERT_TRUE(ut::ClickListColumn(dlg, kList, 1));
  ASSERT_TRUE(ut::DoubleClickListItem(dlg, kList, 1));
  ASSERT_TRUE(ut::RightClickListItem(dlg, kList, 2));
  ASSERT_TRUE(ut::PressListKey(dlg, kList, VK_DELETE));
  ut::PumpUntilIdle();
  // Returns the lParam of the first logged entry with that code, or -99 when none was logged.
  auto find = [](UINT code) {
    for (const Logged& l : g_log) {
      if (l.code == code) return l.lParam;
    }
    return static_cast<LPARAM>(-99);
  };
  EXPECT_EQ(find(LVN_COLUMNCLICK), 1);
  EXPECT_EQ(find(NM_DBLCLK), 1);
  EXPECT_EQ(find(NM_RCLICK), 2);
  EXPECT_EQ(find(LVN_KEYDOWN), VK_DELETE);
  for (const Logged& l : g_log) EXPECT_EQ(l.id, kList);
  // The right click selected the row under the pointer.
  EXPECT_EQ(ut::ListSelection(dlg, kList), std::vector<int>{2});
}

TEST_F(ListView, DeletingRowsAsksWhetherEachRowIsToBeReported) {
  ASSERT_TRUE(ListView_DeleteItem(lv, 1));
  EXPECT_EQ(Names(), (std::vector<plat::WString>{u"c.gif", u"b.png"}));
  int perItem = 0;
  for (const Logged& l : g_log) perItem += l.code == LVN_DELETEITEM;
  EXPECT_EQ(perItem, 1);
  // The list has only two rows left, so index 5 does not exist and the call fails.
  EXPECT_FALSE(ListView_DeleteItem(lv, 5));

  g_log.clear();
  g_noPerItemDelete = true;
  ASSERT_TRUE(ListView_DeleteAllItems(lv));
  EXPECT_EQ(ListView_GetItemCount(lv), 0);
  // With g_noPerItemDelete TRUE, the only thing logged is the notification for the whole list.
  ASSERT_EQ(g_log.size(), 1u);
  EXPECT_EQ(g_log[0].code, LVN_DELETEALLITEMS);
}

TEST_F(ListView, DeletingAllRowsReportsEachWhenAsked) {
  g_noPerItemDelete = false;
  ASSERT_TRUE(ListView_DeleteAllItems(lv));
  int perItem = 0;
  for (const Logged& l : g_log) perItem += l.code == LVN_DELETEITEM;
  EXPECT_EQ(perItem, 3);
  // Restored because the global outlives this test and SetUp does not reset it.
  g_noPerItemDelete = true;
}

}  // namespace
