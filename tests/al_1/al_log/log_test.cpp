// Messages and blocks: destinations, the block layout with its prefixes, several-
// step blocks, the 16383-character cut, hooks, the error hook program, disabling,
// locking failures and the stack trace.
#include "al_log.h"
#include "al_usrname.h"
#include "child_process.h"
#include "kelmode.h"
#include "log_test_util.h"
#include "orv_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

using dbadm_test::read_file;
using dbadm_test::run_in_child;
using dbadm_test::start_child;
using dbadm_test::TempDir;
using dbadm_test::wait_child;
using dbadm_test::write_file;
using log_test::Block;
using log_test::LogTest;
using log_test::parse_blocks;
using log_test::StderrCapture;
namespace fs = std::filesystem;


TEST_F(LogTest, BlockLayoutWithPrefixOnEveryLine)
{
    // The fixture only sets the path in ORV_LOG. A test that expects a log file has to create the
    // directory first.
    fs::create_directories(log_dir_);
    // Fixed replacements make the vdb_errno part of the header predictable. They are taken out
    // again below because TearDown does not reset them.
    log_set_vdb_errno_source([] { return 510; }, [](int n) { return n == 510 ? "Database not on" : ""; });
    errno = ENOENT;
    // The header quotes the position the caller hands over, so the same value goes into the call
    // and into the expected text.
    const int line = __LINE__ + 1;
    log_mesg("src/here.cpp", line, "Oracle Error", LOG_DEST_FILE, "first %d\nsecond line\n", 5);
    // Checked directly after the call, before file access in the helpers can change errno: logging
    // must leave the caller's value alone.
    EXPECT_EQ(errno, ENOENT);
    log_set_vdb_errno_source(nullptr, nullptr);
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 1u);
    const Block &b = blocks[0];
    EXPECT_EQ(b.level, "Error");
    EXPECT_EQ(b.letter, 'E');
    EXPECT_EQ(b.user, user_info.user_name);
    // Five header lines and two message lines. The newline at the end of the message adds no empty
    // line.
    ASSERT_EQ(b.lines.size(), 7u);
    EXPECT_EQ(b.lines[0], "Log message called from src/here.cpp: #" + std::to_string(line) + " keyword: Oracle Error");
    EXPECT_EQ(b.lines[1], "Pid " + std::to_string(getpid()) + " Uid " + std::to_string(getuid()) + " Euid " +
                              std::to_string(geteuid()) + " Gid " + std::to_string(getgid()) + " Egid " +
                              std::to_string(getegid()) + " Pset " + log_get_process_set());
    EXPECT_EQ(b.lines[2], std::string("user_type N language 2 user_name ") + user_info.user_name +
                              " locale ISO-8859-1/C package_comb ");
    EXPECT_EQ(b.lines[3].rfind("local user time: ", 0), 0u) << b.lines[3];
    EXPECT_EQ(b.lines[4], "Errno 2 (No such file or directory) vdb_errno 510 (Database not on)");
    EXPECT_EQ(b.lines[5], "Log_mesg: first 5");
    EXPECT_EQ(b.lines[6], "second line");
}

// The header names the process that writes the block, also in a child forked after
// the parent has written blocks of its own.
TEST_F(LogTest, HeaderNamesTheWritingProcess)
{
    fs::create_directories(log_dir_);
    log_mesg("f", 1, "k", LOG_DEST_FILE, "parent");
    pid_t child = start_child([] {
        log_mesg("f", 2, "k", LOG_DEST_FILE, "child");
        return 0;
    });
    ASSERT_GE(child, 0);
    ASSERT_GE(wait_child(child), 0);
    log_mesg("f", 3, "k", LOG_DEST_FILE, "parent again");
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 3u);
    const pid_t writers[] = {getpid(), child, getpid()};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(blocks[i].lines[1].rfind("Pid " + std::to_string(writers[i]) + " Uid ", 0), 0u) << blocks[i].lines[1];
}

