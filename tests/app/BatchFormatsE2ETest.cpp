// Every writer of the format registry driven through the built program the way a user runs it:
// `calvix -SILENT preset.cvp folder`, one output row per writer option and colour format, eight
// rows per preset. Each written file is checked by its name, by the batch log, by our own reader
// (size, depth and pixels) and, where an outside reader is installed, by that reader against the
// source's pixels. The formats come from the registry at run time; the table below holds what is
// particular to a format (its outside reader, its tolerances, its depths as read back).
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "AppTestSupport.h"
#include "ProgramRunner.h"
#include "ProgramTestSupport.h"
#include "app/Batch.h"
#include "core/foundation/ColorFormat.h"
#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace {

using apptest::AppTest;
namespace fs = std::filesystem;

constexpr uint32_t kWidth = 37, kHeight = 23;
constexpr int kRowsPerRun = 8;

// The source picture: smooth colour ramps (so that palettes and JPEG stay close) under an alpha
// ramp from opaque at the left to mostly transparent at the right.
void SourcePixel(uint32_t x, uint32_t y, uint8_t rgba[4]) {
  rgba[0] = static_cast<uint8_t>(x * 7);
  rgba[1] = static_cast<uint8_t>(y * 11);
  rgba[2] = static_cast<uint8_t>(40 + (x + y) * 3);
  rgba[3] = static_cast<uint8_t>(255 - x * 6);
}

// Pixels as R, G, B, A bytes, rows from the top.
struct Pixels {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgba;
};

Pixels SourcePixels() {
  Pixels p{kWidth, kHeight, std::vector<uint8_t>(size_t{kWidth} * kHeight * 4)};
  for (uint32_t y = 0; y < kHeight; ++y)
    for (uint32_t x = 0; x < kWidth; ++x) SourcePixel(x, y, &p.rgba[(size_t{y} * kWidth + x) * 4]);
  return p;
}

// ---- Colour formats ----------------------------------------------------------------------------

constexpr ColorFormat kColorFlags[] = {CF_2,      CF_4,     CF_8,      CF_16,     CF_32,
                                       CF_64,     CF_128,   CF_256,    CF_GRAY8,  CF_RGB15,
                                       CF_RGBA16, CF_RGB24, CF_RGBA32, CF_GRAY16, CF_RGB48,
                                       CF_RGBA64, CF_GRAYF, CF_RGBF,   CF_RGBAF};

bool IsPalette(ColorFormat c) { return (c & CF_PALETTES) != 0; }
bool IsGray(ColorFormat c) { return c == CF_GRAY8 || c == CF_GRAY16 || c == CF_GRAYF; }
bool HasAlpha(ColorFormat c) {
  return c == CF_RGBA16 || c == CF_RGBA32 || c == CF_RGBA64 || c == CF_RGBAF;
}
uint32_t FormatBits(ColorFormat c) {
  uint32_t bits = 0;
  GetColorFormatName(c, &bits);
  return bits;
}

// How close a decoded picture must be to the source: the largest error of a colour channel
// (255: not bounded), of alpha (-1: alpha not compared), and the largest mean colour error.
struct Tolerance {
  int colour = 0;
  int alpha = -1;
  double mean = 0;
};

// What the colour format alone allows: full-depth formats are exact (16-bit and float samples
// brought to 8 bits round once), 5-bit channels lose three bits, a palette of n colours holds
// the ramps only roughly.
Tolerance ColorTolerance(ColorFormat c) {
  if (IsPalette(c)) {
    static const double kMean[9] = {0, 128, 48, 32, 24, 16, 12, 8, 5};
    const uint32_t bits = FormatBits(c);
    return {255, -1, kMean[bits <= 8 ? bits : 8]};
  }
  if (c == CF_RGB15) return {8, -1, 4};
  if (c == CF_RGBA16) return {8, 128, 4};
  if (c == CF_RGB24 || c == CF_RGBA32 || c == CF_GRAY8) return {0, HasAlpha(c) ? 0 : -1, 0};
  return {1, HasAlpha(c) ? 1 : -1, 0.5};
}

// ---- What is particular to a format ------------------------------------------------------------

// The outside reader of a format. kMagickLinear: ImageMagick hands the samples of float files
// over as they are, in linear light. kPcxToPpm: netpbm's reader, which (like ours) shows a 1-bit
// PCX in black and white, whereas ImageMagick inverts it.
enum class Tool { kNone, kMagick, kMagickLinear, kPil, kPcxToPpm };

// The bit depth our reader reports for raw images: 8 per channel whatever the sample size.
constexpr int kEightPerChannel = -1;

// A format's expectations; option and color narrow a row to some of its cases (empty / 0: all).
struct FormatExpectation {
  const char* key;           // registry extension of the writable entry
  const char* optionPrefix;  // the writer option the row is for ("" = every option)
  ColorFormat color;         // the colour format the row is for (0 = every one)
  Tool tool;                 // the outside reader that must read the file
  int bits;                  // bit depth our reader reports (0: the colour format's)
  bool lossy;                // tolerance below widens the colour format's
  Tolerance tolerance;
  bool powerOfTwo = false;  // the writer stretches the picture to power-of-two sides: the
                            // outside reader's pixels are compared with our reader's
};

