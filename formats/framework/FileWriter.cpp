#include "formats/framework/FileWriter.h"

#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

#include "core/pixel/Dither.h"
#include "core/pixel/PixelConvert.h"
#include "core/pixel/Quantize.h"
#include "formats/framework/FileReader.h"
#include "platform/System.h"

namespace {

constexpr size_t kWriteBufferSize = size_t{1} << 18;

// One rule of a format ladder: the flag, taken only when it is in the mask (and, for rules marked
// so, only when the image has alpha).
struct LadderRule {
  ColorFormat flag;
  bool alphaOnly;
};

constexpr LadderRule kLadderBGRA[] = {
    {CF_RGBA32, true}, {CF_RGB24, false}, {CF_RGBA32, false}, {CF_RGBA64, true}, {CF_RGB48, false},
    {CF_RGBA64, false}, {CF_RGBAF, true}, {CF_RGBF, false}, {CF_RGBAF, false}, {CF_256, false}};
constexpr LadderRule kLadderWBGRA[] = {
    {CF_RGBA64, true}, {CF_RGB48, false}, {CF_RGBA64, false}, {CF_RGBAF, true}, {CF_RGBF, false},
    {CF_RGBAF, false}, {CF_RGBA32, true}, {CF_RGB24, false}, {CF_RGBA32, false}, {CF_256, false}};
constexpr LadderRule kLadderFBGRA[] = {
    {CF_RGBAF, true}, {CF_RGBF, false}, {CF_RGBAF, false}, {CF_RGBA64, true}, {CF_RGB48, false},
    {CF_RGBA64, false}, {CF_RGBA32, true}, {CF_RGB24, false}, {CF_RGBA32, false}, {CF_256, false}};
constexpr LadderRule kLadderL[] = {
    {CF_GRAY8, false}, {CF_256, false}, {CF_GRAY16, false}, {CF_RGB24, false}, {CF_RGBA32, false},
    {CF_GRAYF, false}, {CF_RGBF, false}, {CF_RGBAF, false}};
constexpr LadderRule kLadderWL[] = {
    {CF_GRAY16, false}, {CF_RGB48, false}, {CF_RGBA64, false}, {CF_GRAYF, false}, {CF_RGBF, false},
    {CF_RGBAF, false}, {CF_GRAY8, false}, {CF_256, false}, {CF_RGB24, false}, {CF_RGBA32, false}};
constexpr LadderRule kLadderFL[] = {
    {CF_GRAYF, false}, {CF_RGBF, false}, {CF_RGBAF, false}, {CF_GRAY16, false}, {CF_RGB48, false},
    {CF_RGBA64, false}, {CF_GRAY8, false}, {CF_256, false}, {CF_RGB24, false}, {CF_RGBA32, false}};

template <size_t N>
ColorFormat Climb(const LadderRule (&rules)[N], ColorFormat mask, bool alpha) {
  for (const LadderRule& rule : rules)
    if ((mask & rule.flag) && (!rule.alphaOnly || alpha)) return rule.flag;
  return 0;
}

ColorFormat HighestBit(ColorFormat mask) {
  ColorFormat bit = 0x80000000u;
  while (bit && !(mask & bit)) bit >>= 1;
  return bit;
}

// The significant bits of a chosen flag; 0 for a flag outside the output colour formats.
uint32_t FlagBits(ColorFormat flag) {
  switch (flag) {
    case CF_2: return 1;
    case CF_4: return 2;
    case CF_8: return 3;
    case CF_16: return 4;
    case CF_32: return 5;
    case CF_64: return 6;
    case CF_128: return 7;
    case CF_256: return 8;
    case CF_GRAY8: return 8;
    case CF_RGB15: return 15;
    case CF_RGBA16: return 16;
    case CF_GRAY16: return 16;
    case CF_RGB24: return 24;
    case CF_RGBA32: return 32;
    case CF_GRAYF: return 32;
    case CF_RGB48: return 48;
    case CF_RGBA64: return 64;
    case CF_RGBF: return 96;
    case CF_RGBAF: return 128;
    default: return 0;
  }
}

uint32_t BitsForIndex(uint32_t highest) {
  uint32_t b = 1;
  while ((1u << b) <= highest) ++b;
  return b;
}

// The flag for a palette source whose highest used index is n.
ColorFormat ClimbPalette(const rgImage* image, uint32_t n, ColorFormat mask, bool alpha,
                         bool fixedPalette) {
  const uint32_t* palette = image->Palette();
  auto fixedFits = [&](uint32_t size) {
    return !fixedPalette || (palette && CheckFixedPalette(palette, size));
  };
  if (n < 2 && (mask & CF_2) && fixedFits(2)) return CF_2;
  if (n < 4 && (mask & CF_4) && fixedFits(4)) return CF_4;
  if (n < 8 && (mask & CF_8) && !fixedPalette) return CF_8;
  if (n < 16 && (mask & CF_16) && fixedFits(16)) return CF_16;
  if (n < 32 && (mask & CF_32) && !fixedPalette) return CF_32;
  if (n < 64 && (mask & CF_64) && !fixedPalette) return CF_64;
  if (n < 128 && (mask & CF_128) && !fixedPalette) return CF_128;
  if (mask & CF_256) return CF_256;
  // The colour ladder from "32-bit clr+A" with alpha onwards.
  return Climb(kLadderBGRA, mask, alpha);
}

void ForEachFrame(rgImage* image, void (*fn)(rgImage*)) {
  for (rgImage* f = image; f; f = f->GetFrame().next) fn(f);
}

// Whether the image and every frame that follows it are in format. A reader makes each frame in
// the format of its own data (a grey page behind a colour page, a grey-ramp GIF frame behind a
// coloured one), while a writer takes the whole chain in the one format of the chosen flag.
bool ChainIn(const rgImage* image, PixelFormat format) {
  for (const rgImage* f = image; f; f = f->GetFrame().next)
    if (f->Format() != format) return false;
  return true;
}

// Steps 1 to 4 of a write: the option and the one colour format.
struct WriteChoice {
  const char16_t* option = nullptr;
  ColorFormat flag = 0;
  uint32_t sourceBits = 0;
};

// With convert set, a palette image whose palette is an opaque grey ramp is switched to 8-bit
// grey (as the write needs it); without, it is only treated as grey.
EngineResult Choose(const FormatEntry* entry, rgImage* image, const char16_t* optionName,
                    ColorFormat wantedMask, bool allFrames, bool convert, WriteChoice* out) {
  if (!image || !entry) return RG_E_INVALIDARG;

  // 1. The option.
  const char16_t* options = entry->writerOptions;
  if (!options || !*options) return RG_E_UNSUPPORTED;
  int32_t optionIndex = 0;
  const char16_t* option = options;
  if (optionName && *optionName) {
    for (;; ++optionIndex) {
      if (!*option) return RG_E_UNSUPPORTED;
      if (std::char_traits<char16_t>::compare(option, optionName, plat::WStrLen(option) + 1) == 0)
        break;
      option += plat::WStrLen(option) + 1;
    }
  }

  // 2. The colour formats that are both wanted and offered.
  const ColorFormat mask = wantedMask & (entry->colorMasks ? entry->colorMasks[optionIndex] : 0);
  if (!mask) return RG_E_COLORFORMAT;

  // 3. Alpha; a grey-ramp palette without transparency is plain grey.
  bool alpha = image->GetAlphaMode() != AM_NONE;
  PixelFormat format = image->Format();
  if (rgIImage_CLUT* clut = image->GetIImage_CLUT()) {
    if (IsOpaqueGreyPalette(std::as_const(*clut).GetPalette(), image->GetAlphaMode())) {
      if (convert) {
        clut->ConvertToL();
        format = image->Format();
      } else {
        format = PF_L;
      }
      alpha = false;
    }
  }

  // 4. The one colour format.
  ConversionOptions* opts = g_ConversionOptions;
  ColorFormat flag = 0;
  uint32_t sourceBits = 0;
  switch (format) {
    case PF_BGRA: flag = Climb(kLadderBGRA, mask, alpha); sourceBits = 24; break;
    case PF_WBGRA: flag = Climb(kLadderWBGRA, mask, alpha); sourceBits = 48; break;
    case PF_FBGRA: flag = Climb(kLadderFBGRA, mask, alpha); sourceBits = 96; break;
    case PF_L: flag = Climb(kLadderL, mask, alpha); sourceBits = 8; break;
    case PF_WL: flag = Climb(kLadderWL, mask, alpha); sourceBits = 16; break;
    case PF_FL: flag = Climb(kLadderFL, mask, alpha); sourceBits = 32; break;
    case PF_CLUT: {
      const uint32_t n = CountPaletteColors(image, opts->fixedPalette != 0, allFrames);
      sourceBits = BitsForIndex(n);
      flag = ClimbPalette(image, n, mask, alpha, opts->fixedPalette != 0);
      break;
    }
    default: return RG_E_COLORFORMAT;
  }
  if (!flag) flag = HighestBit(mask);
  out->option = option;
  out->flag = flag;
  out->sourceBits = sourceBits;
  return RG_OK;
}

// ---- the prepared image (step 6 of a write) ----------------------------------------------------

// "15-bit" and "16-bit clr+A" with dithering: a dithered copy of prepared (24-bit pixels), which
// replaces it. On failure prepared is released when it is a copy and becomes image again.
EngineResult DitherTo15(rgImage* image, ColorFormat flag, rgImage** prepared) {
  rgImage* source = *prepared;
  rgImage* dithered = CreateImage(PF_BGRA, image->Width(), image->Height(), false);
  EngineResult r = dithered ? DitherTo15Bit(dithered, source) : RG_E_OUTOFMEMORY;
  // The dither makes every pixel opaque; "16-bit clr+A" keeps its 1-bit alpha, which the format
  // takes from each pixel's own alpha (128 or more sets it).
  if (Succeeded(r) && flag == CF_RGBA16) {
    const uint32_t width = source->Width();
    for (uint32_t y = 0; y < source->Height(); ++y) {
      const uint8_t* from = source->RowBytes(y);
      uint8_t* to = dithered->RowBytes(y);
      for (uint32_t x = 0; x < width; ++x) to[4 * size_t{x} + 3] = from[4 * size_t{x} + 3];
    }
  }
  if (source != image) source->Release();
  *prepared = image;
  if (Failed(r)) {
    if (dithered) dithered->Release();
    return r;
  }
  *prepared = dithered;
  return RG_OK;
}

// A palette copy of image with 2^flagBits colours at most (a given palette keeps its own count
// within that), one palette shared by every frame of an animation.
EngineResult QuantizeToPalette(rgImage* image, uint32_t flagBits, bool keepTransparency,
                               rgImage** prepared) {
  ConversionOptions* opts = g_ConversionOptions;
  const bool fixed = opts->fixedPalette != 0;
  const bool given = opts->givenPalette != 0;
  const uint32_t saveCount = opts->colorCount;
  const uint8_t saveGiven = opts->givenPalette;
  const uint32_t* savePalette = opts->palette;
  const uint8_t saveOpaque = opts->opaqueOutput;
  opts->opaqueOutput = keepTransparency ? 0 : 1;
  const uint32_t depthColors = 1u << flagBits;
  opts->colorCount = given ? (saveCount < depthColors ? saveCount : depthColors) : depthColors;
  uint32_t* shared = nullptr;
  EngineResult r = RG_OK;
  if (!fixed && !given && image->GetFrame().next) {
    shared = static_cast<uint32_t*>(plat::AlignedAlloc(256 * sizeof(uint32_t), 16));
    ColorQuantizer quantizer(depthColors);
    quantizer.SetTransparentEntry(!opts->opaqueOutput);
    uint32_t count = 0;
    if (!shared || !quantizer.IsValid()) r = RG_E_OUTOFMEMORY;
    if (Succeeded(r)) r = quantizer.AddImage(image);
    if (Succeeded(r)) {
      std::memset(shared, 0, 256 * sizeof(uint32_t));
      r = quantizer.BuildPalette(shared, &count);
    }
    if (Succeeded(r)) {
      opts->palette = shared;
      opts->colorCount = count;
      opts->givenPalette = 1;
    }
  }
  if (Succeeded(r)) {
    rgImage* copy = image->Clone(true, false, 0, PF_CLUT);
    if (copy) *prepared = copy;
    else r = RG_E_OUTOFMEMORY;
  }
  opts->colorCount = saveCount;
  opts->givenPalette = saveGiven;
  opts->palette = savePalette;
  opts->opaqueOutput = saveOpaque;
  plat::AlignedFree(shared);
  return r;
}

// The image (its frames included) in the pixel format flag needs: image itself when it is in that
// format already, else a copy (*prepared; released by the caller). passBits becomes the
// significant bits per pixel of what is passed on. On failure *prepared is image.
EngineResult PrepareImage(rgImage* image, ColorFormat flag, uint32_t flagBits,
                          uint32_t sourceBits, bool keepTransparency, rgImage** prepared,
                          uint32_t* passBits) {
  ConversionOptions* opts = g_ConversionOptions;
  *prepared = image;
  *passBits = sourceBits;
  // A copy in format unless the whole chain is in it already; bits for the copy.
  auto convert = [&](PixelFormat format, bool always, uint32_t bits) {
    if (!always && ChainIn(image, format)) return RG_OK;
    rgImage* copy = image->Clone(true, false, 0, format);
    if (!copy) return RG_E_OUTOFMEMORY;
    *prepared = copy;
    *passBits = bits;
    return RG_OK;
  };
  EngineResult r = RG_OK;
  switch (flag) {
    case CF_RGB15:
    case CF_RGBA16:
    case CF_RGB24:
    case CF_RGBA32:
      r = convert(PF_BGRA, false, flagBits);
      if (Succeeded(r) && (flag == CF_RGB15 || flag == CF_RGBA16) && opts->ditherTo15)
        r = DitherTo15(image, flag, prepared);
      return r;
    case CF_2: case CF_4: case CF_8: case CF_16: case CF_32: case CF_64: case CF_128: case CF_256:
      if (ChainIn(image, PF_CLUT) && !opts->fixedPalette && !opts->givenPalette &&
          flagBits >= sourceBits)
        return RG_OK;
      r = QuantizeToPalette(image, flagBits, keepTransparency, prepared);
      if (Succeeded(r)) *passBits = flagBits;
      return r;
    case CF_GRAY8: return convert(PF_L, false, 8);
    case CF_GRAY16: return convert(PF_WL, false, 16);
    case CF_RGB48:
    case CF_RGBA64: return convert(PF_WBGRA, false, 48);
    case CF_GRAYF:
      r = convert(PF_FL, true, 32);
      if (Succeeded(r)) ForEachFrame(*prepared, DecodeSRGBInPlaceL);
      return r;
    case CF_RGBF:
    case CF_RGBAF:
      r = convert(PF_FBGRA, true, 96);
      if (Succeeded(r)) ForEachFrame(*prepared, DecodeSRGBInPlaceBGRA);
      return r;
    default:
      return RG_E_COLORFORMAT;
  }
}

}  // namespace

