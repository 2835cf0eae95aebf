// Names and values as real sites have them, against the stand-in server: the longest
// names the server keeps and one byte more, non-ASCII names, databases creation cannot
// use, a role without login, a password made with other keys, empty names, and a
// reconnection that fails. The server's state is read through psql.
#include "server_e2e.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace dbadm_test;

class NamesTest : public InstallationTest {
protected:
    void TearDown() override
    {
        // A template cannot be dropped.
        for (const std::string &db : templates_)
            psql("ALTER DATABASE \"" + db + "\" IS_TEMPLATE false");
        ServerTest::TearDown();
    }

    // A name of exactly n bytes (in UTF-8) that begins with the prefix.
    static std::string padded(const std::string &prefix, size_t n) { return prefix + std::string(n - prefix.size(), 'x'); }
    void choose_database(const std::string &name)
    {
        Document d(read_file(doc()));
        d.param("zadaz.edb.database", "VALUE", name);
        write_file(doc(), d.text());
    }

    std::vector<std::string> templates_;
};

TEST_F(NamesTest, NamesTheServerWouldCutOrThatAreEmptyAreRefusedWhereTheInstallerCanFixThem)
{
    const std::string oslash = "\xc3\xb8";  // one character, two bytes in UTF-8
    std::string thirty_one;
    for (int i = 0; i < 31; ++i)
        thirty_one += oslash;
    struct Case {
        std::string parameter;
        std::string value;
        std::string action;  // the step that refuses it
        std::string code;
        std::string problem;
    } cases[] = {
        {"zadaz.edb.aut_group", padded("g", 62), "DBADM_DATABASE_CHECK", "5008",
         "the name is 62 bytes long as the server receives it (UTF-8, lower case); at most 61 are kept"},
        {"zadaz.edb.aut_group", thirty_one, "DBADM_DATABASE_CHECK", "5008",
         "the name is 62 bytes long as the server receives it (UTF-8, lower case); at most 61 are kept"},
        {"zadaz.edb.aut_group", "", "DBADM_DATABASE_CHECK", "5008", "the name is empty"},
        {"zadaz.edb.aut_user", padded("u", 64), "DBADM_DATABASE_CHECK", "5023",
         "the name is 64 bytes long as the server receives it (UTF-8, lower case); at most 63 are kept"},
        {"zadaz.edb.aut_user", "", "DBADM_DATABASE_CHECK", "5023", "the name is empty"},
        {"zadaz.edb.database", padded("d", 64), "DBADM_DATABASE_VALIDATE_CONF", "5004",
         "the name is 64 bytes long as the server receives it (UTF-8, lower case); at most 63 are kept"},
        {"zadaz.edb.tablespace", padded("t", 64), "DBADM_DATABASE_VALIDATE", "5009",
         "the name is 64 bytes long as the server receives it (UTF-8, lower case); at most 63 are kept"},
    };
    for (const Case &c : cases) {
        Document d = for_server({"DBADM_DATABASE_CHECK"});
        if (c.action == "DBADM_DATABASE_CHECK") {
            d.param(c.parameter, "VALUE", c.value);
            EXPECT_EQ(1, execute(d).status) << c.parameter << " " << c.value;
        } else {
            ASSERT_EQ(0, execute(d).status);
            Document chosen(read_file(doc()));
            chosen.param("zadaz.edb.database", "VALUE", database_);
            chosen.param(c.parameter, "VALUE", c.value);
            write_file(doc(), chosen.text());
            if (c.action == "DBADM_DATABASE_VALIDATE") {
                ASSERT_EQ(0, step("DBADM_DATABASE_VALIDATE_CONF").status);
            }
            EXPECT_EQ(1, step(c.action).status) << c.parameter;
        }
        EXPECT_EQ(c.code, error_code()) << c.parameter << " " << c.value;
        EXPECT_EQ(c.parameter + "\n" + c.problem, error_message()) << c.value;
        EXPECT_EQ("FALSE", valid(c.parameter)) << c.value;
    }
}

TEST_F(NamesTest, CreationRefusesANameTheServerWouldCutBeforeMakingAnything)
{
    struct Case {
        std::string parameter;
        std::string value;
        std::string code;
        std::string first_line;
    } cases[] = {
        {"zadaz.edb.aut_group", padded(group_, 62), "5802", "Entdb user '" + padded(group_, 62) + "', dbs_errno = 102"},
        {"zadaz.edb.aut_user", padded(user_, 64), "5801", "Entdb user '" + padded(user_, 64) + "', dbs_errno = 102"},
        {"zadaz.edb.database", padded(database_, 64), "1300",
         "Can not create database '" + padded(database_, 64) + "', dbs_errno = 102"},
        {"zadaz.edb.tablespace", padded("ts", 64), "5802", "Entdb user '" + group_ + "', dbs_errno = 102"},
    };
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    const std::string prepared = read_file(doc());
    for (const Case &c : cases) {
        // A document changed after the checks, as an installer might.
        Document d(prepared);
        d.param(c.parameter, "VALUE", c.value);
        write_file(doc(), d.text());
        RunResult add = step("DBADM_DATABASE_ADD");
        EXPECT_EQ(1, add.status) << c.parameter;
        EXPECT_EQ(c.code, error_code()) << c.parameter;
        const std::string message = error_message();
        EXPECT_EQ(c.first_line, message.substr(0, message.find('\n'))) << message;
        EXPECT_NE(std::string::npos, message.find("'" + c.value + "': the name is ")) << message;
    }
    // Nothing by those names, whole or cut by the server: no database, account or role.
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname LIKE '" + database_ + "%'"));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_roles WHERE rolname LIKE '" + group_ + "%' OR rolname LIKE 'r_" +
                        group_ + "%' OR rolname LIKE '" + user_ + "%'"));
}

