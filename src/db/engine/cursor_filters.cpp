/*
 * Keeps a cursor's filters and turns the active ones into a set of visible slots that navigation
 * consults. Creating a filter compiles and analyses it but leaves it inactive; activating,
 * deactivating or freeing an active one goes through filtersChanged, which rebuilds the sets and
 * then repositions the cursor. A rebuild starts from the range or from every slot, intersects the
 * result of each active filter, and last builds a sorted key list when the result is small. The
 * key list describes one visible set in one index, so whatever replaces or changes that set clears
 * the list first. A single changed record is re-evaluated by RefilterRecord without a rebuild.
 */
#include "db/engine/cursor_filters.h"

#include <algorithm>
#include <chrono>
#include <cstring>

#include "db/engine/data_cursor.h"
#include "db/expressions/filter_expression.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"

namespace cairn {

// ---- TCursorFilter ----

bool TCursorFilter::Accepts(const std::uint8_t* record, const TEvaluationEnv& env) const {
  // A callback decides alone; a filter with neither callback nor tree lets every record through.
  if (callback_) return callback_(record);
  if (!tree_) return true;
  // The environment is copied because the caller reuses one for several filters; only the copy is
  // pointed at this record.
  TEvaluationEnv here = env;
  here.Record = record;
  return EvaluateCondition(*tree_, here);
}

// ---- TCursorFilters ----

std::size_t TCursorFilters::UserFilterCount() const {
  // Temporary filters stay out of the count, so a Locate scan still works on a cursor that already
  // holds the maximum.
  return std::size_t(
      std::count_if(list_.begin(), list_.end(), [](const auto& f) { return !f->temporary_; }));
}

// The list stores owning pointers, so the returned address stays valid while the list grows, until
// Remove or Clear destroys the filter.
TCursorFilter* TCursorFilters::Add(std::unique_ptr<TCursorFilter> filter) {
  list_.push_back(std::move(filter));
  return list_.back().get();
}

// Only addresses are compared and the argument is not dereferenced, so a pointer to a filter
// already freed can be asked about; null is never held.
bool TCursorFilters::Holds(const TCursorFilter* filter) const {
  return filter != nullptr &&
         std::any_of(list_.begin(), list_.end(), [&](const auto& f) { return f.get() == filter; });
}

bool TCursorFilters::Remove(TCursorFilter* filter) {
  auto it =
      std::find_if(list_.begin(), list_.end(), [&](const auto& f) { return f.get() == filter; });
  if (it == list_.end()) return false;
  // Read before the erase, which destroys the filter.
  const bool wasActive = (*it)->active_;
  if (wasActive) --activeCount_;
  list_.erase(it);
  // While other filters remain active the visible set still reflects the removed one: the caller
  // must rebuild it or, as the Locate scan does, put a saved set back.
  if (!AnyActive()) ClearSets();
  return wasActive;
}

bool TCursorFilters::Clear() {
  const bool wasActive = AnyActive();
  list_.clear();
  activeCount_ = 0;
  ClearSets();
  return wasActive;
}

void TCursorFilters::SetActive(TCursorFilter* filter, bool active) {
  // A repeated call must not count the filter twice, since AnyActive rests on this count. The sets
  // are not touched here; the caller rebuilds them.
  if (filter->active_ == active) return;
  filter->active_ = active;
  active ? ++activeCount_ : --activeCount_;
}

// Nothing is installed until every active filter has been evaluated, so an exception from either
// function leaves the former sets in place. Example: the base is slots 1 to 6 and the first filter
// passes 1, 2 and 3. A combining second filter that indexes do not fully answer then starts from
// 1, 2, 3; if it accepts 2, 3 and 5, its own set becomes 2, 3 and slot 5 is not tested.
void TCursorFilters::Rebuild(
    const std::function<TRecordsBitmap()>& startingSet,
    const std::function<void(const TCursorFilter&, TRecordsBitmap&)>& evaluate) {
  const auto started = std::chrono::steady_clock::now();
  const TRecordsBitmap base = startingSet();
  TRecordsBitmap visible = base;
  std::vector<TRecordsBitmap> own;
  for (const auto& f : list_) {
    if (!f->Active()) continue;
    TRecordsBitmap bits = base;
    // A filter not answered by indexes alone only visits the records the
    // filters before it let through.
    if (f->optimization_.Combine && f->level_ != olFull) bits.And(visible);
    evaluate(*f, bits);
    visible.And(bits);
    own.push_back(std::move(bits));
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
  Install(std::move(visible), std::move(own), took.count());
}

void TCursorFilters::Install(TRecordsBitmap visible, std::vector<TRecordsBitmap> own,
                             double seconds) {
  visible_ = std::move(visible);
  filteredCount_ = visible_.Count();
  seconds_ = seconds;
  keyList_.Clear();
  // The sets in own carry no filter identity: they are matched by walking the list in the order
  // Rebuild used, so the list and the active flags must not change in between. Inactive filters
  // lose their old set.
  std::size_t next = 0;
  for (auto& f : list_) {
    if (!f->active_) {
      f->bitmap_ = TRecordsBitmap{};
    } else if (next < own.size()) {
      f->bitmap_ = std::move(own[next++]);
    }
  }
}

void TCursorFilters::SetRecordVisible(std::uint32_t slot, bool visible,
                                      const std::vector<bool>& perFilter) {
  if (slot == 0) return;
  auto set = [slot](TRecordsBitmap& bits, bool on) {
    if (slot > bits.Size()) bits.SetSize(slot);
    on ? bits.Include(slot) : bits.Exclude(slot);
  };
  // The old bit is read before it is overwritten, because the count may move only when visibility
  // really flips; setting a visible slot visible again leaves it alone.
  const bool was = visible_.Test(slot);
  set(visible_, visible);
  keyList_.Clear();  // built again at the next rebuild
  if (was != visible) visible ? ++filteredCount_ : --filteredCount_;
  std::size_t next = 0;
  for (auto& f : list_)
    if (f->active_ && next < perFilter.size()) set(f->bitmap_, perFilter[next++]);
}

// The filters' own sets stay as they are. Because the key list is dropped here, a caller restoring
// a saved list must do so after this call.
void TCursorFilters::SetVisible(TRecordsBitmap visible) {
  visible_ = std::move(visible);
  filteredCount_ = visible_.Count();
  keyList_.Clear();
}

void TCursorFilters::ClearSets() {
  visible_ = TRecordsBitmap{};
  filteredCount_ = 0;
  keyList_.Clear();
  for (auto& f : list_) f->bitmap_ = TRecordsBitmap{};
}

// ---- The cursor's filter operations ----

TRecordValueSource TDataCursor::valueSource() const {
  // The lambda captures the table pointer rather than the cursor, so the source reads BLOBs from
  // the table that was attached when it was made. Without a table a BLOB value reads as empty.
  TCursorTable* table = table_;
  return TRecordValueSource(fields_, [table](const TFieldDescriptor& f, const std::uint8_t* r) {
    return table ? table->ReadBlobValue(f, r) : std::string();
  });
}

TCursorFilter* TDataCursor::addFilter(std::unique_ptr<TCursorFilter> filter) {
  if (!filter->temporary_ && filters_.UserFilterCount() >= TCursorFilters::kMaxFilters)
    RaiseEngineError(CAIRN_INTERNALLIMIT, tableErrorContext());
  return filters_.Add(std::move(filter));
}

TCursorFilter* TDataCursor::CreateFilter(const std::string& expression,
                                         const TFilterTextOptions& text,
                                         const TFilterOptimization& optimization) {
  const bool caseInsensitive = text.CaseInsensitive;
  const bool noPartialCompare = text.NoPartialCompare;
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  // The limit first: a text that would be refused anyway is not parsed.
  if (filters_.UserFilterCount() >= TCursorFilters::kMaxFilters)
    RaiseEngineError(CAIRN_INTERNALLIMIT, tableErrorContext());
  TFieldResolver resolver(fields_);
  TFilterOptions options;
  const TErrorContext context = tableErrorContext();
  options.TableName = context.Table;
  options.DatabaseName = context.Database;
  options.CaseInsensitive = caseInsensitive;
  options.NoPartialCompare = noPartialCompare;
  options.Locale = TSqlLocaleId(locale_);
  TExpTree tree = PrepareFilterExpression(expression, resolver, options);
  // Until addFilter takes it, the filter belongs to this function, so a failing analysis frees it
  // and leaves the list unchanged.
  auto filter = std::make_unique<TCursorFilter>(std::move(tree), text, optimization);
  runOperation([&] { analyseFilter(*filter); });
  return addFilter(std::move(filter));
}

TCursorFilter* TDataCursor::CreateFilter(TExpTree tree, bool caseInsensitive,
                                         const TFilterOptimization& optimization) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  if (filters_.UserFilterCount() >= TCursorFilters::kMaxFilters)
    RaiseEngineError(CAIRN_INTERNALLIMIT, tableErrorContext());
  // A null tree is refused because Accepts would treat such a filter as passing every record.
  if (!tree) {
    TErrorContext context = tableErrorContext();
    context.Detail = "invalid filter specified";
    RaiseEngineError(CAIRN_INVALIDFILTER, context);
  }
  auto filter = std::make_unique<TCursorFilter>(
      std::move(tree), TFilterTextOptions{.CaseInsensitive = caseInsensitive}, optimization);
  runOperation([&] { analyseFilter(*filter); });
  return addFilter(std::move(filter));
}

// The annotations every later evaluation of the filter reads (inside an
// operation: the analysis descends the indexes).
void TDataCursor::analyseFilter(TCursorFilter& filter) {
  // A callback has nothing to analyse and keeps olNone, so with Combine set it runs only over the
  // records earlier filters let through.
  if (!filter.tree_) return;
  TAnalyseOptions options;
  options.Estimate = filter.optimization_.Estimate;
  options.ApplyThreshold = filter.optimization_.Threshold;
  // Rebuild reads this level to decide whether the filter may start from the narrowed set.
  filter.level_ = analyseCondition(*filter.tree_, options);
  OrderAnd(*filter.tree_);
}

TCursorFilter* TDataCursor::CreateFilter(TFilterCallback callback) {
  if (!table_) RaiseEngineError(CAIRN_NOCURRREC, TErrorContext{.Detail = "cursor is not open"});
  if (!callback) {
    TErrorContext context = tableErrorContext();
    context.Detail = "invalid filter specified";
    RaiseEngineError(CAIRN_INVALIDFILTER, context);
  }
  return addFilter(std::make_unique<TCursorFilter>(std::move(callback)));
}

void TDataCursor::requireFilter(const TCursorFilter* filter) const {
  // Guards the operations that take a filter pointer from a caller before they dereference it;
  // null and another cursor's filter fail alike.
  if (!filters_.Holds(filter)) RaiseEngineError(CAIRN_NOSUCHFILTER, tableErrorContext());
}

// The visible set changed: rebuild it and stay on the current record when
// it is still visible, else move to its nearest visible neighbour.
void TDataCursor::filtersChanged() {
  runOperation([&] {
    // The order matters: repositioning needs the new visible set to judge the current record.
    rebuildFilters();
    repositionOnCurrent();
  });
}

void TDataCursor::ActivateFilter(TCursorFilter* filter) {
  requireFilter(filter);
  if (filter->active_) return;
  // Set before the rebuild, which evaluates active filters only.
  filters_.SetActive(filter, true);
  try {
    filtersChanged();
  } catch (...) {
    // A filter that could not be evaluated (or whose re-positioning
    // failed) stays off, and the sets are those of the others again.
    filters_.SetActive(filter, false);
    if (!filters_.AnyActive()) {
      filters_.ClearSets();
    } else {
      try {
        runOperation([&] { rebuildFilters(); });
      } catch (...) {
        // The failure that stopped the activation is the one reported.
      }
    }
    throw;
  }
}

void TDataCursor::DeactivateFilter(TCursorFilter* filter) {
  requireFilter(filter);
  if (!filter->active_) return;
  filters_.SetActive(filter, false);
  // With no filter left the sets go at once, so they are gone even if the operation below fails.
  if (!filters_.AnyActive()) filters_.ClearSets();
  filtersChanged();
}

void TDataCursor::FreeFilter(TCursorFilter* filter) {
  bool wasActive;
  // Null frees all filters of the cursor. An inactive filter took no part in the visible set, so
  // removing it needs no rebuild.
  if (filter == nullptr) {
    wasActive = filters_.Clear();
  } else {
    requireFilter(filter);
    wasActive = filters_.Remove(filter);
  }
  if (wasActive && table_) filtersChanged();
}

void TDataCursor::rebuildFilters() {
  if (!filtered()) {
    filters_.ClearSets();
    return;
  }
  filters_.Rebuild(
      [&] {
        TRecordsBitmap base(table_->Data().LastBufferNumber());
        // A range is defined by index keys, so it narrows the starting set only when the cursor
        // follows an index; in natural order every slot is a candidate.
        if (rangeActive_ && !natural())
          gatherRangeSlots(base);
        else
          base.SetAll();
        return base;
      },
      [&](const TCursorFilter& filter, TRecordsBitmap& bits) { evaluateFilter(filter, bits); });
  // Must follow Rebuild, whose Install clears the key list.
  buildKeyList();
}

// ---- The small-result key list ----

void TDataCursor::buildKeyList() {
  TFilterKeyList& list = filters_.KeyList();
  list.Clear();
  if (!filtered() || natural() || rangeActive_) return;
  const std::uint32_t count = filters_.FilteredCount();
  const std::uint32_t slots = filters_.VisibleSet().Size();
  if (count == 0 || slots == 0) return;
  // The list is worth building only for a small share of the slots: 50 visible of 1000 is 5
  // percent, which passes a threshold of 5 but not one of 4. The zero checks above keep this
  // division valid.
  if (double(count) * 100.0 / double(slots) > double(table_->FilterIndexThreshold())) return;
  // Built aside and moved in at the end, so a restart thrown halfway leaves the cursor with an
  // empty list, not a partial one.
  TFilterKeyList built;
  built.Index = index_;
  built.KeyLength = layout_.KeyLength();
  built.Keys.resize(std::size_t(count) * built.KeyLength);
  TDataFile& data = table_->Data();
  std::size_t n = 0;
  const TRecordsBitmap& set = filters_.VisibleSet();
  // Slots start at 1, so searching after 0 finds the first. The bound on n keeps the writes inside
  // the buffer sized from count.
  for (std::optional<std::uint32_t> slot = set.FindNext(0); slot && n < count;
       slot = set.FindNext(*slot)) {
    pendingReadAhead_ = 1;
    TPinnedBuffer record;
    if (!data.GetBuffer(this, 0, TBufferDirection::None, false, *slot, record)) throw TRestart{};
    layout_.BuildKey(record->Data(), built.Keys.data() + n++ * built.KeyLength);
  }
  built.Keys.resize(n * built.KeyLength);
  // Sorted in the index's order.
  std::vector<std::size_t> order(n);
  // Positions are sorted instead of the keys, whose length is known only at run time. Keys C, A, B
  // give the order 1, 2, 0, and copying in that order yields A, B, C.
  for (std::size_t i = 0; i < n; ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return layout_.CompareKeys(built.Key(a), built.Key(b)) < 0;
  });
  std::vector<std::uint8_t> sorted(built.Keys.size());
  for (std::size_t i = 0; i < n; ++i)
    std::memcpy(sorted.data() + i * built.KeyLength, built.Key(order[i]), built.KeyLength);
  built.Keys = std::move(sorted);
  list = std::move(built);
}

