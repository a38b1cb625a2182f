/*
 * Implements the nodes of expression trees, their value buffers and the pool that recycles them. A
 * node moves in a circle: Take hands it out, setters and links fill it, FreeTree passes it to
 * Give, and Give resets it before it can be taken again. Values are raw bytes in a buffer of at
 * least 513 bytes, so the fixed-size readers stay inside it even when nothing was stored. CopyTree
 * and FreeTree walk whole trees without recursion, while Take, Give and FreeCount touch the shared
 * free list under the pool's lock.
 */
#include "db/expressions/exp_token.h"

#include <cstring>

namespace cairn {

TExpToken::TExpToken() : buffer_(kInitialBufferSize, 0) {}

TExpToken::~TExpToken() = default;

// Grows in whole steps, rounded up, and never shrinks. From 513 bytes, a size of 600 needs (600 -
// 513 + 127) / 128 = 1 step and gives 641 bytes; a size of 642 needs 2 steps and gives 769. Growth
// can move the storage, so a pointer taken from Buffer() earlier must not be used afterwards.
void TExpToken::SetSize(std::uint32_t size) {
  Size = size;
  if (size > buffer_.size()) {
    std::uint32_t capacity = static_cast<std::uint32_t>(buffer_.size());
    std::uint32_t steps = (size - capacity + kBufferGrowStep - 1) / kBufferGrowStep;
    buffer_.resize(static_cast<std::size_t>(capacity) + std::size_t{steps} * kBufferGrowStep, 0);
  }
}

// Type and Size stay as they were, so a NULL keeps the layout of its type.
void TExpToken::SetNull() {
  IsNull = 1;
  std::memset(buffer_.data(), 0, Size);  // Size never exceeds the buffer
}

// DataType is left alone, so the caller must have set one that matches these bytes. The data must
// not lie in this node's own buffer, which SetSize may move.
void TExpToken::SetRawValue(const void* data, std::uint32_t size) {
  SetSize(size);
  if (size > 0) std::memcpy(buffer_.data(), data, size);
  IsNull = 0;
}

void TExpToken::SetScalarValue(std::uint8_t dataType, const void* data, std::uint32_t size) {
  DataType = dataType;
  SubType = stNone;
  Scale = 0;
  SetRawValue(data, size);
}

void TExpToken::SetStringValue(const std::string& text, std::uint8_t subType) {
  DataType = dtString;
  SubType = subType;
  Scale = 0;
  // Text stops at an embedded zero, as in a zero-terminated value.
  std::size_t length = std::strlen(text.c_str());
  // Size counts the terminating zero: "abc" gives 4, and the empty text gives 1.
  SetSize(static_cast<std::uint32_t>(length + 1));
  std::memcpy(buffer_.data(), text.c_str(), length);
  buffer_[length] = 0;
  IsNull = length == 0 ? 1 : 0;  // the empty text is NULL
}

void TExpToken::SetBooleanValue(bool value) {
  // A boolean takes two bytes, so Int16Value is the reader that matches it.
  std::int16_t v = value ? 1 : 0;
  SetScalarValue(dtBoolean, &v, sizeof v);
}

void TExpToken::SetIntegerValue(std::int32_t value) {
  SetScalarValue(dtInteger, &value, sizeof value);
}

void TExpToken::SetLargeIntValue(std::int64_t value) {
  SetScalarValue(dtLargeInt, &value, sizeof value);
}

void TExpToken::SetFloatValue(double value) {
  SetScalarValue(dtFloat, &value, sizeof value);
}

void TExpToken::SetDateValue(std::int32_t dayNumber) {
  SetScalarValue(dtDate, &dayNumber, sizeof dayNumber);
}

void TExpToken::SetTimeValue(std::int32_t milliseconds) {
  SetScalarValue(dtTime, &milliseconds, sizeof milliseconds);
}

void TExpToken::SetTimeStampValue(double value) {
  SetScalarValue(dtTimeStamp, &value, sizeof value);
}

std::string TExpToken::StringValue() const {
  // A value that fills Size without a zero byte ends at Size, so the scan needs no terminator.
  std::size_t limit = std::min<std::size_t>(Size, buffer_.size());
  const char* p = reinterpret_cast<const char*>(buffer_.data());
  std::size_t n = 0;
  while (n < limit && p[n] != 0) ++n;
  return std::string(p, n);
}

std::int16_t TExpToken::Int16Value() const {
  // memcpy puts no alignment demand on the byte buffer; the other numeric readers do the same.
  // None of them looks at IsNull or Size.
  std::int16_t v;
  std::memcpy(&v, buffer_.data(), sizeof v);
  return v;
}

std::int32_t TExpToken::Int32Value() const {
  std::int32_t v;
  std::memcpy(&v, buffer_.data(), sizeof v);
  return v;
}

std::int64_t TExpToken::Int64Value() const {
  std::int64_t v;
  std::memcpy(&v, buffer_.data(), sizeof v);
  return v;
}

double TExpToken::DoubleValue() const {
  double v;
  std::memcpy(&v, buffer_.data(), sizeof v);
  return v;
}

void TExpToken::AddArg(TExpToken* arg) {
  Args.push_back(arg);
  if (arg) arg->Parent = this;
}

// A previous operand is not freed here, so the caller must have taken it over first. The same
// holds for SetRight.
void TExpToken::SetLeft(TExpToken* node) {
  Left = node;
  if (node) node->Parent = this;
}

void TExpToken::SetRight(TExpToken* node) {
  Right = node;
  if (node) node->Parent = this;
}

// Has to cover every public field, because Take hands out recycled nodes as they are.
void TExpToken::Reset() {
  Text.clear();
  NodeClass = ncNone;
  Code = ecNone;
  OptLevel = 0;
  ScanPreferred = 0;
  EstKeyCount = -1;
  EstCost = -1;
  AndDepth = 0;
  ColumnName.clear();
  ColumnNo = 0;
  CorrelationName.clear();
  SourceTable = nullptr;
  SubQuery = nullptr;
  IsNull = 1;
  PrefixLength = 0;
  CaseInsensitive = 0;
  DataType = dtUntyped;
  SubType = stNone;
  Size = 0;
  Scale = 0;
  Parent = nullptr;
  Left = nullptr;
  Right = nullptr;
  Args.clear();
  Remote1 = Remote2 = Remote3 = 0;
  // A grown buffer goes back to its initial size so that one huge value
  // does not stay pinned in the pool.
  if (buffer_.size() != kInitialBufferSize) {
    buffer_.assign(kInitialBufferSize, 0);
  } else {
    // Only the first byte is cleared; the others keep their old contents, so a recycled buffer
    // must not be assumed to be zero.
    buffer_[0] = 0;
  }
}

// ---------------------------------------------------------------------------

TExpTokenStack& TExpTokenStack::Instance() {
  // Never destroyed: nodes may be returned by static destructors of other
  // modules after this one would have gone.
  static TExpTokenStack* stack = new TExpTokenStack();
  return *stack;
}

TExpTokenStack::~TExpTokenStack() {
  for (TExpToken* node : free_) delete node;
}

TExpToken* TExpTokenStack::Take() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (!free_.empty()) {
      // The node returned last is reused first, and needs no reset because Give has done it.
      TExpToken* node = free_.back();
      free_.pop_back();
      return node;
    }
  }
  return new TExpToken();
}

