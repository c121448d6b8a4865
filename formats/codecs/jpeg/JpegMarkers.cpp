// JPEG header reader and marker layer: finding markers, the table and header segments, the
// frame kinds that are read, the colour model and the padded size.
#include <cstring>
#include <new>

#include "formats/codecs/jpeg/JpegDecoder.h"
#include "formats/framework/ByteOrder.h"
#include "platform/System.h"

// ParseDqt's loop stops at k = 63, so only the first 64 entries are read: the k-th stored
// quantisation value goes to index kJpegNaturalOrder[k] of its table.
const uint8_t kJpegNaturalOrder[80] = {
    0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33,
    40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36,
    29, 22, 15, 23, 30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54,
    47, 55, 62, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63, 63};

namespace {

// Colour models of the reader framework.
constexpr uint8_t kModelRgb = 0;
constexpr uint8_t kModelL = 1;
constexpr uint8_t kModelYCbCr = 3;
constexpr uint8_t kModelCmyk = 4;
constexpr uint8_t kModelCmyl = 5;
constexpr uint8_t kModelYcck = 6;
// kModelNotSet means no colour model has been chosen: ReadHeader starts from it,
// ApplyAdobeTransform falls back to it for a pairing it does not list, and DeriveColorModelFromIds
// runs only while it is still in place.
constexpr uint8_t kModelNotSet = 9;

}  // namespace

// Returns nullptr when allocation fails or when the new decoder's IsValid reports false, so the
// caller gets nullptr or an object that passed that check; the caller owns the result.
rgIJpegDecoder* CreateJpegDecoder() {
  rgJpegDecoder* d = new (std::nothrow) rgJpegDecoder();
  if (d && !d->IsValid()) {
    delete d;
    d = nullptr;
  }
  return d;
}

rgJpegDecoder::rgJpegDecoder() {
  // Four quantisation tables of 64 16-bit entries each (512 bytes), 16-byte aligned and zeroed;
  // ParseDqt finds table tq at quant_ + 64 * tq.
  quant_ = static_cast<uint16_t*>(plat::AlignedAlloc(512, 16));
  if (quant_) std::memset(quant_, 0, 512);
  // All eight Huffman slots start undefined and underived; ParseDht sets defined and clears
  // derived when it loads a slot.
  for (int i = 0; i < 4; ++i) {
    dcTable_[i].defined = 0;
    dcTable_[i].derived = 0;
    acTable_[i].defined = 0;
    acTable_[i].derived = 0;
  }
}

rgJpegDecoder::~rgJpegDecoder() { plat::AlignedFree(quant_); }

// Only pointers into the caller's buffer are kept, so the buffer must outlive decoding; null data
// leaves all three pointers null, which ReadHeader rejects as corrupt.
void rgJpegDecoder::SetSource(const uint8_t* data, uint32_t size) {
  begin_ = data;
  pos_ = data;
  end_ = data ? data + size : data;
}

// Scans from pos_ for FF followed by a byte that is neither FF nor 00, leaves pos_ just past that
// code byte (on the segment length, if any) and returns the code. For FF FF C4 the fill FF is
// skipped and 0xC4 is returned; FF 00 is skipped as stuffed data. Running out of data returns 0xD9
// with pos_ at end_, so a truncated stream reads as end of image.
int rgJpegDecoder::FindNextMarker() {
  const uint8_t* p = pos_;
  const uint8_t* const e = end_;
  for (;;) {
    // Skip to the next FF.
    while (p < e && *p != 0xFF) ++p;
    if (p >= e) break;
    // Skip the FF fill bytes.
    while (p < e && *p == 0xFF) ++p;
    if (p >= e) break;
    const uint8_t code = *p++;
    if (code != 0) {
      pos_ = p;
      return code;
    }
    // FF 00 is stuffed data: search on.
  }
  pos_ = e;
  return 0xD9;
}

