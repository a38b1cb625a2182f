/*
 * Completes a partly filled index key so that it can serve as a lower or upper search bound. Both
 * public functions run the same walk over the key fields and differ only in the direction passed
 * to it; KeyPrefixLength follows the same layout and can give the offset to start from.
 */
#include "db/engine/key_padding.h"

#include <algorithm>

namespace cairn {
namespace {

void pad(const TIndexDescriptor& d, const TFieldCatalog& fields, const TCharOrderTable& order,
         std::uint8_t* key, std::size_t from, bool high) {
  std::size_t at = 0;
  for (int i = 0; i < d.FieldCount; ++i) {
    const TKeyFieldInfo* f = fields.Find(d.Fields[i]);
    const std::size_t size = f ? std::size_t(f->KeySize()) : 0;
    const std::size_t end = at + 1 + size;
    if (from < end) {
      // Lowest in index order: ascending fields take their lowest bytes,
      // descending fields their highest.
      const bool top = high != (d.Descending[i] != 0);
      const bool text = f && f->Type == ftString && f->SubType != fstWide;
      // Bytes before from are left as given. With key sizes 4 and 2 the fields cover bytes 0 to 4
      // and 5 to 7; from = 3 fills bytes 3 and 4, then 5 to 7.
      for (std::size_t b = std::max(from, at); b < end; ++b) {
        if (b == at)
          key[b] = top ? 0xFF : 0x00;
        else if (text)
          key[b] = top ? order[255] : 0x00;
        else
          key[b] = top ? 0xFF : 0x00;
      }
    }
    at = end;
  }
  for (std::size_t b = std::max(from, at); b < d.KeyLength; ++b) key[b] = high ? 0xFF : 0x00;
}

}  // namespace

void PadKeyLow(const TIndexDescriptor& d, const TFieldCatalog& fields, const TCharOrderTable& order,
               std::uint8_t* key, std::size_t from) {
  pad(d, fields, order, key, from, false);
}

void PadKeyHigh(const TIndexDescriptor& d, const TFieldCatalog& fields,
                const TCharOrderTable& order, std::uint8_t* key, std::size_t from) {
  pad(d, fields, order, key, from, true);
}

std::size_t KeyPrefixLength(const TIndexDescriptor& d, const TFieldCatalog& fields, int count) {
  std::size_t length = 0;
  // A count above the number of key fields stops at the last one.
  for (int i = 0; i < count && i < d.FieldCount; ++i) {
    const TKeyFieldInfo* f = fields.Find(d.Fields[i]);
    length += 1 + (f ? std::size_t(f->KeySize()) : 0);
  }
  return length;
}

}  // namespace cairn
