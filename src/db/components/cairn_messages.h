// The messages that the engine, session and database components raise
// themselves, as EDatabaseError (engine failures arrive from the core as
// ECairnEngineError unchanged). "%s" stands for the name concerned.
#pragma once

#include <string>
#include <string_view>

namespace cairn {

inline constexpr const char* kEngineVersion = "4.08";

inline constexpr const char* SEngineExists = "An engine component already exists";
inline constexpr const char* SEngineActive =
    "Cannot perform this operation when the engine is active";
inline constexpr const char* SRemoteSessionServerEngine =
    "Cannot activate a remote session with the server engine";
inline constexpr const char* SSessionNameMissing = "Session name is missing";
inline constexpr const char* SSessionNameExists = "Session name '%s' already exists";
inline constexpr const char* SSessionNameInvalid = "Session name '%s' is not valid";
inline constexpr const char* SSessionActive = "Cannot perform this operation on an active session";
inline constexpr const char* SSessionInactive =
    "Cannot perform this operation on an inactive session";
inline constexpr const char* SAutoSessionActive =
    "Cannot perform this operation on the active auto-session";
inline constexpr const char* SAutoSessionExclusive =
    "The active auto-session can be the only active session";
inline constexpr const char* SAutoSessionExists = "This auto-session already exists";
inline constexpr const char* SDatabaseNameMissing = "Database name is missing";
inline constexpr const char* SDatabaseNameInvalid = "Database name '%s' is not valid";
inline constexpr const char* SDatabaseNameExists = "Database name '%s' already exists";
inline constexpr const char* SDatabaseOpen = "Cannot perform this operation on an open database";
inline constexpr const char* SDatabaseClosed = "Cannot perform this operation on a closed database";
inline constexpr const char* STransactionActive = "Database '%s' already has an active transaction";
inline constexpr const char* SNoTransaction = "Database '%s' has no active transaction";
inline constexpr const char* SFunctionNotFound = "Function '%s' not found";
inline constexpr const char* SNoFunctionResultType = "No function result type for function '%s'";
inline constexpr const char* SFunctionParamTypeMissing =
    "Function parameter data type missing for function '%s'";

// Messages for what this build of the components cannot do (remote
// sessions and the server engine belong to the remote server, which is not
// part of it).
inline constexpr const char* SServerEngineUnavailable =
    "The server engine is not available in this build";
inline constexpr const char* SRemoteSessionUnavailable =
    "Remote sessions are not available in this build";
inline constexpr const char* SEngineFreed =
    "Cannot perform this operation after the engine component was freed";

// The message with its "%s" replaced by |name|.
std::string FormatMessage(const char* message, std::string_view name);

// Throws EDatabaseError with the message (and name).
[[noreturn]] void RaiseDatabaseError(const char* message);
[[noreturn]] void RaiseDatabaseError(const char* message, std::string_view name);

}  // namespace cairn
