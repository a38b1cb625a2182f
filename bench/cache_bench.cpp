// The buffer cache against plain pread/pwrite: N record slots of a data file
// written and read sequentially and at random, once through TDataFile's
// cache and once as the same bytes moved with one system call per record.
// Prints the time ratio (cache / plain) of each pair after the runs.
// BM_CacheAppendInTransactions, the import's appends inside transactions,
// has no plain counterpart: it times the cache's own bookkeeping.
//
//   build/rel/bench/cache_bench [--benchmark_filter=...]
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "db/storage/data_file.h"

namespace {

using namespace cairn;

// Every benchmark works on the same file at BenchPath(), holding this many slots numbered from 1.
// TFixture builds that file through TDataFile; the plain read and write-random runs close it and
// reopen the path with open(), while the plain sequential write lays out the same sizes itself.
// Each BM_Cache run and its BM_Plain partner visit the slots in the same order, and TRatioReporter
// keeps their times so that main can divide one by the other.
constexpr std::uint32_t kSlots = 20000;

// Built once and then reused, so all fixtures and plain runs of a process share one file; the
// process id keeps two processes running at once apart.
std::string BenchPath() {
  static std::string path = (std::filesystem::temp_directory_path() /
                             ("cairn-cache-bench-" + std::to_string(::getpid()) + ".dat"))
                                .string();
  return path;
}

// A table whose records are 128 bytes: Integer, String(60), Float, String(25).
TDataFileDefinition Definition() {
  // The plain runs hard-code what this definition yields: 128-byte records, the first at offset
  // 2560. A change to the fields has to be carried over to those constants.
  std::vector<TFieldDescriptor> fields(4);
  fields[0].Number = 1, fields[0].Name = "Id", fields[0].Type = ftInteger;
  fields[1].Number = 2, fields[1].Name = "Call", fields[1].Type = ftString, fields[1].Size = 60;
  fields[2].Number = 3, fields[2].Name = "Power", fields[2].Type = ftFloat;
  fields[3].Number = 4, fields[3].Name = "Loc", fields[3].Type = ftString, fields[3].Size = 25;
  PrepareFieldDefinitions(fields, TErrorContext{});
  TDataFileDefinition d;
  d.Fields = fields;
  return d;
}

// A permutation of 1 to kSlots, so a pass touches each slot exactly once. The fixed seed gives the
// cache run and its plain partner the same order.
std::vector<std::uint32_t> RandomOrder() {
  std::vector<std::uint32_t> order(kSlots);
  std::iota(order.begin(), order.end(), 1u);
  std::mt19937 rng(42);
  std::shuffle(order.begin(), order.end(), rng);
  return order;
}

// Offers a read-ahead of 1,048,576 records, far more than the 20,000 in the file, so this answer
// is not what limits the cache's reading ahead.
class TForwardReader : public TBufferReader {
 public:
  std::uint32_t ReadAheadCount(TBufferDirection) override { return 1u << 20; }
  bool TableChanged() override { return false; }
};

struct TFixture {
  TFileRegistry Registry;
  TSimpleBufferOwner Owner;
  // Declared last because it is constructed from Registry and Owner, and so is also destroyed
  // before them.
  TDataFile File{Registry, BenchPath(), false, &Owner, TDataFileSettings{}, "bench"};

