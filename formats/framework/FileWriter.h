// The writer interface through which every format is written, and its shared implementation.
//
// A format's writer (rg_<key>_Writer) derives from rgFileWriterX and supplies WriteImage, which
// only lays out bytes. rgFileWriterX::Write turns a request (image, writer option, wanted colour
// formats) into one exact output colour format, prepares a copy of the image in the pixel format
// that colour format needs, and hands it to WriteImage.
//
// The output never destroys data: the bytes go to a new temporary file in the target's folder,
// which replaces the target (by a rename) only when the whole write succeeded. A failed write
// leaves neither a partial file nor a changed target. A target that is a symbolic link is replaced
// as a link: the file it points to is never written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "core/foundation/ColorFormat.h"
#include "core/foundation/EngineResult.h"
#include "core/foundation/RefCount.h"
#include "core/image/Image.h"
#include "formats/framework/FormatRegistry.h"
#include "platform/File.h"
#include "platform/WString.h"

// The colour format that rgFileWriterX::Write would choose for image with the entry's option
// (null or empty: the first) out of wantedMask, without preparing or changing anything. The codes
// of Write for an unknown option (RG_E_UNSUPPORTED) or no fitting colour format (RG_E_COLORFORMAT).
EngineResult ChooseWriteColorFormat(const FormatEntry* entry, rgImage* image,
                                    const char16_t* optionName, ColorFormat wantedMask,
                                    bool allFrames, ColorFormat* flag);

// The files besides path that a write of image with the entry's option makes (the entry's
// companionFiles for the colour format that would be chosen); none for most formats.
EngineResult ListCompanionFiles(const FormatEntry* entry, rgImage* image, const char16_t* path,
                                const char16_t* optionName, ColorFormat wantedMask,
                                bool allFrames, std::vector<plat::WString>* out);

// How a writer puts its output in place, for a caller that decided what the output's name may
// hold (a batch that applied its collision rules), and what it learns back. Without one the
// output replaces whatever is at its name.
struct rgOutputCommit {
  plat::CommitCondition output;      // what the output's name may hold at the commit
  bool companionsMayReplace = true;  // false: the name of each companion file must be free
  plat::FileStamp committed;         // after a successful Write: the file put in place
};

class rgIFileWriter : public rgRefCount {
 public:
  // The entry's writer-option list (NUL-separated names, ended by an empty name).
  virtual const char16_t* GetOptionNames() const = 0;
  // The entry's colour mask per option.
  virtual const uint32_t* GetOptionColorMasks() const = 0;
  // Writes image with the option (null or empty: the entry's first), one colour format out of
  // wantedMask, the option's value (quality, target KB or 0), the following frames when
  // allFrames is set; passThrough goes to the format unchanged. *bitsPerPixel (when given)
  // receives the depth of the chosen colour format.
  virtual EngineResult Write(rgImage* image, const char16_t* optionName, ColorFormat wantedMask,
                             int32_t optionValue, bool allFrames, int32_t passThrough,
                             uint32_t* bitsPerPixel) = 0;
  // The frames or pages the file holds after a successful Write (1 for a format or option that
  // keeps one picture, whatever the image's frame chain); 0 before and after a failed Write.
  virtual uint32_t GetFramesWritten() const = 0;
  // A flag (written by another thread) that stops the next Write once set: the write then ends
  // with RG_E_CANCELLED and leaves no output behind. Null (the default) for none.
  virtual void SetAbortFlag(const uint8_t* abortFlag) = 0;
  // The system's error number behind a failed Write (RG_E_CREATE or RG_E_WRITE): why the output
  // or a companion file could not be created, written, flushed or put in place (ENOSPC, EFBIG,
  // EROFS, ENOTDIR ...). 0 when no system call failed.
  virtual int GetSystemError() const = 0;
  // The conditions of the commit (null, the default: replace). A name that holds something the
  // condition does not allow makes Write fail with RG_E_WRITE and the system error EEXIST; the
  // file at that name is left as it is.
  virtual void SetOutputCommit(rgOutputCommit* commit) = 0;

 protected:
  ~rgIFileWriter() override = default;
};

class rgFileWriterX : public rgIFileWriter {
 public:
  const char16_t* GetOptionNames() const override;
  const uint32_t* GetOptionColorMasks() const override;
  // RG_E_CREATE when the output file could not be created; RG_E_UNSUPPORTED for an unknown option
  // (names compare exactly), RG_E_COLORFORMAT when no wanted colour format fits, RG_E_OUTOFMEMORY
  // when a prepared copy cannot be made; RG_E_CANCELLED when the abort flag was set before the
  // output was complete; otherwise WriteImage's result, turned into RG_E_WRITE when any write
  // failed on the way. The output replaces the target only on success. One call per writer.
  EngineResult Write(rgImage* image, const char16_t* optionName, ColorFormat wantedMask,
                     int32_t optionValue, bool allFrames, int32_t passThrough,
                     uint32_t* bitsPerPixel) override;
  uint32_t GetFramesWritten() const override { return framesWritten_; }
  void SetAbortFlag(const uint8_t* abortFlag) override { abortFlag_ = abortFlag; }
  int GetSystemError() const override { return systemError_; }
  void SetOutputCommit(rgOutputCommit* commit) override { commit_ = commit; }

