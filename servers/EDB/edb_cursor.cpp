// Cursors and statements on a session: open, parse, bind or define, execute, fetch
// and close, each one client call whose failure goes through the error mapping with
// the step's operation number; and edb_exec_sql, which runs one whole statement.
#include "edb_native.h"
#include "edb_native_int.h"
#include "edb_plan.h"

#include "edb_common.h"

#include "dbs_mesg.h"
#include "dbs_resource.h"
#include "dbs_server.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A cursor without a descriptor, such as those run_statement and edb_query open, does not count as
// a query here: it gets no cursor type on execution, and edb_cancel_cursor leaves it alone.
bool is_query(const EdbCursor *cursor)
{
    return cursor->desc != nullptr && cursor->desc->kind == EDB_STMT_QUERY;
}

// For a query this count runs on over all fetches since the execute, so edb_multi_fetch takes
// differences; for other statements it is the rows processed. It stays 0 when the attribute cannot
// be read.
ub4 row_count(OCIStmt *stmt)
{
    ub4 count = 0;
    OCIAttrGet(stmt, OCI_HTYPE_STMT, &count, nullptr, OCI_ATTR_ROW_COUNT, edb_errhp());
    return count;
}

// One statement from beginning to end on a cursor of its own.
int run_statement(EdbSession *session, int *rows, const char *format, va_list ap)
{
    const size_t size = edb_sql_buffer_size();
    std::vector<char> sql(size);
    va_list again;
    va_copy(again, ap);
    const int n = std::vsnprintf(sql.data(), size, format, again);
    va_end(again);
    if (n < 0 || static_cast<size_t>(n) >= size) {
        // A statement cut short could do something else than meant (a user without
        // its password, say): it is not sent. Its text is not shown either, since it
        // may carry a password.
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        DBS_NEW_MESSAGE("EDB statement");
        dbs_mesg("\nStatement of %d bytes does not fit the statement buffer of %zu bytes; not executed.", n, size);
        DBS_FLUSH_MESSAGE();
        return dbs_errno;
    }
    // Planned, a statement that would change the server is only recorded.
    if (int planned = 0; edb_plan_intercept(session, sql.data(), &planned)) {
        if (rows != nullptr)
            *rows = 0;
        dbs_errno = planned;
        return planned;
    }
    // Zeroed, so there is no descriptor: edb_multi_execute sets no cursor type and logs no SQL for
    // a missing table.
    EdbCursor cursor{};
    int r = edb_open_cursor(&cursor, session);
    if (r == 0) {
        r = edb_parse(&cursor, session, sql.data());
        if (r == 0)
            r = edb_multi_execute(&cursor, session, 1, 0, rows);
        edb_close_cursor(&cursor, session);
    }
    // Set on success too, so an error left by an earlier statement does not outlive this one. The
    // result of the close is not part of it.
    dbs_errno = r;
    if (dbs_errno != 0 && dbs_message_generated())
        DBS_FLUSH_MESSAGE();
    return dbs_errno;
}

} // namespace

size_t edb_sql_buffer_size(void)
{
    // Rounded down to a multiple of 16 after adding 30, which leaves at least 15 bytes above the
    // setting for the terminating zero: 4000 gives 4030, then 4016 (if the minimum is no higher).
    int max = static_server.settings.max_sql_buffer;
    if (max < DBS_MIN_SQL_BUFFER)
        max = DBS_MIN_SQL_BUFFER;
    return (static_cast<size_t>(max) + 30) & ~static_cast<size_t>(15);
}

int edb_open_cursor(EdbCursor *cursor, EdbSession *session)
{
    if (OCIHandleAlloc(edb_envhp(), reinterpret_cast<void **>(&cursor->stmthp), OCI_HTYPE_STMT, 0, nullptr) !=
        OCI_SUCCESS) {
        // Null makes a later edb_close_cursor do nothing, so the session's count, not raised for
        // this cursor, is not lowered either.
        cursor->stmthp = nullptr;
        const int r = edb_error_handle(EDB_OP_OPEN_CURSOR, session);
        if (r == DBS_MAX_OPEN_CURSORS)
            dbs_mesg("\nCurrent open cursors for this session: %d", session->open_cursors);
        // Never 0 here, even if the mapping yields none: the caller would go on with a null
        // statement handle.
        return r != 0 ? r : DBS_ILLEGAL_STATE;
    }
    ++session->open_cursors;
    return 0;
}

