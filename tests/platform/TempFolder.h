// A fresh folder under the system's temporary directory, removed with its contents afterwards.
#pragma once
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/WString.h"

class TempFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && base[0] ? base : "/tmp") + "/calvix-platform-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
  }
  void TearDown() override {
    std::error_code ec;
    // Make read-only entries removable again before cleaning up.
    for (auto& e : std::filesystem::recursive_directory_iterator(root_, ec))
      std::filesystem::permissions(e.path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(root_, ec);
  }

  std::string Sys(const std::string& name) const { return root_ + "/" + name; }
  plat::WString Path(const std::string& name) const { return plat::FromUtf8(Sys(name)); }

  void WriteText(const std::string& name, const std::string& text) const {
    std::ofstream(Sys(name), std::ios::binary) << text;
  }
  std::string ReadText(const std::string& name) const {
    std::ifstream in(Sys(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  size_t EntryCount() const {
    size_t n = 0;
    for (auto& e : std::filesystem::directory_iterator(root_)) { (void)e; ++n; }
    return n;
  }

  std::string root_;
};
