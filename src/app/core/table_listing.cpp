/*
 * Reads a dataset from its first row to its last into a TListing of plain texts, and prints such a
 * listing as an aligned table or as CSV. The readers deal with NULLs and stored forms, so the
 * printers handle nothing but strings. Both readers move the dataset's own cursor and leave it on
 * the first row, not where the caller had it.
 */
#include "app/core/table_listing.h"

#include <algorithm>

#include "app/core/bands.h"
#include "app/core/program_data.h"
#include "app/core/qso_tables.h"
#include "app/core/win1252.h"
#include "db/components/cairn_query.h"
#include "db/components/cairn_table.h"

namespace morvast {

namespace {

QString Text(const cairn::TCairnField& field) {
  return field.IsNull() ? QString() : FromWindows1252(field.AsString());
}

// The text 5" wide becomes "5"" wide", while a text without special characters is returned
// unchanged.
QString CsvField(const QString& text) {
  if (!text.contains(',') && !text.contains('"') && !text.contains('\r') && !text.contains('\n'))
    return text;
  QString quoted = text;
  quoted.replace('"', "\"\"");
  return '"' + quoted + '"';
}

}  // namespace

TListing QSOViewListing(TProgramData& data) {
  data.ReopenQSOView();
  cairn::TCairnQuery& q = data.QueryQSOs();
  TListing listing;
  listing.Headers = {"Callsign", "WWL", "Date", "Band", "QSOs"};
  listing.Numeric = {false, false, false, false, true};
  // The fields are looked up once; each then gives the value of the current row as Next() moves
  // on.
  const cairn::TCairnField* fields[] = {&q.Field("Callsign"), &q.Field("WWL"), &q.Field("Date"),
                                        &q.Field("Band"), &q.Field("QSOs")};
  for (q.First(); !q.AtEnd(); q.Next()) {
    QStringList row;
    for (const cairn::TCairnField* f : fields) row << Text(*f);
    listing.Rows.push_back(row);
  }
  q.First();
  return listing;
}

TListing LibraryListing(TProgramData& data) {
  cairn::TCairnTable& lib = data.VHFLib();
  if (!lib.Active()) data.OpenLibrary();
  TListing listing;
  listing.Headers = {"Call", "WWL", "Last active", "QRV"};
  listing.Numeric = {false, false, true, false};
  const cairn::TCairnField& call = lib.Field(library_fields::Call);
  const cairn::TCairnField& wwl = lib.Field(library_fields::WWL);
  const cairn::TCairnField& year = lib.Field(library_fields::LastActive);
  const cairn::TCairnField& qrv = lib.Field(library_fields::QRV);
  for (lib.First(); !lib.AtEnd(); lib.Next()) {
    // The year is stored negated.
    const QString yearText = year.IsNull() ? QString() : QString::number(-year.AsInteger());
    // NULL is tested first so that it stays an empty text and is not passed to QRVText as a mask.
    const QString qrvText =
        qrv.IsNull() ? QString() : QString::fromStdString(QRVText(int(qrv.AsInteger())));
    listing.Rows.push_back({Text(call), Text(wwl), yearText, qrvText});
  }
  lib.First();
  return listing;
}

QString AlignedText(const TListing& listing) {
  const int columns = int(listing.Headers.size());
  // Widths start from the headers, so a column is never narrower than its title: "WWL" over
  // "JO62QM" gives 3, then 6.
  std::vector<int> width(std::size_t(columns), 0);
  for (int c = 0; c < columns; ++c) width[std::size_t(c)] = int(listing.Headers[c].size());
  for (const QStringList& row : listing.Rows)
    for (int c = 0; c < columns && c < row.size(); ++c)
      width[std::size_t(c)] = std::max(width[std::size_t(c)], int(row[c].size()));
  auto line = [&](const QStringList& cells) {
    QString text;
    for (int c = 0; c < columns; ++c) {
      // value() gives an empty text when a row has fewer cells than there are headers, where
      // indexing would run past the end.
      const QString cell = cells.value(c);
      const bool right = std::size_t(c) < listing.Numeric.size() && listing.Numeric[std::size_t(c)];
      const bool last = c + 1 == columns;
      if (c > 0) text += "  ";
      if (right)
        text += cell.rightJustified(width[std::size_t(c)]);
      else
        text += last ? cell : cell.leftJustified(width[std::size_t(c)]);
    }
    // No blanks at the end of a line (an empty last cell).
    while (text.endsWith(' ')) text.chop(1);
    return text + '\n';
  };
  QString text = line(listing.Headers);
  QStringList dashes;
  // The dashes pass through line() like a row, which keeps them under their columns.
  for (int c = 0; c < columns; ++c) dashes << QString(width[std::size_t(c)], '-');
  text += line(dashes);
  for (const QStringList& row : listing.Rows) text += line(row);
  return text;
}

QString CsvText(const TListing& listing) {
  auto line = [](const QStringList& cells) {
    QStringList fields;
    for (const QString& cell : cells) fields << CsvField(cell);
    return fields.join(',') + "\r\n";
  };
  QString text = line(listing.Headers);
  for (const QStringList& row : listing.Rows) text += line(row);
  return text;
}

}  // namespace morvast
