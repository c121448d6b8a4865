// CCITT T.4 / T.6 decoding: table construction, bit input, row decoders and painting.
#include "formats/codecs/fax/FaxDecoder.h"

#include <cstring>
#include <new>

namespace {

// ---------------------------------------------------------------------------------------------
// Code tables of T.4 / T.6, written most significant bit first as they appear in the
// recommendation.

struct CodeText {
  const char* bits;
  uint32_t value;
};

const CodeText kWhiteTerminating[64] = {
    {"00110101", 0},  {"000111", 1},    {"0111", 2},      {"1000", 3},      {"1011", 4},
    {"1100", 5},      {"1110", 6},      {"1111", 7},      {"10011", 8},     {"10100", 9},
    {"00111", 10},    {"01000", 11},    {"001000", 12},   {"000011", 13},   {"110100", 14},
    {"110101", 15},   {"101010", 16},   {"101011", 17},   {"0100111", 18},  {"0001100", 19},
    {"0001000", 20},  {"0010111", 21},  {"0000011", 22},  {"0000100", 23},  {"0101000", 24},
    {"0101011", 25},  {"0010011", 26},  {"0100100", 27},  {"0011000", 28},  {"00000010", 29},
    {"00000011", 30}, {"00011010", 31}, {"00011011", 32}, {"00010010", 33}, {"00010011", 34},
    {"00010100", 35}, {"00010101", 36}, {"00010110", 37}, {"00010111", 38}, {"00101000", 39},
    {"00101001", 40}, {"00101010", 41}, {"00101011", 42}, {"00101100", 43}, {"00101101", 44},
    {"00000100", 45}, {"00000101", 46}, {"00001010", 47}, {"00001011", 48}, {"01010010", 49},
    {"01010011", 50}, {"01010100", 51}, {"01010101", 52}, {"00100100", 53}, {"00100101", 54},
    {"01011000", 55}, {"01011001", 56}, {"01011010", 57}, {"01011011", 58}, {"01001010", 59},
    {"01001011", 60}, {"00110010", 61}, {"00110011", 62}, {"00110100", 63},
};

const CodeText kWhiteMakeup[27] = {
    {"11011", 64},       {"10010", 128},      {"010111", 192},     {"0110111", 256},
    {"00110110", 320},   {"00110111", 384},   {"01100100", 448},   {"01100101", 512},
    {"01101000", 576},   {"01100111", 640},   {"011001100", 704},  {"011001101", 768},
    {"011010010", 832},  {"011010011", 896},  {"011010100", 960},  {"011010101", 1024},
    {"011010110", 1088}, {"011010111", 1152}, {"011011000", 1216}, {"011011001", 1280},
    {"011011010", 1344}, {"011011011", 1408}, {"010011000", 1472}, {"010011001", 1536},
    {"010011010", 1600}, {"011000", 1664},    {"010011011", 1728},
};

const CodeText kBlackTerminating[64] = {
    {"0000110111", 0},    {"010", 1},           {"11", 2},            {"10", 3},
    {"011", 4},           {"0011", 5},          {"0010", 6},          {"00011", 7},
    {"000101", 8},        {"000100", 9},        {"0000100", 10},      {"0000101", 11},
    {"0000111", 12},      {"00000100", 13},     {"00000111", 14},     {"000011000", 15},
    {"0000010111", 16},   {"0000011000", 17},   {"0000001000", 18},   {"00001100111", 19},
    {"00001101000", 20},  {"00001101100", 21},  {"00000110111", 22},  {"00000101000", 23},
    {"00000010111", 24},  {"00000011000", 25},  {"000011001010", 26}, {"000011001011", 27},
    {"000011001100", 28}, {"000011001101", 29}, {"000001101000", 30}, {"000001101001", 31},
    {"000001101010", 32}, {"000001101011", 33}, {"000011010010", 34}, {"000011010011", 35},
    {"000011010100", 36}, {"000011010101", 37}, {"000011010110", 38}, {"000011010111", 39},
    {"000001101100", 40}, {"000001101101", 41}, {"000011011010", 42}, {"000011011011", 43},
    {"000001010100", 44}, {"000001010101", 45}, {"000001010110", 46}, {"000001010111", 47},
    {"000001100100", 48}, {"000001100101", 49}, {"000001010010", 50}, {"000001010011", 51},
    {"000000100100", 52}, {"000000110111", 53}, {"000000111000", 54}, {"000000100111", 55},
    {"000000101000", 56}, {"000001011000", 57}, {"000001011001", 58}, {"000000101011", 59},
    {"000000101100", 60}, {"000001011010", 61}, {"000001100110", 62}, {"000001100111", 63},
};

const CodeText kBlackMakeup[27] = {
    {"0000001111", 64},     {"000011001000", 128},  {"000011001001", 192},
    {"000001011011", 256},  {"000000110011", 320},  {"000000110100", 384},
    {"000000110101", 448},  {"0000001101100", 512}, {"0000001101101", 576},
    {"0000001001010", 640}, {"0000001001011", 704}, {"0000001001100", 768},
    {"0000001001101", 832}, {"0000001110010", 896}, {"0000001110011", 960},
    {"0000001110100", 1024}, {"0000001110101", 1088}, {"0000001110110", 1152},
    {"0000001110111", 1216}, {"0000001010010", 1280}, {"0000001010011", 1344},
    {"0000001010100", 1408}, {"0000001010101", 1472}, {"0000001011010", 1536},
    {"0000001011011", 1600}, {"0000001100100", 1664}, {"0000001100101", 1728},
};

// Extended makeup codes, common to both colours.
const CodeText kExtendedMakeup[13] = {
    {"00000001000", 1792},  {"00000001100", 1856},  {"00000001101", 1920},
    {"000000010010", 1984}, {"000000010011", 2048}, {"000000010100", 2112},
    {"000000010101", 2176}, {"000000010110", 2240}, {"000000010111", 2304},
    {"000000011100", 2368}, {"000000011101", 2432}, {"000000011110", 2496},
    {"000000011111", 2560},
};

const char kEolCode[] = "000000000001";

struct ModeText {
  const char* bits;
  FaxCodeKind kind;
  uint32_t value;
};

const ModeText kModeCodes[11] = {
    {"0001", kFaxPass, 0},           {"001", kFaxHorizontal, 0},
    {"1", kFaxVertical0, 0},         {"011", kFaxVerticalRight, 1},
    {"000011", kFaxVerticalRight, 2}, {"0000011", kFaxVerticalRight, 3},
    {"010", kFaxVerticalLeft, 1},    {"000010", kFaxVerticalLeft, 2},
    {"0000010", kFaxVerticalLeft, 3}, {"0000001", kFaxExtension, 0},
    {"0000000", kFaxEol, 0},
};

// Stores one code into every slot of a table of 2^indexBits entries whose low bits equal the
// code read least significant bit first.
void AddCode(FaxCode* table, uint32_t indexBits, const char* bits, FaxCodeKind kind,
             uint32_t value) {
  const uint32_t length = static_cast<uint32_t>(std::strlen(bits));
  uint32_t reversed = 0;
  for (uint32_t i = 0; i < length; ++i) {
    if (bits[i] == '1') reversed |= 1u << i;
  }
  const uint32_t size = 1u << indexBits;
  for (uint32_t slot = reversed; slot < size; slot += 1u << length) {
    table[slot].kind = kind;
    table[slot].length = static_cast<uint8_t>(length);
    table[slot].value = value;
  }
}

void BuildRunTable(FaxCode* table, uint32_t indexBits, bool white) {
  std::memset(table, 0, sizeof(FaxCode) << indexBits);
  const CodeText* term = white ? kWhiteTerminating : kBlackTerminating;
  const CodeText* makeup = white ? kWhiteMakeup : kBlackMakeup;
  for (uint32_t i = 0; i < 64; ++i) {
    AddCode(table, indexBits, term[i].bits, white ? kFaxWhiteTerm : kFaxBlackTerm, term[i].value);
  }
  for (uint32_t i = 0; i < 27; ++i) {
    AddCode(table, indexBits, makeup[i].bits, white ? kFaxWhiteMakeup : kFaxBlackMakeup,
            makeup[i].value);
  }
  for (const CodeText& code : kExtendedMakeup) {
    AddCode(table, indexBits, code.bits, kFaxExtMakeup, code.value);
  }
  AddCode(table, indexBits, kEolCode, kFaxEol, 0);
}

void BuildModeTable(FaxCode* table) {
  std::memset(table, 0, sizeof(FaxCode) * 128);
  for (const ModeText& code : kModeCodes) AddCode(table, 7, code.bits, code.kind, code.value);
}

// Bit reversal of every byte value.
struct ReverseTable {
  uint8_t bytes[256];
  constexpr ReverseTable() : bytes() {
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = 0;
      for (uint32_t b = 0; b < 8; ++b) {
        if (i & (1u << b)) r |= 0x80u >> b;
      }
      bytes[i] = static_cast<uint8_t>(r);
    }
  }
};
constexpr ReverseTable kReverse;

