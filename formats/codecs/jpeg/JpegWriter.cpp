// The JPEG writer over libjpeg.
//
// libjpeg reports errors by calling error_exit, which must not return. We route it into a longjmp
// back to RunCompression, the only function that calls setjmp; that function and its frame hold
// plain C data only (no C++ object with a destructor lives there), and everything that must
// survive the jump sits in the CompressJob record it is handed. Warnings and trace messages are
// counted and never printed.
#include "formats/codecs/jpeg/JpegWriter.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

#include "core/pixel/RowConvert.h"
#include "core/text/TextConvert.h"
#include "core/text/TextInfo.h"
#include "core/text/TextParse.h"
#include "formats/metadata/Exif.h"
#include "formats/metadata/IccProfile.h"
#include "formats/metadata/Iptc.h"
#include "formats/metadata/Xmp.h"
#include "platform/System.h"
#include "platform/WString.h"

const char16_t kJpegWriterOptions[] =
    u"Normal, by Quality:\0Normal, to Size:\0Progressive, Quality:\0Progressive, to Size:\0"
    u"Arithmetic, by Quality:\0Arithmetic, to Size:\0";
const uint32_t kJpegWriterColorMasks[6] = {0x4100, 0x4100, 0x4100, 0x4100, 0x4100, 0x4100};
const uint8_t kJpegWriterParamKinds[6] = {WPK_QUALITY, WPK_SIZE_KB, WPK_QUALITY,
                                          WPK_SIZE_KB, WPK_QUALITY, WPK_SIZE_KB};

void AttachJpegWriter(FormatEntry* entry) {
  if (!entry) return;
  entry->createWriter = CreateJpegWriter;
  entry->writerOptions = kJpegWriterOptions;
  entry->colorMasks = kJpegWriterColorMasks;
  entry->paramKinds = kJpegWriterParamKinds;
}

rgIFileWriter* CreateJpegWriter(const char16_t* path, const FormatEntry* entry) {
  return new (std::nothrow) rg_jpeg_Writer(path, entry);
}

