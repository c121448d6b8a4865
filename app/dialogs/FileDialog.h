// The file dialog kit (kxFileDlg: the system's open and save dialogs with a hook, an optional
// child template, a "Recent:" combo of recently used folders and an information text) and the
// add-files dialog built on it (cvFileAddDlg: a filter of every readable format, the preview
// pane and the picture facts of the selected file).
//
// Everything runs on the UI thread while the dialog is modal; the preview loads in the
// background.
#pragma once
#include <cstdint>

#include "app/Settings.h"
#include "platform/WString.h"
#include "platform/ui/Win32.h"

class PreviewPane;
class rgIFileReader;

// Control ids of the add-files dialog's child template.
inline constexpr int kFileAddTemplateId = 50;
inline constexpr int kFileAddRecentId = 200;
inline constexpr int kFileAddInfoId = 201;
inline constexpr int kFileAddPreviewId = 202;
inline constexpr int kFileAddRecentLabelId = 203;
inline constexpr int kFileDlgViewModeId = 12834;
inline constexpr int kFileInfoTextLength = 1024;

class kxFileDlg {
 public:
  explicit kxFileDlg(bool save);
  virtual ~kxFileDlg();
  kxFileDlg(const kxFileDlg&) = delete;
  kxFileDlg& operator=(const kxFileDlg&) = delete;

  // Runs the dialog: the choice goes into path (size units with the terminator; with multiple
  // selection the folder and the names, each NUL-ended, ended by an empty name). An open dialog
  // starts with an empty file name. True when chosen; the chosen filter entry is kept for the
  // next run.
  bool Run(HWND owner, char16_t* path, int size, const char16_t* title,
           const char16_t* initialFolder);

  // Builds the filter ("text\0pattern\0...\0") once; false when it has no entry.
  bool BuildFilter();
  // The built filter (null before BuildFilter).
  const char16_t* Filter() const { return filter_.empty() ? nullptr : filter_.c_str(); }
  // The index of the built filter's entry with this text; -1 when none.
  int FindFilterEntry(const char16_t* text) const;
  // Text and pattern of entry n of the built filter; false past its end.
  bool FilterEntryAt(int n, plat::WString* text, plat::WString* pattern) const;

  // The chosen filter entry (from 0), kept from one run to the next.
  int filterIndex = 0;

  // ---- the dialog's events (slots 1-13) ----
  virtual INT_PTR OnInitDialog(HWND child);
  virtual bool OnDrawItem(DRAWITEMSTRUCT* item, int controlId);
  virtual void OnCommand(int controlId, UINT code, HWND control, LPARAM data);
  virtual void OnNotify(OFNOTIFYW* notification);
  virtual INT_PTR OnCtlColor(HDC dc, HWND control);
  virtual void OnSize() {}
  virtual void OnHelp(HELPINFO*) {}
  virtual void OnTimer(UINT_PTR) {}
  // Entry index of the filter: its text and pattern; false when there is none.
  virtual bool GetFilterEntry(int, plat::WString*, plat::WString*) { return false; }
  virtual void OnInitDone();
  virtual void OnTypeChange() {}
  virtual void OnSelectionChange(const char16_t* path);
  // The facts of the file at path for the information text (capacity units); false: no text.
  virtual bool GetFileInfoText(char16_t*, int, const char16_t*) { return false; }

  HWND Child() const { return child_; }
  HWND Dialog() const { return dialog_; }

 protected:
  // The hook procedure of the system dialog's child window.
  static UINT_PTR HookProc(HWND child, UINT msg, WPARAM wParam, LPARAM lParam);
  // Fills the recent-folders combo from the list.
  void FillRecentCombo();

  uint8_t save_;
  uint8_t allFilesFirst_;
  uint8_t multiple_;
  uint8_t resizable_ = 1;
  HWND child_ = nullptr;
  HWND dialog_ = nullptr;
  int templateId_ = 0;
  int iconId_ = 0;
  int recentComboId_ = 0;
  int infoTextId_ = 0;
  int viewModeId_ = kFileDlgViewModeId;
  StringList* recent_ = nullptr;
  plat::WString filter_;
};

class cvFileAddDlg final : public kxFileDlg {
 public:
  explicit cvFileAddDlg(bool multiple);
  ~cvFileAddDlg() override;

  INT_PTR OnInitDialog(HWND child) override;
  bool OnDrawItem(DRAWITEMSTRUCT* item, int controlId) override;
  void OnCommand(int controlId, UINT code, HWND control, LPARAM data) override;
  void OnHelp(HELPINFO* help) override;
  bool GetFilterEntry(int index, plat::WString* text, plat::WString* pattern) override;
  void OnSelectionChange(const char16_t* path) override;
  bool GetFileInfoText(char16_t* buffer, int capacity, const char16_t* path) override;

  PreviewPane* Preview() const { return preview_; }

 private:
  PreviewPane* preview_;
  HWND previewControl_ = nullptr;
  rgIFileReader* opened_ = nullptr;  // the reader GetFileInfoText opened, for the pane
};

// Registers the child template of the add-files dialog (done by the dialog itself; harmless to
// repeat).
void RegisterFileAddTemplate();

// The add-files dialog: the initial folder is the folder of the name in path when one is given,
// otherwise the first recent folder of the settings; runs a cvFileAddDlg and destroys it.
bool RunFileAddDialog(HWND owner, char16_t* path, int size, const char16_t* title, bool multiple);
