#include "platform/Library.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// A library of the system (zlib is always installed beside the program) loads and gives its
// exports; absent libraries and symbols give null.
TEST(LibraryTest, LoadsLibrariesAndFindsTheirExports) {
  void* zlib = plat::LoadLibrary("libz.so.1");
  ASSERT_NE(zlib, nullptr);
  using VersionFn = const char* (*)();
  auto version = reinterpret_cast<VersionFn>(plat::GetProcAddress(zlib, "zlibVersion"));
  ASSERT_NE(version, nullptr);
  EXPECT_EQ(version()[0], '1');
  EXPECT_EQ(plat::GetProcAddress(zlib, "NoSuchExport"), nullptr);

  EXPECT_EQ(plat::LoadLibrary("libcalvix-absent-library.so"), nullptr);
  EXPECT_EQ(plat::LoadLibrary("/nonexistent/folder/libz.so.1"), nullptr);
  EXPECT_EQ(plat::LoadLibrary(""), nullptr);
  EXPECT_EQ(plat::GetProcAddress(nullptr, "zlibVersion"), nullptr);
}

}  // namespace
