/*
 * Runs INSERT, UPDATE and DELETE against one target table, and the statements that start, commit
 * or roll back a transaction. Prepare must come before Execute: it opens the target's database and
 * cursor, prepares the source of an INSERT from a SELECT, resolves the column list and type-checks
 * the expressions. UPDATE and DELETE first collect the physical numbers of the matching rows,
 * through an index range where the condition allows one, and change the rows afterwards. RunRows
 * is the shared loop for progress, interval commits and rollback. INSERT and UPDATE both put their
 * values into a record buffer through StoreColumnValue, matched to columns by position.
 */
#include "db/sql/dml_execute.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>

#include "db/base/errors.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/field_values.h"
#include "db/expressions/evaluate.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/node_value.h"
#include "db/expressions/type_check.h"
#include "db/sql/select_run.h"
#include "db/types/value_convert.h"

namespace cairn {
namespace {

// Being noreturn, it ends a branch by itself: ResolveTargetColumns dereferences its found field
// right after the check that calls this.
[[noreturn]] void Fail(const std::string& message) {
  TErrorContext context;
  context.Detail = message;
  RaiseEngineError(CAIRN_SQLPARSE, context);
}

bool IsConstant(const TExpToken& node) {
  return node.NodeClass == ncConstant;
}

// The part of a path-like directory text that names it, for comparing
// database directories.
std::string DatabaseText(const TDataDirectory& database) {
  return database.Directory().empty() ? database.DatabaseName() : database.Directory();
}

}  // namespace

// Resolves column names of the values and the WHERE condition to the
// target's fields; a correlation name must be the target's (or its table
// name).
class TDmlStatement::TResolver : public TExpressionResolver {
 public:
  TResolver(const TSourceTable& target, const std::vector<TFieldDescriptor>& fields)
      : target_(target), fields_(fields) {}
  // An empty correlation name matches the target. Fields that are not stored are passed over, so
  // an expression naming one stays unresolved and gives false.
  bool ResolveColumn(TExpToken& column) override {
    if (!column.CorrelationName.empty() &&
        !SqlSameText(column.CorrelationName, target_.CorrelationName) &&
        !SqlSameText(column.CorrelationName, target_.TableName))
      return false;
    for (const TFieldDescriptor& f : fields_) {
      if (f.IsStored() && SqlSameText(f.Name, column.ColumnName)) {
        TFieldResolver::ResolveField(f, column);
        column.SourceTable = const_cast<TSourceTable*>(&target_);
        return true;
      }
    }
    return false;
  }

