// Conditions answered from indexes: the analysis that annotates a compiled
// condition tree with how far an index can answer it, the ordering of AND
// operands, and the evaluation of a filter into a set of record slots.
//
// A comparison of a column with constants (=, <>, <, <=, >, >=, BETWEEN,
// IN lists, prefix equality from LIKE 'abc%', IS [NOT] NULL) is served by
// the first index (primary first) whose first key field is that column and,
// for a string column, whose case-insensitivity equals the comparison's.
// Its constants become keys of that index (the table's locale and the
// index's case mapping apply) and the comparison becomes key ranges, whose
// entries' slots are set without reading a record.
//
// Exactness. The record-by-record evaluation is the reference: a range must
// never drop a record it keeps. Where the key order is exactly the order
// the evaluation compares by (numbers, dates, strings of locale 0) the
// range is the answer; a NULL text compares as the empty text there, so
// the NULL entries join the ranges of < and <=. Where it is only known to
// be no finer (strings under a locale's collation, BCD values rounded to
// ten-thousandths, UPPER or LOWER of the column) the bounds are taken
// inclusively, NULL entries added, and the comparison is evaluated again
// on the records in the range. Shapes for which even that is not certain
// (case-insensitive comparisons under a locale's collation, a constant
// longer than the field, an empty text, floating zero or NaN, a NULL
// outside = and <>) are not served and are scanned.
//
// Evaluation contract: Evaluate(node, B) leaves set exactly the slots that
// were set in B on entry and whose records are live and satisfy the node.
// So an AND evaluates its operands one after the other on the same set,
// and each index range is intersected with the candidates it was given.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/engine/key_padding.h"
#include "db/expressions/evaluate.h"
#include "db/expressions/node_value.h"
#include "db/storage/data_file.h"
#include "db/storage/index_page_checks.h"
#include "db/types/value_convert.h"
#include "db/types/value_ops.h"

namespace cairn {
namespace {

bool IsComparisonCode(std::uint8_t code) {
  return code >= ecEqual && code <= ecLessEqual;
}

bool NamesColumn(const TExpToken* n) {
  if (n == nullptr) return false;
  if (n->NodeClass == ncColumn || n->NodeClass == ncSubSelect) return true;
  if (n->NodeClass == ncFunction && n->Code == ecRand) return true;
  if (NamesColumn(n->Left) || NamesColumn(n->Right)) return true;
  for (const TExpToken* a : n->Args)
    if (NamesColumn(a)) return true;
  return false;
}

// The column a comparison tests: the column itself, or UPPER / LOWER of it
// when the comparison is case-insensitive.
const TExpToken* TestedColumn(const TExpToken* n, bool caseInsensitive, bool& wrapped) {
  wrapped = false;
  if (n == nullptr) return nullptr;
  if (n->NodeClass == ncColumn) return n;
  if (caseInsensitive && n->NodeClass == ncFunction && (n->Code == ecUpper || n->Code == ecLower) &&
      n->Args.size() == 1 && n->Args[0]->NodeClass == ncColumn) {
    wrapped = true;
    return n->Args[0];
  }
  return nullptr;
}

std::int32_t Saturate(std::int64_t v) {
  return std::int32_t(std::clamp<std::int64_t>(v, -1, INT32_MAX));
}

std::int32_t MulCost(std::int32_t count, std::int64_t size) {
  if (count < 0) return -1;
  return Saturate(std::int64_t(count) * size);
}

std::int32_t AddCost(std::int32_t a, std::int32_t b) {
  if (a < 0 || b < 0) return -1;
  return Saturate(std::int64_t(a) + b);
}

// One range of index keys. Bounds compare over the first `Length` key
// bytes; an open end reaches the end of the index.
struct TKeyRange {
  bool LowOpen = true, LowExclusive = false;
  bool HighOpen = true, HighExclusive = false;
  std::vector<std::uint8_t> Low, High;
  std::size_t Length = 0;
};

}  // namespace

// Works on one cursor; a friend of TDataCursor for its index walks.
class TConditionIndexer {
 public:
  TConditionIndexer(TDataCursor& cursor, const TAnalyseOptions& options)
      : c_(cursor), options_(options) {}

