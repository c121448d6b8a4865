// Writing raw image descriptions: the description goes to the writer's own file; the samples go
// to plain files named after the output path with the channel letters as extension (one file for
// all channels, or one per channel with "Separated"), rows from the top, samples in R, G, B, A
// order as the image holds them (little-endian 16-bit integers and floats).
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

#include "core/text/TextConvert.h"
#include "formats/codecs/raw/RawCodec.h"
#include "platform/File.h"
#include "platform/WString.h"

namespace {

// The sample file beside target: its extension (or, without one, nothing) replaced by "." and
// letters.
plat::WString SamplePath(const char16_t* target, const char* letters) {
  plat::WString path(target);
  size_t nameStart = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == u'/' || path[i] == u'\\') nameStart = i + 1;
  const size_t dot = path.rfind(u'.');
  if (dot != plat::WString::npos && dot > nameStart) path.resize(dot);
  path.push_back(u'.');
  for (const char* c = letters; *c; ++c) path.push_back(static_cast<char16_t>(*c));
  return path;
}

// The file name of path, without its folder, as UTF-8.
std::string FileNameUtf8(const plat::WString& path) {
  size_t nameStart = 0;
  for (size_t i = 0; i < path.size(); ++i)
    if (path[i] == u'/' || path[i] == u'\\') nameStart = i + 1;
  return plat::ToUtf8(plat::WStringView(path).substr(nameStart));
}

// Channels and sample size of a written colour format; false for one the writer does not take.
bool Layout(ColorFormat flag, uint32_t* channels, uint32_t* sample, PixelFormat* format) {
  switch (flag) {
    case CF_GRAY8: *channels = 1, *sample = 1, *format = PF_L; return true;
    case CF_GRAY16: *channels = 1, *sample = 2, *format = PF_WL; return true;
    case CF_GRAYF: *channels = 1, *sample = 4, *format = PF_FL; return true;
    case CF_RGB24: *channels = 3, *sample = 1, *format = PF_BGRA; return true;
    case CF_RGB48: *channels = 3, *sample = 2, *format = PF_WBGRA; return true;
    case CF_RGBF: *channels = 3, *sample = 4, *format = PF_FBGRA; return true;
    case CF_RGBA32: *channels = 4, *sample = 1, *format = PF_BGRA; return true;
    case CF_RGBA64: *channels = 4, *sample = 2, *format = PF_WBGRA; return true;
    case CF_RGBAF: *channels = 4, *sample = 4, *format = PF_FBGRA; return true;
    default: return false;
  }
}

bool IsSeparated(uint32_t channels, const char16_t* optionName) {
  return channels > 1 && optionName && std::u16string_view(optionName) == u"Separated";
}

const char* const kLetters[4] = {"R", "G", "B", "A"};

// The sample files of a description at target: one for all channels (.L, .RGB, .RGBA), or one per
// channel (.R, .G, .B, .A) when separated.
void SamplePaths(const char16_t* target, uint32_t channels, bool separated,
                 std::vector<plat::WString>* out) {
  if (!separated) {
    out->push_back(SamplePath(target, channels == 1 ? "L" : channels == 3 ? "RGB" : "RGBA"));
    return;
  }
  for (uint32_t c = 0; c < channels; ++c) out->push_back(SamplePath(target, kLetters[c]));
}

}  // namespace

void RawSampleFiles(const char16_t* path, const char16_t* optionName, ColorFormat flag,
                    std::vector<plat::WString>* out) {
  uint32_t channels = 0, sample = 0;
  PixelFormat format = PF_SOURCE;
  if (!path || !out || !Layout(flag, &channels, &sample, &format)) return;
  SamplePaths(path, channels, IsSeparated(channels, optionName), out);
}

