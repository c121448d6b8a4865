#include "app/Presets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/AppServices.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
#include "core/text/TextConvert.h"
#include "platform/File.h"
#include "platform/Find.h"
#include "platform/Profile.h"

PresetHandler g_PresetHandler(u"Calvix", u".cvp");

namespace {

constexpr int kAppDataFolder = 1;  // GetSpecialFolder's index of Application Data

plat::WString Numbered(const char16_t* key, int n) {
  plat::WString s(key);
  char digits[16];
  std::snprintf(digits, sizeof digits, "%d", n);
  for (const char* p = digits; *p; ++p) s.push_back(static_cast<char16_t>(*p));
  return s;
}

plat::WString Decimal(int32_t n) { return Numbered(u"", n); }

// Hundredths rounded away from zero: 0.499 added to a non-negative product, subtracted from a
// negative one, then truncated (within the range of the INI's numbers).
int32_t Hundredths(double value) {
  double p = value * 100.0;
  p = p >= 0 ? p + 0.499 : p - 0.499;
  if (!(p > -2147483648.0)) return INT32_MIN;
  if (!(p < 2147483647.0)) return INT32_MAX;
  return static_cast<int32_t>(p);
}

// The section "Calvix" of one preset file.
class PresetFile {
 public:
  explicit PresetFile(plat::ProfileFile& file) : file_(file) {}

  bool Has(const plat::WString& key) const {
    plat::WString text;
    return file_.Get(PresetHandler::kSection, key, &text);
  }
  int32_t Int(const plat::WString& key, int32_t def) const {
    plat::WString text;
    int32_t n = def;
    if (file_.Get(PresetHandler::kSection, key, &text) && plat::ParseProfileInt(text, &n)) return n;
    return def;
  }
  uint32_t Uint(const plat::WString& key, uint32_t def) const {
    return static_cast<uint32_t>(Int(key, static_cast<int32_t>(def)));
  }
  uint8_t Bool(const plat::WString& key, uint8_t def) const { return Int(key, def) > 0 ? 1 : 0; }
  void Text(const plat::WString& key, char16_t* field, size_t size) const {
    plat::WString text;
    if (!file_.Get(PresetHandler::kSection, key, &text)) return;
    const size_t n = std::min(text.size(), size - 1);
    std::copy(text.begin(), text.begin() + static_cast<ptrdiff_t>(n), field);
    field[n] = 0;
  }
  // An 8-bit field: the text is narrowed (ISO-8859-1 with ASCII stand-ins) into it.
  void Text8(const plat::WString& key, char* field, size_t size) const {
    plat::WString text;
    if (!file_.Get(PresetHandler::kSection, key, &text)) return;
    Utf16ToCp1252(field, text.c_str(), size, static_cast<ptrdiff_t>(text.size()));
  }

  void SetInt(const plat::WString& key, int32_t n) { file_.Set(PresetHandler::kSection, key, Decimal(n)); }
  void SetBool(const plat::WString& key, uint8_t b) {
    file_.Set(PresetHandler::kSection, key, b ? u"1" : u"0");
  }
  void SetText(const plat::WString& key, const char16_t* text, size_t size) {
    size_t n = 0;
    while (n < size && text[n]) ++n;
    file_.Set(PresetHandler::kSection, key, plat::WStringView(text, n));
  }
  // An 8-bit field widened from Windows-1252.
  void SetText8(const plat::WString& key, const char* text, size_t size) {
    const size_t n = ::strnlen(text, size);
    plat::WString wide(n + 1, u'\0');
    Cp1252ToUtf16(wide.data(), text, wide.size(), static_cast<ptrdiff_t>(n));
    wide.resize(n);
    file_.Set(PresetHandler::kSection, key, wide);
  }
  void Remove(const plat::WString& key) { file_.RemoveKey(PresetHandler::kSection, key); }

