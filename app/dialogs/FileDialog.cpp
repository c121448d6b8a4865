// The file dialog kit and the add-files dialog.
#include "app/dialogs/FileDialog.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "app/AppServices.h"
#include "app/dialogs/PreviewPane.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "platform/File.h"
#include "platform/WString.h"

namespace {

// Capacity, terminator included, of the fixed UTF-16 buffers used for folder names from the recent
// list and for paths the dialog reports; it equals the Windows MAX_PATH limit.
constexpr int kMaxPath = 260;
// Grey text colour that OnCtlColor applies to the information text only.
constexpr COLORREF kInfoTextColor = RGB(0x60, 0x60, 0x60);

// Strips every trailing slash or backslash but always keeps one character: "C:\pics\\" becomes
// "C:\pics", while a lone "\" stays as it is.
void TrimTrailingSeparator(plat::WString* path) {
  while (path->size() > 1 && (path->back() == u'\\' || path->back() == u'/')) path->pop_back();
}

// True only when the attributes can be read and the directory bit is set, so a missing path counts
// as not a folder.
bool IsFolder(const char16_t* path) {
  const uint32_t a = plat::GetFileAttributes(path);
  return a != plat::kInvalidAttributes && (a & plat::kAttrDirectory);
}

// Controls of the add-files child template (id, kind, text, then position and size): the recent
// label and combo, the information text and the owner-drawn preview button. The hidden stc32 item
// is the common dialog's anchor for its own standard controls.
const DialogItem kFileAddItems[] = {
    {kFileAddRecentLabelId, CtlKind::Static, u"Recent:", 4, 6, 30, 9},
    {kFileAddRecentId, CtlKind::ComboList, nullptr, 34, 4, 118, 100,
     WS_TABSTOP | CBS_OWNERDRAWFIXED},
    {kFileAddInfoId, CtlKind::Static, u"- - -", 4, 22, 148, 44, SS_NOPREFIX},
    {kFileAddPreviewId, CtlKind::OwnerDrawButton, nullptr, 4, 70, 148, 120, WS_TABSTOP},
    {stc32, CtlKind::Static, nullptr, 0, 0, 1, 1, WS_HIDDEN_ITEM},
};
// The item count is taken from the array, so adding an item to kFileAddItems needs no other change
// here.
const DialogTemplate kFileAddTemplate{kFileAddTemplateId, nullptr, 156, 194, WS_CHILD, 0,
                                      nullptr, 8, 0, kFileAddItems,
                                      static_cast<int>(sizeof kFileAddItems / sizeof kFileAddItems[0])};

}  // namespace

// Looked up by id first, so each Run of an add-files dialog can call this and the template is
// registered only once.
void RegisterFileAddTemplate() {
  if (!FindDialogTemplate(kFileAddTemplateId)) RegisterDialogTemplate(&kFileAddTemplate);
}

// ---- kxFileDlg ---------------------------------------------------------------------------------

kxFileDlg::kxFileDlg(bool save)
    : save_(save ? 1 : 0), allFilesFirst_(save ? 0 : 1), multiple_(save ? 0 : 1) {}

kxFileDlg::~kxFileDlg() = default;

// Builds the layout that lpstrFilter expects: text and pattern each end in a NUL, and one more NUL
// ends the list. With allFilesFirst_ set and one entry ("PNG", "*.png") the result is "All
// files\0*.*\0PNG\0*.png\0\0". Returning size() > 1 works because a list with no entries is the
// single final NUL.
bool kxFileDlg::BuildFilter() {
  filter_.clear();
  if (allFilesFirst_) {
    filter_ += u"All files";
    filter_.push_back(0);
    filter_ += u"*.*";
    filter_.push_back(0);
  }
  plat::WString text, pattern;
  // Bounded: a derived class that answers for ever must not hang the dialog.
  for (int i = 0; i < 4096; ++i) {
    // Both strings are cleared before each call, so an override that only appends still starts
    // from empty strings.
    text.clear();
    pattern.clear();
    if (!GetFilterEntry(i, &text, &pattern)) break;
    filter_ += text;
    filter_.push_back(0);
    filter_ += pattern;
    filter_.push_back(0);
  }
  // The extra NUL that ends the list; FilterEntryAt stops on it.
  filter_.push_back(0);
  return filter_.size() > 1;
}

