// The one hook through which every prompt and chooser of the program passes.
//
// Message boxes (the layer's MessageBoxW and the kit's custom boxes), the open and save dialogs,
// the folder and colour choosers, pop-up menus and shell launches each describe themselves as a
// Prompt and ask AskPrompt first:
// - a person at a display gets the real dialog (the handler answers ShowDialog);
// - tests install a handler (plat::ui::test::ScriptedPrompts) that answers from a script and
//   records what was asked;
// - an unattended run (SetUnattended, or Qt's offscreen platform) gets the prompt's safe default
//   at once, so that nothing ever waits for a person who is not there.
#pragma once
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/WString.h"
#include "platform/ui/Win32.h"

namespace plat::ui {

enum class PromptKind {
  MessageBox,  // buttons with values; answer: value
  OpenFile,    // answer: accepted, paths (one, or several with multiple)
  SaveFile,    // answer: accepted, paths[0]
  Folder,      // answer: accepted, paths[0]
  Color,       // answer: accepted, color
  Menu,        // answer: value = the chosen command (0 none)
  ShellOpen,   // answer: accepted (the document was opened)
};

struct PromptButton {
  WString caption;
  intptr_t value = 0;
};

// One item of a pop-up menu, flattened: depth 0 for the menu itself, 1 for a sub-menu's items.
struct PromptMenuItem {
  int depth = 0;
  UINT command = 0;       // 0 for separators and sub-menu headers
  WString text;
  bool separator = false;
  bool subMenu = false;   // the header of a sub-menu (its items follow with depth + 1)
  bool checked = false;
  bool isDefault = false;
  bool enabled = true;
};

struct Prompt {
  PromptKind kind = PromptKind::MessageBox;
  HWND owner = nullptr;
  WString title;
  WString text;  // message text; ShellOpen: the verb

  // MessageBox
  std::vector<PromptButton> buttons;
  intptr_t defaultValue = 0;  // what closing the box gives: the safe default
  UINT icon = 0;              // MB_ICONERROR, MB_ICONQUESTION, MB_ICONWARNING, MB_ICONINFORMATION or 0

  // OpenFile, SaveFile, Folder, ShellOpen
  WString folder;    // initial folder (Folder: the start folder)
  WString fileName;  // initial file name; ShellOpen: the document or address
  std::vector<std::pair<WString, WString>> filters;  // (text, patterns)
  int filterIndex = 0;   // 0-based; answer: the chosen entry
  bool multiple = false;

  // Color
  COLORREF color = 0;  // initial colour

  // Menu
  std::vector<PromptMenuItem> menu;

  // ---- the answer ----
  intptr_t value = 0;
  bool accepted = false;
  std::vector<WString> paths;
  COLORREF chosenColor = 0;
};

enum class PromptAction {
  Answered,    // the answer fields are set; no dialog is shown
  ShowDialog,  // show the real dialog to a person
};

using PromptHandler = std::function<PromptAction(Prompt&)>;

// Installs the handler (an empty one removes it); returns the previous one.
PromptHandler SetPromptHandler(PromptHandler handler);

// Unattended runs (the command-line option "SILENT"; also implied by the offscreen platform when
// no handler is installed) answer every prompt with its safe default.
void SetUnattended(bool unattended);
bool IsUnattended();

// Sets the prompt's safe default answer: a message box's defaultValue, no choice for choosers and
// menus, nothing opened for shell launches.
void SetSafeDefault(Prompt& prompt);

// Asks the installed handler; without one, an unattended run gets the safe default (Answered) and
// a person gets ShowDialog.
PromptAction AskPrompt(Prompt& prompt);

}  // namespace plat::ui
