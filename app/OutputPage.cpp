// Page 302 of the wizard, "Select output options": the output folder, the collision and
// source-file switches, the kept sub-directory levels, the first output format row, the palette
// switches, resizing, the pixel density, the switches that open the later pages, and the preset
// list.
#include <cstdint>

#include "app/AppServices.h"
#include "app/PageModels.h"
#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/Batch.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"

namespace {

using pages::CommandIs;

// Every control that takes input carries this style, so the Tab key walks them in the order they
// appear in kItems.
constexpr DWORD kTab = WS_TABSTOP;

// Statics of the page.
constexpr int kOutDirCaptionId = 1241;
constexpr int kFormatCaptionId = 1242;
constexpr int kFurtherCaptionId = 1243;
// These three markers sit before the three switches whose texts say more follows on Next. They and
// the captions are the ids that WM_CTLCOLORSTATIC picks out.
constexpr int kMoreMarkerId = 1244;
constexpr int kMultipleMarkerId = 1245;
constexpr int kIndexMarkerId = 1246;
constexpr int kOutPathLabelId = 1350;
constexpr int kFileFormatLabelId = 1351;
constexpr int kPercentLabelId = 1352;
constexpr int kPresetLabelId = 1353;

// WS_GROUP on "By factor:" opens a group that the next WS_GROUP, on "Never enlargen", closes, so
// the two resize radio buttons form one set. ES_NUMBER lets the levels edit take only digits, and
// CBS_SORT keeps the preset names sorted.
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

// The item count is taken from the size of kItems, so adding or removing a control needs no change
// here.
const DialogTemplate kTemplate = {
    kOutputOptionsDialogId, u"Select output options", pages::kPageWidth, pages::kPageHeight, 0, 0,
    nullptr, 8, 0, kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// Posted rather than sent: UpdateEnabled runs once the current message is done, so it reads the
// switches after a click or a Load has finished changing them.
void PostUpdate(HWND page) { PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0); }

// The switches the enabled states follow, as the page shows them.
void ReadSwitches(HWND page, OutputOptionsModel* m) {
  // UpdateEnabled and Store both start from these seven switches, which are all that WhatIsEnabled
  // reads.
  m->saveInSrcDirs = IsChecked(page, kSaveInSrcDirsCheckId);
  m->keepSubDirs = IsChecked(page, kKeepSubDirsCheckId);
  m->resize = IsChecked(page, kResizeCheckId);
  m->resizeByFactor = IsChecked(page, kResizeByFactorId);
  m->resizeToFit = IsChecked(page, kResizeToFitId);
  m->setPpi = IsChecked(page, kSetPpiCheckId);
  m->index = IsChecked(page, kIndexCheckId);
}

// 54321: the enabled states follow the switches.
void UpdateEnabled(HWND page) {
  // A fresh model holds only the switches; its other fields keep their defaults and are not looked
  // at.
  OutputOptionsModel m;
  ReadSwitches(page, &m);
  const OutputOptionsModel::Enabled e = m.WhatIsEnabled();
  // Some controls share one state: the folder edit with its browse button, the levels edit with
  // its combo, the two radio buttons with the method combo and its label, and the size combo with
  // its two check boxes.
  EnableControl(page, kOutDirEditId, e.outDir);
  EnableControl(page, kOutDirBrowseId, e.outDir);
  EnableControl(page, kKeepSubDirsCheckId, e.keepSubDirs);
  EnableControl(page, kKeepLevelsEditId, e.keepLevels);
  EnableControl(page, kKeepLevelsComboId, e.keepLevels);
  EnableControl(page, kMultipleFormatsCheckId, e.multipleFormats);
  EnableControl(page, kResizeByFactorId, e.resizeModes);
  EnableControl(page, kResizeToFitId, e.resizeModes);
  EnableControl(page, kResizeMethodComboId, e.resizeModes);
  EnableControl(page, kResizeMethodLabelId, e.resizeModes);
  EnableControl(page, kResizeFactorEditId, e.resizeFactor);
  EnableControl(page, kResizeSizeComboId, e.resizeBox);
  EnableControl(page, kResizeOnlyDownCheckId, e.resizeBox);
  EnableControl(page, kKeepAspectCheckId, e.resizeBox);
  EnableControl(page, kPpiComboId, e.ppi);
}

// 65432: every control from the model of the settings.
void Load(HWND page) {
  // FromSettings may rewrite row 0's stored format, sub-format and colour when the stored ones are
  // not offered.
  const OutputOptionsModel m = OutputOptionsModel::FromSettings(g_AppSettings);
  SetDlgItemTextW(page, kOutDirEditId, m.outDir.c_str());
  ShowRowControls(page, 0, m.row, true);
  SetCheck(page, kSaveInSrcDirsCheckId, m.saveInSrcDirs);
  SetCheck(page, kOverwriteCheckId, m.noOverwritePrompt);
  SetCheck(page, kSkipExistingCheckId, m.skipExisting);
  SetCheck(page, kDeleteSrcCheckId, m.deleteSrcFiles);
  SetCheck(page, kKeepSubDirsCheckId, m.keepSubDirs);
  SetCheck(page, kDitherCheckId, m.dither);
  SetCheck(page, kFixedPaletteCheckId, m.fixedPalette);
  SetCheck(page, kSharedPaletteCheckId, m.sharedPalette);
  SetDlgItemTextW(page, kKeepLevelsEditId, m.keepLevels.c_str());
  pages::FillCombo(page, kKeepLevelsComboId, m.keepLevelsChoice);
  SetCheck(page, kMultipleFormatsCheckId, m.multipleFormats);
  SetCheck(page, kResizeCheckId, m.resize);
  // FromSettings makes these two radio states opposite, so exactly one ends checked. With resizing
  // off, By factor is the checked one.
  SetCheck(page, kResizeToFitId, m.resizeToFit);
  SetCheck(page, kResizeByFactorId, m.resizeByFactor);
  SetDlgItemTextW(page, kResizeFactorEditId, m.resizeFactor.c_str());
  pages::FillComboWithEdit(page, kResizeSizeComboId, OfferedSizes(), m.resizeSize);
  pages::FillCombo(page, kResizeMethodComboId, m.resizeMethods);
  SetCheck(page, kResizeOnlyDownCheckId, m.resizeOnlyDown);
  SetCheck(page, kKeepAspectCheckId, m.keepAspect);
  SetCheck(page, kSetPpiCheckId, m.setPpi);
  pages::FillComboWithEdit(page, kPpiComboId, OfferedDensities(), m.ppi);
  SetCheck(page, kMoreOptionsCheckId, m.moreOptions);
  SetCheck(page, kIndexCheckId, m.index);
  // Queued last, so the enabled states follow the switches just loaded.
  PostUpdate(page);
}

// 23456: every control read back into the model, which is stored.
void Store(HWND page) {
  // Row 0's format, sub-format and colour are not read here, because ToSettings uses those already
  // in the settings. multipleFormats is not read either, because its click writes the row count
  // straight into the settings.
  OutputOptionsModel m;
  ReadSwitches(page, &m);
  m.outDir = pages::ReadText(page, kOutDirEditId, kOutDirLength);
  m.rowParameter = pages::ReadText(page, RowParamId(0), 64);
  m.noOverwritePrompt = IsChecked(page, kOverwriteCheckId);
  m.skipExisting = IsChecked(page, kSkipExistingCheckId);
  m.deleteSrcFiles = IsChecked(page, kDeleteSrcCheckId);
  m.keepLevels = pages::ReadText(page, kKeepLevelsEditId, 64);
  m.keepLevelsChoice = pages::ReadCombo(page, kKeepLevelsComboId);
  m.dither = IsChecked(page, kDitherCheckId);
  m.fixedPalette = IsChecked(page, kFixedPaletteCheckId);
  m.sharedPalette = IsChecked(page, kSharedPaletteCheckId);
  m.resizeFactor = pages::ReadText(page, kResizeFactorEditId, 128);
  m.resizeSize = pages::ReadText(page, kResizeSizeComboId, 64);
  m.resizeMethods = pages::ReadCombo(page, kResizeMethodComboId);
  m.resizeOnlyDown = IsChecked(page, kResizeOnlyDownCheckId);
  m.keepAspect = IsChecked(page, kKeepAspectCheckId);
  m.ppi = pages::ReadText(page, kPpiComboId, 64);
  m.moreOptions = IsChecked(page, kMoreOptionsCheckId);
  m.ToSettings(g_AppSettings);
}

}  // namespace

