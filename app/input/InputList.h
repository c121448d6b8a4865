// The input list: the files one batch converts, with everything the user attached to each of
// them, kept in the wizard's BatchConverter record and shown in the list view of the input-files
// page.
//
// Entries live in chunks of 4096 records and never move: the list view's rows carry pointers to
// them, and the batch walks them by index in the order they were added, whatever the order of the
// rows. Removing a file frees the contents of its entry and leaves the slot counted; the batch
// skips entries whose source path is empty.
//
// Everything here runs on the UI thread.
#pragma once
#include <cstddef>
#include <cstdint>
#include <set>
#include <unordered_map>
#include <vector>

#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "core/process/ColorAdjust.h"
#include "core/text/TextInfo.h"
#include "platform/File.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

// ---- one input file ------------------------------------------------------------------------------

struct InputFileEntry {
  char16_t* sourcePath = nullptr;          // owned; the full path as the reader reports it
  const char16_t* sourceName = nullptr;    // into sourcePath: the file name
  char16_t* nameOverride = nullptr;        // owned or null: output name without extension
  char16_t* alphaPath = nullptr;           // owned or null: file whose grey values become alpha
  const char16_t* alphaName = nullptr;     // into alphaPath: the alpha file's name
  rgImageTextInfo* metadataOverrides = nullptr;  // owned or null: fields replacing the file's own
  int32_t width = 0, height = 0;
  int32_t bitsPerPixel = 0;
  uint32_t fileSize = 0;
  uint8_t iconKind = 0;     // 0 colour, 1 palette, 2 grey
  char sampleKind = '?';    // 'b' 8-bit, 'w' 16-bit, 'f' float, 'i' palette index, '?' other
  uint8_t hasAlpha = 0;     // the reader's AlphaMode is not 0 (cleared with the alpha file)
  ColorAdjustments* adjustments = nullptr;  // owned or null: per-file adjustments, Orientation
  plat::FileId identity;    // device and inode of the file when it was added

  // Frees every owned part and leaves every pointer empty.
  void Free();
  // Replaces the override with a copy of text; an empty or null text leaves none. False (and the
  // old override kept) when the copy cannot be made.
  bool SetNameOverride(const char16_t* text);
  // Replaces the alpha file likewise and finds its name.
  bool SetAlphaFile(const char16_t* path);
  // Sets the Orientation of the adjustments; a neutral record is made only for a non-zero value.
  // The record's count of active non-colour items follows the change. False when no record can
  // be made.
  bool SetOrientation(uint8_t orientation);
  // The Orientation byte (0 without adjustments).
  uint8_t GetOrientation() const { return adjustments ? adjustments->orientation : 0; }
  // True for a slot whose file was removed (or never filled).
  bool IsEmpty() const { return !sourcePath || !*sourcePath; }
  // The row icon: iconKind, plus 3 when withAlpha.
  int IconIndex(bool withAlpha) const { return iconKind + (withAlpha ? 3 : 0); }
};

// ---- the chunked list ------------------------------------------------------------------------------

inline constexpr int32_t kInputChunkSize = 4096;

struct InputFileChunk {
  InputFileEntry entries[kInputChunkSize];
  InputFileChunk* next = nullptr;
};

class InputFileList {
 public:
  InputFileList() = default;
  ~InputFileList();
  InputFileList(const InputFileList&) = delete;
  InputFileList& operator=(const InputFileList&) = delete;

  // Entry index, allocating every missing chunk on the way (all its entries empty); null for a
  // negative index or when a chunk cannot be allocated (the list is left as it was).
  InputFileEntry* At(int32_t index);
  // Entry index without allocating; null when its chunk does not exist.
  InputFileEntry* Find(int32_t index) const;
  // Frees every entry and every chunk after the first.
  void FreeAll();

 private:
  InputFileChunk first_;
};

// ---- the batch record -----------------------------------------------------------------------------

inline constexpr int kAddDirFolderLength = 260;   // UTF-16 units with the terminator
inline constexpr int kAddDirFilterLength = 128;
inline constexpr int kRenamePatternLength = 260;

// What the add-directory dialog asks for (and the command line fills for its directories).
struct AddDirectoryBlock {
  char16_t folder[kAddDirFolderLength] = {};
  char16_t filter[kAddDirFilterLength] = {};
  uint8_t useFilter = 0;
  uint8_t recurse = 0;
};

// What the pattern-renaming dialog asks for.
struct PatternRenameBlock {
  char16_t inputPattern[kRenamePatternLength] = {};
  char16_t outputPattern[kRenamePatternLength] = {};
  uint8_t onlySelected = 0;
  uint8_t caseSensitive = 0;
};

