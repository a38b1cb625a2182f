// Moving values between expression nodes and the typed working form.
//
// An expression node carries its type (DataType, SubType, Size, Scale), a
// NULL flag and a value buffer in the record layout of its type. The
// evaluator computes in TSqlValue and reads and writes nodes through these
// helpers.
#pragma once

#include "db/expressions/exp_token.h"
#include "db/types/sql_value.h"

namespace cairn {

TSqlType NodeType(const TExpToken& node);
void SetNodeType(TExpToken& node, const TSqlType& type);

// The node's value (its NULL flag and buffer read as its type).
TSqlValue NodeValue(const TExpToken& node);

// Sets the node's type and value. Strings get size length + 1 unless the
// node's type is wider; BLOBs and byte values their length.
void SetNodeValue(TExpToken& node, const TSqlValue& value);

}  // namespace cairn
