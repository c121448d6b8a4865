// Small helpers shared by the tests of the smaller format modules (header only): decoding bytes
// or files through a registry entry, writing through an entry's writer, temporary folders,
// running independent tools and reading their PNM, PAM and PFM output.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/image/Image.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace codectest {

// What a decode gave.
struct Decoded {
  EngineResult probe = 0;
  EngineResult info = RG_E_GENERAL;  // until ReadInfo ran
  EngineResult read = RG_E_GENERAL;  // until ReadImage ran
  rgIFileReader* reader = nullptr;
  rgImage* image = nullptr;
  Decoded() = default;
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;
  Decoded(Decoded&& o) noexcept
      : probe(o.probe),
        info(o.info),
        read(o.read),
        reader(std::exchange(o.reader, nullptr)),
        image(std::exchange(o.image, nullptr)) {}
  ~Decoded() {
    if (image) image->Release();
    if (reader) reader->Release();
  }
  bool Ok() const { return probe == RG_OK && info == RG_OK && read == RG_OK && image; }
  // A text field of the reader ("" when absent).
  std::u16string Field(TextField f) const {
    if (!reader || !reader->Has(f)) return u"";
    const char16_t* t = reader->Get(f);
    return t ? std::u16string(t) : std::u16string();
  }
  // The picture as BGRA values (B | G << 8 | R << 16 | A << 24), rows top-down (8-bit formats).
  std::vector<uint32_t> Bgra() const {
    std::vector<uint32_t> out;
    if (!image) return out;
    for (uint32_t y = 0; y < image->Height(); ++y) {
      const uint8_t* row = image->RowBytes(y);
      for (uint32_t x = 0; x < image->Width(); ++x) {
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
  // Palette indexes of a palette image, rows top-down.
  std::vector<uint8_t> Indexes() const {
    std::vector<uint8_t> out;
    if (!image || image->Format() != PF_CLUT) return out;
    for (uint32_t y = 0; y < image->Height(); ++y)
      out.insert(out.end(), image->RowBytes(y), image->RowBytes(y) + image->Width());
    return out;
  }
};

inline void ReadThrough(Decoded& d) {
  d.info = d.reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  d.read = CreateImageForReader(d.reader, &d.image, false, false);
  if (Failed(d.read)) return;
  d.read = d.reader->ReadImage(d.image, false, nullptr, nullptr);
}

// Probes bytes (held in a block of exactly their size, named name) with entry's probe, creates
// its reader, runs ReadInfo and ReadImage into an image made for the reader.
inline Decoded DecodeWith(const FormatEntry* entry, const std::vector<uint8_t>& bytes,
                          const char16_t* name = u"test") {
  Decoded d;
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(
      bytes.empty() ? "" : reinterpret_cast<const char*>(bytes.data()),
      static_cast<uint32_t>(bytes.size()), name);
  if (!source) {
    d.probe = RG_E_OUTOFMEMORY;
    return d;
  }
  d.probe = entry->probe(source);
  if (Failed(d.probe)) {
    source->Release();
    return d;
  }
  d.reader = entry->createReader(source, entry);
  source->Release();
  if (!d.reader) {
    d.info = RG_E_OUTOFMEMORY;
    return d;
  }
  ReadThrough(d);
  return d;
}

// The same through OpenImageFile for a file on disk (the registry must hold the entries).
inline Decoded DecodeFile(const std::string& path) {
  Decoded d;
  d.info = OpenImageFile(&d.reader, plat::FromUtf8(path).c_str(), true, nullptr);
  if (Failed(d.info)) return d;
  d.read = CreateImageForReader(d.reader, &d.image, false, false);
  if (Failed(d.read)) return d;
  d.read = d.reader->ReadImage(d.image, false, nullptr, nullptr);
  return d;
}

// Writes image through the writable entry of extension; the writer's result.
inline EngineResult WriteWith(const char16_t* extension, rgImage* image, const std::string& path,
                              const char16_t* option, ColorFormat mask, uint32_t* bits = nullptr) {
  rgIFileWriter* writer = nullptr;
  const int32_t index = g_FormatRegistry.FindFormatByExtension(extension, true);
  EngineResult r =
      g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(path).c_str(), index);
  if (Failed(r)) return r;
  r = writer->Write(image, option, mask, 0, false, 0, bits);
  writer->Release();
  return r;
}

inline bool RunShell(const std::string& command) {
  const std::string full = "( " + command + " ) >/dev/null 2>&1";
  return std::system(full.c_str()) == 0;
}
inline bool HaveTool(const std::string& name) { return RunShell("command -v " + name); }
inline std::string PythonWithPil() {
  for (const char* py : {"/usr/bin/python3", "python3"})
    if (RunShell(std::string(py) + " -c 'import PIL.Image'")) return py;
  return "";
}

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A fresh folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/calvix-codec-XXXXXX";
    if (mkdtemp(tmpl.data()))
      root_ = tmpl;
    else
      ADD_FAILURE() << "no temporary folder";
  }
  ~TempDir() {
    std::error_code ec;
    if (!root_.empty()) std::filesystem::remove_all(root_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Sys(const std::string& name) const { return root_ + "/" + name; }

 private:
  std::string root_;
};

// Byte builders.
inline void Put16BE(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x >> 8));
  v.push_back(uint8_t(x));
}
inline void Put32BE(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 3; i >= 0; --i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void Put16LE(std::vector<uint8_t>& v, uint32_t x) {
  v.push_back(uint8_t(x));
  v.push_back(uint8_t(x >> 8));
}
inline void Put32LE(std::vector<uint8_t>& v, uint32_t x) {
  for (int i = 0; i < 4; ++i) v.push_back(uint8_t(x >> (8 * i)));
}
inline void PutText(std::vector<uint8_t>& v, const std::string& s) { v.insert(v.end(), s.begin(), s.end()); }

// A picture read from a binary PNM/PAM file (P5, P6 or P7; 8 or 16 bits), samples unscaled,
// channels per pixel as stored (1 to 4), rows top-down.
struct Pnm {
  bool ok = false;
  uint32_t width = 0, height = 0, maxval = 0, depth = 0;
  std::vector<uint32_t> samples;  // width x height x depth
};

inline bool PnmToken(const std::vector<uint8_t>& b, size_t& pos, std::string& out) {
  out.clear();
  while (pos < b.size()) {
    if (b[pos] == '#') {
      while (pos < b.size() && b[pos] != '\n') ++pos;
    } else if (b[pos] == ' ' || b[pos] == '\n' || b[pos] == '\r' || b[pos] == '\t') {
      ++pos;
    } else {
      break;
    }
  }
  while (pos < b.size() && b[pos] != ' ' && b[pos] != '\n' && b[pos] != '\r' && b[pos] != '\t')
    out.push_back(static_cast<char>(b[pos++]));
  return !out.empty();
}

inline Pnm ReadPnm(const std::string& path) {
  Pnm p;
  const std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 3 || b[0] != 'P') return p;
  const char kind = static_cast<char>(b[1]);
  size_t pos = 2;
  std::string t;
  if (kind == '7') {
    while (PnmToken(b, pos, t) && t != "ENDHDR") {
      std::string v;
      if (t == "WIDTH" && PnmToken(b, pos, v)) p.width = std::stoul(v);
      else if (t == "HEIGHT" && PnmToken(b, pos, v)) p.height = std::stoul(v);
      else if (t == "DEPTH" && PnmToken(b, pos, v)) p.depth = std::stoul(v);
      else if (t == "MAXVAL" && PnmToken(b, pos, v)) p.maxval = std::stoul(v);
      else if (t == "TUPLTYPE") PnmToken(b, pos, v);
    }
    ++pos;
  } else if (kind == '5' || kind == '6') {
    if (!PnmToken(b, pos, t)) return p;
    p.width = std::stoul(t);
    if (!PnmToken(b, pos, t)) return p;
    p.height = std::stoul(t);
    if (!PnmToken(b, pos, t)) return p;
    p.maxval = std::stoul(t);
    ++pos;
    p.depth = kind == '6' ? 3 : 1;
  } else {
    return p;
  }
  if (!p.width || !p.height || !p.maxval || p.maxval > 65535 || p.depth < 1 || p.depth > 4) return p;
  const size_t n = size_t{p.width} * p.height * p.depth;
  const size_t bps = p.maxval > 255 ? 2 : 1;
  if (b.size() < pos + n * bps) return p;
  p.samples.resize(n);
  for (size_t i = 0; i < n; ++i)
    p.samples[i] = bps == 2 ? (uint32_t{b[pos + 2 * i]} << 8 | b[pos + 2 * i + 1]) : b[pos + i];
  p.ok = true;
  return p;
}

