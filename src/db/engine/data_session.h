// A session of the engine: the unit through which one thread at a time
// works with the engine.
//
// A session carries the locking behaviour (retry count, wait time,
// pessimistic or optimistic protocol), the private directory for temporary
// and result tables, the table passwords, and the databases it has open.
// Each open database is a directory object shared by every cursor that the
// session opens on it; the session counts its users and destroys it when
// the last one closes it.
//
// Directory texts use '/' and end in '/'; '\' is accepted on input.
// Invariants: every directory object in the open list has a reference
// count of at least 1, and no two of them have the same directory text
// (ignoring case) and kind (in memory or on disk).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/crypto.h"
#include "db/base/crypto_context.h"

namespace cairn {

class TDataEngine;
class TDataDirectory;
class TDataSession;

enum TLockProtocol : std::uint8_t { lpPessimistic = 0, lpOptimistic = 1 };

// A table password: its text, the MD5 digest of the text and a cipher keyed
// with the digest (used to check and decipher encrypted tables). Passwords
// compare case-sensitively.
class TPassword {
 public:
  TPassword(const TDataEngine& engine, std::string text);
  const std::string& Text() const { return text_; }
  const TDigest& Digest() const { return digest_; }
  TCryptoContext& Cipher() const { return *cipher_; }

 private:
  std::string text_;
  TDigest digest_;
  std::unique_ptr<TCryptoContext> cipher_;
};

// Asked by the table layer when a table needs a password the session does
// not hold; true means "try again" (a password may have been added), false
// means give up.
using TPasswordCallback = bool (*)(void* context, TDataSession& session);

constexpr const char* kMemoryDatabaseName = "Memory";
constexpr std::size_t kMaxDatabaseNameLength = 60;
constexpr std::size_t kMaxPasswordLength = 255;

class TDataSession {
 public:
  explicit TDataSession(TDataEngine& engine);
  // Moves the active passwords to the removed list, frees both and destroys
  // every directory object still open.
  ~TDataSession();
  TDataSession(const TDataSession&) = delete;
  TDataSession& operator=(const TDataSession&) = delete;

  TDataEngine& Engine() const { return engine_; }

  // ---- Settings (a setter storing an unchanged value does nothing) ----
  std::uint8_t LockRetryCount() const { return lockRetryCount_; }
  void SetLockRetryCount(std::uint8_t value) { lockRetryCount_ = value; }
  std::uint16_t LockWaitTime() const { return lockWaitTime_; }
  void SetLockWaitTime(std::uint16_t value) { lockWaitTime_ = value; }
  TLockProtocol LockProtocol() const { return lockProtocol_; }
  void SetLockProtocol(TLockProtocol value) { lockProtocol_ = value; }
  std::uint16_t ProgressSteps() const { return progressSteps_; }
  void SetProgressSteps(std::uint16_t value) { progressSteps_ = value; }
  bool ForceBufferFlush() const { return forceBufferFlush_; }
  void SetForceBufferFlush(bool value) { forceBufferFlush_ = value; }
  bool StrictChangeDetection() const { return strictChangeDetection_; }
  void SetStrictChangeDetection(bool value) { strictChangeDetection_ = value; }

  // The private directory as stored: the system's temporary directory at
  // first; empty, or a trimmed path ending in '/', after SetPrivateDirectory.
  const std::string& StoredPrivateDirectory() const { return privateDirectory_; }
  // The directory for temporary and result tables: the stored one, or the
  // process's current directory when none is stored. Always ends in '/'.
  std::string PrivateDirectory() const;
  // Trims blanks, turns '\' into '/' and appends '/' when missing; an empty
  // (or blank) text stays empty.
  void SetPrivateDirectory(std::string_view directory);

  // 100 / ProgressSteps (integer division), or 100 when ProgressSteps is 0.
  // Long operations report progress whenever their percentage done has
  // grown by at least this much since the last report.
  int ProgressPercentStep() const;

  // Always false: remote sessions are not part of this engine.
  bool IsRemote() const { return false; }

  // ---- Databases ----
  // Opens a database for the session. For the name "Memory" (ignoring case)
  // the directory text is the trimmed directory with a trailing '/', or
  // empty when none is given; otherwise the trimmed directory, the current
  // directory when it is blank, with a trailing '/'. An open directory
  // object of the same kind whose directory text matches (ignoring case)
  // is counted once more and returned; otherwise a new one is made, with
  // the database name cut to 60 characters and a count of 1.
  TDataDirectory* OpenDatabase(std::string_view databaseName, std::string_view directory);
  // Counts one user off; the last one destroys the directory object.
  // Objects that are not open in this session are ignored.
  void CloseDatabase(TDataDirectory* directory);
  // The open directory objects (a snapshot).
  std::vector<TDataDirectory*> OpenDatabases() const;

  // ---- Passwords ----
  // Ignores an empty text or one already active; brings a removed password
  // with that text back; else makes a new password object. Texts longer
  // than 255 characters are cut.
  void AddPassword(std::string_view text);
  // Moves the first active password with that text to the removed list.
  void RemovePassword(std::string_view text);
  void RemoveAllPasswords();
  bool HasPassword(std::string_view text) const;
  // The active passwords in the order they were added; the table layer
  // tries each on an encrypted table.
  const std::vector<std::unique_ptr<TPassword>>& ActivePasswords() const { return active_; }
  std::size_t RemovedPasswordCount() const { return removed_.size(); }

  // The password callback and whether it is switched on.
  void SetPasswordCallback(TPasswordCallback callback, void* context);
  void SetPasswordCallbackEnabled(bool enabled) { passwordCallbackEnabled_ = enabled; }
  // Asks the callback; false when there is none or it is switched off.
  bool AskPassword();

 private:
  TDataEngine& engine_;

  mutable std::mutex lock_;  // guards databases_ (opening and closing)
  std::vector<std::unique_ptr<TDataDirectory>> databases_;

  std::string privateDirectory_;
  std::uint16_t progressSteps_ = 20;
  bool forceBufferFlush_ = false;
  bool strictChangeDetection_ = false;
  std::uint8_t lockRetryCount_ = 15;
  std::uint16_t lockWaitTime_ = 100;
  TLockProtocol lockProtocol_ = lpPessimistic;

  std::vector<std::unique_ptr<TPassword>> active_;
  std::vector<std::unique_ptr<TPassword>> removed_;  // kept for reuse until the session ends

  TPasswordCallback passwordCallback_ = nullptr;
  void* passwordCallbackContext_ = nullptr;
  bool passwordCallbackEnabled_ = false;
};

}  // namespace cairn
