/*
 * Runs one SELECT, either as a filter on the single source table (live) or by building result
 * records in memory. Prepare resolves the select list, the clauses and the record layout; Execute
 * then walks the sources, and for each row BuildWork fills a work record that is appended to
 * rows_, dropped as a duplicate or merged into a group. FinishGroups, ApplyHaving, MergeMembers
 * and WriteResult follow in that order, each working on the rows the step before left behind.
 * UNION-like members and IN sub-selects are runs of their own that stay in memory and are executed
 * before the outer rows are read.
 */
#include "db/sql/select_run.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/expressions/expression_info.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/node_value.h"
#include "db/expressions/table_reference.h"
#include "db/storage/index_format.h"
#include "db/types/value_ops.h"

namespace cairn {
namespace {

constexpr std::size_t kMaxColumns = 1024;
constexpr std::size_t kMaxNameLength = 60;
constexpr std::int32_t kHavingColumnMark = -7;  // Remote1 of a HAVING column node

// Keeps the end of a name that is too long, not its start: with n = 60, a name of 64 characters
// loses its first 4.
std::string LastChars(const std::string& s, std::size_t n) {
  return s.size() <= n ? s : s.substr(s.size() - n);
}

const char* AggregatePrefix(std::uint8_t code) {
  switch (code) {
    case ecSum:
      return "Sum Of ";
    case ecRunSum:
      return "Running Sum Of ";
    case ecMin:
      return "Min Of ";
    case ecMax:
      return "Max Of ";
    case ecAvg:
      return "Average Of ";
    case ecStdDev:
      return "StdDev Of ";
    default:
      return "Count Of ";
  }
}

// The search stops at an aggregate, so a column in its argument does not count: SUM(a) gives
// false, while a + 1 gives true. PrepareColumns uses this to refuse a mix of aggregates and bare
// columns without GROUP BY.
bool HasColumnOutsideAggregate(const TExpToken* n) {
  if (n == nullptr) return false;
  if (IsAggregateFunction(*n)) return false;
  if (n->NodeClass == ncColumn) return true;
  if (HasColumnOutsideAggregate(n->Left) || HasColumnOutsideAggregate(n->Right)) return true;
  for (const TExpToken* a : n->Args)
    if (HasColumnOutsideAggregate(a)) return true;
  return false;
}

}  // namespace

// One column of the result, in one of three shapes: plain (Source is set), aggregate (Aggregate is
// not ecNone) or computed (neither). Its index in columns_ is also its index in fields_ and
// format_.Fields, and its field number is that index + 1. Tree is borrowed from the query's
// expression, whereas Compiled is owned here and is made anew by RunLoop at each execution.
struct TSelectRun::TColumn {
  TResultField* Field = nullptr;
  int Table = -1;                            // plain column: source table index
  const TFieldDescriptor* Source = nullptr;  // plain column
  std::string SourceName;                    // plain column: the source column's name
  std::string Correlation;                   // plain column: its table's correlation name
  std::uint8_t Aggregate = ecNone;
  bool CountStar = false;
  const TExpToken* Tree = nullptr;  // computed: the expression; aggregate: its argument
  TExpTree Compiled;
  TSqlType Type;  // result type
  std::string Name;
  bool Copy = false;  // plain column stored with the source's layout
  // Aggregates over a plain column read it straight from its record.
  enum : std::uint8_t { kGeneric, kCountColumn, kMinMaxInteger } Fast = kGeneric;
  int FastTable = -1;
  const TFieldDescriptor* FastField = nullptr;
};

// The counters of one aggregate of one group; the MIN, MAX and SUM values
// of the generic path live apart (accumulatorValues_), so the fast paths
// touch small records only.
struct TSelectRun::TAccumulator {
  // Rows for COUNT(*), values that are not NULL for COUNT, SUM, AVG and STDDEV. MIN and MAX leave
  // it at 0.
  std::int64_t Count = 0;
  double Sum = 0, SumSquares = 0;
  std::int64_t Integer = 0;  // MIN/MAX of an integer-like column
  // Tells a group without values from one whose minimum or maximum is 0.
  bool HasInteger = false;
};

namespace {

// The value of an integer-like field (DATE, TIME, SMALLINT, WORD, INTEGER,
// LARGEINT) in its record.
std::int64_t IntegerField(const TFieldDescriptor& f, const std::uint8_t* record) {
  // The byte at f.Offset is the field's NULL flag, so the value is read from DataOffset(). The
  // flag is not tested here; the caller must have done that.
  const std::uint8_t* p = record + f.DataOffset();
  switch (f.Type) {
    case ftSmallInt: {
      std::int16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case ftWord: {
      std::uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    case ftLargeInt: {
      std::int64_t v;
      std::memcpy(&v, p, 8);
      return v;
    }
    // DATE, TIME and INTEGER are all four-byte signed values.
    default: {
      std::int32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

bool IntegerLikeField(const TFieldDescriptor& f) {
  return f.Type == ftDate || f.Type == ftTime || f.Type == ftSmallInt || f.Type == ftWord ||
         f.Type == ftInteger || f.Type == ftLargeInt;
}

}  // namespace

// Resolves names against the result columns (HAVING).
class TSelectRun::TResultResolver : public TExpressionResolver {
 public:
  explicit TResultResolver(TSelectRun& run) : run_(run) {}
  bool ResolveColumn(TExpToken& column) override {
    int index = -1;
    // A marked node was made by PrepareHaving for an aggregate and already carries its column
    // number. Looking it up by name instead could hit another column whose source name is the
    // same.
    if (column.Remote1 == kHavingColumnMark) {
      index = column.ColumnNo - 1;
    } else {
      TGroupByField item;
      item.ColumnName = column.ColumnName;
      item.CorrelationName = column.CorrelationName;
      index = run_.ResolveItem(item, "", false);
    }
    if (index < 0) return false;
    column.ColumnNo = static_cast<std::uint16_t>(index + 1);
    // The column now belongs to the result record and no longer to a source table, since HAVING is
    // evaluated on finished result rows.
    column.SourceTable = nullptr;
    SetNodeType(column, run_.columns_[index]->Type);
    return true;
  }

 private:
  TSelectRun& run_;
};

TSelectRun::TSelectRun(TDataSession& session, TDataQuery& query, TSelectRunOptions options)
    : session_(session), query_(query), options_(std::move(options)), subSelects_(session, query) {}

// A destructor must not let an exception out, and closing the database of the result table may
// throw.
TSelectRun::~TSelectRun() {
  try {
    DropResultTable();
  } catch (...) {
  }
}

// A live result is the source table's own cursor. Otherwise this is the cursor of the result
// table, which is null for a run that does not materialise, such as a member or a sub-select.
TDataCursor* TSelectRun::ResultCursor() const {
  if (live_) return &sources_->Cursor(0);
  return result_.get();
}

std::int64_t TSelectRun::ResultRowCount() const {
  TDataCursor* c = ResultCursor();
  if (c) return c->RecordCount();
  return static_cast<std::int64_t>(rowCount_);
}

// BLOB values are not in the record but in blobs_, at the position their column has in
// blobColumns_: with BLOB columns {2, 5}, column 5 is found at position 1. An empty string stands
// for NULL there, so the two read back alike.
TSqlValue TSelectRun::RowValue(std::size_t row, int column) const {
  const TFieldDescriptor& f = fields_[column];
  if (f.Type == ftBlob) {
    const std::string& v = blobs_[row][std::find(blobColumns_.begin(), blobColumns_.end(), column) -
                                       blobColumns_.begin()];
    if (v.empty()) return TSqlValue::MakeNull(FieldSqlType(f));
    return IsTextBlob(f.SubType) ? TSqlValue::MakeMemo(v) : TSqlValue::MakeBlob(v, f.SubType);
  }
  return RecordFieldValue(f, Row(row));
}

// ---------------------------------------------------------------- Prepare

void TSelectRun::Prepare() {
  // P1: sub-selects and members first.
  subSelects_.Prepare();
  // Members are not materialised: MergeMembers reads their rows straight from memory, so a result
  // table for them would be filled for nothing.
  for (auto& member : query_.Members) {
    auto run = std::make_unique<TSelectRun>(session_, *member, TSelectRunOptions{false, {}});
    run->Prepare();
    members_.push_back(std::move(run));
  }
  // P2, P3.
  distinct_ = query_.Distinct && !query_.HasGroupBy;
  sources_ = std::make_unique<TSourceSet>(session_, query_);
  // Lets the source set ask for the column count and first column type of an IN sub-select. The
  // answer comes from the prepared runs, which is why the sub-selects are prepared before the
  // sources.
  sources_->SubSelectShape = [this](TDataQuery* q, int& count, TSqlType& first) {
    return subSelects_.Shape(q, count, first);
  };
  sources_->Open(query_.RequestLive);
  // P4, P5.
  PrepareColumns();
  // aggregateOnly_ is decided in PrepareColumns, so this cannot move above it. A select list of
  // aggregates without GROUP BY counts as grouped too, with the whole input as one group.
  grouped_ = query_.HasGroupBy || aggregateOnly_;
  CheckMembers();
  // P6.
  if (query_.OrderBy.size() > kMaxColumns)
    RaiseSqlError("Maximum number of columns (1024) in ORDER BY clause exceeded");
  for (auto& item : query_.OrderBy) orderBy_.push_back(ResolveItem(*item, "ORDER BY", false));
  // P14.
  if (query_.HasGroupBy && !aggregateOnly_) {
    if (query_.GroupBy.size() > kMaxColumns)
      RaiseSqlError("Maximum number of columns (1024) in GROUP BY clause exceeded");
    for (auto& item : query_.GroupBy) groupBy_.push_back(ResolveItem(*item, "GROUP BY", true));
  }
  if (distinct_) {
    if (columns_.size() > kMaxColumns)
      RaiseSqlError("Maximum number of columns (1024) in DISTINCT clause exceeded");
    for (auto& c : columns_)
      if (c->Type.DataType == dtBlob)
        RaiseSqlError("Invalid BLOB column '" + c->Name + "' specified in DISTINCT clause");
  }
  // P8: live or canned.
  live_ = query_.RequestLive && query_.IntoText.empty() && !distinct_ &&
          query_.SourceTables.size() == 1 && query_.Joins.empty() && !grouped_ &&
          !query_.HasHaving && query_.OrderBy.empty() && query_.Top < 0 && query_.Members.empty() &&
          query_.SelectAll && query_.SubQueryKind == sqTopLevel;
  // P12.
  if (query_.HasHaving) PrepareHaving();
  // P15: conditions and joins.
  sources_->Plan(this);
  // The layout follows from columns_, so it comes once the column list is final, and before
  // CreateResultTable, which takes its field list from fields_.
  BuildLayout();
  // P16.
  if (!live_ && options_.Materialise) CreateResultTable();
  prepared_ = true;
}

// Adds a plain column for one source field. The names are kept apart from the result name, because
// ResolveItem must still find the column by its source name and table after NameColumns has
// renamed it. Copy is only a first guess here; BuildLayout withdraws it where the layouts differ.
void TSelectRun::AddColumn(TResultField* field, int table, const TFieldDescriptor* source) {
  if (columns_.size() >= kMaxColumns)
    RaiseSqlError("Maximum number of columns (1024) in result set exceeded");
  auto c = std::make_unique<TColumn>();
  c->Field = field;
  c->Table = table;
  c->Source = source;
  c->SourceName = source->Name;
  c->Correlation = sources_->Table(table).CorrelationName;
  c->Type = FieldSqlType(*source);
  c->Copy = source->Type != ftBlob;
  columns_.push_back(std::move(c));
}

// Turns the select list into columns_: a star becomes one column per source field, a bare column
// one plain column, and the rest is type-checked as an expression. Along the way it notes whether
// aggregates and columns outside them occur, which decides at the end whether the query is valid
// without GROUP BY and whether it yields a single group.
void TSelectRun::PrepareColumns() {
  bool anyAggregate = false, anyColumnOutside = false;
  for (auto& fieldPtr : query_.ResultFields) {
    TResultField& field = *fieldPtr;
    if (field.IsAllColumns) {
      if (field.AliasGiven)
        RaiseSqlError("Invalid use of column correlation name '" + field.Alias + "' for '" +
                      field.Text + "' specified in source columns");
      // Stays false when no source has the given correlation name, as in x.* where no table is
      // called x. A star without a correlation name takes the fields of all sources, in source
      // order.
      bool any = false;
      for (std::size_t t = 0; t < sources_->Count(); ++t) {
        if (!field.CorrelationName.empty() &&
            !SqlSameText(field.CorrelationName, sources_->Table(t).CorrelationName))
          continue;
        any = true;
        for (const TFieldDescriptor& f : sources_->Fields(t))
          AddColumn(&field, static_cast<int>(t), &f);
      }
      if (!any)
        RaiseSqlError("Invalid column name '*' or table correlation name '" +
                      field.CorrelationName + "' specified in source columns");
      // A star counts as bare columns, so a star next to COUNT(a) is refused without GROUP BY.
      anyColumnOutside = true;
      continue;
    }
    if (!field.IsComputed) {
      TExpToken& node = *field.Expression;
      if (!sources_->ResolveColumn(node))
        RaiseSqlError("Invalid column name '" + node.ColumnName + "' or table correlation name '" +
                      node.CorrelationName + "' specified in source columns");
      // ResolveColumn has set the node's SourceTable; the table's index is found by comparing
      // addresses, so two uses of one table under different names stay distinct.
      const int t = [&] {
        for (std::size_t i = 0; i < sources_->Count(); ++i)
          if (&sources_->Table(i) == node.SourceTable) return static_cast<int>(i);
        return -1;
      }();
      const TFieldDescriptor* source = nullptr;
      for (const TFieldDescriptor& f : sources_->Fields(t))
        if (f.Number == node.ColumnNo) source = &f;
      AddColumn(&field, t, source);
      anyColumnOutside = true;
      continue;
    }
    TTypeCheckOptions options;
    options.AllowUntyped = true;
    options.Resolver = sources_.get();
    options.Context = "source columns";
    TypeCheck(field.Expression, options);
    const TExpToken& root = *field.Expression;
    auto c = std::make_unique<TColumn>();
    c->Field = &field;
    c->Aggregate = field.AggregateKind;
    c->CountStar = field.IsCountStar;
    // For an aggregate the argument is what gets evaluated per source row; the aggregate itself is
    // computed by MergeRow and FinishGroups from the accumulator.
    c->Tree = c->Aggregate != ecNone ? root.Args.at(0) : &root;
    c->Type = NodeType(root);
    if (c->Aggregate != ecNone)
      anyAggregate = true;
    else if (HasColumnOutsideAggregate(&root))
      anyColumnOutside = true;
    // An aggregate has to be the whole column expression. One inside a larger expression has no
    // accumulator to collect its values, so it is refused here, with GROUP BY as well as without.
    if (c->Aggregate == ecNone && HasAggregate(&root))
      RaiseSqlError(
          "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    // Sizes.
    if (c->Type.DataType == dtString) {
      // String sizes here are one more than the field's size, and BuildLayout takes the 1 off
      // again: the limit of 513 gives a field of size 512. A size of 1 or less carries no usable
      // length and gets that maximum.
      if (c->Type.Size > 513)
        RaiseSqlError("Column expression '" + field.Text +
                      "' exceeds the maximum allowable field size");
      if (c->Type.Size <= 1) c->Type.Size = 513;
    } else if (IsBytesType(c->Type.DataType)) {
      // Byte types have no extra 1 in their size, hence 512 where strings have 513.
      if (c->Type.Size > 512)
        RaiseSqlError("Column expression '" + field.Text +
                      "' exceeds the maximum allowable field size");
      if (c->Type.Size == 0) c->Type.Size = 512;
    } else if (c->Type.DataType == dtUntyped) {
      RaiseSqlError(
          "Column expression cannot be a NULL constant, use the CAST() function to specify a data "
          "type");
    }
    if (columns_.size() >= kMaxColumns)
      RaiseSqlError("Maximum number of columns (1024) in result set exceeded");
    columns_.push_back(std::move(c));
  }
  if (!query_.HasGroupBy) {
    if (query_.HasHaving)
      RaiseSqlError("A GROUP BY clause must exist in order to use the HAVING clause");
    if (anyAggregate && anyColumnOutside)
      RaiseSqlError(
          "Invalid use of aggregate function(s), the necessary GROUP BY clause is missing");
    // Set only without GROUP BY. At this point aggregates cannot be mixed with bare columns, so
    // the result is exactly one group.
    aggregateOnly_ = anyAggregate;
    // COUNT(*) alone over one table counts the (filtered) table: 0 when
    // no row qualifies; without WHERE it is the table's record count.
    countStarOnly_ = aggregateOnly_ && columns_.size() == 1 && columns_[0]->CountStar &&
                     query_.SourceTables.size() == 1;
    countShortcut_ = countStarOnly_ && !query_.HasWhere;
  }
  NameColumns();
}

// Gives the columns their result names, from the alias, the source column or the kind of
// expression, and makes them unique. It goes from left to right, so the first column to ask for a
// name keeps it and later ones get a suffix: Name, Name, Name becomes Name, Name_1, Name_2.
void TSelectRun::NameColumns() {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    TColumn& c = *columns_[i];
    const TResultField& f = *c.Field;
    std::string name;
    if (f.AliasGiven && !f.IsAllColumns) {
      name = LastChars(f.Alias, kMaxNameLength);
    } else if (c.Source) {
      name = c.SourceName;
    } else if (c.Aggregate != ecNone) {
      const TExpToken& arg = *f.Expression->Args.at(0);
      name = std::string(AggregatePrefix(c.Aggregate)) +
             (arg.NodeClass == ncColumn ? arg.ColumnName : std::string("Expr"));
    } else {
      name = "Expression";
    }
    auto taken = [&](const std::string& n) {
      // These two names are treated as taken from the start, so a column called RecordID comes out
      // as RecordID_1.
      if (SqlSameText(n, "RecordID") || SqlSameText(n, "RecordHash")) return true;
      for (std::size_t j = 0; j < i; ++j)
        if (SqlSameText(columns_[j]->Name, n)) return true;
      return false;
    };
    std::string candidate = name;
    for (int k = 1; taken(candidate); ++k) {
      const std::string suffix = "_" + std::to_string(k);
      // The name gives way to the suffix, not the other way round: a name of 60 characters with
      // "_1" keeps its last 58, so that the result is again 60 long and the number that makes it
      // unique is not cut off.
      candidate = LastChars(name, kMaxNameLength - suffix.size()) + suffix;
    }
    c.Name = candidate;
  }
}

void TSelectRun::CheckMembers() {
  for (auto& m : members_) {
    if (m->columns_.size() != columns_.size())
      RaiseSqlError(
          "The number of columns  in queries involved in a UNION, INTERSECT, or EXCEPT operation "
          "must match");
    // Columns are matched by position and only by data type. Sizes may differ, because
    // MergeMembers stores the member's values anew in this result's layout.
    for (std::size_t i = 0; i < columns_.size(); ++i)
      if (m->columns_[i]->Type.DataType != columns_[i]->Type.DataType)
        RaiseSqlError("Type mismatch between column expression '" + m->columns_[i]->Field->Text +
                      "' and column expression '" + columns_[i]->Field->Text +
                      "' in queries involved in a UNION, INTERSECT, or EXCEPT operation");
  }
  bool blob = false;
  // Looking at this query's columns is enough, since the loop above has made sure that the members
  // have the same types. The forms without ALL compare whole records, and BLOB contents are kept
  // outside the record.
  for (auto& c : columns_) blob = blob || c->Type.DataType == dtBlob;
  if (blob)
    for (auto& m : query_.Members)
      if (m->SetOperation == soUnion || m->SetOperation == soIntersect ||
          m->SetOperation == soExcept)
        RaiseSqlError(
            "You cannot  perform a UNION, INTERSECT, or EXCEPT operation without the ALL clause on "
            "queries containing BLOB columns");
}

// Finds the result column a clause refers to and returns its index from 0. A column number wins
// over a name and counts from 1, so ORDER BY 2 gives index 1. An unknown name raises an error that
// cites the clause, except with an empty clause, where -1 is returned and the caller reports it.
int TSelectRun::ResolveItem(const TGroupByField& item, const std::string& clause, bool groupBy) {
  const int n = static_cast<int>(columns_.size());
  if (item.ColumnNumber > 0) {
    const int i = item.ColumnNumber - 1;
    if (i >= n || (!groupBy && columns_[i]->Type.DataType == dtBlob))
      RaiseSqlError("Invalid column number '" + std::to_string(item.ColumnNumber) +
                    "' specified in " + clause + " clause");
    if (groupBy && columns_[i]->Type.DataType == dtBlob)
      RaiseSqlError("Invalid BLOB column '" + columns_[i]->Name + "' specified in GROUP BY clause");
    return i;
  }
  int found = -1;
  // The first match from the left wins. An item with a correlation name can match plain columns
  // only, as just these know their source table.
  for (int i = 0; i < n && found < 0; ++i) {
    const TColumn& c = *columns_[i];
    // A name without a table may be either the source column's name or the final result name, so a
    // column remains reachable under both after it got an alias.
    if (!item.CorrelationName.empty()) {
      if (c.Source && SqlSameText(c.Correlation, item.CorrelationName) &&
          SqlSameText(c.SourceName, item.ColumnName))
        found = i;
    } else if ((c.Source && SqlSameText(c.SourceName, item.ColumnName)) ||
               (c.Field->AliasGiven && SqlSameText(c.Name, item.ColumnName)) ||
               SqlSameText(c.Name, item.ColumnName)) {
      found = i;
    }
  }
  if (found < 0) {
    // The HAVING resolver passes an empty clause, because the type check that calls it expects a
    // failed lookup as a plain false.
    if (clause.empty()) return -1;
    RaiseSqlError("Invalid column name '" + item.ColumnName + "' or table correlation name '" +
                  item.CorrelationName + "' specified in " + clause + " clause");
  }
  if (groupBy && columns_[found]->Type.DataType == dtBlob)
    RaiseSqlError("Invalid BLOB column '" + columns_[found]->Name +
                  "' specified in GROUP BY clause");
  if (!groupBy && columns_[found]->Type.DataType == dtBlob)
    RaiseSqlError("Invalid column number '" + std::to_string(found + 1) +
                  "' specified in ORDER BY clause");
  return found;
}

// Rewrites the HAVING condition so that it can be evaluated on a result record. With Dept,
// SUM(Qty) selected, HAVING SUM(Qty) > 10 turns into a comparison of result column 2 with 10. An
// aggregate that is not in the select list is an error, since nothing would compute it.
void TSelectRun::PrepareHaving() {
  // Works on a copy: the replacements below free parts of the tree, and the query's own tree must
  // stay whole.
  having_.reset(CopyTree(query_.Having.get()));
  // Aggregates become references to the result column holding the same
  // aggregate over the same argument.
  std::function<void(TExpToken*&)> replace = [&](TExpToken*& slot) {
    if (slot == nullptr) return;
    if (IsAggregateFunction(*slot)) {
      // The select list was type-checked in PrepareColumns, so the aggregate goes through the same
      // check against the same sources before the two trees are compared. A copy is used because
      // the original is about to be replaced.
      TExpTree copy(CopyTree(slot));
      TTypeCheckOptions options;
      options.AllowUntyped = true;
      options.Resolver = sources_.get();
      options.Context = "HAVING clause";
      TypeCheck(copy, options);
      int index = -1;
      for (std::size_t i = 0; i < columns_.size() && index < 0; ++i)
        if (columns_[i]->Aggregate != ecNone &&
            SameTree(columns_[i]->Field->Expression.get(), copy.get()))
          index = static_cast<int>(i);
      if (index < 0) RaiseSqlError("Expression in HAVING clause not found in source columns");
      TExpToken* column = NewExpToken(ncColumn, ecNone, columns_[index]->Name);
      column->ColumnName = columns_[index]->Name;
      column->ColumnNo = static_cast<std::uint16_t>(index + 1);
      column->Remote1 = kHavingColumnMark;
      column->Parent = slot->Parent;
      // The parent link must have been read from the old node by now. The slot is a reference to
      // the pointer in the parent, or to the root, so assigning it hooks the new node in.
      FreeTree(slot);
      slot = column;
      return;
    }
    replace(slot->Left);
    replace(slot->Right);
    for (TExpToken*& a : slot->Args) replace(a);
  };
  // The root itself may be an aggregate and be replaced. The smart pointer therefore gives up the
  // tree meanwhile, or it would hold a freed node; on an exception the tree is freed by hand.
  TExpToken* root = having_.release();
  try {
    replace(root);
  } catch (...) {
    FreeTree(root);
    throw;
  }
  having_.reset(root);
  // The second check resolves what is left against the result columns: the marked nodes by number
  // and the other names through ResolveItem.
  TResultResolver resolver(*this);
  TTypeCheckOptions options;
  options.AllowUntyped = true;
  options.FilterMode = true;
  options.Resolver = &resolver;
  options.Context = "HAVING clause";
  TypeCheck(having_, options);
  if (having_->DataType != dtBoolean) RaiseSqlError("HAVING clause must be a boolean expression");
}

// Derives the result record from columns_. The first fields match the columns one to one, and the
// auxiliary fields of AVG and STDDEV follow after all of them, so column indexes are not shifted.
void TSelectRun::BuildLayout() {
  fields_.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    TColumn& c = *columns_[i];
    TFieldDescriptor f;
    if (c.Source) {
      f = *c.Source;
      // A result column holds what the query produced: NULLs of an outer
      // join or of an empty group included, so no constraints are kept.
      f.Required = false;
      f.MinValue.clear();
      f.MaxValue.clear();
      f.DefaultValue.clear();
      f.NotStored = false;
    } else {
      f.Type = c.Type.DataType;
      f.SubType = c.Type.SubType;
      f.Scale = f.Type == ftBCD ? c.Type.Scale : 0;
      // Takes off the extra 1 that string sizes carry in the expression types: 513 becomes a field
      // of size 512.
      if (f.Type == ftString)
        f.Size = static_cast<std::uint16_t>(c.Type.Size - 1);
      else if (IsBytesType(f.Type))
        f.Size = static_cast<std::uint16_t>(c.Type.Size);
      // The result stores values that already exist, so the column is made a plain integer and not
      // one that numbers itself.
      if (f.Type == ftInteger && f.SubType == stAutoInc) f.SubType = 0;
    }
    f.Number = static_cast<std::uint16_t>(i + 1);
    f.Name = c.Name;
    fields_.push_back(f);
  }
  // Auxiliary columns of AVG and STDDEV.
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i]->Aggregate == ecAvg) {
      const auto n = static_cast<std::uint16_t>(fields_.size() + 1);
      fields_.push_back(MakeFieldDescriptor(n, "Sys__Avg__Count" + std::to_string(n), ftInteger));
    } else if (columns_[i]->Aggregate == ecStdDev) {
      auto n = static_cast<std::uint16_t>(fields_.size() + 1);
      fields_.push_back(
          MakeFieldDescriptor(n, "Sys__StdDev__Count" + std::to_string(n), ftInteger));
      n = static_cast<std::uint16_t>(fields_.size() + 1);
      fields_.push_back(MakeFieldDescriptor(n, "Sys__StdDev__Sum" + std::to_string(n), ftFloat));
    }
  }
  PrepareFieldDefinitions(fields_, TErrorContext{});
  format_ = MakeRecordFormat("", "", fields_, sources_->Locale());
  recordSize_ = format_.RecordSize;
  resultValues_ = std::make_unique<TRecordValueSource>(format_.Fields);
  aggregateColumns_.clear();
  blobColumns_.clear();
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    TColumn& c = *columns_[i];
    if (c.Aggregate != ecNone) aggregateColumns_.push_back(static_cast<int>(i));
    if (fields_[i].Type == ftBlob) blobColumns_.push_back(static_cast<int>(i));
    if (c.Source) {
      const TFieldDescriptor& f = format_.Fields[i];
      // BuildWork copies a plain column as raw bytes, which is right only if type and stored size
      // are the same on both sides. Otherwise the value is decoded and stored anew.
      c.Copy = c.Copy && f.PhysicalSize == c.Source->PhysicalSize && f.Type == c.Source->Type;
    }
  }
}

// Makes the table that WriteResult fills: the INTO table, or a uniquely named one in the session's
// private directory. Its primary index has the ORDER BY columns as its key, or the GROUP BY
// columns when there is no ORDER BY, so reading the table by that index gives the result order.
void TSelectRun::CreateResultTable() {
  DropResultTable();
  if (!query_.IntoText.empty()) {
    const TTableRef& into = query_.Into;
    resultDatabase_ = into.InMemory ? session_.OpenDatabase(kMemoryDatabaseName, "")
                                    : session_.OpenDatabase(into.Database, into.Database);
    resultTable_ = into.TableName;
    // DropResultTable deletes only temporary tables, so an INTO table outlives this run.
    temporary_ = false;
  } else {
    const std::string dir = session_.PrivateDirectory();
    resultDatabase_ = session_.OpenDatabase(dir, dir);
    resultTable_ = StripDataExtension(resultDatabase_->UniqueTableName());
    temporary_ = true;
  }
  TTableCreateRequest request;
  request.Name = resultTable_;
  request.LocaleId = sources_->Locale();
  request.UserMajorVersion = 1;
  request.UserMinorVersion = 0;
  request.IndexPageSize = 16384;
  request.BlobBlockSize = 512;
  request.ReplaceExisting = true;
  request.Encrypted = query_.Encrypted;
  request.Password = query_.Password;
  request.Fields = fields_;
  // Offsets and stored sizes belong to the in-memory record and are cleared for the new table.
  // WriteResult does not take it for granted that both layouts agree, but compares the record
  // sizes.
  for (TFieldDescriptor& f : request.Fields) {
    f.Offset = 0;
    f.PhysicalSize = 0;
  }
  TIndexDefinition primary;
  primary.Unique = true;
  primary.Compression = kCompressFull;
  const std::vector<int>& keys = !orderBy_.empty() ? orderBy_ : groupBy_;
  // True only if every ORDER BY column is descending. For a DESC, b DESC the index as a whole and
  // the record id are descending too; for a DESC, b the flags are 1, 0 and the record id stays
  // ascending.
  bool allDescending = !orderBy_.empty();
  for (std::size_t k = 0; k < keys.size(); ++k) {
    primary.Fields.push_back(static_cast<std::int16_t>(keys[k] + 1));
    const bool desc = !orderBy_.empty() && query_.OrderBy[k]->Descending;
    primary.DescendingFields.push_back(desc ? 1 : 0);
    allDescending = allDescending && desc;
  }
  primary.Descending = allDescending;
  primary.CaseInsensitive = !orderBy_.empty() && query_.OrderByNoCase;
  // The record id ends the key and makes it unique, so rows with equal sort values can coexist in
  // a unique index. Without ORDER BY and GROUP BY it is the whole key.
  primary.Fields.push_back(kRecordIdField);
  primary.DescendingFields.push_back(allDescending ? 1 : 0);
  request.PrimaryIndex = primary;
  // Groups and duplicates are found by hashing in memory, so the result
  // table needs no "GroupBy" or "Distinct" index to find them.
  const bool addedPassword = query_.Encrypted && !session_.HasPassword(query_.Password);
  // The password is lent to the session just for creating and opening the table, and is taken back
  // on both the normal and the failing path. One that the session already had is left alone.
  if (addedPassword) session_.AddPassword(query_.Password);
  try {
    resultDatabase_->CreateTable(request);
    // Filled exclusively (no locks per row); an INTO table is shared again
    // once it holds its rows (WriteResult).
    result_ = std::make_unique<TDataCursor>(resultDatabase_);
    result_->SetTableName(resultTable_);
    result_->SetExclusive(true);
    result_->Open();
  } catch (...) {
    if (addedPassword) session_.RemovePassword(query_.Password);
    throw;
  }
  if (addedPassword) session_.RemovePassword(query_.Password);
}

// The cursor goes first, since it has the table open, then the table if it is temporary, and the
// database last.
void TSelectRun::DropResultTable() {
  result_.reset();
  if (resultDatabase_) {
    TDataDirectory* db = resultDatabase_;
    // Cleared before the calls that may throw, so that a second call, for instance from the
    // destructor, does not close the same database twice.
    resultDatabase_ = nullptr;
    if (temporary_) {
      // A table that cannot be deleted must not keep the database from being closed.
      try {
        db->DeleteTable(resultTable_);
      } catch (...) {
      }
    }
    session_.CloseDatabase(db);
  }
}

// ---------------------------------------------------------------- Execute

void TSelectRun::Execute() {
  if (!prepared_) Prepare();
  // E1.
  subSelects_.Execute();
  // Members must have their rows before MergeMembers reads them.
  for (auto& member : members_) member->Execute();
  // E2, E5-E7: conditions compiled with the current parameter values.
  sources_->Plan(this);
  if (live_) {
    ExecuteLive();
    return;
  }
  // Prepare has already made the table for the first execution. Later ones need a fresh one, as
  // the old table still holds the rows of the previous run.
  if (options_.Materialise && executedOnce_) CreateResultTable();
  executedOnce_ = true;
  RunLoop();
  // When the walk was aborted, finishing and HAVING are skipped, while the rows gathered so far
  // are still merged and written. FinishGroups has to precede ApplyHaving, which reads the
  // aggregate columns it fills in.
  if (!aborted_) FinishGroups();
  if (!aborted_) ApplyHaving();
  MergeMembers();
  if (options_.Materialise) WriteResult();
}

// Answers the query by filtering the source table's cursor, without copying rows. It can run again
// with other parameter values: the old filter is dropped and the condition compiled anew.
void TSelectRun::ExecuteLive() {
  TDataCursor& cursor = sources_->Cursor(0);
  // Freed before liveWhere_ is assigned below, because a filter left from the last execution may
  // hold a raw pointer into that tree.
  if (liveFilter_) cursor.FreeFilter(liveFilter_);
  liveFilter_ = nullptr;
  cursor.SetIndex(0);
  if (!query_.Where) return;
  TCompileOptions options;
  options.Context = sources_.get();
  options.Getter = &TSourceSet::Getter;
  options.Locale = sources_->Locale();
  options.Services = this;
  liveWhere_ = Compile(query_.Where.get(), options);
  const TExpToken* where = liveWhere_.get();
  // Shared with the filter function, which captures it by value and so keeps it alive after this
  // method has returned.
  auto values = std::make_shared<TRecordValueSource>(cursor.Fields());
  const TSqlLocaleId locale = sources_->Locale();
  // Under the table's own locale, and when it needs nothing of the
  // statement, the WHERE tree is the cursor's filter, answered from its
  // indexes where they serve (every range is walked: a live result has no
  // scan threshold).
  if (locale == TSqlLocaleId(cursor.LocaleId()) && !TSourceSet::NeedsStatement(where)) {
    TFilterOptimization optimization;
    optimization.Threshold = false;
    optimization.Combine = false;
    // The filter takes ownership of the tree it is given, so it gets a copy and liveWhere_ keeps
    // its own.
    liveFilter_ = cursor.CreateFilter(TExpTree(CopyTree(where)), false, optimization);
    cursor.ActivateFilter(liveFilter_);
    cursor.First();
    return;
  }
  // Otherwise the filter evaluates the WHERE tree on the record being
  // tested under the query's locale.
  liveFilter_ = cursor.CreateFilter([this, where, values, locale](const std::uint8_t* record) {
    TEvaluationEnv env;
    env.Context = values.get();
    env.Getter = &TRecordValueSource::Getter;
    env.Record = record;
    env.Locale = locale;
    env.Services = this;
    return EvaluateCondition(*where, env);
  });
  cursor.ActivateFilter(liveFilter_);
  cursor.First();
}

// Writes a value into one column of a result record, converting it to the column's type.
// Expressions, finished aggregates, members' rows and running sums are stored through here, so
// they get the same byte form, which the byte-wise comparison of records depends on.
void TSelectRun::StoreValue(std::size_t index, std::uint8_t* record, const TSqlValue& value) const {
  const TFieldDescriptor& f = format_.Fields[index];
  if (value.Null) {
    SetField(format_, record, f.Number, nullptr, 0);
    return;
  }
  // Strings go in with their own length and need no buffer of the field's size.
  if (f.Type == ftString) {
    SetField(format_, record, f.Number, value.Bytes.data(), value.Bytes.size());
    return;
  }
  std::vector<std::uint8_t> bytes(f.PhysicalSize, 0);
  TSqlValue v = value;
  v.Type = FieldSqlType(f);
  if (value.Type.DataType != f.Type) {
    // Bring the value to the column's type (aggregates keep accumulators
    // in a wider form).
    switch (f.Type) {
      case ftFloat:
      case ftTimeStamp:
        v.Real = value.Type.DataType == dtFloat || value.Type.DataType == dtTimeStamp
                     ? value.Real
                     : NumericAsDouble(value);
        break;
      case ftBCD:
        // BCD values are integers scaled by 10000, so 12.5 is stored as 125000. A BCD source is
        // already in that form and must not be scaled again.
        v.Int = value.Type.DataType == dtBCD
                    ? value.Int
                    : static_cast<std::int64_t>(std::llround(NumericAsDouble(value) * 10000.0));
        break;
      default:
        // A float going into an integer column is cut toward zero: 7.9 becomes 7.
        v.Int = value.Type.DataType == dtFloat ? static_cast<std::int64_t>(value.Real) : value.Int;
        break;
    }
  }
  ValueToBytes(v, bytes.data(), bytes.size());
  SetField(format_, record, f.Number, bytes.data(), bytes.size());
}

// Builds the result record of the current source row in the work buffer. Aggregate columns are
// passed over; their fields stay zero until FinishGroups writes them.
void TSelectRun::BuildWork(std::uint8_t* work) {
  // Grouping, DISTINCT and the set operations compare stored bytes, so bytes left over from the
  // previous row would make equal rows look different.
  std::memset(work, 0, recordSize_);
  const TEvaluationEnv env = sources_->Env(this);
  std::size_t blob = 0;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    TColumn& c = *columns_[i];
    const TFieldDescriptor& f = format_.Fields[i];
    if (c.Source) {
      const std::uint8_t* source = sources_->Record(c.Table);
      if (c.Copy) {
        // The flag byte in front of the value is copied along with it, hence PhysicalSize + 1; a
        // NULL is carried over that way as well.
        std::memcpy(work + f.Offset, source + c.Source->Offset, f.PhysicalSize + 1u);
      } else if (f.Type == ftBlob) {
        // A throwaway node that only names table and column, since the source set hands out column
        // values by expression node.
        TExpToken node;
        node.SourceTable = &sources_->Table(c.Table);
        node.ColumnNo = c.Source->Number;
        const TSqlValue value = sources_->ColumnValue(node);
        // NULL is kept as an empty string, which RowValue turns back into NULL.
        workBlobs_[blob++] = value.Null ? std::string() : value.Bytes;
      } else {
        StoreValue(i, work, RecordFieldValue(*c.Source, source));
      }
      continue;
    }
    if (c.Aggregate != ecNone) continue;
    StoreValue(i, work, EvaluateValue(*c.Compiled, env));
  }
}

