// Page 304 of the wizard, "Select more options": the batch-wide colour adjustments and
// orientation, the border frame, undithering, the batch log, the prompt switch, ASCII output names
// and the index switch. Shown when "Select more options" is ticked on page 302.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "app/Pages.h"
#include "app/PagesInternal.h"
#include "app/Settings.h"
#include "app/Wizard.h"
#include "app/ui/UiKit.h"
#include "core/process/Border.h"
#include "platform/WString.h"

namespace {

using pages::CommandIs;

constexpr DWORD kTab = WS_TABSTOP;
constexpr int kProcessingCaptionId = 1248;
constexpr int kBatchCaptionId = 1249;
constexpr int kIndexCaptionId = 1252;

// One adjustment slider row: its check, trackbar(s) and label, its range and scale.
struct Slider {
  int check;
  int track;
  int label;
  int low, high;
  int neutral;        // the position of the neutral value
  int perUnit;        // positions per unit of the value (shown and loaded)
  double scale;       // value per position (stored)
  float ColorAdjustments::*field;
  void (ColorAdjustments::*set)(float);
};

// The sliders in the order of their rows; red, green and blue share check 551 and label 555.
const Slider kSliders[] = {
    {kContrastCheckId, kContrastTrackId, kContrastLabelId, -100, 100, 0, 200, 0.005,
     &ColorAdjustments::contrast, &ColorAdjustments::SetContrast},
    {kBrightnessCheckId, kBrightnessTrackId, kBrightnessLabelId, -100, 100, 0, 100, 0.01,
     &ColorAdjustments::brightness, &ColorAdjustments::SetBrightness},
    {kSharpnessCheckId, kSharpnessTrackId, kSharpnessLabelId, -100, 100, 0, 100, 0.01,
     &ColorAdjustments::sharpen, &ColorAdjustments::SetSharpen},
    {kSaturationCheckId, kSaturationTrackId, kSaturationLabelId, -100, 100, 0, 100, 0.01,
     &ColorAdjustments::saturation, &ColorAdjustments::SetSaturation},
    {kGammaCheckId, kGammaTrackId, kGammaLabelId, 0, 200, 100, 100, 0.01, &ColorAdjustments::gamma,
     &ColorAdjustments::SetGamma},
    {kBiasCheckId, kRedTrackId, kBiasLabelId, -50, 50, 0, 200, 0.005, &ColorAdjustments::red,
     &ColorAdjustments::SetRed},
    {kBiasCheckId, kGreenTrackId, kBiasLabelId, -50, 50, 0, 200, 0.005, &ColorAdjustments::green,
     &ColorAdjustments::SetGreen},
    {kBiasCheckId, kBlueTrackId, kBiasLabelId, -50, 50, 0, 200, 0.005, &ColorAdjustments::blue,
     &ColorAdjustments::SetBlue},
};

// Orientation choices (item data = the Orientation code).
struct Choice {
  const char16_t* text;
  int data;
};
const Choice kOrientations[] = {
    {u"Rotate 90\u00B0 ccw", 1},  {u"Rotate 180\u00B0 ccw", 2}, {u"Rotate 90\u00B0 cw", 3},
    {u"Mirror Vertical", 4},      {u"Mirror Horizontal", 8},
};

constexpr short kSliderTop = 27;
constexpr short kSliderStep = 14;
#define CALVIX_SLIDER(row, check, text, track, label, initial)                                 \
  {check, CtlKind::CheckBox, text, 14, kSliderTop + (row) * kSliderStep + 2, 84, 10, kTab},    \
  {track, CtlKind::Trackbar, nullptr, 100, kSliderTop + (row) * kSliderStep, 190, 13,          \
   kTab | TBS_NOTICKS},                                                                         \
  {label, CtlKind::Static, initial, 294, kSliderTop + (row) * kSliderStep + 3, 59, 9, SS_NOPREFIX}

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

const DialogTemplate kTemplate = {
    kMoreOptionsDialogId, u"Select more options", pages::kPageWidth, pages::kPageHeight, 0, 0,
    nullptr, 8, 0, kItems, static_cast<int>(sizeof kItems / sizeof kItems[0]),
};

// The chooser's custom colours, kept for the process.
COLORREF g_customColors[16] = {};

int TrackPosition(HWND page, int id) {
  return static_cast<int>(SendDlgItemMessageW(page, id, TBM_GETPOS, 0, 0));
}

// A slider position from a stored value: value x positions per unit, rounded half away from
// zero. A value that no position can show (far out of range, not a number) is clamped first.
int PositionOf(float value, int perUnit) {
  double p = static_cast<double>(value) * perUnit;
  if (std::isnan(p)) p = 0;
  if (p > 1e6) p = 1e6;
  if (p < -1e6) p = -1e6;
  p = p >= 0 ? p + 0.499 : p - 0.499;
  return static_cast<int>(p);
}

// The value labels follow the positions: position / 100 with two decimals.
void RefreshLabels(HWND page) {
  char text[64];
  for (int i = 0; i < 5; ++i) {
    std::snprintf(text, sizeof text, "%.2f", TrackPosition(page, kSliders[i].track) / 100.0);
    SetDlgItemTextW(page, kSliders[i].label, plat::Widen(text).c_str());
  }
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", TrackPosition(page, kRedTrackId) / 100.0,
                TrackPosition(page, kGreenTrackId) / 100.0,
                TrackPosition(page, kBlueTrackId) / 100.0);
  SetDlgItemTextW(page, kBiasLabelId, plat::Widen(text).c_str());
}

