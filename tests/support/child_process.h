// Running a piece of a test in a forked child: for fatal paths, for locks held by
// another process, and for checks that need an unprivileged user.
#pragma once

#include <functional>
#include <string>

namespace dbadm_test {

// Runs body in a forked child and returns its exit status (128 + signal number when
// it was killed). The child exits with what body returns.
int run_in_child(const std::function<int()> &body);

// As run_in_child, but the child first becomes the unprivileged user "nobody"
// (uid and gid 65534), so that file permissions apply to it.
int run_as_nobody(const std::function<int()> &body);

// Sets or removes an environment variable for the life of the object.
class ScopedEnv {
public:
    ScopedEnv(const char *name, const char *value);
    ~ScopedEnv();
    ScopedEnv(const ScopedEnv &) = delete;
    ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
    std::string name_;
    std::string old_;
    bool had_;
};

} // namespace dbadm_test
