/*
 * Checks the handle layer that stands between a cursor's record buffer and the stored BLOB chains,
 * using a block store in memory. Opening a field loads its value and replaces the block number in
 * the record with a negative handle id; reads and writes then work on the handle's copy, and
 * nothing reaches the store until the record is posted. Closing the last handle puts the reference
 * back into the record. Many tests therefore keep two buffers, the cursor's copy with the handle
 * id and the written record with the real reference, and compare them after closing. An
 * independent reader examines the store's image, and a shared counter supplies the revisions that
 * reveal outdated records.
 */
#include "db/storage/blob_handles.h"

#include <gtest/gtest.h>

#include <vector>

#include "blob_image_reader.h"
#include "blob_test_util.h"
#include "db/storage/blob_memory_store.h"

namespace cairn {
namespace {

using testing_blob::ExpectEngineError;
using testing_blob::Pattern;

// A record of the 25-byte header and two BLOB fields (NULL flag + 8 bytes).
constexpr std::size_t kRecordSize = 25 + 9 + 9;
const TBlobField kBinary{1, 25, 0};
const TBlobField kMemo{2, 34, 6};  // compressed at level 6

using TRecordBuffer = std::vector<std::uint8_t>;

// The zeroed fields mean no value: flag 0, first block 0, revision 0. The slot number at byte 1
// tells one record from another.
TRecordBuffer NewRecord(std::int32_t slot) {
  TRecordBuffer r(kRecordSize, 0);
  PutI32(&r[1], slot);
  return r;
}
std::int32_t FirstBlockOf(const TRecordBuffer& r, const TBlobField& f) {
  return GetI32(&r[f.NullFlagOffset + 1]);
}
// Unlike the block number, the revision stays readable while a handle is open, because the handle
// id covers only the four bytes before it.
std::int32_t RevisionOf(const TRecordBuffer& r, const TBlobField& f) {
  return GetI32(&r[f.NullFlagOffset + 5]);
}

class BlobHandlesTest : public ::testing::Test {
 protected:
  TMemoryBlobStore store_{512, Md5Digest("CAIRN_SIG"), "vhfqsos"};
  std::int32_t lastRevision_ = 0;
  // Declared last because it uses the store and the counter, and so is also destroyed first. The
  // counter rises only when a revision is issued, which lets tests detect unneeded writes.
  TBlobHandles handles_{store_, [this] { return ++lastRevision_; }};

  // Writes `value` into the field of a new record and posts it; returns the
  // record as written.
  TRecordBuffer Store(const TBlobField& field, const std::string& value, std::int32_t slot = 1) {
    TRecordBuffer r = NewRecord(slot);
    handles_.OpenBlob(field, r.data(), TBlobOpenMode::ReadWrite, false);
    handles_.PutBlob(field, r.data(), 0, value.size(), value.data());
    // Posts a copy, as a table writes its record while the cursor keeps its own. The copy receives
    // the block number and revision; r still holds the handle id until FreeBlob writes the posted
    // reference into it. The two must then be equal byte for byte.
    TRecordBuffer written = r;
    handles_.PostBlobs(written.data());
    handles_.FreeBlob(field, r.data());
    EXPECT_EQ(r, written);
    return written;
  }

  // The by-value record takes the handle id, so the caller's buffer is unchanged. The size
  // returned by OpenBlob is that of the uncompressed value, and a full read must return exactly
  // that many bytes.
  std::string Load(const TBlobField& field, TRecordBuffer r) {
    std::size_t size = handles_.OpenBlob(field, r.data(), TBlobOpenMode::ReadOnly, false);
    std::string out(size, '\0');
    EXPECT_EQ(handles_.GetBlob(field, r.data(), 0, size, out.data()), size);
    handles_.FreeBlob(field, r.data());
    return out;
  }

