// Storing an index page against its reference image (the image it was last
// loaded from or stored into): after random changes of every kind, on pages
// of every format, the bytes stored must be those of the whole encoding,
// whether stored over the reference itself or into an area of stale bytes,
// after loading, and when nothing changed. Loaded images whose compression
// counts or unused bytes are not this encoder's are no reference to copy
// from.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include "db/base/crypto.h"
#include "db/storage/index_page.h"

namespace cairn {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct ReferenceCase {
  const char* Name;
  std::uint32_t PageSize;
  std::uint16_t KeyLength;
  bool Unique;
  std::uint8_t Compression;
  bool Leaf;
  bool HasCounts = true;
};

std::ostream& operator<<(std::ostream& os, const ReferenceCase& c) {
  return os << c.Name;
}

const ReferenceCase kCases[] = {
    {"LeafPlainUnique9", 1024, 9, true, kCompressNone, true},
    {"LeafPlainNonUnique200", 4096, 200, false, kCompressNone, true},
    {"LeafDuplicateNonUnique9", 1024, 9, false, kCompressDuplicate, true},
    {"LeafDuplicateUnique200", 4096, 200, true, kCompressDuplicate, true},
    {"LeafTrailingUnique9", 1024, 9, true, kCompressTrailing, true},
    {"LeafTrailingNonUnique200", 4096, 200, false, kCompressTrailing, true},
    {"LeafFullNonUnique9", 1024, 9, false, kCompressFull, true},
    {"LeafFullUnique24", 1024, 24, true, kCompressFull, true},
    {"LeafFullNonUnique300", 1024, 300, false, kCompressFull, true},
    {"LeafFullUnique200", 4096, 200, true, kCompressFull, true},
    {"BranchWithCounts9", 1024, 9, false, kCompressFull, false, true},
    {"BranchWithoutCounts200", 4096, 200, false, kCompressNone, false, false},
    {"BranchWithCounts300", 1024, 300, true, kCompressDuplicate, false, true},
};

// A page and the image it was last stored into (its reference).
struct Stored {
  std::unique_ptr<TPage> Page = std::make_unique<TPage>();
  Bytes Reference;
};

class IndexPageReference : public ::testing::TestWithParam<ReferenceCase> {
 protected:
  void SetUp() override {
    const ReferenceCase& c = GetParam();
    format_ = TPageFormat{c.PageSize, c.KeyLength, c.Unique, c.HasCounts, c.Compression};
    for (Stored* s : {&a_, &b_}) {
      s->Page->Clear(format_);
      s->Page->SetType(c.Leaf ? kPageLeaf : kPageBranch);
      s->Reference.assign(c.PageSize, 0);
    }
  }

  std::uint32_t pick(std::uint32_t lo, std::uint32_t hi) {
    return std::uniform_int_distribution<std::uint32_t>(lo, hi)(rng_);
  }

  // Keys with shared beginnings, zero runs and zero tails before a small
  // record id, so that every compression count occurs.
  Bytes randomKey() {
    const int k = format_.KeyLength;
    Bytes key(k, 0);
    const int body = int(pick(0, std::uint32_t(k)));
    for (int i = 0; i < body; ++i) key[i] = std::uint8_t("AAB\0x"[pick(0, 4)]);
    if (k > 4 && pick(0, 1) == 0)
      for (int i = k - 4; i < k; ++i) key[i] = std::uint8_t(pick(0, 2));
    return key;
  }

  // Stores the page against its reference, over the reference itself or
  // into stale bytes, and compares with the whole encoding.
  void storeAndCheck(Stored& s, const std::string& when) {
    SCOPED_TRACE(when);
    Bytes whole(format_.PageSize);
    s.Page->StoreImage(whole.data(), nullptr);
    const bool inPlace = pick(0, 1) == 0;
    Bytes target = inPlace ? s.Reference : Bytes(format_.PageSize, 0xA5);
    const std::uint8_t* reference = inPlace ? target.data() : s.Reference.data();
    s.Page->StoreImage(target.data(), nullptr,
                       TPage::TStoreOptions{.Reference = reference, .KeepAsReference = true});
    ASSERT_EQ(target, whole) << (inPlace ? "in place" : "into stale bytes");
    s.Reference = target;
    ++stores_;
  }

