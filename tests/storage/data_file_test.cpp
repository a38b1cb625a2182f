// The table data file: byte layout, storage rules, the free chain, counters,
// opening checks, encryption, creation checks, Truncate and CheckRoom, and a
// round trip through an independent reader of the format.
#include "db/storage/data_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "data_file_reader.h"
#include "db/base/coding.h"
#include "db/base/errors.h"
#include "support/engine_errors.h"
#include "temp_dir.h"

namespace cairn {

using test::CodeOf;
namespace {

using testing::ReadDataFile;
using testing::TReadTable;
using testing::TTempDir;

// Reads the raw bytes without going through the engine. A file that cannot be opened gives an
// empty vector, which the size assertions then catch.
std::vector<std::uint8_t> FileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Opening for both input and output keeps the existing content, where output alone would truncate
// it. Only the n bytes at the offset change, so writing the saved original back at offset 0 undoes
// an earlier patch.
void PatchFile(const std::string& path, std::size_t offset, const void* bytes, std::size_t n) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}

// Preparation has to run before the definition is used, because it validates the fields and
// assigns their offsets and physical sizes.
TDataFileDefinition Definition(std::vector<TFieldDescriptor> fields) {
  TDataFileDefinition d;
  d.Fields = std::move(fields);
  PrepareFieldDefinitions(d.Fields, TErrorContext{});
  return d;
}

// The example table: one Integer and one String of 20.
TDataFileDefinition SmallTable() {
  // The record needs 25 header bytes, 1 + 4 for the Integer and 1 + 21 for the String, 52 in all,
  // which rounds up to 56. Many sizes and offsets in the tests below follow from this.
  return Definition(
      {MakeFieldDescriptor(1, "Id", ftInteger), MakeFieldDescriptor(2, "Call", ftString, 20)});
}

// GoogleTest builds a new fixture for each test, so no files, registry entries or owners carry
// over from one test to the next.
class DataFile : public ::testing::Test {
 protected:
  // Only constructs the object; the test must still call CreateTable or Open. The name "table" is
  // what engine errors report as their context, and a null password source means nobody can be
  // asked for a password.
  std::unique_ptr<TDataFile> NewFile(const std::string& name, TDataFileSettings settings = {},
                                     TPasswordSource* passwords = nullptr) {
    return std::make_unique<TDataFile>(registry_, dir_.File(name), false, &owner_, settings,
                                       "table", passwords);
  }

  // Inserts a record with the given Integer and String and returns its slot.
  std::uint32_t Insert(TDataFile& file, std::int32_t id, const std::string& call) {
    // Allocation comes first because it is the step that can be refused: if it throws, no record
    // ID has been used and the count is unchanged.
    TDataFile::TAllocatedSlot slot = file.AllocateSlot();
    TRecord* r = slot.Record();
    r->SetRecordID(file.NextRecordID());
    StoreFieldValue(r->Data(), *file.FieldDescriptor(1), &id, 4);
    StoreFieldValue(r->Data(), *file.FieldDescriptor(2), call.data(), call.size());
    // The hash covers the field data, so it is computed after both values are stored. The record
    // count is then raised by hand, since allocating a slot does not do it.
    file.UpdateHash(*r);
    file.SetRecordCount(file.RecordCount() + 1);
    return slot.Slot;
  }

  // Puts the slot at the head of the free chain while the record is pinned. As in Insert, the
  // count is the caller's duty.
  void Delete(TDataFile& file, std::uint32_t slot) {
    TPinnedBuffer b = file.Record(slot);
    file.FreeSlot(*b.As<TRecord>());
    file.SetRecordCount(file.RecordCount() - 1);
  }

  // Records go out first and the header last, so the header on disk does not get ahead of the
  // slots it counts. Writing the header also advances the change counter.
  void Save(TDataFile& file) {
    file.FlushBuffers();
    file.WriteHeader(false);
  }

  // Declared first and therefore destroyed last, after the registry and the owner. The tests keep
  // their table objects in locals, which are gone before any of these members.
  TTempDir dir_;
  TFileRegistry registry_;
  TSimpleBufferOwner owner_;
};

// Checks the raw bytes against offsets worked out by hand, so an error shared by the engine's
// writing and reading code cannot hide itself.
TEST_F(DataFile, SmallTableHasTheLayoutComputedByHand) {
  std::string path = dir_.File("small.dat");
  {
    // The inner block destroys the table object before the bytes are read back from disk.
    auto file = NewFile("small.dat");
    file->CreateTable(SmallTable());
    EXPECT_EQ(file->RecordSize(), 56);
    // The slots begin after the 512-byte header and two 768-byte descriptors: 512 + 2 * 768 =
    // 2048.
    EXPECT_EQ(file->FirstBufferOffset(), 2048);
    Insert(*file, 42, "DL1ABC");
    Insert(*file, -7, "G4XYZ  ");
    Save(*file);
  }
  std::vector<std::uint8_t> b = FileBytes(path);
  ASSERT_EQ(b.size(), 2048u + 2 * 56);
  // Header.
  EXPECT_EQ(GetLE<std::int32_t>(&b[0]), 2);  // written at creation and at the save
  EXPECT_EQ(b[8], 6);
  TDigest sig = Md5Digest("CAIRN_SIG");
  EXPECT_EQ(std::memcmp(&b[9], sig.data(), 16), 0);
  EXPECT_EQ(GetLE<std::int32_t>(&b[25]), 0);
  // The next slot is 3 because slots are numbered from 1 and two are in use. The last record ID
  // and the active count that follow are both 2.
  EXPECT_EQ(GetLE<std::int32_t>(&b[29]), 3);
  EXPECT_EQ(GetLE<std::int32_t>(&b[33]), 2);
  EXPECT_EQ(GetLE<std::int32_t>(&b[41]), 2);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[45]), 56);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[47]), 2);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[49]), 0);
  EXPECT_EQ(GetLE<std::int32_t>(&b[51]), 512);
  EXPECT_EQ(GetLE<std::int32_t>(&b[59]), 4096);
  // Descriptor 1 at 512, descriptor 2 at 1280.
  EXPECT_EQ(GetLE<std::uint16_t>(&b[512]), 1);
  // Texts in a descriptor carry a length byte in front, so the name's length is at 514 and its
  // characters start at 515.
  EXPECT_EQ(b[514], 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(&b[515]), 2), "Id");
  EXPECT_EQ(b[512 + 164], ftInteger);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[512 + 166]), 0);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[512 + 169]), 4);
  // This is the offset of the null flag; the data follows one byte later. Field 1 takes 1 + 4
  // bytes from 25, which puts the flag of field 2 at 30.
  EXPECT_EQ(GetLE<std::uint16_t>(&b[512 + 172]), 25);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[1280]), 2);
  EXPECT_EQ(b[1280 + 164], ftString);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[1280 + 166]), 20);
  // A String of 20 occupies 21 bytes, one more than declared, for the terminating zero.
  EXPECT_EQ(GetLE<std::uint16_t>(&b[1280 + 169]), 21);
  EXPECT_EQ(GetLE<std::uint16_t>(&b[1280 + 172]), 30);
  // Slot 1 at 2048, slot 2 at 2104.
  const std::uint8_t* r1 = &b[2048];
  EXPECT_EQ(r1[0], 0);
  // An active record holds its own slot number here, while a deleted one holds the next slot of
  // the free chain.
  EXPECT_EQ(GetLE<std::int32_t>(r1 + 1), 1);
  EXPECT_EQ(GetLE<std::int32_t>(r1 + 5), 1);
  EXPECT_EQ(r1[25], 1);
  EXPECT_EQ(GetLE<std::int32_t>(r1 + 26), 42);
  EXPECT_EQ(r1[30], 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r1 + 31)), "DL1ABC");
  // The String's data runs from 31 to 51, so 52 to 55 are the padding up to 56 and have to be
  // zero, since the hash includes them.
  for (int i = 52; i < 56; ++i) EXPECT_EQ(r1[i], 0) << i;
  // The digest covers the 31 bytes from the first null flag to the end of the record, padding
  // included.
  std::vector<std::uint8_t> hashed(r1 + 25, r1 + 56);
  TDigest hash = Md5Digest(hashed.data(), hashed.size());
  EXPECT_EQ(std::memcmp(r1 + 9, hash.data(), 16), 0);
  const std::uint8_t* r2 = &b[2104];
  EXPECT_EQ(GetLE<std::int32_t>(r2 + 1), 2);
  EXPECT_EQ(GetLE<std::int32_t>(r2 + 26), -7);
  // The two trailing spaces given to Insert are gone: a String without the fixed subtype is
  // trimmed on storing.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r2 + 31)), "G4XYZ");
}