  // The reader works on the image as it is at this call, so take a new one after changing the
  // store.
  blobcheck::BlobImageReader Reader() const { return {store_.Image(), 512}; }
};

TEST_F(BlobHandlesTest, PostedValueReadsBackAndTheRecordHoldsItsReference) {
  const std::string value = Pattern(1000);
  TRecordBuffer r = Store(kBinary, value);
  EXPECT_EQ(FirstBlockOf(r, kBinary), 1);
  EXPECT_EQ(RevisionOf(r, kBinary), 1);
  EXPECT_EQ(r[kBinary.NullFlagOffset], 1);
  EXPECT_EQ(r[kMemo.NullFlagOffset], 0);
  EXPECT_EQ(Load(kBinary, r), value);
  EXPECT_EQ(Reader().Value(1, 1, false), value);
  EXPECT_EQ(handles_.OpenHandleCount(), 0u);
  // Every block pinned during the post and the load must have been released again.
  EXPECT_EQ(store_.PinnedBlocks(), 0);
}

TEST_F(BlobHandlesTest, CompressedMemoRoundTrip) {
  const std::string memo(10000, 'A');
  TRecordBuffer r = Store(kMemo, memo);
  const std::int32_t first = FirstBlockOf(r, kMemo);
  auto reader = Reader();
  // Far fewer blocks than the 21 the plain text would need.
  EXPECT_LE(reader.Chain(first, RevisionOf(r, kMemo)).size(), 2u);
  EXPECT_EQ(reader.Value(first, RevisionOf(r, kMemo), true), memo);
  EXPECT_EQ(r[kMemo.NullFlagOffset], 1);
  EXPECT_EQ(Load(kMemo, r), memo);
  // The reference looks as for an uncompressed value.
  TRecordBuffer plain = Store(kBinary, memo, 2);
  EXPECT_GT(FirstBlockOf(plain, kBinary), 0);
  EXPECT_EQ(Reader().Value(FirstBlockOf(plain, kBinary), RevisionOf(plain, kBinary), false), memo);
}

TEST_F(BlobHandlesTest, GetBlobAtAndPastTheEnd) {
  TRecordBuffer r = Store(kBinary, "0123456789");
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadOnly, false);
  char out[10];
  // Ten bytes are requested from offset 9 of a ten-byte value, so only the last one is copied.
  // Starting at or beyond the end returns 0 and is not an error.
  EXPECT_EQ(handles_.GetBlob(kBinary, r.data(), 9, 10, out), 1u);
  EXPECT_EQ(out[0], '9');
  EXPECT_EQ(handles_.GetBlob(kBinary, r.data(), 10, 10, out), 0u);
  EXPECT_EQ(handles_.GetBlob(kBinary, r.data(), 50, 10, out), 0u);
  EXPECT_EQ(handles_.GetBlob(kBinary, r.data(), 2, 3, out), 3u);
  EXPECT_EQ(std::string(out, 3), "234");
}

TEST_F(BlobHandlesTest, ReadOnlyHandleIgnoresWrites) {
  TRecordBuffer r = Store(kBinary, "abc");
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadOnly, false);
  // Both calls are dropped without an error, so a caller learns nothing from them; the size and
  // the Modified flag show that the value was left alone.
  handles_.PutBlob(kBinary, r.data(), 0, 3, "xyz");
  handles_.TruncateBlob(kBinary, r.data(), 0);
  EXPECT_EQ(handles_.GetBlobSize(kBinary, r.data()), 3u);
  EXPECT_FALSE(handles_.Handle(kBinary, r.data()).Modified);
  const std::string before = store_.Image();
  // Posting with no changed handle must leave the store's image identical.
  TRecordBuffer written = r;
  handles_.PostBlobs(written.data());
  EXPECT_EQ(store_.Image(), before);
  EXPECT_EQ(lastRevision_, 1);  // nothing changed, no revision issued
}

