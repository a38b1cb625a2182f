// The SQL of the hand-editing commands and the Clear commands: statement
// texts and parameters as they are handed to the engine, what they do to
// real tables (only the rows meant, a quote in a callsign kept in its
// literal, the current year on a new library entry), and the short dates
// read in the user's locale, with their failure changing nothing.
#include <QTemporaryDir>
#include <QtTest>
#include <memory>

#include "../../support/library_fixture.h"
#include "app/core/edit_commands.h"
#include "app/core/program_data.h"
#include "db/components/cairn_field.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

using namespace morvast;

namespace {

using I = std::int64_t;

// What one statement was given: its lines and "name=value" per parameter.
struct TRun {
  // One entry per line as the command set it, so comparing it also pins the line breaks and the
  // blanks at line ends.
  QStringList SQL;
  QStringList Params;
};

// Text is put in quotes and numbers are not, so '3' and 3 stay distinct in a comparison. A quote
// inside the text is not doubled: O'NEIL becomes 'O'NEIL'. Values of other types show as "?".
QString ValueText(const cairn::TFieldValue& v) {
  if (const auto* s = std::get_if<std::string>(&v)) return "'" + QString::fromStdString(*s) + "'";
  if (const auto* i = std::get_if<std::int64_t>(&v)) return QString::number(*i);
  return "?";
}

// Copies names, values and text into strings, so the record stays valid after the query has been
// changed, run again or destroyed.
TRun RunOf(cairn::TCairnQuery& q) {
  TRun run;
  for (const std::string& line : q.SQL()) run.SQL << QString::fromStdString(line);
  for (int i = 0; i < q.Params().Count(); ++i) {
    cairn::TCairnParam& p = q.Params().Items(i);
    run.Params << QString::fromStdString(p.Name()) + "=" + ValueText(p.Value());
  }
  return run;
}

// Rows of a SELECT, fields joined by '|'.
QStringList Rows(const TEditCommands& commands, const std::string& select) {
  // Reading through this query leaves runs_ alone: UnreadableDateChangesNothing calls Rows after
  // Fill and still expects runs_ to be empty.
  auto q = commands.NewQuery();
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

// The fixed order lets the tests compare whole lists, whatever order the rows were added in.
const std::string kLibrary = "SELECT Call, WWL, Last_active, QRV FROM vhfmstr ORDER BY Call, WWL";
// Band is not part of the order, so the statement does not settle which of two bands on the same
// day comes first. QSOChanges deletes one such row before it compares the list.
const std::string kQSOs = "SELECT Callsign, WWL, Band, Date FROM vhfqsos ORDER BY Callsign, Date";

}  // namespace

class TestEditCommands : public QObject {
  Q_OBJECT

 private:
  // Members are destroyed in reverse order: commands_ goes before the data_ it was built on, and
  // the directory goes last, when nothing uses its files any more. Keep this order.
  QTemporaryDir root_;
  std::unique_ptr<TProgramData> data_;
  std::unique_ptr<TEditCommands> commands_;
  // Filled by the OnExecute callback set in initTestCase and emptied by Fill, so it holds the
  // statements run since the last Fill, oldest first.
  std::vector<TRun> runs_;

  // Writes the row with a statement of its own instead of InsertQSO, so the starting rows do not
  // depend on the command being tested or on the locale.
  void AddQSO(const char* call, const char* wwl, const char* band, int y, int m, int d) {
    auto q = commands_->NewQuery();
    q->SetSQL({"INSERT INTO vhfqsos (Callsign, WWL, Band, Date) VALUES (:C, :W, :B, :D)"});
    q->Param("C").SetText(call);
    q->Param("W").SetText(wwl);
    q->Param("B").SetText(band);
    // The engine gets the date as ISO text: 2021, 5, 2 becomes "2021-05-02".
    q->Param("D").SetText(QDate(y, m, d).toString(Qt::ISODate).toStdString());
    q->Execute();
  }