// Runs the field functions on a bare record buffer with no table file, so only the conversion
// rules are under test.
TEST_F(DataFile, StorageRulesPerType) {
  std::vector<TFieldDescriptor> fields = {MakeFieldDescriptor(1, "S", ftString, 5),
                                          MakeFieldDescriptor(2, "Fixed", ftString, 5, fstFixed),
                                          MakeFieldDescriptor(3, "Upper", ftString, 10),
                                          MakeFieldDescriptor(4, "Flag", ftBoolean),
                                          MakeFieldDescriptor(5, "Blob", ftBlob, 0, fstMemo),
                                          MakeFieldDescriptor(6, "Small", ftSmallInt)};
  // Case mode 2 means upper case. It is set before preparation so that it is part of the
  // definition that gets checked.
  fields[2].CharCase = 2;
  PrepareFieldDefinitions(fields, TErrorContext{});
  std::vector<std::uint8_t> rec(RecordSizeFor(fields), 0);
  // Builds the string up to the first zero byte, so the comparison also shows that a stored text
  // is terminated, even one cut to its full declared size.
  auto text = [&](int i) {
    return std::string(reinterpret_cast<const char*>(FieldData(rec.data(), fields[i])));
  };
  struct TCase {
    int FieldIndex;
    std::string Input;
    bool HasValue;
    std::string Stored;
  } cases[] = {
      {0, "ab  ", true, "ab"},   {0, "", false, ""},
      {0, "    ", false, ""},    {0, "abcdefgh", true, "abcde"},
      {1, "ab  ", true, "ab  "}, {2, "dl1abc\xe9", true, "DL1ABC\xc9"},
  };
  // The cases share one buffer and their order matters: storing an empty text after "ab" must
  // clear the old characters as well as the flag. Blank text counts as NULL, eight characters are
  // cut to five, and the fixed subtype keeps its trailing spaces.
  for (const TCase& c : cases) {
    StoreFieldValue(rec.data(), fields[c.FieldIndex], c.Input.data(), c.Input.size());
    EXPECT_EQ(FieldHasValue(rec.data(), fields[c.FieldIndex]), c.HasValue) << c.Input;
    EXPECT_EQ(text(c.FieldIndex), c.Stored) << c.Input;
  }
  // The table's own case mapping replaces the locale-0 one.
  StoreFieldValue(rec.data(), fields[2], "abc", 3,
                  [](std::string& t, std::uint8_t charCase) { t = charCase == 2 ? "MAPPED" : t; });
  // The callback answers "MAPPED" only for mode 2, so this also shows that the field's own case
  // mode is handed to it.
  EXPECT_EQ(text(2), "MAPPED");
  // Any nonzero Boolean is normalised to 1, so 0xFFFF does not reach the record as it was passed.
  std::uint16_t odd = 0xFFFF;
  StoreFieldValue(rec.data(), fields[3], &odd, 2);
  EXPECT_EQ(GetLE<std::uint16_t>(FieldData(rec.data(), fields[3])), 1);
  // False is a value, not NULL: the data is zero but the flag stays set.
  std::uint16_t zero = 0;
  StoreFieldValue(rec.data(), fields[3], &zero, 2);
  EXPECT_EQ(GetLE<std::uint16_t>(FieldData(rec.data(), fields[3])), 0);
  EXPECT_TRUE(FieldHasValue(rec.data(), fields[3]));
  // A null pointer with length 0 is how a caller stores NULL.
  StoreFieldValue(rec.data(), fields[5], nullptr, 0);
  EXPECT_FALSE(FieldHasValue(rec.data(), fields[5]));
  // BLOB references: positive has a value, 0 is NULL, a negative handle
  // takes the caller's flag; the revision word is left alone.
  PutLE<std::int32_t>(rec.data() + fields[4].DataOffset() + 4, 77);
  // The revision word lies four bytes into the reference. It was set to 77 above so that an
  // overwrite by this call would show.
  StoreBlobReference(rec.data(), fields[4], 12, false);
  EXPECT_TRUE(FieldHasValue(rec.data(), fields[4]));
  EXPECT_EQ(GetLE<std::int32_t>(rec.data() + fields[4].DataOffset() + 4), 77);
  // Zero means NULL even though the caller's flag says true; the flag counts only for negative
  // handles.
  StoreBlobReference(rec.data(), fields[4], 0, true);
  EXPECT_FALSE(FieldHasValue(rec.data(), fields[4]));
  StoreBlobReference(rec.data(), fields[4], -3, true);
  EXPECT_TRUE(FieldHasValue(rec.data(), fields[4]));
  StoreBlobReference(rec.data(), fields[4], -3, false);
  EXPECT_FALSE(FieldHasValue(rec.data(), fields[4]));
}

