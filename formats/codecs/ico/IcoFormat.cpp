// The icon and cursor entries of the format registry, their probe and the registration function.
#include <new>

#include "formats/codecs/ico/IcoCodec.h"
#include "formats/framework/ByteOrder.h"
#include "platform/WString.h"

namespace {

// Builds the "ico" and "cur" registry entries, both read-only and sharing one probe and reader
// factory. The probe tests the source's file name before any bytes, so data without an ".ico" or
// ".cur" name is never recognized by it. It then checks only the six-byte directory header:
// reserved 0, type 1 or 2, and 1 to 99 images.
rgIFileReader* CreateIcoReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_ico_Reader(source, entry);
}

FormatEntry g_icoEntry = {};
FormatEntry g_curEntry = {};


}  // namespace

EngineResult ProbeIco(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const char16_t* name = source->GetFileName();
  if (!name ||
      (!plat::EndsWithAsciiNoCase(name, u".ico") && !plat::EndsWithAsciiNoCase(name, u".cur")))
    return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  // 62 is the 6-byte header plus one 16-byte directory entry plus a 40-byte bitmap header.
  if (!p || source->GetSize() < 62) return RG_E_UNKNOWNFORMAT;
  const uint32_t reserved = LoadU16LE(p), type = LoadU16LE(p + 2), count = LoadU16LE(p + 4);
  if (reserved != 0 || (type != 1 && type != 2) || count < 1 || count > 99)
    return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

const FormatEntry* GetIcoEntry() { return &g_icoEntry; }
const FormatEntry* GetCurEntry() { return &g_curEntry; }

void RegisterIcoFormat() {
  g_icoEntry = {u"ico",    u"Windows icon", ProbeIco, CreateIcoReader,
                nullptr,   nullptr,         nullptr,  nullptr};
  g_curEntry = {u"cur",    u"Windows cursor", ProbeIco, CreateIcoReader,
                nullptr,   nullptr,           nullptr,  nullptr};
  RegisterFormat(&g_icoEntry);
  RegisterFormat(&g_curEntry);
}
