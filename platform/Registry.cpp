/*
 * Stores the values of one current-user key as a text file named by kKeyFileName, in a folder
 * below ApplicationDataFolder that is built from the subkey's parts. Open reads the file, and
 * Parse turns its lines into Value records kept in `values_`. QueryValue, SetValue and DeleteValue
 * work only on that list, and each change sets `dirty_`. Flush, which Close and the destructor
 * also call, writes Format's text through a temporary file. Format and Parse form a pair: each
 * value is one line of the form quoted name, "=", then dword:, sz:, hex: or hex(type):, and Format
 * picks only forms that Parse reads back to the same type and bytes.
 */
#include "platform/Registry.h"

#include <cstring>
#include <unordered_map>

#include "platform/File.h"
#include "platform/Folders.h"
#include "platform/WString.h"

namespace plat {

namespace {

constexpr const char* kKeyFileName = "settings.txt";


// Returns -1 for a non-hex character; the hex readers use that to stop.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

const char kHex[] = "0123456789abcdef";

// Escapes backslash, quote and control bytes so the string stays on one line and Cursor::Quoted
// restores it: a tab becomes \t and byte 0x01 becomes \x01. Bytes of 0x80 and above pass through
// unchanged, so UTF-8 text stays readable.
void AppendQuoted(std::string& out, std::string_view s) {
  out += '"';
  for (const char ch : s) {
    const unsigned char c = static_cast<unsigned char>(ch);
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '"': out += "\\\""; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += ch;
        }
    }
  }
  out += '"';
}

// A registry text that can be written as a quoted string: whole UTF-16 units, ended by its only
// NUL, with every surrogate paired.
bool PlainText(const std::vector<uint8_t>& data, WString* text) {
  // An odd count cannot be whole units, and fewer than two bytes cannot hold the ending NUL.
  if (data.size() < 2 || (data.size() & 1)) return false;
  const size_t units = data.size() / 2;
  text->clear();
  text->reserve(units);
  for (size_t i = 0; i < units; ++i) {
    // Units are little-endian, low byte first: bytes 41 00 give U+0041.
    const char16_t u = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
    if (u == 0) {
      // A NUL before the last unit is an embedded NUL, which the sz: form cannot carry, since
      // ParseLine rejects it.
      if (i != units - 1) return false;
      break;
    }
    text->push_back(u);
  }
  // This also catches data with no NUL at all, where the loop ran to the end without breaking.
  if (data[data.size() - 1] != 0 || data[data.size() - 2] != 0) return false;
  // A high surrogate must be followed by a low one, and a lone low surrogate fails, so such text
  // goes to the hex form instead.
  for (size_t i = 0; i < text->size(); ++i) {
    const char16_t u = (*text)[i];
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 >= text->size() || (*text)[i + 1] < 0xDC00 || (*text)[i + 1] > 0xDFFF) return false;
      ++i;
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      return false;
    }
  }
  return true;
}

// A cursor over one line of the file.
struct Cursor {
  std::string_view s;
  size_t pos = 0;

