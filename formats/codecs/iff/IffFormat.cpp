// The IFF entries of the format registry, their probe and the registration function.
#include <cstring>
#include <new>

#include "formats/codecs/iff/IffCodec.h"

namespace {

// Factory given to every entry; nothrow new makes it return null when allocation fails.
rgIFileReader* CreateIffReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_iff_Reader(source, entry);
}

FormatEntry g_iffEntry = {};
FormatEntry g_bbmEntry = {};
FormatEntry g_lbmEntry = {};

}  // namespace

// Needs at least 40 bytes, "FORM" at offset 0 and "ILBM" or "PBM " at offset 8; the size field at
// offset 4 is not checked.
EngineResult ProbeIff(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  if (!p || source->GetSize() < 40) return RG_E_UNKNOWNFORMAT;
  if (std::memcmp(p, "FORM", 4) != 0) return RG_E_UNKNOWNFORMAT;
  if (std::memcmp(p + 8, "ILBM", 4) != 0 && std::memcmp(p + 8, "PBM ", 4) != 0)
    return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

// These return addresses of the file's entries, which stay zero-initialised until
// RegisterIffFormat fills them.
const FormatEntry* GetIffEntry() { return &g_iffEntry; }
const FormatEntry* GetBbmEntry() { return &g_bbmEntry; }
const FormatEntry* GetLbmEntry() { return &g_lbmEntry; }

// All three entries share ProbeIff and CreateIffReader and differ only in extension and
// description, with the last four slots null; each is filled before its address is registered.
void RegisterIffFormat() {
  g_iffEntry = {u"iff",   u"Interchange file format", ProbeIff, CreateIffReader,
                nullptr,  nullptr,                    nullptr,  nullptr};
  g_bbmEntry = {u"bbm",   u"DeluxePaint brush", ProbeIff, CreateIffReader,
                nullptr,  nullptr,              nullptr,  nullptr};
  g_lbmEntry = {u"lbm",   u"DeluxePaint bitmap", ProbeIff, CreateIffReader,
                nullptr,  nullptr,               nullptr,  nullptr};
  RegisterFormat(&g_iffEntry);
  RegisterFormat(&g_bbmEntry);
  RegisterFormat(&g_lbmEntry);
}
