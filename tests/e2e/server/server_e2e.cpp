// Helpers of the tests of dbadm against the stand-in server.
#include "server_e2e.h"

#include <cstdlib>
#include <cstring>
#include <utility>
#include <stdexcept>
#include <unistd.h>

namespace dbadm_test {

namespace {

// An empty variable counts as unset, so a half-made environment stops the test here with the
// variable's name instead of failing later inside psql.
std::string need(const char *name)
{
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        throw std::runtime_error(std::string(name) + " is not set: run ./scripts/test, or eval \"$(standin/edb-server env DIR)\"");
    return v;
}

// Doubling an inner double quote keeps it part of the name: a"b becomes "a""b". The quotes also
// keep the server from folding the name to lower case.
std::string quote_identifier(const std::string &name)
{
    std::string out = "\"";
    for (char c : name) {
        out += c;
        if (c == '"')
            out += '"';
    }
    return out + "\"";
}

// An inner single quote is doubled, so it's becomes 'it''s'. Backslashes pass unchanged, which is
// right while the server has standard_conforming_strings on, its default.
std::string quote_literal(const std::string &text)
{
    std::string out = "'";
    for (char c : text) {
        out += c;
        if (c == '\'')
            out += '\'';
    }
    return out + "'";
}

// psql from the search path.
fs::path psql_program()
{
    // The search runs once per process; a later change of PATH has no effect on the result.
    static const fs::path found = [] {
        const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
        // The bound is <= so that an empty last entry is tried too. With "/a:" (size 3) the second
        // round starts at 3, takes an empty directory and tries plain "psql", that is, the current
        // directory. The next start is 4, which ends the loop.
        for (size_t start = 0; start <= path.size();) {
            size_t end = path.find(':', start);
            if (end == std::string::npos)
                end = path.size();
            const fs::path candidate = fs::path(path.substr(start, end - start)) / "psql";
            if (access(candidate.c_str(), X_OK) == 0)
                return candidate;
            start = end + 1;
        }
        return fs::path("/usr/bin/psql");
    }();
    return found;
}

} // namespace

const ServerSettings &server()
{
    // Braced initialisers are evaluated from left to right, so the first missing variable is the
    // one reported. If need() throws, the static stays uninitialised and the next call tries
    // again.
    static const ServerSettings s{need("EDB_TEST_HOST"),     need("EDB_TEST_PORT"),       need("EDB_TEST_USER"),
                                  need("EDB_TEST_PASSWORD"), need("EDB_TEST_CLIENT_DIR"), need("EDB_TEST_SERVER_LOG")};
    return s;
}

std::string ServerTest::valid(const std::string &parameter) { return attr_of(read_file(doc()), parameter, "VALID"); }

// Scans the text of one parameter element. An unknown parameter gives an empty list, and the
// values come back as written, with XML entities not decoded.
std::vector<std::string> ServerTest::dropdowns(const std::string &parameter)
{
    const std::string text = read_file(doc());
    std::vector<std::string> out;
    const size_t start = text.find("NAME=\"" + parameter + "\"");
    if (start == std::string::npos)
        return out;
    const size_t end = text.find("</CONFIGURATION_PARAMETER>", start);
    // The search is not limited to this element, so p < end rejects a DROPDOWN of a later
    // parameter. It also ends the loop when find returns npos.
    for (size_t p = text.find("<DROPDOWN", start); p < end; p = text.find("<DROPDOWN", p + 1)) {
        const size_t v = text.find("VALUE=\"", p) + 7;
        out.push_back(text.substr(v, text.find('"', v) - v));
    }
    return out;
}

void InstallationTest::SetUp()
{
    // The base must run first: it generates group_, from which the role name below is built, and
    // it assigns roles_ as a whole.
    ServerTest::SetUp();
    database_ = unique("appdb");
    forget_database_at_end(database_);
    forget_role_at_end("r_" + group_);
}

// A password can stand in a logged statement in its SQL form, where it's reads it''s, so both
// spellings are searched for.
bool ServerTest::holds_password(const std::string &log, const std::string &password)
{
    const std::string literal = quote_literal(password);
    // Cuts off the outer quotes that quote_literal added, leaving only the doubled inner ones.
    const std::string doubled = literal.substr(1, literal.size() - 2);
    return log.find(password) != std::string::npos || log.find(doubled) != std::string::npos;
}

void ServerTest::SetUp()
{
    DbadmTest::SetUp();
    group_ = unique("grp");
    user_ = unique("usr");
    // Both names are listed before the accounts exist. TearDown copes with names that were never
    // created, so a test that stops early still gets cleaned up.
    roles_ = {group_, user_};
}

// The order matters. DROP OWNED acts only on the database it is connected to (and on shared
// privileges), and a role cannot be dropped while anything depends on it. So owned objects go
// first in each test database, then the databases, then the roles. Exit statuses are ignored, so
// one failing step doesn't stop the rest.
void ServerTest::TearDown()
{
    // DROP OWNED has no IF EXISTS form, hence the DO block that looks the role up first. The name
    // is passed as a literal and quoted as an identifier by the server.
    for (const std::string &db : databases_)
        for (const std::string &role : roles_)
            run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", server().user, "-d", db, "-Atqc",
                                 "DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = " + quote_literal(role) +
                                     ") THEN EXECUTE 'DROP OWNED BY ' || quote_ident(" + quote_literal(role) +
                                     ") || ' CASCADE'; END IF; END$$"},
                        {{"PGPASSWORD", server().password}});
    // Connected to edb, because a server refuses to drop the database a session is using.
    for (const std::string &db : databases_)
        run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", server().user, "-d", "edb", "-Atqc",
                             "DROP DATABASE IF EXISTS " + quote_identifier(db)},
                    {{"PGPASSWORD", server().password}});
    for (const std::string &role : roles_) {
        // The earlier pass covered only the test databases; this one clears what the role owns or
        // was granted in edb.
        run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", server().user, "-d", "edb", "-Atqc",
                             "DO $$BEGIN IF EXISTS (SELECT 1 FROM pg_roles WHERE rolname = " + quote_literal(role) +
                                 ") THEN EXECUTE 'DROP OWNED BY ' || quote_ident(" + quote_literal(role) +
                                 ") || ' CASCADE'; END IF; END$$"},
                    {{"PGPASSWORD", server().password}});
        run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", server().user, "-d", "edb", "-Atqc",
                             "DROP ROLE IF EXISTS " + quote_identifier(role)},
                    {{"PGPASSWORD", server().password}});
    }
}

