#include "db/base/errors.h"

#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "db/base/error_messages.h"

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
  const char* Name;  // empty for codes without a name
  std::initializer_list<TArgKind> Args;
};

// The code table: name and argument order of every code with a message.
const TCodeEntry kCodes[] = {
    {8705, "CAIRN_BOF", {kTable}},
    {8706, "CAIRN_EOF", {kTable}},
    {8708, "CAIRN_KEYORRECDELETED", {kTable}},
    {8709, "CAIRN_NOCURRREC", {kTable}},
    {8710, "CAIRN_RECNOTFOUND", {kTable}},
    {8711, "CAIRN_ENDOFBLOB", {kTable}},
    {8961, "CAIRN_HEADERCORRUPT", {kTable}},
    {8962, "CAIRN_FILECORRUPT", {kTable}},
    {8963, "CAIRN_MEMOCORRUPT", {kTable}},
    {8965, "CAIRN_INDEXCORRUPT", {kTable}},
    {9217, "CAIRN_READERR", {kTable}},
    {9218, "CAIRN_WRITEERR", {kTable}},
    {9477, "CAIRN_RECTOOBIG", {kTable}},
    {9479, "CAIRN_TABLEFULL", {kTable}},
    {9480, "CAIRN_DATABASEFULL", {kDatabase}},
    {9482, "CAIRN_INTERNALLIMIT", {kTable}},
    {9487, "CAIRN_INDEXLIMIT", {kTable}},
    {9492, "CAIRN_FLDLIMIT", {kTable}},
    {9494, "CAIRN_OPENBLOBLIMIT", {kTable}},
    {9498, "CAIRN_BLOBLIMIT", {kTable}},
    {9729, "CAIRN_KEYVIOL", {kIndex, kTable}},
    {9730, "CAIRN_MINVALERR", {kField, kTable}},
    {9731, "CAIRN_MAXVALERR", {kField, kTable}},
    {9732, "CAIRN_REQDERR", {kField, kTable}},
    {9985, "CAIRN_OUTOFRANGE", {kField, kTable}},
    {9993, "CAIRN_PRIMARYKEYREDEFINE", {kTable}},
    {9998, "CAIRN_INVALIDBLOBOFFSET", {kTable}},
    {10000, "CAIRN_INVALIDFLDTYPE", {kField, kTable}},
    {10006, "CAIRN_INVALIDVCHKSTRUCT", {kField, kTable}},
    {10010, "CAIRN_INDEXNAMEREQUIRED", {kTable}},
    {10015, "CAIRN_INVALIDPASSWORD", {kTable}},
    {10022, "CAIRN_INVALIDINDEXNAME", {kIndex, kTable}},
    {10023, "CAIRN_INVALIDIDXDESC", {kField, kIndex, kTable}},
    {10026, "CAIRN_INVALIDKEY", {kIndex, kTable}},
    {10027, "CAIRN_INDEXEXISTS", {kIndex, kTable}},
    {10029, "CAIRN_INVALIDBLOBLEN", {kTable}},
    {10030, "CAIRN_INVALIDBLOBHANDLE", {kTable}},
    {10031, "CAIRN_TABLEOPEN", {kTable}},
    {10038, "CAIRN_INVALIDFIELDNAME", {kField, kTable}},
    {10050, "CAIRN_NOSUCHFILTER", {kTable}},
    {10051, "CAIRN_INVALIDFILTER", {kTable, kDetail}},
    {10221, "CAIRN_LOCKREADLOCK", {kDatabase}},
    {10222, "CAIRN_LOCKREADUNLOCK", {kDatabase}},
    {10223, "CAIRN_LOCKWRITELOCK", {kDatabase}},
    {10224, "CAIRN_LOCKWRITEUNLOCK", {kDatabase}},
    {10225, "CAIRN_READLOCK", {kTable}},
    {10226, "CAIRN_READUNLOCK", {kTable}},
    {10227, "CAIRN_WRITELOCK", {kTable}},
    {10228, "CAIRN_WRITEUNLOCK", {kTable}},
    {10229, "CAIRN_TRANSLOCK", {kDatabase}},
    {10230, "CAIRN_TRANSUNLOCK", {kDatabase}},
    {10241, "CAIRN_LOCKED", {kTable}},
    {10242, "CAIRN_UNLOCKFAILED", {kTable}},
    {10253, "CAIRN_NEEDEXCLACCESS", {kTable}},
    {10258, "CAIRN_RECLOCKFAILED", {kTable}},
    {10498, "CAIRN_NOTSUFFTABLERIGHTS", {kTable}},
    {10753, "CAIRN_NOTABLOB", {kField, kTable}},
    {11010, "CAIRN_OSENOENT", {kTable}},
    {11012, "CAIRN_OSEMFILE", {kTable}},
    {11013, "CAIRN_OSEACCES", {kTable}},
    {11014, "CAIRN_OSEBADF", {kTable}},
    {11016, "CAIRN_OSENOMEM", {}},
    {11023, "CAIRN_OSENODEV", {kTable}},
    {11025, "CAIRN_OSENOTSAM", {kTable}},
    {11047, "CAIRN_OSUNKNOWN", {kOsError, kTable}},
    {11309, "CAIRN_IMPORTERROR", {kTable, kDetail}},
    {11310, "CAIRN_EXPORTERROR", {kTable, kDetail}},
    {11312, "CAIRN_LOADSTREAMERROR", {kTable, kDetail}},
    {11313, "CAIRN_SAVESTREAMERROR", {kTable, kDetail}},
    {11315, "CAIRN_BADBACKUPSIG", {}},
    {11949, "CAIRN_SQLPARSE", {kDetail}},
    {12035, "CAIRN_OLDVERSION", {kTable}},
    {12036, "CAIRN_BADSIGNATURE", {kTable}},
    {12292, "CAIRN_SEARCHCOLREQD", {kField, kIndex, kTable}},
    {13060, "CAIRN_TABLEEXISTS", {kTable}},
    {15001, "CAIRN_COMPRESS", {}},
    {15002, "CAIRN_UNCOMPRESS", {}},
    {15878, "CAIRN_CANNOTLOADLDDRV", {kTable}},
    {11276, "CAIRN_REMOTECOMMLOST", {kServer}},
    {11277, "CAIRN_REMOTEENCRYPTREQ", {kServer}},
    {11279, "CAIRN_REMOTEUNKNOWN", {kDetail, kServer}},
    {11280, "CAIRN_REMOTECONNECT", {kServer}},
    {11281, "CAIRN_REMOTENOLOGIN", {kServer}},
    {11282, "CAIRN_REMOTEMAXCONNECT", {kServer}},
    {11283, "CAIRN_REMOTEADDRESSBLOCK", {kServer}},
    {11284, "CAIRN_REMOTECALLBACK", {}},
    {11285, "CAIRN_REMOTECALLBACKERR", {kServer}},
    {11286, "CAIRN_REMOTEVERSION", {kServer}},
    {11287, "CAIRN_REMOTEINVLOGIN", {kServer}},
    {11288, "CAIRN_REMOTENOTAUTH", {kUser, kDatabase, kServer}},
    {11289, "CAIRN_REMOTENOTADMIN", {kUser, kServer}},
    {11290, "CAIRN_REMOTEINVUSER", {}},
    {11291, "CAIRN_REMOTENOUSER", {kUser, kServer}},
    {11292, "CAIRN_REMOTEDUPUSER", {kUser, kServer}},
    {11293, "CAIRN_REMOTEINVDB", {}},
    {11294, "CAIRN_REMOTENODB", {kDatabase, kServer}},
    {11295, "CAIRN_REMOTEDUPDB", {kDatabase, kServer}},
    {11296, "CAIRN_REMOTEINVDBUSER", {}},
    {11297, "CAIRN_REMOTENODBUSER", {kUser, kDatabase, kServer}},
    {11298, "CAIRN_REMOTEDUPDBUSER", {kUser, kDatabase, kServer}},
    {11299, "", {}},
    {11300, "", {kProcedure, kServer}},
    {11301, "", {kProcedure, kServer}},
    {11302, "", {}},
    {11303, "", {kUser, kProcedure, kServer}},
    {11304, "", {kUser, kProcedure, kServer}},
    {11305, "", {}},
    {11306, "", {kEvent, kServer}},
    {11307, "", {kEvent, kServer}},
    {11308, "CAIRN_REMOTEINVREQUEST", {kServer}},
};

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
      return std::to_string(record.OsError);
  }
  return {};
}

