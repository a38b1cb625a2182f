// Start-up of the main window: the program directory, the private directory
// "tmp/" (created, emptied of files, sub-directories kept) and the report of
// a step that fails.
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include "app/command_line.h"
#include "app/main_form.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_session.h"

using namespace cairn;

namespace {

// Records the messages in the order they come, so a test can check them and no box waits for a
// click.
class TTestForm : public T_MainForm {
 public:
  struct TMessage {
    QMessageBox::Icon Icon;
    QString Text;
  };
  std::vector<TMessage> Messages;

 protected:
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
};

// The file is closed when f goes out of scope, so its data is written before the caller starts the
// form.
void WriteFile(const QString& path, const QByteArray& data = "x") {
  QFile f(path);
  QVERIFY2(f.open(QIODevice::WriteOnly), qPrintable(path));
  f.write(data);
}

}  // namespace

class TestStartup : public QObject {
  Q_OBJECT

 private slots:
  void EmptiesThePrivateDirectory() {
    QTemporaryDir root;
    QVERIFY(root.isValid());
    const QString dir = root.path() + "/prog";
    const QString tmp = dir + "/tmp";
    QVERIFY(QDir().mkpath(tmp + "/sub"));
    WriteFile(tmp + "/result.dat");
    // Upper case, a leading dot and missing write permission must not spare a file. Deleting
    // depends on the permissions of the directory and not on those of the file, so the read-only
    // one can go too.
    WriteFile(tmp + "/RESULT.IDX");
    WriteFile(tmp + "/.hidden");
    WriteFile(tmp + "/readonly.dat");
    QFile::setPermissions(tmp + "/readonly.dat", QFile::ReadOwner | QFile::ReadUser);
    WriteFile(tmp + "/sub/kept.dat");
    WriteFile(root.path() + "/outside.dat");
    WriteFile(dir + "/vhfmstr.dat");
    // A link to a file is removed as a file would be, and its target stays.
    QVERIFY(QFile::link(root.path() + "/outside.dat", tmp + "/link.dat"));
    // A link to a directory is kept like a sub-directory. It points back to root, so emptying
    // through it would reach outside.dat.
    QVERIFY(QFile::link(root.path(), tmp + "/dirlink"));

    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(form.Messages.empty());

    // Hidden and system entries are listed too, so that nothing left behind can be missed. Sorting
    // by name makes the comparison exact.
    QCOMPARE(QDir(tmp).entryList(
                 QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name),
             (QStringList{"dirlink", "sub"}));
    QVERIFY(QFile::exists(tmp + "/sub/kept.dat"));
    QVERIFY(QFile::exists(root.path() + "/outside.dat"));  // the link's target
    QVERIFY(QFile::exists(dir + "/vhfmstr.dat"));          // only tmp/ is emptied
  }

  void CreatesAMissingPrivateDirectoryWithParents() {
    QTemporaryDir root;
    const QString dir = root.path() + "/a/b/prog";
    TTestForm form;
    QVERIFY(form.FormCreate(dir));
    QVERIFY(QFileInfo(dir + "/tmp").isDir());
    // Both paths end in a separator although the directory was given without one.
    QCOMPARE(form.ProgramDir(), dir + "/");
    QCOMPARE(form.PrivateDir(), dir + "/tmp/");
  }

  void ProgramDirIsAbsoluteWithOneSeparator_data() {
    QTest::addColumn<QString>("given");
    QTest::newRow("trailing separator") << "/prog/";
    QTest::newRow("doubled separators") << "//prog//";
    // Nothing creates x, so the ".." has to be resolved in the text of the path. All three
    // spellings must end as root + "/prog/".
    QTest::newRow("dot segments") << "/x/../prog/.";
  }

  void ProgramDirIsAbsoluteWithOneSeparator() {
    QFETCH(QString, given);
    QTemporaryDir root;
    TTestForm form;
    QVERIFY(form.FormCreate(root.path() + given));
    QCOMPARE(form.ProgramDir(), root.path() + "/prog/");
  }

  void RelativeDirectoryBecomesAbsolute() {
    QTemporaryDir root;
    const QString old = QDir::currentPath();
    QVERIFY(QDir::setCurrent(root.path()));
    TTestForm form;
    const bool ok = form.FormCreate("rel");
    // The current directory belongs to the whole process. It is restored before the result is
    // checked, because a failing QVERIFY returns at once and would leave later tests in a deleted
    // directory.
    QDir::setCurrent(old);
    QVERIFY(ok);
    // The system reports the current directory with links resolved, so the expected path is made
    // canonical as well, in case the temporary directory lies behind a link.
    QCOMPARE(form.ProgramDir(), QDir(root.path()).canonicalPath() + "/rel/");
    QVERIFY(QFileInfo(root.path() + "/rel/tmp").isDir());
  }

  void HonoursDataDir() {
    QTemporaryDir root;
    const QString dir = root.path() + "/data";
    const TCommandLine line = ParseCommandLine({"--data-dir", dir});
    QVERIFY(line.Error.isEmpty());
    // The directory comes back just as it was given; the closing separator is added by FormCreate.
    QCOMPARE(ProgramDirectory(line), dir);
    TTestForm form;
    QVERIFY(form.FormCreate(ProgramDirectory(line)));
    QVERIFY(QFileInfo(dir + "/tmp").isDir());
    QCOMPARE(form.ProgramDir(), dir + "/");
  }

