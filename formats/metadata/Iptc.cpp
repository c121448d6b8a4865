/*
 * Converts between a metadata record's text fields and IPTC-IIM records, and walks and builds the
 * Photoshop "8BIM" resource blocks that carry them. kDatasets maps record 2 dataset numbers to
 * fields in both directions. BuildRecords does both the sizing (null output) and the writing, so a
 * measured size and the bytes written come from the same steps. ReadPhotoshopResources keeps the
 * last EXIF, IPTC, XMP and profile payloads while it walks and hands them to their readers only
 * after the walk. Each writer measures, allocates one buffer, fills it, and writes it only when
 * the filled count equals the measure.
 */
#include "formats/metadata/Iptc.h"

#include <cstring>
#include <new>

#include "core/image/Image.h"
#include "core/text/ColorProfile.h"
#include "core/text/TextConvert.h"
#include "core/text/TextParse.h"
#include "formats/framework/ByteOrder.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/Xmp.h"

namespace {

// One row of the dataset table: a record 2 dataset number and the field it fills.
struct DatasetRow {
  uint8_t dataset;
  TextField field;
};
// Both lookups search this table in order and stop at the row with dataset 0; 38 is the value both
// use for no field.
constexpr DatasetRow kDatasets[] = {
    {5, TF_TITLE},   {25, TF_KEYWORD1}, {55, TF_DATECREATED}, {80, TF_AUTHOR},
    {115, TF_SOURCE}, {116, TF_COPYRIGHT}, {120, TF_COMMENT},   {0, 38},
};

// The largest length a two-byte record length field can state.
constexpr uint32_t kMaxRecord = 65535;
constexpr uint16_t kResourceIptc = 1028;
constexpr uint16_t kResourceExif = 1058;
constexpr uint16_t kResourceXmp = 1060;
constexpr uint16_t kResourceIcc = 1039;
// Resource payloads above this size end the walk, and the XMP writer leaves out a packet larger
// than this.
constexpr uint32_t kMaxResourceSize = 0x6400000;

// Narrows a field's text for a record: Windows-1252, or CCYYMMDD for the date. Returns the
// byte count (at most 65,535), or 0 when there is nothing to write. out may be null (measure).
uint32_t RecordText(rgITextInfo* info, TextField field, uint8_t* out) {
  const char16_t* text = info->Get(field);
  if (!text || !*text) return 0;
  // The date becomes eight digits, year then month then day, each zero-padded: a month of 3 gives
  // 03 and a year of 7 gives 0007.
  if (field == TF_DATECREATED) {
    DateTimeRecord d;
    // A date that does not parse, or whose year, month or day is out of these ranges, gives no
    // record at all.
    if (!ParseDateTime(&d, text) || d.year < 0 || d.year > 9999 || d.month < 1 ||
        d.month > 12 || d.day < 1 || d.day > 31)
      return 0;
    // With out null only the length 8 is reported, which is how BuildRecords measures.
    if (out) {
      const int v[8] = {d.year / 1000, d.year / 100 % 10, d.year / 10 % 10, d.year % 10,
                        d.month / 10, d.month % 10, d.day / 10, d.day % 10};
      for (int i = 0; i < 8; ++i) out[i] = static_cast<uint8_t>('0' + v[i]);
    }
    return 8;
  }
  size_t length = 0;
  while (text[length]) ++length;
  // The narrowed copy has room for one byte per UTF-16 unit plus the terminator; the length is
  // then taken from the narrowed text, not from the source.
  char* narrow = new (std::nothrow) char[length + 1];
  if (!narrow) return 0;
  Utf16ToCp1252(narrow, text, length + 1, static_cast<ptrdiff_t>(length));
  size_t n = std::strlen(narrow);
  // A text longer than a record can state is cut, so its length always fits the two header bytes.
  if (n > kMaxRecord) n = kMaxRecord;
  if (out) std::memcpy(out, narrow, n);
  delete[] narrow;
  return static_cast<uint32_t>(n);
}

// Each field with a dataset and a non-empty text becomes one record: 0x1C, record 2, the dataset,
// a big-endian length and the text. A 2-byte title gives 1C 02 05 00 02 and the 2 bytes, 7 in all.
// Keywords 2 to 9 share dataset 25, so each keyword gets its own record. With out null only the
// sizes are added up.
size_t BuildRecords(uint8_t* out, rgITextInfo* info) {
  if (!info) return 0;
  size_t total = 0;
  for (int id = 0; id < kTextFieldCount; ++id) {
    const auto field = static_cast<TextField>(id);
    const uint8_t dataset = IptcDatasetForField(field);
    if (dataset == 0xFF || !info->Has(field)) continue;
    // The text is placed after the 5 header bytes and written before them, because its length is
    // known only once it has been narrowed.
    const uint32_t n = RecordText(info, field, out ? out + total + 5 : nullptr);
    // A field whose text narrows to nothing or fails to parse leaves no record, not an empty one.
    if (n == 0) continue;
    if (out) {
      uint8_t* p = out + total;
      p[0] = 0x1C;
      p[1] = 2;
      p[2] = dataset;
      p[3] = static_cast<uint8_t>(n >> 8);
      p[4] = static_cast<uint8_t>(n);
    }
    total += 5 + n;
  }
  return total;
}

}  // namespace

