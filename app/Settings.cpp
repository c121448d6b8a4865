/*
 * Holds the program's settings in the global g_AppSettings and moves them to and from the current
 * user's registry key through one table, kKeys, where each SettingsKey gives a value name, a kind
 * and an accessor for its field. SetStoredDefaults, LoadKey and SaveKey each switch on that kind,
 * so a new setting of an existing kind needs only a new row in the table. The recent output
 * folders live in a StringList, a packed list of UTF-8 entries inside a fixed byte buffer, stored
 * as one binary value with the output folder's index beside it. RegKey wraps the platform key:
 * every read first fills its destination with the default, and 8-bit text is converted to and from
 * the stored UTF-16. Load starts from the defaults and ends with CheckFormatRows, so even a key
 * that cannot be opened leaves usable format rows.
 */
#include "app/Settings.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/text/TextConvert.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/WString.h"

AppSettings g_AppSettings;

namespace {

// Colour format of every row after SetStoredDefaults, and what LoadRows gives a row when neither
// its numbered key nor the older unnumbered "iColorFormat" is stored.
constexpr uint32_t kDefaultColorFormat = 31;

// Copies at most size - 1 bytes and always terminates: with size 4 and "hello" the field holds
// "hel". A null text gives an empty field.
void CopyText(char* dest, size_t size, const char* text) {
  if (!dest || !size) return;
  size_t n = text ? ::strnlen(text, size - 1) : 0;
  std::memcpy(dest, text ? text : "", n);
  dest[n] = 0;
}

// Compares unit by unit, as strcmp does, so numbers are not compared as numbers: "1.10" sorts
// below "1.9" because '1' < '9'.
int CompareUnits(const char16_t* a, const char16_t* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

// The registry's narrowing of 8-bit text is the exact inverse of its Windows-1252 widening, so
// that a text stored through the 8-bit calls reads back byte for byte.
void NarrowExact(const std::vector<char16_t>& text, std::string* out) {
  // Built on the first call: entry b holds the unit that Cp1252ToUtf16 gives for the byte 0x80 +
  // b, so a search in this table undoes that widening exactly.
  static char16_t high[32];
  static bool ready = false;
  if (!ready) {
    for (int b = 0; b < 32; ++b) {
      const char in[2] = {static_cast<char>(0x80 + b), 0};
      char16_t w[2];
      Cp1252ToUtf16(w, in, 2, 1);
      high[b] = w[0];
    }
    ready = true;
  }
  out->clear();
  for (size_t i = 0; i < text.size(); ++i) {
    const char16_t u = text[i];
    // These units stand for the same byte in both directions, so they are copied as they are.
    if (u < 0x80 || (u >= 0xA0 && u <= 0xFF)) {
      out->push_back(static_cast<char>(u));
      continue;
    }
    int b = 0;
    while (b < 32 && high[b] != u) ++b;
    if (b < 32) {
      out->push_back(static_cast<char>(0x80 + b));
      continue;
    }
    // No byte of its own: the program's ISO-8859-1 narrowing with its ASCII stand-ins.
    const size_t n = (u >= 0xD800 && u <= 0xDBFF && i + 1 < text.size()) ? 2 : 1;
    char c[2];
    Utf16ToCp1252(c, text.data() + i, 2, static_cast<ptrdiff_t>(n));
    // A conversion that produced a zero byte is written as '?' so that the text does not end
    // early.
    out->push_back(c[0] ? c[0] : '?');
    i += n - 1;
  }
}

// The UTF-16 units of a stored text up to its terminator; false when the bytes are no text.
bool StoredText(const std::vector<uint8_t>& data, std::vector<char16_t>* text) {
  // Text is stored as little-endian units, so an odd byte count cannot be one. Reading stops at
  // the first zero unit; data without one gives all of its units.
  if (data.size() & 1) return false;
  text->clear();
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (u == 0) break;
    text->push_back(u);
  }
  return true;
}

// The registry keeps the adjustments as DWORDs holding the float's bit pattern; memcpy
// reinterprets the bytes without breaking aliasing rules.
float FloatFromBits(uint32_t bits) {
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

uint32_t BitsOfFloat(float f) {
  uint32_t bits;
  std::memcpy(&bits, &f, 4);
  return bits;
}

}  // namespace

// ---- The table of keys ------------------------------------------------------------------------

// A field of AppSettings and its size in bytes.
#define SETTINGS_FIELD(member)                                   \
  [](AppSettings& s) -> void* { return &s.member; },            \
      static_cast<uint32_t>(sizeof(static_cast<AppSettings*>(nullptr)->member))

namespace {

using K = SettingsKeyKind;
using P = PresetUse;
using Scale = PresetScale;

// Builds a row for a number or byte key. A key given no PresetUse (P::kNone) is kept in the
// registry only, as with iLastQualityPercent, bPreview and nConverted.
constexpr SettingsKey Key(const char* name, K kind, void* (*field)(AppSettings&), uint32_t bytes,
                          double def, P preset = P::kNone, uint8_t order = 0,
                          Scale scale = Scale::kAsIs, const char* presetName = nullptr) {
  return {name, kind, field, bytes, def, nullptr, preset, order, scale, presetName, nullptr};
}

// The default of a text key is a pointer: char16_t text for K::kText, char text for K::kText8. The
// number default is left at 0.
constexpr SettingsKey TextKey(const char* name, K kind, void* (*field)(AppSettings&),
                              uint32_t bytes, const void* def, P preset, uint8_t order) {
  return {name, kind, field, bytes, 0, def, preset, order, Scale::kAsIs, nullptr, nullptr};
}

// An adjustment is always part of a preset and is scaled by hundredths under its preset name. The
// def field holds the neutral value, and set is the setter that LoadKey calls.
constexpr SettingsKey AdjustmentKey(const char* name, void* (*field)(AppSettings&), uint32_t bytes,
                                    double neutral, uint8_t order, const char* presetName,
                                    void (ColorAdjustments::*set)(float)) {
  return {name,        K::kAdjustment, field, bytes, neutral, nullptr, P::kAlways, order,
          Scale::kHundredths, presetName, set};
}

// The row for iOutFormats (K::kRowCount) also loads and saves every format row, and bDither
// (K::kDither) stands for three dithering switches. Loading, saving and defaulting all walk the
// table from top to bottom.
const SettingsKey kKeys[] = {
    Key("bShowMoreOptions", K::kByte, SETTINGS_FIELD(bShowMoreOptions), 0, P::kAlways, 38),
    Key("iOutFormats", K::kRowCount, SETTINGS_FIELD(iOutFormats), 1, P::kAlways, 4),
    Key("bMultiOutInSubDirs", K::kByte, SETTINGS_FIELD(bMultiOutInSubDirs), 0, P::kAlways, 5),
    Key("bSaveInSrcDirs", K::kByte, SETTINGS_FIELD(bSaveInSrcDirs), 0, P::kAlways, 6),
    Key("bDeleteSrcFiles", K::kByte, SETTINGS_FIELD(bDeleteSrcFiles), 0, P::kAlways, 7),
    Key("bNoOverwritePrompt", K::kByte, SETTINGS_FIELD(bNoOverwritePrompt), 0, P::kAlways, 8),
    Key("bNoErrorPrompts", K::kByte, SETTINGS_FIELD(bNoErrorPrompts), 0, P::kAlways, 9),
    Key("bSkipExisting", K::kByte, SETTINGS_FIELD(bSkipExisting), 0, P::kAlways, 10),
    Key("bCreateLogFile", K::kByte, SETTINGS_FIELD(bCreateLogFile), 0, P::kAlways, 11),
    Key("bKeepSubDirs", K::kByte, SETTINGS_FIELD(bKeepSubDirs), 0, P::kAlways, 12),
    Key("iKeepSubDirLevels", K::kDword, SETTINGS_FIELD(iKeepSubDirLevels), 1, P::kAlways, 13),
    Key("bUseAsciiFileNames", K::kByte, SETTINGS_FIELD(bUseAsciiFileNames), 0, P::kAlways, 14),
    Key("iLastQualityPercent", K::kDword, SETTINGS_FIELD(iLastQualityPercent), 75),
    Key("iLastXFactor", K::kDword, SETTINGS_FIELD(iLastXFactor), 10),
    Key("iLastSizeKB", K::kDword, SETTINGS_FIELD(iLastSizeKB), 50),
    Key("eResize", K::kDword, SETTINGS_FIELD(eResize), 0, P::kAlways, 15),
    Key("i3ResizeFactor", K::kDword, SETTINGS_FIELD(i3ResizeFactor), 50000, P::kAlways, 16),
    Key("eResizeMethod", K::kDword, SETTINGS_FIELD(eResizeMethod), 3, P::kAlways, 19),
    Key("iResizeX", K::kDword, SETTINGS_FIELD(iResizeX), 800, P::kAlways, 17),
    Key("iResizeY", K::kDword, SETTINGS_FIELD(iResizeY), 600, P::kAlways, 18),
    Key("bResizeOnlyDown", K::kByte, SETTINGS_FIELD(bResizeOnlyDown), 1, P::kAlways, 20),
    Key("bResizeKeepAspect", K::kByte, SETTINGS_FIELD(bResizeKeepAspect), 1, P::kAlways, 21),
    Key("bSetPPI", K::kByte, SETTINGS_FIELD(bSetPPI), 0, P::kAlways, 22),
    Key("iSetPPI", K::kDword, SETTINGS_FIELD(iSetPPI), 300, P::kAlways, 23),
    Key("bUndither", K::kByte, SETTINGS_FIELD(bUndither), 0, P::kAlways, 24),
    AdjustmentKey("fContrast", SETTINGS_FIELD(adjustments.contrast), 0.0, 25, "iContrast",
                  &ColorAdjustments::SetContrast),
    AdjustmentKey("fBrightness", SETTINGS_FIELD(adjustments.brightness), 0.0, 26, "iBrightness",
                  &ColorAdjustments::SetBrightness),
    AdjustmentKey("fSharpness", SETTINGS_FIELD(adjustments.sharpen), 0.0, 27, "iSharpness",
                  &ColorAdjustments::SetSharpen),
    AdjustmentKey("fSaturation", SETTINGS_FIELD(adjustments.saturation), 0.0, 28, "iColor",
                  &ColorAdjustments::SetSaturation),
    AdjustmentKey("fGamma", SETTINGS_FIELD(adjustments.gamma), 1.0, 29, "iGamma",
                  &ColorAdjustments::SetGamma),
    AdjustmentKey("fRed", SETTINGS_FIELD(adjustments.red), 0.0, 30, "iRed",
                  &ColorAdjustments::SetRed),
    AdjustmentKey("fGreen", SETTINGS_FIELD(adjustments.green), 0.0, 31, "iGreen",
                  &ColorAdjustments::SetGreen),
    AdjustmentKey("fBlue", SETTINGS_FIELD(adjustments.blue), 0.0, 32, "iBlue",
                  &ColorAdjustments::SetBlue),
    Key("eOrientation", K::kOrientation, SETTINGS_FIELD(adjustments.orientation), 0, P::kAlways,
        33),
    Key("eFrameType", K::kDword, SETTINGS_FIELD(eFrameType), 0, P::kAlways, 34),
    Key("iFrameWidth", K::kDword, SETTINGS_FIELD(iFrameWidth), 14, P::kWithFrame, 35),
    Key("dwFrameColor", K::kDword, SETTINGS_FIELD(dwFrameColor), 0xFF000000u, P::kWithFrame, 36,
        Scale::kRgb, "iFrameColor"),
    Key("dwFrameEdgeClr", K::kDword, SETTINGS_FIELD(dwFrameEdgeClr), 0xFFFFFFFFu, P::kWithFrame,
        37, Scale::kRgb, "iFrameEdgeColor"),
    Key("index.bIndex", K::kByte, SETTINGS_FIELD(index.bIndex), 0, P::kAlways, 39, Scale::kAsIs,
        "bIndex"),
    TextKey("index.szIconSubdir", K::kText, SETTINGS_FIELD(index.szIconSubdir), u"ico",
            P::kWithIndex, 40),
    Key("index.iResizeX", K::kDword, SETTINGS_FIELD(index.iResizeX), 160, P::kWithIndex, 41),
    Key("index.iResizeY", K::kDword, SETTINGS_FIELD(index.iResizeY), 120, P::kWithIndex, 42),
    Key("index.bResizeOnlyDown", K::kByte, SETTINGS_FIELD(index.bResizeOnlyDown), 1,
        P::kWithIndex, 43),
    Key("index.iCols", K::kDword, SETTINGS_FIELD(index.iCols), 6, P::kWithIndex, 44),
    Key("index.iSpacing", K::kDword, SETTINGS_FIELD(index.iSpacing), 8, P::kWithIndex, 45),
    Key("index.bFileName", K::kByte, SETTINGS_FIELD(index.bFileName), 1, P::kWithIndex, 46),
    Key("index.bFileExt", K::kByte, SETTINGS_FIELD(index.bFileExt), 0, P::kWithIndex, 47),
    Key("index.bImageRes", K::kByte, SETTINGS_FIELD(index.bImageRes), 0),
    Key("index.bImageBorder", K::kByte, SETTINGS_FIELD(index.bImageBorder), 1, P::kWithIndex, 49),
    Key("index.bLinkToNew", K::kByte, SETTINGS_FIELD(index.bLinkToNew), 1, P::kWithIndex, 48),
    Key("index.bUseValidURIs", K::kByte, SETTINGS_FIELD(index.bUseValidURIs), 1, P::kWithIndex,
        50),
    TextKey("index.szBODY", K::kText8, SETTINGS_FIELD(index.szBODY),
            "bgcolor=#F8F8FF text=#000000 link=#2060A0 vlink=#802000", P::kWithIndex, 51),
    Key("index.eIconURL", K::kDword, SETTINGS_FIELD(index.eIconURL), 1, P::kWithIndex, 52),
    TextKey("index.szIconURL", K::kText8, SETTINGS_FIELD(index.szIconURL),
            "http://www.example.com/icons/", P::kWithIndex, 53),
    Key("index.eLinkURL", K::kDword, SETTINGS_FIELD(index.eLinkURL), 1, P::kWithIndex, 54),
    TextKey("index.szLinkURL", K::kText8, SETTINGS_FIELD(index.szLinkURL),
            "http://www.example.com/images/", P::kWithIndex, 55),
    Key("index.bUseAsciiFileNames", K::kByte, SETTINGS_FIELD(index.bUseAsciiFileNames), 1,
        P::kWithIndex, 56),
    Key("bPreview", K::kByte, SETTINGS_FIELD(bPreview), 1),
    Key("bDither", K::kDither, SETTINGS_FIELD(options.ditherPalette), 1, P::kAlways, 3),
    Key("bFixedPalette", K::kByte, SETTINGS_FIELD(options.fixedPalette), 0, P::kAlways, 1),
    Key("bSharedPalette", K::kByte, SETTINGS_FIELD(options.givenPalette), 0, P::kAlways, 2),
    Key("nConverted", K::kDword, SETTINGS_FIELD(nConverted), 0),
};

#undef SETTINGS_FIELD

}  // namespace

// Hands out the table and its row count to code outside this file.
const SettingsKey* SettingsKeys(size_t* count) {
  *count = std::size(kKeys);
  return kKeys;
}

// ---- StringList --------------------------------------------------------------------------------

void StringList::Attach(uint8_t* buffer, uint32_t capacity) {
  // The list is first emptied so that a null buffer, or one too small for a terminator and the
  // mark byte, leaves a list that every method treats as holding nothing.
  buffer_ = nullptr;
  capacity_ = 0;
  used_ = 0;
  if (!buffer || capacity < 2) return;
  buffer_ = buffer;
  capacity_ = capacity;
  // Clears the changed mark, and gives the scan a zero byte it cannot run past.
  buffer[capacity - 1] = 0;
  const uint32_t limit = capacity - 1;  // the last byte is the changed mark
  // Entries are zero-terminated and the list ends with an empty entry. For "ab\0c\0\0" the scan
  // finds 'a' at 0, 'c' at 3 and the end at 5, so used_ becomes 6.
  uint32_t pos = 0;
  uint32_t lastStart = 0;
  for (;;) {
    // Reached when an entry's terminator sits at limit - 1. That entry is dropped, and its first
    // byte becomes the list's terminator.
    if (pos >= limit) {
      // The last entry ends at the limit with no room for the list's own terminator.
      buffer[lastStart] = 0;
      used_ = lastStart + 1;
      break;
    }
    if (buffer[pos] == 0) {
      used_ = pos + 1;
      break;
    }
    lastStart = pos;
    uint32_t end = pos;
    while (end < limit && buffer[end]) ++end;
    // Also drops any entry whose terminator falls on or past the mark byte.
    if (end >= limit) {  // an entry cut off by the buffer's end
      buffer[pos] = 0;
      used_ = pos + 1;
      break;
    }
    pos = end + 1;
  }
  // Zeroes everything after the list up to the mark byte, so bytes left over from damaged data
  // cannot reappear when the list grows.
  std::memset(buffer + used_, 0, limit - used_);
}

void StringList::Clear() {
  if (!buffer_) return;
  // The mark is set only when an entry was actually removed; clearing an empty list leaves it
  // untouched.
  const bool held = used_ > 1;
  std::memset(buffer_, 0, capacity_);
  used_ = 1;
  if (held) MarkChanged();
}

// Walks the entries from the front and answers -1 for a negative index, an index past the last
// entry, or no buffer.
int64_t StringList::EntryOffset(int index) const {
  if (!buffer_ || index < 0 || used_ == 0) return -1;
  uint32_t pos = 0;
  int i = 0;
  while (pos + 1 < used_) {
    if (i == index) return pos;
    pos += static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(buffer_ + pos))) + 1;
    ++i;
  }
  return -1;
}