// A record whose BLOB is rewritten gets a new reference and revision, and its hash must not change
// for that reason alone.
TEST_F(DataFile, BlobReferencesDoNotEnterTheRecordHash) {
  std::vector<TFieldDescriptor> fields = {MakeFieldDescriptor(1, "Name", ftString, 8),
                                          MakeFieldDescriptor(2, "Memo", ftBlob)};
  PrepareFieldDefinitions(fields, TErrorContext{});
  std::vector<std::uint8_t> rec(RecordSizeFor(fields), 0);
  StoreFieldValue(rec.data(), fields[0], "abc", 3);
  StoreBlobReference(rec.data(), fields[1], 5, true);
  PutLE<std::int32_t>(rec.data() + fields[1].DataOffset() + 4, 9);
  TDigest before = ComputeRecordHash(rec.data(), static_cast<std::uint32_t>(rec.size()), fields);
  // Both halves of the reference change here, 5 to 123 and revision 9 to 10, while the text stays
  // the same.
  StoreBlobReference(rec.data(), fields[1], 123, true);
  PutLE<std::int32_t>(rec.data() + fields[1].DataOffset() + 4, 10);
  EXPECT_EQ(ComputeRecordHash(rec.data(), static_cast<std::uint32_t>(rec.size()), fields), before);
  // The counter-check: a single changed letter in an ordinary field must alter the hash, or the
  // equality above would prove nothing.
  StoreFieldValue(rec.data(), fields[0], "abd", 3);
  EXPECT_NE(ComputeRecordHash(rec.data(), static_cast<std::uint32_t>(rec.size()), fields), before);
}

// Follows the free chain through deletion, saving, reuse and renewed growth.
TEST_F(DataFile, FreedSlotsAreReusedMostRecentFirstBeforeTheFileGrows) {
  auto file = NewFile("chain.dat");
  file->CreateTable(SmallTable());
  for (int i = 1; i <= 6; ++i) EXPECT_EQ(Insert(*file, i, "X"), static_cast<std::uint32_t>(i));
  Delete(*file, 3);
  Delete(*file, 5);
  // The slot deleted last becomes the head and points to the earlier one, so the chain reads 5, 3,
  // 0, with 0 as its end.
  EXPECT_EQ(file->FirstDeletedSlot(), 5);
  EXPECT_EQ(file->Record(5).As<TRecord>()->NextDeleted(), 3);
  EXPECT_EQ(file->Record(3).As<TRecord>()->NextDeleted(), 0);
  EXPECT_EQ(file->Record(5).As<TRecord>()->State(), 1);
  // Six inserted less two deleted; freeing a slot leaves the next slot number as it was.
  EXPECT_EQ(file->RecordCount(), 4);
  Save(*file);
  TReadTable read = ReadDataFile(dir_.File("chain.dat"));
  // Walks the same chain from the saved bytes, independently of the engine's accessors.
  EXPECT_EQ(read.FreeChain, (std::vector<std::int32_t>{5, 3}));

  EXPECT_EQ(Insert(*file, 7, "Y"), 5u);
  EXPECT_EQ(file->FirstDeletedSlot(), 3);
  EXPECT_EQ(Insert(*file, 8, "Z"), 3u);
  EXPECT_EQ(file->FirstDeletedSlot(), 0);
  // The chain is empty again, so this insert is the first to extend the file: it takes slot 7 and
  // moves the next slot to 8.
  EXPECT_EQ(Insert(*file, 9, "W"), 7u);
  EXPECT_EQ(file->NextSlot(), 8);
  // A reused slot is active with its own number at offset 1.
  TPinnedBuffer five = file->Record(5);
  EXPECT_EQ(five.As<TRecord>()->State(), 0);
  // The accessor reads the link field whatever the state, so on an active record it returns the
  // slot's own number.
  EXPECT_EQ(five.As<TRecord>()->NextDeleted(), 5);
  // Physical scan skips deleted slots.
  five.Release();
  // The pin on slot 5 has been dropped by now, and slot 2 becomes the gap the scan has to step
  // over.
  Delete(*file, 2);
  std::vector<std::uint32_t> active;
  // Zero serves as both the start value and the end mark, which works because no slot has the
  // number 0.
  for (std::uint32_t s = file->NextActiveSlot(0); s != 0; s = file->NextActiveSlot(s))
    active.push_back(s);
  EXPECT_EQ(active, (std::vector<std::uint32_t>{1, 3, 4, 5, 6, 7}));
}

TEST_F(DataFile, AFreeChainThatLeadsToAnActiveRecordIsCorrupt) {
  auto file = NewFile("bad-chain.dat");
  file->CreateTable(SmallTable());
  Insert(*file, 1, "A");
  // Slot 1 is active, so a chain starting there would hand a live record to the next insert;
  // allocation has to refuse it.
  file->SetFirstDeletedSlot(1);
  EXPECT_EQ(CodeOf([&] { file->AllocateSlot(); }), CAIRN_FILECORRUPT);
  // Only one slot exists, so 9 points past the end of the table.
  file->SetFirstDeletedSlot(9);
  EXPECT_EQ(CodeOf([&] { file->AllocateSlot(); }), CAIRN_FILECORRUPT);
  // Slot numbers begin at 1, and 0 is refused like any other bad number.
  EXPECT_EQ(CodeOf([&] { file->Record(0); }), CAIRN_FILECORRUPT);
}