// Consumes table and other segments until a marker that starts a frame, scan or image, or ends the
// image, and returns that code with pos_ on its segment for the caller to parse. Returns
// kMarkerError for any unlisted marker or a malformed segment.
int rgJpegDecoder::ReadMarkers() {
  for (;;) {
    const int m = FindNextMarker();
    bool ok = true;
    switch (m) {
      // Marker 0x01 and the restart markers have no payload, so the search just continues.
      case 0x01:
      case 0xD0: case 0xD1: case 0xD2: case 0xD3: case 0xD4: case 0xD5: case 0xD6: case 0xD7:
        continue;  // no length field
      case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC5: case 0xC6: case 0xC7:
      case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCD: case 0xCE: case 0xCF:
      case 0xD8: case 0xD9: case 0xDA:
        return m;
      case 0xC4: ok = ParseDht(); break;
      case 0xCC: ok = ParseDac(); break;
      case 0xDB: ok = ParseDqt(); break;
      case 0xDD: ok = ParseDri(); break;
      case 0xEE: ok = ParseApp14(); break;
      default:
        // Segments whose contents are not used here (0xDC, application segments other than 0xEE,
        // and comments) are skipped by their length.
        if (m == 0xDC || (m >= 0xE0 && m <= 0xEF) || m == 0xFE) {
          ok = SkipSegment();
        } else {
          return kMarkerError;
        }
        break;
    }
    if (!ok) return kMarkerError;
  }
}

// Every segment begins with a big-endian length that counts itself. A length below 2 or one
// that runs past the data is a malformed segment.
static bool SegmentLength(const uint8_t* pos, const uint8_t* end, uint32_t* length) {
  // Example: bytes 00 05 with at least five bytes left give length 5, the two length bytes plus
  // three bytes of payload.
  if (end - pos < 2) return false;
  const uint32_t len = LoadU16BE(pos);
  if (len < 2 || static_cast<uint64_t>(end - pos) < len) return false;
  *length = len;
  return true;
}

// pos_ must sit on the length field, where FindNextMarker leaves it.
bool rgJpegDecoder::SkipSegment() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  pos_ += len;
  return true;
}

// One segment can hold several tables, each a class/slot byte, 16 counts of codes of lengths 1 to
// 16, then the symbols; the loop reads them until the segment end. A later table for the same
// class and slot replaces the earlier one.
bool rgJpegDecoder::ParseDht() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  const uint8_t* p = pos_ + 2;
  const uint8_t* const e = pos_ + len;
  while (p < e) {
    if (e - p < 17) return false;
    const uint8_t tc = p[0] >> 4;
    const uint8_t th = p[0] & 0x0F;
    // tc picks the DC (0) or AC (1) set and th one of its four slots; larger values fail the
    // segment.
    if (tc > 1 || th > 3) return false;
    uint8_t counts[16];
    std::memcpy(counts, p + 1, 16);
    p += 17;
    // At most 256 symbols, and codes that fit their lengths.
    if (!CheckHuffmanCounts(counts)) return false;
    uint32_t total = 0;
    for (int i = 0; i < 16; ++i) total += counts[i];
    // The symbols must fit in what is left of the segment, e.g. counts summing to 12 need 12 more
    // bytes.
    if (static_cast<uint32_t>(e - p) < total) return false;
    JpegHuffmanTable& t = tc ? acTable_[th] : dcTable_[th];
    std::memcpy(t.counts, counts, 16);
    // Zeroing first leaves the unused tail of values at zero rather than holding symbols from an
    // earlier table.
    std::memset(t.values, 0, sizeof(t.values));
    std::memcpy(t.values, p, total);
    t.defined = 1;
    t.derived = 0;
    p += total;
  }
  pos_ = e;
  return true;
}

