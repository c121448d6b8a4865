// The option pages of the wizard: output options (302), multiple output formats (307), more
// options (304) and index options (306), with the output-format row controls that pages 302, 307
// and 306 share.
//
// Each page shows a model (PageModels.h): it fills its controls from the model made of AppSettings
// when it becomes active (private command 65432), reads them back into a model that it stores into
// the settings before it is left by Next or Back (23456), and moves by the wizard's rules. A
// setting without a control on a page is left as it is.
#pragma once
#include <cstdint>

#include "app/PageModels.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

// Registers the templates 302, 304, 306 and 307. Harmless to repeat.
void RegisterOptionPages();

// Text colours of the pages' statics.
inline constexpr COLORREF kCaptionColor = RGB(0, 70, 213);
inline constexpr COLORREF kNoteColor = RGB(96, 96, 96);

INT_PTR OutputOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR MultipleFormatsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR MoreOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);
INT_PTR IndexOptionsPageProc(HWND page, UINT msg, WPARAM wParam, LPARAM lParam);

// Controls of page 302.
inline constexpr int kFileFormatsHelpId = 500;
inline constexpr int kOutDirEditId = 501;
inline constexpr int kOutDirBrowseId = 502;
inline constexpr int kOverwriteCheckId = 503;
inline constexpr int kSaveInSrcDirsCheckId = 504;
inline constexpr int kDeleteSrcCheckId = 505;
inline constexpr int kSkipExistingCheckId = 508;
inline constexpr int kDitherCheckId = 519;
inline constexpr int kFixedPaletteCheckId = 520;
inline constexpr int kSharedPaletteCheckId = 522;
inline constexpr int kKeepSubDirsCheckId = 526;
inline constexpr int kKeepLevelsEditId = 527;
inline constexpr int kKeepLevelsComboId = 528;
inline constexpr int kMoreOptionsCheckId = 529;
inline constexpr int kIndexCheckId = 570;
inline constexpr int kMultipleFormatsCheckId = 757;
inline constexpr int kResizeCheckId = 511;
inline constexpr int kResizeByFactorId = 512;
inline constexpr int kResizeToFitId = 513;
inline constexpr int kResizeFactorEditId = 514;
inline constexpr int kResizeSizeComboId = 515;     // the same id as page 306's thumbnail size
inline constexpr int kResizeOnlyDownCheckId = 517; // the same id as page 306's "Never enlarge"
inline constexpr int kResizeMethodComboId = 524;
inline constexpr int kResizeMethodLabelId = 758;
inline constexpr int kKeepAspectCheckId = 525;
inline constexpr int kSetPpiCheckId = 587;
inline constexpr int kPpiComboId = 588;
inline constexpr int kPresetComboId = 590;
inline constexpr int kPresetSaveId = 591;
inline constexpr int kPresetDeleteId = 592;
// The help topic of the "File formats..." button.
inline constexpr unsigned kFileFormatsHelpTopic = 9901;
// Page 307.
inline constexpr int kMultiSubDirsCheckId = 756;
// Page 304.
inline constexpr int kUnditherCheckId = 523;
inline constexpr int kLogFileCheckId = 509;
inline constexpr int kNoErrorPromptsCheckId = 510;
inline constexpr int kAsciiNamesCheckId = 601;
inline constexpr int kOrientationCheckId = 506;
inline constexpr int kOrientationComboId = 507;
inline constexpr int kFrameCheckId = 593;
inline constexpr int kFrameComboId = 594;
inline constexpr int kFrameWidthEditId = 595;
inline constexpr int kFrameColorButtonId = 598;
inline constexpr int kFrameEdgeColorButtonId = 600;
inline constexpr int kFrameWidthLabelId = 1596;
inline constexpr int kFrameColorLabelId = 1598;
inline constexpr int kFrameEdgeColorLabelId = 1600;
// The adjustment sliders: check, trackbar and value label of each.
inline constexpr int kContrastCheckId = 530, kContrastTrackId = 531, kContrastLabelId = 532;
inline constexpr int kBrightnessCheckId = 539, kBrightnessTrackId = 540, kBrightnessLabelId = 541;
inline constexpr int kSharpnessCheckId = 536, kSharpnessTrackId = 537, kSharpnessLabelId = 538;
inline constexpr int kSaturationCheckId = 533, kSaturationTrackId = 534, kSaturationLabelId = 535;
inline constexpr int kGammaCheckId = 545, kGammaTrackId = 546, kGammaLabelId = 547;
inline constexpr int kBiasCheckId = 551, kRedTrackId = 552, kGreenTrackId = 554,
                     kBlueTrackId = 553, kBiasLabelId = 555;
// Page 306.
inline constexpr int kThumbSizeComboId = 515;
inline constexpr int kThumbOnlyDownCheckId = 517;
inline constexpr int kIconSubdirEditId = 573;
inline constexpr int kColumnsEditId = 572;
inline constexpr int kSpacingEditId = 576;
inline constexpr int kShowNamesCheckId = 575;
inline constexpr int kShowExtensionsCheckId = 577;
inline constexpr int kShowResolutionCheckId = 578;
inline constexpr int kThumbBorderCheckId = 574;
inline constexpr int kLinkNewWindowCheckId = 584;
inline constexpr int kBodyEditId = 579;
inline constexpr int kIconUrlCheckId = 580;
inline constexpr int kIconUrlEditId = 581;
inline constexpr int kLinkUrlCheckId = 582;
inline constexpr int kLinkUrlEditId = 583;
inline constexpr int kValidUrisCheckId = 585;
inline constexpr int kIndexAsciiCheckId = 586;
inline constexpr int kIndexNoteId = 571;

// Output row i (0..7) controls.
inline constexpr int RowCheckId(int i) { return 800 + i; }
inline constexpr int RowFormatId(int i) { return 810 + i; }
inline constexpr int RowSubFormatId(int i) { return 820 + i; }
inline constexpr int RowColorId(int i) { return 830 + i; }
inline constexpr int RowParamId(int i) { return 620 + i; }

// ---- row controls (the rows' model is in PageModels.h) ----

// Fills the row's controls from its model: the format combo, the row's box when the row is in use
// (its combos enabled only then), then the writer options, the parameter and the colours. With
// dependent (row 0 of page 302) the dithering and palette switches follow the colour format.
void ShowRowControls(HWND page, int row, const OutputRowModel& model, bool dependent);
// The row shown from the settings (ShowRow), as loading does.
void FillRowControls(HWND page, int row, bool dependent);
// The format chosen in the row's combo is taken into the row (TakeRowFormat) and shown.
void FillSubFormats(HWND page, int row, bool dependent);
// The writer option chosen in the row's combo is taken into the row (TakeRowSubFormat) and shown.
void ShowRowParameter(HWND page, int row, bool dependent);
// The colour format chosen in the row's combo is taken into the row (TakeRowColor).
void OnColorFormatChange(HWND page, int row, bool dependent);
// Keeps the rows in use contiguous after row's box was clicked.
void OnRowCheck(HWND page, int row);
// Adds a combo item with its data; its index, or -1.
int ComboAddItem(HWND page, int id, const char16_t* text, LPARAM data);
