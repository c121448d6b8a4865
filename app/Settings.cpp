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

constexpr const char* kDefaultBody = "bgcolor=#F8F8FF text=#000000 link=#2060A0 vlink=#802000";
constexpr const char* kDefaultIconUrl = "http://www.example.com/icons/";
constexpr const char* kDefaultLinkUrl = "http://www.example.com/images/";
constexpr uint32_t kDefaultColorFormat = 31;

void CopyText(char16_t* dest, size_t size, const char16_t* text) {
  if (!dest || !size) return;
  size_t n = 0;
  if (text)
    while (text[n] && n + 1 < size) ++n;
  std::memcpy(dest, text ? text : u"", n * sizeof(char16_t));
  dest[n] = 0;
}

void CopyText(char* dest, size_t size, const char* text) {
  if (!dest || !size) return;
  size_t n = text ? ::strnlen(text, size - 1) : 0;
  std::memcpy(dest, text ? text : "", n);
  dest[n] = 0;
}

int CompareUnits(const char16_t* a, const char16_t* b) {
  for (; *a && *a == *b; ++a, ++b) {
  }
  return static_cast<int>(*a) - static_cast<int>(*b);
}

// The registry's narrowing of 8-bit text is the exact inverse of its Windows-1252 widening, so
// that a text stored through the 8-bit calls reads back byte for byte.
void NarrowExact(const std::vector<char16_t>& text, std::string* out) {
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
    out->push_back(c[0] ? c[0] : '?');
    i += n - 1;
  }
}

// The UTF-16 units of a stored text up to its terminator; false when the bytes are no text.
bool StoredText(const std::vector<uint8_t>& data, std::vector<char16_t>* text) {
  if (data.size() & 1) return false;
  text->clear();
  for (size_t i = 0; i + 1 < data.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(data[i] | (data[i + 1] << 8));
    if (u == 0) break;
    text->push_back(u);
  }
  return true;
}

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

// ---- StringList --------------------------------------------------------------------------------

void StringList::Attach(uint8_t* buffer, uint32_t capacity) {
  buffer_ = nullptr;
  capacity_ = 0;
  used_ = 0;
  if (!buffer || capacity < 2) return;
  buffer_ = buffer;
  capacity_ = capacity;
  buffer[capacity - 1] = 0;
  const uint32_t limit = capacity - 1;  // the last byte is the changed mark
  uint32_t pos = 0;
  uint32_t lastStart = 0;
  for (;;) {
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
    if (end >= limit) {  // an entry cut off by the buffer's end
      buffer[pos] = 0;
      used_ = pos + 1;
      break;
    }
    pos = end + 1;
  }
  std::memset(buffer + used_, 0, limit - used_);
}

void StringList::Clear() {
  if (!buffer_) return;
  const bool held = used_ > 1;
  std::memset(buffer_, 0, capacity_);
  used_ = 1;
  if (held) MarkChanged();
}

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

bool StringList::Get(int index, char16_t* dest, size_t destUnits) const {
  const int64_t offset = EntryOffset(index);
  if (offset < 0) return false;
  if (dest && destUnits > 0)
    Utf8ToUtf16(dest, reinterpret_cast<const char*>(buffer_ + offset), destUnits, -1);
  return true;
}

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
  if (!removeOnly && found == 0) return;
  MarkChanged();
  const uint32_t limit = capacity_ - 1;
  if (found >= 0) {
    const uint32_t next = foundOffset + foundLength + 1;
    std::memmove(buffer_ + foundOffset, buffer_ + next, used_ - next);
    used_ -= foundLength + 1;
    std::memset(buffer_ + used_, 0, limit - used_);
  }
  if (removeOnly) return;
  if (len + 2 > limit) return;  // would not fit even into an empty list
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
  std::memmove(buffer_ + len + 1, buffer_, used_);
  std::memcpy(buffer_, encoded, len + 1);
  used_ += len + 1;
}

// ---- RegKey ------------------------------------------------------------------------------------

