/*
 * Turns a filter text into a compiled tree in a fixed order: parse, confirm the whole text was
 * used, type-check, require a boolean, compile. One tree passes through all the steps, and each
 * relies on the one before. Both the parser and the type checker get the same error code, names
 * and context, so their failures read alike.
 */
#include "db/expressions/filter_expression.h"

#include "db/expressions/custom_functions.h"
#include "db/expressions/expression_parser.h"

namespace cairn {
namespace {

constexpr const char* kFilterContext = "filter expression";

[[noreturn]] void FilterError(const TFilterOptions& options, const std::string& message) {
  TErrorContext context;
  context.Table = options.TableName;
  context.Database = options.DatabaseName;
  context.Detail = message;
  RaiseEngineError(CAIRN_INVALIDFILTER, context);
}

}  // namespace

TExpTree PrepareFilterExpression(const std::string& text, TExpressionResolver& resolver,
                                 const TFilterOptions& options) {
  TExpressionParser parser;
  parser.ErrorCode = CAIRN_INVALIDFILTER;
  parser.FilterTable = options.TableName;
  parser.FilterDatabase = options.DatabaseName;
  parser.Context = kFilterContext;
  BindCustomFunctions(parser);
  parser.Load(text);
  parser.NextToken();
  TExpTree tree(parser.ParseCondition(epPredicates));
  if (!tree) {
    // A null tree also comes from a leading ";", "," or ")", which is reported as a stray symbol;
    // the end of the text alone counts as empty.
    if (!parser.AtEnd())
      parser.Fail("Unknown or unexpected symbol '" + parser.TokenText() + "' found in " +
                  kFilterContext);
    FilterError(options, "filter expression is empty");
  }
  // Parsing stops at the first token it can't use, so without this test "A = 1 B" would silently
  // lose its tail.
  if (!parser.AtEnd())
    parser.Fail("Unknown or unexpected symbol '" + parser.TokenText() + "' found in " +
                kFilterContext);

  TTypeCheckOptions check;
  check.ErrorCode = CAIRN_INVALIDFILTER;
  check.TableName = options.TableName;
  check.DatabaseName = options.DatabaseName;
  check.AllowUntyped = true;
  check.FilterMode = true;
  check.Resolver = &resolver;
  check.Context = kFilterContext;
  TypeCheck(tree, check);
  if (tree->DataType != dtBoolean)
    FilterError(options, "filter expression must be a boolean expression");

  TCompileOptions compile;
  compile.NoPartialCompare = options.NoPartialCompare;
  compile.CaseInsensitive = options.CaseInsensitive;
  compile.Locale = options.Locale;
  return Compile(tree.get(), compile);
}

}  // namespace cairn