void TExpTokenStack::Give(TExpToken* node) {
  if (!node) return;
  // Runs before the lock is taken, so that clearing strings and replacing a grown buffer do not
  // hold up other threads.
  node->Reset();
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (free_.size() < kCapacity) {
      // Reserving the full capacity once keeps later push_back calls from allocating under the
      // lock.
      if (free_.capacity() < kCapacity) free_.reserve(kCapacity);
      free_.push_back(node);
      return;
    }
  }
  delete node;
}

std::size_t TExpTokenStack::FreeCount() {
  std::lock_guard<std::mutex> guard(lock_);
  return free_.size();
}

TExpToken* NewExpToken() {
  return TExpTokenStack::Instance().Take();
}

TExpToken* NewExpToken(std::uint8_t nodeClass, std::uint8_t code, const std::string& text) {
  TExpToken* node = NewExpToken();
  node->NodeClass = nodeClass;
  node->Code = code;
  node->Text = text;
  return node;
}

// Both walks use an explicit stack: a long chain such as a+b+c+... builds a
// tree as deep as it has operators.
void FreeTree(TExpToken* root) {
  if (!root) return;
  std::vector<TExpToken*> pending;
  pending.push_back(root);
  TExpTokenStack& pool = TExpTokenStack::Instance();
  while (!pending.empty()) {
    TExpToken* node = pending.back();
    pending.pop_back();
    // The links are collected before Give, whose Reset clears them.
    if (node->Left) pending.push_back(node->Left);
    if (node->Right) pending.push_back(node->Right);
    for (TExpToken* arg : node->Args)
      if (arg) pending.push_back(arg);
    pool.Give(node);
  }
}

