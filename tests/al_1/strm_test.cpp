// Streams: modes, line and block reading, writing, positioning, buffer lending,
// locks across processes, byte arrays and typed values.
#include "al_strm.h"

#include "al_records.h"
#include "al_gtenv.h"
#include "child_process.h"
#include "orv_fixture.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace dbadm_test;

namespace {

// Each test gets its own fixture object and so its own temporary directory, which lets the tests
// reuse short names such as "f", "w" or "lock" without finding a file left by another test.
class StreamTest : public ::testing::Test {
protected:
    std::string path(const std::string &name) const { return (tmp_.path() / name).string(); }
    TempDir tmp_;
};

// All lines of a stream with their complete flags, as "text|flag".
std::vector<std::string> lines_of(Stream *s, int size)
{
    std::vector<std::string> out;
    // The eight spare bytes lie beyond the size that sgets_ex is told, so only the size argument
    // limits what it may store.
    std::vector<char> buf(static_cast<size_t>(size) + 8);
    // Starts at a value that is neither 0 nor 1, so a first line whose flag was not set shows up
    // as "|-1" in the comparison.
    int complete = -1;
    while (sgets_ex(buf.data(), size, s, &complete)) {
        out.push_back(std::string(buf.data()) + "|" + std::to_string(complete));
        // A reader that never reports the end would keep this loop going; after 1001 lines it
        // stops and the caller's comparison fails instead of hanging.
        if (out.size() > 1000)
            break;
    }
    return out;
}

TEST(StreamModes, TableOfModes)
{
    // One row per mode string. In the words, 0x100 goes with O_CREAT, 0x200 with O_TRUNC, 0x10
    // with O_EXCL and 0x8 with O_APPEND. So "at+" is 0x90a: 0x800 for text, 0x100, 0x8, and 0x2
    // for reading and writing. The stream flags hold 0x1 for readable and 0x2 for writable, plus
    // 0x100 for "t". The "b" rows repeat the values of the plain ones.
    struct Case {
        const char *mode;
        int word;
        uint32_t flags;
        int open_flags;
    } cases[] = {
        {"r", 0x404, 0x1, O_RDONLY},
        {"w", 0x701, 0x2, O_WRONLY | O_CREAT | O_TRUNC},
        {"x", 0x711, 0x2, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
        {"a", 0x509, 0x2, O_WRONLY | O_CREAT | O_APPEND},
        {"r+", 0x402, 0x3, O_RDWR},
        {"w+", 0x702, 0x3, O_RDWR | O_CREAT | O_TRUNC},
        {"x+", 0x712, 0x3, O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
        {"a+", 0x50a, 0x3, O_RDWR | O_CREAT | O_APPEND},
        {"rt", 0x804, 0x101, O_RDONLY},
        {"wt", 0xb01, 0x102, O_WRONLY | O_CREAT | O_TRUNC},
        {"xt", 0xb11, 0x102, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
        {"at", 0x909, 0x102, O_WRONLY | O_CREAT | O_APPEND},
        {"rt+", 0x802, 0x103, O_RDWR},
        {"wt+", 0xb02, 0x103, O_RDWR | O_CREAT | O_TRUNC},
        {"xt+", 0xb12, 0x103, O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
        {"at+", 0x90a, 0x103, O_RDWR | O_CREAT | O_APPEND},
        {"rb", 0x404, 0x1, O_RDONLY},
        {"wb", 0x701, 0x2, O_WRONLY | O_CREAT | O_TRUNC},
        {"xb", 0x711, 0x2, O_WRONLY | O_CREAT | O_TRUNC | O_EXCL},
        {"ab", 0x509, 0x2, O_WRONLY | O_CREAT | O_APPEND},
        {"rb+", 0x402, 0x3, O_RDWR},
        {"wb+", 0x702, 0x3, O_RDWR | O_CREAT | O_TRUNC},
        {"xb+", 0x712, 0x3, O_RDWR | O_CREAT | O_TRUNC | O_EXCL},
        {"ab+", 0x50a, 0x3, O_RDWR | O_CREAT | O_APPEND},
    };
    for (const auto &c : cases) {
        int word = 0, open_flags = 0;
        // No path is given, so nothing is opened on disk; the open flags come back through the
        // last argument for the caller to use.
        Stream *s = screate_local(-1, c.mode, 0, -1, &open_flags);
        ASSERT_NE(nullptr, s) << c.mode;
        EXPECT_EQ(c.flags, s->flags) << c.mode;
        EXPECT_EQ(c.open_flags, open_flags) << c.mode;
        EXPECT_EQ(4096u, s->bufsize);
        EXPECT_EQ(0, sclose(s));
        // The remote variant hands out the mode word through its last argument and keeps SF_REMOTE
        // beside the flags that the mode string gives.
        Stream *r = screate_remote(0, c.mode, SF_REMOTE, 4088, nullptr, nullptr, nullptr, nullptr, &word);
        ASSERT_NE(nullptr, r);
        EXPECT_EQ(c.word, word) << c.mode;
        EXPECT_EQ(c.flags | SF_REMOTE, r->flags);
        EXPECT_EQ(0, sclose(r));
        // Only "r", "rt" and "rb" carry one of these two words; any "+" makes the mode writable
        // and must be answered with something other than 1.
        EXPECT_EQ(c.word == 0x404 || c.word == 0x804, is_read_only_stream_mode(c.mode) == 1) << c.mode;
        int create = -1;
        // The writable test and the word must agree on bit 0x4. The create output is only compared
        // with 1, so for a mode that does not create, 0 and an untouched -1 both pass.
        EXPECT_EQ((c.word & 0x4) == 0, is_writable_stream_mode(c.mode, &create) == 1) << c.mode;
        EXPECT_EQ((c.word & 0x100) != 0, create == 1) << c.mode;
    }
    // The order inside a mode string is fixed: the letter, then "t" or "b", then "+". That is why
    // "rt+" is accepted but "r+t" is not. Upper case, a trailing blank, the empty string and "b"
    // together with "t" are refused as well, by both functions.
    for (const char *bad : {"rw", "tr", "+r", "r+t", "rt+ ", "R", "", "wbt"}) {
        EXPECT_EQ(nullptr, screate_local(-1, bad, 0, -1, nullptr)) << bad;
        EXPECT_EQ(-1, stream_mode_word(bad)) << bad;
    }
}

TEST_F(StreamTest, UnknownModeOpensNothing)
{
    // The file exists, so the failure below can only come from the mode string and not from a
    // missing file.
    write_file(path("f"), "x");
    errno = 0;
    EXPECT_EQ(nullptr, sopen(path("f").c_str(), "rw"));
    EXPECT_EQ(EINVAL, errno);
    // The name is recorded even though the mode was refused and no file was opened.
    EXPECT_EQ(path("f"), get_last_exploded_fname_ptr());
}

// Line reading gives the same lines whatever the buffer size, byte arrays included.
TEST_F(StreamTest, LinesWithCarriageReturns)
{
    // Expected lines use the "text|flag" form of lines_of. Only the one CR directly before a
    // newline is dropped, so "x\r\r\n" gives "x\r".
    struct Case {
        std::string content;
        std::vector<std::string> lines;
    } cases[] = {
        {"one\ntwo\n", {"one|1", "two|1"}},
        {"one\r\ntwo\r\n", {"one|1", "two|1"}},
        {"a\rb\r\n", {"a\rb|1"}},        // a lone CR stays in the line
        {"end\r", {"end\r|1"}},          // a CR at the very end is kept and ends the line
        {"last", {"last|1"}},            // the last line needs no newline
        {"\n\r\n\n", {"|1", "|1", "|1"}},
        {"", {}},
        {"x\r\r\ny", {"x\r|1", "y|1"}},
    };
    for (const auto &c : cases) {
        write_file(path("lines"), c.content);
        // Small buffers put a CR and its newline into different fills. A one-byte buffer can never
        // hold both, and with two bytes "one\r\n" arrives as "on", "e\r", "\n". The reader must
        // then look past a refill before it knows whether the CR stays.
        for (long bufsize : {-1L, 0L, 1L, 2L, 3L}) {
            Stream *s = sopen_ext(path("lines").c_str(), "rt", bufsize, 0);
            ASSERT_NE(nullptr, s);
            EXPECT_EQ(c.lines, lines_of(s, 100)) << "buffer " << bufsize << " content " << c.content;
            // Reading again after the end must give null again, not a last line a second time.
            EXPECT_EQ(nullptr, sgets(std::vector<char>(10).data(), 10, s));
            EXPECT_EQ(0, sclose(s));
        }
        // The stream works on the memory it is given, so it gets a copy that outlives it and the
        // table stays untouched. For the empty content the length is 0, and opening must still
        // succeed.
        std::string copy = c.content;
        Stream *m = sopenFixedByteArray(copy.data(), copy.size(), "r");
        ASSERT_NE(nullptr, m);
        EXPECT_EQ(c.lines, lines_of(m, 100)) << "byte array, content " << c.content;
        sclose(m);
    }
}

TEST_F(StreamTest, LongLinesComeInPieces)
{
    write_file(path("long"), "abcdefgh\nabcd\nxy");
    Stream *s = sopen(path("long").c_str(), "r");
    ASSERT_NE(nullptr, s);
    // size 5: four characters a time; a line of exactly four comes with flag 0,
    // then an empty string with flag 1.
    std::vector<std::string> expected = {"abcd|0", "efgh|0", "|1", "abcd|0", "|1", "xy|1"};
    // "efgh" fills the buffer just as "abcd" does, with the newline still unread, so the rest of
    // that line is an empty string with flag 1. "xy" has no newline, but the end of the file
    // completes it.
    EXPECT_EQ(expected, lines_of(s, 5));
    sclose(s);

    s = sopen(path("long").c_str(), "r");
    // The '#' makes the terminating zero visible: with size 1 there is room for nothing else. The
    // position must stay 0, so the next sgets returns the whole first line.
    char one[1] = {'#'};
    int complete = -1;
    EXPECT_EQ(one, sgets_ex(one, 1, s, &complete)); // size 1: empty, nothing read
    EXPECT_EQ('\0', one[0]);
    EXPECT_EQ(0, stream_stell(s, 0));
    char buf[16];
    EXPECT_STREQ("abcdefgh", sgets(buf, sizeof buf, s));
    sclose(s);
}

TEST_F(StreamTest, BlockReadsAcrossTheBuffer)
{
    std::string data;
    // 20000 bytes are more than one 9000-byte request, and each request is larger than the
    // 4096-byte buffer seen in the mode test, so a single read has to span several fills.
    for (int i = 0; i < 20000; ++i)
        data += static_cast<char>('a' + i % 26);
    write_file(path("blocks"), data);
    for (long bufsize : {-1L, 0L, 7L}) {
        Stream *s = sopen_ext(path("blocks").c_str(), "r", bufsize, 0);
        ASSERT_NE(nullptr, s);
        std::string got;
        // One byte is taken first so that the block reads start inside a partly used buffer. What
        // is left there must be delivered before anything further from the file.
        char c = static_cast<char>(sgetc(s));
        got += c;
        std::vector<char> buf(9000);
        for (;;) {
            long n = sread_blok(buf.data(), buf.size(), s);
            ASSERT_GE(n, 0);
            got.append(buf.data(), static_cast<size_t>(n));
            // A short count means the end of the file. After the first byte 19999 remain, so the
            // reads return 9000, 9000 and 1999, and the last one ends the loop.
            if (n < static_cast<long>(buf.size()))
                break;
        }
        EXPECT_EQ(data, got) << "buffer " << bufsize;
        EXPECT_TRUE(s->flags & SF_EOF);
        EXPECT_EQ(static_cast<int64_t>(data.size()), stream_stell(s, 0));
        EXPECT_EQ(0, sread_blok(buf.data(), 10, s));
        sclose(s);
    }
    // Opening with "w" empties the file, but the read must fail because of the mode: -1 with EBADF
    // and the error flag, not 0 as at the end of a file.
    Stream *w = sopen(path("blocks").c_str(), "w");
    char b[4];
    errno = 0;
    EXPECT_EQ(-1, sread_blok(b, sizeof b, w));
    EXPECT_EQ(EBADF, errno);
    EXPECT_TRUE(w->flags & SF_ERROR);
    sclose(w);
}

TEST_F(StreamTest, TellAndSeekAfterWrites)
{
    Stream *s = sopen(path("rw").c_str(), "w+");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(10, swrite_blok("0123456789", 10, s));
    // The position counts bytes that were written to the stream whether or not they have reached
    // the file. The seek back must not lose them, because the read that follows expects all ten.
    EXPECT_EQ(10, stream_stell(s, 0));
    EXPECT_EQ(0, sseek(s, 0, 0));
    char buf[16] = {};
    EXPECT_EQ(10, sread_blok(buf, 10, s));
    EXPECT_STREQ("0123456789", buf);

    // Reading and writing alternate freely on one stream.
    EXPECT_EQ(2, sseek(s, 2, 0));
    EXPECT_EQ('2', sgetc(s));
    EXPECT_EQ(3, stream_stell(s, 0));
    EXPECT_EQ(2, sputs("AB", s)); // at 3, not where the read-ahead ended
    EXPECT_EQ(5, stream_stell(s, 0));
    // "AB" replaced the bytes at 3 and 4, so reading goes on at 5 with no seek between the write
    // and the read.
    EXPECT_EQ('5', sgetc(s));
    // An unknown origin fails and leaves the position at 6, which the next call proves: -6 from
    // the current position arrives at 0.
    EXPECT_EQ(-1, sseek(s, 0, 7));
    EXPECT_EQ(0, sseek(s, -6, 1));
    EXPECT_EQ(7, sread_blok(buf, 7, s));
    // The buffer still holds the end of the earlier ten-byte read, so the comparison takes exactly
    // the seven bytes just read.
    EXPECT_EQ(std::string("012AB56"), std::string(buf, 7));
    EXPECT_EQ(10, sseek(s, 0, 2));
    EXPECT_EQ(-1, sgetc(s));
    EXPECT_TRUE(s->flags & SF_EOF);
    EXPECT_EQ(nullptr, sgets(buf, sizeof buf, s));
    // A seek inside the read-ahead clears the end of the file.
    EXPECT_EQ(8, sseek(s, 8, 0));
    EXPECT_FALSE(s->flags & SF_EOF);
    EXPECT_STREQ("89", sgets(buf, sizeof buf, s));
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ("012AB56789", read_file(path("rw")));

    // Past the end: a hole of zero bytes.
    s = sopen(path("rw").c_str(), "r+");
    EXPECT_EQ(12, sseek(s, 12, 0));
    EXPECT_EQ('Z', sputc('Z', s));
    EXPECT_EQ(0, sclose(s));
    // The length is given explicitly because the text contains zero bytes: ten old characters, two
    // bytes of hole at 10 and 11, and the 'Z' at 12 make 13.
    EXPECT_EQ(std::string("012AB56789\0\0Z", 13), read_file(path("rw")));
}

TEST_F(StreamTest, FlushDropsReadAheadWhereItStands)
{
    write_file(path("ahead"), "0123456789");
    // With a buffer of four bytes the read-ahead ends in the middle of the file, so it shows
    // whether the flush goes back to the reader's position or stays at the end of the buffer.
    Stream *s = sopen_ext(path("ahead").c_str(), "r+", 4, 0);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ('0', sgetc(s));  // the buffer holds "0123"
    EXPECT_EQ(1, stream_stell(s, 0));
    EXPECT_EQ(0, sflush(s));
    // Nothing unread and no room to write remain, and neither direction is active, so the next
    // call may read or write.
    EXPECT_EQ(0, s->rcnt);
    EXPECT_EQ(0, s->wroom);
    EXPECT_FALSE(s->flags & (SF_READING | SF_WRITING));
    // No seek back: reading and telling go on after what the buffer held.
    EXPECT_EQ(4, stream_stell(s, 0));
    EXPECT_EQ('4', sgetc(s));
    // The flush moved the position from 1 to 4, leaving out "123". Reading '4' brings it to 5, and
    // 'X' therefore replaces the '5'.
    EXPECT_EQ('X', sputc('X', s));
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ("01234X6789", read_file(path("ahead")));
}

TEST_F(StreamTest, PushBack)
{
    write_file(path("p"), "xyz");
    for (long bufsize : {-1L, 0L}) {
        Stream *s = sopen_ext(path("p").c_str(), "r", bufsize, 0);
        // Pushing back -1, the value that sgetc returns at the end, is refused and changes
        // nothing: the first character still comes next.
        EXPECT_EQ(-1, sungetc(-1, s));
        EXPECT_EQ('x', sgetc(s));
        EXPECT_EQ('x', sungetc('x', s));
        // Pushing back also moves the position back, from 1 to 0. The character is then read a
        // second time and 'y' still follows it.
        EXPECT_EQ(0, stream_stell(s, 0));
        EXPECT_EQ('x', sgetc(s));
        EXPECT_EQ('y', sgetc(s));
        sclose(s);
    }
}

TEST_F(StreamTest, IdleStreamsLendTheirBuffers)
{
    write_file(path("a"), "first line\nsecond\n");
    write_file(path("b"), "other\n");
    Stream *a = sopen(path("a").c_str(), "r");
    char buf[64];
    ASSERT_STREQ("first line", sgets(buf, sizeof buf, a));
    // The buffer addresses are remembered so that the test can tell later which stream holds whose
    // memory.
    unsigned char *a_buffer = a->base;
    ASSERT_NE(nullptr, a_buffer);

    // a still has unread bytes: it keeps its buffer.
    Stream *b = sopen(path("b").c_str(), "r");
    ASSERT_STREQ("other", sgets(buf, sizeof buf, b));
    EXPECT_NE(a_buffer, b->base);
    unsigned char *b_buffer = b->base;
    // The null return shows that b has consumed everything. That makes it idle, and this must
    // happen before the other streams are opened, or there would be no buffer to lend.
    EXPECT_EQ(nullptr, sgets(buf, sizeof buf, b)); // b is idle now (nothing left unread)

    // A third stream takes the idle one's buffer; one of another size does not.
    Stream *odd = sopen_ext(path("b").c_str(), "r", 100, 0);
    EXPECT_EQ('o', sgetc(odd));
    EXPECT_NE(b_buffer, odd->base);
    Stream *c = sopen(path("b").c_str(), "r");
    EXPECT_EQ('o', sgetc(c));
    EXPECT_EQ(b_buffer, c->base);
    // The buffer moved rather than being shared: b has none left and is no longer in reading
    // state, while a, which still has "second" unread, kept its own.
    EXPECT_EQ(nullptr, b->base);
    EXPECT_FALSE(b->flags & SF_READING);
    EXPECT_EQ(a_buffer, a->base);

    // The lender takes a buffer again when it needs one and reads on correctly.
    EXPECT_EQ(0, sseek(b, 0, 0));
    EXPECT_STREQ("other", sgets(buf, sizeof buf, b));
    EXPECT_STREQ("second", sgets(buf, sizeof buf, a));
    for (Stream *s : {a, b, c, odd})
        EXPECT_EQ(0, sclose(s));
}

TEST_F(StreamTest, WritersAndFlags)
{
    Stream *s = sopen(path("w").c_str(), "w");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(5, stream_printf(s, "%d-%s", 12, "ab"));
    std::string big(5000, 'x');
    // A formatted text of 5000 characters is refused as a whole. No part of it is written, as the
    // file content checked after the close shows.
    EXPECT_EQ(-1, stream_printf(s, "%s", big.c_str()));
    EXPECT_EQ(3, sputs("\nz\n", s));
    // The refused read does not spoil the stream: the text written so far still reaches the file
    // when it is closed.
    EXPECT_EQ(-1, sgetc(s)); // not readable
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ("12-ab\nz\n", read_file(path("w")));

    // Line buffering: a newline passes the line on at once.
    s = sopen(path("w").c_str(), "w");
    s->flags |= SF_LINEBUF;
    for (char c : std::string("ab"))
        sputc(c, s);
    // The open emptied the file and "ab" is still in the buffer; only the newline below makes both
    // characters and itself visible to another reader.
    EXPECT_EQ("", read_file(path("w")));
    sputc('\n', s);
    EXPECT_EQ("ab\n", read_file(path("w")));

    // A write-govern hook that refuses.
    sset_govern_write(s, [](long, long, Stream *) { return 0; });
    errno = 0;
    EXPECT_EQ(-1, sputc('q', s));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, swrite_blok("q", 1, s));
    sset_govern_write(s, nullptr);
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ(-1, sclose(s)); // already closed

    Stream *r = sopen(path("w").c_str(), "r");
    errno = 0;
    EXPECT_EQ(-1, sputc('x', r));
    EXPECT_EQ(EBADF, errno);
    // Flushing a stream opened only for reading is an error, whereas the "r+" stream in the flush
    // test returns 0.
    EXPECT_EQ(-1, sflush(r));
    sclose(r);
}

TEST_F(StreamTest, LargeBlocksAndSmallPieces)
{
    std::string data;
    // Since 7 is odd, the low byte of i * 7 runs through all 256 values, newline and zero
    // included. Any translation or any stop at a zero byte would change the file.
    for (int i = 0; i < 70000; ++i)
        data += static_cast<char>(i * 7);
    Stream *s = sopen(path("big").c_str(), "wb");
    // Three bytes wait in the buffer when the large block arrives, so they must reach the file
    // before it. The pieces are 3, 65536 and 4461 bytes, together 70000.
    EXPECT_EQ(3, swrite_blok(data.data(), 3, s));
    EXPECT_EQ(65536, swrite_blok(data.data() + 3, 65536, s));
    EXPECT_EQ(static_cast<long>(data.size() - 65539), swrite_blok(data.data() + 65539, data.size() - 65539, s));
    EXPECT_EQ(0, swrite_blok("", 0, s));
    EXPECT_EQ(0, sclose(s));
    EXPECT_EQ(data, read_file(path("big")));
}

TEST_F(StreamTest, FlushWriteErrorIsReported)
{
    // On Linux every write to /dev/full fails for lack of space. The four bytes fit into the
    // buffer, so sputs still succeeds and the error appears only when the stream is flushed.
    Stream *s = sopen("/dev/full", "w");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(4, sputs("data", s));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, sflush(s));
    std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(std::string::npos, err.find("sflush(): write error")) << err;
    EXPECT_TRUE(s->flags & SF_ERROR);
    // After the failed flush the stream takes new data again. The close has to write it, fails in
    // the same way and must return that failure to the caller.
    EXPECT_EQ(4, sputs("more", s));
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(-1, sclose(s));
    ::testing::internal::GetCapturedStderr();
}

TEST_F(StreamTest, AlternativesAndTheRecordedName)
{
    write_file(path("second"), "2");
    std::string name = path("first") + ";" + path("second");
    Stream *s = sopen(name.c_str(), "r");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(path("second"), get_last_exploded_fname_ptr());
    // Five bytes hold four characters and the terminating zero, so the recorded name is cut to its
    // first four characters.
    char small[5];
    EXPECT_EQ(path("second").substr(0, 4), get_last_exploded_fname(small, sizeof small));
    sclose(s);
    errno = 0;
    EXPECT_EQ(nullptr, sopen((path("none1") + ";" + path("none2")).c_str(), "r"));
    EXPECT_EQ(ENOENT, errno);
    // When one alternative opens, that single name is recorded; when none does, the whole list
    // stays as it was given.
    EXPECT_EQ(path("none1") + ";" + path("none2"), get_last_exploded_fname_ptr());
}

TEST_F(StreamTest, WritableOpenStopsAtRefusedCandidate)
{
    fs::create_directories(tmp_.path() / "ro");
    fs::create_directories(tmp_.path() / "rw");
    // The checks run as another user, who must be able to enter the temporary directory. Inside it
    // "ro" lets that user list and enter but not create files, "rw" allows everything, and
    // "secret" is open to its owner only.
    fs::permissions(tmp_.path(), fs::perms::all);
    fs::permissions(tmp_.path() / "ro", fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
    fs::permissions(tmp_.path() / "rw", fs::perms::all);
    write_file(path("rw/secret"), "s");
    fs::permissions(tmp_.path() / "rw/secret", fs::perms::owner_read | fs::perms::owner_write);
    write_file(path("rw/open"), "o");
    fs::permissions(tmp_.path() / "rw/open", fs::perms::all);
    std::string ro = path("ro/x"), rw = path("rw/x");
    std::string secret = path("rw/secret"), open = path("rw/open");
    // Each step inside the other process returns its own number, so the value of rc tells which of
    // them failed; 0 means that all passed.
    int rc = run_as_nobody([&] {
        errno = 0;
        if (sopen((ro + ";" + rw).c_str(), "wt") != nullptr || errno != EACCES)
            return 1;
        // The search must end at the refused directory: that candidate is the recorded name, and
        // nothing may have been created under "rw", although creating it there would have been
        // possible.
        if (std::string(get_last_exploded_fname_ptr()) != ro || access(rw.c_str(), F_OK) == 0)
            return 2;
        // Reading goes on past a refused candidate.
        Stream *s = sopen((secret + ";" + open).c_str(), "rt");
        if (!s || std::string(get_last_exploded_fname_ptr()) != open || sgetc(s) != 'o')
            return 3;
        sclose(s);
        // "a" has no "w": the refusal does not stop the search.
        s = sopen((ro + ";" + rw).c_str(), "a");
        if (!s || std::string(get_last_exploded_fname_ptr()) != rw)
            return 4;
        sclose(s);
        return 0;
    });
    EXPECT_EQ(0, rc);
}

TEST_F(StreamTest, LocksAcrossProcesses)
{
    write_file(path("lock"), "0123456789");
    // The lock is held by a child process while the parent asks about it. The child sends '0'
    // through the first pipe once it holds the lock, then waits on the second until the parent has
    // finished its checks.
    int ready[2], done[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(done));
    pid_t child = start_child([&] {
        Stream *s = sopen(path("lock").c_str(), "r+");
        // The range is a start and a length, so this locks the bytes 0 to 4.
        int rc = s && stream_lock(s, STREAM_LOCK_EXCLUSIVE, 0, 5) == 0 ? 0 : 1;
        char c = static_cast<char>('0' + rc);
        (void)!write(ready[1], &c, 1);
        (void)!read(done[0], &c, 1);
        return rc;
    });
    ASSERT_GE(child, 0);
    char c = 0;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    ASSERT_EQ('0', c);

    Stream *s = sopen(path("lock").c_str(), "r+");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, stream_islocked(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0));
    // Byte 4 is the last locked one and gives 1, while the range of five bytes from 5 on is free.
    // The parent can therefore lock 5 to 9 below although the child still holds its part.
    EXPECT_EQ(1, stream_islocked(s, STREAM_LOCK_SHARED, 4, 1));
    EXPECT_EQ(0, stream_islocked(s, STREAM_LOCK_SHARED, 5, 5));
    errno = 0;
    EXPECT_EQ(-1, stream_lock(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0)); // at once, no waiting
    EXPECT_TRUE(errno == EAGAIN || errno == EACCES) << errno;
    EXPECT_EQ(-1, stream_lock(s, STREAM_LOCK_SHARED, 0, 1));
    EXPECT_EQ(0, stream_lock(s, STREAM_LOCK_EXCLUSIVE, 5, 5));
    EXPECT_EQ(0, stream_unlock(s, STREAM_LOCK_EXCLUSIVE, 5, 5));

    // A value that no call here sets by itself shows whether errno was touched. A negative start
    // and a length of 0 for a range leave it alone, but an unknown lock type sets EINVAL.
    errno = 1234;
    EXPECT_EQ(-1, stream_lock(s, STREAM_LOCK_SHARED, -1, 3));
    EXPECT_EQ(-1, stream_lock(s, STREAM_LOCK_SHARED, 0, 0));
    EXPECT_EQ(1234, errno); // a bad range leaves errno alone
    EXPECT_EQ(-1, stream_lock(s, 9, 0, 0));
    EXPECT_EQ(EINVAL, errno);

    ASSERT_EQ(1, write(done[1], "x", 1));
    // The child does not unlock; its lock goes away when the process ends. The parent must wait
    // for that end before it may expect the whole file to be free.
    EXPECT_EQ(0, wait_child(child));
    EXPECT_EQ(0, stream_islocked(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0));
    EXPECT_EQ(0, stream_lock(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0));
    EXPECT_EQ(0, stream_unlock(s, STREAM_LOCK_FILE_EXCLUSIVE, 0, 0));
    sclose(s);
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);

    // A byte array has no file behind it, so there is nothing to lock and the call fails.
    Stream *m = sopenVariableByteArray("w+", 0, 0);
    EXPECT_EQ(-1, stream_lock(m, STREAM_LOCK_FILE_SHARED, 0, 0));
    sclose(m);
}

TEST(ByteArrays, FixedArraysCutWrites)
{
    // Seven letters and the terminating zero fill the array exactly, so its end is at 8 and a seek
    // of -2 from there gives 6.
    char mem[8] = "abcdefg";
    Stream *s = sopenFixedByteArray(mem, 8, "r+");
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(1, isFixedByteArray(s));
    EXPECT_EQ(-1, sfileno(s));
    EXPECT_EQ('a', sgetc(s));
    EXPECT_EQ('a', sungetc('a', s));
    EXPECT_EQ(0, sseek(s, 0, 1));
    EXPECT_EQ(6, sseek(s, -2, 2));
    EXPECT_EQ(-1, swrite_blok("XYZ", 3, s)); // only two bytes fit: the block write fails
    // The write reported failure, yet the two bytes that fitted were stored. The caller cannot
    // conclude from -1 that the memory is unchanged.
    EXPECT_EQ(0, std::memcmp(mem, "abcdefXY", 8));
    errno = 0;
    EXPECT_EQ(-1, sputc('!', s));
    EXPECT_EQ(ENOSPC, errno);
    EXPECT_EQ(-1, sseek(s, -1, 0));
    EXPECT_EQ(-1, sseek(s, 9, 0)); // a fixed array cannot hold more
    char *base = nullptr;
    size_t length = 0;
    EXPECT_EQ(0, getByteArrayProperties(s, &base, &length));
    // The stream hands back the caller's own memory, not a copy, so that memory must live as long
    // as the stream is used.
    EXPECT_EQ(mem, base);
    EXPECT_EQ(8u, length);
    // Growth settings make no sense for memory of fixed size and are refused.
    EXPECT_EQ(-1, setVariableByteArrayProperties(s, 16));
    EXPECT_EQ(0, sclose(s));

    const char text[] = "const";
    // The cast only satisfies the parameter type. Mode "r" has to keep the stream from ever
    // storing into the constant.
    Stream *r = sopenFixedByteArray(const_cast<char *>(text), 5, "r");
    EXPECT_EQ('c', sgetc(r));
    EXPECT_EQ(-1, sungetc('X', r)); // would change read-only memory
    EXPECT_EQ(-1, sputc('X', r));
    sclose(r);
}

TEST(ByteArrays, GrowingArraysGrowAsNeeded)
{
    auto data_length = [](Stream *s) {
        char *base;
        size_t length;
        getByteArrayProperties(s, &base, &length);
        return length;
    };
    Stream *s = sopenVariableByteArray("w+", 10, 0);
    std::string data(25, 'd');
    EXPECT_EQ(25, swrite_blok(data.data(), data.size(), s));
    // The reported length is the number of bytes written, not the space set aside for them, and
    // reading stops there as well.
    EXPECT_EQ(25u, data_length(s));
    EXPECT_EQ(0, isFixedByteArray(s));
    EXPECT_EQ(0, sseek(s, 0, 0));
    char buf[40] = {};
    EXPECT_EQ(25, sread_blok(buf, sizeof buf, s));
    EXPECT_EQ(data, std::string(buf, 25));
    // Seeking past the end grows the array; the gap reads as zero bytes.
    EXPECT_EQ(30, sseek(s, 30, 0));
    EXPECT_EQ('e', sputc('e', s));
    EXPECT_EQ(25, sseek(s, 25, 0));
    EXPECT_EQ(6, sread_blok(buf, sizeof buf, s));
    EXPECT_EQ(std::string("\0\0\0\0\0e", 6), std::string(buf, 6));
    EXPECT_EQ(0, setVariableByteArrayProperties(s, 100));
    std::string more(200, 'm');
    EXPECT_EQ(200, swrite_blok(more.data(), more.size(), s));
    // The six-byte read ended at 31, so the 200 new bytes are appended there: 31 + 200 = 231.
    EXPECT_EQ(231u, data_length(s));
    EXPECT_EQ(0, sclose(s));

    // An array opened with "r" starts empty and cannot grow: the first read is already at the end,
    // and a seek past it is refused instead of making a gap.
    Stream *ro = sopenVariableByteArray("r", 0, 0);
    EXPECT_EQ(-1, sgetc(ro));
    EXPECT_EQ(-1, sseek(ro, 10, 0));
    sclose(ro);
}

TEST(TypedValues, BigEndianLayouts)
{
    Stream *s = sopenVariableByteArray("w+", 0, 0);
    EXPECT_EQ(0, w_bu4(s, 0x01020304u));
    EXPECT_EQ(0, w_short(s, 0xA1B2u));
    EXPECT_EQ(0, w_bu8(s, 0x0102030405060708ull));
    // Five-byte times are stored as the low four bytes first and the high byte last, so
    // 0x0102030405 becomes 2, 3, 4, 5, 1. The eight-byte form likewise puts the low half before
    // the high half. Each half is itself big-endian.
    EXPECT_EQ(0, w_utc_n(s, 0x0102030405LL, 5));
    EXPECT_EQ(0, w_utc_n(s, -2LL, 5));
    EXPECT_EQ(0, w_utc_n(s, 0x0102030405060708LL, 8));
    EXPECT_EQ(0, w_utc_n(s, -5, 4));
    EXPECT_EQ(0, w_utc_n(s, 7, 3)); // any other width is 4
    // Only the low byte is written, so 0x1FF comes back as 0xFF.
    EXPECT_EQ(0, w_char(s, 0x1FF));
    EXPECT_EQ(2, swrite_blok("hi", 2, s));
    EXPECT_EQ(0, w_char(s, 0));
    // Seven bytes include the terminating zero, which r_string_n needs to find the end of the
    // text.
    EXPECT_EQ(7, swrite_blok("longer", 7, s));
    char *base;
    size_t length;
    getByteArrayProperties(s, &base, &length);
    const unsigned char expected[] = {1, 2, 3, 4, 0xA1, 0xB2, 1, 2, 3, 4, 5, 6, 7, 8, 2, 3, 4, 5, 1,
                                      0xFF, 0xFF, 0xFF, 0xFE, 0xFF, 5, 6, 7, 8, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF,
                                      0xFB, 0, 0, 0, 7, 0xFF};
    ASSERT_GE(length, sizeof expected);
    EXPECT_EQ(0, std::memcmp(base, expected, sizeof expected));

    EXPECT_EQ(0, sseek(s, 0, 0));
    EXPECT_EQ(0x01020304u, r_long(s));
    EXPECT_EQ(0xA1B2u, r_short(s));
    EXPECT_EQ(0x0102030405060708ull, r_long64(s));
    EXPECT_EQ(0x0102030405LL, r_utc_n(s, 5));
    // The high byte 0xFF carries the sign, so the five bytes must be widened to a negative number
    // rather than a large positive one.
    EXPECT_EQ(-2LL, r_utc_n(s, 5));
    EXPECT_EQ(0x0102030405060708LL, r_utc_n(s, 8));
    EXPECT_EQ(-5LL, r_utc_n(s, 4));
    EXPECT_EQ(7LL, r_utc_n(s, 3));
    EXPECT_EQ(0xFF, r_char(s));
    char str[16];
    EXPECT_EQ(0, r_string(s, str));
    EXPECT_STREQ("hi", str);
    EXPECT_EQ(0, r_string_n(s, str, 4)); // cut, but the whole text is consumed
    EXPECT_STREQ("lon", str);
    EXPECT_EQ(-1, sgetc(s));
    // All bits set is also what a stored 0xFFFF would read as, so the value alone does not tell a
    // caller that the data has ended. r_string does tell, by returning 1 with an empty text.
    EXPECT_EQ(0xFFFFu, r_short(s)); // past the end
    EXPECT_EQ(1, r_string(s, str));
    EXPECT_STREQ("", str);
    sclose(s);

    EXPECT_EQ(2147483647LL, utc_max(4));
    EXPECT_EQ(253402214400LL, utc_max(5));
    EXPECT_EQ(253402214400LL, utc_max(8));
    int saved = UtcByteCount;
    // w_utc and r_utc take their width from this global. The value below needs more than 32 bits,
    // so it would not survive a width of 4. The old width is put back for the tests that follow.
    UtcByteCount = 5;
    s = sopenVariableByteArray("w+", 0, 0);
    w_utc(s, 253402214400LL);
    sseek(s, 0, 0);
    EXPECT_EQ(253402214400LL, r_utc(s));
    sclose(s);
    UtcByteCount = saved;
}

TEST(FileTrace, MaskHookAndErrno)
{
    // The hook is a lambda without captures, so the text it collects must have static storage.
    static std::string traced;
    file_set_trace_fun_hook([](const char *text) { traced += text; });
    unsigned saved = DEBUG_LEVEL;
    DEBUG_LEVEL = 0x400;
    errno = 42;
    // A message passes only if every bit of its mask is set in DEBUG_LEVEL. With 0x400 alone "one"
    // passes and "two" does not; after the second bit is added "three" passes.
    file_trace(0x400, "one %d\n", 1);
    file_trace(0x400 | 0x80000, "two\n"); // not every bit set
    EXPECT_EQ(42, errno);
    DEBUG_LEVEL = 0x400 | 0x80000;
    file_trace(0x80000, "three\n");
    EXPECT_EQ("one 1\nthree\n", traced);

    // The opening traces of sopen.
    traced.clear();
    TempDir tmp;
    write_file(tmp.path() / "f", "x");
    Stream *s = sopen((tmp.path() / "f").c_str(), "r");
    std::string f = (tmp.path() / "f").string();
    // The mode is padded to three characters in the trace, so "r" is followed by two blanks.
    EXPECT_NE(std::string::npos, traced.find("open (\"r  \")  " + f + "\n")) << traced;
    EXPECT_NE(std::string::npos, traced.find("explode: " + f + ", " + f + ", " + f + "\n")) << traced;
    sclose(s);
    // Level and hook belong to the whole program, so both are reset here; otherwise later tests
    // would still write into the collected text.
    DEBUG_LEVEL = saved;
    file_set_trace_fun_hook(nullptr);
}

} // namespace
