// Reading table passwords for the `cairn` shell without showing them: from
// the terminal with echo off, or from a file (one password a line). A
// password never travels on the command line, where other users see it
// in the process list.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace cairn::shell {

// Writes `prompt` to the terminal `fd` and reads one line from it with
// echo switched off (restored afterwards, also on failure). nullopt at the
// end of input or when fd is no terminal.
std::optional<std::string> ReadSecretLine(int fd, const std::string& prompt);

// The passwords of a file: each line one password, its line ending (LF or
// CR LF) removed; empty lines are skipped. Throws std::runtime_error when
// the file cannot be read.
std::vector<std::string> ReadPasswordFile(const std::string& path);

// Overwrites the text's characters before it is let go.
void Wipe(std::string& text);

}  // namespace cairn::shell
