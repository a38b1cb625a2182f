/*
 * Wraps a QCommandLineParser so that subcommands share their help, usage errors and --data-dir
 * handling. A command adds its options first, then calls Parse, and returns at once if that yields
 * a status. RequireTables stands apart and looks only at the file system.
 */
#include "app/cli/subcommand_parser.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

namespace morvast {

TSubcommandParser::TSubcommandParser(const QString& name, const QString& description,
                                     TCliStreams& io)
    : name_(name),
      io_(io),
      dataDir_("data-dir", "The directory of the tables.", "DIR"),
      help_(QStringList{"h", "help"}, "Show this text.") {
  parser_.setApplicationDescription(description);
  parser_.addOption(dataDir_);
}

void TSubcommandParser::AddOptions(const QList<QCommandLineOption>& options) {
  parser_.addOptions(options);
}

QString TSubcommandParser::HelpText() const {
  QString text = parser_.helpText();
  // Qt heads the text with the program's name alone; without multiline matching, ^ touches only
  // that first line.
  text.replace(QRegularExpression("^Usage: \\S*"), "Usage: morvast " + name_);
  return text.endsWith('\n') ? text : text + '\n';
}

int TSubcommandParser::UsageError(const QString& message) const {
  io_.Err("morvast " + name_ + ": " + message + "\n\n" + HelpText());
  return 2;
}

std::optional<int> TSubcommandParser::Parse(const QStringList& args) {
  // Added here, not in the constructor, so that help comes after the command's own options; Parse
  // is therefore meant to be called once.
  parser_.addOption(help_);
  // parse() takes the first word as the program name, hence the prefix, and unlike process() it
  // does not exit on an error.
  if (!parser_.parse(QStringList{"morvast"} + args)) return UsageError(parser_.errorText());
  if (parser_.isSet(help_)) {
    io_.Out(HelpText());
    return 0;
  }
  if (parser_.values(dataDir_).size() > 1)
    return UsageError("option --data-dir is given more than once");
  if (parser_.isSet(dataDir_) && parser_.value(dataDir_).isEmpty())
    return UsageError("option --data-dir needs a directory");
  return std::nullopt;
}

// Pass only options that take a value: a plain switch reads as empty when set and would be
// refused.
std::optional<int> TSubcommandParser::CheckOnce(
    std::initializer_list<const QCommandLineOption*> options) const {
  for (const QCommandLineOption* o : options) {
    if (parser_.values(*o).size() > 1)
      return UsageError(QString("option --%1 is given more than once").arg(o->names()[0]));
    if (parser_.isSet(*o) && parser_.value(*o).isEmpty())
      return UsageError(QString("option --%1 needs a value").arg(o->names()[0]));
  }
  return std::nullopt;
}

void RequireTables(const QString& dir, std::initializer_list<std::string_view> tables) {
  if (!QFileInfo(dir).isDir())
    throw std::runtime_error(
        QString("no directory %1").arg(QDir::toNativeSeparators(dir)).toStdString());
  const QString prefix = dir.endsWith('/') ? dir : dir + '/';
  for (std::string_view table : tables) {
    // A string_view need not end in a null byte, so its length is passed along.
    const QString name = QString::fromLatin1(table.data(), qsizetype(table.size()));
    if (!QFileInfo::exists(prefix + name + ".dat"))
      throw std::runtime_error(
          QString("no table %1 in %2").arg(name, QDir::toNativeSeparators(dir)).toStdString());
  }
}

}  // namespace morvast
