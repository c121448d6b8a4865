// The "gif" entry of the format registry and its registration.
#include <new>

#include "formats/codecs/gif/GifCodec.h"

namespace {

// Returns null rather than throwing when allocation fails.
rgIFileReader* CreateGifReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_gif_Reader(source, entry);
}

rgIFileWriter* CreateGifWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_gif_Writer(path, entry);
}

// Both options take 2 to 256 colours.
constexpr char16_t kGifOptions[] = u"Normal\0Interlaced\0";
// One mask per option name, in the same order.
constexpr uint32_t kGifMasks[] = {0xFF, 0xFF};

FormatEntry g_gifEntry = {};

}  // namespace

const FormatEntry* GetGifEntry() { return &g_gifEntry; }

// Fills the entry before registering it; until then GetGifEntry points at a zero-filled entry.
void RegisterGifFormat() {
  g_gifEntry = {u"gif",           u"Graphics interchange format",
                ProbeGif,         CreateGifReader,
                CreateGifWriter,  kGifOptions,
                kGifMasks,        nullptr};
  RegisterFormat(&g_gifEntry);
}
