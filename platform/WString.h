// UTF-16 strings, the program's own text, and their conversion at the system boundary.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

using WString = std::u16string;
using WStringView = std::u16string_view;

// Length of a NUL-terminated UTF-16 string; 0 for null.
size_t WStrLen(const char16_t* s);

// Exact UTF-16 <-> UTF-8 conversion for paths and toolkit strings. Lone surrogates and
// malformed UTF-8 become U+FFFD; nothing is dropped silently.
std::string ToUtf8(WStringView s);
WString FromUtf8(std::string_view s);

// The path handed to Linux: UTF-8, with the long-path prefixes "\\?\" and "\\?\UNC\" (which the
// engine forms as on Windows) taken off again; "\\?\UNC\server\x" becomes "//server/x".
std::string ToSystemPath(const char16_t* path);

}  // namespace plat