// The high nibble of each table's first byte selects 8-bit entries (65 bytes with that byte) or
// 16-bit entries (129 bytes); the low nibble picks one of four tables in quant_. A table that
// would run past the segment end fails the whole segment.
bool rgJpegDecoder::ParseDqt() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  const uint8_t* p = pos_ + 2;
  const uint8_t* const e = pos_ + len;
  while (p < e) {
    const uint8_t pq = p[0] >> 4;
    const uint8_t tq = p[0] & 0x0F;
    if (tq > 3) return false;
    const uint32_t need = pq ? 129 : 65;
    if (static_cast<uint32_t>(e - p) < need) return false;
    uint16_t* table = quant_ + 64 * tq;
    ++p;
    for (int k = 0; k < 64; ++k) {
      uint16_t q;
      if (pq) {
        q = ReadU16BE(p);
      } else {
        q = *p++;
      }
      table[kJpegNaturalOrder[k]] = q;
    }
  }
  pos_ = e;
  return true;
}

// The payload is exactly the two-byte interval, so the length must be 4; an interval of 0 is
// stored as read.
bool rgJpegDecoder::ParseDri() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  if (len != 4) return false;
  restartInterval_ = LoadU16BE(pos_ + 2);
  pos_ += 4;
  return true;
}

// Index 0 to 15 set a DC entry with the lower bound in the low nibble and the upper bound in the
// high nibble, rejected if lower exceeds upper; 16 to 31 set the AC K value of slot index - 16;
// any higher index fails the segment.
bool rgJpegDecoder::ParseDac() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  const uint8_t* p = pos_ + 2;
  const uint8_t* const e = pos_ + len;
  // Repeated (Tc/Tb, value) pairs.
  while (e - p >= 2) {
    const uint8_t index = p[0];
    const uint8_t value = p[1];
    p += 2;
    if (index < 16) {
      const uint8_t l = value & 0x0F;
      const uint8_t u = value >> 4;
      if (l > u) return false;
      dacL_[index] = l;
      dacU_[index] = u;
    } else if (index < 32) {
      dacK_[index - 16] = value;
    } else {
      return false;
    }
  }
  if (p != e) return false;  // an odd byte left over
  pos_ = e;
  return true;
}

// Only a payload of at least 12 bytes starting with "Adobe" is used, its byte 11 being taken as
// the transform code; any other APP14 segment is skipped by length.
bool rgJpegDecoder::ParseApp14() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  const uint8_t* payload = pos_ + 2;
  const uint32_t size = len - 2;
  if (size >= 12 && std::memcmp(payload, "Adobe", 5) == 0) {
    adobeTransform_ = payload[11];
    // Later in the stream (between scans) the segment replaces the model at once.
    if (frameRead_) ApplyAdobeTransform();
  }
  pos_ += len;
  return true;
}

// Example: transform 1 with three components gives kModelYCbCr and transform 0 with four gives
// kModelCmyl; a pairing not listed gives kModelNotSet.
void rgJpegDecoder::ApplyAdobeTransform() {
  uint8_t model = kModelNotSet;
  switch (adobeTransform_) {
    case 0:
      if (nf_ == 1) model = kModelL;
      else if (nf_ == 3) model = kModelRgb;
      else if (nf_ == 4) model = kModelCmyl;
      break;
    case 1:
      if (nf_ == 3) model = kModelYCbCr;
      break;
    case 2:
      if (nf_ == 4) model = kModelYcck;
      break;
    default:
      break;
  }
  colorModel_ = model;
}

// Three components named 'R', 'G', 'B' give RGB and any other three give YCbCr; four named 'C',
// 'M', 'Y', 'K' give kModelCmyl and any other four kModelCmyk; two components leave the model
// unchanged.
void rgJpegDecoder::DeriveColorModelFromIds() {
  if (nf_ == 1) {
    colorModel_ = kModelL;
  } else if (nf_ == 3) {
    colorModel_ = (comp_[0].id == 'R' && comp_[1].id == 'G' && comp_[2].id == 'B') ? kModelRgb
                                                                                    : kModelYCbCr;
  } else if (nf_ == 4) {
    colorModel_ = (comp_[0].id == 'C' && comp_[1].id == 'M' && comp_[2].id == 'Y' &&
                   comp_[3].id == 'K')
                      ? kModelCmyl
                      : kModelCmyk;
  }
}