  const FormatEntry* GetEntry() const { return entry_; }
  const char16_t* GetPath() const { return target_.c_str(); }
  // Whether the output file exists to be written (false after a failed creation or a commit).
  bool IsFileOpen() const;

 protected:
  // Keeps the entry and creates the temporary output file beside path at once (a failure is
  // reported by Write as RG_E_CREATE).
  rgFileWriterX(const char16_t* path, const FormatEntry* entry);
  // A writer over a file that another writer owns and lends (no temporary file, no commit; the
  // lender finishes the file).
  rgFileWriterX(plat::File* borrowed, const FormatEntry* entry);
  // An uncommitted temporary file is deleted; the target is left as it was.
  ~rgFileWriterX() override;

  // Lays out the bytes of the prepared image. image is in the pixel format the chosen flag needs
  // (with its following frames when the source had them); flag is exactly one ColorFormat bit;
  // bits the significant bits per pixel of the prepared image.
  virtual EngineResult WriteImage(rgImage* image, const char16_t* optionName, ColorFormat flag,
                                  uint32_t bitsPerPixel, int32_t optionValue,
                                  int32_t passThrough) = 0;
  // Whether the format's palette files keep transparent entries. Where they do not, a palette
  // made for the output goes to the visible colours only, and clear pixels take the entry
  // nearest to the colour they hold (the output drops alpha).
  virtual bool PaletteKeepsTransparency() const { return false; }

  // Buffered, checked output. A failure is remembered: Write then reports RG_E_WRITE whatever
  // WriteImage returns. False when the bytes could not be written (or an earlier write failed).
  bool WriteBytes(const void* data, size_t size);
  bool WriteU8(uint8_t v) { return WriteBytes(&v, 1); }
  bool WriteU16LE(uint16_t v);
  bool WriteU32LE(uint32_t v);
  bool WriteU16BE(uint16_t v);
  bool WriteU32BE(uint32_t v);
  // Writes count zero bytes.
  bool WriteZeros(size_t count);
  // The current output position (bytes written so far when no seek happened); -1 on failure.
  int64_t Tell();
  // Moves to an absolute position (pending bytes are written first); false on failure.
  bool SeekTo(uint64_t position);
  // Ends the file at the current position (pending bytes are written first): a writer that went
  // back to write something shorter cuts off the rest. False on failure.
  bool EndFileHere();
  // Writes pending bytes to the file; false on failure.
  bool Flush();
  // A format that writes the following frames of the image says how many the file holds (Write
  // counts one otherwise).
  void SetFramesWritten(uint32_t frames) { framesWritten_ = frames; }
  bool WriteFailed() const { return writeFailed_; }
  // Keeps the system's error number of a failed call (the first one; 0 is ignored), for a writer
  // that writes a file of its own (a companion file) and sees the call fail.
  void NoteSystemError(int error) {
    if (!systemError_ && error > 0) systemError_ = error;
  }
  // Whether the abort flag is set. Writers test it in their long loops and return RG_E_CANCELLED;
  // once it is set every further write fails as well.
  bool Aborted() const;
  // The flag itself, for work the writer hands on (null for none).
  const uint8_t* AbortFlag() const { return abortFlag_; }
  // The open output file, for writers that lend it to another writer (pending bytes are written
  // first). Null when no file is open.
  plat::File* LendFile();
  // A file written beside the output (the sample files of a description). It is made as a
  // temporary file in path's folder and replaces path only when the whole write succeeded, just
  // before the output itself does; otherwise it is deleted and path stays as it was. Null when it
  // cannot be made, or when path names the output or another companion file.
  plat::File* CreateCompanionFile(const char16_t* path);

  const FormatEntry* entry_;

 private:
  struct Companion {
    plat::WString target;
    plat::WString temp;
    std::unique_ptr<plat::File> file;
  };
  struct PlacedCompanion {
    plat::WString target;
    plat::FileStamp file;
  };
  std::vector<PlacedCompanion> placedCompanions_;  // put at free names by CommitCompanions
  // Puts the companion files in place after flushing them all; false (and every one of them not
  // yet in place deleted, those put at free names taken away again) when any could not be
  // written or renamed.
  bool CommitCompanions();
  // Takes away the companion files this write put at names that were free, each while it is still
  // the file put there: the output they belong to was not put in place.
  void WithdrawPlacedCompanions();
  // Ends a write whose layout gave r: a failed or cancelled write is abandoned (the target and
  // its companions' targets stay as they were), a complete one is put in place. Returns r, or
  // the failure met on the way.
  EngineResult Commit(EngineResult r);
  // Writes data to the file at once (no buffer); a failure is remembered with its reason.
  bool WriteThrough(const void* data, size_t size);
  void AbandonCompanions();
  std::vector<Companion> companions_;

  plat::File own_;
  plat::File* file_;           // own_ or the borrowed file
  plat::WString target_;
  plat::WString tempPath_;
  bool createFailed_ = false;
  bool borrowed_ = false;
  bool writeFailed_ = false;
  int systemError_ = 0;        // errno of the first failed system call
  uint32_t framesWritten_ = 0;
  bool aborted_ = false;                 // a write was refused because of the abort flag
  const uint8_t* abortFlag_ = nullptr;   // not owned
  rgOutputCommit* commit_ = nullptr;     // not owned
  uint8_t* buffer_ = nullptr;  // write buffer
  size_t buffered_ = 0;
};