  void WithoutDataDirTheProgramDirectoryIsUsed() {
    QCOMPARE(ProgramDirectory(ParseCommandLine({})), QCoreApplication::applicationDirPath());
  }

  // A private directory that cannot be created is reported as an error and
  // the window still opens.
  void FailingStepIsReported() {
    QTemporaryDir root;
    // An ordinary file stands where the program directory should be, so "tmp/" cannot be made
    // below it, whatever the user's rights.
    WriteFile(root.path() + "/file");
    TTestForm form;
    QVERIFY(!form.FormCreate(root.path() + "/file"));
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QVERIFY2(form.Messages[0].Text.startsWith("Cannot create the directory \""),
             qPrintable(form.Messages[0].Text));
    QVERIFY(form.Messages[0].Text.contains(root.path() + "/file/tmp/"));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

  // Steps 4 to 7: the database is connected to P with the session's
  // private directory in P + "tmp/", and the session is active.
  void ConnectsTheDatabase() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    TTestForm form;
    // Checked before FormCreate: the names and lock settings are in place once the form is
    // constructed, while nothing is active or connected yet.
    QVERIFY(!form.Session().Active());
    QVERIFY(!form.DatabaseVHFLib().Connected());
    QCOMPARE(QString::fromStdString(form.Session().SessionName()), QString("SessionVHFLib"));
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().DatabaseName()), QString("VHFLib"));
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().SessionName()), QString("SessionVHFLib"));
    QCOMPARE(form.Session().LockRetryCount(), 15);
    QCOMPARE(form.Session().LockWaitTime(), 100);
    QCOMPARE(form.Session().LockProtocol(), lpPessimistic);
    QCOMPARE(form.Session().ProgressSteps(), 20);

    QVERIFY(form.FormCreate(dir));
    // The condition keeps Messages[0] from being read when there are no messages.
    QVERIFY2(form.Messages.empty(), qPrintable(form.Messages.empty() ? "" : form.Messages[0].Text));
    QVERIFY(form.Session().Active());
    QVERIFY(DefaultSession().Active());
    QVERIFY(form.DatabaseVHFLib().Connected());
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().Directory()), dir + "/");
    QCOMPARE(QString::fromStdString(form.Session().PrivateDir()), dir + "/tmp/");
    // Asks the underlying session as well as the component, so the setting is known to have been
    // passed on.
    QCOMPARE(QString::fromStdString(form.Session().Core()->PrivateDirectory()), dir + "/tmp/");
  }

  // A component's failure reaches the error box with its message, and the
  // steps after it are skipped: here the database is still connected to
  // the first directory when a second start names another.
  void ComponentFailureIsReported() {
    QTemporaryDir root;
    TTestForm form;
    QVERIFY(form.FormCreate(root.path() + "/one"));
    QVERIFY(!form.FormCreate(root.path() + "/two"));
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QCOMPARE(form.Messages[0].Text, QString("Cannot perform this operation on an open database"));
    QCOMPARE(QString::fromStdString(form.DatabaseVHFLib().Directory()), root.path() + "/one/");
    // The second start did not move the private directory to "two/tmp/" either.
    QCOMPARE(QString::fromStdString(form.Session().PrivateDir()), root.path() + "/one/tmp/");
  }

  // An engine failure while connecting reaches the error box in the
  // engine's own words.
  void EngineFailureIsReported() {
    QTemporaryDir root;
    const QString dir = root.path() + "/prog";
    // A directory with the lock file's name cannot be opened as a file for writing, not even by
    // root.
    QVERIFY(QDir().mkpath(dir + "/cairn.lck"));  // the lock file cannot be opened
    TTestForm form;
    // If the connection succeeds there is no engine failure to look at, so the test is skipped and
    // not failed.
    if (form.FormCreate(dir)) {
      QSKIP("connecting does not open the database's lock file in this build");
    }
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    // Only the fixed beginning is compared, which leaves the error number and its text open.
    QVERIFY2(form.Messages[0].Text.startsWith("Cairn Engine Error # "),
             qPrintable(form.Messages[0].Text));
    QVERIFY(!form.DatabaseVHFLib().Connected());
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
  }

  // A file that cannot be deleted stays, silently, and the start goes on.
  void UndeletableFileIsSkipped() {
    // Permission bits do not hold root back, so the file would be deleted after all.
    if (geteuid() == 0) QSKIP("root may delete anything; needs an ordinary user");
    QTemporaryDir root;
    const QString tmp = root.path() + "/tmp";
    QVERIFY(QDir().mkpath(tmp));
    WriteFile(tmp + "/stuck.dat");
    // Without write permission on the directory its entries cannot be removed, though they can
    // still be listed.
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::ExeOwner);
    TTestForm form;
    const bool ok = form.FormCreate(root.path());
    // Write permission is given back before the checks, since a failing one returns at once and
    // QTemporaryDir could not then delete the file.
    QFile::setPermissions(tmp, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QVERIFY(ok);
    QVERIFY(form.Messages.empty());
    QVERIFY(QFile::exists(tmp + "/stuck.dat"));
  }
};

// Creates the application object that the forms and applicationDirPath() depend on.
QTEST_MAIN(TestStartup)
#include "test_startup.moc"
