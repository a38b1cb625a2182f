// The main window as the user meets it: caption, menus and shortcuts, grid
// columns, thresholds, status panels, popups, the keys the grids swallow,
// and the top panel click.
#include <QAction>
#include <QApplication>
#include <QDate>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollBar>
#include <QSet>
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
#include "app/ui/spin_edit.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

using namespace morvast;

namespace {

// Records the message boxes instead of showing them.
class TTestForm : public T_MainForm {
 public:
  // Keeps the icon beside the text, so that a test can tell a reported failure (Critical) from a
  // plain notice without matching the wording.
  struct TMessage {
    QMessageBox::Icon Icon;
    QString Text;
  };
  // In order of arrival. An empty vector after an action means the window had nothing to report.
  std::vector<TMessage> Messages;

 protected:
  // Returns at once instead of waiting for somebody to press a button, so the window code that
  // reports a failure runs straight on to its clean-up and the test can check the state after it.
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
};

// A fixed set of rows with the fields of the QSO view and the library.
class TRows : public TRowSource {
 public:
  explicit TRows(int rows) : rows_(rows) {}
  // Two fields are enough for both grids: the first column of the QSO grid is titled "Callsign"
  // and that of the library grid "Call", so one source can feed either model.
  int FieldCount() const override { return 2; }
  std::string FieldName(int field) const override { return field == 0 ? "Callsign" : "Call"; }
  int RowCount() const override { return rows_; }
  // Values stand in the order of FieldName: row 1 gives "PA1" for "Callsign" and "ON1" for "Call".
  // The row is not checked against rows_, so keeping to RowCount is up to the caller.
  bool ReadRow(int row, std::vector<std::string>* values) override {
    *values = {"PA" + std::to_string(row), "ON" + std::to_string(row)};
    return true;
  }

 private:
  int rows_;
};

// Asks the model and not the header view, so the titles come in the model's column order and are
// there even when the window is not shown or has no rows.
QStringList Titles(const QAbstractItemModel* model) {
  QStringList titles;
  for (int i = 0; i < model->columnCount(); ++i) {
    titles << model->headerData(i, Qt::Horizontal).toString();
  }
  return titles;
}

// A caption as the user reads it: without the mnemonic marker.
QString Caption(const QAction* action) {
  // remove() changes the string in place, hence the copy. Every "&" goes, so a text like "&Add to
  // library" becomes "Add to library"; a separator without text stays empty.
  return QString(action->text()).remove('&');
}

// Turns the recorded KeyReached signals into key codes, taken from the first argument of each.
// Order and repeats are kept, so comparing with a full list also catches a key too many.
QList<int> KeysReached(const QSignalSpy& spy) {
  QList<int> keys;
  for (const QList<QVariant>& args : spy) keys << args[0].toInt();
  return keys;
}

}  // namespace

// The tests that use a window build a fresh one and do not call FormCreate, so no library is open
// behind it. Rows come from TRows where a test needs them, and a failing build is provoked simply
// by starting one. QtTest runs each slot once for every row of the slot with the same name plus
// "_data".
class TestMainWindow : public QObject {
  Q_OBJECT

 private slots:
  void CaptionAndSize() {
    TTestForm form;
    QCOMPARE(form.windowTitle(), QString("Library file generator - Morvast"));
    // Read before the window is shown, so no window manager has had a chance to change the size.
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
    // Compares captions without their mnemonic marker, so moving the "&" to another letter does
    // not break the lookup. With no match, found stays null and the check below ends the test
    // before it is dereferenced.
    for (QAction* a : form.menuBar()->actions()) {
      if (Caption(a) == menu) found = a->menu();
    }
    QVERIFY2(found != nullptr, qPrintable(menu));
    QStringList captions;
    for (QAction* a : found->actions()) {
      captions << Caption(a);
      // Items other than "Exit" are expected to have an empty key sequence, so a shortcut added to
      // one of them fails here. The separator passes as well, having none.
      const QKeySequence expected =
          Caption(a) == "Exit" ? QKeySequence(Qt::ALT | Qt::Key_F4) : QKeySequence();
      QCOMPARE(a->shortcut(), expected);
    }
    // Comparing the whole list checks the order too, and catches a missing or an additional item.
    QCOMPARE(captions, items);
  }

  void MenuBarOrder() {
    TTestForm form;
    QStringList menus;
    for (QAction* a : form.menuBar()->actions()) menus << Caption(a);
    QCOMPARE(menus, (QStringList{"File", "Import", "Clear"}));
  }