// Walks the pairs from the start, one text and one pattern each, until the n-th pair is reached.
// The index counts the "All files" entry when it comes first. A negative n or a filter that has
// not been built gives false.
bool kxFileDlg::FilterEntryAt(int n, plat::WString* text, plat::WString* pattern) const {
  if (n < 0 || filter_.empty()) return false;
  size_t p = 0;
  for (int i = 0;; ++i) {
    // Reaching the final NUL, or the end of the string, means the list ended before entry n.
    if (p >= filter_.size() || filter_[p] == 0) return false;
    const size_t t = p;
    const size_t tEnd = filter_.find(char16_t(0), t);
    if (tEnd == plat::WString::npos) return false;
    const size_t pEnd = filter_.find(char16_t(0), tEnd + 1);
    if (pEnd == plat::WString::npos) return false;
    if (i == n) {
      if (text) *text = filter_.substr(t, tEnd - t);
      if (pattern) *pattern = filter_.substr(tEnd + 1, pEnd - tEnd - 1);
      return true;
    }
    // Skip past the pattern's NUL to the text of the next pair.
    p = pEnd + 1;
  }
}

// Linear scan that returns the first entry whose text matches. A null text never matches, so the
// result is then -1.
int kxFileDlg::FindFilterEntry(const char16_t* text) const {
  plat::WString t;
  for (int i = 0; FilterEntryAt(i, &t, nullptr); ++i) {
    if (text && t == text) return i;
  }
  return -1;
}

bool kxFileDlg::Run(HWND owner, char16_t* path, int size, const char16_t* title,
                    const char16_t* initialFolder) {
  // path is the in-out buffer of the system dialog, so it must exist and have room.
  if (!path || size <= 0) return false;
  // An open dialog always starts with an empty name; a save dialog keeps the caller's text as its
  // default name.
  if (!save_) path[0] = 0;
  // The filter is built on the first run only and reused by later runs of the same object.
  if (filter_.empty()) BuildFilter();
  // The template must be registered before the system dialog loads it by id.
  if (templateId_ == kFileAddTemplateId) RegisterFileAddTemplate();

  OPENFILENAMEW ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = owner;
  ofn.lpstrFilter = Filter();
  // The system counts filter entries from 1 and filterIndex counts from 0, so filterIndex 0
  // selects the first entry.
  ofn.nFilterIndex = static_cast<DWORD>(filterIndex + 1);
  ofn.lpstrFile = path;
  ofn.nMaxFile = static_cast<DWORD>(size);
  ofn.lpstrTitle = title;
  // An empty folder is passed as null so that the dialog chooses its own starting folder.
  ofn.lpstrInitialDir = initialFolder && initialFolder[0] ? initialFolder : nullptr;
  // The hook is always enabled because every event reaches the virtual handlers through HookProc.
  ofn.Flags = OFN_EXPLORER | OFN_SHAREAWARE | OFN_PATHMUSTEXIST | OFN_ENABLEHOOK | OFN_HIDEREADONLY;
  if (templateId_) ofn.Flags |= OFN_ENABLETEMPLATE;
  if (resizable_) ofn.Flags |= OFN_ENABLESIZING;
  if (!save_) ofn.Flags |= OFN_FILEMUSTEXIST;
  if (multiple_) ofn.Flags |= OFN_ALLOWMULTISELECT;
  ofn.FlagsEx = OFN_EX_NOPLACESBAR;
  // Carries the object to HookProc, which reads it back in WM_INITDIALOG.
  ofn.lCustData = reinterpret_cast<LPARAM>(this);
  ofn.lpfnHook = &kxFileDlg::HookProc;
  ofn.lpTemplateName = templateId_ ? MAKEINTRESOURCEW(templateId_) : nullptr;

  // Blocks until the modal dialog closes.
  const BOOL chosen = save_ ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
  // Both windows are gone once the call returns, so Child() and Dialog() are null outside a run.
  child_ = nullptr;
  dialog_ = nullptr;
  if (!chosen) return false;
  // A reported index of 0 (a custom filter) leaves filterIndex unchanged.
  if (ofn.nFilterIndex > 0) filterIndex = static_cast<int>(ofn.nFilterIndex) - 1;
  return true;
}

