// Memory pools in one process: ids and block sizes, the choice of the pool,
// freeable blocks and their free lists, packed strings, resizing, and freeing
// and resetting whole pools.
#include "al_alloc.h"
#include "alloc_support.h"
#include "mem_alloc.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace {

using alloc_test::header_size;
using alloc_test::in_use;

// A pool reserved for one test and freed at its end.
class Pool {
public:
    // Id 0 asks for a free number of the allocator's choosing. A result of 0 means that nothing
    // was reserved, which the destructor checks before it frees.
    explicit Pool(long block_size = 0, mal_color_callback colours = nullptr)
        : id_(mal_reserve_id(0, block_size, colours, "test pool"))
    {
    }
    ~Pool()
    {
        // A test may already have freed the id itself; a second mal_free_id then returns -1, so
        // the destructor ignores the result.
        if (id_)
            mal_free_id(id_);
    }
    // A copy would free the same id again, possibly after the number has been reserved for another
    // pool.
    Pool(const Pool &) = delete;
    Pool &operator=(const Pool &) = delete;
    int id() const { return id_; }
    MalPool *record() const { return mal_pool_of_id(id_); }
    // The block has a header in front of the returned address, may be passed to mal_free, and
    // counts in the totals together with that header.
    char *freeable(long size)
    {
        return static_cast<char *>(mal_allocater(size, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id_));
    }
    // Carved without a header and therefore not meant for mal_free; the memory goes back when the
    // whole pool is reset or freed.
    char *fixed(long size) { return static_cast<char *>(mal_allocater(size, MAL_SRC, MAL_BY_ID, id_)); }

private:
    int id_;
};

MalPoolInfo info_of(const MalPool *pool)
{
    // EXPECT_EQ records a failure without stopping the caller, so the fields start out zeroed
    // rather than undefined.
    MalPoolInfo info{};
    EXPECT_EQ(mal_pool_info(pool, &info), 0);
    return info;
}

TEST(MemoryIds, ReservingRejectsIdsInUseAndOutOfRange)
{
    Pool pool;
    ASSERT_GE(pool.id(), 2);
    EXPECT_EQ(mal_reserve_id(pool.id(), 0, nullptr, "again"), 0);
    // 1 belongs to the base pool, -3 is negative, and 0xFFFFFFF is the first number above the
    // highest id, 0xFFFFFFE.
    for (int bad : {1, -3, 0xFFFFFFF, 0x10000000, INT_MAX})
        EXPECT_EQ(mal_reserve_id(bad, 0, nullptr, "bad"), 0) << bad;
    // LONG_MAX is 1023 above a multiple of 1024, so rounding it up to whole kilobytes would
    // overflow; the reservation is refused instead.
    EXPECT_EQ(mal_reserve_id(0, LONG_MAX, nullptr, "too large a block size"), 0);

    // A free number may be asked for; the highest one is 268435454.
    ASSERT_EQ(mal_reserve_id(0xFFFFFFE, 0, nullptr, "highest"), 0xFFFFFFE);
    EXPECT_NE(mal_pool_of_id(0xFFFFFFE), nullptr);
    EXPECT_EQ(mal_free_id(0xFFFFFFE), 0);
    EXPECT_EQ(mal_pool_of_id(0xFFFFFFE), nullptr);
}

