// The option pages of the wizard as plain models: what each page shows of the settings, the rules
// by which what it shows goes back into them, and which of its controls are enabled. A page's
// window (OutputPage.cpp, MultipleFormatsPage.cpp, MoreOptionsPage.cpp, IndexPage.cpp) only fills
// its controls from its model and reads them back into it; an unattended run passes the settings
// through the same models without any window (UnattendedRun.cpp).
//
// Each model is made from the settings as the page is loaded (65432) and put back as the page is
// stored (23456). Loading a page that shows output rows takes those rows into the settings as the
// page shows them (the first writable format when the row's is not, the first writer option when
// the format has none of the row's name, ...), as filling the row controls does. Texts are kept as
// their edits show them; numbers are read from them as the page reads what the user typed.
//
// UI thread only (or the unattended run's thread): the models read the format registry and
// g_AppSettings' neighbours through the settings they are given.
#pragma once
#include <cstdint>
#include <vector>

#include "app/Settings.h"
#include "platform/WString.h"

// The items of a combo box with the item data of each, and the item selected (-1: none).
struct ChoiceList {
  struct Item {
    plat::WString text;
    int64_t data = 0;
  };
  std::vector<Item> items;
  int selected = -1;

  void Add(plat::WString text, int64_t data) { items.push_back({std::move(text), data}); }
  // The selected item's data; def when nothing is selected.
  int64_t SelectedData(int64_t def) const {
    return selected >= 0 && selected < static_cast<int>(items.size())
               ? items[static_cast<size_t>(selected)].data
               : def;
  }
  // The selected item's text (empty when nothing is selected).
  plat::WString SelectedText() const {
    return selected >= 0 && selected < static_cast<int>(items.size())
               ? items[static_cast<size_t>(selected)].text
               : plat::WString();
  }
};

// ---- output-format rows ----------------------------------------------------------------------
// Row i of the settings is shown by a format combo, a writer-option ("sub-format") combo, a colour
// combo and a parameter edit. Each step below takes one choice into the row and works out what
// the later controls then show, as the page does when the user changes one of them.

struct OutputRowModel {
  bool inUse = false;        // the row is among iOutFormats: its controls can be changed
  ChoiceList formats;        // "EXT - description" of every writable format (data: its index)
  ChoiceList subFormats;     // the format's writer options (data: the option's index)
  bool hasParameter = false; // the option takes a number (quality, factor or size)
  plat::WString parameter;   // "%d %", "%d x" or "%d KB"; empty without a parameter
  ChoiceList colors;         // "Auto color" (data: the option's whole mask), then each colour
                             // format of the mask from the lowest bit (data: the bit)
};

// iOutFormats brought into 1..8.
int RowsInUse(const AppSettings& s);
// The rows in use after row's box was clicked to checked: rows stay contiguous; checking row i
// uses rows 0..i, unchecking it leaves rows 0..i-1 (row 0 always stays).
int RowsInUseAfterCheck(int row, bool checked);

// Every step of a row from its format: the format listed and selected (the first when the row's
// is not writable), then TakeRowFormat with it.
OutputRowModel ShowRow(AppSettings& s, int row);
// The row's format becomes format; its writer options are listed, the one named like the row's
// sub-format selected (else the first); then TakeRowSubFormat with it.
void TakeRowFormat(AppSettings& s, int row, int32_t format, OutputRowModel* model);
// The row's writer option becomes name. Another kind of parameter than the old option's starts
// again from the value last used for that kind (0 becomes it as well); an option without a
// parameter has none. The colour formats the option accepts are listed, the row's selected (else
// "Auto color"); then TakeRowColor with it.
void TakeRowSubFormat(AppSettings& s, int row, const plat::WString& name, OutputRowModel* model);
// The row's colour format becomes color.
void TakeRowColor(AppSettings& s, int row, uint32_t color);
// The colour mask and parameter kind of the format's writer option named name (both 0 when there
// is none).
void FindWriterOption(int32_t formatIndex, const char16_t* name, uint32_t* colorMask,
                      uint8_t* paramKind);

// Which switches of page 302 row 0's colour format leaves enabled: dithering below 24 bits, the
// fixed and shared palettes for 1..8 bits but not "8-bit gray".
struct PaletteSwitches {
  bool dither = false;
  bool palettes = false;
};
PaletteSwitches PaletteSwitchesFor(uint32_t colorFormat);

// The sizes offered in the size combos ("%d x %d": the resize box of page 302, the thumbnail box
// of page 306; data 0) and the pixel densities of page 302 ("%d"; data: the density). Nothing is
// selected: the combos' edits show the values.
const ChoiceList& OfferedSizes();
const ChoiceList& OfferedDensities();

// ---- page 302: output options ------------------------------------------------------------------

struct OutputOptionsModel {
  plat::WString outDir;          // empty while the images go into the source folders alone
  OutputRowModel row;            // row 0
  plat::WString rowParameter;    // row 0's parameter as typed
  bool saveInSrcDirs = false, noOverwritePrompt = false, skipExisting = false,
       deleteSrcFiles = false, keepSubDirs = false;
  plat::WString keepLevels;      // the number of levels, without sign
  ChoiceList keepLevelsChoice;   // "lower levels ... preserved" (0: stored negative),
                                 // "upper levels ... discarded" (1)
  bool dither = false, fixedPalette = false, sharedPalette = false;
  bool multipleFormats = false;  // shown only: its clicks change the rows in use at once
  bool resize = false, resizeByFactor = false, resizeToFit = false;
  plat::WString resizeFactor;    // percent with two decimals
  plat::WString resizeSize;      // "%d x %d"
  ChoiceList resizeMethods;      // the named methods (data: the method's id)
  bool resizeOnlyDown = false, keepAspect = false, setPpi = false;
  plat::WString ppi;
  bool moreOptions = false, index = false;

