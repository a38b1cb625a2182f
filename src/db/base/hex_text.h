// Bytes as hexadecimal text and back: BLOB values in delimited text, in the
// shell's output and in a field's display text all use upper-case digits,
// two to a byte, and read either case.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace cairn {

std::string HexText(std::string_view bytes);
// The bytes of an even number of hexadecimal digits; nullopt otherwise.
std::optional<std::string> BytesOfHexText(std::string_view text);

}  // namespace cairn
