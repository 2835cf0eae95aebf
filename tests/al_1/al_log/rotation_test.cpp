// Rotation through numbered log files: the lock file counter, the wrap back to 001,
// the link to the file started last (and taking over an ordinary file in its place),
// rotation off, and problems with the directory and the lock file.
#include "al_records.h"
#include "al_log.h"
#include "log_test_util.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <unistd.h>

using dbadm_test::read_file;
using dbadm_test::write_file;
using log_test::LogTest;
using log_test::StderrCapture;
namespace fs = std::filesystem;

namespace {

class Rotation : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        al_bootstrap_info.log_rotation_count = 5;
        al_bootstrap_info.log_size = 1;  // kilobytes
        fs::create_directories(log_dir_);
    }
    std::string link_target() const
    {
        std::error_code ec;
        fs::path t = fs::read_symlink(file("log.dbadm"), ec);
        return ec ? "<no link>" : t.string();
    }
    void block(const char *text = "message") { log_mesg("f", 1, "k", LOG_DEST_FILE, "%s", text); }
};

} // namespace

TEST_F(Rotation, FirstBlockStartsFileOneWithLockAndLink)
{
    block();
    EXPECT_EQ(read_file(file("dbadm.log.lock")), "001\n");
    EXPECT_EQ(link_target(), "dbadm-001.log");
    EXPECT_EQ(blocks_of(file("dbadm-001.log")).size(), 1u);
    EXPECT_FALSE(fs::exists(file("dbadm.log")));
    EXPECT_EQ(fs::status(file("dbadm.log.lock")).permissions() & fs::perms::all,
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read | fs::perms::group_write |
                  fs::perms::others_read | fs::perms::others_write);
}

