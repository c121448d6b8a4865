// Result codes of every engine operation.
#pragma once
#include <cstdint>

// Non-negative is success (0 done, 1 nothing to do); negative is failure.
using EngineResult = int32_t;

inline constexpr EngineResult RG_OK = 0;
inline constexpr EngineResult RG_NOTHING_TO_DO = 1;

inline constexpr EngineResult RG_E_GENERAL = static_cast<EngineResult>(0x80040200u);
inline constexpr EngineResult RG_E_INVALIDARG = static_cast<EngineResult>(0x80040201u);
inline constexpr EngineResult RG_E_OUTOFMEMORY = static_cast<EngineResult>(0x80040202u);
inline constexpr EngineResult RG_E_OPEN = static_cast<EngineResult>(0x80040203u);
inline constexpr EngineResult RG_E_CREATE = static_cast<EngineResult>(0x80040204u);
inline constexpr EngineResult RG_E_READ = static_cast<EngineResult>(0x80040205u);
inline constexpr EngineResult RG_E_WRITE = static_cast<EngineResult>(0x80040206u);
inline constexpr EngineResult RG_E_UNKNOWNFORMAT = static_cast<EngineResult>(0x80040207u);
inline constexpr EngineResult RG_E_CORRUPT = static_cast<EngineResult>(0x80040208u);
inline constexpr EngineResult RG_E_UNSUPPORTED = static_cast<EngineResult>(0x80040209u);
inline constexpr EngineResult RG_E_COLORFORMAT = static_cast<EngineResult>(0x8004020Au);
inline constexpr EngineResult RG_E_MISSINGDLL = static_cast<EngineResult>(0x8004020Bu);
inline constexpr EngineResult RG_E_CANCELLED = static_cast<EngineResult>(0x8004020Cu);

inline constexpr bool Succeeded(EngineResult r) { return r >= 0; }
inline constexpr bool Failed(EngineResult r) { return r < 0; }

// The static text of a result code; "Unknown error" for anything outside the failure table.
// Never null.
const char16_t* GetErrorText(EngineResult code);
