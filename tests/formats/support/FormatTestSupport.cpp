// Helpers shared by every format test program (see FormatTestSupport.h).
#include "FormatTestSupport.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "core/pixel/PixelConvert.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"
#include "tests/support/TempFolders.h"

namespace fmttest {

// ---- files and tools ----------------------------------------------------------------------------

bool RunShell(const std::string& command) {
  // The command's own redirections stand; whatever else it prints goes nowhere.
  const std::string full = "( " + command + " ) >/dev/null 2>&1";
  // std::system returns the shell's exit status, so this is true only when the wrapped command
  // exits with 0; a failing command, or one the shell cannot run, gives false.
  return std::system(full.c_str()) == 0;
}

// Runs the command through popen with its stderr discarded and collects all of its stdout in
// 4096-byte chunks; the result is empty when popen fails or the command exits nonzero, so a
// failing command never yields partial output.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* f = popen(("( " + command + " ) 2>/dev/null").c_str(), "r");
  if (!f) return out;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) out.append(buffer, n);
  // pclose reports the command's exit status, and any nonzero status throws away whatever was
  // already read.
  if (pclose(f) != 0) return "";
  return out;
}

// `command -v` exits 0 only when the shell can resolve the name as a command, so this tells
// whether the tool can be run; its printed path is discarded by RunShell.
bool HaveTool(const std::string& name) { return RunShell("command -v " + name); }

std::string PythonWithPil() {
  // The function-local static is initialised once per process, so the Python probes run only on
  // the first call. The absolute path is tried before the python3 found on PATH, and the result is
  // empty when neither can import PIL.Image.
  static const std::string found = [] {
    for (const char* py : {"/usr/bin/python3", "python3"})
      if (RunShell(std::string(py) + " -c 'import PIL.Image'")) return std::string(py);
    return std::string();
  }();
  return found;
}

// A missing or unreadable file leaves the stream failed, so both iterators compare equal at once
// and the result is an empty vector.
std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Creates or truncates the file; if it cannot be opened, nothing is written and no error is
// reported.
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The data folder sits beside the source file; for example "/src/tests/formats/png/PngTest.cpp"
// with "a.png" gives "/src/tests/formats/png/data/a.png".
std::string DataPathBeside(const std::string& sourceFile, const std::string& name) {
  std::string folder = sourceFile.substr(0, sourceFile.find_last_of('/'));
  // A compiler cache may pass the source as a path relative to the build folder, and so is
  // __FILE__: the part below the tests folder is then joined to that folder's absolute path,
  // so that the data is found from any working folder.
  if (folder.empty() || folder[0] != '/') {
    // Only a "tests/" at the start of the path or right after a '/' is accepted; a match such as
    // "mytests/" is passed over and an earlier one is searched for.
    size_t at = folder.rfind("tests/");
    while (at != std::string::npos && at > 0 && folder[at - 1] != '/')
      at = at >= 1 ? folder.rfind("tests/", at - 1) : std::string::npos;
    // substr(at + 5) keeps the '/' after "tests", so "../tests/formats/png" becomes
    // CALVIX_TESTS_DIR + "/formats/png"; without a match the folder stays relative.
    if (at != std::string::npos) folder = CALVIX_TESTS_DIR + folder.substr(at + 5);
  }
  return folder + "/data/" + name;
}

// Each char becomes one byte and no terminating zero is added.
std::vector<uint8_t> Bytes(const std::string& text) {
  return std::vector<uint8_t>(text.begin(), text.end());
}

// A missing temporary folder is recorded as a test failure without stopping the test, and root_
// then stays empty.
TempDir::TempDir() {
  root_ = tst::MakeTempFolder("test");
  if (root_.empty()) ADD_FAILURE() << "no temporary folder";
}

// The folder is removed together with everything the test wrote into it.
TempDir::~TempDir() { tst::RemoveTempFolder(root_); }

