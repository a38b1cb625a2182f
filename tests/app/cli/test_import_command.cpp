// "morvast import": the report lines and totals, the JSON report, the exit
// statuses (0 all imported, 1 a file rejected or failed, 2 usage), going on
// with --keep-going, tolerant mode, and the subcommand table behind
// "morvast COMMAND".
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/cli_run.h"
#include "../../support/edi_samples.h"
#include "../../support/logger_fixture.h"
#include "app/cli/command_line.h"
#include "app/cli/subcommands.h"
#include "app/core/logger_import.h"
#include "app/core/program_data.h"

using namespace morvast;
using morvast::test::QSOLine;
using morvast::test::TEdiSample;

namespace {

using TRun = test::TCliRun;

// The flag describes standard error here, unlike standard input in the clear tests, because that
// is where the progress text goes.
TRun Run(const QStringList& args, bool terminal = false) {
  TCliStreams io;
  io.ErrIsTerminal = terminal;
  return test::RunCli(args, io);
}

// A temporary directory with the log files at its top and the data directory below it. Data() only
// names that directory: nothing here creates it, so an import into it also has to make the
// directory and its tables. The files go when the object does, so it must outlive the runs that
// use its paths.
struct TLogs {
  QTemporaryDir Dir;
  QString Data() const { return Dir.path() + "/data"; }
  QString Write(const QString& name, const std::string& text) {
    const QString path = Dir.path() + "/" + name;
    QFile f(path);
    // QVERIFY cannot be used in a function that returns a value, so a failed open ends the whole
    // test program. The file is opened without the Text flag, which keeps the line ends exactly as
    // the sample made them.
    if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    f.write(text.data(), qint64(text.size()));
    return path;
  }
  // Two records: one with 10 points, which counts as a QSO to add, and one with 0 points, which is
  // reported as "without points". A first import therefore gives 2 read, 1 added, 1 without
  // points. Two files made with the same call hold the same QSO, which is how the tests get
  // "already present".
  QString Good(const QString& name, const std::string& call) {
    return Write(name, TEdiSample::Make({QSOLine("050612", call, "JO21AB", "10"),
                                         QSOLine("050612", "DL0ZRO", "JO30AA", "0")})
                           .Text("\r\n"));
  }
  QString Bad(const QString& name) {
    TEdiSample s = TEdiSample::Typical();
    s.Line(10) = "Pband=144 MHz";
    return Write(name, s.Text());
  }
};

}  // namespace

class TestImportCommand : public QObject {
  Q_OBJECT

 private slots:
  void ReportsEachFileAndTheTotals() {
    TLogs logs;
    const QString a = logs.Good("a.edi", "PA3ABC");
    const QString b = logs.Good("b.edi", "PA3ABC");
    const TRun r = Run({"import", "--data-dir", logs.Data(), a, b});
    QCOMPARE(r.Status, 0);
    QCOMPARE(r.Err, QString());
    // b.edi repeats the QSO of a.edi, so its record moves from "added" to "already present". The
    // totals are the sums over both files: 4 read = 1 added + 1 present + 2 without points.
    QCOMPARE(r.Out,
             a + ": 2 records read, 1 QSOs added, 0 already present, 1 without points\n" + b +
                 ": 2 records read, 0 QSOs added, 1 already present, 1 without points\n"
                 "Total: 2 files, 2 imported, 0 rejected, 0 failed, 0 not read; 4 records read, "
                 "1 QSOs added, 1 already present, 2 without points, 0 lines skipped\n");
    QVERIFY(QFile::exists(logs.Data() + "/vhfqsos.dat"));
    QVERIFY(QFileInfo(logs.Data() + "/tmp").isDir());
  }

  void StopsAtTheFirstRejectedFile() {
    TLogs logs;
    const QString a = logs.Good("a.edi", "PA3ABC");
    const QString bad = logs.Bad("bad.edi");
    const QString c = logs.Good("c.edi", "PA3CCC");
    TRun r = Run({"import", "--data-dir", logs.Data(), a, bad, c});
    QCOMPARE(r.Status, 1);
    const QStringList lines = r.Out.split('\n', Qt::SkipEmptyParts);
    // Three file lines and the total: a file that was not reached still gets its own line.
    QCOMPARE(lines.size(), 4);
    QCOMPARE(lines[1], bad + ": rejected at line 10: Error: file " + bad +
                           " is not an vaild edi file (line10 must be 'PBand=')");
    QCOMPARE(lines[2], c + ": not read (the import stopped at an earlier file)");
    QVERIFY(lines[3].startsWith("Total: 3 files, 1 imported, 1 rejected, 0 failed, 1 not read;"));

    // --keep-going reports the fault and goes on; the status stays 1.
    r = Run({"import", "--keep-going", "--data-dir", logs.Data(), a, bad, c});
    QCOMPARE(r.Status, 1);
    QVERIFY(r.Out.contains(c + ": 2 records read, 1 QSOs added,"));
    QVERIFY(r.Out.contains("Total: 3 files, 2 imported, 1 rejected, 0 failed, 0 not read;"));
  }

