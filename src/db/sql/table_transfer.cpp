/*
 * Moves rows between a table and a delimited text file. Both entry points open the target's
 * database through the session, check the format clauses, open a cursor and settle the list of
 * columns. Export then turns each record into text field by field and puts the finished file in
 * place at the end. Import reads records of text, stores each field into a record buffer and posts
 * it inside a transaction. The guards depend on their order of declaration: they go in reverse, so
 * a rollback comes before the cursor closes, and the cursor closes before its database.
 */
#include "db/sql/table_transfer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string_view>

#include "db/base/errors.h"
#include "db/base/hex_text.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_values.h"
#include "db/expressions/data_query.h"
#include "db/expressions/expression_parser.h"
#include "db/sql/delimited_text.h"
#include "db/types/bcd.h"
#include "db/types/date_time.h"
#include "db/types/value_convert.h"

namespace cairn {

namespace {

// Counted in bytes, without the three dots that Shown adds: a text of 50 bytes is shown as 43.
constexpr std::size_t kShownValueLength = 40;

// Does not return. Code after a call relies on that, for example where an optional is dereferenced
// once its check has passed.
[[noreturn]] void Fail(TErrorCode code, TDataDirectory& database, const std::string& table,
                       const std::string& detail, const std::string& field = {}) {
  TErrorContext context = database.ErrorContext(table);
  context.Detail = detail;
  context.Field = field;
  RaiseEngineError(code, context);
}

std::string Shown(const std::string& text) {
  if (text.size() <= kShownValueLength) return text;
  return text.substr(0, kShownValueLength) + "...";
}

// A file name in a message: its end is the part that tells most.
std::string ShownPath(const std::string& path) {
  // A path of 120 bytes keeps its last 100 and gets three dots in front.
  constexpr std::size_t kMost = 100;
  if (path.size() <= kMost) return path;
  return "..." + path.substr(path.size() - kMost);
}

// The database of the statement's table (its own, another directory or
// the in-memory database), opened through the session for as long as the
// statement runs.
class TTargetDatabase {
 public:
  TTargetDatabase(TDataDirectory& own, const TSourceTable& table) : session_(own.Session()) {
    // The in-memory database is opened by its fixed name and without a path. For any other, the
    // path serves as both name and directory.
    database_ =
        session_.OpenDatabase(table.InMemory ? std::string(kMemoryDatabaseName) : table.Database,
                              table.InMemory ? std::string() : table.Database);
  }
  // Pairs with the OpenDatabase of the constructor. Cursors on this database must be declared
  // after this object, so that they are gone before it closes.
  ~TTargetDatabase() { session_.CloseDatabase(database_); }
  // A copy would close the same database a second time.
  TTargetDatabase(const TTargetDatabase&) = delete;
  TTargetDatabase& operator=(const TTargetDatabase&) = delete;
  TDataDirectory& operator*() const { return *database_; }

 private:
  TDataSession& session_;
  TDataDirectory* database_ = nullptr;
};

// A cursor on the table, closed when it goes.
class TTableCursor {
 public:
  TTableCursor(TDataDirectory& database, const TSourceTable& table, bool readOnly)
      : cursor_(&database) {
    // The settings come before Open because it acts on them. The exclusive flag is the one the
    // statement gave for the table, while the caller decides on read-only: true for export, false
    // for import.
    cursor_.SetTableName(table.TableName);
    cursor_.SetExclusive(table.Exclusive);
    cursor_.SetReadOnly(readOnly);
    cursor_.Open();
  }
  ~TTableCursor() {
    try {
      cursor_.Close();
    } catch (...) {
      // The statement's own failure, if any, is the one reported.
    }
  }
  TTableCursor(const TTableCursor&) = delete;
  TTableCursor& operator=(const TTableCursor&) = delete;
  TDataCursor& operator*() { return cursor_; }
  TDataCursor* operator->() { return &cursor_; }

