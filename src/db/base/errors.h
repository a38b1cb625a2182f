// Engine errors: the one exception type every engine failure is raised as,
// the engine's error codes, and the operations that build their messages.
//
// Every engine failure goes through RaiseEngineError, which fills the
// process-wide error record under the error lock and throws an
// ECairnEngineError carrying a copy of it. Readers use the copy inside the
// exception, never the record, because the next raise overwrites it.
#pragma once

#include <cstdint>
#include <exception>
#include <stdexcept>
#include <string>

namespace cairn {

using TErrorCode = std::uint16_t;

// Navigation results and error codes: CAIRN_NONE and the names of
// error_table.inc.
enum : TErrorCode {
  CAIRN_NONE = 0,
#define CAIRN_ERROR(name, number, message, ...) name = number,
#define CAIRN_UNNAMED_ERROR(number, message, ...)
#include "db/base/error_table.inc"
#undef CAIRN_ERROR
#undef CAIRN_UNNAMED_ERROR
};

// The names involved in an error. Names that do not apply stay empty. The
// database name of a local database is its directory; it is shown without
// its trailing separator.
struct TErrorContext {
  std::string Server;
  std::string User;
  std::string Database;
  std::string Table;
  std::string Field;
  std::string Index;
  std::string Detail;  // free text, e.g. an SQL parser or filter message
  std::string Procedure;
  std::string Event;
};

// The engine error record: the code, the OS numbers sampled at the raise and
// the nine context names (each at most 255 characters).
struct TEngineErrorRecord {
  TErrorCode Code = CAIRN_NONE;
  std::int32_t OsError = 0;
  std::int32_t SocketError = 0;
  TErrorContext Context;
};

// Base of every database error the system raises: engine errors and the
// component layer's own code-less messages.
class EDatabaseError : public std::runtime_error {
 public:
  explicit EDatabaseError(const std::string& message) : std::runtime_error(message) {}
  const std::string& Message() const { return message_; }

 protected:
  void SetMessage(std::string message) { message_ = std::move(message); }

 private:
  std::string message_ = what();
};

class ECairnEngineError : public EDatabaseError {
 public:
  // Builds the exception from an error record: the message is
  // "Cairn Engine Error # <code> <text>" with the text cut to 254 characters.
  explicit ECairnEngineError(const TEngineErrorRecord& record);

  const char* what() const noexcept override { return Message().c_str(); }

  TErrorCode Code() const { return record_.Code; }
  std::int32_t OsError() const { return record_.OsError; }
  std::int32_t SocketError() const { return record_.SocketError; }
  const std::string& ContextServer() const { return record_.Context.Server; }
  const std::string& ContextUser() const { return record_.Context.User; }
  const std::string& ContextDatabase() const { return record_.Context.Database; }
  const std::string& ContextTable() const { return record_.Context.Table; }
  const std::string& ContextField() const { return record_.Context.Field; }
  const std::string& ContextIndex() const { return record_.Context.Index; }
  const std::string& ContextDetail() const { return record_.Context.Detail; }
  const std::string& ContextProcedure() const { return record_.Context.Procedure; }
  const std::string& ContextEvent() const { return record_.Context.Event; }
  const TEngineErrorRecord& Record() const { return record_; }

 private:
  TEngineErrorRecord record_;
};

// Fills the error record under the error lock and throws. The OS error
// number is sampled from errno at the moment of the raise, unless the caller
// passes it (the file layer does, since cleanup may have changed errno).
[[noreturn]] void RaiseEngineError(TErrorCode code, const TErrorContext& context = {});
[[noreturn]] void RaiseEngineError(TErrorCode code, const TErrorContext& context,
                                   std::int32_t osError);

// Convenience for the common cases.
[[noreturn]] void RaiseTableError(TErrorCode code, const std::string& table,
                                  const std::string& database = {});

// The code's message with the record's names filled in, at most 254
// characters; "An unknown error occurred" for codes not in the table.
std::string ErrorCodeMessage(TErrorCode code, const TEngineErrorRecord& record);

// The code's name ("CAIRN_KEYVIOL"); empty for codes without a name.
std::string ErrorCodeName(TErrorCode code);

// The code of an engine error; 11047 (CAIRN_OSUNKNOWN) for anything else.
TErrorCode ErrorCodeOf(const std::exception& e);
TErrorCode ErrorCodeOf(std::exception_ptr e);

// Maps an errno value from a failed OS call to an engine code.
TErrorCode OsErrorToCode(int osError);

// The database name as errors show it: the directory without its trailing
// separator ("/" or "\").
std::string DatabaseNameForError(const std::string& directory);

// A copy of the last error record (for diagnostics only; see above).
TEngineErrorRecord LastEngineErrorRecord();

}  // namespace cairn
