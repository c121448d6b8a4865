/*
 * Reads the EXIF and GPS tags of a TIFF-structured block into text fields, and writes text fields
 * back out as such a block. Reading takes its byte-order readers from the block's header, walks
 * IFD0, follows the EXIF and GPS sub-IFD pointers once each, and turns their values into text,
 * checking every offset against the block's end first. Writing plans before it writes: PlanSubIfd
 * and PlanBlock fix each entry and the bytes stored after each IFD, the size functions report that
 * total, and the writers replay the same plan, little-endian, into a buffer of that size.
 */
#include "formats/metadata/Exif.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/image/Image.h"
#include "core/text/TextConvert.h"
#include "core/text/TextParse.h"

// Tags shown as text in the EXIF sub-IFD, each with the TIFF type it must have and the field it
// fills. Both reading and writing loop until the row whose tag is 0, so that row must stay last.
const ExifTagRow kExifTagTable[11] = {
    {33434, 5, TF_EXPOSURETIME}, {33437, 5, TF_FNUMBER},       {34855, 3, TF_ISO},
    {37377, 10, TF_SHUTTERSPEED}, {37378, 5, TF_APERTURE},      {37386, 5, TF_FOCALLENGTH},
    {37380, 10, TF_EXPOSUREBIAS}, {37385, 3, TF_FLASH},         {41986, 3, TF_EXPOSUREMODE},
    {41987, 3, TF_WHITEBALANCE},  {0, 0, 38},
};

