/*
 * Runs SQL text statement by statement and offers the result of the last one as the rows of a
 * dataset. position_ marks where the current statement starts in the joined text, current_ holds
 * that statement as read, params_ its parameters and statement_ its prepared form. Execute and
 * OpenCursor both go through RunStatements, and Execute hands a result over to Open without
 * running the text twice. Attach marks record that a prepared statement or a cursor needs the
 * database, so statements are released before the marks are cleared. A master dataset can supply
 * parameter values and reopen the query when its row changes.
 */
#include "db/components/cairn_query.h"

#include "db/components/cairn_dataset_messages.h"
#include "db/components/cairn_messages.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_session.h"
#include "db/sql/query_statement.h"
#include "db/engine/data_directory.h"

namespace cairn {

// Hears the master dataset: a new row, a reopen or a refresh reopens an
// open query; the master going away unlinks it.
class TCairnQuery::TMasterLink : public TDataSetObserver {
 public:
  explicit TMasterLink(TCairnQuery& query) : query_(query) {}
  void DataSetEvent(TCairnDataSet& /*dataSet*/, TDataEvent event) override {
    // Just the pointer is dropped. If it stayed, the destructor or SetDataSource would later call
    // RemoveObserver on a destroyed dataset.
    if (event == TDataEvent::Destroying) {
      query_.dataSource_ = nullptr;
      return;
    }
    if (event == TDataEvent::Scroll || event == TDataEvent::DataSetChange) query_.MasterChanged();
  }

 private:
  TCairnQuery& query_;
};

TCairnQuery::TCairnQuery(TCairnComponent* owner) : TCairnDBDataSet(owner) {}

TCairnQuery::~TCairnQuery() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; the statement goes below.
  }
  // The link object belongs to this query, so the master must forget it before it is freed.
  if (dataSource_ && masterLink_) dataSource_->RemoveObserver(masterLink_.get());
  ReleaseStatement();
  ClearAttachMark(amStatementPrepared);
  ClearAttachMark(amCursorOpen);
}

std::string TCairnQuery::EngineVersion() const {
  return kEngineVersion;
}

// ---- SQL ----

void TCairnQuery::SetSQL(const std::vector<std::string>& lines) {
  // Setting the same lines again keeps the open rows and the prepared statement.
  if (lines == sql_) return;
  sql_ = lines;
  SQLChanged();
}

void TCairnQuery::SetSQLText(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  // The bound includes the end of the text, so "a\nb\n" gives "a", "b" and an empty line, which is
  // removed below. Empty text gives one empty line and is cleared to none.
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string line(text.substr(start, end - start));
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(std::move(line));
    start = end + 1;
  }
  if (!text.empty() && text.back() == '\n') lines.pop_back();
  if (text.empty()) lines.clear();
  SetSQL(lines);
}

std::string TCairnQuery::SQLText() const {
  std::string text;
  for (std::size_t i = 0; i < sql_.size(); ++i) {
    if (i) text += '\n';
    text += sql_[i];
  }
  return text;
}

void TCairnQuery::ClearSQL() {
  if (sql_.empty()) return;
  sql_.clear();
  SQLChanged();
}

void TCairnQuery::AddSQL(const std::string& line) {
  sql_.push_back(line);
  SQLChanged();
}

void TCairnQuery::SQLChanged() {
  // cursor_ was taken from the statement, so the rows are closed before the statement goes. The
  // position returns to 0 before reading, as an old offset means nothing in the new text.
  Close();
  ReleaseStatement();
  ClearAttachMark(amStatementPrepared);
  position_ = 0;
  ReadCurrentStatement(true);
}

void TCairnQuery::ReadCurrentStatement(bool collect) {
  current_ = ReadStatement(SQLText(), position_);
  // With parameter checking off, the program's own parameter list is left alone.
  if (!collect || !paramCheck_) return;
  TCairnParams fresh;
  for (const std::string& name : current_.Names) fresh.Add(name);
  fresh.TakeValuesFrom(params_);
  // The new list follows the order of names in the statement, which is the order values are bound
  // in. The old parameter objects are destroyed here, so references to them must not be kept
  // across a change of text.
  params_ = std::move(fresh);
}

// ---- Settings ----

void TCairnQuery::SetDatabaseName(std::string_view name) {
  CheckInactive();
  // A statement is prepared against the directory of its database, so it cannot be carried over to
  // another one.
  if (name != DatabaseName()) Unprepare();
  TCairnDBDataSet::SetDatabaseName(name);
}

void TCairnQuery::SetRequestLive(bool value) {
  CheckInactive();
  requestLive_ = value;
}

void TCairnQuery::SetMaxRowCount(std::int32_t value) {
  maxRowCount_ = value;
  if (statement_) statement_->SetMaxRowCount(value);
}

void TCairnQuery::SetReadOnly(bool value) {
  CheckInactive();
  readOnly_ = value;
}

