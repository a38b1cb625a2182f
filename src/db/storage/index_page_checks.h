// Checks of index pages as they are reached, so that a damaged file is
// refused with CAIRN_INDEXCORRUPT instead of being read outside a page or
// walked without end. A page does not record its index on disk; in memory
// it keeps the format (key length, unique flag, counts, compression) of the
// index it was read for, and a page reached for an index of another format
// is a link into another tree. Leaves are doubly linked: a step to a
// neighbour must find the link back, which also ends a walk that a damaged
// link would turn into a cycle.
//
// Each function returns what is wrong, or nullptr when the page passes; the
// caller raises with its own names (table, index). They cost a comparison
// or two and run once per page reached, not per entry.
#pragma once

#include <cstdint>

#include "db/storage/index_page.h"

namespace cairn {

// The page was read (or is cached) for an index of another format.
const char* PageFormatProblem(const TPage& page, const TPageFormat& expected);

// `to` was reached from leaf `from` through its next link (forward) or its
// previous link: it must be a non-root leaf with entries whose opposite
// link names `from`.
const char* LeafStepProblem(const TPage& from, const TPage& to, bool forward);

// The largest entry count a page of this format and type can hold on disk;
// a count above it cannot be decoded from the page.
int MaxEntryCount(const TPageFormat& format, std::uint8_t pageType);

}  // namespace cairn
