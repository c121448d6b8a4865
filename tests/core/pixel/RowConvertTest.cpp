// Row converters: known values per family (on every processor path), vector paths against the
// plain loops on odd counts and unaligned pointers, CopyRows re-striding in place, CopyImageRect.
#include "core/pixel/RowConvert.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/CpuFeatures.h"
#include "core/image/Image.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Saves the processor flags and puts them back, so that forcing a plain path never leaks.
class CpuFlagsGuard {
 public:
  // Copies the global flags when built, and the destructor writes them back, so the restore also
  // happens when a fatal ASSERT returns early from the test body.
  CpuFlagsGuard() : saved_(CpuFeatures) {}
  ~CpuFlagsGuard() { CpuFeatures = saved_; }

 private:
  // The flags as they stood before any SelectPath or Detected call in the current test.
  CpuFeatureFlags saved_;
};

// The processor paths a converter can take: everything the machine has, SSE2 without SSSE3, and
// no vector unit at all.
enum class Path { kDetected, kSse2Only, kPlain };
// RunKnownCases walks the paths in this order, and every known case must give the same bytes on
// each of them.
const Path kAllPaths[] = {Path::kDetected, Path::kSse2Only, Path::kPlain};
const char* PathName(Path p) {
  return p == Path::kDetected ? "detected" : p == Path::kSse2Only ? "sse2-only" : "plain";
}
// Each call starts again from the detected flags, so paths never pile up. kSse2Only clears SSSE3
// and everything above it but keeps SSE, SSE2 and SSE3. kPlain also clears those three, leaving
// the converters no vector unit to choose.
void SelectPath(Path p, const CpuFeatureFlags& detected) {
  CpuFeatures = detected;
  if (p == Path::kDetected) return;
  CpuFeatures.ssse3 = CpuFeatures.sse41 = CpuFeatures.sse42 = false;
  CpuFeatures.avx = CpuFeatures.avx2 = CpuFeatures.fma = false;
  if (p == Path::kPlain) CpuFeatures.sse = CpuFeatures.sse2 = CpuFeatures.sse3 = false;
}
// DetectCpuFeatures overwrites the global flags. Callers therefore build their CpuFlagsGuard
// before calling this, so the guard saves the flags as the test found them.
CpuFeatureFlags Detected() {
  DetectCpuFeatures();
  return CpuFeatures;
}

// Little-endian samples, low byte first: 0x041F becomes the bytes 1F 04.
Bytes LE16(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) {
    b.push_back(static_cast<uint8_t>(x));
    b.push_back(static_cast<uint8_t>(x >> 8));
  }
  return b;
}
// Big-endian samples, high byte first: 0x1234 becomes the bytes 12 34. The swapped cases feed
// these to converters that are asked to byte-swap.
Bytes BE16(std::initializer_list<uint16_t> v) {
  Bytes b;
  for (uint16_t x : v) {
    b.push_back(static_cast<uint8_t>(x >> 8));
    b.push_back(static_cast<uint8_t>(x));
  }
  return b;
}
// Copies each float's bytes as the host stores them. With bigEndian the four bytes are reversed,
// which gives the big-endian form on a little-endian host.
Bytes F32(std::initializer_list<float> v, bool bigEndian = false) {
  Bytes b;
  for (float f : v) {
    uint8_t raw[4];
    std::memcpy(raw, &f, 4);
    if (bigEndian)
      b.insert(b.end(), {raw[3], raw[2], raw[1], raw[0]});
    else
      b.insert(b.end(), raw, raw + 4);
  }
  return b;
}
// The destination fill. Any byte a converter must leave alone shows up as E in the expected bytes.
constexpr uint8_t kUntouched = 0xEE;

// One known conversion. The destination starts filled with kUntouched, so bytes a converter must
// skip (plane gaps, scattered slots) are checked too. Per-pixel cases are also run on the input
// repeated many times, which takes the vector paths over the same values.
struct KnownCase {
  // Shown by SCOPED_TRACE together with the path and the repeat count.
  std::string name;
  std::function<void(uint8_t* dst, const uint8_t* src, size_t count)> run;
  Bytes src;
  // Pixel or sample count for one copy of src. It is multiplied by the repeat count before the
  // converter runs.
  size_t count;
  Bytes expected;
  // True only where src and expected are whole per-pixel units that can be laid end to end. Cases
  // with part-filled bytes, plane gaps or scattered slots would change meaning if concatenated, so
  // they run once.
  bool repeatable;
};

// For every path, runs each case on its input once and, when repeatable, on 37 copies laid end to
// end. For example, Expand24To32's 6 source bytes (2 pixels) become 222 bytes, and the converter
// is asked for 74 pixels against 296 expected bytes.
void RunKnownCases(const std::vector<KnownCase>& cases) {
  // Built before Detected so that the flags found at entry are the ones restored.
  CpuFlagsGuard guard;
  const CpuFeatureFlags detected = Detected();
  for (Path path : kAllPaths) {
    SelectPath(path, detected);
    for (const KnownCase& c : cases) {
      for (size_t repeat : {size_t{1}, size_t{37}}) {
        if (repeat > 1 && !c.repeatable) continue;
        SCOPED_TRACE(c.name + " path " + PathName(path) + " x" + std::to_string(repeat));
        Bytes src, expected;
        for (size_t r = 0; r < repeat; ++r) {
          src.insert(src.end(), c.src.begin(), c.src.end());
          expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        }
        // The destination is exactly as long as the expected bytes, so every byte the converter
        // skips is compared as kUntouched.
        Bytes dst(expected.size(), kUntouched);
        c.run(dst.data(), src.data(), c.count * repeat);
        EXPECT_EQ(dst, expected);
      }
    }
  }
}

