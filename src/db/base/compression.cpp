/*
 * Packs bytes into zlib streams and back. Compression is one call into a buffer of worst-case
 * size; decompression collects its output in chunks, because the unpacked size is not known
 * beforehand.
 */
#include "db/base/compression.h"

#include <zlib.h>

#include "db/base/errors.h"

namespace cairn {

std::string ZlibCompress(std::string_view data, int level) {
  if (level < 1 || level > 9) RaiseEngineError(CAIRN_COMPRESS, {}, 0);
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  int rc = compress2(reinterpret_cast<Bytef*>(out.data()), &size,
                     reinterpret_cast<const Bytef*>(data.data()), static_cast<uLong>(data.size()),
                     level);
  if (rc != Z_OK) RaiseEngineError(CAIRN_COMPRESS, {}, 0);
  // compress2 has replaced the bound in size with the real length, so the unused tail is cut off.
  out.resize(size);
  return out;
}

std::string ZlibUncompress(std::string_view data) {
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) RaiseEngineError(CAIRN_UNCOMPRESS, {}, 0);
  // Releases the inflate state on every way out, including an exception from the loop.
  struct Guard {
    z_stream* s;
    ~Guard() { inflateEnd(s); }
  } guard{&stream};
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  std::string out;
  char chunk[16384];
  int rc;
  do {
    stream.next_out = reinterpret_cast<Bytef*>(chunk);
    stream.avail_out = sizeof chunk;
    rc = inflate(&stream, Z_NO_FLUSH);
    if (rc != Z_OK && rc != Z_STREAM_END) RaiseEngineError(CAIRN_UNCOMPRESS, {}, 0);
    out.append(chunk, sizeof chunk - stream.avail_out);
    // Input used up with output room left means inflate has nothing more to give before the
    // stream's end; without this test the cut-off stream would not be recognised here.
    if (rc == Z_OK && stream.avail_in == 0 && stream.avail_out != 0)
      RaiseEngineError(CAIRN_UNCOMPRESS, {}, 0);  // truncated stream
  } while (rc != Z_STREAM_END);
  return out;
}

}  // namespace cairn
