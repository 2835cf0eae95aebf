// The EnterpriseDB statement forms and compatibility objects, used through the client
// library (OCI and PQexec) and checked on the server afterwards.
#include "oci_client.h"

#include <string>

namespace standin_test {
namespace {

using Dialect = LoggedOnTest;

// A name as a quoted identifier and as a string literal.
std::string ident(const std::string &name)
{
    // A quote inside the name is doubled, which keeps it part of the name: a"b becomes "a""b".
    std::string out = "\"";
    for (char c : name)
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string literal(const std::string &text)
{
    // Doubling the single quote is enough as long as standard_conforming_strings is on, the
    // server's default, because a backslash then has no special meaning: o'k becomes 'o''k'.
    std::string out = "'";
    for (char c : text)
        out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
}

// An account with a schema of its own holding a table and a sequence, and a
// privilege on another table.
void make_owner(Admin &admin, const std::string &name, const std::string &granted_table)
{
    admin.run("CREATE ROLE " + ident(name) + " LOGIN PASSWORD 'pw'");
    admin.run("CREATE SCHEMA " + ident(name) + " AUTHORIZATION " + ident(name));
    // Under the account's own role the table and the sequence belong to it, not to the
    // administrator.
    admin.run("SET ROLE " + ident(name));
    admin.run("CREATE TABLE " + ident(name) + ".t (k int primary key)");
    admin.run("CREATE SEQUENCE " + ident(name) + ".s");
    // The grant must come from the side that owns the other table, and the administrator's later
    // statements on this connection need the original role back.
    admin.run("RESET ROLE");
    // A privilege ties the account to an object it does not own. That too blocks DROP ROLE, so a
    // cascade has to revoke it as well.
    admin.run("GRANT SELECT ON " + granted_table + " TO " + ident(name));
}

std::string role_count(Admin &admin, const std::string &name)
{
    // The name is compared as text with the catalog, hence literal and not ident.
    return admin.value("SELECT count(*) FROM pg_roles WHERE rolname = " + literal(name));
}

std::string owned_count(Admin &admin, const std::string &name)
{
    // Counts by schema, not by owner, and so relies on make_owner giving the schema the account's
    // name. Indexes and sequences have rows in pg_class as well as tables.
    return admin.value("SELECT count(*) FROM pg_class c JOIN pg_namespace n ON n.oid = c.relnamespace "
                       "WHERE n.nspname = " + literal(name));
}

// Names that hold quotes, statement ends, comment marks and other characters;
// the second one names a table that would be dropped if a name could escape.
std::string odd_name(const std::string &prefix, const std::string &sentinel)
{
    // The double quote would end a quoted identifier, the single quote a string literal, and the
    // colon could be taken for the start of an OCI bind placeholder. The ü takes two bytes, which
    // counts towards the server's limit on names.
    return unique_name(prefix) + "\"; DROP TABLE " + sentinel + "; --'\xc3\xbc:x";
}

// Runs the same statement along both routes, OCI and PQexec, because each has to recognise and
// translate it.
TEST_F(Dialect, DropUserCascadeDropsWhatTheAccountOwnsThenTheAccount)
{
    Admin admin;
    const std::string sentinel = unique_name("sentinel");
    admin.run("CREATE TABLE " + sentinel + " (k int)");
    const std::string via_oci = odd_name("du", sentinel);
    const std::string via_pq = odd_name("dp", sentinel);
    // The server keeps 63 bytes of a name. With a longer one the catalog lookups, which compare
    // the full text, would find nothing and the counts of 0 at the end would prove nothing.
    ASSERT_LT(via_oci.size(), 64u) << "a longer name would be cut by the server";
    for (const std::string &name : {via_oci, via_pq}) {
        make_owner(admin, name, sentinel);
        ASSERT_EQ("3", owned_count(admin, name)); // the table, its key's index, the sequence
    }

    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "DROP USER " + ident(via_oci) + " CASCADE")) << error_text();
    const Settings &s = settings();
    // Connects through the function pointers of the bound library, so that the statement passes
    // through its PQexec and not through the one this program links.
    PGconn *conn = api().PQsetdbLogin(s.host.c_str(), s.port.c_str(), nullptr, nullptr, "edb", s.user.c_str(),
                                      s.password.c_str());
    ASSERT_EQ(CONNECTION_OK, api().PQstatus(conn)) << api().PQerrorMessage(conn);
    // Lower case and a closing semicolon, unlike the OCI form above: neither may keep the
    // statement from being recognised.
    PGresult *res = api().PQexec(conn, ("drop user " + ident(via_pq) + " cascade;").c_str());
    EXPECT_EQ(PGRES_COMMAND_OK, api().PQresultStatus(res)) << api().PQresultErrorMessage(res);
    api().PQclear(res);
    api().PQfinish(conn);

