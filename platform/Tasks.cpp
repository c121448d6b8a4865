// The task pool.
//
// Each group keeps its own tasks in an array of slots, filled in order by the threads that queue
// tasks and claimed in order by the threads that run them: a claim is one compare-and-swap on
// the group's claim counter, so queuing and running never wait for each other on a lock, and the
// counters that each side writes sit on cache lines of their own. (Moving a cache line between
// processors costs a few hundred nanoseconds on the machines this runs on; the number of such
// moves per task decides the cost of a parallel operation.) The counters carry an epoch in their
// upper half: Wait starts a new epoch once the group is idle, so the slots are reused and a claim
// prepared against the old epoch fails instead of taking a slot of the new one.
//
// Workers learn about groups through announcements: a group is put on the pool's announcement
// list (at most once at a time) when it has unclaimed tasks and fewer workers attached to it than
// the pool has. A worker attaches to the group it took from the list and keeps claiming from it,
// passing the announcement on while more tasks are left, so in steady state the queuing thread
// touches no pool-wide state at all. A waiting thread claims tasks of its own group only. That
// rules out deadlock in nested waits: a Wait only blocks when all of its group's tasks are
// already running on other threads, and each of those either finishes or waits for a deeper
// group whose tasks are in the same position.
//
// Idle workers and waiters poll for a short while before they block on condition variables,
// because parallel operations come in quick succession (one per image operation) and a futex
// round trip per operation would cost more than the work of a small band. Blocking threads are
// found through counters that the other side checks after its own update (store, then load, on
// both sides, all sequentially consistent), so no wake-up is lost.
#include "platform/Tasks.h"

#include <emmintrin.h>
#include <sched.h>

#include <cstdlib>
#include <new>
#include <thread>
#include <vector>

#include "platform/System.h"

namespace plat {

namespace detail {

// Test-and-test-and-set lock for the short sections around the slot array and the announcement
// list. A holder that was preempted is not spun on for long: after a while the waiter yields.
class SpinLock {
 public:
  void lock() {
    for (;;) {
      if (!locked_.exchange(true, std::memory_order_seq_cst)) return;
      int spins = 0;
      while (locked_.load(std::memory_order_relaxed)) {
        if (++spins < 256) {
          _mm_pause();
        } else {
          sched_yield();
          spins = 0;
        }
      }
    }
  }
  void unlock() { locked_.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> locked_{false};
};

// One cache line per task, so that each task moves between processors as one line.
struct alignas(64) Slot {
  std::function<void()> body;
  std::function<void()> cleanup;
};

constexpr uint32_t kChunkSlots = 64;

struct Chunk {
  Slot slots[kChunkSlots];
  std::atomic<Chunk*> next{nullptr};
};

// Counter words: epoch in the upper 32 bits, count in the lower 32.
inline uint32_t EpochOf(uint64_t v) { return static_cast<uint32_t>(v >> 32); }
inline uint32_t CountOf(uint64_t v) { return static_cast<uint32_t>(v); }

// The part of a group that the pool sees; TaskGroup::State is private to the class.
struct GroupCore {
  // The fields sit on separate cache lines by who writes them: running threads poll
  // `published` and the queuing thread must not pay for their reads on every other write.
  alignas(64) SpinLock appendLock;  // serialises the threads that queue tasks
  uint32_t queuedCount = 0;         // the count of `published`, on the queuing thread's own line

  alignas(64) std::atomic<uint64_t> published{0};  // tasks queued in this epoch
  alignas(64) std::atomic<uint64_t> claimed{0};    // tasks taken in this epoch
  alignas(64) std::atomic<uint32_t> completed{0};  // tasks finished in this epoch

  // Rarely written.
  alignas(64) Chunk* first = nullptr;  // slot storage, grown under appendLock, kept until the end
  std::atomic<bool> cancel{false};
  // The parallel depth of the work that queues the group's tasks: its tasks run at that depth,
  // whichever thread runs them (written only when it changes).
  std::atomic<uint32_t> depth{0};
  std::atomic<uint32_t> sleepers{0};   // threads blocked in Wait on cv
  std::atomic<uint32_t> watchers{0};   // workers attached to the group
  std::atomic<bool> announced{false};  // on the pool's announcement list
  std::mutex mutex;
  std::condition_variable cv;

  ~GroupCore() {
    Chunk* c = first;
    while (c) {
      Chunk* next = c->next.load(std::memory_order_relaxed);
      delete c;
      c = next;
    }
  }

