// The amateur bands of the library and the QRV mask built from them, plus the
// library's convention of storing a station's last active year negated.
//
// Each of the fifteen bands owns one bit of a 16-bit mask; the lowest band
// has the highest bit (14), the highest band bit 0, and bit 15 is never used,
// so every mask fits a 16-bit signed table field. The band table's order,
// lowest band first, is also the order in which bands are listed and offered
// to the user. Band names are exact texts with a comma as the decimal mark.
//
// The library field Last_active holds minus the year, so that the most
// recent of two stored years is simply their minimum. The functions behind
// the library grid's calculated fields (Last_ActiveDisplay, QRVDisplay) are
// here too, taking the stored values as read (std::nullopt for NULL).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace morvast {

struct TBand {
  std::string_view Name;
  int Bit;  // bit number in the QRV mask
  constexpr int Value() const { return 1 << Bit; }
};

inline constexpr int kBandCount = 15;

// Lowest band first.
inline constexpr std::array<TBand, kBandCount> kBands{{
    {"50 MHz", 14},
    {"70 MHz", 13},
    {"144 MHz", 12},
    {"432 MHz", 11},
    {"1,3 GHz", 10},
    {"2,3 GHz", 9},
    {"3,4 GHz", 8},
    {"5,7 GHz", 7},
    {"10 GHz", 6},
    {"24 GHz", 5},
    {"47 GHz", 4},
    {"76 GHz", 3},
    {"120 GHz", 2},
    {"144 GHz", 1},
    {"248 GHz", 0},
}};

// The mask with every band set.
inline constexpr int kAllBandsMask = 0x7FFF;

// Width of the library grid's QRV column (QRVDisplay).
inline constexpr std::size_t kQRVDisplayLength = 75;

// Position of a band in kBands, compared exactly (no trimming, no case
// folding); -1 for a name that is not a band.
int BandIndex(std::string_view bandName);

// The mask value of a band, 0 for a name that is not a band.
int BandValue(std::string_view bandName);

// Mask := Mask OR the value of the named band; an unknown name leaves Mask
// unchanged.
void AddBandBit(std::string_view bandName, int& mask);

// The names of the bands set in Mask, lowest band first, joined by ", ";
// empty when none of the fifteen bits is set. Bits outside 0..14 are ignored.
std::string QRVText(int mask);

// The value to store in Last_active for a year: minus the year. A year whose
// negation does not fit the 16-bit field raises std::out_of_range.
std::int16_t StoredYear(int year);

// The year a stored Last_active stands for: minus the stored value; NULL
// reads as 0. Computed in int, so no stored value wraps around.
int YearOfStored(std::optional<int> stored);

// The stored value for the later of two stored years.
int LaterStoredYear(int stored, int otherStored);

// Calculated fields of the library dataset, from the row's stored values.
int LastActiveDisplay(std::optional<int> lastActive);
std::string QRVDisplay(std::optional<int> qrv);  // QRVText, first 75 characters

}  // namespace morvast
