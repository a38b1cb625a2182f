// "Import" > "From EDI" in the window: the chosen logs reach vhfqsos with
// the gauge moving, a cancelled dialog still refreshes the library and the
// status, a rejected log shows the exact message and the command cleans up
// like a finished one, and the tolerant command lists what it let pass.
#include <QAction>
#include <QFile>
#include <QLabel>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QtTest>

#include "../../support/edi_samples.h"
#include "../../support/logger_fixture.h"
#include "app/core/logger_import.h"
#include "app/models/grid_model.h"
#include "app/ui/main_form.h"
#include "db/components/cairn_database.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

using namespace morvast;
using morvast::test::QSOLine;
using morvast::test::TEdiSample;

namespace {

class TTestForm : public T_MainForm {
 public:
  struct TMessage {
    QMessageBox::Icon Icon;
    QString Text;
  };
  std::vector<TMessage> Messages;
  QStringList Files;  // what the dialog returns; empty: cancelled
  int DialogsShown = 0;
  std::vector<int> GaugeSeen;  // gauge progress at each status update while visible

 protected:
  void ShowMessage(QMessageBox::Icon icon, const QString& text) override {
    Messages.push_back({icon, text});
  }
  QStringList AskForEDIFiles() override {
    ++DialogsShown;
    return Files;
  }
  QStringList AskForLoggerFiles() override {
    ++DialogsShown;
    return Files;
  }
};

QString Write(const QTemporaryDir& dir, const QString& name, const std::string& text) {
  const QString path = dir.path() + "/" + name;
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
  f.write(text.data(), qint64(text.size()));
  return path;
}

std::int64_t QSOCount(T_MainForm& form) {
  form.TableQSOs().Open();
  const std::int64_t n = form.TableQSOs().RowCount();
  form.TableQSOs().Close();
  return n;
}

}  // namespace

class TestImportWindow : public QObject {
  Q_OBJECT

 private slots:
  // "From VHF - Pelgrano": the logs' QSOs reach the view, a log without
  // its table is skipped silently, the gauge is hidden afterwards.
  void ImportsLoggerLogs() {
    QTemporaryDir dir;
    TTestForm form;
    QVERIFY(form.FormCreate(dir.path()));
    const QString log = dir.path() + "/logs/field day.vhf";
    loggerfixture::WriteLog(form.Data(), log,
                            {{"DL1ABC", "JO62QM", 2005, 6, 4, "144 MHz", 10},
                             {"OK1KZ", "JN79AB", 2005, 6, 4, "432 MHz", 20}});
    const QString lonely = dir.path() + "/logs/lonely.vhf";
    QFile(lonely).open(QIODevice::WriteOnly);
    form.Files = {lonely, log};
    form.ImportFromPelgranoClick();
    QCOMPARE(form.DialogsShown, 1);
    QVERIFY(form.Messages.empty());
    QVERIFY(!form.Gauge->isVisible());
    QVERIFY(form.QueryQSOs().Active());
    QCOMPARE(form.QSOModel()->rowCount(), 2);
    QCOMPARE(form.PanelVHFQSOs->text(), QString("VHF qso's= 2"));

    // Cancelled: nothing changes, the view is there.
    form.Files.clear();
    form.ImportFromPelgranoClick();
    QVERIFY(form.Messages.empty());
    QCOMPARE(form.QSOModel()->rowCount(), 2);
  }

  // A failing statement is reported; the gauge is hidden and the view
  // reopened as after a finished import.
  void AFailingLoggerImportCleansUp() {
    QTemporaryDir dir;
    TTestForm form;
    QVERIFY(form.FormCreate(dir.path()));
    const QString log = dir.path() + "/broken.vhf";
    QFile(log).open(QIODevice::WriteOnly);
    QFile dat(LoggerTableOf(log));
    QVERIFY(dat.open(QIODevice::WriteOnly));
    dat.write(QByteArray(700, 'x'));
    dat.close();
    form.Files = {log};
    form.ImportFromPelgranoClick();
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QVERIFY2(form.Messages[0].Text.startsWith("Cairn Engine Error # "),
             qPrintable(form.Messages[0].Text));
    QVERIFY(!form.Gauge->isVisible());
    QVERIFY(form.QueryQSOs().Active());
  }

