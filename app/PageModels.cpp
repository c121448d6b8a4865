/*
 * Converts between the application settings and the models of the wizard pages: the output-format
 * rows and pages 302, 307, 304 and 306. Each page model's FromSettings turns settings into texts,
 * switches and choice lists, and its ToSettings parses them back. ShowRow builds a row through
 * TakeRowFormat, TakeRowSubFormat and TakeRowColor. Each writes its choice into the settings row
 * before the next list is built, so showing a row can change the stored row. Page 302's ToSettings
 * records the last parameter used for each kind, and SettleRowParameter hands it to a row that
 * moves onto that kind.
 */
#include "app/PageModels.h"

#include <cmath>
#include <cstdio>

#include "app/ui/NumberText.h"
#include "core/foundation/ColorFormat.h"
#include "core/process/Border.h"
#include "core/resize/Resize.h"
#include "core/text/TextConvert.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

namespace {

// printf with one integer, widened.
plat::WString Format(const char* format, int32_t a) {
  // The buffer is 48 bytes, so snprintf cuts anything longer.
  char text[48];
  std::snprintf(text, sizeof text, format, a);
  return plat::Widen(text);
}

// A sub-format name longer than this is not read back from its combo: the row gets none.
constexpr size_t kLongestSubFormatShown = 255;

// The row's parameter once its writer option is of kind (it was of oldKind): another kind starts
// again from the value last used for that kind; an option without a parameter has none. Whether
// the option has one.
bool SettleRowParameter(const AppSettings& s, OutputFormatRow* r, uint8_t oldKind, uint8_t kind) {
  // Each parameter kind has its own last-used value in the settings; a kind outside these three
  // gives none.
  const int32_t* last = kind == WPK_QUALITY   ? &s.iLastQualityPercent
                        : kind == WPK_FACTOR  ? &s.iLastXFactor
                        : kind == WPK_SIZE_KB ? &s.iLastSizeKB
                                              : nullptr;
  // Example: a row on a quality option holding 85 keeps 85 when it moves to another quality
  // option. If it moves to a factor option, it drops to 0 and then takes iLastXFactor. A stored 0
  // on the same kind also takes the last value, and an option with no kind ends at 0.
  if (kind != oldKind || !last) r->iCompParam = 0;
  if (last && r->iCompParam == 0) r->iCompParam = *last;
  return last != nullptr;
}

// An 8-bit index text as its edit shows it, and as it is read back from what the edit holds.
plat::WString Widen8(const char* text) {
  char16_t wide[kIndexTextLength] = {};
  Cp1252ToUtf16(wide, text, kIndexTextLength, -1);
  return wide;
}

void Narrow8(const plat::WString& text, char* dest) {
  // Copying into a zeroed buffer of kTextLimit + 1 units drops anything past kTextLimit before the
  // text is narrowed into dest.
  char16_t read[IndexOptionsModel::kTextLimit + 1] = {};
  plat::WStrCopy(read, IndexOptionsModel::kTextLimit + 1, text.c_str());
  Utf16ToCp1252(dest, read, kIndexTextLength, -1);
}

}  // namespace

// ---- output-format rows ----------------------------------------------------------------------

int RowsInUse(const AppSettings& s) {
  // Clamps the count to 1..kMaxOutputFormats. A count of 0 gives 1, and because the count is held
  // unsigned, any count above the maximum gives the maximum.
  const uint32_t n = s.iOutFormats;
  return n < 1 ? 1 : (n > static_cast<uint32_t>(kMaxOutputFormats) ? kMaxOutputFormats
                                                                    : static_cast<int>(n));
}

// Ticking row 2's box puts rows 0 to 2 in use (3), and unticking it leaves 2. Unticking row 0 or
// row 1 gives 1, so at least one row stays in use.
int RowsInUseAfterCheck(int row, bool checked) {
  if (checked) return row + 1;
  return row < 1 ? 1 : row;
}

// Both outputs start at 0 and stay there when name is null or no writer option of the format has
// that name; otherwise the first match sets them. Options are asked for by index from 0 until
// GetWriterOption returns false.
void FindWriterOption(int32_t formatIndex, const char16_t* name, uint32_t* colorMask,
                      uint8_t* paramKind) {
  *colorMask = 0;
  *paramKind = 0;
  const char16_t* option = nullptr;
  uint32_t mask = 0;
  uint8_t kind = 0;
  for (int32_t i = 0; g_FormatRegistry.GetWriterOption(formatIndex, i, &option, &mask, &kind);
       ++i) {
    if (option && name && plat::WStringView(option) == plat::WStringView(name)) {
      *colorMask = mask;
      *paramKind = kind;
      return;
    }
  }
}