TEST_F(LogTest, LevelsAndLocalTimePrefix)
{
    fs::create_directories(log_dir_);
    errno = 0;
    log_mesg("f", 1, "k", LOG_DEST_FILE | LOG_WARNING, "w");
    log_mesg("f", 2, "k", LOG_DEST_FILE | LOG_NOTICE, "i");
    // With both bits set, LOG_NOTICE decides the word in the start line and LOG_WARNING the letter
    // in the prefix, hence "Information" with W.
    log_mesg("f", 3, "k", LOG_DEST_FILE | LOG_NOTICE | LOG_WARNING, "both");
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].level + blocks[0].letter, "WarningW");
    EXPECT_EQ(blocks[1].level + blocks[1].letter, "InformationI");
    EXPECT_EQ(blocks[2].level + blocks[2].letter, "InformationW");
    EXPECT_EQ(blocks[0].lines[4], "Errno 0 vdb_errno 0");

    // Local times: another prefix, and no separate local-time line.
    fs::remove(file("dbadm.log"));
    user_info.use_utc_logtimes = 0;
    log_mesg("f", 4, "k", LOG_DEST_FILE, "local");
    // Read as plain text, because parse_blocks accepts only the UTC form of the prefix.
    std::string content = plain_log();
    std::string first = content.substr(0, content.find('\n'));
    // 2024-01-31[12:00:00(UTC+01:00)]:E:user: ******* S T A R T ...
    ASSERT_GE(first.size(), 34u) << first;
    // Positions in the prefix: the date takes 0 to 9, the bracket 10, the time 11 to 18, "(UTC" 19
    // to 22, the sign 23, and the offset with its colon at 26 runs to 28. Then ")]:E" follows at
    // 29.
    EXPECT_EQ(first[10], '[') << first;
    EXPECT_EQ(first.substr(19, 4), "(UTC") << first;
    EXPECT_TRUE(first[23] == '+' || first[23] == '-') << first;
    EXPECT_EQ(first.substr(26, 1) + first.substr(29, 4), ":)]:E") << first;
    EXPECT_EQ(content.find("local user time"), std::string::npos);
    // Everything before the stars, time included, must come back unchanged on the message line,
    // since a block uses one prefix throughout.
    const std::string prefix = first.substr(0, first.find("*******"));
    EXPECT_NE(content.find(prefix + "Log_mesg: local\n"), std::string::npos) << content;
}

TEST_F(LogTest, DestinationsAreMaskedByTheDefault)
{
    fs::create_directories(log_dir_);
    struct Case {
        int bits;
        bool to_file;
        std::string console;
    };
    // The fixture's default is standard error plus file. Requested destinations count only where
    // the default has them too, and no destination bit means the whole default. LOG_WITH_ERRNO is
    // no destination and changes only the console line.
    const Case cases[] = {
        {LOG_DEST_STDERR, false, "dbadm: text\n"},
        {0, true, "dbadm: text\n"},
        {LOG_DEST_FILE, true, ""},
        {LOG_DEST_STDOUT, false, ""},  // not among the defaults
        {LOG_DEST_STDERR | LOG_WITH_ERRNO, false, "dbadm: text - error 13 (Permission denied)\n"},
    };
    for (const Case &c : cases) {
        // Removed in each round, so that the file's existence tells about this case alone.
        fs::remove(file("dbadm.log"));
        StderrCapture err;
        // Set after the capture object is built, whose system calls could change errno, and
        // directly before the message that reports it.
        errno = EACCES;
        log_mesg("f", 1, "k", c.bits, "text");
        EXPECT_EQ(err.text(), c.console) << c.bits;
        EXPECT_EQ(fs::exists(file("dbadm.log")), c.to_file) << c.bits;
    }
    // Errno without LOG_WITH_ERRNO, or errno 0, leaves the line plain.
    StderrCapture err;
    errno = 0;
    log_mesg("f", 1, "k", LOG_DEST_STDERR | LOG_WITH_ERRNO, "text");
    EXPECT_EQ(err.text(), "dbadm: text\n");
}

