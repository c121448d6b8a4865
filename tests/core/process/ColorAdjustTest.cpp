/*
 * Tests the ColorAdjustments record: its neutral defaults, and the two counters that each setter
 * keeps in step (active colour entries and active other entries), which Recount must reproduce.
 * Merge is checked field by field. Offsets add, gammas and scales multiply, inversions cancel, and
 * orientation codes compose; the composition is proven against RotateImage for all 256 pairs of
 * codes. The remaining tests build RIFF side files byte by byte at the image path plus ".lva".
 * They check that ReadAdjustmentFile and ReadAdjustmentData accept the same bytes and give the
 * same record, and that bad headers, short data and crafted sizes are handled.
 */
#include "core/process/ColorAdjust.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/process/Rotate.h"
#include "platform/WString.h"

namespace {

using ImageRef = rgRef<rgImage>;

// ---- the record -----------------------------------------------------------------------------

TEST(ColorAdjustments, NewAndResetRecordsAreNeutral) {
  // Neutral gamma and scale are 1, not 0; every other value starts at zero.
  ColorAdjustments a;
  EXPECT_EQ(a.gamma, 1.0f);
  EXPECT_EQ(a.scale, 1.0);
  EXPECT_EQ(a.activeColorCount, 0u);
  EXPECT_EQ(a.activeOtherCount, 0u);
  // Reset must clear values and both counters, including a crop rectangle set beforehand.
  a.SetHue(0.2f);
  a.SetCropRect(1, 2, 3, 4);
  a.Reset();
  EXPECT_EQ(a.hue, 0.0f);
  EXPECT_EQ(a.cropHeight, 0u);
  EXPECT_EQ(a.activeColorCount, 0u);
  EXPECT_EQ(a.activeOtherCount, 0u);
}

// For each setter: neutral to active adds one to the right counter, active to active and neutral
// to neutral change nothing, and active to neutral takes the one back.
TEST(ColorAdjustments, EverySetterKeepsItsCounterExact) {
  struct Case {
    const char* name;
    std::function<void(ColorAdjustments&, bool)> set;  // true: an active value, false: neutral
    bool color;
  };
  // Gamma is neutral at 1.0, scale and aspect at 1.0, and the crop counts as active once its width
  // is nonzero.
  const Case cases[] = {
      {"contrast", [](ColorAdjustments& a, bool on) { a.SetContrast(on ? 0.3f : 0.0f); }, true},
      {"brightness", [](ColorAdjustments& a, bool on) { a.SetBrightness(on ? -0.3f : 0.0f); }, true},
      {"hue", [](ColorAdjustments& a, bool on) { a.SetHue(on ? 0.5f : 0.0f); }, true},
      {"saturation", [](ColorAdjustments& a, bool on) { a.SetSaturation(on ? 1.0f : 0.0f); }, true},
      {"luminance", [](ColorAdjustments& a, bool on) { a.SetLuminance(on ? 0.1f : 0.0f); }, true},
      {"red", [](ColorAdjustments& a, bool on) { a.SetRed(on ? 0.5f : 0.0f); }, true},
      {"green", [](ColorAdjustments& a, bool on) { a.SetGreen(on ? 0.5f : 0.0f); }, true},
      {"blue", [](ColorAdjustments& a, bool on) { a.SetBlue(on ? 0.5f : 0.0f); }, true},
      {"gamma", [](ColorAdjustments& a, bool on) { a.SetGamma(on ? 0.0f : 1.0f); }, true},
      {"invert", [](ColorAdjustments& a, bool on) { a.SetInvert(on); }, true},
      {"sharpen", [](ColorAdjustments& a, bool on) { a.SetSharpen(on ? 2.0f : 0.0f); }, false},
      {"orientation", [](ColorAdjustments& a, bool on) { a.SetOrientation(on ? 8 : 0); }, false},
      {"scale", [](ColorAdjustments& a, bool on) { a.SetScale(on ? 0.5 : 1.0); }, false},
      {"aspect", [](ColorAdjustments& a, bool on) { a.SetAspect(on ? 2.0 : 1.0); }, false},
      {"crop", [](ColorAdjustments& a, bool on) { a.SetCropRect(0, 0, on ? 5u : 0u, 0); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ColorAdjustments a;
    a.SetRed(0.25f);      // one colour entry already active
    a.SetSharpen(1.0f);   // one other entry already active
    // Red and sharpen are themselves under test, so they start neutral; otherwise the first active
    // setting would be active to active and add nothing.
    if (std::string(c.name) == "red" || std::string(c.name) == "sharpen") a.Reset();
    // Normally 1 and 1, or 0 and 0 for the two cases above.
    const uint32_t color0 = a.activeColorCount, other0 = a.activeOtherCount;
    c.set(a, true);
    EXPECT_EQ(a.activeColorCount, color0 + (c.color ? 1 : 0));
    EXPECT_EQ(a.activeOtherCount, other0 + (c.color ? 0 : 1));
    c.set(a, true);  // active to active: no change
    EXPECT_EQ(a.activeColorCount + a.activeOtherCount, color0 + other0 + 1);
    c.set(a, false);
    EXPECT_EQ(a.activeColorCount, color0);
    EXPECT_EQ(a.activeOtherCount, other0);
    c.set(a, false);  // neutral to neutral
    EXPECT_EQ(a.activeColorCount, color0);
    // Recount on a copy must agree with the counts built up step by step.
    ColorAdjustments copy = a;
    copy.Recount();
    EXPECT_EQ(copy.activeColorCount, a.activeColorCount);
    EXPECT_EQ(copy.activeOtherCount, a.activeOtherCount);
  }
}

TEST(ColorAdjustments, NaNIsActiveAndCropCountsByItsUnsignedSum) {
  ColorAdjustments a;
  // NaN is not equal to the neutral 0, so it counts as active, and setting it a second time must
  // not count it twice.
  a.SetContrast(NAN);
  EXPECT_EQ(a.activeColorCount, 1u);
  a.SetContrast(NAN);
  EXPECT_EQ(a.activeColorCount, 1u);
  a.SetContrast(0.0f);
  EXPECT_EQ(a.activeColorCount, 0u);
  // 1 + 0xFFFFFFFF wraps to 0: the rectangle counts as unset.
  a.SetCropRect(1, -1, 0, 0);
  EXPECT_EQ(a.activeOtherCount, 0u);
  // 10 + 10 + 20 + 20 is nonzero, so this rectangle counts once.
  a.SetCropRect(10, 10, 20, 20);
  EXPECT_EQ(a.activeOtherCount, 1u);
  a.SetCropRect(0, 0, 0, 0);
  EXPECT_EQ(a.activeOtherCount, 0u);
}

// ---- merge ----------------------------------------------------------------------------------

ColorAdjustments PerFileRecord() {
  // Sets all fifteen entries: ten colour ones (contrast through blue, gamma, invert) and five
  // others (sharpen, orientation, scale, aspect, crop).
  ColorAdjustments b;
  b.SetContrast(0.25f);
  b.SetBrightness(-0.5f);
  b.SetHue(0.125f);
  b.SetSaturation(0.5f);
  b.SetLuminance(0.0625f);
  b.SetRed(0.5f);
  b.SetGreen(-0.25f);
  b.SetBlue(0.75f);
  b.SetGamma(2.0f);
  b.SetSharpen(1.5f);
  b.SetInvert(true);
  b.SetOrientation(kOrientationMirrored);
  b.SetScale(0.5);
  b.SetAspect(2.0);
  b.SetCropRect(-3, 4, 100, 50);
  return b;
}

// Compares every value and both counters, so a merge that is right in value but miscounts still
// fails.
void ExpectSameRecord(const ColorAdjustments& got, const ColorAdjustments& want) {
  EXPECT_EQ(got.contrast, want.contrast);
  EXPECT_EQ(got.brightness, want.brightness);
  EXPECT_EQ(got.hue, want.hue);
  EXPECT_EQ(got.saturation, want.saturation);
  EXPECT_EQ(got.luminance, want.luminance);
  EXPECT_EQ(got.red, want.red);
  EXPECT_EQ(got.green, want.green);
  EXPECT_EQ(got.blue, want.blue);
  EXPECT_EQ(got.gamma, want.gamma);
  EXPECT_EQ(got.sharpen, want.sharpen);
  EXPECT_EQ(got.scale, want.scale);
  EXPECT_EQ(got.aspect, want.aspect);
  EXPECT_EQ(got.invert, want.invert);
  EXPECT_EQ(got.orientation, want.orientation);
  EXPECT_EQ(got.cropX, want.cropX);
  EXPECT_EQ(got.cropY, want.cropY);
  EXPECT_EQ(got.cropWidth, want.cropWidth);
  EXPECT_EQ(got.cropHeight, want.cropHeight);
  EXPECT_EQ(got.activeColorCount, want.activeColorCount);
  EXPECT_EQ(got.activeOtherCount, want.activeOtherCount);
}

TEST(ColorAdjustmentsMerge, NeutralBatchRecordTakesThePerFileRecordWhole) {
  const ColorAdjustments perFile = PerFileRecord();
  ASSERT_EQ(perFile.activeColorCount, 10u);
  ASSERT_EQ(perFile.activeOtherCount, 5u);
  ColorAdjustments batch;  // the batch-wide record, neutral
  batch.Merge(perFile);
  ExpectSameRecord(batch, perFile);
  EXPECT_EQ(batch.orientation, kOrientationMirrored);  // the per-file flip survives
}

TEST(ColorAdjustmentsMerge, MergingANeutralRecordChangesNothing) {
  ColorAdjustments a = PerFileRecord();
  // Orientation is given quarter-turn and flip bits, so merging with the neutral code 0 is shown
  // to leave it as it stands.
  a.SetOrientation(kOrientationBottomUp | 1);
  const ColorAdjustments before = a;
  a.Merge(ColorAdjustments{});
  ExpectSameRecord(a, before);
}

// Each pair below exercises one merge rule; aspect is left neutral on both sides so it must stay
// uncounted.
TEST(ColorAdjustmentsMerge, FieldRules) {
  ColorAdjustments a, b;
  a.SetContrast(0.5f);
  b.SetContrast(-0.5f);  // offsets add: back to neutral
  a.SetRed(0.25f);
  b.SetRed(0.5f);
  a.SetGamma(2.0f);
  b.SetGamma(2.0f);      // gammas multiply
  a.SetInvert(true);
  b.SetInvert(true);     // inversions cancel
  a.SetScale(2.0);
  b.SetScale(0.25);
  // The test expects the larger origin coordinate and the smaller size on each axis: x = max(10,
  // 4), y = max(-5, 2), width = min(100, 60), height = min(80, 90).
  a.SetCropRect(10, -5, 100, 80);
  b.SetCropRect(4, 2, 60, 90);
  a.SetOrientation(3);
  b.SetOrientation(2);
  a.Merge(b);
  EXPECT_EQ(a.contrast, 0.0f);
  EXPECT_EQ(a.red, 0.75f);
  EXPECT_EQ(a.gamma, 4.0f);
  EXPECT_EQ(a.invert, 0);
  // Scales multiply: 2 * 0.25 = 0.5.
  EXPECT_EQ(a.scale, 0.5);
  EXPECT_EQ(a.cropX, 10);
  EXPECT_EQ(a.cropY, 2);
  EXPECT_EQ(a.cropWidth, 60u);
  EXPECT_EQ(a.cropHeight, 80u);
  EXPECT_EQ(a.orientation, 1);  // "Rotated 270" and "Rotated 180" give "Rotated 90"
  EXPECT_EQ(a.activeColorCount, 2u);  // red, gamma
  EXPECT_EQ(a.activeOtherCount, 3u);  // scale, orientation, crop

  // Gamma 1 * 2 = 2 makes it active; times 0.5 brings it back to the neutral 1, and the colour
  // counter drops to 0.
  ColorAdjustments g1, g2;
  g1.SetGamma(1.0f);
  g2.SetGamma(2.0f);
  g1.Merge(g2);
  EXPECT_EQ(g1.gamma, 2.0f);
  EXPECT_EQ(g1.activeColorCount, 1u);
  ColorAdjustments g3;
  g3.SetGamma(0.5f);
  g1.Merge(g3);
  EXPECT_EQ(g1.gamma, 1.0f);
  EXPECT_EQ(g1.activeColorCount, 0u);
}

TEST(ColorAdjustmentsMerge, PerFileMirrorComposesWithABatchTurn) {
  ColorAdjustments batch, perFile;
  batch.SetOrientation(1);  // "Rotated 90"
  perFile.SetOrientation(kOrientationMirrored);
  batch.Merge(perFile);
  // Mirrored first, then turned by 90: the same as turning by 270 and mirroring.
  EXPECT_EQ(batch.orientation, 3 | kOrientationMirrored);
  EXPECT_EQ(batch.activeOtherCount, 1u);
}

// Every pair of orientations: turning by the merged code equals turning by the per-file code
// first and by the batch-wide code afterwards.
TEST(ColorAdjustmentsMerge, OrientationIsTheCompositionOfBothTurns) {
  // A 3 x 2 grey image holding 1 to 6, so any turn or flip changes the pixel order.
  ImageRef src(CreateImage(PF_L, 3, 2, false));
  for (uint32_t y = 0; y < 2; ++y)
    for (uint32_t x = 0; x < 3; ++x) src->RowBytes(y)[x] = static_cast<uint8_t>(1 + x + 3 * y);
  auto turn = [](const rgImage* s, uint8_t code) {
    // Codes whose normalised quarter-turn count is odd swap width and height.
    const bool odd = (NormalizeOrientation(code) & 1) != 0;
    ImageRef t(CreateImage(PF_L, odd ? s->Height() : s->Width(), odd ? s->Width() : s->Height(),
                           false));
    // Code 0 is handled as a plain copy rather than a call to RotateImage.
    if (code == 0) {
      t->CopyFrom(s, false);
    } else {
      RotateImage(t.get(), s, code);
    }
    return t;
  };
  auto pixels = [](const rgImage* img) {
    // The width leads the vector, so a 3 x 2 result and a 2 x 3 result with the same six bytes
    // still differ.
    std::vector<uint8_t> v{static_cast<uint8_t>(img->Width())};
    for (uint32_t y = 0; y < img->Height(); ++y)
      v.insert(v.end(), img->RowBytes(y), img->RowBytes(y) + img->Width());
    return v;
  };
  // Every 4-bit code: two bits of quarter turns and the 0x0C flip bits.
  for (uint8_t a = 0; a < 16; ++a) {
    for (uint8_t b = 0; b < 16; ++b) {
      const uint8_t merged = ComposeOrientation(a, b);
      // The per-file code b is applied first and the batch code a second, matching the order Merge
      // composes them in.
      ImageRef stepwise = turn(turn(src.get(), b).get(), a);
      ImageRef once = turn(src.get(), merged);
      ASSERT_EQ(pixels(once.get()), pixels(stepwise.get()))
          << "batch " << int(a) << " per-file " << int(b) << " merged " << int(merged);
      if (b == 0) {
        EXPECT_EQ(merged, a);
      }
      if (a == 0) {
        EXPECT_EQ(merged, b);
      }
      // Without a per-file flip, the quarter turns add and the batch flips stay as written.
      if ((b & 0x0C) == 0) {
        EXPECT_EQ(merged, ((a + b) & 3) | (a & 0x0C));
      }
    }
  }
}

// ---- side file ------------------------------------------------------------------------------

// Little-endian RIFF bytes built piece by piece.
struct Bytes {
  std::vector<uint8_t> v;
  // Appends the four characters as they are, with no terminator.
  Bytes& Tag(const char* t) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(t[i]));
    return *this;
  }
  // Little-endian: lowest byte first.
  Bytes& U32(uint32_t x) {
    for (int i = 0; i < 4; ++i) v.push_back(static_cast<uint8_t>(x >> (8 * i)));
    return *this;
  }
  // Writes the float's IEEE bit pattern as a little-endian word.
  Bytes& F32(float f) {
    uint32_t x;
    std::memcpy(&x, &f, 4);
    return U32(x);
  }
  // One side-file entry: a 4-byte key and a 4-byte float, 8 bytes in all.
  Bytes& Entry(const char* key, float value) { return Tag(key).F32(value); }
  Bytes& Raw(std::initializer_list<uint8_t> b) {
    v.insert(v.end(), b);
    return *this;
  }
  size_t size() const { return v.size(); }
};

// A header with the right RIFF size, then the chunks.
Bytes SideFile(const Bytes& chunks) {
  Bytes b;
  // The RIFF size counts the "LVAD" form tag plus the chunks, not the 8-byte RIFF header itself.
  b.Tag("RIFF").U32(static_cast<uint32_t>(4 + chunks.size())).Tag("LVAD");
  b.v.insert(b.v.end(), chunks.v.begin(), chunks.v.end());
  return b;
}

Bytes Chunk(const char* id, const Bytes& body) {
  Bytes b;
  // Chunk header is the id and the body size; no padding byte is added after odd bodies.
  b.Tag(id).U32(static_cast<uint32_t>(body.size()));
  b.v.insert(b.v.end(), body.v.begin(), body.v.end());
  return b;
}

class SideFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh directory per test; photo.jpg is never created, since only the side file next to it
    // is read.
    char tmpl[] = "/tmp/calvix_lva_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    image_ = dir_ + "/photo.jpg";
  }
  void TearDown() override {
    // Tests that create other files remove them themselves before TearDown removes the directory.
    std::remove((image_ + ".lva").c_str());
    rmdir(dir_.c_str());
  }
  void Write(const Bytes& b) {
    FILE* f = std::fopen((image_ + ".lva").c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // An empty Bytes leaves a zero-length file.
    if (!b.v.empty()) {
      ASSERT_EQ(std::fwrite(b.v.data(), 1, b.size(), f), b.size());
    }
    std::fclose(f);
  }
  bool Read(ColorAdjustments& a) {
    // The image path is converted to the wide string type ReadAdjustmentFile takes.
    const plat::WString path = plat::FromUtf8(image_);
    return a.ReadAdjustmentFile(path.c_str());
  }
  std::string dir_, image_;
};

