// The program's command line.
//
//   morvast [--data-dir DIR [--create]] the window (needs a display)
//   morvast COMMAND [OPTIONS] ARGS...   a subcommand, run without a window
//   morvast --help | --version
//
// Without --data-dir the tables and the private directory live in the
// program's own directory. A data directory that does not exist is never
// made silently: --create asks for it, else the window asks and a command
// refuses. The window's line is read before the toolkit
// starts, so that a bad option or a missing display is reported plainly
// instead of failing inside the toolkit. Subcommands come from one table
// (subcommands.h); adding one is adding a row there.
#pragma once

#include <QString>
#include <QStringList>

namespace morvast {

struct TCommandLine {
  QString DataDir;       // empty: the program's directory
  bool Help = false;     // -h / --help
  bool Version = false;  // --version
  bool Create = false;   // --create: make a missing data directory
  QString Error;         // non-empty: the line is wrong, and this says why
};

// The window's line; args holds the arguments without the program name and
// does not start with a subcommand.
TCommandLine ParseCommandLine(const QStringList& args);

// The usage text with the list of subcommands, ending with a newline.
QString UsageText();
// "morvast " and the version, ending with a newline.
QString VersionText();

// The directory the tables live in: dataDir when given, else the program's
// directory (needs the application object).
QString ProgramDirectory(const QString& dataDir);
QString ProgramDirectory(const TCommandLine& line);

// For a command that runs without the window: the data directory must
// exist, or be created because --create is given. Returns the error to
// report, empty when the directory is there (now).
QString RequireDataDirectory(const TCommandLine& line);

// Whether a window can be shown: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform.
bool DisplayAvailable();

// What to print when there is no display: how to run under a virtual X
// server. Ends with a newline.
QString NoDisplayText();

}  // namespace morvast
