#include "BmpTestUtil.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace bmptest {

namespace {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}

}  // namespace

std::vector<uint8_t> Build(const Recipe& s) {
  std::vector<uint8_t> out;
  size_t base = 0;
  if (s.arrayPrefix) {
    out.push_back('B');
    out.push_back('A');
    Put32(out, 0);  // size of the array header
    Put32(out, 0);  // offset of the next array entry (none)
    Put16(out, 0);  // display width
    Put16(out, 0);  // display height
    base = out.size();
  }
  out.push_back('B');
  out.push_back('M');
  Put32(out, 0);  // file size, set below
  Put32(out, 0);
  Put32(out, 0);  // data offset, set below
  const size_t headerStart = out.size();
  Put32(out, s.headerSize);
  if (s.headerSize == 12) {
    Put16(out, static_cast<uint32_t>(s.width));
    Put16(out, static_cast<uint32_t>(s.height));
    Put16(out, s.planes);
    Put16(out, s.bits);
  } else {
    Put32(out, static_cast<uint32_t>(s.width));
    Put32(out, static_cast<uint32_t>(s.height));
    Put16(out, s.planes);
    Put16(out, s.bits);
    Put32(out, s.compression);
    Put32(out, 0);  // image size
    Put32(out, static_cast<uint32_t>(s.ppmX));
    Put32(out, static_cast<uint32_t>(s.ppmY));
    Put32(out, 0);  // colours used
    Put32(out, 0);  // colours important
    // Masks inside a longer header, then the rest of it zeroed.
    size_t i = 0;
    while (out.size() - headerStart < s.headerSize) {
      if (out.size() - headerStart + 4 <= s.headerSize && i < s.masks.size())
        Put32(out, s.masks[i++]);
      else
        out.push_back(0);
    }
    if (s.headerSize == 40 && s.compression == 3)
      for (uint32_t m : s.masks) Put32(out, m);
  }
  if (s.headerSize == 12) {
    while (out.size() - headerStart < 12) out.push_back(0);
  }
  for (uint32_t e : s.palette) {
    out.push_back(uint8_t(e));
    out.push_back(uint8_t(e >> 8));
    out.push_back(uint8_t(e >> 16));
    if (s.headerSize != 12) out.push_back(0);
  }
  const size_t offset = s.dataOffset >= 0 ? static_cast<size_t>(s.dataOffset) : out.size();
  if (offset > out.size()) out.resize(offset, 0);
  if (offset == out.size()) out.insert(out.end(), s.pixels.begin(), s.pixels.end());
  Set32(out, base + 2, static_cast<uint32_t>(out.size() - base));
  Set32(out, base + 10, static_cast<uint32_t>(s.storedOffset >= 0 ? s.storedOffset : offset));
  return out;
}

std::vector<uint8_t> PadRows(const std::vector<std::vector<uint8_t>>& rows) {
  std::vector<uint8_t> out;
  for (const auto& r : rows) {
    out.insert(out.end(), r.begin(), r.end());
    while (out.size() % 4) out.push_back(0);
  }
  return out;
}

// ---- decoding ----------------------------------------------------------------------------------

Decoded::Decoded(Decoded&& o) noexcept
    : probe(o.probe),
      info(o.info),
      read(o.read),
      reader(std::exchange(o.reader, nullptr)),
      image(std::exchange(o.image, nullptr)) {}

Decoded::~Decoded() {
  if (image) image->Release();
  if (reader) reader->Release();
}

std::vector<uint32_t> Decoded::Bgra() const {
  std::vector<uint32_t> out;
  if (!image) return out;
  const uint32_t w = image->Width(), h = image->Height();
  out.reserve(static_cast<size_t>(w) * h);
  for (uint32_t y = 0; y < h; ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < w; ++x) {
      switch (image->Format()) {
        case PF_BGRA: {
          uint32_t v;
          std::memcpy(&v, row + 4 * x, 4);
          out.push_back(v);
          break;
        }
        case PF_L:
          out.push_back(row[x] * 0x010101u | 0xFF000000u);
          break;
        case PF_CLUT:
          out.push_back(image->Palette()[row[x]]);
          break;
        default:
          ADD_FAILURE() << "unexpected pixel format " << int(image->Format());
          return out;
      }
    }
  }
  return out;
}

std::vector<uint8_t> Decoded::Indexes() const {
  std::vector<uint8_t> out;
  if (!image || image->Format() != PF_CLUT) return out;
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    out.insert(out.end(), row, row + image->Width());
  }
  return out;
}

namespace {

void ReadThrough(Decoded& d) {
  d.info = d.reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  d.read = CreateImageForReader(d.reader, &d.image, false, false);
  if (Failed(d.read)) return;
  d.read = d.reader->ReadImage(d.image, true, nullptr, nullptr);
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& bytes) {
  Decoded d;
  RegisterBmpFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"test.bmp");
  if (!source) {
    d.probe = RG_E_OUTOFMEMORY;
    return d;
  }
  d.probe = ProbeBmp(source);
  if (Failed(d.probe)) {
    source->Release();
    return d;
  }
  d.reader = GetBmpEntry()->createReader(source, GetBmpEntry());
  source->Release();
  if (!d.reader) {
    d.info = RG_E_OUTOFMEMORY;
    return d;
  }
  ReadThrough(d);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  RegisterBmpFormat();
  d.info = OpenImageFile(&d.reader, plat::FromUtf8(path).c_str(), true, nullptr);
  if (Failed(d.info)) return d;
  d.read = CreateImageForReader(d.reader, &d.image, false, false);
  if (Failed(d.read)) return d;
  d.read = d.reader->ReadImage(d.image, true, nullptr, nullptr);
  return d;
}

