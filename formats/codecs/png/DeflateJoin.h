// Joining raw deflate streams made independently (by a whole-buffer compressor that always ends
// its output with a final block) into one stream: every stream but the last loses its final flag
// and ends with an empty stored block, which brings the next one to a byte boundary.
#pragma once
#include <cstddef>
#include <cstdint>

namespace png {

// Walks the blocks of the raw deflate stream in data[0, length): true when it is one complete
// stream within those bytes, with the bit position (least significant bit first) where its final
// block's header starts and the position just past its final end-of-block code. Every code is
// checked against the stream's tables and every read against length; a malformed stream gives
// false, never a read outside the bytes.
bool FindDeflateFinalBlock(const uint8_t* data, size_t length, uint64_t* finalBlockBit,
                           uint64_t* endBit);

// Room a stream needs behind its bytes for JoinableDeflate: the empty stored block.
inline constexpr size_t kJoinSlack = 5;

// What JoinableDeflate may take for granted about the stream.
enum class JoinInput {
  // Any bytes: every block is walked and checked up to the stream's end.
  kAnyStream,
  // A compressor's whole output for one call: the stream ends in its last byte, whose bits past
  // the final block's end are zeros. The final Huffman block's end is then taken from the tail,
  // where its end-of-block code stands, when that place is unambiguous (its symbols are not
  // walked); otherwise it is walked as with kAnyStream.
  kWholeOutput,
};

// Makes the complete raw deflate stream in data[0, *length) continuable: clears its final flag and
// appends an empty stored block (as a sync flush does), so that another raw deflate stream may
// follow it directly. capacity must be at least *length + kJoinSlack. False, with the bytes
// unchanged, when the stream is not one FindDeflateFinalBlock accepts (with kWholeOutput, when
// the blocks before the final one or the final block's header are not).
bool JoinableDeflate(uint8_t* data, size_t* length, size_t capacity,
                     JoinInput input = JoinInput::kAnyStream);

}  // namespace png