// The process id keeps test programs running at the same time on one server apart, the counter
// keeps names within one process apart: process 4711 with the counter at 3 gives grp_4711_3.
std::string ServerTest::unique(const std::string &prefix)
{
    return prefix + "_" + std::to_string(getpid()) + "_" + std::to_string(++counter_);
}

Document ServerTest::for_server(const std::vector<std::string> &actions)
{
    RunResult r = create();
    // Throws because gtest's ASSERT macros work only in functions returning void.
    if (r.status != 0)
        throw std::runtime_error("create mode failed: " + r.out);
    Document d(read_file(doc()));
    d.root("ORV", root().string())
        .param("zadaz.edb.optset", "CURRENT", "TRUE")
        .param("zadaz.edb.path", "VALUE", server().client_dir)
        .param("zadaz.edb.host", "VALUE", server().host)
        .param("zadaz.edb.port", "VALUE", server().port)
        .param("zadaz.edb.aut_dba", "VALUE", server().user)
        .param("zadaz.edb.aut_dba", "PASSWORD", encrypt(server().password))
        .param("zadaz.edb.aut_group", "VALUE", group_)
        .param("zadaz.edb.aut_group", "PASSWORD", encrypt(group_password_))
        .param("zadaz.edb.aut_user", "VALUE", user_)
        .param("zadaz.edb.aut_user", "PASSWORD", encrypt(user_password_))
        .actions(actions);
    return d;
}

RunResult ServerTest::step(const std::string &action, const EnvChanges &env)
{
    // Read from disk, so that each step continues from what the previous run left in the document;
    // only the action list is replaced.
    Document d(read_file(doc()));
    d.actions({action});
    return execute(d, env);
}

// An ASSERT failing in here returns from this function only; the calling test goes on unless it
// checks for fatal failures itself.
void ServerTest::prepare(Document d, const std::string &chosen, const std::string &tablespace)
{
    RunResult check = execute(d);
    ASSERT_EQ(0, check.status) << check.out;
    // The choice goes into the document as the check left it, not into d, which lacks the check's
    // results.
    Document chosen_doc(read_file(doc()));
    chosen_doc.param("zadaz.edb.database", "VALUE", chosen);
    if (!tablespace.empty())
        chosen_doc.param("zadaz.edb.tablespace", "VALUE", tablespace);
    // Must be written before the loop, since step() reads the file.
    write_file(doc(), chosen_doc.text());
    for (const char *action : {"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_VALIDATE"}) {
        RunResult r = step(action);
        ASSERT_EQ(0, r.status) << action << "\n" << r.out;
    }
}

std::string ServerTest::psql(const std::string &sql, const std::string &database, const EnvChanges &env)
{
    return psql_as(server().user, server().password, sql, database, env);
}

