// Per-format variant of fuzz_read_image: only the readers of the extensions listed in
// FUZZ_EXT (comma separated, e.g. FUZZ_EXT=iff,lbm,bbm) run, so that a fuzzing run spends its
// time on one codec, and the input is named with the first of them (some probes look at the
// name). Without FUZZ_EXT it fuzzes TGA, whose probe needs the ".tga" name and which
// fuzz_read_image therefore never reaches. fuzz/seed-formats.sh makes seed files per format.
//
// Pictures of more than FUZZ_MAXPIX pixels (default 4 Mi) are not decoded. To hunt for inputs
// that make a reader take far more memory than their size allows, raise it above what the
// decoded-size bound lets through and cap single allocations, e.g.
//   FUZZ_EXT=bmp FUZZ_MAXPIX=268435456 fuzz_read_format -malloc_limit_mb=256 corpus/
// so that any image beyond the bound is reported as an out-of-memory.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/Image.h"
#include "core/text/ColorProfile.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

namespace {
uint64_t kMaxPixels = uint64_t{1} << 22;  // FUZZ_MAXPIX may lower it
constexpr uint64_t kSmallPixels = uint64_t{1} << 16;
constexpr uint32_t kMaxFrames = 1000;

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

std::vector<const FormatEntry*> g_entries;   // entries whose probe runs
std::vector<const FormatEntry*> g_readers;   // one entry per reader class
std::u16string g_name = u"/fuzz/input";       // with the first listed extension

uint64_t ChainPixels(rgIFileReader* reader) {
  uint64_t total = 0;
  uint32_t frames = 0;
  for (rgIFileReader* r = reader; r; r = r->GetNextFrame()) {
    if (++frames > kMaxFrames) return kMaxPixels + 1;
    total += uint64_t{r->GetWidth()} * r->GetHeight();
    if (total > kMaxPixels) return total;
  }
  return total;
}

void ReadWithReader(const FormatEntry* entry, rgIMemoryShare* source) {
  rgIFileReader* reader = entry->createReader(source, entry);
  if (!reader) return;
  if (Succeeded(reader->ReadInfo(nullptr))) {
    // A colour profile the reader kept is whole: its header declares its size.
    if (const rgColorProfile* profile = reader->GetColorProfile()) {
      CHECK(IsPlausibleColorProfile(profile->Data(), profile->Size()));
      char description[128];
      profile->GetDescription(description, sizeof description);
    }
    const uint64_t pixels = uint64_t{reader->GetWidth()} * reader->GetHeight();
    CHECK(pixels > 0);
    CHECK(Succeeded(CheckImageDimensions(reader->GetWidth(), reader->GetHeight())));
    if (pixels <= kMaxPixels) {
      const bool allFrames = ChainPixels(reader) <= kMaxPixels;
      rgImage* image = nullptr;
      if (Succeeded(CreateImageForReader(reader, &image, false, false))) {
        reader->ReadImage(image, allFrames, nullptr, nullptr);
        image->Release();
      }
      if (reader->CanReduce() && Succeeded(CreateImageForReader(reader, &image, false, true))) {
        reader->ReadImage(image, false, nullptr, nullptr);
        image->Release();
      }
      if (pixels <= kSmallPixels) {
        const uint32_t w = reader->GetWidth() > 1 ? reader->GetWidth() / 2 : 1;
        const uint32_t h = reader->GetHeight() > 1 ? reader->GetHeight() / 2 : 1;
        if (rgImage* small = CreateImage(PF_BGRA, w, h, false)) {
          reader->ReadImage(small, false, nullptr, nullptr);
          small->Release();
        }
      }
    }
  }
  reader->Release();
}

std::string Narrow(const char16_t* s) {
  std::string out;
  for (; s && *s; ++s) out += static_cast<char>(*s);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllFormats();
  if (const char* cap = std::getenv("FUZZ_MAXPIX")) kMaxPixels = std::strtoull(cap, nullptr, 0);
  const char* env = std::getenv("FUZZ_EXT");
  std::string list = env && *env ? env : "tga";
  if (!list.empty()) {
    g_name += u'.';
    for (char ch : list.substr(0, list.find(','))) g_name += static_cast<char16_t>(ch);
  }
  list = "," + list + ",";
  for (int32_t i = 0; i < g_FormatRegistry.Count(); ++i) {
    const FormatEntry* e = g_FormatRegistry.EntryAt(i);
    if (!e) continue;
    std::string key = ",";
    key += Narrow(e->extension);
    key += ',';
    if (list.find(key) == std::string::npos) continue;
    g_entries.push_back(e);
    if (!e->createReader) continue;
    bool seen = false;
    for (const FormatEntry* r : g_readers) seen = seen || r->createReader == e->createReader;
    if (!seen) g_readers.push_back(e);
  }
  std::fprintf(stderr, "FUZZ_EXT=%s: %zu entries, %zu readers\n", list.c_str(), g_entries.size(),
               g_readers.size());
  if (g_readers.empty() && g_entries.empty()) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > (size_t{1} << 24)) return 0;
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(data, static_cast<uint32_t>(size), g_name.c_str());
  if (!source) return 0;
  for (const FormatEntry* e : g_entries)
    if (e->probe) e->probe(source);
  for (const FormatEntry* e : g_readers) ReadWithReader(e, source);
  source->Release();
  return 0;
}
