/*
 * Reads through an open table and collects the contradictions it finds between record slots, index
 * trees and BLOB blocks, without mending them. The slots come first, because the list of active
 * slots they yield is what the index and BLOB passes compare with. The BLOB pass in turn notes
 * which slot owns each block before the chain of free blocks is checked against that. Findings go
 * into a report instead of being thrown, so one damaged part does not keep the others from being
 * checked. The public functions wrap a run in the table's read lock or, given a table name, first
 * open a cursor for it.
 */
#include "db/engine/table_verify.h"

#include <cstring>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>

#include "db/engine/cursor_table.h"
#include "db/engine/data_cursor.h"
#include "db/storage/blob_chain.h"
#include "db/storage/blob_format.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"
#include "db/storage/index_file.h"
#include "db/storage/index_format.h"
#include "db/storage/index_key.h"
#include "db/storage/index_page.h"

namespace cairn {
namespace {

// Good for one run: the lists and the report start empty, and Run moves the report out. The table
// and the options are held by reference and must outlive the object.
class TVerifier {
 public:
  TVerifier(TCursorTable& table, const TVerifyOptions& options)
      : table_(table), options_(options), data_(table.Data()), index_(table.Index()) {}

  TVerifyReport Run() {
    Log("verifying table " + table_.TableName());
    Progress(0);
    CheckSlots();
    Progress(40);
    CheckIndexes();
    Progress(80);
    CheckBlobs();
    Progress(100);
    Log("verified table " + table_.TableName() + ": " + std::to_string(report_.Problems.size()) +
        " problems");
    return std::move(report_);
  }

 private:
  void Problem(TErrorCode code, const std::string& part, std::uint32_t slot,
               const std::string& text) {
    // Slot 0 means that the problem belongs to no particular slot; the log line then leaves the
    // slot out.
    report_.Problems.push_back({code, part, slot, text});
    Log("problem: " + part + (slot != 0 ? " slot " + std::to_string(slot) : "") + ": " + text);
  }
  void Log(const std::string& event) {
    if (options_.Log) options_.Log(event);
  }
  void Progress(int percent) {
    if (options_.Progress) options_.Progress(percent);
  }

