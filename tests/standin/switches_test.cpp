// The test switches that make the client answer as a server does in conditions the
// stand-in server never reaches: a password about to expire, an error raised inside
// recursive SQL, the limit of open cursors. Each fires as often as its count says.
#include "oci_client.h"

#include <string>

namespace standin_test {
namespace {

constexpr const char *kPasswordExpiry = "EDB_STANDIN_PASSWORD_EXPIRY";
constexpr const char *kRecursiveError = "EDB_STANDIN_RECURSIVE_ERROR";
constexpr const char *kOpenCursors = "EDB_STANDIN_OPEN_CURSORS_EXCEEDED";

using Switches = OciTest;
using StatementSwitches = LoggedOnTest;

TEST_F(Switches, PasswordExpiryWarnsOnTheNextSessionBegins)
{
    ScopedEnv sw(kPasswordExpiry, "2");
    // A refused logon is no session begin: the count stays.
    Logon refused;
    EXPECT_EQ(OCI_ERROR, logon(refused, settings().user, "not-the-password", settings().connect_string()));
    EXPECT_EQ(1017, ora());
    logoff(refused);
    EXPECT_EQ("2", env_value(kPasswordExpiry));

    for (const char *left : {"1", "<unset>"}) {
        Logon l;
        ASSERT_EQ(OCI_SUCCESS_WITH_INFO, logon_admin(l));
        EXPECT_EQ(28002, ora());
        EXPECT_EQ("ORA-28002: the password will expire within 7 days", error_text());
        std::string state, message;
        EXPECT_EQ(OCI_NO_DATA, pg_error(state, message));
        EXPECT_EQ(left, env_value(kPasswordExpiry));
        // The session is begun all the same: the server has it.
        const std::vector<std::string> pid = column(l.svc, "SELECT pg_backend_pid()");
        ASSERT_EQ(1u, pid.size());
        EXPECT_EQ(settings().user, Admin().value("SELECT usename FROM pg_stat_activity WHERE pid = " + pid[0]));
        logoff(l);
    }

    Logon after;
    EXPECT_EQ(OCI_SUCCESS, logon_admin(after)) << error_text();
    logoff(after);
}

TEST_F(Switches, MalformedCountsAreIgnored)
{
    for (const char *value : {"x", "-1", "1x", "0"}) {
        ScopedEnv sw(kPasswordExpiry, value);
        Logon l;
        EXPECT_EQ(OCI_SUCCESS, logon_admin(l)) << value;
        EXPECT_EQ(value, env_value(kPasswordExpiry));
        logoff(l);
    }
}

TEST_F(StatementSwitches, RecursiveErrorWrapsTheNextRejectedStatement)
{
    ScopedEnv sw(kRecursiveError, "1");
    // Statements that succeed, and failures of the client's own, leave the switch.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "SELECT 1")) << error_text();
    OCIStmt *st = new_stmt();
    const std::string unbound = "SELECT :1";
    ASSERT_EQ(OCI_SUCCESS, api().OCIStmtPrepare(st, err_, reinterpret_cast<const OraText *>(unbound.data()),
                                                static_cast<ub4>(unbound.size()), OCI_NTV_SYNTAX, OCI_DEFAULT));
    EXPECT_EQ(OCI_ERROR, api().OCIStmtExecute(l_.svc, st, err_, 0, 0, nullptr, nullptr, OCI_DEFAULT));
    EXPECT_EQ(1008, ora());
    free_stmt(st);
    EXPECT_EQ("1", env_value(kRecursiveError));

    ASSERT_EQ(OCI_ERROR, exec(l_.svc, "SELECT * FROM no_such_table_here"));
    EXPECT_EQ(604, ora());
    std::string state, message;
    ASSERT_EQ(OCI_SUCCESS, pg_error(state, message));
    EXPECT_EQ("42P01", state);
    EXPECT_EQ("ORA-00604: error occurred at recursive SQL level 1\nORA-00942: " + message, error_text());
    EXPECT_EQ("<unset>", env_value(kRecursiveError));

    // Spent: the next failure is the plain one.
    ASSERT_EQ(OCI_ERROR, exec(l_.svc, "SELECT * FROM no_such_table_here"));
    EXPECT_EQ(942, ora());
}

TEST_F(StatementSwitches, RecursiveErrorKeepsTheInnerErrorAndTheTransaction)
{
    const std::string t = unique_name("t");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE TABLE " + t + " (k int primary key)")) << error_text();
    Admin admin;
    {
        ScopedEnv sw(kRecursiveError, "2");
        // An error without a number of its own is wrapped with number 0.
        ASSERT_EQ(OCI_ERROR, exec(l_.svc, "SELEKT 1"));
        EXPECT_EQ(604, ora());
        std::string state, message;
        ASSERT_EQ(OCI_SUCCESS, pg_error(state, message));
        EXPECT_EQ("42601", state);
        EXPECT_EQ("ORA-00604: error occurred at recursive SQL level 1\nORA-00000: " + message, error_text());

        ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (1)")) << error_text();
        ASSERT_EQ(OCI_ERROR, exec(l_.svc, "INSERT INTO " + t + " VALUES (1)"));
        EXPECT_EQ(604, ora());
        const std::string text = error_text();
        EXPECT_EQ(0u, text.find("ORA-00604: error occurred at recursive SQL level 1\nORA-00001: duplicate key")) << text;
        ASSERT_EQ(OCI_SUCCESS, pg_error(state, message));
        EXPECT_EQ("23505", state);
    }
    // The wrapped failure undid only itself: the transaction goes on and commits.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (2)")) << error_text();
    EXPECT_EQ("<null>", admin.value("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + t));
    ASSERT_EQ(OCI_SUCCESS, api().OCITransCommit(l_.svc, err_, OCI_DEFAULT)) << error_text();
    EXPECT_EQ("1,2", admin.value("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + t));
    admin.run("DROP TABLE " + t);
}

TEST_F(StatementSwitches, OpenCursorsExceededFailsTheNextStatementHandle)
{
    // Allocation has no error handle: the error is in those of the environment.
    OCIError *second = nullptr;
    ASSERT_EQ(OCI_SUCCESS, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&second), OCI_HTYPE_ERROR, 0, nullptr));
    {
        ScopedEnv sw(kOpenCursors, "1");
        OCIStmt *st = reinterpret_cast<OCIStmt *>(this); // must be cleared
        EXPECT_EQ(OCI_ERROR, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr));
        EXPECT_EQ(nullptr, st);
        EXPECT_EQ(1000, ora());
        EXPECT_EQ("ORA-01000: maximum open cursors exceeded", error_text());
        sb4 code = 0;
        OraText text[128] = {};
        EXPECT_EQ(OCI_SUCCESS, api().OCIErrorGet(second, 1, nullptr, &code, text, sizeof text, OCI_HTYPE_ERROR));
        EXPECT_EQ(1000, code);
        EXPECT_EQ("<unset>", env_value(kOpenCursors));
    }
    {
        // Only statement handles count; the next one after the count is spent works.
        ScopedEnv sw(kOpenCursors, "1");
        OCIError *third = nullptr;
        EXPECT_EQ(OCI_SUCCESS, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&third), OCI_HTYPE_ERROR, 0, nullptr));
        api().OCIHandleFree(third, OCI_HTYPE_ERROR);
        EXPECT_EQ("1", env_value(kOpenCursors));
        OCIStmt *st = nullptr;
        EXPECT_EQ(OCI_ERROR, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&st), OCI_HTYPE_STMT, 0, nullptr));
    }
    EXPECT_EQ((std::vector<std::string>{"1"}), column(l_.svc, "SELECT 1"));
    api().OCIHandleFree(second, OCI_HTYPE_ERROR);
}

} // namespace
} // namespace standin_test
