// edi_gen: writes synthetic EDI contest logs (edi_synth.h) into a directory.
//   edi_gen DIR [LOGS] [QSOS_PER_LOG] [SEED]     (defaults: 1000 1000 1)
// Files are DIR/log0001.edi, DIR/log0002.edi, ...
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "edi_synth.h"

int main(int argc, char** argv) {
  if (argc < 2 || argc > 5) {
    std::fprintf(stderr, "usage: %s DIR [LOGS] [QSOS_PER_LOG] [SEED]\n", argv[0]);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const int logs = argc > 2 ? std::atoi(argv[2]) : 1000;
  edisynth::TOptions options;
  if (argc > 3) options.QSOsPerLog = std::atoi(argv[3]);
  if (argc > 4) options.Seed = std::strtoull(argv[4], nullptr, 10);
  // atoi gives 0 for text that is not a number, so such arguments are refused here along with zero
  // and negative ones.
  if (logs <= 0 || options.QSOsPerLog <= 0) {
    std::fprintf(stderr, "%s: LOGS and QSOS_PER_LOG must be positive\n", argv[0]);
    return 2;
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  // One generator serves all the logs, so they share its stations and contest editions; a new one
  // per log would start from the same seed and repeat the first log.
  edisynth::TGenerator generator(options);
  long qsos = 0;
  for (int i = 1; i <= logs; ++i) {
    const edisynth::TLog log = generator.NextLog();
    char name[32];
    std::snprintf(name, sizeof name, "log%04d.edi", i);
    // Binary mode keeps the CR LF line ends of the text as they are.
    std::ofstream out(dir / name, std::ios::binary);
    out << log.Text;
    // Also catches a failed create_directories, whose error is not looked at above: the file then
    // cannot be opened.
    if (!out) {
      std::fprintf(stderr, "%s: cannot write %s\n", argv[0], (dir / name).c_str());
      return 1;
    }
    qsos += long(log.QSOs.size());
  }
  std::printf("%d logs, %ld QSO records in %s\n", logs, qsos, dir.c_str());
  return 0;
}
