// Page 307 of the wizard, "Select multiple output formats": the output rows 1 to 8 and the
// per-format sub-directory switch. Shown when more than one row is used and the index is off.
#include "app/PageModels.h"
#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"

namespace {

using pages::CommandIs;

constexpr DWORD kTab = WS_TABSTOP;
constexpr int kCaptionId = 1250;
constexpr int kMultiSubDirsLabelId = 1756;
constexpr const char16_t* kMultiSubDirsText =
    u"Save each output format to a separate sub-directory (named like \"\\file format - "
    u"sub-format - color format\\\")";

constexpr short kRowTop = 28;
constexpr short kRowStep = 18;
// The columns share the page's width so that the widest format name, sub-format (for instance
// "Arithmetic, by Quality:") and colour format (for instance "32-bit clr+A") show whole in their
// closed boxes at the dialog font; the columns stand 1 unit apart and reach the page's edge.
constexpr short kCheckX = 7, kCheckWidth = 32;
constexpr short kFormatX = 40, kFormatWidth = 145;
constexpr short kSubFormatX = 186, kSubFormatWidth = 91;
constexpr short kColorX = 278, kColorWidth = 56;
constexpr short kParamX = 335, kParamWidth = 24;
#define CALVIX_ROW(i, label)                                                                      \
  {RowCheckId(i), CtlKind::CheckBox, label, kCheckX, kRowTop + (i) * kRowStep + 2, kCheckWidth,  \
   10, kTab},                                                                                    \
  {RowFormatId(i), CtlKind::ComboList, nullptr, kFormatX, kRowTop + (i) * kRowStep,             \
   kFormatWidth, 160, kTab},                                                                     \
  {RowSubFormatId(i), CtlKind::ComboList, nullptr, kSubFormatX, kRowTop + (i) * kRowStep,       \
   kSubFormatWidth, 100, kTab},                                                                  \
  {RowColorId(i), CtlKind::ComboList, nullptr, kColorX, kRowTop + (i) * kRowStep, kColorWidth,  \
   120, kTab},                                                                                   \
  {RowParamId(i), CtlKind::Edit, u"", kParamX, kRowTop + (i) * kRowStep + 1, kParamWidth, 12,   \
   kTab}

const DialogItem kItems[] = {
    {kCaptionId, CtlKind::Static, u"Output formats", 7, 3, 200, 9, SS_NOPREFIX},
    {1701, CtlKind::Static, u"File format", kFormatX, 17, kFormatWidth, 9, SS_NOPREFIX},
    {1702, CtlKind::Static, u"Sub-format", kSubFormatX, 17, kSubFormatWidth, 9, SS_NOPREFIX},
    {1703, CtlKind::Static, u"Colors", kColorX, 17, kColorWidth, 9, SS_NOPREFIX},
    {1704, CtlKind::Static, u"Param.", kParamX - 1, 17, kParamWidth + 1, 9, SS_NOPREFIX},
    CALVIX_ROW(0, u"Out 1:"), CALVIX_ROW(1, u"Out 2:"), CALVIX_ROW(2, u"Out 3:"),
    CALVIX_ROW(3, u"Out 4:"), CALVIX_ROW(4, u"Out 5:"), CALVIX_ROW(5, u"Out 6:"),
    CALVIX_ROW(6, u"Out 7:"), CALVIX_ROW(7, u"Out 8:"),
    // The switch's text is too long for one line and check boxes do not wrap: the box shows
    // only its square, and a static beside it shows the text on two lines (a click on the text
    // toggles the box, as a click on a check box's own text does).
    {kMultiSubDirsCheckId, CtlKind::CheckBox, kMultiSubDirsText, 14, 178, 10, 10, kTab},
    {kMultiSubDirsLabelId, CtlKind::Static, kMultiSubDirsText, 26, 179, 327, 18,
     SS_NOPREFIX | SS_NOTIFY},
};
#undef CALVIX_ROW

const DialogTemplate kTemplate = {
    kMultipleFormatsDialogId, u"Select multiple output formats", pages::kPageWidth,
    pages::kPageHeight, 0, 0, nullptr, 8, 0, kItems,
    static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// 65432: every row and the switch from the model of the settings.
void Load(HWND page) {
  const MultipleFormatsModel m = MultipleFormatsModel::FromSettings(g_AppSettings);
  for (int i = 0; i < kMaxOutputFormats; ++i) ShowRowControls(page, i, m.rows[i], false);
  SetCheck(page, kMultiSubDirsCheckId, m.multiOutInSubDirs);
}

// 23456: the parameters as typed and the switch, read back into the model, which is stored.
void Store(HWND page) {
  MultipleFormatsModel m;
  for (int i = 0; i < kMaxOutputFormats; ++i)
    m.parameters[i] = pages::ReadText(page, RowParamId(i), 64);
  m.multiOutInSubDirs = IsChecked(page, kMultiSubDirsCheckId);
  m.ToSettings(g_AppSettings);
}

}  // namespace

const DialogTemplate& pages::MultipleFormatsTemplate() { return kTemplate; }

INT_PTR MultipleFormatsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG:
      pages::StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kCaptionId};
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 1, nullptr, 0);
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (CommandIs(wParam, kMultiSubDirsLabelId, STN_CLICKED)) {
        SetCheck(page, kMultiSubDirsCheckId, !IsChecked(page, kMultiSubDirsCheckId));
        return TRUE;
      }
      for (int i = 0; i < kMaxOutputFormats; ++i) {
        if (CommandIs(wParam, RowCheckId(i), BN_CLICKED)) {
          OnRowCheck(page, i);
          return TRUE;
        }
        if (CommandIs(wParam, RowFormatId(i), CBN_SELCHANGE)) {
          FillSubFormats(page, i, false);
          return TRUE;
        }
        if (CommandIs(wParam, RowSubFormatId(i), CBN_SELCHANGE)) {
          ShowRowParameter(page, i, false);
          return TRUE;
        }
        if (CommandIs(wParam, RowColorId(i), CBN_SELCHANGE)) {
          OnColorFormatChange(page, i, false);
          g_PresetHandler.ClearText();  // the preset list of page 302
          return TRUE;
        }
      }
      break;
    }
    case WM_NOTIFY:
      return OptionPageNotify(page, wParam, lParam, kMultipleFormatsRoute);
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}