  // A file with every slot written.
  void Build() {
    File.CreateTable(Definition());
    for (std::uint32_t n = 1; n <= kSlots; ++n) {
      TDataFile::TAllocatedSlot slot = File.AllocateSlot();
      // memset keeps only the low byte of the number: slot 300 is filled with 44. The readers'
      // byte 30 lies inside this filled part.
      std::memset(slot.Record()->Data() + 25, static_cast<int>(n), File.RecordSize() - 25);
      slot.Record()->MarkDirty();
    }
    File.FlushBuffers();
    File.WriteHeader(false);
  }
};

// The fixture lives inside the timed loop, so each pass also pays for creating the table, the
// final flush and header write, and tearing the file object down.
void BM_CacheWriteSequential(benchmark::State& state) {
  for (auto _ : state) {
    TFixture f;
    f.Build();
    benchmark::DoNotOptimize(f.File.Statistics().PhysicalWrites);
  }
  state.SetItemsProcessed(state.iterations() * kSlots);
}

void BM_PlainWriteSequential(benchmark::State& state) {
  // 2048 + 512 = 2560 zero bytes stand in front of the records, so slot n starts at 2560 + (n - 1)
  // * 128; slot 3 is at 2816.
  std::vector<std::uint8_t> header(2048 + 512), record(128);
  for (auto _ : state) {
    int fd = ::open(BenchPath().c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (::pwrite(fd, header.data(), header.size(), 0) < 0) state.SkipWithError("pwrite");
    for (std::uint32_t n = 1; n <= kSlots; ++n) {
      std::memset(record.data() + 25, static_cast<int>(n), record.size() - 25);
      if (::pwrite(fd, record.data(), record.size(), 2560 + (n - 1) * 128LL) < 0)
        state.SkipWithError("pwrite");
    }
    // Rewrites the first 512 bytes after the records, as the counterpart of the WriteHeader call
    // that ends Build.
    if (::pwrite(fd, header.data(), 512, 0) < 0) state.SkipWithError("pwrite");
    ::close(fd);
  }
  state.SetItemsProcessed(state.iterations() * kSlots);
}

void BM_CacheReadSequential(benchmark::State& state) {
  TFixture f;
  f.Build();
  TForwardReader reader;
  std::uint64_t sum = 0;
  for (auto _ : state) {
    // Without this, passes after the first could be served from buffers already held. The
    // operating system's page cache is left alone, for the plain runs as well.
    f.File.DiscardBuffers();
    for (std::uint32_t n = 1; n <= kSlots; ++n) {
      // Declared inside the loop, so the handle on one record is gone before the next record is
      // fetched.
      TPinnedBuffer b;
      f.File.GetBuffer(&reader, 0, TBufferDirection::Forward, true, n, b);
      sum += b->Data()[30];
    }
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kSlots);
  // Physical reads averaged over the passes; one read per slot would give 20,000.
  state.counters["reads"] = static_cast<double>(f.File.Statistics().PhysicalReads) /
                            static_cast<double>(state.iterations());
}

void BM_PlainReadSequential(benchmark::State& state) {
  TFixture f;
  f.Build();
  // The cache's file object is done with the file before the plain descriptor opens the same path.
  f.File.Close();
  int fd = ::open(BenchPath().c_str(), O_RDONLY);
  std::vector<std::uint8_t> record(128);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint32_t n = 1; n <= kSlots; ++n) {
      if (::pread(fd, record.data(), 128, 2560 + (n - 1) * 128LL) != 128)
        state.SkipWithError("pread");
      sum += record[30];
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kSlots);
}

void BM_CacheReadRandom(benchmark::State& state) {
  TFixture f;
  f.Build();
  std::vector<std::uint32_t> order = RandomOrder();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    f.File.DiscardBuffers();
    // No reader is passed here, so unlike the sequential run this one offers no read-ahead count.
    for (std::uint32_t n : order) sum += f.File.Buffer(n)->Data()[30];
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kSlots);
}

void BM_PlainReadRandom(benchmark::State& state) {
  TFixture f;
  f.Build();
  f.File.Close();
  std::vector<std::uint32_t> order = RandomOrder();
  int fd = ::open(BenchPath().c_str(), O_RDONLY);
  std::vector<std::uint8_t> record(128);
  std::uint64_t sum = 0;
  for (auto _ : state) {
    for (std::uint32_t n : order) {
      if (::pread(fd, record.data(), 128, 2560 + (n - 1) * 128LL) != 128)
        state.SkipWithError("pread");
      sum += record[30];
    }
  }
  ::close(fd);
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * kSlots);
}

// The buffers are not discarded between passes, so a later pass may find records still cached. The
// flush is inside the timed loop, which makes the writing out part of the result.
void BM_CacheWriteRandom(benchmark::State& state) {
  TFixture f;
  f.Build();
  std::vector<std::uint32_t> order = RandomOrder();
  for (auto _ : state) {
    for (std::uint32_t n : order) {
      TPinnedBuffer b = f.File.Buffer(n);
      // Flipping a bit makes the record differ from what the previous pass wrote.
      b->Data()[30] ^= 1;
      b->MarkDirty();
    }
    f.File.FlushBuffers();
  }
  state.SetItemsProcessed(state.iterations() * kSlots);
}

