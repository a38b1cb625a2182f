// Cost of one string comparison: byte order (locale 0) against an ICU
// collator (German), on callsign-like texts and on longer accented text.
#include <benchmark/benchmark.h>

#include <string>

#include "db/base/collation.h"

namespace {

// BENCHMARK_CAPTURE supplies everything after state. The first call stays outside the loop so that
// one-time setup is not counted.
void BM_CompareText(benchmark::State& state, cairn::TLocaleId locale, bool caseInsensitive,
                    std::string a, std::string b) {
  cairn::CompareText(locale, a, b, caseInsensitive);  // builds the collator once
  for (auto _ : state) benchmark::DoNotOptimize(cairn::CompareText(locale, a, b, caseInsensitive));
}

// The two callsigns differ only in their sixth and last character, so a comparison cannot be
// decided early.
BENCHMARK_CAPTURE(BM_CompareText, ansi_callsign, 0, false, "DL1ABC", "DL1ABD");
BENCHMARK_CAPTURE(BM_CompareText, ansi_callsign_nocase, 0, true, "dl1abc", "DL1ABD");
BENCHMARK_CAPTURE(BM_CompareText, german_callsign, 0x0407, false, "DL1ABC", "DL1ABD");
BENCHMARK_CAPTURE(BM_CompareText, german_callsign_nocase, 0x0407, true, "dl1abc", "DL1ABD");
// The literals are split because a hex escape takes in every hex digit after it: the e following
// \xDF would otherwise become part of the escape.
BENCHMARK_CAPTURE(BM_CompareText, german_text, 0x0407, true,
                  "M\xFC"
                  "nchen Stra\xDF"
                  "e 12, Erdgescho\xDF links",
                  "Munchen Strasse 12, Erdgeschoss rechts");

void BM_UpperCase(benchmark::State& state, cairn::TLocaleId locale) {
  // One accented byte among ASCII letters, digits and punctuation, so both locales get the same
  // mixed input.
  const std::string text = "m\xFCller, dl1abc, jo62qm";
  for (auto _ : state) benchmark::DoNotOptimize(cairn::UpperCase(locale, text));
}
BENCHMARK_CAPTURE(BM_UpperCase, ansi, 0);
BENCHMARK_CAPTURE(BM_UpperCase, german, 0x0407);

}  // namespace

BENCHMARK_MAIN();
