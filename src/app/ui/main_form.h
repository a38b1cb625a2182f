// T_MainForm: the program's only main window. It holds the top panel with
// the library build's thresholds, the QSO view grid (left) and the library
// grid (right) with their popup menus, the status panels with the progress
// gauge, and the main menu. Its database components live in a
// TProgramData; FormCreate runs the start-up steps on them (private
// directory, connection, missing tables, the library table) and reports a
// failing step.
//
// Commands whose work is not built yet answer with a message that says so;
// none of them pretends to have done anything.
#pragma once

#include <QDate>
#include <QMainWindow>
#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

#include "app/core/edi_reader.h"
#include "app/core/program_data.h"
#include "app/models/row_source.h"

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QPushButton;
class QSpinBox;
class QSplitter;

namespace morvast {

class TDataSetRowSource;
class TDBGrid;
class TGridModel;
class TPanel;
class TSpinEdit;
class T_ChangeCallInfo;
class T_ChangeQSOInfo;
class T_ChooseQSO;
class TEditCommands;

// How the window starts.
struct TStartOptions {
  // Create a missing data directory without asking (the command line's
  // --create).
  bool CreateMissingDataDir = false;
};

class T_MainForm : public QMainWindow {
  Q_OBJECT

 public:
  explicit T_MainForm(QWidget* parent = nullptr);
  ~T_MainForm() override;

  // Start-up, run once right after construction. programDir is the
  // directory of the tables (the program's own directory unless the command
  // line names another). When it does not exist the user is asked whether
  // to create it; declining skips the start-up. A failing step is reported
  // in an error box and the remaining steps are skipped; the window still
  // opens. Tables that can only be read are shown, with a message saying
  // so. Returns whether every step succeeded.
  bool FormCreate(const QString& programDir, const TStartOptions& options = {});

  // P: the absolute program directory ending with '/'; empty before
  // FormCreate.
  const QString& ProgramDir() const { return data_.ProgramDir(); }
  QString PrivateDir() const { return data_.PrivateDir(); }

  // Creates the three dialogs in their order (library entry, QSO, QSO
  // chooser). They are owned by this window and live as long as it does.
  void CreateDialogs();
  T_ChangeCallInfo* ChangeCallInfo() const { return changeCallInfo_; }
  T_ChangeQSOInfo* ChangeQSOInfo() const { return changeQSOInfo_; }
  T_ChooseQSO* ChooseQSO() const { return chooseQSO_; }

  // The database components: the program's session "SessionVHFLib" and the
  // database "VHFLib" in the program directory. Made with the window,
  // inactive; FormCreate connects them.
  TProgramData& Data() { return data_; }
  cairn::TCairnSession& Session() const { return data_.Session(); }
  cairn::TCairnDatabase& DatabaseVHFLib() const { return data_.DatabaseVHFLib(); }
  // The QSO table (used by the EDI import; not opened at start-up) and
  // the library table shown in the right grid.
  cairn::TCairnTable& TableQSOs() const { return data_.TableQSOs(); }
  cairn::TCairnTable& VHFLib() const { return data_.VHFLib(); }
  TDataSetRowSource& LibSource() const { return *libSource_; }

  // The grouped QSO view shown in the left grid, and the library build's
  // work query.
  cairn::TCairnQuery& QueryQSOs() const { return data_.QueryQSOs(); }
  cairn::TCairnQuery& QueryQSOsPerCall() const { return data_.QueryQSOsPerCall(); }

  // Rewrites the status texts of the open datasets: "VHF qso's= " and the
  // number of groups of the QSO view on the left, "Lib calls= " and the
  // library's row count on the right. A panel whose dataset is closed
  // keeps its text.
  void UpdateStatusPanels();

  // Rebuilds the grouped QSO view (TProgramData::ReopenQSOView) shown in
  // the left grid. A failure passes on; the grid then shows no rows.
  void ReopenQSOView();

  // The callbacks the editing dialogs are given (main_form_edit.cpp). Each
  // runs one statement on a query of its own and returns QDialog::Accepted;
  // a failure is shown in an error box and returns QDialog::Rejected, with
  // nothing changed. QSO dates are texts in the short date format of the
  // user's locale (edit_commands.h).
  int UpdateLibraryEntry(const QString& call, const QString& newCall, const QString& wwl,
                         const QString& newWWL, int qrv);
  int InsertLibraryEntry(const QString& call, const QString& wwl, int qrv);
  int DeleteLibraryEntry(const QString& call, const QString& wwl);
  int DeleteQSOs(const QString& call, const QString& wwl, const QString& band, const QString& date);
  int InsertQSO(const QString& call, const QString& wwl, const QString& band, const QString& date);
  int UpdateQSO(const QString& call, const QString& newCall, const QString& wwl,
                const QString& newWWL, const QString& band, const QString& newBand,
                const QString& date, const QString& newDate);
  // The work of the Clear commands: every row of the table goes. A failure
  // passes on.
  void ClearLibraryTable();
  void ClearQSOTable();

  TGridModel* QSOModel() const { return qsoModel_; }
  TGridModel* LibModel() const { return libModel_; }

