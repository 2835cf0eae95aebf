// Forked children and environment guards for tests (see child_process.h).
#include "child_process.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dbadm_test {

// Runs functions in forked children, reports how they ended as a number or text, and restores
// environment variables when a guard object ends. The runners build on start_child and wait_child,
// and each started child needs one wait to be reaped. Flushing before the fork keeps buffered
// output from being written twice, and _exit skips the exit handlers inherited from the test
// program.
pid_t start_child(const std::function<int()> &body)
{
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int rc = body();
        std::fflush(nullptr);
        _exit(rc);
    }
    return pid < 0 ? -1 : pid;
}

int wait_child(pid_t pid)
{
    if (pid < 0)
        return -1;
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    // A child killed by signal 9 gives 137, the same as one that exits with 137.
    return 128 + WTERMSIG(status);
}

int run_in_child(const std::function<int()> &body)
{
    return wait_child(start_child(body));
}

std::string run_in_child_for_text(const std::function<std::string()> &body)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    pid_t pid = start_child([&] {
        close(fds[0]);
        const std::string text = body();
        for (size_t off = 0; off < text.size();) {
            ssize_t w = write(fds[1], text.data() + off, text.size() - off);
            if (w <= 0)
                return 1;
            off += static_cast<size_t>(w);
        }
        return 0;
    });
    // While the parent holds a write end, read would never report the end of the text.
    close(fds[1]);
    // Read while the child runs: a text larger than the pipe holds would block it.
    std::string text;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0)
            text.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    const int status = wait_child(pid);
    if (status != 0)
        return "<status " + std::to_string(status) + ">";
    return text;
}

int run_as_nobody(const std::function<int()> &body)
{
    return run_in_child([&] {
        // The user id goes last: once root is given up, the group calls would be refused.
        if (getuid() == 0 && (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0))
            return 125;
        return body();
    });
}

ScopedEnv::ScopedEnv(const char *name) : name_(name)
{
    const char *old = std::getenv(name);
    had_ = old != nullptr;
    if (old)
        old_ = old;
}

ScopedEnv::ScopedEnv(const char *name, const char *value) : ScopedEnv(name)
{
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