  // Record slots, the record count and the chain of deleted slots.
  void CheckSlots() {
    Log("checking record slots");
    // NextSlot is one past the last slot. If it is 4, there are three slots; with records of 50
    // bytes starting at byte 1000 the file must be exactly 1150 bytes long. A NextSlot below 1
    // gives a negative count, which is reported and treated as no slots.
    const std::int64_t slots = std::int64_t(data_.NextSlot()) - 1;
    report_.Slots = slots < 0 ? 0 : slots;
    const std::int64_t expected =
        data_.FirstBufferOffset() + report_.Slots * std::int64_t(data_.RecordSize());
    const std::int64_t size = data_.FileSize();
    if (slots < 0 || size != expected) {
      Problem(CAIRN_HEADERCORRUPT, "data", 0,
              "the file holds " + std::to_string(size) + " bytes, the header's slot count asks " +
                  "for " + std::to_string(expected));
      // A file that is too long can still be read slot by slot, so only a short one ends the pass.
      // The active list then stays empty for the passes that follow.
      if (size < expected) return;  // the slots beyond the end cannot be read
    }
    std::set<std::uint32_t> deleted;
    // A RecordID is the tie-break of every non-unique index key, so no two
    // records may share one.
    std::map<std::int32_t, std::uint32_t> ids;  // RecordID -> first slot
    for (std::uint32_t slot = 1; slot <= std::uint32_t(report_.Slots); ++slot) {
      try {
        TPinnedBuffer buffer = data_.Record(slot);
        const TRecord* record = buffer.As<TRecord>();
        if (record->State() == 0) {
          active_.push_back(slot);
          // The map keeps the first slot seen with an id: if slots 2, 5 and 9 share one, 5 and 9
          // are each reported as clashing with 2.
          const std::int32_t id = record->RecordID();
          if (id <= 0) {
            Problem(CAIRN_FILECORRUPT, "data", slot,
                    "the RecordID " + std::to_string(id) + " is not a RecordID");
          } else if (auto [at, fresh] = ids.emplace(id, slot); !fresh) {
            Problem(CAIRN_FILECORRUPT, "data", slot,
                    "the RecordID " + std::to_string(id) + " is also slot " +
                        std::to_string(at->second) + "'s");
          }
        } else {
          deleted.insert(slot);
        }
      } catch (const std::exception& e) {
        // An unreadable slot joins neither the active nor the deleted ones, and the loop goes on
        // with the next. A chain link that leads to it is reported below.
        Problem(ErrorCodeOf(e), "data", slot, std::string("unreadable: ") + e.what());
      }
    }
    report_.ActiveRecords = std::int64_t(active_.size());
    if (data_.RecordCount() != std::int32_t(active_.size()))
      Problem(CAIRN_HEADERCORRUPT, "data", 0,
              "the header counts " + std::to_string(data_.RecordCount()) + " records, " +
                  std::to_string(active_.size()) + " slots are active");
    // The deleted slots' chain: each once, nothing else, within a step limit.
    std::set<std::uint32_t> chained;
    std::int32_t at = data_.FirstDeletedSlot();
    while (at != 0) {
      // The sign and range are tested before the cast to unsigned. As only members of the deleted
      // set pass, the chained set stays a part of it.
      if (at < 0 || at > report_.Slots || deleted.count(std::uint32_t(at)) == 0) {
        Problem(CAIRN_HEADERCORRUPT, "data", std::uint32_t(at > 0 ? at : 0),
                "the chain of deleted slots leads to slot " + std::to_string(at) +
                    ", which is not a deleted slot");
        break;
      }
      // A slot met again means a circle, such as 3 to 5 and back to 3. Together with the test
      // above this ends the walk after at most as many steps as there are deleted slots.
      if (!chained.insert(std::uint32_t(at)).second) {
        Problem(CAIRN_HEADERCORRUPT, "data", std::uint32_t(at),
                "the chain of deleted slots runs in a circle");
        break;
      }
      try {
        at = data_.Record(std::uint32_t(at)).As<TRecord>()->NextDeleted();
      } catch (const std::exception& e) {
        Problem(ErrorCodeOf(e), "data", std::uint32_t(at), e.what());
        break;
      }
    }
    // When the walk broke off, the slots behind the break count as missing too. The minimum keeps
    // the unsigned subtraction from wrapping.
    if (chained.size() != deleted.size())
      Problem(CAIRN_HEADERCORRUPT, "data", 0,
              std::to_string(deleted.size() - std::min(deleted.size(), chained.size())) +
                  " deleted slots are not on the chain of deleted slots");
  }

  // Every index: its tree walked level by level with the pages' types and
  // links, the leaves' keys in order, each entry naming an active record
  // whose key it holds, each active record once.
  void CheckIndexes() {
    TFieldCatalog catalog(data_.Fields());
    // One set serves all trees and the free chain, so a page shared by two indexes, or by an index
    // and the free chain, is noticed at its second use.
    std::set<std::int32_t> usedPages;
    // The first page number past the end; valid pages run from 1 to one below it.
    const std::int32_t pageLimit = index_.NextPage();
    for (int slot = 0; slot <= index_.SecondaryCount(); ++slot) {
      const TIndexDescriptor& descriptor = index_.IndexDescriptor(slot);
      const std::string name = slot == 0 ? "primary index" : "index " + descriptor.Name;
      Log("checking " + name);
      // The layout is built inside the try as well, so a definition that cannot be turned into one
      // is reported under its index and the next index is still checked.
      try {
        TIndexKeyLayout layout(descriptor, catalog, data_.LocaleId());
        CheckTree(slot, name, layout, usedPages, pageLimit);
      } catch (const std::exception& e) {
        Problem(ErrorCodeOf(e), name, 0, e.what());
      }
    }
    // The free pages' chain: pages outside every tree, each once.
    std::int32_t at = index_.FirstFreePage();
    for (std::int32_t steps = 0; at != 0; ++steps) {
      if (at < 0 || at >= pageLimit || steps >= pageLimit) {
        Problem(CAIRN_INDEXCORRUPT, "index file", 0, "the free-page chain leaves the file");
        break;
      }
      // The trees have claimed their pages by now, so this must run after them. A tree whose check
      // stopped early has claimed only the pages reached until then.
      if (!usedPages.insert(at).second) {
        Problem(CAIRN_INDEXCORRUPT, "index file", 0,
                "page " + std::to_string(at) + " is free and in use, or free twice");
        break;
      }
      try {
        at = index_.PinPage(at, 0)->Next();
      } catch (const std::exception& e) {
        Problem(ErrorCodeOf(e), "index file", 0, e.what());
        break;
      }
    }
  }

