// Running a piece of a test in a forked child: for fatal paths, for locks held by
// another process, for several processes at once, and for checks that need an
// unprivileged user; and guarding environment variables for the life of an object.
#pragma once

#include <functional>
#include <string>
#include <sys/types.h>

namespace dbadm_test {

// Starts body in a forked child, which exits with what body returns (output of
// either process's standard streams is flushed first, so none is written twice).
// The child's process id, or -1 when no child could be started. Every other
// launcher below is built on this one.
pid_t start_child(const std::function<int()> &body);

// Waits for a child of start_child: its exit status, 128 + signal number when it
// was killed, or -1 when there is no such child.
int wait_child(pid_t pid);

// Runs body in a forked child and returns its exit status (128 + signal number when
// it was killed). The child exits with what body returns.
int run_in_child(const std::function<int()> &body);

// Runs body in a forked child and returns the text body returned, read through a
// pipe while the child runs; "<status N>" when the child did not exit with 0.
std::string run_in_child_for_text(const std::function<std::string()> &body);

// As run_in_child, but the child first becomes the unprivileged user "nobody"
// (uid and gid 65534), so that file permissions apply to it.
int run_as_nobody(const std::function<int()> &body);

// Sets or removes (value null) an environment variable for the life of the object,
// then restores what was there. With the name alone the variable is left as it is
// now and restored at the end.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    explicit ScopedEnv(const char *name);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_;
};

} // namespace dbadm_test
