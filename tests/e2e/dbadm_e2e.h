// Helpers of the dbadm end-to-end tests: a document made by create mode and filled
// in the way the installer fills it, and searches through everything a run leaves.
#pragma once

#include "orv_fixture.h"

#include <string>
#include <sys/types.h>
#include <vector>

namespace dbadm_test {

// Text edits on a document in the layout dbadm writes (one attribute per line).
class Document {
public:
    explicit Document(std::string text) : text_(std::move(text)) {}
    const std::string &text() const { return text_; }

    // An attribute of the root element.
    Document &root(const std::string &attr, const std::string &value);
    // An attribute of the parameter (or option set) whose NAME is name.
    Document &param(const std::string &name, const std::string &attr, const std::string &value);
    // Configuration parameters as connection validation declares them.
    Document &config(const std::string &name, const std::string &value);
    // The attributes of the ACTION element, in order.
    Document &actions(const std::vector<std::string> &names);
    // Replaces the first occurrence of a piece of text.
    Document &replace(const std::string &from, const std::string &to);

private:
    void set_attr_in(size_t element_start, const std::string &attr, const std::string &value);
    std::string text_;
};

// The value of an attribute of the element whose NAME is name ("" for the root);
// empty when absent.
std::string attr_of(const std::string &doc, const std::string &name, const std::string &attr);

// A program running in the background, standard output and error going to a file.
class BackgroundRun {
public:
    BackgroundRun(const fs::path &program, const std::vector<std::string> &args, const EnvChanges &env,
                  const fs::path &cwd, fs::path output);
    ~BackgroundRun();
    BackgroundRun(const BackgroundRun &) = delete;
    BackgroundRun &operator=(const BackgroundRun &) = delete;
    // Waits for the end: the exit status, or 128 + signal number.
    int wait();
    // Sends the signal to the program (nothing once it has been waited for).
    void signal(int sig);
    // Whether the program is still running (it has not ended, or not been waited for).
    bool running();
    std::string output() const { return read_file(output_); }

private:
    pid_t pid_ = -1;
    int status_ = -1;
    fs::path output_;
};

// An exclusive lock (flock) that the test holds on a file or directory, as dbadm takes
// it on the directory of a document it works on.
class HeldLock {
public:
    explicit HeldLock(const fs::path &path);
    ~HeldLock() { release(); }
    HeldLock(const HeldLock &) = delete;
    HeldLock &operator=(const HeldLock &) = delete;
    void release();
    // Waits until `count` processes are blocked on the lock; false after 30 seconds.
    bool wait_for_waiters(int count) const;

private:
    int fd_ = -1;
    ino_t inode_ = 0;
};

// The names in a directory, sorted.
std::vector<std::string> names_in(const fs::path &dir);

class DbadmTest : public OrvFixture {
protected:
    void SetUp() override;

    fs::path doc() const { return work() / "doc.xml"; }
    // Runs create mode into doc.xml (with an environment name when given).
    RunResult create(const std::string &environment = {});
    // The password's encrypted form for this installation, made by orvcrypt.
    std::string encrypt(const std::string &password);
    // A document from create mode, filled in: current option set, root ORV, accounts
    // with encrypted passwords, database and tablespace choices, the given actions.
    Document filled(const std::vector<std::string> &actions);
    // Writes the document to doc.xml and runs execute mode on it.
    RunResult execute(const Document &d, const EnvChanges &env = {});

    // Every file below the temporary directory (root and working directory).
    std::vector<fs::path> all_files() const;

    // Runs execute mode on a document as the user nobody (uid and gid 65534), who may
    // read the installation; the document's discovery mark is taken out, so that the
    // run needs no password (the key file is the installation owner's alone).
    RunResult execute_as_nobody(const fs::path &document);
    static Document without_discovery_mark(Document d);
    // Starts dbadm with the arguments in the background, in the working directory.
    std::unique_ptr<BackgroundRun> start_dbadm(const std::vector<std::string> &args, const EnvChanges &env = {});
    // The environment that preloads the fault library for fsync (see fault/fault_fsync.c).
    static EnvChanges fsync_fault(const std::string &fault, const std::string &match);

    static constexpr const char *kDbaPassword = "Dba-Pa55word!";
    static constexpr const char *kGroupPassword = "Gr0up.Secret";
    static constexpr const char *kUserPassword = "Inst&User<Pass>";
};

} // namespace dbadm_test
