// Reading EDI contest logs (the "[REG1TEST;1]" exchange format of IARU
// Region 1): the band of the log and, from each QSO record, the date, the
// worked callsign, the received locator and the points. Nothing here
// touches a table; the import (edi_import.h) decides what a QSO is worth.
//
// Lines are text lines ending in LF; a CR before the LF belongs to the line
// end, so a log written with CR LF reads exactly like the same log with LF.
// No line is read past its end and the reader stops at the end of the text.
//
// Strict mode checks the whole fixed header: line 1 "[REG1TEST;1]", lines
// 2 to 37 the 36 keys in order and in their exact letter case (check
// number = line number), line 38 "[Remarks]"; remark lines up to the
// "[QSORecords;N]" line; then exactly N records of at least 14 fields each.
// Any fault raises EEdiError with its line; QSOs handed out before it stay
// handed out.
//
// Tolerant mode reads a log whenever it has a "PBand=" line and a
// "[QSORecords;" section, and counts each leniency it applied instead of
// failing: a byte-order mark, blank lines, a first line other than
// "[REG1TEST;1]", header keys in other letter case, header lines missing,
// added or out of order, no "[Remarks]" line, QSO lines with fewer than 14
// fields, and a record count that disagrees with the QSO lines present (it
// reads every line of the section up to the next "[" line or the end). A QSO
// line whose date or points cannot be read is skipped and listed with its
// line number. A log without "PBand=" or without a QSO section is still
// rejected.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace morvast {

enum class TEdiMode { Strict, Tolerant };

enum class TEdiLeniency : int {
  ByteOrderMark,
  BlankLines,
  FirstLine,
  KeyCase,
  HeaderLinesMissing,
  HeaderLinesAdded,
  HeaderOrder,
  RemarksMissing,
  ShortQSOLines,
  RecordCount,
};
inline constexpr int kEdiLeniencyCount = 10;

// What a leniency is called in reports, e.g. "header keys in other letter
// case".
const char* EdiLeniencyText(TEdiLeniency leniency);
// A short machine name for JSON reports, e.g. "key_case".
const char* EdiLeniencyName(TEdiLeniency leniency);

// The 36 header keys of lines 2 to 37, in their order.
extern const std::array<std::string_view, 36> kEdiHeaderKeys;

struct TEdiQSO {
  int Line = 0;              // 1-based line of the record
  std::string Callsign;      // field 3, upper-cased
  std::string WWL;           // field 10, upper-cased
  std::int32_t DayNumber{};  // field 1 (YYMMDD; YY <= 50 is 20YY), engine day number
  std::int32_t Points = 0;   // field 11
};

struct TEdiSkippedLine {
  int Line = 0;
  std::string Reason;
};

// A log that cannot be read (strict: any fault; tolerant: no band or no QSO
// section). what() is the message for the user; Line the line it concerns.
class EEdiError : public std::runtime_error {
 public:
  EEdiError(int line, const std::string& message) : std::runtime_error(message), line_(line) {}
  int Line() const { return line_; }

 private:
  int line_;
};

struct TEdiReadResult {
  std::string Band;                                 // the value of "PBand=", as it stands
  int RecordsRead = 0;                              // QSO record lines read (skipped ones included)
  std::array<int, kEdiLeniencyCount> Leniencies{};  // tolerant mode: times applied
  std::vector<TEdiSkippedLine> Skipped;             // tolerant mode
};

using TEdiQSOHandler = std::function<void(const TEdiQSO& qso)>;

// Reads one log held in text. fileName is the name messages give for it.
// The band is known before the first QSO is handed to onQSO (band()).
// Throws EEdiError; exceptions from onQSO pass through unchanged.
class TEdiReader {
 public:
  TEdiReader(std::string_view text, std::string fileName, TEdiMode mode);
  TEdiReadResult Read(const TEdiQSOHandler& onQSO);
  const std::string& Band() const { return result_.Band; }

 private:
  bool NextLine(std::string_view& line);
  [[noreturn]] void HeaderError(int number, std::string_view key) const;
  void ReadStrictHeader();
  void ReadTolerantHeader();
  void ReadStrictRecords(int count, const TEdiQSOHandler& onQSO);
  void ReadTolerantRecords(std::string_view countText, const TEdiQSOHandler& onQSO);
  void Count(TEdiLeniency leniency, int times = 1);

  std::string_view text_;
  std::size_t pos_ = 0;
  int line_ = 0;  // number of the last line read
  std::string fileName_;
  TEdiMode mode_;
  TEdiReadResult result_;
  std::string_view countText_;  // the "[QSORecords;" line's count
};

// The date of an EDI date field (YYMMDD): the engine day number, or an
// error message ("'x' is not a valid integer value", "Invalid argument to
// date encode").
struct TEdiDate {
  std::int32_t DayNumber = 0;
  std::string Error;
};
TEdiDate EdiDateOf(std::string_view field);

}  // namespace morvast