// Each format item reads as its extension in capitals (only a to z are raised), then ' - ', then
// its description; "jpg" with "JPEG" shows "JPG - JPEG". The item's data is the format index.
OutputRowModel ShowRow(AppSettings& s, int row) {
  OutputRowModel model;
  const OutputFormatRow& r = s.rows[row];
  int32_t index = 0;
  const char16_t* extension = nullptr;
  const char16_t* description = nullptr;
  while (g_FormatRegistry.NextWritableFormat(&index, &extension, &description)) {
    plat::WString text;
    for (const char16_t* p = extension ? extension : u""; *p; ++p)
      text.push_back(*p >= u'a' && *p <= u'z' ? static_cast<char16_t>(*p - 32) : *p);
    text += u" - ";
    text += description ? description : u"";
    model.formats.Add(std::move(text), index);
    if (index == r.iFormatId)
      model.formats.selected = static_cast<int>(model.formats.items.size()) - 1;
    // The index is stepped past each listed format before the next call.
    ++index;
  }
  // A stored format that is not listed falls back to the first item, and TakeRowFormat then writes
  // that one into the row.
  if (model.formats.selected < 0 && !model.formats.items.empty()) model.formats.selected = 0;
  TakeRowFormat(s, row, static_cast<int32_t>(model.formats.SelectedData(0)), &model);
  return model;
}

// Lists the new format's writer options as sub-formats, with the option index as data. The stored
// sub-format name is selected if the new format has it, otherwise the first option is, and
// TakeRowSubFormat stores it.
void TakeRowFormat(AppSettings& s, int row, int32_t format, OutputRowModel* model) {
  OutputFormatRow& r = s.rows[row];
  r.iFormatId = format;
  model->subFormats = ChoiceList();
  int selected = 0;
  const char16_t* name = nullptr;
  for (int32_t i = 0; g_FormatRegistry.GetWriterOption(r.iFormatId, i, &name, nullptr, nullptr);
       ++i) {
    model->subFormats.Add(name ? name : u"", i);
    if (name && plat::WStringView(name) == plat::WStringView(r.szSubFormat))
      selected = static_cast<int>(model->subFormats.items.size()) - 1;
  }
  if (!model->subFormats.items.empty()) model->subFormats.selected = selected;
  TakeRowSubFormat(s, row, model->subFormats.SelectedText(), model);
}

void TakeRowSubFormat(AppSettings& s, int row, const plat::WString& name, OutputRowModel* model) {
  OutputFormatRow& r = s.rows[row];
  uint32_t oldMask = 0, mask = 0;
  uint8_t oldKind = 0, kind = 0;
  // The old option's kind is read before the name is overwritten, so SettleRowParameter can tell
  // whether the kind changed.
  FindWriterOption(r.iFormatId, r.szSubFormat, &oldMask, &oldKind);
  plat::WStrCopy(r.szSubFormat, kSubFormatLength,
                 name.size() <= kLongestSubFormatShown ? name.c_str() : u"");
  FindWriterOption(r.iFormatId, r.szSubFormat, &mask, &kind);
  model->inUse = row < RowsInUse(s);
  model->hasParameter = SettleRowParameter(s, &r, oldKind, kind);
  // Indexed by the kind; "%d %%" turns 85 into "85 %". Without a parameter the text stays empty.
  constexpr const char* kShown[] = {"", "%d %%", "%d x", "%d KB"};
  model->parameter = model->hasParameter ? Format(kShown[kind], r.iCompParam) : plat::WString();

  // "Auto color" carries the whole mask as data, and one item follows per set bit, lowest first:
  // mask 0b1010 gives Auto, 2 and 8. The stored colour is selected only if it equals a listed bit;
  // otherwise Auto is. TakeRowColor then stores the selection's data.
  model->colors = ChoiceList();
  model->colors.Add(u"Auto color", mask);
  model->colors.selected = 0;
  // bit != 0 ends the walk if the shift passes the top bit; bit <= mask ends it after the highest
  // set bit.
  for (uint32_t bit = 1; bit != 0 && bit <= mask; bit <<= 1) {
    if (!(mask & bit)) continue;
    const char16_t* colorName = GetColorFormatName(bit, nullptr);
    model->colors.Add(colorName ? colorName : u"", bit);
    if (bit == r.iColorFormat)
      model->colors.selected = static_cast<int>(model->colors.items.size()) - 1;
  }
  TakeRowColor(s, row, static_cast<uint32_t>(model->colors.SelectedData(0)));
}

