// Runs one of the program's subcommands as the command line would, with
// what it writes to standard output and standard error collected.
#pragma once

#include <QString>
#include <QStringList>

#include "app/cli/subcommands.h"

namespace morvast::test {

struct TCliRun {
  int Status = -1;
  QString Out;
  QString Err;
};

// `io` gives the terminal flags and the input; its Out and Err are replaced
// by the collection.
inline TCliRun RunCli(const QStringList& args, TCliStreams io = {}) {
  TCliRun r;
  io.Out = [&r](const QString& s) { r.Out += s; };
  io.Err = [&r](const QString& s) { r.Err += s; };
  r.Status = RunSubcommand(args, io);
  return r;
}

}  // namespace morvast::test