// Control ids of the input-files page that the list uses.
inline constexpr int kInputListViewId = 409;
inline constexpr int kInputCountLabelId = 410;

// Text of the list view's rows, built on request into one buffer.
inline constexpr int kInputItemTextLength = 1024;

// A file that the command line or a folder scan could not add to the list.
struct RejectedInput {
  plat::WString path;
  EngineResult result = 0;
  plat::WString text;  // the failure with the path and the system's reason (ReadFailureText)
  // Named on the command line, or met by a scan but refused by the system (no permission, a path
  // too long, an input/output error): reported one by one, and the run fails. Else a file a scan
  // passes over (no picture, a FIFO): counted and logged only.
  bool named = false;
};

class BatchConverter {
 public:
  // Running flag clear, no windows, an empty list; the add-directory folder is the first recent
  // folder of the settings with the filter "*.jpg"; both rename patterns "*". Asks the image
  // loader for every frame of multi-frame files.
  BatchConverter();
  ~BatchConverter();
  BatchConverter(const BatchConverter&) = delete;
  BatchConverter& operator=(const BatchConverter&) = delete;

  uint8_t running = 0;            // 1 while a batch runs; Cancel clears it
  // Set by Cancel while a batch runs (cleared when the next one starts): the abort flag of the
  // reads, resizes and writes of the run, which stop at their next test. Written atomically.
  uint8_t abort = 0;
  uint64_t batchStartTick = 0;    // tick count at the start of the running batch (time line)
  HWND listView = nullptr;        // control 409 of the input-files page
  HWND page = nullptr;            // the wizard page shown last
  HWND sheet = nullptr;           // the wizard's sheet: owner of the dialogs opened from here
  HIMAGELIST imageList = nullptr; // the 16x16 icons of the rows
  InputFileList files;
  int32_t count = 0;              // entries in use, removed slots included
  PFNLVCOMPARE lastSortCompare = nullptr;  // the last column sort; none after a reverse sort
  AddDirectoryBlock addDir;
  PatternRenameBlock rename;
  char16_t itemText[kInputItemTextLength] = {};  // answer of the last text request
  // Files the command line or a folder scan could not add, in the order met. The batch counts
  // them as skipped and logs them; under "SILENT" each named one is also reported on the error
  // output as the command line is read. Cleared with the list.
  std::vector<RejectedInput> rejected;
  // Why an unattended run cannot start, as the command line found it (a preset named on it that
  // could not be loaded); empty when nothing stands in the way.
  plat::WString startFailure;

  // ---- the list (InputList.cpp) ----

  // Adds one file: RG_OK when added, RG_NOTHING_TO_DO when it is listed already, otherwise the
  // failure (shown in a box "Error - Calvix" when showErrors is set; nothing is added).
  EngineResult AddInputFile(const char16_t* path, bool showErrors);
  // The entry at index, or null outside the list (removed slots are returned, empty).
  InputFileEntry* GetEntry(int32_t index) const { return index < count ? files.Find(index) : nullptr; }
  void ClearInputList();
  void RemoveSelectedFiles();
  void ViewFile();
  void ShowFileOptions(int startPage);
  void AddAlphaPlaneFile();
  void ClearAlphaPlaneFiles();
  void RotateSelectedFiles(uint8_t mask, uint8_t bits);
  void PatternRenameFiles();
  // Renames with the rename block as it is (the dialog's work after "Rename!"); the number of
  // entries renamed.
  int ApplyPatternRename();
  void SortInputList(int column);
  void ShowInputContextMenu(POINT point);
  void UpdateCountLabel();
  // Answers a list view text request for columns 0-4; false for other requests.
  bool FormatInputItemText(NMLVDISPINFOW* request);
  // The text of column 0-4 for an entry (into itemText, which it returns).
  const char16_t* FormatEntryColumn(const InputFileEntry& entry, int column);
  // The Orientation shared by every selected entry; false when two of them differ or nothing is
  // selected.
  bool CommonSelectedOrientation(uint8_t* orientation) const;

  // ---- the input-files page and the command line (InputPage.cpp, CommandLine.cpp) ----

