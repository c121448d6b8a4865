// The colour profile (core/text/ColorProfile.h) in the files that carry one: the JPEG APP2
// "ICC_PROFILE" segments, the PNG iCCP chunk, and the rule by which a writer decides whether the
// profile still describes what it writes. TIFF (tag 34675) and PSD (image resource 1039) hold the
// profile's bytes as they are and need nothing here but the rule.
//
// Readers call these while they walk their headers and keep the profile in their metadata record
// (rgITextInfo::SetColorProfile); a profile that is damaged in any way is left out without a word,
// and the picture reads as if it had none. Writers call ProfileForOutput and write the bytes
// unchanged. Everything here runs on the caller's thread and keeps no state between calls.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/image/Image.h"
#include "core/text/ColorProfile.h"

// ---- the rule ----------------------------------------------------------------------------------

// The colour model of the pixels a writer lays out, as far as a profile is concerned.
enum class ProfileModel : uint8_t {
  None,  // no profile fits (linear float samples, LogLuv, ...)
  RGB,   // red, green, blue samples, or palette entries of them
  Gray,  // one grey sample per pixel (1-bit black and white included)
};

// The profile of image's metadata record when it describes pixels of the given model (an 'RGB '
// profile for RGB and palette files, a 'GRAY' one for grey files); null otherwise. The image
// holds the reference.
const rgColorProfile* ProfileForOutput(const rgImage* image, ProfileModel model);

// ---- JPEG --------------------------------------------------------------------------------------

// An APP2 segment's payload starts with this identifier (its zero included), a sequence number
// from 1 and the number of segments, then a part of the profile.
inline constexpr char kJpegIccIdentifier[12] = "ICC_PROFILE";
inline constexpr size_t kJpegIccHeaderBytes = 14;
// The profile bytes one segment carries at most (65,535 less the length field and the header).
inline constexpr size_t kJpegIccPartBytes = 65519;

// Collects the profile segments of one JPEG stream in the order the file has them and joins
// them by their sequence numbers. The payloads must stay valid until Join.
class rgJpegIccSegments {
 public:
  // Takes an APP2 payload of size bytes; payloads of other APP2 segments are passed over.
  void Add(const uint8_t* payload, uint32_t size);
  // The joined profile, or null when there was none or it is not whole: a sequence number 0 or
  // above the count, counts that differ, a number seen twice or missing, or bytes that do not
  // make a plausible profile (size limits, the header's declared size).
  rgColorProfile* Join() const;

 private:
  const uint8_t* parts_[256] = {};  // by sequence number
  uint32_t sizes_[256] = {};
  uint32_t count_ = 0;  // the count the first segment gave
  bool seen_ = false;
  bool broken_ = false;
};

// ---- PNG ---------------------------------------------------------------------------------------

// The profile of an iCCP chunk's data (keyword, NUL, compression method 0, zlib stream), inflated
// no further than the size its header declares (at most kMaxColorProfileBytes); null when the
// chunk is malformed, the stream is damaged or holds more or fewer bytes than declared.
rgColorProfile* ReadPngIccChunk(const uint8_t* data, uint32_t length);

// The data of an iCCP chunk for profile: the keyword (PngIccKeyword), a NUL, compression method 0
// and the profile deflated. A new[] buffer in *data with its size, or false when out of memory.
bool BuildPngIccChunk(const rgColorProfile& profile, uint8_t** data, size_t* size);

// The iCCP keyword for profile: its description made a valid PNG keyword (Latin-1 printable
// characters, no leading, trailing or double blanks, 1 to 79 characters), or "ICC profile" when
// nothing of it is left. out holds at least 80 bytes.
void PngIccKeyword(const rgColorProfile& profile, char* out);
