// Forked children and environment guards for tests (see child_process.h).
#include "child_process.h"

#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbadm_test {

// Runs test code in a forked copy of the process and folds the wait status into one int, so that a
// crash or a change of user stays out of the test runner.
int run_in_child(const std::function<int()> &body)
{
    // Flushed before the fork, since output still buffered here would be copied and written by
    // both processes.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid == 0) {
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    return 128 + WTERMSIG(status);
}

int run_as_nobody(const std::function<int()> &body)
{
    return run_in_child([&] {
        // Groups and gid change before the uid, because after setuid the process lacks the right
        // to change them.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 125;
        return body();
    });
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : name_(name)
{
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (old)
        old_ = old;
    if (value)
        setenv(name, value, 1);
    else
        unsetenv(name);
}

ScopedEnv::~ScopedEnv()
{
    if (had_)
        setenv(name_.c_str(), old_.c_str(), 1);
    else
        unsetenv(name_.c_str());
}

} // namespace dbadm_test
