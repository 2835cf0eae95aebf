// Statements through the client library: define and array fetch, binds in both
// placeholder styles and every external type, the ORA numbers of rejected
// statements, and the transaction rules.
#include "oci_client.h"

#include <cstring>
#include <string>

namespace standin_test {
namespace {

// Wraps the prepare, bind, define, execute and fetch calls for tests that run on the logged-on
// session l_ and report errors through err_. A statement is prepared first, then its variables are
// bound and its output buffers defined, and then it is executed. Bound variables are read at
// execution and output buffers are filled when rows are fetched, so both must stay alive until
// then. Tables made by table() are listed in tables_ and dropped in TearDown over a separate Admin
// connection. Tests use the same kind of connection to see what has really been committed.
class Statement : public LoggedOnTest {
protected:
    // A test may already have logged off l_, as the transaction test does, so logoff has to accept
    // a Logon that is finished. The tables are dropped over Admin because l_ is gone by then.
    void TearDown() override
    {
        logoff(l_); // commits, so that nothing of the session holds the tables
        if (!tables_.empty()) {
            Admin admin;
            for (const std::string &t : tables_)
                admin.run("DROP TABLE IF EXISTS " + t);
        }
        LoggedOnTest::TearDown();
    }

    // Many callers pass a temporary string that is destroyed before they execute, so this relies
    // on the library not needing the text once the call returns.
    sword prepare(OCIStmt *st, const std::string &sql)
    {
        return api().OCIStmtPrepare(st, err_, reinterpret_cast<const OraText *>(sql.data()),
                                    static_cast<ub4>(sql.size()), OCI_NTV_SYNTAX, OCI_DEFAULT);
    }
    // The name includes its colon. The size is that of one element, so for an array it is also the
    // step from one iteration's value to the next. Without alen, the whole size counts as the
    // length of binary and blank-padded values.
    sword bind(OCIStmt *st, const char *name, void *value, sb4 size, ub2 dty, sb2 *ind = nullptr, ub2 *alen = nullptr)
    {
        OCIBind *b = nullptr;
        return api().OCIBindByName(st, &b, err_, reinterpret_cast<const OraText *>(name), static_cast<sb4>(std::strlen(name)),
                                   value, size, dty, ind, alen, nullptr, 0, nullptr, OCI_DEFAULT);
    }
    // Position counts from 1. For a fetch of several rows, value, ind, rlen and rcode must each
    // point to an array with one element per row, and size is that of a single value.
    sword define(OCIStmt *st, ub4 pos, void *value, sb4 size, ub2 dty, sb2 *ind, ub2 *rlen = nullptr, ub2 *rcode = nullptr)
    {
        return api().OCIDefineByPos(st, nullptr, err_, pos, value, size, dty, ind, rlen, rcode, OCI_DEFAULT);
    }
    // For a query, 0 runs it and leaves the rows to fetch, while a higher count also fetches that
    // many rows at once. For other statements it is the number of runs, and 0 is an error.
    sword execute(OCIStmt *st, ub4 iters) { return api().OCIStmtExecute(l_.svc, st, err_, iters, 0, nullptr, nullptr, OCI_DEFAULT); }
    sword fetch(OCIStmt *st, ub4 rows) { return api().OCIStmtFetch(st, err_, rows, OCI_FETCH_NEXT, OCI_DEFAULT); }
    // For a query this is the total fetched since execution, not the size of the last batch. For a
    // changing statement it is the number of rows changed, summed over the iterations.
    ub4 row_count(OCIStmt *st)
    {
        ub4 n = 0;
        EXPECT_EQ(OCI_SUCCESS, api().OCIAttrGet(st, OCI_HTYPE_STMT, &n, nullptr, OCI_ATTR_ROW_COUNT, err_));
        return n;
    }
    // A table of this test's own, dropped at the end.
    std::string table(const std::string &columns)
    {
        const std::string name = unique_name("t");
        // EXPECT rather than ASSERT, since a failed ASSERT returns without a value and cannot be
        // used in a function that returns one. CREATE TABLE also commits itself, so other
        // connections see the table at once.
        EXPECT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE TABLE " + name + " (" + columns + ")")) << error_text();
        tables_.push_back(name);
        return name;
    }
    std::vector<std::string> tables_;
};

TEST_F(Statement, ArrayFetchCountsRowsAndEndsWithNoData)
{
    OCIStmt *st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT g, 'row ' || g FROM generate_series(1, 13) g ORDER BY g"));
    sb4 num[10] = {};
    char text[10][16] = {};
    sb2 ind[10];
    ub2 len[10] = {}, rcode[10] = {};
    // Both columns share ind, so it cannot tell which of them was null; this query returns no
    // nulls.
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, num, sizeof num[0], SQLT_INT, ind));
    ASSERT_EQ(OCI_SUCCESS, define(st, 2, text, sizeof text[0], SQLT_CHR, ind, len, rcode));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0)) << error_text();
    EXPECT_EQ(0u, row_count(st));

    ASSERT_EQ(OCI_SUCCESS, fetch(st, 10));
    EXPECT_EQ(10u, row_count(st));
    EXPECT_EQ(10, num[9]);
    EXPECT_EQ("row 10", std::string(text[9], len[9]));

    // 10 wanted, 3 left: end of data with the last 3 rows.
    EXPECT_EQ(OCI_NO_DATA, fetch(st, 10));
    // The count runs on to 10 + 3 = 13, but the rows are stored from the start of the arrays
    // again: row 11 lands in num[0] and row 13 in num[2].
    EXPECT_EQ(13u, row_count(st));
    EXPECT_EQ(11, num[0]);
    EXPECT_EQ(13, num[2]);
    EXPECT_EQ("row 13", std::string(text[2], len[2]));
    EXPECT_EQ(0, rcode[2]);
    // End of data sets an Oracle number although the server reported no error, so pg_error has
    // nothing to give.
    EXPECT_EQ(1403, ora());
    std::string state, message;
    EXPECT_EQ(OCI_NO_DATA, pg_error(state, message));

    // An exhausted result keeps answering no data, with no rows.
    EXPECT_EQ(OCI_NO_DATA, fetch(st, 10));
    EXPECT_EQ(13u, row_count(st));
    free_stmt(st);
}

