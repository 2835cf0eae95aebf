// Memory pools, lowest piece: the table of pools by memory id and the chunks they
// are carved from. Nothing here logs or reads the process-wide records.
//
// Design and invariants:
// - Initialisation runs once, on the first call of the interface: first the size
//   of a block header is fixed from M_ENTRY_ADD_LOC (24 bytes, or 40 with the
//   source locations), then the two base pools enter the table: "base (without
//   free)" (id 0 in block headers) and "base (with free)" (id 1). Their colour
//   statistics are in the record below; every other pool's record, name and
//   colour table is taken from them later, so they are never freed or reset.
// - The table hashes pools by the low byte of their id; the pool found last is
//   remembered, since most calls name the same pool as the one before.
// - The free chunks of the process are one list in address order, adjacent chunks
//   merged, so that a pool can lengthen its current chunk by the free chunk right
//   behind it. A free chunk is split only when at least 1024 bytes remain.
// - New chunks come from private regions of address space (64 MiB at a time),
//   handed out in ascending order, so that consecutive chunks of a growing pool
//   follow each other; what is left of a region when a larger one is needed
//   becomes a free chunk. A replacement allocator, when set, is used instead.
// - When the system gives no more memory, the error hooks run once; after that
//   running out of memory ends the program with a report.
#include "al_alloc_int.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <sys/mman.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define AL_ALLOC_LEAK_CHECKED 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__)
#define AL_ALLOC_LEAK_CHECKED 1
#endif
#ifdef AL_ALLOC_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace mal {

constinit Pools pools;

}  // namespace mal

using namespace mal;

namespace {

constexpr size_t kRegion = size_t{64} << 20;  // address space taken from the system at a time
constexpr const char *kOwnSource = __FILE__ "@" MAL_STR_(__LINE__);

// Colour names of the base pools and of pools reserved without a callback.
using ColourNames = std::array<const char *, kMaxColours>;
constexpr ColourNames kNoFreeColours = {
    "general",  "client dictionary", "init proc symbols", "memory groups", "datecurr info", "compnr mapping",
    "color 6",  "color 7",           "color 8",           "color 9",       "color 10",      "color 11",
    "color 12", "color 13",          "color 14",          "color 15"};
constexpr ColourNames kFreeColours = {
    "general",  "dbc cursors", "memory coloring", "new/delete checking", "ipc_dir combo buffer", "compnr mapping",
    "color 6",  "color 7",     "color 8",         "color 9",             "color 10",             "color 11",
    "color 12", "color 13",    "color 14",        "color 15"};
constexpr ColourNames kDefaultColours = {
    "general", "color 1",  "color 2",  "color 3",  "color 4",  "color 5",  "color 6",  "color 7",
    "color 8", "color 9",  "color 10", "color 11", "color 12", "color 13", "color 14", "color 15"};

const char *name_from(const ColourNames &names, int colour, int *count)
{
    if (count)
        *count = kMaxColours;
    if (colour < 0 || colour >= kMaxColours)
        return kIllegalColour;
    return names[static_cast<size_t>(colour)];
}
const char *nofree_colours(int colour, int *count) { return name_from(kNoFreeColours, colour, count); }
const char *free_colours(int colour, int *count) { return name_from(kFreeColours, colour, count); }
const char *default_colours(int colour, int *count)
{
    const char *name = name_from(kDefaultColours, colour, count);
    if (count)
        *count = 1;
    return name;
}

void init_base(MalPool *pool, int id, const char *name, mal_color_callback colours, MalColorStats *stats)
{
    pool->id = id;
    pool->block_size = kBaseBlockSize;
    pool->name = name;
    pool->source = kOwnSource;
    pool->colours = colours;
    pool->ncolours = kMaxColours;
    pool->stats = stats;
    hash_insert(pool);
}

// Takes want bytes (or all of it when less than 1024 would remain) from the front
// of the free chunk *link.
MalChunk *take_front(MalChunk **link, size_t want)
{
    MalChunk *chunk = *link;
    if (chunk->size - want >= static_cast<size_t>(kKilo)) {
        auto *rest = reinterpret_cast<MalChunk *>(reinterpret_cast<char *>(chunk) + want);
        rest->size = chunk->size - want;
        rest->next = chunk->next;
        *link = rest;
        chunk->size = want;
    } else {
        *link = chunk->next;
    }
    chunk->next = nullptr;
    return chunk;
}

void *break_extend(size_t size)
{
    if (static_cast<size_t>(pools.brk_end - pools.brk_pos) < size) {
        long page = sysconf(_SC_PAGESIZE);
        if (size > SIZE_MAX / 2)
            return reinterpret_cast<void *>(-1);
        size_t need = (size + static_cast<size_t>(page) - 1) & ~(static_cast<size_t>(page) - 1);
        size_t region = std::max(kRegion, need);
        int prot = PROT_READ | PROT_WRITE;
        int mode = MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE;
        void *m = mmap(nullptr, region, prot, mode, -1, 0);
        if (m == MAP_FAILED && region > need) {
            region = need;
            m = mmap(nullptr, region, prot, mode, -1, 0);
        }
        if (m == MAP_FAILED)
            return m;
#ifdef MADV_HUGEPAGE
        // A pool touches its chunks from the front, page after page; where the
        // kernel offers huge pages, one fault then maps 2 MiB instead of 4 KiB.
        // Advice only: without it the region works the same.
        (void)madvise(m, region, MADV_HUGEPAGE);
#endif
#ifdef AL_ALLOC_LEAK_CHECKED
        // Pool memory holds pointers to memory of the C library (an XML context's
        // segment list, for one); the leak checker has to look inside it.
        __lsan_register_root_region(m, region);
#endif
        // The rest of the old region is not lost: it becomes a free chunk.
        if (pools.brk_end - pools.brk_pos >= kKilo) {
            auto *rest = reinterpret_cast<MalChunk *>(pools.brk_pos);
            rest->size = static_cast<size_t>(pools.brk_end - pools.brk_pos);
            add_free_chunk(rest);
        }
        pools.brk_pos = static_cast<char *>(m);
        pools.brk_end = pools.brk_pos + region;
    }
    char *memory = pools.brk_pos;
    pools.brk_pos += size;
    return memory;
}

}  // namespace

