// Reading MacPaint pictures.
#include <cstring>
#include <memory>
#include <new>

#include "core/pixel/RowConvert.h"
#include "formats/codecs/mac/MacCodec.h"
#include "formats/framework/PackBits.h"

namespace {

constexpr uint32_t kWidth = 576;
constexpr uint32_t kHeight = 720;
constexpr uint32_t kRowBytes = kWidth / 8;
constexpr uint32_t kPictureBytes = kRowBytes * kHeight;  // 51840
constexpr uint32_t kHeaderSize = 512;
constexpr uint32_t kMaxFileSize = 53269;
constexpr uint32_t kMinFromHeader = 52757;

rgIFileReader* CreateMacReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_mac_Reader(source, entry);
}

FormatEntry g_macEntry = {};

}  // namespace

namespace {

// The first candidate offset whose header starts with the version word (00 00 00 v) for which
// accept(v) holds, within the size limits; -1 when none.
template <typename Accept>
int32_t FindVersionWord(const uint8_t* data, uint32_t size, Accept accept) {
  if (!data || size > kMaxFileSize) return -1;
  for (uint32_t offset = 0; offset <= 384; offset += 128) {
    if (size < offset || size - offset < kMinFromHeader) continue;
    const uint8_t* h = data + offset;
    if (h[0] == 0 && h[1] == 0 && h[2] == 0 && accept(h[3])) return static_cast<int32_t>(offset);
  }
  return -1;
}

}  // namespace

int32_t FindMacPaintHeader(const uint8_t* data, uint32_t size) {
  return FindVersionWord(data, size, [](uint8_t v) { return v == 2; });
}

int32_t FindOtherMacPaintVersion(const uint8_t* data, uint32_t size) {
  if (FindMacPaintHeader(data, size) >= 0) return -1;
  return FindVersionWord(data, size, [](uint8_t v) { return v <= 3 && v != 2; });
}

EngineResult ProbeMac(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  // Any known version word claims the file (versions other than 2 are refused on reading), in
  // one pass over the candidate offsets.
  const auto known = [](uint8_t v) { return v <= 3; };
  return FindVersionWord(source->GetData(), source->GetSize(), known) >= 0 ? RG_OK
                                                                           : RG_E_UNKNOWNFORMAT;
}

const FormatEntry* GetMacEntry() { return &g_macEntry; }

void RegisterMacFormat() {
  g_macEntry = {u"mac", u"MacPaint image", ProbeMac, CreateMacReader,
                nullptr, nullptr,          nullptr,  nullptr};
  RegisterFormat(&g_macEntry);
}

EngineResult rg_mac_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const int32_t offset = FindMacPaintHeader(Data(), Size());
  if (offset < 0)
    return FindOtherMacPaintVersion(Data(), Size()) >= 0 ? RG_E_UNSUPPORTED : RG_E_UNKNOWNFORMAT;
  width_ = kWidth;
  height_ = kHeight;
  bitsPerPixel_ = 1;
  pixelFormat_ = PF_L;
  colorModel_ = CM_K;
  alphaMode_ = AM_NONE;
  SetRawField(TF_COMPRESSION, "RLE", 0, RAW_CP1252);
  dataOffset_ = static_cast<uint32_t>(offset) + kHeaderSize;
  return RG_OK;
}

EngineResult rg_mac_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image) return RG_E_INVALIDARG;
  rgIImage_L* grey = image->GetIImage_L();
  if (!grey) return RG_E_COLORFORMAT;
  if (image->Width() != kWidth || image->Height() != kHeight) return RG_E_INVALIDARG;
  const uint8_t* d = Data();
  const uint32_t size = Size();
  if (!d || dataOffset_ > size) return RG_E_INVALIDARG;

  std::unique_ptr<uint8_t[]> picture(new (std::nothrow) uint8_t[kPictureBytes]);
  if (!picture) return RG_E_OUTOFMEMORY;
  std::memset(picture.get(), 0, kPictureBytes);  // what the data does not reach stays white
  size_t produced = 0;
  UnpackBits(picture.get(), d + dataOffset_, kPictureBytes, size - dataOffset_, &produced);
  if (progress) progress->Progress(50, 100);
  if (IsAbortSet(abortFlag)) return RG_OK;
  for (uint32_t y = 0; y < kHeight; ++y)
    Unpack1BitIndices(grey->Row(y), picture.get() + static_cast<size_t>(y) * kRowBytes, kWidth);
  // Packed data that end before the last row: the rows they reach stay, the rest is white.
  return produced < kPictureBytes ? RG_E_CORRUPT : RG_OK;
}
