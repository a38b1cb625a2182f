/*
 * Computes CRC-32 values equal to zlib's, splitting each call between two engines. Crc32 gives the
 * longest 16-byte multiple of the input to FoldBlocks when there are at least 64 bytes and the
 * processor has the instructions, and leaves the rest to zlib through ZlibCrc. The running value
 * passes from one to the other, so it is converted between zlib's inverted form and the raw
 * register at that border.
 */
#include "db/base/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define CAIRN_CRC32_CLMUL 1
#endif

namespace cairn {
namespace {

std::uint32_t ZlibCrc(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
  // zlib takes at most a uInt at a time.
  while (length > 0) {
    // A piece is at most 1 GiB, so the cast to uInt loses nothing; 3 GiB take three rounds, each
    // continuing from the last crc.
    const std::size_t piece = length > 0x40000000u ? 0x40000000u : length;
    crc = static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(piece)));
    bytes += piece;
    length -= piece;
  }
  return crc;
}

#ifdef CAIRN_CRC32_CLMUL

// One 128-bit fold of acc over the constants k, then next added.
__attribute__((target("pclmul,sse4.1"))) inline __m128i Fold(__m128i acc, __m128i k, __m128i next) {
  // 0x00 multiplies the two low halves and 0x11 the two high halves. Addition here is XOR, without
  // carries.
  const __m128i lo = _mm_clmulepi64_si128(acc, k, 0x00);
  const __m128i hi = _mm_clmulepi64_si128(acc, k, 0x11);
  return _mm_xor_si128(_mm_xor_si128(hi, next), lo);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i Load(const std::uint8_t* p) {
  // The unaligned load lets callers pass any address; the constant tables are read with aligned
  // loads and so need their alignas(16).
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// Folds 64-byte blocks with the reflected constants of the CRC-32
// polynomial, then reduces to 32 bits (Barrett). `crc` and the result are
// the raw register, not the inverted values zlib's interface passes.
// length: at least 64 and a multiple of 16.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t FoldBlocks(const std::uint8_t* buf,
                                                                  std::size_t length,
                                                                  std::uint32_t crc) {
  alignas(16) static const std::uint64_t k1k2[] = {0x0154442bd4, 0x01c6e41596};
  alignas(16) static const std::uint64_t k3k4[] = {0x01751997d0, 0x00ccaa009e};
  alignas(16) static const std::uint64_t k5k0[] = {0x0163cd6124, 0x0000000000};
  alignas(16) static const std::uint64_t poly[] = {0x01db710641, 0x01f7011641};

  __m128i x1 = Load(buf + 0x00);
  __m128i x2 = Load(buf + 0x10);
  __m128i x3 = Load(buf + 0x20);
  __m128i x4 = Load(buf + 0x30);
  // The running register goes into the first four bytes, which makes the result continue an
  // earlier call.
  x1 = _mm_xor_si128(x1, _mm_cvtsi32_si128(static_cast<int>(crc)));
  __m128i x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k1k2));
  buf += 64;
  length -= 64;

  // Four independent lanes each advance 64 bytes a round. Afterwards 0, 16, 32 or 48 bytes are
  // left for the single-lane loop.
  while (length >= 64) {
    const __m128i x5 = _mm_clmulepi64_si128(x1, x0, 0x00);
    const __m128i x6 = _mm_clmulepi64_si128(x2, x0, 0x00);
    const __m128i x7 = _mm_clmulepi64_si128(x3, x0, 0x00);
    const __m128i x8 = _mm_clmulepi64_si128(x4, x0, 0x00);
    x1 = _mm_clmulepi64_si128(x1, x0, 0x11);
    x2 = _mm_clmulepi64_si128(x2, x0, 0x11);
    x3 = _mm_clmulepi64_si128(x3, x0, 0x11);
    x4 = _mm_clmulepi64_si128(x4, x0, 0x11);
    x1 = _mm_xor_si128(_mm_xor_si128(x1, x5), Load(buf + 0x00));
    x2 = _mm_xor_si128(_mm_xor_si128(x2, x6), Load(buf + 0x10));
    x3 = _mm_xor_si128(_mm_xor_si128(x3, x7), Load(buf + 0x20));
    x4 = _mm_xor_si128(_mm_xor_si128(x4, x8), Load(buf + 0x30));
    buf += 64;
    length -= 64;
  }

  // Four lanes into one.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(k3k4));
  // x1 holds the earliest bytes, so the lanes must be joined in the order x2, x3, x4.
  x1 = Fold(x1, x0, x2);
  x1 = Fold(x1, x0, x3);
  x1 = Fold(x1, x0, x4);
  while (length >= 16) {
    x1 = Fold(x1, x0, Load(buf));
    buf += 16;
    length -= 16;
  }

  // 128 bits to 64.
  x2 = _mm_clmulepi64_si128(x1, x0, 0x10);
  // The mask keeps the low 32 bits of each 64-bit half.
  x3 = _mm_setr_epi32(~0, 0, ~0, 0);
  x1 = _mm_srli_si128(x1, 8);
  x1 = _mm_xor_si128(x1, x2);
  x0 = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(k5k0));
  x2 = _mm_srli_si128(x1, 4);
  x1 = _mm_and_si128(x1, x3);
  x1 = _mm_clmulepi64_si128(x1, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);

  // Barrett reduction to 32 bits.
  x0 = _mm_load_si128(reinterpret_cast<const __m128i*>(poly));
  x2 = _mm_and_si128(x1, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x10);
  x2 = _mm_and_si128(x2, x3);
  x2 = _mm_clmulepi64_si128(x2, x0, 0x00);
  x1 = _mm_xor_si128(x1, x2);
  return static_cast<std::uint32_t>(_mm_extract_epi32(x1, 1));
}

bool HasClmul() {
  // The processor is asked once; later calls read the stored answer.
  static const bool has = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return has;
}

#endif

}  // namespace

bool Crc32Accelerated() {
#ifdef CAIRN_CRC32_CLMUL
  return HasClmul();
#else
  return false;
#endif
}

std::uint32_t Crc32(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
#ifdef CAIRN_CRC32_CLMUL
  // FoldBlocks loads 64 bytes before it looks at the length, hence the lower limit.
  if (length >= 64 && HasClmul()) {
    // For 100 bytes, blocks is 96 and the last 4 go to ZlibCrc.
    const std::size_t blocks = length & ~std::size_t(15);
    crc = ~FoldBlocks(bytes, blocks, ~crc);
    bytes += blocks;
    length -= blocks;
  }
#endif
  return length > 0 ? ZlibCrc(crc, bytes, length) : crc;
}

}  // namespace cairn
