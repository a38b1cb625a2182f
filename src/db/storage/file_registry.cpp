/*
 * Keeps the shared file objects behind all opens and carries out open, create, close, rename and
 * delete on them. Each operation first turns the name into its on-disk or normalized form, then
 * locks the one list concerned and finds the object by binary search. The lock is held until the
 * operation ends, so the open count that was checked cannot be changed by another registry call in
 * between. Names missing from the disk list are handled directly on the file system, while a
 * memory file exists only as a list entry.
 */
#include "db/storage/file_registry.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "db/base/errors.h"
#include "db/storage/file_names.h"
#include "db/storage/memory_file.h"
#include "db/storage/physical_file.h"

namespace cairn {
namespace {

// Error codes are returned negated so that they cannot be mistaken for a handle id or 0.
constexpr std::int32_t Neg(TErrorCode code) {
  return -static_cast<std::int32_t>(code);
}

std::unique_ptr<TBaseFile> NewFile(bool inMemory, const std::string& fileName) {
  std::unique_ptr<TBaseFile> file;
  if (inMemory)
    file = std::make_unique<TMemoryFile>();
  else
    file = std::make_unique<TPhysicalFile>();
  file->FileName = fileName;
  return file;
}

}  // namespace

TFileRegistry::~TFileRegistry() {
  Clear();
}

std::string TFileRegistry::FileNameFor(const std::string& name, bool inMemory) {
  std::string normalized = NormalizeFileName(name);
  return inMemory ? normalized : ResolveFileName(normalized);
}

// A miss returns -lo - 1, which is negative even for position 0: an empty list gives -1, and
// insertion point 2 gives -3. Insert reverses this with -at - 1, so -3 becomes 2 again. The search
// relies on the list being sorted by CompareFileNames.
long TFileRegistry::Find(const TList& list, const std::string& name) {
  long lo = 0, hi = static_cast<long>(list.Files.size()) - 1;
  while (lo <= hi) {
    long mid = (lo + hi) / 2;
    int c = CompareFileNames(list.Files[mid]->FileName, name);
    if (c == 0) return mid;
    if (c < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -lo - 1;
}

void TFileRegistry::Insert(TList& list, std::unique_ptr<TBaseFile> file) {
  long at = Find(list, file->FileName);
  if (at < 0) at = -at - 1;
  list.Files.insert(list.Files.begin() + at, std::move(file));
}

bool TFileRegistry::FileExists(const std::string& name, bool inMemory) {
  std::string fileName = FileNameFor(name, inMemory);
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  if (Find(list, fileName) >= 0) return true;
  return !inMemory && RegularFileExists(fileName);
}

// `readOnly` is both input and output: it brings the request and returns true also when the file
// itself cannot be written.
std::int32_t TFileRegistry::Open(const std::string& name, bool inMemory, bool hidden,
                                 bool temporary, bool exclusive, bool& readOnly,
                                 bool& readOnlyAttribute, TBaseFile*& file) {
  file = nullptr;
  std::string fileName = FileNameFor(name, inMemory);
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  long at = Find(list, fileName);
  std::int32_t handle;
  if (at >= 0) {
    TBaseFile* f = list.Files[at].get();
    // An object without handles, such as a memory file that outlived its last close, takes its
    // modes from this open as if it were new.
    if (f->OpenCount() == 0) {
      f->Exclusive = exclusive;
      f->Temporary = temporary;
      f->Hidden = hidden;
      f->ReadOnly = readOnly;
      f->ReadOnlyAttribute = false;
    } else if (f->Exclusive || exclusive) {
      return Neg(CAIRN_OSEACCES);
    }
    handle = f->OpenHandle();
    if (handle < 0) return handle;
    // This open's request, or what the file allows.
    readOnly = readOnly || !f->CanWrite();
    readOnlyAttribute = f->ReadOnlyAttribute;
    file = f;
    return handle;
  }
  // A memory file has no content outside the list, so opening an unlisted one fails instead of
  // creating it.
  if (inMemory) return Neg(CAIRN_OSENOENT);
  std::unique_ptr<TBaseFile> f = NewFile(false, fileName);
  f->Exclusive = exclusive;
  f->Temporary = temporary;
  f->Hidden = hidden;
  f->ReadOnly = readOnly;
  // The handle is opened before the object is listed, so a failed open leaves the list as it was.
  handle = f->OpenHandle();
  if (handle < 0) return handle;  // the new object is freed
  readOnly = readOnly || !f->CanWrite();
  readOnlyAttribute = f->ReadOnlyAttribute;
  // The pointer is taken before the move; the object itself does not move when the list grows or
  // shifts, so callers can keep it until the object is dropped.
  file = f.get();
  Insert(list, std::move(f));
  return handle;
}

std::int32_t TFileRegistry::Create(const std::string& name, bool inMemory, bool hidden,
                                   bool temporary, TBaseFile*& file) {
  file = nullptr;
  std::string fileName = FileNameFor(name, inMemory);
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  long at = Find(list, fileName);
  if (at >= 0) {
    TBaseFile* f = list.Files[at].get();
    if (f->OpenCount() > 0) return Neg(CAIRN_OSEACCES);
    // A created file is exclusive: until its handle is closed, every further Open of the name
    // returns CAIRN_OSEACCES.
    f->Exclusive = true;
    f->Temporary = temporary;
    f->Hidden = hidden;
    f->ReadOnly = false;
    f->ReadOnlyAttribute = false;
    std::int32_t handle = f->CreateEmpty();
    if (handle >= 0) file = f;
    return handle;
  }
  std::unique_ptr<TBaseFile> f = NewFile(inMemory, fileName);
  f->Exclusive = true;
  f->Temporary = temporary;
  f->Hidden = hidden;
  std::int32_t handle = f->CreateEmpty();
  if (handle < 0) return handle;
  file = f.get();
  Insert(list, std::move(f));
  return handle;
}

std::int32_t TFileRegistry::Close(TBaseFile* file, bool inMemory, std::uint32_t handle) {
  if (file == nullptr) return Neg(CAIRN_OSENOENT);
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  // The search goes by address, and `file` is not dereferenced until it is found, so a pointer to
  // an object already dropped yields CAIRN_OSENOENT.
  long at = -1;
  for (std::size_t i = 0; i < list.Files.size(); ++i)
    if (list.Files[i].get() == file) at = static_cast<long>(i);
  if (at < 0 || file->OpenCount() == 0) return Neg(CAIRN_OSENOENT);
  file->ReleaseHandle(handle);
  if (file->OpenCount() > 0) return 0;
  // After the last handle, a temporary file is deleted and dropped and a disk file is dropped; any
  // other memory file stays listed, as its content lives in the object.
  if (file->Temporary) {
    (void)file->DeleteFile();
    list.Files.erase(list.Files.begin() + at);
  } else if (!inMemory) {
    list.Files.erase(list.Files.begin() + at);
  }
  return 0;
}

std::int32_t TFileRegistry::Rename(const std::string& oldName, const std::string& newName,
                                   bool inMemory) {
  std::string oldFile = FileNameFor(oldName, inMemory);
  std::string newFile = FileNameFor(newName, inMemory);
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  if (Find(list, newFile) >= 0) return Neg(CAIRN_OSEACCES);
  long at = Find(list, oldFile);
  if (at >= 0) {
    std::unique_ptr<TBaseFile>& slot = list.Files[at];
    if (slot->OpenCount() > 0) return Neg(CAIRN_OSEACCES);
    std::int32_t rc = slot->RenameTo(newFile);
    // The object is moved out before its slot is erased, since erasing would otherwise free it.
    // Inserting it afresh keeps the list sorted, which Find depends on.
    std::unique_ptr<TBaseFile> f = std::move(slot);
    list.Files.erase(list.Files.begin() + at);
    Insert(list, std::move(f));  // re-sorted under its (new or old) name
    return rc;
  }
  if (inMemory) return Neg(CAIRN_OSENOENT);
  if (!RegularFileExists(oldFile)) return Neg(CAIRN_OSENOENT);
  // rename() silently replaces an existing file, so a taken name has to be refused beforehand.
  if (::access(newFile.c_str(), F_OK) == 0) return Neg(CAIRN_OSEACCES);
  if (std::rename(oldFile.c_str(), newFile.c_str()) != 0)
    return -static_cast<std::int32_t>(OsErrorToCode(errno));
  return 0;
}

std::int32_t TFileRegistry::Delete(const std::string& name, bool inMemory) {
  std::string fileName = FileNameFor(name, inMemory);
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  long at = Find(list, fileName);
  if (at >= 0) {
    if (list.Files[at]->OpenCount() > 0) return Neg(CAIRN_OSEACCES);
    // The entry is dropped even if deleting fails; the caller still gets the error.
    std::int32_t rc = list.Files[at]->DeleteFile();
    list.Files.erase(list.Files.begin() + at);
    return rc;
  }
  if (inMemory) return Neg(CAIRN_OSENOENT);
  if (::unlink(fileName.c_str()) != 0) return -static_cast<std::int32_t>(OsErrorToCode(errno));
  return 0;
}

std::string TFileRegistry::UniqueName(const std::string& directory, const std::string& extension,
                                      bool inMemory) {
  std::string prefix = std::to_string(static_cast<unsigned long long>(::gettid()));
  // Thread 1234567 with counter 0 and extension ".tmp" gives "123450.tmp". The directory is put in
  // front as it is, so it must end in a separator.
  if (prefix.size() > 5) prefix.resize(5);
  std::string dir = directory;
  for (unsigned counter = 0;; ++counter) {
    std::string candidate = dir + prefix + std::to_string(counter & 0xFFFF) + extension;
    if (!FileExists(candidate, inMemory)) return candidate;
    if (counter > 0xFFFF) return candidate;  // every counter is taken: let the create fail
  }
}

void TFileRegistry::Clear() {
  // The two locks are taken one after the other and never held together.
  for (TList* list : {&disk_, &memory_}) {
    std::lock_guard<std::mutex> lock(list->Mutex);
    list->Files.clear();
  }
}

std::vector<std::string> TFileRegistry::ListedNames(bool inMemory) {
  TList& list = ListFor(inMemory);
  std::lock_guard<std::mutex> lock(list.Mutex);
  std::vector<std::string> names;
  for (const auto& f : list.Files) names.push_back(f->FileName);
  return names;
}

}  // namespace cairn
