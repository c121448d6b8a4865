// Every option of a batch and the program's other persistent state, with their loading from and
// saving to the per-user settings store (HKEY_CURRENT_USER\Software\Brenholt-Software\Calvix 5).
//
// One global instance (g_AppSettings) is built at static initialisation, loaded at start-up,
// read and changed by the wizard pages, used by the batch, and saved once when the wizard closes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/pixel/PixelConvert.h"
#include "core/process/ColorAdjust.h"
#include "platform/Registry.h"

inline constexpr int kMaxOutputFormats = 8;
inline constexpr int kSubFormatLength = 48;    // UTF-16 units with the terminator
inline constexpr int kPathLength = 260;        // UTF-16 units with the terminator
// The system's limit of a path in bytes, terminator included (PATH_MAX): an output folder whose
// UTF-8 form does not fit is refused, never cut.
inline constexpr int kMaxPathBytes = 4096;
// UTF-16 units of the output folder's buffer: one more than any folder that fits kMaxPathBytes
// can need, so that a text cut to the buffer is always one that gets refused.
inline constexpr int kOutDirLength = kMaxPathBytes + 2;
inline constexpr int kIndexTextLength = 256;   // 8-bit index texts with the terminator
inline constexpr int kLastPathsSize = 1024;    // bytes of the recent-folders list
inline constexpr int kListTextLimit = 780;     // bytes of one UTF-8 entry of a StringList

// The version the settings are written as; an older stored version is rewritten.
inline constexpr const char16_t* kSettingsVersion = u"5.1";

// One output format: what a batch writes for every input.
struct OutputFormatRow {
  int32_t iFormatId;        // index of a writable entry of the format registry
  uint32_t iColorFormat;    // ColorFormat
  int32_t iCompParam;       // meaning per the option's WriterParamKind (0: none or not set)
  char16_t szSubFormat[kSubFormatLength];  // the writer option's name
};

// A list of UTF-8 texts in a caller's buffer: the entries, each with its terminator, then one
// more terminator (an empty list uses 1 byte). The buffer's last byte is a changed mark, set
// whenever the list changes.
class StringList {
 public:
  // Takes over a buffer as read from the store: forces its last byte (the mark) to 0 and measures
  // the bytes in use. An entry cut off by the buffer's end is dropped.
  void Attach(uint8_t* buffer, uint32_t capacity);
  // Zeroes the buffer; sets the changed mark when the list held anything.
  void Clear();
  // Entry index decoded into dest (destUnits units, cut when longer; may be null); false when the
  // list or that entry does not exist.
  bool Get(int index, char16_t* dest, size_t destUnits = kPathLength) const;
  // Index of the first entry equal byte for byte to the text's UTF-8 form (at most 780 bytes); -1
  // when none, and for an empty text.
  int Find(const char16_t* text) const;
  // Puts the text in front, removing an entry equal to it without regard to ASCII case; with
  // removeOnly that entry is only removed. Entries are dropped from the end until the text fits.
  // An empty text changes nothing (it would end the list at its first byte).
  void AddToFront(const char16_t* text, bool removeOnly);

  int Count() const;
  uint32_t BytesInUse() const { return used_; }
  const uint8_t* Data() const { return buffer_; }
  bool IsChanged() const { return buffer_ && capacity_ && buffer_[capacity_ - 1] != 0; }

 private:
  void MarkChanged() {
    if (buffer_ && capacity_) buffer_[capacity_ - 1] = 1;
  }
  // Byte offset of entry index, or -1.
  int64_t EntryOffset(int index) const;

  uint8_t* buffer_ = nullptr;
  uint32_t capacity_ = 0;
  uint32_t used_ = 0;
};

// One key of the per-user settings store (closed when opening failed: every operation is then
// skipped).
class RegKey {
 public:
  RegKey() = default;
  ~RegKey() { Close(); }
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Without readOnly the key is created when missing; with it, an existing key is opened for
  // reading.
  bool Open(plat::RegistryRoot root, const char* subkey, bool readOnly);
  // Writes the key's changes; false when they could not be written.
  bool Close();
  bool IsOpen() const { return key_.IsOpen(); }

