// Memory pools: pools by memory id, freeable blocks with headers on four size-class
// free lists, non-freeable memory carved from chunks, packed strings, colour
// statistics, one process-wide list of free chunks, and the memory log for misuse.
#include "al_alloc.h"

#include "al_records.h"
#include "al_gtenv.h"
#include "al_log.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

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

#define MAL_HOT [[gnu::always_inline]] inline
#define MAL_COLD [[gnu::noinline, gnu::cold]]

namespace {

constexpr uint32_t kIdMask = 0xFFFFFFF;     // ids are 28 bits in a block header
constexpr uint32_t kFreedMark = 0xFFFFFFF;  // the id word of a freed block
constexpr int kFirstId = 2;
constexpr int kLastId = 0xFFFFFFE;
constexpr int kMaxColours = 16;              // colours are 4 bits in a block header
constexpr long kKilo = 1024;
constexpr long kBaseBlockSize = 32768;
constexpr size_t kNearFit = 16;              // a free block this much too large is taken at once
constexpr size_t kMaxBlock = 0xFFFFFFF8;     // block sizes are 32 bits in a header
constexpr size_t kMaxPiece = size_t{1} << 31;
constexpr size_t kRegion = size_t{64} << 20; // address space taken from the system at a time
constexpr size_t kMaxJoin = size_t{1} << 20;  // most a chunk grows by at a time when joining a free one
constexpr size_t kLoopLimit = 10000000;      // bound on list walks of the report
constexpr const char *kOwnSource = __FILE__ "@" MAL_STR_(__LINE__);
constexpr const char *kIllegalColour = "<<illegal color>>";

// Header of a freeable block, and of a free block on a free list. The two location
// fields exist only with M_ENTRY_ADD_LOC (a header of 40 instead of 24 bytes).
struct MalBlock {
    uint32_t word;  // memory id in the low 28 bits, colour in the high 4
    uint32_t size;  // header included
    MalBlock *next;
    MalBlock *prev;
    const char *alloc_loc;
    const char *free_loc;
};

// Header of a chunk of memory taken from the system; size includes the header.
struct MalChunk {
    size_t size;
    MalChunk *next;
};
constexpr size_t kChunkHeader = sizeof(MalChunk);

}  // namespace

struct MalPool {
    int id;
    char *chunk_end;   // the space left in the current chunk ends here
    char *chunk_pos;   // and begins here
    char *str_pos;     // string area for packed strings
    long str_free;
    MalBlock *used;                       // freeable blocks in use
    std::array<MalBlock *, 4> free_list;  // under 48, 48-63, 64-79, 80 and more bytes
    MalChunk *chunks;                     // the current chunk, when there is one, first
    MalChunk *current;
    long block_size;
    long total_alloc;      // space of all chunks
    long free_list_bytes;  // bytes on the free lists
    const char *name;
    const char *source;
    mal_color_callback colours;
    int ncolours;
    MalColorStats *stats;
    MalPool *hash_next;
};

