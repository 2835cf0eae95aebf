// dbadm against the stand-in server: a document filled in for the test server with
// accounts of the test's own, and psql as the test's own view of the server.
#pragma once

#include "dbadm_e2e.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace dbadm_test {

struct ServerSettings {
    std::string host, port, user, password, client_dir;
    std::string log;  // the server's log file
};
// The test server's settings from the environment (./scripts/test sets them).
const ServerSettings &server();

class ServerTest : public DbadmTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // A name unique to this test process.
    std::string unique(const std::string &prefix);
    // A document filled in for the test server: the client tree, host and port, the
    // administrator's password, the group and user with their passwords, the actions.
    Document for_server(const std::vector<std::string> &actions);

    // One action on the document as the last run left it.
    RunResult step(const std::string &action, const EnvChanges &env = {});
    // CHECK, the database (and the tablespace, when given) chosen, VALIDATE_CONF,
    // VALIDATE: what comes before ADD.
    void prepare(Document d, const std::string &chosen, const std::string &tablespace = "");

    // psql as the administrator: the output of one statement (unaligned, tuples only,
    // without the final line end); a failing statement fails the test. env adds to
    // psql's environment (PGOPTIONS for a setting of the session, say).
    std::string psql(const std::string &sql, const std::string &database = "edb", const EnvChanges &env = {});
    // The same as another account.
    std::string psql_as(const std::string &user, const std::string &password, const std::string &sql,
                        const std::string &database = "edb", const EnvChanges &env = {});
    // psql as the administrator in the background (a session that holds a lock, say);
    // its output goes to a file of the test.
    std::unique_ptr<BackgroundRun> start_psql(const std::string &sql, const std::string &database = "edb");
    // As psql, but a statement that fails (say, in a database another test is just
    // dropping) gives nullopt instead of failing the test.
    std::optional<std::string> try_psql(const std::string &sql, const std::string &database);
    // The names of the databases that take connections.
    std::vector<std::string> databases();
    // Whether an account of that name exists, and whether it can log on.
    bool role_exists(const std::string &name);
    bool can_log_on(const std::string &name, const std::string &password, const std::string &database = "edb");
    // An account made for a test, removed with what it owns at the end of the test.
    void make_role(const std::string &name, const std::string &password);
    void forget_role_at_end(const std::string &name) { roles_.push_back(name); }
    void forget_database_at_end(const std::string &name) { databases_.push_back(name); }

    // The VALID flag of the document's parameter, and the values of its drop-down list.
    std::string valid(const std::string &parameter);
    std::vector<std::string> dropdowns(const std::string &parameter);

    // The document's DB_ERROR as the installer reads it (the document's escapes resolved).
    std::string db_error(const std::string &attr);
    std::string error_code() { return db_error("ERROR_CODE"); }
    std::string error_message() { return db_error("ERROR_MESSAGE"); }

    // Whether the server's log text holds the password as it was sent or as a string
    // literal shows it (quotes doubled).
    static bool holds_password(const std::string &log, const std::string &password);

    // Everything a run can leave a password in: the document, the files below the root
    // and the working directory (log included), and the run's two output streams.
    void expect_no_clear_password(const RunResult &run, const std::vector<std::string> &passwords);

    std::string group_;
    std::string user_;
    std::string group_password_ = "Gr0up'pa\"ss";
    std::string user_password_ = "Us3r;pa&ss<x>";

private:
    std::vector<std::string> roles_;
    std::vector<std::string> databases_;
    int counter_ = 0;
};

// A test of an installation: an application database of its own besides the accounts,
// dropped at the end with the group's role.
class InstallationTest : public ServerTest {
protected:
    void SetUp() override;

    std::string database_;
};

} // namespace dbadm_test
