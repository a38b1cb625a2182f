// Each running program's private directory, where the engine keeps query
// results and other temporary tables.
//
// Several programs may work on one data directory at once, so they cannot
// share one directory for their temporary tables: each takes a directory of
// its own below a common root (normally "tmp/" beside the tables), named by
// its process id ("4711/", or "4711-1/", "4711-2/", ... when that name is
// held by someone else). The owner holds an open-file-description lock
// (fcntl F_OFD_SETLK, write) on the lock file "morvast.lock" inside it for as
// long as it runs. The lock, not the name, says whether a directory is in
// use: the system drops it when the program ends, however it ends, and it
// also keeps apart two owners in one process.
//
// Directories left by programs that no longer run are removed at the next
// start (RemoveAbandonedPrivateDirectories). A directory is removed only
// while the remover itself holds its lock, and it is first renamed out of
// the way ("removing-..."), so a program that is just taking a directory
// either finds it gone before it has locked (and starts again) or keeps
// it. Only directories named like a program's
// directory are looked at; anything else under the root is left alone,
// and so are symbolic links.
#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace morvast {

inline constexpr const char* kPrivateDirLockName = "morvast.lock";

// A private directory taken by this program: the directory and its held
// lock. Moving keeps the lock; destroying releases it (the directory and
// its files stay, for the next start to remove).
class TPrivateDirectory {
 public:
  // Creates root (and missing parents) if needed and takes a directory of
  // this program below it; files left in that directory by an earlier
  // owner of the same name are deleted. Throws std::runtime_error
  // (TPrivateDirError) when root or the directory cannot be made or
  // locked.
  static TPrivateDirectory Take(const std::filesystem::path& root);

  TPrivateDirectory(TPrivateDirectory&& other) noexcept;
  TPrivateDirectory& operator=(TPrivateDirectory&& other) noexcept;
  TPrivateDirectory(const TPrivateDirectory&) = delete;
  TPrivateDirectory& operator=(const TPrivateDirectory&) = delete;
  ~TPrivateDirectory();

  // The directory, without a trailing separator.
  const std::filesystem::path& Path() const { return path_; }

 private:
  TPrivateDirectory(std::filesystem::path path, int lockFd) : path_(std::move(path)), fd_(lockFd) {}
  std::filesystem::path path_;
  int fd_ = -1;  // the locked lock file; -1 after a move
};

// What went wrong while taking a private directory: Code is the system's
// error (e.g. permission denied, read-only file system), so that a caller
// can tell an unwritable place from other failures.
class TPrivateDirError : public std::runtime_error {
 public:
  TPrivateDirError(const std::string& what, std::error_code code)
      : std::runtime_error(what), code_(code) {}
  std::error_code Code() const { return code_; }
  // The place cannot be written by this user (permissions, read-only
  // file system).
  bool NotWritable() const;

 private:
  std::error_code code_;
};

// Under root: deletes the files lying directly in it (left by programs
// that kept their temporary tables in the root itself; a link goes, not
// its target, and a link to a directory stays) and every program
// directory whose lock nobody holds, with its contents. What cannot be
// deleted stays, silently; a missing root is no error.
void RemoveAbandonedPrivateDirectories(const std::filesystem::path& root);

// Whether name is how a program's directory is named: the decimal process
// id, optionally followed by '-' and a decimal number.
bool IsPrivateDirectoryName(const std::string& name);

}  // namespace morvast
