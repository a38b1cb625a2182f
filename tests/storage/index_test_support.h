// Shared pieces of the index tests: a small table layout (an Integer field
// and a String field) whose records the tests build by hand, an index file
// on the in-memory page store that can be closed and reopened, and a plain
// copy of an enciphered image for the independent reader.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/engine/crypto.h"
#include "db/storage/index_file.h"
#include "db/storage/index_key.h"
#include "db/storage/index_page_io.h"
#include "db/storage/index_tree.h"

namespace cairn::indextest {

// Field 1: Integer (NULL flag at 25). Field 2: String of `size` characters
// (NULL flag at 30, physical size size + 1).
struct TwoFieldTable {
  int StringSize;
  TFieldCatalog Catalog;
  std::size_t RecordSize;

  explicit TwoFieldTable(int stringSize) : StringSize(stringSize) {
    Catalog.Add({1, TKeyFieldType::Integer, 0, 4, 25});
    Catalog.Add({2, TKeyFieldType::String, 0, std::uint16_t(stringSize + 1), 30});
    RecordSize = (25 + 5 + stringSize + 2 + 7) / 8 * 8;
  }

  // An empty text is NULL, as the data file stores it.
  std::vector<std::uint8_t> Record(std::optional<std::int32_t> a, const std::string& s,
                                   std::int32_t recordId) const {
    std::vector<std::uint8_t> r(RecordSize, 0);
    PutI32(&r[5], recordId);
    if (a) {
      r[25] = 1;
      PutI32(&r[26], *a);
    }
    if (!s.empty()) {
      r[30] = 1;
      std::memcpy(&r[31], s.data(), std::min<std::size_t>(s.size(), StringSize));
    }
    return r;
  }
};

const TDigest& Signature();

// An index file in memory that survives closing and reopening.
class MemoryIndex {
 public:
  explicit MemoryIndex(std::uint32_t pageSize, const TBlowfishCbc* cipher = nullptr,
                       std::string table = "T")
      : pageSize_(pageSize), cipher_(cipher), table_(std::move(table)) {
    open(true);
  }
  TIndexFile& File() { return *file_; }
  TMemoryIndexPageIo& Io() { return *io_; }
  std::vector<std::uint8_t>& Image() { return image_; }
  void Flush() { file_->Flush(); }
  // Flushes, forgets everything in memory and opens the image again.
  void Reopen() {
    file_->Flush();
    file_.reset();
    io_.reset();
    open(false);
  }
  // The image with header, descriptors and pages deciphered.
  std::vector<std::uint8_t> PlainImage() const;

 private:
  void open(bool create) {
    io_ = std::make_unique<TMemoryIndexPageIo>(image_);
    file_ = std::make_unique<TIndexFile>(*io_, table_);
    file_->SetCipher(cipher_);
    if (create)
      file_->Create(pageSize_, Signature());
    else
      file_->Open(pageSize_, Signature());
  }

  std::uint32_t pageSize_;
  const TBlowfishCbc* cipher_;
  std::string table_;
  std::vector<std::uint8_t> image_;
  std::unique_ptr<TMemoryIndexPageIo> io_;
  std::unique_ptr<TIndexFile> file_;
};

inline const TDigest& Signature() {
  static const TDigest digest = Md5Digest("CAIRN_SIG");
  return digest;
}

inline std::vector<std::uint8_t> MemoryIndex::PlainImage() const {
  std::vector<std::uint8_t> plain = image_;
  if (!cipher_) return plain;
  cipher_->DecryptBuffer(plain.data(), kIndexHeaderSize);
  cipher_->DecryptBuffer(plain.data() + kIndexDescriptorsOffset, kIndexDescriptorsSize);
  for (std::size_t at = kFirstPageOffset; at + pageSize_ <= plain.size(); at += pageSize_)
    cipher_->DecryptBuffer(plain.data() + at, pageSize_);
  return plain;
}

}  // namespace cairn::indextest