  void ImportsTheChosenLogs() {
    QTemporaryDir dir;
    TTestForm form;
    QVERIFY(form.FormCreate(dir.path()));
    form.Files = {
        Write(dir, "a.edi",
              TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1"),
                                QSOLine("050612", "PA3DEF", "JO21AB", "1")})
                  .Text("\r\n")),
        dir.path() + "/gone.edi",  // skipped silently
        Write(dir, "b.edi", TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1")}).Text())};
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // The gauge is shown for the run: its maximum is the number of files
    // and it steps with them.
    std::vector<int> progress;
    connect(form.Gauge, &QProgressBar::valueChanged, this,
            [&](int v) { progress.push_back(form.Gauge->isVisible() ? v : -1); });
    form.findChild<QAction*>("MenuFromEDI")->trigger();
    QCOMPARE(form.DialogsShown, 1);
    QVERIFY2(form.Messages.empty(), qPrintable(form.Messages.empty() ? "" : form.Messages[0].Text));
    QCOMPARE(form.Gauge->maximum(), 3);
    QCOMPARE(progress, (std::vector<int>{1, 2, 3, -1}));
    QVERIFY(!form.Gauge->isVisible());
    QCOMPARE(form.Gauge->value(), 0);
    QVERIFY(!form.TableQSOs().Active());
    QVERIFY(form.VHFLib().Active());
    QVERIFY(form.findChild<QAction*>("MenuFromEDI")->isEnabled());
    QCOMPARE(QSOCount(form), std::int64_t{2});
  }

  void CancelledDialogStillRefreshes() {
    QTemporaryDir dir;
    TTestForm form;
    QVERIFY(form.FormCreate(dir.path()));
    form.PanelLibQSOs->setText("stale");
    form.Gauge->setVisible(true);
    form.findChild<QAction*>("MenuFromEDI")->trigger();
    QCOMPARE(form.DialogsShown, 1);
    QVERIFY(form.Messages.empty());
    QCOMPARE(form.PanelLibQSOs->text(), QString("Lib calls= 0"));
    QVERIFY(!form.Gauge->isVisible());
    QVERIFY(!form.TableQSOs().Active());
  }

  // The exact message; the QSOs of the logs before stay; the table is
  // closed, the gauge hidden and the status rewritten as after a finished
  // import.
  void RejectedLogShowsTheMessageAndCleansUp() {
    QTemporaryDir dir;
    TTestForm form;
    QVERIFY(form.FormCreate(dir.path()));
    TEdiSample bad = TEdiSample::Typical();
    bad.Line(21) = "Mope1=PA0AA";
    form.Files = {
        Write(dir, "a.edi", TEdiSample::Make({QSOLine("050612", "PA3ABC", "JO21AB", "1")}).Text()),
        Write(dir, "bad.edi", bad.Text()),
        Write(dir, "c.edi", TEdiSample::Make({QSOLine("050612", "PA3CCC", "JO21AB", "1")}).Text())};
    form.PanelLibQSOs->setText("stale");
    form.findChild<QAction*>("MenuFromEDI")->trigger();
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Critical);
    QCOMPARE(form.Messages[0].Text, "Error: file " + form.Files[1] +
                                        " is not an vaild edi file (line21 must be 'MOpe1=')");
    QVERIFY(!form.TableQSOs().Active());
    QVERIFY(!form.Gauge->isVisible());
    QCOMPARE(form.PanelLibQSOs->text(), QString("Lib calls= 0"));
    QCOMPARE(QSOCount(form), std::int64_t{1});
  }

  void TolerantCommandListsWhatItLetPass() {
    QTemporaryDir dir;
    TTestForm form;
    QVERIFY(form.FormCreate(dir.path()));
    TEdiSample s = TEdiSample::Make(
        {QSOLine("050612", "PA3ABC", "JO21AB", "1"), QSOLine("050612", "PA3BAD", "JO21AB", "x")});
    s.Line(21) = "Mope1=PA0AA";
    form.Files = {Write(dir, "t.edi", s.Text())};
    auto* tolerant = form.findChild<QAction*>("MenuFromEDITolerant");
    QVERIFY(tolerant != nullptr);
    QCOMPARE(tolerant->text().remove(QChar('&')), QString("From EDI (tolerant)..."));
    tolerant->trigger();
    QCOMPARE(form.Messages.size(), std::size_t{1});
    QCOMPARE(form.Messages[0].Icon, QMessageBox::Information);
    QCOMPARE(form.Messages[0].Text, form.Files[0] +
                                        "\n  header keys in other letter case: 1"
                                        "\n  line 42 skipped: 'x' is not a valid integer value\n");
    QCOMPARE(QSOCount(form), std::int64_t{1});
  }
};

QTEST_MAIN(TestImportWindow)
#include "test_import_window.moc"