 private:
  plat::ProfileFile& file_;
};

// The adjustments in presets: hundredths of the value less its neutral offset (1 for gamma).
struct AdjustmentKey {
  const char16_t* key;
  float ColorAdjustments::*field;
  void (ColorAdjustments::*set)(float);
  double offset;
};
const AdjustmentKey kAdjustmentKeys[] = {
    {u"iContrast", &ColorAdjustments::contrast, &ColorAdjustments::SetContrast, 0.0},
    {u"iBrightness", &ColorAdjustments::brightness, &ColorAdjustments::SetBrightness, 0.0},
    {u"iSharpness", &ColorAdjustments::sharpen, &ColorAdjustments::SetSharpen, 0.0},
    {u"iColor", &ColorAdjustments::saturation, &ColorAdjustments::SetSaturation, 0.0},
    {u"iGamma", &ColorAdjustments::gamma, &ColorAdjustments::SetGamma, 1.0},
    {u"iRed", &ColorAdjustments::red, &ColorAdjustments::SetRed, 0.0},
    {u"iGreen", &ColorAdjustments::green, &ColorAdjustments::SetGreen, 0.0},
    {u"iBlue", &ColorAdjustments::blue, &ColorAdjustments::SetBlue, 0.0},
};

uint32_t ColorByte(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

uint32_t WithColorByte(uint32_t color, int shift, int32_t value) {
  const uint32_t byte = static_cast<uint32_t>(std::clamp(value, 0, 255));
  return (color & ~(0xFFu << shift)) | (byte << shift);
}

}  // namespace

// ---- kxPresetList ------------------------------------------------------------------------------

kxPresetList::kxPresetList(const char16_t* folderName, const char16_t* extension)
    : folderName_(folderName), extension_(extension) {}

void kxPresetList::Init(HWND dialog, int comboId) {
  dialog_ = dialog;
  comboId_ = comboId;
  path_[0] = 0;
  nameStart_ = 0;
  char16_t folder[kPathLength];
  if (!GetSpecialFolder(kAppDataFolder, folder)) return;
  plat::WString path(folder);
  if (path.empty()) return;
  if (path.back() != u'/') path += u'/';
  path += folderName_;
  // The folder, its separator and at least a one-character name with the extension must fit.
  if (path.size() + 2 + plat::WStrLen(extension_) >= static_cast<size_t>(kPathLength)) return;
  if (!PathExists(path.c_str())) CreateDirectoryPath(path.c_str());
  path += u'/';
  std::copy(path.begin(), path.end(), path_);
  path_[path.size()] = 0;
  nameStart_ = path.size();
}

bool kxPresetList::IsValidName(const char16_t* name) {
  if (!name || !name[0]) return false;
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'/' || *p == u'\\') return false;
  // "." and ".." name folders; with the extension they would still be hidden files that no
  // listing shows, so they are refused as well.
  if (plat::WStringView(name) == u"." || plat::WStringView(name) == u"..") return false;
  return true;
}

bool kxPresetList::SetName(const char16_t* name) {
  path_[nameStart_] = 0;
  if (nameStart_ == 0 || !IsValidName(name)) return false;
  const size_t nameLength = plat::WStrLen(name);
  const size_t extLength = plat::WStrLen(extension_);
  if (nameStart_ + nameLength + extLength >= static_cast<size_t>(kPathLength)) return false;
  std::copy(name, name + nameLength, path_ + nameStart_);
  std::copy(extension_, extension_ + extLength, path_ + nameStart_ + nameLength);
  path_[nameStart_ + nameLength + extLength] = 0;
  return true;
}

void kxPresetList::FillCombo() {
  SendDlgItemMessageW(dialog_, comboId_, CB_RESETCONTENT, 0, 0);
  if (nameStart_ == 0) return;
  const plat::WString pattern = Folder() + u"*" + extension_;
  const size_t extLength = plat::WStrLen(extension_);
  plat::FindHandle find;
  plat::FindData data;
  for (bool more = find.First(pattern.c_str(), &data); more; more = find.Next(&data)) {
    if (data.attributes & plat::kAttrDirectory) continue;
    // The search ignores case, file names do not: only names that end in the extension as it
    // is spelled can be opened again by name plus extension.
    if (data.name.size() <= extLength ||
        data.name.compare(data.name.size() - extLength, extLength, extension_) != 0)
      continue;
    const plat::WString name = data.name.substr(0, data.name.size() - extLength);
    SendDlgItemMessageW(dialog_, comboId_, CB_ADDSTRING, 0,
                        reinterpret_cast<LPARAM>(name.c_str()));
  }
}

