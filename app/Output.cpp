#include "app/Output.h"

#include <cerrno>
#include <cstdio>
#include <utility>
#include <vector>

#include "app/BatchText.h"
#include "app/FailureText.h"
#include "app/FileNames.h"
#include "app/input/InputList.h"
#include "app/ui/FileHelpers.h"
#include "formats/framework/FormatRegistry.h"
#include "formats/framework/ImageLoader.h"
#include "platform/File.h"
#include "platform/SharedFolders.h"

namespace {

// "\\" and ":" are ordinary characters of Linux file names.
inline bool IsSeparator(char16_t c) { return c == u'/'; }

// Replaces the first "%s" of a template with text.
plat::WString FillIn(const char16_t* pattern, const plat::WString& text) {
  plat::WString out(pattern);
  const size_t at = out.find(u"%s");
  if (at != plat::WString::npos) out.replace(at, 2, text);
  return out;
}

// The folder without its trailing separators (a lone "/" stays).
plat::WString WithoutTrailingSeparator(const plat::WString& folder) {
  plat::WString out = folder;
  while (out.size() > 1 && IsSeparator(out.back())) out.pop_back();
  return out;
}

// Creates the folder when it does not exist yet; failures show later as failed writes. Nothing
// is made through a link that another user may have planted on the way (the write into the
// folder then fails with the reason).
void EnsureFolder(const plat::WString& folder) {
  const plat::WString path = WithoutTrailingSeparator(folder);
  if (path.empty() || PathExists(path.c_str())) return;
  if (!plat::CheckLinksOnPath(path.c_str(), true).Ok()) return;
  CreateDirectoryPath(path.c_str());
}

// Whether an output may be written at path: no folder on its way is reached through a link that
// another user may have planted in a folder several users write (the output's own name, which
// the write replaces as a link, is not followed anyway). *error receives the reason.
bool OutputFolderTrusted(const plat::WString& path, int* error) {
  const plat::PathCheck check = plat::CheckLinksOnPath(path.c_str(), false);
  if (check.kind != plat::PathCheck::kForeignLink) return true;
  *error = check.error;
  return false;
}

}  // namespace

// ---- output paths ------------------------------------------------------------------------------

plat::WString KeptSubDirectory(const char16_t* sourcePath, int32_t levels) {
  if (!sourcePath) return {};
  const char16_t* name = nullptr;
  SplitFileName(sourcePath, &name, nullptr);
  // The folder part, split at every separator. An absolute path starts with an empty component,
  // which stands where a drive would.
  std::vector<plat::WString> parts;
  plat::WString current;
  for (const char16_t* p = sourcePath; p < name; ++p) {
    if (IsSeparator(*p)) {
      parts.push_back(current);
      current.clear();
    } else {
      current.push_back(*p);
    }
  }
  if (!current.empty()) parts.push_back(current);  // a folder part without a final separator
  if (parts.empty()) return {};
  const int64_t count = static_cast<int64_t>(parts.size());
  int64_t first;
  if (levels >= 0) {
    first = 1 + static_cast<int64_t>(levels);
  } else {
    first = count + static_cast<int64_t>(levels);  // 64-bit: -INT32_MIN fits
    if (first < 1) first = 1;  // walking back to the start drops the first component all the same
  }
  plat::WString kept;
  for (int64_t i = first; i < count; ++i) {
    const plat::WString& part = parts[static_cast<size_t>(i)];
    if (part.empty() || part == u"." || part == u"..") continue;
    kept += part;
    kept.push_back(u'/');
  }
  return kept;
}

plat::WString FormatSubDirectoryName(const OutputFormatRow& row) {
  int32_t index = row.iFormatId;
  const char16_t* description = nullptr;
  if (!g_FormatRegistry.NextWritableFormat(&index, nullptr, &description) || !description)
    description = u"";
  plat::WString name(description);
  name += u" - ";
  name += row.szSubFormat;
  if (row.iCompParam > 0) {
    char digits[16];
    std::snprintf(digits, sizeof digits, " %d", row.iCompParam);
    name += plat::Widen(digits);
  }
  name += u" - ";
  const char16_t* color = GetColorFormatName(row.iColorFormat, nullptr);
  plat::WString colorName = color ? color : u"Unknown";
  // "Unknown" compared without regard to ASCII case.
  name += plat::EqualAsciiNoCase(colorName, u"unknown") ? plat::WString(u"Auto") : colorName;
  ReplaceForbiddenChars(&name);
  return name;
}

