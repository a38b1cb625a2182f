// The index file: header and descriptor bytes, opening checks, the
// definition of indexes with their errors, removing slots, emptying, and
// the full-text parameter pages.
#include "db/storage/index_file.h"

#include <gtest/gtest.h>

#include <functional>

#include "db/base/errors.h"
#include "index_reader.h"
#include "index_test_support.h"
#include "support/engine_errors.h"

namespace cairn {

using test::CodeOf;
namespace {

using indextest::MemoryIndex;
using indextest::TwoFieldTable;

// Puts raw bytes into the registry as a memory file. It is closed again so that a TIndexFile on
// the same registry can open it, which lets a test start from a damaged image.
void WriteMemoryFile(TFileRegistry& registry, const std::string& name,
                     const std::vector<std::uint8_t>& bytes) {
  TEngineFile file(registry, name, true);
  file.Create();
  file.WriteBlock(bytes.data(), std::int64_t(bytes.size()));
  file.Close();
}

// Builds a definition from a name, field numbers in key order and the unique flag, and leaves the
// other members at their defaults.
TIndexDefinition Def(const std::string& name, std::vector<std::int16_t> fields,
                     bool unique = false) {
  TIndexDefinition d;
  d.Name = name;
  d.Fields = std::move(fields);
  d.Unique = unique;
  return d;
}

// A catalog with an Integer (1), a String of 20 (2), a memo BLOB (3), a
// String of 400 (4) and a String of 330 (5).
TFieldCatalog Catalog() {
  // The last number leaves one byte in front of each field's data: 25 + 1 + 4 = 30, then 30 + 1 +
  // 21 = 52. Strings are entered one byte longer than their size, so 20 becomes 21.
  TFieldCatalog c;
  c.Add({1, ftInteger, 0, 4, 25});
  c.Add({2, ftString, 0, 21, 30});
  c.Add({3, ftBlob, fstMemo, 8, 52});
  c.Add({4, ftString, 0, 401, 61});
  c.Add({5, ftString, 0, 331, 463});
  return c;
}

TEST(IndexFile, CreateWritesHeaderAndDescriptorsAtTheirOffsets) {
  MemoryIndex index(4096);
  TIndexFile& file = index.File();
  file.AddSecondaryIndex(Def("ByCall", {2, 1}), Catalog());
  // The image is read from the file, so the changes have to be written out first.
  file.FlushAll(true);
  const std::vector<std::uint8_t> img = index.Image();
  // A 512-byte header and 32 descriptors of 768 bytes: 512 + 24,576 = 25,088. No index page exists
  // yet, so the page size of 4096 does not show.
  ASSERT_EQ(img.size(), 25088u);
  EXPECT_EQ(GetI32(&img[0]), 2);  // two header writes so far
  // Byte 8 is the version and the 16 bytes from 9 on are the signature. The opening checks in the
  // next test damage these same places.
  EXPECT_EQ(img[8], 6);
  EXPECT_EQ(0, std::memcmp(&img[9], indextest::Signature().data(), 16));
  EXPECT_EQ(GetI32(&img[25]), 0);
  EXPECT_EQ(GetI32(&img[29]), 1);
  // The number of secondary indexes, which leaves out slot 0.
  EXPECT_EQ(img[33], 1);
  // Slot 1, the first secondary index, begins after the header and the descriptor of slot 0, at
  // byte 1280.
  const std::uint8_t* d = &img[512 + 768];
  // The name is stored as a length byte followed by its characters.
  EXPECT_EQ(d[0], 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(d + 1), 6), "ByCall");
  EXPECT_EQ(GetU16(d + 61), 22 + 5 + 4);  // String 21 + 1, Integer 4 + 1, suffix 4
  EXPECT_EQ(d[128], 0);
  EXPECT_EQ(d[130], 2);
  // The field numbers are 16-bit values in key order, so field 2 comes before field 1.
  EXPECT_EQ(GetI16(d + 259), 2);
  EXPECT_EQ(GetI16(d + 261), 1);
  EXPECT_EQ(d[515], 0);
  // Slot 0 of a new file is empty until the table defines its primary index.
  EXPECT_FALSE(file.IsDefaultPrimary());
  // A definition without fields asks for the default primary index, which is keyed by record id.
  file.DefinePrimaryIndex(TIndexDefinition{}, Catalog());
  EXPECT_TRUE(file.IsDefaultPrimary());
  EXPECT_EQ(file.IndexDescriptor(0).KeyLength, 5);
}

// Each case changes one place in a fresh copy of a valid image, so the error can only come from
// that change.
TEST(IndexFile, OpenChecksVersionSignatureAndSecondaryCount) {
  MemoryIndex index(1024);
  index.Flush();
  std::vector<std::uint8_t> good = index.Image();
  struct Case {
    std::function<void(std::vector<std::uint8_t>&)> Damage;
    TErrorCode Code;
  } cases[] = {
      {[](auto& img) { img[8] = 5; }, CAIRN_OLDVERSION},
      {[](auto& img) { img[8] = 7; }, CAIRN_BADSIGNATURE},
      {[](auto& img) {
         TDigest other = Md5Digest("OTHER");
         std::memcpy(&img[9], other.data(), 16);
       },
       CAIRN_BADSIGNATURE},
      {[](auto& img) { img[33] = 31; }, CAIRN_HEADERCORRUPT},
  };
  // A new registry for each case lets all of them use the same file name.
  for (const Case& c : cases) {
    std::vector<std::uint8_t> img = good;
    c.Damage(img);
    TFileRegistry registry;
    WriteMemoryFile(registry, "/mem/T.idx", img);
    TIndexFile file(registry, "/mem/T.idx", true);
    // The error must name the table given here, not the path of the file.
    file.SetErrorNames("T");
    ECairnEngineError error(TEngineErrorRecord{});
    EXPECT_EQ(CodeOf([&] { file.OpenIndexFile(1024, indextest::Signature()); }, &error), c.Code);
    EXPECT_EQ(error.ContextTable(), "T");
    EXPECT_FALSE(file.Opened());  // closed again after the failed check
  }
  // The default signature is accepted beside the engine's own.
  TFileRegistry registry;
  WriteMemoryFile(registry, "/mem/T.idx", good);
  TIndexFile file(registry, "/mem/T.idx", true);
  // The caller passes a signature that is not the one stored in the image, and the open still
  // succeeds.
  EXPECT_NO_THROW(file.OpenIndexFile(1024, Md5Digest("MY_SIG")));
}

TEST(IndexFile, DefinitionErrors) {
  // Shared by all the cases. The lambdas hold it by reference, so it must outlive the loop below.
  const TFieldCatalog fields = Catalog();
  struct Case {
    const char* Name;
    std::function<void(TIndexFile&)> Action;
    TErrorCode Code;
  } cases[] = {
      {"primary redefined",
       [&](TIndexFile& f) {
         f.DefinePrimaryIndex(Def("", {1}), fields);
         // The first call replaces the default index. Once a defined primary stands in slot 0, a
         // second definition is refused.
         f.DefinePrimaryIndex(Def("", {2}), fields);
       },
       CAIRN_PRIMARYKEYREDEFINE},
      {"primary on a BLOB", [&](TIndexFile& f) { f.DefinePrimaryIndex(Def("", {3}), fields); },
       CAIRN_SEARCHCOLREQD},
      {"primary of 129 fields",
       [&](TIndexFile& f) {
         // Field 1 is valid by itself, so the error comes from the number of fields alone.
         f.DefinePrimaryIndex(Def("", std::vector<std::int16_t>(129, 1)), fields);
       },
       CAIRN_INDEXLIMIT},
      {"no name", [&](TIndexFile& f) { f.AddSecondaryIndex(Def("  ", {1}), fields); },
       CAIRN_INDEXNAMEREQUIRED},
      {"digit first", [&](TIndexFile& f) { f.AddSecondaryIndex(Def("1st", {1}), fields); },
       CAIRN_INVALIDINDEXNAME},
      {"same name",
       [&](TIndexFile& f) {
         f.AddSecondaryIndex(Def("Call", {1}), fields);
         // Blanks are trimmed and case is ignored, so this is the same name as the one above.
         f.AddSecondaryIndex(Def(" call ", {2}), fields);
       },
       CAIRN_INDEXEXISTS},
      {"BLOB key", [&](TIndexFile& f) { f.AddSecondaryIndex(Def("Memo", {3}), fields); },
       CAIRN_SEARCHCOLREQD},
      {"unknown field", [&](TIndexFile& f) { f.AddSecondaryIndex(Def("X", {9}), fields); },
       CAIRN_INVALIDIDXDESC},
      {"field after the end",
       [&](TIndexFile& f) {
         // A zero ends the list of fields, and a field number after it makes the definition
         // invalid.
         f.AddSecondaryIndex(Def("X", {1, 0, 2}), fields);
       },
       CAIRN_INVALIDIDXDESC},
      // (1024 - 13) / 3 = 337 bytes at most: 332 + 5 fits, 332 + 5 + 5 does not.
      {"key of a third of the page",
       [&](TIndexFile& f) {
         // The limit leaves out the four-byte suffix of a non-unique key: 332 + 5 = 337 is
         // accepted, although the stored length would be 341.
         f.AddSecondaryIndex(Def("Long", {5, 1}), fields);
       },
       CAIRN_NONE},
      {"key over a third of the page",
       [&](TIndexFile& f) {
         f.AddSecondaryIndex(Def("Long", {5, 1, 1}), fields);
       },
       CAIRN_INVALIDKEY},
      {"thirty-one secondaries",
       [&](TIndexFile& f) {
         // Thirty secondary indexes fit. The call for "I30", the thirty-first, raises the error.
         for (int i = 0; i < 31; ++i)
           f.AddSecondaryIndex(Def("I" + std::to_string(i), {1}), fields);
       },
       CAIRN_INDEXLIMIT},
      {"text index on an Integer",
       [&](TIndexFile& f) {
         // Field 2 is a String and would be accepted, so field 1 is the one refused.
         f.DefineTextIndex(Def("", {2, 1}), fields);
       },
       CAIRN_SEARCHCOLREQD},
      {"text index on an unknown field",
       [&](TIndexFile& f) { f.DefineTextIndex(Def("", {8}), fields); }, CAIRN_INVALIDIDXDESC},
  };
  // Each case gets its own index file, because the actions leave definitions behind. CAIRN_NONE
  // stands for an action that raised nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    MemoryIndex index(1024);
    EXPECT_EQ(CodeOf([&] { c.Action(index.File()); }), c.Code);
  }
}

