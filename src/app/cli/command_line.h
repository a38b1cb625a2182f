// The program's command line: "morvast [--data-dir DIR]". Without
// --data-dir the tables and the private directory live in the program's own
// directory. The line is read before the toolkit starts, so that a bad
// option or a missing display is reported plainly instead of failing inside
// the toolkit.
#pragma once

#include <QString>
#include <QStringList>

namespace morvast {

struct TCommandLine {
  QString DataDir;    // empty: the program's directory
  bool Help = false;  // -h / --help
  QString Error;      // non-empty: the line is wrong, and this says why
};

// args holds the arguments without the program name.
TCommandLine ParseCommandLine(const QStringList& args);

// The usage text, ending with a newline.
QString UsageText();

// The directory the tables live in: the one the line names, else the
// program's directory (needs the application object).
QString ProgramDirectory(const TCommandLine& line);

// Whether a window can be shown: DISPLAY or WAYLAND_DISPLAY is set, or
// QT_QPA_PLATFORM names a platform.
bool DisplayAvailable();

// What to print when there is no display: how to run under a virtual X
// server. Ends with a newline.
QString NoDisplayText();

}  // namespace morvast
