// The three editing dialogs on their own, driven by real keys and clicks:
// captions, sizes, the band boxes and buttons in their columns, the Tab
// order that skips the remove buttons, typed text in upper case, what OK,
// Cancel and the remove buttons hand to the callbacks in each mode, the
// state kept between uses, and OK refused while no band is selected.
#include <QCheckBox>
#include <QFontDatabase>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/modal_driver.h"
#include "app/core/bands.h"
#include "app/core/program_data.h"
#include "app/models/grid_model.h"
#include "app/ui/change_call_info.h"
#include "app/ui/change_qso_info.h"
#include "app/ui/choose_qso.h"
#include "app/ui/db_grid.h"
#include "db/components/cairn_field.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

using namespace morvast;
using morvast::test::TModalDriver;

namespace {

// The callbacks' calls, one text each: name and arguments joined by '|'.
struct TCalls {
  // In the order the dialog made the calls, so a test can compare the whole list, take the newest
  // with last(), or use the size to show that a button called nothing.
  QStringList Made;
  // What the callbacks return to the dialog. A test may change it between two uses: Accepted lets
  // a remove close the dialog, Rejected keeps it open.
  int Result = QDialog::Accepted;
};

// The lambdas hold calls by reference. It must therefore outlive the last click in the dialog, and
// a Result changed after Wire still takes effect at the next call.
void Wire(T_ChangeCallInfo& d, TCalls& calls) {
  d.SetDeleteFunction([&calls](const QString& c, const QString& w) {
    calls.Made << QStringList{"delete", c, w}.join('|');
    return calls.Result;
  });
  d.SetUpdateFunction(
      [&calls](const QString& c, const QString& nc, const QString& w, const QString& nw, int q) {
        // Old and new value stand side by side for callsign and locator, with the band mask last.
        // A swapped pair shows up as a different text as soon as the two values differ.
        calls.Made << QStringList{"update", c, nc, w, nw, QString::number(q)}.join('|');
        return calls.Result;
      });
  d.SetInsertFunction([&calls](const QString& c, const QString& w, int q) {
    calls.Made << QStringList{"insert", c, w, QString::number(q)}.join('|');
    return calls.Result;
  });
}

// Same idea for the QSO dialog, but its callbacks take the band as its name and the date as typed
// text, so the recorded calls hold no number.
void Wire(T_ChangeQSOInfo& d, TCalls& calls) {
  d.SetDeleteFunction(
      [&calls](const QString& c, const QString& w, const QString& b, const QString& dt) {
        calls.Made << QStringList{"delete", c, w, b, dt}.join('|');
        return calls.Result;
      });
  d.SetUpdateFunction([&calls](const QString& c, const QString& nc, const QString& w,
                               const QString& nw, const QString& b, const QString& nb,
                               const QString& dt, const QString& ndt) {
    // Eight values in four old/new pairs: callsign, locator, band, date. The old half is what the
    // dialog was opened with, the new half what it holds when OK is pressed.
    calls.Made << QStringList{"update", c, nc, w, nw, b, nb, dt, ndt}.join('|');
    return calls.Result;
  });
  d.SetInsertFunction(
      [&calls](const QString& c, const QString& w, const QString& b, const QString& dt) {
        calls.Made << QStringList{"insert", c, w, b, dt}.join('|');
        return calls.Result;
      });
}

// The object names the focus visits from the first edit on, count Tabs.
QStringList TabWalk(QWidget* dialog, QWidget* first, int count) {
  // Keys go to the focus of the active window.
  dialog->activateWindow();
  // Without an active window there may be no focus widget to send keys to. The odd list makes the
  // caller's comparison fail with a readable reason instead of a crash on a null pointer.
  if (!QTest::qWaitForWindowActive(dialog)) return {"not active"};
  first->setFocus(Qt::TabFocusReason);
  // The starting widget is recorded before the first Tab, so the result has count + 1 names.
  QStringList names{QApplication::focusWidget()->objectName()};
  for (int i = 0; i < count; ++i) {
    // The focus widget is asked for again in each round because the previous Tab has moved it.
    // Sending the keys to a fixed widget would not follow the chain.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    names << QApplication::focusWidget()->objectName();
  }
  return names;
}

// Replaces the text through key events, as a user would, so whatever the edit does to typed text
// happens here too. Without the select-all and Delete the new text would be added to the old one.
// An empty text just leaves the edit empty.
void Retype(QLineEdit* edit, const QString& text) {
  edit->setFocus(Qt::OtherFocusReason);
  QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
  QTest::keyClick(edit, Qt::Key_Delete);
  QTest::keyClicks(edit, text);
}

}  // namespace

