/*
 * Allocates shared events, returning null instead of throwing when memory runs out.
 */
#include "formats/framework/SharedEvent.h"

#include <new>

rgSharedEvent* rgSharedEvent::Create(bool signalled) {
  return new (std::nothrow) rgSharedEvent(signalled);
}
