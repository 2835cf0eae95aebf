// Plan mode (dbadm -n) against the stand-in server: the plan of a fresh creation, of
// creation run again, of a removal that takes another account's view, and of a
// creation that fails. A plan changes nothing: the server's catalog, the document and
// the installation root are the same before and after. Then the real run of each,
// whose statements, read from the server's statement log, are the plan's statements
// in their order.
#include "dialect.h"
#include "server_e2e.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

namespace {

using namespace dbadm_test;

class PlanTest : public InstallationTest {
protected:
    void SetUp() override
    {
        InstallationTest::SetUp();
        // An administrator of the test's own whose statements the server logs.
        admin_ = unique("planadm");
        psql("CREATE ROLE \"" + admin_ + "\" SUPERUSER LOGIN PASSWORD '" + admin_password_ + "'");
        forget_role_at_end(admin_);
        psql("ALTER ROLE \"" + admin_ + "\" SET log_statement = 'all'");
        psql("ALTER ROLE \"" + admin_ + "\" SET log_min_messages = 'log'");
    }
    Document document(const std::vector<std::string> &actions)
    {
        Document d = for_server(actions);
        d.param("zadaz.edb.aut_dba", "VALUE", admin_).param("zadaz.edb.aut_dba", "PASSWORD", encrypt(admin_password_));
        return d;
    }