// Every known key, read through the setters, so the counters come out right as well as the values.
TEST_F(SideFileTest, ReadsEveryKeyThroughTheSetters) {
  Bytes entries;
  entries.Entry("CCTR", 0.1f).Entry("CBRI", 0.2f).Entry("CHUE", 0.3f).Entry("CSAT", 0.4f);
  entries.Entry("CLUM", 0.5f).Entry("CRED", 0.6f).Entry("CGRN", 0.7f).Entry("CBLU", 0.8f);
  // Invert 1.0 reads as 1, and orientation 2.6 rounds to 3.
  entries.Entry("CGAM", 1.5f).Entry("ISHA", 2.0f).Entry("CINV", 1.0f).Entry("IROT", 2.6f);
  entries.Entry("XXXX", 9.0f);  // unknown keys are ignored
  Write(SideFile(Chunk("LADJ", entries)));
  ColorAdjustments a;
  a.SetScale(3.0);  // not in the file: kept
  ASSERT_TRUE(Read(a));
  EXPECT_EQ(a.contrast, 0.1f);
  EXPECT_EQ(a.brightness, 0.2f);
  EXPECT_EQ(a.hue, 0.3f);
  EXPECT_EQ(a.saturation, 0.4f);
  EXPECT_EQ(a.luminance, 0.5f);
  EXPECT_EQ(a.red, 0.6f);
  EXPECT_EQ(a.green, 0.7f);
  EXPECT_EQ(a.blue, 0.8f);
  EXPECT_EQ(a.gamma, 1.5f);
  EXPECT_EQ(a.sharpen, 2.0f);
  EXPECT_EQ(a.invert, 1);
  EXPECT_EQ(a.orientation, 3);
  EXPECT_EQ(a.scale, 3.0);
  // Contrast through blue, gamma and invert give 10; sharpen, orientation and the scale set
  // beforehand give 3.
  EXPECT_EQ(a.activeColorCount, 10u);
  EXPECT_EQ(a.activeOtherCount, 3u);
}

