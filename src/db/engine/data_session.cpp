/*
 * Holds what one session works with: its open databases, its table passwords and its private
 * directory. A database is looked up by kind and normalized directory text, so opening it twice
 * yields one counted object, which goes when its last user closes it. Passwords move between an
 * active and a removed list and are freed only with the session. The mutex covers the database
 * list alone; passwords and settings are used without it and so rely on one thread at a time.
 */
#include "db/engine/data_session.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "db/engine/data_directory.h"
#include "db/engine/data_engine.h"
#include "db/engine/path_text.h"

namespace cairn {
namespace {

std::string SystemTemporaryDirectory() {
  std::error_code error;
  // The error_code overload reports failure here instead of throwing, so a session can be made
  // even when no temporary directory is found.
  std::filesystem::path path = std::filesystem::temp_directory_path(error);
  if (error || path.empty()) return WithTrailingSeparator("/tmp");
  return WithTrailingSeparator(path.string());
}

// A directory text as kept by the engine: trimmed, '/' separators, a
// trailing '/'. A blank text stays empty.
std::string NormalizedDirectory(std::string_view directory) {
  std::string text = TrimBlanks(directory);
  if (text.empty()) return text;
  return WithTrailingSeparator(ToForwardSlashes(text));
}

}  // namespace

// Members are initialized in declaration order: text, digest, cipher. Each step reads the one
// before it, so reordering the fields would break this.
TPassword::TPassword(const TDataEngine& engine, std::string text)
    : text_(std::move(text)), digest_(Md5Digest(text_)), cipher_(engine.CryptoInit(digest_)) {}

TDataSession::TDataSession(TDataEngine& engine)
    : engine_(engine), privateDirectory_(SystemTemporaryDirectory()) {}

TDataSession::~TDataSession() {
  RemoveAllPasswords();
  // RemoveAllPasswords only moves the objects, so clearing the removed list is what frees them.
  removed_.clear();
  std::lock_guard<std::mutex> guard(lock_);
  // Newest first, so later databases go before the ones they may rely on.
  while (!databases_.empty()) databases_.pop_back();
}

std::string TDataSession::PrivateDirectory() const {
  if (privateDirectory_.empty()) return CurrentDirectoryText();
  return privateDirectory_;
}

void TDataSession::SetPrivateDirectory(std::string_view directory) {
  privateDirectory_ = NormalizedDirectory(directory);
}

int TDataSession::ProgressPercentStep() const {
  // The default of 20 steps gives 5 percent; 30 gives 3, and anything above 100 gives 0 by integer
  // division.
  return progressSteps_ == 0 ? 100 : 100 / progressSteps_;
}

TDataDirectory* TDataSession::OpenDatabase(std::string_view databaseName,
                                           std::string_view directory) {
  const bool inMemory = SameText(TrimBlanks(databaseName), kMemoryDatabaseName);
  std::string text = NormalizedDirectory(directory);
  if (!inMemory && text.empty()) text = CurrentDirectoryText();

  std::lock_guard<std::mutex> guard(lock_);
  for (const auto& open : databases_) {
    // The in-memory database and a disk database never share an object,
    // even when their directory texts are alike.
    if (open->InMemory() == inMemory && SameText(TrimBlanks(open->Directory()), text)) {
      open->AddReference();
      return open.get();
    }
  }
  // The directory object opens the database's lock file when a table or a
  // transaction first needs it; making it cannot fail half-way.
  auto created = std::make_unique<TDataDirectory>(*this, databaseName, std::move(text), inMemory);
  databases_.push_back(std::move(created));
  return databases_.back().get();
}

void TDataSession::CloseDatabase(TDataDirectory* directory) {
  // Declared before the guard and so destroyed after it: the directory object closes with the lock
  // already released.
  std::unique_ptr<TDataDirectory> doomed;
  std::lock_guard<std::mutex> guard(lock_);
  auto it = std::find_if(databases_.begin(), databases_.end(),
                         [&](const auto& open) { return open.get() == directory; });
  if (it == databases_.end()) return;
  if ((*it)->ReleaseReference() > 0) return;
  doomed = std::move(*it);
  databases_.erase(it);
}

std::vector<TDataDirectory*> TDataSession::OpenDatabases() const {
  std::lock_guard<std::mutex> guard(lock_);
  std::vector<TDataDirectory*> result;
  for (const auto& open : databases_) result.push_back(open.get());
  return result;
}

void TDataSession::AddPassword(std::string_view text) {
  // Cut first, so that the comparisons here and in RemovePassword and HasPassword work on the same
  // 255 characters that are stored.
  std::string password(text.substr(0, kMaxPasswordLength));
  if (password.empty() || HasPassword(password)) return;
  auto removed = std::find_if(removed_.begin(), removed_.end(),
                              [&](const auto& p) { return p->Text() == password; });
  if (removed != removed_.end()) {
    // The old object returns with its digest and cipher ready made, at the end of the active list
    // and thus last in the order of trial.
    active_.push_back(std::move(*removed));
    removed_.erase(removed);
    return;
  }
  active_.push_back(std::make_unique<TPassword>(engine_, std::move(password)));
}

void TDataSession::RemovePassword(std::string_view text) {
  std::string_view password = text.substr(0, kMaxPasswordLength);
  auto it = std::find_if(active_.begin(), active_.end(),
                         [&](const auto& p) { return p->Text() == password; });
  if (it == active_.end()) return;
  removed_.push_back(std::move(*it));
  active_.erase(it);
}

void TDataSession::RemoveAllPasswords() {
  for (auto& p : active_) removed_.push_back(std::move(p));
  active_.clear();
}

bool TDataSession::HasPassword(std::string_view text) const {
  std::string_view password = text.substr(0, kMaxPasswordLength);
  return std::any_of(active_.begin(), active_.end(),
                     [&](const auto& p) { return p->Text() == password; });
}

void TDataSession::SetPasswordCallback(TPasswordCallback callback, void* context) {
  passwordCallback_ = callback;
  passwordCallbackContext_ = context;
}

bool TDataSession::AskPassword() {
  if (!passwordCallback_ || !passwordCallbackEnabled_) return false;
  return passwordCallback_(passwordCallbackContext_, *this);
}

}  // namespace cairn