// Colours written as 0xAARRGGBB. Entry 2 has alpha 0x80 and entry 3 alpha 0, so the lookups are
// checked on partial and zero alpha. Index 2 becomes the bytes 56 34 12 80 in memory.
const uint32_t kPalette[4] = {0xFF000000u, 0xFF804000u, 0x80123456u, 0x00FFFFFFu};

}  // namespace

TEST(RowConvert, ChannelOrderAndPackingFamily) {
  const uint8_t E = kUntouched;
  // In the first 555 case, blue 255 becomes 31 in bits 0 to 4, green 0 stays 0, and red 8 becomes
  // 1 at bit 10, giving 0x041F. Alpha 128 adds the top bit (0x841F) and alpha 127 does not.
  RunKnownCases({
      {"Expand24To32", Expand24To32, {1, 2, 3, 4, 5, 6}, 2, {1, 2, 3, 0xFF, 4, 5, 6, 0xFF}, true},
      {"Pack32To24", Pack32To24, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 2, 3, 5, 6, 7}, true},
      {"ExpandRGBToBGRA", ExpandRGBToBGRA, {1, 2, 3, 9, 8, 7}, 2, {3, 2, 1, 0xFF, 7, 8, 9, 0xFF}, true},
      {"PackBGRAToRGB", PackBGRAToRGB, {1, 2, 3, 4, 5, 6, 7, 8}, 2, {3, 2, 1, 7, 6, 5}, true},
      {"SwapRedBlue", SwapRedBlue, {1, 2, 3, 4, 0xF0, 0x0F, 0xAA, 0x55}, 2,
       {3, 2, 1, 4, 0xAA, 0x0F, 0xF0, 0x55}, true},
      // B 255, G 0, R 8 with alpha below and at the threshold.
      {"PackBGRATo555", PackBGRATo555, {255, 0, 8, 127, 255, 0, 8, 128}, 2, LE16({0x041F, 0x841F}), true},
      {"PackBGRATo555 channels", PackBGRATo555, {0x08, 0x10, 0xF8, 0xFF}, 1,
       LE16({1 | (2 << 5) | (31 << 10) | 0x8000}), true},
      {"ScatterBytes step 3", [](uint8_t* d, const uint8_t* s, size_t n) { ScatterBytes(d, s, n, 3); },
       {1, 2, 3}, 3, {1, E, E, 2, E, E, 3}, false},
      {"ScatterBytes step 1", [](uint8_t* d, const uint8_t* s, size_t n) { ScatterBytes(d, s, n, 1); },
       {1, 2, 3}, 3, {1, 2, 3}, true},
  });
}

TEST(RowConvert, PlaneFamily) {
  const uint8_t E = kUntouched;
  // The planes come out red first, then green, then blue, and alpha is dropped. With a plane
  // stride of 3 and 2 pixels, each plane leaves its third byte as E. The last plane has no
  // trailing gap, so only 8 bytes are expected.
  RunKnownCases({
      // Planes 3 bytes apart for 2 pixels: the third byte of each plane is not written.
      {"SplitBGRAToPlanes", [](uint8_t* d, const uint8_t* s, size_t n) { SplitBGRAToPlanes(d, s, n, 3); },
       {1, 2, 3, 4, 5, 6, 7, 8}, 2, {3, 7, E, 2, 6, E, 1, 5}, false},
      {"MergePlanesToBGRA", [](uint8_t* d, const uint8_t* s, size_t n) { MergePlanesToBGRA(d, s, n, 3); },
       {3, 7, 0, 2, 6, 0, 1, 5}, 2, {1, 2, 3, 0xFF, 5, 6, 7, 0xFF}, false},
      {"MergePlanesToBGRAWithAlpha",
       [](uint8_t* d, const uint8_t* s, size_t n) { MergePlanesToBGRAWithAlpha(d, s, n, 2); },
       {3, 7, 2, 6, 1, 5, 4, 8}, 2, {1, 2, 3, 4, 5, 6, 7, 8}, false},
  });
}

TEST(RowConvert, SampleCopyFamily) {
  const uint8_t E = kUntouched;
  // Steps count samples, not bytes. A 16-bit step of 3 puts the second sample 6 bytes after the
  // first, leaving four E bytes between them.
  auto copy16 = [](size_t step, bool swap) {
    return [=](uint8_t* d, const uint8_t* s, size_t n) { CopySamples16(d, s, n, step, swap); };
  };
  auto copy32 = [](size_t step, bool swap) {
    return [=](uint8_t* d, const uint8_t* s, size_t n) { CopySamples32(d, s, n, step, swap); };
  };
  // The last case byte-swaps a big-endian 1.0f into the host's float 1.0f. With a step of 2 and a
  // single sample, no gap is written.
  RunKnownCases({
      {"CopySamples16 step 1", copy16(1, false), {0x12, 0x34, 0x56, 0x78}, 2, {0x12, 0x34, 0x56, 0x78}, true},
      {"CopySamples16 step 1 swap", copy16(1, true), {0x12, 0x34, 0x56, 0x78}, 2, {0x34, 0x12, 0x78, 0x56}, true},
      {"CopySamples16 step 3 swap", copy16(3, true), {0x12, 0x34, 0x56, 0x78}, 2,
       {0x34, 0x12, E, E, E, E, 0x78, 0x56}, false},
      {"CopySamples32 step 1 swap", copy32(1, true), {1, 2, 3, 4, 5, 6, 7, 8}, 2, {4, 3, 2, 1, 8, 7, 6, 5}, true},
      {"CopySamples32 step 2", copy32(2, false), {1, 2, 3, 4, 5, 6, 7, 8}, 2, {1, 2, 3, 4, E, E, E, E, 5, 6, 7, 8},
       false},
      {"CopySamples32 step 2 swap (big-endian float 1.0)", copy32(2, true), F32({1.0f}, true), 1, F32({1.0f}), false},
  });
}