TEST_F(BlobHandlesTest, PutGrowsTheValueAndTruncateShrinksIt) {
  TRecordBuffer r = NewRecord(1);
  EXPECT_EQ(handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false), 0u);
  EXPECT_EQ(r[kBinary.NullFlagOffset], 0);
  // Writing at offset 4 of an empty value fills the gap with zeros: 4 + 2 gives size 6, and the
  // NULL flag in the record is set at once, before any post.
  handles_.PutBlob(kBinary, r.data(), 4, 2, "xy");
  EXPECT_EQ(handles_.GetBlobSize(kBinary, r.data()), 6u);
  EXPECT_EQ(r[kBinary.NullFlagOffset], 1);
  char out[6];
  handles_.GetBlob(kBinary, r.data(), 0, 6, out);
  // The length is given explicitly because the expected text starts with NUL bytes, where a plain
  // C string would end.
  EXPECT_EQ(std::string(out, 6), std::string("\0\0\0\0xy", 6));
  handles_.TruncateBlob(kBinary, r.data(), 5);
  EXPECT_EQ(handles_.GetBlobSize(kBinary, r.data()), 5u);
  // Offset 0x7fffffff plus one byte passes the largest signed 32-bit length and must be refused.
  ExpectEngineError(CAIRN_INVALIDBLOBLEN,
                    [&] { handles_.PutBlob(kBinary, r.data(), 0x7fffffff, 1, "z"); });
}

TEST_F(BlobHandlesTest, RewriteOfAPostedValueReusesItsBlocks) {
  TRecordBuffer r = Store(kBinary, Pattern(1000));
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.TruncateBlob(kBinary, r.data(), 0);
  handles_.PutBlob(kBinary, r.data(), 0, 100, Pattern(100, 9).data());
  // The handle keeps the value as it was opened beside the edited one until the post.
  EXPECT_EQ(handles_.Handle(kBinary, r.data()).OriginalValue(), Pattern(1000));
  TRecordBuffer written = r;
  handles_.PostBlobs(written.data());
  EXPECT_EQ(FirstBlockOf(written, kBinary), 1);
  EXPECT_EQ(RevisionOf(written, kBinary), 2);
  // Posting again from the same open handle rewrites from the new revision.
  handles_.PutBlob(kBinary, r.data(), 0, 3, "new");
  written = r;
  handles_.PostBlobs(written.data());
  EXPECT_EQ(RevisionOf(written, kBinary), 3);
  // The reference put back is that of the latest post, revision 3, not the one found when the
  // handle was opened.
  handles_.FreeBlob(kBinary, r.data());
  EXPECT_EQ(r, written);
  auto reader = Reader();
  // The value shrank from three blocks to one on the first post; the second post reuses block 1
  // and leaves the free chain as it was.
  EXPECT_EQ(reader.FreeChain(), (std::vector<std::int32_t>{3, 2}));
  reader.CheckAccounting({{1, 3}});
  EXPECT_EQ(Load(kBinary, r).substr(0, 3), "new");
}

TEST_F(BlobHandlesTest, EmptiedValueFreesItsChain) {
  TRecordBuffer r = Store(kMemo, Pattern(700));
  handles_.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.TruncateBlob(kMemo, r.data(), 0);
  TRecordBuffer written = r;
  handles_.PostBlobs(written.data());
  // A value of length zero is stored as no chain at all: block number 0 and NULL flag 0, just like
  // a field that was never filled.
  EXPECT_EQ(FirstBlockOf(written, kMemo), 0);
  EXPECT_EQ(written[kMemo.NullFlagOffset], 0);
  handles_.FreeBlob(kMemo, r.data());
  Reader().CheckAccounting({});
  EXPECT_EQ(Load(kMemo, r), "");
}

TEST_F(BlobHandlesTest, OlderCopyOfARewrittenRecordIsKeyOrRecordDeleted) {
  TRecordBuffer old = Store(kBinary, "first");
  // Another cursor (its own handle set) rewrites the value.
  TBlobHandles other(store_, [this] { return ++lastRevision_; });
  TRecordBuffer r = old;
  other.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  other.PutBlob(kBinary, r.data(), 0, 6, "second");
  // The rewrite keeps block 1 but gives it revision 2, while the old copy still expects revision
  // 1. That mismatch is what the open below must notice.
  other.PostBlobs(r.data());
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] {
    handles_.OpenBlob(kBinary, old.data(), TBlobOpenMode::ReadOnly, false);
  });
  // The failed open must leave no handle behind and must not have put an id into the record.
  EXPECT_EQ(handles_.OpenHandleCount(), 0u);
  EXPECT_EQ(FirstBlockOf(old, kBinary), 1);  // the record was left alone
}

