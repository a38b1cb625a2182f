// Ordered containers of key bytes for tests that model an index in memory.
//
// Keys compare byte by byte as unsigned values, shorter first on a common
// prefix: the order of std::less on std::vector<std::uint8_t>. The order is
// written out through std::string_view because g++ 12 at -O3 reports a
// memcmp bound it cannot prove inside std::less of vectors
// (-Wstringop-overread), which stops the optimised build of the tests.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <string_view>
#include <vector>

namespace cairn::test {

struct TKeyBytesLess {
  bool operator()(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) const {
    return View(a) < View(b);
  }

 private:
  static std::string_view View(const std::vector<std::uint8_t>& key) {
    return {reinterpret_cast<const char*>(key.data()), key.size()};
  }
};

using TKeySet = std::set<std::vector<std::uint8_t>, TKeyBytesLess>;
template <typename TValue>
using TKeyMap = std::map<std::vector<std::uint8_t>, TValue, TKeyBytesLess>;

}  // namespace cairn::test