bool RegKey::Open(plat::RegistryRoot root, const char* subkey, bool readOnly) {
  if (!subkey) return false;
  return key_.Open(root, subkey, !readOnly);
}

bool RegKey::Close() { return key_.Close(); }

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
  if (type == plat::kRegSz) out[size - 1] = 0;
  if (!name || !key_.IsOpen()) return 0;

  uint32_t stored = plat::kRegNone;
  std::vector<uint8_t> data;
  if (!key_.QueryValue(name, &stored, &data) || stored != type) return 0;
  switch (type) {
    case plat::kRegDword:
      if (data.size() != 4 || size != 4) return 0;
      std::memcpy(out, data.data(), 4);
      return 4;
    case plat::kRegBinary:
      if (data.empty() || data.size() > size) return 0;
      std::memcpy(out, data.data(), data.size());
      return static_cast<uint32_t>(data.size());
    case plat::kRegSz: {
      std::vector<char16_t> text;
      if (!StoredText(data, &text)) return 0;
      std::string narrow;
      NarrowExact(text, &narrow);
      if (narrow.size() + 1 > size) return 0;
      std::memcpy(out, narrow.data(), narrow.size());
      out[narrow.size()] = 0;
      return static_cast<uint32_t>(narrow.size() + 1);
    }
    default:
      return 0;
  }
}

uint32_t RegKey::QueryStringW(const char* name, char16_t* dest, uint32_t size,
                              const char16_t* def) {
  if (!dest || size == 0) return 0;
  CopyText(dest, size, def);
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
  QueryValue(name, plat::kRegDword, &value, 4, &def, 4);
  return value;
}

uint8_t RegKey::QueryByte(const char* name, uint8_t def) {
  uint8_t value = def;
  QueryValue(name, plat::kRegBinary, &value, 1, &def, 1);
  return value;
}

// ---- AppSettings -------------------------------------------------------------------------------

std::string SettingsRegistryKey(const AppSettings& settings) {
  return std::string(AppSettings::kRegistryBase) + settings.szRegistryKey;
}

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
  SetStoredDefaults();
}

void AppSettings::SetStoredDefaults() {
  std::memset(lastPathsBuffer, 0, sizeof lastPathsBuffer);
  LastPathsW.Attach(lastPathsBuffer, kLastPathsSize);
  szOutDir[0] = 0;
  bShowMoreOptions = 0;
  iOutFormats = 1;
  for (OutputFormatRow& row : rows) {
    row.iFormatId = 0;
    row.iColorFormat = kDefaultColorFormat;
    row.iCompParam = 0;
    CopyText(row.szSubFormat, kSubFormatLength, u"Default");
  }
  bMultiOutInSubDirs = bSaveInSrcDirs = bDeleteSrcFiles = bNoOverwritePrompt = 0;
  bNoErrorPrompts = bSkipExisting = bCreateLogFile = bKeepSubDirs = 0;
  iKeepSubDirLevels = 1;
  bUseAsciiFileNames = 0;
  iLastQualityPercent = 75;
  iLastXFactor = 10;
  iLastSizeKB = 50;
  eResize = 0;
  i3ResizeFactor = 50000;
  eResizeMethod = 3;
  iResizeX = 800;
  iResizeY = 600;
  bResizeOnlyDown = 1;
  bResizeKeepAspect = 1;
  bSetPPI = 0;
  iSetPPI = 300;
  bUndither = 0;
  adjustments.Reset();
  eFrameType = 0;
  iFrameWidth = 14;
  dwFrameColor = 0xFF000000u;
  dwFrameEdgeClr = 0xFFFFFFFFu;
  index.bIndex = 0;
  CopyText(index.szIconSubdir, kPathLength, u"ico");
  index.iResizeX = 160;
  index.iResizeY = 120;
  index.bResizeOnlyDown = 1;
  index.iCols = 6;
  index.iSpacing = 8;
  index.bFileName = 1;
  index.bFileExt = 0;
  index.bImageRes = 0;
  index.bImageBorder = 1;
  index.bLinkToNew = 1;
  index.bUseValidURIs = 1;
  CopyText(index.szBODY, kIndexTextLength, kDefaultBody);
  index.eIconURL = 1;
  CopyText(index.szIconURL, kIndexTextLength, kDefaultIconUrl);
  index.eLinkURL = 1;
  CopyText(index.szLinkURL, kIndexTextLength, kDefaultLinkUrl);
  index.bUseAsciiFileNames = 1;
  bPreview = 1;
  options.ditherTo8 = options.ditherTo15 = options.ditherPalette = 1;
  options.fixedPalette = 0;
  options.givenPalette = 0;
  nConverted = 0;
}

