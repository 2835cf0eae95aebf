// Memory pools: every dynamic allocation of the runtime and the programs on it is
// taken from a pool named by a memory id; whole pools are freed or reset at once.
#pragma once

#include <cstddef>

// Source location of an allocator call: the source file, "@" and the line.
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
char *mal_strsave(const char *text, int flags, int id, const char *source);
char *mal_strsave_c(int colour, const char *text, int flags, int id, const char *source);
void *mal_realloc(void *memory, long size, const char *source);
void mal_free_loc(void *memory, const char *source);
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

// Writes a report of all pools, colours and chunks to the memory log file.
void m_help_loc(const char *source, int flags);

#define mal_free(m) mal_free_loc((m), MAL_SRC)
#define mal_free_id(id) mal_free_id_loc((id), MAL_SRC)
#define mal_reset_id(id) mal_reset_id_loc((id), MAL_SRC)
