// The compressed stream of one PNG frame: rows filtered and deflated in pieces that run in
// parallel and join into one zlib stream.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/EngineResult.h"

namespace png {

// A growable byte buffer of the writer's output (no exceptions: growth reports failure).
struct StreamBuffer {
  uint8_t* data = nullptr;
  size_t size = 0;
  size_t capacity = 0;
  StreamBuffer() = default;
  ~StreamBuffer() { delete[] data; }
  StreamBuffer(const StreamBuffer&) = delete;
  StreamBuffer& operator=(const StreamBuffer&) = delete;
  bool Reserve(size_t total);
  bool Append(const uint8_t* bytes, size_t length);
  void Swap(StreamBuffer& other);
};

// Where the rows come from. pack writes row y in file sample order (rowBytes bytes) to dst; it
// may use scratch (scratchBytes bytes, owned by the caller of pack) and is called from several
// threads at once, so it must only read shared state.
struct FrameRows {
  void (*pack)(const void* context, uint32_t y, uint8_t* dst, uint8_t* scratch) = nullptr;
  const void* context = nullptr;
  size_t scratchBytes = 0;
  uint32_t height = 0;
  size_t rowBytes = 0;       // packed bytes per row, without the filter type byte
  uint32_t bytesPerPixel = 1;
  bool filtered = false;     // rows get a chosen filter; otherwise filter type 0
  bool trial = false;        // the filter is chosen by trial compression ("Super optimized")
  bool strategies = false;   // each piece is deflated with every strategy, the smallest kept
  const uint8_t* abortFlag = nullptr;  // set by another thread to stop the frame; may be null
};

// Where a frame's stream goes, in order, as each piece is joined to it. put returns RG_OK or the
// failure that ends the frame (its code is DeflateFrame's result).
struct StreamSink {
  EngineResult (*put)(void* context, const uint8_t* bytes, size_t length) = nullptr;
  void* context = nullptr;
};

// Rows per piece: pieces of at least this many filtered bytes are deflated in parallel. Each
// piece starts without the data before it and with a block header of its own: on a screenshot
// pieces of 256 KB made the stream 1.2 % larger than one stream, pieces of 512 KB 0.2 %.
inline constexpr size_t kPieceBytes = size_t{512} << 10;
// Trial compression and the strategies cost several times the deflate itself, so their pieces
// are smaller: a picture of a megabyte still keeps every processor busy.
inline constexpr size_t kTrialPieceBytes = size_t{128} << 10;

// Hands the frame's zlib stream to out, piece by piece. Larger frames are cut into pieces of whole
// rows of at least kPieceBytes (kTrialPieceBytes with trial compression or strategies), deflated
// on the task pool, and the pieces join into one stream with the combined Adler-32. Without
// trial compression or strategies each piece is deflated on its own by libdeflate at level 6, or
// 9 when level 6 made it smaller than a quarter of its bytes, and every piece but the last ends
// with an empty stored block. Otherwise each piece is deflated by zlib at level 9 with the 32 KB
// before it as its dictionary and ends with a full flush; up to one piece of rows the stream is
// the one a single deflate call makes. The cut depends on the frame's size only, so the file is
// the same on every machine.
// With trial compression the filters of a piece are chosen against a stream of that piece. With
// strategies the piece is deflated with several strategies, of which the smallest result is kept.
// RG_E_OUTOFMEMORY when memory runs out, RG_E_GENERAL when deflate fails, RG_E_CANCELLED when the
// abort flag is set (tested before each row is filtered and before each piece is started), or the
// sink's failure.
EngineResult DeflateFrame(const FrameRows& rows, const StreamSink& out);
// The same, appending the stream to a buffer.
EngineResult DeflateFrame(const FrameRows& rows, StreamBuffer* out);

}  // namespace png
