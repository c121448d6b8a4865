// The Radiance entries of the format registry, their probe and the registration function.
#include <cstring>
#include <new>

#include "formats/codecs/hdr/HdrCodec.h"

namespace {

// Builds the three Radiance registry entries and their shared probe. "hdr" gets a reader factory,
// a writer factory, the option list and the colour masks; "pic" and "img" share the same probe and
// reader factory but cannot be written. The entries start zeroed, so each Get function returns an
// empty entry until RegisterHdrFormat has run. Both factories return null when allocation fails.
rgIFileReader* CreateHdrReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_hdr_Reader(source, entry);
}

rgIFileWriter* CreateHdrWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_hdr_Writer(path, entry);
}

// The explicit \0 and the literal's own terminator end "RLE" with two NUL characters.
constexpr char16_t kHdrOptions[] = u"RLE\0";
constexpr uint32_t kHdrMasks[] = {CF_RGBF};

FormatEntry g_hdrEntry = {};
FormatEntry g_picEntry = {};
FormatEntry g_imgEntry = {};

}  // namespace

// Demands 11 bytes even for the six-byte "#?RGBE" signature, the same minimum ReadHeader applies.
EngineResult ProbeHdr(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  if (!p || source->GetSize() < 11) return RG_E_UNKNOWNFORMAT;
  if (std::memcmp(p, "#?RADIANCE", 10) == 0 || std::memcmp(p, "#?RGBE", 6) == 0) return RG_OK;
  return RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetHdrEntry() { return &g_hdrEntry; }
const FormatEntry* GetHdrPicEntry() { return &g_picEntry; }
const FormatEntry* GetHdrImgEntry() { return &g_imgEntry; }

void RegisterHdrFormat() {
  // Only this entry carries a writer factory, options and masks; the other two are read-only.
  g_hdrEntry = {u"hdr",           u"Radiance RGBE image format",
                ProbeHdr,         CreateHdrReader,
                CreateHdrWriter,  kHdrOptions,
                kHdrMasks,        nullptr};
  g_picEntry = {u"pic",    u"Radiance RGBE image format",
                ProbeHdr,  CreateHdrReader,
                nullptr,   nullptr,
                nullptr,   nullptr};
  g_imgEntry = {u"img",    u"Radiance RGBE image format",
                ProbeHdr,  CreateHdrReader,
                nullptr,   nullptr,
                nullptr,   nullptr};
  RegisterFormat(&g_hdrEntry);
  RegisterFormat(&g_picEntry);
  RegisterFormat(&g_imgEntry);
}
