// The lock file, lock regions and the directory's table operations and
// transactions.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "db/storage/lock_regions.h"
#include "directory_test_support.h"

namespace cairn::testing {
namespace {

// Reads to the end of the stream in binary mode, so the result can be compared byte for byte with
// LockImage. If the file cannot be opened, the stream yields nothing and the result is an empty
// vector, not an error.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Replaces the whole file: truncation keeps a longer old image from leaving bytes after the new
// one. The stream closes on return, so a database opened next sees the complete contents.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// The lock file image built by hand: counter, length, names.
std::vector<std::uint8_t> LockImage(std::int32_t counter, const std::vector<std::string>& names) {
  // Integers go out low byte first, whatever the host's byte order. For counter 5 and names "ab",
  // "c" the result is 05 00 00 00, 09 00 00 00, 02 'a' 'b', 01 'c': 13 bytes.
  std::vector<std::uint8_t> out;
  auto put32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The length starts at 4 and grows by one size byte plus the text of each name. For "ab" and "c"
  // that is 4 + 3 + 2 = 9, which is the size of the whole image less 4 bytes.
  std::uint32_t length = 4;
  for (const auto& n : names) length += 1 + static_cast<std::uint32_t>(n.size());
  put32(static_cast<std::uint32_t>(counter));
  put32(length);
  for (const auto& n : names) {
    // Each name carries its size in one byte with no terminator, so an image built here can hold
    // names of at most 255 bytes.
    out.push_back(static_cast<std::uint8_t>(n.size()));
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// Gives each test a temporary directory, an engine with one session, and that directory opened as
// a database. TearDown closes directory_ and then drops the engine, so a test that closes the
// database itself must open it again and store the new pointer before it ends.
class Directory : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    directory_ = session_->OpenDatabase("Test", dir_.Path());
  }
  void TearDown() override {
    session_->CloseDatabase(directory_);
    engine_.reset();
  }
  std::string LockPath() const { return dir_.File("cairn.lck"); }
  // Creates table files through a second session, leaving no lock file
  // use behind in the fixture's directory.
  void MakeTable(const std::string& name, bool withBlob = false) {
    // The create runs through the fixture's own directory_, which therefore must be open, and it
    // leaves a lock file in use there. Tests that need a particular lock file first make their
    // tables, then close the database, put the file in place and open the database again.
    directory_->CreateTable(SmallTableRequest(name, withBlob));
  }

  TTempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
};

TEST(LockRegions, OffsetsForBothLockBases) {
  struct TCase {
    std::int64_t base, maxRecords;
  };
  // Each pair is a lock base and the highest record number. The bases are the largest unsigned
  // 32-bit and the largest signed 64-bit value, so every offset is counted downwards from the base
  // and the sums have to be done in 64 bits.
  for (TCase c : {TCase{4'294'967'295LL, 200'000'000LL},
                  TCase{9'223'372'036'854'775'807LL, 1'000'000'000LL}}) {
    SCOPED_TRACE(c.base);
    TLockRegions r(c.base, c.maxRecords);
    const std::int64_t L = c.base;
    // R is the lowest byte of the transaction region. In the lock file the 65535 access bytes lie
    // directly below L, the 4096 transaction bytes below those, and the table regions run down
    // from R, 65535 bytes for each slot.
    const std::int64_t R = L - 65535 - 4096;
    EXPECT_EQ(r.LockFileAccess(), (TLockRange{L - 65535, 65535}));
    EXPECT_EQ(r.TransactionBytes(), (TLockRange{L - 65535 - 4096, 4096}));
    // Slots count downwards: slot n has its byte at L - 65535 - n. Slot 1 is thus the top byte of
    // the transaction region, and slot 4096 is the byte at which the region starts.
    EXPECT_EQ(r.TransactionByte(1), (TLockRange{L - 65536, 1}));
    EXPECT_EQ(r.TransactionByte(4096), (TLockRange{L - 65535 - 4096, 1}));
    EXPECT_EQ(r.TableAccess(1), (TLockRange{R - 65535, 65535}));
    EXPECT_EQ(r.TableAccess(3), (TLockRange{R - 3 * 65535, 65535}));
    // The region for all tables is 4096 slots of 65535 bytes, 268,431,360 in total, and it ends
    // where the transaction bytes begin.
    EXPECT_EQ(r.AllTables(), (TLockRange{R - 4096LL * 65535, 268'431'360}));
    EXPECT_EQ(r.Record(7), (TLockRange{L - 7, 1}));
    // The table lock spans L - maxRecords to L - 1, exactly the bytes of records 1 to maxRecords.
    // A table lock and a record lock held elsewhere therefore collide without any further
    // bookkeeping. The semaphores start one byte below, outside that span.
    EXPECT_EQ(r.TableLock(), (TLockRange{L - c.maxRecords, c.maxRecords}));
    EXPECT_EQ(r.Semaphore(1), (TLockRange{L - c.maxRecords - 1, 1}));
    EXPECT_EQ(r.Semaphore(1024), (TLockRange{L - c.maxRecords - 1024, 1}));
  }
  // The small base, in plain numbers.
  TLockRegions small(4'294'967'295LL, 200'000'000LL);
  // Worked through: 4,294,967,295 - 65,535 - 4,096 gives R = 4,294,897,664. Taking off 268,431,360
  // gives the start of all tables, and taking off 65,535 gives the start of slot 1.
  EXPECT_EQ(small.AllTables().Start, 4'026'466'304LL);
  EXPECT_EQ(small.TableAccess(1).Start, 4'294'832'129LL);
}

// True when another open file description holds a lock on the byte.
bool ByteLocked(const std::string& path, std::int64_t offset) {
  // Opening the file anew gives a separate open file description. Locks of this kind belong to the
  // description, not the process, so the engine's locks show up as foreign here although both run
  // in the same process.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  EXPECT_GE(fd, 0) << path;
  // The zero initialisation matters: the open file description commands require l_pid to be 0.
  struct flock fl {};
  // The probe asks for a read lock, so only an exclusive lock on the byte conflicts with it. A
  // byte under a shared lock would be reported as free.
  fl.l_type = F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  EXPECT_EQ(::fcntl(fd, F_OFD_GETLK, &fl), 0);
  ::close(fd);
  // F_OFD_GETLK takes no lock. It sets l_type to F_UNLCK when the request could be granted, and
  // otherwise overwrites the structure with the lock that stands in the way.
  return fl.l_type != F_UNLCK;
}

// The locks land on the bytes the regions name, with either lock base.
TEST(LockRegions, LocksSitAtTheirOffsets) {
  for (bool large : {false, true}) {
    SCOPED_TRACE(large);
    TTempDir dir;
    auto engine = QuickEngine(large);
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", dir.Path());
    directory->CreateTable(SmallTableRequest("Alpha"));
    directory->CreateTable(SmallTableRequest("Beta"));
    // A name gets its slot at its first shared open, not when the table is created. Opening Alpha
    // once first puts it at slot 1 and Beta at slot 2, which gives the checks below a neighbour on
    // the side of slot 1.
    directory->CloseTable(directory->OpenTable("Alpha", false));
    TDataTable* table = directory->OpenTable("Beta", false);
    const std::int32_t s = table->LockSlot()->Slot();
    ASSERT_EQ(s, 2);
    const TLockRegions r(large ? 9'223'372'036'854'775'807LL : 4'294'967'295LL,
                         large ? 1'000'000'000LL : 200'000'000LL);
    const std::string lockFile = dir.File("cairn.lck");
    const std::string dataFile = dir.File("Beta.dat");

    // A write outside a transaction takes the table's transaction byte and all 65535 bytes of its
    // access region. The first and last bytes are probed, then the bytes just outside: Start - 1
    // belongs to slot 3, Start + 65535 to slot 1.
    table->BeginWrite();
    EXPECT_TRUE(ByteLocked(lockFile, r.TransactionByte(s).Start));
    EXPECT_FALSE(ByteLocked(lockFile, r.TransactionByte(1).Start));
    EXPECT_TRUE(ByteLocked(lockFile, r.TableAccess(s).Start));
    EXPECT_TRUE(ByteLocked(lockFile, r.TableAccess(s).Start + 65534));
    EXPECT_FALSE(ByteLocked(lockFile, r.TableAccess(s).Start - 1));
    EXPECT_FALSE(ByteLocked(lockFile, r.TableAccess(s).Start + 65535));
    table->EndWrite();
    EXPECT_FALSE(ByteLocked(lockFile, r.TransactionByte(s).Start));

    table->BeginRead();
    // A reader locks one byte somewhere in the region, and locks it exclusively, or ByteLocked
    // would not see it. Readers on different bytes do not disturb each other, while a writer needs
    // the whole region and so collides with each of them. The last byte, at Start + 65534, is not
    // used by readers.
    std::int64_t byte = table->LockSlot()->ReadByte();
    EXPECT_GE(byte, r.TableAccess(s).Start);
    EXPECT_LT(byte, r.TableAccess(s).Start + 65534);
    EXPECT_TRUE(ByteLocked(lockFile, byte));
    table->EndRead();
    EXPECT_FALSE(ByteLocked(lockFile, byte));

    table->LockRecord(9);
    // Ending the read directly after the record lock shows that the two are independent: the read
    // lock lives in cairn.lck, the record's byte in Beta.dat, and the latter has to stay locked.
    table->EndRead();
    EXPECT_TRUE(ByteLocked(dataFile, r.Record(9).Start));
    EXPECT_FALSE(ByteLocked(dataFile, r.Record(10).Start));
    table->UnlockRecord(9);
    table->LockTable();
    // The start of the range and the byte of record 1 are its two ends, L - maxRecords and L - 1.
    // Semaphore 1 sits just below the start and has to stay free.
    EXPECT_TRUE(ByteLocked(dataFile, r.TableLock().Start));
    EXPECT_TRUE(ByteLocked(dataFile, r.Record(1).Start));
    EXPECT_FALSE(ByteLocked(dataFile, r.Semaphore(1).Start));
    table->UnlockTable();
    EXPECT_TRUE(table->LockSemaphore(3));
    EXPECT_TRUE(ByteLocked(dataFile, r.Semaphore(3).Start));
    EXPECT_FALSE(ByteLocked(dataFile, r.Semaphore(2).Start));

    // A transaction started without table names covers the whole database, so all 4096 transaction
    // bytes are taken. The offsets probed are those of slot 4096 (the start) and slot 1 (start +
    // 4095).
    directory->StartTransaction();
    EXPECT_TRUE(ByteLocked(lockFile, r.TransactionBytes().Start));
    EXPECT_TRUE(ByteLocked(lockFile, r.TransactionBytes().Start + 4095));
    directory->Commit();
    EXPECT_FALSE(ByteLocked(lockFile, r.TransactionBytes().Start));
    directory->CloseTable(table);
    // Semaphore 3 was never unlocked and was still held through the transaction; closing the table
    // is what releases it.
    EXPECT_FALSE(ByteLocked(dataFile, r.Semaphore(3).Start));
    session.CloseDatabase(directory);
  }
}

TEST(LockRetry, CountMeansOneMoreAttempt) {
  for (std::uint32_t count : {0u, 1u, 5u}) {
    int attempts = 0;
    // The count is the number of repeats after the first try: 0 still makes one attempt, and 5
    // makes six. When all fail, the result is false and nothing is thrown.
    EXPECT_FALSE(RetryLock(TLockRetry{count, 0}, [&] {
      ++attempts;
      return false;
    }));
    EXPECT_EQ(attempts, static_cast<int>(count) + 1);
  }
  int attempts = 0;
  // Six attempts would be allowed, but the action succeeds on the third and must not be called
  // again.
  EXPECT_TRUE(RetryLock(TLockRetry{5, 0}, [&] { return ++attempts == 3; }));
  EXPECT_EQ(attempts, 3);
}

TEST(LockFile, CounterWrapsToOne) {
  EXPECT_EQ(TDataDirectoryLocks::NextCounter(1), 2);
  // The largest signed 32-bit value is followed by 1, so the counter neither turns negative nor
  // passes through 0.
  EXPECT_EQ(TDataDirectoryLocks::NextCounter(2'147'483'647), 1);
  EXPECT_EQ(TDataDirectoryLocks::Encode(5, {"ab", "c"}), LockImage(5, {"ab", "c"}));
}

TEST_F(Directory, NamingADatabaseLeavesNoLockFile) {
  EXPECT_FALSE(std::filesystem::exists(LockPath()));
  EXPECT_TRUE(directory_->TableNames().empty());
}

TEST_F(Directory, LockFileIsBuiltFromTheTablesPresent) {
  MakeTable("Zulu");
  MakeTable("alpha");
  // The create above opened the lock file already: start from a fresh one.
  session_->CloseDatabase(directory_);
  std::filesystem::remove(LockPath());
  directory_ = session_->OpenDatabase("Test", dir_.Path());
  TDataTable* table = directory_->OpenTable("ZULU", false);
  // Alpha comes before Zulu, so the order ignores case; by byte value 'Z' would sort first. The
  // name is written as the file on disk spells it, not as the "ZULU" passed to the open. A newly
  // built lock file has counter 1.
  EXPECT_EQ(ReadBytes(LockPath()), LockImage(1, {"alpha", "Zulu"}));
  ASSERT_NE(table->LockSlot(), nullptr);
  EXPECT_EQ(table->LockSlot()->Slot(), 2);
  directory_->CloseTable(table);
}

TEST_F(Directory, ThirdTableTakesSlotThreeAndRaisesTheCounter) {
  MakeTable("Alpha");
  MakeTable("Beta");
  MakeTable("Gamma");
  session_->CloseDatabase(directory_);
  // The prepared file lacks Gamma, so the open has to append it and raise the counter from 41 to
  // 42. The existing names keep their places, since a slot is simply a position in this list.
  WriteBytes(LockPath(), LockImage(41, {"Alpha", "Beta"}));
  directory_ = session_->OpenDatabase("Test", dir_.Path());
  TDataTable* gamma = directory_->OpenTable("gamma.dat", false);
  EXPECT_EQ(gamma->LockSlot()->Slot(), 3);
  // An appended name is stored in the caller's spelling without the extension: "gamma" from
  // "gamma.dat", although the table was made as "Gamma".
  EXPECT_EQ(ReadBytes(LockPath()), LockImage(42, {"Alpha", "Beta", "gamma"}));
  TDataTable* alpha = directory_->OpenTable("ALPHA", false);
  EXPECT_EQ(alpha->LockSlot()->Slot(), 1);
  // Alpha is found in the list whatever its case, so this open writes nothing and the counter
  // stays at 42.
  EXPECT_EQ(ReadBytes(LockPath()), LockImage(42, {"Alpha", "Beta", "gamma"}));
  directory_->CloseTable(gamma);
  directory_->CloseTable(alpha);
}

TEST_F(Directory, CounterWrapsInTheFile) {
  MakeTable("Alpha");
  session_->CloseDatabase(directory_);
  // The counter is at its maximum and the list is empty, so adding Alpha is the one change that
  // makes it wrap to 1.
  WriteBytes(LockPath(), LockImage(2'147'483'647, {}));
  directory_ = session_->OpenDatabase("Test", dir_.Path());
  directory_->CloseTable(directory_->OpenTable("Alpha", false));
  EXPECT_EQ(ReadBytes(LockPath()), LockImage(1, {"Alpha"}));
}

TEST_F(Directory, SlotsSeenByAnotherSessionKeepTheirPlace) {
  MakeTable("One");
  MakeTable("Two");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  TDataTable* two = second->OpenTable("Two", false);
  TDataTable* one = directory_->OpenTable("One", false);
  // Whoever asked first, both sessions agree on the slot of each name.
  TDataTable* twoHere = directory_->OpenTable("Two", false);
  // Two was opened by the other session first, so this session has to take the slot recorded for
  // the name and not number tables by its own order of opening.
  EXPECT_EQ(twoHere->LockSlot()->Slot(), two->LockSlot()->Slot());
  EXPECT_NE(one->LockSlot()->Slot(), two->LockSlot()->Slot());
  directory_->CloseTable(one);
  directory_->CloseTable(twoHere);
  second->CloseTable(two);
  other.CloseDatabase(second);
}

TEST_F(Directory, FullLockFileRefusesNewNamesOnly) {
  MakeTable("T0005");
  MakeTable("Other");
  session_->CloseDatabase(directory_);
  std::vector<std::string> names;
  // The names run from T0000 to T4095 and fill all 4096 slots. T0005 is among them at index 5,
  // hence slot 6; Other is not and finds no room.
  for (int i = 0; i < 4096; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "T%04d", i);
    names.push_back(name);
  }
  WriteBytes(LockPath(), LockImage(9, names));
  directory_ = session_->OpenDatabase("Test", dir_.Path());
  TDataTable* listed = directory_->OpenTable("t0005", false);
  EXPECT_EQ(listed->LockSlot()->Slot(), 6);
  EXPECT_EQ(CodeOf([&] { directory_->OpenTable("Other", false); }), CAIRN_DATABASEFULL);
  // The refused open must not leave a half-opened table object in the directory's list.
  EXPECT_EQ(directory_->FindTable("Other"), nullptr);
  // An exclusive open needs no slot.
  directory_->CloseTable(directory_->OpenTable("Other", true));
  directory_->CloseTable(listed);
  // Neither the refused open nor the exclusive one may touch the file: the counter is still 9 and
  // the list is the same.
  EXPECT_EQ(ReadBytes(LockPath()), LockImage(9, names));
}

TEST_F(Directory, ReadOnlyLockFileTurnsLockingOff) {
  MakeTable("Alpha");
  session_->CloseDatabase(directory_);
  ::chmod(LockPath().c_str(), 0444);
  directory_ = session_->OpenDatabase("Test", dir_.Path());
  EXPECT_TRUE(directory_->LockingDisabled());
  TDataTable* table = directory_->OpenTable("Alpha", false);
  // No writer may work without locks: the table is only read.
  EXPECT_TRUE(table->OpenWithoutLocks());
  EXPECT_TRUE(table->ReadOnly());
  // Without locking, both calls return false instead of throwing, and EndWrite is accepted as
  // well, so callers can keep their usual begin and end pairs on such a table.
  EXPECT_FALSE(table->BeginRead());
  EXPECT_FALSE(table->BeginWrite());
  table->EndWrite();
  directory_->CloseTable(table);
  // Operations that change the set of tables are refused outright when locking is off. The last
  // check confirms that the refused delete and rename left Alpha in place.
  EXPECT_EQ(CodeOf([&] { MakeTable("Beta"); }), CAIRN_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("Alpha"); }), CAIRN_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->RenameTable("Alpha", "Gamma"); }), CAIRN_OSEACCES);
  EXPECT_TRUE(directory_->TableExists("Alpha"));
}

// A read-only directory without a lock file (the child gives up root, for
// whom no directory is read-only).
TEST_F(Directory, ReadOnlyDirectoryWithoutLockFile) {
  MakeTable("Alpha");
  session_->CloseDatabase(directory_);
  // The close has made the pointer invalid, and it is not set again until the child has finished.
  directory_ = nullptr;
  std::filesystem::remove(LockPath());
  ::chmod(dir_.Path().c_str(), 0555);
  // The files are made readable for everyone, since the child may run under another user id and
  // still has to open the table.
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path()))
    ::chmod(e.path().c_str(), 0644);
  std::string path = dir_.Path();
  // The child builds its own engine and reports through its exit code, because expectations that
  // fail there would not reach the parent. Codes 10 to 14 each name the step that failed, and 0
  // means all of them passed.
  pid_t child = Spawn([path] {
    // The group has to be changed first: once the user id is given up, the process no longer has
    // the right to change its group. A process not running as root skips both calls.
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) return 10;
    auto engine = QuickEngine();
    TDataSession& session = QuickSession(*engine);
    TDataDirectory* directory = session.OpenDatabase("Test", path);
    if (!directory->LockingDisabled()) return 11;
    TDataTable* table = directory->OpenTable("alpha", false);
    if (!table->ReadOnly() || !table->OpenWithoutLocks()) return 12;
    directory->CloseTable(table);
    if (CodeOf([&] { directory->CreateTable(SmallTableRequest("Beta")); }) != CAIRN_OSEACCES)
      return 13;
    if (std::filesystem::exists(path + "/cairn.lck")) return 14;
    session.CloseDatabase(directory);
    return 0;
  });
  EXPECT_EQ(WaitExit(child), 0);
  // TearDown closes directory_, so a valid database has to stand there again.
  directory_ = session_->OpenDatabase("Test", dir_.Path());
}

TEST_F(Directory, NamesIgnoreCaseAndTheDataExtension) {
  MakeTable("VhfQsos");
  MakeTable("Second", true);
  std::vector<std::string> names = directory_->TableNames();
  // The names come back sorted, without extension and in the spelling used at creation, although
  // lookups ignore case.
  EXPECT_EQ(names, (std::vector<std::string>{"Second", "VhfQsos"}));
  EXPECT_TRUE(directory_->TableExists("vhfqsos.DAT"));
  // Blanks around a name are ignored, and of the extensions tried here only the data file's is
  // dropped: "vhfqsos.idx" matches no table.
  EXPECT_TRUE(directory_->TableExists(" VHFQSOS "));
  EXPECT_FALSE(directory_->TableExists("vhfqsos.idx"));
  TDataTable* a = directory_->OpenTable("vhfqsos.dat", false);
  TDataTable* b = directory_->OpenTable("VHFQSOS", false);
  // A second open in the same session returns the same object and raises its use count, so it
  // takes two closes to remove it from the directory. A third close finds no such table and fails.
  EXPECT_EQ(a, b);
  EXPECT_EQ(b->UseCount(), 2);
  directory_->CloseTable(a);
  directory_->CloseTable(b);
  EXPECT_TRUE(directory_->Tables().empty());
  EXPECT_EQ(CodeOf([&] { directory_->CloseTable(a); }), CAIRN_OSENOENT);

  std::string unique = directory_->UniqueTableName();
  EXPECT_EQ(unique.substr(unique.size() - 4), ".dat");
  // The name is only proposed and no table is made for it. Once a table takes it, the next call
  // has to return a different one.
  EXPECT_FALSE(directory_->TableExists(unique));
  MakeTable(unique);
  EXPECT_NE(directory_->UniqueTableName(), unique);
}

TEST_F(Directory, SharingRulesOfOneSession) {
  MakeTable("Alpha");
  TDataTable* shared = directory_->OpenTable("Alpha", false);
  // Within one session, a table open shared cannot also be opened exclusively, and one open
  // exclusively cannot be opened again in either mode.
  EXPECT_EQ(CodeOf([&] { directory_->OpenTable("Alpha", true); }), CAIRN_OSEACCES);
  directory_->CloseTable(shared);
  TDataTable* exclusive = directory_->OpenTable("Alpha", true);
  EXPECT_TRUE(exclusive->Exclusive());
  // An exclusive open has no slot in the lock file, so code that uses LockSlot() has to expect
  // null here.
  EXPECT_EQ(exclusive->LockSlot(), nullptr);
  EXPECT_EQ(CodeOf([&] { directory_->OpenTable("Alpha", false); }), CAIRN_OSEACCES);
  EXPECT_EQ(CodeOf([&] { directory_->OpenTable("Alpha", true); }), CAIRN_OSEACCES);
  // Another session of the process meets the file's exclusive open.
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  EXPECT_EQ(CodeOf([&] { second->OpenTable("Alpha", false); }), CAIRN_OSEACCES);
  EXPECT_EQ(CodeOf([&] { second->DeleteTable("Alpha"); }), CAIRN_OSEACCES);
  directory_->CloseTable(exclusive);
  other.CloseDatabase(second);
}

TEST_F(Directory, DeleteAndRename) {
  MakeTable("Alpha", true);
  MakeTable("Beta");
  // Journals stand beside the tables (as a writer killed in a change leaves
  // them) and beside no table at all.
  for (const char* f : {"Alpha.jnl", "Beta.jnl", "Gamma.jnl"}) std::ofstream(dir_.File(f)) << f;
  // The target name is compared without case or extension, so "beta.dat" meets Beta. The refusal
  // must leave Alpha unmoved, as the rename that follows depends on it.
  EXPECT_EQ(CodeOf([&] { directory_->RenameTable("Alpha", "beta.dat"); }), CAIRN_TABLEEXISTS);
  directory_->RenameTable("alpha", "Gamma");
  for (const char* f : {"Gamma.dat", "Gamma.idx", "Gamma.blb", "Gamma.jnl"})
    EXPECT_TRUE(std::filesystem::exists(dir_.File(f))) << f;
  for (const char* f : {"Alpha.dat", "Alpha.idx", "Alpha.blb", "Alpha.jnl"})
    EXPECT_FALSE(std::filesystem::exists(dir_.File(f))) << f;
  {
    // The table's own journal moved with it; the stray one under the new
    // name is gone.
    std::ifstream moved(dir_.File("Gamma.jnl"));
    std::string text;
    moved >> text;
    // Each journal was filled with its own file name, so the text shows which one now stands at
    // Gamma.jnl: the one that came from Alpha.
    EXPECT_EQ(text, "Alpha.jnl");
  }
  TDataTable* gamma = directory_->OpenTable("gamma", false);
  EXPECT_NE(gamma->Blob(), nullptr);
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("Gamma"); }), CAIRN_OSEACCES);
  directory_->CloseTable(gamma);
  directory_->DeleteTable("GAMMA.dat");
  directory_->DeleteTable("Beta");
  EXPECT_TRUE(directory_->TableNames().empty());
  // Only the lock file may remain. This also proves that deleting a table removes its index, BLOB
  // file and journal, not just the data file.
  int left = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.Path())) {
    EXPECT_EQ(e.path().filename(), "cairn.lck");
    ++left;
  }
  EXPECT_EQ(left, 1);
  EXPECT_EQ(CodeOf([&] { directory_->DeleteTable("Beta"); }), CAIRN_OSENOENT);

