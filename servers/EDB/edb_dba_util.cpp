// The handlers' logons, statements and fetches. Every logon goes through the check
// that the access layer runs, so that no path reaches the client library unbound.
#include "edb_dba_util.h"

#include "edb_adm.h"
#include "edb_adm_int.h"
#include "edb_common.h"
#include "edb_plan.h"
#include "edb_text.h"

#include "dbs_mesg.h"

#include "al_alloc.h"

#include <csignal>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <sys/socket.h>
#include <sys/time.h>

namespace {

// Counts the terminating null, so the longest statement that is sent has 1023 characters.
constexpr int kStatementSize = 1024;

} // namespace

int EdbLogon(EdbSession **session, const char *name, const char *password)
{
    *session = nullptr;
    if (const int r = EDB_EnsureInitialized(); r != 0)
        return r;
    auto *record = static_cast<EdbSession *>(
        mal_allocater_c(50, sizeof(EdbSession), MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE | MAL_ZERO, 0));
    if (record == nullptr) {
        dbs_errno = DBS_MEMORY;
        return DBS_MEMORY;
    }
    const int r = edb_logon(name, password, record);
    if (r != 0) {
        mal_free(record);
        dbs_errno = r;
        return r;
    }
    *session = record;
    return 0;
}

int EdbAdminLogon(void)
{
    return edb_module.dba_login != nullptr ? 0 : EdbLogon(&edb_module.dba_login, edb_module.dba_name, edb_module.dba_pwd);
}

// The record is freed and the pointer cleared even when the logoff reports an error, so a failed
// logoff cannot be repeated.
int EdbLogoff(EdbSession **session)
{
    if (*session == nullptr)
        return 0;
    const int r = edb_logoff(*session);
    mal_free(*session);
    *session = nullptr;
    return r;
}

int EdbLoginIsValid(const char *name, const char *password)
{
    EdbSession *session = nullptr;
    const int r = EdbLogon(&session, name, password);
    // A failed logon leaves session null and the logoff below then does nothing, so this error is
    // still in dbs_errno for the caller.
    dbs_errno = r;
    EdbLogoff(&session);
    // Only a logon that succeeded proves the password: every failure, the access
    // layer's own refusals (402) among them, leaves nobody logged on.
    return r == 0 ? 1 : 0;
}

int EdbParseExecSql(EdbCursor *cursor, EdbSession *session, const EdbDefine *defines, const char *format, ...)
{
    char sql[kStatementSize];
    va_list ap;
    va_start(ap, format);
    const int n = std::vsnprintf(sql, sizeof sql, format, ap);
    va_end(ap);
    if (n < 0 || n >= kStatementSize) {
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        DBS_NEW_MESSAGE("EDB statement");
        dbs_mesg("\nStatement of %d bytes does not fit its buffer of %d bytes; not executed.", n, kStatementSize);
        DBS_FLUSH_MESSAGE();
        return -1;
    }
    bool ok = true;
    int r = edb_open_cursor(cursor, session);
    ok = ok && r == 0;
    // The later steps run even after an earlier one failed; the last one's error stays.
    r = edb_parse(cursor, session, sql);
    ok = ok && r == 0;
    for (int i = 0; defines != nullptr && defines[i].buffer != nullptr; ++i) {
        r = edb_define(cursor, session, i + 1, defines[i].buffer, defines[i].size, defines[i].type, defines[i].length,
                       nullptr);
        ok = ok && r == 0;
    }
    r = edb_multi_execute(cursor, session, 0, 0, nullptr);
    ok = ok && r == 0;
    dbs_errno = r;
    return ok ? 0 : -1;
}

int EdbQueryRows(EdbSession *session, const std::string &sql, const EdbDefine *defines,
                 const std::function<bool()> &row)
{
    const int r = edb_query(session, sql.c_str(), defines, row);
    dbs_errno = r;
    if (r != 0 && dbs_message_generated())
        DBS_FLUSH_MESSAGE();
    return r;
}

int EdbQueryOne(EdbSession *session, const std::string &sql, const EdbDefine *defines)
{
    bool found = false;
    const int r = EdbQueryRows(session, sql, defines, [&] {
        found = true;
        return false;
    });
    return r != 0 ? r : found ? 0 : DBS_END_OF_FILE;
}

int EdbFetch(EdbCursor *cursor, EdbSession *session)
{
    int rows = 1;
    return edb_multi_fetch(cursor, session, &rows);
}

int EdbClose(EdbCursor *cursor, EdbSession *session)
{
    return edb_close_cursor(cursor, session);
}

