// morvast view [--data-dir DIR] [--csv]
// morvast library [--data-dir DIR] [--csv]
//
// Print the grouped QSO view (Callsign, WWL, Date, Band, QSOs) or the
// library (Call, WWL, Last active, QRV) of a data directory: an aligned
// table, or CSV with a header line (RFC 4180) with --csv. They change no
// table; a window may be open on the same directory. Exit status: 0 done,
// 1 the tables could not be read, 2 a usage error.
#include <QCommandLineParser>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <exception>
#include <functional>

#include "app/cli/command_line.h"
#include "app/cli/subcommands.h"
#include "app/core/error_text.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "app/core/table_listing.h"

namespace morvast {

namespace {

int RunListCommand(const char* name, const char* description, std::string_view table,
                   const std::function<TListing(TProgramData&)>& list, const QStringList& args,
                   TCliStreams& io) {
  QCommandLineParser parser;
  parser.setApplicationDescription(description);
  const QCommandLineOption dataDir("data-dir", "The directory of the tables.", "DIR");
  const QCommandLineOption csv("csv", "Print CSV (RFC 4180) with a header line.");
  const QCommandLineOption help(QStringList{"h", "help"}, "Show this text.");
  parser.addOptions({dataDir, csv, help});
  const QString prefix = QString("morvast %1: ").arg(name);
  auto helpText = [&] {
    QString text = parser.helpText();
    text.replace(QRegularExpression("^Usage: \\S*"), QString("Usage: morvast %1").arg(name));
    return text.endsWith('\n') ? text : text + '\n';
  };
  auto usageError = [&](const QString& message) {
    io.Err(prefix + message + "\n\n" + helpText());
    return 2;
  };
  if (!parser.parse(QStringList{"morvast"} + args)) return usageError(parser.errorText());
  if (parser.isSet(help)) {
    io.Out(helpText());
    return 0;
  }
  if (!parser.positionalArguments().isEmpty())
    return usageError(QString("unexpected argument '%1'").arg(parser.positionalArguments()[0]));
  if (parser.values(dataDir).size() > 1)
    return usageError("option --data-dir is given more than once");
  if (parser.isSet(dataDir) && parser.value(dataDir).isEmpty())
    return usageError("option --data-dir needs a directory");

  try {
    const QString dir = ProgramDirectory(parser.value(dataDir));
    if (!QFileInfo(dir).isDir())
      throw std::runtime_error(
          QString("no directory %1").arg(QDir::toNativeSeparators(dir)).toStdString());
    TProgramData data;
    data.UseProgramDirectory(dir);
    const QString tableName =
        QString::fromLatin1(table.data(), static_cast<qsizetype>(table.size()));
    if (!QFileInfo::exists(data.ProgramDir() + tableName + ".dat"))
      throw std::runtime_error(
          QString("no table %1 in %2").arg(tableName, QDir::toNativeSeparators(dir)).toStdString());
    data.KeepPrivateDir();
    data.ConnectDatabase();
    const TListing listing = list(data);
    io.Out(parser.isSet(csv) ? CsvText(listing) : AlignedText(listing));
    return 0;
  } catch (const std::exception& e) {
    io.Err(prefix + ErrorText(e.what()) + "\n");
    return 1;
  }
}

}  // namespace

int RunViewCommand(const QStringList& args, TCliStreams& io) {
  return RunListCommand(
      "view",
      "Prints the grouped QSO view: one row per callsign, locator and band with the date of\n"
      "the latest QSO and the number of QSOs, as an aligned table or as CSV.",
      kQSOTableName, &QSOViewListing, args, io);
}

int RunLibraryCommand(const QStringList& args, TCliStreams& io) {
  return RunListCommand(
      "library",
      "Prints the library: callsign, locator, last active year and the bands QRV, as an\n"
      "aligned table or as CSV.",
      kLibraryTableName, &LibraryListing, args, io);
}

}  // namespace morvast
