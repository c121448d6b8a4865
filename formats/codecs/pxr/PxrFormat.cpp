// The Pixar entry of the format registry and the registration function.
#include <new>

#include "formats/codecs/pxr/PxrCodec.h"

namespace {

rgIFileReader* CreatePxrReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_pxr_Reader(source, entry);
}

FormatEntry g_pxrEntry = {};

}  // namespace

const FormatEntry* GetPxrEntry() { return &g_pxrEntry; }

void RegisterPxrFormat() {
  g_pxrEntry = {u"pxr",   u"Pixar format", ProbePxr, CreatePxrReader,
                nullptr,  nullptr,         nullptr,  nullptr};
  RegisterFormat(&g_pxrEntry);
}
