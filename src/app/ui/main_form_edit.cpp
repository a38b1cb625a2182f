// The main window's hand editing: the commands of both grids' popup menus
// (and their double-clicks), the callbacks the editing dialogs are given,
// and the Clear menu.
#include <QDialog>
#include <QMessageBox>
#include <exception>

#include "app/core/edit_commands.h"
#include "app/core/error_text.h"
#include "app/core/win1252.h"
#include "app/models/grid_model.h"
#include "app/ui/change_call_info.h"
#include "app/ui/change_qso_info.h"
#include "app/ui/choose_qso.h"
#include "app/ui/db_grid.h"
#include "app/ui/main_form.h"
#include "db/components/cairn_field.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

namespace morvast {

namespace {

// Table text is taken as Windows-1252 bytes, so every string that goes from a field to a dialog or
// back into a command passes through here first.
QString FieldText(const cairn::TCairnDataSet& dataSet, std::string_view name) {
  return FromWindows1252(dataSet.Field(name).AsString());
}

}  // namespace

// Built afresh on each call and returned by value; the tables it works on are reached through
// data_.
TEditCommands T_MainForm::EditCommands() const {
  return TEditCommands(data_);
}

// Turns exceptions into a message box and a false result, so click handlers can simply return.
// Only std::exception and its descendants are caught; anything else passes through. Steps of f
// that ran before the throw are not undone here.
bool T_MainForm::Guarded(const std::function<void()>& f) {
  try {
    f();
    return true;
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, ErrorText(e.what()));
    return false;
  }
}

// Cancel is the default button, so pressing Enter without reading deletes nothing.
bool T_MainForm::AskOkCancel(const QString& text) {
  return QMessageBox::question(this, "Morvast", text, QMessageBox::Ok | QMessageBox::Cancel,
                               QMessageBox::Cancel) == QMessageBox::Ok;
}

// Zero-based, with -1 for "no usable row": no selection, no model, or an index past the model's
// present row count.
int T_MainForm::CurrentRow(const TDBGrid* grid) {
  const QModelIndex index = grid->currentIndex();
  if (!index.isValid() || grid->model() == nullptr || index.row() >= grid->model()->rowCount())
    return -1;
  return index.row();
}

// Clamps to the last row, so a selection survives a deletion: with six rows and row 5 removed,
// five remain and min(5, 4) selects row 4. A negative row or an empty grid leaves the selection
// alone.
void T_MainForm::RestoreRow(TDBGrid* grid, int row) {
  const int rows = grid->model() == nullptr ? 0 : grid->model()->rowCount();
  if (row < 0 || rows == 0) return;
  // With no current index column() is -1, which max turns into the first column.
  const int column = std::max(0, grid->currentIndex().column());
  grid->setCurrentIndex(grid->model()->index(std::min(row, rows - 1), column));
}

// The outcome of Guarded is ignored on purpose of the flow: the row is restored even after a
// failed refresh, as RestoreRow copes with an empty grid. An inactive table is opened only when
// reopen is set.
void T_MainForm::RefreshLibrary(int row, bool reopen) {
  Guarded([&] {
    if (reopen) {
      VHFLib().Close();
      VHFLib().Open();
    } else if (VHFLib().Active()) {
      VHFLib().Refresh();
    }
  });
  RestoreRow(LibGrid, row);
}

// The row is restored only when the view did reopen; after a failure the message has been shown
// and the selection is not touched.
void T_MainForm::ReopenQSOViewAt(int row) {
  if (Guarded([&] { ReopenQSOView(); })) RestoreRow(QSOGrid, row);
}

// Copies the grid row into group, so callers keep working with these values whatever later happens
// to the view. False means either no row or a closed query, both silent, or a failure already
// reported. After a failure group may be half filled.
bool T_MainForm::QSOGroupAt(int row, TQSOGroup* group) {
  if (row < 0 || !QueryQSOs().Active()) return false;
  return Guarded([&] {
    // Grid rows count from 0 and record numbers from 1, so grid row 0 is record 1.
    QueryQSOs().SetRowNumber(row + 1);
    group->Callsign = FieldText(QueryQSOs(), "Callsign");
    group->WWL = FieldText(QueryQSOs(), "WWL");
    group->Band = FieldText(QueryQSOs(), "Band");
    group->QSOs = int(QueryQSOs().Field("QSOs").AsInteger());
  });
}

// ---- Callbacks ----

int T_MainForm::UpdateLibraryEntry(const QString& call, const QString& newCall, const QString& wwl,
                                   const QString& newWWL, int qrv) {
  // Like the other callbacks below, reports success as a dialog result code: Accepted when the
  // command finished, Rejected when it threw and the user has seen the message.
  return Guarded([&] { EditCommands().UpdateLibraryEntry(call, newCall, wwl, newWWL, qrv); })
             ? QDialog::Accepted
             : QDialog::Rejected;
}