  // A journal without its table is not taken over by a new table of that
  // name.
  std::ofstream(dir_.File("Delta.jnl")) << "stale";
  MakeTable("Delta");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Delta.jnl")));
}

TEST_F(Directory, CreateChecksInOrder) {
  // Each case changes one valid request and names the error it must produce. "Password before
  // fields" breaks two rules at once, and the expected code shows that the password is checked
  // first.
  struct TCase {
    const char* what;
    std::function<void(TTableCreateRequest&)> change;
    TErrorCode code;
  };
  std::vector<TCase> cases = {
      {"empty password", [](auto& r) { r.Encrypted = true, r.Password = "  "; },
       CAIRN_INVALIDPASSWORD},
      {"long password", [](auto& r) { r.Encrypted = true, r.Password = std::string(129, 'x'); },
       CAIRN_INVALIDPASSWORD},
      {"password before fields", [](auto& r) { r.Encrypted = true, r.Fields.clear(); },
       CAIRN_INVALIDPASSWORD},
      {"locale", [](auto& r) { r.LocaleId = 0x7fff0001; }, CAIRN_CANNOTLOADLDDRV},
      {"no fields", [](auto& r) { r.Fields.clear(); }, CAIRN_FLDLIMIT},
      {"small page", [](auto& r) { r.IndexPageSize = 1016; }, CAIRN_INDEXLIMIT},
      {"large page", [](auto& r) { r.IndexPageSize = 16385; }, CAIRN_INDEXLIMIT},
      {"31 secondaries",
       [](auto& r) {
         // The list is cleared first so that it holds exactly 31 indexes, however many the base
         // request brings.
         r.SecondaryIndexes.clear();
         for (int i = 0; i < 31; ++i)
           r.SecondaryIndexes.push_back(
               {"I" + std::to_string(i), false, false, false, 0, false, {1}, {}});
       },
       CAIRN_INDEXLIMIT},
      {"small block", [](auto& r) { r.BlobBlockSize = 56; }, CAIRN_BLOBLIMIT},
      {"large block", [](auto& r) { r.BlobBlockSize = 65537; }, CAIRN_BLOBLIMIT},
      {"exists", [](auto& r) { r.Name = "Taken"; }, CAIRN_TABLEEXISTS},
  };
  // The last case needs this table. All the others ask for "Fresh", which must still be missing
  // after each refusal.
  MakeTable("Taken");
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.what);
    TTableCreateRequest r = SmallTableRequest("Fresh");
    c.change(r);
    EXPECT_EQ(CodeOf([&] { directory_->CreateTable(r); }), c.code);
    EXPECT_FALSE(directory_->TableExists("Fresh"));
  }
  // Sizes are rounded up to a multiple of 8 before the checks.
  TTableCreateRequest r = SmallTableRequest("Fresh", true);
  // 1017 becomes 1024 and passes, while 1016 is already a multiple of 8 and was refused above. In
  // the same way a block size of 57 becomes 64, and 56 was refused.
  r.IndexPageSize = 1017;
  r.BlobBlockSize = 57;
  directory_->CreateTable(r);
  TDataTable* t = directory_->OpenTable("Fresh", true);
  EXPECT_EQ(t->Data().IndexPageSize(), 1024);
  EXPECT_EQ(t->Data().BlobBlockSize(), 64);
  EXPECT_EQ(t->Index().SecondaryCount(), 1);
  directory_->CloseTable(t);
  // Replacing drops the old content and a BLOB file the new table lacks.
  TTableCreateRequest again = SmallTableRequest("Fresh");
  // The first Fresh had a BLOB file and this request has none, so a replacement that only
  // overwrote the files it needs would leave Fresh.blb behind.
  again.ReplaceExisting = true;
  directory_->CreateTable(again);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Fresh.blb")));
}