  // Brings the shared tables to the same state, four library rows and five QSOs, whichever test
  // ran before. Tests that count rows or look at runs_ must call it first.
  void Fill() {
    commands_->ClearLibraryTable();
    commands_->ClearQSOTable();
    // DL1ABC has two locators, so a test can tell a change to one row from a change to all rows of
    // the callsign.
    exportfixture::AppendLibraryRow(*data_, "DL1ABC", "JO50AA", I(-2019), I(6144));
    exportfixture::AppendLibraryRow(*data_, "DL1ABC", "JO62QM", I(-2023), I(6144));
    exportfixture::AppendLibraryRow(*data_, "O'NEIL", "IO63AA", I(-2020), I(4096));
    exportfixture::AppendLibraryRow(*data_, "OK1KZ", "JN79AB", I(-2021), I(1));
    AddQSO("DL1ABC", "JO62QM", "144 MHz", 2021, 5, 2);
    AddQSO("DL1ABC", "JO62QM", "144 MHz", 2023, 9, 3);
    // Added after the later date of 2023, so the newest-first order in GroupNewestFirstAndOneDate
    // cannot simply come from the order of adding.
    AddQSO("DL1ABC", "JO62QM", "144 MHz", 2022, 7, 1);
    // Same station, locator and day as the row before, but another band: it must survive when only
    // the 144 MHz QSO is deleted.
    AddQSO("DL1ABC", "JO62QM", "432 MHz", 2022, 7, 1);
    AddQSO("O'NEIL", "IO63AA", "144 MHz", 2020, 6, 6);
    // The two Clear commands above were recorded as well; dropping them makes runs_[0] the first
    // statement of the test itself.
    runs_.clear();
  }

 private slots:
  // Runs once before all tests, so they share one directory and one set of tables. The library
  // must be open before commands_ is used.
  void initTestCase() {
    QVERIFY(root_.isValid());
    data_ = std::make_unique<TProgramData>();
    exportfixture::OpenLibraryIn(*data_, root_.path());
    // Dates as a German user writes them.
    commands_ = std::make_unique<TEditCommands>(*data_, QLocale(QLocale::German, QLocale::Germany));
    // Stores a copy of each statement, because the query handed in is only borrowed for the call.
    commands_->OnExecute = [this](cairn::TCairnQuery& q) { runs_.push_back(RunOf(q)); };
  }

  void Quoting_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("quoted");
    QTest::newRow("plain") << "DL1ABC"
                           << "'DL1ABC'";
    QTest::newRow("empty") << ""
                           << "''";
    QTest::newRow("one quote") << "O'NEIL"
                               << "'O''NEIL'";
    // Each of the two quotes is doubled to make four, and the enclosing pair brings it to six.
    QTest::newRow("quotes only") << "''"
                                 << "''''''";
    // The four quotes inside become eight, so the text stays one literal and its OR is never read
    // as SQL.
    QTest::newRow("injection") << "X' OR 'A'='A"
                               << "'X'' OR ''A''=''A'";
  }
  void Quoting() {
    QFETCH(QString, value);
    QFETCH(QString, quoted);
    QCOMPARE(QString::fromStdString(QuotedSQL(value.toStdString())), quoted);
  }

  void ShortDates_data() {
    QTest::addColumn<QLocale>("locale");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("iso");  // empty: not a date
    const QLocale de(QLocale::German, QLocale::Germany);
    const QLocale us(QLocale::English, QLocale::UnitedStates);
    const QLocale gb(QLocale::English, QLocale::UnitedKingdom);
    QTest::newRow("de four digits") << de << "03.09.2023"
                                    << "2023-09-03";
    QTest::newRow("de two digits") << de << "03.09.23"
                                   << "2023-09-03";
    // Pins the century as well: 1900 had no 29 February, so reading 00 as 1900 would make this
    // date invalid.
    QTest::newRow("de leap day of 2000") << de << "29.02.00"
                                         << "2000-02-29";
    // Two digits do not always mean this century: 85 is read as 1985, while 23 above is 2023.
    QTest::newRow("de last century") << de << "01.01.85"
                                     << "1985-01-01";
    // Blanks around the date are ignored, and day and month may have a single digit.
    QTest::newRow("de blanks") << de << " 3.9.2023 "
                               << "2023-09-03";
    QTest::newRow("us") << us << "9/3/2023"
                        << "2023-09-03";
    QTest::newRow("us two digits") << us << "9/3/23"
                                   << "2023-09-03";
    // Day first, while the American rows put the month first: 03/09 here and 9/3 there are both 3
    // September.
    QTest::newRow("gb") << gb << "03/09/2023"
                        << "2023-09-03";
    // A day beyond the end of the month is refused and not carried over into March.
    QTest::newRow("no such day") << de << "31.02.2023"
                                 << "";
    // Only the locale's own form is read, so even an ISO date fails with a German locale.
    QTest::newRow("iso in de") << de << "2023-09-03"
                               << "";
    QTest::newRow("words") << de << "gestern"
                           << "";
    QTest::newRow("empty") << de << ""
                           << "";
  }
  void ShortDates() {
    QFETCH(QLocale, locale);
    QFETCH(QString, text);
    QFETCH(QString, iso);
    if (iso.isEmpty()) {
      try {
        ReadShortDate(text, locale);
        QFAIL("read a date");
      } catch (const std::runtime_error& e) {
        // The message quotes the text exactly as it was passed in.
        QCOMPARE(QString(e.what()), QString("'%1' is not a valid date").arg(text));
      }
      return;
    }
    const QDate date = ReadShortDate(text, locale);
    QCOMPARE(date.toString(Qt::ISODate), iso);
    QCOMPARE(QString::fromStdString(SQLDateOf(text, locale)), iso);
    // What the dialog shows reads back as the same date.
    QCOMPARE(ReadShortDate(ShortDateText(date, locale), locale), date);
    // The year must be shown in full. With two digits the century would have to be guessed again
    // on reading.
    QVERIFY(ShortDateText(date, locale).contains(QString::number(date.year())));
  }

