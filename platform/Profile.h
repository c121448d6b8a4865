// Private-profile (INI) files with the semantics the program relies on: sections "[name]" and
// "key=value" lines, section and key names compared without regard to ASCII case, a key written
// again replaced in place, a new key added at the end of its section, a new section at the end of
// the file, keys and sections removed on request. Values are read with the blanks around them
// and one pair of enclosing quotes taken off. Lines that are neither (comments, blank lines,
// garbage) are kept as they are.
//
// Files are UTF-8 with CR LF line ends (any line end is read); bytes that are not UTF-8 (a folder
// name in Latin-1) are kept as bytes, as file names are (FromSystemPath), so that a value names
// the same file again and is written back unchanged. Every change is written to a
// temporary file beside the real one and renamed over it. A file that cannot be read (or is
// larger than kMaxProfileSize) reads as empty and is never written over.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/WString.h"

namespace plat {

class File;

inline constexpr size_t kMaxProfileSize = 4u << 20;

// One INI file held in memory, for a series of reads and writes with one read and one write of
// the file (the one-call functions below are built on it).
class ProfileFile {
 public:
  // Reads the file. A missing file gives an empty profile and true; false when the file exists
  // but cannot be read (the profile is then empty and Save refuses to write).
  bool Load(const char16_t* path);
  // Reads an open file from its start (one opened with the checks of platform/SharedFolders.h).
  // False when it cannot be read, errno then saying why (EFBIG above kMaxProfileSize).
  bool Load(File& file);
  bool Exists() const { return exists_; }
  // Whether the file has the section.
  bool HasSection(WStringView section) const { return FindSection(section) >= 0; }

  // The value of key in section; false when either is missing.
  bool Get(WStringView section, WStringView key, WString* value) const;
  // Adds or replaces the key. Line breaks in the value become blanks (they would end the line
  // and start another key). False for an empty key or section name, a key holding "=" or a line
  // break, or a section name holding "]" or a line break.
  bool Set(WStringView section, WStringView key, WStringView value);
  // Removes the key (every line of that name in the section); false when it was not there.
  bool RemoveKey(WStringView section, WStringView key);
  // Removes the section with its keys; false when it was not there.
  bool RemoveSection(WStringView section);

  bool IsChanged() const { return changed_; }
  // Writes the file when something changed; false when it could not be written (or could not be
  // read at Load).
  bool Save(const char16_t* path);
  // The file's text as Save writes it.
  std::string Text() const;

 private:
  enum class Kind { Section, Key, Other };
  struct Line {
    Kind kind = Kind::Other;
    std::string raw;   // the line as read or written, without its line end
    WString name;      // section or key name, blanks trimmed
    WString value;     // key value, trimmed and unquoted
  };
  // Index of the section's header line, or -1.
  ptrdiff_t FindSection(WStringView section) const;
  // One past the section's last line.
  size_t SectionEnd(size_t header) const;

  std::vector<Line> lines_;
  bool exists_ = false;
  bool readable_ = true;
  bool changed_ = false;
};

// GetPrivateProfileString: copies the value (or def, empty when null) into out, cut to size - 1
// units, and returns the units copied. Null section or key give the default.
uint32_t GetPrivateProfileStringW(const char16_t* section, const char16_t* key,
                                  const char16_t* def, char16_t* out, uint32_t size,
                                  const char16_t* file);
// The key's value as a signed decimal number (blanks, then an optional sign, then digits);
// def when the key is missing, empty or not a number that fits in 32 bits.
int32_t GetPrivateProfileIntW(const char16_t* section, const char16_t* key, int32_t def,
                              const char16_t* file);
// WritePrivateProfileString: writes the key; a null value removes the key, a null key removes
// the section. False when the file could not be written.
bool WritePrivateProfileStringW(const char16_t* section, const char16_t* key,
                                const char16_t* value, const char16_t* file);

// The number reading of GetPrivateProfileIntW on a text.
bool ParseProfileInt(WStringView text, int32_t* value);

}  // namespace plat