// Each slot builds its own dialogs, call list and driver, so no test depends on what another left
// behind. State kept between uses is tested by showing one dialog object more than once within a
// slot.
class TestDialogs : public QObject {
  Q_OBJECT

 private slots:
  void ChangeCallInfoLayout() {
    T_ChangeCallInfo d;
    QCOMPARE(d.windowTitle(), QString("_ChangeCallInfo"));
    QCOMPARE(d.size(), QSize(401, 244));
    // Labels are looked up by object name, which makes these names part of what the test relies
    // on: findChild returns null for an unknown one. The '&' that marks a shortcut letter is taken
    // out, so the caption is compared whichever letter carries it.
    QCOMPARE(d.findChild<QLabel*>("EditCallSignLabel")->text().remove('&'), QString("Callsign"));
    QCOMPARE(d.findChild<QLabel*>("EditWWLLabel")->text().remove('&'), QString("WWL"));
    QCOMPARE(d.btnRemoveCall->text().remove('&'), QString("Remove callsign"));
    QCOMPARE(d.GroupQRV->title(), QString("QRV"));
    // The named font where it is installed, the window's own otherwise.
    if (QFontDatabase::families().contains("MS Sans Serif")) {
      QCOMPARE(d.font().family(), QString("MS Sans Serif"));
      QCOMPARE(d.font().pixelSize(), 11);
    } else {
      // QApplication::font(&d) is the default font for this kind of widget, so equality means the
      // dialog set no font of its own.
      QCOMPARE(d.font(), QApplication::font(&d));
    }
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    // Fifteen boxes in band order, three columns of five.
    for (int i = 0; i < kBandCount; ++i) {
      QCheckBox* box = d.BandBox(i);
      QCOMPARE(box->text(), QString::fromLatin1(kBands[std::size_t(i)].Name.data()));
      // Integer division gives the first box of the column: for i = 7, 7 / 5 * 5 is 5. Box 7 must
      // then share its x with box 5, lie below box 6 and to the right of box 2.
      QCheckBox* columnTop = d.BandBox(i / 5 * 5);
      QCOMPARE(box->x(), columnTop->x());
      if (i % 5 > 0) QVERIFY(box->y() > d.BandBox(i - 1)->y());
      if (i >= 5) QVERIFY(box->x() > d.BandBox(i - 5)->x());
    }
    // Fixed names at the column edges. The loop compares the boxes with kBands itself and would
    // not notice a change in that table; these lines would.
    QCOMPARE(d.BandBox(4)->text(), QString("1,3 GHz"));
    QCOMPARE(d.BandBox(5)->text(), QString("2,3 GHz"));
    QCOMPARE(d.BandBox(10)->text(), QString("47 GHz"));
    // The WWL edit runs across the dialog, below the callsign.
    QVERIFY(d.EditWWL->width() > d.EditCallSign->width());
    QVERIFY(d.EditWWL->y() > d.EditCallSign->y());
  }