TextField IptcFieldForDataset(uint8_t dataset) {
  for (const auto& row : kDatasets) {
    if (row.dataset == 0) break;
    if (row.dataset == dataset) return row.field;
  }
  return 38;
}

uint8_t IptcDatasetForField(TextField field) {
  // Every keyword field is looked up as keyword 1, so any of them finds dataset 25.
  if (field > TF_KEYWORD1 && field <= TF_KEYWORD9) field = TF_KEYWORD1;
  for (const auto& row : kDatasets) {
    if (row.dataset == 0) break;
    if (row.field == field) return row.dataset;
  }
  return 0xFF;
}

// A record fills a field only while it is still empty, so fields set before this call keep their
// values.
const uint8_t* ReadIptcBlock(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end) {
  if (!reader || !begin || end < begin) return begin;
  // When keywords came from an earlier source, none from this block are added, so the two lists
  // never mix.
  const bool keywordsBefore = reader->Has(TF_KEYWORD1);
  // Texts count as Windows-1252 until a record 1:90 announces UTF-8, and the announcement affects
  // only the records that follow it.
  int kind = RAW_CP1252;
  const uint8_t* p = begin;
  while (end - p >= 5) {
    const uint8_t marker = p[0], record = p[1], dataset = p[2];
    // The cast keeps the room check in unsigned 64-bit, so a short remainder cannot wrap.
    const uint32_t length = LoadU16BE(p + 3);
    // Extended lengths (bit 15) and records past the end stop the walk.
    if (marker != 0x1C || (length & 0x8000) ||
        length > static_cast<uint64_t>(end - p) - 5)
      break;
    const uint8_t* data = p + 5;
    p = data + length;
    // Record 1, dataset 90: the coded character set; ESC % G announces UTF-8.
    if (record == 1 && dataset == 90) {
      if (length >= 3 && data[0] == 0x1B && data[1] == '%' && data[2] == 'G') kind = RAW_UTF8;
      continue;
    }
    if (record != 2 || length == 0) continue;
    // In Windows-1252 mode, a text whose first byte is above 127 is passed over.
    if (kind == RAW_CP1252 && data[0] > 127) continue;
    TextField field = IptcFieldForDataset(dataset);
    if (field >= kTextFieldCount) continue;
    // Repeated keyword records fill keywords 2 to 9 in turn, in the first free slot; a tenth
    // keyword and any after it are dropped.
    if (field == TF_KEYWORD1) {
      if (keywordsBefore) continue;
      if (reader->Has(TF_KEYWORD1)) {
        field = 38;
        for (TextField k = TF_KEYWORD1 + 1; k <= TF_KEYWORD9; ++k) {
          if (!reader->Has(k)) {
            field = k;
            break;
          }
        }
        if (field >= kTextFieldCount) continue;
      }
    }
    if (reader->Has(field)) continue;
    reader->SetRawField(field, data, length, kind);
  }
  // The first byte that was not consumed as part of a whole record.
  return p;
}

size_t IptcBlockSize(rgITextInfo* info) { return BuildRecords(nullptr, info); }
size_t IptcBlockSize(const rgImage* image) {
  return IptcBlockSize(image ? image->GetTextInfo() : nullptr);
}
size_t WriteIptcRecords(uint8_t* buffer, rgITextInfo* info) { return BuildRecords(buffer, info); }

bool WriteIptcBlock(plat::File* file, const rgImage* image) {
  rgITextInfo* info = image ? image->GetTextInfo() : nullptr;
  const size_t size = IptcBlockSize(info);
  if (size == 0) return true;
  uint8_t* buffer = new (std::nothrow) uint8_t[size];
  if (!buffer) return false;
  const size_t n = WriteIptcRecords(buffer, info);
  const bool ok = n == size && file->Write(buffer, n);
  delete[] buffer;
  return ok;
}

