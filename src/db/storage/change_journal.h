// The change journal: makes each change of a table's files atomic against
// the death of the writing process. Before a change writes any byte of the
// data, index or BLOB file in place, the old contents of that byte are in
// the journal file beside the table ("name.jnl"); after the last in-place
// write the journal is marked done by emptying it. A journal found with
// content later is undone: its old images go back and each file is cut to
// its size before the change.
//
// The file is marked done after each change and stays between changes, since every process using
// the table keeps it open: creating and removing a file for every change would cost a directory
// update each time, and a removed file would leave the other processes writing their journals to a
// name nobody finds. Format (little-endian; CRC-32 as zlib computes it):
//   header  "CAIRNJN1", uint32 file count (3), uint64 change number, int64
//           size of each file before the change (-1: no such file), uint32
//           CRC of the above
//   records uint32 file number, int64 offset, uint32 length n, n bytes of
//           the old image, uint32 CRC of the record before it, seeded from
//           the change number
//   cuts    the last record of a change that empties files: file number
//           0xFFFFFFFF, offset 0, length 8 x file count, the int64 length
//           each file is cut to (-1: not cut), CRC as above
// A done change has "CAIRNJN0" over its magic. The bytes after it are
// left (rewriting in place costs no block allocation); records of an older
// change beyond the end of a newer one fail their CRC.
// Records are only appended, each before the in-place write it covers, so a
// torn last record never covers a byte that was written; recovery stops at
// the first record whose CRC fails. A journal whose header is incomplete
// was cut short before any in-place write and is dropped.
//
// The writer holds an exclusive byte-range lock on the journal while it
// exists, so a recovering process can tell a dead writer (lock free) from a
// live one (lock held) and never undoes a change still being written; it
// also checks that the name still refers to the file it locked.
//
// Most changes save their images with one write: the table lists the
// ranges it is about to write (dirty buffers, headers) in Prepare. Any
// other write (a buffer evicted in the middle of a change, a descriptor
// block, a truncation) is saved on demand through the engine file's write
// observer, one record before it.
//
// A change that cuts files to their headers (every record deleted) would
// have to save everything after the cut. Instead its new headers are
// written first as an ordinary change, and then the cuts record commits
// it: from then on the change is completed, not undone. Recovery that
// finds the record cuts the files as it says (the headers already count
// nothing beyond) and marks the journal done.
//
// Durable mode adds fdatasync of the journal (and of the directory when
// the file is created) before the first in-place write, of each table file
// before the journal is emptied and of the journal after; then an
// acknowledged change survives a power loss too.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "db/storage/engine_file.h"

namespace cairn {

inline constexpr int kJournalFileCount = 3;  // data, index, BLOB
inline constexpr const char* kJournalExtension = ".jnl";

// A byte range of one of the journaled files, about to be written.
// Old, when not null, holds the Length bytes the file has there now (the
// caller's cached copy), so that they need not be read back.
struct TJournalRange {
  int File = 0;
  std::int64_t Offset = 0;
  std::int64_t Length = 0;
  const std::uint8_t* Old = nullptr;
};

enum class TJournalRecoveryState : std::uint8_t {
  None,       // no journal
  Busy,       // a live writer holds it
  Restored,   // old images put back (a change committed to its cuts: completed); done
  Discarded,  // incomplete header: nothing had been written; removed
  Ignored,    // incomplete header left alone (it may be a writer's new file)
};

struct TJournalRecovery {
  TJournalRecoveryState State = TJournalRecoveryState::None;
  int OsError = 0;       // when a file could not be restored
  std::string FileName;  // the file that failed
  std::int64_t Images = 0;
};

class TChangeJournal : public TWriteObserver {
 public:
  TChangeJournal(std::string journalPath, std::array<std::string, kJournalFileCount> filePaths,
                 bool durable);
  ~TChangeJournal() override;
  TChangeJournal(const TChangeJournal&) = delete;
  TChangeJournal& operator=(const TChangeJournal&) = delete;

  const std::string& Path() const { return path_; }
  // The file that numbers `number` (nullptr: none); its writes are observed.
  void SetFile(int number, TEngineFile* file);
  bool Active() const { return active_; }

