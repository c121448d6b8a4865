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
// Copies the NUL-terminated text (null: empty) into dest of `capacity` units, cut to fit and
// always terminated; nothing happens when capacity is 0. Returns the units copied.
size_t WStrCopy(char16_t* dest, size_t capacity, const char16_t* text);

// ASCII case folding, the program's one way of ignoring case (extensions, option keywords,
// metadata keys, file names): 'A'..'Z' become 'a'..'z', every other unit stays as it is (no
// locale, no letter beyond ASCII). For char, char16_t and uint8_t units alike.
template <class Unit>
constexpr Unit FoldAscii(Unit c) {
  return c >= Unit('A') && c <= Unit('Z') ? static_cast<Unit>(c + ('a' - 'A')) : c;
}
// Equal after FoldAscii, unit by unit, and of equal length.
bool EqualAsciiNoCase(WStringView a, WStringView b);
bool EqualAsciiNoCase(std::string_view a, std::string_view b);
// True when text ends in suffix after FoldAscii.
bool EndsWithAsciiNoCase(WStringView text, WStringView suffix);
// The order of a and b without regard to ASCII case: -1, 0 or 1. Letters order as capitals, so the
// six units between 'Z' and 'a' ("[\]^_`") sort after every letter; a text that begins the
// other sorts first.
int CompareAsciiNoCase(WStringView a, WStringView b);

// 8-bit text widened unit by unit: each byte becomes the unit of the same value (ASCII and
// Latin-1 text).
WString Widen(std::string_view text);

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
