// The per-user settings store that stands in for the registry's HKEY_CURRENT_USER.
//
// A key "Software\Vendor\Product" is the text file "settings.txt" in the folder
// $XDG_CONFIG_HOME/Vendor/Product (the leading "Software" component is dropped: the configuration
// folder already is the per-user software branch). Each line holds one typed value:
//
//   "iOutPath"=dword:00000000
//   "VersionNumber"=sz:"5.1"
//   "LastPathsW"=hex:2f,74,6d,70,00,00
//   "Other"=hex(7):...               (any other type, or text that is not plain UTF-16)
//
// Value names compare without regard to ASCII case. An open key holds its values in memory;
// changes are written when the key is flushed or closed, to a temporary file beside the real one
// that is then renamed over it, so a crash leaves either the old or the new settings. A file that
// is damaged (unreadable lines, wrong syntax, too large) reads as far as it is sound: every line
// that cannot be understood is skipped, so its value reads as missing.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/WString.h"

namespace plat {

// Value types, numbered as the registry numbers them.
inline constexpr uint32_t kRegNone = 0;
inline constexpr uint32_t kRegSz = 1;      // UTF-16 text with its terminator
inline constexpr uint32_t kRegBinary = 3;
inline constexpr uint32_t kRegDword = 4;   // 4 bytes, little-endian

enum class RegistryRoot { CurrentUser };

class RegistryKey {
 public:
  RegistryKey() = default;
  ~RegistryKey();
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;

  // Opens root\subkey ("\"-separated components). With create, a missing key is created (its
  // folder is made at once); without it, only an existing key opens, and it is read-only. False
  // for a subkey with an empty, "." or ".." component or one holding "/", or when the folder
  // cannot be made.
  bool Open(RegistryRoot root, std::string_view subkey, bool create);
  bool IsOpen() const { return open_; }
  bool IsReadOnly() const { return readOnly_; }
  // Writes pending changes and closes the key; false when they could not be written.
  bool Close();
  // Writes pending changes now; false when they could not be written (they stay pending).
  bool Flush();

  // The stored type and bytes of a value; false when it does not exist (or the key is closed).
  bool QueryValue(std::string_view name, uint32_t* type, std::vector<uint8_t>* data) const;
  // Adds or replaces a value; false on a closed or read-only key, an empty name, or more than
  // kMaxValueSize bytes.
  bool SetValue(std::string_view name, uint32_t type, const void* data, size_t size);
  // Removes a value; false when it did not exist (or the key is closed or read-only).
  bool DeleteValue(std::string_view name);

  // The names of the values, in the order of the file.
  std::vector<std::string> ValueNames() const;

  // The file that holds a key of the current user (empty for an invalid subkey or when no
  // configuration folder is known).
  static WString KeyFile(std::string_view subkey);

  static constexpr size_t kMaxValueSize = 1u << 20;
  // Larger files are not settings of this program: they read as empty.
  static constexpr size_t kMaxFileSize = 1u << 20;

  // The text form of a set of values and its reading (tests check the format with these).
  struct Value {
    std::string name;
    uint32_t type = kRegNone;
    std::vector<uint8_t> data;
  };
  static std::string Format(const std::vector<Value>& values, std::string_view header);
  static std::vector<Value> Parse(std::string_view text);

 private:
  const Value* Find(std::string_view name) const;
  Value* Find(std::string_view name);

  bool open_ = false;
  bool readOnly_ = false;
  bool dirty_ = false;
  std::string subkey_;
  WString file_;
  std::vector<Value> values_;
};

}  // namespace plat