plat::WString RowExtension(const OutputFormatRow& row) {
  int32_t index = row.iFormatId;
  const char16_t* extension = nullptr;
  if (!g_FormatRegistry.NextWritableFormat(&index, &extension, nullptr) || !extension) return {};
  return extension;
}

plat::WString BuildOutputFolder(const AppSettings& s, const char16_t* sourcePath, int row) {
  plat::WString folder;
  if (s.bSaveInSrcDirs) {
    const char16_t* name = nullptr;
    SplitFileName(sourcePath, &name, nullptr);
    folder.assign(sourcePath, name);
  } else {
    folder = s.szOutDir;
    if (!folder.empty() && !IsSeparator(folder.back())) folder.push_back(u'/');
    if (s.bKeepSubDirs) {
      const plat::WString kept = KeptSubDirectory(sourcePath, s.iKeepSubDirLevels);
      if (!kept.empty()) {
        folder += kept;
        EnsureFolder(folder);
      }
    }
  }
  // The row's own sub-directory. With the index on, its layout wins: row 0 in the folder itself,
  // the thumbnails in the index's sub-directory (the pages never offer both together).
  plat::WString sub;
  if (s.index.bIndex) {
    if (row > 0 && s.index.szIconSubdir[0]) {
      sub = s.index.szIconSubdir;
      ReplaceForbiddenChars(&sub);
    }
  } else if (s.iOutFormats > 1 && s.bMultiOutInSubDirs && row >= 0 && row < kMaxOutputFormats) {
    sub = FormatSubDirectoryName(s.rows[row]);
  }
  if (!sub.empty()) {
    folder += sub;
    EnsureFolder(folder);
    folder.push_back(u'/');
  }
  return folder;
}

plat::WString BuildOutputFileName(const AppSettings& s, const char16_t* sourcePath,
                                  const InputFileEntry* entry, int row) {
  const plat::WString extension =
      row >= 0 && row < kMaxOutputFormats ? RowExtension(s.rows[row]) : plat::WString();
  plat::WString name;
  if (entry && entry->nameOverride && entry->nameOverride[0]) {
    name = entry->nameOverride;
    // An override names a file, never a folder.
    for (char16_t& c : name)
      if (IsSeparator(c)) c = u'_';
    name.push_back(u'.');
    name += extension;
  } else {
    const char16_t* start = nullptr;
    const char16_t* dot = nullptr;
    SplitFileName(sourcePath, &start, &dot);
    name.assign(start, dot);
    name.push_back(u'.');
    name += extension;
  }
  if (s.bUseAsciiFileNames || (s.index.bIndex && s.index.bUseAsciiFileNames))
    ToAsciiFileName(&name);
  return name;
}

plat::WString BuildOutputPath(const AppSettings& s, const char16_t* sourcePath,
                              const InputFileEntry* entry, int row) {
  return BuildOutputFolder(s, sourcePath, row) + BuildOutputFileName(s, sourcePath, entry, row);
}

// ---- saving ------------------------------------------------------------------------------------

void BatchFiles::Claim(const char16_t* path) {
  plat::FileStamp stamp;
  if (path && plat::GetFileStamp(path, &stamp)) Claim(stamp);
}

void BatchFiles::Claim(const plat::FileStamp& stamp) { files_[stamp.id] = stamp; }

void BatchFiles::Release(const char16_t* path) {
  plat::FileId id;
  if (path && plat::GetFileId(path, &id)) files_.erase(id);
}

void BatchFiles::SetCurrentSource(const char16_t* path) {
  haveCurrent_ = path && plat::GetFileId(path, &current_);
}

bool BatchFiles::IsClaimed(const char16_t* path) const {
  plat::FileStamp stamp;
  if (!path || !plat::GetFileStamp(path, &stamp)) return false;
  if (haveCurrent_ && stamp.id == current_) return false;
  const auto found = files_.find(stamp.id);
  return found != files_.end() && found->second == stamp;
}

bool BatchFiles::FreeName(const plat::WString& path, plat::WString* name) const {
  const char16_t* start = nullptr;
  const char16_t* dot = nullptr;
  SplitFileName(path.c_str(), &start, &dot);
  const plat::WString stem(path.c_str(), dot);
  const plat::WString extension(dot);
  for (int n = 2; n < 100000; ++n) {
    char number[24];
    std::snprintf(number, sizeof number, " (%d)", n);
    plat::WString candidate = stem + plat::Widen(number) + extension;
    if (!IsClaimed(candidate.c_str())) {
      *name = std::move(candidate);
      return true;
    }
  }
  return false;
}

