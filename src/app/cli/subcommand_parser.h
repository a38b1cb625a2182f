// What every subcommand's command line has in common: a QCommandLineParser
// with --data-dir and --help, the help text headed "Usage: morvast NAME",
// usage errors (the message, a blank line and the help on standard error;
// exit status 2), options that may be given once only, and the check that a
// data directory holds the tables a command needs.
#pragma once

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "app/cli/subcommands.h"

namespace morvast {

class TSubcommandParser {
 public:
  // `name` is the subcommand ("build"); `description` its help paragraph.
  TSubcommandParser(const QString& name, const QString& description, TCliStreams& io);

  QCommandLineParser& Parser() { return parser_; }
  const QCommandLineOption& DataDirOption() const { return dataDir_; }
  // The --data-dir given (empty: none).
  QString DataDir() const { return parser_.value(dataDir_); }

  // Adds the command's own options beside --data-dir and --help; call
  // before Parse.
  void AddOptions(const QList<QCommandLineOption>& options);

  // Parses `args` (the words after the subcommand). Empty: go on; else the
  // exit status to return: 0 after printing the help, 2 after a usage error
  // (also for --data-dir given twice or empty).
  std::optional<int> Parse(const QStringList& args);
  // Prints "morvast NAME: message", a blank line and the help; returns 2.
  int UsageError(const QString& message) const;
  // A usage error for the first option given more than once or without a
  // value; empty when there is none.
  std::optional<int> CheckOnce(std::initializer_list<const QCommandLineOption*> options) const;
  QString HelpText() const;

 private:
  QString name_;
  TCliStreams& io_;
  QCommandLineParser parser_;
  QCommandLineOption dataDir_;
  QCommandLineOption help_;
};

// Throws std::runtime_error "no directory DIR" when `dir` is not a
// directory, and "no table T in DIR" for the first of `tables` whose data
// file is not in it.
void RequireTables(const QString& dir, std::initializer_list<std::string_view> tables);

}  // namespace morvast
