// Hand editing in the window on real tables, driven by real clicks and
// keys: the popup commands and double-clicks of both grids with their
// dialogs and questions, the QSO chooser, dates in the user's short date
// format, a callsign with a quote, the Clear menu, and Ctrl+Delete.
#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/modal_driver.h"
#include "app/core/program_data.h"
#include "app/models/grid_model.h"
#include "app/ui/change_call_info.h"
#include "app/ui/change_qso_info.h"
#include "app/ui/choose_qso.h"
#include "app/ui/db_grid.h"
#include "app/ui/main_form.h"
#include "db/components/cairn_field.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"
#include "db/types/date_time.h"

using namespace morvast;
using morvast::test::TModalDriver;

namespace {

class TTestForm : public T_MainForm {
 public:
  QStringList Messages;

 protected:
  void ShowMessage(QMessageBox::Icon, const QString& text) override { Messages << text; }
};

std::int32_t Day(int y, int m, int d) {
  return *cairn::DayNumberOf(y, unsigned(m), unsigned(d));
}

// The tables of the tests: a group of three QSOs, groups of one (one with
// a quote in the callsign, one on a band that is none of the fifteen) and
// four library rows, two of one callsign.
void Fill(const QString& dir) {
  TProgramData data;
  data.UseProgramDirectory(dir);
  data.KeepPrivateDir();
  data.ConnectDatabase();
  data.CreateMissingTables();
  data.TableQSOs().Open();
  struct TQSO {
    const char *Call, *WWL, *Band;
    int Y, M, D;
  };
  for (const TQSO& q :
       {TQSO{"DL1ABC", "JO62QM", "144 MHz", 2021, 5, 2},
        TQSO{"DL1ABC", "JO62QM", "144 MHz", 2023, 9, 3},
        TQSO{"DL1ABC", "JO62QM", "144 MHz", 2022, 7, 1},
        TQSO{"DL1ABC", "JO62QM", "432 MHz", 2022, 7, 1},
        TQSO{"O'NEIL", "IO63AA", "144 MHz", 2020, 6, 6}, TQSO{"PA0XX", "JO21AA", "2M", 2019, 4, 4}})
    data.TableQSOs().AppendRow({std::string(q.Call), std::string(q.WWL),
                                cairn::TDateValue{Day(q.Y, q.M, q.D)}, std::string(q.Band)});
  data.OpenLibrary();
  using I = std::int64_t;
  for (auto [call, wwl, year, qrv] :
       {std::tuple{"DL1ABC", "JO50AA", -2019, 6144}, std::tuple{"DL1ABC", "JO62QM", -2023, 6144},
        std::tuple{"O'NEIL", "IO63AA", -2020, 4096}, std::tuple{"OK1KZ", "JN79AB", -2021, 1}})
    data.VHFLib().AppendRow({std::string(call), I(year), std::string(wwl), I(qrv)});
}

// Rows of a SELECT on the form's database, fields joined by '|'.
QStringList Rows(T_MainForm& form, const std::string& select) {
  auto q = form.Data().NewQuery();
  q->SetSQL({select});
  q->Open();
  QStringList rows;
  for (q->First(); !q->AtEnd(); q->Next()) {
    QStringList fields;
    for (int i = 0; i < q->FieldCount(); ++i)
      fields << QString::fromStdString(q->Fields(i).AsString());
    rows << fields.join('|');
  }
  return rows;
}

const std::string kQSOs =
    "SELECT Callsign, WWL, Band, Date FROM vhfqsos ORDER BY Callsign, Band, Date";
const std::string kLibrary = "SELECT Call, WWL, Last_active, QRV FROM vhfmstr ORDER BY Call, WWL";

// The texts of a grid's rows, cells joined by '|'.
QStringList GridRows(const TDBGrid* grid) {
  QStringList rows;
  const QAbstractItemModel* m = grid->model();
  for (int r = 0; r < m->rowCount(); ++r) {
    QStringList cells;
    for (int c = 0; c < m->columnCount(); ++c) cells << m->index(r, c).data().toString();
    rows << cells.join('|');
  }
  return rows;
}

int FindRow(const TDBGrid* grid, const QString& start) {
  const QStringList rows = GridRows(grid);
  for (int r = 0; r < rows.size(); ++r)
    if (rows[r].startsWith(start)) return r;
  return -1;
}

QPoint Cell(TDBGrid* grid, int row) {
  grid->scrollTo(grid->model()->index(row, 0));
  return grid->visualRect(grid->model()->index(row, 0)).center();
}

void ClickRow(TDBGrid* grid, int row) {
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, Cell(grid, row));
}

