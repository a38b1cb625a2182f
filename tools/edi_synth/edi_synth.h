// Synthetic EDI contest logs for benchmarks and long runs: what real logs of
// many contests look like to the import.
//
// A pool of stations, each with a callsign and a home locator, some also
// active portable from a second locator. Activity is long-tailed (the
// station of rank r is worked with weight 1 / r^1.1): a few stations are in
// almost every log, most in a few. Contests are repeated (several contests a
// year over several years, each on one band, weighted towards 144 MHz), and
// every log belongs to one contest edition: the same station worked in the
// same edition by many loggers is one QSO to the import, so many QSOs of a
// run are already present. A few QSOs have 0 points (duplicates in the
// log), a few callsigns and locators are written in lower case. Lines end
// in CR LF. Everything follows from the seed.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace edisynth {

struct TOptions {
  int Stations = 20000;
  int Contests = 12;  // contests per year
  int Years = 5;
  int QSOsPerLog = 1000;
  std::uint64_t Seed = 1;
};

struct TQSORecord {
  std::string Date;      // YYMMDD
  std::string Callsign;  // as written (may be lower case)
  std::string WWL;       // as written
  int Points = 0;
};

struct TLog {
  std::string Band;
  std::vector<TQSORecord> QSOs;
  std::string Text;  // the whole file
};

class TGenerator {
 public:
  explicit TGenerator(const TOptions& options);
  ~TGenerator();
  TGenerator(const TGenerator&) = delete;
  TGenerator& operator=(const TGenerator&) = delete;
  // The next log of the sequence.
  TLog NextLog();

 private:
  struct TState;
  TState* state_;
};

}  // namespace edisynth
