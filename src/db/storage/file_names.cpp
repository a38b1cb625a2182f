/*
 * Normalizes, compares and resolves file names on a case-sensitive file system. ResolveFileName
 * looks for the exact path first and scans directories only for components that are not there,
 * using CompareFileNames to match entries. The functions share no state and read the disk afresh
 * on each call.
 */
#include "db/storage/file_names.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "db/base/collation.h"

namespace cairn {
namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Names fold case as locale 0 ("ANSI Standard") does.
unsigned char FoldUpper(unsigned char c) {
  return static_cast<unsigned char>(UpperChar(kAnsiStandardLocale, static_cast<char>(c)));
}

bool PathExists(const std::string& path) {
  // lstat does not follow links, so a symbolic link counts as existing even when its target is
  // gone.
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

std::string NormalizeFileName(std::string_view name) {
  std::string result(Trim(name));
  std::replace(result.begin(), result.end(), '\\', '/');
  return result;
}

int CompareFileNames(std::string_view a, std::string_view b) {
  a = Trim(a);
  b = Trim(b);
  std::size_t n = std::min(a.size(), b.size());
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = FoldUpper(static_cast<unsigned char>(a[i]));
    unsigned char cb = FoldUpper(static_cast<unsigned char>(b[i]));
    // Both separators compare as one.
    if (ca == '\\') ca = '/';
    if (cb == '\\') cb = '/';
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  // When one name is a prefix of the other, the shorter sorts first.
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string ResolveFileName(std::string_view normalizedPath) {
  std::string path(normalizedPath);
  if (path.empty() || PathExists(path)) return path;
  std::string resolved;
  std::size_t pos = 0;
  if (path[0] == '/') {
    resolved = "/";
    pos = 1;
  }
  bool missing = false;  // once a component is missing, the rest stays as given
  // With "Data/orders.dat" on disk, "data/Orders.dat" is resolved in two rounds: a scan of "."
  // turns "data" into "Data", then a scan of "Data/" finds "orders.dat".
  while (pos <= path.size()) {
    std::size_t next = path.find('/', pos);
    if (next == std::string::npos) next = path.size();
    std::string component = path.substr(pos, next - pos);
    if (!component.empty()) {
      std::string dir = resolved.empty() ? std::string(".") : resolved;
      std::string candidate = resolved + component;
      if (!missing && !PathExists(candidate)) {
        bool found = false;
        if (component != "." && component != "..") {
          if (DIR* d = ::opendir(dir.c_str())) {
            while (dirent* e = ::readdir(d)) {
              // The comparison trims blanks, so the length test is needed to keep an entry with
              // leading or trailing blanks from matching.
              if (CompareFileNames(e->d_name, component) == 0 &&
                  std::string_view(e->d_name).size() == component.size()) {
                candidate = resolved + e->d_name;
                found = true;
                break;
              }
            }
            ::closedir(d);
          }
        }
        if (!found) missing = true;
      }
      resolved = candidate;
    }
    // Separators are copied one for one, so doubled and trailing slashes survive.
    if (next < path.size()) resolved += '/';
    pos = next + 1;
  }
  return resolved;
}

bool RegularFileExists(const std::string& resolvedPath) {
  struct stat st;
  return ::stat(resolvedPath.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace cairn
