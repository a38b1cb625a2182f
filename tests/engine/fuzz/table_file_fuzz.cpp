// Fuzz target for damaged table files: the data, index and BLOB files of a
// small table are damaged by the input and the table is then read every way
// a user can read it, checked, repaired and read again.
//
// The table is made once per process in a temporary directory: "T" with
// Id (the primary key), Call (a case-insensitive index) and Score (a
// descending index), a memo field with values of one to several blocks,
// some deleted rows, 1 KiB index pages so that the trees have several
// levels and 128-byte BLOB blocks. Per input its three files are copied
// into a second directory and the input is applied as a list of edits:
//
//   byte  op      bits 0-1: the file (0 data, 1 index, 2 BLOB, 3 data),
//                 bit 2: truncate instead of write
//   4     offset  little-endian, taken modulo the file's size (+1 for a cut)
//   byte  count   (writes only) 1 + count % 16 bytes follow
//   ...   bytes
//
// Any ECairnEngineError is an accepted outcome; a crash, a sanitizer
// report, a leak, another exception escaping, a walk that does not end or
// a repair that reports success on a table VERIFY TABLE then finds damaged
// is a fault. Built with libFuzzer when CAIRN_FUZZ is on and replayed over
// its seed corpus (tests/engine/fuzz_table_corpus) by an ordinary test.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "db/base/errors.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/table_repair.h"
#include "db/engine/table_verify.h"

namespace {

using namespace cairn;
namespace fs = std::filesystem;

enum : std::uint16_t { fId = 1, fCall, fScore, fNotes };
constexpr int kRows = 300;
// Far more steps than any walk of a table of these files' size can take.
constexpr int kStepLimit = 200'000;

struct TTableFile {
  std::string Name;
  std::vector<std::uint8_t> Bytes;
};

struct TFixture {
  fs::path Root;
  fs::path Work;
  std::vector<TTableFile> Files;  // data, index, BLOB
};

std::vector<std::uint8_t> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  if (!out.good()) std::abort();
}

void MakeTable(const fs::path& dir) {
  TDataEngine engine;
  engine.Start();
  TDataSession* session = engine.CreateSession();
  TDataDirectory* directory = session->OpenDatabase("Make", dir.string());
  TTableCreateRequest request;
  request.Name = "T";
  request.Fields = {MakeFieldDescriptor(fId, "Id", ftInteger),
                    MakeFieldDescriptor(fCall, "Call", ftString, 12),
                    MakeFieldDescriptor(fScore, "Score", ftInteger),
                    MakeFieldDescriptor(fNotes, "Notes", ftBlob, 0, fstMemo)};
  request.PrimaryIndex.Fields = {fId};
  request.SecondaryIndexes.push_back(
      TIndexDefinition{"ByCall", false, true, false, 0, false, {fCall}, {}});
  request.SecondaryIndexes.push_back(
      TIndexDefinition{"ByScore", false, false, true, 0, false, {fScore}, {}});
  request.IndexPageSize = 1024;
  request.BlobBlockSize = 128;
  directory->CreateTable(request);
  {
    TDataCursor c(directory);
    c.SetTableName("T");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    for (std::int32_t id = 1; id <= kRows; ++id) {
      c.InitRecord(b.data());
      c.SetField(fId, b.data(), &id, sizeof id);
      const std::string call = (id % 2 ? "dl" : "OK") + std::to_string((id * 37) % 211);
      c.SetField(fCall, b.data(), call.data(), call.size());
      const std::int32_t score = (id * 53) % 97;
      c.SetField(fScore, b.data(), &score, sizeof score);
      if (id % 3 == 0) {
        const std::string notes(std::size_t(20 + (id * 7) % 400), char('a' + id % 26));
        c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
        c.WriteBlob(fNotes, b.data(), 0, notes.size(), notes.data());
      }
      c.PostInsert(b.data(), {.Reposition = true});
    }
    for (int k = 0; k < 20; ++k) {
      c.SetRecordNumber(std::uint32_t(2 + k * 13));
      if (c.GetCurrent(b.data()) != CAIRN_NONE) std::abort();
      c.Delete(b.data(), true);
    }
    c.Close();
  }
  session->CloseDatabase(directory);
}

TFixture& Fixture() {
  static TFixture fixture = [] {
    TFixture f;
    std::string pattern = (fs::temp_directory_path() / "cairn-tablefuzz-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    f.Root = pattern;
    const fs::path made = f.Root / "made";
    f.Work = f.Root / "work";
    fs::create_directories(made);
    fs::create_directories(f.Work);
    MakeTable(made);
    for (const char* name : {"T.dat", "T.idx", "T.blb"})
      f.Files.push_back({name, ReadFile(made / name)});
    for (const auto& file : f.Files)
      if (file.Bytes.empty()) std::abort();
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(Fixture().Root, ec);
    });
    return f;
  }();
  return fixture;
}

std::uint32_t Le32(const std::uint8_t* p) {
  return std::uint32_t(p[0]) | std::uint32_t(p[1]) << 8 | std::uint32_t(p[2]) << 16 |
         std::uint32_t(p[3]) << 24;
}