  // Inserts, or changes a key, unless the page would no longer fit.
  void insert(Stored& s) {
    TPage& p = *s.Page;
    const int pos = int(pick(1, std::uint32_t(p.Count() + 1)));
    Bytes key = randomKey();
    p.InsertEntry(pos, key.data(), std::int32_t(pick(0, 1u << 30)), std::int32_t(pick(0, 9999)));
    if (p.OverCapacity()) p.RemoveEntry(pos);
  }

  void setKey(Stored& s) {
    TPage& p = *s.Page;
    if (p.Count() == 0) return;
    const int i = int(pick(1, std::uint32_t(p.Count())));
    Bytes old(p.Key(i), p.Key(i) + format_.KeyLength), key = randomKey();
    p.SetKey(i, key.data());
    if (p.OverCapacity()) p.SetKey(i, old.data());
  }

  void step(int n) {
    const bool leaf = GetParam().Leaf;
    Stored& s = pick(0, 3) == 0 ? b_ : a_;
    Stored& other = &s == &a_ ? b_ : a_;
    TPage& p = *s.Page;
    const std::string when = "step " + std::to_string(n);
    switch (pick(0, 13)) {
      case 0:
      case 1:
      case 2:
        insert(s);
        break;
      case 3:
        if (p.Count() > 0) p.RemoveEntry(int(pick(1, std::uint32_t(p.Count()))));
        break;
      case 4:
        setKey(s);
        break;
      case 5:
        if (p.Count() > 0)
          p.SetRef(int(pick(1, std::uint32_t(p.Count()))), std::int32_t(pick(0, 1u << 30)));
        break;
      case 6:
        if (p.Count() > 0)
          p.SetSubCount(int(pick(1, std::uint32_t(p.Count()))), std::int32_t(pick(0, 99999)));
        break;
      case 7:
        pick(0, 1) ? p.SetPrev(std::int32_t(pick(0, 500))) : p.SetNext(std::int32_t(pick(0, 500)));
        break;
      case 8: {  // a split's move to a sibling, or a merge's move back
        if (p.Count() > 0 && pick(0, 1) == 0) {
          p.MoveTailTo(int(pick(1, std::uint32_t(p.Count()))), *other.Page);
          while (other.Page->OverCapacity()) other.Page->RemoveEntry(other.Page->Count());
        } else if (other.Page->Count() > 0) {
          p.TakeHeadFrom(*other.Page, int(pick(1, std::uint32_t(other.Page->Count()))));
          while (p.OverCapacity()) p.RemoveEntry(p.Count());
        }
        break;
      }
      case 9:
        if (pick(0, 5) == 0) p.RemoveAll();
        break;
      case 10: {  // root and non-root, now and then the other kind of page
        std::uint8_t type = leaf ? (p.Type() == kPageLeaf ? kPageRootLeaf : kPageLeaf)
                                 : (p.Type() == kPageBranch ? kPageRootBranch : kPageBranch);
        const std::uint8_t before = p.Type();
        if (pick(0, 3) == 0) type = p.IsLeaf() ? kPageBranch : kPageLeaf;
        p.SetType(type);
        if (p.OverCapacity()) p.SetType(before);
        break;
      }
      case 11:  // loaded again from its reference
        if (pick(0, 1) == 0) {
          auto fresh = std::make_unique<TPage>();
          fresh->LoadImage(s.Reference.data(), format_);
          s.Page = std::move(fresh);
        }
        break;
      default:
        storeAndCheck(s, when);
        if (pick(0, 3) == 0) storeAndCheck(s, when + ", unchanged");
        break;
    }
  }

  TPageFormat format_;
  Stored a_, b_;
  std::mt19937 rng_{20261230};
  int stores_ = 0;
};

TEST_P(IndexPageReference, StoringAgainstTheReferenceGivesTheWholeEncoding) {
  // Grow first so that the pages fill, then churn.
  for (int n = 0; n < 200 && !HasFatalFailure(); ++n) insert(a_);
  for (int n = 0; n < 3000 && !HasFatalFailure(); ++n) step(n);
  if (HasFatalFailure()) return;
  storeAndCheck(a_, "at the end");
  storeAndCheck(b_, "at the end");
  EXPECT_GT(stores_, 300);
}

INSTANTIATE_TEST_SUITE_P(Formats, IndexPageReference, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.Name); });