TEST(IndexFile, ErrorsNameTheIndexAndTheTable) {
  // The third argument is the table name that the errors below must carry.
  MemoryIndex index(1024, nullptr, "vhfqsos");
  ECairnEngineError error(TEngineErrorRecord{});
  // Field 4 needs 401 + 1 = 402 key bytes, over the 337 allowed for a page of 1024.
  EXPECT_EQ(CodeOf([&] { index.File().DefinePrimaryIndex(Def("", {4}), Catalog()); }, &error),
            CAIRN_INVALIDKEY);
  // The definition had no name, so errors about slot 0 use this fixed one.
  EXPECT_EQ(error.ContextIndex(), "Primary");
  EXPECT_EQ(error.ContextTable(), "vhfqsos");
  EXPECT_EQ(CodeOf([&] { index.File().AddSecondaryIndex(Def("Calls", {9}), Catalog()); }, &error),
            CAIRN_INVALIDIDXDESC);
  EXPECT_EQ(error.ContextIndex(), "Calls");
  // The detail is the number of the unknown field, as text.
  EXPECT_EQ(error.ContextDetail(), "9");
}

TEST(IndexFile, SecondaryNamesAreTrimmedAndCutTo60) {
  MemoryIndex index(1024);
  // Trimmed, this is 71 characters long: an underscore and 70 x. Cutting it to 60 leaves the
  // underscore and 59 x.
  std::string longName = " _" + std::string(70, 'x') + " ";
  index.File().AddSecondaryIndex(Def(longName, {1}), Catalog());
  EXPECT_EQ(index.File().IndexDescriptor(1).Name, "_" + std::string(59, 'x'));
  // Characters 128 ... 254 may begin a name.
  EXPECT_NO_THROW(index.File().AddSecondaryIndex(Def("\xC4rger", {1}), Catalog()));
  // Names match ignoring the case of ANSI letters, accented ones included.
  EXPECT_EQ(CodeOf([&] { index.File().AddSecondaryIndex(Def("\xE4RGER", {1}), Catalog()); }),
            CAIRN_INDEXEXISTS);
  // Character 255 lies just above the range that may begin a name.
  EXPECT_EQ(CodeOf([&] { index.File().AddSecondaryIndex(Def("\xFFx", {1}), Catalog()); }),
            CAIRN_INVALIDINDEXNAME);
}

