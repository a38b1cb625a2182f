/*
 * Keeps one engine component for the process, made together with its default session on first use
 * and destroyed when its reference count reaches zero. Callers reach it through CairnEngine or a
 * session lookup, and setting changes go through a copy of the core's settings while the engine is
 * inactive. Event setters store a handler and then hand the core a fresh hook table whose context
 * pointer leads back to this component. Sessions register here, and stopping walks that registry
 * backwards so that sessions close before the core stops. The unit, the session registry and the
 * automatic numbers each have their own lock.
 */
#include "db/components/cairn_engine.h"

#include <algorithm>

#include "db/components/cairn_messages.h"
#include "db/components/cairn_session.h"
#include "db/engine/path_text.h"

namespace cairn {

// ---- The unit: the engine component and the default session ----

// Holds the process's engine component and its reference count. The first
// use makes the engine component and the default session; the end of the
// program frees the automatic reference.
struct TCairnUnit {
  // Guards engine and references. Recursive: making the default session
  // registers it with the engine being made.
  std::recursive_mutex lock;
  // Null before the first use and again once the last reference is gone; a later call to Engine
  // then makes a new component.
  TCairnEngine* engine = nullptr;
  // Stays between 0 and 2: one automatic reference from Engine and at most one more from Create.
  int references = 0;

  // A local static is constructed once even when several threads arrive together, and its
  // destructor runs at program exit.
  static TCairnUnit& Get() {
    static TCairnUnit unit;
    return unit;
  }

  // Drops the automatic reference. With a count of 1 the engine is destroyed; with 2, because a
  // Create is still outstanding, the count falls to 1 and the component is left to its holder.
  ~TCairnUnit() {
    TCairnEngine* doomed = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(lock);
      if (engine && --references == 0) {
        doomed = engine;
        engine = nullptr;
      }
    }
    // Runs after the guard has ended, so closing sessions does not hold the unit's lock, and the
    // pointer is already null, so nobody can be given the component being destroyed.
    if (doomed) {
      doomed->Shutdown();
      delete doomed;
    }
  }

  // The engine component, made with the default session when there is none.
  TCairnEngine& Engine() {
    std::lock_guard<std::recursive_mutex> guard(lock);
    if (!engine) {
      // The pointer must be stored before the session is made. Registering the session can come
      // back into Engine on this thread, and finding null there would start building a second
      // engine.
      engine = new TCairnEngine();
      references = 1;
      auto session = std::make_unique<TCairnSession>(nullptr);
      session->SetSessionName(kDefaultSessionName);
      // The engine owns this session, and DefaultSession relies on it being the first element.
      engine->ownSessions_.push_back(std::move(session));
    }
    return *engine;
  }
};

TCairnEngine& CairnEngine() {
  return TCairnUnit::Get().Engine();
}

TCairnSession& DefaultSession() {
  TCairnEngine& engine = CairnEngine();
  // The default session is the one the engine made; it stays registered
  // for the life of the engine component.
  return *engine.ownSessions_.front();
}

// An empty name means the default session and may create the engine; another name gives nullptr
// when no registered session matches.
TCairnSession* FindSession(std::string_view name) {
  if (name.empty()) return &DefaultSession();
  return CairnEngine().FindRegisteredSession(name);
}

// For callers that need a session: an unknown name raises an error instead of returning null. An
// empty name cannot fail the lookup, since FindSession falls back on the default session.
TCairnSession& SessionByName(std::string_view name) {
  TCairnSession* session = FindSession(name);
  if (!session) RaiseDatabaseError(SSessionNameInvalid, name);
  return *session;
}

// Makes no second component but takes a second reference to the shared one. The count goes from 1
// to 2; another Create then raises SEngineExists until Free has brought it back to 1.
TCairnEngine* TCairnEngine::Create() {
  TCairnEngine& engine = CairnEngine();
  TCairnUnit& unit = TCairnUnit::Get();
  std::lock_guard<std::recursive_mutex> guard(unit.lock);
  if (unit.references >= 2) RaiseDatabaseError(SEngineExists);
  ++unit.references;
  return &engine;
}

