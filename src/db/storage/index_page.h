// TPage: one index page in memory.
//
// On disk a page is a 13-byte header followed by its entries, which in
// leaves may be compressed. In memory every entry is expanded into a fixed
// slot of key length + 10 bytes: the full key, the int32 child page (branch)
// or record slot number (leaf), the int32 record count of the child's
// subtree (branches), and the two compression counts d (leading bytes shared
// with the previous entry) and t (trailing zero bytes dropped). The counts
// and the bytes-used figure of a compressed leaf are kept up to date on
// every insert and removal, so that the capacity test needs no re-encoding.
// LoadImage expands an on-disk image and StoreImage compresses into it; both
// decipher/encipher when a cipher is given.
//
// Re-encoding only what changed: a write-back after one insert, removal or
// count update would otherwise compress every entry of the page again. The
// page remembers, since its contents last equalled a reference image (the
// image it was loaded from, or one it was stored into as the next
// reference), the range of entries whose bytes there may differ: from the
// first changed entry to the last, or to the end when entries after it may
// have moved or changed size. It also remembers from where that image is
// zero. Given the reference again, StoreImage copies the unchanged entries
// before and after that range and encodes only the range; the result is
// byte for byte the full encoding. A loaded image whose compression counts
// are not the ones this page would choose is no reference (its bytes are
// not what the full encoding writes). Header fields are always rewritten.
// Enciphered images are always encoded whole.
//
// In the index file's cache the reference is the buffer's copy of its bytes
// in the file, which the cache keeps for the change journal of a shared
// table: the page keeps no image of its own (the cache may hold thousands
// of pages), and the cache tells it when the file's bytes become its
// contents (written) or bytes it was not loaded from (read past it).
//
// Entries are numbered from 1, as in the tree's descent path.
//
// A TPage is the buffer kind of the index file's cache: Clear(index) takes
// the attributes of that index slot from the file, LoadImage and StoreImage
// convert to and from the on-disk image. Outside a file (tests) the
// format-taking forms are used directly.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "db/base/crypto_context.h"
#include "db/storage/buffer.h"
#include "db/storage/index_format.h"

namespace cairn {

class TPage : public TBuffer {
 public:
  explicit TPage(TBufferedFile* file = nullptr) : TBuffer(file) {}

  // Zeroes the page and takes the attributes of an index.
  void Clear(const TPageFormat& format);
  // Sets the page from an on-disk image of format.PageSize bytes. Raises
  // CAIRN_INDEXCORRUPT when the entries do not decode within the page.
  void LoadImage(const std::uint8_t* image, const TPageFormat& format,
                 TCryptoContext* cipher = nullptr);
  // Writes the whole on-disk image (PageSize bytes). Raises
  // CAIRN_INDEXCORRUPT when the entries do not fit, which a correct tree
  // never produces.
  void StoreImage(std::uint8_t* image, TCryptoContext* cipher) const;
  // What StoreImage may take from the reference image.
  struct TStoreOptions {
    // The plain reference image: the image the page was last loaded from or
    // stored into with KeepAsReference. May be `image` itself. nullptr, or a
    // cipher: everything is encoded.
    const std::uint8_t* Reference = nullptr;
    // The image stored now becomes the reference of the next store.
    bool KeepAsReference = false;
  };
  // The same bytes as the whole encoding, encoding only the entries changed
  // since the reference.
  void StoreImage(std::uint8_t* image, TCryptoContext* cipher, const TStoreOptions& options);

  // Buffer operations for the index file's cache. Clear's argument is the
  // index slot (-1 or -128: no index).
  void Clear(int slot) override;
  void LoadImage(const std::uint8_t* image) override;
  void StoreImage(std::uint8_t* image) override;
  void Assign(const TBuffer& other) override;
  void DiskImageNoted(bool holdsContents) override;
  TDiskChange ChangeFromDisk() const override;
  void SetData(const void* source) override;
  void GetData(void* target) const override;
  bool SameAs(const TBuffer& other) const override;
  bool SameData(const void* data) const override;

  const TPageFormat& Format() const { return format_; }
  std::int32_t PageNumber() const { return std::int32_t(Number()); }
  void SetDirty(bool dirty = true) { dirty ? MarkDirty() : MarkClean(); }

  // Header fields.
  std::uint8_t Type() const { return type_; }
  void SetType(std::uint8_t type);
  int Count() const { return count_; }
  std::int32_t Prev() const { return prev_; }
  std::int32_t Next() const { return next_; }
  void SetPrev(std::int32_t p) { prev_ = p, MarkDirty(); }
  void SetNext(std::int32_t n) { next_ = n, MarkDirty(); }
  // Bytes the entries take on disk (for compressed leaves; 0 otherwise).
  std::uint16_t BytesUsed() const { return std::uint16_t(compressed() ? bytesUsed_ : 0); }

