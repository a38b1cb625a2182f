// A transaction of the program's own around a long run of changes (an
// import, the library build): started when made, committed after every
// `interval` changes (and started again) and at the end. Changes made before
// a failure stay, as each change on its own would: the destructor commits,
// and rolls back only when that commit fails.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "db/components/cairn_database.h"

namespace morvast {

class TBatchTransaction {
 public:
  // A null database: no transaction, every call does nothing. `tables` are
  // the tables the transaction names; interval 0: commits only at the end.
  TBatchTransaction(cairn::TCairnDatabase* database, std::vector<std::string> tables = {},
                    int interval = 0)
      : database_(database), tables_(std::move(tables)), interval_(interval) {
    if (database_) database_->StartTransaction(tables_);
  }
  ~TBatchTransaction() {
    if (!database_ || !database_->InTransaction()) return;
    try {
      database_->Commit();
    } catch (...) {
      try {
        database_->Rollback();
      } catch (...) {
        // Nothing more can be done; the database ends the transaction.
      }
    }
  }
  TBatchTransaction(const TBatchTransaction&) = delete;
  TBatchTransaction& operator=(const TBatchTransaction&) = delete;

  // One change was written: at each interval the batch is committed and a
  // new one started.
  void Written() {
    if (!database_ || interval_ <= 0 || !database_->InTransaction()) return;
    if (++written_ % interval_ != 0) return;
    database_->Commit();
    database_->StartTransaction(tables_);
  }
  // Commits what is written so far; no new transaction is started.
  void Commit() {
    if (database_ && database_->InTransaction()) database_->Commit();
  }

 private:
  cairn::TCairnDatabase* database_;
  std::vector<std::string> tables_;
  int interval_;
  long written_ = 0;
};

}  // namespace morvast
