// The "png" entry of the format registry, its probe, the text keyword table and the chunk CRC.
#include <new>

#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngLayout.h"

namespace {

// "Normal" filters colour rows by byte sums, "Super optimized" by trial compression and grey rows
// too, "Animated PNG" writes the whole frame chain.
constexpr char16_t kPngOptions[] = u"Normal\0Super optimized\0Animated PNG\0";
constexpr uint32_t kPngMask = CF_2 | CF_4 | CF_16 | CF_256 | CF_GRAY8 | CF_RGB24 | CF_RGBA32 |
                              CF_GRAY16 | CF_RGB48 | CF_RGBA64;
static_assert(kPngMask == 0xDC18B);
constexpr uint32_t kPngMasks[] = {kPngMask, kPngMask, kPngMask};

FormatEntry g_pngEntry = {};

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// The CRC table, built on first use (the initialisation of a local static is thread-safe).
struct CrcTable {
  uint32_t entries[256];
  CrcTable() {
    for (uint32_t n = 0; n < 256; ++n) {
      uint32_t c = n;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entries[n] = c;
    }
  }
};

const uint32_t* CrcEntries() {
  static const CrcTable table;
  return table.entries;
}

}  // namespace

const PngTextKeyword kPngTextKeywords[kPngTextKeywordCount] = {
    {"Title", TF_TITLE},           {"Author", TF_AUTHOR},          {"Description", TF_COMMENT},
    {"Copyright", TF_COPYRIGHT},   {"Creation Time", TF_DATECREATED}, {"Source", TF_SOURCE}};

TextField MapPngTextKeyword(const char* keyword) {
  if (!keyword) return kTextFieldCount;
  for (const PngTextKeyword& row : kPngTextKeywords) {
    size_t i = 0;
    while (row.keyword[i] && FoldAscii(row.keyword[i]) == FoldAscii(keyword[i])) ++i;
    if (row.keyword[i] == 0 && keyword[i] == 0) return row.field;
  }
  return kTextFieldCount;
}

uint32_t ComputePngChunkCrc(const uint8_t type[4], const uint8_t* data, size_t length) {
  const uint32_t* const table = CrcEntries();
  uint32_t c = 0xFFFFFFFFu;
  for (int i = 0; i < 4; ++i) c = table[(c ^ type[i]) & 0xFF] ^ (c >> 8);
  for (size_t i = 0; i < length; ++i) c = table[(c ^ data[i]) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

EngineResult ProbePngFile(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* data = source->GetData();
  if (!data || source->GetSize() < 22) return RG_E_UNKNOWNFORMAT;
  for (int i = 0; i < 8; ++i)
    if (data[i] != png::kSignature[i]) return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

rgIFileReader* CreatePngReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_png_Reader(source, entry);
}

rgIFileWriter* CreatePngWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_png_Writer(path, entry);
}

const FormatEntry* GetPngEntry() { return &g_pngEntry; }

void RegisterPngFormat() {
  // The record is static; storing the same fields again is harmless and the registry ignores an
  // entry it already holds.
  g_pngEntry = {u"png",           u"Portable network graphics",
                ProbePngFile,     CreatePngReader,
                CreatePngWriter,  kPngOptions,
                kPngMasks,        nullptr};
  RegisterFormat(&g_pngEntry);
}
