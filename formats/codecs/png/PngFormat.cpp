// The "png" entry of the format registry, its probe, the text keyword table and the chunk CRC.
#include <zlib.h>

#include <new>

#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/png/PngLayout.h"
#include "platform/WString.h"

namespace {

// "Normal" filters colour rows by byte sums, "Super optimized" by trial compression and grey rows
// too, "Animated PNG" writes the whole frame chain.
constexpr char16_t kPngOptions[] = u"Normal\0Super optimized\0Animated PNG\0";
constexpr uint32_t kPngMask = CF_2 | CF_4 | CF_16 | CF_256 | CF_GRAY8 | CF_RGB24 | CF_RGBA32 |
                              CF_GRAY16 | CF_RGB48 | CF_RGBA64;
static_assert(kPngMask == 0xDC18B);
constexpr uint32_t kPngMasks[] = {kPngMask, kPngMask, kPngMask};

FormatEntry g_pngEntry = {};

}  // namespace

const PngTextKeyword kPngTextKeywords[kPngTextKeywordCount] = {
    {"Title", TF_TITLE},           {"Author", TF_AUTHOR},          {"Description", TF_COMMENT},
    {"Copyright", TF_COPYRIGHT},   {"Creation Time", TF_DATECREATED}, {"Source", TF_SOURCE}};

TextField MapPngTextKeyword(const char* keyword) {
  if (!keyword) return kTextFieldCount;
  for (const PngTextKeyword& row : kPngTextKeywords)
    if (plat::EqualAsciiNoCase(row.keyword, keyword)) return row.field;
  return kTextFieldCount;
}

uint32_t ComputePngChunkCrc(const uint8_t type[4], const uint8_t* data, size_t length) {
  // zlib's CRC-32 is the PNG one and runs several bytes per step.
  uLong c = crc32(0, type, 4);
  while (length > 0) {
    const uInt step = length > (size_t{1} << 30) ? uInt{1} << 30 : static_cast<uInt>(length);
    c = crc32(c, data, step);
    data += step;
    length -= step;
  }
  return static_cast<uint32_t>(c);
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
