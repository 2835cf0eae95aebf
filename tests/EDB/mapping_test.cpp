// The error mapping as data: every ORA row and every SQLSTATE row, the conditions
// that split a row, and the unwrapping of errors raised in recursive SQL.
#include "edb_native.h"
#include "edb_native_int.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// One expected mapping of an ORA number raised during a given operation. The two texts stand last
// with defaults, so a row names them only when its result depends on what the client or server
// said; in the other rows both reach the mapping as empty strings.
struct OraCase {
    int ora;
    int operation;
    int number;
    // Compared with the flag of the same name in the mapped result, apart from the number, so a
    // row can fail on either one alone.
    bool reported;
    // Decides the 24338 rows: with two blanks after "ERROR:" the duplicate-key text gives 100,
    // with one blank it gives 0.
    const char *client = "";
    // Decides the 1424 rows: "invalid escape string" gives 319, other text gives 325.
    const char *server = "";
};

// Runs each row through edb_map_error with its own operation, because some numbers depend on it:
// 12541 is 510 during the logon but 522 during an execute.
TEST(EdbErrorMapping, OraRows)
{
    // Rows that share an ORA number differ in operation or text. To add a condition to the
    // mapping, add a pair here, one row that meets it and one that doesn't, as 1424 and 24338
    // have.
    const OraCase cases[] = {
        {1, EDB_OP_EXECUTE, 100, false},
        {1452, EDB_OP_EXECUTE, 100, false},
        {2437, EDB_OP_EXECUTE, 100, false},
        {18, EDB_OP_EXECUTE, 525, true},
        {82100, EDB_OP_EXECUTE, 525, true},
        {54, EDB_OP_EXECUTE, 107, false},
        {30006, EDB_OP_EXECUTE, 107, false},
        {56, EDB_OP_EXECUTE, 113, false},
        {904, EDB_OP_EXECUTE, 512, true},
        {24345, EDB_OP_EXECUTE, 512, true},
        {942, EDB_OP_EXECUTE, 506, false},
        {955, EDB_OP_EXECUTE, 507, false},
        {48209, EDB_OP_EXECUTE, 507, false},
        {12541, EDB_OP_LOGON, 510, true},
        {12541, EDB_OP_EXECUTE, 522, true},
        {12545, EDB_OP_LOGON, 510, true},
        {12154, EDB_OP_LOGON, 510, true},
        {3113, EDB_OP_MULTI_FETCH, 522, true},
        {27101, EDB_OP_LOGON, 510, true},
        {1017, EDB_OP_LOGON, 540, true},
        {28000, EDB_OP_LOGON, 540, true},
        {28001, EDB_OP_LOGON, 540, true},
        {1403, EDB_OP_MULTI_FETCH, 110, false},
        {1408, EDB_OP_EXECUTE, 108, false},
        {1418, EDB_OP_EXECUTE, 109, false},
        {2429, EDB_OP_EXECUTE, 109, false},
        {1424, EDB_OP_EXECUTE, 319, false, "", "ERROR: invalid escape string"},
        {1424, EDB_OP_EXECUTE, 325, false, "", "something else"},
        {1425, EDB_OP_EXECUTE, 319, false},
        {1427, EDB_OP_EXECUTE, 310, false},
        {1429, EDB_OP_EXECUTE, 901, false},
        {1453, EDB_OP_EXECUTE, 203, false},
        {1476, EDB_OP_EXECUTE, 306, false},
        {1489, EDB_OP_EXECUTE, 307, false},
        {1555, EDB_OP_MULTI_FETCH, 555, true},
        {1652, EDB_OP_EXECUTE, 523, true},
        {1693, EDB_OP_EXECUTE, 523, true},
        {22920, EDB_OP_EXECUTE, 206, false},
        {24338, EDB_OP_MULTI_FETCH, 100, false, "ERROR:  duplicate key value violates unique constraint"},
        {24338, EDB_OP_MULTI_FETCH, 0, false, "ERROR: duplicate with one blank"},
        {28002, EDB_OP_LOGON, 0, false},
        {30001, EDB_OP_EXECUTE, 317, false},
        {4031, EDB_OP_EXECUTE, 5031, true},
        {1000, EDB_OP_OPEN_CURSOR, 2000, true},
        {1918, EDB_OP_EXECUTE, 2918, true},
    };
    for (const OraCase &c : cases) {
        // The third member, the SQLSTATE, stays empty, so the result can come only from the ORA
        // number, the texts and the operation.
        const EdbMappedError m = edb_map_error({c.ora, c.client, "", c.server}, c.operation);
        EXPECT_EQ(c.number, m.number) << "ORA-" << c.ora << " during " << edb_operation_name(c.operation);
        EXPECT_EQ(c.reported, m.reported) << "ORA-" << c.ora;
    }
}