namespace mal {

// ---- The table of pools -------------------------------------------------------

void init_pools()
{
    pools.ready = true;
    pools.with_loc = std::getenv("M_ENTRY_ADD_LOC") != nullptr;
    pools.header = pools.with_loc ? kLocHeader : kPlainHeader;
    note_pending();
    init_base(&pools.base_nofree, MAL_ID_BASE_NOFREE, "base (without free)", nofree_colours, pools.nofree_stats);
    init_base(&pools.base_free, MAL_ID_BASE_FREE, "base (with free)", free_colours, pools.free_stats);
}

void hash_insert(MalPool *pool)
{
    MalPool *&bucket = pools.hash[static_cast<uint32_t>(pool->id) & 0xFF];
    pool->hash_next = bucket;
    bucket = pool;
}

void hash_remove(MalPool *pool)
{
    for (MalPool **link = &pools.hash[static_cast<uint32_t>(pool->id) & 0xFF]; *link; link = &(*link)->hash_next) {
        if (*link == pool) {
            *link = pool->hash_next;
            break;
        }
    }
    if (pools.last_pool == pool)
        pools.last_pool = nullptr;
}

MalPool *find_pool_in_table(int id)
{
    for (MalPool *pool = pools.hash[static_cast<uint32_t>(id) & 0xFF]; pool; pool = pool->hash_next) {
        if (pool->id == id) {
            pools.last_pool = pool;
            return pool;
        }
    }
    return nullptr;
}

int next_free_id()
{
    int candidate = pools.last_id;
    for (long tries = 0; tries <= kLastId - kFirstId; ++tries) {
        candidate = candidate >= kLastId || candidate < kFirstId ? kFirstId : candidate + 1;
        if (!find_pool(candidate)) {
            pools.last_id = candidate;
            return candidate;
        }
    }
    return 0;
}

const char *colour_name(const MalPool *pool, int colour)
{
    if (colour < 0 || colour >= kMaxColours)
        return kIllegalColour;
    mal_color_callback colours = pool->colours ? pool->colours : default_colours;
    const char *name = colours(colour, nullptr);
    return name ? name : kIllegalColour;
}

// ---- The process-wide list of free chunks -------------------------------------

void add_free_chunk(MalChunk *chunk)
{
    MalChunk *prev = nullptr;
    MalChunk **link = &pools.free_chunks;
    while (*link && addr(*link) < addr(chunk)) {
        prev = *link;
        link = &(*link)->next;
    }
    chunk->next = *link;
    *link = chunk;
    if (chunk->next && chunk_end(chunk) == reinterpret_cast<char *>(chunk->next)) {
        chunk->size += chunk->next->size;
        chunk->next = chunk->next->next;
    }
    if (prev && chunk_end(prev) == reinterpret_cast<char *>(chunk)) {
        prev->size += chunk->size;
        prev->next = chunk->next;
    }
}

// The first free chunk large enough for size bytes.
MalChunk *take_free_chunk(size_t size)
{
    for (MalChunk **link = &pools.free_chunks; *link; link = &(*link)->next) {
        if ((*link)->size >= size)
            return take_front(link, size);
    }
    return nullptr;
}

// Bytes of the free chunk that begins at start, at least least, preferably want.
size_t take_free_chunk_at(char *start, size_t least, size_t want)
{
    for (MalChunk **link = &pools.free_chunks; *link && addr(*link) <= addr(start); link = &(*link)->next) {
        if (reinterpret_cast<char *>(*link) != start)
            continue;
        if ((*link)->size < least)
            return 0;
        return take_front(link, std::min(want, (*link)->size))->size;
    }
    return 0;
}

// All chunks of a pool go to the list of free chunks; the pool is then empty.
void release_chunks(MalPool *pool)
{
    for (MalChunk *chunk = pool->chunks; chunk;) {
        MalChunk *next = chunk->next;
        add_free_chunk(chunk);
        chunk = next;
    }
    pool->chunks = pool->current = nullptr;
    pool->chunk_pos = pool->chunk_end = pool->str_pos = nullptr;
    pool->str_free = 0;
    pool->used = nullptr;
    pool->free_list = {};
    pool->free_list_bytes = 0;
    pool->total_alloc = 0;
}

// ---- Memory from the system ---------------------------------------------------

// A new chunk of size bytes from the system (the replacement allocator when one
// is set); running out of memory stops the program.
MalChunk *system_chunk(size_t size)
{
    for (;;) {
        errno = 0;
        void *memory;
        size_t got = size;
        if (pools.system_alloc) {
            // Another allocator may align less; ask a little more and align.
            memory = size <= SIZE_MAX - 8 ? pools.system_alloc(size + 8) : nullptr;
            if (memory) {
                uintptr_t start = (addr(memory) + 7) & ~uintptr_t{7};
                got = (size + 8 - (start - addr(memory))) & ~size_t{7};
                memory = reinterpret_cast<void *>(start);
            }
        } else {
            memory = break_extend(size);
            if (memory == MAP_FAILED)
                memory = nullptr;
        }
        if (memory) {
            pools.first_time = false;
            pools.last_sys = memory;
            pools.last_address = static_cast<char *>(memory) + got;
            auto *chunk = static_cast<MalChunk *>(memory);
            chunk->size = got;
            chunk->next = nullptr;
            return chunk;
        }
        int error = errno;
        if (!pools.hooks_called && (pools.error_hook || pools.error_hook_xml)) {
            // Memory runs low: give the hooks one chance to release some.
            pools.hooks_called = true;
            if (pools.error_hook)
                pools.error_hook();
            if (pools.error_hook_xml)
                pools.error_hook_xml();
            continue;
        }
        out_of_memory(size, error, pools.system_alloc ? nullptr : reinterpret_cast<void *>(-1));
    }
}

}  // namespace mal

