// The database component: one database (a directory of tables, or the
// in-memory database "Memory") of one session, under a name by which the
// datasets find it.
//
// Connecting resolves the session by SessionName, activates it and opens
// the database's directory object through the engine session; datasets
// attach to a connected database while they are open. Names and
// directories are stored with '/' for '\'; a DatabaseName containing ':',
// '/' or '\' looks like a path and is refused for a database that is not
// temporary.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/cairn_component.h"

namespace cairn {

class TCairnSession;
class TDataDirectory;

// What a database needs from the datasets attached to it.
class TCairnDataSetLink {
 public:
  virtual ~TCairnDataSetLink() = default;
  // Closes the dataset because its database disconnects; the dataset
  // detaches itself (DetachDataSet) while closing.
  virtual void CloseForDisconnect() = 0;
};

// True for "Memory" (ignoring case) with any leading and trailing
// separators removed.
bool IsMemoryDatabaseName(std::string_view name);
// True for a name containing ':', '/' or '\'.
bool LooksLikePath(std::string_view name);

class TCairnDatabase : public TCairnComponent {
 public:
  // The owning session is |owner| when that is a session, else the default
  // session; the database takes its SessionName and registers with it.
  explicit TCairnDatabase(TCairnComponent* owner = nullptr);
  ~TCairnDatabase() override;

  // ---- Properties ----
  std::string EngineVersion() const;
  void SetEngineVersion(std::string_view) {}  // read-only

  bool Connected() const { return directory_ != nullptr; }
  void SetConnected(bool connected);
  void Open() { SetConnected(true); }
  void Close() { SetConnected(false); }

  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view name);
  const std::string& Directory() const { return directoryText_; }
  void SetDirectory(std::string_view directory);
  const std::string& RemoteDatabase() const { return remoteDatabase_; }
  void SetRemoteDatabase(std::string_view name);
  bool HandleShared() const { return handleShared_; }
  void SetHandleShared(bool value);
  bool KeepConnection() const { return keepConnection_; }
  // False while no dataset or caller uses the database disconnects it.
  void SetKeepConnection(bool value);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);

  using TNotifyEvent = std::function<void(TCairnDatabase& sender)>;
  void SetBeforeConnect(TNotifyEvent handler) { beforeConnect_ = std::move(handler); }

  // ---- State ----
  // The session the database is registered with (nullptr when that session
  // was destroyed; connecting resolves SessionName again).
  TCairnSession* Session() const { return session_; }
  TDataDirectory* DataDirectory() const { return directory_; }
  bool Temporary() const { return temporary_; }
  bool Shared() const { return shared_; }
  int UseCount() const { return useCount_; }

  // ---- Transactions (on the directory object) ----
  void StartTransaction(const std::vector<std::string>& tables = {});
  void Commit(bool forceFlush = false);
  void Rollback();
  bool InTransaction() const;

  // ---- Datasets ----
  void AttachDataSet(TCairnDataSetLink* dataSet);
  void DetachDataSet(TCairnDataSetLink* dataSet);
  const std::vector<TCairnDataSetLink*>& DataSets() const { return dataSets_; }

  void AutoSessionNameChanged(const std::string& sessionName) override;

 private:
  friend class TCairnSession;

  void Connect();
  void Disconnect();
  // Frees a temporary, unused database of the session that has the same
  // name; fails when the name is used by any other database.
  void CheckNameClash(const std::string& name);
  void MoveToSession(TCairnSession* session);

  TCairnSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;

  std::string databaseName_;
  std::string directoryText_;
  std::string remoteDatabase_;
  bool handleShared_ = false;
  bool keepConnection_ = true;
  std::string sessionName_;
  TNotifyEvent beforeConnect_;

  bool temporary_ = false;
  bool shared_ = false;
  int useCount_ = 0;
  std::vector<TCairnDataSetLink*> dataSets_;
};

}  // namespace cairn
