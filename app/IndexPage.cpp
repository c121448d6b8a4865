// Page 306 of the wizard, "Select index options": the thumbnail row (row 1) and the layout of the
// HTML image index. Shown when the index is on.
#include "app/PageModels.h"
#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"

namespace {

using pages::CommandIs;

constexpr DWORD kTab = WS_TABSTOP;
constexpr int kThumbCaptionId = 1251;
constexpr int kHtmlCaptionId = 1252;
// The index's 8-bit texts are edited up to this many characters.
constexpr int kIndexEditLimit = IndexOptionsModel::kTextLimit;

// Each entry gives the control's id, kind, initial text, four placement numbers and its window
// styles. The format, sub-format, colour and parameter controls take their ids from RowFormatId(1)
// and its siblings, so the shared row helpers called with row 1 find them. ES_NUMBER lets only
// digits be typed into the columns and spacing edits.
const DialogItem kItems[] = {
    {kThumbCaptionId, CtlKind::Static, u"Thumbnails", 7, 3, 200, 9, SS_NOPREFIX},
    {kIndexNoteId, CtlKind::Static,
     u"The index is a web page (index.html in the output folder) that shows a thumbnail of "
     u"every converted image, linked to the image itself.",
     14, 14, 339, 18, SS_NOPREFIX},
    {1451, CtlKind::Static, u"File format:", 14, 37, 46, 9, SS_NOPREFIX},
    {RowFormatId(1), CtlKind::ComboList, nullptr, 62, 35, 150, 160, kTab},
    {RowSubFormatId(1), CtlKind::ComboList, nullptr, 216, 35, 80, 100, kTab},
    {RowColorId(1), CtlKind::ComboList, nullptr, 62, 51, 110, 120, kTab},
    {RowParamId(1), CtlKind::Edit, u"", 176, 51, 50, 12, kTab},
    {1452, CtlKind::Static, u"Maximum thumbnail size:", 14, 69, 90, 9, SS_NOPREFIX},
    {kThumbSizeComboId, CtlKind::ComboEdit, nullptr, 106, 67, 80, 120, kTab},
    {kThumbOnlyDownCheckId, CtlKind::CheckBox, u"Never enlarge", 192, 69, 90, 10, kTab},
    {1453, CtlKind::Static, u"Sub-directory:", 14, 85, 90, 9, SS_NOPREFIX},
    {kIconSubdirEditId, CtlKind::Edit, u"", 106, 83, 80, 12, kTab | ES_AUTOHSCROLL},
    {1454, CtlKind::Static, u"Columns per row:", 192, 85, 70, 9, SS_NOPREFIX},
    {kColumnsEditId, CtlKind::Edit, u"", 264, 83, 30, 12, kTab | ES_NUMBER},
    {1455, CtlKind::Static, u"Thumbnail spacing:", 192, 99, 70, 9, SS_NOPREFIX},
    {kSpacingEditId, CtlKind::Edit, u"", 264, 97, 30, 12, kTab | ES_NUMBER},
    {kShowNamesCheckId, CtlKind::CheckBox, u"Show file names", 14, 100, 90, 10, kTab},
    {kShowExtensionsCheckId, CtlKind::CheckBox, u"Show file extensions", 106, 100, 84, 10, kTab},
    {kShowResolutionCheckId, CtlKind::CheckBox, u"Show image resolutions", 14, 112, 90, 10, kTab},
    {kThumbBorderCheckId, CtlKind::CheckBox, u"Add borders to thumbnails", 106, 112, 110, 10,
     kTab},
    {kHtmlCaptionId, CtlKind::Static, u"HTML", 7, 128, 200, 9, SS_NOPREFIX},
    {kLinkNewWindowCheckId, CtlKind::CheckBox, u"Open image links new window", 14, 141, 130, 10,
     kTab},
    {1456, CtlKind::Static, u"<BODY> tag:", 150, 142, 44, 9, SS_NOPREFIX},
    {kBodyEditId, CtlKind::Edit, u"", 196, 140, 157, 12, kTab | ES_AUTOHSCROLL},
    {kIconUrlCheckId, CtlKind::CheckBox, u"Replace the thumbnail image paths with:", 14, 156,
     150, 10, kTab},
    {kIconUrlEditId, CtlKind::Edit, u"", 166, 155, 187, 12, kTab | ES_AUTOHSCROLL},
    {kLinkUrlCheckId, CtlKind::CheckBox, u"Replace the linked image paths with:", 14, 170, 150,
     10, kTab},
    {kLinkUrlEditId, CtlKind::Edit, u"", 166, 169, 187, 12, kTab | ES_AUTOHSCROLL},
    {kValidUrisCheckId, CtlKind::CheckBox,
     u"Translate forbidden characters into escape codes in HTTP paths (e.g. space into %20)",
     14, 184, 339, 10, kTab},
    {kIndexAsciiCheckId, CtlKind::CheckBox,
     u"Translate all image file names into 7-bit ASCII (required by many web-servers)", 14, 196,
     339, 10, kTab},
};

// The item count comes from the array's size, so adding an item needs no other change.
const DialogTemplate kTemplate = {
    kIndexOptionsDialogId, u"Select index options", pages::kPageWidth, pages::kPageHeight, 0, 0,
    nullptr, 8, 0, kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// A throwaway model gets only the three checks that other controls depend on, and WhatIsEnabled
// decides from those. The rule of which control follows which box therefore lives in the model,
// not on this page.
void UpdateEnabled(HWND page) {
  IndexOptionsModel m;
  m.fileNames = IsChecked(page, kShowNamesCheckId);
  m.replaceIconUrl = IsChecked(page, kIconUrlCheckId);
  m.replaceLinkUrl = IsChecked(page, kLinkUrlCheckId);
  const IndexOptionsModel::Enabled e = m.WhatIsEnabled();
  EnableControl(page, kShowExtensionsCheckId, e.fileExtensions);
  EnableControl(page, kIconUrlEditId, e.iconUrl);
  EnableControl(page, kLinkUrlEditId, e.linkUrl);
}

// 65432: every control from the model of the settings.
void Load(HWND page) {
  // The row controls, texts and checks are all set from one model built from the global settings.
  const IndexOptionsModel m = IndexOptionsModel::FromSettings(g_AppSettings);
  ShowRowControls(page, 1, m.row, false);
  SetDlgItemTextW(page, kIconSubdirEditId, m.iconSubdir.c_str());
  // The size combo is filled with the offered sizes, with the model's size as its text.
  pages::FillComboWithEdit(page, kThumbSizeComboId, OfferedSizes(), m.thumbSize);
  SetCheck(page, kThumbOnlyDownCheckId, m.thumbOnlyDown);
  SetCheck(page, kShowNamesCheckId, m.fileNames);
  SetCheck(page, kShowExtensionsCheckId, m.fileExtensions);
  SetCheck(page, kShowResolutionCheckId, m.resolutions);
  SetCheck(page, kThumbBorderCheckId, m.borders);
  SetCheck(page, kLinkNewWindowCheckId, m.linkNewWindow);
  SetDlgItemTextW(page, kColumnsEditId, m.columns.c_str());
  SetDlgItemTextW(page, kSpacingEditId, m.spacing.c_str());
  pages::ShowText(page, kBodyEditId, m.body);
  pages::ShowText(page, kIconUrlEditId, m.iconUrl);
  pages::ShowText(page, kLinkUrlEditId, m.linkUrl);
  SetCheck(page, kIconUrlCheckId, m.replaceIconUrl);
  SetCheck(page, kLinkUrlCheckId, m.replaceLinkUrl);
  SetCheck(page, kValidUrisCheckId, m.validUris);
  SetCheck(page, kIndexAsciiCheckId, m.asciiNames);
  // Posted rather than called, so the enabling runs from the message queue after every check above
  // has been set.
  PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
}

// 23456: every control read back into the model, which is stored.
void Store(HWND page) {
  // One unit more than the limit set on the edits in WM_INITDIALOG. This is the same pattern as
  // the subdirectory edit, which is limited to kPathLength - 1 and read with kPathLength.
  constexpr int kTextUnits = IndexOptionsModel::kTextLimit + 1;
  // A fresh model: only the fields read below are filled. Of row 1, only the parameter text is
  // read here.
  IndexOptionsModel m;
  m.rowParameter = pages::ReadText(page, RowParamId(1), 64);
  m.iconSubdir = pages::ReadText(page, kIconSubdirEditId, kPathLength);
  m.thumbSize = pages::ReadText(page, kThumbSizeComboId, 64);
  m.thumbOnlyDown = IsChecked(page, kThumbOnlyDownCheckId);
  m.columns = pages::ReadText(page, kColumnsEditId, 64);
  m.spacing = pages::ReadText(page, kSpacingEditId, 64);
  m.fileNames = IsChecked(page, kShowNamesCheckId);
  m.fileExtensions = IsChecked(page, kShowExtensionsCheckId);
  m.resolutions = IsChecked(page, kShowResolutionCheckId);
  m.borders = IsChecked(page, kThumbBorderCheckId);
  m.linkNewWindow = IsChecked(page, kLinkNewWindowCheckId);
  m.body = pages::ReadText(page, kBodyEditId, kTextUnits);
  m.iconUrl = pages::ReadText(page, kIconUrlEditId, kTextUnits);
  m.linkUrl = pages::ReadText(page, kLinkUrlEditId, kTextUnits);
  m.replaceIconUrl = IsChecked(page, kIconUrlCheckId);
  m.replaceLinkUrl = IsChecked(page, kLinkUrlCheckId);
  m.validUris = IsChecked(page, kValidUrisCheckId);
  m.asciiNames = IsChecked(page, kIndexAsciiCheckId);
  // Writes the model into the global settings, where Load reads it back the next time.
  m.ToSettings(g_AppSettings);
}

}  // namespace

// Returns the file's static template, which lives as long as the program.
const DialogTemplate& pages::IndexOptionsTemplate() { return kTemplate; }

INT_PTR IndexOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      // Keeps the lParam of the dialog's creation on the page through the shared helper.
      pages::StoreBatchPointer(page, lParam);
      // The edit limits cap what the user can type, matching the lengths Store reads back.
      SendDlgItemMessageW(page, kIconSubdirEditId, EM_LIMITTEXT, kPathLength - 1, 0);
      SendDlgItemMessageW(page, kBodyEditId, EM_LIMITTEXT, kIndexEditLimit, 0);
      SendDlgItemMessageW(page, kIconUrlEditId, EM_LIMITTEXT, kIndexEditLimit, 0);
      SendDlgItemMessageW(page, kLinkUrlEditId, EM_LIMITTEXT, kIndexEditLimit, 0);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kThumbCaptionId, kHtmlCaptionId};
      static const int kNotes[] = {kIndexNoteId};
      // The counts 2 and 1 must match the sizes of kCaptions and kNotes.
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 2, kNotes, 1);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // Loading, storing and enabling run only on these private command ids. The page itself posts
      // only kCmdUpdateEnabled.
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateEnabled(page); return TRUE; }
      // A new format refills row 1's sub-format list; a new sub-format re-shows its parameter; a
      // new colour choice goes to the shared colour handler.
      if (CommandIs(wParam, RowFormatId(1), CBN_SELCHANGE)) {
        FillSubFormats(page, 1, false);
        return TRUE;
      }
      if (CommandIs(wParam, RowSubFormatId(1), CBN_SELCHANGE)) {
        ShowRowParameter(page, 1, false);
        return TRUE;
      }
      if (CommandIs(wParam, RowColorId(1), CBN_SELCHANGE)) {
        OnColorFormatChange(page, 1, false);
        return TRUE;
      }
      // Only the three checks that UpdateEnabled reads post an update; the other boxes need none.
      if (HIWORD(wParam) == BN_CLICKED &&
          (id == kShowNamesCheckId || id == kIconUrlCheckId || id == kLinkUrlCheckId)) {
        PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
        return TRUE;
      }
      // Unhandled commands fall through to HandleCtlColor below.
      break;
    }
    case WM_NOTIFY:
      // Notifications go to the shared option handler with this page's route.
      return OptionPageNotify(page, wParam, lParam, kIndexOptionsRoute);
    default:
      break;
  }
  // Every message not answered above ends here, and HandleCtlColor's result is returned to the
  // dialog manager.
  return HandleCtlColor(page, msg, wParam, lParam);
}
