/*
 * Converts field definitions to and from fixed-size binary entries, gives each type its stored
 * width, and checks and completes a table's field list. PrepareFieldDefinitions leads: it
 * validates the fields in list order, derives their physical sizes and lays them out one after
 * another. The caller supplies its check for minimum, maximum and default texts;
 * StandardValueTextCheck covers the literal forms of the types. RecordSizeFor adds up the same
 * widths as that layout, so the two must change together.
 */
#include "db/storage/field_types.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <set>

#include "db/base/coding.h"
#include "db/base/collation.h"

namespace cairn {
namespace {

// Takes capacity + 1 bytes in the entry, and longer text is cut. A name with capacity 60 at offset
// 2 fills bytes 2 to 62, so the description starts at 63. The capacity must fit the single length
// byte.
void PutText(std::uint8_t* out, std::size_t capacity, const std::string& text) {
  std::size_t n = std::min(text.size(), capacity);
  out[0] = static_cast<std::uint8_t>(n);
  std::memcpy(out + 1, text.data(), n);
}

std::string GetText(const std::uint8_t* in, std::size_t capacity) {
  // Limiting the stored length keeps a damaged entry from running into its neighbour: a length
  // byte of 200 in a 60-character name yields 60 characters.
  std::size_t n = std::min<std::size_t>(in[0], capacity);
  return std::string(reinterpret_cast<const char*>(in + 1), n);
}

std::string Trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

// Windows-1252 case mapping, as locale 0 ("ANSI Standard") does it.
unsigned char Upper1252(unsigned char c) {
  return static_cast<unsigned char>(UpperChar(kAnsiStandardLocale, static_cast<char>(c)));
}
unsigned char Lower1252(unsigned char c) {
  return static_cast<unsigned char>(LowerChar(kAnsiStandardLocale, static_cast<char>(c)));
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper1252(static_cast<unsigned char>(a[i])) != Upper1252(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

std::string UpperKey(const std::string& s) {
  std::string key = Trim(s);
  for (char& c : key) c = static_cast<char>(Upper1252(static_cast<unsigned char>(c)));
  return key;
}

// The empty text needs its own test, since strtoll would return 0 with the end pointer on the
// terminator and look successful.
bool ParseInteger(const std::string& text, long long low, long long high) {
  if (text.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it otherwise, so an old error would refuse
  // good input. The test matters for the 64-bit range, where 9223372036854775808 is clamped to the
  // highest allowed value and would pass the comparison.
  errno = 0;
  long long v = std::strtoll(text.c_str(), &end, 10);
  return errno == 0 && *end == '\0' && v >= low && v <= high;
}

bool ParseNumber(const std::string& text) {
  if (text.empty()) return false;
  char* end = nullptr;
  std::strtod(text.c_str(), &end);
  return *end == '\0';
}

// yyyy-mm-dd
bool ParseDate(const std::string& text) {
  int y, m, d;
  char tail;
  // The extra %c detects trailing characters: "2024-01-15" converts three items, "2024-01-15x"
  // converts four and is refused.
  if (std::sscanf(text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3) return false;
  using namespace std::chrono;
  // ok() knows month lengths and leap years, so 2023-02-29 fails. It accepts year 0, which is why
  // the year is tested separately.
  return y >= 1 &&
         year_month_day{year{y}, month{static_cast<unsigned>(m)}, day{static_cast<unsigned>(d)}}
             .ok();
}

// A run of 1 ... `most` digits at `at`, advanced past it.
bool ReadDigits(const std::string& text, std::size_t& at, std::size_t most, int& value) {
  std::size_t from = at;
  value = 0;
  // Digits beyond the limit stay unread for the caller to trip over: in "123:00" the hour becomes
  // 12 and the 3 stands where a colon is required.
  while (at < text.size() && at - from < most && text[at] >= '0' && text[at] <= '9')
    value = value * 10 + (text[at++] - '0');
  return at > from;
}

// hh:mm[:ss[.zzz]], in 24-hour form or with AM or PM (any letter case)
// anywhere in the text; with them the hour is 1 ... 12.
bool ParseTime(const std::string& text) {
  std::string t = text;
  int half = 0;  // 0 none, 1 AM, 2 PM
  for (std::size_t i = 0; i + 1 < t.size();) {
    const char a = char(Upper1252(static_cast<unsigned char>(t[i])));
    const char b = char(Upper1252(static_cast<unsigned char>(t[i + 1])));
    if ((a == 'A' || a == 'P') && b == 'M') {
      if (half != 0) return false;
      half = a == 'A' ? 1 : 2;
      // The index stays put after the cut, so the characters that move into the gap are examined
      // too. "3:05 pm" becomes "3:05 " here and is trimmed below.
      t.erase(i, 2);
    } else {
      ++i;
    }
  }
  t = Trim(t);
  int h = 0, m = 0, sec = 0, ms = 0;
  std::size_t at = 0;
  if (!ReadDigits(t, at, 2, h) || at >= t.size() || t[at++] != ':' || !ReadDigits(t, at, 2, m))
    return false;
  if (at < t.size() && t[at] == ':') {
    ++at;
    if (!ReadDigits(t, at, 2, sec)) return false;
    if (at < t.size() && t[at] == '.') {
      ++at;
      if (!ReadDigits(t, at, 3, ms)) return false;
    }
  }
  if (at != t.size()) return false;
  // The hour is not converted to 24-hour form, since only validity is reported; "13:00 PM" and
  // "0:30 AM" both fail here. Milliseconds need no range test, as three digits cannot exceed 999.
  if (half != 0 && (h < 1 || h > 12)) return false;
  return h < 24 && m < 60 && sec < 60;
}

}  // namespace

// The offsets are a storage format shared with Decode, so both must change together. They are
// packed without alignment, for example a 16-bit value at 169, hence the byte-wise helpers.
void TFieldDescriptor::Encode(std::uint8_t* out) const {
  // Clearing first leaves zeros behind short texts instead of whatever the buffer held.
  std::memset(out, 0, kFieldDescriptorSize);
  PutLE<std::uint16_t>(out + 0, Number);
  PutText(out + 2, 60, Name);
  PutText(out + 63, 100, Description);
  out[164] = Type;
  out[165] = SubType;
  PutLE<std::uint16_t>(out + 166, Size);
  out[168] = Scale;
  PutLE<std::uint16_t>(out + 169, PhysicalSize);
  out[171] = WorkScale;
  PutLE<std::uint16_t>(out + 172, Offset);
  out[174] = Required ? 1 : 0;
  out[175] = CharCase;
  PutText(out + 176, 100, MinValue);
  PutText(out + 277, 100, MaxValue);
  PutText(out + 378, 100, DefaultValue);
  out[479] = Compression;
  out[480] = NotStored ? 1 : 0;
}

// Values are taken as stored, without validation; an unknown type passes through and has to be
// caught with IsKnownFieldType.
TFieldDescriptor TFieldDescriptor::Decode(const std::uint8_t* in) {
  TFieldDescriptor d;
  d.Number = GetLE<std::uint16_t>(in + 0);
  d.Name = GetText(in + 2, 60);
  d.Description = GetText(in + 63, 100);
  d.Type = in[164];
  d.SubType = in[165];
  d.Size = GetLE<std::uint16_t>(in + 166);
  d.Scale = in[168];
  d.PhysicalSize = GetLE<std::uint16_t>(in + 169);
  d.WorkScale = in[171];
  d.Offset = GetLE<std::uint16_t>(in + 172);
  d.Required = in[174] != 0;
  d.CharCase = in[175];
  d.MinValue = GetText(in + 176, 100);
  d.MaxValue = GetText(in + 277, 100);
  d.DefaultValue = GetText(in + 378, 100);
  d.Compression = in[479];
  d.NotStored = in[480] != 0;
  return d;
}

// The descriptor is built on the first call and shared from then on. Data starts one byte after
// Offset, so the number occupies record bytes 5 to 8.
const TFieldDescriptor& RecordIdDescriptor() {
  static const TFieldDescriptor d = [] {
    TFieldDescriptor f;
    f.Name = "RecordID";
    f.Type = ftInteger;
    f.PhysicalSize = 4;
    f.Offset = 4;  // data at record offset 5
    f.Required = true;
    return f;
  }();
  return d;
}

const TFieldDescriptor& RecordHashDescriptor() {
  static const TFieldDescriptor d = [] {
    TFieldDescriptor f;
    f.Name = "RecordHash";
    f.Type = ftBytes;
    f.Size = 16;
    f.PhysicalSize = 16;
    // Byte 8 is also the last data byte of the record number, so it is not a spare byte in front
    // of the hash, which fills bytes 9 to 24.
    f.Offset = 8;  // data at record offset 9
    f.Required = true;
    return f;
  }();
  return d;
}

bool IsKnownFieldType(std::uint8_t type) {
  switch (type) {
    case ftString:
    case ftDate:
    case ftBlob:
    case ftBoolean:
    case ftSmallInt:
    case ftInteger:
    case ftFloat:
    case ftBCD:
    case ftBytes:
    case ftTime:
    case ftTimeStamp:
    case ftWord:
    case ftVarBytes:
    case ftLargeInt:
      return true;
    default:
      return false;
  }
}

bool HasDeclaredSize(std::uint8_t type) {
  return type == ftString || type == ftBytes || type == ftVarBytes;
}

std::uint16_t MaxDeclaredSize(std::uint8_t type, std::uint8_t subType) {
  if (!HasDeclaredSize(type)) return 0;
  // Wide characters take two bytes, so 256 of them need the same 513 physical bytes as 512 narrow
  // ones.
  return type == ftString && subType == fstWide ? 256 : 512;
}

bool IsTextBlob(std::uint8_t subType) {
  return subType == 22 || subType == 24 || subType == 33;
}

// Strings take one byte more than their characters: size 20 gives 21 bytes, or 41 when wide.
// Unknown types give 0, so callers must test the type first.
std::uint16_t PhysicalSizeOf(std::uint8_t type, std::uint8_t subType, std::uint16_t size) {
  switch (type) {
    case ftString:
      return static_cast<std::uint16_t>(subType == fstWide ? 2 * size + 1 : size + 1);
    case ftDate:
      return 4;
    case ftBlob:
      return 8;
    case ftBoolean:
      return 2;
    case ftSmallInt:
      return 2;
    case ftInteger:
      return 4;
    case ftFloat:
      return 8;
    case ftBCD:
      return 34;
    case ftBytes:
      return size;
    case ftTime:
      return 4;
    case ftTimeStamp:
      return 8;
    case ftWord:
      return 2;
    case ftVarBytes:
      return size;
    case ftLargeInt:
      return 8;
    default:
      return 0;
  }
}

std::uint32_t RecordSizeFor(const std::vector<TFieldDescriptor>& fields) {
  std::uint32_t size = kRecordHeaderSize;
  for (const TFieldDescriptor& f : fields)
    if (f.IsStored()) size += f.PhysicalSize + 1u;
  // Rounds up to a multiple of 8: a sum of 45 gives 52 / 8 = 6 and thus 48, while 48 stays 48.
  return (size + 7) / 8 * 8;
}

bool StandardValueTextCheck(const TFieldDescriptor& field, const std::string& text) {
  // An empty text means that no value is set, which suits every type.
  if (text.empty()) return true;
  std::string t = Trim(text);
  switch (field.Type) {
    case ftString:
      // Length is measured before trimming, because blanks belong to a string value; the keyword
      // passes even where the field is shorter than it.
      return EqualsIgnoringCase(t, "CURRENT_GUID") || text.size() <= field.Size;
    case ftDate:
      return EqualsIgnoringCase(t, "CURRENT_DATE") || ParseDate(t);
    case ftTime:
      return EqualsIgnoringCase(t, "CURRENT_TIME") || ParseTime(t);
    case ftTimeStamp: {
      if (EqualsIgnoringCase(t, "CURRENT_TIMESTAMP") || EqualsIgnoringCase(t, "CURRENT_DATE"))
        return true;
      std::size_t space = t.find(' ');
      if (space == std::string::npos) return ParseDate(t);
      // Splitting at the first space keeps a later AM or PM with the time: "2024-01-15 3:05 PM"
      // gives the date and "3:05 PM".
      return ParseDate(t.substr(0, space)) && ParseTime(Trim(t.substr(space + 1)));
    }
    case ftBoolean:
      return EqualsIgnoringCase(t, "TRUE") || EqualsIgnoringCase(t, "FALSE");
    case ftSmallInt:
      return ParseInteger(t, -32768, 32767);
    case ftWord:
      return ParseInteger(t, 0, 65535);
    case ftInteger:
      return ParseInteger(t, std::numeric_limits<std::int32_t>::min(),
                          std::numeric_limits<std::int32_t>::max());
    case ftLargeInt:
      return ParseInteger(t, std::numeric_limits<long long>::min(),
                          std::numeric_limits<long long>::max());
    case ftFloat:
    case ftBCD:
      return ParseNumber(t);
    case ftBytes:
    case ftVarBytes:
      return text.size() <= field.Size;
    default:
      return true;  // BLOB values have no literal form to check
  }
}

bool IsFieldNameStart(char c) {
  // Plain char may be signed, which would make the upper half negative and fail the range test.
  auto u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || (u >= 128 && u <= 254);
}

void MapCharCase(std::string& text, std::uint8_t charCase) {
  if (charCase == 0) return;
  for (char& c : text) {
    auto u = static_cast<unsigned char>(c);
    // Code 2 means upper case and other nonzero codes mean lower case. Each byte maps to one byte,
    // so the length stays the same.
    c = static_cast<char>(charCase == 2 ? Upper1252(u) : Lower1252(u));
  }
}

// Works in place, so an error leaves earlier fields already changed and the list should not be
// used. The check must be callable, as it is invoked even for empty texts.
void PrepareFieldDefinitions(std::vector<TFieldDescriptor>& fields, const TErrorContext& table,
                             const TValueTextCheck& check) {
  if (fields.size() > kMaxFields) RaiseEngineError(CAIRN_FLDLIMIT, table);
  std::set<std::string> names;
  std::set<std::uint16_t> numbers;
  std::uint32_t offset = kRecordHeaderSize;
  for (TFieldDescriptor& f : fields) {
    TErrorContext context = table;
    f.Name = Trim(f.Name);
    // Cutting comes before the uniqueness test, so two names that differ only past the limit count
    // as duplicates.
    if (f.Name.size() > kMaxFieldNameLength) f.Name.resize(kMaxFieldNameLength);
    context.Field = f.Name;
    std::string key = UpperKey(f.Name);
    // The order matters: the empty test protects Name[0], and the insertion comes last so that it
    // also reports a repeated name in any letter case.
    if (f.Name.empty() || key == "RECORDID" || key == "RECORDHASH" ||
        !IsFieldNameStart(f.Name[0]) || !names.insert(key).second)
      RaiseEngineError(CAIRN_INVALIDFIELDNAME, context);
    if (!numbers.insert(f.Number).second) RaiseEngineError(CAIRN_INVALIDFLDTYPE, context);
    if (!IsKnownFieldType(f.Type)) RaiseEngineError(CAIRN_INVALIDFLDTYPE, context);
    if (HasDeclaredSize(f.Type)) {
      if (f.Size < 1 || f.Size > MaxDeclaredSize(f.Type, f.SubType))
        RaiseEngineError(CAIRN_INVALIDFLDTYPE, context);
    } else {
      f.Size = 0;
    }
    // Runs after the type and size tests because the check may rely on both, as the string length
    // limit does.
    if (!check(f, f.MinValue) || !check(f, f.MaxValue) || !check(f, f.DefaultValue))
      RaiseEngineError(CAIRN_INVALIDVCHKSTRUCT, context);
    // Compression applies to BLOB fields only, with levels 1 to 9; 0 is accepted for every type.
    if (f.Compression != 0 && (f.Type != ftBlob || f.Compression > 9))
      RaiseEngineError(CAIRN_INVALIDFLDTYPE, context);
    if (f.Type != ftBCD) f.Scale = 0;
    f.WorkScale = f.Scale;
    f.PhysicalSize = PhysicalSizeOf(f.Type, f.SubType, f.Size);
    if (f.IsStored()) {
      // Offsets past 65535 cannot be stored; such a record is too big anyway
      // and is refused by the record-size check.
      f.Offset = static_cast<std::uint16_t>(std::min<std::uint32_t>(offset, 0xFFFF));
      // The added byte precedes the field's data, so a 4-byte integer moves the next field on by
      // 5. Fields that are not stored take no space and get offset 0.
      offset += f.PhysicalSize + 1u;
    } else {
      f.Offset = 0;
    }
  }
}

}  // namespace cairn
