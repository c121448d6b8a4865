/*
 * Maps a result code to its static message by scanning a table of failure codes up to the row with
 * null text.
 */
#include "core/foundation/EngineResult.h"

namespace {
struct ErrorRow {
  EngineResult code;
  const char16_t* text;
};
const ErrorRow kErrors[] = {
    {RG_E_GENERAL, u"General failure"},
    {RG_E_INVALIDARG, u"Invalid function parameter"},
    {RG_E_OUTOFMEMORY, u"Out of memory"},
    {RG_E_OPEN, u"Couldn't open file"},
    {RG_E_CREATE, u"Couldn't create file"},
    {RG_E_READ, u"Couldn't read from file"},
    {RG_E_WRITE, u"Couldn't write to file"},
    {RG_E_UNKNOWNFORMAT, u"Unknown file format"},
    {RG_E_CORRUPT, u"Corrupted, truncated or malformed file"},
    {RG_E_UNSUPPORTED, u"Unsupported file sub-format"},
    {RG_E_COLORFORMAT, u"Unsupported color format specified"},
    {RG_E_MISSINGDLL, u"Missing a required DLL"},
    {RG_E_CANCELLED, u"Operation cancelled"},
    {0, nullptr},
};
}  // namespace

const char16_t* GetErrorText(EngineResult code) {
  for (const ErrorRow* row = kErrors; row->text; ++row)
    if (row->code == code) return row->text;
  // Success codes land here too: RG_OK equals the last row's code, but the loop stops at its null
  // text before comparing.
  return u"Unknown error";
}
