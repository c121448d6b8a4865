// The colour profile on its way through the engine: which bytes make a profile, how the readers
// find it in JPEG segments, PNG iCCP chunks and TIFF tags (and leave a damaged one out while the
// picture still reads), how it travels with the metadata record, and which outputs take it.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "core/text/ColorProfile.h"
#include "core/text/TextInfo.h"
#include "formats/codecs/jpeg/JpegCodec.h"
#include "formats/codecs/png/PngCodec.h"
#include "formats/codecs/tiff/TiffCodec.h"
#include "formats/framework/FormatModules.h"
#include "formats/metadata/IccProfile.h"

namespace {

using fmttest::Decoded;

// A profile built here: a v2 header of the given colour space, a tag table with one 'desc' tag of
// the description, and zero bytes up to size (at least what the tags need).
std::vector<uint8_t> MakeProfile(const char space[5], const std::string& description,
                                 size_t size = 0) {
  // The header starts as 128 zero bytes. Only the device class, colour space, connection space and
  // 'acsp' signature are filled. The size field at bytes 0..3 is written last, once padding has
  // fixed the length.
  std::vector<uint8_t> p(128, 0);
  std::memcpy(&p[12], "mntr", 4);
  std::memcpy(&p[16], space, 4);
  std::memcpy(&p[20], "XYZ ", 4);
  std::memcpy(&p[36], "acsp", 4);
  // The tag table follows the header at 128: a count, then one 12-byte entry of signature, offset
  // and size. The tag data therefore begins at 128 + 4 + 12 = 144.
  fmttest::Put32BE(p, 1);  // tag count
  fmttest::PutText(p, "desc");
  fmttest::Put32BE(p, 144);
  // The tag's size covers the type signature, a reserved word, the ASCII count and the text with
  // its NUL. For "Test RGB" that is 12 + 9 = 21 bytes, which makes a 165-byte profile.
  fmttest::Put32BE(p, static_cast<uint32_t>(12 + description.size() + 1));
  fmttest::PutText(p, "desc");
  fmttest::Put32BE(p, 0);
  fmttest::Put32BE(p, static_cast<uint32_t>(description.size() + 1));
  fmttest::PutText(p, description);
  p.push_back(0);
  // Padding only ever grows the profile, and a size smaller than the tags need is ignored. The
  // zero pad bytes lie outside every tag.
  if (p.size() < size) p.resize(size, 0);
  const uint32_t n = static_cast<uint32_t>(p.size());
  // The declared size is stored big-endian and matches the final length. The first test shows that
  // a mismatch here makes rgColorProfile::Create refuse the bytes.
  p[0] = uint8_t(n >> 24), p[1] = uint8_t(n >> 16), p[2] = uint8_t(n >> 8), p[3] = uint8_t(n);
  return p;
}

// An empty vector stands for both a missing record and a record without a profile. Comparing
// against an empty vector therefore means that no profile was kept.
std::vector<uint8_t> ProfileBytesOf(const rgITextInfo* info) {
  const rgColorProfile* p = info ? info->GetColorProfile() : nullptr;
  return p ? std::vector<uint8_t>(p->Data(), p->Data() + p->Size()) : std::vector<uint8_t>();
}

// ---- the profile object -------------------------------------------------------------------------

TEST(ColorProfile, OnlyBytesWhoseHeaderDeclaresTheirSizeAreAProfile) {
  const auto good = MakeProfile("RGB ", "Test RGB");
  auto wrongSize = good;
  // Flipping the lowest bit of the declared size makes it one off from the real length (165
  // becomes 164), while the bytes stay the same.
  wrongSize[3] ^= 1;
  // 100 bytes hold less than the 128-byte header.
  const std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 100);
  // These two bracket the size limit: the limit itself is accepted, and four bytes more is
  // refused.
  auto big = MakeProfile("RGB ", "big", kMaxColorProfileBytes + 4);
  auto limit = MakeProfile("RGB ", "limit", kMaxColorProfileBytes);
  struct Case {
    const char* name;
    const std::vector<uint8_t>* bytes;
    bool made;
  } cases[] = {
      {"whole", &good, true},
      {"declared size differs", &wrongSize, false},
      {"shorter than a header", &headerOnly, false},
      {"above 4 MB", &big, false},
      {"exactly 4 MB", &limit, true},
  };
  for (const Case& c : cases) {
    // An accepted profile must be a byte-for-byte copy of its input and report the colour space
    // read from its header. Refused input yields a null reference.
    rgRef<rgColorProfile> p(rgColorProfile::Create(c.bytes->data(), c.bytes->size()));
    EXPECT_EQ(p.get() != nullptr, c.made) << c.name;
    if (p) {
      EXPECT_EQ(p->Size(), c.bytes->size()) << c.name;
      EXPECT_EQ(std::memcmp(p->Data(), c.bytes->data(), p->Size()), 0) << c.name;
      EXPECT_EQ(p->ColorSpace(), kProfileSpaceRGB) << c.name;
    }
  }
}

