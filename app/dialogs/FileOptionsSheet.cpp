// The file options sheet and its four pages.
#include "app/dialogs/FileOptionsSheet.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "app/AppServices.h"
#include "app/dialogs/FileDialog.h"
#include "app/dialogs/PreviewPane.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
#include "core/text/TextInfo.h"
#include "core/text/TextParse.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/ImageLoader.h"
#include "platform/WString.h"

namespace {

// Grey for the pages' note statics and the metadata hint, set in SharedPageHandler.
constexpr COLORREF kNoteColor = RGB(0x60, 0x60, 0x60);
// Blue for the "File info" page title.
constexpr COLORREF kTitleColor = RGB(0x00, 0x46, 0xD5);
// Capacity passed to ItemText for the name override.
constexpr int kOverrideLength = 512;   // 511 characters and the terminator
constexpr int kFieldLength = 4096;     // 4095 characters and the terminator
// Shared id of the label statics, which the code never addresses.
constexpr int kStatic = -1;

// Index of the page activated last, set by IsSetActive. It is kept between sheets and used when
// FileOptionsSheet gets a negative start page.
int g_lastPage = 0;
struct SheetState;
// CurrentFileOptionsPreview reads it, and FileOptionsSheet sets it for the length of
// PropertySheetW and then restores the previous value.
SheetState* g_running = nullptr;  // the sheet being shown (one at a time: it is modal)

// ---- templates ---------------------------------------------------------------------------------

const DialogItem kFileInfoItems[] = {
    {kFileInfoTitleId, CtlKind::Static, u"Options of this input file", 5, 4, 240, 10},
    {kStatic, CtlKind::Static, u"File information:", 5, 17, 100, 8},
    {kFileInfoTextId, CtlKind::EditMulti, nullptr, 5, 27, 240, 62,
     ES_MULTILINE | ES_READONLY | WS_VSCROLL},
    {kNameOverrideCheckId, CtlKind::CheckBox, u"File name override:", 5, 95, 92, 10, WS_TABSTOP},
    {kNameOverrideEditId, CtlKind::Edit, nullptr, 100, 94, 145, 12,
     WS_TABSTOP | ES_AUTOHSCROLL | WS_DISABLED},
    {kAlphaCheckId, CtlKind::CheckBox, u"Add alpha from:", 5, 111, 92, 10, WS_TABSTOP},
    {kAlphaEditId, CtlKind::Edit, nullptr, 100, 110, 124, 12, WS_TABSTOP | ES_AUTOHSCROLL | WS_DISABLED},
    {kAlphaBrowseId, CtlKind::PushButton, u"...", 227, 110, 18, 12, WS_TABSTOP | WS_DISABLED},
    {kStatic, CtlKind::Static, u"Rotate image:", 5, 129, 60, 8},
    {kRotateListId, CtlKind::ComboList, nullptr, 100, 127, 70, 60, WS_TABSTOP},
    {kMirrorHorizontalId, CtlKind::CheckBox, u"Mirror horizontally", 5, 145, 110, 10, WS_TABSTOP},
    {kMirrorVerticalId, CtlKind::CheckBox, u"Mirror vertically", 125, 145, 110, 10, WS_TABSTOP},
    {kFileInfoNote1Id, CtlKind::Static,
     u"The name override replaces the output file name (without its extension).", 5, 162, 240,
     9, SS_NOPREFIX},
    {kFileInfoNote2Id, CtlKind::Static,
     u"The alpha file's grey values become the transparency of the output.", 5, 173, 240, 9,
     SS_NOPREFIX},
};

// The nine keyword edits use consecutive ids from kMetaKeyword1Id in three rows of three;
// kFieldEdits pairs each of them with one text field.
const DialogItem kMetadataItems[] = {
    {kMetaHintId, CtlKind::Static, u"--> Here you can override the source file meta info!", 5, 4,
     240, 10},
    {kStatic, CtlKind::Static, u"Name:", 5, 19, 48, 8},
    {kMetaNameId, CtlKind::Edit, nullptr, 55, 17, 190, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"Author", 5, 34, 48, 8},
    {kMetaAuthorId, CtlKind::Edit, nullptr, 55, 32, 190, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"Comments:", 5, 49, 48, 8},
    {kMetaCommentsId, CtlKind::EditMulti, nullptr, 55, 47, 190, 26,
     WS_TABSTOP | ES_MULTILINE | ES_AUTOVSCROLL | ES_WANTRETURN | WS_VSCROLL},
    {kStatic, CtlKind::Static, u"Copyright:", 5, 79, 48, 8},
    {kMetaCopyrightId, CtlKind::Edit, nullptr, 55, 77, 190, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"Create date:", 5, 94, 48, 8},
    {kMetaDateId, CtlKind::Edit, nullptr, 55, 92, 190, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"Pixel density:", 5, 109, 48, 8},
    {kMetaDensityXId, CtlKind::Edit, nullptr, 55, 107, 40, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"x", 98, 109, 6, 8},
    {kMetaDensityYId, CtlKind::Edit, nullptr, 106, 107, 40, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaDensityUnitId, CtlKind::ComboList, nullptr, 150, 107, 95, 50, WS_TABSTOP},
    {kStatic, CtlKind::Static, u"Source:", 5, 124, 48, 8},
    {kMetaSourceId, CtlKind::Edit, nullptr, 55, 122, 190, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"Keywords:", 5, 139, 48, 8},
    {kMetaKeyword1Id + 0, CtlKind::Edit, nullptr, 55, 137, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 1, CtlKind::Edit, nullptr, 119, 137, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 2, CtlKind::Edit, nullptr, 183, 137, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 3, CtlKind::Edit, nullptr, 55, 151, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 4, CtlKind::Edit, nullptr, 119, 151, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 5, CtlKind::Edit, nullptr, 183, 151, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 6, CtlKind::Edit, nullptr, 55, 165, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 7, CtlKind::Edit, nullptr, 119, 165, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kMetaKeyword1Id + 8, CtlKind::Edit, nullptr, 183, 165, 62, 12, WS_TABSTOP | ES_AUTOHSCROLL},
    {kStatic, CtlKind::Static, u"GPS geotag:", 5, 182, 48, 8},
    {kMetaGpsId, CtlKind::Edit, nullptr, 55, 180, 190, 12, WS_TABSTOP | ES_AUTOHSCROLL},
};

// One adjustment row of the "Adjustments" page.
struct AdjustRow {
  // The checkbox that turns the row on, the trackbar, and the label that shows its value.
  int box, bar, label;
  const char16_t* text;
  // Trackbar range in positions.
  int minimum, maximum;
  // For example, contrast position 100 stores 100 x 0.005 = 0.5.
  double scale;       // stored value = position x scale
  // An unticked row is put back to this position; gamma's 100 stores 100 x 0.01 = 1.0.
  int neutral;        // the neutral position
};
// Contrast, brightness, sharpness, hue, saturation, gamma, luminance; the bias row is separate.
const AdjustRow kAdjustRows[] = {
    {kContrastBoxId, 531, 532, u"Contrast control:", -100, 200, 0.005, 0},
    {kBrightnessBoxId, 540, 541, u"Brightness control:", -100, 200, 0.01, 0},
    {kSharpnessBoxId, 537, 538, u"Sharpness control:", -100, 200, 0.01, 0},
    {kHueBoxId, 543, 544, u"Hue control:", -100, 100, 0.005, 0},
    {kSaturationBoxId, 534, 535, u"Saturation control:", -100, 100, 0.01, 0},
    {kGammaBoxId, 546, 547, u"Gamma control:", 0, 200, 0.01, 100},
    {kLuminanceBoxId, 549, 550, u"Luminance control:", -100, 100, 0.005, 0},
};
// Row count; RowValue and SetRowValue take the rows in this same order.
constexpr int kAdjustRowCount = static_cast<int>(sizeof kAdjustRows / sizeof kAdjustRows[0]);
// The three bias trackbars are governed together by kBiasBoxId, with range -100 to 100 and scale
// 0.005.
const int kBiasBars[3] = {kRedBarId, kGreenBarId, kBlueBarId};

// Expands to three items: the box, the trackbar 2 units higher than the box so the two line up,
// and the label. ROW(0, 6) puts the box at y 6 and the bar at y 4.
#define ROW(i, y)                                                                          \
  {kAdjustRows[i].box, CtlKind::CheckBox, kAdjustRows[i].text, 5, y, 82, 10, WS_TABSTOP},              \
      {kAdjustRows[i].bar, CtlKind::Trackbar, nullptr, 88, static_cast<short>(y - 2), 100, \
       14, WS_TABSTOP | TBS_NOTICKS},                                                      \
      {kAdjustRows[i].label, CtlKind::Static, u"0.00", 192, y, 55, 10, SS_NOPREFIX }

// Seven rows 16 units apart from y 6 to y 102, then the bias box with three stacked bars, the
// invert box and the notes.
const DialogItem kAdjustItems[] = {
    ROW(0, 6),
    ROW(1, 22),
    ROW(2, 38),
    ROW(3, 54),
    ROW(4, 70),
    ROW(5, 86),
    ROW(6, 102),
    {kBiasBoxId, CtlKind::CheckBox, u"R-G-B-bias control:", 5, 118, 82, 10, WS_TABSTOP},
    {kRedBarId, CtlKind::Trackbar, nullptr, 88, 116, 100, 13, WS_TABSTOP | TBS_NOTICKS},
    {kGreenBarId, CtlKind::Trackbar, nullptr, 88, 129, 100, 13, WS_TABSTOP | TBS_NOTICKS},
    {kBlueBarId, CtlKind::Trackbar, nullptr, 88, 142, 100, 13, WS_TABSTOP | TBS_NOTICKS},
    {kBiasLabelId, CtlKind::Static, u"0.00, 0.00, 0.00", 192, 118, 60, 10, SS_NOPREFIX},
    {kInvertBoxId, CtlKind::CheckBox, u"Inverted colors", 5, 160, 110, 10, WS_TABSTOP},
    {kAdjustNote1Id, CtlKind::Static,
     u"A colour-adjustment file (.lva) next to the image gives the starting values.", 5, 176,
     245, 9, SS_NOPREFIX},
    {kAdjustNote2Id, CtlKind::Static,
     u"These adjustments apply to this file only, after the batch-wide ones.", 5, 187, 245, 9,
     SS_NOPREFIX},
};
#undef ROW

// A single owner-drawn button covers the page, and PreviewPageProc paints it through the pane.
const DialogItem kPreviewItems[] = {
    {kPreviewButtonId, CtlKind::OwnerDrawButton, nullptr, 3, 3, 246, 190, 0},
};

// Every page is 252 units wide and only its height varies; the item count comes from the array.
#define TEMPLATE(id, title, cy, items)                                                      \
  DialogTemplate {                                                                          \
    id, title, 252, cy, WS_CHILD, 0, nullptr, 8, 0, items,                                  \
        static_cast<int>(sizeof items / sizeof items[0])                                    \
  }
const DialogTemplate kFileInfoTemplate = TEMPLATE(kFileInfoPageId, u"File info", 196, kFileInfoItems);
const DialogTemplate kMetadataTemplate = TEMPLATE(kMetadataPageId, u"Metadata", 196, kMetadataItems);
const DialogTemplate kAdjustTemplate = TEMPLATE(kAdjustmentsPageId, u"Adjustments", 198, kAdjustItems);
const DialogTemplate kPreviewTemplate = TEMPLATE(kPreviewPageId, u"Preview", 196, kPreviewItems);
#undef TEMPLATE

// Called each time the sheet opens, and each template is registered only once.
void RegisterTemplates() {
  for (const DialogTemplate* t :
       {&kFileInfoTemplate, &kMetadataTemplate, &kAdjustTemplate, &kPreviewTemplate}) {
    if (!FindDialogTemplate(t->id)) RegisterDialogTemplate(t);
  }
}

// ---- the sheet's state ----------------------------------------------------------------------------

struct SheetState {
  // The entry the sheet edits; it belongs to the caller.
  InputFileEntry* entry = nullptr;
  HWND pages[kFileOptionsPageCount] = {};  // page windows once created
  // Created when the preview page is activated, then deleted when that page loses activation, when
  // it is destroyed, and after the sheet closes.
  PreviewPane* pane = nullptr;
};

// These indexes match the order of kPages and of pages[].
enum PageIndex { kPageFileInfo = 0, kPageMetadata = 1, kPageAdjustments = 2, kPagePreview = 3 };

// Null before InitPage stores the state, so each procedure checks it before use.
SheetState* StateOf(HWND page) {
  return reinterpret_cast<SheetState*>(GetWindowLongPtrW(page, DWLP_USER));
}

// Reads up to capacity - 1 units: a capacity of 4096 keeps at most 4095. The count GetDlgItemTextW
// returns excludes the terminator and is clamped in case it reports capacity or more.
plat::WString ItemText(HWND dlg, int id, int capacity) {
  std::u16string buffer(static_cast<size_t>(capacity), u'\0');
  const UINT n = GetDlgItemTextW(dlg, id, buffer.data(), capacity);
  buffer.resize(n < static_cast<UINT>(capacity) ? n : static_cast<UINT>(capacity - 1));
  return buffer;
}

// Produces "label:\tvalue\r\n". The tab lines up with the tab stop set in InitFileInfoPage, and
// the multi-line edit needs CRLF to break lines.
void AppendLine(plat::WString* text, const char16_t* label, const plat::WString& value) {
  *text += label;
  *text += u":\t";
  *text += value;
  *text += u"\r\n";
}

// Ticks a box and enables the controls it governs.
void SetBox(HWND page, int box, bool ticked, std::initializer_list<int> governed) {
  // The governed controls are enabled exactly when the box is ticked.
  CheckDlgButton(page, box, ticked ? BST_CHECKED : BST_UNCHECKED);
  for (int id : governed) EnableWindow(GetDlgItem(page, id), ticked ? TRUE : FALSE);
}

// The shared answers of every page: colours, the background after a colour change, the help key,
// confirmation and deactivation accepted.
INT_PTR SharedPageHandler(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  // The page procedures fall through to this function, so a page without its own PSN_APPLY
  // handling still accepts confirmation and loss of activation.
  switch (msg) {
    case WM_SYSCOLORCHANGE:
      // The background is rebuilt for the new system colours before the message is passed on.
      SetDialogBackground(kBackgroundBitmapId, kDialogIconId, true);
      return HandleCtlColor(page, msg, wParam, lParam);
    case WM_HELP:
      return TRUE;
    case WM_NOTIFY: {
      const auto* n = reinterpret_cast<const NMHDR*>(lParam);
      if (n && (n->code == PSN_KILLACTIVE || n->code == PSN_APPLY)) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, PSNRET_NOERROR);
        return TRUE;
      }
      return FALSE;
    }
    case WM_CTLCOLORSTATIC: {
      const INT_PTR brush = HandleCtlColor(page, msg, wParam, lParam);
      const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
      HDC dc = reinterpret_cast<HDC>(wParam);
      // The title is blue and the notes are grey; every other static keeps the colour from the
      // shared handler.
      if (id == kFileInfoTitleId) {
        SetTextColor(dc, kTitleColor);
      } else if (id == kFileInfoNote1Id || id == kFileInfoNote2Id || id == kMetaHintId ||
                 id == kAdjustNote1Id || id == kAdjustNote2Id) {
        SetTextColor(dc, kNoteColor);
      }
      return brush;
    }
    default:
      return HandleCtlColor(page, msg, wParam, lParam);
  }
}

