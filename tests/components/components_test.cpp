/*
 * Exercises the engine, session, database and function-list components through their public calls,
 * then looks through Core() and DataDirectory() at the engine objects beneath to see what arrived
 * there. Activation runs downwards: connecting a database or calling UseDatabase brings up the
 * session, the default session and the engine as needed. The engine component is shared by the
 * tests, so a setting changed in one test is still there in the next unless it is put back.
 * Refusals are checked by exact message text through MessageOf.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "db/components/cairn_database.h"
#include "db/components/cairn_engine.h"
#include "db/components/cairn_messages.h"
#include "db/components/cairn_session.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/path_text.h"
#include "support/engine_errors.h"

namespace cairn {

using test::MessageOf;
namespace {

// The components share one engine component per process: every test starts
// and ends with the engine inactive.
class ComponentsTest : public ::testing::Test {
 protected:
  // The engine must be stopped first because its setters throw while it is active, which would
  // upset tests that begin by changing a setting.
  void SetUp() override {
    CairnEngine().SetActive(false);
    // The process id and the test name keep directories apart when several test processes run at
    // the same time.
    dir_ = std::filesystem::temp_directory_path() /
           ("cairn_components_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Creates dir_ as well as tmp, since missing parents are made too. Tests use dir_ for
    // databases and tmp as a private directory.
    std::filesystem::create_directories(dir_ / "tmp");
  }
  // Runs after the test body has returned, so the local sessions and databases are already
  // destroyed. The engine stops before its working directory is deleted.
  void TearDown() override {
    CairnEngine().SetActive(false);
    std::filesystem::remove_all(dir_);
  }

  // Holds no trailing separator. Engine objects report directories with one, which is why expected
  // values append "/".
  std::filesystem::path dir_;
};

// The program's start-up: the window's session and database, then Connected.
TEST_F(ComponentsTest, ProgramStartUpConnectsTheDatabaseAndActivatesEverything) {
  // The owner is declared before the components it owns. Locals are destroyed in reverse order, so
  // the database goes first, then the session, then the form.
  TCairnComponent form;
  TCairnSession session(&form);
  session.SetName("Session");
  session.SetSessionName("SessionVHFLib");
  session.SetLockRetryCount(15);
  session.SetLockWaitTime(100);
  session.SetProgressSteps(20);
  // The trailing backslash is deliberate input: the engine session is expected to report the same
  // directory ending in "/" instead.
  session.SetPrivateDir((dir_ / "tmp").string() + "\\");
  TCairnDatabase database(&form);
  database.SetName("DatabaseVHFLib");
  database.SetDatabaseName("VHFLib");
  database.SetSessionName("SessionVHFLib");
  database.SetDirectory(dir_.string());

  // Nothing above has activated anything. This one call has to find the session by name and start
  // the engine, the default session and that session before it opens the directory.
  database.SetConnected(true);

  EXPECT_TRUE(CairnEngine().Active());
  EXPECT_TRUE(DefaultSession().Active());
  ASSERT_TRUE(session.Active());
  EXPECT_TRUE(database.Connected());
  EXPECT_EQ(database.Session(), &session);
  // The engine sessions were made for the default session first.
  std::vector<TDataSession*> cores = CairnEngine().Core().Sessions();
  // ASSERT stops the test here if the count is wrong, because the next lines index into the
  // vector.
  ASSERT_EQ(cores.size(), 2u);
  EXPECT_EQ(cores[0], DefaultSession().Core());
  EXPECT_EQ(cores[1], session.Core());
  // The settings reached the engine session.
  EXPECT_EQ(session.Core()->LockRetryCount(), 15);
  EXPECT_EQ(session.Core()->LockWaitTime(), 100);
  EXPECT_EQ(session.Core()->ProgressSteps(), 20);
  EXPECT_EQ(session.Core()->PrivateDirectory(), (dir_ / "tmp").string() + "/");
  ASSERT_NE(database.DataDirectory(), nullptr);
  EXPECT_EQ(database.DataDirectory()->Directory(), dir_.string() + "/");
  EXPECT_EQ(&database.DataDirectory()->Session(), session.Core());

  // Closing the window: disconnect, deactivate the session, stop the engine.
  database.SetConnected(false);
  // Checked while the session is still active, since its engine session is removed by the
  // deactivation that follows.
  EXPECT_TRUE(session.Core()->OpenDatabases().empty());
  session.SetActive(false);
  // Only the default session's engine session is left. It goes when the engine itself stops.
  EXPECT_EQ(CairnEngine().Core().Sessions().size(), 1u);
  CairnEngine().SetActive(false);
  EXPECT_FALSE(DefaultSession().Active());
  EXPECT_TRUE(CairnEngine().Core().Sessions().empty());
}

TEST_F(ComponentsTest, ActivationRunsEngineOnStartupDefaultSessionThenEngineSession) {
  // Declared before the session so that it outlives it, because the shutdown handler writes to it.
  std::vector<std::string> log;
  TCairnSession session;
  session.SetSessionName("Order");
  // The handler sees the engine running but the default session still inactive, so start-up code
  // placed here cannot count on the default session. By the time SetActive returns, both are
  // active.
  session.SetOnStartup([&](TCairnSession& s) {
    log.push_back("startup engine=" + std::to_string(CairnEngine().Active()) +
                  " default=" + std::to_string(DefaultSession().Active()));
    (void)s;
  });
  session.SetOnShutdown([&](TCairnSession&) { log.push_back("shutdown"); });
  session.SetActive(true);
  // Comparing the whole vector also proves that the handler ran exactly once and that no shutdown
  // was logged yet.
  EXPECT_EQ(log, std::vector<std::string>{"startup engine=1 default=0"});
  EXPECT_TRUE(DefaultSession().Active());
  CairnEngine().SetActive(false);  // deactivates the sessions, last registered first
  EXPECT_FALSE(session.Active());
  EXPECT_EQ(log.back(), "shutdown");
}

TEST_F(ComponentsTest, FailedActivationLeavesTheSessionInactive) {
  TCairnSession session;
  EXPECT_EQ(MessageOf([&] { session.SetActive(true); }), "Session name is missing");
  EXPECT_FALSE(session.Active());
  // Accepted because the failed attempt left the session inactive; an active session refuses a
  // change of type. The name is then supplied so that the second failure can only come from the
  // type.
  session.SetSessionType(stRemote);
  session.SetSessionName("Remote");
  EXPECT_EQ(MessageOf([&] { session.SetActive(true); }),
            "Remote sessions are not available in this build");
  EXPECT_FALSE(session.Active());
}

TEST_F(ComponentsTest, SessionNamesAreUniqueIgnoringCase) {
  EXPECT_EQ(DefaultSession().SessionName(), "Default");
  EXPECT_EQ(CairnEngine().Sessions().front(), &DefaultSession());
  TCairnSession second;
  EXPECT_EQ(MessageOf([&] { second.SetSessionName("Default"); }),
            "Session name 'Default' already exists");
  // The comparison ignores case, but the message quotes the text as it was passed in, not the
  // registered spelling.
  EXPECT_EQ(MessageOf([&] { second.SetSessionName("DEFAULT"); }),
            "Session name 'DEFAULT' already exists");
  second.SetSessionName("Second");
  EXPECT_EQ(FindSession("second"), &second);
  EXPECT_EQ(FindSession(""), &DefaultSession());
  // The two lookups differ on an unknown name: FindSession returns null, while SessionByName
  // throws.
  EXPECT_EQ(FindSession("Nobody"), nullptr);
  EXPECT_EQ(MessageOf([] { SessionByName("Nobody"); }), "Session name 'Nobody' is not valid");
  // Name and type are fixed once the session is active, so both setters below must throw, even
  // though stLocal is a valid type.
  second.SetActive(true);
  EXPECT_EQ(MessageOf([&] { second.SetSessionName("Other"); }),
            "Cannot perform this operation on an active session");
  EXPECT_EQ(MessageOf([&] { second.SetSessionType(stLocal); }),
            "Cannot perform this operation on an active session");
}

TEST_F(ComponentsTest, DestroyedSessionLeavesTheRegistry) {
  {
    // The inner block makes the destructor run while the session is still active. It has to remove
    // both the registered name and the engine session.
    TCairnSession temporary;
    temporary.SetSessionName("Passing");
    temporary.SetActive(true);
    EXPECT_EQ(FindSession("Passing"), &temporary);
  }
  EXPECT_EQ(FindSession("Passing"), nullptr);
  EXPECT_EQ(CairnEngine().Core().Sessions().size(), 1u);  // only the default session's
}

TEST_F(ComponentsTest, SessionSettingsReachAnActiveEngineSessionAtOnce) {
  TCairnSession session;
  session.SetSessionName("Settings");
  // A value out of range is ignored, not clamped: 150 leaves the earlier 20 in place, whereas 0 is
  // accepted.
  session.SetProgressSteps(150);
  EXPECT_EQ(session.ProgressSteps(), 20);
  session.SetProgressSteps(0);
  EXPECT_EQ(session.ProgressSteps(), 0);
  session.SetPrivateDir(dir_.string());
  session.SetActive(true);
  // Fetched after activation, because that is what creates the engine session. The settings made
  // earlier on the component must have been handed over by then.
  TDataSession* core = session.Core();
  EXPECT_EQ(core->ProgressSteps(), 0);
  EXPECT_EQ(core->StoredPrivateDirectory(), dir_.string() + "/");

  // The same text changes nothing: a direct change of the engine session
  // stays as it is.
  core->SetPrivateDirectory("/elsewhere");
  session.SetPrivateDir(dir_.string());
  EXPECT_EQ(core->StoredPrivateDirectory(), "/elsewhere/");
  // A different text is passed on at once and replaces the directory that was set directly on the
  // engine session.
  session.SetPrivateDir((dir_ / "tmp").string());
  EXPECT_EQ(core->StoredPrivateDirectory(), (dir_ / "tmp").string() + "/");

  session.SetLockRetryCount(3);
  session.SetLockWaitTime(7);
  session.SetLockProtocol(lpOptimistic);
  session.SetForceBufferFlush(true);
  session.SetStrictChangeDetection(true);
  session.SetProgressSteps(3);
  EXPECT_EQ(core->LockRetryCount(), 3);
  EXPECT_EQ(core->LockWaitTime(), 7);
  EXPECT_EQ(core->LockProtocol(), lpOptimistic);
  EXPECT_TRUE(core->ForceBufferFlush());
  EXPECT_TRUE(core->StrictChangeDetection());
  // The percentage per step is a whole number: 100 divided by 3 steps gives 33.
  EXPECT_EQ(core->ProgressPercentStep(), 33);
}

TEST_F(ComponentsTest, PasswordOperationsNeedAnActiveSession) {
  TCairnSession session;
  session.SetSessionName("Passwords");
  // All three calls must be refused before activation, because passwords are kept in the engine
  // session rather than in the component.
  for (auto action : std::vector<std::function<void()>>{[&] { session.AddPassword("x"); },
                                                        [&] { session.RemovePassword("x"); },
                                                        [&] { session.RemoveAllPasswords(); }})
    EXPECT_EQ(MessageOf(action), "Cannot perform this operation on an inactive session");
  session.SetActive(true);
  session.AddPassword("Secret");
  EXPECT_TRUE(session.Core()->HasPassword("Secret"));
  session.RemovePassword("Secret");
  EXPECT_FALSE(session.Core()->HasPassword("Secret"));
}

TEST_F(ComponentsTest, PasswordHookAsksOnPasswordWithContinueFalseFirst) {
  TCairnSession session;
  session.SetSessionName("Ask");
  session.SetActive(true);
  EXPECT_FALSE(session.Core()->AskPassword());  // no handler, no dialog: give up
  // Starts as true so that finding it false later proves two things: the handler ran, and it
  // received continueOpen as false.
  bool seen = true;
  // The handler answers through the reference. What it leaves in continueOpen becomes the result
  // of AskPassword, and a password it adds is in the engine session when the call returns.
  session.SetOnPassword([&](TCairnSession& sender, bool& continueOpen) {
    seen = continueOpen;
    sender.AddPassword("Given");
    continueOpen = true;
  });
  EXPECT_TRUE(session.Core()->AskPassword());
  EXPECT_FALSE(seen);
  EXPECT_TRUE(session.Core()->HasPassword("Given"));
}

TEST_F(ComponentsTest, EnginePropertiesClampAndNormalise) {
  TCairnEngine& engine = CairnEngine();
  // The settings are saved here and restored at the end because the engine component outlives this
  // test. The checks in between are EXPECTs, so a failed one does not skip the restore.
  TEngineSettings saved = engine.Core().Settings();
  // Sizes and counts below the minimum are raised to it. For example, 1000 becomes 32768 for the
  // index buffer size, and 1 becomes 16 for the data buffer count.
  engine.SetMaxTableIndexBufferSize(1000);
  EXPECT_EQ(engine.MaxTableIndexBufferSize(), 32768);
  engine.SetMaxTableDataBufferSize(1);
  EXPECT_EQ(engine.MaxTableDataBufferSize(), 8192);
  engine.SetMaxTableDataBufferCount(1);
  EXPECT_EQ(engine.MaxTableDataBufferCount(), 16);
  engine.SetMaxTableIndexBufferCount(1);
  EXPECT_EQ(engine.MaxTableIndexBufferCount(), 8);
  engine.SetMaxTableBlobBufferSize(1);
  EXPECT_EQ(engine.MaxTableBlobBufferSize(), 8192);
  engine.SetMaxTableBlobBufferCount(1);
  EXPECT_EQ(engine.MaxTableBlobBufferCount(), 32);
  // A value above the minimum is kept as given: 70000 is not rounded to a multiple of 32768.
  engine.SetMaxTableIndexBufferSize(70000);
  EXPECT_EQ(engine.Core().Settings().MaxTableIndexBufferSize, 70000);
  // The leading dot is added when it is missing. The next case shows that an extension which
  // already has one is left alone.
  engine.SetTableDataExtension("dat");
  EXPECT_EQ(engine.TableDataExtension(), ".dat");
  engine.SetTableBlobUpgradeExtension(".xyz");
  EXPECT_EQ(engine.Core().Settings().TableBlobUpgradeExtension, ".xyz");
  // An out-of-range threshold is not clamped to the nearest limit: 101 results in 90, although 100
  // itself is accepted.
  engine.SetTableFilterScanThreshhold(101);
  EXPECT_EQ(engine.TableFilterScanThreshhold(), 90);
  engine.SetTableFilterScanThreshhold(100);
  EXPECT_EQ(engine.TableFilterScanThreshhold(), 100);
  // The setter takes the value without an error and discards it, so the version reads the same
  // afterwards.
  engine.SetEngineVersion("9.99");
  EXPECT_EQ(engine.EngineVersion(), "4.08");
  engine.Core().SetSettings(saved);
}

TEST_F(ComponentsTest, EngineSignatureIgnoresChangesOfCaseOnly) {
  TCairnEngine& engine = CairnEngine();
  TDigest digest = engine.Core().SignatureDigest();
  // Differs from the current signature only in case, so the stored upper-case spelling stays.
  engine.SetEngineSignature("cairn_sig");
  EXPECT_EQ(engine.EngineSignature(), "CAIRN_SIG");
  engine.SetEngineSignature("OTHER");
  EXPECT_EQ(engine.EngineSignature(), "OTHER");
  EXPECT_NE(engine.Core().SignatureDigest(), digest);
  // Puts the shared engine's signature back for later tests and shows that the digest depends on
  // the signature alone: the same text gives the same digest again.
  engine.SetEngineSignature("CAIRN_SIG");
  EXPECT_EQ(engine.Core().SignatureDigest(), digest);
}

TEST_F(ComponentsTest, EngineSettersRefuseWhileActiveAndLargeFileSupportFixesLimits) {
  TCairnEngine& engine = CairnEngine();
  engine.SetLargeFileSupport(true);
  engine.SetActive(true);
  // The limit is 2^63 - 1 with large file support and 2^32 - 1 without it.
  EXPECT_EQ(engine.Core().Limits().LockBase, 9'223'372'036'854'775'807LL);
  // The refusal does not depend on the value changing: etLocal is already the engine type and is
  // still rejected.
  const std::vector<std::function<void()>> setters = {
      [&] { engine.SetLargeFileSupport(false); },
      [&] { engine.SetMaxTableDataBufferSize(9000); },
      [&] { engine.SetTableDataExtension(".dat"); },
      [&] { engine.SetEngineSignature("X"); },
      [&] { engine.SetTableReadLockRetryCount(1); },
      [&] { engine.SetFilterRecordCounts(false); },
      [&] { engine.SetEngineType(etLocal); },
  };
  for (const auto& setter : setters)
    EXPECT_EQ(MessageOf(setter), "Cannot perform this operation when the engine is active");
  // The engine has to stop before the setting can change, and the limits are read again only after
  // the next start.
  engine.SetActive(false);
  engine.SetLargeFileSupport(false);
  engine.SetActive(true);
  EXPECT_EQ(engine.Core().Limits().LockBase, 4'294'967'295LL);
  EXPECT_EQ(engine.Core().Limits().MaxRecords, 200'000'000LL);
}

TEST_F(ComponentsTest, EngineInstanceRuleAllowsTwoReferences) {
  TCairnEngine* engine = &CairnEngine();
  // Follows the reference count: CairnEngine() stands for one reference, Create makes it two, and
  // a third is refused. Free brings it back to one, the next Create to two, and the last Free to
  // one, so the shared engine survives for the other tests.
  TCairnEngine* second = TCairnEngine::Create();
  EXPECT_EQ(second, engine);
  EXPECT_EQ(MessageOf([] { TCairnEngine::Create(); }), "An engine component already exists");
  second->Free();  // only counts down
  EXPECT_EQ(&CairnEngine(), engine);
  EXPECT_EQ(TCairnEngine::Create(), engine);
  engine->Free();
}

TEST_F(ComponentsTest, DatabaseNamesAndDirectories) {
  TCairnSession session;
  session.SetSessionName("Names");
  // A database owned by a session takes over that session's name at once, without a call to
  // SetSessionName.
  TCairnDatabase database(&session);
  EXPECT_EQ(database.SessionName(), "Names");
  EXPECT_EQ(database.Session(), &session);
  EXPECT_EQ(database.EngineVersion(), "4.08");
  // A colon or either kind of slash makes a name invalid, so names cannot be mistaken for paths.
  // The message shows the name with forward slashes, so lib\x is reported as lib/x.
  for (const char* bad : {"C:Lib", "lib\\x", "lib/x"})
    EXPECT_EQ(MessageOf([&] { database.SetDatabaseName(bad); }),
              FormatMessage(SDatabaseNameInvalid, ToForwardSlashes(bad)));
  database.SetDatabaseName("VHFLib");
  EXPECT_EQ(database.DatabaseName(), "VHFLib");
  // The component converts the separators but adds no trailing slash, unlike the directory object
  // of a connected database.
  database.SetDirectory("C:\\Lib\\Logs");
  EXPECT_EQ(database.Directory(), "C:/Lib/Logs");

  TCairnDatabase twin(&session);
  EXPECT_EQ(MessageOf([&] { twin.SetDatabaseName("vhflib"); }),
            "Database name 'vhflib' already exists");
  // Two databases in one session may carry the same name only when both are marked as shared, so
  // the flag is set on each before the name is tried again.
  database.SetHandleShared(true);
  twin.SetHandleShared(true);
  twin.SetDatabaseName("vhflib");  // both share: allowed
  EXPECT_EQ(twin.DatabaseName(), "vhflib");
}

TEST_F(ComponentsTest, DatabaseConnectingRules) {
  TCairnSession session;
  session.SetSessionName("Connecting");
  TCairnDatabase database(&session);
  EXPECT_EQ(MessageOf([&] { database.SetConnected(true); }), "Database name is missing");
  database.SetDatabaseName("Lib");
  // The setter accepts an unknown session name. The error appears only on connecting, when the
  // name is looked up.
  database.SetSessionName("NoSuchSession");
  EXPECT_EQ(MessageOf([&] { database.SetConnected(true); }),
            "Session name 'NoSuchSession' is not valid");
  database.SetSessionName("Connecting");
  database.SetDirectory(dir_.string());
  int beforeConnect = 0;
  database.SetBeforeConnect([&](TCairnDatabase&) { ++beforeConnect; });
  database.Open();
  EXPECT_EQ(beforeConnect, 1);
  // Name, directory and session together determine the open connection, so none of them may change
  // until it is closed.
  for (auto action : std::vector<std::function<void()>>{
           [&] { database.SetDatabaseName("Other"); }, [&] { database.SetDirectory("/other"); },
           [&] { database.SetSessionName("Default"); }})
    EXPECT_EQ(MessageOf(action), "Cannot perform this operation on an open database");
  database.SetDirectory(dir_.string());  // unchanged: allowed
  database.Close();
  EXPECT_FALSE(database.Connected());
  EXPECT_TRUE(session.Core()->OpenDatabases().empty());
}

TEST_F(ComponentsTest, TransactionCallsReachTheDirectory) {
  TCairnSession session;
  session.SetSessionName("Transactions");
  TCairnDatabase database(&session);
  database.SetDatabaseName("Lib");
  database.SetDirectory(dir_.string());
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }),
            "Cannot perform this operation on a closed database");
  // On a closed database Commit and Rollback complain about the missing transaction, whereas
  // StartTransaction complains that the database is closed.
  EXPECT_EQ(MessageOf([&] { database.Commit(); }), "Database 'Lib' has no active transaction");
  EXPECT_EQ(MessageOf([&] { database.Rollback(); }), "Database 'Lib' has no active transaction");
  database.Open();
  EXPECT_FALSE(database.InTransaction());
  database.StartTransaction();
  EXPECT_TRUE(database.InTransaction());
  EXPECT_EQ(MessageOf([&] { database.StartTransaction(); }),
            "Database 'Lib' already has an active transaction");
  database.Commit();
  EXPECT_FALSE(database.InTransaction());
  // Starting again right after Commit shows that the first transaction was fully ended; Rollback
  // must do the same.
  database.StartTransaction();
  database.Rollback();
  EXPECT_FALSE(database.InTransaction());
}

TEST_F(ComponentsTest, UseDatabaseMakesTemporaryDatabasesAndReleasesThem) {
  TCairnSession session;
  session.SetSessionName("Use");
  // The temporary database inherits this as its KeepConnection, which decides whether the last
  // release frees it.
  session.SetKeepConnections(false);
  std::string path = dir_.string() + "\\";
  TCairnDatabase* database = session.UseDatabase(path, nullptr);
  EXPECT_TRUE(session.Active());
  ASSERT_NE(database, nullptr);
  EXPECT_TRUE(database->Temporary());
  EXPECT_TRUE(database->Connected());
  EXPECT_EQ(database->DatabaseName(), dir_.string() + "/");
  EXPECT_EQ(database->Directory(), dir_.string() + "/");
  EXPECT_FALSE(database->KeepConnection());
  EXPECT_EQ(database->UseCount(), 1);
  // The backslash path and the slash path normalise to the same name, so the existing database is
  // returned and its use count goes from 1 to 2 instead of a second one being made.
  EXPECT_EQ(session.UseDatabase(dir_.string() + "/", nullptr), database);
  EXPECT_EQ(database->UseCount(), 2);
  session.ReleaseDatabase(database);
  EXPECT_EQ(session.Databases().size(), 1u);
  session.ReleaseDatabase(database);  // last use, no KeepConnection: freed
  // The database pointer is dangling from here on, so the remaining checks go through the session.
  EXPECT_TRUE(session.Databases().empty());
  EXPECT_TRUE(session.Core()->OpenDatabases().empty());
}

TEST_F(ComponentsTest, UseDatabasePrefersASharedDatabaseOfTheRequestersOwner) {
  TCairnSession session;
  session.SetSessionName("Prefer");
  TCairnComponent formA, formB;
  TCairnComponent requester(&formB);
  TCairnDatabase onA(&formA), onB(&formB);
  for (TCairnDatabase* d : {&onA, &onB}) {
    d->SetSessionName("Prefer");
    // Sharing must be on before the name is set, or the second "Lib" in this session would be
    // refused as a duplicate.
    d->SetHandleShared(true);
    d->SetDatabaseName("Lib");
    d->SetDirectory(dir_.string());
  }
  // The requester belongs to formB, so onB wins although onA was made first. The lookup ignores
  // case.
  EXPECT_EQ(session.UseDatabase("lib", &requester), &onB);
  EXPECT_EQ(session.UseDatabase("lib", nullptr), &onA);  // no owner: the first by name
  EXPECT_EQ(onB.UseCount(), 1);

  // Without KeepConnection the last release disconnects a database the
  // session did not make (it is not freed).
  onB.SetKeepConnection(false);
  session.ReleaseDatabase(&onB);
  EXPECT_FALSE(onB.Connected());
  EXPECT_EQ(onB.UseCount(), 0);
  session.ReleaseDatabase(&onB);  // not below zero
  EXPECT_EQ(onB.UseCount(), 0);
}

TEST_F(ComponentsTest, UseDatabaseFindsTheMemoryDatabase) {
  TCairnSession session;
  session.SetSessionName("MemoryUse");
  TCairnDatabase* memory = session.UseDatabase("\\Memory\\", nullptr);
  ASSERT_NE(memory->DataDirectory(), nullptr);
  EXPECT_TRUE(memory->DataDirectory()->InMemory());
  EXPECT_EQ(memory->DataDirectory()->Directory(), "");
  EXPECT_EQ(memory->Directory(), "");  // a Memory name is not a directory
  session.ReleaseDatabase(memory);     // KeepConnections: stays connected
  EXPECT_TRUE(memory->Connected());
  // The pointer must not be used after this, because the session owns the database it made and
  // frees it here.
  session.SetActive(false);  // frees the temporary database
  EXPECT_TRUE(session.Databases().empty());
}

TEST_F(ComponentsTest, KeepConnectionFalseDisconnectsAnUnusedDatabase) {
  TCairnSession session;
  session.SetSessionName("Keep");
  TCairnDatabase database(&session);
  database.SetDatabaseName("Lib");
  database.SetDirectory(dir_.string());
  database.Open();
  // Nothing has requested this database through UseDatabase, so switching KeepConnection off
  // disconnects it at once instead of at a later release.
  database.SetKeepConnection(false);
  EXPECT_FALSE(database.Connected());
}

TEST_F(ComponentsTest, HandleSharedDatabasesShareOneDirectoryObject) {
  TCairnComponent form;
  TCairnSession session(&form);
  session.SetSessionName("Shared");
  TCairnDatabase first(&session), second(&session);
  for (TCairnDatabase* d : {&first, &second}) {
    d->SetHandleShared(true);
    d->SetDatabaseName("Lib");
    d->SetDirectory(dir_.string());
  }
  first.Open();
  second.Open();
  // The second database borrows the directory object that the first one opened, so the engine
  // session lists one open database for the two components.
  EXPECT_TRUE(second.Shared());
  EXPECT_EQ(second.DataDirectory(), first.DataDirectory());
  first.Close();
  // The borrowed directory object stays open for the database that shares it.
  ASSERT_EQ(session.Core()->OpenDatabases().size(), 1u);
  EXPECT_EQ(session.Core()->OpenDatabases()[0], second.DataDirectory());
  // The last user is gone now, so the directory object itself must close.
  second.Close();
  EXPECT_TRUE(session.Core()->OpenDatabases().empty());
}

// A data set that records the order in which a disconnecting database closes its data sets. It
// attaches on construction and detaches in CloseForDisconnect, so close the database while the
// data set is still alive. It holds references only: the database and the log must outlive it.
class RecordingDataSet : public TCairnDataSetLink {
 public:
  RecordingDataSet(TCairnDatabase& database, std::vector<std::string>& log, std::string name)
      : database_(database), log_(log), name_(std::move(name)) {
    database_.AttachDataSet(this);
  }
  void CloseForDisconnect() override {
    log_.push_back(name_);
    // The data set removes itself while the database is still closing its list, so the closing
    // loop has to cope with entries vanishing under it.
    database_.DetachDataSet(this);
  }

 private:
  TCairnDatabase& database_;
  std::vector<std::string>& log_;
  std::string name_;
};

TEST_F(ComponentsTest, DisconnectingClosesDataSetsLastAttachedFirst) {
  std::vector<TDatabaseEvent> events;  // outlives the components that report to it
  TCairnSession session;
  session.SetSessionName("DataSets");
  TCairnDatabase database(&session);
  database.SetDatabaseName("Lib");
  database.SetDirectory(dir_.string());
  // Installed before Open, otherwise deOpened would be missed.
  session.SetDatabaseNotify([&](TDatabaseEvent e, TCairnDatabase&) { events.push_back(e); });
  database.Open();
  std::vector<std::string> closed;
  // Attached in the order a, b, so the expected closing order is b, a.
  RecordingDataSet a(database, closed, "a"), b(database, closed, "b");
  database.Close();
  EXPECT_EQ(closed, (std::vector<std::string>{"b", "a"}));
  EXPECT_TRUE(database.DataSets().empty());
  EXPECT_EQ(events, (std::vector<TDatabaseEvent>{deOpened, deClosing}));
}

TEST_F(ComponentsTest, AutoSessionNamesTheSessionAndItsSiblings) {
  TCairnComponent form;
  TCairnSession session(&form);
  session.SetName("Form1Session");
  TCairnDatabase database(&form);
  // The form has no auto-session yet, so the new database falls back to the default session.
  EXPECT_EQ(database.SessionName(), "Default");
  // The session name is built from the component name and the auto-session number plus one: number
  // 0 gives Form1Session_1. Databases with the same owner are switched to it as well.
  session.SetAutoSessionName(true);
  EXPECT_EQ(session.SessionName(), "Form1Session_1");
  EXPECT_EQ(session.AutoSessionNumber(), 0);
  EXPECT_EQ(database.SessionName(), "Form1Session_1");
  EXPECT_EQ(database.Session(), &session);
  TCairnDatabase later(&form);
  EXPECT_EQ(later.SessionName(), "Form1Session_1");
  EXPECT_EQ(MessageOf([&] { session.SetSessionName("Manual"); }),
            "Cannot perform this operation on the active auto-session");
  // The constructor itself throws: an owner with an auto-session cannot take a second session.
  EXPECT_EQ(MessageOf([&] { TCairnSession another(&form); }), "This auto-session already exists");
  // Renaming the component rebuilds the session name but keeps the number, so the suffix stays _1.
  session.SetName("Renamed");
  EXPECT_EQ(session.SessionName(), "Renamed_1");

  // A second auto-session elsewhere takes the next free number.
  TCairnComponent otherForm;
  TCairnSession other(&otherForm);
  other.SetName("S");
  other.SetAutoSessionName(true);
  EXPECT_EQ(other.SessionName(), "S_2");
  session.SetActive(true);
  EXPECT_EQ(MessageOf([&] { session.SetAutoSessionName(false); }),
            "Cannot perform this operation on an active session");
  // The automatic name can be switched off only while the session is inactive. Afterwards the
  // number reads -1, meaning none is held.
  session.SetActive(false);
  session.SetAutoSessionName(false);
  EXPECT_EQ(session.AutoSessionNumber(), -1);
}

TEST_F(ComponentsTest, AutoSessionMustBeTheOnlySessionOfItsOwner) {
  TCairnComponent form;
  // Both sessions exist before the flag is set, so the refusal comes from the setter, which must
  // also leave the flag off.
  TCairnSession first(&form), second(&form);
  first.SetName("A");
  EXPECT_EQ(MessageOf([&] { first.SetAutoSessionName(true); }),
            "The active auto-session can be the only active session");
  EXPECT_FALSE(first.AutoSessionName());
}

TEST_F(ComponentsTest, CustomFunctionDefinitions) {
  TCairnFunctions functions;
  functions.Add({"Double", 6, 0, {{"Value", 6, 0}}});
  EXPECT_EQ(functions.FindFunction("DOUBLE").Name, "Double");
  EXPECT_EQ(MessageOf([&] { functions.FindFunction("Triple"); }), "Function 'Triple' not found");
  std::vector<TCustomFunctionDef> defs = functions.Definitions();
  ASSERT_EQ(defs.size(), 1u);
  EXPECT_EQ(defs[0].ResultType, 6);
  ASSERT_EQ(defs[0].Params.size(), 1u);

  TCairnFunctions noResult;
  // Add accepts an incomplete function; a type of 0 counts as missing and is reported only when
  // Definitions builds the list.
  noResult.Add({"Nothing", 0, 0, {}});
  EXPECT_EQ(MessageOf([&] { noResult.Definitions(); }),
            "No function result type for function 'Nothing'");
  TCairnFunctions noParamType;
  noParamType.Add({"Half", 7, 0, {{"Value", 0, 0}}});
  EXPECT_EQ(MessageOf([&] { noParamType.Definitions(); }),
            "Function parameter data type missing for function 'Half'");

  // The engine takes the definitions when it starts; a bad one stops it.
  TCairnEngine& engine = CairnEngine();
  engine.SetFunctions(noResult);
  EXPECT_EQ(MessageOf([&] { engine.SetActive(true); }),
            "No function result type for function 'Nothing'");
  EXPECT_FALSE(engine.Active());
  // The failed start left the engine inactive, so a valid list can replace the bad one and the
  // start be tried again.
  engine.SetFunctions(functions);
  engine.SetActive(true);
  ASSERT_EQ(engine.Core().CustomFunctions().size(), 1u);
  EXPECT_EQ(engine.Core().CustomFunctions()[0].Name, "Double");
  engine.SetActive(false);
  EXPECT_TRUE(engine.Core().CustomFunctions().empty());
  // Clears the shared engine's list so that later tests do not start it with Double registered.
  engine.SetFunctions(TCairnFunctions{});
}

TEST_F(ComponentsTest, CompressionEventsBecomeEngineHooks) {
  TCairnEngine& engine = CairnEngine();
  int calls = 0;
  // Once set, the handler replaces the built-in compression and its out text becomes the result:
  // abc comes back as <abc>.
  engine.SetOnCompress([&](const std::string& data, int, std::string& out) {
    ++calls;
    out = "<" + data + ">";
    return true;
  });
  EXPECT_EQ(engine.Core().Compress("abc", 5), "<abc>");
  EXPECT_EQ(calls, 1);
  // Without a handler the built-in compression is used again, so the round trip succeeds and calls
  // stays at 1. Removing it also matters because the lambda refers to a local variable and the
  // engine outlives this test.
  engine.SetOnCompress(nullptr);
  EXPECT_EQ(engine.Core().Uncompress(engine.Core().Compress("abc", 5)), "abc");
  EXPECT_EQ(calls, 1);
}

TEST_F(ComponentsTest, ServerEngineIsRefused) {
  // The engine is inactive here, so the message concerns the type itself and not the rule against
  // changes while active. The refused call must leave the old type in place.
  EXPECT_EQ(MessageOf([] { CairnEngine().SetEngineType(etServer); }),
            "The server engine is not available in this build");
  EXPECT_EQ(CairnEngine().EngineType(), etLocal);
}

}  // namespace
}  // namespace cairn