  bool AtEnd() const { return pos >= s.size(); }
  void SkipBlanks() {
    while (pos < s.size() && (s[pos] == ' ' || s[pos] == '\t')) ++pos;
  }
  bool Take(char c) {
    if (pos < s.size() && s[pos] == c) {
      ++pos;
      return true;
    }
    return false;
  }
  bool TakeWord(std::string_view w) {
    if (s.substr(pos, w.size()) != w) return false;
    pos += w.size();
    return true;
  }
  // Reverses AppendQuoted. An unknown escape, a bad or short \x pair, or a missing closing quote
  // fails the line.
  bool Quoted(std::string* out) {
    out->clear();
    if (!Take('"')) return false;
    while (pos < s.size()) {
      const char c = s[pos++];
      if (c == '"') return true;
      if (c != '\\') {
        out->push_back(c);
        continue;
      }
      if (pos >= s.size()) return false;
      const char e = s[pos++];
      switch (e) {
        case '\\': out->push_back('\\'); break;
        case '"': out->push_back('"'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'x': {
          if (pos + 2 > s.size()) return false;
          const int hi = HexDigit(s[pos]), lo = HexDigit(s[pos + 1]);
          if (hi < 0 || lo < 0) return false;
          out->push_back(static_cast<char>(hi * 16 + lo));
          pos += 2;
          break;
        }
        default: return false;
      }
    }
    return false;  // no closing quote
  }
  // 1 to 8 hex digits.
  bool HexNumber(uint32_t* value) {
    uint32_t v = 0;
    size_t n = 0;
    while (pos < s.size() && HexDigit(s[pos]) >= 0) {
      // A ninth digit fails rather than overflowing 32 bits.
      if (++n > 8) return false;
      v = v * 16 + static_cast<uint32_t>(HexDigit(s[pos]));
      ++pos;
    }
    *value = v;
    return n > 0;
  }
  // Comma-separated bytes of one or two hex digits, with blanks allowed around them: "0a, 1,ff"
  // gives 0a 01 ff. An empty list is a zero-byte value. Up to three digits are read so that "100"
  // is seen and rejected, and a trailing comma fails because the next item is empty.
  bool HexBytes(std::vector<uint8_t>* out) {
    out->clear();
    SkipBlanks();
    if (AtEnd()) return true;
    for (;;) {
      SkipBlanks();
      const size_t start = pos;
      uint32_t v = 0;
      while (pos < s.size() && HexDigit(s[pos]) >= 0 && pos - start < 3)
        v = v * 16 + static_cast<uint32_t>(HexDigit(s[pos++]));
      if (pos == start || pos - start > 2) return false;
      // No value may grow past kMaxValueSize bytes.
      if (out->size() >= RegistryKey::kMaxValueSize) return false;
      out->push_back(static_cast<uint8_t>(v));
      SkipBlanks();
      if (AtEnd()) return true;
      if (!Take(',')) return false;
    }
  }
};

// `"Size"=dword:1f` gives the type kRegDword with the bytes 1f 00 00 00. Any text left after the
// value, other than blanks, fails the line.
bool ParseLine(std::string_view line, RegistryKey::Value* value) {
  Cursor c{line};
  c.SkipBlanks();
  if (!c.Quoted(&value->name) || value->name.empty()) return false;
  c.SkipBlanks();
  if (!c.Take('=')) return false;
  c.SkipBlanks();
  value->data.clear();
  if (c.TakeWord("dword:")) {
    uint32_t v;
    if (!c.HexNumber(&v)) return false;
    value->type = kRegDword;
    for (int i = 0; i < 4; ++i) value->data.push_back(static_cast<uint8_t>(v >> (8 * i)));
  } else if (c.TakeWord("sz:")) {
    std::string utf8;
    if (!c.Quoted(&utf8)) return false;
    const WString text = FromUtf8(utf8);
    // Text that is not UTF-8 was not written by the store: the value is damaged.
    if (ToUtf8(text) != utf8 || text.find(u'\0') != WString::npos) return false;
    value->type = kRegSz;
    for (const char16_t u : text) {
      value->data.push_back(static_cast<uint8_t>(u & 0xFF));
      value->data.push_back(static_cast<uint8_t>(u >> 8));
    }
    value->data.push_back(0);
    value->data.push_back(0);
  } else if (c.TakeWord("hex(")) {
    uint32_t type;
    // The type number in hex(...) is kept as written, so types with no form of their own survive a
    // round trip.
    if (!c.HexNumber(&type) || !c.Take(')') || !c.Take(':')) return false;
    value->type = type;
    if (!c.HexBytes(&value->data)) return false;
  } else if (c.TakeWord("hex:")) {
    value->type = kRegBinary;
    if (!c.HexBytes(&value->data)) return false;
  } else {
    return false;
  }
  c.SkipBlanks();
  return c.AtEnd();
}

// The key's folder below the configuration folder, "/"-separated; empty when the subkey is not
// a sound key path.
std::string KeyFolder(std::string_view subkey) {
  std::vector<std::string_view> parts;
  size_t pos = 0;
  for (;;) {
    const size_t sep = subkey.find('\\', pos);
    const std::string_view part = subkey.substr(pos, sep == std::string_view::npos ? sep : sep - pos);
    if (part.empty() || part == "." || part == ".." || part.find('/') != std::string_view::npos ||
        part.find('\0') != std::string_view::npos)
      return std::string();
    parts.push_back(part);
    if (sep == std::string_view::npos) break;
    pos = sep + 1;
  }
  if (!parts.empty() && EqualAsciiNoCase(parts.front(), "software")) parts.erase(parts.begin());
  std::string folder;
  for (const std::string_view p : parts) {
    if (!folder.empty()) folder += '/';
    folder.append(p);
  }
  return folder;
}

// A missing file gives true with exists false and no text. False (oversized or unreadable) is
// treated by Open as a damaged file.
bool ReadWholeFile(const WString& path, std::string* text, bool* exists) {
  text->clear();
  *exists = GetFileAttributes(path.c_str()) != kInvalidAttributes;
  if (!*exists) return true;
  File f;
  if (!f.OpenRead(path.c_str())) return false;
  const int64_t size = f.Size();
  if (size < 0 || static_cast<uint64_t>(size) > RegistryKey::kMaxFileSize) return false;
  text->resize(static_cast<size_t>(size));
  size_t done = 0;
  while (done < text->size()) {
    size_t got = 0;
    if (!f.Read(text->data() + done, text->size() - done, &got)) return false;
    if (got == 0) break;
    done += got;
  }
  text->resize(done);
  return true;
}

}  // namespace