// The record's bytes without its header, used as a map key by the set operations. Two rows are
// equal when these bytes are, which relies on both records having been zeroed before they were
// filled.
std::string TSelectRun::RowKey(const std::uint8_t* record) const {
  return std::string(reinterpret_cast<const char*>(record) + kRecordHeaderSize,
                     recordSize_ - kRecordHeaderSize);
}

// Rows lie one after another, row r at r * recordSize_. Appending may move the buffer, so a
// pointer into rows_ is not to be kept across this call. blobs_ grows in step, but only when there
// are BLOB columns.
void TSelectRun::AppendRow(const std::uint8_t* record) {
  rows_.insert(rows_.end(), record, record + recordSize_);
  if (!blobColumns_.empty()) blobs_.push_back(workBlobs_);
  ++rowCount_;
}

// Makes room for the group's accumulators and merges the current source row as its first. Groups
// must be started in order 0, 1, 2, as the resize sets the end of the array to this group; new
// entries start at zero and with no value.
void TSelectRun::StartGroup(std::size_t group) {
  accumulators_.resize((group + 1) * aggregateColumns_.size());
  if (needValues_) accumulatorValues_.resize(accumulators_.size());
  MergeRow(group);
}

void TSelectRun::MergeRow(std::size_t group) {
  const TEvaluationEnv env = sources_->Env(this);
  for (std::size_t a = 0; a < aggregateColumns_.size(); ++a) {
    const TColumn& c = *columns_[aggregateColumns_[a]];
    // All accumulators of a group lie together: with 3 aggregates, the second one (a = 1) of group
    // 2 is at 2 * 3 + 1 = 7.
    const std::size_t at = group * aggregateColumns_.size() + a;
    TAccumulator& acc = accumulators_[at];
    if (c.CountStar) {
      ++acc.Count;
      continue;
    }
    if (c.Fast == TColumn::kCountColumn) {
      const std::uint8_t* record = sources_->Record(c.FastTable);
      const TFieldDescriptor& f = *c.FastField;
      // The first byte is the NULL flag. A string that starts with a zero byte is empty and is not
      // counted, just like a NULL.
      if (record[f.Offset] != 0 && (f.Type != ftString || record[f.DataOffset()] != 0)) ++acc.Count;
      continue;
    }
    if (c.Fast == TColumn::kMinMaxInteger) {
      const std::uint8_t* record = sources_->Record(c.FastTable);
      const TFieldDescriptor& f = *c.FastField;
      if (record[f.Offset] == 0) continue;
      const std::int64_t v = IntegerField(f, record);
      // The first value is taken whatever it is. Comparing it with the initial 0 would give MIN a
      // 0 that no row contains.
      if (!acc.HasInteger || (c.Aggregate == ecMin ? v < acc.Integer : v > acc.Integer)) {
        acc.Integer = v;
        acc.HasInteger = true;
      }
      continue;
    }
    // Generic path. A bare column is fetched directly, which saves the evaluator for the commonest
    // argument.
    const TExpToken& tree = *c.Compiled;
    TSqlValue v =
        tree.NodeClass == ncColumn ? sources_->ColumnValue(tree) : EvaluateValue(tree, env);
    // NULL takes no part in an aggregate. COUNT(*) has been handled above and counts such rows.
    if (v.Null) continue;
    switch (c.Aggregate) {
      case ecCount:
        ++acc.Count;
        break;
      case ecMin:
      case ecMax: {
        TSqlValue& value = accumulatorValues_[at];
        if (value.Null) {
          value = std::move(v);
        } else {
          // Strings are ordered by the query's locale, so MIN and MAX agree with its other
          // comparisons.
          const int cmp = CompareNonNull(v, value, TStringCompare{sources_->Locale()});
          if ((c.Aggregate == ecMin && cmp < 0) || (c.Aggregate == ecMax && cmp > 0))
            value = std::move(v);
        }
        break;
      }
      case ecSum:
      case ecRunSum: {
        TSqlValue& value = accumulatorValues_[at];
        // The sum starts from the first value and not from 0, so a group with nothing but NULLs
        // keeps a NULL sum. A running sum is at this stage an ordinary sum per group;
        // ApplyRunningSums accumulates it later.
        value = value.Null ? v : Arithmetic(ecAdd, value, v, c.Type);
        value.Type = c.Type;
        ++acc.Count;
        break;
      }
      case ecAvg: {
        // Timestamps are averaged by their real value, and the types that are neither numeric nor
        // timestamps, such as dates, by their integer value.
        const double d = IsNumericType(v.Type.DataType)   ? NumericAsDouble(v)
                         : v.Type.DataType == dtTimeStamp ? v.Real
                                                          : static_cast<double>(v.Int);
        acc.Sum += d;
        ++acc.Count;
        break;
      }
      case ecStdDev: {
        const double d = NumericAsDouble(v);
        // Sum, sum of squares and count are all that the deviation needs, so no values have to be
        // kept per group.
        acc.Sum += d;
        acc.SumSquares += d * d;
        ++acc.Count;
        break;
      }
      default:
        break;
    }
  }
}

