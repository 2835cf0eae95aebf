// Database creation and removal. Creation makes sure the chosen database exists with
// the ICU root collation, then makes, inside it, the group account that owns the
// application's tables, its role and schema, and the installation user, with their
// grants; every step can run again over what an earlier run made. Removal drops the
// group with everything it owns in the application's database, and its role.
#include "edb_adm.h"
#include "edb_adm_int.h"
#include "edb_dba_util.h"
#include "edb_native.h"
#include "edb_plan.h"
#include "edb_text.h"

#include "adm_plan.h"
#include "dbadm.h"

#include "crypt_verifier.h"

#include "dbs_mesg.h"
#include "dbs_resource.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace edb;

// The chosen database, in lower case as the accounts are: the name that creation,
// the existence check, the reconnection and the resource all use.
std::string edb::chosen_database(bool *readable)
{
    char value[EDB_BUF_SIZE] = "";
    const bool ok = dbadmConfigParamGet(kDatabase, value, nullptr, nullptr, nullptr) == 0;
    if (readable != nullptr)
        *readable = ok;
    return ok ? edb_lower(value) : std::string();
}

// Whether a database name can be carried by the connect string "//host:port/name".
bool edb::connectable_name(const std::string &name)
{
    if (name.empty())
        return false;
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F || std::strchr("/:@?# \"'\\", c) != nullptr)
            return false;
    return true;
}