namespace {

constexpr uint16_t kTagExifIfd = 34665;
constexpr uint16_t kTagGpsIfd = 34853;
constexpr uint16_t kTagOrientation = 274;
constexpr uint16_t kTagExifVersion = 36864;
constexpr uint16_t kTagXResolution = 282;
constexpr uint16_t kTagYResolution = 283;
constexpr uint16_t kTagResolutionUnit = 296;
constexpr uint16_t kTagYCbCrPositioning = 531;
constexpr uint16_t kTagComponentsConfiguration = 37121;
constexpr uint16_t kTagFlashpixVersion = 40960;
constexpr uint16_t kTagColorSpace = 40961;
constexpr uint16_t kTagPixelXDimension = 40962;
constexpr uint16_t kTagPixelYDimension = 40963;

// True when [offset, offset + size) lies inside [base, end).
bool InBlock(const uint8_t* base, const uint8_t* end, uint64_t offset, uint64_t size) {
  if (end < base) return false;
  const uint64_t available = static_cast<uint64_t>(end - base);
  // Written as a comparison against the space left, so a huge offset plus size cannot wrap round:
  // with 100 bytes available, offset 96 and size 4 fit, but size 5 does not.
  return offset <= available && size <= available - offset;
}

struct Entry {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  // For values of more than 4 bytes, this field holds their offset from base instead; ValueData
  // tells the two cases apart.
  const uint8_t* value;  // the 4-byte value field
};

// Visits the entries of the IFD at start; every entry visited lies wholly inside the block.
template <typename Visit>
void WalkIfd(const uint8_t* base, const uint8_t* start, const uint8_t* end, ReadU16Fn r16,
             ReadU32Fn r32, Visit visit) {
  // The entry count alone takes 2 bytes, so a start with less than that before end gives no
  // entries.
  if (!start || start < base || start > end || end - start < 2) return;
  const uint8_t* p = start;
  const uint32_t n = r16(p);
  // n is read from the block and may be larger than the number of entries present; the check below
  // stops the walk at the last whole entry.
  for (uint32_t i = 0; i < n; ++i) {
    if (end - p < 12) break;  // an entry is 12 bytes
    Entry e;
    e.tag = r16(p);
    e.type = r16(p);
    e.count = r32(p);
    // value keeps the field's address, so a visitor can read it either as inline data or as an
    // offset.
    e.value = p;
    p += 4;
    visit(e);
  }
}

// The address of count units of size bytes of an entry's value: inline when they fit in the
// value field, else at the offset; null when outside the block.
const uint8_t* ValueData(const Entry& e, uint32_t unitSize, const uint8_t* base,
                         const uint8_t* end, ReadU32Fn r32) {
  // Computed in 64 bits so a large count cannot overflow. For example, 3 rationals of 8 bytes give
  // 24, which is too many for the field, so the field is read as an offset.
  const uint64_t bytes = static_cast<uint64_t>(e.count) * unitSize;
  if (bytes <= 4) return e.value;
  const uint8_t* p = e.value;
  const uint32_t offset = r32(p);
  if (!InBlock(base, end, offset, bytes)) return nullptr;
  return base + offset;
}

// True when the counted text holds a character other than a blank before its first NUL.
bool HasText(const uint8_t* p, uint32_t n) {
  // Stops at the first NUL or after n bytes, whichever comes first, so unterminated text is not
  // read past its count. Empty or all-blank text counts as none.
  for (uint32_t i = 0; i < n && p[i]; ++i) {
    if (p[i] != ' ') return true;
  }
  return false;
}

// Widens ASCII text to UTF-16 byte by byte, cutting it at 95 characters so the terminator always
// fits the 96-unit buffer.
void SetAscii16(rgITextInfo* info, TextField field, const char* text) {
  char16_t wide[96];
  size_t i = 0;
  for (; text[i] && i + 1 < sizeof(wide) / sizeof(wide[0]); ++i) {
    wide[i] = static_cast<unsigned char>(text[i]);
  }
  wide[i] = 0;
  info->Set(field, wide);
}

int32_t ClampToInt(double v) {
  // NaN fails v == v and gives 0. Values past the int32 range are pinned to plus or minus
  // 2147483647 before the cast.
  if (!(v == v)) return 0;
  if (v > 2147483647.0) return 2147483647;
  if (v < -2147483647.0) return -2147483647;
  return static_cast<int32_t>(v);
}

// ---- GPS reading ----

struct GpsValues {
  // Degrees, minutes and seconds of each coordinate as read from the rationals. The refs keep the
  // raw first byte of the reference text, which is 0 when absent.
  float lat[3];
  float lon[3];
  float altitude;
  uint8_t latRef, lonRef, altitudeRef;
};

// Splits degrees and minutes that carry fractions down to the next unit.
void Normalise(float v[3]) {
  // Only degrees and minutes are split, so a fraction ends up in seconds: {12.5, 0, 0} becomes
  // {12, 30, 0}, and minutes of 30.25 would add 15 to the seconds.
  for (int i = 0; i < 2; ++i) {
    const double whole = std::trunc(static_cast<double>(v[i]));
    const double fraction = static_cast<double>(v[i]) - whole;
    if (fraction != 0) {
      v[i] = static_cast<float>(whole);
      v[i + 1] = static_cast<float>(v[i + 1] + fraction * 60.0);
    }
  }
}

// "D°M'S.hh\" R": seconds are rounded to hundredths as a whole, so a value such as 12.996
// gives 13.00 (never a tenths digit followed by 10 hundredths).
int FormatCoordinate(char* out, size_t size, const float v[3], uint8_t ref) {
  // The seconds are rounded once to a whole number of hundredths, and that integer is then split
  // into digits; a negative value prints with a leading '-', and a missing ref prints as a blank.
  const int32_t hundredths = ClampToInt(std::round(static_cast<double>(v[2]) * 100.0));
  const int32_t magnitude = hundredths < 0 ? -hundredths : hundredths;
  return std::snprintf(out, size, "%d\xB0%d'%s%d.%d%d\" %c",
                       ClampToInt(std::round(static_cast<double>(v[0]))),
                       ClampToInt(std::round(static_cast<double>(v[1]))),
                       hundredths < 0 ? "-" : "", magnitude / 100, (magnitude / 10) % 10,
                       magnitude % 10, ref ? static_cast<char>(ref) : ' ');
}

void StoreGpsText(rgITextInfo* info, GpsValues& g) {
  // All-zero values mean the block gave no position, so nothing is stored. Any non-finite part
  // also stores nothing.
  bool any = g.altitude != 0;
  for (int i = 0; i < 3; ++i) any = any || g.lat[i] != 0 || g.lon[i] != 0;
  if (!any) return;
  for (int i = 0; i < 3; ++i) {
    if (!std::isfinite(g.lat[i]) || !std::isfinite(g.lon[i])) return;
  }
  if (!std::isfinite(g.altitude)) return;
  // Normalise runs only after the checks, because it changes g in place.
  Normalise(g.lat);
  Normalise(g.lon);
  char text[160];
  int n = FormatCoordinate(text, sizeof(text), g.lat, g.latRef);
  // The parts are appended one after another, with n tracking the end of the text so far.
  n += std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), ", ");
  n += FormatCoordinate(text + n, sizeof(text) - static_cast<size_t>(n), g.lon, g.lonRef);
  // The altitude is written as a sign taken from altitudeRef (nonzero gives '-') and the rounded
  // magnitude: ref 1 with 12.6 gives "-13m".
  std::snprintf(text + n, sizeof(text) - static_cast<size_t>(n), ", %c%dm",
                g.altitudeRef ? '-' : '+',
                ClampToInt(std::round(std::fabs(static_cast<double>(g.altitude)))));
  char16_t wide[160];
  // The degree sign is a CP1252 byte, so the text is converted from that code page rather than
  // widened byte by byte.
  Cp1252ToUtf16(wide, text, 160, -1);
  info->Set(TF_GPS, wide);
}

bool AllFinite(const float* v, uint32_t n) {
  for (uint32_t i = 0; i < n; ++i) {
    if (!std::isfinite(v[i])) return false;
  }
  return true;
}

}  // namespace

// ---- Reading ----