int T_MainForm::InsertLibraryEntry(const QString& call, const QString& wwl, int qrv) {
  return Guarded([&] {
    // The dialog supplies no year; the entry gets the current one from the computer's clock.
    EditCommands().InsertLibraryEntry(call, wwl, qrv, QDate::currentDate().year());
  })
             ? QDialog::Accepted
             : QDialog::Rejected;
}

int T_MainForm::DeleteLibraryEntry(const QString& call, const QString& wwl) {
  return Guarded([&] { EditCommands().DeleteLibraryEntry(call, wwl); }) ? QDialog::Accepted
                                                                        : QDialog::Rejected;
}

int T_MainForm::DeleteQSOs(const QString& call, const QString& wwl, const QString& band,
                           const QString& date) {
  return Guarded([&] { EditCommands().DeleteQSOs(call, wwl, band, date); }) ? QDialog::Accepted
                                                                            : QDialog::Rejected;
}

int T_MainForm::InsertQSO(const QString& call, const QString& wwl, const QString& band,
                          const QString& date) {
  return Guarded([&] { EditCommands().InsertQSO(call, wwl, band, date); }) ? QDialog::Accepted
                                                                           : QDialog::Rejected;
}

int T_MainForm::UpdateQSO(const QString& call, const QString& newCall, const QString& wwl,
                          const QString& newWWL, const QString& band, const QString& newBand,
                          const QString& date, const QString& newDate) {
  return Guarded([&] {
    EditCommands().UpdateQSO(call, newCall, wwl, newWWL, band, newBand, date, newDate);
  })
             ? QDialog::Accepted
             : QDialog::Rejected;
}

// Unlike the callbacks above, this and ClearQSOTable let exceptions out, so callers have to wrap
// them in Guarded.
void T_MainForm::ClearLibraryTable() {
  EditCommands().ClearLibraryTable();
}

void T_MainForm::ClearQSOTable() {
  EditCommands().ClearQSOTable();
}

// ---- The QSO grid's popup ----

void T_MainForm::QSORemoveClick() {
  TQSOGroup group;
  const int row = CurrentRow(QSOGrid);
  if (!QSOGroupAt(row, &group)) return;
  if (!AskOkCancel("You are about do delete QSO(s) from QSO list")) return;
  // A grid row stands for a group and carries no date, so "*" goes in the date's place.
  if (DeleteQSOs(group.Callsign, group.WWL, group.Band, "*") != QDialog::Accepted) return;
  ReopenQSOViewAt(row);
}

void T_MainForm::QSOAddClick() {
  if (changeQSOInfo_ == nullptr) CreateDialogs();
  changeQSOInfo_->SetInsertFunction(
      [this](const QString& call, const QString& wwl, const QString& band, const QString& date) {
        return InsertQSO(call, wwl, band, date);
      });
  changeQSOInfo_->ShowForNew();
  // Runs however the dialog ended. The current row is read before the reopening, since the
  // argument is evaluated first.
  ReopenQSOViewAt(CurrentRow(QSOGrid));
}

// Narrows a group row down to one QSO, then hands its values to the edit dialog. A group with more
// than one QSO goes through the chooser first; a single one is taken directly.
void T_MainForm::QSOEditClick() {
  TQSOGroup group;
  const int row = CurrentRow(QSOGrid);
  if (!QSOGroupAt(row, &group)) return;
  // Tests only chooseQSO_ but changeQSOInfo_ is used below as well, so CreateDialogs has to go on
  // making both together.
  if (chooseQSO_ == nullptr) CreateDialogs();
  const TEditCommands commands = EditCommands();
  std::unique_ptr<cairn::TCairnQuery> q;
  if (!Guarded([&] { q = commands.OpenQSOGroup(group.Callsign, group.WWL, group.Band); })) return;
  if (group.QSOs > 1) {
    chooseQSO_->SetDataSet(q.get());
    const int result = chooseQSO_->exec();
    // Detached before any return, because q is local and the chooser outlives it.
    chooseQSO_->SetDataSet(nullptr);
    if (result != QDialog::Accepted) return;
    if (!Guarded([&] {
          // The chosen date is copied out of the query before ReopenOnDate works on that same
          // query.
          const std::string date = q->Field("Date").AsString();
          commands.ReopenOnDate(*q, group.Callsign, group.WWL, group.Band, date);
        }))
      return;
  }
  QString call, wwl, band, date;
  if (!Guarded([&] {
        // The grid's count may be out of date by now. Throwing inside Guarded shows this text like
        // any other failure and ends the edit.
        if (q->IsEmpty()) throw std::runtime_error("The QSO is no longer in the QSO table.");
        call = FieldText(*q, "Callsign");
        wwl = FieldText(*q, "WWL");
        band = FieldText(*q, "Band");
        // The field's text is read as an ISO date and rewritten in the short form of the commands'
        // locale for the dialog.
        date =
            ShortDateText(QDate::fromString(FieldText(*q, "Date"), Qt::ISODate), commands.Locale());
        q->Close();
      }))
    return;
  // The query is closed and freed before the dialog opens, so it is not held on the table while
  // the callbacks change it.
  q.reset();
  changeQSOInfo_->SetDeleteFunction([this](const QString& c, const QString& w, const QString& b,
                                           const QString& d) { return DeleteQSOs(c, w, b, d); });
  changeQSOInfo_->SetUpdateFunction(
      [this](const QString& c, const QString& nc, const QString& w, const QString& nw,
             const QString& b, const QString& nb, const QString& d,
             const QString& nd) { return UpdateQSO(c, nc, w, nw, b, nb, d, nd); });
  changeQSOInfo_->ShowForEdit(call, wwl, band, date);
  ReopenQSOViewAt(row);
}