// The error lock and the process-wide error record it guards.
std::mutex& ErrorLock() {
  static std::mutex lock;
  return lock;
}
TEngineErrorRecord& ErrorRecord() {
  static TEngineErrorRecord record;
  return record;
}

TErrorContext CutContext(const TErrorContext& c) {
  return {Cut(c.Server, 255), Cut(c.User, 255),      Cut(DatabaseNameForError(c.Database), 255),
          Cut(c.Table, 255),  Cut(c.Field, 255),     Cut(c.Index, 255),
          Cut(c.Detail, 255), Cut(c.Procedure, 255), Cut(c.Event, 255)};
}

}  // namespace

std::string ErrorCodeMessage(TErrorCode code, const TEngineErrorRecord& record) {
  const char* text = ErrorMessageText(code);
  const TCodeEntry* entry = FindCode(code);
  if (text == nullptr || entry == nullptr) return "An unknown error occurred";
  std::string result;
  auto arg = entry->Args.begin();
  for (const char* p = text; *p != '\0'; ++p) {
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
  SetMessage("Cairn Engine Error # " + std::to_string(record.Code) + " " +
             ErrorCodeMessage(record.Code, record));
}

void RaiseEngineError(TErrorCode code, const TErrorContext& context, std::int32_t osError) {
  std::unique_lock<std::mutex> guard(ErrorLock());
  TEngineErrorRecord& record = ErrorRecord();
  record = TEngineErrorRecord{};
  record.Code = code;
  record.OsError = osError;
  record.SocketError = 0;  // only remote sessions have socket errors
  record.Context = CutContext(context);
  ECairnEngineError error(record);
  guard.unlock();
  throw error;
}

void RaiseEngineError(TErrorCode code, const TErrorContext& context) {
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
  std::string name = directory;
  while (name.size() > 1 && (name.back() == '/' || name.back() == '\\')) name.pop_back();
  return name;
}

TEngineErrorRecord LastEngineErrorRecord() {
  std::lock_guard<std::mutex> guard(ErrorLock());
  return ErrorRecord();
}

}  // namespace cairn