// Gives back one reference. From 2 the count drops to 1 and the component lives on; from 1 it
// drops to 0 and the component deletes itself, so the caller must not use the pointer afterwards.
void TCairnEngine::Free() {
  TCairnUnit& unit = TCairnUnit::Get();
  {
    std::lock_guard<std::recursive_mutex> guard(unit.lock);
    // The identity test comes first, so a component that is not the current one leaves the count
    // untouched.
    if (unit.engine != this || --unit.references > 0) return;
    unit.engine = nullptr;
  }
  Shutdown();
  delete this;
}

// ---- Functions ----

TCairnFunction& TCairnFunctions::Add(TCairnFunction function) {
  items_.push_back(std::move(function));
  // Refers to the stored entry, not to the argument, so changes made through it reach the
  // collection.
  return items_.back();
}

// Returns the first match when names repeat, and raises an error instead of returning when there
// is none.
const TCairnFunction& TCairnFunctions::FindFunction(std::string_view name) const {
  for (const TCairnFunction& f : items_)
    if (SameText(f.Name, name)) return f;
  RaiseDatabaseError(SFunctionNotFound, name);
}

// Converts the collection to the core's form. Types are checked here and not in Add, so an entry
// may be completed after it is added; one entry with a type of 0 makes the whole conversion fail.
std::vector<TCustomFunctionDef> TCairnFunctions::Definitions() const {
  std::vector<TCustomFunctionDef> result;
  for (const TCairnFunction& f : items_) {
    if (f.ResultType == 0) RaiseDatabaseError(SNoFunctionResultType, f.Name);
    TCustomFunctionDef def;
    // Longer names are cut to the core's limit, while the error messages keep the full name.
    def.Name = f.Name.substr(0, kMaxCustomFunctionNameLength);
    def.ResultType = f.ResultType;
    def.ResultSubType = f.ResultSubType;
    for (const TCairnFunctionParam& p : f.Params) {
      if (p.DataType == 0) RaiseDatabaseError(SFunctionParamTypeMissing, f.Name);
      def.Params.push_back(TCustomFunctionParam{p.DataType, p.SubType});
    }
    result.push_back(std::move(def));
  }
  return result;
}

// ---- Engine component ----

TCairnEngine::TCairnEngine() : core_(std::make_unique<TDataEngine>()) {
  // Needed even without a handler, because the core gets the function definitions through this
  // table.
  InstallCustomFunctionHooks();
}

TCairnEngine::~TCairnEngine() = default;

// Must run before the component is deleted, as the destructor does none of this. Foreign sessions
// are closed and detached first; owned ones are then destroyed from the back, so the default
// session goes last, while the registry still exists.
void TCairnEngine::Shutdown() {
  SetActive(false);
  // A copy, because UnregisterSession changes the registry during the loop.
  std::vector<TCairnSession*> registered = Sessions();
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) {
    TCairnSession* session = *it;
    bool own = std::any_of(ownSessions_.begin(), ownSessions_.end(),
                           [&](const auto& s) { return s.get() == session; });
    if (own) continue;
    // Sessions held by other objects are left to them, without an engine.
    session->SetActive(false);
    // Unregistering and clearing the back pointer leave neither side pointing at the other once
    // the engine is deleted.
    UnregisterSession(session);
    session->engine_ = nullptr;
  }
  while (!ownSessions_.empty()) ownSessions_.pop_back();
}

void TCairnEngine::CheckInactive() const {
  if (Active()) RaiseDatabaseError(SEngineActive);
}

// Starting touches the core alone and activates no session. Stopping closes the sessions, latest
// registered first, and then the core they work on.
void TCairnEngine::SetActive(bool active) {
  if (active == Active()) return;
  if (active) {
    core_->Start();
    return;
  }
  // Walking a copy means the registry's lock is not held while sessions close; that mutex is not
  // recursive, so a registry call made from there would otherwise deadlock.
  std::vector<TCairnSession*> registered = Sessions();
  for (auto it = registered.rbegin(); it != registered.rend(); ++it) (*it)->SetActive(false);
  core_->Stop();
}

void TCairnEngine::SetEngineType(TEngineType type) {
  CheckInactive();
  // The server type is refused before anything is stored, so the previous type stays in force.
  if (type == etServer) RaiseDatabaseError(SServerEngineUnavailable);
  engineType_ = type;
}

