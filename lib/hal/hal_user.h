// Platform layer: who the process runs as.
#pragma once

#include <cstddef>

// Login name of the real user id, at most size-1 characters; 0, or -1 with errno
// set when the user id has no name (the buffer is then empty).
int HAL_CurUserName(char *buffer, size_t size);