void UpdateEnabled(HWND page) {
  for (const Slider& slider : kSliders) {
    const bool on = IsChecked(page, slider.check);
    EnableControl(page, slider.track, on);
    EnableControl(page, slider.label, on);
    if (!on) SendDlgItemMessageW(page, slider.track, TBM_SETPOS, TRUE, slider.neutral);
  }
  RefreshLabels(page);
  // The orientation choice follows its tick box, as the frame controls follow theirs.
  EnableControl(page, kOrientationComboId, IsChecked(page, kOrientationCheckId));
  const bool frame = IsChecked(page, kFrameCheckId);
  for (int id : {kFrameComboId, kFrameWidthEditId, kFrameWidthLabelId, kFrameColorLabelId,
                 kFrameColorButtonId, kFrameEdgeColorLabelId, kFrameEdgeColorButtonId})
    EnableControl(page, id, frame);
}

// Fills a combo with choices, selects its first item and then the one whose data is current.
void FillChoices(HWND page, int id, const Choice* choices, int count, int current) {
  SendDlgItemMessageW(page, id, CB_RESETCONTENT, 0, 0);
  for (int i = 0; i < count; ++i) ComboAddItem(page, id, choices[i].text, choices[i].data);
  SendDlgItemMessageW(page, id, CB_SETCURSEL, 0, 0);
  for (int i = 0; i < count; ++i)
    if (choices[i].data == current) SendDlgItemMessageW(page, id, CB_SETCURSEL, i, 0);
}

