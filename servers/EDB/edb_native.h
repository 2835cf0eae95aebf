// The EnterpriseDB access layer over the OCI client: the client environment,
// sessions, cursors and statements, the mapping of server errors to driver error
// numbers, sequences and large objects. Results are 0 or a driver error number
// (dbs_mesg.h); details of a failure go into the driver message.
#pragma once

#include "oci_shlib.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// The client environment of the process (the driver's work area of the server
// context): four words.
struct EdbOciEnv;
struct EdbSession;
struct EdbOciEnv {
    OCIEnv *envhp;
    OCIError *errhp;
    void *unused;
    EdbSession *owner;  // the group account's session, made on first request
};
static_assert(sizeof(EdbOciEnv) == 32);

// Session flag: queries on the session are declared WITH HOLD.
constexpr uint32_t EDB_SESSION_HOLD_CURSORS = 0x10;

// One logged-on user; owned by the caller and zero-filled before edb_logon.
struct EdbSession {
    OCISvcCtx *svchp;      // null when not logged on
    uint32_t flags;
    int32_t open_cursors;
    void *unused[5];
};
static_assert(sizeof(EdbSession) == 56);

// What a caller that prepares application queries says about a statement.
struct EdbStmtDesc {
    int kind;         // EDB_STMT_QUERY for a query
    const char *sql;
};
constexpr int EDB_STMT_QUERY = 1;

// One statement; owned by the caller and zero-filled before edb_open_cursor.
struct EdbCursor {
    OCIStmt *stmthp;  // null when closed
    void *unused1;
    const EdbStmtDesc *desc;  // null for statements of the installation actions
    void *unused2;
    void *unused3;
};
static_assert(sizeof(EdbCursor) == 40);

// The server version found at logon: major, minor, update, port release, port update.
struct EdbServerVersion {
    int major, minor, update, port_release, port_update;
};
// (A part of the access layer's state record.)
extern EdbServerVersion &EntdbServerVersion;

// ---- environment and sessions -----------------------------------------------------------

// 0; 402 when the client lacks the empty-strings attribute; -1 on any other failure.
int edb_initialize(EdbOciEnv *env);
int edb_finalize(EdbOciEnv *env);
// 0 or a driver error number.
int edb_logon(const char *user, const char *password, EdbSession *session);
// Ends the session, which commits; 0, or the error of held large-object appends
// that could not be written, in which case the transaction was rolled back.
int edb_logoff(EdbSession *session);
// 1 when the server has the application's server features, else 0.
int edb_server_has_halvo_features(EdbSession *session);
// Whether a server of that version must pass the feature test: above 9, or 9 with a
// minor version of 5 or less; older servers and 9.6 and later 9 releases are not tested.
bool edb_server_needs_feature_test(const EdbServerVersion &version);
int edb_session_name(EdbSession *session, const char *name);
// The statements that put every new session into the expected state (time zone,
// encoding, standard string literals, lock time-out, the site's own setting).
std::vector<std::string> edb_session_statements(void);
// The call time-out in milliseconds (0 none), as the client takes it.
unsigned edb_call_timeout_ms(void);
// The group account's session, logged on at the first request; -1 when it cannot be.
int edb_get_owner_session(EdbSession **session);

// ---- cursors and statements ----------------------------------------------------------------

int edb_open_cursor(EdbCursor *cursor, EdbSession *session);
int edb_parse(EdbCursor *cursor, EdbSession *session, const char *sql);
// Placeholder style 1 gives ":b<n>", any other ":<n>".
int edb_bind(EdbCursor *cursor, EdbSession *session, int number, void *value, int size, int type, int style,
             void *indicator, uint16_t *length);
int edb_define(EdbCursor *cursor, EdbSession *session, int position, void *value, int size, int type,
               uint16_t *length, uint16_t *rcode);
