// The client environment of the process and the sessions on it. A logon attaches to
// the server, checks the client and server versions, begins the session and puts
// it into the state the rest of the system expects: UTC, UTF-8, standard string
// literals, the lock time-out and the site's own setting. A logon that fails leaves
// nothing open and its driver message in the log.
#include "edb_native.h"
#include "edb_native_int.h"

#include "edb_common.h"
#include "edb_text.h"

#include "dbs_mesg.h"
#include "dbs_server.h"

#include "al_alloc.h"
#include "kelmode.h"

#include <climits>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

EdbLayer edb_layer;
EdbServerVersion &EntdbServerVersion = edb_layer.server_version;

EdbOciEnv *edb_oci_env(void)
{
    return dbs_server != nullptr ? static_cast<EdbOciEnv *>(dbs_server->driver) : nullptr;
}

OCIError *edb_errhp(void)
{
    EdbOciEnv *env = edb_oci_env();
    return env != nullptr ? env->errhp : nullptr;
}

OCIEnv *edb_envhp(void)
{
    EdbOciEnv *env = edb_oci_env();
    return env != nullptr ? env->envhp : nullptr;
}

namespace {

constexpr ub1 kEmptyStringsNull = EDB_EMPTY_STRINGS_NULL;

// The handles of a logon in progress. Unless the logon keeps them, leaving gives them
// all back: the session is ended when it was begun, the server detached when it was
// attached, the handles freed, and the caller's record logged off.
class LogonGuard {
public:
    explicit LogonGuard(EdbSession *record) : record_(record) {}
    ~LogonGuard()
    {
        if (kept_)
            return;
        if (begun)
            OCISessionEnd(svc, edb_errhp(), session, OCI_DEFAULT);
        if (attached)
            OCIServerDetach(server, edb_errhp(), OCI_DEFAULT);
        if (server != nullptr)
            OCIHandleFree(server, OCI_HTYPE_SERVER);
        if (session != nullptr)
            OCIHandleFree(session, OCI_HTYPE_SESSION);
        if (svc != nullptr)
            OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
        record_->svchp = nullptr;
        record_->open_cursors = 0;
    }
    LogonGuard(const LogonGuard &) = delete;
    LogonGuard &operator=(const LogonGuard &) = delete;
    void keep() { kept_ = true; }

    OCISvcCtx *svc = nullptr;
    OCISession *session = nullptr;
    OCIServer *server = nullptr;
    bool attached = false;
    bool begun = false;

private:
    EdbSession *record_;
    bool kept_ = false;
};

// The end of a failed logon: the number in dbs_errno, its driver message in the log.
int logon_failed(int number)
{
    // Some callers arrive with a message already flushed, or with none at all, so the flush
    // depends on one being pending.
    dbs_errno = number;
    if (dbs_message_generated())
        DBS_FLUSH_MESSAGE();
    return number;
}

// Any 9.5 client passes, and 10.0 from update 2 on: 10.0.1 is refused and 10.0.2 accepted, while
// 9.6 and 11.0 are both refused.
bool client_supported(const OciClientVersion &v)
{
    return (v.major == 9 && v.minor == 5) || (v.major == 10 && v.minor == 0 && v.update >= 2);
}

// The lock time-out in milliseconds, held within what an integer setting takes.
int lock_timeout_ms(double seconds)
{
    // The comparison is made in double, before the cast, because converting an out-of-range double
    // to int is undefined. 2.5 seconds gives 2500; 3000000 seconds would be 3000000000 and is held
    // at 2147483647.
    const double ms = seconds * 1000;
    return ms >= static_cast<double>(INT_MAX) ? INT_MAX : static_cast<int>(ms);
}

// Statements that put a new session into the expected state; the first failure ends
// the logon.
int session_settings(EdbSession *session)
{
    for (const std::string &statement : edb_session_statements()) {
        if (const int r = edb_exec_sql(session, "%s", statement.c_str()); r != 0)
            return r;
    }
    return 0;
}

// Reads the server's version; a server too old is refused unless every version is
// accepted. 0, or 402.
int check_server_version(OCIServer *server)
{
    OraText text[256] = "";
    ub4 packed = 0;
    if (OCIServerRelease(server, edb_errhp(), text, sizeof text, OCI_HTYPE_SERVER, &packed) != OCI_SUCCESS)
        packed = 0;
    EntdbServerVersion = {static_cast<int>(EDB_VERSION_MAJOR(packed)), static_cast<int>(EDB_VERSION_MINOR(packed)),
                          static_cast<int>(EDB_VERSION_UPDATE(packed)),
                          static_cast<int>(EDB_VERSION_PORT_RELEASE(packed)),
                          static_cast<int>(EDB_VERSION_PORT_UPDATE(packed))};
    const EdbServerVersion &v = EntdbServerVersion;
    if (v.major > 9 || (v.major == 9 && v.minor > 4))
        return 0;
    dbs_errno = DBS_CONFIGURATION;
    DBS_NEW_MESSAGE("Configuration");
    dbs_mesg("Support for EnterpriseDB %d.%d has been withdrawn\n", v.major, v.minor);
    DBS_FLUSH_MESSAGE();
    if (edb_settings._edb_accept_all_versions != 0) {
        dbs_errno = DBS_OK;
        return 0;
    }
    return DBS_CONFIGURATION;
}

} // namespace

