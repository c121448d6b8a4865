// The option pages of the wizard and the output-format row controls they share.
#include "app/Pages.h"

#include <cstdio>
#include <cstdlib>

#include "app/Output.h"
#include "app/Settings.h"
#include "app/Startup.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"
#include "core/foundation/ColorFormat.h"
#include "core/text/TextConvert.h"
#include "formats/framework/FormatRegistry.h"

namespace {

// ---- templates ---------------------------------------------------------------------------------

constexpr DWORD kTab = WS_TABSTOP;

const DialogItem kOutputOptionsItems[] = {
    {1241, CtlKind::Static, u"Output directory", 7, 4, 200, 10, SS_NOPREFIX},
    {1250 + 100, CtlKind::Static, u"Out-path:", 14, 18, 36, 9, SS_NOPREFIX},
    {kOutDirEditId, CtlKind::Edit, u"", 52, 16, 276, 13, kTab | ES_AUTOHSCROLL},
    {kOutDirBrowseId, CtlKind::PushButton, u"...", 332, 16, 20, 13, kTab},
    {kSaveInSrcDirsCheckId, CtlKind::CheckBox, u"Save in same directory as source", 14, 33, 170,
     10, kTab},
    {kOverwriteCheckId, CtlKind::CheckBox, u"Overwrite existing files without prompting", 14, 45,
     170, 10, kTab},
    {kSkipExistingCheckId, CtlKind::CheckBox, u"Skip existing files without prompting", 14, 57,
     170, 10, kTab},
    {kDeleteSrcCheckId, CtlKind::CheckBox, u"Delete source files", 190, 33, 160, 10, kTab},
    {kKeepSubDirsCheckId, CtlKind::CheckBox, u"Keep the input path sub-directory structure:", 190,
     45, 165, 10, kTab},
    {kKeepLevelsEditId, CtlKind::Edit, u"", 200, 57, 24, 12, kTab | ES_NUMBER},
    {kKeepLevelsComboId, CtlKind::ComboList, nullptr, 228, 57, 124, 60, kTab},
    {1242, CtlKind::Static, u"Output format", 7, 74, 200, 10, SS_NOPREFIX},
    {1351, CtlKind::Static, u"File format:", 14, 88, 46, 9, SS_NOPREFIX},
    {RowFormatId(0), CtlKind::ComboList, nullptr, 62, 86, 180, 120, kTab},
    {RowSubFormatId(0), CtlKind::ComboList, nullptr, 246, 86, 106, 80, kTab},
    {RowColorId(0), CtlKind::ComboList, nullptr, 62, 102, 110, 120, kTab},
    {RowParamId(0), CtlKind::Edit, u"", 176, 102, 50, 12, kTab},
    {kDitherCheckId, CtlKind::CheckBox, u"Use dithering if reducing color depth", 14, 120, 170,
     10, kTab},
    {kFixedPaletteCheckId, CtlKind::CheckBox, u"Use fixed Windows standard palette", 14, 132, 170,
     10, kTab},
    {kSharedPaletteCheckId, CtlKind::CheckBox, u"Use shared palette for all files", 190, 120,
     165, 10, kTab},
    {1243, CtlKind::Static, u"Further options", 7, 148, 200, 10, SS_NOPREFIX},
    {kMoreOptionsCheckId, CtlKind::CheckBox, u"Select more options (more on 'Next >')", 14, 162,
     170, 10, kTab},
    {kMultipleFormatsCheckId, CtlKind::CheckBox, u"Multiple output formats (more on 'Next >')",
     14, 174, 170, 10, kTab},
    {kIndexCheckId, CtlKind::CheckBox, u"Create image index (more on 'Next >')", 190, 162, 165,
     10, kTab},
};

const DialogTemplate kOutputOptionsTemplate = {
    kOutputOptionsDialogId, u"Select output options", 360, 188, 0, 0, nullptr, 8, 0,
    kOutputOptionsItems,
    static_cast<int>(sizeof kOutputOptionsItems / sizeof kOutputOptionsItems[0]),
};

// Page 307: eight rows and the sub-directory switch.
constexpr short kRowTop = 20;
constexpr short kRowStep = 17;
#define CALVIX_ROW(i, label)                                                                     \
  {RowCheckId(i), CtlKind::CheckBox, label, 14, kRowTop + (i) * kRowStep + 1, 36, 10, kTab},     \
  {RowFormatId(i), CtlKind::ComboList, nullptr, 52, kRowTop + (i) * kRowStep, 150, 120, kTab},  \
  {RowSubFormatId(i), CtlKind::ComboList, nullptr, 206, kRowTop + (i) * kRowStep, 66, 80, kTab}, \
  {RowColorId(i), CtlKind::ComboList, nullptr, 276, kRowTop + (i) * kRowStep, 46, 120, kTab},    \
  {RowParamId(i), CtlKind::Edit, u"", 326, kRowTop + (i) * kRowStep, 28, 12, kTab}

const DialogItem kMultipleFormatsItems[] = {
    {1250, CtlKind::Static, u"Output formats", 7, 4, 200, 10, SS_NOPREFIX},
    CALVIX_ROW(0, u"Out 1:"), CALVIX_ROW(1, u"Out 2:"), CALVIX_ROW(2, u"Out 3:"),
    CALVIX_ROW(3, u"Out 4:"), CALVIX_ROW(4, u"Out 5:"), CALVIX_ROW(5, u"Out 6:"),
    CALVIX_ROW(6, u"Out 7:"), CALVIX_ROW(7, u"Out 8:"),
    {kMultiSubDirsCheckId, CtlKind::CheckBox,
     u"Save each output format to a separate sub-directory (named like \"\\file format - "
     u"sub-format - color format\\\")",
     14, 162, 340, 20, kTab | BS_MULTILINE},
};
#undef CALVIX_ROW

const DialogTemplate kMultipleFormatsTemplate = {
    kMultipleFormatsDialogId, u"Select multiple output formats", 360, 188, 0, 0, nullptr, 8, 0,
    kMultipleFormatsItems,
    static_cast<int>(sizeof kMultipleFormatsItems / sizeof kMultipleFormatsItems[0]),
};

const DialogItem kMoreOptionsItems[] = {
    {1248, CtlKind::Static, u"Image processing", 7, 4, 200, 10, SS_NOPREFIX},
    {kUnditherCheckId, CtlKind::CheckBox, u"Apply an undithering filter to input images", 14, 18,
     300, 10, kTab},
    {1249, CtlKind::Static, u"Batch", 7, 100, 200, 10, SS_NOPREFIX},
    {kLogFileCheckId, CtlKind::CheckBox, u"Create log file", 14, 114, 160, 10, kTab},
    {kNoErrorPromptsCheckId, CtlKind::CheckBox, u"Don't show error messages", 190, 114, 160, 10,
     kTab},
    {kAsciiNamesCheckId, CtlKind::CheckBox,
     u"Translate output file names into 7-bit ASCII (to ensure compatibility with all file "
     u"systems)",
     14, 128, 340, 10, kTab},
    {1252, CtlKind::Static, u"Index", 7, 148, 200, 10, SS_NOPREFIX},
    {kIndexCheckId, CtlKind::CheckBox, u"Create image index (options shown on Next >)", 14, 162,
     300, 10, kTab},
};

const DialogTemplate kMoreOptionsTemplate = {
    kMoreOptionsDialogId, u"Select more options", 360, 188, 0, 0, nullptr, 8, 0,
    kMoreOptionsItems, static_cast<int>(sizeof kMoreOptionsItems / sizeof kMoreOptionsItems[0]),
};

const DialogItem kIndexOptionsItems[] = {
    {1251, CtlKind::Static, u"Thumbnails", 7, 4, 200, 10, SS_NOPREFIX},
    {1451, CtlKind::Static, u"File format:", 14, 18, 46, 9, SS_NOPREFIX},
    {RowFormatId(1), CtlKind::ComboList, nullptr, 62, 16, 150, 120, kTab},
    {RowSubFormatId(1), CtlKind::ComboList, nullptr, 216, 16, 80, 80, kTab},
    {RowColorId(1), CtlKind::ComboList, nullptr, 62, 32, 110, 120, kTab},
    {RowParamId(1), CtlKind::Edit, u"", 176, 32, 50, 12, kTab},
    {1452, CtlKind::Static, u"Maximum thumbnail size:", 14, 50, 90, 9, SS_NOPREFIX},
    {kThumbSizeComboId, CtlKind::ComboEdit, nullptr, 106, 48, 80, 120, kTab},
    {kThumbOnlyDownCheckId, CtlKind::CheckBox, u"Never enlarge", 192, 50, 90, 10, kTab},
    {1453, CtlKind::Static, u"Sub-directory:", 14, 66, 90, 9, SS_NOPREFIX},
    {kIconSubdirEditId, CtlKind::Edit, u"", 106, 64, 80, 12, kTab | ES_AUTOHSCROLL},
    {1454, CtlKind::Static, u"Columns per row:", 192, 66, 70, 9, SS_NOPREFIX},
    {kColumnsEditId, CtlKind::Edit, u"", 264, 64, 30, 12, kTab | ES_NUMBER},
    {1455, CtlKind::Static, u"Thumbnail spacing:", 192, 80, 70, 9, SS_NOPREFIX},
    {kSpacingEditId, CtlKind::Edit, u"", 264, 78, 30, 12, kTab | ES_NUMBER},
    {kShowNamesCheckId, CtlKind::CheckBox, u"Show file names", 14, 82, 90, 10, kTab},
    {kShowExtensionsCheckId, CtlKind::CheckBox, u"Show file extensions", 106, 82, 84, 10, kTab},
    {kShowResolutionCheckId, CtlKind::CheckBox, u"Show image resolutions", 14, 94, 90, 10, kTab},
    {kThumbBorderCheckId, CtlKind::CheckBox, u"Add borders to thumbnails", 106, 94, 110, 10,
     kTab},
    {1252, CtlKind::Static, u"HTML", 7, 108, 200, 10, SS_NOPREFIX},
    {kLinkNewWindowCheckId, CtlKind::CheckBox, u"Open image links new window", 14, 120, 130, 10,
     kTab},
    {1456, CtlKind::Static, u"<BODY> tag:", 150, 121, 44, 9, SS_NOPREFIX},
    {kBodyEditId, CtlKind::Edit, u"", 196, 119, 156, 12, kTab | ES_AUTOHSCROLL},
    {kIconUrlCheckId, CtlKind::CheckBox, u"Replace the thumbnail image paths with:", 14, 134,
     150, 10, kTab},
    {kIconUrlEditId, CtlKind::Edit, u"", 166, 133, 186, 12, kTab | ES_AUTOHSCROLL},
    {kLinkUrlCheckId, CtlKind::CheckBox, u"Replace the linked image paths with:", 14, 147, 150,
     10, kTab},
    {kLinkUrlEditId, CtlKind::Edit, u"", 166, 146, 186, 12, kTab | ES_AUTOHSCROLL},
    {kValidUrisCheckId, CtlKind::CheckBox,
     u"Translate forbidden characters into escape codes in HTTP paths (e.g. space into %20)",
     14, 161, 340, 10, kTab},
    {kIndexAsciiCheckId, CtlKind::CheckBox,
     u"Translate all image file names into 7-bit ASCII (required by many web-servers)", 14, 174,
     340, 10, kTab},
};

const DialogTemplate kIndexOptionsTemplate = {
    kIndexOptionsDialogId, u"Select index options", 360, 188, 0, 0, nullptr, 8, 0,
    kIndexOptionsItems,
    static_cast<int>(sizeof kIndexOptionsItems / sizeof kIndexOptionsItems[0]),
};

// Thumbnail sizes offered (the list of page 302's resize sizes).
constexpr uint16_t kSizes[][2] = {
    {16, 16},     {32, 32},     {64, 64},     {80, 60},     {100, 75},    {160, 120},
    {320, 240},   {512, 384},   {640, 480},   {720, 576},   {800, 600},   {1024, 768},
    {1152, 864},  {1280, 720},  {1280, 960},  {1280, 1024}, {1365, 768},  {1600, 1200},
    {1680, 1050}, {1920, 1080}, {1920, 1200}, {1920, 1440}, {2048, 1536}};

// ---- small helpers -----------------------------------------------------------------------------

plat::WString Widen(const char* text) {
  plat::WString out;
  for (; *text; ++text) out.push_back(static_cast<unsigned char>(*text));
  return out;
}

plat::WString Format(const char* format, int32_t a) {
  char text[48];
  std::snprintf(text, sizeof text, format, a);
  return Widen(text);
}

void CopyText(char16_t* dest, size_t size, const char16_t* text) {
  size_t i = 0;
  for (; text && text[i] && i + 1 < size; ++i) dest[i] = text[i];
  dest[i] = 0;
}

void SetText8(HWND page, int id, const char* text) {
  char16_t wide[kIndexTextLength] = {};
  Cp1252ToUtf16(wide, text, kIndexTextLength, -1);
  SetDlgItemTextW(page, id, wide);
}

// An 8-bit index text of at most 128 characters.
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

// A row parameter typed on a page; def when nothing can be read.
int32_t ReadRowParameter(HWND page, int row, int32_t def) {
  return GetDlgItemNumber(page, RowParamId(row), def);
}

}  // namespace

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

