#include "formats/codecs/png/PngDeflate.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "core/foundation/CpuFeatures.h"
#include "formats/codecs/png/DeflateJoin.h"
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
// The whole-buffer compressor's levels for pieces deflated on their own. On photographs its
// default level (6) makes streams smaller than zlib's level 9 did (some 8 % on noisy ones, 3 % on
// camera-like ones), three times faster, and level 9 takes four times as long again on
// camera-like ones for another per cent. On smooth renderings level 6 is 7 % larger than zlib's
// level 9 and only level 9 comes within 1 %: a piece whose level-6 stream is under a quarter of
// its bytes (long matches: renderings, graphics) is deflated once more at level 9.
constexpr int kSeparateLevel = 6;
constexpr int kDenseLevel = 9;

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
  uint8_t* filtered = nullptr;  // rowCount rows of type byte + row, behind room for the dictionary
  size_t filteredBytes = 0;
  uint32_t adler = 0;
  StreamBuffer compressed;
  EngineResult result = RG_OK;
};

// Packs and filters rows [first, first + count) to out, each as its type byte and row. The row
// above first is packed as the first prior row (zeros above the frame's first row). With trial
// compression the filters are chosen against a stream of these rows alone.
EngineResult FilterRows(const FrameRows& rows, uint32_t first, uint32_t count, uint8_t* out) {
  const size_t n = rows.rowBytes;
  const uint32_t bpp = rows.bytesPerPixel;
  // Two row buffers, each behind bpp zero bytes (the pixels left of the row), and the scratch.
  const size_t rowSize = bpp + n + 8;
  std::unique_ptr<uint8_t[]> buffer(new (std::nothrow) uint8_t[2 * rowSize + rows.scratchBytes]());
  if (!buffer) return RG_E_OUTOFMEMORY;
  uint8_t* const line[2] = {buffer.get() + bpp, buffer.get() + rowSize + bpp};
  uint8_t* const scratch = buffer.get() + 2 * rowSize;
  const uint32_t end = first + count;

  if (!rows.filtered) {
    for (uint32_t y = first; y < end; ++y, out += n + 1) {
      if (IsAbortSet(rows.abortFlag)) return RG_E_CANCELLED;
      out[0] = 0;
      rows.pack(rows.context, y, out + 1, scratch);
    }
    return RG_OK;
  }
  if (first > 0) rows.pack(rows.context, first - 1, line[(first - 1) & 1], scratch);
  TrialMemory memory;
  z_stream trial;
  if (rows.trial && !InitRawDeflate(&trial, &memory)) return RG_E_GENERAL;
  for (uint32_t y = first; y < end; ++y, out += n + 1) {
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
// default strategy and memory level). For "Super optimized" the piece is also deflated for
// filtered data, for Huffman codes alone and for runs, with the larger memory level (longer
// blocks whose codes fit the data better), and for Huffman codes alone once more at the default
// memory level, whose shorter blocks follow data that change character within a long block
// (bands of weak and strong noise); the smallest result is kept. On photographs the short
// matches the default strategy takes cost more than the literals they replace.
struct Strategy {
  int strategy;
  int memLevel;
};
constexpr Strategy kStrategies[] = {
    {Z_DEFAULT_STRATEGY, 8}, {Z_FILTERED, 9}, {Z_HUFFMAN_ONLY, 9}, {Z_RLE, 9}, {Z_HUFFMAN_ONLY, 8}};

EngineResult CompressPiece(Piece* piece, const uint8_t* dictionary, size_t dictionaryBytes,
                           bool last, bool strategies) {
  EngineResult r = CompressPieceWith(*piece, dictionary, dictionaryBytes, last,
                                     kStrategies[0].strategy, kStrategies[0].memLevel,
                                     &piece->compressed);
  if (Failed(r) || !strategies) return r;
  StreamBuffer candidate;
  for (size_t i = 1; i < sizeof kStrategies / sizeof kStrategies[0]; ++i) {
    r = CompressPieceWith(*piece, dictionary, dictionaryBytes, last, kStrategies[i].strategy,
                          kStrategies[i].memLevel, &candidate);
    if (Failed(r)) return r;
    if (candidate.size < piece->compressed.size) piece->compressed.Swap(candidate);
  }
  return RG_OK;
}

// The whole-buffer compressors of the calling thread (index 0 kSeparateLevel, 1 kDenseLevel),
// made on first use and kept for the thread's next pieces (their tables are several hundred
// kilobytes); null when out of memory.
libdeflate_compressor* ThreadCompressor(int which) {
  struct Held {
    libdeflate_compressor* compressor[2] = {nullptr, nullptr};
    ~Held() {
      for (libdeflate_compressor* c : compressor)
        if (c) libdeflate_free_compressor(c);
    }
  };
  thread_local Held held;
  if (!held.compressor[which])
    held.compressor[which] = libdeflate_alloc_compressor(which ? kDenseLevel : kSeparateLevel);
  return held.compressor[which];
}

// Deflates a piece on its own, without the rows before it, into piece->compressed: the frame's
// last piece ends the stream, any other ends with an empty stored block so that the next piece's
// stream may follow it. A piece whose stream cannot be made to continue is deflated by zlib
// instead (with a full flush), which ends the same way.
EngineResult CompressPieceAlone(Piece* piece, bool last) {
  libdeflate_compressor* compressor = ThreadCompressor(0);
  if (!compressor) return RG_E_OUTOFMEMORY;
  StreamBuffer& out = piece->compressed;
  out.size = 0;
  const size_t bound = libdeflate_deflate_compress_bound(compressor, piece->filteredBytes);
  if (bound > SIZE_MAX - kJoinSlack || !out.Reserve(bound + kJoinSlack)) return RG_E_OUTOFMEMORY;
  size_t length =
      libdeflate_deflate_compress(compressor, piece->filtered, piece->filteredBytes, out.data, bound);
  if (length != 0 && length < piece->filteredBytes / 4) {
    // Dense data: the higher level, into the same buffer (the bound holds for every level).
    libdeflate_compressor* dense = ThreadCompressor(1);
    if (!dense) return RG_E_OUTOFMEMORY;
    length = libdeflate_deflate_compress(dense, piece->filtered, piece->filteredBytes, out.data,
                                         bound);
  }
  if (length != 0 &&
      (last || JoinableDeflate(out.data, &length, out.capacity, JoinInput::kWholeOutput))) {
    out.size = length;
    return RG_OK;
  }
  return CompressPieceWith(*piece, nullptr, 0, last, Z_DEFAULT_STRATEGY, 8, &out);
}

}  // namespace

EngineResult DeflateFrame(const FrameRows& rows, StreamBuffer* out) {
  if (!out) return RG_E_INVALIDARG;
  StreamSink sink;
  sink.put = [](void* context, const uint8_t* bytes, size_t length) {
    return static_cast<StreamBuffer*>(context)->Append(bytes, length) ? RG_OK : RG_E_OUTOFMEMORY;
  };
  sink.context = out;
  return DeflateFrame(rows, sink);
}

EngineResult DeflateFrame(const FrameRows& rows, const StreamSink& out) {
  if (!rows.pack || rows.height == 0 || !out.put) return RG_E_INVALIDARG;
  const size_t stride = rows.rowBytes + 1;
  // Without trial compression or strategies the pieces are deflated on their own by the faster
  // whole-buffer compressor; otherwise by zlib, behind the end of the piece before.
  const bool separate = !rows.trial && !rows.strategies;
  const size_t least = rows.trial || rows.strategies ? kTrialPieceBytes : kPieceBytes;
  const uint64_t perPiece64 = std::max<uint64_t>(1, (least + stride - 1) / stride);
  const uint32_t rowsPerPiece = static_cast<uint32_t>(std::min<uint64_t>(perPiece64, rows.height));
  const uint32_t pieceCount = (rows.height + rowsPerPiece - 1) / rowsPerPiece;
  const uint64_t pieceBytes = uint64_t{rowsPerPiece} * stride;
  // Each piece's dictionary is the end of the piece before it; every piece but the frame's last
  // is full, so it is the same size for all pieces after the first.
  const size_t dictionaryBytes =
      separate ? 0 : static_cast<size_t>(std::min<uint64_t>(kWindow, pieceBytes));
  const uint32_t dictionaryRows = static_cast<uint32_t>((dictionaryBytes + stride - 1) / stride);
  const uint64_t slotBytes = pieceBytes + uint64_t{dictionaryRows} * stride;

  // Pieces are filtered and deflated on the task pool in a sliding window of slots: a few pieces
  // per processor keep every worker busy, and only the window's rows are held. A piece is
  // joined to the stream as soon as it and every piece before it are done.
  const uint32_t workers = CpuFeatures.processorCount;
  const bool parallel = workers > 1 && pieceCount > 1 &&
                        ParallelNesting.load(std::memory_order_acquire) == 0;
  const uint32_t window = parallel ? std::min(pieceCount, 2 * workers) : std::min(pieceCount, 2u);
  if (slotBytes * window > SIZE_MAX) return RG_E_OUTOFMEMORY;
  std::unique_ptr<uint8_t[]> slotBuffer(
      new (std::nothrow) uint8_t[static_cast<size_t>(slotBytes * window)]);
  std::unique_ptr<Piece[]> pieces(new (std::nothrow) Piece[window]);
  if (!slotBuffer || !pieces) return RG_E_OUTOFMEMORY;

  static const uint8_t kZlibHeader[2] = {0x78, 0xDA};  // deflate, 32 KB window, level 9
  EngineResult result = out.put(out.context, kZlibHeader, 2);
  if (Failed(result)) return result;
  uLong adler = 1;  // the Adler-32 of no bytes

  // Without trial compression a row's filter depends on the row and the one above it only, so
  // each piece filters the rows of its dictionary again itself and needs no other piece. With
  // it, a row's filter depends on the stream of its own piece: a piece is deflated once its
  // predecessor is filtered, behind a copy of that piece's end.
  const bool independent = !rows.trial;
  std::mutex lock;
  std::condition_variable changed;
  // Per piece index, under lock: 1 filtered, 2 deflated (its result set either way).
  std::unique_ptr<uint8_t[]> stage(new (std::nothrow) uint8_t[pieceCount]());
  if (!stage) return RG_E_OUTOFMEMORY;
  auto slotOf = [&](uint32_t index) -> Piece& { return pieces[index % window]; };
  auto finish = [&](uint32_t index, uint8_t reached) {
    std::lock_guard<std::mutex> hold(lock);
    stage[index] = reached;
    changed.notify_one();
  };
  auto compress = [&](uint32_t index) {
    Piece& p = slotOf(index);
    const size_t dictionary = index > 0 ? dictionaryBytes : 0;
    p.result = separate ? CompressPieceAlone(&p, index == pieceCount - 1)
                        : CompressPiece(&p, p.filtered - dictionary, dictionary,
                                        index == pieceCount - 1, rows.strategies);
    finish(index, 2);
  };
  auto filter = [&](uint32_t index) {
    Piece& p = slotOf(index);
    const uint32_t lead = independent && index > 0 ? dictionaryRows : 0;
    p.result = FilterRows(rows, p.firstRow - lead, p.rowCount + lead, p.filtered - lead * stride);
    if (Succeeded(p.result)) p.adler = libdeflate_adler32(1, p.filtered, p.filteredBytes);
    if (independent && Succeeded(p.result)) {
      compress(index);
    } else {
      finish(index, Failed(p.result) ? 2 : 1);
    }
  };

  // Each job (a piece's filter, or with trial compression its deflate) is taken by the first
  // thread that claims it: a worker of the pool, or the calling thread, which works on the
  // queued jobs instead of sleeping until the next piece is done.
  std::unique_ptr<std::atomic<uint8_t>[]> taken(
      new (std::nothrow) std::atomic<uint8_t>[2 * size_t{pieceCount}]());
  if (!taken) return RG_E_OUTOFMEMORY;
  enum Job { kFilter = 0, kCompress = 1 };
  auto claim = [&](Job job, uint32_t index) {
    if (taken[2 * size_t{index} + job].exchange(1, std::memory_order_acq_rel) != 0) return false;
    if (job == kFilter) {
      filter(index);
    } else {
      compress(index);
    }
    return true;
  };

  // Declared after everything its tasks use, so that leaving early waits for them first.
  plat::TaskGroup group;
  std::unique_ptr<ParallelSection> section;
  if (parallel) section.reset(new (std::nothrow) ParallelSection);
  auto run = [&](Job job, uint32_t index) {
    if (parallel) {
      group.Run([&claim, job, index] { claim(job, index); });
    } else {
      claim(job, index);
    }
  };

  uint32_t queued = 0;       // pieces handed to a slot
  uint32_t compressing = 0;  // pieces whose deflate has been queued (trial compression)
  uint32_t joined = 0;       // pieces appended to the stream
  while (joined < pieceCount) {
    // A slot is free once its piece is joined and the next piece has taken its dictionary.
    const uint32_t released = std::min(joined, compressing > 0 ? compressing - 1 : 0);
    while (queued < pieceCount && queued < (independent ? joined : released) + window &&
           !IsAbortSet(rows.abortFlag)) {
      Piece& p = slotOf(queued);
      p.firstRow = queued * rowsPerPiece;
      p.rowCount = std::min(rowsPerPiece, rows.height - p.firstRow);
      p.filtered = slotBuffer.get() + static_cast<size_t>(slotBytes) * (queued % window) +
                   size_t{dictionaryRows} * stride;
      p.filteredBytes = static_cast<size_t>(uint64_t{p.rowCount} * stride);
      p.compressed.size = 0;
      p.result = RG_OK;
      run(kFilter, queued++);
    }
    if (!independent) {
      // Deflate every piece whose rows and whose predecessor's rows are filtered.
      for (;;) {
        uint8_t own;
        {
          std::lock_guard<std::mutex> hold(lock);
          if (compressing >= queued) break;
          own = stage[compressing];
        }
        if (own == 0) break;
        if (own == 2) {  // the filter failed: nothing to deflate
          ++compressing;
          continue;
        }
        // The predecessor's deflate was queued, so its rows are filtered.
        if (compressing > 0) {
          const Piece& previous = slotOf(compressing - 1);
          if (Failed(previous.result)) {
            finish(compressing++, 2);
            continue;
          }
          std::memcpy(slotOf(compressing).filtered - dictionaryBytes,
                      previous.filtered + previous.filteredBytes - dictionaryBytes,
                      dictionaryBytes);
        }
        run(kCompress, compressing++);
      }
    }
    if (queued == joined) {  // cancelled before the next piece was queued
      result = RG_E_CANCELLED;
      break;
    }
    bool done;
    {
      std::lock_guard<std::mutex> hold(lock);
      done = stage[joined] == 2;
    }
    if (!done) {
      // Work on a job nobody has started, the oldest first: deflates, then filters.
      bool helped = false;
      for (uint32_t i = joined; i < compressing && !helped; ++i) helped = claim(kCompress, i);
      for (uint32_t i = joined; i < queued && !helped; ++i) helped = claim(kFilter, i);
      if (helped) continue;
      std::unique_lock<std::mutex> hold(lock);
      if (!independent && compressing < queued) {
        // Wake for a filtered piece too: its deflate may start.
        changed.wait(hold, [&] { return stage[joined] == 2 || stage[compressing] != 0; });
      } else {
        changed.wait(hold, [&] { return stage[joined] == 2; });
      }
      if (stage[joined] != 2) continue;
    }
    Piece& p = slotOf(joined);
    if (Failed(p.result)) {
      result = p.result;
      break;
    }
    result = out.put(out.context, p.compressed.data, p.compressed.size);
    if (Failed(result)) break;
    adler = adler32_combine(adler, p.adler, static_cast<z_off_t>(p.filteredBytes));
    ++joined;
  }
  if (Failed(result)) {
    group.Cancel();
    group.Wait();
    return result;
  }
  const uint8_t trailer[4] = {static_cast<uint8_t>(adler >> 24), static_cast<uint8_t>(adler >> 16),
                              static_cast<uint8_t>(adler >> 8), static_cast<uint8_t>(adler)};
  return out.put(out.context, trailer, 4);
}

}  // namespace png
