// The BLOB file's part of a repair that has to happen before the table can
// be opened at all: a missing file, or a header the open refuses.
#include <algorithm>
#include <climits>

#include "db/engine/data_engine.h"
#include "db/engine/data_table.h"
#include "db/storage/blob_format.h"

namespace cairn {

// Gets the BLOB file into a state the normal open accepts, with files opened exclusively just for
// this and closed again by the local closer on every exit after the data file's open. The data
// file comes first because it supplies the block size and tells whether there are BLOB fields at
// all. The result is true only when a missing BLOB file was made anew; header corrections are
// reported through `actions` alone and still return false. Open or in-memory tables are left
// alone.
bool TDataTable::MendBlobFileForRepair(std::vector<std::string>& actions) {
  if (filesOpen_ || directory_.InMemory()) return false;
  MakeFiles();
  RecoverBeforeOpen(true);
  data_->Exclusive = true;
  data_->ReadOnly = false;
  data_->Open();
  struct TCloser {
    TDataTable& Table;
    ~TCloser() {
      if (Table.blob_) Table.blob_->Close();
      Table.blob_.reset();
      Table.data_->Close();
    }
  } closer{*this};
  if (!HasBlobFields()) return false;
  ApplyCipher();
  const TEngineSettings& s = directory_.Engine().Settings();
  blob_ = std::make_unique<TBlobFile>(
      directory_.Registry(), stem_ + s.TableBlobExtension, directory_.InMemory(), this,
      TCacheLimits{s.MaxTableBlobBufferSize, s.MaxTableBlobBufferCount},
      directory_.Engine().Limits().MaxFileSize, static_cast<std::size_t>(data_->BlobBlockSize()),
      name_, directory_.ErrorContext().Database);
  blob_->SetCipher(blobCipher_.get());
  blob_->Exclusive = true;
  blob_->ReadOnly = false;
  if (!blob_->Exists()) {
    blob_->CreateBlobFile(directory_.Engine().SignatureDigest());
    actions.push_back("BLOB file made again (it was missing); its values are lost");
    return true;
  }
  blob_->OpenBlobFile(directory_.Engine().SignatureDigest());
  std::uint8_t* header = blob_->Header();
  const std::int64_t bytes = blob_->FileSize() - std::int64_t(kBlobHeaderSize);
  // Counts only whole blocks after the header: with 512-byte blocks, 1,300 bytes give 2. A file
  // shorter than its header gives 0, and the upper bound keeps whole + 1 within 32 bits.
  const std::int32_t whole = std::int32_t(
      std::clamp<std::int64_t>(bytes / std::int64_t(blob_->BlockSize()), 0, INT32_MAX - 1));
  bool changed = false;
  if (blob_->LastBlockNumber() > whole || blob_->LastBlockNumber() < 0) {
    actions.push_back("BLOB header's block count " + std::to_string(blob_->LastBlockNumber()) +
                      " set to the file's " + std::to_string(whole));
    PutI32(header + kBlobHdrNextBlock, whole + 1);
    changed = true;
  }
  const std::int32_t head = blob_->FirstFreeBlock();
  // Compared after the block count has been corrected above. A start of 0 passes, and 0 is also
  // what a dropped chain gets.
  if (head < 0 || head > blob_->LastBlockNumber()) {
    actions.push_back("BLOB header's free chain, which started outside the file, dropped");
    blob_->SetFirstFreeBlock(0);
    changed = true;
  }
  if (changed) {
    header[kBlobHdrDirty] = 1;
    blob_->MarkHeaderDirty();
    blob_->WriteHeader(true);
  }
  return false;
}

}  // namespace cairn
