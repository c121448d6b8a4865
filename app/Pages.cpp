// The output-format row controls that pages 302, 307 and 306 share, the helpers of the option
// pages between their controls and their models, and the registration of their templates. The
// pages themselves are in OutputPage.cpp (302), MultipleFormatsPage.cpp (307),
// MoreOptionsPage.cpp (304) and IndexPage.cpp (306); their models in PageModels.cpp.
#include "app/Pages.h"

#include "app/PageModels.h"
#include "app/PagesInternal.h"
#include "app/Settings.h"
#include "app/ui/DialogHelpers.h"
#include "app/ui/UiKit.h"
#include "platform/WString.h"

namespace pages {

// True only when both the control id in the low word of wParam and the notification code in its
// high word match, so one control's other notifications, or another control sending the same code,
// are not taken.
bool CommandIs(WPARAM wParam, int id, UINT code) {
  return LOWORD(wParam) == id && HIWORD(wParam) == code;
}

INT_PTR Colored(HWND page, UINT msg, WPARAM wParam, LPARAM lParam, const int* captions,
                int captionCount, const int* notes, int noteCount) {
  // The background brush comes from HandleCtlColor first; only the text colour is changed
  // afterwards. An id listed both as caption and as note ends with the note colour, since notes
  // are applied last.
  const INT_PTR brush = HandleCtlColor(page, msg, wParam, lParam);
  const int id = GetDlgCtrlID(reinterpret_cast<HWND>(lParam));
  HDC dc = reinterpret_cast<HDC>(wParam);
  for (int i = 0; i < captionCount; ++i)
    if (captions[i] == id) SetTextColor(dc, kCaptionColor);
  for (int i = 0; i < noteCount; ++i)
    if (notes[i] == id) SetTextColor(dc, kNoteColor);
  return brush;
}

void StoreBatchPointer(HWND page, LPARAM lParam) {
  const auto* sheetPage = reinterpret_cast<const PROPSHEETPAGEW*>(lParam);
  // lParam of WM_INITDIALOG is the sheet page; its own lParam is kept in DWLP_USER. A null page or
  // a zero lParam leaves DWLP_USER as it was.
  if (sheetPage && sheetPage->lParam)
    SetWindowLongPtrW(page, DWLP_USER, static_cast<LONG_PTR>(sheetPage->lParam));
}

plat::WString ReadText(HWND page, int id, int units) {
  plat::WString text(static_cast<size_t>(units), u'\0');
  // At most units - 1 characters are copied plus the terminator, e.g. 127 with units 128.
  GetDlgItemTextW(page, id, text.data(), units);
  // Cut at the terminator so the string's length is the text's, not the buffer's.
  text.resize(plat::WStrLen(text.c_str()));
  return text;
}

void ShowText(HWND page, int id, const plat::WString& text) {
  SetDlgItemTextW(page, id, text.c_str());
  // Long texts are shown from their start.
  SendDlgItemMessageW(page, id, EM_SETSEL, 0, 0);
}

void FillCombo(HWND page, int id, const ChoiceList& choices) {
  SendDlgItemMessageW(page, id, CB_RESETCONTENT, 0, 0);
  for (const ChoiceList::Item& item : choices.items)
    ComboAddItem(page, id, item.text.c_str(), static_cast<LPARAM>(item.data));
  // With -1 nothing is selected after the reset, which lets the edit of a drop-down combo show its
  // own value.
  if (choices.selected >= 0)
    SendDlgItemMessageW(page, id, CB_SETCURSEL, static_cast<WPARAM>(choices.selected), 0);
}

void FillComboWithEdit(HWND page, int id, const ChoiceList& choices, const plat::WString& text) {
  FillCombo(page, id, choices);
  // The text is set after filling, so the reset and the selection cannot replace what the edit
  // shows.
  SetDlgItemTextW(page, id, text.c_str());
}

ChoiceList ReadCombo(HWND page, int id) {
  ChoiceList choices;
  const LRESULT count = SendDlgItemMessageW(page, id, CB_GETCOUNT, 0, 0);
  for (LRESULT i = 0; i < count; ++i)
    choices.Add(plat::WString(),
                SendDlgItemMessageW(page, id, CB_GETITEMDATA, static_cast<WPARAM>(i), 0));
  const LRESULT selection = SendDlgItemMessageW(page, id, CB_GETCURSEL, 0, 0);
  // CB_ERR (no selection) becomes -1, so SelectedData returns its default.
  choices.selected = selection >= 0 && selection < count ? static_cast<int>(selection) : -1;
  return choices;
}

}  // namespace pages

// ---- row controls --------------------------------------------------------------------------------

