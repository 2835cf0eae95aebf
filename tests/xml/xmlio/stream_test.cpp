// The stream callback tables, and reading several documents one after the other
// from one stream.
#include "xmlio_fixture.h"

#include <string>
#include <vector>

#include "al_strm.h"
#include "orv_fixture.h"
#include "xmlbuf.h"
#include "xmlsmartbuf.h"
#include "xmlstrm.h"

namespace xmlio_test {
namespace {

// The four table calls share one position, which writes and reads both move. Of 25 bytes offered,
// the 10-byte area takes 10 and then nothing more. After a seek to 4, a read of 25 gives the 10 -
// 4 = 6 bytes left, then 0 for the end.
TEST(XmlBufferStream, TransfersStopAtTheEnd)
{
    char area[10];
    _XmlBufferStream b;
    _XmlStream *s = xmlInitBufferStream(&b, area, sizeof area);
    const std::string data(25, 'x');
    EXPECT_EQ(s->functions->Write(s, data.data(), 25), 10);
    EXPECT_EQ(s->functions->Write(s, data.data(), 1), 0);
    EXPECT_EQ(s->functions->Tell(s), 10);
    EXPECT_EQ(s->functions->Seek(s, 4), 4);
    char out[25];
    EXPECT_EQ(s->functions->Read(s, out, 25), 6);
    EXPECT_EQ(s->functions->Read(s, out, 25), 0);
    // Positions beyond either end stop at it.
    EXPECT_EQ(s->functions->Seek(s, 100), 10);
    EXPECT_EQ(s->functions->Tell(s), 10);
    EXPECT_EQ(s->functions->Seek(s, -5), 0);
    EXPECT_EQ(s->functions->Tell(s), 0);
    EXPECT_NE(s->functions->IsBinaryModeCompatible(s), 0);
}

// Here the position runs on past the memory. A write reports the full 25 bytes though only 10 were
// stored, so a caller learns the size needed. Reads still stop at the real end: from position 3
// they give 10 - 3 = 7 bytes and leave the position at 10, not at 30.
TEST(XmlSmartBufferStream, CountsWhatDidNotFit)
{
    char area[10] = {};
    _XmlSmartBufferStream b;
    _XmlStream *s = xmlInitSmartBufferStream(&b, area, sizeof area);
    const std::string data = "abcdefghijklmnopqrstuvwxy";
    EXPECT_EQ(s->functions->Write(s, data.data(), 25), 25);
    EXPECT_EQ(std::string(area, 10), "abcdefghij");
    EXPECT_EQ(s->functions->Tell(s), 25);
    EXPECT_EQ(s->functions->Write(s, data.data(), 5), 5);
    EXPECT_EQ(s->functions->Tell(s), 30);
    EXPECT_EQ(s->functions->Seek(s, 3), 3);
    EXPECT_EQ(s->functions->Tell(s), 3);
    char out[25];
    EXPECT_EQ(s->functions->Read(s, out, 25), 7);
    EXPECT_EQ(s->functions->Tell(s), 10);
    EXPECT_NE(s->functions->IsBinaryModeCompatible(s), 0);

    // Without memory at all it only counts.
    _XmlSmartBufferStream none;
    s = xmlInitSmartBufferStream(&none, nullptr, 0);
    EXPECT_EQ(s->functions->Write(s, data.data(), 25), 25);
    EXPECT_EQ(s->functions->Tell(s), 25);
}

class XmlAlStreamTest : public ::testing::Test {
protected:
    dbadm_test::TempDir tmp;
    std::string file(const std::string &content)
    {
        std::string path = (tmp.path() / "data").string();
        dbadm_test::write_file(path, content);
        return path;
    }
};

// A read may return less than was asked without being at the end; only 0 means the end. The caller
// therefore has to loop. The second read starts at 99990 of 100000 bytes and gets the remaining
// 10.
TEST_F(XmlAlStreamTest, ReadsAtMostOneStreamBuffer)
{
    const std::string content(100000, 'c');
    Stream *stream = sopen(file(content).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    _XmlAlStream a;
    _XmlStream *s = xmlInitAlStream(&a, stream);
    std::vector<char> area(32768);
    EXPECT_EQ(s->functions->Read(s, area.data(), 32768), 4096);
    EXPECT_EQ(s->functions->Tell(s), 4096);
    EXPECT_EQ(s->functions->Seek(s, 99990), 99990);
    EXPECT_EQ(s->functions->Read(s, area.data(), 32768), 10);
    EXPECT_EQ(s->functions->Read(s, area.data(), 32768), 0);
    EXPECT_NE(s->functions->IsBinaryModeCompatible(s), 0);
    sclose(stream);

    // An unbuffered stream takes the whole request.
    Stream *bytes = sopenFixedByteArray(const_cast<char *>(content.data()), content.size(), "r");
    ASSERT_NE(bytes, nullptr);
    s = xmlInitAlStream(&a, bytes);
    EXPECT_EQ(s->functions->Read(s, area.data(), 32768), 32768);
    // A stream that cannot be written reports a failed write.
    EXPECT_LT(s->functions->Write(s, "x", 1), 1);
    sclose(bytes);
}

// Three documents, the first longer than several input pieces, with comments,
// instructions and white space between them.
std::string threeDocuments(std::string &first)
{
    first = "<?xml version=\"1.0\"?>\n<one>";
    for (int i = 0; i < 3000; ++i)
        first += "<item n=\"" + std::to_string(i) + "\">text of item " + std::to_string(i) + "</item>\n";
    first += "</one>\n<!-- after one -->\n<?after one?>\n  ";
    return first + "<?xml version='1.0' encoding='UTF-8'?><two a=\"b\"/>" + "<?xml version=\"1.0\"?>\n<three/>\n\n";
}

class TwoDocumentsTest : public XmlIoTest {
protected:
    dbadm_test::TempDir tmp;

    // Reads all three documents through s; where it stands after each read.
    void readAll(_XmlStream *s, const std::string &firstDocument)
    {
        char message[XmlReadMessageSize];
        _XmlNode *one = xmlReadFromStream(s, message, ctx, nullptr);
        ASSERT_NE(one, nullptr) << message;
        // The line breaks between the items make no nodes, or there would be more than 3000
        // children.
        EXPECT_EQ(xmlGetNumChilds(one), 3000);
        // The comment after the root element is dropped, while the instruction becomes the right
        // sibling of the root.
        EXPECT_EQ(dump(xmlGetRSib(one)), "?after one");
        // Input is taken in pieces that can reach into the next document, so the reader has to set
        // the position back to the declaration it stopped at. Otherwise the next read would begin
        // in the middle of document two.
        EXPECT_EQ(s->functions->Tell(s), static_cast<int64_t>(firstDocument.size()));

        _XmlNode *two = xmlReadFromStream(s, message, ctx, nullptr);
        EXPECT_EQ(dump(two), "two{a=b}") << message;
        _XmlNode *three = xmlReadFromStream(s, message, ctx, nullptr);
        EXPECT_EQ(dump(three), "three") << message;

        // No declaration follows the third document, so its read used up the rest of the stream,
        // and this one starts on empty input.
        EXPECT_EQ(xmlReadFromStream(s, message, ctx, nullptr), nullptr);
        EXPECT_STREQ(message, "Line: 1;Col: 0; no element found");
    }
};

TEST_F(TwoDocumentsTest, FromAFile)
{
    std::string first;
    std::string path = (tmp.path() / "docs.xml").string();
    dbadm_test::write_file(path, threeDocuments(first));
    Stream *stream = sopen(path.c_str(), "rt");
    ASSERT_NE(stream, nullptr);
    _XmlAlStream a;
    readAll(xmlInitAlStream(&a, stream), first);
    sclose(stream);

    // and with xmlRead itself
    stream = sopen(path.c_str(), "rt");
    char message[XmlReadMessageSize];
    // Both calls get only the Stream, so the place where the second document starts has to be kept
    // in the Stream itself.
    EXPECT_EQ(xmlGetNumChilds(xmlRead(stream, message, ctx)), 3000) << message;
    EXPECT_EQ(dump(xmlRead(stream, message, ctx)), "two{a=b}") << message;
    sclose(stream);
}

TEST_F(TwoDocumentsTest, FromMemory)
{
    std::string first;
    std::string text = threeDocuments(first);
    _XmlBufferStream b;
    readAll(xmlInitBufferStream(&b, text.data(), static_cast<long>(text.size())), first);

    Stream *bytes = sopenFixedByteArray(text.data(), text.size(), "r");
    _XmlAlStream a;
    readAll(xmlInitAlStream(&a, bytes), first);
    sclose(bytes);
}

TEST_F(TwoDocumentsTest, StreamsWhosePositionsAreNotByteCounts)
{
    // Such a stream goes back to where the read began and reads forward.
    struct Counted {
        // This must stay the first member: the table functions get a pointer to the stream head
        // and cast it back to Counted or to the buffer stream.
        _XmlBufferStream buffer;
        std::vector<int64_t> seeks;
    };
    // The last entry answers 0, so the reader may not compute a target position from the number of
    // bytes parsed. The table is static because the stream holds only a pointer to it.
    static const _XmlStreamFunctionTable table = {
        xmlBufferStreamRead,
        xmlBufferStreamWrite,
        xmlBufferStreamTell,
        [](_XmlStream *s, int64_t p) {
            reinterpret_cast<Counted *>(s)->seeks.push_back(p);
            return xmlBufferStreamSeek(s, p);
        },
        [](_XmlStream *) { return 0; },
    };
    std::string first;
    std::string text = threeDocuments(first);
    Counted c;
    xmlInitBufferStream(&c.buffer, text.data(), static_cast<long>(text.size()));
    // The table is exchanged after the initialisation, which sets the functions pointer itself.
    c.buffer.head.functions = &table;
    readAll(&c.buffer.head, first);
    // Each read that stopped at the next document went back to its own start.
    const int64_t secondStart = static_cast<int64_t>(first.size());
    // This has to be an assertion that ends the test, as the next lines index the vector.
    ASSERT_GE(c.seeks.size(), 2u);
    EXPECT_EQ(c.seeks[0], 0);
    EXPECT_EQ(c.seeks[1], secondStart);
}

TEST_F(TwoDocumentsTest, AnotherElementAfterTheRootIsAnError)
{
    const std::string text = "<a/>\n<b/>";
    _XmlBufferStream b;
    char message[XmlReadMessageSize];
    EXPECT_EQ(xmlReadFromStream(xmlInitBufferStream(&b, const_cast<char *>(text.data()),
                                                    static_cast<long>(text.size())),
                                message, ctx, nullptr),
              nullptr);
    EXPECT_STREQ(message, "Line: 2;Col: 0; junk after document element");
    // The tree already built for the first element is released when the read fails.
    EXPECT_EQ(liveRecords(ctx), 0);
}

TEST_F(TwoDocumentsTest, BufferReadsEndAtTheNextDeclarationToo)
{
    // What follows the declaration is left unread and is no error, in contrast to a second element
    // without a declaration.
    Read r = read("<a/>\n<?xml version=\"1.0\"?><b/>");
    EXPECT_EQ(r.tree, "a") << r.message;
}

}  // namespace
}  // namespace xmlio_test