// WM_INITDIALOG's lParam is the OPENFILENAMEW, whose lCustData holds the object; the pointer is
// stored in the child's GWLP_USERDATA for every later message. A message that arrives before
// WM_INITDIALOG or after WM_DESTROY finds no object and returns 0, which leaves it to the dialog's
// default handling.
UINT_PTR kxFileDlg::HookProc(HWND child, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_INITDIALOG) {
    auto* ofn = reinterpret_cast<OPENFILENAMEW*>(lParam);
    auto* self = ofn ? reinterpret_cast<kxFileDlg*>(ofn->lCustData) : nullptr;
    if (!self) return 0;
    SetWindowLongPtrW(child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
    // The child's parent is the system dialog's top-level window, and that is the window brought
    // to the front.
    SetForegroundWindow(GetParent(child));
    return static_cast<UINT_PTR>(self->OnInitDialog(child));
  }
  auto* self = reinterpret_cast<kxFileDlg*>(GetWindowLongPtrW(child, GWLP_USERDATA));
  if (!self) return 0;
  switch (msg) {
    case WM_COMMAND:
      // lParam is passed both as the control handle and as data. The view-mode retry in OnCommand
      // uses data as its remaining try count.
      self->OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam), lParam);
      return 0;
    case WM_TIMER:
      self->OnTimer(wParam);
      return 0;
    case WM_CTLCOLORSTATIC:
      return static_cast<UINT_PTR>(
          self->OnCtlColor(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam)));
    case WM_HELP:
      self->OnHelp(reinterpret_cast<HELPINFO*>(lParam));
      // TRUE marks the help request as handled.
      return TRUE;
    case WM_DRAWITEM:
      return self->OnDrawItem(reinterpret_cast<DRAWITEMSTRUCT*>(lParam), static_cast<int>(wParam))
                 ? TRUE
                 : FALSE;
    case WM_SIZE:
      self->OnSize();
      return 0;
    case WM_NOTIFY:
      self->OnNotify(reinterpret_cast<OFNOTIFYW*>(lParam));
      return 0;
    case WM_DESTROY:
      // Clearing the pointer keeps messages that come after destruction away from the object.
      SetWindowLongPtrW(child, GWLP_USERDATA, 0);
      return 0;
    default:
      return 0;
  }
}

// The hook's window is the template child, and its parent is the system dialog itself; both are
// recorded for the other handlers.
INT_PTR kxFileDlg::OnInitDialog(HWND child) {
  child_ = child;
  dialog_ = GetParent(child);
  if (iconId_ && dialog_) SetDialogIcons(dialog_, false);
  FillRecentCombo();
  return TRUE;
}

// The combo is emptied first, so with no list it stays empty. Each folder's list index is stored
// as its item data, and OnDrawItem and OnCommand use that index to fetch the text from recent_.
void kxFileDlg::FillRecentCombo() {
  if (!recentComboId_ || !child_) return;
  SendDlgItemMessageW(child_, recentComboId_, CB_RESETCONTENT, 0, 0);
  if (!recent_) return;
  char16_t folder[kMaxPath];
  for (int i = 0; recent_->Get(i, folder); ++i) {
    const LRESULT item = SendDlgItemMessageW(child_, recentComboId_, CB_ADDSTRING, 0,
                                             reinterpret_cast<LPARAM>(folder));
    if (item >= 0) {
      SendDlgItemMessageW(child_, recentComboId_, CB_SETITEMDATA, static_cast<WPARAM>(item), i);
    }
  }
}