// ---- construction and output -------------------------------------------------------------------

rgFileWriterX::rgFileWriterX(const char16_t* path, const FormatEntry* entry)
    : entry_(entry), file_(&own_) {
  if (path) target_ = path;
  // An output name that is a symbolic link is replaced by the new file; the file the link points
  // to is never written.
  if (!path || !*path) {
    createFailed_ = true;
    systemError_ = ENOENT;
  } else if (!plat::CreateTempBeside(path, &own_, &tempPath_, plat::LinkPolicy::kReplace,
                                     plat::TempKind::kUnnamed)) {
    createFailed_ = true;
    NoteSystemError(errno);
  }
  buffer_ = new (std::nothrow) uint8_t[kWriteBufferSize];
}

rgFileWriterX::rgFileWriterX(plat::File* borrowed, const FormatEntry* entry)
    : entry_(entry), file_(borrowed), borrowed_(true) {
  if (!borrowed || !borrowed->IsOpen()) createFailed_ = true;
  buffer_ = new (std::nothrow) uint8_t[kWriteBufferSize];
}

rgFileWriterX::~rgFileWriterX() {
  AbandonCompanions();
  if (borrowed_) {
    Flush();
  } else if (own_.IsOpen() || !tempPath_.empty()) {
    // Never committed: the target stays as it was.
    plat::AbandonTemp(&own_, tempPath_);
  }
  delete[] buffer_;
}