// ---------------------------------------------------------------------------------------------
// Bit input. The buffer holds up to 32 bits; the next bit is bit 0.

inline void FillBits(FaxDecoder* ctx) {
  while (ctx->bitCount <= 24 && ctx->input < ctx->inputEnd) {
    uint32_t byte = *ctx->input++;
    if (ctx->bitReverse) byte = kReverse.bytes[byte];
    ctx->bitBuffer |= byte << ctx->bitCount;
    ctx->bitCount += 8;
  }
}

// Drops n bits (n <= 32). Bits beyond the input's end count as zeros, so dropping more bits than
// are held simply empties the buffer.
inline void DropBits(FaxDecoder* ctx, uint32_t n) {
  if (n >= ctx->bitCount) {
    ctx->bitBuffer = 0;
    ctx->bitCount = 0;
  } else {
    ctx->bitBuffer >>= n;
    ctx->bitCount -= n;
  }
}

inline bool InputLeft(const FaxDecoder* ctx) {
  return ctx->bitCount != 0 || ctx->input < ctx->inputEnd;
}

// Bits consumed from the start of the strip.
inline uint64_t ConsumedBits(const FaxDecoder* ctx) {
  return static_cast<uint64_t>(ctx->input - ctx->inputStart) * 8 - ctx->bitCount;
}