    for (const std::string &name : {via_oci, via_pq}) {
        EXPECT_EQ("0", role_count(admin, name)) << name;
        // Checked apart from the owned objects, because an empty schema left behind would also
        // give a count of 0 there.
        EXPECT_EQ("0", admin.value("SELECT count(*) FROM pg_namespace WHERE nspname = " + literal(name))) << name;
        EXPECT_EQ("0", owned_count(admin, name)) << name;
    }
    // to_regclass gives null for a table that does not exist, so getting the name back shows that
    // the DROP TABLE inside the account names was never run as a statement.
    EXPECT_EQ(sentinel, admin.value("SELECT to_regclass(" + literal(sentinel) + ")::text"));
    admin.run("DROP TABLE " + sentinel);
}

TEST_F(Dialect, DropUserWithoutCascadeRefusesAnAccountThatOwnsObjects)
{
    Admin admin;
    const std::string sentinel = unique_name("sentinel");
    admin.run("CREATE TABLE " + sentinel + " (k int)");
    const std::string owner = odd_name("do", sentinel);
    const std::string empty = odd_name("de", sentinel);
    make_owner(admin, owner, sentinel);
    // No schema, no table and no privilege: nothing depends on this account, which is what lets it
    // go without CASCADE.
    admin.run("CREATE ROLE " + ident(empty) + " LOGIN PASSWORD 'pw'");

    EXPECT_EQ(OCI_ERROR, exec(l_.svc, "DROP USER " + ident(owner)));
    // No Oracle code is assigned to this failure, so ora() is 0 and the reason has to be read as
    // the server's SQLSTATE; 2BP01 says that dependent objects still exist.
    EXPECT_EQ(0, ora());
    std::string state, message;
    EXPECT_EQ(OCI_SUCCESS, pg_error(state, message));
    EXPECT_EQ("2BP01", state) << message;
    EXPECT_EQ("1", role_count(admin, owner));
    // The refusal comes before anything is removed: the table, its index and the sequence are all
    // still there.
    EXPECT_EQ("3", owned_count(admin, owner));

    // An account that owns nothing goes without CASCADE.
    EXPECT_EQ(OCI_SUCCESS, exec(l_.svc, "DROP USER " + ident(empty))) << error_text();
    EXPECT_EQ("0", role_count(admin, empty));

    // The same account goes once CASCADE is given, so it was the missing word that caused the
    // refusal and not the odd name.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "DROP USER " + ident(owner) + " CASCADE")) << error_text();
    EXPECT_EQ("0", role_count(admin, owner));
    admin.run("DROP TABLE " + sentinel);
}

// Dropping the owned objects and dropping the role are two steps on the server. The first would
// succeed here and the second fails, so both must be undone together or the account would remain
// without its tables.
TEST_F(Dialect, DropUserCascadeChangesNothingWhenTheAccountCannotGo)
{
    // The account also owns a schema in another database, which DROP OWNED here
    // cannot remove: the account stays, and so does what it owns here.
    Admin admin;
    // Roles are shared by all databases of a server while a schema belongs to one, so a second
    // connection is needed to create the obstacle.
    Admin other("postgres");
    const std::string sentinel = unique_name("sentinel");
    admin.run("CREATE TABLE " + sentinel + " (k int)");
    const std::string name = odd_name("dx", sentinel);
    make_owner(admin, name, sentinel);
    other.run("CREATE SCHEMA " + ident(name) + " AUTHORIZATION " + ident(name));

    EXPECT_EQ(OCI_ERROR, exec(l_.svc, "DROP USER " + ident(name) + " CASCADE"));
    std::string state, message;
    EXPECT_EQ(OCI_SUCCESS, pg_error(state, message));
    EXPECT_EQ("2BP01", state) << message;
    EXPECT_EQ("1", role_count(admin, name));
    EXPECT_EQ("3", owned_count(admin, name));
    // DROP OWNED revokes privileges as well as dropping objects, so the count of 3 alone would not
    // show that everything was restored.
    EXPECT_EQ("t", admin.value("SELECT has_table_privilege(" + literal(name) + ", " + literal(sentinel) + ", 'SELECT')"))
        << "the privilege on the other table stays";

    // With the obstacle gone the same statement succeeds, which ties the earlier failure to the
    // other database.
    other.run("DROP SCHEMA " + ident(name));
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "DROP USER " + ident(name) + " CASCADE")) << error_text();
    EXPECT_EQ("0", role_count(admin, name));
    admin.run("DROP TABLE " + sentinel);
}