// A failing statement is recorded as a test failure but doesn't end the test, and whatever was
// printed, often nothing, is returned. Trailing newlines are cut, so a single value compares
// directly; several rows stay separated by newlines.
std::string ServerTest::psql_as(const std::string &user, const std::string &password, const std::string &sql,
                                const std::string &database, const EnvChanges &env)
{
    EnvChanges all = env;
    // Set after copying env, so the password argument wins over a PGPASSWORD given there.
    all["PGPASSWORD"] = password;
    RunResult r = run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", user, "-d", database,
                                       "-X", "-v", "ON_ERROR_STOP=1", "-Atqc", sql},
                              all);
    EXPECT_EQ(0, r.status) << sql << "\n" << r.err;
    std::string out = r.out;
    while (!out.empty() && out.back() == '\n')
        out.pop_back();
    return out;
}

// For statements that may fail legitimately, such as a connection to a database being dropped: no
// test failure is recorded, and nullopt stays distinct from an empty result.
std::optional<std::string> ServerTest::try_psql(const std::string &sql, const std::string &database)
{
    RunResult r = run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", server().user, "-d", database,
                                       "-X", "-v", "ON_ERROR_STOP=1", "-Atqc", sql},
                              {{"PGPASSWORD", server().password}});
    if (r.status != 0)
        return std::nullopt;
    while (!r.out.empty() && r.out.back() == '\n')
        r.out.pop_back();
    return r.out;
}

std::unique_ptr<BackgroundRun> ServerTest::start_psql(const std::string &sql, const std::string &database)
{
    // Numbers the output files, so that several sessions in one process don't share one.
    static int runs = 0;
    return std::make_unique<BackgroundRun>(
        psql_program(),
        std::vector<std::string>{"-h", server().host, "-p", server().port, "-U", server().user, "-d", database, "-X",
                                 "-Atqc", sql},
        EnvChanges{{"PGPASSWORD", server().password}}, work(),
        root().parent_path() / ("psql-" + std::to_string(++runs) + ".out"));
}

std::vector<std::string> ServerTest::databases()
{
    std::vector<std::string> out;
    // Databases that refuse connections, as template0 normally does, are left out because callers
    // connect to each name.
    const std::string list = psql("SELECT datname FROM pg_database WHERE datallowconn ORDER BY 1");
    for (size_t start = 0; start < list.size();) {
        size_t end = list.find('\n', start);
        if (end == std::string::npos)
            end = list.size();
        out.push_back(list.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

bool ServerTest::role_exists(const std::string &name)
{
    return psql("SELECT count(*) FROM pg_roles WHERE rolname = " + quote_literal(name)) == "1";
}

bool ServerTest::can_log_on(const std::string &name, const std::string &password, const std::string &database)
{
    // Runs psql directly, since a refused logon is an answer here and not a test failure. The
    // output is untrimmed, hence the newline in the comparison.
    RunResult r = run_program(psql_program(), {"-h", server().host, "-p", server().port, "-U", name, "-d", database, "-Atqc",
                                       "SELECT 1"},
                              {{"PGPASSWORD", password}});
    return r.status == 0 && r.out == "1\n";
}

void ServerTest::make_role(const std::string &name, const std::string &password)
{
    psql("CREATE USER " + quote_identifier(name) + " PASSWORD " + quote_literal(password));
    // Registered for TearDown. A name already in the list, such as user_, may appear twice; the
    // second round then finds no role and does nothing.
    roles_.push_back(name);
}

std::string ServerTest::db_error(const std::string &attr)
{
    const std::string text = read_file(doc());
    const size_t element = text.find("<DB_ERROR");
    const size_t start = text.find(attr + "=\"", element) + attr.size() + 2;
    std::string value = text.substr(start, text.find('"', start) - start);
    // The ampersand must come last: &amp;lt; stands for the text &lt;, and decoding &amp; first
    // would turn it into < in a later round.
    const std::pair<const char *, const char *> entities[] = {
        {"&#10;", "\n"}, {"&apos;", "'"}, {"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&amp;", "&"}};
    for (const auto &[from, to] : entities)
        for (size_t p = value.find(from); p != std::string::npos; p = value.find(from, p + 1))
            value.replace(p, std::strlen(from), to);
    return value;
}

// The passwords must not be empty, because find reports an empty string at position 0 and each
// check would fail.
void ServerTest::expect_no_clear_password(const RunResult &run, const std::vector<std::string> &passwords)
{
    for (const std::string &p : passwords) {
        EXPECT_EQ(std::string::npos, run.out.find(p)) << "standard output holds a password";
        EXPECT_EQ(std::string::npos, run.err.find(p)) << "standard error holds a password";
        for (const fs::path &f : all_files())
            EXPECT_EQ(std::string::npos, read_file(f).find(p)) << f << " holds a password";
    }
}

} // namespace dbadm_test
