// "File" > "Export library…": the save dialog (driven by keys, never a
// native one) picks the format by its filter and appends the filter's
// suffix to a bare name; the file holds exactly the bytes "morvast export"
// writes for the same library; the gauge follows the rows and hides again;
// cancelling writes nothing.
#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include "../../support/library_fixture.h"
#include "app/cli/export_command.h"
#include "app/ui/main_form.h"

using namespace morvast;

namespace {

const QDate kDate(2024, 3, 9);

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
  QDate ExportDate() const override { return kDate; }
};

QByteArray ReadFile(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return {};
  return file.readAll();
}

// Waits for the save dialog and works it by keys: filterDowns presses of
// Down in the file-type box, then the name and Return (or Escape when the
// name is empty). The dialog is first pointed at dir, so that only the bare
// name is typed and no completion list gets in the way. Records whether it
// found the dialog.
void DriveSaveDialog(int filterDowns, const QString& dir, const QString& name, bool* driven) {
  QTimer::singleShot(0, [=] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    if (dialog == nullptr) {
      DriveSaveDialog(filterDowns, dir, name, driven);  // not up yet
      return;
    }
    *driven = dialog->objectName() == "ExportDialog" &&
              dialog->testOption(QFileDialog::DontUseNativeDialog) &&
              dialog->acceptMode() == QFileDialog::AcceptSave;
    auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
    auto* edit = dialog->findChild<QLineEdit*>("fileNameEdit");
    if (types == nullptr || edit == nullptr) {
      *driven = false;
      dialog->reject();
      return;
    }
    dialog->setDirectory(dir);
    for (int i = 0; i < filterDowns; ++i) QTest::keyClick(types, Qt::Key_Down);
    if (name.isEmpty()) {
      QTest::keyClick(dialog, Qt::Key_Escape);
      return;
    }
    edit->setFocus();
    QTest::keyClicks(edit, name);
    QTest::keyClick(edit, Qt::Key_Return);
  });
}

// Opens "File" and clicks "Export library…" with the mouse.
void ClickExportCommand(T_MainForm& form) {
  QMenuBar* bar = form.menuBar();
  auto* file = form.findChild<QMenu*>("MenuFile");
  QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(file->menuAction()).center());
  QTRY_VERIFY(file->isVisible());
  QTest::mouseClick(file, Qt::LeftButton, {},
                    file->actionGeometry(form.MenuExportLibrary).center());
}

}  // namespace

class TestExportWindow : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir root_;
  QString dir_;

 private slots:
  void initTestCase() {
    QVERIFY(root_.isValid());
    dir_ = root_.path() + "/lib";
    QVERIFY(QDir().mkpath(dir_));
    TProgramData data;
    exportfixture::OpenLibraryIn(data, dir_);
    exportfixture::FillSmallLibrary(data);
  }

  void MenuEntry() {
    TTestForm form;
    auto* file = form.findChild<QMenu*>("MenuFile");
    QCOMPARE(file->actions().first(), form.MenuExportLibrary);
    QCOMPARE(form.MenuExportLibrary->text().remove(QChar('&')), QString("Export library…"));
  }

  void SameBytesAsTheCommandLine_data() {
    QTest::addColumn<int>("filterDowns");
    QTest::addColumn<QString>("format");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("written");
    QTest::newRow("n1mm") << 0 << "n1mm"
                          << "calls"
                          << "calls.txt";
    QTest::newRow("tucnak") << 1 << "tucnak"
                            << "C_W"
                            << "C_W";
    QTest::newRow("wintest") << 2 << "wintest"
                             << "stations.xdt"
                             << "stations.xdt";
    QTest::newRow("scp") << 3 << "scp"
                         << "MASTER"
                         << "MASTER.scp";
    QTest::newRow("csv") << 4 << "csv"
                         << "library"
                         << "library.csv";
  }
  void SameBytesAsTheCommandLine() {
    QFETCH(int, filterDowns);
    QFETCH(QString, format);
    QFETCH(QString, typed);
    QFETCH(QString, written);
    QTemporaryDir out;
    QString cliText, cliErr;
    QTextStream cliOut(&cliText), cliErrStream(&cliErr);
    // Before the window: one set of database components at a time.
    QCOMPARE(RunExportCommand({"--data-dir", dir_, "--format", format, "-o", out.path() + "/cli"},
                              cliOut, cliErrStream, kDate),
             0);
    const QByteArray expected = ReadFile(out.path() + "/cli");
    QVERIFY(!expected.isEmpty());

    TTestForm form;
    QVERIFY(form.FormCreate(dir_));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QSignalSpy gauge(form.Gauge, &QProgressBar::valueChanged);
    bool driven = false;
    DriveSaveDialog(filterDowns, out.path(), typed, &driven);
    ClickExportCommand(form);
    QTRY_VERIFY(!form.Messages.empty());
    QVERIFY(driven);
    QCOMPARE(ReadFile(out.path() + "/" + written), expected);
    QCOMPARE(form.Messages.size(), std::size_t(1));
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Information);
    QVERIFY2(form.Messages[0].Text.startsWith("The library was exported to " +
                                              QDir::toNativeSeparators(out.path()) + "/" + written),
             qPrintable(form.Messages[0].Text));
    // The gauge went through the rows (11 of them) and is hidden again.
    QVERIFY(!gauge.isEmpty());
    QCOMPARE(gauge.last().at(0).toInt(), 11);
    QCOMPARE(form.Gauge->maximum(), 11);
    QVERIFY(!form.Gauge->isVisible());
    QVERIFY(form.MenuExportLibrary->isEnabled());
  }

  void CancelWritesNothing() {
    QTemporaryDir out;
    TTestForm form;
    QVERIFY(form.FormCreate(dir_));
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    bool driven = false;
    DriveSaveDialog(2, out.path(), QString(), &driven);
    ClickExportCommand(form);
    QTRY_VERIFY(driven);
    QTRY_VERIFY(QApplication::activeModalWidget() == nullptr);
    QVERIFY(form.Messages.empty());
    QVERIFY(QDir(out.path()).entryList(QDir::Files).isEmpty());
    QVERIFY(!form.Gauge->isVisible());
  }
};

QTEST_MAIN(TestExportWindow)
#include "test_export_window.moc"