TEST(RowConvert, PackedIndexFamily) {
  auto unplanes = [](uint32_t planes) {
    return [=](uint8_t* d, const uint8_t* s, size_t n) { UnpackBitPlanes(d, s, n, planes); };
  };
  auto planes = [](uint32_t planes) {
    return [=](uint8_t* d, const uint8_t* s, size_t n) { PackBitPlanes(d, s, n, planes); };
  };
  // Indices are packed most significant bit first. 0xA0 is 1010 0000, giving 1, 0, 1. 0xE4 is 11
  // 10 01 00, giving 3, 2, 1, 0. Each bit plane takes (count + 7) / 8 bytes.
  RunKnownCases({
      {"Unpack1BitIndices", Unpack1BitIndices, {0xA0}, 3, {1, 0, 1}, false},
      {"Unpack1BitIndices two bytes", Unpack1BitIndices, {0xA5, 0x80}, 9, {1, 0, 1, 0, 0, 1, 0, 1, 1}, false},
      {"Unpack1BitIndices whole bytes", Unpack1BitIndices, {0x96}, 8, {1, 0, 0, 1, 0, 1, 1, 0}, true},
      {"Unpack2BitIndices", Unpack2BitIndices, {0xE4, 0x1B}, 7, {3, 2, 1, 0, 0, 1, 2}, false},
      {"Unpack4BitIndices", Unpack4BitIndices, {0x12, 0x30}, 3, {1, 2, 3}, false},
      {"Pack1BitIndices", Pack1BitIndices, {1, 0, 1, 0, 0, 1, 0, 1, 1}, 9, {0xA5, 0x80}, false},
      {"Pack1BitIndices takes the low bit", Pack1BitIndices, {3, 2, 1}, 3, {0xA0}, false},
      {"Pack2BitIndices", Pack2BitIndices, {3, 2, 1, 0, 1}, 5, {0xE4, 0x40}, false},
      {"Pack4BitIndices", Pack4BitIndices, {1, 2, 3}, 3, {0x12, 0x30}, false},
      {"Pack4BitIndices takes the low nibble", Pack4BitIndices, {0xF1, 0x22}, 2, {0x12}, false},
      // Indices 0-7, 5, 2 over three planes of two bytes each.
      {"UnpackBitPlanes", unplanes(3), {0x55, 0x80, 0x33, 0x40, 0x0F, 0x80}, 10, {0, 1, 2, 3, 4, 5, 6, 7, 5, 2},
       false},
      {"PackBitPlanes", planes(3), {0, 1, 2, 3, 4, 5, 6, 7, 5, 2}, 10, {0x55, 0x80, 0x33, 0x40, 0x0F, 0x80}, false},
      {"UnpackBitPlanes one plane", unplanes(1), {0xA0}, 3, {1, 0, 1}, false},
      {"PackBitPlanes drops bits above the planes", planes(1), {3, 2, 1}, 3, {0xA0}, false},
  });
}

