// The command line: --data-dir, help, and clear refusals of anything else;
// the display check that runs before the toolkit starts.
#include <QTemporaryDir>
#include <QtTest>
#include <cstdlib>

#include "app/cli/command_line.h"

using namespace morvast;

// Parse is driven by the rows of Parse_data; the other slots each build their own directory or
// environment and put back what they change, so they do not depend on one another.
class TestCommandLine : public QObject {
  Q_OBJECT

 private slots:
  void Parse_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("dataDir");
    QTest::addColumn<bool>("help");
    QTest::addColumn<QString>("error");
    QTest::newRow("nothing") << QStringList{} << "" << false << "";
    QTest::newRow("data dir") << QStringList{"--data-dir", "/d"} << "/d" << false << "";
    QTest::newRow("data dir =") << QStringList{"--data-dir=/d x"} << "/d x" << false << "";
    QTest::newRow("create") << QStringList{"--data-dir", "/d", "--create"} << "/d" << false << "";
    QTest::newRow("help") << QStringList{"--help"} << "" << true << "";
    QTest::newRow("-h") << QStringList{"-h"} << "" << true << "";
    QTest::newRow("missing dir") << QStringList{"--data-dir"} << "" << false
                                 << "option --data-dir needs a directory";
    QTest::newRow("empty dir") << QStringList{"--data-dir="} << "" << false
                               << "option --data-dir needs a directory";
    // The "/a" is not compared, because Parse looks at the directory only when no error is
    // expected.
    QTest::newRow("twice") << QStringList{"--data-dir", "/a", "--data-dir", "/b"} << "/a" << false
                           << "option --data-dir is given more than once";
    QTest::newRow("unknown") << QStringList{"--datadir", "/d"} << "" << false
                             << "unknown option '--datadir'";
    // Options of the GUI toolkit get no special treatment: they are refused like any unknown
    // option.
    QTest::newRow("toolkit option")
        << QStringList{"-platform", "xcb"} << "" << false << "unknown option '-platform'";
    // A word that is not an option names a subcommand; main hands such a
    // line to RunSubcommand, and this parser, which reads the window's
    // line, refuses it.
    QTest::newRow("argument") << QStringList{"log.edi"} << "" << false
                              << "unknown command 'log.edi'";
  }

  void Parse() {
    QFETCH(QStringList, args);
    QFETCH(QString, dataDir);
    QFETCH(bool, help);
    QFETCH(QString, error);
    const TCommandLine line = ParseCommandLine(args);
    QCOMPARE(line.Error, error);
    QCOMPARE(line.Help, help);
    // A refused line makes no promise about the directory, so it is checked only for accepted
    // ones.
    if (error.isEmpty()) QCOMPARE(line.DataDir, dataDir);
    // The expected flag is derived from the arguments themselves, which tests it on every row
    // without a further column.
    QCOMPARE(line.Create, args.contains("--create"));
  }

  // A missing data directory is refused without --create and made with
  // it; an existing one is taken as it is, a file is refused.
  void MissingDataDirectory() {
    QTemporaryDir root;
    // Two levels are missing, so creating the directory also has to create its parent; the check
    // for "nothing made" therefore looks at the parent.
    const QString dir = root.path() + "/typo/data";
    const QString refused = RequireDataDirectory(ParseCommandLine({"--data-dir", dir}));
    QCOMPARE(
        refused,
        QString("the data directory '%1' does not exist (give --create to create it)").arg(dir));
    QVERIFY(!QFileInfo::exists(root.path() + "/typo"));  // nothing made

    // An empty string means the directory is accepted. This call has to follow the refused one,
    // and the call without --create below passes only because the directory now exists.
    QCOMPARE(RequireDataDirectory(ParseCommandLine({"--data-dir", dir, "--create"})), QString());
    QVERIFY(QFileInfo(dir).isDir());
    QCOMPARE(RequireDataDirectory(ParseCommandLine({"--data-dir", dir})), QString());

    QFile file(root.path() + "/file");
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    // --create is given here to show that it does not help when the path is a file.
    QCOMPARE(RequireDataDirectory(ParseCommandLine({"--data-dir", file.fileName(), "--create"})),
             QString("'%1' is not a directory").arg(file.fileName()));
  }

  void UsageNamesTheOption() {
    QVERIFY(UsageText().startsWith("Usage: morvast [--data-dir DIR [--create]]\n"));
    QVERIFY(UsageText().contains("--create"));
  }

  void DisplayCheck() {
    // The environment belongs to the whole process, so the three variables are saved, then
    // cleared, and each case sets just one of them.
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    qunsetenv("DISPLAY");
    qunsetenv("WAYLAND_DISPLAY");
    qunsetenv("QT_QPA_PLATFORM");
    // Results are kept in variables and verified after the environment is restored: a failing
    // QVERIFY leaves the function at once and would skip the restoring.
    const bool none = DisplayAvailable();
    qputenv("DISPLAY", ":99");
    const bool x11 = DisplayAvailable();
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const bool wl = DisplayAvailable();
    qunsetenv("WAYLAND_DISPLAY");
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const bool offscreen = DisplayAvailable();
    qputenv("DISPLAY", display);
    qputenv("WAYLAND_DISPLAY", wayland);
    qputenv("QT_QPA_PLATFORM", platform);
    // qgetenv returns a null array for an unset variable, and qputenv would leave that variable
    // set but empty. Unsetting it brings back the true earlier state.
    if (display.isNull()) qunsetenv("DISPLAY");
    if (wayland.isNull()) qunsetenv("WAYLAND_DISPLAY");
    if (platform.isNull()) qunsetenv("QT_QPA_PLATFORM");
    QVERIFY(!none);
    QVERIFY(x11);
    QVERIFY(wl);
    QVERIFY(offscreen);
    QVERIFY(NoDisplayText().contains("xvfb-run -a morvast"));
  }
};

// The guiless main starts no GUI application, so the test itself runs without a display.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_command_line.moc"