 private:
  const TSourceTable& target_;
  const std::vector<TFieldDescriptor>& fields_;
};

// The state of one run: the checked and compiled trees and the value
// source the getter reads records with.
struct TDmlStatement::TRun {
  std::vector<TExpTree> Values;  // compiled, in target-column order
  TExpTree Where;                // type-checked (for the index analysis)
  TExpTree CompiledWhere;
  // Env.Context and the compiled trees take a raw pointer to this object, so it has to live as
  // long as they are evaluated; keeping all of them in one TRun ensures that.
  std::unique_ptr<TRecordValueSource> Source;
  TEvaluationEnv Env;
};

TDmlStatement::TDmlStatement(TDataQuery& query, TDataDirectory& database)
    : query_(query), database_(database) {}

// Works after a Prepare that failed halfway as well: each part is released only if it was opened.
// The target database is closed last because the cursor was opened on it.
TDmlStatement::~TDmlStatement() {
  // The source query's cursors go before the target's.
  source_.reset();
  if (cursor_) {
    // An exception leaving a destructor would end the process, so a failing Close is swallowed
    // here.
    try {
      cursor_->Close();
    } catch (...) {
      // Closing cannot be reported from here; the table object goes with
      // the database below.
    }
    cursor_.reset();
  }
  if (targetDatabase_) database_.Session().CloseDatabase(targetDatabase_);
}

// Multi-table UPDATE and DELETE are refused before anything is opened. The steps after that depend
// on each other: the column list needs the open cursor's fields and, for a SELECT source, its
// result fields, and the type check needs the resolved columns.
void TDmlStatement::Prepare() {
  if ((query_.Kind == skUpdate || query_.Kind == skDelete) &&
      (query_.SourceTables.size() > 1 || !query_.Joins.empty()))
    Fail(std::string(query_.Kind == skUpdate ? "UPDATE" : "DELETE") +
         " over more than one table cannot be run: join execution is not available");
  const TSourceTable& target = *query_.SourceTables.front();

  // The target's database: the statement's own, or the directory a path
  // named, opened as a database of the same session.
  const std::string directory = target.InMemory ? std::string() : target.Database;
  targetDatabase_ = database_.Session().OpenDatabase(
      target.InMemory ? std::string(kMemoryDatabaseName) : target.Database, directory);
  cursor_ = std::make_unique<TDataCursor>(targetDatabase_);
  cursor_->SetTableName(target.TableName);
  cursor_->SetExclusive(target.Exclusive);
  cursor_->Open();

  if (query_.Kind == skInsert && !query_.SubQueries.empty()) {
    // The source's rows are taken in memory and complete before the first
    // insert, never through a live view of its table.
    TDataQuery& source = *query_.SubQueries.front();
    source.RequestLive = false;
    source_ = std::make_unique<TSelectRun>(database_.Session(), source,
                                           TSelectRunOptions{.Materialise = false});
    source_->Prepare();
  }

  // After this call UpdateFields[i] describes the column that receives value i, and CheckTrees
  // relies on that. The null run means check only, so errors in the statement show up at Prepare
  // without compiling anything.
  ResolveTargetColumns();
  CheckTrees(nullptr);
}

// Replaces the statement's column list by one entry for each target column, carrying field number,
// type and size from the open table. A "*" is expanded in place to the stored fields, except in an
// UPDATE, where it is an error.
void TDmlStatement::ResolveTargetColumns() {
  const TSourceTable& target = *query_.SourceTables.front();
  // The new list is built aside and moved in at the end, because the loop below still walks the
  // old one and a failure must leave that intact.
  std::vector<std::unique_ptr<TUpdateField>> resolved;
  auto add = [&](const TFieldDescriptor& f, const TUpdateField* as) {
    auto field = std::make_unique<TUpdateField>();
    if (as) {
      field->CorrelationName = as->CorrelationName;
      field->ColumnName = as->ColumnName;
      field->Text = as->Text;
    } else {
      field->ColumnName = f.Name;
      field->Text = f.Name;
    }
    field->FieldNo = f.Number;
    field->StoredName = f.Name;
    field->DataType = f.Type;
    field->SubType = f.SubType;
    field->Size = f.Size;
    field->Scale = f.Scale;
    TExpToken* node = NewExpToken(ncColumn, ecNone, f.Name);
    node->ColumnName = f.Name;
    TFieldResolver::ResolveField(f, *node);
    node->SourceTable = const_cast<TSourceTable*>(&target);
    field->ColumnNode.reset(node);
    resolved.push_back(std::move(field));
  };
  auto allColumns = [&] {
    for (const TFieldDescriptor& f : cursor_->Fields())
      if (f.IsStored()) add(f, nullptr);
  };
  // INSERT INTO t VALUES (...) without a column list means all stored fields in table order. A
  // DELETE gets the same list here but is exempt from the count check below.
  if (query_.UpdateFields.empty()) allColumns();
  for (const auto& item : query_.UpdateFields) {
    if (item->ColumnName == "*") {
      if (query_.Kind == skUpdate)
        Fail("Invalid column name '*' or table correlation name '" + item->CorrelationName +
             "' specified in table columns");
      allColumns();
      continue;
    }
    const TFieldDescriptor* found = nullptr;
    for (const TFieldDescriptor& f : cursor_->Fields())
      if (f.IsStored() && SqlSameText(f.Name, item->ColumnName)) found = &f;
    if (!found)
      Fail("Invalid column name '" + item->ColumnName + "' or table correlation name '" +
           item->CorrelationName + "' specified in table columns");
    add(*found, item.get());
  }
  // Values and columns are paired by index from here on, so the counts must agree: a table with
  // three stored fields and no column list refuses two values. For a SELECT source the number of
  // result columns counts.
  const std::size_t values = source_ ? source_->ResultFields().size() : query_.UpdateValues.size();
  if (query_.Kind != skDelete && resolved.size() != values)
    Fail("The number of values must match the number of table columns");
  query_.UpdateFields = std::move(resolved);
}

// Called with null from Prepare to check, and with a run from Execute to check again and compile.
// Compiling reads Context and Getter from run->Env, so Execute must fill these in first.
void TDmlStatement::CheckTrees(TRun* run) {
  const TSourceTable& target = *query_.SourceTables.front();
  TResolver resolver(target, cursor_->Fields());
  const TSqlLocaleId locale = TSqlLocaleId(cursor_->LocaleId());

  for (std::size_t i = 0; i < query_.UpdateValues.size(); ++i) {
    const TUpdateValue& value = *query_.UpdateValues[i];
    const TUpdateField& column = *query_.UpdateFields[i];
    // Type checking and the date conversion below change the tree, so they work on a copy. The
    // statement's own tree stays as parsed and can be checked again by the next Execute.
    TExpTree tree(CopyTree(value.Expression.get()));
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    // The values of an INSERT have no current row to read from, so they get no resolver for column
    // names. Those of an UPDATE may refer to the target's columns.
    options.Resolver = query_.Kind == skInsert ? nullptr : &resolver;
    options.Context = query_.Kind == skInsert ? "insert values" : "update values";
    TypeCheck(tree, options);

    // The constant check: a literal or a bound parameter of another type
    // than its column.
    if (IsConstant(*tree) && tree->DataType != dtUntyped && !tree->IsNull &&
        tree->DataType != column.DataType) {
      const TSqlType columnType =
          MakeType(column.DataType, column.SubType,
                   column.DataType == dtString ? column.Size + 1 : 0, column.Scale);
      // A string constant for a date, time or timestamp column is converted once here and replaces
      // the constant in the tree, so the compiled value already has the column's type. A string
      // that does not convert fails before any row is touched.
      if (IsDateLike(column.DataType) && tree->DataType == dtString) {
        TSqlValue converted;
        if (!ConvertValue(NodeValue(*tree), columnType, converted))
          Fail("Date, time, or timestamp expression expected, instead found '" + value.Text +
               "' in update values");
        SetNodeValue(*tree, converted);
      }
      if (!AssignmentCompatible(NodeType(*tree), columnType, true))
        Fail("Type mismatch between column '" + column.StoredName + "' and constant '" +
             value.Text + "' in update values");
    }
    if (run) {
      TCompileOptions compile;
      compile.Locale = locale;
      compile.Context = run->Env.Context;
      compile.Getter = run->Env.Getter;
      run->Values.push_back(Compile(tree.get(), compile));
    }
  }

  if (query_.HasWhere && query_.Where) {
    TExpTree where(CopyTree(query_.Where.get()));
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    options.Resolver = &resolver;
    options.Context = "WHERE clause";
    TypeCheck(where, options);
    if (run) {
      TCompileOptions compile;
      compile.Locale = locale;
      compile.Context = run->Env.Context;
      compile.Getter = run->Env.Getter;
      run->CompiledWhere = Compile(where.get(), compile);
      run->Where = std::move(where);
    }
  }
}

// Rows between commits when the statement names no interval: as many records as fit twice into the
// table data buffer, at least 1 and at most the buffer count. With a buffer size of 1,000,000,
// records of 400 bytes and a count limit of 8,192 that is 2,000,000 / 400 = 5,000; records of 100
// bytes would give 20,000 and are held to 8,192.
std::int32_t TDmlStatement::DefaultCommitInterval() const {
  const TEngineSettings& settings = database_.Engine().Settings();
  // A record size of at least 1 keeps the division below defined.
  const std::int64_t size = std::max<std::int64_t>(1, cursor_->RecordSize());
  const std::int64_t bySize = 2 * std::int64_t(settings.MaxTableDataBufferSize) / size;
  return std::int32_t(
      std::max<std::int64_t>(1, std::min<std::int64_t>(bySize, settings.MaxTableDataBufferCount)));
}

void TDmlStatement::AssignValues(TRun& run, std::uint8_t* buffer) {
  for (std::size_t i = 0; i < run.Values.size(); ++i) {
    // Each value is evaluated with its own copy of the environment, so nothing one evaluation
    // changes in it reaches the next.
    TEvaluationEnv env = run.Env;
    StoreColumnValue(i, EvaluateValue(*run.Values[i], env), query_.UpdateValues[i]->Text, buffer);
  }
}

// Writes one value into the record buffer; index selects the column and text is used only in the
// error message. Nothing reaches the table until the caller posts the buffer.
void TDmlStatement::StoreColumnValue(std::size_t index, const TSqlValue& value,
                                     const std::string& text, std::uint8_t* buffer) {
  const bool insert = query_.Kind == skInsert;
  const TUpdateField& column = *query_.UpdateFields[index];
  const std::uint16_t no = std::uint16_t(column.FieldNo);
  // Blob contents go through the cursor's blob calls instead of SetField. The old contents are cut
  // to nothing first, so a shorter value leaves no tail behind, and a NULL ends up as an empty
  // blob. On failure the blob is closed here; on success it is left open for the post that
  // follows.
  if (column.DataType == dtBlob) {
    cursor_->OpenBlob(no, buffer, TBlobOpenMode::ReadWrite);
    try {
      cursor_->TruncateBlob(no, buffer, 0);
      if (!value.Null) {
        std::string bytes;
        if (value.Type.DataType == dtBlob || IsStringLike(value.Type) ||
            IsBytesType(value.Type.DataType))
          bytes = value.Bytes;
        else
          bytes = ValueToText(value);
        if (!bytes.empty()) cursor_->WriteBlob(no, buffer, 0, bytes.size(), bytes.data());
      }
    } catch (...) {
      cursor_->CloseBlob(no, buffer, true);
      throw;
    }
    return;
  }
  if (value.Null) {
    cursor_->SetField(no, buffer, nullptr, 0);
    return;
  }
  const TSqlType type = MakeType(
      column.DataType, column.SubType,
      column.DataType == dtString ? column.Size + 1 : std::int32_t(column.Size), column.Scale);
  TSqlValue converted;
  // A value that already has the column's type skips the conversion.
  const bool same = value.Type.DataType == column.DataType;
  if (!same && !ConvertValue(value, type, converted))
    Fail("Type mismatch between column " + column.StoredName + " and constant value " + text +
         " in " + (insert ? "INSERT" : "UPDATE") + " statement");
  const TSqlValue& stored = same ? value : converted;
  if (column.DataType == dtString) {
    // SetField cuts the text to the field and applies its rules.
    cursor_->SetField(no, buffer, stored.Bytes.data(), stored.Bytes.size());
  } else {
    std::size_t size = column.DataType == dtBytes || column.DataType == dtVarBytes
                           ? std::size_t(column.Size)
                           : std::size_t(NaturalSize(column.DataType));
    // At least one byte is allocated so that data() points at real storage even for size 0; a null
    // pointer is what the NULL branch above passes to SetField.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 1));
    ValueToBytes(stored, bytes.data(), size);
    cursor_->SetField(no, buffer, bytes.data(), size);
  }
}

// Needs a successful Prepare, as the cursor is used without a check. An INSERT from a SELECT
// leaves before CheckTrees, since its values come from result rows and not from expressions.
std::int32_t TDmlStatement::Execute(const TDmlProgress& progress, int progressStep) {
  TRun run;
  run.Source = std::make_unique<TRecordValueSource>(
      cursor_->Fields(), [this](const TFieldDescriptor& f, const std::uint8_t* r) {
        return cursor_->Table() ? cursor_->Table()->ReadBlobValue(f, r) : std::string();
      });
  run.Env.Context = run.Source.get();
  run.Env.Getter = &TRecordValueSource::Getter;
  run.Env.Locale = TSqlLocaleId(cursor_->LocaleId());
  // Drop what an earlier run left on the cursor.
  cursor_->FreeFilter(nullptr);
  cursor_->CancelRange();
  if (source_) return ExecuteInsertSelect(progress, progressStep);
  CheckTrees(&run);
  if (query_.Kind == skInsert) return ExecuteInsert(run);
  return ExecuteChange(run, progress, progressStep);
}

// A single row goes straight to the post, without RunRows: no transaction is started here, no
// interval applies and no progress is reported.
std::int32_t TDmlStatement::ExecuteInsert(TRun& run) {
  std::vector<std::uint8_t> buffer(cursor_->RecordSize());
  cursor_->InitRecord(buffer.data());
  try {
    AssignValues(run, buffer.data());
    cursor_->PostInsert(buffer.data(), {});
  } catch (...) {
    // The assignments may already have opened and written blobs for this buffer, so these changes
    // are dropped before the error goes on.
    cursor_->DiscardBlobChanges(buffer.data());
    throw;
  }
  return 1;
}

std::int32_t TDmlStatement::ExecuteInsertSelect(const TDmlProgress& progress, int progressStep) {
  // The source and its sub-selects run to the end first.
  source_->Execute();
  const std::vector<TFieldDescriptor>& columns = source_->ResultFields();
  std::vector<std::uint8_t> buffer(cursor_->RecordSize());
  // The source is complete by now, so the row count is known for the progress events, and rows
  // inserted here cannot feed back into a SELECT on the same table.
  return RunRows(source_->RowCount(), 0, progress, progressStep, [&](std::size_t k) {
    // One buffer serves all rows; initialising it each time keeps values of the previous row out
    // of columns the statement does not name.
    cursor_->InitRecord(buffer.data());
    try {
      for (std::size_t c = 0; c < columns.size(); ++c)
        StoreColumnValue(c, source_->RowValue(k, int(c)), columns[c].Name, buffer.data());
      cursor_->PostInsert(buffer.data(), {});
    } catch (...) {
      cursor_->DiscardBlobChanges(buffer.data());
      throw;
    }
    return true;
  });
}

namespace {

// The progress events of a statement over n rows: before row k, the part
// done (k + base rows of n) in percent, each time it has risen by the step
// since the last event; 100 at the end unless that was the last one.
class TRowProgress {
 public:
  TRowProgress(const TDmlProgress& progress, int step, std::size_t n, int base)
      : progress_(progress), step_(step), n_(n), base_(base) {}
  // False when the handler asked to stop.
  bool Before(std::size_t k) {
    if (!progress_) return true;
    // With n = 40, step 25 and base 0, events come before rows k = 10, 20 and 30 as 25, 50 and 75,
    // and Finish adds 100. With base 1 they come at k = 9, 19, 29 and 39, the last being 100
    // already, so Finish stays silent. No division by zero arises, as an empty statement never
    // gets here.
    const int p = int(std::lround(double(k + std::size_t(base_)) / double(n_) * 100.0));
    if (p < last_ + step_) return true;
    bool aborted = false;
    progress_(p, &aborted);
    last_ = p;
    reported_ = true;
    return !aborted;
  }
  void Finish() {
    // The abort flag is ignored because the work is already done by this point.
    if (!progress_ || (reported_ && last_ == 100)) return;
    bool ignored = false;
    progress_(100, &ignored);
  }

