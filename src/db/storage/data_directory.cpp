/*
 * Carries one database's identity for a session, with the name cut to its length limit on
 * construction, and sends each transaction call to one shared helper that throws, so
 * inTransaction_ is never changed here.
 */
#include "db/storage/data_directory.h"

#include "db/engine/data_session.h"
#include "db/engine/errors.h"

namespace cairn {

TDataDirectory::TDataDirectory(TDataSession& session, std::string_view databaseName,
                               std::string directory, bool inMemory)
    : session_(session),
      databaseName_(databaseName.substr(0, kMaxDatabaseNameLength)),
      directory_(std::move(directory)),
      inMemory_(inMemory) {}

TDataDirectory::~TDataDirectory() = default;

// The message identifies the database by its directory through DatabaseNameForError, not by
// databaseName_.
void TDataDirectory::RaiseTransactionsUnavailable() const {
  throw EDatabaseError("Transactions are not available yet for the database '" +
                       DatabaseNameForError(directory_) + "'");
}

void TDataDirectory::StartTransaction(const std::vector<std::string>&) {
  RaiseTransactionsUnavailable();
}

void TDataDirectory::Commit(bool) {
  RaiseTransactionsUnavailable();
}

void TDataDirectory::Rollback() {
  RaiseTransactionsUnavailable();
}

}  // namespace cairn
