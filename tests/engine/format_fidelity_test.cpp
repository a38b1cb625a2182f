// Agreement with the file format where files written by another writer met
// the engine: slot 31's fixed definition (written by the engine, accepted
// when missing), case-insensitive keys of wide strings, minimum and maximum
// texts with AM/PM times, and a unique key changed to a text the table's
// locale holds equal to the old one.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "../storage/directory_test_support.h"
#include "../storage/index_reader.h"
#include "db/engine/data_cursor.h"
#include "db/storage/index_file.h"

namespace cairn::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::size_t kSlot31 = 512 + 768 * 31;  // 24320
constexpr TLocaleId kGerman = 0x0407;

Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytesAt(const std::string& path, std::size_t offset, const Bytes& bytes) {
  std::fstream f(path, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(std::streamoff(offset));
  f.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
  ASSERT_TRUE(f.good());
}

// Slot 31 as the format fixes it for a table without a full-text index,
// laid out by hand: name "Sys Text", key length 68, not unique, full
// compression, no key fields, branch entries without counts.
Bytes FixedSlot31() {
  Bytes d(768, 0);
  const std::string name = "Sys Text";
  d[0] = std::uint8_t(name.size());
  std::copy(name.begin(), name.end(), d.begin() + 1);
  d[61] = 68;
  d[129] = 3;
  d[515] = 1;
  return d;
}

class FormatFidelity : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    directory_ = session_->OpenDatabase("Test", dir_.Path());
  }
  void TearDown() override {
    cursors_.clear();
    session_->CloseDatabase(directory_);
  }
  TDataCursor& Open(const std::string& table) {
    cursors_.push_back(std::make_unique<TDataCursor>(directory_));
    TDataCursor& c = *cursors_.back();
    c.SetTableName(table);
    c.Open();
    return c;
  }
  void CloseAll() { cursors_.clear(); }
  static Bytes Buffer(const TDataCursor& c) { return Bytes(c.RecordSize(), 0); }
  static Bytes Wide(const std::string& ascii) {
    Bytes b;
    for (char ch : ascii) {
      b.push_back(std::uint8_t(ch));
      b.push_back(0);
    }
    return b;
  }

  TTempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* directory_ = nullptr;
  std::vector<std::unique_ptr<TDataCursor>> cursors_;
};

TEST_F(FormatFidelity, NewAndRecreatedIndexFilesCarrySlot31sFixedDefinition) {
  directory_->CreateTable(SmallTableRequest("Log"));
  {
    TDataCursor& c = Open("Log");
    for (std::int32_t id = 1; id <= 3; ++id) {
      Bytes b = Buffer(c);
      c.InitRecord(b.data());
      c.SetField(1, b.data(), &id, sizeof id);
      c.PostInsert(b.data(), {});
    }
  }
  CloseAll();
  const std::string path = dir_.File("Log.idx");
  Bytes created = ReadFile(path);
  ASSERT_GE(created.size(), kSlot31 + 768);
  EXPECT_EQ(Bytes(created.begin() + kSlot31, created.begin() + kSlot31 + 768), FixedSlot31());
  indexreader::File read(created, 4096);
  EXPECT_EQ(read.Slot(31).Name, "Sys Text");
  EXPECT_EQ(read.Slot(31).KeyLength, 68);

  // A lost index file is made again with the same slot 31.
  std::filesystem::remove(path);
  EXPECT_EQ(Open("Log").RecordCount(), 3);
  CloseAll();
  Bytes recreated = ReadFile(path);
  ASSERT_GE(recreated.size(), kSlot31 + 768);
  EXPECT_EQ(Bytes(recreated.begin() + kSlot31, recreated.begin() + kSlot31 + 768), FixedSlot31());
}

TEST_F(FormatFidelity, AnIndexFileWithoutSlot31sDefinitionStillOpens) {
  directory_->CreateTable(SmallTableRequest("Log"));
  {
    TDataCursor& c = Open("Log");
    Bytes b = Buffer(c);
    c.InitRecord(b.data());
    std::int32_t id = 7;
    c.SetField(1, b.data(), &id, sizeof id);
    c.SetField(2, b.data(), "G4ABC", 5);
    c.PostInsert(b.data(), {});
  }
  CloseAll();
  // As another writer leaves it: all 768 bytes zero.
  WriteBytesAt(dir_.File("Log.idx"), kSlot31, Bytes(768, 0));
  TDataCursor& c = Open("Log");
  c.SetIndex(1);
  EXPECT_EQ(c.RecordCount(), 1);
  Bytes b = Buffer(c);
  c.First();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  std::int32_t id = 0;
  c.GetField(1, b.data(), &id);
  EXPECT_EQ(id, 7);
}