  // Fills dest (size bytes) with the default (def of defSize bytes; null clears dest), then
  // copies the stored value over it when it has the expected type and fits: kRegDword exactly
  // size bytes; kRegBinary 1 to size bytes; kRegSz an 8-bit text (the stored text narrowed as
  // Windows-1252) that fits with its terminator. A value of another type or length is ignored.
  // Returns the bytes read, 0 when the value is missing or ignored.
  uint32_t QueryValue(const char* name, uint32_t type, void* dest, uint32_t size, const void* def,
                      uint32_t defSize);
  // The stored wide text (with the default first: def, empty when null) in dest of size units; a
  // value that is no text or does not fit is ignored. Returns the units read without the
  // terminator, 0 when missing or ignored.
  uint32_t QueryStringW(const char* name, char16_t* dest, uint32_t size, const char16_t* def);
  // A kRegSz value given as 8-bit Windows-1252 text (length with its terminator) is stored
  // widened; other types are stored as their bytes.
  void SetValue(const char* name, uint32_t type, const void* data, uint32_t length);
  void SetStringW(const char* name, const char16_t* text);
  void DeleteValue(const char* name);

  // Typed readers on top of QueryValue.
  uint32_t QueryDword(const char* name, uint32_t def);
  uint8_t QueryByte(const char* name, uint8_t def);
  void SetDword(const char* name, uint32_t value) { SetValue(name, plat::kRegDword, &value, 4); }
  void SetByte(const char* name, uint8_t value) { SetValue(name, plat::kRegBinary, &value, 1); }

 private:
  plat::RegistryKey key_;
};

// The options of the HTML thumbnail index.
struct IndexOptions {
  uint8_t bIndex;
  char16_t szIconSubdir[kPathLength];
  uint32_t iResizeX, iResizeY;
  uint8_t bResizeOnlyDown;
  int32_t iCols, iSpacing;
  uint8_t bFileName, bFileExt, bImageRes, bImageBorder, bLinkToNew, bUseValidURIs;
  char szBODY[kIndexTextLength];
  uint32_t eIconURL;
  char szIconURL[kIndexTextLength];
  uint32_t eLinkURL;
  char szLinkURL[kIndexTextLength];
  uint8_t bUseAsciiFileNames;
};

struct AppSettings {
  AppSettings();
  AppSettings(const AppSettings&) = delete;
  AppSettings& operator=(const AppSettings&) = delete;

  // Reads every value of the store over its default (a missing key leaves the defaults).
  // Returns whether this was the first run (no stored version); the program's entry opens the
  // help then.
  bool Load();
  // Writes every value; nothing when the key cannot be opened. False when the store could not be
  // written.
  bool Save();
  // Brings iOutFormats into 1..8 and every row's format index onto a writable entry of the
  // format registry: an index outside the registry counts as 0, and an entry without a writer
  // moves forward to the next writable one (as NextWritableFormat does), wrapping to the first.
  // Nothing is changed while the registry holds no writable format (before registration).
  void CheckFormatRows();
  // Every stored field at its default (the values the store gives when nothing is stored).
  void SetStoredDefaults();

  // Registry key of the settings: "Software\Brenholt-Software\" + the product key.
  static constexpr const char* kRegistryBase = "Software\\Brenholt-Software\\";

