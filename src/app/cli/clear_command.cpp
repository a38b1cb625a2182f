// morvast clear [--data-dir DIR] [--yes] library|qsos|both
//
// Deletes every entry of the library (vhfmstr), of the QSO table (vhfqsos)
// or of both, with the window's own statements; the tables themselves stay.
// On a terminal it asks the window's question first and goes on only on
// "y" or "yes"; --yes skips the question. Without --yes and without a
// terminal to ask on it refuses, so that no script empties a table by
// accident. Exit status: 0 done (or declined), 1 the tables could not be
// opened or emptied, 2 a usage error or a question that could not be asked.
#include <QCommandLineParser>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>

#include "app/cli/command_line.h"
#include "app/cli/repair_hint.h"
#include "app/cli/subcommand_parser.h"
#include "app/cli/subcommands.h"
#include "app/core/edit_commands.h"
#include "app/core/error_text.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"

namespace morvast {

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

struct TClearTarget {
  const char* Name;
  bool Library;
  bool QSOs;
  const char* Question;  // as the window asks it
};

constexpr TClearTarget kTargets[] = {
    {"library", true, false, "Do you really want to delete all entries in library table?"},
    {"qsos", false, true, "Do you really want to delete all entries in QSO's table?"},
    {"both", true, true, "Do you really want to delete all entries in both tables?"},
};

QString Name(std::string_view name) {
  return QString::fromLatin1(name.data(), qsizetype(name.size()));
}

}  // namespace

int RunClearCommand(const QStringList& args, TCliStreams& io) {
  TSubcommandParser command(
      "clear",
      "Deletes every entry of the library table vhfmstr, of the QSO table vhfqsos, or of\n"
      "both; the tables stay. Asks first on a terminal; without one, --yes is required.\n"
      "Exit status: 0 done or declined, 1 the tables could not be emptied, 2 usage.",
      io);
  QCommandLineParser& parser = command.Parser();
  const QCommandLineOption yes(QStringList{"y", "yes"}, "Do not ask.");
  command.AddOptions({yes});
  parser.addPositionalArgument("TABLES", "library, qsos or both.", "library|qsos|both");
  auto usageError = [&](const QString& message) { return command.UsageError(message); };
  if (std::optional<int> status = command.Parse(args)) return *status;
  const QStringList words = parser.positionalArguments();
  if (words.size() != 1) return usageError("name one of library, qsos or both");
  const TClearTarget* target = nullptr;
  for (const TClearTarget& t : kTargets)
    if (words[0] == t.Name) target = &t;
  if (target == nullptr)
    return usageError(QString("unknown tables '%1' (library, qsos or both)").arg(words[0]));

  TProgramData data;
  try {
    data.UseProgramDirectory(ProgramDirectory(command.DataDir()));
    if (!QFileInfo(data.ProgramDir()).isDir())
      throw std::runtime_error(
          QString("no directory %1").arg(data.ProgramDir()).toLocal8Bit().toStdString());
    for (auto [wanted, table] :
         {std::pair{target->Library, kLibraryTableName}, std::pair{target->QSOs, kQSOTableName}}) {
      if (wanted && !QFileInfo::exists(data.ProgramDir() + Name(table) + ".dat"))
        throw std::runtime_error(QString("no table %1 in %2")
                                     .arg(Name(table), data.ProgramDir())
                                     .toLocal8Bit()
                                     .toStdString());
    }
  } catch (const std::exception& e) {
    io.Err("morvast clear: " + ErrorText(e.what()) + "\n");
    return kFailed;
  }

  if (!parser.isSet(yes)) {
    if (!io.InIsTerminal || !io.ReadLine)
      return usageError("standard input is not a terminal to ask on; give --yes to clear anyway");
    io.Err(QString("%1 (%2) [y/N] ").arg(target->Question, data.ProgramDir()));
    const std::optional<QString> answer = io.ReadLine();
    const QString a = answer ? answer->trimmed().toLower() : QString();
    if (a != "y" && a != "yes") {
      io.Err("morvast clear: nothing deleted\n");
      return 0;
    }
  }

  try {
    data.KeepPrivateDir();
    data.ConnectDatabase();
    if (const std::vector<TTableProblem> problems = data.CheckTables(); !problems.empty()) {
      io.Err(RepairNeededText("clear", problems, command.DataDir()));
      return kFailed;
    }
    const TEditCommands commands(data);
    QStringList done;
    if (target->Library)
      done << QString("%1 library entries deleted").arg(commands.ClearLibraryTable());
    if (target->QSOs) done << QString("%1 QSOs deleted").arg(commands.ClearQSOTable());
    io.Out("morvast clear: " + done.join(", ") + "\n");
    return 0;
  } catch (const std::exception& e) {
    io.Err("morvast clear: " + ErrorText(e.what()) + "\n");
    return kFailed;
  }
}

}  // namespace morvast
