// Reading CALS type 1 files: the header records and the Group 4 picture behind them.
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/cals/CalsCodec.h"
#include "formats/codecs/fax/FaxDecoder.h"
#include "platform/WString.h"

namespace {

constexpr uint32_t kHeaderSize = 2048;
constexpr uint32_t kRecordSize = 128;

rgIFileReader* CreateCalsReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_cals_Reader(source, entry);
}

FormatEntry g_calEntry = {};
FormatEntry g_calsEntry = {};
FormatEntry g_calsRasEntry = {};

// keyword (lower case) at offset, compared without regard to ASCII case. The caller guarantees
// the header's 2048 bytes.
bool KeywordAt(const uint8_t* d, uint32_t offset, const char* keyword) {
  for (uint32_t i = 0; keyword[i]; ++i)
    if (plat::FoldAscii(static_cast<char>(d[offset + i])) != keyword[i]) return false;
  return true;
}

bool HasKeywords(const uint8_t* d, uint32_t size) {
  return d && size > kHeaderSize && KeywordAt(d, 0, "srcdocid: ") &&
         KeywordAt(d, 128, "dstdocid: ") && KeywordAt(d, 768, "rtype: ") &&
         KeywordAt(d, 1024, "rpelcnt: ");
}

// Up to maxDigits decimal digits at d[offset...]; count receives how many were read.
uint32_t ReadDigits(const uint8_t* d, uint32_t offset, uint32_t maxDigits, uint32_t* count) {
  uint32_t value = 0, n = 0;
  while (n < maxDigits && d[offset + n] >= '0' && d[offset + n] <= '9') {
    value = value * 10 + (d[offset + n] - '0');
    ++n;
  }
  if (count) *count = n;
  return value;
}

// The length of a text value from offset to the end of its record (a CR, LF or NUL ends it
// earlier); the trailing blanks are trimmed by the text record.
uint32_t ValueLength(const uint8_t* d, uint32_t offset) {
  const uint32_t recordEnd = (offset / kRecordSize + 1) * kRecordSize;
  uint32_t n = 0;
  while (offset + n < recordEnd && d[offset + n] != '\r' && d[offset + n] != '\n' &&
         d[offset + n] != 0)
    ++n;
  return n;
}

bool IsNone(const uint8_t* d, uint32_t offset) { return KeywordAt(d, offset, "none"); }

}  // namespace

EngineResult ProbeCals(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  return HasKeywords(source->GetData(), source->GetSize()) ? RG_OK : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetCalsEntry() { return &g_calEntry; }

void RegisterCalsFormat() {
  static const char16_t kDescription[] = u"Computer aided A & L support";
  g_calEntry = {u"cal", kDescription, ProbeCals, CreateCalsReader, nullptr, nullptr, nullptr, nullptr};
  g_calsEntry = {u"cals", kDescription, ProbeCals, CreateCalsReader, nullptr, nullptr, nullptr, nullptr};
  g_calsRasEntry = {u"ras", kDescription, ProbeCals, CreateCalsReader, nullptr, nullptr, nullptr, nullptr};
  RegisterFormat(&g_calEntry);
  RegisterFormat(&g_calsEntry);
  RegisterFormat(&g_calsRasEntry);
}

EngineResult rg_cals_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const uint8_t* d = Data();
  if (!HasKeywords(d, Size())) return RG_E_UNKNOWNFORMAT;
  // Only type 1 (one Group 4 picture) is read.
  if (!(d[775] == '1' && d[776] == ' ')) return RG_E_UNSUPPORTED;
  if (IsNone(d, 1033)) return RG_E_UNSUPPORTED;
  uint32_t digits = 0;
  const uint32_t width = ReadDigits(d, 1033, 6, &digits);
  if (digits == 0 || d[1033 + digits] != ',') return RG_E_CORRUPT;
  uint32_t at = 1040;
  while (at < 1044 && d[at] == ' ') ++at;
  const uint32_t height = ReadDigits(d, at, 6, &digits);
  if (digits == 0) return RG_E_CORRUPT;
  const EngineResult sized = CheckImageDimensions(width, height);
  if (Failed(sized)) return sized;

  width_ = width;
  height_ = height;
  bitsPerPixel_ = 1;
  pixelFormat_ = PF_L;
  colorModel_ = CM_K;
  alphaMode_ = AM_NONE;

  if (KeywordAt(d, 512, "srcgph: ") && !IsNone(d, 520))
    SetRawField(TF_TITLE, d + 520, ValueLength(d, 520), RAW_CP1252);
  // The density record: "rdensity: " as this reader always took it, and the standard
  // spelling "rdensty: " that other writers use.
  uint32_t densityAt = 0;
  if (KeywordAt(d, 1152, "rdensity: ")) densityAt = 1162;
  else if (KeywordAt(d, 1152, "rdensty: ")) densityAt = 1161;
  if (densityAt) {
    uint32_t n = 0;
    const uint32_t density = ReadDigits(d, densityAt, 4, &n);
    if (density != 0) {
      char text[48];
      std::snprintf(text, sizeof(text), "%u x %u ppi", density, density);
      char16_t wide[48];
      size_t i = 0;
      for (; text[i]; ++i) wide[i] = static_cast<char16_t>(text[i]);
      wide[i] = 0;
      Set(TF_PIXELDENSITY, wide);
    }
  }
  if (KeywordAt(d, 1280, "notes: ") && !IsNone(d, 1287))
    SetRawField(TF_COMMENT, d + 1287, ValueLength(d, 1287), RAW_CP1252);
  return RG_OK;
}

EngineResult rg_cals_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                    const uint8_t* abortFlag) {
  if (!image || image->Width() != width_ || image->Height() != height_) return RG_E_INVALIDARG;
  rgIImage_L* grey = image->GetIImage_L();
  if (!grey) return RG_E_COLORFORMAT;
  const uint8_t* d = Data();
  const uint32_t size = Size();
  if (!d || size <= kHeaderSize) return RG_E_INVALIDARG;

  const uint32_t pitch = (width_ + 7) / 8;
  const uint64_t bytes = static_cast<uint64_t>(pitch) * height_;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[bytes]);
  if (!buffer) return RG_E_OUTOFMEMORY;
  std::memset(buffer.get(), 0, bytes);  // rows the picture does not reach stay white

  FaxDecoder fax{};
  if (!FaxDecoderInit(&fax, 4, 0, pitch, width_, false)) {
    FaxDecoderFree(&fax);
    return RG_E_OUTOFMEMORY;
  }
  FaxDecodeStrip(&fax, buffer.get(), bytes, d + kHeaderSize, size - kHeaderSize);
  // Rows the coded data did not reach (a file cut short) are reported once the rest is out.
  const bool complete = fax.complete != 0;
  FaxDecoderFree(&fax);
  if (progress) progress->Progress(50, 100);

  for (uint32_t y = 0; y < height_; ++y) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    Unpack1BitIndices(grey->Row(y), buffer.get() + static_cast<size_t>(y) * pitch, width_);
  }
  return complete ? RG_OK : RG_E_CORRUPT;
}

uint64_t rg_cals_Reader::LeastDataBytes(uint32_t /*width*/, uint32_t height) const {
  return FaxLeastCodedBytes(4, height);
}

uint64_t rg_cals_Reader::HeldDataBytes() const {
  return Size() > kHeaderSize ? Size() - kHeaderSize : 0;
}
