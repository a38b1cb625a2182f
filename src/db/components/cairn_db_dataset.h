// TCairnDBDataSet: a dataset that finds its database by name through a
// session (DatabaseName, SessionName).
//
// Attachment marks. The dataset is attached to its database while at least
// one mark is set: 0 cursor open, 1 statement prepared (queries), 4 reading
// field definitions, 5 reading index definitions. Setting the first mark
// resolves the database through the session (UseDatabase, with the
// dataset's owner as requester; this may connect it or make a temporary
// database) and enters the dataset in the database's dataset list;
// clearing the last mark takes it out of the list and releases the
// database (ReleaseDatabase). When the database disconnects it closes its
// datasets first; their marks then only leave the list, because the
// database is going down anyway.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "db/components/cairn_database.h"
#include "db/components/cairn_dataset.h"

namespace cairn {

class TCairnSession;
class TDataDirectory;

enum TAttachMark : std::uint8_t {
  amCursorOpen = 0,
  amStatementPrepared = 1,
  amReadingFieldDefs = 4,
  amReadingIndexDefs = 5,
};

class TCairnDBDataSet : public TCairnDataSet, public TCairnDataSetLink {
 public:
  explicit TCairnDBDataSet(TCairnComponent* owner = nullptr);
  ~TCairnDBDataSet() override;

  // Both only while closed ("Cannot perform this operation on an open
  // dataset"); '\' becomes '/'.
  const std::string& DatabaseName() const { return databaseName_; }
  void SetDatabaseName(std::string_view name);
  const std::string& SessionName() const { return sessionName_; }
  void SetSessionName(std::string_view name);

  // The database while attached, else nullptr.
  TCairnDatabase* Database() const { return database_; }
  TDataDirectory* DataDirectory() const;
  std::uint8_t AttachMarks() const { return marks_; }
  bool Attached() const { return marks_ != 0; }

  void SetAttachMark(TAttachMark mark);
  void ClearAttachMark(TAttachMark mark) noexcept;

  // TCairnDataSetLink
  void CloseForDisconnect() override;
  void AutoSessionNameChanged(const std::string& sessionName) override;

 protected:
  std::string DatabaseNameForFields() const override { return databaseName_; }
  // Subclasses set the name while closed (a table name given as a path).
  void StoreDatabaseName(std::string name) { databaseName_ = std::move(name); }

 private:
  std::string databaseName_;
  std::string sessionName_;
  TCairnSession* session_ = nullptr;
  TCairnDatabase* database_ = nullptr;
  std::uint8_t marks_ = 0;
  bool disconnecting_ = false;
};

}  // namespace cairn