// One expected mapping of an error known by its SQLSTATE. The server text belongs to the key,
// since several states give different numbers for different messages.
struct StateCase {
    const char *state;
    const char *server;
    int number;
    bool reported;
};

// Covers states whose result hangs on the message. For 42710 a role gives 2921, a type 100 and a
// constraint the general 215, so a text condition that is too wide or tried too late shows as a
// wrong number.
TEST(EdbErrorMapping, SqlStateRowsInOrder)
{
    // 215 is the result when no more specific row applies, also for an unknown or empty state.
    // "0800" pins that four characters beginning with 08 don't count as the lost-connection class,
    // while "08000" and "08006" do and give 522.
    const StateCase cases[] = {
        {"22021", "invalid byte sequence", 205, false},
        {"23502", "null value in column", 512, true},
        {"34000", "cursor does not exist", 509, false},
        {"3F000", "schema \"x\" does not exist", 2918, true},
        {"42501", "permission denied for table t", 208, true},
        {"42703", "column \"c\" does not exist", 512, true},
        {"42710", "role \"r_grp\" already exists", 2921, true},
        {"42710", "type \"t\" already exists", 100, false},
        {"42710", "constraint \"c\" already exists", 215, false},
        {"42P06", "schema \"grp\" already exists", 2920, true},
        {"42P16", "multiple primary keys for table \"t\" are not allowed", 108, false},
        {"42P16", "other definition problem", 215, false},
        {"55000", "nextval: reached maximum value of sequence \"s\" (9)", 722, false},
        {"2200H", "nextval: reached maximum value of sequence \"s\" (9)", 722, false},
        {"2200H", "nextval: reached minimum value", 215, false},
        {"55000", "object not in prerequisite state", 215, false},
        {"55P03", "could not obtain lock", 107, false},
        {"53200", "out of shared memory", 525, true},
        {"40P01", "deadlock detected", 107, false},
        {"57014", "canceling statement due to statement timeout", 313, false},
        {"08006", "server closed the connection unexpectedly", 522, true},
        {"08000", "connection exception", 522, true},
        {"57P01", "terminating connection due to administrator command", 522, true},
        {"0800", "not a state of the class", 215, false},
        {"XX000", "internal error", 215, false},
        {"", "", 215, false},
    };
    for (const StateCase &c : cases) {
        // ORA number 0 leaves the choice to the SQLSTATE and the server text. The operation is
        // always an execute, so lost connections appear here as 522; their logon result, 510, is
        // checked in the tests below.
        const EdbMappedError m = edb_map_error({0, "", c.state, c.server}, EDB_OP_EXECUTE);
        EXPECT_EQ(c.number, m.number) << c.state << " " << c.server;
        EXPECT_EQ(c.reported, m.reported) << c.state << " " << c.server;
    }
}