// Wide strings in a case-insensitive index: keys are upper-cased per
// UTF-16 character, and Locate finds the row in either letter case.
TEST_F(FormatFidelity, CaseInsensitiveWideStringKeysAreUpperCased) {
  TTableCreateRequest r;
  r.Name = "Wide";
  r.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
              MakeFieldDescriptor(2, "Name", ftString, 8, fstWide)};
  r.PrimaryIndex.Fields = {1};
  r.SecondaryIndexes.push_back(TIndexDefinition{"ByName", true, true, false, 0, false, {2}, {}});
  directory_->CreateTable(r);
  {
    TDataCursor& c = Open("Wide");
    const std::vector<std::pair<std::int32_t, std::string>> rows = {{1, "Ab"}, {2, "zz"}};
    for (const auto& [id, name] : rows) {
      Bytes b = Buffer(c);
      c.InitRecord(b.data());
      c.SetField(1, b.data(), &id, sizeof id);
      Bytes text = Wide(name);
      c.SetField(2, b.data(), text.data(), text.size());
      c.PostInsert(b.data(), {});
    }
  }
  CloseAll();
  Bytes file = ReadFile(dir_.File("Wide.idx"));
  indexreader::File read(file, 4096);
  indexreader::Descriptor d = read.Slot(1);
  ASSERT_EQ(d.KeyLength, 1 + 17);
  indexreader::TreeContents tree = indexreader::CheckTree(read, 1, {{d.KeyLength}, {0}});
  ASSERT_EQ(tree.Entries.size(), 2u);
  Bytes ab(18, 0);
  ab[0] = 1;
  ab[1] = 0x41;
  ab[3] = 0x42;  // "Ab" -> 41 00 42 00
  Bytes zz(18, 0);
  zz[0] = 1;
  zz[1] = zz[3] = 0x5A;
  EXPECT_EQ(tree.Entries[0].first, ab);
  EXPECT_EQ(tree.Entries[1].first, zz);

  TDataCursor& c = Open("Wide");
  std::int16_t fields[] = {2};
  for (const char* search : {"ab", "AB", "aB", "Ab"}) {
    SCOPED_TRACE(search);
    Bytes values = Buffer(c);
    Bytes text = Wide(search);
    c.SetField(2, values.data(), text.data(), text.size());
    Bytes out = Buffer(c);
    ASSERT_TRUE(c.Locate(1, fields, values.data(), 0, true, out.data()));
    std::int32_t id = 0;
    c.GetField(1, out.data(), &id);
    EXPECT_EQ(id, 1);
  }
  // A key search through the index itself.
  c.SetIndex(1);
  Bytes values = Buffer(c);
  Bytes text = Wide("ZZ");
  c.SetField(2, values.data(), text.data(), text.size());
  Bytes out = Buffer(c);
  ASSERT_TRUE(c.Locate(1, fields, values.data(), 0, true, out.data()));
  std::int32_t id = 0;
  c.GetField(1, out.data(), &id);
  EXPECT_EQ(id, 2);
}

// A time field whose limits are written with AM/PM, once through the
// create operation and once laid into the data file by hand as another
// writer stores them: the table opens and enforces both limits.
TEST_F(FormatFidelity, AmPmTimeLimitsOpenAndAreEnforced) {
  TTableCreateRequest r;
  r.Name = "Times";
  r.Fields = {MakeFieldDescriptor(1, "Id", ftInteger), MakeFieldDescriptor(2, "At", ftTime)};
  r.Fields[1].MinValue = "1:00 am";
  r.Fields[1].MaxValue = "11:00 PM";
  r.Fields[1].DefaultValue = "12:30 PM";
  directory_->CreateTable(r);
  // The maximum as 24-hour text would not show the fault; write the AM/PM
  // form of the issue into field 2's descriptor (maximum at +277).
  const std::string max = "11:59:59.999 PM";
  Bytes text(1, std::uint8_t(max.size()));
  text.insert(text.end(), max.begin(), max.end());
  WriteBytesAt(dir_.File("Times.dat"), 512 + 768 + 277, text);

  TDataCursor& c = Open("Times");
  struct TCase {
    std::int32_t Ms;
    TErrorCode Code;
  };
  const TCase cases[] = {
      {0, CAIRN_MINVALERR},               // 00:00 (12 AM)
      {3'600'000 - 1, CAIRN_MINVALERR},   // 00:59:59.999
      {3'600'000, CAIRN_NONE},            // 1:00 AM
      {12 * 3'600'000, CAIRN_NONE},       // 12 PM is noon
      {24 * 3'600'000 - 1, CAIRN_NONE},   // 11:59:59.999 PM
      {24 * 3'600'000, CAIRN_MAXVALERR},  // one past the maximum
  };
  std::int32_t id = 0;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Ms);
    Bytes b = Buffer(c);
    c.InitRecord(b.data());
    ++id;
    c.SetField(1, b.data(), &id, sizeof id);
    c.SetField(2, b.data(), &t.Ms, sizeof t.Ms);
    EXPECT_EQ(CodeOf([&] { c.PostInsert(b.data(), {}); }), t.Code);
  }
  // The default in AM/PM form fills a new record.
  Bytes b = Buffer(c);
  c.InitRecord(b.data());
  std::int32_t at = 0;
  c.GetField(2, b.data(), &at);
  EXPECT_EQ(at, 12 * 3'600'000 + 30 * 60'000);
}

