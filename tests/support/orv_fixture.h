// Test fixture: a temporary installation root made by scripts/mkorv, and a runner
// that starts programs of the build in it and captures everything they produce.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace dbadm_test {

namespace fs = std::filesystem;

// Where the build and the sources are, as compiled into the test programs.
fs::path source_dir();
fs::path build_dir();
fs::path dbadm_binary();

struct RunResult {
    int status = -1;          // exit status, or 128 + signal number
    std::string out;          // standard output
    std::string err;          // standard error
};

// Environment changes for a run: a value sets the variable, nullopt removes it.
using EnvChanges = std::map<std::string, std::optional<std::string>>;

// The current environment changed by changes, as NAME=value strings.
std::vector<std::string> environment_with(const EnvChanges &changes);
// The strings as an execve-style array, ended by a null pointer (they must outlive it).
std::vector<char *> c_strings(std::vector<std::string> &strings);

// In a child process: replaces it with the program, started as an installer would
// start it whatever the test runner ignores or blocks (TERM, INT and HUP at their
// defaults, no signal blocked), in cwd when one is given. Returns only on failure,
// the child's exit status then: 126 when cwd cannot be entered, else 127.
int exec_program(char *const *argv, char *const *envp, const fs::path &cwd);

// Runs a program with arguments (argv[0] is the program path unless given),
// the current environment changed by env, stdin_data on standard input.
RunResult run_program(const fs::path &program, const std::vector<std::string> &args,
                      const EnvChanges &env = {}, const std::string &stdin_data = {},
                      const fs::path &cwd = {});

std::string read_file(const fs::path &path);
void write_file(const fs::path &path, const std::string &content);

// Compares text with a golden file below tests/; with UPDATE_GOLDEN=1 in the
// environment the golden file is rewritten instead.
void expect_golden(const std::string &actual, const std::string &golden_relative_path);

// A fresh temporary directory for a test, removed again when the object goes away.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const fs::path &path() const { return path_; }

private:
    fs::path path_;
};

// A temporary directory with an installation root "orv" in it and a working
// directory "work" beside it (documents live there, outside the root).
class OrvFixture : public ::testing::Test {
protected:
    void SetUp() override;

    const fs::path &root() const { return root_; }
    const fs::path &work() const { return work_; }

    // Runs dbadm with ORV set to the root and the working directory as cwd.
    RunResult run_dbadm(const std::vector<std::string> &args, const EnvChanges &env = {},
                        const std::string &stdin_data = {});
    // Runs any program with ORV set to the root.
    RunResult run_in_root(const fs::path &program, const std::vector<std::string> &args,
                          const EnvChanges &env = {}, const std::string &stdin_data = {});

private:
    std::unique_ptr<TempDir> tmp_;
    fs::path root_;
    fs::path work_;
};

} // namespace dbadm_test