TEST_F(BlobHandlesTest, HandleLimitIsOneHundredTwentyEight) {
  std::vector<TRecordBuffer> records;
  // Each record gets its own slot number, so that each open needs a handle of its own.
  for (int i = 0; i < 129; ++i) records.push_back(NewRecord(i + 1));
  for (int i = 0; i < 128; ++i)
    handles_.OpenBlob(kBinary, records[i].data(), TBlobOpenMode::ReadOnly, false);
  EXPECT_EQ(handles_.OpenHandleCount(), 128u);
  ExpectEngineError(CAIRN_OPENBLOBLIMIT, [&] {
    handles_.OpenBlob(kBinary, records[128].data(), TBlobOpenMode::ReadOnly, false);
  });
  // Opening an open value again does not take another handle.
  handles_.OpenBlob(kBinary, records[0].data(), TBlobOpenMode::ReadOnly, false);
  // Record 0 has been opened twice, so it takes two calls to release its handle. Only then is
  // there room for the 129th record.
  handles_.FreeBlob(kBinary, records[0].data());
  handles_.FreeBlob(kBinary, records[0].data());
  handles_.OpenBlob(kBinary, records[128].data(), TBlobOpenMode::ReadOnly, false);
  EXPECT_EQ(handles_.OpenHandleCount(), 128u);
}

TEST_F(BlobHandlesTest, HandleIdsAreNegativeAndCheckedWhereverTheyAreUsed) {
  TRecordBuffer r = Store(kBinary, "abc");
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadOnly, false);
  EXPECT_LT(FirstBlockOf(r, kBinary), 0);
  EXPECT_EQ(RevisionOf(r, kBinary), 1);
  char out[4];
  // A field with no open handle, and a handle id of another field.
  TRecordBuffer closed = NewRecord(1);
  TRecordBuffer wrongField = NewRecord(1);
  // The id is valid and open but belongs to kBinary, so looking it up by number alone would
  // wrongly accept it for kMemo.
  PutI32(&wrongField[kMemo.NullFlagOffset + 1], FirstBlockOf(r, kBinary));
  for (TRecordBuffer* rec : {&closed, &wrongField}) {
    ExpectEngineError(CAIRN_INVALIDBLOBHANDLE,
                      [&] { handles_.GetBlob(kMemo, rec->data(), 0, 1, out); });
    ExpectEngineError(CAIRN_INVALIDBLOBHANDLE,
                      [&] { handles_.PutBlob(kMemo, rec->data(), 0, 1, "x"); });
    ExpectEngineError(CAIRN_INVALIDBLOBHANDLE,
                      [&] { handles_.TruncateBlob(kMemo, rec->data(), 0); });
    ExpectEngineError(CAIRN_INVALIDBLOBHANDLE, [&] { handles_.GetBlobSize(kMemo, rec->data()); });
    ExpectEngineError(CAIRN_INVALIDBLOBHANDLE, [&] { handles_.FreeBlob(kMemo, rec->data()); });
  }
  // OpenBlob reports a negative number that is not a handle of this field as a bad offset, where
  // the other calls report a bad handle.
  ExpectEngineError(CAIRN_INVALIDBLOBOFFSET, [&] {
    handles_.OpenBlob(kMemo, wrongField.data(), TBlobOpenMode::ReadOnly, false);
  });
  TRecordBuffer unknown = NewRecord(1);
  PutI32(&unknown[kBinary.NullFlagOffset + 1], -999);
  ExpectEngineError(CAIRN_INVALIDBLOBOFFSET, [&] {
    handles_.OpenBlob(kBinary, unknown.data(), TBlobOpenMode::ReadOnly, false);
  });
  // After the last close the id means nothing any more.
  TRecordBuffer stale = r;
  handles_.FreeBlob(kBinary, r.data());
  EXPECT_EQ(FirstBlockOf(r, kBinary), 1);
  ExpectEngineError(CAIRN_INVALIDBLOBHANDLE, [&] { handles_.GetBlobSize(kBinary, stale.data()); });
}