  // Saves the old images of the ranges not yet saved in this change, with
  // the journal header when the change starts here, in one write.
  void Prepare(const std::vector<TJournalRange>& ranges);
  // TWriteObserver: saves what the write is about to overwrite.
  void BeforeWrite(TEngineFile& file, std::int64_t offset, std::int64_t count) override;
  // Commits the change to cutting each file to `lengths` (-1: not cut):
  // the in-place writes so far must leave nothing beyond those lengths in
  // use. The cuts that follow are not saved; recovery completes them.
  void CommitCuts(const std::array<std::int64_t, kJournalFileCount>& lengths);
  // The change is complete: the table files are synced (durable mode) and
  // the journal emptied.
  void Finish();
  // Ends this process's active change by undoing it: the journal is
  // released and recovered like a dead writer's. The caches above are stale
  // afterwards.
  TJournalRecovery RollBack();

  // Whether this table's journal holds an unfinished change. An existing
  // journal is opened and its magic mapped at the first call, so that later
  // calls, made before every read, cost no system call.
  bool PendingHere();
  // Whether a journal with an unfinished change exists at the path.
  static bool Pending(const std::string& journalPath);
  // Undoes an unfinished journal of a writer that is gone. The caller holds
  // the table's write lock (or the files exclusively). removeIncomplete
  // deletes a journal with an incomplete header, which is only safe when no
  // writer can be starting one.
  static TJournalRecovery Recover(const std::string& journalPath,
                                  const std::array<std::string, kJournalFileCount>& filePaths,
                                  bool durable, bool removeIncomplete);

 private:
  int NumberOf(const TEngineFile& file) const;
  // Creates the journal file and records the files' sizes (not yet written).
  void Begin();
  // What one append adds to the journal, gathered for one vectored write:
  // the small parts (the header, each record's head and CRC) in Meta, the
  // old images where they already are (the caller's copies) or, read back
  // from the file, in Read.
  struct TAppend {
    struct TPart {
      const std::uint8_t* Bytes;  // nullptr: Length bytes of Meta from At
      std::size_t At;
      std::size_t Length;
    };
    std::vector<std::uint8_t> Meta;
    std::vector<TPart> Parts;
    std::vector<std::vector<std::uint8_t>> Read;
    std::size_t Total = 0;
    void AddMeta(const std::uint8_t* bytes, std::size_t length);
    void AddBytes(const std::uint8_t* bytes, std::size_t length);
    void Clear();
  };
  // Adds the records for the unsaved parts of [offset, end) of `file` (and
  // the header first when not yet written) to `out`; their old bytes come
  // from `old` (the bytes at offset, which must stay until the append) or,
  // when null, from the file.
  void Collect(int number, std::int64_t offset, std::int64_t end, TAppend& out,
               const std::uint8_t* old = nullptr);
  void Append(const TAppend& records);
  void Unlock();
  void MapMagic();
  // Opens the journal if it exists (fd_ < 0) and maps its magic once the
  // file holds a header. False when there is no journal file.
  bool AttachExisting();
  [[noreturn]] void Fail(int osError);

  std::string path_;
  std::array<std::string, kJournalFileCount> filePaths_;
  bool durable_;
  bool active_ = false;
  std::uint64_t change_ = 0;  // number of the current change
  std::array<TEngineFile*, kJournalFileCount> files_{};
  int fd_ = -1;
  // A shared mapping of the journal's magic, so that the check for an
  // unfinished change made before every read costs no system call.
  const std::uint8_t* mappedMagic_ = nullptr;
  bool headerWritten_ = false;
  bool cutting_ = false;  // CommitCuts done: truncations are not saved
  std::int64_t end_ = 0;
  std::array<std::int64_t, kJournalFileCount> sizes_{};
  std::array<bool, kJournalFileCount> touched_{};
  // Saved ranges per file: start -> end, disjoint.
  std::array<std::map<std::int64_t, std::int64_t>, kJournalFileCount> saved_;
  // Prepare's records, kept between changes for their lists' capacity.
  TAppend prepared_;
};

}  // namespace cairn
