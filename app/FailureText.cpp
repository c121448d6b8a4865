#include "app/FailureText.h"

#include "platform/File.h"

plat::WString FailureText(const char16_t* text, const char16_t* path, const plat::WString& reason) {
  plat::WString out = text ? text : u"";
  if (path && *path) {
    const bool sentence = !out.empty() && (out.back() == u'!' || out.back() == u'.');
    out += sentence ? u" " : u": ";
    out += path;
  }
  if (!reason.empty()) out += u" (" + reason + u")";
  return out;
}

plat::WString ReadFailureText(EngineResult code, const char16_t* path) {
  const bool system = code == RG_E_OPEN || code == RG_E_READ;
  return FailureText(GetErrorText(code), path,
                     system ? plat::ReadFailureReason(path) : plat::WString());
}

plat::WString WriteErrorText(EngineResult code, const char16_t* path, int systemError) {
  if (code != RG_E_CREATE && code != RG_E_WRITE) return GetErrorText(code);
  return FailureText(GetErrorText(code), path,
                     systemError ? plat::SystemErrorText(systemError) : plat::WString());
}

plat::WString ReadErrorText(EngineResult code, const char16_t* path) {
  if (code == RG_E_OPEN || code == RG_E_READ || code == RG_E_UNKNOWNFORMAT)
    return ReadFailureText(code, path);
  return GetErrorText(code);
}