TEST(MemoryIds, BlockSizeIsRoundedUpToWholeKilobytes)
{
    // The size goes up to the next multiple of 1024, with one kilobyte as the least: 1025 gives
    // 2048, 1024 stays, and both 0 and -5 give 1024.
    struct Case {
        long given;
        long expected;
    } cases[] = {{1500, 2048}, {0, 1024}, {1, 1024}, {1024, 1024}, {1025, 2048}, {-5, 1024}, {65536, 65536}};
    Pool other;
    for (const Case &c : cases) {
        Pool pool(c.given);
        EXPECT_EQ(info_of(pool.record()).block_size, c.expected) << c.given;
        // One pool lives through the whole loop and is changed again and again, to show that
        // changing a size rounds it as reserving does.
        ASSERT_EQ(mal_change_block_size_of_id(other.id(), c.given), 0);
        EXPECT_EQ(info_of(other.record()).block_size, c.expected) << c.given;
    }
    EXPECT_EQ(mal_change_block_size_of_id(other.id(), LONG_MAX), -1);

    // The pool grows by at least its block size.
    Pool pool(1500);
    ASSERT_NE(pool.fixed(8), nullptr);
    // Eight bytes are asked for, yet about a whole block of 2048 is taken; the bound tolerates 16
    // bytes less.
    EXPECT_GE(info_of(pool.record()).allocated, 2048 - 16);

    // Ids 0 and 1 are "base (with free)"; unknown ids fail.
    MalPool *base = mal_pool_of_id(1);
    // The base pool is shared by the tests of this process, so its block size is kept here and put
    // back below.
    long old = info_of(base).block_size;
    // Set through id 0 and read back from the record of id 1: both numbers lead to the same pool.
    EXPECT_EQ(mal_change_block_size_of_id(0, 65536), 0);
    EXPECT_EQ(info_of(base).block_size, 65536);
    EXPECT_EQ(mal_change_block_size_of_id(1, old), 0);
    EXPECT_EQ(mal_change_block_size_of_id(0xFFFFFF0, 1024), -1);
}

// Fixed answers for the two help callbacks, from which the name "xml:proc 42:loc here@1" is put
// together in PoolNames.
int answer_id() { return 42; }
const char *answer_location() { return "here@1"; }

TEST(MemoryIds, PoolNames)
{
    auto name_of = [](int id) { return std::string(info_of(mal_pool_of_id(id)).name); };
    int none = mal_reserve_id(0, 0, nullptr, nullptr);
    // The format is not empty but its result is, and that counts as no name just like the null
    // format.
    int empty = mal_reserve_id(0, 0, nullptr, "%s", "");
    int formatted = mal_reserve_id(0, 0, nullptr, "pool %d of %s", 7, "adm");
    std::string long_name(2000, 'n');
    // The 2000 characters are cut to the first 1023; the reservation itself still succeeds.
    int truncated = mal_reserve_id(0, 0, nullptr, "%s", long_name.c_str());
    int xml_plain = mal_reserve_id(0, 0, nullptr, "xml:%s", "doc");
    // The callbacks are in place for a single reservation. The names are read after they have been
    // cleared, so the expected values also show that a name is settled when its id is reserved.
    mal_set_m_help_callbacks(answer_id, answer_location);
    int xml_named = mal_reserve_id(0, 0, nullptr, "xml:%s", "doc");
    mal_set_m_help_callbacks(nullptr, nullptr);

    EXPECT_EQ(name_of(none), "<none>");
    EXPECT_EQ(name_of(empty), "<none>");
    EXPECT_EQ(name_of(formatted), "pool 7 of adm");
    EXPECT_EQ(name_of(truncated), std::string(1023, 'n'));
    EXPECT_EQ(name_of(xml_plain), "xml:doc");
    EXPECT_EQ(name_of(xml_named), "xml:proc 42:loc here@1");
    EXPECT_STREQ(info_of(mal_pool_of_id(0)).name, "base (with free)");
    EXPECT_STREQ(info_of(mal_base_pool_nofree()).name, "base (without free)");
    for (int id : {none, empty, formatted, truncated, xml_plain, xml_named})
        EXPECT_EQ(mal_free_id(id), 0);
}

TEST(MemoryIds, LocationOverrideAppliesToTheNextCallOnly)
{
    g_al_alloc_setmalsrc("override.cpp@7");
    int first = mal_reserve_id(0, 0, nullptr, "first");
    int second = mal_reserve_id(0, 0, nullptr, "second");
    EXPECT_STREQ(info_of(mal_pool_of_id(first)).source, "override.cpp@7");
    // The second reservation falls back on a place inside al_alloc.cpp. The line number is left
    // out of the comparison because it shifts with edits there.
    EXPECT_NE(std::string(info_of(mal_pool_of_id(second)).source).find("al_alloc.cpp@"), std::string::npos);
    mal_free_id(first);
    mal_free_id(second);
}

