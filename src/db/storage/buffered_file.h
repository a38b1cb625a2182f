// The buffered file: an engine file that consists of a 512-byte header and
// fixed-size numbered buffers after it (data records, index pages, BLOB
// blocks), with a cache of those buffers.
//
// The cache: a recently-used list (head = most recent), a hash index of the
// cached buffers by number that owns them (a flat open-addressing table,
// TNumberIndex: no allocation per buffer), and a stack of spare buffer
// objects. Lookups compare the few most recent buffers first, then ask the
// index. A miss takes a spare while the index is below its capacity, else
// evicts the least recently used buffer that is neither dirty nor pinned
// (flushing once when there is none, unless the table is in a transaction);
// when nothing can be evicted the capacity grows, so inside a transaction
// dirty buffers stay in the cache until commit or rollback. The victim
// search starts at a hint below which every buffer is dirty, so that a
// transaction's dirty buffers are passed once, not at every replacement.
// FlushBuffers writes runs of consecutive dirty buffers with one seek and
// one write; it and the other write-back questions walk the list of buffers
// that became dirty since the last write-back, not the whole cache. Reads
// may fetch several buffers at once in the direction a cursor travels.
//
// Invariants:
// - every cached buffer is in both the recently-used list and the index,
//   exactly once, and the index holds each buffer number at most once;
// - every dirty cached buffer is in the dirty list, exactly once; the list
//   holds only cached buffers (some of them clean again);
// - every buffer older than the victim hint is dirty;
// - the recently-used list is in the order of the buffers' link stamps
//   (buffers enter it only at the head, each with a new stamp);
// - a pinned buffer is never evicted, recycled or written by FlushBuffers;
// - buffers within the current read window are not written back.
//
// The cache is not locked: it belongs to one table object whose users the
// session serialises. Each file access holds the file object's lock across
// its seek and transfer.
//
// The table side (transaction state, exclusive use, the written-since-open
// flag, session settings) is reached through TBufferOwner, the cursor side
// (read-ahead count, change check) through TBufferReader.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "db/base/number_index.h"
#include "db/storage/buffer.h"
#include "db/storage/engine_file.h"

namespace cairn {

enum class TBufferDirection : std::uint8_t { None = 0, Forward = 1, Backward = 2 };

// What a buffered file needs from the table that owns it.
class TBufferOwner {
 public:
  virtual ~TBufferOwner() = default;
  virtual bool InTransaction() const = 0;
  virtual bool HeldExclusively() const = 0;
  virtual bool WrittenSinceOpen() const = 0;
  virtual void SetWrittenSinceOpen() = 0;
  virtual bool ForceBufferFlush() const = 0;
  virtual bool StrictChangeDetection() const = 0;
};

// An owner with plain settable values: for files used on their own (tests,
// tools) and as the default when no table is attached.
class TSimpleBufferOwner : public TBufferOwner {
 public:
  bool InTransactionValue = false;
  bool ExclusiveValue = true;
  bool WrittenValue = false;
  bool ForceFlushValue = false;
  bool StrictValue = false;

  bool InTransaction() const override { return InTransactionValue; }
  bool HeldExclusively() const override { return ExclusiveValue; }
  bool WrittenSinceOpen() const override { return WrittenValue; }
  void SetWrittenSinceOpen() override { WrittenValue = true; }
  bool ForceBufferFlush() const override { return ForceFlushValue; }
  bool StrictChangeDetection() const override { return StrictValue; }
};

// What a buffered file asks of the cursor that reads through it.
class TBufferReader {
 public:
  virtual ~TBufferReader() = default;
  // How many buffers to fetch when reading in the direction.
  virtual std::uint32_t ReadAheadCount(TBufferDirection direction) = 0;
  // Called before a buffer is read from disk (unless change detection is
  // strict): true when another process changed the table, in which case the
  // read is abandoned and the cursor re-positions.
  virtual bool TableChanged() = 0;
};

// Cache size from the engine settings (e.g. MaxTableDataBufferSize and
// MaxTableDataBufferCount).
struct TCacheLimits {
  std::int64_t MaxBufferSize = 32768;
  std::int64_t MaxBufferCount = 8192;
};

struct TCacheStatistics {
  std::uint64_t Hits = 0;
  std::uint64_t ReadRequests = 0;
  std::uint64_t PhysicalReads = 0;
  std::uint64_t BytesRead = 0;
  std::uint64_t PhysicalWrites = 0;
};

class TBufferedFile : public TEngineFile {
 public:
  static constexpr std::size_t kHeaderSize = 512;

  TBufferedFile(TFileRegistry& registry, std::string fileName, bool inMemory, TBufferOwner* owner,
                TCacheLimits limits);
  ~TBufferedFile() override;

  // Close drops every cached buffer without writing (the table flushes
  // first) and closes the file.
  void Close() override;

