// TTableBackup: backup copies of a table's open files while a whole-table
// change (adding an index) rewrites them, so that a failure half-way can
// put the table back as it was. Restore puts the copies back over the
// table's files; the destructor removes whatever copies are left.
#pragma once

#include <string>
#include <vector>

namespace cairn {

class TDataTable;
class TEngineFile;

class TTableBackup {
 public:
  explicit TTableBackup(TDataTable& table) : table_(table) {}
  ~TTableBackup();
  TTableBackup(const TTableBackup&) = delete;
  TTableBackup& operator=(const TTableBackup&) = delete;

  // Copies one of the table's open files (the table holds it exclusively,
  // so the copy reads through the table's own open).
  void Add(TEngineFile& file, const std::string& backupExtension);
  // Drops the table's unwritten buffers, closes its files, puts the copies
  // back and opens the files again.
  void Restore();

 private:
  struct TCopy {
    std::string Original, Backup;
  };
  TDataTable& table_;
  std::vector<TCopy> copies_;
  bool keep_ = false;
};

}  // namespace cairn
