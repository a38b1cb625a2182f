/*
 * Keeps values as linked chains of blocks and recycles unused blocks through a free list whose
 * head lives in the store's header. Writing and freeing first collect the old chain's block
 * numbers, which checks it and holds no pins afterwards, and then pin the blocks again one by one
 * to change them. Reading needs no such pass: it copies while it walks and starts over when a
 * fetch returns null. Revisions tie the two sides together, since a rewritten or freed block no
 * longer matches the revision an older reference holds.
 */
#include "db/storage/blob_chain.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

namespace cairn {

namespace {

// A reader whose fetch keeps meeting changes by other processes gives up
// after this many fresh starts rather than spin.
constexpr int kMaxReadRestarts = 16;

[[noreturn]] void Raise(const TBlobBlockStore& store, TErrorCode code) {
  RaiseEngineError(code, store.ErrorContext());
}

// Rejects 0, which ends a chain, and also the number just past the last block, which GetBlock
// would take as a request to append.
bool InFile(const TBlobBlockStore& store, std::int32_t number) {
  return number > 0 && number <= store.LastBlockNumber();
}

// Pins an existing block for a change. The writer holds the table's write
// lock, so a change noticed by the fetch has been taken in by the time the
// fetch is repeated.
TPinnedBlock PinForChange(TBlobBlockStore& store, std::int32_t number) {
  if (!InFile(store, number)) Raise(store, CAIRN_MEMOCORRUPT);
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (TBlock* block = store.GetBlock(number)) return TPinnedBlock(&store, block);
  }
  Raise(store, CAIRN_KEYORRECDELETED);
}

// The checks a walk makes before it follows the link to `next`.
void CheckLink(const TBlobBlockStore& store, std::int32_t next,
               const std::unordered_set<std::int32_t>& visited) {
  if (!InFile(store, next) || visited.count(next) != 0) Raise(store, CAIRN_MEMOCORRUPT);
}

}  // namespace

// The free chain is used up before the file grows. The new head is validated before the header
// changes, so a bad link raises an error with the free chain still intact.
TPinnedBlock AllocateBlock(TBlobBlockStore& store) {
  std::int32_t head = store.FirstFreeBlock();
  if (head != 0) {
    TPinnedBlock block = PinForChange(store, head);
    // Read before Clear, which wipes the link.
    std::int32_t next = block->NextBlock();
    if (next != 0 && (!InFile(store, next) || next == head)) Raise(store, CAIRN_MEMOCORRUPT);
    store.SetFirstFreeBlock(next);
    block->Clear();
    // Clear leaves the block clean, so the dirty mark has to follow it; otherwise the emptied
    // image might never be written.
    block->SetDirty(true);
    return block;
  }
  std::int32_t number = store.LastBlockNumber() + 1;
  TBlock* appended = store.GetBlock(number);
  if (!appended) appended = store.GetBlock(number);
  if (!appended) Raise(store, CAIRN_KEYORRECDELETED);
  TPinnedBlock block(&store, appended);
  block->Clear();
  block->SetDirty(true);
  return block;
}

// The block must take over the old head before it becomes the head itself, or it would link to
// itself and lose the rest. With head 7, freeing block 4 gives 4 -> 7 and head 4. The caller keeps
// its pin.
void FreeBlock(TBlobBlockStore& store, TBlock& block) {
  block.SetNextBlock(store.FirstFreeBlock());
  store.SetFirstFreeBlock(block.BlockNumber());
}

std::string ReadBlobChain(TBlobBlockStore& store, std::int32_t firstBlock, std::int32_t revision) {
  for (int start = 0; start < kMaxReadRestarts; ++start) {
    // Tested on every start, because the block count may have changed along with the file.
    if (!InFile(store, firstBlock)) Raise(store, CAIRN_MEMOCORRUPT);
    TPinnedBlock block(&store, store.GetBlock(firstBlock));
    if (!block) continue;
    if (block->OwnerRevision() != revision) Raise(store, CAIRN_KEYORRECDELETED);
    const std::int32_t size = block->TotalSize();
    const std::size_t capacity = block->Capacity();
    // A size the whole file could not hold is a chain that ends early; no
    // need to allocate for it first.
    if (size < 0) Raise(store, CAIRN_MEMOCORRUPT);
    // The product is taken in 64 bits so it cannot overflow. Ten blocks of 512 bytes hold 10 * 494
    // = 4940 bytes, so a stored size of 5000 is refused here.
    if (static_cast<std::uint64_t>(size) >
        static_cast<std::uint64_t>(store.LastBlockNumber()) * capacity)
      Raise(store, CAIRN_ENDOFBLOB);

    std::string value(static_cast<std::size_t>(size), '\0');
    std::size_t got = 0;
    std::unordered_set<std::int32_t> visited{firstBlock};
    bool restarted = false;
    for (;;) {
      // Repeated for each block of the walk, since a later block may have been reused for another
      // value even though the first still matches.
      if (block->OwnerRevision() != revision) Raise(store, CAIRN_KEYORRECDELETED);
      if (block->UsedBytes() > capacity) Raise(store, CAIRN_MEMOCORRUPT);
      std::size_t want = std::min(capacity, value.size() - got);
      std::size_t n = block->ReadData(0, want, value.data() + got);
      got += n;
      std::int32_t next = block->NextBlock();
      // A block holding fewer bytes than wanted ends the walk, and the size test after the loop
      // reports it. A stored size of 0 also stops here and returns an empty string.
      if (n < want || got == value.size() || next == 0) break;
      CheckLink(store, next, visited);
      visited.insert(next);
      // The next block is pinned before the assignment releases the current one, so two pins
      // overlap briefly.
      block = TPinnedBlock(&store, store.GetBlock(next));
      if (!block) {
        restarted = true;
        break;
      }
    }
    // The partly filled value is dropped, as its bytes may mix two states of the file.
    if (restarted) continue;
    if (got < value.size()) Raise(store, CAIRN_ENDOFBLOB);
    return value;
  }
  Raise(store, CAIRN_KEYORRECDELETED);
}

