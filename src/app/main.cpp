// Program entry: reads the command line, creates the main window (which
// prepares its private directory and connects the database) and the three
// dialogs, and runs the message loop until the main window closes.
#include <QApplication>
#include <cstdio>

#include "app/cli/command_line.h"
#include "app/ui/main_form.h"

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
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
  if (!morvast::DisplayAvailable()) {
    std::fputs(qPrintable(morvast::NoDisplayText()), stderr);
    return 1;
  }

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
