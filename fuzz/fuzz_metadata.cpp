// Fuzzes the metadata readers: EXIF blocks, IPTC records, Photoshop image resources and XMP
// packets (the first byte picks the reader, modulo 4). The
// input sits in a heap block of exactly its size so that AddressSanitizer reports any read past
// it; every field that was set is then converted, which reads the borrowed text.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "formats/metadata/Exif.h"
#include "formats/metadata/Iptc.h"
#include "formats/metadata/Xmp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 4;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(copy.get(), data + 1, n);
  rgFileTextInfo info;
  info.Set(TF_COMMENT, u"kept");
  const uint8_t* b = copy.get();
  switch (mode) {
    case 0: ReadExifBlock(&info, b, b + n); break;
    case 1: ReadIptcBlock(&info, b, b + n); break;
    case 2: ReadPhotoshopResources(&info, b, b + n); break;
    default: ParseXmpPacket(&info, b, b + n); break;
  }
  for (int f = 0; f < kTextFieldCount; ++f) (void)info.Get(static_cast<TextField>(f));
  if (!info.Has(TF_COMMENT)) __builtin_trap();  // a set field is never cleared
  return 0;
}
