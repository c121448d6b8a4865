// A reference-counted manual-reset event, shared between a thread that waits for a piece of work
// and the task that finishes it: whichever of the two lets go last frees it.
#pragma once
#include <cstdint>

#include "core/foundation/RefCount.h"
#include "platform/Tasks.h"

class rgSharedEvent : public rgRefCount {
 public:
  // A new event (clear unless signalled is set) with one reference for the caller; null when out
  // of memory.
  static rgSharedEvent* Create(bool signalled = false);

  // Sets the event; every waiter, present and future, goes on until Reset.
  void Set() { event_.Set(); }
  void Reset() { event_.Reset(); }
  bool IsSet() const { return event_.IsSet(); }
  // Waits until the event is set; a negative timeout waits without limit. True when it is set.
  bool Wait(int64_t timeoutMs = -1) { return event_.Wait(timeoutMs); }

 protected:
  ~rgSharedEvent() override = default;

 private:
  explicit rgSharedEvent(bool signalled) : event_(signalled) {}

  plat::Event event_;
};