void ReadExifBlock(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end) {
  // A null reader, reversed bounds or a block under 11 bytes stops before anything is read.
  if (!reader || !begin || end < begin || end - begin < 11) return;
  const uint8_t* p = begin;
  ReadU16Fn r16;
  ReadU32Fn r32;
  // CheckTiffHeader chooses the byte-order readers used for every later read of the block. The
  // offset of the first IFD comes next and is relative to begin, as are all offsets in the block.
  if (CheckTiffHeader(p, &r16, &r32, nullptr) != RG_OK) return;
  const uint32_t ifd0 = r32(p);
  // Only the 2-byte entry count is checked here; WalkIfd bounds each entry itself.
  if (!InBlock(begin, end, ifd0, 2)) return;
  ReadExifIfd(reader, begin, begin + ifd0, end, r16, r32);
}

void ReadExifIfd(rgFileTextInfo* reader, const uint8_t* base, const uint8_t* ifdStart,
                 const uint8_t* end, ReadU16Fn r16, ReadU32Fn r32) {
  // Each sub-IFD is walked once, however many entries point at it.
  bool exifDone = false, gpsDone = false;
  WalkIfd(base, ifdStart, end, r16, r32, [&](const Entry& e) {
    // ASCII entries whose tag maps to a text field go through SetAsciiTagField. Blank text, or
    // text outside the block, is skipped.
    if (e.type == 2 && TiffTagToField(e.tag) < kTextFieldCount) {
      const uint8_t* text = ValueData(e, 1, base, end, r32);
      if (text && HasText(text, e.count)) {
        SetAsciiTagField(reader, e.tag, reinterpret_cast<const char*>(text), e.count);
      }
    } else if (e.tag == kTagOrientation && e.type == 3 && e.count == 1) {
      // A single SHORT orientation is looked up by name and stored only when no orientation has
      // been set yet, so an earlier value wins.
      const uint8_t* v = e.value;
      const char16_t* name = GetTiffOrientationName(r16(v));
      if (name && !reader->Has(TF_ORIENTATION)) {
        uint32_t n = 0;
        while (name[n]) ++n;
        reader->SetRawField(TF_ORIENTATION, name, n, RAW_UTF16);
      }
    } else if ((e.tag == kTagExifIfd || e.tag == kTagGpsIfd) && e.type == 4) {
      const uint8_t* v = e.value;
      const uint32_t offset = r32(v);
      // A pointer outside the block skips only this entry: returning from the lambda moves the
      // walk on to the next one.
      if (!InBlock(base, end, offset, 2)) return;
      if (e.tag == kTagExifIfd && !exifDone) {
        exifDone = true;
        ReadExifSubIfd(reader, base, base + offset, end, r16, r32);
      } else if (e.tag == kTagGpsIfd && !gpsDone) {
        gpsDone = true;
        ReadGpsIfd(reader, base, base + offset, end, r16, r32);
      }
    }
  });
}

void ReadExifSubIfd(rgFileTextInfo* reader, const uint8_t* base, const uint8_t* ifdStart,
                    const uint8_t* end, ReadU16Fn r16, ReadU32Fn r32) {
  // The original-date tag outranks the alternative one. An alternative seen after it is ignored,
  // while one seen before it is overwritten when the original arrives.
  bool haveOriginalDate = false;
  WalkIfd(base, ifdStart, end, r16, r32, [&](const Entry& e) {
    if ((e.tag == kExifTagDateTimeOriginal || e.tag == kExifTagDateAlternative) && e.type == 2) {
      // Texts under 5 bytes are skipped and leave the field as it was.
      if (e.count < 5 || (e.tag == kExifTagDateAlternative && haveOriginalDate)) return;
      const uint8_t* text = ValueData(e, 1, base, end, r32);
      if (!text || text[0] == 0 || !HasText(text, e.count)) return;
      reader->SetRawField(TF_DATECREATED, text, e.count, RAW_CP1252);
      if (e.tag == kExifTagDateTimeOriginal) haveOriginalDate = true;
      return;
    }
    // Only the first table row with this tag is used. A wrong type or a zero count drops the entry
    // without trying other rows.
    for (const ExifTagRow* row = kExifTagTable; row->tag; ++row) {
      if (row->tag != e.tag) continue;
      if (row->type != e.type || e.count == 0) return;
      char text[64];
      if (e.type == 3) {
        const uint8_t* v = ValueData(e, 2, base, end, r32);
        if (!v) return;
        // Only the first SHORT is shown, in decimal, so an ISO of 200 becomes "200".
        std::snprintf(text, sizeof(text), "%d", static_cast<int>(r16(v)));
      } else {
        float value;
        // The last argument selects signed rationals for type 10 (SRATIONAL).
        if (!ReadRationals(&value, 1, e.value, base, end, r32, e.type == 10)) return;
        // A zero denominator gives no number to show: the field keeps its value.
        if (!std::isfinite(value)) return;
        // Three decimals, with a unit for two fields: an exposure of 1/250 shows as "0.004 s", and
        // a focal length of 50/1 as "50.000 mm".
        std::snprintf(text, sizeof(text), "%.3f%s", static_cast<double>(value),
                      row->field == TF_EXPOSURETIME ? " s"
                      : row->field == TF_FOCALLENGTH ? " mm"
                                                     : "");
      }
      SetAscii16(reader, row->field, text);
      return;
    }
  });
}

