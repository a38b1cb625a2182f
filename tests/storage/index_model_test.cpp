// Randomized model test of the index trees: thousands of inserts and deletes
// on a secondary index (Integer, String) and the record id primary index of
// the same file, checked after every batch against an ordered in-memory
// model — through the independent reader (shape, counts, order, links, page
// accounting) and through the engine (FindKey and RecordPosition of every
// key) — and again after closing and reopening the file.
//
// The file is an in-memory engine file behind the real buffer cache with the
// engine's default index cache size (64 pages of 1024 bytes, 16 of 4096), so
// pages are evicted, written back and read again all the time. Some cases
// keep the file's bytes of each page, as a shared table does for its change
// journal, and stage each write-back first (then pages are encoded against
// those bytes): there every page in the cache after a write-back must encode
// to exactly the bytes in the file.
//
// CAIRN_INDEX_STRESS=<factor> multiplies the number of operations and the
// batch size (e.g. 50 for a long run); the suite's default keeps each case
// at a few thousand.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>

#include "index_reader.h"
#include "index_test_support.h"

namespace cairn {
namespace {

using indextest::MemoryIndex;
using indextest::TwoFieldTable;

struct ModelConfig {
  const char* Name;
  std::uint32_t PageSize;
  std::uint8_t Compression;
  bool Unique;
  bool DescendingA;
  bool DescendingS;
  int StringSize;
  bool CaseInsensitive;
  bool Encrypted;
  int Divisor = 1;          // fewer operations for the slow deep trees of huge keys
  bool DiskImages = false;  // the cache keeps the file's bytes and stages write-backs
};

std::ostream& operator<<(std::ostream& os, const ModelConfig& c) {
  return os << c.Name;
}

struct Value {
  std::optional<std::int32_t> A;
  std::string S;  // empty = NULL
  std::int32_t RecordId;
};

std::string Upper(const std::string& s) {
  std::string u = s;
  for (char& c : u)
    if (c >= 'a' && c <= 'z') c = char(c - 32);
  return u;
}

// The order the index must produce, stated on values: NULL before any value
// in an ascending field, descending fields reversed, then the record id for
// a non-unique index.
struct ValueLess {
  const ModelConfig* Config;
  int Compare(const Value& x, const Value& y) const {
    int c = 0;
    if (x.A.has_value() != y.A.has_value())
      c = x.A.has_value() ? 1 : -1;
    else if (x.A && *x.A != *y.A)
      c = *x.A < *y.A ? -1 : 1;
    if (c) return Config->DescendingA ? -c : c;
    std::string xs = Config->CaseInsensitive ? Upper(x.S) : x.S;
    std::string ys = Config->CaseInsensitive ? Upper(y.S) : y.S;
    c = xs.compare(ys);  // char_traits<char> compares as unsigned char
    c = c < 0 ? -1 : c > 0 ? 1 : 0;
    if (c) return Config->DescendingS ? -c : c;
    if (Config->Unique) return 0;
    return x.RecordId < y.RecordId ? -1 : x.RecordId > y.RecordId ? 1 : 0;
  }
  bool operator()(const Value& x, const Value& y) const { return Compare(x, y) < 0; }
};

int StressFactor() {
  const char* s = std::getenv("CAIRN_INDEX_STRESS");
  int f = s ? std::atoi(s) : 1;
  return f < 1 ? 1 : f;
}

class IndexModelTest : public ::testing::TestWithParam<ModelConfig> {
 protected:
  void SetUp() override {
    const ModelConfig& c = GetParam();
    config_ = &c;
    if (c.Encrypted) {
      TDigest key = Md5Digest("secret");
      cipher_ = std::make_unique<TCryptoContext>(TCryptoHooks{}, key.data(), key.size());
    }
    table_ = std::make_unique<TwoFieldTable>(c.StringSize);
    index_ = std::make_unique<MemoryIndex>(c.PageSize, cipher_.get());
    TIndexDefinition def;
    def.Name = "ByValue";
    def.Unique = c.Unique;
    def.CaseInsensitive = c.CaseInsensitive;
    def.Compression = c.Compression;
    def.Fields = {1, 2};
    def.DescendingFields = {std::uint8_t(c.DescendingA), std::uint8_t(c.DescendingS)};
    index_->File().DefinePrimaryIndex(TIndexDefinition{}, table_->Catalog);
    index_->File().AddSecondaryIndex(def, table_->Catalog);
    makeTrees();
    model_ = std::make_unique<std::set<Value, ValueLess>>(ValueLess{config_});
  }

