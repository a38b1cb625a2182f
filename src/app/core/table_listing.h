// The QSO view and the library as plain text for the command line: the rows
// of a dataset as texts (TListing) and the two ways of printing them, an
// aligned table for a person at a terminal and CSV for other programs.
//
// Texts: table text is Windows-1252 (win1252.h); dates yyyy-mm-dd; NULL is
// an empty text. The library's year is shown as the positive year it
// stands for and its QRV mask as the list of its bands (QRVText).
#pragma once

#include <QString>
#include <QStringList>
#include <vector>

namespace morvast {

class TProgramData;

struct TListing {
  QStringList Headers;
  std::vector<QStringList> Rows;
  // Columns whose texts are numbers, right-aligned in the table.
  std::vector<bool> Numeric;
};

// The grouped QSO view (TProgramData::ReopenQSOView, which it runs):
// Callsign, WWL, Date, Band, QSOs. The query is left open on it.
TListing QSOViewListing(TProgramData& data);

// The library in its table's order: Call, WWL, Last active, QRV. The
// library table is opened when it is closed and left open.
TListing LibraryListing(TProgramData& data);

// Columns padded to their widest text and separated by two blanks, a
// header line and a line of dashes under it; no trailing blanks; LF line
// ends.
QString AlignedText(const TListing& listing);

// RFC 4180: a header line, CR LF after every line, a field in double
// quotes (its quotes doubled) when it holds a comma, a quote, CR or LF.
QString CsvText(const TListing& listing);

}  // namespace morvast
