// Heap images: one aligned, zeroed block per image with a spare row, 16 bytes before pixel (0, 0)
// and at least 32 spare bytes per row.
#include <algorithm>
#include <cstring>

#include "core/image/ImageClasses.h"
#include "core/image/PaletteDefaults.h"
#include "platform/System.h"

rgImageMem::rgImageMem(PixelFormat format, uint32_t width, uint32_t height,
                       uint32_t minStrideBytes, uint32_t minRows)
    : rgImage(width, height, format), bytesPerPixel_(BytesPerPixel(format)) {
  // A zero width or zero height returns before anything is allocated, leaving the image without
  // pixels or a palette.
  if (width == 0 || height == 0) return;
  const uint64_t strideBytes = ComputeStrideBytes(width, bytesPerPixel_, minStrideBytes);
  uint32_t rows = 0;
  uint64_t blockBytes = 0;
  if (!ComputeImageBlock(strideBytes, height, minRows, false, &rows, &blockBytes)) return;
  if (!ImageBlockFits(blockBytes)) return;

  // Only palette images get a palette here. Grey images have none until ConvertToCLUT gives them a
  // grey ramp.
  if (format == PF_CLUT) {
    palette_ = AllocatePalette();
    if (!palette_) return;
    WriteNewPalette(palette_);
  }
  uint8_t* block = static_cast<uint8_t*>(plat::AlignedAllocZeroed(static_cast<size_t>(blockBytes), 16));
  // When the pixel block cannot be allocated, the palette already made is released, so the image
  // holds neither.
  if (!block) {
    ReleasePalette(palette_);
    palette_ = nullptr;
    return;
  }
  // pixels_ sits kOriginOffset bytes into the block. The destructor subtracts the same offset to
  // free the block, so the two must stay in step.
  pixels_ = block + kOriginOffset;
  stride_ = static_cast<uint32_t>(strideBytes / bytesPerPixel_);
  rows_ = rows;
}

rgImageMem::~rgImageMem() {
  if (pixels_) plat::AlignedFree(pixels_ - kOriginOffset);
  ReleasePalette(palette_);
}

void rgImageMem::SharePaletteWith(const rgImageMem& other) {
  // A different block is shared only when all 256 entries match byte for byte. This image's own
  // hold is released before it joins other's block.
  if (!palette_ || !other.palette_ || palette_ == other.palette_) return;
  if (std::memcmp(palette_, other.palette_, 256 * sizeof(uint32_t)) != 0) return;
  ReleasePalette(palette_);
  palette_ = SharePalette(other.palette_);
}

rgImageMem_CLUTorL::rgImageMem_CLUTorL(PixelFormat format, uint32_t width, uint32_t height,
                                       uint32_t minStrideBytes, uint32_t minRows)
    : rgImageMem(format == PF_CLUT ? PF_CLUT : PF_L, width, height, minStrideBytes, minRows) {}

bool rgImageMem_CLUTorL::ConvertToCLUT() {
  if (Format() != PF_L) return Format() == PF_CLUT;
  // Entry i of the ramp is grey level i, so each index keeps the colour it showed as a grey image.
  // If the allocation fails, the image stays grey and false is returned.
  uint32_t* palette = AllocatePalette();
  if (!palette) return false;
  WriteGreyRamp(palette);
  palette_ = palette;
  SetFormat(PF_CLUT);
  return true;
}

void rgImageMem_CLUTorL::ConvertToL() {
  if (Format() != PF_CLUT) return;
  // The palette is dropped, so a later ConvertToCLUT starts again from a fresh grey ramp.
  ReleasePalette(palette_);
  palette_ = nullptr;
  SetFormat(PF_L);
}

void rgImageMem_CLUTorL::SetPalette(const uint32_t* entries, uint32_t count) {
  if (!palette_) return;
  const size_t bytes = std::min<uint32_t>(count, 256) * 4u;
  // Entries the palette already holds leave a shared block shared.
  if (entries && count && std::memcmp(palette_, entries, bytes) != 0) {
    uint32_t* palette = WritablePalette();
    if (!palette) return;  // no memory for a copy of its own: the palette stays as it was
    std::memcpy(palette, entries, bytes);
  }
  PaletteChanged();
}