// Moves the input to the byte at offset pos from the strip start and empties the bit buffer.
void SeekByte(FaxDecoder* ctx, uint64_t pos) {
  const uint64_t length = static_cast<uint64_t>(ctx->inputEnd - ctx->inputStart);
  if (pos > length) pos = length;
  ctx->input = ctx->inputStart + pos;
  ctx->bitBuffer = 0;
  ctx->bitCount = 0;
}

// ---------------------------------------------------------------------------------------------
// Run arrays. Runs alternate white and black, starting with white; the runs written for the
// current row never pass the width (a run that would is cut at it).

// Room kept free at the end of a run array for the row end (a zero black run, a completing white
// run) and the closing entry of a reference row.
constexpr uint32_t kRunReserve = 5;

inline uint32_t RunsWritten(const FaxDecoder* ctx) {
  return static_cast<uint32_t>(ctx->runWrite - ctx->runStart);
}

struct RowState {
  uint32_t origin = 0;  // start of the run in progress (sum of the runs written)
};

// Appends the run from row.origin to end (cut at the width). False when the run array is full.
inline bool AppendRunTo(FaxDecoder* ctx, RowState& row, uint64_t end) {
  if (end > ctx->width) end = ctx->width;
  if (RunsWritten(ctx) + kRunReserve >= ctx->runCapacity) return false;
  const uint32_t stop = static_cast<uint32_t>(end);
  *ctx->runWrite++ = stop - row.origin;
  row.origin = stop;
  ctx->a0 = stop;
  ctx->pendingRun = 0;
  return true;
}

