// Fuzzes the metadata readers: EXIF blocks, IPTC records, Photoshop image resources, XMP
// packets, and the colour profile of JPEG APP2 segments and PNG iCCP chunks (the first byte picks
// the reader, modulo 6). The input sits in a heap block of exactly its size so that
// AddressSanitizer reports any read past it; every field that was set is then converted, which
// reads the borrowed text. A profile that was read must be a plausible one; its description and
// keyword are read, and its iCCP chunk must read back to the same bytes.
//
// Mode 4 (JPEG): the rest is a run of APP2 payloads, each behind a 16-bit big-endian length.
// Mode 5 (PNG): the rest is one iCCP chunk's data.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/text/ColorProfile.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/IccProfile.h"
#include "formats/metadata/Iptc.h"
#include "formats/metadata/Xmp.h"

namespace {

void CheckProfile(const rgColorProfile* profile) {
  if (!profile) return;
  if (!IsPlausibleColorProfile(profile->Data(), profile->Size())) __builtin_trap();
  char description[300];
  profile->GetDescription(description, sizeof description);
  char keyword[80];
  PngIccKeyword(*profile, keyword);
  const size_t length = std::strlen(keyword);
  if (length == 0 || length > 79 || keyword[0] == ' ' || keyword[length - 1] == ' ') __builtin_trap();
  uint8_t* chunk = nullptr;
  size_t chunkSize = 0;
  if (!BuildPngIccChunk(*profile, &chunk, &chunkSize)) return;
  rgColorProfile* back = ReadPngIccChunk(chunk, static_cast<uint32_t>(chunkSize));
  delete[] chunk;
  if (!back || !back->SameBytes(*profile)) __builtin_trap();
  back->Release();
}

// Mode 4: APP2 payloads behind 16-bit lengths, each in a block of its own exact size.
void ReadJpegSegments(const uint8_t* b, size_t n) {
  std::vector<std::unique_ptr<uint8_t[]>> payloads;
  rgJpegIccSegments segments;
  size_t at = 0;
  while (n - at >= 2) {
    const size_t length = size_t{b[at]} << 8 | b[at + 1];
    at += 2;
    const size_t take = length < n - at ? length : n - at;
    payloads.emplace_back(new uint8_t[take ? take : 1]);
    std::memcpy(payloads.back().get(), b + at, take);
    segments.Add(payloads.back().get(), static_cast<uint32_t>(take));
    at += take;
  }
  rgColorProfile* profile = segments.Join();
  CheckProfile(profile);
  if (profile) profile->Release();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0] % 6;
  const size_t n = size - 1;
  std::unique_ptr<uint8_t[]> copy(new uint8_t[n ? n : 1]);
  if (n) std::memcpy(copy.get(), data + 1, n);
  rgFileTextInfo info;
  info.Set(TF_COMMENT, u"kept");
  const uint8_t* b = copy.get();
  switch (mode) {
    case 0: ReadExifBlock(&info, b, b + n); break;
    case 1: ReadIptcBlock(&info, b, b + n); break;
    case 2: ReadPhotoshopResources(&info, b, b + n, true); break;
    case 3: ParseXmpPacket(&info, b, b + n); break;
    case 4: ReadJpegSegments(b, n); break;
    default: {
      rgColorProfile* profile = ReadPngIccChunk(b, static_cast<uint32_t>(n));
      CheckProfile(profile);
      if (profile) profile->Release();
      break;
    }
  }
  CheckProfile(info.GetColorProfile());
  for (int f = 0; f < kTextFieldCount; ++f) (void)info.Get(static_cast<TextField>(f));
  if (!info.Has(TF_COMMENT)) __builtin_trap();  // a set field is never cleared
  return 0;
}
