// Colours of the memory pools (names and statistics) and the pool report in the
// memory log.
#include "al_alloc.h"
#include "al_records.h"
#include "alloc_support.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

namespace {

// Naming callback that counts four colours but returns names for 0 to 2 only, so that colour 3
// lies inside the pool's range and still has no name. count may be null, and is then left alone.
const char *four_colours(int colour, int *count)
{
    static const char *const names[] = {"plain", "nodes", "texts", "unnamed"};
    if (count)
        *count = 4;
    return colour >= 0 && colour < 3 ? names[colour] : nullptr;
}

// Claims 40 colours, more than the 16 a pool can hold, and gives the same name for any colour.
const char *too_many_colours(int, int *count)
{
    if (count)
        *count = 40;
    return "many";
}

// Reads the statistics of one colour. EXPECT_EQ is used because ASSERT_EQ needs a function
// returning void; after a failed call the caller still gets a value, and the message shows the
// colour asked for.
MalColorStats stats_of(const MalPool *pool, int colour)
{
    MalColorStats st{};
    EXPECT_EQ(mal_color_stats(pool, colour, &st), 0) << colour;
    return st;
}

TEST(Colours, NamesOfTheBasePoolsAndOfPoolsWithoutCallback)
{
    // Each row holds the name expected from the base pool without free, from pool 1 (the base pool
    // with free) and from a pool without a callback. The rows 5, 6, 15, 16 and -1 cover the last
    // special name, the numbered fallback and both ends of the legal range.
    struct Case {
        int colour;
        const char *nofree;
        const char *with_free;
        const char *plain;
    } cases[] = {
        {0, "general", "general", "general"},
        {1, "client dictionary", "dbc cursors", "color 1"},
        {2, "init proc symbols", "memory coloring", "color 2"},
        {3, "memory groups", "new/delete checking", "color 3"},
        {4, "datecurr info", "ipc_dir combo buffer", "color 4"},
        {5, "compnr mapping", "compnr mapping", "color 5"},
        {6, "color 6", "color 6", "color 6"},
        {15, "color 15", "color 15", "color 15"},
        {16, "<<illegal color>>", "<<illegal color>>", "<<illegal color>>"},
        {-1, "<<illegal color>>", "<<illegal color>>", "<<illegal color>>"},
    };
    int id = mal_reserve_id(0, 0, nullptr, "plain");
    MalPool *plain = mal_pool_of_id(id);
    for (const Case &c : cases) {
        EXPECT_STREQ(mal_color_name(mal_base_pool_nofree(), c.colour), c.nofree) << c.colour;
        EXPECT_STREQ(mal_color_name(mal_pool_of_id(1), c.colour), c.with_free) << c.colour;
        EXPECT_STREQ(mal_color_name(plain, c.colour), c.plain) << c.colour;
    }
    MalPoolInfo info{};
    ASSERT_EQ(mal_pool_info(plain, &info), 0);
    // The names do not depend on this count: the pool reports one colour, yet colours 1 to 15 were
    // named "color N" above.
    EXPECT_EQ(info.colours, 1);
    ASSERT_EQ(mal_pool_info(mal_base_pool_nofree(), &info), 0);
    EXPECT_EQ(info.colours, 16);
    mal_free_id(id);
}

TEST(Colours, ACallbackNamesAndCountsThePoolsColours)
{
    int id = mal_reserve_id(0, 0, four_colours, "four");
    int many = mal_reserve_id(0, 0, too_many_colours, "many");
    MalPool *pool = mal_pool_of_id(id);
    MalPoolInfo info{};
    ASSERT_EQ(mal_pool_info(pool, &info), 0);
    EXPECT_EQ(info.colours, 4);
    ASSERT_EQ(mal_pool_info(mal_pool_of_id(many), &info), 0);
    EXPECT_EQ(info.colours, 16);  // a header holds no more
    EXPECT_STREQ(mal_color_name(pool, 1), "nodes");
    EXPECT_STREQ(mal_color_name(pool, 3), "<<illegal color>>");  // the callback has no name for it
    EXPECT_STREQ(mal_color_name(pool, 20), "<<illegal color>>");
    EXPECT_STREQ(mal_color_name(nullptr, 0), "<<illegal color>>");
    MalColorStats st{};
    // Colour 4 is the first one past the callback's count, so it has no statistics. Colour 3 has
    // them although it has no name, as the next test shows.
    EXPECT_EQ(mal_color_stats(pool, 4, &st), -1);
    EXPECT_EQ(mal_color_stats(pool, -1, &st), -1);
    mal_free_id(id);
    mal_free_id(many);
}

TEST(Colours, StatisticsFollowEveryAllocationAndFree)
{
    int id = mal_reserve_id(0, 0, four_colours, "stats");
    MalPool *pool = mal_pool_of_id(id);
    // Read at run time, since the header is larger when M_ENTRY_ADD_LOC is set; the sums below
    // hold for either size.
    long header = alloc_test::header_size();

    // Sizes are rounded up to multiples of 8: 100 counts as 104 and 20 as 24, and a freeable block
    // adds its header to that.
    void *a = mal_allocater_c(1, 100, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id);
    void *b = mal_allocater_c(1, 20, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id);
    mal_allocater_c(2, 30, MAL_SRC, MAL_BY_ID, id);
    // The colour set here holds for one allocation: the 50 bytes (counted as 56) go to colour 3,
    // the 10 bytes after them to colour 0.
    MAL_SET_COLOR(3);
    mal_allocater(50, MAL_SRC, MAL_BY_ID, id);
    mal_allocater(10, MAL_SRC, MAL_BY_ID, id);            // back to colour 0
    mal_allocater_c(9, 10, MAL_SRC, MAL_BY_ID, id);       // outside the range: colour 0
    // A saved string is not rounded up: six letters and the terminator count as 7, where a plain
    // allocation would count 8.
    mal_strsave_c(2, "packed", MAL_BY_ID, id, MAL_SRC);   // 7 bytes
    // mal_memsave uses up the colour that was set as well; its 3 bytes count as 8.
    MAL_SET_COLOR(3);
    mal_memsave("xyz", 3, MAL_BY_ID, id, MAL_SRC);

    MalColorStats one = stats_of(pool, 1);
    EXPECT_EQ(one.freeable_bytes, 104 + 24 + 2 * header);
    EXPECT_EQ(one.freeable_blocks, 2);
    EXPECT_EQ(one.nonfreeable_bytes, 0);
    MalColorStats two = stats_of(pool, 2);
    EXPECT_EQ(two.nonfreeable_bytes, 32 + 7);
    EXPECT_EQ(two.nonfreeable_count, 2);
    MalColorStats three = stats_of(pool, 3);
    EXPECT_EQ(three.nonfreeable_bytes, 56 + 8);
    EXPECT_EQ(three.nonfreeable_count, 2);
    MalColorStats zero = stats_of(pool, 0);
    EXPECT_EQ(zero.nonfreeable_bytes, 16 + 16);
    EXPECT_EQ(zero.nonfreeable_count, 2);

    // Freeing lowers the bytes in use and keeps the peak; a moving resize counts.
    mal_free(a);
    // The block stays in colour 1 when it moves. With a already freed, the peak comes from the old
    // 24 bytes and the new 504 held together with two headers, which exceeds the 104 + 24 of the
    // start.
    b = mal_realloc(b, 500, MAL_SRC);
    one = stats_of(pool, 1);
    EXPECT_EQ(one.freeable_bytes, 504 + header);
    EXPECT_EQ(one.freeable_blocks, 1);
    EXPECT_EQ(one.peak, 24 + 504 + 2 * header);  // old and new block at once
    EXPECT_EQ(one.resizes, 1);
    mal_free(b);
    one = stats_of(pool, 1);
    EXPECT_EQ(one.freeable_bytes, 0);
    EXPECT_EQ(one.freeable_blocks, 0);
    EXPECT_EQ(one.peak, 24 + 504 + 2 * header);
    mal_free_id(id);
}

class Report : public alloc_test::MemoryLogTest {};

TEST_F(Report, ListsPoolsColoursAndChunks)
{
    int id = mal_reserve_id(0, 2048, four_colours, "reported %s", "pool");
    // Stays allocated until the log has been read, because the second report must list its
    // address.
    void *block = mal_allocater_c(1, 40, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id);
    // The first report must show this location although the call passes MAL_SRC; the second shows
    // the one passed to it.
    g_al_alloc_setmalsrc("asked.cpp@12");
    m_help_loc(MAL_SRC, 0);
    m_help_loc("again.cpp@3", MAL_HELP_BLOCKS);
    std::string log = own_log();
    mal_free(block);
    mal_free_id(id);

    // Two openings, each with the program name and date.
    std::string opening = std::string(program_invocation_short_name) + " ";
    EXPECT_EQ(log.rfind(opening, 0), 0u) << log;
    EXPECT_NE(log.find("asked.cpp@12 "), std::string::npos) << log;
    EXPECT_NE(log.find("again.cpp@3 "), std::string::npos) << log;
    EXPECT_NE(log.find("pool " + std::to_string(id) + " \"reported pool\": block size 2048"), std::string::npos)
        << log;
    EXPECT_NE(log.find("\"base (without free)\""), std::string::npos) << log;
    EXPECT_NE(log.find("\"base (with free)\""), std::string::npos) << log;
    EXPECT_NE(log.find("colour 1 \"nodes\": freeable "), std::string::npos) << log;
    EXPECT_NE(log.find("free chunks:"), std::string::npos) << log;
    char address[32];
    // The space after the address keeps a longer address that begins with the same digits from
    // matching.
    std::snprintf(address, sizeof address, "block %p ", block);
    // Equal first and last positions mean at most one match, but also hold when there is none; the
    // next check rules that out.
    EXPECT_EQ(log.find(address), log.rfind(address)) << "listed once, with MAL_HELP_BLOCKS only\n" << log;
    EXPECT_NE(log.find(address), std::string::npos) << log;
}

TEST_F(Report, ResetWritesTheReportWhenTraced)
{
    int id = mal_reserve_id(0, 0, nullptr, "traced");
    unsigned int old = DEBUG_LEVEL;
    // This reset runs with the level unchanged and must write nothing; the next one runs with the
    // extra bit set. Finding the line exactly once below tells the two apart, provided the bit was
    // not set beforehand.
    EXPECT_EQ(mal_reset_id(id), 0);
    DEBUG_LEVEL = old | 0x80000000u;
    EXPECT_EQ(mal_reset_id(id), 0);
    // DEBUG_LEVEL is shared by the whole process, so it is put back for the tests that follow.
    DEBUG_LEVEL = old;
    mal_free_id(id);
    std::string log = own_log();
    std::string line = "mal_reset_id: After resetting id " + std::to_string(id) + "\n";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << log;
    EXPECT_NE(log.find("\"traced\""), std::string::npos) << log;
}

}  // namespace
