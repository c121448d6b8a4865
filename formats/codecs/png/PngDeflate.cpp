#include "formats/codecs/png/PngDeflate.h"

#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/framework/FileReader.h"
#include "platform/Tasks.h"

namespace png {

bool StreamBuffer::Reserve(size_t total) {
  if (total <= capacity) return true;
  size_t next = capacity ? capacity : 4096;
  while (next < total) next = next > SIZE_MAX / 2 ? total : next * 2;
  uint8_t* grown = new (std::nothrow) uint8_t[next];
  if (!grown) return false;
  if (size) std::memcpy(grown, data, size);
  delete[] data;
  data = grown;
  capacity = next;
  return true;
}

void StreamBuffer::Swap(StreamBuffer& other) {
  std::swap(data, other.data);
  std::swap(size, other.size);
  std::swap(capacity, other.capacity);
}

bool StreamBuffer::Append(const uint8_t* bytes, size_t length) {
  if (length > SIZE_MAX - size || !Reserve(size + length)) return false;
  if (length) std::memcpy(data + size, bytes, length);
  size += length;
  return true;
}

namespace {

constexpr size_t kWindow = 32768;  // deflate's window: what a piece may refer back to

// The memory of a piece's trial streams. Every row copies the live trial stream five times
// (deflateCopy) and frees the copies again: half a megabyte per copy that would otherwise go back
// to the thread's heap and be faulted in afresh for the next one. Freed blocks are kept here, by
// size, for the next copy; one piece's streams run on one thread, so nothing is shared.
class TrialMemory {
 public:
  TrialMemory() = default;
  ~TrialMemory() {
    for (uint32_t i = 0; i < count_; ++i) std::free(free_[i]);
  }
  TrialMemory(const TrialMemory&) = delete;
  TrialMemory& operator=(const TrialMemory&) = delete;

  void Use(z_stream* z) {
    z->zalloc = &Alloc;
    z->zfree = &Free;
    z->opaque = this;
  }

 private:
  // Each block starts with its size, in a header that keeps the block 16-byte aligned.
  static constexpr size_t kHeader = 16;
  static voidpf Alloc(voidpf opaque, uInt items, uInt size) {
    auto* self = static_cast<TrialMemory*>(opaque);
    const uint64_t bytes = uint64_t{items} * size;
    if (bytes > SIZE_MAX - kHeader) return Z_NULL;
    for (uint32_t i = 0; i < self->count_; ++i) {
      size_t held;
      std::memcpy(&held, self->free_[i], sizeof held);
      if (held == bytes) {
        uint8_t* block = self->free_[i];
        self->free_[i] = self->free_[--self->count_];
        return block + kHeader;
      }
    }
    auto* block = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(bytes) + kHeader));
    if (!block) return Z_NULL;
    const size_t held = static_cast<size_t>(bytes);
    std::memcpy(block, &held, sizeof held);
    return block + kHeader;
  }
  static void Free(voidpf opaque, voidpf address) {
    auto* self = static_cast<TrialMemory*>(opaque);
    uint8_t* block = static_cast<uint8_t*>(address) - kHeader;
    if (self->count_ < kSlots)
      self->free_[self->count_++] = block;
    else
      std::free(block);
  }

  static constexpr uint32_t kSlots = 16;  // a stream's five or six blocks, three times over
  uint8_t* free_[kSlots] = {};
  uint32_t count_ = 0;
};

// Level 9, the default window and memory level: the stream zlib's deflateInit(9) makes, without
// the zlib header and trailer (written once for the whole frame).
bool InitRawDeflate(z_stream* z, TrialMemory* memory = nullptr) {
  std::memset(z, 0, sizeof *z);
  if (memory) memory->Use(z);
  return deflateInit2(z, 9, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) == Z_OK;
}

