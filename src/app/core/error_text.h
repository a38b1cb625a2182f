// The text of a failure as the user reads it. Error messages mix table text
// (Windows-1252) with file paths (UTF-8 on this system): text that is valid
// UTF-8 is taken as such, anything else as table text.
#pragma once

#include <QString>

namespace morvast {

QString ErrorText(const char* message);

}  // namespace morvast