// Collects the result rows: it resets the state of the last execution, sets the key for grouping
// or DISTINCT, compiles the expressions, picks a fast path per aggregate and walks the sources.
// Group numbers are row numbers, so row g of rows_ and block g of accumulators_ belong together.
void TSelectRun::RunLoop() {
  rows_.clear();
  rowCount_ = 0;
  blobs_.clear();
  {
    // Groups are keyed by their GROUP BY columns, duplicates by the whole
    // record; the bytes are compared as stored.
    std::vector<TRowHashIndex::TRange> ranges;
    // Aggregates without GROUP BY leave the list empty. All records then have the same empty key,
    // and every row after the first merges into group 0.
    if (grouped_ && !aggregateOnly_)
      for (int g : groupBy_) {
        const TFieldDescriptor& f = format_.Fields[g];
        // One byte more than the value, to take in the NULL flag. Without it a NULL and a stored
        // zero would fall into one group.
        ranges.push_back({static_cast<std::uint32_t>(f.Offset), f.PhysicalSize + 1u});
      }
    else if (distinct_)
      ranges.push_back({static_cast<std::uint32_t>(kRecordHeaderSize),
                        static_cast<std::uint32_t>(recordSize_ - kRecordHeaderSize)});
    groupIndex_.Reset(std::move(ranges));
  }
  accumulators_.clear();
  accumulatorValues_.clear();
  aborted_ = false;
  work_.assign(recordSize_, 0);
  workBlobs_.assign(blobColumns_.size(), std::string());
  // Compiled trees for this execution (parameters are bound now).
  TCompileOptions compile;
  compile.Context = sources_.get();
  compile.Getter = &TSourceSet::Getter;
  compile.Locale = sources_->Locale();
  compile.Services = this;
  for (auto& c : columns_) {
    if (c->Source || c->CountStar) continue;
    c->Compiled = Compile(c->Tree, compile);
    c->Fast = TColumn::kGeneric;
    const TExpToken& tree = *c->Compiled;
    // Fast paths read the field directly from the source record, so the argument has to be a bare
    // column; SUM(a) or COUNT(a + 1) stay generic.
    if (c->Aggregate == ecNone || tree.NodeClass != ncColumn || tree.SourceTable == nullptr)
      continue;
    for (std::size_t t = 0; t < sources_->Count(); ++t)
      if (&sources_->Table(t) == tree.SourceTable)
        for (const TFieldDescriptor& f : sources_->Fields(t))
          if (f.Number == tree.ColumnNo) {
            c->FastTable = static_cast<int>(t);
            c->FastField = &f;
          }
    // The fast count looks at one byte to see whether a string is empty, so wide strings are left
    // to the generic path, as are BLOBs.
    if (c->FastField == nullptr || c->FastField->Type == ftBlob ||
        (c->FastField->Type == ftString && c->FastField->SubType == fstWide))
      continue;
    if (c->Aggregate == ecCount)
      c->Fast = TColumn::kCountColumn;
    else if ((c->Aggregate == ecMin || c->Aggregate == ecMax) && IntegerLikeField(*c->FastField) &&
             c->Type.DataType == c->FastField->Type)
      c->Fast = TColumn::kMinMaxInteger;
  }

  // accumulatorValues_ is sized only if some aggregate takes the generic path. MergeRow and
  // FinishGroups touch it on that path alone, so a query with nothing but fast aggregates does
  // without it.
  needValues_ = false;
  for (int a : aggregateColumns_) {
    const TColumn& c = *columns_[a];
    if (!c.CountStar && c.Fast == TColumn::kGeneric) needValues_ = true;
  }
  // Limits the joined rows taken in, not the rows of the result; a negative value means no limit.
  const std::int32_t maxRows = query_.MaxRowCount;
  std::int64_t processed = 0;
  // TOP may end the walk early only if no later step sorts, groups, drops or adds rows. In the
  // other cases the rows are all needed and WriteResult makes the cut.
  const bool plainTop = query_.Top >= 0 && query_.OrderBy.empty() && query_.Members.empty() &&
                        !distinct_ && !grouped_ && !query_.HasHaving;
  if (plainTop && query_.Top == 0) return;
  if (countShortcut_) {
    // COUNT(*) alone over one table: the table's record count.
    TDataCursor& cursor = sources_->Cursor(0);
    cursor.Refresh();
    StartGroup(0);
    // StartGroup has set up the accumulators and counted a single row; the table's record count
    // replaces that. FinishGroups then writes it into the zeroed record, as for a normal group.
    accumulators_[0].Count = cursor.RecordCount();
    std::memset(work_.data(), 0, recordSize_);
    AppendRow(work_.data());
    if (options_.Progress) {
      bool abort = false;
      options_.Progress(100, &abort);
    }
    return;
  }
  // Called once per qualifying source row; returning false ends the walk.
  auto onRow = [&]() -> bool {
    if (maxRows >= 0 && processed >= maxRows) return false;
    ++processed;
    BuildWork(work_.data());
    if (grouped_ || distinct_) {
      // The candidate number is rowCount_, exactly where AppendRow puts the record next. The
      // lookup has to come before the append, and a new key must be appended before the following
      // lookup.
      const auto [row, inserted] = groupIndex_.FindOrAdd(work_.data(), rows_.data(), recordSize_,
                                                         static_cast<std::uint32_t>(rowCount_));
      if (inserted) AppendRow(work_.data());
      // For DISTINCT the work is done here: a new row has been appended, and a repeated one is
      // forgotten.
      if (!grouped_) return true;
      if (inserted)
        StartGroup(row);
      else
        MergeRow(row);
      return true;
    }
    AppendRow(work_.data());
    // With TOP 5 the walk ends right after the fifth row has been appended.
    return !(plainTop && static_cast<std::int64_t>(rowCount_) >= query_.Top);
  };
  const int step = options_.Progress ? session_.ProgressPercentStep() : 0;
  aborted_ = !sources_->Walk(onRow, options_.Progress, step);
  if (aggregateOnly_ && rowCount_ == 0 && !aborted_) {
    // One row also when no row qualified: its columns are NULL.
    std::memset(work_.data(), 0, recordSize_);
    for (auto& b : workBlobs_) b.clear();
    AppendRow(work_.data());
    StartGroup(0);
    // StartGroup also merged the sources' current record, although no row qualified, so what it
    // left is wiped.
    for (TAccumulator& a : accumulators_) a = TAccumulator{};
    for (TSqlValue& v : accumulatorValues_) v = TSqlValue{};
  }
  // A total over part of the input would be misleading, so an aborted single-group query gives no
  // row.
  if (aggregateOnly_ && aborted_) {
    rows_.clear();
    rowCount_ = 0;
  }
}