void ApplyEdits(std::vector<std::vector<std::uint8_t>>& files, const std::uint8_t* data,
                std::size_t size) {
  std::size_t at = 0;
  while (at + 5 <= size) {
    const std::uint8_t op = data[at];
    std::vector<std::uint8_t>& file = files[(op & 3) % 3];
    const std::uint32_t offset = Le32(data + at + 1);
    at += 5;
    if (op & 4) {
      file.resize(offset % (file.size() + 1));
      continue;
    }
    if (at >= size) break;
    const std::size_t count = std::min<std::size_t>(1 + data[at] % 16, size - at - 1);
    ++at;
    if (file.empty()) {
      at += count;
      continue;
    }
    const std::size_t from = offset % file.size();
    for (std::size_t i = 0; i < count && from + i < file.size(); ++i) file[from + i] = data[at + i];
    at += count;
  }
}

// Reads every field of the record in `b`, the memo to its end.
void ReadRecord(TDataCursor& c, std::uint8_t* b) {
  std::int32_t number = 0;
  char text[16] = {};
  c.GetField(fId, b, &number);
  c.GetField(fCall, b, text);
  c.GetField(fScore, b, &number);
  if (!c.GetField(fNotes, b)) return;
  const std::size_t length = c.OpenBlob(fNotes, b, TBlobOpenMode::ReadOnly);
  std::vector<std::uint8_t> memo(std::min<std::size_t>(length, 1 << 20));
  if (!memo.empty()) c.ReadBlob(fNotes, b, 0, memo.size(), memo.data());
  c.CloseBlob(fNotes, b, true);
}

// Walks one order both ways; an error code or ECairnEngineError ends it.
void WalkOrder(TDataCursor& c, int index, std::uint8_t* b) {
  try {
    c.SetIndex(index);
    for (int way = 0; way < 2; ++way) {
      way == 0 ? c.First() : c.Last();
      int steps = 0;
      while ((way == 0 ? c.Next(b) : c.Prior(b)) == CAIRN_NONE) {
        if (++steps > kStepLimit) {
          std::fprintf(stderr, "walk of index %d did not end\n", index);
          std::abort();
        }
        try {
          ReadRecord(c, b);
        } catch (const ECairnEngineError&) {
        }
      }
    }
  } catch (const ECairnEngineError&) {
  }
}

void LocateSome(TDataCursor& c, std::uint8_t* b) {
  std::vector<std::uint8_t> out(c.RecordSize());
  for (std::int32_t id : {1, 150, 299, 1000}) {
    try {
      c.InitRecord(b);
      c.SetField(fId, b, &id, sizeof id);
      const std::int16_t fields[] = {fId};
      if (c.Locate(1, fields, b, 0, false, out.data())) ReadRecord(c, out.data());
    } catch (const ECairnEngineError&) {
    }
  }
  for (const char* call : {"dl37", "ok74", "zz"}) {
    try {
      c.InitRecord(b);
      c.SetField(fCall, b, call, std::char_traits<char>::length(call));
      const std::int16_t fields[] = {fCall};
      if (c.Locate(1, fields, b, 0, true, out.data())) ReadRecord(c, out.data());
    } catch (const ECairnEngineError&) {
    }
  }
}

void ReadTable(TDataDirectory* directory) {
  try {
    TDataCursor c(directory);
    c.SetTableName("T");
    c.Open();
    std::vector<std::uint8_t> b(c.RecordSize());
    const int secondary = c.Table()->Index().SecondaryCount();
    for (int index = 0; index <= std::min(secondary, 30); ++index) WalkOrder(c, index, b.data());
    WalkOrder(c, 255, b.data());
    LocateSome(c, b.data());
    c.Close();
  } catch (const ECairnEngineError&) {
  }
}

void CheckTable(const fs::path& work) {
  TDataEngine engine;
  engine.Start();
  TDataSession* session = engine.CreateSession();
  TDataDirectory* directory = session->OpenDatabase("Fuzz", work.string());
  ReadTable(directory);
  try {
    VerifyTable(*directory, "T");
  } catch (const ECairnEngineError&) {
  }
  bool repaired = false;
  try {
    RepairTable(*directory, "T");
    repaired = true;
  } catch (const ECairnEngineError&) {
  }
  if (repaired) {
    ReadTable(directory);
    TVerifyReport after;
    try {
      after = VerifyTable(*directory, "T");
    } catch (const ECairnEngineError& e) {
      std::fprintf(stderr, "VERIFY TABLE after a successful repair: %s\n", e.what());
      std::abort();
    }
    if (!after.Clean()) {
      std::fprintf(stderr, "a successful repair left problems:\n%s\n", after.Text().c_str());
      std::abort();
    }
  }
  session->CloseDatabase(directory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  TFixture& f = Fixture();
  std::vector<std::vector<std::uint8_t>> files;
  for (const auto& file : f.Files) files.push_back(file.Bytes);
  ApplyEdits(files, data, size);
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(f.Work)) fs::remove_all(e.path(), ec);
  for (std::size_t i = 0; i < files.size(); ++i) WriteFile(f.Work / f.Files[i].Name, files[i]);
  CheckTable(f.Work);
  return 0;
}
