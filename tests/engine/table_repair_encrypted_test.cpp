// REPAIR TABLE on an encrypted table whose enciphered index header holds
// page numbers the open refuses: mended with the table's password, refused
// without it with nothing changed, and left to the open's error when the
// index definitions themselves cannot be read.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "../storage/temp_dir.h"
#include "db/base/coding.h"
#include "db/base/crypto_context.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/table_repair.h"
#include "db/engine/table_verify.h"
#include "db/storage/data_file.h"
#include "db/storage/data_password.h"
#include "db/storage/index_format.h"
#include "support/engine_errors.h"

namespace cairn::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Creates one encrypted table through the engine, keeps the bytes of its files in memory, and then
// spoils copies of them to see what the repair makes of each damage. A damage is an edit of the
// index file's image: the region is deciphered, changed and enciphered again, or the raw bytes are
// altered or cut. The spoilt files go to disk while no directory is open on them, and a new
// session then opens the database and runs the repair. Results are checked through the repair's
// report, a verification, a walk of the three indexes, or a byte comparison of the files.
enum : std::uint16_t { fId = 1, fCall, fNotes };
// Must stay below 131, or CallOf gives two rows the same value, and a multiple of 10, since the
// number of notes is checked as kRows / 10, here 12.
constexpr std::int32_t kRows = 120;
const char* const kPassword = "Secret";

