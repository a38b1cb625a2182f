/*
 * Cuts input into SQL statements and dot commands with a small state machine, so that a semicolon
 * inside a string, a quoted name or a comment does not end a statement. text_ and state_ carry an
 * unfinished statement from one AddLine to the next, and Finish hands out what is left at the end
 * of input. AddLine and AddDotCommand call each other for whatever follows a semicolon on the same
 * line.
 */
#include "cairn/statement_splitter.h"

#include <cctype>

namespace cairn::shell {

namespace {
std::size_t SkipBlanks(const std::string& s, std::size_t i) {
  while (i < s.size() && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
  return i;
}
}  // namespace

bool BlankStatement(const std::string& text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
    } else if (c == '-' && i + 1 < text.size() && text[i + 1] == '-') {
      const std::size_t nl = text.find('\n', i);
      if (nl == std::string::npos) return true;
      i = nl + 1;
    } else if (c == '/' && i + 1 < text.size() && text[i + 1] == '*') {
      const std::size_t end = text.find("*/", i + 2);
      if (end == std::string::npos) return true;
      i = end + 2;
    } else {
      return false;
    }
  }
  return true;
}

void TStatementSplitter::Reset() {
  text_.clear();
  state_ = kCode;
}

bool TStatementSplitter::Pending() const {
  return state_ != kCode || !BlankStatement(text_);
}

void TStatementSplitter::Finish(std::vector<TInputItem>& out) {
  if (Pending()) out.push_back({false, text_});
  Reset();
}

void TStatementSplitter::AddDotCommand(const std::string& text, std::vector<TInputItem>& out) {
  // The first semicolon ends the command whatever quotes surround it: ".mode csv; SELECT 1;" gives
  // ".mode csv" and passes " SELECT 1;" back to AddLine.
  const std::size_t semicolon = text.find(';');
  if (semicolon == std::string::npos) {
    out.push_back({true, text});
    return;
  }
  out.push_back({true, text.substr(0, semicolon)});
  const std::string rest = text.substr(semicolon + 1);
  if (!BlankStatement(rest)) AddLine(rest, out);
}

void TStatementSplitter::AddLine(const std::string& line, std::vector<TInputItem>& out) {
  std::size_t i = 0;
  // A dot counts as a command only where a statement could begin; a continuation line starting
  // with ".5" stays SQL. Comments gathered before the command are discarded.
  if (state_ == kCode && BlankStatement(text_)) {
    const std::size_t first = SkipBlanks(line, 0);
    if (first < line.size() && line[first] == '.') {
      text_.clear();
      AddDotCommand(line.substr(first), out);
      return;
    }
  }
  while (i < line.size()) {
    const char c = line[i];
    switch (state_) {
      case kCode:
        if (c == '\'') {
          state_ = kString;
        } else if (c == '"') {
          state_ = kQuotedName;
        } else if (c == '[') {
          state_ = kBracketName;
        } else if (c == '-' && i + 1 < line.size() && line[i + 1] == '-') {
          // The rest of the line is copied unexamined, so an apostrophe or semicolon in the
          // comment has no effect.
          text_.append(line, i, std::string::npos);
          i = line.size();
          continue;
        } else if (c == '/' && i + 1 < line.size() && line[i + 1] == '*') {
          state_ = kBlockComment;
          text_ += "/*";
          i += 2;
          continue;
        } else if (c == ';') {
          if (!BlankStatement(text_)) out.push_back({false, text_});
          text_.clear();
          ++i;
          const std::size_t next = SkipBlanks(line, i);
          if (next < line.size() && line[next] == '.') {
            AddDotCommand(line.substr(next), out);
            return;
          }
          continue;
        }
        break;
      case kString:
        if (c == '\'') state_ = kCode;  // '' reopens at once: same result
        break;
      case kQuotedName:
        if (c == '"') state_ = kCode;
        break;
      case kBracketName:
        if (c == ']') state_ = kCode;
        break;
      case kBlockComment:
        if (c == '*' && i + 1 < line.size() && line[i + 1] == '/') {
          state_ = kCode;
          text_ += "*/";
          i += 2;
          continue;
        }
        break;
    }
    text_ += c;
    ++i;
  }
  // Puts back the line break the caller removed; without it a "--" comment would swallow the next
  // line.
  text_ += '\n';
}

}  // namespace cairn::shell
