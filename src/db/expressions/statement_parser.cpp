// Statement dispatch, SELECT, INSERT, UPDATE and DELETE. The DDL, import,
// export and transaction statements are in ddl_parser.cpp.

#include "db/expressions/statement_parser.h"

#include <charconv>

#include "db/expressions/sql_functions.h"

namespace cairn {

namespace {

// Permissions and context texts of the clauses.
constexpr std::uint32_t kSelectItemPermissions = epAggregates | epAllColumns | epPredicates;
// Of the clauses listed here, WHERE is the one whose expressions may contain sub-selects.
constexpr std::uint32_t kWherePermissions = epPredicates | epParameters | epSubSelects;
constexpr std::uint32_t kJoinPermissions = epPredicates | epParameters;
constexpr std::uint32_t kHavingPermissions = epAggregates;
constexpr std::uint32_t kValuePermissions = epParameters;
constexpr std::uint32_t kColumnPermissions = epNone;

// Words that end a FROM item instead of naming its correlation.
const std::vector<const char*> kSelectExcluded = {
    "EXCLUSIVE", "LEFT",           "RIGHT",  "INNER",     "JOIN",   "WHERE",
    "ORDER",     "GROUP",          "HAVING", "TOP",       "RANGE",  "ENCRYPTED",
    "LOCALE",    "NOJOINOPTIMIZE", "UNION",  "INTERSECT", "EXCEPT", "FULL"};
// Adds COMMIT to the SELECT list. In INSERT INTO a SELECT * FROM b COMMIT FLUSH, the word COMMIT
// would otherwise be taken as the correlation name of b, and the INSERT would never see its commit
// clause.
const std::vector<const char*> kInsertSourceExcluded = {
    "EXCLUSIVE", "LEFT",      "RIGHT",  "INNER", "JOIN",      "WHERE",  "ORDER",
    "GROUP",     "HAVING",    "TOP",    "RANGE", "ENCRYPTED", "LOCALE", "NOJOINOPTIMIZE",
    "UNION",     "INTERSECT", "EXCEPT", "FULL",  "COMMIT"};
// For the FROM clause of UPDATE and DELETE. Words such as ORDER or TOP are not listed, since no
// such clause follows there, so they can serve as correlation names.
const std::vector<const char*> kChangeExcluded = {
    "EXCLUSIVE", "LEFT", "RIGHT", "INNER", "JOIN", "WHERE", "COMMIT", "NOJOINOPTIMIZE", "FULL"};
// After a joined table the ON keyword is required, so few words need to be kept from being read as
// its name.
const std::vector<const char*> kJoinedExcluded = {"EXCLUSIVE", "ON"};

// Sets the flags that a select list implies.
void NoteAggregates(const TExpToken* node, TDataQuery& query) {
  if (!node) return;
  // Walks the tree with its own stack instead of recursion, so a long chain of operators does not
  // deepen the call stack. Functions are found at any depth, as in AVG(x) + 1.
  std::vector<const TExpToken*> pending{node};
  while (!pending.empty()) {
    const TExpToken* n = pending.back();
    pending.pop_back();
    if (n->NodeClass == ncFunction) {
      if (n->Code == ecAvg || n->Code == ecStdDev) query.UsesAvgOrStdDev = true;
      if (n->Code == ecRunSum) query.UsesRunSum = true;
    }
    if (n->Left) pending.push_back(n->Left);
    if (n->Right) pending.push_back(n->Right);
    for (const TExpToken* a : n->Args)
      if (a) pending.push_back(a);
  }
}

}  // namespace

// The fallback lookup knows one locale, id 0, under one name. When the name does not match, id is
// left untouched.
TLocaleLookup AnsiOnlyLocales() {
  TLocaleLookup lookup;
  lookup.KnowsId = [](std::int32_t id) { return id == 0; };
  lookup.FindName = [](const std::string& name, std::int32_t& id) {
    if (!SqlSameText(name, "ANSI Standard")) return false;
    id = 0;
    return true;
  };
  return lookup;
}

// Registers this object with the expression parser, which calls back into ParseSubSelect when it
// meets a nested SELECT. The parser keeps a plain pointer, so this object must live as long as
// that parser may be parsing. If either locale function is missing, both are replaced, so later
// code can call them without a test.
TStatementParser::TStatementParser(TExpressionParser& parser, const TStatementDatabase& database,
                                   const TLocaleLookup& locales)
    : p_(parser), database_(database), locales_(locales) {
  if (!locales_.KnowsId || !locales_.FindName) locales_ = AnsiOnlyLocales();
  p_.SubSelects = this;
}

// ---------------------------------------------------------------------------
// Helpers

void TStatementParser::FailAtToken(const std::string& prefix) {
  // The messages passed in end with an opening quote, and the token text and closing quote are
  // added here, as in "FROM keyword expected, instead found 'WHERE'". Callers go on as if their
  // check had passed, so they depend on Fail not returning.
  p_.Fail(prefix + p_.TokenText() + "'");
}

void TStatementParser::ExpectKeyword(const char* word, const std::string& message) {
  if (!p_.IsKeyword(word)) FailAtToken(message);
  p_.NextToken();
}

void TStatementParser::ExpectSymbol(char c, const std::string& message) {
  if (!p_.IsSymbol(c)) FailAtToken(message);
  p_.NextToken();
}

bool TStatementParser::IsExcluded(const TKeywords& excluded) const {
  for (const char* word : excluded)
    if (p_.IsKeyword(word)) return true;
  return false;
}

// Reads "AS name", "AS 'text'" or a bare name. After AS any name is taken, even one in
// `following`; without AS such a word ends the item and is left unread. On false, alias keeps its
// former value, which INSERT and UPDATE depend on when they pass the table's own correlation name.
bool TStatementParser::ParseOptionalAlias(std::string& alias, const TKeywords& following) {
  if (p_.IsKeyword("AS")) {
    p_.NextToken();
    if (!p_.IsName() && p_.TokenKind() != tkString)
      FailAtToken("Symbol or string expected after AS keyword, instead found '");
  } else if (!p_.IsName() || IsExcluded(following)) {
    return false;
  }
  alias = p_.TokenText();
  p_.NextToken();
  return true;
}

std::int32_t TStatementParser::ParseInteger(const std::string& message) {
  std::int32_t value = 0;
  if (p_.TokenKind() != tkInteger) FailAtToken(message);
  std::string text = p_.TokenText();
  // The whole token must convert and fit a signed 32-bit value: 3000000000 is an integer token but
  // fails here with the caller's message.
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) FailAtToken(message);
  p_.NextToken();
  return value;
}

