// The TIFF entries of the format registry and the registration function.
#include "formats/codecs/tiff/TiffCodec.h"

namespace {

// "Uncompressed" and "LZW compressed": 2, 4, 16 and 256 colours, 8-bit and 16-bit grey, 24-bit,
// 32-bit, 48-bit and 64-bit colour, float grey and colour (with alpha); "JPEG, by Quality:" 8-bit
// grey and 24-bit colour; "SGI LogLuv RLE" float grey and float colour.
constexpr char16_t kTiffOptions[] = u"Uncompressed\0LZW compressed\0JPEG, by Quality:\0SGI LogLuv RLE\0";
constexpr uint32_t kTiffMasks[] = {0xDDC18B, 0xDDC18B, CF_GRAY8 | CF_RGB24, CF_GRAYF | CF_RGBF};
constexpr uint8_t kTiffParamKinds[] = {WPK_NONE, WPK_NONE, WPK_QUALITY, WPK_NONE};

FormatEntry g_tiffEntry = {};
FormatEntry g_tifEntry = {};

}  // namespace

const FormatEntry* GetTiffEntry(int index) { return index == 0 ? &g_tiffEntry : &g_tifEntry; }

void RegisterTiffFormat() {
  g_tiffEntry = {u"tiff",           u"Tag image file format",
                 ProbeTiffFile,     CreateTiffReader,
                 CreateTiffWriter,  kTiffOptions,
                 kTiffMasks,        kTiffParamKinds};
  g_tifEntry = {u"tif",         u"Tag image file format",
                ProbeTiffFile,  CreateTiffReader,
                nullptr,        nullptr,
                nullptr,        nullptr};
  RegisterFormat(&g_tiffEntry);
  RegisterFormat(&g_tifEntry);
}
