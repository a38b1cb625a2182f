// Digests and the table cipher.
//
// MD5 digests sign files (the engine signature), hash records and key the
// cipher (a password's digest). The cipher is Blowfish in CBC mode with an
// all-zero initial vector; every buffer is enciphered on its own: the
// chaining value goes back to the initial vector after each buffer, whole
// 8-byte blocks are processed and the last len mod 8 bytes stay plain.
#pragma once

#include <nettle/blowfish.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace cairn {

using TDigest = std::array<std::uint8_t, 16>;

TDigest Md5Digest(const void* data, std::size_t length);
inline TDigest Md5Digest(std::string_view text) { return Md5Digest(text.data(), text.size()); }

class TBlowfishCbc {
 public:
  // Keys the cipher with the given bytes (normally a 16-byte digest).
  TBlowfishCbc(const std::uint8_t* key, std::size_t keyLength);
  explicit TBlowfishCbc(const TDigest& key) : TBlowfishCbc(key.data(), key.size()) {}

  void EncryptBuffer(std::uint8_t* buffer, std::size_t length) const;
  void DecryptBuffer(std::uint8_t* buffer, std::size_t length) const;

 private:
  blowfish_ctx ctx_;
};

}  // namespace cairn
