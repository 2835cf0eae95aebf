// Removal (DBADM_DATABASE_UNINSTALL) against the stand-in server as real sites have it:
// a group that owns thousands of tables, objects in databases the document does not
// name, other accounts' objects that depend on the group's, locks held by other
// sessions, accounts that are not an installation's group. The server's state is read
// through psql, before and after.
#include "server_e2e.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <thread>

namespace {

using namespace dbadm_test;

class RemovalTest : public InstallationTest {
protected:

    // What an installation leaves: the database, the group account, its role, its
    // schema (owned by the group) with the role's grant.
    void make_installation(const std::string &db)
    {
        psql("CREATE DATABASE " + db + " TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'und'");
        make_role(group_, group_password_);
        psql("CREATE ROLE r_" + group_ + "; GRANT r_" + group_ + " TO " + group_);
        psql("CREATE SCHEMA AUTHORIZATION " + group_ + "; GRANT USAGE ON SCHEMA " + group_ + " TO r_" + group_, db);
    }
    // Tables made by the group itself, each with its primary key and a bytea column
    // (four relations: the table, its index, its toast table and the toast's index),
    // committed in pieces so that making them fits the server's lock table.
    void make_tables(const std::string &db, int count)
    {
        psql_as(group_, group_password_,
                "DO $$BEGIN FOR i IN 1.." + std::to_string(count) +
                    " LOOP EXECUTE format('CREATE TABLE %I.t%s (id int PRIMARY KEY, data bytea)', current_user, i);"
                    " IF i % 250 = 0 THEN COMMIT; END IF; END LOOP; END$$",
                db);
    }
    // The group's oid, to find what it owned after its name is gone.
    std::string group_oid() { return psql("SELECT oid FROM pg_roles WHERE rolname = '" + group_ + "'"); }
    // Relations, functions, types and schemas of the role with that oid, over every
    // database that takes connections.
    long owned_anywhere(const std::string &oid)
    {
        long count = 0;
        for (const std::string &db : databases()) {
            // Other tests make and drop databases meanwhile: one that is gone owns nothing.
            const std::string sql = "SELECT (SELECT count(*) FROM pg_class WHERE relowner = " + oid +
                                    ") + (SELECT count(*) FROM pg_proc WHERE proowner = " + oid +
                                    ") + (SELECT count(*) FROM pg_type WHERE typowner = " + oid +
                                    ") + (SELECT count(*) FROM pg_namespace WHERE nspowner = " + oid + ")";
            auto n = try_psql(sql, db);
            for (int i = 0; !n && i < 20 && psql("SELECT count(*) FROM pg_database WHERE datname = '" + db + "'") != "0";
                 ++i) {
                std::this_thread::sleep_for(std::chrono::milliseconds(100));
                n = try_psql(sql, db);
            }
            if (n)
                count += std::stol(*n);
            else
                EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname = '" + db + "'")) << db;
        }
        return count;
    }

