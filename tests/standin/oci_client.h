// The client library bound the way the product binds it: dlopen of libedboci.so from
// the client tree, every function looked up by name. Plus the test server's settings,
// a direct libpq connection for checking the server's state, and OCI helpers.
#pragma once

#include "child_process.h"
#include "edboci.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <string>
#include <vector>

namespace standin_test {

#define OCI_FUNCTIONS(X)                                                                                    \
    X(OCIClientVersion) X(OCIEnvNlsCreate) X(OCITerminate) X(OCIHandleAlloc) X(OCIHandleFree)               \
    X(OCIServerAttach) X(OCIServerDetach) X(OCISessionBegin) X(OCISessionEnd) X(OCIStmtPrepare)             \
    X(OCIBindByName) X(OCIStmtExecute) X(OCIDefineByPos) X(OCIDescriptorAlloc) X(OCIDescriptorFree)         \
    X(OCIIntervalGetDaySecond) X(OCIIntervalSetDaySecond) X(OCILobRead) X(OCILobWrite) X(OCILobWriteAppend) \
    X(OCILobGetLength) X(OCILobTrim) X(OCILobAssign) X(OCIStmtFetch) X(OCITransCommit) X(OCITransRollback)  \
    X(OCIErrorGet) X(OCIPGErrorGet) X(OCIBreak) X(OCIServerRelease) X(OCIAttrGet) X(OCIAttrSet)

#define PQ_FUNCTIONS(X)                                                                                     \
    X(PQsetdbLogin) X(PQfinish) X(PQstatus) X(PQerrorMessage) X(PQexec) X(PQclear) X(PQresultStatus)        \
    X(PQresultErrorMessage) X(PQlibVersion) X(PQsocket) X(PQntuples) X(PQgetvalue)

// The 44 names the product binds, in its order.
extern const std::vector<std::string> kBoundNames;

struct Api {
    void *lib = nullptr;
#define DECLARE(name) decltype(&::name) name = nullptr;
    OCI_FUNCTIONS(DECLARE)
    PQ_FUNCTIONS(DECLARE)
#undef DECLARE
};

// The library of the client tree named by EDB_TEST_CLIENT_DIR, bound once per process.
const Api &api();

struct Settings {
    std::string host, port, user, password, client_dir;
    std::string connect_string(const std::string &database = "edb") const { return "//" + host + ":" + port + "/" + database; }
};
// The server's settings from the environment; a missing one fails the test.
const Settings &settings();

// A name unique to this test process, for accounts and databases it creates.
std::string unique_name(const std::string &prefix);

// A direct libpq connection (not through the stand-in) as the superuser.
class Admin {
public:
    explicit Admin(const std::string &database = "edb");
    ~Admin();
    Admin(const Admin &) = delete;
    Admin &operator=(const Admin &) = delete;
    // The first column of the first row ("<null>" for null, "<none>" without rows);
    // a failing query fails the test.
    std::string value(const std::string &sql);
    void run(const std::string &sql);
    PGconn *conn() { return conn_; }

private:
    PGconn *conn_ = nullptr;
};

// Test switches of the library are set for the life of an object (child_process.h).
using dbadm_test::ScopedEnv;

// The variable's value, "<unset>" when it is not set.
std::string env_value(const char *name);

struct Logon {
    OCISvcCtx *svc = nullptr;
    OCIServer *srv = nullptr;
    OCISession *ses = nullptr;
};

// An environment and error handle, with the calls the access layer makes.
class OciTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Logs on as the access layer does; returns the failing call's status, else
    // the session begin's (1 when it came with a warning).
    sword logon(Logon &l, const std::string &user, const std::string &password, const std::string &connect);
    sword logon_admin(Logon &l, const std::string &database = "edb");
    void logoff(Logon &l);

    // The recorded error: ORA number, text, SQLSTATE and server message.
    int ora();
    std::string error_text();
    // OCIPGErrorGet's status, SQLSTATE and message.
    sword pg_error(std::string &sqlstate, std::string &message);

    // Prepares and executes one statement with 1 iteration (0 for queries).
    sword exec(OCISvcCtx *svc, const std::string &sql);
    // Every row's first column as text ("<null>" for null); the fetch status
    // sequence must end with 100.
    std::vector<std::string> column(OCISvcCtx *svc, const std::string &sql);

    OCIStmt *new_stmt();
    void free_stmt(OCIStmt *&st);

    OCIEnv *env_ = nullptr;
    OCIError *err_ = nullptr;
};

// An OciTest logged on as the superuser to the database edb.
class LoggedOnTest : public OciTest {
protected:
    void SetUp() override;
    void TearDown() override;
    Logon l_;
};

} // namespace standin_test
