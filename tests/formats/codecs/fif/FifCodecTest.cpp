// Fractal image files. The decompression library does not belong to this system and cannot be built
// here, so the tests drive the reader through a stand-in library that records every call: the
// order and arguments of the calls, the size rules, the table file, the progress relay, the
// closing of the decompressor on failures, and the missing-library code without a stand-in.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "../../support/FormatTestSupport.h"
#include "formats/codecs/fif/FifCodec.h"
#include "platform/WString.h"

using namespace fmttest;

namespace {

// ---- the stand-in library ---------------------------------------------------------------------

struct Fake {
  std::vector<std::string> calls;
  // The default major version 6 is accepted by the reader, while the "version 5" case below gets
  // RG_E_MISSINGDLL, so lowering this value is how a test rejects the library.
  int32_t major = 6;
  int32_t width = 40, height = 30;
  // Each nonzero flag makes the matching call fail: OpenDecompressor returns 1, and SetFIFBuffer
  // or DecompressToBuffer return the flag's value or 1.
  int32_t failOpen = 0, failSetFile = 0, failDecompress = 0;
  std::u16string table;                // the table file name it asks for
  std::vector<uint8_t> tableBytes;     // what it was given
  std::vector<int32_t> outputFormat;
  int32_t outWidth = 0, outHeight = 0, stride = 0;
  // Stored by FakeCallback and called once by FakeDecompress with 50, which lets a test check how
  // the reader passes progress on.
  FifLibrary::ProgressCallback callback = nullptr;
  uint32_t fileSize = 0;
};
Fake g_fake;
int g_handle;

int32_t FakeVersion(int32_t* major, int32_t* minor) {
  g_fake.calls.push_back("GetDecoVersion");
  *major = g_fake.major;
  *minor = 2;
  return 0;
}
int32_t FakeOpen(void** h) {
  g_fake.calls.push_back("OpenDecompressor");
  if (g_fake.failOpen) return 1;
  *h = &g_handle;
  return 0;
}
int32_t FakeClose(void* h) {
  // A close with any handle other than the one FakeOpen handed out is recorded under a different
  // name, so Count below does not count it and the open/close balance check fails.
  g_fake.calls.push_back(h == &g_handle ? "CloseDecompressor" : "CloseDecompressor(bad)");
  return 0;
}
int32_t FakeSetFile(void*, const void* data, uint32_t size) {
  g_fake.calls.push_back("SetFIFBuffer");
  g_fake.fileSize = size;
  if (!data) return 1;
  return g_fake.failSetFile;
}
int32_t FakeClearFile(void*) {
  g_fake.calls.push_back("ClearFIFBuffer");
  return 0;
}
int32_t FakeTableName(void*, char16_t* buffer) {
  g_fake.calls.push_back("GetFIFFTTFileName");
  // The reader must pass a buffer of at least 256 char16_t that are all zero, or the name lookup
  // fails with 1.
  for (size_t i = 0; i < 256; ++i)
    if (buffer[i] != 0) return 1;  // the buffer must come zeroed
  // Copies the name with its terminating zero, two bytes per UTF-16 unit, so "t.ftt" writes 12
  // bytes.
  std::memcpy(buffer, g_fake.table.c_str(), 2 * (g_fake.table.size() + 1));
  return 0;
}
int32_t FakeSetTable(void*, const void* data, uint32_t size) {
  g_fake.calls.push_back("SetFTTBuffer");
  const uint8_t* p = static_cast<const uint8_t*>(data);
  g_fake.tableBytes.assign(p, p + size);
  return 0;
}
int32_t FakeClearTable(void*) {
  g_fake.calls.push_back("ClearFTTBuffer");
  return 0;
}
int32_t FakeCallback(void*, FifLibrary::ProgressCallback cb, int32_t flag) {
  g_fake.calls.push_back("SetDecompressCallback " + std::to_string(flag));
  g_fake.callback = cb;
  return 0;
}
int32_t FakeOutputFormat(void*, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e) {
  g_fake.calls.push_back("SetOutputFormat");
  g_fake.outputFormat = {a, b, c, d, e};
  return 0;
}
int32_t FakeResolution(void*, int32_t* w, int32_t* h, int32_t* third) {
  g_fake.calls.push_back("GetOriginalResolution");
  *w = g_fake.width;
  *h = g_fake.height;
  *third = 24;
  return 0;
}
int32_t FakeOutputResolution(void*, int32_t w, int32_t h) {
  g_fake.calls.push_back("SetOutputResolution");
  g_fake.outWidth = w;
  g_fake.outHeight = h;
  return 0;
}
int32_t FakeDecompress(void*, void* pixels, int32_t a, int32_t b, int32_t c, int32_t d,
                       int32_t stride) {
  g_fake.calls.push_back("DecompressToBuffer");
  g_fake.stride = stride;
  // The four arguments before the stride must all be zero, so a reader that passes any nonzero
  // value there gets a decode failure.
  if (g_fake.failDecompress || a || b || c || d) return 1;
  if (g_fake.callback) g_fake.callback(50);
  // B, G, R, X with X = 0.
  for (int32_t y = 0; y < g_fake.outHeight; ++y)
    for (int32_t x = 0; x < g_fake.outWidth; ++x) {
      // Rows are stepped by the stride the reader supplied and pixels by 4 bytes, so a wrong
      // stride puts the test bytes in the wrong place in the image.
      uint8_t* px = static_cast<uint8_t*>(pixels) + size_t(y) * stride + 4 * size_t(x);
      px[0] = uint8_t(x);
      px[1] = uint8_t(y);
      px[2] = 0x77;
      px[3] = 0;
    }
  return 0;
}

// Positional aggregate initialisation, so the order here must match the field order of FifLibrary.
const FifLibrary kFake = {FakeVersion,     FakeOpen,         FakeClose,        FakeSetFile,
                          FakeClearFile,   FakeTableName,    FakeSetTable,     FakeClearTable,
                          FakeCallback,    FakeOutputFormat, FakeResolution,   FakeOutputResolution,
                          FakeDecompress};

class Recorder : public rgIProgress {
 public:
  // Keeps every (done, total) pair so the test can look for the relayed value afterwards.
  void Progress(uint32_t done, uint32_t total) override { seen.emplace_back(done, total); }
  void Started() override {}
  std::vector<std::pair<uint32_t, uint32_t>> seen;
};

std::vector<uint8_t> FifBytes(const char* sig = "FIF\x01") {
  std::vector<uint8_t> f(64, 0x5A);
  // With "FTC" the fourth byte copied is the literal's terminating zero, giving F, T, C, 0.
  std::memcpy(f.data(), sig, 4);  // the signature's fourth byte may be its NUL
  return f;
}

class FifTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RegisterFifFormat();
    // Resetting before installing the table means each test starts from the defaults: version 6, a
    // 40 by 30 picture, no failures and an empty call log.
    g_fake = Fake();
    SetFifLibraryForTesting(&kFake);
  }
  void TearDown() override { SetFifLibraryForTesting(nullptr); }
};