// Saves the global ditherTo15 setting and turns it off for the lifetime of this object. The
// destructor puts the saved value back, so nested instances restore in reverse order;
// g_ConversionOptions is dereferenced and must be set.
NoDitherTo15::NoDitherTo15() : saved_(g_ConversionOptions->ditherTo15) {
  g_ConversionOptions->ditherTo15 = 0;
}
NoDitherTo15::~NoDitherTo15() { g_ConversionOptions->ditherTo15 = saved_; }

// Only the low 16 bits are written, high byte first: 0x1234 gives 12 34.
void Put16BE(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
// High byte first: 0x11223344 gives 11 22 33 44.
void Put32BE(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
// Low byte first, and bits above 16 are dropped: 0x1234 gives 34 12.
void Put16LE(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
// Low byte first: 0x11223344 gives 44 33 22 11.
void Put32LE(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
// The characters are appended without a terminator.
void PutText(std::vector<uint8_t>& v, const std::string& s) {
  v.insert(v.end(), s.begin(), s.end());
}

// ---- decoding -----------------------------------------------------------------------------------

Decoded::Decoded(Decoded&& o) noexcept
    : probe(o.probe),
      info(o.info),
      read(o.read),
      reader(std::exchange(o.reader, nullptr)),
      image(std::exchange(o.image, nullptr)) {}

// Image and reader are released here; a moved-from object holds nulls, so nothing is released
// twice.
Decoded::~Decoded() {
  if (image) image->Release();
  if (reader) reader->Release();
}

// Ok goes by Succeeded and ignores probe, while OkExact requires probe, info and read each to
// equal RG_OK; both also require an image.
bool Decoded::Ok() const { return Succeeded(info) && Succeeded(read) && image; }

bool Decoded::OkExact() const {
  return probe == RG_OK && info == RG_OK && read == RG_OK && image;
}

// The result is empty when there is no reader, when the field is absent, or when Get returns null.
std::u16string Decoded::Field(TextField f) const {
  if (!reader || !reader->Has(f)) return u"";
  const char16_t* t = reader->Get(f);
  return t ? std::u16string(t) : std::u16string();
}
// Each pixel becomes one packed value with B in the lowest byte and A in the highest. BGRA pixels
// are copied as they are, deeper formats keep 8 bits per channel, grey is repeated into B, G and R
// with opaque alpha, and palette images are looked up.
std::vector<uint32_t> Decoded::Bgra() const {
  std::vector<uint32_t> out;
  if (!image) return out;
  const uint32_t w = image->Width(), h = image->Height();
  // !(v > 0) catches NaN as well as negatives and gives 0; values of 1 and above give 255;
  // anything else is rounded, so 0.5 gives 128 (127.5 + 0.5).
  auto f8 = [](float v) -> uint32_t {
    if (!(v > 0.0f)) return 0;
    if (v >= 1.0f) return 255;
    return static_cast<uint32_t>(v * 255.0f + 0.5f);
  };
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      switch (image->Format()) {
        case PF_BGRA: {
          uint32_t v;
          std::memcpy(&v, row + 4 * static_cast<size_t>(x), 4);
          out.push_back(v);
          break;
        }
        case PF_WBGRA: {
          uint16_t s[4];
          std::memcpy(s, row + 8 * static_cast<size_t>(x), 8);
          // Each 16-bit sample keeps only its high byte: 0xABCD becomes 0xAB.
          out.push_back(uint32_t(s[0] >> 8) | uint32_t(s[1] >> 8) << 8 |
                        uint32_t(s[2] >> 8) << 16 | uint32_t(s[3] >> 8) << 24);
          break;
        }
        case PF_FBGRA: {
          float s[4];
          std::memcpy(s, row + 16 * static_cast<size_t>(x), 16);
          out.push_back(f8(s[0]) | f8(s[1]) << 8 | f8(s[2]) << 16 | f8(s[3]) << 24);
          break;
        }
        case PF_L:
          // Multiplying by 0x010101 copies the grey byte into B, G and R: 0x80 gives 0xFF808080.
          out.push_back(row[x] * 0x010101u | 0xFF000000u);
          break;
        case PF_WL: {
          uint16_t s;
          std::memcpy(&s, row + 2 * static_cast<size_t>(x), 2);
          out.push_back((s >> 8) * 0x010101u | 0xFF000000u);
          break;
        }
        case PF_FL: {
          float s;
          std::memcpy(&s, row + 4 * static_cast<size_t>(x), 4);
          out.push_back(f8(s) * 0x010101u | 0xFF000000u);
          break;
        }
        case PF_CLUT:
          // The palette entry is taken as the packed pixel, and the index byte selects it
          // directly.
          out.push_back(image->Palette()[row[x]]);
          break;
        default:
          // An unknown format is recorded as a failure and returns the pixels converted so far, so
          // the vector is then shorter than width times height.
          ADD_FAILURE() << "unexpected pixel format " << int(image->Format());
          return out;
      }
    }
  }
  return out;
}

// The samples of a 16-bit image (grey: one per pixel; colour: B, G, R, A per pixel).
std::vector<uint16_t> Decoded::Words() const {
  std::vector<uint16_t> out;
  // Only 16-bit formats are read; any other format gives an empty vector. Samples keep their
  // stored values without scaling.
  if (!image || (image->Format() != PF_WL && image->Format() != PF_WBGRA)) return out;
  // Samples per row: width for grey, and four times width for B, G, R, A.
  const size_t n = image->Width() * size_t{image->Format() == PF_WL ? 1u : 4u};
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (size_t i = 0; i < n; ++i) {
      uint16_t s;
      std::memcpy(&s, row + 2 * i, 2);
      out.push_back(s);
    }
  }
  return out;
}

// The samples of a float image (grey: one per pixel; colour: B, G, R, A per pixel).
std::vector<float> Decoded::Floats() const {
  std::vector<float> out;
  // Only float formats are read, and values are returned as stored, without clamping.
  if (!image || (image->Format() != PF_FL && image->Format() != PF_FBGRA)) return out;
  const size_t n = image->Width() * size_t{image->Format() == PF_FL ? 1u : 4u};
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (size_t i = 0; i < n; ++i) {
      float s;
      std::memcpy(&s, row + 4 * i, 4);
      out.push_back(s);
    }
  }
  return out;
}

