#include "app/Presets.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/AppServices.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
#include "core/text/TextConvert.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/File.h"
#include "platform/Find.h"
#include "platform/Profile.h"
#include "platform/SharedFolders.h"

PresetHandler g_PresetHandler(u"Calvix", u".cvp");

bool SourceDeletionAllowed(bool unattended) {
  return !unattended || g_PresetHandler.DeleteSrcFilesSetByPreset();
}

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

uint32_t ColorByte(uint32_t color, int shift) { return (color >> shift) & 0xFF; }

uint32_t WithColorByte(uint32_t color, int shift, int32_t value) {
  const uint32_t byte = static_cast<uint32_t>(std::clamp(value, 0, 255));
  return (color & ~(0xFFu << shift)) | (byte << shift);
}

// The table's keys that presets carry, in the preset's order.
const std::vector<const SettingsKey*>& PresetKeys() {
  static const std::vector<const SettingsKey*> keys = [] {
    size_t count = 0;
    const SettingsKey* all = SettingsKeys(&count);
    std::vector<const SettingsKey*> v;
    for (size_t i = 0; i < count; ++i)
      if (all[i].preset != PresetUse::kNone) v.push_back(&all[i]);
    std::sort(v.begin(), v.end(), [](const SettingsKey* a, const SettingsKey* b) {
      return a->presetOrder < b->presetOrder;
    });
    return v;
  }();
  return keys;
}

// Whether the key belongs in a preset of these settings (the frame and index keys only while in
// use).
bool InUse(const SettingsKey& k, const AppSettings& s) {
  switch (k.preset) {
    case PresetUse::kNone:
      return false;
    case PresetUse::kAlways:
      return true;
    case PresetUse::kWithFrame:
      return s.eFrameType != 0;
    case PresetUse::kWithIndex:
      return s.index.bIndex != 0;
  }
  return false;
}

constexpr struct {
  const char16_t* suffix;
  int shift;
} kRgbKeys[] = {{u"R", 16}, {u"G", 8}, {u"B", 0}};

// The output format rows, read after the row count. Older presets hold one format without a
// number: it becomes row 0.
void LoadRows(const PresetFile& ini, AppSettings& s, uint32_t* rowCount) {
  s.iOutFormats = 1;
  OutputFormatRow& first = s.rows[0];
  first.iFormatId = ini.Int(u"iFormatId", first.iFormatId);
  first.iColorFormat = ini.Uint(u"iColorFormat", first.iColorFormat);
  ini.Text(u"szSubFormat", first.szSubFormat, kSubFormatLength);
  first.iCompParam = 0;
  *rowCount = ini.Uint(u"iOutFormats", s.iOutFormats);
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
}

// Whether a row's format id names an output format: an entry of the registry with a writer at
// or after it (the first writable one is taken, as the pages do).
bool NamesOutputFormat(int32_t id) {
  if (id < 0 || id >= g_FormatRegistry.Count()) return false;
  return g_FormatRegistry.NextWritableFormat(&id, nullptr, nullptr);
}

// The rows whose format id the preset set to one that names no output format are put back as
// they were before; the ones in use are returned.
std::vector<RefusedPresetRow> KeepRowsWithoutFormat(const PresetFile& ini, AppSettings& s,
                                                    const OutputFormatRow (&before)[kMaxOutputFormats]) {
  std::vector<RefusedPresetRow> refused;
  int32_t first = 0;
  // Without any writable format (formats not registered) nothing can be judged.
  if (!g_FormatRegistry.NextWritableFormat(&first, nullptr, nullptr)) return refused;
  const uint32_t inUse =
      s.iOutFormats >= 1 && s.iOutFormats <= static_cast<uint32_t>(kMaxOutputFormats) ? s.iOutFormats
                                                                                      : 1;
  for (int i = 0; i < kMaxOutputFormats; ++i) {
    OutputFormatRow& row = s.rows[i];
    if (NamesOutputFormat(row.iFormatId)) continue;
    plat::WString key = Numbered(u"iFormatId", i);
    if (!ini.Has(key)) {
      if (i != 0 || !ini.Has(u"iFormatId")) continue;  // not the preset's doing
      key = u"iFormatId";
    }
    if (static_cast<uint32_t>(i) < inUse) refused.push_back({i, key, row.iFormatId});
    row = before[i];
  }
  return refused;
}