 private:
  const TDmlProgress& progress_;
  int step_;
  std::size_t n_;
  int base_;
  int last_ = 0;
  bool reported_ = false;
};

}  // namespace

// Calls row for 0 to n - 1 and returns how many calls gave true; a row that gives false is skipped
// and not counted. A transaction is started only if none is running, and only such an own
// transaction is ended here: a caller's transaction stays open after success, a stop or a failure.
std::int32_t TDmlStatement::RunRows(std::size_t n, int progressBase, const TDmlProgress& progress,
                                    int progressStep, const std::function<bool(std::size_t)>& row) {
  TDataDirectory& database = *targetDatabase_;
  const bool ownTransaction = !database.InTransaction();
  std::int32_t interval = query_.CommitIntervalGiven ? query_.CommitInterval : 0;
  if (ownTransaction && !query_.CommitIntervalGiven) interval = DefaultCommitInterval();
  // Inside a caller's transaction, interval commits happen only when the statement names an
  // interval itself. An interval of 0 or less turns them off.
  const bool intervalCommits = interval > 0 && (ownTransaction || query_.CommitIntervalGiven);
  if (ownTransaction) database.StartTransaction({cursor_->TableName()});

  std::int32_t count = 0;
  bool aborted = false;
  TRowProgress steps(progress, progressStep, n, progressBase);
  try {
    for (std::size_t k = 0; k < n; ++k) {
      if (!steps.Before(k)) {
        aborted = true;
        break;
      }
      if (!row(k)) continue;
      ++count;
      // The count of changed rows decides, not k. With an interval of 3 and 7 changed rows,
      // commits follow rows 3 and 6, and the final commit covers row 7. Rows committed this way
      // survive a later stop or failure, since the rollback reaches back only to the last commit.
      if (intervalCommits && count % interval == 0) database.Commit(query_.CommitFlush, false);
    }
    if (aborted) {
      if (ownTransaction) database.Rollback();
    } else {
      if (ownTransaction) database.Commit(query_.CommitFlush, true);
      // Comes after the commit, so a handler told 100 finds the changes committed if the
      // transaction was this statement's own.
      steps.Finish();
    }
  } catch (...) {
    // The transaction may be over already, for instance when the progress handler throws from the
    // final event after the commit.
    if (ownTransaction && database.InTransaction()) {
      try {
        database.Rollback();
      } catch (...) {
        // The statement's failure is the one reported.
      }
    }
    throw;
  }
  return count;
}

// ---- Finding the rows ----

namespace {

// A condition term "column op constant" on a target column.
struct TTerm {
  std::uint16_t Field = 0;
  std::uint8_t Op = ecNone;  // ecEqual, ecGreater..., ecBetween
  const TExpToken* Low = nullptr;
  const TExpToken* High = nullptr;
};

// Turns the operator round for swapped operands: 5 < Age is collected as Age > 5. Equality reads
// the same both ways and is returned as it is.
std::uint8_t Mirror(std::uint8_t op) {
  switch (op) {
    case ecGreater:
      return ecLess;
    case ecLess:
      return ecGreater;
    case ecGreaterEqual:
      return ecLessEqual;
    case ecLessEqual:
      return ecGreaterEqual;
    default:
      return op;
  }
}

// A NULL or untyped constant gives no key value to search with, so its term is left to the
// evaluated condition.
bool UsableConstant(const TExpToken* n) {
  return n && n->NodeClass == ncConstant && !n->IsNull && n->DataType != dtUntyped;
}

// Descends through AND only, so each collected term must hold for the whole condition to hold. An
// OR, a NOT or any other form adds no term, which makes the range wider but never loses a row.
void CollectTerms(const TExpToken* n, std::vector<TTerm>& terms) {
  if (!n) return;
  if (n->NodeClass == ncBinary && n->Code == ecAnd) {
    CollectTerms(n->Left, terms);
    CollectTerms(n->Right, terms);
    return;
  }
  // The test relies on the comparison codes lying together between ecEqual and ecLessEqual.
  // Not-equal is left out because it bounds nothing, and case-insensitive comparisons because they
  // match several spellings that one key value does not cover.
  if (n->NodeClass == ncBinary && n->Code >= ecEqual && n->Code <= ecLessEqual &&
      n->Code != ecNotEqual && !n->CaseInsensitive) {
    const TExpToken* column = n->Left;
    const TExpToken* constant = n->Right;
    std::uint8_t op = n->Code;
    if (column && column->NodeClass != ncColumn) {
      std::swap(column, constant);
      op = Mirror(op);
    }
    if (column && column->NodeClass == ncColumn && column->ColumnNo > 0 && UsableConstant(constant))
      terms.push_back({column->ColumnNo, op, constant, constant});
    return;
  }
  if (n->NodeClass == ncPredicate && n->Code == ecBetween && n->Args.size() == 3 &&
      n->Args[0]->NodeClass == ncColumn && n->Args[0]->ColumnNo > 0 && UsableConstant(n->Args[1]) &&
      UsableConstant(n->Args[2]) && !n->CaseInsensitive)
    terms.push_back({n->Args[0]->ColumnNo, ecBetween, n->Args[1], n->Args[2]});
}

// Whether a constant can bound a field of this type in a key: same type
// class, so the bound orders as the condition does.
bool BoundCompatible(const TFieldDescriptor& f, const TExpToken& c) {
  if (f.Type == dtString) return c.DataType == dtString && f.SubType != stWideChar;
  // A constant of another class, such as a float against an integer column, is rejected. That
  // costs only speed: the term takes no part in the range, but FindRows still evaluates it.
  if (IsIntegerType(f.Type)) return IsIntegerType(c.DataType);
  return f.Type == c.DataType &&
         (f.Type == dtDate || f.Type == dtTime || f.Type == dtTimeStamp || f.Type == dtFloat);
}

}  // namespace

// Chooses an index for the WHERE condition and sets a range on the cursor, or returns false with
// the cursor untouched. The range may hold too many rows but must not miss a matching one, because
// FindRows can only filter out what the range delivers.
bool TDmlStatement::SetIndexRange(TRun& run) {
  std::vector<TTerm> terms;
  CollectTerms(run.Where.get(), terms);
  if (terms.empty()) return false;
  const TIndexFile& indexes = cursor_->Table()->Index();
  const bool plainLocale = cursor_->LocaleId() == 0;
  auto fieldOf = [&](std::int16_t no) -> const TFieldDescriptor* {
    for (const TFieldDescriptor& f : cursor_->Fields())
      if (f.Number == std::uint16_t(no)) return &f;
    return nullptr;
  };

  int bestIndex = -1, bestEq = 0;
  bool bestRange = false;
  for (int i = 0; i <= indexes.SecondaryCount(); ++i) {
    const TIndexDescriptor& d = indexes.IndexDescriptor(i);
    if (d.Empty() || d.DescendingOption) continue;
    int eq = 0;
    bool range = false;
    // A key is usable from its first field on: leading fields with an equality are counted, the
    // first one without may add a range, and the walk ends there. Descending fields end it too, as
    // the bounds would run the other way.
    for (int k = 0; k < d.FieldCount; ++k) {
      const TFieldDescriptor* f = d.Fields[k] > 0 ? fieldOf(d.Fields[k]) : nullptr;
      if (!f || d.Descending[k]) break;
      bool haveEq = false, haveRange = false;
      for (const TTerm& t : terms) {
        if (t.Field != f->Number || !BoundCompatible(*f, *t.Low) || !BoundCompatible(*f, *t.High))
          continue;
        if (t.Op == ecEqual) haveEq = true;
        // A range over strings orders as the condition only in a
        // case-sensitive index of a byte-ordered table.
        else if (f->Type != dtString || (plainLocale && !d.CaseInsensitive))
          haveRange = true;
      }
      if (haveEq) {
        ++eq;
        continue;
      }
      range = haveRange;
      break;
    }
    // More equalities win, then a range on the next field; on a tie the earlier index stays. For
    // City = 'Rome' AND Age > 30, an index on City, Age scores one equality plus a range and beats
    // one on City alone, and both beat one on Age.
    if (eq > bestEq || (eq == bestEq && range && !bestRange)) {
      if (eq == 0 && !range) continue;
      bestIndex = i, bestEq = eq, bestRange = range;
    }
  }
  if (bestIndex < 0) return false;

  const TIndexDescriptor& d = indexes.IndexDescriptor(bestIndex);
  std::vector<std::uint8_t> low(cursor_->RecordSize()), high(cursor_->RecordSize());
  cursor_->BlankRecord(low.data());
  cursor_->BlankRecord(high.data());
  auto store = [&](std::uint8_t* record, const TFieldDescriptor& f, const TExpToken& c) {
    TSqlValue value = NodeValue(c);
    if (f.Type == dtString) {
      cursor_->SetField(f.Number, record, value.Bytes.data(), value.Bytes.size());
      return;
    }
    TSqlValue converted;
    if (!ConvertValue(value, FieldSqlType(f), converted)) return;
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(f.PhysicalSize, 8));
    ValueToBytes(converted, bytes.data(), f.PhysicalSize);
    cursor_->SetField(f.Number, record, bytes.data(), f.PhysicalSize);
  };
  // The two sides may use different numbers of key fields. For City = 'Rome' AND Age > 30 on an
  // index of City, Age, the low key is Rome, 30 with two fields, and the high key is Rome with
  // one, so the range ends with the last Rome.
  int lowFields = bestEq, highFields = bestEq;
  for (int k = 0; k <= bestEq && k < d.FieldCount; ++k) {
    const TFieldDescriptor& f = *fieldOf(d.Fields[k]);
    for (const TTerm& t : terms) {
      if (t.Field != f.Number || !BoundCompatible(f, *t.Low) || !BoundCompatible(f, *t.High))
        continue;
      if (k < bestEq) {
        if (t.Op != ecEqual) continue;
        store(low.data(), f, *t.Low);
        store(high.data(), f, *t.Low);
        break;
      }
      if (!bestRange) break;
      // The range field: the tightest bound of each side is not needed, any
      // one bound keeps the set a superset; the first of each side is taken.
      if ((t.Op == ecGreater || t.Op == ecGreaterEqual || t.Op == ecBetween) &&
          lowFields == bestEq) {
        store(low.data(), f, *t.Low);
        lowFields = bestEq + 1;
      }
      if ((t.Op == ecLess || t.Op == ecLessEqual || t.Op == ecBetween) && highFields == bestEq) {
        store(high.data(), f, *t.High);
        highFields = bestEq + 1;
      }
    }
  }
  cursor_->SetIndex(bestIndex);
  // A side without any bound is passed as null with 0 fields and stays open, as the high side does
  // for Age > 30 alone.
  cursor_->SetRange(false, lowFields > 0 ? low.data() : nullptr, lowFields,
                    highFields > 0 ? high.data() : nullptr, highFields);
  lastIndex_ = bestIndex;
  return true;
}

