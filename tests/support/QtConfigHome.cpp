// Qt's file dialog stores its history and view settings in the user's configuration folder; test
// programs that open it run with a configuration folder of their own, removed at the end.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

class QtConfigHome : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/calvix-qt-config-XXXXXX";
    if (mkdtemp(pattern.data())) {
      folder_ = pattern;
      setenv("XDG_CONFIG_HOME", folder_.c_str(), 1);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }

 private:
  std::string folder_;
};

[[maybe_unused]] ::testing::Environment* const g_qtConfigHome =
    ::testing::AddGlobalTestEnvironment(new QtConfigHome);

}  // namespace
