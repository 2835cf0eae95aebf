// Database creation and removal (DBADM_DATABASE_ADD, DBADM_DATABASE_UNINSTALL) against
// the stand-in server, each action in a run of its own as the installer runs them, the
// server's state read through psql.
#include "server_e2e.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace dbadm_test;

class DatabaseTest : public InstallationTest {
protected:

    std::string error_code()
    {
        const std::string text = read_file(doc());
        const size_t start = text.find("ERROR_CODE=\"", text.find("<DB_ERROR")) + 12;
        return text.substr(start, text.find('"', start) - start);
    }
    std::string error_message()
    {
        const std::string text = read_file(doc());
        const size_t start = text.find("ERROR_MESSAGE=\"", text.find("<DB_ERROR")) + 15;
        return text.substr(start, text.find('"', start) - start);
    }
    // What the installation made, as the server shows it.
    std::string state(const std::string &db)
    {
        const std::string g = group_;
        return psql("SELECT string_agg(x, ' | ' ORDER BY x COLLATE \"C\") FROM ("
                    " SELECT 'role ' || rolname || ' login=' || rolcanlogin AS x FROM pg_roles WHERE rolname IN ('" +
                        g + "', '" + user_ + "', 'r_" + g +
                        "')"
                        " UNION ALL SELECT 'member ' || m.member::regrole || ' of ' || m.roleid::regrole FROM pg_auth_members m"
                        "  WHERE m.roleid::regrole::text = 'r_" +
                        g +
                        "'"
                        " UNION ALL SELECT 'schema ' || nspname || ' owner ' || nspowner::regrole || ' acl ' || "
                        "coalesce(nspacl::text, '') FROM pg_namespace WHERE nspname = '" +
                        g +
                        "'"
                        " UNION ALL SELECT 'setting ' || array_to_string(setconfig, ',') FROM pg_db_role_setting s JOIN "
                        "pg_roles r ON r.oid = s.setrole WHERE r.rolname = '" +
                        g + "') t",
                    db);
    }

    void TearDown() override
    {
        ServerTest::TearDown();
        // After the accounts: their grants on it are gone with them.
        if (!tablespace_.empty())
            psql("DROP TABLESPACE IF EXISTS \"" + tablespace_ + "\"");
    }

    std::string tablespace_;
};

TEST_F(DatabaseTest, WholeInstallationThenRemoval)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out << add.err;
    EXPECT_NE(std::string::npos, add.out.find("EDB_make_database( " + database_ + " )\n"));
    EXPECT_NE(std::string::npos, add.out.find("Reconnect to " + database_ + " database\n"));

    EXPECT_EQ("UTF8|i|und", psql("SELECT pg_encoding_to_char(encoding), datlocprovider, daticulocale FROM pg_database "
                                 "WHERE datname = '" + database_ + "'"));
    EXPECT_EQ("member " + group_ + " of r_" + group_ + " | member " + user_ + " of r_" + group_ + " | role " + group_ +
                  " login=true | role r_" + group_ + " login=false | role " + user_ + " login=true | schema " + group_ +
                  " owner " + group_ + " acl {" + group_ + "=UC/" + group_ + ",r_" + group_ + "=U/" + group_ +
                  "} | setting default_tablespace=pg_default",
              state(database_));
    EXPECT_EQ("t", psql("SELECT has_tablespace_privilege('" + group_ + "', 'pg_default', 'CREATE')"));
    EXPECT_TRUE(can_log_on(group_, group_password_, database_));
    EXPECT_TRUE(can_log_on(user_, user_password_, database_));
    expect_no_clear_password(add, {server().password, group_password_, user_password_});

    // Safe to repeat: nothing changes.
    const std::string before = state(database_);
    RunResult again = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_EQ(std::string::npos, again.out.find("EDB_make_database("));
    EXPECT_EQ(before, state(database_));

    // The group's tables go with it; the user and the database stay.
    psql("CREATE TABLE " + group_ + ".tcom001 (a int); ALTER TABLE " + group_ + ".tcom001 OWNER TO " + group_, database_);
    RunResult removal = step("DBADM_DATABASE_UNINSTALL");
    EXPECT_EQ(0, removal.status) << removal.out;
    EXPECT_EQ("role " + user_ + " login=true", state(database_));
    EXPECT_FALSE(role_exists(group_));
    EXPECT_FALSE(role_exists("r_" + group_));
    EXPECT_TRUE(role_exists(user_));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + group_ + "'", database_));
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_database WHERE datname = '" + database_ + "'"));
    RunResult removal_again = step("DBADM_DATABASE_UNINSTALL");
    EXPECT_EQ(0, removal_again.status) << removal_again.out;

    // The server's log never saw a password either.
    const std::string log = read_file(server().log);
    for (const std::string &p : {group_password_, user_password_, server().password})
        EXPECT_FALSE(holds_password(log, p)) << p;
}

