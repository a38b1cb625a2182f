/*
 * Copies a whole engine file piece by piece, optionally packing each piece with zlib, and turns
 * such a copy back into the original. Both entry points pass a lambda to WithFiles, which opens
 * the source, creates the target and deletes it again if the lambda throws. Each lambda walks the
 * source with an offset `done`, and the same offset drives TProgressSteps. Writer and reader share
 * one layout, 17 head bytes and then length-prefixed streams, so a change to one needs the
 * matching change in the other.
 */
#include "db/storage/file_copy.h"

#include <cstring>
#include <vector>

#include "db/base/coding.h"
#include "db/base/compression.h"
#include "db/base/crypto.h"
#include "db/storage/engine_file.h"

namespace cairn {
namespace {

constexpr std::int64_t kPiece = 65536;

// Reports percent steps of a transfer of `total` bytes.
class TProgressSteps {
 public:
  // Holds the callback by reference, so the callback must outlive this object. A step below 1
  // becomes 1; with 0, a percentage that had not grown would be reported again.
  TProgressSteps(const TCopyProgress& progress, int step, std::int64_t total)
      : progress_(progress), step_(step < 1 ? 1 : step), total_(total) {}
  void Done(std::int64_t bytes) {
    if (!progress_ || total_ <= 0) return;
    int percent = static_cast<int>(bytes * 100 / total_);
    // With step 5 and 1,000,000 bytes, the first piece gives 6 percent and the second 13, and both
    // are reported. 100 is left to Finish, so it arrives once and only after the last piece.
    if (percent - last_ >= step_ && percent < 100) {
      last_ = percent;
      progress_(percent);
    }
  }
  void Finish() {
    if (progress_) progress_(100);
  }

 private:
  const TCopyProgress& progress_;
  int step_;
  std::int64_t total_;
  int last_ = 0;
};

// Opens the source for reading and creates the target; on failure of the
// transfer the target is closed and deleted.
template <typename Transfer>
void WithFiles(TFileRegistry& registry, const TFileCopyTarget& source,
               const TFileCopyTarget& target, Transfer transfer) {
  // The source is opened before the target is created, so a source that cannot be opened leaves no
  // new file.
  TEngineFile in(registry, source.Name, source.InMemory);
  in.ReadOnly = true;
  in.Open();
  TEngineFile out(registry, target.Name, target.InMemory);
  out.Create();
  try {
    transfer(in, out);
    // Closing belongs to the transfer: if it throws, the target is deleted as well.
    out.Close();
  } catch (...) {
    out.Close();
    try {
      out.Delete();
    } catch (...) {
      // The original error is the one to report.
    }
    throw;
  }
}

const TDigest& Marker() {
  static const TDigest marker = Md5Digest("CAIRN_COMP");
  return marker;
}

}  // namespace

void CopyEngineFile(TFileRegistry& registry, const TFileCopyTarget& source,
                    const TFileCopyTarget& target, int level, const TCopyProgress& progress,
                    int percentStep) {
  WithFiles(registry, source, target, [&](TEngineFile& in, TEngineFile& out) {
    std::int64_t total = in.FileSize();
    TProgressSteps steps(progress, percentStep, total);
    std::vector<std::uint8_t> piece(kPiece);
    if (level != 0) {
      std::uint8_t head[17];
      std::memcpy(head, Marker().data(), 16);
      head[16] = static_cast<std::uint8_t>(level);
      out.WriteBlock(head, sizeof head);
    }
    in.SeekTo(0);
    std::int64_t done = 0;
    while (done < total) {
      std::int64_t n = std::min(kPiece, total - done);
      in.ReadBlock(piece.data(), n);
      if (level == 0) {
        out.WriteBlock(piece.data(), n);
      } else {
        std::string packed =
            ZlibCompress(std::string_view(reinterpret_cast<const char*>(piece.data()),
                                          static_cast<std::size_t>(n)),
                         level);
        std::uint8_t length[4];
        PutLE<std::int32_t>(length, static_cast<std::int32_t>(packed.size()));
        out.WriteBlock(length, 4);
        out.WriteBlock(packed.data(), static_cast<std::int64_t>(packed.size()));
      }
      done += n;
      steps.Done(done);
    }
    steps.Finish();
  });
}

void ExpandEngineFile(TFileRegistry& registry, const TFileCopyTarget& source,
                      const TFileCopyTarget& target, const TCopyProgress& progress,
                      int percentStep) {
  WithFiles(registry, source, target, [&](TEngineFile& in, TEngineFile& out) {
    std::int64_t total = in.FileSize();
    TProgressSteps steps(progress, percentStep, total);
    std::uint8_t head[17] = {};
    in.SeekTo(0);
    // A file shorter than 17 bytes cannot hold the head and counts as plain.
    bool compressed =
        total >= 17 && in.ReadBlock(head, 17) == 17 && std::memcmp(head, Marker().data(), 16) == 0;
    std::int64_t done = compressed ? 17 : 0;
    // For a plain file this goes back to 0, since the 17 bytes read for the test are part of its
    // content.
    in.SeekTo(done);
    std::vector<std::uint8_t> piece(kPiece);
    while (done < total) {
      if (!compressed) {
        std::int64_t n = std::min(kPiece, total - done);
        in.ReadBlock(piece.data(), n);
        out.WriteBlock(piece.data(), n);
        done += n;
      } else {
        std::uint8_t length[4];
        in.ReadBlock(length, 4);
        std::int32_t n = GetLE<std::int32_t>(length);
        // The four length bytes are read but not yet counted in `done`, hence the 4: at offset 17
        // of 100 bytes, a stream may have at most 79.
        if (n <= 0 || n > total - done - 4) in.Raise(CAIRN_READERR);
        std::string packed(static_cast<std::size_t>(n), '\0');
        in.ReadBlock(packed.data(), n);
        std::string plain = ZlibUncompress(packed);
        if (plain.size() > static_cast<std::size_t>(kPiece)) in.Raise(CAIRN_UNCOMPRESS);
        out.WriteBlock(plain.data(), static_cast<std::int64_t>(plain.size()));
        done += 4 + n;
      }
      steps.Done(done);
    }
    steps.Finish();
  });
}

}  // namespace cairn
