// The page numbers of an index header that the open refuses, set right
// before a repair opens the table: a page count beyond the whole pages in
// the file takes those pages, and a head of the free pages' chain or a root
// outside the pages is dropped (the repair builds every tree again and frees
// the rest). The index definitions are left as they are: a table whose
// definitions cannot be read is left to the open, which says why. Works on
// the plain header, so that the raw file of a plain table and the deciphered
// header of an encrypted one are mended alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cairn {

// Mends the 512 header bytes `header` of an index file of `fileSize` bytes
// whose pages are `pageSize` bytes. What was done goes to `actions`; true
// when a byte changed (the caller raises the change counter and writes it).
// A header of another version, a page size no table has or a file shorter
// than its header and descriptors is left alone.
bool MendIndexHeaderPages(std::uint8_t* header, std::int64_t fileSize, std::int64_t pageSize,
                          std::vector<std::string>& actions);

}  // namespace cairn
