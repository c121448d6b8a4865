// The format registry: sorting, the reader and writer walks, writer options, extension lookup,
// detection order and writer creation, on a registry of its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "TestFormat.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {

// Probes record which entry was asked and accept when told to.
std::vector<int> g_probeLog;
// Indexed by each entry's probe Id; ids 0 to 16 are used. SetUp resets every flag to refuse, so a
// test sets only the ones it needs.
bool g_accept[32];

// Each Id gets its own instantiation, so every entry has a distinct probe and the log shows
// exactly which entries detection asked, in order.
template <int Id>
EngineResult Probe(rgIMemoryShare*) {
  g_probeLog.push_back(Id);
  return g_accept[Id] ? RG_OK : RG_E_UNKNOWNFORMAT;
}

// Non-null factories that build nothing. An entry counts as readable or writable just by having
// the pointer, as the walks show. CreateWriterForFile turns the null writer into RG_E_OUTOFMEMORY.
rgIFileReader* NoReader(rgIMemoryShare*, const FormatEntry*) { return nullptr; }
rgIFileWriter* NoWriter(const char16_t*, const FormatEntry*) { return nullptr; }

// Option names are packed one after another, each ending in a zero, and an empty name closes the
// list. The mask table and the optional kinds table run parallel, one value per name, so bmp has
// exactly options 0 and 1.
constexpr char16_t kBmpOptions[] = u"Normal\0RLE compressed\0";
constexpr uint32_t kBmpMasks[] = {0x5089, 0x88};
constexpr char16_t kTiffOptions[] = u"Uncompressed\0LZW compressed\0JPEG, by Quality:\0SGI LogLuv RLE\0";
constexpr uint32_t kTiffMasks[] = {0xDDC18B, 0xDDC18B, 0x4100, 0x500000};
constexpr uint8_t kTiffKinds[] = {0, 0, 1, 0};
constexpr char16_t kOneOption[] = u"Normal\0";
constexpr uint32_t kOneMask[] = {0xFF};

// Ids: the probe number of each entry.
const FormatEntry kBmp = {u"bmp", u"Windows bitmap format", Probe<0>, NoReader, NoWriter, kBmpOptions, kBmpMasks, nullptr};
// Entries without a writer leave all option tables null. Several pairs collide so the sort must
// break ties: cal and ras share a description, and so do jpg and jpeg. The two pic entries share
// an extension, as do the two ras entries.
const FormatEntry kDib = {u"dib", u"Windows Device Independent bitmap", Probe<1>, NoReader, nullptr, nullptr, nullptr, nullptr};
const FormatEntry kCal = {u"cal", u"Computer aided A & L support", Probe<2>, NoReader, nullptr, nullptr, nullptr, nullptr};
const FormatEntry kCalsRas = {u"ras", u"Computer aided A & L support", Probe<3>, NoReader, nullptr, nullptr, nullptr, nullptr};
const FormatEntry kGif = {u"gif", u"Graphics interchange format", Probe<4>, NoReader, NoWriter, kOneOption, kOneMask, nullptr};
const FormatEntry kHdrPic = {u"pic", u"Radiance RGBE image format", Probe<5>, NoReader, nullptr, nullptr, nullptr, nullptr};
const FormatEntry kJpg = {u"jpg", u"JPEG image file", Probe<6>, NoReader, NoWriter, kOneOption, kOneMask, nullptr};
const FormatEntry kPcPic = {u"pic", u"PC Paint image", Probe<7>, NoReader, nullptr, nullptr, nullptr, nullptr};
const FormatEntry kPng = {u"png", u"Portable network graphics", Probe<8>, NoReader, NoWriter, kOneOption, kOneMask, nullptr};
const FormatEntry kSunRas = {u"ras", u"Sun raster format", Probe<9>, NoReader, NoWriter, kOneOption, kOneMask, nullptr};
const FormatEntry kTiff = {u"tiff", u"Tag image file format", Probe<10>, NoReader, NoWriter, kTiffOptions, kTiffMasks, kTiffKinds};
const FormatEntry kLvb = {u"lvb", u"Side-file sibling", Probe<11>, NoReader, NoWriter, kOneOption, kOneMask, nullptr};
// It has a writer but no reader, so the readable walk, readable extension lookup and detection all
// skip it.
const FormatEntry kWriteOnly = {u"wro", u"Writer without reader", Probe<12>, nullptr, NoWriter, kOneOption, kOneMask, nullptr};
const FormatEntry kJpeg = {u"jpeg", u"JPEG image file", Probe<13>, NoReader, nullptr, nullptr, nullptr, nullptr};

