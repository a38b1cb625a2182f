// TExpressionParser: the SQL lexer and the expression grammar.
//
// One parser serves a whole statement (all its sub-queries) or one filter
// expression. The lexer half cuts a private copy of the text into tokens;
// the grammar half builds TExpToken trees from them. The statement parser
// (statement_parser.h) drives the same object for the clauses around the
// expressions.
//
// Tokens. Keywords are not a token kind: a keyword is a plain name whose
// text equals the word without regard to case, so a double-quoted or
// bracketed name is never a keyword. Operators of two characters (<>, <=,
// >=, ||) arrive as two symbol tokens that the grammar joins. The end of the
// text is the symbol with code 0.
//
// Errors. Every syntax error raises an engine error with ErrorCode
// (CAIRN_SQLPARSE for SQL, CAIRN_INVALIDFILTER for filters, which also carry
// FilterTable and FilterDatabase). Messages from expressions end with " in "
// and the context text. A failed parse frees every node it built; the trees
// handed out belong to the caller.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/expressions/exp_token.h"

namespace cairn {

class TDataQuery;
class TExpressionParser;

enum TTokenKind : std::uint8_t {
  tkSymbol = 0,       // one character; the end of the text is symbol 0
  tkName = 1,         // plain name
  tkQuotedName = 2,   // "name"
  tkBracketName = 3,  // [name]
  tkString = 4,       // 'text'
  tkCharCode = 5,     // #n
  tkInteger = 6,
  tkReal = 7,
};

// Permission bits of the expression entry points.
enum TExpPermission : std::uint32_t {
  epNone = 0,
  epAggregates = 1,
  epAllColumns = 2,  // *
  epPredicates = 4,  // LIKE, BETWEEN, IN, IS NULL
  epParameters = 8,  // ?
  epSubSelects = 16,
};

// What an application-registered function looks like to the parser.
struct TCustomFunctionInfo {
  std::string Name;
  std::uint8_t ResultType = dtUntyped;
  std::uint8_t ResultSubType = stNone;
  int ArgumentCount = 0;
};

// Parses the SELECT of an IN sub-select for the expression grammar. The
// statement parser implements it; the parser is positioned on SELECT and is
// left on the first token after the sub-select. The returned query is owned
// by the sub-query list of the parser's current query.
class TSubSelectParser {
 public:
  virtual ~TSubSelectParser() = default;
  virtual TDataQuery* ParseSubSelect(TExpressionParser& parser) = 0;
};

class TExpressionParser {
 public:
  static constexpr const char* kDefaultContext = "SQL statement";
  // Limits that keep the recursive parts of the engine (this parser, the
  // type checker, evaluation) well inside the stack.
  static constexpr int kMaxNesting = 128;     // (, function calls, sub-selects
  static constexpr int kMaxTreeDepth = 1024;  // operator chains such as a+b+c

  TExpressionParser();

  // ---- Lexer -------------------------------------------------------------

  // Copies the text (up to its first zero character) and resets the
  // position; no token is read yet.
  void Load(const std::string& text);
  // Skips blanks and comments and reads one token.
  TTokenKind NextToken();
  TTokenKind TokenKind() const { return kind_; }
  // The current token's text: delimiters removed, doubled quotes undone.
  std::string TokenText() const;
  bool IsKeyword(const char* word) const;
  bool IsSymbol(char c) const;
  bool IsName() const;
  bool AtEnd() const { return IsSymbol('\0'); }
  // Whether the token after the current one is the symbol c, or the
  // keyword (reads ahead without consuming anything).
  bool NextIsSymbol(char c);
  bool NextIsKeyword(const char* word);
  // The kind and text of the token `ahead` tokens after the current one
  // (kind tkSymbol and an empty text at the end, or when that text does not
  // lex).
  TTokenKind PeekToken(std::string* text = nullptr, int ahead = 1);

  void MarkExpressionStart();
  // The text from the mark to the end of the last consumed token, without
  // carriage returns and line feeds.
  std::string ExpressionText() const;

  // ---- Errors ------------------------------------------------------------

  TErrorCode ErrorCode = CAIRN_SQLPARSE;
  std::string FilterTable;
  std::string FilterDatabase;
  std::string Context = kDefaultContext;  // at most 255 characters

  [[noreturn]] void Fail(const std::string& message) const;
  // message + token text + "' in " + context.
  [[noreturn]] void FailAtToken(const std::string& prefix) const;
  // Raises prefix + token + "' in " + context, the common shape of the
  // separator messages.

  // ---- Grammar (expression_parser.cpp) ------------------------------------

