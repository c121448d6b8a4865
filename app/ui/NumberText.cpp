#include "app/ui/NumberText.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iterator>

#include "core/text/TextParse.h"

namespace {

// The first units of text, with every unit beyond ASCII as "?" (no digit, sign or blank).
template <size_t N>
void Narrow(const char16_t* text, char (&narrow)[N]) {
  size_t i = 0;
  for (; text && i + 1 < N && text[i]; ++i)
    narrow[i] = text[i] < 0x80 ? static_cast<char>(text[i]) : '?';
  narrow[i] = 0;
}

}  // namespace

plat::WString NumberText(int32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", value);
  return plat::Widen(text);
}

int32_t ParseNumberText(const char16_t* text, int32_t def) {
  // The first 63 units, as the edit shows them.
  char16_t window[64];
  size_t n = 0;
  for (; text && n + 1 < std::size(window) && text[n]; ++n) window[n] = text[n];
  window[n] = 0;
  // "%d": blanks, an optional sign, digits; nothing read keeps the default.
  const char16_t* p = window;
  while (*p == u' ' || *p == u'\t' || *p == u'\n' || *p == u'\r') ++p;
  const char16_t* digits = p;
  if (*digits == u'+' || *digits == u'-') ++digits;
  if (*digits < u'0' || *digits > u'9') return def;
  return ParseDecimal(p);  // saturated to 32 bits
}

plat::WString HundredthsText(int32_t value) {
  char text[48];
  std::snprintf(text, sizeof text, "%.2lf", value * 0.01);
  return plat::Widen(text);
}

int32_t ParseThousandths(const char16_t* text, int32_t def) {
  char narrow[128];
  Narrow(text, narrow);
  double value = def * 0.001;
  char* end = nullptr;
  const double read = std::strtod(narrow, &end);
  if (end != narrow && std::isfinite(read)) value = read;
  double scaled = value * 1000.0;
  scaled = scaled >= 0 ? scaled + 0.499 : scaled - 0.499;
  if (!(scaled < 2147483647.0)) return INT32_MAX;
  if (!(scaled > -2147483648.0)) return INT32_MIN;
  return static_cast<int32_t>(scaled);
}

plat::WString SizeText(uint32_t width, uint32_t height) {
  char text[48];
  std::snprintf(text, sizeof text, "%d x %d", static_cast<int32_t>(width),
                static_cast<int32_t>(height));
  return plat::Widen(text);
}

bool ParseSizeText(const char16_t* text, uint32_t* width, uint32_t* height) {
  char narrow[64];
  Narrow(text, narrow);
  // "%d x %d": blanks, a number, blanks, "x", blanks, a number. strtoll saturates, so a long
  // row of digits stays a (too large) number instead of wrapping.
  const char* p = narrow;
  char* end = nullptr;
  const long long w = std::strtoll(p, &end, 10);
  if (end == p) return false;
  p = end;
  while (*p == ' ' || *p == '\t') ++p;
  if (*p != 'x') return false;
  ++p;
  const long long h = std::strtoll(p, &end, 10);
  if (end == p) return false;
  // A side below 1 is no size.
  if (w < 1 || h < 1 || w > INT32_MAX || h > INT32_MAX) return false;
  *width = static_cast<uint32_t>(w);
  *height = static_cast<uint32_t>(h);
  return true;
}