// The row end rule: the pending run is appended; a row that falls short is completed with white
// (after a zero-length black run when the next run would be black).
void FinishRow(FaxDecoder* ctx, RowState& row) {
  if (ctx->a0 > row.origin) {
    *ctx->runWrite++ = ctx->a0 - row.origin;
    row.origin = ctx->a0;
  }
  ctx->pendingRun = 0;
  if (row.origin < ctx->width) {
    if (RunsWritten(ctx) & 1) *ctx->runWrite++ = 0;
    *ctx->runWrite++ = ctx->width - row.origin;
    row.origin = ctx->width;
  }
  ctx->a0 = ctx->width;
}

// Sets or clears bits [from, to) of a row.
void FillBitRange(uint8_t* row, uint32_t from, uint32_t to, bool black) {
  if (from >= to) return;
  uint32_t firstByte = from >> 3;
  const uint32_t lastByte = (to - 1) >> 3;
  const uint8_t headMask = static_cast<uint8_t>(0xFFu >> (from & 7));
  const uint8_t tailMask = static_cast<uint8_t>(0xFFu << (7 - ((to - 1) & 7)));
  if (firstByte == lastByte) {
    const uint8_t mask = headMask & tailMask;
    row[firstByte] = black ? (row[firstByte] | mask) : (row[firstByte] & ~mask);
    return;
  }
  row[firstByte] = black ? (row[firstByte] | headMask) : (row[firstByte] & ~headMask);
  ++firstByte;
  if (lastByte > firstByte) std::memset(row + firstByte, black ? 0xFF : 0x00, lastByte - firstByte);
  row[lastByte] = black ? (row[lastByte] | tailMask) : (row[lastByte] & ~tailMask);
}

// Paints the runs written for the current row; pixels no run reaches stay as they were.
void PaintRow(const FaxDecoder* ctx, uint8_t* row) {
  uint32_t pos = 0;
  const uint32_t count = RunsWritten(ctx);
  for (uint32_t i = 0; i < count && pos < ctx->width; ++i) {
    uint64_t end = static_cast<uint64_t>(pos) + ctx->runStart[i];
    if (end > ctx->width) end = ctx->width;
    FillBitRange(row, pos, static_cast<uint32_t>(end), (i & 1) != 0);
    pos = static_cast<uint32_t>(end);
  }
}

// Starts a row in the current run array.
inline void BeginRow(FaxDecoder* ctx, RowState& row) {
  ctx->runWrite = ctx->runStart;
  ctx->a0 = 0;
  ctx->pendingRun = 0;
  row.origin = 0;
}

// ---------------------------------------------------------------------------------------------
// One-dimensional coding.

enum class RowResult { kDone, kError };

// Reads one run of the given colour (makeup codes summed) and appends it. kError on a code that
// does not belong (or an EOL, which horizontal mode cannot contain).
RowResult ReadHorizontalRun(FaxDecoder* ctx, RowState& row, bool black) {
  uint64_t end = ctx->a0;
  for (;;) {
    FillBits(ctx);
    const FaxCode& code =
        black ? ctx->blackTable[ctx->bitBuffer & 0x1FFF] : ctx->whiteTable[ctx->bitBuffer & 0xFFF];
    if (code.kind == (black ? kFaxBlackTerm : kFaxWhiteTerm)) {
      DropBits(ctx, code.length);
      end += code.value;
      return AppendRunTo(ctx, row, end) ? RowResult::kDone : RowResult::kError;
    }
    if (code.kind == (black ? kFaxBlackMakeup : kFaxWhiteMakeup) || code.kind == kFaxExtMakeup) {
      DropBits(ctx, code.length);
      end += code.value;
      if (end > ctx->width) end = ctx->width;  // cut at the width; never overflows
      ctx->a0 = static_cast<uint32_t>(end);
      ctx->pendingRun = ctx->a0 - row.origin;
      continue;
    }
    return RowResult::kError;
  }
}

