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
// with the calculated fields Last_ActiveDisplay and QRVDisplay), and the
// queries QueryQSOs (the grouped QSO view, also the statement runner of the
// logger import) and QueryQSOsPerCall (the library build's work query).
//
// Start-up, in this order (each step may throw; callers report the failure
// and skip the steps after it): UseProgramDirectory, PreparePrivateDir
// (or KeepPrivateDir), ConnectDatabase, CreateMissingTables (not when the
// data directory cannot be written), OpenLibrary. Callers check that the
// data directory exists (data_dir.h) before they start.
//
// The private directory is this program's own directory below P + "tmp/"
// (private_dir.h), so that programs working on one data directory at once
// keep their temporary tables apart. When P is a directory this user
// cannot write (a read-only copy of a library), the private directory is
// taken below the user's cache directory instead, and the tables are
// read-only.
#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

#include "app/core/private_dir.h"
#include "app/core/table_check.h"
#include "db/components/cairn_component.h"

namespace cairn {
class TCairnDatabase;
class TCairnDataSet;
class TCairnQuery;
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
  // The session's private directory, ending with '/': this program's own
  // directory below PrivateRoot() or, when P cannot be written, below
  // FallbackPrivateRoot(). Empty before PreparePrivateDir / KeepPrivateDir.
  QString PrivateDir() const;
  // P + "tmp/", where the programs on P take their private directories;
  // empty before UseProgramDirectory.
  QString PrivateRoot() const;
  // Where the private directory goes when P cannot be written: "morvast/tmp/"
  // in the user's cache directory.
  static QString FallbackPrivateRoot();
  // Whether the private directory had to go to FallbackPrivateRoot()
  // because P cannot be written.
  bool PrivateDirElsewhere() const { return privateDirElsewhere_; }

  // Removes what programs no longer running left in their private
  // directories, then takes this program's own (the window's start).
  void PreparePrivateDir();
  // Takes this program's own private directory and leaves the others
  // alone (a short command).
  void KeepPrivateDir();

  // Points the database at P and the session's private directory at
  // P + "tmp/", connects the database (which activates the engine and the
  // session) and makes sure the session is active.
  void ConnectDatabase();

  // Creates vhfqsos and vhfmstr in P where they are missing.
  void CreateMissingTables();

  // Opens the library table for the right grid.
  void OpenLibrary();

  // Rebuilds the grouped QSO view: QueryQSOs is closed, given the view's
  // four lines and executed, which leaves it open on one row per
  // callsign, locator and band (Callsign, WWL, Date of the latest QSO,
  // Band, QSOs), sorted by callsign, locator and band.
  void ReopenQSOView();
  // The view's SQL, line by line.
  static const std::vector<std::string>& QSOViewSQL();

  // A new query of the program's session and database, with the query
  // defaults, owned by the caller.
  std::unique_ptr<cairn::TCairnQuery> NewQuery() const;
  // The program's tables that need repair (table_check.h), found by
  // opening them; before OpenLibrary, as a repair needs the tables to
  // itself. RepairTables closes the program's own tables first.
  std::vector<TTableProblem> CheckTables(const TTableCheckOptions& options = {}) const;
  std::vector<TTableRepairResult> RepairTables(const std::vector<TTableProblem>& problems);

  // Whether the tables can only be read: P cannot be written, or the
  // library table was opened for reading only.
  bool TablesReadOnly() const;

  cairn::TCairnSession& Session() const { return *session_; }
  cairn::TCairnDatabase& DatabaseVHFLib() const { return *databaseVHFLib_; }
  cairn::TCairnTable& TableQSOs() const { return *tableQSOs_; }
  cairn::TCairnTable& VHFLib() const { return *vhfLib_; }
  cairn::TCairnQuery& QueryQSOs() const { return *queryQSOs_; }
  cairn::TCairnQuery& QueryQSOsPerCall() const { return *queryQSOsPerCall_; }

  // The library's calculated fields: the year as a positive number and the
  // QRV bands as text.
  static void VHFLibCalcFields(cairn::TCairnDataSet& dataSet);

 private:
  void TakePrivateDir(bool removeAbandoned);

  QString programDir_;
  // The private directories taken, the current one last; an earlier one
  // stays held while a session may still use it. Declared before the
  // components, so that the locks go only after the session has ended.
  std::vector<TPrivateDirectory> privateDirs_;
  bool privateDirElsewhere_ = false;
  // The owner of the components. Declared before them: the tables go
  // first, then the database, then the session, then the owner.
  cairn::TCairnComponent components_;
  std::unique_ptr<cairn::TCairnSession> session_;
  std::unique_ptr<cairn::TCairnDatabase> databaseVHFLib_;
  std::unique_ptr<cairn::TCairnTable> tableQSOs_;
  std::unique_ptr<cairn::TCairnTable> vhfLib_;
  std::unique_ptr<cairn::TCairnQuery> queryQSOs_;
  std::unique_ptr<cairn::TCairnQuery> queryQSOsPerCall_;
};

}  // namespace morvast
