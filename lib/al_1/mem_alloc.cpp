// Thin wrappers over the memory pools: freeable, coloured blocks by memory id, and
// reservation, freeing and resetting of ids.
#include "mem_alloc.h"

void *mem_alloc(long size, int id, int colour, const char *source)
{
    return mal_allocater_c(colour, size, source, MAL_BY_ID | MAL_FREEABLE, id);
}

void mem_free(void *memory, const char *source) { mal_free_loc(memory, source); }

int mem_alloc_id(const char *name, long block_size, mal_color_callback colours)
{
    if (!name || !*name)
        return mal_reserve_id(0, block_size, colours, nullptr);
    return mal_reserve_id(0, block_size, colours, "%s", name);
}

int mem_free_id(int id) { return mal_free_id_loc(id, MAL_SRC); }

int mem_reset_id(int id) { return mal_reset_id_loc(id, MAL_SRC); }