EngineResult ResolveOutputCollision(BatchReporter& ui, plat::WString* outputPath,
                                    const OutputFilesFn& companions, const BatchFiles* files,
                                    plat::WString* renamedFrom, rgOutputCommit* commit) {
  AppSettings& s = g_AppSettings;
  if (!outputPath) return RG_E_INVALIDARG;
  plat::WString firstAsked;

  // A name chosen with Rename is checked again, as the save dialog does not warn.
  for (;;) {
    // The output and the files a write makes besides it: the first of them that exists is what
    // the prompt names.
    std::vector<plat::WString> paths(1, *outputPath);
    if (companions) companions(*outputPath, &paths);
    // What the rules are applied to is what the commit may replace: the output's name is looked
    // at once, as the writer replaces it (a link as itself), before anything else, so that a file
    // that appears there after this look is never replaced unseen.
    rgOutputCommit seen;
    if (plat::GetEntryId(outputPath->c_str(), &seen.output.file))
      seen.output.kind = plat::CommitCondition::kSameFile;
    else
      seen.output.kind = plat::CommitCondition::kAbsent;
    seen.companionsMayReplace = false;
    const plat::WString* found = nullptr;
    bool claimed = false;
    for (size_t i = 0; i < paths.size(); ++i) {
      const plat::WString& path = paths[i];
      // A name first seen free stays free for this decision, whatever appeared since.
      if (i == 0 && seen.output.kind == plat::CommitCondition::kAbsent) continue;
      if (!PathExists(path.c_str())) continue;
      if (i > 0) seen.companionsMayReplace = true;
      if (!found) found = &path;
      if (files && files->IsClaimed(path.c_str())) claimed = true;
    }
    if (commit) *commit = seen;
    if (!found) return RG_OK;
    if (claimed) {
      // Another output or an input of this batch: never replaced, whatever the settings say. The
      // output takes the next free numbered name, which meets the collision rules in turn.
      if (firstAsked.empty()) firstAsked = *outputPath;
      if (renamedFrom && renamedFrom->empty()) *renamedFrom = firstAsked;
      plat::WString renamed;
      if (!files->FreeName(firstAsked, &renamed)) return RG_E_CREATE;
      *outputPath = std::move(renamed);
      ui.ShowOutput(outputPath->c_str());
      continue;
    }
    if (s.bSkipExisting) return kSaveSkipped;
    if (s.bNoOverwritePrompt) return RG_OK;
    if (s.bNoErrorPrompts) return kSaveSkipped;
    const CollisionAnswer answer = ui.AskCollision(FillIn(kOverwritePromptText, *found));
    bool renamed = false;
    if (answer == CollisionAnswer::kReplaceAll) {
      s.bNoOverwritePrompt = 1;  // the batch puts it back at its end
    } else if (answer == CollisionAnswer::kRename) {
      if (!ui.AskRenamePath(outputPath)) return RG_E_CANCELLED;
      renamed = true;
    } else if (answer != CollisionAnswer::kReplace) {
      return RG_E_CANCELLED;
    }
    ui.ShowCollisionResolved(outputPath->c_str());
    if (!renamed) return RG_OK;
  }
}

