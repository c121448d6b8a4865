// The metadata record of images and readers: 38 UTF-16 text fields.
#include "core/text/TextInfo.h"

#include <atomic>
#include <cstring>
#include <new>

#include "core/text/ColorProfile.h"
#include "core/text/TextConvert.h"
#include "platform/WString.h"

namespace {

inline bool ValidField(TextField field) { return field < kTextFieldCount; }

// Borrowed UTF-16 sits wherever the file put it, so its units are read without assuming alignment.
inline char16_t UnitAt(const void* data, size_t index) {
  char16_t u;
  std::memcpy(&u, static_cast<const unsigned char*>(data) + index * sizeof(char16_t), sizeof u);
  return u;
}

inline bool IsAligned(const void* p) {
  return reinterpret_cast<uintptr_t>(p) % alignof(char16_t) == 0;
}

// An owned copy of n units plus a NUL, or null when the memory is not there.
char16_t* CopyUnits(const void* src, size_t n) {
  char16_t* copy = new (std::nothrow) char16_t[n + 1];
  if (!copy) return nullptr;
  std::memcpy(copy, src, n * sizeof(char16_t));
  copy[n] = 0;
  return copy;
}

inline bool IsNulTerminatedTag(TextEncoding tag) {
  return tag == TE_OWNED_UTF16 || tag == TE_CP1252_NUL || tag == TE_UTF8_NUL || tag == TE_UTF16_NUL;
}

inline bool Is8BitTag(TextEncoding tag) {
  return tag == TE_CP1252_NUL || tag == TE_CP1252_COUNTED || tag == TE_UTF8_NUL ||
         tag == TE_UTF8_COUNTED;
}

const char16_t* const kTextFieldNames[kTextFieldCount + 1] = {
    u"File name",     u"Dimensions",   u"Color format",     u"Compression",
    u"File format",   u"File time",    u"File size",        u"Name/title",
    u"Comment",       u"Author",       u"Copyright",        u"Date created",
    u"Page",          u"Source/device", u"Pixel density",   u"Orientation",
    u"GPS geotag",    u"Keyword",      u"Keyword",          u"Keyword",
    u"Keyword",       u"Keyword",      u"Keyword",          u"Keyword",
    u"Keyword",       u"Keyword",      u"Manufacturer",     u"Model",
    u"Exposure time", u"F-number",     u"Iso speed rating", u"Shutter speed",
    u"Aperture",      u"Focal length", u"Exposure bias",    u"Flash",
    u"Exposure mode", u"White balance", u"?",
};

constexpr unsigned kColorModelCount = 9;
const char16_t* const kColorModelNames[kColorModelCount + 1] = {
    u"RGB", u"L", u"K", u"YCbCr", u"CMYK", u"CMYL", u"YCCK", u"XYZ", u"Lab", u"?",
};

bool Equal(const char16_t* a, const char16_t* b) {
  while (*a && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// rgITextInfo

rgITextInfo::~rgITextInfo() { SetColorProfile(nullptr); }

void rgITextInfo::SetColorProfile(const rgColorProfile* profile) {
  if (profile) profile->AddRef();
  if (profile_) profile_->Release();
  profile_ = profile;
}

void rgITextInfo::Assign(rgITextInfo* other) {
  if (!other || other == this) return;
  for (int id = 0; id < kTextFieldCount; ++id) {
    const auto field = static_cast<TextField>(id);
    if (!other->Has(field)) continue;
    // A field the other record cannot convert (no memory) must not clear ours.
    const char16_t* text = other->Get(field);
    if (text) Set(field, text);
  }
  if (other->profile_) SetColorProfile(other->profile_);
}

// ---------------------------------------------------------------------------------------------
// rgImageTextInfo

struct rgImageTextInfo::FieldSet {
  std::atomic<uint32_t> holders{1};
  char16_t* texts[kTextFieldCount] = {};

  ~FieldSet() {
    for (char16_t* t : texts) delete[] t;
  }
  void Release() {
    if (holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
};

rgImageTextInfo::~rgImageTextInfo() { Clear(); }

bool rgImageTextInfo::OwnFields() {
  if (!fields_) {
    fields_ = new (std::nothrow) FieldSet;
    return fields_ != nullptr;
  }
  if (fields_->holders.load(std::memory_order_acquire) == 1) return true;
  FieldSet* own = new (std::nothrow) FieldSet;
  if (!own) return false;
  for (int id = 0; id < kTextFieldCount; ++id) {
    const char16_t* t = fields_->texts[id];
    if (!t) continue;
    own->texts[id] = CopyUnits(t, plat::WStrLen(t));
    if (!own->texts[id]) {
      delete own;
      return false;
    }
  }
  fields_->Release();
  fields_ = own;
  return true;
}

bool rgImageTextInfo::Has(TextField field) const {
  return ValidField(field) && fields_ && fields_->texts[field] && fields_->texts[field][0] != 0;
}

const char16_t* rgImageTextInfo::Get(TextField field) {
  return ValidField(field) && fields_ ? fields_->texts[field] : nullptr;
}

void rgImageTextInfo::Set(TextField field, const char16_t* text) {
  if (!ValidField(field)) return;
  if (text) {
    while (*text == u' ') ++text;
  }
  if (!text || !*text) {
    if (!fields_ || !fields_->texts[field]) return;
    if (!OwnFields()) return;  // the old value stays
    delete[] fields_->texts[field];
    fields_->texts[field] = nullptr;
    return;
  }
  const size_t n = plat::WStrLen(text);
  char16_t* copy = CopyUnits(text, n);
  if (!copy) return;  // the old value stays
  for (size_t i = 0; i < n; ++i) {
    if (copy[i] < u' ') copy[i] = u' ';
  }
  // The copy is taken before the old value goes, so setting a field from itself is safe.
  if (!OwnFields()) {
    delete[] copy;
    return;
  }
  delete[] fields_->texts[field];
  fields_->texts[field] = copy;
}

void rgImageTextInfo::Clear() {
  if (fields_) fields_->Release();
  fields_ = nullptr;
  SetColorProfile(nullptr);
}

bool rgImageTextInfo::SameFields(const rgImageTextInfo& other) const {
  if (fields_ == other.fields_) return true;
  for (int id = 0; id < kTextFieldCount; ++id) {
    const char16_t* a = fields_ ? fields_->texts[id] : nullptr;
    const char16_t* b = other.fields_ ? other.fields_->texts[id] : nullptr;
    if (!a || !b ? a != b : !Equal(a, b)) return false;
  }
  return true;
}

void rgImageTextInfo::ShareFrom(const rgImageTextInfo& other) {
  if (fields_ == other.fields_) return;
  if (other.fields_) other.fields_->holders.fetch_add(1, std::memory_order_relaxed);
  if (fields_) fields_->Release();
  fields_ = other.fields_;
}

// ---------------------------------------------------------------------------------------------
// rgFileTextInfo

struct rgFileTextInfo::Table {
  std::atomic<uint32_t> holders{1};
  // The table this one was copied from: its owned texts are borrowed here, so it is held.
  Table* parent = nullptr;
  const void* ptrs[kTextFieldCount] = {};
  TextEncoding tags[kTextFieldCount] = {};
  uint32_t lengths[kTextFieldCount] = {};

  ~Table() {
    for (int id = 0; id < kTextFieldCount; ++id)
      if (tags[id] == TE_OWNED_UTF16) delete[] static_cast<const char16_t*>(ptrs[id]);
  }
  // The pages of a file each copy the table of the page before, so parents form chains as long
  // as the file has pages: a table freed drops its parent in this loop, not by recursion.
  void Release() {
    Table* t = this;
    while (t && t->holders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
      Table* parent = t->parent;
      delete t;
      t = parent;
    }
  }
};

rgFileTextInfo::~rgFileTextInfo() { Clear(); }

bool rgFileTextInfo::OwnTable() {
  if (!table_) {
    table_ = new (std::nothrow) Table;
    return table_ != nullptr;
  }
  if (table_->holders.load(std::memory_order_acquire) == 1) return true;
  Table* own = new (std::nothrow) Table;
  if (!own) return false;
  for (int id = 0; id < kTextFieldCount; ++id) {
    own->ptrs[id] = table_->ptrs[id];
    // The shared table's own texts stay its own; this table borrows them and holds that table.
    own->tags[id] = table_->tags[id] == TE_OWNED_UTF16 && table_->ptrs[id] ? TE_UTF16_NUL
                                                                          : table_->tags[id];
    own->lengths[id] = table_->lengths[id];
  }
  own->parent = table_;  // takes over this record's hold on it
  table_ = own;
  return true;
}

void rgFileTextInfo::FreeField(TextField field) {
  if (table_->tags[field] == TE_OWNED_UTF16) delete[] static_cast<const char16_t*>(table_->ptrs[field]);
  table_->ptrs[field] = nullptr;
  table_->tags[field] = TE_OWNED_UTF16;
  table_->lengths[field] = 0;
}

TextEncoding rgFileTextInfo::EncodingOf(TextField field) const {
  return table_ && ValidField(field) ? table_->tags[field] : TE_OWNED_UTF16;
}

uint32_t rgFileTextInfo::LengthOf(TextField field) const {
  return table_ && ValidField(field) ? table_->lengths[field] : 0;
}

bool rgFileTextInfo::Has(TextField field) const {
  if (!table_ || !ValidField(field) || !table_->ptrs[field] || table_->lengths[field] == 0)
    return false;
  // Counted data is judged by its length alone: the bytes after it are not the field's.
  const TextEncoding tag = table_->tags[field];
  const void* p = table_->ptrs[field];
  if (!IsNulTerminatedTag(tag)) return true;
  if (Is8BitTag(tag)) return *static_cast<const char*>(p) != 0;
  return UnitAt(p, 0) != 0;
}

const char16_t* rgFileTextInfo::Get(TextField field) {
  if (!table_ || !ValidField(field) || !table_->ptrs[field]) return nullptr;
  const TextEncoding tag = table_->tags[field];
  if (tag == TE_OWNED_UTF16) return static_cast<const char16_t*>(table_->ptrs[field]);
  if (tag == TE_UTF16_NUL && IsAligned(table_->ptrs[field]))
    return static_cast<const char16_t*>(table_->ptrs[field]);

  // The converted text is kept in the table: a shared one is first made this record's own.
  if (!OwnTable()) return nullptr;
  const void* data = table_->ptrs[field];
  const size_t length = table_->lengths[field];
  char16_t* text = nullptr;
  switch (tag) {
    case TE_CP1252_NUL:
    case TE_CP1252_COUNTED:
    case TE_UTF8_NUL:
    case TE_UTF8_COUNTED: {
      // Each source byte yields at most one UTF-16 unit, so length + 1 always holds the text.
      text = new (std::nothrow) char16_t[length + 1];
      if (!text) return nullptr;
      const char* src = static_cast<const char*>(data);
      if (tag == TE_CP1252_NUL || tag == TE_CP1252_COUNTED)
        Cp1252ToUtf16(text, src, length + 1, static_cast<ptrdiff_t>(length));
      else
        Utf8ToUtf16(text, src, length + 1, static_cast<ptrdiff_t>(length));
      break;
    }
    case TE_UTF16_NUL:  // not aligned for direct use
    case TE_UTF16_COUNTED:
      text = CopyUnits(data, length);
      if (!text) return nullptr;
      break;
    default:
      return nullptr;
  }
  table_->ptrs[field] = text;
  table_->tags[field] = TE_OWNED_UTF16;
  table_->lengths[field] = static_cast<uint32_t>(plat::WStrLen(text));
  return text;
}

void rgFileTextInfo::Set(TextField field, const char16_t* text) {
  if (!ValidField(field)) return;
  if (!text || !*text) {
    if (!table_ || !table_->ptrs[field]) return;
    if (OwnTable()) FreeField(field);
    return;
  }
  const size_t n = plat::WStrLen(text);
  if (n > UINT32_MAX) return;  // no length to record it by; the field stays as it was
  char16_t* copy = CopyUnits(text, n);
  if (!copy) return;
  if (!OwnTable()) {
    delete[] copy;
    return;
  }
  FreeField(field);
  table_->ptrs[field] = copy;
  table_->tags[field] = TE_OWNED_UTF16;
  table_->lengths[field] = static_cast<uint32_t>(n);
}

void rgFileTextInfo::Clear() {
  if (table_) table_->Release();
  table_ = nullptr;
  SetColorProfile(nullptr);
}

void rgFileTextInfo::SetRawField(TextField field, const void* data, uint32_t length, int kind) {
  if (!ValidField(field)) return;
  if (table_ && table_->ptrs[field]) {
    if (!OwnTable()) return;
    FreeField(field);
  }
  if (!data || kind < RAW_CP1252 || kind > RAW_UTF16) return;

  const bool wide = kind == RAW_UTF16;
  auto unit = [data, wide](size_t i) -> uint32_t {
    return wide ? UnitAt(data, i) : static_cast<const unsigned char*>(data)[i];
  };

  TextEncoding tag;
  size_t n = 0;
  if (length == 0) {
    // NUL-terminated: measured, stored as it is.
    while (unit(n) != 0) {
      if (n == UINT32_MAX) return;  // longer than any field length can say
      ++n;
    }
    tag = kind == RAW_CP1252 ? TE_CP1252_NUL : kind == RAW_UTF8 ? TE_UTF8_NUL : TE_UTF16_NUL;
  } else {
    // Counted: only the given units are the field's. Nothing after them is looked at, since the
    // caller's buffer may end right there; a NUL inside them ends the text early.
    while (n < length && unit(n) != 0) ++n;
    while (n > 0 && unit(n - 1) == u' ') --n;
    tag = kind == RAW_CP1252 ? TE_CP1252_COUNTED
          : kind == RAW_UTF8 ? TE_UTF8_COUNTED
                             : TE_UTF16_COUNTED;
  }
  if (n == 0) return;  // empty or all blanks: absent
  if (!OwnTable()) return;

  table_->ptrs[field] = data;
  table_->tags[field] = tag;
  table_->lengths[field] = static_cast<uint32_t>(n);
}

void rgFileTextInfo::ShareFrom(const rgFileTextInfo& other) {
  if (&other == this || other.table_ == table_) return;
  // Converted once in other's table, the fields read the same through every record that holds it
  // and a shared table is never written.
  auto& source = const_cast<rgFileTextInfo&>(other);
  for (int id = 0; id < kTextFieldCount; ++id) {
    const auto field = static_cast<TextField>(id);
    if (source.Has(field)) source.Get(field);
  }
  Clear();
  if (!other.table_) return;
  other.table_->holders.fetch_add(1, std::memory_order_relaxed);
  table_ = other.table_;
}

// ---------------------------------------------------------------------------------------------
// Names

const char16_t* GetTextFieldName(unsigned id) {
  return kTextFieldNames[id < kTextFieldCount ? id : kTextFieldCount];
}

const char16_t* GetColorModelName(unsigned id) {
  return kColorModelNames[id < kColorModelCount ? id : kColorModelCount];
}

uint8_t ParseColorModel(const char16_t* name) {
  if (!name) return 0;
  for (unsigned id = 0; id < kColorModelCount; ++id) {
    if (Equal(name, kColorModelNames[id])) return static_cast<uint8_t>(id);
  }
  return 0;
}

bool IsColorModel(unsigned id, const char16_t* name) {
  return name && Equal(name, GetColorModelName(id));
}