  // Whatever the locale, the date the dialog shows reads back unchanged.
  void ShownDatesReadBack() {
    // These locales differ in the order of day, month and year and in the separators, some putting
    // the year first.
    for (const QLocale& locale :
         {QLocale::c(), QLocale(QLocale::German), QLocale(QLocale::English, QLocale::UnitedStates),
          QLocale(QLocale::Japanese), QLocale(QLocale::French), QLocale(QLocale::Hungarian),
          QLocale(QLocale::Dutch)}) {
      // A leap day, a date whose day cannot be a month, and a year of the last century: each would
      // come back wrong or not at all if parts were swapped or the year cut.
      for (const QDate& date : {QDate(2000, 2, 29), QDate(2023, 12, 31), QDate(1985, 1, 1)}) {
        const QString shown = ShortDateText(date, locale);
        QVERIFY2(ReadShortDate(shown, locale) == date, qPrintable(locale.name() + ": " + shown));
      }
    }
  }

  // Every statement word for word with its parameters.
  void StatementTexts() {
    // Fill leaves runs_ empty, so the calls below and the entries of expected match one to one. A
    // call added here needs its entry at the same place there.
    Fill();
    commands_->UpdateLibraryEntry("OK1KZ", "OK1KZ", "JN79AB", "JN79AC", 3);
    // The year 2026 is stored negated, as Last_active=-2026.
    commands_->InsertLibraryEntry("S51A", "JN76AA", 4096, 2026);
    commands_->DeleteLibraryEntry("O'NEIL", "IO63AA");
    // A "*" as locator drops the WWL condition, so the statement covers all rows of the callsign.
    commands_->DeleteLibraryEntry("DL1ABC", "*");
    commands_->DeleteQSOs("DL1ABC", "JO62QM", "432 MHz", "01.07.2022");
    // A "*" as date likewise drops the Date condition. The quote in O'NEIL is not doubled here,
    // because the value travels as a parameter and not in the text.
    commands_->DeleteQSOs("O'NEIL", "IO63AA", "144 MHz", "*");
    commands_->InsertQSO("S51A", "JN76AA", "50 MHz", "3.9.23");
    commands_->UpdateQSO("DL1ABC", "DL1ABD", "JO62QM", "JO62QN", "144 MHz", "70 MHz", "02.05.2021",
                         "04.05.2021");
    commands_->ClearLibraryTable();
    commands_->ClearQSOTable();
    // Checked before the loop, which indexes runs_ by the length of expected.
    QCOMPARE(runs_.size(), std::size_t{10});
    // Lines and parameters are compared in order, down to the trailing blanks. Deleting library
    // entries puts quoted literals into the text and has no parameters; the other statements with
    // values pass them as parameters.
    const std::vector<TRun> expected = {
        {{"UPDATE vhfmstr", "SET Call=:New_Call, ", "WWL=:New_WWL,", "QRV=:New_QRV",
          "WHERE Call=:Call AND WWL=:WWL"},
         {"New_Call='OK1KZ'", "New_WWL='JN79AC'", "New_QRV=3", "Call='OK1KZ'", "WWL='JN79AB'"}},
        {{"INSERT INTO vhfmstr (Call, WWL, QRV, Last_Active)",
          "VALUES (:Call, :WWL, :QRV, :Last_active)"},
         {"Call='S51A'", "WWL='JN76AA'", "QRV=4096", "Last_active=-2026"}},
        {{"DELETE FROM VHFMstr WHERE Call='O''NEIL' AND WWL='IO63AA'"}, {}},
        {{"DELETE FROM VHFMstr WHERE Call='DL1ABC'"}, {}},
        {{"DELETE FROM vhfqsos ", "WHERE Callsign=:Callsign AND ", "WWL=:WWL AND ", "Band=:Band",
          " AND Date=:Date"},
         {"Callsign='DL1ABC'", "WWL='JO62QM'", "Band='432 MHz'", "Date='2022-07-01'"}},
        {{"DELETE FROM vhfqsos ", "WHERE Callsign=:Callsign AND ", "WWL=:WWL AND ", "Band=:Band"},
         {"Callsign='O'NEIL'", "WWL='IO63AA'", "Band='144 MHz'"}},
        {{"INSERT INTO vhfqsos (Callsign, WWL, Band, Date)",
          "VALUES (:Callsign, :WWL, :Band, :Date)"},
         {"Callsign='S51A'", "WWL='JN76AA'", "Band='50 MHz'", "Date='2023-09-03'"}},
        {{"UPDATE vhfqsos ", "SET Callsign=:New_Callsign, ", "WWL=:New_WWL, ", "Band=:New_Band, ",
          "Date=:New_Date ", "WHERE Callsign=:Callsign AND ", "Band=:Band AND ", "WWL=:WWL AND ",
          "Date=:Date"},
         {"New_Callsign='DL1ABD'", "New_WWL='JO62QN'", "New_Band='70 MHz'", "New_Date='2021-05-04'",
          "Callsign='DL1ABC'", "Band='144 MHz'", "WWL='JO62QM'", "Date='2021-05-02'"}},
        {{"DELETE FROM vhfmstr"}, {}},
        {{"DELETE FROM vhfqsos"}, {}},
    };
    for (std::size_t i = 0; i < expected.size(); ++i) {
      QCOMPARE(runs_[i].SQL, expected[i].SQL);
      QCOMPARE(runs_[i].Params, expected[i].Params);
    }
  }

