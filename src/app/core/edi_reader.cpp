/*
 * Parses an EDI log held in memory and passes its QSOs one at a time to a handler. Read processes
 * the header first, which yields the band and the text of the declared record count, and then the
 * records; both steps draw on NextLine, which advances a shared position and line number. Strict
 * mode demands fixed header positions and throws EEdiError at the first deviation. Tolerant mode
 * counts deviations, skips unreadable records with a reason, and throws for a missing band or
 * record section.
 */
#include "app/core/edi_reader.h"

#include <charconv>
#include <optional>

#include "db/types/date_time.h"

namespace morvast {

// The order carries meaning: strict mode expects entry i on line i + 2, tolerant mode uses it to
// detect lines out of order, and kBandKey is an index into it. Each key must stay six characters
// long, because lines are cut to six before they are compared.
const std::array<std::string_view, 36> kEdiHeaderKeys = {
    "TName=", "TDate=", "PCall=", "PWWLo=", "PExch=", "PAdr1=", "PAdr2=", "PSect=", "PBand=",
    "PClub=", "RName=", "RCall=", "RAdr1=", "RAdr2=", "RPoCo=", "RCity=", "RCoun=", "RPhon=",
    "RHBBS=", "MOpe1=", "MOpe2=", "STXEq=", "SPowe=", "SRXEq=", "SAnte=", "SAntH=", "CQSOs=",
    "CQSOP=", "CWWLs=", "CWWLB=", "CExcs=", "CExcB=", "CDXCs=", "CDXCB=", "CToSc=", "CODXC=",
};

namespace {

constexpr std::string_view kFirstLine = "[REG1TEST;1]";
constexpr std::string_view kRemarks = "[Remarks]";
constexpr std::string_view kQSORecords = "[QSORecords;";
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr int kBandKey = 8;        // "PBand=" in kEdiHeaderKeys
constexpr int kFirstKeyCheck = 2;  // the check number of kEdiHeaderKeys[0]
constexpr int kRemarksCheck = 38;  // the check number of "[Remarks]"
constexpr std::size_t kRecordFields = 14;
// A count rather than an index: points are in fields[10], so a line needs at least 11 entries.
constexpr std::size_t kPointsField = 11;  // the last field the import needs

// Changes a to z only and ignores the locale, so bytes of accented characters pass through
// unaltered.
char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

std::string UpperCased(std::string_view text) {
  std::string s(text);
  for (char& c : s) c = UpperAscii(c);
  return s;
}

bool EqualIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  return true;
}

bool StartsIgnoringCase(std::string_view text, std::string_view prefix) {
  // substr stops at the end of a shorter text; the lengths then differ and the result is false.
  return EqualIgnoringCase(text.substr(0, prefix.size()), prefix);
}

// A whole number in the 32-bit range: an optional sign and decimal digits,
// nothing else.
std::optional<std::int32_t> IntegerOf(std::string_view text) {
  // from_chars accepts a minus sign but no plus, so a leading plus is removed first.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty() || text.front() == '+') return std::nullopt;
  std::int32_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Parsing must also have consumed the whole text: "12a" yields 12 but stops early and is
  // refused. A number outside 32 bits is reported through ec.
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string NotAnInteger(std::string_view text) {
  return "'" + std::string(text) + "' is not a valid integer value";
}

// Splits a QSO line at ';'. Fields 1 to 14 each get their own entry; the
// rest of the line (the duplicate mark) is one more entry.
std::vector<std::string_view> FieldsOf(std::string_view line) {
  std::vector<std::string_view> fields;
  // A line with 13 semicolons gives 14 entries; with 14 or more it gives 15, the last holding
  // everything after the fourteenth semicolon, further semicolons included. Even an empty line
  // gives one entry, so fields[0] exists for the callers.
  while (fields.size() < kRecordFields) {
    const std::size_t semicolon = line.find(';');
    if (semicolon == std::string_view::npos) {
      fields.push_back(line);
      return fields;
    }
    fields.push_back(line.substr(0, semicolon));
    line.remove_prefix(semicolon + 1);
  }
  fields.push_back(line);
  return fields;
}

struct TRecordValues {
  TEdiQSO QSO;
  std::string Error;  // empty when the values could be read
};

// Stops at the first unreadable value, date before points, and returns a partly filled QSO with
// it. Callers must therefore test Error before they use the QSO.
TRecordValues RecordValuesOf(const std::vector<std::string_view>& fields, int line) {
  TRecordValues r;
  r.QSO.Line = line;
  const TEdiDate date = EdiDateOf(fields[0]);
  if (!date.Error.empty()) {
    r.Error = date.Error;
    return r;
  }
  r.QSO.DayNumber = date.DayNumber;
  // Callsign and locator are put in upper case because the importer's table lookup is
  // case-sensitive; otherwise the same QSO in two spellings would be added twice.
  r.QSO.Callsign = UpperCased(fields.size() > 2 ? fields[2] : std::string_view());
  r.QSO.WWL = UpperCased(fields.size() > 9 ? fields[9] : std::string_view());
  const std::string_view points = fields.size() > 10 ? fields[10] : std::string_view();
  const std::optional<std::int32_t> p = IntegerOf(points);
  if (!p) {
    r.Error = NotAnInteger(points);
    return r;
  }
  r.QSO.Points = *p;
  return r;
}

}  // namespace

const char* EdiLeniencyText(TEdiLeniency leniency) {
  switch (leniency) {
    case TEdiLeniency::ByteOrderMark:
      return "byte-order mark";
    case TEdiLeniency::BlankLines:
      return "blank lines";
    case TEdiLeniency::FirstLine:
      return "first line is not [REG1TEST;1]";
    case TEdiLeniency::KeyCase:
      return "header keys in other letter case";
    case TEdiLeniency::HeaderLinesMissing:
      return "header lines missing";
    case TEdiLeniency::HeaderLinesAdded:
      return "header lines added";
    case TEdiLeniency::HeaderOrder:
      return "header lines out of order";
    case TEdiLeniency::RemarksMissing:
      return "[Remarks] missing";
    case TEdiLeniency::ShortQSOLines:
      return "QSO lines with fewer than 14 fields";
    case TEdiLeniency::RecordCount:
      return "record count differs from the QSO lines";
  }
  return "";
}

const char* EdiLeniencyName(TEdiLeniency leniency) {
  switch (leniency) {
    case TEdiLeniency::ByteOrderMark:
      return "byte_order_mark";
    case TEdiLeniency::BlankLines:
      return "blank_lines";
    case TEdiLeniency::FirstLine:
      return "first_line";
    case TEdiLeniency::KeyCase:
      return "key_case";
    case TEdiLeniency::HeaderLinesMissing:
      return "header_lines_missing";
    case TEdiLeniency::HeaderLinesAdded:
      return "header_lines_added";
    case TEdiLeniency::HeaderOrder:
      return "header_order";
    case TEdiLeniency::RemarksMissing:
      return "remarks_missing";
    case TEdiLeniency::ShortQSOLines:
      return "short_qso_lines";
    case TEdiLeniency::RecordCount:
      return "record_count";
  }
  return "";
}

// Takes the field as two digits each of year, month and day: "240715" is 15 July 2024. Characters
// after the sixth are ignored.
TEdiDate EdiDateOf(std::string_view field) {
  TEdiDate d;
  const std::string_view yy = field.substr(0, 2);
  // The start is limited to the field's length because substr throws beyond it. For "2407" the day
  // becomes an empty part, which is then reported as not an integer.
  const std::string_view mm = field.substr(std::min<std::size_t>(2, field.size()), 2);
  const std::string_view dd = field.substr(std::min<std::size_t>(4, field.size()), 2);
  for (std::string_view part : {yy, mm, dd}) {
    if (!IntegerOf(part)) {
      d.Error = NotAnInteger(part);
      return d;
    }
  }
  int year = *IntegerOf(yy);
  // The pivot is 50: "50" becomes 2050 and "51" becomes 1951.
  year += year <= 50 ? 2000 : 1900;
  const int month = *IntegerOf(mm);
  const int day = *IntegerOf(dd);
  // Values below 1 are caught before the casts, since a negative number would turn into a large
  // unsigned one. The upper limits are left to DayNumberOf.
  const std::optional<std::int32_t> n =
      month < 1 || day < 1 ? std::nullopt
                           : cairn::DayNumberOf(year, unsigned(month), unsigned(day));
  if (!n) {
    d.Error = "Invalid argument to date encode";
    return d;
  }
  d.DayNumber = *n;
  return d;
}

TEdiReader::TEdiReader(std::string_view text, std::string fileName, TEdiMode mode)
    : text_(text), fileName_(std::move(fileName)), mode_(mode) {}

// Returns the next line without its LF or CRLF. "a\r\nb" gives "a", then "b", then false; a
// newline at the very end adds no empty line. line_ is the 1-based number of the line just
// returned, and a false result leaves both it and the caller's line unchanged.
bool TEdiReader::NextLine(std::string_view& line) {
  if (pos_ >= text_.size()) return false;
  const std::size_t end = text_.find('\n', pos_);
  const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
  line = text_.substr(pos_, stop - pos_);
  pos_ = end == std::string_view::npos ? text_.size() : end + 1;
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  ++line_;
  return true;
}

void TEdiReader::HeaderError(int number, std::string_view key) const {
  throw EEdiError(number, "Error: file " + fileName_ + " is not an vaild edi file (line" +
                              std::to_string(number) + " must be '" + std::string(key) + "')");
}

void TEdiReader::Count(TEdiLeniency leniency, int times) {
  result_.Leniencies[static_cast<int>(leniency)] += times;
}

// Requires the first line, the keys and [Remarks] at their exact positions, then passes over the
// remarks until the record section begins. Letter case must match as well.
void TEdiReader::ReadStrictHeader() {
  std::string_view line;
  if (!NextLine(line) || line != kFirstLine) HeaderError(1, kFirstLine);
  for (std::size_t i = 0; i < kEdiHeaderKeys.size(); ++i) {
    const int check = kFirstKeyCheck + static_cast<int>(i);
    if (!NextLine(line)) HeaderError(check, kEdiHeaderKeys[i]);
    // Only the key is checked; whatever follows it is accepted, even nothing.
    if (line.substr(0, 6) != kEdiHeaderKeys[i]) HeaderError(check, kEdiHeaderKeys[i]);
    if (i == kBandKey) result_.Band = std::string(line.substr(6));
  }
  if (!NextLine(line) || line != kRemarks) HeaderError(kRemarksCheck, kRemarks);
  while (NextLine(line)) {
    if (line.substr(0, kQSORecords.size()) == kQSORecords) {
      // Takes what lies between the prefix and the last character, the closing bracket:
      // "[QSORecords;12]" has 15 characters, of which 15 - 12 - 1 = 2 are kept, giving "12".
      // Whether that is a number is decided in Read.
      countText_ = line.size() > kQSORecords.size()
                       ? line.substr(kQSORecords.size(), line.size() - kQSORecords.size() - 1)
                       : std::string_view();
      return;
    }
  }
  throw EEdiError(line_, "Error: file " + fileName_ + " ends at line " + std::to_string(line_) +
                             " before its '[QSORecords;' line");
}

// Accepts header lines in any order and letter case, and counts each departure from the strict
// form. Two things have no substitute and throw: the band, which is stored with each QSO, and the
// record section.
void TEdiReader::ReadTolerantHeader() {
  if (text_.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    // Moves past the mark so that it does not become part of the first line and spoil the
    // comparison.
    pos_ = kByteOrderMark.size();
    Count(TEdiLeniency::ByteOrderMark);
  }
  std::string_view line;
  bool pending = false;  // line holds a header line still to be looked at
  while (NextLine(line)) {
    if (line.empty()) {
      Count(TEdiLeniency::BlankLines);
      continue;
    }
    if (line == kFirstLine) break;
    if (EqualIgnoringCase(line, kFirstLine)) {
      Count(TEdiLeniency::KeyCase);
      break;
    }
    // The line may already be a header line, such as "TName=" in a log without the usual opening,
    // so it is kept for the loop below instead of being dropped.
    Count(TEdiLeniency::FirstLine);
    pending = true;
    break;
  }

  std::array<bool, kEdiHeaderKeys.size()> seen{};
  int lastKey = -1;
  bool haveBand = false;
  bool inRemarks = false;
  bool haveSection = false;
  while (pending || NextLine(line)) {
    pending = false;
    // Tested ahead of the remarks check, because this line is what ends the remarks; in the other
    // order the section would never be found.
    if (StartsIgnoringCase(line, kQSORecords)) {
      if (line.substr(0, kQSORecords.size()) != kQSORecords) Count(TEdiLeniency::KeyCase);
      countText_ = line.size() > kQSORecords.size()
                       ? line.substr(kQSORecords.size(), line.size() - kQSORecords.size() - 1)
                       : std::string_view();
      haveSection = true;
      break;
    }
    // Remarks are free text, so blank lines and lines that resemble header keys count as nothing
    // here.
    if (inRemarks) continue;
    if (EqualIgnoringCase(line, kRemarks)) {
      if (line != kRemarks) Count(TEdiLeniency::KeyCase);
      inRemarks = true;
      continue;
    }
    if (line.empty()) {
      Count(TEdiLeniency::BlankLines);
      continue;
    }
    const std::string_view key = line.substr(0, 6);
    int found = -1;
    for (std::size_t i = 0; i < kEdiHeaderKeys.size() && found < 0; ++i)
      if (EqualIgnoringCase(key, kEdiHeaderKeys[i])) found = static_cast<int>(i);
    // A repeated key is treated like an unknown one, so the first occurrence wins and a second
    // "PBand=" cannot change the band.
    if (found < 0 || seen[found]) {
      Count(TEdiLeniency::HeaderLinesAdded);
      continue;
    }
    if (key != kEdiHeaderKeys[found]) Count(TEdiLeniency::KeyCase);
    if (found < lastKey) Count(TEdiLeniency::HeaderOrder);
    // Updated even after a line out of order, so what is counted is each step backwards: keys 0,
    // 3, 1, 2 count once, for the step from 3 to 1.
    lastKey = found;
    seen[found] = true;
    if (found == kBandKey) {
      result_.Band = std::string(line.substr(6));
      haveBand = true;
    }
  }
  int missing = 0;
  for (bool s : seen) missing += s ? 0 : 1;
  if (missing > 0) Count(TEdiLeniency::HeaderLinesMissing, missing);
  if (!haveBand) throw EEdiError(line_, "Error: file " + fileName_ + " has no 'PBand=' line");
  if (!haveSection)
    throw EEdiError(line_,
                    "Error: file " + fileName_ + " has no QSO records ('[QSORecords;' line)");
  if (!inRemarks) Count(TEdiLeniency::RemarksMissing);
}

// Reads exactly as many lines as the header declared; a count of zero or less reads none. Records
// before a faulty one have already gone to the handler, so a throw does not take them back.
void TEdiReader::ReadStrictRecords(int count, const TEdiQSOHandler& onQSO) {
  std::string_view line;
  for (int k = 0; k < count; ++k) {
    if (!NextLine(line))
      throw EEdiError(line_, "Error: file " + fileName_ + " ends at line " + std::to_string(line_) +
                                 " after " + std::to_string(k) + " of " + std::to_string(count) +
                                 " QSO records");
    const std::vector<std::string_view> fields = FieldsOf(line);
    if (fields.size() < kRecordFields)
      throw EEdiError(line_, "Error: file " + fileName_ + " line " + std::to_string(line_) +
                                 " has " + std::to_string(fields.size()) +
                                 " fields; a QSO record has 14");
    const TRecordValues values = RecordValuesOf(fields, line_);
    if (!values.Error.empty()) throw EEdiError(line_, values.Error);
    ++result_.RecordsRead;
    onQSO(values.QSO);
  }
  NextLine(line);  // normally the end marker; read and ignored
}

// Reads until a line starts with '[' or the text ends, and uses the declared count just for a
// comparison at the end.
void TEdiReader::ReadTolerantRecords(std::string_view countText, const TEdiQSOHandler& onQSO) {
  const std::optional<std::int32_t> count = IntegerOf(countText);
  std::string_view line;
  while (NextLine(line)) {
    if (!line.empty() && line.front() == '[') break;  // the end marker or another section
    if (line.empty()) {
      Count(TEdiLeniency::BlankLines);
      continue;
    }
    ++result_.RecordsRead;
    const std::vector<std::string_view> fields = FieldsOf(line);
    // Short lines are counted but not necessarily lost: one with 12 fields still reaches the
    // handler, while one with 9 lacks the points and is skipped.
    if (fields.size() < kRecordFields) Count(TEdiLeniency::ShortQSOLines);
    TRecordValues values;
    if (fields.size() < kPointsField)
      values.Error = "the points field is missing";
    else
      values = RecordValuesOf(fields, line_);
    if (!values.Error.empty()) {
      result_.Skipped.push_back({line_, values.Error});
      continue;
    }
    onQSO(values.QSO);
  }
  // RecordsRead includes the skipped lines, so 10 declared with 9 good and 1 skipped agree. A
  // count that is not a number is treated as a difference.
  if (!count || *count != result_.RecordsRead) Count(TEdiLeniency::RecordCount);
}

// The header must come first, since it sets the count text and fills in the band before the
// handler is called for the first QSO. Position, line number and result are not reset here, so a
// reader serves for one pass over its text.
TEdiReadResult TEdiReader::Read(const TEdiQSOHandler& onQSO) {
  if (mode_ == TEdiMode::Strict) {
    ReadStrictHeader();
    const std::optional<std::int32_t> count = IntegerOf(countText_);
    if (!count) throw EEdiError(line_, NotAnInteger(countText_));
    ReadStrictRecords(*count, onQSO);
  } else {
    ReadTolerantHeader();
    ReadTolerantRecords(countText_, onQSO);
  }
  return result_;
}

}  // namespace morvast