// Returns the physical numbers of all matching rows before any is changed. Changing rows during
// the scan could move them within the index being walked, so that an UPDATE of an indexed column
// might meet the same row twice.
std::vector<std::uint32_t> TDmlStatement::FindRows(TRun& run) {
  // Stays -1 when no index range is used; SetIndexRange sets it otherwise.
  lastIndex_ = -1;
  std::vector<std::uint32_t> slots;
  if (!run.CompiledWhere || !SetIndexRange(run)) cursor_->SetIndex(kNaturalOrder);
  std::vector<std::uint8_t> buffer(cursor_->RecordSize());
  cursor_->SetReadAhead(64);
  cursor_->First();
  while (cursor_->Next(buffer.data()) == CAIRN_NONE) {
    // Natural order walks every slot: deleted records are skipped here.
    if (buffer[0] != 0) continue;
    // The whole condition is evaluated even inside an index range. The range uses only some of the
    // terms and stores the same bound for > as for >=, so it can include rows that do not match.
    if (run.CompiledWhere) {
      TEvaluationEnv env = run.Env;
      env.Record = buffer.data();
      if (!EvaluateCondition(*run.CompiledWhere, env)) continue;
    }
    slots.push_back(cursor_->PhysicalRecordNumber());
  }
  cursor_->SetReadAhead(1);
  if (cursor_->RangeActive()) cursor_->CancelRange();
  if (cursor_->IndexNumber() != kNaturalOrder) cursor_->SetIndex(kNaturalOrder);
  // Natural order: the changes walk the data file forwards.
  std::sort(slots.begin(), slots.end());
  return slots;
}

