#include "app/cli/command_line.h"

#include <QCoreApplication>
#include <cstdlib>
#include <exception>

#include "app/core/data_dir.h"

namespace morvast {

namespace {
const QString kDataDir = QStringLiteral("--data-dir");

bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}
}  // namespace

TCommandLine ParseCommandLine(const QStringList& args) {
  TCommandLine line;
  bool haveDataDir = false;
  for (qsizetype i = 0; i < args.size(); ++i) {
    const QString& arg = args[i];
    QString value;
    if (arg == "-h" || arg == "--help") {
      line.Help = true;
      continue;
    }
    if (arg == "--create") {
      line.Create = true;
      continue;
    }
    if (arg == kDataDir) {
      if (i + 1 >= args.size()) {
        line.Error = "option --data-dir needs a directory";
        return line;
      }
      value = args[++i];
    } else if (arg.startsWith(kDataDir + "=")) {
      value = arg.mid(kDataDir.size() + 1);
    } else if (arg.startsWith('-')) {
      line.Error = QString("unknown option '%1'").arg(arg);
      return line;
    } else {
      line.Error = QString("unexpected argument '%1'").arg(arg);
      return line;
    }
    if (value.isEmpty()) {
      line.Error = "option --data-dir needs a directory";
      return line;
    }
    if (haveDataDir) {
      line.Error = "option --data-dir is given more than once";
      return line;
    }
    haveDataDir = true;
    line.DataDir = value;
  }
  return line;
}

QString UsageText() {
  return "Usage: morvast [--data-dir DIR [--create]]\n"
         "\n"
         "  --data-dir DIR  keep the tables vhfqsos and vhfmstr and the private\n"
         "                  directory tmp/ in DIR instead of the program's directory\n"
         "  --create        create DIR, with empty tables, if it does not exist\n"
         "                  (without it a missing DIR is refused, or the window asks)\n"
         "  -h, --help      show this text\n";
}

QString ProgramDirectory(const TCommandLine& line) {
  if (!line.DataDir.isEmpty()) return line.DataDir;
  return QCoreApplication::applicationDirPath();
}

QString RequireDataDirectory(const TCommandLine& line) {
  const QString dir = ProgramDirectory(line);
  switch (DataDirectoryState(dir)) {
    case TDataDirState::Exists:
      return QString();
    case TDataDirState::NotADirectory:
      return QString("'%1' is not a directory").arg(dir);
    case TDataDirState::Missing:
      break;
  }
  if (!line.Create)
    return QString("the data directory '%1' does not exist (give --create to create it)").arg(dir);
  try {
    CreateDataDirectory(dir);
  } catch (const std::exception& e) {
    return QString::fromLocal8Bit(e.what());
  }
  return QString();
}

bool DisplayAvailable() {
  return EnvironmentSet("DISPLAY") || EnvironmentSet("WAYLAND_DISPLAY") ||
         EnvironmentSet("QT_QPA_PLATFORM");
}

QString NoDisplayText() {
  return "morvast: no display to show the window on (DISPLAY and WAYLAND_DISPLAY are\n"
         "not set, and QT_QPA_PLATFORM is not set either).\n"
         "To run it without a screen, start it under a virtual X server:\n"
         "  xvfb-run -a morvast [--data-dir DIR]\n";
}

}  // namespace morvast
