// Fuzzes the metadata record and the metadata parsers.
//
// The input is a short program of record operations followed by a payload. Raw fields point into
// a heap block of exactly the payload's size (counted fields) or into a copy that ends in NULs
// (NUL-terminated fields), so AddressSanitizer reports a read past a field. Afterwards the payload
// is handed, NUL-terminated, to every parser and formatter.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "core/text/TextInfo.h"
#include "core/text/TextParse.h"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

size_t Length16(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

uint32_t UnitAt(const unsigned char* p, size_t i, bool wide) {
  if (!wide) return p[i];
  char16_t u;
  std::memcpy(&u, p + 2 * i, 2);
  return u;
}

// Has and Get agree, and the recorded length is the text's.
void CheckField(rgFileTextInfo& info, TextField f) {
  const bool has = info.Has(f);
  const char16_t* text = info.Get(f);
  if (f >= kTextFieldCount) {
    CHECK(!has && !text);
    return;
  }
  CHECK(has == (text && text[0] != 0));
  if (text) CHECK(info.LengthOf(f) == Length16(text));
}

void CheckImageRecord(rgImageTextInfo& image) {
  for (int id = 0; id < kTextFieldCount; ++id) {
    const auto f = static_cast<TextField>(id);
    const char16_t* text = image.Get(f);
    CHECK(image.Has(f) == (text != nullptr));
    if (!text) continue;
    // Leading blanks are skipped; a leading control character turns into one.
    CHECK(text[0] != 0);
    for (const char16_t* p = text; *p; ++p) CHECK(*p >= u' ');
  }
}

// days since 1601-01-01 of a civil date (the inverse of the formatter's split).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 584694;
}

void FuzzFormatters(const uint8_t* data, size_t size, size_t capacity) {
  uint64_t time = 0;
  std::memcpy(&time, data, size < 8 ? size : 8);

  std::unique_ptr<char16_t[]> out(new char16_t[capacity]);
  FormatFileTime(out.get(), capacity, time);
  const size_t n = Length16(out.get());
  CHECK(n < capacity);

  char16_t full[64];
  FormatFileTime(full, 64, time);
  CHECK(std::memcmp(out.get(), full, n * 2) == 0);
  // "Y-MM-DD, hh:mm:ss": read the fields back and rebuild the tick count's whole seconds.
  char text[64];
  const size_t len = Length16(full);
  CHECK(len < sizeof text);
  for (size_t i = 0; i <= len; ++i) text[i] = static_cast<char>(full[i]);
  long long year;
  unsigned month, day, hour, minute, second;
  int used = 0;
  CHECK(std::sscanf(text, "%lld-%2u-%2u, %2u:%2u:%2u%n", &year, &month, &day, &hour, &minute,
                    &second, &used) == 6);
  CHECK(static_cast<size_t>(used) == len);
  CHECK(len >= 20 && text[len - 9] == ' ' && text[len - 3] == ':');
  CHECK(month >= 1 && month <= 12 && day >= 1 && day <= 31);
  CHECK(hour < 24 && minute < 60 && second < 60);
  const int64_t days = DaysFromCivil(year, month, day);
  CHECK(days >= 0);
  const uint64_t seconds = static_cast<uint64_t>(days) * 86400 + hour * 3600 + minute * 60 + second;
  CHECK(seconds == time / 10000000u);

  FormatFileSize(out.get(), capacity, time);
  CHECK(Length16(out.get()) < capacity);
  char16_t size16[32];
  FormatFileSize(size16, 32, time);
  char expected[32];
  std::snprintf(expected, sizeof expected, "%llu", static_cast<unsigned long long>(time));
  for (size_t i = 0;; ++i) {
    CHECK(size16[i] == static_cast<char16_t>(expected[i]));
    if (!expected[i]) break;
  }
}