void ReadGpsIfd(rgFileTextInfo* reader, const uint8_t* base, const uint8_t* ifdStart,
                const uint8_t* end, ReadU16Fn r16, ReadU32Fn r32) {
  // Zeroed so that tags absent from the IFD read as 0, which StoreGpsText takes as no position.
  GpsValues g = {};
  WalkIfd(base, ifdStart, end, r16, r32, [&](const Entry& e) {
    switch (e.tag) {
      // GPS tags 1 and 3 are the latitude and longitude references; only their first byte is kept.
      case 1:
      case 3:
        if (e.type == 2 && e.count > 0) {
          const uint8_t* v = ValueData(e, 1, base, end, r32);
          if (v) (e.tag == 1 ? g.latRef : g.lonRef) = v[0];
        }
        break;
      case 2:
      case 4:
        // A coordinate needs three rationals. It is copied only when all three read and are
        // finite, so a bad entry leaves the zeros in place.
        if (e.type == 5 && e.count >= 3) {
          float v[3];
          if (ReadRationals(v, 3, e.value, base, end, r32, false) && AllFinite(v, 3)) {
            std::memcpy(e.tag == 2 ? g.lat : g.lon, v, sizeof(v));
          }
        }
        break;
      case 5:
        // The altitude reference is a BYTE, so it sits in the first byte of the value field.
        if (e.type == 1 && e.count >= 1) g.altitudeRef = e.value[0];
        break;
      case 6:
        if (e.type == 5 && e.count >= 1) {
          float v;
          if (ReadRationals(&v, 1, e.value, base, end, r32, false) && std::isfinite(v)) {
            g.altitude = v;
          }
        }
        break;
      default:
        break;
    }
  });
  // The text is built only after the whole IFD is walked, because its parts may come in any order.
  StoreGpsText(reader, g);
}

// ---- Writing ----