class RegistryTest : public ::testing::Test {
 protected:
  // Each test gets a fresh registry filled in this order. The probe log and accept flags are
  // process-wide, so they are reset after registration to keep earlier tests from leaking in.
  void SetUp() override {
    // Registration order as start-up would call the modules (bmp, cals, gif, hdr, jpeg, pic, png,
    // ras, tiff), then the test-only entries.
    for (const FormatEntry* e : {&kBmp, &kDib, &kCal, &kCalsRas, &kGif, &kHdrPic, &kJpg, &kJpeg,
                                 &kPcPic, &kPng, &kSunRas, &kTiff, &kLvb, &kWriteOnly})
      ASSERT_TRUE(registry.RegisterFormat(e));
    g_probeLog.clear();
    for (bool& a : g_accept) a = false;
  }

  // NextReadableFormat and NextWritableFormat move i forward to the next matching entry at or
  // after i, and the caller steps past it with ++i. The reported extension and description must be
  // the entry's own pointers.
  std::vector<const FormatEntry*> Walk(bool writable) const {
    std::vector<const FormatEntry*> out;
    int32_t i = 0;
    const char16_t* ext = nullptr;
    const char16_t* desc = nullptr;
    while (writable ? registry.NextWritableFormat(&i, &ext, &desc)
                    : registry.NextReadableFormat(&i, &ext, &desc)) {
      const FormatEntry* e = registry.EntryAt(i);
      EXPECT_EQ(e->extension, ext);
      EXPECT_EQ(e->description, desc);
      out.push_back(e);
      ++i;
    }
    return out;
  }

  // Linear search by pointer; gives -1 when the entry was never registered.
  int32_t IndexOf(const FormatEntry* e) const {
    for (int32_t i = 0; i < registry.Count(); ++i)
      if (registry.EntryAt(i) == e) return i;
    return -1;
  }

  // Wraps four bytes of data under the given name, so detection can use the name's extension. The
  // block is released once the result is known.
  int32_t Detect(const char16_t* name, bool tryOthers) {
    rgMemoryBlock* src = rgMemoryBlock::CreateCopy("data", 4, name);
    int32_t r = registry.DetectFormat(src, tryOthers);
    src->Release();
    return r;
  }

  FormatRegistry registry;
};

TEST_F(RegistryTest, SortsByExtensionThenDescriptionAndWalksReadersAndWriters) {
  // Expected order is by extension, then by description. jpeg precedes jpg because e sorts before
  // g, and of the two pic entries "PC Paint image" precedes "Radiance ...".
  const std::vector<const FormatEntry*> all = {&kBmp, &kCal, &kDib, &kGif, &kJpeg, &kJpg, &kLvb,
                                               &kPcPic, &kHdrPic, &kPng, &kCalsRas, &kSunRas,
                                               &kTiff, &kWriteOnly};
  ASSERT_EQ(registry.Count(), static_cast<int32_t>(all.size()));
  for (size_t i = 0; i < all.size(); ++i) EXPECT_EQ(registry.EntryAt(int32_t(i)), all[i]) << i;

  // Every entry but the last, the write-only one, has a reader.
  std::vector<const FormatEntry*> readable(all.begin(), all.end() - 1);
  EXPECT_EQ(Walk(false), readable);
  const std::vector<const FormatEntry*> writable = {&kBmp, &kGif, &kJpg, &kLvb, &kPng, &kSunRas,
                                                    &kTiff, &kWriteOnly};
  EXPECT_EQ(Walk(true), writable);

  // Start indices outside 0 to Count - 1 end a walk at once.
  int32_t i = -1;
  EXPECT_FALSE(registry.NextReadableFormat(&i, nullptr, nullptr));
  i = registry.Count();
  EXPECT_FALSE(registry.NextWritableFormat(&i, nullptr, nullptr));
}

