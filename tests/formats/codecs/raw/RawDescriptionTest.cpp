// The key/value tokenizer and the description parser.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/codecs/raw/RawCodec.h"

namespace {

// Parses text through ParseDescription into a freshly allocated Description and returns it even
// when parsing fails, so ok, not the pointer, tells whether parsing succeeded.
std::unique_ptr<raw::Description> Parse(const std::string& text, bool* ok) {
  auto d = std::make_unique<raw::Description>();
  *ok = raw::ParseDescription(reinterpret_cast<const uint8_t*>(text.data()), text.size(), d.get());
  return d;
}

}  // namespace

TEST(RawTokenizer, TokensSeparatorsQuotesAndComments) {
  const std::string text =
      "a=b;c\td\r\n// line comment\n\"q x;y=z\" /* block\n comment */e//tail\n f/*x*/g";
  // The last argument is the longest token accepted; 511 leaves room for every token here.
  KeyValueTokenizer tok(text.data(), text.data() + text.size(), 511);
  const char* t = nullptr;
  size_t n = 0;
  bool quoted = false;
  std::vector<std::string> got;
  std::vector<bool> quotes;
  while (tok.ReadToken(&t, &n, &quoted)) {
    got.emplace_back(t, n);
    quotes.push_back(quoted);
  }
  EXPECT_EQ(got, (std::vector<std::string>{"a", "b", "c", "d", "q x;y=z", "e", "f", "g"}));
  EXPECT_EQ(quotes, (std::vector<bool>{false, false, false, false, true, false, false, false}));
}

TEST(RawTokenizer, FailingTokens) {
  struct Case {
    std::string text;
    size_t max;
  } cases[] = {
      {"", 511}, {" ;; // only a comment", 511}, {"/* unclosed comment", 511},
      {"\"unclosed quote", 511}, {"abcdef", 5}, {"\"abcdef\"", 5},
  };
  // Every case must fail on its first token: nothing at all, only separators and a comment, an
  // unclosed comment or quote, or six characters against a limit of 5, counted inside the quotes
  // as well.
  for (const Case& c : cases) {
    KeyValueTokenizer tok(c.text.data(), c.text.data() + c.text.size(), c.max);
    const char* t = nullptr;
    EXPECT_FALSE(tok.ReadToken(&t, nullptr, nullptr)) << c.text;
  }
  // Five characters against a limit of 5 pass, so the limit is inclusive.
  KeyValueTokenizer exact("abcde", "abcde" + 5, 5);
  const char* t = nullptr;
  EXPECT_TRUE(exact.ReadToken(&t, nullptr, nullptr));
}

TEST(RawTokenizer, IntegersAndFlags) {
  const struct {
    const char* text;
    int64_t value;
  } ints[] = {
      {"10H", 16}, {"1fh", 31}, {"FFH", 255}, {"-5", -5}, {"+7", 7}, {"12abc", 12},
      {"-20h", -32}, {"x", 0}, {"99999999999999999999", int64_t{1} << 40},
  };
  // A trailing H or h reads the digits as hex ("-20h" is -32), digits stop at the first other
  // character ("12abc" is 12), no digits at all still succeed with 0, and the 20-digit number is
  // held at 1 << 40.
  for (const auto& c : ints) {
    KeyValueTokenizer tok(c.text, c.text + std::strlen(c.text), 511);
    int64_t v = -1;
    ASSERT_TRUE(tok.ReadInteger(&v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
  const struct {
    const char* text;
    bool value;
  } flags[] = {{"On", true}, {"1", true}, {"TRUE", true}, {"yes", true},
               {"off", false}, {"0", false}, {"y", false}};
  // On, TRUE, yes and 1 read true whatever their letter case; "y" is accepted but reads false.
  for (const auto& c : flags) {
    KeyValueTokenizer tok(c.text, c.text + std::strlen(c.text), 511);
    bool v = !c.value;
    ASSERT_TRUE(tok.ReadBool(&v)) << c.text;
    EXPECT_EQ(v, c.value) << c.text;
  }
}

TEST(RawDescriptionParse, Blocks) {
  bool ok = false;
  // Both "width = 3" and "height 2" set a key; Z and unknownKey are skipped, the second R block
  // merges into the first, and L adds no fifth channel.
  auto d = Parse(
      "RawImage {\n"
      "  width = 3; height 2 // comment\n"
      "  format float32; /* block\n comment */\n"
      "  file \"all.bin\";\n"
      "  name \"N\"; copyright \"C\"; comment \"Text; with separators\";\n"
      "  R { start 0; delta 12; }\n"
      "  G { start 4 }\n"
      "  Z { start 99 }\n"         // read and ignored
      "  R { start 10H }\n"        // updates the R block
      "  unknownKey 5;\n"
      "  B { file \"b.bin\"; }\n"
      "  A { }\n"
      "  L { }\n"                  // a fifth kept place would be channel 0 again: updates B
      "}\n",
      &ok);
  ASSERT_TRUE(ok);
  EXPECT_EQ(d->width, 3);
  EXPECT_EQ(d->height, 2);
  // float32 gives samples of 4 bytes.
  EXPECT_EQ(d->sampleSize, 4u);
  EXPECT_STREQ(d->file, "all.bin");
  EXPECT_STREQ(d->name, "N");
  EXPECT_STREQ(d->copyright, "C");
  EXPECT_STREQ(d->comment, "Text; with separators");
  ASSERT_EQ(d->channelCount, 4u);
  EXPECT_EQ(d->channels[0].index, 2u);
  // The second R block replaced start 0 with 10H, which is 16, while the first block's delta 12
  // stays.
  EXPECT_EQ(d->channels[0].start, 16);
  EXPECT_EQ(d->channels[0].delta, 12);
  EXPECT_EQ(d->channels[1].index, 1u);
  EXPECT_FALSE(d->channels[1].hasDelta);
  EXPECT_EQ(d->channels[2].index, 0u);
  EXPECT_STREQ(d->channels[2].file, "b.bin");
  EXPECT_EQ(d->channels[3].index, 3u);
  EXPECT_EQ(d->colourBlocks, 4u);
  EXPECT_EQ(d->yccBlocks, 0u);
}

TEST(RawDescriptionParse, TextIsCutAt100Characters) {
  bool ok = false;
  auto d = Parse("RawImage { comment \"" + std::string(150, 'x') + "\" L { } }", &ok);
  ASSERT_TRUE(ok);
  // The 150-character comment is stored as its first 100 characters.
  EXPECT_EQ(std::string(d->comment), std::string(100, 'x'));
}

TEST(RawDescriptionParse, Refused) {
  // Refused: empty text, "Rawimage" in the wrong letter case, a missing or unclosed brace, format
  // int8, an unclosed channel block, and keys without a value.
  for (const char* text : {
           "", "Rawimage { }", "RawImage", "RawImage width 1", "RawImage { width 1",
           "RawImage { format int8; }", "RawImage { R { start 1 }", "RawImage { file }",
           "RawImage { width }",
       }) {
    bool ok = true;
    // Only ok is checked; the returned description is dropped.
    Parse(text, &ok);
    EXPECT_FALSE(ok) << text;
  }
}
