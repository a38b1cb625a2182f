// The EDI import: reads EDI logs (edi_reader.h) into the QSO table vhfqsos
// and reports, per file, what it did. Used by the window's "Import" menu and
// by "morvast import"; it shows nothing itself and tells its caller through
// plain callbacks.
//
// For each QSO with points > 0: a Locate on Callsign;WWL;Date;Band with the
// values cut to the table's field sizes (exact, case-sensitive) and an
// AppendRow when there is no such row. Cutting first keeps a second import
// of a log with an over-long callsign from adding its QSOs again.
//
// A run opens TableQSOs, imports the files in order and closes it again,
// whether the run finishes or stops. A rejected or failed file stops the run
// unless KeepGoing is set; QSOs appended before a fault stay in the table.
// With CommitInterval > 0 the QSOs of a file are appended in a transaction
// committed every CommitInterval appended QSOs and at the end of the file;
// a fault commits what was appended before it, so what stays is the same as
// without batching.
#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <vector>

#include "app/core/edi_reader.h"

namespace cairn {
class TCairnTable;
}

namespace morvast {

class TBatchTransaction;

struct TEdiImportOptions {
  TEdiMode Mode = TEdiMode::Strict;
  bool KeepGoing = false;         // go on with the next file after a fault
  bool MissingFilesFail = false;  // false: a file that does not exist is skipped silently
  int CommitInterval = 0;         // 0: every QSO committed on its own
};

enum class TEdiFileStatus {
  Imported,
  Rejected,  // the log cannot be read (EEdiError)
  Failed,    // the file cannot be opened, or the table refused a change
  Missing,   // the file does not exist
  NotRead,   // the run stopped before this file
};

const char* EdiFileStatusName(TEdiFileStatus status);

struct TEdiFileReport {
  QString FileName;  // as given
  TEdiFileStatus Status = TEdiFileStatus::NotRead;
  int RecordsRead = 0;  // = Added + AlreadyPresent + WithoutPoints + Skipped.size()
  int Added = 0;
  int AlreadyPresent = 0;
  int WithoutPoints = 0;
  std::array<int, kEdiLeniencyCount> Leniencies{};
  std::vector<TEdiSkippedLine> Skipped;
  int ErrorLine = 0;  // 0: the fault belongs to no line
  QString Error;
};

struct TEdiImportCallbacks {
  // Before file index (0-based) of count.
  std::function<void(int index, int count, const QString& fileName)> FileStarting;
  // After every record: a window lets pending messages run here.
  std::function<void()> RecordRead;
  std::function<void(const TEdiFileReport& report)> FileDone;
};

class TEdiImport {
 public:
  // The table must be closed, with the fields Callsign, WWL, Date, Band.
  TEdiImport(cairn::TCairnTable& qsos, TEdiImportOptions options);

  // Imports the files in order; one report per file (NotRead for the files
  // after a stop). Opening or closing the table may throw.
  std::vector<TEdiFileReport> Run(const QStringList& files,
                                  const TEdiImportCallbacks& callbacks = {});

  // One file into the open table.
  TEdiFileReport ImportFile(const QString& fileName, const TEdiImportCallbacks& callbacks = {});

 private:
  void AddQSO(const TEdiQSO& qso, const std::string& band, TEdiFileReport& report);
  void CommitBatch();

  cairn::TCairnTable& qsos_;
  TEdiImportOptions options_;
  TBatchTransaction* batch_ = nullptr;  // the file's transaction while one is read
};

}  // namespace morvast
