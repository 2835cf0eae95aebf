// Helpers of the memory-pool tests.
#include "alloc_support.h"

#include <filesystem>

namespace alloc_test {

std::string MemoryLogTest::child_log(std::string *name) const
{
    std::string found;
    for (const auto &entry : std::filesystem::directory_iterator(dir())) {
        std::string file = entry.path().filename().string();
        if (file.rfind("m_help.", 0) == 0 && file.size() > 5 && file.substr(file.size() - 5) == ".mlog") {
            EXPECT_TRUE(found.empty()) << "more than one memory log in " << dir();
            found = entry.path().string();
        }
    }
    if (name)
        *name = found;
    return found.empty() ? std::string() : dbadm_test::read_file(found);
}

// Two freeable blocks of size 0 taken one after the other from a new pool lie exactly one header
// apart, so b - a is the header size. After the pool is freed only the addresses are used, not the
// memory.
long header_size()
{
    int id = mal_reserve_id(0, 0, nullptr, "header size");
    auto *a = static_cast<char *>(mal_allocater(0, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
    auto *b = static_cast<char *>(mal_allocater(0, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
    mal_free_id(id);
    return b - a;
}

// Returns -1 when the record cannot be read, so a failure cannot pass for an empty pool.
long in_use(const MalPool *pool)
{
    MalPoolInfo info{};
    if (mal_pool_info(pool, &info) != 0)
        return -1;
    return info.allocated - info.free;
}

}  // namespace alloc_test
