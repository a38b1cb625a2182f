/*
 * Builds the main window around one set of database components and runs its start-up, import and
 * library build commands. Each grid shows a model fed by a row source that watches a dataset in
 * data_, so commands change or reopen datasets and the grids follow. The long commands share a
 * pattern: disable what could start a second run, let window messages through while working, keep
 * a failure as text, put the controls and gauge back, and show the failure at the end. The
 * constructor only makes the widgets; FormCreate must run before there is a directory or a
 * connection to work on.
 */
#include "app/ui/main_form.h"

#include <QAction>
#include <QApplication>
#include <QDate>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QVBoxLayout>
#include <climits>
#include <exception>

#include "app/core/data_dir.h"
#include "app/core/edi_import.h"
#include "app/core/error_text.h"
#include "app/core/library_build.h"
#include "app/core/logger_import.h"
#include "app/models/dataset_row_source.h"
#include "app/models/grid_model.h"
#include "app/ui/change_call_info.h"
#include "app/ui/change_qso_info.h"
#include "app/ui/choose_qso.h"
#include "app/ui/db_grid.h"
#include "app/ui/panel.h"
#include "app/ui/spin_edit.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

namespace morvast {

namespace {

constexpr int kWindowWidth = 881;
constexpr int kWindowHeight = 569;
constexpr int kTopPanelHeight = 33;
constexpr int kStatusPanelHeight = 32;
constexpr int kQSOGridWidth = 444;
constexpr int kSplitterWidth = 10;
constexpr int kFirstYear = 1980;
// Has to stay between kFirstYear and the current year, the range the year edit gets before this
// value is set.
constexpr int kDefaultLastActive = 1995;
// QSOs appended by an import are committed in batches of this many, and at
// the end of each file.
constexpr int kImportCommitInterval = 1000;

// What the tolerant import let pass, per file; empty when nothing.
QString LenienciesText(const std::vector<TEdiFileReport>& reports) {
  // A file "a.edi" with one kind of leniency met twice gives its name and, indented below, that
  // leniency's text followed by ": 2". Skipped lines follow the counts in the same block.
  QString text;
  for (const TEdiFileReport& r : reports) {
    QStringList items;
    for (int i = 0; i < kEdiLeniencyCount; ++i)
      if (r.Leniencies[std::size_t(i)] > 0)
        items << QString("%1: %2")
                     .arg(EdiLeniencyText(TEdiLeniency(i)))
                     .arg(r.Leniencies[std::size_t(i)]);
    for (const TEdiSkippedLine& skipped : r.Skipped)
      items << QString("line %1 skipped: %2")
                   .arg(skipped.Line)
                   .arg(ErrorText(skipped.Reason.c_str()));
    // Files without an item add nothing, so an import that let nothing pass returns an empty text
    // and ImportEDI shows no summary.
    if (!items.isEmpty()) text += r.FileName + "\n  " + items.join("\n  ") + "\n";
  }
  return text;
}

// The fixed width keeps the status row from shifting as the counts grow; the gauge panel between
// the two labels takes the remaining space.
QLabel* StatusLabel(QWidget* parent, const char* name, int width) {
  auto* label = new QLabel(parent);
  label->setObjectName(name);
  label->setFrameShape(QFrame::Panel);
  label->setFrameShadow(QFrame::Sunken);
  label->setFixedWidth(width);
  label->setIndent(4);
  return label;
}

}  // namespace

T_MainForm::T_MainForm(QWidget* parent) : QMainWindow(parent) {
  setObjectName("T_MainForm");
  // Both row sources must exist before BuildGrids, which hands their raw pointers to the models.
  // The datasets they watch are still closed here, so the grids start without rows.
  libSource_ = std::make_unique<TDataSetRowSource>(data_.VHFLib());
  qsoSource_ = std::make_unique<TDataSetRowSource>(data_.QueryQSOs());
  setWindowTitle("Library file generator - Morvast");
  resize(kWindowWidth, kWindowHeight);

  BuildMenus();
  auto* central = new QWidget(this);
  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(BuildTopPanel());
  layout->addWidget(BuildGrids(), 1);
  layout->addWidget(BuildStatusPanel());
  setCentralWidget(central);
  // The library build's statements report their progress on the gauge.
  QueryQSOsPerCall().OnQueryProgress = [this](cairn::TCairnQuery&, int percentDone, bool&) {
    // The value is a percentage and needs the gauge range 0 to 100 that BtnAddToLibraryClick sets
    // before the build. Handling events here lets the gauge repaint while a statement keeps this
    // thread busy.
    Gauge->setValue(percentDone);
    QCoreApplication::processEvents();
  };
  // The library is what the window opens on; the focus starts there.
  LibGrid->setFocus(Qt::OtherFocusReason);
}

T_MainForm::~T_MainForm() {
  // The models outlive this body (they are child objects); they must stop
  // listening to the row sources, which are members and die first.
  qsoModel_->SetSource(nullptr);
  libModel_->SetSource(nullptr);
  // The datasets close before the database disconnects and the session ends.
  try {
    // An exception that left a destructor would end the program, hence the catch-all around both
    // closes.
    data_.VHFLib().Close();
    data_.TableQSOs().Close();
  } catch (...) {
    // Closing cannot be reported any more; the database closes the rest.
  }
}

void T_MainForm::UpdateStatusPanels() {
  if (QueryQSOs().Active())
    PanelVHFQSOs->setText("VHF qso's= " + QString::number(QueryQSOs().RowCount()));
  if (VHFLib().Active())
    PanelLibQSOs->setText("Lib calls= " + QString::number(VHFLib().RowCount()));
}

void T_MainForm::ReopenQSOView() {
  // The source is attached before the view is rebuilt, so the model is already listening when the
  // rows arrive. An exception from the rebuild goes to the caller, and each caller in this file
  // turns it into a message.
  qsoModel_->SetSource(qsoSource_.get());
  data_.ReopenQSOView();
}

void T_MainForm::BuildMenus() {
  // Gives an item its object name and connects it to its slot. The action is returned for callers
  // that need more from it, such as the shortcut of Exit.
  auto addItem = [this](QMenu* menu, const char* name, const QString& caption,
                        void (T_MainForm::*slot)()) {
    QAction* action = menu->addAction(caption);
    action->setObjectName(name);
    connect(action, &QAction::triggered, this, slot);
    return action;
  };
  QMenu* file = menuBar()->addMenu("&File");
  file->setObjectName("MenuFile");
  MenuExportLibrary =
      addItem(file, "MenuExportLibrary", "&Export library…", &T_MainForm::ExportLibraryClick);
  file->addSeparator();
  QAction* exit = addItem(file, "MenuExit", "E&xit", &T_MainForm::ExitClick);
  exit->setShortcut(QKeySequence(Qt::ALT | Qt::Key_F4));

  // Both import commands find this menu by the object name set next and disable its actions while
  // they run. The name must match theirs; an item added to the menu is then covered without
  // further work.
  QMenu* import = menuBar()->addMenu("&Import");
  import->setObjectName("MenuImport");
  addItem(import, "MenuFromEDI", "From &EDI", &T_MainForm::ImportFromEDIClick);
  addItem(import, "MenuFromEDITolerant", "From EDI (&tolerant)...",
          &T_MainForm::ImportFromEDITolerantClick);
  addItem(import, "MenuFromPelgrano", "From &VHF - Pelgrano", &T_MainForm::ImportFromPelgranoClick);

  QMenu* clear = menuBar()->addMenu("&Clear");
  clear->setObjectName("MenuClear");
  addItem(clear, "MenuClearBoth", "Clear &both tables", &T_MainForm::ClearBothTablesClick);
  addItem(clear, "MenuClearLibrary", "Clear &library table", &T_MainForm::ClearLibraryTableClick);
  addItem(clear, "MenuClearQSOs", "Clear &qso's table", &T_MainForm::ClearQSOsTableClick);
}

QWidget* T_MainForm::BuildTopPanel() {
  PanelTop = new TPanel(this);
  PanelTop->setObjectName("PanelTop");
  PanelTop->setFixedHeight(kTopPanelHeight);
  auto* layout = new QHBoxLayout(PanelTop);
  // The margins leave 33 - 1 - 1 = 31 pixels of the panel's height, exactly the height of the
  // button below.
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(6);

  BtnAddToLibrary = new QPushButton("&Add to library", PanelTop);
  BtnAddToLibrary->setObjectName("BtnAddToLibrary");
  BtnAddToLibrary->setFixedSize(93, 31);
  connect(BtnAddToLibrary, &QPushButton::clicked, this, &T_MainForm::BtnAddToLibraryClick);

  auto* moreThan = new QLabel("if more than ", PanelTop);
  moreThan->setObjectName("LabelMoreThan");

  EditMinQSOs = new TSpinEdit(PanelTop);
  EditMinQSOs->setObjectName("EditMinQSOs");
  EditMinQSOs->SetAllowedRange(0, INT_MAX);
  EditMinQSOs->setValue(0);

  auto* lastActive = new QLabel("QSOs/WWL and last active year >", PanelTop);
  lastActive->setObjectName("LabelLastActive");

  // The latest year anyone can choose is the current one: a fixed upper
  // year would sooner or later shut out recent logs.
  EditMinLastActive = new TSpinEdit(PanelTop);
  EditMinLastActive->setObjectName("EditMinLastActive");
  // The inner maximum keeps the range from turning upside down when the system clock is wrong: a
  // clock in 1970 gives 1980 to 1980 instead of 1980 to 1970.
  EditMinLastActive->SetAllowedRange(kFirstYear, std::max(kFirstYear, QDate::currentDate().year()));
  EditMinLastActive->setValue(kDefaultLastActive);

  layout->addWidget(BtnAddToLibrary);
  layout->addWidget(moreThan);
  layout->addWidget(EditMinQSOs);
  layout->addWidget(lastActive);
  layout->addWidget(EditMinLastActive);
  layout->addStretch(1);
  connect(PanelTop, &TPanel::Clicked, this, &T_MainForm::PanelTopClick);
  return PanelTop;
}

// Makes the popup for one grid and wires up the rest of that grid's input: the popup request, the
// double click and the key filter. The three slots decide which table the menu works on, so they
// have to belong to the grid passed in.
QMenu* T_MainForm::BuildGridPopup(const char* name, TDBGrid* grid, void (T_MainForm::*remove)(),
                                  void (T_MainForm::*add)(), void (T_MainForm::*edit)()) {
  auto* menu = new QMenu(this);
  menu->setObjectName(name);
  // The actions' object names are built from the menu's, for example "PopupMenuLib" and "Remove"
  // give "PopupMenuLibRemove", which keeps the two popups' actions apart.
  const QString prefix = QString::fromLatin1(name);
  QAction* a = menu->addAction("&Remove QSO(s)");
  a->setObjectName(prefix + "Remove");
  connect(a, &QAction::triggered, this, remove);
  a = menu->addAction("&Add QSO(s)");
  a->setObjectName(prefix + "Add");
  connect(a, &QAction::triggered, this, add);
  a = menu->addAction("&Edit QSO(s)");
  a->setObjectName(prefix + "Edit");
  connect(a, &QAction::triggered, this, edit);

  grid->setContextMenuPolicy(Qt::CustomContextMenu);
  // The position is in viewport coordinates, so it is mapped through the viewport; mapping through
  // the grid would put the menu off by the size of the headers. With the menu as context object
  // the connection ends when the menu is destroyed.
  connect(grid, &QWidget::customContextMenuRequested, menu,
          [grid, menu](const QPoint& pos) { menu->popup(grid->viewport()->mapToGlobal(pos)); });
  // A double click runs the same slot as the Edit item. The signal's index is dropped because the
  // slot takes no argument.
  connect(grid, &QAbstractItemView::doubleClicked, this, edit);
  // Sends the grid's events through eventFilter first, which is where Ctrl+Delete is stopped.
  grid->installEventFilter(this);
  return menu;
}

QWidget* T_MainForm::BuildGrids() {
  Splitter = new QSplitter(Qt::Horizontal, this);
  Splitter->setObjectName("Splitter");
  Splitter->setHandleWidth(kSplitterWidth);
  Splitter->setChildrenCollapsible(false);

  // A width of -1 leaves the choice to TDBGrid::FitColumns, which then starts from its default of
  // 80; a number such as 51 is the least width the column gets, and longer titles or contents
  // widen it.
  qsoModel_ = new TGridModel({{"Callsign", {}, -1},
                              {"WWL", {}, 51},
                              {"Date", "Last active", -1},
                              {"Band", {}, -1},
                              {"QSOs", {}, -1}},
                             this);
  qsoModel_->setObjectName("QSOModel");
  qsoModel_->SetSource(qsoSource_.get());
  QSOGrid = new TDBGrid(Splitter);
  QSOGrid->setObjectName("QSOGrid");
  QSOGrid->SetGridModel(qsoModel_);

  libModel_ = new TGridModel({{"Call", {}, -1},
                              {"Last_ActiveDisplay", "Last active", 56},
                              {"WWL", {}, 55},
                              {"QRVDisplay", "QRV", 262}},
                             this);
  libModel_->setObjectName("LibModel");
  libModel_->SetSource(libSource_.get());
  LibGrid = new TDBGrid(Splitter);
  LibGrid->setObjectName("LibGrid");
  LibGrid->SetGridModel(libModel_);

  // The grids are already children of the splitter. Adding them again in this order settles that
  // the QSO grid is on the left and the library on the right, the order the stretch factors and
  // sizes below count on.
  Splitter->addWidget(QSOGrid);
  Splitter->addWidget(LibGrid);
  // With factors 0 and 1 the extra width of an enlarged window goes to the library grid, while the
  // QSO grid keeps its own.
  Splitter->setStretchFactor(0, 0);
  Splitter->setStretchFactor(1, 1);
  // The library grid starts with what the window width leaves: 881 - 444 - 10 = 427.
  Splitter->setSizes({kQSOGridWidth, kWindowWidth - kQSOGridWidth - kSplitterWidth});

  // The popups come last because they connect to both grids and install the key filter on them.
  PopupMenuLib = BuildGridPopup("PopupMenuLib", QSOGrid, &T_MainForm::QSORemoveClick,
                                &T_MainForm::QSOAddClick, &T_MainForm::QSOEditClick);
  PopupMenuLog = BuildGridPopup("PopupMenuLog", LibGrid, &T_MainForm::LibRemoveClick,
                                &T_MainForm::LibAddClick, &T_MainForm::LibEditClick);
  return Splitter;
}

QWidget* T_MainForm::BuildStatusPanel() {
  PanelStatus = new QFrame(this);
  PanelStatus->setObjectName("PanelStatus");
  PanelStatus->setFixedHeight(kStatusPanelHeight);
  PanelStatus->setFrameShape(QFrame::Panel);
  PanelStatus->setFrameShadow(QFrame::Raised);
  auto* layout = new QHBoxLayout(PanelStatus);
  layout->setContentsMargins(2, 2, 2, 2);
  layout->setSpacing(2);

  // The outer panels stay empty until their counts are known.
  PanelVHFQSOs = StatusLabel(PanelStatus, "PanelVHFQSOs", 185);
  PanelLibQSOs = StatusLabel(PanelStatus, "PanelLibQSOs", 184);

  PanelGauge = new QFrame(PanelStatus);
  PanelGauge->setObjectName("PanelGauge");
  PanelGauge->setFrameShape(QFrame::Panel);
  PanelGauge->setFrameShadow(QFrame::Sunken);
  auto* gaugeLayout = new QHBoxLayout(PanelGauge);
  gaugeLayout->setContentsMargins(2, 2, 2, 2);
  Gauge = new QProgressBar(PanelGauge);
  Gauge->setObjectName("Gauge");
  Gauge->setOrientation(Qt::Horizontal);
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  // Only the bar is hidden; the frame around it stays in the layout, so the status row does not
  // move when a command shows the gauge.
  Gauge->setVisible(false);
  gaugeLayout->addWidget(Gauge);

  layout->addWidget(PanelVHFQSOs);
  layout->addWidget(PanelGauge, 1);
  layout->addWidget(PanelLibQSOs);
  return PanelStatus;
}

void T_MainForm::CreateDialogs() {
  changeCallInfo_ = new T_ChangeCallInfo(this);
  changeQSOInfo_ = new T_ChangeQSOInfo(this);
  chooseQSO_ = new T_ChooseQSO(this);
}

bool T_MainForm::FormCreate(const QString& programDir, const TStartOptions& options) {
  try {
    // Has to come first: the check on the next line and the messages further down read
    // ProgramDir(), which is empty until now.
    data_.UseProgramDirectory(programDir);
    if (!DataDirectoryReady(options)) return false;
    data_.PreparePrivateDir();
    data_.ConnectDatabase();
    // Tables cannot be made where nothing can be written; what is there is
    // shown as it is.
    if (!data_.PrivateDirElsewhere()) {
      // Missing tables are created before the repair check, and both come before the view and the
      // library are opened, so the opening steps meet tables that have been dealt with.
      data_.CreateMissingTables();
      OfferTableRepair();
    }
    ReopenQSOView();
    data_.OpenLibrary();
    UpdateStatusPanels();
    // The message waits until the tables are on screen. Read-only tables count as a successful
    // start, so the result is still true.
    if (data_.TablesReadOnly()) {
      ShowMessage(
          QMessageBox::Information,
          QString("The data directory \"%1\" cannot be written, so the tables are "
                  "read-only: they can be looked at, but nothing can be imported, "
                  "added or changed. Temporary tables are kept in \"%2\".")
              .arg(QDir::toNativeSeparators(ProgramDir()), QDir::toNativeSeparators(PrivateDir())));
    }
    return true;
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, ErrorText(e.what()));
    return false;
  }
}