  void ChangeCallInfoTabOrderSkipsRemove() {
    T_ChangeCallInfo d;
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    QStringList expected{"EditCallSign", "EditWWL"};
    for (int i = 0; i < kBandCount; ++i) expected << QString("CheckBand%1").arg(i);
    expected << "BtnOK"
             << "BtnCancel"
             << "EditCallSign";
    // The list holds 2 edits, 15 boxes, 2 buttons and the first edit again, 20 names, so 19 Tabs
    // are sent. Ending on the starting edit proves that the chain is closed and that btnRemoveCall
    // is nowhere in it.
    QCOMPARE(TabWalk(&d, d.EditCallSign, int(expected.size()) - 1), expected);
  }

  void ChangeQSOInfoLayoutAndTabOrder() {
    T_ChangeQSOInfo d;
    QCOMPARE(d.windowTitle(), QString("_ChangeQSOInfo"));
    QCOMPARE(d.size(), QSize(398, 246));
    QCOMPARE(d.findChild<QLabel*>("EditDateLabel")->text().remove('&'), QString("QSO date"));
    QCOMPARE(d.btnRemoveCall->text().remove('&'), QString("Remove QSO"));
    QCOMPARE(d.RadioGroupBand->title(), QString("Band"));
    d.show();
    QVERIFY(QTest::qWaitForWindowExposed(&d));
    for (int i = 0; i < kBandCount; ++i) {
      QCOMPARE(d.BandButton(i)->text(), QString::fromLatin1(kBands[std::size_t(i)].Name.data()));
      if (i >= 5) QVERIFY(d.BandButton(i)->x() > d.BandButton(i - 5)->x());
      if (i % 5 > 0) QCOMPARE(d.BandButton(i)->x(), d.BandButton(i - 1)->x());
    }
    // Tab: the edits, the band group (one stop: the arrows move inside
    // it), OK, Cancel.
    d.BandButton(2)->setChecked(true);
    // Band 2 was checked first because Tab enters a group of radio buttons at the checked one,
    // which gives this stop a known name. Six Tabs lead through the other stops and back to the
    // start.
    const QStringList walk = TabWalk(&d, d.EditCallSign, 6);
    QCOMPARE(walk, (QStringList{"EditCallSign", "EditWWL", "EditDate", "RadioBand2", "BtnOK",
                                "BtnCancel", "EditCallSign"}));
    // Backwards too, and the arrows move the selection inside the group.
    d.BtnOK->setFocus(Qt::OtherFocusReason);
    // Qt reports Shift+Tab as a key of its own, Key_Backtab, so Key_Tab with Shift would not be
    // the same event.
    QTest::keyClick(d.BtnOK, Qt::Key_Backtab, Qt::ShiftModifier);
    QCOMPARE(QApplication::focusWidget(), d.BandButton(2));
    QTest::keyClick(d.BandButton(2), Qt::Key_Down);
    QVERIFY(d.BandButton(3)->isChecked());
  }

  // Letters typed or pasted become upper case, wherever the cursor is.
  void TypedTextIsUpperCase() {
    T_ChangeQSOInfo q;
    T_ChangeCallInfo c;
    q.show();
    c.show();
    QVERIFY(QTest::qWaitForWindowExposed(&q));
    for (QLineEdit* e : {c.EditCallSign, c.EditWWL, q.EditCallSign, q.EditWWL, q.EditDate}) {
      e->clear();
      QTest::keyClicks(e, "dl1abc/p");
      QCOMPARE(e->text(), QString("DL1ABC/P"));
      QTest::keyClick(e, Qt::Key_Home);
      // An insertion at the front shows whether the conversion keeps the cursor. If the text were
      // simply set again, the cursor would jump to the end and the position would be 10 instead of
      // 1.
      QTest::keyClicks(e, "x");
      QCOMPARE(e->text(), QString("XDL1ABC/P"));
      QCOMPARE(e->cursorPosition(), 1);
    }
    // The loop left the cursor at position 1, so End is needed to type behind the P.
    QTest::keyClick(c.EditCallSign, Qt::Key_End);
    // The upper case of this letter is two letters long, so one key adds two characters. A
    // conversion character by character would leave it as it is.
    QTest::keyClicks(c.EditCallSign, "ß");
    QCOMPARE(c.EditCallSign->text(), QString("XDL1ABC/PSS"));
  }

