// Numbers as the edits of the dialogs show and read them: "%d", a percentage with two decimals,
// a size "%d x %d", and the scans that read them back from what a user typed. Pure text
// functions, used by the page models of the wizard (app/PageModels.h) on the UI thread or none.
#pragma once
#include <cstdint>

#include "platform/WString.h"

// "%d".
plat::WString NumberText(int32_t value);
// The number "%d" reads from text (blanks, an optional sign, digits; at most 63 units are
// looked at), saturated to 32 bits; def when nothing can be read.
int32_t ParseNumberText(const char16_t* text, int32_t def);

// "%.2lf" of value x 0.01.
plat::WString HundredthsText(int32_t value);
// The decimal number read from (at most 127 units of) text, times 1000, rounded half away from
// zero and saturated to 32 bits; def x 0.001 when nothing can be read.
int32_t ParseThousandths(const char16_t* text, int32_t def);

// "%d x %d" of the two, each shown as a signed 32-bit number.
plat::WString SizeText(uint32_t width, uint32_t height);
// Scans "%d x %d" from (at most 63 units of) text; false (and nothing changed) when two numbers
// cannot be read or one is below 1 or beyond 32 bits.
bool ParseSizeText(const char16_t* text, uint32_t* width, uint32_t* height);
