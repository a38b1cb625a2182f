/*
 * Keeps one index page in memory as fixed-size slots with full keys and converts it to and from
 * the packed, optionally compressed image in the index file. Loading expands each entry into a
 * slot; edits work on the slots, refresh the compression counts and byte total they affect, and
 * record which entries differ from a reference image. Storing uses that record to encode the
 * changed entries and reuse the reference's bytes for the rest. The record is tied to one
 * particular image, so operations that replace the contents from elsewhere drop it, and the next
 * store encodes the whole page.
 */
#include "db/storage/index_page.h"

#include <algorithm>
#include <cstring>

#include "db/base/errors.h"
#include "db/storage/index_file.h"
#include "db/storage/index_page_checks.h"

namespace cairn {

namespace {

// Both counts are stored in one byte each, so longer runs are cut to this. A key with 300 trailing
// zeros drops 254 and keeps the other 46 in its body.
constexpr int kMaxCompressionCount = 254;

[[noreturn]] void RaiseCorruptPage(const char* what) {
  RaiseEngineError(CAIRN_INDEXCORRUPT, TErrorContext{.Detail = what});
}

// Whether [p, end) is all zero bytes.
bool AllZero(const std::uint8_t* p, const std::uint8_t* end) {
  // Comparing the range with itself shifted by one byte proves all bytes equal, so a zero first
  // byte settles the rest. An empty range counts as zero.
  return p == end || (*p == 0 && std::memcmp(p, p + 1, static_cast<std::size_t>(end - p - 1)) == 0);
}

// Trailing zero bytes of key[from, to).
int TrailingZeros(const std::uint8_t* key, int from, int to) {
  int n = 0;
  while (to - n > from && key[to - n - 1] == 0) ++n;
  return n;
}

}  // namespace

// Chooses how many leading bytes (dup) and zero bytes (trail) the packed entry leaves out. A null
// previous means the first entry of a page, which can share nothing. Example for full compression,
// non-unique, key length 12: with 3 shared bytes and zeros at 5 to 7, dup is 3 and trail is 3;
// bytes 3 and 4 and the four suffix bytes are stored.
void LeafCompressionCounts(const TPageFormat& f, const std::uint8_t* previous,
                           const std::uint8_t* key, std::uint8_t& dup, std::uint8_t& trail) {
  const int k = f.KeyLength;
  int d = 0;
  if ((f.Compression == kCompressDuplicate || f.Compression == kCompressFull) && previous) {
    int limit = std::min(k, kMaxCompressionCount);
    while (d < limit && previous[d] == key[d]) ++d;
  }
  int t = 0;
  if (f.Compression == kCompressTrailing) {
    // The record id suffix of a non-unique key is always kept.
    t = f.Unique ? TrailingZeros(key, 0, k) : TrailingZeros(key, 0, k - kRecordIdSuffix);
  } else if (f.Compression == kCompressFull) {
    // With at least 5 bytes left, some precede the record id suffix and the zeros are counted in
    // front of it. With fewer, only suffix bytes remain and their own trailing zeros are cut.
    // LoadImage and encodeEntries test the same 5, so the three places must change together.
    if (!f.Unique && k - d >= 5)
      t = TrailingZeros(key, d, k - kRecordIdSuffix);
    else
      t = TrailingZeros(key, d, k);
  }
  dup = std::uint8_t(d);
  trail = std::uint8_t(std::min(t, kMaxCompressionCount));
}

void TPage::Clear(const TPageFormat& format) {
  format_ = format;
  type_ = 0;
  count_ = 0;
  prev_ = next_ = 0;
  bytesUsed_ = 0;
  entries_.clear();
  text_.clear();
  forgetReference();
  MarkClean();
}

// Marks every entry as changed and the zero tail as unknown, which makes the next store write the
// full page.
void TPage::forgetReference() {
  changedFrom_ = 1;
  changedTo_ = kToEnd;
  zeroFrom_ = UINT32_MAX;
  diskReference_ = false;
}

// Sets an empty change range: the reference now equals the contents and is zero from the end of
// the entries. Text parameter pages have no entries to track, so they stay fully changed.
void TPage::takeAsReference() {
  if (type_ == kPageTextParameters) {
    forgetReference();
    return;
  }
  changedFrom_ = kToEnd;
  changedTo_ = 0;
  zeroFrom_ = kPageHeaderSize + std::uint32_t(entryBytes());
}

void TPage::DiskImageNoted(bool holdsContents) {
  if (holdsContents)
    takeAsReference();
  else
    forgetReference();
  // Set after the helpers, because forgetReference clears the flag. A text parameter page can get
  // true here too; diskReference() filters it out by type.
  diskReference_ = holdsContents;
}

TCryptoContext* TPage::cipher() const {
  return File() ? static_cast<const TIndexFile*>(File())->Cipher() : nullptr;
}

void TPage::Clear(int slot) {
  if (File())
    Clear(static_cast<const TIndexFile*>(File())->Format(slot));
  else
    Clear(TPageFormat{format_.PageSize, 0, false, false, 0});
}

void TPage::LoadImage(const std::uint8_t* image) {
  LoadImage(image, format_, cipher());
  diskReference_ = true;  // the cache keeps this image as the file's bytes
}

// Gives the file's bytes for reuse, or null when they cannot be matched with plain entries: no
// image noted, a different page size, a text parameter page or an enciphered file.
const std::uint8_t* TPage::diskReference() const {
  if (!diskReference_ || Size() != format_.PageSize || type_ == kPageTextParameters ||
      cipher() != nullptr)
    return nullptr;
  return DiskImage();
}

void TPage::StoreImage(std::uint8_t* image) {
  // The image becomes the reference only once the cache has written it.
  StoreImage(image, cipher(), TStoreOptions{.Reference = diskReference()});
  MarkClean();
}

// Reports the header and one byte range as differing from the file; an empty result means no
// reference is available. With 12-byte entries and only entry 3 changed, the range is 37 to 49: 13
// + 2 * 12, then one entry.
TBuffer::TDiskChange TPage::ChangeFromDisk() const {
  if (diskReference() == nullptr) return {};
  const TChangedPart c = changedPart();
  std::uint32_t end = c.At;
  if (c.Last < count_) {
    for (int i = c.First; i <= c.Last; ++i) end += std::uint32_t(EntrySize(i));
  } else {  // the file's copy may hold entries up to where it is zero
    // After removals the old entries' bytes must be overwritten with zeros too. Going from 10 to 8
    // entries of 12 bytes, the range ends at 133, not at 109.
    end = std::max(c.Total, std::min(zeroFrom_, format_.PageSize));
  }
  return {kPageHeaderSize, c.At, end};
}

void TPage::Assign(const TBuffer& other) {
  const TPage& o = static_cast<const TPage&>(other);
  SetNumber(o.Number());
  format_ = o.format_;
  type_ = o.type_;
  count_ = o.count_;
  prev_ = o.prev_;
  next_ = o.next_;
  bytesUsed_ = o.bytesUsed_;
  entries_ = o.entries_;
  text_ = o.text_;
  // The change record of the other page describes that page's reference image, so it is not
  // copied.
  forgetReference();
  o.Dirty() ? MarkDirty() : MarkClean();
}

void TPage::SetData(const void* source) {
  LoadImage(static_cast<const std::uint8_t*>(source), format_, nullptr);
  forgetReference();  // not the file's bytes
  // Must follow LoadImage, whose Clear marks the page clean.
  MarkDirty();
}

void TPage::GetData(void* target) const {
  StoreImage(static_cast<std::uint8_t*>(target), nullptr);
}

// Compares the encoded images, so the links, type and counts in the header matter as well as the
// entries. Dirty state and page number do not.
bool TPage::SameAs(const TBuffer& other) const {
  const TPage& o = static_cast<const TPage&>(other);
  if (format_.PageSize != o.format_.PageSize) return false;
  std::vector<std::uint8_t> a(format_.PageSize), b(format_.PageSize);
  GetData(a.data());
  o.GetData(b.data());
  return a == b;
}

// The data must hold a full page of plain, unenciphered bytes.
bool TPage::SameData(const void* data) const {
  std::vector<std::uint8_t> a(format_.PageSize);
  GetData(a.data());
  return std::memcmp(a.data(), data, a.size()) == 0;
}

void TPage::SetType(std::uint8_t type) {
  // Read before type_ changes, since whether the counts apply depends on the page being a leaf.
  bool wasCompressed = compressed();
  if (type != type_) noteMoved(1);
  type_ = type;
  MarkDirty();
  if (compressed() != wasCompressed) recountAll();
}

// Packed size of entry i: key bytes kept, 4 for the child page or record slot, 4 for a branch's
// record count, and one byte for each compression count stored. With key length 12, dup 3 and
// trail 3, full compression gives 12 - 3 - 3 + 6 = 12 bytes.
int TPage::EntrySize(int i) const {
  const int k = format_.KeyLength;
  if (IsBranch()) return k + (format_.HasCounts ? 8 : 4);
  switch (format_.Compression) {
    case kCompressDuplicate:
      return k - Dup(i) + 5;
    case kCompressTrailing:
      return k - Trail(i) + 5;
    case kCompressFull:
      return k - Dup(i) - Trail(i) + 6;
    default:
      return k + 4;
  }
}

// Recomputes the counts of one entry and corrects bytesUsed_ by the difference, so the entry's old
// size must already be in the total. Positions outside the page are ignored, which lets callers
// pass the successor of the last entry.
void TPage::updateCounts(int i) {
  if (i < 1 || i > count_) return;
  if (compressed()) bytesUsed_ -= EntrySize(i);
  std::uint8_t* s = slot(i);
  std::uint8_t d = 0, t = 0;
  if (IsLeaf()) LeafCompressionCounts(format_, i > 1 ? slot(i - 1) : nullptr, s, d, t);
  s[format_.KeyLength + 8] = d;
  s[format_.KeyLength + 9] = t;
  if (compressed()) bytesUsed_ += EntrySize(i);
}

// Rebuilds all counts and the byte total from the keys, needing no valid total beforehand. The
// result tells whether any stored count differed, which LoadImage uses to see if the file's
// packing is the one this page would choose.
bool TPage::recountAll() {
  bool changed = false;
  bytesUsed_ = 0;
  for (int i = 1; i <= count_; ++i) {
    std::uint8_t* s = slot(i);
    std::uint8_t d = 0, t = 0;
    if (IsLeaf()) LeafCompressionCounts(format_, i > 1 ? slot(i - 1) : nullptr, s, d, t);
    changed |= s[format_.KeyLength + 8] != d || s[format_.KeyLength + 9] != t;
    s[format_.KeyLength + 8] = d;
    s[format_.KeyLength + 9] = t;
    if (compressed()) bytesUsed_ += EntrySize(i);
  }
  return changed;
}

int TPage::entryBytes() const {
  if (compressed()) return bytesUsed_;
  return count_ == 0 ? 0 : count_ * EntrySize(1);  // one size for every entry
}

void TPage::SetKey(int i, const std::uint8_t* key) {
  // memmove allows the key to overlap the slot being set.
  std::memmove(slot(i), key, format_.KeyLength);
  MarkDirty();
  if (IsLeaf())
    noteMoved(i);  // its counts and the next entry's may change its size
  else
    noteChanged(i);
  if (IsLeaf()) {
    updateCounts(i);
    // The next entry's shared prefix is measured against this key, so its size can change as well.
    updateCounts(i + 1);
  }
}

void TPage::SetRef(int i, std::int32_t ref) {
  PutI32(slot(i) + format_.KeyLength, ref);
  // The reference has a fixed width, so the entries behind it keep their places.
  noteChanged(i);
  MarkDirty();
}

void TPage::SetSubCount(int i, std::int32_t count) {
  PutI32(slot(i) + format_.KeyLength + 4, count);
  noteChanged(i);
  MarkDirty();
}

// Inserts before entry pos, which runs from 1 to count + 1; the latter appends. The key must not
// point into this page's entries, because the resize can reallocate them and the shift overwrites
// them. Capacity is not checked here; OverCapacity tells afterwards whether the page must be split
// or rebalanced.
void TPage::InsertEntry(int pos, const std::uint8_t* key, std::int32_t ref, std::int32_t count) {
  const std::size_t size = slotSize();
  entries_.resize((count_ + 1) * size);
  std::uint8_t* at = entries_.data() + (pos - 1) * size;
  std::memmove(at + size, at, (count_ - (pos - 1)) * size);
  ++count_;
  std::memcpy(at, key, format_.KeyLength);
  PutI32(at + format_.KeyLength, ref);
  PutI32(at + format_.KeyLength + 4, count);
  at[format_.KeyLength + 8] = at[format_.KeyLength + 9] = 0;
  if (compressed()) bytesUsed_ += EntrySize(pos);  // counted so updateCounts can subtract it
  updateCounts(pos);
  updateCounts(pos + 1);
  noteMoved(pos);
  MarkDirty();
}

void TPage::RemoveEntry(int pos) {
  // Subtracted while the entry and its counts still exist.
  if (compressed()) bytesUsed_ -= EntrySize(pos);
  const std::size_t size = slotSize();
  std::uint8_t* at = entries_.data() + (pos - 1) * size;
  std::memmove(at, at + size, (count_ - pos) * size);
  --count_;
  entries_.resize(count_ * size);
  // The entry now at pos has a new predecessor, so its shared prefix is measured again. Nothing
  // happens if the last entry was removed.
  updateCounts(pos);
  noteMoved(pos);
  MarkDirty();
}

void TPage::RemoveAll() {
  count_ = 0;
  entries_.clear();
  bytesUsed_ = 0;
  noteMoved(1);
  MarkDirty();
}

// Moves entries first to the last in front of dest's entries, so their keys must sort before
// dest's. Both pages need the same key length, since slots are copied raw. Page links and types
// are left alone.
void TPage::MoveTailTo(int first, TPage& dest) {
  const std::size_t size = slotSize();
  int n = count_ - first + 1;
  if (n <= 0) return;
  dest.entries_.insert(dest.entries_.begin(), entries_.begin() + (first - 1) * size,
                       entries_.end());
  dest.count_ += n;
  entries_.resize((first - 1) * size);
  count_ = first - 1;
  // The first moved entry loses its predecessor and dest's old first entry gains one, so counts on
  // both pages are rebuilt.
  recountAll();
  dest.recountAll();
  noteMoved(first);
  dest.noteMoved(1);
  MarkDirty();
  dest.MarkDirty();
}

void TPage::TakeHeadFrom(TPage& src, int n) {
  const std::size_t size = slotSize();
  if (n <= 0) return;
  // Noted before count_ grows, so that the change starts at the first appended entry and the
  // existing ones can be reused.
  noteMoved(count_ + 1);
  src.noteMoved(1);
  entries_.insert(entries_.end(), src.entries_.begin(), src.entries_.begin() + n * size);
  count_ += n;
  src.entries_.erase(src.entries_.begin(), src.entries_.begin() + n * size);
  src.count_ -= n;
  recountAll();
  src.recountAll();
  MarkDirty();
  src.MarkDirty();
}

// A branch sums its entries' counts. Pages loaded from an index without counts have zeros there,
// so the sum does not tell their records.
std::int64_t TPage::RecordCount() const {
  if (IsLeaf()) return count_;
  std::int64_t sum = 0;
  for (int i = 1; i <= count_; ++i) sum += SubCount(i);
  return sum;
}

int TPage::Capacity() const {
  return IsBranch() ? format_.BranchCapacity() : format_.LeafCapacity();
}

// Compressed entries vary in size, so bytes decide instead of the entry count. A page may exceed
// the limit in memory, but storing it then raises an error.
bool TPage::OverCapacity() const {
  if (compressed()) return bytesUsed_ > int(format_.DataArea());
  return count_ > Capacity();
}

void TPage::LoadImage(const std::uint8_t* image, const TPageFormat& format,
                      TCryptoContext* cipher) {
  std::vector<std::uint8_t> plain;
  if (cipher) {
    // Deciphers a copy, leaving the caller's image as it was.
    plain.assign(image, image + format.PageSize);
    cipher->DecryptBuffer(plain.data(), plain.size());
    image = plain.data();
  }
  Clear(format);
  type_ = image[kPageHdrType];
  int count = GetU16(image + kPageHdrCount);
  prev_ = GetI32(image + kPageHdrPrevious);
  next_ = GetI32(image + kPageHdrNext);
  const std::uint8_t* p = image + kPageHeaderSize;
  const std::uint8_t* end = image + format.PageSize;
  if (type_ == kPageTextParameters) {
    text_.assign(p, p + format.DataArea());
    count_ = count;
    return;
  }
  if (type_ > kPageTextParameters) RaiseCorruptPage("unknown page type");
  const int k = format.KeyLength;
  if (k == 0 && count > 0) RaiseCorruptPage("page of an undefined index");
  if (count > MaxEntryCount(format, type_)) RaiseCorruptPage("entry count exceeds the page");
  const std::size_t size = slotSize();
  // Zero-filled slots supply the dropped zero bytes, and the record counts of branches without
  // them; the loop copies only what is stored.
  entries_.assign(count * size, 0);
  count_ = count;
  std::uint8_t* out = entries_.data();
  const std::uint8_t* previous = nullptr;
  for (int i = 0; i < count; ++i, out += size) {
    auto need = [&](std::ptrdiff_t n) {
      if (n < 0 || end - p < n) RaiseCorruptPage("entries overrun the page");
    };
    if (IsBranch()) {
      need(k + (format.HasCounts ? 8 : 4));
      std::memcpy(out, p, k + 4);
      p += k + 4;
      if (format.HasCounts) {
        std::memcpy(out + k + 4, p, 4);
        p += 4;
      }
      continue;
    }
    int d = 0, t = 0;
    if (format.Compression == kCompressDuplicate || format.Compression == kCompressFull) {
      need(1);
      d = *p++;
    }
    if (format.Compression == kCompressTrailing || format.Compression == kCompressFull) {
      need(1);
      t = *p++;
    }
    if (d > k || t > k - d) RaiseCorruptPage("compression counts exceed the key");
    out[k + 8] = std::uint8_t(d);  // compared with the counts this page chooses
    out[k + 9] = std::uint8_t(t);
    if (d > 0) {
      if (!previous) RaiseCorruptPage("first entry refers to a previous key");
      // The previous slot already holds its full key, so prefixes shared along a chain of entries
      // resolve in one forward pass.
      std::memcpy(out, previous, d);
    }
    bool keepSuffix =
        !format.Unique && t > 0 && k - d >= 5 &&
        (format.Compression == kCompressTrailing || format.Compression == kCompressFull);
    if (keepSuffix) {
      // The dropped zeros precede the four record id bytes.
      int body = k - kRecordIdSuffix - d - t;
      // The earlier check lets trail reach into the suffix. Key length 12, dup 3 and trail 6 pass
      // it, yet leave a body of 12 - 4 - 3 - 6 = -1.
      if (body < 0) RaiseCorruptPage("compression counts exceed the key");
      need(body + kRecordIdSuffix + 4);
      std::memcpy(out + d, p, body);
      p += body;
      std::memcpy(out + k - kRecordIdSuffix, p, kRecordIdSuffix);
      p += kRecordIdSuffix;
    } else {
      int body = k - d - t;
      need(body + 4);
      std::memcpy(out + d, p, body);
      p += body;
    }
    std::memcpy(out + k, p, 4);  // slot number
    p += 4;
    previous = out;
  }
  // If the file's counts differ from those chosen here, the entries would be packed at other
  // offsets. The change range then stays at the whole page, as Clear set it.
  const bool ownCounts = !recountAll();
  if (compressed() && bytesUsed_ > int(format.DataArea()))
    RaiseCorruptPage("compressed leaf over capacity");
  // The image is the reference for the next store when its entries are what
  // this page encodes; the header is rewritten anyway.
  if (ownCounts) changedFrom_ = kToEnd, changedTo_ = 0;
  // With other bytes behind the entries the zero tail stays unknown, and the next store clears up
  // to the page end.
  if (AllZero(p, end)) zeroFrom_ = std::uint32_t(p - image);
}

void TPage::writeHeader(std::uint8_t* image) const {
  std::memset(image, 0, kPageHeaderSize);
  image[kPageHdrType] = type_;
  PutU16(image + kPageHdrCount, std::uint16_t(count_));
  PutI32(image + kPageHdrPrevious, prev_);
  PutI32(image + kPageHdrNext, next_);
  PutU16(image + kPageHdrBytesUsed, BytesUsed());
}

// Packs entries first to last at p and returns the position behind them. The layout mirrors
// LoadImage: dup byte, trail byte, kept key bytes, record slot, with the suffix stored apart from
// the body when zeros before it were dropped.
std::uint8_t* TPage::encodeEntries(int first, int last, std::uint8_t* p,
                                   const std::uint8_t* end) const {
  const int k = format_.KeyLength;
  for (int i = first; i <= last; ++i) {
    if (end - p < EntrySize(i)) RaiseCorruptPage("entries do not fit the page");
    const std::uint8_t* s = slot(i);
    if (IsBranch() || format_.Compression == kCompressNone) {
      std::memcpy(p, s, k + 4);
      p += k + 4;
      if (IsBranch() && format_.HasCounts) {
        std::memcpy(p, s + k + 4, 4);
        p += 4;
      }
      continue;
    }
    int d = 0, t = Trail(i);
    if (format_.Compression != kCompressTrailing) d = Dup(i);
    if (format_.Compression != kCompressTrailing) *p++ = std::uint8_t(d);
    if (format_.Compression != kCompressDuplicate)
      *p++ = std::uint8_t(t);
    else
      t = 0;
    bool keepSuffix = !format_.Unique && t > 0 && k - d >= 5;
    if (keepSuffix) {
      int body = k - kRecordIdSuffix - d - t;
      std::memcpy(p, s + d, body);
      p += body;
      std::memcpy(p, s + k - kRecordIdSuffix, kRecordIdSuffix);
      p += kRecordIdSuffix;
    } else {
      int body = k - d - t;
      std::memcpy(p, s + d, body);
      p += body;
    }
    std::memcpy(p, s + k, 4);
    p += 4;
  }
  return p;
}

void TPage::StoreImage(std::uint8_t* image, TCryptoContext* cipher) const {
  // Every byte is written once: the header, the entries, then zeros to the
  // end (not the whole page zeroed first).
  writeHeader(image);
  std::uint8_t* p = image + kPageHeaderSize;
  std::uint8_t* end = image + format_.PageSize;
  if (type_ == kPageTextParameters) {
    const std::size_t n = std::min<std::size_t>(text_.size(), format_.DataArea());
    std::memcpy(p, text_.data(), n);
    p += n;
  } else {
    p = encodeEntries(1, count_, p, end);
  }
  // The zero tail is written before enciphering, because the cipher covers the whole page
  // including the header.
  std::memset(p, 0, static_cast<std::size_t>(end - p));
  if (cipher) cipher->EncryptBuffer(image, format_.PageSize);
}

// Turns the change record into entry numbers and offsets. An empty range gives First = Last + 1,
// with At just behind the entries. Entries after Last must still be at the reference's offsets, so
// changes that alter sizes have to extend the range to the end.
TPage::TChangedPart TPage::changedPart() const {
  TChangedPart c;
  c.First = std::min(changedFrom_, count_ + 1);
  c.Last = std::max(c.First - 1, changedTo_ == kToEnd ? count_ : std::min(changedTo_, count_));
  c.At = kPageHeaderSize;
  if (!compressed()) {
    c.At += std::uint32_t((c.First - 1) * (count_ > 0 ? EntrySize(1) : 0));
  } else if (c.First - 1 <= count_ / 2) {
    for (int i = 1; i < c.First; ++i) c.At += std::uint32_t(EntrySize(i));
  } else {  // nearer the end: count back from the bytes used
    c.At += std::uint32_t(bytesUsed_);
    for (int i = c.First; i <= count_; ++i) c.At -= std::uint32_t(EntrySize(i));
  }
  c.Total = kPageHeaderSize + std::uint32_t(entryBytes());
  return c;
}

// The reference must be the image the change record was measured against; otherwise stale entries
// are copied. It may be the target itself, in which case unchanged bytes are left in place. A
// cipher forces a full encode.
void TPage::StoreImage(std::uint8_t* image, TCryptoContext* cipher, const TStoreOptions& options) {
  const std::uint8_t* reference = cipher ? nullptr : options.Reference;
  if (reference == nullptr || type_ == kPageTextParameters) {
    StoreImage(image, cipher);
  } else {
    // Entries before First and after Last are the reference's bytes at the
    // same places.
    const TChangedPart c = changedPart();
    const std::uint32_t pageSize = format_.PageSize;
    // Checked before copying, as the copied parts do not pass through encodeEntries and its own
    // check.
    if (c.Total > pageSize) RaiseCorruptPage("entries do not fit the page");
    writeHeader(image);
    if (reference != image)
      std::memcpy(image + kPageHeaderSize, reference + kPageHeaderSize, c.At - kPageHeaderSize);
    std::uint8_t* p = encodeEntries(c.First, c.Last, image + c.At, image + pageSize);
    if (c.Last < count_ && reference != image) {
      const std::size_t done = std::size_t(p - image);
      std::memcpy(p, reference + done, c.Total - done);
    }
    p = image + c.Total;
    // In place, the reference is zero from zeroFrom_ on already.
    const std::uint32_t zeroTo = reference == image ? std::min(zeroFrom_, pageSize) : pageSize;
    if (c.Total < zeroTo) std::memset(p, 0, zeroTo - c.Total);
  }
  if (options.KeepAsReference) {
    if (cipher)
      forgetReference();  // an enciphered image is no plain reference
    else
      takeAsReference();
    // The record now refers to the caller's image, so the cache's disk image must not be used with
    // it.
    diskReference_ = false;
  }
}

}  // namespace cairn