TEST_F(BlobHandlesTest, ImplicitHandleIsTakenOverByTheFirstReadWriteOpen) {
  TRecordBuffer r = Store(kBinary, "abc");
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, true);
  EXPECT_TRUE(handles_.Handle(kBinary, r.data()).Implicit);
  // The explicit open takes over the implicit one instead of adding to it, so the count stays 1.
  // The next explicit open raises it to 2, and two closes are then needed.
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  EXPECT_FALSE(handles_.Handle(kBinary, r.data()).Implicit);
  EXPECT_EQ(handles_.Handle(kBinary, r.data()).OpenCount, 1);
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadOnly, false);
  EXPECT_EQ(handles_.Handle(kBinary, r.data()).OpenCount, 2);
  handles_.FreeBlob(kBinary, r.data());
  // One open remains, so the record must still hold the handle id and not the block number.
  EXPECT_LT(FirstBlockOf(r, kBinary), 0);
  handles_.FreeBlob(kBinary, r.data());
  EXPECT_EQ(FirstBlockOf(r, kBinary), 1);
}

TEST_F(BlobHandlesTest, ChangedValuesOfTwoRecordsCannotBePostedTogether) {
  TRecordBuffer a = NewRecord(1);
  TRecordBuffer b = NewRecord(2);
  handles_.OpenBlob(kBinary, a.data(), TBlobOpenMode::ReadWrite, false);
  handles_.OpenBlob(kBinary, b.data(), TBlobOpenMode::ReadWrite, false);
  handles_.PutBlob(kBinary, a.data(), 0, 1, "a");
  handles_.PutBlob(kBinary, b.data(), 0, 1, "b");
  const std::string before = store_.Image();
  // A post covers one record. A changed value of another record in the same set is refused before
  // anything is written, as the unchanged image shows.
  ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { handles_.PostBlobs(a.data()); });
  EXPECT_EQ(store_.Image(), before);
}

TEST_F(BlobHandlesTest, TwoFieldsOfOneRecordPostTogether) {
  TRecordBuffer r = NewRecord(4);
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.PutBlob(kBinary, r.data(), 0, 600, Pattern(600).data());
  handles_.PutBlob(kMemo, r.data(), 0, 5, "hello");
  TRecordBuffer written = r;
  handles_.PostBlobs(written.data());
  // Each changed field takes a revision of its own, in the order of the fields here: 1 for the
  // binary value, then 2 for the memo.
  EXPECT_EQ(RevisionOf(written, kBinary), 1);
  EXPECT_EQ(RevisionOf(written, kMemo), 2);
  auto reader = Reader();
  reader.CheckAccounting({{FirstBlockOf(written, kBinary), 1}, {FirstBlockOf(written, kMemo), 2}});
  EXPECT_EQ(reader.Value(FirstBlockOf(written, kMemo), 2, true), "hello");
  // Closes the handles of both fields and restores both references, so the cursor's copy matches
  // the posted record.
  handles_.FreeRecordBlobs(r.data());
  EXPECT_EQ(r, written);
  EXPECT_EQ(handles_.OpenHandleCount(), 0u);
}

TEST_F(BlobHandlesTest, CancelledChangesAreNotWritten) {
  TRecordBuffer r = Store(kBinary, "keep");
  const TRecordBuffer saved = r;
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.PutBlob(kBinary, r.data(), 0, 4, "lose");
  // Closing without a post discards the edit and brings back the reference from before the open,
  // so the record equals the saved copy.
  handles_.FreeRecordBlobs(r.data());
  EXPECT_EQ(r, saved);
  EXPECT_EQ(Load(kBinary, r), "keep");
}

TEST_F(BlobHandlesTest, DeletingARecordFreesAllItsValues) {
  TRecordBuffer r = NewRecord(3);
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.PutBlob(kBinary, r.data(), 0, 1200, Pattern(1200).data());
  handles_.PutBlob(kMemo, r.data(), 0, 3000, Pattern(3000).data());
  handles_.PostBlobs(r.data());  // the record and the cursor's copy in one
  ASSERT_GT(FirstBlockOf(r, kBinary), 0);
  // DeleteBlobs needs real block numbers. The post has already put them into r, so the handles can
  // all be closed without passing the record.
  handles_.FreeAll();
  handles_.DeleteBlobs({kBinary, kMemo}, r.data());
  EXPECT_EQ(FirstBlockOf(r, kBinary), 0);
  EXPECT_EQ(FirstBlockOf(r, kMemo), 0);
  EXPECT_EQ(handles_.OpenHandleCount(), 0u);
  Reader().CheckAccounting({});
}