EngineResult SaveOutputFile(BatchReporter& ui, uint8_t* abort, const char16_t* sourcePath,
                            plat::WString* outputPath, rgImage* image, int row,
                            uint32_t* bitsPerPixel, SaveOutcome* outcome, BatchFiles* files) {
  AppSettings& s = g_AppSettings;
  SaveOutcome local;
  SaveOutcome& result = outcome ? *outcome : local;
  result = SaveOutcome();
  if (!outputPath || row < 0 || row >= kMaxOutputFormats) return RG_E_INVALIDARG;

  const OutputFormatRow& r = s.rows[row];
  // A write may make files besides the output (the sample files of a raw description): they
  // follow the same collision rules as the output itself.
  auto listCompanions = [&](const plat::WString& path, std::vector<plat::WString>* out) {
    g_ImageLoader.ListCompanionFiles(image, path.c_str(), r.iFormatId, r.szSubFormat,
                                     r.iColorFormat, out);
  };
  // Another process may take the name between the rules and the commit; each time the rules are
  // applied again. The number of rounds is bounded, so that a name taken over and over fails.
  constexpr int kMaxRounds = 16;
  for (int round = 0;; ++round) {
    if (!OutputFolderTrusted(*outputPath, &result.systemError)) return RG_E_CREATE;
    rgOutputCommit commit;
    const EngineResult claim = ResolveOutputCollision(ui, outputPath, listCompanions, files,
                                                      &result.renamedFrom, &commit);
    // A name chosen by a rename is checked as well.
    if (claim == RG_OK && !OutputFolderTrusted(*outputPath, &result.systemError))
      return RG_E_CREATE;
    std::vector<plat::WString> companions;
    listCompanions(*outputPath, &companions);
    result.outputIsSource = IsSameFilePath(outputPath->c_str(), sourcePath);
    for (const plat::WString& companion : companions)
      if (IsSameFilePath(companion.c_str(), sourcePath)) result.outputIsSource = true;
    result.existed = PathExists(outputPath->c_str());
    if (claim != RG_OK) return claim;

    // The write runs while the window answers; a cancel of the batch stops it (no file is left).
    const auto write = [&] {
      return g_ImageLoader.WriteImageFile(image, outputPath->c_str(), r.iFormatId, r.szSubFormat,
                                          r.iColorFormat, r.iCompParam, 0, bitsPerPixel,
                                          &result.framesWritten, abort, &result.systemError,
                                          &commit);
    };
    const EngineResult written = ui.RunEngineWork(write);
    if (written == RG_E_WRITE && result.systemError == EEXIST && round + 1 < kMaxRounds) {
      ++result.nameTaken;
      continue;
    }
    if (Failed(written)) return written;
    result.committed = commit.committed;
    if (files) {
      files->Claim(commit.committed);
      for (const plat::WString& companion : companions) files->Claim(companion.c_str());
    }
    ++s.nConverted;
    return RG_OK;
  }
}

// ---- the output-folder check -------------------------------------------------------------------

OutputFolderCheck CheckOutputDirectory(const OutputFolderQuestions* ask) {
  AppSettings& s = g_AppSettings;
  const bool silent = s.silent != 0;
  const auto failed = [](OutputFolderFailure failure, plat::WString text) {
    OutputFolderCheck check;
    check.failure = failure;
    check.text = std::move(text);
    return check;
  };
  // The index lives in the output folder, so it needs one even when the images go into the
  // source folders.
  if (!s.bSaveInSrcDirs || s.index.bIndex) {
    if (!s.szOutDir[0]) return failed(OutputFolderFailure::kNotGiven, kNoOutputFolderText);
    // A text that fills the buffer may have been cut on its way in: refused as well.
    if (plat::WStrLen(s.szOutDir) + 1 >= static_cast<size_t>(kOutDirLength) ||
        plat::ToUtf8(WithoutTrailingSeparator(s.szOutDir)).size() >=
            static_cast<size_t>(kMaxPathBytes))
      return failed(OutputFolderFailure::kTooLong, kOutputFolderTooLongText);
    size_t length = plat::WStrLen(s.szOutDir);
    if (!IsSeparator(s.szOutDir[length - 1]) && length + 1 < static_cast<size_t>(kOutDirLength)) {
      s.szOutDir[length++] = u'/';
      s.szOutDir[length] = 0;
    }
    const plat::WString folder = WithoutTrailingSeparator(s.szOutDir);
    const uint32_t attributes = plat::GetFileAttributes(folder.c_str());
    if (attributes == plat::kInvalidAttributes) {
      if (!silent && ask && ask->createFolder && !ask->createFolder(folder))
        return failed(OutputFolderFailure::kDeclined, {});
      // Nothing is made through a link that another user may have planted on the way.
      if (plat::CheckLinksOnPath(folder.c_str(), true).kind == plat::PathCheck::kForeignLink)
        return failed(OutputFolderFailure::kCannotCreate,
                      FailureText(kCannotCreateOutputFolderText, folder.c_str(),
                                  plat::SystemErrorText(ELOOP)));
      // The message names the folder and the system's reason (read-only file system, no space
      // left, permission denied ...).
      if (!CreateDirectoryPath(folder.c_str()))
        return failed(OutputFolderFailure::kCannotCreate,
                      FailureText(kCannotCreateOutputFolderText, folder.c_str(),
                                  plat::SystemErrorText(errno)));
    } else if (!(attributes & plat::kAttrDirectory)) {
      // A file of that name: no folder can be made there.
      return failed(OutputFolderFailure::kCannotCreate,
                    FailureText(kCannotCreateOutputFolderText, folder.c_str(),
                                plat::SystemErrorText(ENOTDIR)));
    }
  }
  if (s.bDeleteSrcFiles && !silent && ask && ask->deleteSources && !ask->deleteSources())
    return failed(OutputFolderFailure::kDeclined, {});
  return {};
}
