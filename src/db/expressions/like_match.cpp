#include "db/expressions/like_match.h"

namespace cairn {

// Scans both texts from the left. A run of "%" remembers where it stands in
// both texts; on a mismatch the value position after the last "%" moves on
// by one character and matching resumes from there. Without a remembered
// "%" a mismatch ends the match.
bool LikeMatch(std::string_view value, std::string_view pattern, int escape, TSqlLocaleId locale) {
  std::size_t v = 0, p = 0;
  std::size_t starP = 0, starV = 0;
  bool haveStar = false;
  auto isEscape = [&](char c) {
    return escape != kNoEscape && static_cast<unsigned char>(c) == escape;
  };
  while (true) {
    if (p == pattern.size() && v == value.size()) return true;
    if (p < pattern.size()) {
      char c = pattern[p];
      if (isEscape(c) && p + 1 < pattern.size()) {
        if (v < value.size() && SqlSameChar(locale, pattern[p + 1], value[v])) {
          p += 2;
          ++v;
          continue;
        }
      } else if (c == '%') {
        while (p < pattern.size() && pattern[p] == '%') ++p;
        if (p == pattern.size()) return true;
        haveStar = true;
        starP = p;
        starV = v;
        continue;
      } else if (c == '_') {
        if (v < value.size()) {
          ++p;
          ++v;
          continue;
        }
      } else if (v < value.size() && SqlSameChar(locale, c, value[v])) {
        ++p;
        ++v;
        continue;
      }
    }
    if (!haveStar || starV >= value.size()) return false;
    ++starV;
    v = starV;
    p = starP;
  }
}

}  // namespace cairn
