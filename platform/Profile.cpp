/*
 * Keeps an INI file as a list of lines, each with its bytes as read plus its kind and its parsed
 * name and value, so lines that are never edited are written back exactly as they were. Load fills
 * the list and three flags: `exists_`, `readable_` and `changed_`. Get, Set, RemoveKey and
 * RemoveSection find a section with FindSection and its extent with SectionEnd. Every edit sets
 * `changed_`, which Save checks before writing, and a false `readable_` makes Save refuse. Each of
 * the one-call profile functions at the end loads a fresh ProfileFile, so every call reads the
 * file again.
 */
#include "platform/Profile.h"

#include <algorithm>
#include <cerrno>

#include "platform/File.h"
#include "platform/WString.h"

namespace plat {

namespace {

// Only space and tab count as blanks; any other whitespace stays part of a name or value.
inline bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

WStringView Trim(WStringView s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool HasLineBreak(WStringView s) {
  return s.find(u'\n') != WStringView::npos || s.find(u'\r') != WStringView::npos;
}

}  // namespace

// All state is reset first, so a failed load leaves an empty profile. An empty path also clears
// `readable_`, so Save will not write.
bool ProfileFile::Load(const char16_t* path) {
  lines_.clear();
  exists_ = false;
  readable_ = true;
  changed_ = false;
  if (!path || !path[0]) {
    readable_ = false;
    return false;
  }
  const uint32_t attributes = GetFileAttributes(path);
  // A missing file leaves `exists_` false and `readable_` true, so a later Save may create it.
  if (attributes == kInvalidAttributes) return true;  // no file yet: an empty profile
  File f;
  // A directory or an unopenable file counts as present but unreadable, so Save never replaces it.
  if ((attributes & kAttrDirectory) || !f.OpenRead(path)) {
    exists_ = true;
    readable_ = false;
    return false;
  }
  return Load(f);
}

bool ProfileFile::Load(File& f) {
  lines_.clear();
  exists_ = true;
  readable_ = true;
  changed_ = false;
  std::string text;
  const int64_t size = f.Size();
  // A negative size means the size could not be read; EFBIG is set only when the size is known and
  // too large.
  bool ok = size >= 0 && static_cast<uint64_t>(size) <= kMaxProfileSize;
  if (!ok && size >= 0) errno = EFBIG;
  if (ok) {
    text.resize(static_cast<size_t>(size));
    size_t done = 0;
    // Read may deliver fewer bytes than asked, so it loops. A zero-byte read ends early (a file
    // that shrank), and the text is cut to what arrived.
    while (ok && done < text.size()) {
      size_t got = 0;
      ok = f.Read(text.data() + done, text.size() - done, &got);
      if (got == 0) break;
      done += got;
    }
    text.resize(done);
  }
  if (!ok) {
    readable_ = false;
    return false;
  }
  size_t pos = 0;
  // The mark is skipped and kept in no line's raw text, so Save writes the file without it.
  if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) pos = 3;  // a byte-order mark
  while (pos < text.size()) {
    // Lines split on LF, and a CR before it is dropped, so "a\r\nb" gives "a" and "b". A final LF
    // adds no empty line, because the loop ends at the text's end.
    size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    Line line;
    line.raw = text.substr(pos, end - pos);
    pos = end + 1;
    if (!line.raw.empty() && line.raw.back() == '\r') line.raw.pop_back();
    const WString wide = FromSystemPath(line.raw);
    const WStringView t = Trim(wide);
    // A "[" with no "]" stays an Other line, and text after the "]" is ignored: "[ Main ] ;x"
    // gives the section "Main".
    if (!t.empty() && t.front() == u'[') {
      const size_t close = t.find(u']');
      if (close != WStringView::npos) {
        line.kind = Kind::Section;
        line.name = WString(Trim(t.substr(1, close - 1)));
      }
    } else if (!t.empty() && t.front() != u';') {
      // The name ends at the first "="; a line with nothing before it stays Other. The quote check
      // needs two characters, so a lone `"` is kept as the value.
      const size_t eq = t.find(u'=');
      if (eq != WStringView::npos && !Trim(t.substr(0, eq)).empty()) {
        line.kind = Kind::Key;
        line.name = WString(Trim(t.substr(0, eq)));
        WStringView v = Trim(t.substr(eq + 1));
        if (v.size() >= 2 && v.front() == v.back() && (v.front() == u'"' || v.front() == u'\''))
          v = v.substr(1, v.size() - 2);
        line.value = WString(v);
      }
    }
    // Every line is kept, including comments and garbage, so Text reproduces them.
    lines_.push_back(std::move(line));
  }
  return true;
}

// The first header of that name wins; a repeated section later in the file is never reached by
// Get, Set or RemoveKey.
ptrdiff_t ProfileFile::FindSection(WStringView section) const {
  const WStringView name = Trim(section);
  for (size_t i = 0; i < lines_.size(); ++i)
    if (lines_[i].kind == Kind::Section && EqualAsciiNoCase(lines_[i].name, name))
      return static_cast<ptrdiff_t>(i);
  return -1;
}

// Lines before the first header belong to no section and are never searched.
size_t ProfileFile::SectionEnd(size_t header) const {
  size_t i = header + 1;
  while (i < lines_.size() && lines_[i].kind != Kind::Section) ++i;
  return i;
}

bool ProfileFile::Get(WStringView section, WStringView key, WString* value) const {
  const ptrdiff_t h = FindSection(section);
  if (h < 0) return false;
  const WStringView name = Trim(key);
  const size_t end = SectionEnd(static_cast<size_t>(h));
  for (size_t i = static_cast<size_t>(h) + 1; i < end; ++i) {
    if (lines_[i].kind == Kind::Key && EqualAsciiNoCase(lines_[i].name, name)) {
      if (value) *value = lines_[i].value;
      return true;
    }
  }
  return false;
}

bool ProfileFile::Set(WStringView section, WStringView key, WStringView value) {
  const WStringView sectionName = Trim(section);
  const WStringView keyName = Trim(key);
  // A key starting with "[" or ";" would read back as a section header or a comment, so it is
  // refused too.
  if (sectionName.empty() || keyName.empty() || HasLineBreak(sectionName) ||
      sectionName.find(u']') != WStringView::npos || HasLineBreak(keyName) ||
      keyName.find(u'=') != WStringView::npos || keyName.front() == u'[' ||
      keyName.front() == u';')
    return false;
  WString clean(value);
  std::replace(clean.begin(), clean.end(), u'\r', u' ');
  std::replace(clean.begin(), clean.end(), u'\n', u' ');

  Line line;
  line.kind = Kind::Key;
  line.name = WString(keyName);
  // The raw line has no blanks around "=". The value's own outer blanks are written but dropped on
  // reload, which the block below reproduces.
  line.raw = ToSystemBytes(keyName) + "=" + ToSystemBytes(clean);
  {
    // The value as a reader sees it again, so that Get after Set answers what a reload would.
    WStringView v = Trim(clean);
    if (v.size() >= 2 && v.front() == v.back() && (v.front() == u'"' || v.front() == u'\''))
      v = v.substr(1, v.size() - 2);
    line.value = WString(v);
  }

  ptrdiff_t h = FindSection(sectionName);
  if (h < 0) {
    // A new section goes at the end, after a blank line when the file has text already.
    if (!lines_.empty() && !Trim(FromSystemPath(lines_.back().raw)).empty())
      lines_.push_back(Line{});
    Line header;
    header.kind = Kind::Section;
    header.name = WString(sectionName);
    header.raw.assign(1, '[');
    header.raw += ToSystemBytes(sectionName);
    header.raw += ']';
    lines_.push_back(std::move(header));
    lines_.push_back(std::move(line));
    changed_ = true;
    return true;
  }
  size_t end = SectionEnd(static_cast<size_t>(h));
  // lastKey starts at the header, so in a section with no keys the new key goes directly below it.
  // Otherwise it goes after the last key, ahead of trailing comments or blank lines: for "[A]",
  // "k=1", "" it lands between "k=1" and "".
  size_t lastKey = static_cast<size_t>(h);
  ptrdiff_t found = -1;
  for (size_t i = static_cast<size_t>(h) + 1; i < end; ++i) {
    if (lines_[i].kind != Kind::Key) continue;
    lastKey = i;
    if (EqualAsciiNoCase(lines_[i].name, keyName)) {
      if (found < 0) {
        found = static_cast<ptrdiff_t>(i);
      } else {
        // A repeated key would hide nothing now but come back once the first is removed.
        lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(i));
        // After an erase, `i` and `end` step back so the next line is not skipped and the scan
        // stays inside the section.
        --i;
        --end;
        changed_ = true;
      }
    }
  }
  if (found >= 0) {
    Line& old = lines_[static_cast<size_t>(found)];
    // The key keeps the spelling it has in the file.
    line.name = old.name;
    line.raw = ToSystemBytes(old.name) + "=" + ToSystemBytes(clean);
    // An identical line leaves `changed_` as it was, so writing the same value again does not make
    // Save rewrite the file.
    if (old.raw != line.raw) {
      old = std::move(line);
      changed_ = true;
    }
    return true;
  }
  lines_.insert(lines_.begin() + static_cast<ptrdiff_t>(lastKey + 1), std::move(line));
  changed_ = true;
  return true;
}

