// Fractal image files: the "fif" entry, its probe and the reader, which drives the separate
// fractal decompression library "Deco_32.dll" (loaded at run time, never linked) and turns its
// output into a BGRA picture. Without the library every such file fails with RG_E_MISSINGDLL.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"

// Registers "fif" (reader only).
void RegisterFifFormat();

const FormatEntry* GetFifEntry();

// Signature test: "FIF" and 0x01, or "FTC" and 0x00. 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbeFif(rgIMemoryShare* source);

// The library's exports the reader calls. Every function returns 0 on success.
struct FifLibrary {
  using ProgressCallback = int32_t (*)(int32_t percent);
  int32_t (*GetDecoVersion)(int32_t* major, int32_t* minor);
  int32_t (*OpenDecompressor)(void** handle);
  int32_t (*CloseDecompressor)(void* handle);
  int32_t (*SetFIFBuffer)(void* handle, const void* data, uint32_t size);
  int32_t (*ClearFIFBuffer)(void* handle);
  // Writes the UTF-16 path of the transform table the picture needs into a 512-byte buffer
  // (empty when none is needed).
  int32_t (*GetFIFFTTFileName)(void* handle, char16_t* buffer);
  int32_t (*SetFTTBuffer)(void* handle, const void* data, uint32_t size);
  int32_t (*ClearFTTBuffer)(void* handle);
  int32_t (*SetDecompressCallback)(void* handle, ProgressCallback callback, int32_t flag);
  int32_t (*SetOutputFormat)(void* handle, int32_t a, int32_t b, int32_t c, int32_t d, int32_t e);
  int32_t (*GetOriginalResolution)(void* handle, int32_t* width, int32_t* height, int32_t* third);
  int32_t (*SetOutputResolution)(void* handle, int32_t width, int32_t height);
  int32_t (*DecompressToBuffer)(void* handle, void* pixels, int32_t a, int32_t b, int32_t c,
                                int32_t d, int32_t strideBytes);
};

// The process-wide library: loaded and its exports looked up on the first call, once (a failed
// load is not retried). Null when the library or one of its exports is missing.
const FifLibrary* GetFifLibrary();

// Tests put a stand-in library in place of the loaded one (null returns to the loaded one).
void SetFifLibraryForTesting(const FifLibrary* library);

// The size used for a picture whose library reports no natural size (0): the engine has no
// screen, so a common screen size stands in.
inline constexpr int32_t kFifDefaultWidth = 1920;
inline constexpr int32_t kFifDefaultHeight = 1080;

class rg_fif_Reader : public rgFileReaderX {
 public:
  rg_fif_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_fif_Reader() override = default;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // The library renders the picture at the size asked for.
  bool PixelsComeFromSource() const override { return false; }
};
