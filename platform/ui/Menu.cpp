// Pop-up menus with sub-menus, check marks and a default item. Tracking a menu goes through the
// prompt hook, so tests choose the command and unattended runs dismiss it.
#include <QAction>
#include <QApplication>
#include <QCursor>
#include <QFont>
#include <QMenu>

#include <memory>
#include <unordered_set>
#include <vector>

#include "platform/ui/Prompt.h"
#include "platform/ui/UiInternal.h"
#include "platform/ui/Win32.h"

// The record behind each menu handle: its items in the order they were appended. A sub-menu item
// holds another live menu in subMenu and leaves command at 0; any other item holds its command and
// has no sub-menu.
struct HMENU__ {
  struct Item {
    UINT flags = 0;
    UINT command = 0;
    HMENU subMenu = nullptr;
    plat::WString text;
  };
  std::vector<Item> items;
};

namespace {

// Every handle returned by CreatePopupMenu and not yet destroyed. Each entry point checks handles
// against this set, so a stale or unknown handle gives FALSE, -1 or nullptr and is never
// dereferenced.
std::unordered_set<HMENU>& LiveMenus() {
  static std::unordered_set<HMENU> menus;
  return menus;
}

HMENU LiveMenu(HMENU m) { return m && LiveMenus().count(m) ? m : nullptr; }

// By position, this looks only at the menu's own items. By command, it first scans this menu's own
// items and then goes depth-first into the sub-menus, so a command at the top level wins over the
// same command inside a sub-menu. Separators and sub-menu headers never match by command.
HMENU__::Item* FindItem(HMENU menu, UINT item, bool byPosition) {
  HMENU m = LiveMenu(menu);
  if (!m) return nullptr;
  if (byPosition) return item < m->items.size() ? &m->items[item] : nullptr;
  for (auto& it : m->items) {
    if (!it.subMenu && it.command == item && !(it.flags & MF_SEPARATOR)) return &it;
  }
  for (auto& it : m->items) {
    if (it.subMenu) {
      if (auto* found = FindItem(it.subMenu, item, false)) return found;
    }
  }
  return nullptr;
}

// Lists the items in pre-order, each sub-menu header followed at once by its items. For example,
// [Open, Tools[A, B], Exit] gives Open 0, Tools 0, A 1, B 1, Exit 0. Below depth 8 nothing more is
// listed.
void Flatten(HMENU menu, int depth, std::vector<plat::ui::PromptMenuItem>* out) {
  HMENU m = LiveMenu(menu);
  if (!m || depth > 8) return;
  for (const auto& it : m->items) {
    plat::ui::PromptMenuItem p;
    p.depth = depth;
    p.separator = (it.flags & MF_SEPARATOR) != 0;
    p.subMenu = it.subMenu != nullptr;
    p.command = it.subMenu ? 0 : it.command;
    p.text = it.text;
    p.checked = (it.flags & MF_CHECKED) != 0;
    p.isDefault = (it.flags & MF_DEFAULT) != 0;
    p.enabled = !(it.flags & (MF_GRAYED | MF_DISABLED));
    out->push_back(p);
    if (it.subMenu) Flatten(it.subMenu, depth + 1, out);
  }
}

// Each command is stored in its action's data, which lets TrackPopupMenu read the chosen command
// back from the QAction that exec returns.
void BuildQMenu(HMENU menu, QMenu* q, int depth) {
  HMENU m = LiveMenu(menu);
  if (!m || depth > 8) return;
  for (const auto& it : m->items) {
    if (it.flags & MF_SEPARATOR) {
      q->addSeparator();
      continue;
    }
    QString text = plat::ui::detail::ToQ(it.text);
    if (it.subMenu) {
      QMenu* sub = q->addMenu(text);
      BuildQMenu(it.subMenu, sub, depth + 1);
      continue;
    }
    QAction* a = q->addAction(text);
    a->setData(static_cast<uint>(it.command));
    a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
    if (it.flags & MF_CHECKED) {
      a->setCheckable(true);
      a->setChecked(true);
    }
    if (it.flags & MF_DEFAULT) {
      QFont f = a->font();
      f.setBold(true);
      a->setFont(f);
    }
  }
}

}  // namespace

HMENU CreatePopupMenu() {
  HMENU m = new HMENU__();
  LiveMenus().insert(m);
  return m;
}

