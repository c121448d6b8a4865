// Page 304 of the wizard, "Select more options": the batch-wide colour adjustments and
// orientation, the border frame, undithering, the batch log, the prompt switch, ASCII output names
// and the index switch. Shown when "Select more options" is ticked on page 302.
#include <cstdint>

#include "app/PageModels.h"
#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"
#include "platform/WString.h"

namespace {

using pages::CommandIs;

constexpr DWORD kTab = WS_TABSTOP;
constexpr int kProcessingCaptionId = 1248;
constexpr int kBatchCaptionId = 1249;
constexpr int kIndexCaptionId = 1252;

// The controls of each adjustment slider, in the order of kAdjustmentSliders; red, green and blue
// share check 551 and label 555.
struct SliderControls {
  int check;
  int track;
  int label;
};
// Indexed like kAdjustmentSliders. Entries 5 to 7 repeat the bias check and label with the red,
// green and blue tracks, so the one bias box enables all three tracks and one label shows all
// three values.
const SliderControls kSliders[kAdjustmentSliderCount] = {
    {kContrastCheckId, kContrastTrackId, kContrastLabelId},
    {kBrightnessCheckId, kBrightnessTrackId, kBrightnessLabelId},
    {kSharpnessCheckId, kSharpnessTrackId, kSharpnessLabelId},
    {kSaturationCheckId, kSaturationTrackId, kSaturationLabelId},
    {kGammaCheckId, kGammaTrackId, kGammaLabelId},
    {kBiasCheckId, kRedTrackId, kBiasLabelId},
    {kBiasCheckId, kGreenTrackId, kBiasLabelId},
    {kBiasCheckId, kBlueTrackId, kBiasLabelId},
};

// Row r sits at 27 + 14r dialog units: gamma (row 4) at 83, the bias row (5) at 97. The check is
// set 2 units lower and the label 3 units lower to line up with the 13-unit track.
constexpr short kSliderTop = 27;
constexpr short kSliderStep = 14;
// Expands to three items, check, track and label, for one slider row. It is undefined right after
// kItems.
#define CALVIX_SLIDER(row, check, text, track, label, initial)                                 \
  {check, CtlKind::CheckBox, text, 14, kSliderTop + (row) * kSliderStep + 2, 84, 10, kTab},    \
  {track, CtlKind::Trackbar, nullptr, 100, kSliderTop + (row) * kSliderStep, 190, 13,          \
   kTab | TBS_NOTICKS},                                                                         \
  {label, CtlKind::Static, initial, 294, kSliderTop + (row) * kSliderStep + 3, 59, 9, SS_NOPREFIX}

// The bias row is written out by hand because three 62-unit tracks at 100, 164 and 228 share the
// span that one 190-unit track takes in the other rows.
const DialogItem kItems[] = {
    {kProcessingCaptionId, CtlKind::Static, u"Image processing", 7, 3, 200, 9, SS_NOPREFIX},
    {kUnditherCheckId, CtlKind::CheckBox, u"Apply an undithering filter to input images", 14, 14,
     300, 10, kTab},
    CALVIX_SLIDER(0, kContrastCheckId, u"Contrast control:", kContrastTrackId, kContrastLabelId,
                  u"0.00"),
    CALVIX_SLIDER(1, kBrightnessCheckId, u"Brightness control:", kBrightnessTrackId,
                  kBrightnessLabelId, u"0.00"),
    CALVIX_SLIDER(2, kSharpnessCheckId, u"Sharpness control:", kSharpnessTrackId,
                  kSharpnessLabelId, u"0.00"),
    CALVIX_SLIDER(3, kSaturationCheckId, u"Saturation control:", kSaturationTrackId,
                  kSaturationLabelId, u"0.00"),
    CALVIX_SLIDER(4, kGammaCheckId, u"Gamma control:", kGammaTrackId, kGammaLabelId, u"1.00"),
    {kBiasCheckId, CtlKind::CheckBox, u"R-G-B-bias control:", 14, kSliderTop + 5 * kSliderStep + 2,
     84, 10, kTab},
    {kRedTrackId, CtlKind::Trackbar, nullptr, 100, kSliderTop + 5 * kSliderStep, 62, 13,
     kTab | TBS_NOTICKS},
    {kGreenTrackId, CtlKind::Trackbar, nullptr, 164, kSliderTop + 5 * kSliderStep, 62, 13,
     kTab | TBS_NOTICKS},
    {kBlueTrackId, CtlKind::Trackbar, nullptr, 228, kSliderTop + 5 * kSliderStep, 62, 13,
     kTab | TBS_NOTICKS},
    {kBiasLabelId, CtlKind::Static, u"0.00, 0.00, 0.00", 294, kSliderTop + 5 * kSliderStep + 3, 59,
     9, SS_NOPREFIX},

    {kOrientationCheckId, CtlKind::CheckBox, u"Change orientation:", 14, 114, 84, 10, kTab},
    {kOrientationComboId, CtlKind::ComboList, nullptr, 100, 112, 100, 120, kTab},
    {kFrameCheckId, CtlKind::CheckBox, u"Add image frame:", 14, 130, 84, 10, kTab},
    {kFrameComboId, CtlKind::ComboList, nullptr, 100, 128, 100, 80, kTab},
    {kFrameWidthEditId, CtlKind::Edit, u"", 206, 129, 30, 12, kTab},
    {kFrameWidthLabelId, CtlKind::Static, u"pixels", 240, 131, 30, 9, SS_NOPREFIX},
    {kFrameColorLabelId, CtlKind::Static, u"Frame color 1:", 100, 147, 52, 9, SS_NOPREFIX},
    {kFrameColorButtonId, CtlKind::OwnerDrawButton, u"", 154, 145, 24, 12, kTab},
    {kFrameEdgeColorLabelId, CtlKind::Static, u"Frame color 2:", 190, 147, 52, 9, SS_NOPREFIX},
    {kFrameEdgeColorButtonId, CtlKind::OwnerDrawButton, u"", 244, 145, 24, 12, kTab},

    {kBatchCaptionId, CtlKind::Static, u"Batch", 7, 162, 170, 9, SS_NOPREFIX},
    {kLogFileCheckId, CtlKind::CheckBox, u"Create log file", 14, 173, 160, 10, kTab},
    {kNoErrorPromptsCheckId, CtlKind::CheckBox, u"Don't show error messages", 14, 184, 160, 10,
     kTab},
    {kAsciiNamesCheckId, CtlKind::CheckBox,
     u"Translate output file names into 7-bit ASCII (to ensure compatibility with all file "
     u"systems)",
     14, 195, 339, 10, kTab},
    {kIndexCaptionId, CtlKind::Static, u"Index", 190, 162, 163, 9, SS_NOPREFIX},
    {kIndexCheckId, CtlKind::CheckBox, u"Create image index (options shown on Next >)", 190, 173,
     163, 10, kTab},
};
#undef CALVIX_SLIDER

// The item count comes from the array's size.
const DialogTemplate kTemplate = {
    kMoreOptionsDialogId, u"Select more options", pages::kPageWidth, pages::kPageHeight, 0, 0,
    nullptr, 8, 0, kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// The chooser's custom colours, kept for the process.
COLORREF g_customColors[16] = {};

// TBM_GETPOS returns the track's current position, which the labels and Store use.
int TrackPosition(HWND page, int id) {
  return static_cast<int>(SendDlgItemMessageW(page, id, TBM_GETPOS, 0, 0));
}

// The value labels follow the positions.
void RefreshLabels(HWND page) {
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    // Bias entries are skipped here; the one combined label below takes all three positions.
    if (kAdjustmentSliders[i].bias) continue;
    SetDlgItemTextW(page, kSliders[i].label,
                    AdjustmentLabel(TrackPosition(page, kSliders[i].track)).c_str());
  }
  SetDlgItemTextW(page, kBiasLabelId,
                  BiasLabel(TrackPosition(page, kRedTrackId), TrackPosition(page, kGreenTrackId),
                            TrackPosition(page, kBlueTrackId))
                      .c_str());
}

// 54321: each slider follows its tick box (resting at its neutral position while the box is
// clear), the orientation choice its box, the frame controls theirs.
void UpdateEnabled(HWND page) {
  // For each slider, the track and its label follow the check box.
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    const SliderControls& slider = kSliders[i];
    const bool on = IsChecked(page, slider.check);
    EnableControl(page, slider.track, on);
    EnableControl(page, slider.label, on);
    // A cleared box also moves its track back to neutral and redraws it, so Store then reads the
    // neutral position rather than the last one set.
    if (!on)
      SendDlgItemMessageW(page, slider.track, TBM_SETPOS, TRUE, kAdjustmentSliders[i].neutral);
  }
  // Runs after the resets, so the labels show the neutral values.
  RefreshLabels(page);
  EnableControl(page, kOrientationComboId, IsChecked(page, kOrientationCheckId));
  const bool frame = IsChecked(page, kFrameCheckId);
  // All seven frame controls follow the one frame check.
  for (int id : {kFrameComboId, kFrameWidthEditId, kFrameWidthLabelId, kFrameColorLabelId,
                 kFrameColorButtonId, kFrameEdgeColorLabelId, kFrameEdgeColorButtonId})
    EnableControl(page, id, frame);
}