TEST_F(NamesTest, LongestNamesThatFitWorkEndToEnd)
{
    const std::string group = padded(group_, 61);
    const std::string user = padded(user_, 63);
    const std::string db = padded(database_, 63);
    forget_role_at_end(group);
    forget_role_at_end("r_" + group);
    forget_role_at_end(user);
    forget_database_at_end(db);
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_group", "VALUE", group).param("zadaz.edb.aut_user", "VALUE", user);
    prepare(d, db);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out;
    // Every name as given, none cut: the role's name is 63 bytes.
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_database WHERE datname = '" + db + "'"));
    EXPECT_EQ("3", psql("SELECT count(*) FROM pg_roles WHERE rolname IN ('" + group + "', 'r_" + group + "', '" + user +
                        "')"));
    EXPECT_EQ("63", psql("SELECT octet_length(rolname) FROM pg_roles WHERE rolname = 'r_" + group + "'"));
    EXPECT_EQ("t", psql("SELECT pg_has_role('" + user + "', 'r_" + group + "', 'MEMBER')"));
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + group + "'", db));
    EXPECT_TRUE(can_log_on(user, user_password_, db));

    RunResult again = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, again.status) << again.out;
    RunResult removal = step("DBADM_DATABASE_UNINSTALL");
    EXPECT_EQ(0, removal.status) << removal.out;
    EXPECT_FALSE(role_exists(group));
    EXPECT_FALSE(role_exists("r_" + group));
    EXPECT_TRUE(role_exists(user));
}

TEST_F(NamesTest, NonAsciiDatabaseIsCreatedReconnectedUsedAndFoundAgain)
{
    const std::string db = "db\xc3\xb8_" + database_;
    forget_database_at_end(db);
    prepare(for_server({"DBADM_DATABASE_CHECK"}), db);
    RunResult add = step("DBADM_DATABASE_ADD");
    ASSERT_EQ(0, add.status) << add.out << add.err;
    EXPECT_EQ("", error_code());
    EXPECT_EQ("UTF8|und", psql("SELECT pg_encoding_to_char(encoding), daticulocale FROM pg_database WHERE datname = '" +
                               db + "'"));
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + group_ + "'", db));
    EXPECT_TRUE(can_log_on(group_, group_password_, db));

    RunResult check = step("DBADM_DATABASE_CHECK");
    ASSERT_EQ(0, check.status) << check.out;
    const auto offered = dropdowns("zadaz.edb.database");
    EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), db));
    choose_database(db);
    RunResult again = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_NE(std::string::npos, again.out.find("database exists, UCA OK"));
    // Found, not made again under another name: one database of that name, holding
    // the one schema.
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_database WHERE datname LIKE 'db%" + database_ + "'"));
    EXPECT_EQ("1", psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + group_ + "'", db));
}

TEST_F(NamesTest, DatabasesCreationCannotUseAreNeitherOfferedNorUsed)
{
    struct Case {
        std::string on_server;  // as the catalog has it
        std::string options;
        std::string reason;
    } cases[] = {
        {"Ext_" + database_, "", "its name is 'Ext_" + database_ + "' in the catalog; only a name in lower case can be used"},
        {"tpl_" + database_, " IS_TEMPLATE true", "it is a template"},
        {"shut_" + database_, " ALLOW_CONNECTIONS false", "it does not allow connections"},
        {"lat_" + database_, " ENCODING 'LATIN1'", "its encoding is LATIN1, not UTF8"},
    };
    for (const Case &c : cases) {
        forget_database_at_end(c.on_server);
        psql("CREATE DATABASE \"" + c.on_server + "\" TEMPLATE template0" +
             (c.options.find("ENCODING") == std::string::npos ? " ENCODING 'UTF8'" : "") +
             " LOCALE_PROVIDER icu ICU_LOCALE 'und'" + c.options);
        if (c.options.find("IS_TEMPLATE") != std::string::npos)
            templates_.push_back(c.on_server);
    }
    // Beside them a database creation can use, and ones whose names the connect string
    // cannot carry or the internal character set cannot hold.
    const std::string usable = "ok_" + database_;
    const std::vector<std::string> unreachable = {"sp ace_" + database_, "at@" + database_,
                                                  "\xd0\xb6_" + database_};  // Cyrillic
    for (const std::string &name : std::vector<std::string>{usable, unreachable[0], unreachable[1], unreachable[2]}) {
        forget_database_at_end(name);
        psql("CREATE DATABASE \"" + name + "\" TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'und'");
    }
    RunResult check = execute(for_server({"DBADM_DATABASE_CHECK"}));
    ASSERT_EQ(0, check.status) << check.out;
    const auto offered = dropdowns("zadaz.edb.database");
    EXPECT_NE(offered.end(), std::find(offered.begin(), offered.end(), usable));
    for (const Case &c : cases)
        EXPECT_EQ(offered.end(), std::find(offered.begin(), offered.end(), c.on_server)) << c.on_server;
    // Of this test's databases only the usable one, in whatever form another is shown.
    for (const std::string &o : offered)
        EXPECT_TRUE(o.find(database_) == std::string::npos || o == usable) << o;
    const std::string checked = read_file(doc());

    for (const Case &c : cases) {
        write_file(doc(), checked);
        choose_database(c.on_server);
        ASSERT_EQ(0, step("DBADM_DATABASE_VALIDATE_CONF").status);
        ASSERT_EQ(0, step("DBADM_DATABASE_VALIDATE").status);
        RunResult add = step("DBADM_DATABASE_ADD");
        EXPECT_EQ(1, add.status) << c.on_server;
        std::string lower = c.on_server;
        std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char ch) { return std::tolower(ch); });
        EXPECT_EQ("1300", error_code()) << c.on_server;
        EXPECT_EQ("Choosen database '" + lower + "' exists, but " + c.reason + "\n", error_message());
    }
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_database WHERE datname = 'ext_" + database_ + "'"));
    EXPECT_FALSE(role_exists(group_));
}