namespace {

thread_local uint32_t t_lastWarnings = 0;
thread_local JpegSizeSearchTrace t_lastSearch = {};

constexpr size_t kDestinationBufferSize = 4096;
constexpr uint8_t kExifIdentifier[6] = {'E', 'x', 'i', 'f', 0, 0};
// The XMP namespace URI with its terminating zero: the identifier of XMP APP1 segments.
constexpr char kXmpIdentifier[29] = "http://ns.adobe.com/xap/1.0/";
constexpr char kPhotoshopIdentifier[14] = "Photoshop 3.0";

struct JpegErrorManager {
  jpeg_error_mgr pub;
  jmp_buf jump;
};

struct JpegDestinationManager {
  jpeg_destination_mgr pub;
  JOCTET* buffer;
  const JpegSink* sink;
};

// Everything one compression needs, kept out of the frame that the error exit returns to.
struct CompressJob {
  jpeg_compress_struct cinfo;
  JpegErrorManager error;
  JpegDestinationManager destination;
  const JpegSink* sink;
  const rgImage* image;
  bool grey;
  int quality;
  bool arithmetic;
  bool progressive;
  bool noVerticalSubsampling;
  bool density;
  uint16_t densityX;
  uint16_t densityY;
  const uint8_t* comment;
  size_t commentSize;
  const uint8_t* exif;  // identifier and block
  size_t exifSize;
  const uint8_t* xmp;   // identifier and packet
  size_t xmpSize;
  const uint8_t* resources;  // identifier and resource blocks
  size_t resourcesSize;
  const rgColorProfile* profile;  // the image's, when it describes the output; else null
  uint8_t* row;
  int errorCode;
};

// The profile in APP2 segments of at most kJpegIccPartBytes profile bytes each, numbered from 1.
void WriteIccMarkers(j_compress_ptr cinfo, const rgColorProfile& profile) {
  const size_t size = profile.Size();
  // At most 4 MB: 65 segments, well within the 255 a count byte allows.
  const size_t count = (size + kJpegIccPartBytes - 1) / kJpegIccPartBytes;
  for (size_t i = 0; i < count; ++i) {
    const size_t at = i * kJpegIccPartBytes;
    const size_t part = size - at < kJpegIccPartBytes ? size - at : kJpegIccPartBytes;
    jpeg_write_m_header(cinfo, JPEG_APP0 + 2, static_cast<unsigned>(kJpegIccHeaderBytes + part));
    for (char c : kJpegIccIdentifier) jpeg_write_m_byte(cinfo, static_cast<uint8_t>(c));
    jpeg_write_m_byte(cinfo, static_cast<int>(i + 1));
    jpeg_write_m_byte(cinfo, static_cast<int>(count));
    const uint8_t* bytes = profile.Data() + at;
    for (size_t k = 0; k < part; ++k) jpeg_write_m_byte(cinfo, bytes[k]);
  }
}

// ---- error handling ----------------------------------------------------------------------------

void JpegErrorExit(j_common_ptr cinfo) {
  JpegErrorManager* error = reinterpret_cast<JpegErrorManager*>(cinfo->err);
  std::longjmp(error->jump, 1);
}

// Messages are never printed.
void JpegOutputMessage(j_common_ptr) {}

void JpegEmitMessage(j_common_ptr cinfo, int level) {
  if (level < 0) ++cinfo->err->num_warnings;
}

// ---- destination manager -----------------------------------------------------------------------

void InitJpegDestination(j_compress_ptr cinfo) {
  JpegDestinationManager* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  // From the image pool: released by the library when the compression ends or is destroyed.
  dest->buffer = static_cast<JOCTET*>((*cinfo->mem->alloc_small)(
      reinterpret_cast<j_common_ptr>(cinfo), JPOOL_IMAGE, kDestinationBufferSize));
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestinationBufferSize;
}

boolean EmptyJpegOutputBuffer(j_compress_ptr cinfo) {
  JpegDestinationManager* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  if (!dest->sink->write(dest->sink->context, dest->buffer, kDestinationBufferSize))
    ERREXIT(cinfo, JERR_FILE_WRITE);
  dest->pub.next_output_byte = dest->buffer;
  dest->pub.free_in_buffer = kDestinationBufferSize;
  return TRUE;
}

void TermJpegDestination(j_compress_ptr cinfo) {
  JpegDestinationManager* dest = reinterpret_cast<JpegDestinationManager*>(cinfo->dest);
  const size_t used = kDestinationBufferSize - dest->pub.free_in_buffer;
  if (used > 0 && !dest->sink->write(dest->sink->context, dest->buffer, used))
    ERREXIT(cinfo, JERR_FILE_WRITE);
}

// ---- the compression ---------------------------------------------------------------------------

EngineResult ResultForLibraryError(int code, bool outOfMemory) {
  switch (code) {
    case JERR_FILE_WRITE: return outOfMemory ? RG_E_OUTOFMEMORY : RG_E_WRITE;
    case JERR_OUT_OF_MEMORY: return RG_E_OUTOFMEMORY;
    case JERR_NOT_COMPILED: return RG_E_UNSUPPORTED;
    default: return RG_E_GENERAL;
  }
}

// The frame libjpeg's error exit jumps back to: plain data only.
EngineResult RunCompression(CompressJob* job) {
  jpeg_compress_struct* cinfo = &job->cinfo;
  job->errorCode = 0;
  cinfo->err = jpeg_std_error(&job->error.pub);
  job->error.pub.error_exit = JpegErrorExit;
  QuietJpegMessages(&job->error.pub);
  if (setjmp(job->error.jump)) {
    job->errorCode = job->error.pub.msg_code;
    t_lastWarnings = static_cast<uint32_t>(job->error.pub.num_warnings);
    jpeg_destroy_compress(cinfo);
    return ResultForLibraryError(job->errorCode, job->sink->outOfMemory);
  }
  jpeg_create_compress(cinfo);

  job->destination.pub.init_destination = InitJpegDestination;
  job->destination.pub.empty_output_buffer = EmptyJpegOutputBuffer;
  job->destination.pub.term_destination = TermJpegDestination;
  job->destination.buffer = nullptr;
  job->destination.sink = job->sink;
  cinfo->dest = &job->destination.pub;

  cinfo->image_width = job->image->Width();
  cinfo->image_height = job->image->Height();
  cinfo->input_components = job->grey ? 1 : 3;
  cinfo->in_color_space = job->grey ? JCS_GRAYSCALE : JCS_RGB;
  jpeg_set_defaults(cinfo);
  if (job->noVerticalSubsampling && !job->grey) cinfo->comp_info[0].v_samp_factor = 1;
  cinfo->dct_method = JDCT_FLOAT;
  if (job->arithmetic)
    cinfo->arith_code = TRUE;
  else
    cinfo->optimize_coding = TRUE;
  if (job->density) {
    cinfo->density_unit = 1;
    cinfo->X_density = job->densityX;
    cinfo->Y_density = job->densityY;
  }
  jpeg_set_quality(cinfo, job->quality, FALSE);
  if (job->progressive) jpeg_simple_progression(cinfo);
  jpeg_start_compress(cinfo, TRUE);

  if (job->commentSize)
    jpeg_write_marker(cinfo, JPEG_COM, job->comment, static_cast<unsigned>(job->commentSize));
  if (job->exifSize)
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, job->exif, static_cast<unsigned>(job->exifSize));
  if (job->xmpSize)
    jpeg_write_marker(cinfo, JPEG_APP0 + 1, job->xmp, static_cast<unsigned>(job->xmpSize));
  if (job->resourcesSize)
    jpeg_write_marker(cinfo, JPEG_APP0 + 13, job->resources,
                      static_cast<unsigned>(job->resourcesSize));
  if (job->profile) WriteIccMarkers(cinfo, *job->profile);