// ---- UPDATE and DELETE ----

std::int32_t TDmlStatement::ExecuteChange(TRun& run, const TDmlProgress& progress,
                                          int progressStep) {
  // A DELETE of every row, in a transaction of its own, is one change of
  // the whole table when nobody holds a lock on it: the result is the same
  // as deleting row by row, and atomic.
  if (query_.Kind == skDelete && !run.CompiledWhere && !query_.CommitIntervalGiven &&
      !targetDatabase_->InTransaction()) {
    // The progress events are those of the rows one by one, given before
    // the cut, so that a handler that stops the statement still finds every
    // row there.
    std::optional<TRowProgress> steps;
    bool stopped = false;
    const std::optional<std::int64_t> deleted = cursor_->DeleteAllRecords([&](std::int64_t n) {
      steps.emplace(progress, progressStep, std::size_t(n), 1);
      for (std::size_t k = 0; k < std::size_t(n) && !stopped; ++k) stopped = !steps->Before(k);
      return !stopped;
    });
    // Without a result the whole-table delete did not take place, and the statement goes on row by
    // row below.
    if (deleted) {
      if (!stopped) steps->Finish();
      return std::int32_t(*deleted);
    }
  }
  const std::vector<std::uint32_t> slots = FindRows(run);
  std::vector<std::uint8_t> buffer(cursor_->RecordSize()), original;
  return RunRows(slots.size(), 1, progress, progressStep, [&](std::size_t k) {
    // Rows were collected earlier, so one may have been deleted since; it is skipped and not
    // counted.
    if (!cursor_->SetRecordNumber(slots[k])) return false;  // gone meanwhile
    if (query_.Kind == skDelete) {
      cursor_->Delete(nullptr, false);
    } else {
      // The edit compares the record as read with the one stored.
      std::memcpy(buffer.data(), cursor_->CurrentRecord(), buffer.size());
      // A row that cannot be fetched for editing is skipped like one that is gone. After a
      // successful fetch each way out must end the edit, either by the post or by CancelEdit in
      // the handler below.
      const TErrorCode code = cursor_->GetCurrent(buffer.data(), true);
      if (code != CAIRN_NONE) return false;
      try {
        // Values read the row as it was before this update.
        original.assign(buffer.begin(), buffer.end());
        // Expressions read this copy while the results go into buffer. For a row with a = 1 and b
        // = 2, SET a = b, b = a therefore gives a = 2 and b = 1; reading from buffer would give 2
        // for both.
        run.Env.Record = original.data();
        AssignValues(run, buffer.data());
        cursor_->PostUpdate(buffer.data(), {.UnlockAfter = true});
      } catch (...) {
        try {
          cursor_->CancelEdit();
        } catch (...) {
          // The failure of the assignment or post is the one reported.
        }
        throw;
      }
    }
    return true;
  });
}

// ---- Transaction statements ----

void ExecuteTransactionStatement(const TDataQuery& query, TDataDirectory& database) {
  const std::string name = DatabaseText(database);
  // The transaction state is checked before each action, so that a second start, or a commit or
  // rollback without a start, fails with a message naming the database and leaves the state as it
  // was.
  switch (query.Kind) {
    case skStartTransaction: {
      if (database.InTransaction())
        Fail("Transaction already in progress for database '" + name + "'");
      std::vector<std::string> tables;
      for (const TTableRef& t : query.TransactionTables) tables.push_back(t.TableName);
      database.StartTransaction(tables);
      return;
    }
    case skRollback:
      if (!database.InTransaction())
        Fail("Transaction not in progress for database '" + name + "'");
      database.Rollback();
      return;
    case skCommit:
      if (!database.InTransaction())
        Fail("Transaction not in progress for database '" + name + "'");
      database.Commit(query.CommitFlush, true);
      return;
    default:
      Fail("Not a transaction statement");
  }
}

}  // namespace cairn