int ComboAddItem(HWND page, int id, const char16_t* text, LPARAM data) {
  const LRESULT index =
      SendDlgItemMessageW(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  // A failed add (CB_ERR or CB_ERRSPACE) returns -1 and sets no data.
  if (index < 0) return -1;
  SendDlgItemMessageW(page, id, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
  return static_cast<int>(index);
}

namespace {

// The dithering and palette switches of page 302 follow row 0's colour format.
void ShowPaletteSwitches(HWND page, int row, bool dependent) {
  // Only row 0 of page 302 drives these switches. Other rows and pages pass dependent false.
  if (!dependent || row != 0) return;
  // Read from the settings, so the row's colour must already have been taken in before this is
  // called.
  const PaletteSwitches switches = PaletteSwitchesFor(g_AppSettings.rows[0].iColorFormat);
  EnableControl(page, kDitherCheckId, switches.dither);
  EnableControl(page, kFixedPaletteCheckId, switches.palettes);
  EnableControl(page, kSharedPaletteCheckId, switches.palettes);
}

// The parameter and the colour formats of the row's writer option.
void ShowRowOption(HWND page, int row, const OutputRowModel& model, bool dependent) {
  SetDlgItemTextW(page, RowParamId(row), model.parameter.c_str());
  // The edit is enabled only while the row is in use and its option takes a number.
  EnableControl(page, RowParamId(row), model.inUse && model.hasParameter);
  pages::FillCombo(page, RowColorId(row), model.colors);
  ShowPaletteSwitches(page, row, dependent);
}

// The writer options of the row's format, then the option's parameter and colours.
void ShowRowSubFormats(HWND page, int row, const OutputRowModel& model, bool dependent) {
  pages::FillCombo(page, RowSubFormatId(row), model.subFormats);
  ShowRowOption(page, row, model, dependent);
}

}  // namespace

void ShowRowControls(HWND page, int row, const OutputRowModel& model, bool dependent) {
  pages::FillCombo(page, RowFormatId(row), model.formats);
  SetCheck(page, RowCheckId(row), model.inUse);
  EnableControl(page, RowFormatId(row), model.inUse);
  EnableControl(page, RowSubFormatId(row), model.inUse);
  EnableControl(page, RowColorId(row), model.inUse);
  ShowRowSubFormats(page, row, model, dependent);
}

void FillRowControls(HWND page, int row, bool dependent) {
  // ShowRow also writes its corrections (first writable format, first writer option) into
  // g_AppSettings.
  ShowRowControls(page, row, ShowRow(g_AppSettings, row), dependent);
}

void FillSubFormats(HWND page, int row, bool dependent) {
  OutputRowModel model;
  TakeRowFormat(g_AppSettings, row,
                static_cast<int32_t>(pages::ReadCombo(page, RowFormatId(row)).SelectedData(0)),
                &model);
  ShowRowSubFormats(page, row, model, dependent);
}

void ShowRowParameter(HWND page, int row, bool dependent) {
  // The combo's current text becomes the row's sub-format (none when the format lists no writer
  // options).
  plat::WString name;
  const LRESULT selection = SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETCURSEL, 0, 0);
  if (selection >= 0) {
    const LRESULT length =
        SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETLBTEXTLEN, selection, 0);
    if (length >= 0) {
      name.assign(static_cast<size_t>(length) + 1, u'\0');
      SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETLBTEXT, selection,
                          reinterpret_cast<LPARAM>(name.data()));
      name.resize(plat::WStrLen(name.c_str()));
    }
  }
  OutputRowModel model;
  // An empty name when nothing is selected, e.g. a format with no writer options.
  TakeRowSubFormat(g_AppSettings, row, name, &model);
  ShowRowOption(page, row, model, dependent);
}

void OnColorFormatChange(HWND page, int row, bool dependent) {
  TakeRowColor(g_AppSettings, row,
               static_cast<uint32_t>(pages::ReadCombo(page, RowColorId(row)).SelectedData(0)));
  ShowPaletteSwitches(page, row, dependent);
}

void OnRowCheck(HWND page, int row) {
  AppSettings& s = g_AppSettings;
  const int before = RowsInUse(s);
  const int after = RowsInUseAfterCheck(row, IsChecked(page, RowCheckId(row)));
  s.iOutFormats = static_cast<uint32_t>(after);
  // Rows between the old and new counts change state and are refilled. For example, with 3 in use,
  // checking row 5 gives 6 and refills rows 3..5. Unchecking row 1 with 4 in use gives 1 and
  // refills rows 1..3.
  const int low = before < after ? before : after;
  const int high = before < after ? after : before;
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    // The clicked row is always refilled. Row 0 clicked to unchecked stays in use, and refilling
    // ticks its box again.
    if ((i >= low && i < high) || i == row) FillRowControls(page, i, false);
  }
}


void RegisterOptionPages() {
  RegisterDialogTemplate(&pages::OutputOptionsTemplate());
  RegisterDialogTemplate(&pages::MultipleFormatsTemplate());
  RegisterDialogTemplate(&pages::MoreOptionsTemplate());
  RegisterDialogTemplate(&pages::IndexOptionsTemplate());
}
