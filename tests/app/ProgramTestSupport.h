// The fixture of the end-to-end tests that run the built program unattended: a copy of the
// program in the test's folder (where its log goes), a private runtime folder, the source and
// output folders, the program's environment and its preset files.
#pragma once
#include <sys/stat.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "AppTestSupport.h"
#include "formats/framework/FormatModules.h"

namespace apptest {

class ProgramTest : public AppTest {
 protected:
  void SetUp() override {
    AppTest::SetUp();
    RegisterAllFormats();
    // A copy of the program of its own: its folder (where the log goes) is the test's.
    program_ = root_ + "/bin/calvix";
    const std::string built = std::string(CALVIX_BUILD_DIR) + "/calvix";
    ASSERT_TRUE(std::filesystem::exists(built)) << built;
    std::filesystem::copy_file(built, program_,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::create_directories(root_ + "/run");
    chmod((root_ + "/run").c_str(), 0700);
    src_ = root_ + "/src/";
    out_ = root_ + "/out/";
    std::filesystem::create_directories(src_);
  }

  // The program's environment: its home, settings and state folders under base (the test's own
  // folder unless a run needs settings of its own), the test's runtime folder, and the sanitizers'
  // settings of a checked build.
  std::vector<std::string> ProgramEnvironment(const std::string& base = std::string()) const {
    const std::string b = base.empty() ? root_ : base;
    std::vector<std::string> env = {"HOME=" + b + "/home", "XDG_CONFIG_HOME=" + b + "/config",
                                    "XDG_STATE_HOME=" + b + "/state",
                                    "XDG_RUNTIME_DIR=" + root_ + "/run", "PATH=/usr/bin:/bin"};
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
      if (const char* value = std::getenv(name)) env.push_back(std::string(name) + "=" + value);
    return env;
  }

  // The keys of a preset with one output row of the format into out_: the log on (more options
  // on, so that leaving the output-options page keeps it), and every switch a test uses off, as
  // runs share the stored settings.
  std::map<std::string, std::string> OneRowPreset(int32_t format, const std::string& option,
                                                  uint32_t colorFormat) const {
    return {
        {"szOutDir", out_},          {"iOutFormats", "1"},
        {"iFormatId0", std::to_string(format)}, {"szSubFormat0", option},
        {"iColorFormat0", std::to_string(colorFormat)}, {"bShowMoreOptions", "1"},
        {"bCreateLogFile", "1"},     {"eResize", "0"},
        {"bSkipExisting", "0"},      {"bNoOverwritePrompt", "0"},
        {"bDeleteSrcFiles", "0"},    {"bSaveInSrcDirs", "0"},
        {"bKeepSubDirs", "0"},       {"bMultiOutInSubDirs", "0"},
        {"bUseAsciiFileNames", "0"}, {"bIndex", "0"},
    };
  }

  // A value that leaves its key out of the preset file.
  static inline const std::string kNoKey = "\x01(no key)";

  // Writes the preset file root_/name with the keys; its path.
  std::string WritePreset(const std::map<std::string, std::string>& keys,
                          const std::string& name = "preset.cvp") const {
    std::string text = "[Calvix]\r\n";
    for (const auto& [k, v] : keys)
      if (v != kNoKey) text += k + "=" + v + "\r\n";
    const std::string path = root_ + "/" + name;
    WriteFile(path, text);
    return path;
  }

  std::string program_, src_, out_;
};

}  // namespace apptest
