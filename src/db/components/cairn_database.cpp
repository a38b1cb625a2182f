/*
 * Connects a named database to a session and opens its directory object there, or joins one that
 * another database of the session has open. The setters check names and refuse changes that would
 * not fit an open connection. Connecting resolves the session again and repeats the name check,
 * since either may have changed. A non-null directory_ is what counts as connected, and the
 * transaction methods pass their work on to that object.
 */
#include "db/components/cairn_database.h"

#include <algorithm>

#include "db/components/cairn_engine.h"
#include "db/components/cairn_messages.h"
#include "db/components/cairn_session.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/path_text.h"

namespace cairn {

// Only outer separators go: "/memory\" matches, while "a/Memory" does not. A name made only of
// separators becomes empty and does not match.
bool IsMemoryDatabaseName(std::string_view name) {
  auto isSeparator = [](char c) { return c == '/' || c == '\\'; };
  while (!name.empty() && isSeparator(name.front())) name.remove_prefix(1);
  while (!name.empty() && isSeparator(name.back())) name.remove_suffix(1);
  return SameText(name, kMemoryDatabaseName);
}

bool LooksLikePath(std::string_view name) {
  return name.find_first_of(":/\\") != std::string_view::npos;
}

TCairnDatabase::TCairnDatabase(TCairnComponent* owner) : TCairnComponent(owner) {
  auto* owningSession = dynamic_cast<TCairnSession*>(owner);
  session_ = owningSession ? owningSession : &DefaultSession();
  sessionName_ = session_->SessionName();
  session_->AddDatabase(this);
  keepConnection_ = true;
  // A session named automatically on the same owner gives its name.
  if (owner && !owningSession) {
    // The base constructor has already added this database to the list; the cast to a session
    // skips it.
    for (TCairnComponent* c : owner->Components()) {
      auto* s = dynamic_cast<TCairnSession*>(c);
      if (s && s->AutoSessionName()) {
        sessionName_ = s->SessionName();
        MoveToSession(s);
        break;
      }
    }
  }
}

TCairnDatabase::~TCairnDatabase() {
  try {
    Disconnect();
  } catch (...) {
    // A destructor cannot report; the directory object is released below
    // with the session at the latest.
  }
  // Comes after Disconnect, which still needs session_ to notify it and to close the directory.
  if (session_) session_->RemoveDatabase(this);
}

std::string TCairnDatabase::EngineVersion() const {
  return kEngineVersion;
}

// Changes the registration only; sessionName_ is left to the caller.
void TCairnDatabase::MoveToSession(TCairnSession* session) {
  if (session == session_) return;
  if (session_) session_->RemoveDatabase(this);
  session_ = session;
  if (session_) session_->AddDatabase(this);
}

// ---- Properties ----

void TCairnDatabase::SetDatabaseName(std::string_view nameIn) {
  std::string name = ToForwardSlashes(nameIn);
  // Compared after the slash conversion, so setting the current name again is accepted even while
  // connected.
  if (name == databaseName_) return;
  if (Connected()) RaiseDatabaseError(SDatabaseOpen);
  if (!name.empty() && !temporary_ && LooksLikePath(name))
    RaiseDatabaseError(SDatabaseNameInvalid, name);
  // Runs before the assignment, so a refused name leaves the old one in place.
  CheckNameClash(name);
  databaseName_ = std::move(name);
}

void TCairnDatabase::CheckNameClash(const std::string& name) {
  if (name.empty() || !session_) return;
  for (TCairnDatabase* other : session_->Databases()) {
    if (other == this || !SameText(other->databaseName_, name)) continue;
    // Two databases may have the same name when both share handles; Connect then lets them use one
    // directory object.
    if (other->handleShared_ && handleShared_) continue;
    if (!other->temporary_ || other->useCount_ > 0) RaiseDatabaseError(SDatabaseNameExists, name);
    // A temporary database nobody uses gives way.
    session_->FreeTemporaryDatabase(other);
    // Stops because a database unregisters itself when destroyed, which affects the session whose
    // list this loop walks.
    return;
  }
}

void TCairnDatabase::SetDirectory(std::string_view directoryIn) {
  std::string directory = ToForwardSlashes(directoryIn);
  if (Connected() && directory != directoryText_) RaiseDatabaseError(SDatabaseOpen);
  directoryText_ = std::move(directory);
}

void TCairnDatabase::SetRemoteDatabase(std::string_view name) {
  remoteDatabase_ = ToForwardSlashes(name);
}

void TCairnDatabase::SetHandleShared(bool value) {
  handleShared_ = value;
}

void TCairnDatabase::SetKeepConnection(bool value) {
  keepConnection_ = value;
  // With users left, the connection stays open here.
  if (!value && useCount_ == 0) SetConnected(false);
}

void TCairnDatabase::SetSessionName(std::string_view name) {
  if (Connected()) RaiseDatabaseError(SDatabaseOpen);
  sessionName_ = std::string(name);
  // An unknown session is no error yet: the name is kept, the registration stays as it was, and
  // Connect resolves the name later.
  if (TCairnSession* session = FindSession(sessionName_)) MoveToSession(session);
}

void TCairnDatabase::AutoSessionNameChanged(const std::string& sessionName) {
  // The comparison avoids the error SetSessionName raises on a connected database when the name
  // differs only in case or not at all.
  if (!SameText(sessionName_, sessionName)) SetSessionName(sessionName);
}

// ---- Connecting ----

void TCairnDatabase::SetConnected(bool connected) {
  if (connected == Connected()) return;
  if (connected)
    Connect();
  else
    Disconnect();
}

void TCairnDatabase::Connect() {
  // Runs before the checks, so the handler can still supply the database name, directory or
  // session name.
  if (beforeConnect_) beforeConnect_(*this);
  if (databaseName_.empty() && !temporary_) RaiseDatabaseError(SDatabaseNameMissing);
  TCairnSession& session = SessionByName(sessionName_);
  MoveToSession(&session);
  try {
    CheckNameClash(databaseName_);
  } catch (...) {
    // The clashing name is dropped, so a database that is not temporary needs a new name before it
    // can connect.
    databaseName_.clear();
    throw;
  }
  // Must precede the use of Core() below, which is dereferenced without a test.
  session.SetActive(true);

  TDataSession& core = *session.Core();
  if (handleShared_) {
    for (TCairnDatabase* other : session.Databases()) {
      if (other == this || !other->Connected() || !other->handleShared_ ||
          !SameText(other->databaseName_, databaseName_))
        continue;
      // The directory object is shared, and counted once more so that it
      // stays open for as long as either database is connected.
      TDataDirectory* lent = other->directory_;
      // Opens with the lender's name and directory; this database's own directoryText_ plays no
      // part.
      directory_ = core.OpenDatabase(lent->DatabaseName(), lent->Directory());
      shared_ = true;
      return;
    }
  }

  if (IsMemoryDatabaseName(databaseName_))
    directory_ = core.OpenDatabase(kMemoryDatabaseName, "");
  else
    directory_ = core.OpenDatabase("", directoryText_);
  session.Notify(deOpened, *this);
}

void TCairnDatabase::Disconnect() {
  if (!Connected()) return;
  if (session_) session_->Notify(deClosing, *this);
  // Works on a copy because each dataset detaches itself while closing, which changes dataSets_.
  // They close in reverse order of attachment, while directory_ is still set.
  std::vector<TCairnDataSetLink*> attached = dataSets_;
  for (auto it = attached.rbegin(); it != attached.rend(); ++it) (*it)->CloseForDisconnect();
  TDataDirectory* directory = directory_;
  // The state is cleared before the directory is closed, so this object counts as disconnected
  // even if CloseDatabase throws.
  directory_ = nullptr;
  shared_ = false;
  useCount_ = 0;
  if (session_ && session_->Core()) session_->Core()->CloseDatabase(directory);
}

// ---- Transactions ----

void TCairnDatabase::StartTransaction(const std::vector<std::string>& tables) {
  // Needed before the next test, because InTransaction is simply false without a directory and the
  // call below would then use a null pointer.
  if (!Connected()) RaiseDatabaseError(SDatabaseClosed);
  if (InTransaction()) RaiseDatabaseError(STransactionActive, databaseName_);
  directory_->StartTransaction(tables);
}

void TCairnDatabase::Commit(bool forceFlush) {
  if (!InTransaction()) RaiseDatabaseError(SNoTransaction, databaseName_);
  directory_->Commit(forceFlush);
}

void TCairnDatabase::Rollback() {
  if (!InTransaction()) RaiseDatabaseError(SNoTransaction, databaseName_);
  directory_->Rollback();
}

// Databases sharing a directory object see the same transaction, so one started through the first
// also blocks a start through the second.
bool TCairnDatabase::InTransaction() const {
  return directory_ && directory_->InTransaction();
}

// ---- Datasets ----

void TCairnDatabase::AttachDataSet(TCairnDataSetLink* dataSet) {
  // Attaching twice has no effect, so Disconnect closes a dataset once.
  if (std::find(dataSets_.begin(), dataSets_.end(), dataSet) == dataSets_.end())
    dataSets_.push_back(dataSet);
}

void TCairnDatabase::DetachDataSet(TCairnDataSetLink* dataSet) {
  dataSets_.erase(std::remove(dataSets_.begin(), dataSets_.end(), dataSet), dataSets_.end());
}

}  // namespace cairn