  // The whole grammar (OR level). Returns null, and consumes nothing, when
  // the current token cannot begin an expression and ends a clause: the end
  // of the text, ";", "," or ")" (the callers report an empty clause).
  TExpToken* ParseCondition(std::uint32_t permissions);
  // One primary term.
  TExpToken* ParsePrimary(std::uint32_t permissions);
  // A sum: terms joined by +, -, ||, *, / and MOD (no comparisons), as the
  // values of column definitions need.
  TExpToken* ParseSum(std::uint32_t permissions);
  // An SQL data type (CAST, CREATE TABLE): fills type, subtype, size and
  // scale of node and sets its Text to the type as written.
  void ParseDataType(TExpToken& node);

  // ---- Statement context ---------------------------------------------------

  TDataQuery* CurrentQuery = nullptr;             // the query being parsed
  std::vector<TExpToken*>* Parameters = nullptr;  // "?" nodes in text order
  TSubSelectParser* SubSelects = nullptr;
  // Looks up an application-registered function by name (any case).
  std::function<bool(const std::string& name, TCustomFunctionInfo& info)> FindCustomFunction;

  // Nesting guard for the statement parser's own recursion (sub-selects).
  void EnterNesting();
  void LeaveNesting() { --nesting_; }

 private:
  // A tree being built and its depth.
  struct TParsed {
    TExpTree Node;
    std::uint32_t Depth = 1;
  };
  static TParsed Leaf(TExpToken* node) { return TParsed{TExpTree(node), 1}; }

  // Lexer helpers.
  void SkipBlanksAndComments();
  std::string QuotedStart(std::size_t from) const;
  [[noreturn]] void FailUnterminated(const char* what, std::size_t from) const;

  // Grammar levels (expression_parser.cpp).
  TParsed Condition(std::uint32_t permissions);
  TParsed Term(std::uint32_t permissions);
  TParsed Factor(std::uint32_t permissions);
  TParsed Comparison(std::uint32_t permissions);
  TParsed Sum(std::uint32_t permissions);
  TParsed Product(std::uint32_t permissions);
  TParsed Signed(std::uint32_t permissions);
  TParsed Primary(std::uint32_t permissions);
  TParsed Binary(std::uint8_t nodeClass, std::uint8_t code, const std::string& text, TParsed left,
                 TParsed right);
  TParsed Predicate(TParsed value, bool negated, std::uint32_t permissions);
  void RefuseStarName(const std::string& name, const std::string& correlation) const;
  TParsed NameTerm(std::uint32_t permissions);
  TParsed NumberConstant();
  TParsed CharCodeConstant();
  TParsed KeywordConstant(const std::string& upper);
  // Function calls (function_call_parser.cpp).
  TParsed FunctionCall(std::uint8_t code, const std::string& name, std::uint32_t permissions);
  TParsed CustomFunctionCall(const TCustomFunctionInfo& info, const std::string& name,
                             std::uint32_t permissions);
  TParsed ArgumentSum(std::uint32_t permissions);
  TParsed ArgumentCondition(std::uint32_t permissions);
  void ExpectSeparator(const char* keyword, const std::string& message);
  void ExpectFunctionEnd(const std::string& name);
  std::uint32_t CheckedDepth(std::uint32_t depth) const;
  // The source text from offset `from` to the end of the last consumed
  // token, without line breaks.
  std::string SourceText(std::size_t from) const;

  std::string text_;     // private zero-terminated copy
  std::size_t pos_ = 0;  // next unread character
  TTokenKind kind_ = tkSymbol;
  std::size_t tokenStart_ = 0;
  std::size_t tokenEnd_ = 0;  // just past the token (past its delimiter)
  std::size_t prevEnd_ = 0;   // end of the previous token
  std::size_t markStart_ = 0;
  int nesting_ = 0;

  friend class TNestingGuard;
};

// Counts one level of nesting for as long as it lives.
class TNestingGuard {
 public:
  explicit TNestingGuard(TExpressionParser& parser) : parser_(parser) { parser_.EnterNesting(); }
  ~TNestingGuard() { parser_.LeaveNesting(); }
  TNestingGuard(const TNestingGuard&) = delete;
  TNestingGuard& operator=(const TNestingGuard&) = delete;

 private:
  TExpressionParser& parser_;
};

// Whether the word (any case) begins an SQL data type.
bool IsSqlDataTypeKeyword(const std::string& word);

// Upper-cases ASCII letters (keywords and function names).
std::string SqlUpper(const std::string& text);
bool SqlSameText(const std::string& a, const std::string& b);

}  // namespace cairn
