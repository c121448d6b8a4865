// The output-format row controls that pages 302, 307 and 306 share, the helpers of the option
// pages, and the registration of their templates. The pages themselves are in OutputPage.cpp
// (302), MultipleFormatsPage.cpp (307), MoreOptionsPage.cpp (304) and IndexPage.cpp (306).
#include "app/Pages.h"

#include <cstdio>
#include <cstdlib>

#include "app/PagesInternal.h"
#include "app/Settings.h"
#include "app/ui/DialogHelpers.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "core/text/TextConvert.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

namespace pages {

namespace {

// Sizes offered in the size combos (resize box of page 302, thumbnail box of page 306).
constexpr uint16_t kSizes[][2] = {
    {16, 16},     {32, 32},     {64, 64},     {80, 60},     {100, 75},    {160, 120},
    {320, 240},   {512, 384},   {640, 480},   {720, 576},   {800, 600},   {1024, 768},
    {1152, 864},  {1280, 720},  {1280, 960},  {1280, 1024}, {1365, 768},  {1600, 1200},
    {1680, 1050}, {1920, 1080}, {1920, 1200}, {1920, 1440}, {2048, 1536}};

}  // namespace

plat::WString Format(const char* format, int32_t a) {
  char text[48];
  std::snprintf(text, sizeof text, format, a);
  return plat::Widen(text);
}

void CopyText(char16_t* dest, size_t size, const char16_t* text) {
  if (size == 0) return;
  size_t i = 0;
  for (; text && text[i] && i + 1 < size; ++i) dest[i] = text[i];
  dest[i] = 0;
}

void SetText8(HWND page, int id, const char* text) {
  char16_t wide[kIndexTextLength] = {};
  Cp1252ToUtf16(wide, text, kIndexTextLength, -1);
  SetDlgItemTextW(page, id, wide);
  // Long texts are shown from their start.
  SendDlgItemMessageW(page, id, EM_SETSEL, 0, 0);
}

void GetText8(HWND page, int id, char* dest) {
  char16_t wide[129] = {};
  GetDlgItemTextW(page, id, wide, 129);
  Utf16ToCp1252(dest, wide, kIndexTextLength, -1);
}

bool CommandIs(WPARAM wParam, int id, UINT code) {
  return LOWORD(wParam) == id && HIWORD(wParam) == code;
}

INT_PTR Colored(HWND page, UINT msg, WPARAM wParam, LPARAM lParam, const int* captions,
                int captionCount, const int* notes, int noteCount) {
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
  if (sheetPage && sheetPage->lParam)
    SetWindowLongPtrW(page, DWLP_USER, static_cast<LONG_PTR>(sheetPage->lParam));
}

int RowsInUse() {
  const uint32_t n = g_AppSettings.iOutFormats;
  return n < 1 ? 1 : (n > static_cast<uint32_t>(kMaxOutputFormats) ? kMaxOutputFormats
                                                                    : static_cast<int>(n));
}

int32_t ReadRowParameter(HWND page, int row, int32_t def) {
  return GetDlgItemNumber(page, RowParamId(row), def);
}

void FillSizeCombo(HWND page, int id, uint32_t width, uint32_t height) {
  SendDlgItemMessageW(page, id, CB_RESETCONTENT, 0, 0);
  for (const auto& size : kSizes) {
    char text[32];
    std::snprintf(text, sizeof text, "%d x %d", size[0], size[1]);
    ComboAddItem(page, id, plat::Widen(text).c_str(), 0);
  }
  // The fields are shown as "%d" shows them.
  char current[48];
  std::snprintf(current, sizeof current, "%d x %d", static_cast<int32_t>(width),
                static_cast<int32_t>(height));
  SetDlgItemTextW(page, id, plat::Widen(current).c_str());
}

bool ReadSizeCombo(HWND page, int id, uint32_t* width, uint32_t* height) {
  char16_t text[64] = {};
  GetDlgItemTextW(page, id, text, 64);
  char narrow[64] = {};
  for (int i = 0; i < 63 && text[i]; ++i)
    narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  // "%d x %d": blanks, a number, blanks, "x", blanks, a number. strtoll saturates, so a long
  // row of digits stays a (too large) number instead of wrapping.
  const char* p = narrow;
  char* end = nullptr;
  const long long w = std::strtoll(p, &end, 10);
  if (end == p) return false;
  p = end;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != 'x') return false;
  ++p;
  const long long h = std::strtoll(p, &end, 10);
  if (end == p) return false;
  // A side below 1 is no size.
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}

}  // namespace pages

using pages::CopyText;
using pages::Format;
using pages::RowsInUse;

// ---- row operations ------------------------------------------------------------------------------

