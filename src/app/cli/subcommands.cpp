/*
 * Holds the table of subcommands and passes the command line to the matching row. RunSubcommand
 * finds the row by its first word and hands the remaining words to its function, whose result
 * becomes the exit status. StandardStreams supplies the console functions the commands write and
 * read through.
 */
#include "app/cli/subcommands.h"

#include <unistd.h>

#include <QTextStream>
#include <cstdio>
#include <string>

#include "app/cli/command_line.h"
#include "app/cli/export_command.h"

namespace morvast {

const std::vector<TSubcommand>& Subcommands() {
  // Static, so the pointers FindSubcommand returns into it stay valid after the call.
  static const std::vector<TSubcommand> commands = {
      {"import", "import EDI contest logs into the QSO table", &RunImportCommand},
      {"export", "write the library as a contest logger's station file", &RunExportSubcommand},
      {"view", "print the grouped QSO view (table or CSV)", &RunViewCommand},
      {"library", "print the library (table or CSV)", &RunLibraryCommand},
      {"build", "add the QSO table's stations to the library", &RunBuildCommand},
      {"clear", "delete every entry of the library, the QSO table or both", &RunClearCommand},
      {"repair", "check the tables and repair a damaged one", &RunRepairCommand},
  };
  return commands;
}

const TSubcommand* FindSubcommand(const QString& name) {
  for (const TSubcommand& c : Subcommands())
    if (name == c.Name) return &c;
  return nullptr;
}

bool NamesSubcommand(const QStringList& args) {
  return !args.isEmpty() && !args[0].startsWith('-');
}

int RunSubcommand(const QStringList& args, TCliStreams& io) {
  const TSubcommand* command = args.isEmpty() ? nullptr : FindSubcommand(args[0]);
  if (command == nullptr) {
    // value(0) gives an empty string when args is empty, where args[0] would be out of range.
    io.Err(QString("morvast: unknown command '%1'\n\n").arg(args.value(0)) + UsageText());
    return 2;
  }
  return command->Run(args.mid(1), io);
}

int RunExportSubcommand(const QStringList& args, TCliStreams& io) {
  // The export writes to text streams, so its output is collected in strings and passed on after
  // it ends: all standard output first, then all errors.
  QString outText;
  QString errText;
  int status = 0;
  {
    QTextStream out(&outText);
    QTextStream err(&errText);
    status = RunExportCommand(args, out, err);
  }
  if (!outText.isEmpty()) io.Out(outText);
  if (!errText.isEmpty()) io.Err(errText);
  return status;
}

TCliStreams StandardStreams() {
  TCliStreams io;
  io.Out = [](const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stdout);
    std::fflush(stdout);
  };
  io.Err = [](const QString& text) {
    std::fputs(text.toLocal8Bit().constData(), stderr);
    std::fflush(stderr);
  };
  io.ErrIsTerminal = ::isatty(STDERR_FILENO) == 1;
  io.InIsTerminal = ::isatty(STDIN_FILENO) == 1;
  io.ReadLine = []() -> std::optional<QString> {
    std::string line;
    // An int, so that EOF stays distinct from every byte value.
    int c = 0;
    while ((c = std::getchar()) != EOF && c != '\n') line += char(c);
    // Only an end of input with nothing read counts as the end: a last line without a line break
    // is still returned, and a blank line gives an empty string.
    if (c == EOF && line.empty()) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return QString::fromLocal8Bit(line.data(), qsizetype(line.size()));
  };
  return io;
}

}  // namespace morvast
