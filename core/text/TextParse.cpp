// Parsers and formatters of metadata text. Every parser reads its text only up to the NUL.
#include "core/text/TextParse.h"

#include <cinttypes>
#include <cstdio>

#include "platform/WString.h"

namespace {

inline bool IsDigit(char16_t c) { return c >= u'0' && c <= u'9'; }

inline void SkipBlanks(const char16_t*& p) {
  while (*p == u' ') ++p;
}

// True when text is exactly word (ASCII letters folded). Stops at the first difference, so the
// text is never read past its NUL.
bool EqualsIgnoreCase(const char16_t* text, const char* word) {
  for (; *word; ++text, ++word) {
    if (plat::FoldAscii(*text) != static_cast<char16_t>(*word)) return false;
  }
  return *text == 0;
}

bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// A number with an optional fraction ("-12.25"). The fraction carries the sign of the whole
// number, also when the integer part is 0 ("-0.5").
double ParseReal(const char16_t*& p) {
  const char16_t* q = p;
  SkipBlanks(q);
  const bool negative = *q == u'-';
  double value = ParseDecimal(p);
  if (*p == u'.') {
    ++p;
    double fraction = 0, scale = 0.1;
    for (; IsDigit(*p); ++p) {
      fraction += (*p - u'0') * scale;
      scale *= 0.1;
    }
    value += negative ? -fraction : fraction;
  }
  return value;
}

inline void SkipOne(const char16_t*& p) {
  if (*p) ++p;
}

struct OrientationName {
  uint8_t code;
  const char16_t* name;
};
constexpr OrientationName kOrientationNames[] = {
    {0, u"Normal"},    {1, u"Rotated 90"}, {2, u"Rotated 180"},
    {3, u"Rotated 270"}, {4, u"Bottom-Up"}, {5, u"Rotated 90 & Bottom-Up"},
    {7, u"Rotated 270 & Bottom-Up"}, {8, u"Mirrored"},
};

// Density conversions, rounded in single precision and held inside the 32-bit range.
uint32_t ScaleDensity(uint32_t value, float factor) {
  const float scaled = static_cast<float>(value) * factor + 0.5f;
  if (scaled >= 4294967296.0f) return UINT32_MAX;
  return static_cast<uint32_t>(scaled);
}

void CopyOut(char16_t* out, size_t capacity, const char* text) {
  if (!out || capacity == 0) return;
  size_t i = 0;
  for (; i + 1 < capacity && text[i]; ++i) out[i] = static_cast<char16_t>(text[i]);
  out[i] = 0;
}

}  // namespace

uint8_t ParseOrientation(const char16_t* text) {
  if (!text || !*text) return 0;
  for (const auto& o : kOrientationNames) {
    if (Equal(text, o.name)) return o.code;
  }
  return 0;
}

const char16_t* GetOrientationName(uint8_t code) {
  for (const auto& o : kOrientationNames) {
    if (o.code == code) return o.name;
  }
  return nullptr;
}

int CountDigits(const char16_t* text) {
  int n = 0;
  if (text) {
    while (IsDigit(text[n])) ++n;
  }
  return n;
}

int32_t ParseDecimal(const char16_t*& cursor) {
  const char16_t* p = cursor;
  if (!p) return 0;
  SkipBlanks(p);
  bool negative = false;
  if (*p == u'+' || *p == u'-') {
    negative = *p == u'-';
    ++p;
  }
  // The magnitude stops growing once it is past what either limit needs; the digits are still
  // taken so that the cursor ends after the number.
  constexpr uint64_t kCap = uint64_t{1} << 31;
  uint64_t magnitude = 0;
  for (; IsDigit(*p); ++p) {
    if (magnitude <= kCap) magnitude = magnitude * 10 + (*p - u'0');
  }
  cursor = p;
  if (negative) return magnitude >= kCap ? INT32_MIN : -static_cast<int32_t>(magnitude);
  return magnitude >= INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}

bool ParseDateTime(DateTimeRecord* record, const char16_t* text) {
  if (!record) return false;
  *record = DateTimeRecord{};
  if (!text) return false;
  const char16_t* p = text;
  SkipBlanks(p);
  if (!IsDigit(*p)) return false;

  auto isDateSeparator = [](char16_t c) { return c == u'-' || c == u':' || c == u' '; };
  int32_t year = ParseDecimal(p);
  if (year < 0) return false;
  if (year < 100) year += year < 70 ? 2000 : 1900;
  if (!isDateSeparator(*p)) return false;
  ++p;
  const int32_t month = ParseDecimal(p);
  if (month < 1 || month > 12) return false;
  if (!isDateSeparator(*p)) return false;
  ++p;
  const int32_t day = ParseDecimal(p);
  if (day < 1 || day > 31) return false;
  record->year = year;
  record->month = month;
  record->day = day;

  const char16_t c = *p;
  if (c != u'T' && c != u't' && c != u',' && c != u';' && c != u' ') return true;
  ++p;
  // "2021-03-05, 07:08:09" puts a blank after the comma; blanks alone at the end add nothing.
  SkipBlanks(p);
  if (!*p) return true;
  if (!IsDigit(*p)) return false;

  const int32_t hour = ParseDecimal(p);
  if (hour < 0 || hour > 24 || *p != u':') return true;
  ++p;
  const int32_t minute = ParseDecimal(p);
  if (minute < 0 || minute > 59) return true;
  int32_t second = 0;
  if (*p == u':') {
    ++p;
    second = ParseDecimal(p);
    if (second < 0 || second > 59) return true;
    if (*p == u'.') {
      ++p;
      // Rounded up from .6; never to a 60th second.
      if (*p >= u'6' && *p <= u'9' && second < 59) ++second;
      while (IsDigit(*p)) ++p;
    }
  } else if (*p && *p != u'+' && *p != u'-') {
    // One character after the minutes is passed over; a zone sign right there is kept.
    ++p;
  }
  record->hour = hour;
  record->minute = minute;
  record->second = second;
  record->timePresent = true;

  if (*p == u'+' || *p == u'-') {
    if (!IsDigit(p[1])) return false;
    const int32_t zoneHours = ParseDecimal(p);
    if (*p == u':' || *p > u'9') {
      ++p;
      record->zoneHours = zoneHours;
      record->zoneMinutes = ParseDecimal(p);
      record->zonePresent = true;
    }
  }
  return true;
}