bool TDataCursor::keyListInUse() const {
  const TFilterKeyList& list = filters_.KeyList();
  // The index comparison retires a list built for another index as soon as the cursor switches
  // order.
  return filtered() && !natural() && !rangeActive_ && list.Index == index_ && list.Size() > 0;
}

std::size_t TDataCursor::keyListLowerBound(const std::uint8_t* key) const {
  const TFilterKeyList& list = filters_.KeyList();
  // Finds the first entry not less than the key. With keys 10, 20, 30, searching 20 gives 1, 25
  // gives 2 and 35 gives 3, which equals the size, so callers must check before using the result.
  std::size_t low = 0, high = list.Size();
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    if (layout_.CompareKeys(list.Key(middle), key) < 0)
      low = middle + 1;
    else
      high = middle;
  }
  return low;
}

TDataCursor::TPosition TDataCursor::keyListEntry(std::size_t i) {
  const TFilterKeyList& list = filters_.KeyList();
  TPosition at;
  // The entry may open the leaf after the one a descent ends in.
  if (!firstNotLess(list.Key(i), at)) corrupt("a visible record's key is missing from the index");
  at.Bof = at.Eof = false;
  return at;
}

// Moving by n on the list: from a hidden entry the first step forward is
// the next list entry; past either end the cursor stays on the end entry
// and sets that end's crack.
void TDataCursor::moveOnKeyList(int n) {
  const TFilterKeyList& list = filters_.KeyList();
  // Signed, so that a move before the first entry shows as a negative target. The list must not be
  // empty, as keyListInUse ensures, since both ends are addressed below.
  const std::int64_t size = std::int64_t(list.Size());
  const std::int64_t i = std::int64_t(keyListLowerBound(pos_.Key.data()));
  const bool on = i < size && pos_.Key.size() == list.KeyLength &&
                  layout_.CompareKeys(list.Key(std::size_t(i)), pos_.Key.data()) == 0;
  // With entries A, C, E and the cursor on a hidden B, the lower bound is 1: moving by 1 lands on
  // C (1), by 2 on E (2) and by -1 on A (0). From C itself, moving by 1 gives 2.
  const std::int64_t target = n > 0 && !on ? i + n - 1 : i + n;
  if (target >= size) {
    pos_ = keyListEntry(std::size_t(size - 1));
    bof_ = false, eof_ = true;
  } else if (target < 0) {
    pos_ = keyListEntry(0);
    bof_ = true, eof_ = false;
  } else {
    pos_ = keyListEntry(std::size_t(target));
  }
}

