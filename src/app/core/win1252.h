// Conversion between the 8-bit table text of the database (Windows-1252) and
// the user interface's QString. Table text crosses into Qt only through these
// two functions, so the rest of the window never sees raw table bytes.
#pragma once

#include <QString>
#include <string>
#include <string_view>

namespace morvast {

// Every byte maps to one character. The five bytes that Windows-1252 leaves
// undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) map to the control characters of
// the same number, as the platform's own conversion does, so that no byte is
// lost on a round trip.
QString FromWindows1252(std::string_view text);

// Characters that Windows-1252 cannot hold become '?'. A surrogate pair
// counts as one character.
std::string ToWindows1252(const QString& text);

}  // namespace morvast