// Counts exact matches only, so "CloseDecompressor(bad)" never counts as a close.
size_t Count(const std::vector<std::string>& v, const std::string& s) {
  size_t n = 0;
  for (const auto& x : v) n += x == s;
  return n;
}

}  // namespace

TEST_F(FifTest, DecodesThroughTheLibrary) {
  const std::vector<uint8_t> bytes = FifBytes();
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(bytes.data(), 64, u"a.fif");
  ASSERT_TRUE(source);
  ASSERT_EQ(ProbeFif(source), RG_OK);
  rgIFileReader* reader = GetFifEntry()->createReader(source, GetFifEntry());
  source->Release();
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->ReadInfo(nullptr), RG_OK);
  EXPECT_EQ(std::u16string(reader->Get(TF_COMPRESSION)), u"FIF");
  EXPECT_EQ(reader->GetWidth(), 40u);
  EXPECT_EQ(reader->GetHeight(), 30u);
  EXPECT_EQ(reader->GetBitsPerPixel(), 24u);
  // Reading the header opens its own decompressor and closes it again; the table lookup and
  // decompression do not run at this stage.
  const std::vector<std::string> header = {"GetDecoVersion", "OpenDecompressor", "SetFIFBuffer",
                                           "GetOriginalResolution", "ClearFIFBuffer",
                                           "CloseDecompressor"};
  EXPECT_EQ(g_fake.calls, header);
  EXPECT_EQ(g_fake.fileSize, 64u);

  g_fake.calls.clear();
  rgImage* image = nullptr;
  ASSERT_EQ(CreateImageForReader(reader, &image, false, false), RG_OK);
  Recorder* progress = new Recorder();
  ASSERT_EQ(reader->ReadImage(image, false, progress, nullptr), RG_OK);
  const std::vector<std::string> decode = {
      "OpenDecompressor",   "SetFIFBuffer",        "GetFIFFTTFileName",
      "SetOutputFormat",    "SetOutputResolution", "SetDecompressCallback 1",
      "DecompressToBuffer", "ClearFIFBuffer",      "CloseDecompressor"};
  EXPECT_EQ(g_fake.calls, decode);
  EXPECT_EQ(g_fake.outputFormat, (std::vector<int32_t>{3, 2, 1, 5, 0}));
  EXPECT_EQ(g_fake.outWidth, 40);
  EXPECT_EQ(g_fake.outHeight, 30);
  // The stride handed to the library equals the image's own row stride, so the library writes
  // straight into the image rows.
  EXPECT_EQ(size_t(g_fake.stride), image->StrideBytes());
  bool relayed = false;
  // The library reports 50 with no total; the reader is expected to pass it on as 50 of 100.
  for (auto& s : progress->seen) relayed = relayed || (s.first == 50 && s.second == 100);
  EXPECT_TRUE(relayed);
  progress->Release();
  // Alpha is made opaque; the colour bytes stay as the library wrote them.
  uint32_t px;
  std::memcpy(&px, image->RowBytes(7) + 4 * 9, 4);
  // Row 7, column 9 holds B=9, G=7, R=0x77 and X=0, with X turned into 0xFF; read as a
  // little-endian word this gives 0xFF770709.
  EXPECT_EQ(px, 0xFF770709u);
  image->Release();
  reader->Release();
}

