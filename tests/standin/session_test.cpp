// Attach, logon and logoff, server and client versions and their test switches,
// session attributes, and the errors of failed connections.
#include "oci_client.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace standin_test {
namespace {

// Drives the client library's logon, version and attribute calls against a running PostgreSQL
// server and checks what comes back. Tests that need a connection fill a Logon, work through its
// service context and pass it to logoff, even after a logon that failed or a session already
// ended. An error is looked at from two sides: ora() gives the Oracle number, and pg_error() gives
// the server's SQLSTATE and message when there is one. The environment and error handles come from
// the fixture, so a check on the error has to follow the failing call directly. Admin asks the
// server independently of the connection under test.
class Session : public OciTest {};

// A loopback port with nothing listening on it.
std::string closed_port()
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    // The port is still zero here, so the kernel picks a free one and getsockname reads it back.
    // No listen call follows, and so a connection to that port is refused.
    bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    close(fd);
    return std::to_string(ntohs(addr.sin_port));
}

TEST_F(Session, LogonRunsStatementsAsTheUser)
{
    Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l)) << error_text();
    EXPECT_EQ(std::vector<std::string>{settings().user}, column(l.svc, "SELECT current_user"));
    EXPECT_EQ(std::vector<std::string>{"edb"}, column(l.svc, "SELECT current_database()"));

    // The service context hands back the server and session it was given.
    OCIServer *srv = nullptr;
    OCISession *ses = nullptr;
    EXPECT_EQ(OCI_SUCCESS, api().OCIAttrGet(l.svc, OCI_HTYPE_SVCCTX, &srv, nullptr, OCI_ATTR_SERVER, err_));
    EXPECT_EQ(OCI_SUCCESS, api().OCIAttrGet(l.svc, OCI_HTYPE_SVCCTX, &ses, nullptr, OCI_ATTR_SESSION, err_));
    EXPECT_EQ(l.srv, srv);
    EXPECT_EQ(l.ses, ses);
    logoff(l);
}

TEST_F(Session, BadPasswordIsLogonDenied)
{
    Logon l;
    EXPECT_EQ(OCI_ERROR, logon(l, settings().user, "not-the-password", settings().connect_string()));
    EXPECT_EQ(1017, ora());
    std::string state, message;
    // The Oracle number does not hide the cause: the SQLSTATE and the message of the server stay
    // readable beside it.
    EXPECT_EQ(OCI_SUCCESS, pg_error(state, message));
    EXPECT_EQ("28P01", state);
    EXPECT_NE(std::string::npos, message.find("password authentication failed")) << message;
    EXPECT_EQ(std::string::npos, error_text().find("not-the-password"));
    logoff(l);
}

TEST_F(Session, FailedAttachesGiveTheListenerErrors)
{
    // An empty sqlstate marks a failure that has no PostgreSQL error behind it. The first two
    // cases fail while connecting, at a refused port and at a host name that cannot resolve; the
    // third has a word where the port number belongs.
    const struct {
        std::string connect;
        int ora;
        const char *sqlstate;
    } cases[] = {
        {"//127.0.0.1:" + closed_port() + "/edb", 12541, "08001"},
        {"//no-such-host.invalid:" + settings().port + "/edb", 12545, "08001"},
        {"//127.0.0.1:port/edb", 12154, ""},
    };
    for (const auto &c : cases) {
        Logon l;
        EXPECT_EQ(OCI_ERROR, logon(l, settings().user, settings().password, c.connect)) << c.connect;
        EXPECT_EQ(c.ora, ora()) << c.connect;
        std::string state, message;
        // The first character decides: "08001" expects a PostgreSQL error, while "" expects
        // OCI_NO_DATA and a state left empty.
        EXPECT_EQ(*c.sqlstate ? OCI_SUCCESS : OCI_NO_DATA, pg_error(state, message)) << c.connect;
        EXPECT_EQ(c.sqlstate, state) << c.connect;
        logoff(l);
    }
}

TEST_F(Session, UnknownDatabaseIsAnUnresolvedConnectIdentifier)
{
    Logon l;
    // The server is reachable here but lacks the database, and the number is the same 12154 that a
    // malformed port gives.
    EXPECT_EQ(OCI_ERROR, logon_admin(l, "no_such_database"));
    EXPECT_EQ(12154, ora());
    logoff(l);
}

