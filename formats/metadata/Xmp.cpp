/*
 * Reads text fields, pixel density and a GPS position out of an XMP packet, and writes a packet
 * from a metadata record. ParseXmpPacket picks the unit width from the packet header, and
 * IsWellFormed must accept the whole text before anything is read. ReadXmpProperties then takes,
 * for each of four namespaces, the first rdf:Description that declares it, and maps its attribute
 * and child-element properties through MapXmpProperty into fields. Density and GPS parts are
 * gathered in one XmpScanRecord across those passes and become text once their namespace is done.
 * On the writing side, BuildXmpPacket runs once to measure and once to fill a buffer, so both runs
 * must make the same choices.
 */
#include "formats/metadata/Xmp.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/image/Image.h"
#include "core/text/TextConvert.h"
#include "core/text/TextParse.h"
#include "formats/framework/ByteOrder.h"

namespace {

// The searches return this when nothing is found; it is larger than any position.
constexpr size_t kNone = static_cast<size_t>(-1);
// Real packets nest a handful of levels; anything deeper is refused rather than followed.
constexpr int kMaxDepth = 256;
// Packets shorter than this are not read, which also keeps the header checks and the byte-order
// test within the data.
constexpr size_t kMinPacket = 64;
constexpr char kPacketHeader[] = "<?xpacket begin=";  // 16 characters

struct Namespace {
  const char* prefix;
  const char* uri;
};
// The order matters: the reader and the writer loop from NS_TIFF to NS_DC, and both kNamespaces
// and the writer's groups are indexed by these values.
enum { NS_TIFF = 0, NS_XAP = 1, NS_EXIF = 2, NS_DC = 3 };
constexpr Namespace kNamespaces[4] = {
    {"tiff", "http://ns.adobe.com/tiff/1.0/"},
    {"xap", "http://ns.adobe.com/xap/1.0/"},
    {"exif", "http://ns.adobe.com/exif/1.0/"},
    {"dc", "http://purl.org/dc/elements/1.1/"},
};
constexpr char kRdfUri[] = "http://www.w3.org/1999/02/22-rdf-syntax-ns#";
constexpr char kPacketId[] = "W5M0MpCehiHzreSzNTczkc9d";

// Resolution and GPS values gathered while the properties are visited.
struct XmpScanRecord {
  float xResolution, yResolution;
  // A TIFF unit code; only 2 and 3 are turned into a density.
  int32_t resolutionUnit;
  int32_t latDegrees, latMinutes;
  float latSeconds;
  // 'N' or 'S', upper case, as ParseCoordinate returns it.
  char latRef;
  int32_t lonDegrees, lonMinutes;
  float lonSeconds;
  char lonRef;
  // In metres; negative once a below-sea-level reference has been seen, whichever came first.
  float altitude;
  // The seen flags tell a parsed zero from a missing value; belowSeaLevel records the reference so
  // that an altitude read before or after it gets the right sign.
  bool latSeen, lonSeen, altitudeSeen, belowSeaLevel;
};

// Packet text: W = 1 for UTF-8 bytes, W = 2 for UTF-16 little-endian units (read unaligned).
template <int W>
struct XmpText {
  const uint8_t* data;
  size_t n;  // units
  uint32_t operator[](size_t i) const {
    if constexpr (W == 1) {
      return data[i];
    } else {
      // Two bytes per unit, low byte first; no alignment is assumed.
      return LoadU16LE(data + 2 * i);
    }
  }
};

// Every control character counts as a blank, not only the four XML spaces.
bool IsBlank(uint32_t c) { return c < 33; }
bool IsXmlSpace(uint32_t c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// True when the ASCII string s stands at unit i, wholly before `to`.
template <int W>
bool At(const XmpText<W>& t, size_t i, size_t to, const char* s) {
  const size_t len = std::strlen(s);
  // Testing i > to first keeps the subtraction from wrapping; s must fit wholly before to.
  if (i > to || to - i < len) return false;
  for (size_t k = 0; k < len; ++k) {
    if (t[i + k] != static_cast<unsigned char>(s[k])) return false;
  }
  return true;
}

template <int W>
size_t Find(const XmpText<W>& t, size_t from, size_t to, const char* s) {
  const size_t len = std::strlen(s);
  if (from > to || to - from < len) return kNone;
  const uint32_t first = static_cast<unsigned char>(s[0]);
  // The first unit is compared before the whole string, so most positions are rejected after a
  // single comparison.
  for (size_t i = from; i + len <= to; ++i) {
    if (t[i] == first && At(t, i, to, s)) return i;
  }
  return kNone;
}

template <int W>
size_t FindUnit(const XmpText<W>& t, size_t from, size_t to, uint32_t c) {
  for (size_t i = from; i < to; ++i) {
    if (t[i] == c) return i;
  }
  return kNone;
}

// The ">" that ends the tag opened at lt; quotes protect blanks and ">". kNone when the tag or
// one of its quoted values does not end before `to`.
template <int W>
size_t TagEnd(const XmpText<W>& t, size_t lt, size_t to) {
  uint32_t quote = 0;
  for (size_t i = lt + 1; i < to; ++i) {
    const uint32_t c = t[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i;
    }
  }
  return kNone;
}

// End of an element name starting at i.
template <int W>
size_t NameEnd(const XmpText<W>& t, size_t i, size_t to) {
  while (i < to && !IsBlank(t[i]) && t[i] != '>' && t[i] != '/') ++i;
  return i;
}

template <int W>
bool SameUnits(const XmpText<W>& t, size_t a, size_t b, size_t len) {
  for (size_t k = 0; k < len; ++k) {
    if (t[a + k] != t[b + k]) return false;
  }
  return true;
}

// Visits the name=value attributes in [from, tagEnd): fn(nameBegin, nameEnd, valueBegin,
// valueEnd) returns false to stop. A value is quoted (single or double) or runs to a blank.
template <int W, typename Fn>
void ForEachAttribute(const XmpText<W>& t, size_t from, size_t tagEnd, Fn fn) {
  size_t i = from;
  while (i < tagEnd) {
    while (i < tagEnd && IsBlank(t[i])) ++i;
    // Stray '/' and '?' characters, as in "/>" or "?>", are stepped over one unit at a time.
    if (i >= tagEnd || t[i] == '/' || t[i] == '?') {
      ++i;
      continue;
    }
    const size_t nb = i;
    while (i < tagEnd && !IsBlank(t[i]) && t[i] != '=') ++i;
    const size_t ne = i;
    while (i < tagEnd && IsBlank(t[i])) ++i;
    // The name is dropped, and the walk starts again at the next non-blank unit.
    if (i >= tagEnd || t[i] != '=') continue;  // a name without a value
    ++i;
    while (i < tagEnd && IsBlank(t[i])) ++i;
    size_t vb, ve;
    if (i < tagEnd && (t[i] == '"' || t[i] == '\'')) {
      const uint32_t quote = t[i];
      vb = ++i;
      while (i < tagEnd && t[i] != quote) ++i;
      ve = i;
      // Without a closing quote the value runs to tagEnd.
      if (i < tagEnd) ++i;
    } else {
      vb = i;
      while (i < tagEnd && !IsBlank(t[i])) ++i;
      ve = i;
      // "name=value/>": the slash closes the tag.
      if (ve == tagEnd && ve > vb && t[ve - 1] == '/') --ve;
    }
    // An empty name, as before a lone '=', is not reported.
    if (ne > nb && !fn(nb, ne, vb, ve)) return;
  }
}

// The XML 1.0 character ranges; a reference to anything outside them is refused.
bool IsXmlChar(uint32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// Length of the entity reference at i ("&...;") with its character in *cp; 0 when it is not a
// reference XML allows (unknown name, no digits, a character outside XML, no ";" within reach).
template <int W>
size_t EntityLength(const XmpText<W>& t, size_t i, size_t to, uint32_t* cp) {
  static const struct {
    const char* text;
    uint32_t c;
  } kNamed[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  for (const auto& e : kNamed) {
    if (At(t, i, to, e.text)) {
      *cp = e.c;
      return std::strlen(e.text);
    }
  }
  if (!At(t, i, to, "&#")) return 0;
  size_t k = i + 2;
  // Only a lower-case x marks hex, and hex letters count as digits only after it.
  const bool hex = k < to && t[k] == 'x';
  if (hex) ++k;
  uint32_t value = 0;
  size_t digits = 0;
  // Stopping at 8 digits keeps the value below 2^32. For "&#x41;" the digits 4 and 1 give 0x41,
  // and with the ';' the length is 6.
  for (; k < to && digits < 8; ++k, ++digits) {
    const uint32_t c = t[k];
    uint32_t d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (hex && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (hex && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      break;
    }
    value = value * (hex ? 16 : 10) + d;  // at most 8 digits: no overflow
  }
  // Leading zeros count as digits, so a reference with a ninth digit fails because that digit is
  // not ';'.
  if (digits == 0 || k >= to || t[k] != ';' || !IsXmlChar(value)) return 0;
  *cp = value;
  return k + 1 - i;
}

// Checks that the packet is well-formed enough to be read: every tag, quoted value, comment,
// CDATA section and processing instruction ends; elements close in order and nest at most
// kMaxDepth deep; every "&" starts a valid reference; no document type declaration.
template <int W>
bool IsWellFormed(const XmpText<W>& t) {
  // nameAt and nameLength form the stack of open element names; each closing tag is compared unit
  // by unit with the top entry.
  size_t nameAt[kMaxDepth], nameLength[kMaxDepth];
  int depth = 0;
  bool sawElement = false;
  const size_t n = t.n;
  size_t i = 0;
  while (i < n) {
    const uint32_t c = t[i];
    // Every '&' in the text must start a valid reference, even outside elements.
    if (c == '&') {
      uint32_t cp;
      const size_t len = EntityLength(t, i, n, &cp);
      if (len == 0) return false;
      i += len;
      continue;
    }
    if (c != '<') {
      ++i;
      continue;
    }
    // Comments, CDATA sections and processing instructions are skipped whole; only their end is
    // required, and their content is not checked.
    if (At(t, i, n, "<!--")) {
      const size_t e = Find(t, i + 4, n, "-->");
      if (e == kNone) return false;
      i = e + 3;
      continue;
    }
    if (At(t, i, n, "<![CDATA[")) {
      const size_t e = Find(t, i + 9, n, "]]>");
      if (e == kNone) return false;
      i = e + 3;
      continue;
    }
    if (At(t, i, n, "<?")) {
      const size_t e = Find(t, i + 2, n, "?>");
      if (e == kNone) return false;
      i = e + 2;
      continue;
    }
    // Any other "<!", a document type declaration among them, makes the whole packet unreadable.
    if (At(t, i, n, "<!")) return false;
    const size_t e = TagEnd(t, i, n);
    if (e == kNone) return false;
    const bool closing = t[i + 1] == '/';
    const size_t nb = i + 1 + (closing ? 1 : 0);
    const size_t ne = NameEnd(t, nb, e);
    if (ne == nb) return false;
    if (closing) {
      // A closing tag must name the innermost open element exactly, in length and in every unit.
      if (depth == 0 || nameLength[depth - 1] != ne - nb ||
          !SameUnits(t, nameAt[depth - 1], nb, ne - nb))
        return false;
      --depth;
    } else {
      bool valuesOk = true;
      // Attribute values may hold neither '<' nor an '&' that does not start a valid reference.
      ForEachAttribute(t, ne, e, [&](size_t, size_t, size_t vb, size_t ve) {
        for (size_t k = vb; k < ve && valuesOk; ++k) {
          uint32_t cp;
          if (t[k] == '<') valuesOk = false;
          if (t[k] == '&' && EntityLength(t, k, ve, &cp) == 0) valuesOk = false;
        }
        return valuesOk;
      });
      if (!valuesOk) return false;
      // A '/' just before '>' marks a self-closing tag, which opens nothing on the stack.
      const bool selfClosing = t[e - 1] == '/';
      if (!selfClosing) {
        if (depth == kMaxDepth) return false;
        nameAt[depth] = nb;
        nameLength[depth] = ne - nb;
        ++depth;
      }
      sawElement = true;
    }
    i = e + 1;
  }
  // Text without any element is refused, and so is text that leaves elements open.
  return depth == 0 && sawElement;
}

// ---- Storing values ----

template <int W>
void Trim(const XmpText<W>& t, size_t& vb, size_t& ve) {
  while (vb < ve && IsXmlSpace(t[vb])) ++vb;
  while (ve > vb && IsXmlSpace(t[ve - 1])) --ve;
}

// Stores [vb, ve) into a field: borrowed when it holds no entity reference, decoded into an
// owned copy otherwise. Empty values leave the field as it was.
template <int W>
void StoreValue(rgFileTextInfo* reader, TextField field, const XmpText<W>& t, size_t vb,
                size_t ve) {
  Trim(t, vb, ve);
  // XML text holds no NUL: a value is cut at one (a value that would read as empty would clear
  // the field instead of leaving it).
  const size_t nul = FindUnit(t, vb, ve, 0);
  if (nul != kNone) {
    ve = nul;
    Trim(t, vb, ve);
  }
  // Values of 2^32-1 units or more are not stored, since SetRawField takes a 32-bit length.
  if (vb >= ve || ve - vb >= UINT32_MAX) return;
  const size_t len = ve - vb;
  if (FindUnit(t, vb, ve, '&') == kNone) {
    reader->SetRawField(field, t.data + vb * W, static_cast<uint32_t>(len),
                        W == 1 ? RAW_UTF8 : RAW_UTF16);
    return;
  }
  // A reference is never shorter than what it stands for (UTF-8 bytes or UTF-16 units).
  char16_t* wide = new (std::nothrow) char16_t[len + 1];
  if (!wide) return;
  size_t out = 0;
  // For UTF-8 text, references are expanded to UTF-8 bytes in narrow and the whole value is
  // converted once, so literal and expanded characters go through the same conversion.
  if constexpr (W == 1) {
    char* narrow = new (std::nothrow) char[len + 1];
    if (!narrow) {
      delete[] wide;
      return;
    }
    size_t k = vb, m = 0;
    while (k < ve) {
      uint32_t cp;
      const size_t el = t[k] == '&' ? EntityLength(t, k, ve, &cp) : 0;
      if (el == 0) {
        narrow[m++] = static_cast<char>(t[k++]);
        continue;
      }
      k += el;
      // The usual UTF-8 patterns of 1 to 4 bytes: U+00E9 gives C3 A9.
      if (cp < 0x80) {
        narrow[m++] = static_cast<char>(cp);
      } else if (cp < 0x800) {
        narrow[m++] = static_cast<char>(0xC0 | (cp >> 6));
        narrow[m++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        narrow[m++] = static_cast<char>(0xE0 | (cp >> 12));
        narrow[m++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        narrow[m++] = static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        narrow[m++] = static_cast<char>(0xF0 | (cp >> 18));
        narrow[m++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        narrow[m++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        narrow[m++] = static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    narrow[m] = 0;
    Utf8ToUtf16(wide, narrow, len + 1, static_cast<ptrdiff_t>(m));
    delete[] narrow;
    while (wide[out]) ++out;
  } else {
    // For UTF-16 text, literal units are copied as they are, and a reference at or above U+10000
    // becomes a surrogate pair: U+10000 gives D800 DC00.
    size_t k = vb;
    while (k < ve) {
      uint32_t cp;
      const size_t el = t[k] == '&' ? EntityLength(t, k, ve, &cp) : 0;
      if (el == 0) {
        wide[out++] = static_cast<char16_t>(t[k++]);
        continue;
      }
      k += el;
      if (cp >= 0x10000) {
        wide[out++] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        wide[out++] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        wide[out++] = static_cast<char16_t>(cp);
      }
    }
    wide[out] = 0;
  }
  // A reference to NUL ends the value as a literal one does.
  for (size_t i = 0; i < out; ++i) {
    if (wide[i] == 0) {
      out = i;
      break;
    }
  }
  // References to blanks are trimmed like the literal blanks around the value.
  size_t first = 0;
  while (first < out && IsXmlSpace(wide[first])) ++first;
  while (out > first && IsXmlSpace(wide[out - 1])) wide[--out] = 0;
  // A value that trims to nothing leaves the field untouched, as an empty literal value does.
  if (first < out) reader->Set(field, wide + first);
  delete[] wide;
}

// Copies a short ASCII value (numbers, references) into out; false when it is not one.
template <int W>
bool AsciiValue(const XmpText<W>& t, size_t vb, size_t ve, char (&out)[64]) {
  Trim(t, vb, ve);
  // An empty value, or one of 64 units or more, is not a number or coordinate that the callers
  // read.
  if (vb >= ve || ve - vb >= sizeof(out)) return false;
  size_t m = 0;
  for (size_t k = vb; k < ve; ++k) {
    // A NUL or non-ASCII unit rejects the whole value.
    if (t[k] == 0 || t[k] > 127) return false;
    out[m++] = static_cast<char>(t[k]);
  }
  out[m] = 0;
  return true;
}

// Reads digits with an optional fraction at p; false without digits.
bool ReadNumber(const char*& p, double* value) {
  // No sign and no exponent are read: "-3" fails, "3.5" gives 3.5, and ".5" gives 0.5 because
  // fraction digits count too.
  double v = 0;
  int digits = 0;
  while (*p >= '0' && *p <= '9') {
    v = v * 10 + (*p++ - '0');
    ++digits;
  }
  if (*p == '.') {
    ++p;
    double scale = 0.1;
    while (*p >= '0' && *p <= '9') {
      v += (*p++ - '0') * scale;
      scale *= 0.1;
      ++digits;
    }
  }
  *value = v;
  return digits > 0;
}

// "n" or "n/d"; a denominator below minDenominator counts as 1.
bool ParseRational(const char* s, double minDenominator, double* value) {
  const char* p = s;
  double n, d = 1;
  if (!ReadNumber(p, &n)) return false;
  if (*p == '/') {
    ++p;
    if (!ReadNumber(p, &d)) return false;
    // The denominator floor keeps division by zero out: with a minimum of 2, "72/0" and "72/1"
    // both read 72, and "720000/10000" reads 72.
    if (d < minDenominator) d = 1;
  }
  // Anything after the number, a blank included, rejects the value.
  if (*p) return false;
  *value = n / d;
  return std::isfinite(*value);
}

// "D,M,S[.f][ ]R" (any single characters between the numbers), or the "D,M.m[ ]R" form that
// XMP also allows, whose minute fraction becomes seconds.
bool ParseCoordinate(const char* s, bool latitude, int32_t* degrees, int32_t* minutes,
                     float* seconds, char* ref) {
  const char* p = s;
  double d, m, sec = 0;
  // The degrees must be a whole number no greater than 180, followed by one separator character.
  if (!ReadNumber(p, &d) || d != std::floor(d) || d > 180 || !*p) return false;
  ++p;
  const char* minuteStart = p;
  if (!ReadNumber(p, &m) || m >= 60) return false;
  // A '.' within the minutes selects the D,M.m form: "48,51.5N" gives 51 minutes and 30 seconds.
  const bool minuteFraction = std::memchr(minuteStart, '.', static_cast<size_t>(p - minuteStart));
  if (minuteFraction) {
    sec = (m - std::floor(m)) * 60.0;
    m = std::floor(m);
  } else {
    // The separator before the seconds may be neither a blank nor a letter, so in "48,51 N" the
    // blank and 'N' are not taken as a separator.
    if (!*p || *p == ' ' || (*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) return false;
    ++p;
    if (!ReadNumber(p, &sec) || sec >= 60) return false;
  }
  if (*p == ' ') ++p;
  // The reference is upper-cased, so "48,51,29.50n" gives 'N'.
  const char r = static_cast<char>(*p >= 'a' && *p <= 'z' ? *p - 32 : *p);
  if (latitude ? (r != 'N' && r != 'S') : (r != 'E' && r != 'W')) return false;
  // Nothing may follow the reference.
  if (p[1]) return false;
  *degrees = static_cast<int32_t>(d);
  *minutes = static_cast<int32_t>(m);
  *seconds = static_cast<float>(sec);
  *ref = r;
  return true;
}

// Keeps values well inside the int range before they are cast.
bool FitsInt(double v) { return std::isfinite(v) && std::fabs(v) < 2.0e9; }

// ---- The scanner ----

struct XmpDescription {
  size_t tagEnd;      // the ">" of the start tag
  size_t attrsBegin;  // behind the element name
  size_t bodyBegin, bodyEnd;
  size_t prefixAt, prefixLength;
};

// Finds the "rdf:Description" element that declares uri under some prefix.
template <int W>
bool FindXmpDescription(const XmpText<W>& t, const char* uri, XmpDescription* d) {
  size_t i = 0;
  const size_t uriLength = std::strlen(uri);
  while ((i = Find(t, i, t.n, "<rdf:Description")) != kNone) {
    const size_t after = i + 16;
    // The unit after the name must end it, so a longer element name that starts the same way is
    // not taken.
    if (after < t.n && !IsBlank(t[after]) && t[after] != '>' && t[after] != '/') {
      i = after;
      continue;
    }
    const size_t e = TagEnd(t, i, t.n);
    if (e == kNone) return false;
    bool found = false;
    ForEachAttribute(t, after, e, [&](size_t nb, size_t ne, size_t vb, size_t ve) {
      // The prefix is whatever follows "xmlns:", so any prefix bound to the URI is found; the
      // value must equal the URI exactly.
      if (ne - nb > 6 && At(t, nb, ne, "xmlns:") && ve - vb == uriLength && At(t, vb, ve, uri)) {
        d->prefixAt = nb + 6;
        d->prefixLength = ne - nb - 6;
        found = true;
        return false;
      }
      return true;
    });
    if (found) {
      d->tagEnd = e;
      d->attrsBegin = after;
      d->bodyBegin = e + 1;
      const size_t close = t[e - 1] == '/' ? kNone : Find(t, e + 1, t.n, "</rdf:Description");
      d->bodyEnd = close == kNone ? t.n : close;
      return true;
    }
    // Descriptions that do not declare uri are passed over; only the first one that does is used.
    i = e + 1;
  }
  return false;
}

// Start of the next "<rdf:li" item in [from, to), or kNone.
template <int W>
size_t FindItem(const XmpText<W>& t, size_t from, size_t to) {
  while ((from = Find(t, from, to, "<rdf:li")) != kNone) {
    const size_t after = from + 7;
    // The unit after "<rdf:li" must end the name, so longer names that start the same way are
    // skipped; an item at the very end of the range is not returned.
    if (after < to && (IsBlank(t[after]) || t[after] == '>' || t[after] == '/')) return from;
    from = after;
  }
  return kNone;
}

// The text of the item at li: [*vb, *ve), empty for "<rdf:li/>". Returns where to go on.
template <int W>
size_t ItemText(const XmpText<W>& t, size_t li, size_t to, size_t* vb, size_t* ve) {
  const size_t e = TagEnd(t, li, to);
  if (e == kNone) {
    *vb = *ve = to;
    return to;
  }
  *vb = *ve = e + 1;
  // An item's text runs to the next '<', so any markup inside an item cuts its text there.
  if (t[e - 1] == '/') return e + 1;
  const size_t lt = FindUnit(t, e + 1, to, '<');
  *ve = lt == kNone ? to : lt;
  return *ve;
}

template <int W>
bool NameIs(const XmpText<W>& t, size_t nb, size_t ne, const char* name) {
  return ne - nb == std::strlen(name) && At(t, nb, ne, name);
}

// Stores one property. [vb, ve) is an attribute's value (element false) or the text between an
// element's tags (element true), which may hold an rdf container of items.
template <int W>
void MapXmpProperty(rgFileTextInfo* reader, XmpScanRecord* s, int ns, const XmpText<W>& t,
                    size_t nb, size_t ne, size_t vb, size_t ve, bool element) {
  // Element content that holds markup is a container or a nested structure. Text and number
  // properties then ignore it, and only dc properties look into it for items.
  const bool hasMarkup = element && FindUnit(t, vb, ve, '<') != kNone;
  char ascii[64];
  auto simple = [&](TextField field) {
    if (!hasMarkup) StoreValue(reader, field, t, vb, ve);
  };
  auto number = [&](double minDenominator, double* value) {
    return !hasMarkup && AsciiValue(t, vb, ve, ascii) && ParseRational(ascii, minDenominator, value);
  };
  double v;
  switch (ns) {
    case NS_TIFF:
      if (NameIs(t, nb, ne, "Make")) {
        simple(TF_MANUFACTURER);
      } else if (NameIs(t, nb, ne, "Model")) {
        simple(TF_MODEL);
      } else if (NameIs(t, nb, ne, "XResolution")) {
        if (number(2, &v)) s->xResolution = static_cast<float>(v);
      } else if (NameIs(t, nb, ne, "YResolution")) {
        if (number(2, &v)) s->yResolution = static_cast<float>(v);
      } else if (NameIs(t, nb, ne, "ResolutionUnit")) {
        if (number(2, &v) && v == std::floor(v) && v < 100) s->resolutionUnit = static_cast<int32_t>(v);
      }
      break;
    case NS_XAP:
      if (NameIs(t, nb, ne, "CreateDate")) simple(TF_DATECREATED);
      break;
    case NS_EXIF:
      if (NameIs(t, nb, ne, "GPSLatitude") || NameIs(t, nb, ne, "GPSLongitude")) {
        // GPSLatitude has "La" at units 3 and 4 of the name, GPSLongitude has "Lo".
        const bool latitude = t[nb + 3] == 'L' && t[nb + 4] == 'a';
        if (hasMarkup || !AsciiValue(t, vb, ve, ascii)) break;
        int32_t d, m;
        float sec;
        char ref;
        if (!ParseCoordinate(ascii, latitude, &d, &m, &sec, &ref)) break;
        if (latitude) {
          s->latDegrees = d, s->latMinutes = m, s->latSeconds = sec, s->latRef = ref;
          s->latSeen = true;
        } else {
          s->lonDegrees = d, s->lonMinutes = m, s->lonSeconds = sec, s->lonRef = ref;
          s->lonSeen = true;
        }
      } else if (NameIs(t, nb, ne, "GPSAltitudeRef")) {
        // A reference of "1" means below sea level. An altitude already read is negated once, and
        // belowSeaLevel keeps it from flipping a second time.
        if (!hasMarkup && AsciiValue(t, vb, ve, ascii) && std::strcmp(ascii, "1") == 0) {
          if (!s->belowSeaLevel && s->altitudeSeen) s->altitude = -s->altitude;
          s->belowSeaLevel = true;
        }
      } else if (NameIs(t, nb, ne, "GPSAltitude")) {
        // With a minimum of 1 only a zero denominator is replaced: "100/0" reads 100.
        if (number(1, &v) && FitsInt(v)) {
          s->altitude = static_cast<float>(s->belowSeaLevel ? -v : v);
          s->altitudeSeen = true;
        }
      }
      break;
    case NS_DC: {
      TextField field = 38;
      if (NameIs(t, nb, ne, "title")) field = TF_TITLE;
      else if (NameIs(t, nb, ne, "description")) field = TF_COMMENT;
      else if (NameIs(t, nb, ne, "rights")) field = TF_COPYRIGHT;
      else if (NameIs(t, nb, ne, "creator")) field = TF_AUTHOR;
      else if (NameIs(t, nb, ne, "subject")) field = TF_KEYWORD1;
      if (field == 38) break;
      if (!hasMarkup) {
        StoreValue(reader, field, t, vb, ve);
        break;
      }
      size_t li = FindItem(t, vb, ve);
      // title, description, rights and creator take the first non-empty item; subject fills the
      // keyword fields in turn up to the ninth, and further items are dropped.
      while (li != kNone && field <= TF_KEYWORD9) {
        size_t ib, ie;
        const size_t next = ItemText(t, li, ve, &ib, &ie);
        Trim(t, ib, ie);
        if (ib < ie) {
          StoreValue(reader, field, t, ib, ie);
          if (field < TF_KEYWORD1) break;  // title, description, rights, creator: the first item
          ++field;
        }
        li = FindItem(t, next, ve);
      }
      break;
    }
  }
}

void StoreDensity(rgFileTextInfo* reader, const XmpScanRecord& s) {
  // Both resolutions must be positive, and NaN fails these tests; a density that is already set is
  // kept.
  if (!(s.xResolution > 0) || !(s.yResolution > 0) || reader->Has(TF_PIXELDENSITY)) return;
  if (s.resolutionUnit != 2 && s.resolutionUnit != 3) return;
  // Unit 2 is inches and gives ppi; unit 3 is centimetres and is scaled by 100 to per metre, so
  // 28.35 per centimetre gives 2835 ppm.
  const double scale = s.resolutionUnit == 2 ? 1.0 : 100.0;
  const double x = std::round(s.xResolution * scale), y = std::round(s.yResolution * scale);
  if (!FitsInt(x) || !FitsInt(y)) return;
  char text[64];
  // The text is built narrow and then widened, as its characters all come from Windows-1252.
  std::snprintf(text, sizeof(text), "%d x %d %s", static_cast<int>(x), static_cast<int>(y),
                s.resolutionUnit == 2 ? "ppi" : "ppm");
  char16_t wide[64];
  Cp1252ToUtf16(wide, text, 64, -1);
  reader->Set(TF_PIXELDENSITY, wide);
}

void StoreGps(rgFileTextInfo* reader, const XmpScanRecord& s) {
  // Both coordinates are needed; an altitude alone is not stored.
  if (!s.latSeen || !s.lonSeen) return;
  char text[160];
  int n = std::snprintf(text, sizeof(text), "%d\xB0%d'%.2f\" %c, %d\xB0%d'%.2f\" %c",
                        s.latDegrees, s.latMinutes, static_cast<double>(s.latSeconds), s.latRef,
                        s.lonDegrees, s.lonMinutes, static_cast<double>(s.lonSeconds), s.lonRef);
  // A result that does not fit the buffer stores nothing rather than a cut position.
  if (n < 0 || static_cast<size_t>(n) >= sizeof(text)) return;
  // The altitude is added with a sign and whole metres: -12.6 gives ", -13m".
  if (s.altitudeSeen) {
    const double a = static_cast<double>(s.altitude);
    std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), ", %c%dm", a < 0 ? '-' : '+',
                  static_cast<int>(std::round(std::fabs(a))));
  }
  char16_t wide[160];
  Cp1252ToUtf16(wide, text, 160, -1);
  reader->Set(TF_GPS, wide);
}

template <int W>
void ReadXmpProperties(rgFileTextInfo* reader, const XmpText<W>& t) {
  // One record serves all four namespace passes, and it is zeroed so that unread values stay 0 and
  // the flags false.
  XmpScanRecord s = {};
  for (int ns = NS_TIFF; ns <= NS_DC; ++ns) {
    XmpDescription d;
    if (!FindXmpDescription(t, kNamespaces[ns].uri, &d)) continue;
    const size_t plen = d.prefixLength;
    auto hasPrefix = [&](size_t nb, size_t ne) {
      // A name matches when it starts with the description's prefix and a ':' and has at least one
      // unit after them.
      return ne - nb > plen + 1 && SameUnits(t, nb, d.prefixAt, plen) && t[nb + plen] == ':';
    };
    // Properties written as attributes of the description.
    ForEachAttribute(t, d.attrsBegin, d.tagEnd, [&](size_t nb, size_t ne, size_t vb, size_t ve) {
      // The name handed on starts after "prefix:".
      if (hasPrefix(nb, ne)) MapXmpProperty(reader, &s, ns, t, nb + plen + 1, ne, vb, ve, false);
      return true;
    });
    // Properties written as child elements.
    size_t i = d.bodyBegin;
    while (i < d.bodyEnd) {
      const size_t lt = FindUnit(t, i, d.bodyEnd, '<');
      if (lt == kNone) break;
      if (At(t, lt, d.bodyEnd, "<!--")) {
        const size_t e = Find(t, lt + 4, d.bodyEnd, "-->");
        if (e == kNone) break;
        i = e + 3;
        continue;
      }
      const size_t e = TagEnd(t, lt, t.n);
      if (e == kNone) break;
      const size_t nb = lt + 1, ne = NameEnd(t, nb, e);
      i = e + 1;
      // Self-closing elements hold no value. Other elements are not skipped whole: the scan goes
      // on right after their start tag, so their children are visited too.
      if (t[e - 1] == '/' || !hasPrefix(nb, ne)) continue;
      // The closing tag "</prefix:name" followed by a blank or ">".
      size_t close = e + 1;
      const size_t nameLength = ne - nb;
      // The first '<' followed by '/', the same name, and a blank or '>' ends the property.
      while ((close = FindUnit(t, close, d.bodyEnd, '<')) != kNone) {
        if (close + 2 + nameLength < t.n && t[close + 1] == '/' &&
            SameUnits(t, close + 2, nb, nameLength) &&
            (IsBlank(t[close + 2 + nameLength]) || t[close + 2 + nameLength] == '>'))
          break;
        ++close;
      }
      // Without a closing tag inside the body the element is left unread, and the scan goes on
      // after its start tag.
      if (close == kNone) continue;
      MapXmpProperty(reader, &s, ns, t, nb + plen + 1, ne, e + 1, close, true);
      // The scan resumes after the closing name, so the content of a mapped property is not
      // visited again.
      i = close + 2 + nameLength;
    }
    // Density and GPS become fields right after their namespace's pass, once all their parts have
    // been seen.
    if (ns == NS_TIFF) StoreDensity(reader, s);
    if (ns == NS_EXIF) StoreGps(reader, s);
  }
}

template <int W>
void ScanPacket(rgFileTextInfo* reader, const uint8_t* begin, size_t units) {
  const XmpText<W> t{begin, units};
  // A packet that is not well-formed is not read at all, and nothing from it reaches reader.
  if (!IsWellFormed(t)) return;
  ReadXmpProperties(reader, t);
}

// Compares the first 16 characters of the packet with the header in a given unit width and
// byte order.
bool HeaderMatches(const uint8_t* p, int width, bool bigEndian) {
  // For width 2 little-endian, each header character is its ASCII byte followed by one zero;
  // big-endian puts the zero first; width 4 pads with three zeros.
  for (int k = 0; k < 16; ++k) {
    for (int b = 0; b < width; ++b) {
      const int at = bigEndian ? width - 1 - b : b;
      const uint8_t want = b == 0 ? static_cast<uint8_t>(kPacketHeader[k]) : 0;
      if (p[k * width + at] != want) return false;
    }
  }
  return true;
}

// ---- The writer ----

void Put(XmpTextWriter* w, const char* s) {
  const size_t len = std::strlen(s);
  // The position advances whether or not bytes are written, which is how the sizing pass measures.
  if (w->write) std::memcpy(w->start + w->position, s, len);
  w->position += len;
}

void PutByte(XmpTextWriter* w, uint8_t b) {
  if (w->write) w->start[w->position] = b;
  ++w->position;
}

__attribute__((format(printf, 2, 3))) void PutF(XmpTextWriter* w, const char* format, ...) {
  char text[128];
  va_list args;
  va_start(args, format);
  const int n = std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  if (n > 0) Put(w, text);
}

void PutIndent(XmpTextWriter* w) {
  for (int k = 0; k < w->indent; ++k) PutByte(w, ' ');
}

// Text as UTF-8 with "&", "<" and ">" (and in attributes the quotes) written as references;
// characters XML cannot carry become U+FFFD (unpaired surrogates, U+FFFE, U+FFFF) or a blank
// (control characters other than tab and line feed; a carriage return is kept as a reference).
void PutEscaped(XmpTextWriter* w, const char16_t* s, bool attribute) {
  for (size_t i = 0; s[i]; ++i) {
    uint32_t c = s[i];
    // A high surrogate joins a following low surrogate: D800 DC00 gives U+10000, and the low unit
    // is consumed. At the end of the string the terminator fails the test.
    if (c >= 0xD800 && c <= 0xDBFF && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if ((c >= 0xD800 && c <= 0xDFFF) || c == 0xFFFE || c == 0xFFFF) {
      c = 0xFFFD;
    }
    if (c == '&') {
      Put(w, "&amp;");
    } else if (c == '<') {
      Put(w, "&lt;");
    } else if (c == '>') {
      Put(w, "&gt;");
    } else if (attribute && c == '"') {
      Put(w, "&quot;");
    } else if (attribute && c == '\'') {
      Put(w, "&apos;");
    } else if (c == '\r') {
      Put(w, "&#xD;");
    } else if (c < 0x20 && c != '\t' && c != '\n') {
      PutByte(w, ' ');
    } else if (c < 0x80) {
      PutByte(w, static_cast<uint8_t>(c));
    } else if (c < 0x800) {
      PutByte(w, static_cast<uint8_t>(0xC0 | (c >> 6)));
      PutByte(w, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      PutByte(w, static_cast<uint8_t>(0xE0 | (c >> 12)));
      PutByte(w, static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      PutByte(w, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    } else {
      PutByte(w, static_cast<uint8_t>(0xF0 | (c >> 18)));
      PutByte(w, static_cast<uint8_t>(0x80 | ((c >> 12) & 0x3F)));
      PutByte(w, static_cast<uint8_t>(0x80 | ((c >> 6) & 0x3F)));
      PutByte(w, static_cast<uint8_t>(0x80 | (c & 0x3F)));
    }
  }
}

void PutSimple(XmpTextWriter* w, const char* prefix, const char* name, const char* value) {
  PutIndent(w);
  PutF(w, "<%s:%s>%s</%s:%s>\n", prefix, name, value, prefix, name);
}

void PutSimpleText(XmpTextWriter* w, const char* prefix, const char* name, const char16_t* value) {
  PutIndent(w);
  PutF(w, "<%s:%s>", prefix, name);
  PutEscaped(w, value, false);
  PutF(w, "</%s:%s>\n", prefix, name);
}

// A field that is absent or empty reads as null, so the writer treats both cases alike.
const char16_t* FieldText(rgITextInfo* info, TextField field) {
  if (!info->Has(field)) return nullptr;
  const char16_t* text = info->Get(field);
  return text && *text ? text : nullptr;
}

// title, description and rights use an Alt container with one x-default item, creator a Seq and
// subject a Bag.
void PutArray(XmpTextWriter* w, const char* name, const char* container, bool languages,
              const char16_t* const* items, int count) {
  PutIndent(w);
  PutF(w, "<dc:%s><rdf:%s>", name, container);
  for (int k = 0; k < count; ++k) {
    Put(w, languages ? "<rdf:li xml:lang=\"x-default\">" : "<rdf:li>");
    PutEscaped(w, items[k], false);
    Put(w, "</rdf:li>");
  }
  PutF(w, "</rdf:%s></dc:%s>\n", container, name);
}

}  // namespace

void ParseXmpPacket(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end) {
  if (!reader || !begin || !end || end < begin) return;
  const size_t size = static_cast<size_t>(end - begin);
  // Packets of fewer than 64 bytes are ignored, which also keeps the byte reads below within the
  // data.
  if (size < kMinPacket) return;
  // A UTF-8 header is checked first; a UTF-16 little-endian one is read only with its byte-order
  // mark in place.
  if (HeaderMatches(begin, 1, false)) {
    ScanPacket<1>(reader, begin, size);
    return;
  }
  if (HeaderMatches(begin, 2, false)) {
    // The begin value is the byte-order mark: a quote, then U+FEFF.
    if (begin[34] == 0xFF && begin[35] == 0xFE) ScanPacket<2>(reader, begin, size / 2);
    return;
  }
  if (HeaderMatches(begin, 2, true) || HeaderMatches(begin, 4, false) ||
      HeaderMatches(begin, 4, true))
    return;  // UTF-16 big-endian and UTF-32 packets are not read
  // A packet without a recognised header is still scanned as UTF-8, and IsWellFormed decides
  // whether it is read.
  ScanPacket<1>(reader, begin, size);
}

// Every value is gathered first, so the namespaces declared on the description match the groups
// written below; with no group to write it returns 0 and writes nothing.
size_t BuildXmpPacket(XmpTextWriter* w, rgITextInfo* info) {
  if (!w || !info) return 0;
  const size_t start = w->position;

  uint32_t density[2] = {0, 0};
  const char16_t* densityText = FieldText(info, TF_PIXELDENSITY);
  // The density is parsed from the field's text, and a text that does not parse is left out.
  const bool hasDensity = densityText && ParsePixelDensity(density, densityText, 1);
  const char16_t* make = FieldText(info, TF_MANUFACTURER);
  const char16_t* model = FieldText(info, TF_MODEL);
  DateTimeRecord date = {};
  const char16_t* dateText = FieldText(info, TF_DATECREATED);
  // A date whose year does not fit four digits is left out.
  const bool hasDate = dateText && ParseDateTime(&date, dateText) && date.year >= 0 &&
                       date.year <= 9999;
  GpsRecord gps = {};
  const char16_t* gpsText = FieldText(info, TF_GPS);
  const bool hasGps = gpsText && ParseGpsPosition(&gps, gpsText);
  const char16_t* title = FieldText(info, TF_TITLE);
  const char16_t* author = FieldText(info, TF_AUTHOR);
  const char16_t* comment = FieldText(info, TF_COMMENT);
  const char16_t* rights = FieldText(info, TF_COPYRIGHT);
  const char16_t* keywords[9];
  int keywordCount = 0;
  for (TextField f = TF_KEYWORD1; f <= TF_KEYWORD9; ++f) {
    if (const char16_t* k = FieldText(info, f)) keywords[keywordCount++] = k;
  }
  // Indexed by the NS_ values: tiff, xap, exif, dc.
  const bool group[4] = {hasDensity || make || model, hasDate, hasGps,
                         title || author || comment || rights || keywordCount > 0};
  if (!group[0] && !group[1] && !group[2] && !group[3]) return 0;

  Put(w, "<?xpacket begin=\"\xEF\xBB\xBF\" id=\"");
  Put(w, kPacketId);
  Put(w, "\"?>\n<x:xmpmeta xmlns:x=\"adobe:ns:meta/\">\n<rdf:RDF xmlns:rdf=\"");
  Put(w, kRdfUri);
  Put(w, "\">\n");
  // The description is indented 6 blanks and its properties 9.
  w->indent = 6;
  PutIndent(w);
  Put(w, "<rdf:Description rdf:about=\"\"");
  for (int ns = NS_TIFF; ns <= NS_DC; ++ns) {
    if (group[ns]) PutF(w, " xmlns:%s=\"%s\"", kNamespaces[ns].prefix, kNamespaces[ns].uri);
  }
  Put(w, ">\n");
  w->indent += 3;

  if (group[NS_TIFF]) {
    char value[32];
    if (hasDensity && density[0]) {
      // A density of 72 gives "720000/10000", which ParseRational reads back as 72.
      std::snprintf(value, sizeof(value), "%u0000/10000", density[0]);
      PutSimple(w, "tiff", "XResolution", value);
    }
    if (hasDensity && density[1]) {
      std::snprintf(value, sizeof(value), "%u0000/10000", density[1]);
      PutSimple(w, "tiff", "YResolution", value);
    }
    // Unit 2 (inches) is written when either resolution is.
    if (hasDensity && (density[0] || density[1])) PutSimple(w, "tiff", "ResolutionUnit", "2");
    if (make) PutSimpleText(w, "tiff", "Make", make);
    if (model) PutSimpleText(w, "tiff", "Model", model);
  }
  if (group[NS_XAP]) {
    char value[48];
    int n = std::snprintf(value, sizeof(value), "%04d-%02d-%02d", date.year, date.month, date.day);
    // Each part is taken modulo 100, so it keeps two digits and the whole text fits value.
    if (date.timePresent) {
      n += std::snprintf(value + n, sizeof(value) - static_cast<size_t>(n), "T%02d:%02d:%02d",
                         date.hour % 100, date.minute % 100, date.second % 100);
      if (date.zonePresent) {
        const int hours = date.zoneHours < 0 ? -date.zoneHours : date.zoneHours;
        const int minutes = date.zoneMinutes < 0 ? -date.zoneMinutes : date.zoneMinutes;
        // The zone's sign comes from the hours: -5 hours and 30 minutes give "-05:30".
        std::snprintf(value + n, sizeof(value) - static_cast<size_t>(n), "%s%02d:%02d",
                      date.zoneHours < 0 ? "-" : "+", hours % 100, minutes % 100);
      }
    }
    PutSimple(w, "xap", "CreateDate", value);
  }
  if (group[NS_EXIF]) {
    char value[64];
    PutSimple(w, "exif", "GPSVersionID", "2.0.0.0");
    auto coordinate = [&](const char* name, int32_t d, int32_t m, float sec, uint8_t ref) {
      // Writes D,M,S.ff and the reference, the form ParseCoordinate reads back: 48, 51, 29.5 and
      // 'N' give "48,51,29.50N"; a missing reference becomes 'N'.
      std::snprintf(value, sizeof(value), "%d,%d,%.2f%c", d < 0 ? -d : d, m < 0 ? -m : m,
                    std::fabs(static_cast<double>(sec)), ref ? static_cast<char>(ref) : 'N');
      PutSimple(w, "exif", name, value);
    };
    coordinate("GPSLatitude", gps.latDegrees, gps.latMinutes, gps.latSeconds, gps.latRef);
    coordinate("GPSLongitude", gps.lonDegrees, gps.lonMinutes, gps.lonSeconds, gps.lonRef);
    const double altitude = static_cast<double>(gps.altitude);
    PutSimple(w, "exif", "GPSAltitudeRef", altitude < 0 ? "1" : "0");
    const double metres = std::round(std::fabs(altitude));
    // Whole metres, written as a rational over 1; a magnitude that does not fit an int is written
    // as 0.
    std::snprintf(value, sizeof(value), "%d/1", FitsInt(metres) ? static_cast<int>(metres) : 0);
    PutSimple(w, "exif", "GPSAltitude", value);
  }
  if (group[NS_DC]) {
    if (title) PutArray(w, "title", "Alt", true, &title, 1);
    if (author) PutArray(w, "creator", "Seq", false, &author, 1);
    if (comment) PutArray(w, "description", "Alt", true, &comment, 1);
    if (rights) PutArray(w, "rights", "Alt", true, &rights, 1);
    if (keywordCount) PutArray(w, "subject", "Bag", false, keywords, keywordCount);
  }

  w->indent = 6;
  PutIndent(w);
  Put(w, "</rdf:Description>\n   </rdf:RDF>\n</x:xmpmeta>\n");
  // 128 blanks of padding come before the trailer, whose 'w' marks the packet writable.
  for (int k = 0; k < 128; ++k) PutByte(w, ' ');
  Put(w, "<?xpacket end='w'?>");
  return w->position - start;
}

size_t XmpPacketSize(rgITextInfo* info) {
  // The writer is not set to write here, so only its position advances and the result is the size
  // WriteXmpPacket will produce for the same info.
  XmpTextWriter w;
  return BuildXmpPacket(&w, info);
}

size_t XmpPacketSize(const rgImage* image) {
  return XmpPacketSize(image ? image->GetTextInfo() : nullptr);
}

size_t WriteXmpPacket(uint8_t* buffer, rgITextInfo* info) {
  if (!buffer) return 0;
  XmpTextWriter w;
  w.start = buffer;
  // The same builder as the sizing pass, now storing bytes from buffer on, so the buffer must hold
  // XmpPacketSize bytes.
  w.write = true;
  return BuildXmpPacket(&w, info);
}

size_t WriteXmpPacket(uint8_t* buffer, const rgImage* image) {
  return WriteXmpPacket(buffer, image ? image->GetTextInfo() : nullptr);
}

// A packet that would be empty is not written and counts as success; a null file fails only when
// there is something to write.
bool WriteXmpToFile(plat::File* file, const rgImage* image) {
  rgITextInfo* info = image ? image->GetTextInfo() : nullptr;
  const size_t size = XmpPacketSize(info);
  if (size == 0) return true;
  if (!file) return false;
  uint8_t* buffer = new (std::nothrow) uint8_t[size];
  if (!buffer) return false;
  const size_t n = WriteXmpPacket(buffer, info);
  const bool ok = n == size && file->Write(buffer, n);
  delete[] buffer;
  return ok;
}