  const uint32_t width = job->image->Width();
  while (cinfo->next_scanline < cinfo->image_height) {
    const uint8_t* src = job->image->RowBytes(cinfo->next_scanline);
    JSAMPROW row;
    if (job->grey) {
      row = const_cast<JSAMPROW>(src);
    } else {
      PackBGRAToRGB(job->row, src, width);
      row = job->row;
    }
    jpeg_write_scanlines(cinfo, &row, 1);
  }
  jpeg_finish_compress(cinfo);
  t_lastWarnings = static_cast<uint32_t>(job->error.pub.num_warnings);
  jpeg_destroy_compress(cinfo);
  return RG_OK;
}

// The marker payloads of the image's metadata, built before libjpeg is involved.
struct MarkerBuffers {
  uint8_t* comment = nullptr;
  uint8_t* exif = nullptr;
  uint8_t* xmp = nullptr;
  uint8_t* resources = nullptr;
};

void FreeMarkers(MarkerBuffers* m) {
  delete[] m->comment;
  delete[] m->exif;
  delete[] m->xmp;
  delete[] m->resources;
}

// An identifier followed by a block written by fill; left out (size 0) when the whole marker
// would not fit into one segment. False only when memory ran out.
template <class Fill>
bool BuildMarker(uint8_t** out, size_t* outSize, const void* identifier, size_t idSize,
                 size_t blockSize, Fill fill) {
  *outSize = 0;
  if (blockSize == 0 || blockSize > kJpegMaxMarkerPayload - idSize) return true;
  uint8_t* buffer = new (std::nothrow) uint8_t[idSize + blockSize];
  if (!buffer) return false;
  std::memcpy(buffer, identifier, idSize);
  const size_t written = fill(buffer + idSize);
  if (written == 0 || written > blockSize) {
    delete[] buffer;
    return true;
  }
  *out = buffer;
  *outSize = idSize + written;
  return true;
}

