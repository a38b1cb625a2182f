// "morvast repair", and the commands that refuse to work on a table in need
// of repair: the lost index file of the library (duplicates let in
// meanwhile), a damaged data header; what is listed, the exit statuses (0
// sound or repaired, 1 needs repair or failed, 2 usage), and a table in use
// left alone.
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/cli_run.h"
#include "../../support/edi_samples.h"
#include "../../support/library_fixture.h"
#include "app/cli/subcommands.h"
#include "app/core/program_data.h"
#include "db/base/coding.h"
#include "db/components/cairn_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"

using namespace morvast;

namespace {

using TRun = test::TCliRun;

TRun Run(const QStringList& args) {
  return test::RunCli(args);
}

// A library of two rows whose index file was lost; a duplicate of the first
// row got in while the unique key was gone.
void MakeLibraryWithLostIndex(const QString& dir) {
  using I = std::int64_t;
  {
    // The block ends this TProgramData before the index file is removed below; the row appended
    // after that goes through a new one.
    TProgramData data;
    exportfixture::OpenLibraryIn(data, dir);
    data.VHFLib().AppendRow(
        {std::string("DL1ABC"), I(-2023), std::string("JO62QM"), I(6144), std::string("a")});
    data.VHFLib().AppendRow(
        {std::string("OK1KZ"), I(-2021), std::string("JN79AB"), I(4096), std::string()});
  }
  QVERIFY(QFile::remove(dir + "/vhfmstr.idx"));
  TProgramData data;
  exportfixture::OpenLibraryIn(data, dir);
  // Differs from the first row in the case of the locator alone. The primary index ignores case,
  // so it would have refused this row; without the index the table now holds three rows.
  data.VHFLib().AppendRow(
      {std::string("DL1ABC"), I(-2024), std::string("jo62qm"), I(2048), std::string("b")});
}

// Damages a table on purpose: reads its first 512 bytes, overwrites the four bytes from offset 41
// with the count in little-endian order and writes the block back. The table must not be in use
// meanwhile.
void SetRecordCount(const QString& file, std::int32_t count) {
  QFile f(file);
  QVERIFY(f.open(QIODevice::ReadWrite));
  QByteArray header = f.read(512);
  cairn::PutLE<std::int32_t>(reinterpret_cast<std::uint8_t*>(header.data()) + 41, count);
  // Reading left the position at 512; without going back the header would land on the bytes behind
  // it.
  QVERIFY(f.seek(0));
  // Also fails if the file was shorter than 512 bytes, since the block written is as long as the
  // one read.
  QCOMPARE(f.write(header), qint64(512));
}

// Counts through a TProgramData of its own, so the tests see what the command left in the files.
int LibraryRows(const QString& dir) {
  TProgramData data;
  exportfixture::OpenLibraryIn(data, dir);
  return data.VHFLib().RowCount();
}

}  // namespace

class TestRepairCommand : public QObject {
  Q_OBJECT

 private slots:
  void RepairsTheLostIndexesAndListsTheRefusedRow() {
    QTemporaryDir dir;
    MakeLibraryWithLostIndex(dir.path());
    TRun r = Run({"repair", "--data-dir", dir.path()});
    QCOMPARE(r.Status, 0);
    QVERIFY2(r.Out.contains("vhfmstr: not the program's indexes"), qPrintable(r.Out));
    QVERIFY2(r.Out.contains("The table vhfmstr was repaired."), qPrintable(r.Out));
    // Of the two DL1ABC rows the one appended last is refused and the earlier one stays, so three
    // rows become two.
    QVERIFY2(r.Out.contains("Removed (1):\n  record refused by the primary index"),
             qPrintable(r.Out));
    QVERIFY2(r.Out.contains("Call=DL1ABC, Last_active=-2024, WWL=jo62qm, QRV=2048, Info='b'"),
             qPrintable(r.Out));
    QVERIFY(r.Err.isEmpty());
    QCOMPARE(LibraryRows(dir.path()), 2);
    // The removed row is saved beside the table too.
    const QStringList saved = QDir(dir.path()).entryList({"vhfmstr-removed-*.txt"});
    // The pattern leaves the middle of the name open; the output has to give the full name.
    QCOMPARE(saved.size(), 1);
    QVERIFY2(r.Out.contains(saved[0]), qPrintable(r.Out));
    QFile file(dir.path() + "/" + saved[0]);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    QVERIFY2(text.startsWith("record refused by the primary index") &&
                 text.endsWith("Call=DL1ABC, Last_active=-2024, WWL=jo62qm, QRV=2048, Info='b'\n"),
             qPrintable(text));

    // A second run proves that the first left nothing to repair, and that a sound table also gives
    // status 0.
    r = Run({"repair", "--data-dir", dir.path()});
    QCOMPARE(r.Status, 0);
    QCOMPARE(r.Out, QString("The tables are sound: nothing to repair.\n"));
  }

