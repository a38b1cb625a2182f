// "morvast export": each format from the program's library, on standard
// output and with -o, the filters, the summary on stderr, and clear
// refusals of a wrong command line or a missing library.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/library_fixture.h"
#include "app/cli/export_command.h"

using namespace morvast;

namespace {

// Passed to the command as the export date, which keeps date lines in the output the same on any
// day; Filters expects it as 2024-03-09.
const QDate kDate(2024, 3, 9);

// What one run leaves behind: the exit status, standard output as bytes for comparison with files,
// and the messages from stderr.
struct TRun {
  int Status;
  QByteArray Out;
  QString Err;
};

// Calls the command inside the test process with string streams in place of the real ones, so no
// program has to be started and both outputs can be examined apart.
TRun Run(const QStringList& args) {
  QString out, err;
  QTextStream outStream(&out), errStream(&err);
  const int status = RunExportCommand(args, outStream, errStream, kDate);
  return {status, out.toLatin1(), err};
}

// A file that cannot be opened reads as empty, so a caller that depends on the content must check
// for that itself.
QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

}  // namespace

// The slots share one library, filled once and then only read by the exports, so they can run in
// any order or singly.
class TestExportCommand : public QObject {
  Q_OBJECT

 private:
  // Holds the library in "lib" and the files the tests write; the directory is removed together
  // with the test object.
  QTemporaryDir root_;
  QString dir_;

 private slots:
  // Qt Test runs this once before the other slots. `data` ends with the function, so later runs
  // depend on what was stored in dir_.
  void initTestCase() {
    QVERIFY(root_.isValid());
    dir_ = root_.path() + "/lib";
    QVERIFY(QDir().mkpath(dir_));
    TProgramData data;
    exportfixture::OpenLibraryIn(data, dir_);
    exportfixture::FillSmallLibrary(data);
  }

  // Standard output carries exactly the golden file of the format.
  void EachFormat_data() {
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("golden");
    // The format name is also the extension of its golden file: "csv" is compared with
    // library.csv.
    for (const char* f : {"n1mm", "tucnak", "wintest", "scp", "csv"})
      QTest::newRow(f) << QString(f) << QString(f);
    // Format names are accepted in either case. This row is why the golden name has a column of
    // its own.
    QTest::newRow("upper case name") << "N1MM"
                                     << "n1mm";
  }
  void EachFormat() {
    QFETCH(QString, format);
    QFETCH(QString, golden);
    const TRun run = Run({"--data-dir", dir_, "--format", format});
    QCOMPARE(run.Status, 0);
    const QByteArray expected = ReadFile(
        QDir::cleanPath(MORVAST_TEST_DATA_DIR "/../../core/data/export/library." + golden));
    // A missing golden file reads as empty; stopping here shows that cause instead of a mismatch
    // in the output.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(run.Out, expected);
    // Only parts of the summary that hold for all the formats are tested here; OutputFile pins the
    // full text for one.
    QVERIFY2(run.Err.startsWith("morvast export: ") && run.Err.contains("2 invalid locators"),
             qPrintable(run.Err));
  }

  void OutputFile() {
    // The same export on standard output serves as the reference for the file written below.
    const TRun toStdout = Run({"--data-dir", dir_, "--format", "csv"});
    const QString path = root_.path() + "/out.csv";
    QFile old(path);
    // The target exists beforehand with other content, so output appended to it would differ from
    // the reference.
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("an older, longer file that must be replaced as a whole\n");
    old.close();
    // The options come in another order than in the first run, which must make no difference.
    const TRun run = Run({"--format", "csv", "-o", path, "--data-dir", dir_});
    QCOMPARE(run.Status, 0);
    QVERIFY(run.Out.isEmpty());
    QCOMPARE(ReadFile(path), toStdout.Out);
    // Pins the whole summary, including singular and plural: "2 invalid locators" but "1 station"
    // and "1 row".
    QCOMPARE(run.Err, QString("morvast export: 5 stations written (8 lines); 2 invalid locators "
                              "left out; 1 station without a valid locator left out; 1 row with "
                              "an invalid callsign left out\n"));
  }

  // The expected lines leave out the header, which Filters puts in front. The band rows name a
  // band in different ways: "1.3G", "50 MHz" and "432".
  void Filters_data() {
    QTest::addColumn<QStringList>("filters");
    QTest::addColumn<QByteArray>("lines");
    QTest::newRow("since") << QStringList{"--since", "2022"}
                           << QByteArray("DL1ABC JO62QM\r\nOK1KZ JN69XX\r\n");
    QTest::newRow("band") << QStringList{"--band", "1.3G"}
                          << QByteArray("G4ABC IO91WM\r\nOK1KZ JN69XX\r\n");
    QTest::newRow("band as the library names it")
        << QStringList{"--band", "50 MHz"} << QByteArray("OK1KZ JN69XX\r\nPA3XYZ/P JO21EE\r\n");
    QTest::newRow("both") << QStringList{"--since", "2021", "--band", "432"}
                          << QByteArray("DL1ABC JO62QM\r\nOK1KZ JN69XX\r\n");
    // A filter that leaves no station is not an error: the run ends with status 0 and writes the
    // header alone.
    QTest::newRow("none left") << QStringList{"--since", "2030"} << QByteArray();
  }
  void Filters() {
    QFETCH(QStringList, filters);
    QFETCH(QByteArray, lines);
    const TRun run = Run(QStringList{"--data-dir", dir_, "--format", "wintest"} + filters);
    QCOMPARE(run.Status, 0);
    const QByteArray header = "# Morvast station library: XDT locators, exported 2024-03-09\r\n";
    QCOMPARE(run.Out, header + lines);
  }