TEST(IndexFile, DeleteIndexSlotMovesLaterSlotsDown) {
  MemoryIndex index(1024);
  TIndexFile& file = index.File();
  for (const char* name : {"A", "B", "C"}) file.AddSecondaryIndex(Def(name, {1}), Catalog());
  // The root numbers are only markers that show where each slot's root goes. No pages are
  // allocated for them.
  file.SetRootPage(1, 11);
  file.SetRootPage(2, 12);
  file.SetRootPage(3, 13);
  // With false the slot loses its root page but keeps its definition.
  file.DeleteIndexSlot(2, false);  // emptied, still defined
  EXPECT_EQ(file.RootPage(2), 0);
  EXPECT_EQ(file.IndexDescriptor(2).Name, "B");
  // Put back so that the move below can be followed by its number.
  file.SetRootPage(2, 12);
  // With true the slot itself is removed. B and C move from slots 2 and 3 to 1 and 2 and take
  // their roots 12 and 13 along. Slot 3 must end up empty, or C would be defined twice.
  file.DeleteIndexSlot(1, true);
  EXPECT_EQ(file.SecondaryCount(), 2);
  EXPECT_EQ(file.IndexDescriptor(1).Name, "B");
  EXPECT_EQ(file.IndexDescriptor(2).Name, "C");
  EXPECT_EQ(file.RootPage(1), 12);
  EXPECT_EQ(file.RootPage(2), 13);
  EXPECT_EQ(file.RootPage(3), 0);
  EXPECT_TRUE(file.IndexDescriptor(3).Empty());
  // The removal is on disk.
  index.Reopen();
  EXPECT_EQ(index.File().SecondaryCount(), 2);
  EXPECT_EQ(index.File().IndexDescriptor(2).Name, "C");
  EXPECT_EQ(index.File().RootPage(2), 13);
}

