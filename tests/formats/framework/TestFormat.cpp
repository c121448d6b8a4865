/*
 * Implements a test-only image format with known content, plus a recording writer. Make writes a
 * 48-byte header, the probes check its size and four-byte magic, and rg_tst_Reader parses it. The
 * reader's first frame builds a chain of readers for the remaining frames, and Decode fills each
 * frame from SampleOf and PaletteEntry while counting its work in the shared ReaderLog.
 * rg_tsw_Writer copies what WriteImage receives into the shared WriteRecord and writes a small
 * file; some of its options fail halfway or ignore write errors. The log, the record and the
 * writer's static pointers last for the whole process, so tests reset or set them before use.
 */
#include "TestFormat.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>

#include "core/pixel/PixelConvert.h"
#include "tests/support/TempFolders.h"

namespace tst {

namespace {

// The header is little-endian: magic at byte 0, width at 4, height at 8, single bytes at 12 to 18,
// frames at 20, delay at 24, reduced size at 28 and 32, minimum stride at 36 and minimum rows at
// 40. Bytes 19 and 44 to 47 stay zero.
constexpr uint32_t kHeaderSize = 48;

// Little-endian store: 0x00000102 becomes 02 01 00 00. The caller keeps at + 4 within the vector.
void Put32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
// The reverse of Put32; p must have four readable bytes.
uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// The size check comes first, so memcmp never reads past a short source. A short source and a
// wrong magic both give RG_E_UNKNOWNFORMAT.
EngineResult ProbeMagic(rgIMemoryShare* source, const char* magic) {
  if (source->GetSize() < kHeaderSize || std::memcmp(source->GetData(), magic, 4) != 0)
    return RG_E_UNKNOWNFORMAT;
  return RG_OK;
}

// There is one instance per frame, told apart by frameIndex_; the factory hands out frame 0.
class rg_tst_Reader : public rgFileReaderX {
 public:
  rg_tst_Reader(rgIMemoryShare* source, const FormatEntry* entry, uint32_t frameIndex)
      : rgFileReaderX(source, entry), frameIndex_(frameIndex) {}