// A Modified Huffman row. EOL ends the row early and sets eolSeen.
RowResult DecodeOneDRow(FaxDecoder* ctx, RowState& row) {
  while (ctx->a0 < ctx->width || ctx->a0 != row.origin) {
    const bool black = (RunsWritten(ctx) & 1) != 0;
    FillBits(ctx);
    const FaxCode& code =
        black ? ctx->blackTable[ctx->bitBuffer & 0x1FFF] : ctx->whiteTable[ctx->bitBuffer & 0xFFF];
    switch (code.kind) {
      case kFaxWhiteTerm:
      case kFaxBlackTerm: {
        if ((code.kind == kFaxBlackTerm) != black) return RowResult::kError;
        DropBits(ctx, code.length);
        if (!AppendRunTo(ctx, row, static_cast<uint64_t>(ctx->a0) + code.value)) {
          return RowResult::kError;
        }
        // A white run of 0 followed by a black run of 0 carries nothing: remove both.
        if (black && RunsWritten(ctx) >= 2 && ctx->runWrite[-1] == 0 && ctx->runWrite[-2] == 0) {
          ctx->runWrite -= 2;
        }
        break;
      }
      case kFaxWhiteMakeup:
      case kFaxBlackMakeup:
      case kFaxExtMakeup: {
        if (code.kind != kFaxExtMakeup && (code.kind == kFaxBlackMakeup) != black) {
          return RowResult::kError;
        }
        DropBits(ctx, code.length);
        uint64_t end = static_cast<uint64_t>(ctx->a0) + code.value;
        if (end > ctx->width) end = ctx->width;
        ctx->a0 = static_cast<uint32_t>(end);
        ctx->pendingRun = ctx->a0 - row.origin;
        break;
      }
      case kFaxEol:
        DropBits(ctx, code.length);
        ctx->eolSeen = 1;
        return RowResult::kDone;
      default:
        return RowResult::kError;
    }
  }
  return RowResult::kDone;
}

// ---------------------------------------------------------------------------------------------
// Two-dimensional coding against the reference row.

struct Reference {
  const uint32_t* runs;
  uint32_t count;  // entries in runs; beyond them every run reads as 0
  uint32_t next;   // index of the next run to add to b1
};

inline uint32_t RefRun(const Reference& ref, uint32_t index) {
  return index < ref.count ? ref.runs[index] : 0;
}

enum class TwoDResult { kDone, kError, kEol };

TwoDResult DecodeTwoDRow(FaxDecoder* ctx, RowState& row, const uint32_t* refRuns,
                         uint32_t refCount) {
  Reference ref{refRuns, refCount, 0};
  // b1 is kept as the sum of the reference runs before ref.next; runs never pass the width, so
  // the sum stays within it.
  uint32_t b1 = RefRun(ref, ref.next++);
  const uint32_t width = ctx->width;
  while (ctx->a0 < width) {
    FillBits(ctx);
    const FaxCode& code = ctx->modeTable[ctx->bitBuffer & 0x7F];
    DropBits(ctx, code.length);
    // b1: the first changing element right of a0 of the colour opposite to a0's. At the very
    // start of a row a0 stands before the first pixel, so b1 = 0 counts.
    if (RunsWritten(ctx) != 0 || ctx->a0 != 0) {
      while (b1 <= ctx->a0 && b1 < width) {
        b1 += RefRun(ref, ref.next) + RefRun(ref, ref.next + 1);
        ref.next += 2;
      }
    }
    switch (code.kind) {
      case kFaxPass: {
        const uint32_t b2 = b1 + RefRun(ref, ref.next++);
        ctx->a0 = b2 < width ? b2 : width;
        ctx->pendingRun = ctx->a0 - row.origin;
        b1 = b2 + RefRun(ref, ref.next++);
        break;
      }
      case kFaxHorizontal: {
        const bool black = (RunsWritten(ctx) & 1) != 0;
        if (ReadHorizontalRun(ctx, row, black) != RowResult::kDone ||
            ReadHorizontalRun(ctx, row, !black) != RowResult::kDone) {
          FinishRow(ctx, row);
          ctx->b1 = b1;
          return TwoDResult::kError;
        }
        break;
      }
      case kFaxVertical0:
      case kFaxVerticalRight: {
        const uint64_t target = static_cast<uint64_t>(b1) + code.value;
        if (!AppendRunTo(ctx, row, target)) {
          FinishRow(ctx, row);
          return TwoDResult::kError;
        }
        b1 += RefRun(ref, ref.next++);
        break;
      }
      case kFaxVerticalLeft: {
        // a1 = b1 - d may not lie left of a0 (a run of negative length).
        if (b1 < code.value || b1 - code.value < ctx->a0 ||
            !AppendRunTo(ctx, row, b1 - code.value)) {
          FinishRow(ctx, row);
          return TwoDResult::kError;
        }
        if (ref.next > 0) {
          --ref.next;
          b1 -= RefRun(ref, ref.next);
        }
        break;
      }
      case kFaxExtension:
        // Uncompressed mode is not decoded: a white run completes the row.
        FinishRow(ctx, row);
        ctx->b1 = b1;
        return TwoDResult::kDone;
      case kFaxEol:
        // The rest of the width belongs to the run in progress; four more zero bits make the
        // eleven zeros of the EOL.
        ctx->a0 = width;
        FinishRow(ctx, row);
        DropBits(ctx, 4);
        ctx->eolSeen = 1;
        ctx->b1 = b1;
        return TwoDResult::kEol;
      default:
        FinishRow(ctx, row);
        ctx->b1 = b1;
        return TwoDResult::kDone;
    }
  }
  FinishRow(ctx, row);
  ctx->b1 = b1;
  return TwoDResult::kDone;
}