TEST_F(Directory, EncryptedTableOpensWithTheSessionsPassword) {
  TTableCreateRequest r = SmallTableRequest("Secret", true);
  r.Encrypted = true;
  // Blanks around the password do not count: the table is created with " hidden " and opens once
  // the session knows "hidden".
  r.Password = " hidden ";
  directory_->CreateTable(r);
  EXPECT_NE(CodeOf([&] { directory_->OpenTable("Secret", false); }), 0);
  // The open that failed for lack of a password must leave no table object behind, or the
  // exclusive open below would be refused.
  EXPECT_TRUE(directory_->Tables().empty());
  session_->AddPassword("hidden");
  TDataTable* t = directory_->OpenTable("Secret", true);
  EXPECT_TRUE(t->Data().Encrypted());
  AddRawRecord(*t, 5);
  directory_->CloseTable(t);
  t = directory_->OpenTable("Secret", false);
  EXPECT_EQ(t->Data().RecordCount(), 1);
  EXPECT_EQ(t->Index().SecondaryCount(), 1);
  EXPECT_NE(t->Blob(), nullptr);
  directory_->CloseTable(t);
}

TEST_F(Directory, FailedIndexDefinitionLeavesNoFiles) {
  TTableCreateRequest r = SmallTableRequest("Broken");
  r.SecondaryIndexes.push_back({"ByCall", false, false, false, 0, false, {1}, {}});  // twice
  // The base request already has an index named ByCall. The failure must take back whatever files
  // were made, or the name would stay occupied by a broken table.
  EXPECT_NE(CodeOf([&] { directory_->CreateTable(r); }), 0);
  EXPECT_FALSE(directory_->TableExists("Broken"));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("Broken.idx")));
}