// Feeds bytes to a trial stream whose output is not kept.
void FeedTrial(z_stream* z, uint8_t* input, size_t length) {
  uint8_t sink[16384];
  z->next_in = input;
  z->avail_in = static_cast<uInt>(length);
  do {
    z->next_out = sink;
    z->avail_out = sizeof sink;
    if (deflate(z, Z_NO_FLUSH) == Z_STREAM_ERROR) return;
  } while (z->avail_in != 0 || z->avail_out == 0);
}

struct Piece {
  uint32_t firstRow = 0;
  uint32_t rowCount = 0;
  uint8_t* filtered = nullptr;  // rowCount rows of type byte + row, in the round's buffer
  size_t filteredBytes = 0;
  uLong adler = 0;
  StreamBuffer compressed;
  EngineResult result = RG_OK;
};

// Packs and filters the piece's rows into its part of the round's buffer.
EngineResult FilterPiece(const FrameRows& rows, Piece* piece) {
  const size_t n = rows.rowBytes;
  const uint32_t bpp = rows.bytesPerPixel;
  // Two row buffers, each behind bpp zero bytes (the pixels left of the row), and the scratch.
  const size_t rowSize = bpp + n + 8;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[2 * rowSize + rows.scratchBytes]());
  if (!buffer) return RG_E_OUTOFMEMORY;
  uint8_t* const line[2] = {buffer.get() + bpp, buffer.get() + rowSize + bpp};
  uint8_t* const scratch = buffer.get() + 2 * rowSize;
  uint8_t* out = piece->filtered;
  const uint32_t end = piece->firstRow + piece->rowCount;

  if (!rows.filtered) {
    for (uint32_t y = piece->firstRow; y < end; ++y, out += n + 1) {
      if (IsAbortSet(rows.abortFlag)) return RG_E_CANCELLED;
      out[0] = 0;
      rows.pack(rows.context, y, out + 1, scratch);
    }
    return RG_OK;
  }
  // The row above the piece is the first prior row (zeros above the frame's first row).
  if (piece->firstRow > 0) rows.pack(rows.context, piece->firstRow - 1, line[(piece->firstRow - 1) & 1], scratch);
  TrialMemory memory;
  z_stream trial;
  if (rows.trial && !InitRawDeflate(&trial, &memory)) return RG_E_GENERAL;
  for (uint32_t y = piece->firstRow; y < end; ++y, out += n + 1) {
    // Trial compression makes a row costly: a cancel is seen at the next one.
    if (IsAbortSet(rows.abortFlag)) {
      if (rows.trial) deflateEnd(&trial);
      return RG_E_CANCELLED;
    }
    uint8_t* const current = line[y & 1];
    rows.pack(rows.context, y, current, scratch);
    ChoosePngRowFilter(rows.trial ? &trial : nullptr, out, current, line[(y + 1) & 1], n, bpp);
    if (rows.trial) FeedTrial(&trial, out, n + 1);
  }
  if (rows.trial) deflateEnd(&trial);
  return RG_OK;
}