bool T_MainForm::DataDirectoryReady(const TStartOptions& options) {
  // Only a missing directory leads to the question. Any other state goes on, and trouble with it
  // surfaces as an exception in a later start-up step.
  if (DataDirectoryState(ProgramDir()) != TDataDirState::Missing) return true;
  const QString dir = QDir::toNativeSeparators(ProgramDir());
  // The option is tested first, so with it set no question is asked and the directory is created
  // straight away.
  if (!options.CreateMissingDataDir &&
      !AskYesNo(QString("The data directory \"%1\" does not exist.\n\nCreate it, with an "
                        "empty library?")
                    .arg(dir))) {
    ShowMessage(QMessageBox::Information,
                QString("Nothing was created: the data directory \"%1\" does not exist, so no "
                        "tables are shown.")
                    .arg(dir));
    return false;
  }
  // A failure to create the directory passes on to FormCreate, which calls this inside its try
  // block and shows the error.
  CreateDataDirectory(ProgramDir());
  return true;
}

int T_MainForm::DBGridKeyDown(int key, Qt::KeyboardModifiers modifiers) {
  // testFlag looks at Ctrl alone, so Ctrl+Shift+Delete is swallowed as well, while a plain Delete
  // passes.
  if (key == Qt::Key_Delete && modifiers.testFlag(Qt::ControlModifier)) return 0;
  return key;
}

