// A cipher set up for one key: either the built-in Blowfish-CBC or the state
// that an installed encryption hook made. Buffers are processed in whole
// 8-byte blocks (the last length mod 8 bytes stay as they are) and every
// buffer starts from the key's initial chaining value.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "db/base/crypto.h"
#include "db/base/engine_hooks.h"

namespace cairn {

class TCryptoContext {
 public:
  // Keys a cipher through |hooks| when they are in use, else the built-in
  // one. A hook that cannot make a state raises EDatabaseError.
  TCryptoContext(const TCryptoHooks& hooks, const std::uint8_t* key, std::size_t keyLength);
  ~TCryptoContext();
  TCryptoContext(const TCryptoContext&) = delete;
  TCryptoContext& operator=(const TCryptoContext&) = delete;

  void EncryptBuffer(std::uint8_t* buffer, std::size_t length);
  void DecryptBuffer(std::uint8_t* buffer, std::size_t length);

 private:
  TCryptoHooks hooks_;                     // copied: the state belongs to them
  void* state_ = nullptr;                  // the hook's state, when hooks_ are in use
  std::unique_ptr<TBlowfishCbc> builtIn_;  // otherwise the built-in cipher
};

}  // namespace cairn