int StringList::Count() const {
  if (!buffer_ || used_ == 0) return 0;
  int n = 0;
  uint32_t pos = 0;
  while (pos + 1 < used_) {
    pos += static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(buffer_ + pos))) + 1;
    ++n;
  }
  return n;
}

// A null dest, or a destUnits of 0, turns this into a check that the index exists.
bool StringList::Get(int index, char16_t* dest, size_t destUnits) const {
  const int64_t offset = EntryOffset(index);
  if (offset < 0) return false;
  if (dest && destUnits > 0)
    Utf8ToUtf16(dest, reinterpret_cast<const char*>(buffer_ + offset), destUnits, -1);
  return true;
}

// Compares the exact UTF-8 bytes, so case counts here, whereas AddToFront matches entries while
// ignoring ASCII case.
int StringList::Find(const char16_t* text) const {
  if (!buffer_ || !text || !text[0]) return -1;
  char encoded[kListTextLimit + 1];
  Utf16ToUtf8(encoded, text, sizeof encoded, -1);
  uint32_t pos = 0;
  int i = 0;
  while (pos + 1 < used_) {
    const char* entry = reinterpret_cast<const char*>(buffer_ + pos);
    if (std::strcmp(entry, encoded) == 0) return i;
    pos += static_cast<uint32_t>(std::strlen(entry)) + 1;
    ++i;
  }
  return -1;
}