 private:
  TDataCursor cursor_;
};

// Percentages reported once each, as they grow.
class TPercent {
 public:
  // Keeps a reference, not a copy, so the function passed in must outlive this object. An empty
  // function turns reporting off.
  explicit TPercent(const std::function<void(int)>& report) : report_(report) {}
  void Report(double done, double total) {
    if (!report_) return;
    // A total of zero or less counts as finished, which also avoids the division. The cap at 100
    // covers a total that turned out too small. With 1000 rows, row 1 reports 0, rows 2 to 9
    // report nothing and row 10 reports 1.
    const int p = total <= 0 ? 100 : static_cast<int>(std::min(100.0, done * 100.0 / total));
    if (p > last_) {
      last_ = p;
      report_(p);
    }
  }

 private:
  const std::function<void(int)>& report_;
  // Below zero, so that the first 0 percent is reported too.
  int last_ = -1;
};

// The clauses of the statement, checked.
struct TTransferFormat {
  char Delimiter = ',';
  char Decimal = '.';
  TDateTimeFormat Date;
  TDateTimeFormat Time;
};

// Serves both directions; the code passed in makes a bad clause an export error or an import
// error. Both callers run it before they open the cursor or the data file.
TTransferFormat FormatOf(const TDataQuery& query, TErrorCode code, TDataDirectory& database,
                         const std::string& table) {
  auto oneCharacter = [&](const std::string& text, const char* clause) {
    // Length is counted in bytes, so a character that takes two bytes in UTF-8 is refused as well.
    if (text.size() != 1)
      Fail(code, database, table,
           std::string(clause) + " takes one character, not '" + Shown(text) + "'");
    return text[0];
  };
  TTransferFormat format{oneCharacter(query.Delimiter, "DELIMITER"),
                         oneCharacter(query.DecimalSeparator, "DECIMAL"),
                         {},
                         {}};
  // These characters already mark quoted fields and line ends, so a file using one as delimiter
  // could not be split again.
  if (format.Delimiter == '"' || format.Delimiter == '\r' || format.Delimiter == '\n')
    Fail(code, database, table, "a double quote or a line break cannot be the DELIMITER");
  // A digit or a sign is part of a number itself, so it could not mark the fraction without doubt.
  if (std::isdigit(static_cast<unsigned char>(format.Decimal)) || format.Decimal == '-' ||
      format.Decimal == '+')
    Fail(code, database, table,
         std::string("'") + format.Decimal + "' cannot be the DECIMAL character");
  std::string why;
  auto date = TDateTimeFormat::ParseDate(query.DateFormat, why);
  if (!date) Fail(code, database, table, "DATE '" + Shown(query.DateFormat) + "': " + why);
  auto time = TDateTimeFormat::ParseTime(query.TimeFormat, why);
  if (!time) Fail(code, database, table, "TIME '" + Shown(query.TimeFormat) + "': " + why);
  format.Date = *date;
  format.Time = *time;
  return format;
}

// The fields the statement's COLUMNS (...) name, or every stored field.
std::vector<const TFieldDescriptor*> ColumnsOf(const TDataQuery& query, TDataCursor& cursor,
                                               TDataDirectory& database, const std::string& table) {
  // The result points at the cursor's own field descriptors, so it must not be used after the
  // cursor is gone.
  std::vector<const TFieldDescriptor*> columns;
  if (query.Columns.empty()) {
    for (const TFieldDescriptor& f : cursor.Fields())
      if (f.IsStored()) columns.push_back(&f);
    return columns;
  }
  // Columns keep the order of the statement, which becomes the order of the fields in the file.
  for (const std::string& name : query.Columns) {
    const TFieldDescriptor* found = nullptr;
    for (const TFieldDescriptor& f : cursor.Fields())
      if (f.IsStored() && SqlSameText(f.Name, name)) found = &f;
    if (!found) Fail(CAIRN_OUTOFRANGE, database, table, {}, name);
    // A field named twice is refused. Comparing addresses is enough, because all the pointers come
    // from the cursor's one field list.
    for (const TFieldDescriptor* c : columns)
      if (c == found)
        Fail(CAIRN_INVALIDFIELDNAME, database, table, "column named twice in COLUMNS", name);
    columns.push_back(found);
  }
  return columns;
}

// Works on its own copy and replaces points alone: -1234.5 with a comma becomes -1234,5.
std::string WithDecimal(std::string text, char decimal) {
  if (decimal != '.')
    for (char& c : text)
      if (c == '.') c = decimal;
  return text;
}

// Memo blobs are text and travel as they are; all others travel as hexadecimal. FieldText and
// Store both ask here, so what one writes the other can read.
bool IsBinaryBlob(const TFieldDescriptor& f) {
  return f.Type == ftBlob && !IsMemoSubType(f.SubType);
}

// The text of a field of the record as the file holds it.
std::string FieldText(TDataCursor& cursor, const TFieldDescriptor& f, const std::uint8_t* record,
                      const TTransferFormat& format) {
  // A blob's content is read through the table; the other types are decoded straight from the
  // record buffer.
  if (f.Type == ftBlob) {
    const std::string bytes = cursor.Table()->ReadBlobValue(f, record);
    return IsBinaryBlob(f) ? HexText(bytes) : bytes;
  }
  const TSqlValue v = RecordFieldValue(f, record);
  // A null becomes an empty field. An empty string also looks like that in the file, so an import
  // cannot tell the two apart.
  if (v.Null) return {};
  switch (v.Type.DataType) {
    case dtString:
      return v.Bytes;
    case dtDate:
      return format.Date.Format(static_cast<std::int32_t>(v.Int));
    case dtTime:
      return format.Time.Format(static_cast<std::int32_t>(v.Int));
    case dtTimeStamp:
      // Date, one space, time: the shape Store expects when it reads a timestamp.
      return format.Date.Format(TimeStampDay(v.Real)) + " " +
             format.Time.Format(TimeStampTime(v.Real));
    case dtBoolean:
      return v.Int ? "TRUE" : "FALSE";
    case dtFloat:
      return WithDecimal(FloatToText(v.Real), format.Decimal);
    case dtBCD:
      return WithDecimal(BcdToText(v.Int, v.Type.Scale), format.Decimal);
    case dtBytes:
    case dtVarBytes:
      return HexText(v.Bytes);
    default:
      return std::to_string(v.Int);
  }
}

// The export file. A regular file (or none yet) is written under a name of
// its own beside it and renamed over it by Finish, keeping its mode, so a
// failed export leaves the old file as it was; through a symbolic link the
// file it names is replaced. Anything else (a device, a pipe), or a
// directory where no other file can be made, is written in place.
class TExportFile {
 public:
  TExportFile(const std::string& path, TDataDirectory& database, const std::string& table) {
    // Takes the error number as an argument, because the clean-up calls made before a failure is
    // reported may change errno.
    auto fail = [&](int error) {
      Fail(CAIRN_EXPORTERROR, database, table,
           "cannot write '" + ShownPath(path) + "': " + std::strerror(error));
    };
    struct stat info {};
    const bool exists = ::stat(path.c_str(), &info) == 0;
    target_ = path;
    if (exists && S_ISREG(info.st_mode)) {
      // Resolves symbolic links, so that the final rename replaces the file itself and not the
      // link. If that fails the result is empty and the given path stays.
      std::error_code ignored;
      const std::filesystem::path real = std::filesystem::canonical(path, ignored);
      if (!real.empty()) target_ = real.string();
    }
    int fd = -1;
    if (!exists || S_ISREG(info.st_mode)) {
      // O_EXCL makes open fail on a name that is already there, so no other file is overwritten.
      // That failure moves on to the next number, from out.csv.part123-0 to out.csv.part123-1 for
      // process 123. Any other error would repeat itself and ends the loop.
      for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
        temp_ = target_ + ".part" + std::to_string(getpid()) + "-" + std::to_string(attempt);
        fd = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) break;
      }
      // The permission bits of the old file are copied to the new one. With no old file, the mode
      // is 0666 less the process's umask.
      if (fd >= 0 && exists) (void)::fchmod(fd, info.st_mode & 07777);
      // An empty temp_ is the mark for writing in place; Finish and the destructor both go by it.
      if (fd < 0) temp_.clear();
    }
    if (fd < 0) {
      // O_TRUNC empties an existing file at once, so from here on a failed export no longer leaves
      // the old content.
      fd = ::open(target_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd < 0) fail(errno);
    }
    file_ = ::fdopen(fd, "wb");
    if (!file_) {
      // The error is saved before close and unlink can change errno. The clean-up has to be done
      // here because the destructor does not run when a constructor throws.
      const int error = errno;
      ::close(fd);
      if (!temp_.empty()) ::unlink(temp_.c_str());
      fail(error);
    }
  }
  // Unless Finish succeeded, the temporary file is removed. That covers an export that fails
  // halfway as well as a rename that fails.
  ~TExportFile() {
    if (file_) std::fclose(file_);
    if (!finished_ && !temp_.empty()) ::unlink(temp_.c_str());
  }
  TExportFile(const TExportFile&) = delete;
  TExportFile& operator=(const TExportFile&) = delete;

