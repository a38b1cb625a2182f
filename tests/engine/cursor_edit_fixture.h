// A table for the record-change tests, made through the create operation:
// "Log" with Id (Integer 1 ... 99999, the primary key), Call (String 12,
// required),
// Notes (memo) and Serial (auto-increment Integer), and the secondary index
// "ByCall" (Call, case-insensitive, not unique). Helpers open cursors in a
// session of the test's engine and build and read record buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../storage/data_file_reader.h"
#include "../storage/directory_test_support.h"
#include "../storage/index_reader.h"
#include "db/engine/data_cursor.h"

namespace cairn::testing {

class EditTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    directory_ = session_->OpenDatabase("Test", dir_.Path());
    TTableCreateRequest request;
    request.Name = "Log";
    request.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
                      MakeFieldDescriptor(2, "Call", ftString, 12),
                      MakeFieldDescriptor(3, "Notes", ftBlob, 0, fstMemo),
                      MakeFieldDescriptor(4, "Serial", ftInteger, 0, fstAutoInc)};
    request.Fields[0].MinValue = "1";
    request.Fields[0].MaxValue = "99999";
    request.Fields[1].Required = true;
    request.PrimaryIndex.Fields = {1};
    request.SecondaryIndexes.push_back(
        TIndexDefinition{"ByCall", false, true, false, 0, false, {2}, {}});
    directory_->CreateTable(request);
  }
  void TearDown() override {
    cursors_.clear();
    for (auto& [session, directory] : others_) session->CloseDatabase(directory);
    if (session_ && directory_) session_->CloseDatabase(directory_);
  }

  // A cursor of the test's session (or of `directory`), open on Log.
  TDataCursor& Open(TDataDirectory* directory = nullptr, bool exclusive = false) {
    auto cursor = std::make_unique<TDataCursor>(directory ? directory : directory_);
    cursor->SetTableName("Log");
    cursor->SetExclusive(exclusive);
    cursor->Open();
    cursors_.push_back(std::move(cursor));
    return *cursors_.back();
  }
  // The database in a second session of the same engine.
  TDataDirectory* OtherSession() {
    TDataSession& session = QuickSession(*engine_);
    TDataDirectory* directory = session.OpenDatabase("Test", dir_.Path());
    others_.emplace_back(&session, directory);
    return directory;
  }

  static std::vector<std::uint8_t> Buffer(const TDataCursor& c) {
    return std::vector<std::uint8_t>(c.RecordSize(), 0);
  }
  static void Put(TDataCursor& c, std::vector<std::uint8_t>& b, std::int32_t id,
                  const std::string& call) {
    c.SetField(1, b.data(), &id, sizeof id);
    c.SetField(2, b.data(), call.data(), call.size());
  }
  static std::int32_t Id(const TDataCursor& c, const std::vector<std::uint8_t>& b) {
    std::int32_t v = 0;
    c.GetField(1, b.data(), &v);
    return v;
  }
  static std::string Call(const TDataCursor& c, const std::vector<std::uint8_t>& b) {
    char text[13] = {};
    if (c.GetField(2, b.data(), text)) return "<null>";
    return text;
  }
  static std::int32_t IntField(const TDataCursor& c, const std::vector<std::uint8_t>& b,
                               std::uint16_t field) {
    std::int32_t v = 0;
    c.GetField(field, b.data(), &v);
    return v;
  }
  // Appends a record (Id, Call) through the cursor; returns the stored record.
  static std::vector<std::uint8_t> Append(TDataCursor& c, std::int32_t id,
                                          const std::string& call) {
    std::vector<std::uint8_t> b = Buffer(c);
    c.InitRecord(b.data());
    Put(c, b, id, call);
    c.PostInsert(b.data(), {.Reposition = true});
    return b;
  }
  // Every Id in the cursor's order, read from the start.
  static std::vector<std::int32_t> Ids(TDataCursor& c) {
    std::vector<std::int32_t> ids;
    std::vector<std::uint8_t> b = Buffer(c);
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) ids.push_back(Id(c, b));
    return ids;
  }
  // Moves the cursor onto the record with this Id (index 0).
  static std::vector<std::uint8_t> GoTo(TDataCursor& c, std::int32_t id) {
    std::vector<std::uint8_t> b = Buffer(c);
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE)
      if (Id(c, b) == id) return b;
    ADD_FAILURE() << "no record " << id;
    return b;
  }

  std::string DataPath() const { return dir_.File("Log.dat"); }
  std::string IndexPath() const { return dir_.File("Log.idx"); }

  TTempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::pair<TDataSession*, TDataDirectory*>> others_;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

}  // namespace cairn::testing
