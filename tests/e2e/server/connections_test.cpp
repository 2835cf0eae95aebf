// Each step opens only the connections it needs, counted by a proxy between dbadm
// and the server: the check one administrator session; creation the connection that
// creates the database and the session in the new database (and a logon of each
// account that exists already); a step that never reaches the server none, and it
// does not load the client library either.
#include "fault_proxy.h"
#include "server_e2e.h"

#include <gtest/gtest.h>

namespace {

using namespace dbadm_test;

class ConnectionsTest : public InstallationTest {};

TEST_F(ConnectionsTest, EachStepOpensOnlyTheConnectionsItNeeds)
{
    FaultProxy proxy(server().host, server().port);
    Document d = for_server({});
    d.param("zadaz.edb.host", "VALUE", "127.0.0.1").param("zadaz.edb.port", "VALUE", proxy.port());
    struct Step {
        std::string action;
        int connections;
    } steps[] = {
        {"DBADM_DATABASE_CHECK", 1},
        {"DBADM_DATABASE_VALIDATE_CONF", 0},
        {"DBADM_DATABASE_VALIDATE", 0},
        {"DBADM_DATABASE_ADD", 2},
        // Again: the accounts exist now, and each proves its password by logging on.
        {"DBADM_DATABASE_ADD", 4},
    };
    write_file(doc(), d.text());
    for (const Step &s : steps) {
        if (s.action == "DBADM_DATABASE_VALIDATE_CONF") {
            Document chosen(read_file(doc()));
            chosen.param("zadaz.edb.database", "VALUE", database_);
            write_file(doc(), chosen.text());
        }
        const int before = proxy.connections();
        RunResult r = step(s.action);
        EXPECT_EQ(0, r.status) << s.action << "\n" << r.out;
        EXPECT_EQ(s.connections, proxy.connections() - before) << s.action;
    }
    EXPECT_TRUE(role_exists(group_));
}

TEST_F(ConnectionsTest, StepThatNeverReachesTheServerDoesNotLoadTheClient)
{
    // A document whose check succeeded, with the client tree gone since: validation
    // neither binds it nor complains about it.
    Document d = for_server({"DBADM_DATABASE_VALIDATE_CONF"});
    d.param("zadaz.edb.path", "VALUE", (root() / "no-client").string())
        .replace("DiscoveryDone=\"TRUE\"", "DiscoveryDone=\"TRUE\" ConnectChkDone=\"TRUE\"");
    RunResult r = execute(d);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("", error_code());
    for (const fs::path &f : all_files())
        EXPECT_EQ(std::string::npos, read_file(f).find("edboci")) << f;
}

} // namespace