// Turns the accumulators into column values, row by row. It relies on row g still belonging to
// accumulator block g and so has to run before ApplyHaving, which moves rows but not accumulators.
void TSelectRun::FinishGroups() {
  if (aggregateColumns_.empty()) return;
  for (std::size_t g = 0; g < rowCount_; ++g) {
    std::uint8_t* record = rows_.data() + g * recordSize_;
    for (std::size_t a = 0; a < aggregateColumns_.size(); ++a) {
      const int index = aggregateColumns_[a];
      const TColumn& c = *columns_[index];
      const std::size_t at = g * aggregateColumns_.size() + a;
      const TAccumulator& acc = accumulators_[at];
      TSqlValue v = TSqlValue::MakeNull(c.Type);
      switch (c.Aggregate) {
        case ecCount:
          // COUNT of a group whose values are all NULL is NULL; COUNT(*)
          // counts rows.
          if (acc.Count > 0 || (c.CountStar && countStarOnly_))
            v = TSqlValue::MakeInteger(static_cast<std::int32_t>(acc.Count));
          break;
        case ecMin:
        case ecMax:
          if (c.Fast == TColumn::kMinMaxInteger) {
            if (acc.HasInteger) {
              v.Null = false;
              v.Int = acc.Integer;
            }
            break;
          }
          // Still NULL if the group had no value, which gives a NULL column.
          v = accumulatorValues_[at];
          break;
        case ecSum:
        case ecRunSum:
          v = accumulatorValues_[at];
          break;
        case ecAvg:
          if (acc.Count > 0) {
            double avg = acc.Sum / static_cast<double>(acc.Count);
            // Dates and times are whole numbers: the average of 10 and 11 is 10.5 and is rounded
            // to 11, where StoreValue would cut it to 10.
            if (c.Type.DataType == dtDate || c.Type.DataType == dtTime) avg = std::round(avg);
            if (c.Type.DataType == dtBCD) {
              // Rounds to the column's scale: at scale 2, 3.14159 becomes 314 and then 3.14.
              const double scale = std::pow(10.0, c.Type.Scale);
              avg = std::round(avg * scale) / scale;
            }
            v = TSqlValue::MakeFloat(avg);
          }
          break;
        case ecStdDev:
          // The deviation of one value is 0, and that of none stays NULL; the formula below would
          // divide by zero for a single value.
          if (acc.Count == 1) {
            v = TSqlValue::MakeFloat(0);
          } else if (acc.Count > 1) {
            const double n = static_cast<double>(acc.Count);
            // Sample variance with n - 1. For 2, 4, 6 the sum is 12 and the sum of squares 56, so
            // (56 - 144 / 3) / 2 = 4 and the deviation is 2. Rounding can make the difference
            // slightly negative for nearly equal values, hence the max before the root.
            const double var = (acc.SumSquares - acc.Sum * acc.Sum / n) / (n - 1);
            v = TSqlValue::MakeFloat(std::sqrt(std::max(0.0, var)));
          }
          break;
        default:
          break;
      }
      StoreValue(index, record, v);
    }
    // Auxiliary count and sum columns.
    std::size_t aux = columns_.size();
    for (std::size_t a = 0; a < aggregateColumns_.size(); ++a) {
      const TColumn& c = *columns_[aggregateColumns_[a]];
      const TAccumulator& acc = accumulators_[g * aggregateColumns_.size() + a];
      if (c.Aggregate == ecAvg || c.Aggregate == ecStdDev) {
        const std::int32_t count = static_cast<std::int32_t>(acc.Count);
        SetField(format_, record, format_.Fields[aux].Number, &count, sizeof count);
        ++aux;
        if (c.Aggregate == ecStdDev) {
          const double sum = acc.Sum;
          SetField(format_, record, format_.Fields[aux].Number, &sum, sizeof sum);
          ++aux;
        }
      }
    }
  }
}

