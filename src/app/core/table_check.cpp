/*
 * Compares the program's tables on disk with their definitions, and rebuilds those that differ or
 * will not open. A check opens each existing table, tells damage from other engine errors, then
 * compares the indexes and, if asked, verifies the contents; the first fault found becomes the
 * table's single problem. A repair takes just the table name from that problem and works out the
 * index definitions afresh from the table's current field numbers. The two text functions at the
 * end turn problems and results into messages for the user.
 */
#include "app/core/table_check.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <exception>
#include <optional>
#include <string>

#include "app/core/error_text.h"
#include "db/engine/cursor_table.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/table_repair.h"
#include "db/engine/table_verify.h"
#include "db/storage/data_file.h"
#include "db/storage/index_file.h"

namespace morvast {

using cairn::ECairnEngineError;
using cairn::TDataCursor;
using cairn::TDataDirectory;
using cairn::TFieldDescriptor;
using cairn::TIndexDefinition;
using cairn::TIndexDescriptor;

namespace {

// The length is passed along because a string_view need not end in a null character.
QString Text(std::string_view s) {
  return QString::fromLatin1(s.data(), qsizetype(s.size()));
}

// Blanks around a name and its case do not count, so "WWL " and "wwl" are the same name.
bool SameName(std::string_view a, std::string_view b) {
  return Text(a).trimmed().compare(Text(b).trimmed(), Qt::CaseInsensitive) == 0;
}

// Damage the engine reports while opening: the corruption codes, a BLOB
// chain that ends early, and a file of the table missing beside its data
// file.
bool IsDamage(const ECairnEngineError& e, bool tableExists) {
  // The upper byte of the code selects the corruption group: 0x2301 >> 8 is 0x23, so 0x2300 to
  // 0x23FF all count. A file not found is damage only while the table exists; without the table
  // there is nothing to repair.
  const auto code = static_cast<int>(e.Code());
  return (code >> 8) == 0x23 || e.Code() == cairn::CAIRN_ENDOFBLOB ||
         (tableExists && e.Code() == cairn::CAIRN_OSENOENT);
}

// The program's definition of an index with the field numbers of the table
// as it is (nullopt: a field is missing, named in `missing`).
std::optional<TIndexDefinition> DefinitionOf(const TTableIndexDef& index,
                                             const std::vector<TFieldDescriptor>& fields,
                                             QString& missing) {
  TIndexDefinition d;
  d.Name = std::string(index.Name);
  d.Unique = index.Primary || index.Unique;
  d.CaseInsensitive = index.CaseInsensitive;
  for (std::string_view name : index.FieldNames) {
    const TFieldDescriptor* found = nullptr;
    for (const TFieldDescriptor& f : fields)
      if (SameName(f.Name, name)) found = &f;
    if (found == nullptr) {
      missing = Text(name);
      return std::nullopt;
    }
    // This is the number the table itself gives the field, not its place in the program's
    // definition, so an existing table with its fields in another order still gets the right
    // index.
    d.Fields.push_back(static_cast<std::int16_t>(found->Number));
  }
  return d;
}

// Fields are compared position by position, so an index on WWL, Call does not match one on Call,
// WWL, and a descending field does not match either. The name is left out; the caller compares it
// for secondary indexes.
bool Matches(const TIndexDescriptor& have, const TIndexDefinition& want) {
  if ((have.Unique != 0) != want.Unique || (have.CaseInsensitive != 0) != want.CaseInsensitive ||
      have.FieldCount != want.Fields.size())
    return false;
  for (std::size_t i = 0; i < want.Fields.size(); ++i)
    if (have.Fields[i] != want.Fields[i] || have.Descending[i] != 0) return false;
  return true;
}

// An index on Call and WWL that is primary and case-insensitive reads "Call, WWL, unique, ignoring
// case".
QString Describe(const TTableIndexDef& index) {
  QStringList names;
  for (std::string_view n : index.FieldNames) names << Text(n);
  QString text = names.join(", ");
  if (index.Primary || index.Unique) text += ", unique";
  if (index.CaseInsensitive) text += ", ignoring case";
  return text;
}

// What differs between the table's indexes and the program's; empty when
// nothing does.
QString IndexDifferences(const cairn::TIndexFile& index, const TTableDef& def,
                         const std::vector<TFieldDescriptor>& fields) {
  // Differences are collected rather than stopping at the first, so the user sees them together.
  // Descriptor 0 is the primary index; the secondary ones run from 1 to SecondaryCount().
  QStringList differences;
  bool primaryDefined = false;
  int secondaries = 0;
  for (const TTableIndexDef& wanted : def.Indexes) {
    QString missing;
    std::optional<TIndexDefinition> want = DefinitionOf(wanted, fields, missing);
    if (!want) {
      differences << QString("it has no field %1").arg(missing);
      continue;
    }
    if (wanted.Primary) {
      primaryDefined = true;
      if (index.IsDefaultPrimary() || !Matches(index.IndexDescriptor(0), *want))
        differences << QString("its primary index is not (%1)").arg(Describe(wanted));
      continue;
    }
    ++secondaries;
    bool found = false;
    // Name and structure must both agree: an index with the right name on other fields is reported
    // as missing.
    for (int i = 1; i <= index.SecondaryCount() && !found; ++i)
      found = SameName(index.IndexDescriptor(i).Name, wanted.Name) &&
              Matches(index.IndexDescriptor(i), *want);
    if (!found)
      differences
          << QString("its index %1 (%2) is missing").arg(Text(wanted.Name), Describe(wanted));
  }
  // A definition without a primary index expects the engine's default one, the record number.
  if (!primaryDefined && !index.IsDefaultPrimary())
    differences << "its primary index is not the record number";
  // Only the counts are compared. With one secondary index defined and three present this reports
  // 2; a foreign index standing in place of a missing one shows up just as the missing one.
  if (index.SecondaryCount() > secondaries)
    differences << QString("it has %1 indexes the program does not define")
                       .arg(index.SecondaryCount() - secondaries);
  return differences.join("; ");
}

// Returns at the first fault. Fault starts as Damaged, which fits a failed open and a failed
// verification; the index comparison is the one step that changes it.
std::optional<TTableProblem> CheckTable(TDataDirectory& directory, const TTableDef& def,
                                        const TTableCheckOptions& options) {
  const std::string name(def.Name);
  if (!directory.TableExists(name)) return std::nullopt;
  TTableProblem problem;
  problem.Table = Text(def.Name);
  TDataCursor cursor(&directory);
  cursor.SetTableName(name);
  try {
    cursor.Open();
  } catch (const ECairnEngineError& e) {
    // Anything else (in use, no access) is not for a repair; the table's
    // own open reports it.
    if (!IsDamage(e, true)) {
      // The rethrown exception also leaves CheckProgramTables, so the tables after this one are
      // not checked and problems already found are not returned.
      if (options.RaiseOtherFailures) throw;
      return std::nullopt;
    }
    problem.Detail = e.Code() == cairn::CAIRN_OSENOENT
                         ? QString("one of its files is missing (%1)").arg(ErrorText(e.what()))
                         : ErrorText(e.what());
    return problem;
  }
  cairn::TCursorTable& table = *cursor.Table();
  problem.Detail = IndexDifferences(table.Index(), def, table.Data().Fields());
  if (!problem.Detail.isEmpty()) {
    problem.Fault = TTableFault::WrongIndexes;
    return problem;
  }
  // Reached only when the indexes match, so a table with wrong indexes is reported without the
  // long walk through its records.
  if (options.Verify) {
    cairn::TVerifyReport report = cairn::VerifyTable(cursor);
    if (!report.Clean()) {
      problem.Detail = ErrorText(report.Text().c_str()).trimmed();
      return problem;
    }
  }
  return std::nullopt;
}

// Writes what a repair removed beside the table; the file's path, or empty
// when it could not be written (the report still lists everything).
QString SaveLost(const TDataDirectory& directory, const TTableRepairResult& result) {
  const QString dir = QFile::decodeName(directory.Directory().c_str());
  const QString path = QDir(dir).filePath(
      QString("%1-removed-%2.txt")
          .arg(result.Table, QDateTime::currentDateTime().toString("yyyyMMdd-hhmmss")));
  // QSaveFile writes to a temporary file and puts it in place at commit(), so a failed write
  // leaves no half-finished list under the final name.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return QString();
  const QByteArray text = (result.Lost.join("\n") + "\n").toUtf8();
  if (file.write(text) != text.size() || !file.commit()) return QString();
  return path;
}

// The comparison is exact, case included. That works for names from CheckTable, which fills them
// from the same definitions; another name gives nullptr.
const TTableDef* DefinitionNamed(const QString& table) {
  for (const TTableDef* def : {&QSOTableDef(), &LibraryTableDef()})
    if (Text(def->Name) == table) return def;
  return nullptr;
}

}  // namespace

std::vector<TTableProblem> CheckProgramTables(TDataDirectory& directory,
                                              const TTableCheckOptions& options) {
  std::vector<TTableProblem> problems;
  for (const TTableDef* def : {&QSOTableDef(), &LibraryTableDef()})
    if (std::optional<TTableProblem> p = CheckTable(directory, *def, options))
      problems.push_back(std::move(*p));
  return problems;
}

// A table that opens gets one engine repair. One kept shut by damage gets two: the first without
// index definitions, to make its fields readable, the second with them. Actions and Lost gather
// the output of both, and what was collected before an exception stays in the result beside Error.
TTableRepairResult RepairProgramTable(TDataDirectory& directory, const TTableDef& def) {
  TTableRepairResult result;
  result.Table = Text(def.Name);
  try {
    cairn::TRepairOptions options;
    // The field numbers are those of the table as it is; reading them needs
    // the table open, which a table whose files the engine refuses is not:
    // its repair first makes it open, the definitions come after.
    std::vector<TFieldDescriptor> fields;
    // The cursor lives only inside this block, because the repair below needs the table to itself.
    // If Open throws, the cursor is destroyed before the handler runs its own repair.
    try {
      TDataCursor cursor(&directory);
      cursor.SetTableName(std::string(def.Name));
      cursor.SetReadOnly(true);
      cursor.Open();
      fields = cursor.Table()->Data().Fields();
    } catch (const ECairnEngineError& e) {
      // Failures other than damage go on to the outer handler and end up in Error, with the table
      // untouched by a repair.
      if (!IsDamage(e, directory.TableExists(std::string(def.Name)))) throw;
      cairn::TRepairReport first = cairn::RepairTable(directory, std::string(def.Name));
      for (const std::string& a : first.Actions) result.Actions << ErrorText(a.c_str());
      for (const cairn::TRepairDrop& d : first.Dropped)
        result.Lost << ErrorText((d.What + ": " + d.Record).c_str());
      TDataCursor cursor(&directory);
      cursor.SetTableName(std::string(def.Name));
      cursor.SetReadOnly(true);
      cursor.Open();
      fields = cursor.Table()->Data().Fields();
    }
    // The definitions replace whatever indexes the table has now. When the program defines no
    // primary index, Primary keeps its default value.
    options.Indexes = cairn::TRepairIndexes{};
    for (const TTableIndexDef& index : def.Indexes) {
      QString missing;
      std::optional<TIndexDefinition> d = DefinitionOf(index, fields, missing);
      // One missing field gives up the repair with the program's indexes; the outer handler turns
      // the exception into Error.
      if (!d)
        throw std::runtime_error(
            QString("the table %1 has no field %2").arg(result.Table, missing).toStdString());
      if (index.Primary)
        options.Indexes->Primary = std::move(*d);
      else
        options.Indexes->Secondary.push_back(std::move(*d));
    }
    cairn::TRepairReport report = cairn::RepairTable(directory, std::string(def.Name), options);
    for (const std::string& a : report.Actions) result.Actions << ErrorText(a.c_str());
    for (const cairn::TRepairDrop& d : report.Dropped)
      result.Lost << ErrorText((d.What + ": " + d.Record).c_str());
  } catch (const std::exception& e) {
    result.Error = ErrorText(e.what());
  }
  // Placed after the handler so that rows removed by a first repair are saved even when the second
  // one fails.
  if (!result.Lost.isEmpty()) result.LostFile = SaveLost(directory, result);
  return result;
}

std::vector<TTableRepairResult> RepairProgramTables(TDataDirectory& directory,
                                                    const std::vector<TTableProblem>& problems) {
  // A problem whose table name is unknown is skipped without a result, so the results can be fewer
  // than the problems and must not be paired with them by position.
  std::vector<TTableRepairResult> results;
  for (const TTableProblem& p : problems) {
    const TTableDef* def = DefinitionNamed(p.Table);
    if (def != nullptr) results.push_back(RepairProgramTable(directory, *def));
  }
  return results;
}

QString RepairOfferText(const std::vector<TTableProblem>& problems) {
  QStringList lines;
  for (const TTableProblem& p : problems) {
    if (p.Fault == TTableFault::WrongIndexes)
      lines << QString(
                   "The table %1 does not have the program's indexes (%2), perhaps because "
                   "its index file was lost.")
                   .arg(p.Table, p.Detail);
    else
      lines << QString("The table %1 is damaged: %2").arg(p.Table, p.Detail);
  }
  // The explanation follows once after the list of tables. It is added for an empty list too, so
  // callers should ask only when there are problems.
  lines << ""
        << "A repair rebuilds the table's headers and indexes from its rows. A row that a "
           "unique index refuses, or a memo that cannot be read, is removed and listed, so "
           "that it can be entered again.";
  return lines.join("\n");
}

QString RepairReportText(const std::vector<TTableRepairResult>& results) {
  QStringList paragraphs;
  for (const TTableRepairResult& r : results) {
    QStringList lines;
    if (r.Failed()) {
      // Both texts go into a single arg() call, so a "%1" inside an engine message is not taken
      // for a placeholder.
      lines << QString("The table %1 could not be repaired: %2").arg(r.Table, r.Error);
    } else {
      lines << QString("The table %1 was repaired.").arg(r.Table);
      if (r.Lost.isEmpty())
        lines << "Nothing was lost.";
      else
        lines << QString("Removed (%1):").arg(r.Lost.size());
      for (const QString& l : r.Lost) lines << "  " + l;
      // LostFile is empty when saving failed although rows were removed; the list above is then
      // the user's only record of them.
      if (!r.LostFile.isEmpty())
        lines << QString("The removed rows and memos are saved in %1.")
                     .arg(QDir::toNativeSeparators(r.LostFile));
    }
    paragraphs << lines.join("\n");
  }
  return paragraphs.join("\n\n");
}

}  // namespace morvast
