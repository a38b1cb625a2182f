// The BLOB file on the engine's files and buffer cache: values written
// through the handles reach the disk in the documented format (checked with
// the independent reader), survive a reopen, are rewritten in place, and
// the file checks its header, its size limit and other writers' changes.
#include "db/storage/blob_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "blob_image_reader.h"
#include "blob_test_util.h"
#include "db/storage/blob_chain.h"
#include "db/storage/blob_handles.h"
#include "temp_dir.h"

namespace cairn {
namespace {

using testing_blob::ExpectEngineError;
using testing_blob::Pattern;

// Each field takes 9 bytes: a NULL flag, a 4-byte first block number and a 4-byte revision. With
// the 25-byte record header the fields start at 25 and 34, and the record is 43 bytes long. The
// last initialiser of a field is its compression level, so kBinary is stored plain and kMemo is
// compressed at level 9.
constexpr std::size_t kRecordSize = 25 + 9 + 9;
const TBlobField kBinary{1, 25, 0};
const TBlobField kMemo{2, 34, 9};
constexpr std::int64_t kMaxFileSize = 4'000'000'000LL;

using TRecordBuffer = std::vector<std::uint8_t>;

// Steps over the flag byte to the block number. This is a block number only in a posted or closed
// record; while a handle is open the same four bytes hold a negative handle id.
std::int32_t FirstBlockOf(const TRecordBuffer& r, const TBlobField& f) {
  return GetI32(&r[f.NullFlagOffset + 1]);
}
std::int32_t RevisionOf(const TRecordBuffer& r, const TBlobField& f) {
  return GetI32(&r[f.NullFlagOffset + 5]);
}

class BlobFileTest : public ::testing::Test {
 protected:
  // Only builds the object. The caller must still call CreateBlobFile or OpenBlobFile, and can set
  // a cipher or use another signature in between. All files of one test share the registry and the
  // owner.
  std::unique_ptr<TBlobFile> NewFile(std::size_t blockSize = 512,
                                     std::int64_t maxFileSize = kMaxFileSize) {
    return std::make_unique<TBlobFile>(registry_, path_, false, &owner_, TCacheLimits{},
                                       maxFileSize, blockSize, "vhfqsos");
  }
  std::unique_ptr<TBlobFile> CreateFile(std::size_t blockSize = 512,
                                        std::int64_t maxFileSize = kMaxFileSize) {
    auto file = NewFile(blockSize, maxFileSize);
    file->CreateBlobFile(signature_);
    return file;
  }
  // What the table does when it flushes: blocks first, then the header.
  static void Flush(TBlobFile& file) {
    file.FlushBuffers();
    file.WriteHeader(false);
  }
  // Reads through a separate stream, so it sees only what has already gone to disk. Call Flush
  // first, or blocks still in the buffers will be absent.
  std::string DiskImage() const {
    std::ifstream in(path_, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Writes the values into a new record through the handles and posts it.
  TRecordBuffer Post(TBlobFile& file, std::int32_t slot, const std::string& binary,
                     const std::string& memo) {
    TBlobHandles handles(file, [this] { return ++revision_; });
    TRecordBuffer r(kRecordSize, 0);
    PutI32(&r[1], slot);
    // An empty value is opened and written too, but with zero bytes, and takes no block. Tests
    // pass "" to leave a field out of their block counts.
    for (auto [field, value] : {std::pair{kBinary, &binary}, std::pair{kMemo, &memo}}) {
      handles.OpenBlob(field, r.data(), TBlobOpenMode::ReadWrite, false);
      handles.PutBlob(field, r.data(), 0, value->size(), value->data());
    }
    // The record itself is posted, not a copy, so on return it holds real block numbers and
    // revisions and stays usable after the local handle set is gone.
    handles.PostBlobs(r.data());
    return r;
  }
  // Takes the record by value because OpenBlob puts a handle id over the block number. The
  // caller's record keeps its reference and can be read again or checked against the disk image.
  std::string Read(TBlobFile& file, TRecordBuffer r, const TBlobField& field) {
    TBlobHandles handles(file, [this] { return ++revision_; });
    std::string out(handles.OpenBlob(field, r.data(), TBlobOpenMode::ReadOnly, false), '\0');
    handles.GetBlob(field, r.data(), 0, out.size(), out.data());
    return out;
  }

  // Declaration order matters: path_ is built from dir_. The registry and the owner are members,
  // so they outlive the files that the test bodies create.
  testing::TTempDir dir_;
  std::string path_ = dir_.File("vhfqsos.blb");
  TFileRegistry registry_;
  TSimpleBufferOwner owner_;
  TDigest signature_ = Md5Digest("CAIRN_SIG");
  // One counter serves every handle set of a test, so a rewrite through a second set still gets a
  // revision that differs from the earlier ones.
  std::int32_t revision_ = 0;
};

TEST_F(BlobFileTest, WrittenFileMatchesTheFormat) {
  auto file = CreateFile();
  const std::string memo(10000, 'M');
  TRecordBuffer a = Post(*file, 1, Pattern(1000), memo);
  TRecordBuffer b = Post(*file, 2, Pattern(3000, 2), "short memo");
  Flush(*file);

  blobcheck::BlobImageReader reader(DiskImage(), 512);
  EXPECT_EQ(reader.Version(), 6);
  EXPECT_EQ(reader.Signature(), std::string(signature_.begin(), signature_.end()));
  EXPECT_GT(reader.ChangeCounter(), 0);
  // A 512-byte block holds 494 bytes of value, so 1000 bytes split into 494, 494 and 12, which
  // makes three blocks.
  EXPECT_EQ(reader.Chain(FirstBlockOf(a, kBinary), RevisionOf(a, kBinary)).size(), 3u);
  EXPECT_EQ(reader.Block(FirstBlockOf(a, kBinary)).total, 1000);
  EXPECT_EQ(reader.Value(FirstBlockOf(a, kBinary), RevisionOf(a, kBinary), false), Pattern(1000));
  EXPECT_EQ(reader.Value(FirstBlockOf(a, kMemo), RevisionOf(a, kMemo), true), memo);
  EXPECT_EQ(reader.Value(FirstBlockOf(b, kBinary), RevisionOf(b, kBinary), false),
            Pattern(3000, 2));
  EXPECT_EQ(reader.Value(FirstBlockOf(b, kMemo), RevisionOf(b, kMemo), true), "short memo");
  // Names all four chains left by the two posts, each by first block and revision.
  reader.CheckAccounting({{FirstBlockOf(a, kBinary), RevisionOf(a, kBinary)},
                          {FirstBlockOf(a, kMemo), RevisionOf(a, kMemo)},
                          {FirstBlockOf(b, kBinary), RevisionOf(b, kBinary)},
                          {FirstBlockOf(b, kMemo), RevisionOf(b, kMemo)}});

  // Reopened, the values read back through the engine.
  file.reset();
  // The first object must be gone by now, since a newly created file is held exclusively until it
  // is closed.
  auto reopened = NewFile();
  reopened->OpenBlobFile(signature_);
  reopened->VerifyHeader();
  EXPECT_EQ(Read(*reopened, a, kBinary), Pattern(1000));
  EXPECT_EQ(Read(*reopened, a, kMemo), memo);
  EXPECT_EQ(Read(*reopened, b, kMemo), "short memo");
}

TEST_F(BlobFileTest, RewriteInPlaceOnDisk) {
  auto file = CreateFile();
  TRecordBuffer r = Post(*file, 1, Pattern(1000), "");
  Flush(*file);
  const auto size = std::filesystem::file_size(path_);
  // The header takes one block size, followed by the three blocks of the 1000-byte value: 2048
  // bytes in all.
  EXPECT_EQ(size, 512u + 3 * 512);

  TBlobHandles handles(*file, [this] { return ++revision_; });
  handles.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  // Without this the put would replace only the first 100 bytes and the value would stay 1000
  // bytes long.
  handles.TruncateBlob(kBinary, r.data(), 0);
  handles.PutBlob(kBinary, r.data(), 0, 100, Pattern(100, 5).data());
  handles.PostBlobs(r.data());
  Flush(*file);

  EXPECT_EQ(std::filesystem::file_size(path_), size);
  blobcheck::BlobImageReader reader(DiskImage(), 512);
  EXPECT_EQ(FirstBlockOf(r, kBinary), 1);
  // The 100 bytes fit in block 1, which stays the first block. Blocks 2 and 3 are released, with 3
  // at the head of the free chain.
  EXPECT_EQ(reader.FreeChain(), (std::vector<std::int32_t>{3, 2}));
  EXPECT_EQ(reader.Value(1, RevisionOf(r, kBinary), false), Pattern(100, 5));
  reader.CheckAccounting({{1, RevisionOf(r, kBinary)}});

  // Freed blocks are reused before the file grows.
  Post(*file, 2, Pattern(900, 6), "");
  Flush(*file);
  EXPECT_EQ(std::filesystem::file_size(path_), size);
  EXPECT_EQ(blobcheck::BlobImageReader(DiskImage(), 512).FreeChain().size(), 0u);
}

TEST_F(BlobFileTest, OtherWritersRewriteIsNoticedByAnOldRecordCopy) {
  CreateFile().reset();  // a new file is held exclusively until closed
  auto writer = NewFile();
  writer->OpenBlobFile(signature_);
  TRecordBuffer r = Post(*writer, 1, "first value", "");
  Flush(*writer);
  auto reader = NewFile();
  reader->OpenBlobFile(signature_);
  // Keeps the block number and revision from before the rewrite. The block number stays right,
  // because the rewrite is in place, so only the revision can give the old copy away.
  const TRecordBuffer old = r;
  EXPECT_EQ(Read(*reader, old, kBinary), "first value");

  TBlobHandles handles(*writer, [this] { return ++revision_; });
  handles.OpenBlob(kBinary, r.data(), TBlobOpenMode::ReadWrite, false);
  // Overwrites the first six bytes, "first ", and keeps the rest, which gives "SECONDvalue".
  handles.PutBlob(kBinary, r.data(), 0, 6, "SECOND");
  handles.PostBlobs(r.data());
  Flush(*writer);

  // The reader's table notices the change and drops its cached blocks.
  reader->DiscardBuffers();
  reader->HeaderChanged();
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] { Read(*reader, old, kBinary); });
  EXPECT_EQ(Read(*reader, r, kBinary), "SECONDvalue");
}

// A cursor whose change check reports another process's change a given
// number of times.
class TChangingReader : public TBufferReader {
 public:
  explicit TChangingReader(int changes) : changes_(changes) {}
  std::uint32_t ReadAheadCount(TBufferDirection) override { return 1; }
  bool TableChanged() override {
    ++checks;
    // With changes_ at 1 the first call compares 1 > 0 and reports a change, the second compares 0
    // > 0 and does not. The count keeps falling below zero, so later calls stay false.
    return changes_-- > 0;
  }
  int checks = 0;