void kxPresetList::LoadSelected() {
  const LRESULT selection = SendDlgItemMessageW(dialog_, comboId_, CB_GETCURSEL, 0, 0);
  if (selection < 0) return;
  const LRESULT length =
      SendDlgItemMessageW(dialog_, comboId_, CB_GETLBTEXTLEN, static_cast<WPARAM>(selection), 0);
  if (length <= 0 || length >= kPathLength) return;
  char16_t name[kPathLength] = {};
  SendDlgItemMessageW(dialog_, comboId_, CB_GETLBTEXT, static_cast<WPARAM>(selection),
                      reinterpret_cast<LPARAM>(name));
  if (!name[0] || !SetName(name)) return;
  Load(path_);
}

void kxPresetList::SaveAs() {
  char16_t name[kPathLength] = {};
  GetDlgItemTextW(dialog_, comboId_, name, kPathLength);
  if (!name[0] || !IsValidName(name)) {
    ShowAppMessage(nullptr, name[0] ? kPresetNameInvalidText : kPresetNameMissingText);
    SetFocus(GetDlgItem(dialog_, comboId_));
    return;
  }
  if (nameStart_ == 0) return;  // no preset folder: nothing can be saved
  if (!SetName(name)) {
    ShowAppMessage(nullptr, kPresetNameInvalidText);
    SetFocus(GetDlgItem(dialog_, comboId_));
    return;
  }
  Save(path_);
  FillCombo();
  Init(dialog_, comboId_);
  SetDlgItemTextW(dialog_, comboId_, name);
}

void kxPresetList::DeleteSelected() {
  char16_t name[kPathLength] = {};
  GetDlgItemTextW(dialog_, comboId_, name, kPathLength);
  if (!name[0]) return;
  if (!IsValidName(name)) {
    ShowAppMessage(nullptr, kPresetNameInvalidText);
    return;
  }
  if (SetName(name)) plat::DeleteFile(path_);
  path_[nameStart_] = 0;
  const LRESULT selection = SendDlgItemMessageW(dialog_, comboId_, CB_GETCURSEL, 0, 0);
  if (selection >= 0) {
    SendDlgItemMessageW(dialog_, comboId_, CB_DELETESTRING, static_cast<WPARAM>(selection), 0);
    SetDlgItemTextW(dialog_, comboId_, u"");
  }
}

void kxPresetList::ClearText() { SetDlgItemTextW(dialog_, comboId_, u""); }

// ---- PresetHandler -----------------------------------------------------------------------------