TEST_F(Session, ServerReleasePacksTheServerVersion)
{
    Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l)) << error_text();
    // For example 160004 stands for release 16.4: 160004 / 10000 = 16 goes into the major field
    // and 160004 % 10000 = 4 into the update field, with minor staying 0.
    const int num = std::stoi(Admin().value("SHOW server_version_num"));
    OraText text[256] = {};
    ub4 version = 0;
    ASSERT_EQ(OCI_SUCCESS, api().OCIServerRelease(l.srv, err_, text, sizeof text, OCI_HTYPE_SERVER, &version));
    EXPECT_EQ(static_cast<ub4>(num / 10000), EDB_VERSION_MAJOR(version));
    EXPECT_EQ(0u, EDB_VERSION_MINOR(version));
    EXPECT_EQ(static_cast<ub4>(num % 10000), EDB_VERSION_UPDATE(version));
    EXPECT_EQ(0u, version & 0xFFF);
    // Searching backwards from position 0 can match only at the very start, so this is a prefix
    // test.
    EXPECT_EQ(0, std::string(reinterpret_cast<char *>(text)).rfind("PostgreSQL " + std::to_string(num / 10000) + ".", 0))
        << text;

    // The switch reports another server version, packed the same way.
    {
        ScopedEnv sw("EDB_STANDIN_SERVER_VERSION", "9.4.3.2.1");
        ASSERT_EQ(OCI_SUCCESS, api().OCIServerRelease(l.srv, err_, text, sizeof text, OCI_HTYPE_SERVER, &version));
        // From the top, the fields take 8, 4, 8, 4 and 8 bits. 9.4.3.2.1 therefore packs to
        // 0x09403201.
        EXPECT_EQ((9u << 24) | (4u << 20) | (3u << 12) | (2u << 8) | 1u, version);
    }
    {
        ScopedEnv sw("EDB_STANDIN_SERVER_VERSION", "9.16"); // minor has four bits: ignored
        ASSERT_EQ(OCI_SUCCESS, api().OCIServerRelease(l.srv, err_, text, sizeof text, OCI_HTYPE_SERVER, &version));
        EXPECT_EQ(static_cast<ub4>(num / 10000), EDB_VERSION_MAJOR(version));
    }
    // Without a session there is no server to ask.
    ASSERT_EQ(OCI_SUCCESS, api().OCISessionEnd(l.svc, err_, l.ses, OCI_DEFAULT));
    // The server handle itself still exists; what is gone is the session that could be queried.
    EXPECT_EQ(OCI_ERROR, api().OCIServerRelease(l.srv, err_, text, sizeof text, OCI_HTYPE_SERVER, &version));
    EXPECT_EQ(1012, ora());
    logoff(l);
}

TEST_F(Session, ClientVersionSwitch)
{
    // A value with fewer than five numbers is filled up with zeros, as "10.0.1" shows. One with
    // six numbers is refused whole, not cut to five.
    const struct {
        const char *value; // nullptr: unset
        int expected[5];
    } cases[] = {
        {nullptr, {10, 0, 5, 0, 0}},
        {"10.0.1", {10, 0, 1, 0, 0}},
        {"9.5.0.10.3", {9, 5, 0, 10, 3}},
        {"ten", {10, 0, 5, 0, 0}},   // malformed: the default stands
        {"1.2.3.4.5.6", {10, 0, 5, 0, 0}},
    };
    for (const auto &c : cases) {
        // Created only for cases with a value and destroyed at the end of each pass, so one case's
        // setting does not reach the next.
        std::unique_ptr<ScopedEnv> sw;
        if (c.value)
            sw = std::make_unique<ScopedEnv>("EDB_STANDIN_CLIENT_VERSION", c.value);
        else
            unsetenv("EDB_STANDIN_CLIENT_VERSION");
        // No case expects -1, so a number the call fails to write shows up as a mismatch.
        sword v[5] = {-1, -1, -1, -1, -1};
        api().OCIClientVersion(&v[0], &v[1], &v[2], &v[3], &v[4]);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(c.expected[i], v[i]) << (c.value ? c.value : "unset") << " number " << i;
    }
}

TEST_F(Session, EmptyStringsAttributeAndTheOldConnectorSwitch)
{
    ub1 four = EDB_EMPTY_STRINGS_NULL;
    // Set on the environment before the logon below, whose query then has to return '' as null and
    // leave 'x' alone.
    EXPECT_EQ(OCI_SUCCESS, api().OCIAttrSet(env_, OCI_HTYPE_ENV, &four, 0, EDB_ATTR_EMPTY_STRINGS, err_));
    ub1 read = 0;
    EXPECT_EQ(OCI_SUCCESS, api().OCIAttrGet(env_, OCI_HTYPE_ENV, &read, nullptr, EDB_ATTR_EMPTY_STRINGS, err_));
    EXPECT_EQ(four, read);

    Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l)) << error_text();
    EXPECT_EQ((std::vector<std::string>{"<null>", "x"}), column(l.svc, "SELECT v FROM (VALUES (1, ''), (2, 'x')) t(k, v) ORDER BY k"));
    logoff(l);

    // The very call that succeeded above must now fail as if the attribute did not exist.
    ScopedEnv sw("EDB_STANDIN_OLD_CONNECTOR", "1");
    EXPECT_EQ(OCI_ERROR, api().OCIAttrSet(env_, OCI_HTYPE_ENV, &four, 0, EDB_ATTR_EMPTY_STRINGS, err_));
    EXPECT_EQ(24315, ora());
}

