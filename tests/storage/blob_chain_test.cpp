/*
 * Exercises blob values stored as chains of fixed-size blocks, including damage, freeing and
 * reuse. The tests write and free chains on an in-memory store, then often check its raw image
 * with a separate reader, so the writer is not judged by its own code alone. A value is found by
 * its first block and its revision: rewriting or freeing takes the current revision and a new one,
 * and a stale revision is refused. Damage is planted by changing a pinned block, and pins must be
 * back at zero when an operation ends, even a failed one. Block, header and randomized model tests
 * complete the set.
 */
#include "db/storage/blob_chain.h"

#include <gtest/gtest.h>

#include "blob_image_reader.h"
#include "blob_test_util.h"
#include "db/storage/blob_memory_store.h"

namespace cairn {
namespace {

using testing_blob::ExpectEngineError;
using testing_blob::Pattern;

// GoogleTest builds a new fixture for each test, so block numbers start again at 1. Blocks are 512
// bytes, of which 18 are block header and 494 carry data.
class BlobChainTest : public ::testing::Test {
 protected:
  TMemoryBlobStore store_{512, Md5Digest("CAIRN_SIG"), "vhfmstr"};

  // Tests call this again after changing the store and do not rely on an earlier reader to follow
  // the changes.
  blobcheck::BlobImageReader Reader() const { return {store_.Image(), store_.BlockSize()}; }

  // Changes one block directly, as damage on disk would.
  void Damage(std::int32_t number, const std::function<void(TBlock&)>& change) {
    // The pin lasts until the end of this function, so the damaged block is free again before the
    // next chain operation.
    TPinnedBlock block(&store_, store_.GetBlock(number));
    change(*block);
  }
};

TEST_F(BlobChainTest, NewFileHeader) {
  auto reader = Reader();
  EXPECT_EQ(reader.Version(), 6);
  TDigest sig = Md5Digest("CAIRN_SIG");
  EXPECT_EQ(reader.Signature(), std::string(sig.begin(), sig.end()));
  // Block numbers start at 1, which leaves 0 to mean "no block" in links, in the free chain head
  // and as the first block of a value not yet stored.
  EXPECT_EQ(reader.NextBlock(), 1);
  EXPECT_EQ(reader.FirstFree(), 0);
  EXPECT_EQ(reader.BlockCount(), 0);
}

TEST_F(BlobChainTest, ThousandBytesTakeThreeBlocksOfFiveHundredTwelve) {
  const std::string value = Pattern(1000);
  // First block 0 and old revision 0 ask for a new chain, and 7 is the revision its blocks will
  // carry.
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 7, value);
  EXPECT_EQ(first, 1);
  auto reader = Reader();
  EXPECT_EQ(reader.Chain(first, 7), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(reader.Block(1).used, 494);
  EXPECT_EQ(reader.Block(2).used, 494);
  // 1000 bytes fill two blocks of 494 and leave 12 for the third.
  EXPECT_EQ(reader.Block(3).used, 12);
  EXPECT_EQ(reader.Block(1).total, 1000);
  // Only the first block of a chain records the total size; the later ones hold 0 there.
  EXPECT_EQ(reader.Block(2).total, 0);
  EXPECT_EQ(reader.Stored(first, 7), value);
  reader.CheckAccounting({{first, 7}});
  EXPECT_EQ(ReadBlobChain(store_, first, 7), value);
  EXPECT_EQ(store_.PinnedBlocks(), 0);
}

TEST_F(BlobChainTest, BlockCountsAtCapacityBoundaries) {
  struct TCase {
    std::size_t Size;
    std::size_t Blocks;
  };
  // The sizes lie at and just past the edges: 494 fills one block exactly and 988 fills two, so a
  // full last block must not pull in an empty extra one.
  for (TCase c : {TCase{1, 1}, TCase{494, 1}, TCase{495, 2}, TCase{988, 2}, TCase{989, 3}}) {
    TMemoryBlobStore store(512, TDigest{});
    std::int32_t first = WriteBlobChain(store, 0, 0, 1, Pattern(c.Size));
    blobcheck::BlobImageReader reader(store.Image(), 512);
    EXPECT_EQ(reader.Chain(first, 1).size(), c.Blocks) << c.Size;
    EXPECT_EQ(ReadBlobChain(store, first, 1), Pattern(c.Size));
  }
}

TEST_F(BlobChainTest, RewriteReusesTheChainInPlaceAndFreesItsTail) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 1, Pattern(1000, 1));
  // Same length: the same three blocks, nothing freed.
  EXPECT_EQ(WriteBlobChain(store_, first, 1, 2, Pattern(1000, 2)), first);
  EXPECT_EQ(Reader().Chain(first, 2), (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(Reader().FirstFree(), 0);

  // Shorter: the first block stays, blocks 2 and 3 go to the free chain,
  // the most recently freed at its head.
  EXPECT_EQ(WriteBlobChain(store_, first, 2, 3, Pattern(100, 3)), first);
  auto reader = Reader();
  EXPECT_EQ(reader.Chain(first, 3), (std::vector<std::int32_t>{1}));
  EXPECT_EQ(reader.Block(1).next, 0);
  // Block 2 is freed before block 3 and each goes to the front, so the chain reads 3, 2.
  EXPECT_EQ(reader.FreeChain(), (std::vector<std::int32_t>{3, 2}));
  EXPECT_EQ(reader.Block(3).owner, 3);  // freed blocks carry the new revision
  reader.CheckAccounting({{first, 3}});
  EXPECT_EQ(ReadBlobChain(store_, first, 3), Pattern(100, 3));

  // The next allocation takes block 3, then block 2, before the file grows.
  const std::int32_t other = WriteBlobChain(store_, 0, 0, 4, Pattern(600, 4));
  // 600 bytes need two blocks, which empties the free chain exactly and leaves the file at three
  // blocks.
  EXPECT_EQ(other, 3);
  EXPECT_EQ(Reader().Chain(other, 4), (std::vector<std::int32_t>{3, 2}));
  EXPECT_EQ(Reader().BlockCount(), 3);
  // Growing a value reuses its chain and appends only what is missing.
  EXPECT_EQ(WriteBlobChain(store_, first, 3, 5, Pattern(1200, 5)), first);
  reader = Reader();
  // 1200 bytes need three blocks. The value owns block 1 and no block is free, so 4 and 5 are
  // appended.
  EXPECT_EQ(reader.Chain(first, 5), (std::vector<std::int32_t>{1, 4, 5}));
  reader.CheckAccounting({{first, 5}, {other, 4}});
  EXPECT_EQ(store_.PinnedBlocks(), 0);
}

TEST_F(BlobChainTest, FreeingAChainPutsEveryBlockOnTheFreeChain) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 1, Pattern(1500));
  // 1500 bytes are three full blocks and 18 bytes more, hence four blocks. The arguments are the
  // current revision, 1, and the revision the freed blocks get, 2.
  FreeBlobChain(store_, first, 1, 2);
  auto reader = Reader();
  EXPECT_EQ(reader.FreeChain(), (std::vector<std::int32_t>{4, 3, 2, 1}));
  reader.CheckAccounting({});
  // A freed value cannot be read with its old revision any more.
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] { ReadBlobChain(store_, first, 1); });
}

