// The Sun raster entry of the format registry, its probe and the registration function.
#include <new>

#include "formats/codecs/ras/RasCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

rgIFileReader* CreateRasReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_ras_Reader(source, entry);
}

rgIFileWriter* CreateRasWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_ras_Writer(path, entry);
}

// "Normal": 2 and 256 colours, 8-bit grey, 24-bit and 32-bit with alpha.
constexpr char16_t kRasOptions[] = u"Normal\0";
constexpr uint32_t kRasMasks[] = {CF_2 | CF_256 | CF_GRAY8 | CF_RGB24 | CF_RGBA32};

FormatEntry g_rasEntry = {};

}  // namespace

EngineResult ProbeRas(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* d = source->GetData();
  if (!d || source->GetSize() < ras::kHeaderSize) return RG_E_UNKNOWNFORMAT;
  return LoadU32BE(d) == ras::kMagic ? RG_OK : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetRasEntry() { return &g_rasEntry; }

void RegisterRasFormat() {
  g_rasEntry = {u"ras",          u"Sun raster format", ProbeRas,  CreateRasReader,
                CreateRasWriter, kRasOptions,          kRasMasks, nullptr};
  RegisterFormat(&g_rasEntry);
}
