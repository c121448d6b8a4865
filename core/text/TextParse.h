// Parsers and formatters of metadata text shared by readers, writers and the application.
#pragma once
#include <cstdint>

#include "platform/File.h"

struct DateTimeRecord {
  int32_t year, month, day;
  bool timePresent;
  int32_t hour, minute, second;
  bool zonePresent;
  int32_t zoneHours, zoneMinutes;
};

struct GpsRecord {
  int32_t latDegrees, latMinutes;
  float latSeconds;
  uint8_t latRef;  // 'N' or 'S'
  int32_t lonDegrees, lonMinutes;
  float lonSeconds;
  uint8_t lonRef;  // 'E' or 'W'
  float altitude;
};

// Orientation codes as stored in text field 15.
uint8_t ParseOrientation(const char16_t* text);
const char16_t* GetOrientationName(uint8_t code);  // null for codes without a name

int CountDigits(const char16_t* text);
// Reads an optional sign and digits after blanks; saturates at the 32-bit limits.
int32_t ParseDecimal(const char16_t*& cursor);
bool ParseDateTime(DateTimeRecord* record, const char16_t* text);
bool ParseGpsPosition(GpsRecord* record, const char16_t* text);
// unit 0 asks for pixels per metre, 1 for pixels per inch.
bool ParsePixelDensity(uint32_t pair[2], const char16_t* text, int unit);
// "YYYY-MM-DD, hh:mm:ss" of a FILETIME (UTC, no conversion); capacity in units.
void FormatFileTime(char16_t* out, size_t capacity, plat::FileTime time);
void FormatFileSize(char16_t* out, size_t capacity, uint64_t size);
