// Qt's file dialog stores its history and view settings in the user's configuration folder; test
// programs that open it run with a configuration folder of their own, removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/TempFolders.h"

namespace {

class QtConfigHome : public ::testing::Environment {
 public:
  void SetUp() override {
    folder_ = tst::MakeTempFolder("qt-config");
    if (!folder_.empty()) setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
  }
  void TearDown() override { tst::RemoveTempFolder(folder_); }

 private:
  std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const g_qtConfigHome =
    ::testing::AddGlobalTestEnvironment(new QtConfigHome);

}  // namespace
