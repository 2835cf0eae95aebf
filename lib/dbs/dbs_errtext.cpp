// The driver's error text table: {number, text} in a fixed order, ended by number 0;
// a lookup takes the first entry with the number. Registered with the log, which
// shows the driver error and its text in every block header.
#include "dbs_mesg.h"

#include "al_log.h"

#include <cstdio>

namespace {

// Turns driver error numbers into text for callers and for the log. Numbers up to 1000 are looked
// up in one constant table, and larger ones are server errors whose text is built from the number.
// dbs_error_text puts a formatted fallback on top of the plain lookup, while log_text narrows the
// result to numbers that have something to show. dbs_register_log_source passes the log a function
// that reads dbs_errno and one that finds its text.
struct ErrorText {
    int number;
    const char *text;
};

// The numbers are not sorted (230 stands before 213, 217 after 512), so a binary search would miss
// entries. Where a number occurs twice, the earlier line decides: 600 gives
// "E_VDB_REFERENCE_START". An empty text marks a number that is known but has no wording, as 109
// and 901. The entry with number 0 must stay last, since it alone ends the scan.
constexpr ErrorText kErrorTexts[] = {
    {100, "Duplicate value"},
    {101, "Table is not open"},
    {102, "Illegal argument"},
    {103, "Illegal key description"},
    {106, "Table is not exclusively locked"},
    {107, "Record is locked"},
    {108, "Key already exists"},
    {109, ""},
    {110, "End of file reached"},
    {111, "No record found"},
    {112, "No current record"},
    {113, "Table is locked"},
    {201, "Record changed after delayed lock"},
    {202, "Database is locked"},
    {203, "Action not allowed within transaction"},
    {204, "Transaction is read only"},
    {205, "Out of range"},
    {206, "Record is not locked"},
    {207, "Error of audit trailer"},
    {208, "Permission denied"},
    {230, "Error while staging data"},
    {213, "Transaction is started but not updated"},
    {214, "Unallowed operation for mapping company numbers"},
    {215, "Illegal state"},
    {220, "Corrupt object model"},
    {221, "Object action not allowed"},
    {222, "Corrupt object instance"},
    {251, "The audit server setup is not correct"},
    {252, "An audit file is corrupt"},
    {253, "Audit file is locked by another user"},
    {254, "Commit transaction has failed in the audit server"},
    {301, "Query not correct"},
    {302, "SQL syntax not correct"},
    {303, "Reference in query not found"},
    {304, "General SQL error"},
    {305, "Wrong row returned"},
    {306, "SQL: Division by zero"},
    {307, "SQL: String truncation"},
    {310, "SQL: Cardinality violation"},
    {317, "SQL: Trim error"},
    {319, "SQL: Invalid escape character"},
    {325, "SQL: Invalid escape sequence"},
    {401, "A configuration file is corrupt"},
    {402, "Configuration error detected"},
    {308, "SQL: Index outside dimensions of array"},
    {309, "SQL: Substring error"},
    {311, "SQL: File IO error"},
    {312, "SQL: Invalid parameter type"},
    {313, "Query time out error"},
    {315, "String data, length mismatch"},
    {316, "Bound RAW value of zero length"},
    {501, "Memory error"},
    {502, "Already logged on"},
    {503, "Illegal address"},
    {504, "Undefined column"},
    {505, "No server specified in tabledef or server cannot be started"},
    {506, "Table does not exist"},
    {507, "Table already exists"},
    {508, "Not logged on to a database"},
    {509, "Bad memory cursor; bad table pointer specified"},
    {510, "Database not on"},
    {511, "Version of client versus server not correct"},
    {512, "Corrupted data dictionary"},
    {217, "Role file corrupt"},
    {513, "Data dictionary not found"},
    {514, "Security error; probably no permission"},
    {516, "Error during making/filling rollback segments; probably disk full"},
    {517, "General error for delayed locking"},
    {518, "Invalid session code specified"},
    {519, "No company number specified or illegal company number"},
    {520, "Error during buffered updates"},
    {521, "Shared memory not loaded"},
    {522, "Database driver lost connection to the database"},
    {523, "Database full, please contact your system administrator"},
    {525, "No resource available"},
    {526, "Invalid BLOB locator used"},
    {540, "Database logon denied, please contact your system administrator"},
    {555, "Snapshot too old, can not continue with fetch"},
    {600, "E_VDB_REFERENCE_START"},
    {600, "General reference error"},
    {601, "Reference table is locked"},
    {602, "Reference is not defined"},
    {604, "Cannot update reference"},
    {605, "Cannot delete record, because reference exists"},
    {606, "Reference does not exist"},
    {607, "Reference table not found"},
    {608, "No reference counter present"},
    {609, "Error when updating reference counter"},
    {649, "E_VDB_REFERENCE_END"},
    {700, "Error when setting locale"},
    {710, "The requested mapping for the conversion to unicode is not available in the driver"},
    {720, "The driver doesn't support sequences"},
    {721, "The sequence can't be accessed"},
    {722, "The max value for a sequence number has been exceeded (9223372036854775806, 2**63 - 2)"},
    {850, "Current transaction is aborted by database"},
    {899, "E_VDB_FATAL_END"},
    {901, ""},
    {0, nullptr},
};

int current_errno()
{
    return dbs_errno;
}

// The log's header shows a text for numbers that have one: the table's, and
// "database error %d" for server errors.
const char *log_text(int number)
{
    // Server errors never reach the table: 2918 gives "database error 1918". That text lies in the
    // shared buffer of dbs_error_text.
    if (number > DBS_SERVER_ERRORS)
        return dbs_error_text(number);
    // Asks the table directly, because dbs_error_text would make up a "vdb_errno" text for an
    // unknown number. Unknown numbers, 0 and entries with an empty text all end as null here.
    const char *text = dbs_error_text_entry(number);
    return text != nullptr && *text != '\0' ? text : nullptr;
}

} // namespace

// Returns the table's own constant string, which stays valid for the whole run, or null for a
// number without an entry. An empty result is not null: 109 is found and gives "".
const char *dbs_error_text_entry(int number)
{
    // 1000 itself passes this test but matches no entry, so it also ends as null.
    if (number <= 0 || number > DBS_SERVER_ERRORS)
        return nullptr;
    for (const ErrorText *e = kErrorTexts; e->number != 0; ++e)
        if (e->number == number)
            return e->text;
    return nullptr;
}

// Never returns null. The result is either a constant or the static buffer, which the next
// formatted number overwrites, so a caller that needs two such texts at once must copy the first.
const char *dbs_error_text(int number)
{
    static char formatted[64];
    if (number == 0)
        return "";
    if (number > DBS_SERVER_ERRORS) {
        std::snprintf(formatted, sizeof formatted, "database error %d", number - DBS_SERVER_ERRORS);
        return formatted;
    }
    // Tests the pointer, not the content, so 901 returns its empty text and does not fall through
    // to "vdb_errno 901".
    if (const char *text = dbs_error_text_entry(number))
        return text;
    // Reached by negative numbers and by those up to 1000 without an entry, for example 999 as
    // "vdb_errno 999".
    std::snprintf(formatted, sizeof formatted, "vdb_errno %d", number);
    return formatted;
}

void dbs_register_log_source(void)
{
    // Passes functions, not values, so each call of current_errno reads dbs_errno as it stands at
    // that moment.
    log_set_vdb_errno_source(current_errno, log_text);
}