TEST(Allocation, FlagsChooseThePool)
{
    Pool pool;
    Pool freed;
    // Kept although the pool is freed at once: further down, passing this record with MAL_BY_POOL
    // must yield no memory.
    MalPool *freed_record = freed.record();
    mal_free_id(freed.id());
    MalPool *nofree = mal_base_pool_nofree();
    MalPool *with_free = mal_pool_of_id(1);
    MalPool *own = pool.record();
    const int unknown = 0xFFFFFF1;
    ASSERT_EQ(mal_pool_of_id(unknown), nullptr);

    // MAL_BASE_NOFREE wins over MAL_BY_ID, and without a flag that picks a pool even a valid id
    // yields nothing. A size of 0 works for a freeable block, because its header still takes
    // space, while a negative size is refused either way.
    struct Case {
        int flags;
        int id;
        long size;
        MalPool *expected;  // none: no memory
    } cases[] = {
        {MAL_BY_ID, pool.id(), 16, own},
        {MAL_BY_ID | MAL_FREEABLE, pool.id(), 16, own},
        {MAL_BY_ID | 0x40 | 0x100, pool.id(), 16, own},  // other bits are ignored
        {MAL_BASE_NOFREE, pool.id(), 16, nofree},
        {MAL_BASE_NOFREE | MAL_BY_ID, pool.id(), 16, nofree},
        {MAL_BASE_FREE | MAL_FREEABLE, pool.id(), 16, with_free},
        {MAL_BY_ID, 0, 16, with_free},
        {MAL_BY_ID | MAL_FREEABLE, 1, 16, with_free},
        {0, pool.id(), 16, nullptr},
        {MAL_FREEABLE | MAL_ZERO, pool.id(), 16, nullptr},
        {MAL_BY_ID, unknown, 16, nullptr},
        {MAL_BY_ID, pool.id(), 0, nullptr},           // nothing to carve
        {MAL_BY_ID | MAL_FREEABLE, pool.id(), 0, own},  // a header alone
        {MAL_BY_ID, pool.id(), -1, nullptr},
        {MAL_BY_ID | MAL_FREEABLE, pool.id(), -8, nullptr},
    };
    for (const Case &c : cases) {
        // The usage of the three pools is noted before each request, since a refused one must
        // leave them all unchanged.
        long before_own = in_use(own), before_nofree = in_use(nofree), before_free = in_use(with_free);
        void *memory = mal_allocater(c.size, MAL_SRC, c.flags, c.id);
        SCOPED_TRACE(testing::Message() << "flags " << c.flags << " id " << c.id << " size " << c.size);
        if (!c.expected) {
            EXPECT_EQ(memory, nullptr);
            EXPECT_EQ(in_use(own), before_own);
            EXPECT_EQ(in_use(nofree), before_nofree);
            EXPECT_EQ(in_use(with_free), before_free);
            continue;
        }
        ASSERT_NE(memory, nullptr);
        long before = c.expected == own ? before_own : c.expected == nofree ? before_nofree : before_free;
        EXPECT_GT(in_use(c.expected), before);
        if (c.flags & MAL_FREEABLE)
            mal_free(memory);
    }

    // The pool record passed along with flag 0x8.
    long before = in_use(own);
    EXPECT_NE(mal_allocater(24, MAL_SRC, MAL_BY_POOL, 0, own), nullptr);
    // 24 is a multiple of 8 and no header is added without MAL_FREEABLE, so the usage grows by
    // exactly the size asked for.
    EXPECT_EQ(in_use(own), before + 24);
    EXPECT_EQ(mal_allocater(24, MAL_SRC, MAL_BY_POOL, 0, static_cast<MalPool *>(nullptr)), nullptr);
    EXPECT_EQ(mal_allocater(24, MAL_SRC, MAL_BY_POOL, 0, freed_record), nullptr);
    EXPECT_EQ(in_use(own), before + 24);
}