// The slots of the entries from the range's low key to its high key.
void TDataCursor::gatherRangeSlots(TRecordsBitmap& range) {
  // The bitmap arrives already sized and keeps only what is gathered here; a range without a valid
  // start or end yields an empty set.
  range.ClearAll();
  if (rangeStart_ <= 0 || rangeEnd_ <= 0) return;
  TPosition at;
  if (!firstNotLess(lowKey_.data(), at)) return;
  while (!aboveRange(at.Key.data())) {
    range.Include(at.Slot);
    if (!stepForward(at)) break;
  }
}

void TDataCursor::RefilterRecord(std::uint32_t slot, const std::uint8_t* record) {
  if (!table_ || !filtered() || slot == 0) return;
  TRecordValueSource source = valueSource();
  TEvaluationEnv env;
  env.Context = &source;
  env.Getter = &TRecordValueSource::Getter;
  env.Locale = TSqlLocaleId(locale_);
  // A nonzero state byte marks a record that is not live; it fails every filter and becomes
  // hidden.
  const bool live = record[0] == 0;
  bool all = live;
  std::vector<bool> perFilter;
  for (const auto& f : filters_.List()) {
    if (!f->Active()) continue;
    // Evaluation goes on after a failure, because each active filter needs its own answer, in list
    // order, for SetRecordVisible.
    const bool passes = live && f->Accepts(record, env);
    perFilter.push_back(passes);
    all = all && passes;
  }
  // Outside the range the record stays hidden.
  if (all && rangeActive_ && !natural()) {
    std::vector<std::uint8_t> key = layout_.BuildKey(record);
    all = !belowRange(key.data()) && !aboveRange(key.data());
  }
  filters_.SetRecordVisible(slot, all, perFilter);
}

