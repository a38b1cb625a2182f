// Pelgrano logger logs for the tests of the logger import, made with the
// engine: an empty ".vhf" file and beside it the logger's QSO table ".dat"
// with the five columns the import reads (Call, Received_WWL, Date, Band,
// QSO_points) among a few others of the logger's own.
#pragma once

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <string>
#include <vector>

#include "app/core/program_data.h"
#include "app/core/table_setup.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_session.h"
#include "db/components/cairn_table.h"
#include "db/types/date_time.h"

namespace loggerfixture {

struct TLogQSO {
  std::string Call;
  std::string WWL;
  int Year;
  unsigned Month;
  unsigned Day;
  std::string Band;
  int Points;
};

// Writes logFile (".vhf") and its table (".dat" beside it, with its index
// files) holding the QSOs. The session of data must be active.
inline void WriteLog(morvast::TProgramData& data, const QString& logFile,
                     const std::vector<TLogQSO>& qsos) {
  using namespace cairn;
  const QFileInfo info(logFile);
  QDir().mkpath(info.absolutePath());
  {
    QFile vhf(logFile);
    if (!vhf.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(logFile));
    vhf.write("Pelgrano log\r\n");
  }
  const std::string tableName = info.completeBaseName().toStdString();
  const morvast::TTableDef def{
      tableName,
      {
          {"Nr", ftInteger, 0, 0, false},
          {"Call", ftString, 0, 14, false},
          {"Sent_RST", ftString, 0, 3, false},
          {"Received_WWL", ftString, 0, 6, false},
          {"Date", ftDate, 0, 0, false},
          {"Time", ftTime, 0, 0, false},
          {"Band", ftString, 0, 8, false},
          {"QSO_points", ftInteger, 0, 0, false},
      },
      {},
  };
  TCairnComponent owner;
  TCairnDatabase database(&owner);
  database.SetDatabaseName("PelgranoLog");
  database.SetSessionName(data.Session().SessionName());
  database.SetDirectory(QFile::encodeName(info.absolutePath() + '/').toStdString());
  database.Open();
  database.DataDirectory()->CreateTable(morvast::CreateRequestOf(def));
  TCairnTable table(&owner);
  table.SetDatabaseName("PelgranoLog");
  table.SetSessionName(data.Session().SessionName());
  table.SetTableName(tableName);
  table.Open();
  std::int64_t nr = 0;
  for (const TLogQSO& q : qsos)
    table.AppendRow({++nr, q.Call, std::string("59"), q.WWL,
                     TDateValue{*DayNumberOf(q.Year, q.Month, q.Day)}, TFieldValue{}, q.Band,
                     std::int64_t(q.Points)});
  table.Close();
  database.Close();
}

}  // namespace loggerfixture
