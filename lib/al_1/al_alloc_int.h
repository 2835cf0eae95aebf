// Inside the memory pools: the block and chunk layout, the pool record and the two
// process-wide records that the three pieces share, and the small steps of the
// fast paths, inline so that each piece compiles them into its own code.
//
// The pieces, bottom up:
//   al_alloc_pool.cpp  the table of pools and the chunks: initialisation, the two
//                      base pools, lookup by id, the process-wide list of free
//                      chunks, memory from the system, queries and setters.
//   al_alloc.cpp       what is carved from a pool: non-freeable memory, packed
//                      strings, freeable blocks and their free lists, garbage
//                      collection, and reserving, freeing and resetting ids (pool
//                      records live in the base pools). All hot paths are there.
//   al_alloc_log.cpp   the memory log and the report, the one piece that uses the
//                      log, the installation variables and the trace mask.
// A lower piece reaches a higher one only through the entries of the memory log
// declared below (running out of memory, the id range exhausted, the trace after
// a reset) and mal_report_error for misuse.
#pragma once

#include "al_alloc.h"

#include <array>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <unistd.h>

#define MAL_HOT [[gnu::always_inline]] inline
#define MAL_COLD [[gnu::noinline, gnu::cold]]
// The hot entry points sit together in the hot text, each on a cache line: their
// few steps then run the same wherever the linker places the rest.
#define MAL_ENTRY [[gnu::hot, gnu::aligned(64)]]
// Shared between the pieces only: direct access, even in position-independent code.
#define MAL_SHARED __attribute__((visibility("hidden")))

namespace mal {

// ---- Block header -------------------------------------------------------------
//
// A freeable block, in use or free, starts with this header:
//   offset  0  word       memory id in bits 0-27, colour in bits 28-31;
//                         all id bits set (kFreedMark) marks a free block
//   offset  4  size       bytes of the block, header included, a multiple of 8
//   offset  8  next       used list of the pool, or a free list
//   offset 16  prev
//   offset 24  alloc_loc  where it was allocated  } only with M_ENTRY_ADD_LOC:
//   offset 32  free_loc   where it was freed      } a header of 40, not 24 bytes
// The caller's memory follows the header; chunks and sizes are multiples of 8, so
// it is 8-aligned.
struct MalBlock {
    uint32_t word;
    uint32_t size;
    MalBlock *next;
    MalBlock *prev;
    const char *alloc_loc;
    const char *free_loc;
};

constexpr int kIdBits = 28;
constexpr uint32_t kIdMask = (uint32_t{1} << kIdBits) - 1;
constexpr uint32_t kFreedMark = kIdMask;  // the id word of a freed block
constexpr int kFirstId = 2;
constexpr int kLastId = 0xFFFFFFE;
constexpr int kMaxColours = 1 << (32 - kIdBits);
constexpr size_t kPlainHeader = offsetof(MalBlock, alloc_loc);
constexpr size_t kLocHeader = sizeof(MalBlock);
constexpr size_t kMaxBlock = 0xFFFFFFF8;  // block sizes are 32 bits in a header

constexpr uint32_t pack_word(int id, int colour)
{
    return static_cast<uint32_t>(id) | static_cast<uint32_t>(colour) << kIdBits;
}
constexpr int word_id(uint32_t word) { return static_cast<int>(word & kIdMask); }
constexpr int word_colour(uint32_t word) { return static_cast<int>(word >> kIdBits); }

static_assert(offsetof(MalBlock, word) == 0 && offsetof(MalBlock, size) == 4);
static_assert(offsetof(MalBlock, next) == 8 && offsetof(MalBlock, prev) == 16);
static_assert(offsetof(MalBlock, alloc_loc) == 24 && offsetof(MalBlock, free_loc) == 32);
static_assert(kPlainHeader == 24 && kLocHeader == 40, "header sizes the memory report and the callers assume");
static_assert(kPlainHeader % 8 == 0 && kLocHeader % 8 == 0, "memory after a header stays 8-aligned");
static_assert(kMaxColours == 16 && kIdMask == 0xFFFFFFF, "a 28-bit id and a 4-bit colour fill the word");
static_assert(static_cast<uint32_t>(kLastId) < kFreedMark, "no id looks like a freed block");
static_assert(word_id(pack_word(kLastId, kMaxColours - 1)) == kLastId &&
                  word_colour(pack_word(kLastId, kMaxColours - 1)) == kMaxColours - 1,
              "id and colour come back out of the word unchanged");
static_assert(kMaxBlock % 8 == 0 && kMaxBlock <= UINT32_MAX);

// ---- Chunks -------------------------------------------------------------------
//
// Memory taken from the system comes in chunks, each with this header; size
// includes the header. A pool's chunks form a list, its current chunk first.
struct MalChunk {
    size_t size;
    MalChunk *next;
};
constexpr size_t kChunkHeader = sizeof(MalChunk);
static_assert(kChunkHeader == 16 && kChunkHeader % 8 == 0, "the data of a chunk is 8-aligned");

constexpr long kKilo = 1024;
constexpr long kBaseBlockSize = 32768;
constexpr size_t kNearFit = 16;                // a free block this much too large is taken at once
constexpr size_t kMaxPiece = size_t{1} << 31;  // most a free block is made of at once
static_assert(kMaxPiece <= kMaxBlock);
constexpr const char *kIllegalColour = "<<illegal color>>";

// ---- Free lists ---------------------------------------------------------------
//
// Each pool keeps its free blocks on four lists by size (header included): under
// 48, 48 to 63, 64 to 79, 80 and more bytes, so that every block of a later list
// is larger than every block of an earlier one. The lists are doubly linked and
// unsorted; their blocks carry kFreedMark and their bytes add up to
// free_list_bytes. Garbage collection sorts and merges them.
constexpr size_t kFreeLists = 4;
inline int size_class(size_t size) { return size < 48 ? 0 : size < 64 ? 1 : size < 80 ? 2 : 3; }
static_assert(kPlainHeader < 48, "the smallest block belongs to the first list");

}  // namespace mal

