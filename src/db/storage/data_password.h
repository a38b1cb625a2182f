// Table passwords and the table cipher. A password holds its text, the MD5
// digest of the text and a cipher keyed with that digest; the data, index
// and BLOB files of an encrypted table encipher each buffer on its own with
// it. The cipher is replaceable (the engine's cipher hooks).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "db/base/crypto.h"
#include "db/base/errors.h"

namespace cairn {

// Enciphers or deciphers one buffer: whole 8-byte blocks in CBC mode from an
// all-zero vector; a tail shorter than 8 bytes stays plain.
class TBufferCipher {
 public:
  virtual ~TBufferCipher() = default;
  virtual void EncryptBuffer(std::uint8_t* buffer, std::size_t length) const = 0;
  virtual void DecryptBuffer(std::uint8_t* buffer, std::size_t length) const = 0;
};

class TBlowfishBufferCipher : public TBufferCipher {
 public:
  explicit TBlowfishBufferCipher(const TDigest& key) : cipher_(key) {}
  void EncryptBuffer(std::uint8_t* buffer, std::size_t length) const override {
    cipher_.EncryptBuffer(buffer, length);
  }
  void DecryptBuffer(std::uint8_t* buffer, std::size_t length) const override {
    cipher_.DecryptBuffer(buffer, length);
  }

 private:
  TBlowfishCbc cipher_;
};

class TDataPassword {
 public:
  static constexpr std::size_t kMaxLength = 255;

  // Keys the built-in cipher with the digest of the text (cut to 255).
  explicit TDataPassword(std::string text);
  // With a cipher made elsewhere (the engine's cipher hooks).
  TDataPassword(std::string text, std::shared_ptr<const TBufferCipher> cipher);

  const std::string& Text() const { return text_; }
  const TDigest& Digest() const { return digest_; }
  const TBufferCipher& Cipher() const { return *cipher_; }

  // The 16-byte check stored in an encrypted table's header: the digest
  // enciphered with the password.
  TDigest Check() const;
  // Whether a stored check was made with this password.
  bool Matches(const std::uint8_t* storedCheck) const;

 private:
  std::string text_;
  TDigest digest_;
  std::shared_ptr<const TBufferCipher> cipher_;
};

// The passwords a session holds, and its way to ask the user for another.
class TPasswordSource {
 public:
  virtual ~TPasswordSource() = default;
  virtual std::vector<std::shared_ptr<const TDataPassword>> Passwords() const = 0;
  // Asks for a new password (the session's password request). True when one
  // was added, false when the user gave up.
  virtual bool RequestPassword() = 0;
};

// The first of the source's passwords whose check matches the stored check
// of an encrypted table, asking the source for another as long as it adds
// one; null when none opens the table (or `source` is null).
std::shared_ptr<const TDataPassword> FindTablePassword(TPasswordSource* source,
                                                       const std::uint8_t* storedCheck);

// A fixed list of passwords that never asks (tests, tools).
class TPasswordList : public TPasswordSource {
 public:
  void Add(const std::string& text) { list_.push_back(std::make_shared<TDataPassword>(text)); }
  std::vector<std::shared_ptr<const TDataPassword>> Passwords() const override { return list_; }
  bool RequestPassword() override { return false; }

 private:
  std::vector<std::shared_ptr<const TDataPassword>> list_;
};

// A password for a new encrypted table: trimmed, 1 to 128 characters.
bool ValidNewPassword(const std::string& text);
// Raises CAIRN_INVALIDPASSWORD (with the context) unless ValidNewPassword.
void CheckNewPassword(const std::string& text, const TErrorContext& context);

// The session's password with exactly this text for a new encrypted table:
// looked up among the passwords the session holds, asking the session again
// while it supplies new ones. Null when the session gives up.
std::shared_ptr<const TDataPassword> SessionPassword(TPasswordSource* source,
                                                     const std::string& text);

}  // namespace cairn