 protected:
  // Reads the header from Data() and ignores its argument. It accepts either magic, so one reader
  // class serves the tst, tsu and tsw entries.
  EngineResult ReadHeader(const uint8_t*) override {
    const uint8_t* p = Data();
    if (Size() < kHeaderSize) return RG_E_CORRUPT;
    if (std::memcmp(p, "TST1", 4) != 0 && std::memcmp(p, "TSU1", 4) != 0) return RG_E_UNKNOWNFORMAT;
    width_ = Get32(p + 4);
    height_ = Get32(p + 8);
    pixelFormat_ = p[12];
    colorModel_ = p[13];
    bitsPerPixel_ = p[14];
    alphaMode_ = p[15];
    paletteKind_ = p[16];
    hasPalette_ = paletteKind_ != kNoPalette;
    // This value is 1-based, so 0 means no frame fails.
    failFrame_ = p[17];
    const bool withTitle = p[18] != 0;
    const uint32_t frames = Get32(p + 20);
    frame_.delay = static_cast<int32_t>(Get32(p + 24));
    reducedWidth_ = Get32(p + 28);
    reducedHeight_ = Get32(p + 32);
    minStride_ = Get32(p + 36);
    minRows_ = Get32(p + 40);
    if (withTitle) SetRawField(TF_TITLE, "Inner title", 0, RAW_CP1252);
    // The first frame builds the chain of the others, from the last one backwards.
    if (frameIndex_ == 0 && frames > 1) {
      rgIFileReader* chain = nullptr;
      // Counting down, each new reader takes the chain built so far as its next frame. For frames
      // = 3, frame 2 is made first, then frame 1 pointing to it, and frame 1 heads the chain.
      // Readers with a non-zero index skip this block, so there is no recursion.
      for (uint32_t i = frames - 1; i >= 1; --i) {
        auto* r = new (std::nothrow) rg_tst_Reader(source_, entry_, i);
        if (!r) {
          if (chain) chain->Release();
          return RG_E_OUTOFMEMORY;
        }
        EngineResult hr = r->ReadHeader(nullptr);
        // A failing frame drops the chain built so far, and its result reaches the caller
        // unchanged.
        if (Failed(hr)) {
          r->Release();
          if (chain) chain->Release();
          return hr;
        }
        r->nextFrame_ = chain;
        chain = r;
      }
      SetNextFrame(chain);
    }
    return RG_OK;
  }

  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override {
    // Every Decode call, for any frame, updates the same process-wide log.
    ReaderLog& log = Log();
    ++log.decodes;
    log.lastReduced = reduced;
    log.lastTargetWidth = image->Width();
    log.lastTargetHeight = image->Height();
    // The failing frame runs out of data after its first row.
    const bool fail = failFrame_ && failFrame_ == frameIndex_ + 1;
    // fail compares the 1-based failFrame_ with the 0-based frameIndex_. With failFrame_ = 2,
    // frame 1 is cut to one row, which is still filled before RG_E_CORRUPT is returned.
    const uint32_t w = image->Width(), h = fail ? 1 : image->Height();
    // Indexed images get all 256 palette entries before any row. With kNoPalette, PaletteEntry
    // gives 0 for each entry.
    if (image->Format() == PF_CLUT) {
      uint32_t palette[256];
      for (uint32_t i = 0; i < 256; ++i) palette[i] = PaletteEntry(paletteKind_, i);
      image->GetIImage_CLUT()->SetPalette(palette, 256);
    }
    for (uint32_t y = 0; y < h; ++y) {
      // An abort ends decoding with RG_OK and leaves later rows untouched.
      if (IsAbortSet(abortFlag)) return RG_OK;
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < w; ++x) {
        switch (image->Format()) {
          case PF_BGRA:
            // B = x, G = y and R = frame, each cut to its low 8 bits; alpha is opaque.
            row[4 * x] = uint8_t(x);
            row[4 * x + 1] = uint8_t(y);
            row[4 * x + 2] = uint8_t(frameIndex_);
            row[4 * x + 3] = 255;
            break;
          case PF_CLUT:
          case PF_L:
            row[x] = SampleOf(x, y, frameIndex_, bitsPerPixel_);
            break;
          case PF_FBGRA: {
            float* f = reinterpret_cast<float*>(row) + 4 * x;
            f[0] = f[1] = f[2] = 0.5f;
            f[3] = 1.0f;
            break;
          }
          default:
            // Any other pixel format stops at the first pixel with RG_E_UNSUPPORTED.
            return RG_E_UNSUPPORTED;
        }
      }
      // Progress counts the rows of this frame, e.g. (1, 3), (2, 3), (3, 3) for height 3.
      if (progress) progress->Progress(y + 1, h);
    }
    return fail ? RG_E_CORRUPT : RG_OK;
  }