TEST_F(SideFileTest, FilesThatAreNotSideFiles) {
  // Each must make both the file read and the in-memory read return false.
  const Bytes cases[] = {
      Bytes{},                                        // empty
      Bytes{}.Tag("RIFF").U32(4),                     // short first read
      Bytes{}.Tag("RIFX").U32(4).Tag("LVAD"),         // wrong RIFF tag
      Bytes{}.Tag("RIFF").U32(4).Tag("WAVE"),         // wrong form type
      Bytes{}.Tag("riff").U32(12).Tag("LVAD").Tag("LADJ").U32(8).Entry("CRED", 1.0f),
  };
  for (const Bytes& b : cases) {
    Write(b);
    ColorAdjustments a;
    a.SetRed(0.5f);
    EXPECT_FALSE(Read(a)) << b.size();
    // A rejected file must leave earlier values untouched.
    EXPECT_EQ(a.red, 0.5f);
    EXPECT_FALSE(a.ReadAdjustmentData(b.v.data(), b.size()));
  }
  ColorAdjustments a;
  std::remove((image_ + ".lva").c_str());
  EXPECT_FALSE(Read(a));  // no side file at all
  // A null or empty path is refused before any file is opened.
  EXPECT_FALSE(a.ReadAdjustmentFile(nullptr));
  EXPECT_FALSE(a.ReadAdjustmentFile(u""));
}

