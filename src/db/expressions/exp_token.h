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

// Operator, predicate and function codes (in memory only).
enum TExpCode : std::uint8_t {
  ecNone = 0,
  // comparisons
  ecEqual = 3,
  ecNotEqual = 4,
  ecGreater = 5,
  ecLess = 6,
  ecGreaterEqual = 7,
  ecLessEqual = 8,
  // logic
  ecNot = 9,
  ecAnd = 10,
  ecOr = 11,
  // arithmetic
  ecNegate = 15,     // unary minus
  ecUnaryPlus = 16,  // unary plus
  ecAdd = 17,        // also || and CONCAT
  ecSubtract = 18,
  ecMultiply = 19,
  ecDivide = 20,
  // aggregates
  ecSum = 21,
  ecRunSum = 22,
  ecCount = 23,
  ecMin = 24,
  ecMax = 25,
  ecAvg = 26,
  ecStdDev = 27,
  // predicates
  ecLike = 28,
  ecInList = 29,
  ecInSelect = 30,
  ecBetween = 33,
  ecNotBetween = 34,
  ecNotLike = 35,
  ecNotInList = 36,
  ecNotInSelect = 37,
  // scalar functions
  ecUpper = 31,
  ecLower = 32,
  ecSubstring = 38,
  ecReplace = 39,
  ecPos = 40,
  ecOccurs = 41,
  ecTrimLeading = 42,
  ecTrimTrailing = 43,
  ecTrimBoth = 44,
  ecLength = 45,
  ecLeft = 46,
  ecRight = 47,
  ecRepeat = 48,
  ecConcat = 49,
  ecCast = 50,
  ecExtractYear = 51,
  ecExtractMonth = 52,
  ecExtractWeek = 53,
  ecExtractDay = 54,
  ecExtractDayOfWeek = 55,
  ecExtractDayOfYear = 56,
  ecExtractHour = 57,
  ecExtractMinute = 58,
  ecExtractSecond = 59,
  ecExtractMSecond = 60,
  ecYearsFromMSecs = 61,
  ecDaysFromMSecs = 62,
  ecHoursFromMSecs = 63,
  ecMinsFromMSecs = 64,
  ecSecsFromMSecs = 65,
  ecMSecsFromMSecs = 66,
  ecIf = 67,
  ecCoalesce = 68,
  ecIfNull = 69,
  ecAbs = 70,
  ecRound = 71,
  ecMod = 72,  // the MOD operator and the MOD function
  ecAcos = 73,
  ecAsin = 74,
  ecAtan = 75,
  ecAtan2 = 76,
  ecCeiling = 77,
  ecCos = 78,
  ecCot = 79,
  ecDegrees = 80,
  ecExp = 81,
  ecFloor = 82,
  ecLog = 83,
  ecLog10 = 84,
  ecPi = 85,
  ecPower = 86,
  ecRadians = 87,
  ecRand = 88,
  ecSign = 89,
  ecSin = 90,
  ecSqrt = 91,
  ecTan = 92,
  ecTruncate = 93,
  ecTextSearch = 94,
  ecTextOccurs = 95,
  ecLastAutoInc = 96,
  ecIdentCurrent = 97,
  ecCustomFunction = 98,
};

// Value types: the engine's column type codes. 0 is the untyped value of a
// NULL constant or an unbound parameter.
enum TExpDataType : std::uint8_t {
  dtUntyped = 0,
  dtString = 1,      // zero-terminated text; size = length + 1
  dtDate = 2,        // int32 day number, day 1 = 0001-01-01
  dtBlob = 3,        // the bytes of the BLOB (subtype 22: memo text)
  dtBoolean = 4,     // int16, 0 or 1
  dtSmallInt = 5,    // int16
  dtInteger = 6,     // int32
  dtFloat = 7,       // double
  dtBCD = 8,         // 34-byte BCD, scale 0-4
  dtBytes = 9,       // n bytes
  dtTime = 10,       // int32 milliseconds since midnight
  dtTimeStamp = 11,  // double: day number * 86400000 + milliseconds
  dtWord = 12,       // uint16
  dtVarBytes = 15,   // size bytes
  dtLargeInt = 18,   // int64
};

// Subtypes that the SQL layer names.
enum TExpSubType : std::uint8_t {
  stNone = 0,
  stMoney = 21,      // FLOAT
  stMemo = 22,       // BLOB
  stGraphic = 26,    // BLOB
  stAutoInc = 29,    // INTEGER
  stFixedChar = 31,  // STRING: CHAR(n), CHARACTER(n)
  stWideChar = 32,   // STRING: WIDECHAR(n)
  stGuid = 50,       // STRING of size 39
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