TEST_F(BlobChainTest, RevisionMismatchIsKeyOrRecordDeleted) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 10, Pattern(1000));
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] { ReadBlobChain(store_, first, 9); });
  // A later block of another value's revision.
  Damage(2, [](TBlock& b) { b.SetOwnerRevision(11); });
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] { ReadBlobChain(store_, first, 10); });
  // The writer checks the old chain before it touches it.
  const std::string before = store_.Image();
  ExpectEngineError(CAIRN_KEYORRECDELETED,
                    [&] { WriteBlobChain(store_, first, 10, 12, Pattern(50)); });
  EXPECT_EQ(store_.Image(), before);
  EXPECT_EQ(store_.PinnedBlocks(), 0);
}

TEST_F(BlobChainTest, BadLinksAreMemoCorrupt) {
  struct TCase {
    const char* What;
    std::function<void(TBlock&)> Change;
  };
  const std::vector<TCase> cases = {
      {"loop back to the first block", [](TBlock& b) { b.SetNextBlock(1); }},
      {"link to itself", [](TBlock& b) { b.SetNextBlock(2); }},
      {"link past the last block", [](TBlock& b) { b.SetNextBlock(4); }},
      {"negative link", [](TBlock& b) { b.SetNextBlock(-5); }},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    // Each case gets its own store, so damage from one case cannot affect the next. The three
    // blocks here make 4 the first number past the end.
    TMemoryBlobStore store(512, TDigest{});
    // Three full blocks and a fourth value's block, so that the damaged
    // link of block 2 is followed before the size is complete.
    const std::int32_t first = WriteBlobChain(store, 0, 0, 1, Pattern(3 * 494));
    {
      TPinnedBlock b(&store, store.GetBlock(2));
      c.Change(*b);
    }
    ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { ReadBlobChain(store, first, 1); });
    // Taken after the damage, so the comparison below shows that neither the refused free nor the
    // refused write altered the file.
    const std::string before = store.Image();
    ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { FreeBlobChain(store, first, 1, 2); });
    ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { WriteBlobChain(store, first, 1, 2, "x"); });
    EXPECT_EQ(store.Image(), before);
    EXPECT_EQ(store.PinnedBlocks(), 0);
  }
  ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { ReadBlobChain(store_, 1, 1); });  // no blocks
}

