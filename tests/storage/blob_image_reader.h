// An independent reader of BLOB file images, for checking what the engine
// writes. It shares no code with the engine: it decodes the bytes from the
// file layout alone (512-byte header; blocks with an 18-byte header of
// previous, next, used bytes, owner revision and total size) and inflates
// compressed values with zlib directly.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace blobcheck {

// Decodes a copy of a whole file image held in memory, so its answers describe the moment the
// image was taken. Block numbers count from 1 and 0 ends a chain. Value follows a chain, joins its
// data and inflates it on request; CheckAccounting walks the value chains and the free chain to
// see that together they cover the file. Broken structure is reported by throwing
// std::runtime_error.
struct BlockHeader {
  std::int32_t previous;
  std::int32_t next;
  std::uint16_t used;
  std::int32_t owner;
  std::int32_t total;
};

class BlobImageReader {
 public:
  // The block size must not be zero, as it is the divisor here and in BlockCount.
  BlobImageReader(std::string image, std::size_t blockSize)
      : image_(std::move(image)), blockSize_(blockSize) {
    // Has to come first: the unsigned subtraction below would wrap for a shorter image. Exactly
    // 512 bytes is accepted and means no blocks.
    if (image_.size() < 512) throw std::runtime_error("image shorter than the header");
    if ((image_.size() - 512) % blockSize_ != 0)
      throw std::runtime_error("image does not end on a block boundary");
  }

  std::int32_t ChangeCounter() const { return I32(0); }
  int Version() const { return Byte(8); }
  std::string Signature() const { return image_.substr(9, 16); }
  std::int32_t FirstFree() const { return I32(25); }
  std::int32_t NextBlock() const { return I32(29); }
  std::int32_t BlockCount() const {
    return static_cast<std::int32_t>((image_.size() - 512) / blockSize_);
  }

  // Block n starts at 512 + (n - 1) * blockSize_, so with 512-byte blocks block 3 starts at 1536.
  // The range check also stops 0 and negative links before they become offsets.
  BlockHeader Block(std::int32_t n) const {
    if (n < 1 || n > BlockCount()) throw std::runtime_error("block number outside the file");
    std::size_t at = 512 + static_cast<std::size_t>(n - 1) * blockSize_;
    return BlockHeader{I32(at), I32(at + 4),
                       static_cast<std::uint16_t>(Byte(at + 8) | Byte(at + 9) << 8), I32(at + 10),
                       I32(at + 14)};
  }
  std::string BlockData(std::int32_t n) const {
    BlockHeader h = Block(n);
    std::size_t at = 512 + static_cast<std::size_t>(n - 1) * blockSize_ + 18;
    return image_.substr(at, h.used);
  }

  // The block numbers of a value's chain, checking the back links, the
  // owner revisions and that no block repeats.
  std::vector<std::int32_t> Chain(std::int32_t first, std::int32_t revision) const {
    std::vector<std::int32_t> chain;
    std::set<std::int32_t> seen;
    // The first block must have 0 as its back link.
    std::int32_t previous = 0;
    for (std::int32_t n = first; n != 0; n = Block(n).next) {
      // Without this check a link back into the chain would keep the loop running forever.
      if (!seen.insert(n).second) throw std::runtime_error("chain loops");
      BlockHeader h = Block(n);
      if (h.previous != previous) throw std::runtime_error("back link does not match");
      if (h.owner != revision) throw std::runtime_error("owner revision does not match");
      // Only the first block carries the value's total; later ones must hold 0.
      if (n != first && h.total != 0) throw std::runtime_error("total size in a later block");
      chain.push_back(n);
      previous = n;
    }
    return chain;
  }

