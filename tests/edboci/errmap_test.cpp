// The error table of the client library: the ORA numbers the access layer's mapping
// depends on, chosen by SQLSTATE, statement and message.
#include "errmap.h"

#include <gtest/gtest.h>

namespace edboci {
namespace {

TEST(ErrorTable, OraNumbersOfFailures)
{
    // A failed logon is told apart by its message alone: the text about a missing database gives
    // 12154 and 3D000, an unknown text 12560 and 08001. For a failed statement the SQLSTATE and
    // the leading words decide together: 42704 is 1918 for DROP USER, 1919 for DROP ROLE and 0 for
    // DROP TABLE.
    const struct {
        // Filled by position: cause, SQLSTATE, statement, message. The last three are all written
        // as strings, so swapping two of them still compiles.
        Failure f;
        // 0 means that no ORA number is assigned to the failure.
        int ora;
        const char *sqlstate; // reported when the failure brings none
    } cases[] = {
        {{Cause::NoListener, "", "", ""}, 12541, "08001"},
        {{Cause::HostUnknown, "", "", ""}, 12545, "08001"},
        {{Cause::LogonFailed, "", "", "connection to server at \"127.0.0.1\", port 5 failed: FATAL:  password authentication failed for user \"x\""}, 1017, "28P01"},
        {{Cause::LogonFailed, "", "", "FATAL:  no pg_hba.conf entry for host"}, 1017, "28000"},
        {{Cause::LogonFailed, "", "", "FATAL:  database \"nodb\" does not exist"}, 12154, "3D000"},
        {{Cause::LogonFailed, "", "", "FATAL:  the database system is shutting down"}, 1033, "57P03"},
        {{Cause::LogonFailed, "", "", "something else"}, 12560, "08001"},
        {{Cause::NoData, "", "", ""}, 1403, ""},
        {{Cause::Statement, "42P01", "SELECT", ""}, 942, ""},
        {{Cause::Statement, "23505", "INSERT INTO", ""}, 1, ""},
        {{Cause::Statement, "42704", "DROP USER", ""}, 1918, ""},
        {{Cause::Statement, "42704", "DROP ROLE", ""}, 1919, ""},
        {{Cause::Statement, "42710", "CREATE USER", ""}, 1920, ""},
        {{Cause::Statement, "42710", "CREATE ROLE", ""}, 1921, ""},
        {{Cause::Statement, "42P07", "CREATE SEQUENCE", ""}, 955, ""},
        {{Cause::Statement, "42P07", "CREATE TABLE", ""}, 955, ""},
        {{Cause::Statement, "42704", "DROP USERS", ""}, 0, ""},   // whole words only
        {{Cause::Statement, "42704", "DROP TABLE", ""}, 0, ""},
        {{Cause::Statement, "42710", "CREATE SCHEMA", ""}, 0, ""},
        {{Cause::Statement, "42P06", "CREATE SCHEMA", ""}, 0, ""},
        {{Cause::Statement, "", "SELECT", ""}, 0, ""},
        {{Cause::ConnectionLost, "57P01", "SELECT", ""}, 3113, "08006"},
        {{Cause::PasswordExpiring, "", "", ""}, 28002, ""},
        {{Cause::RecursiveSql, "", "", ""}, 604, ""},
        {{Cause::TooManyCursors, "", "", ""}, 1000, ""},
    };
    for (const auto &c : cases) {
        // A failure without a number still yields a rule, one whose ora is 0, so the result can be
        // read without a check.
        const OraRule &r = ora_rule(c.f);
        EXPECT_EQ(c.ora, r.ora) << c.f.statement << " " << c.f.sqlstate << " " << c.f.message;
        EXPECT_EQ(c.sqlstate, r.report_sqlstate) << c.f.statement << " " << c.f.message;
    }
}

TEST(ErrorTable, NumberedErrorsHaveTexts)
{
    // Comparing the two conditions tests both directions: a number without a text fails, and so
    // does a text on a rule whose number is 0.
    for (const OraRule &r : ora_rules())
        EXPECT_EQ(r.ora != 0, !r.text.empty()) << r.ora;
}

} // namespace
} // namespace edboci
