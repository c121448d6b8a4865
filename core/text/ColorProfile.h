// An embedded colour profile (ICC): the bytes that say what a picture's colour numbers mean.
//
// Readers find the profile in their file (JPEG APP2 segments, PNG iCCP, TIFF tag 34675, PSD image
// resource 1039), make one rgColorProfile of its bytes and keep it in their metadata record
// (rgITextInfo); the record hands it on by reference to every image made from the picture, so
// resizing, rotation, borders and conversions keep it. Writers whose format has a place for a
// profile write the bytes back unchanged when the profile still describes the written pixels
// (ProfileForOutput in formats/metadata/IccProfile.h). No colour is ever converted with it.
//
// A profile never changes once made, so any thread may read one that it holds a reference to.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/foundation/RefCount.h"

// The largest profile carried; a bigger one is left out.
inline constexpr uint32_t kMaxColorProfileBytes = 4u << 20;
// An ICC profile begins with a 128-byte header.
inline constexpr uint32_t kColorProfileHeaderBytes = 128;

// The colour-space signatures of the header (bytes 16-19) that matter to the writers.
inline constexpr uint32_t kProfileSpaceRGB = 0x52474220;   // 'RGB '
inline constexpr uint32_t kProfileSpaceGray = 0x47524159;  // 'GRAY'

class rgColorProfile : public rgRefCount {
 public:
  // A profile of a copy of size bytes, or null when the bytes cannot be one: fewer than the
  // header, more than kMaxColorProfileBytes, or a size in the header (its first four bytes,
  // big-endian) other than size. Null as well when the memory is not there.
  static rgColorProfile* Create(const void* data, size_t size);
  // The same over a buffer of size bytes allocated with new[] whose ownership passes to the
  // profile (also when the result is null: the buffer is then freed).
  static rgColorProfile* Adopt(uint8_t* buffer, size_t size);

  const uint8_t* Data() const { return data_; }
  uint32_t Size() const { return size_; }
  // The header's colour space of the data (kProfileSpaceRGB, kProfileSpaceGray, 'CMYK', 'Lab ' ...).
  uint32_t ColorSpace() const;
  // The profile's description (tag 'desc', in its ICC v2 'desc' or v4 'mluc' form) as Latin-1
  // text in out (capacity bytes, NUL included); characters outside Latin-1 become '?'. False, and
  // out empty, when the profile has no readable description.
  bool GetDescription(char* out, size_t capacity) const;
  // Whether both hold the same bytes.
  bool SameBytes(const rgColorProfile& other) const;

 private:
  rgColorProfile(uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  ~rgColorProfile() override;

  uint8_t* data_;
  uint32_t size_;
};

// Whether size bytes at data pass the checks of rgColorProfile::Create (size limits and the
// header's declared size).
bool IsPlausibleColorProfile(const void* data, size_t size);
