// Copies of engine files: plain and compressed, to and from memory files,
// progress steps, and no target left behind when expanding fails.
#include "db/storage/file_copy.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <random>

#include "db/base/crypto.h"
#include "db/base/errors.h"
#include "db/storage/engine_file.h"
#include "temp_dir.h"

namespace cairn {
namespace {

using testing::TTempDir;

std::vector<std::uint8_t> Contents(TFileRegistry& registry, const TFileCopyTarget& f) {
  TEngineFile file(registry, f.Name, f.InMemory);
  file.Open();
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(file.FileSize()));
  file.SeekTo(0);
  file.ReadBlock(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  return bytes;
}

TEST(FileCopy, CompressedCopiesExpandToTheOriginalBytes) {
  TTempDir dir;
  TFileRegistry registry;
  // 200,000 bytes: repetitive text and a random stretch, over four pieces.
  std::vector<std::uint8_t> original(200'000);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < original.size(); ++i)
    original[i] = i < 100'000 ? static_cast<std::uint8_t>("QSO "[i % 4]) : rng() & 0xFF;
  TFileCopyTarget source{dir.File("t.dat"), false};
  {
    TEngineFile f(registry, source.Name);
    f.Create();
    f.WriteBlock(original.data(), static_cast<std::int64_t>(original.size()));
  }
  std::vector<int> reported;
  TFileCopyTarget packed{"Memory/t.dbk", true};
  CopyEngineFile(
      registry, source, packed, 6, [&](int p) { reported.push_back(p); }, 25);
  std::vector<std::uint8_t> backup = Contents(registry, packed);
  TDigest marker = Md5Digest("CAIRN_COMP");
  ASSERT_GT(backup.size(), 17u);
  EXPECT_EQ(std::memcmp(backup.data(), marker.data(), 16), 0);
  EXPECT_EQ(backup[16], 6);
  EXPECT_LT(backup.size(), original.size());
  EXPECT_EQ(reported, (std::vector<int>{32, 65, 98, 100}));  // after each 64 KB piece

  TFileCopyTarget restored{dir.File("restored.dat"), false};
  ExpandEngineFile(registry, packed, restored);
  EXPECT_EQ(Contents(registry, restored), original);

  // Plain copies are the bytes themselves, and expand to themselves.
  TFileCopyTarget plain{dir.File("plain.dbk"), false};
  CopyEngineFile(registry, source, plain, 0);
  EXPECT_EQ(Contents(registry, plain), original);
  TFileCopyTarget again{dir.File("again.dat"), false};
  ExpandEngineFile(registry, plain, again);
  EXPECT_EQ(Contents(registry, again), original);
}

TEST(FileCopy, ADamagedCopyFailsAndLeavesNoTarget) {
  TTempDir dir;
  TFileRegistry registry;
  TFileCopyTarget source{dir.File("s.dat"), false};
  {
    TEngineFile f(registry, source.Name);
    f.Create();
    f.WriteBlock(std::string(5000, 'x').data(), 5000);
  }
  TFileCopyTarget packed{dir.File("s.dbk"), false};
  CopyEngineFile(registry, source, packed, 9);
  {
    // Cut the last compressed piece short.
    TEngineFile f(registry, packed.Name);
    f.Open();
    f.SeekTo(f.FileSize() - 3);
    f.WriteBlock(nullptr, 0);
  }
  TFileCopyTarget target{dir.File("out.dat"), false};
  try {
    ExpandEngineFile(registry, packed, target);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_READERR);
  }
  EXPECT_FALSE(std::filesystem::exists(target.Name));
  // A missing source is reported with its name.
  try {
    CopyEngineFile(registry, {dir.File("none.dat"), false}, target, 0);
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_OSENOENT);
    EXPECT_EQ(e.ContextTable(), dir.File("none.dat"));
  }
}

}  // namespace
}  // namespace cairn
