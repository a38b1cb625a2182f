// The engine object: the one root of the database engine in a process.
//
// TDataEngine owns the engine settings (file extensions, buffer limits,
// lock-file timing, the file signature and its digest), the engine limits
// fixed at start, the registry of open engine files, the list of locales,
// the hooks for compression,
// encryption, text-index filtering and custom SQL functions, and the list of
// sessions. The engine error record is process-wide (db/engine/errors.h);
// the engine only forwards to it.
//
// Life: created by the engine component; Start when the component is
// activated, Stop when it is deactivated (after its sessions); destroyed
// with the component, which destroys any sessions left and stops it.
//
// Threads: several threads may use the engine at once, each through its own
// session. The session list has its own lock. Settings, hooks and locales are
// written only while the engine is stopped and read without locks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "db/base/crypto.h"
#include "db/base/crypto_context.h"
#include "db/base/engine_hooks.h"
#include "db/base/errors.h"
#include "db/engine/format_settings.h"
#include "db/engine/locales.h"
#include "db/storage/engine_limits.h"
#include "db/storage/file_registry.h"

namespace cairn {

class TDataSession;

// Engine settings and their defaults. The component layer checks and clamps
// values before they get here.
struct TEngineSettings {
  std::string TableDataExtension = ".dat";
  std::string TableIndexExtension = ".idx";
  std::string TableBlobExtension = ".blb";
  std::string TableDataBackupExtension = ".dbk";
  std::string TableIndexBackupExtension = ".ibk";
  std::string TableBlobBackupExtension = ".bbk";
  std::string TableDataUpgradeExtension = ".dup";
  std::string TableIndexUpgradeExtension = ".iup";
  std::string TableBlobUpgradeExtension = ".bup";

  // Buffer limits per open table (the buffer cache).
  std::int32_t MaxTableDataBufferSize = 32768;
  std::int32_t MaxTableDataBufferCount = 8192;
  std::int32_t MaxTableIndexBufferSize = 65536;
  std::int32_t MaxTableIndexBufferCount = 8192;
  std::int32_t MaxTableBlobBufferSize = 32768;
  std::int32_t MaxTableBlobBufferCount = 8192;

  // Selects the engine limits when the engine starts.
  bool LargeFileSupport = false;

  // Filter optimisation thresholds, percent.
  std::uint8_t TableFilterIndexThreshhold = 1;
  std::uint8_t TableFilterScanThreshhold = 90;

  // Lock-file timing: milliseconds between tries and number of tries.
  std::uint16_t TableReadLockWaitTime = 3;
  std::uint16_t TableReadLockRetryCount = 32768;
  std::uint16_t TableWriteLockWaitTime = 3;
  std::uint16_t TableWriteLockRetryCount = 32768;
  std::uint16_t TableTransLockWaitTime = 3;
  std::uint16_t TableTransLockRetryCount = 32768;

  // Every change of a table is atomic against the death of the process
  // (the change journal). Durable writes add a sync of the journal and the
  // table files before a change is acknowledged, so that it also survives
  // a power loss; off, the operating system writes the files back.
  bool DurableWrites = false;
};

constexpr std::size_t kMaxEngineSignatureLength = 255;
constexpr const char* kDefaultEngineSignature = "CAIRN_SIG";

class TDataEngine {
 public:
  // Builds the locale list and sets every default, among them the signature
  // "CAIRN_SIG" and its digest.
  TDataEngine();
  // Destroys the sessions that are left, then stops the engine.
  ~TDataEngine();
  TDataEngine(const TDataEngine&) = delete;
  TDataEngine& operator=(const TDataEngine&) = delete;

  // ---- Settings (change only while stopped) ----
  const TEngineSettings& Settings() const { return settings_; }
  // Replaces the settings; raises std::logic_error while started.
  void SetSettings(const TEngineSettings& settings);

  const std::string& EngineSignature() const { return signature_; }
  // Stores the signature (cut to 255 characters) and recomputes its digest.
  void SetEngineSignature(std::string_view signature);
  // MD5 of the signature, written into and compared with every file header.
  const TDigest& SignatureDigest() const { return signatureDigest_; }

  // Always false: this engine never runs as a database server.
  bool IsServerEngine() const { return false; }

  // ---- Start and stop ----
  // Seeds the random number generator, fixes the engine limits from
  // LargeFileSupport and takes the custom function definitions from the
  // hook. Does nothing when started.
  void Start();
  // Frees the custom function definitions and every file of the file
  // registry (disk files, then memory files): in-memory tables are lost.
  // Does nothing when stopped.
  void Stop();
  bool Started() const { return started_; }
  // The limits in force; those of the current LargeFileSupport setting
  // while stopped.
  TEngineLimits Limits() const;
  const std::vector<TCustomFunctionDef>& CustomFunctions() const { return customFunctions_; }