TEST(ColorProfile, DescriptionOfVersion2And4ProfilesAndThePngKeywordMadeOfIt) {
  // A v4 'mluc' description: one record of UTF-16BE text.
  std::vector<uint8_t> v4 = MakeProfile("GRAY", "x");
  // Cutting back to 144 keeps the header and the tag table, whose 'desc' entry still points at
  // 144. It drops the v2 text so that an 'mluc' element can take its place.
  v4.resize(144);
  const std::u16string text = u"Gr\u00e4y \u20ac profile";
  // The element is laid out as type, reserved word, record count, record size and one 12-byte
  // record (language, country, byte length, offset), then the text. The offset 28 counts from the
  // element's start, past its 16-byte head and the record.
  fmttest::PutText(v4, "mluc");
  fmttest::Put32BE(v4, 0);
  fmttest::Put32BE(v4, 1);
  fmttest::Put32BE(v4, 12);
  fmttest::PutText(v4, "enUS");
  fmttest::Put32BE(v4, static_cast<uint32_t>(2 * text.size()));
  fmttest::Put32BE(v4, 28);
  // 14 UTF-16 units give 28 bytes of text, so the element is 56 bytes and the profile 200.
  for (char16_t c : text) fmttest::Put16BE(v4, c);
  // Index 128 + 4 + 8 + 3 is the low byte of the tag entry's size. The old size (14) had zero high
  // bytes, so writing 56 there is enough.
  v4[128 + 4 + 8 + 3] = static_cast<uint8_t>(v4.size() - 144);
  // 200 fits in one byte, so the declared size becomes 0, 0, 0, 200.
  v4[0] = v4[1] = v4[2] = 0;
  v4[3] = static_cast<uint8_t>(v4.size());

  // A null description skips the description check, and a null keyword checks only that the
  // keyword was cut to its longest length. The v4 case expects the euro sign, which has no 8-bit
  // form, to come out as '?' in both.
  struct Case {
    std::vector<uint8_t> bytes;
    const char* description;  // "" for none
    const char* keyword;
  } cases[] = {
      {MakeProfile("RGB ", "Artifex A98"), "Artifex A98", "Artifex A98"},
      {v4, "Gr\xe4y ? profile", "Gr\xe4y ? profile"},
      // Blanks at the ends and in pairs, and control characters, are no part of a keyword.
      {MakeProfile("RGB ", "  two  blanks\tand tab  "), "  two  blanks\tand tab  ",
       "two blanks and tab"},
      {MakeProfile("RGB ", std::string(100, 'k')), nullptr, nullptr},
      {MakeProfile("RGB ", "   "), "   ", "ICC profile"},
      {MakeProfile("RGB ", ""), "", "ICC profile"},
  };
  for (const Case& c : cases) {
    rgRef<rgColorProfile> p(rgColorProfile::Create(c.bytes.data(), c.bytes.size()));
    ASSERT_TRUE(p);
    char description[256];
    if (c.description) {
      // GetDescription reports success only for a non-empty description, yet still writes the
      // empty string for an empty one.
      EXPECT_EQ(p->GetDescription(description, sizeof description), *c.description != 0);
      EXPECT_STREQ(description, c.description);
    }
    char keyword[80];
    // The 80-byte buffer takes at most 79 keyword characters and a NUL. A description that leaves
    // nothing after trimming, or no description at all, gives "ICC profile".
    PngIccKeyword(*p, keyword);
    if (c.keyword) {
      EXPECT_STREQ(keyword, c.keyword);
    } else {
      EXPECT_EQ(std::strlen(keyword), 79u);  // cut to the longest keyword
    }
  }
  // A tag table that points outside the profile gives no description.
  auto broken = MakeProfile("RGB ", "Name");
  // Byte 128 + 4 + 7 is the low byte of the tag's offset, so 144 becomes 240, past the 161-byte
  // profile. The header still declares the right size, so the test expects Create to succeed and
  // only the description lookup to fail.
  broken[128 + 4 + 7] = 0xF0;  // the tag's offset
  rgRef<rgColorProfile> p(rgColorProfile::Create(broken.data(), broken.size()));
  char description[16];
  EXPECT_FALSE(p->GetDescription(description, sizeof description));
  char keyword[80];
  PngIccKeyword(*p, keyword);
  EXPECT_STREQ(keyword, "ICC profile");
}