  // True when the stream took every byte. The data may still sit in its buffer, so success is not
  // certain until Finish.
  bool Write(const std::string& text) {
    return std::fwrite(text.data(), 1, text.size(), file_) == text.size();
  }
  // False (errno set) when the file could not be completed.
  bool Finish() {
    std::FILE* f = file_;
    // Cleared before fclose, which gives up the stream even when it fails; otherwise the
    // destructor would close it a second time.
    file_ = nullptr;
    // Closing flushes the last buffered bytes, so a full disk may not show before this point. The
    // rename must wait for it, or an incomplete file could replace the old one.
    if (std::fclose(f) != 0) return false;
    if (!temp_.empty() && std::rename(temp_.c_str(), target_.c_str()) != 0) return false;
    finished_ = true;
    return true;
  }

 private:
  std::string target_;
  std::string temp_;  // empty when written in place
  std::FILE* file_ = nullptr;
  bool finished_ = false;
};

// A transaction of the import's own, rolled back unless committed.
class TImportTransaction {
 public:
  // If the caller already has a transaction running, the import joins it: own_ is false, and
  // neither Commit nor the destructor touches it. The caller then decides about the rows posted so
  // far, also after a failure.
  TImportTransaction(TDataDirectory& database, const std::string& table)
      : database_(database), own_(!database.InTransaction()) {
    if (own_) database_.StartTransaction({table});
  }
  // After a successful Commit no transaction is left, so there is nothing to roll back.
  ~TImportTransaction() {
    if (own_ && database_.InTransaction()) {
      try {
        database_.Rollback();
      } catch (...) {
        // The import's failure is the one reported.
      }
    }
  }
  TImportTransaction(const TImportTransaction&) = delete;
  TImportTransaction& operator=(const TImportTransaction&) = delete;
  void Commit() {
    if (own_) database_.Commit(false, true);
  }