TEST_F(NamesTest, RoleWithoutLoginIsANameTakenForCheckAndCreation)
{
    prepare(for_server({"DBADM_DATABASE_CHECK"}), database_);
    psql("CREATE ROLE \"" + group_ + "\"");  // made by someone else meanwhile, without login

    RunResult check = step("DBADM_DATABASE_CHECK");
    EXPECT_EQ(1, check.status);
    EXPECT_NE(std::string::npos, check.out.find("Edb Database MIREL GROUP already exists\n"));
    EXPECT_EQ("5804", error_code());
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_group"));

    choose_database(database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status);
    EXPECT_EQ("5802", error_code());
    EXPECT_EQ(0u, error_message().rfind("Entdb user '" + group_ + "', dbs_errno = ", 0)) << error_message();
    // Nothing was made with that name, and the role is as it was.
    EXPECT_EQ("f", psql("SELECT rolcanlogin FROM pg_roles WHERE rolname = '" + group_ + "'"));
    EXPECT_FALSE(role_exists("r_" + group_));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_namespace WHERE nspname = '" + group_ + "'", database_));
}

TEST_F(NamesTest, PasswordMadeWithAnotherInstallationsKeysIsNeverUsed)
{
    // Another installation root, with keys of its own.
    const fs::path other = root().parent_path() / "other-orv";
    ASSERT_EQ(0, run_program(source_dir() / "scripts" / "mkorv", {other.string()}).status);
    RunResult foreign = run_program(build_dir() / "bin" / "orvcrypt", {}, {{"ORV", other.string()}}, group_password_ + "\n");
    ASSERT_EQ(0, foreign.status) << foreign.err;
    std::string value = foreign.out;
    value.erase(value.find_last_not_of("\r\n") + 1);

    // Undecryptable: the driver's start fails (exit status 8, the document left as it
    // was) before anything reaches the server.
    for (const char *action : {"DBADM_DATABASE_CHECK", "DBADM_DATABASE_ADD"}) {
        Document d = for_server({action});
        d.param("zadaz.edb.aut_group", "PASSWORD", value);
        RunResult r = execute(d);
        EXPECT_EQ(8, r.status) << action;
        EXPECT_NE(std::string::npos, r.out.find("Decryption failed\n")) << action;
        EXPECT_NE(std::string::npos, r.out.find("dbadmInitialize failed")) << action;
        EXPECT_EQ(d.text(), read_file(doc())) << action;
    }
    EXPECT_FALSE(role_exists(group_));
}

TEST_F(NamesTest, FailedReconnectionSaysWhichDatabaseAndWhy)
{
    // An administrator who is no superuser, and a database that takes no more of its
    // connections: creation finds it usable, the reconnection to it fails.
    const std::string admin = unique("adm");
    psql("CREATE ROLE \"" + admin + "\" LOGIN CREATEDB CREATEROLE PASSWORD 'Adm-pw-1'");
    forget_role_at_end(admin);
    psql("CREATE DATABASE \"" + database_ +
         "\" TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'und' CONNECTION LIMIT 0");
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_dba", "VALUE", admin).param("zadaz.edb.aut_dba", "PASSWORD", encrypt("Adm-pw-1"));
    prepare(d, database_);
    RunResult add = step("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, add.status) << add.out;
    EXPECT_NE(std::string::npos, add.out.find("Reconnect to " + database_ + " database\n"));
    EXPECT_EQ("1300", error_code());
    EXPECT_EQ("Can not connect to database '" + database_ + "', dbs_errno = 510\n", error_message());
    EXPECT_FALSE(role_exists(group_));
}

} // namespace