    // A removal document as an installer makes it months after the installation: the
    // root marked for removal, the connection check in that mode, no database chosen.
    void removal_document()
    {
        Document d = for_server({"DBADM_DATABASE_CHECK"});
        d.root("DATABASE_UNINSTALL", "TRUE");
        RunResult check = execute(d);
        ASSERT_EQ(0, check.status) << check.out;
    }
    RunResult remove(const EnvChanges &env = {})
    {
        Document d(read_file(doc()));
        d.actions({"DBADM_DATABASE_UNINSTALL"});
        return execute(d, env);
    }
    std::string log_text()
    {
        std::string all;
        for (const std::string &name : names_in(root() / "log"))
            all += read_file(root() / "log" / name);
        return all;
    }

};

TEST_F(RemovalTest, GroupOfThousandsOfTablesKilledMidwayThenCompleted)
{
    make_installation(database_);
    make_tables(database_, 3000);
    const std::string oid = group_oid();
    ASSERT_EQ("3000", psql("SELECT count(*) FROM pg_class WHERE relkind = 'r' AND relowner = " + oid, database_));
    removal_document();

    // Killed while the trace shows the first batch: what is left is whole.
    Document d(read_file(doc()));
    d.actions({"DBADM_DATABASE_UNINSTALL"});
    write_file(doc(), d.text());
    auto run = start_dbadm({"-C", doc().string()});
    const std::string progress = "EDB_drop_group( " + group_ + " ): ";
    for (int i = 0; i < 60000 && run->running() && run->output().find(progress) == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    run->signal(SIGKILL);
    EXPECT_EQ(128 + SIGKILL, run->wait()) << run->output();
    const std::string tables = psql("SELECT count(*) FROM pg_class WHERE relkind = 'r' AND relowner = " + oid, database_);
    EXPECT_LT(0, std::stol(tables));
    EXPECT_GT(3000, std::stol(tables));
    EXPECT_EQ(tables, psql("SELECT count(*) FROM pg_index i JOIN pg_class c ON c.oid = i.indrelid "
                           "WHERE c.relkind = 'r' AND c.relowner = " + oid,
                           database_));

    // Run again (the killed run left the document as it was, its action still in
    // it), it completes in batches that fit the lock table, with progress lines.
    RunResult again = execute(Document(read_file(doc())));
    ASSERT_EQ(0, again.status) << again.out << again.err;
    EXPECT_NE(std::string::npos, again.out.find(progress)) << again.out;
    EXPECT_NE(std::string::npos, again.out.find(" objects in " + database_ + "\n"));
    EXPECT_FALSE(role_exists(group_));
    EXPECT_FALSE(role_exists("r_" + group_));
    EXPECT_EQ(0, owned_anywhere(oid));
    EXPECT_EQ("", error_code());

    RunResult third = remove();
    EXPECT_EQ(0, third.status) << third.out;
}

TEST_F(RemovalTest, FreshRemovalDocumentFindsTheDatabasesAndTakesDependentsOfOthers)
{
    // The group's objects live in a database the document never names, and another
    // account has a view on one of its tables and a table of its own.
    const std::string other = unique("rep");
    make_installation(database_);
    make_role(other, "other-pw");
    psql("GRANT USAGE ON SCHEMA " + group_ + " TO " + other, database_);
    psql_as(group_, group_password_,
            "CREATE TABLE " + group_ + ".tcom001 (id int PRIMARY KEY); CREATE SEQUENCE " + group_ +
                ".seq1; GRANT SELECT ON " + group_ + ".tcom001 TO " + other,
            database_);
    psql("CREATE SCHEMA AUTHORIZATION " + other, database_);
    psql_as(other, "other-pw",
            "CREATE VIEW " + other + ".v AS SELECT id FROM " + group_ + ".tcom001; CREATE TABLE " + other +
                ".own (a int)",
            database_);
    const std::string oid = group_oid();
    removal_document();
    EXPECT_EQ(std::string::npos, read_file(doc()).find("zadaz.edb.database"));

    RunResult r = remove();
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_FALSE(role_exists(group_));
    EXPECT_FALSE(role_exists("r_" + group_));
    EXPECT_EQ(0, owned_anywhere(oid));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_class WHERE relname = 'v' AND relnamespace = '" + other +
                            "'::regnamespace",
                        database_));
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_class WHERE relname = 'own' AND relnamespace = '" + other +
                            "'::regnamespace",
                        database_));
    EXPECT_TRUE(role_exists(other));
    const std::string log = log_text();
    EXPECT_NE(std::string::npos, log.find("1 of " + other + ":")) << log;
    EXPECT_NE(std::string::npos, log.find("view " + other + ".v")) << log;
}

TEST_F(RemovalTest, OnlyAnInstallationsGroupIsRemoved)
{
    make_installation(database_);
    const std::string nologin = unique("nologin");
    const std::string super = unique("super");
    psql("CREATE ROLE " + nologin);
    psql("CREATE ROLE " + super + " SUPERUSER LOGIN PASSWORD 'x'");
    forget_role_at_end(nologin);
    forget_role_at_end(super);
    struct Case {
        std::string group;
        std::string why;
    } cases[] = {
        {nologin, "it is a role without login"},
        {super, "it is a superuser"},
        {server().user, "it is the administrator account"},
        {user_, "it is the installation user of " + group_},
    };
    make_role(user_, user_password_);
    psql("GRANT r_" + group_ + " TO " + user_);  // as creation makes the installation user
    for (const Case &c : cases) {
        Document d = for_server({"DBADM_DATABASE_CHECK"});
        d.root("DATABASE_UNINSTALL", "TRUE").param("zadaz.edb.aut_group", "VALUE", c.group);
        execute(d);  // the check refuses an account shared with the administrator or the user
        RunResult r = remove();
        EXPECT_EQ(1, r.status) << c.group << "\n" << r.out;
        EXPECT_EQ("1", error_code()) << c.group;
        EXPECT_EQ("Drop Mirel group '" + c.group + "' failed, dbs_errno = 102\n'" + c.group + "' is not removed: " +
                      c.why + ", not an installation's group\n",
                  error_message());
        EXPECT_TRUE(role_exists(c.group)) << c.group;
    }
    // Nothing of the group's was touched either.
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + group_ + "'", database_));
}

