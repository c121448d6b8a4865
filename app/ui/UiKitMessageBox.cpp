// The custom message box: a dialog built in memory with free button captions.
#include <new>
#include <vector>

#include "app/ui/UiKit.h"
#include "app/ui/UiKitInternal.h"
#include "platform/ui/Prompt.h"

namespace {

struct ButtonPlace {
  short x, cx;
};

// Button places by the number of buttons (dialog units; all 17 high at y 70).
const ButtonPlace kPlaces[4][4] = {
    {{91, 68}, {0, 0}, {0, 0}, {0, 0}},
    {{45, 68}, {129, 78}, {0, 0}, {0, 0}},
    {{17, 68}, {92, 68}, {167, 68}, {0, 0}},
    {{17, 54}, {72, 54}, {126, 54}, {180, 55}},
};

// The id of the button captioned "Cancel" (mnemonic or not), 0 when there is none.
int CancelButtonOf(HWND dlg) {
  for (int id = kMsgBoxFirstButtonId; id < kMsgBoxDefaultId; ++id) {
    HWND button = GetDlgItem(dlg, id);
    if (!button) continue;
    char16_t caption[32] = {};
    GetWindowTextW(button, caption, 32);
    plat::WString text;
    for (const char16_t* c = caption; *c; ++c)
      if (*c != u'&') text.push_back(*c);
    if (text == u"Cancel") return id;
  }
  return 0;
}

INT_PTR MessageBoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDialogIcons(dlg, false);
      // The first button takes the focus, so Enter presses it (Tab moves on to the others);
      // the invisible default button answers Enter only while no button has the focus.
      return TRUE;
    case WM_COMMAND: {
      int id = LOWORD(wParam);
      if (id >= kMsgBoxFirstButtonId && id <= kMsgBoxDefaultId) {
        EndDialog(dlg, id);
      } else if (id == IDCANCEL) {
        // Escape: the box's Cancel button, when it has one.
        if (const int cancel = CancelButtonOf(dlg)) EndDialog(dlg, cancel);
      }
      return TRUE;
    }
    case WM_CLOSE:
      EndDialog(dlg, kMsgBoxDefaultId);
      return TRUE;
    default:
      return HandleCtlColor(dlg, msg, wParam, lParam);
  }
}

}  // namespace

int MessageBoxIconId(UINT iconFlags) {
  switch (iconFlags & 0xF0) {
    case MB_ICONERROR: return IDI_ERROR;
    case MB_ICONQUESTION: return IDI_QUESTION;
    case MB_ICONWARNING: return IDI_WARNING;
    case MB_ICONINFORMATION: return IDI_INFORMATION;
    default: return 0;
  }
}

plat::WString PadMessageBoxText(const char16_t* text) {
  plat::WString t = text ? plat::WString(text) : plat::WString();
  if (t.size() > static_cast<size_t>(kMsgBoxMaxText)) t.resize(kMsgBoxMaxText);
  int breaks = 3 - (static_cast<int>(t.size()) + 40) / 50;
  plat::WString out;
  for (int i = 0; i < breaks; ++i) out += u"\n";
  out += t;
  return out;
}

int ShowCustomMessageBox(HWND owner, const char16_t* text, const char16_t* title,
                         const char16_t* caption1, int value1, const char16_t* caption2,
                         int value2, const char16_t* caption3, int value3,
                         const char16_t* caption4, int value4, int defaultValue,
                         UINT iconFlags) {
  const char16_t* captions[4] = {caption1, caption2, caption3, caption4};
  const int values[4] = {value1, value2, value3, value4};
  int count = caption4 ? 4 : caption3 ? 3 : caption2 ? 2 : 1;
  int closeValue = defaultValue == -1 ? value1 : defaultValue;

  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::MessageBox;
  p.owner = owner;
  p.title = title ? plat::WString(title) : plat::WString();
  p.text = text ? plat::WString(text) : plat::WString();
  for (int i = 0; i < count; ++i) {
    p.buttons.push_back({captions[i] ? plat::WString(captions[i]) : plat::WString(), values[i]});
  }
  p.defaultValue = closeValue;
  p.icon = iconFlags & 0xF0;
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    return static_cast<int>(p.value);
  }

  plat::WString padded = PadMessageBoxText(text);
  plat::WString boxTitle = p.title;
  std::vector<DialogItem> items;
  items.push_back({kMsgBoxTextId, CtlKind::Static, padded.c_str(), 37, 7, 212, 63, SS_NOPREFIX});
  int iconId = MessageBoxIconId(iconFlags);
  if (iconId == 0) iconId = KitDialogIconId() > 0 ? KitDialogIconId() : kDialogIconId;
  items.push_back({kMsgBoxTextId, CtlKind::Icon, nullptr, 7, 23, 20, 20, 0, iconId});
  items.push_back({kMsgBoxDefaultId, CtlKind::DefPushButton, u"", 7, 37, 21, 15, WS_HIDDEN_ITEM});
  std::vector<plat::WString> captionCopies;
  captionCopies.reserve(4);
  for (int i = 0; i < count; ++i) {
    captionCopies.emplace_back(captions[i] ? captions[i] : u"");
    const ButtonPlace& place = kPlaces[count - 1][i];
    DWORD style = WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    items.push_back({kMsgBoxFirstButtonId + i, CtlKind::PushButton, captionCopies.back().c_str(),
                     place.x, 70, place.cx, 17, style});
  }
  DialogTemplate tmpl{0,
                      boxTitle.c_str(),
                      252,
                      96,
                      WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND,
                      WS_EX_TOPMOST,
                      u"MS Sans Serif",
                      8,
                      500,
                      items.data(),
                      static_cast<int>(items.size())};
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  INT_PTR id = DialogBoxIndirectParamW(nullptr, &tmpl, owner, MessageBoxProc, 0);
  SetCursor(previous);
  if (id >= kMsgBoxFirstButtonId && id < kMsgBoxFirstButtonId + count) {
    return values[id - kMsgBoxFirstButtonId];
  }
  return closeValue;
}

int ShowMessageBox(HWND owner, const char16_t* text, const char16_t* title, UINT flags) {
  const UINT icon = flags & 0xF0;
  switch (flags & 0xF) {
    case 0:
      return ShowCustomMessageBox(owner, text, title, u"&OK", IDOK, nullptr, 0, nullptr, 0,
                                  nullptr, 0, -1, icon);
    case 1:
      return ShowCustomMessageBox(owner, text, title, u"&OK", IDOK, u"&Cancel", IDCANCEL,
                                  nullptr, 0, nullptr, 0, -1, icon);
    case 2:
      return ShowCustomMessageBox(owner, text, title, u"&Abort", IDABORT, u"&Retry", IDRETRY,
                                  u"&Ignore", IDIGNORE, nullptr, 0, -1, icon);
    case 3:
      return ShowCustomMessageBox(owner, text, title, u"&Yes", IDYES, u"&No", IDNO, u"Cancel",
                                  IDCANCEL, nullptr, 0, -1, icon);
    case 4:
      return ShowCustomMessageBox(owner, text, title, u"&Yes", IDYES, u"&No", IDNO, nullptr, 0,
                                  nullptr, 0, -1, icon);
    case 5:
      return ShowCustomMessageBox(owner, text, title, u"&Retry", IDRETRY, u"&Cancel", IDCANCEL,
                                  nullptr, 0, nullptr, 0, -1, icon);
    default:
      return IDOK;
  }
}