TEST(ColorProfile, TravelsWithTheMetadataRecordByReference) {
  const auto bytes = MakeProfile("RGB ", "carried");
  rgRef<rgColorProfile> profile(rgColorProfile::Create(bytes.data(), bytes.size()));
  rgRef<rgImage> a(CreateImage(PF_BGRA, 8, 8, false));
  ASSERT_TRUE(a);
  a->GetTextInfo()->SetColorProfile(profile.get());
  a->GetTextInfo()->Set(TF_TITLE, u"t");
  // There are two references: the local one and the one the image's metadata record took.
  EXPECT_EQ(profile->RefCount(), 2u);

  // Every copy holds the one profile: clones into other formats, records assigned.
  rgRef<rgImage> grey(a->Clone(false, false, 0, PF_L));
  rgRef<rgImage> wide(a->Clone(false, false, 0, PF_WBGRA));
  ASSERT_TRUE(grey && wide);
  EXPECT_EQ(grey->GetTextInfo()->GetColorProfile(), profile.get());
  EXPECT_EQ(wide->GetTextInfo()->GetColorProfile(), profile.get());
  rgImageTextInfo assigned;
  assigned.Assign(a->GetTextInfo());
  EXPECT_EQ(assigned.GetColorProfile(), profile.get());
  // A record without a profile leaves the one there; Clear drops it.
  rgImageTextInfo none;
  // Assign from a record with no profile keeps the one already held instead of clearing it.
  assigned.Assign(&none);
  EXPECT_EQ(assigned.GetColorProfile(), profile.get());
  assigned.Clear();
  EXPECT_EQ(assigned.GetColorProfile(), nullptr);
  // Frames that share their fields keep their own profiles.
  rgImageTextInfo frame;
  frame.Set(TF_TITLE, u"t");
  // ShareFrom takes the fields of another record but not its profile, so this frame stays without
  // one.
  frame.ShareFrom(*static_cast<rgImageTextInfo*>(a->GetTextInfo()));
  EXPECT_EQ(frame.GetColorProfile(), nullptr);

  grey.reset();
  wide.reset();
  a.reset();
  // Only the local reference is left: each clone and the image released theirs, and Clear dropped
  // the one held by assigned.
  EXPECT_EQ(profile->RefCount(), 1u);
}

