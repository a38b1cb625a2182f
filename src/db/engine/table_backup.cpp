// Backup copies of a table's files during a whole-table change.
#include "db/engine/table_backup.h"

#include <algorithm>
#include <cstdint>

#include "db/engine/data_directory.h"
#include "db/engine/data_table.h"
#include "db/storage/engine_file.h"

namespace cairn {

// Copies open table files aside in 64 KiB pieces and, when asked, deletes the changed originals
// and renames the copies into their place. Add enters a copy in copies_ only once it is complete,
// so Restore and the destructor work from one list of whole files. The destructor deletes the
// listed copies unless keep_ is set; Restore holds it true until every rename has worked, so a
// failed Restore leaves the remaining copies on disk.
TTableBackup::~TTableBackup() {
  if (keep_) return;
  for (const TCopy& c : copies_)
    (void)table_.Directory().Registry().Delete(c.Backup, table_.Directory().InMemory());
}

void TTableBackup::Add(TEngineFile& file, const std::string& backupExtension) {
  TDataDirectory& directory = table_.Directory();
  TCopy c{file.GetFileName(), directory.TableFileName(table_.Name(), backupExtension)};
  (void)directory.Registry().Delete(c.Backup, directory.InMemory());
  TEngineFile out(directory.Registry(), c.Backup, directory.InMemory());
  out.Create();
  try {
    TEngineFileSection section(file);
    const std::int64_t total = file.FileSize();
    std::vector<std::uint8_t> piece(std::size_t(1) << 16);
    file.SeekTo(0);
    // A file of 150,000 bytes goes over in pieces of 65,536, 65,536 and 18,928; an empty file
    // takes no pass.
    for (std::int64_t done = 0; done < total;) {
      const std::int64_t n = std::min<std::int64_t>(std::int64_t(piece.size()), total - done);
      file.ReadBlock(piece.data(), n);
      out.WriteBlock(piece.data(), n);
      done += n;
    }
    out.Close();
  } catch (...) {
    // This copy is not in copies_ yet, so the destructor would not remove it.
    out.Close();
    (void)directory.Registry().Delete(c.Backup, directory.InMemory());
    throw;
  }
  copies_.push_back(c);
}

void TTableBackup::Restore() {
  keep_ = true;  // until every copy is back
  TDataDirectory& directory = table_.Directory();
  table_.Discard({.Trim = true, .RereadHeaders = true, .RereadIndexDefinitions = true});
  table_.CloseFiles(false);
  for (const TCopy& c : copies_) {
    if (directory.Registry().Delete(c.Original, directory.InMemory()) != 0 ||
        directory.Registry().Rename(c.Backup, c.Original, directory.InMemory()) != 0) {
      TErrorContext context = table_.ErrorContext();
      context.Detail = "the backup " + c.Backup + " could not be put back";
      RaiseEngineError(CAIRN_OSEACCES, context);
    }
  }
  copies_.clear();
  keep_ = false;
  table_.OpenFiles(true, false);
}

}  // namespace cairn
