/*
 * Turns hand edits of callsigns, locators, bands and dates into single SQL statements on the
 * library and QSO tables. The free functions prepare values, as quoted literals or as dates
 * brought from the locale's form into SQL form. A command then usually takes a fresh query, sets
 * its text, binds its parameters and hands it to Run or Open, where the hook sees it just before
 * the engine does. Commands given a typed date convert it before they ask for a query, so a bad
 * date ends the call with no statement run.
 */
#include "app/core/edit_commands.h"

#include <stdexcept>
#include <vector>

#include "app/core/bands.h"
#include "app/core/program_data.h"
#include "app/core/win1252.h"
#include "db/components/cairn_query.h"

namespace morvast {

namespace {

// Two-digit years below this are of this century, the others of the last.
constexpr int kCenturyPivot = 80;

// Callsigns, locators and bands pass through here on their way into SQL. Dates do not need it, as
// SQLDateOf yields only digits and hyphens.
std::string Table(const QString& text) {
  return ToWindows1252(text);
}

// Does not return, so the code after a failed check in ReadShortDate may rely on that check. The
// message quotes the text as it was passed in, before trimming.
[[noreturn]] void NotADate(const QString& text) {
  throw std::runtime_error(ToWindows1252(QString("'%1' is not a valid date").arg(text)));
}

}  // namespace

// Works on the bytes after conversion by Table, so a quote is doubled in exactly the text that
// reaches the statement: AB'C becomes 'AB''C', and an empty value becomes a pair of quotes.
std::string QuotedSQL(std::string_view value) {
  std::string quoted;
  quoted.reserve(value.size() + 2);
  quoted += '\'';
  for (char c : value) {
    if (c == '\'') quoted += '\'';
    quoted += c;
  }
  quoted += '\'';
  return quoted;
}

QString ShortDateFormat(const QLocale& locale) {
  QString format = locale.dateFormat(QLocale::ShortFormat);
  // The test for "yyyy" must come first, because replace changes every "yy": "dd.MM.yyyy" would
  // end up with eight y's, while "dd.MM.yy" rightly becomes "dd.MM.yyyy".
  if (!format.contains("yyyy")) format.replace("yy", "yyyy");
  return format;
}

QString ShortDateText(const QDate& date, const QLocale& locale) {
  return locale.toString(date, ShortDateFormat(locale));
}

// Tries the four-digit form first, then reads the numbers one by one. With the locale format
// "dd.MM.yy", the text "05.03.24" fails the first try; the format gives the order "dMy", the text
// gives 05, 03 and 24, and the result is 5 March 2024.
QDate ReadShortDate(const QString& text, const QLocale& locale) {
  const QString trimmed = text.trimmed();
  QDate date = locale.toDate(trimmed, ShortDateFormat(locale));
  if (date.isValid()) return date;
  // The locale's own short form may carry a two-digit year, which the
  // run-time would put in the 1900s: the numbers are taken in the order of
  // the format's day, month and year instead, between its separators.
  const QString format = locale.dateFormat(QLocale::ShortFormat);
  QString order;
  QString separators;
  for (QChar c : format) {
    if (c == 'd' || c == 'M' || c == 'y') {
      // Runs of one letter collapse, so "dd" and "d" both add a single 'd' and order holds one
      // letter per field.
      if (!order.endsWith(c)) order += c;
    } else if (!c.isLetter()) {
      separators += c;
    } else {
      NotADate(text);  // a format with names or other fields is not numeric
    }
  }
  if (order.size() != 3) NotADate(text);
  std::vector<QString> numbers(1);
  for (QChar c : trimmed) {
    // isDigit also accepts the digits of other scripts; the limit to ASCII keeps those out of the
    // numbers.
    if (c.isDigit() && c.unicode() < 128) {
      numbers.back() += c;
    } else if (separators.contains(c) || c == ' ') {
      // Separators in a row count as one, so "5. 3. 24" still gives three numbers.
      if (!numbers.back().isEmpty()) numbers.emplace_back();
    } else {
      NotADate(text);
    }
  }
  // The loop below indexes exactly three numbers, so any other count has to stop here.
  if (numbers.size() != 3 || numbers.back().isEmpty()) NotADate(text);
  // Year starts at -1 to mark it as not set. It stays so when the year has one or three digits, or
  // when the format names no year, and the last check then refuses the text.
  int day = 0, month = 0, year = -1;
  for (int i = 0; i < 3; ++i) {
    const QString& n = numbers[std::size_t(i)];
    // The length limits also keep toInt in range, with at most four digits to convert.
    if (n.size() > 4 || (order[i] != 'y' && n.size() > 2)) NotADate(text);
    const int value = n.toInt();
    if (order[i] == 'd') day = value;
    if (order[i] == 'M') month = value;
    if (order[i] == 'y') {
      if (n.size() == 2) {
        year = value < kCenturyPivot ? 2000 + value : 1900 + value;
      } else if (n.size() == 4) {
        year = value;
      }
    }
  }
  date = QDate(year, month, day);
  // QDate refuses days the calendar lacks, such as 31 February; the test on year also refuses
  // "0000".
  if (year < 1 || !date.isValid()) NotADate(text);
  return date;
}

std::string SQLDateOf(const QString& text, const QLocale& locale) {
  return ReadShortDate(text, locale).toString("yyyy-MM-dd").toStdString();
}

// Keeps a reference to data, which must outlive this object; the locale is its own copy.
TEditCommands::TEditCommands(TProgramData& data, QLocale locale)
    : data_(data), locale_(std::move(locale)) {}

TEditCommands::~TEditCommands() = default;

std::unique_ptr<cairn::TCairnQuery> TEditCommands::NewQuery() const {
  return data_.NewQuery();
}

// For statements without a result set. SQL and parameters must be complete by now, since the hook
// reads them here; a hook that throws keeps the statement from running.
void TEditCommands::Run(cairn::TCairnQuery& query) const {
  if (OnExecute) OnExecute(query);
  query.Execute();
}

// The counterpart of Run for SELECTs: it leaves the query open on its rows.
void TEditCommands::Open(cairn::TCairnQuery& query) const {
  if (OnExecute) OnExecute(query);
  query.Open();
}

// The new values have parameter names of their own, so the WHERE clause still matches the old Call
// and WWL when both change. Last_Active is not touched.
void TEditCommands::UpdateLibraryEntry(const QString& call, const QString& newCall,
                                       const QString& wwl, const QString& newWWL, int qrv) const {
  auto q = NewQuery();
  // The last SET line and the WHERE line have no blank between them, so this relies on SetSQL
  // keeping the elements apart as lines.
  q->SetSQL({"UPDATE vhfmstr", "SET Call=:New_Call, ", "WWL=:New_WWL,", "QRV=:New_QRV",
             "WHERE Call=:Call AND WWL=:WWL"});
  q->Param("New_Call").SetText(Table(newCall));
  q->Param("New_WWL").SetText(Table(newWWL));
  q->Param("New_QRV").SetInteger(qrv);
  q->Param("Call").SetText(Table(call));
  q->Param("WWL").SetText(Table(wwl));
  Run(*q);
}

void TEditCommands::InsertLibraryEntry(const QString& call, const QString& wwl, int qrv,
                                       int currentYear) const {
  auto q = NewQuery();
  q->SetSQL({"INSERT INTO vhfmstr (Call, WWL, QRV, Last_Active)",
             "VALUES (:Call, :WWL, :QRV, :Last_active)"});
  q->Param("Call").SetText(Table(call));
  q->Param("WWL").SetText(Table(wwl));
  q->Param("QRV").SetInteger(qrv);
  q->Param("Last_active").SetInteger(StoredYear(currentYear));
  Run(*q);
}

void TEditCommands::DeleteLibraryEntry(const QString& call, const QString& wwl) const {
  std::string line = "DELETE FROM VHFMstr WHERE Call=" + QuotedSQL(Table(call));
  // The "*" is compared before any quoting and never reaches the SQL; it drops the locator
  // condition instead.
  if (wwl != "*") line += " AND WWL=" + QuotedSQL(Table(wwl));
  auto q = NewQuery();
  q->SetSQL({line});
  Run(*q);
}

void TEditCommands::DeleteQSOs(const QString& call, const QString& wwl, const QString& band,
                               const QString& date) const {
  const bool oneDate = date != "*";
  // Read first: a date that is not one changes nothing.
  const std::string sqlDate = oneDate ? SQLDateOf(date, locale_) : std::string();
  auto q = NewQuery();
  std::vector<std::string> sql = {"DELETE FROM vhfqsos ", "WHERE Callsign=:Callsign AND ",
                                  "WWL=:WWL AND ", "Band=:Band"};
  if (oneDate) sql.push_back(" AND Date=:Date");
  q->SetSQL(sql);
  q->Param("Callsign").SetText(Table(call));
  q->Param("WWL").SetText(Table(wwl));
  q->Param("Band").SetText(Table(band));
  // Bound only when the clause naming it was added above; both tests use oneDate so that text and
  // parameters stay in step.
  if (oneDate) q->Param("Date").SetText(sqlDate);
  Run(*q);
}

void TEditCommands::InsertQSO(const QString& call, const QString& wwl, const QString& band,
                              const QString& date) const {
  const std::string sqlDate = SQLDateOf(date, locale_);
  auto q = NewQuery();
  q->SetSQL({"INSERT INTO vhfqsos (Callsign, WWL, Band, Date)",
             "VALUES (:Callsign, :WWL, :Band, :Date)"});
  q->Param("Callsign").SetText(Table(call));
  q->Param("WWL").SetText(Table(wwl));
  q->Param("Band").SetText(Table(band));
  q->Param("Date").SetText(sqlDate);
  Run(*q);
}

// Old and new date are both parsed before the query exists, so an error in either leaves the QSOs
// as they were. The WHERE clause tests all four old values, and every QSO that matches them is
// changed.
void TEditCommands::UpdateQSO(const QString& call, const QString& newCall, const QString& wwl,
                              const QString& newWWL, const QString& band, const QString& newBand,
                              const QString& date, const QString& newDate) const {
  const std::string sqlDate = SQLDateOf(date, locale_);
  const std::string sqlNewDate = SQLDateOf(newDate, locale_);
  auto q = NewQuery();
  q->SetSQL({"UPDATE vhfqsos ", "SET Callsign=:New_Callsign, ", "WWL=:New_WWL, ",
             "Band=:New_Band, ", "Date=:New_Date ", "WHERE Callsign=:Callsign AND ",
             "Band=:Band AND ", "WWL=:WWL AND ", "Date=:Date"});
  q->Param("New_Callsign").SetText(Table(newCall));
  q->Param("New_WWL").SetText(Table(newWWL));
  q->Param("New_Band").SetText(Table(newBand));
  q->Param("New_Date").SetText(sqlNewDate);
  q->Param("Callsign").SetText(Table(call));
  q->Param("Band").SetText(Table(band));
  q->Param("WWL").SetText(Table(wwl));
  q->Param("Date").SetText(sqlDate);
  Run(*q);
}

// Unlike the other commands, this one hands its query to the caller, who owns it and keeps the
// rows open for as long as it lives.
std::unique_ptr<cairn::TCairnQuery> TEditCommands::OpenQSOGroup(const QString& call,
                                                                const QString& wwl,
                                                                const QString& band) const {
  auto q = NewQuery();
  q->SetSQL({"SELECT * FROM vhfqsos WHERE Callsign=" + QuotedSQL(Table(call)) +
             " AND WWL=" + QuotedSQL(Table(wwl)) + " AND Band=" + QuotedSQL(Table(band)) +
             " ORDER BY Date DESC"});
  Open(*q);
  return q;
}

// Closes the caller's query before replacing its SQL. The date is bound as given, without a pass
// through ReadShortDate, so it must already be in SQL form.
void TEditCommands::ReopenOnDate(cairn::TCairnQuery& query, const QString& call, const QString& wwl,
                                 const QString& band, const std::string& sqlDate) const {
  query.Close();
  query.SetSQL({"SELECT *  FROM vhfqsos ", "WHERE Callsign=:Callsign AND ", "WWL=:WWL AND ",
                "Band=:Band AND ", "Date=:Date"});
  query.Param("Callsign").SetText(Table(call));
  query.Param("WWL").SetText(Table(wwl));
  query.Param("Band").SetText(Table(band));
  query.Param("Date").SetText(sqlDate);
  Open(query);
}

int TEditCommands::ClearLibraryTable() const {
  auto q = NewQuery();
  q->SetSQL({"DELETE FROM vhfmstr"});
  Run(*q);
  // The count belongs to the query, so it is read after Run and before q goes out of scope.
  return q->RowsAffected();
}

int TEditCommands::ClearQSOTable() const {
  auto q = NewQuery();
  q->SetSQL({"DELETE FROM vhfqsos"});
  Run(*q);
  return q->RowsAffected();
}

}  // namespace morvast
