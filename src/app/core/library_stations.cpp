/*
 * Normalizes raw library rows and merges them into one station per callsign. GroupStations checks
 * each row's callsign, year and locator with the Normal and Known functions, folds the row into a
 * map entry, then sorts the locators and moves the stations out in callsign order. Invalid values
 * are counted, not reported as errors.
 */
#include "app/core/library_stations.h"

#include <algorithm>
#include <map>

#include "app/core/bands.h"

namespace morvast {

namespace {

std::string TrimmedUpper(std::string_view raw) {
  const auto blank = [](char c) { return c == ' ' || c == '\t'; };
  while (!raw.empty() && blank(raw.front())) raw.remove_prefix(1);
  while (!raw.empty() && blank(raw.back())) raw.remove_suffix(1);
  std::string text(raw);
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return text;
}

bool Between(char c, char low, char high) {
  return c >= low && c <= high;
}

// Latest year first, unknown years last.
bool LaterYear(const std::optional<int>& a, const std::optional<int>& b) {
  // Two equal years, or two unknown ones, give false both ways, as std::sort requires of its
  // comparison.
  if (a && b) return *a > *b;
  return a.has_value() && !b.has_value();
}

// A known year wins over an unknown one, and a tie keeps a.
std::optional<int> Later(const std::optional<int>& a, const std::optional<int>& b) {
  return LaterYear(b, a) ? b : a;
}

}  // namespace

std::optional<std::string> NormalLocator(std::string_view raw) {
  std::string w = TrimmedUpper(raw);
  if (w.size() != 6) return std::nullopt;
  // " jo60ab " passes as "JO60AB", while "JS60AB" fails because the second letter goes only up to
  // R.
  if (!Between(w[0], 'A', 'R') || !Between(w[1], 'A', 'R') || !Between(w[2], '0', '9') ||
      !Between(w[3], '0', '9') || !Between(w[4], 'A', 'X') || !Between(w[5], 'A', 'X'))
    return std::nullopt;
  return w;
}

std::optional<std::string> NormalCallsign(std::string_view raw) {
  std::string call = TrimmedUpper(raw);
  if (call.empty()) return std::nullopt;
  for (char c : call)
    if (!Between(c, 'A', 'Z') && !Between(c, '0', '9') && c != '/') return std::nullopt;
  return call;
}

std::optional<int> KnownYear(std::optional<int> stored) {
  if (!stored) return std::nullopt;
  const int year = YearOfStored(stored);
  // The export's four-digit dates rely on this range.
  if (year < 1 || year > 9999) return std::nullopt;
  return year;
}

TStationList GroupStations(const std::vector<TLibraryRow>& rows) {
  TStationList list;
  std::map<std::string, TStation> stations;  // ordered by callsign
  for (const TLibraryRow& row : rows) {
    const std::optional<std::string> call = NormalCallsign(row.Call);
    if (!call) {
      ++list.InvalidCallsigns;
      continue;
    }
    // Creates the station on first sight, before the locator is checked. A callsign with only
    // invalid locators therefore still becomes a station, with an empty list.
    TStation& station = stations[*call];
    station.Call = *call;
    const std::optional<int> year = KnownYear(row.LastActive);
    station.Year = Later(station.Year, year);
    // A null mask counts as 0 for the station, while a locator's mask stays null until one of its
    // rows has a value.
    station.QRV |= row.QRV.value_or(0);
    const std::optional<std::string> wwl = NormalLocator(row.WWL);
    if (!wwl) {
      ++station.InvalidLocators;
      continue;
    }
    auto same = std::find_if(station.Locators.begin(), station.Locators.end(),
                             [&](const TStationLocator& l) { return l.WWL == *wwl; });
    if (same == station.Locators.end()) {
      station.Locators.push_back({*wwl, year, row.QRV});
    } else {
      same->Year = Later(same->Year, year);
      if (row.QRV) same->QRV = same->QRV.value_or(0) | *row.QRV;
    }
  }
  list.Stations.reserve(stations.size());
  for (auto& [call, station] : stations) {
    std::sort(station.Locators.begin(), station.Locators.end(),
              [](const TStationLocator& a, const TStationLocator& b) {
                // Two unknown years compare equal and fall through to the locator text. Locators
                // are unique within a station, so the order does not depend on the order of the
                // rows.
                if (a.Year != b.Year) return LaterYear(a.Year, b.Year);
                return a.WWL < b.WWL;
              });
    list.Stations.push_back(std::move(station));
  }
  return list;
}

}  // namespace morvast