namespace {

// The preset text no longer names what the page shows.
void ClearPreset() { g_PresetHandler.ClearText(); }

// Handles a BN_CLICKED from control id and reports whether it did; false lets the page procedure
// go on to HandleCtlColor. Changing a switch clears the preset text, because the page no longer
// matches the preset it names, and switches read by WhatIsEnabled also queue an update.
bool HandleClick(HWND page, int id) {
  AppSettings& s = g_AppSettings;
  switch (id) {
    case kOutDirBrowseId:
      // The edit is refilled from the settings' folder only when the browse reports a choice; a
      // cancelled browse leaves the typed text alone.
      if (BrowseOutputFolder(page)) SetDlgItemTextW(page, kOutDirEditId, s.szOutDir);
      return true;
    case kSaveInSrcDirsCheckId:
      // Ticking with no index saves the typed folder into the settings before the edit is emptied,
      // so unticking shows it again. Unticking, or ticking while the index is on, shows the saved
      // folder, since the folder is still in use then.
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
      // Written to the settings at once so the Next text can follow it. No enabled state depends
      // on it, so no update is queued.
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
      // Turning the index off drops the count to one row. Turning it on leaves the count, which
      // ToSettings, reached through Store, raises to two.
      OutputOptionsModel::SetIndex(s, IsChecked(page, kIndexCheckId));
      // Multiple formats is cleared either way: while the index is on the box is disabled, and
      // once the index is off the count is already one.
      SetCheck(page, kMultipleFormatsCheckId, false);
      SetNextText(page, NextTextOfOutputOptions(s));
      ClearPreset();
      PostUpdate(page);
      return true;
    case kMultipleFormatsCheckId:
      // Ticking raises the row count to at least two and unticking drops it to one; the Next text
      // is then worked out from the new count.
      OutputOptionsModel::SetMultipleFormats(s, IsChecked(page, kMultipleFormatsCheckId));
      ClearPreset();
      SetNextText(page, NextTextOfOutputOptions(s));
      return true;
    case kPresetSaveId:
      // Sent, not posted, so Store has written every control into the settings before SaveAs runs.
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

// Dialog procedure of the page. Besides the standard messages, it answers three private WM_COMMAND
// ids for loading, storing and refreshing enabled states. Load, HandleClick and the preset
// handling send or post these to the page itself.
INT_PTR OutputOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      // The lParam of WM_INITDIALOG is kept for the page, and the preset combo is bound to the
      // handler before the handler fills it. Controls are not loaded here; loading takes
      // kCmdLoadControls.
      pages::StoreBatchPointer(page, lParam);
      g_PresetHandler.Init(page, kPresetComboId);
      g_PresetHandler.FillCombo();
      // TRUE lets the dialog manager set the default focus.
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kOutDirCaptionId, kFormatCaptionId, kFurtherCaptionId};
      static const int kNotes[] = {kMoreMarkerId, kMultipleMarkerId, kIndexMarkerId, 1247};
      // The counts 3 and 4 are written out by hand, so they must be changed along with the lengths
      // of the two arrays.
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 3, kNotes, 4);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      // The three private commands are matched by id alone, before any notification code is looked
      // at.
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateEnabled(page); return TRUE; }
      // A new selection in one of row 0's combos is passed to the row helper for that combo. The
      // preset text is then cleared, since the page no longer shows the named preset.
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
      // Picking a preset loads it into the settings, and the page is then rebuilt from them.
      if (CommandIs(wParam, kPresetComboId, CBN_SELCHANGE)) {
        g_PresetHandler.LoadSelected();
        // A preset is a file like any other: its rows are brought onto writable formats.
        s.CheckFormatRows();
        // Index -1 clears the colour combo's selection before the reload refills row 0.
        SendDlgItemMessageW(page, RowColorId(0), CB_SETCURSEL, static_cast<WPARAM>(-1), 0);
        // Sent, so Load has finished before the Next text is set from the same settings.
        SendMessageW(page, WM_COMMAND, kCmdLoadControls, 0);
        SetNextText(page, NextTextOfOutputOptions(s));
        return TRUE;
      }
      // Clicks reach HandleClick only after the combo notifications have been checked. Any command
      // it does not handle falls through to HandleCtlColor.
      if (HIWORD(wParam) == BN_CLICKED && HandleClick(page, id)) return TRUE;
      break;
    }
    case WM_NOTIFY:
      // Notifications go to the shared option-page handler, together with this page's route.
      return OptionPageNotify(page, wParam, lParam, kOutputOptionsRoute);
    default:
      break;
  }
  // Every message not answered above ends here, including the other WM_CTLCOLOR messages.
  return HandleCtlColor(page, msg, wParam, lParam);
}