// Common part of WM_INITDIALOG: the state, the page's slot, the sheet's subclass.
SheetState* InitPage(HWND page, LPARAM lParam, int index) {
  // For a property-sheet page, WM_INITDIALOG's lParam is its PROPSHEETPAGEW, whose lParam
  // FileOptionsSheet set to the shared state. pages[index] is recorded so that ShowPreview can
  // read the other pages' controls.
  const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
  auto* state = sheetPage ? reinterpret_cast<SheetState*>(sheetPage->lParam) : nullptr;
  SetWindowLongPtrW(page, DWLP_USER, reinterpret_cast<LONG_PTR>(state));
  if (state) state->pages[index] = page;
  // The sheet is the page's parent, and SubclassSheet is called from each page's initialization.
  if (HWND sheet = GetParent(page)) SubclassSheet(sheet);
  return state;
}

// Answers PSN_SETACTIVE: the page becomes the one shown last.
bool IsSetActive(LPARAM lParam, int index) {
  const auto* n = reinterpret_cast<const NMHDR*>(lParam);
  if (n && n->code == PSN_SETACTIVE) {
    g_lastPage = index;
    return true;
  }
  return false;
}

// 0 when lParam is null.
UINT NotifyCode(LPARAM lParam) {
  const auto* n = reinterpret_cast<const NMHDR*>(lParam);
  return n ? n->code : 0;
}

