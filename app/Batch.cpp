// The batch run.
#include "app/Batch.h"

#include <atomic>
#include <cerrno>
#include <map>
#include <memory>
#include <cstdio>
#include <set>
#include <vector>

#include "app/BatchLog.h"
#include "app/BatchReporter.h"
#include "app/FailureText.h"
#include "app/Output.h"
#include "app/Pipeline.h"
#include "app/Settings.h"
#include "app/input/InputList.h"
#include "app/ui/FileHelpers.h"
#include "core/foundation/ColorFormat.h"
#include "core/pixel/Quantize.h"
#include "core/resize/Resize.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "platform/File.h"
#include "platform/Interrupt.h"
#include "platform/System.h"

namespace {

int g_exitStatus = kExitOk;

// The shared palette's buffer: made once, kept for the process (the conversion options point at
// it while a shared palette is in use).
uint32_t* g_sharedPalette = nullptr;

bool HasEntryAfter(const BatchConverter& batch, int32_t f) {
  for (int32_t i = f + 1; i < batch.count; ++i) {
    const InputFileEntry* e = batch.GetEntry(i);
    if (e && !e->IsEmpty()) return true;
  }
  return false;
}

int32_t CountInputFiles(const BatchConverter& batch) {
  int32_t rows = 0;
  for (int32_t i = 0; i < batch.count; ++i) {
    const InputFileEntry* e = batch.GetEntry(i);
    if (e && !e->IsEmpty()) ++rows;
  }
  return rows;
}

// The frames or pages of an image's chain.
uint32_t CountFrames(rgImage* image) {
  uint32_t frames = 0;
  for (rgImage* f = image; f && frames < UINT32_MAX; f = f->GetFrame().next) ++frames;
  return frames;
}

// One output of the file in hand and the file the write put there.
struct WrittenOutput {
  plat::WString path;
  plat::FileStamp file;
};

// Removes the temporary files that runs killed outright left in the folder of path, once per
// folder and batch.
void SweepFolderOnce(const plat::WString& path, std::set<plat::WString>* swept) {
  const size_t slash = path.rfind(u'/');
  const plat::WString folder = slash == plat::WString::npos ? plat::WString(u".")
                               : slash == 0                 ? plat::WString(u"/")
                                                            : path.substr(0, slash);
  if (swept->insert(folder).second) plat::RemoveStaleTempFiles(folder.c_str());
}

// The log's lines for a file that could not be read: its path, then the error with the reason.
void LogReadFailure(LogFile& log, const plat::WString& path, EngineResult code) {
  log.WriteLineW(u"Reading:  " + path);
  log.WriteLineW(u"Error: " + ReadErrorText(code, path.c_str()));
}

// An input the list could not take: its text was made when it was refused (a folder that could
// not be listed has the reason then), except for the texts that name no system reason.
void LogRejected(LogFile& log, const RejectedInput& r) {
  if ((r.result != RG_E_OPEN && r.result != RG_E_READ) || r.text.empty()) {
    LogReadFailure(log, r.path, r.result);
    return;
  }
  log.WriteLineW(u"Reading:  " + r.path);
  log.WriteLineW(u"Error: " + r.text);
}

// Whether the source is no longer the file that was read (replaced, rewritten in place, gone):
// its device, inode, size and last-write time are compared with readStamp (null: unknown).
bool SourceChangedSinceRead(const plat::WString& source, const plat::FileStamp* readStamp) {
  plat::FileStamp now;
  return !readStamp || !plat::GetFileStamp(source.c_str(), &now) || !(now == *readStamp);
}

// Deletes the source of a file whose every output was written, while each output is still the
// file this run put there and the source still the file that was read: the outputs' folders are
// locked meanwhile (in one order, the order of their identities, so that runs never wait for each
// other in a circle), as every commit into them is, so that no other run replaces an output
// between the check and the deletion. Returns why the source is kept (empty when it was deleted);
// *deleteFailed is set when the system refused the deletion itself.
plat::WString DeleteUnchangedSource(const plat::WString& source, const plat::FileStamp* readStamp,
                                    const std::vector<WrittenOutput>& outputs,
                                    BatchFiles* batchFiles, bool* deleteFailed) {
  *deleteFailed = false;
  std::map<plat::FileId, plat::WString> folders;
  for (const WrittenOutput& o : outputs) {
    const size_t slash = o.path.rfind(u'/');
    const plat::WString folder = slash == plat::WString::npos ? plat::WString(u".")
                                 : slash == 0                 ? plat::WString(u"/")
                                                              : o.path.substr(0, slash);
    plat::FileId id;
    if (plat::GetFileId(folder.c_str(), &id)) folders.emplace(id, folder);
  }
  std::vector<std::unique_ptr<plat::FolderLock>> locks;
  for (const auto& [id, folder] : folders) {
    locks.push_back(std::make_unique<plat::FolderLock>(folder.c_str()));
    // Without the lock another run could replace an output between the check and the deletion.
    if (!locks.back()->Held())
      return u"Source kept: the folder " + folder + u" could not be locked";
  }

  for (const WrittenOutput& o : outputs) {
    plat::FileStamp now;
    if (!plat::GetFileStamp(o.path.c_str(), &now) || !(now == o.file))
      return u"Source kept: " + o.path + u" no longer holds its conversion";
  }
  if (SourceChangedSinceRead(source, readStamp))
    return u"Source kept: " + source + u" changed since it was read";
  batchFiles->Release(source.c_str());
  if (!plat::DeleteFile(source.c_str())) {
    // A folder the user may not write, a read-only file system: the source stays, and says why.
    const int error = errno;
    batchFiles->Claim(source.c_str());
    *deleteFailed = true;
    return kSourceNotDeletedText + EscapeControls(source) + u" (" + plat::SystemErrorText(error) +
           u")";
  }
  return {};
}

// Whether the name path still holds what the condition was decided on: the same file, or none.
bool NameStillHolds(const plat::WString& path, const plat::CommitCondition& condition) {
  plat::FileId id;
  const bool found = plat::GetEntryId(path.c_str(), &id);
  if (condition.kind == plat::CommitCondition::kAbsent) return !found;
  if (condition.kind == plat::CommitCondition::kSameFile)
    return found && id == condition.file;
  return true;
}

// Whether an output row left a picture at path that the index may link or show: written, or
// skipped because a file was there already (a folder of that name is no picture).
bool IndexCanShow(EngineResult result, const plat::WString& path) {
  if (result == RG_OK) return true;
  if (result != kSaveSkipped) return false;
  const uint32_t attributes = plat::GetFileAttributes(path.c_str());
  return attributes != plat::kInvalidAttributes && !(attributes & plat::kAttrDirectory);
}

// Unattended, a file that could not be read is reported on the error output as a failed write
// is: the engine's text, the path and the system's reason.
void ReportReadFailure(const plat::WString& path, EngineResult code) {
  std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(ReadFailureText(code, path.c_str())).c_str());
  std::fflush(stderr);
}

