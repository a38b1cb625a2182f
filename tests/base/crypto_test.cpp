/*
 * Checks the MD5 digest, the Blowfish CBC cipher and the zlib wrappers, by published results where
 * these exist and otherwise by round trips and properties of the output. The cipher works in place
 * on the caller's buffer, so the tests keep copies of the plain bytes to compare with. Failures of
 * decompression are expected as engine errors with a fixed code.
 */
#include "db/base/crypto.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "db/base/compression.h"
#include "db/base/errors.h"

namespace cairn {
namespace {

// Writes the high half of each byte first, in lower case: 0xd4 gives "d4".
std::string Hex(const std::uint8_t* p, std::size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += digits[p[i] >> 4];
    s += digits[p[i] & 15];
  }
  return s;
}

TEST(Crypto, Md5OfKnownTexts) {
  TDigest empty = Md5Digest("");
  EXPECT_EQ(Hex(empty.data(), 16), "d41d8cd98f00b204e9800998ecf8427e");
  TDigest abc = Md5Digest("abc");
  EXPECT_EQ(Hex(abc.data(), 16), "900150983cd24fb0d6963f7d28e17f72");
}

TEST(Crypto, BlowfishMatchesThePublishedVector) {
  // Key 0000000000000000, plaintext 0000000000000000 -> 4EF997456198DD78.
  const std::uint8_t key[8] = {};
  // Chaining from a zero vector leaves the first block unchanged before enciphering, so a vector
  // for the bare cipher fits here.
  TBlowfishCbc cipher(key, sizeof key);
  std::uint8_t block[8] = {};
  cipher.EncryptBuffer(block, 8);
  EXPECT_EQ(Hex(block, 8), "4ef997456198dd78");
}

TEST(Crypto, EachBufferChainsFromAZeroVectorAndLeavesItsTailPlain) {
  TBlowfishCbc cipher(Md5Digest("secret"));
  // 21 bytes make two whole 8-byte blocks and a tail of 5.
  std::vector<std::uint8_t> plain(21);
  for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>(i * 7);
  auto a = plain, b = plain;
  cipher.EncryptBuffer(a.data(), a.size());
  cipher.EncryptBuffer(b.data(), b.size());
  EXPECT_EQ(a, b) << "the chaining value must be reset after each buffer";
  EXPECT_NE(std::memcmp(a.data(), plain.data(), 16), 0);
  EXPECT_EQ(std::memcmp(a.data() + 16, plain.data() + 16, 5), 0) << "tail stays plain";
  // Second block is chained to the first: differs from enciphering it alone.
  auto second = std::vector<std::uint8_t>(plain.begin() + 8, plain.begin() + 16);
  cipher.EncryptBuffer(second.data(), 8);
  EXPECT_NE(std::memcmp(second.data(), a.data() + 8, 8), 0);
  cipher.DecryptBuffer(a.data(), a.size());
  EXPECT_EQ(a, plain);
  std::uint8_t shortBuf[5] = {1, 2, 3, 4, 5};
  cipher.EncryptBuffer(shortBuf, 5);
  EXPECT_EQ(shortBuf[4], 5);
  EXPECT_EQ(shortBuf[0], 1);
}

TEST(Compression, RoundTripAndFailures) {
  std::string text;
  // 21 characters a thousand times make 21000 bytes, so the packed text must stay below 2100.
  for (int i = 0; i < 1000; ++i) text += "CQ CQ de PA3XYZ JO22 ";
  std::string packed = ZlibCompress(text, 6);
  EXPECT_LT(packed.size(), text.size() / 10);
  EXPECT_EQ(ZlibUncompress(packed), text);
  EXPECT_EQ(ZlibUncompress(ZlibCompress("", 1)), "");
  try {
    ZlibUncompress(packed.substr(0, packed.size() / 2));
    FAIL() << "a cut stream must not uncompress";
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_UNCOMPRESS);
    EXPECT_EQ(e.Message(), "Cairn Engine Error # 15002 Error uncompressing data");
  }
  try {
    // Unlike the cut stream, this text fails at the zlib header already; both give the same code.
    ZlibUncompress("not a zlib stream");
    FAIL();
  } catch (const ECairnEngineError& e) {
    EXPECT_EQ(e.Code(), CAIRN_UNCOMPRESS);
  }
}

}  // namespace
}  // namespace cairn
