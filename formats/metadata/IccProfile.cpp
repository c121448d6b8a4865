// The colour profile in JPEG and PNG files, and the rule that decides where a writer keeps it.
#include "formats/metadata/IccProfile.h"

#include <zlib.h>

#include <cstring>
#include <new>

#include "core/text/TextInfo.h"
#include "formats/framework/ByteOrder.h"

const rgColorProfile* ProfileForOutput(const rgImage* image, ProfileModel model) {
  const rgITextInfo* info = image ? image->GetTextInfo() : nullptr;
  const rgColorProfile* profile = info ? info->GetColorProfile() : nullptr;
  if (!profile) return nullptr;
  const uint32_t space = profile->ColorSpace();
  if (model == ProfileModel::RGB && space == kProfileSpaceRGB) return profile;
  if (model == ProfileModel::Gray && space == kProfileSpaceGray) return profile;
  return nullptr;
}

// ---- JPEG --------------------------------------------------------------------------------------

void rgJpegIccSegments::Add(const uint8_t* payload, uint32_t size) {
  if (!payload || size < kJpegIccHeaderBytes ||
      std::memcmp(payload, kJpegIccIdentifier, sizeof kJpegIccIdentifier) != 0)
    return;
  const uint32_t sequence = payload[12];
  const uint32_t count = payload[13];
  if (!seen_) {
    seen_ = true;
    count_ = count;
  }
  if (sequence == 0 || count == 0 || count != count_ || sequence > count || parts_[sequence]) {
    broken_ = true;
    return;
  }
  parts_[sequence] = payload + kJpegIccHeaderBytes;
  sizes_[sequence] = size - static_cast<uint32_t>(kJpegIccHeaderBytes);
}

rgColorProfile* rgJpegIccSegments::Join() const {
  if (!seen_ || broken_) return nullptr;
  uint64_t total = 0;
  for (uint32_t i = 1; i <= count_; ++i) {
    if (!parts_[i]) return nullptr;
    total += sizes_[i];
  }
  // The header must be there and declare what the parts hold before anything is allocated.
  if (total < kColorProfileHeaderBytes || total > kMaxColorProfileBytes) return nullptr;
  uint8_t* buffer = new (std::nothrow) uint8_t[total];
  if (!buffer) return nullptr;
  size_t at = 0;
  for (uint32_t i = 1; i <= count_; ++i) {
    std::memcpy(buffer + at, parts_[i], sizes_[i]);
    at += sizes_[i];
  }
  return rgColorProfile::Adopt(buffer, total);
}

// ---- PNG ---------------------------------------------------------------------------------------

namespace {

// Inflates into out until it is full; true when it is full. *ended tells whether the stream
// ended there.
bool InflateInto(z_stream* z, uint8_t* out, size_t size, bool* ended) {
  z->next_out = out;
  z->avail_out = static_cast<uInt>(size);
  *ended = false;
  while (z->avail_out > 0) {
    const int r = inflate(z, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      *ended = true;
      break;
    }
    if (r != Z_OK) return false;  // damaged, or the input ran out (Z_BUF_ERROR)
  }
  return z->avail_out == 0;
}

bool IsKeywordCharacter(uint8_t c) { return (c >= 32 && c <= 126) || c >= 161; }

}  // namespace

rgColorProfile* ReadPngIccChunk(const uint8_t* data, uint32_t length) {
  if (!data) return nullptr;
  // A keyword of 1 to 79 bytes, its NUL, and compression method 0.
  const uint32_t limit = length < 80 ? length : 80;
  const void* nul = std::memchr(data, 0, limit);
  if (!nul) return nullptr;
  const uint32_t keyword = static_cast<uint32_t>(static_cast<const uint8_t*>(nul) - data);
  if (keyword == 0 || length - keyword < 2 || data[keyword + 1] != 0) return nullptr;

  z_stream z{};
  if (inflateInit(&z) != Z_OK) return nullptr;
  z.next_in = const_cast<Bytef*>(data + keyword + 2);
  z.avail_in = length - keyword - 2;
  // The first four bytes declare the size; only that much is ever inflated.
  uint8_t head[4];
  bool ended = false;
  rgColorProfile* profile = nullptr;
  if (InflateInto(&z, head, 4, &ended) && !ended) {
    const uint32_t declared = LoadU32BE(head);
    if (declared >= kColorProfileHeaderBytes && declared <= kMaxColorProfileBytes) {
      uint8_t* buffer = new (std::nothrow) uint8_t[declared];
      if (buffer) {
        std::memcpy(buffer, head, 4);
        // Full, and the stream ends right there: one more byte must not come out.
        uint8_t extra = 0;
        bool ok = InflateInto(&z, buffer + 4, declared - 4, &ended);
        if (ok && !ended) ok = !InflateInto(&z, &extra, 1, &ended) && ended;
        if (ok) {
          profile = rgColorProfile::Adopt(buffer, declared);
        } else {
          delete[] buffer;
        }
      }
    }
  }
  inflateEnd(&z);
  return profile;
}

void PngIccKeyword(const rgColorProfile& profile, char* out) {
  char description[256];
  size_t n = 0;
  if (profile.GetDescription(description, sizeof description)) {
    for (const char* p = description; *p && n < 79; ++p) {
      // Characters a keyword cannot hold (controls, non-breaking blank) part words as a blank.
      const uint8_t c = IsKeywordCharacter(static_cast<uint8_t>(*p)) ? static_cast<uint8_t>(*p) : ' ';
      // No leading blank and no two blanks in a row.
      if (c == ' ' && (n == 0 || out[n - 1] == ' ')) continue;
      out[n++] = static_cast<char>(c);
    }
    while (n > 0 && out[n - 1] == ' ') --n;
  }
  if (n == 0) {
    std::memcpy(out, "ICC profile", 12);
    return;
  }
  out[n] = 0;
}

bool BuildPngIccChunk(const rgColorProfile& profile, uint8_t** data, size_t* size) {
  *data = nullptr;
  *size = 0;
  char keyword[80];
  PngIccKeyword(profile, keyword);
  const size_t keyLength = std::strlen(keyword);
  const uLong bound = compressBound(profile.Size());
  uint8_t* buffer = new (std::nothrow) uint8_t[keyLength + 2 + bound];
  if (!buffer) return false;
  std::memcpy(buffer, keyword, keyLength + 1);
  buffer[keyLength + 1] = 0;  // compression method: deflate
  uLongf packed = bound;
  if (compress2(buffer + keyLength + 2, &packed, profile.Data(), profile.Size(), 9) != Z_OK) {
    delete[] buffer;
    return false;
  }
  *data = buffer;
  *size = keyLength + 2 + packed;
  return true;
}