TEST_F(FifTest, SizesVersionsAndFailures) {
  struct Case {
    const char* name;
    void (*setup)();
    EngineResult info, read;
    uint32_t w, h;
  };
  // The "no natural size" case makes a 0 by 0 picture fall back to the default size, while a
  // negative width is treated as corrupt.
  const Case cases[] = {
      {"FTC signature", [] {}, RG_OK, RG_OK, 40, 30},
      {"no natural size", [] { g_fake.width = 0; g_fake.height = 0; }, RG_OK, RG_OK,
       kFifDefaultWidth, kFifDefaultHeight},
      {"version 5", [] { g_fake.major = 5; }, RG_E_MISSINGDLL, 0, 0, 0},
      {"no decompressor", [] { g_fake.failOpen = 1; }, RG_E_GENERAL, 0, 0, 0},
      {"file rejected", [] { g_fake.failSetFile = 1; }, RG_E_CORRUPT, 0, 0, 0},
      {"negative size", [] { g_fake.width = -5; }, RG_E_CORRUPT, 0, 0, 0},
      {"decompression fails", [] { g_fake.failDecompress = 1; }, RG_OK, RG_E_CORRUPT, 40, 30},
      {"table file missing", [] { g_fake.table = u"/nonexistent/calvix/table.ftt"; }, RG_OK,
       RG_E_OPEN, 40, 30},
  };
  for (const Case& c : cases) {
    // Each case changes g_fake through its setup, so the state is reset before the next case runs;
    // the captureless lambdas convert to the plain function pointer in Case.
    g_fake = Fake();
    c.setup();
    Decoded d = DecodeWith(GetFifEntry(),
                           FifBytes(std::string(c.name) == "FTC signature" ? "FTC" : "FIF\x01"),
                           u"a.fif");
    ASSERT_EQ(d.probe, RG_OK) << c.name;
    EXPECT_EQ(d.info, c.info) << c.name;
    // Every decompressor that was opened is closed again.
    EXPECT_EQ(Count(g_fake.calls, "OpenDecompressor") - g_fake.failOpen,
              Count(g_fake.calls, "CloseDecompressor"))
        << c.name;
    // When the header is rejected there is no size or image to check, so the rest of the case is
    // skipped.
    if (c.info != RG_OK) continue;
    EXPECT_EQ(d.read, c.read) << c.name;
    EXPECT_EQ(d.reader->GetWidth(), c.w) << c.name;
    EXPECT_EQ(d.reader->GetHeight(), c.h) << c.name;
  }
}