  void CallInfoEditOkCancelAndRemove() {
    T_ChangeCallInfo d;
    TCalls calls;
    Wire(d, calls);
    TModalDriver driver;
    // OK: old values, edited values, mask of the boxes.
    driver.Then("morvast::T_ChangeCallInfo", [&](QWidget*) {
      QCOMPARE(d.EditCallSign->text(), QString("DL1ABC"));
      QVERIFY(d.BandBox(2)->isChecked() && d.BandBox(3)->isChecked());
      QVERIFY(!d.BandBox(0)->isChecked());
      QVERIFY(d.btnRemoveCall->isEnabled());
      Retype(d.EditWWL, "jo62qn");
      // Box i stands for the bit 14 - i. The dialog opens with 6144 = 4096 + 2048, boxes 2 and 3.
      // This click takes away 2048 and the next adds 1 for box 14, which gives the 4097 expected
      // below.
      QTest::mouseClick(d.BandBox(3), Qt::LeftButton);
      QTest::mouseClick(d.BandBox(14), Qt::LeftButton);
      QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    });
    QCOMPARE(d.ShowForEdit("DL1ABC", "JO62QM", 6144), int(QDialog::Accepted));
    QCOMPARE(calls.Made, QStringList{"update|DL1ABC|DL1ABC|JO62QM|JO62QN|4097"});

    // Cancel calls nothing.
    driver.Then("morvast::T_ChangeCallInfo",
                [&](QWidget*) { QTest::mouseClick(d.BtnCancel, Qt::LeftButton); });
    QCOMPARE(d.ShowForEdit("OK1KZ", "JN79AB", 1), int(QDialog::Rejected));
    QCOMPARE(calls.Made.size(), 1);

    // Remove: at once, no question, the old values.
    driver.Then("morvast::T_ChangeCallInfo", [&](QWidget*) {
      // The typed callsign must not reach the delete callback: the row to remove is the one the
      // dialog was opened with, whatever the edits say by then.
      Retype(d.EditCallSign, "changed");
      QTest::mouseClick(d.btnRemoveCall, Qt::LeftButton);
    });
    QCOMPARE(d.ShowForEdit("O'NEIL", "IO63AA", 1), int(QDialog::Accepted));
    QCOMPARE(calls.Made.last(), QString("delete|O'NEIL|IO63AA"));

    // A remove that does not return OK leaves the dialog open.
    calls.Result = QDialog::Rejected;
    driver.Then("morvast::T_ChangeCallInfo", [&](QWidget*) {
      // The callback has run and returned when mouseClick returns, so the visibility can be
      // checked at once. Escape then closes the dialog, which would otherwise keep ShowForEdit
      // waiting.
      QTest::mouseClick(d.btnRemoveCall, Qt::LeftButton);
      QVERIFY(d.isVisible());
      QTest::keyClick(&d, Qt::Key_Escape);
    });
    QCOMPARE(d.ShowForEdit("OK1KZ", "JN79AB", 1), int(QDialog::Rejected));
    // One update and two removes. The refused remove was still handed to the callback; Cancel and
    // Escape added nothing.
    QCOMPARE(calls.Made.size(), 3);
    QTRY_VERIFY(driver.Done());
    QVERIFY2(driver.Unexpected.isEmpty(), qPrintable(driver.Unexpected.join(", ")));
  }

