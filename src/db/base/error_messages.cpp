// Message texts of the engine error codes. "%s" marks where a name goes;
// the code table in errors.cpp says which name fills each one.
#include "db/base/error_messages.h"

namespace cairn {

// Returns a string literal, which has static storage: the pointer stays valid for the whole run
// and must not be freed. The text is a raw pattern with its %s still in place, so adding, dropping
// or reordering a %s needs the matching change in the code table of errors.cpp. A code without a
// case gives a null pointer, which a caller has to test for before using the text.
const char* ErrorMessageText(std::uint16_t code) {
  switch (code) {
    case 8705:
      return "Beginning of table '%s' unexpectedly encountered";
    case 8706:
      return "End of table '%s' unexpectedly encountered";
    case 8708:
      // Adjacent literals are joined with nothing between them, so the blank that ends the first
      // piece is needed; without it the text would read "in thetable". The other split texts rely
      // on the same.
      return "Record has been changed or deleted by another user, session, or table cursor in the "
             "table '%s'";
    case 8709:
      return "No current record in the table '%s'";
    case 8710:
      return "Record not found in the table '%s'";
    case 8711:
      return "End of BLOB field in the table '%s' reached prematurely";
    case 8961:
      return "Header information corrupt in the table '%s'";
    case 8962:
      return "Data record buffers corrupt in the table '%s'";
    case 8963:
      return "BLOB block buffers corrupt in the table '%s'";
    case 8965:
      return "Index page buffers corrupt in the table '%s'";
    case 9217:
      return "Error reading from the table '%s'";
    case 9218:
      return "Error writing to the table '%s'";
    case 9477:
      return "Maximum record size exceeded in the table '%s'";
    case 9479:
      return "The table '%s' is full and cannot contain any more data";
    case 9480:
      // The name here is a database, not a table as in the text before it.
      return "The database '%s' is full and cannot contain any more tables";
    case 9482:
      return "Too many filters defined for the table '%s'";
    case 9487:
      // Three different limits share this code: page size, number of indexes and fields per index.
      // The text cannot tell which one was exceeded.
      return "Maximum or minimum limits on the index page size, the number of indexes, or the "
             "number of fields in an index exceeded in the table '%s'";
    case 9492:
      return "Maximum or minimum limits on number of fields exceeded in the table '%s'";
    case 9494:
      return "Too many BLOBs opened in the table '%s'";
    case 9498:
      return "Too many BLOB fields or invalid BLOB block size specified for the table '%s'";
    case 9729:
      // The first name is the index and the second the table. Both slots are plain %s, so swapped
      // names would still make a sentence, but one that blames the wrong object.
      return "Duplicate key found in the index '%s' of the table '%s'";
    case 9730:
      // The field comes before the table here and in the next two texts: for a field Age in a
      // table People, "Age" fills the first slot and "People" the second.
      return "The value for the field '%s' in the table '%s' is below the minimum allowable value";
    case 9731:
      return "The value for the field '%s' in the table '%s' is above the maximum allowable value";
    case 9732:
      return "A value must be provided for the field '%s' in the table '%s'";
    case 9985:
      return "Invalid field number or name '%s' specified for the table '%s'";
    case 9993:
      return "A primary index is already defined for the table '%s' and cannot be added again";
    case 9998:
      return "Invalid BLOB offset into the table '%s' specified";
    case 10000:
      return "Invalid field definition specified for the field '%s' in the table '%s'";
    case 10006:
      return "Invalid default expression or min/max constraint specified for the field '%s' in the "
             "table '%s'";
    case 10010:
      return "The secondary index name is missing or not specified for the table '%s'";
    case 10015:
      return "Password provided for the table '%s' is invalid";
    case 10022:
      return "Invalid secondary index name '%s' specified for the table '%s'";
    case 10023:
      // Three names, from the narrowest to the widest: field, index, table. The field slot is %s
      // although a number is meant, so the number has to arrive as text.
      return "Invalid field number '%s' specified in the index '%s' for the table '%s'";
    case 10026:
      return "Invalid key size specified in the index '%s' for the table '%s'";
    case 10027:
      return "The secondary index '%s' already exists for the table '%s'";
    case 10029:
      return "Invalid BLOB length in the table '%s'";
    case 10030:
      return "Invalid BLOB handle for the table '%s' specified";
    case 10031:
      return "The table '%s' is already in use";
    case 10038:
      return "Invalid or duplicate field name '%s' specified for the table '%s'";
    case 10050:
      return "Invalid filter handle specified for the table '%s'";
    case 10051:
      // The order turns round here: the table comes first, and the second slot takes the
      // description of the error.
      return "Filter error for the table '%s' - '%s'";
    case 10221:
      // The four lock file texts name the database, as do the two transaction texts further down;
      // the four table lock texts between them name the table.
      return "Cannot read lock the lock file for the database '%s'";
    case 10222:
      return "Cannot read unlock the lock file for the database '%s'";
    case 10223:
      return "Cannot write lock the lock file for the database '%s'";
    case 10224:
      return "Cannot write unlock the lock file for the database '%s'";
    case 10225:
      return "Cannot read lock the table '%s'";
    case 10226:
      return "Cannot read unlock the table '%s'";
    case 10227:
      return "Cannot write lock the table '%s'";
    case 10228:
      return "Cannot write unlock the table '%s'";
    case 10229:
      return "Transaction cannot lock the database '%s'";
    case 10230:
      return "Transaction cannot unlock the database '%s'";
    case 10241:
      return "Cannot lock the table '%s'";
    case 10242:
      // Covers a table as well as a record that could not be unlocked; the single name is the
      // table in either case.
      return "Cannot unlock the table or record in the table '%s'";
    case 10253:
      return "The table '%s' must be opened exclusively";
    case 10258:
      return "Cannot lock record in the table '%s'";
    case 10498:
      return "Insufficient rights to the table '%s', a password is required";
    case 10753:
      return "Invalid BLOB field '%s' specified for the table '%s'";
    case 11010:
      return "Table '%s' does not exist";
    case 11012:
      return "Too many operating system files open while attempting to open the table '%s'";
    case 11013:
      return "Access denied to table '%s'";
    case 11014:
      return "Invalid operating system file handle for the table '%s'";
    case 11016:
      // There is no placeholder, so a name supplied with this code does not show in the message.
      return "There is insufficient operating system memory available for the current operation";
    case 11023:
      return "Access denied to logical operating system device for the table '%s'";
    case 11025:
      return "The table '%s' has been moved";
    case 11047:
      // The first slot stands without quotes and takes the system error, the second takes the
      // table. An error number has to be turned into text for it.
      return "An unknown operating system error %s occurred with the table '%s'";
    case 11309:
      // Table first, then the detail of what went wrong; the export and stream texts below keep
      // this order.
      return "An error occurred during the import into the table '%s' - '%s'";
    case 11310:
      return "An error occurred during the export from the table '%s' - '%s'";
    case 11312:
      return "An error occurred during the loading of a stream into the table '%s' - '%s'";
    case 11313:
      return "An error occurred during the saving of the table '%s' to a stream - '%s'";
    case 11315:
      return "The backup file is invalid";
    case 11949:
      return "SQL error - '%s'";
    case 12035:
      return "The table '%s' is not the correct version";
    case 12036:
      return "The table '%s' is not a valid table";
    case 12292:
      return "Invalid field '%s' specified for the index '%s' in the table '%s'";
    case 13060:
      return "The table '%s' already exists";
    case 15001:
      // Neither this text nor the next has a placeholder, which suits errors raised with an empty
      // context.
      return "Error compressing data";
    case 15002:
      return "Error uncompressing data";
    case 15878:
      return "The locale support for the table '%s' is not available or installed";
    // From here the codes go back to 11276 and run upwards again. A switch does not depend on the
    // order of its cases, but a repeated value does not compile, so look for a new code in both
    // runs.
    case 11276:
      return "The connection to the database server at '%s' has been lost";
    case 11277:
      return "The database server at '%s' reqires an encrypted connection";
    case 11279:
      // The detail comes first and the server second, the reverse of the import and export texts,
      // which put the detail last.
      return "An unknown error ('%s') occurred with the connection to the database server at '%s', "
             "please check the server log";
    case 11280:
      return "A connection to the database server at '%s' cannot be established";
    case 11281:
      return "A connection to the database server at '%s' cannot be established, the server is not "
             "accepting new logins";
    case 11282:
      return "A connection to the database server at '%s' cannot be established, the maximum "
             "number of connections has been reached";
    case 11283:
      return "A connection to the database server at '%s' cannot be established, the client "
             "address is blocked";
    case 11284:
      return "An unknown error occurred";
    case 11285:
      return "A server callback error occurred for the database server at '%s'";
    case 11286:
      return "A call to the database server at '%s' failed, the client engine version does not "
             "match the server";
    case 11287:
      return "A connection to the database server at '%s' cannot be established, the login "
             "information provided is invalid";
    case 11288:
      // Three slots in the order user, database, server. The next text has no database slot, so
      // its second name is the server.
      return "The user '%s' is not authorized to perform this operation with the database '%s' on "
             "the database server at '%s'";
    case 11289:
      return "The user '%s' is not authorized to perform administration functions on the database "
             "server at '%s'";
    case 11290:
      // A blank name would show only as empty quotes, and this text has no slot for it. The
      // matching texts for databases, database users, procedures, procedure users and events have
      // none either.
      return "The user name is either invalid or blank";
    case 11291:
      return "The user '%s' does not exist on the database server at '%s'";
    case 11292:
      return "The user '%s' already exists on the database server at '%s'";
    case 11293:
      return "The database name or directory is either invalid or blank";
    case 11294:
      return "The database '%s' does not exist on the database server at '%s'";
    case 11295:
      return "The database '%s' already exists on the database server at '%s'";
    case 11296:
      return "The database user name is either invalid or blank";
    case 11297:
      return "The database user '%s' does not exist for the database '%s' on the database server "
             "at '%s'";
    case 11298:
      return "The database user '%s' already exists for the database '%s' on the database server "
             "at '%s'";
    case 11299:
      return "The procedure name is either invalid or blank";
    case 11300:
      return "The procedure '%s' does not exist on the database server at '%s'";
    case 11301:
      return "The procedure '%s' already exists on the database server at '%s'";
    case 11302:
      return "The procedure user name is either invalid or blank";
    case 11303:
      // The slots are user, database, server. The procedure itself is not named, so the message
      // does not tell which one was meant.
      return "The procedure user '%s' does not exist for the database '%s' on the database server "
             "at '%s'";
    case 11304:
      return "The procedure user '%s' already exists for the database '%s' on the database server "
             "at '%s'";
    case 11305:
      return "The event name is either invalid or blank";
    case 11306:
      return "The event '%s' does not exist on the database server at '%s'";
    case 11307:
      return "The event '%s' already exists on the database server at '%s'";
    case 11308:
      return "An invalid or unknown request was made to the database server at '%s'";
    default:
      // Null rather than an empty text lets a caller tell an unknown code from a known one.
      return nullptr;
  }
}

}  // namespace cairn
