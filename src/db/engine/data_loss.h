// Why an operation that changes a whole table (adding an index, and the
// restructuring operations) would lose data, as its data-lost callback is
// told. Adding an index only reports dlUnknown and dlKeyViolation.
#pragma once

#include <cstdint>

namespace cairn {

enum TDataLossCause : std::uint8_t {
  dlUnknown = 0,
  dlKeyViolation,
  dlValidityCheckFail,
  dlFieldDeletion,
  dlFieldConversion
};

}  // namespace cairn