  // New mode: empty edits, the boxes as last left, insert; remove is off.
  void CallInfoNewKeepsTheBoxes() {
    T_ChangeCallInfo d;
    TCalls calls;
    Wire(d, calls);
    TModalDriver driver;
    driver.Then("morvast::T_ChangeCallInfo",
                [&](QWidget*) { QTest::mouseClick(d.BtnCancel, Qt::LeftButton); });
    // This use only leaves state behind, so its result is not looked at. 4096 + 1 ticks boxes 2
    // and 14, and Cancel does not put them back.
    d.ShowForEdit("DL1ABC", "JO62QM", 4096 + 1);
    driver.Then("morvast::T_ChangeCallInfo", [&](QWidget*) {
      QVERIFY(d.EditCallSign->text().isEmpty() && d.EditWWL->text().isEmpty());
      QVERIFY(d.BandBox(2)->isChecked() && d.BandBox(14)->isChecked());
      QVERIFY(!d.btnRemoveCall->isEnabled());
      QCOMPARE(QApplication::focusWidget(), d.EditCallSign);
      QTest::keyClicks(d.EditCallSign, "s51a");
      QTest::keyClick(d.EditCallSign, Qt::Key_Tab);
      // Typing into whatever has the focus also checks that Tab led from the callsign to the
      // locator; otherwise the recorded insert would lack JN76AA.
      QTest::keyClicks(QApplication::focusWidget(), "jn76aa");
      // Enter presses OK.
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    });
    QCOMPARE(d.ShowForNew(), int(QDialog::Accepted));
    QCOMPARE(calls.Made, QStringList{"insert|S51A|JN76AA|4097"});
    QCOMPARE(d.Mode(), T_ChangeCallInfo::TMode::New);
    QCOMPARE(d.OldCall(), QString());
    QVERIFY(driver.Unexpected.isEmpty());
  }

  void QSOInfoEditAndNew() {
    T_ChangeQSOInfo d;
    TCalls calls;
    Wire(d, calls);
    TModalDriver driver;
    driver.Then("morvast::T_ChangeQSOInfo", [&](QWidget*) {
      QVERIFY(d.btnRemoveCall->isVisible());
      // The band is found ignoring case.
      QVERIFY(d.BandButton(2)->isChecked());
      // The dialog treats the date as plain text: the callback gets exactly what was typed, and
      // nothing here reads it as a date.
      Retype(d.EditDate, "04.07.2022");
      QTest::mouseClick(d.BandButton(3), Qt::LeftButton);
      QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    });
    QCOMPARE(d.ShowForEdit("DL1ABC", "JO62QM", "144 mhz", "01.07.2022"), int(QDialog::Accepted));
    // The old band keeps the spelling it came with, "144 mhz", while the new one is the name of
    // the chosen button. Replacing the old value by the button's name would change what the
    // callback is told to look for.
    QCOMPARE(calls.Made, QStringList{"update|DL1ABC|DL1ABC|JO62QM|JO62QM|144 mhz|432 MHz|"
                                     "01.07.2022|04.07.2022"});
    // New: the edits keep their texts, 50 MHz, no remove button.
    driver.Then("morvast::T_ChangeQSOInfo", [&](QWidget*) {
      // The reverse of the callsign dialog, which empties its edits, keeps its boxes and only
      // disables the button: here the edits stay, the band goes back to the first one and the
      // button is hidden.
      QVERIFY(!d.btnRemoveCall->isVisible());
      QCOMPARE(d.EditCallSign->text(), QString("DL1ABC"));
      QCOMPARE(d.EditDate->text(), QString("04.07.2022"));
      QVERIFY(d.BandButton(0)->isChecked());
      Retype(d.EditCallSign, "s51a");
      QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    });
    QCOMPARE(d.ShowForNew(), int(QDialog::Accepted));
    QCOMPARE(calls.Made.last(), QString("insert|S51A|JO62QM|50 MHz|04.07.2022"));
    QVERIFY(driver.Unexpected.isEmpty());
  }

