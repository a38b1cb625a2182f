/*
 * Wraps nettle's MD5 and Blowfish: the constructor sets up the key schedule once, and the const
 * buffer methods then work in place, each call independent of the others.
 */
#include "db/base/crypto.h"

#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <algorithm>
#include <stdexcept>

namespace cairn {

TDigest Md5Digest(const void* data, std::size_t length) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, length, static_cast<const std::uint8_t*>(data));
  TDigest digest;
  md5_digest(&ctx, digest.size(), digest.data());
  return digest;
}

TBlowfishCbc::TBlowfishCbc(const std::uint8_t* key, std::size_t keyLength) {
  if (keyLength < BLOWFISH_MIN_KEY_SIZE || keyLength > BLOWFISH_MAX_KEY_SIZE)
    throw std::invalid_argument("Blowfish keys are 8 to 56 bytes long");
  // A weak key still sets the key schedule up; stored tables cannot choose
  // their keys, so the weak-key result is not acted on.
  (void)blowfish_set_key(&ctx_, keyLength, key);
}

void TBlowfishCbc::EncryptBuffer(std::uint8_t* buffer, std::size_t length) const {
  // Rounds down to whole blocks: a length of 21 gives 16, and the last 5 bytes are not touched.
  std::size_t whole = length - length % BLOWFISH_BLOCK_SIZE;
  if (whole == 0) return;
  // cbc_encrypt overwrites iv with the last cipher block, so a fresh local array per call keeps
  // one buffer from affecting the next. DecryptBuffer has to start from the same value.
  std::uint8_t iv[BLOWFISH_BLOCK_SIZE] = {};
  cbc_encrypt(&ctx_, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), BLOWFISH_BLOCK_SIZE,
              iv, whole, buffer, buffer);
}

void TBlowfishCbc::DecryptBuffer(std::uint8_t* buffer, std::size_t length) const {
  std::size_t whole = length - length % BLOWFISH_BLOCK_SIZE;
  if (whole == 0) return;
  std::uint8_t iv[BLOWFISH_BLOCK_SIZE] = {};
  cbc_decrypt(&ctx_, reinterpret_cast<nettle_cipher_func*>(blowfish_decrypt), BLOWFISH_BLOCK_SIZE,
              iv, whole, buffer, buffer);
}

}  // namespace cairn
