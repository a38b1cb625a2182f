// Type checking of expression trees.
//
// TypeCheck walks a parsed tree bottom-up: it resolves every column
// reference through the resolver, computes the type, subtype, size and
// scale of every node, converts string constants in place where a date,
// time or timestamp operand needs them ('2010-05-30' against a DATE column
// becomes a DATE constant once, not per row), and raises the first mismatch
// with the options' error code (CAIRN_SQLPARSE, or CAIRN_INVALIDFILTER with
// the table and database names for a filter) and a message that ends in
// " in " and the context text.
//
// Filter mode turns a bare boolean or integer term (a column, constant or
// function) that stands alone or directly under NOT, AND or OR into the
// comparison term = TRUE; the root of the tree may therefore change.
#pragma once

#include <string>

#include "db/base/errors.h"
#include "db/expressions/exp_token.h"
#include "db/types/sql_value.h"

namespace cairn {

class TDataQuery;

// What the type checker needs from the statement or cursor around the tree.
class TExpressionResolver {
 public:
  virtual ~TExpressionResolver() = default;
  // Fills ColumnNo, DataType, SubType, Size and Scale (and SourceTable where
  // there is one) of a column node; false for an unknown column.
  virtual bool ResolveColumn(TExpToken& column) = 0;
  // The number of result columns of an IN sub-select and the type of the
  // first; false when the sub-select is not prepared yet (nothing is
  // checked then).
  virtual bool SubSelectResult(TDataQuery* /*query*/, int& /*columnCount*/,
                               TSqlType& /*firstColumn*/) {
    return false;
  }
  // LASTAUTOINC / IDENT_CURRENT name a table that the statement must open
  // as an extra source table.
  virtual void UseAutoIncTable(const std::string& /*tableName*/) {}
};

struct TTypeCheckOptions {
  TErrorCode ErrorCode = CAIRN_SQLPARSE;
  std::string TableName;     // filters: the cursor's table
  std::string DatabaseName;  // filters: the cursor's database
  bool AllowUntyped = false;
  bool FilterMode = false;
  TExpressionResolver* Resolver = nullptr;
  std::string Context = "SQL statement";
};

void TypeCheck(TExpTree& tree, const TTypeCheckOptions& options);

// Assignment compatibility of two types (IN items, INSERT and UPDATE
// values, COALESCE arguments, custom function arguments); an untyped side
// is compatible when `allowUntyped`.
bool AssignmentCompatible(const TSqlType& a, const TSqlType& b, bool allowUntyped);

}  // namespace cairn
