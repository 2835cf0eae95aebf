// The administrator's session and the other logons of the driver module's handlers,
// the statements they run and fetch, the libpq connection that database creation
// needs, and the account-existence query.
#pragma once

#include "edb_native.h"

#include <cstdint>
#include <functional>
#include <string>

// The administrator's open session, or null; it lives until the process ends (a part
// of the module's state record).
extern EdbSession *&dba_login;
// Logs the administrator on, into dba_login, unless the session is there already: 0,
// or the logon's driver error.
int EdbAdminLogon(void);

// Logs on with a session record of its own: 0 and the session, or the driver error
// (501 when no record can be had). Starts the access layer first when it does not run.
int EdbLogon(EdbSession **session, const char *name, const char *password);
// Logs off and frees the record; nothing for a null session.
int EdbLogoff(EdbSession **session);
// 1 when the account can log on with the password, else 0; the attempt's driver
// error is left in dbs_errno.
int EdbLoginIsValid(const char *name, const char *password);
// Formats the statement (1024 bytes), opens the cursor, parses, defines the columns
// and executes; 0 when every step succeeded, else -1 with the last step's error in
// dbs_errno. A statement that does not fit is refused, not cut.
int EdbParseExecSql(EdbCursor *cursor, EdbSession *session, const EdbDefine *defines, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// One row; 110 when there is none (more).
int EdbFetch(EdbCursor *cursor, EdbSession *session);
int EdbClose(EdbCursor *cursor, EdbSession *session);

// A query of any length on the session (edb_query), with the error also in dbs_errno
// and its driver message flushed. EdbQueryOne fetches the first row only: 0, or
// DBS_END_OF_FILE when there is none, or the error.
int EdbQueryRows(EdbSession *session, const std::string &sql, const EdbDefine *defines,
                 const std::function<bool()> &row);
int EdbQueryOne(EdbSession *session, const std::string &sql, const EdbDefine *defines);

// One text column of a query: the value as fetched, cut to its length.
struct EdbTextColumn {
    char value[4096];
    uint16_t length = 0;
    EdbDefine define() { return {&length, EDB_TYPE_TEXT, sizeof value, value}; }
    std::string str() const { return std::string(value, length < sizeof value ? length : sizeof value); }
};

// A libpq connection as the user to the host, port and database of the driver
// environment, within the connect time-out and with the session settings of every
// session: 0, or 510 (313 when a setting timed out) after the lines went into the
// driver message.
int PgLogon(PGconn **connection, const char *user, const char *password);
int PgLogoff(PGconn **connection);
// PQexec within the call time-out; timed_out (may be null) tells whether the call was
// ended for it.
PGresult *PgExec(PGconn *connection, const char *sql, bool *timed_out);

// Whether the account exists: 1 yes, 0 no, -1 when the question could not be asked
// (the driver error in dbs_errno).
int EDB_user_exists(const char *account);
