/*
 * Tests on index pages that report a fault as a fixed text, with nullptr for a pass, and leave
 * raising to the caller.
 */
#include "db/storage/index_page_checks.h"

namespace cairn {

const char* PageFormatProblem(const TPage& page, const TPageFormat& expected) {
  return page.Format() == expected ? nullptr : "page belongs to an index of another format";
}

const char* LeafStepProblem(const TPage& from, const TPage& to, bool forward) {
  // A root leaf fails here too, since its type differs from kPageLeaf.
  if (to.Type() != kPageLeaf) return "leaf link to a page that is not a leaf";
  if (to.Count() == 0) return "leaf link to an empty page";
  const std::int32_t back = forward ? to.Prev() : to.Next();
  if (back != from.PageNumber()) return "leaf links do not agree";
  return nullptr;
}

int MaxEntryCount(const TPageFormat& format, std::uint8_t pageType) {
  const int area = int(format.DataArea());
  const int k = format.KeyLength;
  // Division rounds down: 12-byte keys with counts take 20 bytes an entry, so a 1010-byte area
  // holds 50.
  if (pageType == kPageRootBranch || pageType == kPageBranch)
    return area / (k + (format.HasCounts ? 8 : 4));
  switch (format.Compression) {
    case kCompressNone:
      return area / (k + 4);
    case kCompressFull:  // both counts and the slot number at least
      return area / 6;
    default:  // one count and the slot number at least
      return area / 5;
  }
}

}  // namespace cairn
