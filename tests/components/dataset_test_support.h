// Shared pieces of the dataset tests (GoogleTest here, QtTest in
// tests/app): records written straight into a table through its table
// object, keys and all, so that reading tests do not depend on the
// dataset's own insert.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "db/components/cairn_field.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/storage/data_file.h"
#include "db/storage/data_record.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace cairn::datasettest {

// Adds one record to a table of the directory: value i goes to field i + 1
// (strings, whole numbers, dates; monostate NULL). BLOB fields stay NULL.
inline void InsertRecord(TDataDirectory& directory, const std::string& tableName,
                         const std::vector<TFieldValue>& values) {
  TDataTable* table = directory.OpenTable(tableName, false);
  try {
    table->BeginWrite();
    TDataFile& data = table->Data();
    TDataFile::TAllocatedSlot slot = data.AllocateSlot();
    TRecord* r = slot.Record();
    std::memset(r->Data() + 1, 0, data.RecordSize() - 1);
    r->SetState(0);
    r->SetRecordID(data.NextRecordID());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const TFieldDescriptor& f = *data.FieldDescriptor(std::uint16_t(i + 1));
      const TFieldValue& v = values[i];
      if (const auto* text = std::get_if<std::string>(&v)) {
        StoreFieldValue(r->Data(), f, text->data(), text->size());
      } else if (const auto* number = std::get_if<std::int64_t>(&v)) {
        const std::int16_t n16 = std::int16_t(*number);
        const std::int32_t n32 = std::int32_t(*number);
        if (f.PhysicalSize == 2)
          StoreFieldValue(r->Data(), f, &n16, 2);
        else if (f.PhysicalSize == 4)
          StoreFieldValue(r->Data(), f, &n32, 4);
        else
          StoreFieldValue(r->Data(), f, &*number, 8);
      } else if (const auto* date = std::get_if<TDateValue>(&v)) {
        StoreFieldValue(r->Data(), f, &date->DayNumber, 4);
      }
    }
    data.UpdateHash(*r);
    r->MarkDirty();
    data.SetRecordCount(data.RecordCount() + 1);
    TFieldCatalog catalog(data.Fields());
    for (int i = 0; i <= table->Index().SecondaryCount(); ++i) {
      TIndexKeyLayout layout(table->Index().IndexDescriptor(i), catalog, data.LocaleId());
      TIndexTree(table->Index(), i, layout)
          .InsertKey(layout.BuildKey(r->Data()).data(), std::int32_t(slot.Slot));
    }
    slot.Buffer.Release();
    table->Flush({.ForceDataHeader = true, .ForceIndexHeader = true});
    table->EndWrite();
  } catch (...) {
    directory.CloseTable(table);
    throw;
  }
  directory.CloseTable(table);
}

}  // namespace cairn::datasettest