  TOptimisationLevel Analyse(TExpToken& n);
  void Evaluate(const TCursorFilter& filter, TExpToken* n, TRecordsBitmap& bits);

 private:
  // A comparison an index can serve, with its key ranges.
  struct TLeaf {
    int Index = -1;
    std::uint16_t KeyLength = 0;
    bool Exact = false;  // the ranges are the answer; otherwise re-evaluated
    std::vector<TKeyRange> Ranges;
    // IN lists: one set of ranges per item (OR-ed; NOT IN: AND-ed).
    std::vector<std::vector<TKeyRange>> Items;
    bool NotIn = false;
  };

  // Switches the cursor's active index for a walk and back.
  struct TIndexSwitch {
    TDataCursor& cursor;
    int previous;
    TIndexSwitch(TDataCursor& c, int index) : cursor(c), previous(c.index_) {
      if (index != previous) cursor.selectIndex(index);
    }
    ~TIndexSwitch() {
      if (cursor.index_ == previous) return;
      try {
        cursor.selectIndex(previous);
      } catch (...) {
      }
    }
    TIndexSwitch(const TIndexSwitch&) = delete;
    TIndexSwitch& operator=(const TIndexSwitch&) = delete;
  };

  bool Prepare(const TExpToken& n, TLeaf& leaf);
  bool BuildRanges(const TExpToken& n, const TFieldDescriptor& field, bool wrapped, TLeaf& leaf);
  bool ValueKey(const TFieldDescriptor& field, const TExpToken& constant,
                std::vector<std::uint8_t>& key) const;
  std::int64_t CountRange(const TKeyRange& range);
  void WalkRange(const TKeyRange& range, TRecordsBitmap& out);
  std::int64_t CountLeaf(const TLeaf& leaf);
  void LeafBitmap(const TLeaf& leaf, TRecordsBitmap& out);
  void ApplyThreshold(TExpToken& n);
  bool OnIndexPath(const TExpToken& n, const TRecordsBitmap& bits) const;
  void Scan(const TCursorFilter& filter, const TExpToken* n, TRecordsBitmap& bits);
  void ClearDeleted(TRecordsBitmap& bits);

