#include "db/storage/data_password.h"

#include <cstring>

namespace cairn {

TDataPassword::TDataPassword(std::string text) : text_(std::move(text)) {
  if (text_.size() > kMaxLength) text_.resize(kMaxLength);
  digest_ = Md5Digest(text_);
  cipher_ = std::make_shared<TBlowfishBufferCipher>(digest_);
}

TDataPassword::TDataPassword(std::string text, std::shared_ptr<const TBufferCipher> cipher)
    : text_(std::move(text)), cipher_(std::move(cipher)) {
  if (text_.size() > kMaxLength) text_.resize(kMaxLength);
  digest_ = Md5Digest(text_);
}

TDigest TDataPassword::Check() const {
  TDigest check = digest_;
  cipher_->EncryptBuffer(check.data(), check.size());
  return check;
}

bool TDataPassword::Matches(const std::uint8_t* storedCheck) const {
  TDigest plain;
  std::memcpy(plain.data(), storedCheck, plain.size());
  cipher_->DecryptBuffer(plain.data(), plain.size());
  return plain == digest_;
}

std::shared_ptr<const TDataPassword> FindTablePassword(TPasswordSource* source,
                                                       const std::uint8_t* storedCheck) {
  if (source == nullptr) return nullptr;
  for (;;) {
    for (const auto& p : source->Passwords())
      if (p && p->Matches(storedCheck)) return p;
    if (!source->RequestPassword()) return nullptr;
  }
}

bool ValidNewPassword(const std::string& text) {
  std::size_t b = text.find_first_not_of(' ');
  if (b == std::string::npos) return false;
  std::size_t e = text.find_last_not_of(' ');
  // Spaces inside the text count: "  ab c " has b = 2 and e = 5, so n is 4.
  std::size_t n = e - b + 1;
  return n >= 1 && n <= 128;
}

void CheckNewPassword(const std::string& text, const TErrorContext& context) {
  if (!ValidNewPassword(text)) RaiseEngineError(CAIRN_INVALIDPASSWORD, context);
}

std::shared_ptr<const TDataPassword> SessionPassword(TPasswordSource* source,
                                                     const std::string& text) {
  if (source == nullptr) return nullptr;
  for (;;) {
    // Fetched afresh each round, since a successful RequestPassword may have added the wanted
    // entry.
    for (const auto& p : source->Passwords())
      if (p && p->Text() == text) return p;
    if (!source->RequestPassword()) return nullptr;
  }
}

}  // namespace cairn