// Looked up first to last: the first row whose key, option and colour match a case holds its
// expectations. A format without a row is read back by our reader only.
const FormatExpectation kExpectations[] = {
    // BMP and TGA files store 15-bit colour in 16-bit pixels.
    {"bmp", "", CF_RGB15, Tool::kMagick, 16, false, {}},
    {"bmp", "", 0, Tool::kMagick, 0, false, {}},
    {"jpg", "", 0, Tool::kMagick, 0, true, {48, -1, 4}},
    // ImageMagick reads no indexed PSD (not even its own).
    {"psd", "", CF_256, Tool::kPil, 0, false, {}},
    {"psd", "", CF_GRAYF, Tool::kMagickLinear, 0, false, {}},
    {"psd", "", CF_RGBF, Tool::kMagickLinear, 0, false, {}},
    {"psd", "", 0, Tool::kMagick, 0, false, {}},
    // Depths as the reader reports DXT blocks; ImageMagick reads no premultiplied DXT2 / DXT4.
    {"dds", "DXT1", 0, Tool::kMagick, 23, false, {}, true},
    {"dds", "DXT2", 0, Tool::kNone, 26, false, {}, true},
    {"dds", "DXT3", 0, Tool::kMagick, 30, false, {}, true},
    {"dds", "DXT4", 0, Tool::kNone, 26, false, {}, true},
    {"dds", "DXT5", 0, Tool::kMagick, 30, false, {}, true},
    {"dds", "Uncomp", 0, Tool::kMagick, 0, false, {}, true},
    {"tga", "", CF_RGB15, Tool::kMagick, 16, false, {}},
    {"tga", "", 0, Tool::kMagick, 0, false, {}},
    // Two colours are one 8-bit plane with the palette at the end, which ImageMagick reads too.
    {"pcx", "", CF_2, Tool::kMagick, 8, false, {}},
    {"pcx", "", 0, Tool::kPcxToPpm, 0, false, {}},
    {"ras", "", CF_2, Tool::kMagick, 8, false, {}},
    {"ras", "", 0, Tool::kMagick, 0, false, {}},
    {"raw", "", 0, Tool::kNone, kEightPerChannel, false, {}},
    // RGBE: one exponent for three 8-bit mantissas, so that small channels beside a large one
    // lose precision; read as 32-bit pixels.
    {"hdr", "", 0, Tool::kMagick, 32, true, {24, -1, 2}},
    // ImageMagick stretches float FITS data to its own minimum and maximum.
    {"fits", "", CF_GRAYF, Tool::kNone, 0, false, {}},
    {"fits", "", 0, Tool::kMagick, 0, false, {}},
    {"png", "", 0, Tool::kMagick, 0, false, {}},
    {"gif", "", 0, Tool::kMagick, 0, false, {}},
    {"tiff", "JPEG", 0, Tool::kMagick, 0, true, {48, -1, 4}},
    // LogLuv: 16-bit LogL grey, 32-bit LogLuv colour, whose 8-bit chroma leaves a small channel
    // beside a large one coarse (in sRGB terms); libtiff's conversion to 8 bits is its own tone
    // mapping, so no outside reader.
    {"tiff", "SGI LogLuv", CF_GRAYF, Tool::kNone, 16, true, {4, -1, 1.5}},
    {"tiff", "SGI LogLuv", CF_RGBF, Tool::kNone, 32, true, {40, -1, 1.5}},
    {"tiff", "", CF_GRAYF, Tool::kMagickLinear, 0, false, {}},
    {"tiff", "", CF_RGBF, Tool::kMagickLinear, 0, false, {}},
    {"tiff", "", CF_RGBAF, Tool::kMagickLinear, 0, false, {}},
    {"tiff", "", 0, Tool::kMagick, 0, false, {}},
};

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

const FormatExpectation* FindExpectation(const std::string& key, const std::string& option,
                                         ColorFormat color) {
  for (const FormatExpectation& e : kExpectations)
    if (key == e.key && StartsWith(option, e.optionPrefix) && (e.color == 0 || e.color == color))
      return &e;
  return nullptr;
}

// ---- One output row ----------------------------------------------------------------------------

struct Case {
  int32_t formatIndex = -1;  // registry index of the writable entry
  std::string key;           // its extension
  std::string description;
  std::string option;  // writer option ("sub-format")
  ColorFormat color = 0;
  uint8_t paramKind = WPK_NONE;

  std::string Name() const { return key + " / " + option + " / " + Utf8ColorName(); }
  std::string Utf8ColorName() const { return plat::ToUtf8(GetColorFormatName(color, nullptr)); }
  // The parameter a fresh row of this kind starts with (the stored defaults).
  int Parameter() const {
    switch (paramKind) {
      case WPK_QUALITY: return 75;
      case WPK_FACTOR: return 10;
      case WPK_SIZE_KB: return 50;
      default: return 0;
    }
  }
  // The folder the batch writes the row into when every row has one of its own.
  std::string SubDirectory() const {
    std::string name = description + " - " + option;
    if (Parameter() > 0) name += " " + std::to_string(Parameter());
    name += " - " + Utf8ColorName();
    for (char& c : name) {
      switch (c) {
        case '"': c = '\''; break;
        case '*': c = 'x'; break;
        case '<': c = '('; break;
        case '>': c = ')'; break;
        case '/':
        case '\\':
        case ':':
        case '?':
        case '|': c = ','; break;
        default: break;
      }
    }
    return name;
  }
};