bool ProfileFile::RemoveKey(WStringView section, WStringView key) {
  const ptrdiff_t h = FindSection(section);
  if (h < 0) return false;
  const WStringView name = Trim(key);
  size_t end = SectionEnd(static_cast<size_t>(h));
  bool removed = false;
  // `i` advances only when nothing was erased, because erasing moves the next line into slot `i`.
  for (size_t i = static_cast<size_t>(h) + 1; i < end;) {
    if (lines_[i].kind == Kind::Key && EqualAsciiNoCase(lines_[i].name, name)) {
      lines_.erase(lines_.begin() + static_cast<ptrdiff_t>(i));
      --end;
      removed = true;
    } else {
      ++i;
    }
  }
  if (removed) changed_ = true;
  return removed;
}

bool ProfileFile::RemoveSection(WStringView section) {
  const ptrdiff_t h = FindSection(section);
  if (h < 0) return false;
  const size_t end = SectionEnd(static_cast<size_t>(h));
  // The blank line that Set put before a new section belongs to the previous section and stays.
  lines_.erase(lines_.begin() + h, lines_.begin() + static_cast<ptrdiff_t>(end));
  changed_ = true;
  return true;
}

// Every line, the last one included, gets CR LF, so a saved file always ends with a line end.
std::string ProfileFile::Text() const {
  std::string text;
  for (const Line& line : lines_) {
    text += line.raw;
    text += "\r\n";
  }
  return text;
}