void TCairnQuery::SetDataSource(TCairnDataSet* master) {
  if (master == dataSource_) return;
  // Follows the chain of masters to its end. If A reads from B and B from C, giving C the master A
  // walks A, B, C and meets this query. The check comes before any change, so a refused master
  // leaves the old link in place.
  for (TCairnDataSet* m = master; m != nullptr;) {
    if (m == this) RaiseDatabaseError(SCircularDataLink);
    auto* query = dynamic_cast<TCairnQuery*>(m);
    m = query ? query->DataSource() : nullptr;
  }
  if (dataSource_ && masterLink_) dataSource_->RemoveObserver(masterLink_.get());
  dataSource_ = master;
  if (master) {
    if (!masterLink_) masterLink_ = std::make_unique<TMasterLink>(*this);
    master->AddObserver(masterLink_.get());
  }
}

void TCairnQuery::MasterChanged() {
  if (!Active() || !dataSource_ || dataSource_->State() == TDataSetState::SetKey) return;
  DetachControls();
  // The guard attaches the controls again even when Close or Open throws.
  struct TAttach {
    TCairnQuery& query;
    ~TAttach() { query.AttachControls(); }
  } attach{*this};
  Close();
  Open();
}

void TCairnQuery::FillFromMaster() {
  if (!dataSource_ || !dataSource_->Active()) return;
  for (int i = 0; i < params_.Count(); ++i) {
    TCairnParam& p = params_.Items(i);
    // A parameter that is already bound keeps its value, so one set by the program or in
    // OnGetParams wins over a master field of the same name.
    if (p.Bound()) continue;
    if (TCairnField* field = dataSource_->FindField(p.Name())) {
      if (!p.DataType()) p.SetDataType(field->Kind());
      p.SetValue(field->Value());
    }
  }
}

// ---- Running ----

void TCairnQuery::PrepareStatement() {
  if (Active() && !handingOver_) RaiseDatabaseError(SDataSetOpen);
  std::string blank = current_.Text;
  if (blank.find_first_not_of(" \t\r\n") == std::string::npos) RaiseDatabaseError(SNoSQLStatement);
  TDataDirectory* directory = DataDirectory();
  // The statement stays local until Prepare succeeds, so a text that fails leaves statement_ as it
  // was.
  auto statement = std::make_unique<TQueryStatement>(
      TStatementDatabase{directory->Directory(), directory->InMemory()});
  statement->SetDirectory(directory);
  statement->RequestLive = requestLive_;
  statement->SetMaxRowCount(maxRowCount_);
  statement->ProgressStep = directory->Session().ProgressPercentStep();
  statement->Prepare(current_.Text);
  statement_ = std::move(statement);
}

void TCairnQuery::Prepare() {
  if (statement_) return;
  // While this mark is set, CloseCursor keeps the statement. A failed preparation takes the mark
  // back.
  SetAttachMark(amStatementPrepared);
  try {
    if (sql_.empty()) RaiseDatabaseError(SNoSQLStatement);
    PrepareStatement();
  } catch (...) {
    ClearAttachMark(amStatementPrepared);
    throw;
  }
}

void TCairnQuery::Unprepare() {
  Close();
  ReleaseStatement();
  ClearAttachMark(amStatementPrepared);
}

void TCairnQuery::CloseForDisconnect() {
  TCairnDBDataSet::CloseForDisconnect();
  // A disconnect drops even a statement kept by Prepare, because its directory is going away.
  ReleaseStatement();
}

void TCairnQuery::ReleaseStatement() noexcept {
  statement_.reset();
}

const TCairnQuery::TAbortProgressEvent* TCairnQuery::ProgressEventFor(std::uint8_t kind) const {
  const TAbortProgressEvent* event = nullptr;
  switch (kind) {
    case skSelect:
    case skInsert:
    case skUpdate:
    case skDelete:
      event = &OnQueryProgress;
      break;
    case skAlterTable:
      event = &OnAlterProgress;
      break;
    case skOptimizeTable:
      event = &OnOptimizeProgress;
      break;
    case skExportTable:
      event = &OnExportProgress;
      break;
    case skImportTable:
      event = &OnImportProgress;
      break;
    case skVerifyTable:
      event = &OnVerifyProgress;
      break;
    case skRepairTable:
      event = &OnRepairProgress;
      break;
    case skUpgradeTable:
      event = &OnUpgradeProgress;
      break;
    case skCreateIndex:
      event = &OnIndexProgress;
      break;
    default:
      break;
  }
  // Null also stands for an event without a handler, so no progress callback is installed for it.
  return event && *event ? event : nullptr;
}

