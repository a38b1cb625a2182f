// morvast import [--data-dir DIR] [--keep-going] [--tolerant] [--json] FILE...
//
// Imports EDI logs and Pelgrano logger logs (".vhf", with their ".dat"
// table beside them) into vhfqsos with the window's import code. Per file one
// line (records read, QSOs added, already present, without points; or the
// fault with its line), then a line with the totals; --json prints the same
// as one JSON object instead. A progress line goes to standard error when it
// is a terminal. Exit status: 0 every file imported, 1 a file was rejected or
// failed (or the tables could not be opened, or one needs repair: see
// repair_hint.h), 2 a usage error.
#include <QCommandLineParser>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <exception>

#include "app/cli/command_line.h"
#include "app/cli/repair_hint.h"
#include "app/cli/subcommand_parser.h"
#include "app/cli/subcommands.h"
#include "app/core/edi_import.h"
#include "app/core/error_text.h"
#include "app/core/logger_import.h"
#include "app/core/program_data.h"

namespace morvast {

namespace {

// Appended QSOs are committed in batches of this many (and at the end of
// each file).
constexpr int kCommitInterval = 1000;

// Counters for the whole run: the first row counts files by outcome, the second sums the record
// counts of their reports.
struct TTotals {
  int Files = 0, Imported = 0, Rejected = 0, Failed = 0, NotRead = 0;
  int RecordsRead = 0, Added = 0, AlreadyPresent = 0, WithoutPoints = 0, Skipped = 0;
};

// Adds up the reports of all files given, including those not reached.
TTotals TotalsOf(const std::vector<TEdiFileReport>& reports) {
  TTotals t;
  for (const TEdiFileReport& r : reports) {
    ++t.Files;
    switch (r.Status) {
      case TEdiFileStatus::Imported:
        ++t.Imported;
        break;
      case TEdiFileStatus::Rejected:
        ++t.Rejected;
        break;
      case TEdiFileStatus::Failed:
      // A missing file counts as failed, so both lead to exit status 1.
      case TEdiFileStatus::Missing:
        ++t.Failed;
        break;
      case TEdiFileStatus::NotRead:
        ++t.NotRead;
        break;
    }
    // Added whatever the status, so records read before a fault are in the totals as well.
    t.RecordsRead += r.RecordsRead;
    t.Added += r.Added;
    t.AlreadyPresent += r.AlreadyPresent;
    t.WithoutPoints += r.WithoutPoints;
    t.Skipped += int(r.Skipped.size());
  }
  return t;
}

QString Counts(int read, int added, int present, int withoutPoints) {
  return QString("%1 records read, %2 QSOs added, %3 already present, %4 without points")
      .arg(read)
      .arg(added)
      .arg(present)
      .arg(withoutPoints);
}

// What a logger log's report says: the QSOs its statement copied.
bool IsLoggerReport(const TEdiFileReport& r) {
  return IsLoggerLog(r.FileName);
}

// Builds the text line for one file. Imported files list what was taken and what was passed over,
// faults give the status, the place and the reason.
QString ReportLine(const TEdiFileReport& r) {
  QString line = r.FileName + ": ";
  // ImportLoggerLog knows only the number of QSOs added, so the other counts would say nothing
  // here. A logger log that failed goes on to the switch like an EDI log.
  if (IsLoggerReport(r) && r.Status == TEdiFileStatus::Imported)
    return line + QString("logger log, %1 QSOs added\n").arg(r.Added);
  const QString counts = Counts(r.RecordsRead, r.Added, r.AlreadyPresent, r.WithoutPoints);
  switch (r.Status) {
    case TEdiFileStatus::Imported: {
      line += counts;
      QStringList leniencies;
      for (int i = 0; i < kEdiLeniencyCount; ++i)
        if (r.Leniencies[std::size_t(i)] > 0)
          leniencies << QString("%1 %2")
                            .arg(EdiLeniencyText(TEdiLeniency(i)))
                            .arg(r.Leniencies[std::size_t(i)]);
      if (!leniencies.isEmpty()) line += "; leniencies: " + leniencies.join(", ");
      if (!r.Skipped.empty()) {
        QStringList skipped;
        for (const TEdiSkippedLine& s : r.Skipped)
          skipped << QString("%1 (%2)").arg(s.Line).arg(ErrorText(s.Reason.c_str()));
        line += "; skipped lines: " + skipped.join(", ");
      }
      break;
    }
    case TEdiFileStatus::NotRead:
      line += "not read (the import stopped at an earlier file)";
      break;
    // Reached by Rejected, Failed and Missing. The line number is left out when it is 0, and the
    // counts are left out when no record was read before the fault.
    default:
      line += EdiFileStatusName(r.Status);
      if (r.ErrorLine > 0) line += QString(" at line %1").arg(r.ErrorLine);
      line += ": " + r.Error;
      if (r.RecordsRead > 0) line += " (before it: " + counts + ")";
      break;
  }
  return line + "\n";
}

QString TotalsLine(const TTotals& t) {
  return QString("Total: %1 files, %2 imported, %3 rejected, %4 failed, %5 not read; ")
             .arg(t.Files)
             .arg(t.Imported)
             .arg(t.Rejected)
             .arg(t.Failed)
             .arg(t.NotRead) +
         Counts(t.RecordsRead, t.Added, t.AlreadyPresent, t.WithoutPoints) +
         QString(", %1 lines skipped\n").arg(t.Skipped);
}

// The keys "leniencies" and "skipped" are present even when empty, so a reader can rely on them;
// "error" and "line" appear only with an error text. Only leniencies that occurred at least once
// are listed.
QJsonObject JsonOf(const TEdiFileReport& r) {
  QJsonObject o;
  o["file"] = r.FileName;
  o["kind"] = IsLoggerReport(r) ? "logger" : "edi";
  o["status"] = EdiFileStatusName(r.Status);
  o["records_read"] = r.RecordsRead;
  o["added"] = r.Added;
  o["already_present"] = r.AlreadyPresent;
  o["without_points"] = r.WithoutPoints;
  QJsonObject leniencies;
  for (int i = 0; i < kEdiLeniencyCount; ++i)
    if (r.Leniencies[std::size_t(i)] > 0)
      leniencies[EdiLeniencyName(TEdiLeniency(i))] = r.Leniencies[std::size_t(i)];
  o["leniencies"] = leniencies;
  QJsonArray skipped;
  for (const TEdiSkippedLine& s : r.Skipped)
    skipped.append(QJsonObject{{"line", s.Line}, {"reason", ErrorText(s.Reason.c_str())}});
  o["skipped"] = skipped;
  if (!r.Error.isEmpty()) {
    o["error"] = r.Error;
    o["line"] = r.ErrorLine;
  }
  return o;
}

QString JsonReport(const std::vector<TEdiFileReport>& reports, const TTotals& t) {
  QJsonArray files;
  for (const TEdiFileReport& r : reports) files.append(JsonOf(r));
  const QJsonObject totals{{"files", t.Files},
                           {"imported", t.Imported},
                           {"rejected", t.Rejected},
                           {"failed", t.Failed},
                           {"not_read", t.NotRead},
                           {"records_read", t.RecordsRead},
                           {"added", t.Added},
                           {"already_present", t.AlreadyPresent},
                           {"without_points", t.WithoutPoints},
                           {"skipped", t.Skipped}};
  const QJsonObject report{{"files", files}, {"totals", totals}};
  // Compact form puts the whole report on a single line, ended by one newline.
  return QString::fromUtf8(QJsonDocument(report).toJson(QJsonDocument::Compact)) + "\n";
}

// A logger log as one file of the import's report.
TEdiFileReport ImportLoggerLog(TProgramData& data, const QString& file) {
  TEdiFileReport r;
  r.FileName = file;
  const QString table = LoggerTableOf(file);
  // Both files are tested before the import so that the message can name the one that is absent,
  // the log or the table beside it.
  if (!QFileInfo::exists(file)) {
    r.Status = TEdiFileStatus::Failed;
    r.Error = "Error: file " + QFileInfo(file).absoluteFilePath() + " does not exist";
  } else if (!QFileInfo::exists(table)) {
    r.Status = TEdiFileStatus::Failed;
    r.Error = "Error: the logger table " + QFileInfo(table).absoluteFilePath() +
              " beside the log does not exist";
  } else {
    // An exception becomes a Failed report instead of leaving the function, so --keep-going can go
    // on to the next file and the totals still get printed.
    try {
      const std::vector<TLoggerFileReport> done = ImportLoggerLogs(data, {file});
      r.Status = TEdiFileStatus::Imported;
      r.Added = done.front().Added;
      // No separate number of records read is available, so the added ones stand for it: 40 QSOs
      // added also show as 40 records read in the totals.
      r.RecordsRead = r.Added;
    } catch (const std::exception& e) {
      r.Status = TEdiFileStatus::Failed;
      r.Error = ErrorText(e.what());
    }
  }
  return r;
}

// Decides whether the loop in RunImportCommand stops. NotRead is no fault, as it only follows from
// an earlier one.
bool IsFault(TEdiFileStatus status) {
  return status == TEdiFileStatus::Rejected || status == TEdiFileStatus::Failed ||
         status == TEdiFileStatus::Missing;
}

}  // namespace

// Opens the tables once, then imports the files one after another, collecting one report for each,
// and derives the totals and the exit status from those reports.
int RunImportCommand(const QStringList& args, TCliStreams& io) {
  TSubcommandParser command(
      "import",
      "Imports EDI contest logs and Pelgrano logger logs (.vhf, with the logger's .dat table\n"
      "beside them) into the QSO table vhfqsos. Per file one line: records read,\n"
      "QSOs added, already present, without points, or the fault with its line; then the\n"
      "totals. Exit status: 0 every file imported, 1 a file was rejected or failed, 2 usage.",
      io);
  QCommandLineParser& parser = command.Parser();
  const QCommandLineOption keepGoing("keep-going", "Go on with the next file after a fault.");
  const QCommandLineOption tolerant(
      "tolerant", "Read logs whose header strays from the standard; report each leniency.");
  const QCommandLineOption json("json", "Print the report as one JSON object.");
  command.AddOptions({keepGoing, tolerant, json});
  parser.addPositionalArgument("FILE", "EDI logs (*.edi) and logger logs (*.vhf) to import.",
                               "FILE...");
  if (std::optional<int> status = command.Parse(args)) return *status;
  auto usageError = [&](const QString& message) { return command.UsageError(message); };
  const QStringList files = parser.positionalArguments();
  if (files.isEmpty()) return usageError("no files given");

  TProgramData data;
  try {
    data.UseProgramDirectory(ProgramDirectory(command.DataDir()));
    data.KeepPrivateDir();
    data.ConnectDatabase();
    // Comes before CheckTables so that the check covers newly made tables too. Nothing is imported
    // while any table has a problem.
    data.CreateMissingTables();
    const std::vector<TTableProblem> problems = data.CheckTables();
    if (!problems.empty()) {
      io.Err(RepairNeededText("import", problems, command.DataDir()));
      return 1;
    }
  } catch (const std::exception& e) {
    io.Err("morvast import: " + ErrorText(e.what()) + "\n");
    return 1;
  }

  TEdiImportOptions options;
  options.Mode = parser.isSet(tolerant) ? TEdiMode::Tolerant : TEdiMode::Strict;
  options.KeepGoing = parser.isSet(keepGoing);
  options.MissingFilesFail = true;
  options.CommitInterval = kCommitInterval;
  const bool asJson = parser.isSet(json);

  TEdiImportCallbacks callbacks;
  // Left unset when standard error is no terminal, so logs and pipes get no control sequences; the
  // loop tests for that before calling it. The index counts from 0, so the first of three files
  // shows as [1/3].
  if (io.ErrIsTerminal)
    callbacks.FileStarting = [&io](int index, int count, const QString& file) {
      io.Err(QString("\r\x1b[K[%1/%2] %3").arg(index + 1).arg(count).arg(file));
    };
  callbacks.FileDone = [&](const TEdiFileReport& report) {
    // Returns to the line's start and erases it, since the report line may go to the same terminal
    // and would otherwise be appended to the progress text.
    if (io.ErrIsTerminal) io.Err("\r\x1b[K");
    if (!asJson) io.Out(ReportLine(report));
  };

  // File by file in the order given: EDI logs through the EDI import,
  // logger logs through their statement.
  std::vector<TEdiFileReport> reports;
  // The loop calls the callbacks itself, for both kinds of log and with the index in the whole
  // list. Run sees one file at a time, so the copy it gets has these two removed to keep files
  // from being announced and reported twice.
  TEdiImportCallbacks ediCallbacks = callbacks;
  ediCallbacks.FileStarting = nullptr;
  ediCallbacks.FileDone = nullptr;
  bool stopped = false;
  try {
    // One import object serves all EDI logs of the run. An exception that leaves it ends the
    // command in the catch below, without totals, unlike a fault that comes back in a report.
    TEdiImport edi(data.TableQSOs(), options);
    for (qsizetype i = 0; i < files.size(); ++i) {
      TEdiFileReport r;
      r.FileName = files[i];
      // After a stop the remaining files still get a report holding just their name. This relies
      // on NotRead being the status a new report starts with.
      if (!stopped) {
        if (callbacks.FileStarting) callbacks.FileStarting(int(i), int(files.size()), files[i]);
        r = IsLoggerLog(files[i]) ? ImportLoggerLog(data, files[i])
                                  : edi.Run({files[i]}, ediCallbacks).front();
        if (callbacks.FileDone) callbacks.FileDone(r);
        // With three files and the second rejected, the third is not read unless --keep-going is
        // set; the totals then say 3 files, 1 imported, 1 rejected, 1 not read, and the status is
        // 1.
        stopped = IsFault(r.Status) && !options.KeepGoing;
      }
      reports.push_back(r);
    }
  } catch (const std::exception& e) {
    io.Err("morvast import: " + ErrorText(e.what()) + "\n");
    return 1;
  }
  const TTotals totals = TotalsOf(reports);
  if (asJson) {
    io.Out(JsonReport(reports, totals));
  } else {
    // FileDone was never called for these files, so their lines are printed here, after those of
    // the files that were tried. In JSON they are part of the report anyway.
    for (const TEdiFileReport& r : reports)
      if (r.Status == TEdiFileStatus::NotRead) io.Out(ReportLine(r));
    io.Out(TotalsLine(totals));
  }
  // Files not read need no test of their own: the loop stops only after a fault, and that fault is
  // already counted.
  return totals.Rejected + totals.Failed > 0 ? 1 : 0;
}

}  // namespace morvast