TEST(ColorProfile, AnOutputTakesTheProfileOnlyWhenItDescribesItsPixels) {
  const auto rgb = MakeProfile("RGB ", "rgb");
  const auto grey = MakeProfile("GRAY", "grey");
  const auto cmyk = MakeProfile("CMYK", "cmyk");
  const auto lab = MakeProfile("Lab ", "lab");
  // An RGB profile goes only to RGB output and a grey one only to grey output. CMYK, Lab and the
  // None model never get a profile.
  struct Case {
    const std::vector<uint8_t>* profile;
    ProfileModel output;
    bool kept;
  } cases[] = {
      {&rgb, ProfileModel::RGB, true},    {&rgb, ProfileModel::Gray, false},
      {&rgb, ProfileModel::None, false},  {&grey, ProfileModel::Gray, true},
      {&grey, ProfileModel::RGB, false},  {&cmyk, ProfileModel::RGB, false},
      {&cmyk, ProfileModel::Gray, false}, {&lab, ProfileModel::RGB, false},
  };
  for (const Case& c : cases) {
    rgRef<rgColorProfile> p(rgColorProfile::Create(c.profile->data(), c.profile->size()));
    rgRef<rgImage> image(CreateImage(PF_BGRA, 2, 2, false));
    image->GetTextInfo()->SetColorProfile(p.get());
    // The failure message names the case by the four-character colour space at header bytes
    // 16..19.
    EXPECT_EQ(ProfileForOutput(image.get(), c.output) != nullptr, c.kept)
        << std::string(reinterpret_cast<const char*>(&(*c.profile)[16]), 4);
  }
  // An image without a profile gives null even for RGB output.
  rgRef<rgImage> bare(CreateImage(PF_BGRA, 2, 2, false));
  EXPECT_EQ(ProfileForOutput(bare.get(), ProfileModel::RGB), nullptr);
}

// ---- JPEG segments -----------------------------------------------------------------------------

class ProfileReading : public ::testing::Test {
 protected:
  // Registering every format lets WriteWith and DecodeWith find their codecs.
  void SetUp() override { RegisterAllFormats(); }

  // A small picture written by our own writer (no profile).
  std::vector<uint8_t> Written(const char16_t* ext, const char16_t* option, ColorFormat mask) {
    // The file is written by the engine from a 16x8 test pattern with the given option and colour
    // mask, then read back as bytes. It carries no profile, so any profile a test finds comes from
    // the bytes it inserted.
    fmttest::TempDir dir;
    rgRef<rgImage> image(fmttest::MakeBgraImage(16, 8, fmttest::TestPattern(16, 8)));
    const std::string path = dir.Path("w." + plat::ToUtf8(ext));
    EXPECT_EQ(fmttest::WriteWith(ext, image.get(), path, option, mask), RG_OK);
    return fmttest::ReadFileBytes(path);
  }
};

// An APP2 profile segment: sequence number, count, part.
std::vector<uint8_t> IccSegment(uint8_t sequence, uint8_t count, const uint8_t* part, size_t n) {
  // The length field counts itself, the 12-byte identifier and the two number bytes, but not the
  // marker. A 1000-byte part gives 2 + 14 + 1000 = 1016.
  std::vector<uint8_t> s = {0xFF, 0xE2};
  fmttest::Put16BE(s, static_cast<uint32_t>(2 + 14 + n));
  s.insert(s.end(), kJpegIccIdentifier, kJpegIccIdentifier + 12);
  s.push_back(sequence);
  s.push_back(count);
  s.insert(s.end(), part, part + n);
  return s;
}