  bool IsLeaf() const { return type_ == kPageLeaf || type_ == kPageRootLeaf; }
  bool IsBranch() const { return type_ == kPageRootBranch || type_ == kPageBranch; }
  bool IsRoot() const { return type_ == kPageRootBranch || type_ == kPageRootLeaf; }

  // Entries, 1 ... Count().
  const std::uint8_t* Key(int i) const { return slot(i); }
  std::int32_t Ref(int i) const { return GetI32(slot(i) + format_.KeyLength); }
  std::int32_t SubCount(int i) const { return GetI32(slot(i) + format_.KeyLength + 4); }
  std::uint8_t Dup(int i) const { return slot(i)[format_.KeyLength + 8]; }
  std::uint8_t Trail(int i) const { return slot(i)[format_.KeyLength + 9]; }
  void SetKey(int i, const std::uint8_t* key);  // branches only
  void SetRef(int i, std::int32_t ref);
  void SetSubCount(int i, std::int32_t count);

  // Inserts an entry so that it becomes entry pos (1 ... Count() + 1).
  void InsertEntry(int pos, const std::uint8_t* key, std::int32_t ref, std::int32_t count);
  void RemoveEntry(int pos);
  // Moves entries first ... Count() to the front of dest, in order.
  void MoveTailTo(int first, TPage& dest);
  // Moves entries 1 ... n of src to the end of this page.
  void TakeHeadFrom(TPage& src, int n);
  void RemoveAll();

  // Records beneath the page: the entry count of a leaf, the sum of the
  // entries' counts for a branch.
  std::int64_t RecordCount() const;
  int Capacity() const;       // entries, for uncompressed pages
  bool OverCapacity() const;  // the page no longer fits on disk
  // Disk bytes of entry i with its current counts.
  int EntrySize(int i) const;

  // Type 4 pages: the raw data area (page size - 13 bytes).
  std::vector<std::uint8_t>& TextData() { return text_; }
  const std::vector<std::uint8_t>& TextData() const { return text_; }

 private:
  bool compressed() const { return IsLeaf() && format_.Compression != kCompressNone; }
  std::size_t slotSize() const { return format_.KeyLength + 10u; }
  std::uint8_t* slot(int i) { return entries_.data() + (i - 1) * slotSize(); }
  const std::uint8_t* slot(int i) const { return entries_.data() + (i - 1) * slotSize(); }
  // Recomputes d and t of entry i from its predecessor; keeps bytesUsed_.
  void updateCounts(int i);
  // Recomputes every d and t and bytesUsed_; true when a count changed.
  bool recountAll();
  // Disk bytes of all entries.
  int entryBytes() const;
  // The entries StoreImage encodes against the reference and where their
  // bytes lie; the others are copied.
  struct TChangedPart {
    int First = 1;  // entries First ... Last are encoded
    int Last = 0;
    std::uint32_t At = 0;     // offset of entry First
    std::uint32_t Total = 0;  // end of all entries
  };
  TChangedPart changedPart() const;
  // The cache's copy of the file's bytes, when this page's reference is it
  // and it can be used (plain, not a text page).
  const std::uint8_t* diskReference() const;
  // Encodes entries first ... last at p; returns the end.
  std::uint8_t* encodeEntries(int first, int last, std::uint8_t* p, const std::uint8_t* end) const;
  void writeHeader(std::uint8_t* image) const;

  // Change tracking against the reference image (see the top).
  static constexpr int kToEnd = 1 << 30;
  // Entry i changed in place (same size).
  void noteChanged(int i) {
    changedFrom_ = std::min(changedFrom_, i);
    changedTo_ = std::max(changedTo_, i);
  }
  // Entries from i on may have changed or moved.
  void noteMoved(int i) {
    changedFrom_ = std::min(changedFrom_, i);
    changedTo_ = kToEnd;
  }
  void forgetReference();
  // The image of the present contents is the reference.
  void takeAsReference();

  TCryptoContext* cipher() const;

  TPageFormat format_;
  std::uint8_t type_ = 0;
  int count_ = 0;
  std::int32_t prev_ = 0;
  std::int32_t next_ = 0;
  int bytesUsed_ = 0;                    // sum of EntrySize over the entries of a compressed leaf
  int changedFrom_ = 1;                  // first entry that may differ from the reference
  int changedTo_ = kToEnd;               // last such entry (changedFrom_ > changedTo_: none)
  std::uint32_t zeroFrom_ = UINT32_MAX;  // the reference is zero from here (at most the page end)
  bool diskReference_ = false;           // the reference is the cache's copy of the file's bytes
  std::vector<std::uint8_t> entries_;
  std::vector<std::uint8_t> text_;
};

// Compression counts of a key given the previous key of the page (nullptr
// for a first entry). Exposed for the tests.
void LeafCompressionCounts(const TPageFormat& format, const std::uint8_t* previous,
                           const std::uint8_t* key, std::uint8_t& dup, std::uint8_t& trail);

}  // namespace cairn