TEST_F(LogTest, BlockInSeveralSteps)
{
    fs::create_directories(log_dir_);
    StderrCapture err;
    // No destination bits, so the steps go to both defaults, file and standard error.
    LogHandle h = log_start_mesg("dbs.cpp", 7, "Configuration", 0);
    ASSERT_GE(h.fd, 0);
    log_printf(h, "dbs_errno = %d, Error %d occurred:\n", 0, 510);
    log_printf(h, "no newline");
    log_printf(h, "next\nlines\n");
    log_stop_mesg(h);
    // The console gets the steps exactly as printed, without the program name, so the unfinished
    // text runs into the next step. In the file a step without a newline is ended with one, which
    // gives "no newline" and "next" as separate lines.
    EXPECT_EQ(err.text(), "dbs_errno = 0, Error 510 occurred:\nno newlinenext\nlines\n");
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 1u);
    ASSERT_EQ(blocks[0].lines.size(), 9u);
    EXPECT_EQ(blocks[0].lines[5], "dbs_errno = 0, Error 510 occurred:");
    EXPECT_EQ(blocks[0].lines[6], "no newline");
    EXPECT_EQ(blocks[0].lines[7], "next");
    EXPECT_EQ(blocks[0].lines[8], "lines");
}

TEST_F(LogTest, MessageWhileABlockIsOpenLosesNothing)
{
    fs::create_directories(log_dir_);
    log_set_dest(LOG_DEST_FILE);
    LogHandle outer = log_start_mesg("f", 1, "outer", 0);
    log_printf(outer, "outer one\n");
    // The outer block is still open and holds its lock here. The same process must be able to
    // write a second block without waiting for itself.
    log_mesg("f", 2, "inner", LOG_DEST_FILE, "inner message");
    log_printf(outer, "outer two\n");
    log_stop_mesg(outer);
    // Searched as plain text, since the two blocks may be interleaved and parse_blocks reports a
    // block that starts inside another. Only the presence of the texts is required, not their
    // order.
    const std::string content = plain_log();
    for (const char *text : {"outer one\n", "Log_mesg: inner message\n", "outer two\n", "keyword: outer\n"})
        EXPECT_NE(content.find(text), std::string::npos) << text;
    // Two end lines show that the inner message did not close the outer block in its place.
    size_t ends = 0;
    for (size_t at = content.find("E N D of"); at != std::string::npos; at = content.find("E N D of", at + 1))
        ++ends;
    EXPECT_EQ(ends, 2u);
}

TEST_F(LogTest, ExtraHeaderLineAndHooks)
{
    fs::create_directories(log_dir_);
    // Static, so that the hooks below can be lambdas without captures. Statics outlive one run of
    // the test, hence the clearing before use.
    static std::vector<std::string> written, captured;
    static int starts, stops;
    written.clear();
    captured.clear();
    starts = stops = 0;
    SetExtraLogInfoCallBack([] { return "session 7\n"; });
    log_capture_hooks([](const char *prefix, int) { starts += prefix[0] != '\0'; }, [](int) { ++stops; },
                      [](const char *text, int raw) { written.push_back(std::string(raw ? "raw:" : "") + text); });
    log_set_capture_stderr_hook([](const char *line) { captured.push_back(line); });
    {
        // Lives only for the first message and keeps its console line out of the test output. The
        // second message goes to the file alone.
        StderrCapture err;
        log_mesg("f", 1, "k", 0, "hooked");
    }
    // Switches the extra header line off while the callback is still set, so the fifth line of the
    // second block is the Errno line again.
    user_info.use_extra_logging = 0;
    log_mesg("f", 2, "k", LOG_DEST_FILE, "plain");
    // The callback and both kinds of hooks have to be taken out here; TearDown clears other hooks
    // but not these.
    SetExtraLogInfoCallBack(nullptr);
    log_capture_hooks(nullptr, nullptr, nullptr);
    log_set_capture_stderr_hook(nullptr);
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].lines[4], "session 7");
    EXPECT_EQ(blocks[1].lines[4].rfind("Errno ", 0), 0u);
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(stops, 2);
    // One entry for two messages: the hook sees console lines, and only the first message has
    // standard error among its destinations.
    EXPECT_EQ(captured, std::vector<std::string>{"dbadm: hooked\n"});
    ASSERT_GE(written.size(), 3u);
    // The write callback gets the start line and the header as one piece and without the timestamp
    // prefixes. The message text arrives separately, marked raw and without "Log_mesg: ".
    EXPECT_EQ(written[0].rfind("******* S T A R T of Error message *******\nLog message called from f: #1", 0), 0u)
        << written[0];
    EXPECT_NE(std::find(written.begin(), written.end(), "raw:hooked"), written.end());
}

