// Memory pools: every dynamic allocation of the runtime and the programs on it is
// taken from a pool named by a memory id; whole pools are freed or reset at once.
#pragma once

#include <cstddef>

// Source location of an allocator call: the source file, "@" and the line. Pools
// and block headers keep the pointer, so a location must stay valid (a literal).
#define MAL_STR2_(x) #x
#define MAL_STR_(x) MAL_STR2_(x)
#define MAL_SRC __FILE__ "@" MAL_STR_(__LINE__)

// Allocation flags (combined with OR); the pool is chosen by the first of
// 0x1, 0x2, 0x4, 0x8 that is set.
enum : int {
    MAL_BASE_NOFREE = 0x1,  // "base (without free)"
    MAL_BASE_FREE = 0x2,    // "base (with free)"
    MAL_BY_ID = 0x4,        // the pool of the given id (0 and 1: "base (with free)")
    MAL_BY_POOL = 0x8,      // the pool record passed as extra argument
    MAL_FREEABLE = 0x10,    // block with a header, can be freed on its own
    MAL_ZERO = 0x20,        // fill with zero bytes
};

// The two base pools that always exist.
enum : int { MAL_ID_BASE_NOFREE = 0, MAL_ID_BASE_FREE = 1 };

struct MalPool;

// Colour callback of a pool: the name of a colour, and with count given the
// number of colours of the pool.
using mal_color_callback = const char *(*)(int colour, int *count);

int mal_reserve_id(int id, long block_size, mal_color_callback colours, const char *name_format, ...)
    __attribute__((format(printf, 4, 5)));
int mal_change_block_size_of_id(int id, long block_size);
int mal_id_is_in_use(int id);

void *mal_allocater(long size, const char *source, int flags, int id, ...);
void *mal_allocater_c(int colour, long size, const char *source, int flags, int id, ...);
void *mal_memsave(const void *data, long length, int flags, int id, const char *source);
void *mal_memsave_c(int colour, const void *data, long length, int flags, int id, const char *source);
// A copy of a text in the pool of flags 0x1, 0x2 or 0x4; empty texts share one
// empty string unless a freeable block outside "base (without free)" is asked
// for; without a pool a non-empty text gives none.
char *mal_strsave(const char *text, int flags, int id, const char *source);
char *mal_strsave_c(int colour, const char *text, int flags, int id, const char *source);
void *mal_realloc(void *memory, long size, const char *source);
void mal_free_loc(void *memory, const char *source);
// Free or empty a whole pool: 0, or -1 for an unknown id and for the base pools
// (ids 0 and 1), which hold the records, names and colours of all the others.
int mal_free_id_loc(int id, const char *source);
int mal_reset_id_loc(int id, const char *source);
void mal_collect_garbage(MalPool *pool);
long malloc_totals(int id);

// The colour of the next allocation (back to 0 after it).
void MAL_SET_COLOR(int colour);
// Replaces the caller's source location for the next allocator call only.
void g_al_alloc_setmalsrc(const char *source);

// Replaces the system source of chunks.
void mal_set_system_allocator(void *(*allocate)(size_t size));
// Called once when memory runs low.
void set_alloc_error_hook(void (*hook)(void));
void set_alloc_error_hook_xmlhand(void (*hook)(void));
// Naming of pools whose name begins "xml:": "xml:proc %d:loc %s".
void mal_set_m_help_callbacks(int (*id_callback)(void), const char *(*location_callback)(void));

// Writes a report of all pools, colours and chunks to the memory log file
// "m_help.<pid>.mlog"; with MAL_HELP_BLOCKS in flags every freeable block in use
// is listed too (with its source locations when M_ENTRY_ADD_LOC is set).
enum : int { MAL_HELP_BLOCKS = 0x1 };
void m_help_loc(const char *source, int flags);

// Writes "<source> ERROR:<message>" to the memory log file; a fatal error adds the
// pool report, names the file on standard error and stops the program.
void mal_report_error(const char *source, int fatal, const char *format, ...)
    __attribute__((format(printf, 3, 4)));

// Statistics of one colour of a pool.
struct MalColorStats {
    long freeable_bytes;     // bytes of freeable blocks in use, headers included
    long nonfreeable_bytes;  // bytes of non-freeable memory and packed strings
    long peak;               // the peak of the two together
    long nonfreeable_count;  // number of non-freeable allocations
    long resizes;            // resizes that moved a block
    long freeable_blocks;    // freeable blocks in use
};

// The pool record of an id (0 and 1: "base (with free)"), none for an unknown id;
// the record of "base (without free)", which ids do not reach.
MalPool *mal_pool_of_id(int id);
MalPool *mal_base_pool_nofree(void);

// What a pool record holds, for reports and checks.
struct MalPoolInfo {
    int id;
    long block_size;
    long allocated;      // space of the pool's chunks
    long free;           // of that, free (malloc_totals is allocated minus free)
    int colours;         // number of colours
    const char *name;
    const char *source;  // where the pool was reserved
};
int mal_pool_info(const MalPool *pool, MalPoolInfo *info);
// The name of a colour of a pool ("<<illegal color>>" outside 0 to 15 or when the
// pool's callback has none), and its statistics (0, or -1 for a colour outside
// the pool's range).
const char *mal_color_name(const MalPool *pool, int colour);
int mal_color_stats(const MalPool *pool, int colour, MalColorStats *stats);
// The number after which the next new id is sought (2 to 268435454 in use).
void mal_set_last_id(int id);

#define mal_free(m) mal_free_loc((m), MAL_SRC)
#define mal_free_id(id) mal_free_id_loc((id), MAL_SRC)
#define mal_reset_id(id) mal_reset_id_loc((id), MAL_SRC)