  void CheckTree(int slot, const std::string& name, const TIndexKeyLayout& layout,
                 std::set<std::int32_t>& usedPages, std::int32_t pageLimit) {
    // The walk goes breadth first: the level list holds the page numbers of one depth from left to
    // right, and the references of its branch pages make up the next. Faults that make the pages
    // below unreliable end the check of this tree; others are reported and the walk goes on.
    const std::int32_t root = index_.RootPage(slot);
    std::set<std::uint32_t> want(active_.begin(), active_.end());
    std::set<std::uint32_t> seen;
    std::size_t entries = 0;
    std::vector<std::int32_t> level;
    // Root 0 is a tree without pages: the loop is skipped, and any active records are reported at
    // the end as having no entry.
    if (root != 0) level.push_back(root);
    std::vector<std::uint8_t> lastKey;
    for (int depth = 0; !level.empty(); ++depth) {
      if (depth >= kMaxTreeDepth) {
        Problem(CAIRN_INDEXCORRUPT, name, 0, "the tree is deeper than any tree can be");
        return;
      }
      std::vector<std::int32_t> next;
      bool leaves = false;
      for (std::size_t i = 0; i < level.size(); ++i) {
        const std::int32_t number = level[i];
        if (number < 1 || number >= pageLimit) {
          Problem(CAIRN_INDEXCORRUPT, name, 0,
                  "a link to page " + std::to_string(number) + " outside the file");
          return;
        }
        // This also stops a tree that links back into itself.
        if (!usedPages.insert(number).second) {
          Problem(CAIRN_INDEXCORRUPT, name, 0,
                  "page " + std::to_string(number) + " is reached twice");
          return;
        }
        TPageHandle page = index_.PinPage(number, slot);
        const bool rootLevel = depth == 0;
        // The root mark must be there at depth 0 and nowhere else, and each page of a level must
        // be of the same kind as its left neighbour; the first page of the level has none to be
        // compared with.
        if (!(page->IsLeaf() || page->IsBranch()) || page->IsRoot() != rootLevel ||
            (i > 0 && page->IsLeaf() != leaves)) {
          Problem(CAIRN_INDEXCORRUPT, name, 0,
                  "page " + std::to_string(number) + " has the wrong type");
          return;
        }
        leaves = page->IsLeaf();
        // The parents' order tells which neighbours a page must name, with 0 at either end. In a
        // level of pages 4, 9, 6, page 9 must have 4 before and 6 after it, and page 4 must have 0
        // before it. The walk itself never follows these links, so a wrong one does not stop it.
        const std::int32_t prev = i > 0 ? level[i - 1] : 0;
        const std::int32_t after = i + 1 < level.size() ? level[i + 1] : 0;
        if (page->Prev() != prev || page->Next() != after)
          Problem(CAIRN_INDEXCORRUPT, name, 0,
                  "page " + std::to_string(number) + " is linked to the wrong neighbours");
        // Only a tree that consists of a single leaf may have an empty page.
        if (page->Count() == 0 && !(rootLevel && leaves))
          Problem(CAIRN_INDEXCORRUPT, name, 0, "page " + std::to_string(number) + " is empty");
        for (int e = 1; e <= page->Count(); ++e) {
          if (!leaves) {
            next.push_back(page->Ref(e));
            continue;
          }
          ++entries;
          const std::uint8_t* key = page->Key(e);
          // Equal keys count as out of order too. The last key is kept from page to page, so the
          // end of one leaf is also compared with the start of the next.
          if (!lastKey.empty() && layout.CompareKeys(lastKey.data(), key) >= 0)
            Problem(CAIRN_INDEXCORRUPT, name, 0,
                    "keys out of order on page " + std::to_string(number));
          // Copied, because the page is released before the next one is read.
          lastKey.assign(key, key + layout.KeyLength());
          const std::int32_t ref = page->Ref(e);
          if (ref < 1 || want.count(std::uint32_t(ref)) == 0) {
            Problem(CAIRN_INDEXCORRUPT, name, std::uint32_t(ref > 0 ? ref : 0),
                    "an entry names a slot that holds no record");
            continue;
          }
          if (!seen.insert(std::uint32_t(ref)).second) {
            Problem(CAIRN_INDEXCORRUPT, name, std::uint32_t(ref), "a record has two entries");
            continue;
          }
          // The key is built anew from the stored record, which shows up an entry left behind with
          // an old value.
          TPinnedBuffer record = data_.Record(std::uint32_t(ref));
          std::vector<std::uint8_t> own = layout.BuildKey(record->Data());
          if (layout.CompareKeys(key, own.data()) != 0)
            Problem(CAIRN_INDEXCORRUPT, name, std::uint32_t(ref),
                    "the entry's key is not the record's");
        }
      }
      level = std::move(next);
      if (leaves) break;
    }
    // Entries found faulty are counted as well; a tree whose check returned early adds nothing.
    report_.IndexEntries += std::int64_t(entries);
    // Only wanted slots get into the seen set, so the difference is the number of records left
    // out: 10 active and 8 seen give 2.
    if (seen.size() != want.size())
      Problem(CAIRN_INDEXCORRUPT, name, 0,
              std::to_string(want.size() - std::min(want.size(), seen.size())) +
                  " records have no entry");
  }