namespace {

// Little-endian, matching the 'II' header that WriteExifBlock writes. Only the low 16 bits of v
// are kept.
void Put16(uint8_t*& p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p += 2;
}
void Put32(uint8_t*& p, uint32_t v) {
  Put16(p, v & 0xFFFF);
  Put16(p, v >> 16);
}
// An IFD entry is 12 bytes: tag, type, count, and the 4-byte value or offset.
void PutEntry(uint8_t*& p, uint32_t tag, uint32_t type, uint32_t count, uint32_t value) {
  Put16(p, tag);
  Put16(p, type);
  Put32(p, count);
  Put32(p, value);
}

// Narrow copy of a field for number parsing (non-ASCII becomes '?').
void Narrow(char* out, size_t size, const char16_t* text) {
  size_t i = 0;
  // The output is always terminated, keeping at most size - 1 characters; a null text gives an
  // empty string.
  for (; text && text[i] && i + 1 < size; ++i) out[i] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
  out[i] = 0;
}

// The number a text stands for: a decimal number, or "n/d" as a fraction.
double ParseNumber(const char16_t* text) {
  char buffer[64];
  Narrow(buffer, sizeof(buffer), text);
  char* after = nullptr;
  // "1/250" reads 1, finds '/', divides by 250 and gives 0.004. A missing or zero denominator
  // leaves the numerator, and text with no number gives 0.
  double v = std::strtod(buffer, &after);
  if (after && *after == '/') {
    char* after2 = nullptr;
    const double d = std::strtod(after + 1, &after2);
    if (after2 != after + 1 && d != 0) v /= d;
  }
  return std::isfinite(v) ? v : 0.0;
}

// Blanks are skipped first, so " 200" counts as numeric but "-1" does not.
bool IsNumeric(const char16_t* text) {
  while (*text == u' ') ++text;
  return *text >= u'0' && *text <= u'9';
}

// The SHORT value a field's text writes; -1 when the text gives no value to write.
int32_t ShortValue(TextField field, const char16_t* text) {
  const size_t length = [&] {
    size_t n = 0;
    while (text[n]) ++n;
    return n;
  }();
  // Numbers, as the reader stores them, are written back as they are.
  if (IsNumeric(text)) {
    const char16_t* p = text;
    const int32_t v = ParseDecimal(p);
    // The parsed value is pinned to the SHORT range, so anything above 65535 is written as 65535.
    return v < 0 ? 0 : v > 65535 ? 65535 : v;
  }
  switch (field) {
    // A non-numeric ISO text is written as 0 rather than left out.
    case TF_ISO:
      return 0;
    case TF_FLASH: {
      // Text starting with 'F' gives 1, plus 0x40 when its ninth character is 'R'; any other text
      // gives 0.
      if (text[0] != u'F') return 0;
      return 1 + ((length >= 9 && text[8] == u'R') ? 0x40 : 0);
    }
    case TF_EXPOSUREMODE:
      // 'A' gives 2 when the text is longer than 4 characters, and 0 otherwise.
      if (text[0] == u'A') return length > 4 ? 2 : 0;
      if (text[0] == u'M') return 1;  // Manual
      return -1;  // no known mode: not written
    case TF_WHITEBALANCE:
      // Text starting with 'A' gives 0; anything else gives 1.
      return text[0] == u'A' ? 0 : 1;
    default:
      return -1;
  }
}

// One sub-IFD entry before layout. The member that carries the value depends on the type, and a
// non-null date marks the 20-byte ASCII date.
struct SubIfdItem {
  uint16_t tag;
  uint16_t type;
  uint32_t count;
  uint32_t inlineValue;  // SHORT or LONG values, or the 4 bytes of an UNDEFINED value
  int32_t numerator;     // rationals (denominator 1000)
  const char16_t* date;
};

// At most 17 items can be added (version, date, ten table tags, five JPEG tags), which fits the 20
// slots. dataSize counts the bytes stored after the entries.
struct SubIfdPlan {
  SubIfdItem items[20];
  uint32_t count = 0;
  uint32_t dataSize = 0;
};

// The 4 bytes of an UNDEFINED value, as they are stored (in file order).
constexpr uint32_t Bytes4(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  return uint32_t{a} | uint32_t{b} << 8 | uint32_t{c} << 16 | uint32_t{d} << 24;
}

// Builds the entry list from the text fields. A null info, or a plan holding only the version,
// leaves count 0, which SubIfdSize and WriteSubIfd both read as no sub-IFD.
void PlanSubIfd(SubIfdPlan* plan, rgITextInfo* info, const ExifJpegTags* jpeg) {
  plan->count = 0;
  plan->dataSize = 0;
  if (!info) return;
  // The version entry is always added first, then dropped below if nothing else joins it.
  plan->items[plan->count++] = {kTagExifVersion, 7, 4, Bytes4('0', '2', '2', '0'), 0, nullptr};
  if (info->Has(TF_DATECREATED)) {
    plan->items[plan->count++] = {kExifTagDateTimeOriginal, 2, 20, 0, 0,
                                  info->Get(TF_DATECREATED)};
    // The date is always stored as 20 bytes outside the entry, whatever the length of its text.
    plan->dataSize += 20;
  }
  for (const ExifTagRow* row = kExifTagTable; row->tag; ++row) {
    if (!info->Has(row->field)) continue;
    const char16_t* text = info->Get(row->field);
    if (!text) continue;
    SubIfdItem item = {row->tag, row->type, 1, 0, 0, nullptr};
    if (row->type == 3) {
      const int32_t v = ShortValue(row->field, text);
      // A text that ShortValue cannot map is left out rather than written as 0.
      if (v < 0) continue;
      item.inlineValue = static_cast<uint32_t>(v);
    } else {
      double v = ParseNumber(text);
      // Unsigned rationals cannot hold a negative, so a negative becomes 0. Values are kept to
      // thousandths: 2.8 becomes 2800/1000.
      if (row->type == 5 && v < 0) v = 0;
      item.numerator = ClampToInt(std::round(v * 1000.0));
      plan->dataSize += 8;
    }
    plan->items[plan->count++] = item;
  }
  if (plan->count < 2) {
    // Nothing but the version: no EXIF IFD at all.
    plan->count = 0;
    return;
  }
  // JPEG tags are added only after the emptiness check, so they alone never create a sub-IFD.
  if (jpeg) {
    const uint32_t components = jpeg->grey ? Bytes4(1, 0, 0, 0) : Bytes4(1, 2, 3, 0);
    plan->items[plan->count++] = {kTagComponentsConfiguration, 7, 4, components, 0, nullptr};
    plan->items[plan->count++] = {kTagFlashpixVersion, 7, 4, Bytes4('0', '1', '0', '0'), 0,
                                  nullptr};
    plan->items[plan->count++] = {kTagColorSpace, 3, 1, 1 /* sRGB */, 0, nullptr};
    plan->items[plan->count++] = {kTagPixelXDimension, 4, 1, jpeg->width, 0, nullptr};
    plan->items[plan->count++] = {kTagPixelYDimension, 4, 1, jpeg->height, 0, nullptr};
  }
  // Entries stand in ascending tag order.
  for (uint32_t i = 1; i < plan->count; ++i) {
    for (uint32_t j = i; j > 0 && plan->items[j - 1].tag > plan->items[j].tag; --j) {
      const SubIfdItem t = plan->items[j];
      plan->items[j] = plan->items[j - 1];
      plan->items[j - 1] = t;
    }
  }
}

// True only when TF_GPS holds text that ParseGpsPosition accepts. GpsIfdSize and WriteGpsIfd both
// depend on this, so they agree on whether a GPS IFD exists.
bool GpsFromInfo(GpsRecord* gps, rgITextInfo* info) {
  if (!info || !info->Has(TF_GPS)) return false;
  const char16_t* text = info->Get(TF_GPS);
  return text && ParseGpsPosition(gps, text);
}

}  // namespace