TEST_F(RemovalTest, InstallationWhoseGroupIsAlsoItsUserIsRemoved)
{
    // One account as group and installation user (the same password), as the
    // connection check allows: it is the installation's own group, so it goes.
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_user", "VALUE", group_).param("zadaz.edb.aut_user", "PASSWORD", encrypt(group_password_));
    prepare(d, database_);
    ASSERT_EQ(0, step("DBADM_DATABASE_ADD").status) << error_message();
    psql_as(group_, group_password_, "CREATE TABLE " + group_ + ".t1 (id int PRIMARY KEY)", database_);
    const std::string oid = group_oid();
    RunResult r = step("DBADM_DATABASE_UNINSTALL");
    EXPECT_EQ(0, r.status) << error_message();
    EXPECT_FALSE(role_exists(group_));
    EXPECT_FALSE(role_exists("r_" + group_));
    EXPECT_EQ(0, owned_anywhere(oid));
}

TEST_F(RemovalTest, RoleLeftWithPrivilegesAfterItsGroupIsGoneIsDropped)
{
    // An earlier removal (or a person) dropped the group; its role still holds a
    // privilege on another account's table in the application's database.
    make_installation(database_);
    const std::string other = unique("rep");
    make_role(other, "other-pw");
    psql("CREATE SCHEMA AUTHORIZATION " + other, database_);
    psql_as(other, "other-pw", "CREATE TABLE " + other + ".shared (a int); GRANT SELECT ON " + other + ".shared TO r_" +
                                   group_, database_);
    removal_document();
    psql("DROP OWNED BY " + group_ + " CASCADE; DROP ROLE " + group_, database_);
    ASSERT_FALSE(role_exists(group_));

    RunResult r = remove();
    EXPECT_EQ(0, r.status) << error_message();
    EXPECT_FALSE(role_exists("r_" + group_));
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_class WHERE relname = 'shared' AND relnamespace = '" + other +
                            "'::regnamespace",
                        database_));
}

TEST_F(RemovalTest, ObjectLockedByAnotherSessionFailsAfterTheLockTimeOutAndCompletesLater)
{
    make_installation(database_);
    psql_as(group_, group_password_,
            "CREATE TABLE " + group_ + ".ta (a int); CREATE TABLE " + group_ + ".tb (a int)", database_);
    removal_document();

    auto holder = start_psql("BEGIN; LOCK TABLE " + group_ + ".tb IN ACCESS SHARE MODE; SELECT pg_sleep(120)",
                             database_);
    const std::string held = "SELECT count(*) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
                             "WHERE c.relname = 'tb' AND l.granted";
    for (int i = 0; i < 300 && psql(held, database_) == "0"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ASSERT_EQ("1", psql(held, database_));

    RunResult r = remove({{"EDB_LOCK_TIMEOUT", "2"}});
    // It gave up while the other session still held the lock: after the time-out.
    EXPECT_TRUE(holder->running());
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ("1", error_code());
    EXPECT_EQ(0u, error_message().rfind("Drop Mirel group '" + group_ + "' failed, dbs_errno = 107\n", 0))
        << error_message();
    EXPECT_NE(std::string::npos, error_message().find("table " + group_ + ".tb is locked by another session"))
        << error_message();
    EXPECT_NE(std::string::npos, error_message().find("lock timeout")) << error_message();
    EXPECT_TRUE(role_exists(group_));

    psql("SELECT pg_terminate_backend(l.pid) FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
         "WHERE c.relname = 'tb' AND l.granted AND l.pid <> pg_backend_pid()",
         database_);
    holder->wait();
    RunResult again = remove();
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_FALSE(role_exists(group_));
}

} // namespace
