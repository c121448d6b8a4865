/*
 * Runs the GIF reader over in-memory bytes and flattens what it returns into plain structs that
 * tests can compare. It also builds palette images and chains them into animations for the writer,
 * and reads the PAM output of outside tools. Decode registers the format, copies the bytes into a
 * memory block and probes it; only a successful probe leads to a reader and ReadThrough.
 * ReadThrough fills the Decoded result stage by stage and stops at the first failure, so every
 * later field keeps its default. FrameOf turns each decoded frame into packed BGRA, and CountDiffs
 * compares two such vectors.
 */
#include "GifTestUtil.h"

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace giftest {

namespace {

std::u16string FieldText(rgIFileReader* reader, TextField field) {
  // Has is asked before Get, and a missing field and a null text both give an empty string.
  if (!reader->Has(field)) return {};
  const char16_t* t = reader->Get(field);
  return t ? std::u16string(t) : std::u16string();
}

Frame FrameOf(rgImage* image) {
  Frame f;
  f.width = image->Width();
  f.height = image->Height();
  f.record = image->GetFrame();
  f.bgra.reserve(static_cast<size_t>(f.width) * f.height);
  for (uint32_t y = 0; y < f.height; ++y) {
    const uint8_t* row = image->RowBytes(y);
    for (uint32_t x = 0; x < f.width; ++x) {
      // Palette pixels also keep their raw index, so indexes stays empty for every other format.
      // An unknown format pushes 0, so bgra still holds width x height values.
      switch (image->Format()) {
        case PF_CLUT:
          f.indexes.push_back(row[x]);
          f.bgra.push_back(image->Palette()[row[x]]);
          break;
        case PF_L:
          // A grey level is copied into all three colour bytes, with opaque alpha: 0x80 gives
          // 0xFF808080.
          f.bgra.push_back(row[x] * 0x010101u | 0xFF000000u);
          break;
        case PF_BGRA: {
          uint32_t v;
          // memcpy reads the four bytes without assuming the row is aligned for uint32_t.
          std::memcpy(&v, row + 4 * x, 4);
          f.bgra.push_back(v);
          break;
        }
        default:
          f.bgra.push_back(0);
      }
    }
  }
  return f;
}

void ReadThrough(Decoded& d, rgIFileReader* reader) {
  d.info = reader->ReadInfo(nullptr);
  if (Failed(d.info)) return;
  d.comment = FieldText(reader, TF_COMMENT);
  d.title = FieldText(reader, TF_TITLE);
  d.compression = FieldText(reader, TF_COMPRESSION);
  d.bits = reader->GetBitsPerPixel();
  rgImage* image = nullptr;
  // Without an image from CreateImageForReader there is nothing to release, so returning here is
  // enough.
  d.read = CreateImageForReader(reader, &image, false, false);
  if (Failed(d.read)) return;
  d.read = reader->ReadImage(image, true, nullptr, nullptr);
  // A damaged file keeps the frames read and what its last frame held.
  const bool kept = Succeeded(d.read) || d.read == RG_E_CORRUPT;
  // Frames are collected by following the next links from the head. After any error other than
  // RG_E_CORRUPT, no frame is collected, but the head is still released.
  for (rgImage* f = image; f && kept; f = f->GetFrame().next) d.frames.push_back(FrameOf(f));
  image->Release();
}

}  // namespace

Decoded Decode(const std::vector<uint8_t>& bytes) {
  Decoded d;
  RegisterGifFormat();
  // If the copy fails, probe, info and read all stay at RG_E_GENERAL.
  rgMemoryBlock* source =
      rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"test.gif");
  if (!source) return d;
  d.probe = ProbeGif(source);
  if (Succeeded(d.probe)) {
    rgIFileReader* reader = GetGifEntry()->createReader(source, GetGifEntry());
    if (reader) {
      ReadThrough(d, reader);
      reader->Release();
    }
  }
  source->Release();
  return d;
}

Decoded DecodeFile(const std::string& path) { return Decode(ReadFileBytes(path)); }

rgImage* MakeClut(uint32_t width, uint32_t height, const std::vector<uint8_t>& indexes,
                  const std::vector<uint32_t>& palette, const FrameRecord* record) {
  rgImage* image = fmttest::MakeClutImage(width, height, indexes, palette);
  if (!image) return nullptr;
  bool alpha = false;
  // Any entry whose alpha byte is not 0xFF selects straight alpha, even when no pixel uses it.
  for (uint32_t v : palette) alpha |= (v >> 24) != 0xFF;
  image->SetAlphaMode(alpha ? AM_STRAIGHT : AM_NONE);
  // Only the listed fields are copied, so the new image's next and previous links stay as they
  // are.
  if (record) {
    FrameRecord& r = image->GetFrame();
    r.canvasWidth = record->canvasWidth;
    r.canvasHeight = record->canvasHeight;
    r.left = record->left;
    r.top = record->top;
    r.delay = record->delay;
    r.background = record->background;
    r.disposal = record->disposal;
    r.blend = record->blend;
    r.loop = record->loop;
  }
  return image;
}

rgImage* Chain(const std::vector<rgImage*>& frames) {
  // Each neighbouring pair is linked both ways, so {a, b, c} gives a->b->c with back links. A
  // single frame stays unlinked, and an empty list gives null.
  for (size_t i = 0; i + 1 < frames.size(); ++i) {
    frames[i]->GetFrame().next = frames[i + 1];
    frames[i + 1]->GetFrame().previous = frames[i];
  }
  return frames.empty() ? nullptr : frames[0];
}

EngineResult WriteGif(rgImage* image, const std::string& path, const char16_t* option,
                      ColorFormat mask, uint32_t* bits) {
  RegisterGifFormat();
  return fmttest::WriteWith(u"gif", image, path, option, mask, bits, true);
}

std::string Python() { return fmttest::PythonWithPil(); }

Pam ReadPam(const std::string& path) {
  Pam p;
  const fmttest::Pnm f = fmttest::ReadPnm(path);
  // Only 8-bit P6 or P7 files are taken; any other kind, or a maxval other than 255, leaves ok
  // false.
  if (!f.ok || (f.kind != '7' && f.kind != '6') || f.maxval != 255) return p;
  p.width = f.width;
  p.height = f.height;
  p.bgra = f.samples;
  p.ok = true;
  return p;
}

Pam MagickFrame(const std::string& gif, uint32_t index, const std::string& scratch) {
  // The [index] suffix makes the tool read just that frame. A failing command gives a default Pam,
  // whose ok is false.
  if (!RunShell("convert-im6.q16 '" + gif + "[" + std::to_string(index) + "]' -alpha on '" +
                scratch + "'"))
    return {};
  return ReadPam(scratch);
}

size_t CountDiffs(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b, bool withAlpha) {
  // On a length mismatch, SIZE_MAX is returned, so any expectation of zero differences fails.
  if (a.size() != b.size()) return SIZE_MAX;
  size_t n = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    // With withAlpha, an alpha mismatch counts once and skips the colour check. Example:
    // 0xFF112233 against 0x00112233 counts 1 with withAlpha, but 0 without it, because the RGB
    // bytes are equal.
    const uint32_t aa = a[i] >> 24, ab = b[i] >> 24;
    if (withAlpha && aa != ab) {
      ++n;
      continue;
    }
    // Colour is compared only where at least one side is visible, so 0x00112233 against 0x00FFFFFF
    // counts 0.
    if ((aa != 0 || ab != 0) && (a[i] & 0xFFFFFF) != (b[i] & 0xFFFFFF)) ++n;
  }
  return n;
}

}  // namespace giftest