// The client may keep the pointer rather than a copy, so the text must live until the last execute
// or fetch; run_statement and edb_query hold it until after the close.
int edb_parse(EdbCursor *cursor, EdbSession *session, const char *sql)
{
    if (OCIStmtPrepare(cursor->stmthp, edb_errhp(), reinterpret_cast<const OraText *>(sql),
                       static_cast<ub4>(std::strlen(sql)), OCI_NTV_SYNTAX, OCI_DEFAULT) != OCI_SUCCESS)
        return edb_error_handle(EDB_OP_PARSE, session);
    return 0;
}

// Style 1 names the placeholder ":b3" for number 3, any other style ":3"; it must match the SQL
// text. The client keeps the addresses of value, indicator and length and reads them at execution,
// so they must still be valid then. Unlike in is_query, a cursor without a descriptor is treated
// as a query when the text type is chosen.
int edb_bind(EdbCursor *cursor, EdbSession *session, int number, void *value, int size, int type, int style,
             void *indicator, uint16_t *length)
{
    char placeholder[32];
    if (style == 1)
        std::snprintf(placeholder, sizeof placeholder, ":%c%d", 'b', number);
    else
        std::snprintf(placeholder, sizeof placeholder, ":%d", number);
    // Character values of queries compare with blank-padding semantics.
    if (type == EDB_TYPE_TEXT && (cursor->desc == nullptr || is_query(cursor)))
        type = EDB_TYPE_FIXED_TEXT;
    OCIBind *bind = nullptr;
    if (OCIBindByName(cursor->stmthp, &bind, edb_errhp(), reinterpret_cast<const OraText *>(placeholder),
                      static_cast<sb4>(std::strlen(placeholder)), value, size, static_cast<ub2>(type), indicator,
                      length, nullptr, 0, nullptr, OCI_DEFAULT) != OCI_SUCCESS) {
        const int r = edb_error_handle(EDB_OP_BIND, session);
        dbs_mesg("\nCursor %p, nr %d, addr %p, size %d, ext_type %d, mode %d ", static_cast<void *>(cursor), number,
                 value, size, type, style);
        return r;
    }
    return 0;
}

// Positions count from 1. The buffers are filled by later fetches and must outlive them. Every
// define is given the same edb_layer.indicators, so no column has null marks of its own; length
// and rcode are per column, and rcode may be null.
int edb_define(EdbCursor *cursor, EdbSession *session, int position, void *value, int size, int type,
               uint16_t *length, uint16_t *rcode)
{
    OCIDefine *define = nullptr;
    if (OCIDefineByPos(cursor->stmthp, &define, edb_errhp(), static_cast<ub4>(position), value, size,
                       static_cast<ub2>(type), edb_layer.indicators, length, rcode, OCI_DEFAULT) != OCI_SUCCESS) {
        const int r = edb_error_handle(EDB_OP_DEFINE, session);
        dbs_mesg("\nCursor %p, nr %d, addr %p, size %d, ext_type %d, lenp %p, rcode %p.", static_cast<void *>(cursor),
                 position, value, size, type, static_cast<void *>(length), static_cast<void *>(rcode));
        return r;
    }
    return 0;
}

