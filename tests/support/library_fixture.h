// A small library for the export tests, made through the program's own
// start-up in a directory of the caller's: two locators for DL1ABC, three
// for OK1KZ (QRV on every band), a portable callsign, a station whose only
// locator is invalid, one with an invalid locator beside a valid one, one
// with neither year nor bands, and a callsign that cannot be exported.
#pragma once

#include <QString>
#include <cstdint>
#include <string>
#include <vector>

#include "app/core/program_data.h"
#include "db/components/cairn_table.h"

namespace exportfixture {

inline void AppendLibraryRow(morvast::TProgramData& data, const char* call, const char* wwl,
                             cairn::TFieldValue lastActive, cairn::TFieldValue qrv) {
  data.VHFLib().AppendRow({std::string(call), lastActive, std::string(wwl), qrv});
}

// Opens the program's tables in dir (creating them) and fills the library.
inline void FillSmallLibrary(morvast::TProgramData& data) {
  using I = std::int64_t;
  const cairn::TFieldValue null;
  AppendLibraryRow(data, "DL1ABC", "JO50AA", I(-2019), I(4096 + 2048));
  AppendLibraryRow(data, "DL1ABC", "JO62QM", I(-2023), I(4096 + 2048));
  AppendLibraryRow(data, "OK1KZ", "JN79AB", I(-2021), I(0x7FFF));
  AppendLibraryRow(data, "OK1KZ", "JN69XX", I(-2022), I(0x7FFF));
  AppendLibraryRow(data, "OK1KZ", "JO70CC", I(-2018), I(0x7FFF));
  AppendLibraryRow(data, "pa3xyz/p", "jo21ee", I(-2020), I(16384 + 1));
  AppendLibraryRow(data, "F6XYZ", "ZZ99AA", I(-2022), I(4096));
  AppendLibraryRow(data, "G4ABC", "IO91", I(-2017), I(1024));
  AppendLibraryRow(data, "G4ABC", "IO91WM", I(-2016), I(1024));
  AppendLibraryRow(data, "SP9ABC", "KO00AA", null, null);
  AppendLibraryRow(data, "EA3,XX", "JN11AA", I(-2020), I(4096));
}

inline void OpenLibraryIn(morvast::TProgramData& data, const QString& dir) {
  data.UseProgramDirectory(dir);
  data.KeepPrivateDir();
  data.ConnectDatabase();
  data.CreateMissingTables();
  data.OpenLibrary();
}

}  // namespace exportfixture
