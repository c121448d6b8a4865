// Wildcard name filters: "*" and "?" patterns, several separated by ";".
#include "platform/Wildcard.h"

#include <cstdint>
#include <vector>

#include "platform/WString.h"

namespace plat {

bool MatchWildcard(const char16_t* pattern, const char16_t* name) {
  return MatchWildcard(pattern, WStrLen(pattern), name);
}

bool MatchWildcard(const char16_t* pattern, size_t patternLength, const char16_t* name) {
  if (!pattern || !name) return false;
  const size_t n = WStrLen(name);
  if (n == 0) return patternLength == 0;

  // The pattern as tokens: a literal character, "?" alone, or a run of "*" and "?" that holds at
  // least one "*" (minimum length = its "?" count, at least 1 when it ends the pattern).
  struct Token {
    enum Kind : uint8_t { Literal, One, Run } kind;
    char16_t c;
    size_t minimum;
  };
  std::vector<Token> tokens;
  tokens.reserve(patternLength);
  for (size_t i = 0; i < patternLength;) {
    if (pattern[i] == u'*' || pattern[i] == u'?') {
      size_t j = i, questions = 0;
      bool star = false;
      for (; j < patternLength && (pattern[j] == u'*' || pattern[j] == u'?'); ++j) {
        if (pattern[j] == u'?') ++questions;
        else star = true;
      }
      if (!star) {
        for (size_t k = 0; k < questions; ++k) tokens.push_back({Token::One, 0, 1});
      } else {
        tokens.push_back({Token::Run, 0, (j == patternLength && questions == 0) ? 1 : questions});
      }
      i = j;
    } else {
      tokens.push_back({Token::Literal, FoldAscii(pattern[i]), 1});
      ++i;
    }
  }

  // match[t][j]: tokens t.. match name[j..). Filled from the end; a run tries every later start
  // at once through the "any match from here on" row, so no pattern makes this slow.
  const size_t T = tokens.size();
  std::vector<uint8_t> next(n + 2, 0), current(n + 2, 0), anyFrom(n + 2, 0);
  next[n] = 1;  // the pattern's end matches only the name's end
  for (size_t t = T; t-- > 0;) {
    const Token& token = tokens[t];
    // anyFrom[k]: some position >= k matches tokens t+1..
    anyFrom[n + 1] = 0;
    for (size_t k = n + 1; k-- > 0;) anyFrom[k] = static_cast<uint8_t>(anyFrom[k + 1] | next[k]);
    for (size_t j = 0; j <= n; ++j) {
      switch (token.kind) {
        case Token::Literal:
          current[j] = j < n && FoldAscii(name[j]) == token.c && next[j + 1];
          break;
        case Token::One:
          current[j] = j < n && next[j + 1];
          break;
        case Token::Run:
          current[j] = j + token.minimum <= n && anyFrom[j + token.minimum];
          break;
      }
    }
    next.swap(current);
  }
  return next[0] != 0;
}

bool MatchWildcardFilter(const char16_t* filter, const char16_t* name) {
  if (!filter || !name) return false;
  const char16_t* p = filter;
  for (;;) {
    const char16_t* end = p;
    while (*end && *end != u';') ++end;
    if (MatchWildcard(p, static_cast<size_t>(end - p), name)) return true;
    if (!*end) return false;
    p = end + 1;
    while (*p == u' ') ++p;
  }
}

}  // namespace plat
