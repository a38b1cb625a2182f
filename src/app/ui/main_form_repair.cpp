// The main window's offer, at start-up, to repair a table that is damaged
// or lacks the program's indexes. The check and the repair are the
// widget-free ones the command line's "morvast repair" uses.
#include <QMessageBox>

#include "app/core/table_check.h"
#include "app/ui/main_form.h"

namespace morvast {

void T_MainForm::OfferTableRepair() {
  const std::vector<TTableProblem> problems = data_.CheckTables();
  if (problems.empty()) return;
  if (!AskYesNo(RepairOfferText(problems) + "\n\nRepair now?")) {
    QStringList tables;
    for (const TTableProblem& p : problems) tables << p.Table;
    ShowMessage(
        QMessageBox::Information,
        QString("Nothing was repaired: %1 left as %2. A repair can be run later with "
                "\"morvast repair --data-dir '%3'\", while no other program uses the "
                "tables.")
            .arg(tables.join(", "), tables.size() == 1 ? "it is" : "they are", ProgramDir()));
    return;
  }
  const std::vector<TTableRepairResult> results = data_.RepairTables(problems);
  bool failed = false;
  for (const TTableRepairResult& r : results) failed = failed || r.Failed();
  ShowMessage(failed ? QMessageBox::Critical : QMessageBox::Information, RepairReportText(results));
}

}  // namespace morvast
