// Program entry: reads the command line, creates the main window (which
// prepares its private directory and connects the database) and the three
// dialogs, and runs the message loop until the main window closes.
#include <QApplication>
#include <cstdio>

#include "app/command_line.h"
#include "app/main_form.h"

int main(int argc, char** argv) {
  QStringList args;
  for (int i = 1; i < argc; ++i) args.append(QString::fromLocal8Bit(argv[i]));
  const cairn::TCommandLine line = cairn::ParseCommandLine(args);
  if (!line.Error.isEmpty()) {
    std::fprintf(stderr, "morvast: %s\n\n%s", qPrintable(line.Error),
                 qPrintable(cairn::UsageText()));
    return 2;
  }
  if (line.Help) {
    std::fputs(qPrintable(cairn::UsageText()), stdout);
    return 0;
  }
  if (!cairn::DisplayAvailable()) {
    std::fputs(qPrintable(cairn::NoDisplayText()), stderr);
    return 1;
  }

  QApplication app(argc, argv);
  QApplication::setApplicationName("Morvast");

  cairn::T_MainForm mainForm;
  mainForm.FormCreate(cairn::ProgramDirectory(line));
  mainForm.CreateDialogs();
  mainForm.show();
  return app.exec();
}
