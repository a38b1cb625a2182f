// A table for the cursor tests, made of bare files: a data file with the
// fields Id (Integer), Call (String 20) and WWL (String 6), an index file
// with the primary index on Id and two secondary indexes, "CallCI"
// (Call;WWL, case-insensitive) and "CallCS" (Call, case-sensitive), and a
// TCursorTable over them whose read "lock" re-reads the headers the way the
// table object does. Records are inserted and deleted by hand, keys and all.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../storage/temp_dir.h"
#include "db/engine/cursor_table.h"
#include "db/engine/data_cursor.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"
#include "db/storage/file_registry.h"
#include "db/storage/index_file.h"
#include "db/storage/index_tree.h"

namespace cairn::cursortest {

// Builds a small table straight on the storage classes and offers it to a cursor through the
// TCursorTable interface. The constructor either creates the data and index files or opens saved
// ones, after which the cursor reaches them through Data and Index. Insert and Delete keep the
// record, the record count and the index keys in step. Save has to follow them before a second
// TFileTable opens the same files.
inline TFieldCatalog CatalogFor(const std::vector<TFieldDescriptor>& fields) {
  return TFieldCatalog(fields);
}

class TFileTable : public TCursorTable {
 public:
  // Creates the table (create true) or opens the existing files.
  TFileTable(TFileRegistry& registry, const std::string& directory, bool create,
             std::int32_t locale = 0)
      : base_(directory + "/calls") {
    owner_.ExclusiveValue = false;
    data_ = std::make_unique<TDataFile>(registry, base_ + ".dat", false, &owner_,
                                        TDataFileSettings{}, "calls");
    index_ = std::make_unique<TIndexFile>(registry, base_ + ".idx", false, &owner_);
    index_->SetErrorNames("calls", "db");
    if (create) {
      TDataFileDefinition d;
      d.LocaleId = locale;
      d.IndexPageSize = 1024;
      d.Fields = {MakeFieldDescriptor(1, "Id", ftInteger),
                  MakeFieldDescriptor(2, "Call", ftString, 20),
                  MakeFieldDescriptor(3, "WWL", ftString, 6)};
      PrepareFieldDefinitions(d.Fields, TErrorContext{});
      data_->CreateTable(d);
      index_->CreateIndexFile(1024, Md5Digest("CAIRN_SIG"));
      TFieldCatalog catalog = CatalogFor(data_->Fields());
      TIndexDefinition primary;
      primary.Fields = {1};
      index_->DefinePrimaryIndex(primary, catalog);
      TIndexDefinition ci;
      ci.Name = "CallCI";
      ci.CaseInsensitive = true;
      ci.Fields = {2, 3};
      // The order of definition fixes the numbers that tests pass to SetIndex: the primary index
      // is 0, CallCI is 1 and CallCS is 2.
      index_->AddSecondaryIndex(ci, catalog);
      TIndexDefinition cs;
      cs.Name = "CallCS";
      cs.Fields = {2};
      index_->AddSecondaryIndex(cs, catalog);
      Save();
    } else {
      data_->Open();
      index_->OpenIndexFile(1024, Md5Digest("CAIRN_SIG"));
    }
    catalog_ = CatalogFor(data_->Fields());
  }
  ~TFileTable() override {
    index_->Close();
    data_->Close();
  }

  TDataFile& Data() override { return *data_; }
  TIndexFile& Index() override { return *index_; }
  bool BeginRead() override {
    ++ReadLocks;
    return RefreshIfChanged();
  }
  void EndRead() override { ++ReadUnlocks; }
  // Checks the two files separately, because either can change alone. Old index buffers are
  // dropped before the descriptors are read, so that these come from the file.
  bool RefreshIfChanged() override {
    bool changed = false;
    if (index_->HeaderChanged()) {
      index_->DiscardBuffers();
      index_->ReadIndexDescriptors();
      changed = true;
    }
    if (data_->HeaderChanged()) {
      data_->DiscardBuffers();
      changed = true;
    }
    return changed;
  }
  bool Exclusive() const override { return ExclusiveValue; }
  bool ReadOnly() const override { return false; }
  bool StrictChangeDetection() const override { return owner_.StrictValue; }
  std::string TableName() const override { return "calls"; }
  std::string DatabaseName() const override { return "db"; }

  void SetStrict(bool strict) { owner_.StrictValue = strict; }