namespace {

size_t SubIfdSize(const SubIfdPlan& plan) {
  // 2 bytes of count, 12 per entry and 4 for the next-IFD link, then the stored values: a version
  // plus a date gives 6 + 24 + 20 = 50.
  return plan.count ? 6 + 12 * static_cast<size_t>(plan.count) + plan.dataSize : 0;
}

// offset is buffer's position within the block and is used to build the offsets of the stored
// values, which start right after the next-IFD link.
size_t WriteSubIfd(uint8_t* buffer, uint32_t offset, const SubIfdPlan& plan) {
  if (plan.count == 0) return 0;
  uint8_t* p = buffer;
  uint8_t* data = buffer + 6 + 12 * plan.count;
  uint32_t dataOffset = offset + 6 + 12 * plan.count;
  Put16(p, plan.count);
  for (uint32_t i = 0; i < plan.count; ++i) {
    const SubIfdItem& it = plan.items[i];
    if (it.date) {
      PutEntry(p, it.tag, 2, 20, dataOffset);
      char date[20] = {};
      Utf16ToCp1252(date, it.date, 20, -1);
      size_t n = std::strlen(date);
      // Short dates are padded with blanks to 19 characters plus a NUL, filling all 20 bytes the
      // plan reserved.
      for (; n < 19; ++n) date[n] = ' ';
      date[19] = 0;
      std::memcpy(data, date, 20);
      data += 20;
      dataOffset += 20;
    } else if (it.type == 5 || it.type == 10) {
      // Every rational is numerator/1000, matching how PlanSubIfd scaled it.
      PutEntry(p, it.tag, it.type, 1, dataOffset);
      uint8_t* d = data;
      Put32(d, static_cast<uint32_t>(it.numerator));
      Put32(d, 1000);
      data += 8;
      dataOffset += 8;
    } else {
      // SHORT, LONG and 4-byte UNDEFINED values sit in the value field (little-endian, so a
      // SHORT takes its first two bytes as TIFF asks).
      PutEntry(p, it.tag, it.type, it.count, it.inlineValue);
    }
  }
  // A zero next-IFD link ends the chain.
  Put32(p, 0);
  // Returns the size of the entries plus the data, which equals SubIfdSize for the same plan.
  return static_cast<size_t>(data - buffer);
}

// One IFD0 entry: an ASCII value of the list, a rational or an inline value.
struct Ifd0Item {
  uint16_t tag;
  uint16_t type;
  uint32_t value;              // inline value, or the numerator of a rational (denominator 1)
  const AsciiTagEntry* ascii;  // ASCII values
};

struct Ifd0Plan {
  Ifd0Item items[24];
  uint32_t count = 0;
  uint32_t dataSize = 0;  // values stored after the IFD
};

// Sizes of the parts of a block; total 0 when there is no block to write.
struct BlockLayout {
  Ifd0Plan ifd0;
  SubIfdPlan sub;
  size_t subSize = 0;
  size_t gpsSize = 0;
  size_t total = 0;
};

// BuildAsciiTagList fills list, and the plan points into its entries, so list must live until the
// block is written.
void PlanBlock(BlockLayout* layout, AsciiTagList* list, rgITextInfo* info,
               const ExifJpegTags* jpeg) {
  BuildAsciiTagList(list, info);
  // This first sub-IFD plan leaves out the JPEG tags, so only tags coming from info count towards
  // the three entries a block needs.
  PlanSubIfd(&layout->sub, info, nullptr);
  layout->subSize = SubIfdSize(layout->sub);
  layout->gpsSize = GpsIfdSize(info);
  const size_t entries = list->count + (layout->subSize ? 1 : 0) + (layout->gpsSize ? 1 : 0);
  // Returning here leaves total at 0, which ExifBlockSize reports and WriteExifBlock reads as no
  // block.
  if (entries < 3) return;  // too little to be worth a block
  if (jpeg) {
    PlanSubIfd(&layout->sub, info, jpeg);
    layout->subSize = SubIfdSize(layout->sub);
  }
  Ifd0Plan& plan = layout->ifd0;
  for (uint32_t i = 0; i < list->count; ++i) {
    const AsciiTagEntry& e = list->entries[i];
    plan.items[plan.count++] = {e.tag, 2, 0, &e};
    // Text of up to 4 bytes sits in the entry itself; longer text takes its stored size after the
    // IFD.
    if (e.count > 4) plan.dataSize += e.storedSize;
  }
  if (jpeg) {
    // A zero density falls back to 72. The two resolutions are rationals of 8 bytes each, which
    // gives the 16 data bytes below.
    plan.items[plan.count++] = {kTagXResolution, 5, jpeg->densityX ? jpeg->densityX : 72, nullptr};
    plan.items[plan.count++] = {kTagYResolution, 5, jpeg->densityY ? jpeg->densityY : 72, nullptr};
    plan.items[plan.count++] = {kTagResolutionUnit, 3, 2 /* inches */, nullptr};
    plan.items[plan.count++] = {kTagYCbCrPositioning, 3, 1 /* centred */, nullptr};
    plan.dataSize += 16;
  }
  // The pointer entries get their offsets only when written, once the data size is known.
  if (layout->subSize) plan.items[plan.count++] = {kTagExifIfd, 4, 0, nullptr};
  if (layout->gpsSize) plan.items[plan.count++] = {kTagGpsIfd, 4, 0, nullptr};
  // Entries stand in ascending tag order.
  for (uint32_t i = 1; i < plan.count; ++i) {
    for (uint32_t j = i; j > 0 && plan.items[j - 1].tag > plan.items[j].tag; --j) {
      const Ifd0Item t = plan.items[j];
      plan.items[j] = plan.items[j - 1];
      plan.items[j - 1] = t;
    }
  }
  // The 8-byte header, 2-byte count and 4-byte link give 14. For example, 5 entries with 30 data
  // bytes and a 50-byte sub-IFD total 14 + 60 + 30 + 50 = 154.
  layout->total = 14 + 12 * size_t{plan.count} + plan.dataSize + layout->subSize + layout->gpsSize;
}

}  // namespace