  Slot* SlotAt(uint32_t index) const {
    Chunk* c = first;
    for (uint32_t k = index / kChunkSlots; k > 0; --k) c = c->next.load(std::memory_order_acquire);
    return &c->slots[index % kChunkSlots];
  }

  bool HasWork() const {
    const uint64_t c = claimed.load(std::memory_order_seq_cst);
    const uint64_t p = published.load(std::memory_order_seq_cst);
    return EpochOf(c) == EpochOf(p) && CountOf(c) < CountOf(p);
  }

  bool IdleNow() const {
    const uint64_t p = published.load(std::memory_order_seq_cst);
    return completed.load(std::memory_order_seq_cst) == CountOf(p);
  }

  // Takes the next unclaimed task; *more tells whether others are left after it.
  Slot* TryClaim(bool* more) {
    uint64_t c = claimed.load(std::memory_order_acquire);
    for (;;) {
      const uint64_t p = published.load(std::memory_order_acquire);
      // Different epochs: a new epoch is being started; nothing to take meanwhile.
      if (EpochOf(c) != EpochOf(p) || CountOf(c) >= CountOf(p)) return nullptr;
      if (claimed.compare_exchange_weak(c, c + 1, std::memory_order_acq_rel, std::memory_order_acquire)) {
        if (more) *more = CountOf(c) + 1 < CountOf(p);
        return SlotAt(CountOf(c));
      }
    }
  }
};

}  // namespace detail

struct TaskGroup::State : detail::GroupCore {};

namespace {

using detail::Chunk;
using detail::CountOf;
using detail::EpochOf;
using detail::GroupCore;
using detail::Slot;
using detail::SpinLock;
using Clock = std::chrono::steady_clock;

// How long an idle worker keeps polling before it blocks, and how much of that it spends on
// pause instructions alone before it also yields the processor (so that polling does not crowd
// out threads with real work when the machine has more threads than processors).
constexpr auto kWorkerSpin = std::chrono::microseconds(50);
constexpr auto kWorkerPauseOnly = std::chrono::microseconds(5);
// Longest gap between two polls of an idle worker, in pause instructions (some 10 ns each).
constexpr int kWorkerPollGap = 32;
// How long a waiter polls for the last tasks of its group, which run elsewhere.
constexpr auto kWaiterSpin = std::chrono::microseconds(50);
// How long the exit handler waits for workers still inside a task before it leaves them.
constexpr auto kExitGrace = std::chrono::seconds(2);

thread_local bool tlsIsWorker = false;
// The calling thread's parallel depth (see ParallelDepth).
thread_local uint32_t tlsDepth = 0;
// The group the calling worker is attached to (null on other threads).
thread_local std::shared_ptr<GroupCore>* tlsCurrent = nullptr;

// Moves a worker's attachment to another group (or to none).
void Attach(std::shared_ptr<GroupCore>& current, std::shared_ptr<GroupCore> g) {
  if (current == g) return;
  if (current) current->watchers.fetch_sub(1, std::memory_order_seq_cst);
  current = std::move(g);
  if (current) current->watchers.fetch_add(1, std::memory_order_seq_cst);
}

// Polls `ready` for up to `limit`; true when it became true. The gap between polls grows from
// one pause to `maxGap` pauses: a poll reads lines that the queuing thread writes, and each read
// makes its next write wait for the line to come back. After `pauseOnly` each round also yields
// the processor.
template <typename Ready>
bool SpinFor(Clock::duration limit, Clock::duration pauseOnly, int maxGap, Ready ready) {
  const auto start = Clock::now();
  const auto until = start + limit;
  const auto yieldFrom = start + pauseOnly;
  int gap = 1;
  for (;;) {
    for (int i = 0; i < 32; i += gap) {
      if (ready()) return true;
      for (int k = 0; k < gap; ++k) _mm_pause();
      if (gap < maxGap) gap *= 2;
    }
    const auto now = Clock::now();
    if (now >= until) return ready();
    if (now >= yieldFrom) sched_yield();
  }
}

void Execute(GroupCore& g, Slot* s) {
  // The task runs at the depth of the work that queued it, and the thread returns to its own.
  const uint32_t ownDepth = tlsDepth;
  tlsDepth = g.depth.load(std::memory_order_relaxed);
  if (s->body && !g.cancel.load(std::memory_order_acquire)) s->body();
  if (s->cleanup) s->cleanup();
  tlsDepth = ownDepth;
  // The task's captures die before the group can be seen idle.
  s->body = nullptr;
  s->cleanup = nullptr;
  g.completed.fetch_add(1, std::memory_order_seq_cst);
  if (g.sleepers.load(std::memory_order_seq_cst) > 0) {
    // Taking the mutex orders this notification after the waiter's last check.
    std::lock_guard<std::mutex> lk(g.mutex);
    g.cv.notify_all();
  }
}

class Pool {
 public:
  static Pool& Get() {
    static Pool* pool = Create();
    return *pool;
  }
  // The pool when it has been created, else null.
  static Pool* Existing() { return instance_.load(std::memory_order_acquire); }