void StringList::AddToFront(const char16_t* text, bool removeOnly) {
  // An empty entry in front would read as the end of the list and hide every folder in it.
  if (!buffer_ || !text || !text[0]) return;
  char encoded[kListTextLimit + 1];
  Utf16ToUtf8(encoded, text, sizeof encoded, -1);
  const uint32_t len = static_cast<uint32_t>(std::strlen(encoded));
  if (len == 0) return;

  // Looks for an entry equal to the text while ignoring ASCII case, so "C:/Out" and "c:/out" count
  // as one folder.
  int found = -1;
  uint32_t foundOffset = 0, foundLength = 0;
  {
    uint32_t pos = 0;
    int i = 0;
    while (pos + 1 < used_) {
      const char* entry = reinterpret_cast<const char*>(buffer_ + pos);
      const uint32_t n = static_cast<uint32_t>(std::strlen(entry));
      if (plat::EqualAsciiNoCase(std::string_view(entry, n), encoded)) {
        found = i;
        foundOffset = pos;
        foundLength = n;
        break;
      }
      pos += n + 1;
      ++i;
    }
  }
  // Adding the entry that is already first changes nothing and does not set the changed mark.
  if (!removeOnly && found == 0) return;
  MarkChanged();
  const uint32_t limit = capacity_ - 1;
  // Closes the gap left by the matching entry by moving the rest of the list, its terminator
  // included, down over it.
  if (found >= 0) {
    const uint32_t next = foundOffset + foundLength + 1;
    std::memmove(buffer_ + foundOffset, buffer_ + next, used_ - next);
    used_ -= foundLength + 1;
    std::memset(buffer_ + used_, 0, limit - used_);
  }
  if (removeOnly) return;
  // The entry needs len + 1 bytes and the list's terminator one more. An entry that large is not
  // added, even when the list is empty.
  if (len + 2 > limit) return;  // would not fit even into an empty list
  // Drops the oldest entries from the end until the new entry fits in front of the rest.
  while (used_ + len + 1 > limit) {
    // Drop the last (oldest) entry: its first byte becomes the list's terminator.
    uint32_t pos = 0, last = 0;
    while (pos + 1 < used_) {
      last = pos;
      pos += static_cast<uint32_t>(std::strlen(reinterpret_cast<const char*>(buffer_ + pos))) + 1;
    }
    buffer_[last] = 0;
    used_ = last + 1;
    std::memset(buffer_ + used_, 0, limit - used_);
  }
  // Shifts the whole list up by len + 1 and writes the entry, with its terminator, in front.
  // Adding "xyz" to "ab\0\0" (used_ 4) gives "xyz\0ab\0\0" with used_ 8.
  std::memmove(buffer_ + len + 1, buffer_, used_);
  std::memcpy(buffer_, encoded, len + 1);
  used_ += len + 1;
}

