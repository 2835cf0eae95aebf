/* A preload library of the end-to-end tests: makes fsync of regular files fail, or
 * sends the process a signal from inside it, while a file is being replaced.
 *
 *   DBADM_FAULT_FSYNC=eio        fsync fails with EIO
 *   DBADM_FAULT_FSYNC=signal:N   the process gets signal N, then fsync goes on
 *   DBADM_FAULT_FSYNC_MATCH=TEXT only for files whose path contains TEXT
 */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int applies(int fd)
{
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return 0;
    const char *match = getenv("DBADM_FAULT_FSYNC_MATCH");
    if (!match || !*match)
        return 1;
    char link[64], path[4096];
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    ssize_t n = readlink(link, path, sizeof path - 1);
    if (n < 0)
        return 0;
    path[n] = '\0';
    return strstr(path, match) != NULL;
}

int fsync(int fd)
{
    static int (*real_fsync)(int);
    if (!real_fsync)
        real_fsync = (int (*)(int))dlsym(RTLD_NEXT, "fsync");
    const char *fault = getenv("DBADM_FAULT_FSYNC");
    if (fault && applies(fd)) {
        if (strcmp(fault, "eio") == 0) {
            errno = EIO;
            return -1;
        }
        if (strncmp(fault, "signal:", 7) == 0)
            kill(getpid(), atoi(fault + 7));
    }
    return real_fsync(fd);
}