TEST_F(RegistryTest, EqualEntriesKeepRegistrationOrderAndDuplicatesAreIgnored) {
  static const FormatEntry first = {u"PIC", u"pc paint IMAGE", Probe<14>, NoReader, nullptr, nullptr, nullptr, nullptr};
  static const FormatEntry second = {u"pic", u"PC Paint image", Probe<15>, NoReader, nullptr, nullptr, nullptr, nullptr};
  // The comparison ignores letter case in both fields, so "PIC" with "pc paint IMAGE" ties with
  // kPcPic.
  EXPECT_EQ(CompareFormatEntries(&first, &kPcPic), 0);
  EXPECT_LT(CompareFormatEntries(&kPcPic, &kHdrPic), 0);
  EXPECT_GT(CompareFormatEntries(&kTiff, &kSunRas), 0);
  // Both new entries compare equal to kPcPic, and each lands after the equal ones already present.
  // This gives kPcPic, first, second, then kHdrPic.
  ASSERT_TRUE(registry.RegisterFormat(&first));
  ASSERT_TRUE(registry.RegisterFormat(&second));
  const int32_t pc = IndexOf(&kPcPic);
  EXPECT_EQ(registry.EntryAt(pc + 1), &first);
  EXPECT_EQ(registry.EntryAt(pc + 2), &second);
  EXPECT_EQ(registry.EntryAt(pc + 3), &kHdrPic);

  // Registering an already present pointer still reports success but adds nothing; a null entry is
  // refused.
  const int32_t count = registry.Count();
  EXPECT_TRUE(registry.RegisterFormat(&kBmp));
  EXPECT_EQ(registry.Count(), count);
  EXPECT_FALSE(registry.RegisterFormat(nullptr));
}

TEST_F(RegistryTest, GrowsPastItsFirstCapacity) {
  static FormatEntry many[70];
  static char16_t names[70][4];
  FormatRegistry big;
  // Names run from "aax" to "crx": k = 69 - i, the first letter is a + k / 26 and the second a + k
  // % 26. So i = 0 gives k = 69, "crx", and i = 69 gives "aax".
  for (int i = 0; i < 70; ++i) {
    // Registered in descending order, so every insertion goes to the front.
    const int k = 69 - i;
    names[i][0] = char16_t(u'a' + k / 26);
    names[i][1] = char16_t(u'a' + k % 26);
    names[i][2] = u'x';
    names[i][3] = 0;
    many[i] = {names[i], u"d", Probe<16>, NoReader, nullptr, nullptr, nullptr, nullptr};
    ASSERT_TRUE(big.RegisterFormat(&many[i]));
  }
  ASSERT_EQ(big.Count(), 70);
  // Strictly ascending neighbours show the order held while the storage grew.
  for (int32_t i = 0; i + 1 < 70; ++i)
    EXPECT_LT(CompareFormatEntries(big.EntryAt(i), big.EntryAt(i + 1)), 0);
}

TEST_F(RegistryTest, GetEntryChecksItsIndex) {
  // e starts non-null so the test can see GetEntry overwrite it with null on failure.
  const FormatEntry* e = &kGif;
  EXPECT_EQ(registry.GetEntry(0, &e), RG_OK);
  EXPECT_EQ(e, &kBmp);
  // Below zero, exactly Count and far past it are all rejected, and EntryAt answers null for each.
  for (int32_t bad : {-1, registry.Count(), 1000}) {
    e = &kGif;
    EXPECT_EQ(registry.GetEntry(bad, &e), RG_E_INVALIDARG) << bad;
    EXPECT_EQ(e, nullptr);
    EXPECT_EQ(registry.EntryAt(bad), nullptr);
  }
}