// Requires 8-bit precision, a non-zero size, 1 to 4 components and a length of exactly 8 + 3 * nf,
// e.g. 17 for three components. precision_ is stored before these checks so that ReadHeader can
// tell a 12-bit frame from a corrupt one.
bool rgJpegDecoder::ParseFrameHeader(int /*marker*/) {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  if (len < 8) return false;
  const uint8_t* p = pos_ + 2;
  precision_ = p[0];
  height_ = LoadU16BE(p + 1);
  width_ = LoadU16BE(p + 3);
  const int32_t nf = p[5];
  if (height_ == 0 || width_ == 0 || nf < 1 || precision_ != 8) return false;
  if (len != 8u + 3u * static_cast<uint32_t>(nf)) return false;
  // The component table has four entries.
  if (nf > 4) return false;
  nf_ = nf;
  p += 6;
  for (int i = 0; i < nf; ++i, p += 3) {
    JpegComponent& c = comp_[i];
    c.id = p[0];
    c.index = i;
    c.h = p[1] >> 4;
    c.v = p[1] & 0x0F;
    c.tq = p[2];
    c.td = 0;
    c.ta = 0;
    // A single-component frame is treated as 1 x 1 whatever factors it declares.
    if (nf == 1) c.h = c.v = 1;
    // nf_ is already set when a bad tq fails here; ReadHeader puts it back to 0.
    if (c.tq > 3) return false;
  }
  pos_ += len;
  return true;
}

// Must follow SetSource and restarts at the buffer start on every call: it resets the DAC
// defaults, restart interval and colour state, reads tables up to the first frame marker, parses
// the frame, then sets the colour model, the MCU size and the block layout of one MCU. A missing
// start-of-image or a bad segment gives RG_E_CORRUPT.
EngineResult rgJpegDecoder::ReadHeader() {
  pos_ = begin_;
  if (!begin_ || end_ - begin_ < 2 || begin_[0] != 0xFF || begin_[1] != 0xD8) return RG_E_CORRUPT;
  pos_ = begin_ + 2;

  // Each of the 16 conditioning slots starts at L = 0, U = 1, K = 5 until a DAC segment overrides
  // it.
  for (int i = 0; i < 16; ++i) {
    dacL_[i] = 0;
    dacU_[i] = 1;
    dacK_[i] = 5;
  }
  restartInterval_ = 0;
  colorModel_ = kModelNotSet;
  adobeTransform_ = -1;
  frameRead_ = false;
  nf_ = 0;

  const int m = ReadMarkers();
  if (m == kMarkerError) return RG_E_CORRUPT;
  arithmetic_ = differential_ = progressive_ = false;
  switch (m) {
    // C0 and C1 leave all three flags false; each other accepted marker sets the flags of its
    // frame kind.
    case 0xC0: case 0xC1: break;
    case 0xC2: progressive_ = true; break;
    case 0xC9: arithmetic_ = true; break;
    case 0xCA: arithmetic_ = progressive_ = true; break;
    case 0xC5: differential_ = true; break;
    case 0xC6: differential_ = progressive_ = true; break;
    case 0xCD: arithmetic_ = differential_ = true; break;
    case 0xCE: arithmetic_ = differential_ = progressive_ = true; break;
    default: return RG_E_UNSUPPORTED;  // lossless, JPG, SOI, EOI, SOS before a frame
  }
  // Cleared so that a header failing before its precision byte is read reports corrupt; only one
  // that stored 12 there reports unsupported.
  precision_ = 0;
  if (!ParseFrameHeader(m)) {
    nf_ = 0;
    // 12-bit samples are a variant of the format this decoder does not take.
    return precision_ == 12 ? RG_E_UNSUPPORTED : RG_E_CORRUPT;
  }
  frameRead_ = true;

  // An Adobe segment seen before the frame is applied now that nf_ is known; the component ids
  // decide only if it left no model.
  if (adobeTransform_ >= 0) ApplyAdobeTransform();
  if (colorModel_ == kModelNotSet) DeriveColorModelFromIds();

  hMax_ = 1;
  vMax_ = 1;
  for (int i = 0; i < nf_; ++i) {
    const JpegComponent& c = comp_[i];
    // Sampling factors must be 1 to 4; single-component frames were already forced to 1 x 1.
    if (c.h < 1 || c.h > 4 || c.v < 1 || c.v > 4) return RG_E_CORRUPT;
    if (c.h > hMax_) hMax_ = c.h;
    if (c.v > vMax_) vMax_ = c.v;
  }
  // One MCU spans 8 * hMax_ by 8 * vMax_ pixels and the size is rounded up to whole MCUs: width
  // 100 with hMax_ 2 gives mw 16 and paddedWidth_ (100 + 15) / 16 * 16 = 112.
  const uint32_t mw = 8u * static_cast<uint32_t>(hMax_);
  const uint32_t mh = 8u * static_cast<uint32_t>(vMax_);
  paddedWidth_ = (width_ + mw - 1) / mw * mw;
  paddedHeight_ = (height_ + mh - 1) / mh * mh;

  // The frame MCU: each component's blocks follow one another in frame order.
  int32_t b = 0;
  // Example 4:2:0 (Y 2 x 2, Cb and Cr 1 x 1): Y takes blocks 0 to 3, Cb block 4 and Cr block 5,
  // frameBlocks_ is 6, and frameMembership_ maps each block to its component index.
  for (int i = 0; i < nf_; ++i) {
    JpegComponent& c = comp_[i];
    c.blocksPerMcu = c.h * c.v;
    c.firstBlock = b;
    for (int k = 0; k < c.blocksPerMcu; ++k) frameMembership_[b + k] = static_cast<uint8_t>(i);
    b += c.blocksPerMcu;
  }
  frameBlocks_ = b;
  return RG_OK;
}

