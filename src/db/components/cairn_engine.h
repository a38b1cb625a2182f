// The engine component: the one engine of the process as the application
// sees it.
//
// It holds the engine settings as properties (checking and clamping them),
// owns the engine object TDataEngine, keeps the registry of session
// components and the set of auto-session numbers, and turns its event
// handlers into the engine's hooks.
//
// Instance rule: there is one engine component per process. It is made,
// together with the default session "Default", on first use of
// CairnEngine() (the program's automatic reference). TCairnEngine::Create()
// hands out the same object and counts a second reference (one placed on a
// window); a third fails with "An engine component already exists". Free()
// counts a reference down; the last one deactivates the engine, frees the
// sessions the engine made (the default session), detaches the others and
// destroys the object. At program end the automatic reference is freed.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "db/components/cairn_component.h"
#include "db/engine/data_engine.h"

namespace cairn {

class TCairnSession;

enum TEngineType : std::uint8_t { etLocal = 0, etServer = 1 };

// Custom SQL functions: a name, the field type code (and subtype) of the
// result and of each parameter. Type 0 means "not given".
struct TCairnFunctionParam {
  std::string Name;
  std::uint16_t DataType = 0;
  std::uint16_t SubType = 0;
};

struct TCairnFunction {
  std::string Name;
  std::uint16_t ResultType = 0;
  std::uint16_t ResultSubType = 0;
  std::vector<TCairnFunctionParam> Params;
};

class TCairnFunctions {
 public:
  TCairnFunction& Add(TCairnFunction function);
  const std::vector<TCairnFunction>& Items() const { return items_; }
  std::size_t Count() const { return items_.size(); }
  void Clear() { items_.clear(); }
  // The function of that name (ignoring case); fails with
  // "Function '%s' not found".
  const TCairnFunction& FindFunction(std::string_view name) const;
  // The definitions handed to the engine: names cut to 128 characters.
  // Fails with "No function result type for function '%s'" or "Function
  // parameter data type missing for function '%s'".
  std::vector<TCustomFunctionDef> Definitions() const;

 private:
  std::vector<TCairnFunction> items_;
};

class TCairnEngine : public TCairnComponent {
 public:
  // Counts one more reference to the engine component (made on first use)
  // and returns it; fails with "An engine component already exists" for a
  // third reference.
  static TCairnEngine* Create();
  // Counts a reference down; the last one destroys the component.
  void Free();

  // ---- Properties ----
  bool Active() const { return core_->Started(); }
  // Activation starts the engine object; deactivation deactivates every
  // registered session (last registered first) and stops it.
  void SetActive(bool active);

  std::string EngineVersion() const { return kEngineVersionText; }
  void SetEngineVersion(std::string_view) {}  // read-only: writes are ignored

  TEngineType EngineType() const { return engineType_; }
  // Only etLocal is available; etServer fails with a message saying so.
  void SetEngineType(TEngineType type);

  const std::string& EngineSignature() const { return core_->EngineSignature(); }
  // A value equal to the current one ignoring case is ignored.
  void SetEngineSignature(std::string_view signature);

  const TCairnFunctions& Functions() const { return functions_; }
  void SetFunctions(const TCairnFunctions& functions);

  bool LargeFileSupport() const { return Settings().LargeFileSupport; }
  void SetLargeFileSupport(bool value);

  bool FilterRecordCounts() const { return filterRecordCounts_; }
  void SetFilterRecordCounts(bool value);

