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

// A name or path as the system gives it (its bytes, normally UTF-8) in UTF-16. Linux names are
// any bytes: each byte that is not part of valid UTF-8 becomes one of the lone low surrogates
// U+DC80..U+DCFF, which ToSystemPath turns back into the same byte, so that every name found on
// disk or given on the command line names the same file again. Shown to a person (ToUtf8), such a
// byte reads as U+FFFD.
WString FromSystemPath(std::string_view bytes);
// The bytes of a text made by FromSystemPath (a name, or any text read as bytes, such as a line of
// a settings file): UTF-8, with its escaped bytes given back as they were.
std::string ToSystemBytes(WStringView text);

// The path handed to Linux: UTF-8, with the long-path prefixes "\\?\" and "\\?\UNC\" (which the
// engine forms as on Windows) taken off again; "\\?\UNC\server\x" becomes "//server/x". The lone
// surrogates of FromSystemPath become their bytes again.
std::string ToSystemPath(const char16_t* path);

}  // namespace plat
