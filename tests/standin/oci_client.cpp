// The client library bound through dlopen, the test server's settings and the OCI
// helpers of the stand-in tests.
#include "oci_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace standin_test {

// Loads the client library once per process and gives the tests environments, logons and statement
// calls on top of it. settings() reads the server's data from environment variables, api() uses it
// to find the library, and the OciTest methods call through api() with the env_ and err_ that
// SetUp creates. Errors land in the shared err_, so ora(), error_text() and pg_error() belong
// right after the call they ask about. Admin goes around all this with a libpq connection of its
// own and so sees the server's state from another session.
const std::vector<std::string> kBoundNames = {
    "PQsetdbLogin",      "PQfinish",          "PQstatus",           "PQerrorMessage",        "PQexec",
    "PQclear",           "PQresultStatus",    "PQresultErrorMessage", "PQlibVersion",        "PQsocket",
    "PQntuples",         "PQgetvalue",
    "OCIClientVersion",
    "OCIEnvNlsCreate",   "OCITerminate",      "OCIHandleAlloc",     "OCIHandleFree",         "OCIServerAttach",
    "OCIServerDetach",   "OCISessionBegin",   "OCISessionEnd",      "OCIStmtPrepare",        "OCIBindByName",
    "OCIStmtExecute",    "OCIDefineByPos",    "OCIDescriptorAlloc", "OCIDescriptorFree",     "OCIIntervalGetDaySecond",
    "OCIIntervalSetDaySecond", "OCILobRead",  "OCILobWrite",        "OCILobWriteAppend",     "OCILobGetLength",
    "OCILobTrim",        "OCILobAssign",      "OCIStmtFetch",       "OCITransCommit",        "OCITransRollback",
    "OCIErrorGet",       "OCIPGErrorGet",     "OCIBreak",           "OCIServerRelease",      "OCIAttrGet",
    "OCIAttrSet",
};

const Settings &settings()
{
    static const Settings s = [] {
        auto need = [](const char *name) {
            const char *v = std::getenv(name);
            // An empty value counts as missing, so it is reported here by name and not later as a
            // failed connection.
            if (v == nullptr || *v == '\0')
                throw std::runtime_error(std::string(name) +
                                         " is not set: run ./scripts/test, or eval \"$(standin/edb-server env DIR)\"");
            return std::string(v);
        };
        // The order must match the members of Settings: all five are strings, so a swapped pair
        // would still compile.
        return Settings{need("EDB_TEST_HOST"), need("EDB_TEST_PORT"), need("EDB_TEST_USER"), need("EDB_TEST_PASSWORD"),
                        need("EDB_TEST_CLIENT_DIR")};
    }();
    return s;
}

