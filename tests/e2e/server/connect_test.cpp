// Connection validation (DBADM_DATABASE_CHECK) against the stand-in server.
#include "server_e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

using namespace dbadm_test;

class ConnectTest : public ServerTest {
protected:
    RunResult check(Document d, const EnvChanges &env = {}) { return execute(d, env); }
    std::string private_attr(const std::string &name)
    {
        const std::string text = read_file(doc());
        const size_t start = text.find("<PRIVATE_ATTRIBUTES");
        const size_t end = text.find('>', start);
        const size_t at = text.find(name + "=\"", start);
        return at < end ? text.substr(at + name.size() + 2, text.find('"', at + name.size() + 2) - at - name.size() - 2)
                        : "<absent>";
    }
};

TEST_F(ConnectTest, FreshServerDeclaresTheChoicesAndRecordsTheCheck)
{
    // A database the installation could reuse: UTF-8 with the ICU root collation.
    const std::string reusable = unique("appdb");
    forget_database_at_end(reusable);
    psql("CREATE DATABASE " + reusable + " TEMPLATE template0 ENCODING 'UTF8' LOCALE_PROVIDER icu ICU_LOCALE 'und'");

    RunResult r = check(for_server({"DBADM_DATABASE_CHECK"}));
    ASSERT_EQ(0, r.status) << r.out << r.err;
    const std::string text = read_file(doc());
    EXPECT_EQ("10", attr_of(text, "zadaz.edb.lck_timeout", "VALUE"));
    EXPECT_EQ("9999", attr_of(text, "zadaz.edb.lck_timeout", "MAXIMUM"));
    EXPECT_EQ("5", attr_of(text, "zadaz.edb.cfg_arr_f", "DEFAULTVALUE"));
    EXPECT_EQ("1", attr_of(text, "zadaz.edb.cfg_arr_i", "MINIMUM"));
    EXPECT_EQ("UINT", attr_of(text, "zadaz.edb.cfg_arr_i", "TYPE"));
    EXPECT_EQ("", attr_of(text, "zadaz.edb.database", "VALUE"));
    EXPECT_EQ(group_, attr_of(text, "zadaz.edb.database", "DEFAULTVALUE"));
    const auto databases = dropdowns("zadaz.edb.database");
    EXPECT_NE(databases.end(), std::find(databases.begin(), databases.end(), reusable));
    EXPECT_EQ(databases.end(), std::find(databases.begin(), databases.end(), "edb"));  // not ICU root
    const auto tablespaces = dropdowns("zadaz.edb.tablespace");
    ASSERT_FALSE(tablespaces.empty());
    EXPECT_EQ("pg_default", tablespaces.front());
    // The server's own tablespace of shared catalogs holds no tables of a database.
    EXPECT_EQ(0, std::count(tablespaces.begin(), tablespaces.end(), "pg_global"));
    EXPECT_EQ("pg_default", attr_of(text, "zadaz.edb.tablespace", "VALUE"));
    EXPECT_EQ("FALSE", attr_of(text, "", "DATABASE_EXISTS"));
    EXPECT_EQ("TRUE", private_attr("ConnectChkDone"));
    EXPECT_EQ("rds_full:100\n", read_file(root() / "lib/defaults/db_resource.jbdb"));
    EXPECT_NE(std::string::npos, r.out.find("\nMIREL GROUP does not exist\n"));
    EXPECT_NE(std::string::npos, r.out.find("\nINSTALL USER does not exist\n"));
    expect_no_clear_password(r, {server().password, group_password_, user_password_});

    // The next run starts the layer at initialisation and checks again.
    Document again(read_file(doc()));
    again.actions({"DBADM_DATABASE_CHECK"});
    RunResult second = check(again);
    EXPECT_EQ(0, second.status) << second.out;
    EXPECT_EQ(std::string::npos, second.out.find("Initialize Entdb\n"));
}