unsigned edb_call_timeout_ms(void)
{
    const long long ms = edb_settings.edb_call_timeout > 0 ? 1000LL * edb_settings.edb_call_timeout : 0;
    return ms > 0xFFFFFFFFLL ? 0xFFFFFFFFu : static_cast<unsigned>(ms);
}

std::vector<std::string> edb_session_statements(void)
{
    char text[64];
    std::vector<std::string> out{"ALTER SESSION SET timezone = UTC", "ALTER SESSION SET client_encoding = utf8",
                                 // Passwords and names go into statements as standard
                                 // string literals, whose meaning must not depend on the
                                 // server's configuration.
                                 "ALTER SESSION SET standard_conforming_strings = on"};
    if (edb_settings.edb_lock_timeout > 0) {
        std::snprintf(text, sizeof text, "ALTER SESSION SET lock_timeout = %d", lock_timeout_ms(edb_settings.edb_lock_timeout));
        out.emplace_back(text);
    }
    if (EntdbServerVersion.major > 9)
        out.emplace_back("ALTER SESSION SET edb_early_lock_release = on");
    if (edb_settings.edb_alter_session != nullptr && *edb_settings.edb_alter_session != '\0')
        out.push_back(std::string("ALTER SESSION ") + edb_settings.edb_alter_session);
    return out;
}

int edb_initialize(EdbOciEnv *env)
{
    const ub2 charset = KelGetMode() == KEL_MODE_UNICODE ? EDB_CHARSET_UTF8 : EDB_CHARSET_DEFAULT;
    if (OCIEnvNlsCreate(&env->envhp, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr, charset,
                        EDB_NCHARSET_DEFAULT) != OCI_SUCCESS) {
        env->envhp = nullptr;
        if (dbs_errno != 0)
            return -1;
        dbs_errno = DBS_DATABASE_NOT_ON;
        DBS_NEW_MESSAGE("Oracle initialization");
        dbs_mesg("\nInitialization of the Oracle client libraries failed.");
        DBS_FLUSH_MESSAGE();
        return -1;
    }
    OCIHandleAlloc(env->envhp, reinterpret_cast<void **>(&env->errhp), OCI_HTYPE_ERROR, 0, nullptr);
    if (env->envhp == nullptr || env->errhp == nullptr) {
        edb_finalize(env);
        return -1;
    }
    ub1 mode = kEmptyStringsNull;
    if (OCIAttrSet(env->envhp, OCI_HTYPE_ENV, &mode, 0, EDB_ATTR_EMPTY_STRINGS, env->errhp) != OCI_SUCCESS) {
        dbs_errno = DBS_CONFIGURATION;
        DBS_NEW_MESSAGE("Configuration");
        dbs_mesg("\nEnterpriseDB Client does not support EDB_EMPTY_STRINGS_NULL attribute");
        dbs_mesg("\nRequires edb-oci connector version 9.4.0.42 or later");
        DBS_FLUSH_MESSAGE();
        return DBS_CONFIGURATION;
    }
    return 0;
}

