// The raw description entry of the format registry, its probe and the registration function.
#include <memory>
#include <new>

#include "formats/codecs/raw/RawCodec.h"

namespace {

rgIFileReader* CreateRawReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_raw_Reader(source, entry);
}

rgIFileWriter* CreateRawWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_raw_Writer(path, entry);
}

// "Luminance": 8-bit, 16-bit and float grey; "Interleaved" and "Separated": 24-bit, 32-bit with
// alpha, 48-bit, 64-bit with alpha, float colour and float colour with alpha.
constexpr char16_t kRawOptions[] = u"Luminance\0Interleaved\0Separated\0";
constexpr uint32_t kColourMask = CF_RGB24 | CF_RGBA32 | CF_RGB48 | CF_RGBA64 | CF_RGBF | CF_RGBAF;
constexpr uint32_t kRawMasks[] = {CF_GRAY8 | CF_GRAY16 | CF_GRAYF, kColourMask, kColourMask};

FormatEntry g_rawEntry = {};

}  // namespace

EngineResult ProbeRaw(rgIMemoryShare* source) {
  if (!source || !source->GetData()) return RG_E_UNKNOWNFORMAT;
  std::unique_ptr<raw::Description> d(new (std::nothrow) raw::Description);
  if (!d) return RG_E_UNKNOWNFORMAT;
  return raw::ParseDescription(source->GetData(), source->GetSize(), d.get()) ? RG_OK
                                                                              : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetRawEntry() { return &g_rawEntry; }

void RegisterRawFormat() {
  g_rawEntry = {u"raw",          u"Raw image description file", ProbeRaw,  CreateRawReader,
                CreateRawWriter, kRawOptions,                   kRawMasks, nullptr,
                RawSampleFiles};
  RegisterFormat(&g_rawEntry);
}