TEST_F(FifTest, TableFileIsHandedOver) {
  TempDir dir;
  WriteFileBytes(dir.Sys("a.fif"), FifBytes());
  WriteFileBytes(dir.Sys("t.ftt"), {'T', 'A', 'B', 'L', 'E'});
  g_fake.table = u"t.ftt";
  Decoded d = DecodeFile(dir.Sys("a.fif"));
  ASSERT_TRUE(d.OkExact()) << std::hex << d.info << " " << d.read;
  EXPECT_EQ(g_fake.tableBytes, (std::vector<uint8_t>{'T', 'A', 'B', 'L', 'E'}));
  // The table buffer is cleared exactly once after it was handed over for the decode.
  EXPECT_EQ(Count(g_fake.calls, "ClearFTTBuffer"), 1u);
}

TEST_F(FifTest, TheTableFileIsNamedInsideThePicturesFolder) {
  // The reader opened whatever path the library reported, a FIFO or device included (which
  // blocked the decode for ever). The name is taken relative to the picture's folder, never
  // outside it, and only a regular file is read. The decodes run in a child that an alarm ends,
  // so a regression fails instead of hanging.
  TempDir dir;
  std::filesystem::create_directories(dir.Sys("sub"));
  WriteFileBytes(dir.Sys("a.fif"), FifBytes());
  WriteFileBytes(dir.Sys("t.ftt"), {'T'});
  WriteFileBytes(dir.Sys("sub/t.ftt"), {'S'});
  // Opening a FIFO for reading blocks until a writer appears, which is the hang this case catches.
  ASSERT_EQ(mkfifo(dir.Sys("pipe").c_str(), 0600), 0);
  struct Case {
    const char* what;
    std::u16string table;
    EngineResult read;
    char byte;  // the table's byte handed over on success
  } cases[] = {
      {"beside the picture", u"t.ftt", RG_OK, 'T'},
      {"in a sub-folder", u"sub/t.ftt", RG_OK, 'S'},
      {"in a sub-folder, with a backslash", u"sub\\t.ftt", RG_OK, 'S'},
      {"an absolute path", plat::FromUtf8(dir.Sys("t.ftt")), RG_E_OPEN, 0},
      {"a path that climbs out", u"../t.ftt", RG_E_OPEN, 0},
      {"a FIFO", u"pipe", RG_E_OPEN, 0},
      {"a device", u"/dev/zero", RG_E_OPEN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case runs in a child, so changes to g_fake there never reach the parent; the result
    // comes back only through the exit status.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // SIGALRM's default action ends the child by a signal, so WIFEXITED is false below and the
      // blocked case is reported.
      alarm(5);
      g_fake.table = c.table;
      Decoded d = DecodeFile(dir.Sys("a.fif"));
      // For the failing cases byte is 0, and handed is not needed because Failed(c.read) already
      // satisfies the check.
      const bool handed = g_fake.tableBytes == std::vector<uint8_t>{static_cast<uint8_t>(c.byte)};
      // _exit leaves the child without running the test framework's exit handlers, which belong to
      // the parent.
      _exit(d.info == RG_OK && d.read == c.read && (Failed(c.read) || handed) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the decode blocked";
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

TEST(FifProbe, SignaturesAndMissingLibrary) {
  RegisterFifFormat();
  // With no library installed, probing still goes by signature, but reading the header must fail.
  SetFifLibraryForTesting(nullptr);
  // The fourth byte must be 0x01 for "FIF" and zero for "FTC", so both swapped variants and a
  // foreign signature are rejected.
  for (const char* bad : {"FIF\x02", "FTC\x01", "GIF8"}) {
    Decoded d = DecodeWith(GetFifEntry(), FifBytes(bad), u"a.fif");
    EXPECT_EQ(d.probe, RG_E_UNKNOWNFORMAT) << bad;
  }
  // No such library on this system: every file fails with "Missing a required DLL".
  for (int i = 0; i < 2; ++i) {
    Decoded d = DecodeWith(GetFifEntry(), FifBytes(), u"a.fif");
    ASSERT_EQ(d.probe, RG_OK);
    EXPECT_EQ(d.info, RG_E_MISSINGDLL);
  }
}