TEST_F(Statement, FetchOfZeroRowsEndsTheResult)
{
    OCIStmt *st = new_stmt();
    sb4 n[2] = {};
    sb2 ind[2];
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT generate_series(1, 5)"));
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, n, sizeof n[0], SQLT_INT, ind));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0));
    ASSERT_EQ(OCI_SUCCESS, fetch(st, 2));
    // Two of the five rows have been read. Asking for none succeeds but gives up the other three,
    // so the next fetch finds no data and the count stays at 2.
    EXPECT_EQ(OCI_SUCCESS, fetch(st, 0));
    EXPECT_EQ(OCI_NO_DATA, fetch(st, 1));
    EXPECT_EQ(2u, row_count(st));
    free_stmt(st);
}

TEST_F(Statement, QueryExecutedWithIterationsFetchesThemAtOnce)
{
    OCIStmt *st = new_stmt();
    sb4 n[2] = {};
    sb2 ind[2];
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT 41 UNION ALL SELECT 42"));
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, n, sizeof n[0], SQLT_INT, ind));
    // The buffer has to be defined before this call, because both rows are stored during the
    // execution and no fetch follows.
    EXPECT_EQ(OCI_SUCCESS, execute(st, 2));
    EXPECT_EQ(42, n[1]);
    EXPECT_EQ(2u, row_count(st));
    free_stmt(st);
}

