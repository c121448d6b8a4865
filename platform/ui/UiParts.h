// The data that property sheets, list views and file dialogs keep in their window records.
// Internal to platform/ui.
#pragma once
#include <QPointer>
#include <QStringList>

#include <utility>
#include <vector>

#include "platform/WString.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

class QAbstractItemModel;
class QFileDialog;
class QStackedWidget;
class QTabBar;

namespace plat::ui::detail {

struct SheetPage {
  PROPSHEETPAGEW psp{};  // the page's own copy, handed to its WM_INITDIALOG
  const DialogTemplate* tmpl = nullptr;
  HWND hwnd = nullptr;   // created on first activation
};

struct SheetData {
  bool wizard = false;
  DWORD flags = 0;
  std::vector<SheetPage> pages;
  int current = -1;
  LPARAM wizButtons = PSWIZB_BACK | PSWIZB_NEXT;
  bool ended = false;
  INT_PTR result = 0;
  bool applied = false;
  bool tabGuard = false;
  QPointer<QStackedWidget> stack;
  QPointer<QTabBar> tabs;
  HWND back = nullptr, next = nullptr, finish = nullptr, cancel = nullptr, help = nullptr,
       ok = nullptr, apply = nullptr;
};

struct LvRow {
  LPARAM lParam = 0;
  int image = 0;
  std::vector<WString> texts;   // per column
  std::vector<bool> callback;   // per column: the text is asked for with LVN_GETDISPINFOW
};

struct LvColumn {
  WString text;
  int fmt = LVCFMT_LEFT;
  int width = 80;
};

struct ListViewData {
  std::vector<LvRow> rows;
  std::vector<LvColumn> columns;
  HIMAGELIST smallImages = nullptr;
  DWORD exStyle = 0;
  QPointer<QAbstractItemModel> model;  // owned by the view
  bool guard = false;                  // set while the layer changes the selection itself
};

struct FileDialogData {
  OPENFILENAMEW* ofn = nullptr;
  bool save = false;
  QPointer<QFileDialog> dialog;
  HWND child = nullptr;            // the child dialog that receives the hook's messages
  LPOFNHOOKPROC hook = nullptr;
  WString currentPath;             // the path of the last selection change
  std::vector<std::pair<WString, WString>> filters;
  bool done = false;               // the toolkit's dialog has closed (accepted or not)
  bool accepted = false;
  QStringList chosen;
  int filterIndex = 0;             // 0-based
};

}  // namespace plat::ui::detail
