// New GUIDs for CURRENT_GUID defaults and the SQL constant: random
// (version 4) GUIDs in their 38-character braced upper-case form.
#pragma once

#include <string>

namespace cairn {

std::string NewGuidText();

}  // namespace cairn