TEST_F(Statement, BothPlaceholderStylesBindByName)
{
    // A placeholder that occurs twice is bound once. The second style also writes :B2 but binds
    // :b2, so letter case must not matter.
    for (const char *style : {":1 + :2 * :1", ":b1 + :B2 * :b1"}) {
        OCIStmt *st = new_stmt();
        // The extra column has a colon inside a literal, a literal made of colons, and a cast.
        // None of them may be taken for a placeholder.
        ASSERT_EQ(OCI_SUCCESS, prepare(st, std::string("SELECT ") + style + ", 'a:1' || '::'::text"));
        const bool b = style[1] == 'b';
        sb4 one = 3;
        sb8 two = 5;
        ASSERT_EQ(OCI_SUCCESS, bind(st, b ? ":b1" : ":1", &one, sizeof one, SQLT_INT));
        ASSERT_EQ(OCI_SUCCESS, bind(st, b ? ":b2" : ":2", &two, sizeof two, SQLT_INT));
        sb8 result = 0;
        char lit[8] = {};
        sb2 ind;
        ASSERT_EQ(OCI_SUCCESS, define(st, 1, &result, sizeof result, SQLT_INT, &ind));
        ASSERT_EQ(OCI_SUCCESS, define(st, 2, lit, sizeof lit, SQLT_STR, &ind));
        ASSERT_EQ(OCI_SUCCESS, execute(st, 0)) << style << ": " << error_text();
        ASSERT_EQ(OCI_SUCCESS, fetch(st, 1));
        // 3 + 5 * 3 = 18. After one becomes 4 below, 4 + 5 * 4 = 24, without a new bind or define.
        EXPECT_EQ(18, result) << style;
        EXPECT_STREQ("a:1::", lit) << "placeholders inside literals stay as they are";
        // Values are read at execution: a changed variable gives a new answer.
        one = 4;
        ASSERT_EQ(OCI_SUCCESS, execute(st, 0));
        ASSERT_EQ(OCI_SUCCESS, fetch(st, 1));
        EXPECT_EQ(24, result) << style;
        free_stmt(st);
    }
}

TEST_F(Statement, BindErrors)
{
    OCIStmt *st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT :1, :2"));
    sb4 v = 1;
    // The statement has just :1 and :2, so the unknown name is refused at the bind and not at
    // execution.
    EXPECT_EQ(OCI_ERROR, bind(st, ":3", &v, sizeof v, SQLT_INT));
    EXPECT_EQ(1036, ora());
    // Three bytes is no integer size. The correct bind of the same name afterwards succeeds, so
    // the refusal does no lasting harm.
    EXPECT_EQ(OCI_ERROR, bind(st, ":1", &v, 3, SQLT_INT));
    EXPECT_EQ(3115, ora());
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", &v, sizeof v, SQLT_INT));
    // :2 has no variable yet. That shows only now, since the binds may come one by one in any
    // order.
    EXPECT_EQ(OCI_ERROR, execute(st, 0));
    EXPECT_EQ(1008, ora());
    free_stmt(st);
}