// Deflates the piece's filtered rows behind its dictionary into out (emptied first) with one
// strategy and memory level; a full flush ends every piece but the frame's last, which finishes
// the stream.
EngineResult CompressPieceWith(const Piece& piece, const uint8_t* dictionary,
                               size_t dictionaryBytes, bool last, int strategy, int memLevel,
                               StreamBuffer* out) {
  out->size = 0;
  z_stream z;
  std::memset(&z, 0, sizeof z);
  if (deflateInit2(&z, 9, Z_DEFLATED, -15, memLevel, strategy) != Z_OK) return RG_E_GENERAL;
  if (dictionaryBytes &&
      deflateSetDictionary(&z, dictionary, static_cast<uInt>(dictionaryBytes)) != Z_OK) {
    deflateEnd(&z);
    return RG_E_GENERAL;
  }
  const uint64_t bound = uint64_t{deflateBound(&z, static_cast<uLong>(piece.filteredBytes))} + 64;
  if (bound > SIZE_MAX || !out->Reserve(static_cast<size_t>(bound))) {
    deflateEnd(&z);
    return RG_E_OUTOFMEMORY;
  }
  z.next_in = piece.filtered;
  z.avail_in = static_cast<uInt>(piece.filteredBytes);
  const int flush = last ? Z_FINISH : Z_FULL_FLUSH;
  int ret;
  for (;;) {
    if (out->capacity - out->size < 64 && !out->Reserve(out->capacity + out->capacity / 2 + 64)) {
      deflateEnd(&z);
      return RG_E_OUTOFMEMORY;
    }
    const size_t room = std::min<size_t>(out->capacity - out->size, size_t{1} << 30);
    z.next_out = out->data + out->size;
    z.avail_out = static_cast<uInt>(room);
    ret = deflate(&z, flush);
    out->size += room - z.avail_out;
    if (ret == Z_STREAM_ERROR) break;
    if (last ? ret == Z_STREAM_END : (z.avail_in == 0 && z.avail_out != 0)) break;
  }
  deflateEnd(&z);
  return ret == Z_STREAM_ERROR ? RG_E_GENERAL : RG_OK;
}

// The strategies a piece is deflated with. The first is the stream every option writes (level 9,
// default strategy and memory level). Under trial compression ("Super optimized") the piece is
// also deflated for filtered data, for Huffman codes alone and for runs, with the larger memory
// level (longer blocks whose codes fit the data better), and the smallest result is kept: on
// photographs the short matches the default strategy takes cost more than the literals they
// replace.
struct Strategy {
  int strategy;
  int memLevel;
};
constexpr Strategy kStrategies[] = {
    {Z_DEFAULT_STRATEGY, 8}, {Z_FILTERED, 9}, {Z_HUFFMAN_ONLY, 9}, {Z_RLE, 9}};

EngineResult CompressPiece(Piece* piece, const uint8_t* dictionary, size_t dictionaryBytes,
                           bool last, bool trial) {
  EngineResult r = CompressPieceWith(*piece, dictionary, dictionaryBytes, last,
                                     kStrategies[0].strategy, kStrategies[0].memLevel,
                                     &piece->compressed);
  if (Failed(r) || !trial) return r;
  StreamBuffer candidate;
  for (size_t i = 1; i < sizeof kStrategies / sizeof kStrategies[0]; ++i) {
    r = CompressPieceWith(*piece, dictionary, dictionaryBytes, last, kStrategies[i].strategy,
                          kStrategies[i].memLevel, &candidate);
    if (Failed(r)) return r;
    if (candidate.size < piece->compressed.size) piece->compressed.Swap(candidate);
  }
  return RG_OK;
}

}  // namespace