  // Every BLOB value of every record is read through, and no block
  // belongs to two values.
  void CheckBlobs() {
    std::vector<const TFieldDescriptor*> blobs;
    for (const TFieldDescriptor& f : data_.Fields())
      if (f.Type == ftBlob && f.IsStored()) blobs.push_back(&f);
    if (blobs.empty()) return;
    Log("checking BLOB values");
    // Without a block store the values are still read, but no block ownership is checked.
    TBlobBlockStore* store = table_.BlobBlocks();
    for (std::uint32_t slot : active_) {
      std::vector<std::uint8_t> record;
      try {
        TPinnedBuffer buffer = data_.Record(slot);
        // The record is copied so that its buffer need not stay pinned while the BLOB chains are
        // read.
        record.assign(buffer->Data(), buffer->Data() + data_.RecordSize());
      } catch (const std::exception& e) {
        Problem(ErrorCodeOf(e), "data", slot, e.what());
        continue;
      }
      for (const TFieldDescriptor* f : blobs) {
        if (!FieldHasValue(record.data(), *f)) continue;
        // The value is read only to see whether that succeeds, and is then dropped. It is counted
        // and its blocks claimed only after a good read; a failure is reported with the field's
        // name and the next field follows.
        try {
          (void)table_.ReadBlobValue(*f, record.data());
          ++report_.BlobValues;
          if (store != nullptr) ClaimBlocks(*store, *f, slot, record.data());
        } catch (const std::exception& e) {
          Problem(ErrorCodeOf(e), "BLOB", slot, "field " + f->Name + ": " + e.what());
        }
      }
    }
    if (store != nullptr) CheckFreeBlocks(*store);
  }

  void ClaimBlocks(TBlobBlockStore& store, const TFieldDescriptor& field, std::uint32_t slot,
                   const std::uint8_t* record) {
    const std::uint8_t* reference = record + field.DataOffset();
    const std::int32_t first = GetI32(reference + kBlobRefFirstBlock);
    // A value without a first block owns none, so there is nothing to claim.
    if (first <= 0) return;
    for (std::int32_t block :
         CollectBlobChain(store, first, GetI32(reference + kBlobRefRevision))) {
      // The first owner stays in the map: if slot 2 has blocks 3 and 4 and slot 5 also leads to 4,
      // the problem is reported for slot 5 and names slot 2.
      auto [at, fresh] = blockOwners_.emplace(block, slot);
      if (!fresh)
        Problem(CAIRN_MEMOCORRUPT, "BLOB", slot,
                "field " + field.Name + ": block " + std::to_string(block) +
                    " belongs to a value of slot " + std::to_string(at->second) + " as well");
    }
  }