// Every (writable entry, writer option, colour format) of the registry, in registry order. The
// application tests' own entries are left out: the program does not have them. They are all named
// "zz..." so that they sort behind every real format, which keeps a real entry's index the same
// in this process and in the program.
std::vector<Case> RegistryCases() {
  std::vector<Case> cases;
  const char16_t* extension = nullptr;
  const char16_t* description = nullptr;
  for (int32_t index = 0; g_FormatRegistry.NextWritableFormat(&index, &extension, &description);
       ++index) {
    if (std::u16string_view(extension).substr(0, 2) == u"zz") continue;
    const char16_t* option = nullptr;
    uint32_t mask = 0;
    uint8_t kind = 0;
    for (int32_t o = 0; g_FormatRegistry.GetWriterOption(index, o, &option, &mask, &kind); ++o) {
      Case c;
      c.formatIndex = index;
      c.key = plat::ToUtf8(extension);
      c.description = plat::ToUtf8(description);
      c.option = plat::ToUtf8(option);
      c.paramKind = kind;
      for (ColorFormat flag : kColorFlags) {
        if (!(mask & flag)) continue;
        c.color = flag;
        cases.push_back(c);
      }
    }
  }
  return cases;
}

// ---- Running the program -----------------------------------------------------------------------

using apptest::RunProgram;
using apptest::RunResult;

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

