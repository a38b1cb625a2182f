/*
 * Turns the window's arguments into a TCommandLine and settles which directory the tables live in.
 * Parsing stops at the first fault and returns it in Error, with the flags still false, so Error
 * has to be looked at before the rest. RequireDataDirectory takes a parsed line and checks its
 * directory, creating a missing one only when Create is set. Faults and help come back as strings;
 * nothing here prints or ends the program.
 */
#include "app/cli/command_line.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <cstdlib>
#include <exception>

#include "app/core/data_dir.h"

#include "app/cli/subcommands.h"

namespace morvast {

namespace {

const QString kDataDirName = QStringLiteral("data-dir");

// A variable that is set but empty counts as not set.
bool EnvironmentSet(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The argument a name of QCommandLineParser's unknown options came from.
QString ArgumentNamed(const QStringList& args, const QString& name) {
  // The parser names an unknown option without its dashes and value. For the argument --frob=3 it
  // reports frob, which is matched here and returned as --frob, the way it was typed. Words
  // without a leading dash are passed over.
  for (const QString& arg : args) {
    QString bare = arg;
    while (bare.startsWith('-')) bare.remove(0, 1);
    bare = bare.section('=', 0, 0);
    if (arg.startsWith('-') && bare == name) return arg.section('=', 0, 0);
  }
  return "-" + name;
}

}  // namespace

TCommandLine ParseCommandLine(const QStringList& args) {
  TCommandLine line;
  QCommandLineParser parser;
  // Makes a single dash work for long names: -help is read as --help, not as the letters h, e, l
  // and p.
  parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
  const QCommandLineOption dataDir(kDataDirName, "", "DIR");
  const QCommandLineOption help(QStringList{"h", "help"});
  const QCommandLineOption version("version");
  const QCommandLineOption create("create");
  parser.addOption(dataDir);
  parser.addOption(help);
  parser.addOption(version);
  parser.addOption(create);
  // The parser skips the first element as the program's name, which args does not contain. Unlike
  // process(), parse() neither prints nor exits, so the fault can be returned.
  if (!parser.parse(QStringList{"morvast"} + args)) {
    if (!parser.unknownOptionNames().isEmpty()) {
      line.Error =
          QString("unknown option '%1'").arg(ArgumentNamed(args, parser.unknownOptionNames()[0]));
    } else {
      line.Error = "option --data-dir needs a directory";
    }
    return line;
  }
  const QStringList dirs = parser.values(dataDir);
  // values() has one entry for each time the option is given. This is the one fault that also
  // fills DataDir, with the first directory.
  if (dirs.size() > 1) {
    line.Error = "option --data-dir is given more than once";
    line.DataDir = dirs[0];
    return line;
  }
  // This is --data-dir= with nothing after it. An empty DataDir means the program's directory, so
  // letting it through would silently pick the wrong tables.
  if (dirs.size() == 1 && dirs[0].isEmpty()) {
    line.Error = "option --data-dir needs a directory";
    return line;
  }
  if (!parser.positionalArguments().isEmpty()) {
    line.Error = QString("unknown command '%1'").arg(parser.positionalArguments()[0]);
    return line;
  }
  if (!dirs.isEmpty()) line.DataDir = dirs[0];
  line.Help = parser.isSet(help);
  line.Version = parser.isSet(version);
  line.Create = parser.isSet(create);
  return line;
}

QString UsageText() {
  QString text =
      "Usage: morvast [--data-dir DIR [--create]]\n"
      "       morvast COMMAND [OPTIONS] ARGUMENTS...\n"
      "\n"
      "Without a command the window opens.\n"
      "  --data-dir DIR  keep the tables vhfqsos and vhfmstr and the private\n"
      "                  directory tmp/ in DIR instead of the program's directory\n"
      "  --create        create DIR, with empty tables, if it does not exist\n"
      "                  (without it a missing DIR is refused, or the window asks)\n"
      "  -h, --help      show this text\n"
      "  --version       show the program's version\n"
      "\n"
      "Commands (run without a window; 'morvast COMMAND --help' lists their options):\n";
  // Names are padded to ten characters and nothing else separates them from the summary, so a
  // command name of ten or more would run into it.
  for (const TSubcommand& c : Subcommands())
    text += QString("  %1%2\n").arg(QString(c.Name).leftJustified(10), c.Summary);
  return text;
}

QString VersionText() {
  return QString("morvast %1\n").arg(MORVAST_VERSION);
}

QString ProgramDirectory(const QString& dataDir) {
  if (!dataDir.isEmpty()) return dataDir;
  return QCoreApplication::applicationDirPath();
}

QString ProgramDirectory(const TCommandLine& line) {
  return ProgramDirectory(line.DataDir);
}

QString RequireDataDirectory(const TCommandLine& line) {
  const QString dir = ProgramDirectory(line);
  // Only Missing leaves the switch; an existing directory and a path that is something else are
  // both settled inside it.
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
  // A failed creation is reported the same way as the other faults, as returned text, so callers
  // need no handler for it.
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
         "  xvfb-run -a morvast [--data-dir DIR]\n"
         "Commands such as 'morvast import' need no display.\n";
}

}  // namespace morvast