TEST_F(SideFileTest, HeaderOnlyAndTinyFilesReadAsEmpty) {
  // A header with no chunks, and an LADJ chunk that claims 8 bytes but has none, both read as
  // success with nothing set.
  for (const Bytes& b : {SideFile(Bytes{}), SideFile(Bytes{}.Tag("LADJ").U32(8))}) {
    Write(b);
    ColorAdjustments a;
    EXPECT_TRUE(Read(a));
    EXPECT_EQ(a.activeColorCount + a.activeOtherCount, 0u);
  }
}

TEST_F(SideFileTest, PartialEntriesAndUnknownChunksBeforeLADJ) {
  struct Case {
    const char* name;
    Bytes file;
    float red, green, blue;
  };
  Bytes twoAndAHalf;  // 20 bytes: two entries, the last 4 bytes ignored
  twoAndAHalf.Entry("CRED", 0.5f).Entry("CGRN", 0.25f).Tag("CBLU");
  Bytes dup;
  // The later entry for the same key wins: red ends at -0.5, not the sum.
  dup.Entry("CRED", 0.5f).Entry("CRED", -0.5f);
  // A 6-byte unknown chunk is stepped over by its size to reach the LADJ chunk after it.
  Bytes unknownFirst = Chunk("JUNK", Bytes{}.Raw({1, 2, 3, 4, 5, 6}));
  for (uint8_t x : Chunk("LADJ", Bytes{}.Entry("CBLU", 0.75f)).v) unknownFirst.v.push_back(x);
  // A chunk size running past the end: only the whole entries before it.
  Bytes pastEnd;
  pastEnd.Tag("LADJ").U32(1000).Entry("CRED", 0.5f).Entry("CGRN", 0.5f).Raw({1, 2, 3});
  // A RIFF size beyond the file: the file size bounds the walk.
  Bytes bigRiff;
  // Built without SideFile so the RIFF size can be set by hand.
  bigRiff.Tag("RIFF").U32(0xFFFFFFF0u).Tag("LVAD").Tag("LADJ").U32(8).Entry("CGRN", -1.0f);
  // A RIFF size that ends the data inside the second entry: only the first is taken.
  Bytes shortRiff;
  // 4 + 8 + 12 covers "LVAD", the LADJ header and 12 of its 16 bytes.
  shortRiff.Tag("RIFF").U32(4 + 8 + 12).Tag("LVAD").Tag("LADJ").U32(16);
  shortRiff.Entry("CRED", 0.5f).Entry("CGRN", 0.5f);
  // Two LADJ chunks: both are applied in order.
  Bytes twoChunks = Chunk("LADJ", Bytes{}.Entry("CRED", 0.5f));
  for (uint8_t x : Chunk("LADJ", Bytes{}.Entry("CRED", 0.25f).Entry("CBLU", 0.5f)).v)
    twoChunks.v.push_back(x);
  const Case cases[] = {
      {"20-byte LADJ", SideFile(Chunk("LADJ", twoAndAHalf)), 0.5f, 0.25f, 0.0f},
      {"duplicate key", SideFile(Chunk("LADJ", dup)), -0.5f, 0.0f, 0.0f},
      {"unknown chunk first", SideFile(unknownFirst), 0.0f, 0.0f, 0.75f},
      {"chunk past the end", SideFile(pastEnd), 0.5f, 0.5f, 0.0f},
      {"RIFF size past the file", bigRiff, 0.0f, -1.0f, 0.0f},
      {"RIFF size inside an entry", shortRiff, 0.5f, 0.0f, 0.0f},
      {"two LADJ chunks", SideFile(twoChunks), 0.25f, 0.0f, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.file);
    ColorAdjustments a;
    ASSERT_TRUE(Read(a));
    EXPECT_EQ(a.red, c.red);
    EXPECT_EQ(a.green, c.green);
    EXPECT_EQ(a.blue, c.blue);
    ColorAdjustments m;
    // Reading the same bytes from memory must give a record identical to the file read, counters
    // included.
    ASSERT_TRUE(m.ReadAdjustmentData(c.file.v.data(), c.file.size()));
    ExpectSameRecord(m, a);
  }
}

