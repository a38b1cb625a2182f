// The main window's "File" > "Export library…": the save dialog, the gauge
// and the report. The export itself is the widget-free one the command
// line uses, so both write the same bytes.
#include <QAction>
#include <QApplication>
#include <QFileDialog>
#include <QProgressBar>
#include <QSaveFile>
#include <algorithm>
#include <climits>
#include <exception>
#include <stdexcept>

#include "app/core/error_text.h"
#include "app/core/library_export.h"
#include "app/ui/main_form.h"

namespace morvast {

namespace {

struct TExportFilter {
  TExportFormat Format;
  const char* Filter;
  const char* Suffix;  // appended to a name typed without one
};

// The order here is the order of the dialog's filter list. Each Filter text has to be unique,
// since it is the key by which the chosen format is found again.
const TExportFilter kExportFilters[] = {
    {TExportFormat::N1MM, "N1MM call history (*.txt)", "txt"},
    {TExportFormat::Tucnak, "Tucnak C_W file (C_W)", ""},
    {TExportFormat::WinTest, "Win-Test XDT file (*.xdt)", "xdt"},
    {TExportFormat::SCP, "Super check partial list (*.scp)", "scp"},
    {TExportFormat::CSV, "CSV table (*.csv)", "csv"},
};

const TExportFilter& FilterOf(const QString& filter) {
  for (const TExportFilter& f : kExportFilters)
    if (filter == QLatin1String(f.Filter)) return f;
  // A text that matches no entry exactly counts as the first one, N1MM.
  return kExportFilters[0];
}

// Shows the gauge and disables the command while an export runs; undone on
// every path.
class TExportRunning {
 public:
  TExportRunning(QProgressBar* gauge, QAction* command) : gauge_(gauge), command_(command) {
    gauge_->setRange(0, 100);
    gauge_->setValue(0);
    gauge_->setVisible(true);
    command_->setEnabled(false);
  }
  ~TExportRunning() {
    gauge_->setVisible(false);
    command_->setEnabled(true);
  }
  TExportRunning(const TExportRunning&) = delete;
  TExportRunning& operator=(const TExportRunning&) = delete;

 private:
  // Neither pointer is owned; both objects have to outlive this one.
  QProgressBar* gauge_;
  QAction* command_;
};

void SaveFile(const QString& path, const std::string& text) {
  // QSaveFile writes to a temporary file and puts it in place of the target on commit, so a failed
  // write leaves an existing file as it was. The || chain stops at the first step that fails.
  QSaveFile file(path);
  const qint64 size = static_cast<qint64>(text.size());
  if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), size) != size || !file.commit())
    throw std::runtime_error(
        QString("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
}

}  // namespace

QDate T_MainForm::ExportDate() const {
  return QDate::currentDate();
}

void T_MainForm::ExportLibraryClick() {
  QFileDialog dialog(this, "Export library");
  dialog.setObjectName("ExportDialog");
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  QStringList filters;
  for (const TExportFilter& f : kExportFilters) filters << f.Filter;
  dialog.setNameFilters(filters);
  dialog.setDefaultSuffix(kExportFilters[0].Suffix);
  if (!ProgramDir().isEmpty()) dialog.setDirectory(ProgramDir());
  // Without this a name typed without an extension would get "txt" under every filter; with the
  // CSV filter chosen, "calls" becomes "calls.csv".
  connect(&dialog, &QFileDialog::filterSelected, &dialog,
          [&dialog](const QString& filter) { dialog.setDefaultSuffix(FilterOf(filter).Suffix); });
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  const QString path = dialog.selectedFiles().first();

  TExportOptions options;
  options.Format = FilterOf(dialog.selectedNameFilter()).Format;
  options.ExportDate = ExportDate();
  try {
    TExportResult result;
    {
      // Its own block ends before the message box opens, so the gauge is hidden and the command
      // enabled again by then; on an exception the same happens before the catch runs.
      TExportRunning running(Gauge, MenuExportLibrary);
      int shown = -1;
      result = ExportLibrary(data_, options, [&](std::int64_t done, std::int64_t total) {
        // A total of 0 becomes 1, which avoids a division by zero below and a 0 to 0 range, which
        // a progress bar shows as busy. A total beyond INT_MAX is cut to it.
        const int max = static_cast<int>(std::clamp<std::int64_t>(total, 1, INT_MAX));
        const int value = static_cast<int>(std::clamp<std::int64_t>(done, 0, max));
        Gauge->setMaximum(max);
        Gauge->setValue(value);
        // Let the window breathe whenever the bar moves by a percent.
        const int percent = static_cast<int>(static_cast<std::int64_t>(value) * 100 / max);
        // With a total of 2000, done values up to 19 stay at 0 percent and 20 gives 1, so most
        // calls skip the event pump. Starting shown at -1 lets the first call pump even at 0
        // percent.
        if (percent != shown) {
          shown = percent;
          QApplication::processEvents();
        }
      });
      SaveFile(path, result.Text);
    }
    ShowMessage(QMessageBox::Information,
                QString("The library was exported to %1: %2.")
                    .arg(QDir::toNativeSeparators(path), SummaryText(result.Summary)));
  } catch (const std::exception& e) {
    ShowMessage(QMessageBox::Critical, ErrorText(e.what()));
  }
}

}  // namespace morvast