  void LibraryChangesOnlyTheRowMeant() {
    Fill();
    // New mask and locator on one row: the callsign's other row keeps its own.
    commands_->UpdateLibraryEntry("DL1ABC", "DL1ABC", "JO62QM", "JO62QN", 1);
    commands_->InsertLibraryEntry("S51A", "JN76AA", 4096, 2026);
    // The changed row went from 6144 to 1 and from JO62QM to JO62QN but kept its -2023: an update
    // leaves the year alone.
    QCOMPARE(Rows(*commands_, kLibrary),
             (QStringList{"DL1ABC|JO50AA|-2019|6144", "DL1ABC|JO62QN|-2023|1",
                          "O'NEIL|IO63AA|-2020|4096", "OK1KZ|JN79AB|-2021|1",
                          "S51A|JN76AA|-2026|4096"}));
    // Takes both DL1ABC rows, JO50AA and the renamed JO62QN; with O'NEIL gone too, two of the five
    // rows are left.
    commands_->DeleteLibraryEntry("DL1ABC", "*");
    commands_->DeleteLibraryEntry("O'NEIL", "IO63AA");
    QCOMPARE(Rows(*commands_, kLibrary),
             (QStringList{"OK1KZ|JN79AB|-2021|1", "S51A|JN76AA|-2026|4096"}));
  }

  // A quote in the value stays inside its literal: nothing else matches.
  void QuoteCannotWidenADelete() {
    Fill();
    // Pasted in without doubling, this would read Call='X' OR 'A'='A', which is true for each row,
    // and empty the table.
    commands_->DeleteLibraryEntry("X' OR 'A'='A", "*");
    commands_->DeleteLibraryEntry("DL1ABC", "' OR WWL<>'");
    commands_->DeleteQSOs("X' OR 'A'='A", "' OR ''='", "144 MHz", "*");
    // All rows from Fill are still there, four in the library and five QSOs, so none of the three
    // deletes matched.
    QCOMPARE(Rows(*commands_, kLibrary).size(), 4);
    QCOMPARE(Rows(*commands_, kQSOs).size(), 5);
    // The group query puts its values into the text as literals, so it needs the same quoting as
    // the library deletes.
    auto group = commands_->OpenQSOGroup("X' OR 'A'='A", "JO62QM", "144 MHz");
    QVERIFY(group->IsEmpty());
  }