std::string TStatementParser::ParseStringConstant(const std::string& message) {
  if (p_.TokenKind() != tkString) FailAtToken(message);
  std::string text = p_.TokenText();
  p_.NextToken();
  return text;
}

std::string TStatementParser::ParseName(const std::string& message) {
  if (!p_.IsName()) FailAtToken(message);
  std::string text = p_.TokenText();
  p_.NextToken();
  return text;
}

TTableRef TStatementParser::ParseTableReference() {
  static const char* const kMessage = "Table name expected, instead found '";
  std::string text = ParseName(kMessage);
  // A qualified name arrives as name, backslash, name. The pieces are joined into one text again
  // because ResolveTableReference takes the reference as a whole.
  if (p_.IsSymbol('\\')) {
    p_.NextToken();
    text += "\\" + ParseName(kMessage);
  }
  TTableRef ref = ResolveTableReference(text, database_);
  if (ref.TableName.empty()) p_.Fail(kMessage + text + "'");
  return ref;
}

// Parses one clause expression and hands the caller a raw pointer that it must take over at once.
// The start mark has to be set before parsing, since callers fetch the clause's source text with
// ExpressionText right afterwards, before another clause moves the mark. A null tree means that
// nothing stood there and raises the clause's own message.
TExpToken* TStatementParser::ParseClause(std::uint32_t permissions, const char* context,
                                         const char* emptyMessage) {
  p_.Context = context;
  p_.MarkExpressionStart();
  TExpToken* tree = p_.ParseCondition(permissions);
  if (!tree) p_.Fail(emptyMessage);
  p_.Context = TExpressionParser::kDefaultContext;
  return tree;
}

// A semicolon is consumed and ends the statement, and whatever follows it stays unread for the
// caller. Without a semicolon the text must be at its end, which is also how misplaced or
// misspelled trailing clauses get reported.
void TStatementParser::ExpectEndOfStatement(std::uint8_t kind) {
  if (p_.IsSymbol(';')) {
    p_.NextToken();
    return;
  }
  if (!p_.AtEnd())
    FailAtToken(std::string("End of ") + StatementKindName(kind) +
                " statement expected, instead found '");
}

// Each call accepts a single form: IF NOT EXISTS when allowNot is set, IF EXISTS otherwise.
// Without IF nothing is read and both flags stay as they were.
void TStatementParser::ParseIfExists(TDataQuery& query, bool allowNot) {
  if (!p_.IsKeyword("IF")) return;
  p_.NextToken();
  if (allowNot) {
    ExpectKeyword("NOT", "NOT keyword expected after IF keyword, instead found '");
    ExpectKeyword("EXISTS", "EXISTS keyword expected after NOT keyword, instead found '");
    query.IfNotExists = true;
  } else {
    ExpectKeyword("EXISTS", "EXISTS keyword expected after IF keyword, instead found '");
    query.IfExists = true;
  }
}

// ---------------------------------------------------------------------------
// Dispatch