namespace {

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
// Colours the library itself uses in the base pools.
constexpr int kColourPoolRecords = 3;  // "memory groups"
constexpr int kColourColourTables = 2; // "memory coloring"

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

constexpr std::array<const char *, 4> kClassNames = {"under 48", "48 to 63", "64 to 79", "80 and more"};

// Process-wide state; single-threaded by design.
bool g_ready;
size_t g_header = 24;
bool g_with_loc;
MalPool g_base_nofree;
MalPool g_base_free;
MalColorStats g_nofree_stats[kMaxColours];
MalColorStats g_free_stats[kMaxColours];
std::array<MalPool *, 256> g_hash;
MalPool *g_last_pool;
MalPool *g_free_records;
int g_last_id = kFirstId - 1;
const char *g_src_override;
int g_next_colour;
MalChunk *g_free_chunks;  // address order, adjacent chunks merged
char g_empty[1];

void *(*g_system_alloc)(size_t);
void (*g_error_hook)(void);
void (*g_error_hook_xml)(void);
bool g_hooks_called;
int (*g_help_id_cb)(void);
const char *(*g_help_loc_cb)(void);

// The private program break: address space taken from the system in regions,
// handed out in ascending order so that consecutive chunks follow each other.
char *g_brk_pos;
char *g_brk_end;
bool g_first_time = true;
void *g_last_sys;
void *g_last_address;

[[noreturn]] void stop_program()
{
    std::fflush(nullptr);
    _exit(1);
}

[[noreturn]] MAL_COLD void allocate_negative()
{
    static constexpr char text[] = "allocate negative\r\n";
    ssize_t ignored = write(STDERR_FILENO, text, sizeof text - 1);
    (void)ignored;
    stop_program();
}

MAL_HOT size_t round8(long size)
{
    long rounded;
    if (__builtin_add_overflow(size, 7L, &rounded))
        allocate_negative();
    return static_cast<size_t>(rounded & ~7L);
}

// Block size of a pool: a multiple of 1024, at least 1024; false when too large.
bool round_block_size(long size, long *result)
{
    if (size <= 0) {
        *result = kKilo;
        return true;
    }
    if (size > LONG_MAX / 2)
        return false;
    *result = (size + kKilo - 1) / kKilo * kKilo;
    return true;
}

inline char *chunk_data(MalChunk *chunk) { return reinterpret_cast<char *>(chunk) + kChunkHeader; }
inline char *chunk_end(MalChunk *chunk) { return reinterpret_cast<char *>(chunk) + chunk->size; }
inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
inline MalBlock *header_of(void *memory)
{
    return reinterpret_cast<MalBlock *>(static_cast<char *>(memory) - g_header);
}
inline char *memory_of(MalBlock *block) { return reinterpret_cast<char *>(block) + g_header; }

MAL_HOT size_t space_left(const MalPool *pool) { return static_cast<size_t>(pool->chunk_end - pool->chunk_pos); }
inline long pool_free_bytes(const MalPool *pool)
{
    return static_cast<long>(space_left(pool)) + pool->str_free + pool->free_list_bytes;
}

inline int size_class(size_t size) { return size < 48 ? 0 : size < 64 ? 1 : size < 80 ? 2 : 3; }

inline const char *take_source(const char *source)
{
    const char *over = g_src_override;
    if (over) [[unlikely]] {
        g_src_override = nullptr;
        return over;
    }
    return source;
}

MAL_HOT int take_colour()
{
    int colour = g_next_colour;
    if (colour) [[unlikely]]
        g_next_colour = 0;
    return colour;
}

void hash_insert(MalPool *pool)
{
    MalPool *&bucket = g_hash[static_cast<uint32_t>(pool->id) & 0xFF];
    pool->hash_next = bucket;
    bucket = pool;
}

void hash_remove(MalPool *pool)
{
    for (MalPool **link = &g_hash[static_cast<uint32_t>(pool->id) & 0xFF]; *link; link = &(*link)->hash_next) {
        if (*link == pool) {
            *link = pool->hash_next;
            break;
        }
    }
    if (g_last_pool == pool)
        g_last_pool = nullptr;
}

// The pool of an id as block headers carry it (0 is "base (without free)").
MAL_COLD MalPool *find_pool_in_table(int id)
{
    for (MalPool *pool = g_hash[static_cast<uint32_t>(id) & 0xFF]; pool; pool = pool->hash_next) {
        if (pool->id == id) {
            g_last_pool = pool;
            return pool;
        }
    }
    return nullptr;
}

MAL_HOT MalPool *find_pool(int id)
{
    MalPool *pool = g_last_pool;
    if (pool && pool->id == id) [[likely]]
        return pool;
    return find_pool_in_table(id);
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

MAL_COLD void init()
{
    g_ready = true;
    g_with_loc = std::getenv("M_ENTRY_ADD_LOC") != nullptr;
    g_header = g_with_loc ? sizeof(MalBlock) : offsetof(MalBlock, alloc_loc);
    init_base(&g_base_nofree, MAL_ID_BASE_NOFREE, "base (without free)", nofree_colours, g_nofree_stats);
    init_base(&g_base_free, MAL_ID_BASE_FREE, "base (with free)", free_colours, g_free_stats);
}

inline void ensure_ready()
{
    if (!g_ready) [[unlikely]]
        init();
}

// The pool of an id given to an interface function: 0 and 1 are "base (with free)".
MAL_HOT MalPool *api_pool(int id)
{
    if (id == MAL_ID_BASE_NOFREE || id == MAL_ID_BASE_FREE)
        return &g_base_free;
    if (id < kFirstId || id > kLastId)
        return nullptr;
    return find_pool(id);
}

MAL_HOT MalPool *choose_pool(int flags, int id, MalPool *record)
{
    if ((flags & (MAL_BASE_NOFREE | MAL_BASE_FREE | MAL_BY_ID)) == MAL_BY_ID) [[likely]] {
        MalPool *last = g_last_pool;
        if (id >= kFirstId && last && last->id == id) [[likely]]
            return last;
        return api_pool(id);
    }
    if (flags & MAL_BASE_NOFREE)
        return &g_base_nofree;
    if (flags & MAL_BASE_FREE)
        return &g_base_free;
    if ((flags & MAL_BY_POOL) && record && record->id >= 0)
        return record;
    return nullptr;
}

inline MalColorStats &colour_stats(MalPool *pool, int colour) { return pool->stats[colour]; }

// Bytes in use only go up by allocating, so their peak needs a look only before
// they go down, and when it is asked for.
MAL_HOT void note_peak(MalColorStats &st)
{
    long now = st.freeable_bytes + st.nonfreeable_bytes;
    if (now > st.peak)
        st.peak = now;
}

// ---- The process-wide list of free chunks ----------------------------------

void add_free_chunk(MalChunk *chunk)
{
    MalChunk *prev = nullptr;
    MalChunk **link = &g_free_chunks;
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

// The first free chunk large enough for size bytes.
MalChunk *take_free_chunk(size_t size)
{
    for (MalChunk **link = &g_free_chunks; *link; link = &(*link)->next) {
        if ((*link)->size >= size)
            return take_front(link, size);
    }
    return nullptr;
}

// Bytes of the free chunk that begins at start, at least least, preferably want.
size_t take_free_chunk_at(char *start, size_t least, size_t want)
{
    for (MalChunk **link = &g_free_chunks; *link && addr(*link) <= addr(start); link = &(*link)->next) {
        if (reinterpret_cast<char *>(*link) != start)
            continue;
        if ((*link)->size < least)
            return 0;
        return take_front(link, std::min(want, (*link)->size))->size;
    }
    return 0;
}

// ---- Memory from the system -------------------------------------------------

void *break_extend(size_t size)
{
    if (static_cast<size_t>(g_brk_end - g_brk_pos) < size) {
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
#ifdef AL_ALLOC_LEAK_CHECKED
        // Pool memory holds pointers to memory of the C library (an XML context's
        // segment list, for one); the leak checker has to look inside it.
        __lsan_register_root_region(m, region);
#endif
        // The rest of the old region is not lost: it becomes a free chunk.
        if (g_brk_end - g_brk_pos >= kKilo) {
            auto *rest = reinterpret_cast<MalChunk *>(g_brk_pos);
            rest->size = static_cast<size_t>(g_brk_end - g_brk_pos);
            add_free_chunk(rest);
        }
        g_brk_pos = static_cast<char *>(m);
        g_brk_end = g_brk_pos + region;
    }
    char *memory = g_brk_pos;
    g_brk_pos += size;
    return memory;
}

void write_report(int fd, int flags);
int open_memory_log(char *name, size_t size);

[[noreturn]] void out_of_memory(size_t size, int error, void *returned)
{
    std::fprintf(stderr, "sbrk errno: %d size %lu first_time %d brk_ret %p\r\n", error,
                 static_cast<unsigned long>(size), g_first_time ? 1 : 0, returned);
    std::fputs("sbrk errno: most possible no more space\r\n", stderr);
    std::fflush(stderr);
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd >= 0) {
        write_report(fd, 0);
        close(fd);
    }
    log_mesg(__FILE__, __LINE__, "memory", 0, "No more memory available! (last sbrk:%p, last_address: %p)", g_last_sys,
             g_last_address);
    stop_program();
}

// A new chunk of size bytes from the system (the replacement allocator when one
// is set); running out of memory stops the program.
MalChunk *system_chunk(size_t size)
{
    for (;;) {
        errno = 0;
        void *memory;
        size_t got = size;
        if (g_system_alloc) {
            // Another allocator may align less; ask a little more and align.
            memory = size <= SIZE_MAX - 8 ? g_system_alloc(size + 8) : nullptr;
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
            g_first_time = false;
            g_last_sys = memory;
            g_last_address = static_cast<char *>(memory) + got;
            auto *chunk = static_cast<MalChunk *>(memory);
            chunk->size = got;
            chunk->next = nullptr;
            return chunk;
        }
        int error = errno;
        if (!g_hooks_called && (g_error_hook || g_error_hook_xml)) {
            // Memory runs low: give the hooks one chance to release some.
            g_hooks_called = true;
            if (g_error_hook)
                g_error_hook();
            if (g_error_hook_xml)
                g_error_hook_xml();
            continue;
        }
        out_of_memory(size, error, g_system_alloc ? nullptr : reinterpret_cast<void *>(-1));
    }
}

// ---- Free lists of a pool ---------------------------------------------------

inline void push_free(MalPool *pool, MalBlock *block, size_t size)
{
    block->word = kFreedMark;
    block->size = static_cast<uint32_t>(size);
    MalBlock *&head = pool->free_list[static_cast<size_t>(size_class(size))];
    block->prev = nullptr;
    block->next = head;
    if (head)
        head->prev = block;
    head = block;
    pool->free_list_bytes += static_cast<long>(size);
}

inline void unlink_free(MalPool *pool, MalBlock *block)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        pool->free_list[static_cast<size_t>(size_class(block->size))] = block->next;
    if (block->next)
        block->next->prev = block->prev;
    pool->free_list_bytes -= block->size;
}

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

// When nothing is carved from the current chunk any more, the whole chunk goes to
// the process-wide list of free chunks.
inline void release_current_if_empty(MalPool *pool)
{
    MalChunk *chunk = pool->current;
    if (!chunk || pool->chunk_pos != chunk_data(chunk))
        return;
    pool->chunks = chunk->next;
    pool->current = nullptr;
    pool->chunk_pos = pool->chunk_end = nullptr;
    pool->total_alloc -= static_cast<long>(chunk->size - kChunkHeader);
    add_free_chunk(chunk);
}

// Returns free blocks at the heads of the lists that end where the current space
// begins to that space.
inline void absorb_into_space(MalPool *pool)
{
    for (bool again = true; again;) {
        again = false;
        for (MalBlock *head : pool->free_list) {
            if (head && reinterpret_cast<char *>(head) + head->size == pool->chunk_pos) {
                unlink_free(pool, head);
                pool->chunk_pos = reinterpret_cast<char *>(head);
                again = true;
                break;
            }
        }
    }
}

// Gives a free piece of a pool back: to the current space when it ends where that
// begins, else merged with an adjacent block at one of the four list heads, else
// onto its free list.
MAL_COLD void give_back_to_list(MalPool *pool, char *start, size_t size)
{
    for (MalBlock *head : pool->free_list) {
        if (!head || head->size + size > kMaxBlock)
            continue;
        char *head_start = reinterpret_cast<char *>(head);
        if (head_start + head->size == start) {
            size_t merged = head->size + size;
            unlink_free(pool, head);
            push_free(pool, head, merged);
            return;
        }
        if (start + size == head_start) {
            size_t merged = head->size + size;
            unlink_free(pool, head);
            push_free(pool, reinterpret_cast<MalBlock *>(start), merged);
            return;
        }
    }
    push_free(pool, reinterpret_cast<MalBlock *>(start), size);
}

MAL_HOT void give_back(MalPool *pool, char *start, size_t size)
{
    if (start + size == pool->chunk_pos) [[likely]] {
        pool->chunk_pos = start;
        if (pool->free_list_bytes)
            absorb_into_space(pool);
        release_current_if_empty(pool);
        return;
    }
    give_back_to_list(pool, start, size);
}

// Gives back a piece of any length: split into blocks a header can describe;
// what is too small to hold a header stays unused until the pool goes.
void give_back_region(MalPool *pool, char *start, size_t size)
{
    while (size >= g_header) {
        size_t piece = std::min(size, kMaxPiece);
        if (size - piece != 0 && size - piece < g_header)
            piece -= g_header;
        give_back(pool, start, piece);
        start += piece;
        size -= piece;
    }
}

// ---- Carving from chunks ----------------------------------------------------

MAL_COLD char *carve_slow(MalPool *pool, size_t size)
{
    size_t block_size = static_cast<size_t>(pool->block_size);
    if (pool->current) {
        // A free chunk right behind the current one lengthens it.
        size_t shortfall = size - space_left(pool);
        // It grows by at least the block size, and by as much as it holds already
        // (up to a limit), so that a pool that keeps growing joins seldom.
        size_t want = std::max({block_size, (shortfall + kKilo - 1) / kKilo * kKilo,
                                std::min(pool->current->size & ~size_t{1023}, kMaxJoin)});
        size_t got = take_free_chunk_at(chunk_end(pool->current), shortfall, want);
        if (got) {
            pool->current->size += got;
            pool->chunk_end += got;
            pool->total_alloc += static_cast<long>(got);
        }
    }
    if (space_left(pool) < size) {
        if (size > SIZE_MAX / 2)
            allocate_negative();
        size_t want = size + kChunkHeader <= block_size ? block_size : ((size + kChunkHeader) & ~size_t{1023}) + kKilo;
        MalChunk *chunk = take_free_chunk(want);
        if (!chunk)
            chunk = system_chunk(want);
        if (pool->current && reinterpret_cast<char *>(chunk) == chunk_end(pool->current)) {
            pool->current->size += chunk->size;
            pool->chunk_end += chunk->size;
            pool->total_alloc += static_cast<long>(chunk->size);
        } else {
            char *rest = pool->chunk_pos;
            size_t rest_size = space_left(pool);
            pool->chunk_pos = chunk_data(chunk);
            pool->chunk_end = chunk_end(chunk);
            pool->total_alloc += static_cast<long>(chunk->size - kChunkHeader);
            chunk->next = pool->chunks;
            pool->chunks = chunk;
            pool->current = chunk;
            if (rest)
                give_back_region(pool, rest, rest_size);
        }
    }
    char *memory = pool->chunk_pos;
    pool->chunk_pos += size;
    return memory;
}

MAL_HOT char *carve(MalPool *pool, size_t size)
{
    if (space_left(pool) >= size) [[likely]] {
        char *memory = pool->chunk_pos;
        pool->chunk_pos += size;
        return memory;
    }
    return carve_slow(pool, size);
}

// ---- Freeable blocks --------------------------------------------------------

MalBlock *search_free(MalPool *pool, size_t need)
{
    for (size_t c = static_cast<size_t>(size_class(need)); c < pool->free_list.size(); ++c) {
        MalBlock *best = nullptr;
        for (MalBlock *block = pool->free_list[c]; block; block = block->next) {
            if (block->size < need)
                continue;
            if (block->size - need <= kNearFit)
                return block;
            if (!best || block->size < best->size)
                best = block;
        }
        // Every block of a later class is larger than every block of this one.
        if (best)
            return best;
    }
    return nullptr;
}

MalBlock *take_free_block(MalPool *pool, size_t need)
{
    MalBlock *block = search_free(pool, need);
    if (!block && pool->free_list_bytes > static_cast<long>(need) + pool->block_size) {
        mal_collect_garbage(pool);
        block = search_free(pool, need);
    }
    if (!block)
        return nullptr;
    unlink_free(pool, block);
    size_t excess = block->size - need;
    if (excess > g_header + kNearFit) {
        block->size = static_cast<uint32_t>(need);
        give_back(pool, reinterpret_cast<char *>(block) + need, excess);
    }
    return block;
}

MAL_COLD MalBlock *block_slow(MalPool *pool, size_t need)
{
    MalBlock *block = pool->free_list_bytes ? take_free_block(pool, need) : nullptr;
    if (!block) {
        block = reinterpret_cast<MalBlock *>(carve(pool, need));
        block->size = static_cast<uint32_t>(need);
    }
    return block;
}

// Puts a block at the head of the pool's used list and counts it.
MAL_HOT void start_block(MalPool *pool, MalBlock *block, int colour)
{
    block->word = static_cast<uint32_t>(pool->id) | static_cast<uint32_t>(colour) << 28;
    block->prev = nullptr;
    block->next = pool->used;
    if (pool->used)
        pool->used->prev = block;
    pool->used = block;
    MalColorStats &st = colour_stats(pool, colour);
    st.freeable_bytes += block->size;
    st.freeable_blocks++;
}

MAL_HOT void *alloc_freeable(MalPool *pool, size_t size, int colour, const char *source)
{
    if (size > kMaxBlock - g_header) [[unlikely]] {
        errno = ENOMEM;
        return nullptr;
    }
    size_t need = size + g_header;
    MalBlock *block;
    if (pool->free_list_bytes == 0 && space_left(pool) >= need) [[likely]] {
        block = reinterpret_cast<MalBlock *>(pool->chunk_pos);
        pool->chunk_pos += need;
        block->size = static_cast<uint32_t>(need);
    } else {
        block = block_slow(pool, need);
    }
    start_block(pool, block, colour);
    if (g_with_loc) {
        block->alloc_loc = source;
        block->free_loc = nullptr;
    }
    return memory_of(block);
}

MAL_HOT void *alloc_nonfreeable(MalPool *pool, size_t size, int colour)
{
    char *memory = carve(pool, size);
    MalColorStats &st = colour_stats(pool, colour);
    st.nonfreeable_bytes += static_cast<long>(size);
    st.nonfreeable_count++;
    return memory;
}

MAL_HOT int clamp_colour(const MalPool *pool, int colour)
{
    return static_cast<unsigned>(colour) < static_cast<unsigned>(pool->ncolours) ? colour : 0;
}

MAL_HOT void *allocate(int colour, long size, const char *source, int flags, int id, MalPool *record)
{
    ensure_ready();
    MalPool *pool = choose_pool(flags, id, record);
    if (!pool || size < 0) [[unlikely]] {
        errno = EINVAL;
        return nullptr;
    }
    size_t rounded = round8(size);
    colour = clamp_colour(pool, colour);
    void *memory;
    if (flags & MAL_FREEABLE) {
        memory = alloc_freeable(pool, rounded, colour, source);
    } else {
        if (rounded == 0) {
            errno = EINVAL;
            return nullptr;
        }
        memory = alloc_nonfreeable(pool, rounded, colour);
    }
    if (memory && (flags & MAL_ZERO))
        std::memset(memory, 0, rounded);
    return memory;
}

[[noreturn]] MAL_COLD void bad_free(const char *source, const char *reason, void *memory, long id)
{
    mal_report_error(source, 1, "%s: bad memory %p id %ld in free.\n", reason, memory, id);
    stop_program();
}

// A block in use is linked both ways into its pool's used list.
MAL_HOT bool next_points_back(const MalBlock *block) { return !block->next || block->next->prev == block; }
MAL_HOT bool prev_points_back(const MalPool *pool, const MalBlock *block)
{
    return block->prev ? block->prev->next == block : pool->used == block;
}

// The checks of a free; returns the pool of the block.
MAL_HOT MalPool *check_free(void *memory, const char *source)
{
    if (addr(memory) & 7) [[unlikely]]
        bad_free(source, "mem addr not aligned", memory, 0);
    MalBlock *block = header_of(memory);
    uint32_t id = block->word & kIdMask;
    if (id == kFreedMark) [[unlikely]]
        bad_free(source, "entry_p freed twice", memory, id);
    MalPool *pool = find_pool(static_cast<int>(id));
    if (!pool) [[unlikely]]
        bad_free(source, "id not found", memory, id);
    if (!next_points_back(block)) [[unlikely]]
        bad_free(source, "entry_p->next->prev <> entry_p", memory, id);
    if (!prev_points_back(pool, block)) [[unlikely]]
        bad_free(source, "entry_p->prev->next != entry_p", memory, id);
    return pool;
}

MAL_HOT void free_block(MalPool *pool, MalBlock *block, const char *source)
{
    if (block->prev)
        block->prev->next = block->next;
    else
        pool->used = block->next;
    if (block->next)
        block->next->prev = block->prev;
    int colour = clamp_colour(pool, static_cast<int>(block->word >> 28));
    MalColorStats &st = colour_stats(pool, colour);
    note_peak(st);
    st.freeable_bytes -= block->size;
    st.freeable_blocks--;
    block->word = kFreedMark;
    if (g_with_loc)
        block->free_loc = source;
    give_back(pool, reinterpret_cast<char *>(block), block->size);
}

// Frees a block the library allocated for itself in "base (with free)".
void free_own(void *memory)
{
    if (memory)
        free_block(check_free(memory, kOwnSource), header_of(memory), kOwnSource);
}

// ---- Garbage collection -----------------------------------------------------

template <class Node>
Node *merge_sorted(Node *a, Node *b)
{
    Node head{};
    Node *tail = &head;
    while (a && b) {
        Node *&take = addr(a) < addr(b) ? a : b;
        tail->next = take;
        tail = take;
        take = take->next;
    }
    tail->next = a ? a : b;
    return head.next;
}

// Sorts a singly linked list by address.
template <class Node>
Node *sort_by_address(Node *list)
{
    if (!list || !list->next)
        return list;
    Node *slow = list;
    for (Node *fast = list->next; fast && fast->next; fast = fast->next->next)
        slow = slow->next;
    Node *second = slow->next;
    slow->next = nullptr;
    return merge_sorted(sort_by_address(list), sort_by_address(second));
}

// ---- The memory log ---------------------------------------------------------

// The process-set log directory when it is one. Looking it up may read the
// variables file and allocate; a memory error raised meanwhile finds no directory
// and writes its log to the current directory instead of recursing.
bool memory_log_dir(char *dir, size_t size)
{
    static bool looking = false;
    if (looking)
        return false;
    looking = true;
    struct stat st {};
    dir[0] = '\0';
    const bool found = get_pset_log(dir, size) != nullptr && dir[0] != '\0' && stat(dir, &st) == 0 && S_ISDIR(st.st_mode);
    looking = false;
    return found;
}

// The registered program name, or the invocation's before one is registered.
const char *memory_log_progname()
{
    const char *name = log_get_progname();
    return name && *name ? name : program_invocation_short_name;
}

void fd_print(int fd, const char *format, ...) __attribute__((format(printf, 2, 3)));
void fd_print(int fd, const char *format, ...)
{
    char text[4096];
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    if (n < 0)
        return;
    size_t left = std::min(static_cast<size_t>(n), sizeof text - 1);
    const char *p = text;
    while (left > 0) {
        ssize_t written = write(fd, p, left);
        if (written <= 0) {
            if (written < 0 && errno == EINTR)
                continue;
            return;
        }
        p += written;
        left -= static_cast<size_t>(written);
    }
}

// Opens the memory log for appending and starts the opening with the program
// name and the date; -1 when it cannot be opened. name receives the file name.
int open_memory_log(char *name, size_t size)
{
    int saved = errno;
    char dir[PATH_MAX];
    int pid = static_cast<int>(getpid());
    if (!memory_log_dir(dir, sizeof dir) ||
        std::snprintf(name, size, "%.*s/%s.%d.%s", PATH_MAX - 64, dir, "m_help", pid, "mlog") >= static_cast<int>(size))
        std::snprintf(name, size, "%s.%d.%s", "m_help", pid, "mlog");
    int fd = open(name, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
    if (fd >= 0) {
        time_t now = std::time(nullptr);
        char date[64] = "";
        ctime_r(&now, date);
        fd_print(fd, "%s %.*s:\n", memory_log_progname(), 24, date);
    }
    errno = saved;
    return fd;
}

const char *colour_name(const MalPool *pool, int colour)
{
    if (colour < 0 || colour >= kMaxColours)
        return kIllegalColour;
    mal_color_callback colours = pool->colours ? pool->colours : default_colours;
    const char *name = colours(colour, nullptr);
    return name ? name : kIllegalColour;
}

void report_pool(int fd, MalPool *pool, int flags)
{
    long free = pool_free_bytes(pool);
    fd_print(fd, "pool %d \"%s\": block size %ld, reserved at %s\n", pool->id, pool->name ? pool->name : "",
             pool->block_size, pool->source ? pool->source : "");
    fd_print(fd, "  allocated %ld, free %ld, in use %ld; current space %p (%ld bytes), string area %p (%ld bytes)\n",
             pool->total_alloc, free, pool->total_alloc - free, static_cast<void *>(pool->chunk_pos),
             static_cast<long>(space_left(pool)),
             static_cast<void *>(pool->str_pos), pool->str_free);
    for (int c = 0; c < pool->ncolours; ++c) {
        MalColorStats &st = pool->stats[c];
        note_peak(st);
        if (c > 0 && st.peak == 0 && st.resizes == 0)
            continue;
        fd_print(fd,
                 "  colour %d \"%s\": freeable %ld bytes in %ld blocks, non-freeable %ld bytes in %ld "
                 "allocations, peak %ld, moved by resize %ld\n",
                 c, colour_name(pool, c), st.freeable_bytes, st.freeable_blocks, st.nonfreeable_bytes,
                 st.nonfreeable_count, st.peak, st.resizes);
    }
    size_t n = 0;
    for (MalChunk *chunk = pool->chunks; chunk && n < kLoopLimit; chunk = chunk->next, ++n)
        fd_print(fd, "  chunk %p size %zu%s\n", static_cast<void *>(chunk), chunk->size,
                 chunk == pool->current ? " (current)" : "");
    for (size_t c = 0; c < pool->free_list.size(); ++c) {
        long blocks = 0;
        long bytes = 0;
        n = 0;
        for (MalBlock *block = pool->free_list[c]; block && n < kLoopLimit; block = block->next, ++n) {
            blocks++;
            bytes += block->size;
        }
        if (blocks)
            fd_print(fd, "  free list %s: %ld blocks, %ld bytes\n", kClassNames[c], blocks, bytes);
    }
    if (flags & MAL_HELP_BLOCKS) {
        n = 0;
        for (MalBlock *block = pool->used; block && n < kLoopLimit; block = block->next, ++n) {
            fd_print(fd, "  block %p size %u colour %u", static_cast<void *>(memory_of(block)), block->size,
                     block->word >> 28);
            if (g_with_loc)
                fd_print(fd, " allocated at %s", block->alloc_loc ? block->alloc_loc : "?");
            fd_print(fd, "\n");
        }
    }
}

void write_report(int fd, int flags)
{
    report_pool(fd, &g_base_nofree, flags);
    report_pool(fd, &g_base_free, flags);
    for (MalPool *bucket : g_hash) {
        size_t n = 0;
        for (MalPool *pool = bucket; pool && n < kLoopLimit; pool = pool->hash_next, ++n) {
            if (pool != &g_base_nofree && pool != &g_base_free)
                report_pool(fd, pool, flags);
        }
    }
    fd_print(fd, "free chunks:\n");
    size_t n = 0;
    for (MalChunk *chunk = g_free_chunks; chunk && n < kLoopLimit; chunk = chunk->next, ++n)
        fd_print(fd, "  chunk %p size %zu\n", static_cast<void *>(chunk), chunk->size);
}

char *copy_name(const char *text)
{
    size_t length = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(alloc_freeable(&g_base_free, round8(static_cast<long>(length)), 0, kOwnSource));
    std::memcpy(copy, text, length);
    return copy;
}

int next_free_id()
{
    int candidate = g_last_id;
    for (long tries = 0; tries <= kLastId - kFirstId; ++tries) {
        candidate = candidate >= kLastId || candidate < kFirstId ? kFirstId : candidate + 1;
        if (!find_pool(candidate)) {
            g_last_id = candidate;
            return candidate;
        }
    }
    return 0;
}

}  // namespace

// ---- Interface --------------------------------------------------------------

int mal_reserve_id(int id, long block_size, mal_color_callback colours, const char *name_format, ...)
{
    ensure_ready();
    const char *source = take_source(kOwnSource);
    long rounded;
    if (!round_block_size(block_size, &rounded)) {
        errno = EINVAL;
        return 0;
    }
    int ncolours = 1;
    if (colours) {
        int count = 0;
        colours(0, &count);
        ncolours = std::clamp(count, 1, kMaxColours);
    }
    if (id == 0) {
        id = next_free_id();
        if (id == 0) {
            log_mesg(__FILE__, __LINE__, "malloc", 0, "All memory ids are in use.\n");
            errno = EAGAIN;
            return 0;
        }
    } else if (id < kFirstId || id > kLastId || find_pool(id)) {
        errno = EINVAL;
        return 0;
    }

    MalPool *pool = g_free_records;
    if (pool)
        g_free_records = pool->hash_next;
    else
        pool = static_cast<MalPool *>(alloc_nonfreeable(&g_base_nofree, round8(sizeof(MalPool)), kColourPoolRecords));
    *pool = MalPool{};
    size_t table = round8(static_cast<long>(sizeof(MalColorStats)) * ncolours);
    pool->stats = static_cast<MalColorStats *>(alloc_freeable(&g_base_free, table, kColourColourTables, kOwnSource));
    std::memset(static_cast<void *>(pool->stats), 0, table);
    pool->id = id;
    pool->block_size = rounded;
    pool->colours = colours;
    pool->ncolours = ncolours;
    pool->source = source;

    char name[1024];
    if (!name_format || !*name_format) {
        std::snprintf(name, sizeof name, "<none>");
    } else if (std::strncmp(name_format, "xml:", 4) == 0 && g_help_id_cb && g_help_loc_cb) {
        const char *where = g_help_loc_cb();
        std::snprintf(name, sizeof name, "xml:proc %d:loc %s", g_help_id_cb(), where ? where : "");
    } else if (!std::strchr(name_format, '%')) {
        size_t length = strnlen(name_format, sizeof name - 1);
        std::memcpy(name, name_format, length);
        name[length] = '\0';
    } else {
        va_list ap;
        va_start(ap, name_format);
        std::vsnprintf(name, sizeof name, name_format, ap);
        va_end(ap);
        if (!*name)
            std::snprintf(name, sizeof name, "<none>");
    }
    pool->name = copy_name(name);
    hash_insert(pool);
    return id;
}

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

namespace {

// The common case in few steps: by id, in the pool used last, memory from the
// current space, no location to record. Returns none for everything else.
constexpr long kFastLimit = 1L << 30;
constexpr size_t kPlainHeader = offsetof(MalBlock, alloc_loc);

MAL_HOT void *fast_allocate(int colour, long size, int flags, int id)
{
    MalPool *pool = g_last_pool;
    if ((flags & 0xF) != MAL_BY_ID || id < kFirstId || !pool || pool->id != id || g_src_override) [[unlikely]]
        return nullptr;
    if (size <= 0 || size > kFastLimit) [[unlikely]]
        return nullptr;
    size_t rounded = static_cast<size_t>(size + 7) & ~size_t{7};
    colour = clamp_colour(pool, colour);
    char *memory;
    if (!(flags & MAL_FREEABLE)) {
        if (space_left(pool) < rounded) [[unlikely]]
            return nullptr;
        memory = pool->chunk_pos;
        pool->chunk_pos += rounded;
        MalColorStats &st = colour_stats(pool, colour);
        st.nonfreeable_bytes += static_cast<long>(rounded);
        st.nonfreeable_count++;
    } else {
        size_t need = rounded + kPlainHeader;
        if (g_with_loc || pool->free_list_bytes || space_left(pool) < need) [[unlikely]]
            return nullptr;
        auto *block = reinterpret_cast<MalBlock *>(pool->chunk_pos);
        pool->chunk_pos += need;
        block->size = static_cast<uint32_t>(need);
        start_block(pool, block, colour);
        memory = reinterpret_cast<char *>(block) + kPlainHeader;
    }
    if (flags & MAL_ZERO)
        std::memset(memory, 0, rounded);
    return memory;
}

// Everything else.
[[gnu::noinline]] void *allocate_general(int colour, long size, const char *source, int flags, int id,
                                         MalPool *record)
{
    return allocate(colour, size, take_source(source), flags, id, record);
}

// With flag 0x8 alone the pool record follows id.
#define MAL_RECORD_ARG(flags, id, record)                                                                    \
    do {                                                                                                     \
        if (((flags) & 0xF) == MAL_BY_POOL) {                                                                \
            va_list ap;                                                                                      \
            va_start(ap, id);                                                                                \
            (record) = va_arg(ap, MalPool *);                                                                \
            va_end(ap);                                                                                      \
        }                                                                                                    \
    } while (0)

}  // namespace

void *mal_allocater(long size, const char *source, int flags, int id, ...)
{
    int colour = take_colour();
    if (void *memory = fast_allocate(colour, size, flags, id)) [[likely]]
        return memory;
    MalPool *record = nullptr;
    MAL_RECORD_ARG(flags, id, record);
    return allocate_general(colour, size, source, flags, id, record);
}

void *mal_allocater_c(int colour, long size, const char *source, int flags, int id, ...)
{
    (void)take_colour();
    if (void *memory = fast_allocate(colour, size, flags, id)) [[likely]]
        return memory;
    MalPool *record = nullptr;
    MAL_RECORD_ARG(flags, id, record);
    return allocate_general(colour, size, source, flags, id, record);
}

void *mal_memsave_c(int colour, const void *data, long length, int flags, int id, const char *source)
{
    source = take_source(source);
    (void)take_colour();
    if (length <= 0 || !data) {
        errno = EINVAL;
        return nullptr;
    }
    void *copy = allocate(colour, length, source, flags & ~MAL_BY_POOL, id, nullptr);
    if (copy)
        std::memcpy(copy, data, static_cast<size_t>(length));
    return copy;
}

void *mal_memsave(const void *data, long length, int flags, int id, const char *source)
{
    return mal_memsave_c(take_colour(), data, length, flags, id, source);
}

char *mal_strsave_c(int colour, const char *text, int flags, int id, const char *source)
{
    ensure_ready();
    source = take_source(source);
    (void)take_colour();
    MalPool *pool = nullptr;
    if (flags & MAL_BASE_NOFREE)
        pool = &g_base_nofree;
    else if (flags & MAL_BASE_FREE)
        pool = &g_base_free;
    else if (flags & MAL_BY_ID)
        pool = api_pool(id);
    if (!text)
        text = "";
    size_t length = std::strlen(text);
    if (!pool) {
        // A text without a pool cannot be copied; only the empty text is at hand.
        if (length == 0)
            return g_empty;
        errno = EINVAL;
        return nullptr;
    }
    colour = clamp_colour(pool, colour);
    if (length == 0 && !((flags & MAL_FREEABLE) && pool != &g_base_nofree))
        return g_empty;
    if (flags & MAL_FREEABLE) {
        auto *copy = static_cast<char *>(alloc_freeable(pool, round8(static_cast<long>(length) + 1), colour, source));
        if (copy)
            std::memcpy(copy, text, length + 1);
        return copy;
    }
    // Packed into the pool's string area, without header or alignment.
    size_t need = length + 1;
    if (need > SIZE_MAX / 2)
        allocate_negative();
    if (static_cast<size_t>(pool->str_free) < need) {
        size_t area = (length / 256 + 1) * 256;
        char *fresh = carve(pool, area);
        if (pool->str_pos && fresh == pool->str_pos + pool->str_free) {
            pool->str_free += static_cast<long>(area);
        } else {
            if (pool->str_pos) {
                char *rest = reinterpret_cast<char *>((addr(pool->str_pos) + 7) & ~uintptr_t{7});
                char *end = pool->str_pos + pool->str_free;
                if (rest < end)
                    give_back_region(pool, rest, static_cast<size_t>(end - rest));
            }
            pool->str_pos = fresh;
            pool->str_free = static_cast<long>(area);
        }
    }
    char *copy = pool->str_pos;
    std::memcpy(copy, text, need);
    pool->str_pos += need;
    pool->str_free -= static_cast<long>(need);
    MalColorStats &st = colour_stats(pool, colour);
    st.nonfreeable_bytes += static_cast<long>(need);
    st.nonfreeable_count++;
    return copy;
}

char *mal_strsave(const char *text, int flags, int id, const char *source)
{
    return mal_strsave_c(take_colour(), text, flags, id, source);
}

void *mal_realloc(void *memory, long size, const char *source)
{
    ensure_ready();
    source = take_source(source);
    if (!memory)
        return allocate(take_colour(), size, source, MAL_BASE_FREE | MAL_FREEABLE | MAL_ZERO, 0, nullptr);
    if (size < 0) {
        errno = EINVAL;
        return nullptr;
    }
    MalBlock *block = (addr(memory) & 7) ? nullptr : header_of(memory);
    uint32_t id = block ? block->word & kIdMask : kFreedMark;
    MalPool *pool = id == kFreedMark ? nullptr : find_pool(static_cast<int>(id));
    if (!pool) {
        mal_report_error(source, 1, "realloc: id not found\n");
        stop_program();
    }
    size_t rounded = round8(size);
    size_t need = rounded + g_header;
    if (block->size < need) {
        int colour = clamp_colour(pool, static_cast<int>(block->word >> 28));
        auto *moved = static_cast<char *>(alloc_freeable(pool, rounded, colour, source));
        if (!moved)
            return nullptr;
        size_t old = block->size - g_header;
        std::memcpy(moved, memory, old);
        std::memset(moved + old, 0, rounded - old);
        free_block(check_free(memory, source), block, source);
        colour_stats(pool, colour).resizes++;
        return moved;
    }
    size_t excess = block->size - need;
    if (excess > g_header + kNearFit) {
        int colour = clamp_colour(pool, static_cast<int>(block->word >> 28));
        MalColorStats &st = colour_stats(pool, colour);
        note_peak(st);
        st.freeable_bytes -= static_cast<long>(excess);
        block->size = static_cast<uint32_t>(need);
        give_back(pool, reinterpret_cast<char *>(block) + need, excess);
    }
    return memory;
}

namespace {

[[gnu::noinline]] void free_general(void *memory, const char *source)
{
    source = take_source(source);
    if (!memory)
        return;
    ensure_ready();
    MalPool *pool = check_free(memory, source);
    free_block(pool, header_of(memory), source);
}

}  // namespace

void mal_free_loc(void *memory, const char *source)
{
    // The common case: a block of the pool used last, without locations.
    MalPool *last = g_last_pool;
    if (last && !g_src_override && !g_with_loc && !(addr(memory) & 7) && memory) [[likely]] {
        auto *block = reinterpret_cast<MalBlock *>(static_cast<char *>(memory) - kPlainHeader);
        if (static_cast<int>(block->word & kIdMask) == last->id && next_points_back(block) &&
            prev_points_back(last, block)) [[likely]] {
            free_block(last, block, source);
            return;
        }
    }
    free_general(memory, source);
}

int mal_free_id_loc(int id, const char *source)
{
    ensure_ready();
    (void)take_source(source);
    MalPool *pool = id < kFirstId || id > kLastId ? nullptr : find_pool(id);
    if (!pool) {
        errno = EINVAL;
        return -1;
    }
    hash_remove(pool);
    free_own(const_cast<char *>(pool->name));
    free_own(pool->stats);
    release_chunks(pool);
    *pool = MalPool{};
    pool->id = -1;
    pool->hash_next = g_free_records;
    g_free_records = pool;
    return 0;
}

int mal_reset_id_loc(int id, const char *source)
{
    ensure_ready();
    source = take_source(source);
    // The base pools hold the records, names and colour tables of every other
    // pool; emptying them would leave those dangling.
    MalPool *pool = id < kFirstId || id > kLastId ? nullptr : find_pool(id);
    if (!pool) {
        errno = EINVAL;
        return -1;
    }
    release_chunks(pool);
    std::memset(static_cast<void *>(pool->stats), 0, sizeof(MalColorStats) * static_cast<size_t>(pool->ncolours));
    if (DEBUG_LEVEL & 0x80000000u) {
        char name[PATH_MAX];
        int fd = open_memory_log(name, sizeof name);
        if (fd >= 0) {
            fd_print(fd, "mal_reset_id: After resetting id %d\n", id);
            write_report(fd, 0);
            close(fd);
        }
    }
    return 0;
}

void mal_collect_garbage(MalPool *pool)
{
    if (!pool || pool->id < 0)
        return;
    // All free blocks in address order, adjacent ones merged.
    MalBlock *all = nullptr;
    for (MalBlock *&head : pool->free_list) {
        for (MalBlock *block = head; block;) {
            MalBlock *next = block->next;
            block->next = all;
            all = block;
            block = next;
        }
        head = nullptr;
    }
    pool->free_list_bytes = 0;
    all = sort_by_address(all);
    for (MalBlock *block = all; block; block = block->next) {
        while (block->next && reinterpret_cast<char *>(block) + block->size == reinterpret_cast<char *>(block->next) &&
               block->size + block->next->size <= kMaxBlock) {
            block->size += block->next->size;
            block->next = block->next->next;
        }
    }
    // Walk the other chunks in the same order: a block that fills one gives it back.
    MalChunk *others = sort_by_address(pool->current ? pool->current->next : pool->chunks);
    MalChunk **link = &others;
    for (MalBlock *block = all; block;) {
        MalBlock *next = block->next;
        char *start = reinterpret_cast<char *>(block);
        char *end = start + block->size;
        if (end == pool->chunk_pos) {
            pool->chunk_pos = start;
        } else {
            while (*link && addr(chunk_end(*link)) <= addr(start))
                link = &(*link)->next;
            if (*link && chunk_data(*link) == start && chunk_end(*link) == end) {
                MalChunk *chunk = *link;
                *link = chunk->next;
                pool->total_alloc -= static_cast<long>(chunk->size - kChunkHeader);
                add_free_chunk(chunk);
            } else {
                push_free(pool, block, block->size);
            }
        }
        block = next;
    }
    if (pool->current) {
        pool->current->next = others;
        pool->chunks = pool->current;
    } else {
        pool->chunks = others;
    }
    release_current_if_empty(pool);
}

long malloc_totals(int id)
{
    ensure_ready();
    MalPool *pool = api_pool(id);
    return pool ? pool->total_alloc - pool_free_bytes(pool) : -1;
}

void MAL_SET_COLOR(int colour) { g_next_colour = colour; }

void g_al_alloc_setmalsrc(const char *source) { g_src_override = source; }

void mal_set_system_allocator(void *(*allocate)(size_t size)) { g_system_alloc = allocate; }

void set_alloc_error_hook(void (*hook)(void)) { g_error_hook = hook; }

void set_alloc_error_hook_xmlhand(void (*hook)(void)) { g_error_hook_xml = hook; }

void mal_set_m_help_callbacks(int (*id_callback)(void), const char *(*location_callback)(void))
{
    g_help_id_cb = id_callback;
    g_help_loc_cb = location_callback;
}

void m_help_loc(const char *source, int flags)
{
    ensure_ready();
    source = take_source(source);
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd < 0)
        return;
    fd_print(fd, "%s memory report:\n", source ? source : "");
    write_report(fd, flags);
    close(fd);
}

void mal_report_error(const char *source, int fatal, const char *format, ...)
{
    ensure_ready();
    char message[2048];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(message, sizeof message, format, ap);
    va_end(ap);
    if (!source)
        source = "";
    char name[PATH_MAX];
    int fd = open_memory_log(name, sizeof name);
    if (fd >= 0) {
        fd_print(fd, "%s ERROR:%s", source, message);
        if (fatal)
            write_report(fd, 0);
        close(fd);
    }
    if (fatal) {
        std::fprintf(stderr, "%s Memory error - more information is in file \"%s\"\n", source, name);
        stop_program();
    }
}

MalPool *mal_pool_of_id(int id)
{
    ensure_ready();
    return api_pool(id);
}

MalPool *mal_base_pool_nofree(void)
{
    ensure_ready();
    return &g_base_nofree;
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

void mal_set_last_id(int id) { g_last_id = id; }
