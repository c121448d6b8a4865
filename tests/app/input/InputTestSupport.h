// Shared helpers of the input-list, command-line and pipeline tests: a scratch folder, small
// bitmap files written byte by byte (independent of the program's own writer), the registered
// formats, pixel reads, and a guard that puts the batch settings back after a test.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "app/Settings.h"
#include "core/image/Image.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/ImageLoader.h"
#include "platform/WString.h"
#include "platform/ui/Prompt.h"
#include "platform/ui/UiTest.h"
// Its environment takes the offscreen application down before the static destructors run.
#include "tests/platform/ui/UiTestSupport.h"
#include "tests/support/TempFolders.h"

namespace inputtest {

inline void EnsureFormats() {
  static const bool registered = [] {
    RegisterAllFormats();
    return true;
  }();
  (void)registered;
}

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// A bottom-up bitmap with a 40-byte header: bits 1, 8 (with palette) or 24.
inline std::vector<uint8_t> BuildBmp(int width, int height, int bits,
                                     const std::vector<uint32_t>& palette,
                                     const std::function<uint32_t(int, int)>& pixel) {
  const uint32_t rowBytes = ((static_cast<uint32_t>(width) * bits + 31) / 32) * 4;
  const uint32_t paletteBytes = static_cast<uint32_t>(palette.size()) * 4;
  const uint32_t offset = 14 + 40 + paletteBytes;
  std::vector<uint8_t> b;
  b.push_back('B');
  b.push_back('M');
  Put32(b, offset + rowBytes * height);
  Put32(b, 0);
  Put32(b, offset);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bits));
  Put32(b, 0);
  Put32(b, rowBytes * height);
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, static_cast<uint32_t>(palette.size()));
  Put32(b, 0);
  for (uint32_t c : palette) Put32(b, c & 0xFFFFFF);
  for (int y = height - 1; y >= 0; --y) {
    std::vector<uint8_t> row(rowBytes, 0);
    for (int x = 0; x < width; ++x) {
      const uint32_t v = pixel(x, y);
      if (bits == 24) {
        row[x * 3] = static_cast<uint8_t>(v);
        row[x * 3 + 1] = static_cast<uint8_t>(v >> 8);
        row[x * 3 + 2] = static_cast<uint8_t>(v >> 16);
      } else if (bits == 8) {
        row[x] = static_cast<uint8_t>(v);
      } else if (bits == 1 && (v & 1)) {
        row[x / 8] = static_cast<uint8_t>(row[x / 8] | (0x80 >> (x % 8)));
      }
    }
    b.insert(b.end(), row.begin(), row.end());
  }
  return b;
}

inline void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A 24-bit picture; pixel gives 0xRRGGBB.
inline void WriteBmp24(const std::string& path, int width, int height,
                       const std::function<uint32_t(int, int)>& pixel) {
  WriteBytes(path, BuildBmp(width, height, 24, {}, pixel));
}
// An 8-bit grey picture (palette of the 256 grey steps); pixel gives the grey value.
inline void WriteBmpGrey(const std::string& path, int width, int height,
                         const std::function<uint32_t(int, int)>& pixel) {
  std::vector<uint32_t> ramp(256);
  for (uint32_t i = 0; i < 256; ++i) ramp[i] = i * 0x010101u;
  WriteBytes(path, BuildBmp(width, height, 8, ramp, pixel));
}
// A 1-bit black-and-white picture; pixel gives 0 (black) or 1 (white).
inline void WriteBmp1(const std::string& path, int width, int height,
                      const std::function<uint32_t(int, int)>& pixel) {
  WriteBytes(path, BuildBmp(width, height, 1, {0x000000u, 0xFFFFFFu}, pixel));
}

// The pixel at (x, y) as BGRA (B | G << 8 | R << 16 | A << 24), whatever the image's format.
inline uint32_t PixelAt(const rgImage* image, uint32_t x, uint32_t y) {
  rgImage* bgra = image->Clone(false, false, 0, PF_BGRA);
  if (!bgra) return 0xDEADBEEF;
  const rgBGRA8 p = bgra->GetIImage_BGRA()->Row(y)[x];
  bgra->Release();
  return static_cast<uint32_t>(p.b) | (static_cast<uint32_t>(p.g) << 8) |
         (static_cast<uint32_t>(p.r) << 16) | (static_cast<uint32_t>(p.a) << 24);
}
inline int Red(uint32_t bgra) { return static_cast<int>((bgra >> 16) & 0xFF); }
inline int Green(uint32_t bgra) { return static_cast<int>((bgra >> 8) & 0xFF); }
inline int Blue(uint32_t bgra) { return static_cast<int>(bgra & 0xFF); }
inline int Alpha(uint32_t bgra) { return static_cast<int>(bgra >> 24); }

