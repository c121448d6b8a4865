// The portable any-map entries of the format registry, their probe and the registration function.
#include <new>

#include "formats/codecs/pnm/PnmCodec.h"

namespace {

rgIFileReader* CreatePnmReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_pnm_Reader(source, entry);
}

FormatEntry g_pnmEntries[5] = {};

}  // namespace

EngineResult ProbePnm(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* d = source->GetData();
  if (!d || source->GetSize() < 4 || d[0] != 'P') return RG_E_UNKNOWNFORMAT;
  const uint8_t t = d[1];
  if ((t >= '1' && t <= '6') || t == 'F' || t == 'f') return RG_OK;
  // PAM ("P7" and a line end): recognised so that the reader refuses it as a variant it does
  // not take, rather than as an unknown file.
  if (t == '7' && (d[2] == '\n' || d[2] == '\r')) return RG_OK;
  return RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetPnmEntry(int index) {
  return index >= 0 && index < 5 ? &g_pnmEntries[index] : nullptr;
}

void RegisterPnmFormat() {
  static const char16_t* const kNames[5][2] = {
      {u"pnm", u"Portable image format"},
      {u"pbm", u"Portable bitmap format"},
      {u"pgm", u"Portable graymap format"},
      {u"ppm", u"Portable pixelmap format"},
      {u"pfm", u"Portable floatmap format"},
  };
  for (int i = 0; i < 5; ++i) {
    g_pnmEntries[i] = {kNames[i][0], kNames[i][1], ProbePnm, CreatePnmReader,
                       nullptr,      nullptr,      nullptr,  nullptr};
  }
  for (FormatEntry& e : g_pnmEntries) RegisterFormat(&e);
}