// ---- The library grid's popup ----

void T_MainForm::LibRemoveClick() {
  const int row = CurrentRow(LibGrid);
  if (row < 0 || !VHFLib().Active()) return;
  QString call, wwl;
  if (!Guarded([&] {
        // The key is copied before the question is asked, so the deletion uses these strings and
        // not whatever record the table stands on afterwards.
        VHFLib().SetRowNumber(row + 1);
        call = FieldText(VHFLib(), "Call");
        wwl = FieldText(VHFLib(), "WWL");
      }))
    return;
  if (!AskYesNo("Do you really want to delete callsign from library?")) return;
  if (DeleteLibraryEntry(call, wwl) != QDialog::Accepted) return;
  RefreshLibrary(row, false);
}

void T_MainForm::LibAddClick() {
  if (changeCallInfo_ == nullptr) CreateDialogs();
  changeCallInfo_->SetInsertFunction([this](const QString& call, const QString& wwl, int qrv) {
    return InsertLibraryEntry(call, wwl, qrv);
  });
  changeCallInfo_->ShowForNew();
  // Adding reopens the table, whereas removing and editing only refresh it.
  RefreshLibrary(CurrentRow(LibGrid), true);
}

void T_MainForm::LibEditClick() {
  const int row = CurrentRow(LibGrid);
  if (row < 0 || !VHFLib().Active()) return;
  QString call, wwl;
  int qrv = 0;
  if (!Guarded([&] {
        VHFLib().SetRowNumber(row + 1);
        call = FieldText(VHFLib(), "Call");
        wwl = FieldText(VHFLib(), "WWL");
        qrv = int(VHFLib().Field("QRV").AsInteger());
      }))
    return;
  if (changeCallInfo_ == nullptr) CreateDialogs();
  changeCallInfo_->SetDeleteFunction(
      [this](const QString& c, const QString& w) { return DeleteLibraryEntry(c, w); });
  // The old call and WWL travel beside the new ones, so the command can be told which entry to
  // change even when both were edited.
  changeCallInfo_->SetUpdateFunction([this](const QString& c, const QString& nc, const QString& w,
                                            const QString& nw,
                                            int q) { return UpdateLibraryEntry(c, nc, w, nw, q); });
  changeCallInfo_->ShowForEdit(call, wwl, qrv);
  RefreshLibrary(row, false);
}

// ---- The Clear menu ----

void T_MainForm::ClearBothTablesClick() {
  if (!AskYesNo("Do you really want to delete all entries in both tables?")) return;
  // One guard around both steps: if clearing the library throws, the QSO table is not cleared.
  if (!Guarded([&] {
        ClearLibraryTable();
        ClearQSOTable();
      }))
    return;
  RefreshLibrary(0, false);
  Guarded([&] { ReopenQSOView(); });
  UpdateStatusPanels();
}

void T_MainForm::ClearLibraryTableClick() {
  if (!AskYesNo("Do you really want to delete all entries in library table?")) return;
  if (!Guarded([&] { ClearLibraryTable(); })) return;
  RefreshLibrary(0, false);
  UpdateStatusPanels();
}

void T_MainForm::ClearQSOsTableClick() {
  if (!AskYesNo("Do you really want to delete all entries in QSO's table?")) return;
  if (!Guarded([&] { ClearQSOTable(); })) return;
  // Guarded separately, so the status panels are updated even if the view fails to reopen.
  Guarded([&] { ReopenQSOView(); });
  UpdateStatusPanels();
}

}  // namespace morvast
