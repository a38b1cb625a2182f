// Running the `cairn` command from the tests: through pipes (standard
// input text in, standard output and error out, the exit status) and
// through a pseudo-terminal (forkpty), where the shell sees a terminal and
// edits lines with libedit.
#pragma once

#include <string>
#include <vector>

namespace cairn::testing {

struct TShellRun {
  std::string Out;
  std::string Err;
  int Status = -1;  // exit status; -1 when the process did not exit normally
};

// Runs `cairn` with the arguments, feeding `input` on standard input;
// `env` entries ("NAME=value") are added to its environment.
TShellRun RunShell(const std::vector<std::string>& args, const std::string& input = {},
                   const std::vector<std::string>& env = {});

// A `cairn` process on a pseudo-terminal.
class TShellTerminal {
 public:
  // HOME is set to `home` (where the shell keeps its history).
  TShellTerminal(const std::vector<std::string>& args, const std::string& home);
  ~TShellTerminal();
  TShellTerminal(const TShellTerminal&) = delete;
  TShellTerminal& operator=(const TShellTerminal&) = delete;

  void Send(const std::string& bytes);
  // Reads until `text` has appeared after the last mark (60 s at most, so that a loaded machine is
  // not taken for a fault); returns what was read since the mark and moves the mark past it.
  std::string ReadUntil(const std::string& text);
  // Waits until the shell's line editor has the terminal (out of canonical
  // mode, reading key by key), 60 s at most: a control key sent before that
  // is taken by the terminal's own line discipline instead.
  void WaitForLineEditing();
  // Whether the terminal echoes what is typed now.
  bool Echoes() const;
  // Waits for the process to end (60 s at most after its output stops; then
  // it is killed and the status is -1) and returns its exit status.
  int Wait();
  // Everything the terminal showed so far.
  const std::string& Shown() const { return seen_; }

 private:
  int fd_ = -1;
  int pid_ = -1;
  std::string seen_;
  std::size_t mark_ = 0;
};

}  // namespace cairn::testing