// A file that cannot be opened gives an empty vector, not an error.
Bytes ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Truncating matters because the file being replaced may be longer than the new bytes, and its old
// tail would otherwise remain. The stream closes on return, so the bytes are written out before a
// caller opens the table.
void WriteBytes(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

// Distinct for ids 1 to 120, because 131 is prime and does not divide 37. Id 1 gives call37, id 3
// gives call111 and id 4 gives call17. The numbers are not padded, so call111 sorts before call17,
// and the order by call differs from the order by id.
std::string CallOf(std::int32_t id) {
  return "call" + std::to_string((id * 37) % 131);
}

class EncryptedIndexRepair : public ::testing::Test {
 public:
  void SetUp() override {
    engine_.Start();
    TDataSession* session = NewSession(kPassword);
    TDataDirectory* directory = session->OpenDatabase("Enc", dir_.Path());
    TTableCreateRequest request;
    request.Name = "E";
    request.Fields = {MakeFieldDescriptor(fId, "Id", ftInteger),
                      MakeFieldDescriptor(fCall, "Call", ftString, 20),
                      MakeFieldDescriptor(fNotes, "Notes", ftBlob, 0, fstMemo)};
    request.PrimaryIndex.Fields = {fId};
    request.SecondaryIndexes = {
        TIndexDefinition{"ByCall", false, false, false, 0, false, {fCall}, {}},
        TIndexDefinition{"ByCallDesc", false, false, true, 0, false, {fCall}, {}}};
    // Small pages spread the 120 rows over several index pages; the case that cuts the file needs
    // more than three pages' worth of bytes after the first page offset.
    request.IndexPageSize = 1024;
    request.BlobBlockSize = 128;
    request.Encrypted = true;
    request.Password = kPassword;
    directory->CreateTable(request);
    {
      TDataCursor c(directory);
      c.SetTableName("E");
      c.Open();
      Bytes b(c.RecordSize());
      for (std::int32_t id = 1; id <= kRows; ++id) {
        c.InitRecord(b.data());
        c.SetField(fId, b.data(), &id, sizeof id);
        const std::string call = CallOf(id);
        c.SetField(fCall, b.data(), call.data(), call.size());
        // Ids 10, 20 ... 120 get notes, 12 in all. At 200 bytes each they do not fit in one
        // 128-byte BLOB block. Id 10 is filled with the letter k.
        if (id % 10 == 0) {
          const std::string notes(200, char('a' + id % 26));
          c.OpenBlob(fNotes, b.data(), TBlobOpenMode::ReadWrite);
          c.WriteBlob(fNotes, b.data(), 0, notes.size(), notes.data());
        }
        c.PostInsert(b.data(), {.Reposition = true});
      }
    }
    // The cursor has already gone out of scope here, and the directory is closed before the files
    // are copied. The copies are kept in the order data, index, BLOB, which the other methods rely
    // on when they use intact_[0] and intact_[1].
    session->CloseDatabase(directory);
    for (const char* f : {"E.dat", "E.idx", "E.blb"}) intact_.push_back(ReadBytes(dir_.File(f)));
  }

  // A null password leaves the session without any, which differs from giving it a wrong one.
  TDataSession* NewSession(const char* password) {
    TDataSession* session = engine_.CreateSession();
    if (password != nullptr) session->AddPassword(password);
    return session;
  }

  // The three names must stand in the same order as the images in intact_. Other files of the
  // table, such as the journal, are not put back.
  void RestoreFiles() {
    const char* names[] = {"E.dat", "E.idx", "E.blb"};
    for (std::size_t i = 0; i < 3; ++i) WriteBytes(dir_.File(names[i]), intact_[i]);
  }

  // Restores the intact files, then writes the index file as `apply` damages
  // it; returns those bytes.
  Bytes DamageIndex(const std::function<void(EncryptedIndexRepair&, Bytes&)>& apply) {
    // An earlier case's repair may have rewritten the data and BLOB files too, so all three are
    // put back, not just the index file.
    RestoreFiles();
    Bytes idx = intact_[1];
    apply(*this, idx);
    WriteBytes(dir_.File("E.idx"), idx);
    return idx;
  }

  // Deciphers `length` bytes at `offset` of the index file's image (the
  // header, or the descriptors as one buffer), lets `edit` change them and
  // enciphers them again, as the engine writes them.
  void EditPlain(Bytes& idx, std::size_t offset, std::size_t length,
                 const std::function<void(std::uint8_t*)>& edit) {
    // Too short an image ends the method here, before any byte is touched.
    ASSERT_GE(idx.size(), offset + length);
    std::unique_ptr<TCryptoContext> cipher = engine_.CryptoInit(TDataPassword(kPassword).Digest());
    cipher->DecryptBuffer(idx.data() + offset, length);
    // The pointer is to the start of the region, so the offsets used by an edit count from there
    // and not from the start of the file.
    edit(idx.data() + offset);
    cipher->EncryptBuffer(idx.data() + offset, length);
  }
  void EditHeader(Bytes& idx, const std::function<void(std::uint8_t*)>& edit) {
    EditPlain(idx, 0, kIndexHeaderSize, [&](std::uint8_t* h) {
      // The version byte shows whether the password's cipher fits. On a mismatch the assertion
      // leaves just this lambda: the edit is skipped, and EditPlain still enciphers the bytes
      // again.
      ASSERT_EQ(h[kIndexHdrVersion], kIndexFormatVersion) << "the header did not decipher";
      edit(h);
    });
  }

  // Walks every index in its order: all rows, each key in order.
  void ExpectEveryRowInEachOrder(TDataDirectory* directory) {
    TDataCursor c(directory);
    c.SetTableName("E");
    c.Open();
    Bytes b(c.RecordSize());
    // 0 is the primary index on Id, 1 is ByCall and 2 is ByCallDesc, in the order SetUp defined
    // them.
    for (int index : {0, 1, 2}) {
      SCOPED_TRACE("index " + std::to_string(index));
      c.SetIndex(index);
      c.First();
      std::vector<std::int32_t> ids;
      std::vector<std::string> calls;
      while (c.Next(b.data()) == CAIRN_NONE) {
        std::int32_t id = 0;
        c.GetField(fId, b.data(), &id);
        // The field holds up to 20 characters; the zeroed 21st byte ends the string when all are
        // used.
        char call[21] = {};
        c.GetField(fCall, b.data(), call);
        ids.push_back(id);
        calls.emplace_back(call);
        // Ties each call to its id, so an index entry leading to a record with mixed-up fields is
        // noticed even where the order looks right.
        EXPECT_EQ(calls.back(), CallOf(id));
      }
      ASSERT_EQ(ids.size(), std::size_t(kRows));
      // The descending index is checked by reading its calls backwards, which must give an
      // ascending list.
      const bool inOrder = index == 0   ? std::is_sorted(ids.begin(), ids.end())
                           : index == 1 ? std::is_sorted(calls.begin(), calls.end())
                                        : std::is_sorted(calls.rbegin(), calls.rend());
      EXPECT_TRUE(inOrder);
      // Sorting comes after the order check, which needs the ids as they were walked. With 120
      // ids, finding 1 to 120 in turn rules out both a missing row and one met twice.
      std::sort(ids.begin(), ids.end());
      for (std::int32_t i = 0; i < kRows; ++i) EXPECT_EQ(ids[std::size_t(i)], i + 1);
    }
  }

  // Every file of the table E (data, index, BLOB, journal) by name.
  std::map<std::string, Bytes> TableFiles() const {
    std::map<std::string, Bytes> files;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Path())) {
      const std::string name = entry.path().filename().string();
      // True for names that begin with "E.", so E.dat counts and Ex.dat would not. A file that a
      // refused repair added under the table's name would show up as a new key in the map.
      if (name.rfind("E.", 0) == 0) files[name] = ReadBytes(entry.path().string());
    }
    return files;
  }

  // Declared before the engine, and so destroyed after it: the engine is gone before its directory
  // object goes.
  TTempDir dir_;
  TDataEngine engine_;
  std::vector<Bytes> intact_;  // E.dat, E.idx, E.blb as made
};

