// Engine files: memory files, the registry's sharing rules, names without
// regard to case, temporary and read-only files, and byte-range locks
// between handles of one process and between processes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "db/base/errors.h"
#include "db/storage/engine_file.h"
#include "db/storage/engine_limits.h"
#include "db/storage/file_names.h"
#include "db/storage/file_registry.h"
#include "db/storage/memory_file.h"
#include "support/engine_errors.h"
#include "temp_dir.h"

namespace cairn {

using test::CodeOf;
namespace {

using testing::TTempDir;

// Runs `child` in a forked process and returns its exit status (0-255).
int RunInChild(const std::function<int()>& child) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child reports only through its exit status, since a gtest failure recorded there never
    // reaches the parent. Bodies therefore return 0 for success and a different small number for
    // each check that failed.
    int rc = 99;
    try {
      rc = child();
    } catch (...) {
      // An exception must not unwind into the child's copy of the test runner, which would go on
      // with the remaining tests. Callers expect 0, so 98 fails them.
      rc = 98;
    }
    ::_exit(rc);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A child ended by a signal has no exit status; -1 lies outside 0-255 and so cannot be taken for
  // one.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(MemoryFile, GrowsInWholeChunksAndReadsStopAtSize) {
  TFileRegistry registry;
  TEngineFile file(registry, "\\Memory\\t.dat", true);
  file.Create();
  std::vector<std::uint8_t> data(100, 0xAB);
  {
    // WriteBlock takes no offset and writes where SeekTo left the position, so the section spans
    // both calls.
    TEngineFileSection section(file);
    file.SeekTo(70'000);
    file.WriteBlock(data.data(), 100);
  }
  EXPECT_EQ(file.FileSize(), 70'100);
  std::vector<std::string> names = registry.ListedNames(true);
  ASSERT_EQ(names.size(), 1u);
  // The listed name has forward slashes although the file was created with backslashes; its case
  // is kept.
  EXPECT_EQ(names[0], "/Memory/t.dat");

  // Bytes before the written range read as zero; a read past the end is empty.
  std::vector<std::uint8_t> back(200, 0xFF);
  file.SeekTo(69'950);
  // With the third argument true a short read returns its count: the file ends at 70,100, so
  // 70,100 - 69,950 = 150 of the 200 bytes asked for.
  EXPECT_EQ(file.ReadBlock(back.data(), 200, true), 150);
  // Bytes 69,950 to 69,999 were never written. They fill back[0] to back[49], and the written 0xAB
  // bytes begin at back[50].
  EXPECT_EQ(back[0], 0);
  EXPECT_EQ(back[49], 0);
  EXPECT_EQ(back[50], 0xAB);
  EXPECT_EQ(back[149], 0xAB);
  file.SeekTo(80'000);
  EXPECT_EQ(file.ReadBlock(back.data(), 10, true), 0);
  // Without the third argument the same shortage is raised as an error instead of being returned
  // as a count.
  EXPECT_EQ(CodeOf([&] { file.ReadBlock(back.data(), 10); }), CAIRN_READERR);
}

TEST(MemoryFile, CapacityIsWholeChunks) {
  TMemoryFile file;
  std::int32_t h = file.CreateEmpty();
  ASSERT_EQ(h, 1);
  std::uint8_t byte = 7;
  file.Seek(h, 0, 70'000);
  EXPECT_EQ(file.Write(h, &byte, 1), 1);
  // 70,001 bytes do not fit in one chunk of 65,536, so two are allocated: 2 x 65,536 = 131,072.
  EXPECT_EQ(file.Capacity(), 131'072);
  EXPECT_EQ(file.GetSize(), 70'001);
  // Cutting at 10 keeps the capacity; cutting at 0 frees every chunk.
  file.Seek(h, 0, 10);
  // A write of zero bytes sets the end of the file at the current position, so it can cut or
  // extend the file, and no buffer is needed.
  file.Write(h, nullptr, 0);
  EXPECT_EQ(file.GetSize(), 10);
  EXPECT_EQ(file.Capacity(), 131'072);
  file.Seek(h, 0, 70'000);
  std::uint8_t read = 1;
  // Position 70,000 still lies within the capacity but past the size of 10. Reads must stop at the
  // size, or bytes that were cut off would come back.
  EXPECT_EQ(file.Read(h, &read, 1), 0);
  file.Seek(h, 0, 0);
  file.Write(h, nullptr, 0);
  EXPECT_EQ(file.Capacity(), 0);
  // Setting the end beyond the data extends the file with zeros.
  file.Seek(h, 0, 100'000);
  file.Write(h, nullptr, 0);
  EXPECT_EQ(file.GetSize(), 100'000);
  EXPECT_EQ(file.Capacity(), 131'072);
  file.Seek(h, 0, 99'999);
  // The last byte of the extended file is readable. The variable started at 1, so a zero in it
  // must have come from the file.
  EXPECT_EQ(file.Read(h, &read, 1), 1);
  EXPECT_EQ(read, 0);
}

TEST(MemoryFile, ContentSurvivesCloseAndDeleteWhileOpenIsRefused) {
  TFileRegistry registry;
  {
    // The registry, not the handle, keeps a memory file alive: this handle is gone at the end of
    // the block, yet the content can be opened again by name.
    TEngineFile file(registry, "Memory/Keep.dat", true);
    file.Create();
    file.WriteBlock("hello", 5);
  }  // closed
  TEngineFile again(registry, "memory\\KEEP.DAT", true);
  again.Open();
  // Six zeroed bytes leave a terminator after the five that are read, as EXPECT_STREQ needs.
  char text[6] = {};
  again.ReadBlock(text, 5);
  EXPECT_STREQ(text, "hello");
  // The registry's own calls return a negated error code, whereas the TEngineFile methods raise
  // the error.
  EXPECT_EQ(registry.Delete("Memory/keep.dat", true), -CAIRN_OSEACCES);
  again.Close();
  EXPECT_EQ(registry.Delete("Memory/keep.dat", true), 0);
  EXPECT_FALSE(registry.FileExists("Memory/keep.dat", true));
  TEngineFile gone(registry, "Memory/Keep.dat", true);
  EXPECT_EQ(CodeOf([&] { gone.Open(); }), CAIRN_OSENOENT);
}

TEST(MemoryFile, LocksRefuseOverlapsAndUnlockNeedsTheExactRange) {
  TMemoryFile file;
  EXPECT_TRUE(file.LockRange(10, 100));  // 100..109
  // The count comes before the offset. Byte 109 is the last one held, so this overlaps by one
  // byte, the next request encloses the whole range, and byte 110 is the first free one.
  EXPECT_FALSE(file.LockRange(1, 109));
  EXPECT_FALSE(file.LockRange(200, 0));
  EXPECT_TRUE(file.LockRange(1, 110));
  // A range is released only as it was taken: five bytes of the ten-byte lock are refused and the
  // lock stays whole.
  EXPECT_FALSE(file.UnlockRange(5, 100));
  EXPECT_TRUE(file.UnlockRange(10, 100));
  EXPECT_FALSE(file.UnlockRange(10, 100));
  EXPECT_TRUE(file.LockRange(1, 109));
}

TEST(Registry, ExclusiveOpensRefuseEveryOtherOpenWithoutTouchingTheHolder) {
  TTempDir dir;
  TFileRegistry registry;
  // Disk and memory files must follow the same sharing rules, so each check runs once for either
  // kind.
  for (bool inMemory : {false, true}) {
    std::string name = inMemory ? "Memory/x.dat" : dir.File("x.dat");
    TEngineFile creator(registry, name, inMemory);
    creator.Create();
    creator.WriteBlock("abc", 3);
    creator.Close();

    TEngineFile holder(registry, name, inMemory);
    // The mode is read at Open, so it has to be set before the call.
    holder.Exclusive = true;
    holder.Open();
    TEngineFile other(registry, name, inMemory);
    EXPECT_EQ(CodeOf([&] { other.Open(); }), CAIRN_OSEACCES) << inMemory;
    char text[3];
    // The refused open must leave the holder usable, so its content is read again after the
    // attempt.
    holder.SeekTo(0);
    holder.ReadBlock(text, 3);
    EXPECT_EQ(std::memcmp(text, "abc", 3), 0);
    holder.Close();

    TEngineFile shared(registry, name, inMemory);
    shared.Open();
    TEngineFile wantsAll(registry, name, inMemory);
    // The rule holds in the other order too: an exclusive open fails while a shared one exists.
    wantsAll.Exclusive = true;
    EXPECT_EQ(CodeOf([&] { wantsAll.Open(); }), CAIRN_OSEACCES) << inMemory;
    TEngineFile second(registry, name, inMemory);
    second.Open();  // sharing is fine
    EXPECT_TRUE(second.Opened());
    // Renaming, creating over and deleting an open file are refused.
    EXPECT_EQ(registry.Rename(name, name + "2", inMemory), -CAIRN_OSEACCES);
    EXPECT_EQ(registry.Delete(name, inMemory), -CAIRN_OSEACCES);
    TEngineFile recreate(registry, name, inMemory);
    EXPECT_EQ(CodeOf([&] { recreate.Create(); }), CAIRN_OSEACCES);
  }
}

TEST(Registry, MissingFileRaisesNotFoundWithTheFileName) {
  TTempDir dir;
  TFileRegistry registry;
  TEngineFile file(registry, dir.File("none.dat"));
  try {
    file.Open();
    FAIL() << "no error";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_OSENOENT);
    EXPECT_EQ(e.ContextTable(), dir.File("none.dat"));
  }
}

TEST(Registry, NamesMatchWithoutRegardToCaseAndEitherSeparator) {
  TTempDir dir;
  std::filesystem::create_directory(dir.File("Sub"));
  TFileRegistry registry;
  TEngineFile creator(registry, dir.File("Sub/Table.DAT"));
  creator.Create();
  creator.WriteBlock("x", 1);
  creator.Close();
  // Both the directory and the file name differ in case from those on disk, so each part of the
  // path has to be matched, not just the last.
  std::string other = dir.Path() + "\\sub\\table.dat";
  EXPECT_TRUE(registry.FileExists(other, false));
  EXPECT_EQ(TFileRegistry::FileNameFor(other, false), dir.File("Sub/Table.DAT"));
  TEngineFile a(registry, other);
  a.Open();
  // Blanks around a name are ignored. Both handles then resolve to one file object, which is why a
  // single name is listed.
  TEngineFile b(registry, "  " + dir.File("SUB/TABLE.dat") + " ");
  b.Open();
  EXPECT_EQ(registry.ListedNames(false).size(), 1u);
  a.Close();
  b.Close();
  EXPECT_TRUE(registry.ListedNames(false).empty());  // physical objects are dropped
  // A plain byte comparison would give the opposite result, since 'c' (99) sorts after 'D' (68);
  // with case ignored, c comes before d.
  EXPECT_LT(CompareFileNames("abc", "ABD"), 0);
  EXPECT_EQ(CompareFileNames("C:\\Lib\\A", "c:/lib/a"), 0);
}

TEST(Registry, TemporaryFileDisappearsAtItsLastClose) {
  TTempDir dir;
  TFileRegistry registry;
  std::string name = dir.File("tmp.dat");
  TEngineFile creator(registry, name);
  creator.Temporary = true;
  creator.Create();
  creator.Close();
  EXPECT_FALSE(std::filesystem::exists(name));

  // A temporary memory file goes too; an ordinary one stays.
  TEngineFile mem(registry, "Memory/t.dat", true);
  mem.Temporary = true;
  mem.Create();
  mem.Close();
  EXPECT_FALSE(registry.FileExists("Memory/t.dat", true));
}

TEST(Registry, ReadOnlyAttributeOpensForReadingAndReportsBothFlags) {
  TTempDir dir;
  TFileRegistry registry;
  std::string name = dir.File("ro.dat");
  {
    TEngineFile creator(registry, name);
    creator.Create();
    creator.WriteBlock("data", 4);
  }
  ::chmod(name.c_str(), 0444);
  TEngineFile file(registry, name);
  file.Open();
  // The caller did not ask for a read-only open; Open set the flag itself because of the file's
  // attribute.
  EXPECT_TRUE(file.ReadOnly);
  EXPECT_TRUE(file.ReadOnlyAttribute());
  char text[4];
  file.ReadBlock(text, 4);
  EXPECT_EQ(CodeOf([&] { file.WriteBlock("x", 1); }), CAIRN_WRITEERR);
  file.Close();
  TEngineFile recreate(registry, name);
  EXPECT_EQ(CodeOf([&] { recreate.Create(); }), CAIRN_OSEACCES);
}

TEST(Registry, AReadOnlyOpenRefusesItsOwnWritesOnly) {
  TTempDir dir;
  TFileRegistry registry;
  std::string name = dir.File("shared.dat");
  {
    TEngineFile creator(registry, name);
    creator.Create();
    creator.WriteBlock("abcd", 4);
  }
  TEngineFile reader(registry, name);
  reader.ReadOnly = true;
  reader.Open();
  EXPECT_TRUE(reader.ReadOnly);
  // The attribute describes the file and the flag describes this handle. The file is writable
  // here, so only the flag is set.
  EXPECT_FALSE(reader.ReadOnlyAttribute());
  EXPECT_EQ(CodeOf([&] { reader.WriteBlock("x", 1); }), CAIRN_WRITEERR);
  TEngineFile writer(registry, name);
  writer.Open();  // shares the object opened for reading
  EXPECT_FALSE(writer.ReadOnly);
  writer.SeekTo(0);
  writer.WriteBlock("X", 1);
  char text[4];
  reader.SeekTo(0);
  reader.ReadBlock(text, 4);
  EXPECT_EQ(text[0], 'X');
}

TEST(Registry, RenameAndDeleteThroughTheRegistryAndOnDisk) {
  TTempDir dir;
  TFileRegistry registry;
  TEngineFile file(registry, dir.File("a.dat"));
  file.Create();
  file.Close();
  file.Rename(dir.File("b.dat"));
  EXPECT_TRUE(std::filesystem::exists(dir.File("b.dat")));
  EXPECT_EQ(file.GetFileName(), dir.File("b.dat"));
  EXPECT_EQ(CodeOf([&] { file.Rename(dir.File("missing-dir/c.dat")); }), CAIRN_OSENOENT);
  // The failed rename above must leave the handle's name unchanged, because this call deletes
  // b.dat through it.
  file.Delete();
  EXPECT_FALSE(std::filesystem::exists(dir.File("b.dat")));
  EXPECT_EQ(CodeOf([&] { file.Delete(); }), CAIRN_OSENOENT);

  TEngineFile mem(registry, "Memory/m.dat", true);
  mem.Create();
  mem.Close();
  EXPECT_EQ(registry.Rename("Memory/m.dat", "Memory/N.dat", true), 0);
  EXPECT_TRUE(registry.FileExists("memory/n.DAT", true));
  EXPECT_EQ(registry.Rename("Memory/zz.dat", "Memory/y.dat", true), -CAIRN_OSENOENT);
}

TEST(Registry, UniqueNamesCountUpWhileTaken) {
  TTempDir dir;
  TFileRegistry registry;
  std::string first = registry.UniqueName(dir.Path() + "/", ".dat");
  TEngineFile file(registry, first);
  // A name counts as taken only once its file exists, so the file is created before the second
  // name is requested.
  file.Create();
  std::string second = registry.UniqueName(dir.Path() + "/", ".dat");
  EXPECT_NE(first, second);
  // The last five characters are the counter digit and ".dat"; everything before them must agree
  // between the two names.
  EXPECT_EQ(first.substr(0, first.size() - 5), second.substr(0, second.size() - 5));
  EXPECT_EQ(first.back(), 't');
  EXPECT_EQ(first[first.size() - 5], '0');
  EXPECT_EQ(second[second.size() - 5], '1');
}

TEST(Locks, TwoHandlesOfOneProcessConflict) {
  TTempDir dir;
  TFileRegistry registry;
  std::string name = dir.File("locks.dat");
  TEngineFile creator(registry, name);
  creator.Create();
  creator.Close();
  TEngineLimits limits = EngineLimitsFor(false);

  TEngineFile a(registry, name), b(registry, name);
  a.Open();
  b.Open();
  // Record n is locked through the single byte at LockBase - n, so higher record numbers have
  // lower offsets.
  std::int64_t record5 = limits.LockBase - 5;
  EXPECT_TRUE(a.LockBytes(1, record5));
  EXPECT_FALSE(b.LockBytes(1, record5));
  EXPECT_FALSE(a.LockBytes(1, record5));  // the same handle cannot take it twice either
  // The table lock region covers every record lock.
  EXPECT_FALSE(b.LockBytes(limits.MaxRecords, limits.LockBase - limits.MaxRecords));
  // This is record 6, next to the held byte. The refused table lock spanned offsets LockBase -
  // MaxRecords to LockBase - 1, that is, records MaxRecords down to 1.
  EXPECT_TRUE(b.LockBytes(1, record5 - 1));
  EXPECT_FALSE(b.UnlockBytes(1, record5 - 2));
  EXPECT_TRUE(a.UnlockBytes(1, record5));
  EXPECT_TRUE(b.LockBytes(1, record5));

  // A second registry in the process (a second object of the same file)
  // conflicts as well.
  TFileRegistry otherRegistry;
  TEngineFile c(otherRegistry, name);
  c.Open();
  // Record 5 now belongs to b, which was opened through the other registry.
  EXPECT_FALSE(c.LockBytes(1, record5));
  EXPECT_TRUE(c.LockBytes(1, record5 - 10));
  // Large-file lock offsets work too.
  TEngineLimits large = EngineLimitsFor(true);
  EXPECT_TRUE(a.LockBytes(1, large.LockBase - 1));
  EXPECT_FALSE(c.LockBytes(1, large.LockBase - 1));
}

TEST(Locks, AnUnlockedRunOfRecordBytesIsFreeForEveryoneAndLeavesItsNeighbours) {
  TTempDir dir;
  TFileRegistry registry;
  for (bool inMemory : {false, true}) {
    std::string name = inMemory ? "Memory/run.dat" : dir.File("run.dat");
    TEngineFile creator(registry, name, inMemory);
    creator.Create();
    creator.Close();
    TEngineLimits limits = EngineLimitsFor(false);
    // On disk b is another object of the file, as another session's is.
    TFileRegistry otherRegistry;
    TEngineFile a(registry, name, inMemory);
    TEngineFile b(inMemory ? registry : otherRegistry, name, inMemory);
    a.Open();
    b.Open();
    // Records 10..14 held by a one by one, 9 and 15 by b on either side.
    const std::int64_t first = limits.LockBase - 14;
    // Offsets run against record numbers: first is record 14 and first + 4 is record 10, so first
    // - 1 is record 15 and first + 5 is record 9.
    for (std::int64_t i = 0; i < 5; ++i) ASSERT_TRUE(a.LockBytes(1, first + i));
    ASSERT_TRUE(b.LockBytes(1, first - 1));
    ASSERT_TRUE(b.LockBytes(1, first + 5));
    EXPECT_TRUE(a.UnlockByteRun(5, 1, first)) << name;
    // Unlocking a byte that is not held fails, so five failures show that the run left none of the
    // single locks behind.
    for (std::int64_t i = 0; i < 5; ++i) EXPECT_FALSE(a.UnlockBytes(1, first + i)) << name;
    // The neighbours are still b's.
    EXPECT_FALSE(a.LockBytes(1, first - 1)) << name;
    EXPECT_FALSE(a.LockBytes(1, first + 5)) << name;
    if (!inMemory) {
      EXPECT_EQ(RunInChild([&] {
                  TFileRegistry childRegistry;
                  TEngineFile f(childRegistry, name);
                  f.Open();
                  if (f.LockBytes(1, first - 1) || f.LockBytes(1, first + 5)) return 1;
                  // Locking all five bytes as one range succeeds only if none is still held.
                  // RunInChild waits for the child to end, so this lock is gone before the parent
                  // locks the bytes again.
                  return f.LockBytes(5, first) ? 0 : 2;
                }),
                0);
    }
    // A run with a byte that is not held: the rest is released all the
    // same and the failure reported; b's byte inside it stays b's.
    for (std::int64_t i = 0; i < 5; ++i) ASSERT_TRUE(a.LockBytes(1, first + i));
    // Record 12 becomes a gap in the middle of the run.
    ASSERT_TRUE(a.UnlockBytes(1, first + 2));
    EXPECT_FALSE(a.UnlockByteRun(5, 1, first)) << name;
    EXPECT_TRUE(b.LockBytes(1, first)) << name;
    EXPECT_TRUE(b.LockBytes(1, first + 4)) << name;
    // (Handles of one file object do not tell their locks apart.)
    if (inMemory) continue;
    ASSERT_TRUE(b.LockBytes(1, first + 2));
    // The run covers records 13 to 11, of which a holds none and b holds 12. The call must fail
    // without releasing b's byte.
    EXPECT_FALSE(a.UnlockByteRun(3, 1, first + 1)) << name;
    EXPECT_FALSE(a.LockBytes(1, first + 2)) << name;
  }
}

TEST(Locks, ProcessesConflictOnRangesAndExclusiveOpens) {
  TTempDir dir;
  TFileRegistry registry;
  std::string name = dir.File("shared.dat");
  TEngineFile creator(registry, name);
  creator.Create();
  creator.Close();
  TEngineLimits limits = EngineLimitsFor(false);
  std::int64_t record7 = limits.LockBase - 7;

  TEngineFile holder(registry, name);
  holder.Open();
  ASSERT_TRUE(holder.LockBytes(1, record7));
  // Another process: the held byte is refused, others are free, an exclusive
  // open is refused while this process has the file open.
  int rc = RunInChild([&] {
    // The child opens the file through a registry of its own, so a refusal has to come from locks
    // seen between processes and not from the parent's copied objects.
    TFileRegistry childRegistry;
    TEngineFile f(childRegistry, name);
    f.Open();
    if (f.LockBytes(1, record7)) return 1;
    if (!f.LockBytes(1, record7 - 1)) return 2;
    TFileRegistry third;
    TEngineFile ex(third, name);
    ex.Exclusive = true;
    return CodeOf([&] { ex.Open(); }) == CAIRN_OSEACCES ? 0 : 3;
  });
  EXPECT_EQ(rc, 0);
  // Opens that only read still take locks that exclude each other.
  EXPECT_EQ(RunInChild([&] {
              TFileRegistry childRegistry;
              TEngineFile f(childRegistry, name);
              f.ReadOnly = true;
              f.Open();
              if (!f.LockBytes(1, record7 - 5)) return 1;
              // The grandchild runs while the child still holds the byte, and its result becomes
              // the child's own exit status.
              return RunInChild([&] {
                TFileRegistry grandchild;
                TEngineFile g(grandchild, name);
                g.ReadOnly = true;
                g.Open();
                return g.LockBytes(1, record7 - 5) ? 1 : 0;
              });
            }),
            0);
  ASSERT_TRUE(holder.UnlockBytes(1, record7));
  EXPECT_EQ(RunInChild([&] {
              TFileRegistry childRegistry;
              TEngineFile f(childRegistry, name);
              f.Open();
              return f.LockBytes(1, record7) ? 0 : 1;
            }),
            0);
  // An exclusive open is refused while any other handle has the file open, so the shared holder
  // must close first.
  holder.Close();

  // This process holds the file exclusively: another process cannot open it
  // at all, neither shared nor exclusively nor by creating it anew.
  TEngineFile exclusive(registry, name);
  exclusive.Exclusive = true;
  exclusive.Open();
  EXPECT_EQ(RunInChild([&] {
              TFileRegistry childRegistry;
              TEngineFile f(childRegistry, name);
              if (CodeOf([&] { f.Open(); }) != CAIRN_OSEACCES) return 1;
              // A refused Open leaves the handle closed, so the same object can change its mode
              // and try again.
              f.Exclusive = true;
              if (CodeOf([&] { f.Open(); }) != CAIRN_OSEACCES) return 2;
              if (CodeOf([&] { f.Create(); }) != CAIRN_OSEACCES) return 3;
              return 0;
            }),
            0);
  exclusive.Close();
  EXPECT_EQ(RunInChild([&] {
              TFileRegistry childRegistry;
              TEngineFile f(childRegistry, name);
              f.Exclusive = true;
              // A refusal would raise and end the child with 98, so reaching the return is the
              // check itself.
              f.Open();
              return 0;
            }),
            0);
}

}  // namespace
}  // namespace cairn
