/*
 * Builds random but repeatable contest logs, both as records and as finished EDI text. The
 * constructor draws a fixed pool of stations and contest editions from the seed; each NextLog then
 * picks one edition and one logging station, draws the stations worked, and writes the text from
 * those records. All draws come from a single random engine kept in the state, so a log depends on
 * the seed, the options and the number of logs made before it. Adding, removing or reordering a
 * draw changes everything generated after it.
 */
#include "edi_synth.h"

#include <cmath>
#include <cstdio>
#include <random>
#include <unordered_set>

namespace edisynth {

namespace {

struct TStation {
  std::string Call;
  std::string Home;
  std::string Portable;  // empty: never portable
};

struct TEdition {
  int Year;  // two digits
  int Month;
  int Day;  // the first of the two contest days
  std::string Band;
};

// Written in this order straight after the format line. Keys that NextLog has no value for are
// written with nothing after the equals sign.
const char* const kHeaderKeys[36] = {
    "TName=", "TDate=", "PCall=", "PWWLo=", "PExch=", "PAdr1=", "PAdr2=", "PSect=", "PBand=",
    "PClub=", "RName=", "RCall=", "RAdr1=", "RAdr2=", "RPoCo=", "RCity=", "RCoun=", "RPhon=",
    "RHBBS=", "MOpe1=", "MOpe2=", "STXEq=", "SPowe=", "SRXEq=", "SAnte=", "SAntH=", "CQSOs=",
    "CQSOP=", "CWWLs=", "CWWLB=", "CExcs=", "CExcB=", "CDXCs=", "CDXCB=", "CToSc=", "CODXC="};

const char* const kPrefixes[] = {"PA", "PE", "PD", "ON", "DL", "DK", "DJ", "DF",  "G",  "M",
                                 "F",  "OK", "OM", "SP", "OZ", "SM", "LA", "HB9", "I",  "S5",
                                 "9A", "HA", "YO", "LZ", "EA", "CT", "EI", "GM",  "GW", "OE"};

std::string Locator(std::mt19937_64& rng) {
  std::uniform_int_distribution<int> field(0, 5), digit(0, 9), sub(0, 23);
  std::string l;
  l += char('I' + field(rng) % 3);
  l += char('M' + field(rng) % 4);
  l += char('0' + digit(rng));
  l += char('0' + digit(rng));
  l += char('A' + sub(rng));
  l += char('A' + sub(rng));
  return l;
}

std::string Lower(std::string s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

}  // namespace

struct TGenerator::TState {
  TOptions Options;
  std::mt19937_64 Rng;
  std::vector<TStation> Stations;
  std::discrete_distribution<int> Activity;
  std::vector<TEdition> Editions;
  std::discrete_distribution<int> EditionPick;
  int Logs = 0;
};

TGenerator::TGenerator(const TOptions& options) : state_(new TState) {
  TState& s = *state_;
  s.Options = options;
  s.Rng.seed(options.Seed);
  std::unordered_set<std::string> calls;
  std::uniform_int_distribution<int> pick(0, int(std::size(kPrefixes)) - 1), digit(0, 9),
      letter(0, 25), suffix(1, 3), percent(0, 99);
  std::vector<double> weights;
  while (int(s.Stations.size()) < options.Stations) {
    std::string call = kPrefixes[pick(s.Rng)];
    call += char('0' + digit(s.Rng));
    for (int i = suffix(s.Rng); i > 0; --i) call += char('A' + letter(s.Rng));
    // A callsign already in the pool is thrown away and drawn again, so the loop runs until the
    // requested number of distinct ones is reached.
    if (!calls.insert(call).second) continue;
    TStation st{call, Locator(s.Rng), {}};
    if (percent(s.Rng) < 15) st.Portable = Locator(s.Rng);
    s.Stations.push_back(st);
    // The size after the push is the station's rank, counted from 1: the first gets weight 1, the
    // second 1 / 2^1.1, about 0.47.
    weights.push_back(1.0 / std::pow(double(s.Stations.size()), 1.1));
  }
  s.Activity = std::discrete_distribution<int>(weights.begin(), weights.end());

  const char* const bands[] = {"144 MHz", "432 MHz", "1,3 GHz", "50 MHz", "2,3 GHz", "10 GHz"};
  const double bandWeights[] = {50, 20, 10, 10, 5, 5};
  std::discrete_distribution<int> band(std::begin(bandWeights), std::end(bandWeights));
  std::vector<double> editionWeights;
  for (int y = 0; y < options.Years; ++y)
    for (int c = 0; c < options.Contests; ++c) {
      const int month = 1 + c % 12;
      // The first day is at most 26, so the day after it exists in every month. With y = 2 and c =
      // 3 this gives year 22, month 4 and day 1 + (21 + 6) % 26 = 2.
      s.Editions.push_back({(20 + y) % 100, month, 1 + (c * 7 + y * 3) % 26, bands[band(s.Rng)]});
      editionWeights.push_back(1.0);
    }
  s.EditionPick = std::discrete_distribution<int>(editionWeights.begin(), editionWeights.end());
}

TGenerator::~TGenerator() {
  delete state_;
}

TLog TGenerator::NextLog() {
  TState& s = *state_;
  const TEdition& e = s.Editions[std::size_t(s.EditionPick(s.Rng))];
  const TStation& me = s.Stations[std::size_t(s.Activity(s.Rng))];
  TLog log;
  log.Band = e.Band;
  std::uniform_int_distribution<int> percent(0, 99), distance(1, 900);
  std::unordered_set<int> worked;
  // Capped at the number of other stations, so that the loop below can end even without duplicates
  // when the pool is small.
  const int qsos = std::min(s.Options.QSOsPerLog, int(s.Stations.size()) - 1);
  while (int(log.QSOs.size()) < qsos) {
    const int who = s.Activity(s.Rng);
    const TStation& st = s.Stations[std::size_t(who)];
    if (&st == &me) continue;
    const bool dupe = !worked.insert(who).second;
    // Of the draws that hit a station already worked, 3 in 100 are kept as duplicates; the others
    // are drawn again.
    if (dupe && percent(s.Rng) >= 3) continue;  // a few logged twice, 0 points
    TQSORecord q;
    char date[8];
    std::snprintf(date, sizeof date, "%02d%02d%02d", e.Year, e.Month,
                  e.Day + (percent(s.Rng) < 40 ? 1 : 0));
    q.Date = date;
    q.Callsign = st.Call;
    // A station with a second locator uses it in about 30 of 100 contacts, so the same callsign
    // can turn up with two locators.
    q.WWL = !st.Portable.empty() && percent(s.Rng) < 30 ? st.Portable : st.Home;
    if (percent(s.Rng) < 2) q.Callsign = Lower(q.Callsign);
    if (percent(s.Rng) < 2) q.WWL = Lower(q.WWL);
    // Distances start at 1, so 0 points marks a duplicate and nothing else; the record line relies
    // on this for its "D".
    q.Points = dupe ? 0 : distance(s.Rng);
    log.QSOs.push_back(q);
  }

  std::string& t = log.Text;
  t.reserve(std::size_t(qsos) * 60 + 2048);
  const std::string eol = "\r\n";
  t += "[REG1TEST;1]" + eol;
  for (const char* key : kHeaderKeys) {
    t += key;
    const std::string k = key;
    if (k == "PBand=")
      t += e.Band;
    else if (k == "PCall=")
      t += me.Call;
    else if (k == "PWWLo=")
      t += me.Home;
    else if (k == "TName=")
      t += "Synthetic Contest";
    else if (k == "CQSOs=")
      t += std::to_string(qsos) + ";1";
    t += eol;
  }
  t += "[Remarks]" + eol;
  t += "Generated log " + std::to_string(++s.Logs) + eol;
  t += "[QSORecords;" + std::to_string(qsos) + "]" + eol;
  int serial = 0;
  for (const TQSORecord& q : log.QSOs) {
    char line[160];
    ++serial;
    // The time is made from the serial number and is a valid hour and minute, though not in rising
    // order: serial 61 gives 61 % 24 = 13 and 61 % 60 = 1, so 1301. The remainders by 1000 and 997
    // keep both number fields at three digits.
    std::snprintf(line, sizeof line, "%s;%02d%02d;%s;1;59;%03d;59;%03d;;%s;%d;;;;%s",
                  q.Date.c_str(), serial % 24, serial % 60, q.Callsign.c_str(), serial % 1000,
                  serial % 997, q.WWL.c_str(), q.Points, q.Points == 0 ? "D" : "");
    t += line;
    t += eol;
  }
  t += "[END;" + me.Call + "]" + eol;
  return log;
}

}  // namespace edisynth
