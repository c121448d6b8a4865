// The variable-width LZW coder of GIF: codes least significant bit first in sub-blocks, a clear
// code of 2^minimum size, an end code one above it, at most 4096 codes of up to 12 bits.
#include <cstring>

#include "formats/codecs/gif/GifCodec.h"

namespace {

constexpr uint32_t kMaxCodes = 4096;

// Reads the bytes of consecutive sub-blocks as one stream.
class SubBlockReader {
 public:
  SubBlockReader(const uint8_t* data, size_t length) : p_(data), end_(data + length) {}
  // The next byte; false at a zero block length or the end of the data.
  bool Next(uint8_t* byte) {
    if (remaining_ == 0) {
      if (done_ || p_ >= end_) return false;
      remaining_ = *p_++;
      if (remaining_ == 0) {
        done_ = true;
        return false;
      }
    }
    if (p_ >= end_) return false;
    --remaining_;
    *byte = *p_++;
    return true;
  }

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  uint32_t remaining_ = 0;
  bool done_ = false;
};

}  // namespace

size_t GifLzwDecode(uint8_t* output, size_t outputLength, const uint8_t* data, size_t length) {
  if (!output || !data || length < 1) return 0;
  const uint32_t minSize = data[0];
  if (minSize < 1 || minSize > 11) return 0;
  SubBlockReader in(data + 1, length - 1);

  uint16_t prefix[kMaxCodes];
  uint8_t suffix[kMaxCodes];
  uint8_t first[kMaxCodes];   // first byte of each code's string
  uint16_t lengths[kMaxCodes];
  const uint32_t clear = 1u << minSize;
  const uint32_t end = clear + 1;
  for (uint32_t i = 0; i < clear; ++i) {
    prefix[i] = 0;
    suffix[i] = static_cast<uint8_t>(i);
    first[i] = static_cast<uint8_t>(i);
    lengths[i] = 1;
  }
  uint32_t width = minSize + 1;
  uint32_t next = clear + 2;
  int32_t previous = -1;
  uint32_t bits = 0, bitCount = 0;
  size_t pos = 0;

  for (;;) {
    while (bitCount < width) {
      uint8_t byte;
      if (!in.Next(&byte)) return pos;
      bits |= static_cast<uint32_t>(byte) << bitCount;
      bitCount += 8;
    }
    const uint32_t code = bits & ((1u << width) - 1);
    bits >>= width;
    bitCount -= width;

    if (code == clear) {
      width = minSize + 1;
      next = clear + 2;
      previous = -1;
      continue;
    }
    if (code == end) return pos;

    uint32_t emit;  // code whose string is written
    uint8_t tail = 0;
    bool extra = false;  // the string of previous plus its first byte (code == next)
    if (previous < 0) {
      if (code >= clear) return pos;  // only a root can follow a clear code
      emit = code;
    } else if (code < next) {
      emit = code;
    } else if (code == next && next < kMaxCodes) {
      emit = static_cast<uint32_t>(previous);
      tail = first[previous];
      extra = true;
    } else {
      return pos;  // a code that is not defined yet
    }

    // Write the string backwards from its last byte; bytes past the output are dropped.
    const size_t len = lengths[emit] + (extra ? 1 : 0);
    size_t at = pos + len;
    if (extra) {
      --at;
      if (at < outputLength) output[at] = tail;
    }
    uint32_t c = emit;
    for (uint32_t k = lengths[emit]; k > 0; --k) {
      --at;
      if (at < outputLength) output[at] = suffix[c];
      c = prefix[c];
    }
    pos += len;

    if (previous >= 0 && next < kMaxCodes) {
      prefix[next] = static_cast<uint16_t>(previous);
      suffix[next] = extra ? tail : first[emit];
      first[next] = first[previous];
      lengths[next] = static_cast<uint16_t>(lengths[previous] + 1);
      ++next;
      if (next == (1u << width) && width < 12) ++width;
    }
    previous = static_cast<int32_t>(code);
    if (pos >= outputLength) return outputLength;
  }
}