void ReadPhotoshopResources(rgFileTextInfo* reader, const uint8_t* begin, const uint8_t* end,
                            bool takeProfile) {
  // Fewer than 11 bytes cannot hold any block, so nothing is read.
  if (!reader || !begin || end < begin || end - begin < 11) return;
  const uint8_t* payload[4] = {};
  uint32_t payloadSize[4] = {};
  const uint8_t* p = begin;
  // A block header is 4 + 2 bytes, a name of at least 2 bytes, and a 4-byte size.
  while (end - p >= 12) {
    const bool isResource = std::memcmp(p, "8BIM", 4) == 0;
    const uint16_t id = LoadU16BE(p + 4);
    // The name is a length byte and its characters, padded to an even count: length 0 takes 2
    // bytes, length 3 takes 4, length 4 takes 6.
    const uint64_t nameBytes = (static_cast<uint64_t>(p[6]) + 2) & ~static_cast<uint64_t>(1);
    const uint64_t available = static_cast<uint64_t>(end - p);
    if (6 + nameBytes + 4 > available) break;
    const uint8_t* sizeField = p + 6 + nameBytes;
    const uint32_t size = LoadU32BE(sizeField);
    // A size above the limit or past the end stops the walk; the payloads found so far are still
    // handed over.
    if (size > kMaxResourceSize || size > available - (6 + nameBytes + 4)) break;
    const uint8_t* data = sizeField + 4;
    // A block whose signature is not 8BIM is stepped over with the same layout.
    if (isResource) {
      const int slot = id == kResourceExif   ? 0
                       : id == kResourceIptc ? 1
                       : id == kResourceXmp  ? 2
                       : id == kResourceIcc  ? 3
                                             : -1;
      if (slot >= 0) {
        // A later block with the same id replaces an earlier one, so the last one wins.
        payload[slot] = data;
        payloadSize[slot] = size;
      }
    }
    // Payloads are padded to an even length, so a 7-byte payload advances 8.
    const uint64_t advance = static_cast<uint64_t>(size) + (size & 1);
    if (advance > static_cast<uint64_t>(end - data)) break;
    p = data + advance;
  }
  // The payloads are handed over only after the walk, in the order EXIF, IPTC, XMP, then the
  // colour profile.
  if (payload[0]) ReadExifBlock(reader, payload[0], payload[0] + payloadSize[0]);
  if (payload[1]) ReadIptcBlock(reader, payload[1], payload[1] + payloadSize[1]);
  if (payload[2]) ParseXmpPacket(reader, payload[2], payload[2] + payloadSize[2]);
  if (payload[3] && takeProfile) {
    rgRef<rgColorProfile> profile(rgColorProfile::Create(payload[3], payloadSize[3]));
    reader->SetColorProfile(profile.get());
  }
}

namespace {

// The XMP packet of a resource block; 0 when there is none or its size cannot be stored.
size_t XmpResourceSize(rgITextInfo* info) {
  const size_t xmp = XmpPacketSize(info);
  return xmp <= kMaxResourceSize ? xmp : 0;
}

// The 12-byte header: signature, big-endian id, an empty name as two zero bytes, then the
// big-endian size.
uint8_t* PutResourceHeader(uint8_t* p, uint16_t id, size_t size) {
  std::memcpy(p, "8BIM", 4);
  p[4] = static_cast<uint8_t>(id >> 8);
  p[5] = static_cast<uint8_t>(id & 0xFF);
  p[6] = p[7] = 0;
  p[8] = static_cast<uint8_t>(size >> 24);
  p[9] = static_cast<uint8_t>(size >> 16);
  p[10] = static_cast<uint8_t>(size >> 8);
  p[11] = static_cast<uint8_t>(size);
  return p + 12;
}

}  // namespace

// Each block takes 12 header bytes, its payload and one pad byte when the payload is odd: 7 bytes
// of records give 20.
size_t PhotoshopResourcesSize(rgITextInfo* info) {
  const size_t iptc = IptcBlockSize(info);
  const size_t xmp = XmpResourceSize(info);
  return (iptc ? 12 + iptc + (iptc & 1) : 0) + (xmp ? 12 + xmp + (xmp & 1) : 0);
}

size_t WritePhotoshopResourceBlocks(uint8_t* buffer, rgITextInfo* info) {
  if (!buffer) return 0;
  const size_t iptc = IptcBlockSize(info);
  uint8_t* p = buffer;
  if (iptc != 0 && iptc <= 0xFFFFFFFFu) {
    p = PutResourceHeader(p, kResourceIptc, iptc);
    p += WriteIptcRecords(p, info);
    // The pad byte keeps the next block at an even offset, as PhotoshopResourcesSize counts it.
    if (iptc & 1) *p++ = 0;
  }
  const size_t xmp = XmpResourceSize(info);
  if (xmp != 0) {
    p = PutResourceHeader(p, kResourceXmp, xmp);
    p += WriteXmpPacket(p, info);
    if (xmp & 1) *p++ = 0;
  }
  return static_cast<size_t>(p - buffer);
}

// Having nothing to write counts as success; otherwise the buffer is written only when the filled
// count equals the measure.
bool WritePhotoshopResources(plat::File* file, const rgImage* image) {
  rgITextInfo* info = image ? image->GetTextInfo() : nullptr;
  const size_t size = PhotoshopResourcesSize(info);
  if (size == 0) return true;
  uint8_t* buffer = new (std::nothrow) uint8_t[size];
  if (!buffer) return false;
  const size_t n = WritePhotoshopResourceBlocks(buffer, info);
  const bool ok = n == size && file->Write(buffer, n);
  delete[] buffer;
  return ok;
}
