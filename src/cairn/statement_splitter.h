// TStatementSplitter: cuts the shell's input into SQL statements and dot
// commands.
//
// Lines are fed one at a time. A statement ends at a ';' outside string
// literals ('...'), quoted names ("..." and [...]) and comments (-- to the
// end of the line, /* ... */); it may run over any number of lines. A line
// that starts with '.' while no statement is pending is a dot command up to
// the next ';' or the end of the line; after a completed statement, the
// rest of a line that starts with '.' is one too (so "-c '.schema T;
// SELECT * FROM T; .tables'" works). A dot command's argument holds no ';'.
// Finish() hands back a last statement that lacks its ';'.
#pragma once

#include <string>
#include <vector>

namespace cairn::shell {

struct TInputItem {
  bool DotCommand = false;
  std::string Text;  // a statement without its ';', or the dot command line
};

class TStatementSplitter {
 public:
  // Appends the items the line completes.
  void AddLine(const std::string& line, std::vector<TInputItem>& out);
  // A statement begun and not yet ended by ';' (its text, comments only
  // count as nothing).
  bool Pending() const;
  // The unfinished statement as an item, if any text is pending; resets.
  void Finish(std::vector<TInputItem>& out);
  void Reset();

 private:
  void AddDotCommand(const std::string& text, std::vector<TInputItem>& out);
  enum TState { kCode, kString, kQuotedName, kBracketName, kBlockComment };
  std::string text_;
  TState state_ = kCode;
};

// True when text holds nothing but blanks and comments.
bool BlankStatement(const std::string& text);

}  // namespace cairn::shell