TEST_F(Directory, MemoryDatabaseIsSharedByTheSessionsOfTheProcess) {
  TDataDirectory* memory = session_->OpenDatabase("memory", "");
  memory->CreateTable(SmallTableRequest("QSOsPerCall"));
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* seen = other.OpenDatabase("Memory", "");
  EXPECT_EQ(seen->TableNames(), std::vector<std::string>{"QSOsPerCall"});
  TDataTable* a = memory->OpenTable("qsospercall", false);
  TDataTable* b = seen->OpenTable("QSOSPERCALL.DAT", false);
  ASSERT_NE(a->LockSlot(), nullptr);
  EXPECT_EQ(a->LockSlot()->Slot(), b->LockSlot()->Slot());
  // The sessions are kept apart by the memory lock file as by a disk one.
  EXPECT_FALSE(a->BeginWrite());
  EXPECT_EQ(CodeOf([&] { b->BeginRead(); }), CAIRN_READLOCK);
  a->EndWrite();
  b->BeginRead();
  b->EndRead();
  memory->CloseTable(a);
  seen->CloseTable(b);
  other.CloseDatabase(seen);
  session_->CloseDatabase(memory);
  // Nothing may have been written to the process's working directory either, where a memory table
  // with an empty path might otherwise land.
  EXPECT_FALSE(std::filesystem::exists("QSOsPerCall.dat"));
  engine_->Stop();
  engine_->Start();
  memory = session_->OpenDatabase("memory", "");
  EXPECT_TRUE(memory->TableNames().empty());
  session_->CloseDatabase(memory);
}

