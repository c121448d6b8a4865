// The custom message box: a dialog built in memory with free button captions.
#include <map>
#include <new>
#include <utility>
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
    case WM_INITDIALOG: {
      SetDialogIcons(dlg, false);
      // The button of the box's default value takes the focus, so Enter gives that value, as
      // closing the box does (Tab moves on to the others); the invisible default button answers
      // Enter only while no button has the focus.
      HWND button = GetDlgItem(dlg, kMsgBoxFirstButtonId + static_cast<int>(lParam));
      if (!button) return TRUE;
      SetFocus(button);
      // The button that Enter presses shows its focus mark from the start, not only once the
      // keyboard has been used (posted: showing the window resets the marks).
      PostMessageW(dlg, WM_CHANGEUISTATE, MAKEWPARAM(UIS_CLEAR, UISF_HIDEFOCUS), 0);
      return FALSE;
    }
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

// The in-memory template of a box and the texts it points into.
struct MessageBoxLayout {
  plat::WString padded;
  plat::WString title;
  std::vector<plat::WString> captions;
  std::vector<DialogItem> items;
  DialogTemplate tmpl{};
};

void BuildMessageBox(MessageBoxLayout* box, const char16_t* text, const char16_t* title,
                     const std::vector<plat::ui::PromptButton>& buttons, UINT iconFlags) {
  const int count = static_cast<int>(buttons.size());
  box->padded = PadMessageBoxText(text);
  box->title = title ? plat::WString(title) : plat::WString();
  box->items.push_back(
      {kMsgBoxTextId, CtlKind::Static, box->padded.c_str(), 37, 7, 212, 63, SS_NOPREFIX});
  int iconId = MessageBoxIconId(iconFlags);
  if (iconId == 0) iconId = KitDialogIconId() > 0 ? KitDialogIconId() : kDialogIconId;
  box->items.push_back({kMsgBoxTextId, CtlKind::Icon, nullptr, 7, 23, 20, 20, 0, iconId});
  box->items.push_back(
      {kMsgBoxDefaultId, CtlKind::DefPushButton, u"", 7, 37, 21, 15, WS_HIDDEN_ITEM});
  box->captions.reserve(buttons.size());
  for (int i = 0; i < count; ++i) {
    box->captions.push_back(buttons[i].caption);
    const ButtonPlace& place = kPlaces[count - 1][i];
    const DWORD style = WS_TABSTOP | (i == 0 ? WS_GROUP : 0);
    box->items.push_back({kMsgBoxFirstButtonId + i, CtlKind::PushButton,
                          box->captions.back().c_str(), place.x, 70, place.cx, 17, style});
  }
  box->tmpl = DialogTemplate{0,
                             box->title.c_str(),
                             252,
                             96,
                             WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER | DS_SETFOREGROUND,
                             WS_EX_TOPMOST,
                             u"MS Sans Serif",
                             8,
                             500,
                             box->items.data(),
                             static_cast<int>(box->items.size())};
}

// The boxes that do not wait for their answer: each one's button values, the value closing it
// gives, and what to call with the answer.
struct OpenBox {
  std::vector<int> values;
  int closeValue = 0;
  std::function<void(int)> answered;
};
std::map<HWND, OpenBox>& OpenBoxes() {
  static std::map<HWND, OpenBox> boxes;
  return boxes;
}

// Ends an open box with a dialog id (a button, or the default for Enter and the close box).
void AnswerOpenBox(HWND dlg, int id) {
  auto it = OpenBoxes().find(dlg);
  if (it == OpenBoxes().end()) return;
  OpenBox box = std::move(it->second);
  OpenBoxes().erase(it);
  const int index = id - kMsgBoxFirstButtonId;
  const int value = index >= 0 && index < static_cast<int>(box.values.size())
                        ? box.values[static_cast<size_t>(index)]
                        : box.closeValue;
  DestroyWindow(dlg);
  if (box.answered) box.answered(value);
}

