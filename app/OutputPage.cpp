// Page 302 of the wizard, "Select output options": the output folder, the collision and
// source-file switches, the kept sub-directory levels, the first output format row, the palette
// switches, resizing, the pixel density, the switches that open the later pages, and the preset
// list.
#include <cstdint>

#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/AppServices.h"
#include "app/Batch.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"
#include "core/resize/Resize.h"
#include "formats/framework/FormatRegistry.h"

namespace {

using pages::CommandIs;

constexpr DWORD kTab = WS_TABSTOP;

// Statics of the page.
constexpr int kOutDirCaptionId = 1241;
constexpr int kFormatCaptionId = 1242;
constexpr int kFurtherCaptionId = 1243;
constexpr int kMoreMarkerId = 1244;
constexpr int kMultipleMarkerId = 1245;
constexpr int kIndexMarkerId = 1246;
constexpr int kOutPathLabelId = 1350;
constexpr int kFileFormatLabelId = 1351;
constexpr int kPercentLabelId = 1352;
constexpr int kPresetLabelId = 1353;

const DialogItem kItems[] = {
    {kOutDirCaptionId, CtlKind::Static, u"Output directory", 7, 3, 150, 9, SS_NOPREFIX},
    {kPresetLabelId, CtlKind::Static, u"Preset list:", 180, 3, 46, 9, SS_NOPREFIX | SS_RIGHT},
    {kPresetComboId, CtlKind::ComboEdit, nullptr, 228, 1, 68, 120, kTab | CBS_SORT},
    {kPresetSaveId, CtlKind::PushButton, u"Save", 299, 1, 26, 13, kTab},
    {kPresetDeleteId, CtlKind::PushButton, u"Delete", 328, 1, 25, 13, kTab},

    {kOutPathLabelId, CtlKind::Static, u"Out-path:", 14, 19, 34, 9, SS_NOPREFIX},
    {kOutDirEditId, CtlKind::Edit, u"", 50, 17, 280, 12, kTab | ES_AUTOHSCROLL},
    {kOutDirBrowseId, CtlKind::PushButton, u"...", 333, 17, 20, 12, kTab},
    {kSaveInSrcDirsCheckId, CtlKind::CheckBox, u"Save in same directory as source", 14, 32, 170,
     10, kTab},
    {kOverwriteCheckId, CtlKind::CheckBox, u"Overwrite existing files without prompting", 14, 43,
     170, 10, kTab},
    {kSkipExistingCheckId, CtlKind::CheckBox, u"Skip existing files without prompting", 14, 54,
     170, 10, kTab},
    {kDeleteSrcCheckId, CtlKind::CheckBox, u"Delete source files", 190, 32, 160, 10, kTab},
    {kKeepSubDirsCheckId, CtlKind::CheckBox, u"Keep the input path sub-directory structure:", 190,
     43, 163, 10, kTab},
    {kKeepLevelsEditId, CtlKind::Edit, u"", 190, 53, 18, 12, kTab | ES_NUMBER},
    {kKeepLevelsComboId, CtlKind::ComboList, nullptr, 211, 53, 142, 60, kTab},

    {kFormatCaptionId, CtlKind::Static, u"Output format", 7, 69, 200, 9, SS_NOPREFIX},
    {kFileFormatLabelId, CtlKind::Static, u"File format:", 14, 82, 44, 9, SS_NOPREFIX},
    {RowFormatId(0), CtlKind::ComboList, nullptr, 60, 80, 176, 160, kTab},
    {RowSubFormatId(0), CtlKind::ComboList, nullptr, 240, 80, 113, 100, kTab},
    {RowColorId(0), CtlKind::ComboList, nullptr, 60, 96, 110, 120, kTab},
    {RowParamId(0), CtlKind::Edit, u"", 174, 96, 52, 12, kTab},
    {kFileFormatsHelpId, CtlKind::PushButton, u"File formats...", 290, 95, 63, 14, kTab},
    {kDitherCheckId, CtlKind::CheckBox, u"Use dithering if reducing color depth", 14, 113, 170,
     10, kTab},
    {kFixedPaletteCheckId, CtlKind::CheckBox, u"Use fixed Windows standard palette", 14, 124, 170,
     10, kTab},
    {kSharedPaletteCheckId, CtlKind::CheckBox, u"Use shared palette for all files", 14, 135, 170,
     10, kTab},
    {kSetPpiCheckId, CtlKind::CheckBox, u"Set PPI:", 14, 150, 44, 10, kTab},
    {kPpiComboId, CtlKind::ComboEdit, nullptr, 60, 148, 60, 120, kTab},

    {kResizeCheckId, CtlKind::CheckBox, u"Resize images:", 190, 113, 160, 10, kTab},
    {kResizeByFactorId, CtlKind::RadioButton, u"By factor:", 200, 126, 48, 10, kTab | WS_GROUP},
    {kResizeFactorEditId, CtlKind::Edit, u"", 250, 125, 40, 12, kTab},
    {kPercentLabelId, CtlKind::Static, u"%", 293, 127, 10, 9, SS_NOPREFIX},
    {kResizeToFitId, CtlKind::RadioButton, u"To fit in:", 200, 141, 48, 10, kTab},
    {kResizeSizeComboId, CtlKind::ComboEdit, nullptr, 250, 139, 103, 120, kTab},
    {kResizeOnlyDownCheckId, CtlKind::CheckBox, u"Never enlargen", 200, 156, 70, 10,
     kTab | WS_GROUP},
    {kKeepAspectCheckId, CtlKind::CheckBox, u"Keep aspect ratio", 272, 156, 81, 10, kTab},
    {kResizeMethodLabelId, CtlKind::Static, u"Resampling method:", 200, 168, 150, 9, SS_NOPREFIX},
    {kResizeMethodComboId, CtlKind::ComboList, nullptr, 200, 178, 153, 120, kTab},

    {kFurtherCaptionId, CtlKind::Static, u"Further options", 7, 164, 170, 9, SS_NOPREFIX},
    {kMoreMarkerId, CtlKind::Static, u"\u00BB", 14, 175, 8, 9, SS_NOPREFIX},
    {kMoreOptionsCheckId, CtlKind::CheckBox, u"Select more options (more on 'Next >')", 24, 175,
     160, 10, kTab},
    {kMultipleMarkerId, CtlKind::Static, u"\u00BB", 14, 186, 8, 9, SS_NOPREFIX},
    {kMultipleFormatsCheckId, CtlKind::CheckBox, u"Multiple output formats (more on 'Next >')",
     24, 186, 160, 10, kTab},
    {kIndexMarkerId, CtlKind::Static, u"\u00BB", 14, 197, 8, 9, SS_NOPREFIX},
    {kIndexCheckId, CtlKind::CheckBox, u"Create image index (more on 'Next >')", 24, 197, 160, 10,
     kTab},
};

const DialogTemplate kTemplate = {
    kOutputOptionsDialogId, u"Select output options", pages::kPageWidth, pages::kPageHeight, 0, 0,
    nullptr, 8, 0, kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// Pixel densities offered in 588.
constexpr int32_t kDensities[] = {72, 96, 150, 200, 225, 300, 450, 600, 1200};

void PostUpdate(HWND page) { PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0); }

// 54321: the enabled states follow the checks.
void UpdateEnabled(HWND page) {
  const bool srcDirs = IsChecked(page, kSaveInSrcDirsCheckId);
  const bool index = IsChecked(page, kIndexCheckId);
  EnableControl(page, kOutDirEditId, !(srcDirs && !index));
  EnableControl(page, kOutDirBrowseId, !(srcDirs && !index));
  EnableControl(page, kKeepSubDirsCheckId, !srcDirs);
  const bool keep = !srcDirs && IsChecked(page, kKeepSubDirsCheckId);
  EnableControl(page, kKeepLevelsEditId, keep);
  EnableControl(page, kKeepLevelsComboId, keep);
  EnableControl(page, kMultipleFormatsCheckId, !index);
  const bool resize = IsChecked(page, kResizeCheckId);
  EnableControl(page, kResizeByFactorId, resize);
  EnableControl(page, kResizeToFitId, resize);
  EnableControl(page, kResizeMethodComboId, resize);
  EnableControl(page, kResizeMethodLabelId, resize);
  const bool byFactor = resize && IsChecked(page, kResizeByFactorId);
  EnableControl(page, kResizeFactorEditId, byFactor);
  const bool toFit = resize && IsChecked(page, kResizeToFitId);
  EnableControl(page, kResizeSizeComboId, toFit);
  EnableControl(page, kResizeOnlyDownCheckId, toFit);
  EnableControl(page, kKeepAspectCheckId, toFit);
  EnableControl(page, kPpiComboId, IsChecked(page, kSetPpiCheckId));
}

// 65432: every control from the settings.
void Load(HWND page) {
  const AppSettings& s = g_AppSettings;
  SetDlgItemTextW(page, kOutDirEditId, s.bSaveInSrcDirs && !s.index.bIndex ? u"" : s.szOutDir);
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
  const int64_t shown = levels < 0 ? -levels : levels;
  SetDlgItemNumber(page, kKeepLevelsEditId,
                   static_cast<int32_t>(shown > INT32_MAX ? INT32_MAX : shown));
  SendDlgItemMessageW(page, kKeepLevelsComboId, CB_RESETCONTENT, 0, 0);
  ComboAddItem(page, kKeepLevelsComboId, u"lower levels of source path preserved", 0);
  ComboAddItem(page, kKeepLevelsComboId, u"upper levels of source path discarded", 1);
  SendDlgItemMessageW(page, kKeepLevelsComboId, CB_SETCURSEL, levels >= 0 ? 1 : 0, 0);
  SetCheck(page, kMultipleFormatsCheckId, s.iOutFormats > 1 && !s.index.bIndex);

  SetCheck(page, kResizeCheckId, s.eResize != 0);
  SetCheck(page, kResizeToFitId, s.eResize == 2);
  SetCheck(page, kResizeByFactorId, s.eResize != 2);
  // The factor in hundredths of a percent, rounded to the nearest (the field holds thousandths).
  const int64_t hundredths = (static_cast<int64_t>(s.i3ResizeFactor) + 5) / 10;
  SetDlgItemHundredths(page, kResizeFactorEditId, static_cast<int32_t>(hundredths));
  pages::FillSizeCombo(page, kResizeSizeComboId, s.iResizeX, s.iResizeY);
  SendDlgItemMessageW(page, kResizeMethodComboId, CB_RESETCONTENT, 0, 0);
  for (const ResizeMethodName* m = kResizeMethodNames; m->name; ++m) {
    const int item =
        ComboAddItem(page, kResizeMethodComboId, m->name, static_cast<LPARAM>(m->id));
    if (m->id == s.eResizeMethod && item >= 0)
      SendDlgItemMessageW(page, kResizeMethodComboId, CB_SETCURSEL, static_cast<WPARAM>(item),
                          0);
  }
  SetCheck(page, kResizeOnlyDownCheckId, s.bResizeOnlyDown);
  SetCheck(page, kKeepAspectCheckId, s.bResizeKeepAspect);
  SetCheck(page, kSetPpiCheckId, s.bSetPPI);
  SendDlgItemMessageW(page, kPpiComboId, CB_RESETCONTENT, 0, 0);
  for (int32_t density : kDensities)
    ComboAddItem(page, kPpiComboId, pages::Format("%d", density).c_str(), density);
  SetDlgItemNumber(page, kPpiComboId, s.iSetPPI);
  SetCheck(page, kMoreOptionsCheckId, s.bShowMoreOptions);
  SetCheck(page, kIndexCheckId, s.index.bIndex);
  PostUpdate(page);
}

// 23456: every control into the settings (the rules are StoreOutputOptionsControls').
void Store(HWND page) {
  AppSettings& s = g_AppSettings;
  OutputOptionsControls c;
  char16_t folder[kOutDirLength] = {};
  GetDlgItemTextW(page, kOutDirEditId, folder, kOutDirLength);
  c.outDir = folder;
  c.rowParameter = pages::ReadRowParameter(page, 0, 0);
  c.saveInSrcDirs = IsChecked(page, kSaveInSrcDirsCheckId);
  c.noOverwritePrompt = IsChecked(page, kOverwriteCheckId);
  c.skipExisting = IsChecked(page, kSkipExistingCheckId);
  c.deleteSrcFiles = IsChecked(page, kDeleteSrcCheckId);
  c.keepSubDirs = IsChecked(page, kKeepSubDirsCheckId);
  const int64_t current = s.iKeepSubDirLevels;
  const int64_t currentShown = current < 0 ? -current : current;
  int64_t levels = GetDlgItemNumber(
      page, kKeepLevelsEditId,
      static_cast<int32_t>(currentShown > INT32_MAX ? INT32_MAX : currentShown));
  if (levels < 0) levels = -levels;
  if (levels > INT32_MAX) levels = INT32_MAX;
  c.keepLevels = static_cast<int32_t>(levels);
  c.keepLowerLevels = SendDlgItemMessageW(page, kKeepLevelsComboId, CB_GETCURSEL, 0, 0) == 0;
  c.dither = IsChecked(page, kDitherCheckId);
  c.fixedPalette = IsChecked(page, kFixedPaletteCheckId);
  c.sharedPalette = IsChecked(page, kSharedPaletteCheckId);
  c.resize = IsChecked(page, kResizeCheckId);
  c.resizeToFit = IsChecked(page, kResizeToFitId);
  char16_t factor[128] = {};
  GetDlgItemTextW(page, kResizeFactorEditId, factor, 128);
  c.resizeFactor = factor;
  c.resizeOnlyDown = IsChecked(page, kResizeOnlyDownCheckId);
  c.keepAspect = IsChecked(page, kKeepAspectCheckId);
  c.setPpi = IsChecked(page, kSetPpiCheckId);
  c.moreOptions = IsChecked(page, kMoreOptionsCheckId);
  c.index = IsChecked(page, kIndexCheckId);
  StoreOutputOptionsControls(c);
  // The size, the resampling method and the density as typed or chosen (a loaded page reads them
  // back unchanged).
  pages::ReadSizeCombo(page, kResizeSizeComboId, &s.iResizeX, &s.iResizeY);
  s.eResizeMethod = static_cast<uint32_t>(
      GetComboSelData(page, kResizeMethodComboId, static_cast<LPARAM>(s.eResizeMethod)));
  s.iSetPPI = GetDlgItemNumber(page, kPpiComboId, s.iSetPPI);
}

}  // namespace

