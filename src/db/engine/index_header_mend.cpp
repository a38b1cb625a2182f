/*
 * Repairs page numbers in a header held in memory, changing the buffer only and noting each kind
 * of repair as text. The page count is settled first, because the free chain and the roots are
 * then judged against it.
 */
#include "db/engine/index_header_mend.h"

#include <climits>

#include "db/base/coding.h"
#include "db/storage/index_format.h"

namespace cairn {

bool MendIndexHeaderPages(std::uint8_t* header, std::int64_t fileSize, std::int64_t pageSize,
                          std::vector<std::string>& actions) {
  if (pageSize < kMinIndexPageSize || pageSize > kMaxIndexPageSize) return false;
  if (header[kIndexHdrVersion] != kIndexFormatVersion || fileSize < kFirstPageOffset) return false;
  const std::int64_t whole = (fileSize - kFirstPageOffset) / pageSize;
  // One more than the whole pages must still fit the 32-bit page count.
  if (whole >= INT32_MAX) return false;
  bool changed = false;
  std::int32_t next = GetLE<std::int32_t>(header + kIndexHdrNextPage);
  // The count is one past the last page. With 10 whole pages, 14 becomes 11, while 8 stays, since
  // a lower count still lies inside the file.
  if (next < 1 || next - 1 > whole) {
    next = std::int32_t(whole + 1);
    PutLE<std::int32_t>(header + kIndexHdrNextPage, next);
    actions.push_back("page count of the index header set to the pages in the file");
    changed = true;
  }
  // Page 0 passes, as it means no page.
  auto outside = [&](std::int32_t page) { return page < 0 || page >= next; };
  if (outside(GetLE<std::int32_t>(header + kIndexHdrFirstFree))) {
    PutLE<std::int32_t>(header + kIndexHdrFirstFree, 0);
    actions.push_back("chain of free index pages, which started outside the file, dropped");
    changed = true;
  }
  bool roots = false;
  for (int slot = 0; slot < kIndexSlotCount; ++slot)
    for (std::size_t list : {kIndexHdrRoots, kIndexHdrSecondRoots}) {
      std::uint8_t* root = header + list + kIndexHdrRootSize * slot;
      if (!outside(GetLE<std::int32_t>(root))) continue;
      PutLE<std::int32_t>(root, 0);
      roots = true;
    }
  if (roots) {
    actions.push_back("index roots outside the file dropped");
    changed = true;
  }
  return changed;
}

}  // namespace cairn
