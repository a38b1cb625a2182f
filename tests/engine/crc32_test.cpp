// CRC-32: the accelerated path gives zlib's values for every length,
// alignment and starting value, also when a sum is continued piecewise.
#include "db/base/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace cairn::testing {
namespace {

// Takes its arguments in the same order as Crc32, with the earlier sum first and 0 to start, so
// both can be called alike.
std::uint32_t Reference(std::uint32_t crc, const std::uint8_t* bytes, std::size_t length) {
  return static_cast<std::uint32_t>(::crc32(crc, bytes, static_cast<uInt>(length)));
}

TEST(Crc32, KnownValue) {
  const std::uint8_t text[] = {'1', '2', '3', '4', '5', '6', '7', '8', '9'};
  // The standard check value of CRC-32 for the digits 1 to 9.
  EXPECT_EQ(Crc32(0, text, sizeof text), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, text, 0), 0u);
}

TEST(Crc32, EqualsZlibOverRandomLengthsOffsetsAndSeeds) {
  // Notes in the test report which path ran, as that depends on the machine.
  RecordProperty("accelerated", Crc32Accelerated() ? "yes" : "no");
  std::mt19937 rng(77);
  std::vector<std::uint8_t> data(9000);
  for (auto& b : data) b = static_cast<std::uint8_t>(rng());
  std::uniform_int_distribution<std::size_t> offset(0, 31);
  for (std::size_t length = 0; length <= 600; ++length) {
    const std::size_t at = offset(rng);
    // Every third length starts from 0, the others from a random sum.
    const std::uint32_t seed = length % 3 == 0 ? 0 : static_cast<std::uint32_t>(rng());
    ASSERT_EQ(Crc32(seed, data.data() + at, length), Reference(seed, data.data() + at, length))
        << "length " << length << " offset " << at;
  }
  // The longest run ends at 7 + 8960 = 8967, inside the 9000 bytes.
  for (std::size_t length : {1023u, 1024u, 4096u, 4113u, 8191u, 8960u}) {
    const std::uint32_t seed = static_cast<std::uint32_t>(rng());
    ASSERT_EQ(Crc32(seed, data.data() + 7, length), Reference(seed, data.data() + 7, length))
        << length;
  }
  // Piecewise equals at once.
  std::uint32_t piecewise = 0;
  // The pieces start at offsets 0, 100, 164, 165 and 4261, so continuing at odd addresses is
  // covered as well.
  std::size_t done = 0;
  for (std::size_t piece : {100u, 64u, 1u, 4096u, 333u}) {
    piecewise = Crc32(piecewise, data.data() + done, piece);
    done += piece;
  }
  EXPECT_EQ(piecewise, Reference(0, data.data(), done));
}

}  // namespace
}  // namespace cairn::testing
