/*
 * Checks every option into a TExportOptions, opens the tables, has ExportLibrary build the whole
 * text in memory and only then sends it to the file or to out. Control runs in one direction:
 * usage errors return through one lambda before any table is touched, and later faults are thrown
 * and end in a single catch. The output stream carries nothing but the station file or the help
 * text, while summary and errors go to the error stream, so redirected output can be used as it
 * is.
 */
#include "app/cli/export_command.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QSaveFile>
#include <exception>

#include "app/cli/repair_hint.h"
#include "app/core/error_text.h"
#include "app/core/library_export.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"

namespace morvast {

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

QString FormatNames() {
  QStringList names;
  for (TExportFormat f : ExportFormats())
    names << QString::fromLatin1(ExportFormatName(f).data(), ExportFormatName(f).size());
  return names.join(", ");
}

// Writes the whole text or throws.
void WriteFile(const QString& path, const std::string& text) {
  // QSaveFile collects the data in a temporary file beside the target, so an existing file keeps
  // its contents until commit() replaces it. Leaving by a throw before that discards the temporary
  // file.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly))
    throw std::runtime_error(
        QString("cannot write %1: %2").arg(path, file.errorString()).toStdString());
  // The order matters: commit() is reached only when the full byte count was accepted, so a short
  // write never replaces the old file.
  if (file.write(text.data(), static_cast<qint64>(text.size())) !=
          static_cast<qint64>(text.size()) ||
      !file.commit())
    throw std::runtime_error(
        QString("cannot write %1: %2").arg(path, file.errorString()).toStdString());
}

}  // namespace

QString ExportUsageText() {
  return "Usage: morvast export [--data-dir DIR] --format FORMAT [--since YEAR] [--band BAND] "
         "[-o FILE]\n"
         "\n"
         "Writes the library as a contest logger's station file.\n"
         "\n"
         "  --data-dir DIR   read the tables in DIR instead of the program's directory\n"
         "  --format FORMAT  " +
         FormatNames() +
         "\n"
         "  --since YEAR     only stations last active in YEAR or later\n"
         "  --band BAND      only stations QRV on BAND (e.g. 144, 1.3G, \"432 MHz\")\n"
         "  -o FILE          write FILE instead of standard output\n"
         "  -h, --help       show this text\n";
}

int RunExportCommand(const QStringList& args, QTextStream& out, QTextStream& err) {
  return RunExportCommand(args, out, err, QDate::currentDate());
}

int RunExportCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                     const QDate& exportDate) {
  QCommandLineParser parser;
  const QCommandLineOption dataDir("data-dir", "", "DIR");
  const QCommandLineOption format("format", "", "FORMAT");
  const QCommandLineOption since("since", "", "YEAR");
  const QCommandLineOption band("band", "", "BAND");
  const QCommandLineOption output("o", "", "FILE");
  const QCommandLineOption help(QStringList{"h", "help"});
  parser.addOptions({dataDir, format, since, band, output, help});

  // Returns the status so that callers can write "return usageError(...)"; the message comes
  // first, then the full usage text.
  auto usageError = [&](const QString& message) {
    err << "morvast export: " << message << "\n\n" << ExportUsageText();
    err.flush();
    return kUsage;
  };
  // The parser takes the first list entry as the program name and skips it, so one is put before
  // args; without it the first real argument would be lost.
  if (!parser.parse(QStringList{"morvast export"} + args)) return usageError(parser.errorText());
  // Tested before the checks below, so "--help" alone gives 0 although --format is missing. An
  // unknown option beside it has already been refused by the parse.
  if (parser.isSet(help)) {
    out << ExportUsageText();
    out.flush();
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    return usageError(QString("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  // Repeated options are refused because value() would quietly take the last one. An empty value
  // is refused too: an empty --data-dir would otherwise fall through to the program's directory
  // further down.
  for (const QCommandLineOption* o : {&dataDir, &format, &since, &band, &output}) {
    if (parser.values(*o).size() > 1)
      return usageError(QString("option --%1 is given more than once").arg(o->names()[0]));
    if (parser.isSet(*o) && parser.value(*o).isEmpty())
      return usageError(QString("option --%1 needs a value").arg(o->names()[0]));
  }

  TExportOptions options;
  options.ExportDate = exportDate;
  if (!parser.isSet(format)) return usageError("option --format is required");
  const std::optional<TExportFormat> f = ExportFormatOf(parser.value(format).toStdString());
  if (!f)
    return usageError(
        QString("unknown format '%1' (formats: %2)").arg(parser.value(format), FormatNames()));
  options.Format = *f;
  if (parser.isSet(since)) {
    bool ok = false;
    const int year = parser.value(since).toInt(&ok);
    // ok is false for text that is no number and for one too large for int; 1 and 9999 are still
    // accepted, 0 and 10000 are not.
    if (!ok || year < 1 || year > 9999)
      return usageError(
          QString("option --since needs a year (1 to 9999), not '%1'").arg(parser.value(since)));
    options.SinceYear = year;
  }
  if (parser.isSet(band)) {
    // An unknown band must end here, since an empty BandValue is also what the options hold when
    // no --band was given.
    options.BandValue = BandValueOfName(parser.value(band).toStdString());
    if (!options.BandValue)
      return usageError(QString("unknown band '%1' (bands: 50 70 144 432 1.3G 2.3G 3.4G 5.7G "
                                "10G 24G 47G 76G 120G 144G 248G, or as the library names "
                                "them, e.g. \"1,3 GHz\")")
                            .arg(parser.value(band)));
  }

  QString dir = parser.value(dataDir);
  // Empty means --data-dir was not given. applicationDirPath() needs the application object, hence
  // the test for it first.
  if (dir.isEmpty()) {
    if (QCoreApplication::instance() == nullptr)
      return usageError("no --data-dir and no program directory to read the tables from");
    dir = QCoreApplication::applicationDirPath();
  }
  try {
    if (!QFileInfo(dir).isDir())
      throw std::runtime_error(QString("no directory %1").arg(dir).toStdString());
    TProgramData data;
    data.UseProgramDirectory(dir);
    const QString table = QString::fromLatin1(kLibraryTableName.data(),
                                              static_cast<qsizetype>(kLibraryTableName.size()));
    if (!QFileInfo::exists(data.ProgramDir() + table + ".dat"))
      throw std::runtime_error(QString("no library table vhfmstr in %1")
                                   .arg(QDir::toNativeSeparators(dir))
                                   .toStdString());
    data.KeepPrivateDir();
    data.ConnectDatabase();
    // Only the library is read.
    std::vector<TTableProblem> problems = data.CheckTables();
    // Faults in other tables do not stop an export: if only the QSO table has a problem, the list
    // becomes empty here and the export goes on.
    std::erase_if(problems, [&](const TTableProblem& p) { return p.Table != table; });
    if (!problems.empty()) {
      err << RepairNeededText("export", problems, parser.value(dataDir));
      err.flush();
      return kFailed;
    }
    const TExportResult result = ExportLibrary(data, options);
    if (parser.isSet(output)) {
      WriteFile(parser.value(output), result.Text);
    } else {
      // The text is plain ASCII, so the stream's encoding keeps every byte.
      out << QString::fromLatin1(result.Text.data(), static_cast<qsizetype>(result.Text.size()));
      out.flush();
    }
    err << "morvast export: " << SummaryText(result.Summary) << "\n";
    err.flush();
    return 0;
  } catch (const std::exception& e) {
    err << "morvast export: " << ErrorText(e.what()) << "\n";
    err.flush();
    return kFailed;
  }
}

}  // namespace morvast