// The rows of the mapping that list several numbers, written out as the driver's
// documentation lists them: a number dropped from a row, or a row's numbers split
// wrongly, shows only when each number is tried, not one per row.
TEST(EdbErrorMapping, EveryNumberOfASharedRow)
{
    struct Row {
        std::vector<int> ora;
        int number;        // during an operation other than the logon
        int during_logon;  // the same unless the row tells the logon apart
        bool reported;
    };
    // Kept by hand and independent of the mapping's own table, so a number added to a shared row
    // there must be added here too. Only the lost-connection row has different results for the
    // logon and for other operations.
    const Row rows[] = {
        {{1, 1452, 2437}, 100, 100, false},
        {{18, 82100}, 525, 525, true},
        {{54, 60, 2049, 30006}, 107, 107, false},
        {{904, 932, 1400, 1401, 1430, 1722, 1858, 12899, 24345}, 512, 512, true},
        {{955, 48209}, 507, 507, false},
        {{1012, 1033, 1034, 1041, 1089, 1090, 1092, 3110, 3113, 3114, 6401, 12154, 12162, 12203, 12541, 12545, 12547,
          12560, 12570, 12571, 12574, 27101, 12170},
         522, 510, true},
        {{1017, 28000, 28001}, 540, 540, true},
        {{1418, 2429}, 109, 109, false},
        {{1652, 1653, 1654, 1655, 1658, 1659, 1691, 1693}, 523, 523, true},
    };
    for (const Row &row : rows)
        for (int ora : row.ora)
            for (int operation = EDB_OP_LOGON; operation <= EDB_OP_EXEC_CMD; ++operation) {
                // All texts are empty, so numbers whose result depends on a message, such as 1424
                // and 24338, don't belong in these rows.
                const EdbMappedError m = edb_map_error({ora, "", "", ""}, operation);
                // For 12541 the first pass expects 510 and every later one 522; for 1017 all
                // passes expect 540.
                EXPECT_EQ(operation == EDB_OP_LOGON ? row.during_logon : row.number, m.number)
                    << "ORA-" << ora << " during " << edb_operation_name(operation);
                EXPECT_EQ(row.reported, m.reported) << "ORA-" << ora;
            }

    // The SQLSTATE rows of several states: a lost connection (a whole class and three
    // states) during the logon and after it, and the sequence states with and without
    // their condition.
    for (const char *state : {"08000", "08001", "08003", "08006", "08P01", "57P01", "57P02", "57P03"}) {
        EXPECT_EQ(510, edb_map_error({0, "", state, "server closed the connection"}, EDB_OP_LOGON).number) << state;
        // Starts one past the logon, which the line above has checked. This loop and the others
        // over operations rely on the logon having the lowest value and EDB_OP_EXEC_CMD the
        // highest; an operation numbered beyond it would go untested.
        for (int operation = EDB_OP_LOGON + 1; operation <= EDB_OP_EXEC_CMD; ++operation)
            EXPECT_EQ(522, edb_map_error({0, "", state, "server closed the connection"}, operation).number)
                << state << " during " << edb_operation_name(operation);
    }
    // Both states give 722 only together with the "reached maximum value" message; the state alone
    // falls back to 215.
    for (const char *state : {"55000", "2200H"}) {
        EXPECT_EQ(722, edb_map_error({0, "", state, "nextval: reached maximum value of sequence \"q\" (5)"},
                                     EDB_OP_MULTI_FETCH)
                           .number)
            << state;
        EXPECT_EQ(215, edb_map_error({0, "", state, "object not in prerequisite state"}, EDB_OP_EXECUTE).number) << state;
    }
}

// The same from the mapping's own table: a number that an earlier row shadows, or a
// lookup that sees only some numbers of a row, shows here, also for rows added later.
TEST(EdbErrorMapping, EveryNumberOfEveryPlainRowOfTheTable)
{
    // The expected values come from the same table the lookup uses, so a wrong number written in a
    // row passes here; the handwritten rows above are what catch that.
    const std::vector<EdbOraRowNumbers> rows = edb_plain_ora_rows();
    // Without a lower bound an empty or cut-off list would pass, as the loops would have little or
    // nothing to check. ASSERT ends the test at once.
    ASSERT_LE(20u, rows.size());
    for (const EdbOraRowNumbers &row : rows)
        for (int ora : row.ora)
            for (int operation = EDB_OP_LOGON; operation <= EDB_OP_EXEC_CMD; ++operation) {
                // A row counts as plain only if its result is the same for every operation and
                // needs no text. One that tells the logon apart, as the row of 12541 does, would
                // fail here if it were listed.
                const EdbMappedError m = edb_map_error({ora, "", "", ""}, operation);
                EXPECT_EQ(row.number, m.number) << "ORA-" << ora << " during " << edb_operation_name(operation);
                EXPECT_EQ(row.reported, m.reported) << "ORA-" << ora;
            }
}

