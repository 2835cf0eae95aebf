// No step waits forever: a server that stops answering (a fault-injecting proxy of the
// test's own between dbadm and the server), a server that never answers a new
// connection, and locks held by another session. Each run must end on its own, well
// within a bound far above its time-outs; a run still going at the bound fails.
#include "fault_proxy.h"
#include "server_e2e.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace dbadm_test;

// Far above every time-out these tests give: a run still going then waits forever.
constexpr auto kBound = std::chrono::seconds(90);

class TimeoutsTest : public InstallationTest {
protected:
    // The document's action in the background, waited for up to the bound.
    int run_bounded(const std::string &action, const EnvChanges &env, std::string *output = nullptr,
                    std::chrono::seconds bound = kBound)
    {
        Document d(read_file(doc()));
        d.actions({action});
        write_file(doc(), d.text());
        auto run = start_dbadm({"-C", doc().string()}, env);
        const auto until = std::chrono::steady_clock::now() + bound;
        while (run->running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const bool ended = !run->running();
        run->signal(SIGKILL);
        const int status = run->wait();
        if (output != nullptr)
            *output = run->output();
        EXPECT_TRUE(ended) << action << " was still running after the bound";
        return status;
    }
    // A document whose connection goes through the proxy.
    void through(const FaultProxy &proxy)
    {
        Document d(read_file(doc()));
        d.param("zadaz.edb.host", "VALUE", "127.0.0.1").param("zadaz.edb.port", "VALUE", proxy.port());
        write_file(doc(), d.text());
    }

};

TEST_F(TimeoutsTest, ServerThatStopsAnsweringEndsTheStepWithTheCallTimeOut)
{
    write_file(doc(), for_server({}).text());
    FaultProxy proxy(server().host, server().port);
    proxy.stall_after(1);  // the first statement of the administrator's logon gets no answer
    through(proxy);
    std::string out;
    EXPECT_EQ(1, run_bounded("DBADM_DATABASE_CHECK", {{"EDB_CALL_TIMEOUT", "2"}}, &out));
    EXPECT_EQ(1, proxy.statements());
    EXPECT_EQ("5012", error_code()) << out;
    EXPECT_EQ("Mirel Error = 313, pghost = '127.0.0.1', pgport = '" + proxy.port() + "'", error_message());
    EXPECT_NE(std::string::npos, out.find("Edb Database DBA login Failed\n"));
}

TEST_F(TimeoutsTest, ServerThatNeverAnswersANewConnectionEndsTheStepWithTheConnectTimeOut)
{
    write_file(doc(), for_server({}).text());
    FaultProxy proxy(server().host, server().port);
    proxy.silent();
    through(proxy);
    // The client waits for ever unless told: the run ends only by the time-out it is
    // given, well before the default of 30 seconds would end it.
    EXPECT_EQ(1, run_bounded("DBADM_DATABASE_CHECK", {{"EDB_CONNECT_TIMEOUT", "2"}}, nullptr, std::chrono::seconds(20)));
    EXPECT_EQ("5012", error_code());
    EXPECT_EQ("Mirel Error = 510, pghost = '127.0.0.1', pgport = '" + proxy.port() + "'", error_message());
}

TEST_F(TimeoutsTest, KilledRunKeepsItsTraceSoFar)
{
    write_file(doc(), for_server({"DBADM_DATABASE_CHECK"}).text());
    FaultProxy proxy(server().host, server().port);
    proxy.stall_after(1);
    through(proxy);
    // No call time-out: the run waits for the server until it is killed.
    auto run = start_dbadm({"-C", doc().string()}, {{"EDB_CALL_TIMEOUT", "0"}});
    for (int i = 0; i < 600 && proxy.statements() < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(1, proxy.statements());
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_TRUE(run->running());
    run->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run->wait());
    const std::string out = run->output();
    EXPECT_NE(std::string::npos, out.find(">>dbadm main\n")) << out;
    EXPECT_NE(std::string::npos, out.find("\tAction 'DBADM_DATABASE_CHECK' found\n")) << out;
    EXPECT_NE(std::string::npos, out.find("Initialize Entdb\n")) << out;
}

// Locks on the cluster's catalog, which every creation on the server waits for: these
// tests run alone.
class CatalogLockTest : public TimeoutsTest {};

TEST_F(CatalogLockTest, CreationBlockedByALockFailsAfterTheLockTimeOut)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    auto holder = start_psql("BEGIN; LOCK TABLE pg_database IN SHARE MODE; SELECT pg_sleep(120)");
    const std::string held = "SELECT count(*) FROM pg_locks WHERE relation = 'pg_database'::regclass AND "
                             "mode = 'ShareLock' AND granted";
    for (int i = 0; i < 300 && psql(held) == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ("1", psql(held));
    std::string out;
    EXPECT_EQ(1, run_bounded("DBADM_DATABASE_ADD", {{"EDB_LOCK_TIMEOUT", "2"}}, &out));
    EXPECT_TRUE(holder->running());
    EXPECT_EQ("1300", error_code()) << out;
    EXPECT_EQ("Can not create database '" + database_ + "', dbs_errno = 304\n", error_message());
    EXPECT_NE(std::string::npos, out.find("canceling statement due to lock timeout")) << out;
    psql("SELECT pg_terminate_backend(pid) FROM pg_locks WHERE relation = 'pg_database'::regclass AND "
         "mode = 'ShareLock' AND granted");
    holder->wait();
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname = '" + database_ + "'"));
}

TEST_F(CatalogLockTest, TablespaceGrantLostToALockIsAGroupFailure)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    // Another session changes the tablespace's privileges and keeps its transaction open.
    const std::string other = unique("other");
    make_role(other, "other-pw");
    auto holder = start_psql("BEGIN; GRANT CREATE ON TABLESPACE pg_default TO \"" + other + "\"; SELECT pg_sleep(120)");
    const std::string waiting = "SELECT count(*) FROM pg_stat_activity WHERE query LIKE 'BEGIN; GRANT CREATE ON TABLESPACE%' "
                                "AND state = 'active'";
    for (int i = 0; i < 300 && psql(waiting) == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ("1", psql(waiting));
    std::string out;
    EXPECT_EQ(1, run_bounded("DBADM_DATABASE_ADD", {{"EDB_LOCK_TIMEOUT", "2"}}, &out));
    EXPECT_EQ("5802", error_code()) << out;
    EXPECT_EQ("Entdb user '" + group_ + "', dbs_errno = 107\ntablespace pg_default: canceling statement due to lock "
              "timeout\n",
              error_message());
    EXPECT_EQ("f", psql("SELECT has_tablespace_privilege('" + group_ + "', 'pg_default', 'CREATE')"));
    psql("SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE query LIKE 'BEGIN; GRANT CREATE ON TABLESPACE%'");
    holder->wait();
}

} // namespace
