// Shared pieces of the directory and table tests: an engine whose lock-file
// retries are short, tables made through the create operation, records
// added straight through the data file, and forked helper processes.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>

#include "db/base/errors.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "support/engine_errors.h"
#include "temp_dir.h"

namespace cairn::testing {

using cairn::test::CodeOf;

// An engine, started, with lock-file retries of a few milliseconds.
inline std::unique_ptr<TDataEngine> QuickEngine(bool largeFiles = false) {
  auto engine = std::make_unique<TDataEngine>();
  TEngineSettings s = engine->Settings();
  s.LargeFileSupport = largeFiles;
  s.TableReadLockRetryCount = 2;
  s.TableReadLockWaitTime = 5;
  s.TableWriteLockRetryCount = 2;
  s.TableWriteLockWaitTime = 5;
  s.TableTransLockRetryCount = 2;
  s.TableTransLockWaitTime = 5;
  engine->SetSettings(s);
  engine->Start();
  return engine;
}

inline TDataSession& QuickSession(TDataEngine& engine) {
  TDataSession& session = *engine.CreateSession();
  session.SetLockRetryCount(2);
  session.SetLockWaitTime(10);
  return session;
}

// Id Integer, Call String(12), optionally a memo.
inline TTableCreateRequest SmallTableRequest(const std::string& name, bool withBlob = false) {
  TTableCreateRequest r;
  r.Name = name;
  r.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
              MakeFieldDescriptor(2, "Call", ftString, 12)};
  if (withBlob) r.Fields.push_back(MakeFieldDescriptor(3, "Notes", ftBlob, 0, fstMemo));
  r.SecondaryIndexes.push_back(TIndexDefinition{"ByCall", false, true, false, 0, false, {2}, {}});
  return r;
}

// Appends an active record with the given Id value (no index keys).
inline std::uint32_t AddRawRecord(TDataTable& table, std::int32_t id) {
  TDataFile& data = table.Data();
  TDataFile::TAllocatedSlot slot = data.AllocateSlot();
  TRecord* record = slot.Record();
  record->SetState(0);
  record->SetRecordID(data.NextRecordID());
  const TFieldDescriptor* field = data.FieldDescriptor(1);
  record->Data()[field->Offset] = 1;
  std::memcpy(record->Data() + field->DataOffset(), &id, sizeof id);
  record->MarkDirty();
  data.SetRecordCount(data.RecordCount() + 1);
  return slot.Slot;
}

// A child process running `body`; its exit status is body's result.
// The child leaves with _exit so that nothing of the parent is torn down
// twice.
inline pid_t Spawn(const std::function<int()>& body) {
  pid_t pid = ::fork();
  if (pid == 0) {
    int rc = 99;
    try {
      rc = body();
    } catch (...) {
      rc = 98;
    }
    ::_exit(rc);
  }
  return pid;
}

inline int WaitExit(pid_t pid) {
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -2;
}

// A one-way signal between processes over a pipe.
class TSignal {
 public:
  TSignal() { EXPECT_EQ(::pipe(fds_), 0); }
  ~TSignal() {
    ::close(fds_[0]);
    ::close(fds_[1]);
  }
  void Post() { EXPECT_EQ(::write(fds_[1], "x", 1), 1); }
  bool Wait() {
    char c;
    return ::read(fds_[0], &c, 1) == 1;
  }

 private:
  int fds_[2] = {-1, -1};
};

}  // namespace cairn::testing