  const char16_t* szProductTitle = u"Calvix v5.1";
  const char* szRegistryKey = "Calvix 5";
  uint8_t silent = 0;         // command-line option "SILENT"; not stored
  uint8_t exitWhenDone = 0;   // "Exit when done" of the processing page; not stored
  // Set when an unattended run could not start: the stored settings stay as they were (the
  // values a refused or unreadable preset would have left are not saved). Not stored.
  uint8_t keepStoredSettings = 0;
  // The fields below that have a key in the settings table get their defaults from it.
  uint8_t bShowMoreOptions;
  char16_t szOutDir[kOutDirLength] = {};  // output folder, kept ending in a separator
  ConversionOptions options;
  uint32_t nConverted;
  uint32_t iOutFormats;
  OutputFormatRow rows[kMaxOutputFormats] = {};
  uint8_t bMultiOutInSubDirs, bNoOverwritePrompt, bSaveInSrcDirs, bDeleteSrcFiles, bNoErrorPrompts,
      bSkipExisting, bCreateLogFile, bUseAsciiFileNames, bKeepSubDirs;
  int32_t iKeepSubDirLevels;
  int32_t iLastQualityPercent, iLastXFactor, iLastSizeKB;
  uint32_t eResize;
  uint32_t iResizeX, iResizeY;
  int32_t i3ResizeFactor;
  uint32_t eResizeMethod;
  uint8_t bResizeOnlyDown, bResizeKeepAspect, bSetPPI;
  int32_t iSetPPI;
  uint8_t bUndither;
  ColorAdjustments adjustments;
  uint32_t eFrameType;
  uint32_t iFrameWidth;
  uint32_t dwFrameColor, dwFrameEdgeClr;
  uint8_t bPreview;
  IndexOptions index = {};
  uint8_t lastPathsBuffer[kLastPathsSize] = {};
  StringList LastPathsW;  // recent output folders, over lastPathsBuffer
  uint8_t firstRun = 0;   // set by Load when no version was stored
};

extern AppSettings g_AppSettings;

// How a key's value is held, in the settings store and in its field.
enum class SettingsKeyKind : uint8_t {
  kByte,         // uint8_t field, a 1-byte binary value
  kDword,        // 32-bit field (signed or not), a DWORD
  kRowCount,     // iOutFormats: a DWORD, followed in both stores by the output format rows
  kAdjustment,   // a float of the colour adjustments, stored as its bit pattern; set through setter
  kOrientation,  // the adjustments' orientation, a DWORD; set through SetOrientation
  kDither,       // the three dithering switches as one byte (read from ditherPalette)
  kText,         // UTF-16 text field, stored as wide text
  kText8,        // 8-bit Windows-1252 text field, stored as text
};

// Which presets carry a key.
enum class PresetUse : uint8_t {
  kNone,       // the settings store only
  kAlways,
  kWithFrame,  // only while eFrameType is not 0
  kWithIndex,  // only while the index is on
};

// How a preset writes a key's value.
enum class PresetScale : uint8_t {
  kAsIs,        // the number (0 or 1 for bytes), or the text
  kHundredths,  // (value - neutral) in hundredths, rounded away from zero
  kRgb,         // a colour as three keys, the preset name plus "R", "G" and "B" (0..255 each)
};

// One key of the settings store and of presets: its name, the field it holds, its default and
// how presets carry it. The store keeps the table's order; presets keep presetOrder's.
struct SettingsKey {
  const char* name;
  SettingsKeyKind kind;
  void* (*field)(AppSettings&);
  uint32_t fieldBytes;
  double def;               // numbers; for kAdjustment the neutral value
  const void* defText;      // texts: char16_t (kText) or char (kText8)
  PresetUse preset;
  uint8_t presetOrder;      // position among the preset's keys (1 first)
  PresetScale scale;
  const char* presetName;   // null: the same as name
  void (ColorAdjustments::*setAdjustment)(float);

  template <typename T>
  T& Field(AppSettings& s) const { return *static_cast<T*>(field(s)); }
  const char* PresetName() const { return presetName ? presetName : name; }
};

// Every key in the order of the settings store. Keys with rules of their own (the output folder
// with the recent folders, and the output format rows) are handled beside it.
const SettingsKey* SettingsKeys(size_t* count);

// The full registry key of the settings ("Software\Brenholt-Software\Calvix 5").
std::string SettingsRegistryKey(const AppSettings& settings);