// Handles only the recent combo. Each item gets a white fill, and a selected item also gets a
// rounded highlight with a frame. The brush and pen are created for each call, then deleted after
// the old objects are selected back.
bool kxFileDlg::OnDrawItem(DRAWITEMSTRUCT* item, int controlId) {
  if (!item || !recentComboId_ || controlId != recentComboId_) return false;
  HDC dc = item->hDC;
  RECT r = item->rcItem;
  HBRUSH white = static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH));
  FillRect(dc, &r, white);
  const bool selected = (item->itemState & ODS_SELECTED) != 0;
  if (selected) {
    HBRUSH highlight = CreateSolidBrush(GetSysColor(COLOR_HIGHLIGHT));
    HPEN frame = CreatePen(PS_SOLID, 1, GetSysColor(COLOR_WINDOWFRAME));
    HGDIOBJ oldBrush = SelectObject(dc, highlight);
    HGDIOBJ oldPen = SelectObject(dc, frame);
    RoundRect(dc, r.left, r.top, r.right, r.bottom, 4, 4);
    SelectObject(dc, oldBrush);
    SelectObject(dc, oldPen);
    DeleteObject(highlight);
    DeleteObject(frame);
  }
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  SetBkMode(dc, TRANSPARENT);
  char16_t text[kMaxPath] = {};
  // itemID -1 (an empty list) or the edit part of the combo shows the dialog's current folder
  // through CDM_GETFOLDERPATH; a list item shows the stored folder at its item-data index.
  const bool field = item->itemID == static_cast<UINT>(-1) || (item->itemState & ODS_COMBOBOXEDIT);
  if (field) {
    if (dialog_) SendMessageW(dialog_, CDM_GETFOLDERPATH, kMaxPath, reinterpret_cast<LPARAM>(text));
  } else if (recent_) {
    recent_->Get(static_cast<int>(item->itemData), text);
  }
  // Forces termination even if the source filled the whole buffer.
  text[kMaxPath - 1] = 0;
  size_t n = plat::WStrLen(text);
  // Drops one trailing separator, so "C:\pics\" is drawn as "C:\pics".
  if (n > 0 && (text[n - 1] == u'\\' || text[n - 1] == u'/')) text[--n] = 0;
  RECT t = r;
  t.left += 6;
  // DT_PATH_ELLIPSIS replaces the middle of a long path with an ellipsis so the end stays visible.
  DrawTextW(dc, text, -1, &t, DT_PATH_ELLIPSIS | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  return true;
}

// Choosing a recent folder that still exists navigates there: the folder is typed into the name
// field, IDOK is sent, and the user's text is put back. A folder that no longer exists is passed
// to the list's AddToFront with true, and the combo is refilled.
void kxFileDlg::OnCommand(int controlId, UINT code, HWND, LPARAM data) {
  if (recentComboId_ && controlId == recentComboId_ && code == CBN_SELCHANGE && recent_) {
    const LRESULT sel = SendDlgItemMessageW(child_, recentComboId_, CB_GETCURSEL, 0, 0);
    if (sel < 0) return;
    const LRESULT index =
        SendDlgItemMessageW(child_, recentComboId_, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0);
    char16_t stored[kMaxPath] = {};
    if (!recent_->Get(static_cast<int>(index), stored)) return;
    plat::WString folder(stored);
    TrimTrailingSeparator(&folder);
    if (PathExists(folder.c_str())) {
      // The dialog opens a folder typed into its name field when OK is pressed.
      char16_t old[kMaxPath] = {};
      GetDlgItemTextW(dialog_, cmb13, old, kMaxPath);
      // Trimming and then appending "/" gives exactly one separator, so "C:\pics\\" is typed as
      // "C:\pics/".
      const plat::WString typed = folder + u"/";
      SetDlgItemTextW(dialog_, cmb13, typed.c_str());
      SendMessageW(dialog_, WM_COMMAND, IDOK, 0);
      // Restores the name the user had typed before the navigation.
      SetDlgItemTextW(dialog_, cmb13, old);
    } else {
      recent_->AddToFront(stored, true);
      FillRecentCombo();
    }
    return;
  }
  // A command with the view-mode id and a code from 0 to 3 asks for that view. On failure it posts
  // itself again with data one lower, so data 3 allows up to three more tries, and retrying stops
  // at 0 or on success.
  if (controlId == viewModeId_ && code <= 3 && dialog_) {
    if (!SendMessageW(dialog_, CDM_SETVIEWMODE, code, 0) && data > 0) {
      // The view may not exist yet: try again later, a limited number of times.
      PostMessageW(child_, WM_COMMAND, MAKEWPARAM(viewModeId_, code), data - 1);
    }
  }
}