TEST_F(Rotation, FullFileMovesOnAndTheLastWrapsToOne)
{
    block();
    const size_t one_block = fs::file_size(file("dbadm-001.log"));
    ASSERT_LT(one_block, 1024u);
    // Blocks go to file 1 until it holds 1 KB, then on to 2, ...
    int blocks_in_first = 0;
    while (read_file(file("dbadm.log.lock")) == "001\n") {
        ++blocks_in_first;
        block();
    }
    EXPECT_EQ(static_cast<size_t>(blocks_in_first), (1024 + one_block - 1) / one_block);
    EXPECT_EQ(read_file(file("dbadm.log.lock")), "002\n");
    EXPECT_EQ(link_target(), "dbadm-002.log");
    EXPECT_EQ(blocks_of(file("dbadm-002.log")).size(), 1u);

    // File 5 full: the next block truncates file 1.
    write_file(file("dbadm.log.lock"), "005\n");
    write_file(file("dbadm-005.log"), std::string(1024, 'x'));
    block("after the wrap");
    EXPECT_EQ(read_file(file("dbadm.log.lock")), "001\n");
    EXPECT_EQ(link_target(), "dbadm-001.log");
    auto blocks = blocks_of(file("dbadm-001.log"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lines.back(), "Log_mesg: after the wrap");
    EXPECT_EQ(fs::file_size(file("dbadm-005.log")), 1024u);
}

TEST_F(Rotation, LockFileWithoutAPositiveNumberStartsAtOne)
{
    for (const char *content : {"abc\n", "", "0\n", "-4\n"}) {
        fs::remove_all(log_dir_);
        fs::create_directories(log_dir_);
        write_file(file("dbadm.log.lock"), content);
        block();
        EXPECT_EQ(read_file(file("dbadm.log.lock")), "001\n") << content;
        EXPECT_EQ(blocks_of(file("dbadm-001.log")).size(), 1u) << content;
    }
}

TEST_F(Rotation, CounterOutsideTheRangeUsesThePlainFile)
{
    write_file(file("dbadm.log.lock"), "007\n");
    block();
    EXPECT_EQ(blocks_of(file("dbadm.log")).size(), 1u);
    EXPECT_EQ(read_file(file("dbadm.log.lock")), "007\n");
}

TEST_F(Rotation, OrdinaryFileInPlaceOfTheLinkIsTakenOver)
{
    write_file(file("dbadm.log.lock"), "003\n");
    write_file(file("log.dbadm"), "kept line\n");
    block();
    EXPECT_EQ(link_target(), "dbadm-003.log");
    std::string content = read_file(file("dbadm-003.log"));
    EXPECT_EQ(content.substr(0, 10), "kept line\n");

    // When the numbered file exists already, the ordinary file stays as it is.
    fs::remove(file("log.dbadm"));
    write_file(file("log.dbadm"), "other file\n");
    block();
    EXPECT_EQ(read_file(file("log.dbadm")), "other file\n");
    EXPECT_EQ(read_file(file("dbadm-003.log")).substr(0, 10), "kept line\n");
}

TEST_F(Rotation, LinkIsMadeWhenMissingAndReplacedWhenAFileStartsAfresh)
{
    // Appending leaves a link that names another file as it is.
    write_file(file("dbadm.log.lock"), "002\n");
    fs::create_symlink("dbadm-004.log", file("log.dbadm"));
    block();
    EXPECT_EQ(link_target(), "dbadm-004.log");
    EXPECT_EQ(blocks_of(file("dbadm-002.log")).size(), 1u);

    // A missing link is made for the file appended to.
    fs::remove(file("log.dbadm"));
    write_file(file("dbadm.log.lock"), "003\n");
    block();
    EXPECT_EQ(link_target(), "dbadm-003.log");

    // The next file is opened truncated: the link is replaced.
    fs::remove(file("log.dbadm"));
    fs::create_symlink("dbadm-001.log", file("log.dbadm"));
    write_file(file("dbadm-003.log"), std::string(1024, 'x'));
    block("in file 4");
    EXPECT_EQ(read_file(file("dbadm.log.lock")), "004\n");
    EXPECT_EQ(link_target(), "dbadm-004.log");
    EXPECT_EQ(blocks_of(file("dbadm-004.log")).size(), 1u);
}

TEST_F(Rotation, OffBelowTwoFilesOrWithoutASize)
{
    for (auto [count, size] : {std::pair{1, 1}, std::pair{0, 1}, std::pair{5, 0}}) {
        fs::remove_all(log_dir_);
        fs::create_directories(log_dir_);
        al_bootstrap_info.log_rotation_count = count;
        al_bootstrap_info.log_size = size;
        block();
        block();
        EXPECT_EQ(blocks_of(file("dbadm.log")).size(), 2u);
        EXPECT_FALSE(fs::exists(file("dbadm.log.lock")));
    }
}

TEST_F(Rotation, ProcessSetSubdirectoryIsCreated)
{
    setenv("ORV_LOG_PSET_SUBDIR", "pset/deeper", 1);
    block();
    unsetenv("ORV_LOG_PSET_SUBDIR");
    EXPECT_EQ(blocks_of(log_dir_ / "pset/deeper/dbadm-001.log").size(), 1u);
}

TEST_F(Rotation, UnusableDirectoryOrLockFile)
{
    // The directory cannot be made: nothing is written, the reason is shown.
    write_file(tmp_.path() / "plainfile", "");
    const fs::path bad = tmp_.path() / "plainfile" / "log";
    setenv("ORV_LOG", bad.c_str(), 1);
    {
        StderrCapture err;
        block();
        EXPECT_EQ(err.text(), "Failed to open/create log directory '" + bad.string() +
                                  "'. The error is: 20 (Not a directory).\n");
    }
    setenv("ORV_LOG", log_dir_.c_str(), 1);

    // The lock file cannot be opened: the block goes to the plain file.
    fs::create_directories(file("dbadm.log.lock"));
    StderrCapture err;
    block();
    EXPECT_EQ(err.text(), "Failed to open log lock file '" + file("dbadm.log.lock").string() +
                              "'. The error is: 21 (Is a directory).\n");
    EXPECT_EQ(blocks_of(file("dbadm.log")).size(), 1u);
}