TEST_F(Dialect, DropUserOfAMissingAccountIsUserDoesNotExist)
{
    // The table named here is never created; the name merely needs the same awkward characters.
    const std::string name = odd_name("dm", "no_such_table");
    // Both forms must give the same answer: a cascade that first looks for owned objects must not
    // fail in a different way when the account is missing.
    for (const std::string &sql : {"DROP USER " + ident(name) + " CASCADE", "DROP USER " + ident(name)}) {
        EXPECT_EQ(OCI_ERROR, exec(l_.svc, sql));
        EXPECT_EQ(1918, ora()) << sql;
        std::string state, message;
        EXPECT_EQ(OCI_SUCCESS, pg_error(state, message));
        // The Oracle code 1918 is for callers that read OCI errors; the server's own SQLSTATE for
        // an undefined object stays available beside it.
        EXPECT_EQ("42704", state) << sql;
    }
}

TEST_F(Dialect, AlterSessionSetsTheSetting)
{
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "ALTER SESSION SET timezone = 'America/New_York'")) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "alter session set lock_timeout = 30000")) << error_text();
    EXPECT_EQ(std::vector<std::string>{"America/New_York"}, column(l_.svc, "SHOW timezone"));
    // The server takes a bare number for this setting as milliseconds and shows it in the largest
    // unit that fits, so 30000 reads back as 30s.
    EXPECT_EQ(std::vector<std::string>{"30s"}, column(l_.svc, "SHOW lock_timeout"));
    // Settings only an EnterpriseDB server has are accepted and change nothing.
    EXPECT_EQ(OCI_SUCCESS, exec(l_.svc, "ALTER SESSION SET edb_early_lock_release = on")) << error_text();
    // Other unknown settings are still refused by the server.
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, "ALTER SESSION SET no_such_setting = 1"));
    // A setting made outside a transaction survives a rollback.
    ASSERT_EQ(OCI_SUCCESS, api().OCITransRollback(l_.svc, err_, OCI_DEFAULT));
    // PostgreSQL undoes a SET when the transaction it ran in is rolled back. The old time zone
    // here would mean that the logon had opened a transaction before the ALTER SESSION.
    EXPECT_EQ(std::vector<std::string>{"America/New_York"}, column(l_.svc, "SHOW timezone"));
}

TEST_F(Dialect, AlterUserDefaultTablespace)
{
    const std::string user = unique_name("ts_user");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE USER \"" + user + "\" PASSWORD 'x'")) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "ALTER USER \"" + user + "\" DEFAULT TABLESPACE \"pg_default\"")) << error_text();
    Admin admin;
    // PostgreSQL has no tablespace clause for a user, so the statement has to end up as a
    // default_tablespace setting stored for the role. The braces come from setconfig being an
    // array.
    EXPECT_EQ("{default_tablespace=pg_default}",
              admin.value("SELECT setconfig::text FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole "
                          "WHERE r.rolname = '" + user + "'"));
    // The stored setting goes together with the role, so nothing else has to be cleaned up.
    admin.run("DROP USER \"" + user + "\"");
}

