// Directory listings of the platform layer: a listing is read whole, sorted by name,
// and addressed by a small integer handle until it is closed.
#pragma once

#include <cstdint>

// Kinds of directory entries.
enum : int {
    HAL_DT_OTHER = 0,
    HAL_DT_FILE = 1,
    HAL_DT_DIR = 2,
    HAL_DT_LINK = 3,
};

// Deepest listing HAL_opentree makes.
constexpr int HAL_MAX_TREE_DEPTH = 256;

// Readdir flag: fill in size and modification time (one lstat per entry).
constexpr int HAL_READDIR_STAT = 0x1;

struct HalDirEntry {
    char name[1024]; // relative to the directory listed ("sub/file" in trees)
    int type;        // HAL_DT_*
    uint32_t size;   // with HAL_READDIR_STAT: bytes (cut to 32 bits)
    uint32_t mtime;  // with HAL_READDIR_STAT: modification time (cut to 32 bits)
};

// Opens a listing of one directory, without "." and "..". Handle >= 0, or -1.
int HAL_opendir(const char *path);
// Opens a listing of a directory and its subdirectories down to depth levels (0
// means HAL_MAX_TREE_DEPTH; more than that gives EINVAL). Symbolic links to
// directories are listed, not followed.
int HAL_opentree(const char *path, int depth);
// The next entry into *entry: 1, or 0 at the end, -1 for a bad handle (EBADF).
int HAL_readdir(int handle, int flags, HalDirEntry *entry);
int HAL_rewinddir(int handle);
int HAL_closedir(int handle);