TEST_F(ProfileReading, JpegSegmentsAreJoinedByNumberAndABrokenSetIsLeftOut) {
  const auto jpeg = Written(u"jpg", u"Normal, by Quality:", CF_RGB24);
  const auto profile = MakeProfile("RGB ", "three parts", 3000);
  const uint8_t* p = profile.data();
  // Parts of 1000 bytes: 1, 2, 3.
  auto part = [&](uint8_t seq, uint8_t count = 3) { return IccSegment(seq, count, p + 1000 * (seq - 1), 1000); };
  // A set is kept only when every number from 1 to the count appears exactly once under one count,
  // and the joined bytes match the declared size. Anything else drops the whole profile.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> segments;
    bool kept;
  } cases[] = {
      {"in order", {part(1), part(2), part(3)}, true},
      {"file order differs from the numbers", {part(3), part(1), part(2)}, true},
      {"one whole segment", {IccSegment(1, 1, p, profile.size())}, true},
      {"one missing", {part(1), part(3)}, false},
      {"one twice", {part(1), part(2), part(2), part(3)}, false},
      {"number 0", {part(1), part(2), IccSegment(0, 3, p + 2000, 1000)}, false},
      {"number above the count", {part(1), part(2), part(3), IccSegment(4, 3, p, 10)}, false},
      {"counts differ", {part(1), part(2, 4), part(3)}, false},
      {"declared size disagrees", {part(1), part(2), IccSegment(3, 3, p + 2000, 999)}, false},
      {"no profile bytes at all", {IccSegment(1, 1, p, 0)}, false},
  };
  // The unmodified file decodes first, giving the pixels that every variant must reproduce.
  Decoded plain = fmttest::DecodeWith(GetJpegEntry(0), jpeg);
  ASSERT_TRUE(plain.OkExact());
  for (const Case& c : cases) {
    // The segments go right after the 2-byte SOI, before the writer's own segments.
    std::vector<uint8_t> file(jpeg.begin(), jpeg.begin() + 2);
    for (const auto& s : c.segments) file.insert(file.end(), s.begin(), s.end());
    file.insert(file.end(), jpeg.begin() + 2, jpeg.end());
    Decoded d = fmttest::DecodeWith(GetJpegEntry(0), file);
    // The picture reads the same whatever became of its profile.
    ASSERT_TRUE(d.OkExact()) << c.name;
    EXPECT_EQ(d.Bgra(), plain.Bgra()) << c.name;
    // The result is all or nothing: the whole profile or none, never a part of it.
    EXPECT_EQ(ProfileBytesOf(d.reader), c.kept ? profile : std::vector<uint8_t>()) << c.name;
    // The profile the reader reports and the one attached to the decoded image's record must
    // agree.
    EXPECT_EQ(ProfileBytesOf(d.image->GetTextInfo()), ProfileBytesOf(d.reader)) << c.name;
  }
}

// ---- PNG iCCP ----------------------------------------------------------------------------------

std::vector<uint8_t> PngChunk(const char type[5], const std::vector<uint8_t>& data) {
  // The CRC covers the type and the data but not the length, and starts from a zero seed.
  std::vector<uint8_t> c;
  fmttest::Put32BE(c, static_cast<uint32_t>(data.size()));
  fmttest::PutText(c, type);
  c.insert(c.end(), data.begin(), data.end());
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type), 4);
  crc = crc32(crc, data.data(), static_cast<uInt>(data.size()));
  fmttest::Put32BE(c, static_cast<uint32_t>(crc));
  return c;
}

std::vector<uint8_t> Deflated(const std::vector<uint8_t>& bytes) {
  // compress2 yields a zlib-wrapped stream, the form that iCCP method 0 carries. compressBound
  // sizes the buffer, and the result is trimmed to the written length.
  uLongf n = compressBound(bytes.size());
  std::vector<uint8_t> out(n);
  EXPECT_EQ(compress2(out.data(), &n, bytes.data(), bytes.size(), 9), Z_OK);
  out.resize(n);
  return out;
}

// An iCCP chunk's data: keyword, NUL, method, stream.
std::vector<uint8_t> IccpData(const std::string& keyword, uint8_t method,
                              const std::vector<uint8_t>& stream) {
  // The keyword is not checked, so tests can build chunks with keywords of any length, including
  // empty.
  std::vector<uint8_t> d(keyword.begin(), keyword.end());
  d.push_back(0);
  d.push_back(method);
  d.insert(d.end(), stream.begin(), stream.end());
  return d;
}