// Says on the error output that the batch log could not be opened or was cut short (the path and
// the system's reason); true when it failed.
bool ReportLogFailure(const LogFile& log) {
  if (!log.Failed()) return false;
  const EngineResult code = log.OpenFailed() ? RG_E_CREATE : RG_E_WRITE;
  std::fprintf(stderr, "Calvix: %s\n",
               plat::ToUtf8(WriteErrorText(code, log.Path().c_str(), log.SystemError())).c_str());
  std::fflush(stderr);
  return true;
}

bool AnyNamedRejection(const BatchConverter& batch) {
  for (const RejectedInput& r : batch.rejected)
    if (r.named) return true;
  return false;
}

}  // namespace

int GetExitStatus() { return g_exitStatus; }
void SetExitStatus(int status) { g_exitStatus = status; }

void ReportUnattendedEnd(const char16_t* message, int status) {
  std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(message ? message : u"").c_str());
  if (g_AppSettings.bCreateLogFile) {
    LogFile log;
    if (OpenBatchLog(&log)) {
      log.WriteLineW(message);
      log.Close();
    }
  }
  SetExitStatus(status);
}

bool CheckOutputFolderUnattended() {
  const OutputFolderCheck check = CheckOutputDirectory(nullptr);
  if (check.Ok()) return true;
  if (check.failure != OutputFolderFailure::kDeclined)
    ReportUnattendedEnd(check.text.c_str(), kExitOutputFolder);
  return false;
}

uint32_t SmallestRowBitDepth(int32_t rows) {
  uint32_t smallest = 0;
  for (int32_t i = 0; i < rows && i < kMaxOutputFormats; ++i) {
    uint32_t bits = 0;
    GetColorFormatName(g_AppSettings.rows[i].iColorFormat, &bits);
    if (bits > 0 && (smallest == 0 || bits < smallest)) smallest = bits;
  }
  return smallest;
}