  // Builds an image with a zeroed header, for Insert or as a search bound. Without an id the bytes
  // of field 1 stay zero, which suits indexes that leave Id out.
  std::vector<std::uint8_t> Record(std::optional<std::int32_t> id, const std::string& call,
                                   const std::string& wwl = {}) const {
    std::vector<std::uint8_t> r(data_->RecordSize(), 0);
    if (id) StoreFieldValue(r.data(), *data_->FieldDescriptor(1), &*id, 4);
    StoreFieldValue(r.data(), *data_->FieldDescriptor(2), call.data(), call.size());
    StoreFieldValue(r.data(), *data_->FieldDescriptor(3), wwl.data(), wwl.size());
    return r;
  }

  // Inserts a record with its keys in every index; returns its slot.
  std::uint32_t Insert(std::int32_t id, const std::string& call, const std::string& wwl = {}) {
    std::vector<std::uint8_t> image = Record(id, call, wwl);
    TDataFile::TAllocatedSlot slot = data_->AllocateSlot();
    TRecord* r = slot.Record();
    // The header is skipped, so that the slot keeps what AllocateSlot returned instead of the
    // image's zeros.
    std::memcpy(r->Data() + kRecordHeaderSize, image.data() + kRecordHeaderSize,
                image.size() - kRecordHeaderSize);
    r->SetRecordID(data_->NextRecordID());
    data_->UpdateHash(*r);
    data_->SetRecordCount(data_->RecordCount() + 1);
    // Index 0 is the primary one, hence the <=: with two secondary indexes the loop runs for 0, 1
    // and 2.
    for (int i = 0; i <= index_->SecondaryCount(); ++i) {
      TIndexKeyLayout layout(index_->IndexDescriptor(i), catalog_, data_->LocaleId());
      TIndexTree(*index_, i, layout)
          .InsertKey(layout.BuildKey(r->Data()).data(), std::int32_t(slot.Slot));
    }
    return slot.Slot;
  }

  // Removes the keys before the slot is freed, since BuildKey needs the field values. The pinned
  // buffer keeps the record in memory meanwhile.
  void Delete(std::uint32_t slot) {
    TPinnedBuffer b = data_->Record(slot);
    for (int i = 0; i <= index_->SecondaryCount(); ++i) {
      TIndexKeyLayout layout(index_->IndexDescriptor(i), catalog_, data_->LocaleId());
      TIndexTree(*index_, i, layout).DeleteKey(layout.BuildKey(b->Data()).data());
    }
    data_->FreeSlot(*b.As<TRecord>());
    data_->SetRecordCount(data_->RecordCount() - 1);
  }

  // Writes everything so that another process sees it.
  void Save() {
    data_->FlushBuffers();
    data_->WriteHeader(true);
    index_->FlushAll(true);
  }

  static std::int32_t IdOf(const std::uint8_t* record) {
    std::int32_t v;
    // The value fills bytes 26 to 29, and the text of Call starts at 31; both offsets depend on
    // the field order set in the constructor. Copying avoids an unaligned read, as 26 is no
    // multiple of 4.
    std::memcpy(&v, record + 26, 4);
    return v;
  }
  static std::string CallOf(const std::uint8_t* record) {
    return std::string(reinterpret_cast<const char*>(record + 31));
  }

  bool ExclusiveValue = false;
  int ReadLocks = 0;
  int ReadUnlocks = 0;

 private:
  std::string base_;
  // Declared before the two files, which are given its address, so that it is destroyed after
  // them.
  TSimpleBufferOwner owner_;
  std::unique_ptr<TDataFile> data_;
  std::unique_ptr<TIndexFile> index_;
  TFieldCatalog catalog_;
};

// A fresh table in a fresh directory, with a cursor to attach.
class CursorTest : public ::testing::Test {
 protected:
  void SetUp() override { table_ = std::make_unique<TFileTable>(registry_, dir_.Path(), true); }
  // Filled with 0xEE, so that a test can tell a record blanked by the cursor from a buffer that
  // was not touched.
  std::vector<std::uint8_t> Buffer() const {
    return std::vector<std::uint8_t>(table_->Data().RecordSize(), 0xEE);
  }

  // Members are destroyed in reverse order: the table closes its files first, and the directory
  // goes last.
  cairn::testing::TTempDir dir_;
  TFileRegistry registry_;
  std::unique_ptr<TFileTable> table_;
};

}  // namespace cairn::cursortest
