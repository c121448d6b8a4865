#include "PsdTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <utility>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace psdtest {

void Put16(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
void Put32(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}

std::vector<uint8_t> Build(const Recipe& r) {
  std::vector<uint8_t> out = {'8', 'B', 'P', 'S'};
  Put16(out, r.version);
  out.insert(out.end(), 6, 0);
  Put16(out, r.channels);
  Put32(out, r.height);
  Put32(out, r.width);
  Put16(out, r.depth);
  Put16(out, r.mode);
  auto section = [&](const std::vector<uint8_t>& body, int64_t stored, bool wide) {
    const uint64_t n = stored >= 0 ? static_cast<uint64_t>(stored) : body.size();
    if (wide) Put32(out, static_cast<uint32_t>(n >> 32));
    Put32(out, static_cast<uint32_t>(n));
    out.insert(out.end(), body.begin(), body.end());
  };
  section(r.modeData, r.modeLength, false);
  section(r.resources, r.resourceLength, false);
  section(r.layers, r.layerLength, r.version == 2);
  Put16(out, r.compression);
  out.insert(out.end(), r.data.begin(), r.data.end());
  return out;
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
  d.image =
      CreateImage(d.reader->GetPixelFormat(), d.reader->GetWidth(), d.reader->GetHeight(), false);
  if (!d.image) {
    d.read = RG_E_OUTOFMEMORY;
    return;
  }
  d.read = d.reader->ReadImage(d.image, false, nullptr, nullptr);
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& bytes, uint64_t maxPixels) {
  Decoded d;
  RegisterPsdFormat();
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"test.psd");
  if (!source) {
    d.probe = RG_E_OUTOFMEMORY;
    return d;
  }
  d.probe = ProbePsdFile(source);
  if (Failed(d.probe)) {
    source->Release();
    return d;
  }
  d.reader = GetPsdEntry()->createReader(source, GetPsdEntry());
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
  RegisterPsdFormat();
  d.probe = RG_OK;
  d.info = OpenImageFile(&d.reader, plat::FromUtf8(path).c_str(), true, nullptr);
  if (Failed(d.info)) return d;
  ReadThrough(d);
  return d;
}

EngineResult WritePsd(rgImage* image, const std::string& path, ColorFormat mask) {
  RegisterPsdFormat();
  rgIFileWriter* writer = nullptr;
  const int32_t index = g_FormatRegistry.FindFormatByExtension(u"psd", true);
  EngineResult r =
      g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), index);
  if (Failed(r)) return r;
  r = writer->Write(image, u"Normal", mask, 0, false, 0, nullptr);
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
  std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/calvix-psd-XXXXXX";
  if (mkdtemp(tmpl.data()))
    root_ = tmpl;
  else
    ADD_FAILURE() << "no temporary folder";
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!root_.empty()) std::filesystem::remove_all(root_, ec);
}

}  // namespace psdtest
