/*
 * Trims, compares and converts names and directory texts, and reads the process's current
 * directory. Case changes touch ASCII letters only, so the bytes of UTF-8 characters pass through
 * unaltered and results do not depend on the locale.
 */
#include "db/engine/path_text.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

#include "db/base/errors.h"

namespace cairn {
namespace {

char LowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

// The result points into the caller's text and is valid only as long as that is. Bytes are
// compared unsigned, because a signed char would make those above 127 negative and trim them as
// blanks.
std::string_view TrimmedView(std::string_view text) {
  std::size_t begin = 0;
  std::size_t end = text.size();
  while (begin < end && static_cast<unsigned char>(text[begin]) <= ' ') ++begin;
  while (end > begin && static_cast<unsigned char>(text[end - 1]) <= ' ') --end;
  return text.substr(begin, end - begin);
}

std::string TrimBlanks(std::string_view text) {
  return std::string(TrimmedView(text));
}

std::string ToForwardSlashes(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c == '\\') c = '/';
  return result;
}

std::string WithTrailingSeparator(std::string_view text) {
  std::string result(text);
  if (result.empty() || (result.back() != '/' && result.back() != '\\')) result += kPathSeparator;
  return result;
}

bool SameText(std::string_view a, std::string_view b) {
  return CompareIgnoringAsciiCase(a, b) == 0;
}

// Compares bytes as unsigned after folding. If one text is the start of the other, the shorter
// sorts first: "ab" against "ABC" gives -1.
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b) {
  std::size_t n = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < n; ++i) {
    unsigned char ca = static_cast<unsigned char>(LowerAscii(a[i]));
    unsigned char cb = static_cast<unsigned char>(LowerAscii(b[i]));
    if (ca != cb) return ca < cb ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

std::string UpperAscii(std::string_view text) {
  std::string result(text);
  for (char& c : result)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return result;
}

std::string CurrentDirectoryText() {
  std::vector<char> buffer(4096);
  // ERANGE means the buffer is too small, so it doubles from 4096 bytes until the path fits or a
  // buffer above 1 MiB has failed too.
  while (getcwd(buffer.data(), buffer.size()) == nullptr) {
    // A current directory that was removed leaves no usable text; guessing
    // one would put tables where nobody looks for them.
    if (errno != ERANGE || buffer.size() > (1u << 20)) {
      // Saved at once, because the string assignment below may change errno.
      int osError = errno;
      TErrorContext context;
      context.Table = ".";
      RaiseEngineError(OsErrorToCode(osError), context, osError);
    }
    buffer.resize(buffer.size() * 2);
  }
  return WithTrailingSeparator(buffer.data());
}

}  // namespace cairn
