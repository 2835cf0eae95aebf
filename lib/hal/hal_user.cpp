// Platform layer: who the process runs as, from the password database.
#include "hal_user.h"

#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <unistd.h>
#include <vector>

// Looks up the real user id with getpwuid_r, which works in a buffer supplied by the caller, and
// copies the name out, cut to fit: size 5 turns "builder" into "buil".
int HAL_CurUserName(char *buffer, size_t size)
{
    if (buffer == nullptr || size == 0) {
        errno = EINVAL;
        return -1;
    }
    buffer[0] = '\0';
    // sysconf may give no limit (-1); then 4096 serves, and doubling on ERANGE corrects a size
    // that is too small.
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> work(hint > 0 ? static_cast<size_t>(hint) : 4096);
    struct passwd entry;
    struct passwd *found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, work.data(), work.size(), &found)) == ERANGE)
        work.resize(work.size() * 2);
    if (rc != 0 || found == nullptr || found->pw_name == nullptr) {
        errno = rc != 0 ? rc : ENOENT;
        return -1;
    }
    size_t n = std::strlen(found->pw_name);
    if (n >= size)
        n = size - 1;
    std::memcpy(buffer, found->pw_name, n);
    buffer[n] = '\0';
    return 0;
}
