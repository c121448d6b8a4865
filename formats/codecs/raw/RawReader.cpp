// Reading raw image descriptions: the samples of each channel are gathered from its file, one
// sample per pixel at start + pixel number x delta. Every sample must lie inside its file (the
// header is refused otherwise), and sample files are named relative to the description's folder
// and never outside it. Sample files are read through a buffer (the result is that of one read
// per sample).
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "core/process/Alpha.h"
#include "core/text/TextConvert.h"
#include "formats/codecs/raw/RawCodec.h"
#include "platform/File.h"
#include "platform/WString.h"

namespace {

// Random access to the bytes of a sample file, or of the description itself.
class SampleSource {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;

  // Over bytes already in memory.
  SampleSource(const uint8_t* data, uint64_t size) : data_(data), size_(size) {}
  // Over an open file, read in the direction of travel: with backward set (a negative step)
  // each buffer fill ends at the sample asked for, so that the following samples are in it.
  SampleSource(plat::File* file, bool backward) : file_(file), backward_(backward) {
    const int64_t s = file->Size();
    size_ = s > 0 ? static_cast<uint64_t>(s) : 0;
  }

  bool Ready() {
    if (data_ || !file_) return true;
    buffer_.reset(new (std::nothrow) uint8_t[kBufferSize]);
    return buffer_ != nullptr;
  }

  // n bytes at pos; false (out untouched) when they are not all inside the source.
  bool ReadAt(int64_t pos, uint8_t* out, size_t n) {
    if (pos < 0 || static_cast<uint64_t>(pos) > size_ || size_ - pos < n) return false;
    if (data_) {
      std::memcpy(out, data_ + pos, n);
      return true;
    }
    if (pos < bufferPos_ || pos + static_cast<int64_t>(n) > bufferPos_ + bufferLength_) {
      const int64_t last = pos + static_cast<int64_t>(n);
      const int64_t window = static_cast<int64_t>(kBufferSize);
      const int64_t from = !backward_ ? pos : last > window ? last - window : 0;
      if (file_->Seek(from, SEEK_SET) != from) return false;
      size_t got = 0;
      if (!file_->Read(buffer_.get(), kBufferSize, &got) || from + static_cast<int64_t>(got) < last)
        return false;
      bufferPos_ = from;
      bufferLength_ = static_cast<int64_t>(got);
    }
    std::memcpy(out, buffer_.get() + (pos - bufferPos_), n);
    return true;
  }

 private:
  const uint8_t* data_ = nullptr;
  plat::File* file_ = nullptr;
  bool backward_ = false;
  uint64_t size_ = 0;
  std::unique_ptr<uint8_t[]> buffer_;
  int64_t bufferPos_ = 0;
  int64_t bufferLength_ = 0;
};

// Opens the sample file name (8-bit text) of the description at descriptionPath. The name is
// taken relative to the description's folder and must stay inside it (ResolveNamedFile): an
// absolute name, or one that climbs out with "..", is refused, so a description can never gather
// the bytes of an unrelated file into a picture. Only regular files open (File::OpenRead), so a FIFO or device
// never blocks the read. The name is tried as Windows-1252 text and, when no such file exists,
// as UTF-8.
bool OpenSampleFile(plat::File* file, const char16_t* descriptionPath, const char* name) {
  char16_t wide[raw::kMaxNameLength + 1];
  for (int pass = 0; pass < 2; ++pass) {
    if (pass == 0)
      Cp1252ToUtf16(wide, name, raw::kMaxNameLength + 1, -1);
    else
      Utf8ToUtf16(wide, name, raw::kMaxNameLength + 1, -1);
    plat::WString path;
    if (!ResolveNamedFile(descriptionPath, wide, &path)) return false;
    if (plat::GetFileAttributes(path.c_str()) == plat::kInvalidAttributes) continue;
    if (file->OpenRead(path.c_str())) return true;
  }
  return false;
}

// Whether every sample of a channel lies inside its source of size bytes: n samples of
// sampleSize bytes from start, delta apart. The positions form a line, so its two ends decide.
bool SamplesInside(int64_t start, int64_t delta, uint64_t n, uint32_t sampleSize, uint64_t size) {
  if (n == 0) return true;
  const __int128 first = start;
  const __int128 last = first + static_cast<__int128>(delta) * static_cast<__int128>(n - 1);
  const __int128 low = first < last ? first : last;
  const __int128 high = first < last ? last : first;
  return low >= 0 && high + sampleSize <= static_cast<__int128>(size);
}

// The distinct bytes that the samples of a channel cover: all of them when the steps are at
// least a sample apart, the span from first to last when they overlap.
uint64_t CoveredBytes(int64_t delta, uint64_t n, uint32_t sampleSize) {
  if (n == 0) return 0;
  const uint64_t step = delta < 0 ? 0 - static_cast<uint64_t>(delta) : static_cast<uint64_t>(delta);
  if (step >= sampleSize) return n * sampleSize;  // n < 2^31, sampleSize <= 4
  return step * (n - 1) + sampleSize;
}

// A picture above this many bytes must be backed by sample data: see CheckSamples.
constexpr uint64_t kUnbackedPictureBytes = uint64_t{256} << 20;
constexpr uint64_t kBytesPerSampleByte = 64;

}  // namespace

rg_raw_Reader::~rg_raw_Reader() { delete description_; }

