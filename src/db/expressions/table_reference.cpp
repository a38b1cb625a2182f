/*
 * Splits the text that names a table at its last backslash or colon: what precedes becomes the
 * database, and what follows becomes the table name without its data extension. Text with no
 * separator falls back to the statement's own database. The work is done with backslashes, and a
 * directory is turned to forward slashes at the end. The text as written is kept beside the
 * result.
 */
#include "db/expressions/table_reference.h"

#include <cstring>

#include "db/expressions/expression_parser.h"

namespace cairn {

std::string StripDataExtension(const std::string& name) {
  std::size_t n = std::strlen(kDataFileExtension);
  // The size is tested first so that the subtraction cannot wrap: "a" is shorter than the
  // extension.
  if (name.size() >= n && SqlSameText(name.substr(name.size() - n), kDataFileExtension))
    return name.substr(0, name.size() - n);
  return name;
}

TTableRef ResolveTableReference(const std::string& text, const TStatementDatabase& database) {
  TTableRef ref;
  ref.Text = text;
  std::string s = text;
  for (char& c : s)
    if (c == '/') c = '\\';

  std::size_t firstDot = s.find('.');
  bool hasPath =
      s.find(':') != std::string::npos || s.find('\\') != std::string::npos ||
      (firstDot != std::string::npos && firstDot + 1 < s.size() && s[firstDot + 1] == '\\');
  if (!hasPath) {
    ref.TableName = StripDataExtension(s);
    ref.InMemory = database.InMemory;
    ref.Database = database.InMemory ? "Memory" : database.Directory;
    return ref;
  }

  // A drive colon separates like a backslash: "C:x" is table x in "C:".
  std::size_t split = s.find_last_of("\\:");
  ref.TableName = StripDataExtension(s.substr(split + 1));
  std::string directory = s.substr(0, split + (s[split] == ':' ? 1 : 0));

  // "\Memory\orders" leaves "\Memory" as the directory, which trims to "Memory" and selects the
  // in-memory database.
  std::size_t b = directory.find_first_not_of('\\');
  std::size_t e = directory.find_last_not_of('\\');
  std::string trimmed = b == std::string::npos ? std::string() : directory.substr(b, e - b + 1);
  if (SqlSameText(trimmed, "Memory")) {
    ref.InMemory = true;
    ref.Database = "Memory";
    return ref;
  }
  while (directory.size() > 1 && directory.back() == '\\') directory.pop_back();
  // "\x" names a table in the root directory.
  if (directory.empty() && s[split] == '\\') directory = "\\";
  for (char& c : directory)
    if (c == '\\') c = '/';
  ref.Database = directory;
  return ref;
}

}  // namespace cairn