TEST(RowConvert, WidenNarrowAndPaletteFamily) {
  auto lookup8 = [](uint8_t* d, const uint8_t* s, size_t n) { LookupCLUTToBGRA(d, s, n, kPalette); };
  auto lookup16 = [](uint8_t* d, const uint8_t* s, size_t n) { LookupCLUTToWBGRA(d, s, n, kPalette); };
  // Adapts a converter that takes a swap flag to the three-argument form RunKnownCases calls.
  auto withSwap = [](void (*f)(void*, const void*, size_t, bool), bool swap) {
    return [=](uint8_t* d, const uint8_t* s, size_t n) { f(d, s, n, swap); };
  };
  // Widening multiplies by 257, so 128 becomes 32896 and 255 becomes 65535. The 16-bit lookup of
  // entry 1 (0xFF804000) gives B 0, G 0x40 x 257, R 0x80 x 257, A 65535.
  RunKnownCases({
      {"WidenBGRAToWBGRA", WidenBGRAToWBGRA, {0, 1, 128, 255}, 1, LE16({0, 257, 32896, 65535}), true},
      {"LookupCLUTToBGRA", lookup8, {2, 0, 3}, 3, {0x56, 0x34, 0x12, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0},
       true},
      {"LookupCLUTToWBGRA", lookup16, {1}, 1, LE16({0, 0x40 * 257, 0x80 * 257, 65535}), true},
      {"ExpandGreyToBGRA", ExpandGreyToBGRA, {0x10, 0xFE}, 2, {0x10, 0x10, 0x10, 0xFF, 0xFE, 0xFE, 0xFE, 0xFF},
       true},
      {"ExpandGreyToWBGRA", ExpandGreyToWBGRA, {1, 255}, 2, LE16({257, 257, 257, 65535, 65535, 65535, 65535, 65535}),
       true},
      // The sample 0x12AB gives its high byte 0x12, with swap its first byte in memory 0xAB.
      {"NarrowWBGRAToBGRA", withSwap(NarrowWBGRAToBGRA, false), LE16({0x12AB, 0x0001, 0xFF00, 0x8081}), 1,
       {0x12, 0x00, 0xFF, 0x80}, true},
      {"NarrowWBGRAToBGRA swap", withSwap(NarrowWBGRAToBGRA, true), LE16({0x12AB, 0x0001, 0xFF00, 0x8081}), 1,
       {0xAB, 0x01, 0x00, 0x81}, true},
      {"WidenWBGRAToFBGRA", WidenWBGRAToFBGRA, LE16({0, 65535, 65535, 0}), 1, F32({0.0f, 1.0f, 1.0f, 0.0f}), true},
      {"NarrowWordGreyToBGRA", withSwap(NarrowWordGreyToBGRA, false), LE16({0x12AB}), 1, {0x12, 0x12, 0x12, 0xFF},
       true},
      {"NarrowWordGreyToBGRA swap", withSwap(NarrowWordGreyToBGRA, true), LE16({0x12AB}), 1,
       {0xAB, 0xAB, 0xAB, 0xFF}, true},
      {"ExpandWordGreyToWBGRA", withSwap(ExpandWordGreyToWBGRA, false), LE16({0x1234}), 1,
       LE16({0x1234, 0x1234, 0x1234, 0xFFFF}), true},
      {"ExpandWordGreyToWBGRA swap", withSwap(ExpandWordGreyToWBGRA, true), BE16({0x1234}), 1,
       LE16({0x1234, 0x1234, 0x1234, 0xFFFF}), true},
      {"ExpandWord3To4", withSwap(ExpandWord3To4, false), LE16({0x0102, 0x0304, 0x0506}), 1,
       LE16({0x0102, 0x0304, 0x0506, 0xFFFF}), true},
      {"ExpandWord3To4 swap", withSwap(ExpandWord3To4, true), BE16({0x0102, 0x0304, 0x0506}), 1,
       LE16({0x0102, 0x0304, 0x0506, 0xFFFF}), true},
      {"ExpandWordRGBToBGRA swap", withSwap(ExpandWordRGBToBGRA, true), BE16({0x0102, 0x0304, 0x0506}), 1,
       LE16({0x0506, 0x0304, 0x0102, 0xFFFF}), true},
      {"ExpandWordRGBToBGRA", withSwap(ExpandWordRGBToBGRA, false), LE16({0x0102, 0x0304, 0x0506}), 1,
       LE16({0x0506, 0x0304, 0x0102, 0xFFFF}), true},
      {"PackWordBGRAToRGB", withSwap(PackWordBGRAToRGB, false), LE16({0x0102, 0x0304, 0x0506, 0x0708}), 1,
       LE16({0x0506, 0x0304, 0x0102}), true},
      {"PackWordBGRAToRGB swap", withSwap(PackWordBGRAToRGB, true), LE16({0x0102, 0x0304, 0x0506, 0x0708}), 1,
       BE16({0x0506, 0x0304, 0x0102}), true},
      {"SwapRedBlueWord", withSwap(SwapRedBlueWord, false), LE16({1, 2, 3, 4}), 1, LE16({3, 2, 1, 4}), true},
      {"SwapRedBlueWord swap", withSwap(SwapRedBlueWord, true), BE16({1, 2, 3, 4}), 1, LE16({3, 2, 1, 4}), true},
  });
}