// ---- "File info" ----------------------------------------------------------------------------------

plat::WString FileInformation(const InputFileEntry& e) {
  // The source line and the size line are always present; an unreadable file adds only an error
  // line after them.
  plat::WString text;
  AppendLine(&text, u"Source file", e.sourcePath ? e.sourcePath : u"");
  char line[96];
  // Kilobytes are rounded to the nearest: 1536 bytes gives (1536 + 512) / 1024 = 2 KB, and 1000
  // bytes gives 1 KB.
  std::snprintf(line, sizeof line, "%u Bytes  (%u KB)", e.fileSize,
                static_cast<uint32_t>((uint64_t{e.fileSize} + 512) / 1024));
  AppendLine(&text, u"File size", plat::Widen(line));
  rgIFileReader* reader = nullptr;
  const EngineResult r = g_ImageLoader.OpenImageFile(&reader, e.sourcePath, true, nullptr);
  if (r < 0 || !reader) {
    AppendLine(&text, u"Error", GetErrorText(r));
    return text;
  }
  AppendLine(&text, u"File format", reader->Has(TF_FILEFORMAT) ? reader->Get(TF_FILEFORMAT) : u"");
  AppendLine(&text, u"Compression", reader->Has(TF_COMPRESSION) ? reader->Get(TF_COMPRESSION) : u"");
  std::snprintf(line, sizeof line, "%u x %u x %u", reader->GetWidth(), reader->GetHeight(),
                reader->GetBitsPerPixel());
  AppendLine(&text, u"Resolution", plat::Widen(line));
  uint32_t frames = 1;
  // Counts the frames by following the GetNextFrame chain, stopping below 0x7FFFFFFF; a single
  // frame adds no line.
  for (rgIFileReader* f = reader->GetNextFrame(); f && frames < 0x7FFFFFFF; f = f->GetNextFrame()) ++frames;
  if (frames > 1) {
    std::snprintf(line, sizeof line, "%u", frames);
    AppendLine(&text, u"Frames/pages", plat::Widen(line));
  }
  plat::WString space = GetColorModelName(reader->GetColorModel());
  // The alpha mode adds a suffix to the colour model's name.
  if (reader->GetAlphaMode() == AM_STRAIGHT) space += u" + Alpha";
  if (reader->GetAlphaMode() == AM_PREMULTIPLIED) space += u" + Premult Alpha";
  AppendLine(&text, u"Color space", space);
  reader->Release();
  return text;
}