bool ParseGpsPosition(GpsRecord* record, const char16_t* text) {
  if (!record || !text || !*text) return false;
  const char16_t* p = text;
  GpsRecord g{};

  g.latDegrees = ParseDecimal(p);
  SkipOne(p);
  g.latMinutes = ParseDecimal(p);
  SkipOne(p);
  g.latSeconds = static_cast<float>(ParseReal(p));
  while (*p == u'"' || *p == u' ') ++p;
  if (!*p) return false;
  g.latRef = (*p == u'S' || *p == u's' || *p == u'-') ? 'S' : 'N';
  ++p;
  while (*p == u',' || *p == u' ') ++p;
  if (!*p) return false;

  g.lonDegrees = ParseDecimal(p);
  SkipOne(p);
  g.lonMinutes = ParseDecimal(p);
  SkipOne(p);
  g.lonSeconds = static_cast<float>(ParseReal(p));
  while (*p == u'"' || *p == u' ') ++p;
  if (!*p) return false;
  g.lonRef = (*p == u'W' || *p == u'w' || *p == u'-') ? 'W' : 'E';
  ++p;
  while (*p == u',' || *p == u' ') ++p;

  g.altitude = static_cast<float>(ParseReal(p));
  *record = g;
  return true;
}

bool ParsePixelDensity(uint32_t pair[2], const char16_t* text, int unit) {
  if (!pair || !text || !*text || (unit != 0 && unit != 1)) return false;
  const char16_t* p = text;
  const int32_t horizontal = ParseDecimal(p);
  if (horizontal <= 0) return false;
  int32_t vertical = 0;
  SkipBlanks(p);
  if (*p == u'x') {
    ++p;
    SkipBlanks(p);
    vertical = ParseDecimal(p);
    SkipBlanks(p);
  }
  if (vertical < 0) return false;
  if (vertical == 0) vertical = horizontal;

  const bool perInch = EqualsIgnoreCase(p, "ppi");
  if (!perInch && !EqualsIgnoreCase(p, "ppm")) return false;
  uint32_t h = static_cast<uint32_t>(horizontal), v = static_cast<uint32_t>(vertical);
  if (perInch && unit == 0) {
    h = ScaleDensity(h, 39.37008f);
    v = ScaleDensity(v, 39.37008f);
  } else if (!perInch && unit == 1) {
    h = ScaleDensity(h, 0.0254f);
    v = ScaleDensity(v, 0.0254f);
  }
  pair[0] = h;
  pair[1] = v;
  return true;
}

void FormatFileTime(char16_t* out, size_t capacity, plat::FileTime time) {
  // FILETIME counts 100-ns ticks from 1601-01-01 UTC; whole seconds and days are split off in
  // integers so that no rounding can carry a second into the next minute.
  const uint64_t seconds = time / 10000000u;
  const uint64_t days = seconds / 86400u;
  const uint32_t secondOfDay = static_cast<uint32_t>(seconds % 86400u);
  const int hour = static_cast<int>(secondOfDay / 3600u);
  const int minute = static_cast<int>(secondOfDay / 60u % 60u);
  const int second = static_cast<int>(secondOfDay % 60u);

  // Civil date from a day count: shift to an era that starts on 1 March 0000, so that leap days
  // fall at the end of each year. 1601-01-01 is day 584694 of that count.
  const int64_t z = static_cast<int64_t>(days) + 584694;
  const int64_t era = z / 146097;
  const int64_t dayOfEra = z - era * 146097;
  const int64_t yearOfEra =
      (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  const int day = static_cast<int>(dayOfYear - (153 * mp + 2) / 5 + 1);
  const int month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  const int year = static_cast<int>(yearOfEra + era * 400 + (month <= 2 ? 1 : 0));

  char text[64];
  std::snprintf(text, sizeof text, "%d-%c%c-%c%c, %c%c:%c%c:%c%c", year, '0' + month / 10,
                '0' + month % 10, '0' + day / 10, '0' + day % 10, '0' + hour / 10,
                '0' + hour % 10, '0' + minute / 10, '0' + minute % 10, '0' + second / 10,
                '0' + second % 10);
  CopyOut(out, capacity, text);
}

void FormatFileSize(char16_t* out, size_t capacity, uint64_t size) {
  char text[32];
  std::snprintf(text, sizeof text, "%" PRIu64, size);
  CopyOut(out, capacity, text);
}
