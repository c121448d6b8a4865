// Small path and file functions of the application: creation of a folder chain, splitting a path
// into folder, name and extension, and writing one 8-bit line. Stateless; only "/" separates
// path components ("\" and ":" are ordinary characters of Linux file names). The existence test
// and the long form of a path are the foundation's PathExists and MakeLongPath, included here.
#pragma once
#include "core/foundation/FileHelpers.h"
#include "platform/File.h"

// Creates every missing folder of the path; true when all of them exist afterwards. The leading
// part is taken as it is, never created: a single leading separator, or "\\?\" (for "\\?\UNC\"
// also the server and the share). Folders made before a failure stay.
bool CreateDirectoryPath(const char16_t* path);

// Finds the file name and the extension in path. The extension starts at the last "." after the
// last "/" when that is not the path's first character (a name ".." has none); without one
// *extension points at the path's end. The name starts after the last "/". Either pointer may be
// null.
void SplitFileName(const char16_t* path, const char16_t** name, const char16_t** extension);

// Writes the 8-bit text (without its NUL) and CR LF. Write errors are not reported: always true.
bool WriteLine(plat::File& file, const char* text);