TEST(RowConvert, FloatFamily) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  auto withSwap = [](void (*f)(void*, const void*, size_t, bool), bool swap) {
    return [=](uint8_t* d, const uint8_t* s, size_t n) { f(d, s, n, swap); };
  };
  // In the edges case, 0.75 x 65535 + 0.5 = 49151.75 truncates to 49151, and NaN gives 0. In the
  // grey swap case, 2.0 clamps to 65535.
  RunKnownCases({
      // Clamping: -0.5, 0.5, 1.5 give 0, 32768, 65535; 0.25 x 65535 + 0.5 truncates to 16384.
      {"PackFloatBGRAToWBGRA", PackFloatBGRAToWBGRA, F32({-0.5f, 0.5f, 1.5f, 0.25f}), 1,
       LE16({0, 32768, 65535, 16384}), true},
      {"PackFloatBGRAToWBGRA edges", PackFloatBGRAToWBGRA, F32({0.0f, 1.0f, 0.75f, nan}), 1,
       LE16({0, 65535, 49151, 0}), true},
      {"ExpandFloatGreyToFBGRA", ExpandFloatGreyToFBGRA, F32({0.25f}), 1, F32({0.25f, 0.25f, 0.25f, 1.0f}), true},
      {"ExpandFloatGreyToWBGRA swap", withSwap(ExpandFloatGreyToWBGRA, true), F32({0.5f, 2.0f}, true), 2,
       LE16({32768, 32768, 32768, 65535, 65535, 65535, 65535, 65535}), true},
      {"ExpandFloatGreyToWBGRA", withSwap(ExpandFloatGreyToWBGRA, false), F32({-1.0f}), 1,
       LE16({0, 0, 0, 65535}), true},
      {"ExpandFloat3To4 swap", withSwap(ExpandFloat3To4, true), F32({0.5f, 0.25f, 2.0f}, true), 1,
       F32({0.5f, 0.25f, 2.0f, 1.0f}), true},
      {"ExpandFloat3To4", withSwap(ExpandFloat3To4, false), F32({0.5f, 0.25f, 2.0f}), 1,
       F32({0.5f, 0.25f, 2.0f, 1.0f}), true},
      {"ExpandFloatRGBToBGRA", withSwap(ExpandFloatRGBToBGRA, false), F32({0.1f, 0.2f, 0.3f}), 1,
       F32({0.3f, 0.2f, 0.1f, 1.0f}), true},
      {"ExpandFloatRGBToBGRA swap", withSwap(ExpandFloatRGBToBGRA, true), F32({0.1f, 0.2f, 0.3f}, true), 1,
       F32({0.3f, 0.2f, 0.1f, 1.0f}), true},
      {"PackFloatBGRAToRGB swap", withSwap(PackFloatBGRAToRGB, true), F32({1.0f, 2.0f, 3.0f, 4.0f}), 1,
       F32({3.0f, 2.0f, 1.0f}, true), true},
      {"PackFloatBGRAToRGB", withSwap(PackFloatBGRAToRGB, false), F32({1.0f, 2.0f, 3.0f, 4.0f}), 1,
       F32({3.0f, 2.0f, 1.0f}), true},
      {"SwapRedBlueFloat", withSwap(SwapRedBlueFloat, false), F32({1.0f, 2.0f, 3.0f, 4.0f}), 1,
       F32({3.0f, 2.0f, 1.0f, 4.0f}), true},
      {"SwapRedBlueFloat swap", withSwap(SwapRedBlueFloat, true), F32({1.0f, 2.0f, 3.0f, 4.0f}, true), 1,
       F32({3.0f, 2.0f, 1.0f, 4.0f}), true},
  });
}

// 1 / 65535 is about 1.5e-5, so that sample needs a much tighter tolerance than the others to
// catch a wrong scale.
TEST(RowConvert, WidenWBGRAToFBGRAScalesByOneOver65535) {
  const Bytes src = LE16({32768, 1, 12345, 65534});
  float out[4];
  WidenWBGRAToFBGRA(out, src.data(), 1);
  EXPECT_NEAR(out[0], 32768.0 / 65535.0, 1e-7);
  EXPECT_NEAR(out[1], 1.0 / 65535.0, 1e-12);
  EXPECT_NEAR(out[2], 12345.0 / 65535.0, 1e-7);
  EXPECT_NEAR(out[3], 65534.0 / 65535.0, 1e-7);
}

// ---- vector paths against the plain loops ----

namespace {

// A converter under comparison: the source and destination sizes it needs for a pixel count, and
// whether its vector path needs an aligned destination.
struct VectorCase {
  std::string name;
  // Bytes the source must hold for a pixel count. RunGuarded allocates exactly this much, so a
  // read past it leaves the allocation.
  std::function<size_t(size_t)> srcBytes;
  // Bytes the converter writes for a pixel count. Everything after them is guard space.
  std::function<size_t(size_t)> dstBytes;
  std::function<void(uint8_t* dst, const uint8_t* src, size_t count)> run;
  // InPlaceConvertersGiveTheSameBytesInPlace runs only the cases with this set.
  bool inPlace;  // may also run with dst == src
};

// Guard bytes kept before and after the destination row.
constexpr size_t kGuard = 32;

// Runs one case over a destination that starts dstOffset bytes after a 16-byte boundary, with
// guard bytes round it, and a source of exactly the bytes it may read (so that a read past the end
// is caught by the address sanitizer). Returns the destination bytes; guard damage fails the test.
Bytes RunGuarded(const VectorCase& c, const Bytes& input, size_t srcOffset, size_t dstOffset,
                 size_t count) {
  // Only srcOffset leading bytes plus the input are allocated, with nothing after, so any read
  // past the last source byte runs off the vector.
  Bytes src(srcOffset + input.size());
  std::copy(input.begin(), input.end(), src.begin() + srcOffset);
  const size_t outBytes = c.dstBytes(count);
  // The extra 16 bytes leave room to round base up to a 16-byte boundary without eating into the
  // trailing guard.
  Bytes dst(outBytes + 2 * kGuard + 16, 0xCD);
  uint8_t* base = dst.data() + kGuard;
  // Moves base forward by 0 to 15 bytes to the next 16-byte boundary, so dstOffset alone decides
  // how the destination is aligned.
  base += (16 - reinterpret_cast<uintptr_t>(base) % 16) % 16;
  uint8_t* out = base + dstOffset;
  c.run(out, src.data() + srcOffset, count);
  // Every byte from the start of the buffer up to out must still hold 0xCD.
  for (uint8_t* p = dst.data(); p < out; ++p) EXPECT_EQ(*p, 0xCD) << "written before the row";
  // Every byte after the written row, to the end of the buffer, must still hold 0xCD.
  for (uint8_t* p = out + outBytes; p < dst.data() + dst.size(); ++p)
    EXPECT_EQ(*p, 0xCD) << "written past the row";
  return Bytes(out, out + outBytes);
}

std::vector<VectorCase> VectorCases() {
  auto times = [](size_t k) { return [=](size_t n) { return n * k; }; };
  // Planes sit count + 5 bytes apart, so they are never contiguous. The source then needs two full
  // strides plus the last plane's count bytes.
  auto planeStride = [](size_t n) { return n + 5; };
  return {
      {"Expand24To32", times(3), times(4), Expand24To32, false},
      {"ExpandRGBToBGRA", times(3), times(4), ExpandRGBToBGRA, false},
      {"SwapRedBlue", times(4), times(4), SwapRedBlue, true},
      {"PackBGRAToRGB", times(4), times(3), PackBGRAToRGB, false},
      {"Pack32To24", times(4), times(3), Pack32To24, false},
      {"MergePlanesToBGRA", [=](size_t n) { return 2 * planeStride(n) + n; }, times(4),
       [=](uint8_t* d, const uint8_t* s, size_t n) { MergePlanesToBGRA(d, s, n, planeStride(n)); }, false},
      {"CopySamples16 swap", times(2), times(2),
       [](uint8_t* d, const uint8_t* s, size_t n) { CopySamples16(d, s, n, 1, true); }, true},
      {"CopySamples32 swap", times(4), times(4),
       [](uint8_t* d, const uint8_t* s, size_t n) { CopySamples32(d, s, n, 1, true); }, true},
      {"Unpack1BitIndices", [](size_t n) { return (n + 7) / 8; }, times(1), Unpack1BitIndices, false},
      {"UnpackBitPlanes", [](size_t n) { return 4 * ((n + 7) / 8); }, times(1),
       [](uint8_t* d, const uint8_t* s, size_t n) { UnpackBitPlanes(d, s, n, 4); }, false},
      {"ExpandGreyToBGRA", times(1), times(4), ExpandGreyToBGRA, false},
  };
}

// Every count from 0 to 70, then counts around 128 and a large one. A tail the vector loop leaves
// over is checked for each small remainder.
std::vector<size_t> Counts() {
  std::vector<size_t> counts;
  for (size_t n = 0; n <= 70; ++n) counts.push_back(n);
  for (size_t n : {127u, 128u, 129u, 1001u}) counts.push_back(n);
  return counts;
}

}  // namespace