// ---- the run ------------------------------------------------------------------------------------

namespace {

// The input in hand and what its rows did so far.
struct InputInHand {
  int32_t index = 0;
  InputFileEntry* entry = nullptr;
  plat::WString source;
  // The source as it was read: it is deleted later only when it is still this file.
  plat::FileStamp readStamp;
  bool stamped = false;
  rgImage* image = nullptr;
  uint32_t width = 0, height = 0;  // after processing, before the thumbnail reduction
  uint32_t sourceFrames = 0;
  std::vector<WrittenOutput> outputs;
  plat::WString keepReason;  // why the source stays although its deletion was asked for
  uint32_t bitsPerPixel = 0;
  plat::WString row0Path;
  bool row0Shown = false;  // row 0 left a picture for the index to link
  bool thumbnailMade = false;
  int32_t written = 0;
  bool outputIsSource = false;
  bool cancelled = false;  // a cancel ended the file before its last row

  ~InputInHand() {
    if (image) image->Release();
  }
};

// One batch, step by step: Prepare, BuildSharedPalette, ConvertInputs (each input into all its
// rows, then its source deleted when that is safe), Finish. Everything the user sees or answers
// goes through the reporter.
class BatchRun {
 public:
  BatchRun(BatchConverter& batch, BatchReporter& ui, bool mayDeleteSources)
      : batch_(batch), ui_(ui), s_(g_AppSettings), mayDeleteSources_(mayDeleteSources) {}

  // The start of the run; false when there is nothing to run (the list is empty).
  bool Prepare();
  void BuildSharedPalette();
  void ConvertInputs();
  void Finish();

 private:
  bool Running() const { return batch_.running != 0; }
  void Stop() { batch_.running = 0; }
  float Elapsed() const {
    return static_cast<float>(plat::TickCountMs() - startTick_) * 0.001f;
  }
  void ShowTime() { ui_.ShowTime(Elapsed()); }

  void EndEmptyRun();
  void LogOutputFormats();
  void StartIndex();
  bool ConvertInput(int32_t f);
  bool ReadFailed(const InputInHand& file, EngineResult code);
  bool ConvertRow(InputInHand& file, int32_t r);
  EngineResult MakeThumbnail(InputInHand& file);
  void LogRowResult(EngineResult result, const plat::WString& output, const SaveOutcome& outcome);
  bool CountRow(InputInHand& file, EngineResult result, const plat::WString& output,
                const SaveOutcome& outcome, bool thumbnailRow);
  void WriteIndexCell(const InputInHand& file, EngineResult result, const plat::WString& output);
  void DeleteSourceWhenSafe(InputInHand& file);
  void FinishIndex();