  TDataCursor& c_;
  TAnalyseOptions options_;
};

// ---- Keys and ranges ----

// The key of `constant` as a value of `field` in the active index, padded
// low after the field. False when the value is not exactly a value of the
// field or is one of the shapes left to the scan.
bool TConditionIndexer::ValueKey(const TFieldDescriptor& field, const TExpToken& constant,
                                 std::vector<std::uint8_t>& key) const {
  const TSqlValue value = NodeValue(constant);
  if (value.Null) return false;
  const TSqlType type = FieldSqlType(field);
  TSqlValue converted;
  if (!ConvertValue(value, type, converted) || converted.Null) return false;
  if (type.DataType == dtString) {
    if (!IsStringLike(value.Type) || value.Bytes.empty() || converted.Bytes != value.Bytes ||
        value.Bytes.size() + 1 > field.PhysicalSize || value.Bytes.find('\0') != std::string::npos)
      return false;
  } else {
    if (CompareNonNull(converted, value, TStringCompare{}) != 0) return false;
    if (type.DataType == dtFloat && (converted.Real == 0 || std::isnan(converted.Real)))
      return false;
  }
  std::vector<std::uint8_t> record(c_.recordSize_, 0);
  record[field.Offset] = 1;
  ValueToBytes(converted, record.data() + field.DataOffset(), field.PhysicalSize);
  key = c_.layout_.BuildKey(record.data());
  return true;
}

bool TConditionIndexer::Prepare(const TExpToken& n, TLeaf& leaf) {
  const TExpToken* tested = nullptr;
  bool caseInsensitive = n.CaseInsensitive != 0;
  bool wrapped = false;
  if ((n.NodeClass == ncBinary || n.NodeClass == ncStringCompare) && IsComparisonCode(n.Code)) {
    if (!n.Right || n.Right->NodeClass != ncConstant) return false;
    tested = TestedColumn(n.Left, caseInsensitive, wrapped);
  } else if (n.NodeClass == ncPredicate && (n.Code == ecBetween || n.Code == ecNotBetween ||
                                            n.Code == ecInList || n.Code == ecNotInList)) {
    if (n.Args.size() < 2) return false;
    if ((n.Code == ecBetween || n.Code == ecNotBetween) && n.Args.size() != 3) return false;
    for (std::size_t i = 1; i < n.Args.size(); ++i)
      if (n.Args[i]->NodeClass != ncConstant) return false;
    tested = TestedColumn(n.Args[0], caseInsensitive, wrapped);
  }
  if (tested == nullptr || tested->ColumnNo == 0) return false;
  const TFieldDescriptor* field = nullptr;
  for (const TFieldDescriptor& f : c_.fields_)
    if (f.Number == tested->ColumnNo) field = &f;
  if (field == nullptr) return false;
  const TSqlType type = FieldSqlType(*field);
  const bool text = type.DataType == dtString;
  if (text && field->SubType == fstWide) return false;
  if (!text && !IsIntegerType(type.DataType) && !IsDateLike(type.DataType) &&
      type.DataType != dtFloat && type.DataType != dtBCD)
    return false;
  if (!text && caseInsensitive) caseInsensitive = false;
  // Case-insensitive comparisons under a locale's collation do not order
  // like the upper-cased keys of any index.
  if (text && caseInsensitive && c_.locale_ != 0) return false;

  TIndexFile& file = c_.table_->Index();
  for (int slot = 0; slot <= file.SecondaryCount() && slot < kTextSlot; ++slot) {
    const TIndexDescriptor& d = file.IndexDescriptor(slot);
    if (d.Empty() || d.Fields[0] != std::int16_t(field->Number)) continue;
    if (text && (d.CaseInsensitive != 0) != caseInsensitive) continue;
    TIndexSwitch use(c_, slot);
    leaf = TLeaf{};
    leaf.Index = slot;
    leaf.KeyLength = d.KeyLength;
    if (BuildRanges(n, *field, wrapped, leaf)) return true;
    return false;
  }
  return false;
}

// The ranges of the comparison in the active index (its first key field is
// the field).
bool TConditionIndexer::BuildRanges(const TExpToken& n, const TFieldDescriptor& field, bool wrapped,
                                    TLeaf& leaf) {
  const TKeyFieldInfo* info = c_.catalog_.Find(std::int16_t(field.Number));
  if (info == nullptr) return false;
  const std::size_t fieldLength = 1 + std::size_t(info->KeySize());
  const bool descending = c_.descriptor_.Descending[0] != 0;
  const TSqlType type = FieldSqlType(field);
  const bool text = type.DataType == dtString;
  // Key order is exactly the evaluation's order for numbers, dates and
  // strings of locale 0 compared on the column itself.
  const bool exact = type.DataType != dtBCD && !(text && (c_.locale_ != 0 || wrapped));
  // Complements (<>, NOT IN, NOT BETWEEN) need equal keys to mean equal
  // values: not so for rounded BCD keys or upper-cased keys of a wrapped
  // column.
  const bool complementSafe = type.DataType != dtBCD && !wrapped;
  leaf.Exact = exact;

  std::vector<std::uint8_t> nullKey(c_.layout_.KeyLength(), 0);
  auto padded = [&](std::vector<std::uint8_t> key, std::size_t from, bool high) {
    if (from < key.size()) high ? c_.PadHigh(key.data(), from) : c_.PadLow(key.data(), from);
    return key;
  };
  auto point = [&](const std::vector<std::uint8_t>& key, std::size_t length) {
    TKeyRange r;
    r.LowOpen = r.HighOpen = false;
    r.Low = padded(key, length, false);
    r.High = padded(key, length, true);
    r.Length = length;
    return r;
  };
  // The NULL entries; for text also the entries of an empty text.
  auto nullRanges = [&](std::vector<TKeyRange>& out) {
    out.push_back(point(nullKey, fieldLength));
    if (text) {
      std::vector<std::uint8_t> empty = nullKey;
      empty[0] = 1;
      out.push_back(point(empty, fieldLength));
    }
  };
  // Key-order bounds: lowKey/highKey empty = open.
  struct TBound {
    const std::vector<std::uint8_t>* Key = nullptr;
    bool Exclusive = false;
  };
  auto range = [&](TBound low, TBound high, std::size_t length) {
    TKeyRange r;
    r.Length = length;
    if (low.Key) {
      r.LowOpen = false;
      r.LowExclusive = low.Exclusive && exact;
      r.Low = padded(*low.Key, length, r.LowExclusive);
    }
    if (high.Key) {
      r.HighOpen = false;
      r.HighExclusive = high.Exclusive && exact;
      r.High = padded(*high.Key, length, !r.HighExclusive);
    }
    return r;
  };
  // A NULL bound excludes the NULL entries: in ascending order they come
  // first, in descending order last.
  const TBound notNull{&nullKey, true};
  const TBound open{};
  // Value order "from a" / "up to b" in key order.
  // Descending keys hold the highest value first and the NULL entries last.
  auto ordered = [&](TBound fromValue, TBound toValue, std::size_t length) {
    return descending ? range(toValue, fromValue.Key ? fromValue : notNull, length)
                      : range(fromValue.Key ? fromValue : notNull, toValue, length);
  };

  std::vector<std::uint8_t> key, key2;
  if (n.NodeClass == ncPredicate) {
    const std::uint8_t code = n.Code;
    if (code == ecInList || code == ecNotInList) {
      if (code == ecNotInList && !complementSafe) return false;
      leaf.NotIn = code == ecNotInList;
      for (std::size_t i = 1; i < n.Args.size(); ++i) {
        if (!ValueKey(field, *n.Args[i], key)) return false;
        std::vector<TKeyRange> item;
        if (leaf.NotIn) {
          item.push_back(range(open, {&key, true}, fieldLength));
          item.push_back(range({&key, true}, open, fieldLength));
        } else {
          item.push_back(point(key, fieldLength));
        }
        leaf.Items.push_back(std::move(item));
      }
      return true;
    }
    if (!ValueKey(field, *n.Args[1], key) || !ValueKey(field, *n.Args[2], key2)) return false;
    if (code == ecBetween) {
      leaf.Ranges.push_back(ordered({&key, false}, {&key2, false}, fieldLength));
      return true;
    }
    if (!complementSafe) return false;
    // NOT BETWEEN: below the lower bound (NULL entries too) and above the
    // upper one.
    if (descending) {
      leaf.Ranges.push_back(range(open, {&key2, true}, fieldLength));
      leaf.Ranges.push_back(range({&key, true}, open, fieldLength));
    } else {
      leaf.Ranges.push_back(range(open, {&key, true}, fieldLength));
      leaf.Ranges.push_back(range({&key2, true}, open, fieldLength));
    }
    return true;
  }

  const TExpToken& constant = *n.Right;
  if (constant.IsNull) {
    // IS NULL / IS NOT NULL; the other comparisons with NULL are scanned.
    if (n.Code == ecEqual) {
      nullRanges(leaf.Ranges);
      leaf.Exact = exact;
      return true;
    }
    if (n.Code != ecNotEqual) return false;
    if (descending)
      leaf.Ranges.push_back(range(open, notNull, fieldLength));
    else
      leaf.Ranges.push_back(range(notNull, open, fieldLength));
    // Empty texts with a set NULL flag are NULL to the evaluation.
    if (text) leaf.Exact = false;
    return true;
  }
  if (!ValueKey(field, constant, key)) return false;
  std::size_t length = fieldLength;
  if (n.PrefixLength > 0) {
    // Only the first characters count (LIKE 'abc%', a partial equality).
    if (!text || c_.locale_ != 0) return false;
    length = 1 + std::min<std::size_t>(std::size_t(n.PrefixLength), std::size_t(info->KeySize()));
  }
  switch (n.Code) {
    case ecEqual:
      leaf.Ranges.push_back(point(key, length));
      return true;
    case ecNotEqual:
      if (!complementSafe) return false;
      leaf.Ranges.push_back(range(open, {&key, true}, length));
      leaf.Ranges.push_back(range({&key, true}, open, length));
      return true;
    case ecGreater:
      leaf.Ranges.push_back(ordered({&key, true}, open, fieldLength));
      break;
    case ecGreaterEqual:
      leaf.Ranges.push_back(ordered({&key, false}, open, fieldLength));
      break;
    case ecLess:
      leaf.Ranges.push_back(ordered(open, {&key, true}, fieldLength));
      break;
    case ecLessEqual:
      leaf.Ranges.push_back(ordered(open, {&key, false}, fieldLength));
      break;
    default:
      return false;
  }
  // A NULL text is the empty text to the evaluation, which is below every
  // constant (empty constants are not served).
  if (text && (n.Code == ecLess || n.Code == ecLessEqual || !exact)) nullRanges(leaf.Ranges);
  return true;
}

// Keys in the range from the ordinals of its ends (no entries walked).
std::int64_t TConditionIndexer::CountRange(const TKeyRange& r) {
  TDataCursor::TPosition at;
  std::int64_t first = 1;
  if (!r.LowOpen) {
    if (!c_.firstNotLess(r.Low.data(), at)) return 0;
    first = at.Ordinal;
  }
  std::int64_t last;
  if (r.HighOpen) {
    c_.descendEdge(true, at);
    if (at.Leaf == 0) return 0;
    last = at.Ordinal;
  } else {
    if (!c_.lastNotGreater(r.High.data(), at)) return 0;
    last = at.Ordinal;
  }
  return std::max<std::int64_t>(0, last - first + 1);
}

// One descent, then leaf by leaf: the entries of each leaf are read off the
// page in place, without a position per entry.
void TConditionIndexer::WalkRange(const TKeyRange& r, TRecordsBitmap& out) {
  TDataCursor::TPosition at;
  if (r.LowOpen) {
    c_.descendEdge(false, at);
    if (at.Leaf == 0) return;
  } else if (!c_.firstNotLess(r.Low.data(), at)) {
    return;
  }
  const TIndexKeyLayout& layout = c_.layout_;
  if (!r.LowOpen && r.LowExclusive) {
    while (layout.CompareKeys(at.Key.data(), r.Low.data(), r.Length) <= 0) {
      ++c_.filterKeysRead_;
      if (!c_.stepForward(at)) return;
    }
  }
  TPageHandle leaf = c_.page(at.Leaf);
  int entry = at.Entry;
  for (;;) {
    if (!leaf->IsLeaf()) c_.corrupt("position on a page that is not a leaf");
    const int count = leaf->Count();
    for (int e = entry; e <= count; ++e) {
      if (!r.HighOpen) {
        const int cmp = layout.CompareKeys(leaf->Key(e), r.High.data(), r.Length);
        if (cmp > 0 || (cmp == 0 && r.HighExclusive)) return;
      }
      out.Include(std::uint32_t(leaf->Ref(e)));
      ++c_.filterKeysRead_;
    }
    const std::int32_t next = leaf->Next();
    if (next == 0) return;
    TPageHandle following = c_.page(next);
    if (const char* problem = LeafStepProblem(*leaf, *following, true))
      c_.corrupt("page " + std::to_string(next) + ": " + problem);
    c_.countLeafStep(at, +1);
    leaf = std::move(following);
    entry = 1;
  }
}

std::int64_t TConditionIndexer::CountLeaf(const TLeaf& leaf) {
  TIndexSwitch use(c_, leaf.Index);
  std::int64_t total = 0;
  for (const TKeyRange& r : leaf.Ranges) total += CountRange(r);
  // IN: the keys of all items (duplicate items counted twice); NOT IN:
  // those of its narrowest item, the others only take keys away.
  std::int64_t all = 0, narrowest = -1;
  for (const auto& item : leaf.Items) {
    std::int64_t count = 0;
    for (const TKeyRange& r : item) count += CountRange(r);
    all += count;
    if (narrowest < 0 || count < narrowest) narrowest = count;
  }
  if (!leaf.Items.empty()) total += leaf.NotIn ? narrowest : all;
  return total;
}

// The slots of the leaf's ranges (`out` keeps its size, is cleared first).
void TConditionIndexer::LeafBitmap(const TLeaf& leaf, TRecordsBitmap& out) {
  TIndexSwitch use(c_, leaf.Index);
  out.ClearAll();
  for (const TKeyRange& r : leaf.Ranges) WalkRange(r, out);
  bool first = true;
  for (const auto& item : leaf.Items) {
    if (first) {
      for (const TKeyRange& r : item) WalkRange(r, out);
      first = false;
      continue;
    }
    TPooledBitmap t;
    t->SetSize(out.Size());
    for (const TKeyRange& r : item) WalkRange(r, *t);
    leaf.NotIn ? out.And(*t) : out.Or(*t);
  }
}

// ---- Analysis ----

void TConditionIndexer::ApplyThreshold(TExpToken& n) {
  if (!options_.Estimate || !options_.ApplyThreshold || n.OptLevel == olNone) return;
  const std::int64_t physical = c_.PhysicalRecordCount();
  const std::int64_t limit =
      std::llround(double(physical) * double(c_.table_->FilterScanThreshold()) / 100.0);
  if (n.EstKeyCount >= 0 && n.EstKeyCount > limit) {
    n.OptLevel = olNone;
    n.ScanPreferred = 1;
  }
}

TOptimisationLevel TConditionIndexer::Analyse(TExpToken& n) {
  n.OptLevel = olNone;
  n.ScanPreferred = 0;
  n.EstKeyCount = -1;
  n.EstCost = -1;
  n.AndDepth = 0;
  if (!NamesColumn(&n)) {
    n.OptLevel = olFull;
    n.EstKeyCount = 0;
    n.EstCost = 0;
    return olFull;
  }
  const std::int64_t recordSize = c_.recordSize_;
  if (n.NodeClass == ncUnary && n.Left) {
    Analyse(*n.Left);
    if (n.Code == ecNot) {
      n.OptLevel = n.Left->OptLevel != olNone ? olPartial : olNone;
      n.EstKeyCount = n.Left->EstKeyCount;
      n.EstCost = AddCost(MulCost(n.Left->EstKeyCount, recordSize), n.Left->EstCost);
    } else if (n.Code == ecNegate || n.Code == ecUnaryPlus) {
      n.OptLevel = n.Left->OptLevel;
      n.EstKeyCount = n.Left->EstKeyCount;
      n.EstCost = n.Left->EstCost;
    }
    return TOptimisationLevel(n.OptLevel);
  }
  if (n.NodeClass == ncBinary && (n.Code == ecAnd || n.Code == ecOr) && n.Left && n.Right) {
    TExpToken& l = *n.Left;
    TExpToken& r = *n.Right;
    Analyse(l);
    Analyse(r);
    if (n.Code == ecAnd) {
      n.EstKeyCount = l.EstKeyCount < 0   ? r.EstKeyCount
                      : r.EstKeyCount < 0 ? l.EstKeyCount
                                          : std::min(l.EstKeyCount, r.EstKeyCount);
      n.EstCost = AddCost(l.EstCost, r.EstCost);
      if (options_.Estimate && options_.ApplyThreshold) {
        // A range too wide on its own is still worth walking beside a
        // served operand: the AND intersects it.
        if (l.OptLevel == olFull && r.OptLevel == olNone && r.ScanPreferred)
          r.OptLevel = olFull, r.ScanPreferred = 0;
        else if (r.OptLevel == olFull && l.OptLevel == olNone && l.ScanPreferred)
          l.OptLevel = olFull, l.ScanPreferred = 0;
      }
      if (l.OptLevel == olFull && r.OptLevel == olFull) {
        n.OptLevel = olFull;
      } else if (l.OptLevel != olNone) {
        n.OptLevel = olPartial;
      } else if (r.OptLevel != olNone) {
        n.OptLevel = olPartial;
        std::swap(n.Left, n.Right);
      }
    } else {
      n.EstKeyCount =
          l.EstKeyCount < 0 || r.EstKeyCount < 0 ? -1 : std::max(l.EstKeyCount, r.EstKeyCount);
      n.EstCost = AddCost(l.EstCost, r.EstCost);
      if (l.OptLevel == olFull && r.OptLevel == olFull)
        n.OptLevel = olFull;
      else if (l.OptLevel == olPartial && r.OptLevel == olPartial)
        n.OptLevel = olPartial;
    }
    return TOptimisationLevel(n.OptLevel);
  }
  TLeaf leaf;
  if (!Prepare(n, leaf)) return olNone;
  n.OptLevel = olFull;
  if (options_.Estimate) {
    const std::int64_t keys = CountLeaf(leaf);
    n.EstKeyCount = Saturate(keys);
    n.EstCost = MulCost(n.EstKeyCount, leaf.KeyLength);
    ApplyThreshold(n);
  }
  return TOptimisationLevel(n.OptLevel);
}

// ---- AND ordering ----

namespace {

// The better of two leaves: the lower known cost among served ones, else
// a served one against one that is not, full against partial.
bool BetterLeaf(const TExpToken* x, const TExpToken* y) {
  if (x->EstCost >= 0 && y->EstCost >= 0 && x->OptLevel != olNone && y->OptLevel != olNone)
    return x->EstCost < y->EstCost;
  return x->OptLevel > y->OptLevel;
}

// The best leaf of an AND operand: nested ANDs are searched, each level
// one deeper.
const TExpToken* BestLeaf(TExpToken& n, std::uint32_t depth) {
  n.AndDepth = depth;
  if (!(n.NodeClass == ncBinary && n.Code == ecAnd && n.Left && n.Right)) return &n;
  const TExpToken* a = BestLeaf(*n.Left, depth + 1);
  const TExpToken* b = BestLeaf(*n.Right, depth + 1);
  return BetterLeaf(b, a) ? b : a;
}

void OrderAndNode(TExpToken* n) {
  if (n == nullptr) return;
  OrderAndNode(n->Left);
  OrderAndNode(n->Right);
  for (TExpToken* a : n->Args) OrderAndNode(a);
  if (!(n->NodeClass == ncBinary && n->Code == ecAnd && n->Left && n->Right)) return;
  const TExpToken* left = BestLeaf(*n->Left, 1);
  const TExpToken* right = BestLeaf(*n->Right, 1);
  if (BetterLeaf(right, left)) std::swap(n->Left, n->Right);
}

}  // namespace

// ---- Evaluation ----

bool TConditionIndexer::OnIndexPath(const TExpToken& n, const TRecordsBitmap& bits) const {
  if (n.OptLevel == olNone) return false;
  if (n.EstCost < 0) return true;
  return double(n.EstCost) <= double(bits.Count()) * double(c_.recordSize_);
}

// Record by record over the set bits: a deleted slot or a record the node
// (or the callback) does not accept is cleared.
void TConditionIndexer::Scan(const TCursorFilter& filter, const TExpToken* n,
                             TRecordsBitmap& bits) {
  TDataFile& data = c_.table_->Data();
  TRecordValueSource source = c_.valueSource();
  TEvaluationEnv env;
  env.Context = &source;
  env.Getter = &TRecordValueSource::Getter;
  env.Locale = TSqlLocaleId(c_.locale_);
  constexpr std::uint32_t kScanReadAhead = 64;
  for (std::optional<std::uint32_t> slot = bits.FindNext(0); slot; slot = bits.FindNext(*slot)) {
    c_.pendingReadAhead_ = 1 + bits.RunAfter(*slot, kScanReadAhead - 1, true);
    TPinnedBuffer record;
    if (!data.GetBuffer(&c_, 0, TBufferDirection::Forward, true, *slot, record))
      throw TDataCursor::TRestart{};
    ++c_.filterRecordsRead_;
    const std::uint8_t* image = record->Data();
    bool keep = image[0] == 0;
    if (keep) {
      if (n == nullptr) {
        keep = filter.Accepts(image, env);
      } else {
        env.Record = image;
        keep = EvaluateCondition(*n, env);
      }
    }
    if (!keep) bits.Exclude(*slot);
  }
  c_.pendingReadAhead_ = 1;
}

void TConditionIndexer::ClearDeleted(TRecordsBitmap& bits) {
  TDataFile& data = c_.table_->Data();
  for (std::optional<std::uint32_t> slot = bits.FindNext(0); slot; slot = bits.FindNext(*slot)) {
    c_.pendingReadAhead_ = 1 + bits.RunAfter(*slot, 63, true);
    TPinnedBuffer record;
    if (!data.GetBuffer(&c_, 0, TBufferDirection::Forward, true, *slot, record))
      throw TDataCursor::TRestart{};
    ++c_.filterRecordsRead_;
    if (record->Data()[0] != 0) bits.Exclude(*slot);
  }
  c_.pendingReadAhead_ = 1;
}

void TConditionIndexer::Evaluate(const TCursorFilter& filter, TExpToken* n, TRecordsBitmap& bits) {
  if (bits.Size() == 0) return;
  if (n == nullptr) return Scan(filter, nullptr, bits);
  if (!NamesColumn(n)) {
    TEvaluationEnv env;
    env.Locale = TSqlLocaleId(c_.locale_);
    if (!EvaluateCondition(*n, env)) bits.ClearAll();
    return;
  }
  if (!OnIndexPath(*n, bits)) return Scan(filter, n, bits);

  if (n->NodeClass == ncUnary && n->Left) {
    if (n->Code == ecNot) {
      TPooledBitmap operand(bits);
      Evaluate(filter, n->Left, *operand);
      operand->Not();
      bits.And(*operand);
      // Only deleted slots can be set now that no index entry named.
      ClearDeleted(bits);
      return;
    }
    return Evaluate(filter, n->Left, bits);
  }
  if (n->NodeClass == ncBinary && n->Code == ecAnd && n->Left && n->Right) {
    // Each operand narrows the candidates in place: the right one is
    // evaluated only over what the left one kept.
    Evaluate(filter, n->Left, bits);
    Evaluate(filter, n->Right, bits);
    return;
  }
  if (n->NodeClass == ncBinary && n->Code == ecOr && n->Left && n->Right) {
    if (n->OptLevel != olFull) return Scan(filter, n, bits);
    TPooledBitmap left(bits);
    Evaluate(filter, n->Left, *left);
    Evaluate(filter, n->Right, bits);
    bits.Or(*left);
    return;
  }
  TLeaf leaf;
  if (!Prepare(*n, leaf)) return Scan(filter, n, bits);
  TPooledBitmap found;
  found->SetSize(bits.Size());
  LeafBitmap(leaf, *found);
  bits.And(*found);
  if (!leaf.Exact) Scan(filter, n, bits);
}

// ---- The cursor's side ----

TOptimisationLevel TDataCursor::AnalyseCondition(TExpToken& tree, const TAnalyseOptions& options) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  TOptimisationLevel level = olNone;
  runOperation([&] { level = analyseCondition(tree, options); });
  return level;
}

TOptimisationLevel TDataCursor::analyseCondition(TExpToken& tree, const TAnalyseOptions& options) {
  return TConditionIndexer(*this, options).Analyse(tree);
}

void TDataCursor::OrderAnd(TExpToken& tree) {
  OrderAndNode(&tree);
}

void TDataCursor::EvaluateFilterInto(const TCursorFilter& filter, TRecordsBitmap& candidates) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  runOperation([&] {
    TPooledBitmap work(candidates);
    evaluateFilter(filter, *work);
    candidates.Assign(*work);
  });
}

void TDataCursor::evaluateFilter(const TCursorFilter& filter, TRecordsBitmap& bits) {
  TAnalyseOptions options;
  options.Estimate = filter.optimization_.Estimate;
  options.ApplyThreshold = filter.optimization_.Threshold;
  TConditionIndexer(*this, options).Evaluate(filter, filter.tree_.get(), bits);
}

}  // namespace cairn