TEST_F(BlobChainTest, ShortChainsAreEndOfBlob) {
  {
    // The chain ends (next link 0) before the stored size is reached.
    const std::int32_t first = WriteBlobChain(store_, 0, 0, 1, Pattern(1000));
    // Blocks 1 and 2 hold 988 bytes, 12 short of the recorded 1000.
    Damage(2, [](TBlock& b) { b.SetNextBlock(0); });
    ExpectEngineError(CAIRN_ENDOFBLOB, [&] { ReadBlobChain(store_, first, 1); });
  }
  {
    // A block inside the chain holds fewer bytes than asked.
    TMemoryBlobStore store(512, TDigest{});
    const std::int32_t first = WriteBlobChain(store, 0, 0, 1, Pattern(1000));
    {
      TPinnedBlock b(&store, store.GetBlock(1));
      // A block before the last must be full; with 400 bytes instead of 494 the rest of the value
      // would be shifted.
      b->SetUsedBytes(400);
    }
    ExpectEngineError(CAIRN_ENDOFBLOB, [&] { ReadBlobChain(store, first, 1); });
  }
  {
    // A size the whole file could not hold.
    TMemoryBlobStore store(512, TDigest{});
    const std::int32_t first = WriteBlobChain(store, 0, 0, 1, Pattern(10));
    {
      TPinnedBlock b(&store, store.GetBlock(1));
      // The file has a single block and so at most 494 bytes of data.
      b->SetTotalSize(2'000'000'000);
    }
    ExpectEngineError(CAIRN_ENDOFBLOB, [&] { ReadBlobChain(store, first, 1); });
  }
}

TEST_F(BlobChainTest, ABlockPinnedElsewhereIsNotFreed) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 1, Pattern(1000));
  // Block 2 sits in the middle of the chain, so freeing must fail although blocks 1 and 3 are not
  // held.
  TPinnedBlock held(&store_, store_.GetBlock(2));
  ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { FreeBlobChain(store_, first, 1, 2); });
  held.Release();
  // The same call with the same old revision now succeeds, so the refused attempt left the chain
  // intact.
  FreeBlobChain(store_, first, 1, 2);
  EXPECT_EQ(Reader().FreeChain().size(), 3u);
}

TEST_F(BlobChainTest, ReadStartsAgainWhenAnotherProcessChangedTheFile) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 1, Pattern(1000));
  store_.SimulateForeignChange();
  EXPECT_EQ(ReadBlobChain(store_, first, 1), Pattern(1000));
  // Starting the read again must not leave pins behind from the abandoned pass.
  EXPECT_EQ(store_.PinnedBlocks(), 0);
}

TEST_F(BlobChainTest, CorruptFreeChainHeadIsNotFollowed) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 1, Pattern(1000));
  FreeBlobChain(store_, first, 1, 2);
  // The file has three blocks, so 9 points outside it.
  store_.SetFirstFreeBlock(9);
  ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { AllocateBlock(store_); });
  // The freed chain was 3, 2, 1, so this restores the true head. The next line then makes block 3
  // link to itself; following that link would hand out the same block twice.
  store_.SetFirstFreeBlock(3);
  Damage(3, [](TBlock& b) { b.SetNextBlock(3); });
  ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { AllocateBlock(store_); });
}