  void QSOChanges() {
    Fill();
    // One date of a group, then a whole group whatever its dates.
    commands_->DeleteQSOs("DL1ABC", "JO62QM", "144 MHz", "01.07.2022");
    // The old date picks the one row of 2021 to move to 70 MHz; the QSO of 2023 in the same group
    // stays on 144 MHz. The new date also shows that two-digit years work here.
    commands_->UpdateQSO("DL1ABC", "DL1ABC", "JO62QM", "JO62QM", "144 MHz", "70 MHz", "02.05.2021",
                         "04.05.21");
    commands_->InsertQSO("S51A", "JN76AA", "50 MHz", "3.9.2023");
    QCOMPARE(Rows(*commands_, kQSOs),
             (QStringList{"DL1ABC|JO62QM|70 MHz|2021-05-04", "DL1ABC|JO62QM|432 MHz|2022-07-01",
                          "DL1ABC|JO62QM|144 MHz|2023-09-03", "O'NEIL|IO63AA|144 MHz|2020-06-06",
                          "S51A|JN76AA|50 MHz|2023-09-03"}));
    // The group has one QSO, so the five rows listed above become four.
    commands_->DeleteQSOs("O'NEIL", "IO63AA", "144 MHz", "*");
    QCOMPARE(Rows(*commands_, kQSOs).size(), 4);
  }

  // A date that cannot be read fails before anything is run.
  void UnreadableDateChangesNothing() {
    Fill();
    // Taken after Fill, to be compared with the table once the three commands have failed.
    const QStringList before = Rows(*commands_, kQSOs);
    auto expectFailure = [&](const std::function<void()>& f, const QString& text) {
      try {
        f();
        QFAIL("no failure");
      } catch (const std::runtime_error& e) {
        QCOMPARE(QString(e.what()), QString("'%1' is not a valid date").arg(text));
      }
    };
    expectFailure([&] { commands_->InsertQSO("S51A", "JN76AA", "50 MHz", "32.01.2023"); },
                  "32.01.2023");
    // The old date is good and only the new one is not, so both must be read before the statement
    // is run.
    expectFailure(
        [&] {
          commands_->UpdateQSO("DL1ABC", "DL1ABC", "JO62QM", "JO62QM", "144 MHz", "144 MHz",
                               "02.05.2021", "soon");
        },
        "soon");
    expectFailure([&] { commands_->DeleteQSOs("DL1ABC", "JO62QM", "144 MHz", ""); }, "");
    // No statement reached OnExecute, so the commands failed before running anything, not after.
    QVERIFY(runs_.empty());
    QCOMPARE(Rows(*commands_, kQSOs), before);
  }

  void GroupNewestFirstAndOneDate() {
    Fill();
    auto q = commands_->OpenQSOGroup("DL1ABC", "JO62QM", "144 MHz");
    QCOMPARE(runs_.back().SQL,
             (QStringList{"SELECT * FROM vhfqsos WHERE Callsign='DL1ABC' AND WWL='JO62QM' AND "
                          "Band='144 MHz' ORDER BY Date DESC"}));
    QStringList dates;
    for (q->First(); !q->AtEnd(); q->Next())
      dates << QString::fromStdString(q->Field("Date").AsString());
    QCOMPARE(dates, (QStringList{"2023-09-03", "2022-07-01", "2021-05-02"}));
    // The date is given in ISO form here, as the query's Date field returns it, while DeleteQSOs
    // and UpdateQSO take the locale's short form. The same query object is used again with a new
    // statement.
    commands_->ReopenOnDate(*q, "DL1ABC", "JO62QM", "144 MHz", "2022-07-01");
    QCOMPARE(runs_.back().SQL,
             (QStringList{"SELECT *  FROM vhfqsos ", "WHERE Callsign=:Callsign AND ",
                          "WWL=:WWL AND ", "Band=:Band AND ", "Date=:Date"}));
    // One of the three QSOs in the group is left; the 432 MHz QSO of the same day stays out
    // because the band is still a condition.
    QCOMPARE(q->RowCount(), I(1));
    QCOMPARE(QString::fromStdString(q->Field("Date").AsString()), QString("2022-07-01"));
    // The quoted group of a callsign with a quote.
    auto quoted = commands_->OpenQSOGroup("O'NEIL", "IO63AA", "144 MHz");
    QCOMPARE(quoted->RowCount(), I(1));
  }

  void ClearEmptiesBothTables() {
    Fill();
    commands_->ClearLibraryTable();
    QVERIFY(Rows(*commands_, kLibrary).isEmpty());
    // Clearing the library must not touch the QSOs, so all five are still there until their own
    // table is cleared.
    QCOMPARE(Rows(*commands_, kQSOs).size(), 5);
    commands_->ClearQSOTable();
    QVERIFY(Rows(*commands_, kQSOs).isEmpty());
  }
};

QTEST_GUILESS_MAIN(TestEditCommands)
#include "test_edit_commands.moc"
