/*
 * Builds one-line failure messages from the engine's text, the path with its control characters
 * escaped, and an optional system reason in brackets. The read and write helpers decide from the
 * code whether the path and reason are attached at all.
 */
#include "app/FailureText.h"

#include "platform/File.h"

plat::WString EscapeControls(plat::WStringView text) {
  static const char16_t kHex[] = u"0123456789ABCDEF";
  plat::WString out;
  out.reserve(text.size());
  for (const char16_t c : text) {
    // Units above 0x7F are kept as they are. Only 0x00 to 0x1F and 0x7F are escaped, so c >> 4 is
    // at most 7 and stays inside kHex; a line feed becomes "\x0A".
    if (c >= 0x20 && c != 0x7F) {
      out.push_back(c);
      continue;
    }
    out += u"\\x";
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 15]);
  }
  return out;
}

plat::WString FailureText(const char16_t* text, const char16_t* path, const plat::WString& reason) {
  plat::WString out = text ? text : u"";
  // A null or empty path adds no separator, but a reason is still appended.
  if (path && *path) {
    // "Couldn't create output directory!" takes a blank before the path, "Unknown file format"
    // takes ": ".
    const bool sentence = !out.empty() && (out.back() == u'!' || out.back() == u'.');
    out += sentence ? u" " : u": ";
    out += EscapeControls(path);
  }
  if (!reason.empty()) out += u" (" + reason + u")";
  return out;
}

plat::WString ReadFailureText(EngineResult code, const char16_t* path) {
  // Only open and read failures ask the platform about the path as it stands now; every other code
  // gets an empty reason, so no brackets.
  const bool system = code == RG_E_OPEN || code == RG_E_READ;
  return FailureText(GetErrorText(code), path,
                     system ? plat::ReadFailureReason(path) : plat::WString());
}

plat::WString WriteErrorText(EngineResult code, const char16_t* path, int systemError) {
  // Codes other than create and write return the engine's text alone, without the path.
  if (code != RG_E_CREATE && code != RG_E_WRITE) return GetErrorText(code);
  return FailureText(GetErrorText(code), path,
                     systemError ? plat::SystemErrorText(systemError) : plat::WString());
}

plat::WString ReadErrorText(EngineResult code, const char16_t* path) {
  // An unknown format names the path but gets no reason, because ReadFailureText asks for one only
  // on open and read.
  if (code == RG_E_OPEN || code == RG_E_READ || code == RG_E_UNKNOWNFORMAT)
    return ReadFailureText(code, path);
  return GetErrorText(code);
}
