// The one resize the reader framework needs: scaling a decoded frame into the caller's image
// (method 0, the default cubic resampler).
#pragma once
#include <cstdint>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "core/resize/Resize.h"

inline EngineResult ResizeIntoImage(rgImage* destination, const rgImage* source,
                                    const uint8_t* abortFlag) {
  return ResizeImage(destination, source, {}, abortFlag);
}