std::string ReadBinary(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool HaveTool(const char* name) {
  const std::string command = std::string("command -v ") + name + " >/dev/null 2>&1";
  return std::system(command.c_str()) == 0;
}

// ---- Reading the written files -----------------------------------------------------------------

// What our own reader makes of a file: the reader's size and depth, and the first frame's
// pixels brought to 8-bit RGBA.
struct OwnRead {
  EngineResult result = RG_E_GENERAL;
  uint32_t bits = 0;
  Pixels pixels;
};

OwnRead ReadWithOwnReader(const std::string& path) {
  OwnRead r;
  rgIFileReader* reader = nullptr;
  // With the other entries tried too, as the batch reads: ".ras" names both CALS and Sun raster
  // files, and the CALS entry, which sorts first, rejects a Sun file.
  r.result = OpenImageFile(&reader, plat::FromUtf8(path).c_str(), true, nullptr);
  if (Failed(r.result) || !reader) return r;
  r.bits = reader->GetBitsPerPixel();
  rgImage* image = nullptr;
  r.result = CreateImageForReader(reader, &image, false, false);
  if (Succeeded(r.result)) r.result = reader->ReadImage(image, false, nullptr, nullptr);
  if (Succeeded(r.result)) {
    rgImage* bgra = image->Clone(false, false, 0, PF_BGRA);
    if (!bgra) {
      r.result = RG_E_OUTOFMEMORY;
    } else {
      r.pixels.width = bgra->Width();
      r.pixels.height = bgra->Height();
      r.pixels.rgba.resize(size_t{r.pixels.width} * r.pixels.height * 4);
      for (uint32_t y = 0; y < r.pixels.height; ++y) {
        const uint8_t* row = bgra->RowBytes(y);
        for (uint32_t x = 0; x < r.pixels.width; ++x) {
          uint8_t* out = &r.pixels.rgba[(size_t{y} * r.pixels.width + x) * 4];
          out[0] = row[4 * x + 2];
          out[1] = row[4 * x + 1];
          out[2] = row[4 * x];
          out[3] = row[4 * x + 3];
        }
      }
      bgra->Release();
    }
  }
  if (image) image->Release();
  reader->Release();
  return r;
}

// The Python interpreter that has PIL, or empty (looked for once).
const std::string& PythonWithPil() {
  static const std::string python = [] {
    for (const char* name : {"/usr/bin/python3", "python3"}) {
      const std::string command = std::string(name) + " -c 'import PIL' >/dev/null 2>&1";
      if (std::system(command.c_str()) == 0) return std::string(name);
    }
    return std::string();
  }();
  return python;
}

bool ToolInstalled(Tool tool) {
  static const bool magick = HaveTool("convert-im6.q16");
  static const bool pcxToPpm = HaveTool("pcxtoppm");
  switch (tool) {
    case Tool::kMagick:
    case Tool::kMagickLinear: return magick;
    case Tool::kPil: return !PythonWithPil().empty();
    case Tool::kPcxToPpm: return pcxToPpm && magick;  // the PPM goes through ImageMagick
    case Tool::kNone: break;
  }
  return false;
}

const char* ToolName(Tool tool) {
  switch (tool) {
    case Tool::kMagick:
    case Tool::kMagickLinear: return "ImageMagick";
    case Tool::kPil: return "PIL";
    case Tool::kPcxToPpm: return "pcxtoppm";
    case Tool::kNone: break;
  }
  return "none";
}

// The first picture of a file as ImageMagick decodes it (in its stored orientation), in 8-bit
// RGBA; empty when it cannot.
Pixels ReadWithMagick(const std::string& path, const std::string& work) {
  Pixels p;
  const std::string size = work + "/magick.size", raw = work + "/magick.rgba";
  fs::remove(size);
  fs::remove(raw);
  const std::string command = "convert-im6.q16 '" + path +
                              "[0]' -auto-orient -depth 8 -write rgba:'" + raw +
                              "' -format '%w %h' info:'" + size + "' >/dev/null 2>&1";
  if (std::system(command.c_str()) != 0) return p;
  unsigned w = 0, h = 0;
  if (std::sscanf(ReadBinary(size).c_str(), "%u %u", &w, &h) != 2) return p;
  std::string bytes = ReadBinary(raw);
  if (bytes.size() != size_t{w} * h * 4) return p;
  p.width = w;
  p.height = h;
  p.rgba.assign(bytes.begin(), bytes.end());
  return p;
}

// The file as the outside reader decodes it; empty when it cannot.
Pixels ReadWithTool(Tool tool, const std::string& path, const std::string& work) {
  if (tool == Tool::kMagick || tool == Tool::kMagickLinear) return ReadWithMagick(path, work);
  if (tool == Tool::kPcxToPpm) {
    const std::string ppm = work + "/tool.ppm";
    const std::string command = "pcxtoppm '" + path + "' > '" + ppm + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    return ReadWithMagick(ppm, work);
  }
  if (tool == Tool::kPil) {
    const std::string raw = work + "/pil.rgba";
    fs::remove(raw);
    const std::string command =
        PythonWithPil() +
        " -c \"import sys; from PIL import Image; im = Image.open(sys.argv[1]); "
        "im = im.convert('RGBA'); open(sys.argv[2], 'wb').write(im.tobytes()); "
        "print(im.size[0], im.size[1])\" '" +
        path + "' '" + raw + "' > '" + work +
        "/pil.size' "
        "2>/dev/null";
    if (std::system(command.c_str()) != 0) return {};
    unsigned w = 0, h = 0;
    if (std::sscanf(ReadBinary(work + "/pil.size").c_str(), "%u %u", &w, &h) != 2) return {};
    const std::string bytes = ReadBinary(raw);
    if (bytes.size() != size_t{w} * h * 4) return {};
    return Pixels{w, h, std::vector<uint8_t>(bytes.begin(), bytes.end())};
  }
  return {};
}

// ---- Comparing with the source -----------------------------------------------------------------

// The program's grey of a colour: the plain average of R, G and B.
int Grey(const uint8_t* rgba) { return (rgba[0] + rgba[1] + rgba[2] + 1) / 3; }

// An 8-bit sRGB value in linear light, scaled to 0..255 (float files hold linear light).
int Linear(int v) {
  const double c = v / 255.0;
  const double l = c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
  return static_cast<int>(std::lround(l * 255.0));
}

// The source as a file of colour format c holds it when read without conversion back to sRGB:
// grey formats as grey, with linear the samples in linear light. A format without alpha keeps
// the colours as they are (the alpha is dropped, not blended), so alpha is left as it is here
// and not compared for such a format.
Pixels Expected(const Pixels& source, ColorFormat c, bool linear) {
  Pixels e = source;
  for (size_t i = 0; i < e.rgba.size(); i += 4) {
    uint8_t* p = &e.rgba[i];
    if (IsGray(c)) p[0] = p[1] = p[2] = static_cast<uint8_t>(Grey(p));
    if (linear)
      for (int k = 0; k < 3; ++k) p[k] = static_cast<uint8_t>(Linear(p[k]));
  }
  return e;
}

// Empty when decoded is close enough to the expected pixels for colour format c, else what is
// wrong (the colour format decides whether the palette's size is checked too).
std::string Compare(const Pixels& decoded, const Pixels& source, ColorFormat c,
                    const Tolerance& t) {
  if (decoded.width != source.width || decoded.height != source.height)
    return "size " + std::to_string(decoded.width) + " x " + std::to_string(decoded.height);
  int worstColour = 0, worstAlpha = 0;
  size_t worstAt = 0;
  double sum = 0;
  std::set<uint32_t> colours;
  const size_t count = size_t{source.width} * source.height;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* d = &decoded.rgba[i * 4];
    const uint8_t* s = &source.rgba[i * 4];
    colours.insert(uint32_t{d[0]} << 16 | uint32_t{d[1]} << 8 | d[2]);
    for (int k = 0; k < 3; ++k) {
      const int want = s[k];
      const int error = std::abs(int{d[k]} - want);
      sum += error;
      if (error > worstColour) {
        worstColour = error;
        worstAt = i;
      }
    }
    if (t.alpha >= 0) worstAlpha = std::max(worstAlpha, std::abs(int{d[3]} - s[3]));
  }
  const double mean = sum / (count * 3.0);
  char text[300] = {};
  const uint8_t* d = &decoded.rgba[worstAt * 4];
  const uint8_t* s = &source.rgba[worstAt * 4];
  std::snprintf(text, sizeof text,
                "largest colour error %d (limit %d) at (%zu, %zu): %d %d %d %d for %d %d %d %d; "
                "mean %.2f (limit %.2f); largest alpha error %d (limit %d); %zu colours",
                worstColour, t.colour, worstAt % source.width, worstAt / source.width, d[0], d[1],
                d[2], d[3], s[0], s[1], s[2], s[3], mean, t.mean, worstAlpha, t.alpha,
                colours.size());
  const bool tooMany = IsPalette(c) && colours.size() > (size_t{1} << FormatBits(c));
  if (worstColour > t.colour || mean > t.mean + 1e-9 || worstAlpha > std::max(t.alpha, 0) ||
      tooMany)
    return text;
  return {};
}

