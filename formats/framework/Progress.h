// The progress object a caller hands to loads and decodes.
#pragma once
#include <cstdint>

#include "core/foundation/RefCount.h"

class rgIProgress : public rgRefCount {
 public:
  // Called by decoders during a decode, and with (100, 100) when a load has ended.
  virtual void Progress(uint32_t done, uint32_t total) = 0;
  // Called when a load of the caller's file actually begins (no cache hit) or when the caller
  // joins a background load of its file.
  virtual void Started() = 0;

 protected:
  ~rgIProgress() override = default;
};
