// Shared pieces of the benchmarks: where input files go, test pictures, reading a whole file
// into memory, and pictures without row padding for the peers.
#pragma once
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/image/Image.h"

namespace benchsupport {

// name in $TMPDIR (default /tmp).
inline std::string TempPath(const char* name) {
  const char* base = std::getenv("TMPDIR");
  return std::string(base && base[0] ? base : "/tmp") + "/" + name;
}

// A photograph-like RGB picture (3 bytes a pixel, R first): smooth gradients, soft rings around
// the centre and a little noise, the same on every run.
inline std::vector<uint8_t> MakePhotoRgb(uint32_t width, uint32_t height) {
  std::vector<uint8_t> rgb(size_t{width} * height * 3);
  uint32_t seed = 12345;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* p = rgb.data() + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      seed = seed * 1664525u + 1013904223u;
      const int noise = int(seed >> 29) - 4;
      const int dx = int(x) - int(width / 2), dy = int(y) - int(height / 2);
      const int ring = ((dx / 8) * (dx / 8) + (dy / 8) * (dy / 8)) >> 6;
      auto clamp = [](int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); };
      p[3 * x] = clamp(int(x * 255 / width) + noise);
      p[3 * x + 1] = clamp(int(y * 255 / height) / 2 + (ring & 63) + noise);
      p[3 * x + 2] = clamp(128 + ((ring >> 2) & 127) - int(x * 64 / width) + noise);
    }
  }
  return rgb;
}

// The whole file; empty when it cannot be read.
inline std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> out;
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return out;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fseek(f, 0, SEEK_SET);
  if (size > 0) {
    out.resize(size_t(size));
    if (std::fread(out.data(), 1, out.size(), f) != out.size()) out.clear();
  }
  std::fclose(f);
  return out;
}

// A BGRA picture of smooth gradients with noise on top, so that neither side of a comparison
// meets flat areas or pure noise (and detail protection decides both ways). Null when out of
// memory.
inline rgImage* MakeNoisyGradient(uint32_t width, uint32_t height) {
  rgImage* im = CreateImage(PF_BGRA, width, height, false);
  if (!im) return im;
  std::mt19937 rng(7);
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = im->RowBytes(y);
    for (uint32_t x = 0; x < width; ++x) {
      const uint32_t n = rng();
      row[x * 4 + 0] = static_cast<uint8_t>((x / 24 + (n & 31)) & 255);
      row[x * 4 + 1] = static_cast<uint8_t>((y / 16 + ((n >> 5) & 31)) & 255);
      row[x * 4 + 2] = static_cast<uint8_t>(((x + y) / 40 + ((n >> 10) & 63)) & 255);
      row[x * 4 + 3] = static_cast<uint8_t>(255 - ((n >> 16) & 15));
    }
  }
  return im;
}

// An opaque BGRA image of an RGB picture (3 bytes a pixel, R first); null when out of memory.
inline rgImage* BgraImageFromRgb(const std::vector<uint8_t>& rgb, uint32_t width, uint32_t height) {
  rgImage* image = CreateImage(PF_BGRA, width, height, false);
  if (!image) return nullptr;
  for (uint32_t y = 0; y < height; ++y) {
    uint8_t* row = image->RowBytes(y);
    const uint8_t* src = rgb.data() + size_t{y} * width * 3;
    for (uint32_t x = 0; x < width; ++x) {
      row[4 * x] = src[3 * x + 2];
      row[4 * x + 1] = src[3 * x + 1];
      row[4 * x + 2] = src[3 * x];
      row[4 * x + 3] = 255;
    }
  }
  return image;
}

// The size of a file in bytes (0 when it cannot be read), for the benchmarks' size counters.
inline double FileBytes(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return 0.0;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  return size > 0 ? double(size) : 0.0;
}

// The pixels of a BGRA picture without row padding, as the peers take them.
inline std::vector<uint8_t> PackRows(const rgImage* src) {
  const size_t rowBytes = size_t{src->Width()} * 4;
  std::vector<uint8_t> p(rowBytes * src->Height());
  for (uint32_t y = 0; y < src->Height(); ++y)
    std::memcpy(p.data() + y * rowBytes, src->RowBytes(y), rowBytes);
  return p;
}

}  // namespace benchsupport