namespace {

// The owner of the schema of that name, in lower case; empty when there is none or
// the question failed (the error then in dbs_errno).
std::string schema_owner(const std::string &schema)
{
    EdbTextColumn owner;
    const EdbDefine defines[] = {owner.define(), {nullptr, 0, 0, nullptr}};
    const int fetched = EdbQueryOne(edb_module.dba_login,
                                    "SELECT lower(cast(r.rolname as varchar2)) FROM pg_namespace n JOIN pg_roles r "
                                    "ON r.oid = n.nspowner WHERE n.nspname = " +
                                        edb_sql_name(schema.c_str()),
                                    defines);
    return fetched == 0 ? edb_from_server(owner.str().c_str()) : std::string();
}

// Makes sure the account exists and can log on with the document's password. The
// logon is tried only for an account that exists, so that a new installation makes no
// failed logon on the server. An account that exists with another password is a
// failure (its password stays as it is). A new account gets its password only as a
// verifier made here: the server never sees the password. 0, or the driver error.
int ensure_account(const char *name, const char *password)
{
    const int exists = EDB_user_exists(name);
    if (exists < 0)
        return dbs_errno != 0 ? dbs_errno : DBS_ILLEGAL_STATE;
    const std::string account = edb_to_server(edb_lower(name).c_str());
    if (exists > 0) {
        // An account the plan made a step before has the document's password, as the
        // real run's would: there is nobody yet to log on as.
        if (edb_plan_made(account) || EdbLoginIsValid(name, password)) {
            dbadm_plan_line("keep", std::string("account ") + name);
            return 0;
        }
        return dbs_errno != 0 ? dbs_errno : DBS_LOGON_DENIED;
    }
    const std::string verifier = EntdbServerVersion.major >= 10 ? crypt_scram_sha256_verifier(password)
                                                                : crypt_md5_verifier(password, account);
    if (verifier.empty()) {
        // A password of characters whose normalised form is not known here: the
        // server would store another password than the one the account logs on with.
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        std::printf("The password of %s cannot be made into a verifier here\n", name);
        return dbs_errno;
    }
    const std::string identifier = edb_sql_identifier(name);
    const std::string secret = edb_sql_literal(verifier.c_str());
    return edb_exec_sql(edb_module.dba_login, "CREATE USER %s PASSWORD %s", identifier.c_str(), secret.c_str());
}

int group_failure(const char *group)
{
    return report(3, ERR_GROUP, format("Entdb user '%s', dbs_errno = %d\n", group, dbs_errno));
}

int user_failure(const char *user)
{
    return report(3, ERR_USER, format("Entdb user '%s', dbs_errno = %d\n", user, dbs_errno));
}

// Reads an authentication parameter again, the name in lower case.
int read_account(const char *parameter, char *name, char *password)
{
    const int r = dbadmAuthParamGet(parameter, name, password, nullptr);
    const std::string lower = edb_lower(name);
    std::snprintf(name, EDB_BUF_SIZE, "%s", lower.c_str());
    return r;
}

int add_group()
{
    if (read_account(kAutGroup, edb_module.group_name, edb_module.group_pwd) != 0) {
        report(3, ERR_AUTH_READ_GROUP, kAutGroup);
        return 1;
    }
    std::printf("EDB_add_group( %s, %p )\n", edb_module.group_name, static_cast<void *>(edb_module.group_pwd));
    if (EdbAdminLogon() != 0)
        return group_failure(edb_module.group_name);
    if (ensure_account(edb_module.group_name, edb_module.group_pwd) != 0)
        return group_failure(edb_module.group_name);

    const std::string group = edb_sql_identifier(edb_module.group_name);
    char tablespace[EDB_BUF_SIZE] = "";
    if (dbadmConfigParamGet(kTablespace, tablespace, nullptr, nullptr, nullptr) == 0 && *tablespace != '\0') {
        // Neither result decides the outcome, except a lock another session held past
        // the lock time-out: that grant did not happen, and the group would lack it.
        const std::string ts = edb_sql_identifier(tablespace);
        if (edb_exec_sql(edb_module.dba_login, "GRANT CREATE ON TABLESPACE %s TO %s", ts.c_str(), group.c_str()) == DBS_RECORD_LOCKED ||
            edb_exec_sql(edb_module.dba_login, "ALTER USER %s DEFAULT TABLESPACE %s", group.c_str(), ts.c_str()) == DBS_RECORD_LOCKED) {
            report(3, ERR_GROUP,
                   format("Entdb user '%s', dbs_errno = %d\ntablespace %s: %s\n", edb_module.group_name, dbs_errno, tablespace,
                          edb_from_server(edb_last_error().message).c_str()));
            return 1;
        }
    }

    const std::string role_name = std::string("R_") + edb_module.group_name;
    const std::string role = edb_sql_identifier(role_name.c_str());
    int r = edb_exec_sql(edb_module.dba_login, "CREATE ROLE %s", role.c_str());
    if (r != 0 && r != DBS_ROLE_NAME_TAKEN)
        return group_failure(edb_module.group_name);
    r = edb_exec_sql(edb_module.dba_login, "CREATE SCHEMA AUTHORIZATION %s", group.c_str());
    if (r == DBS_USER_NAME_TAKEN) {
        // The schema is there from an earlier run: done when it is the group's.
        if (schema_owner(edb_lower(edb_module.group_name)) != edb_lower(edb_module.group_name)) {
            // The report names the schema that stands in the way, not the owner query.
            dbs_errno = DBS_USER_NAME_TAKEN;
            return group_failure(edb_module.group_name);
        }
        r = 0;
    }
    if (r != 0 && r != DBS_ROLE_NAME_TAKEN)
        return group_failure(edb_module.group_name);
    const int usage = edb_exec_sql(edb_module.dba_login, "GRANT USAGE ON SCHEMA %s TO %s", group.c_str(), role.c_str());
    const int member = edb_exec_sql(edb_module.dba_login, "GRANT %s TO %s", role.c_str(), group.c_str());
    edb_exec_sql(edb_module.dba_login, "COMMIT");
    if (usage != 0 || member != 0) {
        dbs_errno = usage != 0 ? usage : member;
        return group_failure(edb_module.group_name);
    }
    return 0;
}

int add_user()
{
    if (read_account(kAutUser, edb_module.user_name, edb_module.user_pwd) != 0)
        return user_failure(edb_module.user_name);
    std::printf("EDB_add_user( %s, %p, %s )\n", edb_module.user_name, static_cast<void *>(edb_module.user_pwd), edb_module.group_name);
    if (EdbAdminLogon() != 0)
        return user_failure(edb_module.user_name);
    if (ensure_account(edb_module.user_name, edb_module.user_pwd) != 0)
        return user_failure(edb_module.user_name);
    const std::string role_name = std::string("R_") + edb_module.group_name;
    const std::string role = edb_sql_identifier(role_name.c_str());
    const std::string user = edb_sql_identifier(edb_module.user_name);
    const int granted = edb_exec_sql(edb_module.dba_login, "GRANT %s TO %s", role.c_str(), user.c_str());
    edb_exec_sql(edb_module.dba_login, "COMMIT");
    if (granted != 0) {
        dbs_errno = granted;
        return user_failure(edb_module.user_name);
    }
    return 0;
}

} // namespace