void InitFileInfoPage(HWND page, const InputFileEntry& e) {
  const int tabStop = 56;
  // One tab stop at 56 dialog template units for the label column.
  SendDlgItemMessageW(page, kFileInfoTextId, EM_SETTABSTOPS, 1, reinterpret_cast<LPARAM>(&tabStop));
  SetDlgItemTextW(page, kFileInfoTextId, FileInformation(e).c_str());

  SetDlgItemTextW(page, kNameOverrideEditId, e.nameOverride ? e.nameOverride : u"");
  // The box is ticked whenever an override is stored, even an empty one.
  SetBox(page, kNameOverrideCheckId, e.nameOverride != nullptr, {kNameOverrideEditId});
  SetDlgItemTextW(page, kAlphaEditId, e.alphaPath ? e.alphaPath : u"");
  SetBox(page, kAlphaCheckId, e.alphaPath != nullptr, {kAlphaEditId, kAlphaBrowseId});

  // Item data is the number of quarter turns (0 to 3), in the order 0°, 90° ccw, 180°, 90° cw.
  static const char16_t* const kTurns[] = {u"0°", u"90° ccw", u"180°", u"90° cw"};
  SendDlgItemMessageW(page, kRotateListId, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < 4; ++i) {
    const LRESULT item = SendDlgItemMessageW(page, kRotateListId, CB_ADDSTRING, 0,
                                             reinterpret_cast<LPARAM>(kTurns[i]));
    SendDlgItemMessageW(page, kRotateListId, CB_SETITEMDATA, static_cast<WPARAM>(item), i);
  }
  const uint8_t o = e.GetOrientation();
  // Selecting by o & 3 relies on item i sitting at position i. Bit 8 is the horizontal mirror and
  // bit 4 the vertical one, so o = 9 shows 90° ccw with horizontal mirroring.
  SendDlgItemMessageW(page, kRotateListId, CB_SETCURSEL, o & 3, 0);
  CheckDlgButton(page, kMirrorHorizontalId, (o & 8) ? BST_CHECKED : BST_UNCHECKED);
  CheckDlgButton(page, kMirrorVerticalId, (o & 4) ? BST_CHECKED : BST_UNCHECKED);
}

// The Orientation the page's controls describe.
uint8_t PageOrientation(HWND page) {
  const LRESULT sel = SendDlgItemMessageW(page, kRotateListId, CB_GETCURSEL, 0, 0);
  LRESULT turns = sel >= 0 ? SendDlgItemMessageW(page, kRotateListId, CB_GETITEMDATA, static_cast<WPARAM>(sel), 0) : 0;
  if (turns < 0 || turns > 3) turns = 0;
  uint8_t o = static_cast<uint8_t>(turns);
  if (IsDlgButtonChecked(page, kMirrorHorizontalId) == BST_CHECKED) o += 8;
  if (IsDlgButtonChecked(page, kMirrorVerticalId) == BST_CHECKED) o += 4;
  return o;
}

// Checks the alpha file of the page; false (after the message) when it cannot be used.
bool CheckAlphaFile(HWND page, const plat::WString& path) {
  plat::WString message;
  if (path.empty()) {
    message = u"No alpha file specified!";
  } else if (!PathExists(path.c_str())) {
    message = u"Alpha file does not exist!";
  } else {
    rgIFileReader* reader = nullptr;
    const EngineResult r = g_ImageLoader.OpenImageFile(&reader, path.c_str(), true, nullptr);
    if (reader) reader->Release();
    if (r >= 0) return true;
    message = plat::WString(u"Invalid alpha file: ") + GetErrorText(r);
  }
  ShowAppMessage(nullptr, message.c_str());
  SetBox(page, kAlphaCheckId, false, {kAlphaEditId, kAlphaBrowseId});
  return false;
}

// PSNRET_INVALID keeps the sheet open on this page. A ticked override stores the edit's text, up
// to 511 units, even when it is empty.
LRESULT ApplyFileInfoPage(HWND page, InputFileEntry* e) {
  const bool alphaTicked = IsDlgButtonChecked(page, kAlphaCheckId) == BST_CHECKED;
  const plat::WString alpha = ItemText(page, kAlphaEditId, kFieldLength);
  // The alpha file is checked before anything is stored: a refusing page leaves the entry as it
  // was.
  if (alphaTicked && !CheckAlphaFile(page, alpha)) return PSNRET_INVALID;
  if (IsDlgButtonChecked(page, kNameOverrideCheckId) == BST_CHECKED) {
    e->SetNameOverride(ItemText(page, kNameOverrideEditId, kOverrideLength).c_str());
  } else {
    e->SetNameOverride(nullptr);
  }
  e->SetAlphaFile(alphaTicked ? alpha.c_str() : nullptr);
  e->SetOrientation(PageOrientation(page));
  return PSNRET_NOERROR;
}