TEST_F(DatabaseTest, GroupTypedWithCapitalsCanBeAddedAgain)
{
    // The server folds the name to lower case; the second run must find the group it
    // made in the first by that name, not make or refuse it again.
    std::string capitals = group_;
    capitals[0] = 'G';
    capitals[2] = 'P';
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_group", "VALUE", capitals);
    prepare(d, database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out;
    RunResult again = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, again.status) << again.out << read_file(doc());
    EXPECT_TRUE(can_log_on(group_, group_password_, database_));
    EXPECT_EQ("r_" + group_, psql("SELECT string_agg(m.roleid::regrole::text, ',') FROM pg_auth_members m "
                                  "WHERE m.member::regrole::text = '" + group_ + "'"));
}

TEST_F(DatabaseTest, TablespaceWhoseNameNeedsQuotingIsTheGroupsDefault)
{
    // A tablespace inside the server's own directory (a developer setting of the
    // server), so that the test needs no directory of the server's account.
    tablespace_ = unique("app data");
    psql("CREATE TABLESPACE \"" + tablespace_ + "\" LOCATION ''", "edb",
         {{"PGOPTIONS", "-c allow_in_place_tablespaces=on"}});
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_, tablespace_);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out;
    EXPECT_EQ("t", psql("SELECT has_tablespace_privilege('" + group_ + "', '" + tablespace_ + "', 'CREATE')"));
    // The group's own sessions start with it as their default tablespace.
    EXPECT_EQ(tablespace_, psql_as(group_, group_password_, "SHOW default_tablespace", database_));
}

TEST_F(DatabaseTest, SchemaOfTheGroupsNameOwnedByAnotherAccountIsAFailure)
{
    // The schema is not one an earlier run made: the group must not be given it.
    const std::string other = unique("other");
    make_role(other, "other pw");
    psql("CREATE DATABASE " + database_ + " TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'und'");
    psql("CREATE SCHEMA " + group_ + " AUTHORIZATION " + other, database_);
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status) << add.out;
    EXPECT_EQ("5802", error_code());
    EXPECT_EQ("Entdb user &apos;" + group_ + "&apos;, dbs_errno = 2920&#10;", error_message());
    // Nothing granted on the schema, the role given to nobody, no user made.
    EXPECT_EQ(other + "|", psql("SELECT nspowner::regrole::text || '|' || coalesce(nspacl::text, '') FROM pg_namespace "
                                "WHERE nspname = '" + group_ + "'",
                                database_));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_auth_members WHERE roleid::regrole::text = 'r_" + group_ + "'"));
    EXPECT_FALSE(role_exists(user_));
}

TEST_F(DatabaseTest, AdministratorWithoutCreatedbCannotCreateTheDatabase)
{
    // An administrator who may log on and read the catalogs, but not create databases.
    const std::string admin = unique("adm");
    make_role(admin, "adm pw");
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_dba", "VALUE", admin).param("zadaz.edb.aut_dba", "PASSWORD", encrypt("adm pw"));
    prepare(d, database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status) << add.out;
    EXPECT_EQ("1300", error_code());
    EXPECT_EQ("Can not create database &apos;" + database_ + "&apos;, dbs_errno = 304&#10;", error_message());
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname = '" + database_ + "'"));
    EXPECT_FALSE(role_exists(group_));
}