size_t ExifSubIfdSize(rgITextInfo* info) {
  SubIfdPlan plan;
  PlanSubIfd(&plan, info, nullptr);
  return SubIfdSize(plan);
}

size_t GpsIfdSize(rgITextInfo* info) {
  GpsRecord gps;
  // The GPS IFD has a fixed size: 90 bytes of entries and link, then two coordinates of 24 bytes
  // each and an 8-byte altitude.
  return GpsFromInfo(&gps, info) ? 146 : 0;
}

// Runs the same planning as WriteExifBlock, so for unchanged info and jpeg the size it returns is
// exactly what that write uses.
size_t ExifBlockSize(rgITextInfo* info, const ExifJpegTags* jpeg) {
  if (!info) return 0;
  AsciiTagList list;
  BlockLayout layout;
  PlanBlock(&layout, &list, info, jpeg);
  return layout.total;
}

size_t ExifBlockSize(rgITextInfo* info) { return ExifBlockSize(info, nullptr); }

// Planned without JPEG tags, matching ExifSubIfdSize.
size_t WriteExifSubIfd(uint8_t* buffer, uint32_t offset, rgITextInfo* info) {
  SubIfdPlan plan;
  PlanSubIfd(&plan, info, nullptr);
  return WriteSubIfd(buffer, offset, plan);
}

size_t WriteGpsIfd(uint8_t* buffer, uint32_t offset, rgITextInfo* info) {
  GpsRecord gps;
  if (!GpsFromInfo(&gps, info)) return 0;
  uint8_t* p = buffer;
  // Seven entries, the first being tag 0 with its four BYTEs inline.
  Put16(p, 7);
  Put16(p, 0);
  Put16(p, 1);
  Put32(p, 4);
  const uint8_t version[4] = {2, 2, 0, 0};
  std::memcpy(p, version, 4);
  p += 4;
  // The reference is one character and a NUL, both inside the value field.
  PutEntry(p, 1, 2, 2, gps.latRef);
  // The offsets follow from the layout: entries and link end at 2 + 7 * 12 + 4 = 90, the
  // latitude's three rationals take 24 bytes to 114, the longitude's take it to 138, and the
  // altitude's 8 bytes end at 146.
  PutEntry(p, 2, 5, 3, offset + 90);
  PutEntry(p, 3, 2, 2, gps.lonRef);
  PutEntry(p, 4, 5, 3, offset + 114);
  // A position below sea level is flagged by the reference, while the altitude itself is written
  // as a magnitude.
  PutEntry(p, 5, 1, 1, gps.altitude < 0 ? 1 : 0);
  PutEntry(p, 6, 5, 1, offset + 138);
  Put32(p, 0);
  // Degrees and minutes are written whole over 1, and seconds in hundredths over 100, all as
  // magnitudes: 12.5 seconds is written as 1250/100.
  auto coordinate = [&p](int32_t degrees, int32_t minutes, float seconds) {
    Put32(p, static_cast<uint32_t>(degrees < 0 ? -degrees : degrees));
    Put32(p, 1);
    Put32(p, static_cast<uint32_t>(minutes < 0 ? -minutes : minutes));
    Put32(p, 1);
    Put32(p, static_cast<uint32_t>(ClampToInt(std::round(std::fabs(static_cast<double>(seconds)) * 100.0))));
    Put32(p, 100);
  };
  coordinate(gps.latDegrees, gps.latMinutes, gps.latSeconds);
  coordinate(gps.lonDegrees, gps.lonMinutes, gps.lonSeconds);
  Put32(p, static_cast<uint32_t>(ClampToInt(std::round(std::fabs(static_cast<double>(gps.altitude))))));
  Put32(p, 1);
  return static_cast<size_t>(p - buffer);
}