// Drops the rows that fail the condition by moving the kept ones forward in place. If row 1 of
// three fails, row 2 moves to place 1 and the array is cut to two rows. Accumulators are not
// moved, so they no longer match the rows afterwards.
void TSelectRun::ApplyHaving() {
  if (!having_) return;
  TEvaluationEnv env;
  env.Context = resultValues_.get();
  env.Getter = &TRecordValueSource::Getter;
  env.Locale = sources_->Locale();
  env.Services = this;
  std::size_t kept = 0;
  for (std::size_t g = 0; g < rowCount_; ++g) {
    const std::uint8_t* record = rows_.data() + g * recordSize_;
    env.Record = record;
    if (!EvaluateCondition(*having_, env)) continue;
    if (kept != g) {
      std::memmove(rows_.data() + kept * recordSize_, record, recordSize_);
      if (!blobs_.empty()) blobs_[kept] = std::move(blobs_[g]);
    }
    ++kept;
  }
  rowCount_ = kept;
  rows_.resize(kept * recordSize_);
  if (!blobs_.empty()) blobs_.resize(kept);
}

// Combines the members with this result from left to right, each with what the ones before it have
// produced, so their order matters. Rows are compared as byte strings, which is why a member's
// rows are first rebuilt in this result's layout: a string or number then has the same bytes on
// both sides.
void TSelectRun::MergeMembers() {
  if (members_.empty()) return;
  std::vector<std::uint8_t> record(recordSize_, 0);
  for (std::size_t m = 0; m < members_.size(); ++m) {
    TSelectRun& member = *members_[m];
    const std::uint8_t op = query_.Members[m]->SetOperation;
    // The member's rows in the layout of this result.
    std::vector<std::uint8_t> memberRows;
    for (std::size_t r = 0; r < member.rowCount_; ++r) {
      std::memset(record.data(), 0, recordSize_);
      for (std::size_t i = 0; i < columns_.size(); ++i) {
        if (format_.Fields[i].Type == ftBlob) continue;
        StoreValue(i, record.data(), member.RowValue(r, static_cast<int>(i)));
      }
      memberRows.insert(memberRows.end(), record.begin(), record.end());
    }
    const std::size_t memberCount = member.rowCount_;
    auto memberRow = [&](std::size_t r) { return memberRows.data() + r * recordSize_; };
    std::vector<std::uint8_t> out;
    std::vector<std::vector<std::string>> outBlobs;
    std::size_t outCount = 0;
    // BLOB columns occur only with the ALL forms, which keep rows of this
    // result (INTERSECT ALL, EXCEPT ALL) or append the member's (UNION ALL).
    auto keep = [&](const std::uint8_t* row, std::size_t ownRow = SIZE_MAX) {
      out.insert(out.end(), row, row + recordSize_);
      if (!blobColumns_.empty())
        outBlobs.push_back(ownRow != SIZE_MAX ? blobs_[ownRow]
                                              : std::vector<std::string>(blobColumns_.size()));
      ++outCount;
    };
    switch (op) {
      case soUnionAll:
        for (std::size_t r = 0; r < memberCount; ++r) {
          if (!blobColumns_.empty()) workBlobs_ = member.blobs_[r];
          AppendRow(memberRow(r));
        }
        // The rows were appended in place, so the exchange of rows_ and out after the switch must
        // be skipped, or the empty out would replace them.
        continue;
      case soUnion: {
        // Every row once: duplicates within either side go as well.
        std::unordered_map<std::string, bool> seen;
        for (std::size_t r = 0; r < rowCount_; ++r)
          if (seen.try_emplace(RowKey(Row(r)), true).second) keep(Row(r));
        for (std::size_t r = 0; r < memberCount; ++r)
          if (seen.try_emplace(RowKey(memberRow(r)), true).second) keep(memberRow(r));
        break;
      }
      case soIntersect:
      case soExcept: {
        std::unordered_map<std::string, bool> inMember, seen;
        for (std::size_t r = 0; r < memberCount; ++r)
          inMember.try_emplace(RowKey(memberRow(r)), true);
        for (std::size_t r = 0; r < rowCount_; ++r) {
          const std::string k = RowKey(Row(r));
          const bool found = inMember.count(k) > 0;
          // One test serves both: INTERSECT wants the row found in the member, EXCEPT wants it not
          // found. The seen map then lets each distinct row through once.
          if (found == (op == soIntersect) && seen.try_emplace(k, true).second) keep(Row(r));
        }
        break;
      }
      case soIntersectAll:
      case soExceptAll: {
        // Multiset semantics: each member row pairs with one row here.
        std::unordered_map<std::string, std::int64_t> counts;
        for (std::size_t r = 0; r < memberCount; ++r) ++counts[RowKey(memberRow(r))];
        for (std::size_t r = 0; r < rowCount_; ++r) {
          auto it = counts.find(RowKey(Row(r)));
          // A match uses up one of the member's copies. For a, a, b against a member holding one
          // a, INTERSECT ALL keeps the first a, and EXCEPT ALL keeps the second a and b.
          const bool paired = it != counts.end() && it->second > 0;
          if (paired) --it->second;
          if (paired == (op == soIntersectAll)) keep(Row(r), r);
        }
        break;
      }
      default:
        continue;
    }
    // Replaced only now, because the lambda keep and the loops above read the old rows_ and blobs_
    // while they fill the new ones.
    rows_ = std::move(out);
    blobs_ = std::move(outBlobs);
    rowCount_ = outCount;
  }
}

