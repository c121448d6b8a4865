// What a thread or process is doing right now, as the kernel shows it in /proc/<id>/syscall:
// lets a test wait until another thread is blocked in a wait (a lock, a sleep) before it acts,
// in place of sleeping for a while and hoping the other side got there.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>

namespace testsupport {

enum class CallState { kIn, kElsewhere, kUnknown };

// Whether thread (or single-threaded process) `id` is inside one of the system calls `numbers`
// (SYS_futex, SYS_clock_nanosleep, ...). kUnknown when the system does not show it.
inline CallState InSystemCall(pid_t id, std::initializer_list<long> numbers) {
  std::ifstream in("/proc/" + std::to_string(id) + "/syscall");
  if (!in) return CallState::kUnknown;
  std::string first;
  if (!(in >> first)) return CallState::kUnknown;
  if (first == "running") return CallState::kElsewhere;
  const long number = std::strtol(first.c_str(), nullptr, 10);
  for (long n : numbers)
    if (n == number) return CallState::kIn;
  return CallState::kElsewhere;
}

// Waits until thread `id` is inside one of the system calls `numbers`: kIn. kElsewhere when
// gone() says the other side has ended first (it can no longer get there), kUnknown when the
// system does not show it.
template <typename Gone>
CallState WaitUntilInSystemCall(pid_t id, std::initializer_list<long> numbers, Gone gone) {
  for (;;) {
    const CallState state = InSystemCall(id, numbers);
    if (state == CallState::kIn) return state;
    if (gone()) return CallState::kElsewhere;
    if (state == CallState::kUnknown) return state;
    std::this_thread::yield();
  }
}

// Whether child process pid has ended (it is not reaped: waitpid still collects it).
inline bool ChildEnded(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

}  // namespace testsupport
