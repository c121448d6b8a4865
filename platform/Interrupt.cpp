#include "platform/Interrupt.h"

#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>

#include "platform/SharedFolders.h"

namespace plat {

namespace {

// ---- the table of temporary files in progress --------------------------------------------------
//
// The signal handler reads the table while any thread may be changing it, so it holds only
// lock-free atomics. Each slot is a sequence lock: a writer bumps `generation` before it rewrites
// the path, and the handler uses a copy only when the generation was the same before and after
// copying.

constexpr int kSlots = 32;
constexpr size_t kMaxPath = 4096;  // with the terminating NUL, as PATH_MAX

enum SlotState : int { kFree = 0, kClaimed = 1, kActive = 2 };

struct Slot {
  std::atomic<int> state{kFree};
  std::atomic<uint32_t> generation{0};
  std::atomic<char> path[kMaxPath];
};

Slot g_slots[kSlots];

static_assert(std::atomic<int>::is_always_lock_free && std::atomic<uint32_t>::is_always_lock_free &&
                  std::atomic<char>::is_always_lock_free,
              "the signal handler reads the table through lock-free atomics only");

// Copies a slot's path into out (kMaxPath bytes); false when the slot is not in use or changed
// while it was read. Async-signal-safe.
bool ReadSlot(Slot& slot, char* out) {
  const uint32_t before = slot.generation.load(std::memory_order_acquire);
  if (slot.state.load(std::memory_order_acquire) != kActive) return false;
  size_t i = 0;
  for (; i + 1 < kMaxPath; ++i) {
    out[i] = slot.path[i].load(std::memory_order_relaxed);
    if (!out[i]) break;
  }
  out[i] = 0;
  std::atomic_thread_fence(std::memory_order_acquire);
  return slot.generation.load(std::memory_order_relaxed) == before && out[0] != 0;
}

bool SlotHolds(Slot& slot, const std::string& path) {
  if (slot.state.load(std::memory_order_acquire) != kActive) return false;
  for (size_t i = 0; i <= path.size(); ++i)
    if (slot.path[i].load(std::memory_order_relaxed) != path.c_str()[i]) return false;
  return true;
}

// ---- the run the handler ends ------------------------------------------------------------------

constexpr size_t kMaxText = 256;

std::atomic<bool> g_armed{false};
std::atomic<int> g_logFd{-1};
std::atomic<int> g_exitStatus{0};
char g_logText[kMaxText];
char g_outText[kMaxText];
std::atomic<int> g_handling{0};

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};

// The pipe of EnableEndRequests (its writing end), and whether a request waits in it.
std::atomic<int> g_requestFd{-1};
std::atomic<bool> g_requestPending{false};

void WriteAll(int fd, const char* text) {
  size_t length = 0;
  while (text[length]) ++length;
  while (length > 0) {
    const ssize_t n = ::write(fd, text, length);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    text += n;
    length -= static_cast<size_t>(n);
  }
}

// Only async-signal-safe calls from here: unlink, write, sigaction, raise, pause, _exit.
void OnInterrupt(int signal) {
  const int savedErrno = errno;
  if (g_handling.exchange(1) != 0) {
    // Another thread is already ending the process.
    for (;;) ::pause();
  }
  char path[kMaxPath];
  for (Slot& slot : g_slots)
    if (ReadSlot(slot, path)) ::unlink(path);
  const bool armed = g_armed.load(std::memory_order_acquire);
  const int requestFd = g_requestFd.load(std::memory_order_acquire);
  if (!armed && requestFd >= 0 && signal != SIGINT &&
      !g_requestPending.exchange(true, std::memory_order_acq_rel)) {
    // The program ends itself once it has kept the user's changes.
    const unsigned char number = static_cast<unsigned char>(signal);
    while (::write(requestFd, &number, 1) < 0 && errno == EINTR) {
    }
    g_handling.store(0, std::memory_order_release);
    errno = savedErrno;
    return;
  }
  if (armed) {
    const int fd = g_logFd.load(std::memory_order_acquire);
    if (fd >= 0 && g_logText[0]) WriteAll(fd, g_logText);
    if (g_outText[0]) WriteAll(STDOUT_FILENO, g_outText);
    ::_exit(g_exitStatus.load(std::memory_order_relaxed));
  }
  // No run to end: the signal does what it would have done without the handler. It is blocked
  // while the handler runs, so it arrives once the handler returns.
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
  errno = savedErrno;
}

void CopyText(char* out, const char* text) {
  size_t i = 0;
  if (text)
    for (; text[i] && i + 1 < kMaxText; ++i) out[i] = text[i];
  out[i] = 0;
}

bool ProcessExists(long pid) {
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno != ESRCH;  // EPERM: it exists but belongs to someone else
}

}  // namespace

