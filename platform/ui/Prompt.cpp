// The one hook of every prompt and chooser.
#include "platform/ui/Prompt.h"

#include <atomic>

#include "platform/ui/Win32.h"

namespace plat::ui {
namespace {

PromptHandler& Handler() {
  static PromptHandler handler;
  return handler;
}

std::atomic<bool> g_unattended{false};

}  // namespace

PromptHandler SetPromptHandler(PromptHandler handler) {
  PromptHandler previous = std::move(Handler());
  Handler() = std::move(handler);
  return previous;
}

void SetUnattended(bool unattended) { g_unattended.store(unattended); }

bool IsUnattended() { return g_unattended.load(); }

void SetSafeDefault(Prompt& prompt) {
  prompt.accepted = false;
  prompt.paths.clear();
  prompt.chosenColor = prompt.color;
  switch (prompt.kind) {
    case PromptKind::MessageBox:
      prompt.value = prompt.defaultValue;
      break;
    default:
      prompt.value = 0;
      break;
  }
}

PromptAction AskPrompt(Prompt& prompt) {
  if (Handler()) {
    // A handler that asks for more prompts while answering gets them answered the same way; the
    // handler itself is kept alive for the call.
    PromptHandler h = Handler();
    PromptAction a = h(prompt);
    if (a == PromptAction::ShowDialog && !HasApplication()) {
      SetSafeDefault(prompt);
      return PromptAction::Answered;
    }
    return a;
  }
  if (IsUnattended() || IsOffscreen() || !HasApplication()) {
    SetSafeDefault(prompt);
    return PromptAction::Answered;
  }
  return PromptAction::ShowDialog;
}

}  // namespace plat::ui
