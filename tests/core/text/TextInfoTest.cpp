/*
 * Checks the two text-field records: rgFileTextInfo keeps a reader's raw field bytes with an
 * encoding tag and converts them to UTF-16 only when Get asks, while rgImageTextInfo's Set trims
 * and blanks its input. A record can ShareFrom another and then holds the same texts until either
 * record changes a field, and Assign copies only the fields the other record has. Raw cases run at
 * an aligned and an odd address inside heap blocks of exact size, so AddressSanitizer catches any
 * read past a field. The last test checks the free-standing field-name and colour-model lookups.
 */
#include "core/text/TextInfo.h"

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// Null becomes "<null>" so that a missing text shows in a failure apart from an empty one.
std::u16string Str(const char16_t* s) { return s ? std::u16string(s) : std::u16string(u"<null>"); }

// Raw data in a heap block of exactly its own size: no NUL follows a counted field, and a read
// past it is an error under AddressSanitizer.
struct Block {
  // The first offset bytes are left unused, so an offset of 1 puts the data at an odd address; at
  // points at the copy and bytes owns the whole block.
  explicit Block(const void* data, size_t n, size_t offset = 0)
      : bytes(new unsigned char[n + offset]), at(bytes.get() + offset) {
    std::memcpy(at, data, n);
  }
  std::unique_ptr<unsigned char[]> bytes;
  unsigned char* at;
};

