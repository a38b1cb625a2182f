// Expression trees: the TExpToken node, the engine-wide pool of free nodes
// and the operations that copy and free whole trees.
//
// Every condition, value and computed column of an SQL statement, and every
// filter expression of a cursor, is a tree of TExpToken nodes. The parser
// builds the tree; type checking, compiling and evaluation work on it. The
// same node type also carries computed values (Evaluate returns value nodes).
//
// Ownership: a node owns its operands (Left, Right) and its argument list
// (Args); freeing a tree returns every node of it to the pool. SourceTable
// and SubQuery are never owned by the node: source tables belong to their
// query, and the query of a sub-select belongs to the sub-query list of the
// query that contains it. Parent is a back pointer and owns nothing.
//
// Nodes are taken from and returned to TExpTokenStack, a pool shared by all
// sessions under its own lock, which keeps at most 256 free nodes so that
// row-by-row evaluation does not allocate once the pool is warm. Hold a tree
// in a TExpTree (a unique_ptr that frees through the pool) wherever it may
// outlive a failure.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/types/value_codes.h"

namespace cairn {

class TDataQuery;
class TSourceTable;

// Node classes.
enum TExpNodeClass : std::uint8_t {
  ncNone = 0,
  ncUnary = 1,          // unary operator: Left
  ncBinary = 2,         // binary operator: Left, Right
  ncStringCompare = 3,  // = or <> with prefix length and case flag (Compile)
  ncPredicate = 4,      // LIKE, BETWEEN, IN list: Args
  ncColumn = 5,         // column reference
  ncConstant = 6,       // constant or "?" parameter: the value
  ncSubSelect = 7,      // IN sub-select: SubQuery
  ncFunction = 8,       // function or aggregate: Args
};

// One node of an expression tree. Fields in declaration order; keep the
// layout stable (other modules and the remote protocol rely on it).
class TExpToken {
 public:
  // The initial value buffer size and the step it grows in.
  static constexpr std::uint32_t kInitialBufferSize = 513;
  static constexpr std::uint32_t kBufferGrowStep = 128;

  TExpToken();
  TExpToken(const TExpToken&) = delete;
  TExpToken& operator=(const TExpToken&) = delete;
  ~TExpToken();  // frees nothing but the node itself; use FreeTree for trees

  std::string Text;  // source text: operator, function name, column, constant
  std::uint8_t NodeClass = ncNone;
  std::uint8_t Code = ecNone;

  // Optimiser annotations.
  std::uint8_t OptLevel = 0;
  std::uint8_t ScanPreferred = 0;
  std::int32_t EstKeyCount = -1;
  std::int32_t EstCost = -1;
  std::uint32_t AndDepth = 0;

  std::string ColumnName;       // "*" for all columns; at most 255 chars
  std::uint16_t ColumnNo = 0;   // 0 = unresolved
  std::string CorrelationName;  // at most 255 chars

  TSourceTable* SourceTable = nullptr;  // set by name resolution; not owned
  TDataQuery* SubQuery = nullptr;       // sub-select nodes; not owned

  std::uint8_t IsNull = 1;  // NULL flag of the value

  std::int32_t PrefixLength = 0;  // 0 = whole string
  std::uint8_t CaseInsensitive = 0;

  std::uint8_t DataType = dtUntyped;
  std::uint8_t SubType = stNone;
  std::uint32_t Size = 0;
  std::uint8_t Scale = 0;

  TExpToken* Parent = nullptr;   // not owned
  TExpToken* Left = nullptr;     // owned
  TExpToken* Right = nullptr;    // owned
  std::vector<TExpToken*> Args;  // owned, in order

  // Used only when a tree travels to a database server.
  std::int32_t Remote1 = 0;
  std::int32_t Remote2 = 0;
  std::int32_t Remote3 = 0;

  // The value buffer. Its capacity starts at 513 bytes and grows in steps
  // of 128; it is never smaller than Size.
  std::uint8_t* Buffer() { return buffer_.data(); }
  const std::uint8_t* Buffer() const { return buffer_.data(); }
  std::uint32_t BufferSize() const { return static_cast<std::uint32_t>(buffer_.size()); }

  // Sets Size and grows the buffer to hold it (new bytes are zero).
  void SetSize(std::uint32_t size);

  // Typed constant setters: set type, subtype, size, scale, the value and
  // clear the NULL flag (SetNull sets it and keeps the type).
  void SetNull();
  void SetStringValue(const std::string& text, std::uint8_t subType = stNone);
  void SetBooleanValue(bool value);
  void SetIntegerValue(std::int32_t value);
  void SetLargeIntValue(std::int64_t value);
  void SetFloatValue(double value);
  void SetDateValue(std::int32_t dayNumber);
  void SetTimeValue(std::int32_t milliseconds);
  void SetTimeStampValue(double value);
  // Copies raw value bytes (the layout of the node's DataType).
  void SetRawValue(const void* data, std::uint32_t size);
  // Sets a non-string type without subtype or scale and copies its value.
  void SetScalarValue(std::uint8_t dataType, const void* data, std::uint32_t size);

  // Typed readers (no conversion; the caller knows DataType).
  std::string StringValue() const;  // up to the first zero byte or Size
  std::int16_t Int16Value() const;
  std::int32_t Int32Value() const;
  std::int64_t Int64Value() const;
  double DoubleValue() const;

  // Appends an owned argument and makes this node its parent.
  void AddArg(TExpToken* arg);
  void SetLeft(TExpToken* node);
  void SetRight(TExpToken* node);

  // Back to the state of a new node; keeps buffer and list capacity.
  // Owned children are NOT freed here (FreeTree does that).
  void Reset();

 private:
  std::vector<std::uint8_t> buffer_;
};

// The engine-wide pool of free nodes.
class TExpTokenStack {
 public:
  static constexpr std::size_t kCapacity = 256;

  static TExpTokenStack& Instance();

  // A reset node: the last free one, or a new one.
  TExpToken* Take();
  // Returns one node (its children are not touched); the node is freed when
  // the pool already holds kCapacity nodes.
  void Give(TExpToken* node);
  std::size_t FreeCount();

  ~TExpTokenStack();

 private:
  TExpTokenStack() = default;
  std::mutex lock_;
  std::vector<TExpToken*> free_;
};

// A new empty node from the pool.
TExpToken* NewExpToken();
// A new node of the given class, code and text.
TExpToken* NewExpToken(std::uint8_t nodeClass, std::uint8_t code, const std::string& text);

// Returns every node of the tree (operands and arguments, recursively) to
// the pool. Null is allowed.
void FreeTree(TExpToken* root);

// A deep copy of the tree taken from the pool: every field and the value are
// copied; SourceTable and SubQuery point to the same objects; Parent links
// are rebuilt within the copy (the copy's root has no parent). Null gives
// null.
TExpToken* CopyTree(const TExpToken* root);

struct TExpTreeDeleter {
  void operator()(TExpToken* root) const { FreeTree(root); }
};
// Owning handle of a whole tree.
using TExpTree = std::unique_ptr<TExpToken, TExpTreeDeleter>;

inline TExpTree MakeExpTree(TExpToken* root) {
  return TExpTree(root);
}

}  // namespace cairn
