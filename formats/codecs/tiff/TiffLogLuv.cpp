// SGI LogLuv: the log-luminance encoding of float pixels and its run-length coding per byte plane.
#include <cmath>
#include <cstring>

#include "formats/codecs/tiff/TiffCodec.h"

namespace {

constexpr float kUvScale = 410.0f;
// Chromaticity of a pixel without colour (equal-energy white).
constexpr float kNeutralU = 0.21052632f;
constexpr float kNeutralV = 0.47368422f;

uint8_t ChromaByte(float c) {
  const float v = std::nearbyint(kUvScale * c);
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

inline uint32_t LoadPixel(const uint8_t* p, uint32_t bytes) {
  if (bytes == 2) {
    uint16_t v;
    std::memcpy(&v, p, 2);
    return v;
  }
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

inline void StorePixel(uint8_t* p, uint32_t bytes, uint32_t v) {
  if (bytes == 2) {
    const uint16_t s = static_cast<uint16_t>(v);
    std::memcpy(p, &s, 2);
  } else {
    std::memcpy(p, &v, 4);
  }
}

}  // namespace

uint16_t LogL16FromY(float y) {
  if (y >= 1.8371976e19f) return 0x7FFF;
  if (y <= -1.8371976e19f) return 0xFFFF;
  // Below the smallest step the value is 0 (also for not-a-number).
  if (y > 5.4136769e-20f) return static_cast<uint16_t>(256.0 * (std::log2(double{y}) + 64.0));
  if (y < -5.4136769e-20f)
    return static_cast<uint16_t>(0x8000 | static_cast<uint16_t>(256.0 * (std::log2(-double{y}) + 64.0)));
  return 0;
}

float LogL16ToY(uint16_t p) {
  const uint32_t le = p & 0x7FFF;
  if (le == 0) return 0.0f;
  const float y = std::exp2((static_cast<float>(le) + 0.5f) / 256.0f - 64.0f);
  return (p & 0x8000) ? -y : y;
}

uint32_t LogLuv32FromRGB(float r, float g, float b) {
  const float x = 0.497f * r + 0.339f * g + 0.164f * b;
  const float y = 0.256f * r + 0.678f * g + 0.066f * b;
  const float z = 0.023f * r + 0.113f * g + 0.864f * b;
  const float sum = x + 15.0f * y + 3.0f * z;
  float u = kNeutralU, v = kNeutralV;
  if (sum > 0.0f) {
    u = 4.0f * x / sum;
    v = 9.0f * y / sum;
  }
  return uint32_t{LogL16FromY(y)} << 16 | uint32_t{ChromaByte(u)} << 8 | ChromaByte(v);
}

void LogLuv32ToRGB(uint32_t p, float* r, float* g, float* b) {
  const float y = LogL16ToY(static_cast<uint16_t>(p >> 16));
  if (y == 0.0f) {
    *r = *g = *b = 0.0f;
    return;
  }
  const float u = (static_cast<float>((p >> 8) & 0xFF) + 0.5f) / kUvScale;
  const float v = (static_cast<float>(p & 0xFF) + 0.5f) / kUvScale;
  const float s = 1.0f / (6.0f * u - 16.0f * v + 12.0f);
  const float cx = 9.0f * u * s;
  const float cy = 4.0f * v * s;
  const float x = cx / cy * y;
  const float z = (1.0f - cx - cy) / cy * y;
  // The inverse of the RGB-to-XYZ matrix of the writer.
  *r = 2.690f * x - 1.276f * y - 0.414f * z;
  *g = -1.022f * x + 1.978f * y + 0.044f * z;
  *b = 0.061f * x - 0.224f * y + 1.163f * z;
}

size_t EncodeLogLuvRow(uint8_t* out, const void* pixels, size_t count, uint32_t bytesPerPixel) {
  const uint8_t* px = static_cast<const uint8_t*>(pixels);
  uint8_t* o = out;
  for (int shift = static_cast<int>(bytesPerPixel) * 8 - 8; shift >= 0; shift -= 8) {
    auto at = [&](size_t i) {
      return static_cast<uint8_t>(LoadPixel(px + i * bytesPerPixel, bytesPerPixel) >> shift);
    };
    size_t i = 0;
    while (i < count) {
      // The next run of at least 4 equal bytes (at most 128).
      size_t begin = i, run = 0;
      while (begin < count) {
        run = 1;
        while (run < 128 && begin + run < count && at(begin + run) == at(begin)) ++run;
        if (run >= 4) break;
        begin += run;
      }
      if (begin >= count) {
        begin = count;
        run = 0;
      }
      // Two or three equal bytes right before it are a short run.
      const size_t gap = begin - i;
      if (gap == 2 || gap == 3) {
        bool equal = true;
        for (size_t k = i + 1; k < begin; ++k) equal = equal && at(k) == at(i);
        if (equal) {
          *o++ = static_cast<uint8_t>(126 + gap);
          *o++ = at(i);
          i = begin;
        }
      }
      while (i < begin) {
        const size_t n = begin - i < 127 ? begin - i : 127;
        *o++ = static_cast<uint8_t>(n);
        for (size_t k = 0; k < n; ++k) *o++ = at(i++);
      }
      if (run >= 4) {
        *o++ = static_cast<uint8_t>(126 + run);
        *o++ = at(begin);
        i = begin + run;
      }
    }
  }
  return static_cast<size_t>(o - out);
}

size_t DecodeLogLuvRow(void* pixels, size_t count, uint32_t bytesPerPixel, const uint8_t* in,
                       size_t inputLength) {
  uint8_t* px = static_cast<uint8_t*>(pixels);
  std::memset(px, 0, count * bytesPerPixel);
  size_t used = 0;
  for (int shift = static_cast<int>(bytesPerPixel) * 8 - 8; shift >= 0; shift -= 8) {
    auto add = [&](size_t i, uint8_t b) {
      uint8_t* p = px + i * bytesPerPixel;
      StorePixel(p, bytesPerPixel, LoadPixel(p, bytesPerPixel) | uint32_t{b} << shift);
    };
    size_t i = 0;
    while (i < count && used < inputLength) {
      const uint8_t control = in[used++];
      if (control >= 128) {
        if (used >= inputLength) break;
        const uint8_t b = in[used++];
        for (uint32_t n = control - 126u; n > 0 && i < count; --n) add(i++, b);
      } else {
        for (uint32_t n = control; n > 0 && i < count && used < inputLength; --n) add(i++, in[used++]);
      }
    }
  }
  return used;
}