// Queries pass 0 iterations, which executes without fetching, and then call edb_multi_fetch;
// run_statement passes 1. Nothing is committed here: OCI_DEFAULT leaves that to edb_commit.
int edb_multi_execute(EdbCursor *cursor, EdbSession *session, int iterations, int row_offset, int *rows)
{
    // Held appends reach the server before anything else the session does.
    if (const int held = edb_flush_appends(session); held != 0) {
        // The statement itself was not sent, so it has processed no rows.
        if (rows != nullptr)
            *rows = 0;
        return held;
    }
    if (is_query(cursor)) {
        // A held cursor outlives a commit, but the server does not allow that together with FOR
        // UPDATE. The search is case-sensitive and needs the descriptor's SQL; without it the
        // cursor is not held.
        const bool hold = (session->flags & EDB_SESSION_HOLD_CURSORS) && cursor->desc->sql != nullptr &&
                          std::strstr(cursor->desc->sql, "FOR UPDATE") == nullptr;
        ub4 type = hold ? EDB_CURSOR_WITH_HOLD : EDB_CURSOR_DEFAULT;
        OCIAttrSet(cursor->stmthp, OCI_HTYPE_STMT, &type, 0, EDB_ATTR_CURSOR_TYPE, edb_errhp());
    }
    const sword status = OCIStmtExecute(session->svchp, cursor->stmthp, edb_errhp(), static_cast<ub4>(iterations),
                                        static_cast<ub4>(row_offset), nullptr, nullptr, OCI_DEFAULT);
    int r = 0;
    if (status != OCI_SUCCESS && status != OCI_SUCCESS_WITH_INFO) {
        r = edb_error_handle(EDB_OP_EXECUTE, session);
        // With the setting on, a missing table is logged with the server's message, cut at its
        // first comma, and the SQL. Only cursors with a descriptor's SQL get this.
        if (r == DBS_TABLE_MISSING && static_server.settings.log_error_506 != 0 && cursor->desc != nullptr &&
            cursor->desc->sql != nullptr) {
            OraText state[6] = "";
            OraText message[1024] = "";
            if (OCIPGErrorGet(edb_errhp(), 1, state, sizeof state, message, sizeof message, OCI_HTYPE_ERROR) !=
                OCI_NO_DATA) {
                char *text = reinterpret_cast<char *>(message);
                if (char *comma = std::strchr(text, ','))
                    *comma = '\0';
                if (!dbs_message_generated())
                    DBS_NEW_MESSAGE("EDB table definition");
                dbs_mesg("\n%s", text);
                dbs_mesg("\nSQL: %s", cursor->desc->sql);
            }
        }
    }
    // Read after a failure as well, so the caller sees how far the statement came.
    if (rows != nullptr)
        *rows = static_cast<int>(row_count(cursor->stmthp));
    return r;
}

// On entry *rows is the number wanted, on return the number obtained. End of file can still bring
// rows: with 20 fetched before, 10 wanted and 4 left, the count goes from 20 to 24, *rows becomes
// 4 and the result is DBS_END_OF_FILE. Callers must look at *rows before they stop.
int edb_multi_fetch(EdbCursor *cursor, EdbSession *session, int *rows)
{
    const ub4 before = row_count(cursor->stmthp);
    const sword status = OCIStmtFetch(cursor->stmthp, edb_errhp(), static_cast<ub4>(*rows), OCI_FETCH_NEXT, OCI_DEFAULT);
    if (status == OCI_SUCCESS || status == OCI_SUCCESS_WITH_INFO) {
        *rows = static_cast<int>(row_count(cursor->stmthp) - before);
        return 0;
    }
    if (status == OCI_NO_DATA) {
        *rows = static_cast<int>(row_count(cursor->stmthp) - before);
        return DBS_END_OF_FILE;
    }
    *rows = 0;
    return edb_error_handle(EDB_OP_MULTI_FETCH, session);
}

// A fetch of 0 rows ends the open result but keeps the statement handle, which can be executed
// again; edb_close_cursor is still needed.
int edb_cancel_cursor(EdbCursor *cursor, EdbSession *session)
{
    if (!is_query(cursor))
        return 0;
    const sword status = OCIStmtFetch(cursor->stmthp, edb_errhp(), 0, OCI_FETCH_NEXT, OCI_DEFAULT);
    if (status == OCI_SUCCESS)
        return 0;
    if (status == OCI_NO_DATA)
        return DBS_END_OF_FILE;
    return edb_error_handle(EDB_OP_CANCEL, session);
}

int edb_close_cursor(EdbCursor *cursor, EdbSession *session)
{
    if (cursor->stmthp == nullptr)
        return 0;
    const sword status = OCIHandleFree(cursor->stmthp, OCI_HTYPE_STMT);
    // Cleared even when the free fails, so a second close returns 0 and does not lower the count
    // twice.
    cursor->stmthp = nullptr;
    if (session->open_cursors > 0)
        --session->open_cursors;
    return status != OCI_SUCCESS ? edb_error_handle(EDB_OP_CLOSE_CURSOR, session) : 0;
}