TEST_F(BlobHandlesTest, FailedDeleteLeavesValuesAndHandlesAlone) {
  TRecordBuffer r = NewRecord(3);
  handles_.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadWrite, false);
  handles_.PutBlob(kBinary, r.data(), 0, 10, Pattern(10).data());
  handles_.PutBlob(kMemo, r.data(), 0, 10, Pattern(10).data());
  handles_.PostBlobs(r.data());
  handles_.FreeAll();
  TRecordBuffer stale = r;
  // Only the memo's revision is wrong; the binary reference is still good. Both chains must
  // therefore be checked before either is freed, or the binary value would be lost although the
  // delete fails.
  PutI32(&stale[kMemo.NullFlagOffset + 5], 77);  // the memo was rewritten meanwhile
  const std::string before = store_.Image();
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] {
    handles_.DeleteBlobs({kBinary, kMemo}, stale.data());
  });
  EXPECT_EQ(store_.Image(), before);
  EXPECT_EQ(handles_.OpenHandleCount(), 0u);
  EXPECT_EQ(FirstBlockOf(stale, kBinary), FirstBlockOf(r, kBinary));
}

TEST_F(BlobHandlesTest, CorruptCompressedValueIsUncompressError) {
  TRecordBuffer r = Store(kMemo, std::string(2000, 'z'));
  {
    // The pin lasts until the end of this scope, so the block is released before the value is
    // opened.
    TPinnedBlock b(&store_, store_.GetBlock(FirstBlockOf(r, kMemo)));
    // Junk of the same length changes only the packed bytes. Block header and revision still
    // match, so the failure can come only from unpacking.
    const std::string junk(b->UsedBytes(), 'j');
    b->WriteData(0, junk.size(), junk.data());
  }
  ExpectEngineError(CAIRN_UNCOMPRESS,
                    [&] { handles_.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadOnly, false); });
  EXPECT_EQ(handles_.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

TEST(BlobCompressionHooksTest, InstalledHooksPackAndUnpackValues) {
  TMemoryBlobStore store(512, TDigest{});
  std::int32_t revision = 0;
  int packed = 0, unpacked = 0;
  TBlobCompression hooks;
  // The hooks capture the counters by reference, so these are declared before the handle set that
  // calls them.
  hooks.Compress = [&packed](std::string_view data, int level) {
    ++packed;
    EXPECT_EQ(level, 6);
    // Stores a prefix and the reversed text, so "hello" becomes "HOOKolleh", which the built-in
    // compression could not produce by chance.
    return "HOOK" + std::string(data.rbegin(), data.rend());
  };
  hooks.Uncompress = [&unpacked](std::string_view data) {
    ++unpacked;
    EXPECT_EQ(data.substr(0, 4), "HOOK");
    // Reading backwards and stopping four characters before the end drops the prefix and undoes
    // the reversal.
    return std::string(data.rbegin(), data.rend() - 4);
  };
  TBlobHandles handles(
      store, [&revision] { return ++revision; }, hooks);
  std::vector<std::uint8_t> r(kRecordSize, 0);
  handles.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadWrite, false);
  handles.PutBlob(kMemo, r.data(), 0, 5, "hello");
  handles.PostBlobs(r.data());
  handles.FreeAll();
  blobcheck::BlobImageReader reader(store.Image(), 512);
  EXPECT_EQ(reader.Stored(FirstBlockOf(r, kMemo), 1), "HOOKolleh");
  // The size is that of the unpacked value, 5, and not the 9 bytes stored.
  EXPECT_EQ(handles.OpenBlob(kMemo, r.data(), TBlobOpenMode::ReadOnly, false), 5u);
  char out[5];
  handles.GetBlob(kMemo, r.data(), 0, 5, out);
  EXPECT_EQ(std::string(out, 5), "hello");
  EXPECT_EQ(packed, 1);
  // The value is unpacked once, when it is opened; GetBlob then copies from the handle. The first
  // open found no value and had nothing to unpack.
  EXPECT_EQ(unpacked, 1);
}

}  // namespace
}  // namespace cairn