TEST(IndexFile, DeletingThePrimaryRestoresTheRecordIdIndex) {
  MemoryIndex index(1024);
  TIndexFile& file = index.File();
  file.DefinePrimaryIndex(Def("", {2, 1}), Catalog());
  EXPECT_FALSE(file.IsDefaultPrimary());
  // The definition did not ask for a unique index. A primary index is made unique regardless.
  EXPECT_EQ(file.IndexDescriptor(0).Unique, 1);
  file.SetRootPage(0, 5);
  // Slot 0 cannot be left without a definition, so removing its index brings back the default one
  // with no root page.
  file.DeleteIndexSlot(0, true);
  EXPECT_TRUE(file.IsDefaultPrimary());
  EXPECT_EQ(file.RootPage(0), 0);
  // The default index may be replaced by a defined one.
  EXPECT_NO_THROW(file.DefinePrimaryIndex(Def("", {1}), Catalog()));
}

TEST(IndexFile, PrepareIndexDescriptorsForANewTable) {
  // Without fields this becomes the default primary index, whatever name it is given.
  TIndexDefinition primary = Def("ignored", {}, false);
  std::vector<TIndexDefinition> secondaries = {Def(" ByCall ", {2}), Def("ByNum", {1})};
  // The result follows the slot order: the primary first, then the secondaries as listed. Names
  // are trimmed as in AddSecondaryIndex.
  auto out = PrepareIndexDescriptors(primary, secondaries, Catalog(), 1024, "T");
  ASSERT_EQ(out.size(), 3u);
  EXPECT_TRUE(out[0].IsDefaultPrimary());
  EXPECT_EQ(out[1].Name, "ByCall");
  EXPECT_EQ(out[1].KeyLength, 22 + 4);
  primary = Def("x", {1});
  out = PrepareIndexDescriptors(primary, {}, Catalog(), 1024, "T");
  EXPECT_EQ(out[0].Name, "");
  EXPECT_EQ(out[0].Unique, 1);
  // A primary key has no record id suffix: 4 + 1 = 5, while a non-unique secondary on the same
  // field would need 9.
  EXPECT_EQ(out[0].KeyLength, 5);
  ECairnEngineError error(TEngineErrorRecord{});
  // An empty name gives a different code here than in AddSecondaryIndex, which reports
  // CAIRN_INDEXNAMEREQUIRED for a blank one.
  EXPECT_EQ(CodeOf([&] { PrepareIndexDescriptors(primary, {Def("", {1})}, Catalog(), 1024, "T"); },
                   &error),
            CAIRN_INVALIDINDEXNAME);
  EXPECT_EQ(
      CodeOf([&] {
        // The secondaries are checked against each other, again ignoring case.
        PrepareIndexDescriptors(primary, {Def("a", {1}), Def("A", {2})}, Catalog(), 1024, "T");
      }),
      CAIRN_INDEXEXISTS);
}

