// The bitmap entries of the format registry, their probe and the registration function.
#include <new>

#include "formats/codecs/bmp/BmpCodec.h"
#include "formats/codecs/bmp/BmpLayout.h"

namespace {

rgIFileReader* CreateBmpReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_bmp_Reader(source, entry);
}

rgIFileWriter* CreateBmpWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_bmp_Writer(path, entry);
}

// "Normal" takes 2, 16 and 256 colours, 15-bit and 24-bit colour; "RLE compressed" 16 and 256
// colours.
constexpr char16_t kBmpOptions[] = u"Normal\0RLE compressed\0";
constexpr uint32_t kBmpMasks[] = {CF_2 | CF_16 | CF_256 | CF_RGB15 | CF_RGB24, CF_16 | CF_256};

FormatEntry g_bmpEntry = {};
FormatEntry g_dibEntry = {};
FormatEntry g_rleEntry = {};

}  // namespace

EngineResult ProbeBmp(rgIMemoryShare* source) {
  if (!source || !source->GetData()) return RG_E_UNKNOWNFORMAT;
  uint32_t base = 0, headerSize = 0;
  return bmp::LocateHeader(source->GetData(), source->GetSize(), &base, &headerSize);
}

const FormatEntry* GetBmpEntry() { return &g_bmpEntry; }
const FormatEntry* GetDibEntry() { return &g_dibEntry; }
const FormatEntry* GetRleEntry() { return &g_rleEntry; }

void RegisterBmpFormat() {
  // Every field is stored again on each call; the records themselves are static.
  g_bmpEntry = {u"bmp",          u"Windows bitmap format",
                ProbeBmp,        CreateBmpReader,
                CreateBmpWriter, kBmpOptions,
                kBmpMasks,       nullptr};
  g_dibEntry = {u"dib",   u"Windows Device Independent bitmap",
                ProbeBmp, CreateBmpReader,
                nullptr,  nullptr,
                nullptr,  nullptr};
  g_rleEntry = {u"rle",   u"Windows RLE compressed bitmap",
                ProbeBmp, CreateBmpReader,
                nullptr,  nullptr,
                nullptr,  nullptr};
  RegisterFormat(&g_bmpEntry);
  RegisterFormat(&g_dibEntry);
  RegisterFormat(&g_rleEntry);
}
