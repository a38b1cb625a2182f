// The subcommands of the program's command line ("morvast import ..."), one
// row each in a table: name, one line of summary, and the function that
// runs it. A subcommand parses its own options (QCommandLineParser), runs
// without a window or display, writes through TCliStreams and returns the
// exit status: 0 done, 1 the work failed, 2 a usage error.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace morvast {

// Where a subcommand writes: standard output and standard error (tests
// capture them). ErrIsTerminal: standard error is a terminal, so progress
// lines may be drawn there. ReadLine: the next line of standard input,
// without its line break, std::nullopt at its end; InIsTerminal: standard
// input is a terminal, so a question can be answered there.
struct TCliStreams {
  std::function<void(const QString&)> Out;
  std::function<void(const QString&)> Err;
  bool ErrIsTerminal = false;
  std::function<std::optional<QString>()> ReadLine;
  bool InIsTerminal = false;
};

struct TSubcommand {
  const char* Name;
  const char* Summary;
  int (*Run)(const QStringList& args, TCliStreams& io);
};

const std::vector<TSubcommand>& Subcommands();
// nullptr for a name that is no subcommand.
const TSubcommand* FindSubcommand(const QString& name);

// Whether args (without the program name) start with a word that is not an
// option, i.e. name a subcommand (or a wrong one).
bool NamesSubcommand(const QStringList& args);

// Runs the subcommand args[0] with the rest of args; an unknown name is a
// usage error (2).
int RunSubcommand(const QStringList& args, TCliStreams& io);

// Streams on the process's stdout and stderr.
TCliStreams StandardStreams();

// The subcommands.
int RunImportCommand(const QStringList& args, TCliStreams& io);
// "morvast view" and "morvast library" (list_commands.cpp).
int RunViewCommand(const QStringList& args, TCliStreams& io);
int RunLibraryCommand(const QStringList& args, TCliStreams& io);
// "morvast build" (build_command.cpp).
int RunBuildCommand(const QStringList& args, TCliStreams& io);
// "morvast repair" (repair_command.cpp).
int RunRepairCommand(const QStringList& args, TCliStreams& io);
// "morvast export" (export_command.h) on the subcommand streams.
int RunExportSubcommand(const QStringList& args, TCliStreams& io);
// "morvast clear" (clear_command.cpp).
int RunClearCommand(const QStringList& args, TCliStreams& io);

}  // namespace morvast