bool PresetHandler::Load(const char16_t* path) {
  const char16_t* file = path ? path : path_;
  if (!file || !file[0]) return false;
  const uint32_t attributes = plat::GetFileAttributes(file);
  if (attributes == plat::kInvalidAttributes || (attributes & plat::kAttrDirectory)) return false;
  plat::ProfileFile profile;
  if (!profile.Load(file)) return false;
  const PresetFile ini(profile);
  AppSettings& s = g_AppSettings;

  // Every key's default is the field's current value: a missing key leaves it as it is.
  // A folder longer than the buffer is cut to a length the output-folder check refuses.
  ini.Text(u"szOutDir", s.szOutDir, kOutDirLength);
  s.options.fixedPalette = ini.Bool(u"bFixedPalette", s.options.fixedPalette);
  s.options.givenPalette = ini.Bool(u"bSharedPalette", s.options.givenPalette);
  const uint8_t dither = ini.Bool(u"bDither", s.options.ditherPalette);
  s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette = dither;

  // Older presets hold one format without a number: it becomes row 0.
  s.iOutFormats = 1;
  OutputFormatRow& first = s.rows[0];
  first.iFormatId = ini.Int(u"iFormatId", first.iFormatId);
  first.iColorFormat = ini.Uint(u"iColorFormat", first.iColorFormat);
  ini.Text(u"szSubFormat", first.szSubFormat, kSubFormatLength);
  first.iCompParam = 0;
  s.iOutFormats = ini.Uint(u"iOutFormats", s.iOutFormats);
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    OutputFormatRow& row = s.rows[i];
    const int32_t formatBefore = row.iFormatId;
    const plat::WString optionBefore(row.szSubFormat);
    row.iFormatId = ini.Int(Numbered(u"iFormatId", i), row.iFormatId);
    row.iColorFormat = ini.Uint(Numbered(u"iColorFormat", i), row.iColorFormat);
    ini.Text(Numbered(u"szSubFormat", i), row.szSubFormat, kSubFormatLength);
    // A preset that names the row's parameter sets it (0 or less: not set, the option's last
    // value of its kind serves). Older presets have none: a parameter that belonged to another
    // format or writer option (a size in KB read as a quality, say) is dropped then.
    const plat::WString paramKey = Numbered(u"iCompParam", i);
    if (ini.Has(paramKey)) {
      const int32_t param = ini.Int(paramKey, 0);
      row.iCompParam = param > 0 ? param : 0;
    } else if (row.iFormatId != formatBefore ||
               optionBefore != plat::WStringView(row.szSubFormat)) {
      row.iCompParam = 0;
    }
  }

  s.bMultiOutInSubDirs = ini.Bool(u"bMultiOutInSubDirs", s.bMultiOutInSubDirs);
  s.bSaveInSrcDirs = ini.Bool(u"bSaveInSrcDirs", s.bSaveInSrcDirs);
  s.bDeleteSrcFiles = ini.Bool(u"bDeleteSrcFiles", s.bDeleteSrcFiles);
  // An unattended run deletes sources only when a preset it was given asks for it itself.
  if (ini.Has(u"bDeleteSrcFiles")) deleteSrcFilesSet_ = s.bDeleteSrcFiles != 0;
  s.bNoOverwritePrompt = ini.Bool(u"bNoOverwritePrompt", s.bNoOverwritePrompt);
  s.bNoErrorPrompts = ini.Bool(u"bNoErrorPrompts", s.bNoErrorPrompts);
  s.bSkipExisting = ini.Bool(u"bSkipExisting", s.bSkipExisting);
  s.bCreateLogFile = ini.Bool(u"bCreateLogFile", s.bCreateLogFile);
  s.bKeepSubDirs = ini.Bool(u"bKeepSubDirs", s.bKeepSubDirs);
  s.iKeepSubDirLevels = ini.Int(u"iKeepSubDirLevels", s.iKeepSubDirLevels);
  s.bUseAsciiFileNames = ini.Bool(u"bUseAsciiFileNames", s.bUseAsciiFileNames);
  s.eResize = ini.Uint(u"eResize", s.eResize);
  s.i3ResizeFactor = ini.Int(u"i3ResizeFactor", s.i3ResizeFactor);
  s.iResizeX = ini.Uint(u"iResizeX", s.iResizeX);
  s.iResizeY = ini.Uint(u"iResizeY", s.iResizeY);
  s.eResizeMethod = ini.Uint(u"eResizeMethod", s.eResizeMethod);
  s.bResizeOnlyDown = ini.Bool(u"bResizeOnlyDown", s.bResizeOnlyDown);
  s.bResizeKeepAspect = ini.Bool(u"bResizeKeepAspect", s.bResizeKeepAspect);
  s.bSetPPI = ini.Bool(u"bSetPPI", s.bSetPPI);
  s.iSetPPI = ini.Int(u"iSetPPI", s.iSetPPI);
  s.bUndither = ini.Bool(u"bUndither", s.bUndither);

  // The setters keep the adjustments' active counts right.
  for (const AdjustmentKey& a : kAdjustmentKeys) {
    const int32_t hundredths =
        ini.Int(a.key, Hundredths(static_cast<double>(s.adjustments.*a.field) - a.offset));
    (s.adjustments.*a.set)(static_cast<float>(hundredths * 0.01 + a.offset));
  }
  s.adjustments.SetOrientation(
      static_cast<uint8_t>(ini.Int(u"eOrientation", s.adjustments.orientation)));

  s.eFrameType = ini.Uint(u"eFrameType", s.eFrameType);
  if (s.eFrameType != 0) {
    s.iFrameWidth = ini.Uint(u"iFrameWidth", s.iFrameWidth);
    uint32_t& color = s.dwFrameColor;
    color = WithColorByte(color, 16, ini.Int(u"iFrameColorR", ColorByte(color, 16)));
    color = WithColorByte(color, 8, ini.Int(u"iFrameColorG", ColorByte(color, 8)));
    color = WithColorByte(color, 0, ini.Int(u"iFrameColorB", ColorByte(color, 0)));
    uint32_t& edge = s.dwFrameEdgeClr;
    edge = WithColorByte(edge, 16, ini.Int(u"iFrameEdgeColorR", ColorByte(edge, 16)));
    edge = WithColorByte(edge, 8, ini.Int(u"iFrameEdgeColorG", ColorByte(edge, 8)));
    edge = WithColorByte(edge, 0, ini.Int(u"iFrameEdgeColorB", ColorByte(edge, 0)));
  }
  s.bShowMoreOptions = ini.Bool(u"bShowMoreOptions", s.bShowMoreOptions);

  IndexOptions& x = s.index;
  x.bIndex = ini.Bool(u"bIndex", x.bIndex);
  if (x.bIndex) {
    ini.Text(u"index.szIconSubdir", x.szIconSubdir, kPathLength);
    x.iResizeX = ini.Uint(u"index.iResizeX", x.iResizeX);
    x.iResizeY = ini.Uint(u"index.iResizeY", x.iResizeY);
    x.bResizeOnlyDown = ini.Bool(u"index.bResizeOnlyDown", x.bResizeOnlyDown);
    x.iCols = ini.Int(u"index.iCols", x.iCols);
    x.iSpacing = ini.Int(u"index.iSpacing", x.iSpacing);
    x.bFileName = ini.Bool(u"index.bFileName", x.bFileName);
    x.bFileExt = ini.Bool(u"index.bFileExt", x.bFileExt);
    x.bImageBorder = ini.Bool(u"index.bImageBorder", x.bImageBorder);
    x.bLinkToNew = ini.Bool(u"index.bLinkToNew", x.bLinkToNew);
    x.bUseValidURIs = ini.Bool(u"index.bUseValidURIs", x.bUseValidURIs);
    ini.Text8(u"index.szBODY", x.szBODY, kIndexTextLength);
    x.eIconURL = ini.Uint(u"index.eIconURL", x.eIconURL);
    ini.Text8(u"index.szIconURL", x.szIconURL, kIndexTextLength);
    x.eLinkURL = ini.Uint(u"index.eLinkURL", x.eLinkURL);
    ini.Text8(u"index.szLinkURL", x.szLinkURL, kIndexTextLength);
    x.bUseAsciiFileNames = ini.Bool(u"index.bUseAsciiFileNames", x.bUseAsciiFileNames);
  }
  // A preset may come from elsewhere: its row count and format indexes must fit this program.
  s.CheckFormatRows();
  return true;
}