TEST(Allocation, MemoryIsAlignedAndZeroedOnRequest)
{
    Pool pool;
    // Dirty the memory the next allocations will reuse.
    std::vector<char *> dirty;
    for (long size = 1; size <= 200; size += 13)
        dirty.push_back(pool.freeable(size));
    std::memset(pool.fixed(3000), 0xAB, 3000);
    // The size is worked out again from the index as 1 + 13 * i: the last block, i = 15, has 196
    // bytes, and the fill stays inside it.
    for (size_t i = 0; i < dirty.size(); ++i)
        std::memset(dirty[i], 0xAB, static_cast<size_t>(1 + 13 * static_cast<long>(i)));
    for (char *p : dirty)
        mal_free(p);
    // After a reset the pool is served from the same memory, so the 0xAB bytes can turn up again
    // in the allocations below.
    ASSERT_EQ(mal_reset_id(pool.id()), 0);

    const int all_flags[] = {MAL_BY_ID, MAL_BY_ID | MAL_FREEABLE, MAL_BY_ID | MAL_ZERO,
                             MAL_BY_ID | MAL_FREEABLE | MAL_ZERO};
    // The flag sets without MAL_ZERO run first. They fill their blocks with 0xCD, which gives the
    // zeroing sets more dirty memory to come across.
    for (int flags : all_flags) {
        for (long size = 1; size <= 130; ++size) {
            auto *p = static_cast<unsigned char *>(mal_allocater(size, MAL_SRC, flags, pool.id()));
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 8, 0u) << "flags " << flags << " size " << size;
            if (flags & MAL_ZERO) {
                for (long i = 0; i < size; ++i)
                    ASSERT_EQ(p[i], 0) << "flags " << flags << " size " << size << " byte " << i;
            }
            std::memset(p, 0xCD, static_cast<size_t>(size));
            // Freeing every third size puts used blocks back among the free ones, so later
            // requests can be served from them as well as from the current space.
            if ((flags & MAL_FREEABLE) && size % 3 == 0)
                mal_free(p);
        }
    }
}

TEST(Allocation, TotalsCountBlocksWithTheirHeaders)
{
    const long header = header_size();
    Pool pool;
    EXPECT_EQ(malloc_totals(pool.id()), 0);
    ASSERT_NE(pool.fixed(100), nullptr);
    // 100 bytes are rounded up to 104, the next multiple of 8; a freeable block adds its header on
    // top of that.
    EXPECT_EQ(malloc_totals(pool.id()), 104);
    char *block = pool.freeable(100);
    EXPECT_EQ(malloc_totals(pool.id()), 104 + 104 + header);
    EXPECT_EQ(mal_id_is_in_use(pool.id()), 1);
    mal_free(block);
    EXPECT_EQ(malloc_totals(pool.id()), 104);
    // Being in use refers to freeable blocks alone: the 104 fixed bytes still count in the total
    // but do not keep the id in use.
    EXPECT_EQ(mal_id_is_in_use(pool.id()), 0);
    ASSERT_NE(mal_strsave("abc", MAL_BY_ID, pool.id(), MAL_SRC), nullptr);
    // Strings are not rounded up: "abc" and its terminator add 4 bytes, and 104 + 4 = 108.
    EXPECT_EQ(malloc_totals(pool.id()), 108);

    EXPECT_EQ(malloc_totals(0xFFFFFF2), -1);
    EXPECT_EQ(mal_id_is_in_use(0xFFFFFF2), 0);
    EXPECT_EQ(malloc_totals(0), malloc_totals(1));
}

// Blocks around which the free ones can neither merge nor go back to the space.
struct Layout {
    // The tests compare the addresses of neighbouring blocks, so the block size is large enough
    // for them to lie one behind the other in a single chunk.
    Pool pool{16384};
    std::vector<char *> blocks;
    // Call this right after taking a block that is to be freed later: the live block behind it is
    // what keeps it apart. The pointer can be dropped, as the guard goes with the pool.
    char *guard() { return pool.freeable(8); }
};

TEST(FreeLists, AFreedBlockIsReusedAndSplit)
{
    const long header = header_size();
    Layout l;
    char *a = l.pool.freeable(200);
    l.guard();
    mal_free(a);
    // 104 bytes from the 200: the rest (96 bytes) becomes a free block of its own.
    EXPECT_EQ(l.pool.freeable(100), a);
    // The remaining 96 bytes start at a + 104 and must hold a header of their own, which leaves 96
    // - header for data.
    EXPECT_EQ(l.pool.freeable(96 - header), a + 104 + header);
    // Nothing left of it: the next block comes from the current space.
    char *next = l.pool.freeable(8);
    EXPECT_TRUE(next < a || next > a + 200);
}