  // Buffer limits; values below the minimum become the minimum.
  std::int32_t MaxTableDataBufferSize() const { return Settings().MaxTableDataBufferSize; }
  void SetMaxTableDataBufferSize(std::int32_t value);  // min 8192
  std::int32_t MaxTableDataBufferCount() const { return Settings().MaxTableDataBufferCount; }
  void SetMaxTableDataBufferCount(std::int32_t value);  // min 16
  std::int32_t MaxTableIndexBufferSize() const { return Settings().MaxTableIndexBufferSize; }
  void SetMaxTableIndexBufferSize(std::int32_t value);  // min 32768
  std::int32_t MaxTableIndexBufferCount() const { return Settings().MaxTableIndexBufferCount; }
  void SetMaxTableIndexBufferCount(std::int32_t value);  // min 8
  std::int32_t MaxTableBlobBufferSize() const { return Settings().MaxTableBlobBufferSize; }
  void SetMaxTableBlobBufferSize(std::int32_t value);  // min 8192
  std::int32_t MaxTableBlobBufferCount() const { return Settings().MaxTableBlobBufferCount; }
  void SetMaxTableBlobBufferCount(std::int32_t value);  // min 32

  // File extensions; a value not starting with "." gets one put in front.
  const std::string& TableDataExtension() const { return Settings().TableDataExtension; }
  void SetTableDataExtension(std::string_view value);
  const std::string& TableIndexExtension() const { return Settings().TableIndexExtension; }
  void SetTableIndexExtension(std::string_view value);
  const std::string& TableBlobExtension() const { return Settings().TableBlobExtension; }
  void SetTableBlobExtension(std::string_view value);
  const std::string& TableDataBackupExtension() const {
    return Settings().TableDataBackupExtension;
  }
  void SetTableDataBackupExtension(std::string_view value);
  const std::string& TableIndexBackupExtension() const {
    return Settings().TableIndexBackupExtension;
  }
  void SetTableIndexBackupExtension(std::string_view value);
  const std::string& TableBlobBackupExtension() const {
    return Settings().TableBlobBackupExtension;
  }
  void SetTableBlobBackupExtension(std::string_view value);
  const std::string& TableDataUpgradeExtension() const {
    return Settings().TableDataUpgradeExtension;
  }
  void SetTableDataUpgradeExtension(std::string_view value);
  const std::string& TableIndexUpgradeExtension() const {
    return Settings().TableIndexUpgradeExtension;
  }
  void SetTableIndexUpgradeExtension(std::string_view value);
  const std::string& TableBlobUpgradeExtension() const {
    return Settings().TableBlobUpgradeExtension;
  }
  void SetTableBlobUpgradeExtension(std::string_view value);

  // Percentages; values above 100 are ignored.
  std::uint8_t TableFilterIndexThreshhold() const { return Settings().TableFilterIndexThreshhold; }
  void SetTableFilterIndexThreshhold(std::uint8_t value);
  std::uint8_t TableFilterScanThreshhold() const { return Settings().TableFilterScanThreshhold; }
  void SetTableFilterScanThreshhold(std::uint8_t value);

  std::uint16_t TableReadLockWaitTime() const { return Settings().TableReadLockWaitTime; }
  void SetTableReadLockWaitTime(std::uint16_t value);
  std::uint16_t TableReadLockRetryCount() const { return Settings().TableReadLockRetryCount; }
  void SetTableReadLockRetryCount(std::uint16_t value);
  std::uint16_t TableWriteLockWaitTime() const { return Settings().TableWriteLockWaitTime; }
  void SetTableWriteLockWaitTime(std::uint16_t value);
  std::uint16_t TableWriteLockRetryCount() const { return Settings().TableWriteLockRetryCount; }
  void SetTableWriteLockRetryCount(std::uint16_t value);
  std::uint16_t TableTransLockWaitTime() const { return Settings().TableTransLockWaitTime; }
  void SetTableTransLockWaitTime(std::uint16_t value);
  std::uint16_t TableTransLockRetryCount() const { return Settings().TableTransLockRetryCount; }
  void SetTableTransLockRetryCount(std::uint16_t value);

