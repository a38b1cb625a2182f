// File names as the engine sees them: either separator ('\' or '/') is
// accepted and '/' is used on disk; names are trimmed and compared without
// regard to letter case, although the file system itself is case-sensitive.
// A name whose exact spelling does not exist on disk is resolved by scanning
// each directory of the path for an entry that differs only in case.
#pragma once

#include <string>
#include <string_view>

namespace cairn {

// Trims blanks and turns every '\' into '/'.
std::string NormalizeFileName(std::string_view name);

// Compares two names after trimming, ignoring letter case (ASCII letters and
// the letters of the Windows-1252 upper half). <0, 0, >0.
int CompareFileNames(std::string_view a, std::string_view b);

// The on-disk spelling of a normalized path: the path itself when it exists,
// else each component that does not exist is replaced by the first directory
// entry equal to it ignoring case. Components with no such entry are kept as
// they stand (so a name to be created keeps the caller's spelling).
std::string ResolveFileName(std::string_view normalizedPath);

// True when a regular file (not a directory) exists at the resolved path.
bool RegularFileExists(const std::string& resolvedPath);

}  // namespace cairn
