// A memory cgroup of its own for a child process of a test: made below the test's own group (so
// that it stays inside whatever holds the test), limited, and removed again. Where the machine
// lets no group be made (no write access, no memory controller), Ok() is false and the test skips.
#pragma once
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace apptest {

class MemoryCgroup {
 public:
  explicit MemoryCgroup(uint64_t limitBytes) {
    std::ifstream self("/proc/self/cgroup");
    std::string line, v1, v2;
    bool hasV2 = false;
    while (std::getline(self, line)) {
      const size_t a = line.find(':');
      const size_t b = a == std::string::npos ? a : line.find(':', a + 1);
      if (b == std::string::npos) continue;
      const std::string controllers = "," + line.substr(a + 1, b - a - 1) + ",";
      if (controllers.find(",memory,") != std::string::npos) v1 = line.substr(b + 1);
      if (line.compare(0, 3, "0::") == 0) {
        v2 = line.substr(b + 1);
        hasV2 = true;
      }
    }
    const std::string name = "/calvix-test-" + std::to_string(getpid());
    if (!v1.empty()) {
      Try("/sys/fs/cgroup/memory" + Trim(v1) + name, "memory.limit_in_bytes", limitBytes);
    }
    if (path_.empty() && hasV2) Try("/sys/fs/cgroup" + Trim(v2) + name, "memory.max", limitBytes);
  }
  ~MemoryCgroup() {
    if (!path_.empty()) rmdir(path_.c_str());
  }
  MemoryCgroup(const MemoryCgroup&) = delete;
  MemoryCgroup& operator=(const MemoryCgroup&) = delete;

  bool Ok() const { return !path_.empty(); }
  const std::string& Why() const { return why_; }
  // Arguments that start the rest of a command line inside the group.
  std::vector<std::string> Launcher() const {
    return {"/bin/sh", "-c", "echo $$ > '" + path_ + "/cgroup.procs' && exec \"$@\"", "sh"};
  }

 private:
  static std::string Trim(std::string path) {
    while (!path.empty() && path.back() == '/') path.pop_back();
    return path;
  }
  void Try(const std::string& dir, const char* file, uint64_t limit) {
    if (mkdir(dir.c_str(), 0755) != 0 && errno != EEXIST) {
      why_ += dir + ": cannot be made; ";
      return;
    }
    std::ofstream out(dir + "/" + file);
    out << limit;
    out.close();
    std::ifstream back(dir + "/" + file);
    uint64_t read = 0;
    if (!out || !(back >> read) || read == 0 || read > limit) {
      why_ += dir + ": no memory limit can be set; ";
      rmdir(dir.c_str());
      return;
    }
    path_ = dir;
  }

  std::string path_, why_;
};

}  // namespace apptest
