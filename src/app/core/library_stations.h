// The library as a list of stations, the shape every export writes: one
// entry per callsign with its valid locators, most recently active first.
//
// The library table holds one row per callsign and locator. Exports need
// more than a copy of those rows: contest loggers look stations up by an
// upper-case callsign, accept only well-formed locators and expect the
// freshest locator first. GroupStations turns the rows into stations:
//   - callsigns are trimmed and upper-cased; rows whose callsigns then differ
//     only in letter case belong to one station. A callsign that is empty or
//     holds anything but letters, digits and '/' cannot be written into the
//     loggers' files (blank- and comma-separated) and is left out, counted;
//   - a locator is valid when, trimmed and upper-cased, it is exactly two
//     letters A-R, two digits and two letters A-X; other locators are left
//     out and counted. Two rows of one station with the same locator become
//     one (the later year, both masks);
//   - a year is known when the stored value stands for 1..9999; NULL and
//     anything else is unknown. A station's year is its latest known one,
//     its QRV mask the union of its rows' masks (NULL reads as 0);
//   - stations are sorted by callsign (byte order of the upper-case text),
//     locators by year (latest first, unknown last), then by locator.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace morvast {

// One library row as stored: Last_active holds minus the year.
struct TLibraryRow {
  std::string Call;
  std::string WWL;
  std::optional<int> LastActive;  // stored value; nullopt for NULL
  std::optional<int> QRV;         // nullopt for NULL
};

struct TStationLocator {
  std::string WWL;          // valid, upper case
  std::optional<int> Year;  // last active year, when known
  std::optional<int> QRV;   // the row's mask as stored
};

struct TStation {
  std::string Call;                       // upper case: letters, digits, '/'
  std::vector<TStationLocator> Locators;  // valid ones, most recent first
  std::optional<int> Year;                // latest known year of its rows
  int QRV = 0;                            // union of its rows' masks
  int InvalidLocators = 0;                // its rows whose locator was left out
};

struct TStationList {
  std::vector<TStation> Stations;  // sorted by callsign
  int InvalidCallsigns = 0;        // rows left out for their callsign
};

// The upper-case form of a valid locator; nullopt for an invalid one.
std::optional<std::string> NormalLocator(std::string_view raw);

// The upper-case form of a callsign that can be exported; nullopt when it
// is empty or holds anything but letters, digits and '/'.
std::optional<std::string> NormalCallsign(std::string_view raw);

// The year a stored Last_active stands for, when it is 1..9999.
std::optional<int> KnownYear(std::optional<int> stored);

TStationList GroupStations(const std::vector<TLibraryRow>& rows);

}  // namespace morvast