// The menu leaves the live set before its sub-menus are visited, so a path that reaches the same
// menu a second time finds it dead and does not delete it twice.
BOOL DestroyMenu(HMENU menu) {
  HMENU m = LiveMenu(menu);
  if (!m) return FALSE;
  LiveMenus().erase(m);
  for (auto& it : m->items) {
    if (it.subMenu) DestroyMenu(it.subMenu);
  }
  delete m;
  return TRUE;
}

// With MF_POPUP, idOrSubMenu must be a live menu other than this one. Separators keep no text.
BOOL AppendMenuW(HMENU menu, UINT flags, UINT_PTR idOrSubMenu, LPCWSTR text) {
  HMENU m = LiveMenu(menu);
  if (!m) return FALSE;
  HMENU__::Item it;
  it.flags = flags;
  if (flags & MF_POPUP) {
    HMENU sub = LiveMenu(reinterpret_cast<HMENU>(idOrSubMenu));
    if (!sub || sub == m) return FALSE;
    it.subMenu = sub;
  } else {
    it.command = static_cast<UINT>(idOrSubMenu);
  }
  if (text && !(flags & MF_SEPARATOR)) it.text = text;
  m->items.push_back(std::move(it));
  return TRUE;
}

// First clears MF_DEFAULT on every item here, so at most one item is the default and -1 only
// clears. Unlike FindItem, the search by command stays within this menu.
BOOL SetMenuDefaultItem(HMENU menu, UINT item, UINT byPosition) {
  HMENU m = LiveMenu(menu);
  if (!m) return FALSE;
  for (auto& it : m->items) it.flags &= ~MF_DEFAULT;
  if (item == static_cast<UINT>(-1)) return TRUE;
  HMENU__::Item* target = nullptr;
  if (byPosition) {
    target = item < m->items.size() ? &m->items[item] : nullptr;
  } else {
    for (auto& it : m->items) {
      if (!it.subMenu && it.command == item) {
        target = &it;
        break;
      }
    }
  }
  if (!target) return FALSE;
  target->flags |= MF_DEFAULT;
  return TRUE;
}

// Only the MF_CHECKED bit of flags is copied. The result is the previous bit, or (DWORD)-1 when no
// item is found.
DWORD CheckMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU__::Item* it = FindItem(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!it) return static_cast<DWORD>(-1);
  DWORD old = it->flags & MF_CHECKED;
  it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
  return old;
}

// The result is the previous grayed and disabled bits, or -1 when no item is found.
BOOL EnableMenuItem(HMENU menu, UINT item, UINT flags) {
  HMENU__::Item* it = FindItem(menu, item, (flags & MF_BYPOSITION) != 0);
  if (!it) return -1;
  BOOL old = static_cast<BOOL>(it->flags & (MF_GRAYED | MF_DISABLED));
  it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

int GetMenuItemCount(HMENU menu) {
  HMENU m = LiveMenu(menu);
  return m ? static_cast<int>(m->items.size()) : -1;
}

// The prompt hook is asked first. With Answered, the scripted value is kept only if it is an
// enabled command of this menu. Otherwise the real QMenu is shown at x, y and blocks until a
// choice or dismissal.
BOOL TrackPopupMenu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner,
                    const RECT* rect) {
  (void)reserved;
  (void)rect;
  HMENU m = LiveMenu(menu);
  if (!m) return FALSE;
  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::Menu;
  p.owner = owner;
  Flatten(m, 0, &p.menu);
  UINT chosen = 0;
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    chosen = static_cast<UINT>(p.value);
    // Only a command the menu holds, and an enabled one, can be chosen.
    HMENU__::Item* it = chosen ? FindItem(m, chosen, false) : nullptr;
    if (!it || (it->flags & (MF_GRAYED | MF_DISABLED))) chosen = 0;
  } else {
    QMenu q;
    BuildQMenu(m, &q, 0);
    QAction* a = q.exec(QPoint(x, y));
    if (a) chosen = a->data().toUInt();
  }
  // With TPM_RETURNCMD the command (0 for none) is returned and nothing is posted.
  if (flags & TPM_RETURNCMD) return static_cast<BOOL>(chosen);
  // The WM_COMMAND is posted, not sent, and only if the owner window is still live.
  if (chosen && plat::ui::detail::Live(owner)) {
    PostMessageW(owner, WM_COMMAND, MAKEWPARAM(chosen, 0), 0);
  }
  return chosen ? TRUE : FALSE;
}