void TakeRowColor(AppSettings& s, int row, uint32_t color) { s.rows[row].iColorFormat = color; }

// GetColorFormatName fills bits for the format. Dithering is offered below 24, and the palette
// switches from 1 to 8 except for CF_GRAY8: 8 gives both, 16 gives only dithering, and 24 gives
// neither.
PaletteSwitches PaletteSwitchesFor(uint32_t colorFormat) {
  uint32_t bits = 0;
  GetColorFormatName(colorFormat, &bits);
  PaletteSwitches switches;
  switches.dither = bits < 24;
  switches.palettes = bits >= 1 && bits <= 8 && colorFormat != CF_GRAY8;
  return switches;
}

// Built once on the first call and shared after that. Every item carries data 0, so only its text
// matters.
const ChoiceList& OfferedSizes() {
  static const ChoiceList sizes = [] {
    constexpr uint16_t kSizes[][2] = {
        {16, 16},     {32, 32},     {64, 64},     {80, 60},     {100, 75},    {160, 120},
        {320, 240},   {512, 384},   {640, 480},   {720, 576},   {800, 600},   {1024, 768},
        {1152, 864},  {1280, 720},  {1280, 960},  {1280, 1024}, {1365, 768},  {1600, 1200},
        {1680, 1050}, {1920, 1080}, {1920, 1200}, {1920, 1440}, {2048, 1536}};
    ChoiceList choices;
    for (const auto& size : kSizes) choices.Add(SizeText(size[0], size[1]), 0);
    return choices;
  }();
  return sizes;
}

const ChoiceList& OfferedDensities() {
  static const ChoiceList densities = [] {
    ChoiceList choices;
    // Each item's data is the density itself.
    for (int32_t density : {72, 96, 150, 200, 225, 300, 450, 600, 1200})
      choices.Add(NumberText(density), density);
    return choices;
  }();
  return densities;
}

// ---- page 302 --------------------------------------------------------------------------------

OutputOptionsModel OutputOptionsModel::FromSettings(AppSettings& s) {
  OutputOptionsModel m;
  // The folder shows empty exactly when WhatIsEnabled disables its edit: when saving into source
  // folders without an index.
  m.outDir = s.bSaveInSrcDirs && !s.index.bIndex ? plat::WString() : plat::WString(s.szOutDir);
  m.row = ShowRow(s, 0);
  m.rowParameter = m.row.parameter;
  m.saveInSrcDirs = s.bSaveInSrcDirs != 0;
  m.noOverwritePrompt = s.bNoOverwritePrompt != 0;
  m.skipExisting = s.bSkipExisting != 0;
  m.deleteSrcFiles = s.bDeleteSrcFiles != 0;
  m.keepSubDirs = s.bKeepSubDirs != 0;
  m.dither = s.options.ditherPalette != 0;
  m.fixedPalette = s.options.fixedPalette != 0;
  m.sharedPalette = s.options.givenPalette != 0;
  const int64_t levels = s.iKeepSubDirLevels;
  // The sign of the stored count picks the combo item, and the edit shows its size. This is worked
  // in 64 bits, so negating the lowest int32 cannot overflow. For example, -3 shows 3 with the
  // first item, while 2 and 0 show with the second.
  const int64_t shown = levels < 0 ? -levels : levels;
  m.keepLevels = NumberText(static_cast<int32_t>(shown > INT32_MAX ? INT32_MAX : shown));
  m.keepLevelsChoice.Add(u"lower levels of source path preserved", 0);
  m.keepLevelsChoice.Add(u"upper levels of source path discarded", 1);
  m.keepLevelsChoice.selected = levels >= 0 ? 1 : 0;
  // The index uses rows 0 and 1 itself, so while it is on this switch shows off whatever the
  // count.
  m.multipleFormats = s.iOutFormats > 1 && !s.index.bIndex;
  m.resize = s.eResize != 0;
  m.resizeToFit = s.eResize == 2;
  // An eResize of 0 (off) still checks By factor, so one radio button is always checked.
  m.resizeByFactor = s.eResize != 2;
  // The factor in hundredths of a percent, rounded to the nearest (the field holds thousandths).
  m.resizeFactor =
      HundredthsText(static_cast<int32_t>((static_cast<int64_t>(s.i3ResizeFactor) + 5) / 10));
  m.resizeSize = SizeText(s.iResizeX, s.iResizeY);
  // The name table ends at its entry with no name. The stored method is selected if it is listed;
  // otherwise the list keeps its default selection.
  for (const ResizeMethodName* method = kResizeMethodNames; method->name; ++method) {
    m.resizeMethods.Add(method->name, method->id);
    if (method->id == s.eResizeMethod)
      m.resizeMethods.selected = static_cast<int>(m.resizeMethods.items.size()) - 1;
  }
  m.resizeOnlyDown = s.bResizeOnlyDown != 0;
  m.keepAspect = s.bResizeKeepAspect != 0;
  m.setPpi = s.bSetPPI != 0;
  m.ppi = NumberText(s.iSetPPI);
  m.moreOptions = s.bShowMoreOptions != 0;
  m.index = s.index.bIndex != 0;
  return m;
}

