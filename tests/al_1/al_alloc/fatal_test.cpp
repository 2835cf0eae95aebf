// Misuse of the memory pools and running out of memory stop the program; the
// memory log tells where and why. Every case runs in a child process.
#include "al_alloc.h"
#include "alloc_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

namespace {

using ::testing::ContainsRegex;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// Puts a backslash before each regex metacharacter so that paths and locations match literally:
// "bad.cpp@1" becomes "bad\.cpp@1".
std::string regex_quote(const std::string &text)
{
    std::string quoted;
    for (char c : text) {
        if (std::strchr("\\.^$|()[]{}*+?", c))
            quoted += '\\';
        quoted += c;
    }
    return quoted;
}

class Fatal : public alloc_test::MemoryLogTest {
protected:
    // What standard error shows for a fatal error at a location, the log in dir.
    std::string stderr_names_log(const std::string &location, const std::string &in_dir) const
    {
        // The child's process id is not known here, so any digits match. An empty in_dir expects
        // the bare file name, as for a log in the current directory.
        return regex_quote(location) + " Memory error - more information is in file \"" +
               (in_dir.empty() ? std::string() : regex_quote(in_dir) + "/") + "m_help\\.[0-9]+\\.mlog\"";
    }
    // Checks the memory log a child left: opening line, error line, pool report.
    void expect_error_logged(const std::string &error_regex) const
    {
        // child_log reports a failure if the directory holds more than one log, so it has to be
        // empty before each child runs. The date has the layout of ctime, with the day padded by a
        // blank.
        std::string log = child_log();
        EXPECT_THAT(log, ContainsRegex("^" + regex_quote(program_invocation_short_name) +
                                       " [A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9][0-9] [0-9:]{8} [0-9]{4}:\n"));
        EXPECT_THAT(log, ContainsRegex(error_regex));
        EXPECT_NE(log.find("free chunks:"), std::string::npos) << log;
    }
};

// A block header of our own making in front of some memory, to hand bad blocks
// to mal_free.
struct FakeBlock {
    // Aligned to 8 so that a fake block gets past the alignment check and reaches the later ones.
    // The array has room for the largest header, 40 bytes, and the 64 bytes claimed in set.
    alignas(8) unsigned char bytes[256] = {};
    // Lays out a header by hand: the id word at offset 0, the size at 4, the next pointer at 8 and
    // the previous one at 16. It must change along with the allocator's own header.
    void set(uint32_t word, void *next, void *prev)
    {
        std::memcpy(bytes, &word, 4);
        uint32_t size = 64;
        std::memcpy(bytes + 4, &size, 4);
        std::memcpy(bytes + 8, &next, sizeof next);
        std::memcpy(bytes + 16, &prev, sizeof prev);
    }
    void *memory() { return bytes + alloc_test::header_size(); }
    void *header() { return bytes; }
};

TEST_F(Fatal, FreeingTwiceStops)
{
    int id = mal_reserve_id(0, 0, nullptr, "twice");
    void *p = mal_allocater(32, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id);
    mal_free(p);
    mal_free(nullptr);  // no memory: nothing to do
    EXPECT_EXIT(mal_free_loc(p, "caller.cpp@55"), ExitedWithCode(1),
                ContainsRegex(stderr_names_log("caller.cpp@55", dir())));
    // 268435455 is 0xFFFFFFF, one above the last number the id count hands out. A freed block is
    // reported with it instead of the id of its former pool.
    expect_error_logged("\ncaller\\.cpp@55 ERROR:entry_p freed twice: "
                        "bad memory 0x[0-9a-f]+ id 268435455 in free\\.\n");
    mal_free_id(id);
}

TEST_F(Fatal, BadBlocksStopTheFree)
{
    int id = mal_reserve_id(0, 0, nullptr, "bad");
    auto *real = static_cast<char *>(mal_allocater(32, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
    FakeBlock fake, other;
    struct Case {
        const char *reason;
        // Called inside the EXPECT_EXIT statement, so the headers are built in the child and the
        // parent's fake blocks stay zeroed.
        std::function<void *()> make;
        std::string id;
    } cases[] = {
        {"mem addr not aligned", [&] { return static_cast<void *>(real + 4); }, "0"},
        {"id not found",
         [&] {
             fake.set(0xFFFFF00, nullptr, nullptr);
             return fake.memory();
         },
         std::to_string(0xFFFFF00)},
        {"entry_p->next->prev <> entry_p",
         [&] {
             other.set(static_cast<uint32_t>(id), nullptr, nullptr);  // does not point back
             fake.set(static_cast<uint32_t>(id), other.header(), nullptr);
             return fake.memory();
         },
         std::to_string(id)},
        {"entry_p->prev->next != entry_p",
         [&] {
             fake.set(static_cast<uint32_t>(id), nullptr, nullptr);  // yet not the first in use
             return fake.memory();
         },
         std::to_string(id)},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        // Each child writes a log named after its own process id. Without emptying the directory,
        // child_log would find several from the second case on.
        std::filesystem::remove_all(dir());
        std::filesystem::create_directory(dir());
        EXPECT_EXIT(mal_free_loc(c.make(), "bad.cpp@1"), ExitedWithCode(1),
                    ContainsRegex(stderr_names_log("bad.cpp@1", dir())));
        expect_error_logged("bad\\.cpp@1 ERROR:" + regex_quote(c.reason) + ": bad memory 0x[0-9a-f]+ id " + c.id +
                            " in free\\.\n");
    }
    mal_free(real);  // the real block was never touched
    mal_free_id(id);
}

TEST_F(Fatal, ResizingAFreedBlockStops)
{
    void *p = mal_allocater(32, MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0);
    mal_free(p);
    EXPECT_EXIT(mal_realloc(p, 64, "resize.cpp@4"), ExitedWithCode(1),
                ContainsRegex(stderr_names_log("resize.cpp@4", dir())));
    expect_error_logged("\nresize\\.cpp@4 ERROR:realloc: id not found\n");
}

TEST_F(Fatal, TheLocationOverrideNamesTheError)
{
    void *p = mal_allocater(32, MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0);
    mal_free(p);
    // The override is set in the child only and wins over the location passed to mal_free_loc.
    EXPECT_EXIT(
        {
            g_al_alloc_setmalsrc("override.cpp@9");
            mal_free_loc(p, "caller.cpp@1");
        },
        ExitedWithCode(1), ContainsRegex(stderr_names_log("override.cpp@9", dir())));
    expect_error_logged("\noverride\\.cpp@9 ERROR:entry_p freed twice");
}

TEST_F(Fatal, TheMemoryLogFallsBackToTheCurrentDirectory)
{
    void *p = mal_allocater(32, MAL_SRC, MAL_BASE_FREE | MAL_FREEABLE, 0);
    mal_free(p);
    std::string orv = dir() + "/orv";
    std::filesystem::create_directories(orv + "/log");
    // An unset and an empty ORV_LOG both lead to the log directory under ORV. One that is set but
    // cannot be used leads straight to the current directory, even though ORV is valid in that
    // row.
    struct Case {
        const char *orv_log;  // none: unset
        const char *orv;
        std::string expected_dir;  // empty: the current directory
    } cases[] = {
        {nullptr, orv.c_str(), orv + "/log"},
        {"", orv.c_str(), orv + "/log"},
        {"/nonexistent/log", orv.c_str(), ""},
        {nullptr, "/nonexistent", ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.expected_dir);
        EXPECT_EXIT(
            {
                if (c.orv_log)
                    setenv("ORV_LOG", c.orv_log, 1);
                else
                    unsetenv("ORV_LOG");
                setenv("ORV", c.orv, 1);
                if (chdir(dir().c_str()) != 0)
                    _exit(3);
                mal_free_loc(p, "where.cpp@2");
            },
            ExitedWithCode(1), ContainsRegex(stderr_names_log("where.cpp@2", c.expected_dir)));
        // The child changed to dir(), so a log without a directory ends up there. The iterator
        // does not descend, so a log under orv/log would not be taken for it.
        std::string where = c.expected_dir.empty() ? dir() : c.expected_dir;
        bool found = false;
        for (const auto &entry : std::filesystem::directory_iterator(where)) {
            if (entry.path().extension() == ".mlog") {
                found = true;
                // The first two cases share a directory, so a log left behind would let the second
                // one pass without writing its own.
                std::filesystem::remove(entry.path());
            }
        }
        EXPECT_TRUE(found) << where;
    }
}

int g_hook_calls;
bool g_no_memory;
// Stands in for the system's memory and fails for as long as g_no_memory is set.
void *scarce_memory(size_t size) { return g_no_memory ? nullptr : std::malloc(size); }
void release_hook()
{
    std::fprintf(stderr, "hook call %d\n", ++g_hook_calls);
    g_no_memory = false;  // as if memory had been released
}
void xml_hook() { std::fprintf(stderr, "xml hook called\n"); }

TEST_F(Fatal, RunningOutOfMemoryStopsAfterOneCallOfTheHooks)
{
    // The allocator and hooks are replaced in the child only. The first request fails, both hooks
    // run, release_hook clears the flag and the retry succeeds. The second fails again, but the
    // hooks are not called twice, so the program stops with 1. Exit code 3 would mean the first
    // request returned null, 4 that the second came back. The logged size is 67108864 plus a chunk
    // header of 16, rounded up to a multiple of 1024: 67109888.
    int id = mal_reserve_id(0, 0, nullptr, "hungry");
    EXPECT_EXIT(
        {
            mal_set_system_allocator(scarce_memory);
            set_alloc_error_hook(release_hook);
            set_alloc_error_hook_xmlhand(xml_hook);
            g_no_memory = true;
            if (!mal_allocater(64L << 20, MAL_SRC, MAL_BY_ID, id))
                _exit(3);
            g_no_memory = true;
            mal_allocater(64L << 20, MAL_SRC, MAL_BY_ID, id);
            _exit(4);
        },
        ExitedWithCode(1),
        testing::AllOf(HasSubstr("hook call 1\nxml hook called\n"), testing::Not(HasSubstr("hook call 2")),
                       ContainsRegex("sbrk errno: -?[0-9]+ size 67109888 first_time 0 brk_ret [^\r]*\r\n"
                                     "sbrk errno: most possible no more space\r\n"),
                       ContainsRegex("No more memory available! "
                                     "\\(last sbrk:0x[0-9a-f]+, last_address: 0x[0-9a-f]+\\)")));
    std::string log = child_log();
    EXPECT_NE(log.find("\"hungry\""), std::string::npos) << log;
    EXPECT_NE(log.find("free chunks:"), std::string::npos) << log;
    mal_free_id(id);
}

TEST_F(Fatal, SizesThatOverflowWhenRoundedStop)
{
    int id = mal_reserve_id(0, 0, nullptr, "huge");
    // A valid block, so that the resize below fails because of its size and not because of a bad
    // header.
    void *block = mal_allocater(8, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id);
    // Rounding up to a multiple of 8 would pass LONG_MAX in every call. LONG_MAX - 3 leaves a
    // remainder of 4, so rounding adds 4 and ends one above the limit.
    std::function<void()> calls[] = {
        [&] { mal_allocater(LONG_MAX, MAL_SRC, MAL_BY_ID, id); },
        [&] { mal_allocater(LONG_MAX - 3, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id); },
        [&] { mal_realloc(block, LONG_MAX, MAL_SRC); },
    };
    // The pattern is anchored at both ends: this message is all that standard error may show, with
    // no mention of a memory log.
    for (auto &call : calls)
        EXPECT_EXIT(call(), ExitedWithCode(1), "^allocate negative\r\n$");
    mal_free_id(id);
}

}  // namespace
