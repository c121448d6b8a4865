// The batch run.
#include "app/Batch.h"

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <cstdio>
#include <set>
#include <thread>
#include <vector>

#include "app/AppServices.h"
#include "app/BatchLog.h"
#include "app/FailureText.h"
#include "app/Output.h"
#include "app/Pipeline.h"
#include "app/Presets.h"
#include "app/Settings.h"
#include "app/input/InputList.h"
#include "app/ui/FileHelpers.h"
#include "app/ui/UiKit.h"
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

void SetLine(HWND page, int id, const char16_t* text, bool refresh) {
  if (!page) return;
  SetDlgItemTextW(page, id, text);
  if (refresh) RefreshControl(page, id, true);
}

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
// between the check and the deletion. Returns why the source is kept (empty when it was deleted).
plat::WString DeleteUnchangedSource(const plat::WString& source, const plat::FileStamp* readStamp,
                                    const std::vector<WrittenOutput>& outputs,
                                    BatchFiles* batchFiles) {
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
  plat::DeleteFile(source.c_str());
  return {};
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

// "Yes, cancel all" (1) or "No, only this one" (0).
bool AskCancelAll(HWND sheet) {
  return ShowCustomMessageBox(sheet, kCancelAllText, kCancelAllTitle, u"Yes, cancel all", 1,
                              u"No, only this one", 0, nullptr, 0, nullptr, 0, -1,
                              MB_ICONQUESTION) == 1;
}

// "Continue..." (1) or "Cancel batch" (2): true to go on. The text is the log's, so a failure
// the system caused names the file and the system's reason here too.
bool AskContinue(HWND page, const plat::WString& text, const InputFileEntry& entry) {
  const char16_t* name = entry.sourceName ? entry.sourceName : entry.sourcePath;
  return ShowCustomMessageBox(page, text.c_str(), name, u"Continue...", 1,
                              u"Cancel batch", 2, nullptr, 0, nullptr, 0, -1, MB_ICONERROR) == 1;
}

}  // namespace

int GetExitStatus() { return g_exitStatus; }
void SetExitStatus(int status) { g_exitStatus = status; }

plat::WString FormatElapsedTime(float seconds, const char16_t* prefix) {
  plat::WString out = prefix ? prefix : u"";
  char text[64];
  if (!(seconds >= 0.0f)) seconds = 0.0f;
  if (seconds < 60.0f) {
    std::snprintf(text, sizeof text, "%.1fs", static_cast<double>(seconds));
    return out + plat::Widen(text);
  }
  const int64_t wholeMinutes = static_cast<int64_t>(seconds * (1.0f / 60.0f));
  int64_t minutes = wholeMinutes;
  if (minutes >= 60) {
    std::snprintf(text, sizeof text, "%lldh", static_cast<long long>(minutes / 60));
    out += plat::Widen(text);
    minutes %= 60;
  }
  const int64_t rest = static_cast<int64_t>(seconds - 60.0f * static_cast<float>(wholeMinutes));
  std::snprintf(text, sizeof text, "%lldm%llds", static_cast<long long>(minutes),
                static_cast<long long>(rest < 0 ? 0 : rest));
  return out + plat::Widen(text);
}

plat::WString FormatBatchStatus(int32_t converted, int32_t total, int32_t failed) {
  plat::WString status;
  char text[96];
  if (converted > 0) {
    std::snprintf(text, sizeof text, " Converted %d out of %d file%s", converted, total,
                  total == 1 ? "" : "s");
    status += plat::Widen(text);
  }
  if (failed > 0) {
    std::snprintf(text, sizeof text, "%s%d file%s skipped", converted > 0 ? ", " : "", failed,
                  failed == 1 ? "" : "s");
    status += plat::Widen(text);
  }
  if (!status.empty()) status += u"!";
  return status;
}