EngineResult DeflateFrame(const FrameRows& rows, StreamBuffer* out) {
  if (!rows.pack || rows.height == 0 || !out) return RG_E_INVALIDARG;
  const size_t stride = rows.rowBytes + 1;
  const size_t least = rows.trial ? kTrialPieceBytes : kPieceBytes;
  const uint64_t perPiece64 = std::max<uint64_t>(1, (least + stride - 1) / stride);
  const uint32_t rowsPerPiece = static_cast<uint32_t>(std::min<uint64_t>(perPiece64, rows.height));
  const uint32_t pieceCount = (rows.height + rowsPerPiece - 1) / rowsPerPiece;

  // Pieces are filtered and deflated a round at a time, so that only a round's filtered rows are
  // held: a few pieces per processor keep every worker busy.
  const uint32_t workers = CpuFeatures.processorCount;
  const bool parallel = workers > 1 && pieceCount > 1 &&
                        ParallelNesting.load(std::memory_order_acquire) == 0;
  const uint32_t perRound = parallel ? std::min(pieceCount, 2 * workers) : 1;
  const uint64_t pieceBytes = uint64_t{rowsPerPiece} * stride;
  if (pieceBytes * perRound > SIZE_MAX) return RG_E_OUTOFMEMORY;
  std::unique_ptr<uint8_t[]> roundBuffer(
      new (std::nothrow) uint8_t[static_cast<size_t>(pieceBytes * perRound)]);
  std::unique_ptr<Piece[]> pieces(new (std::nothrow) Piece[perRound]);
  std::unique_ptr<uint8_t[]> tail(new (std::nothrow) uint8_t[kWindow]);
  if (!roundBuffer || !pieces || !tail) return RG_E_OUTOFMEMORY;
  size_t tailBytes = 0;

  static const uint8_t kZlibHeader[2] = {0x78, 0xDA};  // deflate, 32 KB window, level 9
  if (!out->Append(kZlibHeader, 2)) return RG_E_OUTOFMEMORY;
  uLong adler = adler32(0, nullptr, 0);

  std::unique_ptr<ParallelSection> section;
  if (parallel) section.reset(new (std::nothrow) ParallelSection);
  for (uint32_t start = 0; start < pieceCount; start += perRound) {
    if (IsAbortSet(rows.abortFlag)) return RG_E_CANCELLED;
    const uint32_t count = std::min(perRound, pieceCount - start);
    for (uint32_t i = 0; i < count; ++i) {
      Piece& p = pieces[i];
      p.firstRow = (start + i) * rowsPerPiece;
      p.rowCount = std::min(rowsPerPiece, rows.height - p.firstRow);
      p.filtered = roundBuffer.get() + static_cast<size_t>(pieceBytes) * i;
      p.filteredBytes = static_cast<size_t>(uint64_t{p.rowCount} * stride);
      p.compressed.size = 0;
      p.result = RG_OK;
    }
    // Each piece's dictionary is the end of the piece before it, so compression starts once
    // every piece of the round is filtered.
    auto filter = [&](uint32_t i) {
      Piece& p = pieces[i];
      p.result = FilterPiece(rows, &p);
      if (Succeeded(p.result)) p.adler = adler32(1, p.filtered, static_cast<uInt>(p.filteredBytes));
    };
    auto compress = [&](uint32_t i) {
      Piece& p = pieces[i];
      if (Failed(p.result)) return;
      const uint8_t* dictionary = tail.get();
      size_t dictionaryBytes = tailBytes;
      if (i > 0) {
        dictionaryBytes = std::min(kWindow, pieces[i - 1].filteredBytes);
        dictionary = pieces[i - 1].filtered + pieces[i - 1].filteredBytes - dictionaryBytes;
      }
      p.result = CompressPiece(&p, dictionary, dictionaryBytes, start + i == pieceCount - 1,
                               rows.trial);
    };
    if (parallel && count > 1) {
      plat::TaskGroup group;
      for (uint32_t i = 0; i < count; ++i) group.Run([&filter, i] { filter(i); });
      group.Wait();
      for (uint32_t i = 0; i < count; ++i) group.Run([&compress, i] { compress(i); });
      group.Wait();
    } else {
      for (uint32_t i = 0; i < count; ++i) filter(i);
      for (uint32_t i = 0; i < count; ++i) compress(i);
    }
    for (uint32_t i = 0; i < count; ++i) {
      Piece& p = pieces[i];
      if (Failed(p.result)) return p.result;
      if (!out->Append(p.compressed.data, p.compressed.size)) return RG_E_OUTOFMEMORY;
      adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.filteredBytes));
    }
    // Every piece but the frame's last holds at least 32 KB, so the next round's first
    // dictionary lies within the round's last piece.
    const Piece& lastPiece = pieces[count - 1];
    tailBytes = std::min(kWindow, lastPiece.filteredBytes);
    std::memcpy(tail.get(), lastPiece.filtered + lastPiece.filteredBytes - tailBytes, tailBytes);
  }
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  return out->Append(trailer, 4) ? RG_OK : RG_E_OUTOFMEMORY;
}

}  // namespace png
