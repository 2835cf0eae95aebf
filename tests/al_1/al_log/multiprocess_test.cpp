// Several processes writing blocks to one log directory at once, with rotation:
// every block arrives whole, nothing of another block gets inside it, nothing is
// lost beyond the files that rotation reuses, and the lock file and the link name
// the current file.
#include "al_records.h"
#include "al_log.h"
#include "child_process.h"
#include "log_test_util.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using dbadm_test::read_file;
using dbadm_test::start_child;
using dbadm_test::wait_child;
using log_test::Block;
using log_test::LogTest;
using log_test::parse_blocks;
namespace fs = std::filesystem;

namespace {

constexpr int kProcesses = 8;

struct Written {
    int proc;
    int seq;
};

class ManyWriters : public LogTest {
protected:
    // Starts the writers together and waits for all of them.
    void run_writers(int blocks_each)
    {
        int gate[2];
        ASSERT_EQ(pipe(gate), 0);
        std::vector<pid_t> pids;
        for (int p = 0; p < kProcesses; ++p) {
            pid_t pid = start_child([&] {
                close(gate[1]);
                char c;
                (void)!read(gate[0], &c, 1);  // returns when the parent closes the gate
                for (int s = 0; s < blocks_each; ++s)
                    log_mesg(__FILE__, __LINE__, "reliability", LOG_DEST_FILE,
                             "proc %d seq %d part 1\nproc %d seq %d part 2\nproc %d seq %d part 3", p, s, p, s, p, s);
                return 0;
            });
            ASSERT_GE(pid, 0);
            pids.push_back(pid);
            writer_pids_[pid] = p;
        }
        close(gate[0]);
        close(gate[1]);
        for (pid_t pid : pids)
            EXPECT_EQ(wait_child(pid), 0);
    }

    // The blocks of one file, each checked to be one writer's block whole.
    std::vector<Written> read_blocks(const fs::path &path)
    {
        std::vector<std::string> errors;
        std::vector<Block> blocks = parse_blocks(read_file(path), errors);
        for (const auto &e : errors)
            ADD_FAILURE() << path.filename() << ": " << e;
        std::vector<Written> out;
        for (const Block &b : blocks) {
            int pid = 0, proc = -1, seq = -1;
            if (b.lines.size() != 8 || std::sscanf(b.lines[1].c_str(), "Pid %d ", &pid) != 1 ||
                std::sscanf(b.lines[5].c_str(), "Log_mesg: proc %d seq %d part 1", &proc, &seq) != 2) {
                ADD_FAILURE() << path.filename() << ": malformed block";
                continue;
            }
            char expected[3][64];
            std::snprintf(expected[0], 64, "Log_mesg: proc %d seq %d part 1", proc, seq);
            std::snprintf(expected[1], 64, "proc %d seq %d part 2", proc, seq);
            std::snprintf(expected[2], 64, "proc %d seq %d part 3", proc, seq);
            EXPECT_EQ(b.lines[5], expected[0]);
            EXPECT_EQ(b.lines[6], expected[1]);
            EXPECT_EQ(b.lines[7], expected[2]);
            EXPECT_EQ(writer_pids_[pid], proc) << "header of another process";
            out.push_back({proc, seq});
        }
        return out;
    }

    std::string current_file()
    {
        std::string lock = read_file(file("dbadm.log.lock"));
        EXPECT_EQ(lock.size(), 4u);
        return "dbadm-" + lock.substr(0, 3) + ".log";
    }

    std::map<pid_t, int> writer_pids_;
};

} // namespace

TEST_F(ManyWriters, EveryBlockWholeAndNoneLostWithoutWrap)
{
    const int blocks_each = 1500;
    al_bootstrap_info.log_rotation_count = 999;
    al_bootstrap_info.log_size = 64;
    run_writers(blocks_each);

    const std::string current = current_file();
    EXPECT_EQ(fs::read_symlink(file("log.dbadm")).string(), current);
    // Files 1 .. current in order hold every block once, each writer's in its order.
    const int last = std::stoi(current.substr(6, 3));
    std::vector<int> next_seq(kProcesses, 0);
    size_t total = 0;
    for (int n = 1; n <= last; ++n) {
        char name[32];
        std::snprintf(name, sizeof name, "dbadm-%03d.log", n);
        ASSERT_TRUE(fs::exists(file(name))) << name;
        for (const Written &w : read_blocks(file(name))) {
            ASSERT_TRUE(w.proc >= 0 && w.proc < kProcesses);
            EXPECT_EQ(w.seq, next_seq[w.proc]) << name << " proc " << w.proc;
            next_seq[w.proc] = w.seq + 1;
            ++total;
        }
        if (n < last) {
            EXPECT_GE(fs::file_size(file(name)), 64u * 1024) << name << " rotated before it was full";
        }
    }
    EXPECT_EQ(total, static_cast<size_t>(kProcesses * blocks_each));
    EXPECT_GT(last, 10) << "rotation took place";
    EXPECT_FALSE(fs::exists(file("dbadm-" + std::to_string(last + 1) + ".log")));
}

TEST_F(ManyWriters, WrapDiscardsOnlyWholeOlderFiles)
{
    const int blocks_each = 1500;
    const int count = 5;
    al_bootstrap_info.log_rotation_count = count;
    al_bootstrap_info.log_size = 32;
    run_writers(blocks_each);

    const std::string current = current_file();
    EXPECT_EQ(fs::read_symlink(file("log.dbadm")).string(), current);
    const int cur = std::stoi(current.substr(6, 3));
    // Oldest to newest: current+1, ..., count, 1, ..., current. The files hold the
    // latest blocks of all writers, so each writer's blocks found are the end of
    // what it wrote, without a gap, in order.
    std::vector<int> first_seq(kProcesses, -1), next_seq(kProcesses, -1);
    size_t total = 0;
    for (int k = 1; k <= count; ++k) {
        const int n = (cur + k - 1) % count + 1;
        char name[32];
        std::snprintf(name, sizeof name, "dbadm-%03d.log", n);
        ASSERT_TRUE(fs::exists(file(name))) << name;
        EXPECT_LT(fs::file_size(file(name)), 33u * 1024) << name;
        for (const Written &w : read_blocks(file(name))) {
            ASSERT_TRUE(w.proc >= 0 && w.proc < kProcesses);
            if (first_seq[w.proc] < 0)
                first_seq[w.proc] = w.seq;
            else
                EXPECT_EQ(w.seq, next_seq[w.proc]) << name << " proc " << w.proc << ": a block is missing";
            next_seq[w.proc] = w.seq + 1;
            ++total;
        }
    }
    size_t expected_total = 0;
    for (int p = 0; p < kProcesses; ++p) {
        if (first_seq[p] >= 0) {
            EXPECT_EQ(next_seq[p], blocks_each) << "proc " << p << ": its last blocks are missing";
            expected_total += static_cast<size_t>(blocks_each - first_seq[p]);
        }
    }
    EXPECT_EQ(total, expected_total);
    EXPECT_GT(total, 0u);
    EXPECT_LT(total, static_cast<size_t>(kProcesses * blocks_each)) << "the files wrapped";
}
