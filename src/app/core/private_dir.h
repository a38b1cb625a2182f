// The program's private directory "tmp/" beside its tables, where the engine
// keeps query results and other temporary tables. It is emptied at every
// start, since files left there by an earlier run belong to no one.
#pragma once

#include <filesystem>

namespace morvast {

// Creates dir (and missing parents) if it does not exist, then deletes every
// file in it; sub-directories are kept, and so are files that cannot be
// deleted (silently). Throws std::runtime_error when dir cannot be created.
void PreparePrivateDirectory(const std::filesystem::path& dir);

// Creates dir (and missing parents) if it does not exist; files in it are
// left alone. Throws std::runtime_error when dir cannot be created.
void CreatePrivateDirectory(const std::filesystem::path& dir);

}  // namespace morvast
