/*
 * Checks how an engine error is built from a code, a set of context names and an operating system
 * error number, and how codes are got back from exceptions and errno values. Most tests raise
 * through Catch and then inspect the exception it hands back: the full message, the code and the
 * names kept beside it. The last test raises from several threads at once to show that no names
 * are shared between them.
 */
#include "db/base/errors.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <thread>
#include <vector>

namespace cairn {
namespace {

// Returns a copy of the raised error, so a test can examine it outside a catch block. If nothing
// is raised, the failure is recorded and an empty error is returned to let the caller go on.
ECairnEngineError Catch(TErrorCode code, const TErrorContext& context, int osError = 0) {
  try {
    RaiseEngineError(code, context, osError);
  } catch (const ECairnEngineError& e) {
    return e;
  }
  ADD_FAILURE() << "RaiseEngineError returned";
  return ECairnEngineError(TEngineErrorRecord{});
}

TEST(EngineErrors, KeyViolationNamesIndexAndTableOnly) {
  TErrorContext c;
  c.Index = "Call";
  c.Table = "vhfmstr";
  ECairnEngineError e = Catch(CAIRN_KEYVIOL, c);
  EXPECT_EQ(e.Message(),
            "Cairn Engine Error # 9729 Duplicate key found in the index 'Call' of the table "
            "'vhfmstr'");
  EXPECT_STREQ(e.what(), e.Message().c_str());
  EXPECT_EQ(e.Code(), 9729);
  EXPECT_EQ(e.ContextIndex(), "Call");
  EXPECT_EQ(e.ContextTable(), "vhfmstr");
  // Names that were not given must come back empty, not left over from elsewhere.
  for (const std::string* other :
       {&e.ContextServer(), &e.ContextUser(), &e.ContextDatabase(), &e.ContextField(),
        &e.ContextDetail(), &e.ContextProcedure(), &e.ContextEvent()})
    EXPECT_EQ(*other, "");
}

struct MessageCase {
  TErrorCode code;
  TErrorContext context;
  int osError;
  const char* message;
};

TEST(EngineErrors, MessagesFillTheirNamesInOrder) {
  // The designated initializers must follow the order in which TErrorContext declares its members.
  // The cases also show that a given name is left out when the text has no place for it, that one
  // trailing slash or backslash of a database path is dropped, and that a code without a text gets
  // the general one.
  const MessageCase cases[] = {
      {CAIRN_OSUNKNOWN,
       {.Table = "t"},
       1117,
       "Cairn Engine Error # 11047 An unknown operating system error 1117 occurred with the "
       "table 't'"},
      {CAIRN_OSENOMEM,
       {.Table = "t"},
       0,
       "Cairn Engine Error # 11016 There is insufficient operating system memory available for "
       "the current operation"},
      {CAIRN_LOCKREADLOCK,
       {.Database = "C:\\Data\\"},
       0,
       "Cairn Engine Error # 10221 Cannot read lock the lock file for the database 'C:\\Data'"},
      {CAIRN_LOCKREADLOCK,
       {.Database = "/srv/data/"},
       0,
       "Cairn Engine Error # 10221 Cannot read lock the lock file for the database '/srv/data'"},
      {9000, {.Table = "t"}, 0, "Cairn Engine Error # 9000 An unknown error occurred"},
      {CAIRN_INVALIDIDXDESC,
       {.Table = "q", .Field = "7", .Index = "ByCall"},
       0,
       "Cairn Engine Error # 10023 Invalid field number '7' specified in the index 'ByCall' for "
       "the table 'q'"},
      {CAIRN_SQLPARSE,
       {.Detail = "Expected FROM"},
       0,
       "Cairn Engine Error # 11949 SQL error - 'Expected FROM'"},
      {CAIRN_INVALIDFILTER,
       {.Table = "t", .Detail = "bad"},
       0,
       "Cairn Engine Error # 10051 Filter error for the table 't' - 'bad'"},
      {CAIRN_REMOTENOTAUTH,
       {.Server = "srv", .User = "joe", .Database = "db"},
       0,
       "Cairn Engine Error # 11288 The user 'joe' is not authorized to perform this operation "
       "with the database 'db' on the database server at 'srv'"},
      {11300,
       {.Server = "srv", .Procedure = "p"},
       0,
       "Cairn Engine Error # 11300 The procedure 'p' does not exist on the database server at "
       "'srv'"},
      {CAIRN_REMOTEENCRYPTREQ,
       {.Server = "s"},
       0,
       "Cairn Engine Error # 11277 The database server at 's' reqires an encrypted connection"},
  };
  // The code is streamed into the failure output to tell which case broke.
  for (const auto& c : cases) {
    ECairnEngineError e = Catch(c.code, c.context, c.osError);
    EXPECT_EQ(e.Message(), c.message) << c.code;
    EXPECT_EQ(e.OsError(), c.osError);
  }
}

// The limit covers the text without its prefix. The fixed words and the index name take 34 + 200 +
// 16 = 250 characters, so only 4 of the table's 200 letters remain, and the whole message has 26 +
// 254 = 280.
TEST(EngineErrors, LongMessageIsCutAt254BeforeThePrefix) {
  TErrorContext c;
  c.Index = std::string(200, 'i');
  c.Table = std::string(200, 't');
  ECairnEngineError e = Catch(CAIRN_KEYVIOL, c);
  const std::string prefix = "Cairn Engine Error # 9729 ";
  ASSERT_EQ(e.Message().substr(0, prefix.size()), prefix);
  std::string text = e.Message().substr(prefix.size());
  EXPECT_EQ(text.size(), 254u);
  EXPECT_EQ(text,
            ("Duplicate key found in the index '" + c.Index + "' of the table '" + c.Table + "'")
                .substr(0, 254));
}

// The stored name has its own limit, apart from that of the message: 300 characters become 255.
TEST(EngineErrors, NamesAreCutTo255) {
  TErrorContext c;
  c.Table = std::string(300, 'x');
  ECairnEngineError e = Catch(CAIRN_TABLEOPEN, c);
  EXPECT_EQ(e.ContextTable().size(), 255u);
}

// A code can have a message and still no name: 11300 fills a text in the cases above but gives an
// empty string here, as the unknown 9000 does.
TEST(EngineErrors, CodeNames) {
  EXPECT_EQ(ErrorCodeName(8708), "CAIRN_KEYORRECDELETED");
  EXPECT_EQ(ErrorCodeName(11300), "");
  EXPECT_EQ(ErrorCodeName(9000), "");
  EXPECT_EQ(ErrorCodeName(CAIRN_CANNOTLOADLDDRV), "CAIRN_CANNOTLOADLDDRV");
}

// Anything that is not an engine error counts as CAIRN_OSUNKNOWN, even a thrown int, which is no
// std::exception at all. The exception_ptr form must give the same code as the reference form.
TEST(EngineErrors, ErrorCodeOfTellsEngineErrorsApart) {
  std::runtime_error other("x");
  EXPECT_EQ(ErrorCodeOf(other), CAIRN_OSUNKNOWN);
  ECairnEngineError e = Catch(CAIRN_EOF, {.Table = "t"});
  EXPECT_EQ(ErrorCodeOf(e), CAIRN_EOF);
  EXPECT_EQ(ErrorCodeOf(std::make_exception_ptr(e)), CAIRN_EOF);
  EXPECT_EQ(ErrorCodeOf(std::make_exception_ptr(42)), CAIRN_OSUNKNOWN);
}

// Several errno values may share one engine code, as ENOENT and ENOTDIR do, and those without a
// code of their own, such as ENOSPC, become CAIRN_OSUNKNOWN.
TEST(EngineErrors, OsErrorsMapToEngineCodes) {
  const std::pair<int, TErrorCode> cases[] = {
      {ENOENT, CAIRN_OSENOENT}, {ENOTDIR, CAIRN_OSENOENT}, {EMFILE, CAIRN_OSEMFILE},
      {EACCES, CAIRN_OSEACCES}, {EAGAIN, CAIRN_OSEACCES},  {EBADF, CAIRN_OSEBADF},
      {ENOMEM, CAIRN_OSENOMEM}, {ENODEV, CAIRN_OSENODEV},  {EXDEV, CAIRN_OSENOTSAM},
      {EIO, CAIRN_OSUNKNOWN},   {ENOSPC, CAIRN_OSUNKNOWN},
  };
  for (auto [os, code] : cases) EXPECT_EQ(OsErrorToCode(os), code) << os;
}

TEST(EngineErrors, ConcurrentRaisesNeverMixNames) {
  std::vector<std::thread> threads;
  std::atomic<int> mixed{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t, &mixed] {
      // Each thread uses its own name for both table and index, so a name from another thread
      // shows up at once in the 2000 errors it catches.
      const std::string table = "table" + std::to_string(t);
      for (int i = 0; i < 2000; ++i) {
        try {
          RaiseEngineError(CAIRN_KEYVIOL, {.Table = table, .Index = table}, 0);
        } catch (const ECairnEngineError& e) {
          if (e.ContextTable() != table || e.ContextIndex() != table) ++mixed;
        }
      }
    });
  // All threads must have ended before the counter is read, and before the locals they refer to go
  // away.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mixed.load(), 0);
}

}  // namespace
}  // namespace cairn