  // --- What each kind of file supplies.
  virtual std::unique_ptr<TBuffer> NewBuffer() = 0;
  [[noreturn]] virtual void RaiseCorrupt() = 0;
  virtual void CheckRoom() = 0;
  virtual void CountNewBuffer() = 0;
  virtual std::uint32_t MaxBufferCount() const;
  virtual std::uint32_t ReadAheadLimit() const = 0;
  virtual std::uint32_t BufferSize() const = 0;
  virtual std::uint32_t Granularity() const = 0;
  virtual std::int64_t FirstBufferOffset() const = 0;
  virtual std::uint32_t LastBufferNumber() const = 0;
  virtual std::int32_t ChangeCount() const;
  virtual std::uint32_t SpareCapacity() const = 0;
  virtual std::uint32_t RecentScanDepth() const = 0;
  virtual std::uint32_t GrowthStep() const = 0;
  virtual std::uint32_t ReadAheadCount(TBufferReader* cursor, TBufferDirection direction);
  virtual void ResetStatistics();
  virtual void ReadHeader();
  virtual void WriteHeader(bool force);
  virtual void TouchHeader();
  // Empties the file: every buffer discarded, the file cut after its header
  // and the header made that of a file without buffers (EmptyHeader).
  // Subclasses may reset more of their header.
  virtual void Truncate();
  // The file cut to `length`; the caller has discarded the buffers beyond.
  void CutTo(std::int64_t length);
  // The bytes the header counts: itself and every buffer up to the last.
  std::int64_t UsedLength() const {
    return FirstBufferOffset() + std::int64_t(LastBufferNumber()) * BufferSize();
  }
  // The header of a file without buffers, in memory and marked dirty.
  virtual void EmptyHeader() {}
  virtual bool HeaderChanged();

  // --- Buffers.
  // Gets buffer `number` pinned into `out`. False (and no buffer) when the
  // cursor found the table changed by another process before a disk read.
  bool GetBuffer(TBufferReader* cursor, int pageArg, TBufferDirection direction,
                 bool readAheadAllowed, std::uint32_t number, TPinnedBuffer& out);
  // The same without a cursor: never false.
  TPinnedBuffer Buffer(std::uint32_t number, int pageArg = 0);
  // Unpins; a buffer discarded while pinned is recycled at its last release.
  void ReleaseBuffer(TBuffer* buffer) {
    if (buffer == nullptr) return;
    if (buffer->pinCount_ > 0) --buffer->pinCount_;
    if (buffer->pinCount_ == 0 && buffer->detached_) RecycleDetached(buffer);
  }
  bool FlushBuffers();
  // The byte ranges (offset, length) FlushBuffers would write now: runs of
  // consecutive dirty buffers.
  void DirtyRanges(std::vector<std::pair<std::int64_t, std::int64_t>>& out) const;
  // A dirty buffer's place in the file and its bytes there before it was
  // changed (nullptr when this cache does not know them).
  struct TDirtyImage {
    std::int64_t Offset = 0;
    std::int64_t Length = 0;
    const std::uint8_t* Old = nullptr;
  };
  // The dirty buffers FlushBuffers would write now, each with its old image:
  // after StageWriteBack only the part of each that changed.
  void DirtyImages(std::vector<TDirtyImage>& out) const;
  // Encodes every buffer FlushBuffers would write now and, where the cache
  // knows the file's bytes, finds the part of the new image that differs
  // from them. DirtyImages then names only those parts and FlushBuffers
  // writes only them (a buffer that equals the file is not written at all),
  // for each buffer that has not changed since; the bytes the file ends up
  // with are the same either way. For a change journal, which then saves
  // far fewer old bytes.
  void StageWriteBack();
  bool HasDirtyBuffers() const;
  // Keep a copy of each buffer's and the header's bytes as last read from or
  // written to the file, so that a change journal can save old images
  // without reading them back.
  void KeepDiskImages(bool keep);
  // The header's bytes in the file as last read or written (nullptr:
  // unknown or not kept).
  const std::uint8_t* DiskHeader() const {
    return keepDiskImages_ && diskHeaderValid_ ? diskHeader_.data() : nullptr;
  }
  void DiscardBuffers();
  void TrimBuffers();

  // --- Header bytes (held in memory, plain).
  std::uint8_t* Header() { return header_.data(); }
  const std::uint8_t* Header() const { return header_.data(); }
  bool HeaderDirty() const { return headerDirty_; }
  void MarkHeaderDirty() { headerDirty_ = true; }

  // --- State for the table, tests and benchmarks.
  const TCacheStatistics& Statistics() const { return stats_; }
  std::size_t CachedCount() const { return index_.Size(); }
  std::size_t IndexCapacity() const { return indexCapacity_; }
  std::size_t SpareCount() const { return spares_.Count(); }
  // The read-ahead limit fixed by the last ResetStatistics.
  std::uint32_t CurrentReadAheadLimit() const { return readAheadLimit_; }
  bool IsCached(std::uint32_t number) const;
  // Buffer numbers from the most to the least recently used.
  std::vector<std::uint32_t> RecentlyUsedNumbers() const;
  TBufferOwner& Owner() const { return *owner_; }
  const TCacheLimits& Limits() const { return limits_; }

