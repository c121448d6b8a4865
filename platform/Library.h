// Optional libraries loaded at run time (the equivalent of LoadLibrary / GetProcAddress).
#pragma once

namespace plat {

// Opens the shared library at path (a bare file name is looked up on the system's library path);
// null when it is absent or cannot be loaded. Libraries stay loaded for the life of the process.
void* LoadLibrary(const char* path);
// The address of an exported symbol of a loaded library, or null.
void* GetProcAddress(void* library, const char* name);

}  // namespace plat
