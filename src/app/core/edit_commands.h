// TEditCommands: the SQL behind the window's hand editing of single library
// entries and QSO groups, and behind the Clear commands; no widgets.
//
// Every command runs one statement on a query of its own (NewQuery) that
// lives only for the call: the SQL text, its parameters, Execute, gone.
// Values reach SQL as query parameters, or, where the text itself carries
// them, as quoted literals with every single quote doubled, so that no
// callsign or locator can change what a statement does. Texts cross to the
// tables as Windows-1252.
//
// Dates: the dialogs show a QSO date in the short date format of the
// user's locale (with the year always in four digits, so that a date read
// back is the date shown), and the commands read such a text back and hand
// it to SQL as "yyyy-mm-dd". A text that is not a date fails with
// "'<text>' is not a valid date" before anything is changed.
//
// Failures are exceptions (the engine's ECairnEngineError, or
// std::runtime_error for a date); callers report them.
#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace cairn {
class TCairnQuery;
}

namespace morvast {

class TProgramData;

// value enclosed in single quotes, every single quote inside doubled.
std::string QuotedSQL(std::string_view value);

// The short date format of the locale with a four-digit year.
QString ShortDateFormat(const QLocale& locale = QLocale());
// A date in ShortDateFormat.
QString ShortDateText(const QDate& date, const QLocale& locale = QLocale());
// A text in the short date format of the locale (four-digit year, or the
// locale's own two-digit one: 00 to 79 are 2000 to 2079, 80 to 99 are 1980 to
// 1999); throws std::runtime_error "'<text>' is not a valid date".
QDate ReadShortDate(const QString& text, const QLocale& locale = QLocale());
// ReadShortDate as "yyyy-mm-dd".
std::string SQLDateOf(const QString& text, const QLocale& locale = QLocale());

class TEditCommands {
 public:
  // Called with each query right before it runs (tests read its SQL and
  // parameters there).
  using TExecuteHook = std::function<void(cairn::TCairnQuery&)>;

  explicit TEditCommands(TProgramData& data, QLocale locale = QLocale());
  ~TEditCommands();

  // A new query on the program's session and database with the query
  // defaults (RequestLive off, no row limit).
  std::unique_ptr<cairn::TCairnQuery> NewQuery() const;

  // ---- Library entries (vhfmstr) ----
  // Changes only the row with the old Call and WWL.
  void UpdateLibraryEntry(const QString& call, const QString& newCall, const QString& wwl,
                          const QString& newWWL, int qrv) const;
  // A new row, last active in currentYear (stored negated).
  void InsertLibraryEntry(const QString& call, const QString& wwl, int qrv, int currentYear) const;
  // The row of Call and WWL; every row of Call when WWL is "*".
  void DeleteLibraryEntry(const QString& call, const QString& wwl) const;

  // ---- QSOs (vhfqsos); dates as the dialog shows them ----
  // The QSOs of a group on one date; every date when date is "*".
  void DeleteQSOs(const QString& call, const QString& wwl, const QString& band,
                  const QString& date) const;
  void InsertQSO(const QString& call, const QString& wwl, const QString& band,
                 const QString& date) const;
  void UpdateQSO(const QString& call, const QString& newCall, const QString& wwl,
                 const QString& newWWL, const QString& band, const QString& newBand,
                 const QString& date, const QString& newDate) const;

  // A query open on the QSOs of one group, newest first.
  std::unique_ptr<cairn::TCairnQuery> OpenQSOGroup(const QString& call, const QString& wwl,
                                                   const QString& band) const;
  // Opens query again on the QSOs of the group on one date ("yyyy-mm-dd").
  void ReopenOnDate(cairn::TCairnQuery& query, const QString& call, const QString& wwl,
                    const QString& band, const std::string& sqlDate) const;

  // ---- Clear ----
  // Every row of the table; the number of rows deleted.
  int ClearLibraryTable() const;
  int ClearQSOTable() const;

  const QLocale& Locale() const { return locale_; }
  TExecuteHook OnExecute;

 private:
  void Run(cairn::TCairnQuery& query) const;
  void Open(cairn::TCairnQuery& query) const;

  TProgramData& data_;
  QLocale locale_;
};

}  // namespace morvast
