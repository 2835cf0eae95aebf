// The driver resources: defaults, the resource file below the root, the user's file
// and the environment in rising precedence, the values held in their ranges, the
// reserved slots, run-time updates and the listing.
#include "dbs_mesg.h"
#include "dbs_resource.h"
#include "dbs_server.h"

#include "al_gtenv.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

using dbadm_test::read_file;
using dbadm_test::TempDir;
using dbadm_test::write_file;
namespace fs = std::filesystem;

// Checks where the driver's settings get their values and how they are limited. A test first
// prepares files and environment variables, then calls dbs_set_resources(), which fills
// static_server.settings, and reads the result through this constant reference, so each call sees
// the latest load. The fixture supplies an empty installation root and clears the variables that
// would interfere. Settings and added resources are process-wide and outlast a single test.
// Run-time changes, the listing and the check for a single database user are tested on top of
// this.
const DbsSettings &settings() { return static_server.settings; }

class DbsResourceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(tmp_.path() / "lib/defaults");
        // The root is given both as an environment variable and through set_orv(), so that code
        // using either of them ends up in this test's directory.
        setenv("ORV", tmp_.path().c_str(), 1);
        set_orv(tmp_.path().c_str());
        setenv("ORV_LOG", (tmp_.path() / "log").c_str(), 1);
        // The environment outranks both files, so a value inherited from the developer's shell
        // would hide what a test writes.
        for (const char *v : {"USR_DBS_RES", "MAX_SQL_BUFFER", "CONNECTION_POOLING", "HINT_IDX_WEIGHT_FACTOR"})
            unsetenv(v);
    }
    void resource_file(const std::string &text) { write_file(tmp_.path() / "lib/defaults/db_resource", text); }

    // GoogleTest builds a new fixture object for each test, so no db_resource file is carried over
    // from one test to the next.
    TempDir tmp_;
};

TEST_F(DbsResourceTest, DefaultsWithoutFiles)
{
    // No db_resource file has been written, so the load has to manage without one.
    dbs_set_resources();
    EXPECT_EQ(128000, settings().max_sql_buffer);
    EXPECT_EQ(16777216, settings().shm_max_dd_cache_size);
    EXPECT_EQ(1, settings().connection_pooling);
    EXPECT_DOUBLE_EQ(1.0, settings().hint_idx_weight_factor);
    EXPECT_STREQ("dbs.log", settings().dbslog_name);
    EXPECT_EQ(-1, settings().vdb_max_sessions);
}

TEST_F(DbsResourceTest, ValuesAreHeldInTheirRanges)
{
    // A value out of range is not always moved to the nearest limit: mle_join_type 4 and -1 both
    // become 0, and connection_pooling 7 becomes 1. Negative weights become 0, and max_sql_buffer
    // 100 is raised to DBS_MIN_SQL_BUFFER, whereas 65536 is kept although it is below the default.
    struct Case {
        const char *line;
        int pooling, weight_equal, weight_range, join, sql_buffer;
        double factor;
    } cases[] = {
        {"connection_pooling:7\n", 1, 1, 1, 0, 128000, 1.0},
        {"connection_pooling:0\nhint_idx_weight_factor:2.5\n", 0, 1, 1, 0, 128000, 1.0},
        {"hint_idx_weight_factor:-0.5\nhint_idx_weight_equal:-3\nhint_idx_weight_range:-1\n", 1, 0, 0, 0, 128000, 0.0},
        {"hint_idx_weight_factor:0.25\nmle_join_type:2\n", 1, 1, 1, 2, 128000, 0.25},
        {"mle_join_type:4\n", 1, 1, 1, 0, 128000, 1.0},
        {"mle_join_type:-1\nmax_sql_buffer:100\n", 1, 1, 1, 0, DBS_MIN_SQL_BUFFER, 1.0},
        {"max_sql_buffer:65536\n", 1, 1, 1, 0, 65536, 1.0},
    };
    // The case's line is added after the baseline, so a name can occur twice and the later line
    // must count: max_sql_buffer:128000 followed by max_sql_buffer:65536 gives 65536.
    for (const Case &c : cases) {
        // Every case states the whole range of settings it checks.
        resource_file(std::string("connection_pooling:1\nhint_idx_weight_factor:1\nhint_idx_weight_equal:1\n"
                                  "hint_idx_weight_range:1\nmle_join_type:0\nmax_sql_buffer:128000\n") +
                      c.line);
        dbs_set_resources();
        EXPECT_EQ(c.pooling, settings().connection_pooling) << c.line;
        EXPECT_EQ(c.weight_equal, settings().hint_idx_weight_equal) << c.line;
        EXPECT_EQ(c.weight_range, settings().hint_idx_weight_range) << c.line;
        EXPECT_EQ(c.join, settings().mle_join_type) << c.line;
        EXPECT_EQ(c.sql_buffer, settings().max_sql_buffer) << c.line;
        EXPECT_DOUBLE_EQ(c.factor, settings().hint_idx_weight_factor) << c.line;
    }
}