void TStatementParser::ParseStatement(TDataQuery& root) {
  // Sets root.Kind before the statement's own parser runs. SELECT, INSERT, UPDATE and DELETE are
  // passed on with their keyword still current, because their parsers skip it themselves; for the
  // other statements the leading keyword is consumed here.
  p_.CurrentQuery = &root;
  root.SubQueryKind = sqTopLevel;
  // One pair of parentheses may enclose the whole SELECT, with its set operations and ORDER BY
  // inside. After the closing one only the end of the statement is accepted.
  if (p_.IsSymbol('(')) {
    p_.NextToken();
    if (!p_.IsKeyword("SELECT")) FailAtToken("SELECT keyword expected, instead found '");
    root.Kind = skSelect;
    ParseSelect(root, TSelectOptions{true, true, true, false});
    ExpectSymbol(')', "Right parentheses expected after SELECT statement, instead found '");
    ExpectEndOfStatement(skSelect);
    return;
  }
  if (p_.IsKeyword("SELECT")) {
    root.Kind = skSelect;
    ParseSelect(root, TSelectOptions{true, true, true, false});
    ExpectEndOfStatement(skSelect);
  } else if (p_.IsKeyword("INSERT")) {
    root.Kind = skInsert;
    ParseInsert(root);
  } else if (p_.IsKeyword("UPDATE")) {
    root.Kind = skUpdate;
    ParseUpdate(root);
  } else if (p_.IsKeyword("DELETE")) {
    root.Kind = skDelete;
    ParseDelete(root);
  } else if (p_.IsKeyword("CREATE")) {
    p_.NextToken();
    if (p_.IsKeyword("TABLE")) {
      root.Kind = skCreateTable;
      p_.NextToken();
      ParseCreateTable(root);
    } else if (p_.IsKeyword("INDEX") || p_.IsKeyword("UNIQUE") || p_.IsKeyword("NOCASE")) {
      // The current word is left unread, unlike TABLE above, so that ParseCreateIndex can see
      // whether it is UNIQUE, NOCASE or INDEX.
      root.Kind = skCreateIndex;
      ParseCreateIndex(root);
    } else {
      FailAtToken("TABLE, INDEX, UNIQUE, or NOCASE keyword expected, instead found '");
    }
  } else if (p_.IsKeyword("DROP")) {
    p_.NextToken();
    if (p_.IsKeyword("TABLE")) {
      root.Kind = skDropTable;
      p_.NextToken();
      ParseSimpleTableStatement(root);
    } else if (p_.IsKeyword("INDEX")) {
      root.Kind = skDropIndex;
      p_.NextToken();
      ParseDropIndex(root);
    } else {
      FailAtToken("TABLE or INDEX keyword expected, instead found '");
    }
  } else if (p_.IsKeyword("START")) {
    p_.NextToken();
    ExpectKeyword("TRANSACTION", "TRANSACTION keyword expected, instead found '");
    root.Kind = skStartTransaction;
    ParseTransactionStatement(root);
  } else if (p_.IsKeyword("ROLLBACK")) {
    p_.NextToken();
    root.Kind = skRollback;
    ParseTransactionStatement(root);
  } else if (p_.IsKeyword("COMMIT")) {
    p_.NextToken();
    root.Kind = skCommit;
    ParseTransactionStatement(root);
  } else {
    // Statements of the shape "word TABLE ...". The keyword is matched first and TABLE is then
    // required, so ALTER INDEX fails with the message about TABLE and not with the general one
    // below the loop.
    static const struct {
      const char* Word;
      std::uint8_t Kind;
    } kTableStatements[] = {
        {"ALTER", skAlterTable},   {"EMPTY", skEmptyTable},     {"OPTIMIZE", skOptimizeTable},
        {"EXPORT", skExportTable}, {"IMPORT", skImportTable},   {"VERIFY", skVerifyTable},
        {"REPAIR", skRepairTable}, {"UPGRADE", skUpgradeTable}, {"RENAME", skRenameTable},
    };
    for (const auto& statement : kTableStatements) {
      if (!p_.IsKeyword(statement.Word)) continue;
      p_.NextToken();
      ExpectKeyword("TABLE", "TABLE keyword expected, instead found '");
      root.Kind = statement.Kind;
      if (root.Kind == skAlterTable) {
        ParseAlterTable(root);
      } else if (root.Kind == skExportTable || root.Kind == skImportTable) {
        ParseImportExport(root);
      } else {
        ParseSimpleTableStatement(root);
      }
      return;
    }
    FailAtToken(
        "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '");
  }
}

// Called by the expression parser in the middle of an outer clause. The new query belongs to the
// parent's SubQueries and the returned pointer only refers to it; it stays valid when that list
// grows, because only the owning pointers move. CurrentQuery points to the sub-query during the
// parse and is put back on success and on an exception alike, so the rest of the outer clause is
// again parsed for the parent.
TDataQuery* TStatementParser::ParseSubSelect(TExpressionParser& parser) {
  TNestingGuard guard(parser);
  TDataQuery* parent = parser.CurrentQuery;
  parent->SubQueries.push_back(std::make_unique<TDataQuery>(parent));
  TDataQuery* sub = parent->SubQueries.back().get();
  sub->Kind = skSelect;
  sub->SubQueryKind = sqInSelect;
  parser.CurrentQuery = sub;
  try {
    ParseSelect(*sub, TSelectOptions{false, false, true, false});
  } catch (...) {
    parser.CurrentQuery = parent;
    throw;
  }
  parser.CurrentQuery = parent;
  return sub;
}

// ---------------------------------------------------------------------------
// SELECT