TEST_F(BlobChainTest, StoreImageRoundTripAndTheReaderSeesDamage) {
  const std::int32_t first = WriteBlobChain(store_, 0, 0, 3, Pattern(1000));
  auto copy = TMemoryBlobStore::FromImage(512, store_.Image());
  EXPECT_EQ(copy->Image(), store_.Image());
  EXPECT_EQ(ReadBlobChain(*copy, first, 3), Pattern(1000));
  // One extra byte means the image no longer ends on a block boundary.
  ExpectEngineError(CAIRN_HEADERCORRUPT,
                    [&] { TMemoryBlobStore::FromImage(512, store_.Image() + "x"); });
  std::string truncated = store_.Image();
  truncated.resize(truncated.size() - 512);  // the header still counts three blocks
  ExpectEngineError(CAIRN_HEADERCORRUPT, [&] { TMemoryBlobStore::FromImage(512, truncated); });

  // The independent reader is not lenient either.
  Damage(3, [](TBlock& b) { b.SetNextBlock(1); });
  EXPECT_THROW(Reader().Chain(first, 3), std::runtime_error);
  // The link is put back first, so the short block below is the only damage the reader can object
  // to.
  Damage(3, [](TBlock& b) { b.SetNextBlock(0); });
  Damage(2, [](TBlock& b) { b.SetUsedBytes(100); });
  EXPECT_THROW(Reader().Stored(first, 3), std::runtime_error);
}

TEST(BlobBlockTest, DataAccessStaysInsideTheBlock) {
  TBlock block(nullptr, 64);
  // 64 bytes less the 18-byte block header.
  EXPECT_EQ(block.Capacity(), 46u);
  const std::string data(46, 'q');
  block.WriteData(0, 46, data.data());
  EXPECT_TRUE(block.Dirty());
  EXPECT_EQ(block.UsedBytes(), 46);
  char out[64];
  // A read that starts inside the block and runs past its end is shortened: from offset 40, 6 of
  // the 10 bytes remain. A length above the whole capacity is an error instead, as checked below.
  EXPECT_EQ(block.ReadData(40, 10, out), 6u);
  ExpectEngineError(CAIRN_INVALIDBLOBLEN, [&] { block.WriteData(0, 47, data.data()); });
  // Writes are never shortened: 10 + 40 is 50, past the 46 available, so the call must throw.
  ExpectEngineError(CAIRN_INVALIDBLOBLEN, [&] { block.WriteData(10, 40, data.data()); });
  ExpectEngineError(CAIRN_INVALIDBLOBLEN, [&] { block.ReadData(0, 47, out); });
  block.Clear();
  EXPECT_FALSE(block.Dirty());
  EXPECT_EQ(block.UsedBytes(), 0);
}