// Apply receives the fixture, for its cipher helpers, and the index image to change in place.
// Action is left empty where the repair is expected to fail, as no report is returned then.
struct TIndexDamage {
  const char* Name;
  std::function<void(EncryptedIndexRepair&, Bytes&)> Apply;
  const char* Action;  // the line the repair report gives for it
};

TEST_F(EncryptedIndexRepair, EachHeaderDamageIsMendedAndRepaired) {
  // The edit is captured by value because the returned function is stored in the list and runs
  // long after this call has ended.
  auto header = [](std::function<void(std::uint8_t*)> edit) {
    return [edit](EncryptedIndexRepair& t, Bytes& idx) { t.EditHeader(idx, edit); };
  };
  // Works on the enciphered bytes without deciphering them. XOR with a nonzero value changes each
  // of the 20 bytes, so offset 40 spoils bytes 40 to 59.
  auto flip = [](std::size_t offset) {
    return [offset](EncryptedIndexRepair&, Bytes& idx) {
      for (std::size_t i = offset; i < offset + 20; ++i) idx[i] ^= 0x5A;
    };
  };
  const char* const pages = "page count of the index header set to the pages in the file";
  const char* const roots = "index roots outside the file dropped";
  const std::vector<TIndexDamage> damages = {
      {"the index header counting pages the file does not hold", header([](std::uint8_t* h) {
         PutLE<std::int32_t>(h + kIndexHdrNextPage,
                             GetLE<std::int32_t>(h + kIndexHdrNextPage) + 50);
       }),
       pages},
      {"a page count below one",
       header([](std::uint8_t* h) { PutLE<std::int32_t>(h + kIndexHdrNextPage, 0); }), pages},
      {"the free index pages' chain starting outside the file",
       header([](std::uint8_t* h) { PutLE<std::int32_t>(h + kIndexHdrFirstFree, 100000); }),
       "chain of free index pages, which started outside the file, dropped"},
      {"a root of the ByCall index outside the file", header([](std::uint8_t* h) {
         // Roots are stored by index slot, with the primary index in slot 0, so one root size
         // further on is ByCall.
         PutLE<std::int32_t>(h + kIndexHdrRoots + kIndexHdrRootSize, 100000);
       }),
       roots},
      {"a second root of ByCallDesc below zero", header([](std::uint8_t* h) {
         // Slot 2 of the second array of roots, hence two root sizes.
         PutLE<std::int32_t>(h + kIndexHdrSecondRoots + 2 * kIndexHdrRootSize, -5);
       }),
       roots},
      {"the index file cut inside its pages",
       [](EncryptedIndexRepair&, Bytes& idx) {
         // 1500 bytes are one 1024-byte page and 476 bytes of another, so the cut falls inside a
         // page while the header goes on counting the pages lost. The assertion makes sure that
         // more than 1572 bytes remain after the first page offset.
         ASSERT_GT(idx.size(), kFirstPageOffset + 3 * 1024);
         idx.resize(idx.size() - 1500);
       },
       pages},
      // Enciphered bytes changed on disk garble whole blocks of the header.
      {"20 enciphered bytes at offset 40 changed", flip(40), roots},
      {"20 enciphered bytes at offset 200 changed", flip(200), roots},
  };
  for (const TIndexDamage& d : damages) {
    SCOPED_TRACE(d.Name);
    const Bytes idx = DamageIndex(d.Apply);

    TDataSession* session = NewSession(kPassword);
    TDataDirectory* directory = session->OpenDatabase("Enc", dir_.Path());
    TVerifyReport before = VerifyTable(*directory, "E");
    // Has to be an ASSERT, since the next line reads the first problem. Exactly one is expected:
    // the refused header hides whatever else is wrong with the index.
    ASSERT_EQ(before.Problems.size(), 1u) << before.Text();
    EXPECT_EQ(before.Problems[0].Code, CAIRN_HEADERCORRUPT) << before.Text();

    std::vector<std::string> events;
    TRepairOptions options;
    options.Log = [&](const std::string& e) { events.push_back(e); };
    TRepairReport repair = RepairTable(*directory, "E", options);
    EXPECT_EQ(repair.Records, kRows);
    EXPECT_TRUE(repair.Dropped.empty()) << repair.Text();
    EXPECT_NE(std::find(repair.Actions.begin(), repair.Actions.end(), d.Action),
              repair.Actions.end())
        << repair.Text();
    // The same line must reach the Log callback as well as the report.
    EXPECT_NE(std::find(events.begin(), events.end(), d.Action), events.end());
    TVerifyReport after = VerifyTable(*directory, "E");
    EXPECT_TRUE(after.Clean()) << after.Text();
    EXPECT_EQ(after.ActiveRecords, kRows);
    // Each row has one entry in each of the three indexes: 360 in all.
    EXPECT_EQ(after.IndexEntries, 3 * kRows);
    EXPECT_EQ(after.BlobValues, kRows / 10);
    ExpectEveryRowInEachOrder(directory);
    session->CloseDatabase(directory);

    // The files stay enciphered with the password: a session of its own
    // reads them.
    TDataSession* other = NewSession(kPassword);
    directory = other->OpenDatabase("Other", dir_.Path());
    TVerifyReport again = VerifyTable(*directory, "E");
    other->CloseDatabase(directory);
    EXPECT_TRUE(again.Clean()) << again.Text();
  }
}