TEST_F(LogTest, LongMessageIsCutAndEndsWithANewline)
{
    fs::create_directories(log_dir_);
    std::string big(20000, 'x');
    log_mesg("f", 1, "k", LOG_DEST_FILE, "%s", big.c_str());
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 1u);
    // The limit applies to the message text; the "Log_mesg: " in front is not counted. That the
    // cut line still ends with a newline is checked by blocks_of, which reports an unterminated
    // last line.
    EXPECT_EQ(blocks[0].lines.back(), "Log_mesg: " + std::string(16383, 'x'));
}

TEST_F(LogTest, KelTextGoesOutInUtf8InBothModes)
{
    struct Case {
        int mode;
        std::string kel;   // the message in the KEL representation of the mode
        std::string utf8;  // as the log writes it
    };
    // Decoding the Unicode case: 80 81 E9 without the high bits is 0, 1, 0x69, so 1 * 128 + 105 =
    // 233 = U+00E9. 81 9C AD is 1, 0x1C, 0x2D, so 16384 + 28 * 128 + 45 = 20013 = U+4E2D. The lone
    // E9 comes out as U+FFFD, the replacement character.
    const Case cases[] = {
        // Native: U+0080 to U+00FF are single bytes.
        {KEL_MODE_NATIVE, "caf\xE9 \xFC!", "caf\xC3\xA9 \xC3\xBC!"},
        // Unicode: 0x9B and the code point in three 7-bit groups with the high bit
        // set (U+00E9, U+4E2D); a high byte outside that form is no character.
        {KEL_MODE_UNICODE, "caf\x9B\x80\x81\xE9 \x9B\x81\x9C\xAD", "caf\xC3\xA9 \xE4\xB8\xAD"},
        {KEL_MODE_UNICODE, "x\xE9y", "x\xEF\xBF\xBDy"},
    };
    // The mode belongs to the whole process and TearDown does not restore it, so it is put back at
    // the end.
    const int saved_mode = KelGetMode();
    static std::vector<std::string> raw;
    // Keeps only raw text. The comparison below expects a single entry per round, the text given
    // to log_mesg; the log_printf line is not reported as raw.
    log_capture_hooks(nullptr, nullptr, [](const char *text, int is_raw) {
        if (is_raw)
            raw.push_back(text);
    });
    for (const Case &c : cases) {
        fs::remove_all(log_dir_);
        fs::create_directories(log_dir_);
        raw.clear();
        KelSetMode(c.mode);
        std::string console;
        {
            StderrCapture err;
            log_mesg("f", 1, "k", LOG_DEST_FILE | LOG_DEST_STDERR, "%s", c.kel.c_str());
            // The second way to write a block must convert in the same way. Its console line has
            // no program name and gets its newline from the format.
            LogHandle h = log_start_mesg("f", 2, "k", LOG_DEST_FILE | LOG_DEST_STDERR);
            log_printf(h, "printf %s\n", c.kel.c_str());
            log_stop_mesg(h);
            console = err.text();
        }
        EXPECT_EQ(console, "dbadm: " + c.utf8 + "\nprintf " + c.utf8 + "\n") << c.mode;
        std::vector<Block> blocks = blocks_of(file("dbadm.log"));
        ASSERT_EQ(blocks.size(), 2u);
        EXPECT_EQ(blocks[0].lines.back(), "Log_mesg: " + c.utf8);
        EXPECT_EQ(blocks[1].lines.back(), "printf " + c.utf8);
        // The write callback gets the text before the conversion as well.
        EXPECT_EQ(raw, std::vector<std::string>{c.kel});
    }
    log_capture_hooks(nullptr, nullptr, nullptr);
    KelSetMode(saved_mode);
}

TEST_F(LogTest, LoggingFromInsideAHookIsDropped)
{
    fs::create_directories(log_dir_);
    static int calls;
    calls = 0;
    // Runs while the outer message is being handled. If it were not dropped, a third block would
    // appear in the file.
    log_set_hook([](const char *, const char *text, int) {
        ++calls;
        log_mesg("hook", 1, "k", LOG_DEST_FILE, "from the hook: %s", text);
    });
    log_mesg("f", 1, "k", LOG_DEST_FILE | LOG_TO_HOOK, "outer");
    // Logs again after the hook has returned, so the suppression must have ended. Without
    // LOG_TO_HOOK the hook is not called, and calls stays 1.
    log_mesg("f", 2, "k", LOG_DEST_FILE, "no hook bit");
    EXPECT_EQ(calls, 1);
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(plain_log().find("from the hook"), std::string::npos);
}