TEST_F(Statement, ExternalTypesRoundTrip)
{
    const std::string t = table("k int primary key, s text, c char(6), b bytea, n bigint");
    OCIStmt *st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "INSERT INTO " + t + " VALUES (:1, :2, :3, :4, :5)"));
    sb2 k = 1;
    char chr[8] = "abcXXXX"; // only the actual length is sent
    ub2 chr_len = 3;
    char afc[6] = {'x', 'y', ' ', ' ', ' ', ' '};
    // The zero byte at the front and the bytes above 0x7f would be lost or changed if the value
    // were handled as terminated text.
    const unsigned char raw[5] = {0, 1, 2, 0xfe, 0xff};
    // Too large for 32 bits, so it proves that all eight bytes are sent and fetched.
    sb8 big = -9000000000LL;
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", &k, sizeof k, SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":2", chr, sizeof chr, SQLT_CHR, nullptr, &chr_len));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":3", afc, sizeof afc, SQLT_AFC));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":4", const_cast<unsigned char *>(raw), sizeof raw, SQLT_BIN));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":5", &big, sizeof big, SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 1)) << error_text();
    EXPECT_EQ(1u, row_count(st));
    // Admin is another connection and would not see the row before this commit.
    ASSERT_EQ(OCI_SUCCESS, api().OCITransCommit(l_.svc, err_, OCI_DEFAULT));
    free_stmt(st);

    Admin admin;
    // The cast from char(6) to text drops the trailing blanks, which is why "xy" appears without
    // padding.
    EXPECT_EQ("abc|xy|\\x000102feff|-9000000000", admin.value("SELECT s || '|' || c::text || '|' || b::text || '|' || n FROM " + t));

    st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT s, s, c, b, n FROM " + t + " WHERE c = :b1"));
    char key[6] = {'x', 'y', ' ', ' ', ' ', ' '};
    // Only four bytes are bound, "xy" and two blanks, yet they match the six-character column
    // because trailing blanks do not count.
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":b1", key, 4, SQLT_AFC)); // blank-padded comparison
    char s_str[8], s_chr[8], c_afc[8];
    unsigned char b_bin[8];
    sb8 n = 0;
    sb2 ind[5];
    ub2 len[5] = {};
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, s_str, sizeof s_str, SQLT_STR, &ind[0], &len[0]));
    ASSERT_EQ(OCI_SUCCESS, define(st, 2, s_chr, sizeof s_chr, SQLT_CHR, &ind[1], &len[1]));
    ASSERT_EQ(OCI_SUCCESS, define(st, 3, c_afc, sizeof c_afc, SQLT_AFC, &ind[2], &len[2]));
    ASSERT_EQ(OCI_SUCCESS, define(st, 4, b_bin, sizeof b_bin, SQLT_BIN, &ind[3], &len[3]));
    ASSERT_EQ(OCI_SUCCESS, define(st, 5, &n, sizeof n, SQLT_INT, &ind[4]));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0)) << error_text();
    ASSERT_EQ(OCI_SUCCESS, fetch(st, 1)) << error_text();
    EXPECT_STREQ("abc", s_str);
    // SQLT_CHR promises no terminator, so the string is built from the returned length; the
    // SQLT_STR column above can be compared directly.
    EXPECT_EQ("abc", std::string(s_chr, len[1]));
    EXPECT_EQ("xy      ", std::string(c_afc, len[2])); // padded to the buffer
    // Both sides are built with explicit lengths, because the data starts with a zero byte that
    // would end a plain C string.
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(raw), 5), std::string(reinterpret_cast<char *>(b_bin), len[3]));
    EXPECT_EQ(big, n);
    for (sb2 i : ind)
        EXPECT_EQ(0, i);
    free_stmt(st);
}

