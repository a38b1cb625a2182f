#include "db/components/cairn_db_dataset.h"

#include <utility>

#include "db/components/cairn_engine.h"
#include "db/components/cairn_session.h"
#include "db/engine/path_text.h"

namespace cairn {

TCairnDBDataSet::TCairnDBDataSet(TCairnComponent* owner) : TCairnDataSet(owner) {
  // A session named automatically on the same owner gives its name.
  if (owner) {
    for (TCairnComponent* c : owner->Components()) {
      auto* s = dynamic_cast<TCairnSession*>(c);
      if (s && s->AutoSessionName()) sessionName_ = s->SessionName();
    }
  }
}

TCairnDBDataSet::~TCairnDBDataSet() {
  // Subclasses close first; a mark left now still releases the database.
  for (TAttachMark mark :
       {amCursorOpen, amStatementPrepared, amReadingFieldDefs, amReadingIndexDefs})
    ClearAttachMark(mark);
}

void TCairnDBDataSet::SetDatabaseName(std::string_view name) {
  CheckInactive();
  databaseName_ = ToForwardSlashes(name);
}

void TCairnDBDataSet::SetSessionName(std::string_view name) {
  CheckInactive();
  sessionName_ = std::string(name);
}

void TCairnDBDataSet::AutoSessionNameChanged(const std::string& sessionName) {
  if (!Active()) sessionName_ = sessionName;
}

TDataDirectory* TCairnDBDataSet::DataDirectory() const {
  return database_ ? database_->DataDirectory() : nullptr;
}

void TCairnDBDataSet::SetAttachMark(TAttachMark mark) {
  const std::uint8_t bit = std::uint8_t(1u << mark);
  if (marks_ & bit) return;
  if (marks_ == 0) {
    TCairnSession& session = SessionByName(sessionName_);
    TCairnDatabase* database = session.UseDatabase(databaseName_, this);
    session_ = &session;
    database_ = database;
    database_->AttachDataSet(this);
  }
  marks_ |= bit;
}

void TCairnDBDataSet::ClearAttachMark(TAttachMark mark) noexcept {
  const std::uint8_t bit = std::uint8_t(1u << mark);
  if (!(marks_ & bit)) return;
  marks_ &= std::uint8_t(~bit);
  if (marks_ != 0 || database_ == nullptr) return;
  TCairnDatabase* database = std::exchange(database_, nullptr);
  TCairnSession* session = std::exchange(session_, nullptr);
  database->DetachDataSet(this);
  if (disconnecting_) return;
  try {
    if (database->Session() == session && session) session->ReleaseDatabase(database);
  } catch (...) {
    // Releasing may disconnect; a failure there leaves the database to its
    // session, which closes it at deactivation at the latest.
  }
}

void TCairnDBDataSet::CloseForDisconnect() {
  disconnecting_ = true;
  try {
    Close();
  } catch (...) {
  }
  // Whatever Close did, nothing of the database stays in use here.
  for (TAttachMark mark :
       {amCursorOpen, amStatementPrepared, amReadingFieldDefs, amReadingIndexDefs})
    ClearAttachMark(mark);
  disconnecting_ = false;
}

}  // namespace cairn
