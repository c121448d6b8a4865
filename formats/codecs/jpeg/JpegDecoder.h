// The engine's own JPEG decoder.
//
// rgJpegDecoder reads Huffman- and arithmetic-coded frames, sequential and progressive, with one
// to four components of 8-bit samples, and writes the component samples into a caller's buffer at
// full size or at one eighth of the size (sample of frame component c into byte c of each pixel;
// colour conversion is the caller's, except on the band-parallel path, which converts YCbCr
// itself and then reports the RGB model).
//
// Layout of the implementation:
//   JpegMarkers.cpp   header reader and marker layer (SetSource, ReadHeader, segment parsers)
//   JpegHuffman.cpp   Huffman entropy decoding (bit reader, tables, MCU decoders)
//   JpegArith.cpp     arithmetic entropy decoding (declared below, built separately)
//   JpegScan.cpp      Decode: scan loop, coefficient storage, band-parallel path
//   JpegIdct.cpp      inverse DCT variants (scalar, SSE2, DC-only)
//   JpegOutput.cpp    per-MCU output routines with their upsampling
//
// The entropy decoders work directly on the decoder's public state below: they are routines
// selected per scan and called through the routine pointers, not separate objects.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "formats/framework/Progress.h"

class rgIJpegDecoder {
 public:
  // Sets the read position to data and the end to data + size. The data is not copied and must
  // stay valid until the decoder is deleted.
  virtual void SetSource(const uint8_t* data, uint32_t size) = 0;
  // Reads from the start of the data up to and including the frame header.
  //   RG_E_CORRUPT no SOI, a malformed segment or frame header, a sampling factor outside 1-4
  //   RG_E_UNSUPPORTED a frame kind that is not read (lossless, JPG) or no frame before EOI/the end
  virtual EngineResult ReadHeader() = 0;
  // Decodes the scans into dst: bytesPerPixel 1 or 4, strideBytes per row. At full size dst holds
  // GetPaddedHeight() rows of GetPaddedWidth() pixels. At one eighth (oneEighth set) the picture
  // is ceil(padded / 8) in each direction and is clipped to dstWidth x dstHeight pixels when
  // those are given (0 = the whole padded size / 8). A stream that ends (or breaks off) before
  // every coefficient of every component is coded still writes the whole picture, with what
  // it holds, and gives RG_E_CORRUPT; a missing EOI alone is no fault. progress and cancel may be
  // null; a set cancel byte stops decoding with the result so far (not an error). flags:
  // kJpegConvertYCbCr asks for YCbCr pictures to be converted to BGRA while their rows are still in
  // the cache (the colour model then reads 0 afterwards, as after the band path).
  //   RG_E_OUTOFMEMORY out of memory; RG_E_CORRUPT corrupt structure; RG_E_UNSUPPORTED unsupported
  // variant
  virtual EngineResult Decode(uint8_t* dst, uint32_t bytesPerPixel, uint32_t strideBytes,
                              bool oneEighth, rgIProgress* progress, const uint8_t* cancel,
                              uint32_t dstWidth = 0, uint32_t dstHeight = 0,
                              uint32_t flags = 0) = 0;
  virtual uint32_t GetPaddedWidth() const = 0;
  virtual uint32_t GetPaddedHeight() const = 0;
  virtual int32_t GetComponentCount() const = 0;
  // The colour model (ColorModel of the reader framework): 0 RGB, 1 L, 3 YCbCr, 4 CMYK,
  // 5 CMYL (inverted CMYK), 6 YCCK, 9 not known.
  virtual uint8_t GetColorKind() const = 0;
  virtual ~rgIJpegDecoder() = default;
};

// Decode flags.
inline constexpr uint32_t kJpegConvertYCbCr = 1;

// A new decoder, or null when memory is short. The caller deletes it.
rgIJpegDecoder* CreateJpegDecoder();

// One frame component (all fields i32).
struct JpegComponent {
  int32_t id;           // the component id byte of the frame header
  int32_t index;        // position in the frame (0-3)
  int32_t h;            // horizontal sampling factor 1-4
  int32_t v;            // vertical sampling factor 1-4
  int32_t tq;           // quantisation table selector 0-3
  int32_t td;           // DC entropy table selector, set by each scan header
  int32_t ta;           // AC entropy table selector, set by each scan header
  int32_t blocksPerMcu; // h x v
  int32_t firstBlock;   // position of its first block within the frame's MCU
};

// 11 bits take most AC codes of high-quality photographs (code and magnitude bits together) in
// one lookup; the table is 4 KB.
inline constexpr int kJpegFastBits = 11;
inline constexpr int kJpegSkipBits = 12;
// Code and magnitude lengths fit the 4 bits the fast entries give them.
static_assert(kJpegFastBits <= 15 && kJpegSkipBits <= 15);