std::vector<std::int32_t> CollectBlobChain(TBlobBlockStore& store, std::int32_t firstBlock,
                                           std::int32_t revision) {
  std::vector<std::int32_t> chain;
  std::unordered_set<std::int32_t> visited;
  std::int32_t number = firstBlock;
  if (!InFile(store, number)) Raise(store, CAIRN_MEMOCORRUPT);
  while (number != 0) {
    visited.insert(number);
    chain.push_back(number);
    TPinnedBlock block = PinForChange(store, number);
    if (block->OwnerRevision() != revision) Raise(store, CAIRN_KEYORRECDELETED);
    // The pin just taken counts as one, so more than one means another holder could still be using
    // the block about to be changed.
    if (store.PinCount(*block) > 1) Raise(store, CAIRN_MEMOCORRUPT);  // in use elsewhere
    std::int32_t next = block->NextBlock();
    if (next != 0) CheckLink(store, next, visited);
    number = next;
  }
  return chain;
}

std::int32_t WriteBlobChain(TBlobBlockStore& store, std::int32_t oldFirstBlock,
                            std::int32_t oldRevision, std::int32_t newRevision,
                            std::string_view stored) {
  if (stored.empty() ||
      stored.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max()))
    Raise(store, CAIRN_INVALIDBLOBLEN);
  std::vector<std::int32_t> old;
  // Runs before the first change, and the saved numbers are what allow the loop below to overwrite
  // the old links.
  if (oldFirstBlock != 0) old = CollectBlobChain(store, oldFirstBlock, oldRevision);

  const std::size_t capacity = store.BlockSize() - kBlockHeaderSize;
  // Rounds up: with a capacity of 494, 988 bytes need 2 blocks and 989 need 3.
  const std::size_t needed = (stored.size() + capacity - 1) / capacity;
  std::size_t placed = 0;
  std::int32_t first = 0;
  TPinnedBlock previous;
  for (std::size_t i = 0; i < needed; ++i) {
    // Old blocks are reused in order while they last. Their headers still describe the old value,
    // so both links, the total size and the revision are all rewritten below.
    TPinnedBlock block = i < old.size() ? PinForChange(store, old[i]) : AllocateBlock(store);
    if (previous) {
      previous->SetNextBlock(block->BlockNumber());
      block->SetPreviousBlock(previous->BlockNumber());
      block->SetTotalSize(0);
    } else {
      first = block->BlockNumber();
      block->SetPreviousBlock(0);
      block->SetTotalSize(static_cast<std::int32_t>(stored.size()));
    }
    block->SetOwnerRevision(newRevision);
    std::size_t n = std::min(capacity, stored.size() - placed);
    block->WriteData(0, n, stored.data() + placed);
    placed += n;
    // Ends the chain here for now; if another block follows, the next pass replaces this 0 through
    // previous. Without it, a reused last block would still lead into the old tail.
    block->SetNextBlock(0);
    previous = std::move(block);
  }
  previous.Release();
  if (placed < stored.size()) Raise(store, CAIRN_ENDOFBLOB);

  // The old value was longer: its remaining blocks are free now.
  for (std::size_t i = needed; i < old.size(); ++i) {
    TPinnedBlock block = PinForChange(store, old[i]);
    // The new revision makes a reader still following the old value fail its revision check on
    // this block. If the old chain had 5 blocks and 3 are needed, old[3] and old[4] end up here.
    block->SetOwnerRevision(newRevision);
    FreeBlock(store, *block);
  }
  return first;
}

void FreeBlobChain(TBlobBlockStore& store, std::int32_t firstBlock, std::int32_t oldRevision,
                   std::int32_t markRevision) {
  // All numbers are gathered first because FreeBlock overwrites the next links. Freeing 3, 5, 8 in
  // that order leaves the free chain as 8 -> 5 -> 3 -> former head.
  std::vector<std::int32_t> chain = CollectBlobChain(store, firstBlock, oldRevision);
  for (std::int32_t number : chain) {
    TPinnedBlock block = PinForChange(store, number);
    block->SetOwnerRevision(markRevision);
    FreeBlock(store, *block);
  }
}

}  // namespace cairn
