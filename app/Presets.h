// Presets: named sets of batch options stored as small INI files (".cvp", section "Calvix") in
// the "Calvix" folder of the user's Application Data.
//
// kxPresetList manages the folder and the combo box (an edit with a drop-down list) that lists
// the presets; PresetHandler maps the INI keys to the fields of AppSettings.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/Settings.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

class kxPresetList {
 public:
  // folderName: the sub-folder of Application Data; extension: with its dot (".cvp").
  kxPresetList(const char16_t* folderName, const char16_t* extension);
  virtual ~kxPresetList() = default;
  kxPresetList(const kxPresetList&) = delete;
  kxPresetList& operator=(const kxPresetList&) = delete;

  // Reads (or writes) a preset file: path, or the current preset's path when null. False when
  // nothing was read (or written).
  virtual bool Load(const char16_t* path) = 0;
  virtual bool Save(const char16_t* path) = 0;

  // Binds the list to the combo box of a dialog and finds the preset folder (created when
  // missing).
  void Init(HWND dialog, int comboId);
  // Lists the folder's presets in the combo box (file names without the extension).
  void FillCombo();
  // Loads the preset selected in the combo box (nothing when none is selected).
  void LoadSelected();
  // Saves the settings under the name typed into the combo box; an empty or unusable name is
  // refused with a message.
  void SaveAs();
  // Deletes the preset named in the combo box, without a question.
  void DeleteSelected();
  // Empties the combo box's edit text.
  void ClearText();

  // Puts name and the extension at the name position, making the current preset's path. False
  // (and the path without a name) for an empty name, one holding "/" or "\", "." or "..", a
  // name that does not fit, or when the preset folder is unknown.
  bool SetName(const char16_t* name);
  static bool IsValidName(const char16_t* name);

  const char16_t* Path() const { return path_; }
  // The preset folder with its trailing separator (empty before Init or when unknown).
  plat::WString Folder() const { return plat::WString(path_, nameStart_); }

 protected:
  HWND dialog_ = nullptr;
  int comboId_ = 0;
  char16_t path_[kPathLength] = {};
  size_t nameStart_ = 0;  // where the file name starts in path_
  const char16_t* folderName_;
  const char16_t* extension_;
};

// A row of a preset, in use by its row count, whose format id names no output format of this
// program: the row's number, the key that named it ("iFormatId0", or "iFormatId" of older
// presets) and the value.
struct RefusedPresetRow {
  int row = 0;
  plat::WString key;
  int32_t value = 0;
};

class PresetHandler : public kxPresetList {
 public:
  PresetHandler(const char16_t* folderName, const char16_t* extension)
      : kxPresetList(folderName, extension) {}

  // Reads the keys of the file into g_AppSettings; a missing key leaves its field as it is, and
  // a missing (or unreadable) file changes nothing and answers false.
  //
  // A row whose format id names no output format keeps what it held before (format, colour
  // format, option and parameter), never a format the preset did not ask for. When such a row is
  // in use, the person is told in a box; under "SILENT" each one is reported on the error output
  // instead and the run must not start (StartRefused).
  bool Load(const char16_t* path) override;
  // Load, saying why nothing was loaded (*why, may be null): the system's reason ("No such file
  // or directory", "Permission denied", "File too large"), kNotAPresetReason for a file without
  // the preset's section, or why a file or link that another user may have put into a folder
  // several users write was refused (platform/SharedFolders.h; *refused, may be null, is then
  // set).
  bool LoadFile(const char16_t* path, plat::WString* why, bool* refused = nullptr);
  // Writes the keys of g_AppSettings; false when the file could not be written.
  bool Save(const char16_t* path) override;

  // Whether a preset loaded by this process set "bDeleteSrcFiles" to 1 itself (the last preset
  // that names the key decides). An unattended run deletes its sources only then: a value left
  // in the settings by an earlier run never does.
  bool DeleteSrcFilesSetByPreset() const { return deleteSrcFilesSet_; }

  // The rows in use of the last preset loaded that named no output format.
  const std::vector<RefusedPresetRow>& RefusedRows() const { return refusedRows_; }
  // Whether a preset loaded by this process under "SILENT" asked for a row it cannot write: the
  // unattended run then ends before converting anything.
  bool StartRefused() const { return startRefused_; }

  static constexpr const char16_t* kSection = u"Calvix";

 private:
  // Tells of refusedRows_: a box for a person, the error output under "SILENT".
  void ReportRefusedRows(const char16_t* file);

  bool deleteSrcFilesSet_ = false;
  std::vector<RefusedPresetRow> refusedRows_;
  bool startRefused_ = false;
};

extern PresetHandler g_PresetHandler;

// A preset that could not be loaded: the text, the path and why (FailureText).
inline constexpr const char16_t* kPresetNotLoadedText = u"Couldn't load preset";
inline constexpr const char16_t* kNotAPresetReason = u"Not a preset: it has no [Calvix] section";

// Whether a batch run may delete its sources: an attended run may (the output-options page has
// asked the user); an unattended one only when a preset it was given set bDeleteSrcFiles=1 itself,
// as a value left in the settings by an earlier run never does.
bool SourceDeletionAllowed(bool unattended);

// Messages of the preset list.
inline constexpr const char16_t* kPresetNameMissingText =
    u"You must enter a name for the preset before you can save it";
inline constexpr const char16_t* kPresetNameInvalidText =
    u"A preset name can't contain \"\\\" or \"/\", can't be \".\" or \"..\" and must fit into "
    u"a path of 259 characters";