TEST_F(Directory, TwoSessionsMeetTheSameLocks) {
  MakeTable("Alpha");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  TDataTable* mine = directory_->OpenTable("Alpha", false);
  TDataTable* theirs = second->OpenTable("Alpha", false);
  // Each session has its own table object for the same file, so the checks below meet real locks
  // and not shared state within one object.
  ASSERT_NE(mine, theirs);

  // Readers share; a writer waits for both.
  EXPECT_FALSE(mine->BeginRead());
  EXPECT_FALSE(theirs->BeginRead());
  // Mine still holds its own read lock here, and the failed write drops that as well. That is why
  // no EndRead on mine follows, and why the next BeginWrite starts from nothing.
  EXPECT_EQ(CodeOf([&] { mine->BeginWrite(); }), CAIRN_WRITELOCK);
  EXPECT_EQ(mine->LockSlot()->Flags(), 0);  // a failed write lock leaves nothing
  theirs->EndRead();
  mine->BeginWrite();
  EXPECT_EQ(CodeOf([&] { theirs->BeginRead(); }), CAIRN_READLOCK);
  EXPECT_EQ(CodeOf([&] { theirs->BeginWrite(); }), CAIRN_WRITELOCK);
  EXPECT_EQ(theirs->LockSlot()->Flags(), 0);
  mine->EndWrite();
  theirs->BeginRead();
  theirs->EndRead();

  // Record and table locks in the data file.
  EXPECT_FALSE(mine->LockRecord(4));
  EXPECT_EQ(CodeOf([&] { theirs->LockRecord(4); }), CAIRN_RECLOCKFAILED);
  EXPECT_FALSE(theirs->LockSlot()->ReadLocked());  // its read lock went with the failure
  // A single record lock held elsewhere is enough to refuse the table lock, and a table lock in
  // turn refuses every record, because their byte ranges overlap.
  EXPECT_EQ(CodeOf([&] { theirs->LockTable(); }), CAIRN_LOCKED);
  mine->UnlockRecord(4);
  theirs->LockTable();
  EXPECT_EQ(CodeOf([&] { mine->LockRecord(9); }), CAIRN_RECLOCKFAILED);
  theirs->UnlockTable();
  // Semaphores run from 1 to 1024. Unlike record and table locks they report a busy or
  // out-of-range number by returning false, and so does unlocking one that is not held.
  EXPECT_TRUE(mine->LockSemaphore(1024));
  EXPECT_FALSE(theirs->LockSemaphore(1024));
  EXPECT_FALSE(theirs->LockSemaphore(1025));
  EXPECT_FALSE(theirs->LockSemaphore(0));
  EXPECT_TRUE(mine->UnlockSemaphore(1024));
  EXPECT_FALSE(mine->UnlockSemaphore(1024));
  EXPECT_TRUE(theirs->LockSemaphore(1024));

  directory_->CloseTable(mine);
  second->CloseTable(theirs);  // also releases its semaphore
  other.CloseDatabase(second);
}

