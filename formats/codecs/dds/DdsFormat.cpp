// The DirectDraw-surface entry of the format registry and its probe.
#include <new>

#include "formats/codecs/dds/DdsCodec.h"

namespace {

// Returns null when the allocation fails, as nothrow new does, instead of throwing.
rgIFileReader* CreateDdsReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_dds_Reader(source, entry);
}

rgIFileWriter* CreateDdsWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_dds_Writer(path, entry);
}

// Twelve option names, each ended by a NUL. kDdsMasks below has one entry per name in the same
// order: every DXT option takes only CF_RGBA32, and each of the two Uncomp options takes 16, 24 or
// 32 bits.
constexpr char16_t kDdsOptions[] =
    u"DXT1 (mip-mapped)\0DXT2 (mip-mapped)\0DXT3 (mip-mapped)\0DXT4 (mip-mapped)\0"
    u"DXT5 (mip-mapped)\0Uncomp(mip-mapped)\0DXT1 (no mip-map)\0DXT2 (no mip-map)\0"
    u"DXT3 (no mip-map)\0DXT4 (no mip-map)\0DXT5 (no mip-map)\0Uncomp(no mip-map)\0";
constexpr uint32_t kUncompressed = CF_RGBA16 | CF_RGB24 | CF_RGBA32;
constexpr uint32_t kDdsMasks[] = {CF_RGBA32, CF_RGBA32,     CF_RGBA32, CF_RGBA32,
                                  CF_RGBA32, kUncompressed, CF_RGBA32, CF_RGBA32,
                                  CF_RGBA32, CF_RGBA32,     CF_RGBA32, kUncompressed};

FormatEntry g_ddsEntry = {};

}  // namespace

// The size test comes first, so the four signature bytes read are inside the data. A source
// shorter than the whole 128-byte header is refused even when it starts with the signature.
EngineResult ProbeDdsFile(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  if (!p || source->GetSize() < dds::kFileHeaderSize) return RG_E_UNKNOWNFORMAT;
  return (p[0] == 'D' && p[1] == 'D' && p[2] == 'S' && p[3] == ' ') ? RG_OK : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetDdsEntry() { return &g_ddsEntry; }

// g_ddsEntry lives for the whole process, so the address handed to RegisterFormat stays valid.
void RegisterDdsFormat() {
  g_ddsEntry = {u"dds",          u"DirectDraw surface", ProbeDdsFile, CreateDdsReader,
                CreateDdsWriter, kDdsOptions,           kDdsMasks,    nullptr};
  RegisterFormat(&g_ddsEntry);
}
