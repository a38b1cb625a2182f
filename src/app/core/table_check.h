// Checking the program's two tables before they are used, and repairing
// them, without any window.
//
// A table is in need of repair when the engine refuses to open it for
// damage (a corruption code, or one of its files missing while its data
// file is there) or when its indexes are not the ones the program defines
// (qso_tables.h): an index file that was lost is made again by the engine
// with the record id alone, so that the library's unique key on Call and
// WWL would be gone for good and duplicates accepted from then on.
//
// The repair is the engine's REPAIR TABLE with the program's own index
// definitions: headers and index trees built from the records, memos that
// cannot be read set to NULL, a missing BLOB file made again. A row a
// unique key refuses is deleted and listed with its values, never dropped
// silently. It needs the table to itself: nothing of this program may have
// it open, and another program holding it makes the repair fail with the
// engine's message.
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

#include "app/core/qso_tables.h"

namespace cairn {
class TDataDirectory;
}

namespace morvast {

enum class TTableFault {
  Damaged,       // the engine refuses to open it (or, verified, finds damage)
  WrongIndexes,  // it opens, but its indexes are not the program's
};

struct TTableProblem {
  QString Table;
  TTableFault Fault = TTableFault::Damaged;
  QString Detail;  // the engine's message, or what differs
};

struct TTableCheckOptions {
  // Also walk every record, index entry and BLOB chain (VERIFY TABLE), not
  // only open the tables. Takes time on a large table.
  bool Verify = false;
  // A table that cannot be opened for another reason than damage raises
  // that failure instead of being passed over.
  bool RaiseOtherFailures = false;
};

// The program's tables that exist in the directory and need repair, in the
// order vhfqsos, vhfmstr; empty when both are sound (or missing). A table
// that cannot be opened for another reason (in use, no access) is not
// listed (unless the options say to raise): opening it for its work
// reports that.
std::vector<TTableProblem> CheckProgramTables(cairn::TDataDirectory& directory,
                                              const TTableCheckOptions& options = {});

struct TTableRepairResult {
  QString Table;
  QStringList Actions;  // what was changed
  QStringList Lost;     // rows deleted and memos set to NULL, with their values
  QString LostFile;     // where Lost was saved as well (empty: nothing lost, or not saved)
  QString Error;        // the repair failed: the engine's message
  bool Failed() const { return !Error.isEmpty(); }
};

// Repairs one of the program's tables (by its definition). What was lost
// is also saved beside the table, "<table>-removed-<yyyyMMdd-hhmmss>.txt"
// (UTF-8, one line each), so that it can be entered again later.
TTableRepairResult RepairProgramTable(cairn::TDataDirectory& directory, const TTableDef& table);
// Repairs each table of the list; a failure of one does not stop the others.
std::vector<TTableRepairResult> RepairProgramTables(cairn::TDataDirectory& directory,
                                                    const std::vector<TTableProblem>& problems);

// The offer: which tables and why, and what a repair does.
QString RepairOfferText(const std::vector<TTableProblem>& problems);
// One paragraph per table: done or failed, what changed, what was lost.
QString RepairReportText(const std::vector<TTableRepairResult>& results);

}  // namespace morvast
