// Driver messages reach the log as one block each, in the layout support staff read;
// a message too long for its buffer comes out as two blocks, not cut; exceptions
// have their fixed layout.
#include "dbs_mesg.h"

#include "log_test_util.h"

#include <string>

namespace {

namespace fs = std::filesystem;
using log_test::Block;
using log_test::LogTest;

// Each test builds a pending driver message with dbs_new_message, dbs_mesg or dbs_exception, lets
// it be flushed, and compares what arrives in dbadm.log. The fixture reads the log back as blocks
// and strips each block's header, so that tests compare plain message lines. The pending message
// and dbs_errno live outside the fixture, so SetUp clears both before each test. The lookup of
// error texts touches neither the log nor a message and runs without the fixture.
class DbsMessageTest : public LogTest {
protected:
    void SetUp() override
    {
        LogTest::SetUp();
        fs::create_directories(log_dir_);
        // Tests share one process, so an earlier one can leave values behind, such as the 215 that
        // dbs_exception sets. Several tests expect "dbs_errno = 0" in the text and would fail
        // without this reset.
        dbs_errno = 0;
        dbs_reset_message();
    }
    std::vector<Block> blocks() { return blocks_of(file("dbadm.log")); }
    // The message lines of a block: what follows the header's errno line.
    static std::vector<std::string> text_of(const Block &b)
    {
        // The errno line is found by its prefix, so a number or text after "Errno " does not
        // matter. A block without such a line gives an empty list, which then fails the caller's
        // comparison.
        for (size_t i = 0; i < b.lines.size(); ++i)
            if (b.lines[i].rfind("Errno ", 0) == 0)
                return {b.lines.begin() + static_cast<long>(i) + 1, b.lines.end()};
        return {};
    }
};

TEST_F(DbsMessageTest, FlushWritesOneBlockWithHeaderAndPlace)
{
    dbs_register_log_source();
    // The two values of dbs_errno show up separately in the block: 12, set before the message is
    // opened, appears as "dbs_errno = 12", and 540, set afterwards, as "Error 540 occurred".
    dbs_errno = 12;
    dbs_new_message("edb_native.cpp", 77, "Oracle Error", 0);
    dbs_errno = 540;
    dbs_mesg("\nError ORA-%d occurred during %s.", 1017, "logon");
    dbs_mesg("\nsecond line");
    log_test::StderrCapture err;
    EXPECT_EQ(-1, dbs_flush_message("caller.cpp", 9));
    const std::string console = err.text();

    auto b = blocks();
    ASSERT_EQ(1u, b.size());
    EXPECT_EQ("Error", b[0].level);
    EXPECT_EQ("Log message called from edb_native.cpp: #77 keyword: Oracle Error", b[0].lines[0]);
    EXPECT_EQ((std::vector<std::string>{"dbs_errno = 12, Error 540 occurred:", "Error ORA-1017 occurred during logon.",
                                        "second line", "Flushed at caller.cpp : #9."}),
              text_of(b[0]));
    // The block header names the driver error with its text.
    bool header = false;
    // The search runs over all lines of the block, so the test does not fix where in the header
    // the driver error stands.
    for (const std::string &l : b[0].lines)
        header = header || l.find("vdb_errno 540 (Database logon denied, please contact your system administrator)") !=
                               std::string::npos;
    EXPECT_TRUE(header);
    // The console gets the message lines too.
    EXPECT_NE(std::string::npos, console.find("Error ORA-1017 occurred during logon."));
    EXPECT_FALSE(dbs_message_generated());
}

TEST_F(DbsMessageTest, TextEdgeCases)
{
    // One leading newline makes no empty line, and neither does a trailing one before the "Flushed
    // at" line. A null file name leaves that line out, although the line number 3 is passed in all
    // cases.
    struct Case {
        const char *text;
        const char *file;
        std::vector<std::string> lines;
    } cases[] = {
        {"\nX", nullptr, {"dbs_errno = 0, Error 0 occurred:", "X"}},
        {"no newline first", nullptr, {"dbs_errno = 0, Error 0 occurred:", "no newline first"}},
        {"\nends with newline\n", "f.cpp", {"dbs_errno = 0, Error 0 occurred:", "ends with newline", "Flushed at f.cpp : #3."}},
    };
    for (const Case &c : cases) {
        dbs_new_message("m.cpp", 1, "Kind", 0);
        // The text goes through "%s" so that it is never read as a format itself.
        dbs_mesg("%s", c.text);
        dbs_flush_message(c.file, 3);
    }
    auto b = blocks();
    ASSERT_EQ(std::size(cases), b.size());
    for (size_t i = 0; i < b.size(); ++i)
        EXPECT_EQ(cases[i].lines, text_of(b[i])) << cases[i].text;
}

TEST_F(DbsMessageTest, OverflowFlushesEarlyAndLosesNothing)
{
    dbs_new_message("m.cpp", 1, "Long", 0);
    const std::string piece(99, 'a');
    for (int i = 0; i < 210; ++i)  // 210 lines of 100 bytes: 21000 bytes
        dbs_mesg("\n%s", piece.c_str());
    // The early flush during appending leaves a rest pending, and the flush below writes that rest
    // as the second block.
    EXPECT_TRUE(dbs_message_generated());
    dbs_flush_message(nullptr, 0);

    auto b = blocks();
    ASSERT_EQ(2u, b.size());
    size_t lines = 0;
    // Only lines equal to the whole piece count, so a line split between the two blocks would make
    // the sum fall short of 210.
    for (const Block &block : b)
        for (const std::string &l : text_of(block))
            if (l == piece)
                ++lines;
    EXPECT_EQ(210u, lines);
}

TEST_F(DbsMessageTest, LongLinesStayWholeUpToTheLogsOwnLimit)
{
    // A line of 12000 bytes between short ones: one log line, not two pieces. A line
    // beyond the log's own limit for one piece (16383 bytes) is cut there, once.
    const std::string long_line(12000, 'L');
    const std::string longer(18000, 'M');
    dbs_new_message("m.cpp", 1, "Long", 0);
    dbs_mesg("\nfirst");
    dbs_mesg("\n%s", long_line.c_str());
    dbs_mesg("\nlast");
    dbs_flush_message(nullptr, 0);
    dbs_new_message("m.cpp", 2, "Longer", 0);
    dbs_mesg("\n%s", longer.c_str());
    dbs_mesg("\nafter");
    dbs_flush_message(nullptr, 0);

    auto b = blocks();
    ASSERT_EQ(2u, b.size());
    EXPECT_EQ((std::vector<std::string>{"dbs_errno = 0, Error 0 occurred:", "first", long_line, "last"}), text_of(b[0]));
    const auto longer_lines = text_of(b[1]);
    // The three lines are the errno line, the cut line and "after". The remaining 18000 - 16383 =
    // 1617 bytes must not turn up as a line of their own.
    ASSERT_EQ(3u, longer_lines.size());
    EXPECT_EQ(std::string(16383, 'M'), longer_lines[1]);
    EXPECT_EQ("after", longer_lines[2]);
}

TEST_F(DbsMessageTest, AppendingWithoutOpeningOpensAMessage)
{
    dbs_mesg("\nstray line");
    dbs_flush_message(nullptr, 0);
    auto b = blocks();
    ASSERT_EQ(1u, b.size());
    EXPECT_NE(std::string::npos, b[0].lines[0].find("keyword: "));
    // Only the last line is compared, because the test does not fix what the message opened by
    // dbs_mesg itself puts before it.
    EXPECT_EQ("stray line", text_of(b[0]).back());
}

TEST_F(DbsMessageTest, ExceptionLayouts)
{
    // Bit 0x40 decides whether the exception is flushed at once, and the low bits choose the kind:
    // 0x41 and 0x01 share "Unexpected condition", but only 0x41 is flushed. A low part without a
    // kind, as in 0x45, leaves the kind empty.
    struct Case {
        int flags;
        std::string kind;
        bool flushed;
    } cases[] = {
        {0x41, "Unexpected condition", true},
        {0x40, "Illegal condition", true},
        {0x42, "Not implemented", true},
        {0x45, "", true},
        {0x01, "Unexpected condition", false},
    };
    for (const Case &c : cases) {
        dbs_errno = 0;
        // The 6 counts pairs of type tag and value, not single arguments. The tag sets the form of
        // the value: octal 8 becomes [010] and hexadecimal 255 becomes [0xff].
        EXPECT_EQ(-1, dbs_exception("res.cpp", 42, c.flags, 6, DBS_ARG_TEXT, "pghost", DBS_ARG_INT, -3, DBS_ARG_OCTAL,
                                    8, DBS_ARG_HEX, 255, DBS_ARG_DOUBLE, 0.5, DBS_ARG_CHAR, 'z'));
        EXPECT_EQ(215, dbs_errno);
        const std::string expected =
            "\nInternal exception error :\n" + c.kind + ", args [6] : [pghost] [-3] [010] [0xff] [0.500000] [z] ";
        if (c.flushed) {
            EXPECT_FALSE(dbs_message_generated()) << c.flags;
        } else {
            EXPECT_EQ(expected, dbs_message_text());
            // Flushing by hand here gives the unflushed case its block too, so that block i
            // belongs to case i below.
            dbs_flush_message(nullptr, 0);
        }
    }
    auto b = blocks();
    ASSERT_EQ(std::size(cases), b.size());
    for (size_t i = 0; i < b.size(); ++i) {
        EXPECT_EQ("Log message called from res.cpp: #42 keyword: " + cases[i].kind, b[i].lines[0]);
        auto text = text_of(b[i]);
        // Index 2 is read below, so fewer lines must stop the test here. More are allowed, since
        // lines may follow the arguments.
        ASSERT_GE(text.size(), 3u);
        EXPECT_EQ("dbs_errno = 215, Error 215 occurred:", text[0]);
        EXPECT_EQ(cases[i].kind + ", args [6] : [pghost] [-3] [010] [0xff] [0.500000] [z] ", text[2]);
    }
}

TEST_F(DbsMessageTest, UnknownArgumentTypeEndsTheExceptionUnflushed)
{
    // 99 is not a known type tag, so the list ends after [1] while the count in the text stays 2.
    // The message also stays pending, although 0x41 contains the flush bit.
    EXPECT_EQ(-1, dbs_exception("x.cpp", 1, 0x41, 2, DBS_ARG_INT, 1, 99, 2));
    EXPECT_EQ("\nInternal exception error :\nUnexpected condition, args [2] : [1] ", std::string(dbs_message_text()));
    dbs_reset_message();
    // A log file that was never created and one without blocks are both accepted, as the reset
    // must discard the message unwritten.
    EXPECT_FALSE(fs::exists(file("dbadm.log")) && !blocks().empty());
}

TEST(DbsErrorText, Lookups)
{
    // Numbers above 1000 without a text of their own are shown less 1000, so 2918 gives "database
    // error 1918". Others fall back to "vdb_errno" and the number, while 0 and 109 give an empty
    // text.
    struct Case {
        int number;
        const char *text;
    } cases[] = {
        {0, ""},
        {100, "Duplicate value"},
        {402, "Configuration error detected"},
        {510, "Database not on"},
        {540, "Database logon denied, please contact your system administrator"},
        {600, "E_VDB_REFERENCE_START"},  // the first of the two entries wins
        {109, ""},
        {722, "The max value for a sequence number has been exceeded (9223372036854775806, 2**63 - 2)"},
        {2918, "database error 1918"},
        {1001, "database error 1"},
        {999, "vdb_errno 999"},
        {-5, "vdb_errno -5"},
    };
    for (const Case &c : cases)
        EXPECT_STREQ(c.text, dbs_error_text(c.number)) << c.number;
}

} // namespace
