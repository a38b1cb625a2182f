/*
 * Routes buffers to one of two ciphers chosen in the constructor: builtIn_ is set when the hooks
 * are not in use, otherwise state_ is, and the buffer methods branch on builtIn_.
 */
#include "db/base/crypto_context.h"

#include "db/base/errors.h"

namespace cairn {

TCryptoContext::TCryptoContext(const TCryptoHooks& hooks, const std::uint8_t* key,
                               std::size_t keyLength)
    : hooks_(hooks) {
  if (!hooks_.InUse()) {
    hooks_ = TCryptoHooks{};
    builtIn_ = std::make_unique<TBlowfishCbc>(key, keyLength);
    return;
  }
  state_ = hooks_.Init(hooks_.Context, key, keyLength);
  // The destructor does not run after a throw here, but there is no state to free.
  if (!state_) throw EDatabaseError("The encryption hook could not set up a cipher for the key");
}

TCryptoContext::~TCryptoContext() {
  if (state_ && hooks_.Free) hooks_.Free(hooks_.Context, state_);
}

void TCryptoContext::EncryptBuffer(std::uint8_t* buffer, std::size_t length) {
  if (builtIn_) {
    builtIn_->EncryptBuffer(buffer, length);
    return;
  }
  // The bound admits whole blocks only: length 20 handles offsets 0 and 8 and leaves bytes 16 to
  // 19.
  for (std::size_t i = 0; i + 8 <= length; i += 8)
    hooks_.EncryptBlock(hooks_.Context, state_, buffer + i);
  if (hooks_.Reset) hooks_.Reset(hooks_.Context, state_);
}

void TCryptoContext::DecryptBuffer(std::uint8_t* buffer, std::size_t length) {
  if (builtIn_) {
    builtIn_->DecryptBuffer(buffer, length);
    return;
  }
  for (std::size_t i = 0; i + 8 <= length; i += 8)
    hooks_.DecryptBlock(hooks_.Context, state_, buffer + i);
  if (hooks_.Reset) hooks_.Reset(hooks_.Context, state_);
}

}  // namespace cairn
