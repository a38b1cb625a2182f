/*
 * Builds each default on the first call and returns a reference to that one object from then on.
 */
#include "db/base/text_index_defaults.h"

namespace cairn {
namespace {

// Both ends are included and must lie within 0 to 255, since bitset::set throws beyond its size.
void AddRange(TCharSet& set, int first, int last) {
  for (int c = first; c <= last; ++c) set.set(static_cast<std::size_t>(c));
}

TCharSet MakeSpaceChars() {
  TCharSet set;
  AddRange(set, 1, 32);
  AddRange(set, 42, 47);
  AddRange(set, 58, 62);
  set.set(92);
  set.set(96);
  return set;
}

// The two sets do not overlap, but some codes are in neither, such as 33 to 41 and 255.
TCharSet MakeIncludeChars() {
  TCharSet set;
  AddRange(set, 'A', 'Z');
  AddRange(set, 'a', 'z');
  AddRange(set, '0', '9');
  set.set('_');
  AddRange(set, 128, 254);
  return set;
}

}  // namespace

const std::vector<std::string>& DefaultTextIndexStopWords() {
  static const std::vector<std::string> words = {
      "A",  "AN",   "AND", "BE",   "FOR", "HOW", "IN",   "IS",   "IT",    "OF",  "ON",
      "OR", "THAT", "THE", "THIS", "TO",  "WAS", "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
  return words;
}

const TCharSet& DefaultTextIndexSpaceChars() {
  static const TCharSet set = MakeSpaceChars();
  return set;
}

const TCharSet& DefaultTextIndexIncludeChars() {
  static const TCharSet set = MakeIncludeChars();
  return set;
}

}  // namespace cairn