int edb_commit(EdbSession *session)
{
    // If the held appends cannot be written, nothing is committed and the transaction stays open
    // for the caller to decide.
    if (const int held = edb_flush_appends(session); held != 0)
        return held;
    return OCITransCommit(session->svchp, edb_errhp(), OCI_DEFAULT) != OCI_SUCCESS
               ? edb_error_handle(EDB_OP_COMMIT, session)
               : 0;
}

int edb_rollback(EdbSession *session)
{
    // Dropped first: appends still held would otherwise be sent by the next execute or commit,
    // after the rollback meant to undo them.
    edb_discard_appends(session);
    return OCITransRollback(session->svchp, edb_errhp(), OCI_DEFAULT) != OCI_SUCCESS
               ? edb_error_handle(EDB_OP_ROLLBACK, session)
               : 0;
}

// The cursor must already be opened, parsed and defined, and it stays open. An empty result gives
// DBS_END_OF_FILE with rows at 0.
int edb_execute_fetch_one(EdbCursor *cursor, EdbSession *session)
{
    int r = edb_multi_execute(cursor, session, 0, 0, nullptr);
    int rows = 1;
    if (r == 0)
        r = edb_multi_fetch(cursor, session, &rows);
    // The last row may come with the end of the result.
    if (r == DBS_END_OF_FILE && rows == 1)
        r = 0;
    return r;
}

// The defines end at the first entry with a null buffer. Each fetch overwrites the same buffers,
// so row must copy what it wants to keep; it returns false to stop early. An empty result returns
// 0 without a call of row.
int edb_query(EdbSession *session, const char *sql, const EdbDefine *defines, const std::function<bool()> &row)
{
    EdbCursor cursor{};
    int r = edb_open_cursor(&cursor, session);
    if (r != 0)
        return r;
    r = edb_parse(&cursor, session, sql);
    for (int i = 0; r == 0 && defines != nullptr && defines[i].buffer != nullptr; ++i)
        r = edb_define(&cursor, session, i + 1, defines[i].buffer, defines[i].size, defines[i].type, defines[i].length,
                       nullptr);
    if (r == 0)
        r = edb_multi_execute(&cursor, session, 0, 0, nullptr);
    while (r == 0) {
        int rows = 1;
        r = edb_multi_fetch(&cursor, session, &rows);
        // The last row may come with the end of the result.
        if ((r == 0 || (r == DBS_END_OF_FILE && rows == 1)) && !row())
            break;
    }
    if (r == DBS_END_OF_FILE)
        r = 0;
    // Closed on every path after the open; an earlier error takes precedence over one from the
    // close.
    const int closed = edb_close_cursor(&cursor, session);
    return r != 0 ? r : closed;
}

// The callback stops after the first row, so further rows are ignored. Without a row the result is
// DBS_END_OF_FILE, which edb_query alone would report as 0.
int edb_select_one(EdbSession *session, const char *sql, void *value, int size, int type, uint16_t *length)
{
    const EdbDefine defines[] = {{length, static_cast<int16_t>(type), size, value}, {nullptr, 0, 0, nullptr}};
    bool found = false;
    const int r = edb_query(session, sql, defines, [&] {
        found = true;
        return false;
    });
    return r != 0 ? r : found ? 0 : DBS_END_OF_FILE;
}

// The text is a printf format, so a literal percent sign in it must be doubled; those inside
// arguments are taken as they are.
int edb_exec_sql(EdbSession *session, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = run_statement(session, nullptr, format, ap);
    va_end(ap);
    return r;
}

// *rows is written once the statement is executed or planned. When the text does not fit, or the
// open or parse fails, it keeps the caller's value.
int edb_exec_sql_with_rows_processed(EdbSession *session, int *rows, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    const int r = run_statement(session, rows, format, ap);
    va_end(ap);
    return r;
}

int edb_exec_sql_DBA(const char *format, ...)
{
    EdbSession *owner = nullptr;
    // Returns -1 rather than a driver error, and dbs_errno is not set here.
    if (edb_get_owner_session(&owner) != 0)
        return -1;
    va_list ap;
    va_start(ap, format);
    const int r = run_statement(owner, nullptr, format, ap);
    va_end(ap);
    return r;
}
