// Windows icons and cursors: the "ico" and "cur" entries, their probe and the reader of the
// largest picture of the file's directory, either a bitmap with its transparency mask or an
// embedded PNG stream read by the PNG reader.
#pragma once
#include <cstdint>

#include "formats/framework/FileReader.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"

// Registers "ico" and "cur" (reader only).
void RegisterIcoFormat();

const FormatEntry* GetIcoEntry();
const FormatEntry* GetCurEntry();

// Signature test: a file name ending in ".ico" or ".cur" (ASCII case ignored), at least 62 bytes,
// reserved 0, type 1 or 2 and 1 to 99 images. 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbeIco(rgIMemoryShare* source);

// A reference-counted view of a byte range inside another source. It neither owns nor keeps the
// bytes alive: whoever makes it holds the source that contains them. The file name is always
// empty and there is no file time.
class rgMemoryRef : public rgIMemoryShare {
 public:
  const uint8_t* GetData() const override { return data_; }
  uint32_t GetSize() const override { return size_; }
  const char16_t* GetFileName() const override { return u""; }
  bool GetFileTime(plat::FileTime* /*time*/) const override { return false; }

 protected:
  ~rgMemoryRef() override = default;

 private:
  friend rgMemoryRef* CreateMemoryRef(const uint8_t* data, uint32_t size, const char16_t* name);
  rgMemoryRef(const uint8_t* data, uint32_t size) : data_(data), size_(size) {}
  const uint8_t* data_;
  uint32_t size_;
};

// A view of size bytes at data (name is not kept); null when out of memory.
rgMemoryRef* CreateMemoryRef(const uint8_t* data, uint32_t size, const char16_t* name);

class rg_ico_Reader : public rgFileReaderX {
 public:
  rg_ico_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_ico_Reader() override;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  uint64_t LeastDataBytes(uint32_t width, uint32_t height) const override;
  uint64_t HeldDataBytes() const override;

 private:
  EngineResult DecodePalette(rgImage* image, const uint8_t* abortFlag);
  EngineResult DecodeColour(rgImage* image, const uint8_t* abortFlag);

  rgIFileReader* png_ = nullptr;  // the PNG reader of a PNG picture (one reference)
  uint32_t paletteOffset_ = 0;    // bitmap picture: its palette, from the start of the file
  uint32_t pixelOffset_ = 0;      // bitmap picture: its colour rows
  // The file ends inside the directory or before a picture it lists: the file is cut, and the
  // picture read is reported as damaged.
  bool directoryCut_ = false;
};