// ---- Visible positions ----

bool TDataCursor::forwardToVisible(TPosition& at) {
  // Advances over hidden entries and those before the range. The final check covers a start
  // already past the range's end, where the loop may not run at all. On false the position may
  // have moved.
  while (!visible(at.Slot) || belowRange(at.Key.data())) {
    if (!stepForward(at)) return false;
    if (aboveRange(at.Key.data())) return false;
  }
  return !aboveRange(at.Key.data());
}

bool TDataCursor::backToVisible(TPosition& at) {
  // Mirror of forwardToVisible, with the range's two ends exchanged.
  while (!visible(at.Slot) || aboveRange(at.Key.data())) {
    if (!stepBackward(at)) return false;
    if (belowRange(at.Key.data())) return false;
  }
  return !belowRange(at.Key.data());
}

std::uint32_t TDataCursor::nearestVisibleSlot(std::uint32_t slot) const {
  const std::uint32_t last = table_->Data().LastBufferNumber();
  if (last == 0) return 0;
  // Clamping turns slot 0 into 1 and a slot past the end into the last one.
  slot = std::clamp<std::uint32_t>(slot, 1, last);
  if (!filtered()) return slot;
  const TRecordsBitmap& set = filters_.VisibleSet();
  if (set.Test(slot)) return slot;
  // Later slots win over earlier ones whatever the distance: with 3 and 9 visible, slot 4 gives 9.
  // Only when nothing follows is the prior one taken, and 0 means nothing is visible.
  if (auto next = set.FindNext(slot)) return *next;
  if (auto prior = set.FindPrior(slot)) return *prior;
  return 0;
}

}  // namespace cairn