bool rgFileWriterX::IsFileOpen() const { return file_ && file_->IsOpen(); }

const char16_t* rgFileWriterX::GetOptionNames() const {
  return entry_ ? entry_->writerOptions : nullptr;
}

const uint32_t* rgFileWriterX::GetOptionColorMasks() const {
  return entry_ ? entry_->colorMasks : nullptr;
}

bool rgFileWriterX::Flush() {
  if (writeFailed_ || !IsFileOpen()) {
    writeFailed_ = true;
    buffered_ = 0;
    return false;
  }
  const size_t pending = buffered_;
  buffered_ = 0;
  return pending == 0 || WriteThrough(buffer_, pending);
}

bool rgFileWriterX::WriteThrough(const void* data, size_t size) {
  if (!file_->Write(data, size)) {
    NoteSystemError(errno);
    writeFailed_ = true;
  }
  return !writeFailed_;
}

bool rgFileWriterX::Aborted() const { return IsAbortSet(abortFlag_); }

bool rgFileWriterX::WriteBytes(const void* data, size_t size) {
  if (writeFailed_ || !IsFileOpen()) {
    writeFailed_ = true;
    return false;
  }
  if (abortFlag_ && Aborted()) {
    aborted_ = true;
    writeFailed_ = true;
    return false;
  }
  if (size == 0) return true;
  if (!buffer_) return WriteThrough(data, size);
  if (buffered_ + size > kWriteBufferSize) {
    if (!Flush()) return false;
    if (size >= kWriteBufferSize) return WriteThrough(data, size);
  }
  std::memcpy(buffer_ + buffered_, data, size);
  buffered_ += size;
  return true;
}

