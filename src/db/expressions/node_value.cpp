/*
 * Copies type, NULL flag and value bytes between an expression node and the typed TSqlValue.
 * Reading takes the type off the node and decodes its buffer; writing settles the size first,
 * because the buffer must be sized before the bytes go in.
 */
#include "db/expressions/node_value.h"

#include <algorithm>

namespace cairn {

TSqlType NodeType(const TExpToken& node) {
  TSqlType t;
  t.DataType = node.DataType;
  t.SubType = node.SubType;
  t.Size = static_cast<std::int32_t>(node.Size);
  t.Scale = node.Scale;
  return t;
}

void SetNodeType(TExpToken& node, const TSqlType& type) {
  node.DataType = type.DataType;
  node.SubType = type.SubType;
  node.Scale = type.Scale;
  node.SetSize(static_cast<std::uint32_t>(std::max(type.Size, 0)));
}

TSqlValue NodeValue(const TExpToken& node) {
  TSqlType type = NodeType(node);
  // The declared size may exceed the bytes held, so the smaller one bounds the read.
  std::size_t size = std::min<std::size_t>(node.Size, node.BufferSize());
  return ValueFromBytes(type, node.Buffer(), size, node.IsNull != 0);
}

void SetNodeValue(TExpToken& node, const TSqlValue& value) {
  TSqlType type = value.Type;
  std::uint32_t size = static_cast<std::uint32_t>(std::max(type.Size, 0));
  switch (type.DataType) {
    case dtString:
      // Three characters with a type size of 0 give 4; a type size of 21 stays 21.
      size = std::max<std::uint32_t>(size, static_cast<std::uint32_t>(value.Bytes.size()) + 1);
      break;
    case dtBlob:
    case dtVarBytes:
      size = static_cast<std::uint32_t>(value.Bytes.size());
      break;
    case dtBytes:
      size = std::max<std::uint32_t>(size, static_cast<std::uint32_t>(value.Bytes.size()));
      break;
    default:
      size = static_cast<std::uint32_t>(NaturalSize(type.DataType));
      break;
  }
  node.DataType = type.DataType;
  node.SubType = type.SubType;
  node.Scale = type.Scale;
  node.SetSize(size);
  ValueToBytes(value, node.Buffer(), size);
  node.IsNull = value.Null ? 1 : 0;
  // An empty string or BLOB becomes NULL here, even when value.Null is false.
  if (type.DataType == dtString || type.DataType == dtBlob)
    node.IsNull = value.Bytes.empty() ? 1 : node.IsNull;
}

}  // namespace cairn
