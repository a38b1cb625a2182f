/*
 * Checks the engine object that holds settings, signature, limits, sessions and replaceable hooks,
 * along with default stop words, character sets and temporary names. Start is the turning point:
 * it derives the limits from the settings, collects the custom functions and freezes the
 * configuration until Stop, which also empties the file registry and the function list. The engine
 * owns the sessions it creates and ignores pointers it does not know. Compression and encryption
 * use the built-in code unless a hook replaces it. Sessions, compression and encryption are used
 * here on engines that were never started.
 */
#include "db/engine/data_engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "db/base/text_index_defaults.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/temp_names.h"

namespace cairn {
namespace {

TEST(DataEngine, DefaultsAndSignatureDigest) {
  TDataEngine engine;
  const TEngineSettings& s = engine.Settings();
  EXPECT_EQ(s.TableDataExtension, ".dat");
  EXPECT_EQ(s.TableIndexExtension, ".idx");
  EXPECT_EQ(s.TableBlobExtension, ".blb");
  EXPECT_EQ(s.TableDataBackupExtension, ".dbk");
  EXPECT_EQ(s.TableIndexBackupExtension, ".ibk");
  EXPECT_EQ(s.TableBlobBackupExtension, ".bbk");
  EXPECT_EQ(s.TableDataUpgradeExtension, ".dup");
  EXPECT_EQ(s.TableIndexUpgradeExtension, ".iup");
  EXPECT_EQ(s.TableBlobUpgradeExtension, ".bup");
  EXPECT_EQ(s.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(s.MaxTableBlobBufferCount, 8192);
  EXPECT_FALSE(s.LargeFileSupport);
  EXPECT_EQ(s.TableFilterScanThreshhold, 90);
  EXPECT_EQ(s.TableTransLockRetryCount, 32768);
  EXPECT_EQ(engine.EngineSignature(), "CAIRN_SIG");
  EXPECT_EQ(engine.SignatureDigest(), Md5Digest("CAIRN_SIG"));
  EXPECT_FALSE(engine.IsServerEngine());

  // The signature is cut to 255 characters, and the digest follows the stored text: 300 letters
  // give the digest of 255.
  engine.SetEngineSignature(std::string(300, 'S'));
  EXPECT_EQ(engine.EngineSignature().size(), 255u);
  EXPECT_EQ(engine.SignatureDigest(), Md5Digest(std::string(255, 'S')));
}

TEST(DataEngine, StartFixesTheLimitsUntilStop) {
  TDataEngine engine;
  TEngineSettings settings = engine.Settings();
  settings.LargeFileSupport = true;
  // Settings go in before Start, because Start turns them into limits: LargeFileSupport alone
  // decides between the figures checked here and those after the restart.
  engine.SetSettings(settings);
  engine.Start();
  EXPECT_TRUE(engine.Started());
  EXPECT_EQ(engine.Limits().MaxFileSize, 128'000'000'000LL);
  EXPECT_EQ(engine.Limits().MaxRecords, 1'000'000'000LL);
  // With large files the lock base is 2^63 - 1; without them it is 2^32 - 1.
  EXPECT_EQ(engine.Limits().LockBase, 9'223'372'036'854'775'807LL);
  EXPECT_EQ(engine.Limits().SemaphoresPerTable, 1024);
  // Settings cannot change under a started engine.
  settings.LargeFileSupport = false;
  EXPECT_THROW(engine.SetSettings(settings), std::logic_error);
  EXPECT_THROW(engine.SetEngineSignature("X"), std::logic_error);
  // Stop lifts the freeze, and the next Start computes the limits anew from the changed settings.
  engine.Stop();
  engine.SetSettings(settings);
  engine.Start();
  EXPECT_EQ(engine.Limits().MaxFileSize, 4'000'000'000LL);
  EXPECT_EQ(engine.Limits().LockBase, 4'294'967'295LL);
}

TEST(DataEngine, StopFreesEveryRegisteredFileAndSoTheMemoryTables) {
  TDataEngine engine;
  engine.Start();
  TBaseFile* file = nullptr;
  // A positive handle means success, so the sign is checked before the cast to unsigned below.
  std::int32_t handle =
      engine.FileRegistry().Create("Temp/QSOsPerCall.dat", true, false, false, file);
  ASSERT_GT(handle, 0);
  ASSERT_EQ(engine.FileRegistry().Close(file, true, static_cast<std::uint32_t>(handle)), 0);
  // Closing the handle does not remove an in-memory file: it stays registered until Stop drops it,
  // and its contents would be lost then.
  EXPECT_TRUE(engine.FileRegistry().FileExists("Temp/QSOsPerCall.dat", true));
  engine.Stop();
  EXPECT_FALSE(engine.FileRegistry().FileExists("Temp/QSOsPerCall.dat", true));
  EXPECT_TRUE(engine.FileRegistry().ListedNames(true).empty());
}

TEST(DataEngine, SessionsAreCreatedAndFreed) {
  TDataEngine engine;
  TDataSession* a = engine.CreateSession();
  TDataSession* b = engine.CreateSession();
  EXPECT_EQ(engine.Sessions(), (std::vector<TDataSession*>{a, b}));
  EXPECT_EQ(&a->Engine(), &engine);
  engine.FreeSession(a);
  // The pointer dangles by now, so it may be compared with the engine's list but not read through.
  engine.FreeSession(a);  // unknown now: ignored
  // Built on the stack and not by CreateSession, so the engine must not delete it.
  TDataSession stranger(engine);
  engine.FreeSession(&stranger);  // never registered: ignored
  EXPECT_EQ(engine.Sessions(), (std::vector<TDataSession*>{b}));
  b->OpenDatabase("", "/tmp");
  // The engine destroys b, and its open database, when it goes.
}

// Four threads make and free 50 sessions each while also using one common session. Afterwards only
// the common session may be left, with no database open.
TEST(DataEngine, ThreadsCreateAndFreeSessionsSideBySide) {
  TDataEngine engine;
  TDataSession* shared = engine.CreateSession();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&engine, shared, t] {
      for (int i = 0; i < 50; ++i) {
        TDataSession* own = engine.CreateSession();
        // Left open on purpose: freeing the session has to deal with its open database.
        own->OpenDatabase("", "/data/" + std::to_string(t));
        // Several threads may also open and close through one session.
        TDataDirectory* directory = shared->OpenDatabase("", "/data/shared");
        // Each open is matched by one close, so the shared directory's reference count returns to
        // zero whatever the interleaving.
        shared->CloseDatabase(directory);
        engine.FreeSession(own);
      }
    });
  // Joined before the checks, so the lists are read while no thread changes them.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(engine.Sessions(), std::vector<TDataSession*>{shared});
  EXPECT_TRUE(shared->OpenDatabases().empty());
}

TEST(DataEngine, CompressionUsesZlibOrTheHook) {
  TDataEngine engine;
  std::string data(10000, 'x');
  std::string packed = engine.Compress(data, 9);
  EXPECT_LT(packed.size(), data.size());
  EXPECT_EQ(engine.Uncompress(packed), data);
  try {
    engine.Uncompress("not a zlib stream");
    // Reached only if nothing was thrown; without it a missing error would pass unnoticed.
    FAIL() << "no error";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_UNCOMPRESS);
  }

  TCompressionHooks hooks;
  // A hook that returns false makes Compress raise CAIRN_COMPRESS. No table takes part, so the
  // error's table name stays empty.
  hooks.Compress = [](void*, const std::uint8_t*, std::size_t, int, std::string&) { return false; };
  engine.SetCompressionHooks(hooks);
  try {
    engine.Compress(data, 1);
    FAIL() << "no error";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_COMPRESS);
    EXPECT_EQ(e.ContextTable(), "");
  }
  // The unset half stays built-in.
  EXPECT_EQ(engine.Uncompress(packed), data);
}

TEST(DataEngine, BuiltInCipherIsBlowfishCbcKeyedWithTheBytes) {
  TDataEngine engine;
  TDigest key = Md5Digest("secret");
  // Twenty bytes are two whole 8-byte blocks and 4 left over, so bytes 16 to 19 are not
  // enciphered.
  std::uint8_t buffer[20], expected[20];
  for (int i = 0; i < 20; ++i) buffer[i] = expected[i] = static_cast<std::uint8_t>(i);
  auto context = engine.CryptoInit(key);
  engine.EncryptBuffer(*context, buffer, 20);
  TBlowfishCbc(key).EncryptBuffer(expected, 20);
  EXPECT_TRUE(std::equal(buffer, buffer + 20, expected));
  EXPECT_EQ(buffer[19], 19);  // the part after the last whole block stays plain
  // Each buffer starts afresh: the same input enciphers the same way twice.
  std::uint8_t again[20];
  for (int i = 0; i < 20; ++i) again[i] = static_cast<std::uint8_t>(i);
  // The context is the one used above. If the chaining value carried over from the first buffer,
  // this result would differ from the expected bytes.
  engine.EncryptBuffer(*context, again, 20);
  EXPECT_TRUE(std::equal(again, again + 20, expected));
  engine.DecryptBuffer(*context, buffer, 20);
  for (int i = 0; i < 20; ++i) EXPECT_EQ(buffer[i], i);
}

// Counts the hook calls. The address of state serves as the cipher state that Init returns, and
// the value 42 lets the block hook confirm that it was handed that same pointer.
struct TCipherLog {
  int inits = 0, blocks = 0, resets = 0, frees = 0;
  int state = 42;
};

TEST(DataEngine, CipherHookWorksInWholeBlocksAndResetsAfterEachBuffer) {
  TDataEngine engine;
  TCipherLog log;
  TCryptoHooks hooks;
  hooks.Context = &log;
  hooks.Init = [](void* c, const std::uint8_t*, std::size_t) -> void* {
    auto* l = static_cast<TCipherLog*>(c);
    ++l->inits;
    return &l->state;
  };
  hooks.EncryptBlock = [](void* c, void* state, std::uint8_t block[8]) {
    EXPECT_EQ(*static_cast<int*>(state), 42);
    ++static_cast<TCipherLog*>(c)->blocks;
    block[0] ^= 0xFF;
  };
  // Flipping the bits with XOR undoes itself, so one function serves both directions.
  hooks.DecryptBlock = hooks.EncryptBlock;
  hooks.Reset = [](void* c, void*) { ++static_cast<TCipherLog*>(c)->resets; };
  hooks.Free = [](void* c, void*) { ++static_cast<TCipherLog*>(c)->frees; };
  engine.SetCryptoHooks(hooks);
  {
    // The context lives only inside these braces; its destruction calls the Free hook, which is
    // counted afterwards.
    auto context = engine.CryptoInit(Md5Digest("k"));
    std::uint8_t buffer[23] = {};
    // 23 bytes make two blocks and 7 left over: bytes 0 and 8 turn from 0 to 0xFF, while byte 16
    // keeps its 0. Reset runs once per buffer, not per block.
    engine.EncryptBuffer(*context, buffer, 23);
    EXPECT_EQ(log.blocks, 2);
    EXPECT_EQ(log.resets, 1);
    EXPECT_EQ(buffer[0], 0xFF);
    EXPECT_EQ(buffer[8], 0xFF);
    EXPECT_EQ(buffer[16], 0);  // trailing part
  }
  EXPECT_EQ(log.inits, 1);
  EXPECT_EQ(log.frees, 1);

  // A null state from Init counts as failure, and CryptoInit throws.
  hooks.Init = [](void*, const std::uint8_t*, std::size_t) -> void* { return nullptr; };
  engine.SetCryptoHooks(hooks);
  EXPECT_THROW(engine.CryptoInit(Md5Digest("k")), EDatabaseError);
}

TEST(DataEngine, CustomFunctionDefinitionsAreTakenAtStart) {
  TDataEngine engine;
  TCustomFunctionHooks hooks;
  // Static, so the lambda can count without a capture; set to zero separately so that a repeated
  // run starts afresh.
  static int asked = 0;
  asked = 0;
  hooks.Definitions = [](void*) {
    ++asked;
    return std::vector<TCustomFunctionDef>{{"Twice", 6, 0, {{6, 0}}}};
  };
  engine.SetCustomFunctionHooks(hooks);
  // Installing the hook does not call it; the list is filled by Start.
  EXPECT_TRUE(engine.CustomFunctions().empty());
  engine.Start();
  EXPECT_EQ(asked, 1);
  ASSERT_EQ(engine.CustomFunctions().size(), 1u);
  EXPECT_EQ(engine.CustomFunctions()[0].Name, "Twice");
  engine.Stop();
  EXPECT_TRUE(engine.CustomFunctions().empty());

  // A list of 1024 definitions makes Start throw, and the engine must then still count as stopped.
  hooks.Definitions = [](void*) { return std::vector<TCustomFunctionDef>(1024); };
  engine.SetCustomFunctionHooks(hooks);
  EXPECT_THROW(engine.Start(), EDatabaseError);
  EXPECT_FALSE(engine.Started());
}

TEST(TextIndexDefaults, StopWordsAndCharacterSets) {
  const auto& words = DefaultTextIndexStopWords();
  EXPECT_EQ(words.size(), 22u);
  EXPECT_EQ(words.front(), "A");
  EXPECT_EQ(words.back(), "WILL");
  EXPECT_NE(std::find(words.begin(), words.end(), "WHICH"), words.end());

  const TCharSet& space = DefaultTextIndexSpaceChars();
  // The sum follows the ranges probed below: 1 to 32, '*' to '/', ':' to '>', then the backslash
  // and the backquote.
  EXPECT_EQ(space.count(), 32u + 6u + 5u + 2u);
  for (int c : std::initializer_list<int>{1, ' ', '*', '/', ':', '>', '\\', '`'})
    EXPECT_TRUE(space.test(c)) << c;
  for (int c : std::initializer_list<int>{0, '!', '0', '?', '@', 'A', '_', 127})
    EXPECT_FALSE(space.test(c)) << c;

  const TCharSet& include = DefaultTextIndexIncludeChars();
  // Upper and lower case letters, digits, the underscore, and 128 to 254, which is 127 characters;
  // 127 and 255 lie just outside.
  EXPECT_EQ(include.count(), 26u + 26u + 10u + 1u + 127u);
  for (int c : std::initializer_list<int>{'A', 'z', '0', '9', '_', 128, 254})
    EXPECT_TRUE(include.test(c)) << c;
  for (int c : std::initializer_list<int>{' ', '-', '@', '[', 127, 255})
    EXPECT_FALSE(include.test(c)) << c;
}

TEST(TemporaryNames, FirstFiveDigitsOfTheThreadThenACounter) {
  EXPECT_EQ(TemporaryName("/db/", 4712, 0, ".dat"), "/db/47120.dat");
  EXPECT_EQ(TemporaryName("/db/", 4712, 1, ".dat"), "/db/47121.dat");
  // Digits past the fifth are dropped: 1234567 gives 12345, and counter 12 follows it. A minus
  // sign is dropped as well, as the next case shows.
  EXPECT_EQ(TemporaryName("", 1234567, 12, ""), "1234512");
  EXPECT_EQ(TemporaryName("", -98765432, 65535, ".x"), "9876565535.x");
  EXPECT_GT(CurrentThreadNumber(), 0);
}

TEST(TemporaryNames, TwoRequestsInOneDirectoryGetCounters0And1) {
  std::set<std::string> taken;
  auto isTaken = [&](const std::string& name) { return taken.count(name) > 0; };
  std::string first = UniqueTemporaryName("/db/", ".dat", isTaken);
  // The name must be marked as taken, or the second request would find counter 0 free again.
  taken.insert(first);
  std::string second = UniqueTemporaryName("/db/", ".dat", isTaken);
  std::string prefix = "/db/" + std::to_string(CurrentThreadNumber()).substr(0, 5);
  EXPECT_EQ(first, prefix + "0.dat");
  EXPECT_EQ(second, prefix + "1.dat");

  try {
    // With every name taken the counter runs through to 65535, and the error names that last
    // candidate.
    UniqueTemporaryName("/db/", ".dat", [](const std::string&) { return true; });
    FAIL() << "no error";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_TABLEEXISTS);
    EXPECT_EQ(e.ContextTable(), prefix + "65535.dat");
  }
}

}  // namespace
}  // namespace cairn