// A pool. Its free space is the current space (chunk_pos to chunk_end in the
// current chunk), the rest of its string area and its free lists; everything else
// of its chunks is in use.
struct MalPool {
    int id;            // -1 while the record waits for reuse
    char *chunk_end;   // the space left in the current chunk ends here
    char *chunk_pos;   // and begins here
    char *str_pos;     // string area for packed strings
    long str_free;
    mal::MalBlock *used;                                   // freeable blocks in use
    std::array<mal::MalBlock *, mal::kFreeLists> free_list;
    mal::MalChunk *chunks;  // the current chunk, when there is one, first
    mal::MalChunk *current;
    long block_size;
    long total_alloc;      // space of all chunks
    long free_list_bytes;  // bytes on the free lists
    const char *name;
    const char *source;
    mal_color_callback colours;
    int ncolours;
    MalColorStats *stats;  // ncolours entries
    MalPool *hash_next;    // in the table, or in the list of records for reuse
};

namespace mal {

// ---- The table of pools and the chunks (al_alloc_pool.cpp) --------------------

struct Pools {
    // What the fast paths read, together at the front.
    MalPool *last_pool = nullptr;  // the pool found last
    bool ready = false;
    // Fixed at initialisation, never changed: every header of every pool has this size.
    bool with_loc = false;
    size_t header = kPlainHeader;

    MalPool base_nofree{};
    MalPool base_free{};
    MalColorStats nofree_stats[kMaxColours]{};
    MalColorStats free_stats[kMaxColours]{};
    std::array<MalPool *, 256> hash{};  // by the low byte of the id
    MalPool *free_records = nullptr;    // records of freed ids, for reuse
    int last_id = kFirstId - 1;         // the next new id is sought after this one
    int (*help_id_cb)(void) = nullptr;
    const char *(*help_loc_cb)(void) = nullptr;