INT_PTR FileInfoPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  SheetState* state = StateOf(page);
  switch (msg) {
    case WM_INITDIALOG:
      state = InitPage(page, lParam, kPageFileInfo);
      if (state && state->entry) InitFileInfoPage(page, *state->entry);
      // FALSE because the focus has been set here already.
      SetFocus(GetDlgItem(page, kAlphaCheckId));
      return FALSE;
    case WM_COMMAND:
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (LOWORD(wParam)) {
        case kNameOverrideCheckId:
          EnableWindow(GetDlgItem(page, kNameOverrideEditId),
                       IsDlgButtonChecked(page, kNameOverrideCheckId) == BST_CHECKED);
          return TRUE;
        case kAlphaCheckId: {
          const BOOL on = IsDlgButtonChecked(page, kAlphaCheckId) == BST_CHECKED;
          EnableWindow(GetDlgItem(page, kAlphaEditId), on);
          EnableWindow(GetDlgItem(page, kAlphaBrowseId), on);
          return TRUE;
        }
        case kAlphaBrowseId: {
          // The source path is copied in so that the add-files dialog opens in the source's
          // folder. The copy stops at kPreviewPathLength - 1 units, which leaves the zeroed
          // terminator.
          char16_t path[kPreviewPathLength] = {};
          if (state && state->entry && state->entry->sourcePath) {
            size_t n = 0;
            for (; state->entry->sourcePath[n] && n + 1 < kPreviewPathLength; ++n)
              path[n] = state->entry->sourcePath[n];
          }
          if (RunFileAddDialog(GetParent(page), path, kPreviewPathLength,
                               u"Add alpha plane file - Calvix", false)) {
            path[kPreviewPathLength - 1] = 0;
            SetDlgItemTextW(page, kAlphaEditId, path);
          }
          return TRUE;
        }
        default:
          break;
      }
      break;
    case WM_NOTIFY:
      if (IsSetActive(lParam, kPageFileInfo)) break;
      if (NotifyCode(lParam) == PSN_APPLY && state && state->entry) {
        // The apply result goes into DWLP_MSGRESULT, and returning TRUE makes the sheet read it.
        SetWindowLongPtrW(page, DWLP_MSGRESULT, ApplyFileInfoPage(page, state->entry));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return SharedPageHandler(page, msg, wParam, lParam);
}

// ---- "Metadata" -----------------------------------------------------------------------------------

struct FieldEdit {
  // Pairs an edit control with the text field it shows and overrides.
  int id;
  TextField field;
};
// The nine keyword edits use field numbers 17 to 25, one per edit in id order.
const FieldEdit kFieldEdits[] = {
    {kMetaNameId, TF_TITLE},          {kMetaAuthorId, TF_AUTHOR},
    {kMetaCommentsId, TF_COMMENT},    {kMetaCopyrightId, TF_COPYRIGHT},
    {kMetaDateId, TF_DATECREATED},    {kMetaSourceId, TF_SOURCE},
    {kMetaKeyword1Id + 0, 17},        {kMetaKeyword1Id + 1, 18},
    {kMetaKeyword1Id + 2, 19},        {kMetaKeyword1Id + 3, 20},
    {kMetaKeyword1Id + 4, 21},        {kMetaKeyword1Id + 5, 22},
    {kMetaKeyword1Id + 6, 23},        {kMetaKeyword1Id + 7, 24},
    {kMetaKeyword1Id + 8, 25},        {kMetaGpsId, TF_GPS},
};

// The file's picture with its text fields; null when it cannot be read.
rgImage* ReadPicture(const char16_t* path) {
  // The reader is released once the picture is loaded. The caller must release the returned
  // picture.
  rgIFileReader* reader = nullptr;
  if (g_ImageLoader.OpenImageFile(&reader, path, true, nullptr) < 0 || !reader) return nullptr;
  rgImage* picture = nullptr;
  const EngineResult r = g_ImageLoader.LoadImage(&picture, reader, nullptr, nullptr);
  reader->Release();
  if (r < 0) {
    if (picture) picture->Release();
    return nullptr;
  }
  return picture;
}

// Never null: a missing text info or field gives an empty string.
const char16_t* FieldOf(rgITextInfo* text, TextField f) {
  return text && text->Has(f) && text->Get(f) ? text->Get(f) : u"";
}

void InitMetadataPage(HWND page, const InputFileEntry& e) {
  static const char16_t* const kUnits[] = {u"pixels/meter", u"pixels/inch"};
  // Unit item data is 0 for metres and 1 for inches, the same value ApplyMetadataPage reads back
  // by selection.
  for (int i = 0; i < 2; ++i) {
    const LRESULT item = SendDlgItemMessageW(page, kMetaDensityUnitId, CB_ADDSTRING, 0,
                                             reinterpret_cast<LPARAM>(kUnits[i]));
    SendDlgItemMessageW(page, kMetaDensityUnitId, CB_SETITEMDATA, static_cast<WPARAM>(item), i);
  }
  rgImage* picture = ReadPicture(e.sourcePath);
  rgITextInfo* file = picture ? picture->GetTextInfo() : nullptr;
  rgITextInfo* own = e.metadataOverrides;
  // A non-empty override wins; otherwise the file's own value is shown.
  auto shown = [&](TextField f) -> const char16_t* {
    const char16_t* o = FieldOf(own, f);
    return o[0] ? o : FieldOf(file, f);
  };
  for (const FieldEdit& fe : kFieldEdits) SetDlgItemTextW(page, fe.id, shown(fe.field));

  const char16_t* density = shown(TF_PIXELDENSITY);
  // A density string containing "ppm" counts as metres and anything else as inches. If parsing
  // fails the edits stay blank, but the unit is still selected.
  const bool metres = std::u16string_view(density).find(u"ppm") != std::u16string_view::npos;
  uint32_t pair[2] = {0, 0};
  if (density[0] && ParsePixelDensity(pair, density, metres ? 0 : 1)) {
    SetDlgItemInt(page, kMetaDensityXId, pair[0], FALSE);
    SetDlgItemInt(page, kMetaDensityYId, pair[1], FALSE);
  }
  SendDlgItemMessageW(page, kMetaDensityUnitId, CB_SETCURSEL, metres ? 0 : 1, 0);
  if (picture) picture->Release();
}

// A number typed into a density edit: its absolute value; false when empty or not a number.
bool ReadDensityNumber(HWND page, int id, long long* value) {
  const plat::WString t = ItemText(page, id, 64);
  std::string narrow;
  for (char16_t c : t) {
    if (c != u' ') narrow.push_back(c < 128 ? static_cast<char>(c) : '?');
  }
  if (narrow.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(narrow.c_str(), &end, 10);
  if (end == narrow.c_str()) return false;
  *value = v < 0 ? -v : v;
  if (*value > 0x7FFFFFFF) *value = 0x7FFFFFFF;
  return true;
}

// An unreadable source keeps the sheet open and leaves the stored overrides untouched. Only
// non-empty edits that differ from the file's value become overrides, so an empty edit means the
// file's own value.
LRESULT ApplyMetadataPage(HWND page, InputFileEntry* e) {
  rgImage* picture = ReadPicture(e->sourcePath);
  if (!picture) return PSNRET_INVALID;
  rgITextInfo* file = picture->GetTextInfo();
  auto* fresh = new (std::nothrow) rgImageTextInfo;
  if (!fresh) {
    picture->Release();
    return PSNRET_INVALID;
  }
  bool differs = false;
  for (const FieldEdit& fe : kFieldEdits) {
    const plat::WString t = ItemText(page, fe.id, kFieldLength);
    if (!t.empty() && t != FieldOf(file, fe.field)) {
      fresh->Set(fe.field, t.c_str());
      differs = true;
    }
  }
  long long x = 0, y = 0;
  const bool hasX = ReadDensityNumber(page, kMetaDensityXId, &x);
  const bool hasY = ReadDensityNumber(page, kMetaDensityYId, &y);
  // One given number is copied to the other: X 300 with Y empty and inches selected gives "300 x
  // 300 ppi". Any selection other than 0 writes ppi.
  if (hasX || hasY) {
    if (!hasX) x = y;
    if (!hasY) y = x;
    const LRESULT unit = SendDlgItemMessageW(page, kMetaDensityUnitId, CB_GETCURSEL, 0, 0);
    char line[64];
    std::snprintf(line, sizeof line, "%lld x %lld %s", x, y, unit == 0 ? "ppm" : "ppi");
    const plat::WString density = plat::Widen(line);
    if (density != FieldOf(file, TF_PIXELDENSITY)) {
      fresh->Set(TF_PIXELDENSITY, density.c_str());
      differs = true;
    }
  }
  picture->Release();
  // The old overrides are always replaced, and the new set is kept only when something differs; if
  // everything matches the file, the entry has no overrides.
  delete e->metadataOverrides;
  e->metadataOverrides = nullptr;
  if (differs) {
    e->metadataOverrides = fresh;
  } else {
    delete fresh;
  }
  return PSNRET_NOERROR;
}

INT_PTR MetadataPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  SheetState* state = StateOf(page);
  switch (msg) {
    case WM_INITDIALOG:
      state = InitPage(page, lParam, kPageMetadata);
      if (state && state->entry) InitMetadataPage(page, *state->entry);
      // TRUE lets the dialog set its default focus.
      return TRUE;
    case WM_NOTIFY:
      if (IsSetActive(lParam, kPageMetadata)) break;
      if (NotifyCode(lParam) == PSN_APPLY && state && state->entry) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, ApplyMetadataPage(page, state->entry));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return SharedPageHandler(page, msg, wParam, lParam);
}

// ---- "Adjustments" --------------------------------------------------------------------------------

int PositionOf(double value, double scale) {
  const double p = value / scale;
  const double r = p >= 0 ? p + 0.499 : p - 0.499;
  if (!(r > -1e6 && r < 1e6)) return 0;
  return static_cast<int>(r);
}

// Rows follow kAdjustRows; row 6, and any index outside 0 to 5, maps to luminance.
float RowValue(const ColorAdjustments& a, int row) {
  switch (row) {
    case 0: return a.contrast;
    case 1: return a.brightness;
    case 2: return a.sharpen;
    case 3: return a.hue;
    case 4: return a.saturation;
    case 5: return a.gamma;
    default: return a.luminance;
  }
}

void SetRowValue(ColorAdjustments* a, int row, float v) {
  switch (row) {
    case 0: a->SetContrast(v); break;
    case 1: a->SetBrightness(v); break;
    case 2: a->SetSharpen(v); break;
    case 3: a->SetHue(v); break;
    case 4: a->SetSaturation(v); break;
    case 5: a->SetGamma(v); break;
    default: a->SetLuminance(v); break;
  }
}

int BarPosition(HWND page, int id) {
  return static_cast<int>(SendDlgItemMessageW(page, id, TBM_GETPOS, 0, 0));
}

// Each label shows the bar position x 0.01, so position 150 reads "1.50". The bias label lists the
// three bars in red, green, blue order.
void UpdateLabels(HWND page) {
  char line[64];
  for (const AdjustRow& r : kAdjustRows) {
    std::snprintf(line, sizeof line, "%.2f", BarPosition(page, r.bar) * 0.01);
    SetDlgItemTextW(page, r.label, plat::Widen(line).c_str());
  }
  std::snprintf(line, sizeof line, "%.2f, %.2f, %.2f", BarPosition(page, kRedBarId) * 0.01,
                BarPosition(page, kGreenBarId) * 0.01, BarPosition(page, kBlueBarId) * 0.01);
  SetDlgItemTextW(page, kBiasLabelId, plat::Widen(line).c_str());
}

// Enables a row's trackbars by its box; an unticked row goes back to neutral.
void SyncRow(HWND page, int box) {
  const bool on = IsDlgButtonChecked(page, box) == BST_CHECKED;
  for (const AdjustRow& r : kAdjustRows) {
    if (r.box != box) continue;
    EnableWindow(GetDlgItem(page, r.bar), on);
    if (!on) SendDlgItemMessageW(page, r.bar, TBM_SETPOS, TRUE, r.neutral);
  }
  if (box == kBiasBoxId) {
    for (int bar : kBiasBars) {
      EnableWindow(GetDlgItem(page, bar), on);
      if (!on) SendDlgItemMessageW(page, bar, TBM_SETPOS, TRUE, 0);
    }
  }
}

// An entry without adjustments starts from a default-constructed record. A row's box is ticked
// when its position differs from neutral; bias value 0.25 / 0.005 gives position 50 and ticks the
// bias box.
void InitAdjustmentsPage(HWND page, const InputFileEntry& e) {
  ColorAdjustments a;
  if (e.adjustments) a = *e.adjustments;
  for (int i = 0; i < kAdjustRowCount; ++i) {
    const AdjustRow& r = kAdjustRows[i];
    SendDlgItemMessageW(page, r.bar, TBM_SETRANGEMIN, FALSE, r.minimum);
    // The maximum is set with redraw so that the bar repaints once with the full range.
    SendDlgItemMessageW(page, r.bar, TBM_SETRANGEMAX, TRUE, r.maximum);
    const int pos = PositionOf(RowValue(a, i), r.scale);
    SendDlgItemMessageW(page, r.bar, TBM_SETPOS, TRUE, pos);
    CheckDlgButton(page, r.box, pos != r.neutral ? BST_CHECKED : BST_UNCHECKED);
    SyncRow(page, r.box);
  }
  const float bias[3] = {a.red, a.green, a.blue};
  bool biasOn = false;
  for (int i = 0; i < 3; ++i) {
    SendDlgItemMessageW(page, kBiasBars[i], TBM_SETRANGEMIN, FALSE, -100);
    SendDlgItemMessageW(page, kBiasBars[i], TBM_SETRANGEMAX, TRUE, 100);
    const int pos = PositionOf(bias[i], 0.005);
    SendDlgItemMessageW(page, kBiasBars[i], TBM_SETPOS, TRUE, pos);
    biasOn = biasOn || pos != 0;
  }
  CheckDlgButton(page, kBiasBoxId, biasOn ? BST_CHECKED : BST_UNCHECKED);
  SyncRow(page, kBiasBoxId);
  CheckDlgButton(page, kInvertBoxId, a.invert ? BST_CHECKED : BST_UNCHECKED);
  UpdateLabels(page);
}

// Writes the page's values into a record (through the setters, so that its counts stay exact).
void StoreAdjustments(HWND page, ColorAdjustments* a) {
  for (int i = 0; i < kAdjustRowCount; ++i) {
    const AdjustRow& r = kAdjustRows[i];
    const bool on = IsDlgButtonChecked(page, r.box) == BST_CHECKED;
    const int pos = on ? BarPosition(page, r.bar) : r.neutral;
    SetRowValue(a, i, static_cast<float>(pos * r.scale));
  }
  const bool biasOn = IsDlgButtonChecked(page, kBiasBoxId) == BST_CHECKED;
  a->SetRed(biasOn ? static_cast<float>(BarPosition(page, kRedBarId) * 0.005) : 0.0f);
  a->SetGreen(biasOn ? static_cast<float>(BarPosition(page, kGreenBarId) * 0.005) : 0.0f);
  a->SetBlue(biasOn ? static_cast<float>(BarPosition(page, kBlueBarId) * 0.005) : 0.0f);
  a->SetInvert(IsDlgButtonChecked(page, kInvertBoxId) == BST_CHECKED);
}

// An entry without a record gets one only when some box is ticked; a failed allocation keeps the
// sheet open. An existing record is always rewritten, even with every box unticked.
LRESULT ApplyAdjustmentsPage(HWND page, InputFileEntry* e) {
  bool anyTicked = IsDlgButtonChecked(page, kBiasBoxId) == BST_CHECKED ||
                   IsDlgButtonChecked(page, kInvertBoxId) == BST_CHECKED;
  for (const AdjustRow& r : kAdjustRows) anyTicked = anyTicked || IsDlgButtonChecked(page, r.box) == BST_CHECKED;
  if (!e->adjustments) {
    if (!anyTicked) return PSNRET_NOERROR;
    e->adjustments = new (std::nothrow) ColorAdjustments;
    if (!e->adjustments) return PSNRET_INVALID;
    // The record is reset before StoreAdjustments writes the page's values into it.
    e->adjustments->Reset();
  }
  StoreAdjustments(page, e->adjustments);
  return PSNRET_NOERROR;
}

INT_PTR AdjustmentsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  SheetState* state = StateOf(page);
  switch (msg) {
    case WM_INITDIALOG:
      state = InitPage(page, lParam, kPageAdjustments);
      if (state && state->entry) InitAdjustmentsPage(page, *state->entry);
      return TRUE;
    case WM_HSCROLL:
      // Every trackbar move on the page refreshes all labels.
      UpdateLabels(page);
      return TRUE;
    case WM_COMMAND:
      // The invert box governs no bars, so every other button click goes to SyncRow.
      if (HIWORD(wParam) == BN_CLICKED && LOWORD(wParam) != kInvertBoxId) {
        SyncRow(page, LOWORD(wParam));
        UpdateLabels(page);
        return TRUE;
      }
      break;
    case WM_NOTIFY:
      if (IsSetActive(lParam, kPageAdjustments)) break;
      if (NotifyCode(lParam) == PSN_APPLY && state && state->entry) {
        SetWindowLongPtrW(page, DWLP_MSGRESULT, ApplyAdjustmentsPage(page, state->entry));
        return TRUE;
      }
      break;
    default:
      break;
  }
  return SharedPageHandler(page, msg, wParam, lParam);
}

