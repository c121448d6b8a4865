// Failure messages that say which file or folder they concern and, for system errors, why: the
// engine's own text first (exactly as it stands), then the path, then the system's reason in
// brackets. One form everywhere:
//   Unknown file format: /photos/x.png
//   Couldn't open file: /photos/x.png (Permission denied)
//   Couldn't create output directory! /out (Read-only file system)
#pragma once
#include "core/foundation/EngineResult.h"
#include "platform/WString.h"

// The text with its control characters (U+0000-U+001F and U+007F) written as "\xHH", so that a
// file name holding a line break cannot start a line of its own in the log or a message.
plat::WString EscapeControls(plat::WStringView text);

// text, then ": " and the path (a blank after a text that ends in "!" or "."), then " (reason)"
// when a reason is given. The path's control characters are escaped.
plat::WString FailureText(const char16_t* text, const char16_t* path, const plat::WString& reason);

// A read of path that failed with code: the engine's text with the path; for a file that cannot
// be opened or read, the system's reason as it stands now (plat::ReadFailureReason).
plat::WString ReadFailureText(EngineResult code, const char16_t* path);

// The engine's text of a failed read as the batch log and the error prompts show it: the texts
// that concern the file itself ("Couldn't open file", "Couldn't read from file", "Unknown file
// format") name the file and the reason; every other text stands alone, as the log has always
// written it.
plat::WString ReadErrorText(EngineResult code, const char16_t* path);

// The engine's text of a failed write of path as the batch log shows it: the texts that concern
// the output file itself ("Couldn't create file", "Couldn't write to file") name the file and,
// when systemError is not 0, the system's reason ("File too large", "Read-only file system");
// every other text stands alone.
plat::WString WriteErrorText(EngineResult code, const char16_t* path, int systemError);
