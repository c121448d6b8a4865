// The Photoshop entry of the format registry, its probe, and the row-wise PackBits stream.
#include <cstring>
#include <new>

#include "formats/codecs/psd/PsdCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

// The nothrow form of new gives nullptr on allocation failure instead of throwing.
rgIFileReader* CreatePsdReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_psd_Reader(source, entry);
}

rgIFileWriter* CreatePsdWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_psd_Writer(path, entry);
}

// The embedded zero and the literal's own terminator end the list with two zeros, so "Normal" is
// its one name.
constexpr char16_t kPsdOptions[] = u"Normal\0";
// These are the seven colour formats that the writer's switch accepts; every other flag makes
// WriteImage return RG_E_COLORFORMAT.
constexpr uint32_t kPsdMasks[] = {CF_256 | CF_GRAY8 | CF_RGB24 | CF_GRAY16 | CF_RGB48 | CF_GRAYF |
                                  CF_RGBF};

FormatEntry g_psdEntry = {};

}  // namespace

EngineResult ProbePsdFile(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  // Only the signature and version are tested here; the header fields are checked by ReadHeader.
  if (!p || source->GetSize() < 30 || std::memcmp(p, "8BPS", 4) != 0) return RG_E_UNKNOWNFORMAT;
  const uint32_t version = LoadU16BE(p + 4);
  return (version == 1 || version == 2) ? RG_OK : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetPsdEntry() { return &g_psdEntry; }

void RegisterPsdFormat() {
  // The entry is filled in only here, so GetPsdEntry returns a zeroed entry until
  // RegisterPsdFormat has run.
  g_psdEntry = {u"psd",          u"PhotoShop format", ProbePsdFile, CreatePsdReader,
                CreatePsdWriter, kPsdOptions,         kPsdMasks,    nullptr};
  RegisterFormat(&g_psdEntry);
}
