// The access layer against the stand-in server: binding the client, logons with
// their version checks and session settings, statements and fetches, and what a
// failure leaves in the log. Each case runs the probe in a fresh process in an
// installation root of its own.
#include "orv_fixture.h"
#include "probe_lines.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using namespace dbadm_test;

// Reads a required setting. An empty value counts as unset, and the exception fails the test with
// a hint instead of letting it run against the wrong server.
std::string need(const char *name)
{
    const char *v = std::getenv(name);
    if (v == nullptr || *v == '\0')
        throw std::runtime_error(std::string(name) + " is not set: run ./scripts/test, or eval \"$(standin/edb-server env DIR)\"");
    return v;
}

// One finished run: the answers split from its standard output, read by name, together with the
// raw output and exit status.
struct Probe : ProbeLines {
    RunResult run;
};

// Each probe() is a new process, but the probes of one test share root(). The log therefore grows
// from probe to probe, and counts taken from it cover all runs so far.
class EdbLayerTest : public OrvFixture {
protected:
    Probe probe(const std::vector<std::string> &args, const EnvChanges &env = {})
    {
        EnvChanges all = env;
        for (const char *v : {"EDB_STANDIN_CLIENT_VERSION", "EDB_STANDIN_SERVER_VERSION", "EDB_STANDIN_OLD_CONNECTOR",
                              "PGHOST", "PGPORT", "PGDATABASE", "LD_LIBRARY_PATH"})
            if (!all.count(v))
                all[v] = std::nullopt;
        Probe p;
        p.run = run_in_root(EDB_PROBE, args, all);
        p.split(p.run.out);
        return p;
    }
    // Everything the runs wrote to the log directory.
    std::string log() const
    {
        std::string all;
        // Without a log directory the text is empty, which tests expecting no entry depend on.
        // Files come in no fixed order, so look for single lines and not for a sequence across
        // files.
        if (fs::exists(root() / "log"))
            for (const auto &e : fs::directory_iterator(root() / "log"))
                if (e.path().extension() == ".log")
                    all += read_file(e.path());
        return all;
    }
    static size_t count(const std::string &text, const std::string &part)
    {
        size_t n = 0;
        // The search goes on one character after each match, so overlapping matches would be
        // counted too.
        for (size_t p = text.find(part); p != std::string::npos; p = text.find(part, p + 1))
            ++n;
        return n;
    }
    std::string password() const { return need("EDB_TEST_PASSWORD"); }
};

TEST_F(EdbLayerTest, BindsTheClientTreeAndPutsItsLibraryDirectoryFirst)
{
    Probe p = probe({"init"});
    ASSERT_EQ(0, p.run.status) << p.run.err;
    EXPECT_EQ("0", p["init"]);
    EXPECT_EQ("10.0.5", p["client"]);
    EXPECT_NE("0", p["libpq"]);
    const std::string lib = need("EDB_TEST_CLIENT_DIR") + "/connectors/edb-oci/lib";
    EXPECT_NE(std::string::npos, p["ld_library_path"].find(lib)) << p["ld_library_path"];
    // The driver resources are listed on standard output at every start.
    EXPECT_NE(std::string::npos, p.run.out.find("\nDriver resources:\t(E = env, D = default )"));
    EXPECT_NE(std::string::npos, p.run.out.find("\n  pgport                          E     \"" + need("EDB_TEST_PORT") + "\""));
}

