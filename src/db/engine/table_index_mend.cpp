// The index file's part of a repair that has to happen before the table can
// be opened at all, for an encrypted table: a header the open refuses.
#include "db/engine/data_engine.h"
#include "db/engine/data_table.h"
#include "db/engine/index_header_mend.h"
#include "db/storage/index_format.h"

namespace cairn {

void TDataTable::MendIndexHeaderForRepair(std::vector<std::string>& actions) {
  if (filesOpen_ || directory_.InMemory()) return;
  MakeFiles();
  RecoverBeforeOpen(true);
  data_->Exclusive = true;
  data_->ReadOnly = false;
  data_->Open();  // finds the password, or raises the open's password error
  struct TCloser {
    TDataTable& Table;
    ~TCloser() {
      Table.index_->Close();
      Table.data_->Close();
    }
  } closer{*this};
  if (!data_->Encrypted()) return;
  ApplyCipher();
  index_->Exclusive = true;
  index_->ReadOnly = false;
  if (!index_->Exists()) return;
  index_->Open();
  index_->ReadHeader();
  std::uint8_t* header = index_->Header();
  // The header-dirty byte is written as it stood.
  const bool dirty = header[kIndexHdrDirty] != 0;
  if (!MendIndexHeaderPages(header, index_->FileSize(), data_->IndexPageSize(), actions)) return;
  if (dirty) index_->MarkHeaderDirty();
  index_->WriteHeader(true);
}

}  // namespace cairn
