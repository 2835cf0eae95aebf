// Thin wrappers over the memory pools for freeable, coloured allocations by id.
#pragma once

#include "al_alloc.h"

void *mem_alloc(long size, int id, int colour, const char *source);
void mem_free(void *memory, const char *source);
int mem_alloc_id(const char *name, long block_size, mal_color_callback colours);
int mem_free_id(int id);
int mem_reset_id(int id);