TEST_F(LogTest, ErrorHookGetsEveryValueAsOneArgumentWithoutAShell)
{
    fs::create_directories(log_dir_);
    const fs::path out = tmp_.path() / "hook.out";
    const fs::path marker = tmp_.path() / "marker";
    const fs::path hook = tmp_.path() / "hook.sh";
    // The script prints every argument in brackets on a line of its own, so a value that was split
    // at a space would show as two lines.
    write_file(hook, "#!/bin/sh\nfor a in \"$@\"; do printf '[%s]\\n' \"$a\"; done > '" + out.string() + "'\n");
    fs::permissions(hook, fs::perms::owner_all);
    // log_errorhook takes a writable char pointer, so it points into this string, which must exist
    // until the pointer is cleared after the message.
    std::string program = hook.string();
    user_info.log_errorhook = program.data();
    // Had a shell interpreted this text, either touch would have created the marker file.
    const std::string text = "a b; touch " + marker.string() + " $(touch " + marker.string() + ") 'q'";
    errno = EPERM;
    log_mesg("src.cpp", 42, "the keyword", LOG_DEST_FILE, "%s", text.c_str());
    user_info.log_errorhook = nullptr;
    EXPECT_FALSE(fs::exists(marker));
    std::string expected = "[dbadm]\n[src.cpp]\n[42]\n[the keyword]\n[" + std::string(user_info.user_name) + "]\n[" +
                           std::to_string(getuid()) + "]\n[" + std::to_string(getpid()) + "]\n[" +
                           log_get_process_set() + "]\n[1]\n[0]\n[" + text + "]\n";
    // Read directly after log_mesg, so the hook program must have finished by the time the call
    // returns. The [1] near the end is EPERM.
    EXPECT_EQ(read_file(out), expected);
    EXPECT_EQ(blocks_of(file("dbadm.log")).size(), 1u);
}

TEST_F(LogTest, DisablingNestsAndNeverDisableWins)
{
    fs::create_directories(log_dir_);
    al_disable_log_mesg();
    al_disable_log_mesg();
    log_mesg("f", 1, "k", LOG_DEST_FILE, "one");
    // One enable after two disables is not enough, so the block below is refused and both
    // descriptors in its handle are -1.
    al_enable_log_mesg();
    LogHandle h = log_start_mesg("f", 2, "k", LOG_DEST_FILE);
    EXPECT_EQ(h.fd, -1);
    EXPECT_EQ(h.lock_fd, -1);
    al_enable_log_mesg();
    log_mesg("f", 3, "k", LOG_DEST_FILE, "two");
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_EQ(blocks[0].lines.back(), "Log_mesg: two");

    // Disabled in the middle of a block: the lock is still released.
    h = log_start_mesg("f", 4, "k", LOG_DEST_FILE);
    ASSERT_GE(h.fd, 0);
    // The block was opened while logging was on, so log_stop_mesg still has to close both
    // descriptors; otherwise the lock would stay.
    al_disable_log_mesg();
    log_stop_mesg(h);
    al_enable_log_mesg();
    // F_GETFD fails on a closed descriptor, which makes it a simple test for being open.
    EXPECT_EQ(fcntl(h.fd, F_GETFD), -1);
    EXPECT_EQ(fcntl(h.lock_fd, F_GETFD), -1);
    // Has to run in another process: fcntl locks belong to a process and do not conflict with its
    // own. A length of 0 covers the whole file.
    EXPECT_EQ(run_in_child([this] {
                  int fd = open(file("dbadm.log").c_str(), O_RDWR);
                  struct flock fl{};
                  fl.l_type = F_WRLCK;
                  fl.l_whence = SEEK_SET;
                  return fcntl(fd, F_SETLK, &fl) == 0 ? 0 : 1;
              }),
              0)
        << "another process can lock the file";

    // The setting stays in the child process, so the tests that follow in this one can still
    // disable logging.
    run_in_child([] {
        al_never_disable_log_mesg();
        al_disable_log_mesg();
        log_mesg("f", 5, "k", LOG_DEST_FILE, "never disabled");
        return 0;
    });
    EXPECT_NE(plain_log().find("Log_mesg: never disabled"), std::string::npos);
}