void TStatementParser::ParseSelect(TDataQuery& query, const TSelectOptions& options) {
  // SELECT must be the current token; it is skipped without a check, so callers test for it first.
  // The clauses are then read in one fixed order, and a clause out of place stays unread until a
  // caller's check for the end or a closing parenthesis rejects it.
  p_.NextToken();  // SELECT
  if (p_.IsKeyword("ALL")) p_.NextToken();
  if (p_.IsKeyword("DISTINCT")) {
    query.Distinct = true;
    p_.NextToken();
  }
  ParseSelectList(query);

  if (p_.IsKeyword("INTO")) {
    if (!options.AllowInto) p_.Fail("The INTO clause can only be used with the parent query");
    p_.NextToken();
    query.Into = ParseTableReference();
    query.IntoText = query.Into.Text;
  }

  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  ParseSourceItems(query, options.InsertSource ? kInsertSourceExcluded : kSelectExcluded, nullptr);
  ParseWhere(query);

  if (p_.IsKeyword("GROUP")) {
    p_.NextToken();
    ExpectKeyword("BY", "BY keyword expected after GROUP keyword, instead found '");
    query.HasGroupBy = true;
    for (;;) {
      auto item = std::make_unique<TGroupByField>();
      ParseColumnItem(*item, "GROUP BY");
      query.GroupBy.push_back(std::move(item));
      if (!p_.IsSymbol(',')) break;
      p_.NextToken();
    }
  }
  if (p_.IsKeyword("HAVING")) {
    p_.NextToken();
    // The condition text is taken directly after the parse, while the expression mark still
    // belongs to this clause.
    query.Having.reset(ParseClause(kHavingPermissions, "HAVING clause", "HAVING clause is empty"));
    query.HavingText = p_.ExpressionText();
    query.HasHaving = true;
  }

  // A member of a UNION is parsed with ReadOrderBy off, so its ORDER BY is left for the query that
  // owns the members.
  ParseTrailingClauses(query, options.ReadOrderBy);

  // A query with its own ORDER BY takes no members: in SELECT a FROM t ORDER BY a UNION SELECT
  // ..., the word UNION stays unread and the caller reports it.
  if (options.AllowSetOperations && !query.HasOrderBy) {
    bool any = false;
    for (;;) {
      std::uint8_t operation;
      if (p_.IsKeyword("UNION")) {
        operation = soUnion;
      } else if (p_.IsKeyword("INTERSECT")) {
        operation = soIntersect;
      } else if (p_.IsKeyword("EXCEPT")) {
        operation = soExcept;
      } else {
        break;
      }
      any = true;
      p_.NextToken();
      if (p_.IsKeyword("ALL")) {
        // Needs each ALL variant to have the code right after its plain operation, so soUnion + 1
        // must be UNION ALL. Keep the pairs adjacent when adding codes.
        ++operation;
        p_.NextToken();
      } else if (p_.IsKeyword("DISTINCT")) {
        p_.NextToken();
      }
      if (!p_.IsKeyword("SELECT")) FailAtToken("SELECT keyword expected, instead found '");
      // Members form a flat list in text order. A UNION B EXCEPT C gives query A two members, B
      // with UNION and C with EXCEPT, since a member is parsed with set operations off and returns
      // at the next operator to this loop.
      query.Members.push_back(std::make_unique<TDataQuery>(&query));
      TDataQuery& member = *query.Members.back();
      member.Kind = skSelect;
      member.SetOperation = operation;
      member.SubQueryKind = query.SubQueryKind;
      TDataQuery* saved = p_.CurrentQuery;
      p_.CurrentQuery = &member;
      try {
        // The three permissions are off, so a member has no INTO, no members and no ORDER BY of
        // its own. InsertSource is passed on because the last member of an INSERT source may be
        // followed by COMMIT too. A TOP directly after a member's clauses belongs to that member,
        // while one after the final ORDER BY goes to the combined result.
        ParseSelect(member, TSelectOptions{false, false, false, options.InsertSource});
      } catch (...) {
        p_.CurrentQuery = saved;
        throw;
      }
      p_.CurrentQuery = saved;
    }
    // The clauses of the combined result.
    if (any) ParseTrailingClauses(query, true);
  }
}

// Reads the comma-separated result columns. Each item is parsed as an expression first and sorted
// afterwards by its root node into plain column, "*" or computed value.
void TStatementParser::ParseSelectList(TDataQuery& query) {
  for (;;) {
    auto field = std::make_unique<TResultField>();
    field->Expression.reset(ParseClause(kSelectItemPermissions, "source column expression",
                                        "Source column expression is empty"));
    field->Text = p_.ExpressionText();
    const TExpToken& root = *field->Expression;

    // INTO and FROM would otherwise be read as the alias of the last column: in SELECT a FROM t, a
    // would be renamed FROM.
    field->AliasGiven = ParseOptionalAlias(field->Alias, {"INTO", "FROM"});
    // An alias written with a qualifier, such as AS t.total, keeps just the part after the dot.
    if (field->AliasGiven && p_.IsSymbol('.')) {
      p_.NextToken();
      field->Alias =
          ParseName("Symbol or string expected after table correlation name, instead found '");
    }

    if (root.NodeClass == ncColumn) {
      field->ColumnName = root.ColumnName;
      field->CorrelationName = root.CorrelationName;
      field->IsAllColumns = root.ColumnName == "*";
    } else {
      field->IsComputed = true;
      query.HasComputedColumns = true;
      // Looks at the root node alone. SUM(x) gets an AggregateKind, but SUM(x) + 1 has an operator
      // at its root and is recorded simply as computed.
      if (root.NodeClass == ncFunction && IsAggregateCode(root.Code)) {
        field->AggregateKind = root.Code;
        field->IsCountStar = root.Code == ecCount && root.Args.size() == 1 &&
                             root.Args[0]->NodeClass == ncColumn && root.Args[0]->ColumnName == "*";
      }
    }
    NoteAggregates(&root, query);
    query.ResultFields.push_back(std::move(field));
    if (!p_.IsSymbol(',')) break;
    p_.NextToken();
  }
  // True for a lone unqualified "*". Neither "t.*" nor "*, a" counts.
  query.SelectAll = query.ResultFields.size() == 1 && query.ResultFields[0]->IsAllColumns &&
                    query.ResultFields[0]->CorrelationName.empty();
}