TEST_F(Dialect, CreateDatabaseWithTheIcuRootLocale)
{
    // Through OCI and through PQexec: both translate.
    const std::string via_oci = unique_name("db_oci");
    const std::string via_pq = unique_name("db_pq");
    // The server accepts an encoding or locale that differs from the template's only when copying
    // template0. It also refuses CREATE DATABASE inside a transaction block, so the OCI route must
    // not open one around it.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE DATABASE \"" + via_oci +
                                            "\" TEMPLATE template0 ENCODING 'UTF8' ICU_SHORT_FORM 'LROOT'"))
        << error_text();

    const Settings &s = settings();
    PGconn *conn = api().PQsetdbLogin(s.host.c_str(), s.port.c_str(), nullptr, nullptr, "edb", s.user.c_str(),
                                      s.password.c_str());
    ASSERT_EQ(CONNECTION_OK, api().PQstatus(conn)) << api().PQerrorMessage(conn);
    const std::string sql = "CREATE DATABASE \"" + via_pq + "\" TEMPLATE template0 ENCODING 'UTF8' ICU_SHORT_FORM 'LROOT'";
    PGresult *res = api().PQexec(conn, sql.c_str());
    EXPECT_EQ(PGRES_COMMAND_OK, api().PQresultStatus(res)) << api().PQresultErrorMessage(res);
    api().PQclear(res);
    // An ignored setting answers "command completed" too.
    res = api().PQexec(conn, "ALTER SESSION SET edb_early_lock_release = on");
    EXPECT_EQ(PGRES_COMMAND_OK, api().PQresultStatus(res));
    api().PQclear(res);
    api().PQfinish(conn);

    // daticu is not a column of PostgreSQL's own pg_database, so this query is also a check that
    // the compatibility objects answer for the new databases.
    for (const std::string &db : {via_oci, via_pq})
        EXPECT_EQ(std::vector<std::string>{db},
                  column(l_.svc, "SELECT cast(datname as varchar2) FROM pg_database WHERE datistemplate = false "
                                 "AND lower(daticu) = 'lroot' AND datname = '" + db + "'"));
    Admin admin;
    // Reads the server's own catalog columns: the short form LROOT has been turned into und, the
    // name ICU uses for the root locale.
    EXPECT_EQ("UTF8|und", admin.value("SELECT pg_encoding_to_char(encoding) || '|' || daticulocale FROM pg_database "
                                      "WHERE datname = '" + via_oci + "'"));
    admin.run("DROP DATABASE \"" + via_oci + "\"");
    admin.run("DROP DATABASE \"" + via_pq + "\"");
}

TEST_F(Dialect, CompatibilityObjectsAnswerLikeTheEnterpriseDbServer)
{
    // Neither setting exists in a plain PostgreSQL server, so a row shows that pg_settings is
    // answered with the compatibility entries added.
    EXPECT_EQ(std::vector<std::string>{"1"},
              column(l_.svc, "select 1 from pg_settings where name = 'edb_sharedplancache.enable'"));
    EXPECT_EQ(std::vector<std::string>{"1"},
              column(l_.svc, "select 1 from pg_settings where name = 'edb_enable_shared_plan_cache'"));
    // A length of 0 and not a null: an empty value has to stay distinct from a missing one.
    EXPECT_EQ(std::vector<std::string>{"0"}, column(l_.svc, "SELECT length(empty_blob())"));
    EXPECT_EQ(std::vector<std::string>{"edb"},
              column(l_.svc, "SELECT cast(datname as varchar2) FROM pg_database WHERE datname = 'edb'"));
}

TEST_F(Dialect, EveryDatabaseHasTheCompatibilityObjects)
{
    // Databases made later from either template have them too; template0 made as
    // the installation makes its database.
    const std::string from0 = unique_name("db_t0");
    const std::string from1 = unique_name("db_t1");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE DATABASE \"" + from0 + "\" TEMPLATE template0 ENCODING 'UTF8' "
                                        "ICU_SHORT_FORM 'LROOT'")) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE DATABASE \"" + from1 + "\" TEMPLATE template1")) << error_text();

    const struct {
        std::string db;
        // The daticu value expected for the database, where <null> stands for no value. Of the
        // four, from0 alone was created with ICU_SHORT_FORM.
        const char *daticu;
    } cases[] = {{"edb", "<null>"}, {"postgres", "<null>"}, {from0, "LROOT"}, {from1, "<null>"}};
    for (const auto &c : cases) {
        // A session belongs to one database, so each case needs a logon of its own.
        Logon l;
        ASSERT_EQ(OCI_SUCCESS, logon_admin(l, c.db)) << c.db << ": " << error_text();
        EXPECT_EQ(std::vector<std::string>{c.daticu},
                  column(l.svc, "SELECT cast(daticu as varchar2) FROM pg_database WHERE datname = current_database()"))
            << c.db;
        EXPECT_EQ(std::vector<std::string>{"1"},
                  column(l.svc, "select 1 from pg_settings where name = 'edb_sharedplancache.enable'")) << c.db;
        EXPECT_EQ(std::vector<std::string>{"0"}, column(l.svc, "SELECT length(empty_blob())")) << c.db;
        // A count of 0 still proves that the view is there, since a missing view would give an
        // error and no row.
        EXPECT_EQ(std::vector<std::string>{"0"},
                  column(l.svc, "select count(*) from all_tables where table_name = UPPER('no_such_table')")) << c.db;
        EXPECT_EQ(std::vector<std::string>{"0"},
                  column(l.svc, "select count(*) from all_indexes where table_name = UPPER('no_such_table')")) << c.db;
        // The server refuses to drop a database that still has sessions, so each logon has to end
        // before the clean-up below.
        logoff(l);
    }

    Admin admin;
    // No logon can look inside template0, which is why its contents are checked through from0, the
    // copy made from it.
    EXPECT_EQ("f", admin.value("SELECT datallowconn FROM pg_database WHERE datname = 'template0'"))
        << "template0 takes no connections";
    admin.run("DROP DATABASE \"" + from0 + "\"");
    admin.run("DROP DATABASE \"" + from1 + "\"");
}