// Chunk sizes that wrap a 32-bit position back to where it was, or close to it, must end the
// walk rather than loop.
TEST_F(SideFileTest, CraftedChunkSizesEndTheWalk) {
  // After an 8-byte chunk header, 0xFFFFFFF8 brings a 32-bit position back to where the chunk
  // began, and the other sizes land near it or halfway round.
  const uint32_t sizes[] = {0xFFFFFFF8u, 0xFFFFFFF4u, 0xFFFFFFFFu, 0x80000000u, 0};
  for (uint32_t size : sizes) {
    SCOPED_TRACE(size);
    Bytes b;
    b.Tag("RIFF").U32(0xFFFFFFFFu).Tag("LVAD");
    // The bad chunk comes first, so the LADJ chunk is reached only if the walk steps over it
    // correctly.
    b.Tag("JUNK").U32(size);
    b.Tag("LADJ").U32(8).Entry("CRED", 0.5f);
    // Eight more such headers follow, so a walk that wraps back around would meet them again.
    for (int i = 0; i < 8; ++i) b.Tag("JUNK").U32(size);
    Write(b);
    ColorAdjustments a;
    EXPECT_TRUE(Read(a));
    // Only a chunk of size 0 leads on to the LADJ chunk after it.
    EXPECT_EQ(a.red, size == 0 ? 0.5f : 0.0f);
  }
  // An LADJ chunk claiming 4 GiB reads only the entries that are there.
  Bytes huge;
  // Both the RIFF and the chunk claim the largest 32-bit size; only the one 8-byte entry actually
  // present is applied.
  huge.Tag("RIFF").U32(0xFFFFFFFFu).Tag("LVAD").Tag("LADJ").U32(0xFFFFFFFFu);
  huge.Entry("CSAT", 0.5f);
  Write(huge);
  ColorAdjustments a;
  EXPECT_TRUE(Read(a));
  EXPECT_EQ(a.saturation, 0.5f);
}