TEST(BlobBlockTest, EncipheredImageRoundTrip) {
  TBlowfishCbc cipher(Md5Digest("secret"));
  TBlock block(nullptr, 64);
  block.SetOwnerRevision(42);
  block.WriteData(0, 5, "hello");
  std::uint8_t image[64];
  block.StoreImage(image, &cipher);
  EXPECT_FALSE(block.Dirty());
  TBlock copy(nullptr, 64);
  // Loading without the cipher raises no error; it just yields a different revision. The same
  // image gives 42 again once the cipher is passed.
  copy.LoadImage(image, nullptr);
  EXPECT_NE(copy.OwnerRevision(), 42);  // the header is enciphered too
  copy.LoadImage(image, &cipher);
  EXPECT_EQ(copy.OwnerRevision(), 42);
  char out[5];
  EXPECT_EQ(copy.ReadData(0, 5, out), 5u);
  EXPECT_EQ(std::string(out, 5), "hello");
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

TEST(BlobHeaderTest, OpenChecksVersionAndSignature) {
  using testing_blob::ExpectEngineError;
  const TDigest mine = Md5Digest("MY_SIG");
  std::uint8_t header[kBlobHeaderSize];
  InitBlobHeader(header, mine);
  // A header that passes is shown by the call returning; a bad one throws, which would fail the
  // test here.
  CheckBlobHeader(header, mine, {});
  InitBlobHeader(header, Md5Digest("CAIRN_SIG"));
  CheckBlobHeader(header, mine, {});  // the default signature is always accepted
  InitBlobHeader(header, Md5Digest("OTHER_SIG"));
  ExpectEngineError(CAIRN_BADSIGNATURE, [&] { CheckBlobHeader(header, mine, {}); });
  // The right signature is put back so that only the version byte can cause the errors that
  // follow.
  InitBlobHeader(header, mine);
  header[kBlobHdrVersion] = 5;
  ExpectEngineError(CAIRN_OLDVERSION, [&] { CheckBlobHeader(header, mine, {}); });
  // Version 6 is the one accepted. An older number is reported as an old version, but a newer one
  // as a bad signature.
  header[kBlobHdrVersion] = 7;
  ExpectEngineError(CAIRN_BADSIGNATURE, [&] { CheckBlobHeader(header, mine, {}); });
}

TEST(BlobHeaderTest, VerifyRejectsAFreeChainHeadOutsideTheFile) {
  using testing_blob::ExpectEngineError;
  std::uint8_t header[kBlobHeaderSize];
  InitBlobHeader(header, TDigest{});
  VerifyBlobHeader(header, {});
  // A next block of 4 means blocks 1 to 3 exist, so 3 is the highest valid free head and 4 is
  // already outside.
  PutI32(header + kBlobHdrNextBlock, 4);
  PutI32(header + kBlobHdrFirstFree, 3);
  VerifyBlobHeader(header, {});
  for (std::int32_t bad : {4, 100, -1}) {
    PutI32(header + kBlobHdrFirstFree, bad);
    ExpectEngineError(CAIRN_HEADERCORRUPT, [&] { VerifyBlobHeader(header, {}); });
  }
  // The free head is made valid again so that the next block number is the only thing left to
  // reject. It can never be 0, since an empty file starts at 1.
  PutI32(header + kBlobHdrFirstFree, 0);
  PutI32(header + kBlobHdrNextBlock, 0);
  ExpectEngineError(CAIRN_HEADERCORRUPT, [&] { VerifyBlobHeader(header, {}); });
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

// Random writes, rewrites and frees of a few values against a plain model;
// after every step each value reads back and the independent reader finds
// every block in exactly one chain or on the free chain.
TEST(BlobChainModelTest, RandomWritesKeepEveryBlockAccountedFor) {
  // Small blocks, with 110 data bytes each, make chains long and reuse frequent.
  TMemoryBlobStore store(128, TDigest{});
  struct TValue {
    std::int32_t First = 0;
    std::int32_t Revision = 0;
    std::string Bytes;
  };
  std::vector<TValue> values(6);
  std::int32_t revision = 0;
  unsigned seed = 12345;
  // A fixed seed repeats the same steps on every run, so a failing step number can be reproduced.
  // Unsigned arithmetic wraps by definition, and the low 16 bits are dropped because they repeat
  // quickly in this kind of generator.
  auto next = [&seed](unsigned bound) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % bound;
  };
  for (int step = 0; step < 300; ++step) {
    TValue& v = values[next(values.size())];
    // About a quarter of the steps free a value. next(1200) can also give 0, which is handled as a
    // free too.
    const std::size_t size = next(4) == 0 ? 0 : next(1200);
    // The revision rises on every step, even when there is nothing to free, so no two writes share
    // one.
    const std::int32_t newRevision = ++revision;
    if (size == 0) {
      if (v.First != 0) FreeBlobChain(store, v.First, v.Revision, newRevision);
      v = TValue{};
    } else {
      v.Bytes = testing_blob::Pattern(size, static_cast<unsigned>(step));
      // An unused slot has First and Revision 0, so the same call serves both a new value and a
      // rewrite.
      v.First = WriteBlobChain(store, v.First, v.Revision, newRevision, v.Bytes);
      v.Revision = newRevision;
    }
    std::map<std::int32_t, std::int32_t> live;
    for (const TValue& each : values) {
      if (each.First == 0) continue;
      live[each.First] = each.Revision;
      // All live values are read, not just the changed one, to catch a write that spilled into
      // another chain. ASSERT stops at the first bad step, because later steps would build on a
      // broken file.
      ASSERT_EQ(ReadBlobChain(store, each.First, each.Revision), each.Bytes) << "step " << step;
    }
    blobcheck::BlobImageReader reader(store.Image(), 128);
    ASSERT_NO_THROW(reader.CheckAccounting(live)) << "step " << step;
  }
  EXPECT_EQ(store.PinnedBlocks(), 0);
  // Blocks are reused: the file holds little more than the largest set of
  // live values ever needed.
  EXPECT_LT(store.LastBlockNumber(), 6 * 12 + 12);
}

}  // namespace
}  // namespace cairn