  BatchConverter& batch_;
  BatchReporter& ui_;
  AppSettings& s_;
  const bool mayDeleteSources_;
  int32_t files_ = 0;
  int32_t rejectedFiles_ = 0;
  int32_t formats_ = 1;
  int32_t total_ = 0;
  int32_t progress_ = 0;
  int32_t converted_ = 0;
  int32_t failed_ = 0;
  bool anyFailure_ = false;  // a read or write failed, or was cancelled
  uint8_t savedNoErrorPrompts_ = 0;
  uint8_t savedNoOverwritePrompt_ = 0;
  uint64_t startTick_ = 0;
  bool deleteSources_ = false;
  bool indexOn_ = false;
  bool indexClaimed_ = false;  // the index is to be written (no collision kept it from it)
  plat::CommitCondition indexCondition_;  // what the index's name held when that was decided
  LogFile log_;
  HtmlIndex index_;
  BatchFiles batchFiles_;
  std::set<plat::WString> sweptFolders_;
};

// An empty list: an unattended run ends with its own status (a named file that could not be
// added makes it a failure), an attended one goes back to the input files.
void BatchRun::EndEmptyRun() {
  if (!s_.silent) {
    ui_.ShowEmptyList();
    return;
  }
  if (rejectedFiles_ > 0 && s_.bCreateLogFile) {
    LogFile log;
    if (OpenBatchLog(&log)) {
      log.WriteLine("");
      for (const RejectedInput& r : batch_.rejected) LogRejected(log, r);
      log.Close();
    }
  }
  ReportUnattendedEnd(kEmptyListText,
                      AnyNamedRejection(batch_) ? kExitFailures : kExitEmptyList);
  ui_.CloseWizard();
}

bool BatchRun::Prepare() {
  files_ = CountInputFiles(batch_);
  // Files the command line or a scan could not add count as read failures of this batch; a
  // named one makes the run a failure.
  rejectedFiles_ = static_cast<int32_t>(batch_.rejected.size());
  if (files_ == 0) {
    EndEmptyRun();
    return false;
  }
  batch_.running = 1;
  std::atomic_ref<uint8_t>(batch_.abort).store(0, std::memory_order_relaxed);
  // "SILENT" switches the prompts off for this run only; the setting itself is put back.
  savedNoErrorPrompts_ = s_.bNoErrorPrompts;
  if (s_.silent) s_.bNoErrorPrompts = 1;
  savedNoOverwritePrompt_ = s_.bNoOverwritePrompt;

  if (s_.iOutFormats < 1 || s_.iOutFormats > static_cast<uint32_t>(kMaxOutputFormats))
    s_.iOutFormats = 1;
  formats_ = static_cast<int32_t>(s_.iOutFormats);
  total_ = (files_ + rejectedFiles_) * formats_;
  g_ImageLoader.ClearCache();
  ui_.Begin(total_);

  // Every row names a writable format from here on.
  for (int32_t i = 0; i < formats_; ++i) {
    int32_t index = s_.rows[i].iFormatId;
    if (index < 0) index = 0;
    if (g_FormatRegistry.NextWritableFormat(&index, nullptr, nullptr)) s_.rows[i].iFormatId = index;
  }
  if (s_.bCreateLogFile && OpenBatchLog(&log_)) LogOutputFormats();
  // SIGTERM, SIGINT and SIGHUP from here on remove the temporary file of the write in progress,
  // leave this line in the log and end the process with kExitInterrupted.
  plat::BeginInterruptibleRun(log_.Descriptor(), "Batch interrupted\r\n",
                              s_.silent ? "Calvix: Batch interrupted\n" : nullptr,
                              kExitInterrupted);

  // Whoever started the run decided whether it may delete its sources (SourceDeletionAllowed).
  deleteSources_ = s_.bDeleteSrcFiles && mayDeleteSources_;
  if (s_.bDeleteSrcFiles && !deleteSources_) {
    log_.WriteLine("Source files are kept: the preset of this unattended run does not set "
                   "bDeleteSrcFiles=1.");
    log_.WriteLine("");
  }
  // No write of this batch replaces one of its sources or an output it wrote before.
  for (int32_t i = 0; i < batch_.count; ++i) {
    const InputFileEntry* e = batch_.GetEntry(i);
    if (e && !e->IsEmpty()) batchFiles_.Claim(e->sourcePath);
  }
  startTick_ = plat::TickCountMs();
  batch_.batchStartTick = startTick_;
  StartIndex();
  ui_.Pump();
  return true;
}

// An empty line, one line per output row, an empty line.
void BatchRun::LogOutputFormats() {
  log_.WriteLine("");
  for (int32_t i = 0; i < formats_; ++i) {
    const OutputFormatRow& row = s_.rows[i];
    int32_t index = row.iFormatId;
    const char16_t* description = nullptr;
    if (!g_FormatRegistry.NextWritableFormat(&index, nullptr, &description) || !description)
      description = u"";
    char number[48];
    std::snprintf(number, sizeof number, "Output format %d: ", i);
    plat::WString line = plat::Widen(number) + description + u" (" + row.szSubFormat + u" - ";
    std::snprintf(number, sizeof number, "%d", row.iCompParam);
    line += plat::Widen(number) + u" - " + GetColorFormatName(row.iColorFormat, nullptr) + u")";
    log_.WriteLineW(line);
  }
  log_.WriteLine("");
}

void BatchRun::StartIndex() {
  indexOn_ = s_.index.bIndex != 0;
  if (!indexOn_) return;
  plat::WString folder = s_.szOutDir;
  if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
  plat::WString indexPath = folder + u"index.html";
  SweepFolderOnce(indexPath, &sweptFolders_);
  // An existing index follows the collision rules of the outputs. The page is built in a
  // temporary file and put in place at the end, so the older one stays until then.
  rgOutputCommit commit;
  const EngineResult claim =
      ResolveOutputCollision(ui_, &indexPath, {}, nullptr, nullptr, &commit);
  indexClaimed_ = claim == RG_OK;
  indexCondition_ = commit.output;
  if (indexClaimed_) {
    index_.CreateAt(indexPath, s_.index);
  } else {
    log_.WriteLineW(u"Writing: " + indexPath);
    log_.WriteLine(claim == kSaveSkipped ? "Result: Skipped!" : "Result: Cancelled!");
    log_.WriteLine("");
  }
}

void BatchRun::BuildSharedPalette() {
  if (!s_.options.givenPalette || s_.options.fixedPalette) return;
  log_.WriteLine("Computing shared palette...");
  const uint32_t bits = SmallestRowBitDepth(formats_);
  if (bits < 1 || bits > 8) {
    s_.options.givenPalette = 0;
    return;
  }
  ColorQuantizer quantizer(1u << bits);
  ui_.ShowStatus(u"Calculating shared palette...");
  ui_.ShowProgress(0, total_);
  ShowTime();
  int32_t counter = 0;
  // The window answers while each file is read; a cancel ends the pass.
  for (int32_t f = 0; counter < total_ && f < batch_.count && Running(); ++f) {
    InputFileEntry* entry = batch_.GetEntry(f);
    if (!entry || entry->IsEmpty()) continue;
    ui_.ShowInput(entry->sourcePath);
    rgImage* image = nullptr;
    if (Succeeded(ui_.RunEngineWork([&] {
          return LoadAndTransformImage(&image, entry->sourcePath, entry, nullptr, nullptr,
                                       nullptr, &batch_.abort);
        })) &&
        image)
      quantizer.AddImage(image);
    if (image) image->Release();
    ++counter;
    ui_.ShowProgress(counter, total_);
  }
  if (!g_sharedPalette)
    g_sharedPalette = static_cast<uint32_t*>(plat::AlignedAlloc(256 * sizeof(uint32_t), 16));
  uint32_t colors = 0;
  if (g_sharedPalette && Succeeded(quantizer.BuildPalette(g_sharedPalette, &colors)) &&
      colors > 0) {
    s_.options.palette = g_sharedPalette;
    s_.options.colorCount = colors;
  } else {
    // No palette could be made (nothing was read): each file gets its own.
    s_.options.palette = nullptr;
  }
}

void BatchRun::ConvertInputs() {
  failed_ = rejectedFiles_ * formats_;
  anyFailure_ = AnyNamedRejection(batch_);
  for (const RejectedInput& r : batch_.rejected) {
    LogRejected(log_, r);
    log_.WriteLine("");
  }
  ui_.ShowStatus(u"Converting...");
  ui_.ShowProgress(0, total_);
  for (int32_t f = 0; progress_ < total_ && f < batch_.count; ++f) {
    InputFileEntry* entry = batch_.GetEntry(f);
    if (!entry || entry->IsEmpty()) continue;
    if (!ConvertInput(f)) break;
  }
}

// Reads input f and writes it into every output row; false when the batch stops.
bool BatchRun::ConvertInput(int32_t f) {
  InputInHand file;
  file.index = f;
  file.entry = batch_.GetEntry(f);
  file.source = file.entry->sourcePath;
  log_.WriteLineW(u"Reading:  " + file.source);
  const InputFileEntry* next = f + 1 < batch_.count ? batch_.GetEntry(f + 1) : nullptr;
  const char16_t* readAhead = next && !next->IsEmpty() ? next->sourcePath : nullptr;

  file.stamped = plat::GetFileStamp(file.source.c_str(), &file.readStamp);
  const EngineResult read = ui_.RunEngineWork([&] {
    return LoadAndTransformImage(&file.image, file.source.c_str(), file.entry, &file.width,
                                 &file.height, readAhead, &batch_.abort);
  });
  if (Failed(read) || !file.image) return ReadFailed(file, Failed(read) ? read : RG_E_GENERAL);

  batchFiles_.SetCurrentSource(file.source.c_str());
  file.sourceFrames = CountFrames(file.image);
  for (int32_t r = 0; r < formats_ && Running(); ++r)
    if (!ConvertRow(file, r)) break;
  file.image->Release();
  file.image = nullptr;
  // What the file's read, processing and writes freed goes back before the next file's peak.
  plat::ReleaseFreeMemory();
  DeleteSourceWhenSafe(file);
  return Running();
}

// A read that failed or was cancelled: logged, counted and, as the user answers, the batch goes
// on or stops. True to go on.
bool BatchRun::ReadFailed(const InputInHand& file, EngineResult code) {
  if (code == RG_E_CANCELLED) {
    log_.WriteLine("Cancelled!");
  } else {
    log_.WriteLineW(u"Error: " + ReadErrorText(code, file.source.c_str()));
    if (s_.silent) ReportReadFailure(file.source, code);
  }
  anyFailure_ = true;
  if (code == RG_E_CANCELLED) {
    // A cancel of the whole batch asks nothing more.
    if (Running() && HasEntryAfter(batch_, file.index) && ui_.AskCancelAll()) {
      if (converted_ == 0) ui_.ShowStatus(u"No files converted");
      Stop();
    } else {
      failed_ += formats_;  // not converted
    }
  } else {
    failed_ += formats_;
    // The text is the log's, so a failure the system caused names the file and its reason.
    const char16_t* name = file.entry->sourceName ? file.entry->sourceName : file.entry->sourcePath;
    if (!s_.bNoErrorPrompts &&
        !ui_.AskContinue(ReadErrorText(code, file.source.c_str()), name))
      Stop();
  }
  // The status line counts the skipped file as the row loop does (a batch whose every read
  // fails would otherwise still read "Converting...").
  if (Running()) ui_.ShowCounts(converted_, total_, failed_);
  return Running();
}

// The index's thumbnail, made once per file before its first thumbnail row.
EngineResult BatchRun::MakeThumbnail(InputInHand& file) {
  file.thumbnailMade = true;
  uint32_t w = 0, h = 0;
  const EngineResult fit =
      ComputeFitSize(file.image->Width(), file.image->Height(), s_.index.iResizeX,
                     s_.index.iResizeY, s_.index.bResizeOnlyDown != 0, true, &w, &h);
  if (fit == RG_OK)
    return ui_.RunEngineWork([&] {
      return ResizeFrames(&file.image, w, h, static_cast<ResizeMethod>(s_.eResizeMethod), false,
                          false, &batch_.abort);
    });
  return Failed(fit) ? fit : RG_OK;
}

// Writes output row r of the file in hand; false when a cancel ended the file.
bool BatchRun::ConvertRow(InputInHand& file, int32_t r) {
  plat::WString output = BuildOutputPath(s_, file.source.c_str(), file.entry, r);
  const bool thumbnailRow = indexOn_ && r > 0;
  EngineResult result = RG_OK;
  if (thumbnailRow && !file.thumbnailMade) result = MakeThumbnail(file);
  ui_.ShowInput(file.source.c_str());
  ui_.ShowOutput(output.c_str());
  ui_.Pump();
  log_.WriteLineW(u"Writing: " + output);

  SweepFolderOnce(output, &sweptFolders_);
  SaveOutcome outcome;
  if (Succeeded(result)) {
    result = SaveOutputFile(ui_, &batch_.abort, file.source.c_str(), &output, file.image, r,
                            thumbnailRow ? nullptr : &file.bitsPerPixel, &outcome, &batchFiles_);
  }
  if (r == 0) {
    file.row0Path = output;
    file.row0Shown = IndexCanShow(result, output);
  }
  LogRowResult(result, output, outcome);
  if (!CountRow(file, result, output, outcome, thumbnailRow)) return false;
  if (thumbnailRow) WriteIndexCell(file, result, output);

  ++progress_;
  ui_.ShowProgress(progress_, total_);
  ui_.ShowCounts(converted_, total_, failed_);
  ShowTime();
  ui_.Pump();
  return true;
}

// One record per line: a run sharing the log never puts its lines inside this one.
void BatchRun::LogRowResult(EngineResult result, const plat::WString& output,
                            const SaveOutcome& outcome) {
  if (outcome.nameTaken > 0)
    log_.WriteLineW(u"Taken: " + output +
                    u" was made by another process meanwhile; the collision rules applied again");
  if (!outcome.renamedFrom.empty())
    log_.WriteLineW(u"Renamed: " + outcome.renamedFrom +
                    u" is a file of this batch; written as " + output);
  if (result == RG_OK) {
    log_.WriteLine("Result: Ok.");
  } else if (result == kSaveSkipped) {
    log_.WriteLine("Result: Skipped!");
  } else if (result == RG_E_CANCELLED) {
    log_.WriteLine("Result: Cancelled!");
  } else {
    // A failed create or write names the output and the system's reason.
    log_.WriteLineW(u"Result: Error: " +
                    WriteErrorText(result, output.c_str(), outcome.systemError));
    if (s_.silent) {
      // Unattended, the failure is reported as the files that cannot be read are: one line
      // with the output's path and the reason.
      const plat::WString reason = outcome.systemError
                                       ? plat::SystemErrorText(outcome.systemError)
                                       : plat::WString();
      std::fprintf(stderr, "Calvix: %s\n",
                   plat::ToUtf8(FailureText(GetErrorText(result), output.c_str(), reason)).c_str());
      std::fflush(stderr);
    }
  }
  log_.WriteLine("");
}

// Counts a row's result and asks what the batch does after a failure or a cancel; false when a
// cancel of the whole batch ended the file at once, as after "Yes, cancel all".
bool BatchRun::CountRow(InputInHand& file, EngineResult result, const plat::WString& output,
                        const SaveOutcome& outcome, bool thumbnailRow) {
  if (result == RG_OK) {
    ++converted_;
    ++file.written;
    if (outcome.outputIsSource) file.outputIsSource = true;
    file.outputs.push_back(WrittenOutput{output, outcome.committed});
    // A thumbnail shows the first frame by design; any other row must hold them all.
    if (!thumbnailRow && outcome.framesWritten < file.sourceFrames && file.keepReason.empty()) {
      char counts[96];
      std::snprintf(counts, sizeof counts, " holds %u of the %u pages or frames of the source",
                    outcome.framesWritten, file.sourceFrames);
      file.keepReason = u"Source kept: " + output + plat::Widen(counts);
    }
  } else if (result == RG_E_CANCELLED) {
    anyFailure_ = true;
    // A cancel of the whole batch stopped the row: the file ends without a further question.
    if (!Running() || (HasEntryAfter(batch_, file.index) && ui_.AskCancelAll())) {
      if (Running() && converted_ == 0) ui_.ShowStatus(u"No files converted");
      Stop();
      file.cancelled = true;
      return false;
    }
    ++failed_;  // "No, only this one": this row is not converted all the same
  } else if (result == kSaveSkipped) {
    ++failed_;  // the existing output stays as it is
  } else {
    ++failed_;
    anyFailure_ = true;
    // The writers never leave a partial file. What is at the output's path now is another
    // file (one that another process may have put there meanwhile), and is left alone.
    const char16_t* name = file.entry->sourceName ? file.entry->sourceName : file.entry->sourcePath;
    if (!s_.bNoErrorPrompts &&
        !ui_.AskContinue(WriteErrorText(result, output.c_str(), outcome.systemError), name))
      Stop();
  }
  return true;
}

// The cell links and shows only pictures that are there: a failed row leaves its part out, and a
// file with neither gets no cell.
void BatchRun::WriteIndexCell(const InputInHand& file, EngineResult result,
                              const plat::WString& output) {
  const bool thumbShown = IndexCanShow(result, output);
  if (!index_.IsOpen() || !(file.row0Shown || thumbShown)) return;
  IndexOptions shown = s_.index;
  if (!file.row0Shown) shown.eLinkURL = 0;
  if (!thumbShown) shown.eIconURL = 0;
  IndexCell cell;
  cell.linkPath = RelativePath(index_.Folder(), file.row0Path);
  cell.thumbPath = RelativePath(index_.Folder(), output);
  cell.sourceName = file.entry->sourceName ? file.entry->sourceName : file.source.c_str();
  cell.thumbWidth = file.image->Width();
  cell.thumbHeight = file.image->Height();
  if (s_.index.bImageRes) {
    rgIFileReader* reader = nullptr;
    if (Succeeded(g_ImageLoader.OpenImageFile(&reader, file.source.c_str(), true, nullptr)) &&
        reader) {
      cell.haveResolution = true;
      cell.width = file.width;
      cell.height = file.height;
      cell.bitsPerPixel = file.bitsPerPixel;
    }
    if (reader) reader->Release();
  }
  index_.WriteCell(shown, cell);
}

// The source goes only when every row of it was written, none of them is the source, each output
// holds every page or frame and is still the file its write left there.
void BatchRun::DeleteSourceWhenSafe(InputInHand& file) {
  if (file.cancelled || !deleteSources_ || file.written != formats_ || file.outputIsSource) return;
  bool deleteFailed = false;
  if (file.keepReason.empty())
    file.keepReason = DeleteUnchangedSource(file.source, file.stamped ? &file.readStamp : nullptr,
                                            file.outputs, &batchFiles_, &deleteFailed);
  if (!file.keepReason.empty()) {
    log_.WriteLineW(file.keepReason);
    log_.WriteLine("");
  }
  if (deleteFailed) {
    // The deletion was asked for and the system refused it: a failure of the run.
    anyFailure_ = true;
    if (s_.silent) {
      std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(file.keepReason).c_str());
      std::fflush(stderr);
    }
  }
}