std::vector<double> ChannelMeans(const Pixels& p) {
  std::vector<double> sums(4, 0.0);
  for (size_t i = 0; i < p.rgba.size(); ++i) sums[i % 4] += p.rgba[i];
  for (double& s : sums) s /= std::max<size_t>(1, p.rgba.size() / 4);
  return sums;
}

// ---- The fixture -------------------------------------------------------------------------------

class BatchFormatsE2ETest : public apptest::ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    work_ = root_ + "/work";
    fs::create_directories(work_);
  }

  // The source written with the program's own TGA writer (32-bit with alpha), checked by reading
  // it back: every later comparison rests on it.
  void WriteSource() {
    const int32_t tga = g_FormatRegistry.FindFormatByExtension(u"x.tga", true);
    ASSERT_GE(tga, 0);
    rgImage* image = CreateImage(PF_BGRA, kWidth, kHeight, false);
    ASSERT_NE(image, nullptr);
    image->SetAlphaMode(AM_STRAIGHT);
    for (uint32_t y = 0; y < kHeight; ++y) {
      uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < kWidth; ++x) {
        uint8_t rgba[4];
        SourcePixel(x, y, rgba);
        row[4 * x] = rgba[2];
        row[4 * x + 1] = rgba[1];
        row[4 * x + 2] = rgba[0];
        row[4 * x + 3] = rgba[3];
      }
    }
    sourcePath_ = src_ + "src.tga";
    const EngineResult r = g_ImageLoader.WriteImageFile(image, plat::FromUtf8(sourcePath_).c_str(),
                                                        tga, u"Normal", CF_RGBA32, 0, 0, nullptr);
    image->Release();
    ASSERT_EQ(r, RG_OK);
    const OwnRead back = ReadWithOwnReader(sourcePath_);
    ASSERT_EQ(back.result, RG_OK);
    ASSERT_EQ(back.bits, 32u);
    ASSERT_EQ(back.pixels.rgba, SourcePixels().rgba);
  }

  // A preset of the given rows, each written into a folder of its own, the log on.
  std::string Preset(const std::vector<Case>& rows) const {
    std::string text = "[Calvix]\r\n";
    auto put = [&](const std::string& k, const std::string& v) { text += k + "=" + v + "\r\n"; };
    put("szOutDir", out_);
    put("iOutFormats", std::to_string(rows.size()));
    for (size_t i = 0; i < rows.size(); ++i) {
      const std::string n = std::to_string(i);
      put("iFormatId" + n, std::to_string(rows[i].formatIndex));
      put("szSubFormat" + n, rows[i].option);
      put("iColorFormat" + n, std::to_string(rows[i].color));
    }
    for (const char* key :
         {"bShowMoreOptions=1", "bCreateLogFile=1", "bMultiOutInSubDirs=1", "eResize=0",
          "bDither=0", "bSkipExisting=0", "bNoOverwritePrompt=1", "bDeleteSrcFiles=0",
          "bSaveInSrcDirs=0", "bKeepSubDirs=0", "bUseAsciiFileNames=0", "bIndex=0"})
      text += std::string(key) + "\r\n";
    const std::string path = root_ + "/preset.cvp";
    WriteFile(path, text);
    return path;
  }

  // Each run gets settings of its own, so that a row's parameter starts from the defaults.
  RunResult Run(const std::vector<std::string>& args, int run) const {
    std::vector<std::string> all = {program_, "-SILENT"};
    all.insert(all.end(), args.begin(), args.end());
    return RunProgram(all, ProgramEnvironment(root_ + "/home" + std::to_string(run)));
  }

  // Where the batch writes a row: into a folder of its own when the run has several rows.
  std::string OutputPath(const Case& c, bool severalRows) const {
    return out_ + (severalRows ? c.SubDirectory() + "/" : std::string()) + "src." + c.key;
  }

  // The checks of one written file.
  void CheckOutput(const Case& c, const std::string& path) {
    SCOPED_TRACE(c.Name());
    ASSERT_TRUE(fs::exists(path)) << path;
    const FormatExpectation* e = FindExpectation(c.key, c.option, c.color);
    Tolerance t = ColorTolerance(c.color);
    if (e && e->lossy) {
      t.colour = std::max(t.colour, e->tolerance.colour);
      t.mean = std::max(t.mean, e->tolerance.mean);
      if (t.alpha >= 0) t.alpha = std::max(t.alpha, e->tolerance.alpha);
    }
    const Pixels source = SourcePixels();
    const bool powerOfTwo = e && e->powerOfTwo;

    // Our reader: the size, the depth, and (unless the writer stretched the picture) the pixels.
    const OwnRead own = ReadWithOwnReader(path);
    ASSERT_EQ(own.result, RG_OK) << path;
    EXPECT_EQ(own.pixels.width, powerOfTwo ? 64u : kWidth);
    EXPECT_EQ(own.pixels.height, powerOfTwo ? 32u : kHeight);
    uint32_t bits = FormatBits(c.color);
    if (e && e->bits == kEightPerChannel)
      bits = IsGray(c.color) ? 8 : HasAlpha(c.color) ? 32 : 24;
    else if (e && e->bits > 0)
      bits = static_cast<uint32_t>(e->bits);
    EXPECT_EQ(own.bits, bits);
    if (!powerOfTwo) {
      EXPECT_EQ(Compare(own.pixels, Expected(source, c.color, false), c.color, t), "")
          << "our reader";
    } else if (!StartsWith(c.option, "DXT1") && !StartsWith(c.option, "DXT2") &&
               !StartsWith(c.option, "DXT4")) {
      // Stretching keeps the average of each channel (not so with DXT1's 1-bit alpha, whose
      // transparent texels are black, nor with the premultiplied colour of DXT2 and DXT4).
      const std::vector<double> want = ChannelMeans(source), got = ChannelMeans(own.pixels);
      for (int k = 0; k < 4; ++k)
        EXPECT_NEAR(got[k], HasAlpha(c.color) || k < 3 ? want[k] : 255.0, 6.0) << "channel " << k;
    }
    CheckFormatDetails(c, path);

    // The outside reader: against the source, or against our reader for a stretched picture.
    if (!e || e->tool == Tool::kNone) return;
    if (!ToolInstalled(e->tool)) {
      missingTools_.insert(ToolName(e->tool));
      return;
    }
    // Under a plain name: the outside reader need not cope with the folder's punctuation.
    const std::string copy = work_ + "/tool." + c.key;
    fs::copy_file(path, copy, fs::copy_options::overwrite_existing);
    const Pixels other = ReadWithTool(e->tool, copy, work_);
    ASSERT_FALSE(other.rgba.empty()) << ToolName(e->tool) << " cannot read " << path;
    if (powerOfTwo) {
      // Both decode the same blocks; DXT colour interpolation may round differently.
      const Tolerance same = {c.option.find("DXT") == 0 ? 6 : 0, 3, 1};
      EXPECT_EQ(Compare(other, own.pixels, CF_RGBA32, same), "") << ToolName(e->tool);
    } else {
      const bool linear = e->tool == Tool::kMagickLinear;
      // Linear samples come back from ImageMagick cut off rather than rounded.
      if (linear) t.mean = std::max(t.mean, 1.0);
      EXPECT_EQ(Compare(other, Expected(source, c.color, linear), c.color, t), "")
          << ToolName(e->tool);
    }
  }

  // What is particular to each format's file: the sample files of a raw description, the
  // sample type of FITS, the header fields of the others.
  void CheckFormatDetails(const Case& c, const std::string& path) const {
    if (c.key == "raw") {
      const size_t sample = c.color == CF_GRAY16 || c.color == CF_RGB48 || c.color == CF_RGBA64 ? 2
                            : c.color == CF_GRAYF || c.color == CF_RGBF || c.color == CF_RGBAF  ? 4
                                                                                                : 1;
      const std::string letters = IsGray(c.color) ? "L" : HasAlpha(c.color) ? "RGBA" : "RGB";
      const std::string stem = path.substr(0, path.size() - 3);  // "....src."
      std::vector<std::string> files;
      if (c.option == "Separated" && letters.size() > 1) {
        for (char l : letters) files.push_back(stem + l);
      } else {
        files.push_back(stem + letters);
      }
      const size_t perFile =
          size_t{kWidth} * kHeight * sample * (files.size() == 1 ? letters.size() : 1);
      const Pixels expected = Expected(SourcePixels(), c.color, false);
      for (size_t f = 0; f < files.size(); ++f) {
        const std::string bytes = ReadBinary(files[f]);
        ASSERT_EQ(bytes.size(), perFile) << files[f];
        if (sample != 1) continue;
        // 8-bit samples are the source's bytes, channel after channel.
        size_t at = 0;
        bool same = true;
        for (size_t i = 0; i < expected.rgba.size(); i += 4)
          for (size_t k = 0; k < letters.size(); ++k)
            if (files.size() == 1 || k == f)
              same = same && static_cast<uint8_t>(bytes[at++]) == expected.rgba[i + k];
        EXPECT_TRUE(same) << files[f];
      }
    } else if (c.key == "fits") {
      const std::string header = ReadBinary(path).substr(0, 2880);
      int bitpix = 0;
      const size_t at = header.find("BITPIX  =");
      ASSERT_NE(at, std::string::npos);
      std::sscanf(header.c_str() + at + 9, "%d", &bitpix);
      EXPECT_EQ(bitpix, c.color == CF_GRAY8 ? 8 : c.color == CF_GRAY16 ? 16 : -32);
    } else {
      CheckHeader(c, ReadBinary(path));
    }
  }

  // The header fields that show the writer option and the colour format were honoured.
  static void CheckHeader(const Case& c, const std::string& d) {
    auto u8 = [&](size_t o) { return o < d.size() ? static_cast<uint8_t>(d[o]) : 0u; };
    auto le16 = [&](size_t o) { return u8(o) | u8(o + 1) << 8; };
    auto le32 = [&](size_t o) { return le16(o) | le16(o + 2) << 16; };
    auto be16 = [&](size_t o) { return u8(o) << 8 | u8(o + 1); };
    auto be32 = [&](size_t o) { return be16(o) << 16 | be16(o + 2); };
    const uint32_t bits = FormatBits(c.color);
    if (c.key == "bmp") {
      // Bit count 16 for 15-bit colour (5-5-5); RLE8 / RLE4 for the compressed option.
      EXPECT_EQ(le16(28), c.color == CF_RGB15 ? 16u : bits);
      const uint32_t rle = c.color == CF_256 ? 1 : 2;
      EXPECT_EQ(le32(30), c.option == "RLE compressed" ? rle : 0u);
    } else if (c.key == "jpg") {
      // The frame marker tells baseline (C0), progressive (C2) and arithmetic (C9) apart.
      uint32_t frame = 0, components = 0;
      for (size_t o = 2; o + 9 < d.size() && u8(o) == 0xFF;) {
        const uint32_t marker = u8(o + 1);
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
            marker != 0xCC) {
          frame = marker;
          components = u8(o + 9);
          break;
        }
        o += 2 + be16(o + 2);
      }
      const uint32_t want = StartsWith(c.option, "Progressive")  ? 0xC2
                            : StartsWith(c.option, "Arithmetic") ? 0xC9
                                                                 : 0xC0;
      EXPECT_EQ(frame, want);
      EXPECT_EQ(components, IsGray(c.color) ? 1u : 3u);
    } else if (c.key == "psd") {
      // Channels, depth and mode (2 indexed, 1 grey, 3 RGB).
      EXPECT_EQ(be16(12), IsGray(c.color) || IsPalette(c.color) ? 1u : 3u);
      EXPECT_EQ(be16(22), c.color == CF_256 || c.color == CF_GRAY8 || c.color == CF_RGB24 ? 8u
                          : c.color == CF_GRAY16 || c.color == CF_RGB48                   ? 16u
                                                                                          : 32u);
      EXPECT_EQ(be16(24), IsPalette(c.color) ? 2u : IsGray(c.color) ? 1u : 3u);
    } else if (c.key == "dds") {
      // The mip chain down to 1 x 1 (64 x 32: seven levels), the block code or the pixel size.
      const bool mipmapped = c.option.find("(mip-mapped)") != std::string::npos;
      EXPECT_EQ(le32(28) > 1 ? le32(28) : 1u, mipmapped ? 7u : 1u);
      if (StartsWith(c.option, "DXT"))
        EXPECT_EQ(d.substr(84, 4), c.option.substr(0, 4));
      else
        EXPECT_EQ(le32(88), bits);
    } else if (c.key == "tga") {
      // Image type (1 colour-mapped, 2 true colour, 3 grey; +8 with RLE), pixel size and the
      // alpha bits of the descriptor.
      const uint32_t type = u8(2) & ~8u;
      EXPECT_EQ(type, IsPalette(c.color) ? 1u : IsGray(c.color) ? 3u : 2u);
      EXPECT_EQ(u8(16), c.color == CF_RGB15 ? 16u : bits);
      EXPECT_EQ(u8(17) & 0xFu, c.color == CF_RGBA32 ? 8u : c.color == CF_RGBA16 ? 1u : 0u);
    } else if (c.key == "pcx") {
      // Run-length encoded; bits per plane times planes make the depth (two colours are kept
      // as 8-bit indices, which every reader shows alike).
      EXPECT_EQ(u8(0), 0x0Au);
      EXPECT_EQ(u8(2), 1u);
      EXPECT_EQ(u8(3) * u8(65), c.color == CF_2 ? 8u : bits);
    } else if (c.key == "ras") {
      EXPECT_EQ(be32(0), 0x59A66A95u);
      // The source's two colours are not black and white: 8-bit indices into a two-entry map.
      EXPECT_EQ(be32(12), c.color == CF_GRAY8 || c.color == CF_2 ? 8u : bits);
    } else if (c.key == "hdr") {
      // The resolution line, then the first scanline in the run-length form (2, 2, width).
      const std::string size =
          "\n-Y " + std::to_string(kHeight) + " +X " + std::to_string(kWidth) + "\n";
      const size_t at = d.find(size);
      ASSERT_NE(at, std::string::npos);
      EXPECT_EQ(StartsWith(d, "#?RADIANCE") || StartsWith(d, "#?RGBE"), true);
      const size_t line = at + size.size();
      EXPECT_EQ(u8(line), 2u);
      EXPECT_EQ(u8(line + 1), 2u);
      EXPECT_EQ(be16(line + 2), kWidth);
    } else if (c.key == "png") {
      // Bit depth and colour type of the header (option "Super optimized" may choose smaller
      // ones). The source is a single picture, which even "Animated PNG" writes without an
      // animation control chunk.
      EXPECT_EQ(d.find("acTL"), std::string::npos);
      if (c.option != "Super optimized") {
        EXPECT_EQ(u8(24), IsPalette(c.color) ? bits
                          : c.color == CF_GRAY16 || c.color == CF_RGB48 || c.color == CF_RGBA64
                              ? 16u
                              : 8u);
        EXPECT_EQ(u8(25), IsPalette(c.color)  ? 3u
                          : IsGray(c.color)   ? 0u
                          : HasAlpha(c.color) ? 6u
                                              : 2u);
      }
    } else if (c.key == "gif") {
      // The interlace flag of the first image descriptor.
      size_t o = 13 + ((u8(10) & 0x80) ? 3u << ((u8(10) & 7) + 1) : 0u);
      while (o < d.size() && u8(o) == 0x21) {  // extensions: label, then sub-blocks
        o += 2;
        while (o < d.size() && u8(o) != 0) o += 1 + u8(o);
        ++o;
      }
      ASSERT_EQ(u8(o), 0x2Cu);
      EXPECT_EQ((u8(o + 9) & 0x40) != 0, c.option == "Interlaced");
    } else if (c.key == "tiff") {
      // The compression tag of the first directory: 1 none, 5 LZW, 7 JPEG, 34676 LogLuv.
      const bool little = StartsWith(d, "II");
      auto r16 = [&](size_t o) { return little ? le16(o) : be16(o); };
      auto r32 = [&](size_t o) { return little ? le32(o) : be32(o); };
      const uint32_t ifd = r32(4);
      uint32_t compression = 0;
      for (uint32_t i = 0, n = r16(ifd); i < n; ++i) {
        const size_t entry = ifd + 2 + size_t{i} * 12;
        if (r16(entry) == 259) compression = r16(entry + 8);
      }
      const uint32_t want = StartsWith(c.option, "LZW")    ? 5
                            : StartsWith(c.option, "JPEG") ? 7
                            : StartsWith(c.option, "SGI")  ? 34676
                                                           : 1;
      EXPECT_EQ(compression, want);
    }
  }

  std::set<std::string> missingTools_;
  std::string work_, sourcePath_;
};