namespace {

// Leaves out Parent, Left, Right and Args, which CopyTree builds itself. A field added to
// TExpToken must be added here as well, or copies lose it.
void CopyNodeFields(const TExpToken& from, TExpToken& to) {
  to.Text = from.Text;
  to.NodeClass = from.NodeClass;
  to.Code = from.Code;
  to.OptLevel = from.OptLevel;
  to.ScanPreferred = from.ScanPreferred;
  to.EstKeyCount = from.EstKeyCount;
  to.EstCost = from.EstCost;
  to.AndDepth = from.AndDepth;
  to.ColumnName = from.ColumnName;
  to.ColumnNo = from.ColumnNo;
  to.CorrelationName = from.CorrelationName;
  to.SourceTable = from.SourceTable;
  to.SubQuery = from.SubQuery;
  to.PrefixLength = from.PrefixLength;
  to.CaseInsensitive = from.CaseInsensitive;
  to.DataType = from.DataType;
  to.SubType = from.SubType;
  to.Scale = from.Scale;
  to.Remote1 = from.Remote1;
  to.Remote2 = from.Remote2;
  to.Remote3 = from.Remote3;
  to.SetSize(from.Size);
  if (from.Size > 0) std::memcpy(to.Buffer(), from.Buffer(), from.Size);
  to.IsNull = from.IsNull;
}

}  // namespace

TExpToken* CopyTree(const TExpToken* root) {
  if (!root) return nullptr;
  TExpTree copy(NewExpToken());
  // Each entry: the source node and the copy that receives its fields.
  std::vector<std::pair<const TExpToken*, TExpToken*>> pending;
  pending.emplace_back(root, copy.get());
  while (!pending.empty()) {
    auto [from, to] = pending.back();
    pending.pop_back();
    CopyNodeFields(*from, *to);
    // Children are linked before they are filled, so that a failure
    // (out of memory) leaves a tree that FreeTree can walk.
    if (from->Left) {
      to->SetLeft(NewExpToken());
      pending.emplace_back(from->Left, to->Left);
    }
    if (from->Right) {
      to->SetRight(NewExpToken());
      pending.emplace_back(from->Right, to->Right);
    }
    // With room reserved, AddArg cannot fail on growth while the new node still has no owner.
    to->Args.reserve(from->Args.size());
    for (const TExpToken* arg : from->Args) {
      if (arg) {
        to->AddArg(NewExpToken());
        pending.emplace_back(arg, to->Args.back());
      } else {
        // Null arguments keep their place, so positions match the source.
        to->Args.push_back(nullptr);
      }
    }
  }
  return copy.release();
}

}  // namespace cairn
