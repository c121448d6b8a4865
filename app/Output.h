// Output paths of a batch and the write of one output: the folder of each output row (the
// source's folder or the output folder, kept sub-directory levels, a sub-directory per output
// format or for the index thumbnails), the file name, the write with its collision rules and the
// overwrite question (asked through the batch's reporter), and the check of the output folder
// before a batch. The name texts (forbidden characters, ASCII folding) are app/FileNames.h.
//
// Paths are UTF-16 strings that grow as needed; only "/" separates their components ("\" and ":"
// are ordinary characters of Linux file names). Everything runs on the UI thread; only the write
// itself may run elsewhere, as the reporter's RunEngineWork decides.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/BatchReporter.h"
#include "app/Settings.h"
#include "core/foundation/EngineResult.h"
#include "core/image/Image.h"
#include "formats/framework/FileWriter.h"
#include "platform/File.h"
#include "platform/WString.h"

struct InputFileEntry;

// Result of SaveOutputFile for an output that was left as it was.
inline constexpr EngineResult kSaveSkipped = 2;

// Texts of the output-folder check.
inline constexpr const char16_t* kNoOutputFolderText = u"You must select an output directory first!";
inline constexpr const char16_t* kCreateOutputFolderText =
    u"The output directory does not exist!\n\nCreate it?";
inline constexpr const char16_t* kCannotCreateOutputFolderText =
    u"Couldn't create output directory!";
inline constexpr const char16_t* kOutputFolderTooLongText =
    u"The output directory's path is too long: at most 4095 bytes are allowed!";
inline constexpr const char16_t* kConfirmDeleteText =
    u"Are you sure that you want that the input files to be deleted after they have been "
    u"converted?";
inline constexpr const char16_t* kConfirmDeleteTitle =
    u"Please confirm 'Delete source files' option!";

// ---- output paths ----------------------------------------------------------------------------

// The kept part of the source's folder for iKeepSubDirLevels = levels, with a trailing "/" (empty
// when nothing is left). levels >= 0 drops the path's first component and then that many more
// levels from the front; levels < 0 keeps only the last -levels levels (never the first
// component). "." and ".." components are never kept, so the result stays below the output folder.
// Components are separated by "/" only.
plat::WString KeptSubDirectory(const char16_t* sourcePath, int32_t levels);

// "%s - %s%s - %s": the row's format description, its sub-format name, " %d" with the parameter
// when it is above 0, and the colour-format name ("Auto" for one without a name); the characters
// that file names forbid are replaced (ReplaceForbiddenChars).
plat::WString FormatSubDirectoryName(const OutputFormatRow& row);

// The folder of output row `row` for a source (created when it does not exist), with a trailing
// "/": the source's folder or the output folder with the kept sub-directories, then the row's
// sub-directory (per output format, or the index's thumbnail folder for rows 1 and up).
plat::WString BuildOutputFolder(const AppSettings& settings, const char16_t* sourcePath, int row);

// The output file name of a row: the name override ("/" replaced by "_") or the source's name,
// with the writer's extension; folded to ASCII when the settings ask for it.
plat::WString BuildOutputFileName(const AppSettings& settings, const char16_t* sourcePath,
                                  const InputFileEntry* entry, int row);

// The full output path of a row (BuildOutputFolder + BuildOutputFileName).
plat::WString BuildOutputPath(const AppSettings& settings, const char16_t* sourcePath,
                              const InputFileEntry* entry, int row);

// The writer's extension of a row ("bmp"); empty when the row names no writable format.
plat::WString RowExtension(const OutputFormatRow& row);

// ---- saving ----------------------------------------------------------------------------------

// What SaveOutputFile found out about the path it finally wrote (or did not write).
struct SaveOutcome {
  bool outputIsSource = false;  // the output names the source file itself
  bool existed = false;         // a file was at the output path before the write
  uint32_t framesWritten = 0;   // frames or pages the written file holds
  int systemError = 0;          // the system's error number behind a failed write (0: none)
  plat::WString renamedFrom;    // the path first asked for, when a file of the batch was there
  plat::FileStamp committed;    // after a write: the file it put in place
  int nameTaken = 0;            // how often the name was taken by the time of the commit
};

// The files of one batch that none of its writes may replace: the sources of its inputs and the
// outputs it has written, by identity (device and inode), so that two inputs never share one
// output and no output lands on an input that is still to be read. The source of the input in
// hand is exempt: an output may rewrite its own source, as before.
class BatchFiles {
 public:
  // Records the file at path (nothing when it does not exist).
  void Claim(const char16_t* path);
  // Records a file the batch wrote, as its write put it in place.
  void Claim(const plat::FileStamp& stamp);
  // Forgets the file at path (a source about to be deleted).
  void Release(const char16_t* path);
  // The input in hand, whose source its outputs may replace.
  void SetCurrentSource(const char16_t* path);
  // Whether a write to path would replace a file of the batch other than the current source.
  bool IsClaimed(const char16_t* path) const;
  // The first of "name (2).ext", "name (3).ext" … beside path that is no file of the batch
  // (it may exist otherwise; the collision rules then apply to it). False when none is left.
  bool FreeName(const plat::WString& path, plat::WString* name) const;