// Reads a result column number, a name or a qualified name. Text keeps the item as written, while
// the correlation name is stored without a data extension.
void TStatementParser::ParseColumnItem(TGroupByField& item, const char* clause) {
  const std::string message = std::string("Column name or column number expected in ") + clause +
                              " clause, instead found '";
  if (p_.TokenKind() == tkInteger) {
    item.Text = p_.TokenText();
    std::int32_t number = 0;
    auto [end, error] =
        std::from_chars(item.Text.data(), item.Text.data() + item.Text.size(), number);
    // A number beyond the range names no result column; preparation
    // reports it like any other number outside the result.
    item.ColumnNumber =
        error == std::errc() && end == item.Text.data() + item.Text.size() ? number : INT32_MAX;
    p_.NextToken();
    return;
  }
  if (!p_.IsName()) FailAtToken(message);
  std::string first = p_.TokenText();
  item.Text = first;
  // Looks one token ahead while the first name is still current, so two steps are needed to get
  // past the name and the dot.
  if (p_.NextIsSymbol('.')) {
    p_.NextToken();
    p_.NextToken();
    item.CorrelationName = StripDataExtension(first);
    item.ColumnName = ParseName(message);
    item.Text = first + "." + item.ColumnName;
    return;
  }
  item.ColumnName = first;
  p_.NextToken();
}

// The clauses are optional but come in this order: ORDER BY, TOP, LOCALE, ENCRYPTED,
// NOJOINOPTIMIZE. With readOrderBy off, the word ORDER stays current and none of the later tests
// match it, so the caller can read the whole group itself.
void TStatementParser::ParseTrailingClauses(TDataQuery& query, bool readOrderBy) {
  if (readOrderBy && p_.IsKeyword("ORDER")) {
    p_.NextToken();
    ExpectKeyword("BY", "BY keyword expected after ORDER keyword, instead found '");
    query.HasOrderBy = true;
    query.OrderBy.clear();
    for (;;) {
      auto item = std::make_unique<TOrderByField>();
      ParseColumnItem(*item, "ORDER BY");
      if (p_.IsKeyword("ASC") || p_.IsKeyword("ASCENDING")) {
        p_.NextToken();
      } else if (p_.IsKeyword("DESC") || p_.IsKeyword("DESCENDING")) {
        item->Descending = true;
        p_.NextToken();
      }
      query.OrderBy.push_back(std::move(item));
      if (!p_.IsSymbol(',')) break;
      p_.NextToken();
    }
    // Read once after the last item, so it applies to the whole ordering and not to one column.
    if (p_.IsKeyword("NOCASE")) {
      query.OrderByNoCase = true;
      p_.NextToken();
    }
  }
  if (p_.IsKeyword("TOP")) {
    p_.NextToken();
    query.Top = ParseInteger("Integer value expected after TOP keyword, instead found '");
  }
  ParseOptionalLocale(query);
  ParseOptionalEncryption(query);
  if (p_.IsKeyword("NOJOINOPTIMIZE")) {
    query.NoJoinOptimize = true;
    p_.NextToken();
  }
}

void TStatementParser::ParseOptionalEncryption(TDataQuery& query) {
  if (!p_.IsKeyword("ENCRYPTED")) return;
  p_.NextToken();
  ExpectKeyword("WITH", "WITH keyword expected after ENCRYPTED keyword, instead found '");
  std::string password = ParseStringConstant(
      "String constant expected after ENCRYPTED WITH keywords, instead found '");
  if (password.size() > 255)
    p_.Fail("Password after ENCRYPTED WITH keywords exceeds 255 characters");
  query.Password = password;
  // An empty password is accepted but does not mark the result as encrypted.
  query.Encrypted = !password.empty();
}

