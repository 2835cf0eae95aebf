// The reader: the top-level list, white-space modes with xml:space, CDATA and
// processing instructions, namespaces, nesting depth, messages, and that a failed
// read leaves nothing behind.
#include "xmlio_fixture.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "kelmode.h"
#include "xmlwrite.h"

namespace xmlio_test {
namespace {

constexpr XmlParserOptions kCompact{XmlWhitespaceCompact, 0};
constexpr XmlParserOptions kPreserve{XmlWhitespacePreserve, 0};
constexpr XmlParserOptions kNormalize{XmlWhitespaceNormalize, 0};
constexpr XmlParserOptions kCdataNodes{XmlWhitespaceCompact, 1};

using ReadTest = XmlIoTest;

TEST_F(ReadTest, DocumentsBecomeTopLevelLists)
{
    struct Case {
        const char *text;
        const char *tree;
    };
    const Case cases[] = {
        // the declaration, comments and the document type declaration make no nodes
        {"<?xml version=\"1.0\"?>\n<!-- note -->\n<ROOT/>", "ROOT"},
        {"<!DOCTYPE a [<!ENTITY e \"entity text\">]><a>&e;</a>", "a(\"entity text\")"},
        // processing instructions before and after the root element, in order
        {"<?first one?>\n<r/>\n<?second?><!-- c --><?third a  b ?>", "?first one,r,?second ,?third a  b "},
        {"<r><?pi inside?>t</r>", "r(?pi inside,\"t\")"},
        // attributes keep their order; references are resolved
        {"<a z=\"1\" b='&lt;&amp;&gt;&quot;&apos;' c=\"&#233;&#x20AC;\"/>", "a{z=1,b=<&>\"',c=\xC3\xA9\xE2\x82\xAC}"},
        // literal tabs and line ends in values are spaces, references are kept
        {"<a v=\"x\ty\nz\" w=\"x&#9;y&#10;z&#13;\"/>", "a{v=x y z,w=x\ty\nz\r}"},
        {"<a>x &amp; y<b>z</b>w</a>", "a(\"x & y\",b(\"z\"),\"w\")"},
        // other encodings arrive as UTF-8
        {"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a>\xE9t\xE9</a>", "a(\"\xC3\xA9t\xC3\xA9\")"},
    };
    for (const Case &c : cases) {
        Read r = read(c.text);
        EXPECT_EQ(r.tree, c.tree) << c.text;
        EXPECT_EQ(r.message, "") << c.text;
        xmlDeleteList(r.first, nullptr, ctx);
    }
}

TEST_F(ReadTest, Utf16DocumentsAreRead)
{
    std::string text = "\xFF\xFE";  // byte order mark, little endian
    for (char c : std::string("<a b=\"c\">d</a>")) {
        text += c;
        text += '\0';
    }
    EXPECT_EQ(read(text).tree, "a{b=c}(\"d\")");
}

TEST_F(ReadTest, WhiteSpaceModes)
{
    struct Case {
        const char *text;
        XmlParserOptions options;
        const char *tree;
    };
    const Case cases[] = {
        // compact: a line feed ends a text, white space alone makes nothing
        {"<a>one\ntwo</a>", kCompact, "a(\"one\",\"two\")"},
        {"<a>one\n\n  \ntwo  \n</a>", kCompact, "a(\"one\",\"two  \")"},
        {"<a>  a  </a>", kCompact, "a(\"  a  \")"},
        {"<a>\n\t<b/>\n\t<c> </c>\n</a>", kCompact, "a(b,c)"},
        // a line feed from a reference counts as one too
        {"<a>one&#10;two</a>", kCompact, "a(\"one\",\"two\")"},
        // normalise: trimmed, inner runs made one space, line feeds included
        {"<a>  a  </a>", kNormalize, "a(\"a\")"},
        {"<a> one \n\t two\r\nthree </a>", kNormalize, "a(\"one two three\")"},
        {"<a>\n\t<b/>\n</a>", kNormalize, "a(b)"},
        // preserve: every text stays as it is
        {"<a>\n\t<b/> x\n</a>", kPreserve, "a(\"\n\t\",b,\" x\n\")"},
        // xml:space is honoured only in the modes other than compact
        {"<a>x\ny<p xml:space=\"preserve\">a\nb</p></a>", kCompact, "a(\"x\",\"y\",p{xml:space=preserve}(\"a\",\"b\"))"},
        {"<r> x  <p xml:space=\"preserve\"> a \n <q> b </q></p> y \n z </r>", kNormalize,
         "r(\"x\",p{xml:space=preserve}(\" a \n \",q(\" b \")),\"y z\")"},
        {"<r xml:space=\"preserve\"><p xml:space=\"default\"> a  b </p> c </r>", kPreserve,
         "r{xml:space=preserve}(p{xml:space=default}(\"a b\"),\" c \")"},
        // CDATA: plain text by default, its own node on request, never trimmed
        {"<a>x<![CDATA[<y>\n]]>z</a>", kCompact, "a(\"x<y>\",\"z\")"},
        {"<a>x<![CDATA[ <y>\n\n ]]>z<![CDATA[]]></a>", kCdataNodes, "a(\"x\",[ <y>\n\n ],\"z\",[])"},
        {"<a> x <![CDATA[ y ]]></a>", {XmlWhitespaceNormalize, 1}, "a(\"x\",[ y ])"},
    };
    for (const Case &c : cases) {
        Read r = read(c.text, c.options);
        EXPECT_EQ(r.tree, c.tree) << c.text;
        xmlDeleteList(r.first, nullptr, ctx);
    }
}

TEST_F(ReadTest, CompactTextsComeBackJoined)
{
    Read r = read("<a>one\ntwo</a>");
    EXPECT_EQ(write(r.first, 0), "<?xml version=\"1.0\"?><a>onetwo</a>");
}

TEST_F(ReadTest, LongTextsValuesAndInstructions)
{
    // Beyond the reader's fixed areas, with characters that grow in local text.
    std::string text;
    for (int i = 0; i < 6000; ++i)
        text += "\xC3\xA9z";
    std::string value(12000, 'v');
    value[5] = 'x';
    std::string pi(20000, 'p');
    Read r = read("<a v=\"" + text + "\" w=\"" + value + "\">" + text + "<?t " + pi + "?></a>");
    ASSERT_NE(r.first, nullptr) << r.message;
    EXPECT_TRUE(r.tree == "a{v=" + text + ",w=" + value + "}(\"" + text + "\",?t " + pi + ")");
}

TEST_F(ReadTest, NamespaceProcessing)
{
    const std::string doc = "<p:a xmlns:p=\"urn:p\" xmlns=\"urn:d\"><b p:x=\"1\" y=\"2\" xml:lang=\"en\"/>"
                            "<c xmlns=\"\"><p:d xmlns:p=\"urn:q\"/></c><p:e/></p:a>";
    Read on = read(doc, kCompact, 1);
    EXPECT_EQ(on.tree, "p:a@urn:p(b@urn:d{p:x@urn:p=1,y=2,xml:lang=en},c(p:d@urn:q),p:e@urn:p)") << on.message;
    // The declarations sit on the elements that made them.
    _XmlNamespaceBinding *first = xmlFirstNamespaceDecl(on.first);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(xmlNamespaceGetPrefix(first), "p");
    EXPECT_STREQ(xmlNamespaceGetURI(xmlNextNamespaceDecl(first)), "urn:d");
    EXPECT_EQ(xmlNextNamespaceDecl(xmlNextNamespaceDecl(first)), nullptr);

    Read off = read(doc);
    EXPECT_EQ(off.tree, "p:a{xmlns:p=urn:p,xmlns=urn:d}(b{p:x=1,y=2,xml:lang=en},c{xmlns=}(p:d{xmlns:p=urn:q}),p:e)");

    // xml:space works with namespace processing too.
    Read space = read("<a><b xml:space=\"preserve\"> x </b></a>", kNormalize, 1);
    EXPECT_EQ(space.tree, "a(b{xml:space=preserve}(\" x \"))");

    // A URI that contains the separator the reader gets names with.
    Read amp = read("<q:a xmlns:q=\"urn:a&amp;b&amp;c\" xmlns=\"urn:&amp;\"><b/></q:a>", kCompact, 1);
    EXPECT_EQ(amp.tree, "q:a@urn:a&b&c(b@urn:&)");
}

TEST_F(ReadTest, NestingDepthLimit)
{
    auto nested = [](int depth) {
        std::string s;
        for (int i = 0; i < depth; ++i)
            s += "<e>";
        s += "x";
        for (int i = 0; i < depth; ++i)
            s += "</e>";
        return s;
    };
    Read ok = read(nested(254));
    ASSERT_NE(ok.first, nullptr) << ok.message;
    _XmlNode *deepest = ok.first;
    int depth = 1;
    while (xmlGetType(xmlGetFChild(deepest)) == XmlTypeElement) {
        deepest = xmlGetFChild(deepest);
        ++depth;
    }
    EXPECT_EQ(depth, 254);
    xmlDeleteList(ok.first, nullptr, ctx);

    Read tooDeep = read(nested(255));
    EXPECT_EQ(tooDeep.first, nullptr);
    EXPECT_EQ(tooDeep.message, "No more stack entries available");
}

TEST_F(ReadTest, FailuresGiveOneMessage)
{
    struct Case {
        const char *text;
        const char *message;
    };
    const Case cases[] = {
        {"", "Line: 1;Col: 0; no element found"},
        {"   \n  ", "Line: 2;Col: 2; no element found"},
        {"<a/><b/>", "Line: 1;Col: 4; junk after document element"},
        {"<a/>\n<?xml-stylesheet x?>\n<b/>", "Line: 3;Col: 0; junk after document element"},
        {"<a><b></a>", "Line: 1;Col: 8; mismatched tag"},
        {"<a>&undefined;</a>", "Line: 1;Col: 3; undefined entity"},
        {"<a x=\"1\" x=\"2\"/>", "Line: 1;Col: 9; duplicate attribute"},
        {"<?xml version=\"1.0\"?><a><?xml version=\"1.0\"?></a>",
         "Line: 1;Col: 24; XML or text declaration not at start of entity"},
        {"<a>\x01</a>", "Line: 1;Col: 3; not well-formed (invalid token)"},
    };
    for (const Case &c : cases) {
        Read r = read(c.text);
        EXPECT_EQ(r.first, nullptr) << c.text;
        EXPECT_EQ(r.message, c.message) << c.text;
        EXPECT_EQ(liveRecords(ctx), 0) << c.text;
    }
}

TEST_F(ReadTest, TextThatHasNoLocalFormFailsTheRead)
{
    KelSetMode(KEL_MODE_NATIVE);
    const char *docs[] = {
        "<a>price \xE2\x82\xAC 5</a>",
        "<a v=\"\xE2\x82\xAC\"/>",
        "<\xE4\xB8\xAD/>",
        "<a><?p \xE2\x82\xAC?></a>",
    };
    for (const char *doc : docs) {
        testing::internal::CaptureStderr();
        Read r = read(doc);
        std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(r.first, nullptr) << doc;
        EXPECT_EQ(r.message, "Conversion to LOCAL failed") << doc;
        EXPECT_NE(log.find("Could not map one Utf8 character to KEL"), std::string::npos) << log;
        EXPECT_EQ(liveRecords(ctx), 0) << doc;
    }
    // Latin-1 characters have a form in the native mode: one byte.
    Read latin = read("<a>\xC3\xA9</a>");
    EXPECT_EQ(latin.tree, "a(\"\xC3\xA9\")");
    EXPECT_EQ(xmlGetDataLength(xmlGetFChild(latin.first)), 1);
}

TEST_F(ReadTest, WithoutConverterTextsStayUtf8)
{
    KelSetMode(KEL_MODE_NATIVE);
    const std::string doc = "<a>\xE2\x82\xAC</a>";
    char message[XmlReadMessageSize];
    _XmlNode *first = xmlReadFromBuffer(doc.data(), static_cast<long>(doc.size()), message, ctx, nullptr);
    ASSERT_NE(first, nullptr) << message;
    char text[8] = "";
    xmlGetData(xmlGetFChild(first), text, sizeof text);
    EXPECT_STREQ(text, "\xE2\x82\xAC");
    // A zero-terminated text may be given with the length -1.
    _XmlNode *second = xmlReadFromBuffer("<b/>", -1, message, ctx, nullptr);
    EXPECT_EQ(dump(second), "b");
}

TEST_F(ReadTest, FailedReadsLeaveNothingInTheContext)
{
    // Everything a read builds before it fails goes again, and so does everything in
    // the pool that it took for strings and records: repeated failures do not grow it.
    std::string longText(3000, 'x');
    std::string doc = "<?p instruction?><a b=\"" + longText + "\">";
    for (int i = 0; i < 300; ++i)
        doc += "<e a=\"" + std::to_string(i) + longText + "\">" + longText + "\n" + longText;
    for (int i = 0; i < 300; ++i)
        doc += "</e>";
    doc += "</a>";
    const XmlParserOptions options[] = {kCompact, kPreserve, kNormalize, kCdataNodes};
    for (const XmlParserOptions &o : options) {
        for (int ns = 0; ns <= 1; ++ns) {
            Read r = read(doc, o, ns);
            ASSERT_EQ(r.first, nullptr);
            ASSERT_EQ(r.message, "No more stack entries available");
            EXPECT_EQ(liveRecords(ctx), 0);
        }
    }
    std::string before = poolFigures(ctx);
    for (int i = 0; i < 3; ++i)
        read(doc, kPreserve, 1);
    EXPECT_EQ(poolFigures(ctx), before);
    EXPECT_EQ(liveRecords(ctx), 0);

    // A successful read of the same size keeps its nodes, of course.
    Read ok = read("<a>" + longText + "</a>");
    EXPECT_EQ(liveRecords(ctx), 2);
    xmlDeleteList(ok.first, nullptr, ctx);
    EXPECT_EQ(liveRecords(ctx), 0);
}

// A document in memory is parsed as one parse even where it is longer than what the
// parser is handed at a time: texts and characters across the joins, the position in
// a message, and which of several handler messages is reported.
TEST_F(ReadTest, LongDocumentsInMemoryReadAsOneParse)
{
    const std::string padding(100000, ' ');
    // Two-byte characters from an odd offset, so that joins fall inside characters.
    std::string wide;
    for (int i = 0; i < 70000; ++i)
        wide += "\xC3\xA9";
    Read texts = read("<a>x" + wide + "</a><?p " + std::string(150000, 'd') + "?>");
    EXPECT_EQ(texts.tree, "a(\"x" + wide + "\"),?p " + std::string(150000, 'd'));
    xmlDeleteList(texts.first, nullptr, ctx);

    std::string lines = "<a>";
    for (int i = 0; i < 40000; ++i)
        lines += "\n<b/>";
    Read mismatch = read(lines + "\n  <c></a>");
    EXPECT_EQ(mismatch.message, "Line: 40002;Col: 7; mismatched tag");
    EXPECT_EQ(mismatch.first, nullptr);

    // The parse goes on after a handler's message; the last one set is reported.
    KelSetMode(KEL_MODE_NATIVE);
    std::string deep;
    for (int i = 0; i < 254; ++i)
        deep += "<e>";
    for (int i = 0; i < 254; ++i)
        deep += "</e>";
    const std::string unmappable = "<u>\xE2\x82\xAC</u>";
    testing::internal::CaptureStderr();
    Read deepLast = read("<r>" + unmappable + padding + deep + "</r>");
    Read unmappableLast = read("<r>" + deep + padding + unmappable + "</r>");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(deepLast.message, "No more stack entries available");
    EXPECT_EQ(unmappableLast.message, "Conversion to LOCAL failed");
    EXPECT_EQ(liveRecords(ctx), 0);
}

TEST_F(ReadTest, NodesOfAReadAreTraced)
{
    xmlSetLogTracer(captureTraces);
    Read r = read("<a>t<?p?><![CDATA[c]]></a>", kCdataNodes);
    xmlSetLogTracer(nullptr);
    std::vector<std::string> events;
    for (const std::string &t : tracedLines())
        events.push_back(t.substr(0, t.find(':')));
    // The pseudo-root is made and deleted around the document.
    EXPECT_EQ(events, (std::vector<std::string>{"NewElement", "NewElement", "ParserCharData", "NewPI", "NewCData",
                                                "DeleteList"}));
    EXPECT_EQ(r.tree, "a(\"t\",?p ,[c])");
}

TEST_F(ReadTest, MissingContextOrStreamFails)
{
    char message[XmlReadMessageSize] = "untouched";
    EXPECT_EQ(xmlReadBuffer("<a/>", 4, message, nullptr), nullptr);
    EXPECT_STREQ(message, "");
    std::strcpy(message, "untouched");
    EXPECT_EQ(xmlRead(nullptr, message, ctx), nullptr);
    EXPECT_STREQ(message, "");
    EXPECT_EQ(xmlReadFromStream(nullptr, message, ctx, nullptr), nullptr);
    EXPECT_EQ(liveRecords(ctx), 0);
}

}  // namespace
}  // namespace xmlio_test