// A duplicate-byte leaf of two keys sharing eight bytes (key length 9,
// non-unique), as entries after the page header.
const Bytes kKey1 = {1, 0x80, 0, 0, 5, 0x80, 0, 0, 1};
const Bytes kKey2 = {1, 0x80, 0, 0, 5, 0x80, 0, 0, 2};

Bytes LeafImage(const Bytes& entries, std::uint8_t tailByte) {
  Bytes image(1024, tailByte);
  std::fill(image.begin(), image.begin() + 13 + std::ptrdiff_t(entries.size()), 0);
  image[0] = kPageLeaf;
  PutU16(&image[1], 2);
  PutU16(&image[11], std::uint16_t(entries.size()));
  std::copy(entries.begin(), entries.end(), image.begin() + 13);
  return image;
}

TEST(IndexPageReference, ImagesOfAnotherEncoderAreRewrittenWhole) {
  const TPageFormat f{1024, 9, false, true, kCompressDuplicate};
  Bytes own = {0, 1, 0x80, 0, 0, 5, 0x80, 0, 0, 1, 10, 0, 0, 0,        // d 0, the whole key
               8, 2, 11,   0, 0, 0};                                   // d 8, the last byte
  Bytes unshared = {0, 1, 0x80, 0, 0, 5, 0x80, 0, 0, 1, 10, 0, 0, 0,   // second entry
                    0, 1, 0x80, 0, 0, 5, 0x80, 0, 0, 2, 11, 0, 0, 0};  // with d 0
  struct Case {
    const char* Name;
    Bytes Image;
  } cases[] = {
      {"own encoding", LeafImage(own, 0)},
      {"bytes after the entries", LeafImage(own, 0x5A)},
      {"smaller duplicate count", LeafImage(unshared, 0)},
      {"both", LeafImage(unshared, 0x5A)},
  };
  for (const Case& c : cases) {
    for (int change = 0; change < 3; ++change) {
      for (bool inPlace : {false, true}) {
        SCOPED_TRACE(std::string(c.Name) + ", change " + std::to_string(change) +
                     (inPlace ? ", in place" : ""));
        TPage page;
        page.LoadImage(c.Image.data(), f);
        ASSERT_EQ(page.Count(), 2);
        ASSERT_EQ(Bytes(page.Key(2), page.Key(2) + 9), kKey2);
        if (change == 1) page.SetRef(2, 77);
        if (change == 2) page.SetNext(9);
        Bytes whole(1024);
        page.StoreImage(whole.data(), nullptr);
        Bytes target = inPlace ? c.Image : Bytes(1024, 0xA5);
        page.StoreImage(target.data(), nullptr, TPage::TStoreOptions{.Reference = c.Image.data()});
        EXPECT_EQ(target, whole);
      }
    }
  }
}

TEST(IndexPageReference, EncipheredImagesAreEncodedWhole) {
  TDigest key = Md5Digest("pw");
  TCryptoContext cipher(TCryptoHooks{}, key.data(), key.size());
  const TPageFormat f{1024, 9, false, true, kCompressFull};
  TPage page;
  page.Clear(f);
  page.SetType(kPageLeaf);
  page.InsertEntry(1, kKey1.data(), 1, 0);
  Bytes plain(1024);
  page.StoreImage(plain.data(), nullptr, TPage::TStoreOptions{.KeepAsReference = true});
  page.InsertEntry(2, kKey2.data(), 2, 0);
  Bytes whole(1024), stored = plain;
  page.StoreImage(whole.data(), &cipher);
  page.StoreImage(stored.data(), &cipher, TPage::TStoreOptions{.Reference = plain.data()});
  EXPECT_EQ(stored, whole);
  TPage loaded;
  loaded.LoadImage(stored.data(), f, &cipher);
  EXPECT_EQ(loaded.Count(), 2);
}

}  // namespace
}  // namespace cairn
