/*
 * Turns EDI records into rows of the QSO table and a report per file. Run opens the table and
 * passes each file to ImportFile, which loads it whole and has TEdiReader call back for each
 * record; AddQSO then counts or appends it. batch_ points at the transaction local to ImportFile,
 * so that CommitBatch can count appended rows. Exceptions while a file is read or its rows are
 * written become a status and text in its report; one from opening the table reaches Run's caller.
 */
#include "app/core/edi_import.h"

#include <QFile>
#include <QFileInfo>
#include <exception>
#include <string>

#include "app/core/batch_transaction.h"
#include "app/core/error_text.h"
#include "app/core/qso_tables.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_table.h"

namespace morvast {

using cairn::TCairnTable;
using cairn::TDateValue;
using cairn::TFieldValue;

namespace {

constexpr const char* kLocateFields = "CallSign;WWL;Date;Band";

// Counts bytes, and a size of 0 means no limit: with size 3, "ABCD" becomes "ABC".
std::string CutTo(const std::string& text, std::uint16_t size) {
  return size > 0 && text.size() > size ? text.substr(0, size) : text;
}

// Missing is no fault, so a run goes on past a missing file even without KeepGoing.
bool IsFault(TEdiFileStatus status) {
  return status == TEdiFileStatus::Rejected || status == TEdiFileStatus::Failed;
}

// Commits (or, when that fails, rolls back) the open transaction of a file
// when the file ends, normally or not.

}  // namespace

const char* EdiFileStatusName(TEdiFileStatus status) {
  switch (status) {
    case TEdiFileStatus::Imported:
      return "imported";
    case TEdiFileStatus::Rejected:
      return "rejected";
    case TEdiFileStatus::Failed:
      return "failed";
    case TEdiFileStatus::Missing:
      return "missing";
    case TEdiFileStatus::NotRead:
      return "not read";
  }
  return "";
}

TEdiImport::TEdiImport(TCairnTable& qsos, TEdiImportOptions options)
    : qsos_(qsos), options_(options) {}

void TEdiImport::CommitBatch() {
  if (batch_) batch_->Written();
}

void TEdiImport::AddQSO(const TEdiQSO& qso, const std::string& band, TEdiFileReport& report) {
  if (qso.Points <= 0) {
    ++report.WithoutPoints;
    return;
  }
  // The order must match kLocateFields. The same cut values are searched for and appended, so a
  // later Locate finds what was stored.
  const std::vector<TFieldValue> values{
      CutTo(qso.Callsign, qsos_.Field(qso_fields::Callsign).Size()),
      CutTo(qso.WWL, qsos_.Field(qso_fields::WWL).Size()), TDateValue{qso.DayNumber},
      CutTo(band, qsos_.Field(qso_fields::Band).Size())};
  if (qsos_.Locate(kLocateFields, values)) {
    ++report.AlreadyPresent;
    return;
  }
  qsos_.AppendRow(values);
  ++report.Added;
  CommitBatch();
}

TEdiFileReport TEdiImport::ImportFile(const QString& fileName,
                                      const TEdiImportCallbacks& callbacks) {
  TEdiFileReport report;
  report.FileName = fileName;
  const QString fullName = QFileInfo(fileName).absoluteFilePath();
  if (!QFileInfo::exists(fileName)) {
    report.Status = options_.MissingFilesFail ? TEdiFileStatus::Failed : TEdiFileStatus::Missing;
    report.Error = "Error: file " + fullName + " does not exist";
    return report;
  }
  QFile file(fileName);
  if (!file.open(QIODevice::ReadOnly)) {
    report.Status = TEdiFileStatus::Failed;
    report.Error = "Error: cannot open file " + fullName + ": " + file.errorString();
    return report;
  }
  const QByteArray text = file.readAll();
  file.close();

  int line = 0;  // the record being added, for a table failure
  try {
    // With CommitInterval 0 the null database makes every call on the transaction do nothing.
    TBatchTransaction transaction(options_.CommitInterval > 0 ? qsos_.Database() : nullptr, {},
                                  options_.CommitInterval);
    batch_ = &transaction;
    // Declared after the transaction and so destroyed before it: batch_ is null again by the time
    // the transaction ends, on a throw as well.
    struct TForget {
      TBatchTransaction*& Batch;
      ~TForget() { Batch = nullptr; }
    } forget{batch_};
    TEdiReader reader(std::string_view(text.constData(), std::size_t(text.size())),
                      fullName.toStdString(), options_.Mode);
    const TEdiReadResult result = reader.Read([&](const TEdiQSO& qso) {
      // Set before AddQSO, so that a table failure is reported with the line of the record that
      // caused it.
      line = qso.Line;
      AddQSO(qso, reader.Band(), report);
      if (callbacks.RecordRead) callbacks.RecordRead();
    });
    // Committed here because the destructor swallows a failed commit; a throw at this point makes
    // the file Failed instead of Imported.
    transaction.Commit();
    report.RecordsRead = result.RecordsRead;
    report.Leniencies = result.Leniencies;
    report.Skipped = result.Skipped;
    report.Status = TEdiFileStatus::Imported;
  } catch (const EEdiError& e) {
    report.Status = TEdiFileStatus::Rejected;
    report.ErrorLine = e.Line();
    report.Error = ErrorText(e.what());
  } catch (const std::exception& e) {
    report.Status = TEdiFileStatus::Failed;
    report.ErrorLine = line;
    report.Error = ErrorText(e.what());
  }
  // After a throw there is no reader result, so the count comes from the outcomes: 5 added, 2
  // present and 1 without points give 8. A record whose append threw is not in it.
  if (report.Status != TEdiFileStatus::Imported)
    report.RecordsRead = report.Added + report.AlreadyPresent + report.WithoutPoints;
  return report;
}

std::vector<TEdiFileReport> TEdiImport::Run(const QStringList& files,
                                            const TEdiImportCallbacks& callbacks) {
  std::vector<TEdiFileReport> reports;
  reports.reserve(std::size_t(files.size()));
  // Every file gets a NotRead report first: if the second of three is rejected without KeepGoing,
  // the third keeps that status.
  for (const QString& f : files) {
    TEdiFileReport r;
    r.FileName = f;
    reports.push_back(r);
  }
  qsos_.Open();
  // Made only once Open has succeeded, so a failed Open leads to no Close.
  struct TCloseTable {
    TCairnTable& Table;
    ~TCloseTable() {
      try {
        Table.Close();
      } catch (...) {
        // Closing a table after a failure; the failure is what counts.
      }
    }
  } closeTable{qsos_};
  for (qsizetype i = 0; i < files.size(); ++i) {
    if (callbacks.FileStarting) callbacks.FileStarting(int(i), int(files.size()), files[i]);
    reports[std::size_t(i)] = ImportFile(files[i], callbacks);
    if (callbacks.FileDone) callbacks.FileDone(reports[std::size_t(i)]);
    if (IsFault(reports[std::size_t(i)].Status) && !options_.KeepGoing) break;
  }
  return reports;
}

}  // namespace morvast
