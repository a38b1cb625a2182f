// Padding of partial keys: a search or range bound names only the leading
// key fields (or only the first characters of the last string field); the
// rest of the key is filled with the lowest or highest possible values so
// that the key sorts before or after every key that starts with the part
// given.
//
// Per remaining key field: the NULL-flag byte gets 0x00 (low) or 0xFF
// (high); data bytes of ascending string fields get 0x00 (low: the text
// ends there, so it sorts no higher than the given prefix in any locale) or
// the locale's highest character (high); other ascending fields 0x00 or
// 0xFF. Descending fields take the opposite values. The record id suffix of
// a non-unique index gets 0x00 or 0xFF.
#pragma once

#include <cstddef>
#include <cstdint>

#include "db/base/collation.h"
#include "db/storage/index_format.h"
#include "db/storage/index_key.h"

namespace cairn {

// Fills key[from .. descriptor.KeyLength) (from may point inside a field).
void PadKeyLow(const TIndexDescriptor& descriptor, const TFieldCatalog& fields,
               const TCharOrderTable& order, std::uint8_t* key, std::size_t from);
void PadKeyHigh(const TIndexDescriptor& descriptor, const TFieldCatalog& fields,
                const TCharOrderTable& order, std::uint8_t* key, std::size_t from);

// Bytes of the first `count` key fields (each its NULL flag and key size).
std::size_t KeyPrefixLength(const TIndexDescriptor& descriptor, const TFieldCatalog& fields,
                            int count);

}  // namespace cairn