void ShowRowParameter(HWND page, int row, bool dependent) {
  AppSettings& s = g_AppSettings;
  OutputFormatRow& r = s.rows[row];
  uint32_t oldMask = 0, mask = 0;
  uint8_t oldKind = 0, kind = 0;
  FindWriterOption(r.iFormatId, r.szSubFormat, &oldMask, &oldKind);
  const LRESULT selection = SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETCURSEL, 0, 0);
  if (selection >= 0) {
    char16_t name[256] = {};
    const LRESULT length =
        SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETLBTEXTLEN, selection, 0);
    if (length >= 0 && length < 256) {
      SendDlgItemMessageW(page, RowSubFormatId(row), CB_GETLBTEXT, selection,
                          reinterpret_cast<LPARAM>(name));
      CopyText(r.szSubFormat, kSubFormatLength, name);
    }
  }
  FindWriterOption(r.iFormatId, r.szSubFormat, &mask, &kind);
  if (kind != oldKind) r.iCompParam = 0;
  const bool inUse = row < RowsInUse();
  switch (kind) {
    case 1:
      if (r.iCompParam == 0) r.iCompParam = s.iLastQualityPercent;
      SetDlgItemTextW(page, RowParamId(row), Format("%d %%", r.iCompParam).c_str());
      break;
    case 2:
      if (r.iCompParam == 0) r.iCompParam = s.iLastXFactor;
      SetDlgItemTextW(page, RowParamId(row), Format("%d x", r.iCompParam).c_str());
      break;
    case 3:
      if (r.iCompParam == 0) r.iCompParam = s.iLastSizeKB;
      SetDlgItemTextW(page, RowParamId(row), Format("%d KB", r.iCompParam).c_str());
      break;
    default:
      SetDlgItemTextW(page, RowParamId(row), u"");
      r.iCompParam = 0;
      break;
  }
  EnableControl(page, RowParamId(row), inUse && kind >= 1 && kind <= 3);

  SendDlgItemMessageW(page, RowColorId(row), CB_RESETCONTENT, 0, 0);
  int selected = ComboAddItem(page, RowColorId(row), u"Auto color", static_cast<LPARAM>(mask));
  for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if (!(mask & bit)) continue;
    const char16_t* name = GetColorFormatName(bit, nullptr);
    const int item = ComboAddItem(page, RowColorId(row), name ? name : u"", bit);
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

