// The one resize the reader framework needs: scaling a decoded frame into the caller's image
// (method 0, the default cubic resampler).
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"

#if __has_include("core/resize/Resize.h")
#include "core/resize/Resize.h"

inline bool ResizeAvailable() { return true; }
inline EngineResult ResizeIntoImage(rgImage* destination, const rgImage* source,
                                    const uint8_t* abortFlag) {
  return ResizeImage(destination, source, {}, abortFlag);
}
#else
// The resize entry points are not part of this build yet: the declaration is weak, so a build
// without them still links and reports 0x80040209 for a read that needs scaling.
EngineResult ResizeImage(rgImage* destination, const rgImage* source, uint8_t method,
                         const uint8_t* abortFlag) __attribute__((weak));

inline bool ResizeAvailable() { return ResizeImage != nullptr; }
inline EngineResult ResizeIntoImage(rgImage* destination, const rgImage* source,
                                    const uint8_t* abortFlag) {
  if (!ResizeAvailable()) return RG_E_UNSUPPORTED;
  return ResizeImage(destination, source, 0, abortFlag);
}
#endif
