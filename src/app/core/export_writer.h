// The writers of the library exports: one per file format, all behind
// TLibraryWriter, so that the export walks the stations once and the format
// decides only how a station looks on the page.
//
// Formats (all text is plain ASCII; no byte-order mark):
//   n1mm     call history: the line "!!Order!!,Call,Loc1,Loc2,UserText",
//            '#' lines naming the program and the export date, then per
//            callsign its two most recent locators and a UserText such as
//            "QRV 144 432 1.3G - 2023" ("QRV 144" without a known year,
//            "2023" without bands, empty without both). CR LF. Values hold
//            no ',' or ';', so the year is set off by " - ", not a comma.
//   tucnak   C_W: "CALL WWL YYYYMMDD BANDS" with single blanks, at most two
//            lines (locators) per callsign, the date 1 January of the
//            locator's last active year ("00000000" when unknown), BANDS the
//            band letters A..Q of the station's QRV mask; a station without
//            bands gets no BANDS field (no trailing blank). LF.
//   wintest  XDT: '#' header, then "CALL LOCATOR" with the most recent
//            locator. CR LF.
//   scp      '#' header, then one callsign per line. CR LF. Written for
//            every station, with or without a valid locator.
//   csv      RFC 4180 with the header "Call,WWL,Last active,QRV,QRV mask",
//            one record per callsign and locator; QRV is the full band list
//            as the library grid spells it; unknown values are empty. CR LF.
// The locator formats (all but scp) leave out a station without a valid
// locator.
#pragma once

#include <QDate>
#include <memory>
#include <string>
#include <string_view>

#include "app/core/library_stations.h"

namespace morvast {

enum class TExportFormat { N1MM, Tucnak, WinTest, SCP, CSV };

class TLibraryWriter {
 public:
  virtual ~TLibraryWriter() = default;
  // Whether a station needs a valid locator to be written.
  virtual bool NeedsLocator() const { return true; }
  // The lines before the first station.
  virtual void Begin() {}
  // The lines of one station; returns how many were written.
  virtual int Station(const TStation& station) = 0;
};

// A writer appending to out. exportDate is named in the header comments.
std::unique_ptr<TLibraryWriter> MakeLibraryWriter(TExportFormat format, std::string& out,
                                                  const QDate& exportDate);

// The bands of a mask in the short form of the loggers' user texts
// ("144 432 1.3G"), lowest band first, joined by blanks.
std::string ShortBandList(int mask);
// The short form of band i of kBands: "50", "144", "1.3G", "10G".
std::string ShortBandName(int bandIndex);
// The C_W band letters of a mask, lowest band first ("CEG").
std::string BandLetters(int mask);

}  // namespace morvast