int ComboAddItem(HWND page, int id, const char16_t* text, LPARAM data) {
  const LRESULT index = SendDlgItemMessageW(page, id, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text));
  if (index < 0) return -1;
  SendDlgItemMessageW(page, id, CB_SETITEMDATA, static_cast<WPARAM>(index), data);
  return static_cast<int>(index);
}

void FindWriterOption(int32_t formatIndex, const char16_t* name, uint32_t* colorMask,
                      uint8_t* paramKind) {
  *colorMask = 0;
  *paramKind = 0;
  const char16_t* option = nullptr;
  uint32_t mask = 0;
  uint8_t kind = 0;
  for (int32_t i = 0; g_FormatRegistry.GetWriterOption(formatIndex, i, &option, &mask, &kind); ++i) {
    if (option && name && plat::WStringView(option) == plat::WStringView(name)) {
      *colorMask = mask;
      *paramKind = kind;
      return;
    }
  }
}

void OnColorFormatChange(HWND page, int row, bool dependent) {
  AppSettings& s = g_AppSettings;
  s.rows[row].iColorFormat = static_cast<uint32_t>(GetComboSelData(page, RowColorId(row), 0));
  if (dependent && row == 0) {
    uint32_t bits = 0;
    GetColorFormatName(s.rows[0].iColorFormat, &bits);
    EnableControl(page, kDitherCheckId, bits < 24);
    const bool palette = bits >= 1 && bits <= 8 && s.rows[0].iColorFormat != CF_GRAY8;
    EnableControl(page, kFixedPaletteCheckId, palette);
    EnableControl(page, kSharedPaletteCheckId, palette);
  }
}

namespace {

// The row's parameter once its writer option is of kind (it was of oldKind): another kind starts
// again from the value last used for that kind; an option without a parameter has none. Whether
// the option has one.
bool SettleRowParameter(OutputFormatRow* r, uint8_t oldKind, uint8_t kind) {
  const AppSettings& s = g_AppSettings;
  const int32_t* last = kind == WPK_QUALITY   ? &s.iLastQualityPercent
                        : kind == WPK_FACTOR  ? &s.iLastXFactor
                        : kind == WPK_SIZE_KB ? &s.iLastSizeKB
                                              : nullptr;
  if (kind != oldKind || !last) r->iCompParam = 0;
  if (last && r->iCompParam == 0) r->iCompParam = *last;
  return last != nullptr;
}

}  // namespace

void ShowRowParameter(HWND page, int row, bool dependent) {
  AppSettings& s = g_AppSettings;
  OutputFormatRow& r = s.rows[row];
  uint32_t oldMask = 0, mask = 0;
  uint8_t oldKind = 0, kind = 0;
  FindWriterOption(r.iFormatId, r.szSubFormat, &oldMask, &oldKind);
  const LRESULT selection = SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETCURSEL, 0, 0);
  // The combo's current text becomes the row's sub-format (empty when the format lists no
  // writer options).
  char16_t name[256] = {};
  if (selection >= 0) {
    const LRESULT length =
        SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETLBTEXTLEN, selection, 0);
    if (length >= 0 && length < 256)
      SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETLBTEXT, selection,
                          reinterpret_cast<LPARAM>(name));
  }
  CopyText(r.szSubFormat, kSubFormatLength, name);
  FindWriterOption(r.iFormatId, r.szSubFormat, &mask, &kind);
  const bool hasParameter = SettleRowParameter(&r, oldKind, kind);
  const bool inUse = row < RowsInUse();
  constexpr const char* kShown[] = {"", "%d %%", "%d x", "%d KB"};
  SetDlgItemTextW(page, RowParamId(row),
                  hasParameter ? Format(kShown[kind], r.iCompParam).c_str() : u"");
  EnableControl(page, RowParamId(row), inUse && hasParameter);

  SendDlgItemMessageW(page, RowColorId(row), CB_RESETCONTENT, 0, 0);
  int selected = ComboAddItem(page, RowColorId(row), u"Auto color", static_cast<LPARAM>(mask));
  for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if (!(mask & bit)) continue;
    const char16_t* colorName = GetColorFormatName(bit, nullptr);
    const int item = ComboAddItem(page, RowColorId(row), colorName ? colorName : u"", bit);
    if (bit == r.iColorFormat && item >= 0) selected = item;
  }
  SendDlgItemMessageW(page, RowColorId(row), CB_SETCURSEL, selected < 0 ? 0 : selected, 0);
  OnColorFormatChange(page, row, dependent);
}