TEST_F(Statement, NullsTruncationAndBadNumbers)
{
    OCIStmt *st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT :1::text, 'abcdef', 'x'"));
    char in[4] = "zzz";
    sb2 in_ind = -1; // bound as null
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", in, sizeof in, SQLT_STR, &in_ind));
    char nul[4] = "old", cut[4];
    sb4 bad = 0;
    sb2 ind[3];
    ub2 len[3], rcode[3];
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, nul, sizeof nul, SQLT_CHR, &ind[0], &len[0], &rcode[0]));
    ASSERT_EQ(OCI_SUCCESS, define(st, 2, cut, sizeof cut, SQLT_CHR, &ind[1], &len[1], &rcode[1]));
    // The third column has no buffer yet. That is allowed, and its text 'x' does no harm until it
    // is defined as an integer below.
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0)) << error_text();
    // The cut-off second column turns the result into success with info. The null in the first is
    // reported only through its own indicator and return code.
    EXPECT_EQ(OCI_SUCCESS_WITH_INFO, fetch(st, 1));
    EXPECT_EQ(1406, ora());
    EXPECT_EQ(-1, ind[0]);
    EXPECT_EQ(1405, rcode[0]);
    // The indicator holds the 6 bytes of 'abcdef', while len holds the 4 that fit into the buffer.
    EXPECT_EQ(6, ind[1]); // the full length
    EXPECT_EQ(1406, rcode[1]);
    EXPECT_EQ("abcd", std::string(cut, len[1]));

    // Text that is no number cannot be fetched into an integer.
    ASSERT_EQ(OCI_SUCCESS, define(st, 3, &bad, sizeof bad, SQLT_INT, &ind[2]));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0));
    // The second column is still cut off in this row, but the failed conversion outranks that
    // warning and makes the whole fetch an error.
    EXPECT_EQ(OCI_ERROR, fetch(st, 1));
    EXPECT_EQ(1722, ora());
    free_stmt(st);

    st = new_stmt();
    sb2 small = 0;
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT 70000, 2.5::numeric"));
    // 70000 is above 32767, the most a two-byte integer holds, so the fetch must fail and not
    // store a wrapped value.
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, &small, sizeof small, SQLT_INT, &ind[0]));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0));
    EXPECT_EQ(OCI_ERROR, fetch(st, 1));
    EXPECT_EQ(1455, ora());
    sb4 rounded = 0;
    // Defining position 1 again replaces the two-byte buffer, and the same value now fits.
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, &rounded, sizeof rounded, SQLT_INT, &ind[0]));
    ASSERT_EQ(OCI_SUCCESS, define(st, 2, &bad, sizeof bad, SQLT_INT, &ind[1]));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0));
    EXPECT_EQ(OCI_SUCCESS, fetch(st, 1));
    EXPECT_EQ(70000, rounded);
    // 2.5 arrives as 3: fractions are rounded, not cut off.
    EXPECT_EQ(3, bad);
    free_stmt(st);
}

TEST_F(Statement, ArrayExecuteRunsEveryElement)
{
    const std::string t = table("k int primary key, v text");
    OCIStmt *st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "INSERT INTO " + t + " VALUES (:1, :2)"));
    sb4 keys[3] = {1, 2, 3};
    char vals[3][4] = {"one", "two", "thr"};
    ub2 lens[3] = {3, 3, 3};
    // The sizes are those of one element, so iteration i reads keys[i], vals[i] and lens[i]. The
    // lengths of 3 keep the terminators out of the table.
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", keys, sizeof keys[0], SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":2", vals, sizeof vals[0], SQLT_CHR, nullptr, lens));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 3)) << error_text();
    EXPECT_EQ(3u, row_count(st));
    EXPECT_EQ(OCI_ERROR, execute(st, 0)); // a non-query needs iterations
    EXPECT_EQ(24333, ora());
    free_stmt(st);
    EXPECT_EQ((std::vector<std::string>{"one", "two", "thr"}), column(l_.svc, "SELECT v FROM " + t + " ORDER BY k"));
}