// The palette indexes of a palette image, rows top-down.
std::vector<uint8_t> Decoded::Indexes() const {
  std::vector<uint8_t> out;
  // Only Width bytes are copied from each row, so any row padding is left out.
  if (!image || image->Format() != PF_CLUT) return out;
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    out.insert(out.end(), row, row + image->Width());
  }
  return out;
}

std::vector<uint8_t> Decoded::Bytes() const {
  std::vector<uint8_t> out;
  if (!image) return out;
  // Rows are joined without the padding RowBytes may have: width times BytesPerPixel bytes each.
  const size_t rowBytes = size_t{image->Width()} * BytesPerPixel(image->Format());
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

// Creates an image that fits the reader, then reads into it. d.read holds the result of whichever
// step stopped, or of ReadImage when both succeed.
void ReadImageInto(Decoded& d, bool allFrames) {
  d.read = CreateImageForReader(d.reader, &d.image, false, false);
  if (Failed(d.read)) return;
  d.read = d.reader->ReadImage(d.image, allFrames, nullptr, nullptr);
}

void ReadThrough(Decoded& d, bool allFrames) {
  // When ReadInfo fails, no image is created and d.read keeps its initial value.
  d.info = d.reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  ReadImageInto(d, allFrames);
}

// The pixel count is formed in 64 bits so it cannot wrap: 70000 x 70000 is 4.9e9, past the 32-bit
// range. Larger images are refused with RG_NOTHING_TO_DO and get no image. asBgra asks the reader
// to fill a BGRA image instead of its own format.
void ReadLimited(Decoded& d, bool asBgra, uint64_t maxPixels) {
  d.info = d.reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  if (uint64_t{d.reader->GetWidth()} * d.reader->GetHeight() > maxPixels) {
    d.read = RG_NOTHING_TO_DO;
    return;
  }
  const PixelFormat format = asBgra ? PixelFormat{PF_BGRA} : d.reader->GetPixelFormat();
  d.image = CreateImage(format, d.reader->GetWidth(), d.reader->GetHeight(), false);
  // A null image from CreateImage is reported as out of memory.
  if (!d.image) {
    d.read = RG_E_OUTOFMEMORY;
    return;
  }
  d.read = d.reader->ReadImage(d.image, false, nullptr, nullptr);
}

namespace {
// Builds a memory block from the bytes, with the size cut to 32 bits. It probes the block and only
// creates a reader if the probe succeeds. A failed allocation lands in probe, and a missing reader
// lands in info.
bool OpenBlock(Decoded& d, const FormatEntry* entry, const uint8_t* data, size_t size,
               const char16_t* name) {
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), name);
  if (!source) {
    d.probe = RG_E_OUTOFMEMORY;
    return false;
  }
  d.probe = entry->probe(source);
  if (Failed(d.probe)) {
    source->Release();
    return false;
  }
  d.reader = entry->createReader(source, entry);
  // This function's reference to the block is dropped whatever createReader returned.
  source->Release();
  if (!d.reader) {
    d.info = RG_E_OUTOFMEMORY;
    return false;
  }
  return true;
}
}  // namespace