void Load(HWND page) {
  const AppSettings& s = g_AppSettings;
  const ColorAdjustments& a = s.adjustments;
  SetCheck(page, kUnditherCheckId, s.bUndither);
  FillChoices(page, kOrientationComboId, kOrientations,
              static_cast<int>(sizeof kOrientations / sizeof kOrientations[0]), a.orientation);
  SetCheck(page, kOrientationCheckId, a.orientation != 0);
  const Choice borders[] = {{GetBorderTypeName(BT_FLAT), BT_FLAT},
                            {GetBorderTypeName(BT_TONED), BT_TONED}};
  FillChoices(page, kFrameComboId, borders, 2, static_cast<int>(s.eFrameType));
  SetCheck(page, kFrameCheckId, s.eFrameType != 0);
  SetDlgItemNumber(page, kFrameWidthEditId,
                   s.iFrameWidth > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.iFrameWidth));
  SetCheck(page, kLogFileCheckId, s.bCreateLogFile);
  SetCheck(page, kNoErrorPromptsCheckId, s.bNoErrorPrompts);
  SetCheck(page, kAsciiNamesCheckId, s.bUseAsciiFileNames);
  bool biasOn = false;
  for (const Slider& slider : kSliders) {
    SendDlgItemMessageW(page, slider.track, TBM_SETRANGE, TRUE,
                        MAKELPARAM(static_cast<uint16_t>(slider.low),
                                   static_cast<uint16_t>(slider.high)));
    const int position = PositionOf(a.*slider.field, slider.perUnit);
    SendDlgItemMessageW(page, slider.track, TBM_SETPOS, TRUE, position);
    if (slider.check == kBiasCheckId)
      biasOn = biasOn || position != slider.neutral;
    else
      SetCheck(page, slider.check, position != slider.neutral);
  }
  SetCheck(page, kBiasCheckId, biasOn);
  SetCheck(page, kIndexCheckId, s.index.bIndex);
  SendMessageW(page, WM_HSCROLL, 0, 0);
  PostMessageW(page, WM_COMMAND, kCmdUpdateEnabled, 0);
}

// 23456: every control into the settings (the rules are StoreMoreOptionsControls').
void Store(HWND page) {
  MoreOptionsControls c;
  c.undither = IsChecked(page, kUnditherCheckId);
  c.orientation = IsChecked(page, kOrientationCheckId);
  c.orientationChoice = static_cast<int>(GetComboSelData(page, kOrientationComboId, 0));
  c.frame = IsChecked(page, kFrameCheckId);
  c.frameType = static_cast<uint32_t>(GetComboSelData(page, kFrameComboId, 0));
  c.frameWidth = GetDlgItemNumber(page, kFrameWidthEditId, 0);
  c.log = IsChecked(page, kLogFileCheckId);
  c.noErrorPrompts = IsChecked(page, kNoErrorPromptsCheckId);
  c.asciiNames = IsChecked(page, kAsciiNamesCheckId);
  for (size_t i = 0; i < sizeof kSliders / sizeof kSliders[0]; ++i) {
    c.sliderOn[i] = IsChecked(page, kSliders[i].check);
    c.sliderPosition[i] = TrackPosition(page, kSliders[i].track);
  }
  c.index = IsChecked(page, kIndexCheckId);
  StoreMoreOptionsControls(c);
}

}  // namespace

MoreOptionsControls LoadMoreOptionsControls() {
  const AppSettings& s = g_AppSettings;
  const ColorAdjustments& a = s.adjustments;
  MoreOptionsControls c;
  c.undither = s.bUndither != 0;
  // The combos select their first item, then the current one when it is listed.
  c.orientation = a.orientation != 0;
  c.orientationChoice = kOrientations[0].data;
  for (const Choice& choice : kOrientations)
    if (choice.data == a.orientation) c.orientationChoice = choice.data;
  c.frame = s.eFrameType != 0;
  c.frameType = BT_FLAT;
  if (s.eFrameType == BT_TONED) c.frameType = BT_TONED;
  c.frameWidth = s.iFrameWidth > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.iFrameWidth);
  c.log = s.bCreateLogFile != 0;
  c.noErrorPrompts = s.bNoErrorPrompts != 0;
  c.asciiNames = s.bUseAsciiFileNames != 0;
  bool biasOn = false;
  constexpr int kCount = static_cast<int>(sizeof kSliders / sizeof kSliders[0]);
  static_assert(kCount == 8, "one tick box and position per slider");
  for (int i = 0; i < kCount; ++i) {
    const Slider& slider = kSliders[i];
    const int position = PositionOf(a.*slider.field, slider.perUnit);
    // The trackbar keeps its position inside its range.
    c.sliderPosition[i] =
        position < slider.low ? slider.low : position > slider.high ? slider.high : position;
    c.sliderOn[i] = position != slider.neutral;
    if (slider.check == kBiasCheckId) biasOn = biasOn || position != slider.neutral;
  }
  for (int i = 0; i < kCount; ++i) {
    if (kSliders[i].check == kBiasCheckId) c.sliderOn[i] = biasOn;
    // A slider whose box is off rests at its neutral position.
    if (!c.sliderOn[i]) c.sliderPosition[i] = kSliders[i].neutral;
  }
  c.index = s.index.bIndex != 0;
  return c;
}