namespace {

// A libpq call that waits on the server longer than the call time-out is ended by
// closing its socket: libpq then returns at once with the connection broken.
extern "C" void end_waiting_call(int)
{
    if (edb_module.watched_socket >= 0) {
        shutdown(edb_module.watched_socket, SHUT_RDWR);
        edb_module.call_timed_out = 1;
    }
}

// The value of a connection parameter in single quotes, as libpq reads it.
std::string conninfo_value(const std::string &value)
{
    std::string out = "'";
    for (char c : value) {
        if (c == '\'' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "'";
}

} // namespace

PGresult *PgExec(PGconn *connection, const char *sql, bool *timed_out)
{
    const unsigned ms = edb_call_timeout_ms();
    struct sigaction previous {};
    if (ms > 0) {
        edb_module.call_timed_out = 0;
        edb_module.watched_socket = PQsocket(connection);
        struct sigaction sa {};
        sa.sa_handler = end_waiting_call;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGALRM, &sa, &previous);
        itimerval timer{{0, 0}, {static_cast<time_t>(ms / 1000), static_cast<suseconds_t>(ms % 1000) * 1000}};
        setitimer(ITIMER_REAL, &timer, nullptr);
    }
    PGresult *result = PQexec(connection, sql);
    if (ms > 0) {
        itimerval off{};
        setitimer(ITIMER_REAL, &off, nullptr);
        sigaction(SIGALRM, &previous, nullptr);
        edb_module.watched_socket = -1;
    }
    if (timed_out != nullptr)
        *timed_out = edb_module.call_timed_out != 0;
    return result;
}

int PgLogon(PGconn **connection, const char *user, const char *password)
{
    *connection = nullptr;
    if (const int r = EDB_EnsureInitialized(); r != 0)
        return r;
    // Names go to the server in UTF-8, as in every statement. The database goes as a
    // connection parameter, beside the connect time-out.
    const std::string name = edb_to_server(or_empty(user));
    std::string target = "dbname=" + conninfo_value(edb_to_server(or_empty(edb_module.env.database)));
    if (edb_settings.edb_connect_timeout > 0)
        target += " connect_timeout=" + conninfo_value(std::to_string(edb_settings.edb_connect_timeout));
    const std::string secret = or_empty(password);
    PGconn *c = PQsetdbLogin(or_empty(edb_module.env.host), or_empty(edb_module.env.port), nullptr, nullptr, target.c_str(),
                             name.c_str(), secret.c_str());
    if (PQstatus(c) != EDB_PQ_CONNECTION_OK) {
        dbs_errno = DBS_DATABASE_NOT_ON;
        dbs_mesg("\nCheck the connection settings:");
        dbs_mesg("\npghost = '%s'", or_empty(edb_module.env.host));
        dbs_mesg("\npgport = '%s'", or_empty(edb_module.env.port));
        dbs_mesg("\npgdatabase = '%s'", or_empty(edb_module.env.database));
        dbs_mesg("\n%s", c != nullptr ? PQerrorMessage(c) : "");
        if (c != nullptr)
            PQfinish(c);
        return DBS_DATABASE_NOT_ON;
    }
    // The session settings of every other session, the lock time-out among them.
    for (const std::string &statement : edb_session_statements()) {
        bool timed_out = false;
        PGresult *result = PgExec(c, statement.c_str(), &timed_out);
        const bool ok = PQresultStatus(result) == EDB_PQ_COMMAND_OK;
        if (!ok) {
            dbs_errno = timed_out ? DBS_QUERY_TIMEOUT : DBS_DATABASE_NOT_ON;
            dbs_mesg("\nSession setting failed: %s", statement.c_str());
            dbs_mesg("\n%s", PQresultErrorMessage(result));
        }
        PQclear(result);
        if (!ok) {
            PQfinish(c);
            return dbs_errno;
        }
    }
    *connection = c;
    return 0;
}

int PgLogoff(PGconn **connection)
{
    if (*connection != nullptr)
        PQfinish(*connection);
    *connection = nullptr;
    return 0;
}

int EDB_user_exists(const char *account)
{
    dbs_printf("EDB_user_exists( %s )\n", or_empty(account));
    int32_t one = 0;
    const EdbDefine defines[] = {{nullptr, EDB_TYPE_INTEGER, sizeof one, &one}, {nullptr, 0, 0, nullptr}};
    // Every role counts, also one that cannot log on: its name is taken all the same.
    const int fetched =
        EdbQueryOne(edb_module.dba_login, "SELECT 1 FROM pg_roles WHERE lower(rolname) = " + edb_sql_name(account), defines);
    // In a plan, an account an earlier step would have made is there as well.
    const bool planned = fetched == DBS_END_OF_FILE && edb_plan_made(edb_to_server(edb_lower(or_empty(account)).c_str()));
    if (fetched == DBS_END_OF_FILE && !planned) {
        dbs_printf("user does not exist\n");
        return 0;
    }
    if (fetched != 0 && !planned) {
        // A question that failed answers nothing: not "exists".
        dbs_errno = fetched;
        return -1;
    }
    dbs_printf("user exists\n");
    return 1;
}