// Opens without reading, so a test can call ReadInfo, ReadLimited or ReadImageInto itself.
bool OpenBytes(Decoded& d, const FormatEntry* entry, const std::vector<uint8_t>& bytes,
               const char16_t* name) {
  return OpenBlock(d, entry, bytes.data(), bytes.size(), name);
}

// There is no probe step here, so probe is set to RG_OK to let OkExact pass. OpenImageFile picks
// the format, and its result goes into info.
bool OpenFile(Decoded& d, const std::string& path) {
  d.probe = RG_OK;
  d.info = OpenImageFile(&d.reader, plat::FromUtf8(path).c_str(), true, nullptr);
  return Succeeded(d.info);
}

// Reads every frame (allFrames true).
Decoded DecodeBytes(const FormatEntry* entry, const std::vector<uint8_t>& bytes,
                    const char16_t* name) {
  Decoded d;
  if (OpenBlock(d, entry, bytes.data(), bytes.size(), name)) ReadThrough(d, true);
  return d;
}

// An empty vector may return a null data(), so kNothing's address is passed with size 0. Only the
// first frame is read (allFrames false).
Decoded DecodeWith(const FormatEntry* entry, const std::vector<uint8_t>& bytes,
                   const char16_t* name) {
  static const uint8_t kNothing[1] = {0};
  Decoded d;
  if (OpenBlock(d, entry, bytes.empty() ? kNothing : bytes.data(), bytes.size(), name))
    ReadThrough(d, false);
  return d;
}

// ReadInfo is not called here; only OpenImageFile's result and the image read are recorded.
Decoded DecodeFile(const std::string& path, bool allFrames) {
  Decoded d;
  if (OpenFile(d, path)) ReadImageInto(d, allFrames);
  return d;
}

// The whole path, converted to UTF-16, is passed as the extension argument, so the registry's
// lookup picks the writer from the path itself.
EngineResult WriteFile(rgImage* image, const std::string& path, const char16_t* option,
                       ColorFormat mask, uint32_t* bits) {
  const std::u16string wpath = plat::FromUtf8(path);
  return WriteWith(wpath.c_str(), image, path, option, mask, bits);
}

EngineResult WriteWith(const char16_t* extension, rgImage* image, const std::string& path,
                       const char16_t* option, ColorFormat mask, uint32_t* bits, bool allFrames) {
  rgIFileWriter* writer = nullptr;
  // The index found is passed straight to CreateWriterForFile.
  const int32_t index = g_FormatRegistry.FindFormatByExtension(extension, true);
  EngineResult r =
      g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), index);
  if (Failed(r)) return r;
  // The writer is released whether Write succeeded or not, and Write's result is returned.
  r = writer->Write(image, option, mask, 0, allFrames, 0, bits);
  writer->Release();
  return r;
}