TEST_F(RegistryTest, WriterOptions) {
  const int32_t tiff = IndexOf(&kTiff), bmp = IndexOf(&kBmp), dib = IndexOf(&kDib);
  const char16_t* name = nullptr;
  uint32_t mask = 0;
  uint8_t kind = 9;
  // Option 2 of tiff is its third name; its mask and kind come from the same position in the
  // parallel tables.
  ASSERT_TRUE(registry.GetWriterOption(tiff, 2, &name, &mask, &kind));
  EXPECT_EQ(std::u16string(name), u"JPEG, by Quality:");
  EXPECT_EQ(mask, 0x4100u);
  EXPECT_EQ(kind, 1);
  ASSERT_TRUE(registry.GetWriterOption(bmp, 1, &name, &mask, &kind));
  EXPECT_EQ(std::u16string(name), u"RLE compressed");
  EXPECT_EQ(mask, 0x88u);
  EXPECT_EQ(kind, 0);  // no kinds table
  // Null mask and kind pointers are accepted when only the name is wanted.
  EXPECT_TRUE(registry.GetWriterOption(bmp, 0, &name, nullptr, nullptr));

  // Each of these fails: an entry without options, an option index below zero or equal to the
  // number of names, and an entry index outside the registry.
  EXPECT_FALSE(registry.GetWriterOption(dib, 0, &name, &mask, &kind));   // read-only entry
  EXPECT_FALSE(registry.GetWriterOption(bmp, -1, &name, &mask, &kind));
  EXPECT_FALSE(registry.GetWriterOption(bmp, 2, &name, &mask, &kind));   // just past the last
  EXPECT_FALSE(registry.GetWriterOption(tiff, 4, &name, &mask, &kind));
  EXPECT_FALSE(registry.GetWriterOption(-1, 0, &name, &mask, &kind));
  EXPECT_FALSE(registry.GetWriterOption(registry.Count(), 0, &name, &mask, &kind));
}

TEST_F(RegistryTest, ExtensionLookup) {
  struct Case {
    const char16_t* name;
    bool writable;
    const FormatEntry* expected;  // null: -1
  };
  // Lookup uses the name's extension, or the whole name when there is no dot. It ignores folders
  // and letter case and gives -1 when no entry of the asked kind has that extension.
  const Case cases[] = {
      {u"photo.JPG", false, &kJpg},
      {u"photo.jpeg", false, &kJpeg},
      {u"/some/where/photo.TiFf", true, &kTiff},
      {u"archive.tar.gz", false, nullptr},
      {u"image.jpeg2", false, nullptr},  // six characters after the dot
      {u"bmp", false, &kBmp},            // no dot: the whole name
      {u"x.dib", false, &kDib},
      {u"x.dib", true, nullptr},         // only "bmp" of the bitmaps is writable
      {u"x.pic", false, &kPcPic},        // the first of two "pic" entries
      {u"x.lvb", false, nullptr},        // a sibling of the side-file extension is never found
      {u"x.lvb", true, nullptr},
      {u"x.LVA", false, nullptr},
      {u"file.", false, nullptr},
      {u"", false, nullptr},
      {u"x.wro", false, nullptr},        // no reader
      {u"x.wro", true, &kWriteOnly},
  };
  for (const Case& c : cases) {
    // When two entries share an extension, the lower index is returned, as x.pic shows.
    const int32_t r = registry.FindFormatByExtension(c.name, c.writable);
    const int32_t expected = c.expected ? IndexOf(c.expected) : -1;
    EXPECT_EQ(r, expected) << std::string(c.name, c.name + std::char_traits<char16_t>::length(c.name))
                           << " writable " << c.writable;
  }
  // A null name is answered with -1.
  EXPECT_EQ(registry.FindFormatByExtension(nullptr, false), -1);
}

TEST_F(RegistryTest, DetectionProbesTheExtensionsEntryFirst) {
  // Both "pic" entries accept; the extension's own entry (PC Paint) is asked first and wins even
  // though other accepting entries come earlier in the list.
  g_accept[7] = true;
  // bmp also accepts and comes earlier in the list, yet the log shows it is never asked once the
  // extension's entry has accepted.
  g_accept[0] = true;
  EXPECT_EQ(Detect(u"/a/b.pic", true), IndexOf(&kPcPic));
  EXPECT_EQ(g_probeLog, std::vector<int>({7}));
}