// Writes the rows to the result table in key order, then applies running sums and TOP, and leaves
// the cursor at the start. An INTO table is reopened at the end in the normal, not exclusive mode.
void TSelectRun::WriteResult() {
  TDataCursor& cursor = *result_;
  cursor.SetIndex(0);
  std::vector<std::uint8_t> buffer(cursor.RecordSize(), 0);
  const bool sameLayout = cursor.RecordSize() == recordSize_;
  // The rows in the order of the primary index (equal keys in production
  // order), so that the index grows at its end and TOP is a prefix.
  std::vector<std::uint32_t> order(rowCount_);
  for (std::size_t r = 0; r < rowCount_; ++r) order[r] = static_cast<std::uint32_t>(r);
  if (sameLayout && (!orderBy_.empty() || !groupBy_.empty()) && rowCount_ > 1) {
    const TIndexKeyLayout& layout = cursor.KeyLayout();
    const std::size_t length = layout.KeyLength();
    // All keys are built once into one buffer, row r at r * length, so that the sort compares
    // finished keys and only moves row numbers.
    std::vector<std::uint8_t> keys(rowCount_ * length);
    for (std::size_t r = 0; r < rowCount_; ++r) layout.BuildKey(Row(r), keys.data() + r * length);
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
      return layout.CompareKeys(keys.data() + a * length, keys.data() + b * length) < 0;
    });
  }
  std::size_t count = rowCount_;
  // Cutting here is right only after the rows were sorted, which needs the same layout. Otherwise,
  // or with running sums, all rows are written and the loop near the end deletes the surplus.
  if (query_.Top >= 0 && sameLayout && !query_.UsesRunSum)
    count = std::min<std::size_t>(count, static_cast<std::size_t>(query_.Top));
  // Inserted in natural order: the indexes are kept all the same, and the
  // cursor need not find its place in the primary index after each post.
  cursor.SetIndex(kNaturalOrder);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t r = order[i];
    cursor.InitRecord(buffer.data());
    const std::uint8_t* row = Row(r);
    if (sameLayout) {
      // The header stays as InitRecord made it, since the one in the work record is just zeros.
      std::memcpy(buffer.data() + kRecordHeaderSize, row + kRecordHeaderSize,
                  recordSize_ - kRecordHeaderSize);
    } else {
      for (std::size_t f = 0; f < fields_.size(); ++f) {
        if (fields_[f].Type == ftBlob) continue;
        const TSqlValue v = RecordFieldValue(format_.Fields[f], row);
        std::vector<std::uint8_t> bytes(format_.Fields[f].PhysicalSize, 0);
        ValueToBytes(v, bytes.data(), bytes.size());
        cursor.SetField(static_cast<std::uint16_t>(f + 1), buffer.data(),
                        v.Null ? nullptr : bytes.data(), v.Null ? 0 : bytes.size());
      }
    }
    for (std::size_t b = 0; b < blobColumns_.size(); ++b) {
      const std::string& value = blobs_[r][b];
      const auto field = static_cast<std::uint16_t>(blobColumns_[b] + 1);
      // Flag and value are cleared first, so an empty BLOB is left NULL and a new one starts from
      // a blank field.
      std::memset(buffer.data() + format_.Fields[blobColumns_[b]].Offset, 0,
                  format_.Fields[blobColumns_[b]].PhysicalSize + 1u);
      if (value.empty()) continue;
      cursor.OpenBlob(field, buffer.data(), TBlobOpenMode::ReadWrite);
      cursor.WriteBlob(field, buffer.data(), 0, value.size(), value.data());
    }
    // The primary key ends in the record id and so cannot collide, which makes the check needless.
    cursor.PostInsert(buffer.data(), {.SkipUniqueChecks = true});
  }
  // Needs all rows in the table, because the totals follow the order of its primary index.
  if (query_.UsesRunSum) ApplyRunningSums();
  cursor.SetIndex(0);
  if (query_.Top >= 0) {
    // Deletes from the end of the primary index until TOP rows are left. If the cut was made
    // before inserting, the loop has nothing to do; if the last record cannot be read, it stops
    // rather than spin.
    while (cursor.RecordCount() > query_.Top) {
      cursor.Last();
      if (cursor.Prior(buffer.data()) != CAIRN_NONE) break;
      cursor.Delete(buffer.data(), false);
    }
  }
  if (!temporary_) {
    // The exclusive cursor has to be closed before the table can be opened again.
    result_.reset();
    result_ = std::make_unique<TDataCursor>(resultDatabase_);
    result_->SetTableName(resultTable_);
    result_->Open();
  }
  result_->First();
}