// ---- pictures -----------------------------------------------------------------------------------
std::vector<uint32_t> TestPattern(uint32_t width, uint32_t height) {
  // Red ramps from 0 at the left to 255 at the right, green from top to bottom, and alpha is
  // opaque; with width 5, x = 2 gives 2 * 255 / 4 = 127. A width or height of 1 divides by 1
  // instead of 0.
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t r = (x * 255) / (width > 1 ? width - 1 : 1);
      const uint32_t g = (y * 255) / (height > 1 ? height - 1 : 1);
      // Blue alternates in blocks 3 pixels wide and 2 tall: (0,0) gives (0 + 0) & 1 = 0, so blue
      // is 0; (3,0) gives 1, so blue is 0xE0.
      const uint32_t b = ((x / 3 + y / 2) & 1) ? 0xE0 : (x * 37 + y * 11) & 0xFF;
      out[static_cast<size_t>(y) * width + x] = b | g << 8 | r << 16 | 0xFF000000u;
    }
  }
  return out;
}

// pixels must hold width * height values, row after row with no padding. Each row is copied
// separately into the image's own row storage, and the alpha mode is set afterwards.
rgImage* MakeBgraImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels,
                              AlphaMode alpha) {
  rgImage* image = CreateImage(PF_BGRA, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image->RowBytes(y), pixels.data() + static_cast<size_t>(y) * width, 4 * width);
  image->SetAlphaMode(alpha);
  return image;
}

rgImage* MakeClutImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                              const std::vector<uint32_t>& palette) {
  rgImage* image = CreateImage(PF_CLUT, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image->RowBytes(y), indexes.data() + static_cast<size_t>(y) * width, width);
  // A palette of fewer than 256 entries is filled up to 256 with opaque black, 0xFF000000.
  std::vector<uint32_t> full(256, 0xFF000000u);
  std::copy(palette.begin(), palette.end(), full.begin());
  image->GetIImage_CLUT()->SetPalette(full.data(), 256);
  return image;
}

// grey must hold width * height bytes, row after row, one per pixel.
rgImage* MakeGreyImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& grey) {
  rgImage* image = CreateImage(PF_L, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image->RowBytes(y), grey.data() + static_cast<size_t>(y) * width, width);
  return image;
}

// Gives the same ramps and blue blocks as TestPattern, but as R, G, B bytes with no alpha; the
// uint8_t cast does the job of the & 0xFF there.
std::vector<uint8_t> RgbPattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      out.push_back(uint8_t((x * 255) / (width > 1 ? width - 1 : 1)));
      out.push_back(uint8_t((y * 255) / (height > 1 ? height - 1 : 1)));
      out.push_back(((x / 3 + y / 2) & 1) ? 0xE0 : uint8_t(x * 37 + y * 11));
    }
  return out;
}


// ---- PNM / PAM / PFM files of the tools ---------------------------------------------------------

namespace {
// The next header token, skipping blanks and comments.
bool Token(const std::vector<uint8_t>& b, size_t& pos, std::string& out) {
  // A '#' skips to the end of the line, and the newline is then skipped as a blank. The token runs
  // up to the next blank, and pos is left on that blank. The result is false when the data ends
  // before a token.
  out.clear();
  while (pos < b.size()) {
    if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
    } else if (std::isspace(b[pos])) {
      ++pos;
    } else {
      break;
    }
  }
  while (pos < b.size() && !std::isspace(b[pos])) out.push_back(static_cast<char>(b[pos++]));
  return !out.empty();
}
}  // namespace


