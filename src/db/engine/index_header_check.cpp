/*
 * Walks the descriptor slots of an open index file and raises an error at the first value that
 * breaks a rule. Page numbers are tested against the file's next page number, and key fields are
 * looked up in the table's field list. The key length is then computed again from those fields and
 * compared with the stored one. Later tests rely on earlier ones having raised, since a failure
 * never returns.
 */
#include "db/engine/index_header_check.h"

#include <cctype>
#include <set>
#include <string>

namespace cairn {
namespace {

// Upper-cases the normalized name so that names differing only in ASCII case count as duplicates
// in the set below.
std::string Folded(const std::string& name) {
  std::string t = NormalizeIndexName(name);
  for (char& c : t) c = char(std::toupper(static_cast<unsigned char>(c)));
  return t;
}

}  // namespace

void VerifyIndexHeader(const TIndexFile& file, const std::vector<TFieldDescriptor>& fields,
                       const TErrorContext& table) {
  auto fail = [&](const std::string& index, const std::string& what) {
    TErrorContext context = table;
    context.Index = index;
    context.Detail = what;
    RaiseEngineError(CAIRN_HEADERCORRUPT, context);
  };
  const std::int32_t next = file.NextPage();
  // Page 0 stands for no page. With a next page of 5, pages 1 to 4 are accepted.
  auto pageOk = [&](std::int32_t page) { return page == 0 || (page >= 1 && page < next); };
  if (!pageOk(file.FirstFreePage())) fail({}, "free-page chain");
  const std::uint32_t pageSize = file.PageSize();
  std::set<std::string> names;
  for (int slot = 0; slot < kIndexSlotCount; ++slot) {
    const TIndexDescriptor& d = file.IndexDescriptor(slot);
    // Secondary indexes fill slots 1 up to the count. Roots are tested in unused slots too, the
    // rest only in used ones.
    const bool used = slot == 0 || slot == kTextSlot || slot <= file.SecondaryCount();
    if (!pageOk(file.RootPage(slot)) || !pageOk(file.SecondRoot(slot)))
      fail(d.Name, "root page outside the file");
    if (!used || (slot == kTextSlot && d.Empty())) continue;
    if (slot == 0) {
      if (!d.Name.empty()) fail(d.Name, "the primary index has a name");
      if (!d.Unique) fail({}, "the primary index is not unique");
    } else if (slot == kTextSlot) {
      if (d.Name != "Sys Text") fail(d.Name, "full-text index name");
    } else {
      // The insert comes last, so only a valid name enters the set; it fails when the name is
      // already there.
      if (d.Name.empty() || d.Name.size() > std::size_t(kMaxIndexNameLength) ||
          !ValidIndexName(d.Name) || !names.insert(Folded(d.Name)).second)
        fail(d.Name, "index name");
    }
    if (d.FieldCount < 1 || d.FieldCount > kMaxKeyFields) fail(d.Name, "key field count");
    // Pages are encoded and decoded by the compression kind: one neither
    // knows would have them read back otherwise than they were written.
    if (slot != kTextSlot && d.Compression > kCompressFull) fail(d.Name, "key compression");
    std::size_t length = 0;
    for (int i = 0; i < kMaxKeyFields; ++i) {
      const std::int16_t number = d.Fields[i];
      if (i >= d.FieldCount) {
        if (number != 0) fail(d.Name, "key field after the end of the list");
        continue;
      }
      // Special numbers select the record id or hash; others count from 1 into the table's fields.
      // The pointer stays null for an unknown number, which the next test stops before it is used.
      const TFieldDescriptor* f = nullptr;
      if (number == kRecordIdField)
        f = &RecordIdDescriptor();
      else if (number == kRecordHashField)
        f = &RecordHashDescriptor();
      else if (number >= 1 && std::size_t(number) <= fields.size())
        f = &fields[std::size_t(number) - 1];
      if (f == nullptr || (f->Type == ftBlob && slot != kTextSlot))
        fail(d.Name, "key field " + std::to_string(number));
      if (slot == kTextSlot) {
        if (f->Type != ftString && !(f->Type == ftBlob && IsTextBlob(f->SubType)))
          fail(d.Name, "full-text field " + std::to_string(number));
        continue;
      }
      // Each key field takes a NULL-flag byte plus its data, and BCD data takes 8 bytes in a key.
      // A BCD field and a 4-byte field give 9 + 5 = 14.
      length += 1u + (f->Type == ftBCD ? 8u : f->PhysicalSize);
    }
    if (slot == kTextSlot) continue;
    // Keys of a non-unique index end in the record id, which may go beyond the normal maximum
    // length but still counts towards the limit of a third of the page's room.
    if (!d.Unique) length += kRecordIdSuffix;
    if (d.KeyLength != length || length < 1 ||
        length > std::size_t(kMaxKeyLength) + (d.Unique ? 0 : kRecordIdSuffix) ||
        length > (pageSize - kPageHeaderSize) / 3)
      fail(d.Name, "key length");
  }
}

}  // namespace cairn