TEST_F(EdbLayerTest, BindingFailuresSayWhy)
{
    Probe empty = probe({"init"}, {{"PROBE_HOME", ""}});
    EXPECT_EQ("1", empty["init"]);
    EXPECT_EQ("402", empty["dbs_errno"]);
    EXPECT_NE(std::string::npos, log().find(":E:")) << log();
    EXPECT_NE(std::string::npos, log().find("Resource pgclientpath not set.\n"));

    const std::string missing_dir = EDBOCI_MISSING_CLIENT_DIR;
    Probe missing = probe({"init"}, {{"PROBE_HOME", missing_dir}});
    EXPECT_EQ("1", missing["init"]);
    EXPECT_EQ("402", missing["dbs_errno"]);
    const std::string text = log();
    const std::string expected = "Missing symbols in Shared edb-oci library\n";
    ASSERT_NE(std::string::npos, text.find(expected)) << text;
    // The lines of the message, each behind its timestamp prefix.
    EXPECT_NE(std::string::npos, text.find(": path = " + missing_dir + "/connectors/edb-oci/lib\n"));
    EXPECT_NE(std::string::npos, text.find(": edb-oci client version = 10.0.5.0.0\n"));
    EXPECT_NE(std::string::npos, text.find(": Load of function symbol failed 'OCIBreak'. "));

    Probe nowhere = probe({"init"}, {{"PROBE_HOME", (root() / "no-client").string()}});
    EXPECT_EQ("1", nowhere["init"]);
    EXPECT_NE(std::string::npos, log().find(": Could not load shared edboci library: "));
    EXPECT_NE(std::string::npos, log().find(": path = " + (root() / "no-client").string() + "/connectors/edb-oci/lib\n"));
    // Each message was opened with the error it reports already set, so its header says so.
    EXPECT_EQ(3u, count(log(), ": dbs_errno = 402, Error 402 occurred:\n")) << log();
}

TEST_F(EdbLayerTest, ConnectorWithoutEmptyStringAttributeIsRefused)
{
    Probe p = probe({"init"}, {{"EDB_STANDIN_OLD_CONNECTOR", "1"}});
    EXPECT_EQ("1", p["init"]);
    EXPECT_EQ("402", p["dbs_errno"]);
    const std::string text = log();
    EXPECT_NE(std::string::npos, text.find(": EnterpriseDB Client does not support EDB_EMPTY_STRINGS_NULL attribute\n"));
    EXPECT_NE(std::string::npos, text.find(": Requires edb-oci connector version 9.4.0.42 or later\n"));
}

TEST_F(EdbLayerTest, ClientVersions)
{
    struct Case {
        const char *version;
        const char *logon;
        const char *refused_text;
    } cases[] = {
        {"9.5.0.3", "0", nullptr},
        {"10.0.1", "402", "EnterpriseDB Client 10.0.1.0 not supported."},
        {"10.0.2", "0", nullptr},
        {"10.0.9", "0", nullptr},
        {"10.1.0", "402", "EnterpriseDB Client 10.1.0.0 not supported."},
        {"11", "402", "EnterpriseDB Client 11.0.0.0 not supported."},
        {"9.4", "402", "EnterpriseDB Client 9.4.0.0 not supported."},
        // Fields that are not zero show which of the five numbers the text takes.
        {"10.0.1.7.3", "402", "EnterpriseDB Client 10.0.1.7 not supported."},
        {"9.6.2.11.4", "402", "EnterpriseDB Client 9.6.2.11 not supported."},
    };
    for (const Case &c : cases) {
        Probe p = probe({"init", "dba"}, {{"EDB_STANDIN_CLIENT_VERSION", c.version}});
        EXPECT_EQ(c.logon, p["logon"]) << c.version;
        if (c.refused_text) {
            // The whole line, behind its timestamp prefix.
            EXPECT_NE(std::string::npos, log().find(std::string(": ") + c.refused_text + "\n")) << c.version << log();
        }
    }
    // Accepting every version turns the refusal into a logged warning.
    Probe accepted = probe({"init", "dba"},
                           {{"EDB_STANDIN_CLIENT_VERSION", "11"}, {"_EDB_ACCEPT_ALL_VERSIONS", "1"}});
    EXPECT_EQ("0", accepted["logon"]);
}

TEST_F(EdbLayerTest, OldServerIsRefusedAtEveryLogon)
{
    // Not only at the first logon of the process: a refused server must not be let in by a second try.
    Probe p = probe({"init", "dba", "dba"}, {{"EDB_STANDIN_SERVER_VERSION", "9.4.0"}});
    EXPECT_EQ((std::vector<std::string>{"402", "402"}), p.all("logon"));
    EXPECT_EQ(2u, count(log(), ": Support for EnterpriseDB 9.4 has been withdrawn\n"));

    // 9.5.0 is the counterpart just above the refused 9.4, and the version is reported by its
    // first two parts.
    Probe newer = probe({"init", "dba"}, {{"EDB_STANDIN_SERVER_VERSION", "9.5.0"}});
    EXPECT_EQ("0", newer["logon"]);
    EXPECT_EQ("9.5", newer["server"]);
}

