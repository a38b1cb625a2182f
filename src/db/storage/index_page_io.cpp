/*
 * Serves index pages from a map of expanded pages laid over a byte vector. Plain transfers touch
 * the vector at once, while page changes reach it only through FlushPages, so discarding earlier
 * loses them. Pin counts are bookkeeping: dropping pages ignores them and leaves earlier page
 * pointers dangling.
 */
#include "db/storage/index_page_io.h"

#include <cstring>

#include "db/engine/errors.h"

namespace cairn {

void TMemoryIndexPageIo::ReadAt(std::uint64_t offset, void* buffer, std::size_t count) {
  if (offset + count > image_.size()) RaiseEngineError(CAIRN_READERR);
  std::memcpy(buffer, image_.data() + offset, count);
}

void TMemoryIndexPageIo::WriteAt(std::uint64_t offset, const void* buffer, std::size_t count) {
  // Growing fills any gap before the offset with zeros.
  if (offset + count > image_.size()) image_.resize(offset + count);
  std::memcpy(image_.data() + offset, buffer, count);
}

TPage* TMemoryIndexPageIo::PinPage(std::int32_t number, const TPageFormat& format) {
  auto it = pages_.find(number);
  // The bounds test covers only pages to be loaded; a new page not yet flushed may lie beyond the
  // image and is found in the map.
  if (it == pages_.end()) {
    std::uint64_t offset = PageOffset(number, format.PageSize);
    if (number < 1 || offset + format.PageSize > image_.size())
      RaiseEngineError(CAIRN_INDEXCORRUPT, TErrorContext{.Detail = "page beyond the file"});
    auto page = std::make_unique<TPage>();
    page->LoadImage(image_.data() + offset, format, cipher_);
    page->SetNumber(number);
    it = pages_.emplace(number, TCached{std::move(page), 0}).first;
  }
  pageSize_ = format.PageSize;
  ++it->second.Pins;
  return it->second.Page.get();
}

TPage* TMemoryIndexPageIo::PinNewPage(std::int32_t number, const TPageFormat& format) {
  auto page = std::make_unique<TPage>();
  page->Clear(format);
  page->SetNumber(number);
  // Makes FlushPages write the page even if the caller changes nothing.
  page->SetDirty();
  pageSize_ = format.PageSize;
  TCached& c = pages_[number];
  // Destroys any page already held under this number.
  c.Page = std::move(page);
  c.Pins = 1;
  return c.Page.get();
}

void TMemoryIndexPageIo::UnpinPage(TPage* page) {
  auto it = pages_.find(page->Number());
  if (it != pages_.end() && it->second.Pins > 0) --it->second.Pins;
}

void TMemoryIndexPageIo::FlushPages() {
  for (auto& [number, c] : pages_) {
    if (!c.Page->Dirty()) continue;
    const std::uint32_t size = c.Page->Format().PageSize;
    std::uint64_t offset = PageOffset(number, size);
    if (offset + size > image_.size()) image_.resize(offset + size);
    c.Page->StoreImage(image_.data() + offset, cipher_);
    c.Page->SetDirty(false);
  }
}

void TMemoryIndexPageIo::DiscardPages() {
  pages_.clear();
}

void TMemoryIndexPageIo::TruncatePages() {
  pages_.clear();
  // An image shorter than the descriptor area keeps its length.
  if (image_.size() > kFirstPageOffset) image_.resize(kFirstPageOffset);
}

int TMemoryIndexPageIo::PinnedPages() const {
  int n = 0;
  // Adds one per pinned page, however many pins it has.
  for (const auto& [number, c] : pages_) n += c.Pins > 0;
  return n;
}

}  // namespace cairn
