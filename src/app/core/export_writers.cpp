/*
 * Turns stations into the text of five export formats. MakeLibraryWriter picks a writer that keeps
 * a reference to the caller's string, so that string must outlive it. Begin then appends the
 * header lines of the formats that have some, and Station appends a station's lines through the
 * shared base and returns how many there were. The band helpers take their bits and names from
 * kBands, so that one table settles which bands appear and in what order.
 */
#include <string>

#include "app/core/bands.h"
#include "app/core/export_writer.h"

namespace morvast {

namespace {

// The letter at index i belongs to kBands[i]. The assertion below catches a band added without a
// letter, but not a changed order.
constexpr std::string_view kLetters = "ABCEGHIJKLMNOPQ";  // one per band, lowest first
static_assert(kLetters.size() == kBandCount);

std::string Comment(const QDate& exportDate, std::string_view what) {
  return "# Morvast station library: " + std::string(what) + ", exported " +
         exportDate.toString(Qt::ISODate).toStdString();
}

std::string YearText(const std::optional<int>& year) {
  return year ? std::to_string(*year) : std::string();
}

// Base of the line-oriented writers: each line ends with the format's end.
class TLineWriter : public TLibraryWriter {
 public:
  TLineWriter(std::string& out, std::string_view lineEnd) : out_(out), lineEnd_(lineEnd) {}

 protected:
  void Line(std::string_view text) {
    out_.append(text);
    out_.append(lineEnd_);
  }

 private:
  std::string& out_;
  // A view, not a copy: the line end passed in must outlive the writer, as the string literals
  // used here do.
  std::string_view lineEnd_;
};

class TN1MMWriter : public TLineWriter {
 public:
  TN1MMWriter(std::string& out, const QDate& date) : TLineWriter(out, "\r\n"), date_(date) {}
  void Begin() override {
    Line("!!Order!!,Call,Loc1,Loc2,UserText");
    Line(Comment(date_, "call history"));
  }
  int Station(const TStation& s) override {
    // The locators come sorted with the latest year first, so the first two are the most recent.
    // Reading Locators[0] below relies on the caller skipping stations without one, as
    // NeedsLocator asks.
    const std::string loc2 = s.Locators.size() > 1 ? s.Locators[1].WWL : std::string();
    std::string user;
    // A mask with no bit inside kAllBandsMask adds nothing, so no bare "QRV " is written.
    if (s.QRV & kAllBandsMask) user = "QRV " + ShortBandList(s.QRV);
    if (s.Year) user += (user.empty() ? "" : " - ") + std::to_string(*s.Year);
    Line(s.Call + "," + s.Locators[0].WWL + "," + loc2 + "," + user);
    return 1;
  }

 private:
  QDate date_;
};

class TTucnakWriter : public TLineWriter {
 public:
  explicit TTucnakWriter(std::string& out) : TLineWriter(out, "\n") {}
  int Station(const TStation& s) override {
    // The bands are those of the whole station, so both lines of a callsign carry the same
    // letters.
    const std::string bands = BandLetters(s.QRV);
    const std::size_t n = std::min<std::size_t>(s.Locators.size(), 2);
    for (std::size_t i = 0; i < n; ++i) {
      const TStationLocator& l = s.Locators[i];
      std::string date = l.Year ? std::to_string(*l.Year) : std::string("0000");
      // Pads the year to four digits: 987 becomes "0987" and then "09870101". The subtraction is
      // unsigned, so the year must have at most four digits; KnownYear ensures this by dropping
      // years outside 1 to 9999.
      date.insert(0, 4 - date.size(), '0');
      date += l.Year ? "0101" : "0000";
      std::string line = s.Call + " " + l.WWL + " " + date;
      if (!bands.empty()) line += " " + bands;
      Line(line);
    }
    return static_cast<int>(n);
  }
};

class TWinTestWriter : public TLineWriter {
 public:
  TWinTestWriter(std::string& out, const QDate& date) : TLineWriter(out, "\r\n"), date_(date) {}
  void Begin() override { Line(Comment(date_, "XDT locators")); }
  int Station(const TStation& s) override {
    Line(s.Call + " " + s.Locators[0].WWL);
    return 1;
  }