 private:
  int changes_;
};

TEST_F(BlobFileTest, ReadStartsAgainWhenTheCursorSeesAChange) {
  auto file = CreateFile();
  TRecordBuffer r = Post(*file, 1, Pattern(1500), "");
  Flush(*file);
  // Drops the blocks left by the post, so that the chain has to be read from disk with the
  // reader's change check in play.
  file->DiscardBuffers();
  TChangingReader once(1);
  file->SetReader(&once);
  EXPECT_EQ(ReadBlobChain(*file, FirstBlockOf(r, kBinary), RevisionOf(r, kBinary)), Pattern(1500));
  // One check reports the change and at least one more must pass during the repeated read.
  EXPECT_GE(once.checks, 2);

  // A table that keeps changing under the reader is reported, not spun on.
  file->DiscardBuffers();
  TChangingReader always(1'000'000);
  file->SetReader(&always);
  ExpectEngineError(CAIRN_KEYORRECDELETED, [&] {
    ReadBlobChain(*file, FirstBlockOf(r, kBinary), RevisionOf(r, kBinary));
  });
  // The file is declared before both readers and so is destroyed after them; it must not keep a
  // pointer to one.
  file->SetReader(nullptr);
}

TEST_F(BlobFileTest, OpenChecksTheHeader) {
  // The temporary is destroyed at the end of the statement, which releases the new file for the
  // opens below.
  NewFile()->CreateBlobFile(Md5Digest("MY_SIG"));
  auto file = NewFile();
  ExpectEngineError(CAIRN_BADSIGNATURE, [&] { file->OpenBlobFile(Md5Digest("OTHER")); });
  // A refused open leaves the object closed, so the same object can try again with the right
  // signature.
  EXPECT_FALSE(file->Opened());
  file->OpenBlobFile(Md5Digest("MY_SIG"));
  file->Close();
  CreateFile().reset();  // "CAIRN_SIG" is accepted whatever the engine's signature
  file->OpenBlobFile(Md5Digest("OTHER"));
  file->Close();
  {
    std::fstream f(path_, std::ios::in | std::ios::out | std::ios::binary);
    // Changes only the version byte, from 6 to 5, so the signature still matches and the version
    // check alone must refuse the file.
    f.seekp(kBlobHdrVersion);
    f.put(5);
  }
  ExpectEngineError(CAIRN_OLDVERSION, [&] { file->OpenBlobFile(signature_); });
}

TEST_F(BlobFileTest, FileSizeLimitIsTableFull) {
  // The limit of 1536 bytes covers the header and two blocks. 988 bytes fill both exactly (2 *
  // 494), so even a one-byte value needs a third block.
  auto file = CreateFile(512, 512 + 2 * 512);
  Post(*file, 1, Pattern(988), "");  // two blocks: the file is at its limit
  ExpectEngineError(CAIRN_TABLEFULL, [&] { Post(*file, 2, "x", ""); });
}

TEST_F(BlobFileTest, TruncateEmptiesTheFile) {
  auto file = CreateFile();
  TRecordBuffer r = Post(*file, 1, Pattern(2000), "memo");
  Flush(*file);
  file->Truncate();
  Flush(*file);
  EXPECT_EQ(std::filesystem::file_size(path_), 512u);
  blobcheck::BlobImageReader reader(DiskImage(), 512);
  // Numbering starts again at 1, as in a new file, and no free chain is left behind.
  EXPECT_EQ(reader.NextBlock(), 1);
  EXPECT_EQ(reader.FirstFree(), 0);
  // The record still refers to a block that the file no longer has, which is reported as
  // corruption and not as a deleted record.
  ExpectEngineError(CAIRN_MEMOCORRUPT, [&] { Read(*file, r, kBinary); });
}

TEST_F(BlobFileTest, EncryptedFileHasNoPlainHeaderOrBlocks) {
  TBlowfishCbc cipher(Md5Digest("password"));
  auto file = NewFile();
  // The cipher must be set before the file is created, because the header is enciphered as well.
  file->SetCipher(&cipher);
  file->CreateBlobFile(signature_);
  const std::string secret = "DL1ABC JO62QM secret remarks ";
  TRecordBuffer r = Post(*file, 1, secret + secret + secret, "");
  Flush(*file);

  std::string image = DiskImage();
  EXPECT_EQ(image.find("DL1ABC"), std::string::npos);
  EXPECT_NE(static_cast<int>(image[kBlobHdrVersion]), 6);
  // Deciphered header by header and block by block, the format is the same.
  auto* bytes = reinterpret_cast<std::uint8_t*>(image.data());
  // The header and each block are enciphered separately. One call over the whole image would chain
  // across their borders and garble what follows the first 512 bytes.
  cipher.DecryptBuffer(bytes, 512);
  for (std::size_t at = 512; at < image.size(); at += 512) cipher.DecryptBuffer(bytes + at, 512);
  blobcheck::BlobImageReader reader(image, 512);
  EXPECT_EQ(reader.Version(), 6);
  EXPECT_EQ(reader.Value(FirstBlockOf(r, kBinary), RevisionOf(r, kBinary), false),
            secret + secret + secret);

  file.reset();
  auto reopened = NewFile();
  reopened->SetCipher(&cipher);
  reopened->OpenBlobFile(signature_);
  EXPECT_EQ(Read(*reopened, r, kBinary), secret + secret + secret);
}

TEST_F(BlobFileTest, BlockSizesOfTheTable) {
  for (std::size_t size : {std::size_t{64}, std::size_t{4096}, std::size_t{65536}}) {
    std::filesystem::remove(path_);
    auto file = CreateFile(size);
    // 18 bytes of each block are not value data. For size 64 this gives 3 * 46 + 1 = 139 bytes:
    // three full blocks and a single byte in a fourth.
    const std::string value = Pattern(3 * (size - 18) + 1);
    TRecordBuffer r = Post(*file, 1, value, "");
    Flush(*file);
    blobcheck::BlobImageReader reader(DiskImage(), size);
    EXPECT_EQ(reader.Chain(FirstBlockOf(r, kBinary), RevisionOf(r, kBinary)).size(), 4u);
    EXPECT_EQ(reader.Value(FirstBlockOf(r, kBinary), RevisionOf(r, kBinary), false), value);
  }
  // The constructor itself refuses these sizes, before anything is created or opened.
  for (std::size_t bad : {std::size_t{0}, std::size_t{60}, std::size_t{100}, std::size_t{65544}})
    ExpectEngineError(CAIRN_BLOBLIMIT, [&] { NewFile(bad); });
}

}  // namespace
}  // namespace cairn

