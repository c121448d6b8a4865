/*
 * Sets the process-wide instance, main window and display flag, and gives every module the
 * program's message boxes, help and About box. Messages fall back to the product title when no
 * title is given, and 8-bit texts are widened before they are shown. Help calls first find the
 * guide's folder and then open the help file at a topic. The About box registers its in-memory
 * dialog template on the first call, and its procedure retitles the box from the settings and
 * draws the icon.
 */
#include "app/AppServices.h"

#include <cstring>
#include <vector>

#include "app/ui/UiKit.h"
#include "core/text/TextConvert.h"
#include "platform/File.h"
#include "platform/WString.h"

HINSTANCE g_hInstance = nullptr;
HWND g_hMainWindow = nullptr;
uint8_t g_bDisplayEnabled = 0;

namespace {

constexpr const char16_t* kHelpFileName = u"Calvix.chm";
constexpr UINT kDefaultHelpTopic = 9900;
constexpr COLORREF kNoteColor = RGB(96, 96, 96);

// ---- the About box ------------------------------------------------------------------------------

constexpr int kAboutPictureId = IDOK;
constexpr int kAboutTitleTextId = 1001;

// Positions are in dialog units: the picture on the left, three static lines to its right. The
// picture has the id IDOK, so clicking it ends the dialog.
const DialogItem kAboutItems[] = {
    {kAboutPictureId, CtlKind::OwnerDrawButton, u"", 8, 10, 36, 36, WS_TABSTOP},
    {kAboutTitleTextId, CtlKind::Static, u"Calvix v5.1", 54, 10, 150, 10, SS_NOPREFIX},
    {1002, CtlKind::Static, u"Batch image file converter", 54, 22, 150, 10, SS_NOPREFIX},
    {1003, CtlKind::Static,
     u"Reads 22 image file formats and writes 13 of them, with their metadata.", 54, 36, 150,
     20, SS_NOPREFIX},
};

const DialogTemplate kAboutTemplate = {
    kAboutDialogId,
    u"About - Calvix v5.1",
    212,
    64,
    WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_CENTER,
    0,
    nullptr,
    0,
    0,
    kAboutItems,
    static_cast<int>(sizeof kAboutItems / sizeof kAboutItems[0]),
};

INT_PTR AboutDlgProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      SetDialogIcons(hwnd, false);
      // The caption and title line come from the settings, so they replace the fixed texts of the
      // template.
      const plat::WString title = plat::WString(u"About - ") + g_AppSettings.szProductTitle;
      SetWindowTextW(hwnd, title.c_str());
      SetDlgItemTextW(hwnd, kAboutTitleTextId, g_AppSettings.szProductTitle);
      return TRUE;
    }
    case WM_CTLCOLORSTATIC: {
      // HandleCtlColor chooses the brush; only the text colour of the static controls is changed
      // here.
      const INT_PTR brush = HandleCtlColor(hwnd, msg, wParam, lParam);
      SetTextColor(reinterpret_cast<HDC>(wParam), kNoteColor);
      return brush;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (!item || item->CtlID != static_cast<UINT>(kAboutPictureId)) break;
      if (HBRUSH background = GetDialogBackground()) FillRect(item->hDC, &item->rcItem, background);
      const int width = item->rcItem.right - item->rcItem.left;
      const int height = item->rcItem.bottom - item->rcItem.top;
      // The icon is drawn square, on the shorter side, and centred. For a 36x30 rectangle, size is
      // 30, shifted 3 across and 0 down.
      const int size = width < height ? width : height;
      if (HICON icon = GetDialogIcon(true))
        DrawIconEx(item->hDC, item->rcItem.left + (width - size) / 2,
                   item->rcItem.top + (height - size) / 2, icon, size, size, 0, nullptr,
                   DI_NORMAL);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == IDOK || LOWORD(wParam) == IDCANCEL) {
        EndDialog(hwnd, LOWORD(wParam));
        return TRUE;
      }
      break;
    case WM_CLOSE:
      EndDialog(hwnd, IDCANCEL);
      return TRUE;
    default:
      break;
  }
  // Any message not answered above is passed to HandleCtlColor, whose result becomes the
  // procedure's answer.
  return HandleCtlColor(hwnd, msg, wParam, lParam);
}

}  // namespace

int ShowAppMessage(const char16_t* title, const char16_t* text) {
  return ShowMessageBox(g_hMainWindow, text ? text : u"",
                        title ? title : g_AppSettings.szProductTitle, MB_ICONEXCLAMATION | MB_OK);
}

int ShowFormattedMessage(const char* title, const char* text) {
  std::vector<char16_t> wideTitle, wideText;
  if (title) {
    // The extra element holds the terminator. Each Windows-1252 byte widens to one UTF-16 unit, so
    // the length is enough.
    wideTitle.resize(std::strlen(title) + 1);
    Cp1252ToUtf16(wideTitle.data(), title, wideTitle.size(), -1);
  }
  const char* body = text ? text : "";
  wideText.resize(std::strlen(body) + 1);
  Cp1252ToUtf16(wideText.data(), body, wideText.size(), -1);
  // A null title stays null, so ShowAppMessage falls back to the product title.
  return ShowAppMessage(title ? wideTitle.data() : nullptr, wideText.data());
}

namespace {

// The folder of the user guide, with its separator: the program folder, or, for an installed
// program (bin/calvix) whose folder holds no guide, the documents folder beside it
// (share/doc/calvix/), where the install puts the guide.
plat::WString HelpFolder() {
  const plat::WString folder = ProgramFolder();
  // A folder of fewer than two characters, or one that already holds the guide, is used as it is.
  if (folder.size() < 2 || plat::GetFileAttributes((folder + u"Calvix.html").c_str()) !=
                               plat::kInvalidAttributes)
    return folder;
  // The search starts before the trailing separator. For "/usr/bin/" it finds the slash at 4,
  // which gives "/usr/share/doc/calvix/".
  const size_t parent = folder.rfind(u'/', folder.size() - 2);
  if (parent == plat::WString::npos) return folder;
  const plat::WString installed = folder.substr(0, parent + 1) + u"share/doc/calvix/";
  if (plat::GetFileAttributes((installed + u"Calvix.html").c_str()) == plat::kInvalidAttributes)
    return folder;
  return installed;
}

}  // namespace

void ShowHelp(HWND window, UINT topic) {
  const plat::WString folder = HelpFolder();
  OpenHelpFile(window, folder.c_str(), static_cast<int>(folder.size()), kHelpFileName,
               HH_HELP_CONTEXT, topic ? topic : kDefaultHelpTopic);
}

bool ShowContextHelp(HWND control, int controlId) {
  if (controlId < 200 || controlId > 299) return false;
  // The help control's table of (control id, topic) pairs, ended by a zero pair.
  static DWORD table[4];
  table[0] = static_cast<DWORD>(controlId);
  table[1] = kDefaultHelpTopic;
  table[2] = 0;
  table[3] = 0;
  const plat::WString folder = HelpFolder();
  OpenHelpFile(control, folder.c_str(), static_cast<int>(folder.size()), kHelpFileName,
               HH_TP_HELP_WM_HELP, reinterpret_cast<DWORD_PTR>(table));
  return true;
}

void ShowAboutBox() {
  // The template is registered only once per process. Later calls only show the box.
  static bool registered = false;
  if (!registered) {
    RegisterDialogTemplate(&kAboutTemplate);
    registered = true;
  }
  DialogBoxParamW(g_hInstance, MAKEINTRESOURCEW(kAboutDialogId), g_hMainWindow, AboutDlgProc, 0);
}