inline std::string Text(rgImage* image, TextField field) {
  rgITextInfo* t = image ? image->GetTextInfo() : nullptr;
  return t && t->Has(field) ? plat::ToUtf8(t->Get(field)) : std::string();
}

// Puts back every batch setting the tests change.
class SettingsGuard {
 public:
  SettingsGuard() {
    const AppSettings& s = g_AppSettings;
    eResize_ = s.eResize;
    factor_ = s.i3ResizeFactor;
    x_ = s.iResizeX;
    y_ = s.iResizeY;
    method_ = s.eResizeMethod;
    onlyDown_ = s.bResizeOnlyDown;
    keepAspect_ = s.bResizeKeepAspect;
    setPpi_ = s.bSetPPI;
    ppi_ = s.iSetPPI;
    undither_ = s.bUndither;
    adjustments_ = s.adjustments;
    frameType_ = s.eFrameType;
    frameWidth_ = s.iFrameWidth;
    frameColor_ = s.dwFrameColor;
    edgeColor_ = s.dwFrameEdgeClr;
    silent_ = s.silent;
    outFormats_ = s.iOutFormats;
    std::memcpy(paths_, s.lastPathsBuffer, sizeof paths_);
  }
  ~SettingsGuard() {
    AppSettings& s = g_AppSettings;
    s.eResize = eResize_;
    s.i3ResizeFactor = factor_;
    s.iResizeX = x_;
    s.iResizeY = y_;
    s.eResizeMethod = method_;
    s.bResizeOnlyDown = onlyDown_;
    s.bResizeKeepAspect = keepAspect_;
    s.bSetPPI = setPpi_;
    s.iSetPPI = ppi_;
    s.bUndither = undither_;
    s.adjustments = adjustments_;
    s.eFrameType = frameType_;
    s.iFrameWidth = frameWidth_;
    s.dwFrameColor = frameColor_;
    s.dwFrameEdgeClr = edgeColor_;
    s.silent = silent_;
    s.iOutFormats = outFormats_;
    std::memcpy(s.lastPathsBuffer, paths_, sizeof paths_);
    s.LastPathsW.Attach(s.lastPathsBuffer, kLastPathsSize);
  }
  SettingsGuard(const SettingsGuard&) = delete;
  SettingsGuard& operator=(const SettingsGuard&) = delete;

 private:
  uint32_t outFormats_, eResize_, x_, y_, method_, frameType_, frameWidth_, frameColor_, edgeColor_;
  int32_t factor_, ppi_;
  uint8_t onlyDown_, keepAspect_, setPpi_, undither_, silent_;
  ColorAdjustments adjustments_;
  uint8_t paths_[kLastPathsSize];
};

// A scratch folder with the formats registered, settings put back afterwards, and (for the tests
// that show windows) the offscreen application with prompts answered by their safe defaults.
class InputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    EnsureFormats();
    // The list shows wait cursors and boxes: the offscreen application answers them.
    plat::ui::test::EnsureApplication();
    root_ = tst::MakeTempFolder("input");
    ASSERT_FALSE(root_.empty());
    g_ImageLoader.WaitForLoads();
    g_ImageLoader.ClearCache();
  }
  void TearDown() override {
    g_ImageLoader.WaitForLoads();
    g_ImageLoader.ClearCache();
    tst::RemoveTempFolder(root_);
  }

  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  plat::WString Path(const std::string& name) const { return plat::FromUtf8(Sys(name)); }
  void MakeDir(const std::string& name) const { std::filesystem::create_directories(Sys(name)); }
  // A small 24-bit picture of the given size whose colour tells files apart.
  void Picture(const std::string& name, int width = 4, int height = 3, uint32_t rgb = 0x336699) const {
    WriteBmp24(Sys(name), width, height, [rgb](int, int) { return rgb; });
  }

  std::string root_;
  SettingsGuard settings_;
};

}  // namespace inputtest
