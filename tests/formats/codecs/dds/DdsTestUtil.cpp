#include "DdsTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace ddstest {

void Set32(std::vector<uint8_t>& v, size_t at, uint32_t x) {
  for (int i = 0; i < 4; ++i) v[at + i] = uint8_t(x >> (8 * i));
}
uint32_t Get32(const std::vector<uint8_t>& v, size_t at) {
  return uint32_t(v[at]) | uint32_t(v[at + 1]) << 8 | uint32_t(v[at + 2]) << 16 |
         uint32_t(v[at + 3]) << 24;
}

std::vector<uint8_t> Header(uint32_t width, uint32_t height, uint32_t fourcc, uint32_t bits,
                            uint32_t r, uint32_t g, uint32_t b, uint32_t a, uint32_t pfFlags) {
  std::vector<uint8_t> h(128, 0);
  Set32(h, 0, 0x20534444);
  Set32(h, 4, 124);
  Set32(h, 8, 0x1007);
  Set32(h, 12, height);
  Set32(h, 16, width);
  Set32(h, 76, 32);
  if (fourcc) {
    Set32(h, 80, 0x4 | pfFlags);
    Set32(h, 84, fourcc);
  } else {
    Set32(h, 80, 0x40 | pfFlags);
    Set32(h, 88, bits);
    Set32(h, 92, r);
    Set32(h, 96, g);
    Set32(h, 100, b);
    Set32(h, 104, a);
  }
  Set32(h, 108, 0x1000);
  return h;
}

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

std::vector<uint8_t> Decoded::Bytes() const {
  std::vector<uint8_t> out;
  if (!image) return out;
  const size_t rowBytes = size_t{image->Width()} * BytesPerPixel(image->Format());
  for (uint32_t y = 0; y < image->Height(); ++y) {
    const uint8_t* row = image->RowBytes(y);
    out.insert(out.end(), row, row + rowBytes);
  }
  return out;
}

namespace {

void ReadThrough(Decoded& d, uint64_t maxPixels = UINT64_MAX) {
  d.info = d.reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  if (uint64_t{d.reader->GetWidth()} * d.reader->GetHeight() > maxPixels) {
    d.read = RG_NOTHING_TO_DO;
    return;
  }
  d.image = CreateImage(PF_BGRA, d.reader->GetWidth(), d.reader->GetHeight(), false);
  if (!d.image) {
    d.read = RG_E_OUTOFMEMORY;
    return;
  }
  d.read = d.reader->ReadImage(d.image, false, nullptr, nullptr);
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& bytes, uint64_t maxPixels) {
  Decoded d;
  RegisterDdsFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"test.dds");
  if (!source) {
    d.probe = RG_E_OUTOFMEMORY;
    return d;
  }
  d.probe = ProbeDdsFile(source);
  if (Failed(d.probe)) {
    source->Release();
    return d;
  }
  d.reader = GetDdsEntry()->createReader(source, GetDdsEntry());
  source->Release();
  if (!d.reader) {
    d.info = RG_E_OUTOFMEMORY;
    return d;
  }
  ReadThrough(d, maxPixels);
  return d;
}

Decoded DecodeFile(const std::string& path) {
  Decoded d;
  RegisterDdsFormat();
  d.probe = RG_OK;
  d.info = OpenImageFile(&d.reader, plat::FromUtf8(path).c_str(), true, nullptr);
  if (Failed(d.info)) return d;
  ReadThrough(d);
  return d;
}

EngineResult WriteDds(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask) {
  RegisterDdsFormat();
  rgIFileWriter* writer = nullptr;
  const int32_t index = g_FormatRegistry.FindFormatByExtension(u"dds", true);
  EngineResult r =
      g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), index);
  if (Failed(r)) return r;
  r = writer->Write(image, option, mask, 0, false, 0, nullptr);
  writer->Release();
  return r;
}

bool RunShell(const std::string& command) {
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
  std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/calvix-dds-XXXXXX";
  if (mkdtemp(tmpl.data()))
    root_ = tmpl;
  else
    ADD_FAILURE() << "no temporary folder";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

}  // namespace ddstest
