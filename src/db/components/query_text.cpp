/*
 * Cuts one statement per call out of SQL text and turns its parameter markers into "?". It is a
 * single left-to-right pass: each branch consumes a whole construct and leaves the index just past
 * it, so a quote, colon or semicolon inside one construct does not start another. No state is kept
 * between calls; a script is walked by passing Next back as start until AtEnd is true.
 */
#include "db/components/query_text.h"

namespace cairn {
namespace {

bool IsNameChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '!' || u == '$' || u == '@' || (u >= 128 && u <= 254);
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Past a comment starting at i ("/*"); an open comment runs to the end.
std::size_t SkipComment(const std::string& sql, std::size_t i) {
  const std::size_t end = sql.find("*/", i + 2);
  return end == std::string::npos ? sql.size() : end + 2;
}

bool AtComment(const std::string& sql, std::size_t i) {
  return i + 1 < sql.size() && sql[i] == '/' && sql[i + 1] == '*';
}

}  // namespace

TStatementText ReadStatement(const std::string& sql, std::size_t start) {
  TStatementText out;
  std::size_t i = start;
  const std::size_t n = sql.size();
  while (i < n) {
    if (AtComment(sql, i)) {
      i = SkipComment(sql, i);
      continue;
    }
    const char c = sql[i];
    if (c == '\'' || c == '"') {
      // A quoted run, copied unchanged; a doubled quote stays inside it.
      out.Text += c;
      ++i;
      while (i < n) {
        out.Text += sql[i];
        if (sql[i] == c) {
          // The first quote of the pair was copied above, so only the second is added here.
          if (i + 1 < n && sql[i + 1] == c) {
            out.Text += c;
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        ++i;
      }
      continue;
    }
    if (c == '[') {
      const std::size_t end = sql.find(']', i);
      const std::size_t stop = end == std::string::npos ? n : end + 1;
      out.Text.append(sql, i, stop - i);
      i = stop;
      continue;
    }
    if (c == ':') {
      ++i;
      std::string name;
      if (i < n && sql[i] == '"') {
        ++i;
        while (i < n) {
          if (sql[i] == '"') {
            if (i + 1 < n && sql[i + 1] == '"') {
              name += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          name += sql[i++];
        }
      } else if (i < n && sql[i] == '[') {
        const std::size_t end = sql.find(']', i);
        const std::size_t stop = end == std::string::npos ? n : end;
        // For ":[ab]" i is 1 and stop is 4, which gives two characters from position 2, "ab".
        name = sql.substr(i + 1, stop - i - 1);
        i = stop < n ? stop + 1 : n;
      } else {
        while (i < n && IsNameChar(sql[i])) name += sql[i++];
      }
      out.Text += '?';
      // A lone ":" still leaves a "?", so Names can be shorter than the number of marks.
      if (!name.empty()) out.Names.push_back(std::move(name));
      continue;
    }
    if (c == ';') {
      ++i;
      for (;;) {
        while (i < n && IsBlank(sql[i])) ++i;
        if (AtComment(sql, i)) {
          i = SkipComment(sql, i);
          continue;
        }
        break;
      }
      out.Next = i;
      // Trailing blanks and comments were skipped first, so "SELECT 1; " ends the text instead of
      // announcing an empty statement.
      out.AtEnd = i >= n;
      return out;
    }
    out.Text += c;
    ++i;
  }
  out.Next = n;
  out.AtEnd = true;
  return out;
}

}  // namespace cairn