// ---- page 302: output options ----------------------------------------------------------------------

namespace {

void UpdateOutputOptionsEnabled(HWND page) {
  const bool srcDirs = IsChecked(page, kSaveInSrcDirsCheckId);
  const bool index = IsChecked(page, kIndexCheckId);
  EnableControl(page, kOutDirEditId, !(srcDirs && !index));
  EnableControl(page, kOutDirBrowseId, !(srcDirs && !index));
  EnableControl(page, kKeepSubDirsCheckId, !srcDirs);
  const bool keep = !srcDirs && IsChecked(page, kKeepSubDirsCheckId);
  EnableControl(page, kKeepLevelsEditId, keep);
  EnableControl(page, kKeepLevelsComboId, keep);
  EnableControl(page, kMultipleFormatsCheckId, !index);
}

void LoadOutputOptions(HWND page) {
  const AppSettings& s = g_AppSettings;
  SetDlgItemTextW(page, kOutDirEditId, s.bSaveInSrcDirs ? u"" : s.szOutDir);
  FillRowControls(page, 0, true);
  SetCheck(page, kSaveInSrcDirsCheckId, s.bSaveInSrcDirs);
  SetCheck(page, kOverwriteCheckId, s.bNoOverwritePrompt);
  SetCheck(page, kSkipExistingCheckId, s.bSkipExisting);
  SetCheck(page, kDeleteSrcCheckId, s.bDeleteSrcFiles);
  SetCheck(page, kKeepSubDirsCheckId, s.bKeepSubDirs);
  SetCheck(page, kDitherCheckId, s.options.ditherPalette);
  SetCheck(page, kFixedPaletteCheckId, s.options.fixedPalette);
  SetCheck(page, kSharedPaletteCheckId, s.options.givenPalette);
  const int64_t levels = s.iKeepSubDirLevels;
  SetDlgItemNumber(page, kKeepLevelsEditId,
                   static_cast<int32_t>(levels < 0 ? (-levels > INT32_MAX ? INT32_MAX : -levels)
                                                   : levels));
  SendDlgItemMessageW(page, kKeepLevelsComboId, CB_RESETCONTENT, 0, 0);
  ComboAddItem(page, kKeepLevelsComboId, u"lower levels of source path preserved", 0);
  ComboAddItem(page, kKeepLevelsComboId, u"upper levels of source path discarded", 1);
  SendDlgItemMessageW(page, kKeepLevelsComboId, CB_SETCURSEL, s.iKeepSubDirLevels >= 0 ? 1 : 0,
                      0);
  SetCheck(page, kMultipleFormatsCheckId, s.iOutFormats > 1 && !s.index.bIndex);
  SetCheck(page, kMoreOptionsCheckId, s.bShowMoreOptions);
  SetCheck(page, kIndexCheckId, s.index.bIndex);
  PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
}

void StoreOutputOptions(HWND page) {
  AppSettings& s = g_AppSettings;
  if (!s.bSaveInSrcDirs) GetDlgItemTextW(page, kOutDirEditId, s.szOutDir, kPathLength);
  OutputFormatRow& row0 = s.rows[0];
  int32_t value = ReadRowParameter(page, 0, 0);
  if (value > 0) {
    uint32_t mask = 0;
    uint8_t kind = 0;
    FindWriterOption(row0.iFormatId, row0.szSubFormat, &mask, &kind);
    if (kind == 1 && value > 100) value = 100;
    row0.iCompParam = value;
    if (kind == 1) s.iLastQualityPercent = value;
    if (kind == 2) s.iLastXFactor = value;
    if (kind == 3) s.iLastSizeKB = value;
  }
  s.bSaveInSrcDirs = IsChecked(page, kSaveInSrcDirsCheckId);
  s.bNoOverwritePrompt = IsChecked(page, kOverwriteCheckId);
  s.bSkipExisting = IsChecked(page, kSkipExistingCheckId);
  s.bDeleteSrcFiles = IsChecked(page, kDeleteSrcCheckId);
  s.bKeepSubDirs = IsChecked(page, kKeepSubDirsCheckId);
  const int64_t current = s.iKeepSubDirLevels;
  int64_t levels = GetDlgItemNumber(page, kKeepLevelsEditId,
                                    static_cast<int32_t>(current < 0 ? (-current > INT32_MAX
                                                                            ? INT32_MAX
                                                                            : -current)
                                                                     : current));
  if (levels < 0) levels = -levels;
  if (levels > INT32_MAX) levels = INT32_MAX;
  s.iKeepSubDirLevels = static_cast<int32_t>(
      SendDlgItemMessageW(page, kKeepLevelsComboId, CB_GETCURSEL, 0, 0) == 0 ? -levels : levels);
  const uint8_t dither = IsChecked(page, kDitherCheckId);
  s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette = dither;
  s.options.fixedPalette = IsChecked(page, kFixedPaletteCheckId);
  s.options.givenPalette = IsChecked(page, kSharedPaletteCheckId);
  s.bShowMoreOptions = IsChecked(page, kMoreOptionsCheckId);
  s.index.bIndex = IsChecked(page, kIndexCheckId);
  if (s.index.bIndex) s.iOutFormats = 2;
  if (!s.bShowMoreOptions) {
    // The more-options page is off: so are its options.
    s.bUndither = 0;
    s.eFrameType = 0;
    s.bCreateLogFile = 0;
    s.bUseAsciiFileNames = 0;
    s.bNoErrorPrompts = 0;
    s.adjustments.Reset();
  }
}

}  // namespace

