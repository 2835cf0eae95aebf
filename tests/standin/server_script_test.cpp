// The stand-in server script: start, status, a second start, stop, and what its log
// holds, in directories of their own (clusters separate from the one the other tests
// use).
#include "oci_client.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

namespace {

using dbadm_test::run_program;
using dbadm_test::RunResult;

// The "export NAME=value" lines of the script's output.
std::map<std::string, std::string> settings_of(const std::string &out)
{
    std::map<std::string, std::string> s;
    std::istringstream in(out);
    const std::string prefix = "export ";
    for (std::string line; std::getline(in, line);) {
        const auto eq = line.find('=');
        if (line.rfind(prefix, 0) == 0 && eq != std::string::npos)
            s[line.substr(prefix.size(), eq - prefix.size())] = line.substr(eq + 1);
    }
    return s;
}

TEST(EdbServerScript, StartsOnceStopsCleanly)
{
    dbadm_test::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0711); // the server may run as another user
    const std::string dir = (tmp.path() / "srv").string();
    const std::string script = EDB_SERVER_SCRIPT;

    RunResult start = run_program(script, {"start", dir});
    ASSERT_EQ(0, start.status) << start.err;
    auto s = settings_of(start.out);
    EXPECT_EQ("127.0.0.1", s["EDB_TEST_HOST"]);
    EXPECT_EQ("enterprisedb", s["EDB_TEST_USER"]);
    EXPECT_EQ(24u, s["EDB_TEST_PASSWORD"].size());
    EXPECT_FALSE(s["EDB_TEST_PORT"].empty());
    EXPECT_FALSE(s["EDB_TEST_CLIENT_DIR"].empty());

    struct stat st {};
    ASSERT_EQ(0, ::stat((dir + "/password").c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777);

    RunResult status = run_program(script, {"status", dir});
    EXPECT_EQ(0, status.status);
    EXPECT_EQ("running on 127.0.0.1:" + s["EDB_TEST_PORT"] + "\n", status.out);

    // A second start changes nothing and prints the same settings.
    RunResult again = run_program(script, {"start", dir});
    EXPECT_EQ(0, again.status) << again.err;
    EXPECT_EQ(start.out, again.out);
    EXPECT_EQ(start.out, run_program(script, {"env", dir}).out);

    RunResult stop = run_program(script, {"stop", dir});
    EXPECT_EQ(0, stop.status) << stop.err;
    status = run_program(script, {"status", dir});
    EXPECT_EQ(3, status.status);
    EXPECT_EQ("stopped\n", status.out);
    EXPECT_FALSE(std::filesystem::exists(dir + "/data/postmaster.pid"));
    EXPECT_EQ(0, run_program(script, {"stop", dir}).status) << "stopping a stopped server is no error";
}

// Statements that carry a password fail on a server of its own; its log never
// shows the password, whatever the failure quotes of the statement.
class EdbServerLog : public standin_test::OciTest {};

TEST_F(EdbServerLog, NeverHoldsAStatementWithAPassword)
{
    dbadm_test::TempDir tmp;
    ::chmod(tmp.path().c_str(), 0711);
    const std::string dir = (tmp.path() / "srv").string();
    const std::string script = EDB_SERVER_SCRIPT;
    RunResult start = run_program(script, {"start", dir});
    ASSERT_EQ(0, start.status) << start.err;
    auto s = settings_of(start.out);
    const std::string connect = "//" + s["EDB_TEST_HOST"] + ":" + s["EDB_TEST_PORT"] + "/edb";

    std::mt19937_64 random(std::random_device{}());
    const std::string secret = "Pw" + std::to_string(random());
    const std::string user = standin_test::unique_name("logged");
    standin_test::Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon(l, s["EDB_TEST_USER"], s["EDB_TEST_PASSWORD"], connect)) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l.svc, "CREATE USER \"" + user + "\" PASSWORD '" + secret + "'")) << error_text();
    for (const std::string &sql : {
             "CREATE USER \"" + user + "\" PASSWORD '" + secret + "'",      // exists
             "ALTER USER \"no_such_user\" PASSWORD '" + secret + "'",       // missing
             "CREATE USER \"" + user + "x\" PASSWORD '" + secret + "' NOSUCHOPTION", // syntax
             "CREATE USER \"" + user + "x\" '" + secret + "'",              // error at the password
             "CREATE USER \"" + user + "x\" PASSWORD '" + secret,           // unterminated, quoted to the end
         }) {
        EXPECT_EQ(OCI_ERROR, exec(l.svc, sql)) << "this statement must fail";
    }
    logoff(l);

    RunResult stop = run_program(script, {"stop", dir});
    EXPECT_EQ(0, stop.status) << stop.err;
    const std::string log = dbadm_test::read_file(dir + "/data/server.log");
    EXPECT_EQ(std::string::npos, log.find(secret)) << log;
    EXPECT_EQ(std::string::npos, log.find(user)) << log;
}

TEST(EdbServerScript, RejectsBadArguments)
{
    const std::string script = EDB_SERVER_SCRIPT;
    for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
             {}, {"restart", "/tmp/x"}, {"start", "/tmp/x", "80"}, {"start", "/tmp/x", "port"}, {"env", "/nonexistent/dir"}}) {
        RunResult r = run_program(script, args);
        EXPECT_EQ(1, r.status);
        EXPECT_NE(std::string::npos, r.err.find("edb-server: ")) << r.err;
    }
}

} // namespace