TEST_F(EdbLayerTest, GoodLogonSetsUpTheSession)
{
    Probe p = probe({"init", "dba", "show", "timezone", "show", "lock_timeout", "show", "client_encoding", "show",
                     "standard_conforming_strings", "logoff"});
    ASSERT_EQ("0", p["logon"]) << p.run.out << log();
    EXPECT_EQ("logged on", p["session"]);
    EXPECT_EQ("UTC", p["timezone"]);
    EXPECT_EQ("30s", p["lock_timeout"]);
    EXPECT_EQ("UTF8", p["client_encoding"]);
    EXPECT_EQ("on", p["standard_conforming_strings"]);
    EXPECT_EQ("0", p["logoff"]);

    // The lock time-out follows its resource; 0 sends none, so the server's own stays.
    Probe shorter = probe({"init", "dba", "show", "lock_timeout"}, {{"EDB_LOCK_TIMEOUT", "2.5"}});
    EXPECT_EQ("2500ms", shorter["lock_timeout"]);
    Probe none = probe({"init", "dba", "show", "lock_timeout"}, {{"EDB_LOCK_TIMEOUT", "0"}});
    EXPECT_EQ("0", none["lock_timeout"]);
}

TEST_F(EdbLayerTest, SessionSettingsWinOverTheDefaultsTheSessionStartsWith)
{
    // Session defaults that differ from what the logon sets, so that a setting left out
    // shows: backslashes in string literals must stay literal whatever the site's
    // defaults, since passwords go into statements as literals.
    Probe p = probe({"init", "dba", "show", "standard_conforming_strings", "show", "timezone"},
                    {{"PGOPTIONS", "-c standard_conforming_strings=off -c timezone=Europe/Amsterdam"}});
    ASSERT_EQ("0", p["logon"]) << p.run.out << log();
    EXPECT_EQ("on", p["standard_conforming_strings"]);
    EXPECT_EQ("UTC", p["timezone"]);
}

TEST_F(EdbLayerTest, SessionWhoseSettingFailsIsLoggedOff)
{
    // Logged off rather than left on: a caller must not take a session without its settings for a good one.
    Probe p = probe({"init", "dba"}, {{"EDB_ALTER_SESSION", "SET no_such_setting_of_the_site = 1"}});
    EXPECT_EQ("215", p["logon"]) << p.run.out << log();
    EXPECT_EQ("logged off", p["session"]);
    EXPECT_NE(std::string::npos, log().find("no_such_setting_of_the_site"));
}

TEST_F(EdbLayerTest, WrongPasswordIsLogonDeniedWithABlockInTheLog)
{
    // The user exists and only the password is wrong, so the server is reached and the answer is
    // 540, not the 510 of a server that cannot be reached.
    Probe p = probe({"init", "logon", need("EDB_TEST_USER"), "not-the-password"});
    EXPECT_EQ("540", p["logon"]);
    const std::string text = log();
    EXPECT_EQ(1u, count(text, ": Error VDB-540 returned.\n")) << text;
    EXPECT_NE(std::string::npos, text.find(": Error ORA-1017 occurred during logon.\n"));
    EXPECT_NE(std::string::npos, text.find(": dbs_errno = 0, Error 540 occurred:\n"));
    // The password tried must not reach the log, not even as part of the logged settings.
    EXPECT_EQ(std::string::npos, text.find("not-the-password"));
}

TEST_F(EdbLayerTest, UnreachableServerIsDatabaseNotOnWithTheConnectionSettings)
{
    struct Case {
        const char *host;
        const char *port;
    } cases[] = {
        {"127.0.0.1", "1"},  // nothing listens there
        {"no-such-host.invalid", "5444"},
    };
    for (const Case &c : cases) {
        // A refused port and a host name that cannot be resolved must give the same 510. Names
        // under .invalid are reserved and do not resolve, so the second case does not depend on
        // the network.
        Probe p = probe({"init", "dba"}, {{"PROBE_HOST", c.host}, {"PROBE_PORT", c.port}});
        EXPECT_EQ("510", p["logon"]) << c.host;
        const std::string text = log();
        EXPECT_NE(std::string::npos, text.find(": Check the connection settings:\n")) << c.host;
        EXPECT_NE(std::string::npos, text.find(std::string(": pghost = '") + c.host + "'\n")) << c.host;
        EXPECT_NE(std::string::npos, text.find(std::string(": pgport = '") + c.port + "'\n")) << c.host;
        EXPECT_NE(std::string::npos, text.find(": pgdatabase = 'edb'\n")) << c.host;
    }
}