TEST_F(LogTest, LockHeldElsewhereGivesUpAfterTheRetries)
{
    fs::create_directories(log_dir_);
    write_file(file("dbadm.log"), "");
    int locked[2], done[2];
    ASSERT_EQ(pipe(locked), 0);
    ASSERT_EQ(pipe(done), 0);
    pid_t holder = start_child([&] {
        int fd = open(file("dbadm.log").c_str(), O_RDWR);
        struct flock fl{};
        fl.l_type = F_WRLCK;
        fl.l_whence = SEEK_SET;
        fcntl(fd, F_SETLK, &fl);
        char c = 'x';
        (void)!write(locked[1], &c, 1);
        (void)!read(done[0], &c, 1);  // until the parent is done
        return 0;
    });
    char c = 0;
    ASSERT_EQ(read(locked[0], &c, 1), 1);
    user_info.log_lock_retry_count = 3;
    StderrCapture err;
    log_mesg("f", 1, "k", LOG_DEST_FILE, "cannot be written");
    std::string trace = err.text();
    (void)!write(done[1], &c, 1);
    wait_child(holder);
    for (int fd : {locked[0], locked[1], done[0], done[1]})
        close(fd);
    EXPECT_EQ(plain_log(), "");
    EXPECT_NE(trace.find("Failed to lock fd "), std::string::npos) << trace;
    EXPECT_NE(trace.find("Lock on fd "), std::string::npos) << trace;
    EXPECT_NE(trace.find("(#try: 3/3) failed with error: "), std::string::npos) << trace;
}

TEST_F(LogTest, StackTraceThroughTheConfiguredProgram)
{
    fs::create_directories(log_dir_);
    const fs::path tmpdir = tmp_.path() / "tmp";
    fs::create_directories(tmpdir);
    // The directory is used for nothing else, so whether it is empty afterwards tells if the trace
    // file was removed or kept.
    setenv("ORV_TMP", tmpdir.c_str(), 1);
    std::string program = (dbadm_test::source_dir() / "scripts" / "stacktrace").string();
    al_bootstrap_info.stack_trace_program = program.data();
    log_set_dest(LOG_DEST_FILE);
    EXPECT_EQ(log_stack_trace(), 0);
    EXPECT_TRUE(fs::is_empty(tmpdir)) << "the trace file is removed";
    std::vector<Block> blocks = blocks_of(file("dbadm.log"));
    ASSERT_EQ(blocks.size(), 1u);
    EXPECT_NE(blocks[0].lines[0].find("keyword: stack trace"), std::string::npos);
    std::string all;
    for (const auto &l : blocks[0].lines)
        all += l + "\n";
    // The trace must contain the function that asked for it, which shows that it describes this
    // process and that symbol names were resolved.
    EXPECT_NE(all.find("log_stack_trace"), std::string::npos) << all;

    // Kept on request; a program that cannot run gives no trace.
    setenv("KEEPSTACKTRACE", "1", 1);
    std::string missing = (tmp_.path() / "no-such-program").string();
    al_bootstrap_info.stack_trace_program = missing.data();
    // The trace file stays even though the program could not run, and the failed trace adds no
    // block: the count below is still the 1 from the first trace.
    EXPECT_EQ(log_stack_trace(), -1);
    unsetenv("KEEPSTACKTRACE");
    EXPECT_FALSE(fs::is_empty(tmpdir));
    EXPECT_EQ(blocks_of(file("dbadm.log")).size(), 1u);
    unsetenv("ORV_TMP");
}

