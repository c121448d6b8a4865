// The two text files that record a batch: the batch log ("Calvix.log", appended to by every
// batch that asks for it) and the HTML thumbnail index ("index.html" in the output folder).
//
// The log lives in the program's folder when that folder is writable, otherwise in
// $XDG_STATE_HOME/Calvix/ ($HOME/.local/state/Calvix/ by default).
#pragma once
#include <cstdint>
#include <string>

#include "app/Settings.h"
#include "platform/File.h"
#include "platform/System.h"
#include "platform/WString.h"

// Month names of the log's date line, index 1 to 12 (index 0 is never used).
extern const char* const kLogMonthNames[13];

// "-- %d %s %d, %d:%d%d --": day, month name, year, hour (not padded), minute with two digits.
std::string FormatLogDateLine(const plat::LocalTime& time);

class LogFile {
 public:
  LogFile() = default;
  ~LogFile() { Close(); }
  LogFile(const LogFile&) = delete;
  LogFile& operator=(const LogFile&) = delete;

  // Opens folder + "/" (unless the folder is empty or ends in a separator) + product + ".log",
  // creating it when missing; a new, empty file gets the title line "<product> log file". Then an
  // empty line and the date line of the local time. False when the file cannot be opened (every
  // later write is then skipped; Path and SystemError say what and why).
  //
  // Several runs may share the log: it is opened for appending and every record (a line, or the
  // opening lines of a batch) goes to its end in one write, and the title of a new file is
  // decided under a lock, so no run's lines overwrite another's.
  bool Open(const char16_t* folder, const char16_t* productName);
  // The same at a given time (tests).
  bool Open(const char16_t* folder, const char16_t* productName, const plat::LocalTime& now);
  bool IsOpen() const { return file_.IsOpen(); }
  const plat::WString& Path() const { return path_; }
  // The open file's descriptor (-1 when closed), for the line an interrupted run leaves.
  int Descriptor() const { return file_.Descriptor(); }

  // Whether the file could not be opened or a record could not be written (a full disk, a file
  // size limit): the log is then incomplete, and nothing more is written to it.
  bool Failed() const { return failed_; }
  // Whether the failure was the open itself (nothing of this batch is in the log).
  bool OpenFailed() const { return openFailed_; }
  // The system's error number of the failed open or write (0 when none failed).
  int SystemError() const { return systemError_; }
  // Notes a log that could not be opened at path (for the caller that made the attempt).
  void NoteOpenFailure(const plat::WString& path, int error);

  // The 8-bit text without a line end (nothing for an empty or null text).
  void Write(const char* text);
  // The text (nothing for null) and CR LF.
  void WriteLine(const char* text);
  // UTF-16 text as a line in UTF-8. Control characters, and the bytes of a file name that are
  // not UTF-8, are written as "\xNN".
  void WriteLineW(const char16_t* text);
  void WriteLineW(const plat::WString& text) { WriteLineW(text.c_str()); }
  void Close();

 private:
  // Appends one record with one write; the first failure is kept and ends the writing.
  void Append(const std::string& record);

  plat::File file_;
  plat::WString path_;
  bool failed_ = false;
  bool openFailed_ = false;
  int systemError_ = 0;
};

// $XDG_STATE_HOME/Calvix (or $HOME/.local/state/Calvix), without a trailing separator; empty when
// neither is known.
plat::WString StateFolder();
// Opens the batch log "Calvix.log": in the program's folder when it can be written there,
// otherwise in StateFolder() (created when missing). When neither works, the log's Path and
// SystemError name the last place tried and why it failed.
bool OpenBatchLog(LogFile* log);

// ---- HTML index --------------------------------------------------------------------------------

// UTF-16 text for an HTML document in ISO-8859-1: "&", "<", ">" and '"' as entities, characters
// that the charset cannot hold as numeric references ("&#N;").
std::string HtmlText(const plat::WStringView text);

// The path of file relative to folder (both absolute or both relative), "/" separated, with ".."
// for each folder level that file does not share.
plat::WString RelativePath(const plat::WString& folder, const plat::WString& file);

// What one cell of the index shows.
struct IndexCell {
  plat::WString linkPath;    // the full-size output (row 0), relative to the index's folder
  plat::WString thumbPath;   // the thumbnail that was written, relative to the index's folder
  plat::WString sourceName;  // the source's file name with its extension
  uint32_t thumbWidth = 0, thumbHeight = 0;
  bool haveResolution = false;  // the source file could still be opened
  uint32_t width = 0, height = 0, bitsPerPixel = 0;  // after processing; depth of row 0's write
};

// The cell's tab-led line: link, thumbnail image, caption and resolution, as the options ask.
std::string BuildIndexCellLine(const IndexOptions& options, const IndexCell& cell);

class HtmlIndex {
 public:
  HtmlIndex() = default;
  ~HtmlIndex() { Close(); }
  HtmlIndex(const HtmlIndex&) = delete;
  HtmlIndex& operator=(const HtmlIndex&) = delete;

  // Starts folder + "index.html" (folder ends in a separator or is empty): see CreateAt.
  bool Create(const plat::WString& folder, const IndexOptions& options);
  // Starts the index that will be path and writes its head. The page is built in a temporary
  // file beside path, which replaces path only when Finish completes it: an existing index stays
  // as it is until then, and for good when the page cannot be completed. False when the
  // temporary file cannot be made (every later write is then skipped).
  bool CreateAt(const plat::WString& path, const IndexOptions& options);
  bool IsOpen() const { return file_.IsOpen(); }
  const plat::WString& Folder() const { return folder_; }
  const plat::WString& Path() const { return path_; }
  // One cell: a new table row first when the column is 0.
  void WriteCell(const IndexOptions& options, const IndexCell& cell);
  // The foot; then the page is put in place at its path, or at placeAt (non-empty, in the same
  // folder), as the condition allows. False when any part of it could not be written or it could
  // not be put in place (the file at the name is then left as it was; a name that holds another
  // file than the condition allows gives EEXIST).
  bool Finish(const plat::CommitCondition& condition = {}, const plat::WString& placeAt = {});
  // The system's error number behind the first failed create, write, flush or rename of the
  // page (0 when none failed).
  int SystemError() const { return systemError_; }
  // Drops an unfinished page; the file at the index's path stays as it was.
  void Close();
  int32_t Column() const { return column_; }

 private:
  void Line(const std::string& text);

  plat::File file_;
  plat::WString temp_;
  plat::WString folder_;
  plat::WString path_;
  int32_t column_ = 0;
  bool failed_ = false;
  bool openFailed_ = false;
  int systemError_ = 0;
};
