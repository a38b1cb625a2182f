// TProgramData's check and repair of its tables (table_check.h).
#include "app/core/program_data.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_table.h"

namespace morvast {

std::vector<TTableProblem> TProgramData::CheckTables(const TTableCheckOptions& options) const {
  return CheckProgramTables(*databaseVHFLib_->DataDirectory(), options);
}

std::vector<TTableRepairResult> TProgramData::RepairTables(
    const std::vector<TTableProblem>& problems) {
  // Both tables are closed first because the repair needs their files to itself. Nothing here
  // opens them again, so the caller must do that before using either table.
  vhfLib_->Close();
  tableQSOs_->Close();
  return RepairProgramTables(*databaseVHFLib_->DataDirectory(), problems);
}

}  // namespace morvast
