// TProgramData: the program's database components and the start-up steps
// that bring them to life, without any window. The main window holds one
// and shows its library; the command line holds one to import without a
// display.
//
// Components (made inactive by the constructor, named as the program has
// always named them): the session "SessionVHFLib" (lock retries 15, wait
// 100 ms, pessimistic locking, progress every 20 steps), the database
// "VHFLib" of that session, the QSO table "vhfqsos" (TableQSOs, used by the
// imports and closed otherwise) and the library table "vhfmstr" (VHFLib,
// with the calculated fields Last_ActiveDisplay and QRVDisplay).
//
// Start-up, in this order (each step may throw; callers report the failure
// and skip the steps after it): UseProgramDirectory, PreparePrivateDir
// (or KeepPrivateDir when another process may be using it),
// ConnectDatabase, CreateMissingTables, OpenLibrary.
#pragma once

#include <QString>
#include <memory>

#include "db/components/cairn_component.h"

namespace cairn {
class TCairnDatabase;
class TCairnDataSet;
class TCairnSession;
class TCairnTable;
}  // namespace cairn

namespace morvast {

class TProgramData {
 public:
  TProgramData();
  ~TProgramData();
  TProgramData(const TProgramData&) = delete;
  TProgramData& operator=(const TProgramData&) = delete;

  // The absolute, cleaned form of dir ending with one '/'; a relative dir
  // is taken from the current directory.
  static QString ProgramDirOf(const QString& dir);

  // Sets the program directory P (see ProgramDirOf). Nothing on disk yet.
  void UseProgramDirectory(const QString& dir);
  // P, ending with '/'; empty before UseProgramDirectory.
  const QString& ProgramDir() const { return programDir_; }
  // P + "tmp/": the session's private directory; empty before
  // UseProgramDirectory.
  QString PrivateDir() const;

  // Creates the private directory if missing and deletes the files left in
  // it by an earlier run (the window's start, when it is the only user).
  void PreparePrivateDir();
  // Creates the private directory if missing and leaves its files alone
  // (a command that may run beside an open window).
  void KeepPrivateDir();

  // Points the database at P and the session's private directory at
  // P + "tmp/", connects the database (which activates the engine and the
  // session) and makes sure the session is active.
  void ConnectDatabase();

  // Creates vhfqsos and vhfmstr in P where they are missing.
  void CreateMissingTables();

  // Opens the library table for the right grid.
  void OpenLibrary();

  cairn::TCairnSession& Session() const { return *session_; }
  cairn::TCairnDatabase& DatabaseVHFLib() const { return *databaseVHFLib_; }
  cairn::TCairnTable& TableQSOs() const { return *tableQSOs_; }
  cairn::TCairnTable& VHFLib() const { return *vhfLib_; }

  // The library's calculated fields: the year as a positive number and the
  // QRV bands as text.
  static void VHFLibCalcFields(cairn::TCairnDataSet& dataSet);

 private:
  QString programDir_;
  // The owner of the components. Declared before them: the tables go
  // first, then the database, then the session, then the owner.
  cairn::TCairnComponent components_;
  std::unique_ptr<cairn::TCairnSession> session_;
  std::unique_ptr<cairn::TCairnDatabase> databaseVHFLib_;
  std::unique_ptr<cairn::TCairnTable> tableQSOs_;
  std::unique_ptr<cairn::TCairnTable> vhfLib_;
};

}  // namespace morvast
