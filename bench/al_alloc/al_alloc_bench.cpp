// Memory pools against the C library and the standard library: many small
// non-freeable blocks of a task released at once (by freeing their id; against
// malloc and free of each block, and against a std::pmr::monotonic_buffer_resource
// made and destroyed per task), and freeable blocks allocated and freed in pairs
// (against malloc and free). Every side works in memory it touched before: the
// cases repeat in one process, our pools keep their chunks, and the C library keeps
// what is freed (as it does for blocks this small).
#include "al_alloc.h"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdlib>
#include <memory_resource>
#include <vector>

namespace {

// Block sizes in a fixed, irregular order, so that both sides see the same mix.
template <size_t N>
constexpr std::array<long, N> mixed_sizes(long smallest, long largest)
{
    std::array<long, N> sizes{};
    unsigned state = 12345;
    for (long &size : sizes) {
        state = state * 1103515245u + 12345u;
        size = smallest + static_cast<long>((state >> 16) % static_cast<unsigned>(largest - smallest + 1));
    }
    return sizes;
}

constexpr size_t kBlocks = 1000;
constexpr auto kSmallSizes = mixed_sizes<kBlocks>(16, 64);
constexpr auto kPairSizes = mixed_sizes<256>(8, 120);

// Many small blocks of a task, released together.
void small_blocks_dbadm(benchmark::State &state)
{
    for (auto _ : state) {
        int id = mal_reserve_id(0, 0, nullptr, "task");
        for (long size : kSmallSizes) {
            auto *p = static_cast<char *>(mal_allocater(size, MAL_SRC, MAL_BY_ID, id));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
        }
        mal_free_id(id);
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kBlocks));
}

void small_blocks_reference(benchmark::State &state)
{
    std::vector<char *> blocks(kBlocks);
    for (auto _ : state) {
        for (size_t i = 0; i < kBlocks; ++i) {
            blocks[i] = static_cast<char *>(std::malloc(static_cast<size_t>(kSmallSizes[i])));
            blocks[i][0] = 1;
            benchmark::DoNotOptimize(blocks[i]);
        }
        for (char *p : blocks)
            std::free(p);
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kBlocks));
}

// The same blocks from a monotonic buffer resource over new and delete, released
// when it goes: like a pool, it grows in chunks and frees them all at once. Called
// directly, as a program that owns the resource calls it: the allocation is compiled
// into the loop and keeps its position in a register. The second case calls it
// through the memory_resource interface, as the pmr containers do.
void small_blocks_monotonic(benchmark::State &state)
{
    for (auto _ : state) {
        std::pmr::monotonic_buffer_resource task;
        for (long size : kSmallSizes) {
            auto *p = static_cast<char *>(task.allocate(static_cast<size_t>(size), 8));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kBlocks));
}

void small_blocks_monotonic_interface(benchmark::State &state)
{
    for (auto _ : state) {
        std::pmr::monotonic_buffer_resource task;
        std::pmr::memory_resource *resource = &task;
        benchmark::DoNotOptimize(resource);
        for (long size : kSmallSizes) {
            auto *p = static_cast<char *>(resource->allocate(static_cast<size_t>(size), 8));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
        }
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kBlocks));
}

// Freeable blocks taken and given back one at a time, in a pool that already
// holds other memory (as the pools of a running program do).
void freeable_pairs_dbadm(benchmark::State &state)
{
    int id = mal_reserve_id(0, 0, nullptr, "pairs");
    for (long size : kPairSizes)
        benchmark::DoNotOptimize(mal_allocater(size, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
    for (auto _ : state) {
        for (long size : kPairSizes) {
            auto *p = static_cast<char *>(mal_allocater(size, MAL_SRC, MAL_BY_ID | MAL_FREEABLE, id));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
            mal_free(p);
        }
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kPairSizes.size()));
    mal_free_id(id);
}

void freeable_pairs_reference(benchmark::State &state)
{
    std::vector<void *> held;
    for (long size : kPairSizes)
        held.push_back(std::malloc(static_cast<size_t>(size)));
    for (auto _ : state) {
        for (long size : kPairSizes) {
            auto *p = static_cast<char *>(std::malloc(static_cast<size_t>(size)));
            p[0] = 1;
            benchmark::DoNotOptimize(p);
            std::free(p);
        }
    }
    state.SetItemsProcessed(static_cast<long>(state.iterations() * kPairSizes.size()));
    for (void *p : held)
        std::free(p);
}

}  // namespace

BENCHMARK(small_blocks_dbadm)->Name("small_blocks_free_id/dbadm");
BENCHMARK(small_blocks_reference)->Name("small_blocks_free_id/reference");
BENCHMARK(small_blocks_dbadm)->Name("small_blocks_vs_monotonic/dbadm");
BENCHMARK(small_blocks_monotonic)->Name("small_blocks_vs_monotonic/reference");
BENCHMARK(small_blocks_dbadm)->Name("small_blocks_vs_monotonic_interface/dbadm");
BENCHMARK(small_blocks_monotonic_interface)->Name("small_blocks_vs_monotonic_interface/reference");
BENCHMARK(freeable_pairs_dbadm)->Name("freeable_pairs/dbadm");
BENCHMARK(freeable_pairs_reference)->Name("freeable_pairs/reference");

BENCHMARK_MAIN();
