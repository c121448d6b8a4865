// An image's metadata as 38 UTF-16 text fields.
#pragma once
#include <cstddef>
#include <cstdint>

class rgColorProfile;

using TextField = uint8_t;

enum : TextField {
  TF_FILENAME = 0,
  TF_DIMENSIONS = 1,
  TF_COLORFORMAT = 2,
  TF_COMPRESSION = 3,
  TF_FILEFORMAT = 4,
  TF_FILETIME = 5,
  TF_FILESIZE = 6,
  TF_TITLE = 7,
  TF_COMMENT = 8,
  TF_AUTHOR = 9,
  TF_COPYRIGHT = 10,
  TF_DATECREATED = 11,
  TF_PAGE = 12,
  TF_SOURCE = 13,
  TF_PIXELDENSITY = 14,
  TF_ORIENTATION = 15,
  TF_GPS = 16,
  TF_KEYWORD1 = 17,  // 17 to 25: nine keyword slots
  TF_KEYWORD9 = 25,
  TF_MANUFACTURER = 26,
  TF_MODEL = 27,
  TF_EXPOSURETIME = 28,
  TF_FNUMBER = 29,
  TF_ISO = 30,
  TF_SHUTTERSPEED = 31,
  TF_APERTURE = 32,
  TF_FOCALLENGTH = 33,
  TF_EXPOSUREBIAS = 34,
  TF_FLASH = 35,
  TF_EXPOSUREMODE = 36,
  TF_WHITEBALANCE = 37,
};
inline constexpr int kTextFieldCount = 38;

// Tags of the raw storage of rgFileTextInfo fields.
enum TextEncoding : uint8_t {
  TE_OWNED_UTF16 = 0,
  TE_CP1252_NUL = 1,
  TE_CP1252_COUNTED = 2,
  TE_UTF8_NUL = 3,
  TE_UTF8_COUNTED = 4,
  TE_UTF16_NUL = 5,
  TE_UTF16_COUNTED = 6,
};

// Kinds of SetRawField.
enum RawTextKind : int { RAW_CP1252 = 0, RAW_UTF8 = 1, RAW_UTF16 = 2 };

class rgITextInfo {
 public:
  rgITextInfo() = default;
  rgITextInfo(const rgITextInfo&) = delete;
  rgITextInfo& operator=(const rgITextInfo&) = delete;

  virtual bool Has(TextField field) const = 0;
  virtual const char16_t* Get(TextField field) = 0;
  virtual void Set(TextField field, const char16_t* text) = 0;
  // Drops every field and the colour profile.
  virtual void Clear() = 0;
  virtual ~rgITextInfo();

  // Copies every field that other has into this record, and other's colour profile when it has
  // one; fields (and a profile) other lacks stay.
  void Assign(rgITextInfo* other);

  // The picture's embedded colour profile (ColorProfile.h), or null. It travels with the fields:
  // every record the fields are assigned to holds the same profile by reference.
  const rgColorProfile* GetColorProfile() const { return profile_; }
  // Holds profile (a reference is taken); null drops the profile held.
  void SetColorProfile(const rgColorProfile* profile);

 private:
  const rgColorProfile* profile_ = nullptr;  // one reference held
};

// The owned copy every image carries. The frames of one file mostly carry the same fields: they
// may hold one counted set of them between them (ShareFrom), and an image that changes a field
// first takes a set of its own, so the change reaches no other image.
class rgImageTextInfo : public rgITextInfo {
 public:
  rgImageTextInfo() = default;
  ~rgImageTextInfo() override;
  rgImageTextInfo(const rgImageTextInfo&) = delete;
  rgImageTextInfo& operator=(const rgImageTextInfo&) = delete;

  bool Has(TextField field) const override;
  const char16_t* Get(TextField field) override;
  // Skips leading blanks, clears on an empty remainder, turns control characters into blanks.
  void Set(TextField field, const char16_t* text) override;
  void Clear() override;

  // True when both records hold the same fields with the same texts (the profiles are not
  // compared).
  bool SameFields(const rgImageTextInfo& other) const;
  // Drops this record's fields and holds other's set with it; the colour profile stays.
  void ShareFrom(const rgImageTextInfo& other);

 private:
  struct FieldSet;
  // Makes fields_ a set of this record's own (a new empty one when there is none); false when out
  // of memory.
  bool OwnFields();

  FieldSet* fields_ = nullptr;  // null: no field
};

// The reader's record: fields point into the mapped file and convert on first use. The fields sit
// in a counted table, made on the first field stored: the readers of the frames of one file hold
// their first reader's table between them (ShareFrom), and a reader that changes a field first
// takes a table of its own.
class rgFileTextInfo : public rgITextInfo {
 public:
  rgFileTextInfo() = default;
  ~rgFileTextInfo() override;
  rgFileTextInfo(const rgFileTextInfo&) = delete;
  rgFileTextInfo& operator=(const rgFileTextInfo&) = delete;

  bool Has(TextField field) const override;
  const char16_t* Get(TextField field) override;
  void Set(TextField field, const char16_t* text) override;
  void Clear() override;

  // Stores borrowed data without copying. length 0: NUL-terminated (measured). Otherwise the
  // count of units (bytes for 8-bit kinds, UTF-16 units for RAW_UTF16) that belong to the field:
  // nothing after them is read, a NUL among them ends the text, trailing blanks are trimmed, and
  // the field is tagged counted. Empty or all-blank data leaves the field absent.
  void SetRawField(TextField field, const void* data, uint32_t length, int kind);
  // Takes the other record's fields as they are now (multi-frame readers share the first frame's):
  // other's fields are converted first, and both records then hold one table. The colour profile
  // is dropped (Clear); a reader whose frames share the first one's profile hands it on itself.
  void ShareFrom(const rgFileTextInfo& other);

  TextEncoding EncodingOf(TextField field) const;
  uint32_t LengthOf(TextField field) const;

 private:
  struct Table;
  // Makes table_ a table of this record's own (a new empty one when there is none); false when
  // out of memory.
  bool OwnTable();
  // Drops one field of an own table.
  void FreeField(TextField field);

  Table* table_ = nullptr;  // null: no field
};

const char16_t* GetTextFieldName(unsigned id);   // "?" for id 38
const char16_t* GetColorModelName(unsigned id);  // "?" for id 9

// Colour models of reader pixels.
enum ColorModel : uint8_t {
  CM_RGB = 0, CM_L = 1, CM_K = 2, CM_YCBCR = 3, CM_CMYK = 4, CM_CMYL = 5, CM_YCCK = 6,
  CM_XYZ = 7, CM_LAB = 8, CM_NOTSET = 9,
};
uint8_t ParseColorModel(const char16_t* name);
bool IsColorModel(unsigned id, const char16_t* name);