// Accepts LOCALE CODE with a number or LOCALE with a name or string. With the fallback lookup,
// LOCALE CODE 0 and LOCALE "ANSI Standard" both give id 0.
void TStatementParser::ParseOptionalLocale(TDataQuery& query) {
  if (!p_.IsKeyword("LOCALE")) return;
  p_.NextToken();
  if (p_.IsKeyword("CODE")) {
    p_.NextToken();
    std::int32_t id = 0;
    std::string text = p_.TokenText();
    bool valid = false;
    if (p_.TokenKind() == tkInteger) {
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), id);
      // The lookup is asked only once the full token has converted, so it never sees a partial or
      // overflowed number.
      valid = error == std::errc() && end == text.data() + text.size() && locales_.KnowsId(id);
    }
    if (!valid) p_.Fail("Invalid locale code '" + text + "' specified after CODE keyword");
    query.LocaleId = id;
  } else {
    std::string text = p_.TokenText();
    std::int32_t id = 0;
    bool valid = (p_.IsName() || p_.TokenKind() == tkString) && locales_.FindName(text, id);
    if (!valid) p_.Fail("Invalid locale constant '" + text + "' specified after LOCALE keyword");
    query.LocaleId = id;
  }
  query.LocaleGiven = true;
  // Shared by both forms. The token stays current until here because the error messages quote it.
  p_.NextToken();
}

void TStatementParser::ParseSourceItems(TDataQuery& query, const TKeywords& excluded,
                                        TSourceTable* updateTarget) {
  for (;;) {
    ParseSourceItem(query, excluded, updateTarget);
    updateTarget = nullptr;  // only the first table of the first item
    if (!p_.IsSymbol(',')) break;
    p_.NextToken();
  }
  // UPDATE enters its target before FROM is read, and the matching first FROM table is not entered
  // again. UPDATE a ... FROM a therefore still counts as one table, while FROM a, b counts as two.
  if (query.SourceTables.size() > 1 || !query.Joins.empty()) query.MultiTable = true;
}

void TStatementParser::ParseSourceItem(TDataQuery& query, const TKeywords& excluded,
                                       TSourceTable* updateTarget) {
  // Counts parentheses opened before the first table or after a JOIN. In ((a JOIN b ON x) JOIN c
  // ON y) the count starts at 2, falls to 1 after the first condition and to 0 after the second.
  // The grouping itself is not stored: Joins simply lists the joins in text order.
  int open = 0;
  while (p_.IsSymbol('(')) {
    ++open;
    p_.NextToken();
  }
  ParseSourceTable(query, excluded, updateTarget);
  for (;;) {
    // FULL can be seen here because the exclusion lists keep it from being taken as the preceding
    // table's correlation name.
    if (p_.IsKeyword("FULL"))
      p_.Fail("Full outer joins are currently not supported in SQL SELECT statements");
    // Each branch that finds a join stops with JOIN as the current token, and the common step
    // below consumes it.
    std::uint8_t type;
    if (p_.IsKeyword("JOIN")) {
      type = jtInner;
    } else if (p_.IsKeyword("INNER")) {
      type = jtInner;
      p_.NextToken();
      if (!p_.IsKeyword("JOIN"))
        FailAtToken("JOIN keyword expected after INNER keyword, instead found '");
    } else if (p_.IsKeyword("LEFT") || p_.IsKeyword("RIGHT")) {
      // Remembered now because the token has moved on by the time the message is chosen.
      bool left = p_.IsKeyword("LEFT");
      type = left ? jtLeft : jtRight;
      p_.NextToken();
      if (p_.IsKeyword("OUTER")) p_.NextToken();
      if (!p_.IsKeyword("JOIN"))
        FailAtToken(left ? "JOIN keyword expected after LEFT or OUTER keyword, instead found '"
                         : "JOIN keyword expected after RIGHT or OUTER keyword, instead found '");
    } else {
      break;
    }
    p_.NextToken();  // JOIN
    while (p_.IsSymbol('(')) {
      ++open;
      p_.NextToken();
    }
    TSourceTable& joined = ParseSourceTable(query, kJoinedExcluded, nullptr);
    ExpectKeyword("ON", "ON keyword expected in JOIN clause, instead found '");
    auto join = std::make_unique<TJoinExpression>();
    join->JoinType = type;
    // Refers to the entry held by the query and does not own it.
    join->Table = &joined;
    join->Condition.reset(ParseClause(kJoinPermissions, "JOIN clause", "JOIN clause is empty"));
    join->Text = p_.ExpressionText();
    query.Joins.push_back(std::move(join));
    // Closes only what was opened in this item. In (SELECT * FROM a JOIN b ON x) the final
    // parenthesis belongs to the sub-select and has to stay for whoever opened it.
    while (open > 0 && p_.IsSymbol(')')) {
      --open;
      p_.NextToken();
    }
  }
  if (open > 0) p_.Fail("Mismatched join parentheses");
}

