// Raw image descriptions: the "raw" entry "Raw image description file". A description is a small
// text file that says where the samples of an image lie in one or more other files (size, sample
// type, and per channel a file, a start offset and a step between samples). The reader gathers
// the samples; the writer writes plain sample files and a description that points to them.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "formats/framework/FileReader.h"
#include "formats/framework/FileWriter.h"
#include "formats/framework/FormatRegistry.h"

// Registers "raw" (reader and writer). Called once by RegisterAllFormats.
void RegisterRawFormat();
const FormatEntry* GetRawEntry();

// The sample files a write to path with the option and the colour format makes beside the
// description (appended to *out); nothing for a colour format the writer does not take.
void RawSampleFiles(const char16_t* path, const char16_t* optionName, ColorFormat flag,
                    std::vector<plat::WString>* out);

// Signature test: the bytes parse as a description. 0 or RG_E_UNKNOWNFORMAT.
EngineResult ProbeRaw(rgIMemoryShare* source);

// A cursor over 8-bit key/value text. Separators are NUL, TAB, LF, CR, blank, ";" and "=";
// "//" starts a comment to the end of the line and "/*" one up to "*/".
class KeyValueTokenizer {
 public:
  static constexpr size_t kMaxTokenLimit = 1023;

  // maxToken: the longest token accepted (at most kMaxTokenLimit).
  KeyValueTokenizer(const char* begin, const char* end, size_t maxToken);

  // Skips separators and comments, then reads a token up to the next separator or comment start;
  // a token that begins with a double quote runs to the closing one (separators inside are kept)
  // and is given without the quotes. *text points to the NUL-terminated token (valid until the
  // next call). False when no token is left, a token is longer than the maximum, or a quote is
  // not closed.
  bool ReadToken(const char** text, size_t* length, bool* quoted);
  // The next token as a flag: "On", "1", "true" or "yes" (any case) give true, others false.
  bool ReadBool(bool* value);
  // The next token as an integer: an optional sign, then decimal digits, or hexadecimal ones when
  // the token ends in "H" or "h"; reading stops at the first character that is no digit of the
  // base. Magnitudes are held to 2^40.
  bool ReadInteger(int64_t* value);

 private:
  void SkipSeparatorsAndComments();

  const char* pos_;
  const char* end_;
  size_t maxToken_;
  char token_[kMaxTokenLimit + 1];
};

namespace raw {

inline constexpr size_t kMaxNameLength = 511;   // file names and other tokens
inline constexpr size_t kMaxTextLength = 100;   // name, copyright and comment

struct Channel {
  uint32_t index = 0;        // place in the pixel: 0 B (or grey, Y), 1 G (Cb), 2 R (Cr), 3 A
  bool hasFile = false;
  char file[kMaxNameLength + 1] = {};
  int64_t start = 0;
  bool hasDelta = false;
  int64_t delta = 0;
};

struct Description {
  int64_t width = 0;
  int64_t height = 0;
  uint32_t sampleSize = 1;   // 1 uint8, 2 uint16, 4 float32
  char name[kMaxTextLength + 1] = {};
  char copyright[kMaxTextLength + 1] = {};
  char comment[kMaxTextLength + 1] = {};
  bool hasFile = false;
  char file[kMaxNameLength + 1] = {};
  Channel channels[4];
  uint32_t channelCount = 0;
  uint32_t colourBlocks = 0;  // "R", "G", "B" blocks read
  uint32_t yccBlocks = 0;     // "Y", "Cb", "Cr" blocks read
};

// Parses a description ("RawImage { ... }"). False when it does not parse.
bool ParseDescription(const uint8_t* data, size_t size, Description* out);

}  // namespace raw

class rg_raw_Reader : public rgFileReaderX {
 public:
  rg_raw_Reader(rgIMemoryShare* source, const FormatEntry* entry) : rgFileReaderX(source, entry) {}

 protected:
  ~rg_raw_Reader() override;

  EngineResult ReadHeader(const uint8_t* abortFlag) override;
  EngineResult Decode(rgImage* image, bool reduced, rgIProgress* progress,
                      const uint8_t* abortFlag) override;
  // The pixels are in the sample files the description names.
  bool PixelsComeFromSource() const override { return false; }
  // Every channel's samples lie inside its file, and a large picture is backed by sample data in
  // proportion to its size: 0, RG_E_OPEN (a sample file that cannot be opened, or one named
  // outside the description's folder) or RG_E_CORRUPT.
  EngineResult CheckSamples() const;

 private:
  raw::Description* description_ = nullptr;  // owned
};

class rg_raw_Writer : public rgFileWriterX {
 public:
  rg_raw_Writer(const char16_t* path, const FormatEntry* entry) : rgFileWriterX(path, entry) {}

 protected:
  ~rg_raw_Writer() override = default;

  EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                          uint32_t bitsPerPixel, int32_t optionValue, int32_t passThrough) override;
};