INT_PTR OutputOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {1241, 1242, 1243};
      static const int kNotes[] = {1244, 1245, 1246, 1247};
      return Colored(page, msg, wParam, lParam, kCaptions, 3, kNotes, 4);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { LoadOutputOptions(page); return TRUE; }
      if (id == kCmdStoreControls) { StoreOutputOptions(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateOutputOptionsEnabled(page); return TRUE; }
      if (CommandIs(wParam, RowFormatId(0), CBN_SELCHANGE)) { FillSubFormats(page, 0, true); return TRUE; }
      if (CommandIs(wParam, RowSubFormatId(0), CBN_SELCHANGE)) { ShowRowParameter(page, 0, true); return TRUE; }
      if (CommandIs(wParam, RowColorId(0), CBN_SELCHANGE)) { OnColorFormatChange(page, 0, true); return TRUE; }
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (id) {
        case kOutDirBrowseId:
          if (BrowseOutputFolder(page)) SetDlgItemTextW(page, kOutDirEditId, s.szOutDir);
          return TRUE;
        case kSaveInSrcDirsCheckId:
          if (IsChecked(page, kSaveInSrcDirsCheckId) && !IsChecked(page, kIndexCheckId)) {
            GetDlgItemTextW(page, kOutDirEditId, s.szOutDir, kPathLength);
            SetDlgItemTextW(page, kOutDirEditId, u"");
          } else {
            SetDlgItemTextW(page, kOutDirEditId, s.szOutDir);
          }
          PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
          return TRUE;
        case kKeepSubDirsCheckId:
          PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
          return TRUE;
        case kMoreOptionsCheckId:
          s.bShowMoreOptions = IsChecked(page, kMoreOptionsCheckId);
          SetNextText(page, NextTextOfOutputOptions(s));
          return TRUE;
        case kIndexCheckId:
          s.index.bIndex = IsChecked(page, kIndexCheckId);
          if (!s.index.bIndex) s.iOutFormats = 1;
          SetCheck(page, kMultipleFormatsCheckId, false);
          SetNextText(page, NextTextOfOutputOptions(s));
          PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
          return TRUE;
        case kMultipleFormatsCheckId:
          if (IsChecked(page, kMultipleFormatsCheckId)) {
            if (s.iOutFormats < 2) s.iOutFormats = 2;
          } else {
            s.iOutFormats = 1;
          }
          SetNextText(page, NextTextOfOutputOptions(s));
          return TRUE;
        default:
          break;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr) break;
      switch (hdr->code) {
        case PSN_SETACTIVE:
          // The controls are filled before Next can be pressed (under "SILENT" it is pressed at
          // once), so that storing them keeps the settings.
          SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
          ActivatePage(page, PSWIZB_BACK | PSWIZB_NEXT, NextTextOfOutputOptions(s),
                       kOutputOptionsTitle, true);
          return AnswerNotify(page, 0);
        case PSN_WIZNEXT:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          if (!ValidateOutputDirectory(page)) return AnswerNotify(page, -1);
          return GoToPage(page, NextAfterOutputOptions(s));
        case PSN_WIZBACK:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          return AnswerNotify(page, 0);
        case PSN_HELP:
          ShowHelp(page, 0);
          return TRUE;
        case PSN_QUERYCANCEL:
          return AnswerNotify(page, FALSE);
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}

// ---- page 307: multiple output formats ---------------------------------------------------------------

INT_PTR MultipleFormatsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {1250};
      return Colored(page, msg, wParam, lParam, kCaptions, 1, nullptr, 0);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) {
        for (int i = 0; i < kMaxOutputFormats; ++i) FillRowControls(page, i, false);
        SetCheck(page, kMultiSubDirsCheckId, s.bMultiOutInSubDirs);
        return TRUE;
      }
      if (id == kCmdStoreControls) {
        for (int i = 0; i < kMaxOutputFormats; ++i)
          s.rows[i].iCompParam = ReadRowParameter(page, i, s.rows[i].iCompParam);
        s.bMultiOutInSubDirs = IsChecked(page, kMultiSubDirsCheckId);
        return TRUE;
      }
      for (int i = 0; i < kMaxOutputFormats; ++i) {
        if (CommandIs(wParam, RowCheckId(i), BN_CLICKED)) { OnRowCheck(page, i); return TRUE; }
        if (CommandIs(wParam, RowFormatId(i), CBN_SELCHANGE)) { FillSubFormats(page, i, false); return TRUE; }
        if (CommandIs(wParam, RowSubFormatId(i), CBN_SELCHANGE)) { ShowRowParameter(page, i, false); return TRUE; }
        if (CommandIs(wParam, RowColorId(i), CBN_SELCHANGE)) { OnColorFormatChange(page, i, false); return TRUE; }
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr) break;
      switch (hdr->code) {
        case PSN_SETACTIVE:
          SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
          // Under "SILENT" this page presses Next like the others: nothing may wait for a click.
          ActivatePage(page, PSWIZB_BACK | PSWIZB_NEXT, NextTextOfMultipleFormats(s),
                       kMultipleFormatsTitle, true);
          return AnswerNotify(page, 0);
        case PSN_WIZNEXT:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          if (!ValidateOutputDirectory(page)) return AnswerNotify(page, -1);
          return GoToPage(page, NextAfterMultipleFormats(s));
        case PSN_WIZBACK:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          return GoToPage(page, kPageOutputOptions);
        case PSN_HELP:
          ShowHelp(page, 0);
          return TRUE;
        case PSN_QUERYCANCEL:
          return AnswerNotify(page, FALSE);
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}

