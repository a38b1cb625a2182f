// morvast build [--data-dir DIR] [--min-qsos N] [--min-year YEAR]
//
// Runs the window's "Add to library" on a data directory without a window:
// callsign/locator pairs with more than N QSOs (default 0) whose latest QSO
// on a band lies after YEAR (default 1995) go into the library. Prints the
// library rows added and updated and the time taken. Exit status: 0 done,
// 1 the build failed (rows written before the failure stay), 2 usage.
#include <QCommandLineParser>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QRegularExpression>
#include <climits>
#include <exception>

#include "app/cli/command_line.h"
#include "app/cli/repair_hint.h"
#include "app/cli/subcommand_parser.h"
#include "app/cli/subcommands.h"
#include "app/core/error_text.h"
#include "app/core/library_build.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"

namespace morvast {

int RunBuildCommand(const QStringList& args, TCliStreams& io) {
  TSubcommandParser command(
      "build",
      "Adds to the library every callsign/locator with more than N QSOs whose latest QSO on\n"
      "a band lies after YEAR, as the window's \"Add to library\" does. Prints the library\n"
      "rows added and updated and the time taken.",
      io);
  QCommandLineParser& parser = command.Parser();
  const QCommandLineOption minQSOs("min-qsos", "More than N QSOs per callsign and locator (0).",
                                   "N");
  const QCommandLineOption minYear("min-year", "Latest QSO after YEAR (1995).", "YEAR");
  command.AddOptions({minQSOs, minYear});
  if (std::optional<int> status = command.Parse(args)) return *status;
  auto usageError = [&](const QString& message) { return command.UsageError(message); };
  if (!parser.positionalArguments().isEmpty())
    return usageError(QString("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  if (std::optional<int> status = command.CheckOnce({&minQSOs, &minYear})) return *status;
  int qsos = 0;
  int year = 1995;
  if (parser.isSet(minQSOs)) {
    bool ok = false;
    qsos = parser.value(minQSOs).toInt(&ok);
    if (!ok || qsos < 0)
      return usageError(QString("option --min-qsos needs a whole number 0 to %1, not '%2'")
                            .arg(INT_MAX)
                            .arg(parser.value(minQSOs)));
  }
  if (parser.isSet(minYear)) {
    bool ok = false;
    year = parser.value(minYear).toInt(&ok);
    if (!ok || year < 0 || year > 9999)
      return usageError(
          QString("option --min-year needs a year 0 to 9999, not '%1'").arg(parser.value(minYear)));
  }

  try {
    const QString dir = ProgramDirectory(command.DataDir());
    RequireTables(dir, {kQSOTableName, kLibraryTableName});
    TProgramData data;
    data.UseProgramDirectory(dir);
    data.KeepPrivateDir();
    data.ConnectDatabase();
    // A library without its unique key would take duplicates for good.
    if (const std::vector<TTableProblem> problems = data.CheckTables(); !problems.empty()) {
      io.Err(RepairNeededText("build", problems, command.DataDir()));
      return 1;
    }
    data.OpenLibrary();
    TLibraryBuildCallbacks callbacks;
    callbacks.MinQSOs = [qsos] { return qsos; };
    callbacks.MinLastActive = [year] { return year; };
    QElapsedTimer timer;
    timer.start();
    const TLibraryBuildResult r = BuildLibrary(data, callbacks);
    io.Out(QString("%1 library rows added, %2 updated (%3 of %4 QSO groups taken) in %5 s\n")
               .arg(r.Added)
               .arg(r.Updated)
               .arg(r.Taken)
               .arg(r.Groups)
               .arg(double(timer.nsecsElapsed()) / 1e9, 0, 'f', 3));
    return 0;
  } catch (const std::exception& e) {
    io.Err("morvast build: " + ErrorText(e.what()) + "\n");
    return 1;
  }
}

}  // namespace morvast