bool ProfileFile::Save(const char16_t* path) {
  if (!readable_ || !path || !path[0]) return false;
  // When nothing changed, Save succeeds without touching the disk, even if the file does not
  // exist. If CommitTemp fails, `changed_` stays true, so a later Save tries again.
  if (!changed_) return true;
  const std::string text = Text();
  File f;
  WString temp;
  if (!CreateTempBeside(path, &f, &temp)) return false;
  if (!f.Write(text.data(), text.size())) {
    AbandonTemp(&f, temp);
    return false;
  }
  if (!CommitTemp(&f, temp, path)) return false;
  changed_ = false;
  exists_ = true;
  return true;
}

bool ParseProfileInt(WStringView text, int32_t* value) {
  const WStringView t = Trim(text);
  size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  if (i >= t.size()) return false;
  int64_t v = 0;
  for (; i < t.size(); ++i) {
    if (t[i] < u'0' || t[i] > u'9') return false;
    v = v * 10 + (t[i] - u'0');
    if (v > 2147483648ll) return false;
  }
  if (negative) v = -v;
  if (v > 2147483647ll) return false;
  if (value) *value = static_cast<int32_t>(v);
  return true;
}

uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* def, char16_t* out, uint32_t size,
                                  const char16_t* file) {
  if (!out || size == 0) return 0;
  WString value;
  bool found = false;
  if (section && key) {
    ProfileFile profile;
    // The load result is ignored: an unreadable file reads as empty, so the default is used.
    profile.Load(file);
    found = profile.Get(section, key, &value);
  }
  // The default replaces only a missing key; a key with an empty value yields an empty string.
  if (!found) value = def ? WString(def) : WString();
  // The copy is cut to size - 1 units, so out always ends with a NUL. With size 4 and the value
  // "hello", out becomes "hel" and the call returns 3.
  const size_t n = std::min<size_t>(value.size(), size - 1);
  std::copy(value.begin(), value.begin() + static_cast<ptrdiff_t>(n), out);
  out[n] = 0;
  return static_cast<uint32_t>(n);
}

int32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                              const char16_t* file) {
  if (!section || !key) return def;
  ProfileFile profile;
  profile.Load(file);
  WString value;
  int32_t n = def;
  // An empty value fails ParseProfileInt, so it also yields def.
  if (profile.Get(section, key, &value) && ParseProfileInt(value, &n)) return n;
  return def;
}

bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                const char16_t* value, const char16_t* file) {
  if (!section || !file || !file[0]) return false;
  ProfileFile profile;
  // A file that exists but cannot be read is never rewritten. Removing a key or section that is
  // absent leaves `changed_` false, so Save returns true without writing.
  if (!profile.Load(file)) return false;
  if (!key)
    profile.RemoveSection(section);
  else if (!value)
    profile.RemoveKey(section, key);
  else if (!profile.Set(section, key, value))
    return false;
  return profile.Save(file);
}

}  // namespace plat
