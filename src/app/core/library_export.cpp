/*
 * Carries the library from table rows to finished export text. ExportLibrary opens its own table,
 * ReadLibraryRows copies the rows into memory, and WriteLibrary groups, filters and writes them
 * while it counts what was left out. WriteLibrary needs no dataset, so it works on rows from any
 * source. The name lookups compare lower-cased text and give nullopt for a name they do not know.
 */
#include "app/core/library_export.h"

#include <QStringList>

#include "app/core/bands.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "db/components/cairn_table.h"

namespace morvast {

namespace {

// Changes only ASCII letters, so the result does not depend on the locale.
std::string Lower(std::string_view text) {
  std::string lower(text);
  for (char& c : lower)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return lower;
}

// Keeps null apart from a stored 0, a difference the grouping and the CSV columns still show.
std::optional<int> IntegerOf(const cairn::TCairnField& field) {
  if (field.IsNull()) return std::nullopt;
  return static_cast<int>(field.AsInteger());
}

// Tests the values merged over all rows of a callsign. With SinceYear 2020, a station last active
// in 2023 passes and keeps its locator from 2015 as well.
bool Keeps(const TStation& station, const TExportOptions& options) {
  if (options.SinceYear && !(station.Year && *station.Year >= *options.SinceYear)) return false;
  if (options.BandValue && (station.QRV & *options.BandValue) == 0) return false;
  return true;
}

// Closes the export's own table on every path.
struct TTableCloser {
  cairn::TCairnTable& Table;
  ~TTableCloser() {
    // An exception leaving a destructor would end the program, so a failing Close is swallowed
    // here.
    try {
      Table.Close();
    } catch (...) {
      // Nothing was changed; the database closes what is left.
    }
  }
};

QString Counted(int n, const char* one, const char* many) {
  return QString::number(n) + " " + (n == 1 ? one : many);
}

}  // namespace

const std::vector<TExportFormat>& ExportFormats() {
  static const std::vector<TExportFormat> formats{TExportFormat::N1MM, TExportFormat::Tucnak,
                                                  TExportFormat::WinTest, TExportFormat::SCP,
                                                  TExportFormat::CSV};
  return formats;
}

std::string_view ExportFormatName(TExportFormat format) {
  switch (format) {
    case TExportFormat::N1MM:
      return "n1mm";
    case TExportFormat::Tucnak:
      return "tucnak";
    case TExportFormat::WinTest:
      return "wintest";
    case TExportFormat::SCP:
      return "scp";
    case TExportFormat::CSV:
      return "csv";
  }
  return {};
}

std::optional<TExportFormat> ExportFormatOf(std::string_view name) {
  // Only the wanted name is lowered, so the names in ExportFormatName must stay lower case to be
  // found.
  const std::string lower = Lower(name);
  for (TExportFormat f : ExportFormats())
    if (ExportFormatName(f) == lower) return f;
  return std::nullopt;
}

std::optional<int> BandValueOfName(std::string_view name) {
  const std::string wanted = Lower(name);
  for (int i = 0; i < kBandCount; ++i) {
    // For the band "1,3 GHz" the accepted spellings are "1,3 ghz", "1.3 ghz" and "1.3g", compared
    // after lowering.
    std::string full = Lower(kBands[i].Name);
    std::string pointed = full;
    for (char& c : pointed)
      if (c == ',') c = '.';
    if (wanted == full || wanted == pointed || wanted == Lower(ShortBandName(i)))
      return kBands[i].Value();
  }
  return std::nullopt;
}

std::vector<TLibraryRow> ReadLibraryRows(cairn::TCairnDataSet& library,
                                         const TExportProgress& progress) {
  std::vector<TLibraryRow> rows;
  const std::int64_t total = library.RowCount();
  // A negative row count would turn into a huge size when cast, so it is raised to 0 first. The
  // count only sizes the buffer and feeds the progress; the loop runs until AtEnd.
  rows.reserve(static_cast<std::size_t>(std::max<std::int64_t>(total, 0)));
  // The field references are taken once, before the loop, and read the row the dataset stands on.
  const cairn::TCairnField& call = library.Field(library_fields::Call);
  const cairn::TCairnField& wwl = library.Field(library_fields::WWL);
  const cairn::TCairnField& lastActive = library.Field(library_fields::LastActive);
  const cairn::TCairnField& qrv = library.Field(library_fields::QRV);
  if (progress) progress(0, total);
  for (library.First(); !library.AtEnd(); library.Next()) {
    rows.push_back({call.IsNull() ? std::string() : call.AsString(),
                    wwl.IsNull() ? std::string() : wwl.AsString(), IntegerOf(lastActive),
                    IntegerOf(qrv)});
    if (progress) progress(static_cast<std::int64_t>(rows.size()), total);
  }
  return rows;
}

TExportResult WriteLibrary(const std::vector<TLibraryRow>& rows, const TExportOptions& options) {
  TExportResult result;
  const TStationList list = GroupStations(rows);
  // Rows with an invalid callsign belong to no station, so they are counted for the whole library
  // whatever the filters say.
  result.Summary.InvalidCallsigns = list.InvalidCallsigns;
  std::unique_ptr<TLibraryWriter> writer =
      MakeLibraryWriter(options.Format, result.Text, options.ExportDate);
  writer->Begin();
  for (const TStation& station : list.Stations) {
    if (!Keeps(station, options)) continue;
    // Counted after the filters but before the locator check, so a station dropped for having no
    // valid locator still adds its invalid ones.
    result.Summary.InvalidLocators += station.InvalidLocators;
    if (writer->NeedsLocator() && station.Locators.empty()) {
      ++result.Summary.StationsWithoutLocator;
      continue;
    }
    result.Summary.Lines += writer->Station(station);
    ++result.Summary.Stations;
  }
  return result;
}

TExportResult ExportLibrary(const TProgramData& data, const TExportOptions& options,
                            const TExportProgress& progress) {
  cairn::TCairnTable library;
  // Names, fields and the read-only flag are set before Open. Database and session come from the
  // program's own library table, so both read the same data.
  library.SetTableName(kLibraryTableName);
  library.SetDatabaseName(data.VHFLib().DatabaseName());
  library.SetSessionName(data.VHFLib().SessionName());
  for (std::string_view field :
       {library_fields::Call, library_fields::LastActive, library_fields::WWL, library_fields::QRV})
    library.AddField(std::string(field));
  library.SetReadOnly(true);
  library.Open();
  // Declared after library, so it is destroyed first and closes a table that still exists, also
  // when reading or writing throws.
  TTableCloser closer{library};
  return WriteLibrary(ReadLibraryRows(library, progress), options);
}

QString SummaryText(const TExportSummary& s) {
  QStringList parts;
  // The first part is written even for 0 stations, the others only above 0, for example "1 station
  // written (2 lines); 3 invalid locators left out".
  parts << Counted(s.Stations, "station", "stations") + " written (" +
               Counted(s.Lines, "line", "lines") + ")";
  if (s.InvalidLocators > 0)
    parts << Counted(s.InvalidLocators, "invalid locator", "invalid locators") + " left out";
  if (s.StationsWithoutLocator > 0)
    parts << Counted(s.StationsWithoutLocator, "station", "stations") +
                 " without a valid locator left out";
  if (s.InvalidCallsigns > 0)
    parts << Counted(s.InvalidCallsigns, "row", "rows") + " with an invalid callsign left out";
  return parts.join("; ");
}

}  // namespace morvast