bool PresetHandler::Save(const char16_t* path) {
  const char16_t* file = path ? path : path_;
  if (!file || !file[0]) return false;
  plat::ProfileFile profile;
  if (!profile.Load(file)) return false;
  PresetFile ini(profile);
  const AppSettings& s = g_AppSettings;

  ini.SetText(u"szOutDir", s.szOutDir, kOutDirLength);
  ini.SetBool(u"bFixedPalette", s.options.fixedPalette);
  ini.SetBool(u"bSharedPalette", s.options.givenPalette);
  ini.SetBool(u"bDither", s.options.ditherPalette);
  ini.SetInt(u"iOutFormats", static_cast<int32_t>(s.iOutFormats));
  const int used = static_cast<int>(std::min<uint32_t>(s.iOutFormats, kMaxOutputFormats));
  for (int i = 0; i < used; ++i) {
    const OutputFormatRow& row = s.rows[i];
    ini.SetInt(Numbered(u"iFormatId", i), row.iFormatId);
    ini.SetInt(Numbered(u"iColorFormat", i), static_cast<int32_t>(row.iColorFormat));
    ini.SetText(Numbered(u"szSubFormat", i), row.szSubFormat, kSubFormatLength);
    // As in the settings store: written when set, and an older value never comes back.
    if (row.iCompParam != 0)
      ini.SetInt(Numbered(u"iCompParam", i), row.iCompParam);
    else
      ini.Remove(Numbered(u"iCompParam", i));
  }
  ini.Remove(u"iFormatId");
  ini.Remove(u"iColorFormat");
  ini.Remove(u"szSubFormat");
  for (int i = used; i < kMaxOutputFormats; ++i) {
    ini.Remove(Numbered(u"iFormatId", i));
    ini.Remove(Numbered(u"iColorFormat", i));
    ini.Remove(Numbered(u"szSubFormat", i));
    ini.Remove(Numbered(u"iCompParam", i));
  }

  ini.SetBool(u"bMultiOutInSubDirs", s.bMultiOutInSubDirs);
  ini.SetBool(u"bSaveInSrcDirs", s.bSaveInSrcDirs);
  ini.SetBool(u"bDeleteSrcFiles", s.bDeleteSrcFiles);
  ini.SetBool(u"bNoOverwritePrompt", s.bNoOverwritePrompt);
  ini.SetBool(u"bNoErrorPrompts", s.bNoErrorPrompts);
  ini.SetBool(u"bSkipExisting", s.bSkipExisting);
  ini.SetBool(u"bCreateLogFile", s.bCreateLogFile);
  ini.SetBool(u"bKeepSubDirs", s.bKeepSubDirs);
  ini.SetInt(u"iKeepSubDirLevels", s.iKeepSubDirLevels);
  ini.SetBool(u"bUseAsciiFileNames", s.bUseAsciiFileNames);
  ini.SetInt(u"eResize", static_cast<int32_t>(s.eResize));
  ini.SetInt(u"i3ResizeFactor", s.i3ResizeFactor);
  ini.SetInt(u"iResizeX", static_cast<int32_t>(s.iResizeX));
  ini.SetInt(u"iResizeY", static_cast<int32_t>(s.iResizeY));
  ini.SetInt(u"eResizeMethod", static_cast<int32_t>(s.eResizeMethod));
  ini.SetBool(u"bResizeOnlyDown", s.bResizeOnlyDown);
  ini.SetBool(u"bResizeKeepAspect", s.bResizeKeepAspect);
  ini.SetBool(u"bSetPPI", s.bSetPPI);
  ini.SetInt(u"iSetPPI", s.iSetPPI);
  ini.SetBool(u"bUndither", s.bUndither);
  for (const AdjustmentKey& a : kAdjustmentKeys)
    ini.SetInt(a.key, Hundredths(static_cast<double>(s.adjustments.*a.field) - a.offset));
  ini.SetInt(u"eOrientation", s.adjustments.orientation);
  ini.SetInt(u"eFrameType", static_cast<int32_t>(s.eFrameType));
  if (s.eFrameType != 0) {
    ini.SetInt(u"iFrameWidth", static_cast<int32_t>(s.iFrameWidth));
    ini.SetInt(u"iFrameColorR", static_cast<int32_t>(ColorByte(s.dwFrameColor, 16)));
    ini.SetInt(u"iFrameColorG", static_cast<int32_t>(ColorByte(s.dwFrameColor, 8)));
    ini.SetInt(u"iFrameColorB", static_cast<int32_t>(ColorByte(s.dwFrameColor, 0)));
    ini.SetInt(u"iFrameEdgeColorR", static_cast<int32_t>(ColorByte(s.dwFrameEdgeClr, 16)));
    ini.SetInt(u"iFrameEdgeColorG", static_cast<int32_t>(ColorByte(s.dwFrameEdgeClr, 8)));
    ini.SetInt(u"iFrameEdgeColorB", static_cast<int32_t>(ColorByte(s.dwFrameEdgeClr, 0)));
  }
  ini.SetBool(u"bShowMoreOptions", s.bShowMoreOptions);

  const IndexOptions& x = s.index;
  ini.SetBool(u"bIndex", x.bIndex);
  if (x.bIndex) {
    ini.SetText(u"index.szIconSubdir", x.szIconSubdir, kPathLength);
    ini.SetInt(u"index.iResizeX", static_cast<int32_t>(x.iResizeX));
    ini.SetInt(u"index.iResizeY", static_cast<int32_t>(x.iResizeY));
    ini.SetBool(u"index.bResizeOnlyDown", x.bResizeOnlyDown);
    ini.SetInt(u"index.iCols", x.iCols);
    ini.SetInt(u"index.iSpacing", x.iSpacing);
    ini.SetBool(u"index.bFileName", x.bFileName);
    ini.SetBool(u"index.bFileExt", x.bFileExt);
    ini.SetBool(u"index.bLinkToNew", x.bLinkToNew);
    ini.SetBool(u"index.bImageBorder", x.bImageBorder);
    ini.SetBool(u"index.bUseValidURIs", x.bUseValidURIs);
    ini.SetText8(u"index.szBODY", x.szBODY, kIndexTextLength);
    ini.SetInt(u"index.eIconURL", static_cast<int32_t>(x.eIconURL));
    ini.SetText8(u"index.szIconURL", x.szIconURL, kIndexTextLength);
    ini.SetInt(u"index.eLinkURL", static_cast<int32_t>(x.eLinkURL));
    ini.SetText8(u"index.szLinkURL", x.szLinkURL, kIndexTextLength);
    ini.SetBool(u"index.bUseAsciiFileNames", x.bUseAsciiFileNames);
  }
  return profile.Save(file);
}
