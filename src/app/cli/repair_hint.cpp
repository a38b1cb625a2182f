/*
 * Builds the message shown when damaged tables stop a command: one line per problem, then the
 * repair command to type.
 */
#include "app/cli/repair_hint.h"

namespace morvast {

QString RepairNeededText(const QString& command, const std::vector<TTableProblem>& problems,
                         const QString& dataDir) {
  QString text;
  for (const TTableProblem& p : problems) {
    text += QString("morvast %1: the table %2 ").arg(command, p.Table);
    text += p.Fault == TTableFault::WrongIndexes
                ? QString("does not have the program's indexes: %1\n").arg(p.Detail)
                : QString("is damaged: %1\n").arg(p.Detail);
  }
  // The option is left out for an empty dataDir, because TSubcommandParser::Parse refuses an empty
  // --data-dir.
  QString repair = "morvast repair";
  if (!dataDir.isEmpty()) repair += " --data-dir '" + dataDir + "'";
  text += QString("Nothing was changed. Repair the tables with: %1\n").arg(repair);
  return text;
}

}  // namespace morvast
