// The process-wide list of file formats: one static FormatEntry per file extension, kept sorted,
// with the queries of the open and save dialogs, extension lookup, format detection and writer
// creation.
#pragma once
#include <cstdint>
#include <vector>

#include "core/foundation/ColorFormat.h"
#include "core/foundation/EngineResult.h"
#include "platform/WString.h"

class rgIMemoryShare;
class rgIFileReader;
class rgIFileWriter;

// What the parameter of a writer option means.
using WriterParamKind = uint8_t;
enum : WriterParamKind {
  WPK_NONE = 0,
  WPK_QUALITY = 1,   // quality in percent
  WPK_FACTOR = 2,    // a factor (no entry uses it)
  WPK_SIZE_KB = 3,   // target size in KB
};

struct FormatEntry;

// Signature test of an opened file: 0 when the bytes are of this format, RG_E_UNKNOWNFORMAT when
// not. Reads only through the source's GetSize and GetData.
using FormatProbeFn = EngineResult (*)(rgIMemoryShare* source);
// Makes the format's reader over source (the reader takes its own reference); null when out of
// memory.
using CreateReaderFn = rgIFileReader* (*)(rgIMemoryShare* source, const FormatEntry* entry);
// Makes the format's writer for an output path (see rgFileWriterX); null when out of memory.
using CreateWriterFn = rgIFileWriter* (*)(const char16_t* path, const FormatEntry* entry);

// The files a write to path with the option and the chosen colour format makes besides path
// itself (the sample files of a raw description), appended to *out.
using CompanionFilesFn = void (*)(const char16_t* path, const char16_t* optionName,
                                  ColorFormat flag, std::vector<plat::WString>* out);

// One static record per file extension, owned by its format module and never freed. Only the
// first extension of a format carries the writer and its option tables.
struct FormatEntry {
  const char16_t* extension;     // without the dot, lower case ("bmp")
  const char16_t* description;   // "Windows bitmap format"
  FormatProbeFn probe;
  CreateReaderFn createReader;   // null: no reader
  CreateWriterFn createWriter;   // null: read-only extension
  const char16_t* writerOptions; // names, each ended by a NUL, the list ended by an empty name
  const uint32_t* colorMasks;    // ColorFormat flags per option, or null
  const uint8_t* paramKinds;     // WriterParamKind per option; null: every option takes none
  CompanionFilesFn companionFiles = nullptr;  // null: a write makes the output file only
};

// Case-insensitive (ASCII) comparison of the extensions, then of the descriptions.
int CompareFormatEntries(const FormatEntry* a, const FormatEntry* b);

class FormatRegistry {
 public:
  constexpr FormatRegistry() = default;
  ~FormatRegistry();
  FormatRegistry(const FormatRegistry&) = delete;
  FormatRegistry& operator=(const FormatRegistry&) = delete;

  // Sorted insertion: the entry goes behind every entry that compares less or equal, so equal
  // entries keep their order of registration. An entry already in the list is not added again.
  // False when the list cannot grow (or the entry is null).
  bool RegisterFormat(const FormatEntry* entry);

  int32_t Count() const { return count_; }

  // The entry at index; RG_E_INVALIDARG (and *entry null) for an index outside 0..count-1.
  EngineResult GetEntry(int32_t index, const FormatEntry** entry) const;
  // The same as a pointer: null for an index outside the list.
  const FormatEntry* EntryAt(int32_t index) const;

  // Advances *index to the first entry at or after it that has a reader (Next...Readable) or a
  // writer (Next...Writable), gives its extension and description (either pointer may be null)
  // and returns true; false when *index is negative or past the list, or none is left. The
  // caller steps past the entry for the next call.
  bool NextReadableFormat(int32_t* index, const char16_t** extension,
                          const char16_t** description) const;
  bool NextWritableFormat(int32_t* index, const char16_t** extension,
                          const char16_t** description) const;

  // The option's name and, when asked, its colour mask and parameter kind (0 without a kinds
  // table). False for a negative index, an entry index past the list, an entry without a writer,
  // or an option index at or past the end of the option list.
  bool GetWriterOption(int32_t entryIndex, int32_t optionIndex, const char16_t** name,
                       uint32_t* colorMask, uint8_t* paramKind) const;

  // The registry index of the entry for the extension of name (text after its last "."; a name
  // without "." is taken whole), among readable (or, with writable, writable) entries; -1 when
  // there is none, the extension is empty or longer than 5 characters, or it is a sibling of the
  // colour-adjustment side-file extension ".lva" (".lv?").
  int32_t FindFormatByExtension(const char16_t* name, bool writable) const;

  // The registry index of the format of source: the entry of its file-name extension when that
  // entry's probe accepts it; otherwise, with tryOthers, the first other readable entry in
  // registry order whose probe accepts it; else -1. A null or empty source gives
  // RG_E_UNKNOWNFORMAT.
  int32_t DetectFormat(rgIMemoryShare* source, bool tryOthers) const;

  // *writer = null; index -1 looks the writable entry up by the path's extension (none gives
  // RG_E_UNKNOWNFORMAT). An index outside the list or an entry without a writer gives
  // RG_E_INVALIDARG; a writer that cannot be made RG_E_OUTOFMEMORY. On success *writer holds one
  // reference for the caller. The output file itself is created only when the writer writes (see
  // rgFileWriterX).
  EngineResult CreateWriterForFile(rgIFileWriter** writer, const char16_t* path,
                                   int32_t index) const;

 private:
  int32_t count_ = 0;
  int32_t capacity_ = 0;
  const FormatEntry** items_ = nullptr;
};

// The process-wide registry: empty before start-up, filled by the format modules' registration
// functions (RegisterAllFormats) on the UI thread, and read without locks afterwards.
extern FormatRegistry g_FormatRegistry;

// Registration into the process-wide registry (what the format modules call).
inline bool RegisterFormat(const FormatEntry* entry) { return g_FormatRegistry.RegisterFormat(entry); }