EngineResult PrepareMetadata(CompressJob* job, MarkerBuffers* m, rgITextInfo* info) {
  if (!info) return RG_OK;
  job->profile = ProfileForOutput(job->image, job->grey ? ProfileModel::Gray : ProfileModel::RGB);
  // The comment as 8-bit text, cut to one segment.
  if (info->Has(TF_COMMENT)) {
    const char16_t* text = info->Get(TF_COMMENT);
    const size_t length = text ? plat::WStrLen(text) : 0;
    if (length) {
      // Fallbacks may turn one character into several bytes ("..." for an ellipsis).
      size_t capacity = length * 3 + 1;
      if (capacity > kJpegMaxMarkerPayload + 1) capacity = kJpegMaxMarkerPayload + 1;
      m->comment = new (std::nothrow) uint8_t[capacity];
      if (!m->comment) return RG_E_OUTOFMEMORY;
      char* narrow = reinterpret_cast<char*>(m->comment);
      Utf16ToCp1252(narrow, text, capacity, static_cast<ptrdiff_t>(length));
      job->comment = m->comment;
      job->commentSize = std::strlen(narrow);
    }
  }
  // The EXIF block states the file's resolution (the JFIF density, else 72 dpi) and size.
  ExifJpegTags tags;
  tags.width = job->image->Width();
  tags.height = job->image->Height();
  tags.grey = job->grey;
  if (job->density) {
    tags.densityX = job->densityX;
    tags.densityY = job->densityY;
  }
  bool ok = BuildMarker(&m->exif, &job->exifSize, kExifIdentifier, sizeof kExifIdentifier,
                        ExifBlockSize(info, &tags),
                        [&](uint8_t* p) { return WriteExifBlock(p, info, &tags); });
  job->exif = m->exif;
  ok = ok && BuildMarker(&m->xmp, &job->xmpSize, kXmpIdentifier, sizeof kXmpIdentifier,
                         XmpPacketSize(info), [&](uint8_t* p) { return WriteXmpPacket(p, info); });
  job->xmp = m->xmp;
  // The IPTC records as Photoshop resource 1028. The XMP packet has its own APP1 segment, so it
  // is not repeated as resource 1060 (readers take XMP inside APP13 as non-standard).
  const size_t iptc = IptcBlockSize(info);
  ok = ok && BuildMarker(&m->resources, &job->resourcesSize, kPhotoshopIdentifier,
                         sizeof kPhotoshopIdentifier, iptc ? 12 + iptc + (iptc & 1) : 0,
                         [&](uint8_t* p) -> size_t {
                           std::memcpy(p, "8BIM\x04\x04\0\0", 8);
                           p[8] = static_cast<uint8_t>(iptc >> 24);
                           p[9] = static_cast<uint8_t>(iptc >> 16);
                           p[10] = static_cast<uint8_t>(iptc >> 8);
                           p[11] = static_cast<uint8_t>(iptc);
                           const size_t n = WriteIptcRecords(p + 12, info);
                           if (n != iptc) return 0;
                           if (iptc & 1) p[12 + iptc] = 0;
                           return 12 + iptc + (iptc & 1);
                         });
  job->resources = m->resources;
  return ok ? RG_OK : RG_E_OUTOFMEMORY;
}

bool EndsWithTiff(const plat::WString& path) {
  return plat::EndsWithAsciiNoCase(path, u".tiff");
}

bool Contains(const char16_t* text, const char16_t* part) {
  if (!text) return false;
  return std::u16string_view(text).find(part) != std::u16string_view::npos;
}

}  // namespace

void QuietJpegMessages(jpeg_error_mgr* error) {
  if (!error) return;
  error->output_message = JpegOutputMessage;
  error->emit_message = JpegEmitMessage;
}

uint32_t LastJpegWarningCount() { return t_lastWarnings; }