// Parses binary P4, P5, P6 and P7 files into packed BGRA pixels scaled to 8 bits, unscaled packed
// samples and raw samples. Any unknown kind, bad header or short data returns with ok false,
// though kind is set early.
Pnm ReadPnm(const std::string& path) {
  Pnm p;
  const std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 3 || b[0] != 'P') return p;
  const char kind = static_cast<char>(b[1]);
  p.kind = kind;
  size_t pos = 2;
  std::string t;
  uint32_t depth = 0;
  if (kind == '7') {
    // P7 headers are key and value pairs up to ENDHDR. An unknown key is skipped as one token, and
    // the TUPLTYPE value is read and dropped. A depth of 2 (grey and alpha) or 4 (RGBA) means
    // alpha.
    while (Token(b, pos, t) && t != "ENDHDR") {
      std::string v;
      if (t == "WIDTH" && Token(b, pos, v))
        p.width = std::stoul(v);
      else if (t == "HEIGHT" && Token(b, pos, v))
        p.height = std::stoul(v);
      else if (t == "DEPTH" && Token(b, pos, v))
        depth = std::stoul(v);
      else if (t == "MAXVAL" && Token(b, pos, v))
        p.maxval = std::stoul(v);
      else if (t == "TUPLTYPE")
        Token(b, pos, v);
    }
    ++pos;  // the newline behind ENDHDR
    p.hasAlpha = depth == 2 || depth == 4;
  } else if (kind == '4' || kind == '5' || kind == '6') {
    if (!Token(b, pos, t)) return p;
    p.width = std::stoul(t);
    if (!Token(b, pos, t)) return p;
    p.height = std::stoul(t);
    if (kind == '4') {
      p.maxval = 1;
    } else {
      if (!Token(b, pos, t)) return p;
      p.maxval = std::stoul(t);
    }
    ++pos;  // one blank behind the header
    depth = kind == '6' ? 3 : 1;
  } else {
    return p;
  }
  p.depth = depth;
  // Zero sizes, a maxval of 0 or above 65535, and depths outside 1 to 4 leave ok false.
  if (!p.width || !p.height || !p.maxval || p.maxval > 65535 || depth < 1 || depth > 4) return p;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  p.bgra.resize(n);
  p.samples.resize(n);
  // A maxval above 255 means two bytes per sample, high byte first.
  const uint32_t bytesPerSample = p.maxval > 255 ? 2 : 1;
  // Maps 0..maxval onto 0..255 with rounding: with maxval 1023, v = 512 gives (130560 + 511) /
  // 1023 = 128.
  auto scale = [&](uint32_t v) { return (v * 255 + p.maxval / 2) / p.maxval; };
  if (kind == '4') {
    // P4 rows are padded to whole bytes with the most significant bit first, and a set bit is
    // black; width 10 gives 2 bytes per row.
    const size_t rowBytes = (p.width + 7) / 8;
    if (b.size() < pos + rowBytes * p.height) return p;
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        const bool black = (b[pos + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        p.bgra[y * p.width + x] = black ? 0xFF000000u : 0xFFFFFFFFu;
        // The sample 0 or 1 is repeated into B, G and R, and the alpha byte stays 0.
        p.samples[y * p.width + x] = black ? 0u : 0x010101u;
        // raw gets one entry per pixel: 1 for black, 0 for white.
        p.raw.push_back(black ? 1 : 0);
      }
    p.ok = true;
    return p;
  }
  // The data after the header must hold every sample; otherwise ok stays false.
  if (b.size() < pos + n * depth * bytesPerSample) return p;
  for (size_t i = 0; i < n; ++i) {
    // Alpha starts at maxval, so files without an alpha channel come out opaque.
    uint32_t s[4] = {0, 0, 0, p.maxval};
    for (uint32_t c = 0; c < depth; ++c) {
      const size_t at = pos + (i * depth + c) * bytesPerSample;
      s[c] = bytesPerSample == 2 ? (uint32_t(b[at]) << 8 | b[at + 1]) : b[at];
      // raw keeps every sample unscaled, in file order.
      p.raw.push_back(static_cast<uint16_t>(s[c]));
    }
    uint32_t r, g, bl, a;
    if (depth <= 2) {
      r = g = bl = s[0];
      a = depth == 2 ? s[1] : p.maxval;
    } else {
      r = s[0];
      g = s[1];
      bl = s[2];
      a = depth == 4 ? s[3] : p.maxval;
    }
    p.bgra[i] = scale(bl) | scale(g) << 8 | scale(r) << 16 | scale(a) << 24;
    // Unscaled samples are packed only up to maxval 255, because wider values do not fit a byte;
    // for deeper files samples stays zero.
    if (p.maxval <= 255) p.samples[i] = bl | g << 8 | r << 16 | a << 24;
  }
  p.ok = true;
  return p;
}

