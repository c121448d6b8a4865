// Decoding the strips or tiles of one TIFF page into its image.
//
// Each strip or tile (a "chunk") is decompressed into one buffer of whole rows, the rows are
// finished (predictor, signed samples) and then placed into the image, clipped to its size: tiles
// at the right and bottom edges are cut, and nothing is written outside the target. A chunk whose
// data are missing or short leaves the pixels it would have set at their cleared values.
#include <zlib.h>

#include <cmath>
#include <cstring>
#include <new>

#include "core/pixel/ColorSpace.h"
#include "core/pixel/PixelConvert.h"
#include "core/pixel/RowConvert.h"
#include "formats/codecs/fax/FaxDecoder.h"
#include "formats/codecs/jpeg/JpegDecoder.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/ByteOrder.h"
#include "formats/framework/PackBits.h"
#include "formats/framework/PassedRows.h"
#include "platform/System.h"

namespace {

inline void Store16(uint8_t* p, uint16_t v, bool big) {
  if (big) {
    p[0] = static_cast<uint8_t>(v >> 8);
    p[1] = static_cast<uint8_t>(v);
  } else {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
  }
}
inline void Store32(uint8_t* p, uint32_t v, bool big) {
  for (int i = 0; i < 4; ++i) p[big ? 3 - i : i] = static_cast<uint8_t>(v >> (8 * i));
}

constexpr uint8_t ReverseBits(uint8_t b) {
  b = static_cast<uint8_t>((b & 0xF0) >> 4 | (b & 0x0F) << 4);
  b = static_cast<uint8_t>((b & 0xCC) >> 2 | (b & 0x33) << 2);
  return static_cast<uint8_t>((b & 0xAA) >> 1 | (b & 0x55) << 1);
}

struct BitReverseTable {
  uint8_t v[256];
  constexpr BitReverseTable() : v() {
    for (int i = 0; i < 256; ++i) v[i] = ReverseBits(static_cast<uint8_t>(i));
  }
};
constexpr BitReverseTable kBitReverse;

void ReverseBitsInPlace(uint8_t* p, size_t n) {
  for (size_t i = 0; i < n; ++i) p[i] = kBitReverse.v[p[i]];
}

// One sample of bits 16, 24 or 32 (integer or float) as its value for the target: the high
// byte, the high 16 bits or a float.
struct SampleReader {
  uint32_t bytes;
  bool big;
  bool isFloat;
  uint32_t Raw(const uint8_t* p) const {
    switch (bytes) {
      case 1: return p[0];
      case 2: return LoadU16(p, big);
      case 3: return big ? LoadU24BE(p) : LoadU24LE(p);
      default: return LoadU32(p, big);
    }
  }
  uint8_t High8(const uint8_t* p) const { return static_cast<uint8_t>(Raw(p) >> (8 * bytes - 8)); }
  uint16_t High16(const uint8_t* p) const {
    if (bytes == 1) return static_cast<uint16_t>(p[0] * 257);
    return static_cast<uint16_t>(Raw(p) >> (8 * bytes - 16));
  }
  float Float(const uint8_t* p) const {
    const uint32_t v = Raw(p);
    if (bytes == 2) return HalfToFloat(static_cast<uint16_t>(v));
    if (bytes == 3) return Float24ToFloat(v);
    float f;
    std::memcpy(&f, &v, 4);
    return f;
  }
};

// Inflates Deflate data into out; returns the input bytes used through *consumed.
EngineResult Inflate(uint8_t* out, size_t outSize, const uint8_t* in, size_t inSize,
                     size_t* consumed, size_t* produced) {
  *consumed = 0;
  z_stream zs;
  std::memset(&zs, 0, sizeof zs);
  int z = inflateInit(&zs);
  if (z != Z_OK) return z == Z_MEM_ERROR ? RG_E_OUTOFMEMORY : RG_E_GENERAL;
  EngineResult r = RG_OK;
  size_t inDone = 0, outDone = 0;
  constexpr size_t kZlibChunk = size_t{1} << 30;
  for (;;) {
    const size_t inLeft = inSize - inDone, outLeft = outSize - outDone;
    if (outLeft == 0) break;
    zs.next_in = const_cast<Bytef*>(in + inDone);
    zs.avail_in = static_cast<uInt>(inLeft < kZlibChunk ? inLeft : kZlibChunk);
    zs.next_out = out + outDone;
    zs.avail_out = static_cast<uInt>(outLeft < kZlibChunk ? outLeft : kZlibChunk);
    const uInt availIn = zs.avail_in, availOut = zs.avail_out;
    z = inflate(&zs, Z_PARTIAL_FLUSH);
    inDone += availIn - zs.avail_in;
    outDone += availOut - zs.avail_out;
    if (z == Z_STREAM_END) break;
    if (z == Z_MEM_ERROR) { r = RG_E_OUTOFMEMORY; break; }
    if (z == Z_DATA_ERROR || z == Z_STREAM_ERROR || z == Z_NEED_DICT) { r = RG_E_CORRUPT; break; }
    if (z == Z_BUF_ERROR || (availIn == zs.avail_in && availOut == zs.avail_out)) break;
    if (z != Z_OK) { r = RG_E_GENERAL; break; }
  }
  inflateEnd(&zs);
  *consumed = inDone;
  *produced = outDone;
  return r;
}

}  // namespace

