#include "platform/Library.h"

#include <dlfcn.h>

namespace plat {

void* LoadLibrary(const char* path) {
  if (!path || !*path) return nullptr;
  // Symbols are resolved now, so that a library that cannot work fails here and not later in a
  // call; they stay private to the library.
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
}

void* GetProcAddress(void* library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

}  // namespace plat
