#include "platform/Tasks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/System.h"
#include "tests/support/SystemCall.h"

using namespace plat;
using namespace std::chrono_literals;

namespace {

// Runs fn on its own thread and reports whether it finished within the deadline. A scenario
// that deadlocks fails the test instead of hanging the suite (its thread is then abandoned).
bool FinishesWithin(std::function<void()> fn, std::chrono::milliseconds deadline) {
  auto done = std::make_shared<Event>();
  std::thread t([fn = std::move(fn), done] {
    fn();
    done->Set();
  });
  if (done->Wait(deadline.count())) {
    t.join();
    return true;
  }
  t.detach();
  return false;
}

TEST(TaskGroupTest, WaitReturnsAfterAllTasks) {
  TaskGroup group;
  std::atomic<int> count{0};
  std::vector<int> slots(1000, 0);
  for (int i = 0; i < 1000; ++i)
    group.Run([&, i] {
      slots[i] = i + 1;
      count.fetch_add(1);
    });
  EXPECT_TRUE(group.Wait());
  EXPECT_TRUE(group.IsIdle());
  EXPECT_EQ(count.load(), 1000);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(slots[i], i + 1);
  // The group can be used again.
  group.Run([&] { count.fetch_add(1); });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(count.load(), 1001);
  EXPECT_TRUE(TaskGroup().Wait());  // nothing queued
}

TEST(TaskGroupTest, IsIdleWhileTaskRuns) {
  TaskGroup group;
  Event started, release;
  group.Run([&] {
    started.Set();
    release.Wait();
  });
  ASSERT_TRUE(started.Wait(10000));
  EXPECT_FALSE(group.IsIdle());
  release.Set();
  EXPECT_TRUE(group.Wait());
  EXPECT_TRUE(group.IsIdle());
}

// Two tasks that each wait for the other can only finish when two threads run the group.
TEST(TaskGroupTest, TasksRunConcurrently) {
  if (WorkerCount() < 2) GTEST_SKIP() << "one processor";
  std::atomic<int> arrived{0};
  std::atomic<bool> bothSeen[2] = {false, false};
  TaskGroup group;
  for (int i = 0; i < 2; ++i)
    group.Run([&, i] {
      arrived.fetch_add(1);
      const auto until = std::chrono::steady_clock::now() + 2min;  // a hang guard
      while (arrived.load() < 2 && std::chrono::steady_clock::now() < until) std::this_thread::yield();
      bothSeen[i] = arrived.load() == 2;
    });
  group.Wait();
  EXPECT_TRUE(bothSeen[0]);
  EXPECT_TRUE(bothSeen[1]);
}

TEST(TaskGroupTest, UsesPoolWorkers) {
  std::mutex m;
  std::condition_variable seen;
  std::set<std::thread::id> ids;
  // With two workers or more, each task waits until a second thread has taken one, which only
  // a pool that runs the tasks on its workers brings about (the time limit is a hang guard).
  const size_t wanted = WorkerCount() >= 2 ? 2 : 1;
  TaskGroup group;
  for (int i = 0; i < 256; ++i)
    group.Run([&] {
      std::unique_lock<std::mutex> lk(m);
      ids.insert(std::this_thread::get_id());
      seen.notify_all();
      seen.wait_for(lk, 2min, [&] { return ids.size() >= wanted; });
    });
  group.Wait();
  EXPECT_GE(ids.size(), wanted);
  EXPECT_LE(ids.size(), WorkerCount() + 1u);  // the pool's workers and the waiting thread
}

// Waits nested inside tasks, several levels deep and with far more tasks than workers: the
// waiting threads help with their own groups' tasks, so nothing deadlocks.
TEST(TaskGroupTest, NestedWaitsDoNotDeadlock) {
  std::atomic<int> leaves{0};
  std::function<void(int)> recurse = [&](int depth) {
    if (depth == 0) {
      leaves.fetch_add(1);
      return;
    }
    TaskGroup inner;
    for (int i = 0; i < 6; ++i) inner.Run([&, depth] { recurse(depth - 1); });
    EXPECT_TRUE(inner.Wait());
  };
  ASSERT_TRUE(FinishesWithin([&] { recurse(5); }, 60s));
  EXPECT_EQ(leaves.load(), 6 * 6 * 6 * 6 * 6);
}

// Every worker is occupied by a task that blocks in Wait on an inner group; the inner tasks
// are queued behind further outer tasks.
TEST(TaskGroupTest, BlockedWaitersOnEveryWorker) {
  const int outerCount = static_cast<int>(WorkerCount()) * 4;
  std::atomic<int> inner{0};
  ASSERT_TRUE(FinishesWithin(
      [&] {
        TaskGroup outer;
        for (int o = 0; o < outerCount; ++o)
          outer.Run([&] {
            TaskGroup group;
            for (int i = 0; i < 16; ++i)
              group.Run([&] {
                std::this_thread::sleep_for(50us);
                inner.fetch_add(1);
              });
            group.Wait();
          });
        outer.Wait();
      },
      60s));
  EXPECT_EQ(inner.load(), outerCount * 16);
}

// Tasks may add tasks to their own group while it is being waited for.
TEST(TaskGroupTest, TasksAddToTheirOwnGroup) {
  TaskGroup group;
  std::atomic<int> count{0};
  std::function<void(int)> spawn = [&](int left) {
    count.fetch_add(1);
    if (left > 0) {
      group.Run([&, left] { spawn(left - 1); });
      group.Run([&, left] { spawn(left - 1); });
    }
  };
  group.Run([&] { spawn(9); });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(count.load(), (1 << 10) - 1);
}

TEST(TaskGroupTest, CancelBeforeStartSkipsBodiesButRunsCleanups) {
  TaskGroup group;
  std::atomic<int> bodies{0}, cleanups{0};
  group.Cancel();
  EXPECT_TRUE(group.IsCancelling());
  for (int i = 0; i < 100; ++i) group.Run([&] { bodies.fetch_add(1); }, [&] { cleanups.fetch_add(1); });
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(bodies.load(), 0);
  EXPECT_EQ(cleanups.load(), 100);
  // Waiting cleared the cancel state: the next round runs normally.
  EXPECT_FALSE(group.IsCancelling());
  group.Run([&] { bodies.fetch_add(1); }, [&] { cleanups.fetch_add(1); });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(bodies.load(), 1);
  EXPECT_EQ(cleanups.load(), 101);
}

// The first task cancels the group while the rest are still queued behind a blocked one.
TEST(TaskGroupTest, CancelFromInsideATask) {
  const int count = 400;
  TaskGroup group;
  std::atomic<int> bodies{0}, cleanups{0}, sawCancel{0};
  std::vector<std::atomic<int>> cleanupPerTask(count);
  Event cancelled;
  for (int i = 0; i < count; ++i)
    group.Run(
        [&, i] {
          bodies.fetch_add(1);
          if (i == 0) {
            group.Cancel();
            cancelled.Set();
          } else {
            // Tasks that started before the cancel see it when they poll.
            cancelled.Wait(120000);  // a hang guard: task 0 runs first
            if (group.IsCancelling()) sawCancel.fetch_add(1);
          }
        },
        [&, i] {
          cleanups.fetch_add(1);
          cleanupPerTask[i].fetch_add(1);
        });
  EXPECT_FALSE(group.Wait());
  EXPECT_EQ(cleanups.load(), count);
  for (int i = 0; i < count; ++i) ASSERT_EQ(cleanupPerTask[i].load(), 1) << i;
  // Only tasks already running (at most one per thread) ran their bodies.
  EXPECT_GE(bodies.load(), 1);
  EXPECT_LE(bodies.load(), static_cast<int>(WorkerCount()) + 1);
  EXPECT_EQ(sawCancel.load(), bodies.load() - 1);
  EXPECT_FALSE(group.IsCancelling());
}

TEST(TaskGroupTest, DestructorWaits) {
  std::atomic<int> done{0};
  {
    TaskGroup group;
    for (int i = 0; i < 32; ++i)
      group.Run([&] {
        std::this_thread::sleep_for(2ms);
        done.fetch_add(1);
      });
  }
  EXPECT_EQ(done.load(), 32);
}

TEST(TaskGroupTest, ManyGroupsFromManyThreads) {
  std::atomic<int64_t> sum{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int round = 0; round < 200; ++round) {
        TaskGroup group;
        for (int i = 0; i < 16; ++i) group.Run([&, i] { sum.fetch_add(i); });
        group.Wait();
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(sum.load(), 4 * 200 * (15 * 16 / 2));
}

// Workers that declare themselves blocked let the pool start extra workers, which run the task
// that releases them. Without the extra workers every worker would wait forever.
TEST(TaskGroupTest, OversubscriptionLetsQueuedWorkRun) {
  const uint32_t workers = WorkerCount();
  Event release, releasedByTask;
  std::atomic<int> blocked{0};
  TaskGroup group;
  for (uint32_t i = 0; i < workers; ++i)
    group.Run([&] {
      OversubscriptionScope scope;
      blocked.fetch_add(1);
      release.Wait(30000);
    });
  group.Run([&] {
    releasedByTask.Set();
    release.Set();
  });
  // Not waiting for the group here: the calling thread must not do the work itself.
  const bool ran = releasedByTask.Wait(20000);
  release.Set();
  group.Wait();
  EXPECT_TRUE(ran);
  EXPECT_EQ(blocked.load(), static_cast<int>(workers));

  // The extra workers retire again: afterwards the pool still does ordinary work.
  std::atomic<int> n{0};
  for (int i = 0; i < 100; ++i) group.Run([&] { n.fetch_add(1); });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(n.load(), 100);
}

TEST(TaskGroupTest, OversubscriptionOutsideThePoolIsHarmless) {
  OversubscriptionScope scope;
  TaskGroup group;
  std::atomic<int> n{0};
  group.Run([&] { n.fetch_add(1); });
  EXPECT_TRUE(group.Wait());
  EXPECT_EQ(n.load(), 1);
}

// Process exit joins the workers and does not hang, even with a worker stuck in a task.
TEST(TaskPoolDeathTest, ExitDoesNotHang) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        TaskGroup group;
        for (int i = 0; i < 64; ++i) group.Run([] {});
        group.Wait();
        std::exit(3);
      },
      ::testing::ExitedWithCode(3), "");
  EXPECT_EXIT(
      {
        // Left running at exit on purpose (and never destroyed, as its destructor would wait).
        // Held by statics so that the leak checker at exit sees them as reachable, whether or
        // not a worker has taken the task by then.
        static Event* never = new Event;
        static TaskGroup* stuck = new TaskGroup;
        stuck->Run([] { never->Wait(); });
        std::this_thread::sleep_for(10ms);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(EventTest, ManualReset) {
  Event e;
  EXPECT_FALSE(e.IsSet());
  EXPECT_FALSE(e.Wait(0));
  e.Set();
  EXPECT_TRUE(e.IsSet());
  EXPECT_TRUE(e.Wait(0));
  EXPECT_TRUE(e.Wait(-1));  // stays set until reset
  e.Reset();
  EXPECT_FALSE(e.IsSet());
  EXPECT_TRUE(Event(true).Wait(0));
}

TEST(EventTest, TimedWait) {
  Event e;
  EXPECT_FALSE(e.Wait(50));  // nobody sets it: the wait runs out
  EXPECT_FALSE(e.IsSet());

  // Set by another thread only once the timed wait is blocked: the wait ends with true (a wait
  // that gave up early, or missed the wake-up, would not). The long timeout is a hang guard.
  const pid_t waiter = static_cast<pid_t>(syscall(SYS_gettid));
  std::atomic<bool> returned{false};
  std::atomic<bool> unknown{false};
  std::thread setter([&] {
    const testsupport::CallState state = testsupport::WaitUntilInSystemCall(
        waiter, {SYS_futex}, [&] { return returned.load(); });
    unknown = state == testsupport::CallState::kUnknown;
    e.Set();
  });
  EXPECT_TRUE(e.Wait(600000));
  returned = true;
  setter.join();
  if (unknown) std::printf("the system does not show when a thread waits: set in any order\n");
  EXPECT_TRUE(Event(true).Wait(INT64_MAX));  // a timeout beyond the clock's range
}

TEST(EventTest, SetWakesAllWaiters) {
  Event e;
  std::atomic<int> woke{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      if (e.Wait(30000)) woke.fetch_add(1);
    });
  std::this_thread::sleep_for(10ms);
  e.Set();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woke.load(), 4);
}