TEST_F(Session, UnknownAttributesAreRefused)
{
    ub4 value = 0;
    EXPECT_EQ(OCI_ERROR, api().OCIAttrSet(env_, OCI_HTYPE_ENV, &value, 0, 12345, err_));
    EXPECT_EQ(24315, ora());
    OCIStmt *st = new_stmt();
    EXPECT_EQ(OCI_ERROR, api().OCIAttrSet(st, OCI_HTYPE_STMT, &value, 0, OCI_ATTR_ROW_COUNT, err_)); // read only
    // The attribute is known but 7 is not an accepted cursor type. The success with
    // EDB_CURSOR_WITH_HOLD shows that the value was refused, not the attribute.
    value = 7;
    EXPECT_EQ(OCI_ERROR, api().OCIAttrSet(st, OCI_HTYPE_STMT, &value, 0, EDB_ATTR_CURSOR_TYPE, err_));
    value = EDB_CURSOR_WITH_HOLD;
    EXPECT_EQ(OCI_SUCCESS, api().OCIAttrSet(st, OCI_HTYPE_STMT, &value, 0, EDB_ATTR_CURSOR_TYPE, err_));
    free_stmt(st);

    // A password can be set but never read back.
    OCISession *ses = nullptr;
    ASSERT_EQ(OCI_SUCCESS, api().OCIHandleAlloc(env_, reinterpret_cast<void **>(&ses), OCI_HTYPE_SESSION, 0, nullptr));
    char pw[] = "secret";
    EXPECT_EQ(OCI_SUCCESS, api().OCIAttrSet(ses, OCI_HTYPE_SESSION, pw, 6, OCI_ATTR_PASSWORD, err_));
    OraText *out = nullptr;
    ub4 size = 0;
    EXPECT_EQ(OCI_ERROR, api().OCIAttrGet(ses, OCI_HTYPE_SESSION, &out, &size, OCI_ATTR_PASSWORD, err_));
    api().OCIHandleFree(ses, OCI_HTYPE_SESSION);
}

TEST_F(Session, ModuleNamesTheConnection)
{
    Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l)) << error_text();
    // The 60 filler characters are there to reach the cut at OCI_MODULE_MAXLEN. The substr in the
    // checks leaves a shorter name whole.
    const std::string module = unique_name("group sess") + std::string(60, 'x');
    ASSERT_EQ(OCI_SUCCESS, api().OCIAttrSet(l.ses, OCI_HTYPE_SESSION, const_cast<char *>(module.data()),
                                            static_cast<ub4>(module.size()), OCI_ATTR_MODULE, err_));
    OraText *read = nullptr;
    ub4 size = 0;
    ASSERT_EQ(OCI_SUCCESS, api().OCIAttrGet(l.ses, OCI_HTYPE_SESSION, &read, &size, OCI_ATTR_MODULE, err_));
    EXPECT_EQ(module.substr(0, OCI_MODULE_MAXLEN), std::string(reinterpret_cast<char *>(read), size));
    // The module is set after the logon, so it has to reach the live connection and not just the
    // session handle.
    EXPECT_EQ(std::vector<std::string>{module.substr(0, OCI_MODULE_MAXLEN)},
              column(l.svc, "SELECT application_name FROM pg_stat_activity WHERE pid = pg_backend_pid()"));
    logoff(l);
}

TEST_F(Session, LostConnectionIsEndOfFileOnTheChannel)
{
    Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l)) << error_text();
    // The session has to report its own backend pid while it is still alive, because Admin needs
    // it to end that backend from outside.
    const std::vector<std::string> pid = column(l.svc, "SELECT pg_backend_pid()");
    ASSERT_EQ(1u, pid.size());
    Admin().value("SELECT pg_terminate_backend(" + pid[0] + ")");
    // The client has made no call since the backend was ended, so this statement is where the loss
    // comes to light.
    EXPECT_EQ(OCI_ERROR, exec(l.svc, "SELECT 1"));
    EXPECT_EQ(3113, ora());
    logoff(l);
}

TEST_F(Session, StatementsNeedASession)
{
    Logon l;
    ASSERT_EQ(OCI_SUCCESS, logon_admin(l)) << error_text();
    // Ends the session but keeps the handles, so the calls below still get a valid service context
    // and must fail for want of a session.
    ASSERT_EQ(OCI_SUCCESS, api().OCISessionEnd(l.svc, err_, l.ses, OCI_DEFAULT));
    EXPECT_EQ(OCI_ERROR, exec(l.svc, "SELECT 1"));
    EXPECT_EQ(1012, ora());
    EXPECT_EQ(OCI_ERROR, api().OCITransCommit(l.svc, err_, OCI_DEFAULT));
    logoff(l);
}

} // namespace
} // namespace standin_test
