// What a command of the command line says when a table it needs is damaged
// or lacks the program's indexes: one line per table, then how to repair
// it. The command then stops with exit status 1 and changes nothing.
#pragma once

#include <QString>
#include <vector>

#include "app/core/table_check.h"

namespace morvast {

// `command` is the subcommand's name ("import"), `dataDir` the --data-dir
// given (empty: none).
QString RepairNeededText(const QString& command, const std::vector<TTableProblem>& problems,
                         const QString& dataDir);

}  // namespace morvast
