/*
 * Keeps the process-wide table of format entries as a growable array of pointers to static
 * records, sorted by case-folded extension, then description. Registration inserts each entry into
 * its sorted place. Every query works on indices into that array: the dialog iterators, writer
 * options, extension lookup, signature detection and writer creation. An index therefore stays
 * meaningful only while no further registration happens. Extension lookup is built on the Next...
 * iterators and in turn feeds detection and writer creation.
 */
#include "formats/framework/FormatRegistry.h"

#include <new>

#include "formats/framework/FileWriter.h"
#include "formats/framework/MemoryShare.h"
#include "platform/WString.h"

FormatRegistry g_FormatRegistry;

namespace {

// A null pointer is compared as if it were an empty string, so a missing extension or description
// is never dereferenced.
int CompareFolded(const char16_t* a, const char16_t* b) {
  return plat::CompareAsciiNoCase(a ? a : u"", b ? b : u"");
}

// The extension of the colour-adjustment side files, whose three-letter siblings never count as
// image files.
constexpr char16_t kSideFileExt0 = u'l';
// FindFormatByExtension checks only these two letters, so every three-letter extension that starts
// with them is rejected.
constexpr char16_t kSideFileExt1 = u'v';

// Longest extension looked up.
constexpr int kMaxExtension = 5;

}  // namespace

int CompareFormatEntries(const FormatEntry* a, const FormatEntry* b) {
  int c = CompareFolded(a->extension, b->extension);
  if (c != 0) return c;
  return CompareFolded(a->description, b->description);
}

FormatRegistry::~FormatRegistry() {
  delete[] items_;
  items_ = nullptr;
  count_ = capacity_ = 0;
}

bool FormatRegistry::RegisterFormat(const FormatEntry* entry) {
  if (!entry) return false;
  // A module registered twice (tests register modules they need themselves) adds nothing.
  for (int32_t i = 0; i < count_; ++i)
    if (items_[i] == entry) return true;
  // The array grows by 32 slots at a time. If allocation fails, the list is left unchanged and the
  // entry is not registered.
  if (count_ == capacity_) {
    const int32_t capacity = capacity_ + 32;
    const FormatEntry** items = new (std::nothrow) const FormatEntry*[capacity];
    if (!items) return false;
    for (int32_t i = 0; i < count_; ++i) items[i] = items_[i];
    delete[] items_;
    items_ = items;
    capacity_ = capacity;
  }
  int32_t at = count_;
  // The scan stops only at the first entry that compares strictly greater, which puts a new entry
  // after all its equals. E.g. with [bmp, gif, gif, png] and a new gif entry with an equal
  // description, the comparisons give >0, 0, 0, <0, so it lands at index 3, before png.
  for (int32_t i = 0; i < count_; ++i) {
    if (CompareFormatEntries(entry, items_[i]) < 0) {
      at = i;
      break;
    }
  }
  for (int32_t i = count_; i > at; --i) items_[i] = items_[i - 1];
  items_[at] = entry;
  ++count_;
  return true;
}

EngineResult FormatRegistry::GetEntry(int32_t index, const FormatEntry** entry) const {
  if (entry) *entry = nullptr;
  if (!entry || index < 0 || index >= count_) return RG_E_INVALIDARG;
  *entry = items_[index];
  return RG_OK;
}

const FormatEntry* FormatRegistry::EntryAt(int32_t index) const {
  return (index >= 0 && index < count_) ? items_[index] : nullptr;
}

bool FormatRegistry::NextReadableFormat(int32_t* index, const char16_t** extension,
                                        const char16_t** description) const {
  if (!index || *index < 0) return false;
  for (int32_t i = *index; i < count_; ++i) {
    if (items_[i]->createReader) {
      *index = i;
      if (extension) *extension = items_[i]->extension;
      if (description) *description = items_[i]->description;
      return true;
    }
  }
  return false;
}

bool FormatRegistry::NextWritableFormat(int32_t* index, const char16_t** extension,
                                        const char16_t** description) const {
  if (!index || *index < 0) return false;
  for (int32_t i = *index; i < count_; ++i) {
    if (items_[i]->createWriter) {
      *index = i;
      if (extension) *extension = items_[i]->extension;
      if (description) *description = items_[i]->description;
      return true;
    }
  }
  return false;
}