TEST_F(SideFileTest, InvertAndOrientationValues) {
  struct Case {
    const char* key;
    float value;
    int want;  // invert or orientation
  };
  // Invert is set when the value is at least 0.5, and NaN leaves it clear. Orientation adds 0.5
  // and truncates toward zero, keeping the low 8 bits: 257 gives 257.5, truncated to 257, whose
  // low byte is 1.
  const Case cases[] = {
      {"CINV", 0.49f, 0}, {"CINV", 0.5f, 1},  {"CINV", NAN, 0},   {"CINV", 1e30f, 1},
      {"IROT", 2.6f, 3},  {"IROT", 1.4f, 1},  {"IROT", 0.49f, 0}, {"IROT", -0.6f, 0},
      {"IROT", -1.6f, 0xFF},  // -1.1 truncates to -1: low 8 bits
      {"IROT", 257.0f, 1},    {"IROT", NAN, 0},
      // Out of the 32-bit range: clamped to it before the conversion.
      {"IROT", 1e30f, 0x80}, {"IROT", -1e30f, 0}, {"IROT", INFINITY, 0x80},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " " + std::to_string(c.value));
    Write(SideFile(Chunk("LADJ", Bytes{}.Entry(c.key, c.value))));
    ColorAdjustments a;
    // Both start active with other values, so the counter checks prove the read value replaced
    // them rather than adding to them.
    a.SetInvert(true);
    a.SetOrientation(6);
    ASSERT_TRUE(Read(a));
    if (c.key[0] == 'C') {
      EXPECT_EQ(a.invert, c.want);
      EXPECT_EQ(a.activeColorCount, c.want ? 1u : 0u);
    } else {
      EXPECT_EQ(a.orientation, c.want);
      EXPECT_EQ(a.activeOtherCount, c.want ? 1u : 0u);
    }
  }
}

