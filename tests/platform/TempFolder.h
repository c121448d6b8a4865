// A fresh folder under the system's temporary directory, removed with its contents afterwards.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/WString.h"
#include "tests/support/TempFolders.h"

// Each test gets a fresh folder, made in SetUp and removed in TearDown; every helper takes a name
// relative to root_.
class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tst::MakeTempFolder("platform");
    // If the folder cannot be made, the test stops here rather than letting Sys build paths like
    // "/name" at the filesystem root.
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { tst::RemoveTempFolder(root_); }

  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  // The same path converted to the program's UTF-16 strings.
  plat::WString Path(const std::string& name) const { return plat::FromUtf8(Sys(name)); }

  void WriteText(const std::string& name, const std::string& text) const {
    // Binary mode stops newline translation, and the temporary stream is flushed and closed at the
    // end of the statement.
    std::ofstream(Sys(name), std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) const {
    std::ifstream in(Sys(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t EntryCount() const {
    size_t n = 0;
    // Counts only the direct entries of root_, not the entries inside subfolders.
    for (auto& e : std::filesystem::directory_iterator(root_)) { (void)e; ++n; }
    return n;
  }

  std::string root_;
};
