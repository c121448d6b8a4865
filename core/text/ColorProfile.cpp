// The embedded colour profile: a checked copy of its bytes and the header fields writers read.
#include "core/text/ColorProfile.h"

#include <cstring>
#include <new>

namespace {

uint32_t LoadBE32(const uint8_t* p) {
  return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// Whether [offset, offset + length) lies inside size bytes (64-bit, so no sum wraps).
bool Inside(uint64_t offset, uint64_t length, uint64_t size) {
  return offset <= size && length <= size - offset;
}

constexpr uint32_t kDescTag = 0x64657363;  // 'desc'
constexpr uint32_t kMlucType = 0x6D6C7563;  // 'mluc'

// Appends one character to out as Latin-1; false when out is full.
bool Put(char* out, size_t capacity, size_t* n, uint32_t c) {
  if (*n + 1 >= capacity) return false;
  out[(*n)++] = static_cast<char>(c <= 0xFF ? c : '?');
  return true;
}

}  // namespace

bool IsPlausibleColorProfile(const void* data, size_t size) {
  if (!data || size < kColorProfileHeaderBytes || size > kMaxColorProfileBytes) return false;
  return LoadBE32(static_cast<const uint8_t*>(data)) == size;
}

rgColorProfile* rgColorProfile::Create(const void* data, size_t size) {
  if (!IsPlausibleColorProfile(data, size)) return nullptr;
  uint8_t* copy = new (std::nothrow) uint8_t[size];
  if (!copy) return nullptr;
  std::memcpy(copy, data, size);
  return Adopt(copy, size);
}

rgColorProfile* rgColorProfile::Adopt(uint8_t* buffer, size_t size) {
  if (!IsPlausibleColorProfile(buffer, size)) {
    delete[] buffer;
    return nullptr;
  }
  rgColorProfile* profile = new (std::nothrow) rgColorProfile(buffer, static_cast<uint32_t>(size));
  if (!profile) delete[] buffer;
  return profile;
}

rgColorProfile::~rgColorProfile() { delete[] data_; }

uint32_t rgColorProfile::ColorSpace() const { return LoadBE32(data_ + 16); }

bool rgColorProfile::SameBytes(const rgColorProfile& other) const {
  return size_ == other.size_ && std::memcmp(data_, other.data_, size_) == 0;
}

bool rgColorProfile::GetDescription(char* out, size_t capacity) const {
  if (!out || capacity == 0) return false;
  out[0] = 0;
  // The tag table follows the header: a count, then signature, offset and size per tag.
  if (size_ < kColorProfileHeaderBytes + 4) return false;
  const uint32_t count = LoadBE32(data_ + kColorProfileHeaderBytes);
  const uint64_t table = kColorProfileHeaderBytes + 4;
  if (!Inside(table, 12 * uint64_t{count}, size_)) return false;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* entry = data_ + table + 12 * uint64_t{i};
    if (LoadBE32(entry) != kDescTag) continue;
    const uint64_t at = LoadBE32(entry + 4);
    const uint64_t length = LoadBE32(entry + 8);
    if (!Inside(at, length, size_) || length < 12) return false;
    const uint8_t* tag = data_ + at;
    size_t n = 0;
    if (LoadBE32(tag) == kMlucType) {
      // Records of language, country, byte length and offset (from the tag) of UTF-16BE text;
      // the first record's text is taken.
      const uint32_t records = LoadBE32(tag + 8);
      const uint32_t recordSize = LoadBE32(tag + 12);
      if (records == 0 || recordSize < 12 || !Inside(16, recordSize, length)) return false;
      const uint64_t textLength = LoadBE32(tag + 16 + 4);
      const uint64_t textAt = LoadBE32(tag + 16 + 8);
      if (!Inside(textAt, textLength, length)) return false;
      for (uint64_t k = 0; k + 1 < textLength; k += 2) {
        const uint32_t c = uint32_t{tag[textAt + k]} << 8 | tag[textAt + k + 1];
        if (c == 0 || !Put(out, capacity, &n, c)) break;
      }
    } else {
      // ICC v2 'desc': an ASCII count (its NUL included) and the ASCII text.
      const uint64_t ascii = LoadBE32(tag + 8);
      if (!Inside(12, ascii, length)) return false;
      for (uint64_t k = 0; k < ascii; ++k) {
        const uint8_t c = tag[12 + k];
        if (c == 0 || !Put(out, capacity, &n, c)) break;
      }
    }
    out[n] = 0;
    return n > 0;
  }
  return false;
}