// ---- page 304: more options ----------------------------------------------------------------------------

INT_PTR MoreOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {1248, 1249, 1252};
      return Colored(page, msg, wParam, lParam, kCaptions, 3, nullptr, 0);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) {
        SetCheck(page, kUnditherCheckId, s.bUndither);
        SetCheck(page, kLogFileCheckId, s.bCreateLogFile);
        SetCheck(page, kNoErrorPromptsCheckId, s.bNoErrorPrompts);
        SetCheck(page, kAsciiNamesCheckId, s.bUseAsciiFileNames);
        SetCheck(page, kIndexCheckId, s.index.bIndex);
        return TRUE;
      }
      if (id == kCmdStoreControls) {
        s.bUndither = IsChecked(page, kUnditherCheckId);
        s.bCreateLogFile = IsChecked(page, kLogFileCheckId);
        s.bNoErrorPrompts = IsChecked(page, kNoErrorPromptsCheckId);
        s.bUseAsciiFileNames = IsChecked(page, kAsciiNamesCheckId);
        s.index.bIndex = IsChecked(page, kIndexCheckId);
        return TRUE;
      }
      if (CommandIs(wParam, kIndexCheckId, BN_CLICKED)) {
        s.index.bIndex = IsChecked(page, kIndexCheckId);
        SetNextText(page, NextTextOfMoreOptions(s));
        return TRUE;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr) break;
      switch (hdr->code) {
        case PSN_SETACTIVE:
          SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
          ActivatePage(page, PSWIZB_BACK | PSWIZB_NEXT, NextTextOfMoreOptions(s),
                       kMoreOptionsTitle, true);
          return AnswerNotify(page, 0);
        case PSN_WIZNEXT:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          if (!ValidateOutputDirectory(page)) return AnswerNotify(page, -1);
          return GoToPage(page, NextAfterMoreOptions(s));
        case PSN_WIZBACK:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          return GoToPage(page, BackFromMoreOptions(s));
        case PSN_HELP:
          ShowHelp(page, 0);
          return TRUE;
        case PSN_QUERYCANCEL:
          return AnswerNotify(page, FALSE);
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}