EngineResult WriteBmp(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, uint32_t* bits) {
  RegisterBmpFormat();
  rgIFileWriter* writer = nullptr;
  const int32_t index = g_FormatRegistry.FindFormatByExtension(u"bmp", true);
  EngineResult r =
      g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), index);
  if (Failed(r)) return r;
  r = writer->Write(image, option, mask, 0, false, 0, bits);
  writer->Release();
  return r;
}

// ---- pictures ----------------------------------------------------------------------------------

std::vector<uint32_t> TestPattern(uint32_t width, uint32_t height) {
  std::vector<uint32_t> out(static_cast<size_t>(width) * height);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t r = (x * 255) / (width > 1 ? width - 1 : 1);
      const uint32_t g = (y * 255) / (height > 1 ? height - 1 : 1);
      const uint32_t b = ((x / 3 + y / 2) & 1) ? 0xE0 : (x * 37 + y * 11) & 0xFF;
      out[static_cast<size_t>(y) * width + x] = b | g << 8 | r << 16 | 0xFF000000u;
    }
  }
  return out;
}

rgImage* MakeBgraImage(uint32_t width, uint32_t height, const std::vector<uint32_t>& pixels) {
  rgImage* image = CreateImage(PF_BGRA, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image->RowBytes(y), pixels.data() + static_cast<size_t>(y) * width, 4 * width);
  return image;
}

rgImage* MakeClutImage(uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                       const std::vector<uint32_t>& palette) {
  rgImage* image = CreateImage(PF_CLUT, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y)
    std::memcpy(image->RowBytes(y), indexes.data() + static_cast<size_t>(y) * width, width);
  std::vector<uint32_t> full(256, 0xFF000000u);
  std::copy(palette.begin(), palette.end(), full.begin());
  image->GetIImage_CLUT()->SetPalette(full.data(), 256);
  return image;
}

// ---- PNM ---------------------------------------------------------------------------------------

namespace {

// Reads the next header token, skipping blanks and comments.
bool Token(const std::vector<uint8_t>& b, size_t& pos, std::string& out) {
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

Pnm ReadPnm(const std::string& path) {
  Pnm p;
  const std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 3 || b[0] != 'P') return p;
  const char kind = static_cast<char>(b[1]);
  size_t pos = 2;
  std::string t;
  uint32_t depth = 0;
  if (kind == '7') {
    std::string tupl;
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
      else if (t == "TUPLTYPE" && Token(b, pos, v))
        tupl = v;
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
  if (!p.width || !p.height || !p.maxval || p.maxval > 65535 || depth < 1 || depth > 4) return p;
  const size_t n = static_cast<size_t>(p.width) * p.height;
  p.bgra.resize(n);
  p.samples.resize(n);
  const uint32_t bytesPerSample = p.maxval > 255 ? 2 : 1;
  auto scale = [&](uint32_t v) { return (v * 255 + p.maxval / 2) / p.maxval; };
  if (kind == '4') {
    const size_t rowBytes = (p.width + 7) / 8;
    if (b.size() < pos + rowBytes * p.height) return p;
    for (uint32_t y = 0; y < p.height; ++y)
      for (uint32_t x = 0; x < p.width; ++x) {
        const bool black = (b[pos + y * rowBytes + x / 8] >> (7 - x % 8)) & 1;
        p.bgra[y * p.width + x] = black ? 0xFF000000u : 0xFFFFFFFFu;
        p.samples[y * p.width + x] = black ? 0u : 0x010101u;
      }
    p.ok = true;
    return p;
  }
  if (b.size() < pos + n * depth * bytesPerSample) return p;
  for (size_t i = 0; i < n; ++i) {
    uint32_t s[4] = {0, 0, 0, p.maxval};
    for (uint32_t c = 0; c < depth; ++c) {
      const size_t at = pos + (i * depth + c) * bytesPerSample;
      s[c] = bytesPerSample == 2 ? (uint32_t(b[at]) << 8 | b[at + 1]) : b[at];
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
    if (p.maxval <= 255) p.samples[i] = bl | g << 8 | r << 16 | a << 24;
  }
  p.ok = true;
  return p;
}

void WritePpm(const std::string& path, uint32_t width, uint32_t height,
              const std::vector<uint32_t>& bgra) {
  std::vector<uint8_t> out;
  const std::string header =
      "P6\n" + std::to_string(width) + " " + std::to_string(height) + "\n255\n";
  out.insert(out.end(), header.begin(), header.end());
  for (uint32_t v : bgra) {
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
  }
  WriteFileBytes(path, out);
}

// ---- tools and files ---------------------------------------------------------------------------

bool RunShell(const std::string& command) {
  // The command's own redirections stand; whatever else it prints goes nowhere.
  const std::string full = "( " + command + " ) >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}

bool HaveTool(const std::string& name) { return RunShell("command -v " + name); }

std::string PythonWithPil() {
  for (const char* py : {"/usr/bin/python3", "python3"})
    if (RunShell(std::string(py) + " -c 'import PIL.Image'")) return py;
  return "";
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/calvix-bmp-XXXXXX";
  if (mkdtemp(tmpl.data()))
    root_ = tmpl;
  else
    ADD_FAILURE() << "no temporary folder";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

std::string FixturePath(const std::string& name) {
  return std::string(CALVIX_TEST_DATA) + "/bmp/" + name;
}

}  // namespace bmptest