TEST_F(ProfileReading, PngIccpIsInflatedNoFurtherThanItsDeclaredSize) {
  const auto png = Written(u"png", u"Normal", CF_RGB24);
  const auto profile = MakeProfile("RGB ", "png profile", 5000);
  const auto stream = Deflated(profile);
  auto longer = profile;
  // 100 extra bytes of 0x55 follow, while the header still declares 5000.
  longer.resize(profile.size() + 100, 0x55);  // declares 5000, holds 5100
  auto shorter = profile;
  // 5000 is 0x00001388. Setting byte 2 to 0x20 declares 0x2088 = 8328 bytes against the 5000
  // present.
  shorter[2] = 0x20;  // declares 8192 + ..., holds 5000
  // A stream that would inflate to far more than any profile: 64 MB of zeros behind the header.
  std::vector<uint8_t> bomb = MakeProfile("RGB ", "bomb");
  // The header was written before this resize, so the stream declares 161 bytes yet inflates to 64
  // MB. The reader has to stop at the declared size.
  bomb.resize(64u << 20, 0);
  auto damaged = stream;
  // One flipped byte mid-stream breaks the inflation or its checksum.
  damaged[damaged.size() / 2] ^= 0xFF;
  auto huge = profile;
  // A top byte of 1 makes the declared size 0x01001388, over 16 MB, with only 5000 bytes held.
  huge[0] = 1;  // declares more than 16 MB
  // Keywords of 1 to 79 characters are accepted, while 80 characters or an empty keyword drop the
  // profile. An unknown method, a broken stream, or any mismatch between the inflated length and
  // the declared size also drop it.
  struct Case {
    const char* name;
    std::vector<std::vector<uint8_t>> before;  // chunks behind IHDR
    std::vector<std::vector<uint8_t>> after;   // chunks behind IDAT
    bool kept;
  } cases[] = {
      {"whole", {PngChunk("iCCP", IccpData("ICC profile", 0, stream))}, {}, true},
      {"keyword of 79", {PngChunk("iCCP", IccpData(std::string(79, 'a'), 0, stream))}, {}, true},
      {"keyword of 80", {PngChunk("iCCP", IccpData(std::string(80, 'a'), 0, stream))}, {}, false},
      {"empty keyword", {PngChunk("iCCP", IccpData("", 0, stream))}, {}, false},
      {"unknown method", {PngChunk("iCCP", IccpData("x", 1, stream))}, {}, false},
      {"more bytes than declared", {PngChunk("iCCP", IccpData("x", 0, Deflated(longer)))}, {}, false},
      {"fewer bytes than declared", {PngChunk("iCCP", IccpData("x", 0, Deflated(shorter)))}, {}, false},
      {"declares more than 4 MB", {PngChunk("iCCP", IccpData("x", 0, Deflated(huge)))}, {}, false},
      {"a stream of 64 MB", {PngChunk("iCCP", IccpData("x", 0, Deflated(bomb)))}, {}, false},
      {"damaged stream", {PngChunk("iCCP", IccpData("x", 0, damaged))}, {}, false},
      {"stream cut short",
       {PngChunk("iCCP", IccpData("x", 0, std::vector<uint8_t>(stream.begin(), stream.end() - 9)))}, {}, false},
      // Only the first chunk counts, and only before the image data.
      {"second chunk", {PngChunk("iCCP", IccpData("x", 0, damaged)), PngChunk("iCCP", IccpData("x", 0, stream))}, {}, false},
      {"behind the image data", {}, {PngChunk("iCCP", IccpData("x", 0, stream))}, false},
  };
  Decoded plain = fmttest::DecodeWith(GetPngEntry(), png);
  ASSERT_TRUE(plain.OkExact());
  for (const Case& c : cases) {
    // The first 33 bytes are the 8-byte signature and the 25-byte IHDR chunk (length, type, 13
    // data bytes, CRC).
    std::vector<uint8_t> file(png.begin(), png.begin() + 33);  // signature and IHDR
    for (const auto& s : c.before) file.insert(file.end(), s.begin(), s.end());
    // The last 12 bytes are IEND, so chunks in 'after' land just before it, behind the image data.
    const auto iend = png.end() - 12;
    file.insert(file.end(), png.begin() + 33, iend);
    for (const auto& s : c.after) file.insert(file.end(), s.begin(), s.end());
    file.insert(file.end(), iend, png.end());
    Decoded d = fmttest::DecodeWith(GetPngEntry(), file);
    // Whatever the iCCP chunk holds, the picture decodes exactly and matches the reference.
    ASSERT_TRUE(d.OkExact()) << c.name;
    EXPECT_EQ(d.Bgra(), plain.Bgra()) << c.name;
    EXPECT_EQ(ProfileBytesOf(d.reader), c.kept ? profile : std::vector<uint8_t>()) << c.name;
  }
}