bool T_MainForm::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::KeyPress && (watched == QSOGrid || watched == LibGrid)) {
    auto* keyEvent = static_cast<QKeyEvent*>(event);
    // The returned key is only compared with 0 and never replaces the one in the event. Returning
    // true ends the event here, so the grid's keyPressEvent does not run and KeyReached is not
    // emitted.
    if (DBGridKeyDown(keyEvent->key(), keyEvent->modifiers()) == 0) return true;
  }
  return QMainWindow::eventFilter(watched, event);
}

void T_MainForm::ShowMessage(QMessageBox::Icon icon, const QString& text) {
  // Two kinds of box are told apart: Critical gives the error box, and any other icon, a warning
  // included, is shown as information.
  if (icon == QMessageBox::Critical) {
    QMessageBox::critical(this, "Morvast", text);
  } else {
    QMessageBox::information(this, "Morvast", text);
  }
}

bool T_MainForm::AskYesNo(const QString& text) {
  // Escape also answers No, so a question dismissed without thought changes nothing.
  return QMessageBox::question(this, "Morvast", text, QMessageBox::Yes | QMessageBox::No,
                               QMessageBox::No) == QMessageBox::Yes;
}

void T_MainForm::PanelTopClick() {
  // The QSO view is closed and its statement released: the grid shows no
  // rows until the view is built again.
  qsoModel_->SetSource(qsoSource_.get());
  try {
    // The cursor is closed before its statement is released. Unprepare also runs when the view was
    // already closed, since a closed query can still hold a prepared statement.
    if (QueryQSOs().Active()) QueryQSOs().Close();
    QueryQSOs().Unprepare();
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, ErrorText(e.what()));
  }
}

