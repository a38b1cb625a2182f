// The process's registry of open file objects: one list of physical files
// and one of memory files, each sorted by file name (trimmed, compared
// without regard to case) and each guarded by its own lock. Several opens of
// one name share one object; the registry decides whether an open may share
// it (exclusive requests), and drops an object when its last handle closes
// (a temporary file is then deleted). Memory files that are not temporary
// stay listed with their content until the registry is cleared, i.e. for the
// life of the engine.
//
// Operations return handle ids or 0 on success and negative engine error
// codes on failure; TEngineFile raises them with the file name.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "db/storage/base_file.h"

namespace cairn {

class TFileRegistry {
 public:
  TFileRegistry() = default;
  ~TFileRegistry();
  TFileRegistry(const TFileRegistry&) = delete;
  TFileRegistry& operator=(const TFileRegistry&) = delete;

  bool FileExists(const std::string& name, bool inMemory);

  std::int32_t Open(const std::string& name, bool inMemory, bool hidden, bool temporary,
                    bool exclusive, bool& readOnly, bool& readOnlyAttribute, TBaseFile*& file);
  std::int32_t Create(const std::string& name, bool inMemory, bool hidden, bool temporary,
                      TBaseFile*& file);
  std::int32_t Close(TBaseFile* file, bool inMemory, std::uint32_t handle);
  std::int32_t Rename(const std::string& oldName, const std::string& newName, bool inMemory);
  std::int32_t Delete(const std::string& name, bool inMemory);

  // A name that exists neither in the registry nor on disk: directory, the
  // first five digits of the current thread id, a counter from 0, extension.
  std::string UniqueName(const std::string& directory, const std::string& extension,
                         bool inMemory = false);

  // Frees every file of the disk list and then of the memory list (engine
  // stop). Open handles become invalid; their descriptors are closed.
  void Clear();

  // For diagnostics and tests: names of the listed files.
  std::vector<std::string> ListedNames(bool inMemory);

  // The on-disk spelling for a physical name, the normalized name for a
  // memory one.
  static std::string FileNameFor(const std::string& name, bool inMemory);

 private:
  struct TList {
    std::mutex Mutex;
    std::vector<std::unique_ptr<TBaseFile>> Files;  // sorted by FileName
  };
  TList& ListFor(bool inMemory) { return inMemory ? memory_ : disk_; }
  // Index of the name in the list, or -(insertion point) - 1.
  static long Find(const TList& list, const std::string& name);
  static void Insert(TList& list, std::unique_ptr<TBaseFile> file);

  TList disk_;
  TList memory_;
};

}  // namespace cairn
