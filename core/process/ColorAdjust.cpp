#include "core/process/ColorAdjust.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/foundation/FileHelpers.h"
#include "core/process/Rotate.h"
#include "platform/File.h"
#include "platform/WString.h"

namespace {

// Stores value into field and moves counter when the entry changes between neutral and active.
// A value is neutral only when it compares equal to the neutral value (NaN is active).
template <class T>
void SetCounted(T& field, T value, T neutral, uint32_t& counter) {
  const bool wasActive = !(field == neutral);
  const bool isActive = !(value == neutral);
  field = value;
  if (isActive && !wasActive) ++counter;
  if (wasActive && !isActive) --counter;
}

uint32_t CropSum(int32_t x, int32_t y, uint32_t w, uint32_t h) {
  return static_cast<uint32_t>(x) + static_cast<uint32_t>(y) + w + h;
}

uint32_t ReadLE32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

float ReadFloatLE(const uint8_t* p) {
  const uint32_t bits = ReadLE32(p);
  float f;
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

constexpr uint32_t FourCC(const char (&s)[5]) {
  return uint32_t{static_cast<uint8_t>(s[0])} | (uint32_t{static_cast<uint8_t>(s[1])} << 8) |
         (uint32_t{static_cast<uint8_t>(s[2])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[3])} << 24);
}

// "IROT" value + 0.5 truncated toward zero, low 8 bits. NaN gives 0 and values beyond the 32-bit
// integer range are clamped to it first, so the conversion is always defined.
uint8_t OrientationFromValue(float value) {
  if (std::isnan(value)) return 0;
  const float v = value + 0.5f;
  constexpr float kLow = -2147483648.0f;  // exactly representable
  constexpr float kHigh = 2147483520.0f;  // largest float below 2^31
  const float clamped = std::min(std::max(v, kLow), kHigh);
  return static_cast<uint8_t>(static_cast<uint32_t>(static_cast<int32_t>(clamped)));
}

void ApplyEntry(ColorAdjustments& a, uint32_t key, float value) {
  switch (key) {
    case FourCC("CCTR"): a.SetContrast(value); break;
    case FourCC("CBRI"): a.SetBrightness(value); break;
    case FourCC("CHUE"): a.SetHue(value); break;
    case FourCC("CSAT"): a.SetSaturation(value); break;
    case FourCC("CLUM"): a.SetLuminance(value); break;
    case FourCC("CRED"): a.SetRed(value); break;
    case FourCC("CGRN"): a.SetGreen(value); break;
    case FourCC("CBLU"): a.SetBlue(value); break;
    case FourCC("CGAM"): a.SetGamma(value); break;
    case FourCC("ISHA"): a.SetSharpen(value); break;
    case FourCC("CINV"): a.SetInvert(value >= 0.5f); break;
    case FourCC("IROT"): a.SetOrientation(OrientationFromValue(value)); break;
    default: break;  // keys of other programs or later versions
  }
}

constexpr size_t kHeaderBytes = 12;  // "RIFF", size, form type
constexpr uint64_t kChunkHeaderBytes = 8;

// The data end of a side file whose first 12 bytes are header (already checked): the RIFF size
// plus 8, bounded by the file size.
uint64_t DataEnd(const uint8_t* header, uint64_t fileSize) {
  return std::min<uint64_t>(uint64_t{ReadLE32(header + 4)} + 8, fileSize);
}

bool IsSideFileHeader(const uint8_t* header) {
  return std::memcmp(header, "RIFF", 4) == 0 && std::memcmp(header + 8, "LVAD", 4) == 0;
}

// Walks the chunks of [12, dataEnd) in data (which holds at least dataEnd bytes) and applies the
// entries of every "LADJ" chunk. Positions are 64-bit; each step moves forward by at least the
// chunk header, and the walk stops should a position ever fail to advance.
void WalkChunks(ColorAdjustments& a, const uint8_t* data, uint64_t dataEnd) {
  uint64_t pos = kHeaderBytes;
  while (pos + kChunkHeaderBytes <= dataEnd) {
    const uint8_t* chunk = data + pos;
    const uint64_t size = ReadLE32(chunk + 4);
    if (std::memcmp(chunk, "LADJ", 4) == 0) {
      const uint64_t left = dataEnd - (pos + kChunkHeaderBytes);
      const uint64_t count = std::min(size, left) / 8;
      const uint8_t* entry = chunk + kChunkHeaderBytes;
      for (uint64_t i = 0; i < count; ++i, entry += 8) {
        ApplyEntry(a, ReadLE32(entry), ReadFloatLE(entry + 4));
      }
    }
    const uint64_t next = pos + kChunkHeaderBytes + size;
    if (next <= pos) break;
    pos = next;
  }
}

// Orientation as M^m R^k: m mirrors (horizontal flip), k counts counter-clockwise quarter turns;
// the transform turns first and mirrors afterwards. A vertical flip is a mirror and a half turn.
struct Dihedral {
  uint32_t m;
  uint32_t k;
};

Dihedral ToDihedral(uint8_t code) {
  const bool mirrored = (code & kOrientationMirrored) != 0;
  const bool bottomUp = (code & kOrientationBottomUp) != 0;
  uint32_t k = code & kOrientationTurns;
  if (bottomUp) k += 2;
  return Dihedral{(mirrored != bottomUp) ? 1u : 0u, k & 3u};
}

}  // namespace

