// The TIFF LZW encoder as first designed, kept as the yardstick for the fast one: strings are
// found in an open hash of 9001 slots (key = byte << 12 + prefix, first slot (byte << 5) XOR
// prefix, then steps back by 9001 - slot), one byte at a time, and bits leave one byte at a
// time. The table is cleared (and a clear code written) when the next code reaches 4094, and
// at each check point (every 10000 input bytes, counted from the last clear) where the ratio of
// input bytes to output bits is not above the best seen since that clear.
//
// It also notes where the stream's events happened (a wider code, a check point passed, a clear),
// so that tests can end their inputs there. Used by the LZW tests and the LZW fuzz target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace lzwref {

class HashEncoder {
 public:
  enum class Kind { kWider, kCheckPoint, kClearFull, kClearRatio };
  struct Event {
    uint64_t position;  // input bytes consumed (over all blocks) when it happened
    Kind kind;
  };

  HashEncoder() { ClearTable(); }

  // Encodes a block; the stream's bytes so far grow in out.
  void Encode(const uint8_t* in, size_t length, std::vector<uint8_t>& out) {
    for (size_t i = 0; i < length; ++i) {
      const uint32_t ch = in[i];
      ++position_;
      ++inputCount_;
      if (prefix_ == kNone) {
        Put(256, out);
        prefix_ = ch;
        continue;
      }
      const int32_t key = static_cast<int32_t>((ch << 12) + prefix_);
      int32_t slot = static_cast<int32_t>((ch << 5) ^ prefix_);
      if (slot >= kSlots) slot -= kSlots;
      const int32_t step = slot == 0 ? 1 : kSlots - slot;
      bool found = false;
      while (keys_[slot] >= 0) {
        if (keys_[slot] == key) {
          found = true;
          break;
        }
        slot -= step;
        if (slot < 0) slot += kSlots;
      }
      if (found) {
        prefix_ = codes_[slot];
        continue;
      }
      Put(prefix_, out);
      keys_[slot] = key;
      codes_[slot] = static_cast<uint16_t>(nextCode_++);
      if (nextCode_ == 4094) {
        Reset(out, Kind::kClearFull);
      } else if (nextCode_ > largestCode_) {
        events_.push_back({position_, Kind::kWider});
        ++width_;
        largestCode_ = (1u << width_) - 1;
      } else if (inputCount_ >= checkPoint_) {
        checkPoint_ = inputCount_ + 10000;
        uint64_t ratio;
        if (inputCount_ < 0x800000) {
          ratio = outputBits_ ? (inputCount_ << 8) / outputBits_ : 0x7FFFFFFF;
        } else {
          const uint64_t divisor = outputBits_ >> 8;
          ratio = divisor ? inputCount_ / divisor : 0x7FFFFFFF;
        }
        if (ratio > bestRatio_) {
          bestRatio_ = ratio;
          events_.push_back({position_, Kind::kCheckPoint});
        } else {
          Reset(out, Kind::kClearRatio);
        }
      }
      prefix_ = ch;
    }
  }

  // The pending code and the end code; the decoder widens one code early, and so the end code
  // goes at the width it will expect.
  void Flush(std::vector<uint8_t>& out) {
    if (prefix_ != kNone) {
      Put(prefix_, out);
      ++nextCode_;
      if (nextCode_ < 4094 && nextCode_ > largestCode_ && width_ < 12) {
        ++width_;
        largestCode_ = (1u << width_) - 1;
      }
      prefix_ = kNone;
    }
    Put(257, out);
    if (bitCount_ > 0) out.push_back(static_cast<uint8_t>(bitBuffer_ << (8 - bitCount_)));
    bitCount_ = 0;
    bitBuffer_ = 0;
  }

  const std::vector<Event>& Events() const { return events_; }

  // What the encoder keeps between blocks.
  struct State {
    uint32_t width, nextCode, prefix, bitCount;
    uint64_t inputCount, outputBits, checkPoint, bestRatio;
    bool operator==(const State&) const = default;
  };
  State GetState() const {
    return {width_,      nextCode_,   prefix_,     bitCount_,
            inputCount_, outputBits_, checkPoint_, bestRatio_};
  }

 private:
  static constexpr int32_t kSlots = 9001;
  static constexpr uint32_t kNone = 0xFFFF;

  void ClearTable() {
    for (int32_t& k : keys_) k = -1;
  }
  void Put(uint32_t code, std::vector<uint8_t>& out) {
    bitBuffer_ = (bitBuffer_ << width_) | code;
    bitCount_ += width_;
    outputBits_ += width_;
    while (bitCount_ >= 8) {
      bitCount_ -= 8;
      out.push_back(static_cast<uint8_t>(bitBuffer_ >> bitCount_));
    }
    bitBuffer_ &= (1u << bitCount_) - 1;
  }
  void Reset(std::vector<uint8_t>& out, Kind kind) {
    events_.push_back({position_, kind});
    ClearTable();
    Put(256, out);
    outputBits_ = width_;
    width_ = 9;
    largestCode_ = 511;
    nextCode_ = 258;
    inputCount_ = 0;
    bestRatio_ = 0;
  }

  int32_t keys_[kSlots];
  uint16_t codes_[kSlots] = {};
  uint32_t width_ = 9;
  uint32_t largestCode_ = 511;
  uint32_t nextCode_ = 258;
  uint32_t bitBuffer_ = 0;
  uint32_t bitCount_ = 0;
  uint32_t prefix_ = kNone;
  uint64_t position_ = 0;
  uint64_t inputCount_ = 0;
  uint64_t outputBits_ = 0;
  uint64_t checkPoint_ = 10000;
  uint64_t bestRatio_ = 0;
  std::vector<Event> events_;
};

}  // namespace lzwref