  // The stored bytes of a value; every block but the last must be full.
  std::string Stored(std::int32_t first, std::int32_t revision) const {
    std::vector<std::int32_t> chain = Chain(first, revision);
    std::string bytes;
    for (std::size_t i = 0; i < chain.size(); ++i) {
      std::string part = BlockData(chain[i]);
      // With 512-byte blocks the capacity is 494, so a 1000-byte value is stored as 494, 494 and
      // 12 bytes.
      if (i + 1 < chain.size() && part.size() != blockSize_ - 18)
        throw std::runtime_error("a block inside the chain is not full");
      bytes += part;
    }
    // The total counts bytes as stored, before any inflating. A first block of 0 gives an empty
    // chain, and Block then throws here.
    if (static_cast<std::int64_t>(bytes.size()) != Block(first).total)
      throw std::runtime_error("stored size differs from the first block's total");
    return bytes;
  }

  std::string Value(std::int32_t first, std::int32_t revision, bool compressed) const {
    std::string stored = Stored(first, revision);
    return compressed ? Inflate(stored) : stored;
  }

  // Follows the next links only; back links, owners and totals of free blocks are not checked.
  std::vector<std::int32_t> FreeChain() const {
    std::vector<std::int32_t> chain;
    std::set<std::int32_t> seen;
    for (std::int32_t n = FirstFree(); n != 0; n = Block(n).next) {
      if (!seen.insert(n).second) throw std::runtime_error("free chain loops");
      chain.push_back(n);
    }
    return chain;
  }

  // Every block belongs either to exactly one of the given values
  // (first block -> revision) or to the free chain; throws otherwise.
  void CheckAccounting(const std::map<std::int32_t, std::int32_t>& values) const {
    if (NextBlock() != BlockCount() + 1) throw std::runtime_error("next block is not count + 1");
    // Counts how often each block is reached. With three blocks, a value in 1 and 2 and a free
    // chain of 3 gives each a count of 1; a block both used and free would reach 2.
    std::map<std::int32_t, int> owners;
    for (const auto& [first, revision] : values)
      for (std::int32_t n : Chain(first, revision)) ++owners[n];
    for (std::int32_t n : FreeChain()) ++owners[n];
    for (std::int32_t n = 1; n <= BlockCount(); ++n) {
      auto it = owners.find(n);
      if (it == owners.end()) throw std::runtime_error("block " + std::to_string(n) + " is lost");
      if (it->second != 1) throw std::runtime_error("block " + std::to_string(n) + " is shared");
    }
  }

  static std::string Inflate(const std::string& stored) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) throw std::runtime_error("inflateInit");
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(stored.data()));
    z.avail_in = static_cast<uInt>(stored.size());
    std::string out;
    int rc = Z_OK;
    // Output is collected in pieces of up to 4096 bytes, so 10000 bytes take at least three
    // rounds.
    while (rc != Z_STREAM_END) {
      char buf[4096];
      z.next_out = reinterpret_cast<Bytef*>(buf);
      z.avail_out = sizeof buf;
      rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END) {
        // The zlib state has no destructor, so it must be released before each throw.
        inflateEnd(&z);
        throw std::runtime_error("bad zlib stream");
      }
      out.append(buf, sizeof buf - z.avail_out);
      // Input used up with output space to spare means the stream stopped early. A full buffer
      // proves nothing, since zlib may still hold output for the next round.
      if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) {
        inflateEnd(&z);
        throw std::runtime_error("truncated zlib stream");
      }
    }
    inflateEnd(&z);
    return out;
  }

 private:
  // The cast keeps bytes from 0x80 up positive where char is signed; at() throws std::out_of_range
  // past the end.
  int Byte(std::size_t at) const { return static_cast<unsigned char>(image_.at(at)); }
  // Little-endian, assembled unsigned so that the top byte can be shifted into the sign bit
  // safely.
  std::int32_t I32(std::size_t at) const {
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(Byte(at)) |
                                     static_cast<std::uint32_t>(Byte(at + 1)) << 8 |
                                     static_cast<std::uint32_t>(Byte(at + 2)) << 16 |
                                     static_cast<std::uint32_t>(Byte(at + 3)) << 24);
  }

  std::string image_;
  std::size_t blockSize_;
};

}  // namespace blobcheck