TEST_F(SideFileTest, FilesOf4GiBOrMoreAreRefused) {
  Write(SideFile(Chunk("LADJ", Bytes{}.Entry("CRED", 0.5f))));
  // A sparse file: no disk space is used.
  ASSERT_EQ(truncate((image_ + ".lva").c_str(), int64_t{1} << 32), 0);
  ColorAdjustments a;
  EXPECT_FALSE(Read(a));
  EXPECT_EQ(a.red, 0.0f);
  // One byte under 4 GiB is accepted; the zero bytes added by truncate lie past the RIFF size, so
  // only the LADJ entry is read.
  ASSERT_EQ(truncate((image_ + ".lva").c_str(), (int64_t{1} << 32) - 1), 0);
  EXPECT_TRUE(Read(a));
  EXPECT_EQ(a.red, 0.5f);
}

TEST_F(SideFileTest, LongImagePaths) {
  // Longer than any fixed name buffer: the side file beside it is still found.
  std::string longName(200, 'n');
  // A 200-character directory and a file name of over 150 characters.
  std::string sub = dir_ + "/" + longName;
  ASSERT_EQ(mkdir(sub.c_str(), 0700), 0);
  const std::string image = sub + "/" + std::string(150, 'p') + ".png";
  FILE* f = std::fopen((image + ".lva").c_str(), "wb");
  ASSERT_NE(f, nullptr);
  const Bytes b = SideFile(Chunk("LADJ", Bytes{}.Entry("CLUM", 0.5f)));
  std::fwrite(b.v.data(), 1, b.size(), f);
  std::fclose(f);
  ColorAdjustments a;
  // The path is passed straight to ReadAdjustmentFile, since the fixture's Read uses the fixture's
  // own image path.
  EXPECT_TRUE(a.ReadAdjustmentFile(plat::FromUtf8(image).c_str()));
  EXPECT_EQ(a.luminance, 0.5f);
  std::remove((image + ".lva").c_str());
  rmdir(sub.c_str());
}

}  // namespace
