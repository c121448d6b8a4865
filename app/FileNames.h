// Text helpers for the names the batch writes: the characters file names forbid, the folding of a
// name to 7-bit ASCII, and the escaping of a path as a URI for the HTML index. Stateless.
#pragma once
#include <string>

#include "platform/WString.h"

// Replaces the characters that file names forbid: '"' by "'", '*' by "x", '<' by "(", '>' by ")",
// and each of '/', '\', ':', '?' and '|' by ",".
void ReplaceForbiddenChars(plat::WString* text);

// Folds text to 7-bit ASCII in place: units below 256 through the program's table (Latin letters
// to their base letters, typographic signs to plain ones), the rest to "_". A unit of 0x80 to 0xFF
// never becomes a path separator or another character that Windows file names forbid: those
// become "_" (so "÷" gives "_").
void ToAsciiFileName(char16_t* text);
void ToAsciiFileName(plat::WString* text);
// The folding of one unit.
char16_t AsciiFold(char16_t unit);

// Escapes a URI in place: ASCII letters, digits and - _ . ! ~ * ' ( ) / \ : stay; every other byte
// becomes "%" and two upper-case hexadecimal digits.
void EscapeUri(std::string* text);