TEST(FileTextInfoRaw, StoresTagsAndLengths) {
  struct Case {
    const char* name;
    std::string data;  // bytes; UTF-16 cases hold little-endian units
    // A length of 0 marks a NUL-terminated field, as the _NUL tags of those cases show; otherwise
    // it counts bytes, or 16-bit units for RAW_UTF16.
    uint32_t length;
    int kind;
    bool stored;
    TextEncoding tag;
    // In raw units, not UTF-16 units: the overlong case keeps 3 for its three bytes though its
    // text is two units.
    uint32_t storedLength;
    std::u16string text;
  };
  // Three units and a NUL unit, read counted with length 3 or measured up to the NUL.
  const std::string u16abc("a\0b\0c\0\0\0", 8);
  // Four units ending in two blanks; counted with length 4 they trim to the 2 units of "ab".
  const std::string u16padded("a\0b\0 \0 \0", 8);
  // Counted fields lose trailing blanks and stop at an inner NUL, NUL-terminated ones keep their
  // blanks, and a field left empty is not stored. For example "ab \0zz" with length 6 ends at the
  // NUL as "ab ", whose blank is then trimmed, leaving length 2.
  const Case cases[] = {
      {"trailing blanks trimmed", "abc   ", 6, RAW_UTF8, true, TE_UTF8_COUNTED, 3, u"abc"},
      {"all blanks absent", "      ", 6, RAW_UTF8, false, TE_OWNED_UTF16, 0, u""},
      {"NUL-terminated measured", std::string("abc\0", 4), 0, RAW_UTF8, true, TE_UTF8_NUL, 3,
       u"abc"},
      {"NUL-terminated keeps blanks", std::string("ab \0", 4), 0, RAW_CP1252, true,
       TE_CP1252_NUL, 3, u"ab "},
      {"empty NUL-terminated absent", std::string("\0x", 2), 0, RAW_CP1252, false,
       TE_OWNED_UTF16, 0, u""},
      {"counted cp1252", "ab\x80", 3, RAW_CP1252, true, TE_CP1252_COUNTED, 3, u"ab\u20AC"},
      {"counted ends at an inner NUL", std::string("ab \0zz", 6), 6, RAW_CP1252, true,
       TE_CP1252_COUNTED, 2, u"ab"},
      {"counted NULs only absent", std::string("\0\0\0", 3), 3, RAW_UTF8, false, TE_OWNED_UTF16,
       0, u""},
      {"overlong NUL does not cut the text", "\xC0\x80" "x", 3, RAW_UTF8, true,
       TE_UTF8_COUNTED, 3, u"\uFFFDx"},
      {"counted utf-16", u16abc, 3, RAW_UTF16, true, TE_UTF16_COUNTED, 3, u"abc"},
      {"counted utf-16 trimmed", u16padded, 4, RAW_UTF16, true, TE_UTF16_COUNTED, 2, u"ab"},
      {"NUL-terminated utf-16", u16abc, 0, RAW_UTF16, true, TE_UTF16_NUL, 3, u"abc"},
      {"unknown kind absent", "abc", 3, 7, false, TE_OWNED_UTF16, 0, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The 16-bit units are read in place, whatever their alignment.
    for (size_t offset : {0, 1}) {
      Block block(c.data.data(), c.data.size(), offset);
      rgFileTextInfo info;
      info.SetRawField(TF_COMMENT, block.at, c.length, c.kind);
      ASSERT_EQ(info.Has(TF_COMMENT), c.stored);
      // A field that is not stored reads back as null, not as an empty text.
      if (!c.stored) {
        EXPECT_EQ(info.Get(TF_COMMENT), nullptr);
        continue;
      }
      // EncodingOf and LengthOf are checked before Get, because Get converts the field and changes
      // both.
      EXPECT_EQ(info.EncodingOf(TF_COMMENT), c.tag);
      EXPECT_EQ(info.LengthOf(TF_COMMENT), c.storedLength);
      EXPECT_EQ(Str(info.Get(TF_COMMENT)), c.text);
    }
  }
}

TEST(FileTextInfoRaw, CountedFieldIsNotReadPastItsLength) {
  // "ab" followed, in the file, by more text: only the two given bytes are the field.
  const char file[] = "abXY";
  rgFileTextInfo info;
  info.SetRawField(TF_TITLE, file, 2, RAW_CP1252);
  EXPECT_EQ(info.EncodingOf(TF_TITLE), TE_CP1252_COUNTED);
  EXPECT_EQ(Str(info.Get(TF_TITLE)), u"ab");

  // A one-byte field at the very end of its buffer.
  Block one("Z", 1);
  info.SetRawField(TF_AUTHOR, one.at, 1, RAW_UTF8);
  EXPECT_TRUE(info.Has(TF_AUTHOR));
  EXPECT_EQ(Str(info.Get(TF_AUTHOR)), u"Z");

  // A UTF-8 sequence cut by the field's end is not completed from the bytes after it.
  const char cut[] = "a\xC3\xA9";
  // Length 2 keeps "a" and only the lead byte 0xC3, so the sequence is incomplete and becomes a
  // replacement character instead of taking 0xA9.
  info.SetRawField(TF_MODEL, cut, 2, RAW_UTF8);
  EXPECT_EQ(Str(info.Get(TF_MODEL)), u"a\uFFFD");
}

TEST(FileTextInfoRaw, LazyConversionMakesTheFieldOwned) {
  const char euro[] = "\x80";
  rgFileTextInfo info;
  // Length 0 makes the field NUL-terminated, so it stays CP1252 until the first Get.
  info.SetRawField(TF_COPYRIGHT, euro, 0, RAW_CP1252);
  EXPECT_EQ(info.EncodingOf(TF_COPYRIGHT), TE_CP1252_NUL);
  const char16_t* text = info.Get(TF_COPYRIGHT);
  EXPECT_EQ(Str(text), u"\u20AC");
  EXPECT_EQ(info.EncodingOf(TF_COPYRIGHT), TE_OWNED_UTF16);
  EXPECT_EQ(info.LengthOf(TF_COPYRIGHT), 1u);
  EXPECT_EQ(info.Get(TF_COPYRIGHT), text);  // converted once

  const char utf8[] = "h\xC3\xA9llo";
  // Six bytes, since é takes two in UTF-8, become five UTF-16 units once converted.
  info.SetRawField(TF_SOURCE, utf8, 6, RAW_UTF8);
  EXPECT_EQ(Str(info.Get(TF_SOURCE)), u"h\u00E9llo");
  EXPECT_EQ(info.LengthOf(TF_SOURCE), 5u);
}

TEST(FileTextInfoRaw, AlignedUtf16IsLentAsItIs) {
  const char16_t text[] = u"borrowed";
  rgFileTextInfo info;
  // An aligned NUL-terminated UTF-16 field is borrowed: Get returns the caller's own pointer, so
  // that buffer must outlive the field.
  info.SetRawField(TF_TITLE, text, 0, RAW_UTF16);
  EXPECT_EQ(info.Get(TF_TITLE), text);
  EXPECT_EQ(info.EncodingOf(TF_TITLE), TE_UTF16_NUL);

  // Unaligned UTF-16 is copied instead of handed out as a misaligned pointer.
  Block odd(text, sizeof text, 1);
  info.SetRawField(TF_TITLE, odd.at, 0, RAW_UTF16);
  const char16_t* got = info.Get(TF_TITLE);
  EXPECT_NE(static_cast<const void*>(got), static_cast<const void*>(odd.at));
  EXPECT_EQ(Str(got), u"borrowed");
  EXPECT_EQ(info.EncodingOf(TF_TITLE), TE_OWNED_UTF16);
}

TEST(FileTextInfo, SetCopiesUnchangedAndClears) {
  rgFileTextInfo info;
  char16_t source[] = u" a\tb ";
  // The file record's Set copies the text as given, blanks and tab included, unlike the image
  // record's Set below.
  info.Set(TF_COMMENT, source);
  source[1] = u'x';
  EXPECT_EQ(Str(info.Get(TF_COMMENT)), u" a\tb ");
  EXPECT_EQ(info.EncodingOf(TF_COMMENT), TE_OWNED_UTF16);
  EXPECT_EQ(info.LengthOf(TF_COMMENT), 5u);

  // The source is the field's own storage, which Set must finish reading before it replaces it.
  info.Set(TF_COMMENT, info.Get(TF_COMMENT));  // from itself
  EXPECT_EQ(Str(info.Get(TF_COMMENT)), u" a\tb ");

  // An empty text clears the field just as null does.
  info.Set(TF_COMMENT, u"");
  EXPECT_FALSE(info.Has(TF_COMMENT));
  info.Set(TF_TITLE, u"t");
  info.Set(TF_TITLE, nullptr);
  EXPECT_FALSE(info.Has(TF_TITLE));

  // Replacing a raw field and clearing the record.
  info.SetRawField(TF_AUTHOR, "raw", 0, RAW_CP1252);
  info.Set(TF_AUTHOR, u"owned");
  EXPECT_EQ(Str(info.Get(TF_AUTHOR)), u"owned");
  info.Set(TF_MODEL, u"m");
  info.Clear();
  // After Clear every id reads as absent and null, however its field was set.
  for (int id = 0; id < kTextFieldCount; ++id) {
    EXPECT_FALSE(info.Has(static_cast<TextField>(id)));
    EXPECT_EQ(info.Get(static_cast<TextField>(id)), nullptr);
  }
}

TEST(FileTextInfo, OutOfRangeFieldIsIgnored) {
  rgFileTextInfo info;
  // kTextFieldCount is one past the last valid id; the setters shown ignore it and the getters
  // report nothing.
  const TextField bad = kTextFieldCount;
  info.Set(bad, u"x");
  info.SetRawField(bad, "x", 1, RAW_CP1252);
  EXPECT_FALSE(info.Has(bad));
  EXPECT_EQ(info.Get(bad), nullptr);
  rgImageTextInfo image;
  image.Set(bad, u"x");
  EXPECT_FALSE(image.Has(bad));
  EXPECT_EQ(image.Get(bad), nullptr);
}

TEST(FileTextInfo, ShareFromTakesTheOtherFieldsAndEachChangeStaysWithItsRecord) {
  rgFileTextInfo first;
  first.Set(TF_TITLE, u"title");
  first.SetRawField(TF_COMMENT, "comment", 7, RAW_UTF8);

  rgFileTextInfo second;
  second.Set(TF_AUTHOR, u"gone");
  // ShareFrom replaces every field, so the author set before is dropped rather than merged.
  second.ShareFrom(first);
  EXPECT_FALSE(second.Has(TF_AUTHOR));
  EXPECT_EQ(second.Get(TF_TITLE), first.Get(TF_TITLE));  // one text, not a copy
  EXPECT_EQ(Str(second.Get(TF_COMMENT)), u"comment");
  EXPECT_EQ(second.LengthOf(TF_COMMENT), 7u);

  // A change made to either record after the share is not seen by the other.
  rgFileTextInfo third;
  third.ShareFrom(first);
  first.Set(TF_TITLE, u"new title");
  first.Set(TF_COMMENT, nullptr);
  third.Set(TF_AUTHOR, u"author");
  EXPECT_EQ(Str(second.Get(TF_TITLE)), u"title");
  EXPECT_EQ(Str(second.Get(TF_COMMENT)), u"comment");
  EXPECT_FALSE(second.Has(TF_AUTHOR));
  EXPECT_EQ(Str(third.Get(TF_TITLE)), u"title");
  EXPECT_EQ(Str(third.Get(TF_AUTHOR)), u"author");
  EXPECT_FALSE(first.Has(TF_AUTHOR));
  EXPECT_EQ(Str(first.Get(TF_TITLE)), u"new title");

  // Clearing one record leaves the others' texts alive.
  second.Clear();
  EXPECT_EQ(Str(third.Get(TF_TITLE)), u"title");
  EXPECT_EQ(Str(third.Get(TF_COMMENT)), u"comment");

  // Sharing from itself leaves the record as it was.
  first.ShareFrom(first);
  EXPECT_EQ(Str(first.Get(TF_TITLE)), u"new title");
}

TEST(FileTextInfo, ALongRunOfRecordsEachChangedAfterSharingFreesOnASmallStack) {
  // Like the pages of a file: each record shares the one before and then changes a field, so each
  // table borrows from the table before it. Freeing them must not recurse once per record.
  constexpr int kRecords = 20000;
  std::vector<std::unique_ptr<rgFileTextInfo>> records;
  records.reserve(kRecords);
  records.emplace_back(new rgFileTextInfo);
  records[0]->Set(TF_TITLE, u"title");
  for (int i = 1; i < kRecords; ++i) {
    records.emplace_back(new rgFileTextInfo);
    records[i]->ShareFrom(*records[i - 1]);
    records[i]->Set(TF_PAGE, i % 2 ? u"odd" : u"even");
  }
  EXPECT_EQ(Str(records.back()->Get(TF_TITLE)), u"title");
  EXPECT_EQ(records.back()->Get(TF_TITLE), records[0]->Get(TF_TITLE));  // borrowed, not copied

  // Freed front to back on a 256 KB stack: the last record's table then frees the whole run.
  std::function<void()> free = [&] {
    for (auto& r : records) r.reset();
  };
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 * 1024), 0);
  pthread_t thread;
  // A lambda without captures converts to the plain function pointer pthread_create takes; it runs
  // the std::function passed as its argument.
  auto call = [](void* p) -> void* {
    (*static_cast<std::function<void()>*>(p))();
    return nullptr;
  };
  // On this small stack a free that recursed once per record would overflow.
  ASSERT_EQ(pthread_create(&thread, &attr, call, &free), 0);
  // Joined before records is read again, since the thread resets its entries.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  // reset leaves null in the vector, so a null last entry shows the thread ran to the end.
  EXPECT_EQ(records.back(), nullptr);
}