// Reads each scan component's selector with its DC and AC table slots, then spectral start and end
// and the two successive-approximation nibbles. The length must be exactly 6 + 2 * ns, and every
// selector must name a frame component in strictly rising frame order, so a repeated component
// fails.
bool rgJpegDecoder::ParseScanHeader() {
  uint32_t len;
  if (!SegmentLength(pos_, end_, &len)) return false;
  if (len < 3) return false;
  const uint8_t* p = pos_ + 2;
  const int32_t ns = p[0];
  if (ns < 1 || ns > 4) return false;
  if (len != 6u + 2u * static_cast<uint32_t>(ns)) return false;
  ++p;
  for (int i = 0; i < ns; ++i, p += 2) {
    JpegComponent* found = nullptr;
    for (int c = 0; c < nf_; ++c) {
      if (comp_[c].id == p[0]) {
        found = &comp_[c];
        break;
      }
    }
    if (!found) return false;
    // Scan components follow the frame order, each at most once.
    if (i > 0 && found->index <= scanComp_[i - 1]->index) return false;
    found->td = p[1] >> 4;
    found->ta = p[1] & 0x0F;
    scanComp_[i] = found;
  }
  ns_ = ns;
  ss_ = p[0];
  se_ = p[1];
  ah_ = p[2] >> 4;
  al_ = p[2] & 0x0F;
  // scanCount_ counts the scans parsed; NextScan sets it back to 0 at the end marker.
  ++scanCount_;
  pos_ += len;
  return true;
}

// Returns true after a new scan header (scanCount_ raised) or at the end of the image (scanCount_
// zero); any other marker, including a further frame header, or a bad segment returns false.
// Tables between scans are read by ReadMarkers on the way.
bool rgJpegDecoder::NextScan() {
  const int m = ReadMarkers();
  if (m == 0xDA) return ParseScanHeader();
  if (m == 0xD9) {
    scanCount_ = 0;
    return true;
  }
  return false;
}