// ---- temporary file names ----------------------------------------------------------------------

std::string TempFileNamePrefix() { return ".cvx" + std::to_string(::getpid()) + "-"; }

long TempFileOwner(const char* name) {
  if (!name || std::strncmp(name, ".cvx", 4) != 0) return 0;
  const char* p = name + 4;
  long pid = 0;
  int digits = 0;
  for (; *p >= '0' && *p <= '9'; ++p, ++digits) {
    if (digits == 10) return 0;
    pid = pid * 10 + (*p - '0');
  }
  if (digits == 0 || pid <= 0 || pid > INT_MAX || *p != '-') return 0;
  ++p;
  for (int i = 0; i < 16; ++i, ++p) {
    const bool hex = (*p >= '0' && *p <= '9') || (*p >= 'a' && *p <= 'f');
    if (!hex) return 0;
  }
  return std::strcmp(p, ".tmp") == 0 ? pid : 0;
}

size_t RemoveStaleTempFiles(const char16_t* folder) {
  if (!folder || !folder[0]) return 0;
  // A folder reached through a link another user may have planted is not swept: its files are
  // not this run's to delete. The folder opened is the one the check resolved.
  std::string dir;
  if (!CheckLinksOnPath(folder, true, &dir).Ok()) return 0;
  const int dirFd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dirFd < 0) return 0;
  DIR* listing = ::fdopendir(dirFd);
  if (!listing) {
    ::close(dirFd);
    return 0;
  }
  const long self = ::getpid();
  size_t removed = 0;
  while (const dirent* e = ::readdir(listing)) {
    const long owner = TempFileOwner(e->d_name);
    if (owner == 0 || owner == self || ProcessExists(owner)) continue;
    const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat opened, named;
    // A file some process still holds locked is in use (by a process this one cannot see), and
    // the name must still lead to the file that was checked.
    if (::fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) &&
        ::flock(fd, LOCK_EX | LOCK_NB) == 0 &&
        ::fstatat(dirFd, e->d_name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino &&
        ::unlinkat(dirFd, e->d_name, 0) == 0)
      ++removed;
    ::close(fd);
  }
  ::closedir(listing);
  return removed;
}

// ---- writes in progress ------------------------------------------------------------------------

bool RememberTempFile(const std::string& systemPath) {
  if (systemPath.empty() || systemPath.size() >= kMaxPath) return false;
  for (Slot& slot : g_slots) {
    int expected = kFree;
    if (!slot.state.compare_exchange_strong(expected, kClaimed, std::memory_order_acq_rel))
      continue;
    slot.generation.fetch_add(1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    for (size_t i = 0; i <= systemPath.size(); ++i)
      slot.path[i].store(systemPath.c_str()[i], std::memory_order_relaxed);
    slot.state.store(kActive, std::memory_order_release);
    return true;
  }
  return false;
}

void ForgetTempFile(const std::string& systemPath) {
  for (Slot& slot : g_slots) {
    if (!SlotHolds(slot, systemPath)) continue;
    slot.state.store(kFree, std::memory_order_release);
    return;
  }
}

// ---- the signals -------------------------------------------------------------------------------

void InstallInterruptHandlers() {
  for (const int signal : kSignals) {
    struct sigaction previous = {};
    if (::sigaction(signal, nullptr, &previous) != 0) continue;
    if (previous.sa_handler == SIG_IGN) continue;  // started with it ignored (nohup, background)
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    // One clean-up at a time: the other signals wait while the handler runs.
    for (const int other : kSignals) sigaddset(&action.sa_mask, other);
    action.sa_flags = SA_RESTART;
    ::sigaction(signal, &action, nullptr);
  }
}

int EnableEndRequests() {
  static int readFd = -1;
  if (readFd >= 0) return readFd;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) return -1;
  readFd = fds[0];
  g_requestFd.store(fds[1], std::memory_order_release);
  return readFd;
}

void TakeEndRequest() { g_requestPending.store(false, std::memory_order_release); }

void EndBySignal(int signal) {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // a signal whose default action does not end the process
}

void BeginInterruptibleRun(int logFd, const char* logText, const char* outText, int exitStatus) {
  EndInterruptibleRun();
  CopyText(g_logText, logText);
  CopyText(g_outText, outText);
  g_exitStatus.store(exitStatus, std::memory_order_relaxed);
  g_logFd.store(logFd >= 0 ? ::fcntl(logFd, F_DUPFD_CLOEXEC, 0) : -1, std::memory_order_release);
  g_armed.store(true, std::memory_order_release);
}

void EndInterruptibleRun() {
  g_armed.store(false, std::memory_order_release);
  const int fd = g_logFd.exchange(-1, std::memory_order_acq_rel);
  if (fd >= 0) ::close(fd);
}

}  // namespace plat
