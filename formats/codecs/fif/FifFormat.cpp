// The fractal image entry of the format registry and the registration function.
#include <new>

#include "formats/codecs/fif/FifCodec.h"

namespace {

rgIFileReader* CreateFifReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_fif_Reader(source, entry);
}

FormatEntry g_fifEntry = {};

}  // namespace

const FormatEntry* GetFifEntry() { return &g_fifEntry; }

void RegisterFifFormat() {
  g_fifEntry = {u"fif",   u"Fractal image file", ProbeFif, CreateFifReader,
                nullptr,  nullptr,               nullptr,  nullptr};
  RegisterFormat(&g_fifEntry);
}
