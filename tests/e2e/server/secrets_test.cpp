// What the server sees of passwords, and what a good run leaves behind: against the
// stand-in server with statement logging switched on for the administrator, as sites
// that audit their DDL have it.
#include "server_e2e.h"

#include <gtest/gtest.h>

namespace {

using namespace dbadm_test;

class SecretsTest : public InstallationTest {
protected:
    // The server's log from this point on.
    size_t log_mark() { return read_file(server_log()).size(); }
    std::string log_since(size_t mark) { return read_file(server_log()).substr(mark); }
    static fs::path server_log() { return server().log; }

};

TEST_F(SecretsTest, FreshInstallationSendsVerifiersMakesNoFailedLogonAndIsQuiet)
{
    // An administrator of the test's own whose every statement the server logs.
    const std::string admin = unique("audited");
    const std::string admin_password = "Aud1t-pw";
    psql("CREATE ROLE \"" + admin + "\" SUPERUSER LOGIN PASSWORD '" + admin_password + "'");
    forget_role_at_end(admin);
    psql("ALTER ROLE \"" + admin + "\" SET log_statement = 'all'");
    psql("ALTER ROLE \"" + admin + "\" SET log_min_messages = 'log'");
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_dba", "VALUE", admin).param("zadaz.edb.aut_dba", "PASSWORD", encrypt(admin_password));
    prepare(d, database_);

    const size_t mark = log_mark();
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out;
    EXPECT_EQ("", add.err);
    const std::string log = log_since(mark);
    // The statements were logged, each password only as a verifier.
    EXPECT_NE(std::string::npos, log.find("CREATE USER \"" + group_ + "\" PASSWORD 'SCRAM-SHA-256$4096:")) << log;
    EXPECT_NE(std::string::npos, log.find("CREATE USER \"" + user_ + "\" PASSWORD 'SCRAM-SHA-256$4096:")) << log;
    for (const std::string &p : {group_password_, user_password_, admin_password})
        EXPECT_FALSE(holds_password(log, p)) << p;
    // No logon was tried for an account that did not exist yet.
    EXPECT_EQ(std::string::npos, log.find("password authentication failed for user \"" + group_ + "\"")) << log;
    EXPECT_EQ(std::string::npos, log.find("password authentication failed for user \"" + user_ + "\"")) << log;

    EXPECT_EQ("SCRAM-SHA-256$4096:", psql("SELECT left(rolpassword, 19) FROM pg_authid WHERE rolname = '" + group_ + "'"));
    EXPECT_TRUE(can_log_on(group_, group_password_, database_));
    EXPECT_TRUE(can_log_on(user_, user_password_, database_));
    expect_no_clear_password(add, {group_password_, user_password_, admin_password});
}

TEST_F(SecretsTest, ServerBeforeRelease10GetsTheMd5Form)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    RunResult add = step("DBADM_DATABASE_ADD", {{"EDB_STANDIN_SERVER_VERSION", "9.6.2"}});
    ASSERT_EQ(0, add.status) << add.out;
    for (const auto &[account, password] : {std::pair{group_, group_password_}, std::pair{user_, user_password_}}) {
        std::string quoted;
        for (char c : password)
            quoted += c == '\'' ? std::string("''") : std::string(1, c);
        EXPECT_EQ("t", psql("SELECT rolpassword = 'md5' || md5('" + quoted + account + "') FROM pg_authid WHERE rolname = '" +
                            account + "'"))
            << account;
    }
}

} // namespace