TEST_F(ConnectTest, WithoutTheClientLibraryTheRunFailsCleanly)
{
    // A client tree of its own, whose library goes away before the second run.
    const fs::path client = work() / "client";
    fs::create_directories(client / "connectors/edb-oci/lib");
    // A copy, because the library is deleted further down, while the tree in server().client_dir
    // is shared with the other tests.
    fs::copy_file(fs::path(server().client_dir) / "connectors/edb-oci/lib/libedboci.so",
                  client / "connectors/edb-oci/lib/libedboci.so");
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.path", "VALUE", client.string());
    // This run has to succeed, so that the next one starts from a document already checked with
    // this path.
    ASSERT_EQ(0, check(d).status);

    fs::remove(client / "connectors/edb-oci/lib/libedboci.so");
    Document again(read_file(doc()));
    again.actions({"DBADM_DATABASE_CHECK"});
    RunResult r = check(again);
    EXPECT_EQ(1, r.status) << r.out;
    EXPECT_EQ("5012", error_code());
    // When the library goes missing after a good check, the administrator's logon is marked. On a
    // first check it is the path, host and port, as the next test shows.
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_dba"));
    EXPECT_NE(std::string::npos, read_file(doc()).find("Mirel Error = 402"));
}

TEST_F(ConnectTest, LibraryMissingOnTheFirstCheckMarksTheConnectionParameters)
{
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.path", "VALUE", work().string());  // a directory without a client
    RunResult r = check(d);
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("5012", error_code());
    // The expected text ends in a comma and a space, because db_error returns the message
    // untrimmed.
    EXPECT_EQ("Can not connect to Entdb.\nEntdb Home = '" + work().string() + "', pghost = '" + server().host +
                  "', pgport = '" + server().port + "', ",
              error_message());
    for (const char *p : {"zadaz.edb.path", "zadaz.edb.host", "zadaz.edb.port"})
        EXPECT_EQ("FALSE", valid(p)) << p;
}

TEST_F(ConnectTest, AdministratorLogonFailures)
{
    // Both failures mark the administrator's account and leave ConnectChkDone unset, so the number
    // in the message is what tells them apart: 540 for the refused password, 510 for the port that
    // does not answer. Port 1 is taken to be closed on the test host.
    struct Case {
        const char *what;
        std::string port;
        std::string password;
        std::string message;
    } cases[] = {
        {"wrong password", server().port, "not-it", "Mirel Error = 540, pghost = '" + server().host + "', pgport = '" +
                                                        server().port + "'"},
        {"closed port", "1", server().password, "Mirel Error = 510, pghost = '" + server().host + "', pgport = '1'"},
    };
    for (const Case &c : cases) {
        // Each case starts from a newly created document, so that an error or a mark from the case
        // before cannot pass for one of this case.
        Document d = for_server({"DBADM_DATABASE_CHECK"});
        d.param("zadaz.edb.port", "VALUE", c.port).param("zadaz.edb.aut_dba", "PASSWORD", encrypt(c.password));
        RunResult r = check(d);
        EXPECT_EQ(1, r.status) << c.what;
        EXPECT_NE(std::string::npos, r.out.find("Edb Database DBA login Failed\n")) << c.what;
        EXPECT_EQ("5012", error_code()) << c.what;
        EXPECT_EQ(c.message, error_message()) << c.what;
        EXPECT_EQ("FALSE", valid("zadaz.edb.aut_dba")) << c.what;
        EXPECT_EQ("<absent>", private_attr("ConnectChkDone")) << c.what;
        expect_no_clear_password(r, {c.password});
    }
}

TEST_F(ConnectTest, MissingHomeDirectoryStopsBeforeTheServer)
{
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    // This directory is never made. The test before last uses one that exists but holds no client,
    // which gets further and ends in a different message.
    d.param("zadaz.edb.path", "VALUE", (work() / "nowhere").string());
    RunResult r = check(d);
    EXPECT_EQ(1, r.status);
    EXPECT_NE(std::string::npos, r.out.find("Entdb home does not exist\n"));
    EXPECT_EQ("5012", error_code());
    EXPECT_EQ("Entdb Home '" + (work() / "nowhere").string() + "' does not exist", error_message());
    EXPECT_EQ("FALSE", valid("zadaz.edb.path"));
    // Nothing was tried: the access layer was not even started.
    EXPECT_EQ(std::string::npos, r.out.find("Driver resources"));
}