  void Help() {
    const TRun run = Run({"--help"});
    QCOMPARE(run.Status, 0);
    QVERIFY(run.Out.startsWith("Usage: morvast export [--data-dir DIR] --format FORMAT"));
    QVERIFY(run.Err.isEmpty());
  }

  // A wrong line changes nothing, writes nothing on standard output and
  // says what is wrong, with the usage.
  void WrongLine_data() {
    // `message` is only the beginning of the expected text, so a row may stop early, as the two
    // year rows do with "option --since needs a year".
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no format") << QStringList{} << "option --format is required";
    QTest::newRow("unknown format")
        << QStringList{"--format", "adif"}
        << "unknown format 'adif' (formats: n1mm, tucnak, wintest, scp, csv)";
    QTest::newRow("format without value") << QStringList{"--format"} << "Missing value after";
    QTest::newRow("format twice") << QStringList{"--format", "csv", "--format", "scp"}
                                  << "option --format is given more than once";
    QTest::newRow("empty output") << QStringList{"--format", "csv", "-o", ""}
                                  << "option --o needs a value";
    QTest::newRow("year not a number") << QStringList{"--format", "csv", "--since", "20x3"}
                                       << "option --since needs a year (1 to 9999), not '20x3'";
    // 0 and 10000 lie just outside the accepted range of 1 to 9999, one at each end.
    QTest::newRow("year 0") << QStringList{"--format", "csv", "--since", "0"}
                            << "option --since needs a year";
    QTest::newRow("year too big") << QStringList{"--format", "csv", "--since", "10000"}
                                  << "option --since needs a year";
    QTest::newRow("unknown band") << QStringList{"--format", "csv", "--band", "145"}
                                  << "unknown band '145'";
    QTest::newRow("unknown option")
        << QStringList{"--format", "csv", "--all"} << "Unknown option 'all'";
    QTest::newRow("stray argument")
        << QStringList{"--format", "csv", "file.csv"} << "unexpected argument 'file.csv'";
  }
  void WrongLine() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    // The valid directory goes in front of each line, so a refusal can only come from the
    // arguments under test.
    const TRun run = Run(QStringList{"--data-dir", dir_} + args);
    // Status 2 marks a wrong command line, 1 a correct one that could not be carried out, and 0
    // success.
    QCOMPARE(run.Status, 2);
    QVERIFY(run.Out.isEmpty());
    QVERIFY2(run.Err.startsWith("morvast export: " + message), qPrintable(run.Err));
    QVERIFY(run.Err.contains("Usage: morvast export"));
  }

  void Failures_data() {
    QTest::addColumn<QString>("dataDir");  // relative to the test's root
    QTest::addColumn<QString>("output");   // empty: standard output
    QTest::addColumn<QString>("message");
    QTest::newRow("no such directory") << "missing"
                                       << ""
                                       << "no directory ";
    // "." is the test's root: it exists, but the library lies one level below, so this is told
    // apart from a missing directory.
    QTest::newRow("no library there") << "."
                                      << ""
                                      << "no library table vhfmstr in ";
    // The library is valid here, which leaves the output path as the only cause of failure.
    QTest::newRow("output in a missing directory") << "lib"
                                                   << "nodir/out.txt"
                                                   << "cannot write ";
  }
  void Failures() {
    QFETCH(QString, dataDir);
    QFETCH(QString, output);
    QFETCH(QString, message);
    QStringList args{"--data-dir", root_.path() + "/" + dataDir, "--format", "n1mm"};
    if (!output.isEmpty()) args << "-o" << root_.path() + "/" + output;
    const TRun run = Run(args);
    QCOMPARE(run.Status, 1);
    QVERIFY(run.Out.isEmpty());
    QVERIFY2(run.Err.startsWith("morvast export: " + message), qPrintable(run.Err));
    // Neither missing directory may be created by a failed run; both are checked after every row.
    QVERIFY(!QFileInfo::exists(root_.path() + "/missing"));
    QVERIFY(!QFileInfo::exists(root_.path() + "/nodir"));
  }

  // Without --data-dir the tables are those of the program's directory.
  void ProgramDirectoryByDefault() {
    // The directory of the test program holds no library, so the run has to fail, and the path in
    // its message shows where it looked.
    const TRun run = Run({"--format", "scp"});
    QCOMPARE(run.Status, 1);
    QVERIFY2(run.Err.contains(QDir::toNativeSeparators(QCoreApplication::applicationDirPath())),
             qPrintable(run.Err));
  }
};

// Provides the application object that applicationDirPath needs, without starting a GUI.
QTEST_GUILESS_MAIN(TestExportCommand)
#include "test_export_command.moc"