 private:
  uint32_t frameIndex_;
  uint8_t paletteKind_ = 0;
  uint8_t failFrame_ = 0;
};

// The reader always starts at frame 0; a failed allocation gives null.
rgIFileReader* CreateTstReader(rgIMemoryShare* source, const FormatEntry* entry) {
  return new (std::nothrow) rg_tst_Reader(source, entry, 0);
}

EngineResult ProbeTst(rgIMemoryShare* source) { return ProbeMagic(source, "TST1"); }
EngineResult ProbeTsu(rgIMemoryShare* source) { return ProbeMagic(source, "TSU1"); }

class rg_tsw_Writer : public rgFileWriterX {
 public:
  rg_tsw_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bits, int32_t, int32_t) override {
    // Each call refreshes the fields, but calls accumulates across writes.
    WriteRecord& w = Written();
    ++w.calls;
    // A null option name is stored as an empty string.
    w.option = optionName ? optionName : u"";
    w.flag = flag;
    w.bits = bits;
    w.format = image->Format();
    w.alpha = image->GetAlphaMode();
    w.sameImage = image == callerImage;
    w.frames = 0;
    // Counts the image itself and each image reached through GetFrame().next.
    for (rgImage* f = image; f; f = f->GetFrame().next) ++w.frames;
    w.palette.clear();
    w.secondPalette.clear();
    // Palettes are copied as exactly 256 entries.
    if (const uint32_t* p = image->Palette()) w.palette.assign(p, p + 256);
    if (image->GetFrame().next)
      if (const uint32_t* p = image->GetFrame().next->Palette()) w.secondPalette.assign(p, p + 256);
    // Width times bytes per pixel, so row padding is left out.
    const size_t rowBytes = size_t(image->Width()) * BytesPerPixel(image->Format());
    w.firstRowBytes.assign(image->RowBytes(0), image->RowBytes(0) + rowBytes);
    w.globalColorCount = g_ConversionOptions->colorCount;
    w.globalGiven = g_ConversionOptions->givenPalette;

    // The option name picks the test behaviour: Fail stops at the middle row, and Short goes on
    // after failed writes and still returns RG_OK.
    const bool fail = w.option == u"Fail";
    const bool shortWrite = w.option == u"Short";
    // The file holds "TSW1", then width and height as 32-bit values, then each row's bytes.
    if (!WriteBytes("TSW1", 4)) return RG_E_WRITE;
    if (!WriteU32LE(image->Width()) || !WriteU32LE(image->Height())) return RG_E_WRITE;
    for (uint32_t y = 0; y < image->Height(); ++y) {
      // The flag is raised before the Fail check on the same row. With height 3, both happen at y
      // = 1, after row 0 was written.
      if (flagHalfway && y == image->Height() / 2) *flagHalfway = 1;
      if (fail && y == image->Height() / 2) {
        Flush();  // the half written so far reaches the temporary file
        return RG_E_WRITE;
      }
      if (shortWrite) {
        WriteBytes(image->RowBytes(y), rowBytes);  // the result is ignored on purpose
      } else if (!WriteBytes(image->RowBytes(y), rowBytes)) {
        return RG_E_WRITE;
      }
    }
    return RG_OK;
  }

 public:
  // Shared by all writer instances; SetCallerImage and SetFlagHalfway set them, and they keep
  // their values until set again.
  static inline rgImage* callerImage = nullptr;
  static inline uint8_t* flagHalfway = nullptr;
};

rgIFileWriter* CreateTswWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_tsw_Writer(path, entry);
}

// Four names packed with zero terminators and closed by an empty name. Masks and kinds run
// parallel, and only Other is limited to CF_RGB24 and has kind WPK_QUALITY.
constexpr char16_t kTswOptions[] = u"Normal\0Other\0Fail\0Short\0";
constexpr uint32_t kTswMasks[] = {0xDDF1FFu, CF_RGB24, 0xDDF1FFu, 0xDDF1FFu};
constexpr uint8_t kTswKinds[] = {0, WPK_QUALITY, 0, 0};

}  // namespace

const FormatEntry kTstEntry = {u"tst", u"Test format", ProbeTst, CreateTstReader, nullptr,
                               nullptr, nullptr, nullptr};
const FormatEntry kTsuEntry = {u"tsu", u"Second test format", ProbeTsu, CreateTstReader, nullptr,
                               nullptr, nullptr, nullptr};
// It shares ProbeTst and the reader with tst, so a TST1 file is also accepted as tsw.
const FormatEntry kTswEntry = {u"tsw", u"Test writer format", ProbeTst, CreateTstReader,
                               CreateTswWriter, kTswOptions, kTswMasks, kTswKinds};

// The entries go into the process-wide registry, not into a registry of a test's own like
// RegistryTest's.
void Register() {
  RegisterFormat(&kTstEntry);
  RegisterFormat(&kTsuEntry);
  RegisterFormat(&kTswEntry);
}

void SetCallerImage(rgImage* image);