// ---- RegKey ------------------------------------------------------------------------------------

bool RegKey::Open(plat::RegistryRoot root, const char* subkey, bool readOnly) {
  if (!subkey) return false;
  // The platform key takes a writable flag, hence the inverted argument.
  return key_.Open(root, subkey, !readOnly);
}

bool RegKey::Close() { return key_.Close(); }

// Fills dest with the default first, copying it and zeroing the rest or zeroing all of it, so that
// every 0 answer leaves the default in place. A nonzero answer is the number of bytes read, with
// the terminator counted for kRegSz.
uint32_t RegKey::QueryValue(const char* name, uint32_t type, void* dest, uint32_t size,
                            const void* def, uint32_t defSize) {
  if (!dest || size == 0) return 0;
  uint8_t* out = static_cast<uint8_t*>(dest);
  if (def) {
    const uint32_t n = std::min(defSize, size);
    std::memcpy(out, def, n);
    std::memset(out + n, 0, size - n);
  } else {
    std::memset(out, 0, size);
  }
  // An 8-bit text default that fills the whole buffer is cut by one byte to keep it terminated.
  if (type == plat::kRegSz) out[size - 1] = 0;
  if (!name || !key_.IsOpen()) return 0;

  uint32_t stored = plat::kRegNone;
  std::vector<uint8_t> data;
  // A value stored under another type counts as missing, and the default stays.
  if (!key_.QueryValue(name, &stored, &data) || stored != type) return 0;
  switch (type) {
    case plat::kRegDword:
      // Both the stored value and the buffer must be exactly four bytes.
      if (data.size() != 4 || size != 4) return 0;
      std::memcpy(out, data.data(), 4);
      return 4;
    case plat::kRegBinary:
      // Binary data shorter than the buffer overwrites only its own length; the remaining bytes
      // keep the default.
      if (data.empty() || data.size() > size) return 0;
      std::memcpy(out, data.data(), data.size());
      return static_cast<uint32_t>(data.size());
    case plat::kRegSz: {
      std::vector<char16_t> text;
      if (!StoredText(data, &text)) return 0;
      std::string narrow;
      NarrowExact(text, &narrow);
      // Text that does not fit, counting its terminator, is refused whole rather than cut, and the
      // default stays.
      if (narrow.size() + 1 > size) return 0;
      std::memcpy(out, narrow.data(), narrow.size());
      out[narrow.size()] = 0;
      return static_cast<uint32_t>(narrow.size() + 1);
    }
    default:
      return 0;
  }
}

