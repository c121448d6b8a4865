// Long paths, existence tests and two file-handle helpers.
#pragma once
#include <cstdint>

#include "platform/File.h"

// The path to hand to the file system: either path itself or a new string (free it with
// FreeLongPath). "\\server\share" becomes "\\?\UNC\server\share"; a path of 260 characters or more
// that begins with no separator becomes "\\?\" + path; everything else is returned unchanged.
const char16_t* MakeLongPath(const char16_t* path);
void FreeLongPath(const char16_t* longPath, const char16_t* original);

bool PathExists(const char16_t* path);

// True only when the read succeeds and delivers exactly n bytes.
bool ReadFileExact(plat::File& file, void* buffer, uint32_t n);

// Moves to an absolute offset below 4 GB; the new position, or -1.
int64_t SetFilePosition(plat::File& file, int64_t offset);
