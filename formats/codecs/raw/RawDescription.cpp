// The key/value tokenizer and the parser of raw image descriptions.
#include <cstring>

#include "formats/codecs/raw/RawCodec.h"

#include "platform/WString.h"

namespace {

// Because "=" and ";" are separators, "width = 10;" reads as the two tokens "width" and "10".
// Braces are not separators, so "RawImage{" is a single token.
inline bool IsSeparator(char c) {
  return c == 0 || c == '\t' || c == '\n' || c == '\r' || c == ' ' || c == ';' || c == '=';
}

// Copies at most max characters of src (NUL-terminated) into dst[max + 1].
void CopyText(char* dst, const char* src, size_t max) {
  // Longer text is cut, not refused: a 600-character name keeps its first 511 characters when max
  // is 511.
  size_t n = std::strlen(src);
  if (n > max) n = max;
  std::memcpy(dst, src, n);
  dst[n] = 0;
}

}  // namespace

// ---- KeyValueTokenizer --------------------------------------------------------------------------

KeyValueTokenizer::KeyValueTokenizer(const char* begin, const char* end, size_t maxToken)
    : pos_(begin),
      end_(begin && end >= begin ? end : begin),
      maxToken_(maxToken < kMaxTokenLimit ? maxToken : kMaxTokenLimit) {
  token_[0] = 0;
}

// Separators and comments may alternate any number of times. A line comment stops before its LF or
// CR, and the next pass skips that as a separator.
void KeyValueTokenizer::SkipSeparatorsAndComments() {
  while (pos_ < end_) {
    if (IsSeparator(*pos_)) {
      ++pos_;
    } else if (*pos_ == '/' && end_ - pos_ >= 2 && pos_[1] == '/') {
      while (pos_ < end_ && *pos_ != '\n' && *pos_ != '\r') ++pos_;
    } else if (*pos_ == '/' && end_ - pos_ >= 2 && pos_[1] == '*') {
      pos_ += 2;
      while (pos_ < end_ && !(*pos_ == '*' && end_ - pos_ >= 2 && pos_[1] == '/')) ++pos_;
      pos_ = end_ - pos_ >= 2 ? pos_ + 2 : end_;
    } else {
      break;
    }
  }
}

bool KeyValueTokenizer::ReadToken(const char** text, size_t* length, bool* quoted) {
  // pos_ is null only when the constructor was given a null begin.
  if (!pos_) return false;
  SkipSeparatorsAndComments();
  if (pos_ >= end_) return false;
  size_t n = 0;
  bool q = false;
  if (*pos_ == '"') {
    q = true;
    ++pos_;
    while (pos_ < end_ && *pos_ != '"') {
      // The length is checked before each store, so token_ never takes more than maxToken_
      // characters plus the NUL (maxToken_ is at most kMaxTokenLimit).
      if (n >= maxToken_) return false;
      token_[n++] = *pos_++;
    }
    if (pos_ >= end_) return false;  // no closing quote
    ++pos_;
  } else {
    while (pos_ < end_ && !IsSeparator(*pos_) &&
           !(*pos_ == '/' && end_ - pos_ >= 2 && (pos_[1] == '/' || pos_[1] == '*'))) {
      if (n >= maxToken_) return false;
      token_[n++] = *pos_++;
    }
  }
  token_[n] = 0;
  if (text) *text = token_;
  if (length) *length = n;
  if (quoted) *quoted = q;
  return true;
}

// Any token other than the four words sets false but still returns true; false only when no token
// could be read.
bool KeyValueTokenizer::ReadBool(bool* value) {
  const char* t = nullptr;
  if (!ReadToken(&t, nullptr, nullptr)) return false;
  *value = plat::EqualAsciiNoCase(t, "on") || plat::EqualAsciiNoCase(t, "1") || plat::EqualAsciiNoCase(t, "true") ||
           plat::EqualAsciiNoCase(t, "yes");
  return true;
}