TEST(LogProgramName, ProcessSetFromTheInvokedNameAndDefaultDestination)
{
    // Name, process set and destinations are state of the whole process, so a child changes them
    // and the other tests keep "dbadm".
    EXPECT_EQ(run_in_child([] {
                  // The part in angle brackets becomes the process set and is cut from both name
                  // and path. The second call has brackets without such a value, so a process set
                  // ending in the own process id is made up instead.
                  log_set_progname_no_orv("/opt/x/bin/prog<alice@host7:42>", 5);
                  bool ok = std::string(log_get_progname()) == "prog" &&
                            std::string(log_get_progpath()) == "/opt/x/bin/prog" &&
                            std::string(log_get_process_set()) == "alice@host7:42" && log_get_dest() == 5 &&
                            log_set_dest(1) == 5 && log_get_dest() == 1;
                  log_set_progname_no_orv("tool<no-marker>", 3);
                  std::string pset = log_get_process_set();
                  ok = ok && pset.find("@") != std::string::npos &&
                       pset.substr(pset.rfind(':') + 1) == std::to_string(getpid());
                  return ok ? 0 : 1;
              }),
              0);
}

TEST(LogProgramName, SmoketestSendsEverythingToStandardError)
{
    // A fresh process: these depend on what happens first in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the "threadsafe" style the child starts the program anew and runs this test from the top,
    // so it makes a directory of its own.
    TempDir dir;
    // Exit code 3 would mean that a log file was written. The anchored pattern also shows that the
    // message meant for the file alone is dropped, not moved to the console.
    EXPECT_EXIT(
        {
            setenv("ORV_LOG", dir.path().c_str(), 1);
            setenv("MIREL_SMOKETEST", "1", 1);
            log_set_progname_no_orv("smoke", 3);
            log_mesg("f", 1, "k", 0, "to the console");
            log_mesg("f", 2, "k", LOG_DEST_FILE, "nowhere");
            const bool written = fs::exists(dir.path() / "smoke.log");
            fs::remove_all(dir.path());  // the child's own directory: exit skips its destructor
            std::exit(written ? 3 : 0);
        },
        ::testing::ExitedWithCode(0), "^smoke: to the console\n$");
}

TEST(LogProgramName, NoUserNameEndsTheProgram)
{
    // A fresh process: these depend on what happens first in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The name has nine characters, one too many. log_set_progname must end the program itself
    // with code 1; the exit(0) after it would fail the test.
    EXPECT_EXIT(
        {
            // Standard error only: no log directory is needed.
            setenv("ORV_USER", "abcdefghi", 1);
            log_set_progname("dbadm", 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(1),
        "dbadm: Current user 'abcdefghi' is not a valid Mirel user: name is too long \\(exceeds 8 characters\\)\n"
        "dbadm: Could not find Mirel user name; exiting.\n");
}

TEST(LogProgramName, BeforeTheProgramIsNamedFileMessagesGoToStandardError)
{
    // A fresh process: these depend on what happens first in it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The line appears as plain "early" because there is no program name yet to put in front. The
    // second message must leave nothing on standard error.
    EXPECT_EXIT(
        {
            log_mesg("f", 1, "k", LOG_DEST_FILE | LOG_WARNING, "early");
            log_mesg("f", 2, "k", LOG_DEST_STDOUT, "not on stderr");
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "^early\n$");
}

TEST(LogProgramName, AllocationSymbolsListedOnRequest)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The pattern asks for at least two addresses and then a null entry that ends the list. It
    // allows one-digit indexes only, so a list that grows beyond index 9 needs another pattern.
    EXPECT_EXIT(
        {
            setenv("MIREL_DISPLAY_ALLOC_SYMBOLS", "1", 1);
            log_set_progname_no_orv("dbadm", 2);
            std::exit(0);
        },
        ::testing::ExitedWithCode(0),
        "^list_of_alloc_symbols\\[0\\] = 0x[0-9a-f]+\n(list_of_alloc_symbols\\[[1-9]\\] = 0x[0-9a-f]+\n)+"
        "list_of_alloc_symbols\\[[1-9]\\] = \\(nil\\)\n$");
}

TEST(LogProgramName, NameWithAFixedCharacterSetMode)
{
    // Run in a child because the call fixes the character set mode and the program name for the
    // whole process. The user name is taken from ORV_USER, and the directory is cut from the
    // program name.
    EXPECT_EQ(run_in_child([] {
                  setenv("ORV_USER", "fixed", 1);
                  log_set_progname_ex("/bin/kelprog", 2, KEL_MODE_UNICODE);
                  return KelGetMode() == KEL_MODE_UNICODE && std::string(log_get_progname()) == "kelprog" &&
                                 std::string(MIRELUSERNAME) == "fixed"
                             ? 0
                             : 1;
              }),
              0);
}
