// The platform layer beneath the streams (see fileio.h).
#include "fileio.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Tests access to local files and removes, re-owns, copies and moves them, mostly by thin calls to
// the system. The access test works from stat and the effective ids unless the caller asks for
// access(2). Moving builds on the rest: it tests the source, falls back on the copy when rename
// cannot cross file systems, and deletes the source last. The only shared state is the message
// hook.
void message_to_stderr(const char *text)
{
    std::fprintf(stderr, "%s\n", text);
}

// Called without a test for null, which HAL_set_message_hook keeps out by restoring the default.
hal_message_hook g_message = message_to_stderr;

// Whether the effective group or one of the supplementary groups is gid.
bool in_group(gid_t gid)
{
    if (gid == getegid())
        return true;
    int n = getgroups(0, nullptr);
    if (n <= 0)
        return false;
    std::vector<gid_t> groups(static_cast<size_t>(n));
    n = getgroups(n, groups.data());
    for (int i = 0; i < n; ++i)
        if (groups[static_cast<size_t>(i)] == gid)
            return true;
    return false;
}

// One permission class decides: an owner is judged by the owner bits even if the group bits grant
// more. With mode 0640, a group member gets (0640 >> 3) & 7 = 4, so reading passes and writing (2)
// gives EACCES. Mode 0 or effective user 0 needs only a successful stat.
int own_access(const char *path, int mode)
{
    struct stat st;
    if (stat(path, &st) != 0)
        return -1;
    mode &= HAL_READ | HAL_WRITE | HAL_EXEC;
    if (mode == 0 || geteuid() == 0)
        return 0;
    unsigned shift = 0; // other
    if (st.st_uid == geteuid())
        shift = 6;
    else if (in_group(st.st_gid))
        shift = 3;
    unsigned granted = (static_cast<unsigned>(st.st_mode) >> shift) & 7u;
    if ((granted & static_cast<unsigned>(mode)) != static_cast<unsigned>(mode)) {
        errno = EACCES;
        return -1;
    }
    return 0;
}

// Device and inode also match for hard links and for a symbolic link and its target. A name that
// cannot be examined counts as different.
bool same_file(const char *a, const char *b)
{
    if (std::strcmp(a, b) == 0)
        return true;
    struct stat sa, sb;
    return stat(a, &sa) == 0 && stat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        ssize_t n = write(fd, data, length);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may accept fewer bytes than offered; the loop goes on with the rest.
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

} // namespace

void HAL_set_message_hook(hal_message_hook hook)
{
    g_message = hook ? hook : message_to_stderr;
}

int HAL_access_ex(const char *path, int mode, int compat)
{
    if (!path) {
        errno = EINVAL;
        return -1;
    }
    switch (compat) {
    case HAL_COMPAT_SYSTEM:
        return access(path, mode);
    case HAL_COMPAT_OWN:
        return own_access(path, mode);
    default:
        g_message("No valid HAL compat flag specified.");
        errno = EINVAL;
        return -1;
    }
}

int HAL_access(const char *path, int mode)
{
    return HAL_access_ex(path, mode, HAL_COMPAT_OWN);
}

int HAL_rm(const char *path)
{
    return std::remove(path);
}

int HAL_rmdir(const char *path)
{
    return rmdir(path);
}

int HAL_chmod(const char *path, mode_t mode)
{
    // Drops the file type bits, so a full st_mode such as 0100644 becomes 0644.
    return chmod(path, mode & 07777);
}

int HAL_chown(const char *path, uid_t uid, gid_t gid)
{
    return chown(path, uid, gid);
}

int HAL_change_owner(const char *path, const char *user_name, const char *group_name)
{
    // The id -1 tells chown to leave that id alone. Both names are resolved before the one chown,
    // so an unknown group leaves the owner unchanged too.
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    if (user_name && *user_name) {
        // A null result with errno still 0 means the name is unknown, which becomes EINVAL; a real
        // lookup error is kept.
        errno = 0;
        struct passwd *pw = getpwnam(user_name);
        if (!pw) {
            if (errno == 0)
                errno = EINVAL;
            return -1;
        }
        uid = pw->pw_uid;
    }
    if (group_name && *group_name) {
        errno = 0;
        struct group *gr = getgrnam(group_name);
        if (!gr) {
            if (errno == 0)
                errno = EINVAL;
            return -1;
        }
        gid = gr->gr_gid;
    }
    return chown(path, uid, gid);
}

int HAL_diskinfo(const char *, char *, int, long *)
{
    errno = ENOSYS;
    return -1;
}

int HAL_cp(const char *from, const char *to)
{
    // Must come before the target is opened: O_TRUNC would empty the source through its other
    // name.
    if (same_file(from, to)) {
        errno = EPERM;
        return 0;
    }
    int in = open(from, O_RDONLY | O_CLOEXEC);
    if (in < 0)
        return -1;
    int out = open(to, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out < 0) {
        int e = errno;
        close(in);
        errno = e;
        return -1;
    }
    char block[4096];
    bool ok = true;
    for (;;) {
        ssize_t n = read(in, block, sizeof block);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        if (!write_all(out, block, static_cast<size_t>(n))) {
            ok = false;
            break;
        }
    }
    int e = errno;
    close(in);
    // A delayed write error may surface only at close; it is reported only if nothing failed
    // earlier.
    if (close(out) != 0 && ok) {
        ok = false;
        e = errno;
    }
    if (!ok) {
        unlink(to);
        errno = e;
        return -1;
    }
    return 0;
}

int HAL_mv(const char *from, const char *to)
{
    if (HAL_access(from, HAL_WRITE) != 0)
        return -1;
    // Must precede the removal below, which could otherwise delete the source itself.
    if (same_file(from, to)) {
        errno = EINVAL;
        return -1;
    }
    if (access(to, F_OK) == 0 && std::remove(to) != 0)
        return -1;
    if (rename(from, to) == 0)
        return 0;
    if (errno != EXDEV)
        return -1;
    // Another file system: copy, keep the permission bits, then remove the source.
    struct stat st;
    if (stat(from, &st) != 0)
        return -1;
    if (HAL_cp(from, to) != 0)
        return -1;
    // If either step fails, the copy is removed and the source is still there.
    if (chmod(to, st.st_mode & 07777) != 0 || std::remove(from) != 0) {
        int e = errno;
        unlink(to);
        errno = e;
        return -1;
    }
    return 0;
}