namespace {

constexpr int32_t kHashSize = 5003;

// Writes codes least significant bit first and cuts the bytes into sub-blocks.
class CodeWriter {
 public:
  CodeWriter(uint8_t* out, size_t capacity) : out_(out), capacity_(capacity) {}
  void Put(uint32_t code, uint32_t width) {
    bits_ |= static_cast<uint64_t>(code) << bitCount_;
    bitCount_ += width;
    while (bitCount_ >= 8) {
      Byte(static_cast<uint8_t>(bits_));
      bits_ >>= 8;
      bitCount_ -= 8;
    }
  }
  // Writes the last partial byte, closes the open sub-block and writes the zero block.
  void Finish() {
    if (bitCount_ > 0) Byte(static_cast<uint8_t>(bits_));
    bits_ = 0;
    bitCount_ = 0;
    CloseBlock();
    Raw(0);
  }
  void Raw(uint8_t b) {
    if (size_ < capacity_) out_[size_] = b;
    ++size_;
  }
  size_t Size() const { return size_; }
  bool Overflowed() const { return size_ > capacity_; }

 private:
  void Byte(uint8_t b) {
    if (blockCount_ == 0) {
      blockStart_ = size_;
      Raw(0);  // length, filled in when the block closes
    }
    Raw(b);
    if (++blockCount_ == 255) CloseBlock();
  }
  void CloseBlock() {
    if (blockCount_ == 0) return;
    if (blockStart_ < capacity_) out_[blockStart_] = static_cast<uint8_t>(blockCount_);
    blockCount_ = 0;
  }

  uint8_t* out_;
  size_t capacity_;
  size_t size_ = 0;
  size_t blockStart_ = 0;
  uint32_t blockCount_ = 0;
  uint64_t bits_ = 0;
  uint32_t bitCount_ = 0;
};

}  // namespace

size_t GifLzwBound(size_t count) {
  // Up to 12 bits per pixel plus a clear code every 4093 codes, the code-size byte, a length
  // byte per 255 data bytes and the closing codes.
  const size_t data = count * 2 + 16;
  return data + data / 255 + 16;
}

size_t GifLzwEncode(uint8_t* out, size_t outCapacity, const uint8_t* pixels, size_t count,
                    uint32_t minCodeSize) {
  if (!out || minCodeSize < 2 || minCodeSize > 8) return 0;
  CodeWriter w(out, outCapacity);
  w.Raw(static_cast<uint8_t>(minCodeSize));
  const uint32_t clear = 1u << minCodeSize;
  const uint32_t endCode = clear + 1;
  const uint32_t mask = clear - 1;
  uint32_t width = minCodeSize + 1;
  uint32_t freeCode = clear + 2;
  int32_t keys[kHashSize];
  uint16_t codes[kHashSize];
  std::memset(keys, 0xFF, sizeof(keys));

  w.Put(clear, width);
  if (count == 0) {
    w.Put(endCode, width);
    w.Finish();
    return w.Overflowed() ? 0 : w.Size();
  }
  // After each code the decoder adds an entry; the width grows when the next entry to be added
  // no longer fits.
  auto emit = [&](uint32_t code) {
    w.Put(code, width);
    if (width < 12 && freeCode >= (1u << width)) ++width;
  };
  uint32_t prefix = pixels[0] & mask;
  for (size_t i = 1; i < count; ++i) {
    const uint32_t pixel = pixels[i] & mask;
    const int32_t key = static_cast<int32_t>((pixel << 12) + prefix);
    int32_t h = static_cast<int32_t>((pixel * 16 + prefix) % kHashSize);
    bool found = false;
    if (keys[h] == key) {
      found = true;
    } else if (keys[h] >= 0) {
      const int32_t step = h == 0 ? 1 : kHashSize - h;
      do {
        h -= step;
        if (h < 0) h += kHashSize;
        if (keys[h] == key) {
          found = true;
          break;
        }
      } while (keys[h] >= 0);
    }
    if (found) {
      prefix = codes[h];
      continue;
    }
    emit(prefix);
    prefix = pixel;
    if (freeCode < kMaxCodes) {
      codes[h] = static_cast<uint16_t>(freeCode++);
      keys[h] = key;
    } else {
      // The table is full: start over.
      w.Put(clear, width);
      std::memset(keys, 0xFF, sizeof(keys));
      width = minCodeSize + 1;
      freeCode = clear + 2;
    }
  }
  emit(prefix);
  w.Put(endCode, width);
  w.Finish();
  return w.Overflowed() ? 0 : w.Size();
}
