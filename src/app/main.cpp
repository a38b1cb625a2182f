// Program entry. A subcommand ("morvast import ...") runs without a window
// on a plain application object. Otherwise the window's line is read, and
// the main window (which prepares its private directory and connects the
// database) and the three dialogs are created; the message loop runs until
// the main window closes.
#include <QApplication>
#include <QCoreApplication>
#include <cstdio>

#include "app/cli/command_line.h"
#include "app/cli/subcommands.h"
#include "app/ui/main_form.h"

namespace {

int RunWindow(int argc, char** argv, const morvast::TCommandLine& line) {
  QApplication app(argc, argv);
  QApplication::setApplicationName("Morvast");
  morvast::T_MainForm mainForm;
  morvast::TStartOptions options;
  options.CreateMissingDataDir = line.Create;
  mainForm.FormCreate(morvast::ProgramDirectory(line), options);
  mainForm.CreateDialogs();
  mainForm.show();
  return app.exec();
}

}  // namespace

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  if (morvast::NamesSubcommand(args)) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName("Morvast");
    morvast::TCliStreams io = morvast::StandardStreams();
    return morvast::RunSubcommand(args, io);
  }
  const morvast::TCommandLine line = morvast::ParseCommandLine(args);
  if (!line.Error.isEmpty()) {
    std::fprintf(stderr, "morvast: %s\n\n%s", qPrintable(line.Error),
                 qPrintable(morvast::UsageText()));
    return 2;
  }
  if (line.Help) {
    std::fputs(qPrintable(morvast::UsageText()), stdout);
    return 0;
  }
  if (line.Version) {
    std::fputs(qPrintable(morvast::VersionText()), stdout);
    return 0;
  }
  if (!morvast::DisplayAvailable()) {
    std::fputs(qPrintable(morvast::NoDisplayText()), stderr);
    return 1;
  }
  return RunWindow(argc, argv, line);
}
