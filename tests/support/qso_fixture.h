// QSOs for the tests of the QSO view and the library build: rows appended
// to the program's QSO table through a table dataset of its own.
#pragma once

#include <string>
#include <vector>

#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "db/components/cairn_table.h"
#include "db/types/date_time.h"

namespace qsofixture {

struct TQSO {
  std::string Callsign;
  std::string WWL;
  int Year;
  unsigned Month;
  unsigned Day;
  std::string Band;
};

inline cairn::TFieldValue DateOf(int year, unsigned month, unsigned day) {
  return cairn::TDateValue{*cairn::DayNumberOf(year, month, day)};
}

// Appends the QSOs to vhfqsos of the data's database (connected).
inline void AppendQSOs(morvast::TProgramData& data, const std::vector<TQSO>& qsos) {
  cairn::TCairnTable& table = data.TableQSOs();
  const bool wasOpen = table.Active();
  if (!wasOpen) table.Open();
  for (const TQSO& q : qsos)
    table.AppendRow({q.Callsign, q.WWL, DateOf(q.Year, q.Month, q.Day), q.Band});
  if (!wasOpen) table.Close();
}

}  // namespace qsofixture