 private:
  TDataDirectory& database_;
  bool own_;
};

// Counts the bytes that start a character and skips continuation bytes, which have the form
// 10xxxxxx. For C3 A9 the first byte counts and the second does not, which gives 1.
std::size_t Utf8Length(const std::string& text) {
  std::size_t n = 0;
  for (unsigned char c : text)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// Removes spaces and tabs alone; line breaks stay, unlike in the helper of the same name in
// table_statements.cpp.
std::string Trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Turns the text of one field into the bytes of the record, the reverse of FieldText. It holds
// references to the cursor and the format, so both must outlive it, and it keeps nothing between
// calls.
class TImporter {
 public:
  TImporter(TDataCursor& cursor, const TTransferFormat& format)
      : cursor_(cursor), format_(format) {}

  // Stores one field's text into the record buffer; false with the reason
  // when it does not convert.
  bool Store(const TFieldDescriptor& f, const std::string& raw, std::uint8_t* buffer,
             std::string& why) {
    const std::uint16_t no = static_cast<std::uint16_t>(f.Number);
    if (f.Type == ftBlob) {
      std::string bytes = raw;
      // Decoding comes before the blob is opened, so text that is not hexadecimal leaves this blob
      // untouched.
      if (IsBinaryBlob(f)) {
        auto decoded = BytesOfHexText(raw);
        if (!decoded) return (why = "'" + Shown(raw) + "' is not hexadecimal bytes", false);
        bytes = *decoded;
      }
      // The blob is opened for the record buffer, cut to length zero and then written, in that
      // order. Empty text stops after the cut. If the line fails later, ImportTable takes these
      // changes back with DiscardBlobChanges.
      cursor_.OpenBlob(no, buffer, TBlobOpenMode::ReadWrite);
      cursor_.TruncateBlob(no, buffer, 0);
      if (!bytes.empty()) cursor_.WriteBlob(no, buffer, 0, bytes.size(), bytes.data());
      return true;
    }
    // Applies to every type except blobs. Whether the field was quoted is not known here, so ""
    // and nothing at all are stored alike.
    if (raw.empty()) {
      cursor_.SetField(no, buffer, nullptr, 0);
      return true;
    }
    if (f.Type == ftString) {
      // Wide columns are measured in characters, other strings in bytes. The text né is 3 bytes
      // but 2 characters, so it fits a wide column of size 2 and not a plain one.
      const std::size_t length = f.SubType == fstWide ? Utf8Length(raw) : raw.size();
      if (length > f.Size)
        return (
            why = "the text is longer than the column's " + std::to_string(f.Size) + " characters",
            false);
      cursor_.SetField(no, buffer, raw.data(), raw.size());
      return true;
    }
    // Strings have returned above with their blanks intact; for the types below, blanks around the
    // value carry no meaning.
    const std::string text = Trimmed(raw);
    TSqlValue value;
    switch (f.Type) {
      case ftDate:
      case ftTime:
      case ftTimeStamp: {
        // Each Read moves pos past what it used, so at the end pos tells whether the whole text
        // was taken.
        std::size_t pos = 0;
        std::optional<std::int32_t> day, ms;
        if (f.Type != ftTime) {
          day = format_.Date.Read(text, pos);
          if (day && f.Type == ftTimeStamp) {
            // A timestamp needs at least one space after the date; more are skipped. With a date
            // alone, day is reset, the time is not read, and the value is refused.
            if (pos >= text.size() || text[pos] != ' ') day.reset();
            while (pos < text.size() && text[pos] == ' ') ++pos;
          }
        }
        if (f.Type != ftDate && (f.Type == ftTime || day)) ms = format_.Time.Read(text, pos);
        // Each type needs its own parts, and pos must stand at the end, so a correct date with
        // other text behind it is refused.
        const bool ok = (f.Type == ftDate   ? day.has_value()
                         : f.Type == ftTime ? ms.has_value()
                                            : day && ms) &&
                        pos == text.size();
        if (!ok) {
          const std::string expected =
              f.Type == ftDate ? "DATE '" + format_.Date.Text() + "'"
              : f.Type == ftTime
                  ? "TIME '" + format_.Time.Text() + "'"
                  : "DATE and TIME '" + format_.Date.Text() + " " + format_.Time.Text() + "'";
          why = "'" + Shown(raw) + "' does not read as " + expected;
          return false;
        }
        value = f.Type == ftDate   ? TSqlValue::MakeDate(*day)
                : f.Type == ftTime ? TSqlValue::MakeTime(*ms)
                                   : TSqlValue::MakeTimeStamp(MakeTimeStampValue(*day, *ms));
        break;
      }
      case ftBoolean: {
        bool b = false;
        if (!BooleanFromText(text, b))
          return (why = "'" + Shown(raw) + "' is not TRUE or FALSE", false);
        value = TSqlValue::MakeBoolean(b);
        break;
      }
      case ftBytes:
      case ftVarBytes: {
        auto decoded = BytesOfHexText(text);
        if (!decoded) return (why = "'" + Shown(raw) + "' is not hexadecimal bytes", false);
        // Fewer bytes than the column holds are accepted. The value's size is set to the column's,
        // and the field is stored at that full width.
        if (decoded->size() > f.Size)
          return (why = "more than the column's " + std::to_string(f.Size) + " bytes", false);
        value = TSqlValue::MakeBytes(*decoded, f.Type);
        value.Type.Size = f.Size;
        break;
      }
      default: {
        // Numbers: the DECIMAL character, nothing else, marks the fraction.
        std::string number = text;
        // With a comma as the decimal character, 1234,5 becomes 1234.5 for the conversion. A point
        // in the text is refused first: otherwise 1.234 could pass as a little over one where
        // thousands were meant.
        if (format_.Decimal != '.') {
          if (number.find('.') != std::string::npos)
            return (why = "'" + Shown(raw) + "' is not a number with the decimal character '" +
                          format_.Decimal + "'",
                    false);
          for (char& c : number)
            if (c == format_.Decimal) c = '.';
        }
        std::string message;
        // The converter's own reason is used when it gives one, such as for a value it refuses for
        // the column's type.
        if (!ConvertValue(TSqlValue::MakeString(number), FieldSqlType(f), value, &message))
          return (why = message.empty() ? "'" + Shown(raw) + "' is not a number" : message, false);
        break;
      }
    }
    const std::size_t size = f.Type == ftBytes || f.Type == ftVarBytes
                                 ? std::size_t(f.Size)
                                 : std::size_t(NaturalSize(value.Type.DataType));
    // At least one byte, so that data() gives a real pointer; a null pointer is what the empty
    // case above passes to SetField.
    std::vector<std::uint8_t> bytes(std::max<std::size_t>(size, 1));
    ValueToBytes(value, bytes.data(), size);
    cursor_.SetField(no, buffer, bytes.data(), size);
    return true;
  }

 private:
  TDataCursor& cursor_;
  const TTransferFormat& format_;
};

// Removes the fixed start of an engine message when it stands at the very beginning, so "Cairn
// Engine Error # 12 text" leaves "12 text" to be put behind the line number.
std::string EngineText(const ECairnEngineError& e) {
  std::string text = e.what();
  const std::string prefix = "Cairn Engine Error # ";
  if (text.rfind(prefix, 0) == 0) text.erase(0, prefix.size());
  return text;
}

}  // namespace

