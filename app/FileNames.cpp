/*
 * Rewrites names character by character: UTF-16 units folded to 7-bit ASCII through a 128-entry
 * table, characters file names forbid swapped for lookalikes, and URI bytes percent-escaped. Each
 * function edits its argument in place and keeps no state.
 */
#include "app/FileNames.h"

namespace {

// Table of the units 0x80 to 0xFF. Entries that would give a character file names forbid on
// Windows (\ / : * ? " < > |) give "_" instead.
constexpr char kAsciiHigh[129] =
    "E 'f\".##^%S<A Z "   // 80-8F
    " ''\"\"*--~tS>a zY"  // 90-9F
    " !cp*Y|$\"c*<--r_"   // A0-AF
    "  23'mP*,10>   ?"    // B0-BF
    "AAAAAAACEEEEIIIIDNOOOOOxOUUUUYTBaaaaaaaceeeeiiiidnooooo/ouuuuyty";

bool ForbiddenInWindowsNames(char c) {
  switch (c) {
    case '\\': case '/': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
      return true;
    default:
      return false;
  }
}

}  // namespace

char16_t AsciiFold(char16_t unit) {
  // Plain ASCII passes through unchanged, and any unit of 0x100 or more becomes "_".
  if (unit < 0x80) return unit;
  if (unit >= 0x100) return u'_';
  // unit - 0x80 runs from 0 to 127, inside the table's 128 characters; the 129th slot holds the
  // literal's terminator.
  const char c = kAsciiHigh[unit - 0x80];
  // Widening through unsigned char keeps a table byte from being sign-extended into a wrong unit.
  return ForbiddenInWindowsNames(c) ? u'_' : static_cast<char16_t>(static_cast<unsigned char>(c));
}

void ToAsciiFileName(char16_t* text) {
  // A null pointer does nothing; otherwise each unit is folded up to the terminator.
  if (!text) return;
  for (; *text; ++text) *text = AsciiFold(*text);
}

void ToAsciiFileName(plat::WString* text) {
  if (!text) return;
  for (char16_t& c : *text) c = AsciiFold(c);
}

void EscapeUri(std::string* text) {
  if (!text) return;
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text->size());
  for (const char ch : *text) {
    // Going through unsigned char makes c >> 4 range over 8 to 15 for UTF-8 bytes, inside kHex:
    // 0xC3 becomes "%C3" and a space becomes "%20".
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '_' || c == '.' || c == '!' || c == '~' || c == '*' ||
                      c == '\'' || c == '(' || c == ')' || c == '/' || c == '\\' || c == ':';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  // The escaped text is built apart and then swapped in, since escaping can lengthen it.
  text->swap(out);
}

void ReplaceForbiddenChars(plat::WString* text) {
  // Each unit maps to exactly one unit, so the length is unchanged and the edit is made in place.
  for (char16_t& c : *text) {
    switch (c) {
      case u'"': c = u'\''; break;
      case u'*': c = u'x'; break;
      case u'<': c = u'('; break;
      case u'>': c = u')'; break;
      case u'/': case u'\\': case u':': case u'?': case u'|': c = u','; break;
      default: break;
    }
  }
}
