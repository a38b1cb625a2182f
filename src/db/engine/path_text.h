// Small text helpers for names and directory texts.
//
// Directory texts are kept with '/' as the separator and a trailing '/'.
// Input may use '\' as well (tables and programs written for other systems
// do), so every directory text is normalised on the way in. Names of
// sessions, databases, tables and directories match without regard to the
// case of ASCII letters, even though the file system is case-sensitive.
#pragma once

#include <string>
#include <string_view>

namespace cairn {

constexpr char kPathSeparator = '/';

// Removes leading and trailing blanks and control characters (codes 0-32).
std::string TrimBlanks(std::string_view text);
// The same part of `text`, without a copy.
std::string_view TrimmedView(std::string_view text);

// Replaces every '\' by '/'.
std::string ToForwardSlashes(std::string_view text);

// The text with '/' appended unless it already ends in '/' or '\'; an empty
// text gets one too.
std::string WithTrailingSeparator(std::string_view text);

// Equality and order of ASCII texts ignoring the case of A-Z.
bool SameText(std::string_view a, std::string_view b);
int CompareIgnoringAsciiCase(std::string_view a, std::string_view b);

std::string UpperAscii(std::string_view text);

// The current directory of the process, with a trailing '/'. Raises the
// engine error of the OS failure when it cannot be read (it was removed).
std::string CurrentDirectoryText();

}  // namespace cairn