// One Huffman table with its derived lookup tables.
struct JpegHuffmanTable {
  uint8_t counts[16];     // number of codes of length 1..16
  uint8_t defined;        // set by a DHT segment (or a standard table)
  uint8_t derived;        // set once the lookup tables below are built
  uint8_t values[256];    // symbols in code order
  int32_t maxCode[18];    // [1..16] largest code of that length (-1 none); [17] 0xFFFFF sentinel
  int32_t valOffset[18];  // [1..16] index of the first symbol of the length minus its first code
  uint8_t lookLen[256];   // code length (1-8) of the code that begins the 8 bits; 0: longer code
  uint8_t lookSym[256];   // its symbol
  // Fast AC tables (derived, AC tables only) for codes of a non-zero size whose magnitude bits
  // fit as well; 0 otherwise:
  //   fastAc (next kJpegFastBits bits): value << 8 | run << 4 | (code length + magnitude bits),
  //     values -128..127 only;
  //   fastSkip (next kJpegSkipBits bits): run << 4 | (code length + magnitude bits), any value
  //     (for skipping).
  int16_t fastAc[1 << kJpegFastBits];
  uint8_t fastSkip[1 << kJpegSkipBits];
};

// The natural (row-major) position of each zig-zag index, with 16 more entries reading 63 so a
// run that overshoots the end of a block lands on position 63.
extern const uint8_t kJpegNaturalOrder[80];

class rgJpegDecoder;

// Routine pointers, chosen per frame or scan.
using JpegStartScanFn = bool (*)(rgJpegDecoder& d);
// Decodes one MCU (or one block of a single-component scan) into coef (blocks x 64 i16, natural
// order). Block b belongs to scan component d.mcuMembership_[b]. False ends decoding.
using JpegDecodeMcuFn = bool (*)(rgJpegDecoder& d, int16_t* coef, int32_t blocks);
using JpegEndScanFn = void (*)(rgJpegDecoder& d);
// Inverse DCT of one frame MCU in place (samples of block b at bytes 64 x b, or byte b for
// DC-only).
using JpegIdctMcuFn = void (*)(const rgJpegDecoder& d, int16_t* coef);
// Output of one MCU's samples to dst.
using JpegOutputFn = void (*)(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* samples);
// Inverse DCT of one block: samples (64 bytes, row-major; one byte for the DC-only variant) from
// coef (natural order) dequantised with q. out may be coef itself (in place).
using JpegIdctBlockFn = void (*)(const int16_t* coef, const uint16_t* q, uint8_t* out);

// The components that an MCU's samples hold, in the order of their blocks.
struct JpegOutputLayout {
  int32_t count;          // components
  int32_t comp[4];        // frame index (the byte of the pixel that receives the sample)
  int32_t firstBlock[4];  // first block within the MCU's samples
  int32_t h[4];           // blocks across
  int32_t v[4];           // blocks down
};

// State of the arithmetic entropy decoder (JpegArith.cpp).
struct JpegArithState {
  uint32_t c;              // code register
  uint32_t a;              // interval
  int32_t ct;              // bit shift counter; -16 after a reset; -1 marks a broken scan
  int16_t lastDc[4];       // per scan component
  int32_t dcContext[4];    // per scan component: 0, 4, 8, 12 or 16
  uint8_t dcStats[16][64]; // per table number
  uint8_t acStats[16][256];
  uint8_t fixedBin;        // state 113 (fixed probability 0.5)
  // Zero bytes supplied in place of data since the registers were last reset: read at a marker
  // or at the end of the data.
  uint32_t zeroBytes;
  // MCUs begun since the first of those zero bytes.
  uint32_t mcusPastEnd;
};

class rgJpegDecoder final : public rgIJpegDecoder {
 public:
  rgJpegDecoder();
  ~rgJpegDecoder() override;
  rgJpegDecoder(const rgJpegDecoder&) = delete;
  rgJpegDecoder& operator=(const rgJpegDecoder&) = delete;

  void SetSource(const uint8_t* data, uint32_t size) override;
  EngineResult ReadHeader() override;
  EngineResult Decode(uint8_t* dst, uint32_t bytesPerPixel, uint32_t strideBytes, bool oneEighth,
                      rgIProgress* progress, const uint8_t* cancel, uint32_t dstWidth = 0,
                      uint32_t dstHeight = 0, uint32_t flags = 0) override;
  uint32_t GetPaddedWidth() const override { return paddedWidth_; }
  uint32_t GetPaddedHeight() const override { return paddedHeight_; }
  int32_t GetComponentCount() const override { return nf_; }
  uint8_t GetColorKind() const override { return colorModel_; }

  // True when the constructor's allocation succeeded.
  bool IsValid() const { return quant_ != nullptr; }