void AppSettings::CheckFormatRows() {
  if (iOutFormats < 1 || iOutFormats > static_cast<uint32_t>(kMaxOutputFormats)) iOutFormats = 1;
  int32_t first = 0;
  if (!g_FormatRegistry.NextWritableFormat(&first, nullptr, nullptr)) return;
  for (OutputFormatRow& row : rows) {
    int32_t index = row.iFormatId;
    if (index < 0 || index >= g_FormatRegistry.Count()) index = 0;
    if (!g_FormatRegistry.NextWritableFormat(&index, nullptr, nullptr)) index = first;
    row.iFormatId = index;
  }
}

bool AppSettings::Load() {
  SetStoredDefaults();
  firstRun = 0;
  RegKey key;
  if (key.Open(plat::RegistryRoot::CurrentUser, SettingsRegistryKey(*this).c_str(), false)) {
    char16_t version[64];
    key.QueryStringW("VersionNumber", version, 64, u"0.0");
    if (CompareUnits(version, kSettingsVersion) < 0) {
      if (CompareUnits(version, u"0.0") == 0) firstRun = 1;
      key.SetStringW("VersionNumber", kSettingsVersion);
    }

    key.QueryValue("LastPathsW", plat::kRegBinary, lastPathsBuffer, kLastPathsSize, nullptr, 0);
    LastPathsW.Attach(lastPathsBuffer, kLastPathsSize);
    const uint32_t outPath = key.QueryDword("iOutPath", 0);
    if (outPath > static_cast<uint32_t>(INT32_MAX) ||
        !LastPathsW.Get(static_cast<int>(outPath), szOutDir, kOutDirLength))
      szOutDir[0] = 0;

    bShowMoreOptions = key.QueryByte("bShowMoreOptions", 0);
    iOutFormats = key.QueryDword("iOutFormats", 1);
    const int32_t formatDefault = static_cast<int32_t>(key.QueryDword("iFormatId", 0));
    const uint32_t colorDefault = key.QueryDword("iColorFormat", kDefaultColorFormat);
    char16_t subFormatDefault[kSubFormatLength];
    key.QueryStringW("szSubFormat", subFormatDefault, kSubFormatLength, u"Default");
    for (int i = 0; i < kMaxOutputFormats; ++i) {
      char name[32];
      OutputFormatRow& row = rows[i];
      std::snprintf(name, sizeof name, "iFormatId%d", i);
      row.iFormatId = static_cast<int32_t>(key.QueryDword(name, static_cast<uint32_t>(formatDefault)));
      std::snprintf(name, sizeof name, "iColorFormat%d", i);
      row.iColorFormat = key.QueryDword(name, colorDefault);
      std::snprintf(name, sizeof name, "iCompParam%d", i);
      row.iCompParam = static_cast<int32_t>(key.QueryDword(name, 0));
      std::snprintf(name, sizeof name, "szSubFormat%d", i);
      key.QueryStringW(name, row.szSubFormat, kSubFormatLength, subFormatDefault);
    }

    bMultiOutInSubDirs = key.QueryByte("bMultiOutInSubDirs", 0);
    bSaveInSrcDirs = key.QueryByte("bSaveInSrcDirs", 0);
    bDeleteSrcFiles = key.QueryByte("bDeleteSrcFiles", 0);
    bNoOverwritePrompt = key.QueryByte("bNoOverwritePrompt", 0);
    bNoErrorPrompts = key.QueryByte("bNoErrorPrompts", 0);
    bSkipExisting = key.QueryByte("bSkipExisting", 0);
    bCreateLogFile = key.QueryByte("bCreateLogFile", 0);
    bKeepSubDirs = key.QueryByte("bKeepSubDirs", 0);
    iKeepSubDirLevels = static_cast<int32_t>(key.QueryDword("iKeepSubDirLevels", 1));
    bUseAsciiFileNames = key.QueryByte("bUseAsciiFileNames", 0);
    iLastQualityPercent = static_cast<int32_t>(key.QueryDword("iLastQualityPercent", 75));
    iLastXFactor = static_cast<int32_t>(key.QueryDword("iLastXFactor", 10));
    iLastSizeKB = static_cast<int32_t>(key.QueryDword("iLastSizeKB", 50));
    eResize = key.QueryDword("eResize", 0);
    i3ResizeFactor = static_cast<int32_t>(key.QueryDword("i3ResizeFactor", 50000));
    eResizeMethod = key.QueryDword("eResizeMethod", 3);
    iResizeX = key.QueryDword("iResizeX", 800);
    iResizeY = key.QueryDword("iResizeY", 600);
    bResizeOnlyDown = key.QueryByte("bResizeOnlyDown", 1);
    bResizeKeepAspect = key.QueryByte("bResizeKeepAspect", 1);
    bSetPPI = key.QueryByte("bSetPPI", 0);
    iSetPPI = static_cast<int32_t>(key.QueryDword("iSetPPI", 300));
    bUndither = key.QueryByte("bUndither", 0);

    // The setters keep the adjustments' active counts right. A pattern that is no finite number
    // is damage: the neutral value stays.
    struct FloatValue {
      const char* name;
      float neutral;
      void (ColorAdjustments::*set)(float);
    };
    static const FloatValue kFloats[] = {
        {"fContrast", 0.0f, &ColorAdjustments::SetContrast},
        {"fBrightness", 0.0f, &ColorAdjustments::SetBrightness},
        {"fSharpness", 0.0f, &ColorAdjustments::SetSharpen},
        {"fSaturation", 0.0f, &ColorAdjustments::SetSaturation},
        {"fGamma", 1.0f, &ColorAdjustments::SetGamma},
        {"fRed", 0.0f, &ColorAdjustments::SetRed},
        {"fGreen", 0.0f, &ColorAdjustments::SetGreen},
        {"fBlue", 0.0f, &ColorAdjustments::SetBlue},
    };
    for (const FloatValue& f : kFloats) {
      const float v = FloatFromBits(key.QueryDword(f.name, BitsOfFloat(f.neutral)));
      if (std::isfinite(v)) (adjustments.*f.set)(v);
    }
    adjustments.SetOrientation(static_cast<uint8_t>(key.QueryDword("eOrientation", 0)));

    eFrameType = key.QueryDword("eFrameType", 0);
    iFrameWidth = key.QueryDword("iFrameWidth", 14);
    dwFrameColor = key.QueryDword("dwFrameColor", 0xFF000000u);
    dwFrameEdgeClr = key.QueryDword("dwFrameEdgeClr", 0xFFFFFFFFu);

    index.bIndex = key.QueryByte("index.bIndex", 0);
    key.QueryStringW("index.szIconSubdir", index.szIconSubdir, kPathLength, u"ico");
    index.iResizeX = key.QueryDword("index.iResizeX", 160);
    index.iResizeY = key.QueryDword("index.iResizeY", 120);
    index.bResizeOnlyDown = key.QueryByte("index.bResizeOnlyDown", 1);
    index.iCols = static_cast<int32_t>(key.QueryDword("index.iCols", 6));
    index.iSpacing = static_cast<int32_t>(key.QueryDword("index.iSpacing", 8));
    index.bFileName = key.QueryByte("index.bFileName", 1);
    index.bFileExt = key.QueryByte("index.bFileExt", 0);
    index.bImageRes = key.QueryByte("index.bImageRes", 0);
    index.bImageBorder = key.QueryByte("index.bImageBorder", 1);
    index.bLinkToNew = key.QueryByte("index.bLinkToNew", 1);
    index.bUseValidURIs = key.QueryByte("index.bUseValidURIs", 1);
    key.QueryValue("index.szBODY", plat::kRegSz, index.szBODY, kIndexTextLength, kDefaultBody,
                   static_cast<uint32_t>(std::strlen(kDefaultBody) + 1));
    index.eIconURL = key.QueryDword("index.eIconURL", 1);
    key.QueryValue("index.szIconURL", plat::kRegSz, index.szIconURL, kIndexTextLength,
                   kDefaultIconUrl, static_cast<uint32_t>(std::strlen(kDefaultIconUrl) + 1));
    index.eLinkURL = key.QueryDword("index.eLinkURL", 1);
    key.QueryValue("index.szLinkURL", plat::kRegSz, index.szLinkURL, kIndexTextLength,
                   kDefaultLinkUrl, static_cast<uint32_t>(std::strlen(kDefaultLinkUrl) + 1));
    index.bUseAsciiFileNames = key.QueryByte("index.bUseAsciiFileNames", 1);
    bPreview = key.QueryByte("bPreview", 1);

    const uint8_t dither = key.QueryByte("bDither", 1);
    options.ditherTo8 = options.ditherTo15 = options.ditherPalette = dither;
    options.fixedPalette = key.QueryByte("bFixedPalette", 0);
    options.givenPalette = key.QueryByte("bSharedPalette", 0);
    nConverted = key.QueryDword("nConverted", 0);
    key.Close();
  }
  CheckFormatRows();
  return firstRun != 0;
}