OutputOptionsControls LoadOutputOptionsControls() {
  const AppSettings& s = g_AppSettings;
  OutputOptionsControls c;
  c.outDir = s.bSaveInSrcDirs && !s.index.bIndex ? plat::WString() : plat::WString(s.szOutDir);
  c.rowParameter = TakeRowAsShown(0);
  c.saveInSrcDirs = s.bSaveInSrcDirs != 0;
  c.noOverwritePrompt = s.bNoOverwritePrompt != 0;
  c.skipExisting = s.bSkipExisting != 0;
  c.deleteSrcFiles = s.bDeleteSrcFiles != 0;
  c.keepSubDirs = s.bKeepSubDirs != 0;
  c.dither = s.options.ditherPalette != 0;
  c.fixedPalette = s.options.fixedPalette != 0;
  c.sharedPalette = s.options.givenPalette != 0;
  const int64_t levels = s.iKeepSubDirLevels;
  const int64_t shown = levels < 0 ? -levels : levels;
  c.keepLevels = static_cast<int32_t>(shown > INT32_MAX ? INT32_MAX : shown);
  c.keepLowerLevels = levels < 0;
  c.resize = s.eResize != 0;
  c.resizeToFit = s.eResize == 2;
  c.resizeFactor =
      HundredthsText(static_cast<int32_t>((static_cast<int64_t>(s.i3ResizeFactor) + 5) / 10));
  c.resizeOnlyDown = s.bResizeOnlyDown != 0;
  c.keepAspect = s.bResizeKeepAspect != 0;
  c.setPpi = s.bSetPPI != 0;
  c.moreOptions = s.bShowMoreOptions != 0;
  c.index = s.index.bIndex != 0;
  // The size, the resampling method and the density show exactly what the settings hold, and
  // read back as the same values: storing leaves them as they are.
  return c;
}