  // ---- Marker layer (JpegMarkers.cpp) ----
  // Returned by ReadMarkers for a broken stream (outside 0-255).
  static constexpr int kMarkerError = 0x100;
  // From the read position: skips to the next marker and consumes it (position behind the code
  // byte); returns its code, or 0xD9 (EOI) at the end of the data. FF 00 is skipped as data.
  int FindNextMarker();
  // Reads markers, handling table segments, until a frame marker, SOI, EOI or SOS (returned with
  // the position behind the code byte); kMarkerError when a segment fails to parse.
  int ReadMarkers();
  // Called before each scan: true with a parsed scan header, or true with scanCount_ = 0 at EOI
  // (also the end of the data); false for anything else.
  bool NextScan();

  // ---- Shared state (read and written by the entropy decoders) ----
  const uint8_t* pos_ = nullptr;  // read position
  const uint8_t* end_ = nullptr;  // end of the compressed data
  const uint8_t* begin_ = nullptr;

  uint32_t width_ = 0;  // X
  uint32_t height_ = 0; // Y
  uint32_t paddedWidth_ = 0;
  uint32_t paddedHeight_ = 0;
  int32_t hMax_ = 1;
  int32_t vMax_ = 1;
  int32_t nf_ = 0;
  uint8_t colorModel_ = 9;
  int32_t adobeTransform_ = -1;  // -1: no Adobe segment seen
  int32_t precision_ = 8;
  JpegComponent comp_[4] = {};

  uint16_t* quant_ = nullptr;  // 4 x 64 u16, natural order, 16-byte aligned (512 bytes)

  bool arithmetic_ = false;
  bool differential_ = false;
  bool progressive_ = false;
  bool oneEighth_ = false;
  bool frameRead_ = false;

  // Output parameters of the running decode.
  uint8_t* dst_ = nullptr;
  uint32_t bytesPerPixel_ = 0;
  uint32_t stride_ = 0;
  rgIProgress* progress_ = nullptr;
  uint32_t progressShown_ = 0;  // the furthest fraction reported in this decode, in 1/65536
  const uint8_t* cancel_ = nullptr;

  // Scan state.
  int32_t scanCount_ = 0;
  int32_t ns_ = 0;
  int32_t ss_ = 0;
  int32_t se_ = 63;
  int32_t ah_ = 0;
  int32_t al_ = 0;
  JpegComponent* scanComp_[4] = {};
  uint8_t mcuMembership_[24] = {};  // scan component index of each block of the MCU
  int32_t mcuBlocks_ = 0;           // blocks in the current scan's MCU

  // Huffman tables and state.
  JpegHuffmanTable dcTable_[4];
  JpegHuffmanTable acTable_[4];
  int16_t dcPred_[4] = {};  // per scan component
  int32_t eobRun_ = 0;
  // Huffman bit reader: bits are taken from the top of bitBuf_; bitCount_ of them are valid, of
  // which padBits_ are zero bits supplied past the end of the segment's data. The decoders go
  // to the refill path whenever bitCount_ falls below bitThreshold_ (32, or just above the
  // padding once the data has ended, so that running out of real bits is always noticed).
  uint64_t bitBuf_ = 0;
  int32_t bitCount_ = 0;
  int32_t padBits_ = 0;
  int32_t bitThreshold_ = 32;
  bool hitEnd_ = false;  // a marker or the end of the data was met while filling
  // Set when a scan asked for bits its data did not hold (a stream cut short or broken off):
  // the picture is then incomplete.
  bool dataShort_ = false;

  // Arithmetic conditioning (DAC) per table number: DC L, U and AC Kx.
  uint8_t dacL_[16] = {};
  uint8_t dacU_[16] = {};
  uint8_t dacK_[16] = {};
  JpegArithState arith_ = {};

  uint32_t restartInterval_ = 0;
  uint32_t mcusToRestart_ = 0;

  JpegStartScanFn startScan_ = nullptr;
  JpegDecodeMcuFn decodeMcu_ = nullptr;
  JpegEndScanFn endScan_ = nullptr;
  JpegIdctMcuFn idctMcu_ = nullptr;
  JpegOutputFn output_ = nullptr;

  // The frame's MCU: B blocks (up to 4 components of up to 4 x 4 blocks), each with its frame
  // component and quantisation table.
  static constexpr int kMaxFrameBlocks = 64;
  int32_t frameBlocks_ = 0;
  uint8_t frameMembership_[kMaxFrameBlocks] = {};
  // The MCU layout that the IDCT and the output routine work on (the frame's, or a scan's that
  // holds fewer components): blocks, their quantisation tables and components.
  int32_t idctBlocks_ = 0;
  const uint16_t* blockQuant_[kMaxFrameBlocks] = {};
  JpegOutputLayout outLayout_ = {};
  JpegIdctBlockFn idctBlock_ = nullptr;

