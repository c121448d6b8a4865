// The batch log and the HTML index.
#include "app/BatchLog.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "AppTestSupport.h"
#include "app/AppServices.h"

namespace {

using apptest::AppTest;
using plat::WString;
namespace fs = std::filesystem;

// Sets only the date and the hour and minute. The value-initialization leaves every other field
// zero, so each expectation depends on these five numbers alone.
plat::LocalTime At(int year, int month, int day, int hour, int minute) {
  plat::LocalTime t{};
  t.year = year;
  t.month = month;
  t.day = day;
  t.hour = hour;
  t.minute = minute;
  return t;
}

TEST(LogDateLineTest, ReadsAsTheLogHasAlwaysWrittenIt) {
  // The day and the hour have no leading zero and the minute always has two digits, so 9:05 stays
  // "9:05". The hours run 0 to 23: midnight is "0:00" and 23:59 is kept as it is.
  EXPECT_EQ(FormatLogDateLine(At(2024, 1, 3, 9, 5)), "-- 3 Januari 2024, 9:05 --");
  EXPECT_EQ(FormatLogDateLine(At(2023, 12, 31, 23, 59)), "-- 31 December 2023, 23:59 --");
  EXPECT_EQ(FormatLogDateLine(At(2025, 7, 14, 0, 0)), "-- 14 July 2025, 0:00 --");
}

class BatchLogTest : public AppTest {};

// The first Open writes the "Calvix log file" header and a blank line before its date line. The
// second Open finds the file and appends to it, so the header appears only once.
TEST_F(BatchLogTest, AFirstBatchCreatesTheLogAndLaterOnesAppend) {
  const WString folder = plat::FromUtf8(root_ + "/logs");
  fs::create_directories(root_ + "/logs");
  {
    LogFile log;
    ASSERT_TRUE(log.Open(folder.c_str(), u"Calvix", At(2024, 1, 3, 9, 5)));
    // The log's name is the given name plus ".log", joined to the folder with one "/".
    EXPECT_EQ(log.Path(), folder + u"/Calvix.log");
    // Write adds no line end and an empty Write adds nothing, so the three calls give the single
    // line "Result: Ok." ended by CRLF.
    log.Write("Result: ");
    log.Write("");
    log.WriteLine("Ok.");
    // The UTF-16 text is written as UTF-8. The surrogate pair of U+1F600 becomes the four bytes F0
    // 9F 98 80 in the expected file.
    log.WriteLineW(u"Reading:  /p/caf\u00e9 \u4e2d \U0001F600.bmp");
    // A line break and a byte that is not UTF-8 in a name (as the file system gave it).
    log.WriteLineW(u"Reading:  /p/a\nb" + plat::FromSystemPath("\xE9x.bmp"));
    // A null line is accepted. The expected text shows an empty line where it was written.
    log.WriteLine(nullptr);
  }
  {
    LogFile log;
    // A folder given with a trailing "/" still yields the same file, with no doubled separator, so
    // this session lands in the same log.
    ASSERT_TRUE(log.Open((folder + u"/").c_str(), u"Calvix", At(2024, 2, 29, 17, 30)));
    log.WriteLine("Batch finished.");
  }
  // The line break in the name is written as the text "\x0A" and the raw byte from the system path
  // as "\xE9". Neither can split or corrupt a log line.
  EXPECT_EQ(ReadFile(root_ + "/logs/Calvix.log"),
            "Calvix log file\r\n"
            "\r\n"
            "-- 3 Januari 2024, 9:05 --\r\n"
            "Result: Ok.\r\n"
            "Reading:  /p/caf\xC3\xA9 \xE4\xB8\xAD \xF0\x9F\x98\x80.bmp\r\n"
            "Reading:  /p/a\\x0Ab\\xE9x.bmp\r\n"
            "\r\n"
            "\r\n"
            "-- 29 February 2024, 17:30 --\r\n"
            "Batch finished.\r\n");
}

TEST_F(BatchLogTest, ALogThatCannotBeOpenedSwallowsEveryWrite) {
  LogFile log;
  EXPECT_FALSE(log.Open(plat::FromUtf8(root_ + "/missing/folder").c_str(), u"Calvix"));
  log.WriteLine("x");
  log.WriteLineW(u"y");
  // The writes before this check went nowhere, and the log still reports closed.
  EXPECT_FALSE(log.IsOpen());
  EXPECT_FALSE(fs::exists(root_ + "/missing"));
}

TEST_F(BatchLogTest, TheLogGoesToTheProgramFolderOrElseTheStateFolder) {
  // The variable is process-wide, so its old value is restored at the end for the tests that
  // follow. It is copied first because a later setenv may overwrite the buffer that getenv
  // returned.
  const char* old = std::getenv("XDG_STATE_HOME");
  const std::string saved = old ? old : "";
  setenv("XDG_STATE_HOME", (root_ + "/state").c_str(), 1);
  {
    LogFile log;
    // The first choice is the program's own folder, root_/bin in this fixture.
    ASSERT_TRUE(OpenBatchLog(&log));  // the program folder of the test is writable
    EXPECT_EQ(plat::ToUtf8(log.Path()), root_ + "/bin/Calvix.log");
  }
  SetProgramPath(plat::FromUtf8(root_ + "/no/such/folder/calvix").c_str());
  {
    LogFile log;
    ASSERT_TRUE(OpenBatchLog(&log));
    EXPECT_EQ(plat::ToUtf8(log.Path()), root_ + "/state/Calvix/Calvix.log");
  }
  EXPECT_TRUE(fs::exists(root_ + "/state/Calvix/Calvix.log"));
  // Without XDG_STATE_HOME the folder is below the home folder.
  unsetenv("XDG_STATE_HOME");
  const char* home = std::getenv("HOME");
  // Checked only when HOME is an absolute path; otherwise this expectation is skipped.
  if (home && home[0] == '/') {
    EXPECT_EQ(plat::ToUtf8(StateFolder()), std::string(home) + "/.local/state/Calvix");
  }
  if (old)
    setenv("XDG_STATE_HOME", saved.c_str(), 1);
  else
    unsetenv("XDG_STATE_HOME");
}

// ---- HTML index --------------------------------------------------------------------------------

TEST(HtmlTextTest, EscapesMarkupAndCharactersTheCharsetLacks) {
  // &, <, > and " become entities, and ' is left as it is.
  EXPECT_EQ(HtmlText(u"a&b<c>\"d'e"), "a&amp;b&lt;c&gt;&quot;d'e");
  // The page declares ISO-8859-1, so é is written as the single byte 0xE9.
  EXPECT_EQ(HtmlText(u"caf\u00e9"), "caf\xE9");
  // Characters above U+00FF become decimal references of their code point: U+4E2D gives 20013,
  // U+20AC gives 8364, and the surrogate pair gives U+1F600, which is 128512.
  EXPECT_EQ(HtmlText(u"\u4e2d\u20ac\U0001F600"), "&#20013;&#8364;&#128512;");
  EXPECT_EQ(HtmlText(u"\u0085"), "&#133;");  // a C1 control is no character of the page
}

// The path is matched by whole segments, and "." segments are ignored. Each folder segment left
// over adds "..": /data/out/ and /data/src/deep/a.bmp share /data, so the result is
// ../src/deep/a.bmp.
TEST(RelativePathTest, FindsTheWayFromTheIndexToTheFile) {
  struct Case {
    const char* folder;
    const char* file;
    const char* relative;
  };
  const Case cases[] = {
      {"/out/", "/out/a.bmp", "a.bmp"},
      {"/out", "/out/ico/a.bmp", "ico/a.bmp"},
      {"/out/", "/out/x/y/ico/a.bmp", "x/y/ico/a.bmp"},
      {"/out/", "/src/a.bmp", "../src/a.bmp"},
      {"/data/out/", "/data/src/deep/a.bmp", "../src/deep/a.bmp"},
      {"/out/./", "/out/a.bmp", "a.bmp"},
      {"/a/b/", "/a/b", "../b"},  // a file named like the folder
      {"/out/", "/out/b\\x.bmp", "b\\x.bmp"},  // "\" belongs to the name
      {"/out\\x/", "/out\\x/a:b/c.bmp", "a:b/c.bmp"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(RelativePath(plat::FromUtf8(c.folder), plat::FromUtf8(c.file)),
              plat::FromUtf8(c.relative))
        << c.folder << " " << c.file;
}

// Both URL modes are 1, which the cases show gives paths relative to the index. Captions and
// borders are on.
IndexOptions Options() {
  IndexOptions o = {};
  o.eLinkURL = 1;
  o.eIconURL = 1;
  std::u16string ico = u"ico";
  // Copies "ico" with its terminating zero into the fixed buffer.
  std::copy(ico.begin(), ico.end() + 1, o.szIconSubdir);
  o.bFileName = 1;
  o.bImageBorder = 1;
  return o;
}

// The source is a .jpg while the link and thumbnail are .bmp. The caption comes from the source
// name, without its extension unless bFileExt is set.
IndexCell Cell() {
  IndexCell c;
  c.linkPath = u"my photo.bmp";
  c.thumbPath = u"ico/my photo.bmp";
  c.sourceName = u"my photo.jpg";
  c.thumbWidth = 160;
  c.thumbHeight = 90;
  return c;
}

TEST(IndexCellTest, BuildsLinkThumbnailCaptionAndResolution) {
  struct Case {
    const char* what;
    void (*setup)(IndexOptions&, IndexCell&);
    std::string line;
  };
  const Case cases[] = {
      {"relative paths", [](IndexOptions&, IndexCell&) {},
       "\t<A href=\"my photo.bmp\"><IMG src=\"ico/my photo.bmp\" width=160 height=90 "
       "border=1><BR></A>my photo<BR>"},
      {"escaped URIs keep the caption's blank",
       [](IndexOptions& o, IndexCell&) { o.bUseValidURIs = 1; },
       "\t<A href=\"my%20photo.bmp\"><IMG src=\"ico/my%20photo.bmp\" width=160 height=90 "
       "border=1><BR></A>my photo<BR>"},
      {"URL prefixes with and without a final slash",
       [](IndexOptions& o, IndexCell&) {
         // Mode 2 puts the szLinkURL or szIconURL prefix before the name. A prefix that already
         // ends in "/" or "\" gets no further slash.
         o.eLinkURL = 2;
         o.eIconURL = 2;
         std::strcpy(o.szLinkURL, "http://x.org/big/");
         std::strcpy(o.szIconURL, "http://x.org/small\\");
       },
       "\t<A href=\"http://x.org/big/my photo.bmp\"><IMG src=\"http://x.org/small\\my photo.bmp\" "
       "width=160 height=90 border=1><BR></A>my photo<BR>"},
      {"a prefix gets its slash; the thumbnail folder is the prefix's",
       [](IndexOptions& o, IndexCell& c) {
         // "/t" gets a "/" added. The thumbnail's "ico" folder is dropped but a/b is kept, which
         // gives /t/a/b/my photo.bmp.
         o.eIconURL = 2;
         std::strcpy(o.szIconURL, "/t");
         c.thumbPath = u"a/b/ico/my photo.bmp";
       },
       "\t<A href=\"my photo.bmp\"><IMG src=\"/t/a/b/my photo.bmp\" width=160 height=90 "
       "border=1><BR></A>my photo<BR>"},
      {"no link, no image, a new window, no border",
       [](IndexOptions& o, IndexCell&) {
         // With both modes 0 there is no anchor and no image, so bLinkToNew has nothing to act on.
         o.eLinkURL = 0;
         o.eIconURL = 0;
         o.bLinkToNew = 1;
       },
       "\tmy photo<BR>"},
      {"a new window, extension and resolution",
       [](IndexOptions& o, IndexCell& c) {
         o.bLinkToNew = 1;
         o.bImageBorder = 0;
         o.bFileExt = 1;
         o.bImageRes = 1;
         c.haveResolution = true;
         c.width = 640;
         c.height = 360;
         c.bitsPerPixel = 24;
       },
       "\t<A href=\"my photo.bmp\" target=_blank><IMG src=\"ico/my photo.bmp\" width=160 "
       "height=90 border=0><BR></A>my photo.jpg<BR>640x360x24<BR>"},
      {"a source that is gone has no resolution",
       [](IndexOptions& o, IndexCell&) {
         // haveResolution stays false. The empty resolution line still ends in <BR>, while the
         // turned-off file name adds nothing.
         o.bImageRes = 1;
         o.bFileName = 0;
       },
       "\t<A href=\"my photo.bmp\"><IMG src=\"ico/my photo.bmp\" width=160 height=90 "
       "border=1><BR></A><BR>"},
      {"markup in names is escaped",
       [](IndexOptions&, IndexCell& c) {
         c.linkPath = u"a\"b&<c>.bmp";
         c.thumbPath = u"ico/a\"b&<c>.bmp";
         c.sourceName = u"a\"b&<c>.jpg";
       },
       "\t<A href=\"a&quot;b&amp;&lt;c&gt;.bmp\"><IMG src=\"ico/a&quot;b&amp;&lt;c&gt;.bmp\" "
       "width=160 height=90 border=1><BR></A>a&quot;b&amp;&lt;c&gt;<BR>"},
      {"\\ and : of names are escaped, so browsers read neither a folder nor a scheme",
       [](IndexOptions& o, IndexCell& c) {
         // ':' becomes %3A and '\' becomes %5C even without bUseValidURIs. The caption keeps "a:x"
         // as it is.
         o.eIconURL = 2;
         std::strcpy(o.szIconURL, "http://x.org/");
         c.linkPath = u"a:x.bmp";
         c.thumbPath = u"ico/b\\x.bmp";
         c.sourceName = u"a:x.png";
       },
       "\t<A href=\"a%3Ax.bmp\"><IMG src=\"http://x.org/b%5Cx.bmp\" width=160 height=90 "
       "border=1><BR></A>a:x<BR>"},
      {"the same with escaped URIs",
       [](IndexOptions& o, IndexCell& c) {
         o.bUseValidURIs = 1;
         c.linkPath = u"a:x y.bmp";
         c.thumbPath = u"ico/b\\x.bmp";
       },
       "\t<A href=\"a%3Ax%20y.bmp\"><IMG src=\"ico/b%5Cx.bmp\" width=160 height=90 "
       "border=1><BR></A>my photo<BR>"},
      {"escaped URIs take the UTF-8 bytes of a name",
       [](IndexOptions& o, IndexCell& c) {
         // The URL escapes the UTF-8 bytes C3 A9, while the caption uses the Latin-1 byte 0xE9.
         o.bUseValidURIs = 1;
         c.linkPath = u"caf\u00e9.bmp";
         c.thumbPath = u"ico/caf\u00e9.bmp";
         c.sourceName = u"caf\u00e9.jpg";
       },
       "\t<A href=\"caf%C3%A9.bmp\"><IMG src=\"ico/caf%C3%A9.bmp\" width=160 height=90 "
       "border=1><BR></A>caf\xE9<BR>"},
      {"escaped URIs take a name's own bytes where they are no UTF-8",
       [](IndexOptions& o, IndexCell& c) {
         // A name byte from the system path that is not UTF-8 is escaped as itself: %E9.
         o.bUseValidURIs = 1;
         c.linkPath = plat::FromSystemPath("lat\xE9.bmp");
         c.thumbPath = plat::FromSystemPath("ico/lat\xE9.bmp");
       },
       "\t<A href=\"lat%E9.bmp\"><IMG src=\"ico/lat%E9.bmp\" width=160 height=90 "
       "border=1><BR></A>my photo<BR>"},
  };
  for (const Case& c : cases) {
    // Each case starts from fresh defaults, so one case's setup never leaks into the next.
    IndexOptions o = Options();
    IndexCell cell = Cell();
    c.setup(o, cell);
    EXPECT_EQ(BuildIndexCellLine(o, cell), c.line) << c.what;
  }
}

class HtmlIndexTest : public AppTest {};

TEST_F(HtmlIndexTest, WritesHeadRowsAndFoot) {
  IndexOptions o = Options();
  o.iCols = 6;
  o.iSpacing = 8;
  std::strcpy(o.szBODY, "bgcolor=#FFFFFF");
  const WString folder = plat::FromUtf8(root_ + "/");
  {
    HtmlIndex index;
    ASSERT_TRUE(index.Create(folder, o));
    for (int i = 0; i < 7; ++i) index.WriteCell(o, Cell());
    // With 6 columns the seventh cell opens a second row and is the only cell in it.
    EXPECT_EQ(index.Column(), 1);
    index.Finish();
  }
  const std::string cell =
      "<TD align=center valign=top>\r\n\t<A href=\"my photo.bmp\"><IMG src=\"ico/my photo.bmp\" "
      "width=160 height=90 border=1><BR></A>my photo<BR>\r\n";
  // The head is fixed text. szBODY fills the BODY tag, and iSpacing gives CELLSPACING.
  std::string expected =
      "<!Image index created by Calvix 5>\r\n\r\n<HTML>\r\n\r\n<HEAD>\r\n"
      "<META HTTP-EQUIV=\"Content-Type\" CONTENT=\"text/html; charset=ISO-8859-1\">\r\n"
      "</HEAD>\r\n\r\n<BODY bgcolor=#FFFFFF>\r\n\r\n<TABLE BORDER=0 CELLSPACING=8>\r\n"
      "\r\n<TR>\r\n";
  for (int i = 0; i < 6; ++i) expected += cell;
  expected += "\r\n<TR>\r\n" + cell;
  expected += "\r\n</TABLE>\r\n\r\n</BODY>\r\n\r\n</HTML>\r\n";
  EXPECT_EQ(ReadFile(root_ + "/index.html"), expected);

  // No columns: one table row for every cell; no body text: a bare tag. The file is made anew.
  o.iCols = 0;
  o.szBODY[0] = 0;
  {
    HtmlIndex index;
    ASSERT_TRUE(index.Create(folder, o));
    for (int i = 0; i < 9; ++i) index.WriteCell(o, Cell());
    index.Finish();
  }
  const std::string text = ReadFile(root_ + "/index.html");
  EXPECT_NE(text.find("<BODY>\r\n"), std::string::npos);
  size_t rows = 0;
  // Counts each "<TR>", searching on from one character past the last match. With iCols 0 all nine
  // cells share a single row.
  for (size_t at = text.find("<TR>"); at != std::string::npos; at = text.find("<TR>", at + 1)) ++rows;
  EXPECT_EQ(rows, 1u);
  // No bgcolor remains, so Create rewrote the file instead of appending to it.
  EXPECT_EQ(text.find("bgcolor"), std::string::npos);
}

// The page is built beside the index and replaces it only when finished: until then, and for
// good when the page is dropped, the older index is what readers see.
TEST_F(HtmlIndexTest, TheOlderIndexStaysUntilThePageIsFinished) {
  const IndexOptions o = Options();
  const std::string path = root_ + "/index.html";
  WriteFile(path, "older page");
  {
    HtmlIndex index;
    ASSERT_TRUE(index.Create(plat::FromUtf8(root_ + "/"), o));
    index.WriteCell(o, Cell());
    // Cells go to a separate file, so the existing index is untouched while writing.
    EXPECT_EQ(ReadFile(path), "older page");
    // Close without Finish drops the page, and the older index stays.
    index.Close();
  }
  EXPECT_EQ(ReadFile(path), "older page");
  HtmlIndex index;
  // CreateAt takes the index's full path where Create takes its folder.
  ASSERT_TRUE(index.CreateAt(plat::FromUtf8(path), o));
  index.WriteCell(o, Cell());
  EXPECT_EQ(ReadFile(path), "older page");
  EXPECT_TRUE(index.Finish());
  EXPECT_NE(ReadFile(path).find("</HTML>\r\n"), std::string::npos);
  size_t entries = 0;
  // rfind at position 0 tests whether a name starts with ".cvx". None may be left behind after
  // Finish or after Close.
  for (const auto& e : std::filesystem::directory_iterator(root_))
    entries += e.path().filename().string().rfind(".cvx", 0) == 0 ? 1 : 0;
  EXPECT_EQ(entries, 0u);
}

}  // namespace