TEST(FreeLists, ANearFitIsTakenAtOnceElseTheSmallestThatFits)
{
    Layout l;
    char *big = l.pool.freeable(400);
    l.guard();
    char *small = l.pool.freeable(200);
    l.guard();
    char *near_small = l.pool.freeable(160);
    l.guard();
    char *near_large = l.pool.freeable(168);
    l.guard();

    // 150 is rounded up to 152, which leaves 48 bytes over in small and 248 in big, both beyond
    // the 16 that still count as a near fit.
    mal_free(small);
    mal_free(big);
    // 150 fits 200 and 400 but neither nearly: the smaller one is taken.
    EXPECT_EQ(l.pool.freeable(150), small);

    // Both are at most 16 bytes too large for 152: the first one found is taken,
    // although the other fits better.
    mal_free(near_small);
    // Freed last, near_large is met first. Its surplus of 168 - 152 = 16 is just within the limit,
    // so the search ends before it reaches near_small with its surplus of 8.
    mal_free(near_large);
    EXPECT_EQ(l.pool.freeable(152), near_large);
    EXPECT_EQ(l.pool.freeable(152), near_small);
}

TEST(FreeLists, AdjacentFreedBlocksMerge)
{
    const long header = header_size();
    Layout l;
    char *a = l.pool.freeable(100);
    char *b = l.pool.freeable(100);
    l.guard();
    // The guard matters here: without it both blocks would return to the current space, and the
    // request could be met from there at the same address without any merging. The merged block
    // keeps the header of a and gains that of b as data.
    mal_free(a);
    mal_free(b);
    // Only the two together hold 2 * 104 + header bytes.
    EXPECT_EQ(l.pool.freeable(2 * 104 + header), a);
}

TEST(FreeLists, TheLastBlockGoesBackToTheCurrentSpace)
{
    const long header = header_size();
    Pool pool;
    pool.fixed(8);
    char *a = pool.freeable(40);
    mal_free(a);
    // The header of the freed block is where the next non-freeable memory begins.
    EXPECT_EQ(pool.fixed(8), a - header);
    char *b = pool.freeable(40);
    char *c = pool.freeable(40);
    // The order matters: c borders on the current space and goes back first, which makes b the
    // last block, so that it can follow.
    mal_free(c);
    mal_free(b);
    EXPECT_EQ(pool.fixed(8), b - header);
    // A free block that ends where the space now begins goes back with it.
    char *d = pool.freeable(40);
    char *e = pool.freeable(40);
    // e still lies behind d here, so d becomes a free block. The space begins where d ends only
    // once e has gone back.
    mal_free(d);
    mal_free(e);
    EXPECT_EQ(pool.fixed(8), d - header);
}

// 200 freed blocks of 8 bytes side by side that never met at a list head.
std::vector<char *> fragments(Layout &l)
{
    std::vector<char *> blocks;
    for (int i = 0; i < 200; ++i)
        blocks.push_back(l.pool.freeable(8));
    // The blocks are freed in the order 0, 2 ... 198, 1, 3 ... 199, so that none is a neighbour of
    // the one freed just before it.
    for (size_t i = 0; i < blocks.size(); i += 2)
        mal_free(blocks[i]);
    for (size_t i = 1; i < blocks.size(); i += 2)
        mal_free(blocks[i]);
    // The blocks are all freed by now; the pointers serve for comparing addresses.
    return blocks;
}

TEST(FreeLists, GarbageCollectionJoinsFragments)
{
    Layout l;
    std::vector<char *> blocks = fragments(l);
    l.guard();
    // No fragment holds 4000 bytes; all of them together do, and they exceed the
    // need by more than the block size.
    ASSERT_EQ(mal_change_block_size_of_id(l.pool.id(), 1024), 0);
    // The address of the first fragment shows that the request was met by the joined fragments and
    // not by new memory.
    EXPECT_EQ(l.pool.freeable(4000), blocks[0]);
}

TEST(FreeLists, GarbageCollectionGivesBackWholeChunks)
{
    Layout l;
    char *first = l.pool.freeable(8);
    mal_free(first);
    std::vector<char *> blocks = fragments(l);
    // The first block went back to the space and came out again, so the fragments fill the chunk
    // from its beginning. No guard is placed, since a live block would keep the chunk from being
    // given back.
    ASSERT_EQ(blocks[0], first);
    EXPECT_GT(info_of(l.pool.record()).allocated, 0);
    mal_collect_garbage(l.pool.record());
    EXPECT_EQ(malloc_totals(l.pool.id()), 0);
    EXPECT_EQ(info_of(l.pool.record()).allocated, 0);
    // Having lost its chunks, the pool must still be able to grow again.
    EXPECT_NE(l.pool.fixed(8), nullptr);
}