TEST_F(Directory, ScopedTableLocksReleaseOnEveryPath) {
  MakeTable("Alpha");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  TDataTable* mine = directory_->OpenTable("Alpha", false);
  TDataTable* theirs = second->OpenTable("Alpha", false);
  try {
    TTableWriteLock write(*mine);
    EXPECT_FALSE(write.Changed());
    EXPECT_EQ(CodeOf([&] { TTableReadLock read(*theirs); }), CAIRN_READLOCK);
    // Leaving the block by an exception runs the lock's destructor. The read lock taken on the
    // other object afterwards would fail if the write lock were still there.
    throw std::runtime_error("change failed");
  } catch (const std::runtime_error&) {
  }
  {
    TTableReadLock read(*theirs);  // the write lock went with the exception
    EXPECT_TRUE(theirs->LockSlot()->ReadLocked());
  }
  EXPECT_FALSE(theirs->LockSlot()->ReadLocked());
  {
    TTableWriteLock write(*mine);
    // The lock is given up before the scope ends, so the destructor then has nothing left to
    // release and must not end the write a second time.
    write.Release();
  }
  EXPECT_EQ(mine->LockSlot()->Flags(), 0);
  directory_->CloseTable(mine);
  second->CloseTable(theirs);
  other.CloseDatabase(second);
}