TEST_F(DataFile, CountersWrapFromTheLargestValueToOne) {
  auto file = NewFile("ids.dat");
  file->CreateTable(SmallTable());
  EXPECT_EQ(file->NextRecordID(), 1);
  // The largest 32-bit value is followed by 1, skipping zero and the negative range that a plain
  // increment would run into.
  file->SetLastRecordID(2'147'483'647);
  EXPECT_EQ(file->NextRecordID(), 1);
  EXPECT_EQ(file->LastRecordID(), 1);
  // Noting an ID only ever raises the counter: 50 replaces 1, but 20 leaves 50 in place.
  file->NoteRecordID(50);
  EXPECT_EQ(file->LastRecordID(), 50);
  file->NoteRecordID(20);
  EXPECT_EQ(file->LastRecordID(), 50);
  file->SetLastAutoIncrement(2'147'483'647);
  EXPECT_EQ(file->NextAutoIncrement(), 1);
  // The wrapped counter stands at 1, so noting 9 raises it and the next number handed out is 10.
  file->NoteAutoIncrement(9);
  EXPECT_EQ(file->NextAutoIncrement(), 10);
  EXPECT_EQ(file->NextBlobRevision(), 1);
  EXPECT_EQ(file->NextBlobRevision(), 2);
  // Writing clears the dirty mark, which gives the next two checks a known starting point: an
  // equal value must not set it, a new one must.
  file->WriteHeader(true);
  EXPECT_FALSE(file->HeaderDirty());
  file->SetLastRecordID(file->LastRecordID());  // unchanged: stays clean
  EXPECT_FALSE(file->HeaderDirty());
  file->SetRecordCount(5);
  EXPECT_TRUE(file->HeaderDirty());
}

TEST_F(DataFile, CreationTakesTheDefinitionsHeaderValues) {
  TDataFileDefinition d = SmallTable();
  d.LocaleId = 1031;
  d.UserMajorVersion = 3;
  d.UserMinorVersion = 14;
  // A negative start value is not kept; the counter reads 0 after reopening.
  d.LastAutoIncrement = -1;
  d.BlobBlockSize = 1024;
  d.IndexPageSize = 8192;
  d.Description = "QSO table";
  auto file = NewFile("values.dat");
  file->CreateTable(d);
  // Closing and reopening makes the checks below read values that have been through the file, not
  // ones left in memory.
  file->Close();
  file->Open();
  EXPECT_EQ(file->LocaleId(), 1031);
  EXPECT_EQ(file->UserMajorVersion(), 3);
  EXPECT_EQ(file->UserMinorVersion(), 14);
  EXPECT_EQ(file->LastAutoIncrement(), 0);
  EXPECT_EQ(file->BlobBlockSize(), 1024);
  EXPECT_EQ(file->IndexPageSize(), 8192);
  EXPECT_EQ(file->Description(), "QSO table");
  EXPECT_EQ(file->FieldCount(), 2);
  // Field names are found regardless of case, and the next lookup shows that a leading space is
  // ignored too.
  EXPECT_EQ(file->FieldDescriptorByName("call")->Number, 2);
  // The built-in fields have descriptors as well. Offset points one byte before the data, so 4
  // leads to the record ID at byte 5.
  EXPECT_EQ(file->FieldDescriptorByName(" RECORDID")->Offset, 4);
  // Negative numbers select built-in fields, whereas a number past the last field gives a null
  // pointer, not an exception.
  EXPECT_EQ(file->FieldDescriptor(-2)->Name, "RecordHash");
  EXPECT_EQ(file->FieldDescriptor(3), nullptr);
  double now = file->LastUpdated();
  EXPECT_GT(now, 40'000.0);  // a date after 2009, days since 1899-12-30
  // Reports faults by throwing, so simply returning is the passing result.
  file->VerifyHeader();
}

TEST_F(DataFile, OpeningChecksVersionSignatureAndFieldCount) {
  std::string path = dir_.File("checks.dat");
  // The temporary table object is destroyed at the end of this statement, so the file is closed
  // before the patches begin.
  NewFile("checks.dat")->CreateTable(SmallTable());
  // Each case damages one header item. Versions below 6 count as old, while a higher one is
  // reported as a bad signature; bytes 01 04 at offset 47 read as 0x0401, or 1025.
  struct TCase {
    std::size_t Offset;
    std::vector<std::uint8_t> Bytes;
    TErrorCode Code;
  } cases[] = {
      {8, {5}, CAIRN_OLDVERSION},
      {8, {0}, CAIRN_OLDVERSION},
      {8, {7}, CAIRN_BADSIGNATURE},
      {9, {0xAA, 0xBB}, CAIRN_BADSIGNATURE},
      {47, {0x01, 0x04}, CAIRN_HEADERCORRUPT},  // 1025 fields
      {45, {0x10, 0x00}, CAIRN_HEADERCORRUPT},  // record size 16 cannot hold the fields
  };
  std::vector<std::uint8_t> original = FileBytes(path);
  for (const TCase& c : cases) {
    PatchFile(path, c.Offset, c.Bytes.data(), c.Bytes.size());
    auto file = NewFile("checks.dat");
    try {
      file->Open();
      // Reached only if Open returned normally. Without it, a damaged file that opened would pass
      // unnoticed.
      ADD_FAILURE() << "opened with byte " << c.Offset;
    } catch (const ECairnEngineError& e) {
      EXPECT_EQ(e.Code(), c.Code) << c.Offset;
      EXPECT_EQ(e.ContextTable(), "table");
    }
    EXPECT_FALSE(file->Opened());
    // Restores every byte, so the next case meets its own fault and nothing left over from this
    // one.
    PatchFile(path, 0, original.data(), original.size());
  }
  EXPECT_TRUE(registry_.ListedNames(false).empty());  // every failed open was closed
}

TEST_F(DataFile, TheEngineSignatureOrTheStandardOneOpens) {
  TDataFileSettings mine;
  // A table created under these settings carries this signature instead of the default one.
  mine.Signature = Md5Digest("MY_SIG");
  NewFile("mine.dat", mine)->CreateTable(SmallTable());
  NewFile("standard.dat")->CreateTable(SmallTable());
  // The rule works one way: default settings reject the custom signature, while an engine with its
  // own signature also accepts the standard one.
  EXPECT_EQ(CodeOf([&] { NewFile("mine.dat")->Open(); }), CAIRN_BADSIGNATURE);
  EXPECT_EQ(CodeOf([&] { NewFile("mine.dat", mine)->Open(); }), CAIRN_NONE);
  EXPECT_EQ(CodeOf([&] { NewFile("standard.dat", mine)->Open(); }), CAIRN_NONE);
}

TEST_F(DataFile, EncryptedTablesRoundTripAndKeepTheHeaderPlain) {
  std::string path = dir_.File("secret.dat");
  auto password = std::make_shared<TDataPassword>("s3cret");
  TDataFileDefinition d = SmallTable();
  d.Encrypted = true;
  d.Description = "plain description";
  {
    auto file = NewFile("secret.dat");
    // Asking for encryption without giving a password is refused, and the same object can still
    // create the table afterwards.
    EXPECT_EQ(CodeOf([&] { file->CreateTable(d); }), CAIRN_NOTSUFFTABLERIGHTS);
    file->CreateTable(d, password);
    Insert(*file, 1234, "ON4SECRET");
    Save(*file);
  }
  std::vector<std::uint8_t> raw = FileBytes(path);
  std::string text(raw.begin(), raw.end());
  EXPECT_NE(text.find("plain description"), std::string::npos);  // header plain
  EXPECT_EQ(raw[8], 6);
  // The version and the encryption flag have to be readable without a key, because the reader
  // consults the flag before it deciphers anything.
  EXPECT_EQ(raw[172], 1);
  EXPECT_EQ(text.find("Call"), std::string::npos);       // descriptors enciphered
  EXPECT_EQ(text.find("ON4SECRET"), std::string::npos);  // records enciphered
  // The check value is the MD5 of the password, enciphered under the key made from that same MD5.
  // It is recomputed here with Nettle rather than with the engine's own code.
  auto check = testing::ReaderEncipher("s3cret", testing::ReaderMd5("s3cret"));
  EXPECT_EQ(std::memcmp(&raw[173], check.data(), 16), 0);

  TReadTable read = ReadDataFile(path, "s3cret");
  ASSERT_EQ(read.Fields.size(), 2u);
  EXPECT_EQ(read.Fields[1].Name, "Call");
  ASSERT_EQ(read.Slots.size(), 1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(read.Slots[0].Values[1]->data())),
            "ON4SECRET");
  // The reader hashes after deciphering, so equality shows that the stored hash was taken over the
  // plain field data.
  EXPECT_EQ(read.Slots[0].Hash, read.Slots[0].ComputedHash);

  // Opening: without a password, with a wrong one, with a request that
  // finally supplies it.
  EXPECT_EQ(CodeOf([&] { NewFile("secret.dat")->Open(); }), CAIRN_NOTSUFFTABLERIGHTS);
  TPasswordList wrong;
  wrong.Add("other");
  EXPECT_EQ(CodeOf([&] { NewFile("secret.dat", {}, &wrong)->Open(); }), CAIRN_NOTSUFFTABLERIGHTS);
  // Stands in for a user who answers wrongly first and correctly second. Returning false means
  // giving up, which bounds the number of requests if neither answer is accepted.
  struct TAsking : TPasswordList {
    int Asked = 0;
    bool RequestPassword() override {
      if (++Asked > 2) return false;
      Add(Asked == 1 ? "nope" : "s3cret");
      return true;
    }
  } asking;
  auto file = NewFile("secret.dat", {}, &asking);
  file->Open();
  // Exactly two requests: the wrong answer leads to another question, and the right one ends the
  // asking.
  EXPECT_EQ(asking.Asked, 2);
  EXPECT_EQ(file->Password()->Text(), "s3cret");
  EXPECT_EQ(file->FieldDescriptor(2)->Name, "Call");
  TPinnedBuffer r = file->Record(1);
  // The String's data starts at byte 31 of the record, as in the unencrypted layout.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(r->Data() + 31)), "ON4SECRET");
  EXPECT_EQ(r.As<TRecord>()->RecordHash(), file->ComputeHash(*r.As<TRecord>()));
}

TEST_F(DataFile, NewPasswordsAreCheckedAndTakenFromTheSession) {
  // Blank passwords are refused but surrounding spaces are allowed. The length limit is tested on
  // both sides, 128 accepted and 129 not.
  struct TCase {
    std::string Text;
    bool Valid;
  } cases[] = {{"a", true},
               {"  pw  ", true},
               {"", false},
               {"   ", false},
               {std::string(128, 'x'), true},
               {std::string(129, 'x'), false}};
  for (const TCase& c : cases) {
    EXPECT_EQ(CodeOf([&] { CheckNewPassword(c.Text, TErrorContext{}); }),
              c.Valid ? CAIRN_NONE : CAIRN_INVALIDPASSWORD)
        << c.Text.size();
  }
  struct TAsking : TPasswordList {
    int Asked = 0;
    bool RequestPassword() override {
      if (++Asked > 2) return false;
      Add(Asked == 1 ? "other" : "wanted");
      return true;
    }
  } session;
  // With no session to ask, the result is a null pointer and not an error.
  EXPECT_EQ(SessionPassword(nullptr, "wanted"), nullptr);
  auto found = SessionPassword(&session, "wanted");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(found->Text(), "wanted");
  // The first answer, "other", is a password but not the wanted one, so a second request follows.
  EXPECT_EQ(session.Asked, 2);
  // This makes the third request, which the session declines; the result is null although "wanted"
  // is already in its list.
  EXPECT_EQ(SessionPassword(&session, "Wanted"), nullptr);  // case-sensitive; the user gave up
}

TEST_F(DataFile, FieldPreparationRaisesTheCodeOfEachFault) {
  // Each case alters a valid three-field set in one respect, so the code it expects can come only
  // from that change. Two cases expect success, to show that the starting set is sound.
  struct TCase {
    const char* What;
    std::function<void(std::vector<TFieldDescriptor>&)> Change;
    TErrorCode Code;
  } cases[] = {
      {"empty name", [](auto& f) { f[0].Name = "  "; }, CAIRN_INVALIDFIELDNAME},
      {"RecordID", [](auto& f) { f[0].Name = "recordid"; }, CAIRN_INVALIDFIELDNAME},
      {"RecordHash", [](auto& f) { f[0].Name = "RECORDHASH"; }, CAIRN_INVALIDFIELDNAME},
      {"digit first", [](auto& f) { f[0].Name = "1st"; }, CAIRN_INVALIDFIELDNAME},
      {"same name", [](auto& f) { f[1].Name = "ID"; }, CAIRN_INVALIDFIELDNAME},
      {"same number", [](auto& f) { f[1].Number = 1; }, CAIRN_INVALIDFLDTYPE},
      {"no type", [](auto& f) { f[0].Type = 0; }, CAIRN_INVALIDFLDTYPE},
      {"unknown type", [](auto& f) { f[0].Type = 13; }, CAIRN_INVALIDFLDTYPE},
      {"string size 0", [](auto& f) { f[1].Size = 0; }, CAIRN_INVALIDFLDTYPE},
      {"string size 513", [](auto& f) { f[1].Size = 513; }, CAIRN_INVALIDFLDTYPE},
      {"wide size 257",
       [](auto& f) {
         f[1].SubType = fstWide;
         // A plain String may be up to 512 long; 257 is refused here only because of the wide
         // subtype.
         f[1].Size = 257;
       },
       CAIRN_INVALIDFLDTYPE},
      {"compressed integer", [](auto& f) { f[0].Compression = 1; }, CAIRN_INVALIDFLDTYPE},
      {"bad minimum", [](auto& f) { f[0].MinValue = "abc"; }, CAIRN_INVALIDVCHKSTRUCT},
      {"bad default date", [](auto& f) { f[2].DefaultValue = "2023-02-30"; },
       CAIRN_INVALIDVCHKSTRUCT},
      {"too many fields", [](auto& f) { f.resize(1025, f[0]); }, CAIRN_FLDLIMIT},
      {"valid", [](auto&) {}, CAIRN_NONE},
      {"current date", [](auto& f) { f[2].DefaultValue = "CURRENT_DATE"; }, CAIRN_NONE},
  };
  for (const TCase& c : cases) {
    // Built anew for every case, since both the change and the preparation modify the vector.
    std::vector<TFieldDescriptor> fields = {MakeFieldDescriptor(1, "Id", ftInteger),
                                            MakeFieldDescriptor(2, "Call", ftString, 8),
                                            MakeFieldDescriptor(3, "Day", ftDate)};
    c.Change(fields);
    EXPECT_EQ(CodeOf([&] { PrepareFieldDefinitions(fields, TErrorContext{}); }), c.Code) << c.What;
  }
  // Preparation trims names, clears sizes and scales that do not apply and
  // lays the fields out from offset 25.
  std::vector<TFieldDescriptor> fields = {
      MakeFieldDescriptor(1, "  Name  ", ftString, 8),
      MakeFieldDescriptor(2, std::string(70, 'x'), ftInteger, 9)};
  // Neither a scale nor the declared size 9 means anything for an Integer, so both must come back
  // as zero.
  fields[1].Scale = 3;
  PrepareFieldDefinitions(fields, TErrorContext{});
  EXPECT_EQ(fields[0].Name, "Name");
  // Names longer than 60 characters are cut to fit the descriptor, not rejected.
  EXPECT_EQ(fields[1].Name.size(), 60u);
  EXPECT_EQ(fields[1].Size, 0);
  EXPECT_EQ(fields[1].Scale, 0);
  EXPECT_EQ(fields[0].Offset, 25);
  // The first field takes a flag byte and 9 data bytes from offset 25, so the second begins at 25
  // + 10 = 35.
  EXPECT_EQ(fields[1].Offset, 35);
  EXPECT_EQ(fields[0].PhysicalSize, 9);
}

TEST_F(DataFile, DefiningFieldsChecksBlobCountAndRecordSize) {
  // One BLOB field more than the 128 allowed. Preparation accepts the list; the limit is enforced
  // when the table is created.
  std::vector<TFieldDescriptor> blobs;
  for (int i = 1; i <= 129; ++i)
    blobs.push_back(MakeFieldDescriptor(i, "B" + std::to_string(i), ftBlob));
  PrepareFieldDefinitions(blobs, TErrorContext{});
  TDataFileDefinition d;
  d.Fields = blobs;
  EXPECT_EQ(CodeOf([&] { NewFile("blobs.dat")->CreateTable(d); }), CAIRN_BLOBLIMIT);
  blobs.pop_back();
  d.Fields = blobs;
  // Uses the name of the refused table again, so the failed creation must not have left it
  // blocked.
  auto ok = NewFile("blobs.dat");
  ok->CreateTable(d);
  EXPECT_EQ(ok->BlobFieldCount(), 128);
  ok->Close();

  std::vector<TFieldDescriptor> wide;
  for (int i = 1; i <= 64; ++i)
    wide.push_back(MakeFieldDescriptor(i, "S" + std::to_string(i), ftString, 512));
  PrepareFieldDefinitions(wide, TErrorContext{});
  // Each String of 512 takes 514 bytes: flag, text and terminating zero. The sum 25 + 64 * 514 =
  // 32921 rounds up to 32928, which is too big for a record.
  EXPECT_EQ(RecordSizeFor(wide), (25u + 64 * 514 + 7) / 8 * 8);
  d.Fields = wide;
  EXPECT_EQ(CodeOf([&] { NewFile("big.dat")->CreateTable(d); }), CAIRN_RECTOOBIG);
  // Removing the last field leaves the offsets of the others valid, so the list needs no second
  // preparation.
  wide.resize(63);
  d.Fields = wide;
  NewFile("big.dat")->CreateTable(d);  // 25 + 63 * 514 = 32407 fits
}

TEST_F(DataFile, TruncateEmptiesTheTableAndRestartsTheCounter) {
  std::string path = dir_.File("empty.dat");
  auto file = NewFile("empty.dat");
  file->CreateTable(SmallTable());
  for (int i = 0; i < 5; ++i) Insert(*file, i, "A");
  // Gives the table a free chain, so that clearing its head is really tested.
  Delete(*file, 2);
  Save(*file);
  file->Truncate();
  // Truncate resets the counter itself to 0; the header write further down then brings it to 1.
  EXPECT_EQ(file->ChangeCount(), 0);
  EXPECT_EQ(file->NextSlot(), 1);
  EXPECT_EQ(file->FirstDeletedSlot(), 0);
  EXPECT_EQ(file->LastRecordID(), 0);
  EXPECT_EQ(file->RecordCount(), 0);
  // Cached records must go too, or an old slot 1 could be served in place of the new one.
  EXPECT_EQ(file->CachedCount(), 0u);
  file->WriteHeader(false);
  EXPECT_EQ(file->ChangeCount(), 1);
  // Only the header and two descriptors remain: 512 + 2 * 768.
  EXPECT_EQ(std::filesystem::file_size(path), 2048u);
  EXPECT_EQ(Insert(*file, 9, "B"), 1u);
  // Record IDs start over at 1. The 9 passed to Insert is the value of the Integer field, not the
  // ID.
  EXPECT_EQ(file->Record(1).As<TRecord>()->RecordID(), 1);
}

TEST_F(DataFile, CheckRoomRefusesSlotsBeyondTheEngineLimits) {
  TDataFileSettings settings;
  settings.Limits.MaxRecords = 3;
  auto file = NewFile("full.dat", settings);
  file->CreateTable(SmallTable());
  for (int i = 0; i < 3; ++i) Insert(*file, i, "A");
  try {
    Insert(*file, 4, "B");
    // Reached only if the insert went through, which would mean the limit was ignored.
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_TABLEFULL);
    EXPECT_EQ(e.ContextTable(), "table");
  }
  // The refused insert must leave no trace, so the next slot is still 4.
  EXPECT_EQ(file->NextSlot(), 4);
  // A freed slot can still be used.
  Delete(*file, 2);
  EXPECT_EQ(Insert(*file, 5, "C"), 2u);

  TDataFileSettings small;
  // The limit is 2160 bytes, the exact size of a table with two slots.
  small.Limits.MaxFileSize = 2048 + 2 * 56;
  auto sized = NewFile("sized.dat", small);
  sized->CreateTable(SmallTable());
  Insert(*sized, 1, "A");
  Insert(*sized, 2, "A");
  EXPECT_EQ(CodeOf([&] { Insert(*sized, 3, "A"); }), CAIRN_NONE);  // end was at the limit
  // The check looks at the end of the file before growth. For the third slot the end was 2160, not
  // yet past the limit; now it is 2048 + 3 * 56 = 2216, which is.
  EXPECT_EQ(CodeOf([&] { Insert(*sized, 4, "A"); }), CAIRN_TABLEFULL);
}

TEST_F(DataFile, VerifyHeaderFindsInconsistentCountsAndDescriptors) {
  std::string path = dir_.File("verify.dat");
  {
    auto file = NewFile("verify.dat");
    file->CreateTable(SmallTable());
    Insert(*file, 1, "A");
    Insert(*file, 2, "B");
    Save(*file);
    // The undamaged file has to pass first, so that later failures can be put down to the patches.
    file->VerifyHeader();
  }
  // Applies one patch, expects Open to succeed and VerifyHeader to object, then restores the file.
  // This separates the thorough check from the quicker one made on opening.
  auto expectCorrupt = [&](std::size_t offset, std::vector<std::uint8_t> bytes) {
    std::vector<std::uint8_t> original = FileBytes(path);
    PatchFile(path, offset, bytes.data(), bytes.size());
    auto file = NewFile("verify.dat");
    file->Open();
    EXPECT_EQ(CodeOf([&] { file->VerifyHeader(); }), CAIRN_HEADERCORRUPT) << offset;
    // The table is closed before its bytes are put back underneath it.
    file->Close();
    PatchFile(path, 0, original.data(), original.size());
  };
  // Next slot 5 would imply four slots, but the file holds two.
  expectCorrupt(29, {5, 0, 0, 0});  // next slot beyond the file
  expectCorrupt(25, {9, 0, 0, 0});  // free chain beyond the file
  expectCorrupt(512, {7, 0});       // field number not its position
  // The name's first character follows the two-byte number and the length byte, hence the offset
  // of 3.
  expectCorrupt(1280 + 3, {'1'});   // name starting with a digit
  expectCorrupt(512 + 168, {2});    // scale on an Integer

  TDataFileSettings noLocales;
  // Declares every locale unsupported, so verification must fail on the locale patched in below
  // even though the rest of the header is intact.
  noLocales.LocaleSupported = [](std::int32_t) { return false; };
  std::int32_t german = 1031;
  PatchFile(path, 189, &german, 4);
  auto file = NewFile("verify.dat", noLocales);
  file->Open();
  EXPECT_EQ(CodeOf([&] { file->VerifyHeader(); }), CAIRN_CANNOTLOADLDDRV);
}

TEST_F(DataFile, MemoryTablesKeepTheirRecordsAfterClose) {
  {
    // The fourth argument selects a memory table. Its content stays with the registry, so the
    // second object has to use the same registry_ to find it.
    TDataFile file(registry_, "Memory/QSOsPerCall.dat", true, &owner_, {}, "QSOsPerCall");
    file.CreateTable(SmallTable());
    for (int i = 0; i < 2000; ++i) Insert(file, i, "CALL" + std::to_string(i));
    Save(file);
  }
  // The spelling differs in case and in the direction of the slash, yet must lead to the same
  // table.
  TDataFile file(registry_, "memory\\qsospercall.DAT", true, &owner_, {}, "QSOsPerCall");
  file.Open();
  EXPECT_EQ(file.RecordCount(), 2000);
  TPinnedBuffer r = file.Record(1500);
  // Slots count from 1 and the loop from 0, so slot 1500 holds the value 1499.
  EXPECT_EQ(GetLE<std::int32_t>(FieldData(r->Data(), *file.FieldDescriptor(1))), 1499);
  EXPECT_EQ(
      std::string(reinterpret_cast<const char*>(FieldData(r->Data(), *file.FieldDescriptor(2)))),
      "CALL1499");
}

// Writes one table with many field types and properties, then compares every part the independent
// reader decodes with what was put in.
TEST_F(DataFile, AnIndependentReaderSeesEverythingTheEngineWrote) {
  std::vector<TFieldDescriptor> fields = {
      MakeFieldDescriptor(1, "Call", ftString, 12),
      MakeFieldDescriptor(2, "Day", ftDate),
      MakeFieldDescriptor(3, "Notes", ftBlob, 0, fstMemo),
      MakeFieldDescriptor(4, "Qrv", ftBoolean),
      MakeFieldDescriptor(5, "Band", ftSmallInt),
      MakeFieldDescriptor(6, "Serial", ftInteger, 0, fstAutoInc),
      MakeFieldDescriptor(7, "Power", ftFloat),
      MakeFieldDescriptor(8, "Fee", ftBCD),
      MakeFieldDescriptor(9, "Raw", ftBytes, 3),
      MakeFieldDescriptor(10, "At", ftTime),
      MakeFieldDescriptor(11, "Stamp", ftTimeStamp),
      MakeFieldDescriptor(12, "Mask", ftWord),
      MakeFieldDescriptor(13, "Var", ftVarBytes, 6),
      MakeFieldDescriptor(14, "Big", ftLargeInt)};
  fields[0].Description = "callsign";
  fields[0].Required = true;
  fields[0].CharCase = 2;
  fields[0].DefaultValue = "CURRENT_GUID";
  fields[4].MinValue = "1";
  fields[4].MaxValue = "15";
  fields[6].DefaultValue = "1.5";
  fields[7].Scale = 2;
  TDataFileDefinition d;
  d.Fields = fields;
  // Prepares the definition's own copy; the local fields vector keeps its unprepared state and is
  // not used again.
  PrepareFieldDefinitions(d.Fields, TErrorContext{});
  d.Description = "everything";
  d.UserMajorVersion = 2;
  d.UserMinorVersion = 7;
  d.LocaleId = 1033;
  std::string path = dir_.File("all.dat");
  auto file = NewFile("all.dat");
  file->CreateTable(d);
  const auto& f = file->Fields();

  struct TRow {
    std::string Call;
    std::int32_t Day;
    std::int32_t Blob;
    std::int64_t Big;
  };
  // The rows cover lower-case input, an empty text that becomes NULL, trailing spaces, and both
  // zero and positive BLOB references. The second row is deleted later.
  std::vector<TRow> rows = {
      {"pa3abc", 738000, 4, 1LL << 40}, {"", 738001, 0, -5}, {"ok1xyz  ", 1, 9, 0}};
  std::vector<TDigest> hashes;
  for (const TRow& row : rows) {
    TDataFile::TAllocatedSlot slot = file->AllocateSlot();
    std::uint8_t* rec = slot.Record()->Data();
    slot.Record()->SetRecordID(file->NextRecordID());
    StoreFieldValue(rec, f[0], row.Call.data(), row.Call.size());
    StoreFieldValue(rec, f[1], &row.Day, 4);
    StoreBlobReference(rec, f[2], row.Blob, true);
    std::uint16_t yes = 1;
    StoreFieldValue(rec, f[3], &yes, 2);
    std::int16_t band = 7;
    StoreFieldValue(rec, f[4], &band, 2);
    // The autoincrement number is drawn and stored explicitly, since storing a field does not
    // assign one.
    std::int32_t serial = file->NextAutoIncrement();
    StoreFieldValue(rec, f[5], &serial, 4);
    double power = 12.5;
    StoreFieldValue(rec, f[6], &power, 8);
    std::uint8_t bcd[34];
    // The currency value has four implied decimals, so -1234500 stands for -123.45; the field's
    // scale of 2 goes into the BCD form.
    CurrencyToBcd(-123'4500, f[7].Scale, bcd);  // -123.45
    StoreFieldValue(rec, f[7], bcd, 34);
    StoreFieldValue(rec, f[8], "\x01\x02\x03", 3);
    std::int32_t ms = 3'600'000;
    StoreFieldValue(rec, f[9], &ms, 4);
    // A time stamp is the day number times the milliseconds in a day, plus the milliseconds of the
    // time, here one hour.
    double stamp = 738000.0 * 86'400'000.0 + ms;
    StoreFieldValue(rec, f[10], &stamp, 8);
    std::uint16_t mask = 0x4001;
    StoreFieldValue(rec, f[11], &mask, 2);
    StoreFieldValue(rec, f[12], nullptr, 0);
    StoreFieldValue(rec, f[13], &row.Big, 8);
    file->UpdateHash(*slot.Record());
    // Keeps the hash as computed in memory, to be compared with the bytes on disk after saving.
    hashes.push_back(slot.Record()->RecordHash());
    file->SetRecordCount(file->RecordCount() + 1);
  }
  Delete(*file, 2);
  Save(*file);

  TReadTable t = ReadDataFile(path);
  const auto& h = t.Header;
  EXPECT_EQ(h.ChangeCounter, file->ChangeCount());
  EXPECT_EQ(h.Reserved4, (std::array<std::uint8_t, 4>{}));
  EXPECT_EQ(h.Version, 6);
  EXPECT_EQ(h.Signature, testing::ReaderMd5("CAIRN_SIG"));
  EXPECT_EQ(h.FirstDeleted, 2);
  EXPECT_EQ(h.NextSlot, 4);
  // Deleting a record takes back neither its ID nor its autoincrement number: both counters stay
  // at 3 while the active count falls to 2.
  EXPECT_EQ(h.LastRecordId, 3);
  EXPECT_EQ(h.LastAutoIncrement, 3);
  EXPECT_EQ(h.ActiveRecords, 2);
  EXPECT_EQ(h.RecordSize, file->RecordSize());
  EXPECT_EQ(h.RecordSize % 8, 0);
  EXPECT_EQ(h.FieldCount, 14);
  EXPECT_EQ(h.BlobFields, 1);
  EXPECT_EQ(h.BlobBlockSize, 512);
  EXPECT_EQ(h.LastBlobRevision, 0);
  EXPECT_EQ(h.IndexPageSize, 4096);
  // The file stores a day count that is 693594 lower than the one the accessor returns.
  EXPECT_DOUBLE_EQ(h.LastWrite + 693594.0, file->LastUpdated());
  EXPECT_EQ(h.Description, "everything");
  EXPECT_EQ(h.Encrypted, 0);
  EXPECT_EQ(h.PasswordCheck, (std::array<std::uint8_t, 16>{}));
  EXPECT_EQ(h.Locale, 1033);
  EXPECT_EQ(h.UserMajor, 2);
  EXPECT_EQ(h.UserMinor, 7);
  EXPECT_TRUE(h.ReservedTailZero);
  EXPECT_FALSE(t.TrailingBytes);

  ASSERT_EQ(t.Fields.size(), 14u);
  // Rebuilds the layout independently: the first flag is at 25 and each field moves on by its data
  // plus one. The first String of 12 holds 13 data bytes, so the second flag belongs at 39.
  std::uint16_t expectedOffset = 25;
  for (std::size_t i = 0; i < t.Fields.size(); ++i) {
    const auto& rf = t.Fields[i];
    EXPECT_EQ(rf.Number, i + 1);
    EXPECT_EQ(rf.Name, f[i].Name);
    EXPECT_EQ(rf.Type, f[i].Type);
    EXPECT_EQ(rf.SubType, f[i].SubType);
    EXPECT_EQ(rf.DeclaredSize, f[i].Size);
    EXPECT_EQ(rf.DataSize, PhysicalSizeOf(rf.Type, rf.SubType, rf.DeclaredSize));
    EXPECT_EQ(rf.NullFlagOffset, expectedOffset);
    EXPECT_EQ(rf.ScaleCopy, rf.Scale);
    EXPECT_EQ(rf.NotStored, 0);
    EXPECT_TRUE(rf.ReservedZero);
    expectedOffset = static_cast<std::uint16_t>(expectedOffset + rf.DataSize + 1);
  }
  EXPECT_EQ(t.Fields[0].Description, "callsign");
  EXPECT_EQ(t.Fields[0].Required, 1);
  EXPECT_EQ(t.Fields[0].CharCase, 2);
  EXPECT_EQ(t.Fields[0].Default, "CURRENT_GUID");
  EXPECT_EQ(t.Fields[4].Min, "1");
  EXPECT_EQ(t.Fields[4].Max, "15");
  EXPECT_EQ(t.Fields[6].Default, "1.5");
  EXPECT_EQ(t.Fields[7].Scale, 2);
  EXPECT_EQ(t.Fields[7].DataSize, 34);
  // After the loop the running offset is the end of the last field; rounded up to a multiple of 8,
  // it must equal the stored record size.
  EXPECT_EQ((expectedOffset + 7) / 8 * 8, h.RecordSize);

  ASSERT_EQ(t.Slots.size(), 3u);
  // Includes the deleted slot, which has to meet the same zero-fill rules as the active ones.
  for (const auto& s : t.Slots) {
    EXPECT_TRUE(s.PaddingZero) << s.Slot;
    EXPECT_TRUE(s.NullDataZero) << s.Slot;
  }
  EXPECT_EQ(t.FreeChain, (std::vector<std::int32_t>{2}));
  EXPECT_EQ(t.Slots[1].State, 1);
  // It is the only deleted slot, so its link is the end mark.
  EXPECT_EQ(t.Slots[1].Link, 0);
  // Skips index 1, the deleted row; index i is slot i + 1 and, as no slot was reused, also record
  // ID i + 1.
  for (std::size_t i : {0u, 2u}) {
    const auto& s = t.Slots[i];
    EXPECT_EQ(s.State, 0);
    EXPECT_EQ(s.Link, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(s.RecordId, static_cast<std::int32_t>(i + 1));
    EXPECT_EQ(s.Hash, s.ComputedHash);
    EXPECT_EQ(std::memcmp(s.Hash.data(), hashes[i].data(), 16), 0);
  }
  const auto& s1 = t.Slots[0];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s1.Values[0]->data())), "PA3ABC");
  EXPECT_EQ(GetLE<std::int32_t>(s1.Values[1]->data()), 738000);
  EXPECT_EQ(GetLE<std::int32_t>(s1.Values[2]->data()), 4);
  EXPECT_EQ(GetLE<std::uint16_t>(s1.Values[3]->data()), 1);
  EXPECT_EQ(GetLE<std::int16_t>(s1.Values[4]->data()), 7);
  EXPECT_EQ(GetLE<std::int32_t>(s1.Values[5]->data()), 1);
  EXPECT_EQ(GetLE<double>(s1.Values[6]->data()), 12.5);
  const auto& bcd = *s1.Values[7];
  // The first byte is the precision. The second combines the sign in its top bit with the scale of
  // 2.
  EXPECT_EQ(bcd[0], 32);
  EXPECT_EQ(bcd[1], 0x80 | 2);
  // 32 digits (precision) two per byte from byte 2, the value 12345
  // right-aligned in them; the remaining bytes stay zero.
  EXPECT_EQ(bcd[15], 0x01);
  EXPECT_EQ(bcd[16], 0x23);
  EXPECT_EQ(bcd[17], 0x45);
  for (int i = 2; i < 15; ++i) EXPECT_EQ(bcd[i], 0) << i;
  for (int i = 18; i < 34; ++i) EXPECT_EQ(bcd[i], 0) << i;
  // Converting back gives the original currency value, so both the sign and the scale survive the
  // trip.
  EXPECT_EQ(BcdToCurrency(bcd.data()), -123'4500);
  EXPECT_EQ(*s1.Values[8], (std::vector<std::uint8_t>{1, 2, 3}));
  EXPECT_EQ(GetLE<std::int32_t>(s1.Values[9]->data()), 3'600'000);
  EXPECT_EQ(GetLE<double>(s1.Values[10]->data()), 738000.0 * 86'400'000.0 + 3'600'000);
  EXPECT_EQ(GetLE<std::uint16_t>(s1.Values[11]->data()), 0x4001);
  EXPECT_FALSE(s1.Values[12].has_value());
  // Needs more than 32 bits, so a value cut to its lower half would read as 0.
  EXPECT_EQ(GetLE<std::int64_t>(s1.Values[13]->data()), 1LL << 40);
  const auto& s3 = t.Slots[2];
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s3.Values[0]->data())), "OK1XYZ");
  // Serial 3, not 2: the row deleted in between had already used its number.
  EXPECT_EQ(GetLE<std::int32_t>(s3.Values[5]->data()), 3);
  // Zero in a LargeInt is a real value; the entry would be empty if it had been stored as NULL.
  EXPECT_EQ(GetLE<std::int64_t>(s3.Values[13]->data()), 0);
}

}  // namespace
}  // namespace cairn