TEST(Strings, EmptyTextsShareOneEmptyString)
{
    Pool pool;
    MalPool *nofree = mal_base_pool_nofree();
    long before = in_use(nofree);
    char *empty = mal_strsave("", MAL_BASE_NOFREE, 0, MAL_SRC);
    ASSERT_NE(empty, nullptr);
    EXPECT_STREQ(empty, "");
    EXPECT_EQ(in_use(nofree), before);
    EXPECT_EQ(mal_strsave(nullptr, MAL_BASE_NOFREE, 0, MAL_SRC), empty);
    EXPECT_EQ(mal_strsave("", MAL_BY_ID, pool.id(), MAL_SRC), empty);
    EXPECT_EQ(mal_strsave("", MAL_BASE_NOFREE | MAL_FREEABLE, 0, MAL_SRC), empty);
    // No pool is chosen here, which yields null for a text with characters, but the shared string
    // needs no memory from a pool.
    EXPECT_EQ(mal_strsave("", 0, 0, MAL_SRC), empty);
    EXPECT_EQ(malloc_totals(pool.id()), 0);

    // A freeable empty copy outside "base (without free)" is a block of its own.
    char *own = mal_strsave("", MAL_BY_ID | MAL_FREEABLE, pool.id(), MAL_SRC);
    ASSERT_NE(own, empty);
    EXPECT_STREQ(own, "");
    mal_free(own);
}

TEST(Strings, CopiesArePackedIntoTheStringArea)
{
    const long header = header_size();
    Pool pool(16384);
    char *a = mal_strsave("abc", MAL_BY_ID, pool.id(), MAL_SRC);
    char *b = mal_strsave("de", MAL_BY_ID, pool.id(), MAL_SRC);
    EXPECT_STREQ(a, "abc");
    EXPECT_STREQ(b, "de");
    // The terminator is copied too, but nothing is rounded: "abc" takes 4 bytes and "de" 3,
    // together 7.
    EXPECT_EQ(b, a + 4);
    EXPECT_EQ(malloc_totals(pool.id()), 7);

    // A longer text gets an area of its own size in 256-byte steps, joined to
    // the old one when it follows directly.
    std::string long_text(300, 'x');
    // With its terminator the text needs 301 bytes and so an area of 512. That follows the first
    // area of 256 directly, so the two form one of 768 and the copy may begin in the old part and
    // end in the new.
    char *c = mal_strsave(long_text.c_str(), MAL_BY_ID, pool.id(), MAL_SRC);
    EXPECT_EQ(c, b + 3);
    EXPECT_EQ(long_text, c);
    char *d = mal_strsave("y", MAL_BY_ID, pool.id(), MAL_SRC);
    EXPECT_EQ(d, c + 301);

    // Something else between two areas: the new one starts afresh.
    char *fixed = pool.fixed(16);
    EXPECT_EQ(fixed, a + 768);
    std::string other(600, 'z');
    char *e = mal_strsave(other.c_str(), MAL_BY_ID, pool.id(), MAL_SRC);
    EXPECT_EQ(e, fixed + 16);
    EXPECT_EQ(other, e);
    // The rest of the old area, from the next 8-byte boundary, is a free block.
    char *in_old_area = pool.freeable(400);
    // 4 + 3 + 301 + 2 = 310 bytes of the old area are used, which rounds up to 312; the other 456
    // must hold a header and the 400 bytes.
    EXPECT_EQ(in_old_area, a + 312 + header);
    mal_free(in_old_area);

    // A freeable copy is a block of its own that can be freed.
    char *f = mal_strsave("free me", MAL_BY_ID | MAL_FREEABLE, pool.id(), MAL_SRC);
    EXPECT_STREQ(f, "free me");
    EXPECT_EQ(mal_id_is_in_use(pool.id()), 1);
    mal_free(f);
    EXPECT_EQ(mal_id_is_in_use(pool.id()), 0);

    // Without a pool a text cannot be copied.
    EXPECT_EQ(mal_strsave("lost", 0, pool.id(), MAL_SRC), nullptr);
}

