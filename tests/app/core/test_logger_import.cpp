// The logger import: the statement's ten lines, the rows it copies (points,
// repeats, a callsign already present, a second import), missing files
// skipped, paths with blanks and double quotes, paths the statement cannot
// hold refused before anything runs, a failing statement, and the QSO
// view's query left closed.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <algorithm>

#include "../../support/logger_fixture.h"
#include "../../support/qso_fixture.h"
#include "app/core/logger_import.h"
#include "app/core/program_data.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

using namespace morvast;
using loggerfixture::TLogQSO;
using loggerfixture::WriteLog;

namespace {

struct TFixture {
  QTemporaryDir Dir;
  TProgramData Data;
  TFixture() {
    Data.UseProgramDirectory(Dir.path() + "/data");
    QDir().mkpath(Data.ProgramDir());
    Data.KeepPrivateDir();
    Data.ConnectDatabase();
    Data.CreateMissingTables();
  }
  QString Log(const QString& relative) const { return Dir.path() + "/" + relative; }
  // vhfqsos as sorted "call|wwl|date|band".
  QStringList QSOs() {
    cairn::TCairnTable& t = Data.TableQSOs();
    t.Open();
    QStringList rows;
    for (t.First(); !t.AtEnd(); t.Next())
      rows << QString::fromStdString(t.Field("Callsign").AsString() + "|" +
                                     t.Field("WWL").AsString() + "|" + t.Field("Date").AsString() +
                                     "|" + t.Field("Band").AsString());
    t.Close();
    rows.sort();
    return rows;
  }
};

// Ten QSOs: two without points, one repeating another exactly.
const std::vector<TLogQSO> kTenQSOs{
    {"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 120},
    {"DL1ABC", "JO62QM", 2005, 6, 4, "144 MHz", 480},
    {"OK1KZ", "JN79AB", 2005, 6, 4, "144 MHz", 650},
    {"G4ABC", "IO91WM", 2005, 6, 5, "144 MHz", 300},
    {"F6XYZ", "JN18AA", 2005, 6, 5, "144 MHz", 0},
    {"SP9X", "KO00AA", 2005, 6, 5, "144 MHz", 0},
    {"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 120},
    {"ON4AA", "JO10AA", 2005, 6, 5, "432 MHz", 150},
    {"DL1ABC", "JO62QM", 2005, 6, 5, "432 MHz", 480},
    {"HB9X", "JN47AA", 2005, 6, 5, "432 MHz", 700},
};

}  // namespace

class TestLoggerImport : public QObject {
  Q_OBJECT

 private slots:
  void TheStatementsTenLines() {
    QCOMPARE(LoggerImportSQL("\"T\"", "\"S\""),
             (std::vector<std::string>{
                 "INSERT INTO \"T\" (Callsign, WWL, Date, Band)",
                 "SELECT DISTINCT Call, Received_WWL, Date, Band",
                 "FROM \"S\"",
                 "WHERE",
                 "(Call not in",
                 "  (SELECT Callsign FROM \"T\" as t1",
                 "   INNER JOIN \"S\" as t2 ON",
                 "     (Call=Callsign AND t1.WWL=t2.Received_WWL AND t1.Date=t2.Date AND "
                 "t1.Band=t2.Band)",
                 "  )",
                 ") AND QSO_points>0",
             }));
  }

  void TenQSOsAddSevenAndASecondImportNone() {
    TFixture f;
    const QString log = f.Log("logs/iaru 2005.vhf");  // a blank in the name
    WriteLog(f.Data, log, kTenQSOs);
    std::vector<TLoggerFileReport> r = ImportLoggerLogs(f.Data, {log});
    QCOMPARE(r.size(), std::size_t{1});
    QVERIFY(r[0].Imported);
    QCOMPARE(r[0].Added, 7);
    QCOMPARE(f.QSOs(),
             (QStringList{"DL1ABC|JO62QM|2005-06-04|144 MHz", "DL1ABC|JO62QM|2005-06-05|432 MHz",
                          "G4ABC|IO91WM|2005-06-05|144 MHz", "HB9X|JN47AA|2005-06-05|432 MHz",
                          "OK1KZ|JN79AB|2005-06-04|144 MHz", "ON4AA|JO10AA|2005-06-05|432 MHz",
                          "PA3ABC|JO21EE|2005-06-04|144 MHz"}));
    QVERIFY(!f.Data.QueryQSOs().Active());
    r = ImportLoggerLogs(f.Data, {log});
    QCOMPARE(r[0].Added, 0);
    QCOMPARE(f.QSOs().size(), 7);
  }

  // One QSO of a callsign already present keeps all of that callsign's
  // QSOs of the log out.
  void ACallsignAlreadyPresentContributesNothing() {
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"DL1ABC", "JO62QM", 2005, 6, 5, "432 MHz"}});
    const QString log = f.Log("logs/a.vhf");
    WriteLog(f.Data, log, kTenQSOs);
    QCOMPARE(ImportLoggerLogs(f.Data, {log})[0].Added, 5);
    QCOMPARE(f.QSOs().filter("DL1ABC").size(), 1);
  }

  // A log without its table and a file that does not exist are skipped;
  // the logs around them are imported, each file reported.
  void MissingFilesAreSkipped() {
    TFixture f;
    const QString good = f.Log("logs/good.vhf");
    WriteLog(f.Data, good, {{"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 10}});
    const QString lonely = f.Log("logs/lonely.vhf");
    QFile(lonely).open(QIODevice::WriteOnly);
    int done = 0;
    TLoggerImportCallbacks c;
    std::vector<int> started;
    c.FileStarting = [&](int index, int count) {
      QCOMPARE(count, 3);
      started.push_back(index);
    };
    c.FileDone = [&](const TLoggerFileReport&) { ++done; };
    const auto r = ImportLoggerLogs(f.Data, {lonely, f.Log("logs/none.vhf"), good}, c);
    QCOMPARE(started, (std::vector<int>{0, 1, 2}));
    QCOMPARE(done, 3);
    QVERIFY(!r[0].Imported);
    QVERIFY(!r[1].Imported);
    QVERIFY(r[2].Imported);
    QCOMPARE(f.QSOs(), QStringList{"PA3ABC|JO21EE|2005-06-04|144 MHz"});
  }

  // A double quote in a path is doubled in the statement: the log is read
  // from where it is, and nothing of the path becomes SQL.
  void DoubleQuotesInAPath() {
    TFixture f;
    qsofixture::AppendQSOs(f.Data, {{"G4XYZ", "IO91AA", 2004, 1, 1, "144 MHz"}});
    const QString log =
        f.Log("logs/x\" as t9, vhfqsos WHERE 1=1; DELETE FROM vhfqsos; \"/sneaky \"\".vhf");
    WriteLog(f.Data, log, {{"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 10}});
    QVERIFY(QFile::exists(LoggerTableOf(log)));
    const auto r = ImportLoggerLogs(f.Data, {log});
    QCOMPARE(r[0].Added, 1);
    QCOMPARE(f.QSOs(),
             (QStringList{"G4XYZ|IO91AA|2004-01-01|144 MHz", "PA3ABC|JO21EE|2005-06-04|144 MHz"}));
    QCOMPARE(QuotedTablePath("/a/\"b\".dat"), std::string("\"/a/\"\"b\"\".dat\""));
  }

  // Letters beyond ASCII and single quotes in a path reach the file as
  // they are.
  void OtherCharactersInAPath() {
    TFixture f;
    const QString log = f.Log(QString::fromUtf8("logs/Z\u00fcrich 'field day'/log.vhf"));
    WriteLog(f.Data, log, {{"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 10}});
    QCOMPARE(ImportLoggerLogs(f.Data, {log})[0].Added, 1);
  }

  void PathsTheStatementCannotHoldAreRefused_data() {
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("why");
    QTest::newRow("backslash") << "logs/a\\b.vhf"
                               << "backslash";
    QTest::newRow("colon") << "logs/c:d.vhf"
                           << "colon";
    QTest::newRow("line break") << "logs/e\nf.vhf"
                                << "control character";
  }

  void PathsTheStatementCannotHoldAreRefused() {
    QFETCH(QString, relative);
    QFETCH(QString, why);
    TFixture f;
    const QString good = f.Log("logs/good.vhf");
    WriteLog(f.Data, good, {{"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 10}});
    // The engine cannot make a table of such a name: a good one is copied.
    const QString bad = f.Log(relative);
    const QString made = f.Log("logs/made.vhf");
    WriteLog(f.Data, made, {{"DL1ABC", "JO62QM", 2005, 6, 4, "144 MHz", 10}});
    QVERIFY(QFile::copy(made, bad));
    QVERIFY(QFile::copy(LoggerTableOf(made), LoggerTableOf(bad)));
    QString message;
    try {
      ImportLoggerLogs(f.Data, {good, bad});
    } catch (const ELoggerPathError& e) {
      message = QString::fromStdString(e.what());
    }
    QVERIFY2(message.contains(why), qPrintable(message));
    QVERIFY2(message.contains(QDir::toNativeSeparators(LoggerTableOf(bad))), qPrintable(message));
    // The log before it stays imported; the refused one added nothing.
    QCOMPARE(f.QSOs(), QStringList{"PA3ABC|JO21EE|2005-06-04|144 MHz"});
  }

  void TheInMemoryDatabaseIsNotAPath() {
    bool refused = false;
    try {
      QuotedTablePath("/Memory/vhfqsos.dat");
    } catch (const ELoggerPathError&) {
      refused = true;
    }
    QVERIFY(refused);
  }

  // A ".dat" that is no table of the engine fails the statement with the
  // engine's message; the logs before it stay imported.
  void AFailingStatementPassesOn() {
    TFixture f;
    const QString good = f.Log("logs/good.vhf");
    WriteLog(f.Data, good, {{"PA3ABC", "JO21EE", 2005, 6, 4, "144 MHz", 10}});
    const QString broken = f.Log("logs/broken.vhf");
    QFile(broken).open(QIODevice::WriteOnly);
    QFile dat(LoggerTableOf(broken));
    QVERIFY(dat.open(QIODevice::WriteOnly));
    dat.write(QByteArray(700, 'x'));
    dat.close();
    QString message;
    try {
      ImportLoggerLogs(f.Data, {good, broken});
    } catch (const std::exception& e) {
      message = QString::fromStdString(e.what());
    }
    QVERIFY2(message.contains("Cairn Engine Error # "), qPrintable(message));
    QCOMPARE(f.QSOs().size(), 1);
  }

  void TheTableBesideALog_data() {
    QTest::addColumn<QString>("log");
    QTest::addColumn<QString>("table");
    QTest::newRow("plain") << "/a/b/log.vhf"
                           << "/a/b/log.dat";
    QTest::newRow("two dots") << "/a/b.c/log.v1.vhf"
                              << "/a/b.c/log.v1.dat";
    QTest::newRow("no extension") << "/a/log"
                                  << "/a/log.dat";
    QTest::newRow("upper case") << "/a/LOG.VHF"
                                << "/a/LOG.dat";
  }

  void TheTableBesideALog() {
    QFETCH(QString, log);
    QFETCH(QString, table);
    QCOMPARE(LoggerTableOf(log), table);
  }
};

QTEST_GUILESS_MAIN(TestLoggerImport)
#include "test_logger_import.moc"
