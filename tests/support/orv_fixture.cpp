// Test fixture: temporary installation roots and a program runner with captured output.
#include "orv_fixture.h"

#include "child_process.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <poll.h>
#include <signal.h>
#include <sstream>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// Runs programs for the tests in throwaway directories and collects their exit status and output.
// SetUp creates the temporary directory and lets a bash script fill the installation root;
// run_dbadm and run_in_root then add ORV to the caller's environment changes and go through
// run_program. That function builds argument and environment arrays, starts a child that execs the
// program, and pumps three pipes until both outputs have ended, and only then collects the status.
// The directory goes away with the fixture's TempDir, so nothing in it outlives the test.
extern char **environ;

namespace dbadm_test {

fs::path source_dir() { return DBADM_SOURCE_DIR; }
fs::path build_dir() { return DBADM_BUILD_DIR; }
fs::path dbadm_binary() { return DBADM_BINARY; }

std::string read_file(const fs::path &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void write_file(const fs::path &path, const std::string &content)
{
    if (path.has_parent_path())
        fs::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
    if (!out)
        throw std::runtime_error("cannot write " + path.string());
}

// Only the exact value "1" switches to rewriting, and then nothing is compared. A missing golden
// file ends this helper alone; the calling test goes on with a recorded failure.
void expect_golden(const std::string &actual, const std::string &golden_relative_path)
{
    fs::path golden = source_dir() / "tests" / golden_relative_path;
    const char *update = std::getenv("UPDATE_GOLDEN");
    if (update && std::string(update) == "1") {
        write_file(golden, actual);
        return;
    }
    ASSERT_TRUE(fs::exists(golden)) << "missing golden file " << golden;
    EXPECT_EQ(read_file(golden), actual) << "differs from " << golden;
}

TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp replaces the X's in place, so it needs this
    // writable string, which afterwards holds the real path.
    std::string templ = std::string(base && *base ? base : "/tmp") + "/dbadm-test-XXXXXX";
    if (!mkdtemp(templ.data()))
        throw std::runtime_error("mkdtemp: " + std::string(std::strerror(errno)));
    path_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ec;
    // Make read-only directories left by a test removable again.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec) && !it->is_symlink(ec))
            fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

std::vector<std::string> environment_with(const EnvChanges &changes)
{
    std::map<std::string, std::string> vars;
    for (char **e = environ; *e; ++e) {
        std::string kv = *e;
        // Splits at the first "=", so "A=b=c" gives name A and value "b=c". Entries without "="
        // are dropped.
        auto eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto &[name, value] : changes) {
        if (value)
            vars[name] = *value;
        else
            vars.erase(name);
    }
    std::vector<std::string> out;
    for (const auto &[name, value] : vars)
        out.push_back(name + "=" + value);
    return out;
}


// The pointers lead into the strings themselves, so the vector must be complete before this call:
// growing it or changing a string afterwards can leave them dangling.
std::vector<char *> c_strings(std::vector<std::string> &strings)
{
    std::vector<char *> out;
    for (auto &s : strings)
        out.push_back(s.data());
    out.push_back(nullptr);
    return out;
}

int exec_program(char *const *argv, char *const *envp, const fs::path &cwd)
{
    // Comes before execve, so a relative program path is resolved from cwd.
    if (!cwd.empty() && chdir(cwd.c_str()) != 0)
        return 126;
    // Ignored signals and the signal mask survive execve, so both are reset here.
    for (int sig : {SIGINT, SIGTERM, SIGHUP})
        signal(sig, SIG_DFL);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    execve(argv[0], argv, envp);
    return 127;
}

RunResult run_program(const fs::path &program, const std::vector<std::string> &args,
                      const EnvChanges &env, const std::string &stdin_data, const fs::path &cwd)
{
    int in_pipe[2], out_pipe[2], err_pipe[2];
    if (pipe(in_pipe) || pipe(out_pipe) || pipe(err_pipe))
        throw std::runtime_error("pipe failed");

    std::vector<std::string> argv_s;
    argv_s.push_back(program.string());
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char *> argv = c_strings(argv_s);
    std::vector<std::string> env_s = environment_with(env);
    std::vector<char *> envp = c_strings(env_s);

    pid_t pid = start_child([&] {
        dup2(in_pipe[0], 0);
        dup2(out_pipe[1], 1);
        dup2(err_pipe[1], 2);
        // An open copy of in_pipe[1] in the child would keep the program from ever seeing the end
        // of its own input.
        for (int fd : {in_pipe[0], in_pipe[1], out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]})
            close(fd);
        return exec_program(argv.data(), envp.data(), cwd);
    });
    if (pid < 0)
        throw std::runtime_error("fork failed");
    // The parent must give up its write ends: while it holds one, read never returns 0 and the
    // loop below does not end.
    close(in_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[1]);

    // Feed standard input and drain both outputs together, so that no pipe fills up.
    RunResult r;
    size_t written = 0;
    int in_fd = in_pipe[1];
    if (stdin_data.empty()) {
        close(in_fd);
        in_fd = -1;
    }
    // Writing to a program that has closed its input then returns an error instead of killing the
    // test process.
    signal(SIGPIPE, SIG_IGN);
    bool out_open = true, err_open = true;
    // Ends when both outputs reach their end, not when the child exits; a descendant that keeps
    // one open prolongs the run.
    while (out_open || err_open) {
        pollfd fds[3];
        int n = 0;
        if (out_open)
            fds[n++] = {out_pipe[0], POLLIN, 0};
        if (err_open)
            fds[n++] = {err_pipe[0], POLLIN, 0};
        if (in_fd >= 0)
            fds[n++] = {in_fd, POLLOUT, 0};
        if (poll(fds, n, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < n; ++i) {
            // Tests for any event, since the end of a pipe may be reported as POLLHUP without
            // POLLIN.
            if (!fds[i].revents)
                continue;
            if (fds[i].fd == in_fd) {
                ssize_t w = write(in_fd, stdin_data.data() + written, stdin_data.size() - written);
                if (w > 0)
                    written += static_cast<size_t>(w);
                // Closing after the last byte gives the program its end of input. After a write
                // error the rest of stdin_data is dropped.
                if (w < 0 || written == stdin_data.size()) {
                    close(in_fd);
                    in_fd = -1;
                }
                continue;
            }
            char buf[65536];
            ssize_t got = read(fds[i].fd, buf, sizeof buf);
            bool is_out = fds[i].fd == out_pipe[0];
            if (got > 0) {
                (is_out ? r.out : r.err).append(buf, static_cast<size_t>(got));
            } else if (got == 0 || errno != EINTR) {
                (is_out ? out_open : err_open) = false;
            }
        }
    }
    if (in_fd >= 0)
        close(in_fd);
    close(out_pipe[0]);
    close(err_pipe[0]);

    // Waiting before the outputs are drained could hang, with the child blocked on a full pipe.
    r.status = wait_child(pid);
    return r;
}

void OrvFixture::SetUp()
{
    tmp_ = std::make_unique<TempDir>();
    root_ = tmp_->path() / "orv";
    work_ = tmp_->path() / "work";
    fs::create_directories(work_);
    RunResult mk = run_program("/bin/bash", {DBADM_MKORV, root_.string()});
    // A failure here makes googletest skip the test body.
    ASSERT_EQ(mk.status, 0) << "mkorv failed: " << mk.out << mk.err;
}

RunResult OrvFixture::run_dbadm(const std::vector<std::string> &args, const EnvChanges &env,
                                const std::string &stdin_data)
{
    EnvChanges e = env;
    // try_emplace keeps an ORV entry of the caller, so {"ORV", nullopt} runs dbadm without the
    // variable.
    e.try_emplace("ORV", root_.string());
    return run_program(dbadm_binary(), args, e, stdin_data, work_);
}

RunResult OrvFixture::run_in_root(const fs::path &program, const std::vector<std::string> &args,
                                  const EnvChanges &env, const std::string &stdin_data)
{
    EnvChanges e = env;
    e.try_emplace("ORV", root_.string());
    // The program also starts in work_, so a relative path is looked up from there.
    return run_program(program, args, e, stdin_data, work_);
}

} // namespace dbadm_test
