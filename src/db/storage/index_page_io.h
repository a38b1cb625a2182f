// TIndexPageIo: the one narrow interface through which the index file
// reaches its storage: byte blocks for the header and the descriptors, and
// pinned pages by number. The tree and the index file know nothing else
// about where pages live, so the same code runs on the engine's buffered
// file and on the in-memory store below.
//
// TPageHandle is the RAII pin of one page: the page stays in memory and at
// the same address until the handle is released, on every path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "db/storage/index_page.h"

namespace cairn {

class TIndexPageIo {
 public:
  virtual ~TIndexPageIo() = default;

  // Plain byte transfers (header, descriptors). A short read or write
  // raises CAIRN_READERR / CAIRN_WRITEERR.
  virtual void ReadAt(std::uint64_t offset, void* buffer, std::size_t count) = 0;
  virtual void WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) = 0;

  // Page `number` (1 ... last page), pinned; loaded with `format` when it is
  // not in memory. A page that cannot be read raises CAIRN_INDEXCORRUPT.
  virtual TPage* PinPage(std::int32_t number, const TPageFormat& format) = 0;
  // A new zeroed page appended as `number` (the file's next page), pinned.
  virtual TPage* PinNewPage(std::int32_t number, const TPageFormat& format) = 0;
  virtual void UnpinPage(TPage* page) = 0;

  // Writes every dirty page; drops every page; cuts the file after the
  // descriptors (dropping every page).
  virtual void FlushPages() = 0;
  virtual void DiscardPages() = 0;
  virtual void TruncatePages() = 0;

  // Pages are enciphered on disk when a cipher is set (encrypted tables).
  void SetCipher(const TBlowfishCbc* cipher) { cipher_ = cipher; }
  const TBlowfishCbc* Cipher() const { return cipher_; }

 protected:
  const TBlowfishCbc* cipher_ = nullptr;
};

class TPageHandle {
 public:
  TPageHandle() = default;
  TPageHandle(TIndexPageIo* io, TPage* page) : io_(io), page_(page) {}
  TPageHandle(TPageHandle&& o) noexcept : io_(o.io_), page_(std::exchange(o.page_, nullptr)) {}
  TPageHandle& operator=(TPageHandle&& o) noexcept {
    if (this != &o) {
      Release();
      io_ = o.io_;
      page_ = std::exchange(o.page_, nullptr);
    }
    return *this;
  }
  TPageHandle(const TPageHandle&) = delete;
  TPageHandle& operator=(const TPageHandle&) = delete;
  ~TPageHandle() { Release(); }

  void Release() {
    if (page_) io_->UnpinPage(std::exchange(page_, nullptr));
  }
  TPage* operator->() const { return page_; }
  TPage& operator*() const { return *page_; }
  TPage* get() const { return page_; }
  explicit operator bool() const { return page_ != nullptr; }

 private:
  TIndexPageIo* io_ = nullptr;
  TPage* page_ = nullptr;
};

// An index file held in a byte vector: the image is exactly what the file
// would hold on disk after a flush, so tests can read it independently and
// reopen it. Pages stay expanded in memory (all of them; there is no
// eviction) and are written into the image by FlushPages.
class TMemoryIndexPageIo : public TIndexPageIo {
 public:
  explicit TMemoryIndexPageIo(std::vector<std::uint8_t>& image) : image_(image) {}
  ~TMemoryIndexPageIo() override = default;

  void ReadAt(std::uint64_t offset, void* buffer, std::size_t count) override;
  void WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) override;
  TPage* PinPage(std::int32_t number, const TPageFormat& format) override;
  TPage* PinNewPage(std::int32_t number, const TPageFormat& format) override;
  void UnpinPage(TPage* page) override;
  void FlushPages() override;
  void DiscardPages() override;
  void TruncatePages() override;

  // Pages pinned right now (for the tests: every operation releases all).
  int PinnedPages() const;

 private:
  struct TCached {
    std::unique_ptr<TPage> Page;
    int Pins = 0;
  };
  std::vector<std::uint8_t>& image_;
  std::map<std::int32_t, TCached> pages_;
  std::uint32_t pageSize_ = 0;
};

}  // namespace cairn