TSourceTable& TStatementParser::ParseSourceTable(TDataQuery& query, const TKeywords& excluded,
                                                 TSourceTable* mustMatch) {
  TTableRef ref = ParseTableReference();
  std::string correlation;
  const bool correlationGiven = ParseOptionalAlias(correlation, excluded);
  bool exclusive = false;
  if (p_.IsKeyword("EXCLUSIVE")) {
    exclusive = true;
    p_.NextToken();
  }

  // The target was already entered by ParseUpdate, so it is compared and returned instead of being
  // added, which the duplicate check below would refuse. Table name, in-memory flag and database
  // must agree; a correlation name is compared only if the FROM clause gives one.
  if (mustMatch) {
    // UPDATE ... FROM: the first table is the target itself.
    if (!SqlSameText(ref.TableName, mustMatch->TableName) || ref.InMemory != mustMatch->InMemory ||
        ref.Database != mustMatch->Database ||
        (correlationGiven && !SqlSameText(correlation, mustMatch->CorrelationName)))
      p_.Fail(
          "The first source table specified in FROM clause must match the table being updated in "
          "the UPDATE "
          "statement");
    // Only ever sets the flag, so EXCLUSIVE written after the UPDATE table is not lost when FROM
    // omits it.
    if (exclusive) mustMatch->Exclusive = true;
    return *mustMatch;
  }

  // Without a correlation name the table name takes its place. FROM a, a is therefore refused as a
  // duplicate, while FROM a, a b passes.
  std::string name = correlationGiven ? correlation : ref.TableName;
  if (query.FindCorrelation(name))
    p_.Fail("Duplicate table correlation name '" + name + "' found in source tables");
  TSourceTable& table = query.AddSourceTable(ref);
  table.CorrelationName = name;
  table.Exclusive = exclusive;
  return table;
}

void TStatementParser::ParseWhere(TDataQuery& query) {
  if (!p_.IsKeyword("WHERE")) return;
  p_.NextToken();
  query.Where.reset(ParseClause(kWherePermissions, "WHERE clause", "WHERE clause is empty"));
  query.WhereText = p_.ExpressionText();
  query.HasWhere = true;
}

// ---------------------------------------------------------------------------
// INSERT, UPDATE, DELETE

void TStatementParser::ParseCommitClause(TDataQuery& query) {
  // Accepts COMMIT INTERVAL n, COMMIT INTERVAL n FLUSH and COMMIT FLUSH. FLUSH has to come last;
  // an INTERVAL after it stays unread and fails at the end of the statement.
  if (!p_.IsKeyword("COMMIT")) return;
  p_.NextToken();
  if (p_.IsKeyword("INTERVAL")) {
    p_.NextToken();
    query.CommitInterval =
        ParseInteger("Integer value expected after INTERVAL keyword, instead found '");
    query.CommitIntervalGiven = true;
    if (p_.IsKeyword("FLUSH")) {
      query.CommitFlush = true;
      p_.NextToken();
    }
  } else if (p_.IsKeyword("FLUSH")) {
    query.CommitFlush = true;
    p_.NextToken();
  } else {
    FailAtToken("INTERVAL and/or FLUSH keywords expected after COMMIT keyword, instead found '");
  }
}

// One target column of INSERT (a whole expression) or UPDATE (a single
// primary term); either must be a plain column name.
void TStatementParser::ParseTargetColumn(TDataQuery& query, bool primaryOnly) {
  p_.Context = "table column";
  p_.MarkExpressionStart();
  TExpTree column;
  // For UPDATE a full condition would read "a = 1" as a comparison and swallow the assignment
  // sign, so a single primary term is parsed. The tokens tested for that case mean that no name
  // was given, which leaves column null for the check below.
  if (!primaryOnly) {
    column.reset(p_.ParseCondition(kColumnPermissions));
  } else if (!(p_.AtEnd() || p_.IsSymbol(';') || p_.IsSymbol(',') || p_.IsSymbol(')'))) {
    column.reset(p_.ParsePrimary(kColumnPermissions));
  }
  if (!column) p_.Fail("Table column name is empty");
  std::string text = p_.ExpressionText();
  p_.Context = TExpressionParser::kDefaultContext;
  if (column->NodeClass != ncColumn) p_.Fail("Column name expected, instead found '" + text + "'");
  // The first source table is the target, so it must have been added before any column is read. A
  // qualifier may be its correlation name or its table name: after UPDATE t x, both x.a and t.a
  // are accepted.
  const TSourceTable& target = *query.SourceTables.front();
  if (!column->CorrelationName.empty() &&
      !SqlSameText(column->CorrelationName, target.CorrelationName) &&
      !SqlSameText(column->CorrelationName, target.TableName))
    p_.Fail("Invalid use of table correlation name '" + column->CorrelationName +
            "' in column name");
  auto field = std::make_unique<TUpdateField>();
  field->CorrelationName = column->CorrelationName;
  field->ColumnName = column->ColumnName;
  field->Text = text;
  query.UpdateFields.push_back(std::move(field));
}