TEST(Strings, MemsaveCopiesBytes)
{
    Pool pool;
    // The zero bytes inside would end a string copy early, so the comparison shows that the length
    // alone decides.
    const char data[] = {1, 0, 2, 0, 3};
    auto *copy = static_cast<char *>(mal_memsave(data, 5, MAL_BY_ID, pool.id(), MAL_SRC));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::memcmp(copy, data, 5), 0);
    EXPECT_EQ(mal_memsave(data, 0, MAL_BY_ID, pool.id(), MAL_SRC), nullptr);
    EXPECT_EQ(mal_memsave(data, -1, MAL_BY_ID, pool.id(), MAL_SRC), nullptr);
    EXPECT_EQ(mal_memsave(nullptr, 5, MAL_BY_ID, pool.id(), MAL_SRC), nullptr);
}

TEST(Resizing, NoMemoryGivesAZeroedFreeableBlock)
{
    MalPool *with_free = mal_pool_of_id(1);
    long before = in_use(with_free);
    // Without an old block there is no pool to stay in, so the memory comes from "base (with
    // free)".
    auto *p = static_cast<unsigned char *>(mal_realloc(nullptr, 64, MAL_SRC));
    ASSERT_NE(p, nullptr);
    EXPECT_GT(in_use(with_free), before);
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    mal_free(p);
    EXPECT_EQ(in_use(with_free), before);
}

// Serves both as a count query and as a name lookup: count may be null, and a colour outside 0 to
// 2 has no name.
const char *three_colours(int colour, int *count)
{
    static const char *const names[] = {"zero", "one", "two"};
    if (count)
        *count = 3;
    return colour >= 0 && colour < 3 ? names[colour] : nullptr;
}

TEST(Resizing, GrowingMovesWithinThePoolAndColour)
{
    Pool pool(0, three_colours);
    auto *p = static_cast<char *>(mal_allocater_c(2, 40, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, pool.id()));
    // Exactly the 40 bytes of the block are filled, without a terminator, so the contents have to
    // be compared with memcmp.
    std::memcpy(p, "0123456789012345678901234567890123456789", 40);
    pool.freeable(8);  // the block cannot simply grow in place
    auto *q = static_cast<char *>(mal_realloc(p, 400, MAL_SRC));
    ASSERT_NE(q, nullptr);
    EXPECT_NE(q, p);
    EXPECT_EQ(std::memcmp(q, "0123456789012345678901234567890123456789", 40), 0);
    for (int i = 40; i < 400; ++i)
        ASSERT_EQ(q[i], 0) << i;
    MalColorStats st{};
    ASSERT_EQ(mal_color_stats(pool.record(), 2, &st), 0);
    // The old block no longer counts: colour 2 has one resize and one freeable block of 400 bytes
    // plus header. The 8-byte block above is not booked under this colour.
    EXPECT_EQ(st.resizes, 1);
    EXPECT_EQ(st.freeable_blocks, 1);
    EXPECT_EQ(st.freeable_bytes, 400 + header_size());
    // The old block went back: a block of its size lands there again.
    EXPECT_EQ(pool.freeable(40), p);
}

TEST(Resizing, ShrinkingKeepsTheBlockAndGivesBackTheRest)
{
    const long header = header_size();
    Layout l;
    char *p = l.pool.freeable(1000);
    l.guard();
    std::memcpy(p, "keep", 5);
    EXPECT_EQ(mal_realloc(p, 100, MAL_SRC), p);
    EXPECT_STREQ(p, "keep");
    // The rest begins right behind the 104 bytes kept.
    EXPECT_EQ(l.pool.freeable(800), p + 104 + header);
    // Less than a header and 16 bytes too large is kept whole.
    char *q = l.pool.freeable(100);
    l.guard();
    // Shrinking to 72 would leave 104 - 72 = 32 bytes, too few to split off as a block.
    EXPECT_EQ(mal_realloc(q, 72, MAL_SRC), q);
    long before = malloc_totals(l.pool.id());
    mal_free(q);
    // The full 104 bytes and the header come off the total, which shows that the block had kept
    // its size.
    EXPECT_EQ(malloc_totals(l.pool.id()), before - 104 - header);
}