void FillSubFormats(HWND page, int row, bool dependent) {
  OutputFormatRow& r = g_AppSettings.rows[row];
  r.iFormatId = static_cast<int32_t>(GetComboSelData(page, RowFormatId(row), 0));
  SendDlgItemMessageW(page, RowSubFormatId(row), CB_RESETCONTENT, 0, 0);
  int selected = 0;
  const char16_t* name = nullptr;
  for (int32_t i = 0; g_FormatRegistry.GetWriterOption(r.iFormatId, i, &name, nullptr, nullptr);
       ++i) {
    const int item = ComboAddItem(page, RowSubFormatId(row), name ? name : u"", i);
    if (name && plat::WStringView(name) == plat::WStringView(r.szSubFormat) && item >= 0)
      selected = item;
  }
  SendDlgItemMessageW(page, RowSubFormatId(row), CB_SETCURSEL, selected, 0);
  ShowRowParameter(page, row, dependent);
}

void FillRowControls(HWND page, int row, bool dependent) {
  const OutputFormatRow& r = g_AppSettings.rows[row];
  SendDlgItemMessageW(page, RowFormatId(row), CB_RESETCONTENT, 0, 0);
  int selected = 0;
  int32_t index = 0;
  const char16_t* extension = nullptr;
  const char16_t* description = nullptr;
  while (g_FormatRegistry.NextWritableFormat(&index, &extension, &description)) {
    plat::WString text;
    for (const char16_t* p = extension ? extension : u""; *p; ++p)
      text.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - 32) : *p);
    text += u" - ";
    text += description ? description : u"";
    const int item = ComboAddItem(page, RowFormatId(row), text.c_str(), index);
    if (index == r.iFormatId && item >= 0) selected = item;
    ++index;
  }
  SendDlgItemMessageW(page, RowFormatId(row), CB_SETCURSEL, selected, 0);
  const bool inUse = row < RowsInUse();
  SetCheck(page, RowCheckId(row), inUse);
  EnableControl(page, RowFormatId(row), inUse);
  EnableControl(page, RowSubFormatId(row), inUse);
  EnableControl(page, RowColorId(row), inUse);
  FillSubFormats(page, row, dependent);
}

int32_t TakeRowAsShown(int row) {
  AppSettings& s = g_AppSettings;
  OutputFormatRow& r = s.rows[row];
  // The format combo lists the writable formats in order and selects the row's, else its first
  // item; an empty combo selects nothing and gives 0.
  int32_t first = -1, chosen = -1;
  int32_t index = 0;
  while (g_FormatRegistry.NextWritableFormat(&index, nullptr, nullptr)) {
    if (first < 0) first = index;
    if (index == r.iFormatId && chosen < 0) chosen = index;
    ++index;
  }
  r.iFormatId = chosen >= 0 ? chosen : first >= 0 ? first : 0;

  // The sub-format combo lists the format's writer options and selects the row's (the last of
  // that name), else its first item; an empty combo gives an empty name.
  plat::WString name;
  bool listed = false;
  const char16_t* option = nullptr;
  for (int32_t i = 0; g_FormatRegistry.GetWriterOption(r.iFormatId, i, &option, nullptr, nullptr);
       ++i) {
    const plat::WString text = option ? option : u"";
    if (!listed) name = text;
    listed = true;
    if (option && plat::WStringView(option) == plat::WStringView(r.szSubFormat)) {
      name = text;
    }
  }
  if (name.size() >= 256) name.clear();  // longer than the page reads back
  uint32_t oldMask = 0, mask = 0;
  uint8_t oldKind = 0, kind = 0;
  FindWriterOption(r.iFormatId, r.szSubFormat, &oldMask, &oldKind);
  CopyText(r.szSubFormat, kSubFormatLength, name.c_str());
  FindWriterOption(r.iFormatId, r.szSubFormat, &mask, &kind);
  const bool hasParameter = SettleRowParameter(&r, oldKind, kind);
  // The colour combo holds "Auto color" (the whole mask) and each colour format of the mask.
  const uint32_t color = r.iColorFormat;
  const bool offered = color != 0 && (color & (color - 1)) == 0 && (mask & color) != 0;
  if (!offered) r.iColorFormat = mask;
  return hasParameter ? r.iCompParam : 0;
}

void OnRowCheck(HWND page, int row) {
  AppSettings& s = g_AppSettings;
  const int before = RowsInUse();
  // Checking row i uses rows 0..i; unchecking it leaves rows 0..i-1 (row 0 always stays).
  int after;
  if (IsChecked(page, RowCheckId(row))) {
    after = row + 1;
  } else {
    after = row < 1 ? 1 : row;
  }
  s.iOutFormats = static_cast<uint32_t>(after);
  const int low = before < after ? before : after;
  const int high = before < after ? after : before;
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    if ((i >= low && i < high) || i == row) FillRowControls(page, i, false);
  }
}


void RegisterOptionPages() {
  RegisterDialogTemplate(&pages::OutputOptionsTemplate());
  RegisterDialogTemplate(&pages::MultipleFormatsTemplate());
  RegisterDialogTemplate(&pages::MoreOptionsTemplate());
  RegisterDialogTemplate(&pages::IndexOptionsTemplate());
}