void StoreOutputOptionsControls(const OutputOptionsControls& c) {
  AppSettings& s = g_AppSettings;
  // The folder is taken whenever 501 shows (and edits) it: not while the images go into the
  // source folders, unless the index needs a folder of its own (so that ticking "Save in same
  // directory as source" never loses it).
  if (!(c.saveInSrcDirs && !c.index)) pages::CopyText(s.szOutDir, kOutDirLength, c.outDir.c_str());
  OutputFormatRow& row0 = s.rows[0];
  if (int32_t value = c.rowParameter; value > 0) {
    uint32_t mask = 0;
    uint8_t kind = 0;
    FindWriterOption(row0.iFormatId, row0.szSubFormat, &mask, &kind);
    if (kind == WPK_QUALITY && value > 100) value = 100;
    row0.iCompParam = value;
    if (kind == WPK_QUALITY) s.iLastQualityPercent = value;
    if (kind == WPK_FACTOR) s.iLastXFactor = value;
    if (kind == WPK_SIZE_KB) s.iLastSizeKB = value;
  }
  s.bSaveInSrcDirs = c.saveInSrcDirs;
  s.bNoOverwritePrompt = c.noOverwritePrompt;
  s.bSkipExisting = c.skipExisting;
  s.bDeleteSrcFiles = c.deleteSrcFiles;
  s.bKeepSubDirs = c.keepSubDirs;
  s.iKeepSubDirLevels = c.keepLowerLevels ? -c.keepLevels : c.keepLevels;
  s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette = c.dither;
  s.options.fixedPalette = c.fixedPalette;
  s.options.givenPalette = c.sharedPalette;
  s.eResize = !c.resize ? 0 : c.resizeToFit ? 2 : 1;
  s.i3ResizeFactor = ParseThousandths(c.resizeFactor.c_str(), s.i3ResizeFactor);
  s.bResizeOnlyDown = c.resizeOnlyDown;
  s.bResizeKeepAspect = c.keepAspect;
  s.bSetPPI = c.setPpi;
  s.bShowMoreOptions = c.moreOptions;
  s.index.bIndex = c.index;
  if (s.index.bIndex) s.iOutFormats = pages::kIndexRowCount;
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

namespace {

// The preset text no longer names what the page shows.
void ClearPreset() { g_PresetHandler.ClearText(); }

bool HandleClick(HWND page, int id) {
  AppSettings& s = g_AppSettings;
  switch (id) {
    case kOutDirBrowseId:
      if (BrowseOutputFolder(page)) SetDlgItemTextW(page, kOutDirEditId, s.szOutDir);
      return true;
    case kSaveInSrcDirsCheckId:
      if (IsChecked(page, kSaveInSrcDirsCheckId) && !IsChecked(page, kIndexCheckId)) {
        GetDlgItemTextW(page, kOutDirEditId, s.szOutDir, kOutDirLength);
        SetDlgItemTextW(page, kOutDirEditId, u"");
      } else {
        SetDlgItemTextW(page, kOutDirEditId, s.szOutDir);
      }
      ClearPreset();
      PostUpdate(page);
      return true;
    case kResizeCheckId:
    case kResizeByFactorId:
    case kResizeToFitId:
    case kKeepSubDirsCheckId:
    case kSetPpiCheckId:
      ClearPreset();
      PostUpdate(page);
      return true;
    case kMoreOptionsCheckId:
      s.bShowMoreOptions = IsChecked(page, kMoreOptionsCheckId);
      SetNextText(page, NextTextOfOutputOptions(s));
      return true;
    case kIndexCheckId:
      // With the images in the source folders, 501 comes and goes with the index: its text is
      // taken before it is emptied and shown again when it returns.
      if (IsChecked(page, kSaveInSrcDirsCheckId)) {
        if (IsChecked(page, kIndexCheckId)) {
          SetDlgItemTextW(page, kOutDirEditId, s.szOutDir);
        } else {
          GetDlgItemTextW(page, kOutDirEditId, s.szOutDir, kOutDirLength);
          SetDlgItemTextW(page, kOutDirEditId, u"");
        }
      }
      s.index.bIndex = IsChecked(page, kIndexCheckId);
      if (!s.index.bIndex) s.iOutFormats = 1;
      SetCheck(page, kMultipleFormatsCheckId, false);
      SetNextText(page, NextTextOfOutputOptions(s));
      ClearPreset();
      PostUpdate(page);
      return true;
    case kMultipleFormatsCheckId:
      if (IsChecked(page, kMultipleFormatsCheckId)) {
        if (s.iOutFormats < 2) s.iOutFormats = 2;
      } else {
        s.iOutFormats = 1;
      }
      ClearPreset();
      SetNextText(page, NextTextOfOutputOptions(s));
      return true;
    case kPresetSaveId:
      SendMessageW(page, WM_COMMAND, kCmdStoreControls, 0);
      g_PresetHandler.SaveAs();
      return true;
    case kPresetDeleteId:
      g_PresetHandler.DeleteSelected();
      return true;
    case kFileFormatsHelpId:
      ShowHelp(page, kFileFormatsHelpTopic);
      return true;
    default:
      return false;
  }
}

}  // namespace

const DialogTemplate& pages::OutputOptionsTemplate() { return kTemplate; }

INT_PTR OutputOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      pages::StoreBatchPointer(page, lParam);
      g_PresetHandler.Init(page, kPresetComboId);
      g_PresetHandler.FillCombo();
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kOutDirCaptionId, kFormatCaptionId, kFurtherCaptionId};
      static const int kNotes[] = {kMoreMarkerId, kMultipleMarkerId, kIndexMarkerId, 1247};
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 3, kNotes, 4);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateEnabled(page); return TRUE; }
      if (CommandIs(wParam, RowFormatId(0), CBN_SELCHANGE)) {
        FillSubFormats(page, 0, true);
        ClearPreset();
        return TRUE;
      }
      if (CommandIs(wParam, RowSubFormatId(0), CBN_SELCHANGE)) {
        ShowRowParameter(page, 0, true);
        ClearPreset();
        return TRUE;
      }
      if (CommandIs(wParam, RowColorId(0), CBN_SELCHANGE)) {
        OnColorFormatChange(page, 0, true);
        ClearPreset();
        return TRUE;
      }
      if (CommandIs(wParam, kPresetComboId, CBN_SELCHANGE)) {
        g_PresetHandler.LoadSelected();
        // A preset is a file like any other: its rows are brought onto writable formats.
        s.CheckFormatRows();
        SendDlgItemMessageW(page, RowColorId(0), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
        SetNextText(page, NextTextOfOutputOptions(s));
        return TRUE;
      }
      if (HIWORD(wParam) == BN_CLICKED && HandleClick(page, id)) return TRUE;
      break;
    }
    case WM_NOTIFY:
      return OptionPageNotify(page, wParam, lParam, kOutputOptionsRoute);
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}
