/*
 * Loads a whole table file into memory and decodes it by fixed byte offsets into plain structs, in
 * the order header, field descriptors, record slots, free chain. Each stage depends on the one
 * before: the field count sizes the descriptor area, the next slot number and record size bound
 * the slots, and the descriptors locate the values inside a record. When the header's encryption
 * flag is set, one cipher object keyed from the password deciphers the descriptor block and then
 * each slot. A file too short for what its header promises raises std::runtime_error.
 */
#include "data_file_reader.h"

#include <nettle/blowfish.h>
#include <nettle/cbc.h>
#include <nettle/md5.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace cairn::testing {
namespace {

// Bytes are widened to unsigned before shifting, so a high top byte never shifts into a sign bit;
// F9 FF FF FF yields -7.
std::int32_t I32(const std::uint8_t* p) {
  return static_cast<std::int32_t>(
      static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
      static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint16_t U16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
// The first byte is the length. Clamping it to n keeps a bad prefix inside the field: 200 in a
// 60-byte name yields 60 characters.
std::string Text(const std::uint8_t* p, std::size_t n) {
  std::size_t len = p[0] <= n ? p[0] : n;
  return std::string(reinterpret_cast<const char*>(p + 1), len);
}
bool AllZero(const std::uint8_t* p, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i)
    if (p[i] != 0) return false;
  return true;
}

// The 16-byte MD5 of the password is the key, and one key schedule serves both directions.
struct TCipher {
  blowfish_ctx ctx;
  explicit TCipher(const std::string& password) {
    auto key = ReaderMd5(password);
    blowfish_set_key(&ctx, key.size(), key.data());
  }
  // Works in place on whole 8-byte blocks and leaves a remainder of up to seven bytes as it is.
  // The IV starts at zero on each call, so every call is a CBC chain of its own.
  void Decrypt(std::uint8_t* data, std::size_t n) {
    std::size_t whole = n / 8 * 8;
    if (whole == 0) return;
    std::uint8_t iv[8] = {};
    cbc_decrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_decrypt), 8, iv, whole, data,
                data);
  }
  void Encrypt(std::uint8_t* data, std::size_t n) {
    std::size_t whole = n / 8 * 8;
    if (whole == 0) return;
    std::uint8_t iv[8] = {};
    cbc_encrypt(&ctx, reinterpret_cast<nettle_cipher_func*>(blowfish_encrypt), 8, iv, whole, data,
                data);
  }
};

}  // namespace

std::array<std::uint8_t, 16> ReaderMd5(const std::string& text) {
  md5_ctx ctx;
  md5_init(&ctx);
  md5_update(&ctx, text.size(), reinterpret_cast<const std::uint8_t*>(text.data()));
  std::array<std::uint8_t, 16> out;
  md5_digest(&ctx, out.size(), out.data());
  return out;
}

std::array<std::uint8_t, 16> ReaderEncipher(const std::string& password,
                                            std::array<std::uint8_t, 16> block) {
  TCipher cipher(password);
  cipher.Encrypt(block.data(), block.size());
  return block;
}