TEST(RowConvertVector, SameBytesAsPlainOnOddCountsAndUnalignedPointers) {
  CpuFlagsGuard guard;
  const CpuFeatureFlags detected = Detected();
  // Without SSSE3 the detected and SSE2-only paths could be the same plain path, and the
  // comparison would prove nothing.
  if (!detected.ssse3) GTEST_SKIP() << "the processor has no SSSE3; only the plain paths can run";
  std::mt19937 rng(1234);
  for (const VectorCase& c : VectorCases()) {
    for (size_t count : Counts()) {
      Bytes input(c.srcBytes(count));
      for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
      // The reference bytes come from the plain path with both offsets 0. Every vector run with
      // any offset must match them exactly.
      SelectPath(Path::kPlain, detected);
      const Bytes plain = RunGuarded(c, input, 0, 0, count);
      for (Path path : {Path::kDetected, Path::kSse2Only}) {
        SelectPath(path, detected);
        for (size_t srcOffset = 0; srcOffset < 4; ++srcOffset) {
          for (size_t dstOffset : {0u, 1u, 3u, 4u, 8u}) {
            SCOPED_TRACE(c.name + " path " + PathName(path) + " count " + std::to_string(count) + " offsets " +
                         std::to_string(srcOffset) + "/" + std::to_string(dstOffset));
            // ASSERT stops at the first mismatch, so a broken converter does not flood the log
            // across thousands of offset and count runs.
            ASSERT_EQ(RunGuarded(c, input, srcOffset, dstOffset, count), plain);
          }
        }
      }
    }
  }
}

// Unlike the comparison above, this runs on all three paths and is not skipped on machines without
// SSSE3.
TEST(RowConvertVector, InPlaceConvertersGiveTheSameBytesInPlace) {
  CpuFlagsGuard guard;
  const CpuFeatureFlags detected = Detected();
  std::mt19937 rng(99);
  for (const VectorCase& c : VectorCases()) {
    if (!c.inPlace) continue;
    for (size_t count : Counts()) {
      Bytes input(c.srcBytes(count));
      for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
      SelectPath(Path::kPlain, detected);
      const Bytes expected = RunGuarded(c, input, 0, 0, count);
      for (Path path : kAllPaths) {
        SelectPath(path, detected);
        SCOPED_TRACE(c.name + " path " + PathName(path) + " count " + std::to_string(count));
        Bytes buffer(input.size() + 1);
        std::copy(input.begin(), input.end(), buffer.begin() + 1);  // unaligned on purpose
        // Source and destination are the same pointer. The expected bytes come from a plain run
        // into a separate buffer.
        c.run(buffer.data() + 1, buffer.data() + 1, count);
        ASSERT_EQ(Bytes(buffer.begin() + 1, buffer.end()), expected);
      }
    }
  }
}

// ---- CopyRows ----

namespace {
// rows rows of `stride` bytes, every byte telling its row and column apart.
Bytes RowPattern(size_t rows, size_t stride) {
  // Each byte is r x 31 + i + 1, wrapping modulo 256, so moved rows and columns are told apart by
  // where their values land.
  Bytes b(rows * stride);
  for (size_t r = 0; r < rows; ++r)
    for (size_t i = 0; i < stride; ++i) b[r * stride + i] = static_cast<uint8_t>(r * 31 + i + 1);
  return b;
}
}  // namespace

