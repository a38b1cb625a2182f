// cairn: an SQL shell for Cairn databases.
//
//   cairn DIR                      interactive on a terminal, else reads stdin
//   cairn DIR -c "SQL; SQL"        runs the statements (and dot commands)
//   cairn DIR -f FILE              runs a file
// Passwords of encrypted tables: --password-file FILE (one a line), the
// environment variable CAIRN_PASSWORD, or asked without echo on a terminal.
// Exit status 0 when everything ran, 1 after a failure (a script stops at
// the first one unless --keep-going), 2 for a bad command line.

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <cstdlib>
#include <iostream>

#include "cairn/secret_input.h"
#include "cairn/shell.h"

int main(int argc, char** argv) {
  using namespace cairn::shell;
  CLI::App app{"cairn: an SQL shell for Cairn databases"};
  std::string directory;
  std::vector<std::string> commands;
  std::vector<std::string> files;
  std::vector<std::string> passwordFiles;
  bool csv = false, json = false, keepGoing = false, timer = false;
  app.add_option("directory", directory, "The database directory")
      ->required()
      ->check(CLI::ExistingDirectory);
  app.add_option("-c,--command", commands, "Statements and dot commands to run (repeatable)");
  app.add_option("-f,--file", files, "A file of statements to run (repeatable)")
      ->check(CLI::ExistingFile);
  auto* csvFlag = app.add_flag("--csv", csv, "Results as CSV (RFC 4180, header line)");
  app.add_flag("--json", json, "Results as JSON, one object per row")->excludes(csvFlag);
  app.add_option("--password-file", passwordFiles,
                 "A file of passwords for encrypted tables, one a line (repeatable)")
      ->check(CLI::ExistingFile);
  app.add_flag("--keep-going", keepGoing, "Continue after a failed statement");
  app.add_flag("--timer", timer, "Print rows and time after each statement");
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    const int code = app.exit(e);
    return code == 0 ? 0 : 2;
  }

  TShellOptions options;
  options.Directory = directory;
  options.Mode = csv ? TOutputMode::Csv : json ? TOutputMode::Json : TOutputMode::Table;
  options.KeepGoing = keepGoing;
  options.Timer = timer;
  options.ProgressLine = isatty(STDERR_FILENO) != 0;
  options.AskPasswords = isatty(STDIN_FILENO) != 0;
  try {
    for (const std::string& f : passwordFiles)
      for (std::string& p : ReadPasswordFile(f)) options.Passwords.push_back(std::move(p));
    // Taken out of the environment so that nothing the shell starts sees it.
    if (const char* p = std::getenv("CAIRN_PASSWORD"); p && *p) {
      options.Passwords.emplace_back(p);
      unsetenv("CAIRN_PASSWORD");
    }
    TShell shell(options, std::cout, std::cerr);
    for (std::string& p : options.Passwords) Wipe(p);
    if (!commands.empty() || !files.empty()) {
      bool go = true;
      for (const std::string& c : commands)
        if (go) go = shell.RunText(c);
      for (const std::string& f : files)
        if (go) go = shell.RunText(".read " + f);
      return shell.ExitStatus();
    }
    if (isatty(STDIN_FILENO)) {
      std::cout << "cairn shell on " << directory << " (.help for help)\n";
      shell.RunInteractive();
    } else {
      shell.RunStream(std::cin);
    }
    return shell.ExitStatus();
  } catch (const std::exception& e) {
    std::cerr << "cairn: " << e.what() << "\n";
    return 1;
  }
}