namespace cairn {
namespace {

TEST(BlobFileBlocksTest, AllocateAppendsThenReusesTheFreedBlock) {
  testing::TTempDir dir;
  TFileRegistry registry;
  TBlobFile file(registry, dir.File("t.blb"), false, nullptr, TCacheLimits{}, kMaxFileSize, 64,
                 "t");
  file.CreateBlobFile(Md5Digest("CAIRN_SIG"));
  std::int32_t first, second;
  {
    TPinnedBlock a = file.AllocateBlock();
    TPinnedBlock b = file.AllocateBlock();
    first = a->BlockNumber();
    second = b->BlockNumber();
    EXPECT_TRUE(a->Dirty());
    // A nonzero mark, so that the check for 0 after reuse proves the block was cleared.
    a->SetOwnerRevision(9);
    file.FreeBlock(*a);
  }
  EXPECT_EQ(first, 1);
  EXPECT_EQ(second, 2);
  EXPECT_EQ(file.LastBlockNumber(), 2);
  EXPECT_EQ(file.FirstFreeBlock(), 1);
  // Takes block 1 off the free chain instead of appending block 3, so the last block number stays
  // 2 and the chain is empty again.
  TPinnedBlock again = file.AllocateBlock();
  EXPECT_EQ(again->BlockNumber(), 1);
  EXPECT_EQ(again->OwnerRevision(), 0);  // cleared
  EXPECT_EQ(file.FirstFreeBlock(), 0);
  EXPECT_EQ(file.LastBlockNumber(), 2);
}

}  // namespace
}  // namespace cairn