 private:
  QDate date_;
};

class TSCPWriter : public TLineWriter {
 public:
  TSCPWriter(std::string& out, const QDate& date) : TLineWriter(out, "\r\n"), date_(date) {}
  // Stations with an empty locator list reach this writer, so its Station must not touch Locators.
  bool NeedsLocator() const override { return false; }
  void Begin() override { Line(Comment(date_, "super check partial callsigns")); }
  int Station(const TStation& s) override {
    Line(s.Call);
    return 1;
  }

 private:
  QDate date_;
};

// RFC 4180: a value with a comma, quote or line break is quoted, quotes
// doubled.
std::string CsvValue(const std::string& value) {
  // The value 1,3 GHz is wrapped in quotes because of its comma; a"b becomes "a""b".
  if (value.find_first_of(",\"\r\n") == std::string::npos) return value;
  std::string quoted = "\"";
  for (char c : value) {
    if (c == '"') quoted += '"';
    quoted += c;
  }
  return quoted + "\"";
}

class TCsvWriter : public TLineWriter {
 public:
  explicit TCsvWriter(std::string& out) : TLineWriter(out, "\r\n") {}
  void Begin() override { Line("Call,WWL,Last active,QRV,QRV mask"); }
  int Station(const TStation& s) override {
    for (const TStationLocator& l : s.Locators) {
      // Year and bands are the locator's own here, not the station's. A null mask leaves both band
      // columns empty, while a stored 0 still writes "0" in the last one.
      const std::string qrv = l.QRV ? QRVText(*l.QRV) : std::string();
      const std::string mask = l.QRV ? std::to_string(*l.QRV) : std::string();
      Line(CsvValue(s.Call) + "," + CsvValue(l.WWL) + "," + YearText(l.Year) + "," + CsvValue(qrv) +
           "," + mask);
    }
    return static_cast<int>(s.Locators.size());
  }
};

}  // namespace

std::string ShortBandName(int bandIndex) {
  // "144 MHz" -> "144", "1,3 GHz" -> "1.3G".
  const std::string_view name = kBands[bandIndex].Name;
  const std::size_t blank = name.find(' ');
  std::string number(name.substr(0, blank));
  for (char& c : number)
    if (c == ',') c = '.';
  // In a name without a blank, npos + 1 wraps to 0, so the whole name is compared with "GHz" and
  // substr does not throw.
  return name.substr(blank + 1) == "GHz" ? number + "G" : number;
}

// Bits that belong to no band are ignored, so a mask without known bands gives an empty string.
std::string ShortBandList(int mask) {
  std::string list;
  for (int i = 0; i < kBandCount; ++i) {
    if ((mask & kBands[i].Value()) == 0) continue;
    if (!list.empty()) list += ' ';
    list += ShortBandName(i);
  }
  return list;
}

std::string BandLetters(int mask) {
  std::string letters;
  // Bits of the bands at index 2, 3 and 4 give "CEG".
  for (int i = 0; i < kBandCount; ++i)
    if (mask & kBands[i].Value()) letters += kLetters[i];
  return letters;
}

std::unique_ptr<TLibraryWriter> MakeLibraryWriter(TExportFormat format, std::string& out,
                                                  const QDate& exportDate) {
  switch (format) {
    case TExportFormat::N1MM:
      return std::make_unique<TN1MMWriter>(out, exportDate);
    case TExportFormat::Tucnak:
      return std::make_unique<TTucnakWriter>(out);
    case TExportFormat::WinTest:
      return std::make_unique<TWinTestWriter>(out, exportDate);
    case TExportFormat::SCP:
      return std::make_unique<TSCPWriter>(out, exportDate);
    case TExportFormat::CSV:
      return std::make_unique<TCsvWriter>(out);
  }
  // Reached only with a value outside the enumerators.
  return nullptr;
}

}  // namespace morvast
