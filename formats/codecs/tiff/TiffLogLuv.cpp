// SGI LogLuv: the log-luminance encoding of float pixels, its run-length coding per byte plane and
// the 24-bit form with its chromaticity grid.
#include <cmath>
#include <cstring>

#include "formats/codecs/tiff/TiffCodec.h"

namespace {

// Chromaticity bytes are round(410 × c), and decoding reads a byte as (byte + 0.5) / 410, the
// centre of its step.
constexpr float kUvScale = 410.0f;
// Chromaticity of a pixel without colour (equal-energy white).
constexpr float kNeutralU = 0.21052632f;
constexpr float kNeutralV = 0.47368422f;

// Rounds to nearest and clamps to 0..255; a not-a-number input fails the v > 0 test and gives 0.
// Example: v' = 9/19 gives 410 × 0.47368 = 194.2, which becomes 194.
uint8_t ChromaByte(float c) {
  const float v = std::nearbyint(kUvScale * c);
  if (!(v > 0.0f)) return 0;
  if (v >= 255.0f) return 255;
  return static_cast<uint8_t>(v);
}

// The LogLuv 24 chromaticity grid: cells of kGridStep x kGridStep in (u', v') covering the
// visible gamut, in rows of constant v' from kGridStartV upwards. Per row: the u' where its first
// cell begins, its number of cells and the index of its first cell (the cells are counted row
// after row). A cell stands for the chromaticity at its centre. Agrees with libtiff's decoding.
struct GridRow {
  float startU;
  uint16_t cells;
  uint16_t firstIndex;
};
constexpr float kGridStep = 0.0035f;
constexpr float kGridStartV = 0.016940f;
constexpr GridRow kGrid[] = {
    {0.247663, 4, 0}, {0.243779, 6, 4}, {0.241684, 7, 10}, {0.237874, 9, 17}, {0.235906, 10, 26},
    {0.232153, 12, 36}, {0.228352, 14, 48}, {0.226259, 15, 62}, {0.222371, 17, 77},
    {0.220410, 18, 94}, {0.214710, 21, 112}, {0.212714, 22, 133}, {0.210721, 23, 155},
    {0.204976, 26, 178}, {0.202986, 27, 204}, {0.199245, 29, 231}, {0.195525, 31, 260},
    {0.193560, 32, 291}, {0.189878, 34, 323}, {0.186216, 36, 357}, {0.186216, 36, 393},
    {0.182592, 38, 429}, {0.179003, 40, 467}, {0.175466, 42, 507}, {0.172001, 44, 549},
    {0.172001, 44, 593}, {0.168612, 46, 637}, {0.168612, 46, 683}, {0.163575, 49, 729},
    {0.158642, 52, 778}, {0.158642, 52, 830}, {0.158642, 52, 882}, {0.153815, 55, 934},
    {0.153815, 55, 989}, {0.149097, 58, 1044}, {0.149097, 58, 1102}, {0.142746, 62, 1160},
    {0.142746, 62, 1222}, {0.142746, 62, 1284}, {0.138270, 65, 1346}, {0.138270, 65, 1411},
    {0.138270, 65, 1476}, {0.132166, 69, 1541}, {0.132166, 69, 1610}, {0.126204, 73, 1679},
    {0.126204, 73, 1752}, {0.126204, 73, 1825}, {0.120381, 77, 1898}, {0.120381, 77, 1975},
    {0.120381, 77, 2052}, {0.120381, 77, 2129}, {0.112962, 82, 2206}, {0.112962, 82, 2288},
    {0.112962, 82, 2370}, {0.107450, 86, 2452}, {0.107450, 86, 2538}, {0.107450, 86, 2624},
    {0.107450, 86, 2710}, {0.100343, 91, 2796}, {0.100343, 91, 2887}, {0.100343, 91, 2978},
    {0.095126, 95, 3069}, {0.095126, 95, 3164}, {0.095126, 95, 3259}, {0.095126, 95, 3354},
    {0.088276, 100, 3449}, {0.088276, 100, 3549}, {0.088276, 100, 3649}, {0.088276, 100, 3749},
    {0.081523, 105, 3849}, {0.081523, 105, 3954}, {0.081523, 105, 4059}, {0.081523, 105, 4164},
    {0.074861, 110, 4269}, {0.074861, 110, 4379}, {0.074861, 110, 4489}, {0.074861, 110, 4599},
    {0.068290, 115, 4709}, {0.068290, 115, 4824}, {0.068290, 115, 4939}, {0.068290, 115, 5054},
    {0.063573, 119, 5169}, {0.063573, 119, 5288}, {0.063573, 119, 5407}, {0.063573, 119, 5526},
    {0.057219, 124, 5645}, {0.057219, 124, 5769}, {0.057219, 124, 5893}, {0.057219, 124, 6017},
    {0.050985, 129, 6141}, {0.050985, 129, 6270}, {0.050985, 129, 6399}, {0.050985, 129, 6528},
    {0.050985, 129, 6657}, {0.044859, 134, 6786}, {0.044859, 134, 6920}, {0.044859, 134, 7054},
    {0.044859, 134, 7188}, {0.040571, 138, 7322}, {0.040571, 138, 7460}, {0.040571, 138, 7598},
    {0.040571, 138, 7736}, {0.036339, 142, 7874}, {0.036339, 142, 8016}, {0.036339, 142, 8158},
    {0.036339, 142, 8300}, {0.032139, 146, 8442}, {0.032139, 146, 8588}, {0.032139, 146, 8734},
    {0.032139, 146, 8880}, {0.027947, 150, 9026}, {0.027947, 150, 9176}, {0.027947, 150, 9326},
    {0.023739, 154, 9476}, {0.023739, 154, 9630}, {0.023739, 154, 9784}, {0.023739, 154, 9938},
    {0.019504, 158, 10092}, {0.019504, 158, 10250}, {0.019504, 158, 10408}, {0.016976, 161, 10566},
    {0.016976, 161, 10727}, {0.016976, 161, 10888}, {0.016976, 161, 11049}, {0.012639, 165, 11210},
    {0.012639, 165, 11375}, {0.012639, 165, 11540}, {0.009991, 168, 11705}, {0.009991, 168, 11873},
    {0.009991, 168, 12041}, {0.009016, 170, 12209}, {0.009016, 170, 12379}, {0.009016, 170, 12549},
    {0.006217, 173, 12719}, {0.006217, 173, 12892}, {0.005097, 175, 13065}, {0.005097, 175, 13240},
    {0.005097, 175, 13415}, {0.003909, 177, 13590}, {0.003909, 177, 13767}, {0.002340, 177, 13944},
    {0.002389, 170, 14121}, {0.001068, 164, 14291}, {0.001653, 157, 14455}, {0.000717, 150, 14612},
    {0.001614, 143, 14762}, {0.000270, 136, 14905}, {0.000484, 129, 15041}, {0.001103, 123, 15170},
    {0.001242, 115, 15293}, {0.001188, 109, 15408}, {0.001011, 103, 15517}, {0.000709, 97, 15620},
    {0.000301, 89, 15717}, {0.002416, 82, 15806}, {0.003251, 76, 15888}, {0.003246, 69, 15964},
    {0.004141, 62, 16033}, {0.005963, 55, 16095}, {0.008839, 47, 16150}, {0.010490, 40, 16197},
    {0.016994, 31, 16237}, {0.023659, 21, 16268},
};
constexpr uint32_t kGridRows = sizeof(kGrid) / sizeof(kGrid[0]);
// 16268 + 21 = 16289 cells in all; any 14-bit index at or above this lies outside the grid.
constexpr uint32_t kGridCells = kGrid[kGridRows - 1].firstIndex + kGrid[kGridRows - 1].cells;

// Checks that each row starts where the previous one ended and that no row is empty.
// LogLuv24Chromaticity's search on firstIndex depends on this.
constexpr bool GridIsContiguous() {
  uint32_t next = 0;
  for (const GridRow& r : kGrid) {
    if (r.firstIndex != next || r.cells == 0) return false;
    next += r.cells;
  }
  return true;
}
static_assert(kGridRows == 163 && kGridCells == 16289 && GridIsContiguous(),
              "the chromaticity grid counts its cells row after row");

// Luminance Y and chromaticity (u', v') to linear R, G, B.
void RgbFromLuminanceUv(float y, float u, float v, float* r, float* g, float* b) {
  // From (u', v') to chromaticity (x, y): x = 9u'/(6u' − 16v' + 12) and y = 4v'/(6u' − 16v' + 12).
  // Then X = x/y·Y and Z = (1 − x − y)/y·Y.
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

// Reads a 2-byte or 4-byte pixel in native byte order through memcpy, so p needs no alignment. Any
// width other than 2 is read as 4.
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

// Bit 15 holds the sign and bits 14..0 hold 256 × (log2|y| + 64), truncated. Example: y = 1 gives
// 256 × 64 = 0x4000. Magnitudes past the limits saturate to 0x7FFF, or to 0xFFFF when negative.
uint16_t LogL16FromY(float y) {
  if (y >= 1.8371976e19f) return 0x7FFF;
  if (y <= -1.8371976e19f) return 0xFFFF;
  // Below the smallest step the value is 0 (also for not-a-number).
  if (y > 5.4136769e-20f) return static_cast<uint16_t>(256.0 * (std::log2(double{y}) + 64.0));
  if (y < -5.4136769e-20f)
    return static_cast<uint16_t>(0x8000 | static_cast<uint16_t>(256.0 * (std::log2(-double{y}) + 64.0)));
  return 0;
}

// A zero magnitude decodes to 0 whatever the sign bit. Otherwise the + 0.5 takes the centre of the
// step the encoder truncated into. Example: 0x4000 gives exp2(0.00195), about 1.00135.
float LogL16ToY(uint16_t p) {
  const uint32_t le = p & 0x7FFF;
  if (le == 0) return 0.0f;
  const float y = std::exp2((static_cast<float>(le) + 0.5f) / 256.0f - 64.0f);
  return (p & 0x8000) ? -y : y;
}

// Converts RGB to XYZ, then u' = 4X/S and v' = 9Y/S with S = X + 15Y + 3Z. The packed word holds
// L16 in bits 31..16, u' in bits 15..8 and v' in bits 7..0. Example: r = g = b = 1 gives X = Y = Z
// = 1 and S = 19, so the chroma bytes are 86 and 194. A sum of zero or less keeps the neutral
// chromaticity.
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

// Zero luminance yields black directly, so the chroma bytes are never used.
void LogLuv32ToRGB(uint32_t p, float* r, float* g, float* b) {
  const float y = LogL16ToY(static_cast<uint16_t>(p >> 16));
  if (y == 0.0f) {
    *r = *g = *b = 0.0f;
    return;
  }
  const float u = (static_cast<float>((p >> 8) & 0xFF) + 0.5f) / kUvScale;
  const float v = (static_cast<float>(p & 0xFF) + 0.5f) / kUvScale;
  RgbFromLuminanceUv(y, u, v, r, g, b);
}

// Ten bits of log2 luminance in steps of 1/64 around an offset of 12. Example: le = 768 gives
// exp2(12.0078 − 12), about 1.005. le = 0 is black.
float LogL10ToY(uint32_t le) {
  le &= 0x3FF;
  if (le == 0) return 0.0f;
  return std::exp2((static_cast<float>(le) + 0.5f) / 64.0f - 12.0f);
}

// An index outside the grid yields the neutral chromaticity and returns false.
bool LogLuv24Chromaticity(uint32_t index, float* u, float* v) {
  if (index >= kGridCells) {
    *u = kNeutralU;
    *v = kNeutralV;
    return false;
  }
  // The last row whose first cell is at or before the index.
  uint32_t lo = 0, hi = kGridRows - 1;
  // kGrid[lo].firstIndex ≤ index holds throughout, because row 0 starts at 0. Rounding mid up lets
  // lo = mid always make progress. Example: index 5 ends in row 1 (first index 4). That gives u' =
  // 0.243779 + 1.5 × 0.0035 = 0.249029 and v' = 0.016940 + 1.5 × 0.0035 = 0.02219.
  while (lo < hi) {
    const uint32_t mid = (lo + hi + 1) / 2;
    if (kGrid[mid].firstIndex <= index) lo = mid;
    else hi = mid - 1;
  }
  const GridRow& row = kGrid[lo];
  *u = row.startU + (static_cast<float>(index - row.firstIndex) + 0.5f) * kGridStep;
  *v = kGridStartV + (static_cast<float>(lo) + 0.5f) * kGridStep;
  return true;
}

// Bits 23..14 hold the 10-bit luminance, since LogL10ToY masks p >> 14. The low 14 bits are the
// grid index; an index off the grid decodes as neutral.
void LogLuv24ToRGB(uint32_t p, float* r, float* g, float* b) {
  const float y = LogL10ToY(p >> 14);
  if (y == 0.0f) {
    *r = *g = *b = 0.0f;
    return;
  }
  float u, v;
  LogLuv24Chromaticity(p & 0x3FFF, &u, &v);
  RgbFromLuminanceUv(y, u, v, r, g, b);
}

// Codes each byte plane separately, most significant byte first. A run of 4..128 equal bytes
// becomes control 126 + run followed by the byte. Literals become control n (1..127) followed by n
// bytes. Two or three equal bytes just before a run, or at the row's end, go out as control 128 or
// 129. Returns the bytes written; out must have room for them.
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
      // A run shorter than 4 is skipped as a whole, so the search resumes after its equal bytes.
      while (begin < count) {
        run = 1;
        while (run < 128 && begin + run < count && at(begin + run) == at(begin)) ++run;
        if (run >= 4) break;
        begin += run;
      }
      // No run of 4 or more remains, so the rest of the plane is literal.
      if (begin >= count) {
        begin = count;
        run = 0;
      }
      // Two or three equal bytes right before it are a short run.
      const size_t gap = begin - i;
      // Example: a gap of 3 equal bytes becomes control 129, which the decoder reads back as 129 −
      // 126 = 3 copies.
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
        // Literal blocks hold at most 127 bytes, so a control byte below 128 is never a run.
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

// Clears the pixels, then ORs each plane's bytes into place in the encoder's plane order. A
// control of 128 or more repeats the next byte control − 126 times (2..129). A smaller control
// copies that many bytes, and 0 copies none. Bytes past the row's count are read but dropped.
// Returns the input bytes consumed.
size_t DecodeLogLuvRow(void* pixels, size_t count, uint32_t bytesPerPixel, const uint8_t* in,
                       size_t inputLength, bool* complete) {
  uint8_t* px = static_cast<uint8_t*>(pixels);
  std::memset(px, 0, count * bytesPerPixel);
  size_t used = 0;
  bool whole = true;
  for (int shift = static_cast<int>(bytesPerPixel) * 8 - 8; shift >= 0; shift -= 8) {
    auto add = [&](size_t i, uint8_t b) {
      uint8_t* p = px + i * bytesPerPixel;
      StorePixel(p, bytesPerPixel, LoadPixel(p, bytesPerPixel) | uint32_t{b} << shift);
    };
    size_t i = 0;
    // When the input runs out, the later planes still loop but stay zero, and each of them marks
    // the row as incomplete.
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
    // The input ended before this plane's bytes were all given (a run cut after its control
    // byte counts as missing too).
    if (i < count) whole = false;
  }
  // complete may be null when the caller does not need it.
  if (complete) *complete = whole;
  return used;
}
