// The subcommand "morvast export": writes the library in one of the contest
// loggers' station formats, to a file or to standard output.
//
//   morvast export [--data-dir DIR] --format FORMAT [--since YEAR]
//                  [--band BAND] [-o FILE]
//
// It needs no display. It reads the tables of DIR (default: the program's
// directory) and changes nothing there except creating the private
// directory tmp/ when missing; a window may be open on the same directory.
// With -o the file is replaced only once it is completely written. A
// summary line (stations written, invalid locators left out) goes to err.
// Exit status: 0 done, 1 the export failed, 2 a wrong command line.
#pragma once

#include <QDate>
#include <QStringList>
#include <QTextStream>

namespace morvast {

// args: the arguments after "export". Dates the header comments today.
int RunExportCommand(const QStringList& args, QTextStream& out, QTextStream& err);

// As above, with the date the header comments name.
int RunExportCommand(const QStringList& args, QTextStream& out, QTextStream& err,
                     const QDate& exportDate);

// The usage text of the subcommand, ending with a newline.
QString ExportUsageText();

}  // namespace morvast
