// Decoder of bi-level images coded with the CCITT schemes: Modified Huffman rows without EOL
// codes (TIFF compressions 2 and 32771), Group 3 one- and two-dimensional rows with EOL codes or
// without them (TIFF compression 3) and Group 4 (TIFF compression 4, CALS). It decodes whole
// strips of rows into a 1-bit buffer: most significant bit first, 1 = black, 0 = white, each row
// at a multiple of the row pitch.
//
// Use: FaxDecoderInit once per image, FaxDecodeStrip once per strip (each strip starts with a
// white reference row and an empty bit buffer), FaxDecoderFree at the end. A context is used by
// one thread at a time; contexts share nothing.
//
// The decoder reports no result codes: a strip stops early on a bad code, a missing EOL or the
// end of the input; the rows painted so far stay and the rest of the output is left as the caller
// gave it. Hostile input never makes it read or write outside the buffers it was given.
#pragma once
#include <cstddef>
#include <cstdint>

// Mode flags (FaxDecoder::modeFlags).
inline constexpr uint32_t kFaxModeByteAlign = 4;  // align to a byte after each row
inline constexpr uint32_t kFaxModeWordAlign = 8;  // align to 16 bits after each row

// Kinds of table entries.
enum FaxCodeKind : uint8_t {
  kFaxInvalid = 0,
  kFaxPass = 1,
  kFaxHorizontal = 2,
  kFaxVertical0 = 3,
  kFaxVerticalRight = 4,  // value 1 to 3
  kFaxVerticalLeft = 5,   // value 1 to 3
  kFaxExtension = 6,      // 0000001: uncompressed mode follows
  kFaxWhiteTerm = 7,
  kFaxBlackTerm = 8,
  kFaxWhiteMakeup = 9,
  kFaxBlackMakeup = 10,
  kFaxExtMakeup = 11,  // 1792 to 2560, both colours
  kFaxEol = 12,
};

// One table entry: indexed by the next 7, 12 or 13 bits of the bit buffer (least significant
// bit first).
struct FaxCode {
  uint8_t kind;
  uint8_t length;  // code length in bits
  uint32_t value;
};
static_assert(sizeof(FaxCode) == 8, "table entries are 8 bytes");

struct FaxDecoder;
// A row decoder: fills whole rows of output (outputBytes / row pitch of them) from the input.
// False when decoding stopped early (bad code, missing EOL, end of input, end of facsimile block).
using FaxRowDecoder = bool (*)(FaxDecoder* ctx, uint8_t* output, size_t outputBytes);

// The decoder context, owned by its caller. Zero-initialise it before FaxDecoderInit
// (FaxDecoder ctx{} or FaxDecoder ctx = {}).
struct FaxDecoder {
  uint32_t modeFlags;  // 7 for compression 2, 1 for 3 and 4, 11 for 32771
  uint8_t bitReverse;  // input bytes are most significant bit first: reverse them on reading
  uint32_t rowPitch;   // output bytes per row
  uint32_t width;      // pixels per row

  FaxCode* modeTable;   // 128 entries (two-dimensional mode codes)
  FaxCode* whiteTable;  // 4096 entries
  FaxCode* blackTable;  // 8192 entries

  // Run arrays (one allocation): 2 x width + 3 entries each; two-dimensional modes use both.
  uint32_t* runMemory;
  uint32_t* referenceRuns;
  uint32_t* currentRuns;
  uint32_t runCapacity;     // entries per array
  uint32_t referenceCount;  // runs in referenceRuns (later entries read as 0)

  // Decoding state.
  uint32_t a0;               // position on the current row
  uint32_t b1;               // changing element on the reference row (at the last row's end)
  uint32_t bitBuffer;        // valid bits in the low end, next bit is bit 0
  uint32_t bitCount;         // valid bits in bitBuffer
  uint32_t pendingRun;       // makeup lengths summed until a terminating code
  const uint8_t* input;      // next input byte
  const uint8_t* inputStart;
  const uint8_t* inputEnd;
  uint32_t* runWrite;        // next entry of the current run array
  uint32_t* runStart;        // first entry of the current run array
  uint8_t eolSeen;
  FaxRowDecoder decodeRows;  // chosen by FaxDecoderInit
  uint8_t complete;          // set by FaxDecodeStrip: every row of the strip was decoded
  // Group 3 rows without EOL codes (optional in one-dimensional coding): set when the first row
  // of a strip finds no EOL before the strip's data end; kept for the image's later strips.
  uint8_t noEol;
};

// Sets the context up for one image. compression: 2, 3, 4 or 32771 (TIFF numbering; others are
// refused); t4Options: the TIFF T4 options (bit 0: two-dimensional rows) for compression 3;
// rowPitch: output bytes per row, at least (width + 7) / 8; width: pixels per row, at least 1;
// fillOrder2: set when the data are stored least significant bit first (TIFF fill order 2),
// clear for the usual most-significant-first data.
// Builds the three code tables, picks the row decoder and allocates the run arrays. Returns true
// when the context is ready; false when an argument is out of range or memory could not be had
// (callers that validated their arguments report RG_E_OUTOFMEMORY then). Either way the context
// must be released with FaxDecoderFree.
bool FaxDecoderInit(FaxDecoder* ctx, uint32_t compression, uint32_t t4Options, uint32_t rowPitch,
                    uint32_t width, bool fillOrder2);

// Decodes one strip into output (outputBytes / rowPitch whole rows; a partial last row is not
// touched). Rows are painted until the output is used up or decoding stops; rows after the stop
// are left as the caller gave them. Returns the number of input bytes read (at most inputLength)
// and sets complete when every row was decoded (clear when the data ran out or broke off first).
// Does nothing and returns 0 when the context is not ready.
size_t FaxDecodeStrip(FaxDecoder* ctx, uint8_t* output, size_t outputBytes, const uint8_t* input,
                      size_t inputLength);

// The fewest bytes in which any valid stream of the compression (TIFF numbering, as for
// FaxDecoderInit) codes rows rows: Group 4 needs a one-bit code per row, Group 3 two bits (a
// tag bit and a one-bit mode code; its EOL codes may be left out), and the byte-aligned Modified
// Huffman rows a byte each.
uint64_t FaxLeastCodedBytes(uint32_t compression, uint64_t rows);

// Frees the tables and the run arrays; the context may be set up again afterwards.
void FaxDecoderFree(FaxDecoder* ctx);

// The row decoders FaxDecoderInit picks from (exposed for tests and for callers that set the
// context up themselves).
bool DecodeFaxG3OneD(FaxDecoder* ctx, uint8_t* output, size_t outputBytes);
bool DecodeFaxG3TwoD(FaxDecoder* ctx, uint8_t* output, size_t outputBytes);
bool DecodeFaxG3Rle(FaxDecoder* ctx, uint8_t* output, size_t outputBytes);
bool DecodeFaxG4(FaxDecoder* ctx, uint8_t* output, size_t outputBytes);