void TCairnEngine::SetEngineSignature(std::string_view signature) {
  CheckInactive();
  if (SameText(signature, core_->EngineSignature())) return;
  core_->SetEngineSignature(signature);
}

void TCairnEngine::SetFunctions(const TCairnFunctions& functions) {
  CheckInactive();
  // Stored as a copy, so later changes to the caller's collection have no effect. The hooks need
  // no reinstalling, because they read this member when called.
  functions_ = functions;
}

void TCairnEngine::SetFilterRecordCounts(bool value) {
  CheckInactive();
  filterRecordCounts_ = value;
}

// Changes a copy and hands the whole set back, so the fields that the callback leaves alone keep
// their values.
template <typename F>
void TCairnEngine::ChangeSettings(F change) {
  CheckInactive();
  TEngineSettings settings = core_->Settings();
  change(settings);
  core_->SetSettings(settings);
}

void TCairnEngine::SetLargeFileSupport(bool value) {
  ChangeSettings([&](TEngineSettings& s) { s.LargeFileSupport = value; });
}

// Values below the minimum are raised to it without an error: 4096, 0 and negative values become
// 8192, while 16384 is kept. The other buffer setters do the same with their own minimums.
void TCairnEngine::SetMaxTableDataBufferSize(std::int32_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.MaxTableDataBufferSize = std::max(value, 8192); });
}
void TCairnEngine::SetMaxTableDataBufferCount(std::int32_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.MaxTableDataBufferCount = std::max(value, 16); });
}
void TCairnEngine::SetMaxTableIndexBufferSize(std::int32_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.MaxTableIndexBufferSize = std::max(value, 32768); });
}
void TCairnEngine::SetMaxTableIndexBufferCount(std::int32_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.MaxTableIndexBufferCount = std::max(value, 8); });
}
void TCairnEngine::SetMaxTableBlobBufferSize(std::int32_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.MaxTableBlobBufferSize = std::max(value, 8192); });
}
void TCairnEngine::SetMaxTableBlobBufferCount(std::int32_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.MaxTableBlobBufferCount = std::max(value, 32); });
}

// The member pointer picks which extension to set. A missing dot is added: "abc" becomes ".abc",
// ".abc" stays as it is, and an empty value becomes a lone dot.
void TCairnEngine::SetExtension(std::string TEngineSettings::*field, std::string_view value) {
  ChangeSettings([&](TEngineSettings& s) {
    // Built by appending: g++ 12 at -O2 warns falsely (-Wrestrict) on insert.
    std::string extension;
    if (value.empty() || value.front() != '.') extension = ".";
    extension.append(value);
    s.*field = extension;
  });
}

void TCairnEngine::SetTableDataExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableDataExtension, v);
}
void TCairnEngine::SetTableIndexExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableIndexExtension, v);
}
void TCairnEngine::SetTableBlobExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableBlobExtension, v);
}
void TCairnEngine::SetTableDataBackupExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableDataBackupExtension, v);
}
void TCairnEngine::SetTableIndexBackupExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableIndexBackupExtension, v);
}
void TCairnEngine::SetTableBlobBackupExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableBlobBackupExtension, v);
}
void TCairnEngine::SetTableDataUpgradeExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableDataUpgradeExtension, v);
}
void TCairnEngine::SetTableIndexUpgradeExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableIndexUpgradeExtension, v);
}
void TCairnEngine::SetTableBlobUpgradeExtension(std::string_view v) {
  SetExtension(&TEngineSettings::TableBlobUpgradeExtension, v);
}

// 100 is accepted; 101 and above are ignored without an error and the old value stays. The
// explicit check comes first so that an active engine raises an error even for a value that would
// be ignored.
void TCairnEngine::SetTableFilterIndexThreshhold(std::uint8_t value) {
  CheckInactive();
  if (value > 100) return;
  ChangeSettings([&](TEngineSettings& s) { s.TableFilterIndexThreshhold = value; });
}
void TCairnEngine::SetTableFilterScanThreshhold(std::uint8_t value) {
  CheckInactive();
  if (value > 100) return;
  ChangeSettings([&](TEngineSettings& s) { s.TableFilterScanThreshhold = value; });
}