void TSelectRun::ApplyRunningSums() {
  // Each record's sum becomes the running total in primary-index order;
  // the total starts at the first sum that is not NULL.
  TDataCursor& cursor = *result_;
  cursor.SetIndex(0);
  std::vector<std::uint8_t> buffer(cursor.RecordSize(), 0);
  // One running total per result column; those of other columns remain unused.
  std::vector<TSqlValue> totals(columns_.size());
  cursor.First();
  while (cursor.Next(nullptr) == CAIRN_NONE) {
    if (cursor.BeginEdit(buffer.data()) != CAIRN_NONE) break;
    for (std::size_t i = 0; i < columns_.size(); ++i) {
      if (columns_[i]->Aggregate != ecRunSum) continue;
      const TSqlValue v = RecordFieldValue(format_.Fields[i], buffer.data());
      // Sums 5, NULL, 3 become 5, 5, 8: a NULL adds nothing, yet its row shows the total so far.
      // Rows before the first value stay NULL.
      if (!v.Null)
        totals[i] = totals[i].Null ? v : Arithmetic(ecAdd, totals[i], v, columns_[i]->Type);
      totals[i].Type = columns_[i]->Type;
      StoreValue(i, buffer.data(), totals[i]);
    }
    cursor.PostUpdate(buffer.data(), {.SkipUniqueChecks = true, .Reposition = true});
  }
}