  // Remove QSO asks; No keeps the dialog open, Yes hands on the old values.
  void QSOInfoRemoveAsks() {
    T_ChangeQSOInfo d;
    TCalls calls;
    Wire(d, calls);
    TModalDriver driver;
    driver.Then("morvast::T_ChangeQSOInfo", [&](QWidget*) {
      Retype(d.EditWWL, "xx00xx");
      QTest::mouseClick(d.btnRemoveCall, Qt::LeftButton);  // answered No
      QVERIFY(d.isVisible());
      QTest::mouseClick(d.btnRemoveCall, Qt::LeftButton);  // answered Yes
    });
    // Answers are used in the order given, one for each question, so the first click meets No and
    // the second Yes. They are queued before the dialog opens, since the questions appear while
    // the step above is still running.
    driver.Answer(QMessageBox::No).Answer(QMessageBox::Yes);
    QCOMPARE(d.ShowForEdit("O'NEIL", "IO63AA", "144 MHz", "06.06.2020"), int(QDialog::Accepted));
    QCOMPARE(calls.Made, QStringList{"delete|O'NEIL|IO63AA|144 MHz|06.06.2020"});
    QCOMPARE(driver.Texts, QStringList(2, T_ChangeQSOInfo::kRemoveQuestion));
    QTRY_VERIFY(driver.Done());
    QVERIFY(driver.Unexpected.isEmpty());
  }

  // A band that is none of the fifteen selects nothing; OK is refused
  // until a band is chosen.
  void QSOInfoOkWithoutBandIsRefused() {
    T_ChangeQSOInfo d;
    TCalls calls;
    Wire(d, calls);
    TModalDriver driver;
    driver.Then("morvast::T_ChangeQSOInfo", [&](QWidget*) {
      // With no button checked the dialog has no new band to hand on, the state in which OK has to
      // be refused.
      for (int i = 0; i < kBandCount; ++i) QVERIFY(!d.BandButton(i)->isChecked());
      QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    });
    driver.Answer(QMessageBox::Ok);
    driver.Then("morvast::T_ChangeQSOInfo", [&](QWidget*) {
      // The dialog is still the same one, left open by the refused OK. An empty list shows that
      // the refusal came before the callback was called.
      QVERIFY(calls.Made.isEmpty());
      QTest::mouseClick(d.BandButton(2), Qt::LeftButton);
      QTest::mouseClick(d.BtnOK, Qt::LeftButton);
    });
    QCOMPARE(d.ShowForEdit("PA0XX", "JO21AA", "2M", "04.04.2019"), int(QDialog::Accepted));
    QCOMPARE(driver.Texts.size(), 1);
    QVERIFY2(driver.Texts[0].contains("Choose the band") && driver.Texts[0].contains("\"2M\""),
             qPrintable(driver.Texts[0]));
    // The old band is still "2M", although no button stands for it; only the new one comes from
    // the button chosen after the message.
    QCOMPARE(calls.Made,
             QStringList{"update|PA0XX|PA0XX|JO21AA|JO21AA|2M|144 MHz|04.04.2019|04.04.2019"});
    QVERIFY(driver.Unexpected.isEmpty());
  }

  // A callback that fails has its message shown; OK still closes.
  void FailingCallbackIsShown() {
    T_ChangeCallInfo d;
    // Throws where the other tests return a result. The edits are empty when OK is clicked, so
    // this also shows that the dialog hands on an empty callsign and leaves the judgement to the
    // callback.
    d.SetInsertFunction([](const QString&, const QString&, int) -> int {
      throw std::runtime_error("Cairn Engine Error # 9729 Key violation");
    });
    TModalDriver driver;
    driver.Then("morvast::T_ChangeCallInfo",
                [&](QWidget*) { QTest::mouseClick(d.BtnOK, Qt::LeftButton); });
    driver.Answer(QMessageBox::Ok);
    QCOMPARE(d.ShowForNew(), int(QDialog::Accepted));
    // QTRY_VERIFY keeps the event loop running while it waits, so a driver step still pending when
    // ShowForNew returns can finish before the texts are compared.
    QTRY_VERIFY(driver.Done());
    QCOMPARE(driver.Texts, QStringList{"Cairn Engine Error # 9729 Key violation"});
  }

