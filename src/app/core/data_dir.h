// The data directory the tables live in, as the user names it: whether it
// is there, and making it when the user asks for it. A misspelt directory
// must never turn silently into a new, empty library, so start-up checks
// the directory before anything is created in it, and the front ends ask
// (window) or refuse (command line) when it is missing.
#pragma once

#include <QString>

namespace morvast {

enum class TDataDirState {
  Exists,         // a directory (or a link to one)
  Missing,        // nothing under that name
  NotADirectory,  // a file or something else under that name
};

TDataDirState DataDirectoryState(const QString& dir);

// Creates dir with missing parents. Throws std::runtime_error with a
// message naming the directory when it cannot be created.
void CreateDataDirectory(const QString& dir);

}  // namespace morvast