namespace {

// Creates the database on an open libpq connection: 0, or 1 with the driver error.
int make_database_on(PGconn *connection, const char *database)
{
    std::printf("EDB_make_database( %s )\n", database);
    std::vector<char> sql(edb_sql_buffer_size());
    const std::string name = edb_sql_identifier(database);
    std::snprintf(sql.data(), sql.size(), "CREATE DATABASE %s TEMPLATE template0 ENCODING 'UTF8' ICU_SHORT_FORM 'LROOT'",
                  name.c_str());
    // Planned, the database is only recorded as made.
    if (int planned = 0; edb_plan_intercept(nullptr, sql.data(), &planned))
        return planned;
    bool timed_out = false;
    PGresult *result = PgExec(connection, sql.data(), &timed_out);
    int r = 0;
    if (PQresultStatus(result) != EDB_PQ_COMMAND_OK) {
        std::printf("EDB_make_database( %s ) failed: %s\n", database,
                    timed_out ? "no answer from the server within the call time-out" : PQresultErrorMessage(result));
        // The report names this failure, not whatever error came before it.
        dbs_errno = timed_out ? DBS_QUERY_TIMEOUT : DBS_GENERAL_SQL_ERROR;
        r = 1;
    }
    PQclear(result);
    return r;
}

// What the catalog says of the database of that name (or of one that differs only in
// case): found false when there is none, or when the question failed.
struct DatabaseRow {
    bool found = false;
    std::string icu, name, encoding, flags;
};

DatabaseRow find_database(PGconn *connection, const std::string &database)
{
    DatabaseRow row;
    const std::string literal = edb_sql_name(database.c_str());
    // The database of exactly that name first, else one that differs only in case.
    const std::string sql = format("SELECT coalesce(lower(cast(daticu as varchar2)), ''), cast(datname as varchar2), "
                                   "pg_encoding_to_char(encoding), CASE WHEN datistemplate THEN 't' ELSE 'f' END || "
                                   "CASE WHEN datallowconn THEN 't' ELSE 'f' END FROM pg_database WHERE lower(datname) = "
                                   "%s ORDER BY datname = %s DESC LIMIT 1",
                                   literal.c_str(), literal.c_str());
    PGresult *result = PgExec(connection, sql.c_str(), nullptr);
    if (PQresultStatus(result) == EDB_PQ_TUPLES_OK && PQntuples(result) == 1)
        row = {true, PQgetvalue(result, 0, 0), PQgetvalue(result, 0, 1), PQgetvalue(result, 0, 2),
               PQgetvalue(result, 0, 3)};
    PQclear(result);
    return row;
}

} // namespace

int EDB_make_database(const char *database)
{
    PGconn *connection = nullptr;
    if (const int r = PgLogon(&connection, edb_module.dba_name, edb_module.dba_pwd); r != 0) {
        std::printf("EDB_make_database( %s )\n", database);
        DBS_FLUSH_MESSAGE();
        return r;
    }
    const int r = make_database_on(connection, database);
    PgLogoff(&connection);
    return r;
}