// The lock wait times and retry counts are passed on as given, with no minimum, so 0 is accepted.
void TCairnEngine::SetTableReadLockWaitTime(std::uint16_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.TableReadLockWaitTime = value; });
}
void TCairnEngine::SetTableReadLockRetryCount(std::uint16_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.TableReadLockRetryCount = value; });
}
void TCairnEngine::SetTableWriteLockWaitTime(std::uint16_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.TableWriteLockWaitTime = value; });
}
void TCairnEngine::SetTableWriteLockRetryCount(std::uint16_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.TableWriteLockRetryCount = value; });
}
void TCairnEngine::SetTableTransLockWaitTime(std::uint16_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.TableTransLockWaitTime = value; });
}
void TCairnEngine::SetTableTransLockRetryCount(std::uint16_t value) {
  ChangeSettings([&](TEngineSettings& s) { s.TableTransLockRetryCount = value; });
}

// ---- Events and hooks ----

void TCairnEngine::InstallCompressionHooks() {
  // Starts from an empty table each time, so clearing a handler also removes its entry. The
  // lambdas capture nothing and find the component through the context pointer.
  TCompressionHooks hooks;
  hooks.Context = this;
  if (onCompress_)
    hooks.Compress = [](void* c, const std::uint8_t* data, std::size_t length, int level,
                        std::string& out) {
      // An exception from the handler is turned into false here and does not travel into the core.
      try {
        std::string in(reinterpret_cast<const char*>(data), length);
        return static_cast<TCairnEngine*>(c)->onCompress_(in, level, out);
      } catch (...) {
        return false;
      }
    };
  if (onDecompress_)
    hooks.Uncompress = [](void* c, const std::uint8_t* data, std::size_t length, std::string& out) {
      try {
        std::string in(reinterpret_cast<const char*>(data), length);
        return static_cast<TCairnEngine*>(c)->onDecompress_(in, out);
      } catch (...) {
        return false;
      }
    };
  core_->SetCompressionHooks(hooks);
}

void TCairnEngine::InstallCryptoHooks() {
  TCryptoHooks hooks;
  hooks.Context = this;
  if (onCryptoInit_)
    hooks.Init = [](void* c, const std::uint8_t* key, std::size_t length) -> void* {
      try {
        return static_cast<TCairnEngine*>(c)->onCryptoInit_(key, length);
      } catch (...) {
        return nullptr;
      }
    };
  // Despite the array notation, block is a pointer, so the handler gets the core's own eight bytes
  // and not a copy.
  if (onEncryptBlock_)
    hooks.EncryptBlock = [](void* c, void* state, std::uint8_t block[8]) {
      static_cast<TCairnEngine*>(c)->onEncryptBlock_(state, block);
    };
  if (onDecryptBlock_)
    hooks.DecryptBlock = [](void* c, void* state, std::uint8_t block[8]) {
      static_cast<TCairnEngine*>(c)->onDecryptBlock_(state, block);
    };
  if (onCryptoReset_)
    hooks.Reset = [](void* c, void* state) {
      static_cast<TCairnEngine*>(c)->onCryptoReset_(state);
    };
  if (onCryptoFree_)
    hooks.Free = [](void* c, void* state) { static_cast<TCairnEngine*>(c)->onCryptoFree_(state); };
  core_->SetCryptoHooks(hooks);
}

// The text and the include flag are handed on by reference, so what a handler writes to them can
// reach the core.
void TCairnEngine::InstallTextIndexHooks() {
  TTextIndexHooks hooks;
  hooks.Context = this;
  if (onTextIndexFilter_)
    hooks.Filter = [](void* c, const std::string& table, const std::string& field,
                      std::string& text) {
      static_cast<TCairnEngine*>(c)->onTextIndexFilter_(table, field, text);
    };
  if (onTextIndexTokenFilter_)
    hooks.TokenFilter = [](void* c, const std::string& table, const std::string& field,
                           const std::string& word, bool& include) {
      static_cast<TCairnEngine*>(c)->onTextIndexTokenFilter_(table, field, word, include);
    };
  core_->SetTextIndexHooks(hooks);
}