  // Controls, named as their objectName.
  TPanel* PanelTop = nullptr;
  QPushButton* BtnAddToLibrary = nullptr;
  TSpinEdit* EditMinQSOs = nullptr;
  TSpinEdit* EditMinLastActive = nullptr;
  QSplitter* Splitter = nullptr;
  TDBGrid* QSOGrid = nullptr;
  TDBGrid* LibGrid = nullptr;
  QMenu* PopupMenuLib = nullptr;  // the QSO grid's popup
  QMenu* PopupMenuLog = nullptr;  // the library grid's popup
  QFrame* PanelStatus = nullptr;
  QLabel* PanelVHFQSOs = nullptr;
  QFrame* PanelGauge = nullptr;
  QProgressBar* Gauge = nullptr;
  QLabel* PanelLibQSOs = nullptr;
  QAction* MenuExportLibrary = nullptr;

 public slots:
  // Click on the top panel's background: closes the QSO view; the QSO grid
  // stays empty until the view is built again. The status panels keep their
  // texts.
  void PanelTopClick();
  void ExitClick();
  // "File" > "Export library…": asks for the file and its format in a save
  // dialog (the format follows the chosen filter), writes the library
  // with the progress on the gauge and reports what was written.
  void ExportLibraryClick();
  // "Import" > "From EDI": the strict import of the selected logs. The
  // tolerant command reads logs whose header strays from the standard and
  // lists what it let pass.
  void ImportFromEDIClick();
  void ImportFromEDITolerantClick();
  void ImportFromPelgranoClick();
  void ClearBothTablesClick();
  void ClearLibraryTableClick();
  void ClearQSOsTableClick();
  void BtnAddToLibraryClick();
  void QSORemoveClick();
  void QSOAddClick();
  void QSOEditClick();
  void LibRemoveClick();
  void LibAddClick();
  void LibEditClick();

 protected:
  // Key press in either grid: returns the key to pass on, 0 to swallow it.
  // Ctrl+Delete is swallowed so that the grid's own delete of the current
  // record can never start; every other key passes unchanged.
  int DBGridKeyDown(int key, Qt::KeyboardModifiers modifiers);

  bool eventFilter(QObject* watched, QEvent* event) override;

  // Shows a modal message box; the tests replace it to see what is shown.
  virtual void ShowMessage(QMessageBox::Icon icon, const QString& text);
  // Asks a yes/no question in a modal box, "No" the default; the tests
  // replace it to answer.
  virtual bool AskYesNo(const QString& text);
  // Asks in a modal box with OK and Cancel, "Cancel" the default.
  virtual bool AskOkCancel(const QString& text);

  // The open dialog of the EDI import: starts in the program directory,
  // one filter, several files. Returns the chosen files in the dialog's
  // order, none when cancelled. The tests replace it.
  virtual QStringList AskForEDIFiles();
  // The open dialog of the logger import: starts in the program directory,
  // the filter "Pelgrano (VHF)", several files. The tests replace it.
  virtual QStringList AskForLoggerFiles();
  // The date the export's header comments name: today.
  virtual QDate ExportDate() const;

 private:
  void BuildMenus();
  QWidget* BuildTopPanel();
  QWidget* BuildGrids();
  QWidget* BuildStatusPanel();
  QMenu* BuildGridPopup(const char* name, TDBGrid* grid, void (T_MainForm::*remove)(),
                        void (T_MainForm::*add)(), void (T_MainForm::*edit)());
  // Whether the data directory is there to start on, after asking to
  // create it when it is missing.
  bool DataDirectoryReady(const TStartOptions& options);
  // At start-up, before the tables are opened: a table that is damaged or
  // lacks the program's indexes is reported with the offer to repair it
  // (main_form_repair.cpp).
  void OfferTableRepair();

  // Runs the EDI import of the chosen files with the gauge; then, also when
  // the dialog was cancelled or a file stopped the import, refreshes the
  // library, hides the gauge, reopens the QSO view and updates the status.
  void ImportEDI(TEdiMode mode);
  // After the import: the library again from its first row, the gauge
  // hidden, the QSO view rebuilt, the status texts rewritten.
  void RefreshAfterImport();

  // The SQL of the editing commands on this window's database.
  TEditCommands EditCommands() const;
  // Runs f; a failure is shown in an error box. Whether f finished.
  bool Guarded(const std::function<void()>& f);
  // The grid's current row, -1 when it has none.
  static int CurrentRow(const TDBGrid* grid);
  // Makes row (or the last row, when there are fewer) the grid's current.
  static void RestoreRow(TDBGrid* grid, int row);
  // The library table again, on the row the grid was on; reopen closes and
  // opens it instead of refreshing it.
  void RefreshLibrary(int row, bool reopen);
  // The QSO view built again, on the row the grid was on.
  void ReopenQSOViewAt(int row);
  // The QSO view's group on row: callsign, locator, band and its count;
  // false when there is none (a failure to read it is shown).
  struct TQSOGroup {
    QString Callsign, WWL, Band;
    int QSOs = 0;
  };
  bool QSOGroupAt(int row, TQSOGroup* group);

  // Declared before the row sources, which watch its datasets.
  mutable TProgramData data_;
  std::unique_ptr<TDataSetRowSource> libSource_;
  std::unique_ptr<TDataSetRowSource> qsoSource_;
  TGridModel* qsoModel_ = nullptr;
  TGridModel* libModel_ = nullptr;
  T_ChangeCallInfo* changeCallInfo_ = nullptr;
  T_ChangeQSOInfo* changeQSOInfo_ = nullptr;
  T_ChooseQSO* chooseQSO_ = nullptr;
};

}  // namespace morvast