// Answers the number of units read, without the terminator. That is 0 both on failure, when dest
// keeps def, and for an empty stored text.
uint32_t RegKey::QueryStringW(const char* name, char16_t* dest, uint32_t size,
                              const char16_t* def) {
  if (!dest || size == 0) return 0;
  plat::WStrCopy(dest, size, def);
  if (!name || !key_.IsOpen()) return 0;
  uint32_t stored = plat::kRegNone;
  std::vector<uint8_t> data;
  if (!key_.QueryValue(name, &stored, &data) || stored != plat::kRegSz) return 0;
  std::vector<char16_t> text;
  if (!StoredText(data, &text) || text.size() + 1 > size) return 0;
  std::copy(text.begin(), text.end(), dest);
  dest[text.size()] = 0;
  return static_cast<uint32_t>(text.size());
}

void RegKey::SetValue(const char* name, uint32_t type, const void* data, uint32_t length) {
  if (!name || !key_.IsOpen()) return;
  // 8-bit text is read up to length bytes or its first zero, widened as Windows-1252 and stored as
  // terminated UTF-16. This is the inverse of NarrowExact.
  if (type == plat::kRegSz) {
    const char* text = static_cast<const char*>(data);
    const size_t n = text ? ::strnlen(text, length) : 0;
    std::vector<char16_t> wide(n + 1);
    Cp1252ToUtf16(wide.data(), text ? text : "", wide.size(), static_cast<ptrdiff_t>(n));
    key_.SetValue(name, plat::kRegSz, wide.data(), (n + 1) * sizeof(char16_t));
    return;
  }
  key_.SetValue(name, type, data, length);
}