  // The add-files dialog (multiple selection); every chosen file is added with error boxes.
  void ShowAddFilesDialog();
  // Adds the file list an add-files dialog returns: one full path, or a folder followed by names,
  // each ended by a NUL, the list ended by an empty name.
  void AddChosenFiles(const char16_t* result);
  // Adds the image files of a folder (Algorithms of the page): without a folder the
  // add-directory dialog asks for one (on block, or on addDir without a block).
  void ScanDirectory(const char16_t* folder, AddDirectoryBlock* block);
  // Reads the process command line once (SplitCommandLine).
  void ParseCommandLine();
  // The same over a list of NUL-ended arguments ended by an empty one; the first argument is the
  // program itself and is skipped.
  void ParseArguments(const char16_t* list, int count);

 private:
  // The entry of a list view row (its item data); null for an unknown row.
  InputFileEntry* RowEntry(int row) const;
  // Sets a row's icon (iconKind, plus 3 with withAlpha) and redraws it.
  void SetRowIcon(int row, const InputFileEntry& entry, bool withAlpha);
  // Whether an entry names the same file: the same path, or (with an identity) the same device
  // and inode as a listed file had when it was added. Answered from the sets below, so adding a
  // file costs the same however long the list is, and listed files are never looked at again.
  bool IsListed(const char16_t* path, const plat::FileId* identity) const;
  // Takes a listed entry's path and identity out of the sets (before it is freed).
  void Unlist(const InputFileEntry& entry);

  struct FileIdHash {
    size_t operator()(const plat::FileId& id) const noexcept {
      return static_cast<size_t>(id.inode * 0x9E3779B97F4A7C15ull ^ id.device);
    }
  };
  // The paths and identities of the listed entries, each with the number of entries holding it.
  std::unordered_map<plat::WString, int32_t> listedPaths_;
  std::unordered_map<plat::FileId, int32_t, FileIdHash> listedIds_;
  // Lists one folder of a scan; visited holds every folder the scan has listed (by identity), so
  // that each real folder is listed once however many links lead to it, and a link back up the
  // tree is never followed round.
  void ScanFolder(const plat::WString& folder, const AddDirectoryBlock* block,
                  std::set<plat::FileId>* visited);
  // Adds a file that a scan found or the command line named; one that cannot be added is kept in
  // rejected.
  void AddOrReject(const char16_t* path, bool named);
  // A folder of a scan that the system refused to list (error: its error number) is kept in
  // rejected as a named failure; any other error passes it over.
  void RejectUnlistedFolder(const plat::WString& folder, int error);
};

// ---- helpers shared with the page and the tests ---------------------------------------------------

// Row comparisons of the five columns (item data = InputFileEntry*, sortParam = direction +1/-1).
int CompareInputName(LPARAM a, LPARAM b, LPARAM direction);
int CompareInputResolution(LPARAM a, LPARAM b, LPARAM direction);
int CompareInputData(LPARAM a, LPARAM b, LPARAM direction);
int CompareInputSize(LPARAM a, LPARAM b, LPARAM direction);
int CompareInputPath(LPARAM a, LPARAM b, LPARAM direction);

// Matches name against inputPattern ("*" and "?" capture, other characters must equal, with
// ignoreCase folding ASCII letters) and builds the result from outputPattern and the captures.
// True on a match.
bool MatchRenamePattern(plat::WString* result, const char16_t* outputPattern,
                        const char16_t* name, const char16_t* inputPattern, bool ignoreCase);

// A file size with a blank between each group of three digits ("1 234 567"; "0" for 0).
plat::WString FormatGroupedNumber(uint32_t value);

// Compares two file paths as the same file: by identity (device and inode) when both exist,
// exactly otherwise.
bool IsSameFilePath(const char16_t* a, const char16_t* b);

// How the list finds the identity of a file it adds (plat::GetFileId); tests count the look-ups
// through it.
using InputFileIdProc = bool (*)(const char16_t* path, plat::FileId* id);
extern InputFileIdProc g_InputFileId;

// ---- dialogs that live elsewhere ----------------------------------------------------------------

// The add-files dialog (owner, path buffer of size units: in the initial name, out the chosen
// file(s); title; multiple selection) -> chosen. The dialogs' module installs itself here at
// start-up (InstallFileDialogs); tests point it at a script.
using RunFileAddDialogProc = bool (*)(HWND owner, char16_t* path, int size, const char16_t* title,
                                      bool multiple);
extern RunFileAddDialogProc g_RunFileAddDialog;

// The file options sheet (owner, entry, start page: -1 the page shown last, 0 file info,
// 1 metadata) -> confirmed; installed and scripted the same way.
using FileOptionsSheetProc = bool (*)(HWND owner, InputFileEntry* entry, int startPage);
extern FileOptionsSheetProc g_FileOptionsSheet;
