/*
 * Opens one cursor per source table, sorts the WHERE and ON conditions by the earliest moment they
 * can be tested, and walks the combined rows. The calls go Open, Plan, Walk, Close; Plan and Walk
 * can be repeated in between. The shared state is the Current pointer of each table entry:
 * LoadRows, Walk and Descend move it, and compiled conditions read it back through Getter and
 * ColumnValue. Walk loads the joined tables into memory, then feeds each driving row to Descend,
 * which recurses one table per level and calls the row callback at the bottom.
 */
#include "db/sql/source_tables.h"

#include <bit>
#include <cmath>
#include <cstring>

#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/expressions/expression_info.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/node_value.h"
#include "db/expressions/records_bitmap.h"
#include "db/types/value_ops.h"

namespace cairn {

namespace {

// Hash-key families: which pairs of types compare equal exactly when their
// canonical bytes are equal.
enum : std::uint8_t { kfNone = 0, kfString = 1, kfNumber = 2, kfExact = 3 };

// Visits the operands of nested ANDs from left to right and hands out pointers into the tree
// itself, not copies. An OR is passed on whole: (a AND b) AND (c OR d) yields a, b and then c OR
// d. A null tree yields nothing.
void ForEachConjunct(TExpToken* node, const std::function<void(TExpToken*)>& f) {
  if (node == nullptr) return;
  if (node->NodeClass == ncBinary && node->Code == ecAnd) {
    ForEachConjunct(node->Left, f);
    ForEachConjunct(node->Right, f);
    return;
  }
  f(node);
}

// True for a bare bound column only. An expression such as x + 1 fails, because a hash key needs a
// value that can be read straight from the joined table's record.
bool IsColumnOf(const TExpToken* n) {
  return n && n->NodeClass == ncColumn && n->SourceTable && n->ColumnName != "*";
}

}  // namespace

void RaiseSqlError(const std::string& message) {
  TErrorContext context;
  context.Detail = message;
  RaiseEngineError(CAIRN_SQLPARSE, context);
}

TSourceSet::TSourceSet(TDataSession& session, TDataQuery& query)
    : session_(session), query_(query) {}

TSourceSet::~TSourceSet() {
  // An exception leaving a destructor would end the process, so a failing close is swallowed here.
  // Call Close directly to see the error.
  try {
    Close();
  } catch (...) {
  }
}

void TSourceSet::Close() {
  for (TTableState& t : tables_) {
    // The cursor was built on the database, so it must go before the database is given back.
    // Clearing the lists at the end makes a second Close do nothing.
    t.Cursor.reset();
    t.Values.reset();
    if (t.Database) session_.CloseDatabase(t.Database);
    t.Database = nullptr;
  }
  tables_.clear();
  order_.clear();
  residual_.clear();
}

void TSourceSet::Open(bool writable) {
  tables_.reserve(query_.SourceTables.size());
  for (auto& source : query_.SourceTables) {
    // The entry is added before anything is opened, so when a later step throws, Close still finds
    // the database and the cursor to release.
    tables_.emplace_back();
    TTableState& t = tables_.back();
    t.Source = source.get();
    t.Database = source->InMemory ? session_.OpenDatabase(kMemoryDatabaseName, "")
                                  : session_.OpenDatabase(source->Database, source->Database);
    t.Cursor = std::make_unique<TDataCursor>(t.Database);
    t.Cursor->SetTableName(source->TableName);
    t.Cursor->SetExclusive(source->Exclusive);
    // The files are opened for writing where they can be, and the cursor
    // of a source that is only read is made read-only afterwards: a table
    // object is shared by the cursors of a session, and files opened
    // read-only here would leave every other cursor of the session on
    // that table (a table dataset, an UPDATE) unable to write while this
    // statement is prepared.
    t.Cursor->Open(true);
    if (!writable) t.Cursor->SetReadOnly(true);
    t.Cursor->SetReadAhead(256);
    TCursorTable* table = t.Cursor->Table();
    t.Values = std::make_unique<TRecordValueSource>(
        t.Cursor->Fields(), [table](const TFieldDescriptor& f, const std::uint8_t* r) {
          return table ? table->ReadBlobValue(f, r) : std::string();
        });
    t.Blank.assign(t.Cursor->RecordSize(), 0);
    t.Current = t.Blank.data();
  }
  // The || binds tighter than the ?:, so the query's own locale is used when it was given or there
  // are no tables, and the first table's locale otherwise.
  locale_ = query_.LocaleGiven || tables_.empty() ? query_.LocaleId : tables_[0].Cursor->LocaleId();
  order_.clear();
  for (std::size_t i = 0; i < tables_.size(); ++i) order_.push_back(static_cast<int>(i));
}

// Compares by address, so a null pointer or a source of another query gives -1. ColumnValue
// answers that with a typed NULL.
int TSourceSet::IndexOf(const TSourceTable* table) const {
  for (std::size_t i = 0; i < tables_.size(); ++i)
    if (tables_[i].Source == table) return static_cast<int>(i);
  return -1;
}

// Searches in FROM order and binds to the first hit, so an unqualified name that two tables share
// goes to the earlier one. A star is bound to its table but to no field.
bool TSourceSet::ResolveColumn(TExpToken& column) {
  const bool star = column.ColumnName.empty() || column.ColumnName == "*";
  for (TTableState& t : tables_) {
    if (!column.CorrelationName.empty() &&
        !SqlSameText(column.CorrelationName, t.Source->CorrelationName))
      continue;
    if (star) {
      column.SourceTable = t.Source;
      return true;
    }
    for (const TFieldDescriptor& f : t.Cursor->Fields()) {
      if (!SqlSameText(f.Name, column.ColumnName)) continue;
      TFieldResolver::ResolveField(f, column);
      column.SourceTable = t.Source;
      return true;
    }
  }
  return false;
}

// Without a SubSelectShape callback the answer is false and the output arguments stay untouched.
bool TSourceSet::SubSelectResult(TDataQuery* query, int& columnCount, TSqlType& firstColumn) {
  return SubSelectShape && SubSelectShape(query, columnCount, firstColumn);
}

TSqlValue TSourceSet::ColumnValue(const TExpToken& column) const {
  const int i = IndexOf(column.SourceTable);
  if (i < 0) return TSqlValue::MakeNull(NodeType(column));
  const TTableState& t = tables_[i];
  const TFieldDescriptor* field = t.Values->Field(column.ColumnNo);
  if (field == nullptr) return TSqlValue::MakeNull(NodeType(column));
  return t.Values->Value(*field, t.Current);
}

// The record argument is ignored: the node's SourceTable and ColumnNo choose the value, since one
// tree may read several tables at once.
void TSourceSet::Getter(void* context, const std::uint8_t*, TExpToken& node) {
  const auto* set = static_cast<const TSourceSet*>(context);
  SetNodeValue(node, set->ColumnValue(node));
}

TEvaluationEnv TSourceSet::Env(TEvaluationServices* services) const {
  TEvaluationEnv env;
  env.Context = const_cast<TSourceSet*>(this);
  env.Getter = &TSourceSet::Getter;
  env.Locale = locale_;
  env.Services = services;
  return env;
}

// Bit i stands for tables_[i], the FROM position and not the walk position. A condition over the
// first and third table gives binary 101, that is 5; a constant gives 0. Columns count only once
// they are bound, so type checking must come first.
std::uint32_t TSourceSet::TablesOf(const TExpToken* tree) const {
  if (tree == nullptr) return 0;
  std::uint32_t mask = 0;
  if (tree->NodeClass == ncColumn && tree->SourceTable) {
    const int i = IndexOf(tree->SourceTable);
    if (i >= 0 && i < 32) mask |= 1u << i;
  }
  mask |= TablesOf(tree->Left) | TablesOf(tree->Right);
  for (const TExpToken* a : tree->Args) mask |= TablesOf(a);
  return mask;
}

// An absent condition passes. Columns are bound during the check through this set as the resolver,
// which the splitting in Plan depends on.
void TSourceSet::CheckCondition(TExpTree& tree, const std::string& context,
                                const std::string& message) {
  if (!tree) return;
  TTypeCheckOptions options;
  options.AllowUntyped = true;
  options.FilterMode = true;
  options.Resolver = this;
  options.Context = context;
  TypeCheck(tree, options);
  if (tree->DataType != dtBoolean) RaiseSqlError(message);
}

// The compiled tree keeps a pointer to this set and reads whatever rows are current when it is
// evaluated, so it must not outlive the set. It also takes services_, which Plan therefore stores
// before it compiles anything.
TExpTree TSourceSet::CompileTree(const TExpToken* tree) const {
  TCompileOptions options;
  options.Context = const_cast<TSourceSet*>(this);
  options.Getter = &TSourceSet::Getter;
  options.Locale = locale_;
  options.Services = services_;
  options.NoPartialCompare = true;
  return Compile(tree, options);
}

void TSourceSet::Plan(TEvaluationServices* services) {
  services_ = services;
  // Type checks (repeated each time: parameters may have changed types).
  for (auto& join : query_.Joins)
    CheckCondition(join->Condition, "JOIN clause", "JOIN clause must be a boolean expression");
  CheckCondition(query_.Where, "WHERE or JOIN clause", "WHERE clause must be a boolean expression");

  // Plan can run again on the same set, so everything the previous run derived is dropped first;
  // otherwise old conditions would be tested twice and old join kinds would clash with new ones.
  for (TTableState& t : tables_) {
    t.JoinKind = 0;
    t.Own.clear();
    t.Keys.clear();
    t.Pair.clear();
  }
  residual_.clear();
  order_.clear();
  for (std::size_t i = 0; i < tables_.size(); ++i) order_.push_back(static_cast<int>(i));

  // The partner of each joined table, and the walk order.
  std::vector<int> childOf(query_.Joins.size(), -1);
  for (std::size_t j = 0; j < query_.Joins.size(); ++j) {
    TJoinExpression& join = *query_.Joins[j];
    const int joined = IndexOf(join.Table);
    int partner = -1;
    // Finds the highest-numbered other table that a comparison links to the joined one, looking
    // through both AND and OR. A comparison counts only if one side names the joined table alone.
    // With table 2 joined on t2.a = t0.b AND t2.c = t1.d, the other sides have masks 1 and 2, so
    // the partner becomes 0 and then 1.
    std::function<void(const TExpToken*)> find = [&](const TExpToken* n) {
      if (n == nullptr) return;
      if (n->NodeClass == ncBinary && (n->Code == ecAnd || n->Code == ecOr)) {
        find(n->Left);
        find(n->Right);
        return;
      }
      if (n->NodeClass != ncBinary || !IsComparisonOperator(n->Code)) return;
      const std::uint32_t l = TablesOf(n->Left), r = TablesOf(n->Right);
      if (l == 0 || r == 0) return;
      const std::uint32_t me = 1u << joined;
      std::uint32_t other = 0;
      if (l == me) other = r;
      if (r == me) other = l;
      if (other == 0 || other == me) return;
      // Takes the highest set bit: for mask 3 the leading zeros are 30 and 31 - 30 gives table 1.
      const int p = 31 - std::countl_zero(other & ~me);
      if (p > partner) partner = p;
    };
    find(join.Condition.get());
    const std::string& name = join.Table->CorrelationName;
    if (partner < 0)
      RaiseSqlError("Internal join error - JOIN clause expression for table \"" + name +
                    "\" is invalid");
    // A join may only look back at tables earlier in FROM order, because a later one has no
    // current row yet when this table is combined.
    if (partner > joined)
      RaiseSqlError("Internal join error - table correlation name \"" +
                    tables_[partner].Source->CorrelationName +
                    "\" in JOIN clause expression is invalid");
    if (join.JoinType == jtRight) {
      if (tables_.size() != 2 || query_.Joins.size() != 1)
        RaiseSqlError("RIGHT OUTER JOIN is supported between two tables only");
      // Turned round, the joined table drives and its partner becomes the left-joined child. With
      // joined 1 and partner 0 the order is {1, 0}, and table 0 gets the NULL columns when nothing
      // matches.
      order_ = {joined, partner};
      tables_[partner].JoinKind = jtLeft;
      childOf[j] = partner;
    } else {
      TTableState& t = tables_[joined];
      // Several joins may target one table if they agree on the kind; mixed kinds are refused, as
      // a table entry holds a single JoinKind.
      if (t.JoinKind == 0 || t.JoinKind == join.JoinType)
        t.JoinKind = join.JoinType;
      else
        RaiseSqlError("Internal join error - table correlation name \"" + name +
                      "\" is target of multiple join conditions in WHERE or JOIN clause");
      childOf[j] = joined;
    }
  }

  // ON conditions: the parts that name no column of the joined table go to
  // the WHERE conditions; the others stay with the join.
  std::vector<TExpToken*> movedToWhere;
  std::vector<TExpTree> keepAlive;
  // A second pass, because placing a condition reads order_ and the JoinKind of the tables, which
  // the loop above has to finish first.
  for (std::size_t j = 0; j < query_.Joins.size(); ++j)
    ForEachConjunct(query_.Joins[j]->Condition.get(), [&](TExpToken* c) {
      const std::uint32_t tables = TablesOf(c);
      // For a JOIN b ON a.x = b.y AND a.z > 5, with b as table 1, the second part has mask 1 and
      // lacks b's bit 2, so it moves. A constant has mask 0 and stays with the join.
      if (tables != 0 && !(tables & (1u << childOf[j])))
        movedToWhere.push_back(c);
      else
        PlaceOnConjunct(c, childOf[j]);
    });

  ForEachConjunct(query_.Where.get(), [&](TExpToken* c) { PlaceWhereConjunct(c); });
  for (TExpToken* c : movedToWhere) PlaceWhereConjunct(c);
}

// The position of table i in the walk order.
static int WalkPosition(const std::vector<int>& order, int table) {
  for (std::size_t p = 0; p < order.size(); ++p)
    if (order[p] == table) return static_cast<int>(p);
  return -1;
}

void TSourceSet::PlaceOnConjunct(TExpToken* node, int child) {
  const std::uint32_t tables = TablesOf(node);
  const std::uint32_t me = 1u << child;
  // Also true for a constant. Failing here removes rows of the child, not of its parents: ON 1 = 0
  // in a left join leaves Rows empty, and each parent row still appears once with NULLs.
  if ((tables & ~me) == 0) {
    tables_[child].Own.push_back(CompileTree(node));
    return;
  }
  const int pos = WalkPosition(order_, child);
  // Collects the tables before the child in walk order, not FROM order. For order {1, 0} and child
  // 0 this is mask 2.
  std::uint32_t earlier = 0;
  for (int p = 0; p < pos; ++p) earlier |= 1u << order_[p];
  if ((tables & ~(earlier | me)) != 0) {
    // Names a table that is combined later: tested on the whole row.
    residual_.push_back(CompileTree(node));
    return;
  }
  if (TryKey(node, child, earlier)) return;
  tables_[child].Pair.push_back(CompileTree(node));
}

void TSourceSet::PlaceWhereConjunct(TExpToken* node) {
  const std::uint32_t tables = TablesOf(node);
  if (node->NodeClass == ncBinary && IsComparisonOperator(node->Code)) {
    const std::uint32_t l = TablesOf(node->Left), r = TablesOf(node->Right);
    // Applies only when both operands name columns: a.x + b.y = c.z is refused, while a.x + b.y >
    // 5 goes on and ends up in the residual.
    if (l != 0 && r != 0 && (std::popcount(l) > 1 || std::popcount(r) > 1))
      RaiseSqlError(
          "The join condition cannot contain multiple table correlation names in either the left "
          "or right operand in WHERE clause");
  }
  if (tables == 0) {
    // A constant condition belongs to the first table.
    tables_[order_[0]].Own.push_back(CompileTree(node));
    return;
  }
  if (std::popcount(tables) == 1) {
    const int t = std::countr_zero(tables);
    // Filtering a left-joined table while it loads would turn its failing rows into missing
    // partners, and the parent would come back with NULLs instead of being dropped.
    if (tables_[t].JoinKind == jtLeft)
      residual_.push_back(CompileTree(node));
    else
      tables_[t].Own.push_back(CompileTree(node));
    return;
  }
  // Over several tables: a join equality when the last of them is joined
  // by an inner or cross link.
  int last = -1;
  for (std::size_t p = 0; p < order_.size(); ++p)
    if (tables & (1u << order_[p])) last = static_cast<int>(p);
  // The condition can be tested as soon as the last table it names has a row. With order {0, 1, 2}
  // and a condition over tables 0 and 2, that is table 2.
  const int child = order_[last];
  // For a left-joined child a failed pair would yield a NULL row instead of no row, so the
  // condition falls through to the residual.
  if (tables_[child].JoinKind != jtLeft) {
    std::uint32_t earlier = 0;
    for (int p = 0; p < last; ++p) earlier |= 1u << order_[p];
    const bool wasCross = tables_[child].JoinKind == 0;
    if (TryKey(node, child, earlier)) {
      if (wasCross) tables_[child].JoinKind = jtInner;
      return;
    }
    if (node->NodeClass == ncBinary && IsComparisonOperator(node->Code)) {
      // A comparison between two tables joins them: tested per pair.
      tables_[child].Pair.push_back(CompileTree(node));
      if (wasCross) tables_[child].JoinKind = jtInner;
      return;
    }
  }
  // Reached for left-joined children and for conditions that are no plain comparison, such as a.x
  // = 1 OR b.y = 2.
  residual_.push_back(CompileTree(node));
}

// Tries to turn an equality into a hash key: a bare column of the child on one side, an expression
// over earlier tables only on the other. On false nothing has been stored, and the caller must
// place the condition elsewhere.
bool TSourceSet::TryKey(TExpToken* node, int child, std::uint32_t earlier) {
  if (node->NodeClass != ncBinary || node->Code != ecEqual) return false;
  TExpToken* col = nullptr;
  TExpToken* other = nullptr;
  const std::uint32_t me = 1u << child;
  if (IsColumnOf(node->Left) && TablesOf(node->Left) == me) {
    col = node->Left;
    other = node->Right;
  }
  // The left column does not serve when the right side is a constant or reaches beyond the earlier
  // tables, so the operands are tried the other way round.
  if (col == nullptr || (TablesOf(other) & ~earlier) != 0 || TablesOf(other) == 0) {
    if (IsColumnOf(node->Right) && TablesOf(node->Right) == me) {
      col = node->Right;
      other = node->Left;
    } else {
      return false;
    }
  }
  const std::uint32_t otherTables = TablesOf(other);
  if (otherTables == 0 || (otherTables & ~earlier) != 0) return false;
  const TTableState& t = tables_[child];
  const TFieldDescriptor* field = t.Values->Field(col->ColumnNo);
  if (field == nullptr) return false;
  const std::uint8_t a = col->DataType, b = other->DataType;
  std::uint8_t family = kfNone;
  // Strings become a key only if neither side is wide and both the query and the table use locale
  // 0, where equal text means equal bytes. Otherwise the comparison has to stay a pair condition.
  if (a == dtString && b == dtString && col->SubType != stWideChar &&
      other->SubType != stWideChar) {
    if (locale_ == 0 && t.Cursor->LocaleId() == 0) family = kfString;
  } else if (IsNumericType(a) && IsNumericType(b)) {
    // Different numeric types may meet here, because AppendKey brings both to double: an integer 2
    // and a float 2.0 give the same bytes.
    family = kfNumber;
  } else if (a == b && (a == dtDate || a == dtTime || a == dtTimeStamp || a == dtBoolean)) {
    family = kfExact;
  }
  if (family == kfNone) return false;
  TKeyPart part;
  part.ChildField = field;
  part.Parent = CompileTree(other);
  part.Family = family;
  tables_[child].Keys.push_back(std::move(part));
  return true;
}

// Appends one part of a key. LoadRows and Descend both build keys with it, in the order of Keys,
// so a change of layout affects both sides alike. The leading byte separates NULL from values and
// lets NULL match NULL. False means the value equals nothing, and the key must not be used.
bool TSourceSet::AppendKey(std::string& key, const TSqlValue& v, std::uint8_t family) const {
  if (v.Null) {
    key.push_back('\0');
    return true;
  }
  key.push_back('\1');
  switch (family) {
    case kfString: {
      // The length keeps neighbouring parts apart: without it the pairs "ab", "c" and "a", "bc"
      // would both become "abc".
      const std::uint32_t n = static_cast<std::uint32_t>(v.Bytes.size());
      key.append(reinterpret_cast<const char*>(&n), sizeof n);
      key.append(v.Bytes);
      return true;
    }
    case kfNumber: {
      double d = NumericAsDouble(v);
      if (std::isnan(d)) return false;
      if (d == 0) d = 0;  // -0 equals 0
      key.append(reinterpret_cast<const char*>(&d), sizeof d);
      return true;
    }
    default: {
      // A timestamp is held in Real, while the other types of this family are read from Int.
      if (v.Type.DataType == dtTimeStamp) {
        double d = v.Real;
        key.append(reinterpret_cast<const char*>(&d), sizeof d);
      } else {
        std::int64_t i = v.Int;
        key.append(reinterpret_cast<const char*>(&i), sizeof i);
      }
      return true;
    }
  }
}

bool TSourceSet::Passes(const std::vector<const TExpToken*>& conditions) const {
  if (conditions.empty()) return true;
  const TEvaluationEnv env = Env(services_);
  for (const TExpToken* c : conditions)
    if (!EvaluateCondition(*c, env)) return false;
  return true;
}

TOptimisationLevel TSourceSet::ConditionLevel(std::size_t i, TExpToken& compiled) {
  return tables_.at(i).Cursor->AnalyseCondition(compiled, TAnalyseOptions{});
}

bool TSourceSet::NeedsStatement(const TExpToken* n) {
  if (n == nullptr) return false;
  if (n->NodeClass == ncSubSelect) return true;
  // The range test counts on the aggregate codes from ecSum to ecStdDev staying contiguous in
  // their enumeration.
  if (n->NodeClass == ncFunction &&
      ((n->Code >= ecSum && n->Code <= ecStdDev) || n->Code == ecTextSearch ||
       n->Code == ecTextOccurs || n->Code == ecLastAutoInc))
    return true;
  if (NeedsStatement(n->Left) || NeedsStatement(n->Right)) return true;
  for (const TExpToken* a : n->Args)
    if (NeedsStatement(a)) return true;
  return false;
}

// The own conditions of one table for one walk: those an index can answer
// narrow the records walked, the others are left for Rest(). When the
// records they let through are many, they are read in one pass over the
// table in natural order with the matching slots marked in a bitmap
// (Skip), and the conditions are tested on each of them again, as a
// record changed since the bitmap was made must still match: the cursor
// reads far ahead that way. Few matching records are walked through the
// conditions as active filters of the cursor instead. Filters are freed
// at the end of the scope, failures included.
class TSourceSet::TPushedFilters {
 public:
  TPushedFilters(TTableState& t, TSqlLocaleId queryLocale) : cursor_(*t.Cursor) {
    const bool sameLocale = TSqlLocaleId(cursor_.LocaleId()) == queryLocale;
    try {
      std::vector<const TExpToken*> served;
      for (const TExpTree& c : t.Own) {
        if (!sameLocale || NeedsStatement(c.get())) {
          rest_.push_back(c.get());
          continue;
        }
        TFilterOptimization options;
        options.Combine = false;
        // The filter gets its own copy of the tree, so the one in Own stays available for the
        // tests on each record and for later walks.
        TCursorFilter* f = cursor_.CreateFilter(TExpTree(CopyTree(c.get())), false, options);
        if (f->Level() == olNone) {
          cursor_.FreeFilter(f);
          rest_.push_back(c.get());
          continue;
        }
        installed_.push_back(f);
        served.push_back(c.get());
      }
      // Skip tests physical slots, so the bitmap is considered only while the cursor walks in
      // natural order.
      if (!installed_.empty() && cursor_.IndexNumber() == kNaturalOrder && Dense()) {
        FreeAll();
        rest_.insert(rest_.end(), served.begin(), served.end());
        useBitmap_ = true;
        return;
      }
      for (TCursorFilter* f : installed_) cursor_.ActivateFilter(f);
    } catch (...) {
      // The destructor does not run for an object whose constructor throws, so the filters created
      // so far are freed here.
      FreeAll();
      throw;
    }
  }
  ~TPushedFilters() { FreeAll(); }
  TPushedFilters(const TPushedFilters&) = delete;
  TPushedFilters& operator=(const TPushedFilters&) = delete;