uint8_t ComposeOrientation(uint8_t a, uint8_t b) {
  if (b == 0) return a;
  if (a == 0) return b;
  const uint8_t high = a & static_cast<uint8_t>(~(kOrientationTurns | kOrientationBottomUp |
                                                  kOrientationMirrored));
  const Dihedral da = ToDihedral(a), db = ToDihedral(b);
  if (db.m == 0) {
    // b only turns: the turns add and a's flips stay as a wrote them.
    const uint8_t turns = static_cast<uint8_t>(((a & kOrientationTurns) + db.k) & 3u);
    return static_cast<uint8_t>(high | (a & (kOrientationBottomUp | kOrientationMirrored)) | turns);
  }
  // a after b: M^ma R^ka M R^kb = M^(ma+1) R^(kb-ka), since a turn moved past a mirror reverses.
  const uint32_t m = da.m ^ 1u;
  const uint32_t k = (db.k - da.k) & 3u;
  if (m == 0) return static_cast<uint8_t>(high | k);
  // Written with b's kind of flip, so that a turn-only a keeps b's spelling.
  const bool bBottomUp = (b & (kOrientationBottomUp | kOrientationMirrored)) == kOrientationBottomUp;
  if (bBottomUp) return static_cast<uint8_t>(high | kOrientationBottomUp | ((k + 2) & 3u));
  return static_cast<uint8_t>(high | kOrientationMirrored | k);
}

void ColorAdjustments::Reset() { *this = ColorAdjustments{}; }

