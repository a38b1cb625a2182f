// "morvast view", "morvast library" and "morvast build": the build with its
// thresholds and report; the grouped QSO view and the library
// as an aligned table and as CSV (header line, RFC 4180 quoting, CR LF),
// dates yyyy-mm-dd, NULL empty, the year as a positive number, the QRV
// bands as text; and the errors of a missing directory, missing tables and
// a wrong command line.
#include <QDir>
#include <QTemporaryDir>
#include <QtTest>
#include <cstdint>

#include "../../support/cli_run.h"
#include "../../support/qso_fixture.h"
#include "app/cli/subcommands.h"
#include "app/core/program_data.h"
#include "app/core/table_listing.h"
#include "db/components/cairn_table.h"

using namespace morvast;

namespace {

using TRun = test::TCliRun;

TRun Run(const QStringList& args) {
  return test::RunCli(args);
}

// A data directory with three groups of QSOs and a small library.
void Fill(const QString& dir) {
  TProgramData data;
  data.UseProgramDirectory(dir);
  data.KeepPrivateDir();
  data.ConnectDatabase();
  data.CreateMissingTables();
  // The four QSOs form three groups by call, locator and band: PA3ABC on 144 MHz has two, the
  // others one. The view shows the newest date of a group, so that pair appears as 2005-06-01 with
  // a count of 2, and 2003-05-04 is not seen.
  qsofixture::AppendQSOs(data, {{"PA3ABC", "JO21EE", 2003, 5, 4, "144 MHz"},
                                {"PA3ABC", "JO21EE", 2005, 6, 1, "144 MHz"},
                                {"DL1ABC", "JO62QM", 2010, 1, 2, "1,3 GHz"},
                                {"PA3ABC", "JO21EE", 2004, 7, 9, "432 MHz"}});
  data.OpenLibrary();
  using I = std::int64_t;
  // Years are stored negative and listed positive: -2005 prints as 2005. The last value is a set
  // of band bits: 6144 = 4096 + 2048 has two bits set and prints as two bands.
  data.VHFLib().AppendRow({std::string("PA3ABC"), I(-2005), std::string("JO21EE"), I(6144)});
  // The two empty field values are NULLs, for the year and the bands. The rows are appended out of
  // order on purpose of the check: the listings expect them sorted by call, with DL1ABC first.
  data.VHFLib().AppendRow(
      {std::string("SP9X"), cairn::TFieldValue{}, std::string("KO00AA"), cairn::TFieldValue{}});
  data.VHFLib().AppendRow({std::string("DL1ABC"), I(-2010), std::string("JO62QM"), I(1024 + 1)});
}

}  // namespace

class TestListCommands : public QObject {
  Q_OBJECT

 private slots:
  void ViewAsCsv() {
    QTemporaryDir root;
    Fill(root.path());
    const TRun r = Run({"view", "--data-dir", root.path(), "--csv"});
    QCOMPARE(r.Status, 0);
    QCOMPARE(r.Err, QString());
    // The band "1,3 GHz" contains the separator and so must be quoted; "144 MHz" must not be.
    QCOMPARE(r.Out, QString("Callsign,WWL,Date,Band,QSOs\r\n"
                            "DL1ABC,JO62QM,2010-01-02,\"1,3 GHz\",1\r\n"
                            "PA3ABC,JO21EE,2005-06-01,144 MHz,2\r\n"
                            "PA3ABC,JO21EE,2004-07-09,432 MHz,1\r\n"));
  }

  void ViewAsTable() {
    QTemporaryDir root;
    Fill(root.path());
    const TRun r = Run({"view", "--data-dir", root.path()});
    QCOMPARE(r.Status, 0);
    // The same rows in the same order as the CSV form. Columns are as wide as their longest entry,
    // header included, with two blanks between them, and the count is aligned to the right.
    QCOMPARE(r.Out, QString("Callsign  WWL     Date        Band     QSOs\n"
                            "--------  ------  ----------  -------  ----\n"
                            "DL1ABC    JO62QM  2010-01-02  1,3 GHz     1\n"
                            "PA3ABC    JO21EE  2005-06-01  144 MHz     2\n"
                            "PA3ABC    JO21EE  2004-07-09  432 MHz     1\n"));
  }