TEST(WholePools, FreeingIdsThatCannotBeFreedChangesNothing)
{
    Pool pool;
    pool.fixed(64);
    long own = malloc_totals(pool.id());
    long base = malloc_totals(1);
    long nofree = in_use(mal_base_pool_nofree());
    // These are the base pool under both its numbers, a negative number, one that is not reserved,
    // and one above the highest id.
    for (int id : {0, 1, -1, 0xFFFFFF3, 0xFFFFFFF}) {
        EXPECT_EQ(mal_free_id(id), -1) << id;
        EXPECT_EQ(mal_reset_id(id), -1) << id;
    }
    EXPECT_EQ(malloc_totals(pool.id()), own);
    EXPECT_EQ(malloc_totals(1), base);
    EXPECT_EQ(in_use(mal_base_pool_nofree()), nofree);
    EXPECT_NE(mal_pool_of_id(pool.id()), nullptr);
}

TEST(WholePools, FreeingAnIdReleasesItsRecordNameAndColours)
{
    MalPool *with_free = mal_pool_of_id(1);
    // The record, the name and the colour data are kept in "base (with free)", so its usage rises
    // with the reservation and must come back to this value.
    long before = in_use(with_free);
    int id = mal_reserve_id(0, 0, three_colours, "released %d", 1);
    ASSERT_GT(in_use(with_free), before);
    auto *p = static_cast<char *>(mal_allocater(5000, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(mal_free_id(id), 0);
    EXPECT_EQ(in_use(with_free), before);
    EXPECT_EQ(mal_pool_of_id(id), nullptr);
    EXPECT_EQ(malloc_totals(id), -1);
    EXPECT_EQ(mal_free_id(id), -1);
    EXPECT_EQ(mal_allocater(8, MAL_SRC, MAL_BY_ID, id), nullptr);
}

TEST(WholePools, ResetEmptiesThePoolAndKeepsTheId)
{
    Pool pool(0, three_colours);
    char *first = pool.fixed(64);
    mal_allocater_c(1, 100, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, pool.id());
    mal_strsave("text", MAL_BY_ID, pool.id(), MAL_SRC);
    ASSERT_EQ(mal_id_is_in_use(pool.id()), 1);

    EXPECT_EQ(mal_reset_id(pool.id()), 0);
    EXPECT_EQ(malloc_totals(pool.id()), 0);
    EXPECT_EQ(mal_id_is_in_use(pool.id()), 0);
    EXPECT_EQ(info_of(pool.record()).allocated, 0);
    for (int c = 0; c < 3; ++c) {
        MalColorStats st{};
        ASSERT_EQ(mal_color_stats(pool.record(), c, &st), 0);
        // One sum checks five figures at once; even the peak starts again from zero.
        EXPECT_EQ(st.freeable_bytes + st.nonfreeable_bytes + st.peak + st.freeable_blocks + st.nonfreeable_count, 0);
    }
    EXPECT_STREQ(info_of(pool.record()).name, "test pool");
    // The same memory serves the pool again.
    EXPECT_EQ(pool.fixed(64), first);
}

TEST(WholePools, WrappersAllocateFreeableColouredBlocksById)
{
    int id = mem_alloc_id("wrapped", 3000, three_colours);
    ASSERT_GE(id, 2);
    MalPool *pool = mal_pool_of_id(id);
    EXPECT_STREQ(info_of(pool).name, "wrapped");
    // 3000 is rounded up to 3 * 1024, so the wrapper passes the block size through the same
    // rounding.
    EXPECT_EQ(info_of(pool).block_size, 3072);
    void *p = mem_alloc(30, id, 2, MAL_SRC);
    ASSERT_NE(p, nullptr);
    MalColorStats st{};
    ASSERT_EQ(mal_color_stats(pool, 2, &st), 0);
    EXPECT_EQ(st.freeable_blocks, 1);
    mem_free(p, MAL_SRC);
    EXPECT_EQ(mal_id_is_in_use(id), 0);
    // Left unfreed on purpose, so that mem_reset_id has a live block to clear.
    mem_alloc(30, id, 0, MAL_SRC);
    EXPECT_EQ(mem_reset_id(id), 0);
    EXPECT_EQ(mal_id_is_in_use(id), 0);
    EXPECT_EQ(mem_free_id(id), 0);
    EXPECT_EQ(mem_free_id(id), -1);
    int unnamed = mem_alloc_id(nullptr, 0, nullptr);
    EXPECT_STREQ(info_of(mal_pool_of_id(unnamed)).name, "<none>");
    mem_free_id(unnamed);
}

}  // namespace