// A task runs at the parallel depth of the thread that queued it, on whichever thread runs it;
// the thread that ran it returns to its own depth; another thread's depth is not seen.
TEST(ParallelDepthTest, TasksInheritTheQueuersDepthAndOthersKeepTheirOwn) {
  ASSERT_EQ(ParallelDepth(), 0u);
  // Depth seen by a task queued at each depth, run by the pool or by the waiting thread.
  for (uint32_t depth : {0u, 1u, 3u}) {
    SetParallelDepth(depth);
    TaskGroup group;
    std::vector<std::atomic<uint32_t>> seen(64);
    for (auto& v : seen) v.store(99);
    for (size_t i = 0; i < seen.size(); ++i) group.Run([&seen, i] { seen[i] = ParallelDepth(); });
    group.Wait();
    EXPECT_EQ(ParallelDepth(), depth);  // the waiter that helped is back at its own depth
    for (size_t i = 0; i < seen.size(); ++i) ASSERT_EQ(seen[i].load(), depth) << depth << " " << i;
  }
  SetParallelDepth(0);

  // A worker that ran a task of depth 2 runs the next task (queued at depth 0) at depth 0.
  {
    TaskGroup deep, flat;
    std::atomic<uint32_t> later{99};
    SetParallelDepth(2);
    deep.Run([] {});
    deep.Wait();
    SetParallelDepth(0);
    for (int i = 0; i < 32; ++i) flat.Run([&later] { later.fetch_add(ParallelDepth() == 0 ? 0 : 1000); });
    flat.Wait();
    EXPECT_EQ(later.load(), 99u);
  }

  // A thread deep inside a parallel section does not change what an independent thread sees.
  Event raised, release;
  std::atomic<uint32_t> otherThread{99};
  std::thread holder([&] {
    SetParallelDepth(1);
    raised.Set();
    release.Wait();
    SetParallelDepth(0);
  });
  raised.Wait();
  TaskGroup group;
  group.Run([&otherThread] { otherThread = ParallelDepth(); });
  group.Wait();
  EXPECT_EQ(ParallelDepth(), 0u);
  EXPECT_EQ(otherThread.load(), 0u);
  release.Set();
  holder.join();
}

TEST(TaskPoolTest, WorkerCountIsProcessorCount) { EXPECT_EQ(WorkerCount(), ProcessorCount()); }

}  // namespace
