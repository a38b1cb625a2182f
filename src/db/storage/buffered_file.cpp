#include "db/storage/buffered_file.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "db/base/coding.h"

namespace cairn {
namespace {

// Clears the read window when a read ends, also on failure.
struct TReadWindowGuard {
  std::int64_t& Start;
  std::int64_t& Length;
  ~TReadWindowGuard() { Start = Length = 0; }
};

// The bytes [first, last) outside which `a` and `b` (both `size` bytes)
// are equal; first == last when they are equal throughout. Only the bytes
// `change` names can differ, so only they are compared. Compares blocks of
// 64 bytes first, since a changed buffer mostly differs in a part.
std::pair<std::uint32_t, std::uint32_t> DifferingPart(const std::uint8_t* a, const std::uint8_t* b,
                                                      std::uint32_t size,
                                                      const TBuffer::TDiskChange& change) {
  constexpr std::uint32_t kBlock = 64;
  // The first differing byte of [from, to), or to.
  auto firstIn = [&](std::uint32_t from, std::uint32_t to) {
    while (from + kBlock <= to && std::memcmp(a + from, b + from, kBlock) == 0) from += kBlock;
    while (from < to && a[from] == b[from]) ++from;
    return from;
  };
  // The end of the last differing byte of [from, to), or from.
  auto lastIn = [&](std::uint32_t from, std::uint32_t to) {
    while (to >= from + kBlock && std::memcmp(a + to - kBlock, b + to - kBlock, kBlock) == 0)
      to -= kBlock;
    while (to > from && a[to - 1] == b[to - 1]) --to;
    return to;
  };
  const std::uint32_t end = std::min(change.End, size);
  const std::uint32_t begin = std::min(change.Begin, end);
  const std::uint32_t head = std::min(change.Head, begin);
  std::uint32_t first = firstIn(0, head);
  if (first == head) {
    first = firstIn(begin, end);
    if (first == end) return {size, size};
    return {first, lastIn(first, end)};
  }
  const std::uint32_t last = lastIn(begin, end);
  return {first, last > begin ? last : lastIn(first, head)};
}

// The stage a file keeps between write-backs at most.
constexpr std::size_t kKeptStageBytes = 16u << 20;

}  // namespace

TBufferedFile::TBufferedFile(TFileRegistry& registry, std::string fileName, bool inMemory,
                             TBufferOwner* owner, TCacheLimits limits)
    : TEngineFile(registry, std::move(fileName), inMemory),
      owner_(owner != nullptr ? owner : &defaultOwner_),
      limits_(limits),
      spares_(this) {}

TBufferedFile::~TBufferedFile() {
  // The kind-specific part is gone here, so no virtual operation may run:
  // buffers are freed with their containers. Kinds call Close themselves.
  TEngineFile::Close();
}

void TBufferedFile::Close() {
  diskHeaderValid_ = false;
  DiscardBuffers();
  spares_.Clear();
  TEngineFile::Close();
}

// The smaller of the two limits applies, but at least 1: with 1000000 bytes allowed, buffers of
// 4096 and a count limit of 300, the result is 244.
std::uint32_t TBufferedFile::MaxBufferCount() const {
  std::int64_t count = limits_.MaxBufferCount;
  std::uint32_t size = BufferSize();
  if (size > 0) count = std::min<std::int64_t>(limits_.MaxBufferSize / size, count);
  return static_cast<std::uint32_t>(std::max<std::int64_t>(1, count));
}

std::int32_t TBufferedFile::ChangeCount() const {
  return GetLE<std::int32_t>(header_.data());
}

std::uint32_t TBufferedFile::ReadAheadCount(TBufferReader*, TBufferDirection) {
  return 1;
}

void TBufferedFile::ResetStatistics() {
  stats_ = TCacheStatistics{};
  indexCapacity_ = std::max<std::size_t>(MaxBufferCount(), index_.Size());
  readAheadLimit_ = ReadAheadLimit();
}

void TBufferedFile::ReadHeader() {
  std::array<std::uint8_t, kHeaderSize> image{};
  {
    TEngineFileSection section(*this);
    SeekTo(0);
    ReadBlock(image.data(), kHeaderSize);
  }
  // The header is read at every change check and written with every
  // change: a shared mapping serves both without system calls.
  if (!InMemory()) (void)MapHead(kHeaderSize);
  ForgetSize();  // read afresh: the file may have changed elsewhere
  NoteDiskHeader(image.data());
  DecipherHeader(image.data());
  header_ = image;
  headerDirty_ = false;
}

void TBufferedFile::NoteDiskHeader(const std::uint8_t* raw) {
  if (!keepDiskImages_) return;
  std::memcpy(diskHeader_.data(), raw, kHeaderSize);
  diskHeaderValid_ = true;
}

void TBufferedFile::KeepDiskImages(bool keep) {
  keepDiskImages_ = keep;
  diskHeaderValid_ = false;
  index_.ForEach([](std::uint32_t, TBuffer& b) { b.diskValid_ = false; });
}

void TBufferedFile::NoteDiskImage(TBuffer* buffer, const std::uint8_t* image) {
  if (!keepDiskImages_) return;
  const std::uint32_t size = BufferSize();
  buffer->disk_.assign(image, image + size);
  buffer->diskValid_ = true;
}

void TBufferedFile::WriteHeader(bool force) {
  if (!force && !headerDirty_) return;
  PutLE<std::uint32_t>(header_.data(), GetLE<std::uint32_t>(header_.data()) + 1);
  BeforeHeaderWrite();
  std::array<std::uint8_t, kHeaderSize> image = header_;
  EncipherHeader(image.data());
  {
    TEngineFileSection section(*this);
    SeekTo(0);
    diskHeaderValid_ = false;  // unknown should the write fail half way
    WriteBlock(image.data(), kHeaderSize);
  }
  NoteDiskHeader(image.data());
  owner_->SetWrittenSinceOpen();
  headerDirty_ = false;
}

void TBufferedFile::TouchHeader() {
  PutLE<std::uint32_t>(header_.data(), GetLE<std::uint32_t>(header_.data()) + 1);
  headerDirty_ = true;
}

void TBufferedFile::Truncate() {
  // Cached buffers lie beyond the new end: none may be written back.
  DiscardBuffers();
  CutTo(FirstBufferOffset());
  EmptyHeader();
}

void TBufferedFile::CutTo(std::int64_t length) {
  {
    TEngineFileSection section(*this);
    SeekTo(length);
    WriteBlock(nullptr, 0);
  }
  if (owner_->ForceBufferFlush()) Flush();
  owner_->SetWrittenSinceOpen();
}

bool TBufferedFile::HeaderChanged() {
  std::array<std::uint8_t, kHeaderSize> image{};
  {
    TEngineFileSection section(*this);
    SeekTo(0);
    ReadBlock(image.data(), kHeaderSize);
  }
  NoteDiskHeader(image.data());
  DecipherHeader(image.data());
  if (GetLE<std::int32_t>(image.data()) == ChangeCount()) return false;
  ForgetSize();  // another writer changed the file
  header_ = image;
  headerDirty_ = false;
  return true;
}

// --- Index and recently-used list.

TBuffer* TBufferedFile::FindInIndex(std::uint32_t number) const {
  return index_.Find(number);
}

void TBufferedFile::InsertIntoIndex(std::unique_ptr<TBuffer> buffer) {
  TBuffer* inserted = buffer.get();
  if (!index_.Insert(inserted->number_, std::move(buffer))) {  // a number is cached once only
    Unlink(inserted);
    RaiseCorrupt();
  }
  inserted->indexed_ = true;
  if (inserted->dirty_ && !inserted->listed_) inserted->JoinDirtyList();
}

void TBufferedFile::Unlist(TBuffer* buffer) {
  if (!buffer->listed_) return;
  buffer->listed_ = false;
  auto it = std::find(dirtyList_.begin(), dirtyList_.end(), buffer);
  if (it != dirtyList_.end()) dirtyList_.erase(it);
}

void TBufferedFile::PruneDirtyList() {
  std::erase_if(dirtyList_, [](TBuffer* b) {
    if (b->dirty_) return false;
    b->listed_ = false;
    return true;
  });
}

std::vector<TBuffer*> TBufferedFile::SortedDirty() const {
  // The list itself is put in order, which the buffers joining it at their
  // appends mostly keep: the several write-back questions of one change
  // then sort it once.
  const auto byNumber = [](const TBuffer* a, const TBuffer* b) { return a->number_ < b->number_; };
  if (!std::is_sorted(dirtyList_.begin(), dirtyList_.end(), byNumber))
    std::sort(dirtyList_.begin(), dirtyList_.end(), byNumber);
  std::vector<TBuffer*> dirty;
  dirty.reserve(dirtyList_.size());
  for (TBuffer* b : dirtyList_)
    if (b->dirty_) dirty.push_back(b);
  return dirty;
}

std::unique_ptr<TBuffer> TBufferedFile::RemoveFromIndex(std::uint32_t number) {
  std::unique_ptr<TBuffer> buffer = index_.Remove(number);
  if (buffer == nullptr) return nullptr;
  buffer->indexed_ = false;
  Unlist(buffer.get());
  return buffer;
}

void TBufferedFile::LinkAtHead(TBuffer* buffer) {
  buffer->linkedAt_ = ++linkClock_;
  buffer->newer_ = nullptr;
  buffer->older_ = head_;
  if (head_ != nullptr) head_->newer_ = buffer;
  head_ = buffer;
  if (tail_ == nullptr) tail_ = buffer;
}

void TBufferedFile::Unlink(TBuffer* buffer) {
  if (buffer == victimHint_) victimHint_ = buffer->newer_;
  if (buffer->newer_ != nullptr)
    buffer->newer_->older_ = buffer->older_;
  else if (head_ == buffer)
    head_ = buffer->older_;
  if (buffer->older_ != nullptr)
    buffer->older_->newer_ = buffer->newer_;
  else if (tail_ == buffer)
    tail_ = buffer->newer_;
  buffer->older_ = buffer->newer_ = nullptr;
}

void TBufferedFile::MoveToHead(TBuffer* buffer) {
  if (head_ == buffer) return;
  Unlink(buffer);
  LinkAtHead(buffer);
}

bool TBufferedFile::IsCached(std::uint32_t number) const {
  return FindInIndex(number) != nullptr;
}

std::vector<std::uint32_t> TBufferedFile::RecentlyUsedNumbers() const {
  std::vector<std::uint32_t> numbers;
  for (TBuffer* b = head_; b != nullptr; b = b->older_) numbers.push_back(b->number_);
  return numbers;
}

TBuffer* TBufferedFile::ChooseVictim() const {
  TBuffer* firstClean = nullptr;
  for (TBuffer* b = victimHint_ != nullptr ? victimHint_ : tail_; b != nullptr; b = b->newer_) {
    if (b->dirty_) continue;
    if (firstClean == nullptr) firstClean = b;
    if (b->pinCount_ == 0) {
      victimHint_ = firstClean;
      return b;
    }
  }
  victimHint_ = firstClean != nullptr ? firstClean : head_;
  return nullptr;
}

std::unique_ptr<TBuffer> TBufferedFile::TakeBuffer(std::uint32_t number, int pageArg) {
  if (index_.Size() < indexCapacity_) {
    std::unique_ptr<TBuffer> buffer = spares_.Pop(pageArg);
    buffer->diskValid_ = false;
    buffer->SetNumber(number);
    LinkAtHead(buffer.get());
    return buffer;
  }
  TBuffer* victim = ChooseVictim();
  if (victim == nullptr && !owner_->InTransaction()) {
    FlushBuffers();
    victim = ChooseVictim();
  }
  if (victim != nullptr) {
    std::unique_ptr<TBuffer> buffer = RemoveFromIndex(victim->number_);
    MoveToHead(victim);
    victim->diskValid_ = false;
    victim->Resize(BufferSize(), Granularity());
    victim->SetNumber(number);
    victim->Clear(pageArg);
    return buffer;
  }
  // Everything is dirty or pinned: the cache grows past its nominal size,
  // by a quarter at least, so that a transaction that dirties many buffers
  // does not walk them all for every few new ones.
  indexCapacity_ += std::max<std::size_t>(GrowthStep(), index_.Size() / 4);
  std::unique_ptr<TBuffer> buffer = spares_.Pop(pageArg);
  buffer->diskValid_ = false;
  buffer->SetNumber(number);
  LinkAtHead(buffer.get());
  return buffer;
}

std::uint8_t* TBufferedFile::Scratch(std::vector<std::uint8_t>& area, std::size_t size) {
  // Rounds up to 4096-byte steps, so 5000 becomes 8192. A later call that grows the same area
  // invalidates the pointer.
  if (area.size() < size) area.resize((size + 4095) / 4096 * 4096);
  return area.data();
}

// --- Lookups.

TPinnedBuffer TBufferedFile::Buffer(std::uint32_t number, int pageArg) {
  TPinnedBuffer pinned;
  GetBuffer(nullptr, pageArg, TBufferDirection::None, false, number, pinned);
  return pinned;
}

bool TBufferedFile::GetBuffer(TBufferReader* cursor, int pageArg, TBufferDirection direction,
                              bool readAheadAllowed, std::uint32_t number, TPinnedBuffer& out) {
  out.Release();
  if (number == 0) RaiseCorrupt();

  // The few most recent buffers first: most lookups end here.
  TBuffer* found = nullptr;
  const std::uint32_t depth = RecentScanDepth();
  std::uint32_t scanned = 0;
  for (TBuffer* b = head_; b != nullptr && scanned < depth; b = b->older_, ++scanned) {
    if (b->number_ == number) {
      found = b;
      break;
    }
  }
  if (found == nullptr) {
    found = FindInIndex(number);
    if (found == nullptr && number == LastBufferNumber() + 1) {
      // Append: a new zeroed buffer, counted in the header, not read from
      // disk. It is dirty so that it reaches the file even if the caller
      // leaves it unchanged, since the header already counts it.
      CheckRoom();
      std::unique_ptr<TBuffer> buffer = TakeBuffer(number, pageArg);
      found = buffer.get();
      InsertIntoIndex(std::move(buffer));
      ++stats_.Hits;
      CountNewBuffer();
      found->MarkDirty();
      ++found->pinCount_;
      out = TPinnedBuffer(this, found);
      return true;
    }
    ++indexSearches_;
  }
  if (found != nullptr) {
    MoveToHead(found);
    ++stats_.Hits;
  } else {
    if (!owner_->StrictChangeDetection() && cursor != nullptr && cursor->TableChanged())
      return false;
    // After the change check, which may have re-read the header.
    const std::uint32_t last = LastBufferNumber();
    std::uint32_t count = 1;
    if (readAheadAllowed && direction != TBufferDirection::None && cursor != nullptr &&
        number <= last) {
      count = std::min<std::uint32_t>(ReadAheadCount(cursor, direction), last - number + 1);
      if (direction == TBufferDirection::Backward) count = std::min(count, number);
      count = std::max<std::uint32_t>(count, 1);
    }
    found = ReadBuffers(number, count, direction, pageArg);
  }
  if (found == nullptr || found->number_ != number) RaiseCorrupt();
  ++found->pinCount_;
  out = TPinnedBuffer(this, found);
  return true;
}

TBuffer* TBufferedFile::ReadBuffers(std::uint32_t number, std::uint32_t count,
                                    TBufferDirection direction, int pageArg) {
  std::uint32_t first = direction == TBufferDirection::Backward ? number - count + 1 : number;
  std::uint32_t size = BufferSize();
  std::int64_t offset = FirstBufferOffset() + static_cast<std::int64_t>(first - 1) * size;
  std::int64_t length = static_cast<std::int64_t>(count) * size;
  ++stats_.ReadRequests;
  readWindowStart_ = offset;
  readWindowLength_ = length;
  TReadWindowGuard guard{readWindowStart_, readWindowLength_};

  std::uint8_t* scratch = Scratch(readScratch_, static_cast<std::size_t>(length));
  std::int64_t got;
  {
    TEngineFileSection section(*this);
    SeekTo(offset);
    got = ReadBlock(scratch, length, true);
  }
  bool shortAllowed =
      (owner_->HeldExclusively() || owner_->InTransaction()) && owner_->WrittenSinceOpen();
  if (got < length && !shortAllowed) Raise(CAIRN_READERR);
  ++stats_.PhysicalReads;
  stats_.BytesRead += static_cast<std::uint64_t>(got);
  std::uint32_t imagesRead = size == 0 ? 0 : static_cast<std::uint32_t>(got / size);

  // Walk toward `number` so that it is handled last and ends at the head.
  TBuffer* result = nullptr;
  for (std::uint32_t step = 0; step < count; ++step) {
    std::uint32_t k = direction == TBufferDirection::Backward ? step : count - 1 - step;
    if (k >= imagesRead) continue;
    std::uint32_t m = first + k;
    const std::uint8_t* image = scratch + static_cast<std::size_t>(k) * size;
    TBuffer* buffer = FindInIndex(m);
    if (buffer != nullptr) {
      const bool load = !buffer->dirty_ && buffer->pinCount_ == 0;
      if (load) buffer->LoadImage(image);
      NoteDiskImage(buffer, image);  // what the file holds, loaded or not
      if (!load) buffer->DiskImageNoted(false);
      if (m == number) MoveToHead(buffer);
    } else {
      std::unique_ptr<TBuffer> fresh = TakeBuffer(m, pageArg);
      buffer = fresh.get();
      InsertIntoIndex(std::move(fresh));
      buffer->LoadImage(image);
      NoteDiskImage(buffer, image);
    }
    if (m == number) result = buffer;
  }
  return result;
}

void TBufferedFile::RecycleDetached(TBuffer* buffer) {
  auto it = std::find_if(detached_.begin(), detached_.end(),
                         [buffer](const std::unique_ptr<TBuffer>& b) { return b.get() == buffer; });
  if (it != detached_.end()) {
    std::unique_ptr<TBuffer> owned = std::move(*it);
    detached_.erase(it);
    owned->detached_ = false;
    spares_.Push(std::move(owned));
  }
}

// --- Write-back and eviction.

std::vector<TBuffer*> TBufferedFile::WriteBackSet() {
  const std::uint32_t size = BufferSize();
  const std::int64_t base = FirstBufferOffset();
  std::vector<TBuffer*> collected;
  PruneDirtyList();
  for (TBuffer* b : SortedDirty()) {
    if (b->pinCount_ > 0) continue;
    std::int64_t start = base + static_cast<std::int64_t>(b->number_ - 1) * size;
    std::int64_t end = start + size;
    bool outside = readWindowLength_ == 0 || end <= readWindowStart_ ||
                   start >= readWindowStart_ + readWindowLength_;
    if (outside) collected.push_back(b);
  }
  return collected;
}

const TBufferedFile::TStagedImage* TBufferedFile::StagedFor(const TBuffer* buffer) const {
  auto at = std::lower_bound(
      staged_.begin(), staged_.end(), buffer->number_,
      [](const TStagedImage& s, std::uint32_t number) { return s.Number < number; });
  if (at == staged_.end() || at->Number != buffer->number_ || at->Buffer != buffer ||
      at->Version != buffer->version_)
    return nullptr;
  return &*at;
}

std::uint8_t* TBufferedFile::StagedImage(const TStagedImage& staged) const {
  return stage_.get() + static_cast<std::size_t>(&staged - staged_.data()) * BufferSize();
}

void TBufferedFile::StageWriteBack() {
  staged_.clear();
  const std::vector<TBuffer*> set = WriteBackSet();
  const std::uint32_t size = BufferSize();
  if (stageBytes_ < set.size() * size) {
    stageBytes_ = std::max<std::size_t>(set.size() * size, 2 * stageBytes_);
    stage_.reset(new std::uint8_t[stageBytes_]);
  }
  for (std::size_t i = 0; i < set.size(); ++i) {
    TBuffer* b = set[i];
    std::uint8_t* image = stage_.get() + i * size;
    b->StoreImage(image);
    b->dirty_ = true;  // still to be written; StoreImage took it for written
    TStagedImage staged{b, b->number_, b->version_, 0, size};
    if (keepDiskImages_ && b->diskValid_ && b->disk_.size() == size) {
      std::tie(staged.Begin, staged.End) =
          DifferingPart(b->disk_.data(), image, size, b->ChangeFromDisk());
    }
    staged_.push_back(staged);
  }
  // Parts of neighbouring buffers are widened to meet, so that write-back
  // writes them with one call: the bytes in between are the file's own, and
  // a system call costs more than copying a page.
  for (std::size_t i = 1; i < staged_.size(); ++i) {
    TStagedImage& left = staged_[i - 1];
    TStagedImage& right = staged_[i];
    if (right.Number != left.Number + 1 || left.Begin == left.End || right.Begin == right.End)
      continue;
    left.End = size;
    right.Begin = 0;
  }
}

bool TBufferedFile::FlushBuffers() {
  const std::uint32_t size = BufferSize();
  const std::int64_t base = FirstBufferOffset();
  std::vector<TBuffer*> collected = WriteBackSet();
  if (collected.empty()) {
    staged_.clear();
    return false;
  }
  std::size_t runStart = 0;
  while (runStart < collected.size()) {
    std::size_t runEnd = runStart + 1;
    while (runEnd < collected.size() &&
           collected[runEnd]->number_ == collected[runEnd - 1]->number_ + 1)
      ++runEnd;
    const std::size_t runLength = runEnd - runStart;
    // The part of each buffer to write, within the buffer.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> parts(runLength, {0, size});
    // A run staged whole lies in the stage in order: it is written from there.
    const TStagedImage* first = StagedFor(collected[runStart]);
    bool fromStage = first != nullptr;
    for (std::size_t i = 1; i < runLength && fromStage; ++i)
      fromStage = StagedFor(collected[runStart + i]) == first + i;
    std::uint8_t* scratch =
        fromStage ? StagedImage(*first) : Scratch(writeScratch_, runLength * size);
    for (std::size_t i = 0; i < runLength; ++i) {
      TBuffer* b = collected[runStart + i];
      if (const TStagedImage* staged = StagedFor(b)) {
        if (!fromStage) std::memcpy(scratch + i * size, StagedImage(*staged), size);
        parts[i] = {staged->Begin, staged->End};
        b->MarkClean();
      } else {
        b->StoreImage(scratch + i * size);
      }
    }
    // One write for each stretch of parts that touch each other in the file.
    auto writeStretch = [&](std::size_t first, std::size_t last) {
      const std::int64_t from =
          base + static_cast<std::int64_t>(collected[runStart + first]->number_ - 1) * size +
          parts[first].first;
      const std::int64_t to =
          base + static_cast<std::int64_t>(collected[runStart + last]->number_ - 1) * size +
          parts[last].second;
      TEngineFileSection section(*this);
      SeekTo(from);
      WriteBlock(scratch + first * size + parts[first].first, to - from);
      ++stats_.PhysicalWrites;
    };
    try {
      std::size_t open = runLength;  // first part of the stretch being gathered
      for (std::size_t i = 0; i < runLength; ++i) {
        const bool empty = parts[i].first == parts[i].second;
        if (open != runLength && (empty || parts[i - 1].second != size || parts[i].first != 0)) {
          writeStretch(open, i - 1);
          open = runLength;
        }
        if (!empty && open == runLength) open = i;
      }
      if (open != runLength) writeStretch(open, runLength - 1);
    } catch (...) {
      for (std::size_t i = runStart; i < runEnd; ++i) {
        collected[i]->MarkDirty();
        collected[i]->diskValid_ = false;  // a failed write may have landed in part
      }
      staged_.clear();
      throw;
    }
    for (std::size_t i = 0; i < runLength; ++i) {
      TBuffer* b = collected[runStart + i];
      if (keepDiskImages_ && b->diskValid_ && b->disk_.size() == size)
        std::memcpy(b->disk_.data() + parts[i].first, scratch + i * size + parts[i].first,
                    parts[i].second - parts[i].first);
      else
        NoteDiskImage(b, scratch + i * size);
      if (keepDiskImages_) b->DiskImageNoted(true);
    }
    runStart = runEnd;
  }
  staged_.clear();
  // The images of a very large commit are not kept for the next one.
  if (stageBytes_ > kKeptStageBytes) {
    stage_.reset();
    stageBytes_ = 0;
  }
  owner_->SetWrittenSinceOpen();
  PruneDirtyList();  // the buffers written are clean now
  return true;
}

void TBufferedFile::DirtyRanges(std::vector<std::pair<std::int64_t, std::int64_t>>& out) const {
  const std::int64_t size = BufferSize();
  const std::int64_t base = FirstBufferOffset();
  for (TBuffer* b : SortedDirty()) {
    if (b->pinCount_ > 0) continue;
    std::int64_t start = base + static_cast<std::int64_t>(b->number_ - 1) * size;
    if (!out.empty() && out.back().first + out.back().second == start)
      out.back().second += size;
    else
      out.emplace_back(start, size);
  }
}

void TBufferedFile::DirtyImages(std::vector<TDirtyImage>& out) const {
  const std::int64_t size = BufferSize();
  const std::int64_t base = FirstBufferOffset();
  for (TBuffer* b : SortedDirty()) {
    if (b->pinCount_ > 0) continue;
    const bool known =
        keepDiskImages_ && b->diskValid_ && b->disk_.size() == static_cast<std::size_t>(size);
    const std::int64_t offset = base + static_cast<std::int64_t>(b->number_ - 1) * size;
    if (const TStagedImage* staged = known ? StagedFor(b) : nullptr) {
      if (staged->Begin < staged->End)
        out.push_back(
            {offset + staged->Begin, staged->End - staged->Begin, b->disk_.data() + staged->Begin});
      continue;
    }
    out.push_back({offset, size, known ? b->disk_.data() : nullptr});
  }
}

bool TBufferedFile::HasDirtyBuffers() const {
  for (const TBuffer* b : dirtyList_)
    if (b->dirty_) return true;
  return false;
}

void TBufferedFile::TrimBuffers() {
  const std::size_t nominal = MaxBufferCount();
  if (index_.Size() > nominal) {
    // The victims in the order the replacement would take them, one at a
    // time, unlinked as they are chosen; then they leave the index.
    PruneDirtyList();
    std::size_t excess = index_.Size() - nominal;
    bool flushed = false;
    std::vector<std::uint32_t> victims;
    victims.reserve(excess);
    auto release = [&] {
      for (std::uint32_t number : victims) spares_.Push(index_.Remove(number));
    };
    try {
      while (excess > 0) {
        TBuffer* victim = ChooseVictim();
        if (victim == nullptr && !flushed && !owner_->InTransaction()) {
          flushed = true;
          FlushBuffers();
          victim = ChooseVictim();
        }
        if (victim == nullptr) break;
        Unlink(victim);
        victim->indexed_ = false;
        Unlist(victim);
        victims.push_back(victim->number_);
        --excess;
      }
    } catch (...) {
      release();  // a failed write-back leaves the cache whole
      throw;
    }
    release();
  }
  indexCapacity_ = std::max(index_.Size(), nominal);
}

void TBufferedFile::DiscardBuffers() {
  staged_.clear();
  dirtyList_.clear();
  victimHint_ = nullptr;
  index_.Drain([this](std::unique_ptr<TBuffer> b) {
    b->older_ = b->newer_ = nullptr;
    b->indexed_ = false;
    b->listed_ = false;
    if (b->pinCount_ > 0) {
      // A caller still holds it: keep the object until its last release.
      b->detached_ = true;
      detached_.push_back(std::move(b));
    } else {
      spares_.Push(std::move(b));
    }
  });
  head_ = tail_ = nullptr;
}

}  // namespace cairn