  const std::vector<const TExpToken*>& Rest() const { return rest_; }
  // Whether the record in this slot cannot match (bitmap walk only).
  bool Skip(std::uint32_t slot) const { return useBitmap_ && !bits_.Test(slot); }

 private:
  // At least one record in kDenseGap matches: reading every record with
  // the cursor's read-ahead is then cheaper than fetching the matching
  // ones one by one.
  static constexpr std::uint64_t kDenseGap = 20;

  bool Dense() {
    const std::int64_t slots = cursor_.PhysicalRecordCount();
    if (slots <= 0 || slots > std::int64_t(UINT32_MAX)) return false;
    bits_.SetSize(static_cast<std::uint32_t>(slots));
    bits_.SetAll();
    for (TCursorFilter* f : installed_) cursor_.EvaluateFilterInto(*f, bits_);
    // With 1000 slots, 50 matches give 50 * 20 = 1000 and count as dense; 49 give 980 and do not.
    // The product is taken in 64 bits because 20 times a large 32-bit count would overflow.
    return std::uint64_t(bits_.Count()) * kDenseGap >= std::uint64_t(slots);
  }

  void FreeAll() noexcept {
    for (TCursorFilter* f : installed_) {
      // Caught per filter, so that one failure does not leave the remaining ones installed. The
      // list is emptied afterwards, which makes a second call harmless.
      try {
        cursor_.FreeFilter(f);
      } catch (...) {
      }
    }
    installed_.clear();
  }