// Only the header is written; no pixel data follows, because the reader generates pixels. The
// delay cast keeps a negative value's bits, and ReadHeader casts them back.
std::vector<uint8_t> Make(const Recipe& s, const char* magic) {
  std::vector<uint8_t> v(kHeaderSize, 0);
  std::memcpy(v.data(), magic, 4);
  Put32(v, 4, s.width);
  Put32(v, 8, s.height);
  v[12] = s.pixelFormat;
  v[13] = s.colorModel;
  v[14] = s.bits;
  v[15] = s.alphaMode;
  v[16] = s.palette;
  v[17] = s.failFrame;
  v[18] = s.withTitle ? 1 : 0;
  Put32(v, 20, s.frames);
  Put32(v, 24, static_cast<uint32_t>(s.delay));
  Put32(v, 28, s.reducedWidth);
  Put32(v, 32, s.reducedHeight);
  Put32(v, 36, s.minStride);
  Put32(v, 40, s.minRows);
  return v;
}

uint8_t SampleOf(uint32_t x, uint32_t y, uint32_t f, uint32_t bits) {
  // Depths of 8 bits or more use 0xFF, which also avoids a shift by 32. bits = 4 gives mask 15, so
  // pixel (10, 7) of frame 0 is (10 + 7 + 0) & 15 = 1.
  const uint32_t mask = bits >= 8 ? 0xFF : ((1u << bits) - 1);
  return uint8_t((x + y + f) & mask);
}

uint32_t PaletteEntry(uint8_t kind, uint32_t i) {
  switch (kind) {
    // Values are laid out as 0xAARRGGBB. kColour with i = 10 gives red 5, green 245 and blue 10.
    // kGreyRampTransparent leaves entry 0 at 0, which is fully transparent black.
    case kGreyRamp: return 0xFF000000u | i << 16 | i << 8 | i;
    case kGreyRampTransparent: return (i == 0 ? 0u : 0xFF000000u) | i << 16 | i << 8 | i;
    case kColour: return 0xFF000000u | (i / 2) << 16 | (255 - i) << 8 | i;
    // kNoPalette and unknown kinds give 0.
    default: return 0;
  }
}

ReaderLog& Log() {
  // One log exists per process, created on first use; its counts keep growing until a test resets
  // it.
  static ReaderLog log;
  return log;
}

WriteRecord& Written() {
  static WriteRecord record;
  return record;
}

void SetCallerImage(rgImage* image) { rg_tsw_Writer::callerImage = image; }
void SetFlagHalfway(uint8_t* flag) { rg_tsw_Writer::flagHalfway = flag; }

// Byte i of row y is (i * 7 + y * 13) mod 256, so byte 2 of row 1 is 27. Returns null when
// CreateImage fails.
rgImage* MakeImage(PixelFormat format, uint32_t width, uint32_t height) {
  rgImage* image = CreateImage(format, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = image->RowBytes(y);
    const size_t n = size_t(width) * BytesPerPixel(format);
    for (size_t i = 0; i < n; ++i) row[i] = uint8_t(i * 7 + y * 13);
  }
  return image;
}

TempDir::TempDir() {
  // A failure is reported to the running test, and the object is left with an empty root.
  root_ = MakeTempFolder("formats");
  if (root_.empty()) ADD_FAILURE() << "no temporary folder";
}

TempDir::~TempDir() { RemoveTempFolder(root_); }

void TempDir::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  // Replaces any existing file; write errors are not reported.
  std::ofstream out(Sys(name), std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> TempDir::Read(const std::string& name) const {
  std::ifstream in(Sys(name), std::ios::binary);
  // A file that cannot be opened gives an empty vector.
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::vector<std::string> TempDir::Names() const {
  std::vector<std::string> names;
  // The error_code overload turns a missing folder into an empty list instead of an exception. The
  // order of the names is unspecified.
  std::error_code ec;
  for (auto& e : std::filesystem::directory_iterator(root_, ec))
    names.push_back(e.path().filename().string());
  return names;
}

}  // namespace tst
