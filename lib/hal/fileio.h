// The platform layer beneath the streams: access tests, removal, ownership and mode,
// move and copy of local files. Results are 0 or -1 with the reason in errno.
#pragma once

#include <sys/types.h>

// Access modes (as for access(2)).
enum : int { HAL_EXISTS = 0, HAL_EXEC = 1, HAL_WRITE = 2, HAL_READ = 4 };

// Ways of testing access (HAL_access_ex).
enum : int {
    HAL_COMPAT_OWN = 0,    // our own check with the effective user, group and groups
    HAL_COMPAT_SYSTEM = 2, // the system's access(2), which uses the real ids
};

int HAL_access_ex(const char *path, int mode, int compat);
int HAL_access(const char *path, int mode);
int HAL_rm(const char *path);
int HAL_rmdir(const char *path);
int HAL_chmod(const char *path, mode_t mode);
int HAL_chown(const char *path, uid_t uid, gid_t gid);
// Changes owner and group by name; an empty or absent name keeps that id.
int HAL_change_owner(const char *path, const char *user_name, const char *group_name);
// Disk details are not available on this platform: always -1 (ENOSYS).
int HAL_diskinfo(const char *path, char *device, int size, long *free_kb);

// Moves a file: rename, or copy and remove across file systems. Fails for a source
// that is missing or not writable, for two names of the same file, and when an
// existing target cannot be removed.
int HAL_mv(const char *from, const char *to);
// Copies a file in 4096-byte blocks. Two names of the same file do nothing (0, with
// errno EPERM). A failed copy removes the target.
int HAL_cp(const char *from, const char *to);

// Where the layer's few messages go (default: standard error). The runtime library
// points it at its log.
using hal_message_hook = void (*)(const char *text);
void HAL_set_message_hook(hal_message_hook hook);