  void RepairsADamagedHeader() {
    QTemporaryDir dir;
    MakeLibraryWithLostIndex(dir.path());
    // Repairs the lost index first, so that whatever the next run reports comes from the changed
    // headers.
    QCOMPARE(Run({"repair", "--data-dir", dir.path()}).Status, 0);
    // One count is far too high and the other below zero. 16777216 is 2 to the power of 24, stored
    // as the bytes 0, 0, 0, 1.
    SetRecordCount(dir.path() + "/vhfqsos.dat", 16777216);
    SetRecordCount(dir.path() + "/vhfmstr.dat", -5);
    TRun r = Run({"repair", "--data-dir", dir.path()});
    QCOMPARE(r.Status, 0);
    QVERIFY2(r.Out.contains("vhfqsos: damaged: Cairn Engine Error # 8961"), qPrintable(r.Out));
    QVERIFY2(r.Out.contains("The table vhfqsos was repaired.\nNothing was lost."),
             qPrintable(r.Out));
    QVERIFY2(r.Out.contains("The table vhfmstr was repaired.\nNothing was lost."),
             qPrintable(r.Out));
    // Both rows survive although the header said -5, so the repair cannot have relied on that
    // count.
    QCOMPARE(LibraryRows(dir.path()), 2);
  }

  // The commands that use the tables stop, change nothing and name the
  // repair command.
  void CommandsRefuseATableInNeedOfRepair_data() {
    // Holds just the command and its own options; the directory exists only once the test runs, so
    // its path is added there.
    QTest::addColumn<QStringList>("command");
    QTest::newRow("import") << QStringList{"import"};
    QTest::newRow("export") << QStringList{"export", "--format", "csv"};
    QTest::newRow("build") << QStringList{"build"};
    QTest::newRow("clear") << QStringList{"clear", "--yes", "library"};
  }
  void CommandsRefuseATableInNeedOfRepair() {
    QFETCH(QStringList, command);
    QTemporaryDir dir;
    MakeLibraryWithLostIndex(dir.path());
    const QString log = dir.path() + "/a.edi";
    {
      // The inner block closes the file, which puts the text on disk before the command reads it.
      QFile f(log);
      QVERIFY(f.open(QIODevice::WriteOnly));
      f.write(QByteArray::fromStdString(morvast::test::TEdiSample::Typical().Text()));
    }
    QStringList args = command;
    args << "--data-dir" << dir.path();
    if (command[0] == "import") args << log;
    const TRun r = Run(args);
    QCOMPARE(r.Status, 1);
    QVERIFY(r.Out.isEmpty());
    // Giving both values to one arg() call fills %1 and %2 together, so a percent sign in the path
    // is not taken for a place marker.
    const QString hint = QString(
                             "morvast %1: the table vhfmstr does not have the program's "
                             "indexes: its primary index is not (Call, WWL, unique, ignoring "
                             "case)\nNothing was changed. Repair the tables with: morvast "
                             "repair --data-dir '%2'\n")
                             .arg(command[0], dir.path());
    QCOMPARE(r.Err, hint);
    // Three rows means that the duplicate is still there too: refusing includes not repairing on
    // the quiet.
    QCOMPARE(LibraryRows(dir.path()), 3);
  }

  void ATableInUseIsLeftAlone() {
    QTemporaryDir dir;
    // The table has to need repair here; with a sound one the command would report nothing to do
    // and exit with 0.
    MakeLibraryWithLostIndex(dir.path());
    // Another user of the table: an engine of its own with the library open.
    cairn::TDataEngine engine;
    engine.Start();
    cairn::TDataDirectory* other =
        engine.CreateSession()->OpenDatabase("Other", dir.path().toStdString());
    cairn::TDataCursor cursor(other);
    cursor.SetTableName("vhfmstr");
    cursor.Open();
    const TRun r = Run({"repair", "--data-dir", dir.path()});
    QCOMPARE(r.Status, 1);
    QVERIFY2(r.Err.contains("The table vhfmstr could not be repaired"), qPrintable(r.Err));
    // The other user's cursor still works and still sees all three rows after the failed repair.
    QCOMPARE(cursor.RecordCount(), 3);
    // Closed first, so that the count below is taken with the other user's cursor out of the way.
    cursor.Close();
    QCOMPARE(LibraryRows(dir.path()), 3);
  }

  void UsageErrors_data() {
    QTest::addColumn<QStringList>("args");
    QTest::newRow("argument") << QStringList{"repair", "extra"};
    QTest::newRow("empty --data-dir") << QStringList{"repair", "--data-dir", ""};
    QTest::newRow("unknown option") << QStringList{"repair", "--all"};
  }
  void UsageErrors() {
    QFETCH(QStringList, args);
    const TRun r = Run(args);
    QCOMPARE(r.Status, 2);
    QVERIFY2(r.Err.startsWith("morvast repair: "), qPrintable(r.Err));
  }
};

QTEST_MAIN(TestRepairCommand)
#include "test_repair_command.moc"
