// morvast repair [--data-dir DIR]
//
// Checks the tables vhfqsos and vhfmstr through and through (every record,
// index entry and BLOB chain, and whether the indexes are the program's)
// and repairs each that is damaged: headers and indexes rebuilt from the
// rows, the program's own index definitions made again. Per table one
// line (sound, repaired, or the failure), each change made, and every row
// a unique index refused and memo that could not be read, with its values,
// so that it can be entered again. The tables must not be in use by
// another program. Exit status: 0 every table sound or repaired, 1 a
// table could not be checked or repaired, 2 a usage error.
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>

#include "app/cli/command_line.h"
#include "app/cli/subcommand_parser.h"
#include "app/cli/subcommands.h"
#include "app/core/error_text.h"
#include "app/core/program_data.h"
#include "app/core/table_check.h"

namespace morvast {

int RunRepairCommand(const QStringList& args, TCliStreams& io) {
  TSubcommandParser command(
      "repair",
      "Checks the tables vhfqsos and vhfmstr and repairs each that is damaged or lacks the\n"
      "program's indexes; rows a unique index refuses and memos that cannot be read are\n"
      "listed with their values. The tables must not be in use. Exit status: 0 sound or\n"
      "repaired, 1 a table could not be checked or repaired, 2 usage.",
      io);
  QCommandLineParser& parser = command.Parser();
  if (std::optional<int> status = command.Parse(args)) return *status;
  if (!parser.positionalArguments().isEmpty())
    return command.UsageError(
        QString("unexpected argument '%1'").arg(parser.positionalArguments()[0]));

  TProgramData data;
  std::vector<TTableProblem> problems;
  try {
    data.UseProgramDirectory(ProgramDirectory(command.DataDir()));
    if (!QFileInfo(data.ProgramDir()).isDir())
      throw std::runtime_error(QString("no directory %1").arg(command.DataDir()).toStdString());
    data.KeepPrivateDir();
    data.ConnectDatabase();
    problems = data.CheckTables(TTableCheckOptions{.Verify = true, .RaiseOtherFailures = true});
  } catch (const std::exception& e) {
    io.Err("morvast repair: " + ErrorText(e.what()) + "\n");
    return 1;
  }
  if (problems.empty()) {
    io.Out("The tables are sound: nothing to repair.\n");
    return 0;
  }
  for (const TTableProblem& p : problems)
    io.Out(QString("%1: %2\n")
               .arg(p.Table, p.Fault == TTableFault::WrongIndexes
                                 ? "not the program's indexes: " + p.Detail
                                 : "damaged: " + p.Detail));
  const std::vector<TTableRepairResult> results = data.RepairTables(problems);
  bool failed = false;
  for (const TTableRepairResult& r : results) {
    failed = failed || r.Failed();
    for (const QString& a : r.Actions) io.Out(QString("%1: %2\n").arg(r.Table, a));
  }
  const QString report = RepairReportText(results) + "\n";
  if (failed)
    io.Err(report);
  else
    io.Out(report);
  return failed ? 1 : 0;
}

}  // namespace morvast