// If loading or binding throws, the static stays uninitialized and the next call tries again.
// After a success the library is never closed, which keeps the function pointers valid until the
// process ends.
const Api &api()
{
    static const Api a = [] {
        Api r;
        const std::string path = settings().client_dir + "/connectors/edb-oci/lib/libedboci.so";
        // RTLD_NOW makes an unresolved function fail here instead of at its first call. RTLD_LOCAL
        // keeps the library's symbols, its PQexec among them, from serving libraries loaded later.
        r.lib = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (r.lib == nullptr)
            throw std::runtime_error("cannot load " + path + ": " + dlerror());
// BIND(PQexec) looks up "PQexec" and stores it in r.PQexec with the type declared in the header.
// The first name not found ends the binding with an exception.
#define BIND(name)                                                                    \
    r.name = reinterpret_cast<decltype(r.name)>(dlsym(r.lib, #name));                 \
    if (r.name == nullptr)                                                            \
        throw std::runtime_error("missing " #name " in " + path);
        OCI_FUNCTIONS(BIND)
        PQ_FUNCTIONS(BIND)
#undef BIND
        return r;
    }();
    return a;
}

// The process id separates test programs running at the same time, the counter the calls within
// one: in process 4711, two calls with "t" give t_4711_1 and t_4711_2.
std::string unique_name(const std::string &prefix)
{
    static int counter = 0;
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter);
}

Admin::Admin(const std::string &database)
{
    const Settings &s = settings();
    const char *keys[] = {"host", "port", "user", "password", "dbname", nullptr};
    const char *values[] = {s.host.c_str(), s.port.c_str(), s.user.c_str(), s.password.c_str(), database.c_str(), nullptr};
    // The two arrays run in parallel and end at the null key. The final 0 turns off expansion of
    // dbname, so a database name is taken literally even if it looks like a connection string.
    conn_ = PQconnectdbParams(keys, values, 0);
    if (PQstatus(conn_) != CONNECTION_OK)
        throw std::runtime_error(std::string("admin connection: ") + PQerrorMessage(conn_));
}

Admin::~Admin() { PQfinish(conn_); }

std::string Admin::value(const std::string &sql)
{
    PGresult *r = PQexec(conn_, sql.c_str());
    std::string out = "<none>";
    if (PQresultStatus(r) != PGRES_TUPLES_OK)
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    else if (PQntuples(r) > 0)
        out = PQgetisnull(r, 0, 0) ? "<null>" : PQgetvalue(r, 0, 0);
    // PQgetvalue points into the result, so the value has to be copied to out before this.
    PQclear(r);
    return out;
}

void Admin::run(const std::string &sql)
{
    PGresult *r = PQexec(conn_, sql.c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK && PQresultStatus(r) != PGRES_TUPLES_OK)
        ADD_FAILURE() << sql << ": " << PQresultErrorMessage(r);
    PQclear(r);
}

std::string env_value(const char *name)
{
    const char *v = std::getenv(name);
    return v ? v : "<unset>";
}

// ASSERT_NO_THROW turns an exception from settings() or api() into a fatal failure that ends SetUp
// with env_ still null, which TearDown checks.
void OciTest::SetUp()
{
    ASSERT_NO_THROW(settings());
    ASSERT_NO_THROW(api());
    ASSERT_EQ(OCI_SUCCESS, api().OCIEnvNlsCreate(&env_, OCI_DEFAULT, nullptr, nullptr, nullptr, nullptr, 0, nullptr,
                                                 EDB_CHARSET_UTF8, EDB_NCHARSET_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&err_), OCI_HTYPE_ERROR, 0, nullptr));
}

void OciTest::TearDown()
{
    if (env_ != nullptr) {
        // Freed before the environment, which would take the error handle with it and leave err_
        // dangling.
        api().OCIHandleFree(err_, OCI_HTYPE_ERROR);
        api().OCIHandleFree(env_, OCI_HTYPE_ENV);
        api().OCITerminate(OCI_DEFAULT);
    }
}

// Each step runs only while rc is OCI_SUCCESS, so the first failure decides the result. Handles
// allocated up to then stay in l, and the caller has to pass it to logoff even after a failed
// logon.
sword OciTest::logon(Logon &l, const std::string &user, const std::string &password, const std::string &connect)
{
    const Api &a = api();
    sword rc = a.OCIHandleAlloc(env_, reinterpret_cast<void **>(&l.svc), OCI_HTYPE_SVCCTX, 0, nullptr);
    if (rc == OCI_SUCCESS)
        rc = a.OCIHandleAlloc(env_, reinterpret_cast<void **>(&l.ses), OCI_HTYPE_SESSION, 0, nullptr);
    if (rc == OCI_SUCCESS)
        rc = a.OCIHandleAlloc(env_, reinterpret_cast<void **>(&l.srv), OCI_HTYPE_SERVER, 0, nullptr);
    if (rc == OCI_SUCCESS)
        rc = a.OCIAttrSet(l.ses, OCI_HTYPE_SESSION, const_cast<char *>(user.data()), static_cast<ub4>(user.size()),
                          OCI_ATTR_USERNAME, err_);
    if (rc == OCI_SUCCESS)
        rc = a.OCIAttrSet(l.ses, OCI_HTYPE_SESSION, const_cast<char *>(password.data()),
                          static_cast<ub4>(password.size()), OCI_ATTR_PASSWORD, err_);
    if (rc == OCI_SUCCESS)
        rc = a.OCIAttrSet(l.svc, OCI_HTYPE_SVCCTX, l.srv, 0, OCI_ATTR_SERVER, err_);
    if (rc == OCI_SUCCESS)
        rc = a.OCIServerAttach(l.srv, err_, reinterpret_cast<const OraText *>(connect.data()),
                               static_cast<sb4>(connect.size()), OCI_DEFAULT);
    // Keeps the session begin's own status while rc steers the remaining steps. With a warning,
    // begun stays 1 and rc becomes 0, so both attributes are still set and 1 is returned; if one
    // of them fails, its status is returned instead.
    sword begun = OCI_SUCCESS;
    if (rc == OCI_SUCCESS) {
        rc = begun = a.OCISessionBegin(l.svc, err_, l.ses, OCI_CRED_RDBMS, OCI_DEFAULT);
        if (rc == OCI_SUCCESS_WITH_INFO) // a warning: the session is begun
            rc = OCI_SUCCESS;
    }
    if (rc == OCI_SUCCESS)
        rc = a.OCIAttrSet(l.svc, OCI_HTYPE_SVCCTX, l.ses, 0, OCI_ATTR_SESSION, err_);
    if (rc == OCI_SUCCESS) {
        ub1 on = EDB_SERVER_FLAG_ON;
        rc = a.OCIAttrSet(l.srv, OCI_HTYPE_SERVER, &on, 0, EDB_ATTR_SERVER_FLAG, err_);
    }
    return rc == OCI_SUCCESS ? begun : rc;
}

sword OciTest::logon_admin(Logon &l, const std::string &database)
{
    const Settings &s = settings();
    return logon(l, s.user, s.password, s.connect_string(database));
}

void OciTest::logoff(Logon &l)
{
    // Also covers a fixture whose SetUp failed early: api() is not reached, which could throw
    // again during TearDown.
    if (l.svc == nullptr && l.ses == nullptr && l.srv == nullptr)
        return;
    const Api &a = api();
    if (l.svc != nullptr) {
        // Statuses are ignored because a refused logon has no session to end. The session goes
        // first, as it needs the server connection that the next call closes.
        a.OCISessionEnd(l.svc, err_, l.ses, OCI_DEFAULT);
        a.OCIServerDetach(l.srv, err_, OCI_DEFAULT);
    }
    if (l.ses)
        a.OCIHandleFree(l.ses, OCI_HTYPE_SESSION);
    if (l.srv)
        a.OCIHandleFree(l.srv, OCI_HTYPE_SERVER);
    if (l.svc)
        a.OCIHandleFree(l.svc, OCI_HTYPE_SVCCTX);
    // Clears the freed pointers, so a second logoff returns at once and l can be used for a new
    // logon.
    l = Logon{};
}

int OciTest::ora()
{
    // Stays -1 if OCIErrorGet writes no code, which no expected error number matches.
    sb4 code = -1;
    OraText text[512];
    api().OCIErrorGet(err_, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
    return code;
}

std::string OciTest::error_text()
{
    sb4 code = -1;
    OraText text[512] = {};
    api().OCIErrorGet(err_, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR);
    return reinterpret_cast<char *>(text);
}

sword OciTest::pg_error(std::string &sqlstate, std::string &message)
{
    // state has room for the five characters of an SQLSTATE, such as 42P01, and the terminator.
    // Zeroed buffers yield empty strings when nothing is written.
    OraText state[6] = {}, msg[1024] = {};
    const sword rc = api().OCIPGErrorGet(err_, 1, state, sizeof state, msg, sizeof msg, OCI_HTYPE_ERROR);
    sqlstate = reinterpret_cast<char *>(state);
    message = reinterpret_cast<char *>(msg);
    return rc;
}

OCIStmt *OciTest::new_stmt()
{
    OCIStmt *st = nullptr;
    // EXPECT and not ASSERT, because ASSERT can return only from a void function.
    EXPECT_EQ(OCI_SUCCESS, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr));
    return st;
}

void OciTest::free_stmt(OCIStmt *&st)
{
    EXPECT_EQ(OCI_SUCCESS, api().OCIHandleFree(st, OCI_HTYPE_STMT));
    st = nullptr;
}

// A failing prepare or execute is returned and not reported, since many tests expect it; the
// details are in err_ for ora() and the others.
sword OciTest::exec(OCISvcCtx *svc, const std::string &sql)
{
    OCIStmt *st = new_stmt();
    sword rc = api().OCIStmtPrepare(st, err_, reinterpret_cast<const OraText *>(sql.data()),
                                    static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    if (rc == OCI_SUCCESS)
        rc = api().OCIStmtExecute(svc, st, err_, 1, 0, nullptr, nullptr, OCI_DEFAULT);
    // Freeing leaves the error handle as the execution left it.
    api().OCIHandleFree(st, OCI_HTYPE_STMT);
    return rc;
}

std::vector<std::string> OciTest::column(OCISvcCtx *svc, const std::string &sql)
{
    const Api &a = api();
    std::vector<std::string> rows;
    OCIStmt *st = new_stmt();
    char buf[1024];
    sb2 ind = 0;
    EXPECT_EQ(OCI_SUCCESS, a.OCIStmtPrepare(st, err_, reinterpret_cast<const OraText *>(sql.data()),
                                            static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT));
    // The library keeps the addresses of buf and ind, and each fetch overwrites them, so both must
    // outlive the loop and every row is copied out.
    EXPECT_EQ(OCI_SUCCESS, a.OCIDefineByPos(st, nullptr, err_, 1, buf, sizeof buf, SQLT_STR, &ind, nullptr, nullptr,
                                            OCI_DEFAULT));
    // With 0 iterations the execute fetches nothing, and the first fetch of the loop gets the
    // first row. Two rows give the statuses 0, 0 and 100, and two entries.
    sword rc = a.OCIStmtExecute(svc, st, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT);
    EXPECT_EQ(OCI_SUCCESS, rc) << sql << ": " << error_text();
    while (rc == OCI_SUCCESS) {
        rc = a.OCIStmtFetch(st, err_, 1, OCI_FETCH_NEXT, OCI_DEFAULT);
        // The indicator decides before buf is looked at, as a null need not overwrite the text of
        // the row before.
        if (rc == OCI_SUCCESS)
            rows.push_back(ind == -1 ? "<null>" : buf);
    }
    EXPECT_EQ(OCI_NO_DATA, rc) << sql << ": " << error_text();
    free_stmt(st);
    return rows;
}

void LoggedOnTest::SetUp()
{
    OciTest::SetUp();
    // A failed ASSERT in the base SetUp returns only from that function; without this check the
    // logon would go ahead without an environment.
    if (HasFatalFailure())
        return;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l_)) << error_text();
}

void LoggedOnTest::TearDown()
{
    // Comes before the base TearDown, which frees the err_ and env_ that logoff depends on.
    logoff(l_);
    OciTest::TearDown();
}

} // namespace standin_test