// 65432: every control from the model of the settings.
void Load(HWND page) {
  const MoreOptionsModel m = MoreOptionsModel::FromSettings(g_AppSettings);
  SetCheck(page, kUnditherCheckId, m.undither);
  // The combo is filled before its box is set, and the same order is kept for the frames.
  pages::FillCombo(page, kOrientationComboId, m.orientations);
  SetCheck(page, kOrientationCheckId, m.orientation);
  pages::FillCombo(page, kFrameComboId, m.frames);
  SetCheck(page, kFrameCheckId, m.frame);
  SetDlgItemTextW(page, kFrameWidthEditId, m.frameWidth.c_str());
  SetCheck(page, kLogFileCheckId, m.log);
  SetCheck(page, kNoErrorPromptsCheckId, m.noErrorPrompts);
  SetCheck(page, kAsciiNamesCheckId, m.asciiNames);
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    const AdjustmentSlider& rule = kAdjustmentSliders[i];
    // The range is set before the position, since a trackbar clamps TBM_SETPOS to its current
    // range. Low and high are packed into the two 16-bit halves of the lParam.
    SendDlgItemMessageW(page, kSliders[i].track, TBM_SETRANGE, TRUE,
                        MAKELPARAM(static_cast<uint16_t>(rule.low),
                                   static_cast<uint16_t>(rule.high)));
    SendDlgItemMessageW(page, kSliders[i].track, TBM_SETPOS, TRUE, m.sliderPosition[i]);
    SetCheck(page, kSliders[i].check, m.sliderOn[i]);
  }
  SetCheck(page, kIndexCheckId, m.index);
  // Sent, not posted, with empty parameters; the page answers WM_HSCROLL with RefreshLabels, so
  // the labels match the loaded positions before Load returns.
  SendMessageW(page, WM_HSCROLL, 0, 0);
  // Enabling is posted, so it runs after the load, including any neutral reset of a slider whose
  // box is clear.
  PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
}

