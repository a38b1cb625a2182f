// Block chains of a BLOB file: allocating and freeing blocks, and reading,
// writing and freeing the chain of one value.
//
// A value of n stored bytes occupies ceil(n / capacity) blocks, capacity
// being the block size less the 18-byte block header; every block carries
// the value's revision, the first one also n. A reader knows the revision
// from its copy of the record, so a chain that another writer replaced or
// freed shows up as a revision mismatch rather than as foreign data.
//
// Chains found on disk are never trusted: every link is checked against the
// file's block count and against the blocks already visited before it is
// followed. Writing and freeing walk and check the old chain completely
// before they change a block, so a corrupt or foreign chain raises an error
// and leaves the file as it was.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/storage/blob_block_store.h"

namespace cairn {

// A cleared, pinned block taken from the head of the free chain (whose next
// link becomes the new head), or appended when the free chain is empty. The
// block is marked dirty.
TPinnedBlock AllocateBlock(TBlobBlockStore& store);

// Puts a block at the head of the free chain.
void FreeBlock(TBlobBlockStore& store, TBlock& block);

// The stored bytes of the value whose chain starts at `firstBlock` with
// `revision`. Raises CAIRN_KEYORRECDELETED when a block belongs to another
// revision, CAIRN_MEMOCORRUPT for a link outside the file or back into the
// chain, CAIRN_ENDOFBLOB when the chain ends before the stored size.
std::string ReadBlobChain(TBlobBlockStore& store, std::int32_t firstBlock, std::int32_t revision);

// Writes `stored` (not empty) as the value with `newRevision` and returns
// its first block. The old chain (firstBlock 0 for none, checked against
// `oldRevision`) is reused in place from its first block on; blocks it has
// beyond the new length go to the free chain, further blocks come from
// AllocateBlock.
std::int32_t WriteBlobChain(TBlobBlockStore& store, std::int32_t oldFirstBlock,
                            std::int32_t oldRevision, std::int32_t newRevision,
                            std::string_view stored);

// Puts every block of the chain on the free chain, marking each with
// `markRevision`. A block pinned by someone else raises CAIRN_MEMOCORRUPT.
void FreeBlobChain(TBlobBlockStore& store, std::int32_t firstBlock, std::int32_t oldRevision,
                   std::int32_t markRevision);

// The block numbers of a chain in order, checked as by ReadBlobChain (links
// and revisions; the stored size is not looked at).
std::vector<std::int32_t> CollectBlobChain(TBlobBlockStore& store, std::int32_t firstBlock,
                                           std::int32_t revision);

}  // namespace cairn