EngineResult rg_raw_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  if (!description_) {
    description_ = new (std::nothrow) raw::Description;
    if (!description_) return RG_E_OUTOFMEMORY;
  }
  raw::Description& d = *description_;
  if (!Data() || !raw::ParseDescription(Data(), Size(), &d)) return RG_E_UNKNOWNFORMAT;
  if (d.width == 0 || d.height == 0 || d.channelCount == 0) return RG_E_CORRUPT;
  if (d.width < 0 || d.height < 0) return RG_E_CORRUPT;
  EngineResult r = CheckImageDimensions(static_cast<uint64_t>(d.width), static_cast<uint64_t>(d.height));
  if (Failed(r)) return r;
  width_ = static_cast<uint32_t>(d.width);
  height_ = static_cast<uint32_t>(d.height);
  bitsPerPixel_ = 8 * d.channelCount;

  const uint32_t s = d.sampleSize;
  if (d.channelCount == 1) {
    pixelFormat_ = s == 1 ? PF_L : s == 2 ? PF_WL : PF_FL;
    colorModel_ = CM_L;
  } else {
    pixelFormat_ = s == 1 ? PF_BGRA : s == 2 ? PF_WBGRA : PF_FBGRA;
    colorModel_ = d.yccBlocks > d.colourBlocks ? CM_YCBCR : CM_RGB;
  }
  r = CheckSamples();
  if (Failed(r)) return r;
  alphaMode_ = d.channelCount == 4 ? AM_STRAIGHT : AM_NONE;

  const struct {
    TextField field;
    const char* text;
  } texts[] = {{TF_TITLE, d.name}, {TF_COPYRIGHT, d.copyright}, {TF_COMMENT, d.comment}};
  for (const auto& t : texts) {
    if (!t.text[0]) continue;
    char16_t wide[raw::kMaxTextLength + 1];
    Cp1252ToUtf16(wide, t.text, raw::kMaxTextLength + 1, -1);
    Set(t.field, wide);
  }
  return RG_OK;
}

EngineResult rg_raw_Reader::CheckSamples() const {
  const raw::Description& d = *description_;
  const uint64_t n = uint64_t{width_} * height_;
  uint64_t covered = 0;
  for (uint32_t c = 0; c < d.channelCount; ++c) {
    const raw::Channel& ch = d.channels[c];
    const int64_t delta = ch.hasDelta ? ch.delta : d.sampleSize;
    const char* name = ch.hasFile ? ch.file : d.hasFile ? d.file : nullptr;
    uint64_t size = Size();
    if (name) {
      plat::File file;
      if (!OpenSampleFile(&file, GetFileName(), name)) return RG_E_OPEN;
      const int64_t fileSize = file.Size();
      if (fileSize < 0) return RG_E_READ;
      size = static_cast<uint64_t>(fileSize);
    }
    // A sample file that cannot hold the picture is a broken description: refused here, before
    // a picture of its claimed size is made.
    if (!SamplesInside(ch.start, delta, n, d.sampleSize, size)) return RG_E_CORRUPT;
    covered += CoveredBytes(delta, n, d.sampleSize);
  }
  // Samples that overlap (a step of 0, say) could make a few bytes into a picture of gigabytes;
  // a large picture needs sample data in proportion to its size.
  const uint64_t pictureBytes = n * BytesPerPixel(pixelFormat_);
  if (pictureBytes > kUnbackedPictureBytes && pictureBytes / kBytesPerSampleByte > covered)
    return RG_E_CORRUPT;
  return RG_OK;
}

EngineResult rg_raw_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* abortFlag) {
  if (!image || image->Format() != pixelFormat_ || image->Width() != width_ ||
      image->Height() != height_ || !Data() || !description_)
    return RG_E_INVALIDARG;
  raw::Description& d = *description_;
  if (!raw::ParseDescription(Data(), Size(), &d)) return RG_E_UNKNOWNFORMAT;
  if (d.width != width_ || d.height != height_ || d.channelCount == 0) return RG_E_UNKNOWNFORMAT;

  const uint32_t w = width_, h = height_, s = d.sampleSize;
  const uint32_t pixelBytes = BytesPerPixel(pixelFormat_);
  for (uint32_t y = 0; y < h; ++y) std::memset(image->RowBytes(y), 0, size_t{w} * pixelBytes);
  if (d.channelCount < 4 && d.channelCount > 1) FillAlpha(image, 1.0f);
  bool incomplete = false;

  for (uint32_t c = 0; c < d.channelCount; ++c) {
    const raw::Channel& ch = d.channels[c];
    // One channel fills the grey pixel whatever its name.
    const size_t offset = d.channelCount == 1 ? 0 : size_t{ch.index} * s;
    const int64_t delta = ch.hasDelta ? ch.delta : s;
    const char* name = ch.hasFile ? ch.file : d.hasFile ? d.file : nullptr;

    plat::File file;
    std::unique_ptr<SampleSource> source;
    if (name) {
      if (!OpenSampleFile(&file, GetFileName(), name)) return RG_E_OPEN;
      source.reset(new (std::nothrow) SampleSource(&file, delta < 0));
    } else {
      source.reset(new (std::nothrow) SampleSource(Data(), Size()));
    }
    if (!source || !source->Ready()) return RG_E_OUTOFMEMORY;

    int64_t pos = ch.start;
    for (uint32_t y = 0; y < h; ++y) {
      if (IsAbortSet(abortFlag)) return RG_OK;
      uint8_t* row = image->RowBytes(y) + offset;
      for (uint32_t x = 0; x < w; ++x) {
        // A sample that cannot be read (the file was cut after the header was read) stays 0
        // and makes the picture incomplete.
        if (!source->ReadAt(pos, row + size_t{x} * pixelBytes, s)) incomplete = true;
        // Positions that leave the 64-bit range stay at its edge (outside every file).
        if (__builtin_add_overflow(pos, delta, &pos)) pos = delta < 0 ? INT64_MIN : INT64_MAX;
      }
    }
    if (progress) progress->Progress(c + 1, d.channelCount);
  }
  return incomplete ? RG_E_CORRUPT : RG_OK;
}