TEST_F(Directory, RecordAndTableLocksOfOneTableObject) {
  MakeTable("Alpha");
  TDataTable* t = directory_->OpenTable("Alpha", false);
  // Record numbers start at 1. The checks that follow show that locks do not nest within one table
  // object: the same record cannot be locked twice, and a table lock is refused while one of its
  // own records is locked.
  EXPECT_EQ(CodeOf([&] { t->LockRecord(0); }), CAIRN_RECLOCKFAILED);
  t->LockRecord(3);
  EXPECT_EQ(CodeOf([&] { t->LockRecord(3); }), CAIRN_RECLOCKFAILED);
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), CAIRN_LOCKED);
  EXPECT_EQ(CodeOf([&] { t->UnlockRecord(5); }), CAIRN_UNLOCKFAILED);
  t->UnlockRecord(3);
  t->LockTable();
  EXPECT_EQ(CodeOf([&] { t->LockTable(); }), CAIRN_LOCKED);
  EXPECT_FALSE(t->LockRecord(3));  // covered by the table lock
  // Under a table lock the call succeeds without recording a lock for record 3, so no UnlockRecord
  // has to follow it.
  EXPECT_FALSE(t->RecordLocked(3));
  t->UnlockTable();
  EXPECT_EQ(CodeOf([&] { t->UnlockTable(); }), CAIRN_UNLOCKFAILED);
  directory_->CloseTable(t);
}

TEST_F(Directory, UnlockInsideATransactionWaitsForTheEnd) {
  MakeTable("Alpha");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  TDataTable* theirs = second->OpenTable("Alpha", false);
  TDataTable* mine = directory_->OpenTable("Alpha", false);
  for (bool commit : {true, false}) {
    directory_->StartTransaction({"Alpha"});
    mine->LockRecord(2);
    // The unlock is only noted: the byte stays locked so that no other session can change the
    // record before the outcome is known. Commit and rollback both carry it out, which is why the
    // loop runs each.
    mine->UnlockRecord(2);
    EXPECT_TRUE(mine->RecordUnlockPending(2));
    EXPECT_EQ(CodeOf([&] { theirs->LockRecord(2); }), CAIRN_RECLOCKFAILED);
    if (commit)
      directory_->Commit();
    else
      directory_->Rollback();
    EXPECT_FALSE(mine->RecordUnlockPending(2));
    theirs->LockRecord(2);
    theirs->UnlockRecord(2);
  }
  directory_->CloseTable(mine);
  second->CloseTable(theirs);
  other.CloseDatabase(second);
}

// In a transaction only the first change takes the table's access region
// (readers of other processes get in between the changes); at the end the
// deferred record locks go, adjacent ones together, and a record still
// locked stays locked.
TEST_F(Directory, TransactionChangesAndDeferredRecordLocks) {
  MakeTable("Alpha");
  TDataTable* t = directory_->OpenTable("Alpha", false);
  const std::int32_t s = t->LockSlot()->Slot();
  const TLockRegions r(4'294'967'295LL, 200'000'000LL);
  const std::string lockFile = dir_.File("cairn.lck");
  const std::string dataFile = dir_.File("Alpha.dat");
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    directory_->StartTransaction({"Alpha"});
    EXPECT_TRUE(ByteLocked(lockFile, r.TransactionByte(s).Start));
    for (int change = 0; change < 3; ++change) {
      EXPECT_FALSE(t->BeginWrite());
      // Only change 0 takes the access region. The transaction byte, held from start to end, is
      // what keeps other writers out during the later changes.
      EXPECT_EQ(ByteLocked(lockFile, r.TableAccess(s).Start), change == 0) << change;
      t->EndWrite();
      EXPECT_FALSE(ByteLocked(lockFile, r.TableAccess(s).Start));
    }
    for (std::uint32_t n : {3u, 4u, 5u, 6u, 7u, 9u, 10u}) t->LockRecord(n);
    // Record 6 is left out on purpose. The pending unlocks then form the runs 3 to 5, 7, and 9 to
    // 10, and releasing them together must not free the 6 that lies between.
    for (std::uint32_t n : {3u, 4u, 5u, 7u, 9u, 10u}) t->UnlockRecord(n);
    for (std::uint32_t n : {3u, 4u, 5u, 6u, 7u, 9u, 10u})
      EXPECT_TRUE(ByteLocked(dataFile, r.Record(n).Start)) << n;
    if (commit)
      directory_->Commit();
    else
      directory_->Rollback();
    EXPECT_FALSE(ByteLocked(lockFile, r.TransactionByte(s).Start));
    for (std::uint32_t n : {3u, 4u, 5u, 7u, 8u, 9u, 10u})
      EXPECT_FALSE(ByteLocked(dataFile, r.Record(n).Start)) << n;
    EXPECT_TRUE(ByteLocked(dataFile, r.Record(6).Start));
    EXPECT_TRUE(t->RecordLocked(6));
    // Record 6 outlived the transaction and has to be released by hand, or locking it again in the
    // second pass would fail.
    t->UnlockRecord(6);
    EXPECT_FALSE(ByteLocked(dataFile, r.Record(6).Start));
    // Every byte can be locked and released one by one again.
    for (std::uint32_t n : {3u, 4u, 5u, 7u, 9u, 10u}) {
      // Success here shows that the object's own records agree with the file: a leftover entry
      // would make LockRecord refuse the number as already locked.
      t->LockRecord(n);
      t->UnlockRecord(n);
    }
  }
  directory_->CloseTable(t);
}