// ---- "Preview" ------------------------------------------------------------------------------------

void ShowPreview(HWND page, SheetState* state) {
  // A new pane with a white background is made on each activation.
  delete state->pane;
  state->pane = new (std::nothrow) PreviewPane(&g_ImageLoader,
                                               static_cast<HBRUSH>(GetStockObject(WHITE_BRUSH)),
                                               nullptr, true);
  if (!state->pane || !state->entry) return;
  const InputFileEntry& e = *state->entry;
  // What the other pages hold now, confirmed or not.
  auto* adjustments = new (std::nothrow) ColorAdjustments;
  if (!adjustments) return;
  // Starts from the entry's stored adjustments, or a reset record. Pages the user has not opened
  // have no window in pages[], so their stored values are used.
  if (e.adjustments) {
    *adjustments = *e.adjustments;
  } else {
    adjustments->Reset();
  }
  if (HWND adjust = state->pages[kPageAdjustments]) StoreAdjustments(adjust, adjustments);
  plat::WString alphaPath = e.alphaPath ? e.alphaPath : u"";
  // When the info page exists, its controls give the orientation and the alpha file; an unticked
  // alpha box means no alpha file.
  if (HWND info = state->pages[kPageFileInfo]) {
    adjustments->SetOrientation(PageOrientation(info));
    alphaPath = IsDlgButtonChecked(info, kAlphaCheckId) == BST_CHECKED
                    ? ItemText(info, kAlphaEditId, kFieldLength)
                    : plat::WString();
  }
  rgIFileReader* reader = nullptr;
  // If the source cannot be opened, the pane stays empty and the adjustments record is deleted.
  if (g_ImageLoader.OpenImageFile(&reader, e.sourcePath, true, nullptr) < 0 || !reader) {
    delete adjustments;
    return;
  }
  rgIFileReader* alpha = nullptr;
  // The alpha file is opened only if it exists, and a failed open leaves alpha null.
  if (!alphaPath.empty() && PathExists(alphaPath.c_str())) {
    if (g_ImageLoader.OpenImageFile(&alpha, alphaPath.c_str(), true, nullptr) < 0) alpha = nullptr;
  }
  state->pane->PreviewShowFile(GetDlgItem(page, kPreviewButtonId), reader, adjustments, alpha);
}

