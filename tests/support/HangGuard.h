// A hang detector for one step of a test: when the step has not ended after a generous limit
// (minutes, far beyond any slow machine), the test program says which step hung and aborts,
// instead of waiting for the suite's time-out with no word of where it stuck. It decides nothing
// about speed.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testsupport {

class HangGuard {
 public:
  explicit HangGuard(std::string what, std::chrono::seconds limit = std::chrono::minutes(5))
      : what_(std::move(what)), watcher_([this, limit] { Watch(limit); }) {}
  ~HangGuard() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
    }
    ended_cv_.notify_all();
    watcher_.join();
  }
  HangGuard(const HangGuard&) = delete;
  HangGuard& operator=(const HangGuard&) = delete;

 private:
  void Watch(std::chrono::seconds limit) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ended_cv_.wait_for(lock, limit, [this] { return ended_; })) return;
    std::fprintf(stderr, "hung: %s has not ended after %lld s\n", what_.c_str(),
                 static_cast<long long>(limit.count()));
    std::fflush(stderr);
    std::abort();
  }

  std::string what_;
  std::mutex mutex_;
  std::condition_variable ended_cv_;
  bool ended_ = false;
  std::thread watcher_;  // last: starts once the members above exist
};

}  // namespace testsupport