TEST_F(Dialect, AllTablesAndAllIndexesShowWhatTheUserMayUse)
{
    // An account with a schema of its own, as the installation makes the group.
    const std::string group = unique_name("grp");
    // Replaces the three letters of the prefix. The result equals the name in upper case as long
    // as the rest of the unique name has no lower-case letters.
    const std::string upper_group = "GRP" + group.substr(3);
    const std::string hidden = unique_name("hidden");
    Admin admin;
    admin.run("CREATE USER " + group + " PASSWORD 'pw'");
    // Without a name of its own the schema takes the account's name. The default search path looks
    // there first, so the unqualified CREATE TABLE statements below put their tables into it.
    admin.run("CREATE SCHEMA AUTHORIZATION " + group);
    admin.run("CREATE TABLE " + hidden + " (k int primary key)");

    Logon g;
    ASSERT_EQ(OCI_SUCCESS, logon(g, group, "pw", settings().connect_string())) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(g.svc, "CREATE TABLE tabc001 (k int primary key, v text)")) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(g.svc, "CREATE INDEX tabc001_v ON tabc001 (v)")) << error_text();
    // Quoted and in mixed case, so the server does not fold it; the view has to show it unchanged,
    // while tabc001 appears as TABC001.
    ASSERT_EQ(OCI_SUCCESS, exec(g.svc, "CREATE TABLE \"Mixed\" (k int)")) << error_text();

    // The table check's own queries.
    EXPECT_EQ(std::vector<std::string>{"1"}, column(g.svc, "select count(*) from all_tables where table_name = UPPER('tabc001')"));
    // Two, because the primary key brings an index of its own beside tabc001_v.
    EXPECT_EQ(std::vector<std::string>{"2"}, column(g.svc, "select count(*) from all_indexes where table_name = UPPER('tabc001')"));
    // Names as the Oracle catalog shows them: folded names in upper case.
    EXPECT_EQ((std::vector<std::string>{upper_group + ".Mixed", upper_group + ".TABC001"}),
              column(g.svc, "SELECT owner || '.' || table_name FROM all_tables ORDER BY table_name"));
    // The server names the primary key's index after the table, with _pkey added. The table
    // "Mixed" has no index and so no row.
    EXPECT_EQ((std::vector<std::string>{upper_group + " TABC001 TABC001_PKEY UNIQUE", upper_group + " TABC001 TABC001_V NONUNIQUE"}),
              column(g.svc, "SELECT owner || ' ' || table_name || ' ' || index_name || ' ' || uniqueness FROM all_indexes "
                            "ORDER BY index_name"));
    // The tables were created without a tablespace, so one distinct value is expected, and it must
    // be a real name and not null.
    EXPECT_EQ(std::vector<std::string>{"PG_DEFAULT"}, column(g.svc, "SELECT DISTINCT tablespace_name FROM all_tables"));

    // Another's table shows once the account may use it.
    const std::string count_hidden = "select count(*) from all_tables where table_name = UPPER('" + hidden + "')";
    EXPECT_EQ(std::vector<std::string>{"0"}, column(g.svc, count_hidden));
    // The same query from the administrator's session finds the table, so the 0 above comes from
    // who is asking and not from a wrong name.
    EXPECT_EQ(std::vector<std::string>{"1"}, column(l_.svc, count_hidden));
    admin.run("GRANT SELECT ON " + hidden + " TO " + group);
    EXPECT_EQ(std::vector<std::string>{"1"}, column(g.svc, count_hidden));
    // The privilege was granted on the table alone; its index becomes visible along with it.
    EXPECT_EQ(std::vector<std::string>{"1"},
              column(g.svc, "select count(*) from all_indexes where table_name = UPPER('" + hidden + "')"));
    logoff(g);

    admin.run("DROP TABLE " + hidden);
    // A role cannot be dropped while it owns anything, so its tables and schema have to go before
    // DROP USER.
    admin.run("DROP OWNED BY " + group + " CASCADE");
    admin.run("DROP USER " + group);
}

} // namespace
} // namespace standin_test