  // The chooser over a real query: double-click picks the row as current,
  // Enter does too, Cancel leaves it.
  void ChooserPicksTheRow() {
    QTemporaryDir dir;
    TProgramData data;
    data.UseProgramDirectory(dir.path());
    data.KeepPrivateDir();
    data.ConnectDatabase();
    data.CreateMissingTables();
    data.TableQSOs().Open();
    // Added out of date order, so that the order in the grid can only come from the ORDER BY of
    // the query.
    for (int day : {3, 1, 2})
      data.TableQSOs().AppendRow({std::string("DL1ABC"), std::string("JO62QM"),
                                  cairn::TDateValue{738000 + day}, std::string("144 MHz")});
    auto q = data.NewQuery();
    q->SetSQL({"SELECT * FROM vhfqsos ORDER BY Date DESC"});
    q->Open();

    T_ChooseQSO d;
    QCOMPARE(d.windowTitle(), QString("Choose QSO (double click)"));
    QCOMPARE(d.size(), QSize(312, 304));
    // Checked before a dataset is set: the width belongs to the dialog's own column setup and does
    // not come from the query.
    QCOMPARE(d.Grid->GridModel()->Columns()[1].Width, 55);
    d.SetDataSet(q.get());
    QStringList titles;
    for (int i = 0; i < d.Grid->model()->columnCount(); ++i)
      titles << d.Grid->model()->headerData(i, Qt::Horizontal).toString();
    QCOMPARE(titles, (QStringList{"Callsign", "WWL", "Date", "Band"}));
    QCOMPARE(d.Grid->model()->rowCount(), 3);

    TModalDriver driver;
    // Reads the current record of the query, not the grid, because that record is what the caller
    // of the chooser goes on to use.
    auto rowDate = [&] { return QString::fromStdString(q->Field("Date").AsString()); };
    const QString newest = rowDate();
    const QString middle = d.Grid->model()->index(1, 2).data().toString();
    const QString oldest = d.Grid->model()->index(2, 2).data().toString();
    // The dates are texts with the year first, so comparing them as strings compares them as
    // dates. The check also rules out equal rows, with which the later comparisons would prove
    // nothing.
    QVERIFY(newest > middle && middle > oldest);
    driver.Then("morvast::T_ChooseQSO", [&](QWidget*) {
      // visualRect gives viewport coordinates, so the clicks go to the viewport; sent to the grid
      // itself they would be off by its header.
      const QPoint cell = d.Grid->visualRect(d.Grid->model()->index(2, 0)).center();
      QTest::mouseClick(d.Grid->viewport(), Qt::LeftButton, {}, cell);
      QTest::mouseDClick(d.Grid->viewport(), Qt::LeftButton, {}, cell);
    });
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    QCOMPARE(rowDate(), oldest);

    driver.Then("morvast::T_ChooseQSO", [&](QWidget*) {
      d.Grid->setFocus();
      // Starts from the row the first use left current, the oldest in row 2, so one Up reaches row
      // 1, the middle one. The three uses build on each other and cannot be reordered.
      QTest::keyClick(d.Grid, Qt::Key_Up);
      QTest::keyClick(d.Grid, Qt::Key_Return);
    });
    QCOMPARE(d.exec(), int(QDialog::Accepted));
    QCOMPARE(rowDate(), middle);

    driver.Then("morvast::T_ChooseQSO",
                [&](QWidget*) { QTest::mouseClick(d.BtnCancel, Qt::LeftButton); });
    QCOMPARE(d.exec(), int(QDialog::Rejected));
    QCOMPARE(rowDate(), middle);
    // The query is detached while it still exists, and the grid must then show no rows rather than
    // keep the old ones.
    d.SetDataSet(nullptr);
    QCOMPARE(d.Grid->model()->rowCount(), 0);
    QVERIFY(driver.Unexpected.isEmpty());
  }
};

QTEST_MAIN(TestDialogs)
#include "test_dialogs.moc"