// Every writer option in every colour format it offers, eight rows per run.
TEST_F(BatchFormatsE2ETest, WritesEveryFormatOptionAndColorFormat) {
  WriteSource();
  if (HasFatalFailure()) return;
  const std::vector<Case> cases = RegistryCases();
  ASSERT_FALSE(cases.empty());
  std::set<std::string> keys;
  for (const Case& c : cases) keys.insert(c.key);
  // The writers every build has: the registry walk must find them.
  for (const char* key : {"bmp", "jpg", "psd", "dds", "tga", "pcx", "ras", "raw", "hdr", "fits"})
    EXPECT_TRUE(keys.count(key)) << key;

  for (size_t first = 0, run = 0; first < cases.size(); first += kRowsPerRun, ++run) {
    const std::vector<Case> rows(cases.begin() + first,
                                 cases.begin() + std::min(cases.size(), first + kRowsPerRun));
    std::string names;
    for (const Case& c : rows) names += "\n  " + c.Name();
    SCOPED_TRACE("run " + std::to_string(run) + ":" + names);
    fs::remove_all(out_);
    fs::remove(root_ + "/bin/Calvix.log");
    const RunResult result = Run({Preset(rows), src_}, static_cast<int>(run));
    EXPECT_EQ(result.status, kExitOk) << result.err;
    const std::string log = ReadBinary(root_ + "/bin/Calvix.log");
    for (size_t i = 0; i < rows.size(); ++i) {
      const Case& c = rows[i];
      const std::string header = "Output format " + std::to_string(i) + ": " + c.description +
                                 " (" + c.option + " - " + std::to_string(c.Parameter()) + " - " +
                                 c.Utf8ColorName() + ")\r\n";
      EXPECT_TRUE(Contains(log, header)) << header << "\n" << log;
      const std::string path = OutputPath(c, rows.size() > 1);
      const std::string written = "Writing: " + path + "\r\nResult: Ok.\r\n\r\n";
      EXPECT_TRUE(Contains(log, written)) << written << "\n" << log;
      CheckOutput(c, path);
    }
  }
  // Every case was read back by our reader; an outside reader that is missing leaves its
  // comparisons out, which the run says.
  if (!missingTools_.empty()) {
    std::string names;
    for (const std::string& n : missingTools_) names += " " + n;
    GTEST_SKIP() << "outside readers not installed, their comparisons left out:" << names;
  }
}

}  // namespace