// The same state and text give 510 or 522 by operation alone, which shows that the message plays
// no part in the choice.
TEST(EdbErrorMapping, LostConnectionDuringLogonIsDatabaseNotOn)
{
    for (const char *state : {"08001", "08006", "57P03"}) {
        EXPECT_EQ(510, edb_map_error({0, "", state, "could not connect"}, EDB_OP_LOGON).number) << state;
        EXPECT_EQ(522, edb_map_error({0, "", state, "could not connect"}, EDB_OP_MULTI_FETCH).number) << state;
    }
}

// ORA-00604 only wraps the real error, whose number stands on the second line: "ORA-00942: ..."
// there gives 942. When no usable number follows, the result is 604 itself, so the caller always
// has a number to map.
TEST(EdbErrorMapping, RecursiveSqlUnwrapping)
{
    struct Case {
        const char *text;
        // The number expected back; 604 means that nothing was unwrapped. This covers a missing,
        // empty or too short second line, a number without its colon, the number zero, and empty
        // or null text.
        int inner;
    } cases[] = {
        {"ORA-00604: error occurred at recursive SQL level 1\nORA-01017: invalid username/password", 1017},
        {"ORA-00604: error occurred at recursive SQL level 1\nORA-00942: table or view does not exist", 942},
        // Five digits without a leading zero: a number read one place too late or cut
        // to four digits shows here, not with 01017.
        {"ORA-00604: error occurred at recursive SQL level 1\nORA-12541: TNS:no listener", 12541},
        {"ORA-00604: error occurred at recursive SQL level 1\nORA-28000: the account is locked", 28000},
        {"ORA-00604: no second line", 604},
        {"ORA-00604: line break at the very end\n", 604},
        {"ORA-00604: short\nORA", 604},
        {"ORA-00604: no colon\nORA-01017 invalid", 604},
        {"ORA-00604: zero\nORA-00000: nothing", 604},
        {"", 604},
        {nullptr, 604},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.inner, edb_unwrap_604(c.text)) << (c.text ? c.text : "(null)");
}

// An unknown operation gives an empty string, not null: EXPECT_STREQ tells the two apart, and the
// tests above stream the name straight into their messages.
TEST(EdbErrorMapping, OperationNames)
{
    EXPECT_STREQ("logon", edb_operation_name(EDB_OP_LOGON));
    EXPECT_STREQ("multi_fetch", edb_operation_name(EDB_OP_MULTI_FETCH));
    // Spelled with a blank, unlike "multi_fetch" with its underscore; the exact text is pinned.
    EXPECT_STREQ("exec cmd", edb_operation_name(EDB_OP_EXEC_CMD));
    EXPECT_STREQ("", edb_operation_name(17));
    EXPECT_STREQ("", edb_operation_name(18));
    EXPECT_STREQ("", edb_operation_name(-1));
}

TEST(EdbServerVersion, WhichServersNeedTheFeatureTest)
{
    struct Case {
        EdbServerVersion version;
        bool tested;
    } cases[] = {
        {{8, 4, 0, 0, 0}, false}, {{9, 4, 0, 0, 0}, true}, {{9, 5, 3, 0, 0}, true}, {{9, 6, 0, 0, 0}, false},
        {{9, 9, 0, 0, 0}, false}, {{10, 0, 1, 0, 0}, true}, {{15, 0, 4, 0, 0}, true},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.tested, edb_server_needs_feature_test(c.version)) << c.version.major << "." << c.version.minor;
}

} // namespace