// Row r moves from offset 10r to offset 16r. Row 1's new place, 16 to 25, overlaps row 2's old
// place, 20 to 29. Moving rows first to last would therefore overwrite row 2 before it is read.
TEST(CopyRows, InPlaceTowardsLargerStrideKeepsEveryRow) {
  const size_t rows = 9;
  const Bytes original = RowPattern(rows, 10);
  Bytes buffer(rows * 16, 0);
  std::copy(original.begin(), original.end(), buffer.begin());
  // Arguments are destination, source, destination stride, source stride, row count, as the
  // separate-buffer test below also shows.
  CopyRows(buffer.data(), buffer.data(), 16, 10, rows);
  for (size_t r = 0; r < rows; ++r)
    EXPECT_EQ(Bytes(buffer.begin() + r * 16, buffer.begin() + r * 16 + 10),
              Bytes(original.begin() + r * 10, original.begin() + r * 10 + 10))
        << "row " << r;
}

TEST(CopyRows, InPlaceTowardsSmallerStrideKeepsEveryRow) {
  // Moving rows from the last one up would overwrite rows that have not been moved yet.
  const size_t rows = 9;
  Bytes buffer = RowPattern(rows, 16);
  const Bytes original = buffer;
  // Row r moves from 16r to 10r. Row 8's new place, 80 to 89, lies over row 5's old bytes, so rows
  // must be moved first to last here.
  CopyRows(buffer.data(), buffer.data(), 10, 16, rows);
  for (size_t r = 0; r < rows; ++r)
    EXPECT_EQ(Bytes(buffer.begin() + r * 10, buffer.begin() + r * 10 + 10),
              Bytes(original.begin() + r * 16, original.begin() + r * 16 + 10))
        << "row " << r;
}

TEST(CopyRows, SeparateBuffersCopyTheShorterStrideOnly) {
  const Bytes src = RowPattern(3, 7);
  Bytes dst(3 * 12, 0xCD);
  // Only the 7 bytes of each row are copied. Bytes 7 to 11 of every 12-byte destination row must
  // still hold 0xCD.
  CopyRows(dst.data(), src.data(), 12, 7, 3);
  for (size_t r = 0; r < 3; ++r) {
    EXPECT_EQ(Bytes(dst.begin() + r * 12, dst.begin() + r * 12 + 7), Bytes(src.begin() + r * 7, src.begin() + r * 7 + 7));
    EXPECT_EQ(Bytes(dst.begin() + r * 12 + 7, dst.begin() + r * 12 + 12), Bytes(5, 0xCD)) << "row " << r;
  }
  Bytes narrow(3 * 4, 0);
  // With a destination stride of 4, only the first 4 bytes of each 7-byte source row arrive.
  CopyRows(narrow.data(), src.data(), 4, 7, 3);
  for (size_t r = 0; r < 3; ++r)
    EXPECT_EQ(Bytes(narrow.begin() + r * 4, narrow.begin() + r * 4 + 4), Bytes(src.begin() + r * 7, src.begin() + r * 7 + 4));
}

// ---- CopyImageRect ----

namespace {

struct ImageDeleter {
  void operator()(rgImage* p) const {
    if (p) p->Release();
  }
};
using ImagePtr = std::unique_ptr<rgImage, ImageDeleter>;

// A BGRA image whose pixel (x, y) is (x, y, tag, 255).
ImagePtr PatternImage(uint32_t w, uint32_t h, uint8_t tag) {
  ImagePtr img(CreateImage(PF_BGRA, w, h, false));
  if (!img) return img;
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x) {
      uint8_t* p = img->RowBytes(y) + x * 4;
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      p[2] = tag;
      p[3] = 255;
    }
  return img;
}

struct RectCase {
  const char* name;
  int32_t x, y, sx, sy, width, height;
  EngineResult result;
  // The rectangle that must have arrived: destination point, source point, size.
  int32_t copiedX, copiedY, fromX, fromY, copiedW, copiedH;
};

}  // namespace