void DoubleClickRow(TDBGrid* grid, int row) {
  ClickRow(grid, row);
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, Cell(grid, row));
}

// Opens the grid's popup on row and clicks the command.
void Popup(T_MainForm& form, TDBGrid* grid, int row, const char* menuName, const char* action) {
  ClickRow(grid, row);
  auto* menu = form.findChild<QMenu*>(menuName);
  emit grid->customContextMenuRequested(Cell(grid, row));
  QVERIFY(QTest::qWaitFor([menu] { return menu->isVisible(); }));
  QAction* a = menu->findChild<QAction*>(QString(menuName) + action);
  QVERIFY(a != nullptr);
  QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(a).center());
}

void ClickMenu(T_MainForm& form, const char* action) {
  form.findChild<QAction*>(action)->trigger();
}

void Retype(QLineEdit* edit, const QString& text) {
  edit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace

class TestEditWindow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<QTemporaryDir> dir_;
  std::unique_ptr<TTestForm> form_;
  std::unique_ptr<TModalDriver> driver_;

  TTestForm& Form() { return *form_; }
  TModalDriver& Driver() { return *driver_; }

  void CheckDriven() {
    QTRY_VERIFY(Driver().Done());
    QVERIFY2(Driver().Unexpected.isEmpty(), qPrintable(Driver().Unexpected.join(", ")));
    QVERIFY2(Form().Messages.isEmpty(), qPrintable(Form().Messages.join(", ")));
  }

 private slots:
  void initTestCase() {
    // Dates as a German user reads and writes them.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  }

  void init() {
    dir_ = std::make_unique<QTemporaryDir>();
    Fill(dir_->path());
    form_ = std::make_unique<TTestForm>();
    form_->CreateDialogs();
    QVERIFY(form_->FormCreate(dir_->path()));
    form_->show();
    QVERIFY(QTest::qWaitForWindowExposed(form_.get()));
    driver_ = std::make_unique<TModalDriver>();
  }

  void cleanup() {
    driver_.reset();
    form_.reset();
    dir_.reset();
  }

  // Three QSOs: the chooser lists them newest first; cancelling it opens
  // nothing and changes nothing.
  void ChooserNewestFirstCancelChangesNothing() {
    const QStringList before = Rows(Form(), kQSOs);
    QStringList listed;
    Driver().Then("morvast::T_ChooseQSO", [&](QWidget* w) {
      auto* chooser = static_cast<T_ChooseQSO*>(w);
      listed = GridRows(chooser->Grid);
      QTest::mouseClick(chooser->BtnCancel, Qt::LeftButton);
    });
    DoubleClickRow(Form().QSOGrid, FindRow(Form().QSOGrid, "DL1ABC|JO62QM|2023-09-03|144 MHz|3"));
    CheckDriven();
    QCOMPARE(listed,
             (QStringList{"DL1ABC|JO62QM|2023-09-03|144 MHz", "DL1ABC|JO62QM|2022-07-01|144 MHz",
                          "DL1ABC|JO62QM|2021-05-02|144 MHz"}));
    QCOMPARE(Rows(Form(), kQSOs), before);
  }

  // Choosing the middle QSO edits that one: its date in the short format,
  // a new date typed the same way; the other two stay.
  void ChosenQSOIsEdited() {
    Driver().Then("morvast::T_ChooseQSO", [&](QWidget* w) {
      auto* chooser = static_cast<T_ChooseQSO*>(w);
      DoubleClickRow(chooser->Grid, 1);
    });
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeQSOInfo*>(w);
      QCOMPARE(d->EditCallSign->text(), QString("DL1ABC"));
      QCOMPARE(d->EditWWL->text(), QString("JO62QM"));
      QCOMPARE(d->EditDate->text(), QString("01.07.2022"));
      QVERIFY(d->BandButton(2)->isChecked());
      QVERIFY(d->btnRemoveCall->isVisible());
      // Centred on the main window (give or take a title bar the window
      // system may not report).
      QVERIFY((d->frameGeometry().center() - Form().frameGeometry().center()).manhattanLength() <
              80);
      Retype(d->EditDate, "2.7.22");
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    Popup(Form(), Form().QSOGrid, FindRow(Form().QSOGrid, "DL1ABC|JO62QM|2023-09-03|144 MHz"),
          "PopupMenuLib", "Edit");
    CheckDriven();
    QCOMPARE(Rows(Form(), kQSOs).mid(0, 3),
             (QStringList{"DL1ABC|JO62QM|144 MHz|2021-05-02", "DL1ABC|JO62QM|144 MHz|2022-07-02",
                          "DL1ABC|JO62QM|144 MHz|2023-09-03"}));
    // The view is built again on the same row.
    QCOMPARE(Form().QSOGrid->currentIndex().row(),
             FindRow(Form().QSOGrid, "DL1ABC|JO62QM|2023-09-03|144 MHz|3"));
  }

  // One QSO: no chooser. Adding after the edit inserts a new QSO with the
  // texts left in the dialog and keeps the edited one.
  void SingleQSOSkipsTheChooserAndAddAfterEdit() {
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeQSOInfo*>(w);
      QCOMPARE(d->EditCallSign->text(), QString("DL1ABC"));
      QVERIFY(d->BandButton(3)->isChecked());
      Retype(d->EditWWL, "jo62qn");
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    DoubleClickRow(Form().QSOGrid, FindRow(Form().QSOGrid, "DL1ABC|JO62QM|2022-07-01|432 MHz|1"));
    CheckDriven();
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeQSOInfo*>(w);
      QVERIFY(!d->btnRemoveCall->isVisible());
      QCOMPARE(d->EditWWL->text(), QString("JO62QN"));
      QCOMPARE(d->EditDate->text(), QString("01.07.2022"));
      QVERIFY(d->BandButton(0)->isChecked());
      Retype(d->EditCallSign, "s51a");
      Retype(d->EditDate, "03.09.2023");
      QTest::mouseClick(d->BandButton(4), Qt::LeftButton);
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    Popup(Form(), Form().QSOGrid, 0, "PopupMenuLib", "Add");
    CheckDriven();
    const QStringList rows = Rows(Form(), kQSOs);
    QVERIFY(rows.contains("DL1ABC|JO62QN|432 MHz|2022-07-01"));
    QVERIFY(!rows.contains("DL1ABC|JO62QM|432 MHz|2022-07-01"));
    QVERIFY(rows.contains("S51A|JO62QN|1,3 GHz|2023-09-03"));
    QCOMPARE(rows.size(), 7);
    QVERIFY(FindRow(Form().QSOGrid, "S51A|JO62QN|2023-09-03|1,3 GHz|1") >= 0);
  }

  // "Remove QSO(s)" asks, and removes every QSO of the group whatever its
  // dates; Cancel removes nothing.
  void RemoveGroup() {
    const int row = FindRow(Form().QSOGrid, "DL1ABC|JO62QM|2023-09-03|144 MHz|3");
    Driver().Answer(QMessageBox::Cancel);
    Popup(Form(), Form().QSOGrid, row, "PopupMenuLib", "Remove");
    CheckDriven();
    QCOMPARE(Rows(Form(), kQSOs).size(), 6);
    Driver().Answer(QMessageBox::Ok);
    Popup(Form(), Form().QSOGrid, row, "PopupMenuLib", "Remove");
    CheckDriven();
    QCOMPARE(Driver().Texts, QStringList(2, "You are about do delete QSO(s) from QSO list"));
    QCOMPARE(Rows(Form(), kQSOs),
             (QStringList{"DL1ABC|JO62QM|432 MHz|2022-07-01", "O'NEIL|IO63AA|144 MHz|2020-06-06",
                          "PA0XX|JO21AA|2M|2019-04-04"}));
    QCOMPARE(Form().QSOGrid->model()->rowCount(), 3);
    QCOMPARE(Form().QSOGrid->currentIndex().row(), row);
  }

  // The remove button of the QSO dialog removes the one QSO, after asking;
  // a quote in the callsign goes through as it is.
  void RemoveOneQSOWithAQuote() {
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      QTest::mouseClick(static_cast<T_ChangeQSOInfo*>(w)->btnRemoveCall, Qt::LeftButton);
    });
    Driver().Answer(QMessageBox::Yes);
    DoubleClickRow(Form().QSOGrid, FindRow(Form().QSOGrid, "O'NEIL"));
    CheckDriven();
    QCOMPARE(Driver().Texts, QStringList{"Do you really want to delete QSO from QSO list?"});
    QCOMPARE(Rows(Form(), kQSOs).size(), 5);
    QCOMPARE(FindRow(Form().QSOGrid, "O'NEIL"), -1);
  }

  // A QSO on a band that is none of the fifteen: OK is refused until a
  // band is chosen.
  void EditWithoutBand() {
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      QTest::mouseClick(static_cast<T_ChangeQSOInfo*>(w)->BtnOK, Qt::LeftButton);
    });
    Driver().Answer(QMessageBox::Ok);
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeQSOInfo*>(w);
      QTest::mouseClick(d->BandButton(2), Qt::LeftButton);
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    DoubleClickRow(Form().QSOGrid, FindRow(Form().QSOGrid, "PA0XX"));
    CheckDriven();
    QVERIFY(Driver().Texts[0].contains("Choose the band"));
    QVERIFY(Rows(Form(), kQSOs).contains("PA0XX|JO21AA|144 MHz|2019-04-04"));
  }

  // A date that cannot be read: the dialog has closed, the message is
  // shown, nothing changed.
  void UnreadableDate() {
    const QStringList before = Rows(Form(), kQSOs);
    Driver().Then("morvast::T_ChangeQSOInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeQSOInfo*>(w);
      Retype(d->EditDate, "31.02.2023");
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    DoubleClickRow(Form().QSOGrid, FindRow(Form().QSOGrid, "O'NEIL"));
    QTRY_VERIFY(Driver().Done());
    QCOMPARE(Form().Messages, QStringList{"'31.02.2023' is not a valid date"});
    QVERIFY(!Form().ChangeQSOInfo()->isVisible());
    QCOMPARE(Rows(Form(), kQSOs), before);
  }

  // Editing a library entry changes only its row; adding one afterwards
  // starts empty, keeps the boxes, and shows the current year.
  void LibraryEditThenAdd() {
    Driver().Then("morvast::T_ChangeCallInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeCallInfo*>(w);
      QCOMPARE(d->EditCallSign->text(), QString("DL1ABC"));
      QCOMPARE(d->EditWWL->text(), QString("JO62QM"));
      QVERIFY(d->BandBox(2)->isChecked() && d->BandBox(3)->isChecked());
      QTest::mouseClick(d->BandBox(3), Qt::LeftButton);
      QTest::mouseClick(d->BandBox(0), Qt::LeftButton);
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    DoubleClickRow(Form().LibGrid, FindRow(Form().LibGrid, "DL1ABC|2023|JO62QM"));
    CheckDriven();
    Driver().Then("morvast::T_ChangeCallInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeCallInfo*>(w);
      QVERIFY(d->EditCallSign->text().isEmpty());
      QVERIFY(d->BandBox(0)->isChecked() && d->BandBox(2)->isChecked());
      QTest::keyClicks(d->EditCallSign, "s51a");
      QTest::keyClick(d->EditCallSign, Qt::Key_Tab);
      QTest::keyClicks(QApplication::focusWidget(), "jn76aa");
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    Popup(Form(), Form().LibGrid, 0, "PopupMenuLog", "Add");
    CheckDriven();
    const QString year = QString::number(QDate::currentDate().year());
    QCOMPARE(Rows(Form(), kLibrary),
             (QStringList{"DL1ABC|JO50AA|-2019|6144", "DL1ABC|JO62QM|-2023|20480",
                          "O'NEIL|IO63AA|-2020|4096", "OK1KZ|JN79AB|-2021|1",
                          "S51A|JN76AA|-" + year + "|20480"}));
    QVERIFY(FindRow(Form().LibGrid, "S51A|" + year + "|JN76AA|50 MHz, 144 MHz") >= 0);
    QVERIFY(FindRow(Form().LibGrid, "DL1ABC|2023|JO62QM|50 MHz, 144 MHz") >= 0);
  }

  // The quoted delete of a callsign with a quote: the popup asks first;
  // the dialog's button does not.
  void LibraryRemoveWithAQuote() {
    Driver().Answer(QMessageBox::No);
    Popup(Form(), Form().LibGrid, FindRow(Form().LibGrid, "O'NEIL"), "PopupMenuLog", "Remove");
    CheckDriven();
    QCOMPARE(Rows(Form(), kLibrary).size(), 4);
    Driver().Answer(QMessageBox::Yes);
    Popup(Form(), Form().LibGrid, FindRow(Form().LibGrid, "O'NEIL"), "PopupMenuLog", "Remove");
    CheckDriven();
    QCOMPARE(Driver().Texts, QStringList(2, "Do you really want to delete callsign from library?"));
    QCOMPARE(Rows(Form(), kLibrary),
             (QStringList{"DL1ABC|JO50AA|-2019|6144", "DL1ABC|JO62QM|-2023|6144",
                          "OK1KZ|JN79AB|-2021|1"}));
    Driver().Then("morvast::T_ChangeCallInfo", [&](QWidget* w) {
      QTest::mouseClick(static_cast<T_ChangeCallInfo*>(w)->btnRemoveCall, Qt::LeftButton);
    });
    DoubleClickRow(Form().LibGrid, FindRow(Form().LibGrid, "OK1KZ"));
    CheckDriven();
    QCOMPARE(Rows(Form(), kLibrary).size(), 2);
    QCOMPARE(Form().LibGrid->model()->rowCount(), 2);
  }

  // A second entry for a callsign and locator already there is refused
  // with the engine's message; nothing is added.
  void LibraryAddExistingEntry() {
    Driver().Then("morvast::T_ChangeCallInfo", [&](QWidget* w) {
      auto* d = static_cast<T_ChangeCallInfo*>(w);
      QTest::keyClicks(d->EditCallSign, "ok1kz");
      QTest::keyClicks(d->EditWWL, "jn79ab");
      QTest::mouseClick(d->BtnOK, Qt::LeftButton);
    });
    Popup(Form(), Form().LibGrid, 0, "PopupMenuLog", "Add");
    QTRY_VERIFY(Driver().Done());
    QCOMPARE(Form().Messages.size(), 1);
    QVERIFY2(Form().Messages[0].startsWith("Cairn Engine Error # "),
             qPrintable(Form().Messages[0]));
    QCOMPARE(Rows(Form(), kLibrary).size(), 4);
    QCOMPARE(Form().LibGrid->model()->rowCount(), 4);
  }

  void ClearCommands() {
    // No keeps everything.
    Driver().Answer(QMessageBox::No);
    ClickMenu(Form(), "MenuClearLibrary");
    CheckDriven();
    QCOMPARE(Form().PanelLibQSOs->text(), QString("Lib calls= 4"));
    Driver().Answer(QMessageBox::Yes);
    ClickMenu(Form(), "MenuClearQSOs");
    CheckDriven();
    QCOMPARE(Form().QSOGrid->model()->rowCount(), 0);
    QCOMPARE(Form().PanelVHFQSOs->text(), QString("VHF qso's= 0"));
    QCOMPARE(Form().LibGrid->model()->rowCount(), 4);
    QCOMPARE(Driver().Texts,
             (QStringList{"Do you really want to delete all entries in library table?",
                          "Do you really want to delete all entries in QSO's table?"}));
  }

  void ClearBothTables() {
    Driver().Answer(QMessageBox::Yes);
    ClickMenu(Form(), "MenuClearBoth");
    CheckDriven();
    QCOMPARE(Driver().Texts,
             QStringList{"Do you really want to delete all entries in both tables?"});
    QCOMPARE(Form().QSOGrid->model()->rowCount(), 0);
    QCOMPARE(Form().LibGrid->model()->rowCount(), 0);
    QCOMPARE(Form().PanelVHFQSOs->text(), QString("VHF qso's= 0"));
    QCOMPARE(Form().PanelLibQSOs->text(), QString("Lib calls= 0"));
    QVERIFY(Rows(Form(), kQSOs).isEmpty());
    QVERIFY(Rows(Form(), kLibrary).isEmpty());
  }

  // Ctrl+Delete in either grid deletes nothing and opens nothing.
  void CtrlDeleteNeverDeletes() {
    for (TDBGrid* grid : {Form().QSOGrid, Form().LibGrid}) {
      ClickRow(grid, 0);
      QTest::keyClick(grid, Qt::Key_Delete, Qt::ControlModifier);
      QTest::keyClick(grid, Qt::Key_Delete);
    }
    QTest::qWait(50);
    CheckDriven();
    QCOMPARE(Rows(Form(), kQSOs).size(), 6);
    QCOMPARE(Rows(Form(), kLibrary).size(), 4);
  }
};

QTEST_MAIN(TestEditWindow)
#include "test_edit_window.moc"
