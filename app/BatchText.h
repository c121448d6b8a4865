// The texts of a batch run that the run and the pages that show it share: the status and time
// lines and the questions the run asks. Stateless.
#pragma once
#include <cstdint>

#include "platform/WString.h"

// "Time: " style texts: prefix, then "%.1fs" below a minute, otherwise ["%dh"]"%dm%ds".
plat::WString FormatElapsedTime(float seconds, const char16_t* prefix);

// The status line after a row: " Converted %d out of %d file%s" when something was converted,
// "%s%d file%s skipped" when something was not, and "!" at the end of a non-empty text.
plat::WString FormatBatchStatus(int32_t converted, int32_t total, int32_t failed);

// The input list is empty.
inline constexpr const char16_t* kEmptyListText =
    u"You must add at least one file to the \"Input files\" list!";
// A read or write was cancelled with files left.
inline constexpr const char16_t* kCancelAllText = u"Cancel all files remaining in the batch?";
inline constexpr const char16_t* kCancelAllTitle = u"Cancel all remaining?";
// The log line (and, unattended, the error output's) for a source whose deletion the system
// refused: the text, the path and the system's reason in brackets.
inline constexpr const char16_t* kSourceNotDeletedText = u"Source kept: couldn't delete ";
// An output exists: the collision question (%s: the path) and its rename dialog.
inline constexpr const char16_t* kOverwritePromptText =
    u"The following output file aldready exists:\n        \n%s\n        \nWhat would you like to do "
    u"with it?";
inline constexpr const char16_t* kOverwritePromptTitle = u"Replace existing file?";
inline constexpr const char16_t* kRenameDialogTitle = u"Please select a new output file name";
