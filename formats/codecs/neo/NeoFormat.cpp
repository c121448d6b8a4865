// The NEOchrome entry of the format registry and the registration function.
#include <new>

#include "formats/codecs/neo/NeoCodec.h"

namespace {

rgIFileReader* CreateNeoReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_neo_Reader(source, entry);
}

FormatEntry g_neoEntry = {};

}  // namespace

const FormatEntry* GetNeoEntry() { return &g_neoEntry; }

void RegisterNeoFormat() {
  g_neoEntry = {u"neo",   u"Neochrome image", ProbeNeo, CreateNeoReader,
                nullptr,  nullptr,            nullptr,  nullptr};
  RegisterFormat(&g_neoEntry);
}
