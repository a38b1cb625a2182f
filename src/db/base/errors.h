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

// Navigation results and error codes. The numbers are the engine's
// vocabulary; they are grouped by high byte (record position 0x22,
// corruption 0x23, I/O 0x24, limits 0x25, integrity 0x26, requests 0x27,
// locks 0x27ED-0x28, rights 0x29, BLOBs 0x2A, OS 0x2B, remote 0x2C, SQL 0x2E,
// version 0x2F).
enum : TErrorCode {
  CAIRN_NONE = 0,
  CAIRN_BOF = 8705,
  CAIRN_EOF = 8706,
  CAIRN_KEYORRECDELETED = 8708,
  CAIRN_NOCURRREC = 8709,
  CAIRN_RECNOTFOUND = 8710,
  CAIRN_ENDOFBLOB = 8711,
  CAIRN_HEADERCORRUPT = 8961,
  CAIRN_FILECORRUPT = 8962,
  CAIRN_MEMOCORRUPT = 8963,
  CAIRN_INDEXCORRUPT = 8965,
  CAIRN_READERR = 9217,
  CAIRN_WRITEERR = 9218,
  CAIRN_RECTOOBIG = 9477,
  CAIRN_TABLEFULL = 9479,
  CAIRN_DATABASEFULL = 9480,
  CAIRN_INTERNALLIMIT = 9482,
  CAIRN_INDEXLIMIT = 9487,
  CAIRN_FLDLIMIT = 9492,
  CAIRN_OPENBLOBLIMIT = 9494,
  CAIRN_BLOBLIMIT = 9498,
  CAIRN_KEYVIOL = 9729,
  CAIRN_MINVALERR = 9730,
  CAIRN_MAXVALERR = 9731,
  CAIRN_REQDERR = 9732,
  CAIRN_OUTOFRANGE = 9985,
  CAIRN_PRIMARYKEYREDEFINE = 9993,
  CAIRN_INVALIDBLOBOFFSET = 9998,
  CAIRN_INVALIDFLDTYPE = 10000,
  CAIRN_INVALIDVCHKSTRUCT = 10006,
  CAIRN_INDEXNAMEREQUIRED = 10010,
  CAIRN_INVALIDPASSWORD = 10015,
  CAIRN_INVALIDINDEXNAME = 10022,
  CAIRN_INVALIDIDXDESC = 10023,
  CAIRN_INVALIDKEY = 10026,
  CAIRN_INDEXEXISTS = 10027,
  CAIRN_INVALIDBLOBLEN = 10029,
  CAIRN_INVALIDBLOBHANDLE = 10030,
  CAIRN_TABLEOPEN = 10031,
  CAIRN_INVALIDFIELDNAME = 10038,
  CAIRN_NOSUCHFILTER = 10050,
  CAIRN_INVALIDFILTER = 10051,
  CAIRN_LOCKREADLOCK = 10221,
  CAIRN_LOCKREADUNLOCK = 10222,
  CAIRN_LOCKWRITELOCK = 10223,
  CAIRN_LOCKWRITEUNLOCK = 10224,
  CAIRN_READLOCK = 10225,
  CAIRN_READUNLOCK = 10226,
  CAIRN_WRITELOCK = 10227,
  CAIRN_WRITEUNLOCK = 10228,
  CAIRN_TRANSLOCK = 10229,
  CAIRN_TRANSUNLOCK = 10230,
  CAIRN_LOCKED = 10241,
  CAIRN_UNLOCKFAILED = 10242,
  CAIRN_NEEDEXCLACCESS = 10253,
  CAIRN_RECLOCKFAILED = 10258,
  CAIRN_NOTSUFFTABLERIGHTS = 10498,
  CAIRN_NOTABLOB = 10753,
  CAIRN_OSENOENT = 11010,
  CAIRN_OSEMFILE = 11012,
  CAIRN_OSEACCES = 11013,
  CAIRN_OSEBADF = 11014,
  CAIRN_OSENOMEM = 11016,
  CAIRN_OSENODEV = 11023,
  CAIRN_OSENOTSAM = 11025,
  CAIRN_OSUNKNOWN = 11047,
  CAIRN_REMOTECOMMLOST = 11276,
  CAIRN_REMOTEENCRYPTREQ = 11277,
  CAIRN_REMOTEUNKNOWN = 11279,
  CAIRN_REMOTECONNECT = 11280,
  CAIRN_REMOTENOLOGIN = 11281,
  CAIRN_REMOTEMAXCONNECT = 11282,
  CAIRN_REMOTEADDRESSBLOCK = 11283,
  CAIRN_REMOTECALLBACK = 11284,
  CAIRN_REMOTECALLBACKERR = 11285,
  CAIRN_REMOTEVERSION = 11286,
  CAIRN_REMOTEINVLOGIN = 11287,
  CAIRN_REMOTENOTAUTH = 11288,
  CAIRN_REMOTENOTADMIN = 11289,
  CAIRN_REMOTEINVUSER = 11290,
  CAIRN_REMOTENOUSER = 11291,
  CAIRN_REMOTEDUPUSER = 11292,
  CAIRN_REMOTEINVDB = 11293,
  CAIRN_REMOTENODB = 11294,
  CAIRN_REMOTEDUPDB = 11295,
  CAIRN_REMOTEINVDBUSER = 11296,
  CAIRN_REMOTENODBUSER = 11297,
  CAIRN_REMOTEDUPDBUSER = 11298,
  CAIRN_REMOTEINVREQUEST = 11308,
  CAIRN_IMPORTERROR = 11309,
  CAIRN_EXPORTERROR = 11310,
  CAIRN_LOADSTREAMERROR = 11312,
  CAIRN_SAVESTREAMERROR = 11313,
  CAIRN_BADBACKUPSIG = 11315,
  CAIRN_SQLPARSE = 11949,
  CAIRN_OLDVERSION = 12035,
  CAIRN_BADSIGNATURE = 12036,
  CAIRN_SEARCHCOLREQD = 12292,
  CAIRN_TABLEEXISTS = 13060,
  CAIRN_COMPRESS = 15001,
  CAIRN_UNCOMPRESS = 15002,
  CAIRN_CANNOTLOADLDDRV = 15878,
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