const JpegSizeSearchTrace& LastJpegSizeSearch() { return t_lastSearch; }

bool WriteJpegMemory(void* context, const void* data, size_t size) {
  JpegMemoryBuffer* buffer = static_cast<JpegMemoryBuffer*>(context);
  if (size > SIZE_MAX - buffer->size) return false;
  if (buffer->size + size > buffer->capacity) {
    size_t capacity = buffer->capacity ? buffer->capacity : 65536;
    while (capacity < buffer->size + size) {
      if (capacity > SIZE_MAX / 2) return false;
      capacity *= 2;
    }
    void* grown = std::realloc(buffer->data, capacity);
    if (!grown) return false;
    buffer->data = static_cast<uint8_t*>(grown);
    buffer->capacity = capacity;
  }
  std::memcpy(buffer->data + buffer->size, data, size);
  buffer->size += size;
  return true;
}

void FreeJpegMemory(JpegMemoryBuffer* buffer) {
  std::free(buffer->data);
  *buffer = JpegMemoryBuffer{};
}

EngineResult CompressJpeg(const JpegSink* sink, const rgImage* image, ColorFormat flag,
                          int quality, bool arithmetic, bool progressive, bool withMetadata,
                          bool noVerticalSubsampling) {
  if (!sink || !sink->write || !image) return RG_E_INVALIDARG;
  const bool grey = flag == CF_GRAY8;
  if (grey ? !image->GetIImage_L() : (flag != CF_RGB24 || !image->GetIImage_BGRA()))
    return RG_E_COLORFORMAT;

  CompressJob* job = new (std::nothrow) CompressJob{};
  if (!job) return RG_E_OUTOFMEMORY;
  job->sink = sink;
  job->image = image;
  job->grey = grey;
  job->quality = quality < 1 ? 1 : (quality > 100 ? 100 : quality);
  job->arithmetic = arithmetic;
  job->progressive = progressive;
  job->noVerticalSubsampling = noVerticalSubsampling;

  rgITextInfo* info = image->GetTextInfo();
  uint32_t pair[2] = {0, 0};
  if (info && info->Has(TF_PIXELDENSITY) &&
      ParsePixelDensity(pair, info->Get(TF_PIXELDENSITY), 1) && pair[0] && pair[1]) {
    job->density = true;
    job->densityX = static_cast<uint16_t>(pair[0] > 65535 ? 65535 : pair[0]);
    job->densityY = static_cast<uint16_t>(pair[1] > 65535 ? 65535 : pair[1]);
  }

  MarkerBuffers markers;
  EngineResult r = withMetadata ? PrepareMetadata(job, &markers, info) : RG_OK;
  if (Succeeded(r) && !grey) {
    const size_t rowBytes = static_cast<size_t>(image->Width()) * 4 + 4;
    job->row = static_cast<uint8_t*>(plat::AlignedAlloc(rowBytes, 16));
    if (!job->row) r = RG_E_OUTOFMEMORY;
  }
  if (Succeeded(r)) r = RunCompression(job);
  plat::AlignedFree(job->row);
  FreeMarkers(&markers);
  delete job;
  return r;
}

// ---- the writer --------------------------------------------------------------------------------

rg_jpeg_Writer::rg_jpeg_Writer(const char16_t* path, const FormatEntry* entry)
    : rgFileWriterX(path, entry) {
  if (path) path_ = path;
}

rg_jpeg_Writer::rg_jpeg_Writer(plat::File* borrowed, const char16_t* path,
                               const FormatEntry* entry)
    : rgFileWriterX(borrowed, entry) {
  if (path) path_ = path;
}

bool rg_jpeg_Writer::WriteToOutput(void* context, const void* data, size_t size) {
  return static_cast<rg_jpeg_Writer*>(context)->WriteBytes(data, size);
}