    // What the installation touches, as the server shows it.
    std::string catalog()
    {
        const std::string names = "('" + group_ + "', 'r_" + group_ + "', '" + user_ + "', '" + other_ + "')";
        std::string out = psql(
            "SELECT string_agg(x, E'\\n' ORDER BY x COLLATE \"C\") FROM ("
            " SELECT 'role ' || rolname || ' ' || rolcanlogin || ' ' || coalesce(left(rolpassword, 14), '') AS x "
            "  FROM pg_authid WHERE rolname IN " + names +
            " UNION ALL SELECT 'member ' || member::regrole || ' of ' || roleid::regrole FROM pg_auth_members "
            "  WHERE roleid::regrole::text IN " + names + " OR member::regrole::text IN " + names +
            " UNION ALL SELECT 'database ' || datname FROM pg_database WHERE datname = '" + database_ +
            "' UNION ALL SELECT 'setting ' || setrole::regrole || ' ' || array_to_string(setconfig, ',') "
            "  FROM pg_db_role_setting WHERE setrole::regrole::text IN " + names +
            " UNION ALL SELECT 'tablespace ' || spcname || ' ' || a.grantee::regrole || ' ' || a.privilege_type "
            "  FROM pg_tablespace, aclexplode(spcacl) a WHERE a.grantee::regrole::text IN " + names + ") t");
        if (psql("SELECT count(*) FROM pg_database WHERE datname = '" + database_ + "'") == "1")
            out += "\n" + psql("SELECT string_agg(x, E'\\n' ORDER BY x COLLATE \"C\") FROM ("
                               " SELECT 'schema ' || nspname || ' ' || nspowner::regrole || ' ' || "
                               "  coalesce(nspacl::text, '') AS x FROM pg_namespace"
                               " UNION ALL SELECT 'relation ' || oid::regclass || ' ' || relowner::regrole FROM pg_class "
                               "  WHERE relnamespace NOT IN ('pg_catalog'::regnamespace, 'information_schema'::regnamespace,"
                               "   'edb_compat'::regnamespace) AND relnamespace::regnamespace::text NOT LIKE 'pg_toast%') t",
                               database_);
        return out;
    }
    // Every file below the installation root but the log, with its content, and the document.
    std::string files()
    {
        std::string out = read_file(doc());
        for (const auto &e : fs::recursive_directory_iterator(root()))
            if (e.is_regular_file() && e.path().parent_path() != root() / "log")
                out += "\n== " + e.path().string() + "\n" + read_file(e.path());
        return out;
    }
    // The plan of the action on the document as it stands; the document, the root and
    // the server must be as they were.
    RunResult plan(const std::string &action)
    {
        const std::string as_it_was = read_file(doc());
        Document d(as_it_was);
        d.actions({action});
        write_file(doc(), d.text());
        const std::string server_before = catalog();
        const std::string files_before = files();
        RunResult r = run_dbadm({"-n", "--verbose", "-C", doc().string()});
        EXPECT_EQ(server_before, catalog()) << action;
        EXPECT_EQ(files_before, files()) << action;
        // The document still names the action; the step that follows sets its own.
        write_file(doc(), as_it_was);
        return r;
    }
    // The statements of a plan that change the server, as the stand-in's client sends
    // them, a password (as a verifier too) shown as hidden.
    static std::vector<std::string> planned_statements(const std::string &out)
    {
        std::vector<std::string> statements;
        std::istringstream lines(out);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find('\t');
            if (line.rfind("PLAN ", 0) == 0 && at != std::string::npos) {
                const edboci::Translation t = edboci::translate_sql(line.substr(at + 1));
                statements.push_back(t.sql);
            }
        }
        return statements;
    }
    // The statement of a server log line, "LOG:  statement: ..." or "LOG:  execute <name>: ...".
    static bool logged_statement(const std::string &line, std::string *sql)
    {
        static const std::string statement = "LOG:  statement: ";
        static const std::string execute = "LOG:  execute ";
        size_t at = line.find(statement);
        if (at != std::string::npos) {
            *sql = line.substr(at + statement.size());
            return true;
        }
        at = line.find(execute);
        if (at == std::string::npos)
            return false;
        const size_t colon = line.find(": ", at + execute.size());
        if (colon == std::string::npos)
            return false;
        *sql = line.substr(colon + 2);
        return true;
    }
    // The statement with every " PASSWORD '...'" literal (quotes doubled inside) hidden.
    static std::string hide_passwords(const std::string &sql)
    {
        static const std::string keyword = " PASSWORD '";
        std::string out;
        size_t from = 0;
        for (size_t at; (at = sql.find(keyword, from)) != std::string::npos;) {
            out += sql.substr(from, at - from) + " PASSWORD <<HIDDEN>>";
            size_t end = at + keyword.size();
            while (end < sql.size()) {
                if (sql[end] == '\'' && end + 1 < sql.size() && sql[end + 1] == '\'')
                    end += 2;
                else if (sql[end] == '\'')
                    break;
                else
                    ++end;
            }
            from = end < sql.size() ? end + 1 : end;
        }
        return out + sql.substr(from);
    }
    // The statements of the real run that change the server, from the server's log.
    std::vector<std::string> logged_statements(size_t from)
    {
        const std::string log = read_file(server().log).substr(from);
        std::vector<std::string> statements;
        std::istringstream lines(log);
        for (std::string line; std::getline(lines, line);) {
            std::string sql;
            if (!logged_statement(line, &sql))
                continue;
            bool reads = false;
            for (const char *w : {"SELECT", "WITH", "SET ", "SHOW", "BEGIN", "COMMIT", "ROLLBACK", "SAVEPOINT",
                                  "RELEASE", "ALTER ROLE"})
                reads = reads || sql.rfind(w, 0) == 0;
            // Tests run side by side on the server: only statements about this test's
            // names are its own.
            const bool ours = sql.find(group_) != std::string::npos || sql.find(user_) != std::string::npos ||
                              sql.find(database_) != std::string::npos;
            if (!reads && ours)
                statements.push_back(hide_passwords(sql));
        }
        return statements;
    }
    size_t log_size() { return read_file(server().log).size(); }
    // The real run of the action; its statements must be the plan's.
    RunResult real(const std::string &action, const std::vector<std::string> &planned)
    {
        EXPECT_FALSE(planned.empty()) << action;
        const size_t from = log_size();
        RunResult r = step(action);
        EXPECT_EQ(planned, logged_statements(from)) << action;
        return r;
    }
    // The plan's lines of the database and the group's steps, for a fresh creation
    // (all made) or one run again (all kept).
    std::string group_lines(bool fresh)
    {
        const std::string make = fresh ? "PLAN create  " : "PLAN keep    ";
        const std::string grant = fresh ? "PLAN grant   " : "PLAN keep    ";
        const std::string g = group_, r = "r_" + group_;
        return make + "database " + database_ + " (UTF8, ICU root)\n" + make + "account " + g + "\n" + grant +
               "CREATE ON TABLESPACE pg_default TO " + g + "\n" + grant + "DEFAULT TABLESPACE pg_default TO " + g +
               "\n" + make + "role " + r + "\n" + make + "schema " + g + "\n" + grant + "USAGE ON SCHEMA " + g +
               " TO " + r + "\n" + grant + r + " TO " + g + "\n";
    }
    static std::string plan_lines(const std::string &out)
    {
        std::string lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            if (line.rfind("PLAN", 0) == 0)
                lines += line.substr(0, line.find('\t')) + "\n";
        return lines;
    }