// Reads the file and passes its bytes to ParsePnmSamples.
PnmSamples ReadPnmSamples(const std::string& path) { return ParsePnmSamples(ReadFileBytes(path)); }

// Returns every sample unconverted in file order for P5, P6 and P7 (not P4). ok stays false on any
// bad header or short data.
PnmSamples ParsePnmSamples(const std::vector<uint8_t>& b) {
  PnmSamples p;
  if (b.size() < 3 || b[0] != 'P') return p;
  const char kind = static_cast<char>(b[1]);
  size_t pos = 2;
  std::string t;
  if (kind == '7') {
    while (Token(b, pos, t) && t != "ENDHDR") {
      std::string v;
      if (t == "WIDTH" && Token(b, pos, v)) p.width = std::stoul(v);
      else if (t == "HEIGHT" && Token(b, pos, v)) p.height = std::stoul(v);
      else if (t == "DEPTH" && Token(b, pos, v)) p.depth = std::stoul(v);
      else if (t == "MAXVAL" && Token(b, pos, v)) p.maxval = std::stoul(v);
      else if (t == "TUPLTYPE") Token(b, pos, v);
    }
    // Skips the single newline after ENDHDR.
    ++pos;
  } else if (kind == '5' || kind == '6') {
    if (!Token(b, pos, t)) return p;
    p.width = std::stoul(t);
    if (!Token(b, pos, t)) return p;
    p.height = std::stoul(t);
    if (!Token(b, pos, t)) return p;
    p.maxval = std::stoul(t);
    ++pos;
    p.depth = kind == '6' ? 3 : 1;
  } else {
    return p;
  }
  if (!p.width || !p.height || !p.maxval || p.maxval > 65535 || p.depth < 1 || p.depth > 4)
    return p;
  // Sample count: width times height times depth.
  const size_t n = size_t{p.width} * p.height * p.depth;
  const size_t bps = p.maxval > 255 ? 2 : 1;
  if (b.size() < pos + n * bps) return p;
  p.samples.resize(n);
  for (size_t i = 0; i < n; ++i)
    p.samples[i] = bps == 2 ? (uint32_t{b[pos + 2 * i]} << 8 | b[pos + 2 * i + 1]) : b[pos + i];
  p.ok = true;
  return p;
}


// 'F' means three channels and 'f' one. A negative scale token means little-endian samples; its
// size is not used. Rows are turned over so samples come out top row first.
Pfm ReadPfm(const std::string& path) {
  Pfm p;
  const std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 3 || b[0] != 'P' || (b[1] != 'F' && b[1] != 'f')) return p;
  p.channels = b[1] == 'F' ? 3 : 1;
  size_t pos = 2;
  std::string w, h, s;
  if (!Token(b, pos, w) || !Token(b, pos, h) || !Token(b, pos, s)) return p;
  // Skips the single blank after the scale token.
  ++pos;
  p.width = std::stoul(w);
  p.height = std::stoul(h);
  const bool little = std::stod(s) < 0;
  const size_t n = size_t{p.width} * p.height * p.channels;
  if (b.size() < pos + 4 * n) return p;
  p.samples.resize(n);
  const size_t rowSamples = size_t{p.width} * p.channels;
  for (uint32_t y = 0; y < p.height; ++y) {
    for (size_t i = 0; i < rowSamples; ++i) {
      const uint8_t* q = &b[pos + 4 * (y * rowSamples + i)];
      // The four bytes are assembled in the file's byte order, and memcpy reinterprets them as a
      // float.
      uint32_t v = little ? (q[0] | q[1] << 8 | q[2] << 16 | uint32_t{q[3]} << 24)
                          : (uint32_t{q[0]} << 24 | q[1] << 16 | q[2] << 8 | q[3]);
      float f;
      std::memcpy(&f, &v, 4);
      // PFM stores the bottom row first.
      p.samples[(p.height - 1 - y) * rowSamples + i] = f;
    }
  }
  p.ok = true;
  return p;
}

// Writes an 8-bit P6 file: alpha is dropped, and R, G, B are taken from bits 16, 8 and 0 of each
// packed pixel.
void WritePpm(const std::string& path, uint32_t width, uint32_t height,
                     const std::vector<uint32_t>& bgra) {
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  for (uint32_t v : bgra) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  WriteFileBytes(path, out);
}