// ---- floats of 16 and 24 bits ----------------------------------------------------------------

float HalfToFloat(uint16_t h) {
  const uint32_t sign = static_cast<uint32_t>(h >> 15) << 31;
  const uint32_t exp = (h >> 10) & 0x1F;
  const uint32_t mant = h & 0x3FF;
  uint32_t bits;
  if (exp == 0x1F) {
    bits = sign | 0x7F800000u | (mant << 13);
  } else if (exp == 0) {
    float f = static_cast<float>(mant) * (1.0f / 16777216.0f);  // mant x 2^-24
    return sign ? -f : f;
  } else {
    bits = sign | ((exp + 112) << 23) | (mant << 13);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

float Float24ToFloat(uint32_t v) {
  // 1 sign bit, 7 exponent bits (bias 63), 16 mantissa bits.
  const uint32_t sign = (v >> 23) & 1;
  const uint32_t exp = (v >> 16) & 0x7F;
  const uint32_t mant = v & 0xFFFF;
  uint32_t bits;
  if (exp == 0x7F) {
    bits = (sign << 31) | 0x7F800000u | (mant << 7);
  } else if (exp == 0) {
    const float f = std::ldexp(static_cast<float>(mant), 1 - 63 - 16);
    return sign ? -f : f;
  } else {
    bits = (sign << 31) | ((exp + 64) << 23) | (mant << 7);
  }
  float f;
  std::memcpy(&f, &bits, 4);
  return f;
}

// ---- decoding -----------------------------------------------------------------------------------

struct rg_tiff_Reader::Chunk {
  uint32_t index;  // in the offset table
  uint32_t x;      // top-left pixel in the image
  uint32_t y;
  uint32_t width;  // pixels per row of the chunk's data
  uint32_t rows;   // rows of the chunk's data
  int32_t plane;   // -1 chunky, else the sample plane
  const uint8_t* data;
  size_t size;
};

struct rg_tiff_Reader::DecodeState {
  uint8_t* buffer = nullptr;  // decoded rows of one chunk
  size_t bufferSize = 0;
  uint8_t* scratch = nullptr;  // a row (predictor 3) or reversed input (fill order 2)
  size_t scratchSize = 0;
  uint8_t* jpegBuffer = nullptr;
  size_t jpegBufferSize = 0;
  rgJpegDecoder* jpeg = nullptr;
  FaxDecoder fax = {};
  bool faxReady = false;
  bool swap = false;         // samples are big-endian in the decoded rows
  bool subsampled = false;   // YCbCr units
  bool logLuv = false;
  uint32_t samplesInRow = 1;  // samples per pixel of one chunk row
  uint32_t bytesPerPixelOut = 1;
  bool dataShort = false;  // a chunk's data ended before its rows did

  ~DecodeState() {
    plat::AlignedFree(buffer);
    delete[] scratch;
    plat::AlignedFree(jpegBuffer);
    delete jpeg;
    if (faxReady) FaxDecoderFree(&fax);
  }
  bool Scratch(size_t n) {
    if (n <= scratchSize) return true;
    delete[] scratch;
    scratch = new (std::nothrow) uint8_t[n];
    scratchSize = scratch ? n : 0;
    return scratch != nullptr;
  }
};

namespace {

// Decoded bytes of one chunk row (or of one row of YCbCr units) of width pixels.
uint64_t ChunkRowBytes(uint32_t width, uint32_t samples, uint32_t bits, bool subsampled,
                       uint32_t h, uint32_t v, bool logLuv) {
  if (logLuv) return uint64_t{width} * (bits == 16 ? 2 : bits == 24 ? 3 : 4);
  if (subsampled) return (uint64_t{width} + h - 1) / h * (uint64_t{h} * v + 2);
  return (uint64_t{width} * samples * bits + 7) / 8;
}

// Clears every pixel; colour pictures become opaque black so that three-sample planes and missing
// chunks show no stray alpha.
void ClearImage(rgImage* image) {
  const uint32_t w = image->Width(), h = image->Height();
  const PixelFormat f = image->Format();
  for (uint32_t y = 0; y < h; ++y) {
    uint8_t* row = image->RowBytes(y);
    switch (f) {
      case PF_BGRA:
        for (uint32_t x = 0; x < w; ++x) {
          const uint32_t v = 0xFF000000u;
          std::memcpy(row + 4 * size_t{x}, &v, 4);
        }
        break;
      case PF_WBGRA: {
        const rgBGRA16 v{0, 0, 0, 65535};
        for (uint32_t x = 0; x < w; ++x) std::memcpy(row + 8 * size_t{x}, &v, 8);
        break;
      }
      case PF_FBGRA: {
        const rgBGRAf v{0, 0, 0, 1.0f};
        for (uint32_t x = 0; x < w; ++x) std::memcpy(row + 16 * size_t{x}, &v, 16);
        break;
      }
      default:
        std::memset(row, 0, size_t{w} * BytesPerPixel(f));
        break;
    }
  }
}

}  // namespace

uint64_t rg_tiff_Reader::LeastDataBytes(uint32_t width, uint32_t height) const {
  const bool logLuv = compression_ == 34676 || compression_ == 34677;
  const bool subsampled = colorModel_ == CM_YCBCR && samplesPerPixel_ == 3 && planar_ == 1 &&
                          (subsamplingH_ != 1 || subsamplingV_ != 1) && compression_ != 6 &&
                          compression_ != 7;
  // The decoded sample bytes of the page (every plane).
  const uint32_t samplesInRow = planar_ == 2 ? 1 : samplesPerPixel_;
  const uint64_t rowBytes = ChunkRowBytes(width, samplesInRow, bitsPerSample_, subsampled,
                                          subsamplingH_, subsamplingV_, logLuv);
  const uint64_t rows = subsampled && subsamplingV_ ? (uint64_t{height} + subsamplingV_ - 1) / subsamplingV_
                                                   : height;
  const uint64_t raw = rowBytes * rows * (planar_ == 2 ? samplesPerPixel_ : 1);
  switch (compression_) {
    case 1:
    case 34677:
      return raw;
    case 32773:
    case 34676:
      return raw / 64;  // a two-byte run packet repeats a byte 128 times
    case 5:
      return raw / 4096;  // a 12-bit code stands for at most 4096 bytes
    case 8:
    case 32946:
      return raw / 1032;  // deflate's densest coding
    case 2:
    case 3:
    case 4:
    case 32771:
      return FaxLeastCodedBytes(compression_, height) * (planar_ == 2 ? samplesPerPixel_ : 1);
    case 6:
    case 7: {
      // One bit per 8 x 8 block of the full-size component (the shortest DC and end-of-block
      // codes of a Huffman-coded scan).
      const uint64_t blocks = ((uint64_t{width} + 7) / 8) * ((uint64_t{height} + 7) / 8);
      return blocks / 8;
    }
    default:
      return UINT64_MAX;
  }
}

EngineResult rg_tiff_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                    const uint8_t* abortFlag) {
  if (!image || !Data() || image->Format() != pixelFormat_) return RG_E_INVALIDARG;
  if (image->GetStride() == 0) return RG_E_COLORFORMAT;

  // 1. The palette: all red values, then all green, then all blue, 16 bits each.
  if (pixelFormat_ == PF_CLUT && colorMap_ && paletteEntries_) {
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    if (!clut) return RG_E_INVALIDARG;
    uint32_t palette[256];
    for (uint32_t& e : palette) e = 0xFF000000u;
    const uint32_t n = paletteEntries_ < 256 ? paletteEntries_ : 256;
    for (uint32_t i = 0; i < n; ++i) {
      const uint8_t* pr = colorMap_ + 2 * size_t{i};
      const uint8_t* pg = pr + 2 * size_t{paletteEntries_};
      const uint8_t* pb = pg + 2 * size_t{paletteEntries_};
      const uint32_t r = read16_(pr) >> 8, g = read16_(pg) >> 8, b = read16_(pb) >> 8;
      palette[i] = b | g << 8 | r << 16 | 0xFF000000u;
    }
    clut->SetPalette(palette, 256);
  }
  ClearImage(image);
  EngineResult r = DecodeChunks(image, progress, abortFlag);
  if (progress && Succeeded(r)) progress->Progress(100, 100);
  return r;
}

EngineResult rg_tiff_Reader::DecodeChunks(rgImage* image, rgIProgress* progress,
                                          const uint8_t* abortFlag) {
  DecodeState s;
  s.logLuv = compression_ == 34676 || compression_ == 34677;
  s.subsampled = colorModel_ == CM_YCBCR && samplesPerPixel_ == 3 && planar_ == 1 &&
                 (subsamplingH_ != 1 || subsamplingV_ != 1) && compression_ != 6 &&
                 compression_ != 7;
  s.swap = bigEndian_ && predictor_ != 3;
  s.samplesInRow = planar_ == 2 ? 1 : samplesPerPixel_;
  s.bytesPerPixelOut = BytesPerPixel(pixelFormat_);
  const bool jpeg = compression_ == 6 || compression_ == 7;
  const bool fax = compression_ == 2 || compression_ == 3 || compression_ == 4 ||
                   compression_ == 32771;

  // 2. The layout of chunks.
  uint64_t across = 1, down = 1;
  uint32_t chunkWidth = width_, chunkRows = rowsPerStrip_;
  if (compression_ == 6 && jpegOffset_ != 0) {
    chunkRows = height_;
  } else if (!stripped_) {
    chunkWidth = tileWidth_;
    chunkRows = tileLength_;
    // A tile far larger than the picture only costs memory.
    if (tileWidth_ > (width_ > 4096 ? width_ : 4096) + 16 ||
        tileLength_ > (height_ > 4096 ? height_ : 4096) + 16)
      return RG_E_UNSUPPORTED;
    across = (uint64_t{width_} + tileWidth_ - 1) / tileWidth_;
    down = (uint64_t{height_} + tileLength_ - 1) / tileLength_;
  } else {
    if (chunkRows == 0) chunkRows = height_;
    down = (uint64_t{height_} + chunkRows - 1) / chunkRows;
  }
  const uint64_t perPlane = across * down;
  const uint64_t total = perPlane * (planar_ == 2 ? samplesPerPixel_ : 1);

  // 3. The chunk buffer.
  const uint64_t rowBytes = ChunkRowBytes(chunkWidth, s.samplesInRow, bitsPerSample_,
                                          s.subsampled, subsamplingH_, subsamplingV_, s.logLuv);
  const uint64_t dataRows = s.subsampled ? (uint64_t{chunkRows} + subsamplingV_ - 1) / subsamplingV_
                                         : chunkRows;
  if (!jpeg) {
    const uint64_t need = rowBytes * dataRows;
    if (need == 0 || need > (uint64_t{1} << 40)) return RG_E_OUTOFMEMORY;
    s.buffer = static_cast<uint8_t*>(plat::AlignedAlloc(static_cast<size_t>(need) + 16, 16));
    if (!s.buffer) return RG_E_OUTOFMEMORY;
    s.bufferSize = static_cast<size_t>(need);
    if (predictor_ == 3 && !s.Scratch(static_cast<size_t>(rowBytes))) return RG_E_OUTOFMEMORY;
  } else {
    s.jpeg = new (std::nothrow) rgJpegDecoder();
    if (!s.jpeg || !s.jpeg->IsValid()) return RG_E_OUTOFMEMORY;
    if (compression_ == 7 && jpegTables_ && jpegTablesSize_ > 2) {
      // The shared tables: an abbreviated stream of table segments between SOI and EOI.
      s.jpeg->SetSource(jpegTables_, jpegTablesSize_);
      for (int i = 0; i < 2; ++i) {
        const int m = s.jpeg->ReadMarkers();
        if (m == rgJpegDecoder::kMarkerError) return RG_E_CORRUPT;
        if (m != 0xD8) break;
      }
    }
  }
  if (fax) {
    if (!FaxDecoderInit(&s.fax, compression_, faxOptions_, static_cast<uint32_t>(rowBytes),
                        chunkWidth, fillOrderReversed_)) {
      FaxDecoderFree(&s.fax);
      return RG_E_OUTOFMEMORY;
    }
    s.faxReady = true;
  }

  // 4. Where the chunks are. A LONG offset past the end means a damaged table: the chunks are
  // then read back to back from byte 8.
  uint64_t available = total;
  const bool oldJpeg = compression_ == 6 && jpegOffset_ != 0;
  if (oldJpeg) available = 1;
  else if (available > offsetCount_) available = offsetCount_;
  // A table of fewer chunks than the picture has leaves its last rows without data.
  if (available < total && !oldJpeg) s.dataShort = true;
  bool contiguous = false;
  if (!oldJpeg && offsetsLong_) {
    for (uint64_t i = 0; i < available && !contiguous; ++i)
      if (TableValue(offsetTable_, true, static_cast<uint32_t>(i)) >= Size()) contiguous = true;
  }
  uint64_t position = 8;
  // The file pages of chunks already decoded are given back while the chunks go forward through
  // the file (the usual layout), gaps between them included: what lies in a gap stays readable
  // if anything reads it later. A chunk that begins before the end of the last one starts a
  // new run.
  uint64_t runEnd = 8;
  PassedRows passed(GetSource(), runEnd, 0);

  for (uint64_t i = 0; i < available; ++i) {
    if (IsAbortSet(abortFlag)) return RG_OK;
    Chunk c;
    c.index = static_cast<uint32_t>(i);
    const uint64_t j = i % perPlane;
    c.plane = planar_ == 2 ? static_cast<int32_t>(i / perPlane) : -1;
    if (!stripped_ && !oldJpeg) {
      c.x = static_cast<uint32_t>((j % across) * tileWidth_);
      c.y = static_cast<uint32_t>((j / across) * tileLength_);
      c.width = tileWidth_;
      c.rows = tileLength_;
    } else {
      c.x = 0;
      c.y = static_cast<uint32_t>(j * chunkRows);
      c.width = width_;
      const uint32_t left = height_ - c.y;
      c.rows = chunkRows < left ? chunkRows : left;
    }
    // The chunk's compressed bytes.
    uint64_t offset, count;
    if (oldJpeg) {
      offset = jpegOffset_;
      count = jpegLength_;
    } else {
      offset = contiguous ? position : TableValue(offsetTable_, offsetsLong_, c.index);
      count = (countTable_ && c.index < countCount_)
                  ? TableValue(countTable_, countsLong_, c.index)
                  : uint64_t{Size()};
    }
    // A chunk that starts past the end of the file (a file cut short) has no data.
    if (offset >= Size()) {
      s.dataShort = true;
      continue;
    }
    if (count > Size() - offset) count = Size() - offset;
    c.data = Data() + offset;
    c.size = static_cast<size_t>(count);

    size_t consumed = c.size;
    EngineResult r;
    if (jpeg) {
      r = DecodeJpegChunk(s, c, image);
      // A JPEG chunk whose data end early keeps what it decoded; the other chunks go on.
      if (r == RG_E_CORRUPT) {
        s.dataShort = true;
        r = RG_OK;
      }
    } else {
      r = DecompressChunk(s, c, &consumed);
      if (Succeeded(r)) {
        FinishChunkRows(s, c);
        if (s.subsampled) PlaceSubsampledChunk(s, c, image);
        else PlaceChunk(s, c, image);
      }
    }
    if (Failed(r)) return r;
    position = offset + consumed;
    if (offset < runEnd) passed = PassedRows(GetSource(), offset, 0);
    runEnd = position;
    passed.DoneTo(runEnd);
    if (progress) progress->Progress(c.index + 1, static_cast<uint32_t>(total));
  }
  if (jpeg && colorModel_ == CM_YCBCR) colorModel_ = CM_RGB;  // converted while decoding
  // Rows that no data reached: the picture is incomplete (what was decoded stays).
  return s.dataShort ? RG_E_CORRUPT : RG_OK;
}

EngineResult rg_tiff_Reader::DecompressChunk(DecodeState& s, const Chunk& c, size_t* consumed) {
  const uint64_t rowBytes = ChunkRowBytes(c.width, s.samplesInRow, bitsPerSample_, s.subsampled,
                                          subsamplingH_, subsamplingV_, s.logLuv);
  const uint64_t rows = s.subsampled ? (uint64_t{c.rows} + subsamplingV_ - 1) / subsamplingV_
                                     : c.rows;
  const size_t need = static_cast<size_t>(rowBytes * rows);
  if (need > s.bufferSize) return RG_E_CORRUPT;
  // Rows the data do not reach stay zero: uncompressed and LZW chunks clear only what their data
  // leave, the others the whole buffer first.
  if (compression_ != 1 && compression_ != 5) std::memset(s.buffer, 0, need);

  const uint8_t* in = c.data;
  size_t inSize = c.size;
  const bool fax = compression_ == 2 || compression_ == 3 || compression_ == 4 ||
                   compression_ == 32771;
  // Fill order 2 stores each byte of the coded data with its bits reversed.
  if (fillOrderReversed_ && !fax && compression_ != 1 && inSize) {
    if (!s.Scratch(inSize)) return RG_E_OUTOFMEMORY;
    std::memcpy(s.scratch, in, inSize);
    ReverseBitsInPlace(s.scratch, inSize);
    in = s.scratch;
  }

  // Every decompressor tells how much of the chunk's rows its data gave: a chunk whose data end
  // first marks the picture as short (the rows it did give stay).
  size_t produced = 0;
  switch (compression_) {
    case 1: {
      const size_t n = inSize < need ? inSize : need;
      std::memcpy(s.buffer, in, n);
      if (fillOrderReversed_) ReverseBitsInPlace(s.buffer, n);
      *consumed = n;
      if (n < need) {
        std::memset(s.buffer + n, 0, need - n);
        s.dataShort = true;
      }
      return RG_OK;
    }
    case 5:
      *consumed = LzwDecode(s.buffer, in, need, inSize, &produced);
      if (produced < need) {
        std::memset(s.buffer + produced, 0, need - produced);
        s.dataShort = true;
      }
      return RG_OK;
    case 32773:
      *consumed = UnpackBits(s.buffer, in, need, inSize, &produced);
      if (produced < need) s.dataShort = true;
      return RG_OK;
    case 8:
    case 32946: {
      const EngineResult r = Inflate(s.buffer, need, in, inSize, consumed, &produced);
      if (Succeeded(r) && produced < need) s.dataShort = true;
      return r;
    }
    case 2: case 3: case 4: case 32771: {
      // The coded rows may take any number of bytes (a dithered page needs several bits per
      // pixel): the strip's own byte count, cut at the end of the file, is the bound.
      *consumed = FaxDecodeStrip(&s.fax, s.buffer, need, in, inSize);
      if (!s.fax.complete) s.dataShort = true;
      return RG_OK;
    }
    case 34676: {
      const uint32_t bpp = bitsPerSample_ == 16 ? 2 : 4;
      size_t used = 0;
      for (uint64_t y = 0; y < rows; ++y) {
        bool complete = true;
        used += DecodeLogLuvRow(s.buffer + y * rowBytes, c.width, bpp, in + used, inSize - used,
                                &complete);
        // Rows the data did not fill: the rows before stay, the rest stay zero.
        if (!complete) s.dataShort = true;
      }
      *consumed = used;
      return RG_OK;
    }
    case 34677: {
      // Three bytes per pixel, uncompressed. Only whole pixels are taken: the rest of a cut
      // chunk stays zero (luminance 0, black).
      size_t n = inSize < need ? inSize : need;
      n -= n % 3;
      std::memcpy(s.buffer, in, n);
      *consumed = n;
      if (n < need) s.dataShort = true;
      return RG_OK;
    }
    default:
      return RG_E_UNSUPPORTED;
  }
}

void rg_tiff_Reader::FinishChunkRows(DecodeState& s, const Chunk& c) {
  if (s.subsampled || s.logLuv) return;
  const uint64_t rowBytes = ChunkRowBytes(c.width, s.samplesInRow, bitsPerSample_, false, 1, 1,
                                          false);
  const uint32_t bytes = bitsPerSample_ / 8;
  const size_t samples = size_t{c.width} * s.samplesInRow;
  const size_t stride = s.samplesInRow;
  for (uint32_t y = 0; y < c.rows; ++y) {
    uint8_t* row = s.buffer + y * rowBytes;
    if (predictor_ == 2) {
      // Horizontal differencing: each sample adds the one a pixel before it.
      if (bytes == 1) {
        for (size_t i = stride; i < samples; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
      } else if (bytes == 2) {
        for (size_t i = stride; i < samples; ++i)
          Store16(row + 2 * i,
                  static_cast<uint16_t>(LoadU16(row + 2 * i, s.swap) + LoadU16(row + 2 * (i - stride), s.swap)),
                  s.swap);
      } else if (bytes == 4) {
        for (size_t i = stride; i < samples; ++i)
          Store32(row + 4 * i, LoadU32(row + 4 * i, s.swap) + LoadU32(row + 4 * (i - stride), s.swap),
                  s.swap);
      }
    } else if (predictor_ == 3 && s.scratch) {
      // Floating point: byte differencing over the row, then the byte planes (most significant
      // first) reassembled into little-endian samples.
      const size_t n = samples * bytes;
      for (size_t i = stride; i < n; ++i) row[i] = static_cast<uint8_t>(row[i] + row[i - stride]);
      std::memcpy(s.scratch, row, n);
      for (size_t k = 0; k < samples; ++k)
        for (uint32_t b = 0; b < bytes; ++b) row[k * bytes + (bytes - 1 - b)] = s.scratch[b * samples + k];
    }
    if (sampleFormat_ == 2) {
      // Signed samples move to the unsigned range.
      if (bytes == 1) {
        for (size_t i = 0; i < samples; ++i) row[i] ^= 0x80;
      } else if (bytes == 2) {
        for (size_t i = 0; i < samples; ++i) row[2 * i + (s.swap ? 0 : 1)] ^= 0x80;
      }
    }
  }
}

void rg_tiff_Reader::PlaceChunk(DecodeState& s, const Chunk& c, rgImage* image) {
  if (c.x >= image->Width()) return;
  const uint64_t rowBytes = ChunkRowBytes(c.width, s.samplesInRow, bitsPerSample_, false, 1, 1,
                                          s.logLuv);
  const uint32_t count = c.width < image->Width() - c.x ? c.width : image->Width() - c.x;
  for (uint32_t y = 0; y < c.rows; ++y) {
    const uint64_t ty = uint64_t{c.y} + y;
    if (ty >= image->Height()) break;
    uint8_t* dst = image->RowBytes(static_cast<uint32_t>(ty)) + size_t{c.x} * s.bytesPerPixelOut;
    PlaceRow(s, s.buffer + y * rowBytes, dst, count, c.plane);
  }
}

void rg_tiff_Reader::PlaceRow(DecodeState& s, const uint8_t* src, uint8_t* dst, uint32_t count,
                              int32_t plane) {
  const uint32_t bits = bitsPerSample_;
  const bool isFloat = sampleFormat_ == 3;
  const SampleReader rd{bits / 8 ? bits / 8 : 1, s.swap, isFloat};
  const bool rgb = colorModel_ == CM_RGB;

  if (s.logLuv) {
    if (pixelFormat_ == PF_FL) {
      float* out = reinterpret_cast<float*>(dst);
      for (uint32_t x = 0; x < count; ++x) {
        uint16_t v;
        std::memcpy(&v, src + 2 * size_t{x}, 2);
        out[x] = LogL16ToY(v);
      }
    } else if (bits == 24) {
      rgBGRAf* out = reinterpret_cast<rgBGRAf*>(dst);
      for (uint32_t x = 0; x < count; ++x) {
        const uint8_t* p = src + 3 * size_t{x};
        LogLuv24ToRGB(LoadU24BE(p), &out[x].r, &out[x].g, &out[x].b);
        out[x].a = 1.0f;
      }
    } else {
      rgBGRAf* out = reinterpret_cast<rgBGRAf*>(dst);
      for (uint32_t x = 0; x < count; ++x) {
        uint32_t v;
        std::memcpy(&v, src + 4 * size_t{x}, 4);
        LogLuv32ToRGB(v, &out[x].r, &out[x].g, &out[x].b);
        out[x].a = 1.0f;
      }
    }
    return;
  }

  switch (pixelFormat_) {
    case PF_CLUT:
    case PF_L:
      if (bits == 1) Unpack1BitIndices(dst, src, count);
      else if (bits == 2) Unpack2BitIndices(dst, src, count);
      else if (bits == 4) Unpack4BitIndices(dst, src, count);
      else std::memcpy(dst, src, count);
      return;
    case PF_WL:
      CopySamples16(dst, src, count, 1, s.swap);
      return;
    case PF_FL: {
      if (bits == 32) {
        CopySamples32(dst, src, count, 1, s.swap);
      } else {
        float* out = reinterpret_cast<float*>(dst);
        for (uint32_t x = 0; x < count; ++x) out[x] = rd.Float(src + size_t{x} * rd.bytes);
      }
      return;
    }
    default:
      break;
  }

  // Colour: chunky pixels or one plane. Channel c of the file goes to byte position ch of the
  // BGRA pixel: R, G, B to 2, 1, 0 for RGB; other models keep their order.
  auto channelOf = [rgb](uint32_t sample) -> uint32_t {
    if (rgb && sample < 3) return 2 - sample;
    return sample;
  };
  const uint32_t spp = samplesPerPixel_;
  if (plane < 0) {
    if (pixelFormat_ == PF_BGRA && bits == 8) {
      if (spp == 3) {
        if (rgb) ExpandRGBToBGRA(dst, src, count);
        else Expand24To32(dst, src, count);
      } else if (rgb) {
        SwapRedBlue(dst, src, count);
      } else {
        std::memcpy(dst, src, size_t{count} * 4);
      }
      return;
    }
    if (pixelFormat_ == PF_WBGRA && bits == 16 && rgb) {
      if (spp == 3) ExpandWordRGBToBGRA(dst, src, count, s.swap);
      else SwapRedBlueWord(dst, src, count, s.swap);
      return;
    }
    if (pixelFormat_ == PF_FBGRA && bits == 32 && rgb) {
      if (spp == 3) ExpandFloatRGBToBGRA(dst, src, count, s.swap);
      else SwapRedBlueFloat(dst, src, count, s.swap);
      return;
    }
  }
  const uint32_t first = plane < 0 ? 0 : static_cast<uint32_t>(plane);
  const uint32_t last = plane < 0 ? spp : first + 1;
  const uint32_t inStep = (plane < 0 ? spp : 1) * rd.bytes;
  for (uint32_t smp = first; smp < last && smp < 4; ++smp) {
    const uint32_t ch = channelOf(smp);
    const uint8_t* p = src + (plane < 0 ? smp * rd.bytes : 0);
    switch (pixelFormat_) {
      case PF_BGRA:
        for (uint32_t x = 0; x < count; ++x, p += inStep) dst[4 * size_t{x} + ch] = rd.High8(p);
        break;
      case PF_WBGRA: {
        uint16_t* out = reinterpret_cast<uint16_t*>(dst);
        for (uint32_t x = 0; x < count; ++x, p += inStep) out[4 * size_t{x} + ch] = rd.High16(p);
        break;
      }
      case PF_FBGRA: {
        float* out = reinterpret_cast<float*>(dst);
        for (uint32_t x = 0; x < count; ++x, p += inStep) out[4 * size_t{x} + ch] = rd.Float(p);
        break;
      }
      default:
        break;
    }
  }
}

void rg_tiff_Reader::PlaceSubsampledChunk(DecodeState& s, const Chunk& c, rgImage* image) {
  const uint32_t h = subsamplingH_, v = subsamplingV_;
  const uint64_t rowBytes = ChunkRowBytes(c.width, 3, 8, true, h, v, false);
  const uint32_t unitsAcross = (c.width + h - 1) / h;
  const uint32_t unitRows = (c.rows + v - 1) / v;
  const uint32_t unitBytes = h * v + 2;
  for (uint32_t u = 0; u < unitRows; ++u) {
    const uint8_t* units = s.buffer + u * rowBytes;
    for (uint32_t j = 0; j < v; ++j) {
      const uint64_t ty = uint64_t{c.y} + uint64_t{u} * v + j;
      if (ty >= image->Height() || u * v + j >= c.rows) break;
      uint8_t* dst = image->RowBytes(static_cast<uint32_t>(ty));
      for (uint32_t ux = 0; ux < unitsAcross; ++ux) {
        const uint8_t* unit = units + size_t{ux} * unitBytes;
        for (uint32_t i = 0; i < h; ++i) {
          const uint64_t tx = uint64_t{c.x} + uint64_t{ux} * h + i;
          if (tx >= image->Width() || ux * h + i >= c.width) break;
          uint8_t* px = dst + 4 * tx;
          px[0] = unit[j * h + i];
          px[1] = unit[h * v];
          px[2] = unit[h * v + 1];
          px[3] = 255;
        }
      }
    }
  }
}

EngineResult rg_tiff_Reader::DecodeJpegChunk(DecodeState& s, const Chunk& c, rgImage* image) {
  rgJpegDecoder* d = s.jpeg;
  d->SetSource(c.data, static_cast<uint32_t>(c.size));
  EngineResult r = d->ReadHeader();
  if (Failed(r)) return r;
  // The frame must fit its strip or tile (a last strip may be coded at the full strip height);
  // a larger one is a hostile or broken stream.
  const uint32_t fullRows = (compression_ == 6 && jpegOffset_ != 0) ? height_
                            : stripped_                             ? rowsPerStrip_
                                                                    : tileLength_;
  if (d->width_ > c.width || d->height_ > (fullRows > c.rows ? fullRows : c.rows)) return RG_E_CORRUPT;
  const int32_t nf = d->GetComponentCount();
  // The file's photometric interpretation decides how the components are read. Separated
  // (CMYK) pages hold the ink values as they are, whatever the stream's component ids or an
  // Adobe segment would say of a JPEG file on its own.
  uint8_t model;
  if (nf == 1) model = CM_L;
  else if (nf == 3) model = fileModel_ == CM_YCBCR ? CM_YCBCR : CM_RGB;
  else if (nf == 4 && fileModel_ == CM_CMYK) model = CM_CMYK;
  else model = d->GetColorKind();
  d->colorModel_ = model;
  if (nf == 4 && c.index == 0 && (model == CM_CMYK || model == CM_CMYL || model == CM_YCCK))
    colorModel_ = model;

  const uint32_t bpp = nf == 1 ? 1 : 4;
  const uint64_t stride = uint64_t{d->GetPaddedWidth()} * bpp;
  const uint64_t need = stride * d->GetPaddedHeight();
  if (stride > 0xFFFFFFFFu) return RG_E_CORRUPT;
  if (need > s.jpegBufferSize) {
    plat::AlignedFree(s.jpegBuffer);
    s.jpegBuffer = static_cast<uint8_t*>(plat::AlignedAlloc(static_cast<size_t>(need) + 16, 16));
    s.jpegBufferSize = s.jpegBuffer ? static_cast<size_t>(need) : 0;
    if (!s.jpegBuffer) return RG_E_OUTOFMEMORY;
  }
  std::memset(s.jpegBuffer, 0, static_cast<size_t>(need));
  r = d->Decode(s.jpegBuffer, bpp, static_cast<uint32_t>(stride), false, nullptr, nullptr, 0, 0,
                kJpegConvertYCbCr);
  if (Failed(r)) return r;
  const bool converted = model == CM_YCBCR && d->GetColorKind() == CM_RGB;

  if (c.x >= image->Width()) return RG_OK;
  const uint32_t count = d->width_ < image->Width() - c.x ? d->width_ : image->Width() - c.x;
  rgBGRA8* temp = nullptr;
  if (bpp == 4 && s.bytesPerPixelOut == 1) {
    temp = new (std::nothrow) rgBGRA8[count];
    if (!temp) return RG_E_OUTOFMEMORY;
  }
  for (uint32_t y = 0; y < d->height_; ++y) {
    const uint64_t ty = uint64_t{c.y} + y;
    if (ty >= image->Height()) break;
    uint8_t* src = s.jpegBuffer + y * stride;
    uint8_t* dst = image->RowBytes(static_cast<uint32_t>(ty)) + size_t{c.x} * s.bytesPerPixelOut;
    if (bpp == 4 && model == CM_YCBCR && !converted) ConvertYCbCrRows(src, count);
    if (bpp == 4 && model == CM_RGB) {
      SwapRedBlue(src, src, count);
      for (uint32_t x = 0; x < count; ++x) src[4 * size_t{x} + 3] = 255;
    }
    if (s.bytesPerPixelOut == 1) {
      if (bpp == 1) {
        std::memcpy(dst, src, count);
      } else {
        std::memcpy(temp, src, size_t{count} * 4);
        ConvertBGRAToGrey(dst, temp, count, false);
      }
    } else if (bpp == 1) {
      ExpandGreyToBGRA(dst, src, count);
    } else {
      std::memcpy(dst, src, size_t{count} * 4);
    }
  }
  delete[] temp;
  return RG_OK;
}
