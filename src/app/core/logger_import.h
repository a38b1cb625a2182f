// The logger import behind "Import" > "From VHF - Pelgrano" and
// "morvast import LOG.vhf": copies the QSOs of Pelgrano logs into vhfqsos.
//
// A Pelgrano log is a ".vhf" file beside which the logger keeps its QSO
// table, a table of this engine with the same name and the extension
// ".dat". The ".vhf" itself is not read. One INSERT ... SELECT per log, run
// on the QSO view's query QueryQSOs (which is left closed), copies each
// distinct Call, Received_WWL, Date and Band with QSO_points > 0, except
// the QSOs of a callsign of which any one QSO is already in vhfqsos with
// the same callsign, locator, date and band: a log imported twice adds
// nothing the second time.
//
// Both tables are named by their paths in double quotes. A path the quoted
// form cannot hold as it is — a control character, a backslash or colon
// (which the engine takes as separators), a directory named Memory (the
// in-memory database) — is refused with an error naming the file before
// its statement runs; a double quote is doubled, as the SQL lexer reads it.
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace morvast {

class TProgramData;

// A path that cannot be put into a statement.
class ELoggerPathError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The path as a quoted table name of the SQL dialect (file-name encoding);
// throws ELoggerPathError naming the file when it cannot be one.
std::string QuotedTablePath(const QString& path);

// The statement of one log, line by line: target and source are quoted
// paths (QuotedTablePath).
std::vector<std::string> LoggerImportSQL(const std::string& target, const std::string& source);

// The logger table beside a log: the name with its extension replaced by
// ".dat" (or ".dat" added when it has none).
QString LoggerTableOf(const QString& logFile);

// Whether a file name is a logger log (extension ".vhf", any case).
bool IsLoggerLog(const QString& fileName);

struct TLoggerFileReport {
  QString FileName;
  // False: the log or its ".dat" does not exist, and nothing was run.
  bool Imported = false;
  int Added = 0;  // rows copied
};

struct TLoggerImportCallbacks {
  // Before file index (0-based) of count: the window's gauge and messages.
  std::function<void(int index, int count)> FileStarting;
  // After every selected file, imported or skipped.
  std::function<void(const TLoggerFileReport& report)> FileDone;
};

// Imports the logs in order; missing files are skipped. A failing
// statement passes on (the logs before it stay imported). QueryQSOs is
// left closed; the caller reopens the view.
std::vector<TLoggerFileReport> ImportLoggerLogs(TProgramData& data, const QStringList& files,
                                                const TLoggerImportCallbacks& callbacks = {});

}  // namespace morvast