TEST_F(EdbLayerTest, RejectedStatementsGiveTheMappedNumberAndOneBlockWhenReported)
{
    // The unknown column is found while the statement is analysed, so the catalog is not changed.
    // PostgreSQL reports 42703, undefined column, which maps to 512.
    Probe p = probe({"init", "dba", "exec", "UPDATE pg_catalog.pg_class SET relname = relname WHERE no_such_column = 1"});
    EXPECT_EQ("512", p["exec"]);
    EXPECT_EQ("512", p["dbs_errno"]);
    std::string text = log();
    EXPECT_EQ(1u, count(text, "******* S T A R T of ")) << text;
    EXPECT_EQ(1u, count(text, ": Error VDB-512 returned.\n"));
    EXPECT_EQ(1u, count(text, ": DD incompatible with EDB table definition.\n"));
    EXPECT_NE(std::string::npos, text.find(": EDB SQL error code 42703\n"));

    // A missing table is answered, not reported.
    Probe quiet = probe({"init", "dba", "exec", "DROP TABLE no_such_table_for_the_probe"});
    EXPECT_EQ("506", quiet["exec"]);
    // Both probes write to the same log, so equal text means that the second one added nothing.
    EXPECT_EQ(text, log());
}

TEST_F(EdbLayerTest, ServerMessageQuotingAPasswordNeverShowsItInTheLog)
{
    // The server quotes what it was sent: here a password of the installation's
    // accounts. The errors are ones the mapping does not know, so their details go to
    // the log line of unexpected errors, in its plain form and in its quoted one.
    const std::string secret = "Gr0up'secret";
    struct Case {
        std::string statement;
        std::string line;
    } cases[] = {
        // Given where a number belongs.
        {"SELECT CAST('Gr0up''secret' AS integer)",
         ": Unexpected EDB error: SqlState=22P02, details=invalid input syntax for type integer: \"<<HIDDEN>>\"\n"},
        // A state whose row has a condition; the message is the password itself.
        {"DO $$BEGIN RAISE EXCEPTION USING ERRCODE = '55000', MESSAGE = 'Gr0up''secret'; END$$",
         ": Unexpected EDB error: SqlState='55000', details='<<HIDDEN>>'\n"},
    };
    for (const Case &c : cases) {
        Probe p = probe({"init", "dba", "exec", c.statement}, {{"PROBE_GROUP_PASSWORD", secret}});
        EXPECT_EQ("215", p["exec"]) << c.statement;
        const std::string text = log();
        EXPECT_NE(std::string::npos, text.find(c.line)) << text;
        EXPECT_EQ(std::string::npos, text.find("secret")) << text;
        EXPECT_EQ(std::string::npos, p.run.out.find("secret"));
        EXPECT_EQ(std::string::npos, p.run.err.find("secret"));
    }
}

TEST_F(EdbLayerTest, PasswordExpiryWarningIsWrittenOnceAndTheLogonsSucceed)
{
    // Both logons run in one process, since the warning block is to appear once per process and
    // not once per logon.
    Probe p = probe({"init", "dba", "dba"}, {{"EDB_STANDIN_PASSWORD_EXPIRY", "2"}});
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), p.all("logon"));
    const std::string text = log();
    EXPECT_EQ(1u, count(text, "******* S T A R T of Error message *******")) << text;
    EXPECT_EQ(1u, count(text, "keyword: Warning\n"));
    EXPECT_EQ(1u, count(text, ": Error ORA-28002 occurred during logon.\n"));
    EXPECT_EQ(2u, count(text, ": ORA-28002: the password will expire within 7 days\n"));
}

