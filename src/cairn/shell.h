// TShell: the `cairn` command's work on one database directory.
//
// The shell owns an engine with one session, whose private directory (for
// query results) is a fresh temporary directory removed at the end, and
// the session's directory object of the database. Tables are opened
// shared, so the shell reads and writes a database that another process
// (the program) has open at the same time.
//
// Input, from -c texts, files, standard input or the line editor, is cut
// into statements and dot commands (statement_splitter.h). Each statement
// is prepared and executed through TQueryStatement; a result is written in
// the current output mode (result_output.h). A failure prints the engine's
// message ("Cairn Engine Error # <code> <text>") on the error stream; a
// script stops there unless KeepGoing is set, and the exit status is 1.
//
// Passwords of encrypted tables come from the options (a password file,
// the environment) or, on a terminal, from a prompt without echo, when a
// table asks for one or on .password. They are never printed, and lines
// that may hold one (ENCRYPTED WITH, a .password with an argument) are
// kept out of the history file.
#pragma once

#include <filesystem>
#include <istream>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "cairn/result_output.h"
#include "cairn/statement_splitter.h"

namespace cairn {
class TDataEngine;
class TDataSession;
class TDataDirectory;
}  // namespace cairn

namespace cairn::shell {

struct TShellOptions {
  std::string Directory;
  TOutputMode Mode = TOutputMode::Table;
  bool KeepGoing = false;
  bool Timer = false;
  bool ProgressLine = false;  // a percentage line on the error stream
  // Table passwords the session holds from the start (wiped once given).
  std::vector<std::string> Passwords;
  // Ask on the terminal (/dev/tty, echo off) when a table needs a password
  // the session does not hold, and let .password ask for one.
  bool AskPasswords = false;
};

class TShell {
 public:
  TShell(const TShellOptions& options, std::ostream& out, std::ostream& err);
  ~TShell();
  TShell(const TShell&) = delete;
  TShell& operator=(const TShell&) = delete;

  // Runs the statements of a text (several lines allowed). False when the
  // run must stop: a failure without KeepGoing, or .quit.
  bool RunText(const std::string& text);
  // Runs a stream line by line (files, standard input).
  bool RunStream(std::istream& in);
  // The interactive loop: prompt, line editing and history; ends at end of
  // input or .quit.
  void RunInteractive();

  // 0 when everything ran, 1 after a failure.
  int ExitStatus() const { return failed_ ? 1 : 0; }
  bool QuitRequested() const { return quit_; }

 private:
  bool RunItems(std::vector<TInputItem>& items);
  // True when the item succeeded.
  bool RunItem(const TInputItem& item);
  void RunStatement(const std::string& text);
  void RunDotCommand(const std::string& line);
  bool RunFile(const std::string& path);
  void ShowTables();
  void ShowIndexes(const std::string& table);
  void PasswordCommand(const std::string& argument);
  // The session's password callback: true when a password was added.
  static bool AskPassword(void* shell, TDataSession& session);
  std::optional<std::string> PromptSecret(const std::string& prompt);

  TShellOptions options_;
  std::ostream& out_;
  std::ostream& err_;
  std::filesystem::path privateDir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* database_ = nullptr;
  std::string databaseDir_;  // with a trailing '/'
  TStatementSplitter splitter_;
  bool failed_ = false;
  bool quit_ = false;
  int readDepth_ = 0;
  int passwordAsks_ = 0;  // prompts during the current item
};

// Whether an input line may hold a password (kept out of the history).
bool MayHoldSecret(const std::string& line);

}  // namespace cairn::shell