void TCairnQuery::RunStatements() {
  rowsAffected_ = 0;
  executionTime_ = 0;
  bool startedTransaction = false;
  bool several = false;
  // Undoes a transaction that this run started and that is still open; one begun by the caller is
  // left alone.
  auto rollbackOwn = [&] {
    TDataDirectory* directory = DataDirectory();
    if (startedTransaction && directory && directory->InTransaction()) directory->Rollback();
  };
  for (;;) {
    bool stop = false;
    try {
      // A prepared statement of the current text is used as it is. A
      // statement that fails to prepare goes to OnQueryError as one that
      // fails to run.
      if (!statement_) PrepareStatement();
      // Both events and the master come before the values are read below, so what BeforeExecute
      // sets still reaches the statement.
      if (!params_.Empty() && OnGetParams) OnGetParams(*this);
      FillFromMaster();
      if (BeforeExecute) BeforeExecute(*this);

      const std::uint8_t kind = statement_->Kind();
      if (const TAbortProgressEvent* event = ProgressEventFor(kind)) {
        statement_->Progress = [this, event](int percent, bool* abort) {
          bool stop = false;
          (*event)(*this, percent, stop);
          // Written only to stop, so an abort already set is not cleared.
          if (stop) *abort = true;
        };
      }
      // Only a START TRANSACTION that succeeded marks the transaction as
      // this execution's: a failed one (one already open) must not roll
      // back the caller's transaction.
      if (kind == skRollback || kind == skCommit) startedTransaction = false;

      std::vector<TSqlValue> values;
      values.reserve(std::size_t(params_.Count()));
      for (int i = 0; i < params_.Count(); ++i) values.push_back(params_.Items(i).SqlValue());
      statement_->BindParameters(values);
      try {
        statement_->Execute();
      } catch (...) {
        // A failed statement may have done part of its work, so its rows and time join the totals
        // before the error goes on.
        rowsAffected_ += statement_->RowCount;
        executionTime_ += statement_->ExecutionTime;
        throw;
      }
      rowsAffected_ += statement_->RowCount;
      executionTime_ += statement_->ExecutionTime;
      if (kind == skStartTransaction) startedTransaction = true;
    } catch (const std::exception& e) {
      if (!OnQueryError) {
        rollbackOwn();
        throw;
      }
      bool abort = false;
      OnQueryError(*this, e, abort);
      // Without an abort the error counts as handled and the script goes on with the next
      // statement.
      if (abort) {
        rollbackOwn();
        stop = true;
      }
    }
    // Also runs after a statement whose error went to OnQueryError, aborted or not.
    if (AfterExecute) AfterExecute(*this);
    if (stop || current_.AtEnd) break;
    position_ = current_.Next;
    ReadCurrentStatement(true);
    if (current_.Text.find_first_not_of(" \t\r\n") == std::string::npos) break;
    several = true;
    // Released only once another statement is known to follow. In "SELECT ...;" with blanks after
    // it, the SELECT therefore keeps its result cursor.
    ReleaseStatement();
  }
  if (statement_ && statement_->ResultCursor && statement_->ResultCursor->ReadOnly())
    readOnly_ = true;
  if (several) {
    position_ = 0;
    ReadCurrentStatement(true);
  }
}

void TCairnQuery::Execute() {
  CheckInactive();
  SetAttachMark(amCursorOpen);
  try {
    if (sql_.empty()) RaiseDatabaseError(SNoSQLStatement);
    RunStatements();
    if (statement_ && statement_->ResultCursor) {
      // The result becomes the dataset's rows without running again.
      handingOver_ = true;
      // Clears the flag even when Open throws; otherwise a later Open would skip running the text.
      struct TReset {
        bool& flag;
        ~TReset() { flag = false; }
      } reset{handingOver_};
      Open();
      return;
    }
  } catch (...) {
    ReleaseStatement();
    ClearAttachMark(amStatementPrepared);
    ClearAttachMark(amCursorOpen);
    throw;
  }
  // Without a result nothing is kept, not even a statement made by an earlier Prepare.
  ReleaseStatement();
  ClearAttachMark(amStatementPrepared);
  ClearAttachMark(amCursorOpen);
}

void TCairnQuery::OpenCursor() {
  SetAttachMark(amCursorOpen);
  try {
    if (!handingOver_) {
      if (sql_.empty()) RaiseDatabaseError(SNoSQLStatement);
      RunStatements();
    }
    // The text has already run by now: an UPDATE opened this way takes effect and then fails here
    // for lack of rows.
    if (!statement_ || !statement_->ResultCursor) RaiseDatabaseError(SNoTableHandle);
    cursor_ = statement_->ResultCursor;
  } catch (...) {
    // Takes back the mark set above, and the statement too unless Prepare holds it.
    CloseCursor();
    throw;
  }
}

void TCairnQuery::CloseCursor() noexcept {
  cursor_ = nullptr;
  // The next Open prepares and runs the text again. The statement goes
  // before the mark, whose clearing may release the database.
  if (!(AttachMarks() & (1u << amStatementPrepared))) ReleaseStatement();
  ClearAttachMark(amCursorOpen);
}

}  // namespace cairn