// Close flushes, but its result is lost here.
RegistryKey::~RegistryKey() { Close(); }

WString RegistryKey::KeyFile(std::string_view subkey) {
  const std::string folder = KeyFolder(subkey);
  if (folder.empty()) return WString();
  const WString base = ApplicationDataFolder();
  if (base.empty()) return WString();
  return base + u"/" + FromUtf8(folder) + u"/" + FromUtf8(kKeyFileName);
}

// Only CurrentUser keys are stored. When opened without create, the key is read-only, and a key
// whose file is missing fails to open. An unreadable file opened with create starts empty but not
// dirty, so it is replaced only when a value is set.
bool RegistryKey::Open(RegistryRoot root, std::string_view subkey, bool create) {
  Close();
  if (root != RegistryRoot::CurrentUser) return false;
  const WString file = KeyFile(subkey);
  if (file.empty()) return false;
  const std::string sysFile = ToUtf8(file);
  // The folder is the file path up to its last "/", and create makes it together with any missing
  // parents.
  const std::string folder = sysFile.substr(0, sysFile.rfind('/'));
  if (create && !CreateFolderChain(folder)) return false;

  std::string text;
  bool exists = false;
  // A file that cannot be read counts as damaged: the key opens with no values.
  if (!ReadWholeFile(file, &text, &exists)) text.clear();
  if (!exists && !create) return false;
  values_ = Parse(text);
  subkey_.assign(subkey);
  file_ = file;
  open_ = true;
  readOnly_ = !create;
  // A key created now exists from here on, as an empty file if nothing is written.
  dirty_ = !exists;
  return true;
}

// The file's first line names the full key. On a failure `dirty_` stays set, so a later Flush
// retries.
bool RegistryKey::Flush() {
  if (!open_ || readOnly_ || !dirty_) return true;
  const std::string text = Format(values_, "HKEY_CURRENT_USER\\" + subkey_);
  File f;
  WString temp;
  if (!CreateTempBeside(file_.c_str(), &f, &temp)) return false;
  if (!f.Write(text.data(), text.size())) {
    AbandonTemp(&f, temp);
    return false;
  }
  if (!CommitTemp(&f, temp, file_.c_str())) return false;
  dirty_ = false;
  return true;
}

// The state is cleared whether or not Flush succeeded, so a failed write loses the changes; only
// the return value reports it.
bool RegistryKey::Close() {
  if (!open_) return true;
  const bool ok = Flush();
  open_ = false;
  readOnly_ = false;
  dirty_ = false;
  values_.clear();
  subkey_.clear();
  file_.clear();
  return ok;
}

// Returns the first value whose name matches.
const RegistryKey::Value* RegistryKey::Find(std::string_view name) const {
  for (const Value& v : values_)
    if (EqualAsciiNoCase(v.name, name)) return &v;
  return nullptr;
}

RegistryKey::Value* RegistryKey::Find(std::string_view name) {
  for (Value& v : values_)
    if (EqualAsciiNoCase(v.name, name)) return &v;
  return nullptr;
}

bool RegistryKey::QueryValue(std::string_view name, uint32_t* type,
                             std::vector<uint8_t>* data) const {
  if (!open_) return false;
  const Value* v = Find(name);
  if (!v) return false;
  if (type) *type = v->type;
  if (data) *data = v->data;
  return true;
}