  // ---- Sessions ----
  TDataSession* CreateSession();
  // Removes and destroys the session; unknown sessions are ignored.
  void FreeSession(TDataSession* session);
  // The sessions in creation order (a snapshot).
  std::vector<TDataSession*> Sessions() const;

  // ---- Locales ----
  const std::vector<TLocaleRecord>& Locales() const { return locales_; }
  // The id of the locale with that name (ignoring case), 0 when none.
  TLocaleId LocaleByName(std::string_view name) const;
  // The record of the id; the "ANSI Standard" record for unknown ids.
  const TLocaleRecord& LocaleById(TLocaleId id) const;
  // True for 0 and every id in the locale list.
  bool LocaleSupported(TLocaleId id) const;

  // ---- Conversion settings (process-wide) ----
  static TFormatSettings FormatSettingsForLocale(TLocaleId id) {
    return cairn::FormatSettingsForLocale(id);
  }
  static TFormatSettings SaveFormatSettings() { return cairn::SaveFormatSettings(); }
  static void RestoreFormatSettings(const TFormatSettings& s) { cairn::RestoreFormatSettings(s); }

  // ---- Errors (the process-wide error record) ----
  [[noreturn]] static void RaiseEngineError(TErrorCode code, const TErrorContext& context = {}) {
    cairn::RaiseEngineError(code, context);
  }
  static std::string ErrorCodeMessage(TErrorCode code, const TEngineErrorRecord& record) {
    return cairn::ErrorCodeMessage(code, record);
  }
  static std::string ErrorCodeName(TErrorCode code) { return cairn::ErrorCodeName(code); }
  static TErrorCode ErrorCodeOf(const std::exception& e) { return cairn::ErrorCodeOf(e); }

  // ---- Hooks (install while stopped; an unset hook selects the built-in) ----
  void SetCompressionHooks(const TCompressionHooks& hooks) { compressionHooks_ = hooks; }
  void SetCryptoHooks(const TCryptoHooks& hooks) { cryptoHooks_ = hooks; }
  void SetTextIndexHooks(const TTextIndexHooks& hooks) { textIndexHooks_ = hooks; }
  void SetCustomFunctionHooks(const TCustomFunctionHooks& hooks) { customFunctionHooks_ = hooks; }
  const TCompressionHooks& CompressionHooks() const { return compressionHooks_; }
  const TCryptoHooks& CryptoHooks() const { return cryptoHooks_; }
  const TTextIndexHooks& TextIndexHooks() const { return textIndexHooks_; }
  const TCustomFunctionHooks& CustomFunctionHooks() const { return customFunctionHooks_; }

  // zlib deflate at |level| / inflate, or the hook. Failures raise
  // CAIRN_COMPRESS / CAIRN_UNCOMPRESS with no names.
  std::string Compress(std::string_view data, int level) const;
  std::string Uncompress(std::string_view data) const;

  // A cipher keyed with the bytes (built-in Blowfish-CBC, or the hook).
  std::unique_ptr<TCryptoContext> CryptoInit(const std::uint8_t* key, std::size_t length) const;
  std::unique_ptr<TCryptoContext> CryptoInit(const TDigest& key) const {
    return CryptoInit(key.data(), key.size());
  }
  static void EncryptBuffer(TCryptoContext& context, std::uint8_t* buffer, std::size_t length) {
    context.EncryptBuffer(buffer, length);
  }
  static void DecryptBuffer(TCryptoContext& context, std::uint8_t* buffer, std::size_t length) {
    context.DecryptBuffer(buffer, length);
  }

  // ---- Open-file registry ----
  // One list of disk files and one of in-memory files, each with its lock.
  TFileRegistry& FileRegistry() { return fileRegistry_; }

  // (The free pool of expression nodes is process-wide, TExpTokenStack; the
  // pool of record bitmaps comes with the bitmap code.)

 private:
  void DestroyAllSessions();

  TEngineSettings settings_;
  std::string signature_;
  TDigest signatureDigest_{};
  bool started_ = false;
  TEngineLimits limits_ = EngineLimitsFor(false);
  std::vector<TCustomFunctionDef> customFunctions_;

  TFileRegistry fileRegistry_;
  std::vector<TLocaleRecord> locales_;

  mutable std::mutex sessionsLock_;  // guards sessions_
  std::vector<std::unique_ptr<TDataSession>> sessions_;

  TCompressionHooks compressionHooks_;
  TCryptoHooks cryptoHooks_;
  TTextIndexHooks textIndexHooks_;
  TCustomFunctionHooks customFunctionHooks_;
};

}  // namespace cairn