// ---------------------------------------------------------------------------------------------
// Group 3 framing.

// Skips zero bits and consumes the first one bit. False when the input runs out first.
bool SkipZerosThroughOne(FaxDecoder* ctx) {
  for (;;) {
    FillBits(ctx);
    if (ctx->bitCount == 0) return false;
    if (ctx->bitBuffer == 0) {
      DropBits(ctx, ctx->bitCount);
      continue;
    }
    DropBits(ctx, static_cast<uint32_t>(__builtin_ctz(ctx->bitBuffer)) + 1);
    return true;
  }
}

// Finds the next EOL unless one was just seen: drops bits until eleven zero bits are at hand,
// skips further zero bits (fill) and consumes the one bit that ends the EOL. False when the input
// runs out first.
bool SyncEol(FaxDecoder* ctx) {
  if (ctx->eolSeen) {
    ctx->eolSeen = 0;
    return true;
  }
  for (;;) {
    FillBits(ctx);
    if (ctx->bitCount < 11) return false;
    const uint32_t window = ctx->bitBuffer & 0x7FF;
    if (window == 0) break;
    // No eleven-bit window that holds the highest one bit of this one can be all zero.
    DropBits(ctx, 32 - static_cast<uint32_t>(__builtin_clz(window)));
  }
  return SkipZerosThroughOne(ctx);
}

// The EOL that starts a Group 3 row. EOL codes are optional in one-dimensional Group 3 data:
// when the first row of a strip finds no EOL before the data end, the strip is read again from
// its start, and every later strip of the image, as rows that follow one another without EOL
// codes (as libtiff reads them). False when a row after the first finds no EOL (the data are
// cut), or the strip holds no data at all.
bool StartGroup3Row(FaxDecoder* ctx, size_t row) {
  if (ctx->noEol) return true;
  if (SyncEol(ctx)) return true;
  if (row != 0 || ctx->inputEnd == ctx->inputStart) return false;
  ctx->noEol = 1;
  SeekByte(ctx, 0);
  ctx->eolSeen = 0;
  return true;
}

// The current row's runs become the reference row (arrays swapped), closed by a zero entry.
void PromoteRow(FaxDecoder* ctx) {
  *ctx->runWrite++ = 0;
  ctx->referenceCount = RunsWritten(ctx);
  uint32_t* old = ctx->referenceRuns;
  ctx->referenceRuns = ctx->currentRuns;
  ctx->currentRuns = old;
  ctx->runStart = ctx->currentRuns;
  ctx->runWrite = ctx->runStart;
}

void ResetReference(FaxDecoder* ctx) {
  ctx->referenceRuns[0] = ctx->width;
  ctx->referenceCount = 1;
}

inline size_t RowCount(const FaxDecoder* ctx, size_t outputBytes) {
  return outputBytes / ctx->rowPitch;
}

}  // namespace