void OutputOptionsModel::ToSettings(AppSettings& s) const {
  // The folder is taken whenever 501 shows (and edits) it: not while the images go into the
  // source folders, unless the index needs a folder of its own (so that ticking "Save in same
  // directory as source" never loses it).
  if (!(saveInSrcDirs && !index)) plat::WStrCopy(s.szOutDir, kOutDirLength, outDir.c_str());
  OutputFormatRow& row0 = s.rows[0];
  // Only a positive value is taken; 0, a negative or an unreadable text leaves the row's value.
  // The value also becomes the last one for its kind. A quality is capped first, so "150" stores
  // 100.
  if (int32_t value = ParseNumberText(rowParameter.c_str(), 0); value > 0) {
    uint32_t mask = 0;
    uint8_t kind = 0;
    FindWriterOption(row0.iFormatId, row0.szSubFormat, &mask, &kind);
    if (kind == WPK_QUALITY && value > 100) value = 100;
    row0.iCompParam = value;
    if (kind == WPK_QUALITY) s.iLastQualityPercent = value;
    if (kind == WPK_FACTOR) s.iLastXFactor = value;
    if (kind == WPK_SIZE_KB) s.iLastSizeKB = value;
  }
  s.bSaveInSrcDirs = saveInSrcDirs;
  s.bNoOverwritePrompt = noOverwritePrompt;
  s.bSkipExisting = skipExisting;
  s.bDeleteSrcFiles = deleteSrcFiles;
  s.bKeepSubDirs = keepSubDirs;
  // The count without its sign (what cannot be read keeps the stored count); the first item of
  // the combo stores it negative.
  const int64_t current = s.iKeepSubDirLevels;
  const int64_t currentShown = current < 0 ? -current : current;
  // Example: stored -4 with text "x" reads as 4, which stores 4 with the second item selected;
  // text "7" with the first item stores -7.
  int64_t levels =
      ParseNumberText(keepLevels.c_str(),
                      static_cast<int32_t>(currentShown > INT32_MAX ? INT32_MAX : currentShown));
  if (levels < 0) levels = -levels;
  if (levels > INT32_MAX) levels = INT32_MAX;
  s.iKeepSubDirLevels =
      static_cast<int32_t>(keepLevelsChoice.selected == 0 ? -levels : levels);
  // One switch sets all three dithering fields.
  s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette = dither;
  s.options.fixedPalette = fixedPalette;
  s.options.givenPalette = sharedPalette;
  // 0 is off, 2 is fit in a box, and 1 is by factor.
  s.eResize = !resize ? 0 : resizeToFit ? 2 : 1;
  s.i3ResizeFactor = ParseThousandths(resizeFactor.c_str(), s.i3ResizeFactor);
  ParseSizeText(resizeSize.c_str(), &s.iResizeX, &s.iResizeY);
  s.eResizeMethod = static_cast<uint32_t>(resizeMethods.SelectedData(s.eResizeMethod));
  s.bResizeOnlyDown = resizeOnlyDown;
  s.bResizeKeepAspect = keepAspect;
  s.bSetPPI = setPpi;
  s.iSetPPI = ParseNumberText(ppi.c_str(), s.iSetPPI);
  s.bShowMoreOptions = moreOptions;
  s.index.bIndex = index;
  // The index writes its images with row 0 and its thumbnails with row 1.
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

OutputOptionsModel::Enabled OutputOptionsModel::WhatIsEnabled() const {
  Enabled e;
  // Matches the folder rule of FromSettings and ToSettings, so the edit is enabled exactly when
  // its text is stored.
  e.outDir = !(saveInSrcDirs && !index);
  e.keepSubDirs = !saveInSrcDirs;
  // The levels need the sub-directory switch, and that switch must itself be enabled.
  e.keepLevels = !saveInSrcDirs && keepSubDirs;
  e.multipleFormats = !index;
  e.resizeModes = resize;
  e.resizeFactor = resize && resizeByFactor;
  e.resizeBox = resize && resizeToFit;
  e.ppi = setPpi;
  return e;
}

void OutputOptionsModel::SetIndex(AppSettings& s, bool on) {
  s.index.bIndex = on;
  // Switching on leaves the count alone; ToSettings raises it to two.
  if (!on) s.iOutFormats = 1;
}

void OutputOptionsModel::SetMultipleFormats(AppSettings& s, bool on) {
  // On keeps a larger count, so 3 stays 3 and 1 becomes 2; off always gives 1.
  if (on) {
    if (s.iOutFormats < 2) s.iOutFormats = 2;
  } else {
    s.iOutFormats = 1;
  }
}

// ---- page 307 --------------------------------------------------------------------------------

MultipleFormatsModel MultipleFormatsModel::FromSettings(AppSettings& s) {
  MultipleFormatsModel m;
  // Every row up to kMaxOutputFormats is built, in use or not, so each stored row is brought onto
  // an offered format. Each row model's inUse tells them apart.
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    m.rows[i] = ShowRow(s, i);
    m.parameters[i] = m.rows[i].parameter;
  }
  m.multiOutInSubDirs = s.bMultiOutInSubDirs != 0;
  return m;
}