void TStatementParser::ParseInsert(TDataQuery& query) {
  p_.NextToken();  // INSERT
  ExpectKeyword("INTO", "INTO keyword expected, instead found '");
  TTableRef ref = ParseTableReference();
  TSourceTable& target = query.AddSourceTable(ref);
  // VALUES and SELECT start the data part and would otherwise be read as the target's correlation
  // name.
  ParseOptionalAlias(target.CorrelationName, {"EXCLUSIVE", "VALUES", "SELECT"});
  if (p_.IsKeyword("EXCLUSIVE")) {
    target.Exclusive = true;
    p_.NextToken();
  }

  // "(SELECT ...)": no column list, a parenthesised source query.
  bool parenthesisedSelect = p_.IsSymbol('(') && p_.NextIsKeyword("SELECT");
  // Only the parenthesis is consumed, leaving SELECT current as ParseSelect requires. After a
  // column list the SELECT must stand without parentheses, because the tests below look for the
  // keyword itself.
  if (parenthesisedSelect) {
    p_.NextToken();
  } else if (p_.IsSymbol('(')) {
    p_.NextToken();
    for (;;) {
      ParseTargetColumn(query, false);
      if (!p_.IsSymbol(',')) break;
      p_.NextToken();
    }
    ExpectSymbol(')', "Right parentheses expected after list of table columns, instead found '");
  }

  if (p_.IsKeyword("VALUES") && !parenthesisedSelect) {
    p_.NextToken();
    ExpectSymbol('(', "Left parentheses expected after VALUES keyword, instead found '");
    for (;;) {
      auto value = std::make_unique<TUpdateValue>();
      value->Expression.reset(
          ParseClause(kValuePermissions, "value expression", "Value expression is empty"));
      value->Text = p_.ExpressionText();
      query.UpdateValues.push_back(std::move(value));
      if (!p_.IsSymbol(',')) break;
      p_.NextToken();
    }
    ExpectSymbol(')', "Right parentheses expected after list of values, instead found '");
  } else if (p_.IsKeyword("SELECT")) {
    // The source query is owned by the INSERT as a sub-query and marked sqInsertSource, which its
    // set-operation members inherit. CurrentQuery is switched for the parse and restored on both
    // paths, as for a nested SELECT.
    query.SubQueries.push_back(std::make_unique<TDataQuery>(&query));
    TDataQuery& source = *query.SubQueries.back();
    source.Kind = skSelect;
    source.SubQueryKind = sqInsertSource;
    TDataQuery* saved = p_.CurrentQuery;
    p_.CurrentQuery = &source;
    try {
      ParseSelect(source, TSelectOptions{false, true, true, true});
    } catch (...) {
      p_.CurrentQuery = saved;
      throw;
    }
    p_.CurrentQuery = saved;
    if (parenthesisedSelect)
      ExpectSymbol(')', "Right parentheses expected after SELECT statement, instead found '");
  } else {
    FailAtToken("VALUES or SELECT  keyword expected, instead found '");
  }
  ParseCommitClause(query);
  ExpectEndOfStatement(skInsert);
}

void TStatementParser::ParseUpdate(TDataQuery& query) {
  p_.NextToken();  // UPDATE
  // Parentheses may surround the target together with its correlation name and EXCLUSIVE. Exactly
  // as many must close before SET.
  int open = 0;
  while (p_.IsSymbol('(')) {
    ++open;
    p_.NextToken();
  }
  TTableRef ref = ParseTableReference();
  // Entered before SET because ParseTargetColumn checks qualifiers against the first source table.
  TSourceTable& target = query.AddSourceTable(ref);
  ParseOptionalAlias(target.CorrelationName, {"EXCLUSIVE", "SET"});
  if (p_.IsKeyword("EXCLUSIVE")) {
    target.Exclusive = true;
    p_.NextToken();
  }
  for (; open > 0; --open)
    ExpectSymbol(')', "Right parentheses expected after table name, instead found '");

  ExpectKeyword("SET", "SET keyword expected, instead found '");
  for (;;) {
    // Each round appends one entry to UpdateFields and one to UpdateValues, so equal positions in
    // the two lists form an assignment.
    ParseTargetColumn(query, true);
    ExpectSymbol('=', "Assignment (=) operator expected after column name, instead found '");
    auto value = std::make_unique<TUpdateValue>();
    value->Expression.reset(
        ParseClause(kValuePermissions, "value expression", "Value expression is empty"));
    value->Text = p_.ExpressionText();
    query.UpdateValues.push_back(std::move(value));
    if (!p_.IsSymbol(',')) break;
    p_.NextToken();
  }
  if (p_.IsKeyword("FROM")) {
    p_.NextToken();
    // Passing the target makes the first FROM table a repeat of it; the remaining tables are added
    // as further sources.
    ParseSourceItems(query, kChangeExcluded, &target);
  }
  ParseWhere(query);
  ParseCommitClause(query);
  if (p_.IsKeyword("NOJOINOPTIMIZE")) {
    query.NoJoinOptimize = true;
    p_.NextToken();
  }
  ExpectEndOfStatement(skUpdate);
}

void TStatementParser::ParseDelete(TDataQuery& query) {
  p_.NextToken();  // DELETE
  ExpectKeyword("FROM", "FROM keyword expected, instead found '");
  // Read like the FROM clause of a SELECT, joins included. No table has been entered yet, so there
  // is no target for the first one to match.
  ParseSourceItems(query, kChangeExcluded, nullptr);
  ParseWhere(query);
  ParseCommitClause(query);
  if (p_.IsKeyword("NOJOINOPTIMIZE")) {
    query.NoJoinOptimize = true;
    p_.NextToken();
  }
  ExpectEndOfStatement(skDelete);
}

}  // namespace cairn
