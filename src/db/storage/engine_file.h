// The engine file: one open of one file by one table. It goes through the
// file registry (which may share the file object with other opens) and turns
// every failure into an engine error that names the file. Reads and writes
// use the file object's position; callers keep a seek and its transfer
// together inside EnterFile/LeaveFile (or a TEngineFileSection).
#pragma once

#include <cstdint>
#include <string>

#include "db/base/errors.h"
#include "db/storage/base_file.h"
#include "db/storage/file_registry.h"

namespace cairn {

class TEngineFile;

// Told before every write of an engine file, with the offset and the byte
// count (0: the file is cut at the offset). The change journal saves what
// the write overwrites; the observer leaves the file's position at offset.
class TWriteObserver {
 public:
  virtual ~TWriteObserver() = default;
  virtual void BeforeWrite(TEngineFile& file, std::int64_t offset, std::int64_t count) = 0;
};

class TEngineFile {
 public:
  TEngineFile(TFileRegistry& registry, std::string fileName, bool inMemory = false);
  virtual ~TEngineFile();
  TEngineFile(const TEngineFile&) = delete;
  TEngineFile& operator=(const TEngineFile&) = delete;

  // Open flags: set before Open.
  bool Exclusive = false;
  bool ReadOnly = false;  // in: requested; out: the file could only be read
  bool Temporary = false;
  bool Hidden = false;

  virtual const std::string& GetFileName() const { return fileName_; }
  virtual void Open();
  virtual void Close();
  virtual void Create();
  virtual void Delete();
  virtual void Rename(const std::string& newName);
  // Reads count bytes at the current position. Fewer bytes raise
  // CAIRN_READERR unless allowShort; the number read is returned.
  virtual std::int64_t ReadBlock(void* buffer, std::int64_t count, bool allowShort = false);
  // Writes count bytes; count 0 cuts the file at the current position.
  virtual void WriteBlock(const void* buffer, std::int64_t count);
  virtual void Flush();
  // The observer told before each write (nullptr: none).
  void SetWriteObserver(TWriteObserver* observer) { writeObserver_ = observer; }

  bool LockBytes(std::int64_t length, std::int64_t offset);
  bool UnlockBytes(std::int64_t length, std::int64_t offset);
  // See TBaseFile::LockRun and UnlockRun.
  bool LockByteRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset);
  bool UnlockByteRun(std::int64_t count, std::int64_t pieceLength, std::int64_t offset);
  std::int64_t SeekTo(std::int64_t offset);
  // The position the next transfer starts at.
  std::int64_t Position();
  std::int64_t FileSize();
  // See TBaseFile::MapHead.
  bool MapHead(std::int64_t length);
  // The file's size without asking the operating system each time, for a
  // table file whose change check tells when another writer may have
  // changed it: once tracking is on, the size is asked once and then
  // followed through this open's own writes, until ForgetSize (the owner
  // calls it whenever the file may have changed elsewhere). Without
  // tracking it is FileSize.
  void TrackSize(bool track);
  std::int64_t KnownSize();
  void ForgetSize() { knownSize_ = -1; }
  bool Exists();
  void EnterFile();
  void LeaveFile();

  bool Opened() const { return opened_; }
  bool InMemory() const { return inMemory_; }
  bool ReadOnlyAttribute() const { return readOnlyAttribute_; }
  TFileRegistry& Registry() const { return registry_; }

  // The context errors are raised with: the file name as the table name.
  // Table files override it to name the table instead.
  virtual TErrorContext ErrorContext() const;
  [[noreturn]] void Raise(TErrorCode code) const;
  [[noreturn]] void Raise(TErrorCode code, int osError) const;

 protected:
  TBaseFile* FileObject() const { return file_; }

 private:
  void RequireOpen() const;

  TFileRegistry& registry_;
  bool inMemory_;
  std::string fileName_;
  TBaseFile* file_ = nullptr;
  std::uint32_t handle_ = 0;
  bool readOnlyAttribute_ = false;
  bool opened_ = false;
  TWriteObserver* writeObserver_ = nullptr;
  bool trackSize_ = false;
  std::int64_t knownSize_ = -1;  // -1: not known
};

// Holds an engine file's lock for a scope.
class TEngineFileSection {
 public:
  explicit TEngineFileSection(TEngineFile& file) : file_(file) { file_.EnterFile(); }
  ~TEngineFileSection() { file_.LeaveFile(); }
  TEngineFileSection(const TEngineFileSection&) = delete;
  TEngineFileSection& operator=(const TEngineFileSection&) = delete;

 private:
  TEngineFile& file_;
};

}  // namespace cairn