INT_PTR OpenBoxProc(HWND dlg, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      SetDialogIcons(dlg, false);
      return TRUE;  // the first button takes the focus, as in the waiting box
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id >= kMsgBoxFirstButtonId && id <= kMsgBoxDefaultId) {
        AnswerOpenBox(dlg, id);
      } else if (id == IDCANCEL) {
        if (const int cancel = CancelButtonOf(dlg)) AnswerOpenBox(dlg, cancel);
      }
      return TRUE;
    }
    case WM_CLOSE:
      AnswerOpenBox(dlg, kMsgBoxDefaultId);
      return TRUE;
    case WM_DESTROY:
      OpenBoxes().erase(dlg);  // closed without an answer
      return FALSE;
    default:
      return HandleCtlColor(dlg, msg, wParam, lParam);
  }
}

// The buttons of a standard box by the low four flag bits; empty for an unknown set.
std::vector<plat::ui::PromptButton> StandardButtons(UINT flags) {
  switch (flags & 0xF) {
    case 0: return {{u"&OK", IDOK}};
    case 1: return {{u"&OK", IDOK}, {u"&Cancel", IDCANCEL}};
    case 2: return {{u"&Abort", IDABORT}, {u"&Retry", IDRETRY}, {u"&Ignore", IDIGNORE}};
    case 3: return {{u"&Yes", IDYES}, {u"&No", IDNO}, {u"Cancel", IDCANCEL}};
    case 4: return {{u"&Yes", IDYES}, {u"&No", IDNO}};
    case 5: return {{u"&Retry", IDRETRY}, {u"&Cancel", IDCANCEL}};
    default: return {};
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

  MessageBoxLayout box;
  BuildMessageBox(&box, text, title, p.buttons, iconFlags);
  HCURSOR previous = SetCursor(LoadCursorW(nullptr, IDC_ARROW));
  int defaultIndex = 0;
  for (int i = 0; i < count; ++i) {
    if (values[i] == closeValue) {
      defaultIndex = i;
      break;
    }
  }
  INT_PTR id = DialogBoxIndirectParamW(nullptr, &box.tmpl, owner, MessageBoxProc, defaultIndex);
  SetCursor(previous);
  if (id >= kMsgBoxFirstButtonId && id < kMsgBoxFirstButtonId + count) {
    return values[id - kMsgBoxFirstButtonId];
  }
  return closeValue;
}

int ShowMessageBox(HWND owner, const char16_t* text, const char16_t* title, UINT flags) {
  const std::vector<plat::ui::PromptButton> b = StandardButtons(flags);
  if (b.empty()) return IDOK;
  auto caption = [&b](size_t i) { return i < b.size() ? b[i].caption.c_str() : nullptr; };
  auto value = [&b](size_t i) { return i < b.size() ? static_cast<int>(b[i].value) : 0; };
  return ShowCustomMessageBox(owner, text, title, caption(0), value(0), caption(1), value(1),
                              caption(2), value(2), nullptr, 0, -1, flags & 0xF0);
}

HWND OpenMessageBox(HWND owner, const char16_t* text, const char16_t* title, UINT flags,
                    std::function<void(int)> answered) {
  plat::ui::Prompt p;
  p.kind = plat::ui::PromptKind::MessageBox;
  p.owner = owner;
  p.title = title ? plat::WString(title) : plat::WString();
  p.text = text ? plat::WString(text) : plat::WString();
  p.buttons = StandardButtons(flags);
  p.icon = flags & 0xF0;
  if (p.buttons.empty()) {
    if (answered) answered(IDOK);
    return nullptr;
  }
  p.defaultValue = p.buttons[0].value;
  if (plat::ui::AskPrompt(p) == plat::ui::PromptAction::Answered) {
    if (answered) answered(static_cast<int>(p.value));
    return nullptr;
  }
  MessageBoxLayout layout;
  BuildMessageBox(&layout, text, title, p.buttons, flags & 0xF0);
  OpenBox box;
  for (const plat::ui::PromptButton& b : p.buttons) box.values.push_back(static_cast<int>(b.value));
  box.closeValue = static_cast<int>(p.defaultValue);
  box.answered = std::move(answered);
  HWND dlg = CreateDialogFromTemplate(layout.tmpl, owner, OpenBoxProc, 0);
  if (!dlg) {
    // No window: the box's default answers, as closing it would.
    if (box.answered) box.answered(box.closeValue);
    return nullptr;
  }
  OpenBoxes()[dlg] = std::move(box);
  SetForegroundWindow(dlg);
  return dlg;
}

void CloseMessageBox(HWND box) {
  if (box && OpenBoxes().count(box)) DestroyWindow(box);
}
