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
#include "app/cli/subcommand_parser.h"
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
  TSubcommandParser command(name, description, io);
  QCommandLineParser& parser = command.Parser();
  const QCommandLineOption csv("csv", "Print CSV (RFC 4180) with a header line.");
  command.AddOptions({csv});
  const QString prefix = QString("morvast %1: ").arg(name);
  if (std::optional<int> status = command.Parse(args)) return *status;
  if (!parser.positionalArguments().isEmpty())
    return command.UsageError(
        QString("unexpected argument '%1'").arg(parser.positionalArguments()[0]));

  try {
    const QString dir = ProgramDirectory(command.DataDir());
    RequireTables(dir, {table});
    TProgramData data;
    data.UseProgramDirectory(dir);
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