TEST_F(EdbLayerTest, ErrorsOfRecursiveSqlAreMappedByTheirInnerNumber)
{
    // A missing table wrapped in ORA-00604 is still the quiet 506, not 1604.
    Probe p = probe({"init", "dba", "setenv", "EDB_STANDIN_RECURSIVE_ERROR", "1", "exec",
                     "DROP TABLE no_such_table_for_the_probe"});
    EXPECT_EQ("506", p["exec"]);
    EXPECT_EQ(std::string::npos, log().find("VDB-1604"));
}

TEST_F(EdbLayerTest, TooManyOpenCursorsNamesTheSessionsCount)
{
    // As above, the error is switched on after the logon and hits the select. The log must also
    // give the number of cursors the session has open.
    Probe p = probe({"init", "dba", "setenv", "EDB_STANDIN_OPEN_CURSORS_EXCEEDED", "1", "exec", "select 1"});
    EXPECT_EQ("2000", p["exec"]);
    const std::string text = log();
    EXPECT_EQ(1u, count(text, ": Error VDB-2000 returned.\n")) << text;
    EXPECT_EQ(1u, count(text, ": Current open cursors for this session: 0\n"));
}

TEST_F(EdbLayerTest, FetchingMoreRowsThanRemainGivesTheRestAndEndOfData)
{
    Probe p = probe({"init", "dba", "fetch", "10"});
    EXPECT_EQ((std::vector<std::string>{"110 rows 3 [1,2,3]"}), p.all("fetch"));
    Probe two = probe({"init", "dba", "fetch", "2"});
    EXPECT_EQ((std::vector<std::string>{"0 rows 2 [1,2]", "110 rows 1 [3]"}), two.all("fetch"));
    // One at a time, as the driver module fetches: the end comes on its own, with no row.
    Probe one = probe({"init", "dba", "fetch", "1"});
    EXPECT_EQ((std::vector<std::string>{"0 rows 1 [1]", "0 rows 1 [2]", "0 rows 1 [3]", "110 rows 0 []"}),
              one.all("fetch"));
}

TEST_F(EdbLayerTest, StatementLongerThanTheBufferIsRefusedNotCut)
{
    const std::string table = "t_probe_long_" + std::to_string(getpid());
    Probe p = probe({"init", "dba", "longsql", "5000", table, "longsql", "1000", table}, {{"MAX_SQL_BUFFER", "100"}});
    // The buffer is raised to the smallest usable one (4096 + 30, in 16-byte steps).
    EXPECT_EQ((std::vector<std::string>{"102", "0"}), p.all("exec"));
    EXPECT_NE(std::string::npos, log().find("does not fit the statement buffer of 4112 bytes; not executed."));
    Probe cleanup = probe({"init", "dba", "exec", "DROP TABLE " + table});
    EXPECT_EQ("0", cleanup["exec"]);

    // At the limit: 4111 bytes and the end of the text fill the buffer and are sent;
    // one byte more is refused. Whether each was run shows in the server's tables.
    const std::string at_limit = table + "_fits";
    const std::string over = table + "_over";
    Probe edge = probe({"init", "dba", "longsql", "4111", at_limit, "longsql", "4112", over}, {{"MAX_SQL_BUFFER", "100"}});
    EXPECT_EQ((std::vector<std::string>{"0", "102"}), edge.all("exec")) << log();
    Probe tables = probe({"init", "dba", "exec", "DROP TABLE " + at_limit, "exec", "DROP TABLE " + over});
    EXPECT_EQ((std::vector<std::string>{"0", "506"}), tables.all("exec"));
}

TEST_F(EdbLayerTest, UnboundFunctionsFailWithoutACrash)
{
    // No "init" here, so the calls meet a library that has not been bound. They must return error
    // values and the process must end normally.
    Probe p = probe({"unbound"});
    ASSERT_EQ(0, p.run.status) << p.run.err;
    EXPECT_EQ("-1", p["OCIStmtExecute"]);
    EXPECT_EQ((std::vector<std::string>{"402", "402"}), p.all("dbs_errno"));
    EXPECT_EQ("null", p["PQexec"]);
    // The values are those libpq gives for a null connection and a null result: 1 is
    // CONNECTION_BAD and 7 is PGRES_FATAL_ERROR.
    EXPECT_EQ("1", p["PQstatus"]);
    EXPECT_EQ("7", p["PQresultStatus"]);
    EXPECT_EQ("yes", p["client_version_untouched"]);
    EXPECT_NE(std::string::npos, log().find(": Function OCIStmtExecute called while the edb-oci library is not bound.\n"));
}

} // namespace

