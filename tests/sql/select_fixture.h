// Tables and statements for the SELECT tests: an engine with one session
// whose private directory lies in a fresh directory, tables made from a
// list of columns and filled with rows of SQL values, and statements run
// in that session whose result rows are read back as text.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "../storage/directory_test_support.h"
#include "db/engine/data_cursor.h"
#include "db/engine/data_directory.h"
#include "db/engine/data_session.h"
#include "db/engine/field_values.h"
#include "db/sql/query_statement.h"
#include "db/types/date_time.h"
#include "db/types/sql_value.h"

namespace cairn::testing {

// Gives the SELECT tests their tables, statements and a text form of results. SetUp opens an
// engine, a session with a private directory and a database on a temporary directory; CreateTable
// then writes rows through a cursor. Run prepares SQL, executes it and turns the result cursor
// into text with ReadRows and ValueText, so expectations are plain strings. Statements stay in
// statements_ until a test clears them or TearDown does, which must come before the database
// closes.
struct TColumnDef {
  std::string Name;
  std::uint8_t Type;
  std::uint16_t Size = 0;
};

// A value as the tests write it: "<null>" for NULL.
inline std::string ValueText(const TSqlValue& v) {
  if (v.Null) return "<null>";
  switch (v.Type.DataType) {
    case dtString:
      return v.Bytes;
    case dtDate:
      return DateToText(static_cast<std::int32_t>(v.Int));
    case dtFloat: {
      // Six significant digits keep expectations short: the square root of 2 reads as 1.41421 and
      // an average of -6.0 as -6.
      char text[64];
      std::snprintf(text, sizeof text, "%.6g", v.Real);
      return text;
    }
    case dtBoolean:
      return v.Int ? "TRUE" : "FALSE";
    default:
      return std::to_string(v.Int);
  }
}

// The three numbers must name a day that DayNumberOf can convert, because its result is
// dereferenced directly.
inline TSqlValue Date(int y, unsigned m, unsigned d) {
  return TSqlValue::MakeDate(*DayNumberOf(y, m, d));
}
// An empty text becomes a NULL of string type, so a row written with "" is found by IS NULL.
inline TSqlValue Str(const std::string& s) {
  return s.empty() ? TSqlValue::MakeNull(MakeType(dtString)) : TSqlValue::MakeString(s);
}
inline TSqlValue Int(std::int32_t i) {
  return TSqlValue::MakeInteger(i);
}
inline TSqlValue Null() {
  return TSqlValue::MakeNull();
}

using TRows = std::vector<std::vector<std::string>>;

class SelectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_ = QuickEngine();
    session_ = &QuickSession(*engine_);
    std::filesystem::create_directories(dir_.File("tmp"));
    session_->SetPrivateDirectory(dir_.File("tmp"));
    db_ = session_->OpenDatabase("Test", dir_.Path());
  }
  // Statements hold the session pointer and result cursors, so they are destroyed while session
  // and database are still open.
  void TearDown() override {
    statements_.clear();
    session_->CloseDatabase(db_);
  }

  // Creates a table in `directory` (the test's database when empty).
  void CreateTable(const std::string& name, const std::vector<TColumnDef>& columns,
                   const std::vector<std::vector<TSqlValue>>& rows,
                   const std::vector<std::vector<std::int16_t>>& indexes = {},
                   const std::string& directory = {}) {
    TDataDirectory* db = directory.empty() ? db_ : session_->OpenDatabase(directory, directory);
    TTableCreateRequest request;
    request.Name = name;
    // Field numbers start at 1, and the lists in `indexes` use these numbers: {{3, 1}} is one
    // index on the third column, then the first.
    for (std::size_t i = 0; i < columns.size(); ++i)
      request.Fields.push_back(MakeFieldDescriptor(
          static_cast<std::uint16_t>(i + 1), columns[i].Name, columns[i].Type, columns[i].Size));
    for (std::size_t i = 0; i < indexes.size(); ++i) {
      TIndexDefinition d;
      d.Name = "Idx" + std::to_string(i);
      d.Fields = indexes[i];
      request.SecondaryIndexes.push_back(d);
    }
    db->CreateTable(request);
    TDataCursor cursor(db);
    cursor.SetTableName(name);
    cursor.Open();
    std::vector<std::uint8_t> buffer(cursor.RecordSize());
    for (const auto& row : rows) {
      cursor.InitRecord(buffer.data());
      // A row may be shorter than the column list; the remaining fields keep what InitRecord gave
      // them. It must not be longer.
      for (std::size_t i = 0; i < row.size(); ++i) {
        const TFieldDescriptor& f = cursor.Fields()[i];
        if (row[i].Null) {
          cursor.SetField(f.Number, buffer.data(), nullptr, 0);
          continue;
        }
        std::vector<std::uint8_t> bytes(f.PhysicalSize, 0);
        TSqlValue v = row[i];
        // The column's type replaces the value's own, so the bytes are laid out for the field and
        // not for the helper that made the value.
        v.Type = FieldSqlType(f);
        if (f.Type == ftString) {
          cursor.SetField(f.Number, buffer.data(), v.Bytes.data(), v.Bytes.size());
          continue;
        }
        ValueToBytes(v, bytes.data(), bytes.size());
        cursor.SetField(f.Number, buffer.data(), bytes.data(), bytes.size());
      }
      cursor.PostInsert(buffer.data(), {});
    }
    cursor.Close();
    // Only a directory opened by this call is closed; db_ stays open for the test.
    if (db != db_) session_->CloseDatabase(db);
  }

  // The reference stays valid as more statements are added, since the vector holds pointers, but
  // ends with statements_.clear(). If preparing throws, the statement is freed and never stored.
  TQueryStatement& Prepare(const std::string& sql) {
    auto s = std::make_unique<TQueryStatement>(TStatementDatabase{dir_.Path() + "/", false});
    s->Session = session_;
    s->Prepare(sql);
    statements_.push_back(std::move(s));
    return *statements_.back();
  }

  // Reads every row of a cursor in its current order.
  static TRows ReadRows(TDataCursor& cursor, std::size_t columns = 0) {
    TRows rows;
    const auto& fields = cursor.Fields();
    if (columns == 0) columns = fields.size();
    cursor.First();
    // Any code other than CAIRN_NONE ends the loop, an error as well as the end; Run notices a
    // short read by comparing with RowCount.
    while (cursor.Next(nullptr) == CAIRN_NONE) {
      std::vector<std::string> row;
      for (std::size_t i = 0; i < columns; ++i)
        row.push_back(ValueText(RecordFieldValue(fields[i], cursor.CurrentRecord())));
      rows.push_back(row);
    }
    return rows;
  }

  // Runs a SELECT and returns its rows (the visible result columns).
  TRows Run(const std::string& sql) {
    TQueryStatement& s = Prepare(sql);
    s.Execute();
    EXPECT_NE(s.ResultCursor, nullptr);
    // Columns named Sys__ are left out of the count. ReadRows takes the first `columns` fields, so
    // this relies on such columns standing last.
    std::size_t columns = 0;
    for (const auto& f : s.ResultCursor->Fields())
      if (f.Name.rfind("Sys__", 0) != 0) ++columns;
    TRows rows = ReadRows(*s.ResultCursor, columns);
    EXPECT_EQ(s.RowCount, static_cast<std::int32_t>(rows.size()));
    return rows;
  }

  // The message of the error a statement raises when prepared and run.
  std::string ErrorOf(const std::string& sql) {
    try {
      TQueryStatement& s = Prepare(sql);
      s.Execute();
    } catch (const ECairnEngineError& e) {
      return e.what();
    }
    return "";
  }

  // Declared first and so destroyed last, after the engine and statements that use files in it.
  TTempDir dir_;
  std::unique_ptr<TDataEngine> engine_;
  TDataSession* session_ = nullptr;
  TDataDirectory* db_ = nullptr;
  std::vector<std::unique_ptr<TQueryStatement>> statements_;
};

}  // namespace cairn::testing