  void makeTrees() {
    layout_ = TIndexKeyLayout(index_->File().IndexDescriptor(1), table_->Catalog, 0);
    primaryLayout_ = TIndexKeyLayout(index_->File().IndexDescriptor(0), table_->Catalog, 0);
    index_->File().KeepDiskImages(config_->DiskImages);
    tree_ = std::make_unique<TIndexTree>(index_->File(), 1, layout_);
    primary_ = std::make_unique<TIndexTree>(index_->File(), 0, primaryLayout_);
  }

  void reopen() {
    tree_.reset();
    primary_.reset();
    index_->Reopen();
    makeTrees();
  }

  static std::int32_t SlotOf(std::int32_t recordId) { return recordId * 3 + 7; }

  std::vector<std::uint8_t> keyOf(const Value& v) const {
    return layout_.BuildKey(table_->Record(v.A, v.S, v.RecordId).data());
  }
  std::vector<std::uint8_t> primaryKeyOf(const Value& v) const {
    return primaryLayout_.BuildKey(table_->Record(v.A, v.S, v.RecordId).data());
  }

  Value randomValue() {
    Value v;
    if (rng_() % 10 != 0) v.A = std::int32_t(rng_() % 61) - 30;
    // Short texts with shared beginnings, some NULL, mixed case.
    static const char* prefixes[] = {"", "DL", "dl", "G4", "OK1", "ZZ"};
    int len = int(rng_() % 6);
    if (len > 0) {
      v.S = prefixes[rng_() % 6];
      for (int i = 0; i < len; ++i) v.S += "aAbB01z"[rng_() % 7];
      if (int(v.S.size()) > config_->StringSize) v.S.resize(config_->StringSize);
    }
    v.RecordId = ++lastRecordId_;
    return v;
  }

  void insertOne() {
    Value v = randomValue();
    if (model_->count(v)) return;  // unique index: the table refuses the duplicate
    tree_->InsertKey(keyOf(v).data(), SlotOf(v.RecordId));
    primary_->InsertKey(primaryKeyOf(v).data(), SlotOf(v.RecordId));
    model_->insert(v);
    live_.push_back(v);
  }

  void deleteOne() {
    std::size_t i = rng_() % live_.size();
    Value v = live_[i];
    live_[i] = live_.back();
    live_.pop_back();
    tree_->DeleteKey(keyOf(v).data());
    primary_->DeleteKey(primaryKeyOf(v).data());
    model_->erase(v);
  }

  void check(const std::string& when) {
    SCOPED_TRACE(when);
    ASSERT_EQ(index_->PinnedPages(), 0);
    index_->Flush();
    std::vector<std::uint8_t> plain = index_->PlainImage();
    if (config_->DiskImages) {
      std::vector<std::uint8_t> whole(config_->PageSize);
      for (std::uint32_t n = 1; n < std::uint32_t(index_->File().NextPage()); ++n) {
        if (!index_->File().IsCached(n)) continue;
        TPinnedBuffer page = index_->File().Buffer(n);
        ASSERT_FALSE(page->Dirty()) << "page " << n;
        page->GetData(whole.data());
        const std::size_t at = kFirstPageOffset + std::size_t(n - 1) * config_->PageSize;
        ASSERT_LE(at + whole.size(), plain.size());
        ASSERT_TRUE(std::equal(whole.begin(), whole.end(), plain.begin() + std::ptrdiff_t(at)))
            << "page " << n << " differs from its whole encoding";
      }
    }
    indexreader::File file(plain, config_->PageSize);
    indexreader::KeyOrder order{{5, config_->StringSize + 2},
                                {config_->DescendingA, config_->DescendingS}};
    indexreader::KeyOrder idOrder{{5}, {0}};
    indexreader::TreeContents contents, ids;
    ASSERT_NO_THROW({
      contents = indexreader::CheckTree(file, 1, order);
      ids = indexreader::CheckTree(file, 0, idOrder);
      indexreader::CheckPageAccounting(file, {contents, ids});
    });
    // In-order walk against the model.
    ASSERT_EQ(contents.Entries.size(), model_->size());
    ASSERT_EQ(ids.Entries.size(), model_->size());
    std::size_t i = 0;
    for (const Value& v : *model_) {
      ASSERT_EQ(contents.Entries[i].second, SlotOf(v.RecordId)) << "at " << i;
      ASSERT_EQ(contents.Entries[i].first, keyOf(v)) << "at " << i;
      ++i;
    }
    // Rank of every key, through the engine.
    i = 0;
    for (const Value& v : *model_) {
      TIndexPath path;
      std::vector<std::uint8_t> key = keyOf(v);
      ASSERT_TRUE(tree_->FindKey(key.data(), path)) << "at " << i;
      ASSERT_EQ(tree_->RecordPosition(path), std::int64_t(i + 1));
      ++i;
    }
    EXPECT_EQ(tree_->RecordCount(), std::int64_t(model_->size()));
    EXPECT_EQ(primary_->RecordCount(), std::int64_t(model_->size()));
    if (model_->empty()) {
      EXPECT_EQ(index_->File().RootPage(0), 0);
      EXPECT_EQ(index_->File().RootPage(1), 0);
      EXPECT_EQ(indexreader::FreeChain(file).size(), std::size_t(file.PageCount()));
    }
    ASSERT_EQ(index_->PinnedPages(), 0);
  }

