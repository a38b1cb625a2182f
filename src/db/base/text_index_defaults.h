// Defaults of the full-text index: the words it leaves out and the two
// character sets that split text into words. A full-text index stores its
// own copy of all three, so changing a table's index never depends on these.
#pragma once

#include <bitset>
#include <string>
#include <vector>

namespace cairn {

using TCharSet = std::bitset<256>;

// "A", "AN", "AND", ... "WILL": the 22 default stop words, in upper case.
const std::vector<std::string>& DefaultTextIndexStopWords();

// Characters that separate words: codes 1-32, * + , - . / : ; < = > (42-47,
// 58-62), the backslash (92) and the grave accent (96).
const TCharSet& DefaultTextIndexSpaceChars();

// Characters that make up words: A-Z, a-z, 0-9, '_' and codes 128-254.
const TCharSet& DefaultTextIndexIncludeChars();

}  // namespace cairn