  // ---- Events: setting a handler installs the engine hook that calls it;
  // clearing it (an empty function) brings the built-in behaviour back. ----
  using TCompressEvent = std::function<bool(const std::string& data, int level, std::string& out)>;
  using TDecompressEvent = std::function<bool(const std::string& data, std::string& out)>;
  using TCryptoInitEvent = std::function<void*(const std::uint8_t* key, std::size_t length)>;
  using TCryptoBlockEvent = std::function<void(void* state, std::uint8_t block[8])>;
  using TCryptoStateEvent = std::function<void(void* state)>;
  using TTextIndexFilterEvent =
      std::function<void(const std::string& table, const std::string& field, std::string& text)>;
  using TTextIndexTokenFilterEvent = std::function<void(
      const std::string& table, const std::string& field, const std::string& word, bool& include)>;
  using TCustomFunctionEvent =
      std::function<bool(const std::string& name, void* arguments, void* result)>;

  void SetOnCompress(TCompressEvent handler);
  void SetOnDecompress(TDecompressEvent handler);
  void SetOnCryptoInit(TCryptoInitEvent handler);
  void SetOnEncryptBlock(TCryptoBlockEvent handler);
  void SetOnDecryptBlock(TCryptoBlockEvent handler);
  void SetOnCryptoReset(TCryptoStateEvent handler);
  // Frees a state made by OnCryptoInit (optional).
  void SetOnCryptoFree(TCryptoStateEvent handler);
  void SetOnTextIndexFilter(TTextIndexFilterEvent handler);
  void SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent handler);
  void SetOnCustomFunction(TCustomFunctionEvent handler);

  // ---- The engine object and the session registry ----
  TDataEngine& Core() { return *core_; }
  const TDataEngine& Core() const { return *core_; }
  // The registered sessions in registration order (a snapshot).
  std::vector<TCairnSession*> Sessions() const;
  // The registered session named so (ignoring case), or nullptr.
  TCairnSession* FindRegisteredSession(std::string_view name) const;

 private:
  friend class TCairnSession;
  friend struct TCairnUnit;
  friend TCairnSession& DefaultSession();
  static constexpr const char* kEngineVersionText = "4.08";

  TCairnEngine();
  ~TCairnEngine() override;

  const TEngineSettings& Settings() const { return core_->Settings(); }
  void CheckInactive() const;
  template <typename F>
  void ChangeSettings(F change);
  void SetExtension(std::string TEngineSettings::*field, std::string_view value);
  void InstallCryptoHooks();
  void InstallCompressionHooks();
  void InstallTextIndexHooks();
  void InstallCustomFunctionHooks();

  void RegisterSession(TCairnSession* session);
  void UnregisterSession(TCairnSession* session);
  int TakeAutoSessionNumber();
  void ReleaseAutoSessionNumber(int number);
  // Deactivates every session, frees those the engine made, detaches the
  // rest and stops the engine object.
  void Shutdown();

  std::unique_ptr<TDataEngine> core_;
  TEngineType engineType_ = etLocal;
  bool filterRecordCounts_ = true;
  TCairnFunctions functions_;

  mutable std::mutex sessionsLock_;  // guards sessions_
  std::vector<TCairnSession*> sessions_;
  std::vector<std::unique_ptr<TCairnSession>> ownSessions_;  // the default session

  std::mutex autoNumbersLock_;  // guards autoNumbers_
  std::set<int> autoNumbers_;

  TCompressEvent onCompress_;
  TDecompressEvent onDecompress_;
  TCryptoInitEvent onCryptoInit_;
  TCryptoBlockEvent onEncryptBlock_;
  TCryptoBlockEvent onDecryptBlock_;
  TCryptoStateEvent onCryptoReset_;
  TCryptoStateEvent onCryptoFree_;
  TTextIndexFilterEvent onTextIndexFilter_;
  TTextIndexTokenFilterEvent onTextIndexTokenFilter_;
  TCustomFunctionEvent onCustomFunction_;
};

// ---- Lookup functions ----

// The engine component (made, with the default session, on first use).
TCairnEngine& CairnEngine();
// The default session "Default".
TCairnSession& DefaultSession();
// Empty name: the default session; else the registered session with that
// name (ignoring case), or nullptr.
TCairnSession* FindSession(std::string_view name);
// As FindSession, but fails with "Session name '%s' is not valid".
TCairnSession& SessionByName(std::string_view name);

}  // namespace cairn
