// The session component: the application's handle on one engine session.
//
// It keeps the session settings as properties and, while active, one
// engine session (TDataSession) that received them; settings changed while
// active reach the engine session at once. It keeps the database components
// that use it and resolves databases by name for the datasets
// (UseDatabase / ReleaseDatabase), creating temporary databases for names
// that no database component carries.
//
// Activation order: the engine component, OnStartup, the default session
// (for any other session), then the engine session with its settings.
// Sessions register with the engine component under their SessionName,
// which is unique (ignoring case) among registered sessions.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/cairn_component.h"
#include "db/engine/data_session.h"

namespace cairn {

class TCairnEngine;
class TCairnDatabase;

enum TSessionType : std::uint8_t { stLocal = 0, stRemote = 1 };

// What a session tells its database-notification hook.
enum TDatabaseEvent : std::uint8_t { deAdded, deRemoved, deOpened, deClosing };

constexpr const char* kDefaultSessionName = "Default";

class TCairnSession : public TCairnComponent {
 public:
  // Fails with "This auto-session already exists" when |owner| holds a
  // session with AutoSessionName set.
  explicit TCairnSession(TCairnComponent* owner = nullptr);
  ~TCairnSession() override;

  void SetName(std::string_view name) override;

  // ---- Properties ----
  std::string EngineVersion() const;
  void SetEngineVersion(std::string_view) {}  // read-only

  bool Active() const { return core_ != nullptr; }
  void SetActive(bool active);
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  bool AutoSessionName() const { return autoSessionName_; }
  void SetAutoSessionName(bool value);

  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value);
  bool KeepConnections() const { return keepConnections_; }
  void SetKeepConnections(bool value) { keepConnections_ = value; }
  std::uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(std::uint8_t value);
  std::uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(std::uint16_t value);
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value);
  const std::string& PrivateDir() const { return privateDir_; }
  void SetPrivateDir(std::string_view value);
  std::uint16_t ProgressSteps() const { return progressSteps_; }
  // Values above 100 are ignored.
  void SetProgressSteps(std::uint16_t value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value);

  // Sender and Continue (false on entry); Continue true means "try again".
  using TPasswordEvent = std::function<void(TCairnSession& sender, bool& continueOpen)>;
  using TNotifyEvent = std::function<void(TCairnSession& sender)>;
  using TDatabaseNotifyEvent = std::function<void(TDatabaseEvent event, TCairnDatabase& database)>;
  void SetOnPassword(TPasswordEvent handler) { onPassword_ = std::move(handler); }
  void SetOnStartup(TNotifyEvent handler) { onStartup_ = std::move(handler); }
  void SetOnShutdown(TNotifyEvent handler) { onShutdown_ = std::move(handler); }
  void SetDatabaseNotify(TDatabaseNotifyEvent handler) { databaseNotify_ = std::move(handler); }

  TSessionType SessionType() const { return sessionType_; }
  void SetSessionType(TSessionType type);

  // Shown by the password hook when OnPassword is not set; the program's
  // password dialog installs itself here. Returns "try again".
  static std::function<bool(TCairnSession&)> PasswordDialog;

  // ---- Databases ----
  // Activates the session and returns a connected database called |name|:
  // one of this session's (first those with HandleShared on the owner of
  // |requester|, then any), or a new temporary one. Counts one use.
  TCairnDatabase* UseDatabase(std::string_view name, TCairnComponent* requester);
  // Counts one use off (not below zero). At zero, a database without
  // KeepConnection is freed when temporary, else disconnected.
  void ReleaseDatabase(TCairnDatabase* database);
  const std::vector<TCairnDatabase*>& Databases() const { return databases_; }
  // The database of this session with that name (ignoring case), or nullptr.
  TCairnDatabase* FindDatabase(std::string_view name) const;

  // ---- Passwords (active session only) ----
  void AddPassword(std::string_view password);
  void RemovePassword(std::string_view password);
  void RemoveAllPasswords();

  // The engine session while active, else nullptr.
  TDataSession* Core() const { return core_; }
  // The number in the engine's auto-session set, -1 when none.
  int AutoSessionNumber() const { return autoSessionNumber_; }

 private:
  friend class TCairnEngine;
  friend class TCairnDatabase;

  void CheckInactive() const;
  bool IsDefaultSession() const;
  void Activate();
  void Deactivate();
  void ApplyAutoSessionName();
  void StoreSessionName(std::string_view name);
  static bool AskPassword(void* context, TDataSession& session);

  void AddDatabase(TCairnDatabase* database);
  void RemoveDatabase(TCairnDatabase* database);
  void FreeTemporaryDatabase(TCairnDatabase* database);
  void Notify(TDatabaseEvent event, TCairnDatabase& database);

  TCairnEngine* engine_;  // nullptr once the engine component was freed
  TDataSession* core_ = nullptr;

  bool autoSessionName_ = false;
  bool forceBufferFlush_ = false;
  bool keepConnections_ = true;
  std::uint8_t lockRetryCount_ = 15;
  std::uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = lpPessimistic;
  std::string privateDir_;
  std::uint16_t progressSteps_ = 20;
  std::string sessionName_;
  bool strictChangeDetection_ = false;
  TSessionType sessionType_ = stLocal;
  int autoSessionNumber_ = -1;

  TPasswordEvent onPassword_;
  TNotifyEvent onStartup_;
  TNotifyEvent onShutdown_;
  TDatabaseNotifyEvent databaseNotify_;

  std::vector<TCairnDatabase*> databases_;
  std::vector<std::unique_ptr<TCairnDatabase>> temporaries_;  // made by UseDatabase
};

}  // namespace cairn
