// The TARGA entry of the format registry, its probe and the registration function.
#include <new>

#include "formats/codecs/tga/TgaCodec.h"
#include "platform/WString.h"

namespace {

// Returns null when the allocation fails.
rgIFileReader* CreateTgaReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_tga_Reader(source, entry);
}

rgIFileWriter* CreateTgaWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_tga_Writer(path, entry);
}

// "Normal": 256 colours, 8-bit grey, 15-bit, 16-bit with alpha, 24-bit, 32-bit with alpha.
constexpr char16_t kTgaOptions[] = u"Normal\0";
// One colour-format mask for the single "Normal" option in kTgaOptions.
constexpr uint32_t kTgaMasks[] = {CF_256 | CF_GRAY8 | CF_RGB15 | CF_RGBA16 | CF_RGB24 | CF_RGBA32};

// Stays zeroed until RegisterTgaFormat fills it; GetTgaEntry hands out its address either way.
FormatEntry g_tgaEntry = {};

}  // namespace

EngineResult ProbeTga(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const char16_t* name = source->GetFileName();
  const size_t n = plat::WStrLen(name);
  const plat::WStringView shown(name ? name : u"", n);
  // Each test needs at least one character before the extension: "a.tga" (n = 5) passes, ".tga" (n
  // = 4) does not.
  const bool named = (n > 4 && plat::EndsWithAsciiNoCase(shown, u".tga")) ||
                     (n >= 7 && plat::EndsWithAsciiNoCase(shown, u".targa"));
  if (!named) return RG_E_UNKNOWNFORMAT;
  const uint8_t* d = source->GetData();
  // The header is 18 bytes, so a file of only a header is refused.
  if (!d || source->GetSize() < tga::kHeaderSize + 1) return RG_E_UNKNOWNFORMAT;
  // Header byte 7 is the colour-map entry size and byte 16 the pixel depth.
  const uint8_t entryBits = d[7], depth = d[16];
  if (entryBits > 32) return RG_E_UNKNOWNFORMAT;
  if (depth != 8 && depth != 15 && depth != 16 && depth != 24 && depth != 32)
    return RG_E_UNKNOWNFORMAT;
  if ((d[2] & 7) > 3) return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

const FormatEntry* GetTgaEntry() { return &g_tgaEntry; }

void RegisterTgaFormat() {
  // The entry is filled before its address goes to the registry.
  g_tgaEntry = {u"tga",           u"TARGA format", ProbeTga, CreateTgaReader,
                CreateTgaWriter,  kTgaOptions,     kTgaMasks, nullptr};
  RegisterFormat(&g_tgaEntry);
}
