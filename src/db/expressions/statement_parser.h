// The SQL statement parser: recognises one of the twenty statement kinds
// and fills a TDataQuery with its clauses, calling the expression grammar
// of TExpressionParser for every expression inside them.
//
// The parser is positioned on the first token of the statement; after a
// successful parse it has consumed the statement and its ";" (text after
// the ";" is not looked at). Every syntax error raises CAIRN_SQLPARSE with
// the message for that place. Nothing is opened or resolved against files
// here: table references are only turned into database and table names.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/expressions/data_query.h"
#include "db/expressions/expression_parser.h"
#include "db/expressions/table_reference.h"

namespace cairn {

// The engine's locale list as the LOCALE clause needs it.
struct TLocaleLookup {
  // Whether the id is a locale the engine knows.
  std::function<bool(std::int32_t id)> KnowsId;
  // The id of the locale with that name (any case), if there is one.
  std::function<bool(const std::string& name, std::int32_t& id)> FindName;
};

// Only "ANSI Standard", id 0: what every engine knows.
TLocaleLookup AnsiOnlyLocales();

class TStatementParser : public TSubSelectParser {
 public:
  TStatementParser(TExpressionParser& parser, const TStatementDatabase& database,
                   const TLocaleLookup& locales);

  // Parses one statement into root, which must be empty.
  void ParseStatement(TDataQuery& root);

  // TSubSelectParser: an IN sub-select of the parser's current query.
  TDataQuery* ParseSubSelect(TExpressionParser& parser) override;

 private:
  // Which words may not be taken as a bare correlation name after a table.
  using TKeywords = std::vector<const char*>;

  struct TSelectOptions {
    bool AllowInto = false;
    bool AllowSetOperations = false;
    bool ReadOrderBy = true;
    bool InsertSource = false;  // COMMIT is not a correlation name
  };

  // Statements.
  void ParseSelect(TDataQuery& query, const TSelectOptions& options);
  void ParseInsert(TDataQuery& query);
  void ParseUpdate(TDataQuery& query);
  void ParseDelete(TDataQuery& query);
  void ParseCreateTable(TDataQuery& query);
  void ParseAlterTable(TDataQuery& query);
  void ParseCreateIndex(TDataQuery& query);
  void ParseDropIndex(TDataQuery& query);
  void ParseSimpleTableStatement(TDataQuery& query);
  void ParseImportExport(TDataQuery& query);
  void ParseTransactionStatement(TDataQuery& query);

  // SELECT clauses.
  void ParseSelectList(TDataQuery& query);
  void ParseTrailingClauses(TDataQuery& query, bool readOrderBy);
  void ParseSourceItems(TDataQuery& query, const TKeywords& excluded, TSourceTable* updateTarget);
  void ParseSourceItem(TDataQuery& query, const TKeywords& excluded, TSourceTable* updateTarget);
  TSourceTable& ParseSourceTable(TDataQuery& query, const TKeywords& excluded,
                                 TSourceTable* mustMatch);
  void ParseWhere(TDataQuery& query);
  void ParseColumnItem(TGroupByField& item, const char* clause);
  void ParseCommitClause(TDataQuery& query);
  void ParseOptionalLocale(TDataQuery& query);
  // ENCRYPTED WITH 'password' (SELECT INTO, CREATE and ALTER TABLE).
  void ParseOptionalEncryption(TDataQuery& query);
  void ParseTargetColumn(TDataQuery& query, bool primaryOnly);

  // Helpers.
  TTableRef ParseTableReference();
  void ParseIfExists(TDataQuery& query, bool allowNot);
  TExpToken* ParseClause(std::uint32_t permissions, const char* context, const char* emptyMessage);
  void ExpectEndOfStatement(std::uint8_t kind);
  std::int32_t ParseInteger(const std::string& message);
  std::string ParseStringConstant(const std::string& message);
  std::string ParseName(const std::string& message);
  void ExpectKeyword(const char* word, const std::string& message);
  void ExpectSymbol(char c, const std::string& message);
  [[noreturn]] void FailAtToken(const std::string& prefix);  // prefix + token + "'"
  bool IsExcluded(const TKeywords& excluded) const;
  // An optional alias: AS followed by a name or a string, or a bare name
  // that is none of the words that may follow in its place. True when one
  // was given (it is then in `alias`).
  bool ParseOptionalAlias(std::string& alias, const TKeywords& following);

  // DDL pieces (ddl_parser.cpp).
  void ParseColumnDefinition(TCreateField& field, bool alter);
  void ParsePrimaryKey(TCreateIndex& index);
  void ParseIndexColumns(TCreateIndex& index);
  void ParseIndexCompression(TCreateIndex& index);
  bool ParseTableOption(TDataQuery& query);
  void ParseTextIndex(TDataQuery& query);
  bool AtColumnDefinition();

  TExpressionParser& p_;
  TStatementDatabase database_;
  TLocaleLookup locales_;
};

}  // namespace cairn