TEST(IndexFile, TextIndexDescriptor) {
  MemoryIndex index(1024);
  // A String and a memo are both accepted, although a BLOB is refused as a field of an ordinary
  // key.
  index.File().DefineTextIndex(Def("", {2, 3}), Catalog());
  const TIndexDescriptor& d = index.File().IndexDescriptor(kTextSlot);
  // Name, key length and compression are fixed for this slot and do not come from the definition
  // passed in.
  EXPECT_EQ(d.Name, "Sys Text");
  EXPECT_EQ(d.KeyLength, 68);
  EXPECT_EQ(d.Compression, kCompressFull);
  EXPECT_EQ(d.NoCounts, 1);
  EXPECT_EQ(d.FieldCount, 2);
  EXPECT_EQ(d.Unique, 0);  // keys end in the record id, as a non-unique index's
  // The page format follows the descriptor's NoCounts flag, so pages of this index carry no
  // counts.
  EXPECT_FALSE(TPageFormat::Of(d, 1024).HasCounts);
  // Removing the full-text index leaves the slot's fixed definition.
  index.File().DeleteIndexSlot(kTextSlot, true);
  const TIndexDescriptor& left = index.File().IndexDescriptor(kTextSlot);
  EXPECT_EQ(left.Name, "Sys Text");
  EXPECT_EQ(left.KeyLength, 68);
  EXPECT_EQ(left.Compression, kCompressFull);
  EXPECT_EQ(left.NoCounts, 1);
  EXPECT_EQ(left.Unique, 0);
  // Empty() can be true while the name and key length are still set, so a filled-in name does not
  // show that the full-text index exists.
  EXPECT_TRUE(left.Empty());
}

TEST(IndexFile, SetIndexDescriptionRenamesAndRefieldsAnIndex) {
  MemoryIndex index(1024);
  TIndexFile& file = index.File();
  file.AddSecondaryIndex(Def("A", {1}), Catalog());
  file.AddSecondaryIndex(Def("B", {2}), Catalog());
  // The first list holds the descending flags and the second the field numbers. The flag 1
  // therefore belongs to field 2, the first key field.
  file.SetIndexDescription(1, " Renamed ", {1, 0}, {2, 1}, Catalog());
  EXPECT_EQ(file.IndexDescriptor(1).Name, "Renamed");
  EXPECT_EQ(file.IndexDescriptor(1).FieldCount, 2);
  EXPECT_EQ(file.IndexDescriptor(1).Descending[0], 1);
  // The key length is worked out again from the new fields. The old key on field 1 needed only 5 +
  // 4 = 9 bytes.
  EXPECT_EQ(file.IndexDescriptor(1).KeyLength, 22 + 5 + 4);
  // Slot 2 is called "B", and names are compared without regard to case. An empty list of flags is
  // allowed.
  EXPECT_EQ(CodeOf([&] { file.SetIndexDescription(1, "b", {}, {1}, Catalog()); }),
            CAIRN_INDEXEXISTS);
  // Only slots 1 and 2 are defined, so there is nothing in slot 3 to change.
  EXPECT_EQ(CodeOf([&] { file.SetIndexDescription(3, "C", {}, {1}, Catalog()); }),
            CAIRN_INVALIDIDXDESC);
}

TEST(IndexFile, TruncateKeepsDefinitionsAndDropsPages) {
  MemoryIndex index(1024);
  TIndexFile& file = index.File();
  file.AddSecondaryIndex(Def("A", {1}), Catalog());
  {
    // The inner block ends the page handle's life before Truncate drops the pages.
    TPageHandle p = file.AllocatePage(1);
    p->SetType(kPageRootLeaf);
    std::uint8_t key[9] = {1};
    p->InsertEntry(1, key, 1, 0);
    file.SetRootPage(1, p->Number());
  }
  file.FlushAll();
  // One page of 1024 bytes has been added after the descriptors, so the file is now longer than
  // 25,088 bytes.
  EXPECT_GT(index.Image().size(), 25088u);
  file.Truncate();
  // Truncate changes the state first; the image is compared only after this flush.
  file.FlushAll();
  EXPECT_EQ(index.Image().size(), 25088u);
  // Page numbers start again at 1, so a root left from before would point at a page that no longer
  // exists.
  EXPECT_EQ(file.NextPage(), 1);
  EXPECT_EQ(file.RootPage(1), 0);
  EXPECT_EQ(file.IndexDescriptor(1).Name, "A");
}