void kxFileDlg::OnNotify(OFNOTIFYW* n) {
  if (!n) return;
  switch (n->hdr.code) {
    case CDN_TYPECHANGE: {
      // The type combo cmb1 counts from 0, like filterIndex; without the dialog the index is left
      // as it is.
      const LRESULT sel = dialog_ ? SendDlgItemMessageW(dialog_, cmb1, CB_GETCURSEL, 0, 0) : -1;
      if (sel >= 0) filterIndex = static_cast<int>(sel);
      OnTypeChange();
      break;
    }
    case CDN_FOLDERCHANGE:
      // After a folder change nothing is selected, so null is passed.
      OnSelectionChange(nullptr);
      break;
    case CDN_SELCHANGE: {
      char16_t path[kMaxPath] = {};
      // CDM_GETFILEPATH returns the size needed including the terminator. More than 1 means a
      // non-empty path, and at most kMaxPath means it fit; for example, "C:\a.png" returns 9.
      // Anything else passes null.
      const LRESULT need =
          dialog_ ? SendMessageW(dialog_, CDM_GETFILEPATH, kMaxPath, reinterpret_cast<LPARAM>(path))
                  : 0;
      OnSelectionChange(need > 1 && need <= kMaxPath ? path : nullptr);
      break;
    }
    case CDN_INITDONE:
      OnInitDone();
      break;
    default:
      break;
  }
}

// The starting state matches a type change followed by an empty selection.
void kxFileDlg::OnInitDone() {
  OnTypeChange();
  OnSelectionChange(nullptr);
}