bool DecodeFaxG3OneD(FaxDecoder* ctx, uint8_t* output, size_t outputBytes) {
  const size_t rows = RowCount(ctx, outputBytes);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* out = output + y * ctx->rowPitch;
    RowState row;
    BeginRow(ctx, row);
    if (!StartGroup3Row(ctx, y)) {
      FinishRow(ctx, row);
      PaintRow(ctx, out);
      return false;
    }
    if (DecodeOneDRow(ctx, row) != RowResult::kDone) {
      PaintRow(ctx, out);
      return false;
    }
    FinishRow(ctx, row);
    PaintRow(ctx, out);
  }
  return true;
}

bool DecodeFaxG3TwoD(FaxDecoder* ctx, uint8_t* output, size_t outputBytes) {
  const size_t rows = RowCount(ctx, outputBytes);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* out = output + y * ctx->rowPitch;
    RowState row;
    BeginRow(ctx, row);
    if (!StartGroup3Row(ctx, y)) {
      FinishRow(ctx, row);
      PaintRow(ctx, out);
      return false;
    }
    FillBits(ctx);
    const bool oneD = (ctx->bitBuffer & 1) != 0;
    DropBits(ctx, 1);
    if (oneD) {
      if (DecodeOneDRow(ctx, row) != RowResult::kDone) {
        PaintRow(ctx, out);
        return false;
      }
      FinishRow(ctx, row);
    } else {
      const TwoDResult result =
          DecodeTwoDRow(ctx, row, ctx->referenceRuns, ctx->referenceCount);
      if (result == TwoDResult::kError) {
        PaintRow(ctx, out);
        return false;
      }
      // An EOL met inside a two-dimensional row has had only its eleven zeros consumed: take its
      // closing one bit too, so that the next row starts at its tag bit.
      if (result == TwoDResult::kEol && !SkipZerosThroughOne(ctx)) {
        PaintRow(ctx, out);
        return false;
      }
    }
    PaintRow(ctx, out);
    PromoteRow(ctx);
  }
  return true;
}

bool DecodeFaxG3Rle(FaxDecoder* ctx, uint8_t* output, size_t outputBytes) {
  const size_t rows = RowCount(ctx, outputBytes);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* out = output + y * ctx->rowPitch;
    RowState row;
    BeginRow(ctx, row);
    FillBits(ctx);
    if (!InputLeft(ctx)) return false;
    if (DecodeOneDRow(ctx, row) != RowResult::kDone) {
      PaintRow(ctx, out);
      return false;
    }
    FinishRow(ctx, row);
    PaintRow(ctx, out);
    // Each row starts on a byte (or, with 16-bit alignment, an even file position: the input is
    // the strip inside the mapped file, whose address parity is that of the file position).
    if (ctx->modeFlags & (kFaxModeByteAlign | kFaxModeWordAlign)) {
      uint64_t pos = (ConsumedBits(ctx) + 7) / 8;
      if ((ctx->modeFlags & kFaxModeWordAlign) &&
          ((reinterpret_cast<uintptr_t>(ctx->inputStart) + pos) & 1) != 0) {
        ++pos;
      }
      SeekByte(ctx, pos);
    }
  }
  return true;
}

bool DecodeFaxG4(FaxDecoder* ctx, uint8_t* output, size_t outputBytes) {
  const size_t rows = RowCount(ctx, outputBytes);
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* out = output + y * ctx->rowPitch;
    RowState row;
    BeginRow(ctx, row);
    FillBits(ctx);
    if (!InputLeft(ctx)) return false;
    const TwoDResult result = DecodeTwoDRow(ctx, row, ctx->referenceRuns, ctx->referenceCount);
    PaintRow(ctx, out);
    if (result == TwoDResult::kEol) {
      // The end-of-facsimile block: the rest of its two EOL codes.
      FillBits(ctx);
      DropBits(ctx, 13);
      return false;
    }
    if (result == TwoDResult::kError) return false;
    PromoteRow(ctx);
  }
  return true;
}

