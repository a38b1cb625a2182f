/*
 * Keeps the settings, signature, locales and hooks that the rest of the engine reads, and owns the
 * sessions working on it. Settings and signature are accepted only while stopped; Start then
 * freezes the limits and the custom functions, and Stop drops the functions and the registered
 * files. Sessions are handed out as raw pointers but owned by a list with its own lock, which is
 * held while the list changes and not while a session is destroyed. Compression goes to an
 * installed hook, or to zlib without one.
 */
#include "db/engine/data_engine.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "db/base/compression.h"
#include "db/engine/data_session.h"
#include "db/engine/path_text.h"

namespace cairn {

TDataEngine::TDataEngine() : locales_(BuildLocaleList()) {
  SetEngineSignature(kDefaultEngineSignature);
}

TDataEngine::~TDataEngine() {
  // Sessions go first: their databases close their files through the
  // registry, which must not have freed those files under them.
  DestroyAllSessions();
  Stop();
}

void TDataEngine::SetSettings(const TEngineSettings& settings) {
  if (started_) throw std::logic_error("engine settings change while the engine is started");
  settings_ = settings;
}

void TDataEngine::SetEngineSignature(std::string_view signature) {
  if (started_) throw std::logic_error("engine signature change while the engine is started");
  // The cut comes before the digest, so the digest covers exactly the text kept: of a
  // 300-character signature both use the first 255.
  signature_ = std::string(signature.substr(0, kMaxEngineSignatureLength));
  signatureDigest_ = Md5Digest(signature_);
}

void TDataEngine::Start() {
  if (started_) return;
  std::srand(static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
  std::vector<TCustomFunctionDef> functions;
  // Definitions are fetched into a local vector and counted before any member changes, so a throw
  // here leaves the engine stopped and Start can be called again.
  if (customFunctionHooks_.Definitions) {
    functions = customFunctionHooks_.Definitions(customFunctionHooks_.Context);
    if (functions.size() > kMaxCustomFunctions)
      throw EDatabaseError("Too many custom functions: at most " +
                           std::to_string(kMaxCustomFunctions) + " can be defined");
  }
  limits_ = EngineLimitsFor(settings_.LargeFileSupport);
  customFunctions_ = std::move(functions);
  started_ = true;
}

void TDataEngine::Stop() {
  if (!started_) return;
  customFunctions_.clear();
  fileRegistry_.Clear();
  started_ = false;
}

TEngineLimits TDataEngine::Limits() const {
  return started_ ? limits_ : EngineLimitsFor(settings_.LargeFileSupport);
}

TDataSession* TDataEngine::CreateSession() {
  auto session = std::make_unique<TDataSession>(*this);
  TDataSession* result = session.get();
  std::lock_guard<std::mutex> guard(sessionsLock_);
  sessions_.push_back(std::move(session));
  return result;
}

void TDataEngine::FreeSession(TDataSession* session) {
  // Declared outside the locked block so that it outlives the guard; the session's destructor then
  // runs at return with the list unlocked.
  std::unique_ptr<TDataSession> doomed;
  {
    std::lock_guard<std::mutex> guard(sessionsLock_);
    auto it = std::find_if(sessions_.begin(), sessions_.end(),
                           [&](const auto& s) { return s.get() == session; });
    if (it == sessions_.end()) return;
    doomed = std::move(*it);
    sessions_.erase(it);
  }
  // Destroyed outside the list lock: closing its databases may take a while.
}

std::vector<TDataSession*> TDataEngine::Sessions() const {
  std::lock_guard<std::mutex> guard(sessionsLock_);
  std::vector<TDataSession*> result;
  result.reserve(sessions_.size());
  for (const auto& s : sessions_) result.push_back(s.get());
  return result;
}

void TDataEngine::DestroyAllSessions() {
  std::vector<std::unique_ptr<TDataSession>> doomed;
  {
    std::lock_guard<std::mutex> guard(sessionsLock_);
    // The swap empties the list under the lock, so Sessions no longer returns these pointers while
    // the objects are being destroyed.
    doomed.swap(sessions_);
  }
  // Newest first, the reverse of creation.
  while (!doomed.empty()) doomed.pop_back();
}

TLocaleId TDataEngine::LocaleByName(std::string_view name) const {
  for (const TLocaleRecord& locale : locales_)
    if (SameLocaleName(locale.Name, name)) return locale.Id;
  return kAnsiStandardLocale;
}

const TLocaleRecord& TDataEngine::LocaleById(TLocaleId id) const {
  for (const TLocaleRecord& locale : locales_)
    if (locale.Id == id) return locale;
  // The front record serves as the fallback, so the locale list must have at least one entry.
  return locales_.front();
}

bool TDataEngine::LocaleSupported(TLocaleId id) const {
  if (id == kAnsiStandardLocale) return true;
  return std::any_of(locales_.begin(), locales_.end(),
                     [id](const TLocaleRecord& locale) { return locale.Id == id; });
}

std::string TDataEngine::Compress(std::string_view data, int level) const {
  // The hook reports failure by returning false, which becomes CAIRN_COMPRESS; whatever it had put
  // into the output is dropped with the exception.
  if (!compressionHooks_.Compress) return ZlibCompress(data, level);
  std::string out;
  if (!compressionHooks_.Compress(compressionHooks_.Context,
                                  reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                  level, out))
    cairn::RaiseEngineError(CAIRN_COMPRESS);
  return out;
}

std::string TDataEngine::Uncompress(std::string_view data) const {
  if (!compressionHooks_.Uncompress) return ZlibUncompress(data);
  std::string out;
  if (!compressionHooks_.Uncompress(compressionHooks_.Context,
                                    reinterpret_cast<const std::uint8_t*>(data.data()), data.size(),
                                    out))
    cairn::RaiseEngineError(CAIRN_UNCOMPRESS);
  return out;
}

std::unique_ptr<TCryptoContext> TDataEngine::CryptoInit(const std::uint8_t* key,
                                                        std::size_t length) const {
  return std::make_unique<TCryptoContext>(cryptoHooks_, key, length);
}

}  // namespace cairn
