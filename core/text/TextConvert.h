// Conversions between UTF-16 (the program's own text), UTF-8 and 8-bit Western text.
//
// Every converter takes (destination, source, destination capacity in units including the NUL,
// source length; negative = NUL-terminated) and returns true when the whole source was converted,
// false when the destination was full. The destination is NUL-terminated in both cases.
// UTF-8 sequences cut short, broken by a byte that is no continuation byte, overlong, or beyond
// U+10FFFF read as U+FFFD; a byte that can lead no sequence stands for itself (U+0080 to U+00FF).
// Unpaired surrogates are written to UTF-8 as U+FFFD.
#pragma once
#include <cstddef>
#include <cstdint>

bool Cp1252ToUtf16(char16_t* dst, const char* src, size_t capacity, ptrdiff_t srcLength);
bool Utf8ToUtf16(char16_t* dst, const char* src, size_t capacity, ptrdiff_t srcLength);
bool Utf16ToCp1252(char* dst, const char16_t* src, size_t capacity, ptrdiff_t srcLength);
bool Utf16ToUtf8(char* dst, const char16_t* src, size_t capacity, ptrdiff_t srcLength);
bool Cp1252ToUtf8(char* dst, const char* src, size_t capacity, ptrdiff_t srcLength);
bool Utf8ToCp1252(char* dst, const char* src, size_t capacity, ptrdiff_t srcLength);

// True when no unit before the NUL is above 0xFF.
bool IsLatin1(const char16_t* text);
bool Utf8IsLatin1(const char* text);

// True when the first `length` bytes (up to a NUL, if one comes first) hold at least one byte
// above 0x7F and are well-formed UTF-8: no stray continuation byte, no sequence cut short,
// overlong or encoding a surrogate or a code point beyond U+10FFFF. Metadata strings that other
// programs store as "ASCII" are taken as UTF-8 only then; Windows-1252 text with accented
// letters almost never passes.
bool IsNonAsciiUtf8(const char* text, size_t length);
