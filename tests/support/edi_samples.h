// EDI logs for the import tests: a well-formed log built line by line,
// which a test then spoils in the one place it is about.
#pragma once

#include <string>
#include <vector>

#include "app/core/edi_reader.h"

namespace morvast::test {

// One QSO record with all 15 fields (14 separators); fields not given are
// typical values.
inline std::string QSOLine(const std::string& date, const std::string& call, const std::string& wwl,
                           const std::string& points) {
  return date + ";1200;" + call + ";1;59;001;59;001;;" + wwl + ";" + points + ";;;;";
}

struct TEdiSample {
  std::vector<std::string> Lines;  // without line ends

  // A log of the given band and records: line 1 the format line, lines 2
  // to 37 the header, 38 "[Remarks]", then the remarks, the records line,
  // the records and the end marker.
  static TEdiSample Make(const std::vector<std::string>& records,
                         const std::string& band = "144 MHz",
                         const std::vector<std::string>& remarks = {"a remark"}) {
    TEdiSample s;
    s.Lines.push_back("[REG1TEST;1]");
    for (std::string_view key : kEdiHeaderKeys)
      s.Lines.push_back(std::string(key) + (key == "PBand=" ? band : std::string("x")));
    s.Lines.push_back("[Remarks]");
    for (const std::string& r : remarks) s.Lines.push_back(r);
    s.Lines.push_back("[QSORecords;" + std::to_string(records.size()) + "]");
    for (const std::string& r : records) s.Lines.push_back(r);
    s.Lines.push_back("[END;PA0TEST]");
    return s;
  }

  // Three records: two with points, one without.
  static TEdiSample Typical() {
    return Make({QSOLine("050612", "pa3abc", "jo21ab", "120"),
                 QSOLine("050612", "DL1AAA", "JO30AA", "0"),
                 QSOLine("050613", "G4XYZ", "IO91AA", "300")});
  }

  // 1-based line of the first line starting with prefix; 0 when none.
  int LineOf(const std::string& prefix) const {
    for (std::size_t i = 0; i < Lines.size(); ++i)
      if (Lines[i].rfind(prefix, 0) == 0) return int(i) + 1;
    return 0;
  }
  std::string& Line(int number) { return Lines[std::size_t(number - 1)]; }
  void Erase(int number) { Lines.erase(Lines.begin() + (number - 1)); }
  // Keeps the first count lines.
  void Truncate(int count) { Lines.resize(std::size_t(count)); }

  std::string Text(const std::string& eol = "\n") const {
    std::string text;
    for (const std::string& l : Lines) text += l + eol;
    return text;
  }
};

}  // namespace morvast::test