  // Loading: takes row 0 in.
  static OutputOptionsModel FromSettings(AppSettings& s);
  // Storing: row 0's parameter when above 0 (a quality at most 100), remembered as the last of
  // its kind; what cannot be read keeps the stored value; the index takes two rows; without more
  // options their options are switched off.
  void ToSettings(AppSettings& s) const;

  struct Enabled {
    bool outDir = false;         // edit 501 and its browse button
    bool keepSubDirs = false;
    bool keepLevels = false;     // the level edit and its combo
    bool multipleFormats = false;
    bool resizeModes = false;    // the two modes and the resampling method with its label
    bool resizeFactor = false;
    bool resizeBox = false;      // the size, "Never enlargen" and "Keep aspect ratio"
    bool ppi = false;
  };
  // From the switches only.
  Enabled WhatIsEnabled() const;

  // The index switch clicked: without the index one row is left.
  static void SetIndex(AppSettings& s, bool on);
  // "Multiple output formats" clicked: at least two rows, or one.
  static void SetMultipleFormats(AppSettings& s, bool on);
};

// ---- page 307: multiple output formats ---------------------------------------------------------

struct MultipleFormatsModel {
  OutputRowModel rows[kMaxOutputFormats];
  plat::WString parameters[kMaxOutputFormats];  // as typed
  bool multiOutInSubDirs = false;

  // Loading: takes every row in.
  static MultipleFormatsModel FromSettings(AppSettings& s);
  // Storing: each parameter as typed (no limit, no last value remembered; what cannot be read
  // keeps the row's) and the sub-folder switch.
  void ToSettings(AppSettings& s) const;
};

// ---- page 304: more options --------------------------------------------------------------------

// One adjustment slider: its trackbar's range, the position of the neutral value, the positions
// per unit of the value (loading) and the value per position (storing), and the adjustment.
struct AdjustmentSlider {
  int low, high;
  int neutral;
  int perUnit;
  double scale;
  float ColorAdjustments::*field;
  void (ColorAdjustments::*set)(float);
  bool bias;  // red, green and blue share one tick box and one label
};
inline constexpr int kAdjustmentSliderCount = 8;
// Contrast, brightness, sharpness, saturation, gamma, red, green, blue.
extern const AdjustmentSlider kAdjustmentSliders[kAdjustmentSliderCount];
// A slider's value label: the position / 100 with two decimals; the bias label shows the three.
plat::WString AdjustmentLabel(int position);
plat::WString BiasLabel(int red, int green, int blue);

struct MoreOptionsModel {
  bool undither = false;
  bool orientation = false;      // "Change orientation:"
  ChoiceList orientations;       // data: the Orientation code
  bool frame = false;            // "Add image frame:"
  ChoiceList frames;             // data: the BorderType
  plat::WString frameWidth;
  bool log = false, noErrorPrompts = false, asciiNames = false;
  bool sliderOn[kAdjustmentSliderCount] = {};    // each slider's tick box
  int sliderPosition[kAdjustmentSliderCount] = {};
  bool index = false;

  // Loading: each position the value times its positions per unit, rounded half away from zero
  // and kept inside the trackbar's range; a box ticked when the position is not neutral (the
  // bias box when any of the three is not); a slider whose box is clear rests at neutral.
  static MoreOptionsModel FromSettings(const AppSettings& s);
  // Storing: a ticked slider gives its position times its scale, a clear one its neutral value
  // (the active counts follow); the choices only while their boxes are ticked; the index takes
  // two rows.
  void ToSettings(AppSettings& s) const;
};

// ---- page 306: index options -------------------------------------------------------------------

struct IndexOptionsModel {
  OutputRowModel row;            // row 1: the thumbnails
  plat::WString rowParameter;    // as typed
  plat::WString iconSubdir;
  plat::WString thumbSize;       // "%d x %d"
  bool thumbOnlyDown = false;
  plat::WString columns, spacing;
  bool fileNames = false, fileExtensions = false, resolutions = false, borders = false,
       linkNewWindow = false;
  plat::WString body, iconUrl, linkUrl;  // the 8-bit texts, widened
  bool replaceIconUrl = false, replaceLinkUrl = false;  // modes 2 (else 1)
  bool validUris = false, asciiNames = false;

  // The 8-bit texts are edited up to this many characters.
  static constexpr int kTextLimit = 128;

  // Loading: takes row 1 in; the batch's ASCII switch turns the index's on.
  static IndexOptionsModel FromSettings(AppSettings& s);
  // Storing: the texts cut to their edits and narrowed; what cannot be read keeps the stored
  // value (columns and spacing become 0); the index's ASCII switch off turns the batch's off.
  void ToSettings(AppSettings& s) const;

  struct Enabled {
    bool fileExtensions = false;
    bool iconUrl = false;
    bool linkUrl = false;
  };
  Enabled WhatIsEnabled() const;
};

// ---- the pages without their windows -----------------------------------------------------------

// Loads the model of a page from the settings and stores it back, as showing the page and
// leaving it by Next does. When leave (the check Next makes) fails, the page stays, and the model
// is stored once more, as the wizard's closing stores the page it stays on. Whether it was left.
template <class Model>
bool PassPageModel(AppSettings& s, bool (*leave)()) {
  const Model model = Model::FromSettings(s);
  model.ToSettings(s);
  if (!leave || leave()) return true;
  model.ToSettings(s);
  return false;
}
