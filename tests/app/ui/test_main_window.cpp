// The main window as the user meets it: caption, menus and shortcuts, grid
// columns, thresholds, status panels, popups, the keys the grids swallow,
// the top panel click and the commands that are not available yet.
#include <QAction>
#include <QDate>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QSplitter>
#include <QtTest>
#include <climits>

#include "app/models/grid_model.h"
#include "app/ui/change_call_info.h"
#include "app/ui/change_qso_info.h"
#include "app/ui/choose_qso.h"
#include "app/ui/db_grid.h"
#include "app/ui/main_form.h"
#include "app/ui/panel.h"

using namespace morvast;

namespace {

// Records the message boxes instead of showing them.
class TTestForm : public T_MainForm {
 public:
  struct TMessage {
    QMessageBox::Icon Icon;
    QString Text;
  };
  std::vector<TMessage> Messages;

 protected:
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
};

// A fixed set of rows with the fields of the QSO view and the library.
class TRows : public TRowSource {
 public:
  explicit TRows(int rows) : rows_(rows) {}
  int FieldCount() const override { return 2; }
  std::string FieldName(int field) const override { return field == 0 ? "Callsign" : "Call"; }
  int RowCount() const override { return rows_; }
  bool ReadRow(int row, std::vector<std::string>* values) override {
    *values = {"PA" + std::to_string(row), "ON" + std::to_string(row)};
    return true;
  }

 private:
  int rows_;
};

QStringList Titles(const QAbstractItemModel* model) {
  QStringList titles;
  for (int i = 0; i < model->columnCount(); ++i) {
    titles << model->headerData(i, Qt::Horizontal).toString();
  }
  return titles;
}

QList<int> KeysReached(const QSignalSpy& spy) {
  QList<int> keys;
  for (const QList<QVariant>& args : spy) keys << args[0].toInt();
  return keys;
}

}  // namespace