std::int64_t ExportTable(const TDataQuery& query, TDataDirectory& own,
                         const std::function<void(int percent)>& progress) {
  const TSourceTable& target = *query.SourceTables.front();
  const std::string& name = target.TableName;
  TTargetDatabase database(own, target);
  // Returns before the file is opened, so a missing table under IF EXISTS leaves an existing file
  // alone.
  if (query.IfExists && !(*database).TableExists(name)) return 0;
  const TTransferFormat format = FormatOf(query, CAIRN_EXPORTERROR, *database, name);
  TTableCursor cursor(*database, target, true);
  const auto columns = ColumnsOf(query, *cursor, *database, name);

  // Opened after the clauses, the table and the columns have been checked, so those errors do not
  // touch the file.
  TExportFile file(query.FileName, *database, name);
  auto write = [&](const std::string& text) {
    if (!file.Write(text))
      Fail(CAIRN_EXPORTERROR, *database, name,
           "cannot write '" + ShownPath(query.FileName) + "': " + std::strerror(errno));
  };
  std::string line;
  if (query.WithHeaders) {
    for (std::size_t i = 0; i < columns.size(); ++i)
      line += (i ? std::string(1, format.Delimiter) : std::string()) +
              DelimitedField(columns[i]->Name, format.Delimiter);
    write(line + kDelimitedLineEnd);
  }
  TPercent percent(progress);
  // Used for the percentages alone; the loop goes by what Next returns.
  const std::int64_t total = cursor->RecordCount();
  std::int64_t rows = 0;
  // One buffer serves all rows, and each Next overwrites it. The text of a row must be finished
  // before the next call.
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  cursor->SetReadAhead(64);
  cursor->First();
  while (cursor->Next(buffer.data()) == CAIRN_NONE) {
    line.clear();
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (i) line += format.Delimiter;
      line +=
          DelimitedField(FieldText(*cursor, *columns[i], buffer.data(), format), format.Delimiter);
    }
    write(line + kDelimitedLineEnd);
    ++rows;
    percent.Report(static_cast<double>(rows), static_cast<double>(total));
  }
  // Not before this succeeds is the new file in place, so it comes before the 100 percent and the
  // row count.
  if (!file.Finish())
    Fail(CAIRN_EXPORTERROR, *database, name,
         "cannot write '" + ShownPath(query.FileName) + "': " + std::strerror(errno));
  // Gives 100 for an empty table too, where the loop reports nothing. If 100 was already reported,
  // nothing happens.
  percent.Report(1, 1);
  return rows;
}

