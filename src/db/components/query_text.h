// Cutting a query's SQL text into statements and turning named parameter
// markers into the engine's positional "?" markers.
//
// ReadStatement reads one statement from a position of the whole text:
//  - comments /* ... */ are left out of the statement text;
//  - a run in single or double quotes is copied unchanged up to its closing
//    quote (a doubled quote inside does not close it), and a run in square
//    brackets through the next "]": markers inside either are not markers;
//  - ":" starts a marker, whose name is a double-quoted name (a doubled
//    double quote stands for one), a name in brackets, or the longest run
//    of name characters (A-Z, a-z, digits, "_", "!", "$", "@" and the
//    character codes 128 to 254); the marker becomes one "?" and a
//    non-empty name is listed (a name used twice is listed twice);
//  - ";" ends the statement; it is not copied, and the next statement
//    starts after it and after any blanks, line breaks and comments.
// Line comments ("--") are not special here; the SQL lexer sees them.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace cairn {

struct TStatementText {
  std::string Text;                // the statement with "?" markers
  std::vector<std::string> Names;  // the marker names, in order
  std::size_t Next = 0;            // where the next statement starts
  bool AtEnd = false;              // no text after this statement
};

// Reads the statement starting at `start` (0-based) of `sql`.
TStatementText ReadStatement(const std::string& sql, std::size_t start);

}  // namespace cairn