TEST(ImageTextInfo, SharedFieldsStayWithTheRecordsThatDidNotChangeThem) {
  rgImageTextInfo a, b, c;
  a.Set(TF_TITLE, u"title");
  a.Set(TF_COMMENT, u"comment");
  b.Set(TF_TITLE, u"title");
  // SameFields compares contents: b differs while it lacks the comment and matches once both texts
  // are equal, though stored apart.
  EXPECT_FALSE(b.SameFields(a));
  b.Set(TF_COMMENT, u"comment");
  EXPECT_TRUE(b.SameFields(a));
  b.ShareFrom(a);
  c.ShareFrom(a);
  EXPECT_EQ(b.Get(TF_TITLE), a.Get(TF_TITLE));  // one text, not a copy

  // Each change after the share stays with its own record: a keeps both texts, b changes only its
  // title and c only loses its comment.
  b.Set(TF_TITLE, u"other");
  c.Set(TF_COMMENT, nullptr);
  EXPECT_EQ(Str(a.Get(TF_TITLE)), u"title");
  EXPECT_EQ(Str(a.Get(TF_COMMENT)), u"comment");
  EXPECT_EQ(Str(b.Get(TF_TITLE)), u"other");
  EXPECT_EQ(Str(b.Get(TF_COMMENT)), u"comment");
  EXPECT_EQ(Str(c.Get(TF_TITLE)), u"title");
  EXPECT_FALSE(c.Has(TF_COMMENT));

  a.Clear();
  EXPECT_FALSE(a.Has(TF_TITLE));
  EXPECT_EQ(Str(c.Get(TF_TITLE)), u"title");
  // a is now empty while c still has the title, so the contents differ.
  EXPECT_FALSE(a.SameFields(c));
}

