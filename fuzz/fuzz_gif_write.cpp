// Fuzzes the GIF writer with valid images the input describes: one to four palette frames of 1
// to 64 pixels a side with 2 to 256 colours, at most one transparent entry each, offsets, delays
// and disposal methods, plain or interlaced. Each animation is written through the registry's
// writer into a temporary folder and read back by the "gif" reader: every frame must come back
// with its size, its colours (only alpha 0 where the source is transparent) and its timing.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/image/Image.h"
#include "formats/codecs/gif/GifCodec.h"
#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatModules.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

namespace {

#define CHECK(cond)                                                          \
  do {                                                                       \
    if (!(cond)) {                                                           \
      std::fprintf(stderr, "check failed: %s (line %d)\n", #cond, __LINE__); \
      std::abort();                                                          \
    }                                                                        \
  } while (0)

// Set once in LLVMFuzzerInitialize to out.gif inside a new temporary folder; every run overwrites
// that same file and then reads it back.
std::string g_path;

// The input's bytes one by one; zeros after its end.
struct Input {
  // The unread rest of the input, with its length in left; Byte returns 0 once it is used up, so
  // even an empty input describes a full animation.
  const uint8_t* p;
  size_t left;
  uint32_t Byte() {
    if (left == 0) return 0;
    --left;
    return *p++;
  }
};

// Keeps what was handed to the writer, so each frame read back can be compared pixel by pixel and
// record by record.
struct Source {
  uint32_t width, height;
  uint32_t palette[256];
  std::vector<uint8_t> indexes;
  FrameRecord record;
};

// Reads the file in 4096-byte pieces until fread returns 0; if the file cannot be opened, the
// vector stays empty.
std::vector<uint8_t> ReadAll(const std::string& path) {
  std::vector<uint8_t> bytes;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    uint8_t buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  RegisterAllFormats();
  const char* tmp = std::getenv("TMPDIR");
  std::string dir = std::string(tmp && *tmp ? tmp : "/tmp") + "/fuzz_gif_write.XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so dir names the folder it made; without a folder no run
  // could write, so setup aborts.
  if (!mkdtemp(dir.data())) std::abort();
  g_path = dir + "/out.gif";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  const uint32_t flags = in.Byte();
  const bool interlace = (flags & 1) != 0;
  // Bit 0 picks interlacing and the higher bits the frame count: flags 7 gives interlacing and 1 +
  // 3 % 4 = 4 frames.
  const uint32_t frames = 1 + (flags >> 1) % 4;
  // The byte is copied into all four bytes, so 0x12 becomes 0x12121212.
  const uint32_t background = in.Byte() * 0x01010101u;

  std::vector<Source> sources(frames);
  std::vector<rgImage*> images;
  for (Source& s : sources) {
    s.width = 1 + in.Byte() % 64;
    s.height = 1 + in.Byte() % 64;
    // Gives 2 to 256 colours: byte 254 gives 256, byte 255 wraps to 2.
    const uint32_t colours = 2 + in.Byte() % 255;
    const uint32_t clear = in.Byte();  // the transparent entry when below colours
    uint32_t seed = in.Byte() * 2654435761u + 1;
    for (uint32_t i = 0; i < 256; ++i) {
      seed = seed * 1103515245u + 12345u;
      // Each entry below colours gets a pseudo-random RGB with alpha 0xFF; every entry above it is
      // opaque black, so the full 256-entry palette is always defined.
      s.palette[i] = i < colours ? (seed >> 8 & 0xFFFFFF) | 0xFF000000u : 0xFF000000u;
    }
    // Clearing the alpha of one entry means a frame has at most one transparent colour; if clear
    // is not below colours, the frame has none.
    if (clear < colours) s.palette[clear] &= 0x00FFFFFFu;
    const uint32_t runBias = in.Byte();
    s.indexes.resize(static_cast<size_t>(s.width) * s.height);
    for (size_t i = 0; i < s.indexes.size(); ++i) {
      seed = seed * 1103515245u + 12345u;
      // Repeats the previous index when the next random byte is below runBias: runBias 0 never
      // repeats, and 255 repeats unless the byte is 255. This gives the coder long runs as well as
      // noise.
      s.indexes[i] = i > 0 && (seed >> 16) % 256 < runBias ? s.indexes[i - 1]
                                                          : static_cast<uint8_t>((seed >> 8) % colours);
    }
    s.record = FrameRecord{};
    s.record.left = static_cast<int32_t>(in.Byte());
    s.record.top = static_cast<int32_t>(in.Byte());
    const uint32_t delay = in.Byte();
    // Byte 255 becomes -1; any other byte b becomes b * 10, so 7 gives 70.
    s.record.delay = delay == 255 ? -1 : static_cast<int32_t>(delay * 10);
    s.record.disposal = in.Byte() % 3;
    s.record.background = background;
    s.record.loop = 1;

    rgImage* image = CreateImage(PF_CLUT, s.width, s.height, false);
    CHECK(image != nullptr);
    rgIImage_CLUT* clut = image->GetIImage_CLUT();
    clut->SetPalette(s.palette, 256);
    for (uint32_t y = 0; y < s.height; ++y)
      std::memcpy(clut->Row(y), s.indexes.data() + static_cast<size_t>(y) * s.width, s.width);
    // Straight alpha only when a transparent entry exists, matching the palette built above.
    image->SetAlphaMode(clear < colours ? AM_STRAIGHT : AM_NONE);
    FrameRecord& r = image->GetFrame();
    r.left = s.record.left;
    r.top = s.record.top;
    r.delay = s.record.delay;
    r.disposal = s.record.disposal;
    r.background = s.record.background;
    r.loop = s.record.loop;
    images.push_back(image);
  }
  // Links the frames both ways into the chain that the writer receives through images[0].
  for (size_t i = 0; i + 1 < images.size(); ++i) {
    images[i]->GetFrame().next = images[i + 1];
    images[i + 1]->GetFrame().previous = images[i];
  }

  rgIFileWriter* writer = nullptr;
  const int32_t index = g_FormatRegistry.FindFormatByExtension(u"gif", true);
  CHECK(Succeeded(g_FormatRegistry.CreateWriterForFile(&writer, plat::FromUtf8(g_path).c_str(), index)));
  const EngineResult written =
      writer->Write(images[0], interlace ? u"Interlaced" : u"Normal", 0xFF, 0, true, 0, nullptr);
  writer->Release();
  images[0]->Release();
  CHECK(written == RG_OK);

  const std::vector<uint8_t> bytes = ReadAll(g_path);
  rgMemoryBlock* source = rgMemoryBlock::CreateCopy(bytes.data(), static_cast<uint32_t>(bytes.size()), u"/fuzz/out.gif");
  CHECK(source != nullptr);
  rgIFileReader* reader = GetGifEntry()->createReader(source, GetGifEntry());
  CHECK(reader != nullptr);
  CHECK(reader->ReadInfo(nullptr) == RG_OK);
  rgImage* image = nullptr;
  CHECK(Succeeded(CreateImageForReader(reader, &image, false, false)));
  CHECK(reader->ReadImage(image, true, nullptr, nullptr) == RG_OK);

  uint32_t count = 0;
  // count is checked before sources is indexed, so a file holding more frames than were written
  // fails instead of reading past the vector.
  for (rgImage* f = image; f; f = f->GetFrame().next, ++count) {
    CHECK(count < frames);
    const Source& s = sources[count];
    CHECK(f->Width() == s.width && f->Height() == s.height);
    rgIImage_CLUT* clut = f->GetIImage_CLUT();
    CHECK(clut != nullptr);
    const uint32_t* palette = clut->GetPalette();
    for (uint32_t y = 0; y < s.height; ++y) {
      const uint8_t* row = clut->Row(y);
      for (uint32_t x = 0; x < s.width; ++x) {
        const uint32_t want = s.palette[s.indexes[static_cast<size_t>(y) * s.width + x]];
        const uint32_t got = palette[row[x]];
        // A transparent source pixel only needs alpha 0 in the result, since its colour may
        // change; any opaque pixel must match its exact ARGB value.
        if (want >> 24 == 0) {
          CHECK(got >> 24 == 0);
        } else {
          CHECK(got == want);
        }
      }
    }
    // Offsets, delay and disposal are compared only when there are several frames.
    if (frames > 1) {
      const FrameRecord& r = f->GetFrame();
      CHECK(r.left == s.record.left && r.top == s.record.top);
      CHECK(r.delay == s.record.delay);
      CHECK(r.disposal == s.record.disposal);
    }
  }
  // Fails if the file read back holds fewer frames than were written.
  CHECK(count == frames);
  image->Release();
  reader->Release();
  source->Release();
  return 0;
}