void RegKey::SetStringW(const char* name, const char16_t* text) {
  if (!name || !key_.IsOpen()) return;
  const size_t n = plat::WStrLen(text);
  std::vector<uint8_t> bytes;
  bytes.reserve(2 * (n + 1));
  // Stores each unit little-endian, followed by a zero unit, which is the layout StoredText reads
  // back.
  for (size_t i = 0; i < n; ++i) {
    bytes.push_back(static_cast<uint8_t>(text[i] & 0xFF));
    bytes.push_back(static_cast<uint8_t>(text[i] >> 8));
  }
  bytes.push_back(0);
  bytes.push_back(0);
  key_.SetValue(name, plat::kRegSz, bytes.data(), bytes.size());
}

void RegKey::DeleteValue(const char* name) {
  if (name && key_.IsOpen()) key_.DeleteValue(name);
}

uint32_t RegKey::QueryDword(const char* name, uint32_t def) {
  uint32_t value = def;
  // QueryValue has already written def into value when nothing usable is stored, so value is the
  // answer in every case.
  QueryValue(name, plat::kRegDword, &value, 4, &def, 4);
  return value;
}

uint8_t RegKey::QueryByte(const char* name, uint8_t def) {
  uint8_t value = def;
  // Stored as a one-byte binary value. Longer binary data is refused, which leaves def.
  QueryValue(name, plat::kRegBinary, &value, 1, &def, 1);
  return value;
}

// ---- AppSettings -------------------------------------------------------------------------------

std::string SettingsRegistryKey(const AppSettings& settings) {
  // Appends the settings' own subkey to the fixed base.
  return std::string(AppSettings::kRegistryBase) + settings.szRegistryKey;
}

// g_ConversionOptions points into this object from construction on, so the global settings object
// must outlive every user of those options.
AppSettings::AppSettings() {
  // The first options byte (linear grey) off, the three dithering switches on.
  options.linearGrey = 0;
  options.ditherTo8 = 1;
  options.ditherTo15 = 1;
  options.ditherPalette = 1;
  options.fixedPalette = 0;
  options.givenPalette = 0;
  options.palette = nullptr;
  options.colorCount = 256;
  g_ConversionOptions = &options;
  // Reapplies the bDither row's default to all three dithering switches, along with every other
  // row of the table.
  SetStoredDefaults();
}

void AppSettings::SetStoredDefaults() {
  std::memset(lastPathsBuffer, 0, sizeof lastPathsBuffer);
  // The recent-folder list is rebound to its now zeroed buffer, so it holds no entries.
  LastPathsW.Attach(lastPathsBuffer, kLastPathsSize);
  szOutDir[0] = 0;
  for (OutputFormatRow& row : rows) {
    row.iFormatId = 0;
    row.iColorFormat = kDefaultColorFormat;
    row.iCompParam = 0;
    plat::WStrCopy(row.szSubFormat, kSubFormatLength, u"Default");
  }
  adjustments.Reset();
  for (const SettingsKey& k : kKeys) {
    switch (k.kind) {
      case K::kByte:
        k.Field<uint8_t>(*this) = static_cast<uint8_t>(k.def);
        break;
      case K::kDword:
      case K::kRowCount:
        k.Field<uint32_t>(*this) = static_cast<uint32_t>(k.def);
        break;
      case K::kAdjustment:
      case K::kOrientation:
        // The table's neutral value for these kinds is not used here; adjustments.Reset() has
        // already set them.
        break;  // adjustments.Reset() gave the neutral values
      case K::kDither:
        options.ditherTo8 = options.ditherTo15 = options.ditherPalette =
            static_cast<uint8_t>(k.def);
        break;
      case K::kText:
        // The field's length in units comes from its size in bytes, so the copy stops short of the
        // next field.
        plat::WStrCopy(&k.Field<char16_t>(*this), k.fieldBytes / sizeof(char16_t),
                       static_cast<const char16_t*>(k.defText));
        break;
      case K::kText8:
        CopyText(&k.Field<char>(*this), k.fieldBytes, static_cast<const char*>(k.defText));
        break;
    }
  }
}

