// Statement scanning: placeholders are found only outside literals, quoted names,
// comments and casts, and numbered in order of first use.
#include "sqlscan.h"

#include <gtest/gtest.h>

namespace edboci {
namespace {

// In the UPDATE case :b1 becomes $1, :B2 becomes $2, and the second :b1 takes $1 again without a
// new entry in names. Names are collected in upper case and without the colon.
TEST(SqlScan, NumbersPlaceholdersOutsideQuotesAndComments)
{
    const struct {
        const char *in;
        const char *out;
        std::vector<std::string> names;
    } cases[] = {
        {"SELECT :1, :2", "SELECT $1, $2", {"1", "2"}},
        {"UPDATE t SET a = :b1 WHERE k = :B2 OR j = :b1", "UPDATE t SET a = $1 WHERE k = $2 OR j = $1", {"B1", "B2"}},
        {"SELECT x::int, ':3', \":4\", E'\\' :5', $$ :6 $$, $q$ :7 $q$ -- :8\n/* :9 /* :10 */ */ :11",
         "SELECT x::int, ':3', \":4\", E'\\' :5', $$ :6 $$, $q$ :7 $q$ -- :8\n/* :9 /* :10 */ */ $1", {"11"}},
        {"SELECT $1, :a_b, 'it''s :x'", "SELECT $1, $1, 'it''s :x'", {"A_B"}},
        {"SELECT 'unterminated :1", "SELECT 'unterminated :1", {}},
    };
    for (const auto &c : cases) {
        // A new vector for each case, so that names found in an earlier statement cannot mix with
        // this one's.
        std::vector<std::string> names;
        EXPECT_EQ(c.out, number_placeholders(c.in, names)) << c.in;
        EXPECT_EQ(c.names, names) << c.in;
    }
}

// Words come back in upper case with single spaces between them, and comments are skipped. The
// count is only an upper limit: a quoted name, a parenthesis or the end of the text stops the
// search earlier.
TEST(SqlScan, LeadingWords)
{
    EXPECT_EQ("DROP USER", leading_words("  drop\n user \"x\" CASCADE", 2));
    EXPECT_EQ("CREATE", leading_words("/* c */ create \"role\"", 2));
    EXPECT_EQ("", leading_words("(SELECT 1)", 2));
    EXPECT_EQ("SELECT", leading_words("select", 3));
}

} // namespace
} // namespace edboci