  void LibraryAsCsvAndTable() {
    QTemporaryDir root;
    Fill(root.path());
    TRun r = Run({"library", "--data-dir", root.path(), "--csv"});
    QCOMPARE(r.Status, 0);
    QCOMPARE(r.Out, QString("Call,WWL,Last active,QRV\r\n"
                            "DL1ABC,JO62QM,2010,\"1,3 GHz, 248 GHz\"\r\n"
                            "PA3ABC,JO21EE,2005,\"144 MHz, 432 MHz\"\r\n"
                            "SP9X,KO00AA,,\r\n"));
    r = Run({"library", "--data-dir", root.path()});
    QCOMPARE(r.Status, 0);
    // The row of SP9X ends after the locator: blanks that would only pad its two empty columns are
    // cut off.
    QCOMPARE(r.Out, QString("Call    WWL     Last active  QRV\n"
                            "------  ------  -----------  ----------------\n"
                            "DL1ABC  JO62QM         2010  1,3 GHz, 248 GHz\n"
                            "PA3ABC  JO21EE         2005  144 MHz, 432 MHz\n"
                            "SP9X    KO00AA\n"));
  }

  void CsvQuotesWhatItMust() {
    TListing l;
    l.Headers = {"a", "b"};
    // Calls the formatter directly, for characters the sample data lacks. A quote is doubled and
    // its field quoted; a line feed inside a field is kept as it is, while the record itself ends
    // in CR LF; an empty field is written without quotes.
    l.Rows = {{"x\"y", "line\nbreak"}, {"", "plain"}};
    QCOMPARE(CsvText(l), QString("a,b\r\n\"x\"\"y\",\"line\nbreak\"\r\n,plain\r\n"));
  }

  void EmptyTablesGiveTheHeaderOnly() {
    QTemporaryDir root;
    {
      // The block closes the newly made tables before the command opens them.
      TProgramData data;
      data.UseProgramDirectory(root.path());
      data.KeepPrivateDir();
      data.ConnectDatabase();
      data.CreateMissingTables();
    }
    QCOMPARE(Run({"view", "--data-dir", root.path(), "--csv"}).Out,
             QString("Callsign,WWL,Date,Band,QSOs\r\n"));
    QCOMPARE(Run({"library", "--data-dir", root.path(), "--csv"}).Out,
             QString("Call,WWL,Last active,QRV\r\n"));
  }

  // The build with the window's defaults, then with thresholds that take
  // nothing new; the library shows the result.
  void BuildAddsAndReports() {
    QTemporaryDir root;
    Fill(root.path());
    TRun r = Run({"build", "--data-dir", root.path()});
    QCOMPARE(r.Status, 0);
    // The counts go by group, not by library row: both PA3ABC groups update the same row, so 3
    // updates touch only two rows. The text after "in " is a running time that differs from run to
    // run, so only the start and the final " s" are compared.
    QVERIFY2(r.Out.startsWith("0 library rows added, 3 updated (3 of 3 QSO groups taken) in "),
             qPrintable(r.Out));
    QVERIFY(r.Out.endsWith(" s\n"));
    // The listing equals the one before the build. DL1ABC keeps 248 GHz although its only QSO is
    // on 1,3 GHz, so a build adds bands to a row and does not replace them.
    QCOMPARE(Run({"library", "--data-dir", root.path(), "--csv"}).Out,
             QString("Call,WWL,Last active,QRV\r\n"
                     "DL1ABC,JO62QM,2010,\"1,3 GHz, 248 GHz\"\r\n"
                     "PA3ABC,JO21EE,2005,\"144 MHz, 432 MHz\"\r\n"
                     "SP9X,KO00AA,,\r\n"));
    // The three groups date from 2004, 2005 and 2010, so the year 2000 shuts none of them out; it
    // is the minimum of 3 QSOs that leaves 0 of 3 taken.
    r = Run({"build", "--data-dir", root.path(), "--min-qsos", "3", "--min-year", "2000"});
    QCOMPARE(r.Status, 0);
    QVERIFY2(r.Out.startsWith("0 library rows added, 0 updated (0 of 3 QSO groups taken)"),
             qPrintable(r.Out));
  }