TEST(IndexFile, FreedPagesAreReusedMostRecentFirst) {
  MemoryIndex index(1024);
  TIndexFile& file = index.File();
  file.DefinePrimaryIndex(TIndexDefinition{}, Catalog());
  std::vector<TPageHandle> pages;
  // The handles are kept, so the three pages are in use together and get the numbers 1, 2 and 3.
  for (int i = 0; i < 3; ++i) pages.push_back(file.AllocatePage(0));
  EXPECT_EQ(pages[2]->Number(), 3);
  // Freed pages form a chain with the latest at its head. Freeing 1 and then 3 gives 3, then 1.
  file.FreePage(pages[0]);
  file.FreePage(pages[2]);
  EXPECT_EQ(file.FirstFreePage(), 3);
  // Page 2 stays allocated. Only its handle is given up before the flush.
  pages[1].Release();
  file.FlushAll();
  indexreader::File reader(index.Image(), 1024);
  // The reader returns a set, which shows which pages are free but not their order. The
  // allocations below check the order.
  EXPECT_EQ(indexreader::FreeChain(reader), (std::set<std::int32_t>{1, 3}));
  EXPECT_EQ(file.AllocatePage(0)->Number(), 3);
  EXPECT_EQ(file.AllocatePage(0)->Number(), 1);
  // The chain is used up after 3 and 1, so this page is added at the end of the file. A first free
  // page of 0 means the chain is empty.
  EXPECT_EQ(file.AllocatePage(0)->Number(), 4);
  EXPECT_EQ(file.FirstFreePage(), 0);
}

TEST(IndexFile, TextParametersSpanPagesWithoutSplittingAValue) {
  MemoryIndex index(1024);
  TIndexFile& file = index.File();
  file.DefineTextIndex(Def("", {2}), Catalog());
  TTextParameters p;
  // 1011 bytes a page: 4 + (4 + 499) + (4 + 499) leaves 1 byte, so the next
  // length word starts page 2.
  p.StopWords = {std::string(499, 'a'), std::string(499, 'b'), "and", "the"};
  // With their length words these take 10 x 6 + 90 x 7 + 100 x 8 = 1,490 bytes, more than a page
  // holds, so a third page is needed.
  for (int i = 0; i < 200; ++i) p.StopWords.push_back("w" + std::to_string(i));
  p.SpaceChars[4] = 0x01;  // ' ' is 32: byte 4 bit 0
  p.IncludeChars[6] = 0xFF;
  file.WriteTextParameters(p);
  EXPECT_EQ(file.ReadTextParameters(), p);
  // Reading after a reopen shows that the values come from the file and not from a copy in memory.
  index.Reopen();
  auto read = index.File().ReadTextParameters();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, p);
  indexreader::File reader(index.Image(), 1024);
  auto chain = indexreader::TextParameterChain(reader);
  EXPECT_EQ(chain.size(), 3u);
  // Page 2 begins with the length of "and".
  std::int32_t second = *std::next(chain.begin());
  // Pages start at byte 25,088 and are numbered from 1, and 13 header bytes come before the data.
  // For page 2 that is 25,088 + 1,024 + 13 = 26,125.
  EXPECT_EQ(GetI32(&index.Image()[25088 + (second - 1) * 1024 + 13]), 3);
  EXPECT_NO_THROW(indexreader::CheckPageAccounting(reader, {}));
  // A shorter list rewrites the same chain.
  p.StopWords = {"x"};
  index.File().WriteTextParameters(p);
  EXPECT_EQ(index.File().ReadTextParameters(), p);
  // The next new page is still number 4, so the rewrite used the three existing pages and added
  // none.
  EXPECT_EQ(index.File().NextPage(), 4);
}

}  // namespace
}  // namespace cairn