// A PFM file (grey "Pf" or colour "PF"), rows top-down, channels interleaved.
struct Pfm {
  bool ok = false;
  uint32_t width = 0, height = 0, channels = 0;
  std::vector<float> samples;
};

inline Pfm ReadPfm(const std::string& path) {
  Pfm p;
  const std::vector<uint8_t> b = ReadFileBytes(path);
  if (b.size() < 3 || b[0] != 'P' || (b[1] != 'F' && b[1] != 'f')) return p;
  p.channels = b[1] == 'F' ? 3 : 1;
  size_t pos = 2;
  std::string w, h, s;
  if (!PnmToken(b, pos, w) || !PnmToken(b, pos, h) || !PnmToken(b, pos, s)) return p;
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

// Writes a P6 (3 channels) or P5 (1 channel) file of 8-bit samples.
inline void WritePnm(const std::string& path, uint32_t width, uint32_t height, uint32_t channels,
                     const std::vector<uint8_t>& samples) {
  std::vector<uint8_t> out;
  PutText(out, std::string(channels == 3 ? "P6\n" : "P5\n") + std::to_string(width) + " " +
                   std::to_string(height) + "\n255\n");
  out.insert(out.end(), samples.begin(), samples.end());
  WriteFileBytes(path, out);
}

// A smooth picture with hard edges: width x height x 3 bytes R, G, B.
inline std::vector<uint8_t> RgbPattern(uint32_t width, uint32_t height) {
  std::vector<uint8_t> out;
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      out.push_back(uint8_t((x * 255) / (width > 1 ? width - 1 : 1)));
      out.push_back(uint8_t((y * 255) / (height > 1 ? height - 1 : 1)));
      out.push_back(((x / 3 + y / 2) & 1) ? 0xE0 : uint8_t(x * 37 + y * 11));
    }
  return out;
}

}  // namespace codectest
