// Page 306 of the wizard, "Select index options": the thumbnail row (row 1) and the layout of the
// HTML image index. Shown when the index is on.
#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"
#include "core/text/TextConvert.h"

namespace {

using pages::CommandIs;

constexpr DWORD kTab = WS_TABSTOP;
constexpr int kThumbCaptionId = 1251;
constexpr int kHtmlCaptionId = 1252;
// The index's 8-bit texts are edited up to this many characters.
constexpr int kIndexEditLimit = 128;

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

const DialogTemplate kTemplate = {
    kIndexOptionsDialogId, u"Select index options", pages::kPageWidth, pages::kPageHeight, 0, 0,
    nullptr, 8, 0, kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

void UpdateEnabled(HWND page) {
  EnableControl(page, kShowExtensionsCheckId, IsChecked(page, kShowNamesCheckId));
  EnableControl(page, kIconUrlEditId, IsChecked(page, kIconUrlCheckId));
  EnableControl(page, kLinkUrlEditId, IsChecked(page, kLinkUrlCheckId));
}

void Load(HWND page) {
  AppSettings& s = g_AppSettings;
  IndexOptions& x = s.index;
  FillRowControls(page, 1, false);
  SetDlgItemTextW(page, kIconSubdirEditId, x.szIconSubdir);
  pages::FillSizeCombo(page, kThumbSizeComboId, x.iResizeX, x.iResizeY);
  SetCheck(page, kThumbOnlyDownCheckId, x.bResizeOnlyDown);
  SetCheck(page, kShowNamesCheckId, x.bFileName);
  SetCheck(page, kShowExtensionsCheckId, x.bFileExt);
  SetCheck(page, kShowResolutionCheckId, x.bImageRes);
  SetCheck(page, kThumbBorderCheckId, x.bImageBorder);
  SetCheck(page, kLinkNewWindowCheckId, x.bLinkToNew);
  SetDlgItemNumber(page, kColumnsEditId, x.iCols);
  SetDlgItemNumber(page, kSpacingEditId, x.iSpacing);
  pages::SetText8(page, kBodyEditId, x.szBODY);
  pages::SetText8(page, kIconUrlEditId, x.szIconURL);
  pages::SetText8(page, kLinkUrlEditId, x.szLinkURL);
  SetCheck(page, kIconUrlCheckId, x.eIconURL == 2);
  SetCheck(page, kLinkUrlCheckId, x.eLinkURL == 2);
  SetCheck(page, kValidUrisCheckId, x.bUseValidURIs);
  if (s.bUseAsciiFileNames) x.bUseAsciiFileNames = 1;
  SetCheck(page, kIndexAsciiCheckId, x.bUseAsciiFileNames);
  PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
}

void Store(HWND page) {
  AppSettings& s = g_AppSettings;
  IndexOptions& x = s.index;
  s.rows[1].iCompParam = pages::ReadRowParameter(page, 1, s.rows[1].iCompParam);
  GetDlgItemTextW(page, kIconSubdirEditId, x.szIconSubdir, kPathLength);
  pages::ReadSizeCombo(page, kThumbSizeComboId, &x.iResizeX, &x.iResizeY);
  x.bResizeOnlyDown = IsChecked(page, kThumbOnlyDownCheckId);
  x.iCols = GetDlgItemNumber(page, kColumnsEditId, 0);
  x.iSpacing = GetDlgItemNumber(page, kSpacingEditId, 0);
  x.bFileName = IsChecked(page, kShowNamesCheckId);
  x.bFileExt = IsChecked(page, kShowExtensionsCheckId);
  x.bImageRes = IsChecked(page, kShowResolutionCheckId);
  x.bImageBorder = IsChecked(page, kThumbBorderCheckId);
  x.bLinkToNew = IsChecked(page, kLinkNewWindowCheckId);
  pages::GetText8(page, kBodyEditId, x.szBODY);
  pages::GetText8(page, kIconUrlEditId, x.szIconURL);
  pages::GetText8(page, kLinkUrlEditId, x.szLinkURL);
  x.eIconURL = IsChecked(page, kIconUrlCheckId) ? 2 : 1;
  x.eLinkURL = IsChecked(page, kLinkUrlCheckId) ? 2 : 1;
  x.bUseValidURIs = IsChecked(page, kValidUrisCheckId);
  x.bUseAsciiFileNames = IsChecked(page, kIndexAsciiCheckId);
  if (!x.bUseAsciiFileNames) s.bUseAsciiFileNames = 0;
}

// An 8-bit index text as it comes back from its edit: widened (SetText8), cut to what the edit
// holds, read back (up to 128 units) and narrowed (GetText8).
void ThroughEdit8(char* text) {
  char16_t shown[kIndexTextLength] = {};
  Cp1252ToUtf16(shown, text, kIndexTextLength, -1);
  char16_t read[kIndexEditLimit + 1] = {};
  pages::CopyText(read, kIndexEditLimit + 1, shown);
  Utf16ToCp1252(text, read, kIndexTextLength, -1);
}

}  // namespace

void StoreIndexOptionsAsShown() {
  AppSettings& s = g_AppSettings;
  IndexOptions& x = s.index;
  // The thumbnail row's parameter reads back as loading took it in; the sub-folder edit holds
  // the whole field, and the size combo and the numbers read back as they are shown.
  TakeRowAsShown(1);
  if (s.bUseAsciiFileNames) x.bUseAsciiFileNames = 1;
  x.bResizeOnlyDown = x.bResizeOnlyDown != 0;
  x.bFileName = x.bFileName != 0;
  x.bFileExt = x.bFileExt != 0;
  x.bImageRes = x.bImageRes != 0;
  x.bImageBorder = x.bImageBorder != 0;
  x.bLinkToNew = x.bLinkToNew != 0;
  ThroughEdit8(x.szBODY);
  ThroughEdit8(x.szIconURL);
  ThroughEdit8(x.szLinkURL);
  x.eIconURL = x.eIconURL == 2 ? 2 : 1;
  x.eLinkURL = x.eLinkURL == 2 ? 2 : 1;
  x.bUseValidURIs = x.bUseValidURIs != 0;
  x.bUseAsciiFileNames = x.bUseAsciiFileNames != 0;
  if (!x.bUseAsciiFileNames) s.bUseAsciiFileNames = 0;
}

const DialogTemplate& pages::IndexOptionsTemplate() { return kTemplate; }

INT_PTR IndexOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      pages::StoreBatchPointer(page, lParam);
      SendDlgItemMessageW(page, kIconSubdirEditId, EM_LIMITTEXT, kPathLength - 1, 0);
      SendDlgItemMessageW(page, kBodyEditId, EM_LIMITTEXT, kIndexEditLimit, 0);
      SendDlgItemMessageW(page, kIconUrlEditId, EM_LIMITTEXT, kIndexEditLimit, 0);
      SendDlgItemMessageW(page, kLinkUrlEditId, EM_LIMITTEXT, kIndexEditLimit, 0);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kThumbCaptionId, kHtmlCaptionId};
      static const int kNotes[] = {kIndexNoteId};
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 2, kNotes, 1);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateEnabled(page); return TRUE; }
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
      if (HIWORD(wParam) == BN_CLICKED &&
          (id == kShowNamesCheckId || id == kIconUrlCheckId || id == kLinkUrlCheckId)) {
        PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
        return TRUE;
      }
      break;
    }
    case WM_NOTIFY:
      return OptionPageNotify(page, wParam, lParam, kIndexOptionsRoute);
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}