// ---- page 306: index options -----------------------------------------------------------------------------

namespace {

void UpdateIndexOptionsEnabled(HWND page) {
  EnableControl(page, kShowExtensionsCheckId, IsChecked(page, kShowNamesCheckId));
  EnableControl(page, kIconUrlEditId, IsChecked(page, kIconUrlCheckId));
  EnableControl(page, kLinkUrlEditId, IsChecked(page, kLinkUrlCheckId));
}

void LoadIndexOptions(HWND page) {
  AppSettings& s = g_AppSettings;
  IndexOptions& x = s.index;
  FillRowControls(page, 1, false);
  SetDlgItemTextW(page, kIconSubdirEditId, x.szIconSubdir);
  SendDlgItemMessageW(page, kThumbSizeComboId, CB_RESETCONTENT, 0, 0);
  for (const auto& size : kSizes) {
    char text[32];
    std::snprintf(text, sizeof text, "%d x %d", size[0], size[1]);
    ComboAddItem(page, kThumbSizeComboId, Widen(text).c_str(), 0);
  }
  char current[48];
  std::snprintf(current, sizeof current, "%u x %u", x.iResizeX, x.iResizeY);
  SetDlgItemTextW(page, kThumbSizeComboId, Widen(current).c_str());
  SetCheck(page, kThumbOnlyDownCheckId, x.bResizeOnlyDown);
  SetCheck(page, kShowNamesCheckId, x.bFileName);
  SetCheck(page, kShowExtensionsCheckId, x.bFileExt);
  SetCheck(page, kShowResolutionCheckId, x.bImageRes);
  SetCheck(page, kThumbBorderCheckId, x.bImageBorder);
  SetCheck(page, kLinkNewWindowCheckId, x.bLinkToNew);
  SetDlgItemNumber(page, kColumnsEditId, x.iCols);
  SetDlgItemNumber(page, kSpacingEditId, x.iSpacing);
  SetText8(page, kBodyEditId, x.szBODY);
  SetText8(page, kIconUrlEditId, x.szIconURL);
  SetText8(page, kLinkUrlEditId, x.szLinkURL);
  SetCheck(page, kIconUrlCheckId, x.eIconURL == 2);
  SetCheck(page, kLinkUrlCheckId, x.eLinkURL == 2);
  SetCheck(page, kValidUrisCheckId, x.bUseValidURIs);
  if (s.bUseAsciiFileNames) x.bUseAsciiFileNames = 1;
  SetCheck(page, kIndexAsciiCheckId, x.bUseAsciiFileNames);
  PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
}

void StoreIndexOptions(HWND page) {
  AppSettings& s = g_AppSettings;
  IndexOptions& x = s.index;
  s.rows[1].iCompParam = ReadRowParameter(page, 1, s.rows[1].iCompParam);
  GetDlgItemTextW(page, kIconSubdirEditId, x.szIconSubdir, kPathLength);
  char16_t size[64] = {};
  GetDlgItemTextW(page, kThumbSizeComboId, size, 64);
  char narrow[64] = {};
  for (int i = 0; i < 63 && size[i]; ++i) narrow[i] = size[i] < 0x80 ? static_cast<char>(size[i]) : '?';
  unsigned w = 0, h = 0;
  if (std::sscanf(narrow, "%u x %u", &w, &h) == 2) {
    x.iResizeX = w;
    x.iResizeY = h;
  }
  x.bResizeOnlyDown = IsChecked(page, kThumbOnlyDownCheckId);
  x.iCols = GetDlgItemNumber(page, kColumnsEditId, 0);
  x.iSpacing = GetDlgItemNumber(page, kSpacingEditId, 0);
  x.bFileName = IsChecked(page, kShowNamesCheckId);
  x.bFileExt = IsChecked(page, kShowExtensionsCheckId);
  x.bImageRes = IsChecked(page, kShowResolutionCheckId);
  x.bImageBorder = IsChecked(page, kThumbBorderCheckId);
  x.bLinkToNew = IsChecked(page, kLinkNewWindowCheckId);
  GetText8(page, kBodyEditId, x.szBODY);
  GetText8(page, kIconUrlEditId, x.szIconURL);
  GetText8(page, kLinkUrlEditId, x.szLinkURL);
  x.eIconURL = IsChecked(page, kIconUrlCheckId) ? 2 : 1;
  x.eLinkURL = IsChecked(page, kLinkUrlCheckId) ? 2 : 1;
  x.bUseValidURIs = IsChecked(page, kValidUrisCheckId);
  x.bUseAsciiFileNames = IsChecked(page, kIndexAsciiCheckId);
  if (!x.bUseAsciiFileNames) s.bUseAsciiFileNames = 0;
}

}  // namespace