  // Queues a task; false when no memory is left for its slot.
  // (A template, so that the caller's shared pointer to its own state type is used without a
  // converted copy, whose reference counting would cost on every task.)
  template <typename GroupPtr>
  bool Submit(const GroupPtr& group, std::function<void()>&& body, std::function<void()>&& cleanup);
  void Wait(GroupCore& g);
  void BeginOversubscription();
  void EndOversubscription();
  uint32_t BaseWorkers() const { return base_; }

 private:
  struct WorkerThread {
    std::thread thread;
    bool finished = false;  // under sleepMutex_
  };

  static Pool* Create();
  static void ShutdownAtExit() { Get().Shutdown(); }
  void Shutdown();
  bool SpawnLocked();
  void WorkerMain(WorkerThread* self);
  void WakeWorker();
  // Puts the group on the announcement list when workers could still join it, and wakes one.
  template <typename GroupPtr>
  void Advertise(const GroupPtr& group);
  std::shared_ptr<GroupCore> TakeAnnouncement();
  // Starts a new epoch when the group is idle; false when tasks came in meanwhile.
  bool TryReset(GroupCore& g);

  static std::atomic<Pool*> instance_;

  // Groups that want more workers, each at most once.
  alignas(64) SpinLock announceLock_;
  std::vector<std::shared_ptr<GroupCore>> announcements_;  // used as a FIFO from announceHead_
  size_t announceHead_ = 0;
  std::atomic<uint32_t> announceCount_{0};
  std::atomic<uint32_t> liveCount_{0};  // copy of live_ for lock-free reads