TReadTable ReadDataFile(const std::string& path, const std::string& password) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::uint8_t> file((std::istreambuf_iterator<char>(in)),
                                 std::istreambuf_iterator<char>());
  // This one check covers all the fixed header offsets read below.
  if (file.size() < 512) throw std::runtime_error("short header");
  TReadTable t;
  const std::uint8_t* h = file.data();
  TReadHeader& r = t.Header;
  r.ChangeCounter = I32(h);
  std::memcpy(r.Reserved4.data(), h + 4, 4);
  r.Version = h[8];
  std::memcpy(r.Signature.data(), h + 9, 16);
  r.FirstDeleted = I32(h + 25);
  r.NextSlot = I32(h + 29);
  r.LastRecordId = I32(h + 33);
  r.LastAutoIncrement = I32(h + 37);
  r.ActiveRecords = I32(h + 41);
  r.RecordSize = U16(h + 45);
  r.FieldCount = U16(h + 47);
  r.BlobFields = U16(h + 49);
  r.BlobBlockSize = I32(h + 51);
  r.LastBlobRevision = I32(h + 55);
  r.IndexPageSize = I32(h + 59);
  // Offset 63 is not aligned for a double, so the bytes are copied rather than read through a cast
  // pointer.
  std::memcpy(&r.LastWrite, h + 63, 8);
  r.Description = Text(h + 71, 100);
  r.Encrypted = h[172];
  std::memcpy(r.PasswordCheck.data(), h + 173, 16);
  r.Locale = I32(h + 189);
  r.UserMajor = U16(h + 193);
  r.UserMinor = U16(h + 195);
  r.ReservedTailZero = AllZero(h + 198, 512 - 198);

  // Two fields put the end at 512 + 2 * 768 = 2048, where slot 1 begins.
  std::size_t descriptorsEnd = 512 + 768 * static_cast<std::size_t>(r.FieldCount);
  if (file.size() < descriptorsEnd) throw std::runtime_error("short descriptors");
  std::vector<std::uint8_t> descriptors(file.begin() + 512, file.begin() + descriptorsEnd);
  std::optional<TCipher> cipher;
  if (r.Encrypted) {
    cipher.emplace(password);
    // The descriptors form a single chain across all fields, so they must be deciphered together,
    // not one by one.
    cipher->Decrypt(descriptors.data(), descriptors.size());
  }
  for (std::size_t i = 0; i < r.FieldCount; ++i) {
    const std::uint8_t* d = descriptors.data() + i * 768;
    TReadField f;
    f.Number = U16(d);
    f.Name = Text(d + 2, 60);
    f.Description = Text(d + 63, 100);
    f.Type = d[164];
    f.SubType = d[165];
    f.DeclaredSize = U16(d + 166);
    f.Scale = d[168];
    f.DataSize = U16(d + 169);
    f.ScaleCopy = d[171];
    f.NullFlagOffset = U16(d + 172);
    f.Required = d[174];
    f.CharCase = d[175];
    f.Min = Text(d + 176, 100);
    f.Max = Text(d + 277, 100);
    f.Default = Text(d + 378, 100);
    f.Compression = d[479];
    f.NotStored = d[480];
    f.ReservedZero = AllZero(d + 481, 768 - 481);
    t.Fields.push_back(f);
  }

  // NextSlot is one past the last slot in use: 3 means two slots, and zero or less means none.
  std::size_t slots = r.NextSlot > 0 ? static_cast<std::size_t>(r.NextSlot - 1) : 0;
  std::size_t size = r.RecordSize;
  if (file.size() < descriptorsEnd + slots * size) throw std::runtime_error("short slots");
  t.TrailingBytes = file.size() != descriptorsEnd + slots * size;
  // Counts the 25-byte record header, then a flag byte plus the data of each field; what lies
  // beyond is padding.
  std::size_t used = 25;
  for (const TReadField& f : t.Fields) used += f.DataSize + 1u;
  for (std::size_t s = 0; s < slots; ++s) {
    std::vector<std::uint8_t> rec(file.begin() + descriptorsEnd + s * size,
                                  file.begin() + descriptorsEnd + (s + 1) * size);
    // Each slot is a separate chain and can be deciphered without its neighbours.
    if (cipher) cipher->Decrypt(rec.data(), rec.size());
    TReadRecord out;
    out.Slot = static_cast<std::uint32_t>(s + 1);
    out.State = rec[0];
    out.Link = I32(rec.data() + 1);
    out.RecordId = I32(rec.data() + 5);
    std::memcpy(out.Hash.data(), rec.data() + 9, 16);
    // The hash starts at offset 25, which leaves out the state, link, record ID and the stored
    // hash itself.
    std::vector<std::uint8_t> hashed(rec.begin() + 25, rec.end());
    for (const TReadField& f : t.Fields) {
      const std::uint8_t* flag = rec.data() + f.NullFlagOffset;
      std::vector<std::uint8_t> data(flag + 1, flag + 1 + f.DataSize);
      if (*flag == 0) {
        if (!AllZero(data.data(), data.size())) out.NullDataZero = false;
        out.Values.emplace_back(std::nullopt);
      } else {
        out.Values.emplace_back(data);
      }
      // Blanks the flag and the eight reference bytes in the hashed copy only; the values already
      // taken from rec are unaffected.
      if (f.Type == 3) std::memset(hashed.data() + (f.NullFlagOffset - 25), 0, 9);
    }
    md5_ctx ctx;
    md5_init(&ctx);
    md5_update(&ctx, hashed.size(), hashed.data());
    md5_digest(&ctx, 16, out.ComputedHash.data());
    // Testing used first keeps the unsigned subtraction from wrapping when the fields exceed the
    // record size.
    out.PaddingZero = used <= size && AllZero(rec.data() + used, size - used);
    t.Slots.push_back(std::move(out));
  }
  // The size limit ends a chain that loops. A number beyond the last slot is still recorded before
  // the walk stops, so the caller can see it.
  for (std::int32_t at = r.FirstDeleted; at > 0 && t.FreeChain.size() <= slots;) {
    t.FreeChain.push_back(at);
    if (static_cast<std::size_t>(at) > slots) break;
    at = t.Slots[at - 1].Link;
  }
  return t;
}

}  // namespace cairn::testing
