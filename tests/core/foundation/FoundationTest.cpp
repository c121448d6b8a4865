/*
 * Checks the engine's foundation helpers against fixed expectations: error and colour-format text
 * lookups, reference counting through rgRefCount and the rgRef holder, CPU feature detection and
 * its effect on float handling, long-path rewriting, file helpers on a POSIX file system, and the
 * vector memory routines compared with the C runtime. DetectCpuFeatures fills the shared
 * CpuFeatures global, and the AVX2 test writes its saved copy back at the end. The file test
 * writes only under the test temp directory and deletes its file afterwards.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "core/foundation/ColorFormat.h"
#include "core/foundation/CpuFeatures.h"
#include "core/foundation/EngineResult.h"
#include "core/foundation/FastMemory.h"
#include "core/foundation/FileHelpers.h"
#include "core/foundation/RefCount.h"

namespace {

// A null result becomes a visible marker, so a failing lookup shows a readable value instead of
// building a string from a null pointer.
std::u16string U(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

// The codes run consecutively from 0x80040200 to 0x8004020C. The loop checks each one and prints
// any failing code in hex.
TEST(ErrorText, EveryFailureCodeHasItsText) {
  const struct {
    uint32_t code;
    const char16_t* text;
  } rows[] = {
      {0x80040200, u"General failure"},
      {0x80040201, u"Invalid function parameter"},
      {0x80040202, u"Out of memory"},
      {0x80040203, u"Couldn't open file"},
      {0x80040204, u"Couldn't create file"},
      {0x80040205, u"Couldn't read from file"},
      {0x80040206, u"Couldn't write to file"},
      {0x80040207, u"Unknown file format"},
      {0x80040208, u"Corrupted, truncated or malformed file"},
      {0x80040209, u"Unsupported file sub-format"},
      {0x8004020A, u"Unsupported color format specified"},
      {0x8004020B, u"Missing a required DLL"},
      {0x8004020C, u"Operation cancelled"},
  };
  for (const auto& r : rows)
    EXPECT_EQ(U(GetErrorText(static_cast<EngineResult>(r.code))), r.text) << std::hex << r.code;
}

// The neighbours 0x800401FF and 0x8004020D sit just outside the consecutive range, so they catch
// an off-by-one in its bounds.
TEST(ErrorText, CodesOutsideTheTableAreUnknown) {
  for (uint32_t code : {0u, 1u, 0x800401FFu, 0x8004020Du, 0x80004005u, 0x7FFFFFFFu})
    EXPECT_EQ(U(GetErrorText(static_cast<EngineResult>(code))), u"Unknown error") << code;
}

// Each flag must give both a name and a bit count. Unlisted single bits and the combination 0x4001
// must give "Unknown" with zero bits. The trailing space in the 32-bit name is expected exactly as
// written.
TEST(ColorFormat, NamesAndBits) {
  const struct {
    uint32_t flag;
    const char16_t* name;
    uint32_t bits;
  } rows[] = {
      {0x1, u"2 clrs", 1},          {0x2, u"4 clrs", 2},          {0x4, u"8 clrs", 3},
      {0x8, u"16 clrs", 4},         {0x10, u"32 clrs", 5},        {0x20, u"64 clrs", 6},
      {0x40, u"128 clrs", 7},       {0x80, u"256 clrs", 8},       {0x100, u"8-bit gray", 8},
      {0x1000, u"15-bit clr", 15},  {0x2000, u"16-bit clr+A", 16}, {0x4000, u"24-bit clr", 24},
      {0x8000, u"32-bit clr+A ", 32}, {0x10000, u"16-bit gray", 16}, {0x40000, u"48-bit clr", 48},
      {0x80000, u"64-bit clr+A", 64}, {0x100000, u"float gray", 32}, {0x400000, u"float clr", 96},
      {0x800000, u"float clr+A", 128}, {0xFFFFFFFF, u"Auto", 0},
      // values without a row
      {0x0, u"Unknown", 0},         {0x200, u"Unknown", 0},       {0x400, u"Unknown", 0},
      {0x800, u"Unknown", 0},       {0x20000, u"Unknown", 0},     {0x200000, u"Unknown", 0},
      {0x4001, u"Unknown", 0},
  };
  for (const auto& r : rows) {
    // The sentinel shows that every path writes the count, including the Unknown ones that must
    // write 0.
    uint32_t bits = 12345;
    EXPECT_EQ(U(GetColorFormatName(r.flag, &bits)), r.name) << std::hex << r.flag;
    EXPECT_EQ(bits, r.bits) << std::hex << r.flag;
  }
  // A null bits pointer must be accepted, and the name is still returned.
  EXPECT_EQ(U(GetColorFormatName(0x8000, nullptr)), u"32-bit clr+A ");
}

// Counts its own destruction through a counter the caller owns, so tests see exactly when the last
// Release deletes it.
class Counted : public rgRefCount {
 public:
  explicit Counted(int* destroyed) : destroyed_(destroyed) {}
  ~Counted() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

// A new object starts at one reference, and two AddRefs make three. The releases therefore return
// 2, 1 and 0, and destruction happens only on the last. The object must not be touched after that
// final Release.
TEST(RefCount, ReleaseReturnsRemainingCountAndDestroysAtZero) {
  int destroyed = 0;
  auto* obj = new Counted(&destroyed);
  EXPECT_EQ(obj->RefCount(), 1u);
  obj->AddRef();
  obj->AddRef();
  EXPECT_EQ(obj->Release(), 2u);
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(obj->Release(), 1u);
  EXPECT_EQ(obj->Release(), 0u);
  EXPECT_EQ(destroyed, 1);
}

// Copying the holder raises the count to 2. Both holders leaving scope bring it to zero, so the
// object is destroyed exactly once.
TEST(RefCount, HolderReleasesOnScopeExit) {
  int destroyed = 0;
  {
    rgRef<Counted> a(new Counted(&destroyed));
    rgRef<Counted> b = a;
    EXPECT_EQ(a->RefCount(), 2u);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(CpuFeatures, DetectionFillsProcessorCountAndSetsMxcsr) {
  DetectCpuFeatures();
  EXPECT_GE(CpuFeatures.processorCount, 1u);
  // Every x86-64 processor has SSE and SSE2.
  EXPECT_TRUE(CpuFeatures.sse);
  EXPECT_TRUE(CpuFeatures.sse2);
  // Flush-to-zero and denormals-are-zero: the smallest normal float halved reads as zero.
  volatile float tiny = 1.17549435e-38f;
  // With flush-to-zero off, this product would be the subnormal 5.877e-39. The volatile operands
  // stop the compiler from folding it, so the runtime floating-point mode decides the result.
  volatile float half = tiny * 0.5f;
  EXPECT_EQ(half, 0.0f);
}

// The AVX2 routines run only where the kernel lets programs use the YMM registers: Linux lists
// "avx2" among a processor's flags only when it saves that state, which CPUID alone does not tell.
// Each flag the routines need also switches them off by itself.
TEST(CpuFeatures, Avx2RoutinesNeedTheSystemsRegisterState) {
  DetectCpuFeatures();
  // The saved copy lets each variant below start from the real flags and lets the global be
  // restored at the end.
  const CpuFeatureFlags detected = CpuFeatures;
  std::ifstream info("/proc/cpuinfo");
  std::string line;
  bool listed = false, seenFlags = false;
  while (!seenFlags && std::getline(info, line)) {
    // rfind at position 0 is a prefix test. Only the first line starting with "flags" is examined,
    // because seenFlags ends the loop.
    if (line.rfind("flags", 0) != 0) continue;
    seenFlags = true;
    // The appended space lets avx2 match as the last word. The surrounding spaces keep longer
    // names that merely contain "avx2" from matching.
    listed = (line + " ").find(" avx2 ") != std::string::npos;
  }
  if (!seenFlags) GTEST_SKIP() << "no /proc/cpuinfo flags";
  EXPECT_EQ(CanUseAvx2(), listed);
  // Each pass clears one member in a fresh copy, proving that avx2 and avx each disable the
  // routines on their own.
  for (bool CpuFeatureFlags::*flag : {&CpuFeatureFlags::avx2, &CpuFeatureFlags::avx}) {
    CpuFeatureFlags off = detected;
    off.*flag = false;
    EXPECT_FALSE(CanUseAvx2(off));
  }
  // Restores the global so later tests see the detected flags.
  CpuFeatures = detected;
}

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

TEST(LongPath, Rules) {
  const std::u16string local259 = Repeat(u'a', 259);
  const std::u16string local260 = Repeat(u'a', 260);
  const std::u16string rooted300 = u"/" + Repeat(u'a', 299);
  const std::u16string backslash300 = u"\\" + Repeat(u'a', 299);
  const struct {
    std::u16string in;
    std::u16string out;
  } rows[] = {
      {local259, local259},
      {local260, u"\\\\?\\" + local260},
      {u"\\\\server\\share", u"\\\\?\\UNC\\server\\share"},
      {u"\\\\?\\C:\\x", u"\\\\?\\C:\\x"},
      {u"\\\\.\\pipe\\x", u"\\\\.\\pipe\\x"},
      {rooted300, rooted300},
      {backslash300, backslash300},
      {u"short/name.jpg", u"short/name.jpg"},
  };
  for (const auto& r : rows) {
    const char16_t* result = MakeLongPath(r.in.c_str());
    EXPECT_EQ(std::u16string(result), r.out);
    // An unchanged path comes back as the very same pointer, and any rewrite returns a new buffer.
    // FreeLongPath is given both the result and the input.
    EXPECT_EQ(result == r.in.c_str(), r.in == r.out) << "a changed path is a new string";
    FreeLongPath(result, r.in.c_str());
  }
  // Null gives null, and the empty string is returned as the same pointer.
  EXPECT_EQ(MakeLongPath(nullptr), nullptr);
  const char16_t empty[] = u"";
  EXPECT_EQ(MakeLongPath(empty), empty);
}

// Drive-letter strings must not count as existing in either case, while real absolute paths must.
TEST(PathExists, EmptyNullAndDrives) {
  EXPECT_FALSE(PathExists(nullptr));
  EXPECT_FALSE(PathExists(u""));
  EXPECT_FALSE(PathExists(u"C:"));  // no drive letters on this system
  EXPECT_FALSE(PathExists(u"c:"));
  EXPECT_TRUE(PathExists(u"/"));
  EXPECT_TRUE(PathExists(u"/proc/self"));
  EXPECT_FALSE(PathExists(u"/no/such/path/anywhere"));
}

TEST(FileHelpers, ReadExactAndSetPosition) {
  const std::string dir = ::testing::TempDir();
  const std::u16string path = plat::FromUtf8(dir + "calvix_fh_test.bin");
  {
    plat::File f;
    ASSERT_TRUE(f.Create(path.c_str(), false));
    ASSERT_TRUE(f.Write("0123456789", 10));
  }
  plat::File f;
  ASSERT_TRUE(f.OpenRead(path.c_str()));
  char buf[16] = {};
  EXPECT_TRUE(ReadFileExact(f, buf, 4));
  EXPECT_EQ(std::string(buf, 4), "0123");
  EXPECT_EQ(SetFilePosition(f, 8), 8);
  // After 4 bytes have been read, the seek to 8 leaves only bytes 8 and 9, so a 4-byte exact read
  // must fail.
  EXPECT_FALSE(ReadFileExact(f, buf, 4)) << "only two bytes remain";
  // Past the end succeeds and does not extend the file.
  EXPECT_EQ(SetFilePosition(f, 100), 100);
  EXPECT_EQ(f.Size(), 10);
  // 0x100000000 is 2^32, so the offset 100 is accepted but this one must yield -1.
  EXPECT_EQ(SetFilePosition(f, 0x100000000ll), -1);
  f.Close();
  plat::DeleteFile(path.c_str());
}

// The vector block routines must produce exactly the C runtime's bytes for every size and
// alignment, including overlapping moves in both directions.
TEST(FastMemory, VectorRoutinesMatchTheRuntime) {
  // The fixed seed gives the same pool on every run, so any failure reproduces.
  std::mt19937 rng(42);
  // Sources start in the first half and copy or swap destinations at 8192 + dof. With n up to 4096
  // and offsets up to 2, the highest byte touched is 12289, inside the 16448-byte pool.
  std::vector<uint8_t> pool(16384 + 64);
  for (auto& b : pool) b = static_cast<uint8_t>(rng());
  // The sizes cover zero and values on either side of 16, 32 and 128 bytes. Source and destination
  // offsets of 0 to 2 give unaligned starts.
  const size_t sizes[] = {0, 1, 15, 16, 17, 31, 32, 33, 127, 128, 129, 255, 1000, 4096};
  for (size_t n : sizes) {
    for (size_t so = 0; so < 3; ++so) {
      for (size_t dof = 0; dof < 3; ++dof) {
        std::vector<uint8_t> a(pool), b(pool);
        VectorCopy(a.data() + 8192 + dof, a.data() + so, n);
        std::memcpy(b.data() + 8192 + dof, b.data() + so, n);
        ASSERT_EQ(a, b) << "copy n=" << n;

        // Negative shifts move data toward lower addresses and positive ones toward higher, and
        // any shift smaller than n overlaps. For example, n=33 with shift=1 overlaps by 32 bytes.
        // The base of 64 keeps shift -17 with so=0 at byte 47, still inside the pool.
        for (ptrdiff_t shift : {-17, -1, 1, 5, 16, 33}) {
          std::vector<uint8_t> c(pool), d(pool);
          VectorMove(c.data() + 64 + so + shift, c.data() + 64 + so, n);
          std::memmove(d.data() + 64 + so + shift, d.data() + 64 + so, n);
          ASSERT_EQ(c, d) << "move n=" << n << " shift=" << shift;
        }

        std::vector<uint8_t> e(pool), f(pool);
        VectorZero(e.data() + so, n);
        std::memset(f.data() + so, 0, n);
        ASSERT_EQ(e, f) << "zero n=" << n;

        std::vector<uint8_t> g(pool), h(pool);
        VectorSwap(g.data() + so, g.data() + 8192 + dof, n);
        // g is compared with PlainSwap and then with std::swap_ranges, so both swap routines are
        // tied to the standard algorithm.
        PlainSwap(h.data() + so, h.data() + 8192 + dof, n);
        ASSERT_EQ(g, h) << "swap n=" << n;
        std::vector<uint8_t> expect(pool);
        std::swap_ranges(expect.begin() + so, expect.begin() + so + n, expect.begin() + 8192 + dof);
        ASSERT_EQ(g, expect);
      }
    }
  }
}

// The same pointer as source and destination must leave the data unchanged for both copy routines.
TEST(FastMemory, CopyOntoItselfChangesNothing) {
  std::vector<uint8_t> a(100);
  for (size_t i = 0; i < a.size(); ++i) a[i] = static_cast<uint8_t>(i);
  const auto before = a;
  FastCopy(a.data(), a.data(), a.size());
  VectorCopy(a.data(), a.data(), a.size());
  EXPECT_EQ(a, before);
}

}  // namespace
