/*
 * Looks up a colour-format flag's name and bit depth by scanning a static table in order until the
 * row with a null name.
 */
#include "core/foundation/ColorFormat.h"

namespace {
struct FormatRow {
  ColorFormat flag;
  const char16_t* name;
  uint32_t bits;
};
// The last row only ends the search: its null name stops the loop before its flag is compared, so
// flag 0, like a combination such as CF_PALETTES, gets "Unknown" and 0 bits.
const FormatRow kFormats[] = {
    {CF_2, u"2 clrs", 1},          {CF_4, u"4 clrs", 2},
    {CF_8, u"8 clrs", 3},          {CF_16, u"16 clrs", 4},
    {CF_32, u"32 clrs", 5},        {CF_64, u"64 clrs", 6},
    {CF_128, u"128 clrs", 7},      {CF_256, u"256 clrs", 8},
    {CF_GRAY8, u"8-bit gray", 8},  {CF_RGB15, u"15-bit clr", 15},
    {CF_RGBA16, u"16-bit clr+A", 16}, {CF_RGB24, u"24-bit clr", 24},
    {CF_RGBA32, u"32-bit clr+A ", 32},  // the trailing blank is part of the name
    {CF_GRAY16, u"16-bit gray", 16}, {CF_RGB48, u"48-bit clr", 48},
    {CF_RGBA64, u"64-bit clr+A", 64}, {CF_GRAYF, u"float gray", 32},
    {CF_RGBF, u"float clr", 96},   {CF_RGBAF, u"float clr+A", 128},
    {CF_AUTO, u"Auto", 0},         {0, nullptr, 0},
};
}  // namespace

const char16_t* GetColorFormatName(ColorFormat flag, uint32_t* bits) {
  for (const FormatRow* row = kFormats; row->name; ++row) {
    if (row->flag == flag) {
      if (bits) *bits = row->bits;
      return row->name;
    }
  }
  if (bits) *bits = 0;
  return u"Unknown";
}