void SaveRows(PresetFile& ini, const AppSettings& s) {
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
}

// Reads one key; its default is the field's current value, so a missing key leaves it as it is.
void LoadKey(const PresetFile& ini, const SettingsKey& k, AppSettings& s) {
  const plat::WString name = plat::FromUtf8(k.PresetName());
  switch (k.kind) {
    case SettingsKeyKind::kByte: {
      uint8_t& field = k.Field<uint8_t>(s);
      field = ini.Bool(name, field);
      break;
    }
    case SettingsKeyKind::kDword: {
      uint32_t& field = k.Field<uint32_t>(s);
      if (k.scale == PresetScale::kRgb) {
        for (const auto& c : kRgbKeys) {
          const int32_t byte = static_cast<int32_t>(ColorByte(field, c.shift));
          field = WithColorByte(field, c.shift, ini.Int(name + c.suffix, byte));
        }
      } else {
        field = ini.Uint(name, field);
      }
      break;
    }
    case SettingsKeyKind::kRowCount: {
      uint32_t rowCount = 0;
      LoadRows(ini, s, &rowCount);
      s.iOutFormats = rowCount;
      break;
    }
    case SettingsKeyKind::kAdjustment: {
      // The setters keep the adjustments' active counts right.
      const int32_t hundredths =
          ini.Int(name, Hundredths(static_cast<double>(k.Field<float>(s)) - k.def));
      (s.adjustments.*k.setAdjustment)(static_cast<float>(hundredths * 0.01 + k.def));
      break;
    }
    case SettingsKeyKind::kOrientation:
      s.adjustments.SetOrientation(static_cast<uint8_t>(ini.Int(name, s.adjustments.orientation)));
      break;
    case SettingsKeyKind::kDither:
      s.options.ditherTo8 = s.options.ditherTo15 = s.options.ditherPalette =
          ini.Bool(name, s.options.ditherPalette);
      break;
    case SettingsKeyKind::kText:
      ini.Text(name, &k.Field<char16_t>(s), k.fieldBytes / sizeof(char16_t));
      break;
    case SettingsKeyKind::kText8:
      ini.Text8(name, &k.Field<char>(s), k.fieldBytes);
      break;
  }
}