TEST(CopyImageRect, CopiesClipsAndRejectsAsDocumented) {
  // Source 6 x 5, destination 8 x 6.
  const RectCase cases[] = {
      {"inside", 2, 1, 1, 2, 3, 2, RG_OK, 2, 1, 1, 2, 3, 2},
      {"-1 reaches the source's edges", 0, 0, 4, 3, -1, -1, RG_OK, 0, 0, 4, 3, 2, 2},
      {"negative destination point advances the source", -2, -1, 1, 1, 4, 3, RG_OK, 0, 0, 3, 2, 2, 2},
      {"clipped to the destination's right and bottom", 6, 4, 0, 0, 5, 5, RG_OK, 6, 4, 0, 0, 2, 2},
      {"width 0", 1, 1, 0, 0, 0, 2, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"height 0", 1, 1, 0, 0, 2, 0, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"negative width", 1, 1, 0, 0, -3, 2, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"negative height", 1, 1, 0, 0, 2, -5, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"destination point at the width", 8, 0, 0, 0, 2, 2, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"destination point beyond the height", 0, 9, 0, 0, 2, 2, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"clipped away on the left", -4, 0, 0, 0, 4, 2, RG_NOTHING_TO_DO, 0, 0, 0, 0, 0, 0},
      {"source one pixel past its width", 0, 0, 3, 0, 4, 1, RG_E_INVALIDARG, 0, 0, 0, 0, 0, 0},
      {"source one pixel past its height", 0, 0, 0, 3, 1, 3, RG_E_INVALIDARG, 0, 0, 0, 0, 0, 0},
      {"negative source point", 0, 0, -1, 0, 2, 2, RG_E_INVALIDARG, 0, 0, 0, 0, 0, 0},
  };
  for (const RectCase& c : cases) {
    SCOPED_TRACE(c.name);
    ImagePtr src = PatternImage(6, 5, 1);
    ImagePtr dst = PatternImage(8, 6, 2);
    ASSERT_TRUE(src && dst);
    // Images are rebuilt for each case, so a case only sees its own writes.
    EXPECT_EQ(CopyImageRect(dst.get(), c.x, c.y, src.get(), c.sx, c.sy, c.width, c.height), c.result);
    for (int32_t y = 0; y < 6; ++y)
      for (int32_t x = 0; x < 8; ++x) {
        const uint8_t* p = dst->RowBytes(y) + x * 4;
        // Outside the copied rectangle every destination pixel must keep its own (x, y, 2, 255).
        const bool copied = c.result == RG_OK && x >= c.copiedX && x < c.copiedX + c.copiedW &&
                            y >= c.copiedY && y < c.copiedY + c.copiedH;
        // A copied pixel carries its source coordinates, offset by the destination point, and the
        // source tag 1.
        const uint8_t want[4] = {
            static_cast<uint8_t>(copied ? x - c.copiedX + c.fromX : x),
            static_cast<uint8_t>(copied ? y - c.copiedY + c.fromY : y), static_cast<uint8_t>(copied ? 1 : 2), 255};
        ASSERT_EQ(Bytes(p, p + 4), Bytes(want, want + 4)) << "at " << x << ", " << y;
      }
  }
}

TEST(CopyImageRect, WidePixelsUseTheirOwnSize) {
  ImagePtr src(CreateImage(PF_FBGRA, 3, 2, false));
  ImagePtr dst(CreateImage(PF_FBGRA, 4, 3, false));
  ASSERT_TRUE(src && dst);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) {
      float* p = reinterpret_cast<float*>(src->RowBytes(y)) + x * 4;
      for (int c = 0; c < 4; ++c) p[c] = static_cast<float>(y * 100 + x * 10 + c);
    }
  // Each FBGRA pixel is four floats, 16 bytes, so 4 x 16 clears all four pixels of a row.
  for (uint32_t y = 0; y < 3; ++y) std::memset(dst->RowBytes(y), 0, 4 * 16);
  ASSERT_EQ(CopyImageRect(dst.get(), 2, 1, src.get(), 1, 0, 2, 2), RG_OK);
  for (uint32_t y = 0; y < 3; ++y)
    for (uint32_t x = 0; x < 4; ++x) {
      const float* p = reinterpret_cast<const float*>(dst->RowBytes(y)) + x * 4;
      const bool copied = x >= 2 && y >= 1;
      // Destination (2, 1) takes source (1, 0), so destination (x, y) holds source (x - 1, y - 1).
      // For example, (3, 2) holds 110.
      const float want = copied ? static_cast<float>((y - 1) * 100 + (x - 1) * 10) : 0.0f;
      EXPECT_EQ(p[0], want) << x << ", " << y;
      // Checking the last float as well as the first shows that the whole 16-byte pixel moved.
      EXPECT_EQ(p[3], copied ? want + 3 : 0.0f) << x << ", " << y;
    }
}

TEST(CopyImageRect, OtherFormatIsConvertedFirst) {
  ImagePtr src(CreateImage(PF_L, 4, 2, false));
  ImagePtr dst = PatternImage(4, 2, 2);
  ASSERT_TRUE(src && dst);
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 4; ++x) src->RowBytes(y)[x] = static_cast<uint8_t>(40 + y * 4 + x);
  // The grey source row 1 holds 44 to 47. Copying 2 x 1 from (2, 1) takes 46 and 47, widens each
  // to grey BGRA with alpha 255, and writes them to destination x 1 and 2.
  ASSERT_EQ(CopyImageRect(dst.get(), 1, 0, src.get(), 2, 1, 2, 1), RG_OK);
  const uint8_t* row = dst->RowBytes(0);
  EXPECT_EQ(Bytes(row + 4, row + 12), Bytes({46, 46, 46, 255, 47, 47, 47, 255}));
  // Pixel (0, 0) lies outside the rectangle and keeps its pattern value with tag 2.
  EXPECT_EQ(Bytes(row, row + 4), Bytes({0, 0, 2, 255}));
}

TEST(CopyImageRect, MovesAnOverlappingRectangleWithinOneImage) {
  ImagePtr img = PatternImage(6, 4, 1);
  ASSERT_TRUE(img);
  // Source and destination overlap. Each pixel must still receive the original value one step up
  // and left, not a value already moved there.
  ASSERT_EQ(CopyImageRect(img.get(), 1, 1, img.get(), 0, 0, 5, 3), RG_OK);
  for (int32_t y = 1; y < 4; ++y)
    for (int32_t x = 1; x < 6; ++x) {
      const uint8_t* p = img->RowBytes(y) + x * 4;
      EXPECT_EQ(p[0], x - 1);
      EXPECT_EQ(p[1], y - 1);
    }
}