namespace {

// Sequences and large objects in a group account's schema made for the test.
class EdbOwnerTest : public EdbLayerTest {
protected:
    void SetUp() override
    {
        EdbLayerTest::SetUp();
        // The process number makes the account, role and schema names unique to this run, as they
        // live in a server that other runs may share.
        group_ = "grp_" + std::to_string(getpid());
        // psql sends the whole string at once, so the statements form one transaction and a
        // failure halfway leaves nothing behind. Both rows start with NULL data, which the
        // large-object tests build on.
        admin("CREATE USER " + group_ + " PASSWORD 'owner pw'; CREATE ROLE r_" + group_ + "; CREATE SCHEMA AUTHORIZATION " +
              group_ + "; CREATE TABLE " + group_ + ".tcom001 (key int PRIMARY KEY, data bytea); ALTER TABLE " +
              group_ + ".tcom001 OWNER TO " + group_ + "; INSERT INTO " + group_ + ".tcom001 VALUES (1, NULL), (2, NULL)");
    }
    void TearDown() override
    {
        // Owned objects and grants go first, because PostgreSQL refuses to drop a role that still
        // has any. The schema belongs to the group account and goes with them.
        admin("DROP OWNED BY " + group_ + ", r_" + group_ + " CASCADE; DROP ROLE " + group_ + "; DROP ROLE r_" + group_);
    }
    std::string admin(const std::string &sql)
    {
        // The options make psql print bare values, one row a line with "|" between columns, so
        // results compare as "t\n" or "1\n". The password goes through the environment and stays
        // off the command line.
        RunResult r = run_program("/usr/bin/psql",
                                  {"-h", need("EDB_TEST_HOST"), "-p", need("EDB_TEST_PORT"), "-U", need("EDB_TEST_USER"),
                                   "-d", "edb", "-v", "ON_ERROR_STOP=1", "-Atqc", sql},
                                  {{"PGPASSWORD", password()}});
        // EXPECT is used since gtest's ASSERT macros need a function returning void. After a
        // failure the test runs on with whatever output there was.
        EXPECT_EQ(0, r.status) << sql << "\n" << r.err;
        return r.out;
    }
    // Wraps the commands in a logon as the group account and a logoff. The logoff matters to tests
    // that look at the outcome through admin(), which uses a session of its own and sees only
    // committed changes.
    Probe as_owner(const std::vector<std::string> &args)
    {
        // Logging off at the end commits what the commands changed.
        std::vector<std::string> all{"init", "logon", group_, "owner pw"};
        all.insert(all.end(), args.begin(), args.end());
        all.push_back("logoff");
        return probe(all, {{"PROBE_GROUP", group_}, {"PROBE_GROUP_PASSWORD", "owner pw"}});
    }
    std::string group_;
};

TEST_F(EdbOwnerTest, SequencesAreCreatedGrantedReadAndDropped)
{
    // Created as Order_Seq and used as order_seq, so the name must be folded to lower case. The
    // start value 41 is the first one returned, then 42.
    Probe p = as_owner({"seqcreate", "Order_Seq", "41", "seqnext", "order_seq", "seqnext", "order_seq"});
    EXPECT_EQ("0", p.all("seqcreate").at(0));
    EXPECT_EQ((std::vector<std::string>{"41", "42"}), p.all("value"));
    // The server's own view: the sequence, its maximum and the role's grant.
    EXPECT_EQ("9223372036854775805|f\n",
              admin("SELECT seqmax, seqcycle FROM pg_sequence WHERE seqrelid = '" + group_ + ".order_seq'::regclass"));
    // The role r_ plus the group name must have received the right to draw numbers without a
    // separate grant by the test.
    EXPECT_EQ("t\n", admin("SELECT has_sequence_privilege('r_" + group_ + "', '" + group_ + ".order_seq', 'UPDATE')"));

    // Again: 507, and the grant is made all the same.
    admin("REVOKE UPDATE ON " + group_ + ".order_seq FROM r_" + group_);
    // The grant was revoked just before, so finding it again afterwards can only come from this
    // second, failing create.
    Probe again = as_owner({"seqcreate", "order_seq", "1"});
    EXPECT_EQ("-1", again["seqcreate"]);
    EXPECT_EQ("507", again["dbs_errno"]);
    EXPECT_EQ("t\n", admin("SELECT has_sequence_privilege('r_" + group_ + "', '" + group_ + ".order_seq', 'UPDATE')"));

    // The first drop succeeds. The second drop and the read then find no sequence, and each sets
    // 721.
    Probe gone = as_owner({"seqdrop", "order_seq", "seqdrop", "order_seq", "seqnext", "order_seq"});
    EXPECT_EQ((std::vector<std::string>{"0", "-1"}), gone.all("seqdrop"));
    EXPECT_EQ((std::vector<std::string>{"0", "0", "721", "721"}), gone.all("dbs_errno"));  // init's first
    EXPECT_EQ("0\n", admin("SELECT count(*) FROM pg_class WHERE relname = 'order_seq' AND relnamespace = '" + group_ +
                           "'::regnamespace"));
    EXPECT_NE(std::string::npos, log().find("retrieving next sequence value failed: select nextval"));
}

TEST_F(EdbOwnerTest, SequenceNamesCannotChangeTheStatement)
{
    // The name holds a quote, a semicolon and a comment mark. It must end up as one literal name,
    // so the sequence works under it and the table is still there.
    Probe p = as_owner({"seqcreate", "s'; drop table tcom001; --", "1", "seqnext", "s'; drop table tcom001; --"});
    EXPECT_EQ("0", p["seqcreate"]);
    EXPECT_EQ("1", p["value"]);
    const std::string in_schema = " AND relnamespace = '" + group_ + "'::regnamespace";
    EXPECT_EQ("1\n", admin("SELECT count(*) FROM pg_class WHERE relname = 's''; drop table tcom001; --'" + in_schema));
    EXPECT_EQ("1\n", admin("SELECT count(*) FROM pg_class WHERE relname = 'tcom001'" + in_schema));
}

TEST_F(EdbOwnerTest, LargeObjectsAreWrittenAndReadInPieces)
{
    // Pieces of 60000 and 40000 bytes add up to 100000, the first being appended to NULL. Read
    // positions count from 1, so 30000 bytes from 70001 end exactly at the last byte.
    Probe p = as_owner({"blobappend", "1", "60000", "blobappend", "1", "40000", "blobsize", "1", "blobread", "1", "1",
                        "100000", "blobread", "1", "70001", "30000", "blobclear", "1", "blobsize", "1"});
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), p.all("blobappend"));
    EXPECT_EQ((std::vector<std::string>{"100000", "0"}), p.all("size"));
    // 100000 bytes come as 65535 and 34465.
    EXPECT_EQ((std::vector<std::string>{"100000 in 2 pieces, as written", "30000 in 1 pieces, as written"}),
              p.all("read"));
    EXPECT_EQ("0", p["blobclear"]);
    // Clearing leaves an empty value and not NULL, for which psql would print an empty line
    // instead of 0.
    EXPECT_EQ("0\n", admin("SELECT length(data) FROM " + group_ + ".tcom001 WHERE key = 1"));
}