 protected:
  // Header cipher hooks for files whose header is enciphered on disk.
  virtual void EncipherHeader(std::uint8_t* /*header*/) {}
  virtual void DecipherHeader(std::uint8_t* /*header*/) {}
  // Called by WriteHeader after the counter is raised, before the write.
  virtual void BeforeHeaderWrite() {}
  std::array<std::uint8_t, kHeaderSize> header_{};
  bool headerDirty_ = false;
  // Records the header's raw bytes as they now are in the file.
  void NoteDiskHeader(const std::uint8_t* raw);

 public:
  // Searches of the index made by lookups (the recent scan avoids them).
  std::uint64_t IndexSearchCount() const { return indexSearches_; }

 private:
  friend class TBufferStack;
  friend class TBuffer;

  // The dirty buffers of the dirty list, sorted by number.
  std::vector<TBuffer*> SortedDirty() const;
  // Drops the buffers that are clean again from the dirty list.
  void PruneDirtyList();
  void Unlist(TBuffer* buffer);
  // Hands a discarded buffer whose last pin has gone back to the spares.
  void RecycleDetached(TBuffer* buffer);

  // The cached buffer of that number, or null.
  TBuffer* FindInIndex(std::uint32_t number) const;
  void InsertIntoIndex(std::unique_ptr<TBuffer> buffer);
  std::unique_ptr<TBuffer> RemoveFromIndex(std::uint32_t number);
  void LinkAtHead(TBuffer* buffer);
  void Unlink(TBuffer* buffer);
  void MoveToHead(TBuffer* buffer);
  // A buffer for `number` at the head of the recently-used list, not yet in
  // the index: a spare, the victim of the replacement, or a new one.
  std::unique_ptr<TBuffer> TakeBuffer(std::uint32_t number, int pageArg);
  TBuffer* ChooseVictim() const;
  void PrepareBlock(TBuffer* buffer);
  TBuffer* ReadBuffers(std::uint32_t number, std::uint32_t count, TBufferDirection direction,
                       int pageArg);
  std::uint8_t* Scratch(std::vector<std::uint8_t>& area, std::size_t size);

  TBufferOwner* owner_;
  TSimpleBufferOwner defaultOwner_;
  TCacheLimits limits_;
  std::vector<std::uint8_t> readScratch_;
  std::int64_t readWindowStart_ = 0;
  std::int64_t readWindowLength_ = 0;
  std::vector<std::uint8_t> writeScratch_;
  TBuffer* head_ = nullptr;
  TBuffer* tail_ = nullptr;
  // Owns every cached buffer, by number, in no order (write-back sorts the
  // dirty list): a lookup, an insert and an erase cost the same however
  // large the cache has grown, and none of them allocates.
  TNumberIndex<TBuffer> index_;
  // In no order, or by number once SortedDirty has sorted it (erasing keeps
  // that order).
  mutable std::vector<TBuffer*> dirtyList_;
  // Every buffer older than this one in the recently-used list is dirty, so
  // the victim search starts here (nullptr: at the tail). Inside a
  // transaction this spares walking past every dirty buffer each time. An
  // older buffer that turns clean becomes the hint (found by the stamps),
  // so that the hint is not lost whenever a new record's slot is cleared.
  mutable TBuffer* victimHint_ = nullptr;
  // Stamps buffers as they are put at the head of the recently-used list.
  std::uint64_t linkClock_ = 0;
  std::size_t indexCapacity_ = 1;
  std::vector<std::unique_ptr<TBuffer>> detached_;  // discarded while pinned
  TBufferStack spares_;
  TCacheStatistics stats_;
  std::uint32_t readAheadLimit_ = 1;
  std::uint64_t indexSearches_ = 0;
  bool keepDiskImages_ = false;
  // Images encoded by StageWriteBack, each with the part that differs from
  // the file's bytes ([Begin, End) within the buffer; Begin == End: none).
  struct TStagedImage {
    TBuffer* Buffer = nullptr;
    std::uint32_t Number = 0;
    std::uint32_t Version = 0;
    std::uint32_t Begin = 0;
    std::uint32_t End = 0;
  };
  std::vector<TStagedImage> staged_;  // by buffer number
  // Their images, in the same order: not zeroed when it grows, since every
  // byte in use is encoded first.
  std::unique_ptr<std::uint8_t[]> stage_;
  std::size_t stageBytes_ = 0;
  // The staged image of `buffer` if it is still what the buffer holds.
  const TStagedImage* StagedFor(const TBuffer* buffer) const;
  std::uint8_t* StagedImage(const TStagedImage& staged) const;
  // The buffers FlushBuffers writes: dirty, unpinned, outside the read
  // window, by number.
  std::vector<TBuffer*> WriteBackSet();
  std::array<std::uint8_t, kHeaderSize> diskHeader_{};
  bool diskHeaderValid_ = false;
  void NoteDiskImage(TBuffer* buffer, const std::uint8_t* image);
};

}  // namespace cairn