void EndUnattendedRun(HWND page, const char16_t* message, int status) {
  std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(message ? message : u"").c_str());
  if (g_AppSettings.bCreateLogFile) {
    LogFile log;
    if (OpenBatchLog(&log)) {
      log.WriteLineW(message);
      log.Close();
    }
  }
  SetExitStatus(status);
  HWND sheet = page ? GetParent(page) : nullptr;
  if (sheet) PostMessageW(sheet, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

bool ValidateOutputDirectory(HWND page) {
  const OutputFolderCheck check = CheckOutputDirectory(page);
  if (check.Ok()) return true;
  if (check.failure == OutputFolderFailure::kDeclined) return false;
  if (g_AppSettings.silent)
    EndUnattendedRun(page, check.text.c_str(), kExitOutputFolder);
  else
    ShowAppMessage(nullptr, check.text.c_str());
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

void BatchConverter::RunBatch() {
  AppSettings& s = g_AppSettings;
  HWND pageWindow = page;
  HWND sheetWindow = sheet;

  // ---- start ----
  const int32_t files = CountInputFiles(*this);
  // Files the command line or a scan could not add count as read failures of this batch; a
  // named one makes the run a failure.
  const int32_t rejectedFiles = static_cast<int32_t>(rejected.size());
  const bool namedRejection = AnyNamedRejection(*this);
  if (files == 0) {
    if (s.silent) {
      if (rejectedFiles > 0 && s.bCreateLogFile) {
        LogFile log;
        if (OpenBatchLog(&log)) {
          log.WriteLine("");
          for (const RejectedInput& r : rejected) LogReadFailure(log, r.path, r.result);
          log.Close();
        }
      }
      EndUnattendedRun(pageWindow, kEmptyListText, namedRejection ? kExitFailures : kExitEmptyList);
    } else {
      ShowAppMessage(nullptr, kEmptyListText);
      if (sheetWindow) SendMessageW(sheetWindow, PSM_SETCURSEL, 0, 0);
    }
    return;
  }
  running = 1;
  std::atomic_ref<uint8_t>(abort).store(0, std::memory_order_relaxed);
  // "SILENT" switches the prompts off for this run only; the setting itself is put back.
  const uint8_t savedNoErrorPrompts = s.bNoErrorPrompts;
  if (s.silent) s.bNoErrorPrompts = 1;
  const uint8_t savedNoOverwritePrompt = s.bNoOverwritePrompt;

  if (s.iOutFormats < 1 || s.iOutFormats > static_cast<uint32_t>(kMaxOutputFormats))
    s.iOutFormats = 1;
  const int32_t formats = static_cast<int32_t>(s.iOutFormats);
  const int32_t total = (files + rejectedFiles) * formats;
  g_ImageLoader.ClearCache();

  const HCURSOR previousCursor = SetCursor(LoadCursorW(nullptr, IDC_WAIT));
  SendDlgItemMessageW(pageWindow, kProgressBarId, PBM_SETRANGE32, 0, total);
  kxTaskBarProgress* taskbar = CreateTaskBarProgress(sheetWindow);
  if (taskbar) taskbar->SetState(kTaskBarNormal);

  // Every row names a writable format from here on.
  for (int32_t i = 0; i < formats; ++i) {
    int32_t index = s.rows[i].iFormatId;
    if (index < 0) index = 0;
    if (g_FormatRegistry.NextWritableFormat(&index, nullptr, nullptr)) s.rows[i].iFormatId = index;
  }

  LogFile log;
  if (s.bCreateLogFile && OpenBatchLog(&log)) {
    log.WriteLine("");
    for (int32_t i = 0; i < formats; ++i) {
      const OutputFormatRow& row = s.rows[i];
      int32_t index = row.iFormatId;
      const char16_t* description = nullptr;
      if (!g_FormatRegistry.NextWritableFormat(&index, nullptr, &description) || !description)
        description = u"";
      char number[48];
      std::snprintf(number, sizeof number, "Output format %d: ", i);
      plat::WString line = plat::Widen(number) + description + u" (" + row.szSubFormat + u" - ";
      std::snprintf(number, sizeof number, "%d", row.iCompParam);
      line += plat::Widen(number) + u" - " + GetColorFormatName(row.iColorFormat, nullptr) + u")";
      log.WriteLineW(line);
    }
    log.WriteLine("");
  }
  // SIGTERM, SIGINT and SIGHUP from here on remove the temporary file of the write in progress,
  // leave this line in the log and end the process with kExitInterrupted.
  plat::BeginInterruptibleRun(log.Descriptor(), "Batch interrupted\r\n",
                              s.silent ? "Calvix: Batch interrupted\n" : nullptr,
                              kExitInterrupted);
  std::set<plat::WString> sweptFolders;

  // An unattended run deletes its sources only when the preset it was given asks for it itself;
  // a value left in the settings by an earlier run never does. The wizard has asked the user.
  const bool deleteSources =
      s.bDeleteSrcFiles && (!s.silent || g_PresetHandler.DeleteSrcFilesSetByPreset());
  if (s.bDeleteSrcFiles && !deleteSources) {
    log.WriteLine("Source files are kept: the preset of this unattended run does not set "
                  "bDeleteSrcFiles=1.");
    log.WriteLine("");
  }

  // No write of this batch replaces one of its sources or an output it wrote before.
  BatchFiles batchFiles;
  for (int32_t i = 0; i < count; ++i) {
    const InputFileEntry* e = GetEntry(i);
    if (e && !e->IsEmpty()) batchFiles.Claim(e->sourcePath);
  }

  const uint64_t startTick = plat::TickCountMs();
  batchStartTick = startTick;
  auto elapsed = [startTick] {
    return static_cast<float>(plat::TickCountMs() - startTick) * 0.001f;
  };
  auto showTime = [&] {
    SetLine(pageWindow, kTimeLineId, FormatElapsedTime(elapsed(), u"Time: ").c_str(), false);
  };

  const bool indexOn = s.index.bIndex != 0;
  HtmlIndex index;
  bool indexClaimed = false;  // the index is to be written (no collision kept it from it)
  if (indexOn) {
    plat::WString folder = s.szOutDir;
    if (!folder.empty() && folder.back() != u'/') folder.push_back(u'/');
    plat::WString indexPath = folder + u"index.html";
    SweepFolderOnce(indexPath, &sweptFolders);
    // An existing index follows the collision rules of the outputs. The page is built in a
    // temporary file and put in place at the end, so the older one stays until then.
    const EngineResult claim = ResolveOutputCollision(this, &indexPath, {}, nullptr, nullptr);
    indexClaimed = claim == RG_OK;
    if (indexClaimed) {
      index.CreateAt(indexPath, s.index);
    } else {
      log.WriteLineW(u"Writing: " + indexPath);
      log.WriteLine(claim == kSaveSkipped ? "Result: Skipped!" : "Result: Cancelled!");
      log.WriteLine("");
    }
  }
  PumpMessages();

  // ---- shared palette ----
  if (s.options.givenPalette && !s.options.fixedPalette) {
    log.WriteLine("Computing shared palette...");
    const uint32_t bits = SmallestRowBitDepth(formats);
    if (bits < 1 || bits > 8) {
      s.options.givenPalette = 0;
    } else {
      ColorQuantizer quantizer(1u << bits);
      SetLine(pageWindow, kStatusLineId, u"Calculating shared palette...", false);
      SendDlgItemMessageW(pageWindow, kProgressBarId, PBM_SETPOS, 0, 0);
      if (taskbar) taskbar->SetProgress(0, total);
      showTime();
      int32_t counter = 0;
      // The window answers while each file is read; a cancel ends the pass.
      for (int32_t f = 0; counter < total && f < count && running; ++f) {
        InputFileEntry* entry = GetEntry(f);
        if (!entry || entry->IsEmpty()) continue;
        SetLine(pageWindow, kProcessingInputLineId, entry->sourcePath, true);
        rgImage* image = nullptr;
        if (Succeeded(RunEngineWork([&] {
              return LoadAndTransformImage(&image, entry->sourcePath, entry, nullptr, nullptr,
                                           nullptr);
            })) &&
            image)
          quantizer.AddImage(image);
        if (image) image->Release();
        ++counter;
        SendDlgItemMessageW(pageWindow, kProgressBarId, PBM_SETPOS, counter, 0);
        if (taskbar) taskbar->SetProgress(counter, total);
      }
      if (!g_sharedPalette)
        g_sharedPalette = static_cast<uint32_t*>(plat::AlignedAlloc(256 * sizeof(uint32_t), 16));
      uint32_t colors = 0;
      if (g_sharedPalette && Succeeded(quantizer.BuildPalette(g_sharedPalette, &colors)) &&
          colors > 0) {
        s.options.palette = g_sharedPalette;
        s.options.colorCount = colors;
      } else {
        // No palette could be made (nothing was read): each file gets its own.
        s.options.palette = nullptr;
      }
    }
  }

  // ---- main loop ----
  int32_t progress = 0, converted = 0, failed = rejectedFiles * formats;
  bool anyFailure = namedRejection;  // a read or write failed, or was cancelled
  for (const RejectedInput& r : rejected) {
    LogReadFailure(log, r.path, r.result);
    log.WriteLine("");
  }
  SetLine(pageWindow, kStatusLineId, u"Converting...", false);
  SendDlgItemMessageW(pageWindow, kProgressBarId, PBM_SETPOS, 0, 0);
  if (taskbar) taskbar->SetProgress(0, total);

  for (int32_t f = 0; progress < total && f < count; ++f) {
    InputFileEntry* entry = GetEntry(f);
    if (!entry || entry->IsEmpty()) continue;
    const plat::WString source = entry->sourcePath;
    log.WriteLineW(u"Reading:  " + source);
    const InputFileEntry* next = f + 1 < count ? GetEntry(f + 1) : nullptr;
    const char16_t* readAhead = next && !next->IsEmpty() ? next->sourcePath : nullptr;

    // The source as it is read: it is deleted later only when it is still this file.
    plat::FileStamp readStamp;
    const bool stamped = plat::GetFileStamp(source.c_str(), &readStamp);
    rgImage* image = nullptr;
    uint32_t width = 0, height = 0;
    const EngineResult read = RunEngineWork([&] {
      return LoadAndTransformImage(&image, source.c_str(), entry, &width, &height, readAhead);
    });
    if (Failed(read) || !image) {
      const EngineResult code = Failed(read) ? read : RG_E_GENERAL;
      if (code == RG_E_CANCELLED) {
        log.WriteLine("Cancelled!");
      } else {
        log.WriteLineW(u"Error: " + ReadErrorText(code, source.c_str()));
        if (s.silent) ReportReadFailure(source, code);
      }
      anyFailure = true;
      if (code == RG_E_CANCELLED) {
        // A cancel of the whole batch asks nothing more.
        if (running && HasEntryAfter(*this, f) && AskCancelAll(sheetWindow)) {
          if (converted == 0) SetLine(pageWindow, kStatusLineId, u"No files converted", false);
          running = 0;
        } else {
          failed += formats;  // not converted
        }
      } else {
        failed += formats;
        if (!s.bNoErrorPrompts &&
            !AskContinue(pageWindow, ReadErrorText(code, source.c_str()), *entry))
          running = 0;
      }
      // The status line counts the skipped file as the row loop does (a batch whose every read
      // fails would otherwise still read "Converting...").
      if (running)
        SetLine(pageWindow, kStatusLineId, FormatBatchStatus(converted, total, failed).c_str(),
                false);
      if (image) image->Release();
      if (running) continue;
      break;
    }

    batchFiles.SetCurrentSource(source.c_str());
    const uint32_t sourceFrames = CountFrames(image);
    std::vector<WrittenOutput> outputs;
    plat::WString keepReason;  // why the source stays although its deletion was asked for
    uint32_t bitsPerPixel = 0;
    plat::WString row0Path;
    bool row0Shown = false;  // row 0 left a picture for the index to link
    bool thumbnailMade = false;
    int32_t written = 0;
    bool outputIsSource = false;
    bool fileCancelled = false;
    for (int32_t r = 0; r < formats && running; ++r) {
      plat::WString output = BuildOutputPath(s, source.c_str(), entry, r);
      const bool thumbnailRow = indexOn && r > 0;
      EngineResult result = RG_OK;
      if (thumbnailRow && !thumbnailMade) {
        thumbnailMade = true;
        uint32_t w = 0, h = 0;
        const EngineResult fit =
            ComputeFitSize(image->Width(), image->Height(), s.index.iResizeX, s.index.iResizeY,
                           s.index.bResizeOnlyDown != 0, true, &w, &h);
        if (fit == RG_OK)
          result = RunEngineWork([&] {
            return ResizeFrames(&image, w, h, static_cast<ResizeMethod>(s.eResizeMethod), false,
                                false, &abort);
          });
        else if (Failed(fit))
          result = fit;
      }
      SetLine(pageWindow, kProcessingInputLineId, source.c_str(), true);
      SetLine(pageWindow, kProcessingOutputLineId, output.c_str(), true);
      PumpMessages();
      log.WriteLineW(u"Writing: " + output);

      SweepFolderOnce(output, &sweptFolders);
      SaveOutcome outcome;
      if (Succeeded(result)) {
        result = SaveOutputFile(this, source.c_str(), &output, image, r,
                                thumbnailRow ? nullptr : &bitsPerPixel, &outcome, &batchFiles);
      }
      if (r == 0) {
        row0Path = output;
        row0Shown = IndexCanShow(result, output);
      }
      if (outcome.nameTaken > 0)
        log.WriteLineW(u"Taken: " + output +
                       u" was made by another process meanwhile; the collision rules applied again");
      if (!outcome.renamedFrom.empty())
        log.WriteLineW(u"Renamed: " + outcome.renamedFrom +
                       u" is a file of this batch; written as " + output);

      // One record per line: a run sharing the log never puts its lines inside this one.
      if (result == RG_OK) {
        log.WriteLine("Result: Ok.");
      } else if (result == kSaveSkipped) {
        log.WriteLine("Result: Skipped!");
      } else if (result == RG_E_CANCELLED) {
        log.WriteLine("Result: Cancelled!");
      } else {
        // A failed create or write names the output and the system's reason.
        log.WriteLineW(u"Result: Error: " +
                       WriteErrorText(result, output.c_str(), outcome.systemError));
        if (s.silent) {
          // Unattended, the failure is reported as the files that cannot be read are: one line
          // with the output's path and the reason.
          const plat::WString reason = outcome.systemError
                                           ? plat::SystemErrorText(outcome.systemError)
                                           : plat::WString();
          std::fprintf(stderr, "Calvix: %s\n",
                       plat::ToUtf8(FailureText(GetErrorText(result), output.c_str(), reason))
                           .c_str());
          std::fflush(stderr);
        }
      }
      log.WriteLine("");

      if (result == RG_OK) {
        ++converted;
        ++written;
        if (outcome.outputIsSource) outputIsSource = true;
        outputs.push_back(WrittenOutput{output, outcome.committed});
        // A thumbnail shows the first frame by design; any other row must hold them all.
        if (!thumbnailRow && outcome.framesWritten < sourceFrames && keepReason.empty()) {
          char counts[96];
          std::snprintf(counts, sizeof counts, " holds %u of the %u pages or frames of the source",
                        outcome.framesWritten, sourceFrames);
          keepReason = u"Source kept: " + output + plat::Widen(counts);
        }
      } else if (result == RG_E_CANCELLED) {
        anyFailure = true;
        // A cancel of the whole batch stopped the row: the file ends at once, as after "Yes,
        // cancel all", without a further question.
        if (!running || (HasEntryAfter(*this, f) && AskCancelAll(sheetWindow))) {
          if (running && converted == 0)
            SetLine(pageWindow, kStatusLineId, u"No files converted", false);
          running = 0;
          fileCancelled = true;
          break;
        }
        ++failed;  // "No, only this one": this row is not converted all the same
      } else if (result == kSaveSkipped) {
        ++failed;  // the existing output stays as it is
      } else {
        ++failed;
        anyFailure = true;
        // The writers never leave a partial file. What is at the output's path now is another
        // file (one that another process may have put there meanwhile), and is left alone.
        if (!s.bNoErrorPrompts &&
            !AskContinue(pageWindow,
                         WriteErrorText(result, output.c_str(), outcome.systemError), *entry))
          running = 0;
      }

      // The cell links and shows only pictures that are there: a failed row leaves its part
      // out, and a file with neither gets no cell.
      const bool thumbShown = thumbnailRow && IndexCanShow(result, output);
      if (thumbnailRow && index.IsOpen() && (row0Shown || thumbShown)) {
        IndexOptions shown = s.index;
        if (!row0Shown) shown.eLinkURL = 0;
        if (!thumbShown) shown.eIconURL = 0;
        IndexCell cell;
        cell.linkPath = RelativePath(index.Folder(), row0Path);
        cell.thumbPath = RelativePath(index.Folder(), output);
        cell.sourceName = entry->sourceName ? entry->sourceName : source.c_str();
        cell.thumbWidth = image->Width();
        cell.thumbHeight = image->Height();
        if (s.index.bImageRes) {
          rgIFileReader* reader = nullptr;
          if (Succeeded(g_ImageLoader.OpenImageFile(&reader, source.c_str(), true, nullptr)) &&
              reader) {
            cell.haveResolution = true;
            cell.width = width;
            cell.height = height;
            cell.bitsPerPixel = bitsPerPixel;
          }
          if (reader) reader->Release();
        }
        index.WriteCell(shown, cell);
      }

      ++progress;
      SendDlgItemMessageW(pageWindow, kProgressBarId, PBM_SETPOS, progress, 0);
      if (taskbar) taskbar->SetProgress(progress, total);
      SetLine(pageWindow, kStatusLineId, FormatBatchStatus(converted, total, failed).c_str(),
              false);
      showTime();
      PumpMessages();
    }
    image->Release();
    // What the file's read, processing and writes freed goes back before the next file's peak.
    plat::ReleaseFreeMemory();

    // The source goes only when every row of it was written, none of them is the source, each
    // output holds every page or frame and is still the file its write left there.
    if (!fileCancelled && deleteSources && written == formats && !outputIsSource) {
      if (keepReason.empty())
        keepReason = DeleteUnchangedSource(source, stamped ? &readStamp : nullptr, outputs,
                                           &batchFiles);
      if (!keepReason.empty()) {
        log.WriteLineW(keepReason);
        log.WriteLine("");
      }
    }
    if (!running) break;
  }

  const bool interrupted = !running;
  if (interrupted) {
    char text[64];
    std::snprintf(text, sizeof text, "Interrupted after %d file%s!", progress,
                  progress == 1 ? "" : "s");
    SetLine(pageWindow, kStatusLineId, plat::Widen(text).c_str(), false);
  }

  // ---- end ----
  SendDlgItemMessageW(pageWindow, kProgressBarId, PBM_SETPOS, total, 0);
  if (taskbar) {
    taskbar->SetProgress(total, total);
    // Error when any row failed, was skipped or was left over.
    taskbar->SetState(converted < total ? kTaskBarError : kTaskBarNoProgress);
    delete taskbar;
  }
  if (indexClaimed && !index.Finish()) {
    // The older index (if any) is still in place.
    anyFailure = true;
    const plat::WString text = WriteErrorText(RG_E_WRITE, index.Path().c_str(), index.SystemError());
    log.WriteLineW(u"Writing: " + index.Path());
    log.WriteLineW(u"Result: Error: " + text);
    log.WriteLine("");
    if (s.silent) {
      std::fprintf(stderr, "Calvix: %s\n", plat::ToUtf8(text).c_str());
      std::fflush(stderr);
    }
  }
  plat::EndInterruptibleRun();
  log.WriteLine("Batch finished.");
  log.Close();
  // A log that was asked for and could not be opened or completed is a failure of the run.
  if (s.bCreateLogFile && ReportLogFailure(log)) anyFailure = true;
  const plat::WString logPath = s.bCreateLogFile && !log.Failed() ? log.Path() : plat::WString();

  const char16_t* endText = interrupted ? u"  Interrupted" : u"  Done!";
  SetLine(pageWindow, kProcessingInputLineId, endText, true);
  SetLine(pageWindow, kProcessingOutputLineId, endText, true);
  const plat::WString title = plat::WString(interrupted ? u"Batch interrupted" : u"Batch Completed") +
                              u"! - " + s.szProductTitle;
  if (sheetWindow) PostMessageW(sheetWindow, PSM_SETTITLEW, 0, reinterpret_cast<LPARAM>(title.c_str()));
  showTime();
  if (sheetWindow) {
    PostMessageW(sheetWindow, PSM_SETWIZBUTTONS, 0, PSWIZB_BACK | PSWIZB_FINISH);
    SetDlgItemTextW(sheetWindow, IDCANCEL, u"Close");
  }
  if (!s.silent) {
    FlashWindow(sheetWindow, TRUE);
    MessageBeep(0);
    std::this_thread::sleep_for(std::chrono::milliseconds(192));
    FlashWindow(sheetWindow, FALSE);
  }
  SetCursor(previousCursor ? previousCursor : LoadCursorW(nullptr, IDC_ARROW));
  s.bNoOverwritePrompt = savedNoOverwritePrompt;
  s.bNoErrorPrompts = savedNoErrorPrompts;

  if (interrupted)
    SetExitStatus(kExitInterrupted);
  else
    SetExitStatus(anyFailure ? kExitFailures : kExitOk);
  if (s.silent) {
    // The outcome of an unattended run, for whoever started it.
    std::printf("Calvix: %s\n",
                plat::ToUtf8(interrupted ? plat::WString(u"Batch interrupted")
                                         : FormatBatchStatus(converted, total, failed))
                    .c_str());
    if (!logPath.empty()) std::printf("Calvix: log written to %s\n", plat::ToUtf8(logPath).c_str());
    std::fflush(stdout);
  }
  if (s.silent || (s.exitWhenDone && !interrupted))
    PostMessageW(sheetWindow, PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
  running = 0;
}