void MultipleFormatsModel::ToSettings(AppSettings& s) const {
  // Only the parameters and the sub-directory switch are read back here. An unreadable parameter
  // keeps the row's value.
  for (int i = 0; i < kMaxOutputFormats; ++i)
    s.rows[i].iCompParam = ParseNumberText(parameters[i].c_str(), s.rows[i].iCompParam);
  s.bMultiOutInSubDirs = multiOutInSubDirs;
}

// ---- page 304 --------------------------------------------------------------------------------

const AdjustmentSlider kAdjustmentSliders[kAdjustmentSliderCount] = {
    {-100, 100, 0, 200, 0.005, &ColorAdjustments::contrast, &ColorAdjustments::SetContrast, false},
    {-100, 100, 0, 100, 0.01, &ColorAdjustments::brightness, &ColorAdjustments::SetBrightness,
     false},
    {-100, 100, 0, 100, 0.01, &ColorAdjustments::sharpen, &ColorAdjustments::SetSharpen, false},
    {-100, 100, 0, 100, 0.01, &ColorAdjustments::saturation, &ColorAdjustments::SetSaturation,
     false},
    {0, 200, 100, 100, 0.01, &ColorAdjustments::gamma, &ColorAdjustments::SetGamma, false},
    {-50, 50, 0, 200, 0.005, &ColorAdjustments::red, &ColorAdjustments::SetRed, true},
    {-50, 50, 0, 200, 0.005, &ColorAdjustments::green, &ColorAdjustments::SetGreen, true},
    {-50, 50, 0, 200, 0.005, &ColorAdjustments::blue, &ColorAdjustments::SetBlue, true},
};