bool rgFileWriterX::WriteU16LE(uint16_t v) {
  const uint8_t b[2] = {uint8_t(v), uint8_t(v >> 8)};
  return WriteBytes(b, 2);
}

bool rgFileWriterX::WriteU32LE(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return WriteBytes(b, 4);
}

bool rgFileWriterX::WriteU16BE(uint16_t v) {
  const uint8_t b[2] = {uint8_t(v >> 8), uint8_t(v)};
  return WriteBytes(b, 2);
}

bool rgFileWriterX::WriteU32BE(uint32_t v) {
  const uint8_t b[4] = {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
  return WriteBytes(b, 4);
}

bool rgFileWriterX::WriteZeros(size_t count) {
  static const uint8_t zeros[256] = {};
  while (count) {
    const size_t n = count < sizeof zeros ? count : sizeof zeros;
    if (!WriteBytes(zeros, n)) return false;
    count -= n;
  }
  return true;
}

int64_t rgFileWriterX::Tell() {
  if (writeFailed_ || !IsFileOpen()) return -1;
  const int64_t pos = file_->Seek(0, SEEK_CUR);
  if (pos < 0) return -1;
  return pos + static_cast<int64_t>(buffered_);
}

bool rgFileWriterX::SeekTo(uint64_t position) {
  if (!Flush()) return false;
  if (position > static_cast<uint64_t>(INT64_MAX)) {
    NoteSystemError(EINVAL);
    writeFailed_ = true;
    return false;
  }
  if (file_->Seek(static_cast<int64_t>(position), SEEK_SET) < 0) {
    NoteSystemError(errno);
    writeFailed_ = true;
    return false;
  }
  return true;
}

bool rgFileWriterX::EndFileHere() {
  if (!Flush()) return false;
  if (!file_->SetEndOfFile()) {
    NoteSystemError(errno);
    writeFailed_ = true;
    return false;
  }
  return true;
}

plat::File* rgFileWriterX::LendFile() {
  if (!Flush()) return nullptr;
  return file_;
}

plat::File* rgFileWriterX::CreateCompanionFile(const char16_t* path) {
  if (!path || !*path || plat::WStringView(path) == target_) return nullptr;
  for (const Companion& c : companions_)
    if (plat::WStringView(path) == c.target) return nullptr;
  Companion companion;
  companion.target = path;
  companion.file.reset(new (std::nothrow) plat::File);
  if (!companion.file) return nullptr;
  if (!plat::CreateTempBeside(path, companion.file.get(), &companion.temp,
                              plat::LinkPolicy::kReplace, plat::TempKind::kUnnamed)) {
    NoteSystemError(errno);
    return nullptr;
  }
  companions_.push_back(std::move(companion));
  return companions_.back().file.get();
}

bool rgFileWriterX::CommitCompanions() {
  // Every companion is complete on the disk before any of them replaces its older file, so a
  // full disk or a failing device leaves all the older files as they were.
  bool ok = true;
  for (Companion& c : companions_) {
    if (ok && (!c.file->IsOpen() || !c.file->Sync())) {
      NoteSystemError(c.file->IsOpen() ? errno : EBADF);
      ok = false;
    }
  }
  placedCompanions_.clear();
  for (Companion& c : companions_) {
    if (ok) {
      plat::CommitCondition condition;
      if (commit_ && !commit_->companionsMayReplace) condition.kind = plat::CommitCondition::kAbsent;
      plat::FileStamp placed;
      if (!plat::CommitTemp(c.file.get(), c.temp, c.target.c_str(), plat::LinkPolicy::kReplace,
                            condition, &placed)) {
        NoteSystemError(errno);
        ok = false;
      } else if (condition.kind == plat::CommitCondition::kAbsent) {
        placedCompanions_.push_back({c.target, placed});
      }
    } else {
      plat::AbandonTemp(c.file.get(), c.temp);
    }
  }
  companions_.clear();
  if (!ok) WithdrawPlacedCompanions();
  return ok;
}

void rgFileWriterX::WithdrawPlacedCompanions() {
  const int error = errno;
  for (const PlacedCompanion& p : placedCompanions_) {
    const size_t slash = p.target.rfind(u'/');
    const plat::WString folder = slash == plat::WString::npos ? plat::WString(u".")
                                 : slash == 0                 ? plat::WString(u"/")
                                                              : p.target.substr(0, slash);
    // Under the folder's lock, as every commit into it: the name is not taken over meanwhile.
    plat::FolderLock lock(folder.c_str());
    plat::FileStamp now;
    if (plat::GetFileStamp(p.target.c_str(), &now) && now == p.file)
      plat::DeleteFile(p.target.c_str());
  }
  placedCompanions_.clear();
  errno = error;
}

void rgFileWriterX::AbandonCompanions() {
  for (Companion& c : companions_) plat::AbandonTemp(c.file.get(), c.temp);
  companions_.clear();
}

// ---- Write -------------------------------------------------------------------------------------

EngineResult ChooseWriteColorFormat(const FormatEntry* entry, rgImage* image,
                                    const char16_t* optionName, ColorFormat wantedMask,
                                    bool allFrames, ColorFormat* flag) {
  if (flag) *flag = 0;
  WriteChoice choice;
  const EngineResult r = Choose(entry, image, optionName, wantedMask, allFrames, false, &choice);
  if (Succeeded(r) && flag) *flag = choice.flag;
  return r;
}

EngineResult ListCompanionFiles(const FormatEntry* entry, rgImage* image, const char16_t* path,
                                const char16_t* optionName, ColorFormat wantedMask,
                                bool allFrames, std::vector<plat::WString>* out) {
  if (!out || !path) return RG_E_INVALIDARG;
  if (!entry || !entry->companionFiles) return RG_OK;
  WriteChoice choice;
  const EngineResult r = Choose(entry, image, optionName, wantedMask, allFrames, false, &choice);
  if (Failed(r)) return r;
  entry->companionFiles(path, choice.option, choice.flag, out);
  return RG_OK;
}

EngineResult rgFileWriterX::Write(rgImage* image, const char16_t* optionName,
                                  ColorFormat wantedMask, int32_t optionValue, bool allFrames,
                                  int32_t passThrough, uint32_t* bitsPerPixel) {
  if (createFailed_ || !IsFileOpen()) return RG_E_CREATE;
  if (!image || !entry_) return RG_E_INVALIDARG;
  if (Aborted()) return RG_E_CANCELLED;  // the destructor removes the temporary file

  WriteChoice choice;
  const EngineResult chosen =
      Choose(entry_, image, optionName, wantedMask, allFrames, true, &choice);
  if (Failed(chosen)) return chosen;

  // 5. Its bits.
  const uint32_t flagBits = FlagBits(choice.flag);
  if (!flagBits) return RG_E_COLORFORMAT;
  if (bitsPerPixel) *bitsPerPixel = flagBits;

  // 6. The prepared image.
  rgImage* prepared = image;
  uint32_t passBits = 0;
  const EngineResult prepare = PrepareImage(image, choice.flag, flagBits, choice.sourceBits,
                                            PaletteKeepsTransparency(), &prepared, &passBits);
  if (Failed(prepare)) return prepare;

  // 7. The format lays out the bytes; the output replaces the target only when all went well.
  framesWritten_ = 1;
  EngineResult r = Aborted() ? RG_E_CANCELLED
                             : WriteImage(prepared, choice.option, choice.flag, passBits,
                                          optionValue, passThrough);
  if (prepared != image) prepared->Release();
  return Commit(r);
}

EngineResult rgFileWriterX::Commit(EngineResult r) {
  if (!Flush() && Succeeded(r)) r = RG_E_WRITE;
  if (Succeeded(r) && writeFailed_) r = RG_E_WRITE;
  // A write refused because of the abort flag is a cancel, whatever the format made of it.
  if (aborted_ || (r == RG_E_WRITE && Aborted())) r = RG_E_CANCELLED;
  // The output's companion files go first: the output (a description) never names files that
  // were not put in place.
  if (Succeeded(r) && !CommitCompanions()) r = RG_E_WRITE;
  if (Failed(r)) AbandonCompanions();
  if (!borrowed_) {
    if (Succeeded(r)) {
      if (!plat::CommitTemp(&own_, tempPath_, target_.c_str(), plat::LinkPolicy::kReplace,
                            commit_ ? commit_->output : plat::CommitCondition(),
                            commit_ ? &commit_->committed : nullptr)) {
        NoteSystemError(errno);
        r = RG_E_WRITE;
        WithdrawPlacedCompanions();
      }
    } else {
      plat::AbandonTemp(&own_, tempPath_);
    }
    tempPath_.clear();
  }
  if (Failed(r)) framesWritten_ = 0;
  return r;
}
