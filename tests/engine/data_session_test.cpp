/*
 * Checks a session: its defaults, its private directory, the databases it has open, its passwords
 * and its password callback. Opening a database normalises the directory text and either returns
 * the session's existing directory object with a higher reference count or makes a new one, so
 * each open needs its own close. In-memory files live in the engine's file registry, which is why
 * separate sessions see the same ones. Removed passwords are set aside and can come back into use.
 */
#include "db/engine/data_session.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/path_text.h"

namespace cairn {
namespace {

// The engine is declared before the session because members are initialised in that order. The
// engine owns the session and frees it at the end of each test, so the reference is never deleted
// here.
class DataSessionTest : public ::testing::Test {
 protected:
  TDataEngine engine_;
  TDataSession& session_ = *engine_.CreateSession();
};

TEST_F(DataSessionTest, Defaults) {
  EXPECT_EQ(session_.ProgressSteps(), 20);
  EXPECT_FALSE(session_.ForceBufferFlush());
  EXPECT_FALSE(session_.StrictChangeDetection());
  EXPECT_EQ(session_.LockRetryCount(), 15);
  EXPECT_EQ(session_.LockWaitTime(), 100);
  EXPECT_EQ(session_.LockProtocol(), lpPessimistic);
  EXPECT_FALSE(session_.IsRemote());
  // Taken from the system at run time, since the temporary directory depends on the environment.
  std::string temp = WithTrailingSeparator(std::filesystem::temp_directory_path().string());
  EXPECT_EQ(session_.PrivateDirectory(), temp);
}

TEST_F(DataSessionTest, ProgressPercentStep) {
  // The step is 100 divided by the number of steps, rounded down: 3 gives 33 and 150 gives 0. Zero
  // steps cannot be divided by and give 100.
  const struct {
    std::uint16_t steps;
    int step;
  } cases[] = {{0, 100}, {20, 5}, {3, 33}, {1, 100}, {100, 1}, {150, 0}};
  for (const auto& c : cases) {
    session_.SetProgressSteps(c.steps);
    EXPECT_EQ(session_.ProgressPercentStep(), c.step) << c.steps;
  }
}

TEST_F(DataSessionTest, PrivateDirectoryRules) {
  // Blanks around the text are trimmed, backslashes become slashes and a closing slash is added; a
  // slash already there is not doubled.
  session_.SetPrivateDirectory("  C:\\Lib\\tmp  ");
  EXPECT_EQ(session_.StoredPrivateDirectory(), "C:/Lib/tmp/");
  EXPECT_EQ(session_.PrivateDirectory(), "C:/Lib/tmp/");
  session_.SetPrivateDirectory("/data/tmp/");
  EXPECT_EQ(session_.PrivateDirectory(), "/data/tmp/");
  // A blank text is stored as empty and then means the current directory, not the temporary
  // directory a new session starts with.
  session_.SetPrivateDirectory("   ");
  EXPECT_EQ(session_.StoredPrivateDirectory(), "");
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(session_.PrivateDirectory(), std::string(cwd) + "/");
}

TEST_F(DataSessionTest, SameDirectoryIgnoringCaseSeparatorAndBlanksIsOneObject) {
  TDataDirectory* first = session_.OpenDatabase("", "C:\\Lib");
  // The trailing blank goes first, then the separators are unified, and the comparison ignores
  // case. The object keeps the spelling of the first open, "C:/Lib/".
  TDataDirectory* second = session_.OpenDatabase("", "c:\\lib\\ ");
  TDataDirectory* third = session_.OpenDatabase("", " C:/LIB/");
  EXPECT_EQ(first, second);
  EXPECT_EQ(first, third);
  EXPECT_EQ(first->ReferenceCount(), 3);
  EXPECT_EQ(first->Directory(), "C:/Lib/");
  EXPECT_EQ(&first->Session(), &session_);
  session_.CloseDatabase(first);
  session_.CloseDatabase(first);
  // Asserted before first is read again: had two closes already freed the object, the next line
  // would read freed memory.
  ASSERT_EQ(session_.OpenDatabases().size(), 1u);
  EXPECT_EQ(first->ReferenceCount(), 1);
  session_.CloseDatabase(first);
  EXPECT_TRUE(session_.OpenDatabases().empty());
}

TEST_F(DataSessionTest, BlankDirectoryIsTheCurrentDirectory) {
  TDataDirectory* directory = session_.OpenDatabase("", "  ");
  EXPECT_EQ(directory->Directory(), CurrentDirectoryText());
  EXPECT_FALSE(directory->InMemory());
  EXPECT_EQ(session_.OpenDatabase("", ""), directory);
}

TEST_F(DataSessionTest, MemoryDatabase) {
  // The name "memory" in any letter case selects the in-memory database, and its blank directory
  // stays empty instead of becoming the current directory.
  TDataDirectory* memory = session_.OpenDatabase("memory", "");
  EXPECT_TRUE(memory->InMemory());
  EXPECT_EQ(memory->Directory(), "");
  EXPECT_EQ(memory->DatabaseName(), "memory");
  EXPECT_EQ(session_.OpenDatabase("MEMORY", " "), memory);
  EXPECT_EQ(memory->ReferenceCount(), 2);

  TDataDirectory* withText = session_.OpenDatabase("Memory", "Temp");
  EXPECT_EQ(withText->Directory(), "Temp/");
  // A disk database with a directory text like the in-memory one's is
  // another database.
  TDataDirectory* disk = session_.OpenDatabase("", "Temp");
  EXPECT_NE(disk, withText);
  EXPECT_FALSE(disk->InMemory());
  // Three objects for four opens: memory without a text, memory with "Temp/", and the disk
  // directory "Temp/".
  EXPECT_EQ(session_.OpenDatabases().size(), 3u);
}

TEST_F(DataSessionTest, TwoSessionsSeeTheSameMemoryTables) {
  TDataSession& other = *engine_.CreateSession();
  TDataDirectory* mine = session_.OpenDatabase("Memory", "");
  TDataDirectory* theirs = other.OpenDatabase("MEMORY", "");
  EXPECT_NE(mine, theirs);  // each session has its own directory object
  TBaseFile* file = nullptr;
  // The registry key is the directory text followed by the file name. Both directory texts are
  // empty, and the lookup ignores case, so the other session's spelling finds the file.
  std::int32_t handle = engine_.FileRegistry().Create(mine->Directory() + "QSOsPerCall.dat", true,
                                                      false, false, file);
  ASSERT_GT(handle, 0);
  engine_.FileRegistry().Close(file, true, static_cast<std::uint32_t>(handle));
  EXPECT_TRUE(engine_.FileRegistry().FileExists(theirs->Directory() + "qsospercall.dat", true));
}

TEST_F(DataSessionTest, DatabaseNameIsCutTo60Characters) {
  TDataDirectory* directory = session_.OpenDatabase(std::string(80, 'n'), "/somewhere");
  EXPECT_EQ(directory->DatabaseName(), std::string(60, 'n'));
}

TEST_F(DataSessionTest, ClosingAnUnknownDirectoryDoesNothing) {
  TDataDirectory* open = session_.OpenDatabase("", "/x");
  TDataSession& other = *engine_.CreateSession();
  // The directory belongs to session_, so the other session does not find it among its own and
  // leaves its count alone.
  other.CloseDatabase(open);
  other.CloseDatabase(nullptr);
  EXPECT_EQ(open->ReferenceCount(), 1);
  EXPECT_EQ(session_.OpenDatabases().size(), 1u);
}

TEST_F(DataSessionTest, PasswordsAreReused) {
  // An empty password is ignored, and adding one that is already active does not add a second
  // entry.
  session_.AddPassword("");
  EXPECT_TRUE(session_.ActivePasswords().empty());
  session_.AddPassword("Secret");
  session_.AddPassword("Secret");
  ASSERT_EQ(session_.ActivePasswords().size(), 1u);
  // Kept to compare identity later. The object survives removal because it moves to the removed
  // passwords.
  const TPassword* object = session_.ActivePasswords()[0].get();
  EXPECT_EQ(object->Digest(), Md5Digest("Secret"));
  EXPECT_FALSE(session_.HasPassword("secret"));  // case-sensitive

  session_.RemovePassword("Secret");
  EXPECT_FALSE(session_.HasPassword("Secret"));
  EXPECT_EQ(session_.RemovedPasswordCount(), 1u);
  session_.AddPassword("Secret");
  ASSERT_EQ(session_.ActivePasswords().size(), 1u);
  EXPECT_EQ(session_.ActivePasswords()[0].get(), object);  // the removed object came back
  EXPECT_EQ(session_.RemovedPasswordCount(), 0u);

  session_.AddPassword("Other");
  session_.RemoveAllPasswords();
  EXPECT_TRUE(session_.ActivePasswords().empty());
  EXPECT_EQ(session_.RemovedPasswordCount(), 2u);
}

TEST_F(DataSessionTest, PasswordCipherIsKeyedWithTheDigest) {
  session_.AddPassword("Secret");
  const TPassword& password = *session_.ActivePasswords()[0];
  // Sixteen bytes are two whole cipher blocks, so no byte is left plain and the full buffers can
  // be compared.
  std::uint8_t a[16] = {1, 2, 3}, b[16] = {1, 2, 3};
  password.Cipher().EncryptBuffer(a, 16);
  TBlowfishCbc(Md5Digest("Secret")).EncryptBuffer(b, 16);
  EXPECT_TRUE(std::equal(a, a + 16, b));
}

TEST_F(DataSessionTest, PasswordCallbackIsAskedOnlyWhenSwitchedOn) {
  EXPECT_FALSE(session_.AskPassword());
  static int asked = 0;
  asked = 0;
  // The lambda captures nothing; the session reaches it as the context pointer. It returns true
  // only if that pointer is also the session passed in, so a true answer confirms both arguments.
  session_.SetPasswordCallback(
      [](void* context, TDataSession& s) {
        ++asked;
        static_cast<TDataSession*>(context)->AddPassword("FromCallback");
        return &s == context;
      },
      &session_);
  // A callback that is set but not switched on is not called, and the answer is false.
  EXPECT_FALSE(session_.AskPassword());
  EXPECT_EQ(asked, 0);
  session_.SetPasswordCallbackEnabled(true);
  EXPECT_TRUE(session_.AskPassword());
  EXPECT_EQ(asked, 1);
  EXPECT_TRUE(session_.HasPassword("FromCallback"));
}

TEST_F(DataSessionTest, DirectoryWithoutLockingRefusesTransactions) {
  // A directory that does not exist can have no lock file: locking is off.
  TDataDirectory* directory = session_.OpenDatabase("", "/data/lib");
  EXPECT_FALSE(directory->InTransaction());
  try {
    directory->StartTransaction({});
    FAIL() << "no error";
  } catch (const std::exception& e) {
    // The handler catches the general exception type, so ErrorCodeOf has to find the engine's code
    // inside it.
    EXPECT_EQ(ErrorCodeOf(e), CAIRN_OSEACCES);
  }
  EXPECT_FALSE(directory->InTransaction());
  // Outside a transaction there is nothing to commit or roll back.
  directory->Commit(false);
  // Neither call may throw here, and neither may leave the directory in a transaction.
  directory->Rollback();
  EXPECT_FALSE(directory->InTransaction());
}

}  // namespace
}  // namespace cairn