// Examples: "1AH" is hexadecimal and gives 26, stopping at the final "H"; "12abc" gives 12; "-FFh"
// gives -255; "H" alone or an empty quoted token gives 0.
bool KeyValueTokenizer::ReadInteger(int64_t* value) {
  const char* t = nullptr;
  size_t n = 0;
  if (!ReadToken(&t, &n, nullptr)) return false;
  bool negative = false;
  size_t i = 0;
  if (i < n && (t[i] == '-' || t[i] == '+')) negative = t[i++] == '-';
  const bool hex = n > 0 && (t[n - 1] == 'H' || t[n - 1] == 'h');
  constexpr int64_t kLimit = int64_t{1} << 40;
  int64_t v = 0;
  for (; i < n; ++i) {
    const char c = t[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (hex && c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (hex && c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      break;
    v = v * (hex ? 16 : 10) + digit;
    // Clamping after each digit keeps v at most 2^40, so the next v x 16 + 15 cannot overflow
    // int64_t.
    if (v > kLimit) v = kLimit;
  }
  *value = negative ? -v : v;
  return true;
}

// ---- descriptions -------------------------------------------------------------------------------

namespace {

// The channel place of a block name; -1 for names that are read and ignored. *kind: 1 colour,
// 2 luminance-chroma, 0 other.
int ChannelIndex(const char* name, int* kind) {
  *kind = 0;
  // "L" and "I" take the grey place with kind 0. Blue and "Y", green and "Cb", and red and "Cr"
  // share places 0, 1 and 2.
  if (!std::strcmp(name, "L") || !std::strcmp(name, "I")) return 0;
  if (!std::strcmp(name, "Y")) return *kind = 2, 0;
  if (!std::strcmp(name, "Cb")) return *kind = 2, 1;
  if (!std::strcmp(name, "Cr")) return *kind = 2, 2;
  if (!std::strcmp(name, "B")) return *kind = 1, 0;
  if (!std::strcmp(name, "G")) return *kind = 1, 1;
  if (!std::strcmp(name, "R")) return *kind = 1, 2;
  if (!std::strcmp(name, "A")) return 3;
  return -1;
}

// A channel block after its "{": "file", "start", "delta" up to "}".
bool ParseBlock(KeyValueTokenizer& tok, raw::Channel* ch) {
  for (;;) {
    const char* t = nullptr;
    if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
    if (!std::strcmp(t, "}")) return true;
    if (!std::strcmp(t, "file")) {
      if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
      if (ch) {
        CopyText(ch->file, t, raw::kMaxNameLength);
        ch->hasFile = true;
      }
    } else if (!std::strcmp(t, "start")) {
      int64_t v = 0;
      if (!tok.ReadInteger(&v)) return false;
      if (ch) ch->start = v;
    } else if (!std::strcmp(t, "delta")) {
      int64_t v = 0;
      if (!tok.ReadInteger(&v)) return false;
      if (ch) {
        ch->delta = v;
        ch->hasDelta = true;
      }
    } else {
      // An unknown key and its value.
      if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
    }
  }
}

}  // namespace

bool raw::ParseDescription(const uint8_t* data, size_t size, Description* out) {
  if (!data || !out) return false;
  *out = Description();
  const char* text = reinterpret_cast<const char*>(data);
  // Tokens are limited to kMaxNameLength characters; a longer token makes the whole parse fail.
  KeyValueTokenizer tok(text, text + size, kMaxNameLength);
  const char* t = nullptr;
  if (!tok.ReadToken(&t, nullptr, nullptr) || std::strcmp(t, "RawImage") != 0) return false;
  if (!tok.ReadToken(&t, nullptr, nullptr) || std::strcmp(t, "{") != 0) return false;
  for (;;) {
    // Text that ends before the closing "}" fails the parse.
    if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
    if (!std::strcmp(t, "}")) break;
    if (!std::strcmp(t, "width") || !std::strcmp(t, "height")) {
      // Values are stored as read, negative or zero included; ranges are checked by the reader.
      int64_t* target = t[0] == 'w' ? &out->width : &out->height;
      if (!tok.ReadInteger(target)) return false;
    } else if (!std::strcmp(t, "format")) {
      if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
      if (!std::strcmp(t, "uint8"))
        out->sampleSize = 1;
      else if (!std::strcmp(t, "uint16"))
        out->sampleSize = 2;
      else if (!std::strcmp(t, "float32"))
        out->sampleSize = 4;
      else
        return false;
    } else if (!std::strcmp(t, "name") || !std::strcmp(t, "copyright") ||
               !std::strcmp(t, "comment")) {
      char* target = t[0] == 'n' ? out->name : t[1] == 'o' && t[2] == 'p' ? out->copyright
                                                                          : out->comment;
      if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
      CopyText(target, t, kMaxTextLength);
    } else if (!std::strcmp(t, "file")) {
      if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
      CopyText(out->file, t, kMaxNameLength);
      out->hasFile = true;
    } else {
      // A channel block, or an unknown key with its value.
      char name[kMaxNameLength + 1];
      // The key is copied because t points into the tokenizer's buffer, which the next ReadToken
      // overwrites.
      CopyText(name, t, kMaxNameLength);
      if (!tok.ReadToken(&t, nullptr, nullptr)) return false;
      // A value other than "{" means the pair was an unknown key and its value, both skipped.
      if (std::strcmp(t, "{") != 0) continue;
      int kind = 0;
      const int index = ChannelIndex(name, &kind);
      Channel* ch = nullptr;
      if (index >= 0) {
        // These counts grow for every block, so two "R" blocks count twice even though they share
        // one channel.
        if (kind == 1) ++out->colourBlocks;
        if (kind == 2) ++out->yccBlocks;
        // A block whose place is already taken reuses that channel, and its later keys overwrite
        // the earlier ones; "B" after "L" fills the same channel. Places run from 0 to 3, so at
        // most four channels exist.
        for (uint32_t i = 0; i < out->channelCount; ++i)
          if (out->channels[i].index == static_cast<uint32_t>(index)) ch = &out->channels[i];
        if (!ch && out->channelCount < 4) {
          ch = &out->channels[out->channelCount++];
          ch->index = static_cast<uint32_t>(index);
        }
      }
      // With a null ch, an ignored name's block is still read to its "}" and then dropped.
      if (!ParseBlock(tok, ch)) return false;
    }
  }
  // Anything after the closing brace is not read.
  return true;
}
