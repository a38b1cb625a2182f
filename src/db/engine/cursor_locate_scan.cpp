// Locate when no index serves all its fields: a temporary filter of
// equalities built from the values directly (never written into an
// expression text) is evaluated like any filter, so an equality on the
// first field of some index is answered from that index and only the rest
// is tested record by record; the first visible record in the cursor's
// current order is the one found.
#include <optional>

#include "db/engine/data_cursor.h"
#include "db/expressions/node_value.h"
#include "db/storage/data_file.h"

namespace cairn {
namespace {

// field = value; a string comparison carries the case option, and the last
// field compares only its first `prefix` characters when prefix > 0.
TExpTree Equality(const TFieldDescriptor& field, const TSqlValue& value, bool caseInsensitive,
                  std::size_t prefix) {
  TExpTree column(NewExpToken(ncColumn, ecNone, field.Name));
  column->ColumnName = field.Name;
  TFieldResolver::ResolveField(field, *column);
  TExpTree constant(NewExpToken(ncConstant, ecNone, ""));
  SetNodeValue(*constant, value);
  if (value.Null) SetNodeType(*constant, value.Type);
  const bool text = field.Type == ftString;
  const bool special = text && (caseInsensitive || prefix > 0);
  TExpTree equal(NewExpToken(special ? ncStringCompare : ncBinary, ecEqual, "="));
  SetNodeType(*equal, MakeType(dtBoolean));
  if (text) {
    equal->CaseInsensitive = caseInsensitive ? 1 : 0;
    equal->PrefixLength = std::int32_t(prefix);
  }
  equal->SetLeft(column.release());
  equal->SetRight(constant.release());
  return equal;
}

}  // namespace

bool TDataCursor::locateByScan(int count, const std::int16_t* fields, const std::uint8_t* values,
                               std::size_t partialLength, bool caseInsensitive,
                               std::uint8_t* output) {
  // The conjunction, left-deep in field order.
  TRecordValueSource source = valueSource();
  TExpTree tree;
  for (int i = 0; i < count; ++i) {
    const TFieldDescriptor* field =
        fields[i] > 0 ? source.Field(std::uint16_t(fields[i])) : nullptr;
    if (field == nullptr) {
      TErrorContext context = errorContext();
      context.Detail = "locate names field " + std::to_string(fields[i]);
      RaiseEngineError(CAIRN_OUTOFRANGE, context);
    }
    const std::size_t prefix = i == count - 1 ? partialLength : 0;
    TExpTree equal = Equality(*field, source.Value(*field, values), caseInsensitive, prefix);
    if (!tree) {
      tree = std::move(equal);
      continue;
    }
    TExpTree both(NewExpToken(ncBinary, ecAnd, "AND"));
    SetNodeType(*both, MakeType(dtBoolean));
    both->SetLeft(tree.release());
    both->SetRight(equal.release());
    tree = std::move(both);
  }

  const TPosition saved = pos_;
  const std::vector<std::uint8_t> savedRecord = current_;

  // The temporary filter narrows the visible set for the length of the
  // search; on every path, failures included, it is freed and the set is
  // put back as it was.
  struct TTemporaryFilter {
    TDataCursor& cursor;
    TCursorFilter* filter = nullptr;
    std::optional<TRecordsBitmap> previous;
    TFilterKeyList keyList;
    ~TTemporaryFilter() {
      if (filter == nullptr) return;
      cursor.filters_.Remove(filter);
      if (previous) {
        cursor.filters_.SetVisible(std::move(*previous));
        cursor.filters_.KeyList() = std::move(keyList);
      }
    }
  } scope{*this};

  auto owned = std::make_unique<TCursorFilter>(
      std::move(tree), TFilterTextOptions{.CaseInsensitive = caseInsensitive});
  owned->temporary_ = true;
  // An equality an index serves is answered by its key range.
  analyseFilter(*owned);
  TRecordsBitmap bits;
  if (filtered()) {
    // The records the other filters let through (within the range).
    scope.previous = filters_.VisibleSet();
    scope.keyList = filters_.KeyList();
    bits = filters_.VisibleSet();
  } else {
    bits.SetSize(table_->Data().LastBufferNumber());
    if (rangeActive_ && !natural())
      gatherRangeSlots(bits);
    else
      bits.SetAll();
  }
  evaluateFilter(*owned, bits);
  scope.filter = addFilter(std::move(owned));
  filters_.SetActive(scope.filter, true);
  scope.filter->bitmap_ = bits;
  filters_.SetVisible(std::move(bits));

  bool found = false;
  if (filters_.FilteredCount() > 0) {
    positionFirst();
    if (!(bof_ && eof_)) {
      bof_ = eof_ = false;
      readCurrent(TBufferDirection::None);
      found = true;
    }
  }
  if (!found) {
    pos_ = saved;
    current_ = savedRecord;
    return false;
  }
  copyOut(output);
  return true;
}

}  // namespace cairn