bool FormatRegistry::GetWriterOption(int32_t entryIndex, int32_t optionIndex,
                                     const char16_t** name, uint32_t* colorMask,
                                     uint8_t* paramKind) const {
  if (entryIndex < 0 || optionIndex < 0 || entryIndex >= count_) return false;
  const FormatEntry* e = items_[entryIndex];
  if (!e->createWriter || !e->writerOptions) return false;
  const char16_t* option = e->writerOptions;
  // Each step skips one name plus its NUL. Meeting the empty name that ends the list before
  // reaching optionIndex means the option does not exist. E.g. for a list "a", "b", then the empty
  // name, optionIndex 1 returns "b" and optionIndex 2 returns false.
  for (int32_t i = 0; i < optionIndex; ++i) {
    if (*option == 0) return false;
    option += plat::WStrLen(option) + 1;
  }
  if (*option == 0) return false;
  if (name) *name = option;
  if (colorMask) *colorMask = e->colorMasks ? e->colorMasks[optionIndex] : 0;
  if (paramKind) *paramKind = e->paramKinds ? e->paramKinds[optionIndex] : uint8_t{WPK_NONE};
  return true;
}

int32_t FormatRegistry::FindFormatByExtension(const char16_t* name, bool writable) const {
  if (!name) return -1;
  const char16_t* ext = name;
  // Only the text after the last dot is kept, so a path with several dots such as "x.tar.png" is
  // matched on "png".
  for (const char16_t* p = name; *p; ++p)
    if (*p == u'.') ext = p + 1;

  char16_t wanted[kMaxExtension + 1];
  int n = 0;
  while (n < kMaxExtension && ext[n] && ext[n] != u'.') {
    wanted[n] = plat::FoldAscii(ext[n]);
    ++n;
  }
  // When five characters have been copied and more still follow, the extension is too long. E.g.
  // "jpeg2k" is rejected rather than being matched as "jpeg2".
  if (n == kMaxExtension && ext[n]) return -1;
  if (n == 0) return -1;
  wanted[n] = 0;
  if (n == 3 && wanted[0] == kSideFileExt0 && wanted[1] == kSideFileExt1) return -1;

  int32_t i = 0;
  const char16_t* entryExt = nullptr;
  // Only entries of the requested kind are walked, in registry order, so the first match in sorted
  // order wins. The index is stepped past each non-matching entry at the bottom of the loop.
  while (writable ? NextWritableFormat(&i, &entryExt, nullptr)
                  : NextReadableFormat(&i, &entryExt, nullptr)) {
    if (entryExt && static_cast<int>(plat::WStrLen(entryExt)) == n) {
      bool same = true;
      for (int k = 0; k < n; ++k) {
        if (entryExt[k] != wanted[k]) {
          same = false;
          break;
        }
      }
      if (same) return i;
    }
    ++i;
  }
  return -1;
}

int32_t FormatRegistry::DetectFormat(rgIMemoryShare* source, bool tryOthers) const {
  if (!source || source->GetSize() == 0 || !source->GetData()) return RG_E_UNKNOWNFORMAT;
  // The name's own extension is tried first. Only with tryOthers is every other readable entry
  // tried, and an entry without a probe is never chosen.
  const int32_t first = FindFormatByExtension(source->GetFileName(), false);
  if (first >= 0) {
    const FormatEntry* e = items_[first];
    if (e->probe && Succeeded(e->probe(source))) return first;
  }
  if (!tryOthers) return -1;
  for (int32_t i = 0; i < count_; ++i) {
    if (i == first) continue;
    const FormatEntry* e = items_[i];
    if (!e->createReader || !e->probe) continue;
    if (Succeeded(e->probe(source))) return i;
  }
  return -1;
}

EngineResult FormatRegistry::CreateWriterForFile(rgIFileWriter** writer, const char16_t* path,
                                                 int32_t index) const {
  if (!writer) return RG_E_INVALIDARG;
  *writer = nullptr;
  if (!path || !*path) return RG_E_INVALIDARG;
  if (index == -1) {
    index = FindFormatByExtension(path, true);
    if (index == -1) return RG_E_UNKNOWNFORMAT;
  }
  const FormatEntry* e = EntryAt(index);
  if (!e || !e->createWriter) return RG_E_INVALIDARG;
  rgIFileWriter* created = e->createWriter(path, e);
  if (!created) return RG_E_OUTOFMEMORY;
  *writer = created;
  return RG_OK;
}