  void ExitClosesTheWindow() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // trigger() calls the connected slots directly, so the window must already be gone on the next
    // line, with no waiting.
    form.findChild<QAction*>("MenuExit")->trigger();
    QVERIFY(!form.isVisible());
  }

  void AltF4ClosesTheWindow() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // QTest delivers the key inside the application, where no window manager can act on Alt+F4.
    // The closing therefore has to come from the window's own handling of the shortcut.
    QTest::keyClick(&form, Qt::Key_F4, Qt::AltModifier);
    QVERIFY(!form.isVisible());
  }

  // The right button opens the grid's popup (what a double click does on
  // real rows is in test_edit_window).
  void GridMouse_data() {
    // Mind the names: PopupMenuLib belongs to the QSO grid and PopupMenuLog to the library grid,
    // the opposite of what they suggest.
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("popup");
    QTest::newRow("QSO grid") << "QSOGrid"
                              << "PopupMenuLib";
    QTest::newRow("library grid") << "LibGrid"
                                  << "PopupMenuLog";
  }

  void GridMouse() {
    QFETCH(QString, grid);
    QFETCH(QString, popup);
    TRows rows(2);
    TTestForm form;
    form.QSOModel()->SetSource(&rows);
    form.LibModel()->SetSource(&rows);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    auto* g = form.findChild<TDBGrid*>(grid);
    // visualRect answers in viewport coordinates, so both the click and the position sent with the
    // signal refer to the viewport, not to the grid with its header. Row 1 is the second of the
    // two rows.
    const QPoint cell = g->visualRect(g->model()->index(1, 0)).center();
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, cell);

    auto* menu = form.findChild<QMenu*>(popup);
    // Emitted by hand, which tests the link from the grid to its popup but not the step from a
    // real right click to this signal. That step depends on the context menu policy checked in
    // Popups.
    emit g->customContextMenuRequested(cell);
    QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    menu->close();
  }

  void TopPanelControls() {
    TTestForm form;
    auto* button = form.findChild<QPushButton*>("BtnAddToLibrary");
    QVERIFY(button != nullptr);
    // Compared with the marker in place, so this also pins the mnemonic that
    // AltAPressesAddToLibrary presses.
    QCOMPARE(button->text(), QString("&Add to library"));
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
    // The upper limit follows the clock, so the expected value is worked out at run time and the
    // test does not age.
    QCOMPARE(lastActive->maximum(), QDate::currentDate().year());
    QCOMPARE(lastActive->value(), 1995);
    // A spin box clamps what setValue gives it, so reading the same year back proves that the
    // limit itself is allowed and not just the years below it.
    lastActive->setValue(QDate::currentDate().year());
    QCOMPARE(lastActive->value(), QDate::currentDate().year());
  }

  // At the first size and at 1280 x 800, empty and with rows: no title is
  // cut, the last column fills the grid, and no horizontal scroll bar shows.
  void GridColumnsFitTheGrid_data() {
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("rows");
    QTest::newRow("881x569 empty") << QSize(881, 569) << 0;
    QTest::newRow("1280x800 empty") << QSize(1280, 800) << 0;
    QTest::newRow("1280x800 rows") << QSize(1280, 800) << 30;
  }

  void GridColumnsFitTheGrid() {
    QFETCH(QSize, size);
    QFETCH(int, rows);
    TRows source(rows);
    TTestForm form;
    // The empty cases leave the models without a source, rather than with a source of zero rows.
    if (rows > 0) {
      form.QSOModel()->SetSource(&source);
      form.LibModel()->SetSource(&source);
    }
    form.resize(size);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Lets the layout and resize events still queued after showing be handled, since the widths
    // below are only final after them.
    QCoreApplication::processEvents();
    for (TDBGrid* grid : {form.QSOGrid, form.LibGrid}) {
      QHeaderView* header = grid->horizontalHeader();
      // Sections count from 0: with the five columns of the QSO grid, last is 4.
      const int last = grid->model()->columnCount() - 1;
      for (int i = 0; i <= last; ++i)
        QVERIFY2(header->sectionSize(i) >= header->sectionSizeHint(i),
                 qPrintable(QString("%1 column %2").arg(grid->objectName()).arg(i)));
      // The bar would appear as soon as the columns together were wider than the viewport. The
      // comparison after it covers the opposite case, a gap to the right of the last column.
      QVERIFY2(!grid->horizontalScrollBar()->isVisible(), qPrintable(grid->objectName()));
      // The last column ends where the rows end.
      QCOMPARE(header->sectionViewportPosition(last) + header->sectionSize(last),
               grid->viewport()->width());
    }
  }

  // Alt + the marked letter opens each menu of the menu bar.
  void MnemonicsOpenTheMenus_data() {
    // Test data must be streamed with exactly the type its column declares. The column is int, so
    // the rows cast the Qt::Key values, and the test casts them back.
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("menu");
    QTest::newRow("Alt+F") << int(Qt::Key_F) << "MenuFile";
    QTest::newRow("Alt+I") << int(Qt::Key_I) << "MenuImport";
    QTest::newRow("Alt+C") << int(Qt::Key_C) << "MenuClear";
  }

  void MnemonicsOpenTheMenus() {
    QFETCH(int, key);
    QFETCH(QString, menu);
    TTestForm form;
    form.show();
    // Waits for an active window, not merely an exposed one, because Qt matches mnemonics and
    // shortcuts only against the active window.
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* m = form.findChild<QMenu*>(menu);
    QVERIFY(m != nullptr);
    // Makes sure the menu starts closed, so that its being visible later can only be due to the
    // key.
    QVERIFY(!m->isVisible());
    QTest::keyClick(&form, Qt::Key(key), Qt::AltModifier);
    QVERIFY(QTest::qWaitFor([m] { return m->isVisible(); }));
    m->close();
  }

  // Every caption of the window's menus and button carries a mnemonic,
  // and none is used twice within one menu.
  void EveryCaptionHasAMnemonic() {
    TTestForm form;
    // The set of used letters is new on each call, so two menus may share a letter but two entries
    // of one menu may not. A failing QVERIFY2 leaves only this lambda: the failure is recorded,
    // and the test goes on with the next menu.
    auto check = [](const QList<QAction*>& actions) {
      QSet<QChar> used;
      for (QAction* a : actions) {
        if (a->isSeparator()) continue;
        const QKeySequence mnemonic = QKeySequence::mnemonic(a->text());
        QVERIFY2(!mnemonic.isEmpty(), qPrintable(a->text()));
        // The character after the marker, in lower case because mnemonics ignore case: "&Add"
        // gives "a", which would clash with an "a" marked in another entry. The mnemonic check
        // above has already ruled out a text without a marker.
        const QChar letter = a->text()[a->text().indexOf('&') + 1].toLower();
        QVERIFY2(!used.contains(letter), qPrintable(a->text()));
        used.insert(letter);
      }
    };
    check(form.menuBar()->actions());
    for (QAction* a : form.menuBar()->actions()) check(a->menu()->actions());
    check(form.PopupMenuLib->actions());
    check(form.PopupMenuLog->actions());
    QCOMPARE(QKeySequence::mnemonic(form.BtnAddToLibrary->text()),
             QKeySequence(Qt::ALT | Qt::Key_A));
  }

  void AltAPressesAddToLibrary() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_A, Qt::AltModifier);
    // The button shows itself pressed for a moment before it clicks.
    // Without tables the build reports its failure.
    QTRY_COMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
  }

  // Shift+F10 on a grid opens its popup at the current cell, with rows
  // and without.
  void ShiftF10OpensTheGridPopup_data() {
    QTest::addColumn<QString>("grid");
    QTest::addColumn<QString>("popup");
    QTest::addColumn<int>("rows");
    QTest::newRow("QSO grid") << "QSOGrid"
                              << "PopupMenuLib" << 3;
    QTest::newRow("library grid") << "LibGrid"
                                  << "PopupMenuLog" << 3;
    QTest::newRow("empty library grid") << "LibGrid"
                                        << "PopupMenuLog" << 0;
  }

  void ShiftF10OpensTheGridPopup() {
    QFETCH(QString, grid);
    QFETCH(QString, popup);
    QFETCH(int, rows);
    TRows source(rows);
    TTestForm form;
    form.QSOModel()->SetSource(&source);
    form.LibModel()->SetSource(&source);
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    auto* g = form.findChild<TDBGrid*>(grid);
    auto* menu = form.findChild<QMenu*>(popup);
    g->setFocus();
    QTRY_VERIFY(g->hasFocus());
    QTest::keyClick(g, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
    // An empty grid has no current cell to measure against, so there it is enough that the popup
    // opens.
    if (rows > 0) {
      // The cell is in viewport coordinates and the popup in screen coordinates. Mapping the top
      // left corner is enough, as the size is the same in both.
      const QRect cell = g->visualRect(g->currentIndex());
      QVERIFY(QRect(g->viewport()->mapToGlobal(cell.topLeft()), cell.size())
                  .contains(menu->geometry().topLeft()));
    }
    // F10 alone opens nothing.
    menu->close();
    QTRY_VERIFY(!menu->isVisible());
    QTest::keyClick(g, Qt::Key_F10);
    // That nothing opens can only be seen by giving a late popup time to appear; checking at once
    // would pass too easily.
    QTest::qWait(50);
    QVERIFY(!menu->isVisible());
  }

  // At start-up the focus is in the library grid, and shows: on the
  // current cell when there are rows, and as a frame in the highlight
  // colour around the grid even when it is empty.
  void FocusIsVisibleAtStart() {
    {
      // The block destroys this window before the second one is built, so the two do not compete
      // for activation and focus.
      TRows source(3);
      TTestForm withRows;
      withRows.LibModel()->SetSource(&source);
      withRows.show();
      QVERIFY(QTest::qWaitForWindowActive(&withRows));
      QTRY_VERIFY(withRows.LibGrid->hasFocus());
      QCOMPARE(withRows.LibGrid->currentIndex(), withRows.LibModel()->index(0, 0));
    }
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    // The cast gives both sides the same pointer type, which the comparison macro requires.
    QTRY_COMPARE(QApplication::focusWidget(), static_cast<QWidget*>(form.LibGrid));
    const QColor highlight = form.LibGrid->palette().color(QPalette::Highlight);
    // Renders the grid into an image and takes the pixel in the middle of its top row, where the
    // focus frame runs. Drawing into an image keeps other windows on the screen out of the result.
    auto edgePixel = [](TDBGrid* g) { return g->grab().toImage().pixelColor(g->width() / 2, 0); };
    QCOMPARE(edgePixel(form.LibGrid), highlight);
    QVERIFY(edgePixel(form.QSOGrid) != highlight);
    // Moving the focus and checking both grids again shows that the frame follows it, instead of
    // being painted around the library grid for good.
    form.QSOGrid->setFocus();
    QTRY_VERIFY(form.QSOGrid->hasFocus());
    QCOMPARE(edgePixel(form.QSOGrid), highlight);
    QVERIFY(edgePixel(form.LibGrid) != highlight);
  }

  void SpinEditsTellTheirRange() {
    TTestForm form;
    QCOMPARE(form.EditMinQSOs->toolTip(), QString("Allowed: a whole number from 0 to 2147483647"));
    QCOMPARE(form.EditMinLastActive->toolTip(),
             QString("Allowed: a whole number from 1980 to %1").arg(QDate::currentDate().year()));
  }

  // A year out of range, typed and left with Tab, is shown as rejected (red
  // frame, message naming the range and the kept value) before the field
  // goes back; the frame goes again later.
  void RejectedYearIsShown_data() {
    QTest::addColumn<QString>("typed");
    QTest::newRow("1800") << "1800";
    QTest::newRow("3000") << "3000";
  }

  void RejectedYearIsShown() {
    QFETCH(QString, typed);
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    TSpinEdit* year = form.EditMinLastActive;
    QSignalSpy rejected(year, &TSpinEdit::Rejected);
    year->setFocus();
    QTRY_VERIFY(year->hasFocus());
    // Selects the old value so that the typed digits replace 1995 instead of being added to it.
    year->selectAll();
    QTest::keyClicks(year, typed);
    // For "1800" the field takes all four digits and objects only when it is left, so no signal
    // may have come yet.
    QVERIFY(rejected.isEmpty() || typed == "3000");  // 3000's last digit is refused at once
    QTest::keyClick(year, Qt::Key_Tab);
    // Both rows end at the old value. With "3000" the refused digit leaves 300 in the field, which
    // is below 1980 and so cannot stand either.
    QCOMPARE(year->value(), 1995);
    QVERIFY(!rejected.isEmpty());
    QVERIFY(year->RejectionShown());
    const QString max = QString::number(QDate::currentDate().year());
    QVERIFY2(year->LastRejection().contains("from 1980 to " + max),
             qPrintable(year->LastRejection()));
    QVERIFY2(year->LastRejection().contains("It stays 1995"), qPrintable(year->LastRejection()));
    const QImage shown = year->grab().toImage();
    QCOMPARE(shown.pixelColor(year->width() / 2, 1), QColor(0xd0, 0x00, 0x00));
    // Ten seconds are an upper limit, twice the macro's default; the wait ends as soon as the
    // frame is gone.
    QTRY_VERIFY_WITH_TIMEOUT(!year->RejectionShown(), 10000);
    QVERIFY(year->grab().toImage().pixelColor(year->width() / 2, 1) != QColor(0xd0, 0x00, 0x00));
  }

  // "-5" in the QSO threshold: the minus sign is refused, and says so.
  void RejectedMinusIsShown() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowActive(&form));
    TSpinEdit* minQSOs = form.EditMinQSOs;
    QSignalSpy rejected(minQSOs, &TSpinEdit::Rejected);
    minQSOs->setFocus();
    QTRY_VERIFY(minQSOs->hasFocus());
    minQSOs->selectAll();
    QTest::keyClicks(minQSOs, "-5");
    // Exactly one rejection for two keys: the minus is refused, while the 5 typed after it passes.
    QCOMPARE(rejected.size(), 1);
    QVERIFY(minQSOs->RejectionShown());
    QVERIFY2(minQSOs->LastRejection().contains("\"-\" cannot be typed here"),
             qPrintable(minQSOs->LastRejection()));
    QVERIFY(minQSOs->LastRejection().contains("from 0 to 2147483647"));
    // A value in range is taken without complaint.
    minQSOs->selectAll();
    QTest::keyClicks(minQSOs, "12");
    QTest::keyClick(minQSOs, Qt::Key_Tab);
    QCOMPARE(minQSOs->value(), 12);
    // Still the one rejection from the minus sign, so neither typing 12 nor leaving the field
    // added another.
    QCOMPARE(rejected.size(), 1);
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
    // Never narrower than asked, never narrower than the title.
    QVERIFY(qsoGrid->columnWidth(1) >= 51);
    // Lower limits rather than exact widths, because the title may need more room depending on the
    // font.
    QVERIFY(libGrid->columnWidth(1) >= 56);
    QVERIFY(libGrid->columnWidth(2) >= 55);
    for (TDBGrid* grid : {qsoGrid, libGrid}) {
      for (int i = 0; i < grid->model()->columnCount(); ++i)
        QVERIFY2(grid->columnWidth(i) >= grid->horizontalHeader()->sectionSizeHint(i),
                 qPrintable(grid->model()->headerData(i, Qt::Horizontal).toString()));
    }
    // No click or key opens an editor inside a cell, so the grids cannot be changed in place.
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
    // Only meaningful after showing, when the splitter has divided its width. Of the first window
    // width of 881, 444 and the handle's 10 leave at most 427 for the library grid.
    QCOMPARE(form.QSOGrid->width(), 444);
  }

  void StatusPanels() {
    TTestForm form;
    auto* vhf = form.findChild<QLabel*>("PanelVHFQSOs");
    auto* lib = form.findChild<QLabel*>("PanelLibQSOs");
    auto* gauge = form.findChild<QProgressBar*>("Gauge");
    QVERIFY(vhf && lib && gauge);
    // Empty until the counts are known: never the panels' own names.
    QCOMPARE(vhf->text(), QString());
    QCOMPARE(lib->text(), QString());
    QCOMPARE(vhf->width(), 185);
    QCOMPARE(lib->width(), 184);
    // isHidden and not isVisible: this window is not shown, so isVisible would be false for each
    // of its children and prove nothing. isHidden tells that the gauge itself was hidden.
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
    for (QAction* a : menu->actions()) captions << Caption(a);
    // Both popups carry the same captions, the library grid's included, although its rows are
    // calls.
    QCOMPARE(captions, (QStringList{"Remove QSO(s)", "Add QSO(s)", "Edit QSO(s)"}));
    // With this policy the grid answers a right click by emitting customContextMenuRequested, the
    // signal GridMouse sends by hand. Under the default policy it would not be emitted.
    QCOMPARE(form.findChild<TDBGrid*>(grid)->contextMenuPolicy(), Qt::CustomContextMenu);
  }

  // Without tables (no start-up) the build fails: the failure is shown,
  // the gauge is hidden, the grids are attached and the button works again.
  void AddToLibraryFailureHidesTheGauge() {
    TTestForm form;
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // A mouse click runs the build before it returns, so the message can be counted at once. Alt+A
    // needs a wait instead, because the button first shows itself pressed.
    QTest::mouseClick(form.BtnAddToLibrary, Qt::LeftButton);
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QVERIFY(!form.Messages[0].Text.contains("not available"));
    QVERIFY(!form.Gauge->isVisible());
    QVERIFY(form.BtnAddToLibrary->isEnabled());
    // Checked for both data sets, since a build that fails halfway must attach each of them again.
    QVERIFY(!form.VHFLib().ControlsDetached());
    QVERIFY(!form.QueryQSOs().ControlsDetached());
  }

  void DialogsCreatedInOrder() {
    TTestForm form;
    // Building the window does not build the dialogs; they exist only after CreateDialogs, so code
    // running before it has to expect null.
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
    // children() lists objects in the order they were added to the parent, which makes it a record
    // of the order of creation. The cast leaves out the window's other children.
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
    // The spy lists presses, not releases: Control arrives once, and the Delete that follows it is
    // missing.
    QCOMPARE(KeysReached(reached), (QList<int>{Qt::Key_Control}));
    reached.clear();
    QTest::keyClick(g, Qt::Key_Delete, Qt::ControlModifier | Qt::ShiftModifier);
    // Asks only for the absence of Delete, so it does not depend on the order in which the two
    // modifiers are pressed.
    QVERIFY(!KeysReached(reached).contains(Qt::Key_Delete));
    reached.clear();
    QTest::keyClick(g, Qt::Key_Delete);
    QCOMPARE(KeysReached(reached), (QList<int>{Qt::Key_Delete}));
    reached.clear();
    QTest::keyClick(g, Qt::Key_Insert, Qt::ControlModifier);
    // Control together with another key passes, so the filter acts on the combination with Delete
    // and not on Control as such.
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
    // The counterpart of the first check in GridKeys: the same keys give Control and Delete here,
    // but only Control inside the window.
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
    // Written by hand, as no query has run to fill it. The text has to survive the click further
    // down.
    form.PanelVHFQSOs->setText("VHF qso's= 3");
    QCOMPARE(form.QSOGrid->model()->rowCount(), 3);
    // Row 1 of the source reads "PA1" in its "Callsign" field, so this confirms that the model
    // finds the value by its column.
    QCOMPARE(form.QSOGrid->model()->index(1, 0).data().toString(), QString("PA1"));

    // A click on a control of the panel is not a click on the panel.
    QLabel* label = form.PanelTop->findChildren<QLabel*>().first();
    // Qt can pass a mouse event that a label does not handle up to its parent, so the panel may
    // see this click too and has to tell it from one on its own background.
    QTest::mouseClick(label, Qt::LeftButton, {}, label->rect().center());
    QCOMPARE(form.QSOGrid->model()->rowCount(), 3);

    // The right end of the panel is background.
    const QPoint background(form.PanelTop->width() - 5, form.PanelTop->height() / 2);
    // Proves that the chosen point, 5 pixels from the right edge at half height, is free of
    // controls. Otherwise the click below would test the wrong case.
    QVERIFY(form.PanelTop->childAt(background) == nullptr);
    QTest::mouseClick(form.PanelTop, Qt::LeftButton, {}, background);
    QCOMPARE(form.QSOGrid->model()->rowCount(), 0);
    // Only the QSO grid loses its rows: the library keeps its 4, the status text still shows the
    // old count, and the emptied grid keeps its five titles.
    QCOMPARE(form.LibGrid->model()->rowCount(), 4);
    QCOMPARE(form.PanelVHFQSOs->text(), QString("VHF qso's= 3"));
    QCOMPARE(Titles(form.QSOGrid->model()),
             (QStringList{"Callsign", "WWL", "Last active", "Band", "QSOs"}));
    QVERIFY(form.Messages.empty());
  }

  void ControlsAreNamed() {
    TTestForm form;
    // Other tests find their widgets by these object names, so renaming one breaks more than this
    // check. findChild searches the whole tree below the window, and the name doubles as the
    // failure message.
    for (const char* name : {"PanelTop", "BtnAddToLibrary", "EditMinQSOs", "EditMinLastActive",
                             "QSOGrid", "LibGrid", "PopupMenuLib", "PopupMenuLog", "PanelStatus",
                             "PanelVHFQSOs", "PanelGauge", "Gauge", "PanelLibQSOs", "Splitter"}) {
      QVERIFY2(form.findChild<QObject*>(name) != nullptr, name);
    }
  }
};

// Supplies main() with the application object and runs the slots. The moc file has to be included
// after the class because Q_OBJECT is used in a source file here, not in a header.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
