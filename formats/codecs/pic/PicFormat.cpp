// The PC Paint entry of the format registry and the registration function.
#include <new>

#include "formats/codecs/pic/PicCodec.h"

namespace {

rgIFileReader* CreatePicReader(rgIMemoryShare* source, const FormatEntry* entry) {
  // Null when allocation fails, since nothrow new is used.
  return new (std::nothrow) rg_pic_Reader(source, entry);
}

// Stays zeroed until RegisterPicFormat fills it in, so GetPicEntry returns an empty entry before
// registration.
FormatEntry g_picEntry = {};

}  // namespace

EngineResult ProbePic(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  // The size check comes before the bytes are read; ReadHeader repeats this same test on its own
  // data.
  if (!p || source->GetSize() < 17 || p[0] != 0x34 || p[1] != 0x12) return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

const FormatEntry* GetPicEntry() { return &g_picEntry; }

void RegisterPicFormat() {
  g_picEntry = {u"pic",   u"PC Paint image", ProbePic, CreatePicReader,
                nullptr,  nullptr,           nullptr,  nullptr};
  RegisterFormat(&g_picEntry);
}