  TDataCursor& cursor_;
  std::vector<TCursorFilter*> installed_;
  // Borrowed pointers to trees in the table's Own list, so that list must not change while this
  // object lives.
  std::vector<const TExpToken*> rest_;
  TRecordsBitmap bits_;
  bool useBitmap_ = false;
};

bool TSourceSet::Passes(const std::vector<TExpTree>& conditions) const {
  if (conditions.empty()) return true;
  const TEvaluationEnv env = Env(services_);
  for (const TExpTree& c : conditions)
    if (!EvaluateCondition(*c, env)) return false;
  return true;
}

// Reads the matching rows of one joined table into Rows, end to end, and enters each in the hash
// when the table has keys. Everything from the last walk is discarded first, so each walk sees the
// table afresh.
void TSourceSet::LoadRows(TTableState& t) {
  t.Rows.clear();
  t.RowCount = 0;
  t.Hash.Clear();
  const std::size_t size = t.Cursor->RecordSize();
  t.Cursor->Refresh();
  TPushedFilters pushed(t, locale_);
  t.Cursor->First();
  std::string key;
  while (t.Cursor->Next(nullptr) == CAIRN_NONE) {
    if (pushed.Skip(t.Cursor->PhysicalRecordNumber())) continue;
    const std::uint8_t* record = t.Cursor->CurrentRecord();
    if (record[0] != 0) continue;  // a deleted slot
    // Set before the conditions run, because they read the record through Current and Getter.
    t.Current = record;
    if (!Passes(pushed.Rest())) continue;
    if (!t.Keys.empty()) {
      key.clear();
      bool ok = true;
      for (const TKeyPart& part : t.Keys)
        ok = ok && AppendKey(key, t.Values->Value(*part.ChildField, record), part.Family);
      if (!ok) continue;  // never equal to anything
      // RowCount is still the index of the row about to be appended. The hash stores this number
      // rather than an address, as Rows may move while it grows.
      t.Hash.Add(key, static_cast<std::uint32_t>(t.RowCount));
    }
    t.Rows.insert(t.Rows.end(), record, record + size);
    ++t.RowCount;
  }
  t.Current = t.Blank.data();
}

// Combines the rows fixed so far with the table at walk position pos, then recurses. False means
// stop and is passed straight up through every level; a combination that fails its conditions
// returns true, so the walk goes on.
bool TSourceSet::Descend(std::size_t pos, const TRowFn& onRow) {
  if (pos == order_.size()) {
    if (!Passes(residual_)) return true;
    return onRow();
  }
  TTableState& t = tables_[order_[pos]];
  const std::size_t size = t.Blank.size();
  bool matched = false;
  auto visit = [&](std::size_t i) {
    t.Current = t.Rows.data() + i * size;
    if (!Passes(t.Pair)) return true;
    // Marked before the residual is tested further down: a pair that joins but fails the residual
    // is dropped and must not reappear as an unmatched row with NULLs.
    matched = true;
    return Descend(pos + 1, onRow);
  };
  bool go = true;
  if (!t.Keys.empty()) {
    std::string& key = t.ProbeKey;
    key.clear();
    bool ok = true;
    const TEvaluationEnv env = Env(services_);
    for (const TKeyPart& part : t.Keys) {
      const TExpToken& p = *part.Parent;
      // A plain column is read directly, without the expression evaluator, since this runs for
      // each parent row.
      const TSqlValue v = p.NodeClass == ncColumn ? ColumnValue(p) : EvaluateValue(p, env);
      ok = ok && AppendKey(key, v, part.Family);
    }
    // A key that equals nothing skips the lookup, leaving matched false, so a left join still
    // yields its NULL row below.
    if (ok) {
      for (std::uint32_t i = t.Hash.First(key); i != TJoinHash::kNone; i = t.Hash.Next(i))
        if (!(go = visit(i))) break;
    }
  } else {
    for (std::size_t i = 0; i < t.RowCount && go; ++i) go = visit(i);
  }
  // Only jtLeft adds a row here; cross and inner links behave alike. A stop requested by the
  // callback suppresses it too.
  if (go && !matched && t.JoinKind == jtLeft) {
    t.Current = t.Blank.data();
    go = Descend(pos + 1, onRow);
  }
  t.Current = t.Blank.data();
  return go;
}

bool TSourceSet::Walk(const TRowFn& onRow, const TProgressFn& progress, int progressStep) {
  if (tables_.empty()) return true;
  // Joined tables are read once, up front, because Descend goes through their rows again for each
  // driving row.
  for (std::size_t p = 1; p < order_.size(); ++p) LoadRows(tables_[order_[p]]);
  TTableState& driving = tables_[order_[0]];
  TDataCursor& cursor = *driving.Cursor;
  cursor.Refresh();
  TPushedFilters pushed(driving, locale_);
  const std::int64_t total = cursor.RecordCount();
  std::int64_t moves = 0;
  int last = 0;
  bool aborted = false;
  cursor.First();
  while (cursor.Next(nullptr) == CAIRN_NONE) {
    const std::uint8_t* record = cursor.CurrentRecord();
    if (record[0] != 0) continue;
    // Counted before the conditions are tested, so progress follows the records read and not the
    // rows found.
    ++moves;
    if (progress && progressStep > 0 && total > 0) {
      const int p = static_cast<int>(std::lround(double(moves) * 100.0 / double(total)));
      // With 200 records and a step of 10, the 19th gives 9.5, rounds to 10 and is the first one
      // reported.
      if (p >= last + progressStep) {
        last = p;
        bool abort = false;
        progress(p, &abort);
        if (abort) {
          aborted = true;
          break;
        }
      }
    }
    if (pushed.Skip(cursor.PhysicalRecordNumber())) continue;
    driving.Current = record;
    if (!Passes(pushed.Rest())) continue;
    if (!Descend(1, onRow)) break;
  }
  driving.Current = driving.Blank.data();
  // Reports the closing 100 unless it was already sent. The abort flag is ignored here, as there
  // is nothing left to stop.
  if (!aborted && progress && progressStep > 0 && last != 100) {
    bool abort = false;
    progress(100, &abort);
  }
  return !aborted;
}

}  // namespace cairn