void ColorAdjustments::SetContrast(float v) { SetCounted(contrast, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetBrightness(float v) { SetCounted(brightness, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetHue(float v) { SetCounted(hue, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetSaturation(float v) { SetCounted(saturation, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetLuminance(float v) { SetCounted(luminance, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetRed(float v) { SetCounted(red, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetGreen(float v) { SetCounted(green, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetBlue(float v) { SetCounted(blue, v, 0.0f, activeColorCount); }
void ColorAdjustments::SetGamma(float v) { SetCounted(gamma, v, 1.0f, activeColorCount); }
void ColorAdjustments::SetSharpen(float v) { SetCounted(sharpen, v, 0.0f, activeOtherCount); }
void ColorAdjustments::SetInvert(bool v) {
  SetCounted<uint8_t>(invert, v ? 1 : 0, 0, activeColorCount);
}
void ColorAdjustments::SetOrientation(uint8_t v) {
  SetCounted<uint8_t>(orientation, v, 0, activeOtherCount);
}
void ColorAdjustments::SetScale(double v) { SetCounted(scale, v, 1.0, activeOtherCount); }
void ColorAdjustments::SetAspect(double v) { SetCounted(aspect, v, 1.0, activeOtherCount); }

void ColorAdjustments::SetCropRect(int32_t x, int32_t y, uint32_t width, uint32_t height) {
  const bool wasActive = CropSum(cropX, cropY, cropWidth, cropHeight) != 0;
  const bool isActive = CropSum(x, y, width, height) != 0;
  cropX = x;
  cropY = y;
  cropWidth = width;
  cropHeight = height;
  if (isActive && !wasActive) ++activeOtherCount;
  if (wasActive && !isActive) --activeOtherCount;
}

void ColorAdjustments::Recount() {
  uint32_t color = 0;
  for (float v : {contrast, brightness, hue, saturation, luminance, red, green, blue}) {
    if (!(v == 0.0f)) ++color;
  }
  if (!(gamma == 1.0f)) ++color;
  if (invert != 0) ++color;
  uint32_t other = 0;
  if (!(sharpen == 0.0f)) ++other;
  if (!(scale == 1.0)) ++other;
  if (!(aspect == 1.0)) ++other;
  if (orientation != 0) ++other;
  if (CropSum(cropX, cropY, cropWidth, cropHeight) != 0) ++other;
  activeColorCount = color;
  activeOtherCount = other;
}

ColorAdjustments& ColorAdjustments::Merge(const ColorAdjustments& b) {
  contrast += b.contrast;
  brightness += b.brightness;
  hue += b.hue;
  saturation += b.saturation;
  luminance += b.luminance;
  red += b.red;
  green += b.green;
  blue += b.blue;
  // Two gamma steps in a row compose by their product; the neutral 1 leaves the other as it is.
  gamma *= b.gamma;
  sharpen += b.sharpen;
  scale *= b.scale;
  aspect *= b.aspect;
  invert = static_cast<uint8_t>((invert != 0) != (b.invert != 0));
  orientation = ComposeOrientation(orientation, b.orientation);
  // An unset rectangle (all zero) crops nothing: the other one is taken as it is. Two set
  // rectangles keep the larger corner and the smaller size.
  const bool cropA = CropSum(cropX, cropY, cropWidth, cropHeight) != 0;
  const bool cropB = CropSum(b.cropX, b.cropY, b.cropWidth, b.cropHeight) != 0;
  if (cropA && cropB) {
    cropX = std::max(cropX, b.cropX);
    cropY = std::max(cropY, b.cropY);
    cropWidth = std::min(cropWidth, b.cropWidth);
    cropHeight = std::min(cropHeight, b.cropHeight);
  } else if (cropB) {
    cropX = b.cropX;
    cropY = b.cropY;
    cropWidth = b.cropWidth;
    cropHeight = b.cropHeight;
  }
  Recount();
  return *this;
}

bool ColorAdjustments::ReadAdjustmentData(const uint8_t* data, size_t size) {
  if (data == nullptr || size < kHeaderBytes || !IsSideFileHeader(data)) return false;
  const uint64_t end = DataEnd(data, size);
  if (end < 20) return true;
  WalkChunks(*this, data, end);
  return true;
}

bool ColorAdjustments::ReadAdjustmentFile(const char16_t* imagePath) {
  if (imagePath == nullptr || *imagePath == 0) return false;
  plat::WString name(imagePath);
  name += u".lva";

  plat::File file;
  if (!file.OpenRead(name.c_str())) return false;
  const int64_t fileSize = file.Size();
  // Side files are a few dozen bytes; a size the 32-bit RIFF header cannot describe is refused.
  if (fileSize < static_cast<int64_t>(kHeaderBytes) || fileSize >= (int64_t{1} << 32)) return false;

  uint8_t header[kHeaderBytes];
  if (!ReadFileExact(file, header, kHeaderBytes) || !IsSideFileHeader(header)) return false;
  const uint64_t end = DataEnd(header, static_cast<uint64_t>(fileSize));
  if (end < 20) return true;

  // Read the data up to the data end in one checked read and walk it in memory.
  std::unique_ptr<uint8_t[]> data(new (std::nothrow) uint8_t[end]);
  if (!data) return true;  // nothing could be taken; the file itself is a side file
  std::memcpy(data.get(), header, kHeaderBytes);
  if (!ReadFileExact(file, data.get() + kHeaderBytes, static_cast<uint32_t>(end - kHeaderBytes))) {
    return true;  // the file shrank or failed to read: no entries are taken
  }
  WalkChunks(*this, data.get(), end);
  return true;
}