  alignas(64) std::mutex sleepMutex_;
  std::condition_variable workCv_;     // idle workers sleep here
  std::condition_variable exitCv_;     // the exit handler waits here for workers to leave
  std::atomic<uint32_t> sleeping_{0};  // workers blocked on workCv_
  std::atomic<uint32_t> wakes_{0};     // notifications sent and not yet taken up
  // Under sleepMutex_:
  uint32_t base_ = 1;            // one worker per processor
  uint32_t oversubscribed_ = 0;  // extra workers granted to blocking threads
  uint32_t live_ = 0;            // workers running
  std::vector<WorkerThread*> threads_;
  std::atomic<bool> stopping_{false};
  uint32_t mxcsr_ = 0;  // floating-point mode handed to the workers
};

std::atomic<Pool*> Pool::instance_{nullptr};

Pool* Pool::Create() {
  // Never destroyed: groups owned by static objects may still wait after the exit handler ran,
  // and then they run their tasks themselves.
  Pool* p = new Pool;
  p->base_ = ProcessorCount();
  if (p->base_ < 1) p->base_ = 1;
  // Workers compute with the same denormal handling as the thread that set up the engine.
  p->mxcsr_ = GetMxcsr();
  p->announcements_.reserve(64);
  {
    std::lock_guard<std::mutex> lk(p->sleepMutex_);
    for (uint32_t i = 0; i < p->base_; ++i)
      if (!p->SpawnLocked()) break;
  }
  instance_.store(p, std::memory_order_release);
  std::atexit(&Pool::ShutdownAtExit);
  return p;
}

bool Pool::SpawnLocked() {
  // Reap extra workers that have retired.
  for (size_t i = 0; i < threads_.size();) {
    if (threads_[i]->finished) {
      threads_[i]->thread.join();
      delete threads_[i];
      threads_[i] = threads_.back();
      threads_.pop_back();
    } else {
      ++i;
    }
  }
  WorkerThread* w = new (std::nothrow) WorkerThread;
  if (!w) return false;
  try {
    w->thread = std::thread(&Pool::WorkerMain, this, w);
  } catch (...) {
    // No thread to be had: the waiting threads run the work themselves.
    delete w;
    return false;
  }
  threads_.push_back(w);
  ++live_;
  liveCount_.store(live_, std::memory_order_seq_cst);
  return true;
}

template <typename GroupPtr>
bool Pool::Submit(const GroupPtr& group, std::function<void()>&& body, std::function<void()>&& cleanup) {
  GroupCore& g = *group;
  {
    std::lock_guard<SpinLock> lk(g.appendLock);
    const uint64_t p = g.published.load(std::memory_order_relaxed);
    const uint32_t index = g.queuedCount;
    if (index == UINT32_MAX) return false;
    // Find the slot, growing the storage by one chunk when it is full.
    if (!g.first) {
      g.first = new (std::nothrow) Chunk;
      if (!g.first) return false;
    }
    Chunk* c = g.first;
    for (uint32_t k = index / detail::kChunkSlots; k > 0; --k) {
      Chunk* next = c->next.load(std::memory_order_relaxed);
      if (!next) {
        next = new (std::nothrow) Chunk;
        if (!next) return false;
        c->next.store(next, std::memory_order_release);
      }
      c = next;
    }
    Slot& s = c->slots[index % detail::kChunkSlots];
    // Published with the slot below: whoever claims the task sees the depth.
    if (g.depth.load(std::memory_order_relaxed) != tlsDepth)
      g.depth.store(tlsDepth, std::memory_order_relaxed);
    s.body = std::move(body);
    s.cleanup = std::move(cleanup);
    g.queuedCount = index + 1;
    g.published.store(p + 1, std::memory_order_seq_cst);
    // The next task's slot was last written by the thread that ran it; fetching it for writing
    // now overlaps that transfer with the caller's work.
    if ((index + 1) % detail::kChunkSlots != 0) __builtin_prefetch(&s + 1, 1, 3);
  }
  // A thread asleep in Wait on this group can help with the new task.
  if (g.sleepers.load(std::memory_order_seq_cst) > 0) {
    std::lock_guard<std::mutex> wl(g.mutex);
    g.cv.notify_all();
  }
  Advertise(group);
  return true;
}

template <typename GroupPtr>
void Pool::Advertise(const GroupPtr& group) {
  GroupCore& g = *group;
  if (!g.announced.load(std::memory_order_seq_cst) &&
      g.watchers.load(std::memory_order_seq_cst) < liveCount_.load(std::memory_order_relaxed) &&
      !g.announced.exchange(true, std::memory_order_seq_cst)) {
    std::lock_guard<SpinLock> lk(announceLock_);
    if (announceHead_ > 32 && announceHead_ * 2 > announcements_.size()) {
      announcements_.erase(announcements_.begin(), announcements_.begin() + static_cast<ptrdiff_t>(announceHead_));
      announceHead_ = 0;
    }
    announcements_.push_back(std::shared_ptr<GroupCore>(group));
    announceCount_.fetch_add(1, std::memory_order_seq_cst);
  }
  if (sleeping_.load(std::memory_order_seq_cst) > 0) WakeWorker();
}

std::shared_ptr<GroupCore> Pool::TakeAnnouncement() {
  std::shared_ptr<GroupCore> g;
  {
    std::lock_guard<SpinLock> lk(announceLock_);
    if (announceHead_ == announcements_.size()) return nullptr;
    g = std::move(announcements_[announceHead_++]);
    if (announceHead_ == announcements_.size()) {
      announcements_.clear();
      announceHead_ = 0;
    }
    announceCount_.fetch_sub(1, std::memory_order_seq_cst);
  }
  g->announced.store(false, std::memory_order_seq_cst);
  return g;
}

// Wakes one sleeping worker unless a wake-up is already on its way: each worker that takes a
// task wakes the next while work is left, so the queuing thread pays for at most one wake-up
// per burst.
void Pool::WakeWorker() {
  if (wakes_.load(std::memory_order_seq_cst) > 0) return;
  std::lock_guard<std::mutex> lk(sleepMutex_);
  if (wakes_.load(std::memory_order_seq_cst) == 0 && sleeping_.load(std::memory_order_seq_cst) > 0) {
    wakes_.fetch_add(1, std::memory_order_seq_cst);
    workCv_.notify_one();
  }
}

bool Pool::TryReset(GroupCore& g) {
  std::lock_guard<SpinLock> lk(g.appendLock);
  const uint64_t p = g.published.load(std::memory_order_relaxed);
  if (g.completed.load(std::memory_order_acquire) != CountOf(p)) return false;
  const uint64_t next = static_cast<uint64_t>(EpochOf(p) + 1) << 32;
  g.completed.store(0, std::memory_order_relaxed);
  g.queuedCount = 0;
  g.claimed.store(next, std::memory_order_seq_cst);
  g.published.store(next, std::memory_order_seq_cst);
  return true;
}

void Pool::Wait(GroupCore& g) {
  for (;;) {
    if (Slot* s = g.TryClaim(nullptr)) {
      Execute(g, s);
      continue;
    }
    if (g.IdleNow()) {
      if (TryReset(g)) return;
      continue;
    }
    // Every remaining task of the group runs elsewhere.
    if (SpinFor(kWaiterSpin, kWaiterSpin, 1, [&] { return g.HasWork() || g.IdleNow(); })) continue;
    std::unique_lock<std::mutex> lk(g.mutex);
    g.sleepers.fetch_add(1, std::memory_order_seq_cst);
    while (!g.HasWork() && !g.IdleNow()) g.cv.wait(lk);
    g.sleepers.fetch_sub(1, std::memory_order_seq_cst);
  }
}

void Pool::WorkerMain(WorkerThread* self) {
  tlsIsWorker = true;
  SetMxcsr(mxcsr_);
  // The group this worker is attached to; the reference keeps it alive while it is polled.
  std::shared_ptr<GroupCore> current;
  tlsCurrent = &current;
  auto attach = [&](std::shared_ptr<GroupCore> g) { Attach(current, std::move(g)); };
  for (;;) {
    if (stopping_.load(std::memory_order_acquire)) break;
    if (current) {
      bool more = false;
      if (Slot* s = current->TryClaim(&more)) {
        // Pass the announcement on while work is left for more hands.
        if (more) Advertise(current);
        Execute(*current, s);
        continue;
      }
    }
    if (announceCount_.load(std::memory_order_relaxed) > 0) {
      if (auto g = TakeAnnouncement()) {
        if (g->HasWork() || !current) attach(std::move(g));
        continue;
      }
    }
    if (SpinFor(kWorkerSpin, kWorkerPauseOnly, kWorkerPollGap, [&] {
          return announceCount_.load(std::memory_order_relaxed) > 0 || (current && current->HasWork()) ||
                 stopping_.load(std::memory_order_relaxed);
        }))
      continue;
    // Detach before sleeping. A task queued meanwhile either sees fewer watchers (and is
    // announced) or is seen here.
    if (current) {
      std::shared_ptr<GroupCore> last = current;
      attach(nullptr);
      if (last->HasWork()) {
        attach(std::move(last));
        continue;
      }
    }
    std::unique_lock<std::mutex> lk(sleepMutex_);
    // An extra worker whose blocking thread has resumed leaves when it runs out of work.
    if (live_ > base_ + oversubscribed_) break;
    sleeping_.fetch_add(1, std::memory_order_seq_cst);
    if (!stopping_.load(std::memory_order_seq_cst) && announceCount_.load(std::memory_order_seq_cst) == 0)
      workCv_.wait(lk);
    sleeping_.fetch_sub(1, std::memory_order_seq_cst);
    if (wakes_.load(std::memory_order_seq_cst) > 0) wakes_.fetch_sub(1, std::memory_order_seq_cst);
  }
  attach(nullptr);
  tlsCurrent = nullptr;
  std::lock_guard<std::mutex> lk(sleepMutex_);
  --live_;
  liveCount_.store(live_, std::memory_order_seq_cst);
  self->finished = true;
  exitCv_.notify_all();
}

void Pool::BeginOversubscription() {
  {
    std::lock_guard<std::mutex> lk(sleepMutex_);
    ++oversubscribed_;
    if (!stopping_.load() && live_ < base_ + oversubscribed_) SpawnLocked();
  }
  // This worker stops watching its group while it blocks; the group is announced again so that
  // the extra worker finds the tasks this one would have taken.
  if (tlsCurrent && *tlsCurrent) {
    std::shared_ptr<GroupCore> g = *tlsCurrent;
    Attach(*tlsCurrent, nullptr);
    if (g->HasWork()) Advertise(g);
  }
}

void Pool::EndOversubscription() {
  std::lock_guard<std::mutex> lk(sleepMutex_);
  if (oversubscribed_) --oversubscribed_;
  // Idle surplus workers leave when they look again.
  if (live_ > base_ + oversubscribed_) workCv_.notify_all();
}

void Pool::Shutdown() {
  std::vector<WorkerThread*> threads;
  std::vector<bool> joinable;
  {
    std::unique_lock<std::mutex> lk(sleepMutex_);
    stopping_.store(true, std::memory_order_seq_cst);
    workCv_.notify_all();
    // When exit is called from inside a task, that worker cannot leave its own loop.
    bool selfInPool = false;
    for (WorkerThread* w : threads_)
      if (w->thread.get_id() == std::this_thread::get_id()) selfInPool = true;
    const uint32_t remaining = selfInPool ? 1 : 0;
    exitCv_.wait_for(lk, kExitGrace, [&] { return live_ <= remaining; });
    threads.swap(threads_);
    for (WorkerThread* w : threads) joinable.push_back(w->finished);
  }
  for (size_t i = 0; i < threads.size(); ++i) {
    if (joinable[i]) {
      threads[i]->thread.join();
      delete threads[i];
    } else {
      // Still inside a task that does not end (or the calling thread itself): it is left to
      // the end of the process rather than hanging the exit. Its record stays allocated since
      // the thread writes to it when it leaves.
      threads[i]->thread.detach();
    }
  }
}

}  // namespace

TaskGroup::TaskGroup() : state_(std::make_shared<State>()) {}

TaskGroup::~TaskGroup() { Wait(); }

void TaskGroup::Run(std::function<void()> body, std::function<void()> cleanup) {
  if (Pool::Get().Submit(state_, std::move(body), std::move(cleanup))) return;
  // Without memory for the slot the task runs at once on the calling thread.
  if (body && !state_->cancel.load(std::memory_order_acquire)) body();
  if (cleanup) cleanup();
}

bool TaskGroup::Wait() {
  // Without a pool no task was ever queued.
  if (Pool* pool = Pool::Existing()) pool->Wait(*state_);
  return !state_->cancel.exchange(false, std::memory_order_acq_rel);
}

void TaskGroup::Cancel() { state_->cancel.store(true, std::memory_order_release); }

bool TaskGroup::IsCancelling() const { return state_->cancel.load(std::memory_order_acquire); }

bool TaskGroup::IsIdle() const {
  // Under the append lock, so that a concurrent start of a new epoch is not seen half-done.
  std::lock_guard<SpinLock> lk(state_->appendLock);
  return state_->completed.load() == state_->queuedCount;
}

// Only a pool worker that blocks takes capacity away from the pool; other threads that block
// (the UI thread) leave the workers as they are.
OversubscriptionScope::OversubscriptionScope() {
  if (tlsIsWorker) Pool::Get().BeginOversubscription();
}

OversubscriptionScope::~OversubscriptionScope() {
  if (tlsIsWorker) Pool::Get().EndOversubscription();
}

Event::Event(bool signalled) : set_(signalled) {}

void Event::Set() {
  std::lock_guard<std::mutex> lk(mutex_);
  set_ = true;
  cv_.notify_all();
}

void Event::Reset() {
  std::lock_guard<std::mutex> lk(mutex_);
  set_ = false;
}

bool Event::IsSet() const {
  std::lock_guard<std::mutex> lk(mutex_);
  return set_;
}

bool Event::Wait(int64_t timeoutMs) {
  std::unique_lock<std::mutex> lk(mutex_);
  if (timeoutMs < 0) {
    cv_.wait(lk, [this] { return set_; });
    return true;
  }
  // A timeout beyond the clock's range is no timeout at all.
  const auto now = Clock::now();
  const auto room = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::time_point::max() - now);
  if (timeoutMs >= room.count()) {
    cv_.wait(lk, [this] { return set_; });
    return true;
  }
  return cv_.wait_until(lk, now + std::chrono::milliseconds(timeoutMs), [this] { return set_; });
}

uint32_t ParallelDepth() { return tlsDepth; }

void SetParallelDepth(uint32_t depth) { tlsDepth = depth; }

uint32_t WorkerCount() {
  if (Pool* p = Pool::Existing()) return p->BaseWorkers();
  const uint32_t n = ProcessorCount();
  return n ? n : 1;
}

}  // namespace plat