void StoreMoreOptionsControls(const MoreOptionsControls& c) {
  AppSettings& s = g_AppSettings;
  ColorAdjustments& a = s.adjustments;
  s.bUndither = c.undither;
  a.SetOrientation(c.orientation ? static_cast<uint8_t>(c.orientationChoice) : 0);
  s.eFrameType = c.frame ? c.frameType : 0;
  // A width typed below 0 is no width.
  s.iFrameWidth = c.frameWidth < 0 ? 0 : static_cast<uint32_t>(c.frameWidth);
  s.bCreateLogFile = c.log;
  s.bNoErrorPrompts = c.noErrorPrompts;
  s.bUseAsciiFileNames = c.asciiNames;
  // A slider whose box is off gives its neutral value.
  for (size_t i = 0; i < sizeof kSliders / sizeof kSliders[0]; ++i) {
    const Slider& slider = kSliders[i];
    const double value = c.sliderOn[i] ? c.sliderPosition[i] * slider.scale
                                       : slider.neutral * slider.scale;
    (a.*slider.set)(static_cast<float>(value));
  }
  s.index.bIndex = c.index;
  // The index writes its images with row 0 and its thumbnails with row 1.
  if (s.index.bIndex) s.iOutFormats = pages::kIndexRowCount;
}

namespace {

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
  cc.rgbResult = RGB((*field >> 16) & 0xFF, (*field >> 8) & 0xFF, *field & 0xFF);
  cc.lpCustColors = g_customColors;
  cc.Flags = CC_RGBINIT | CC_FULLOPEN | CC_ANYCOLOR | CC_SOLIDCOLOR;
  if (!ChooseColorW(&cc)) return;
  *field = (*field & 0xFF000000u) | (uint32_t{GetRValue(cc.rgbResult)} << 16) |
           (uint32_t{GetGValue(cc.rgbResult)} << 8) | GetBValue(cc.rgbResult);
  InvalidateRect(GetDlgItem(page, id), nullptr, TRUE);
}

}  // namespace

const DialogTemplate& pages::MoreOptionsTemplate() { return kTemplate; }

INT_PTR MoreOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam) {
  AppSettings& s = g_AppSettings;
  switch (msg) {
    case WM_INITDIALOG:
      pages::StoreBatchPointer(page, lParam);
      return TRUE;
    case WM_CTLCOLORSTATIC: {
      static const int kCaptions[] = {kProcessingCaptionId, kBatchCaptionId, kIndexCaptionId};
      return pages::Colored(page, msg, wParam, lParam, kCaptions, 3, nullptr, 0);
    }
    case WM_HSCROLL:
      RefreshLabels(page);
      return TRUE;
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      const uint32_t* field = item ? FrameColorField(static_cast<int>(item->CtlID)) : nullptr;
      if (!field) break;
      DrawColorSwatch(item, *field);
      return TRUE;
    }
    case WM_COMMAND: {
      const int id = LOWORD(wParam);
      if (id == kCmdLoadControls) { Load(page); return TRUE; }
      if (id == kCmdStoreControls) { Store(page); return TRUE; }
      if (id == kCmdUpdateEnabled) { UpdateEnabled(page); return TRUE; }
      if (HIWORD(wParam) != BN_CLICKED) break;
      switch (id) {
        case kIndexCheckId:
          s.index.bIndex = IsChecked(page, kIndexCheckId);
          SetNextText(page, NextTextOfMoreOptions(s));
          return TRUE;
        case kFrameColorButtonId:
        case kFrameEdgeColorButtonId:
          ChooseFrameColor(page, id);
          return TRUE;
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
      return OptionPageNotify(page, wParam, lParam, kMoreOptionsRoute);
    default:
      break;
  }
  return HandleCtlColor(page, msg, wParam, lParam);
}
