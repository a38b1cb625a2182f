// The program's command line: "morvast [--data-dir DIR [--create]]".
// Without --data-dir the tables and the private directory live in the
// program's own directory. A data directory that does not exist is never
// made silently: --create asks for it, else the window asks and a command
// refuses. The line is read before the toolkit starts, so that a bad
// option or a missing display is reported plainly instead of failing inside
// the toolkit.
#pragma once

#include <QString>
#include <QStringList>

namespace morvast {

struct TCommandLine {
  QString DataDir;      // empty: the program's directory
  bool Help = false;    // -h / --help
  bool Create = false;  // --create: make a missing data directory
  QString Error;        // non-empty: the line is wrong, and this says why
};

// args holds the arguments without the program name.
TCommandLine ParseCommandLine(const QStringList& args);

// The usage text, ending with a newline.
QString UsageText();

// The directory the tables live in: the one the line names, else the
// program's directory (needs the application object).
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
