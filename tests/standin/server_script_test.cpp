// The stand-in server script: start, status, a second start, stop, in a directory of
// its own (a cluster separate from the one the other tests use).
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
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
