// "morvast clear": what each word empties, the question on a terminal and
// its answers, the refusal without --yes and without a terminal, and the
// usage and table errors, each leaving the tables as they were.
#include <QTemporaryDir>
#include <QtTest>
#include <optional>

#include "../../support/cli_run.h"
#include "app/cli/subcommands.h"
#include "app/core/program_data.h"
#include "db/components/cairn_table.h"

using namespace morvast;

namespace {

using TRun = test::TCliRun;

// terminal: standard input is a terminal that answers with answer
// (std::nullopt: its end).
TRun Run(const QStringList& args, bool terminal = false,
         std::optional<QString> answer = std::nullopt) {
  // ReadLine holds its own copy of the answer and returns it however often it is called, so a
  // command that asked twice would get the same reply instead of running out of input.
  TCliStreams io;
  io.InIsTerminal = terminal;
  io.ReadLine = [answer] { return answer; };
  return test::RunCli(args, io);
}

// Rows in the library and in the QSO table of dir.
std::pair<std::int64_t, std::int64_t> Counts(const QString& dir) {
  // Opens the tables through a fresh TProgramData after the command has returned, so the counts
  // come from the data directory and not from the command's own objects. Nothing is created here:
  // the tables must already exist, which Fill sees to.
  TProgramData data;
  data.UseProgramDirectory(dir);
  data.KeepPrivateDir();
  data.ConnectDatabase();
  data.OpenLibrary();
  data.TableQSOs().Open();
  return {data.VHFLib().RowCount(), data.TableQSOs().RowCount()};
}

// Puts two rows in the library and three in the QSO table, the numbers behind the messages and row
// counts expected in Clears_data. CreateMissingTables has to run before the tables are opened,
// because the directory starts empty. The local data object is destroyed on return, before the
// command under test opens the same directory.
void Fill(const QString& dir) {
  TProgramData data;
  data.UseProgramDirectory(dir);
  data.KeepPrivateDir();
  data.ConnectDatabase();
  data.CreateMissingTables();
  data.OpenLibrary();
  data.VHFLib().AppendRow(
      {std::string("DL1ABC"), std::int64_t(-2023), std::string("JO62QM"), std::int64_t(4096)});
  data.VHFLib().AppendRow(
      {std::string("O'NEIL"), std::int64_t(-2020), std::string("IO63AA"), std::int64_t(1)});
  data.TableQSOs().Open();
  for (const char* call : {"DL1ABC", "OK1KZ", "S51A"})
    data.TableQSOs().AppendRow({std::string(call), std::string("JO62QM"), cairn::TDateValue{738000},
                                std::string("144 MHz")});
}

}  // namespace

class TestClearCommand : public QObject {
  Q_OBJECT

 private slots:
  void Clears_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("terminal");
    QTest::addColumn<QString>("answer");  // "<eof>": the input ends
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("library");  // rows left
    QTest::addColumn<int>("qsos");
    QTest::addColumn<QString>("out");
    QTest::newRow("both, --yes") << QStringList{"--yes", "both"} << false << "" << 0 << 0 << 0
                                 << "morvast clear: 2 library entries deleted, 3 QSOs deleted\n";
    QTest::newRow("library, -y") << QStringList{"-y", "library"} << false << "" << 0 << 0 << 3
                                 << "morvast clear: 2 library entries deleted\n";
    QTest::newRow("qsos, --yes") << QStringList{"qsos", "--yes"} << false << "" << 0 << 2 << 0
                                 << "morvast clear: 3 QSOs deleted\n";
    QTest::newRow("terminal, y") << QStringList{"both"} << true << "y" << 0 << 0 << 0
                                 << "morvast clear: 2 library entries deleted, 3 QSOs deleted\n";
    // Blanks around the word and capital letters must not matter: " YES " counts as a yes.
    QTest::newRow("terminal, YES") << QStringList{"qsos"} << true << " YES " << 0 << 2 << 0
                                   << "morvast clear: 3 QSOs deleted\n";
    // Declining is a normal end: status 0, nothing on standard output, and the counts stay at 2
    // and 3. An empty line and the end of the input count as declining too.
    QTest::newRow("terminal, n") << QStringList{"both"} << true << "n" << 0 << 2 << 3 << "";
    QTest::newRow("terminal, empty") << QStringList{"library"} << true << "" << 0 << 2 << 3 << "";
    QTest::newRow("terminal, end")
        << QStringList{"library"} << true << "<eof>" << 0 << 2 << 3 << "";
    // The reader would answer y here, so status 2 with the rows intact shows that an answer does
    // not count when standard input is not a terminal.
    QTest::newRow("no terminal") << QStringList{"both"} << false << "y" << 2 << 2 << 3 << "";
    // From here on --yes is given, so status 2 has to come from the wrong words and not from a
    // question that could not be asked.
    QTest::newRow("unknown word") << QStringList{"--yes", "all"} << false << "" << 2 << 2 << 3
                                  << "";
    QTest::newRow("two words") << QStringList{"--yes", "library", "qsos"} << false << "" << 2 << 2
                               << 3 << "";
    QTest::newRow("no word") << QStringList{"--yes"} << false << "" << 2 << 2 << 3 << "";
  }
  void Clears() {
    QFETCH(QStringList, args);
    QFETCH(bool, terminal);
    QFETCH(QString, answer);
    QFETCH(int, status);
    QFETCH(int, library);
    QFETCH(int, qsos);
    QFETCH(QString, out);
    QTemporaryDir dir;
    Fill(dir.path());
    // A QString column cannot hold std::nullopt, so the text <eof> is turned into it here; an
    // empty answer stays a real, empty line.
    const TRun r = Run(QStringList{"clear", "--data-dir", dir.path()} + args, terminal,
                       answer == "<eof>" ? std::nullopt : std::optional<QString>(answer));
    QCOMPARE(r.Status, status);
    QCOMPARE(r.Out, out);
    QCOMPARE(Counts(dir.path()), (std::pair<std::int64_t, std::int64_t>{library, qsos}));
    if (terminal) {
      QVERIFY2(r.Err.startsWith("Do you really want to delete all entries in "), qPrintable(r.Err));
      QVERIFY(r.Err.contains("[y/N] "));
    }
    if (status == 2) QVERIFY(r.Err.contains("Usage: morvast clear"));
    // Among the cases with status 2, only "no terminal" has "both" as its sole argument, so this
    // picks out the one case that must explain the missing terminal.
    if (status == 2 && args == QStringList{"both"})
      QVERIFY(r.Err.contains("standard input is not a terminal to ask on; give --yes"));
  }

  void MissingDirectoryOrTable() {
    QTemporaryDir dir;
    TRun r = Run({"clear", "--data-dir", dir.path() + "/none", "--yes", "both"});
    QCOMPARE(r.Status, 1);
    QVERIFY(r.Err.contains("no directory"));
    QVERIFY(!QFileInfo::exists(dir.path() + "/none"));
    // An empty directory has no tables to clear, and none are made.
    r = Run({"clear", "--data-dir", dir.path(), "--yes", "library"});
    QCOMPARE(r.Status, 1);
    QVERIFY2(r.Err.contains("no table vhfmstr"), qPrintable(r.Err));
    QVERIFY(!QFileInfo::exists(dir.path() + "/vhfmstr.dat"));
  }

  void Help() {
    const TRun r = Run({"clear", "--help"});
    QCOMPARE(r.Status, 0);
    QVERIFY(r.Out.startsWith("Usage: morvast clear"));
    QVERIFY(r.Out.contains("--yes"));
  }
};

QTEST_GUILESS_MAIN(TestClearCommand)
#include "test_clear_command.moc"
