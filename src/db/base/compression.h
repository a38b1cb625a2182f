// BLOB compression: zlib streams at a level of 1 to 9. Failures raise
// CAIRN_COMPRESS or CAIRN_UNCOMPRESS with no names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace cairn {

std::string ZlibCompress(std::string_view data, int level);
std::string ZlibUncompress(std::string_view data);

}  // namespace cairn