// ---- TIFF tag and PSD resource ------------------------------------------------------------------

TEST_F(ProfileReading, TiffTagsAndPsdResourcesWhoseDeclaredSizeDisagreesAreLeftOut) {
  // 700 bytes is 0x2BC, so the damaged copy below declares 0x2AC = 684.
  const auto profile = MakeProfile("RGB ", "tagged", 700);
  rgRef<rgColorProfile> made(rgColorProfile::Create(profile.data(), profile.size()));
  fmttest::TempDir dir;
  // A TIFF file of ours with the profile, and a PSD file of ImageMagick's with it.
  rgRef<rgImage> image(fmttest::MakeBgraImage(16, 8, fmttest::TestPattern(16, 8)));
  image->GetTextInfo()->SetColorProfile(made.get());
  ASSERT_EQ(fmttest::WriteWith(u"tiff", image.get(), dir.Path("p.tiff"), u"Uncompressed", CF_RGB24),
            RG_OK);
  std::vector<std::string> files = {"p.tiff"};
  // The PSD file is made only when ImageMagick's convert is at hand; otherwise only the TIFF file
  // is checked.
  if (fmttest::HaveTool(fmttest::kConvert)) {
    fmttest::WriteFileBytes(dir.Path("p.icc"), profile);
    ASSERT_TRUE(fmttest::RunShell(std::string(fmttest::kConvert) + " -size 16x8 gradient:red-blue -profile " +
                                  dir.Path("p.icc") + " " + dir.Path("p.psd")));
    files.push_back("p.psd");
  }
  for (const std::string& name : files) {
    SCOPED_TRACE(name);
    const auto bytes = fmttest::ReadFileBytes(dir.Path(name));
    // Locating the profile inside the file gives the offset of its declared size, whatever the
    // container's layout.
    const auto at = std::search(bytes.begin(), bytes.end(), profile.begin(), profile.end());
    ASSERT_NE(at, bytes.end()) << "the file holds the profile";
    for (int damage = 0; damage < 2; ++damage) {
      auto file = bytes;
      // Bit 0x10 of the low size byte turns 700 into 684, while the file still holds all 700
      // bytes.
      if (damage) file[at - bytes.begin() + 3] ^= 0x10;  // the declared size
      const std::string path = dir.Path("d-" + name);
      fmttest::WriteFileBytes(path, file);
      Decoded d = fmttest::DecodeFile(path);
      // The picture must decode in both rounds; only the profile may be lost.
      ASSERT_TRUE(d.Ok());
      // An intact profile comes back byte for byte, and a damaged declared size leaves the record
      // without one.
      EXPECT_EQ(ProfileBytesOf(d.image->GetTextInfo()), damage ? std::vector<uint8_t>() : profile);
    }
  }
}

}  // namespace