TEST_F(RegistryTest, DetectionTriesEveryOtherReaderInRegistryOrder) {
  // The PC Paint probe refuses; with try-others every other readable entry is asked in list
  // order, the one already probed and the one without a reader skipped.
  g_accept[5] = true;  // the Radiance "pic"
  EXPECT_EQ(Detect(u"x.pic", true), IndexOf(&kHdrPic));
  // Entry 7 is asked first for the extension. The walk then follows list order (bmp, cal, dib,
  // gif, jpeg, jpg, lvb) and stops at the Radiance pic, which accepts. PC Paint is not asked a
  // second time.
  EXPECT_EQ(g_probeLog, std::vector<int>({7, 0, 2, 1, 4, 13, 6, 11, 5}));

  g_probeLog.clear();
  // Without try-others only the extension's entry is asked, and its refusal gives -1.
  EXPECT_EQ(Detect(u"x.pic", false), -1);
  EXPECT_EQ(g_probeLog, std::vector<int>({7}));

  g_probeLog.clear();
  g_accept[5] = false;
  EXPECT_EQ(Detect(u"x.pic", true), -1);
  // With no entry accepting, the walk runs to the end through png, both ras entries and tiff. The
  // write-only entry has no reader and is never probed.
  EXPECT_EQ(g_probeLog, std::vector<int>({7, 0, 2, 1, 4, 13, 6, 11, 5, 8, 3, 9, 10}));

  // A name without a known extension goes straight to the walk.
  g_probeLog.clear();
  // No entry has the extension xyz, so the walk starts at once and the Sun raster probe accepts.
  // Without try-others the result is -1.
  g_accept[9] = true;
  EXPECT_EQ(Detect(u"noext.xyz", true), IndexOf(&kSunRas));
  EXPECT_EQ(Detect(u"noext.xyz", false), -1);
}

TEST_F(RegistryTest, DetectionOfNothing) {
  g_accept[0] = true;
  // A null source and an empty block are both refused before any probe runs, even though the bmp
  // probe would accept.
  EXPECT_EQ(registry.DetectFormat(nullptr, true), RG_E_UNKNOWNFORMAT);
  rgMemoryBlock* empty = rgMemoryBlock::CreateCopy(nullptr, 0, u"x.bmp");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(registry.DetectFormat(empty, true), RG_E_UNKNOWNFORMAT);
  empty->Release();
  EXPECT_TRUE(g_probeLog.empty());
}

TEST_F(RegistryTest, CreateWriterForFileChecksTheEntry) {
  // A non-null placeholder shows that a failing call clears the out pointer.
  rgIFileWriter* w = reinterpret_cast<rgIFileWriter*>(0x1);
  // Index -1 picks the entry by the path's extension; dib has no writer, so the format counts as
  // unknown.
  EXPECT_EQ(registry.CreateWriterForFile(&w, u"/tmp/x.dib", -1), RG_E_UNKNOWNFORMAT);
  EXPECT_EQ(w, nullptr);
  // An explicit index must name a writable entry inside the registry; of the negative values, only
  // -1 is accepted.
  EXPECT_EQ(registry.CreateWriterForFile(&w, u"/tmp/x.png", IndexOf(&kDib)), RG_E_INVALIDARG);
  EXPECT_EQ(registry.CreateWriterForFile(&w, u"/tmp/x.png", registry.Count()), RG_E_INVALIDARG);
  EXPECT_EQ(registry.CreateWriterForFile(&w, u"/tmp/x.png", -2), RG_E_INVALIDARG);
  // The entry's factory gives no writer: out of memory.
  EXPECT_EQ(registry.CreateWriterForFile(&w, u"/tmp/x.png", -1), RG_E_OUTOFMEMORY);
  EXPECT_EQ(w, nullptr);
}

}  // namespace