void T_MainForm::ExitClick() {
  close();
}

void T_MainForm::ImportFromEDIClick() {
  ImportEDI(TEdiMode::Strict);
}

void T_MainForm::ImportFromEDITolerantClick() {
  ImportEDI(TEdiMode::Tolerant);
}

QStringList T_MainForm::AskForEDIFiles() {
  return QFileDialog::getOpenFileNames(this, "Open", ProgramDir(),
                                       "Electronic Data Interchange (EDI) (*.edi)");
}

// Failures are collected in a text while the import runs and shown only after the menu, gauge and
// grids are back in order, so the window behind the modal box is usable again once it closes.
void T_MainForm::ImportEDI(TEdiMode mode) {
  const QStringList files = AskForEDIFiles();
  if (!files.isEmpty()) {
    // The import lets window messages run; its commands wait until it is
    // done, so that a second import cannot start inside the first.
    const QList<QAction*> importActions = findChild<QMenu*>("MenuImport")->actions();
    for (QAction* a : importActions) a->setEnabled(false);
    TEdiImportOptions options;
    options.Mode = mode;
    options.CommitInterval = kImportCommitInterval;
    TEdiImportCallbacks callbacks;
    // The gauge counts files here, not percent. Events are handled at each file and, through
    // RecordRead, at each record, so the window keeps repainting during a long log.
    callbacks.FileStarting = [this](int index, int, const QString&) {
      Gauge->setValue(index);
      QCoreApplication::processEvents();
    };
    callbacks.RecordRead = [] { QCoreApplication::processEvents(); };
    callbacks.FileDone = [this](const TEdiFileReport&) { UpdateStatusPanels(); };
    Gauge->setRange(0, int(files.size()));
    Gauge->setValue(0);
    Gauge->setVisible(true);
    std::vector<TEdiFileReport> reports;
    QString failure;
    try {
      // When Run throws, the assignment does not happen and reports stays empty, so the loop
      // further down leaves the caught text as it is.
      reports = TEdiImport(TableQSOs(), options).Run(files, callbacks);
    } catch (const std::exception& e) {
      failure = ErrorText(e.what());
    }
    Gauge->setValue(int(files.size()));
    for (QAction* a : importActions) a->setEnabled(true);
    RefreshAfterImport();
    // Each rejected or failed file overwrites the text, so the last one in the list is shown: with
    // errors in the second and fourth report, the message is the fourth's.
    for (const TEdiFileReport& r : reports)
      if (r.Status == TEdiFileStatus::Rejected || r.Status == TEdiFileStatus::Failed)
        failure = r.Error;
    // An error takes the place of the tolerant summary; the two are not shown together.
    if (!failure.isEmpty()) {
      ShowMessage(QMessageBox::Critical, failure);
    } else if (mode == TEdiMode::Tolerant) {
      const QString summary = LenienciesText(reports);
      if (!summary.isEmpty()) ShowMessage(QMessageBox::Information, summary);
    }
    return;
  }
  RefreshAfterImport();
}