  void AMissingFileFails() {
    TLogs logs;
    const TRun r = Run({"import", "--data-dir", logs.Data(), logs.Dir.path() + "/none.edi"});
    QCOMPARE(r.Status, 1);
    QVERIFY(
        r.Out.contains(": failed: Error: file " + logs.Dir.path() + "/none.edi does not exist"));
  }

  // Logger logs beside EDI logs, in the order given; a logger log without
  // its table fails like a missing EDI file.
  void ImportsLoggerLogsBesideEDILogs() {
    TLogs logs;
    const QString edi = logs.Good("a.edi", "PA3ABC");
    const QString vhf = logs.Dir.path() + "/contest 2005.vhf";
    {
      // The block ends the life of this TProgramData before the command runs, so the log is
      // written and its tables are let go by then.
      TProgramData data;
      data.UseProgramDirectory(logs.Dir.path());
      data.KeepPrivateDir();
      data.ConnectDatabase();
      loggerfixture::WriteLog(data, vhf,
                              {{"DL1ABC", "JO62QM", 2005, 6, 4, "144 MHz", 10},
                               {"OK1KZ", "JN79AB", 2005, 6, 4, "144 MHz", 0},
                               {"PA3ABC", "JO21AB", 2005, 6, 12, "144 MHz", 10}});
    }
    // The order of the files matters. The EDI log brings in PA3ABC of 2005-06-12 first, so the
    // same QSO in the logger log is no longer new; OK1KZ has 0 as its last value and is not
    // expected to be added either. That leaves DL1ABC as the 1 QSO added, and the run after this
    // one adds 0.
    TRun r = Run({"import", "--data-dir", logs.Data(), edi, vhf});
    QCOMPARE(r.Status, 0);
    QVERIFY2(r.Out.contains(vhf + ": logger log, 1 QSOs added\n"), qPrintable(r.Out));
    QVERIFY(r.Out.contains("Total: 2 files, 2 imported, 0 rejected, 0 failed, 0 not read;"));
    r = Run({"import", "--data-dir", logs.Data(), vhf});
    QVERIFY2(r.Out.contains(vhf + ": logger log, 0 QSOs added\n"), qPrintable(r.Out));

    // Only the table is removed and the .vhf file stays, so the failure must name the table and
    // not the log.
    QVERIFY(QFile::remove(LoggerTableOf(vhf)));
    r = Run({"import", "--data-dir", logs.Data(), vhf});
    QCOMPARE(r.Status, 1);
    QVERIFY2(r.Out.contains(": failed: Error: the logger table " + LoggerTableOf(vhf) +
                            " beside the log does not exist"),
             qPrintable(r.Out));
  }

  void TolerantModeReportsWhatItLetPass() {
    TLogs logs;
    // The second record has the date "0506" instead of six digits. The missing last pair reads as
    // an empty text, hence the message that '' is not a valid integer value.
    TEdiSample s = TEdiSample::Make(
        {QSOLine("050612", "PA3ABC", "JO21AB", "1"), QSOLine("0506", "PA3BAD", "JO21AB", "1")});
    s.Line(14) = "Radr1=x";
    const QString f = logs.Write("t.edi", s.Text());
    // The strict run comes first, on the same data directory. The tolerant run then still reports
    // 1 added and 0 already present, so the rejected file must have left no QSO behind.
    QCOMPARE(Run({"import", "--data-dir", logs.Data(), f}).Status, 1);
    const TRun r = Run({"import", "--tolerant", "--data-dir", logs.Data(), f});
    QCOMPARE(r.Status, 0);
    QVERIFY2(r.Out.startsWith(f + ": 2 records read, 1 QSOs added, 0 already present, 0 without "
                                  "points; leniencies: header keys in other letter case 1; "
                                  "skipped lines: 42 ('' is not a valid integer value)\n"),
             qPrintable(r.Out));
  }