INT_PTR IndexOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {1251, 1252};
      static const int kNotes[] = {571};
      return Colored(page, msg, wParam, lParam, kCaptions, 2, kNotes, 1);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { LoadIndexOptions(page); return TRUE; }
      if (id == kCmdStoreControls) { StoreIndexOptions(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateIndexOptionsEnabled(page); return TRUE; }
      if (CommandIs(wParam, RowFormatId(1), CBN_SELCHANGE)) { FillSubFormats(page, 1, false); return TRUE; }
      if (CommandIs(wParam, RowSubFormatId(1), CBN_SELCHANGE)) { ShowRowParameter(page, 1, false); return TRUE; }
      if (CommandIs(wParam, RowColorId(1), CBN_SELCHANGE)) { OnColorFormatChange(page, 1, false); return TRUE; }
      if (HIWORD(wParam) == BN_CLICKED &&
          (id == kShowNamesCheckId || id == kIconUrlCheckId || id == kLinkUrlCheckId)) {
        PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
        return TRUE;
      }
      break;
    }
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
      if (!hdr) break;
      switch (hdr->code) {
        case PSN_SETACTIVE:
          SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
          ActivatePage(page, PSWIZB_BACK | PSWIZB_NEXT, u"Start >", kIndexOptionsTitle, true);
          return AnswerNotify(page, 0);
        case PSN_WIZNEXT:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          return GoToPage(page, kPageProcessing);
        case PSN_WIZBACK:
          SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
          return GoToPage(page, BackFromIndexOptions(s));
        case PSN_HELP:
          ShowHelp(page, 0);
          return TRUE;
        case PSN_QUERYCANCEL:
          return AnswerNotify(page, FALSE);
        default:
          break;
      }
      break;
    }
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}

void RegisterOptionPages() {
  RegisterDialogTemplate(&kOutputOptionsTemplate);
  RegisterDialogTemplate(&kMultipleFormatsTemplate);
  RegisterDialogTemplate(&kMoreOptionsTemplate);
  RegisterDialogTemplate(&kIndexOptionsTemplate);
}