  void run(int ops, int batch, double insertShare) {
    for (int done = 0; done < ops;) {
      for (int j = 0; j < batch && done < ops; ++j, ++done) {
        bool insert = live_.empty() || (rng_() % 1000) < insertShare * 1000;
        insert ? insertOne() : deleteOne();
      }
      if (config_->DiskImages) {
        index_->File().StageWriteBack();
        if (rng_() % 2) insertOne();  // changed after staging: encoded again
      }
      check("after " + std::to_string(model_->size()) + " keys");
      if (HasFatalFailure()) return;
    }
  }

  const ModelConfig* config_ = nullptr;
  std::unique_ptr<TCryptoContext> cipher_;
  std::unique_ptr<TwoFieldTable> table_;
  std::unique_ptr<MemoryIndex> index_;
  TIndexKeyLayout layout_, primaryLayout_;
  std::unique_ptr<TIndexTree> tree_, primary_;
  std::unique_ptr<std::set<Value, ValueLess>> model_;
  std::vector<Value> live_;
  std::int32_t lastRecordId_ = 0;
  std::mt19937 rng_{12345};
};

TEST_P(IndexModelTest, RandomInsertsAndDeletesMatchTheModel) {
  const int f = StressFactor(), d = GetParam().Divisor;
  const int batch = 300 * f / d;
  run(1200 * f / d, batch, 0.85);  // grow
  if (HasFatalFailure()) return;
  run(900 * f / d, batch, 0.5);  // churn
  if (HasFatalFailure()) return;
  reopen();
  check("after reopening");
  if (HasFatalFailure()) return;
  run(600 * f / d, batch, 0.5);
  if (HasFatalFailure()) return;
  // Empty the tree completely: every page goes to the free chain.
  while (!live_.empty()) deleteOne();
  check("emptied");
  if (HasFatalFailure()) return;
  std::int32_t head = index_->File().FirstFreePage();
  insertOne();
  EXPECT_EQ(index_->File().RootPage(1), head) << "the most recently freed page is reused";
  run(600 * f / d, batch, 0.7);
  if (HasFatalFailure()) return;
  reopen();
  check("after the second reopening");
}

const ModelConfig kConfigs[] = {
    {"Page1024_Plain_NonUnique", 1024, kCompressNone, false, false, false, 20, false, false},
    {"Page1024_Duplicate_NonUnique_DescInt", 1024, kCompressDuplicate, false, true, false, 20,
     false, false, 1, true},
    {"Page1024_Trailing_Unique_DescText", 1024, kCompressTrailing, true, false, true, 30, false,
     false},
    {"Page1024_Full_NonUnique_BothDesc_CaseInsensitive", 1024, kCompressFull, false, true, true, 40,
     true, false, 1, true},
    {"Page4096_Full_Unique", 4096, kCompressFull, true, false, false, 60, false, false},
    {"Page4096_Trailing_NonUnique", 4096, kCompressTrailing, false, false, false, 12, false, false,
     1, true},
    {"Page4096_Duplicate_Unique_Encrypted", 4096, kCompressDuplicate, true, false, false, 16, false,
     true, 1, true},
    {"Page1024_Plain_Unique_TinyBranches", 1024, kCompressNone, true, false, false, 300, false,
     false, 2},
    {"Page1024_Full_NonUnique_TinyBranches", 1024, kCompressFull, false, false, true, 300, false,
     false, 2, true},
};

INSTANTIATE_TEST_SUITE_P(Configs, IndexModelTest, ::testing::ValuesIn(kConfigs),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace cairn