  void JsonReport() {
    TLogs logs;
    const QString a = logs.Good("a.edi", "PA3ABC");
    const QString bad = logs.Bad("bad.edi");
    const TRun r = Run({"import", "--json", "--data-dir", logs.Data(), a, bad});
    QCOMPARE(r.Status, 1);
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(r.Out.toUtf8(), &error);
    QCOMPARE(error.error, QJsonParseError::NoError);
    const QJsonArray files = doc.object()["files"].toArray();
    QCOMPARE(files.size(), 2);
    QCOMPARE(files[0].toObject()["file"].toString(), a);
    QCOMPARE(files[0].toObject()["status"].toString(), QString("imported"));
    QCOMPARE(files[0].toObject()["added"].toInt(), 1);
    QCOMPARE(files[0].toObject()["without_points"].toInt(), 1);
    QCOMPARE(files[1].toObject()["status"].toString(), QString("rejected"));
    // The line is a number of its own in the JSON report, while the text report has it only inside
    // the sentence.
    QCOMPARE(files[1].toObject()["line"].toInt(), 10);
    QVERIFY(files[1].toObject()["error"].toString().endsWith("(line10 must be 'PBand=')"));
    const QJsonObject totals = doc.object()["totals"].toObject();
    QCOMPARE(totals["files"].toInt(), 2);
    QCOMPARE(totals["rejected"].toInt(), 1);
    QCOMPARE(totals["added"].toInt(), 1);
    // A script can then read the report as a single line; the closing line end is the one that is
    // counted.
    QCOMPARE(r.Out.count('\n'), 1);  // one object, one line
  }

  void ProgressGoesToATerminalOnly() {
    TLogs logs;
    const QString a = logs.Good("a.edi", "PA3ABC");
    // With standard error not a terminal it must stay empty, so that redirected output holds no
    // progress text. The second run imports the same file again, which does no harm: a QSO already
    // present still gives status 0.
    QCOMPARE(Run({"import", "--data-dir", logs.Data(), a}).Err, QString());
    const TRun r = Run({"import", "--data-dir", logs.Data(), a}, true);
    QVERIFY(r.Err.contains("[1/1] " + a));
    QCOMPARE(r.Status, 0);
  }

  void UsageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("message");
    QTest::newRow("no files") << QStringList{"import"} << "morvast import: no files given";
    QTest::newRow("unknown option")
        << QStringList{"import", "--fast", "a.edi"} << "morvast import: Unknown option 'fast'.";
    // The option stands last so that no word is left to serve as its value.
    QTest::newRow("no dir") << QStringList{"import", "a.edi", "--data-dir"}
                            << "morvast import: Missing value after '--data-dir'.";
    QTest::newRow("unknown command")
        << QStringList{"frobnicate"} << "morvast: unknown command 'frobnicate'";
  }
  void UsageErrors() {
    QFETCH(QStringList, args);
    QFETCH(QString, message);
    const TRun r = Run(args);
    QCOMPARE(r.Status, 2);
    QCOMPARE(r.Out, QString());
    // The message must come first, then an empty line, then the usage text. The prefix stops at
    // "morvast" because an unknown command has no subcommand whose usage could be shown, while the
    // other cases do.
    QVERIFY2(r.Err.startsWith(message + "\n\nUsage: morvast"), qPrintable(r.Err));
  }

  void Help() {
    const TRun r = Run({"import", "--help"});
    QCOMPARE(r.Status, 0);
    QVERIFY(r.Out.startsWith("Usage: morvast import [options] FILE..."));
    for (const char* option : {"--data-dir", "--keep-going", "--tolerant", "--json"})
      QVERIFY2(r.Out.contains(option), option);
    // The program's own help lists every subcommand.
    for (const TSubcommand& c : Subcommands())
      QVERIFY2(UsageText().contains(QString("  ") + c.Name), c.Name);
    // Only the leading number is fixed, so a change in the rest of the version text does not break
    // the test.
    QVERIFY(VersionText().startsWith("morvast 4."));
  }

  void TablesThatCannotBeOpenedFail() {
    TLogs logs;
    // A plain file in the place of the data directory makes the setup fail before a log is
    // imported. The error therefore goes to standard error under the command's name, not into the
    // report as a failed file.
    const QString a = logs.Good("a.edi", "PA3ABC");
    const QString notADir = logs.Write("file", "x");
    const TRun r = Run({"import", "--data-dir", notADir, a});
    QCOMPARE(r.Status, 1);
    QVERIFY2(r.Err.startsWith("morvast import: Cannot create the directory"), qPrintable(r.Err));
  }
};

QTEST_GUILESS_MAIN(TestImportCommand)
#include "test_import_command.moc"
