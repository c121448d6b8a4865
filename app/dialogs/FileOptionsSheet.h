// The file options sheet: a modal property sheet in which the user edits what the batch does with
// one input file: the output name, the alpha-plane file, rotation and mirroring ("File info"),
// metadata overrides ("Metadata"), colour adjustments ("Adjustments") and a live preview of all
// of it ("Preview"). Each page that was opened stores its controls into the entry when the sheet
// is confirmed; Cancel leaves the entry unchanged.
#pragma once

#include "app/input/InputList.h"
#include "platform/ui/Win32.h"

// Page templates, in the sheet's order.
inline constexpr int kFileInfoPageId = 308;
inline constexpr int kMetadataPageId = 309;
inline constexpr int kAdjustmentsPageId = 311;
inline constexpr int kPreviewPageId = 310;
inline constexpr int kFileOptionsPageCount = 4;

// "File info" controls.
inline constexpr int kFileInfoTextId = 1200;
inline constexpr int kNameOverrideCheckId = 1201;
inline constexpr int kNameOverrideEditId = 1202;
inline constexpr int kAlphaCheckId = 1203;
inline constexpr int kAlphaEditId = 1204;
inline constexpr int kAlphaBrowseId = 1205;
inline constexpr int kRotateListId = 1206;
inline constexpr int kMirrorHorizontalId = 1207;
inline constexpr int kMirrorVerticalId = 1208;
inline constexpr int kFileInfoTitleId = 1233;
inline constexpr int kFileInfoNote1Id = 1234;
inline constexpr int kFileInfoNote2Id = 1235;

// "Metadata" controls.
inline constexpr int kMetaNameId = 1210;
inline constexpr int kMetaCommentsId = 1211;
inline constexpr int kMetaCopyrightId = 1212;
inline constexpr int kMetaAuthorId = 1213;
inline constexpr int kMetaSourceId = 1214;
inline constexpr int kMetaDateId = 1215;
inline constexpr int kMetaDensityXId = 1216;
inline constexpr int kMetaDensityYId = 1217;
inline constexpr int kMetaDensityUnitId = 1218;
inline constexpr int kMetaGpsId = 1220;
inline constexpr int kMetaKeyword1Id = 1221;  // 1221-1229
inline constexpr int kMetaHintId = 1236;

// "Adjustments" controls: box, trackbar and label of each adjustment.
inline constexpr int kContrastBoxId = 530;
inline constexpr int kSaturationBoxId = 533;
inline constexpr int kSharpnessBoxId = 536;
inline constexpr int kBrightnessBoxId = 539;
inline constexpr int kHueBoxId = 542;
inline constexpr int kGammaBoxId = 545;
inline constexpr int kLuminanceBoxId = 548;
inline constexpr int kBiasBoxId = 551;
inline constexpr int kRedBarId = 552;
inline constexpr int kBlueBarId = 553;
inline constexpr int kGreenBarId = 554;
inline constexpr int kBiasLabelId = 555;
inline constexpr int kInvertBoxId = 556;
inline constexpr int kAdjustNote1Id = 557;
inline constexpr int kAdjustNote2Id = 558;

// "Preview" control.
inline constexpr int kPreviewButtonId = 1219;

// Runs the sheet for entry, owned by owner. startPage below 0 opens the page shown last (kept for
// the process), 4 or more the first page. True when the user confirmed.
bool FileOptionsSheet(HWND owner, InputFileEntry* entry, int startPage);

// The page the sheet showed last (0-3).
int LastFileOptionsPage();

// The preview pane of the running sheet's "Preview" page; null while that page is not shown or
// no sheet runs (diagnostics and tests).
class PreviewPane;
PreviewPane* CurrentFileOptionsPreview();