  // The chain of free blocks: within the file, each block once, none of a
  // value; and every block either free or in a value.
  void CheckFreeBlocks(TBlobBlockStore& store) {
    Log("checking the free BLOB blocks");
    // Needs the block owners of all values, so it runs after the last record. Every early return
    // below skips the count at the end, which would take the blocks not yet walked for lost ones.
    const std::int32_t last = store.LastBlockNumber();
    std::set<std::int32_t> free;
    std::int32_t at = store.FirstFreeBlock();
    while (at != 0) {
      if (at < 0 || at > last) {
        Problem(
            CAIRN_MEMOCORRUPT, "BLOB", 0,
            "the chain of free blocks leads to block " + std::to_string(at) + ", outside the file");
        return;
      }
      if (!free.insert(at).second) {
        Problem(CAIRN_MEMOCORRUPT, "BLOB", 0, "the chain of free blocks runs in a circle");
        return;
      }
      // Reported for the slot that owns the block, as that value is the one at risk of being
      // overwritten.
      auto owner = blockOwners_.find(at);
      if (owner != blockOwners_.end()) {
        Problem(CAIRN_MEMOCORRUPT, "BLOB", owner->second,
                "block " + std::to_string(at) + " is on the chain of free blocks and in a value");
        return;
      }
      TBlock* block = store.GetBlock(at);
      if (block == nullptr) return;  // changed meanwhile: nothing to say about it
      TPinnedBlock pinned(&store, block);
      at = pinned->NextBlock();
    }
    // No block is in both sets at this point, so their sizes can be added: of 10 blocks, 3 free
    // and 6 in values leave 1 lost. The blocks of a value that could not be read were not claimed
    // and count as lost here.
    const std::int64_t lost =
        std::int64_t(last) - std::int64_t(free.size()) - std::int64_t(blockOwners_.size());
    if (lost > 0)
      Problem(CAIRN_MEMOCORRUPT, "BLOB", 0,
              std::to_string(lost) + " blocks are neither free nor in a value");
  }

  TCursorTable& table_;
  const TVerifyOptions& options_;
  TDataFile& data_;
  TIndexFile& index_;
  TVerifyReport report_;
  // Slots with state 0 in ascending order, filled by CheckSlots and only read afterwards.
  std::vector<std::uint32_t> active_;
  std::map<std::int32_t, std::uint32_t> blockOwners_;  // BLOB block -> slot of its value
};

}  // namespace

std::string TVerifyReport::Text() const {
  std::ostringstream out;
  // A table without problems gives a single line of totals with no line break; otherwise there is
  // one line per problem, each with a line break, and no totals.
  if (Problems.empty()) {
    out << "no problems: " << ActiveRecords << " records in " << Slots << " slots, " << IndexEntries
        << " index entries, " << BlobValues << " BLOB values";
    return out.str();
  }
  for (const TVerifyProblem& p : Problems) {
    out << p.Code << ' ' << p.Part;
    if (p.Slot != 0) out << " slot " << p.Slot;
    out << ": " << p.Text << '\n';
  }
  return out.str();
}

TVerifyReport VerifyTable(TDataCursor& cursor, const TVerifyOptions& options) {
  TCursorTable* table = cursor.Table();
  if (table == nullptr) throw std::invalid_argument("VerifyTable needs an open cursor");
  const bool locked = table->BeginRead();
  (void)locked;
  try {
    TVerifyReport report = TVerifier(*table, options).Run();
    table->EndRead();
    return report;
  } catch (...) {
    // An error while giving up the lock is swallowed, so that the caller gets the one that ended
    // the run.
    try {
      table->EndRead();
    } catch (...) {
    }
    throw;
  }
}

TVerifyReport VerifyTable(TDataDirectory& directory, const std::string& table,
                          const TVerifyOptions& options) {
  TDataCursor cursor(&directory);
  cursor.SetTableName(table);
  cursor.SetReadOnly(true);
  try {
    cursor.Open();
  } catch (const ECairnEngineError& e) {
    // A table that does not open is reported as such: a repair starts there.
    TVerifyReport report;
    // Only engine errors become a report with this single problem; any other exception goes on to
    // the caller.
    report.Problems.push_back({e.Code(), "table", 0, e.what()});
    if (options.Log) options.Log(std::string("problem: table: ") + e.what());
    return report;
  }
  return VerifyTable(cursor, options);
}

}  // namespace cairn