// The information text is emptied unless the path names an existing file that is not a folder and
// GetFileInfoText succeeds. A null path also clears the combo's selection, and the combo is
// redrawn so its edit part shows the new current folder.
void kxFileDlg::OnSelectionChange(const char16_t* path) {
  if (infoTextId_ && child_) {
    char16_t text[kFileInfoTextLength];
    text[0] = 0;
    if (path && PathExists(path) && !IsFolder(path)) {
      if (!GetFileInfoText(text, kFileInfoTextLength, path)) text[0] = 0;
    }
    SetDlgItemTextW(child_, infoTextId_, text);
  }
  if (recentComboId_ && child_) {
    if (!path) SendDlgItemMessageW(child_, recentComboId_, CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
    InvalidateRect(GetDlgItem(child_, recentComboId_), nullptr, TRUE);
  }
}

// The brush comes from the application's shared colour handler; only the information text's colour
// is changed on top of it.
INT_PTR kxFileDlg::OnCtlColor(HDC dc, HWND control) {
  const INT_PTR brush = HandleCtlColor(child_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                                       reinterpret_cast<LPARAM>(control));
  if (infoTextId_ && control && GetDlgCtrlID(control) == infoTextId_) SetTextColor(dc, kInfoTextColor);
  return brush;
}

// ---- cvFileAddDlg ------------------------------------------------------------------------------

cvFileAddDlg::cvFileAddDlg(bool multiple) : kxFileDlg(false) {
  iconId_ = kDialogIconId;
  templateId_ = kFileAddTemplateId;
  recentComboId_ = kFileAddRecentId;
  infoTextId_ = kFileAddInfoId;
  multiple_ = multiple ? 1 : 0;
  // No leading "All files" entry here, because GetFilterEntry supplies it as entry 1.
  allFilesFirst_ = 0;
  // The same settings list that RunFileAddDialog reads for its starting folder.
  recent_ = &g_AppSettings.LastPathsW;
  // A failed allocation leaves preview_ null, and every use of preview_ checks for that.
  preview_ = new (std::nothrow) PreviewPane(&g_ImageLoader, GetDialogBackground(), nullptr, false);
}

// Releases any reader that was never handed to the pane.
cvFileAddDlg::~cvFileAddDlg() {
  delete preview_;
  if (opened_) opened_->Release();
}

INT_PTR cvFileAddDlg::OnInitDialog(HWND child) {
  previewControl_ = GetDlgItem(child, kFileAddPreviewId);
  const INT_PTR r = kxFileDlg::OnInitDialog(child);
  // The OK button is renamed after the base call, because the base call sets dialog_.
  SetDlgItemTextW(dialog_, IDOK, u"Add");
  SetForegroundWindow(dialog_);
  return r;
}

bool cvFileAddDlg::OnDrawItem(DRAWITEMSTRUCT* item, int controlId) {
  // The base call draws the recent combo. The preview button is painted by the pane only on a full
  // redraw.
  const bool handled = kxFileDlg::OnDrawItem(item, controlId);
  if (item && controlId == kFileAddPreviewId && (item->itemAction & ODA_DRAWENTIRE) && preview_) {
    preview_->PaintPreview(item->hDC, &item->rcItem);
    return true;
  }
  return handled;
}

void cvFileAddDlg::OnCommand(int controlId, UINT code, HWND control, LPARAM data) {
  // The base class handles the recent combo and the view mode first.
  kxFileDlg::OnCommand(controlId, code, control, data);
  // A click on the picture adds the file like the "Add" button.
  if (controlId == kFileAddPreviewId && code == BN_CLICKED && dialog_) {
    SendMessageW(dialog_, WM_COMMAND, IDOK, 0);
  }
}

void cvFileAddDlg::OnHelp(HELPINFO* help) {
  if (help) ShowContextHelp(static_cast<HWND>(help->hItemHandle), help->iCtrlId);
}

// Entry 0 joins every readable extension: with png and jpg the pattern is "*.png;*.jpg". Entry 1
// is all files. Entry 2 and each entry after it is one format, so index 2 is the first readable
// format. The loop moves i past each format it receives so that the next call starts after it.
bool cvFileAddDlg::GetFilterEntry(int index, plat::WString* text, plat::WString* pattern) {
  if (index < 0) return false;
  if (index == 0) {
    *text = u"Supported file types";
    pattern->clear();
    int32_t i = 0;
    const char16_t* ext = nullptr;
    while (g_FormatRegistry.NextReadableFormat(&i, &ext, nullptr)) {
      *pattern += u"*.";
      *pattern += ext;
      *pattern += u";";
      ++i;
    }
    // Drops the last ';'. With no readable formats the pattern stays empty.
    if (!pattern->empty()) pattern->pop_back();
    return true;
  }
  if (index == 1) {
    *text = u"All files";
    *pattern = u"*.*";
    return true;
  }
  // Each call counts the formats from the first, stopping at number index - 2. Going past the last
  // format returns false, which ends BuildFilter's loop.
  int32_t i = 0;
  const char16_t* ext = nullptr;
  const char16_t* description = nullptr;
  for (int n = 0; g_FormatRegistry.NextReadableFormat(&i, &ext, &description); ++n, ++i) {
    if (n == index - 2) {
      text->clear();
      for (const char16_t* e = ext; *e; ++e) {
        // Extension letters are uppercased in ASCII, so ext "png" with description "d" gives the
        // text "PNG - d" and the pattern "*.png".
        text->push_back(*e >= u'a' && *e <= u'z' ? static_cast<char16_t>(*e - 32) : *e);
      }
      *text += u" - ";
      *text += description ? description : u"";
      *pattern = u"*.";
      *pattern += ext;
      return true;
    }
  }
  return false;
}

// The old reader is released first. The base call then runs GetFileInfoText, which may store a new
// reader in opened_. That reader goes to the pane, and clearing opened_ means this dialog no
// longer releases it.
void cvFileAddDlg::OnSelectionChange(const char16_t* path) {
  if (opened_) opened_->Release();
  opened_ = nullptr;
  kxFileDlg::OnSelectionChange(path);
  // The reader the information text opened is shown; anything else empties the pane.
  if (preview_) {
    rgIFileReader* reader = opened_;
    opened_ = nullptr;
    preview_->PreviewShowFile(previewControl_, reader, nullptr, nullptr);
  }
}

bool cvFileAddDlg::GetFileInfoText(char16_t* buffer, int capacity, const char16_t* path) {
  if (!buffer || capacity <= 0) return false;
  buffer[0] = 0;
  rgIFileReader* reader = nullptr;
  // The header is opened once and kept for the preview when the text succeeds.
  if (g_ImageLoader.OpenImageFile(&reader, path, true, nullptr) < 0 || !reader) return false;
  // The product is taken in 64 bits, so a large width times a large height cannot overflow.
  const uint64_t pixels = uint64_t{reader->GetWidth()} * reader->GetHeight();
  const char16_t* name = nullptr;
  const char16_t* ext = nullptr;
  SplitFileName(path, &name, &ext);
  // A picture of 0 or 1 pixels whose extension starts with 'i' or 'I' gets no text and no preview.
  if (pixels < 2 && ext && ext[0] == u'.' && (ext[1] == u'i' || ext[1] == u'I')) {
    reader->Release();
    return false;
  }
  plat::WString text = reader->Has(TF_FILEFORMAT) ? plat::WString(reader->Get(TF_FILEFORMAT))
                                                  : plat::WString();
  // cap is the room without the terminator; the format name alone is first cut to it.
  const size_t cap = static_cast<size_t>(capacity) - 1;
  if (text.size() > cap) text.resize(cap);
  // The size line is added only when more than 16 units remain: "\n\n640x480x24" is 11 characters,
  // copied one at a time until cap is reached.
  if (cap - text.size() > 16) {
    char line[64];
    std::snprintf(line, sizeof line, "\n\n%ux%ux%u", reader->GetWidth(), reader->GetHeight(),
                  reader->GetBitsPerPixel());
    for (const char* c = line; *c && text.size() < cap; ++c) text.push_back(static_cast<char16_t>(*c));
  }
  // The note is the first non-empty field of comment, author and title in that order. It follows
  // three newlines and is cut to the remaining room.
  if (cap - text.size() > 9) {
    const char16_t* note = nullptr;
    for (TextField f : {TF_COMMENT, TF_AUTHOR, TF_TITLE}) {
      if (reader->Has(f) && reader->Get(f) && reader->Get(f)[0]) {
        note = reader->Get(f);
        break;
      }
    }
    if (note) {
      text += u"\n\n\n";
      plat::WString rest(note);
      if (rest.size() > cap - text.size()) rest.resize(cap - text.size());
      text += rest;
    }
  }
  // In a text of 31 or more units the first newline becomes a space, which joins the format line
  // to the blank line that follows it.
  if (text.size() >= 31) {
    const size_t first = text.find(u'\n');
    if (first != plat::WString::npos) text[first] = u' ';
  }
  plat::WStrCopy(buffer, static_cast<size_t>(capacity), text.c_str());
  // The reader is kept for OnSelectionChange, and a reader still held from before is released.
  if (opened_) opened_->Release();
  opened_ = reader;
  return true;
}

// ---- the entry point ---------------------------------------------------------------------------

bool RunFileAddDialog(HWND owner, char16_t* path, int size, const char16_t* title, bool multiple) {
  // A given name sets the starting folder to its part before the last separator: "C:\pics\a.png"
  // gives "C:\pics". The length is bounded by size in case path is not terminated within it. slash
  // > 0 rejects a root-only name, and slash < kMaxPath makes sure the folder fits.
  if (!path || size <= 0) return false;
  // A given name (the source of an alpha plane) opens the dialog in its folder; otherwise the
  // first recent folder.
  char16_t folder[kMaxPath] = {};
  if (path[0]) {
    plat::WString given(path, std::min<size_t>(plat::WStrLen(path), static_cast<size_t>(size)));
    const size_t slash = given.find_last_of(u"/\\");
    if (slash != plat::WString::npos && slash > 0 && slash < kMaxPath) {
      plat::WStrCopy(folder, kMaxPath, given.substr(0, slash).c_str());
    }
  }
  // If the recent list is empty the folder stays empty, and Run then passes null.
  if (!folder[0]) g_AppSettings.LastPathsW.Get(0, folder);
  // The dialog is created for this one run and deleted right after it; a failed allocation returns
  // false.
  auto* dlg = new (std::nothrow) cvFileAddDlg(multiple);
  if (!dlg) return false;
  const bool chosen = dlg->Run(owner, path, size, title, folder);
  delete dlg;
  return chosen;
}