TEST_F(FormatFidelity, AmPmLimitTextsAreCheckedAtCreate) {
  struct TCase {
    const char* Text;
    bool Valid;
  };
  const TCase cases[] = {{"11:59:59.999 PM", true}, {"pm 11:59", true},    {"12:00 AM", true},
                         {"13:00 PM", false},       {"0:30 AM", false},    {"11:00 AM PM", false},
                         {"11:00 XM", false},       {"23:59:59.999", true}};
  int n = 0;
  for (const TCase& t : cases) {
    SCOPED_TRACE(t.Text);
    TTableCreateRequest r;
    r.Name = "T" + std::to_string(++n);
    r.Fields = {MakeFieldDescriptor(1, "At", ftTime)};
    r.Fields[0].MaxValue = t.Text;
    EXPECT_EQ(CodeOf([&] { directory_->CreateTable(r); }),
              t.Valid ? CAIRN_NONE : CAIRN_INVALIDVCHKSTRUCT);
  }
}

// German collation holds "Ärger" and "Arger" equal: changing a record's
// unique key from one to the other is no collision with itself, but
// taking another record's key still is.
TEST_F(FormatFidelity, UniqueKeyChangedToAnEqualTextUnderTheLocale) {
  TTableCreateRequest r;
  r.Name = "German";
  r.LocaleId = kGerman;
  r.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
              MakeFieldDescriptor(2, "Word", ftString, 12)};
  r.PrimaryIndex.Fields = {1};
  r.SecondaryIndexes.push_back(TIndexDefinition{"ByWord", true, false, false, 0, false, {2}, {}});
  directory_->CreateTable(r);
  TDataCursor& c = Open("German");
  const std::vector<std::pair<std::int32_t, std::string>> rows = {{1, "\xC4rger"}, {2, "Birne"}};
  for (const auto& [id, word] : rows) {
    Bytes b = Buffer(c);
    c.InitRecord(b.data());
    c.SetField(1, b.data(), &id, sizeof id);
    c.SetField(2, b.data(), word.data(), word.size());
    c.PostInsert(b.data(), {});
  }
  auto edit = [&](std::int32_t id, const std::string& word) {
    Bytes b = Buffer(c);
    c.First();
    while (c.Next(b.data()) == CAIRN_NONE) {
      std::int32_t v = 0;
      c.GetField(1, b.data(), &v);
      if (v == id) break;
    }
    EXPECT_EQ(c.BeginEdit(b.data()), CAIRN_NONE);
    c.SetField(2, b.data(), word.data(), word.size());
    c.PostUpdate(b.data(), {.UnlockAfter = true, .Reposition = true});
  };
  EXPECT_EQ(CodeOf([&] { edit(1, "Arger"); }), CAIRN_NONE);
  EXPECT_EQ(CodeOf([&] { edit(2, "\xC4RGER"); }), CAIRN_NONE) << "case differs: not equal";
  EXPECT_EQ(CodeOf([&] { edit(2, "\xC4rger"); }), CAIRN_KEYVIOL);
  c.CancelEdit();
  // The stored text is the new one and the index finds it.
  c.SetIndex(1);
  Bytes b = Buffer(c);
  c.First();
  ASSERT_EQ(c.Next(b.data()), CAIRN_NONE);
  char word[13] = {};
  c.GetField(2, b.data(), word);
  EXPECT_STREQ(word, "Arger");
  EXPECT_EQ(c.RecordCount(), 2);
}

}  // namespace
}  // namespace cairn::testing