int edb_multi_execute(EdbCursor *cursor, EdbSession *session, int iterations, int row_offset, int *rows);
// rows: in the rows wanted, out the rows fetched; 110 at the end of the result.
int edb_multi_fetch(EdbCursor *cursor, EdbSession *session, int *rows);
int edb_cancel_cursor(EdbCursor *cursor, EdbSession *session);
int edb_close_cursor(EdbCursor *cursor, EdbSession *session);
int edb_commit(EdbSession *session);
int edb_rollback(EdbSession *session);
// One output column of a query: its length output (may be null), the external type,
// the buffer size and the buffer. A list ends with an entry whose buffer is null;
// entry n describes select-list column n.
struct EdbDefine {
    uint16_t *length;
    int16_t type;
    int32_t size;
    void *buffer;
};
// Runs a query on the session: parses, defines the columns, executes and calls row for
// every row fetched until it returns false, then closes the cursor. 0 (also when row
// stopped early), or the error of the first failing step (the close's when only it
// failed).
int edb_query(EdbSession *session, const char *sql, const EdbDefine *defines, const std::function<bool()> &row);
// The first row of a query into one output column: 0, 110 when there is no row, or
// the error.
int edb_select_one(EdbSession *session, const char *sql, void *value, int size, int type, uint16_t *length);
// Executes a parsed, defined and bound statement once and fetches its first row:
// 0, 110 when there is no row, or the error.
int edb_execute_fetch_one(EdbCursor *cursor, EdbSession *session);
// Formats and runs one statement; the result is also left in dbs_errno. A statement
// that does not fit the statement buffer is refused whole (102), never cut.
int edb_exec_sql(EdbSession *session, const char *format, ...) __attribute__((format(printf, 2, 3)));
int edb_exec_sql_with_rows_processed(EdbSession *session, int *rows, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
// On the owner session; -1 when there is none.
int edb_exec_sql_DBA(const char *format, ...) __attribute__((format(printf, 1, 2)));

// The statement buffer size: max_sql_buffer + 30, rounded down to a multiple of 16.
size_t edb_sql_buffer_size(void);

// External data types of binds and defines.
constexpr int EDB_TYPE_TEXT = 1;
constexpr int EDB_TYPE_INTEGER = 3;
constexpr int EDB_TYPE_STRING = 5;
constexpr int EDB_TYPE_RAW = 23;
constexpr int EDB_TYPE_FIXED_TEXT = 96;

// ---- error mapping -----------------------------------------------------------------------------

// Operation numbers naming the failing step.
enum : int {
    EDB_OP_LOGON = 0,
    EDB_OP_OPEN_CURSOR = 1,
    EDB_OP_PARSE = 2,
    EDB_OP_BIND = 3,
    EDB_OP_DEFINE = 4,
    EDB_OP_EXECUTE = 5,
    EDB_OP_FETCH = 6,
    EDB_OP_COMMIT = 7,
    EDB_OP_ROLLBACK = 8,
    EDB_OP_CLOSE_CURSOR = 9,
    EDB_OP_LOGOFF = 10,
    EDB_OP_EXECUTE_FETCH = 11,
    EDB_OP_MULTI_FETCH = 12,
    EDB_OP_MULTI_EXECUTE = 13,
    EDB_OP_CANCEL = 14,
    EDB_OP_BLOB = 15,
    EDB_OP_EXEC_CMD = 16,
};
// The operation's name ("logon", "open cursor", ...); empty for an unknown number.
const char *edb_operation_name(int operation);

// Reads the error the client recorded and returns its driver error number, writing
// the details into the driver message for the errors that deserve it.
int edb_error_handle(int operation, EdbSession *session);

// What the client said about one error.
struct EdbErrorDetails {
    int ora;                 // ORA number, 0 when the server gave none
    const char *client_text; // the client's text
    const char *sqlstate;    // five characters, or empty
    const char *server_text; // the server's message
};
// The mapping itself: the driver error number and whether a message block is written.
struct EdbMappedError {
    int number;
    bool reported;
};
EdbMappedError edb_map_error(const EdbErrorDetails &details, int operation);
// What the server said about the last error the mapping read: its driver number,
// SQLSTATE and message (every registered secret hidden), so that a report can say
// why beside the number. Empty until an error is read, and after a clear.
struct EdbLastError {
    int number;
    char sqlstate[6];
    char message[1024];
};
const EdbLastError &edb_last_error(void);
void edb_clear_last_error(void);
// The inner ORA number of an error raised in recursive SQL (ORA-00604): the number
// after "ORA-" on the second line, else 604.
int edb_unwrap_604(const char *client_text);

// ---- tables (the application's table dictionary) ---------------------------------------------

// What the access layer needs of a table description.
struct EdbTableDesc {
    const char *code;        // the table's code, e.g. "tccom"
    int number;              // three digits
    bool data_table;         // kind 1: "d" instead of "t"
    bool second_sort;        // "s" for every kind but 3
    int indexes;             // number of indexes
    const char *key_column;  // the key column's name, its length and external type
    int key_length;
    int key_type;
};
// "%s.%s%s%03d": schema (the group account), prefix, code, number; into 128 bytes.
char *edb_table_name(const EdbTableDesc *table, int kind, char *buffer);
// States: 1 inconsistent (dbs_errno 215), 2 table and indexes exist, 3 no table,
// 4 table with fewer indexes. 0, or -1 when dbs_errno is set.
int edb_check_table_simple(const EdbTableDesc *table, int *state);

// ---- sequences and large objects ----------------------------------------------------------

// Sequences in the group account's schema, on its session: maximum 2^63 - 3, no cycle,
// increment 1; the role "R_" + group may update them. -1 with dbs_errno on failure; an
// existing sequence gives 507 and still gets its grant.
int edb_sequence_create(const char *name, uint64_t start);
int edb_sequence_delete(const char *name);
int edb_sequence_next_value(const char *name, int64_t *value);

// A large-object column of an application table, addressed by the row's key (its type
// and length from the table description). 0, or -1 with dbs_errno; a key without a
// row gives 111 without a message. NULL reads as empty.
struct EdbBlobColumn {
    const char *name;
};
int entdb_blob_clear(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key);
int entdb_blob_size(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key,
                    int32_t *size);
int entdb_blob_append(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key,
                      int32_t count, const void *bytes);
// Appends are held and written together by the next statement, commit or log-off of
// the session (or once 64 MiB are held); the first append to a value is written at
// once. A held append that then fails fails that statement or commit (111 when the
// row is gone). A rollback drops what is held.
int edb_flush_appends(EdbSession *session);
void edb_discard_appends(EdbSession *session);
// Reads count bytes from the 1-based position start in one statement; chunks (may
// be null) receives the number of pieces of at most 65535 bytes they come to (with
// an empty last piece when the value ends at a piece's end before the count).
int entdb_blob_read(EdbSession *session, const EdbTableDesc *table, const EdbBlobColumn *column, void *key,
                    int32_t start, int32_t count, void *buffer, int32_t *bytes_read, int *chunks = nullptr);
constexpr int32_t EDB_BLOB_CHUNK = 65535;
