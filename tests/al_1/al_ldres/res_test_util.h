// Helpers of the resource tests: capturing the log messages that the resource
// layer writes, and running code that changes process-wide state in a child.
#pragma once

#include "al_log.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace res_test {

// Collects the text of every log message while it exists; nothing reaches the
// console meanwhile.
class LogCapture {
public:
    LogCapture()
    {
        texts().clear();
        old_dest_ = log_set_dest(0);
        log_set_log_hook([](const char *, const char *text, int) { texts().push_back(text); });
    }
    ~LogCapture()
    {
        log_set_log_hook(nullptr);
        log_set_dest(old_dest_);
    }
    const std::vector<std::string> &messages() const { return texts(); }
    std::string all() const
    {
        std::string s;
        for (const auto &t : texts())
            s += t + "\n";
        return s;
    }

private:
    static std::vector<std::string> &texts()
    {
        static std::vector<std::string> v;
        return v;
    }
    int old_dest_;
};

// Runs fn in a forked child (for process-wide registrations that cannot be
// undone) and returns what it wrote to its result pipe, or "<status N>" when it
// did not exit with 0.
inline std::string in_child(const std::function<std::string()> &fn)
{
    int fds[2];
    if (pipe(fds) != 0)
        return "<pipe failed>";
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        std::string out = fn();
        ssize_t off = 0;
        while (off < static_cast<ssize_t>(out.size())) {
            ssize_t w = write(fds[1], out.data() + off, out.size() - off);
            if (w <= 0)
                break;
            off += w;
        }
        _exit(0);
    }
    close(fds[1]);
    std::string result;
    char buf[4096];
    ssize_t n;
    while ((n = read(fds[0], buf, sizeof buf)) > 0)
        result.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<status " + std::to_string(status) + ">";
    return result;
}

} // namespace res_test
