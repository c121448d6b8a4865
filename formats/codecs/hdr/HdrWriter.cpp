// Writing Radiance RGBE pictures: a "#?RADIANCE" header with the comment, the format line and a
// "-Y h +X w" resolution line, then each row run-length coded when that is shorter (and the width
// allows it), else as flat RGBE pixels.
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "core/text/TextConvert.h"
#include "formats/codecs/hdr/HdrCodec.h"

namespace {

constexpr size_t kMinRun = 4;

// Components of a written pixel: NaN and negatives become 0, infinity the largest float.
float Sane(float v) {
  if (!(v > 0.0f)) return 0.0f;
  return v > FLT_MAX ? FLT_MAX : v;
}

uint8_t ClampByte(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 255.0) return 255;
  return static_cast<uint8_t>(v);
}

struct Buffers {
  uint8_t* rgbe = nullptr;
  uint8_t* coded = nullptr;
  ~Buffers() {
    delete[] rgbe;
    delete[] coded;
  }
};

}  // namespace

namespace hdr {

void FloatToRgbe(float r, float g, float b, uint8_t out[4]) {
  r = Sane(r);
  g = Sane(g);
  b = Sane(b);
  float m = r > g ? r : g;
  if (b > m) m = b;
  if (m <= 1e-32f) {
    out[0] = out[1] = out[2] = out[3] = 0;
    return;
  }
  int e = 0;
  const double f = std::frexp(static_cast<double>(m), &e);
  const double scale = f * 255.9999 / m;
  out[0] = ClampByte(r * scale);
  out[1] = ClampByte(g * scale);
  out[2] = ClampByte(b * scale);
  const int biased = e + 128;
  out[3] = static_cast<uint8_t>(biased < 0 ? 0 : (biased > 255 ? 255 : biased));
}

size_t EncodePlane(const uint8_t* plane, size_t stride, size_t count, uint8_t* out,
                   size_t capacity) {
  auto at = [&](size_t i) { return plane[i * stride]; };
  size_t o = 0;
  auto put = [&](uint8_t v) {
    if (o < capacity) out[o] = v;
    ++o;
  };
  size_t j = 0;
  while (j < count) {
    // The next run of at least kMinRun equal bytes (runs counted up to 127).
    size_t beg = j, cnt = 0;
    while (beg < count) {
      cnt = 1;
      while (cnt < 127 && beg + cnt < count && at(beg + cnt) == at(beg)) ++cnt;
      if (cnt >= kMinRun) break;
      beg += cnt;
    }
    if (beg > count) beg = count;
    // A gap of 2 or 3 equal bytes before the run goes out as a short run.
    if (beg - j > 1 && beg - j < kMinRun) {
      bool same = true;
      for (size_t k = j + 1; k < beg; ++k) same = same && at(k) == at(j);
      if (same) {
        put(static_cast<uint8_t>(128 + beg - j));
        put(at(j));
        j = beg;
      }
    }
    while (j < beg) {
      size_t n = beg - j;
      if (n > 128) n = 128;
      put(static_cast<uint8_t>(n));
      for (size_t k = 0; k < n; ++k) put(at(j++));
    }
    if (beg < count && cnt >= kMinRun) {
      put(static_cast<uint8_t>(128 + cnt));
      put(at(beg));
      j = beg + cnt;
    }
  }
  return o <= capacity ? o : 0;
}

}  // namespace hdr

EngineResult rg_hdr_Writer::WriteImage(rgImage* image, const char16_t* /*optionName*/,
                                       ColorFormat /*flag*/, uint32_t /*bitsPerPixel*/,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  rgIImage_fBGRA* pixels = image ? image->GetIImage_fBGRA() : nullptr;
  if (!pixels) return RG_E_COLORFORMAT;
  const uint32_t width = image->Width();
  const uint32_t height = image->Height();

  WriteBytes("#?RADIANCE\n", 11);
  rgITextInfo* info = image->GetTextInfo();
  if (info && info->Has(TF_COMMENT)) {
    const char16_t* comment = info->Get(TF_COMMENT);
    size_t len = 0;
    while (comment && comment[len]) ++len;
    if (len) {
      char* narrow = new (std::nothrow) char[len + 1];
      if (!narrow) return RG_E_OUTOFMEMORY;
      Utf16ToCp1252(narrow, comment, len + 1, static_cast<ptrdiff_t>(len));
      // A line break inside would end the comment line early.
      for (size_t i = 0; narrow[i]; ++i)
        if (narrow[i] == '\n' || narrow[i] == '\r') narrow[i] = ' ';
      WriteBytes("# ", 2);
      WriteBytes(narrow, std::strlen(narrow));
      WriteBytes("\n", 1);
      delete[] narrow;
    }
  }
  WriteBytes("FORMAT=32-bit_rle_rgbe\n\n", 24);
  char line[64];
  const int n = std::snprintf(line, sizeof line, "-Y %u +X %u\n", height, width);
  WriteBytes(line, static_cast<size_t>(n));

  const size_t flatBytes = static_cast<size_t>(width) * 4;
  const size_t codedBytes = ((static_cast<size_t>(width) * 128 + 126) / 127) * 4 + 4;
  Buffers buf;
  buf.rgbe = new (std::nothrow) uint8_t[flatBytes];
  buf.coded = new (std::nothrow) uint8_t[codedBytes];
  if (!buf.rgbe || !buf.coded) return RG_E_OUTOFMEMORY;

  const bool codable = width >= 8 && width <= 32767;
  for (uint32_t y = 0; y < height; ++y) {
    const rgBGRAf* src = pixels->Row(y);
    for (uint32_t x = 0; x < width; ++x)
      hdr::FloatToRgbe(src[x].r, src[x].g, src[x].b, buf.rgbe + 4 * static_cast<size_t>(x));
    if (codable) {
      uint8_t* o = buf.coded;
      o[0] = 2;
      o[1] = 2;
      o[2] = static_cast<uint8_t>(width >> 8);
      o[3] = static_cast<uint8_t>(width);
      size_t used = 4;
      bool fits = true;
      for (int c = 0; c < 4 && fits; ++c) {
        const size_t k = hdr::EncodePlane(buf.rgbe + c, 4, width, o + used, codedBytes - used);
        fits = k != 0;
        used += k;
      }
      // A flat row that starts like a coded row header would be misread: code it regardless.
      const bool looksCoded = buf.rgbe[0] == 2 && buf.rgbe[1] == 2 && buf.rgbe[2] == o[2] &&
                              buf.rgbe[3] == o[3];
      if (fits && (used < flatBytes || looksCoded)) {
        WriteBytes(o, used);
        continue;
      }
    }
    WriteBytes(buf.rgbe, flatBytes);
  }
  return RG_OK;
}