// Zero bytes with null data are allowed. A new value takes the name as given, while an existing
// one keeps its stored spelling.
bool RegistryKey::SetValue(std::string_view name, uint32_t type, const void* data, size_t size) {
  if (!open_ || readOnly_ || name.empty() || size > kMaxValueSize || (size && !data)) return false;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  Value* v = Find(name);
  if (!v) {
    values_.push_back(Value{std::string(name), type, {}});
    v = &values_.back();
  } else if (v->type == type && v->data.size() == size &&
             (size == 0 || std::memcmp(v->data.data(), bytes, size) == 0)) {
    // The same value again changes nothing: a key whose values all stay is not rewritten (and
    // not flushed to disk) when it is closed.
    return true;
  }
  v->type = type;
  v->data.assign(bytes, bytes + size);
  dirty_ = true;
  return true;
}

// Removes only the first match and keeps the others in order.
bool RegistryKey::DeleteValue(std::string_view name) {
  if (!open_ || readOnly_) return false;
  for (size_t i = 0; i < values_.size(); ++i) {
    if (EqualAsciiNoCase(values_[i].name, name)) {
      values_.erase(values_.begin() + static_cast<std::ptrdiff_t>(i));
      dirty_ = true;
      return true;
    }
  }
  return false;
}

std::vector<std::string> RegistryKey::ValueNames() const {
  std::vector<std::string> names;
  for (const Value& v : values_) names.push_back(v.name);
  return names;
}

// The header lines start with "#", which Parse skips.
std::string RegistryKey::Format(const std::vector<Value>& values, std::string_view header) {
  std::string out = "# ";
  out.append(header);
  out += "\n# \"name\"=dword:hex number | sz:\"text\" | hex:bytes | hex(type):bytes\n";
  for (const Value& v : values) {
    AppendQuoted(out, v.name);
    out += '=';
    WString text;
    // The dword form is used only for exactly four bytes. A kRegDword value of another length
    // falls through to hex(...). An example: 0x1F is written as "dword:0000001f".
    if (v.type == kRegDword && v.data.size() == 4) {
      const uint32_t n = static_cast<uint32_t>(v.data[0]) | (static_cast<uint32_t>(v.data[1]) << 8) |
                         (static_cast<uint32_t>(v.data[2]) << 16) |
                         (static_cast<uint32_t>(v.data[3]) << 24);
      out += "dword:";
      for (int shift = 28; shift >= 0; shift -= 4) out += kHex[(n >> shift) & 15];
    } else if (v.type == kRegSz && PlainText(v.data, &text)) {
      out += "sz:";
      AppendQuoted(out, ToUtf8(text));
    } else {
      if (v.type == kRegBinary) {
        out += "hex:";
      } else {
        out += "hex(";
        bool digits = false;
        // Leading zero digits of the type are dropped, but the last digit is always written, so
        // type 7 gives "hex(7):" and type 0 gives "hex(0):".
        for (int shift = 28; shift >= 0; shift -= 4) {
          const uint32_t d = (v.type >> shift) & 15;
          if (d || digits || shift == 0) {
            out += kHex[d];
            digits = true;
          }
        }
        out += "):";
      }
      for (size_t i = 0; i < v.data.size(); ++i) {
        if (i) out += ',';
        out += kHex[v.data[i] >> 4];
        out += kHex[v.data[i] & 15];
      }
    }
    out += '\n';
  }
  return out;
}

// Blank lines and lines starting with "#" or ";" are skipped, and damaged lines are dropped.
std::vector<RegistryKey::Value> RegistryKey::Parse(std::string_view text) {
  std::vector<Value> values;
  std::unordered_map<std::string, size_t> index;
  size_t total = 0;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    size_t first = 0;
    while (first < line.size() && (line[first] == ' ' || line[first] == '\t')) ++first;
    if (first == line.size() || line[first] == '#' || line[first] == ';') continue;
    Value v;
    if (!ParseLine(line, &v)) continue;  // a damaged line: its value reads as missing
    total += v.data.size();
    // Once the running total of data bytes passes kMaxFileSize, the remaining lines are ignored.
    if (total > kMaxFileSize) break;
    std::string folded = v.name;
    for (char& ch : folded) ch = FoldAscii(ch);
    // Names are folded with FoldAscii. A repeated name keeps the list position of its first line,
    // but the later line supplies the value.
    const auto [it, added] = index.emplace(std::move(folded), values.size());
    if (added)
      values.push_back(std::move(v));
    else
      values[it->second] = std::move(v);  // a repeated name: the later line holds the value
  }
  return values;
}

}  // namespace plat
