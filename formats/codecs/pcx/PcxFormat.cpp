// The PC Paintbrush entry of the format registry, its probe, the fixed palettes and the
// registration function.
#include <new>

#include "formats/codecs/pcx/PcxCodec.h"
#include "formats/framework/ByteOrder.h"

namespace {

// Returns null when allocation fails (nothrow new); the entry stores this as its reader factory.
rgIFileReader* CreatePcxReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_pcx_Reader(source, entry);
}

rgIFileWriter* CreatePcxWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_pcx_Writer(path, entry);
}

// "Normal": 2, 4, 16 and 256 colours and 24-bit colour.
constexpr char16_t kPcxOptions[] = u"Normal\0";
// One mask for the one option; the writer's switch accepts exactly these five formats and refuses
// any other with RG_E_COLORFORMAT.
constexpr uint32_t kPcxMasks[] = {CF_2 | CF_4 | CF_16 | CF_256 | CF_RGB24};

FormatEntry g_pcxEntry = {};

}  // namespace

// Versions 0 and 1 take their 16 colours from here; the reader turns each R, G, B triple into an
// opaque BGRA entry.
const uint8_t pcx::kOldPalette[16][3] = {
    {0, 0, 0},      {255, 255, 255}, {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},   {170, 170, 0},  {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},  {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

// One-plane pictures use these: at 1 bit entries 0 and 15, at 2 bits the background from the high
// nibble of header byte 16 and three foreground entries chosen by bits of header byte 19.
const uint8_t pcx::kCgaPalette[16][3] = {
    {0, 0, 0},      {0, 0, 170},     {0, 170, 0},    {0, 170, 170},
    {170, 0, 0},    {170, 0, 170},   {170, 85, 0},   {170, 170, 170},
    {85, 85, 85},   {85, 85, 255},   {85, 255, 85},  {85, 255, 255},
    {255, 85, 85},  {255, 85, 255},  {255, 255, 85}, {255, 255, 255}};

EngineResult ProbePcx(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  const uint8_t* d = source->GetData();
  if (!d || source->GetSize() < pcx::kHeaderSize) return RG_E_UNKNOWNFORMAT;
  const uint32_t version = d[1];
  // Example: version 5 with bits 8 and 3 in header byte 65 gives depth 24 and passes; 8 bits over
  // 5 planes (40) fails.
  const uint32_t planes = version == 0 ? d[3] : d[65];
  const uint32_t bits = version == 0 ? 1 : d[3];
  const uint32_t depth = bits * planes;
  if (depth < 1 || depth > 32) return RG_E_UNKNOWNFORMAT;
  // Byte 2 is the encoding: 0 raw, 1 run-length.
  if (d[2] > 1) return RG_E_UNKNOWNFORMAT;
  const uint32_t xmin = LoadU16LE(d + 4), ymin = LoadU16LE(d + 6);
  const uint32_t xmax = LoadU16LE(d + 8), ymax = LoadU16LE(d + 10);
  // Equal bounds are a picture one pixel wide or high (what the writer makes of such pictures).
  if (xmax < xmin || ymax < ymin) return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

const FormatEntry* GetPcxEntry() { return &g_pcxEntry; }

void RegisterPcxFormat() {
  g_pcxEntry = {u"pcx",          u"PC Paintbrush image", ProbePcx,  CreatePcxReader,
                CreatePcxWriter, kPcxOptions,            kPcxMasks, nullptr};
  RegisterFormat(&g_pcxEntry);
}
