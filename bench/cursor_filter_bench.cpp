// Cursor filters on a table of the engine (opened through a database, with
// its buffer cache): evaluating a filter record by record over the whole
// table, walking a small filtered result with and without the small-result
// key list, and Locate through an index against Locate by scan.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace {

using namespace cairn;

// A directory with the table "Calls" (Id, Call, WWL; primary index on Id,
// a secondary index on Call) of `count` records, and a cursor on it.
class TBenchTable {
 public:
  TBenchTable(int count, std::uint8_t keyListThreshold) {
    char pattern[] = "/tmp/cairn_filter_bench_XXXXXX";
    directoryPath_ = mkdtemp(pattern);
    engine_ = std::make_unique<TDataEngine>();
    TEngineSettings settings = engine_->Settings();
    settings.TableFilterIndexThreshhold = keyListThreshold;
    engine_->SetSettings(settings);
    engine_->Start();
    session_ = engine_->CreateSession();
    directory_ = session_->OpenDatabase("Bench", directoryPath_);
    TTableCreateRequest request;
    request.Name = "Calls";
    request.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
                      MakeFieldDescriptor(2, "Call", ftString, 12),
                      MakeFieldDescriptor(3, "WWL", ftString, 6)};
    request.PrimaryIndex.Fields = {1};
    request.SecondaryIndexes.push_back(
        TIndexDefinition{"ByCall", false, true, false, 0, false, {2}, {}});
    directory_->CreateTable(request);
    Fill(count);
    cursor_ = std::make_unique<TDataCursor>(directory_);
    cursor_->SetTableName("Calls");
    cursor_->Open();
  }
  ~TBenchTable() {
    cursor_.reset();
    session_->CloseDatabase(directory_);
    engine_.reset();
    std::filesystem::remove_all(directoryPath_);
  }
  TDataCursor& Cursor() { return *cursor_; }

 private:
  void Fill(int count) {
    TDataTable* table = directory_->OpenTable("Calls", false);
    table->BeginWrite();
    TDataFile& data = table->Data();
    TFieldCatalog catalog(data.Fields());
    for (int id = 1; id <= count; ++id) {
      TDataFile::TAllocatedSlot slot = data.AllocateSlot();
      TRecord* r = slot.Record();
      r->SetState(0);
      r->SetRecordID(data.NextRecordID());
      const std::string call = "DL" + std::to_string(id * 7919 % count);
      const std::string wwl = id % 3 ? "JO31" : "JN48";
      StoreFieldValue(r->Data(), *data.FieldDescriptor(1), &id, 4);
      StoreFieldValue(r->Data(), *data.FieldDescriptor(2), call.data(), call.size());
      StoreFieldValue(r->Data(), *data.FieldDescriptor(3), wwl.data(), wwl.size());
      data.UpdateHash(*r);
      r->MarkDirty();
      data.SetRecordCount(data.RecordCount() + 1);
      for (int i = 0; i <= table->Index().SecondaryCount(); ++i) {
        TIndexKeyLayout layout(table->Index().IndexDescriptor(i), catalog, data.LocaleId());
        TIndexTree(table->Index(), i, layout)
            .InsertKey(layout.BuildKey(r->Data()).data(), std::int32_t(slot.Slot));
      }
    }
    table->Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    table->EndWrite();
    directory_->CloseTable(table);
  }

  std::string directoryPath_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::unique_ptr<TDataCursor> cursor_;
};

// One evaluation of an expression filter over every record.
void BM_EvaluateFilter(benchmark::State& state) {
  TBenchTable table(int(state.range(0)), 1);
  TDataCursor& c = table.Cursor();
  TCursorFilter* f = c.CreateFilter("WWL = 'JN48' AND Id > 10", {});
  for (auto _ : state) {
    c.ActivateFilter(f);
    c.DeactivateFilter(f);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_EvaluateFilter)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// A walk over a result of 0.5 % of the records in Call order: on the key
// list (threshold 1 %) or over the index pages (threshold 0).
void BM_WalkSmallResult(benchmark::State& state) {
  const int count = int(state.range(0));
  TBenchTable table(count, std::uint8_t(state.range(1)));
  TDataCursor& c = table.Cursor();
  c.SetIndex(1);
  c.ActivateFilter(c.CreateFilter("MOD(Id, 200) = 0", {}));
  if (c.UsesKeyList() != (state.range(1) != 0)) state.SkipWithError("key list not as asked");
  std::vector<std::uint8_t> buffer(c.RecordSize());
  for (auto _ : state) {
    c.First();
    while (c.Next(buffer.data()) == CAIRN_NONE) {
    }
  }
  state.SetItemsProcessed(state.iterations() * (count / 200));
  state.SetLabel(state.range(1) ? "key list" : "index pages");
}
BENCHMARK(BM_WalkSmallResult)
    ->Args({100'000, 1})
    ->Args({100'000, 0})
    ->Unit(benchmark::kMicrosecond);

// Locate of one Call: through the case-insensitive index on Call, or by
// scan (case-sensitive: no index serves).
void BM_Locate(benchmark::State& state) {
  const int count = int(state.range(0));
  TBenchTable table(count, 1);
  TDataCursor& c = table.Cursor();
  std::vector<std::uint8_t> values(c.RecordSize(), 0), out(c.RecordSize());
  const std::string call = "DL" + std::to_string(count / 2);
  values[c.Fields()[1].Offset] = 1;
  std::memcpy(values.data() + c.Fields()[1].DataOffset(), call.data(), call.size());
  const std::int16_t field = 2;
  const bool scan = state.range(1) != 0;
  for (auto _ : state)
    if (!c.Locate(1, &field, values.data(), 0, !scan, out.data())) state.SkipWithError("not found");
  state.SetLabel(scan ? "scan" : "index");
}
BENCHMARK(BM_Locate)
    ->Args({10'000, 0})
    ->Args({10'000, 1})
    ->Args({100'000, 1})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
