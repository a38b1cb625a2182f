#include "app/core/private_dir.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace morvast {

namespace fs = std::filesystem;

namespace {

// How often taking a directory starts again because a remover deleted it
// under us, before giving up.
constexpr int kMaxRestarts = 50;
// How many names ("<pid>", "<pid>-1", ...) are tried before giving up.
constexpr int kMaxNames = 100;
// Directories being removed are first renamed to this prefix.
const std::string kRemovingPrefix = "removing-";

std::error_code LastError() {
  return std::error_code(errno, std::generic_category());
}

std::string Quoted(const fs::path& p) {
  return "\"" + p.string() + "\"";
}

// Closes a descriptor at the end of a scope unless released.
class TFdCloser {
 public:
  explicit TFdCloser(int fd) : fd_(fd) {}
  ~TFdCloser() {
    if (fd_ >= 0) ::close(fd_);
  }
  TFdCloser(const TFdCloser&) = delete;
  TFdCloser& operator=(const TFdCloser&) = delete;
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

enum class TLockResult { Locked, Held, Failed };

// Takes the write lock of the whole lock file without waiting.
TLockResult LockWhole(int fd) {
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end, however long the file grows
  if (::fcntl(fd, F_OFD_SETLK, &fl) == 0) return TLockResult::Locked;
  return (errno == EAGAIN || errno == EACCES) ? TLockResult::Held : TLockResult::Failed;
}

// Whether the open lock file is still the one the directory holds under
// its name (a remover may have deleted it between our open and our lock).
bool StillInPlace(int fd, const fs::path& lockPath) {
  struct stat opened {};
  struct stat named {};
  if (::fstat(fd, &opened) != 0 || ::lstat(lockPath.c_str(), &named) != 0) return false;
  return opened.st_dev == named.st_dev && opened.st_ino == named.st_ino;
}

bool IsRealDirectory(const fs::path& p) {
  struct stat st {};
  return ::lstat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

int OpenLockFile(const fs::path& dir) {
  return ::open((dir / kPrivateDirLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                0600);
}

// Deletes everything in dir but its lock file; failures are ignored.
void EmptyExceptLock(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    if (it->path().filename() != kPrivateDirLockName) entries.push_back(it->path());
  }
  for (const fs::path& entry : entries) {
    std::error_code removeError;
    fs::remove_all(entry, removeError);
  }
}

}  // namespace

bool TPrivateDirError::NotWritable() const {
  return code_ == std::errc::permission_denied || code_ == std::errc::read_only_file_system ||
         code_ == std::errc::operation_not_permitted;
}

bool IsPrivateDirectoryName(const std::string& name) {
  std::size_t i = 0;
  auto digits = [&] {
    const std::size_t start = i;
    while (i < name.size() && name[i] >= '0' && name[i] <= '9') ++i;
    return i > start;
  };
  if (!digits()) return false;
  if (i == name.size()) return true;
  if (name[i] != '-') return false;
  ++i;
  return digits() && i == name.size();
}

TPrivateDirectory TPrivateDirectory::Take(const fs::path& root) {
  std::error_code ec;
  fs::create_directories(root, ec);
  if (ec || !fs::is_directory(root)) {
    if (!ec) ec = std::make_error_code(std::errc::not_a_directory);
    throw TPrivateDirError("Cannot create the directory " + Quoted(root / "") + ": " + ec.message(),
                           ec);
  }
  const std::string pid = std::to_string(::getpid());
  int restarts = 0;
  for (int n = 0; n < kMaxNames;) {
    const fs::path dir = root / (n == 0 ? pid : pid + "-" + std::to_string(n));
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
      const std::error_code error = LastError();
      throw TPrivateDirError(
          "Cannot create the directory " + Quoted(dir / "") + ": " + error.message(), error);
    }
    if (!IsRealDirectory(dir)) {  // a file or a link under that name: not ours
      ++n;
      continue;
    }
    const int fd = OpenLockFile(dir);
    if (fd < 0) {
      const std::error_code error = LastError();
      if (error == std::errc::no_such_file_or_directory && ++restarts < kMaxRestarts) continue;
      throw TPrivateDirError("Cannot create the lock file " + Quoted(dir / kPrivateDirLockName) +
                                 ": " + error.message(),
                             error);
    }
    TFdCloser closer(fd);
    switch (LockWhole(fd)) {
      case TLockResult::Held:  // another program's directory
        ++n;
        continue;
      case TLockResult::Failed: {
        const std::error_code error = LastError();
        throw TPrivateDirError(
            "Cannot lock " + Quoted(dir / kPrivateDirLockName) + ": " + error.message(), error);
      }
      case TLockResult::Locked:
        break;
    }
    if (!StillInPlace(fd, dir / kPrivateDirLockName)) {
      // A remover took the directory away between our open and our lock.
      if (++restarts < kMaxRestarts) continue;
      throw TPrivateDirError(
          "Cannot keep the directory " + Quoted(dir / "") + ": it is removed again and again",
          std::make_error_code(std::errc::resource_unavailable_try_again));
    }
    EmptyExceptLock(dir);  // left by an earlier program of the same id
    return TPrivateDirectory(dir, closer.Release());
  }
  throw TPrivateDirError(
      "Cannot take a private directory in " + Quoted(root / "") + ": every name is in use",
      std::make_error_code(std::errc::resource_unavailable_try_again));
}

TPrivateDirectory::TPrivateDirectory(TPrivateDirectory&& other) noexcept
    : path_(std::move(other.path_)), fd_(other.fd_) {
  other.fd_ = -1;
}

TPrivateDirectory& TPrivateDirectory::operator=(TPrivateDirectory&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    path_ = std::move(other.path_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

TPrivateDirectory::~TPrivateDirectory() {
  if (fd_ >= 0) ::close(fd_);  // releases the lock
}

void RemoveAbandonedPrivateDirectories(const fs::path& root) {
  // The listing is taken first so that deleting does not disturb the walk.
  std::error_code ec;
  std::vector<fs::path> files;
  std::vector<fs::path> dirs;
  std::vector<fs::path> trash;
  for (fs::directory_iterator it(root, ec); !ec && it != fs::directory_iterator();
       it.increment(ec)) {
    std::error_code statError;
    const fs::file_status own = it->symlink_status(statError);
    if (statError) continue;
    const std::string name = it->path().filename().string();
    if (fs::is_directory(own)) {
      if (IsPrivateDirectoryName(name))
        dirs.push_back(it->path());
      else if (name.starts_with(kRemovingPrefix))
        trash.push_back(it->path());  // a removal that did not finish
    } else if (fs::is_symlink(own) && it->is_directory(statError)) {
      // A link to a directory is kept, and never followed.
    } else {
      // Files, and links to anything (the link goes, not its target).
      files.push_back(it->path());
    }
  }
  for (const fs::path& file : files) {
    std::error_code removeError;
    fs::remove(file, removeError);
  }
  for (const fs::path& dir : dirs) {
    const int fd = OpenLockFile(dir);
    if (fd < 0) continue;
    TFdCloser closer(fd);
    if (LockWhole(fd) != TLockResult::Locked) continue;  // its program runs
    if (!StillInPlace(fd, dir / kPrivateDirLockName)) continue;
    // Held by us now. It is first moved out of the way under a name no
    // program takes, so that a program starting now makes a fresh
    // directory under the old name instead of finding this one half gone.
    const fs::path moved =
        root / (kRemovingPrefix + dir.filename().string() + "-" + std::to_string(::getpid()));
    if (::rename(dir.c_str(), moved.c_str()) != 0) continue;
    trash.push_back(moved);
  }
  for (const fs::path& dir : trash) {
    std::error_code removeError;
    fs::remove_all(dir, removeError);
  }
}

}  // namespace morvast