std::int64_t ImportTable(const TDataQuery& query, TDataDirectory& own,
                         const std::function<void(int percent)>& progress) {
  const TSourceTable& target = *query.SourceTables.front();
  const std::string& name = target.TableName;
  TTargetDatabase database(own, target);
  if (query.IfExists && !(*database).TableExists(name)) return 0;
  const TTransferFormat format = FormatOf(query, CAIRN_IMPORTERROR, *database, name);
  std::error_code ignored;
  // Opening a directory as a stream can succeed and fail later on reading, so it is caught here
  // with a clear reason.
  if (std::filesystem::is_directory(query.FileName, ignored))
    Fail(CAIRN_IMPORTERROR, *database, name,
         "cannot read '" + ShownPath(query.FileName) + "': " + std::strerror(EISDIR));
  // Cleared so that an older error is not taken for the reason. A stream need not set errno, hence
  // the fallback text below.
  errno = 0;
  std::ifstream in(query.FileName, std::ios::binary);
  if (!in)
    Fail(CAIRN_IMPORTERROR, *database, name,
         "cannot read '" + ShownPath(query.FileName) +
             "': " + (errno ? std::strerror(errno) : "cannot be opened"));
  std::error_code sizeError;
  // The size is for progress alone; if it cannot be had, as for some special files, the import
  // runs without percentages until the end.
  const auto fileSize = std::filesystem::file_size(query.FileName, sizeError);
  // A byte order mark some programs write first is not part of the text.
  if (in.peek() == 0xEF) {
    char mark[3] = {};
    in.read(mark, 3);
    if (!in || std::string_view(mark, 3) != "\xEF\xBB\xBF") {
      // The first byte matched but the three did not, or the file is shorter than that. A short
      // read sets the fail state, which must be cleared or seekg would do nothing.
      in.clear();
      in.seekg(0);
    }
  }
  TTableCursor cursor(*database, target, false);
  std::vector<const TFieldDescriptor*> columns = ColumnsOf(query, *cursor, *database, name);

  auto failAt = [&](std::int64_t line, int column, const std::string& message) {
    std::string where = "line " + std::to_string(line);
    if (column > 0) {
      where += ", column " + std::to_string(column);
      if (static_cast<std::size_t>(column) <= columns.size())
        where += " (" + columns[static_cast<std::size_t>(column) - 1]->Name + ")";
    }
    Fail(CAIRN_IMPORTERROR, *database, name, where + ": " + message);
  };
  TDelimitedReader reader(in, format.Delimiter, failAt);
  std::vector<TDelimitedField> fields;

  // The order of the tests matters: Next must run even when COLUMNS is given, so that the header
  // line is consumed and not imported as a row. In that case its names are ignored. An empty file
  // leaves the columns as they were and yields no rows.
  if (query.WithHeaders && reader.Next(fields) && query.Columns.empty()) {
    // The header line names the columns the fields go to.
    columns.clear();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      const TFieldDescriptor* found = nullptr;
      for (const TFieldDescriptor& f : cursor->Fields())
        if (f.IsStored() && SqlSameText(f.Name, Trimmed(fields[i].Text))) found = &f;
      if (!found)
        failAt(reader.RecordLine(), 0,
               "'" + Shown(fields[i].Text) + "' in the header is not a column of the table");
      // The same field twice would have its first value overwritten by the second, so it is
      // refused.
      for (const TFieldDescriptor* c : columns)
        if (c == found)
          failAt(reader.RecordLine(), 0, "the header names '" + found->Name + "' twice");
      columns.push_back(found);
    }
  }

  TImporter importer(*cursor, format);
  // Started after the header is checked, so a wrong header raises without a transaction. It must
  // stay declared after the cursor, so that a rollback happens while the cursor is still open.
  TImportTransaction transaction(*database, name);
  TPercent percent(progress);
  std::vector<std::uint8_t> buffer(cursor->RecordSize());
  std::int64_t rows = 0;
  std::string why;
  while (reader.Next(fields)) {
    const std::int64_t line = reader.RecordLine();
    // A blank line is skipped when there are several columns. With a single column it is a row
    // with an empty value and is imported.
    if (fields.size() == 1 && fields[0].Text.empty() && !fields[0].Quoted && columns.size() > 1)
      continue;
    // Four fields for three columns point at column 4, which has no name. Two fields for three
    // columns point at column 3, the first one missing, with its name.
    if (fields.size() > columns.size())
      failAt(line, static_cast<int>(columns.size()) + 1,
             std::to_string(fields.size()) + " fields where the import takes " +
                 std::to_string(columns.size()));
    if (fields.size() < columns.size())
      failAt(line, static_cast<int>(fields.size()) + 1,
             std::to_string(fields.size()) + " fields where the import takes " +
                 std::to_string(columns.size()));
    // Resets the buffer for each line, so nothing of the row before remains in columns the file
    // does not fill.
    cursor->InitRecord(buffer.data());
    // Covers storing and posting alike: whatever fails, the blob changes held for this record are
    // dropped before the error goes on and the transaction guard acts.
    try {
      // A field reports its own line, which can lie below the record's first when a quoted field
      // spans lines. Errors from the insert concern the whole row and use the record's line.
      for (std::size_t i = 0; i < columns.size(); ++i)
        if (!importer.Store(*columns[i], fields[i].Text, buffer.data(), why))
          failAt(fields[i].Line, static_cast<int>(i) + 1, why);
      try {
        cursor->PostInsert(buffer.data(), {});
      } catch (const ECairnEngineError& e) {
        failAt(line, 0, EngineText(e));
      }
    } catch (...) {
      try {
        cursor->DiscardBlobChanges(buffer.data());
      } catch (...) {
        // The line's failure is the one reported.
      }
      throw;
    }
    ++rows;
    if (!sizeError)
      percent.Report(static_cast<double>(reader.BytesRead()), static_cast<double>(fileSize));
  }
  // The reader also stops when the file can no longer be read. This check has to come before the
  // commit, or the rows read so far would be kept as if the file had ended.
  if (in.bad())
    Fail(CAIRN_IMPORTERROR, *database, name,
         "cannot read '" + ShownPath(query.FileName) + "': " + std::strerror(errno));
  // Any exception above skips this line, and a transaction the import started itself is then
  // rolled back as a whole.
  transaction.Commit();
  percent.Report(1, 1);
  return rows;
}

}  // namespace cairn
