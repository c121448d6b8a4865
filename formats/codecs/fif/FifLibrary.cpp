// Loading the fractal decompression library. It is looked for beside the program first, then on
// the system's library path, under its own file name.
#include <atomic>
#include <string>

#include "formats/codecs/fif/FifCodec.h"
#include "platform/Library.h"
#include "platform/System.h"
#include "platform/WString.h"

namespace {

constexpr const char* kLibraryName = "Deco_32.dll";

std::atomic<const FifLibrary*> g_testLibrary{nullptr};

template <class F>
bool Lookup(void* lib, const char* name, F* out) {
  void* p = plat::GetProcAddress(lib, name);
  if (!p) return false;
  *out = reinterpret_cast<F>(p);
  return true;
}

// Loads the library and every export; null when any is missing (the library stays loaded then,
// as a failed load is never retried).
const FifLibrary* Load() {
  static FifLibrary table = {};
  void* lib = nullptr;
  const std::string program = plat::ToUtf8(plat::ProgramPath());
  const size_t slash = program.rfind('/');
  if (slash != std::string::npos) {
    const std::string beside = program.substr(0, slash + 1) + kLibraryName;
    lib = plat::LoadLibrary(beside.c_str());
  }
  if (!lib) lib = plat::LoadLibrary(kLibraryName);
  if (!lib) return nullptr;
  FifLibrary t = {};
  const bool all = Lookup(lib, "GetDecoVersion", &t.GetDecoVersion) &&
                   Lookup(lib, "OpenDecompressor", &t.OpenDecompressor) &&
                   Lookup(lib, "CloseDecompressor", &t.CloseDecompressor) &&
                   Lookup(lib, "SetFIFBuffer", &t.SetFIFBuffer) &&
                   Lookup(lib, "ClearFIFBuffer", &t.ClearFIFBuffer) &&
                   Lookup(lib, "GetFIFFTTFileName", &t.GetFIFFTTFileName) &&
                   Lookup(lib, "SetFTTBuffer", &t.SetFTTBuffer) &&
                   Lookup(lib, "ClearFTTBuffer", &t.ClearFTTBuffer) &&
                   Lookup(lib, "SetDecompressCallback", &t.SetDecompressCallback) &&
                   Lookup(lib, "SetOutputFormat", &t.SetOutputFormat) &&
                   Lookup(lib, "GetOriginalResolution", &t.GetOriginalResolution) &&
                   Lookup(lib, "SetOutputResolution", &t.SetOutputResolution) &&
                   Lookup(lib, "DecompressToBuffer", &t.DecompressToBuffer);
  if (!all) return nullptr;
  table = t;
  return &table;
}

}  // namespace

const FifLibrary* GetFifLibrary() {
  if (const FifLibrary* test = g_testLibrary.load(std::memory_order_acquire)) return test;
  // Initialised once, safely even when two readers start at the same time.
  static const FifLibrary* const loaded = Load();
  return loaded;
}

void SetFifLibraryForTesting(const FifLibrary* library) {
  g_testLibrary.store(library, std::memory_order_release);
}
