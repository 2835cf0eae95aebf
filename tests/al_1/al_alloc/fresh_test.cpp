// Memory pools as a new program sees them: id numbering, the reuse of freed
// chunks, headers with source locations, and a replacement source of chunks.
// Each case runs in a freshly started copy of the test program.
#include "al_alloc.h"
#include "alloc_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <unistd.h>

namespace {

char *fixed(int id, long size) { return static_cast<char *>(mal_allocater(size, MAL_SRC, MAL_BY_ID, id)); }

TEST(FreshProcess, IdsCountUpAndWrapWithoutReusingNumbersEarly)
{
    EXPECT_IN_FRESH_PROCESS({
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 2);
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 3);
        FRESH_CHECK_EQ(mal_free_id(2), 0);
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 4);
        // A number asked for does not move the count.
        FRESH_CHECK_EQ(mal_reserve_id(1000, 0, nullptr, "x"), 1000);
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 5);
        // After 268435454 the count starts again at 2, skipping numbers in use.
        mal_set_last_id(0xFFFFFFD);
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 0xFFFFFFE);
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 2);
        FRESH_CHECK_EQ(mal_reserve_id(0, 0, nullptr, "x"), 6);
    });
}

TEST(FreshProcess, FreedChunksAreMergedAndReusedByAnyPool)
{
    EXPECT_IN_FRESH_PROCESS({
        int a = mal_reserve_id(0, 0, nullptr, "a");
        int b = mal_reserve_id(0, 0, nullptr, "b");
        // Each needs a chunk of its own: 5000 + 16 bytes make 5120.
        char *pa = fixed(a, 5000);
        char *pb = fixed(b, 5000);
        FRESH_CHECK_EQ(pb - pa, 5120);
        FRESH_CHECK_EQ(mal_free_id(a), 0);
        FRESH_CHECK_EQ(mal_free_id(b), 0);
        // The two free chunks are one now: 9000 bytes fit where a began.
        int c = mal_reserve_id(0, 0, nullptr, "c");
        char *pc = fixed(c, 9000);
        FRESH_CHECK(pc == pa);
        // The 1024 bytes left of it lie right behind c's chunk and lengthen it.
        char *more = fixed(c, 900);
        FRESH_CHECK(more == pc + 9000);
    });
}

TEST(FreshProcess, NewMemoryRightBehindTheCurrentChunkLengthensIt)
{
    EXPECT_IN_FRESH_PROCESS({
        int id = mal_reserve_id(0, 0, nullptr, "growing");
        char *first = fixed(id, 500);
        char *second = fixed(id, 900);  // does not fit the first 1024 bytes
        FRESH_CHECK(second == first + 504);
        MalPoolInfo info{};
        FRESH_CHECK_EQ(mal_pool_info(mal_pool_of_id(id), &info), 0);
        FRESH_CHECK_EQ(info.allocated, 2048 - 16);  // one chunk with one header
    });
}

TEST(FreshProcess, GarbageCollectionGivesBackAChunkThatIsNotCurrent)
{
    EXPECT_IN_FRESH_PROCESS({
        int a = mal_reserve_id(0, 0, nullptr, "a");
        int b = mal_reserve_id(0, 0, nullptr, "b");
        auto *first = static_cast<char *>(mal_allocater(900, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, a));
        char *other = fixed(b, 100);  // b's chunk right behind a's first one
        FRESH_CHECK_EQ(other - first, 1024 - 24);
        // The second block needs a new chunk; the rest of the first becomes a free block.
        auto *second = static_cast<char *>(mal_allocater(900, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, a));
        FRESH_CHECK(second > other);
        mal_free(first);  // merges with that rest: the whole first chunk is free
        MalPoolInfo info{};
        FRESH_CHECK_EQ(mal_pool_info(mal_pool_of_id(a), &info), 0);
        FRESH_CHECK_EQ(info.allocated, 2 * 1008);
        mal_collect_garbage(mal_pool_of_id(a));
        FRESH_CHECK_EQ(mal_pool_info(mal_pool_of_id(a), &info), 0);
        FRESH_CHECK_EQ(info.allocated, 1008);
        FRESH_CHECK_EQ(malloc_totals(a), 904 + 24);
        // Another pool gets the chunk.
        int c = mal_reserve_id(0, 0, nullptr, "c");
        FRESH_CHECK(fixed(c, 500) == first - 24);
    });
}