// Prepares an executed sub-select for IN tests: the values of its first column go into a sorted
// list, and NULLs only set a flag, since they cannot be ordered among the others. Duplicates may
// stay, as the search needs just one hit.
void TSelectRun::BuildProbe() {
  probe_.clear();
  probeHasNull_ = false;
  probeLocale_ = sources_->Locale();
  for (std::size_t r = 0; r < rowCount_; ++r) {
    TSqlValue v = RowValue(r, 0);
    if (v.Null)
      probeHasNull_ = true;
    else
      probe_.push_back(std::move(v));
  }
  const TStringCompare how{probeLocale_};
  std::stable_sort(probe_.begin(), probe_.end(), [&](const TSqlValue& a, const TSqlValue& b) {
    return CompareNonNull(a, b, how) < 0;
  });
}

bool TSelectRun::ProbeSubSelect(TDataQuery* query, const TSqlValue& value) {
  return subSelects_.ProbeSubSelect(query, value);
}

// ---------------------------------------------------------------- TSubSelects

TSubSelects::TSubSelects(TDataSession& session, TDataQuery& owner)
    : session_(session), owner_(owner) {}

TSubSelects::~TSubSelects() = default;

void TSubSelects::Prepare() {
  runs_.clear();
  for (auto& sub : owner_.SubQueries) {
    // Only IN sub-selects get a run here. They are not materialised, because BuildProbe reads
    // their rows from memory.
    if (sub->SubQueryKind != sqInSelect) continue;
    auto run = std::make_unique<TSelectRun>(session_, *sub, TSelectRunOptions{false, {}});
    run->Prepare();
    runs_.push_back(std::move(run));
  }
}

// Runs before the outer query reads its rows, since its conditions probe these lists. The list is
// rebuilt after each execution, so it follows the current parameter values.
void TSubSelects::Execute() {
  for (auto& run : runs_) {
    run->Execute();
    run->BuildProbe();
  }
}

// Reports the column count and first column type of a prepared sub-select, found by the address of
// its query. The outputs are left untouched when the query has no run here.
bool TSubSelects::Shape(TDataQuery* query, int& columnCount, TSqlType& firstColumn) const {
  for (const auto& run : runs_)
    if (&run->query_ == query) {
      columnCount = static_cast<int>(run->columns_.size());
      if (columnCount > 0) firstColumn = run->columns_[0]->Type;
      return true;
    }
  return false;
}

bool TSubSelects::ProbeSubSelect(TDataQuery* query, const TSqlValue& value) {
  for (auto& run : runs_) {
    if (&run->query_ != query) continue;
    // A NULL matches exactly when the sub-select returned a NULL itself.
    if (value.Null) return run->probeHasNull_;
    const TStringCompare how{run->probeLocale_};
    // Binary search, valid only with the locale and comparison that BuildProbe sorted by. In 2, 4,
    // 7 the value 4 stops at 4 and matches, while 5 stops at 7 and fails the equality test.
    auto it = std::lower_bound(
        run->probe_.begin(), run->probe_.end(), value,
        [&](const TSqlValue& a, const TSqlValue& b) { return CompareNonNull(a, b, how) < 0; });
    return it != run->probe_.end() && CompareNonNull(*it, value, how) == 0;
  }
  return false;
}

}  // namespace cairn
