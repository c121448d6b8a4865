/*
 * Checks the XMP reader and writer. Parse hands ParseXmpPacket an exact-size copy of a packet and
 * then fetches every field. Packets come from an exiftool fixture, from that fixture re-encoded as
 * UTF-16 or wrapped as Photoshop resource 1060, or from kHead + body + kTail. ExpectExactly counts
 * the set fields, so a stray field fails a test too. Malformed packets must leave all earlier
 * fields as they were. The writing tests size a packet with XmpPacketSize before WriteXmpPacket
 * fills it, then read it back through ParseXmpPacket, through Photoshop resources and through
 * exiftool.
 */
#include "formats/metadata/Xmp.h"

#include <unistd.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "../support/FormatTestSupport.h"
#include "core/text/TextConvert.h"
#include "formats/metadata/Iptc.h"

namespace {

using fmttest::ReadFileBytes;

std::string DataPath(const char* name) { return fmttest::DataPathBeside(__FILE__, name); }

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

std::u16string Field(rgITextInfo& info, TextField f) {
  const char16_t* t = info.Get(f);
  return t ? std::u16string(t) : std::u16string();
}

void Parse(rgFileTextInfo& info, const std::vector<uint8_t>& packet) {
  // An exact-size heap copy, so that a read past the end is caught by the sanitizers.
  std::vector<uint8_t> copy(packet);
  ParseXmpPacket(&info, copy.data(), copy.data() + copy.size());
  // Each field is fetched once, so every value the parser stored is touched inside this call.
  for (int f = 0; f < kTextFieldCount; ++f) (void)info.Get(static_cast<TextField>(f));
}

// UTF-16 of a UTF-8 packet, little- or big-endian.
std::vector<uint8_t> Utf16(const std::vector<uint8_t>& utf8, bool bigEndian) {
  // One UTF-16 unit per UTF-8 byte is always enough, and the extra unit holds the terminator.
  std::vector<char16_t> wide(utf8.size() + 1);
  Utf8ToUtf16(wide.data(), reinterpret_cast<const char*>(utf8.data()), wide.size(),
              static_cast<ptrdiff_t>(utf8.size()));
  std::vector<uint8_t> out;
  // Copying stops at the first zero unit, so a NUL inside the packet would end the output there.
  // The BOM in the header comes out as U+FEFF in the chosen byte order; for example U+00EB becomes
  // EB 00 little-endian and 00 EB big-endian.
  for (size_t i = 0; wide[i]; ++i) {
    const uint8_t lo = static_cast<uint8_t>(wide[i]), hi = static_cast<uint8_t>(wide[i] >> 8);
    out.push_back(bigEndian ? hi : lo);
    out.push_back(bigEndian ? lo : hi);
  }
  return out;
}

// Opening of a packet up to the RDF root; Packet puts a test body between it and kTail.
const char kHead[] =
    "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
    "<x:xmpmeta xmlns:x='adobe:ns:meta/'>"
    "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>";
const char kTail[] = "</rdf:RDF></x:xmpmeta><?xpacket end='w'?>";
const char kDc[] = "xmlns:dc='http://purl.org/dc/elements/1.1/'";
const char kTiff[] = "xmlns:tiff='http://ns.adobe.com/tiff/1.0/'";

std::vector<uint8_t> Packet(const std::string& body) { return Bytes(kHead + body + kTail); }

using Expected = std::vector<std::pair<TextField, std::u16string>>;

// These are the fields the exiftool fixture must give, with entities already decoded and the
// density and GPS in the reader's text forms.
const Expected kExiftoolFields = {
    {TF_TITLE, u"Tom & Jerry <3"},
    {TF_AUTHOR, u"Zo\u00eb \u00dcnal"},
    {TF_COMMENT, u"A \"quoted\" caption"},
    {TF_COPYRIGHT, u"(c) 2024 Zo\u00eb"},
    {TF_KEYWORD1, u"one"},
    {TF_KEYWORD1 + 1, u"two"},
    {TF_KEYWORD1 + 2, u"three & four"},
    {TF_DATECREATED, u"2024-01-31T10:20:30+02:00"},
    {TF_MANUFACTURER, u"Maker"},
    {TF_MODEL, u"Model 7"},
    {TF_PIXELDENSITY, u"300 x 300 ppi"},
    {TF_GPS, u"48\u00b030'12.50\" N, 2\u00b017'40.20\" W, -35m"},
};

// The count check catches fields that are set but not expected; the loop then compares each
// expected value.
void ExpectExactly(rgFileTextInfo& info, const Expected& want, const std::string& what) {
  int set = 0;
  for (int f = 0; f < kTextFieldCount; ++f) set += info.Has(static_cast<TextField>(f));
  EXPECT_EQ(set, static_cast<int>(want.size())) << what;
  for (const auto& w : want) EXPECT_EQ(Field(info, w.first), w.second) << what << " field " << int(w.first);
}

// The sidecar written by exiftool (data/make-xmp-fixtures.sh): one description per namespace,
// "xmp:" as the prefix of the xap namespace, entity references, minutes with a fraction.
TEST(XmpRead, PacketWrittenByExiftoolInEveryContainer) {
  const auto packet = ReadFileBytes(DataPath("xmp-exiftool.xmp"));
  // This guards against a missing or empty fixture before any parsing.
  ASSERT_GT(packet.size(), 64u);
  {
    rgFileTextInfo info;
    Parse(info, packet);
    ExpectExactly(info, kExiftoolFields, "UTF-8");
  }
  {
    rgFileTextInfo info;
    Parse(info, Utf16(packet, false));
    ExpectExactly(info, kExiftoolFields, "UTF-16LE");
  }
  {
    rgFileTextInfo info;
    info.Set(TF_TITLE, u"kept");
    Parse(info, Utf16(packet, true));
    // Big-endian UTF-16 must set nothing, so the title set beforehand is the only field.
    ExpectExactly(info, {{TF_TITLE, u"kept"}}, "UTF-16BE is not read");
  }
  {
    // Resource 1060 among Photoshop image resources, behind a block of odd size.
    std::vector<uint8_t> res = {'8', 'B', 'I', 'M', 0x03, 0xED, 0, 0, 0, 0, 0, 1, 7, 0,
                                '8', 'B', 'I', 'M', 0x04, 0x24, 0, 0};
    const uint32_t n = static_cast<uint32_t>(packet.size());
    // The size is written most significant byte first; for example 0x1234 becomes 00 00 12 34.
    for (int s = 24; s >= 0; s -= 8) res.push_back(static_cast<uint8_t>(n >> s));
    res.insert(res.end(), packet.begin(), packet.end());
    // Resource data is padded to an even length, as the first block's single byte is.
    if (n & 1) res.push_back(0);
    rgFileTextInfo info;
    ReadPhotoshopResources(&info, res.data(), res.data() + res.size());
    ExpectExactly(info, kExiftoolFields, "resource 1060");
  }
}

// The density is XResolution and YResolution divided out, with the unit taken from ResolutionUnit:
// 720000/10000 is 72, and unit 2 gives "72 x 72 ppi". With unit 3, 28 per centimetre gives "2800 x
// 2800 ppm", and a bare "28" is read like "28/1". In the entity case, dc:rights is only spaces
// after decoding and stays unset. In the last case, a dc prefix bound to another URI is ignored,
// and the empty and blank list items add no keyword.
TEST(XmpRead, AttributesAndElementsGiveTheSameFields) {
  struct Case {
    const char* name;
    std::string body;
    Expected want;
  } cases[] = {
      {"attributes",
       std::string("<rdf:Description rdf:about='' ") + kDc + " " + kTiff +
           " dc:title=\"T &amp; a\" dc:creator='Ann' tiff:Make=Cam tiff:XResolution='720000/10000'"
           " tiff:YResolution=\"720000/10000\" tiff:ResolutionUnit='2'/>",
       {{TF_TITLE, u"T & a"}, {TF_AUTHOR, u"Ann"}, {TF_MANUFACTURER, u"Cam"},
        {TF_PIXELDENSITY, u"72 x 72 ppi"}}},
      {"elements",
       std::string("<rdf:Description rdf:about='' ") + kDc + " " + kTiff + ">" +
           "<dc:title><rdf:Alt><rdf:li xml:lang='x-default'>T &amp; a</rdf:li></rdf:Alt></dc:title>"
           "<dc:creator>Ann</dc:creator><tiff:Make>Cam</tiff:Make>"
           "<tiff:XResolution>720000/10000</tiff:XResolution>"
           "<tiff:YResolution>720000/10000</tiff:YResolution>"
           "<tiff:ResolutionUnit>2</tiff:ResolutionUnit></rdf:Description>",
       {{TF_TITLE, u"T & a"}, {TF_AUTHOR, u"Ann"}, {TF_MANUFACTURER, u"Cam"},
        {TF_PIXELDENSITY, u"72 x 72 ppi"}}},
      {"centimetres and another prefix",
       "<rdf:Description rdf:about='' xmlns:t=\"http://ns.adobe.com/tiff/1.0/\">"
       "<t:XResolution>28/1</t:XResolution><t:YResolution>28</t:YResolution>"
       "<t:ResolutionUnit>3</t:ResolutionUnit></rdf:Description>",
       {{TF_PIXELDENSITY, u"2800 x 2800 ppm"}}},
      {"entity references",
       std::string("<rdf:Description rdf:about='' ") + kDc + ">" +
           "<dc:title>&#x1F600;&#233;&#38;&apos;&quot;&lt;&gt;</dc:title>"
           "<dc:rights> &#32; </dc:rights></rdf:Description>",
       {{TF_TITLE, u"\U0001F600\u00e9&'\"<>"}}},
      {"unknown namespace and empty items",
       "<rdf:Description rdf:about='' xmlns:dc='http://example.com/other/'>"
       "<dc:title>no</dc:title></rdf:Description>"
       "<rdf:Description rdf:about='' xmlns:dc='http://purl.org/dc/elements/1.1/'>"
       "<dc:subject><rdf:Bag><rdf:li/><rdf:li> </rdf:li><rdf:li>k</rdf:li></rdf:Bag></dc:subject>"
       "</rdf:Description>",
       {{TF_KEYWORD1, u"k"}}},
  };
  for (const auto& c : cases) {
    rgFileTextInfo info;
    Parse(info, Packet(c.body));
    ExpectExactly(info, c.want, c.name);
  }
  // A density already set is kept; other fields are overwritten.
  rgFileTextInfo info;
  info.Set(TF_PIXELDENSITY, u"96 x 96 ppi");
  info.Set(TF_AUTHOR, u"old");
  // cases[1] is the element form, which sets a density that must not replace the one already set.
  Parse(info, Packet(cases[1].body));
  EXPECT_EQ(Field(info, TF_PIXELDENSITY), u"96 x 96 ppi");
  EXPECT_EQ(Field(info, TF_AUTHOR), u"Ann");
}

TEST(XmpRead, TwelveSubjectsFillNineKeywords) {
  std::string body = std::string("<rdf:Description rdf:about='' ") + kDc + "><dc:subject><rdf:Bag>";
  for (int i = 1; i <= 12; ++i) body += "<rdf:li>k" + std::to_string(i) + "</rdf:li>";
  body += "</rdf:Bag></dc:subject></rdf:Description>";
  rgFileTextInfo info;
  Parse(info, Packet(body));
  // Only the first nine of the twelve subjects fit, so k1 to k9 land in order and k10 to k12 are
  // dropped.
  for (int k = 0; k < 9; ++k) {
    EXPECT_EQ(Field(info, TF_KEYWORD1 + k), u"k" + std::u16string(1, u'1' + k));
  }
  int set = 0;
  for (int f = 0; f < kTextFieldCount; ++f) set += info.Has(static_cast<TextField>(f));
  EXPECT_EQ(set, 9);
}

// Fields set before a malformed packet are all kept, and nothing new is set.
void ExpectUnchanged(const std::vector<uint8_t>& packet, const std::string& what) {
  rgFileTextInfo info;
  info.Set(TF_TITLE, u"kept title");
  info.Set(TF_KEYWORD1, u"kept keyword");
  Parse(info, packet);
  ExpectExactly(info, {{TF_TITLE, u"kept title"}, {TF_KEYWORD1, u"kept keyword"}}, what);
}

TEST(XmpRead, MalformedPacketsLeaveFieldsUnchanged) {
  const std::string good = std::string("<rdf:Description rdf:about='' ") + kDc +
                           "><dc:title>new</dc:title><dc:subject><rdf:Bag><rdf:li>a</rdf:li>"
                           "</rdf:Bag></dc:subject></rdf:Description>";
  {
    rgFileTextInfo info;
    Parse(info, Packet(good));
    ASSERT_EQ(Field(info, TF_TITLE), u"new");  // the well-formed twin is read
  }
  const std::string d = std::string("<rdf:Description rdf:about='' ") + kDc + ">";
  // Several of these break only after the title "new" has been read, so the reader must apply
  // nothing unless the whole packet is well-formed. The document type case refuses a packet whose
  // body is otherwise the well-formed one.
  const std::pair<const char*, std::string> cases[] = {
      {"unterminated tag", d + "<dc:title>new</dc:title</rdf:Description>"},
      {"unterminated attribute", std::string("<rdf:Description rdf:about='") + kDc +
                                     " dc:title='new'></rdf:Description>"},
      {"unterminated element", d + "<dc:title>new"},
      {"mismatched close", d + "<dc:title>new</dc:rights></rdf:Description>"},
      {"unknown entity", d + "<dc:title>new &eacute;</dc:title></rdf:Description>"},
      {"bare ampersand", d + "<dc:title>Tom & Jerry</dc:title></rdf:Description>"},
      {"entity without semicolon", d + "<dc:title>a &amp b</dc:title></rdf:Description>"},
      {"NUL reference", d + "<dc:title>a&#0;</dc:title></rdf:Description>"},
      {"surrogate reference", d + "<dc:title>a&#xD800;</dc:title></rdf:Description>"},
      {"reference beyond U+10FFFF", d + "<dc:title>a&#x110000;</dc:title></rdf:Description>"},
      {"reference of many digits", d + "<dc:title>a&#0000000000065;</dc:title></rdf:Description>"},
      {"empty reference", d + "<dc:title>a&#x;</dc:title></rdf:Description>"},
      {"bad reference in attribute",
       std::string("<rdf:Description rdf:about='' ") + kDc + " dc:title='a&b'/>"},
      {"unterminated comment", d + "<!-- <dc:title>new</dc:title></rdf:Description>"},
      {"document type", "<!DOCTYPE x [<!ENTITY e 'new'>]>" + good},
      {"empty element name", d + "< >new</ ></rdf:Description>"},
  };
  for (const auto& c : cases) ExpectUnchanged(Packet(c.second), c.first);

  // Nesting far deeper than any packet: refused without recursion.
  std::string deep = d;
  // This nests 100000 elements inside the description before the title.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  deep += "<dc:title>new</dc:title>";
  for (int i = 0; i < 100000; ++i) deep += "</a>";
  ExpectUnchanged(Packet(deep + "</rdf:Description>"), "deep nesting");

  // The exiftool packet cut anywhere before its root element closes; as UTF-16 as well.
  const auto packet = ReadFileBytes(DataPath("xmp-exiftool.xmp"));
  const std::string text(packet.begin(), packet.end());
  // "</x:xmpmeta>" is 12 bytes, so every cut below rootEnd + 12 ends before the root element has
  // closed.
  const size_t rootEnd = text.find("</x:xmpmeta>");
  ASSERT_NE(rootEnd, std::string::npos);
  const auto wide = Utf16(packet, false);
  for (size_t n = 0; n < rootEnd + 12; ++n) {
    ExpectUnchanged(std::vector<uint8_t>(packet.begin(), packet.begin() + n), "cut at " + std::to_string(n));
  }
  // The 7-byte step also cuts inside UTF-16 units. No field is checked here, because a cut after
  // the root's close may still be a valid packet.
  for (size_t n = 0; n < wide.size(); n += 7) {
    const std::vector<uint8_t> cut(wide.begin(), wide.begin() + n);
    rgFileTextInfo info;
    Parse(info, cut);  // no crash, no read past the end
  }
  // Short packets are ignored.
  ExpectUnchanged(Bytes(std::string("<dc:title>new</dc:title>")), "short");
}

// A literal NUL (which XML text never holds) ends a value; a value that is empty up to it leaves
// the field as it was instead of clearing it (found by fuzzing).
TEST(XmpRead, LiteralNulEndsTheValue) {
  const std::string d = std::string("<rdf:Description rdf:about='' ") + kDc + ">";
  const std::string tail = "</rdf:Description>";
  rgFileTextInfo info;
  info.Set(TF_COMMENT, u"kept");
  info.Set(TF_TITLE, u"old");
  Parse(info, Packet(d + "<dc:description> " + std::string(1, '\0') + "x</dc:description>" +
                     "<dc:title>new" + std::string(1, '\0') + "er</dc:title>" + tail));
  EXPECT_EQ(Field(info, TF_COMMENT), u"kept");
  // The title keeps "new", and "er" after the NUL is dropped.
  EXPECT_EQ(Field(info, TF_TITLE), u"new");
}

// ---- Writing ----

std::string Build(rgITextInfo& info) {
  // The buffer is exactly the reported size, and the writer must return that same count.
  const size_t size = XmpPacketSize(&info);
  std::string out(size, '\0');
  EXPECT_EQ(WriteXmpPacket(reinterpret_cast<uint8_t*>(out.data()), &info), size);
  return out;
}

// The values hold characters XML must escape and a character outside the BMP. A keyword goes in
// the third slot with the second left empty.
void FillAll(rgImageTextInfo& src) {
  src.Set(TF_TITLE, u"Tom & Jerry <3> \u2018q\u2019");
  src.Set(TF_AUTHOR, u"Zo\u00eb \"Z\" O'Neil");
  src.Set(TF_COMMENT, u"Caption \U0001F600");
  src.Set(TF_COPYRIGHT, u"\u00a9 2024");
  src.Set(TF_KEYWORD1, u"one");
  src.Set(TF_KEYWORD1 + 2, u"a<b");
  src.Set(TF_DATECREATED, u"2024-01-31 10:20:30+02:00");
  src.Set(TF_MANUFACTURER, u"Maker & Co");
  src.Set(TF_MODEL, u"Model 7");
  src.Set(TF_PIXELDENSITY, u"300 x 200 ppi");
  src.Set(TF_GPS, u"48\u00b030'12.50\" N, 2\u00b017'40.20\" W, -35m");
}

TEST(XmpWrite, OnlyTitleAndDateWithoutTime) {
  rgImageTextInfo none;
  none.Set(TF_SOURCE, u"not an XMP field");
  // TF_SOURCE has no XMP property, so a packet with nothing to hold has size 0.
  EXPECT_EQ(XmpPacketSize(&none), 0u);

  rgImageTextInfo src;
  src.Set(TF_TITLE, u"Only");
  std::string p = Build(src);
  // rfind at position 0 checks that the packet starts with this header, which uses double quotes.
  EXPECT_EQ(p.rfind("<?xpacket begin=\"\xEF\xBB\xBF\" id=\"W5M0MpCehiHzreSzNTczkc9d\"?>", 0), 0u);
  size_t count = 0;
  for (size_t at = 0; (at = p.find("<rdf:Description", at)) != std::string::npos; ++at) ++count;
  EXPECT_EQ(count, 1u);
  EXPECT_NE(p.find("      <rdf:Description rdf:about=\"\" "
                   "xmlns:dc=\"http://purl.org/dc/elements/1.1/\">\n"),
            std::string::npos)
      << p;
  // With no tiff field, the tiff namespace is not declared at all.
  EXPECT_EQ(p.find("xmlns:tiff"), std::string::npos);
  EXPECT_NE(p.find("         <dc:title><rdf:Alt><rdf:li xml:lang=\"x-default\">Only</rdf:li>"
                   "</rdf:Alt></dc:title>\n"),
            std::string::npos)
      << p;
  // The trailer "<?xpacket end='w'?>" is 19 bytes, and 128 spaces of padding come before it.
  EXPECT_EQ(p.substr(p.size() - 19 - 128), std::string(128, ' ') + "<?xpacket end='w'?>");

  rgImageTextInfo dated;
  dated.Set(TF_DATECREATED, u"2024:01:31");
  p = Build(dated);
  // The colons in the date become hyphens, and a date without a time is written without one.
  EXPECT_NE(p.find("<xap:CreateDate>2024-01-31</xap:CreateDate>"), std::string::npos) << p;
}

TEST(XmpWrite, RoundTripThroughOurReaderAndResources) {
  rgImageTextInfo src;
  FillAll(src);
  // The keyword from the third slot comes back in the second, and the space in the date comes back
  // as "T".
  const Expected want = {
      {TF_TITLE, u"Tom & Jerry <3> \u2018q\u2019"},
      {TF_AUTHOR, u"Zo\u00eb \"Z\" O'Neil"},
      {TF_COMMENT, u"Caption \U0001F600"},
      {TF_COPYRIGHT, u"\u00a9 2024"},
      {TF_KEYWORD1, u"one"},
      {TF_KEYWORD1 + 1, u"a<b"},
      {TF_DATECREATED, u"2024-01-31T10:20:30+02:00"},
      {TF_MANUFACTURER, u"Maker & Co"},
      {TF_MODEL, u"Model 7"},
      {TF_PIXELDENSITY, u"300 x 200 ppi"},
      {TF_GPS, u"48\u00b030'12.50\" N, 2\u00b017'40.20\" W, -35m"},
  };
  const std::string p = Build(src);
  // &, < and > are written as entity references inside element text.
  EXPECT_NE(p.find("Tom &amp; Jerry &lt;3&gt;"), std::string::npos);
  rgFileTextInfo back;
  Parse(back, Bytes(p));
  ExpectExactly(back, want, "packet");

  // Inside Photoshop resources: the IPTC block first, then resource 1060 (padded to even).
  const size_t size = PhotoshopResourcesSize(&src);
  std::vector<uint8_t> res(size);
  ASSERT_EQ(WritePhotoshopResourceBlocks(res.data(), &src), size);
  const size_t iptc = (static_cast<size_t>(res[8]) << 24) | (res[9] << 16) | (res[10] << 8) | res[11];
  // The XMP block starts after the IPTC block's 12-byte header, its data and a padding byte when
  // the data size is odd.
  const uint8_t* x = res.data() + 12 + iptc + (iptc & 1);
  ASSERT_EQ(std::memcmp(x, "8BIM\x04\x24\0\0", 8), 0);
  const size_t xmp = (static_cast<size_t>(x[8]) << 24) | (x[9] << 16) | (x[10] << 8) | x[11];
  // Resource 1060 holds exactly the packet that Build produces on its own.
  EXPECT_EQ(xmp, p.size());
  // The padded XMP block ends exactly at the size that PhotoshopResourcesSize reported.
  EXPECT_EQ(static_cast<size_t>(x + 12 + xmp + (xmp & 1) - res.data()), size);
  rgFileTextInfo fromResources;
  ReadPhotoshopResources(&fromResources, res.data(), res.data() + res.size());
  // Only the fields that have no IPTC dataset are checked, since they can come only from the XMP
  // block.
  for (const auto& w : want) {
    if (w.first == TF_PIXELDENSITY || w.first == TF_GPS || w.first == TF_MANUFACTURER ||
        w.first == TF_MODEL) {
      EXPECT_EQ(Field(fromResources, w.first), w.second);  // XMP only
    }
  }
  // Only XMP fields: the resources hold the XMP block alone.
  rgImageTextInfo gpsOnly;
  gpsOnly.Set(TF_GPS, u"1\u00b02'3.00\" S, 4\u00b05'6.00\" E, +7m");
  std::vector<uint8_t> one(PhotoshopResourcesSize(&gpsOnly));
  ASSERT_EQ(WritePhotoshopResourceBlocks(one.data(), &gpsOnly), one.size());
  ASSERT_GT(one.size(), 12u);
  // With no IPTC field to write, the first block is already 1060.
  EXPECT_EQ(std::memcmp(one.data(), "8BIM\x04\x24", 6), 0);
}

// Our packet, as a sidecar, is accepted by exiftool without warnings and shows our values.
TEST(XmpWrite, ExiftoolReadsOurPacket) {
  // The shell's command -v finds out whether exiftool is on the path.
  if (std::system("command -v exiftool >/dev/null 2>&1") != 0) GTEST_SKIP() << "no exiftool";
  rgImageTextInfo src;
  FillAll(src);
  const std::string p = Build(src);
  // The process id in the name keeps parallel runs from sharing one file.
  const std::string path = ::testing::TempDir() + "calvix-xmp-test-" + std::to_string(getpid()) + ".xmp";
  {
    std::ofstream o(path, std::ios::binary);
    o.write(p.data(), static_cast<std::streamsize>(p.size()));
  }
  // -n prints raw numbers instead of exiftool's formatted values, and 2>&1 makes sure warnings
  // sent to stderr are captured too.
  const std::string cmd = "exiftool -n -validate -warning -a -s -XMP:all '" + path + "' 2>&1";
  FILE* pipe = popen(cmd.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string out;
  char buf[512];
  while (fgets(buf, sizeof(buf), pipe)) out += buf;
  pclose(pipe);
  // The file is removed before the checks, so a failing check does not leave it behind.
  std::remove(path.c_str());
  // "arning" and "rror" match both capitalised and lower-case words.
  EXPECT_EQ(out.find("arning"), std::string::npos) << out;
  EXPECT_EQ(out.find("rror"), std::string::npos) << out;
  // With -n, west and a negative altitude come out as signs and a ref. 48°30'12.50" is 48 + 30/60
  // + 12.5/3600 = 48.50347..., so it is checked as a prefix. 2°17'40.20" W is -(2 + 17/60 +
  // 40.2/3600) = -2.2945. -35m gives GPSAltitudeRef 1 with an altitude of 35, and ppi gives
  // ResolutionUnit 2.
  for (const char* want :
       {"Title                           : Tom & Jerry <3> \xE2\x80\x98q\xE2\x80\x99\n",
        "Creator                         : Zo\xC3\xAB \"Z\" O'Neil\n",
        "Description                     : Caption \xF0\x9F\x98\x80\n",
        "Rights                          : \xC2\xA9 2024\n", "Subject                         : one, a<b\n",
        "CreateDate                      : 2024:01:31 10:20:30+02:00\n",
        "Make                            : Maker & Co\n", "Model                           : Model 7\n",
        "XResolution                     : 300\n", "YResolution                     : 200\n",
        "ResolutionUnit                  : 2\n", "GPSLatitude                     : 48.50347",
        "GPSLongitude                    : -2.2945\n", "GPSAltitudeRef                  : 1\n",
        "GPSAltitude                     : 35\n"}) {
    EXPECT_NE(out.find(want), std::string::npos) << want << " in\n" << out;
  }
}

}  // namespace
