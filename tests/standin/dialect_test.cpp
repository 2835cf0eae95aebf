// The EnterpriseDB statement forms, sent through the client library (OCI and PQexec)
// and checked on the server afterwards.
#include "oci_client.h"

#include <string>

namespace standin_test {
namespace {

using Dialect = LoggedOnTest;

TEST_F(Dialect, AlterSessionSetsTheSetting)
{
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "ALTER SESSION SET timezone = 'America/New_York'")) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "alter session set lock_timeout = 30000")) << error_text();
    EXPECT_EQ(std::vector<std::string>{"America/New_York"}, column(l_.svc, "SHOW timezone"));
    EXPECT_EQ(std::vector<std::string>{"30s"}, column(l_.svc, "SHOW lock_timeout"));
    // Settings only an EnterpriseDB server has are accepted and change nothing.
    EXPECT_EQ(OCI_SUCCESS, exec(l_.svc, "ALTER SESSION SET edb_early_lock_release = on")) << error_text();
    // Other unknown settings are still refused by the server.
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, "ALTER SESSION SET no_such_setting = 1"));
    // A setting made outside a transaction survives a rollback.
    ASSERT_EQ(OCI_SUCCESS, api().OCITransRollback(l_.svc, err_, OCI_DEFAULT));
    EXPECT_EQ(std::vector<std::string>{"America/New_York"}, column(l_.svc, "SHOW timezone"));
}

TEST_F(Dialect, AlterUserDefaultTablespace)
{
    const std::string user = unique_name("ts_user");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE USER \"" + user + "\" PASSWORD 'x'")) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "ALTER USER \"" + user + "\" DEFAULT TABLESPACE \"pg_default\"")) << error_text();
    Admin admin;
    EXPECT_EQ("{default_tablespace=pg_default}",
              admin.value("SELECT setconfig::text FROM pg_db_role_setting s JOIN pg_roles r ON r.oid = s.setrole "
                          "WHERE r.rolname = '" + user + "'"));
    admin.run("DROP USER \"" + user + "\"");
}

TEST_F(Dialect, CreateDatabaseWithTheIcuRootLocale)
{
    // Through OCI and through PQexec: both translate.
    const std::string via_oci = unique_name("db_oci");
    const std::string via_pq = unique_name("db_pq");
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

    for (const std::string &db : {via_oci, via_pq})
        EXPECT_EQ(std::vector<std::string>{db},
                  column(l_.svc, "SELECT cast(datname as varchar2) FROM pg_database WHERE datistemplate = false "
                                 "AND lower(daticu) = 'lroot' AND datname = '" + db + "'"));
    Admin admin;
    EXPECT_EQ("UTF8|und", admin.value("SELECT pg_encoding_to_char(encoding) || '|' || daticulocale FROM pg_database "
                                      "WHERE datname = '" + via_oci + "'"));
    admin.run("DROP DATABASE \"" + via_oci + "\"");
    admin.run("DROP DATABASE \"" + via_pq + "\"");
}

TEST_F(Dialect, CompatibilityObjectsAnswerLikeTheEnterpriseDbServer)
{
    EXPECT_EQ(std::vector<std::string>{"1"},
              column(l_.svc, "select 1 from pg_settings where name = 'edb_sharedplancache.enable'"));
    EXPECT_EQ(std::vector<std::string>{"1"},
              column(l_.svc, "select 1 from pg_settings where name = 'edb_enable_shared_plan_cache'"));
    EXPECT_EQ(std::vector<std::string>{"0"}, column(l_.svc, "SELECT length(empty_blob())"));
    EXPECT_EQ(std::vector<std::string>{"edb"},
              column(l_.svc, "SELECT cast(datname as varchar2) FROM pg_database WHERE datname = 'edb'"));
}

} // namespace
} // namespace standin_test