TEST_F(ConnectTest, SharedAccounts)
{
    // The group and the user are one account: fine with one password, refused with two.
    Document same = for_server({"DBADM_DATABASE_CHECK"});
    // Neither account exists on the server yet, so the passwords compared can only be the two in
    // the document.
    same.param("zadaz.edb.aut_user", "VALUE", group_).param("zadaz.edb.aut_user", "PASSWORD", encrypt(group_password_));
    RunResult ok = check(same);
    EXPECT_EQ(0, ok.status) << ok.out;
    EXPECT_NE(std::string::npos, ok.out.find("Group and install-user account shared\nPasswords are equal\n"));

    Document differ = for_server({"DBADM_DATABASE_CHECK"});
    // Only the name changes. The password is still the one for_server entered for the user, which
    // differs from the group's.
    differ.param("zadaz.edb.aut_user", "VALUE", group_);
    RunResult bad = check(differ);
    EXPECT_EQ(1, bad.status);
    EXPECT_EQ("5804", error_code());
    EXPECT_EQ("Entdb accounts are shared, but passwords differ", error_message());
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_group"));
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_user"));

    // The administrator's account as the installation user marks only the user.
    Document dba = for_server({"DBADM_DATABASE_CHECK"});
    dba.param("zadaz.edb.aut_user", "VALUE", server().user);
    RunResult shared = check(dba);
    EXPECT_EQ(1, shared.status);
    EXPECT_EQ("5804", error_code());
    EXPECT_EQ("TRUE", valid("zadaz.edb.aut_group"));
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_user"));
}

TEST_F(ConnectTest, GroupThatOwnsATableInAnyDatabaseIsRefused)
{
    // The role gets the password that the document holds, so the check cannot stop at a wrong
    // password and has to get as far as the tables.
    make_role(group_, group_password_);
    const std::string appdb = unique("owned");
    forget_database_at_end(appdb);
    psql("CREATE DATABASE " + appdb);
    // The table is in appdb, which the document does not name, so it is found only if the check
    // looks into the server's other databases. The administrator creates it and then hands it over
    // with ALTER TABLE.
    psql("CREATE TABLE t_owned (a int); ALTER TABLE t_owned OWNER TO " + group_, appdb);

    RunResult r = check(for_server({"DBADM_DATABASE_CHECK"}));
    EXPECT_EQ(1, r.status);
    EXPECT_EQ("5803", error_code());
    EXPECT_EQ("Mirel table owner " + group_ + " already exists and owns data", error_message());
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_group"));
    EXPECT_NE(std::string::npos, r.out.find("owner has at least one table: 1\n"));
}

TEST_F(ConnectTest, ExistingAccountsMustKeepTheirPasswords)
{
    make_role(group_, "another one");
    RunResult group = check(for_server({"DBADM_DATABASE_CHECK"}));
    EXPECT_EQ(1, group.status);
    EXPECT_EQ("5804", error_code());
    EXPECT_EQ("The Entdb password of the existing Mirel table owner " + group_ + " is not correct", error_message());
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_group"));
    EXPECT_EQ("TRUE", valid("zadaz.edb.aut_user"));
    EXPECT_TRUE(can_log_on(group_, "another one"));  // the check changed nothing

    psql("ALTER USER " + group_ + " PASSWORD '" + "Gr0up''pa\"ss" + "'");
    make_role(user_, "not the user's");
    RunResult user = check(for_server({"DBADM_DATABASE_CHECK"}));
    EXPECT_EQ(1, user.status);
    EXPECT_EQ("5805", error_code());
    EXPECT_EQ("The Entdb password of the existing installation user " + user_ + " is not correct", error_message());
    EXPECT_EQ("FALSE", valid("zadaz.edb.aut_user"));
}

TEST_F(ConnectTest, ExistingInstallationUserWithTheDocumentsPasswordIsReused)
{
    // The user's password differs from the group's, so a check made with the wrong one fails.
    make_role(user_, user_password_);
    RunResult r = check(for_server({"DBADM_DATABASE_CHECK"}));
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_NE(std::string::npos, r.out.find("\nEdb Database INSTALL USER already exists\n"));
    EXPECT_EQ(std::string::npos, r.out.find("INSTALL USER does not exist"));
    EXPECT_EQ("TRUE", valid("zadaz.edb.aut_user"));
    EXPECT_EQ("TRUE", private_attr("ConnectChkDone"));
    EXPECT_TRUE(can_log_on(user_, user_password_));
}

