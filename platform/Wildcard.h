// Wildcard name filters, as the add-directory dialog, the command line and the find-files window
// take them: "*" and "?" patterns, several of them separated by ";".
#pragma once
#include <cstddef>

namespace plat {

// A filter of patterns separated by ";" (blanks after a ";" skipped): true when any pattern
// matches the name.
bool MatchWildcardFilter(const char16_t* filter, const char16_t* name);
// "*" and "?" matching without regard to ASCII case: "?" takes one character; a run of "*" and
// "?" takes at least as many characters as it holds "?", and at least one when it ends the
// pattern; the name and the pattern must end together.
bool MatchWildcard(const char16_t* pattern, const char16_t* name);
bool MatchWildcard(const char16_t* pattern, size_t patternLength, const char16_t* name);

}  // namespace plat