TEST_F(Statement, RejectedStatementsGiveOraNumbers)
{
    const std::string user = unique_name("usr");
    const std::string role = unique_name("role");
    const std::string schema = unique_name("sch");
    const std::string seq = unique_name("seq");
    // The row inserted next is what the duplicate-key case in the list runs into.
    const std::string t = table("k int primary key");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (1)"));
    // The order matters: each object is created, created again, dropped and in some cases dropped
    // again, so a case depends on those before it. An empty sqlstate means success. A sqlstate
    // with ora 0 means a failure that has no Oracle number. The same sqlstate can give different
    // numbers: 42710 is 1920 for a user and 1921 for a role.
    const struct {
        std::string sql;
        int ora;
        const char *sqlstate;
    } cases[] = {
        {"CREATE USER " + user + " PASSWORD 'pw'", 0, ""},
        {"CREATE USER " + user + " PASSWORD 'pw'", 1920, "42710"},
        {"CREATE ROLE " + role, 0, ""},
        {"CREATE ROLE " + role, 1921, "42710"},
        {"DROP USER " + user, 0, ""},
        {"DROP USER " + user, 1918, "42704"},
        {"DROP ROLE " + role, 0, ""},
        {"DROP ROLE " + role, 1919, "42704"},
        {"SELECT * FROM no_such_table_here", 942, "42P01"},
        {"INSERT INTO " + t + " VALUES (1)", 1, "23505"},
        {"CREATE SCHEMA " + schema, 0, ""},
        {"CREATE SCHEMA " + schema, 0, "42P06"},
        {"DROP SCHEMA " + schema, 0, ""},
        {"CREATE SEQUENCE " + seq, 0, ""},
        {"CREATE SEQUENCE " + seq, 955, "42P07"},
        {"CREATE TABLE " + t + " (k int)", 955, "42P07"},
        {"DROP SEQUENCE " + seq, 0, ""},
        {"SELEKT 1", 0, "42601"},
    };
    for (const auto &c : cases) {
        const sword rc = exec(l_.svc, c.sql);
        std::string state, message;
        if (*c.sqlstate == '\0') {
            EXPECT_EQ(OCI_SUCCESS, rc) << c.sql << ": " << error_text();
            // Many successes follow a failure, so this also checks that the earlier PostgreSQL
            // error does not linger.
            EXPECT_EQ(OCI_NO_DATA, pg_error(state, message)) << c.sql;
            continue;
        }
        EXPECT_EQ(OCI_ERROR, rc) << c.sql;
        EXPECT_EQ(c.ora, ora()) << c.sql;
        EXPECT_EQ(OCI_SUCCESS, pg_error(state, message)) << c.sql;
        EXPECT_EQ(c.sqlstate, state) << c.sql;
        EXPECT_FALSE(message.empty()) << c.sql;
        const std::string text = error_text();
        // The number is padded to five digits, so 942 gives "ORA-00942: " and 1 gives "ORA-00001:
        // ", followed by the server's message. A failure without a number shows the server's own
        // "ERROR:  " form instead.
        if (c.ora != 0)
            EXPECT_EQ(0u, text.rfind("ORA-" + std::string(5 - std::to_string(c.ora).size(), '0') + std::to_string(c.ora) + ": " + message, 0))
                << text;
        else
            EXPECT_NE(std::string::npos, text.find("ERROR:  " + message)) << text;
    }
}

TEST_F(Statement, SequenceStatementsOfTheAccessLayer)
{
    // In the group's schema, granted to its role, up to the maximum the layer uses.
    const std::string schema = unique_name("grp");
    const std::string seq = schema + ".s1";
    Admin admin;
    admin.run("CREATE SCHEMA " + schema);
    admin.run("CREATE ROLE R_" + schema);
    // Starting one below the maximum leaves exactly two values, so the third nextval has to fail
    // because the sequence does not cycle.
    const std::string create = "create sequence " + seq + " no cycle maxvalue 9223372036854775805 "
                               "start with 9223372036854775804 increment by 1";
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, create)) << error_text();
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "grant update on " + seq + " to R_" + schema)) << error_text();
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, create));
    EXPECT_EQ(955, ora());
    // The server folds the unquoted R_ of CREATE ROLE to lower case, but a name passed as a string
    // is not folded, hence the r_ here.
    EXPECT_EQ("t", admin.value("SELECT has_sequence_privilege('r_" + schema + "', '" + seq + "', 'UPDATE')"));

    const std::string next = "select nextval('" + seq + "')";
    EXPECT_EQ(std::vector<std::string>{"9223372036854775804"}, column(l_.svc, next));
    EXPECT_EQ(std::vector<std::string>{"9223372036854775805"}, column(l_.svc, next));
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, next));
    std::string state, message;
    ASSERT_EQ(OCI_SUCCESS, pg_error(state, message));
    EXPECT_EQ("2200H", state);
    EXPECT_EQ(0u, message.rfind("nextval: reached maximum value of sequence", 0)) << message;

    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "drop sequence " + seq)) << error_text();
    // to_regclass returns null for a name that does not exist, where a cast to regclass would
    // raise an error.
    EXPECT_EQ("<null>", admin.value("SELECT to_regclass('" + seq + "')::text"));
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, "drop sequence " + seq));
    EXPECT_EQ(942, ora());
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, next));
    EXPECT_EQ(942, ora());
    // Without CASCADE the schema must be empty, and a role cannot be dropped while it holds
    // privileges. Both work because the sequence is already gone.
    admin.run("DROP SCHEMA " + schema);
    admin.run("DROP ROLE R_" + schema);
}

