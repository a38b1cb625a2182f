// The EDI import into vhfqsos through the program's database components:
// the points rule, the duplicate test, upper-casing, the band as given, what
// stays after a fault (with and without batched commits), going on after a
// fault, missing files, and the table closed after every run.
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>
#include <set>
#include <tuple>

#include "../../support/edi_samples.h"
#include "app/core/edi_import.h"
#include "app/core/program_data.h"
#include "db/components/cairn_table.h"
#include "db/types/date_time.h"

using namespace morvast;
using morvast::test::QSOLine;
using morvast::test::TEdiSample;

namespace {

using TRow = std::tuple<std::string, std::string, std::int32_t, std::string>;

// The program's tables in a temporary directory, connected as the command
// line connects them.
struct TData {
  QTemporaryDir Dir;
  TProgramData Data;
  TData() {
    Data.UseProgramDirectory(Dir.path());
    Data.KeepPrivateDir();
    Data.ConnectDatabase();
    Data.CreateMissingTables();
  }
  QString Write(const QString& name, const std::string& text) {
    const QString path = Dir.path() + "/" + name;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(text.data(), qint64(text.size()));
    return path;
  }
  std::vector<TEdiFileReport> Import(const QStringList& files, TEdiImportOptions options = {}) {
    return TEdiImport(Data.TableQSOs(), options).Run(files);
  }
  std::multiset<TRow> Rows() {
    cairn::TCairnTable& t = Data.TableQSOs();
    t.Open();
    std::multiset<TRow> rows;
    for (t.First(); !t.AtEnd(); t.Next())
      rows.insert({t.Field("Callsign").AsString(), t.Field("WWL").AsString(),
                   std::int32_t(t.Field("Date").AsInteger()), t.Field("Band").AsString()});
    t.Close();
    return rows;
  }
};

std::int32_t Day(int y, unsigned m, unsigned d) {
  return *cairn::DayNumberOf(y, m, d);
}

}  // namespace

class TestEdiImport : public QObject {
  Q_OBJECT

 private slots:
  void ImportsOnceWithPointsOnly() {
    TData d;
    const QString file =
        d.Write("a.edi", TEdiSample::Make({QSOLine("050612", "pa3abc", "jo21ab", "120"),
                                           QSOLine("050612", "DL1AAA", "JO30AA", "0"),
                                           QSOLine("050612", "DL1BBB", "JO30AA", "-5"),
                                           QSOLine("491231", "G4XYZ", "IO91AA", "1"),
                                           QSOLine("491231", "G4XYZ", "IO91AA", "1")},
                                          "1,3 Ghz")
                             .Text("\r\n"));
    std::vector<TEdiFileReport> r = d.Import({file});
    QCOMPARE(r.size(), std::size_t{1});
    QCOMPARE(r[0].Status, TEdiFileStatus::Imported);
    QCOMPARE(r[0].RecordsRead, 5);
    QCOMPARE(r[0].Added, 2);
    QCOMPARE(r[0].AlreadyPresent, 1);
    QCOMPARE(r[0].WithoutPoints, 2);
    const std::multiset<TRow> expected{{"PA3ABC", "JO21AB", Day(2005, 6, 12), "1,3 Ghz"},
                                       {"G4XYZ", "IO91AA", Day(2049, 12, 31), "1,3 Ghz"}};
    QCOMPARE(d.Rows(), expected);
    QVERIFY(!d.Data.TableQSOs().Active());

    // The same file again adds nothing; in tolerant mode neither.
    r = d.Import({file});
    QCOMPARE(r[0].Added, 0);
    QCOMPARE(r[0].AlreadyPresent, 3);
    TEdiImportOptions tolerant;
    tolerant.Mode = TEdiMode::Tolerant;
    r = d.Import({file}, tolerant);
    QCOMPARE(r[0].Added, 0);
    QCOMPARE(d.Rows(), expected);
  }

  // Values longer than their fields are stored cut; a second import finds
  // them and adds nothing.
  void OverLongValuesAreFoundAgain() {
    TData d;
    const QString file = d.Write(
        "long.edi",
        TEdiSample::Make({QSOLine("050612", "PA3ABC/P/LONGCALL", "JO21AB99", "1")}, "10368 MHz")
            .Text());
    QCOMPARE(d.Import({file})[0].Added, 1);
    QCOMPARE(d.Import({file})[0].Added, 0);
    QCOMPARE(d.Rows(),
             (std::multiset<TRow>{{"PA3ABC/P/LONGC", "JO21AB", Day(2005, 6, 12), "10368 MH"}}));
  }

