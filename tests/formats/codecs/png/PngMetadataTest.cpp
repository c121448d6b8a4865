// Text, XMP and EXIF metadata of PNG files: the keyword table, the rules of iTXt chunks, and
// files whose metadata exiftool wrote.
#include <gtest/gtest.h>

#include <string>

#include "PngTestUtil.h"

namespace pngtest {
namespace {

// Builds small PNG files around chosen metadata chunks, decodes them, and checks which text field
// each chunk fills. Pixel and WithChunks give every case the same valid 1x1 picture, so only the
// metadata differs; Itxt and Textc build the tEXt and iTXt bodies that go in the middle. The tests
// cover the keyword lookup, how tEXt, iTXt and XMP chunks fill or replace fields, and a file that
// external tools wrote.
Bytes Pixel() { return Deflate(Unfiltered({{0}})); }

// The chunks are placed after IHDR and before IDAT, in the given order, so cases about a later
// chunk replacing an earlier one depend on this order.
Bytes WithChunks(const std::vector<Bytes>& middle) {
  std::vector<Bytes> chunks = {Chunk("IHDR", Ihdr(1, 1, 8, 0))};
  chunks.insert(chunks.end(), middle.begin(), middle.end());
  chunks.push_back(Chunk("IDAT", Pixel()));
  chunks.push_back(Chunk("IEND", {}));
  return File(chunks);
}

// An iTXt chunk: keyword, compression flag, method, language, translated keyword, text.
Bytes Itxt(const std::string& keyword, uint8_t compressed, const std::string& language,
           const std::string& text) {
  // The keyword ends with a NUL, then come the compression flag and a compression method of 0.
  Bytes d = Text(keyword);
  d.push_back(0);
  d.push_back(compressed);
  d.push_back(0);
  // The language tag also ends with a NUL; a chunk without it is tested separately below.
  Bytes l = Text(language);
  d.insert(d.end(), l.begin(), l.end());
  d.push_back(0);
  d.push_back(0);  // empty translated keyword
  Bytes t = Text(text);
  d.insert(d.end(), t.begin(), t.end());
  return Chunk("iTXt", d);
}

// std::string(1, '\0') puts the NUL separator into the body; a "\0" inside a string literal would
// end the string there.
Bytes Textc(const std::string& keyword, const std::string& text) {
  return Chunk("tEXt", Text(keyword + std::string(1, '\0') + text));
}

// Matching ignores case but needs the whole keyword: "Titles" and "Titl" both give
// kTextFieldCount, which means no field.
TEST(PngText, KeywordTableIgnoresCase) {
  EXPECT_EQ(MapPngTextKeyword("Title"), TF_TITLE);
  EXPECT_EQ(MapPngTextKeyword("AUTHOR"), TF_AUTHOR);
  EXPECT_EQ(MapPngTextKeyword("description"), TF_COMMENT);
  EXPECT_EQ(MapPngTextKeyword("Copyright"), TF_COPYRIGHT);
  EXPECT_EQ(MapPngTextKeyword("creation time"), TF_DATECREATED);
  EXPECT_EQ(MapPngTextKeyword("Source"), TF_SOURCE);
  EXPECT_EQ(MapPngTextKeyword("Comment"), kTextFieldCount);  // the reader adds it by itself
  EXPECT_EQ(MapPngTextKeyword("Titles"), kTextFieldCount);
  EXPECT_EQ(MapPngTextKeyword("Titl"), kTextFieldCount);
}

// By these cases, an iTXt tagged "de" only fills an empty field, while "en-GB" and "nl" replace a
// tEXt value already read.
TEST(PngText, ChunksFillTheirFields) {
  struct Case {
    const char* name;
    std::vector<Bytes> chunks;
    TextField field;
    std::u16string expected;
  } cases[] = {
      {"tEXt in Windows-1252", {Textc("Title", "Caf\xE9 \x80")}, TF_TITLE, u"Café €"},
      {"Comment keyword", {Textc("comment", "remark")}, TF_COMMENT, u"remark"},
      {"later chunk replaces", {Textc("Author", "A"), Textc("Author", "B")}, TF_AUTHOR, u"B"},
      {"unknown keyword skipped", {Textc("Software", "x")}, TF_SOURCE, u""},
      {"empty keyword skipped", {Chunk("tEXt", Text(std::string("\0abc", 4)))}, TF_TITLE, u"test"},
      {"no text behind the keyword", {Chunk("tEXt", Text(std::string("Source\0", 7)))}, TF_SOURCE, u""},
      {"iTXt in UTF-8", {Itxt("Copyright", 0, "", "\xC2\xA9 \xE6\x97\xA5")}, TF_COPYRIGHT, u"© 日"},
      {"compressed iTXt ignored", {Itxt("Source", 1, "", "xx")}, TF_SOURCE, u""},
      {"de does not replace", {Textc("Title", "Old"), Itxt("Title", 0, "de", "Neu")}, TF_TITLE, u"Old"},
      {"en replaces", {Textc("Title", "Old"), Itxt("Title", 0, "en-GB", "New")}, TF_TITLE, u"New"},
      {"nl replaces", {Textc("Title", "Old"), Itxt("Title", 0, "nl", "Nieuw")}, TF_TITLE, u"Nieuw"},
      {"de sets an empty field", {Itxt("Title", 0, "de", "Neu")}, TF_TITLE, u"Neu"},
      {"language tag without its NUL skipped",
       {Chunk("iTXt", Text(std::string("Author\0\0\0de", 11)))}, TF_AUTHOR, u""},
      {"XMP packet in iTXt",
       {Itxt("XML:com.adobe.xmp", 0, "",
             "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
             "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'><rdf:Description "
             "xmlns:dc='http://purl.org/dc/elements/1.1/'><dc:creator><rdf:Seq><rdf:li>Xmp "
             "Person</rdf:li></rdf:Seq></dc:creator></rdf:Description></rdf:RDF></x:xmpmeta>")},
       TF_AUTHOR, u"Xmp Person"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case is decoded as a file of its own, so no field carries over from the case before.
    Decoded d = Decode(WithChunks(c.chunks));
    ASSERT_EQ(d.read, RG_OK);
    // Without a title the framework takes the file title ("test" of test.png).
    EXPECT_EQ(d.Field(c.field), c.expected);
  }
}

TEST(PngText, MetadataWrittenByExiftool) {
  PNG_REQUIRE_TOOL("exiftool");
  PNG_REQUIRE_TOOL("convert-im6.q16");
  TempDir dir;
  const std::string path = dir.Sys("meta.png");
  // Makes an 8x8 red file for exiftool to add metadata to.
  ASSERT_TRUE(RunShell("convert-im6.q16 -size 8x8 xc:red " + path));
  // eXIf (Artist, Model), iTXt XMP (dc:title) and tEXt (Copyright, Source).
  ASSERT_TRUE(RunShell("exiftool -q -overwrite_original -EXIF:Artist='Ann Exif' -EXIF:Model=Cam1 "
                       "-XMP-dc:Title='Xmp title' -PNG:Copyright='(c) me' -PNG:Source=Scanner " +
                       path));
  // The chunks are checked before decoding, so a failure here shows what exiftool wrote rather
  // than what the reader did.
  const std::vector<ChunkRecord> chunks = ListChunks(ReadFileBytes(path));
  bool exif = false, xmp = false;
  for (const ChunkRecord& c : chunks) {
    exif |= c.type == "eXIf";
    xmp |= c.type == "iTXt";
  }
  ASSERT_TRUE(exif && xmp) << "exiftool wrote no eXIf or no XMP chunk";
  Decoded d = DecodeFile(path);
  ASSERT_EQ(d.read, RG_OK);
  EXPECT_EQ(d.Field(TF_AUTHOR), u"Ann Exif");
  EXPECT_EQ(d.Field(TF_MODEL), u"Cam1");
  EXPECT_EQ(d.Field(TF_TITLE), u"Xmp title");
  EXPECT_EQ(d.Field(TF_COPYRIGHT), u"(c) me");
  EXPECT_EQ(d.Field(TF_SOURCE), u"Scanner");
}

}  // namespace
}  // namespace pngtest