TEST_F(Statement, LargeObjectStatementsOfTheAccessLayer)
{
    const std::string t = table("k int primary key, b bytea");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (7, '\\x01')")) << error_text();
    sb4 key = 7;
    OCIStmt *st = new_stmt();
    // Clears the byte the row was inserted with; if it stayed, the final length would be 100001.
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "UPDATE " + t + " SET b = empty_blob() WHERE k = :1"));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", &key, sizeof key, SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 1)) << error_text();
    EXPECT_EQ(1u, row_count(st));
    free_stmt(st);

    // Appended twice: 100000 bytes in all.
    std::string bytes(70000, '\0');
    // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, zero bytes
    // included.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "UPDATE " + t + " SET b = b || :1 WHERE k = :2"));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":2", &key, sizeof key, SQLT_INT));
    // Binding :1 again on the prepared statement replaces its size, and :2 keeps its variable. The
    // first append is larger than 65535 bytes, so the size must not be squeezed into 16 bits.
    for (size_t n : {size_t{70000}, size_t{30000}}) {
        ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", bytes.data(), static_cast<sb4>(n), SQLT_BIN));
        ASSERT_EQ(OCI_SUCCESS, execute(st, 1)) << error_text();
    }
    free_stmt(st);
    ASSERT_EQ(OCI_SUCCESS, api().OCITransCommit(l_.svc, err_, OCI_DEFAULT));
    Admin admin;
    EXPECT_EQ("100000", admin.value("SELECT length(b) FROM " + t));
    // Byte 70001 is the first of the second append, which sent the same buffer from its start
    // again.
    EXPECT_EQ("t", admin.value("SELECT substring(b from 70001 for 3) = substring(b from 1 for 3) FROM " + t));

    st = new_stmt();
    sb4 size = 0;
    sb2 ind = 0;
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "select LENGTH(b) from " + t + " WHERE k = :1"));
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, &size, sizeof size, SQLT_INT, &ind));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", &key, sizeof key, SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, execute(st, 0)) << error_text();
    ASSERT_EQ(OCI_SUCCESS, fetch(st, 1));
    EXPECT_EQ(100000, size);
    free_stmt(st);

    // Read in chunks of at most 65535 bytes.
    st = new_stmt();
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "SELECT substring( b from :1 for :2 ) FROM " + t + " WHERE k = :3"));
    std::string chunk(65535, '\0');
    ub2 len = 0, rcode = 0;
    // SQL counts bytes from 1. Both variables are bound once and changed in the loop, as each
    // execution reads them afresh.
    sb4 from = 1, count = 65535;
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":1", &from, sizeof from, SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":2", &count, sizeof count, SQLT_INT));
    ASSERT_EQ(OCI_SUCCESS, bind(st, ":3", &key, sizeof key, SQLT_INT));
    std::string read;
    // 65535 + 34465 = 100000, so from moves from 1 to 65536 and ends at 100001, just past the last
    // byte.
    for (sb4 want : {65535, 34465}) {
        count = want;
        // The returned length is a ub2, and 65535 is the largest value it can hold, which limits
        // the size of a chunk.
        ASSERT_EQ(OCI_SUCCESS, define(st, 1, chunk.data(), want, SQLT_BIN, &ind, &len, &rcode));
        ASSERT_EQ(OCI_SUCCESS, execute(st, 0)) << error_text();
        ASSERT_EQ(OCI_SUCCESS, fetch(st, 1)) << error_text();
        EXPECT_EQ(want, len);
        read.append(chunk.data(), len);
        from += len;
    }
    free_stmt(st);
    std::string expected = bytes;
    expected += bytes.substr(0, 30000);
    // Comparing outside the macro means a mismatch prints the short message and not 100000 bytes
    // of binary data.
    EXPECT_TRUE(read == expected) << "the bytes read differ from those appended";
}

