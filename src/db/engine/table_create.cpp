// Creating a table: the checks of the create operation, the three files and
// the full-text parameters.
#include <algorithm>

#include "db/base/text_index_defaults.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/data_session.h"
#include "db/engine/data_table.h"
#include "db/storage/index_key.h"

namespace cairn {
namespace {

// Validates a create request, then builds the table's data file, index file and, where needed,
// BLOB file. TDataDirectory::CreateTable runs its checks on a prepared copy of the request, evicts
// an unused table object of the same name and hands the copy to TDataTable::CreateFiles on a new
// object. CreateFiles makes the data file first, since the index definitions are resolved against
// its fields, and deletes the files it made if a later step fails. Only a finished object joins
// the directory.
std::string Trimmed(const std::string& s) {
  std::size_t a = s.find_first_not_of(" \t");
  if (a == std::string::npos) return {};
  std::size_t b = s.find_last_not_of(" \t");
  return s.substr(a, b - a + 1);
}

// Rounds up to a multiple of 8, so 1,020 becomes 1,024 and 4,096 stays. Zero and negative sizes
// pass through unchanged for CreateTable's range checks to refuse.
std::int32_t RoundUpTo8(std::int32_t n) {
  return n <= 0 ? n : (n + 7) / 8 * 8;
}

// Packs one bit per character code: code c is bit c % 8 of byte c / 8, so 'A' (65) sets bit 1 of
// byte 8.
std::array<std::uint8_t, 32> BitsOf(const TCharSet& set) {
  std::array<std::uint8_t, 32> bits{};
  for (int c = 0; c < 256; ++c)
    if (set.test(static_cast<std::size_t>(c)))
      bits[static_cast<std::size_t>(c / 8)] |= static_cast<std::uint8_t>(1u << (c % 8));
  return bits;
}

// Same bit layout, from a string. The loop variable must be unsigned: as a negative char, a code
// from 128 up would index before the array. Repeated characters set the same bit again.
std::array<std::uint8_t, 32> BitsOf(const std::string& chars) {
  std::array<std::uint8_t, 32> bits{};
  for (unsigned char c : chars) bits[c / 8] |= static_cast<std::uint8_t>(1u << (c % 8));
  return bits;
}

// A zero field number ends a key's field list, so a definition that starts with one has no key,
// just like an empty list.
bool HasKeyFields(const TIndexDefinition& d) {
  return !d.Fields.empty() && d.Fields[0] != 0;
}

}  // namespace

// Each empty setting falls back to the engine's default on its own. An empty list in the request
// therefore means "default", not "none".
TTextParameters TextParametersOf(const TTableCreateRequest& request) {
  TTextParameters text;
  text.StopWords = request.StopWords.empty() ? DefaultTextIndexStopWords() : request.StopWords;
  text.SpaceChars = request.SpaceChars.empty() ? BitsOf(DefaultTextIndexSpaceChars())
                                               : BitsOf(request.SpaceChars);
  text.IncludeChars = request.IncludeChars.empty() ? BitsOf(DefaultTextIndexIncludeChars())
                                                   : BitsOf(request.IncludeChars);
  return text;
}

void TDataTable::CreateFiles(const TTableCreateRequest& request,
                             std::shared_ptr<const TDataPassword> password) {
  if (filesOpen_) CloseFiles();
  exclusive_ = true;
  readOnly_ = false;
  readOnlyAttribute_ = false;
  openWithoutLocks_ = false;
  indexRecreated_ = false;
  slot_ = nullptr;
  MakeFiles();
  TDataEngine& engine = directory_.Engine();
  const TDigest& signature = engine.SignatureDigest();

  TDataFileDefinition definition;
  definition.LocaleId = request.LocaleId;
  definition.UserMajorVersion = request.UserMajorVersion;
  definition.UserMinorVersion = request.UserMinorVersion;
  definition.LastAutoIncrement = request.LastAutoIncrement;
  definition.BlobBlockSize = RoundUpTo8(request.BlobBlockSize);
  definition.IndexPageSize = RoundUpTo8(request.IndexPageSize);
  definition.Description = request.Description;
  definition.Encrypted = request.Encrypted;
  definition.Fields = request.Fields;

  // Names are added only after the file's creation call has returned, and the cleanup below
  // deletes just the names listed here.
  std::vector<std::string> created;
  try {
    data_->CreateTable(definition, password);
    created.push_back(data_->GetFileName());
    ApplyCipher();
    index_->CreateIndexFile(static_cast<std::uint32_t>(definition.IndexPageSize), signature);
    created.push_back(index_->GetFileName());
    TFieldCatalog catalog = TFieldCatalog(data_->Fields());
    index_->DefinePrimaryIndex(request.PrimaryIndex, catalog);
    for (const TIndexDefinition& secondary : request.SecondaryIndexes)
      index_->AddSecondaryIndex(secondary, catalog);
    if (HasKeyFields(request.TextIndex)) index_->DefineTextIndex(request.TextIndex, catalog);

    // Stored whether or not the request defines a text index.
    index_->WriteTextParameters(TextParametersOf(request));

    const TEngineSettings& s = engine.Settings();
    std::string blobName = stem_ + s.TableBlobExtension;
    if (HasBlobFields()) {
      blob_ = std::make_unique<TBlobFile>(
          directory_.Registry(), blobName, directory_.InMemory(), this,
          TCacheLimits{s.MaxTableBlobBufferSize, s.MaxTableBlobBufferCount},
          engine.Limits().MaxFileSize, static_cast<std::size_t>(definition.BlobBlockSize), name_,
          directory_.ErrorContext().Database);
      blob_->SetCipher(blobCipher_.get());
      blob_->CreateBlobFile(signature);
      created.push_back(blob_->GetFileName());
    } else if (directory_.Registry().FileExists(blobName, directory_.InMemory())) {
      // A replaced table's BLOB file would be taken for this table's.
      (void)directory_.Registry().Delete(blobName, directory_.InMemory());
    }
    filesOpen_ = true;
    WriteFiles({.ForceDataHeader = true, .ForceIndexHeader = true, .ForceBlobHeader = true});
  } catch (...) {
    filesOpen_ = false;
    if (blob_) blob_->Close();
    index_->Close();
    data_->Close();
    blob_.reset();
    // A half-made table would be found by name and fail every open.
    for (const std::string& file : created)
      (void)directory_.Registry().Delete(file, directory_.InMemory());
    throw;
  }
}

void TDataDirectory::CreateTable(const TTableCreateRequest& request) {
  std::string tableName = TableName(request.Name);
  TErrorContext context = ErrorContext(tableName);
  const std::int32_t pageSize = RoundUpTo8(request.IndexPageSize);
  const std::int32_t blockSize = RoundUpTo8(request.BlobBlockSize);

  std::shared_ptr<const TDataPassword> password;
  if (request.Encrypted) {
    // The limit counts what is left after trimming spaces and tabs: 1 to 128 bytes.
    std::string text = Trimmed(request.Password);
    if (text.empty() || text.size() > 128) Raise(CAIRN_INVALIDPASSWORD, tableName);
    password = std::make_shared<TDataPassword>(text);
  }
  // Locale 0 is accepted without asking the engine whether it is supported.
  if (request.LocaleId != 0 && !Engine().LocaleSupported(static_cast<TLocaleId>(request.LocaleId)))
    Raise(CAIRN_CANNOTLOADLDDRV, tableName);
  if (request.Fields.empty() || request.Fields.size() > kMaxFields)
    Raise(CAIRN_FLDLIMIT, tableName);
  // The rounded size is what counts: 1,017 becomes 1,024 and passes, while 16,385 becomes 16,392
  // and is refused.
  if (pageSize < 1024 || pageSize > 16384 ||
      request.SecondaryIndexes.size() > static_cast<std::size_t>(kMaxSecondaryIndexes))
    Raise(CAIRN_INDEXLIMIT, tableName);
  if (blockSize < 64 || blockSize > 65536) Raise(CAIRN_BLOBLIMIT, tableName);

  TTableCreateRequest prepared = request;
  prepared.Name = tableName;
  prepared.IndexPageSize = pageSize;
  prepared.BlobBlockSize = blockSize;
  PrepareFieldDefinitions(prepared.Fields, context);
  // Needs the prepared fields, so it follows PrepareFieldDefinitions. The descriptors built from
  // it below are thrown away: those calls run for the errors they raise, before an existing table
  // is touched. CreateFiles defines the indexes again in the new file.
  TFieldCatalog catalog = TFieldCatalog(prepared.Fields);
  (void)PrepareIndexDescriptors(prepared.PrimaryIndex, prepared.SecondaryIndexes, catalog,
                                static_cast<std::uint32_t>(pageSize), tableName);
  if (HasKeyFields(prepared.TextIndex))
    (void)PrepareTextIndexDescriptor(prepared.TextIndex, catalog, tableName);

  const bool exists = TableExists(tableName);
  if (!prepared.ReplaceExisting && exists) Raise(CAIRN_TABLEEXISTS, tableName);

  RequireLocking(tableName);
  if (!exists) RemoveStaleJournal(tableName);
  // A table object left from the old table must go before its files are replaced. One that is in
  // use or in a transaction stops the create, even when replacing was asked for.
  if (TDataTable* existing = FindTable(tableName)) {
    if (existing->UseCount() > 0 || existing->InTransaction()) Raise(CAIRN_OSEACCES, tableName);
    existing->CloseFiles();
    Remove(existing);
  }
  auto made = std::make_unique<TDataTable>(*this, tableName);
  made->CreateFiles(prepared, password);  // a failure frees the object
  TDataTable* table = made.get();
  Insert(std::move(made));
  // Takes a use of the new table so that CloseTable has one to give back.
  table->AddUser();
  CloseTable(table);
}

}  // namespace cairn