void T_MainForm::RefreshAfterImport() {
  // The library and the QSO view are refreshed in separate try blocks, so a failure in the first
  // still lets the gauge disappear and the view be rebuilt. If both fail, two boxes appear in
  // turn.
  try {
    // A library that is not open, for example after a failed start-up, is left closed.
    if (VHFLib().Active()) {
      VHFLib().Refresh();
      VHFLib().First();
    }
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, ErrorText(e.what()));
  }
  Gauge->setVisible(false);
  Gauge->setValue(0);
  try {
    ReopenQSOView();
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, ErrorText(e.what()));
  }
  UpdateStatusPanels();
}
QStringList T_MainForm::AskForLoggerFiles() {
  // A dialog object is used instead of the static function because the default suffix can only be
  // set on an object.
  QFileDialog dialog(this, "Open", ProgramDir(), "Pelgrano (VHF) (*.vhf)");
  dialog.setDefaultSuffix("vhf");
  dialog.setFileMode(QFileDialog::ExistingFiles);
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles() : QStringList();
}

// Follows the same course as ImportEDI, but leaves the library dataset alone and shows at most one
// box: a failed import outranks a failed rebuild of the view.
void T_MainForm::ImportFromPelgranoClick() {
  const QStringList files = AskForLoggerFiles();
  QString failure;
  if (!files.isEmpty()) {
    const QList<QAction*> importActions = findChild<QMenu*>("MenuImport")->actions();
    for (QAction* a : importActions) a->setEnabled(false);
    Gauge->setRange(0, int(files.size()));
    Gauge->setVisible(true);
    Gauge->setValue(0);
    TLoggerImportCallbacks callbacks;
    callbacks.FileStarting = [this](int index, int) {
      Gauge->setValue(index);
      QCoreApplication::processEvents();
    };
    callbacks.FileDone = [this](const TLoggerFileReport&) { UpdateStatusPanels(); };
    try {
      ImportLoggerLogs(data_, files, callbacks);
      // Set only when the import returns normally; after an exception the gauge stays where it was
      // until it is hidden below.
      Gauge->setValue(int(files.size()));
    } catch (const std::exception& e) {
      failure = ErrorText(e.what());
    }
    for (QAction* a : importActions) a->setEnabled(true);
  }
  // Also when cancelled or failed: the gauge goes and the view comes back.
  Gauge->setVisible(false);
  Gauge->setValue(0);
  try {
    ReopenQSOView();
  } catch (const std::exception& e) {
    // Keeps the first error. The import's failure is the likelier cause, so a later one from the
    // view does not replace it.
    if (failure.isEmpty()) failure = ErrorText(e.what());
  }
  UpdateStatusPanels();
  if (!failure.isEmpty()) ShowMessage(QMessageBox::Critical, failure);
}
void T_MainForm::BtnAddToLibraryClick() {
  // The build lets window messages run; the button and the menus wait
  // until it is done, so that no second build or import starts inside it
  // (the build keeps its library changes in a transaction between its
  // commits).
  BtnAddToLibrary->setEnabled(false);
  menuBar()->setEnabled(false);
  // An import leaves the range at its number of files. With a range of 0 to 3 the progress bar
  // would ignore a value of 60, so the percent range is set again before the build.
  Gauge->setRange(0, 100);
  Gauge->setValue(0);
  Gauge->setVisible(true);
  TLibraryBuildCallbacks callbacks;
  // The thresholds are handed over as functions, so the build gets what the edits hold when it
  // asks, which may differ from the values at the click.
  callbacks.MinQSOs = [this] { return EditMinQSOs->value(); };
  callbacks.MinLastActive = [this] { return EditMinLastActive->value(); };
  // The build can switch the gauge from percent to a maximum of its own; later progress values are
  // then measured against that.
  callbacks.GaugeMaximum = [this](int maximum) { Gauge->setRange(0, maximum); };
  callbacks.GaugeProgress = [this](int progress) { Gauge->setValue(progress); };
  callbacks.ProcessEvents = [] { QCoreApplication::processEvents(); };
  QString failure;
  try {
    BuildLibrary(data_, callbacks);
  } catch (const std::exception& e) {
    failure = ErrorText(e.what());
  }
  // Also after a failure: the grids are attached again (the build sees to
  // that), the gauge goes and the counts are brought up to date.
  Gauge->setVisible(false);
  Gauge->setValue(0);
  // The button and menus come back whether or not the build failed, and before the error box, so
  // no failure caught above can leave them disabled.
  BtnAddToLibrary->setEnabled(true);
  menuBar()->setEnabled(true);
  UpdateStatusPanels();
  if (!failure.isEmpty()) ShowMessage(QMessageBox::Critical, failure);
}

}  // namespace morvast