// Also called by edb_initialize on a half-built environment, hence the null tests. The error
// handle goes first because freeing an environment handle releases the handles allocated under it.
int edb_finalize(EdbOciEnv *env)
{
    if (env->errhp != nullptr)
        OCIHandleFree(env->errhp, OCI_HTYPE_ERROR);
    if (env->envhp != nullptr)
        OCIHandleFree(env->envhp, OCI_HTYPE_ENV);
    env->errhp = nullptr;
    env->envhp = nullptr;
    OCITerminate(OCI_DEFAULT);
    return 0;
}

int edb_logon(const char *user, const char *password, EdbSession *session)
{
    EdbOciEnv *env = edb_oci_env();
    if (env == nullptr || env->envhp == nullptr) {
        dbs_errno = DBS_NOT_LOGGED_ON;
        DBS_NEW_MESSAGE("Configuration");
        dbs_mesg("\nThe EnterpriseDB access layer is not initialised.");
        return logon_failed(DBS_NOT_LOGGED_ON);
    }
    // The database's name goes to the server in UTF-8, as every name does.
    const std::string database = edb_to_server(or_empty(edb_settings.pgdatabase));
    char connect[2048];
    std::snprintf(connect, sizeof connect, "//%s:%s/%s", or_empty(edb_settings.pghost),
                  or_empty(edb_settings.pgport), database.c_str());

    // The account's name goes to the server in UTF-8, as every name does; the
    // password as the bytes it is.
    const std::string name = edb_to_server(or_empty(user));
    const std::string secret = or_empty(password);
    // Every failure below leaves through the guard; a failure that the mapping gives
    // no number for is the database not being on.
    LogonGuard h(session);
    auto failed = [&](int mapped) { return logon_failed(mapped != 0 ? mapped : DBS_DATABASE_NOT_ON); };
    bool ok = OCIHandleAlloc(env->envhp, reinterpret_cast<void **>(&h.svc), OCI_HTYPE_SVCCTX, 0, nullptr) ==
                  OCI_SUCCESS &&
              OCIHandleAlloc(env->envhp, reinterpret_cast<void **>(&h.session), OCI_HTYPE_SESSION, 0, nullptr) ==
                  OCI_SUCCESS &&
              OCIHandleAlloc(env->envhp, reinterpret_cast<void **>(&h.server), OCI_HTYPE_SERVER, 0, nullptr) ==
                  OCI_SUCCESS;
    session->svchp = h.svc;
    ok = ok &&
         OCIAttrSet(h.session, OCI_HTYPE_SESSION, const_cast<char *>(name.c_str()), static_cast<ub4>(name.size()),
                    OCI_ATTR_USERNAME, env->errhp) == OCI_SUCCESS &&
         OCIAttrSet(h.session, OCI_HTYPE_SESSION, const_cast<char *>(secret.c_str()), static_cast<ub4>(secret.size()),
                    OCI_ATTR_PASSWORD, env->errhp) == OCI_SUCCESS &&
         OCIAttrSet(h.svc, OCI_HTYPE_SVCCTX, h.server, 0, OCI_ATTR_SERVER, env->errhp) == OCI_SUCCESS;
    if (!ok)
        return failed(edb_error_handle(EDB_OP_LOGON, session));

    // A server that does not answer ends the logon after the connect time-out. A
    // client without the attribute keeps its own.
    ub4 connect_timeout = edb_settings.edb_connect_timeout > 0 ? static_cast<ub4>(edb_settings.edb_connect_timeout) : 0;
    OCIAttrSet(h.server, OCI_HTYPE_SERVER, &connect_timeout, 0, EDB_ATTR_CONNECT_TIMEOUT, env->errhp);
    sword status = OCIServerAttach(h.server, env->errhp, reinterpret_cast<const OraText *>(connect),
                                   static_cast<sb4>(std::strlen(connect)), OCI_DEFAULT);
    const bool no_host = edb_settings.pghost == nullptr || *edb_settings.pghost == '\0';
    if (status != OCI_SUCCESS && no_host && oci_client_version.major == 9 && oci_client_version.patch <= 10) {
        std::snprintf(connect, sizeof connect, "//localhost:%s/%s", or_empty(edb_settings.pgport),
                      database.c_str());
        status = OCIServerAttach(h.server, env->errhp, reinterpret_cast<const OraText *>(connect),
                                 static_cast<sb4>(std::strlen(connect)), OCI_DEFAULT);
    }
    // Through the mapping, so that an unreachable server reads as one, with the
    // connection settings.
    if (status != OCI_SUCCESS)
        return failed(edb_error_handle(EDB_OP_LOGON, session));
    h.attached = true;

    if (!client_supported(oci_client_version)) {
        dbs_errno = DBS_CONFIGURATION;
        DBS_NEW_MESSAGE("Configuration");
        dbs_mesg("EnterpriseDB Client %d.%d.%d.%d not supported.\n", oci_client_version.major,
                 oci_client_version.minor, oci_client_version.update, oci_client_version.patch);
        DBS_FLUSH_MESSAGE();
        if (edb_settings._edb_accept_all_versions == 0)
            return DBS_CONFIGURATION;
        dbs_errno = DBS_OK;
    }

    status = OCISessionBegin(h.svc, env->errhp, h.session, OCI_CRED_RDBMS, OCI_DEFAULT);
    if (status != OCI_SUCCESS) {
        // A warning (the password expires soon) maps to 0 and lets the logon go on.
        if (const int r = edb_error_handle(EDB_OP_LOGON, session); r != 0)
            return logon_failed(r);
    }
    h.begun = true;
    if (OCIAttrSet(h.svc, OCI_HTYPE_SVCCTX, h.session, 0, OCI_ATTR_SESSION, env->errhp) != OCI_SUCCESS)
        return failed(edb_error_handle(EDB_OP_LOGON, session));
    // No call waits for the server longer than the call time-out.
    ub4 call_timeout = edb_call_timeout_ms();
    OCIAttrSet(h.svc, OCI_HTYPE_SVCCTX, &call_timeout, 0, OCI_ATTR_CALL_TIMEOUT, env->errhp);
    ub1 on = EDB_SERVER_FLAG_ON;
    if (OCIAttrSet(h.server, OCI_HTYPE_SERVER, &on, 0, EDB_ATTR_SERVER_FLAG, env->errhp) != OCI_SUCCESS)
        return failed(edb_error_handle(EDB_OP_LOGON, session));
    // The version is read at every logon, so a refused server is refused each time.
    if (check_server_version(h.server) != 0)
        return DBS_CONFIGURATION;
    // A session without its settings is not handed out.
    if (const int r = session_settings(session); r != 0)
        return logon_failed(r);
    h.keep();
    return 0;
}