// Writes the block planned by PlanBlock: header, IFD0, its stored values in tag order, then the
// sub-IFD and the GPS IFD. All offsets count from buffer, which needs the ExifBlockSize bytes for
// the same arguments; returns 0 when no block is planned.
size_t WriteExifBlock(uint8_t* buffer, rgITextInfo* info, const ExifJpegTags* jpeg) {
  if (!info) return 0;
  AsciiTagList list;
  BlockLayout layout;
  PlanBlock(&layout, &list, info, jpeg);
  if (layout.total == 0) return 0;
  const Ifd0Plan& plan = layout.ifd0;
  uint8_t* p = buffer;
  *p++ = 'I';
  *p++ = 'I';
  Put16(p, 42);
  Put32(p, 8);
  Put16(p, plan.count);
  // dataStart is where IFD0's stored values begin; the sub-IFD and then the GPS IFD follow those
  // values.
  const uint32_t dataStart = 14 + 12 * plan.count;
  const uint32_t subOffset = dataStart + plan.dataSize;
  const uint32_t gpsOffset = static_cast<uint32_t>(subOffset + layout.subSize);
  uint8_t* data = buffer + dataStart;
  uint32_t dataOffset = dataStart;
  for (uint32_t i = 0; i < plan.count; ++i) {
    const Ifd0Item& it = plan.items[i];
    if (it.ascii) {
      const AsciiTagEntry& e = *it.ascii;
      // Short text fills the value field, zero-padded. Longer text is copied into its stored size,
      // zero-padded beyond its count.
      if (e.count <= 4) {
        Put16(p, e.tag);
        Put16(p, 2);
        Put32(p, e.count);
        std::memset(p, 0, 4);
        std::memcpy(p, e.data, e.count);
        p += 4;
      } else {
        PutEntry(p, e.tag, 2, e.count, dataOffset);
        std::memset(data, 0, e.storedSize);
        std::memcpy(data, e.data, e.count);
        data += e.storedSize;
        dataOffset += e.storedSize;
      }
    } else if (it.type == 5) {
      PutEntry(p, it.tag, 5, 1, dataOffset);
      uint8_t* d = data;
      Put32(d, it.value);
      Put32(d, 1);
      data += 8;
      dataOffset += 8;
    } else if (it.tag == kTagExifIfd) {
      PutEntry(p, it.tag, 4, 1, subOffset);
    } else if (it.tag == kTagGpsIfd) {
      PutEntry(p, it.tag, 4, 1, gpsOffset);
    } else {
      // The remaining entries are the inline SHORTs of the JPEG tags.
      PutEntry(p, it.tag, it.type, 1, it.value);
    }
  }
  Put32(p, 0);
  // Carry on after IFD0's stored values, which is exactly subOffset.
  p = data;
  if (layout.subSize) p += WriteSubIfd(p, subOffset, layout.sub);
  if (layout.gpsSize) p += WriteGpsIfd(p, gpsOffset, info);
  return static_cast<size_t>(p - buffer);
}

size_t WriteExifBlock(uint8_t* buffer, rgITextInfo* info) {
  return WriteExifBlock(buffer, info, nullptr);
}

// These overloads pass the image's text info, or null for a null image, which makes each of them
// return 0.
size_t ExifBlockSize(const rgImage* image) {
  return ExifBlockSize(image ? image->GetTextInfo() : nullptr);
}
size_t ExifSubIfdSize(const rgImage* image) {
  return ExifSubIfdSize(image ? image->GetTextInfo() : nullptr);
}
size_t GpsIfdSize(const rgImage* image) {
  return GpsIfdSize(image ? image->GetTextInfo() : nullptr);
}
size_t WriteExifBlock(uint8_t* buffer, const rgImage* image) {
  return WriteExifBlock(buffer, image ? image->GetTextInfo() : nullptr);
}
size_t WriteExifSubIfd(uint8_t* buffer, uint32_t offset, const rgImage* image) {
  return WriteExifSubIfd(buffer, offset, image ? image->GetTextInfo() : nullptr);
}
size_t WriteGpsIfd(uint8_t* buffer, uint32_t offset, const rgImage* image) {
  return WriteGpsIfd(buffer, offset, image ? image->GetTextInfo() : nullptr);
}