TEST_F(Statement, FetchAfterAFailedExecutionNamesTheFailure)
{
    const std::string t = table("k int primary key");
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (1)"));
    OCIStmt *st = new_stmt();
    sb4 v = 0;
    sb2 ind;
    // RETURNING would give a row to fetch if the insert worked, but key 1 is already there.
    ASSERT_EQ(OCI_SUCCESS, prepare(st, "INSERT INTO " + t + " VALUES (1) RETURNING k"));
    EXPECT_EQ(OCI_ERROR, execute(st, 1));
    ASSERT_EQ(OCI_SUCCESS, define(st, 1, &v, sizeof v, SQLT_INT, &ind));
    // The fetch has its own number, 24338, but its text still carries the server's message from
    // the failed execution, so the cause is not lost.
    EXPECT_EQ(OCI_ERROR, fetch(st, 1));
    EXPECT_EQ(24338, ora());
    EXPECT_NE(std::string::npos, error_text().find("ERROR:  duplicate")) << error_text();
    free_stmt(st);
}

TEST_F(Statement, TransactionsFollowOracleRules)
{
    const std::string t = table("k int primary key");
    // A second connection sees committed rows only, which makes rows() a test of what has been
    // committed. With no rows string_agg gives null, shown as "<null>".
    Admin other;
    auto rows = [&] { return other.value("SELECT string_agg(k::text, ',' ORDER BY k) FROM " + t); };

    // Changes are private until committed; rollback undoes them.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (1)"));
    EXPECT_EQ("<null>", rows());
    ASSERT_EQ(OCI_SUCCESS, api().OCITransRollback(l_.svc, err_, OCI_DEFAULT));
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (2)"));
    ASSERT_EQ(OCI_SUCCESS, api().OCITransCommit(l_.svc, err_, OCI_DEFAULT));
    EXPECT_EQ("2", rows());

    // A failing statement undoes only itself; the transaction goes on.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (3)"));
    // PostgreSQL by itself would refuse everything after this error until a rollback. The client
    // has to confine the damage to the one statement, so that 3 and 4 are both kept.
    EXPECT_EQ(OCI_ERROR, exec(l_.svc, "INSERT INTO " + t + " VALUES (2)"));
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (4)"));
    // Here the commit is sent as SQL text and must work like OCITransCommit.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "COMMIT"));
    EXPECT_EQ("2,3,4", rows());

    // A schema statement commits what came before it, and itself.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "INSERT INTO " + t + " VALUES (5)"));
    const std::string index = unique_name("ix");
    // Row 5 has had no commit of its own, so seeing it from the other connection proves that this
    // statement committed it.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "CREATE INDEX " + index + " ON " + t + " (k)"));
    EXPECT_EQ("2,3,4,5", rows());
    EXPECT_EQ("1", other.value("SELECT count(*) FROM pg_indexes WHERE indexname = '" + index + "'"));

    // Ending the session commits.
    ASSERT_EQ(OCI_SUCCESS, exec(l_.svc, "DELETE FROM " + t + " WHERE k = 2"));
    // The delete is still private at this point, so the change seen after logoff can only come
    // from ending the session.
    EXPECT_EQ("2,3,4,5", rows());
    logoff(l_);
    EXPECT_EQ("3,4,5", rows());
}

} // namespace
} // namespace standin_test
