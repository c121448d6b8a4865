// Fork-join tasks over a persistent pool of worker threads (one per processor).
//
// A TaskGroup collects tasks; Wait() returns when all of them have finished. A thread that waits
// runs queued tasks itself, so waits nested inside tasks never deadlock. Cancel() makes tasks that
// have not started skip their body, but every task's clean-up still runs.
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>

namespace plat {

class TaskGroup {
 public:
  TaskGroup();
  ~TaskGroup();  // waits for the group's tasks
  TaskGroup(const TaskGroup&) = delete;
  TaskGroup& operator=(const TaskGroup&) = delete;

  // Queues a task. body runs unless the group was cancelled before it started; cleanup (optional)
  // always runs afterwards, exactly once.
  void Run(std::function<void()> body, std::function<void()> cleanup = {});
  // Waits for every task queued so far, helping to run queued tasks meanwhile. Returns false when
  // the group was cancelled. Clears the cancel state once the group is idle.
  bool Wait();
  // Tasks not yet started skip their body; running tasks may poll IsCancelling().
  void Cancel();
  bool IsCancelling() const;
  // True when no task of the group is queued or running.
  bool IsIdle() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

// Declares that the current thread is about to block (waiting on I/O or an event), so the pool
// may start an extra worker in the meantime. Scoped.
class OversubscriptionScope {
 public:
  OversubscriptionScope();
  ~OversubscriptionScope();
  OversubscriptionScope(const OversubscriptionScope&) = delete;
  OversubscriptionScope& operator=(const OversubscriptionScope&) = delete;
};

// Manual-reset event.
class Event {
 public:
  explicit Event(bool signalled = false);
  void Set();
  void Reset();
  bool IsSet() const;
  // Waits until set; a negative timeout waits forever. True when the event is set.
  bool Wait(int64_t timeoutMs = -1);

 private:
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  bool set_;
};

using Mutex = std::mutex;
using ReaderWriterLock = std::shared_mutex;

// The parallel depth of the work in hand on the calling thread: how many parallel sections it
// runs inside. A thread starts at 0; a task runs at the depth the thread that queued it had, on
// whichever thread runs it, and the thread returns to its own depth afterwards. So work started
// inside a parallel operation (in its tasks too) sees the operation, while an independent
// operation on another thread does not.
uint32_t ParallelDepth();
void SetParallelDepth(uint32_t depth);

// Number of worker threads in the pool.
uint32_t WorkerCount();

}  // namespace plat
