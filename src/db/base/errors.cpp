/*
 * Turns an error code and the names involved into one exception with a finished text. A raise
 * trims the names, writes them into a process-wide record while holding a lock, and builds the
 * exception from that record. The exception finds the code in a table generated from
 * error_table.inc and fills the placeholders of its message. The reverse helpers take a code out
 * of a caught exception or derive one from an errno value.
 */
#include "db/base/errors.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>

namespace cairn {
namespace {

// Which name of the error record fills a "%s" of a message.
enum TArgKind : std::uint8_t {
  kServer,
  kUser,
  kDatabase,
  kTable,
  kField,
  kIndex,
  kDetail,
  kProcedure,
  kEvent,
  kOsError,
};

struct TCodeEntry {
  TErrorCode Code;
  const char* Name;     // empty for codes without a name
  const char* Message;  // "%s" where a name of the record goes
  // Used from left to right, one for each "%s". The arrays behind these lists live as long as
  // kCodes because they are initialized in place.
  std::initializer_list<TArgKind> Args;
};

const TCodeEntry kCodes[] = {
#define CAIRN_ERROR(name, number, message, ...) {number, #name, message, {__VA_ARGS__}},
#define CAIRN_UNNAMED_ERROR(number, message, ...) {number, "", message, {__VA_ARGS__}},
#include "db/base/error_table.inc"
#undef CAIRN_ERROR
#undef CAIRN_UNNAMED_ERROR
};

// Linear search in table order, so the first entry wins if a number occurs twice. Callers must
// handle nullptr for an unlisted code.
const TCodeEntry* FindCode(TErrorCode code) {
  for (const auto& entry : kCodes)
    if (entry.Code == code) return &entry;
  return nullptr;
}

std::string Cut(std::string text, std::size_t limit) {
  if (text.size() > limit) text.resize(limit);
  return text;
}

std::string ArgText(TArgKind kind, const TEngineErrorRecord& record) {
  const TErrorContext& c = record.Context;
  switch (kind) {
    case kServer:
      return c.Server;
    case kUser:
      return c.User;
    case kDatabase:
      return c.Database;
    case kTable:
      return c.Table;
    case kField:
      return c.Field;
    case kIndex:
      return c.Index;
    case kDetail:
      return c.Detail;
    case kProcedure:
      return c.Procedure;
    case kEvent:
      return c.Event;
    case kOsError:
      // The one argument that comes from the record itself and not from its context names.
      return std::to_string(record.OsError);
  }
  return {};
}

// The error lock and the process-wide error record it guards.
std::mutex& ErrorLock() {
  // Created on first use, so an error raised while other static objects are being initialized
  // still finds a working lock.
  static std::mutex lock;
  return lock;
}
TEngineErrorRecord& ErrorRecord() {
  static TEngineErrorRecord record;
  return record;
}

// The values are positional and must follow the member order of TErrorContext. The database name
// loses its trailing separators before it is cut, so they do not count towards the 255.
TErrorContext CutContext(const TErrorContext& c) {
  return {Cut(c.Server, 255), Cut(c.User, 255),      Cut(DatabaseNameForError(c.Database), 255),
          Cut(c.Table, 255),  Cut(c.Field, 255),     Cut(c.Index, 255),
          Cut(c.Detail, 255), Cut(c.Procedure, 255), Cut(c.Event, 255)};
}

}  // namespace

std::string ErrorCodeMessage(TErrorCode code, const TEngineErrorRecord& record) {
  const TCodeEntry* entry = FindCode(code);
  if (entry == nullptr) return "An unknown error occurred";
  const char* text = entry->Message;
  std::string result;
  auto arg = entry->Args.begin();
  for (const char* p = text; *p != '\0'; ++p) {
    // Inserted names are not scanned again, so a table called "%s" appears literally. A
    // placeholder without an argument left vanishes: "a %s b %s" with only kTable and table T
    // gives "a T b ".
    if (p[0] == '%' && p[1] == 's') {
      if (arg != entry->Args.end()) result += ArgText(*arg++, record);
      ++p;
    } else {
      result += *p;
    }
  }
  // The text is formatted into a 255-character buffer and then copied into
  // the exception with a limit of 254.
  return Cut(Cut(result, 255), 254);
}

std::string ErrorCodeName(TErrorCode code) {
  const TCodeEntry* entry = FindCode(code);
  return entry ? entry->Name : "";
}

ECairnEngineError::ECairnEngineError(const TEngineErrorRecord& record)
    : EDatabaseError(""), record_(record) {
  // The base starts with an empty text because what() returns the message set here. The prefix is
  // added after the cut, so the whole message can exceed 254 characters.
  SetMessage("Cairn Engine Error # " + std::to_string(record.Code) + " " +
             ErrorCodeMessage(record.Code, record));
}

void RaiseEngineError(TErrorCode code, const TErrorContext& context, std::int32_t osError) {
  std::unique_lock<std::mutex> guard(ErrorLock());
  TEngineErrorRecord& record = ErrorRecord();
  // Starting from an empty record keeps names of the previous error out of this one.
  record = TEngineErrorRecord{};
  record.Code = code;
  record.OsError = osError;
  record.SocketError = 0;  // only remote sessions have socket errors
  record.Context = CutContext(context);
  // Copies the record while the lock is still held; after the unlock another thread may overwrite
  // it.
  ECairnEngineError error(record);
  guard.unlock();
  throw error;
}

void RaiseEngineError(TErrorCode code, const TErrorContext& context) {
  // errno is read before the call, so the locking and string copying there cannot change the
  // sampled value.
  RaiseEngineError(code, context, errno);
}

void RaiseTableError(TErrorCode code, const std::string& table, const std::string& database) {
  TErrorContext context;
  context.Table = table;
  context.Database = database;
  RaiseEngineError(code, context);
}

TErrorCode ErrorCodeOf(const std::exception& e) {
  if (const auto* engine = dynamic_cast<const ECairnEngineError*>(&e)) return engine->Code();
  return CAIRN_OSUNKNOWN;
}

// A null pointer is not rethrown and gives CAIRN_OSUNKNOWN, as does a thrown object that is no
// std::exception.
TErrorCode ErrorCodeOf(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return ErrorCodeOf(ex);
  } catch (...) {
  }
  return CAIRN_OSUNKNOWN;
}

TErrorCode OsErrorToCode(int osError) {
  switch (osError) {
    case ENOENT:
    case ENOTDIR:
      return CAIRN_OSENOENT;
    case EMFILE:
    case ENFILE:
      return CAIRN_OSEMFILE;
    case EACCES:
    case EPERM:
    // EWOULDBLOCK has the same value on Linux, so adding it as a further label would not compile
    // there.
    case EAGAIN:
    case EROFS:
    case ETXTBSY:
      return CAIRN_OSEACCES;
    case EBADF:
      return CAIRN_OSEBADF;
    case ENOMEM:
      return CAIRN_OSENOMEM;
    case ENODEV:
    case ENXIO:
      return CAIRN_OSENODEV;
    case EXDEV:
      return CAIRN_OSENOTSAM;
    default:
      return CAIRN_OSUNKNOWN;
  }
}

std::string DatabaseNameForError(const std::string& directory) {
  // The last remaining character is kept, so "/" stays "/" while "/data//" becomes "/data". An
  // empty name passes through unchanged.
  std::string name = directory;
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

TEngineErrorRecord LastEngineErrorRecord() {
  std::lock_guard<std::mutex> guard(ErrorLock());
  return ErrorRecord();
}

}  // namespace cairn
