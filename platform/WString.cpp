/*
 * Converts between the program's UTF-16 text and the bytes of the system and the toolkit, and
 * compares text without regard to ASCII case. ToUtf8 and FromUtf8 convert strictly, turning
 * anything malformed into U+FFFD. FromSystemPath keeps each valid UTF-8 sequence by checking that
 * FromUtf8 and ToUtf8 give back the same bytes, and escapes every other non-ASCII byte as a lone
 * low surrogate. ToSystemBytes splits the text at those escapes, converting the runs between them
 * with ToUtf8 and writing each escaped byte back as it was. ToSystemPath removes the long-path
 * prefixes before this byte conversion.
 */
#include "platform/WString.h"

namespace plat {

size_t WStrLen(const char16_t* s) {
  if (!s) return 0;
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

size_t WStrCopy(char16_t* dest, size_t capacity, const char16_t* text) {
  if (!dest || capacity == 0) return 0;
  size_t n = 0;
  // Stops one unit short of capacity to leave room for the terminator: capacity 3 and "abcd" copy
  // "ab" and return 2.
  for (; text && text[n] && n + 1 < capacity; ++n) dest[n] = text[n];
  dest[n] = 0;
  return n;
}

bool EqualAsciiNoCase(WStringView a, WStringView b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool EqualAsciiNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

bool EndsWithAsciiNoCase(WStringView text, WStringView suffix) {
  return text.size() >= suffix.size() &&
         EqualAsciiNoCase(text.substr(text.size() - suffix.size()), suffix);
}

int CompareAsciiNoCase(WStringView a, WStringView b) {
  auto capital = [](char16_t c) {
    return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - (u'a' - u'A')) : c;
  };
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    const char16_t x = capital(a[i]), y = capital(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  // Equal up to the shorter length, so the shorter text orders first.
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

WString Widen(std::string_view text) {
  WString out;
  out.reserve(text.size());
  // Going through unsigned char keeps bytes 0x80..0xFF from sign-extending: 0xE9 becomes U+00E9.
  for (const char c : text) out.push_back(static_cast<unsigned char>(c));
  return out;
}

static void AppendUtf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    // For example U+00E9 gives 0xC3 0xA9.
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

std::string ToUtf8(WStringView s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // A high surrogate followed by a low one forms one code point: D83D DE00 gives 0x10000 + (0x3D
    // << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

WString FromUtf8(std::string_view s) {
  WString out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    int extra;
    char32_t cp;
    char32_t min;
    // The lead byte sets the payload bits, the number of continuation bytes and the smallest code
    // point that length may encode, so overlong forms such as C0 80 are rejected below.
    if (b < 0x80) { cp = b; extra = 0; min = 0; }
    else if ((b & 0xE0) == 0xC0) { cp = b & 0x1F; extra = 1; min = 0x80; }
    else if ((b & 0xF0) == 0xE0) { cp = b & 0x0F; extra = 2; min = 0x800; }
    else if ((b & 0xF8) == 0xF0) { cp = b & 0x07; extra = 3; min = 0x10000; }
    else { out += char16_t(0xFFFD); ++i; continue; }
    size_t j = 1;
    bool ok = true;
    for (; j <= static_cast<size_t>(extra); ++j) {
      // A truncated sequence or a byte that is not 10xxxxxx stops here; j then counts the lead and
      // the continuation bytes already taken.
      if (i + j >= s.size() || (static_cast<unsigned char>(s[i + j]) & 0xC0) != 0x80) { ok = false; break; }
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + j]) & 0x3F);
    }
    // Also rejects encoded surrogates: ED A0 80 decodes to 0xD800 and yields U+FFFD.
    if (!ok || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += char16_t(0xFFFD);
      i += ok ? j : j;  // skip the lead and the continuation bytes that belonged to it
      continue;
    }
    i += j;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // 0x1F600 minus 0x10000 is 0xF600, giving D83D and DE00.
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

namespace {

constexpr char16_t kEscapedByteBase = 0xDC00;  // byte b (0x80..0xFF) is U+DC00 + b

}  // namespace

std::string ToSystemBytes(WStringView s) {
  std::string out;
  out.reserve(s.size());
  size_t from = 0;
  // Running to i == size flushes the last pending run.
  for (size_t i = 0; i <= s.size(); ++i) {
    const bool escaped = i < s.size() && s[i] >= kEscapedByteBase + 0x80 &&
                         s[i] <= kEscapedByteBase + 0xFF &&
                         !(i > 0 && s[i - 1] >= 0xD800 && s[i - 1] <= 0xDBFF);
    if (i < s.size() && !escaped) continue;
    out += ToUtf8(s.substr(from, i - from));
    // For example u"a\xDCFF" gives "a" and then the byte 0xFF.
    if (escaped) out += static_cast<char>(s[i] - kEscapedByteBase);
    from = i + 1;
  }
  return out;
}

WString FromSystemPath(std::string_view s) {
  WString out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    // The longest valid UTF-8 sequence at i (at most 4 bytes); a byte that starts none is kept
    // as an escaped byte.
    const unsigned char b = static_cast<unsigned char>(s[i]);
    size_t length = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (length > 1) {
      // A sequence cut off by the end of s decodes to nothing, so its lead byte is escaped.
      const WString decoded = i + length <= s.size() ? FromUtf8(s.substr(i, length)) : WString();
      // Invalid bytes decode to U+FFFD, whose UTF-8 differs from them: for C3 28, C3 becomes
      // U+DCC3 and '(' is read on the next pass.
      const bool valid = !decoded.empty() && ToUtf8(decoded) == s.substr(i, length);
      if (valid) {
        out += decoded;
        i += length;
        continue;
      }
      length = 0;
    }
    if (length == 1) {
      out += static_cast<char16_t>(b);
    } else {
      out += static_cast<char16_t>(kEscapedByteBase + b);
    }
    ++i;
  }
  return out;
}

std::string ToSystemPath(const char16_t* path) {
  if (!path) return std::string();
  WStringView p(path);
  // "\\?\UNC\" is 8 units long; the server name follows it.
  if (p.substr(0, 8) == u"\\\\?\\UNC\\") {
    WString rest = WString(u"//") + WString(p.substr(8));
    for (auto& c : rest) if (c == u'\\') c = u'/';
    return ToSystemBytes(rest);
  }
  if (p.substr(0, 4) == u"\\\\?\\") p = p.substr(4);
  return ToSystemBytes(p);
}

}  // namespace plat
