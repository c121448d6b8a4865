// The FITS entries of the format registry, their probe and the registration function.
#include <cstring>
#include <new>

#include "formats/codecs/fits/FitsCodec.h"

namespace {

// Reader factory shared by both entries; with nothrow new it returns null instead of throwing when
// allocation fails.
rgIFileReader* CreateFitsReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_fits_Reader(source, entry);
}

// Writer factory, stored only in the "fits" entry.
rgIFileWriter* CreateFitsWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_fits_Writer(path, entry);
}

// Option names, each ended by a NUL, with the literal's own terminator closing the list; "Normal"
// is the only option.
constexpr char16_t kFitsOptions[] = u"Normal\0";
// One mask per option, in order: "Normal" accepts 8-bit, 16-bit and float grey, the three layouts
// WriteImage writes.
constexpr uint32_t kFitsMasks[] = {CF_GRAY8 | CF_GRAY16 | CF_GRAYF};

FormatEntry g_fitsEntry = {};
FormatEntry g_fitEntry = {};

}  // namespace

// The 80-byte minimum keeps CardKeyIs, which reads up to 8 bytes of the first card, inside the
// data.
EngineResult ProbeFits(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* p = source->GetData();
  if (!p || source->GetSize() < 80) return RG_E_UNKNOWNFORMAT;
  return fits::CardKeyIs(p, "SIMPLE") ? RG_OK : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetFitsEntry() { return &g_fitsEntry; }
const FormatEntry* GetFitEntry() { return &g_fitEntry; }

// The entries are filled here rather than at static initialisation, so the getters return
// zero-filled entries until this runs.
void RegisterFitsFormat() {
  g_fitsEntry = {u"fits",           u"Flexible image transport system",
                 ProbeFits,         CreateFitsReader,
                 CreateFitsWriter,  kFitsOptions,
                 kFitsMasks,        nullptr};
  // Same probe and reader, but no writer, options or masks, so "fit" is read-only.
  g_fitEntry = {u"fit",     u"Flexible image transport system",
                ProbeFits,  CreateFitsReader,
                nullptr,    nullptr,
                nullptr,    nullptr};
  RegisterFormat(&g_fitsEntry);
  RegisterFormat(&g_fitEntry);
}