void AppSettings::CheckFormatRows() {
  // A row count outside 1 through kMaxOutputFormats is taken as damage and becomes 1.
  if (iOutFormats < 1 || iOutFormats > static_cast<uint32_t>(kMaxOutputFormats)) iOutFormats = 1;
  int32_t first = 0;
  // first is the answer of NextWritableFormat searched from index 0. When that search answers
  // false, every row is left as it is.
  if (!g_FormatRegistry.NextWritableFormat(&first, nullptr, nullptr)) return;
  for (OutputFormatRow& row : rows) {
    int32_t index = row.iFormatId;
    // An index outside the registry becomes 0. When the search from a row's index answers false,
    // the row takes first.
    if (index < 0 || index >= g_FormatRegistry.Count()) index = 0;
    if (!g_FormatRegistry.NextWritableFormat(&index, nullptr, nullptr)) index = first;
    row.iFormatId = index;
  }
}

namespace {

// The output format rows, read after the row count. Older versions stored one format without a
// number: it is the default of every row.
void LoadRows(RegKey& key, AppSettings& s) {
  // Keys from older versions without a number become each row's default, so an old single-format
  // setting fills every row. iCompParam had no such key and defaults to 0.
  const int32_t formatDefault = static_cast<int32_t>(key.QueryDword("iFormatId", 0));
  const uint32_t colorDefault = key.QueryDword("iColorFormat", kDefaultColorFormat);
  char16_t subFormatDefault[kSubFormatLength];
  key.QueryStringW("szSubFormat", subFormatDefault, kSubFormatLength, u"Default");
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    char name[32];
    OutputFormatRow& row = s.rows[i];
    std::snprintf(name, sizeof name, "iFormatId%d", i);
    row.iFormatId = static_cast<int32_t>(key.QueryDword(name, static_cast<uint32_t>(formatDefault)));
    std::snprintf(name, sizeof name, "iColorFormat%d", i);
    row.iColorFormat = key.QueryDword(name, colorDefault);
    std::snprintf(name, sizeof name, "iCompParam%d", i);
    row.iCompParam = static_cast<int32_t>(key.QueryDword(name, 0));
    std::snprintf(name, sizeof name, "szSubFormat%d", i);
    key.QueryStringW(name, row.szSubFormat, kSubFormatLength, subFormatDefault);
  }
}

void SaveRows(RegKey& key, const AppSettings& s) {
  // Removes the unnumbered keys, so that only the numbered keys written below are read back.
  key.DeleteValue("iFormatId");
  key.DeleteValue("iColorFormat");
  key.DeleteValue("szSubFormat");
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    char name[32];
    const OutputFormatRow& row = s.rows[i];
    std::snprintf(name, sizeof name, "iFormatId%d", i);
    key.SetDword(name, static_cast<uint32_t>(row.iFormatId));
    std::snprintf(name, sizeof name, "iColorFormat%d", i);
    key.SetDword(name, row.iColorFormat);
    std::snprintf(name, sizeof name, "iCompParam%d", i);
    // A parameter of 0 means "not set": an older stored value must not come back on loading.
    if (row.iCompParam != 0)
      key.SetDword(name, static_cast<uint32_t>(row.iCompParam));
    else
      key.DeleteValue(name);
    std::snprintf(name, sizeof name, "szSubFormat%d", i);
    char16_t subFormat[kSubFormatLength];
    // Copying through a local buffer bounds and terminates the text at kSubFormatLength units,
    // whatever the row holds.
    plat::WStrCopy(subFormat, kSubFormatLength, row.szSubFormat);
    key.SetStringW(name, subFormat);
  }
}

// Reads one key over its default.
void LoadKey(RegKey& key, const SettingsKey& k, AppSettings& s) {
  switch (k.kind) {
    case K::kByte:
      // Each key falls back to the table's default, not to the field's current value, so a missing
      // key restores that default.
      k.Field<uint8_t>(s) = key.QueryByte(k.name, static_cast<uint8_t>(k.def));
      break;
    case K::kDword:
      k.Field<uint32_t>(s) = key.QueryDword(k.name, static_cast<uint32_t>(k.def));
      break;
    case K::kRowCount:
      k.Field<uint32_t>(s) = key.QueryDword(k.name, static_cast<uint32_t>(k.def));
      // The rows are read right after their count. This is why the count row carries them in the
      // table.
      LoadRows(key, s);
      break;
    case K::kAdjustment: {
      // The setters keep the adjustments' active counts right. A pattern that is no finite
      // number is damage: the neutral value stays.
      const float v =
          FloatFromBits(key.QueryDword(k.name, BitsOfFloat(static_cast<float>(k.def))));
      // The default is the bit pattern of the neutral value: when "fGamma" is missing, the pattern
      // of 1.0f is read back and SetGamma(1.0f) runs.
      if (std::isfinite(v)) (s.adjustments.*k.setAdjustment)(v);
      break;
    }
    case K::kOrientation:
      // Only the low byte of the stored DWORD reaches SetOrientation.
      s.adjustments.SetOrientation(
          static_cast<uint8_t>(key.QueryDword(k.name, static_cast<uint32_t>(k.def))));
      break;
    case K::kDither:
      // A single stored byte sets all three dithering switches.
      s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette =
          key.QueryByte(k.name, static_cast<uint8_t>(k.def));
      break;
    case K::kText:
      key.QueryStringW(k.name, &k.Field<char16_t>(s), k.fieldBytes / sizeof(char16_t),
                       static_cast<const char16_t*>(k.defText));
      break;
    case K::kText8: {
      const char* def = static_cast<const char*>(k.defText);
      // The default's length includes its terminator.
      key.QueryValue(k.name, plat::kRegSz, &k.Field<char>(s), k.fieldBytes, def,
                     static_cast<uint32_t>(std::strlen(def) + 1));
      break;
    }
  }
}