void FuzzParsers(const char16_t* text, size_t n) {
  const char16_t* cursor = text;
  const int32_t value = ParseDecimal(cursor);
  CHECK(cursor >= text && cursor <= text + n);
  (void)value;
  CHECK(CountDigits(text) >= 0 && static_cast<size_t>(CountDigits(text)) <= n);

  DateTimeRecord date;
  if (ParseDateTime(&date, text)) {
    CHECK(date.year >= 0 && date.month >= 1 && date.month <= 12 && date.day >= 1 &&
          date.day <= 31);
    if (date.timePresent) {
      CHECK(date.hour >= 0 && date.hour <= 24 && date.minute >= 0 && date.minute <= 59 &&
            date.second >= 0 && date.second <= 59);
    } else {
      CHECK(!date.zonePresent);
    }
  }

  GpsRecord gps;
  if (ParseGpsPosition(&gps, text)) {
    CHECK(gps.latRef == 'N' || gps.latRef == 'S');
    CHECK(gps.lonRef == 'E' || gps.lonRef == 'W');
  }

  for (int unit = 0; unit < 2; ++unit) {
    uint32_t pair[2] = {0, 0};
    if (ParsePixelDensity(pair, text, unit)) CHECK(pair[0] || unit == 1);
  }

  const uint8_t code = ParseOrientation(text);
  const char16_t* name = GetOrientationName(code);
  CHECK(name != nullptr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const size_t opCount = data[0] % 12;
  const size_t capacity = 1 + data[1] % 48;
  constexpr size_t kOpSize = 5;
  size_t pos = 2;
  if (size < pos + opCount * kOpSize) return 0;
  const uint8_t* ops = data + pos;
  pos += opCount * kOpSize;
  const uint8_t* payload = data + pos;
  const size_t payloadSize = size - pos;

  // Counted fields point into a block of exactly the payload; NUL-terminated ones into a copy
  // followed by three NUL bytes, which ends UTF-16 text at either byte parity.
  std::unique_ptr<unsigned char[]> exact(new unsigned char[payloadSize ? payloadSize : 1]);
  if (payloadSize) std::memcpy(exact.get(), payload, payloadSize);
  std::unique_ptr<unsigned char[]> terminated(new unsigned char[payloadSize + 3]);
  if (payloadSize) std::memcpy(terminated.get(), payload, payloadSize);
  std::memset(terminated.get() + payloadSize, 0, 3);

  // Texts for Set: the payload widened byte by byte, NUL-terminated.
  std::unique_ptr<char16_t[]> widened(new char16_t[payloadSize + 1]);
  for (size_t i = 0; i < payloadSize; ++i) widened[i] = payload[i];
  widened[payloadSize] = 0;

  {
    rgFileTextInfo info;
    rgFileTextInfo shared;
    rgImageTextInfo image;
    for (size_t k = 0; k < opCount; ++k) {
      const uint8_t* op = ops + k * kOpSize;
      const auto field = static_cast<TextField>(op[1] % (kTextFieldCount + 2));
      const int kind = op[2] % 4;  // 3 is no kind
      const size_t offset = payloadSize ? (op[3] | (op[4] << 8)) % payloadSize : 0;
      const bool wide = kind == RAW_UTF16;
      switch (op[0] % 8) {
        case 0: {  // counted raw field inside the exact block
          const size_t room = wide ? (payloadSize - offset) / 2 : payloadSize - offset;
          if (room == 0) break;
          const uint32_t length = 1 + static_cast<uint32_t>((op[0] >> 3) + op[4]) % room;
          const unsigned char* p = exact.get() + offset;
          info.SetRawField(field, p, length, kind);
          if (field < kTextFieldCount && info.Has(field)) {
            const uint32_t stored = info.LengthOf(field);
            CHECK(stored >= 1 && stored <= length);
            for (uint32_t i = 0; i < stored; ++i) CHECK(UnitAt(p, i, wide) != 0);
            CHECK(UnitAt(p, stored - 1, wide) != u' ');
          }
          break;
        }
        case 1:  // NUL-terminated raw field
          info.SetRawField(field, terminated.get() + offset, 0, kind);
          break;
        case 2:
          info.SetRawField(field, nullptr, op[3], kind);
          CHECK(!info.Has(field));
          break;
        case 3:
          CheckField(info, field);
          break;
        case 4:
          info.Set(field, widened.get() + offset);
          CheckField(info, field);
          break;
        case 5:
          shared.ShareFrom(info);
          for (int id = 0; id < kTextFieldCount + 2; ++id) CheckField(shared, TextField(id));
          break;
        case 6:
          image.Assign(&info);
          CheckImageRecord(image);
          image.Set(field, widened.get() + offset);
          CheckImageRecord(image);
          break;
        case 7:
          info.Clear();
          break;
      }
    }
    for (int id = 0; id < kTextFieldCount + 2; ++id) CheckField(info, TextField(id));
    // `shared` borrows from `info`; it goes first.
    shared.Clear();
  }

  // Parsers: the payload as 8-bit text widened per byte, and as raw UTF-16 units.
  FuzzParsers(widened.get(), payloadSize);
  const size_t units = payloadSize / 2;
  std::unique_ptr<char16_t[]> raw(new char16_t[units + 1]);
  std::memcpy(raw.get(), payload, units * 2);
  raw[units] = 0;
  FuzzParsers(raw.get(), units);

  FuzzFormatters(payload, payloadSize, capacity);
  return 0;
}