TEST_F(DatabaseTest, DatabaseNameWithCapitalsNamesOneDatabase)
{
    // unique() gives a name such as appdb_4711_3, which becomes AppDb_4711_3 here. The server must
    // end up with the lower-case name, which is also the one registered for removal.
    std::string capitals = database_;
    capitals[0] = 'A';
    capitals[3] = 'D';
    prepare(for_server({"DBADM_DATABASE_CHECK"}), capitals);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out;
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_database WHERE datname = '" + database_ + "'"));
    // The line ends on both sides make this match a whole line, so a longer name that merely
    // starts with database_ does not pass.
    EXPECT_NE(std::string::npos, read_file(root() / "lib/defaults/db_resource").find("\npgdatabase:" + database_ + "\n"));
    RunResult again = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, again.status) << again.out;
}

TEST_F(DatabaseTest, ExistingDatabaseWithAnotherCollationIsRefused)
{
    // Made without an ICU locale, unlike the reusable database in ConnectTest. The check and both
    // validations still pass, so the refusal comes from ADD, and before it makes the group.
    psql("CREATE DATABASE " + database_ + " TEMPLATE template0 ENCODING 'UTF8'");
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status);
    EXPECT_EQ("1300", error_code());
    EXPECT_EQ("Choosen database &apos;" + database_ + "&apos; exists, but has wrong ICU locale&#10;", error_message());
    EXPECT_FALSE(role_exists(group_));
}

TEST_F(DatabaseTest, NameThatAConnectStringCannotCarryIsRefusedFirst)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), "app/db");
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status);
    EXPECT_EQ("1300", error_code());
    EXPECT_EQ("Can not create database &apos;app/db&apos;, dbs_errno = 102&#10;", error_message());
    // The pattern also finds the name if the slash was replaced by something else. Names such as
    // appdb_4711_3 do not end in db and are not counted.
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname LIKE 'app%db'"));
}

TEST_F(DatabaseTest, PasswordsAndNamesWithSpecialCharacters)
{
    // Set before for_server is called, since that reads both password members to fill in the
    // document.
    group_password_ = "q'uo\\te\"s;&<>\xc3\xa9t\xc3\xa9";
    // Put into a literal without doubling its quote, this text would end the literal and begin a
    // statement of its own. The logon below shows that it arrived as a plain password, and the
    // administrator's role is checked as well.
    user_password_ = "'; DROP ROLE enterprisedb; --";
    const std::string odd_group = "o'ne\"il_" + group_;
    // SetUp registered only the plain names, so both roles with the odd name are added here.
    forget_role_at_end(odd_group);
    forget_role_at_end("r_" + odd_group);
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_group", "VALUE", "o&apos;ne&quot;il_" + group_)
        .param("zadaz.edb.aut_group", "PASSWORD", encrypt(group_password_))
        .param("zadaz.edb.aut_user", "PASSWORD", encrypt(user_password_));
    prepare(d, database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out;
    EXPECT_TRUE(role_exists(odd_group));
    EXPECT_TRUE(role_exists("r_" + odd_group));
    EXPECT_TRUE(role_exists(server().user));
    // In SQL the single quote is doubled, while the double quote stands as it is inside a literal.
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_namespace WHERE nspname = 'o''ne\"il_" + group_ + "'", database_));
    EXPECT_TRUE(can_log_on(odd_group, group_password_, database_));
    EXPECT_TRUE(can_log_on(user_, user_password_, database_));
    expect_no_clear_password(add, {group_password_, user_password_});
}

TEST_F(DatabaseTest, WrongAdministratorPasswordCreatesNothing)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    Document d(read_file(doc()));
    // Changed only after prepare, which needs the right password for the check; the failure then
    // belongs to ADD.
    d.param("zadaz.edb.aut_dba", "PASSWORD", encrypt("wrong"));
    write_file(doc(), d.text());
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status);
    EXPECT_EQ("1300", error_code());
    EXPECT_EQ("Can not create database &apos;" + database_ + "&apos;, dbs_errno = 510&#10;", error_message());
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname = '" + database_ + "'"));
    EXPECT_FALSE(role_exists(group_));
}

TEST_F(DatabaseTest, ExistingGroupWithAnotherPasswordIsAFailureAndKeepsItsPassword)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    make_role(group_, "its own");  // made between the check and the creation
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status);
    EXPECT_EQ("5802", error_code());
    EXPECT_EQ("Entdb user &apos;" + group_ + "&apos;, dbs_errno = 540&#10;", error_message());
    EXPECT_TRUE(can_log_on(group_, "its own"));
    // The run stopped at the group, before it came to the installation user.
    EXPECT_FALSE(role_exists(user_));
}

} // namespace