void SaveKey(PresetFile& ini, const SettingsKey& k, AppSettings& s) {
  const plat::WString name = plat::FromUtf8(k.PresetName());
  switch (k.kind) {
    case SettingsKeyKind::kByte:
      ini.SetBool(name, k.Field<uint8_t>(s));
      break;
    case SettingsKeyKind::kDword: {
      const uint32_t field = k.Field<uint32_t>(s);
      if (k.scale == PresetScale::kRgb) {
        for (const auto& c : kRgbKeys)
          ini.SetInt(name + c.suffix, static_cast<int32_t>(ColorByte(field, c.shift)));
      } else {
        ini.SetInt(name, static_cast<int32_t>(field));
      }
      break;
    }
    case SettingsKeyKind::kRowCount:
      ini.SetInt(name, static_cast<int32_t>(s.iOutFormats));
      SaveRows(ini, s);
      break;
    case SettingsKeyKind::kAdjustment:
      ini.SetInt(name, Hundredths(static_cast<double>(k.Field<float>(s)) - k.def));
      break;
    case SettingsKeyKind::kOrientation:
      ini.SetInt(name, s.adjustments.orientation);
      break;
    case SettingsKeyKind::kDither:
      ini.SetBool(name, s.options.ditherPalette);
      break;
    case SettingsKeyKind::kText:
      ini.SetText(name, &k.Field<char16_t>(s), k.fieldBytes / sizeof(char16_t));
      break;
    case SettingsKeyKind::kText8:
      ini.SetText8(name, &k.Field<char>(s), k.fieldBytes);
      break;
  }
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

bool PresetHandler::Load(const char16_t* path) { return LoadFile(path, nullptr); }

bool PresetHandler::LoadFile(const char16_t* path, plat::WString* why, bool* refused) {
  if (refused) *refused = false;
  plat::WString ignored;
  plat::WString& reason = why ? *why : ignored;
  reason.clear();
  const char16_t* file = path ? path : path_;
  if (!file || !file[0]) {
    reason = plat::SystemErrorText(ENOENT);
    return false;
  }
  // Settings are taken only from a file the user may rely on: no link or file that another user
  // may have put into a folder several users write.
  plat::File opened;
  plat::PathCheck check;
  if (!plat::OpenReadOwnFile(file, &opened, &check)) {
    char owner[32];
    std::snprintf(owner, sizeof owner, "%u", check.owner);
    if (check.kind == plat::PathCheck::kForeignLink)
      reason = u"not followed: " + check.at + u" is a link of user " + plat::Widen(owner) +
               u" in a folder that other users may write";
    else if (check.kind == plat::PathCheck::kForeignFile)
      reason = u"it belongs to user " + plat::Widen(owner) +
               u" and lies in a folder that other users may write";
    else
      reason = plat::SystemErrorText(check.error);
    if (refused) *refused = check.kind != plat::PathCheck::kSystem;
    return false;
  }
  plat::ProfileFile profile;
  if (!profile.Load(opened)) {
    reason = plat::SystemErrorText(errno);
    return false;
  }
  opened.Close();
  if (!profile.HasSection(kSection)) {
    reason = kNotAPresetReason;
    return false;
  }
  const PresetFile ini(profile);
  AppSettings& s = g_AppSettings;

  OutputFormatRow before[kMaxOutputFormats];
  std::copy(std::begin(s.rows), std::end(s.rows), before);
  // A folder longer than the buffer is cut to a length the output-folder check refuses.
  ini.Text(u"szOutDir", s.szOutDir, kOutDirLength);
  for (const SettingsKey* k : PresetKeys())
    if (InUse(*k, s)) LoadKey(ini, *k, s);
  // An unattended run deletes sources only when a preset it was given asks for it itself.
  if (ini.Has(u"bDeleteSrcFiles")) deleteSrcFilesSet_ = s.bDeleteSrcFiles != 0;
  // A row is written in the format the preset names or not at all: one that names none keeps
  // its format and says so.
  refusedRows_ = KeepRowsWithoutFormat(ini, s, before);
  // A preset may come from elsewhere: its row count and format indexes must fit this program.
  s.CheckFormatRows();
  if (!refusedRows_.empty()) ReportRefusedRows(file);
  return true;
}

void PresetHandler::ReportRefusedRows(const char16_t* file) {
  const AppSettings& s = g_AppSettings;
  plat::WString box;
  for (const RefusedPresetRow& r : refusedRows_) {
    char text[96];
    std::snprintf(text, sizeof text, "output format %d in row %d (", r.value, r.row);
    plat::WString asked = plat::Widen(text) + r.key;
    std::snprintf(text, sizeof text, "=%d), which does not exist", r.value);
    asked += plat::Widen(text);
    if (s.silent) {
      std::fprintf(stderr, "Calvix: the preset %s asks for %s; nothing was converted.\n",
                   plat::ToUtf8(file).c_str(), plat::ToUtf8(asked).c_str());
      continue;
    }
    int32_t index = s.rows[r.row].iFormatId;
    const char16_t* description = nullptr;
    if (!g_FormatRegistry.NextWritableFormat(&index, nullptr, &description) || !description)
      description = u"";
    const char16_t* name = file;
    for (const char16_t* p = file; *p; ++p)
      if (*p == u'/') name = p + 1;
    if (!box.empty()) box += u"\n\n";
    box += u"The preset \"" + plat::WString(name) + u"\" asks for " + asked +
           u". The row keeps its format, " + description + u".";
  }
  if (s.silent) {
    std::fflush(stderr);
    startRefused_ = true;
  } else {
    ShowAppMessage(nullptr, box.c_str());
  }
}

bool PresetHandler::Save(const char16_t* path) {
  const char16_t* file = path ? path : path_;
  if (!file || !file[0]) return false;
  plat::ProfileFile profile;
  if (!profile.Load(file)) return false;
  PresetFile ini(profile);
  AppSettings& s = g_AppSettings;

  ini.SetText(u"szOutDir", s.szOutDir, kOutDirLength);
  for (const SettingsKey* k : PresetKeys())
    if (InUse(*k, s)) SaveKey(ini, *k, s);
  return profile.Save(file);
}