TEST(FreshProcess, TheRestOfAnExhaustedRegionIsReused)
{
    EXPECT_IN_FRESH_PROCESS({
        // Address space comes in regions of 64 MiB; a need that does not fit the
        // rest of one starts the next, and the rest becomes a free chunk.
        int a = mal_reserve_id(0, 0, nullptr, "a");
        char *large = fixed(a, 40L << 20);
        int b = mal_reserve_id(0, 0, nullptr, "b");
        char *larger = fixed(b, 40L << 20);
        FRESH_CHECK(larger < large || larger > large + (40L << 20));
        int c = mal_reserve_id(0, 0, nullptr, "c");
        char *rest = fixed(c, 10L << 20);
        FRESH_CHECK(rest > large && rest < large + (64L << 20));
    });
}

TEST(FreshProcess, HeadersCarryLocationsWithMEntryAddLoc)
{
    EXPECT_IN_FRESH_PROCESS({
        char dir[] = "/tmp/mlog.XXXXXX";
        FRESH_CHECK(mkdtemp(dir) != nullptr);
        setenv("ORV_LOG", dir, 1);
        setenv("M_ENTRY_ADD_LOC", "1", 1);
        FRESH_CHECK_EQ(alloc_test::header_size(), 40);
        int id = mal_reserve_id(0, 0, nullptr, "located");
        void *block = mal_allocater(16, "where.cpp@77", MAL_BY_ID | MAL_FREEABLE, id);
        FRESH_CHECK(reinterpret_cast<uintptr_t>(block) % 8 == 0);
        FRESH_CHECK_EQ(malloc_totals(id), 56);
        m_help_loc(MAL_SRC, MAL_HELP_BLOCKS);
        std::ifstream in(std::string(dir) + "/m_help." + std::to_string(getpid()) + ".mlog");
        std::stringstream text;
        text << in.rdbuf();
        std::filesystem::remove_all(dir);
        FRESH_CHECK(text.str().find("allocated at where.cpp@77") != std::string::npos);
        mal_free(block);
        FRESH_CHECK_EQ(malloc_totals(id), 0);
    });
}

TEST(FreshProcess, WithoutMEntryAddLocHeadersAreSmall)
{
    EXPECT_IN_FRESH_PROCESS({
        unsetenv("M_ENTRY_ADD_LOC");
        FRESH_CHECK_EQ(alloc_test::header_size(), 24);
    });
}

// A replacement source of chunks that hands out memory off by 4 bytes.
alignas(16) char g_arena[1 << 20];
size_t g_arena_used;
int g_arena_calls;
void *from_arena(size_t size)
{
    if (g_arena_used + size + 4 > sizeof g_arena)
        return nullptr;
    char *memory = g_arena + g_arena_used + 4;
    g_arena_used += size + 4;
    g_arena_calls++;
    return memory;
}
bool in_arena(const void *p)
{
    auto a = reinterpret_cast<uintptr_t>(p);
    return a >= reinterpret_cast<uintptr_t>(g_arena) && a < reinterpret_cast<uintptr_t>(g_arena + sizeof g_arena);
}

TEST(FreshProcess, AReplacementAllocatorSuppliesTheChunks)
{
    EXPECT_IN_FRESH_PROCESS({
        mal_set_system_allocator(from_arena);
        int id = mal_reserve_id(0, 0, nullptr, "arena");
        FRESH_CHECK(g_arena_calls > 0);
        for (long size : {8L, 100L, 3000L, 20000L}) {
            char *fixed_block = fixed(id, size);
            auto *freeable = static_cast<char *>(mal_allocater(size, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
            FRESH_CHECK(in_arena(fixed_block) && in_arena(freeable));
            FRESH_CHECK(reinterpret_cast<uintptr_t>(fixed_block) % 8 == 0);
            FRESH_CHECK(reinterpret_cast<uintptr_t>(freeable) % 8 == 0);
            std::memset(fixed_block, 1, static_cast<size_t>(size));
            std::memset(freeable, 2, static_cast<size_t>(size));
        }
        // Chunks freed with the pool serve the next one without asking again.
        int calls = g_arena_calls;
        FRESH_CHECK_EQ(mal_free_id(id), 0);
        int next = mal_reserve_id(0, 0, nullptr, "next");
        FRESH_CHECK(in_arena(fixed(next, 20000)));
        FRESH_CHECK_EQ(g_arena_calls, calls);
        mal_set_system_allocator(nullptr);
        FRESH_CHECK(!in_arena(fixed(next, 100000)));
    });
}

}  // namespace