void SaveKey(RegKey& key, const SettingsKey& k, AppSettings& s) {
  switch (k.kind) {
    case K::kByte:
      key.SetByte(k.name, k.Field<uint8_t>(s));
      break;
    case K::kDword:
      key.SetDword(k.name, k.Field<uint32_t>(s));
      break;
    case K::kRowCount:
      key.SetDword(k.name, k.Field<uint32_t>(s));
      SaveRows(key, s);
      break;
    case K::kAdjustment:
      key.SetDword(k.name, BitsOfFloat(k.Field<float>(s)));
      break;
    case K::kOrientation:
      key.SetDword(k.name, s.adjustments.orientation);
      break;
    case K::kDither:
      // Only ditherPalette is written, and loading copies it to all three switches, so switches
      // set apart do not survive a save and load.
      key.SetByte(k.name, s.options.ditherPalette);
      break;
    case K::kText: {
      char16_t* text = &k.Field<char16_t>(s);
      // Forces a terminator into the field's last unit before writing, which changes the settings
      // object itself.
      text[k.fieldBytes / sizeof(char16_t) - 1] = 0;
      key.SetStringW(k.name, text);
      break;
    }
    case K::kText8: {
      const char* text = &k.Field<char>(s);
      key.SetValue(k.name, plat::kRegSz, text,
                   static_cast<uint32_t>(::strnlen(text, k.fieldBytes - 1) + 1));
      break;
    }
  }
}

}  // namespace

bool AppSettings::Load() {
  // Everything starts from its default, so keys missing from the registry, or a key that cannot be
  // opened, leave defaults behind.
  SetStoredDefaults();
  firstRun = 0;
  RegKey key;
  // Opened writable, because an older version number is overwritten below.
  if (key.Open(plat::RegistryRoot::CurrentUser, SettingsRegistryKey(*this).c_str(), false)) {
    char16_t version[64];
    key.QueryStringW("VersionNumber", version, 64, u"0.0");
    // A missing VersionNumber reads as the default "0.0", which marks the first run. A lower
    // stored version is replaced by kSettingsVersion; a higher one is left as it is.
    if (CompareUnits(version, kSettingsVersion) < 0) {
      if (CompareUnits(version, u"0.0") == 0) firstRun = 1;
      key.SetStringW("VersionNumber", kSettingsVersion);
    }

    // With no default given, a missing value leaves the buffer zeroed, which is an empty list.
    // Attach then repairs a truncated or damaged list.
    key.QueryValue("LastPathsW", plat::kRegBinary, lastPathsBuffer, kLastPathsSize, nullptr, 0);
    LastPathsW.Attach(lastPathsBuffer, kLastPathsSize);
    const uint32_t outPath = key.QueryDword("iOutPath", 0);
    // Save writes 0xFFFFFFFF for "no folder"; as it is above INT32_MAX, it loads as an empty
    // output folder, as does any index with no entry.
    if (outPath > static_cast<uint32_t>(INT32_MAX) ||
        !LastPathsW.Get(static_cast<int>(outPath), szOutDir, kOutDirLength))
      szOutDir[0] = 0;

    for (const SettingsKey& k : kKeys) LoadKey(key, k, *this);
    key.Close();
  }
  // Runs even when the key could not be opened, so the rows always pass through the registry's
  // search for a writable format.
  CheckFormatRows();
  return firstRun != 0;
}

bool AppSettings::Save() {
  RegKey key;
  // Nothing is written when the key cannot be opened, and the answer is false.
  if (!key.Open(plat::RegistryRoot::CurrentUser, SettingsRegistryKey(*this).c_str(), false))
    return false;

  // An empty output folder is stored as an index without entry, so that it loads empty again
  // rather than as the first recent folder.
  szOutDir[kOutDirLength - 1] = 0;
  uint32_t outPath = 0xFFFFFFFFu;
  // A folder too long for an entry of the list is not stored at all: a cut one would name
  // another folder on the next start.
  if (szOutDir[0] && plat::ToUtf8(szOutDir).size() <= static_cast<size_t>(kListTextLimit)) {
    // Find is exact, but AddToFront ignores ASCII case. When a folder differing only in case is
    // already first, AddToFront leaves it there, and index 0 names that entry.
    int found = LastPathsW.Find(szOutDir);
    if (found < 0) {
      LastPathsW.AddToFront(szOutDir, false);
      found = 0;
    }
    outPath = static_cast<uint32_t>(found);
  }
  const uint32_t used = LastPathsW.BytesInUse();
  // A list holding only its terminator is stored as an empty binary value.
  key.SetValue("LastPathsW", plat::kRegBinary, LastPathsW.Data(), used > 1 ? used : 0);
  key.SetDword("iOutPath", outPath);

  for (const SettingsKey& k : kKeys) SaveKey(key, k, *this);
  // The result of closing the key is the result of the save.
  return key.Close();
}