bool AppSettings::Save() {
  RegKey key;
  if (!key.Open(plat::RegistryRoot::CurrentUser, SettingsRegistryKey(*this).c_str(), false))
    return false;

  // An empty output folder is stored as an index without entry, so that it loads empty again
  // rather than as the first recent folder.
  szOutDir[kOutDirLength - 1] = 0;
  uint32_t outPath = 0xFFFFFFFFu;
  // A folder too long for an entry of the list is not stored at all: a cut one would name
  // another folder on the next start.
  if (szOutDir[0] && plat::ToUtf8(szOutDir).size() <= static_cast<size_t>(kListTextLimit)) {
    int found = LastPathsW.Find(szOutDir);
    if (found < 0) {
      LastPathsW.AddToFront(szOutDir, false);
      found = 0;
    }
    outPath = static_cast<uint32_t>(found);
  }
  const uint32_t used = LastPathsW.BytesInUse();
  key.SetValue("LastPathsW", plat::kRegBinary, LastPathsW.Data(), used > 1 ? used : 0);
  key.SetDword("iOutPath", outPath);

  key.SetByte("bShowMoreOptions", bShowMoreOptions);
  key.SetDword("iOutFormats", iOutFormats);
  key.DeleteValue("iFormatId");
  key.DeleteValue("iColorFormat");
  key.DeleteValue("szSubFormat");
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    char name[32];
    const OutputFormatRow& row = rows[i];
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
    CopyText(subFormat, kSubFormatLength, row.szSubFormat);
    key.SetStringW(name, subFormat);
  }

  key.SetByte("bMultiOutInSubDirs", bMultiOutInSubDirs);
  key.SetByte("bSaveInSrcDirs", bSaveInSrcDirs);
  key.SetByte("bDeleteSrcFiles", bDeleteSrcFiles);
  key.SetByte("bNoOverwritePrompt", bNoOverwritePrompt);
  key.SetByte("bNoErrorPrompts", bNoErrorPrompts);
  key.SetByte("bSkipExisting", bSkipExisting);
  key.SetByte("bCreateLogFile", bCreateLogFile);
  key.SetByte("bKeepSubDirs", bKeepSubDirs);
  key.SetDword("iKeepSubDirLevels", static_cast<uint32_t>(iKeepSubDirLevels));
  key.SetByte("bUseAsciiFileNames", bUseAsciiFileNames);
  key.SetDword("iLastQualityPercent", static_cast<uint32_t>(iLastQualityPercent));
  key.SetDword("iLastXFactor", static_cast<uint32_t>(iLastXFactor));
  key.SetDword("iLastSizeKB", static_cast<uint32_t>(iLastSizeKB));
  key.SetDword("eResize", eResize);
  key.SetDword("i3ResizeFactor", static_cast<uint32_t>(i3ResizeFactor));
  key.SetDword("eResizeMethod", eResizeMethod);
  key.SetDword("iResizeX", iResizeX);
  key.SetDword("iResizeY", iResizeY);
  key.SetByte("bResizeOnlyDown", bResizeOnlyDown);
  key.SetByte("bResizeKeepAspect", bResizeKeepAspect);
  key.SetByte("bSetPPI", bSetPPI);
  key.SetDword("iSetPPI", static_cast<uint32_t>(iSetPPI));
  key.SetByte("bUndither", bUndither);
  key.SetDword("fContrast", BitsOfFloat(adjustments.contrast));
  key.SetDword("fBrightness", BitsOfFloat(adjustments.brightness));
  key.SetDword("fSharpness", BitsOfFloat(adjustments.sharpen));
  key.SetDword("fSaturation", BitsOfFloat(adjustments.saturation));
  key.SetDword("fGamma", BitsOfFloat(adjustments.gamma));
  key.SetDword("fRed", BitsOfFloat(adjustments.red));
  key.SetDword("fGreen", BitsOfFloat(adjustments.green));
  key.SetDword("fBlue", BitsOfFloat(adjustments.blue));
  key.SetDword("eOrientation", adjustments.orientation);
  key.SetDword("eFrameType", eFrameType);
  key.SetDword("iFrameWidth", iFrameWidth);
  key.SetDword("dwFrameColor", dwFrameColor);
  key.SetDword("dwFrameEdgeClr", dwFrameEdgeClr);

  key.SetByte("index.bIndex", index.bIndex);
  index.szIconSubdir[kPathLength - 1] = 0;
  key.SetStringW("index.szIconSubdir", index.szIconSubdir);
  key.SetDword("index.iResizeX", index.iResizeX);
  key.SetDword("index.iResizeY", index.iResizeY);
  key.SetByte("index.bResizeOnlyDown", index.bResizeOnlyDown);
  key.SetDword("index.iCols", static_cast<uint32_t>(index.iCols));
  key.SetDword("index.iSpacing", static_cast<uint32_t>(index.iSpacing));
  key.SetByte("index.bFileName", index.bFileName);
  key.SetByte("index.bFileExt", index.bFileExt);
  key.SetByte("index.bImageRes", index.bImageRes);
  key.SetByte("index.bImageBorder", index.bImageBorder);
  key.SetByte("index.bLinkToNew", index.bLinkToNew);
  key.SetByte("index.bUseValidURIs", index.bUseValidURIs);
  auto setText = [&key](const char* name, const char* text) {
    key.SetValue(name, plat::kRegSz, text, static_cast<uint32_t>(::strnlen(text, kIndexTextLength - 1) + 1));
  };
  setText("index.szBODY", index.szBODY);
  key.SetDword("index.eIconURL", index.eIconURL);
  setText("index.szIconURL", index.szIconURL);
  key.SetDword("index.eLinkURL", index.eLinkURL);
  setText("index.szLinkURL", index.szLinkURL);
  key.SetByte("index.bUseAsciiFileNames", index.bUseAsciiFileNames);
  key.SetByte("bPreview", bPreview);
  key.SetByte("bDither", options.ditherPalette);
  key.SetByte("bFixedPalette", options.fixedPalette);
  key.SetByte("bSharedPalette", options.givenPalette);
  key.SetDword("nConverted", nConverted);
  return key.Close();
}