  void BuildIntoAnEmptyLibrary() {
    QTemporaryDir root;
    Fill(root.path());
    {
      TProgramData data;
      data.UseProgramDirectory(root.path());
      data.KeepPrivateDir();
      data.ConnectDatabase();
      // Empties the library only. The QSOs of Fill stay, so that the build has groups to take but
      // no rows to update.
      data.OpenLibrary();
      while (!data.VHFLib().IsEmpty()) data.VHFLib().DeleteRow();
    }
    // With a minimum of 1 the single QSO of DL1ABC is not taken, while both PA3ABC groups are,
    // even the one on 432 MHz with one QSO. The first of them adds the row and the second updates
    // it with its band; the year stays 2005 although the second group is from 2004.
    const TRun r = Run({"build", "--data-dir", root.path(), "--min-qsos", "1"});
    QCOMPARE(r.Status, 0);
    QVERIFY2(r.Out.startsWith("1 library rows added, 1 updated (2 of 3 QSO groups taken)"),
             qPrintable(r.Out));
    QCOMPARE(Run({"library", "--data-dir", root.path(), "--csv"}).Out,
             QString("Call,WWL,Last active,QRV\r\nPA3ABC,JO21EE,2005,\"144 MHz, 432 MHz\"\r\n"));
  }

  // The rows use @missing and @empty because the temporary directory of a case does not exist yet
  // when this function runs; Errors puts the real paths in.
  void Errors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    QTest::newRow("no directory") << QStringList{"view", "--data-dir", "@missing"} << 1
                                  << "morvast view: no directory";
    QTest::newRow("no tables") << QStringList{"library", "--data-dir", "@empty"} << 1
                               << "morvast library: no table vhfmstr in";
    QTest::newRow("argument") << QStringList{"view", "--data-dir", "@empty", "x"} << 2
                              << "morvast view: unexpected argument 'x'";
    QTest::newRow("option") << QStringList{"library", "--tsv"} << 2
                            << "morvast library: Unknown option 'tsv'.";
    QTest::newRow("build without tables") << QStringList{"build", "--data-dir", "@empty"} << 1
                                          << "morvast build: no table vhfqsos in";
    // "-1" has to be read as the value of --min-qsos and then refused as a number, not reported as
    // an unknown option.
    QTest::newRow("build minimum") << QStringList{"build", "--min-qsos", "-1"} << 2
                                   << "morvast build: option --min-qsos needs a whole number";
    QTest::newRow("build year") << QStringList{"build", "--min-year", "x"} << 2
                                << "morvast build: option --min-year needs a year";
  }

  void Errors() {
    QFETCH(QStringList, args);
    QFETCH(int, status);
    QFETCH(QString, message);
    QTemporaryDir root;
    // QFETCH makes a local copy, so the replacement does not change the stored row. Cases without
    // a placeholder pass through unchanged.
    args.replaceInStrings("@missing", root.path() + "/missing");
    args.replaceInStrings("@empty", root.path());
    const TRun r = Run(args);
    QCOMPARE(r.Status, status);
    QVERIFY2(r.Err.startsWith(message), qPrintable(r.Err));
    // Errors must not reach standard output, where a caller would take them for listing data.
    QCOMPARE(r.Out, QString());
    // Nothing is made where there was nothing.
    QVERIFY(!QFileInfo::exists(root.path() + "/missing"));
    QVERIFY(!QFileInfo::exists(root.path() + "/vhfmstr.dat"));
  }
};

QTEST_GUILESS_MAIN(TestListCommands)
#include "test_list_commands.moc"