// An append inside a transaction locks the slots after it with one request;
// they count as locked (another table object can lock none of them, nor the
// table) until the end, which releases them all.
TEST_F(Directory, AppendsInATransactionLockTheNextSlotsUntilTheEnd) {
  MakeTable("Alpha");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  TDataTable* theirs = second->OpenTable("Alpha", false);
  TDataTable* t = directory_->OpenTable("Alpha", false);
  const TLockRegions r(4'294'967'295LL, 200'000'000LL);
  const std::string dataFile = dir_.File("Alpha.dat");
  // This is the first slot past the end of the data. No record is actually added, so the number
  // stays the same for both passes.
  const std::uint32_t first = t->Data().LastBufferNumber() + 1;
  for (bool commit : {true, false}) {
    SCOPED_TRACE(commit);
    directory_->StartTransaction({"Alpha"});
    t->LockRecord(first);
    EXPECT_TRUE(t->RecordLocked(first));
    // One request covers 64 slots, from first to first + 63, so first + 64 is the nearest one that
    // must be free.
    for (std::uint32_t n : {first, first + 1, first + 40, first + 63})
      EXPECT_TRUE(ByteLocked(dataFile, r.Record(n).Start)) << n;
    EXPECT_FALSE(ByteLocked(dataFile, r.Record(first + 64).Start));
    EXPECT_EQ(CodeOf([&] { theirs->LockRecord(first + 5); }), CAIRN_RECLOCKFAILED);
    EXPECT_EQ(CodeOf([&] { theirs->LockTable(); }), CAIRN_LOCKED);
    // The next slot's lock is already held: taking it asks nobody.
    EXPECT_FALSE(t->LockRecord(first + 1));
    EXPECT_TRUE(t->RecordLocked(first + 1));
    t->UnlockRecord(first);
    t->UnlockRecord(first + 1);
    if (commit)
      directory_->Commit();
    else
      directory_->Rollback();
    // Slots first + 2 and first + 63 were never asked for by number. They were held only through
    // the one large request and have to go with it.
    for (std::uint32_t n : {first, first + 1, first + 2, first + 63})
      EXPECT_FALSE(ByteLocked(dataFile, r.Record(n).Start)) << n;
    EXPECT_FALSE(t->RecordUnlockPending(first + 2));
    theirs->LockTable();
    theirs->UnlockTable();
  }
  // Outside a transaction an append locks its own slot only.
  t->LockRecord(first);
  EXPECT_FALSE(ByteLocked(dataFile, r.Record(first + 1).Start));
  t->UnlockRecord(first);
  directory_->CloseTable(t);
  second->CloseTable(theirs);
  other.CloseDatabase(second);
}

TEST_F(Directory, FailedTransactionStartLeavesNoLock) {
  MakeTable("Alpha");
  MakeTable("Beta");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  // Slots: Beta 1, Alpha 2.
  second->CloseTable(second->OpenTable("Beta", false));
  second->CloseTable(second->OpenTable("Alpha", false));

  directory_->StartTransaction({"Alpha"});
  // Beta starts first (lower slot) and takes its byte; Alpha's is held.
  EXPECT_EQ(CodeOf([&] { second->StartTransaction({"Alpha", "Beta"}); }), CAIRN_TRANSLOCK);
  EXPECT_FALSE(second->InTransaction());
  // Tables opened for the transaction have to be closed again when it cannot start.
  EXPECT_TRUE(second->Tables().empty());
  // A database-wide start needs every transaction byte.
  EXPECT_EQ(CodeOf([&] { second->StartTransaction(); }), CAIRN_TRANSLOCK);
  directory_->Rollback();
  EXPECT_TRUE(directory_->Tables().empty());

  // Nothing of the failed starts is left: Beta's byte and the whole
  // transaction region are free.
  directory_->StartTransaction({"Beta"});
  // This would have thrown at the start if the failed attempt had kept Beta's byte; the
  // database-wide start after it checks the other 4095 as well.
  directory_->Commit();
  directory_->StartTransaction();
  // The conflict works the other way round too: a database-wide transaction holds every byte, so
  // one restricted to a single table cannot begin.
  EXPECT_EQ(CodeOf([&] { second->StartTransaction({"Beta"}); }), CAIRN_TRANSLOCK);
  directory_->Commit();
  second->StartTransaction();
  second->Rollback();
  other.CloseDatabase(second);
}

TEST_F(Directory, CommitWritesAndRollbackDiscards) {
  MakeTable("Alpha");
  TDataSession& other = QuickSession(*engine_);
  TDataDirectory* second = other.OpenDatabase("Test", dir_.Path());
  TDataTable* reader = second->OpenTable("Alpha", false);
  TDataTable* t = directory_->OpenTable("Alpha", false);

  for (bool restricted : {true, false}) {
    SCOPED_TRACE(restricted);
    // The first pass starts from 0 records and the second from the 1 committed by the first, so
    // the expectations are relative to this value.
    std::int32_t before = t->Data().RecordCount();
    if (restricted)
      directory_->StartTransaction({"Alpha"});
    else
      directory_->StartTransaction();
    t->BeginWrite();
    AddRawRecord(*t, 7);
    // Even with both headers forced, a flush inside a transaction stays in the session's buffers,
    // which is why the rollback below can still drop the record.
    t->Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    t->EndWrite();
    directory_->Rollback();
    EXPECT_EQ(t->Data().RecordCount(), before);
    // False tells the reader that the table has not changed since it last looked, so the
    // rolled-back record left no trace in the file.
    EXPECT_FALSE(reader->BeginRead());
    reader->EndRead();

    if (restricted)
      directory_->StartTransaction({"Alpha"});
    else
      directory_->StartTransaction();
    t->BeginWrite();
    std::uint32_t slot = AddRawRecord(*t, 8);
    t->Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    t->EndWrite();
    // Nothing reaches the file before the commit.
    EXPECT_FALSE(reader->BeginRead());
    reader->EndRead();
    directory_->Commit();
    // True means that the committed change was noticed, and the count read next already includes
    // the new record.
    EXPECT_TRUE(reader->BeginRead());
    EXPECT_EQ(reader->Data().RecordCount(), before + 1);
    // The search begins after slot - 1, so finding slot itself shows that the record is active at
    // the place AddRawRecord reported.
    EXPECT_EQ(reader->Data().NextActiveSlot(slot - 1), slot);
    reader->EndRead();
  }
  directory_->CloseTable(t);
  second->CloseTable(reader);
  other.CloseDatabase(second);
}

TEST_F(Directory, TablesOpenedForATransactionCloseAtItsEnd) {
  MakeTable("Alpha");
  MakeTable("Beta");
  directory_->StartTransaction({"Alpha", "Beta"});
  EXPECT_EQ(directory_->Tables().size(), 2u);
  TDataTable* alpha = directory_->FindTable("alpha");
  // A table opened by the transaction itself has no user, so its count is 0 and it closes at the
  // end unless someone opens it in the meantime.
  EXPECT_EQ(alpha->UseCount(), 0);
  // Reopened inside the transaction, it is used and stays.
  EXPECT_EQ(directory_->OpenTable("Alpha", false), alpha);
  directory_->Commit();
  // Beta was never opened by a caller and is gone, while Alpha now has one user and needs the
  // explicit close.
  EXPECT_EQ(directory_->Tables().size(), 1u);
  directory_->CloseTable(alpha);
  EXPECT_TRUE(directory_->Tables().empty());
}

}  // namespace
}  // namespace cairn::testing