 private:
  // Each file with its size and write time when claimed: a file another process put at a claimed
  // file's name since (and that may have been given the same inode number) is no file of the
  // batch.
  std::map<plat::FileId, plat::FileStamp> files_;
  plat::FileId current_;
  bool haveCurrent_ = false;
};

// The files a write to path makes besides path itself (the sample files of a raw description),
// appended to *files.
using OutputFilesFn = std::function<void(const plat::WString& path,
                                         std::vector<plat::WString>* files)>;

// The collision rules for an output about to be written at *outputPath, applied to the output and
// to the files that `companions` (may be empty) names beside it. None of them exists: write. One
// is a file of the batch (files, may be null): the output takes the next free numbered name
// without a question (*renamedFrom, when given and still empty, receives the name first asked
// for) and the rules apply to that name. Otherwise an existing file is skipped with
// bSkipExisting; overwritten with bNoOverwritePrompt; skipped with bNoErrorPrompts; else ui asks
// the user: Replace, Replace All (sets bNoOverwritePrompt), Rename (a save dialog; the new name is
// checked again) or Cancel, the question naming the first file that exists. Returns 0 to write at
// *outputPath, 2 to leave the existing files, RG_E_CANCELLED cancelled, or RG_E_CREATE when no
// numbered name is left. *commit (when given) receives how the write must be put in place: its
// name must still hold what the rules were last applied to (the file that was there, or
// nothing), and the files it makes besides may replace older ones only when one of them was there.
EngineResult ResolveOutputCollision(BatchReporter& ui, plat::WString* outputPath,
                                    const OutputFilesFn& companions, const BatchFiles* files,
                                    plat::WString* renamedFrom, rgOutputCommit* commit = nullptr);

// Writes one output row with the collision rules: an output path that names a file of the batch
// (files, may be null) is renamed to the next free numbered name without a question; an existing
// output is skipped with bSkipExisting; overwritten with bNoOverwritePrompt; skipped with
// bNoErrorPrompts; otherwise the user chooses Replace, Replace All (sets bNoOverwritePrompt),
// Rename (a save dialog; the new name is checked for a collision again) or Cancel. *outputPath
// may be changed by a rename. The output is put in place only when its name still holds what the
// rules were applied to; when another process took the name meanwhile, the rules are applied again
// (to skip, overwrite, ask or rename) and the output written again. Returns 0 written (nConverted
// counts it, files claims it), 2 skipped, RG_E_CANCELLED cancelled, or the writer's failure.
// bitsPerPixel (may be null) receives the depth the writer chose. The questions go to ui, which
// also runs the write (RunEngineWork); abort (may be null) is the batch's cancel flag, which stops
// the write at its next test. The source is never deleted here: the batch does that once every
// row of the file was written.
EngineResult SaveOutputFile(BatchReporter& ui, uint8_t* abort, const char16_t* sourcePath,
                            plat::WString* outputPath, rgImage* image, int row,
                            uint32_t* bitsPerPixel, SaveOutcome* outcome,
                            BatchFiles* files = nullptr);

// What the output-folder check found wrong. The folder kinds end an unattended run; a refusal of
// the user's ends nothing.
enum class OutputFolderFailure : uint8_t {
  kNone,          // go on
  kDeclined,      // the user answered No to a question (create the folder, delete the sources)
  kNotGiven,      // no output folder, though one is required
  kTooLong,       // the folder's path is longer than the system allows
  kCannotCreate,  // the folder is missing and could not be made (or a file stands in its place)
};

// The outcome of CheckOutputDirectory: the kind and, for the folder kinds, the message to give.
struct OutputFolderCheck {
  OutputFolderFailure failure = OutputFolderFailure::kNone;
  plat::WString text;
  bool Ok() const { return failure == OutputFolderFailure::kNone; }
};

// The two questions the output-folder check may ask. The pages ask them in message boxes
// (kCreateOutputFolderText, kConfirmDeleteText); a member left empty is not asked, and the check
// goes on as after Yes.
struct OutputFolderQuestions {
  // The folder is missing: true to create it.
  std::function<bool(const plat::WString& folder)> createFolder;
  // The sources are to be deleted after their conversion: true to confirm.
  std::function<bool()> deleteSources;
};

// Next on the output-options, multiple-formats and more-options pages, and the unattended run in
// their place: checks the output folder (required unless the outputs go into the source folders
// and no index is written), offers to create a missing one and asks to confirm the deletion of
// source files (ask may be null: nothing is asked). A folder whose path is longer than the system
// allows (kMaxPathBytes with its terminator) is refused, never cut. Under "SILENT" nothing is
// asked: a missing folder is created. A failure is returned, not shown: the caller tells it (the
// page in a message box, the unattended run on the error output and in the batch log).
OutputFolderCheck CheckOutputDirectory(const OutputFolderQuestions* ask);