bool FaxDecoderInit(FaxDecoder* ctx, uint32_t compression, uint32_t t4Options, uint32_t rowPitch,
                    uint32_t width, bool fillOrder2) {
  if (ctx == nullptr) return false;
  FaxDecoderFree(ctx);
  FaxRowDecoder decoder = nullptr;
  uint32_t modeFlags = 0;
  bool twoD = false;
  switch (compression) {
    case 2:
      decoder = DecodeFaxG3Rle;
      modeFlags = 7;
      break;
    case 32771:
      decoder = DecodeFaxG3Rle;
      modeFlags = 11;
      break;
    case 3:
      twoD = (t4Options & 1) != 0;
      decoder = twoD ? DecodeFaxG3TwoD : DecodeFaxG3OneD;
      modeFlags = 1;
      break;
    case 4:
      twoD = true;
      decoder = DecodeFaxG4;
      modeFlags = 1;
      break;
    default:
      return false;
  }
  // Widths beyond the engine's image side limit are refused; they keep every position sum far
  // inside 32 bits.
  if (width == 0 || width > (1u << 24) || rowPitch < (static_cast<uint64_t>(width) + 7) / 8) {
    return false;
  }
  ctx->modeFlags = modeFlags;
  ctx->bitReverse = fillOrder2 ? 0 : 1;
  ctx->rowPitch = rowPitch;
  ctx->width = width;
  ctx->decodeRows = decoder;

  ctx->modeTable = new (std::nothrow) FaxCode[128];
  ctx->whiteTable = new (std::nothrow) FaxCode[4096];
  ctx->blackTable = new (std::nothrow) FaxCode[8192];
  const uint32_t capacity = 2 * width + 8;  // 2 x width + 3, and the row-end reserve
  const size_t arrays = twoD ? 2 : 1;
  ctx->runMemory = new (std::nothrow) uint32_t[static_cast<size_t>(capacity) * arrays];
  if (!ctx->modeTable || !ctx->whiteTable || !ctx->blackTable || !ctx->runMemory) {
    FaxDecoderFree(ctx);
    return false;
  }
  BuildModeTable(ctx->modeTable);
  BuildRunTable(ctx->whiteTable, 12, true);
  BuildRunTable(ctx->blackTable, 13, false);
  ctx->runCapacity = capacity;
  ctx->currentRuns = ctx->runMemory;
  ctx->referenceRuns = twoD ? ctx->runMemory + capacity : nullptr;
  ctx->runStart = ctx->currentRuns;
  ctx->runWrite = ctx->currentRuns;
  return true;
}

size_t FaxDecodeStrip(FaxDecoder* ctx, uint8_t* output, size_t outputBytes, const uint8_t* input,
                      size_t inputLength) {
  if (ctx != nullptr) ctx->complete = 0;
  if (ctx == nullptr || ctx->decodeRows == nullptr || ctx->runMemory == nullptr ||
      output == nullptr || (input == nullptr && inputLength != 0)) {
    return 0;
  }
  static const uint8_t kNothing = 0;
  if (input == nullptr) input = &kNothing;
  ctx->input = input;
  ctx->inputStart = input;
  ctx->inputEnd = input + inputLength;
  ctx->bitBuffer = 0;
  ctx->bitCount = 0;
  ctx->eolSeen = 0;
  ctx->pendingRun = 0;
  ctx->a0 = 0;
  ctx->b1 = 0;
  ctx->runStart = ctx->currentRuns;
  ctx->runWrite = ctx->currentRuns;
  if (ctx->referenceRuns != nullptr) ResetReference(ctx);
  ctx->complete = ctx->decodeRows(ctx, output, outputBytes) ? 1 : 0;
  const uint64_t read = (ConsumedBits(ctx) + 7) / 8;
  return static_cast<size_t>(read < inputLength ? read : inputLength);
}

uint64_t FaxLeastCodedBytes(uint32_t compression, uint64_t rows) {
  switch (compression) {
    case 4: return (rows + 7) / 8;
    case 3: return (rows * 2 + 7) / 8;
    default: return rows;
  }
}

void FaxDecoderFree(FaxDecoder* ctx) {
  if (ctx == nullptr) return;
  delete[] ctx->modeTable;
  delete[] ctx->whiteTable;
  delete[] ctx->blackTable;
  delete[] ctx->runMemory;
  *ctx = FaxDecoder{};
}