// The index is put in place; when it cannot be, the older one (if any) is still there.
void BatchRun::FinishIndex() {
  if (!indexClaimed_) return;
  plat::WString path = index_.Path();
  plat::CommitCondition condition = indexCondition_;
  if (!NameStillHolds(path, condition)) {
    // The name changed since the start (another run put its index there, or took it away): the
    // collision rules apply again to what is there now, and the page replaces only that.
    rgOutputCommit commit;
    const EngineResult claim =
        ResolveOutputCollision(ui_, &path, {}, nullptr, nullptr, &commit);
    if (commit.output.kind == plat::CommitCondition::kSameFile)
      log_.WriteLineW(u"Taken: " + index_.Path() +
                      u" was made by another process meanwhile; the collision rules applied again");
    if (claim != RG_OK) {
      index_.Close();
      log_.WriteLineW(u"Writing: " + path);
      log_.WriteLine(claim == kSaveSkipped ? "Result: Skipped!" : "Result: Cancelled!");
      log_.WriteLine("");
      return;
    }
    condition = commit.output;
  }
  if (index_.Finish(condition, path)) return;
  anyFailure_ = true;
  const plat::WString text = WriteErrorText(RG_E_WRITE, index_.Path().c_str(), index_.SystemError());
  log_.WriteLineW(u"Writing: " + index_.Path());
  log_.WriteLineW(u"Result: Error: " + text);
  log_.WriteLine("");
  if (s_.silent) {
    std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(text).c_str());
    std::fflush(stderr);
  }
}