INT_PTR PreviewPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  SheetState* state = StateOf(page);
  switch (msg) {
    case WM_INITDIALOG:
      // The returned state is not needed here, because StateOf fetches it on every later message.
      InitPage(page, lParam, kPagePreview);
      return TRUE;
    case WM_NOTIFY:
      if (IsSetActive(lParam, kPagePreview)) {
        if (state) ShowPreview(page, state);
        break;
      }
      if (NotifyCode(lParam) == PSN_KILLACTIVE && state) {
        // The pane lives only while the preview page is active; the shared handler then accepts
        // the deactivation.
        delete state->pane;
        state->pane = nullptr;
      }
      break;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      // The pane paints the button only on a full redraw and only while it exists.
      if (item && item->CtlID == kPreviewButtonId && (item->itemAction & ODA_DRAWENTIRE) &&
          state && state->pane) {
        state->pane->PaintPreview(item->hDC, &item->rcItem);
        return TRUE;
      }
      break;
    }
    case WM_DESTROY:
      if (state) {
        delete state->pane;
        state->pane = nullptr;
      }
      break;
    default:
      break;
  }
  return SharedPageHandler(page, msg, wParam, lParam);
}

}  // namespace

int LastFileOptionsPage() { return g_lastPage; }

// Null when no sheet is running or the preview page is not active.
PreviewPane* CurrentFileOptionsPreview() { return g_running ? g_running->pane : nullptr; }

