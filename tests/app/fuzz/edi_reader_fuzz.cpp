// Fuzz target for the EDI reader, strict and tolerant.
//
// Every input must either be read or raise EEdiError; anything else
// escaping, a crash, a hang or a leak is a fault. Beyond that it checks what
// must hold for any input: callsigns and locators carry no lower-case
// letter, record lines rise and lie within the text, a tolerant read counts
// every record it read as handed out or skipped, a log strict mode reads is
// read by tolerant mode too, and a text without CR reads exactly the same
// with every LF made CR LF. Built with libFuzzer when CAIRN_FUZZ is on, and
// replayed over the seed corpus (tests/app/fuzz_edi_corpus) by an ordinary
// test otherwise.
//
// A long run (one core, one hour), from the top of the source tree:
//   CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
//       -DCAIRN_FUZZ=ON   (one command)
//   cmake --build build/fuzz --target edi_reader_fuzz
//   mkdir -p build/fuzz/edi-corpus build/fuzz/crashes
//   build/fuzz/tests/app/edi_reader_fuzz build/fuzz/edi-corpus tests/app/fuzz_edi_corpus
//       -max_len=8192 -max_total_time=3600 -artifact_prefix=build/fuzz/crashes/
// A crash input found that way belongs in tests/app/fuzz_edi_corpus once fixed.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/core/edi_reader.h"

namespace {

using namespace morvast;

struct TOutcome {
  bool Failed = false;
  std::string Error;
  int ErrorLine = 0;
  TEdiReadResult Result;
  std::vector<TEdiQSO> QSOs;
};

[[noreturn]] void Fault() {
  std::abort();
}

TOutcome ReadAll(const std::string& text, TEdiMode mode) {
  TOutcome o;
  try {
    TEdiReader reader(text, "fuzz.edi", mode);
    o.Result = reader.Read([&](const TEdiQSO& q) { o.QSOs.push_back(q); });
  } catch (const EEdiError& e) {
    o.Failed = true;
    o.Error = e.what();
    o.ErrorLine = e.Line();
  }
  const int lines = int(std::count(text.begin(), text.end(), '\n')) + 1;
  int last = 0;
  for (const TEdiQSO& q : o.QSOs) {
    if (q.Line <= last || q.Line > lines) Fault();
    last = q.Line;
    for (const std::string* s : {&q.Callsign, &q.WWL})
      if (std::any_of(s->begin(), s->end(), [](char c) { return c >= 'a' && c <= 'z'; })) Fault();
  }
  if (o.ErrorLine < 0 || o.ErrorLine > lines + 1) Fault();
  if (!o.Failed && mode == TEdiMode::Tolerant &&
      o.Result.RecordsRead != int(o.QSOs.size() + o.Result.Skipped.size()))
    Fault();
  return o;
}

bool SameQSOs(const TOutcome& a, const TOutcome& b) {
  if (a.QSOs.size() != b.QSOs.size()) return false;
  for (std::size_t i = 0; i < a.QSOs.size(); ++i) {
    const TEdiQSO& x = a.QSOs[i];
    const TEdiQSO& y = b.QSOs[i];
    if (x.Line != y.Line || x.Callsign != y.Callsign || x.WWL != y.WWL ||
        x.DayNumber != y.DayNumber || x.Points != y.Points)
      return false;
  }
  return a.Failed == b.Failed && a.Error == b.Error && a.Result.Band == b.Result.Band;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const TOutcome strict = ReadAll(text, TEdiMode::Strict);
  const TOutcome tolerant = ReadAll(text, TEdiMode::Tolerant);
  if (!strict.Failed && tolerant.Failed) Fault();
  if (text.find('\r') == std::string::npos) {
    std::string crlf;
    crlf.reserve(text.size() * 2);
    for (char c : text) {
      if (c == '\n') crlf += '\r';
      crlf += c;
    }
    if (!SameQSOs(strict, ReadAll(crlf, TEdiMode::Strict))) Fault();
    if (!SameQSOs(tolerant, ReadAll(crlf, TEdiMode::Tolerant))) Fault();
  }
  return 0;
}