// A P7 RGB_ALPHA file of the BGRA pixels.
void WritePam(const std::string& path, uint32_t width, uint32_t height,
                     const std::vector<uint32_t>& bgra) {
  const std::string header = "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " +
                             std::to_string(height) +
                             "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n";
  std::vector<uint8_t> out(header.begin(), header.end());
  for (uint32_t v : bgra) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
    // Alpha is written last, after R, G and B, as RGB_ALPHA orders them.
    out.push_back(uint8_t(v >> 24));
  }
  WriteFileBytes(path, out);
}

// channels 3 writes a P6 header, and any other value writes P5. The samples are appended as given,
// so they must already be in PNM order.
void WritePnm(const std::string& path, uint32_t width, uint32_t height, uint32_t channels,
                     const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  PutText(out, std::string(channels == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                   std::to_string(height) + "\n255\n");
  out.insert(out.end(), samples.begin(), samples.end());
  WriteFileBytes(path, out);
}


// "im" runs the kConvert command, "gm" runs GraphicsMagick, and any other name falls through to
// Python with PIL. The result only reflects the command's exit status.
bool ToolToPam(const std::string& tool, const std::string& path, const std::string& pam) {
  // ImageMagick keeps a file's orientation as a tag unless asked to apply it, and writes PAM at
  // the file's own depth unless given one (its 5-bit output rounds down).
  if (tool == "im")
    return RunShell(std::string(kConvert) + " " + path + " -auto-orient -depth 8 pam:" + pam);
  // GraphicsMagick packs bilevel PAM samples into bits, which no PAM reader expects: it writes
  // a PPM (no alpha) instead, which the PAM readers here take as well.
  if (tool == "gm") return RunShell("gm convert " + path + " -depth 8 ppm:" + pam);
  // Without a Python that can import PIL, the conversion fails.
  const std::string py = PythonWithPil();
  if (py.empty()) return false;
  const std::string script =
      "from PIL import Image; im = Image.open('" + path + "').convert('RGBA'); "
      "f = open('" + pam + "', 'wb'); "
      "f.write(b'P7\\nWIDTH %d\\nHEIGHT %d\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n' % im.size); "
      "f.write(im.tobytes())";
  // PIL's RGBA bytes are R, G, B, A per pixel, row by row, which matches the RGB_ALPHA header.
  // im.size supplies width and height for the two %d.
  return RunShell(py + " -c \"" + script + "\"");
}

// Mirrors ToolToPam's choice of decoder for the same tool name.
bool HaveDecoder(const std::string& tool) {
  if (tool == "im") return HaveTool(kConvert);
  if (tool == "gm") return HaveTool("gm");
  return !PythonWithPil().empty();
}

// ---- comparing ----------------------------------------------------------------------------------

size_t CountDifferences(const std::vector<uint32_t>& ours, const std::vector<uint32_t>& theirs,
                        uint32_t width, uint32_t mask, const std::string& what) {
  // A size mismatch is reported, and the sum of both sizes is returned, so the count is never
  // zero.
  if (ours.size() != theirs.size()) {
    ADD_FAILURE() << what << ": " << ours.size() << " pixels against " << theirs.size();
    return ours.size() + theirs.size();
  }
  size_t differing = 0, first = 0;
  for (size_t i = 0; i < ours.size(); ++i) {
    // The mask picks the bits compared; for example, 0x00FFFFFF ignores alpha.
    if ((ours[i] & mask) != (theirs[i] & mask)) {
      if (!differing) first = i;
      ++differing;
    }
  }
  if (differing) {
    // The first differing pixel is reported as x,y: with width 10, index 23 gives 3,2. Both values
    // are printed in hex.
    ADD_FAILURE() << what << ": " << differing << " pixels differ, first at " << first % width
                  << "," << first / width << " ours " << std::hex << ours[first] << " theirs "
                  << theirs[first];
  }
  return differing;
}

}  // namespace fmttest