TEST_F(EncryptedIndexRepair, WithoutThePasswordNothingChanges) {
  Bytes idx = intact_[1];
  EditHeader(idx, [](std::uint8_t* h) {
    PutLE<std::int32_t>(h + kIndexHdrRoots + kIndexHdrRootSize, 100000);
    PutLE<std::int32_t>(h + kIndexHdrNextPage, GetLE<std::int32_t>(h + kIndexHdrNextPage) + 50);
  });
  WriteBytes(dir_.File("E.idx"), idx);
  // The data header is plain, but is not mended without the password either.
  Bytes dat = intact_[0];
  // Written straight into the image, with no deciphering. 16777216 is far above the 120 rows the
  // table has.
  PutLE<std::int32_t>(&dat[kDataHdrRecordCount], 16777216);
  WriteBytes(dir_.File("E.dat"), dat);
  const std::map<std::string, Bytes> damaged = TableFiles();
  ASSERT_EQ(damaged.count("E.idx"), 1u);
  // Without the cast the list would mix nullptr_t and a string, and its element type could not be
  // deduced.
  for (const char* password : {static_cast<const char*>(nullptr), "Wrong"}) {
    SCOPED_TRACE(password == nullptr ? "no password" : password);
    TDataSession* session = NewSession(password);
    TDataDirectory* directory = session->OpenDatabase("Enc", dir_.Path());
    EXPECT_EQ(test::CodeOf([&] { (void)RepairTable(*directory, "E"); }), CAIRN_NOTSUFFTABLERIGHTS);
    session->CloseDatabase(directory);
    // Compared after the directory is closed, so a write made while closing would count as a
    // change too. The comparison stands inside EXPECT_TRUE, so a failure prints the message and
    // not the bytes of the files.
    EXPECT_TRUE(TableFiles() == damaged) << "a file of the table changed";
  }
  // The right password then repairs it.
  TDataSession* session = NewSession(kPassword);
  TDataDirectory* directory = session->OpenDatabase("Enc", dir_.Path());
  TRepairReport repair = RepairTable(*directory, "E");
  // One line for each of the three values spoilt above, showing that one repair mends the data
  // header and the index header together.
  const std::vector<std::string> mended = {
      "record count 16777216 of the data header set within the slots",
      "page count of the index header set to the pages in the file",
      "index roots outside the file dropped"};
  for (const std::string& action : mended)
    EXPECT_NE(std::find(repair.Actions.begin(), repair.Actions.end(), action), repair.Actions.end())
        << action << "\n"
        << repair.Text();
  TVerifyReport after = VerifyTable(*directory, "E");
  EXPECT_TRUE(after.Clean()) << after.Text();
  ExpectEveryRowInEachOrder(directory);
  session->CloseDatabase(directory);
}

