// Exporting the library (vhfmstr) as the station files contest loggers
// read. Used by both front ends: the window's "Export library…" and the
// command line's "morvast export"; for the same library, options and date
// both write the same bytes.
//
// The export reads the library through a table dataset of its own (so the
// window's grid keeps its row), groups the rows into stations
// (library_stations.h), keeps those the filters accept and hands them to
// the format's writer (export_writer.h). Filters act on whole stations:
// SinceYear keeps stations whose latest year is that year or later (an
// unknown year never passes), BandValue those whose QRV mask has the band.
#pragma once

#include <QDate>
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/core/export_writer.h"
#include "app/core/library_stations.h"

namespace cairn {
class TCairnDataSet;
}

namespace morvast {

class TProgramData;

// The format's name on the command line ("n1mm", "tucnak", "wintest",
// "scp", "csv"; letter case ignored); nullopt for another name.
std::optional<TExportFormat> ExportFormatOf(std::string_view name);
std::string_view ExportFormatName(TExportFormat format);
// Every format, in the order the names above list them.
const std::vector<TExportFormat>& ExportFormats();

// The band a --band value names: a band name as the library spells it
// ("144 MHz", "1,3 GHz", also with a point: "1.3 GHz") or its short form
// ("144", "1.3G"); letter case ignored. The band's mask value, or nullopt.
std::optional<int> BandValueOfName(std::string_view name);

struct TExportOptions {
  TExportFormat Format = TExportFormat::CSV;
  std::optional<int> SinceYear;
  std::optional<int> BandValue;  // one band's bit
  QDate ExportDate;              // named in the header comments
};

struct TExportSummary {
  int Stations = 0;                // written
  int Lines = 0;                   // data lines written (no header)
  int InvalidLocators = 0;         // locators of the kept stations left out
  int StationsWithoutLocator = 0;  // kept stations left out for that
  int InvalidCallsigns = 0;        // library rows left out for their callsign
};

struct TExportResult {
  std::string Text;  // the file's bytes
  TExportSummary Summary;
};

// Called with the rows read so far and the library's row count.
using TExportProgress = std::function<void(std::int64_t done, std::int64_t total)>;

// Every row of an open library dataset, from its first row on.
std::vector<TLibraryRow> ReadLibraryRows(cairn::TCairnDataSet& library,
                                         const TExportProgress& progress = {});

// The file for rows already read.
TExportResult WriteLibrary(const std::vector<TLibraryRow>& rows, const TExportOptions& options);

// Reads the library of a connected TProgramData through a table of its
// own and writes the file.
TExportResult ExportLibrary(const TProgramData& data, const TExportOptions& options,
                            const TExportProgress& progress = {});

// One line, no line end: what was written and what was left out.
QString SummaryText(const TExportSummary& summary);

}  // namespace morvast