void TCairnEngine::InstallCustomFunctionHooks() {
  TCustomFunctionHooks hooks;
  hooks.Context = this;
  // The definitions are always those of the Functions collection.
  hooks.Definitions = [](void* c) {
    return static_cast<TCairnEngine*>(c)->functions_.Definitions();
  };
  // Set only with a handler, whereas the definitions above are supplied in either case.
  if (onCustomFunction_)
    hooks.Compute = [](void* c, const std::string& name, void* arguments, void* result) {
      return static_cast<TCairnEngine*>(c)->onCustomFunction_(name, arguments, result);
    };
  core_->SetCustomFunctionHooks(hooks);
}

// In this and the setters below, the handler is stored before the table is rebuilt, since the
// rebuild looks at the stored members to decide which entries to fill.
void TCairnEngine::SetOnCompress(TCompressEvent h) {
  onCompress_ = std::move(h);
  InstallCompressionHooks();
}
void TCairnEngine::SetOnDecompress(TDecompressEvent h) {
  onDecompress_ = std::move(h);
  InstallCompressionHooks();
}
void TCairnEngine::SetOnCryptoInit(TCryptoInitEvent h) {
  onCryptoInit_ = std::move(h);
  InstallCryptoHooks();
}
void TCairnEngine::SetOnEncryptBlock(TCryptoBlockEvent h) {
  onEncryptBlock_ = std::move(h);
  InstallCryptoHooks();
}
void TCairnEngine::SetOnDecryptBlock(TCryptoBlockEvent h) {
  onDecryptBlock_ = std::move(h);
  InstallCryptoHooks();
}
void TCairnEngine::SetOnCryptoReset(TCryptoStateEvent h) {
  onCryptoReset_ = std::move(h);
  InstallCryptoHooks();
}
void TCairnEngine::SetOnCryptoFree(TCryptoStateEvent h) {
  onCryptoFree_ = std::move(h);
  InstallCryptoHooks();
}
void TCairnEngine::SetOnTextIndexFilter(TTextIndexFilterEvent h) {
  onTextIndexFilter_ = std::move(h);
  InstallTextIndexHooks();
}
void TCairnEngine::SetOnTextIndexTokenFilter(TTextIndexTokenFilterEvent h) {
  onTextIndexTokenFilter_ = std::move(h);
  InstallTextIndexHooks();
}
void TCairnEngine::SetOnCustomFunction(TCustomFunctionEvent h) {
  onCustomFunction_ = std::move(h);
  InstallCustomFunctionHooks();
}

// ---- Session registry ----

std::vector<TCairnSession*> TCairnEngine::Sessions() const {
  // The lock covers the copying alone. The pointers own nothing, so a session must outlive the use
  // made of the list.
  std::lock_guard<std::mutex> guard(sessionsLock_);
  return sessions_;
}

// SessionName is called with the lock held, so it must not call back into the registry.
TCairnSession* TCairnEngine::FindRegisteredSession(std::string_view name) const {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  for (TCairnSession* session : sessions_)
    if (SameText(session->SessionName(), name)) return session;
  return nullptr;
}

void TCairnEngine::RegisterSession(TCairnSession* session) {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  // Appended without a duplicate check; this order decides the closing order later.
  sessions_.push_back(session);
}

void TCairnEngine::UnregisterSession(TCairnSession* session) {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  // Removes every entry for this session and does nothing when it is not registered.
  sessions_.erase(std::remove(sessions_.begin(), sessions_.end(), session), sessions_.end());
}

// Hands out the lowest free number: with 0, 1 and 3 taken it returns 2. Search and insertion share
// one lock, so two threads cannot get the same number.
int TCairnEngine::TakeAutoSessionNumber() {
  std::lock_guard<std::mutex> guard(autoNumbersLock_);
  int n = 0;
  while (autoNumbers_.count(n)) ++n;
  autoNumbers_.insert(n);
  return n;
}

void TCairnEngine::ReleaseAutoSessionNumber(int number) {
  std::lock_guard<std::mutex> guard(autoNumbersLock_);
  // The number can be handed out again at once; releasing one that is not taken changes nothing.
  autoNumbers_.erase(number);
}

}  // namespace cairn