// What decides the header's validity beyond its page numbers is not
// guessed at: the repair fails with the open's error.
TEST_F(EncryptedIndexRepair, UnreadableDefinitionsGiveTheOpensError) {
  const std::vector<TIndexDamage> damages = {
      {"a secondary count beyond the slots",
       [](EncryptedIndexRepair& t, Bytes& idx) {
         t.EditHeader(idx, [](std::uint8_t* h) { h[kIndexHdrSecondaryCount] = 40; });
       },
       ""},
      {"the key length of ByCall",
       [](EncryptedIndexRepair& t, Bytes& idx) {
         // The whole descriptor block is deciphered although one field changes, because it was
         // enciphered as one buffer. ByCall is the second descriptor, one descriptor size in.
         t.EditPlain(idx, kIndexDescriptorsOffset, kIndexDescriptorsSize, [](std::uint8_t* d) {
           std::uint8_t* length = d + kIndexDescriptorSize + kDescKeyLength;
           PutLE<std::uint16_t>(length, std::uint16_t(GetLE<std::uint16_t>(length) + 3));
         });
       },
       ""},
  };
  for (const TIndexDamage& d : damages) {
    SCOPED_TRACE(d.Name);
    const Bytes idx = DamageIndex(d.Apply);
    TDataSession* session = NewSession(kPassword);
    TDataDirectory* directory = session->OpenDatabase("Enc", dir_.Path());
    EXPECT_EQ(test::CodeOf([&] { (void)RepairTable(*directory, "E"); }), CAIRN_HEADERCORRUPT);
    session->CloseDatabase(directory);
    // The damaged image is the yardstick here, not the intact one: a failed repair must leave the
    // index file as it found it.
    EXPECT_EQ(ReadBytes(dir_.File("E.idx")), idx);
  }
}

}  // namespace
}  // namespace cairn::testing