 private:
  // Reports progress clamped to its total and never backwards (streams may repeat scans).
  void ReportProgress(uint32_t done, uint32_t total);

  // The phases of Decode (JpegScan.cpp).
  struct DecodeRun;
  // The abort check and progress report that open each row of MCUs in the scan loops.
  bool BeginMcuRow(DecodeRun& run, uint32_t rowUnits);
  EngineResult BeginDecode(DecodeRun& run, uint32_t bytesPerPixel, rgIProgress* progress,
                           const uint8_t* cancel);
  EngineResult PrepareCoefficients(DecodeRun& run);
  void RunScans(DecodeRun& run);
  bool ProgressiveScanIsValid() const;
  bool SetScanMcu(int32_t* blocks);
  bool DecodeComponentScan(DecodeRun& run, uint32_t rowUnits);
  bool DecodeProgressiveMcuScan(DecodeRun& run, int32_t blocks, uint32_t rowUnits);
  bool DecodeSequentialScan(DecodeRun& run, int32_t blocks, uint32_t rowUnits);
  EngineResult FinishDecode(DecodeRun& run);
  void PutOutProgressiveFrame(DecodeRun& run);

  bool ParseFrameHeader(int marker);
  bool ParseScanHeader();
  bool ParseDht();
  bool ParseDqt();
  bool ParseDri();
  bool ParseDac();
  bool ParseApp14();
  bool SkipSegment();
  void ApplyAdobeTransform();
  void DeriveColorModelFromIds();
};

// ---- Huffman entropy decoding (JpegHuffman.cpp) ----
// Sets start of scan = StartHuffmanScan, end of scan = byte alignment.
void SetupHuffmanDecoding(rgJpegDecoder& d);
bool StartHuffmanScan(rgJpegDecoder& d);
// Builds the lookup tables of a defined table (refused when its counts over-fill the code space).
bool DeriveHuffmanTable(JpegHuffmanTable& t, bool ac);
// True when the code lengths fit the code space (no code reaches 2^length) and add up to at
// most 256 symbols.
bool CheckHuffmanCounts(const uint8_t counts[16]);

// ---- Arithmetic entropy decoding (JpegArith.cpp) ----
// Sets the fixed bin to 113, start of scan = StartArithmeticScan, end of scan = nothing.
void SetupArithmeticDecoding(rgJpegDecoder& d);
// Chooses the MCU decoder, clears statistics, resets the registers. False when a scan component
// selects a DC or AC table number of 16 or more.
bool StartArithmeticScan(rgJpegDecoder& d);
// One binary decision at *bin (updates the bin).
int DecodeArithmeticBit(rgJpegDecoder& d, uint8_t* bin);

// ---- Inverse DCT (JpegIdct.cpp) ----
// The IDCT of one MCU (d.idctBlocks_ blocks with d.blockQuant_): DC-only at one eighth, else
// SSE2 when CpuFeatures has it (in pairs of blocks with AVX2), else scalar. The block routine of
// the same choice (SSE2, one block).
JpegIdctMcuFn SelectJpegIdct(bool oneEighth);
JpegIdctBlockFn SelectJpegIdctBlock(bool oneEighth);
// Scalar: the integer method with 13-bit constants (column pass descaled by 11 bits, row pass by
// 18), +128, clamped.
void JpegIdctBlockScalar(const int16_t* coef, const uint16_t* q, uint8_t* out);
// SSE2: 16-bit dequantisation and the table-driven 16-bit fixed-point IDCT (per-row tables,
// tangent-based column pass), saturated to 8 bits.
void JpegIdctBlockSse2(const int16_t* coef, const uint16_t* q, uint8_t* out);
// AVX2: the SSE2 routine on two blocks at once (A and B), giving the samples it gives each.
void JpegIdctBlockPairAvx2(const int16_t* coefA, const uint16_t* qA, uint8_t* outA,
                           const int16_t* coefB, const uint16_t* qB, uint8_t* outB);
// DC only (one eighth): one byte, (coef[0] x q[0] + 4) >> 3, +128, clamped.
void JpegIdctBlockDcOnly(const int16_t* coef, const uint16_t* q, uint8_t* out);

// ---- Output (JpegOutput.cpp) ----
// The output routine for d.outLayout_ (one-eighth first, then SSE2 when available, else plain).
JpegOutputFn SelectJpegOutput(const rgJpegDecoder& d);
// One block of frame component comp whose top-left pixel is dst, each sample repeated rx times
// across and ry times down (a single sample at one eighth).
void JpegOutputBlock(const rgJpegDecoder& d, uint8_t* dst, const uint8_t* samples, int comp,
                     int rx, int ry);