namespace {

// Every name the installation will give the server, checked before anything is made:
// the server would cut a longer one and so name another object. 0, or the failure
// reported with its reason.
int names_refused(const std::string &database)
{
    if (!connectable_name(database)) {
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        return report(3, ERR_DATABASE_CREATE,
                      format("Can not create database '%s', dbs_errno = %d\n", database.c_str(), dbs_errno));
    }
    char tablespace[EDB_BUF_SIZE] = "";
    dbadmConfigParamGet(kTablespace, tablespace, nullptr, nullptr, nullptr);
    struct Name {
        const char *name;
        size_t limit;
        int code;
        const char *failure;  // the report's text, with the name and the driver error
        const char *reported; // the name the report gives
    };
    const Name names[] = {
        {database.c_str(), EDB_MAX_NAME_BYTES, ERR_DATABASE_CREATE, "Can not create database '%s', dbs_errno = %d\n",
         database.c_str()},
        {edb_module.group_name, EDB_MAX_GROUP_BYTES, ERR_GROUP, "Entdb user '%s', dbs_errno = %d\n", edb_module.group_name},
        {edb_module.user_name, EDB_MAX_NAME_BYTES, ERR_USER, "Entdb user '%s', dbs_errno = %d\n", edb_module.user_name},
        {tablespace, EDB_MAX_NAME_BYTES, ERR_GROUP, "Entdb user '%s', dbs_errno = %d\n", edb_module.group_name},
    };
    for (const Name &n : names) {
        if (n.name == tablespace && *tablespace == '\0')
            continue;  // no tablespace: nothing to grant
        const std::string problem = edb_name_problem(n.name, n.limit);
        if (problem.empty())
            continue;
        dbs_errno = DBS_ILLEGAL_ARGUMENT;
        std::string text = format(n.failure, n.reported, dbs_errno);
        text += format("'%s': %s\n", n.name, problem.c_str());
        return report(3, n.code, text);
    }
    return 0;
}

// What keeps an existing database from being the installation's, or empty when
// nothing does. Creation names it in lower case and reconnects to it.
std::string unusable(const std::string &database, const std::string &catalog_name, const std::string &encoding,
                     bool is_template, bool takes_connections)
{
    if (catalog_name != database)
        return format("its name is '%s' in the catalog; only a name in lower case can be used", catalog_name.c_str());
    if (is_template)
        return "it is a template";
    if (!takes_connections)
        return "it does not allow connections";
    if (encoding != "UTF8")
        return format("its encoding is %s, not UTF8", encoding.c_str());
    return {};
}

} // namespace

int db_DatabaseAdd(int /*set*/)
{
    const std::string database = chosen_database();
    std::printf("EDB_database_exists( %s )\n", database.c_str());
    if (names_refused(database) != 0)
        return 1;

    // The existence check and the creation on the one connection that creation needs;
    // the administrator's session then goes to the chosen database.
    PGconn *connection = nullptr;
    if (PgLogon(&connection, edb_module.dba_name, edb_module.dba_pwd) != 0) {
        std::printf("EDB_make_database( %s )\n", database.c_str());
        DBS_FLUSH_MESSAGE();
        return report(3, ERR_DATABASE_CREATE,
                      format("Can not create database '%s', dbs_errno = %d\n", database.c_str(), dbs_errno));
    }
    const DatabaseRow row = find_database(connection, database);
    if (row.found) {
        std::printf("database exists\n");
        const std::string why = unusable(edb_to_server(database.c_str()), row.name, row.encoding,
                                         row.flags.size() > 0 && row.flags[0] == 't',
                                         row.flags.size() > 1 && row.flags[1] == 't');
        if (!why.empty() || row.icu != "lroot")
            PgLogoff(&connection);
        if (!why.empty())
            return report(3, ERR_DATABASE_CREATE,
                          format("Choosen database '%s' exists, but %s\n", database.c_str(),
                                 edb_from_server(why.c_str()).c_str()));
        if (row.icu != "lroot") {
            std::printf("database exists, but non UCA ( pg_database.daticu = '%s')\n", row.icu.c_str());
            return report(3, ERR_DATABASE_CREATE,
                          format("Choosen database '%s' exists, but has wrong ICU locale\n", database.c_str()));
        }
        std::printf("database exists, UCA OK ( pg_database.daticu = '%s')\n", row.icu.c_str());
        dbadm_plan_line("keep", "database " + database + " (UTF8, ICU root)");
    } else {
        std::printf("does does not exist\n");
        if (make_database_on(connection, database.c_str()) != 0) {
            PgLogoff(&connection);
            return report(3, ERR_DATABASE_CREATE,
                          format("Can not create database '%s', dbs_errno = %d\n", database.c_str(), dbs_errno));
        }
    }
    PgLogoff(&connection);

    // Planned, a database that is only to be made cannot be logged on to: the steps
    // inside it are decided from the administrator's database, as for a new database.
    const bool planned_new = dbadm_planning() && !row.found;
    edb_plan_new_database(planned_new);
    EdbLogoff(&edb_module.dba_login);
    std::printf("Logoff from edb database\n");
    if (!planned_new)
        EDB_UseDatabase(database.c_str());
    std::printf("Reconnect to %s database\n", database.c_str());
    if (const int r = EdbAdminLogon(); r != 0)
        return report(3, ERR_DATABASE_CREATE,
                      format("Can not connect to database '%s', dbs_errno = %d\n", database.c_str(), r));

    if (add_group() != 0 || add_user() != 0)
        return 1;
    return 0;
}