TEST_F(EdbOwnerTest, LargeValueWrittenAndReadInPiecesKeepsEveryByte)
{
    // 20 MB in pieces of 65535, then read whole: the pieces are held and written
    // together, and the read (the next statement) sees them all.
    Probe p = as_owner({"blobclear", "1", "blobpieces", "1", "20000000", "65535", "blobread", "1", "1", "20000000",
                        "blobread", "1", "19999001", "5000"});
    EXPECT_EQ("0", p["blobpieces"]);
    EXPECT_EQ((std::vector<std::string>{"20000000 in 306 pieces, as written", "1000 in 1 pieces, as written"}),
              p.all("read"));
    // On the server after the session's end, byte for byte (byte i is i mod 251).
    const std::string period = "(SELECT string_agg(set_byte('\\x00'::bytea, 0, i), ''::bytea ORDER BY i) FROM "
                               "generate_series(0, 250) i)";
    EXPECT_EQ("20000000|t\n", admin("SELECT length(data), data = substring(decode(repeat(encode(" + period +
                                    ", 'hex'), 79682), 'hex') for 20000000) FROM " + group_ +
                                    ".tcom001 WHERE key = 1"));
}

TEST_F(EdbOwnerTest, HeldAppendsGoWithTheTransaction)
{
    // Committed: on the server. Rolled back: gone, the first piece (written at once) too.
    Probe p = as_owner({"blobpieces", "1", "200000", "65535", "commit", "blobpieces", "2", "200000", "65535", "rollback"});
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), p.all("blobpieces"));
    EXPECT_EQ("0", p["commit"]);
    EXPECT_EQ("200000|\n", admin("SELECT max(length(data)) FILTER (WHERE key = 1), max(length(data)) FILTER (WHERE key "
                                 "= 2) FROM " + group_ + ".tcom001"));
}