TEST_F(ConnectTest, NamesAreMatchedInLowerCaseWithQuotesAndNonAscii)
{
    // make_role quotes on_server, so the server holds it exactly as written, and the check has to
    // bring in_document to that form. In the first pair that means Mixed_ becoming mixed_; the
    // other names must come through unchanged, including the UTF-8 bytes c3 bc.
    struct Case {
        std::string in_document;  // as the user typed it
        std::string on_server;    // the account as the server holds it
    } cases[] = {
        {"Mixed_" + group_, "mixed_" + group_},
        {"o'neil_" + group_, "o'neil_" + group_},
        {"say\"hi_" + group_, "say\"hi_" + group_},
        {"gr\xc3\xbcppe_" + group_, "gr\xc3\xbcppe_" + group_},
    };
    for (const Case &c : cases) {
        make_role(c.on_server, group_password_);
        Document d = for_server({"DBADM_DATABASE_CHECK"});
        // Attribute values in the document are XML-escaped.
        std::string value;
        // Only the two kinds of quote are replaced, which is enough for the names above: o'neil_
        // goes in as o&apos;neil_. A name with an ampersand or a less-than sign would need a
        // branch of its own.
        for (char ch : c.in_document)
            value += ch == '"' ? std::string("&quot;") : ch == '\'' ? std::string("&apos;") : std::string(1, ch);
        d.param("zadaz.edb.aut_group", "VALUE", value);
        RunResult r = check(d);
        EXPECT_EQ(0, r.status) << c.in_document << "\n" << r.out;
        // Status 0 alone would not prove a match, as the check also succeeds when the group does
        // not exist. This line of output shows that the account was found.
        EXPECT_NE(std::string::npos, r.out.find("MIREL GROUP exists, but owns no tables\n")) << c.in_document;
    }
}

TEST_F(ConnectTest, UninstallSkipsTheAccountChecks)
{
    Document d = for_server({"DBADM_DATABASE_CHECK"});
    d.root("DATABASE_UNINSTALL", "TRUE");
    RunResult r = check(d);
    EXPECT_EQ(0, r.status) << r.out;
    const size_t succeeded = r.out.find("Edb Database DBA login succeeded\n");
    ASSERT_NE(std::string::npos, succeeded);
    EXPECT_LT(succeeded, r.out.find("\nUninstall active, so no user check\n"));
    EXPECT_EQ(std::string::npos, r.out.find("EDB_user_exists"));
    // A normal check sets ConnectChkDone and fills in zadaz.edb.database with its choices. With
    // the uninstall flag neither may show up in the document.
    EXPECT_EQ("<absent>", private_attr("ConnectChkDone"));
    EXPECT_EQ(std::string::npos, read_file(doc()).find("zadaz.edb.database"));
}

TEST_F(ConnectTest, ServerVersions)
{
    // The first two cases sit on either side of the limit: 9.4 is refused, 9.5 accepted. The
    // versions with a two-digit major number catch a comparison made as text, in which 10.0.3
    // would sort before 9.5.0.
    struct Case {
        const char *version;
        int status;
    } cases[] = {{"9.4.0", 1}, {"9.5.0", 0}, {"9.6.2", 0}, {"10.0.3", 0}, {"15.0.4", 0}};
    for (const Case &c : cases) {
        // The version is passed in the environment of this run; the server behind it stays the
        // same for all cases.
        RunResult r = check(for_server({"DBADM_DATABASE_CHECK"}), {{"EDB_STANDIN_SERVER_VERSION", c.version}});
        EXPECT_EQ(c.status, r.status) << c.version << "\n" << r.out;
        if (c.status != 0) {
            EXPECT_EQ("5012", error_code()) << c.version;
            EXPECT_EQ("Mirel Error = 402, pghost = '" + server().host + "', pgport = '" + server().port + "'",
                      error_message());
        }
    }
}

} // namespace
