/*
 * Builds and runs one INSERT ... SELECT per log on a query shared with the QSO view. For each file
 * the loop derives the neighbouring table's path, quotes it and puts it into the statement beside
 * the target, which is quoted once up front. A refused path or a failing statement throws out of
 * the loop, so the reports gathered so far are lost to the caller, while files that don't exist
 * only yield a report with Imported false.
 */
#include "app/core/logger_import.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "db/components/cairn_query.h"

namespace morvast {

namespace {

[[noreturn]] void Refuse(const QString& path, const QString& why) {
  throw ELoggerPathError(QString("The path \"%1\" cannot be named in the import statement: %2")
                             .arg(QDir::toNativeSeparators(path), why)
                             .toStdString());
}

}  // namespace

std::string QuotedTablePath(const QString& path) {
  for (const QChar c : path) {
    if (c.unicode() < 0x20 || c.unicode() == 0x7F) Refuse(path, "it holds a control character");
    if (c == '\\') Refuse(path, "it holds a backslash, which the engine reads as a separator");
    if (c == ':') Refuse(path, "it holds a colon, which the engine reads as a drive separator");
  }
  const QString directory = QFileInfo(path).path();
  // The cleaned directory is compared, so "/x/../memory/a.dat" is caught as well.
  if (QDir::cleanPath(directory).compare("/Memory", Qt::CaseInsensitive) == 0)
    Refuse(path, "its directory is the engine's name of the in-memory database");
  // Quotes are doubled in the encoded bytes: a"b.dat becomes "a""b.dat".
  std::string name = QFile::encodeName(path).toStdString();
  std::string quoted = "\"";
  for (const char c : name) {
    quoted += c;
    if (c == '"') quoted += '"';
  }
  return quoted + '"';
}

// Both names are pasted in unchanged, so they must arrive already quoted.
std::vector<std::string> LoggerImportSQL(const std::string& target, const std::string& source) {
  return {
      "INSERT INTO " + target + " (Callsign, WWL, Date, Band)",
      "SELECT DISTINCT Call, Received_WWL, Date, Band",
      "FROM " + source,
      "WHERE",
      "(Call not in",
      "  (SELECT Callsign FROM " + target + " as t1",
      "   INNER JOIN " + source + " as t2 ON",
      "     (Call=Callsign AND t1.WWL=t2.Received_WWL AND t1.Date=t2.Date AND t1.Band=t2.Band)",
      "  )",
      ") AND QSO_points>0",
  };
}

QString LoggerTableOf(const QString& logFile) {
  const QFileInfo info(logFile);
  // The dot is sought in the file name alone, so "/logs.d/may" gives "/logs.d/may.dat" and
  // "/logs/may.1.vhf" gives "/logs/may.1.dat".
  const QString name = info.fileName();
  const qsizetype dot = name.lastIndexOf('.');
  const QString stem = dot < 0 ? name : name.left(dot);
  const qsizetype slash = logFile.lastIndexOf('/');
  return (slash < 0 ? QString() : logFile.left(slash + 1)) + stem + ".dat";
}

bool IsLoggerLog(const QString& fileName) {
  return fileName.endsWith(".vhf", Qt::CaseInsensitive);
}

std::vector<TLoggerFileReport> ImportLoggerLogs(TProgramData& data, const QStringList& files,
                                                const TLoggerImportCallbacks& callbacks) {
  const QString table = QString::fromLatin1(kQSOTableName.data(), qsizetype(kQSOTableName.size()));
  // Quoted before the loop, so an unusable program directory throws before any callback runs.
  const std::string target = QuotedTablePath(data.ProgramDir() + table + ".dat");
  cairn::TCairnQuery& query = data.QueryQSOs();
  std::vector<TLoggerFileReport> reports;
  for (qsizetype i = 0; i < files.size(); ++i) {
    if (callbacks.FileStarting) callbacks.FileStarting(int(i), int(files.size()));
    TLoggerFileReport report;
    report.FileName = files[i];
    QString f = files[i];
    // A missing log keeps its own name, so the next test fails for it too.
    if (QFileInfo::exists(f)) f = LoggerTableOf(f);
    if (QFileInfo::exists(f)) {
      const std::string source = QuotedTablePath(QFileInfo(f).absoluteFilePath());
      query.Close();
      query.SetSQL(LoggerImportSQL(target, source));
      query.Execute();
      report.Imported = true;
      report.Added = query.RowsAffected();
    }
    reports.push_back(report);
    // The reference is good only during the call, as a later push_back may move the reports.
    if (callbacks.FileDone) callbacks.FileDone(reports.back());
  }
  return reports;
}

}  // namespace morvast