EngineResult rg_jpeg_Writer::CompressToOutput(rgImage* image, ColorFormat flag, int quality,
                                              bool arithmetic, bool progressive,
                                              bool withMetadata) {
  JpegSink sink{WriteToOutput, this, false};
  return CompressJpeg(&sink, image, flag, quality, arithmetic, progressive, withMetadata);
}

EngineResult rg_jpeg_Writer::WriteImage(rgImage* image, const char16_t* optionName,
                                        ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                        int32_t optionValue, int32_t /*passThrough*/) {
  // Inside a TIFF file: plain baseline Huffman data without metadata markers.
  const bool tiff = EndsWithTiff(path_);
  const bool arithmetic = !tiff && Contains(optionName, u"Arith");
  const bool progressive = !tiff && Contains(optionName, u"Progr");
  const bool withMetadata = !tiff;

  int quality = 75;
  if (optionValue > 0) {
    if (Contains(optionName, u"Quality")) {
      quality = optionValue > 100 ? 100 : optionValue;
    } else if (Contains(optionName, u"Size")) {
      return WriteToSize(image, flag, static_cast<uint64_t>(optionValue) * 1024, arithmetic,
                         progressive, withMetadata);
    }
  }
  return CompressToOutput(image, flag, quality, arithmetic, progressive, withMetadata);
}

// The highest quality whose file fits the target, by bisection between 1 and 100; the quality-1
// file when even that is too big. Every trial compresses into memory (no temporary files), and
// only the best fitting trial is kept besides the one in progress.
EngineResult rg_jpeg_Writer::WriteToSize(rgImage* image, ColorFormat flag, uint64_t targetBytes,
                                         bool arithmetic, bool progressive, bool withMetadata) {
  JpegMemoryBuffer low;      // the best trial that fits (or quality 1)
  JpegMemoryBuffer working;  // the trial in progress
  JpegSink lowSink{WriteJpegMemory, &low, false};
  JpegSink workSink{WriteJpegMemory, &working, false};
  t_lastSearch = JpegSizeSearchTrace{};
  auto compress = [&](JpegSink* sink, JpegMemoryBuffer* buffer, int quality) {
    if (t_lastSearch.count < 16) t_lastSearch.qualities[t_lastSearch.count++] = quality;
    buffer->size = 0;
    sink->outOfMemory = false;
    EngineResult r = CompressJpeg(sink, image, flag, quality, arithmetic, progressive,
                                  withMetadata);
    // The memory sink fails only for lack of memory.
    if (r == RG_E_WRITE) r = RG_E_OUTOFMEMORY;
    return r;
  };

  const JpegMemoryBuffer* winner = nullptr;
  int winnerQuality = 0;
  EngineResult r = compress(&lowSink, &low, 1);
  if (Succeeded(r)) {
    if (low.size >= targetBytes) {
      winner = &low;
      winnerQuality = 1;
    } else {
      r = compress(&workSink, &working, 100);
      if (Succeeded(r) && working.size <= targetBytes) {
        winner = &working;
        winnerQuality = 100;
      }
    }
  }
  if (Succeeded(r) && !winner) {
    int lowQuality = 1;
    int highQuality = 100;
    int quality = (lowQuality + highQuality) / 2;
    while (Succeeded(r) && quality != lowQuality) {
      r = compress(&workSink, &working, quality);
      if (Failed(r)) break;
      if (working.size > targetBytes) {
        highQuality = quality;
      } else {
        // The trial becomes the best fit; the old best fit's memory is reused for the next one.
        JpegMemoryBuffer t = low;
        low = working;
        working = t;
        lowQuality = quality;
      }
      quality = (highQuality + lowQuality) / 2;
    }
    winner = &low;
    winnerQuality = lowQuality;
  }
  if (Succeeded(r)) t_lastSearch.chosen = winnerQuality;
  if (Succeeded(r) && !WriteBytes(winner->data, winner->size)) r = RG_E_WRITE;
  FreeJpegMemory(&low);
  FreeJpegMemory(&working);
  return r;
}