// 23456: every control read back into the model, which is stored.
void Store(HWND page) {
  // A fresh model filled only from the controls, then written into the global settings.
  MoreOptionsModel m;
  m.undither = IsChecked(page, kUnditherCheckId);
  m.orientation = IsChecked(page, kOrientationCheckId);
  m.orientations = pages::ReadCombo(page, kOrientationComboId);
  m.frame = IsChecked(page, kFrameCheckId);
  m.frames = pages::ReadCombo(page, kFrameComboId);
  m.frameWidth = pages::ReadText(page, kFrameWidthEditId, 64);
  m.log = IsChecked(page, kLogFileCheckId);
  m.noErrorPrompts = IsChecked(page, kNoErrorPromptsCheckId);
  m.asciiNames = IsChecked(page, kAsciiNamesCheckId);
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    m.sliderOn[i] = IsChecked(page, kSliders[i].check);
    // A slider whose box is clear has been reset by UpdateEnabled, so its neutral position is what
    // gets stored.
    m.sliderPosition[i] = TrackPosition(page, kSliders[i].track);
  }
  m.index = IsChecked(page, kIndexCheckId);
  m.ToSettings(g_AppSettings);
}

}  // namespace

namespace {

// Maps the two swatch button ids to their settings fields. Any other id gives nullptr, which both
// callers take as "not a swatch".
uint32_t* FrameColorField(int id) {
  AppSettings& s = g_AppSettings;
  if (id == kFrameColorButtonId) return &s.dwFrameColor;
  if (id == kFrameEdgeColorButtonId) return &s.dwFrameEdgeClr;
  return nullptr;
}

// The colour chooser for one of the frame colours (bytes blue, green, red, alpha in memory
// order); the alpha byte is kept.
void ChooseFrameColor(HWND page, int id) {
  uint32_t* field = FrameColorField(id);
  if (!field) return;
  CHOOSECOLORW cc = {};
  cc.lStructSize = sizeof cc;
  cc.hwndOwner = page;
  // The stored value holds red in bits 16 to 23, green in bits 8 to 15 and blue in bits 0 to 7.
  // For example, 0xFF102030 opens the chooser at RGB(0x10, 0x20, 0x30).
  cc.rgbResult = RGB((*field >> 16) & 0xFF, (*field >> 8) & 0xFF, *field & 0xFF);
  cc.lpCustColors = g_customColors;
  // CC_RGBINIT starts the chooser at rgbResult, CC_FULLOPEN shows the custom-colour part, and
  // CC_ANYCOLOR with CC_SOLIDCOLOR offers every solid colour.
  cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR | CC_SOLIDCOLOR;
  // A cancelled chooser returns FALSE and leaves the stored colour unchanged.
  if (!ChooseColorW(&cc)) return;
  *field = (*field & 0xFF000000u) | (uint32_t{GetRValue(cc.rgbResult)} << 16) |
           (uint32_t{GetGValue(cc.rgbResult)} << 8) | GetBValue(cc.rgbResult);
  // Invalidating the button makes it repaint through WM_DRAWITEM with the new colour.
  InvalidateRect(GetDlgItem(page, id), nullptr, TRUE);
}

}  // namespace

