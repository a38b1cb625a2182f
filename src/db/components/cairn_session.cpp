/*
 * Manages one engine session and the databases that datasets reach through it by name. The engine
 * settings live in members here; a setter passes a change on when core_ exists, and Activate sends
 * the stored values to each new engine session. Deactivate takes the databases down before it
 * frees the engine session. databases_ holds plain pointers, while temporaries_ owns the databases
 * made by UseDatabase. UseDatabase raises a database's use count and ReleaseDatabase lowers it,
 * and the count at zero lets the database be disconnected or freed.
 */
#include "db/components/cairn_session.h"

#include <algorithm>

#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_messages.h"
#include "db/engine/path_text.h"

namespace cairn {

std::function<bool(TCairnSession&)> TCairnSession::PasswordDialog;

TCairnSession::TCairnSession(TCairnComponent* owner)
    : TCairnComponent(owner), engine_(&CairnEngine()) {
  if (owner) {
    for (TCairnComponent* c : owner->Components()) {
      // The check comes before RegisterSession: when a constructor throws, the destructor does not
      // run, so an earlier registration would leave the engine with a dangling pointer.
      auto* other = dynamic_cast<TCairnSession*>(c);
      if (other && other != this && other->autoSessionName_) RaiseDatabaseError(SAutoSessionExists);
    }
  }
  engine_->RegisterSession(this);
}

// Temporary databases are destroyed while this object is still whole. Databases that remain in the
// list are owned elsewhere and may outlive the session, so their back pointers are cleared. The
// automatic number is returned before the session is unregistered.
TCairnSession::~TCairnSession() {
  try {
    SetActive(false);
  } catch (...) {
    // A destructor cannot report; the engine session is gone either way.
  }
  temporaries_.clear();
  for (TCairnDatabase* database : databases_) database->session_ = nullptr;
  databases_.clear();
  if (engine_) {
    if (autoSessionNumber_ >= 0) engine_->ReleaseAutoSessionNumber(autoSessionNumber_);
    engine_->UnregisterSession(this);
  }
}

std::string TCairnSession::EngineVersion() const {
  return kEngineVersion;
}

bool TCairnSession::IsDefaultSession() const {
  // The default session is recognised by its address, as the first of the engine's own sessions;
  // its name plays no part.
  return engine_ && !engine_->ownSessions_.empty() && engine_->ownSessions_.front().get() == this;
}

void TCairnSession::CheckInactive() const {
  if (Active()) RaiseDatabaseError(SSessionActive);
}

void TCairnSession::SetName(std::string_view name) {
  // An automatic session name is built from the component name, so a rename would also change the
  // name of an active session. Checking before the base class stores the name leaves both
  // unchanged on refusal.
  if (autoSessionName_ && Active()) RaiseDatabaseError(SSessionActive);
  TCairnComponent::SetName(name);
  if (autoSessionName_) ApplyAutoSessionName();
}

// ---- Activation ----

void TCairnSession::SetActive(bool active) {
  if (active == Active()) return;
  if (active)
    Activate();
  else
    Deactivate();
}

// Remote sessions are refused before anything is started. OnStartup runs before the engine session
// exists, so whatever it sets on this component is still picked up by the settings sent below.
void TCairnSession::Activate() {
  if (!engine_) RaiseDatabaseError(SEngineFreed);
  if (sessionType_ == stRemote) {
    if (engine_->EngineType() == etServer) RaiseDatabaseError(SRemoteSessionServerEngine);
    RaiseDatabaseError(SRemoteSessionUnavailable);
  }
  engine_->SetActive(true);
  if (onStartup_) onStartup_(*this);
  // Tested only after OnStartup, which lets that handler supply the name.
  if (sessionName_.empty()) RaiseDatabaseError(SSessionNameMissing);
  // Without the test for the default session, activating it would call itself again before core_
  // is set.
  if (!IsDefaultSession()) DefaultSession().SetActive(true);
  if (Active()) return;  // OnStartup may have activated it already

  core_ = engine_->Core().CreateSession();
  try {
    core_->SetPrivateDirectory(privateDir_);
    core_->SetStrictChangeDetection(strictChangeDetection_);
    core_->SetForceBufferFlush(forceBufferFlush_);
    core_->SetLockRetryCount(lockRetryCount_);
    core_->SetLockWaitTime(lockWaitTime_);
    core_->SetLockProtocol(lockProtocol_);
    core_->SetProgressSteps(progressSteps_);
    core_->SetPasswordCallback(&TCairnSession::AskPassword, this);
    core_->SetPasswordCallbackEnabled(true);
  } catch (...) {
    // core_ is already set here, so Deactivate frees the partly configured engine session. It also
    // runs OnShutdown, which therefore can follow a failed activation.
    Deactivate();
    throw;
  }
}

void TCairnSession::Deactivate() {
  // Works on a copy, since disconnecting or freeing a database may change databases_ during the
  // loop. The order is last added, first closed.
  std::vector<TCairnDatabase*> databases = databases_;
  for (auto it = databases.rbegin(); it != databases.rend(); ++it) {
    TCairnDatabase* database = *it;
    if (database->temporary_)
      FreeTemporaryDatabase(database);
    else
      database->SetConnected(false);
  }
  // core_ is cleared first, so Active() is already false while the engine session is freed and
  // when OnShutdown runs.
  TDataSession* core = core_;
  core_ = nullptr;
  if (engine_ && core) engine_->Core().FreeSession(core);
  if (onShutdown_) onShutdown_(*this);
}

// Static because the engine session takes a plain function with a context pointer, which Activate
// sets to this object. An OnPassword handler decides alone: its false is final and the dialog is
// not tried. A server engine shows no dialog.
bool TCairnSession::AskPassword(void* context, TDataSession&) {
  auto* session = static_cast<TCairnSession*>(context);
  if (session->onPassword_) {
    bool continueOpen = false;
    session->onPassword_(*session, continueOpen);
    return continueOpen;
  }
  if (session->engine_ && session->engine_->EngineType() == etServer) return false;
  if (PasswordDialog) return PasswordDialog(*session);
  return false;
}

// ---- Settings ----

void TCairnSession::SetForceBufferFlush(bool value) {
  if (value == forceBufferFlush_) return;
  forceBufferFlush_ = value;
  if (core_) core_->SetForceBufferFlush(value);
}

void TCairnSession::SetLockRetryCount(std::uint8_t value) {
  if (value == lockRetryCount_) return;
  lockRetryCount_ = value;
  if (core_) core_->SetLockRetryCount(value);
}

void TCairnSession::SetLockWaitTime(std::uint16_t value) {
  if (value == lockWaitTime_) return;
  lockWaitTime_ = value;
  if (core_) core_->SetLockWaitTime(value);
}

void TCairnSession::SetLockProtocol(TLockProtocol value) {
  if (value == lockProtocol_) return;
  lockProtocol_ = value;
  if (core_) core_->SetLockProtocol(value);
}

void TCairnSession::SetPrivateDir(std::string_view value) {
  if (value == privateDir_) return;
  privateDir_ = std::string(value);
  if (core_) core_->SetPrivateDirectory(privateDir_);
}

void TCairnSession::SetProgressSteps(std::uint16_t value) {
  // 100 itself is accepted; 101 or more leaves the old value in place without an error.
  if (value > 100 || value == progressSteps_) return;
  progressSteps_ = value;
  if (core_) core_->SetProgressSteps(value);
}

void TCairnSession::SetStrictChangeDetection(bool value) {
  if (value == strictChangeDetection_) return;
  strictChangeDetection_ = value;
  if (core_) core_->SetStrictChangeDetection(value);
}

void TCairnSession::SetSessionType(TSessionType type) {
  CheckInactive();
  sessionType_ = type;
}

// ---- Names ----

void TCairnSession::SetSessionName(std::string_view name) {
  if (autoSessionName_) RaiseDatabaseError(SAutoSessionActive);
  StoreSessionName(name);
}

void TCairnSession::StoreSessionName(std::string_view name) {
  CheckInactive();
  // Finding this session itself is no clash, so its current name can be stored again.
  TCairnSession* other = engine_ ? engine_->FindRegisteredSession(name) : nullptr;
  if (other && other != this) RaiseDatabaseError(SSessionNameExists, name);
  sessionName_ = std::string(name);
}

void TCairnSession::SetAutoSessionName(bool value) {
  if (value == autoSessionName_) return;
  CheckInactive();
  if (!value) {
    // Switching off returns the number to the engine but leaves the generated session name in
    // place.
    if (engine_ && autoSessionNumber_ >= 0) engine_->ReleaseAutoSessionNumber(autoSessionNumber_);
    autoSessionNumber_ = -1;
    autoSessionName_ = false;
    return;
  }
  if (!engine_) RaiseDatabaseError(SEngineFreed);
  // An automatic session must be the only session of its owner. This covers sessions that already
  // exist; the constructor covers those added later.
  if (Owner()) {
    for (TCairnComponent* c : Owner()->Components())
      if (c != this && dynamic_cast<TCairnSession*>(c)) RaiseDatabaseError(SAutoSessionExclusive);
  }
  autoSessionNumber_ = engine_->TakeAutoSessionNumber();
  autoSessionName_ = true;
  // Storing the name can fail on a duplicate. The number and the flag are then undone, so the
  // number is not lost to other sessions.
  try {
    ApplyAutoSessionName();
  } catch (...) {
    engine_->ReleaseAutoSessionNumber(autoSessionNumber_);
    autoSessionNumber_ = -1;
    autoSessionName_ = false;
    throw;
  }
}

void TCairnSession::ApplyAutoSessionName() {
  // Numbers count from 0 but names from 1: a component named Main with number 0 gets the session
  // name Main_1.
  std::string name = Name() + "_" + std::to_string(autoSessionNumber_ + 1);
  StoreSessionName(name);
  if (!Owner()) return;
  // A copy of the list, so a sibling that reacts by adding or removing components cannot disturb
  // the loop.
  std::vector<TCairnComponent*> siblings = Owner()->Components();
  for (TCairnComponent* c : siblings)
    if (c != this) c->AutoSessionNameChanged(sessionName_);
}

// ---- Databases ----

void TCairnSession::AddDatabase(TCairnDatabase* database) {
  databases_.push_back(database);
  Notify(deAdded, *database);
}

void TCairnSession::RemoveDatabase(TCairnDatabase* database) {
  auto it = std::find(databases_.begin(), databases_.end(), database);
  // A database that is not listed causes no deRemoved event.
  if (it == databases_.end()) return;
  databases_.erase(it);
  Notify(deRemoved, *database);
}

void TCairnSession::Notify(TDatabaseEvent event, TCairnDatabase& database) {
  if (databaseNotify_) databaseNotify_(event, database);
}

void TCairnSession::FreeTemporaryDatabase(TCairnDatabase* database) {
  auto it = std::find_if(temporaries_.begin(), temporaries_.end(),
                         [&](const auto& t) { return t.get() == database; });
  if (it == temporaries_.end()) return;
  // The owner is moved out and its entry erased before the database is destroyed, so temporaries_
  // holds no half-destroyed entry while that destructor runs.
  std::unique_ptr<TCairnDatabase> doomed = std::move(*it);
  temporaries_.erase(it);
  doomed.reset();
}

TCairnDatabase* TCairnSession::FindDatabase(std::string_view name) const {
  for (TCairnDatabase* database : databases_)
    if (SameText(database->DatabaseName(), name)) return database;
  return nullptr;
}

TCairnDatabase* TCairnSession::UseDatabase(std::string_view name, TCairnComponent* requester) {
  SetActive(true);
  const std::string wanted = ToForwardSlashes(name);
  TCairnDatabase* database = nullptr;
  TCairnComponent* requesterOwner = requester ? requester->Owner() : nullptr;
  // A shared database on the requester's own owner wins over an equally named one elsewhere in the
  // session, even if that one was added earlier.
  if (requesterOwner) {
    for (TCairnDatabase* d : databases_)
      if (d->HandleShared() && d->Owner() == requesterOwner &&
          SameText(d->DatabaseName(), wanted)) {
        database = d;
        break;
      }
  }
  if (!database) database = FindDatabase(wanted);
  bool made = false;
  if (!database) {
    auto temporary = std::make_unique<TCairnDatabase>(this);
    temporary->temporary_ = true;
    temporary->SetDatabaseName(wanted);
    // A path serves as both name and directory. Memory database names are left out, and a plain
    // name gets no directory here.
    if (LooksLikePath(wanted) && !IsMemoryDatabaseName(wanted)) temporary->SetDirectory(wanted);
    // Copied once; a later change of the session's setting does not reach this database.
    temporary->SetKeepConnection(keepConnections_);
    database = temporary.get();
    temporaries_.push_back(std::move(temporary));
    made = true;
  }
  try {
    database->SetConnected(true);
  } catch (...) {
    // Only a database made by this call is freed again; one that existed before stays. The use
    // count is raised after connecting, so a failed call needs no ReleaseDatabase.
    if (made) FreeTemporaryDatabase(database);
    throw;
  }
  ++database->useCount_;
  return database;
}

void TCairnSession::ReleaseDatabase(TCairnDatabase* database) {
  if (!database) return;
  // With two users the first release lowers 2 to 1 and returns; the second reaches 0 and goes on
  // to KeepConnection. A count already at 0 stays there and takes the same path.
  if (database->useCount_ > 0) --database->useCount_;
  if (database->useCount_ > 0 || database->KeepConnection()) return;
  if (database->Temporary())
    FreeTemporaryDatabase(database);
  else
    database->SetConnected(false);
}

// ---- Passwords ----

void TCairnSession::AddPassword(std::string_view password) {
  // Passwords go straight to the engine session and are not stored here, so the next activation
  // does not bring them back.
  if (!core_) RaiseDatabaseError(SSessionInactive);
  core_->AddPassword(password);
}

void TCairnSession::RemovePassword(std::string_view password) {
  if (!core_) RaiseDatabaseError(SSessionInactive);
  core_->RemovePassword(password);
}

void TCairnSession::RemoveAllPasswords() {
  if (!core_) RaiseDatabaseError(SSessionInactive);
  core_->RemoveAllPasswords();
}

}  // namespace cairn