TEST(ImageTextInfo, SetTrimsLeadingBlanksAndBlanksControls) {
  struct Case {
    const char* name;
    const char16_t* input;
    const char16_t* stored;  // null: cleared
  };
  // Leading blanks are trimmed before controls turn into blanks, which is why "\ta" keeps a
  // leading blank; "  a\tb" thus becomes "a b".
  const Case cases[] = {
      {"leading blanks and a tab", u"  a\tb", u"a b"},
      {"trailing blanks stay", u"a  ", u"a  "},
      {"controls become blanks", u"a\r\nb\x1F", u"a  b "},
      {"leading tab is not a blank", u"\ta", u" a"},
      {"blanks only", u"   ", nullptr},
      {"empty", u"", nullptr},
      {"null", nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    rgImageTextInfo info;
    // Each case starts from a stored "old", so a clearing input must remove a present field.
    info.Set(TF_COMMENT, u"old");
    info.Set(TF_COMMENT, c.input);
    if (c.stored) {
      EXPECT_TRUE(info.Has(TF_COMMENT));
      EXPECT_EQ(Str(info.Get(TF_COMMENT)), Str(c.stored));
    } else {
      EXPECT_FALSE(info.Has(TF_COMMENT));
      EXPECT_EQ(info.Get(TF_COMMENT), nullptr);
    }
  }
}

TEST(ImageTextInfo, SetFromItsOwnValue) {
  rgImageTextInfo info;
  info.Set(TF_TITLE, u"  keep me");
  // Stored trimmed as "keep me", then set from its own pointer; trimming again changes nothing.
  info.Set(TF_TITLE, info.Get(TF_TITLE));
  EXPECT_EQ(Str(info.Get(TF_TITLE)), u"keep me");
}

TEST(TextInfoAssign, CopiesOnlyTheFieldsTheOtherHas) {
  rgFileTextInfo reader;
  // Nine counted CP1252 bytes: the raw record trims the trailing blanks and turns 0x80 into the
  // euro sign, and the image's Set then trims the leading ones, giving "new €".
  reader.SetRawField(TF_COMMENT, "  new \x80  ", 9, RAW_CP1252);

  rgImageTextInfo image;
  image.Set(TF_TITLE, u"title");
  image.Set(TF_COMMENT, u"old");
  // Only the comment, the one field the reader has, is copied; the title, absent there, is kept.
  image.Assign(&reader);
  EXPECT_EQ(Str(image.Get(TF_TITLE)), u"title");
  EXPECT_EQ(Str(image.Get(TF_COMMENT)), u"new \u20AC");
  for (int id = 0; id < kTextFieldCount; ++id) {
    if (id != TF_TITLE && id != TF_COMMENT) {
      EXPECT_FALSE(image.Has(static_cast<TextField>(id)));
    }
  }

  // A null source and the record itself both leave it unchanged.
  image.Assign(nullptr);
  image.Assign(&image);
  EXPECT_EQ(Str(image.Get(TF_TITLE)), u"title");

  // Image to image, and into a reader's record (which keeps the text as it is).
  rgImageTextInfo copy;
  copy.Assign(&image);
  EXPECT_EQ(Str(copy.Get(TF_COMMENT)), u"new \u20AC");
  rgFileTextInfo back;
  back.Assign(&copy);
  EXPECT_EQ(Str(back.Get(TF_TITLE)), u"title");
}

TEST(TextInfoNames, FieldAndColorModelNames) {
  EXPECT_EQ(Str(GetTextFieldName(TF_FILENAME)), u"File name");
  EXPECT_EQ(Str(GetTextFieldName(TF_GPS)), u"GPS geotag");
  EXPECT_EQ(Str(GetTextFieldName(TF_ISO)), u"Iso speed rating");
  EXPECT_EQ(Str(GetTextFieldName(TF_WHITEBALANCE)), u"White balance");
  // The nine keyword ids share one name.
  for (unsigned id = TF_KEYWORD1; id <= TF_KEYWORD9; ++id)
    EXPECT_EQ(Str(GetTextFieldName(id)), u"Keyword");
  // Ids with no field, such as 38 or 200, get "?".
  EXPECT_EQ(Str(GetTextFieldName(38)), u"?");
  EXPECT_EQ(Str(GetTextFieldName(200)), u"?");

  EXPECT_EQ(Str(GetColorModelName(CM_YCBCR)), u"YCbCr");
  EXPECT_EQ(Str(GetColorModelName(CM_LAB)), u"Lab");
  EXPECT_EQ(Str(GetColorModelName(CM_NOTSET)), u"?");
  // ParseColorModel needs an exact, case-sensitive name: "lab" and "CMYKX" return 0, as does null.
  EXPECT_EQ(ParseColorModel(u"CMYL"), CM_CMYL);
  EXPECT_EQ(ParseColorModel(u"Lab"), CM_LAB);
  EXPECT_EQ(ParseColorModel(u"lab"), 0);
  EXPECT_EQ(ParseColorModel(u"CMYKX"), 0);
  EXPECT_EQ(ParseColorModel(nullptr), 0);
  // IsColorModel matches the whole name only, and is false for null.
  EXPECT_TRUE(IsColorModel(CM_XYZ, u"XYZ"));
  EXPECT_FALSE(IsColorModel(CM_XYZ, u"XY"));
  EXPECT_FALSE(IsColorModel(CM_RGB, nullptr));
}

}  // namespace
