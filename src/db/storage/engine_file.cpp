#include "db/storage/engine_file.h"

#include <algorithm>
#include <cerrno>

#include "db/storage/file_names.h"
#include "db/storage/physical_file.h"

namespace cairn {

TEngineFile::TEngineFile(TFileRegistry& registry, std::string fileName, bool inMemory)
    : registry_(registry), inMemory_(inMemory), fileName_(std::move(fileName)) {}

TEngineFile::~TEngineFile() {
  try {
    Close();
  } catch (...) {
    // A destructor cannot report; Close of a registered file does not fail.
  }
}

TErrorContext TEngineFile::ErrorContext() const {
  TErrorContext context;
  context.Table = fileName_;
  return context;
}

void TEngineFile::Raise(TErrorCode code) const {
  RaiseEngineError(code, ErrorContext());
}

void TEngineFile::Raise(TErrorCode code, int osError) const {
  RaiseEngineError(code, ErrorContext(), osError);
}

void TEngineFile::RequireOpen() const {
  if (!opened_ || file_ == nullptr) Raise(CAIRN_OSEBADF, 0);
}

bool TEngineFile::Exists() {
  return registry_.FileExists(fileName_, inMemory_);
}

void TEngineFile::Open() {
  if (opened_) return;
  knownSize_ = -1;
  if (!Exists()) Raise(CAIRN_OSENOENT, ENOENT);
  bool readOnly = ReadOnly;
  bool readOnlyAttribute = false;
  TBaseFile* file = nullptr;
  std::int32_t rc = registry_.Open(fileName_, inMemory_, Hidden, Temporary, Exclusive, readOnly,
                                   readOnlyAttribute, file);
  if (rc < 0) Raise(static_cast<TErrorCode>(-rc), 0);
  file_ = file;
  handle_ = static_cast<std::uint32_t>(rc);
  ReadOnly = readOnly;
  readOnlyAttribute_ = readOnlyAttribute;
  opened_ = true;
}

void TEngineFile::Create() {
  if (opened_) Close();
  knownSize_ = -1;
  TBaseFile* file = nullptr;
  std::int32_t rc = registry_.Create(fileName_, inMemory_, Hidden, Temporary, file);
  if (rc < 0) Raise(static_cast<TErrorCode>(-rc), 0);
  file_ = file;
  handle_ = static_cast<std::uint32_t>(rc);
  Exclusive = true;
  ReadOnly = false;
  readOnlyAttribute_ = false;
  opened_ = true;
}

void TEngineFile::Close() {
  knownSize_ = -1;
  if (file_ != nullptr && handle_ != 0) (void)registry_.Close(file_, inMemory_, handle_);
  file_ = nullptr;
  handle_ = 0;
  opened_ = false;
}

void TEngineFile::Delete() {
  std::int32_t rc = registry_.Delete(fileName_, inMemory_);
  if (rc < 0) Raise(static_cast<TErrorCode>(-rc), 0);
}

void TEngineFile::Rename(const std::string& newName) {
  std::int32_t rc = registry_.Rename(fileName_, newName, inMemory_);
  if (rc < 0) Raise(static_cast<TErrorCode>(-rc), 0);
  // The name changes only after success, so a failed rename still reports and uses the old one.
  fileName_ = newName;
}

std::int64_t TEngineFile::ReadBlock(void* buffer, std::int64_t count, bool allowShort) {
  RequireOpen();
  std::int64_t n = file_->Read(handle_, buffer, count);
  // A short read is no system failure and leaves errno stale, so 0 is passed instead.
  if (n < 0 || (n < count && !allowShort)) Raise(CAIRN_READERR, n < 0 ? errno : 0);
  return n;
}

void TEngineFile::WriteBlock(const void* buffer, std::int64_t count) {
  RequireOpen();
  if (ReadOnly) Raise(CAIRN_WRITEERR, EBADF);  // this open promised not to write
  if (writeObserver_ != nullptr) {
    TFileLock lock(*file_);
    writeObserver_->BeforeWrite(*this, file_->Seek(handle_, 1, 0), count);
  }
  const std::int64_t at = knownSize_ >= 0 ? file_->Seek(handle_, 1, 0) : -1;
  std::int64_t n = file_->Write(handle_, buffer, count);
  if (n != count) {
    knownSize_ = -1;
    Raise(CAIRN_WRITEERR, n < 0 ? errno : 0);
  }
  if (knownSize_ >= 0)
    knownSize_ = at < 0 ? -1 : count == 0 ? at : std::max(knownSize_, at + count);
}

void TEngineFile::TrackSize(bool track) {
  trackSize_ = track;
  knownSize_ = -1;
}

std::int64_t TEngineFile::KnownSize() {
  if (!trackSize_) return FileSize();
  if (knownSize_ < 0) knownSize_ = FileSize();
  return knownSize_;
}

void TEngineFile::Flush() {
  RequireOpen();
  if (!file_->FlushToDisk(handle_)) Raise(CAIRN_WRITEERR, errno);
}

bool TEngineFile::LockBytes(std::int64_t length, std::int64_t offset) {
  return opened_ && file_->LockRange(length, offset);
}

bool TEngineFile::UnlockBytes(std::int64_t length, std::int64_t offset) {
  return opened_ && file_->UnlockRange(length, offset);
}

bool TEngineFile::LockByteRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) {
  return opened_ && file_->LockRun(count, pieceLength, offset);
}

bool TEngineFile::UnlockByteRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset) {
  return opened_ && file_->UnlockRun(count, pieceLength, offset);
}

std::int64_t TEngineFile::SeekTo(std::int64_t offset) {
  RequireOpen();
  std::int64_t pos = file_->Seek(handle_, 0, offset);
  if (pos < 0) Raise(CAIRN_READERR, errno);
  return pos;
}

std::int64_t TEngineFile::Position() {
  RequireOpen();
  std::int64_t pos = file_->Seek(handle_, 1, 0);
  if (pos < 0) Raise(CAIRN_READERR, errno);
  return pos;
}

bool TEngineFile::MapHead(std::int64_t length) {
  return opened_ && file_ != nullptr && file_->MapHead(length);
}

std::int64_t TEngineFile::FileSize() {
  RequireOpen();
  TFileLock lock(*file_);
  std::int64_t here = file_->Seek(handle_, 1, 0);
  std::int64_t end = file_->Seek(handle_, 2, 0);
  // The position goes back before the error test, so a failed size query does not leave later
  // transfers at the end.
  file_->Seek(handle_, 0, here);
  if (end < 0) Raise(CAIRN_READERR, errno);
  return end;
}

void TEngineFile::EnterFile() {
  RequireOpen();
  file_->Enter();
}

// Unlike EnterFile this never raises for a closed file, because TEngineFileSection calls it from
// its destructor.
void TEngineFile::LeaveFile() {
  if (file_ != nullptr) file_->Leave();
}

}  // namespace cairn