namespace {

// A slider position from a stored value: value x positions per unit, rounded half away from
// zero. A value that no position can show (far out of range, not a number) is clamped first.
int PositionOf(float value, int perUnit) {
  // Example: 1.6 becomes 2.099 and is cut to 2, and -1.6 becomes -2.099 and is cut to -2. The
  // clamp to a million keeps the cast to int defined, and NaN becomes 0.
  double p = static_cast<double>(value) * perUnit;
  if (std::isnan(p)) p = 0;
  if (p > 1e6) p = 1e6;
  if (p < -1e6) p = -1e6;
  p = p >= 0 ? p + 0.499 : p - 0.499;
  return static_cast<int>(p);
}

// An entry of the orientation combo. The code is what the adjustments store; 0 is not listed and
// goes with the switch being off.
struct Orientation {
  const char16_t* text;
  int code;
};
const Orientation kOrientations[] = {
    {u"Rotate 90\u00B0 ccw", 1},  {u"Rotate 180\u00B0 ccw", 2}, {u"Rotate 90\u00B0 cw", 3},
    {u"Mirror Vertical", 4},      {u"Mirror Horizontal", 8},
};

}  // namespace

// Shows a position as hundredths: 150 gives "1.50", and -5 gives "-0.05".
plat::WString AdjustmentLabel(int position) {
  char text[32];
  std::snprintf(text, sizeof text, "%.2f", position / 100.0);
  return plat::Widen(text);
}

plat::WString BiasLabel(int red, int green, int blue) {
  char text[64];
  // Each position is shown as hundredths: 10, 0 and -25 give "0.10, 0.00, -0.25".
  std::snprintf(text, sizeof text, "%.2f, %.2f, %.2f", red / 100.0, green / 100.0, blue / 100.0);
  return plat::Widen(text);
}

// The sliders take two passes because red, green and blue share one switch, which is known only
// after all three have been read.
MoreOptionsModel MoreOptionsModel::FromSettings(const AppSettings& s) {
  const ColorAdjustments& a = s.adjustments;
  MoreOptionsModel m;
  m.undither = s.bUndither != 0;
  // The combos select their first item, then the current one when it is listed.
  m.orientation = a.orientation != 0;
  m.orientations.selected = 0;
  for (const Orientation& o : kOrientations) {
    m.orientations.Add(o.text, o.code);
    if (o.code == a.orientation)
      m.orientations.selected = static_cast<int>(m.orientations.items.size()) - 1;
  }
  m.frame = s.eFrameType != 0;
  m.frames.selected = 0;
  for (BorderType type : {BT_FLAT, BT_TONED}) {
    m.frames.Add(GetBorderTypeName(type), type);
    if (static_cast<uint32_t>(type) == s.eFrameType)
      m.frames.selected = static_cast<int>(m.frames.items.size()) - 1;
  }
  m.frameWidth =
      NumberText(s.iFrameWidth > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s.iFrameWidth));
  m.log = s.bCreateLogFile != 0;
  m.noErrorPrompts = s.bNoErrorPrompts != 0;
  m.asciiNames = s.bUseAsciiFileNames != 0;
  bool biasOn = false;
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    const AdjustmentSlider& slider = kAdjustmentSliders[i];
    // The unclamped position decides the switch, so a stored value past the range still counts as
    // off neutral.
    const int position = PositionOf(a.*slider.field, slider.perUnit);
    // The trackbar keeps its position inside its range.
    m.sliderPosition[i] =
        position < slider.low ? slider.low : position > slider.high ? slider.high : position;
    m.sliderOn[i] = position != slider.neutral;
    // One colour slider off its neutral turns all three on, even when the other two rest at
    // neutral.
    if (slider.bias) biasOn = biasOn || position != slider.neutral;
  }
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    if (kAdjustmentSliders[i].bias) m.sliderOn[i] = biasOn;
    // A slider whose box is clear rests at its neutral position.
    if (!m.sliderOn[i]) m.sliderPosition[i] = kAdjustmentSliders[i].neutral;
  }
  m.index = s.index.bIndex != 0;
  return m;
}