    std::string admin_;
    std::string admin_password_ = "Plan-adm-1";
    std::string other_ = "nobody_here";
};

TEST_F(PlanTest, FreshCreationThenCreationAgain)
{
    prepare(document({"DBADM_DATABASE_CHECK"}), database_);
    const std::string g = group_, r = "r_" + group_, u = user_;

    RunResult fresh = plan("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, fresh.status) << fresh.out;
    EXPECT_EQ(group_lines(true) +
              "PLAN create  account " + u + "\n"
              "PLAN grant   " + r + " TO " + u + "\n"
              "PLAN: 5 to create, 5 to grant, 0 to drop, 0 kept\n",
              plan_lines(fresh.out));
    EXPECT_EQ(std::string::npos, fresh.out.find(group_password_));
    EXPECT_NE(std::string::npos, fresh.out.find("CREATE USER \"" + g + "\" PASSWORD <<HIDDEN>>")) << fresh.out;
    RunResult add = real("DBADM_DATABASE_ADD", planned_statements(fresh.out));
    ASSERT_EQ(0, add.status) << add.out;

    RunResult again = plan("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, again.status) << again.out;
    EXPECT_EQ(group_lines(false) +
              "PLAN keep    account " + u + "\n"
              "PLAN keep    " + r + " TO " + u + "\n"
              "PLAN: 0 to create, 0 to grant, 0 to drop, 10 kept\n",
              plan_lines(again.out));
    RunResult add_again = real("DBADM_DATABASE_ADD", planned_statements(again.out));
    EXPECT_EQ(0, add_again.status) << add_again.out;
}

TEST_F(PlanTest, AccountSharedByGroupAndUserIsMadeOnce)
{
    // The installation user is the group account itself: the real run makes it for the
    // group and finds it for the user, and so must the plan.
    Document d = document({"DBADM_DATABASE_CHECK"});
    d.param("zadaz.edb.aut_user", "VALUE", group_).param("zadaz.edb.aut_user", "PASSWORD", encrypt(group_password_));
    prepare(d, database_);
    const std::string g = group_, r = "r_" + group_;
    RunResult fresh = plan("DBADM_DATABASE_ADD");
    EXPECT_EQ(0, fresh.status) << fresh.out;
    EXPECT_EQ(group_lines(true) +
              "PLAN keep    account " + g + "\n"
              "PLAN keep    " + r + " TO " + g + "\n"
              "PLAN: 4 to create, 4 to grant, 0 to drop, 2 kept\n",
              plan_lines(fresh.out));
    RunResult add = real("DBADM_DATABASE_ADD", planned_statements(fresh.out));
    EXPECT_EQ(0, add.status) << add.out;
    EXPECT_TRUE(can_log_on(g, group_password_, database_));
}

TEST_F(PlanTest, RemovalNamesWhatCascadeTakes)
{
    other_ = unique("rep");
    prepare(document({"DBADM_DATABASE_CHECK"}), database_);
    ASSERT_EQ(0, step("DBADM_DATABASE_ADD").status);
    make_role(other_, "other-pw");
    psql("GRANT USAGE ON SCHEMA " + group_ + " TO " + other_ + "; CREATE SCHEMA AUTHORIZATION " + other_, database_);
    psql_as(group_, group_password_,
            "CREATE TABLE " + group_ + ".t1 (id int PRIMARY KEY, data bytea); GRANT SELECT ON " + group_ + ".t1 TO " +
                other_,
            database_);
    psql_as(other_, "other-pw", "CREATE VIEW " + other_ + ".v AS SELECT id FROM " + group_ + ".t1", database_);

    RunResult removal = plan("DBADM_DATABASE_UNINSTALL");
    EXPECT_EQ(0, removal.status) << removal.out;
    const std::string lines = plan_lines(removal.out);
    EXPECT_NE(std::string::npos, lines.find("PLAN drop    4 objects of " + group_ + " in " + database_ +
                                            " (tables 1, indexes 2, toast 1)\n"))
        << lines;
    EXPECT_NE(std::string::npos,
              lines.find("PLAN drop    view " + other_ + ".v of " + other_ + " (depends on table " + group_ + ".t1)\n"))
        << lines;
    EXPECT_NE(std::string::npos, lines.find("PLAN drop    account " + group_ + "\n")) << lines;
    EXPECT_NE(std::string::npos, lines.find("PLAN drop    role r_" + group_ + "\n")) << lines;
    EXPECT_NE(std::string::npos, lines.find("PLAN: 0 to create, 0 to grant, ")) << lines;
    RunResult real_removal = real("DBADM_DATABASE_UNINSTALL", planned_statements(removal.out));
    EXPECT_EQ(0, real_removal.status) << real_removal.out;
    EXPECT_FALSE(role_exists(group_));
    EXPECT_EQ("0", psql("SELECT count(*) FROM pg_class WHERE relname = 'v'", database_));
}

TEST_F(PlanTest, FailingCreationSaysHowItWouldFail)
{
    prepare(document({"DBADM_DATABASE_CHECK"}), database_);
    make_role(group_, "its own");  // made meanwhile, with another password
    RunResult failing = plan("DBADM_DATABASE_ADD");
    EXPECT_EQ(1, failing.status) << failing.out;
    const std::string lines = plan_lines(failing.out);
    EXPECT_NE(std::string::npos, lines.find("PLAN fail    5802 Entdb user '" + group_ + "', dbs_errno = 540\n")) << lines;
    EXPECT_NE(std::string::npos, lines.find("PLAN: fails with 5802 Entdb user '" + group_ + "', dbs_errno = 540\n"))
        << lines;
    EXPECT_EQ("", error_code());  // the document as it was
    RunResult add = real("DBADM_DATABASE_ADD", planned_statements(failing.out));
    EXPECT_EQ(1, add.status);
    EXPECT_EQ("5802", error_code());
}

TEST_F(PlanTest, ChecksAndValidationsNameWhatTheyWouldWriteAndMark)
{
    // A wrong administrator's password: the check would mark it and fail.
    Document wrong = document({});
    wrong.param("zadaz.edb.aut_dba", "PASSWORD", encrypt("not-" + admin_password_));
    write_file(doc(), wrong.text());
    RunResult check = plan("DBADM_DATABASE_CHECK");
    EXPECT_EQ(1, check.status) << check.out;
    const std::string lines = plan_lines(check.out);
    EXPECT_NE(std::string::npos, lines.find("PLAN mark    zadaz.edb.aut_dba invalid\n")) << lines;
    EXPECT_NE(std::string::npos, lines.find("PLAN write   " + (root() / "lib/defaults/db_resource.jbdb").string() + "\n"))
        << lines;
    EXPECT_NE(std::string::npos, lines.find("PLAN: fails with ")) << lines;
    EXPECT_FALSE(fs::exists(root() / "lib/defaults/db_resource.jbdb"));

    // The validations of a good document name each file once, and write none.
    write_file(doc(), document({}).text());
    ASSERT_EQ(0, step("DBADM_DATABASE_CHECK").status);
    Document chosen(read_file(doc()));
    chosen.param("zadaz.edb.database", "VALUE", database_);
    write_file(doc(), chosen.text());
    RunResult conf = plan("DBADM_DATABASE_VALIDATE_CONF");
    EXPECT_EQ(0, conf.status) << conf.out;
    ASSERT_EQ(0, step("DBADM_DATABASE_VALIDATE_CONF").status);
    RunResult validate = plan("DBADM_DATABASE_VALIDATE");
    EXPECT_EQ(0, validate.status) << validate.out;
    const std::string named = plan_lines(validate.out);
    for (const char *file : {"edb/edb_storage_param", "edb/edb_driver_param", "edb/edb_groups", "edb/edb_users",
                             "defaults/db_resource"}) {
        const std::string line = "PLAN write   " + (root() / "lib" / file).string() + "\n";
        const size_t at = named.find(line);
        EXPECT_NE(std::string::npos, at) << file << "\n" << named;
        EXPECT_EQ(std::string::npos, named.find(line, at + 1)) << file << " named twice";
        EXPECT_FALSE(fs::exists(root() / "lib" / file)) << file;
    }
    EXPECT_EQ(std::string::npos, validate.out.find(group_password_));
}

} // namespace