EngineResult rg_raw_Writer::WriteImage(rgImage* image, const char16_t* optionName,
                                       ColorFormat flag, uint32_t /*bitsPerPixel*/,
                                       int32_t /*optionValue*/, int32_t /*passThrough*/) {
  if (!image) return RG_E_INVALIDARG;
  uint32_t channels = 0, sample = 0;
  PixelFormat format = PF_SOURCE;
  if (!Layout(flag, &channels, &sample, &format)) return RG_E_COLORFORMAT;
  if (image->Format() != format) return RG_E_INVALIDARG;
  const bool separated = IsSeparated(channels, optionName);

  // The place of each channel in the image's pixel (B, G, R, A).
  static const uint32_t kPlace[4] = {2, 1, 0, 3};

  // 1. The description.
  char line[600];
  auto put = [&](const char* text) { return WriteBytes(text, std::strlen(text)); };
  auto putLine = [&](const char* format, auto... args) {
    std::snprintf(line, sizeof line - 2, format, args...);
    std::strcat(line, "\r\n");
    return put(line);
  };
  const uint32_t width = image->Width(), height = image->Height();
  bool ok = putLine("RawImage {") && putLine("\twidth %u;", width) &&
            putLine("\theight %u;", height) &&
            putLine("\tformat %s;", sample == 1 ? "uint8" : sample == 2 ? "uint16" : "float32");
  if (rgITextInfo* info = image->GetTextInfo()) {
    const struct {
      TextField field;
      const char* key;
    } texts[] = {{TF_TITLE, "name"}, {TF_COPYRIGHT, "copyright"}, {TF_COMMENT, "comment"}};
    for (const auto& t : texts) {
      if (!ok || !info->Has(t.field)) continue;
      char narrow[512];
      Utf16ToCp1252(narrow, info->Get(t.field), sizeof narrow, -1);
      // The description has no escape for a double quote inside quoted text.
      for (char* c = narrow; *c; ++c)
        if (*c == '"') *c = '\'';
      ok = putLine("\t%s \"%s\";", t.key, narrow);
    }
  }
  std::vector<plat::WString> paths;
  SamplePaths(GetPath(), channels, separated, &paths);
  if (!separated) {
    ok = ok && putLine("\tfile \"%s\";", FileNameUtf8(paths[0]).c_str());
    for (uint32_t c = 0; ok && c < channels; ++c) {
      ok = putLine("\t%s {", channels == 1 ? "L" : kLetters[c]) &&
           putLine("\t\tstart %u;", c * sample) && putLine("\t\tdelta %u;", sample * channels) &&
           putLine("\t}");
    }
  } else {
    for (uint32_t c = 0; ok && c < channels; ++c) {
      ok = putLine("\t%s {", kLetters[c]) &&
           putLine("\t\tfile \"%s\";", FileNameUtf8(paths[c]).c_str()) && putLine("\t}");
    }
  }
  ok = ok && putLine("}");
  if (!ok) return RG_E_WRITE;

  // 2. The sample files, written beside their places and put there together with the
  // description only when every one of them was written completely.
  const uint32_t pixelBytes = BytesPerPixel(format);
  const uint32_t files = separated ? channels : 1;
  const uint32_t perFile = separated ? 1 : channels;
  const size_t rowBytes = size_t{width} * perFile * sample;
  std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[rowBytes]);
  if (!row) return RG_E_OUTOFMEMORY;
  for (uint32_t f = 0; f < files; ++f) {
    plat::File* file = CreateCompanionFile(paths[f].c_str());
    if (!file) return RG_E_CREATE;
    for (uint32_t y = 0; y < height; ++y) {
      const uint8_t* src = image->RowBytes(y);
      uint8_t* out = row.get();
      for (uint32_t x = 0; x < width; ++x) {
        const uint8_t* px = src + size_t{x} * pixelBytes;
        for (uint32_t k = 0; k < perFile; ++k) {
          const uint32_t c = separated ? f : k;
          const uint32_t place = channels == 1 ? 0 : kPlace[c];
          std::memcpy(out, px + size_t{place} * sample, sample);
          out += sample;
        }
      }
      if (!file->Write(row.get(), rowBytes)) {
        NoteSystemError(errno);
        return RG_E_WRITE;
      }
    }
  }
  return RG_OK;
}