TEST_F(EdbOwnerTest, HeldAppendsThatCannotBeWrittenAreNeverCommittedWithoutThem)
{
    // The server refuses the value once it passes 100000 bytes: the first piece
    // (written at once) goes in, the held rest cannot. Every commit fails, a second
    // one too, and the log-off rolls back: the value is never committed cut short.
    admin("ALTER TABLE " + group_ + ".tcom001 ADD CHECK (octet_length(data) <= 100000)");
    Probe p = as_owner({"blobpieces", "1", "200000", "65535", "commit", "commit"});
    EXPECT_EQ("0", p["blobpieces"]);
    const std::vector<std::string> commits = p.all("commit");
    ASSERT_EQ(2u, commits.size());
    EXPECT_NE("0", commits[0]);
    EXPECT_EQ(commits[0], commits[1]);
    EXPECT_EQ(commits[0], p["logoff"]);
    EXPECT_EQ("null\n", admin("SELECT coalesce(length(data)::text, 'null') FROM " + group_ + ".tcom001 WHERE key = 1"));
}

TEST_F(EdbOwnerTest, LargeObjectReadsThatStopBeforeTheEnd)
{
    // Reads that end inside the value: the last piece is shorter than a full one and
    // the value goes on after it, so a piece asked for in full would run past the
    // caller's buffer (the probe's buffer is exactly the count asked for).
    Probe p = as_owner({"blobappend", "1", "100000", "blobread", "1", "1", "70000", "blobread", "1", "15001", "70000"});
    EXPECT_EQ(0, p.run.status) << p.run.err;
    EXPECT_EQ("0", p["blobappend"]);
    EXPECT_EQ((std::vector<std::string>{"70000 in 2 pieces, as written", "70000 in 2 pieces, as written"}),
              p.all("read"));
    EXPECT_EQ((std::vector<std::string>{"0", "0"}), p.all("blobread"));
}

TEST_F(EdbOwnerTest, TableCheckComparesTablesAndIndexes)
{
    // tcom001 has one index, its primary key; tcom002 does not exist.
    Probe p = as_owner({"checktable", "1", "1", "checktable", "1", "2", "checktable", "1", "0", "checktable", "2", "1"});
    EXPECT_EQ((std::vector<std::string>{"0 state 2 dbs_errno 0", "0 state 4 dbs_errno 0", "-1 state 1 dbs_errno 215",
                                        "0 state 3 dbs_errno 0"}),
              p.all("checktable"));
}

TEST_F(EdbOwnerTest, ReadingNoBytesAsksOnlyWhetherTheRowIsThere)
{
    Probe p = as_owner({"blobappend", "1", "1000", "blobread", "1", "1", "0", "blobread", "99", "1", "0"});
    EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "111"}), p.all("dbs_errno"));  // init's first
    EXPECT_EQ("0 in 1 pieces, as written", p.all("read").at(0));
    EXPECT_EQ(std::string::npos, log().find("ORA-3115"));
}

TEST_F(EdbOwnerTest, MissingRowIsNoRecordFoundWithoutALogEntry)
{
    Probe p = as_owner({"blobsize", "99", "blobappend", "99", "10", "blobread", "99", "1", "10", "blobclear", "99"});
    // Each of the four calls on key 99 sets 111.
    EXPECT_EQ((std::vector<std::string>{"0", "111", "111", "111", "111"}), p.all("dbs_errno"));  // init's first
    // A row that is not there is an ordinary answer for the caller, so even the failed append and
    // read must leave the log empty.
    EXPECT_EQ("", log());
}

} // namespace