  // A rejected file stops the run: the files before it keep their QSOs, it
  // adds nothing (its header comes first), the files after it are not read,
  // and the table is closed.
  void ARejectedFileStopsTheRun() {
    TData d;
    const QString good =
        d.Write("good.edi", TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1")}).Text());
    TEdiSample bad = TEdiSample::Make({QSOLine("050612", "ON4BAD", "JO20AA", "1")});
    bad.Line(5) = "PWWLO=JO21";
    const QString badFile = d.Write("bad.edi", bad.Text());
    const QString later =
        d.Write("later.edi", TEdiSample::Make({QSOLine("050612", "DL1LTR", "JO30AA", "1")}).Text());
    std::vector<TEdiFileReport> r = d.Import({good, badFile, later});
    QCOMPARE(r[0].Status, TEdiFileStatus::Imported);
    QCOMPARE(r[1].Status, TEdiFileStatus::Rejected);
    QCOMPARE(r[1].ErrorLine, 5);
    QCOMPARE(r[1].Error,
             "Error: file " + badFile + " is not an vaild edi file (line5 must be 'PWWLo=')");
    QCOMPARE(r[2].Status, TEdiFileStatus::NotRead);
    QCOMPARE(d.Rows().size(), std::size_t{1});
    QVERIFY(!d.Data.TableQSOs().Active());

    TEdiImportOptions keepGoing;
    keepGoing.KeepGoing = true;
    r = d.Import({good, badFile, later}, keepGoing);
    QCOMPARE(r[2].Status, TEdiFileStatus::Imported);
    QCOMPARE(r[2].Added, 1);
    QCOMPARE(d.Rows().size(), std::size_t{2});
  }

  // A bad record stops its file; the QSOs appended before it stay, also
  // when appends are committed in batches.
  void QSOsBeforeABadRecordStay_data() {
    QTest::addColumn<int>("commitInterval");
    QTest::newRow("each change") << 0;
    QTest::newRow("batches of 2") << 2;
    QTest::newRow("batches of 1000") << 1000;
  }
  void QSOsBeforeABadRecordStay() {
    QFETCH(int, commitInterval);
    TData d;
    const QString file =
        d.Write("a.edi", TEdiSample::Make({QSOLine("050612", "PA3AAA", "JO21AB", "1"),
                                           QSOLine("050612", "PA3BBB", "JO21AB", "1"),
                                           QSOLine("050612", "PA3CCC", "JO21AB", "1"),
                                           QSOLine("051312", "PA3BAD", "JO21AB", "1"),
                                           QSOLine("050612", "PA3DDD", "JO21AB", "1")})
                             .Text());
    TEdiImportOptions options;
    options.CommitInterval = commitInterval;
    const std::vector<TEdiFileReport> r = d.Import({file}, options);
    QCOMPARE(r[0].Status, TEdiFileStatus::Rejected);
    QCOMPARE(r[0].Error, QString("Invalid argument to date encode"));
    QCOMPARE(r[0].ErrorLine, 44);
    QCOMPARE(r[0].Added, 3);
    QCOMPARE(r[0].RecordsRead, 3);
    QCOMPARE(d.Rows().size(), std::size_t{3});
    QVERIFY(!d.Data.DatabaseVHFLib().InTransaction());
  }

  void MissingFiles() {
    TData d;
    const QString good =
        d.Write("good.edi", TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1")}).Text());
    const QString missing = d.Dir.path() + "/none.edi";
    // The window skips a file that is gone silently ...
    std::vector<TEdiFileReport> r = d.Import({missing, good});
    QCOMPARE(r[0].Status, TEdiFileStatus::Missing);
    QCOMPARE(r[1].Added, 1);
    // ... the command line, which was given the name, fails it.
    TEdiImportOptions options;
    options.MissingFilesFail = true;
    r = d.Import({missing, good}, options);
    QCOMPARE(r[0].Status, TEdiFileStatus::Failed);
    QCOMPARE(r[0].Error, "Error: file " + missing + " does not exist");
    QCOMPARE(r[1].Status, TEdiFileStatus::NotRead);
  }

  void UnreadableFileFails() {
    if (geteuid() == 0) QSKIP("root reads anything; needs an ordinary user");
    TData d;
    const QString file = d.Write("locked.edi", TEdiSample::Typical().Text());
    QFile::setPermissions(file, QFileDevice::WriteOwner);
    const std::vector<TEdiFileReport> r = d.Import({file});
    QCOMPARE(r[0].Status, TEdiFileStatus::Failed);
    QVERIFY2(r[0].Error.startsWith("Error: cannot open file " + file + ": "),
             qPrintable(r[0].Error));
  }

  // Tolerant mode adds by the same rules: skipped lines are counted apart.
  void TolerantReport() {
    TData d;
    TEdiSample s = TEdiSample::Make({QSOLine("050612", "pa3abc", "jo21ab", "1"),
                                     QSOLine("050612", "PA3BAD", "JO21AB", "?"),
                                     QSOLine("050612", "PA3ZRO", "JO21AB", "0")});
    s.Line(14) = "Radr1=x";
    const QString file = d.Write("t.edi", "\xEF\xBB\xBF" + s.Text("\r\n"));
    QCOMPARE(d.Import({file})[0].Status, TEdiFileStatus::Rejected);
    TEdiImportOptions options;
    options.Mode = TEdiMode::Tolerant;
    const std::vector<TEdiFileReport> r = d.Import({file}, options);
    QCOMPARE(r[0].Status, TEdiFileStatus::Imported);
    QCOMPARE(r[0].RecordsRead, 3);
    QCOMPARE(r[0].Added, 1);
    QCOMPARE(r[0].WithoutPoints, 1);
    QCOMPARE(r[0].Skipped.size(), std::size_t{1});
    QCOMPARE(r[0].Skipped[0].Line, 42);
    QCOMPARE(r[0].Leniencies[std::size_t(TEdiLeniency::ByteOrderMark)], 1);
    QCOMPARE(r[0].Leniencies[std::size_t(TEdiLeniency::KeyCase)], 1);
    QCOMPARE(d.Rows(), (std::multiset<TRow>{{"PA3ABC", "JO21AB", Day(2005, 6, 12), "144 MHz"}}));
  }
};

QTEST_GUILESS_MAIN(TestEdiImport)
#include "test_edi_import.moc"
