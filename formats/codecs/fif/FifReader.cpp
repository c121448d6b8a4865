// Reading fractal image files through the decompression library. The reader checks the
// signature, asks the library for the picture's size, and lets it decompress straight into the
// image's BGRA rows. Every path that opened a decompressor closes it again, failures included.
#include <cstring>
#include <new>

#include "core/foundation/FileHelpers.h"
#include "core/process/Alpha.h"
#include "formats/codecs/fif/FifCodec.h"
#include "formats/framework/MemoryShare.h"
#include "platform/File.h"

namespace {

// The progress object of the decode running on this thread: the library's callback carries no
// context of its own and is called from within the decode, so one slot per thread keeps two
// decodes at once (preview and batch) from reporting to each other's progress.
thread_local rgIProgress* g_progressSlot = nullptr;

int32_t ReportProgress(int32_t percent) {
  if (rgIProgress* p = g_progressSlot)
    p->Progress(static_cast<uint32_t>(percent < 0 ? 0 : percent), 100);
  return 0;
}

// "FIF" 0x01 gives "FIF", "FTC" 0x00 gives "FTC"; null otherwise.
const char16_t* SignatureName(const uint8_t* p, uint32_t size) {
  if (!p || size < 4) return nullptr;
  if (std::memcmp(p, "FIF\x01", 4) == 0) return u"FIF";
  if (std::memcmp(p, "FTC\x00", 4) == 0) return u"FTC";
  return nullptr;
}

// Closes the decompressor (after clearing the buffers it was given) when it goes out of scope.
class Session {
 public:
  explicit Session(const FifLibrary* lib) : lib_(lib) {}
  ~Session() {
    if (!handle_) return;
    if (tableSet_) lib_->ClearFTTBuffer(handle_);
    if (fileSet_) lib_->ClearFIFBuffer(handle_);
    lib_->CloseDecompressor(handle_);
    delete[] table_;
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  bool Open() { return lib_->OpenDecompressor(&handle_) == 0 && handle_ != nullptr; }
  bool SetFile(const uint8_t* data, uint32_t size) {
    fileSet_ = lib_->SetFIFBuffer(handle_, data, size) == 0;
    return fileSet_;
  }
  // Reads the table file the picture needs (when it names one) and hands it over. The name is
  // taken relative to the picture's folder and must stay inside it (ResolveNamedFile): whatever
  // the library reports, no file outside that folder is read, and only a regular file opens, so
  // a FIFO or device never blocks the decode.
  EngineResult LoadTable(const char16_t* pictureFile) {
    char16_t name[256];
    std::memset(name, 0, sizeof name);
    if (lib_->GetFIFFTTFileName(handle_, name) != 0) return RG_E_GENERAL;
    name[255] = 0;
    if (!name[0]) return RG_OK;
    plat::WString path;
    if (!ResolveNamedFile(pictureFile, name, &path)) return RG_E_OPEN;
    plat::File file;
    if (!file.OpenRead(path.c_str())) return RG_E_OPEN;
    const uint32_t size = GetFileSizeChecked(file);
    if (size == kInvalidFileSize) return RG_E_READ;
    table_ = new (std::nothrow) uint8_t[size ? size : 1];
    if (!table_) return RG_E_OUTOFMEMORY;
    if (size && !ReadFileExact(file, table_, size)) return RG_E_READ;
    if (lib_->SetFTTBuffer(handle_, table_, size) != 0) return RG_E_GENERAL;
    tableSet_ = true;
    return RG_OK;
  }
  void* Handle() const { return handle_; }

 private:
  const FifLibrary* lib_;
  void* handle_ = nullptr;
  bool fileSet_ = false;
  bool tableSet_ = false;
  uint8_t* table_ = nullptr;
};

}  // namespace

EngineResult ProbeFif(rgIMemoryShare* source) {
  if (!source) return RG_E_UNKNOWNFORMAT;
  return SignatureName(source->GetData(), source->GetSize()) ? RG_OK : RG_E_UNKNOWNFORMAT;
}

EngineResult rg_fif_Reader::ReadHeader(const uint8_t* /*abortFlag*/) {
  const char16_t* kind = SignatureName(Data(), Size());
  if (!kind) return RG_E_UNKNOWNFORMAT;
  SetRawField(TF_COMPRESSION, kind, 0, RAW_UTF16);

  const FifLibrary* lib = GetFifLibrary();
  if (!lib) return RG_E_MISSINGDLL;
  int32_t major = 0, minor = 0;
  if (lib->GetDecoVersion(&major, &minor) != 0 || major < 6) return RG_E_MISSINGDLL;

  int32_t width = 0, height = 0, third = 0;
  {
    Session session(lib);
    if (!session.Open()) return RG_E_GENERAL;
    if (!session.SetFile(Data(), Size())) return RG_E_CORRUPT;
    if (lib->GetOriginalResolution(session.Handle(), &width, &height, &third) != 0)
      return RG_E_CORRUPT;
  }
  if (width == 0) width = kFifDefaultWidth;
  if (height == 0) height = kFifDefaultHeight;
  if (width < 0 || height < 0) return RG_E_CORRUPT;
  const EngineResult r = CheckImageDimensions(static_cast<uint64_t>(width), static_cast<uint64_t>(height));
  if (Failed(r)) return r;
  width_ = static_cast<uint32_t>(width);
  height_ = static_cast<uint32_t>(height);
  bitsPerPixel_ = 24;
  pixelFormat_ = PF_BGRA;
  colorModel_ = CM_RGB;
  alphaMode_ = AM_NONE;
  hasPalette_ = 0;
  return RG_OK;
}

EngineResult rg_fif_Reader::Decode(rgImage* image, bool /*reduced*/, rgIProgress* progress,
                                   const uint8_t* /*abortFlag*/) {
  if (!image || image->Format() != PF_BGRA || !Data()) return RG_E_INVALIDARG;
  const FifLibrary* lib = GetFifLibrary();
  if (!lib) return RG_E_MISSINGDLL;
  {
    Session session(lib);
    if (!session.Open()) return RG_E_GENERAL;
    if (!session.SetFile(Data(), Size())) return RG_E_GENERAL;
    EngineResult r = session.LoadTable(GetFileName());
    if (Failed(r)) return r;
    void* h = session.Handle();
    if (lib->SetOutputFormat(h, 3, 2, 1, 5, 0) != 0) return RG_E_GENERAL;
    if (lib->SetOutputResolution(h, static_cast<int32_t>(image->Width()),
                                 static_cast<int32_t>(image->Height())) != 0)
      return RG_E_GENERAL;
    if (progress) {
      g_progressSlot = progress;
      lib->SetDecompressCallback(h, ReportProgress, 1);
    }
    const int32_t stride = static_cast<int32_t>(image->StrideBytes());
    const int32_t done = lib->DecompressToBuffer(h, image->GetPixels(), 0, 0, 0, 0, stride);
    if (progress) g_progressSlot = nullptr;
    if (done != 0) return RG_E_CORRUPT;
  }
  // The library writes B, G, R and an unused byte.
  return FillAlpha(image, 1.0f);
}