// ---- Interface: queries and settings ------------------------------------------

int mal_change_block_size_of_id(int id, long block_size)
{
    ensure_ready();
    MalPool *pool = api_pool(id);
    long rounded;
    if (!pool || !round_block_size(block_size, &rounded)) {
        errno = EINVAL;
        return -1;
    }
    pool->block_size = rounded;
    return 0;
}

int mal_id_is_in_use(int id)
{
    ensure_ready();
    MalPool *pool = api_pool(id);
    return pool && pool->used ? 1 : 0;
}

long malloc_totals(int id)
{
    ensure_ready();
    MalPool *pool = api_pool(id);
    return pool ? pool->total_alloc - pool_free_bytes(pool) : -1;
}

void mal_set_system_allocator(void *(*allocate)(size_t size)) { pools.system_alloc = allocate; }

void set_alloc_error_hook(void (*hook)(void)) { pools.error_hook = hook; }

void set_alloc_error_hook_xmlhand(void (*hook)(void)) { pools.error_hook_xml = hook; }

void mal_set_m_help_callbacks(int (*id_callback)(void), const char *(*location_callback)(void))
{
    pools.help_id_cb = id_callback;
    pools.help_loc_cb = location_callback;
}

MalPool *mal_pool_of_id(int id)
{
    ensure_ready();
    return api_pool(id);
}

MalPool *mal_base_pool_nofree(void)
{
    ensure_ready();
    return &pools.base_nofree;
}

int mal_pool_info(const MalPool *pool, MalPoolInfo *info)
{
    if (!pool || pool->id < 0 || !info)
        return -1;
    info->id = pool->id;
    info->block_size = pool->block_size;
    info->allocated = pool->total_alloc;
    info->free = pool_free_bytes(pool);
    info->colours = pool->ncolours;
    info->name = pool->name;
    info->source = pool->source;
    return 0;
}

const char *mal_color_name(const MalPool *pool, int colour)
{
    return pool ? colour_name(pool, colour) : kIllegalColour;
}

int mal_color_stats(const MalPool *pool, int colour, MalColorStats *stats)
{
    if (!pool || colour < 0 || colour >= pool->ncolours || !stats)
        return -1;
    note_peak(pool->stats[colour]);
    *stats = pool->stats[colour];
    return 0;
}

void mal_set_last_id(int id) { pools.last_id = id; }