class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void CaptionAndSize() {
    TTestForm form;
    QCOMPARE(form.windowTitle(), QString("Library file generator - Morvast"));
    QCOMPARE(form.size(), QSize(881, 569));
    QCOMPARE(form.objectName(), QString("T_MainForm"));
  }

  void MenusAndShortcuts_data() {
    QTest::addColumn<QString>("menu");
    QTest::addColumn<QStringList>("items");
    // The empty caption is the separator before "Exit".
    QTest::newRow("File") << "File" << QStringList{"Export library…", "", "Exit"};
    QTest::newRow("Import") << "Import"
                            << QStringList{"From EDI", "From EDI (tolerant)...",
                                           "From VHF - Pelgrano"};
    QTest::newRow("Clear") << "Clear"
                           << QStringList{"Clear both tables", "Clear library table",
                                          "Clear qso's table"};
  }

  void MenusAndShortcuts() {
    QFETCH(QString, menu);
    QFETCH(QStringList, items);
    TTestForm form;
    QMenu* found = nullptr;
    for (QAction* a : form.menuBar()->actions()) {
      if (a->text() == menu) found = a->menu();
    }
    QVERIFY2(found != nullptr, qPrintable(menu));
    QStringList captions;
    for (QAction* a : found->actions()) {
      captions << a->text();
      const QKeySequence expected =
          a->text() == "Exit" ? QKeySequence(Qt::ALT | Qt::Key_F4) : QKeySequence();
      QCOMPARE(a->shortcut(), expected);
    }
    QCOMPARE(captions, items);
  }

  void MenuBarOrder() {
    TTestForm form;
    QStringList menus;
    for (QAction* a : form.menuBar()->actions()) menus << a->text();
    QCOMPARE(menus, (QStringList{"File", "Import", "Clear"}));
  }

  void ExitClosesTheWindow() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.findChild<QAction*>("MenuExit")->trigger();
    QVERIFY(!form.isVisible());
  }

  void AltF4ClosesTheWindow() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(!form.isVisible());
  }

  // A double click on a row runs the grid's "Edit QSO(s)"; the right button
  // opens the grid's popup.
  void GridMouse_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("popup");
    QTest::addColumn<QString>("edit");
    QTest::newRow("QSO grid") << "QSOGrid"
                              << "PopupMenuLib"
                              << "of the QSO grid";
    QTest::newRow("library grid") << "LibGrid"
                                  << "PopupMenuLog"
                                  << "of the library grid";
  }

  void GridMouse() {
    QFETCH(QString, grid);
    QFETCH(QString, popup);
    QFETCH(QString, edit);
    TRows rows(2);
    TTestForm form;
    form.QSOModel()->SetSource(&rows);
    form.LibModel()->SetSource(&rows);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* g = form.findChild<TDBGrid*>(grid);
    const QPoint cell = g->visualRect(g->model()->index(1, 0)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell);
    QTest::mouseDClick(g->viewport(), Qt::LeftButton, {}, cell);
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QVERIFY(form.Messages[0].Text.contains("\"Edit QSO(s)\" " + edit));

    auto* menu = form.findChild<QMenu*>(popup);
    emit g->customContextMenuRequested(cell);
    QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    menu->close();
  }

  void TopPanelControls() {
    TTestForm form;
    auto* button = form.findChild<QPushButton*>("BtnAddToLibrary");
    QVERIFY(button != nullptr);
    QCOMPARE(button->text(), QString("Add to library"));
    QCOMPARE(button->size(), QSize(93, 31));
    QCOMPARE(form.PanelTop->height(), 33);
    QStringList labels;
    // Left to right as the layout places them.
    for (QLabel* l : form.PanelTop->findChildren<QLabel*>()) labels << l->text();
    QCOMPARE(labels, (QStringList{"if more than ", "QSOs/WWL and last active year >"}));
  }

  void SpinEditRanges() {
    TTestForm form;
    auto* minQSOs = form.findChild<QSpinBox*>("EditMinQSOs");
    auto* lastActive = form.findChild<QSpinBox*>("EditMinLastActive");
    QVERIFY(minQSOs && lastActive);
    QCOMPARE(minQSOs->minimum(), 0);
    QCOMPARE(minQSOs->maximum(), INT_MAX);
    QCOMPARE(minQSOs->value(), 0);
    QCOMPARE(lastActive->minimum(), 1980);
    QCOMPARE(lastActive->maximum(), QDate::currentDate().year());
    QCOMPARE(lastActive->value(), 1995);
    lastActive->setValue(QDate::currentDate().year());
    QCOMPARE(lastActive->value(), QDate::currentDate().year());
  }

  void GridColumns() {
    TTestForm form;
    auto* qsoGrid = form.findChild<TDBGrid*>("QSOGrid");
    auto* libGrid = form.findChild<TDBGrid*>("LibGrid");
    QVERIFY(qsoGrid && libGrid);
    QCOMPARE(Titles(qsoGrid->model()),
             (QStringList{"Callsign", "WWL", "Last active", "Band", "QSOs"}));
    QCOMPARE(Titles(libGrid->model()), (QStringList{"Call", "Last active", "WWL", "QRV"}));
    QCOMPARE(qsoGrid->model()->rowCount(), 0);
    QCOMPARE(libGrid->model()->rowCount(), 0);
    QCOMPARE(qsoGrid->columnWidth(1), 51);
    QCOMPARE(libGrid->columnWidth(1), 56);
    QCOMPARE(libGrid->columnWidth(2), 55);
    QCOMPARE(libGrid->columnWidth(3), 262);
    QCOMPARE(qsoGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
    QCOMPARE(libGrid->editTriggers(), QAbstractItemView::NoEditTriggers);
  }

  void SplitterBetweenTheGrids() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* splitter = form.findChild<QSplitter*>("Splitter");
    QVERIFY(splitter != nullptr);
    QCOMPARE(splitter->handleWidth(), 10);
    QCOMPARE(splitter->widget(0), form.QSOGrid);
    QCOMPARE(splitter->widget(1), form.LibGrid);
    QCOMPARE(form.QSOGrid->width(), 444);
  }

  void StatusPanels() {
    TTestForm form;
    auto* vhf = form.findChild<QLabel*>("PanelVHFQSOs");
    auto* lib = form.findChild<QLabel*>("PanelLibQSOs");
    auto* gauge = form.findChild<QProgressBar*>("Gauge");
    QVERIFY(vhf && lib && gauge);
    QCOMPARE(vhf->text(), QString("PanelVHFQSOs"));
    QCOMPARE(lib->text(), QString("PanelLibQSOs"));
    QCOMPARE(vhf->width(), 185);
    QCOMPARE(lib->width(), 184);
    QVERIFY(gauge->isHidden());
    QCOMPARE(gauge->value(), 0);
    QCOMPARE(gauge->parent(), form.findChild<QFrame*>("PanelGauge"));
    QCOMPARE(form.findChild<QFrame*>("PanelStatus")->height(), 32);
  }

  void Popups_data() {
    QTest::addColumn<QString>("popup");
    QTest::addColumn<QString>("grid");
    QTest::newRow("QSO grid") << "PopupMenuLib"
                              << "QSOGrid";
    QTest::newRow("library grid") << "PopupMenuLog"
                                  << "LibGrid";
  }

  void Popups() {
    QFETCH(QString, popup);
    QFETCH(QString, grid);
    TTestForm form;
    auto* menu = form.findChild<QMenu*>(popup);
    QVERIFY(menu != nullptr);
    QStringList captions;
    for (QAction* a : menu->actions()) captions << a->text();
    QCOMPARE(captions, (QStringList{"Remove QSO(s)", "Add QSO(s)", "Edit QSO(s)"}));
    QCOMPARE(form.findChild<TDBGrid*>(grid)->contextMenuPolicy(), Qt::CustomContextMenu);
  }

  // Every command whose work is not built says so and claims nothing.
  void CommandsNotAvailableYet_data() {
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("caption");
    QTest::newRow("From Pelgrano") << "MenuFromPelgrano"
                                   << "From VHF - Pelgrano";
    QTest::newRow("Clear both") << "MenuClearBoth"
                                << "Clear both tables";
    QTest::newRow("Clear library") << "MenuClearLibrary"
                                   << "Clear library table";
    QTest::newRow("Clear qsos") << "MenuClearQSOs"
                                << "Clear qso's table";
    QTest::newRow("QSO remove") << "PopupMenuLibRemove"
                                << "Remove QSO(s)";
    QTest::newRow("QSO add") << "PopupMenuLibAdd"
                             << "Add QSO(s)";
    QTest::newRow("QSO edit") << "PopupMenuLibEdit"
                              << "Edit QSO(s)";
    QTest::newRow("Lib remove") << "PopupMenuLogRemove"
                                << "Remove QSO(s)";
    QTest::newRow("Lib add") << "PopupMenuLogAdd"
                             << "Add QSO(s)";
    QTest::newRow("Lib edit") << "PopupMenuLogEdit"
                              << "Edit QSO(s)";
  }

  void CommandsNotAvailableYet() {
    QFETCH(QString, action);
    QFETCH(QString, caption);
    TTestForm form;
    auto* a = form.findChild<QAction*>(action);
    QVERIFY2(a != nullptr, qPrintable(action));
    QCOMPARE(a->text(), caption);
    a->trigger();
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Information);
    QVERIFY(form.Messages[0].Text.contains("not available yet"));
    QVERIFY(form.Messages[0].Text.contains(caption));
  }

  void AddToLibraryNotAvailableYet() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::mouseClick(form.BtnAddToLibrary, Qt::LeftButton);
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QVERIFY(form.Messages[0].Text.contains("\"Add to library\" is not available yet"));
  }

  void DialogsCreatedInOrder() {
    TTestForm form;
    QVERIFY(form.ChangeCallInfo() == nullptr);
    form.CreateDialogs();
    QVERIFY(form.ChangeCallInfo() && form.ChangeQSOInfo() && form.ChooseQSO());
    QCOMPARE(form.ChangeCallInfo()->windowTitle(), QString("_ChangeCallInfo"));
    QCOMPARE(form.ChangeQSOInfo()->windowTitle(), QString("_ChangeQSOInfo"));
    QCOMPARE(form.ChooseQSO()->windowTitle(), QString("Choose QSO (double click)"));
    QCOMPARE(form.ChangeCallInfo()->size(), QSize(401, 244));
    QCOMPARE(form.ChangeQSOInfo()->size(), QSize(398, 246));
    QCOMPARE(form.ChooseQSO()->size(), QSize(312, 304));
    QStringList order;
    for (QObject* child : form.children()) {
      if (qobject_cast<QDialog*>(child)) order << child->objectName();
    }
    QCOMPARE(order, (QStringList{"T_ChangeCallInfo", "T_ChangeQSOInfo", "T_ChooseQSO"}));
    QVERIFY(!form.ChangeCallInfo()->isVisible());
  }

  // Ctrl+Delete never reaches either grid; Delete alone and other keys do.
  void GridKeys_data() {
    QTest::addColumn<QString>("grid");
    QTest::newRow("QSO grid") << "QSOGrid";
    QTest::newRow("library grid") << "LibGrid";
  }

  void GridKeys() {
    QFETCH(QString, grid);
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* g = form.findChild<TDBGrid*>(grid);
    QSignalSpy reached(g, &TDBGrid::KeyReached);
    // QTest presses the modifier keys too; those reach the grid as well.
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(KeysReached(reached), (QList<int>{Qt::Key_Control}));
    reached.clear();
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    QVERIFY(!KeysReached(reached).contains(Qt::Key_Delete));
    reached.clear();
    QTest::keyClick(g, Qt::Key_Delete);
    QCOMPARE(KeysReached(reached), (QList<int>{Qt::Key_Delete}));
    reached.clear();
    QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
    QCOMPARE(KeysReached(reached), (QList<int>{Qt::Key_Control, Qt::Key_Insert}));
  }

  // Without the window's filter the grid does get Ctrl+Delete: the window
  // is what swallows it.
  void BareGridGetsCtrlDelete() {
    TDBGrid grid;
    grid.show();
    QVERIFY(QTest::qWaitForWindowExposed(&grid));
    QSignalSpy reached(&grid, &TDBGrid::KeyReached);
    QTest::keyClick(&grid, Qt::Key_Delete, Qt::ControlModifier);
    QCOMPARE(KeysReached(reached), (QList<int>{Qt::Key_Control, Qt::Key_Delete}));
  }

  void TopPanelClickEmptiesTheQSOGrid() {
    TRows qsos(3);  // outlive the form, whose models listen to them
    TRows library(4);
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.QSOModel()->SetSource(&qsos);
    form.LibModel()->SetSource(&library);
    form.PanelVHFQSOs->setText("VHF qso's= 3");
    QCOMPARE(form.QSOGrid->model()->rowCount(), 3);
    QCOMPARE(form.QSOGrid->model()->index(1, 0).data().toString(), QString("PA1"));

    // A click on a control of the panel is not a click on the panel.
    QLabel* label = form.PanelTop->findChildren<QLabel*>().first();
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    QCOMPARE(form.QSOGrid->model()->rowCount(), 3);

    // The right end of the panel is background.
    const QPoint background(form.PanelTop->width() - 5, form.PanelTop->height() / 2);
    QVERIFY(form.PanelTop->childAt(background) == nullptr);
    QTest::mouseClick(form.PanelTop, Qt::LeftButton, {}, background);
    QCOMPARE(form.QSOGrid->model()->rowCount(), 0);
    QCOMPARE(form.LibGrid->model()->rowCount(), 4);
    QCOMPARE(form.PanelVHFQSOs->text(), QString("VHF qso's= 3"));
    QCOMPARE(Titles(form.QSOGrid->model()),
             (QStringList{"Callsign", "WWL", "Last active", "Band", "QSOs"}));
    QVERIFY(form.Messages.empty());
  }

  void ControlsAreNamed() {
    TTestForm form;
    for (const char* name : {"PanelTop", "BtnAddToLibrary", "EditMinQSOs", "EditMinLastActive",
                             "QSOGrid", "LibGrid", "PopupMenuLib", "PopupMenuLog", "PanelStatus",
                             "PanelVHFQSOs", "PanelGauge", "Gauge", "PanelLibQSOs", "Splitter"}) {
      QVERIFY2(form.findChild<QObject*>(name) != nullptr, name);
    }
  }
};

QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