// Changing a record without a cache takes a read and a write, so a pass makes two system calls per
// slot, 40,000 in all.
void BM_PlainWriteRandom(benchmark::State& state) {
  TFixture f;
  f.Build();
  f.File.Close();
  std::vector<std::uint32_t> order = RandomOrder();
  int fd = ::open(BenchPath().c_str(), O_RDWR);
  std::vector<std::uint8_t> record(128);
  for (auto _ : state) {
    for (std::uint32_t n : order) {
      std::int64_t at = 2560 + (n - 1) * 128LL;
      if (::pread(fd, record.data(), 128, at) != 128) state.SkipWithError("pread");
      record[30] ^= 1;
      if (::pwrite(fd, record.data(), 128, at) != 128) state.SkipWithError("pwrite");
    }
  }
  ::close(fd);
  state.SetItemsProcessed(state.iterations() * kSlots);
}

// The import's pattern on the data file: transactions of 1,000 appends (a
// new slot cleared, then filled) with a look at one of a few records read
// again and again between them. The transaction's dirty records sink below
// the records read, so every replacement passes them (or starts where the
// last one stopped). No plain counterpart: this is the cache's own cost.
void BM_CacheAppendInTransactions(benchmark::State& state) {
  // One fixture serves all passes and no slot is freed, so the file grows by 1,000 records per
  // pass beyond the first 20,000.
  TFixture f;
  f.Build();
  std::uint64_t sum = 0;
  for (auto _ : state) {
    f.Owner.InTransactionValue = true;
    for (std::uint32_t i = 0; i < 1000; ++i) {
      TDataFile::TAllocatedSlot slot = f.File.AllocateSlot();
      std::memset(slot.Record()->Data() + 25, static_cast<int>(i), f.File.RecordSize() - 25);
      slot.Record()->MarkDirty();
      // Cycles through slots 1 to 16: i = 15 reads slot 16 and i = 16 reads slot 1 again.
      sum += f.File.Buffer(1 + i % 16)->Data()[30];
    }
    // Cleared before the flush and the trim, so that both run with the owner no longer reporting a
    // transaction.
    f.Owner.InTransactionValue = false;
    f.File.FlushBuffers();
    f.File.TrimBuffers();
  }
  benchmark::DoNotOptimize(sum);
  state.SetItemsProcessed(state.iterations() * 1000);
}

// main looks results up by the exact names BM_Cache... and BM_Plain..., so partners must share
// their suffix. Options that extend the reported name, such as arguments, would make a pair drop
// out of the ratios. Partners also need the same unit, since the stored times are in it.
BENCHMARK(BM_CacheWriteSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadSequential)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheReadRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainReadRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheWriteRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainWriteRandom)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CacheAppendInTransactions)->Unit(benchmark::kMillisecond);

// Keeps the real time of each run to print the ratios afterwards.
class TRatioReporter : public benchmark::ConsoleReporter {
 public:
  // Takes the times of the real runs, not of aggregates such as means, then passes everything on
  // so that the usual console table still appears. With repetitions the last run of a name wins.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.run_type == Run::RT_Iteration)
        times[run.benchmark_name()] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> times;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  TRatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::printf("\n%u slots of 128 bytes; ratio = cache time / plain pread-pwrite time\n", kSlots);
  for (const char* pair : {"WriteSequential", "ReadSequential", "ReadRandom", "WriteRandom"}) {
    auto cache = reporter.times.find(std::string("BM_Cache") + pair);
    auto plain = reporter.times.find(std::string("BM_Plain") + pair);
    // A pair is left out when a benchmark filter skipped either half; the last test avoids
    // dividing by zero. 3 ms against 2 ms prints 1.50.
    if (cache != reporter.times.end() && plain != reporter.times.end() && plain->second > 0)
      std::printf("  %-16s %6.2f\n", pair, cache->second / plain->second);
  }
  // By now the fixtures are destroyed. If the filter selected nothing and the file was never made,
  // remove just returns false.
  std::filesystem::remove(BenchPath());
  benchmark::Shutdown();
  return 0;
}