bool FileOptionsSheet(HWND owner, InputFileEntry* entry, int startPage) {
  // A null or empty entry opens no sheet.
  if (!entry || entry->IsEmpty()) return false;
  RegisterTemplates();
  SheetState state;
  state.entry = entry;
  // A negative start page reopens the last page shown, for example Adjustments when g_lastPage is
  // 2; an index past the last page falls back to 0.
  if (startPage < 0) startPage = g_lastPage;
  if (startPage >= kFileOptionsPageCount) startPage = 0;

  static const struct {
    int id;
    DLGPROC proc;
  } kPages[kFileOptionsPageCount] = {
      {kFileInfoPageId, FileInfoPageProc},
      {kMetadataPageId, MetadataPageProc},
      {kAdjustmentsPageId, AdjustmentsPageProc},
      {kPreviewPageId, PreviewPageProc},
  };
  PROPSHEETPAGEW pages[kFileOptionsPageCount] = {};
  for (int i = 0; i < kFileOptionsPageCount; ++i) {
    pages[i].dwSize = sizeof(PROPSHEETPAGEW);
    pages[i].dwFlags = PSP_DEFAULT;
    pages[i].hInstance = g_hInstance;
    pages[i].pszTemplate = MAKEINTRESOURCEW(kPages[i].id);
    pages[i].pfnDlgProc = kPages[i].proc;
    // Every page receives the same stack state, which outlives the modal PropertySheetW call.
    pages[i].lParam = reinterpret_cast<LPARAM>(&state);
  }
  PROPSHEETHEADERW header = {};
  header.dwSize = sizeof header;
  // No Apply button and no context-help button; confirmation happens only through OK.
  header.dwFlags = PSH_PROPSHEETPAGE | PSH_NOAPPLYNOW | PSH_USEHICON | PSH_NOCONTEXTHELP;
  header.hwndParent = owner;
  header.hInstance = g_hInstance;
  header.hIcon = GetDialogIcon(true);
  header.pszCaption = u"File options - Calvix v5.1";
  header.nPages = kFileOptionsPageCount;
  header.nStartPage = static_cast<UINT>(startPage);
  header.ppsp = pages;
  // The previous value is kept and restored after the sheet returns.
  SheetState* outer = g_running;
  g_running = &state;
  const INT_PTR result = PropertySheetW(&header);
  g_running = outer;
  // Deletes whatever pane remains once the sheet is closed; a null pane is deleted harmlessly.
  delete state.pane;
  // True only when PropertySheetW returns 1; cancel (0) and failure (-1) give false.
  return result == 1;
}
