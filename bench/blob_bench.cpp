// BLOB values through the chain code on an in-memory block store: writing
// a new value, rewriting it in place, reading it, and a compressed memo
// through the handles. Shows the cost of the chain walk and of zlib apart
// from any disk or cache work.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "db/storage/blob_chain.h"
#include "db/storage/blob_file.h"
#include "db/storage/blob_handles.h"
#include "db/storage/blob_memory_store.h"

namespace {

std::string Bytes(std::size_t size) {
  std::string s(size, '\0');
  unsigned x = 12345;
  for (auto& c : s) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
  return s;
}

void BM_WriteNew(benchmark::State& state) {
  const std::string value = Bytes(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    cairn::TMemoryBlobStore store(512, cairn::TDigest{});
    state.ResumeTiming();
    benchmark::DoNotOptimize(cairn::WriteBlobChain(store, 0, 0, 1, value));
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WriteNew)->Arg(100)->Arg(4096)->Arg(1 << 20);

void BM_RewriteInPlace(benchmark::State& state) {
  const std::string value = Bytes(static_cast<std::size_t>(state.range(0)));
  cairn::TMemoryBlobStore store(512, cairn::TDigest{});
  std::int32_t revision = 1;
  const std::int32_t first = cairn::WriteBlobChain(store, 0, 0, revision, value);
  for (auto _ : state) {
    cairn::WriteBlobChain(store, first, revision, revision + 1, value);
    ++revision;
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_RewriteInPlace)->Arg(4096)->Arg(1 << 20);

void BM_Read(benchmark::State& state) {
  const std::string value = Bytes(static_cast<std::size_t>(state.range(0)));
  cairn::TMemoryBlobStore store(512, cairn::TDigest{});
  const std::int32_t first = cairn::WriteBlobChain(store, 0, 0, 1, value);
  for (auto _ : state) benchmark::DoNotOptimize(cairn::ReadBlobChain(store, first, 1));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Read)->Arg(100)->Arg(4096)->Arg(1 << 20);

void BM_CompressedMemoPostAndOpen(benchmark::State& state) {
  std::string memo;
  while (memo.size() < 10000) memo += "DL1ABC JO62QM 144 MHz 59 001 ";
  cairn::TMemoryBlobStore store(512, cairn::TDigest{});
  std::int32_t revision = 0;
  cairn::TBlobHandles handles(store, [&revision] { return ++revision; });
  const cairn::TBlobField field{1, 25, 6};
  std::uint8_t record[40] = {};
  for (auto _ : state) {
    handles.OpenBlob(field, record, cairn::TBlobOpenMode::ReadWrite, false);
    handles.PutBlob(field, record, 0, memo.size(), memo.data());
    handles.PostBlobs(record);  // also puts the reference back into the record
    handles.FreeAll();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(memo.size()));
}
BENCHMARK(BM_CompressedMemoPostAndOpen);

// Values written through the buffered BLOB file on disk and flushed the way
// a table flushes after each post; then all of them read back cold.
void BM_DiskFilePostAndFlush(benchmark::State& state) {
  std::string dir = (std::filesystem::temp_directory_path() / "cairn-blob-bench-XXXXXX").string();
  if (!::mkdtemp(dir.data())) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string value = Bytes(static_cast<std::size_t>(state.range(0)));
  {
    cairn::TFileRegistry registry;
    cairn::TBlobFile file(registry, dir + "/bench.blb", false, nullptr, cairn::TCacheLimits{},
                          4'000'000'000LL, 512, "bench");
    file.CreateBlobFile(cairn::TDigest{});
    std::int32_t revision = 0;
    std::vector<std::int32_t> firsts;
    for (auto _ : state) {
      firsts.push_back(cairn::WriteBlobChain(file, 0, 0, ++revision, value));
      file.FlushBuffers();
      file.WriteHeader(false);
      file.TrimBuffers();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
    // Outside the timed loop: the cold reads are reported as a counter.
    file.DiscardBuffers();
    auto start = std::chrono::steady_clock::now();
    for (std::size_t i = 0; i < firsts.size(); ++i)
      benchmark::DoNotOptimize(
          cairn::ReadBlobChain(file, firsts[i], static_cast<std::int32_t>(i + 1)));
    std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
    state.counters["cold_read_us_per_value"] = took.count() / static_cast<double>(firsts.size());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DiskFilePostAndFlush)->Arg(100)->Arg(4096)->Arg(65536);

}  // namespace

BENCHMARK_MAIN();
