// Hook points of the engine object. Each hook is a plain callback with a
// context pointer that the installer chooses (the engine component passes
// itself). A hook whose callbacks are unset selects the engine's built-in
// behaviour: zlib for compression, Blowfish-CBC keyed with the given bytes
// for encryption, no filtering of text-index words and no custom functions.
//
// Callbacks must not throw across the engine; they report failure through
// their result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace cairn {

// Compression of BLOB values. Returns false on failure, which the engine
// raises as CAIRN_COMPRESS / CAIRN_UNCOMPRESS.
struct TCompressionHooks {
  void* Context = nullptr;
  bool (*Compress)(void* context, const std::uint8_t* data, std::size_t length, int level,
                   std::string& out) = nullptr;
  bool (*Uncompress)(void* context, const std::uint8_t* data, std::size_t length,
                     std::string& out) = nullptr;
};

// A block cipher working on 8-byte blocks. Init returns the cipher state for
// a key (nullptr on failure); the engine calls Free for every state that
// Init returned (Free may be left unset when states need no freeing).
// Reset brings a state back to its starting chaining value; the engine calls
// it after every buffer, so each buffer is enciphered on its own.
// The hook is in use only when Init, EncryptBlock and DecryptBlock are set.
struct TCryptoHooks {
  void* Context = nullptr;
  void* (*Init)(void* context, const std::uint8_t* key, std::size_t keyLength) = nullptr;
  void (*EncryptBlock)(void* context, void* state, std::uint8_t block[8]) = nullptr;
  void (*DecryptBlock)(void* context, void* state, std::uint8_t block[8]) = nullptr;
  void (*Reset)(void* context, void* state) = nullptr;
  void (*Free)(void* context, void* state) = nullptr;

  bool InUse() const { return Init && EncryptBlock && DecryptBlock; }
};

// Filters of the full-text index. The word filter may rewrite the text of a
// field before it is split into words; the token filter may drop a word.
struct TTextIndexHooks {
  void* Context = nullptr;
  void (*Filter)(void* context, const std::string& tableName, const std::string& fieldName,
                 std::string& text) = nullptr;
  void (*TokenFilter)(void* context, const std::string& tableName, const std::string& fieldName,
                      const std::string& word, bool& include) = nullptr;
};

// Definition of a custom SQL function: field type codes (and subtypes) of
// the result and of each parameter.
struct TCustomFunctionParam {
  std::uint16_t DataType = 0;
  std::uint16_t SubType = 0;
};

struct TCustomFunctionDef {
  std::string Name;  // at most 128 characters
  std::uint16_t ResultType = 0;
  std::uint16_t ResultSubType = 0;
  std::vector<TCustomFunctionParam> Params;
};

constexpr std::size_t kMaxCustomFunctions = 1023;
constexpr std::size_t kMaxCustomFunctionNameLength = 128;

// Custom SQL functions. Definitions is asked once when the engine starts;
// it may throw (a definition without a result type), and the start fails
// with that error.
// Compute receives the function's name and the SQL layer's argument and
// result objects, which the expression code defines; it returns false when
// it cannot compute the result.
struct TCustomFunctionHooks {
  void* Context = nullptr;
  std::vector<TCustomFunctionDef> (*Definitions)(void* context) = nullptr;
  bool (*Compute)(void* context, const std::string& name, void* arguments, void* result) = nullptr;
};

}  // namespace cairn