const DialogTemplate& pages::MoreOptionsTemplate() { return kTemplate; }

INT_PTR MoreOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      // Keeps the lParam of the dialog's creation on the page through the shared helper.
      pages::StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kProcessingCaptionId, kBatchCaptionId, kIndexCaptionId};
      // Three captions and no notes.
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 3, nullptr, 0);
    }
    case WM_HSCROLL:
      // Every trackbar move on the page arrives here, and all labels are recomputed from every
      // position, not just the one that moved.
      RefreshLabels(page);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const uint32_t* field = item ? FrameColorField(static_cast<int>(item->CtlID)) : nullptr;
      // Draw requests for anything but the two swatches fall through to HandleCtlColor.
      if (!field) break;
      DrawColorSwatch(item, *field);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateEnabled(page); return TRUE; }
      // Past the three private commands, only button clicks are handled.
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (id) {
        case kIndexCheckId:
          // The index setting is written at once rather than waiting for Store, so the Next
          // button's text, computed from the settings, follows the box straight away.
          s.index.bIndex = IsChecked(page, kIndexCheckId);
          SetNextText(page, NextTextOfMoreOptions(s));
          return TRUE;
        case kFrameColorButtonId:
        case kFrameEdgeColorButtonId:
          ChooseFrameColor(page, id);
          return TRUE;
        // Only the checks that gate other controls post an update; undither, log, prompts and
        // ASCII names gate none.
        case kContrastCheckId:
        case kBrightnessCheckId:
        case kSharpnessCheckId:
        case kSaturationCheckId:
        case kGammaCheckId:
        case kBiasCheckId:
        case kOrientationCheckId:
        case kFrameCheckId:
          PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
          return TRUE;
        default:
          break;
      }
      break;
    }
    case WM_NOTIFY:
      // Notifications go to the shared option handler with this page's route.
      return OptionPageNotify(page, wParam, lParam, kMoreOptionsRoute);
    default:
      break;
  }
  // Every message not answered above ends here, and its result goes back to the dialog manager.
  return HandleCtlColor(page, msg, wParam, lParam);
}