void BatchRun::Finish() {
  const bool interrupted = !Running();
  if (interrupted) {
    char text[64];
    std::snprintf(text, sizeof text, "Interrupted after %d file%s!", progress_,
                  progress_ == 1 ? "" : "s");
    ui_.ShowStatus(plat::Widen(text));
  }
  FinishIndex();
  plat::EndInterruptibleRun();
  log_.WriteLine("Batch finished.");
  log_.Close();
  // A log that was asked for and could not be opened or completed is a failure of the run.
  if (s_.bCreateLogFile && ReportLogFailure(log_)) anyFailure_ = true;
  const plat::WString logPath = s_.bCreateLogFile && !log_.Failed() ? log_.Path() : plat::WString();

  BatchEnd end;
  end.interrupted = interrupted;
  end.unattended = s_.silent != 0;
  end.converted = converted_;
  end.total = total_;
  end.seconds = Elapsed();
  ui_.End(end);
  s_.bNoOverwritePrompt = savedNoOverwritePrompt_;
  s_.bNoErrorPrompts = savedNoErrorPrompts_;

  if (interrupted)
    SetExitStatus(kExitInterrupted);
  else
    SetExitStatus(anyFailure_ ? kExitFailures : kExitOk);
  if (s_.silent) {
    // The outcome of an unattended run, for whoever started it.
    std::printf("Calvix: %s\n",
                plat::ToUtf8(interrupted ? plat::WString(u"Batch interrupted")
                                         : FormatBatchStatus(converted_, total_, failed_))
                    .c_str());
    if (!logPath.empty()) std::printf("Calvix: log written to %s\n", plat::ToUtf8(logPath).c_str());
    std::fflush(stdout);
  }
  if (s_.silent || (s_.exitWhenDone && !interrupted)) ui_.CloseWizard();
  Stop();
}

}  // namespace

void RunBatch(BatchConverter& batch, BatchReporter& ui, bool mayDeleteSources) {
  BatchRun run(batch, ui, mayDeleteSources);
  if (run.Prepare()) {
    run.BuildSharedPalette();
    run.ConvertInputs();
    run.Finish();
  }
}