int edb_logoff(EdbSession *session)
{
    // Ending the session commits: held appends go first. When they cannot be written
    // the transaction is rolled back instead, so that no value is committed without
    // bytes its appends were answered for, and the log-off fails with their error.
    int held = 0;
    if (session->svchp != nullptr) {
        held = edb_flush_appends(session);
        if (held != 0) {
            if (dbs_message_generated())
                DBS_FLUSH_MESSAGE();
            OCITransRollback(session->svchp, edb_errhp(), OCI_DEFAULT);
        }
    }
    edb_discard_appends(session);
    OCISvcCtx *svc = session->svchp;
    session->svchp = nullptr;
    if (svc == nullptr)
        return 0;
    OCISession *user = nullptr;
    OCIServer *server = nullptr;
    OCIAttrGet(svc, OCI_HTYPE_SVCCTX, &user, nullptr, OCI_ATTR_SESSION, edb_errhp());
    OCIAttrGet(svc, OCI_HTYPE_SVCCTX, &server, nullptr, OCI_ATTR_SERVER, edb_errhp());
    OCISessionEnd(svc, edb_errhp(), user, OCI_DEFAULT);
    OCIServerDetach(server, edb_errhp(), OCI_DEFAULT);
    if (user != nullptr)
        OCIHandleFree(user, OCI_HTYPE_SESSION);
    if (server != nullptr)
        OCIHandleFree(server, OCI_HTYPE_SERVER);
    OCIHandleFree(svc, OCI_HTYPE_SVCCTX);
    session->open_cursors = 0;
    return held;
}