TEST_F(DbsResourceTest, UserFileOverridesTheDefaultsFileAndTheEnvironmentBoth)
{
    resource_file("max_sql_buffer:20000\ntable_load_array_size:7\nrds_full:3\n");
    write_file(tmp_.path() / "mine", "max_sql_buffer:30000\ntable_load_array_size:8\n");
    setenv("USR_DBS_RES", (tmp_.path() / "mine").c_str(), 1);
    dbs_set_resources();
    EXPECT_EQ(30000, settings().max_sql_buffer);
    EXPECT_EQ(8, settings().table_load_array_size);
    // The user's file does not mention rds_full, so the 3 from the defaults file must survive:
    // files override each other name by name, not as a whole.
    EXPECT_EQ(3, settings().rds_full);

    setenv("MAX_SQL_BUFFER", "40000", 1);
    // The variable takes effect only through a new load; 40000 then wins over 30000 from the
    // user's file and 20000 from the defaults file.
    dbs_set_resources();
    EXPECT_EQ(40000, settings().max_sql_buffer);
    unsetenv("MAX_SQL_BUFFER");
}

int g_changes = 0;
// Returns the new count, so its first result is 1; the update below still reports 0.
int count_change() { return ++g_changes; }

TEST_F(DbsResourceTest, RunTimeUpdateNeedsAChangeFunction)
{
    dbs_set_resources();
    // Remembered so that the refused update can be checked without fixing the default value here.
    const int before = settings().dbs_ttl_sql_statements;
    EXPECT_EQ(-1, dbs_update_resources("DBS_TTL_SQL_STATEMENTS=9"));
    EXPECT_EQ(before, settings().dbs_ttl_sql_statements);

    // Registered in lower case and updated in upper case, so names have to match regardless of
    // case.
    ASSERT_EQ(0, dbs_set_resource_mutfun("dbs_ttl_sql_statements", count_change));
    EXPECT_EQ(0, dbs_update_resources("DBS_TTL_SQL_STATEMENTS=9"));
    EXPECT_EQ(9, settings().dbs_ttl_sql_statements);
    // Exactly one call: registering the function does not run it, the update does.
    EXPECT_EQ(1, g_changes);

    // Cleared first, so that the 215 below can only come from this call.
    dbs_errno = 0;
    EXPECT_EQ(-1, dbs_set_resource_mutfun("no_such_resource", count_change));
    EXPECT_EQ(215, dbs_errno);
}

TEST_F(DbsResourceTest, ReservedSlotsTakeTheDriversOwnAndRefuseOneTooMany)
{
    // Static, so that the addresses handed to dbs_add_resource() stay valid after the test, as the
    // added entries are not removed again. The extra element is for the one resource too many.
    static int32_t values[DBS_RESERVED_RESOURCES + 1];
    static std::string names[DBS_RESERVED_RESOURCES + 1];
    for (int i = 0; i <= DBS_RESERVED_RESOURCES; ++i)
        names[i] = "driver_own_" + std::to_string(i);
    // Needs all reserved slots free, so a test that adds resources earlier in the same process
    // would make the last of these calls fail.
    for (int i = 0; i < DBS_RESERVED_RESOURCES; ++i)
        ASSERT_EQ(0, dbs_add_resource(names[i].c_str(), &values[i], RES_INT, 0, "5", nullptr, nullptr, nullptr)) << i;
    // The default text "5" is converted and stored by the add itself, without a call to
    // dbs_set_resources().
    EXPECT_EQ(5, values[DBS_RESERVED_RESOURCES - 1]);
    // A name that is there already: logged and left alone, not a failure.
    EXPECT_EQ(0, dbs_add_resource(names[0].c_str(), &values[0], RES_INT, 0, "6", nullptr, nullptr, nullptr));
    // The second add came when the reserved slots were already full and still returned 0, so a
    // known name is recognised before room is needed. Its default "6" must not replace the 5.
    EXPECT_EQ(5, values[0]);

    dbs_errno = 0;
    EXPECT_EQ(-1, dbs_add_resource(names[DBS_RESERVED_RESOURCES].c_str(), &values[DBS_RESERVED_RESOURCES], RES_INT,
                                   0, "5", nullptr, nullptr, nullptr));
    EXPECT_EQ(215, dbs_errno);
}

TEST_F(DbsResourceTest, ListingShowsTheTableButNotHiddenEntries)
{
    dbs_set_resources();
    ::testing::internal::CaptureStdout();
    dbs_log_resources();
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(0u, out.find("\nDriver resources:\t(E = env, D = default )"));
    // The newline and two blanks in front and the blank behind tie the match to a complete name at
    // the start of a listing line.
    EXPECT_NE(std::string::npos, out.find("\n  max_sql_buffer "));
    EXPECT_NE(std::string::npos, out.find("\n  locale "));
    EXPECT_EQ(std::string::npos, out.find("undo_fix_646441"));
}

TEST(DbsServer, SingleDatabaseUser)
{
    DbsServer s;
    s.group_user = "grp";
    s.database_user = "usr";
    EXPECT_EQ(0, dbs_use_single_database_user(&s));
    // Equal names for group and database user mean a single account and give 1; different names,
    // or a null server, give 0.
    s.database_user = "grp";
    EXPECT_EQ(1, dbs_use_single_database_user(&s));
    EXPECT_EQ(0, dbs_use_single_database_user(nullptr));
}

} // namespace