void MoreOptionsModel::ToSettings(AppSettings& s) const {
  ColorAdjustments& a = s.adjustments;
  s.bUndither = undither;
  // With the switch off, the orientation is 0.
  a.SetOrientation(orientation ? static_cast<uint8_t>(orientations.SelectedData(0)) : 0);
  s.eFrameType = frame ? static_cast<uint32_t>(frames.SelectedData(0)) : 0;
  // A width typed below 0 (or none) is no width.
  const int32_t width = ParseNumberText(frameWidth.c_str(), 0);
  s.iFrameWidth = width < 0 ? 0 : static_cast<uint32_t>(width);
  s.bCreateLogFile = log;
  s.bNoErrorPrompts = noErrorPrompts;
  s.bUseAsciiFileNames = asciiNames;
  // A slider whose box is clear gives its neutral value.
  for (int i = 0; i < kAdjustmentSliderCount; ++i) {
    const AdjustmentSlider& slider = kAdjustmentSliders[i];
    // A position times its row's scale: position 40 at scale 0.005 gives 0.2.
    const double value = sliderOn[i] ? sliderPosition[i] * slider.scale
                                     : slider.neutral * slider.scale;
    (a.*slider.set)(static_cast<float>(value));
  }
  s.index.bIndex = index;
  // The index writes its images with row 0 and its thumbnails with row 1.
  if (s.index.bIndex) s.iOutFormats = 2;
}

// ---- page 306 --------------------------------------------------------------------------------

IndexOptionsModel IndexOptionsModel::FromSettings(AppSettings& s) {
  // Can write settings: row 1 through ShowRow, and the index's ASCII-names switch when the global
  // one is on.
  IndexOptions& x = s.index;
  IndexOptionsModel m;
  m.row = ShowRow(s, 1);
  m.rowParameter = m.row.parameter;
  m.iconSubdir = x.szIconSubdir;
  m.thumbSize = SizeText(x.iResizeX, x.iResizeY);
  m.thumbOnlyDown = x.bResizeOnlyDown != 0;
  m.fileNames = x.bFileName != 0;
  m.fileExtensions = x.bFileExt != 0;
  m.resolutions = x.bImageRes != 0;
  m.borders = x.bImageBorder != 0;
  m.linkNewWindow = x.bLinkToNew != 0;
  m.columns = NumberText(x.iCols);
  m.spacing = NumberText(x.iSpacing);
  // These texts are stored as 8-bit Windows-1252 and are shown widened.
  m.body = Widen8(x.szBODY);
  m.iconUrl = Widen8(x.szIconURL);
  m.linkUrl = Widen8(x.szLinkURL);
  // 2 means the URL is replaced; ToSettings writes 1 otherwise.
  m.replaceIconUrl = x.eIconURL == 2;
  m.replaceLinkUrl = x.eLinkURL == 2;
  m.validUris = x.bUseValidURIs != 0;
  if (s.bUseAsciiFileNames) x.bUseAsciiFileNames = 1;
  m.asciiNames = x.bUseAsciiFileNames != 0;
  return m;
}

void IndexOptionsModel::ToSettings(AppSettings& s) const {
  IndexOptions& x = s.index;
  // The row parameter falls back to the stored value when unreadable, while columns and spacing
  // fall back to 0.
  s.rows[1].iCompParam = ParseNumberText(rowParameter.c_str(), s.rows[1].iCompParam);
  plat::WStrCopy(x.szIconSubdir, kPathLength, iconSubdir.c_str());
  ParseSizeText(thumbSize.c_str(), &x.iResizeX, &x.iResizeY);
  x.bResizeOnlyDown = thumbOnlyDown;
  x.iCols = ParseNumberText(columns.c_str(), 0);
  x.iSpacing = ParseNumberText(spacing.c_str(), 0);
  x.bFileName = fileNames;
  x.bFileExt = fileExtensions;
  x.bImageRes = resolutions;
  x.bImageBorder = borders;
  x.bLinkToNew = linkNewWindow;
  // Each text is cut at kTextLimit and narrowed to Windows-1252.
  Narrow8(body, x.szBODY);
  Narrow8(iconUrl, x.szIconURL);
  Narrow8(linkUrl, x.szLinkURL);
  x.eIconURL = replaceIconUrl ? 2 : 1;
  x.eLinkURL = replaceLinkUrl ? 2 : 1;
  x.bUseValidURIs = validUris;
  x.bUseAsciiFileNames = asciiNames;
  if (!x.bUseAsciiFileNames) s.bUseAsciiFileNames = 0;
}

IndexOptionsModel::Enabled IndexOptionsModel::WhatIsEnabled() const {
  Enabled e;
  // Extensions need file names shown, and each URL edit needs its replace switch.
  e.fileExtensions = fileNames;
  e.iconUrl = replaceIconUrl;
  e.linkUrl = replaceLinkUrl;
  return e;
}