int edb_server_has_halvo_features(EdbSession *session)
{
    // The setting that marks the feature has a different name on major version 9 than on the
    // others.
    const char *sql = EntdbServerVersion.major == 9
                          ? "select 1 from pg_settings where name = 'edb_enable_shared_plan_cache'"
                          : "select 1 from pg_settings where name = 'edb_sharedplancache.enable'";
    int32_t one = 0;
    // Only the presence of a row counts, not its value. A missing setting gives 110 and any other
    // error its own number; both read as 0, and the number stays in dbs_errno for the caller.
    dbs_errno = edb_select_one(session, sql, &one, sizeof one, EDB_TYPE_INTEGER, nullptr);
    return dbs_errno == 0 ? 1 : 0;
}

bool edb_server_needs_feature_test(const EdbServerVersion &v)
{
    return v.major > 9 || (v.major == 9 && v.minor <= 5);
}

int edb_session_name(EdbSession *session, const char *name)
{
    if (session->svchp == nullptr)
        return 0;
    OCISession *user = nullptr;
    OCIAttrGet(session->svchp, OCI_HTYPE_SVCCTX, &user, nullptr, OCI_ATTR_SESSION, edb_errhp());
    char text[OCI_MODULE_MAXLEN] = "";
    if (name != nullptr && *name != '\0') {
        // The time is formatted at most once a second.
        const time_t now = time(nullptr);
        if (now != edb_layer.name_time_second) {
            struct tm local {};
            localtime_r(&now, &local);
            std::strftime(edb_layer.name_time, sizeof edb_layer.name_time, "%b %d %H:%M:%S", &local);
            edb_layer.name_time_second = now;
        }
        std::snprintf(text, sizeof text, "%-15s %s", name, edb_layer.name_time);
    }
    OCIAttrSet(user, OCI_HTYPE_SESSION, text, static_cast<ub4>(std::strlen(text)), OCI_ATTR_MODULE, edb_errhp());
    return 0;
}

int edb_get_owner_session(EdbSession **session)
{
    EdbOciEnv *env = edb_oci_env();
    if (env == nullptr)
        return -1;
    if (env->owner == nullptr) {
        auto *record = static_cast<EdbSession *>(
            mal_allocater_c(50, sizeof(EdbSession), MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE | MAL_ZERO, 0));
        if (record == nullptr) {
            dbs_errno = DBS_MEMORY;
            return -1;
        }
        const char *group = or_empty(dbs_server->group_user);
        const int r = edb_logon(group, or_empty(dbs_server->group_password), record);
        if (r != 0) {
            mal_free(record);
            dbs_mesg("\nLogon failed; database (group)user %s; errno %d", group, r);
            DBS_FLUSH_MESSAGE();
            return -1;
        }
        edb_session_name(record, "group sess");
        env->owner = record;
    }
    *session = env->owner;
    return 0;
}