    MalChunk *free_chunks = nullptr;  // address order, adjacent chunks merged
    // The private program break: address space taken from the system in regions,
    // handed out in ascending order so that consecutive chunks follow each other.
    char *brk_pos = nullptr;
    char *brk_end = nullptr;
    bool first_time = true;
    void *last_sys = nullptr;
    void *last_address = nullptr;
    void *(*system_alloc)(size_t) = nullptr;
    void (*error_hook)(void) = nullptr;
    void (*error_hook_xml)(void) = nullptr;
    bool hooks_called = false;
};
extern Pools pools MAL_SHARED;

MAL_COLD void init_pools() MAL_SHARED;
MAL_COLD MalPool *find_pool_in_table(int id) MAL_SHARED;
void hash_insert(MalPool *pool) MAL_SHARED;
void hash_remove(MalPool *pool) MAL_SHARED;
int next_free_id() MAL_SHARED;
const char *colour_name(const MalPool *pool, int colour) MAL_SHARED;
void add_free_chunk(MalChunk *chunk) MAL_SHARED;
MalChunk *take_free_chunk(size_t size) MAL_SHARED;
size_t take_free_chunk_at(char *start, size_t least, size_t want) MAL_SHARED;
MalChunk *system_chunk(size_t size) MAL_SHARED;
void release_chunks(MalPool *pool) MAL_SHARED;

// ---- The allocator interface (al_alloc.cpp) -----------------------------------

struct Calls {
    const char *source = nullptr;  // replaces the caller's location in the next call
    int colour = 0;                // colour of the next allocation
    // Set while the next call is told something (a colour, a location) or while every
    // block records its locations: the fast paths then leave the call to the others.
    bool pending = false;
    char empty[1] = "";            // the one copy of every empty text not in a block
};
extern Calls calls MAL_SHARED;

inline void note_pending()
{
    calls.pending = calls.colour != 0 || calls.source != nullptr || pools.with_loc;
}

// ---- The memory log (al_alloc_log.cpp) ----------------------------------------

// Ends the program after a report to standard error and the memory log.
[[noreturn]] MAL_COLD void out_of_memory(size_t size, int error, void *returned) MAL_SHARED;
// The message of an exhausted id range; the report after resetting an id when the
// trace mask asks for it.
MAL_COLD void log_ids_exhausted() MAL_SHARED;
void log_after_reset(int id) MAL_SHARED;

// ---- Small steps --------------------------------------------------------------

[[noreturn]] inline void stop_program()
{
    std::fflush(nullptr);
    _exit(1);
}

inline uintptr_t addr(const void *p) { return reinterpret_cast<uintptr_t>(p); }
inline char *chunk_data(MalChunk *chunk) { return reinterpret_cast<char *>(chunk) + kChunkHeader; }
inline char *chunk_end(MalChunk *chunk) { return reinterpret_cast<char *>(chunk) + chunk->size; }
inline MalBlock *header_of(void *memory)
{
    return reinterpret_cast<MalBlock *>(static_cast<char *>(memory) - pools.header);
}
inline char *memory_of(MalBlock *block) { return reinterpret_cast<char *>(block) + pools.header; }

MAL_HOT size_t space_left(const MalPool *pool) { return static_cast<size_t>(pool->chunk_end - pool->chunk_pos); }
inline long pool_free_bytes(const MalPool *pool)
{
    return static_cast<long>(space_left(pool)) + pool->str_free + pool->free_list_bytes;
}

inline void ensure_ready()
{
    if (!pools.ready) [[unlikely]]
        init_pools();
}

inline const char *take_source(const char *source)
{
    const char *over = calls.source;
    if (over) [[unlikely]] {
        calls.source = nullptr;
        note_pending();
        return over;
    }
    return source;
}

// The pool of an id as block headers carry it (0 is "base (without free)").
MAL_HOT MalPool *find_pool(int id)
{
    MalPool *pool = pools.last_pool;
    if (pool && pool->id == id) [[likely]]
        return pool;
    return find_pool_in_table(id);
}

// The pool of an id given to an interface function: 0 and 1 are "base (with free)".
MAL_HOT MalPool *api_pool(int id)
{
    if (id == MAL_ID_BASE_NOFREE || id == MAL_ID_BASE_FREE)
        return &pools.base_free;
    if (id < kFirstId || id > kLastId)
        return nullptr;
    return find_pool(id);
}

// Block size of a pool: a multiple of 1024, at least 1024; false when too large.
inline bool round_block_size(long size, long *result)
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

// Bytes in use only go up by allocating, so their peak needs a look only before
// they go down, and when it is asked for.
MAL_HOT void note_peak(MalColorStats &st)
{
    long now = st.freeable_bytes + st.nonfreeable_bytes;
    if (now > st.peak)
        st.peak = now;
}

}  // namespace mal
