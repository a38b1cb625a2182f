// Shared pieces of the index tests: a small table layout (an Integer field
// and a String field) whose records the tests build by hand, an index file
// on an in-memory engine file that can be closed and reopened, and a plain
// copy of an enciphered image for the independent reader.
#pragma once

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "db/base/crypto_context.h"
#include "db/storage/file_registry.h"
#include "db/storage/index_file.h"
#include "db/storage/index_key.h"
#include "db/storage/index_tree.h"

namespace cairn::indextest {

// Field 1: Integer (NULL flag at 25). Field 2: String of `size` characters
// (NULL flag at 30, physical size size + 1).
struct TwoFieldTable {
  int StringSize;
  TFieldCatalog Catalog;
  std::size_t RecordSize;

  explicit TwoFieldTable(int stringSize) : StringSize(stringSize) {
    Catalog.Add({1, ftInteger, 0, 4, 25});
    Catalog.Add({2, ftString, 0, std::uint16_t(stringSize + 1), 30});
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

// An index file on an in-memory engine file (through the file registry and
// the buffer cache) that can be closed and opened again.
class MemoryIndex {
 public:
  explicit MemoryIndex(std::uint32_t pageSize, TCryptoContext* cipher = nullptr,
                       std::string table = "T", TCacheLimits limits = kDefaultIndexCacheLimits)
      : pageSize_(pageSize), cipher_(cipher), table_(std::move(table)), limits_(limits) {
    open(true);
  }
  TIndexFile& File() { return *file_; }
  void Flush() { file_->FlushAll(); }
  // Flushes, closes (dropping every cached page) and opens the file again.
  void Reopen() {
    file_->FlushAll();
    file_.reset();
    open(false);
  }
  // The bytes of the file as they are on "disk" (after a flush).
  std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> bytes(std::size_t(file_->FileSize()));
    TEngineFileSection section(*file_);
    file_->SeekTo(0);
    file_->ReadBlock(bytes.data(), std::int64_t(bytes.size()));
    return bytes;
  }
  // The image with header, descriptors and pages deciphered.
  std::vector<std::uint8_t> PlainImage();
  // Pages pinned right now (every operation must release all it pins).
  int PinnedPages() {
    int pinned = 0;
    for (std::uint32_t n = 1; n < std::uint32_t(file_->NextPage()); ++n)
      if (file_->IsCached(n)) {
        TPinnedBuffer b = file_->Buffer(n);
        pinned += b->PinCount() > 1;
      }
    return pinned;
  }

 private:
  void open(bool create) {
    file_ =
        std::make_unique<TIndexFile>(registry_, "/mem/" + table_ + ".idx", true, nullptr, limits_);
    file_->SetErrorNames(table_);
    file_->SetCipher(cipher_);
    if (create)
      file_->CreateIndexFile(pageSize_, Signature());
    else
      file_->OpenIndexFile(pageSize_, Signature());
  }

  std::uint32_t pageSize_;
  TCryptoContext* cipher_;
  std::string table_;
  TCacheLimits limits_;
  TFileRegistry registry_;
  std::unique_ptr<TIndexFile> file_;
};

inline const TDigest& Signature() {
  static const TDigest digest = Md5Digest("CAIRN_SIG");
  return digest;
}

inline std::vector<std::uint8_t> MemoryIndex::PlainImage() {
  std::vector<std::uint8_t> plain = Image();
  if (!cipher_) return plain;
  cipher_->DecryptBuffer(plain.data(), kIndexHeaderSize);
  cipher_->DecryptBuffer(plain.data() + kIndexDescriptorsOffset, kIndexDescriptorsSize);
  for (std::size_t at = kFirstPageOffset; at + pageSize_ <= plain.size(); at += pageSize_)
    cipher_->DecryptBuffer(plain.data() + at, pageSize_);
  return plain;
}

}  // namespace cairn::indextest
