// The writer: the indented layout byte for byte, escaping, the character test,
// buffered and buffer output with their results, namespaces, DTDs, CDATA, and the
// repair and check of local texts.
#include "xmlio_fixture.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "al_strm.h"
#include "kelmode.h"
#include "orv_fixture.h"
#include "xmlbuf.h"
#include "xmlwrite.h"

namespace xmlio_test {
namespace {

using WriteTest = XmlIoTest;

// There is no line break at the end: with indentation each following node brings its own in front,
// and without indentation there is none.
constexpr char kDecl[] = "<?xml version=\"1.0\"?>";

// One node for each case of the layout: attributes on an element with children, an empty element
// without and with attributes, an element holding text, and a nested one.
_XmlNode *rootExample(_XmlContext *ctx)
{
    _XmlNode *root = xmlNewElement("ROOT", nullptr, ctx);
    xmlSetAttribute(root, "A", "1", ctx);
    xmlSetAttribute(root, "B", "x", ctx);
    xmlNewElement("C", root, ctx);
    _XmlNode *d = xmlNewElement("D", root, ctx);
    xmlSetAttribute(d, "E", "y", ctx);
    xmlNewDataElement("F", "text", root, ctx);
    _XmlNode *g = xmlNewElement("G", root, ctx);
    xmlNewElement("H", g, ctx);
    return root;
}

TEST_F(WriteTest, IndentedLayout)
{
    _XmlNode *root = rootExample(ctx);
    // Every node starts with a line break and one tab per level, and attributes stand one level
    // deeper than their element. The closing mark of an empty element gets its own line only if
    // there are attributes, as for D but not for C. Text stays on the line of its tags, since a
    // break there would become part of it. One line break ends the document.
    const std::string expected = std::string(kDecl) +
                                 "\n<ROOT"
                                 "\n\tA=\"1\""
                                 "\n\tB=\"x\">"
                                 "\n\t<C/>"
                                 "\n\t<D"
                                 "\n\t\tE=\"y\""
                                 "\n\t/>"
                                 "\n\t<F>text</F>"
                                 "\n\t<G>"
                                 "\n\t\t<H/>"
                                 "\n\t</G>"
                                 "\n</ROOT>\n";
    long result = 0;
    EXPECT_EQ(write(root, 1, &result), expected);
    // The result counts all bytes put out, the declaration and the last line break included.
    EXPECT_EQ(result, static_cast<long>(expected.size()));

    // Without indentation: no line break anywhere, attributes separated by spaces.
    EXPECT_EQ(write(root, 0), std::string(kDecl) +
                                  "<ROOT A=\"1\" B=\"x\"><C/><D E=\"y\"/><F>text</F><G><H/></G></ROOT>");
}

class WriteFileTest : public WriteTest {
protected:
    dbadm_test::TempDir tmp;
    std::string path(const char *name) { return (tmp.path() / name).string(); }
};

TEST_F(WriteFileTest, InstallationDocumentStartsWithItsCommentLine)
{
    // As the installation driver builds it: a top-level data node with the comment
    // ahead of the root element, written with xmlWrite and indentation.
    _XmlNode *comment = xmlNewData("\n<!-- DBADM Input file for 'EDB'-->", nullptr, ctx);
    _XmlNode *root = xmlNewElement("RDBMS_INSTALLATION", nullptr, ctx);
    xmlSetAttribute(root, "VERSION", "6.2", ctx);
    _XmlNode *set = xmlNewElement("OPTION_SET", root, ctx);
    xmlSetAttribute(set, "ID", "10", ctx);
    xmlSetAttribute(set, "CURRENT", "TRUE", ctx);
    xmlNewDataElement("DB_ERROR", "none & <nothing>", set, ctx);
    // This puts the root element behind the comment as its sibling and returns the first node
    // moved. The order matters because the write below starts at the comment and runs through its
    // right siblings.
    ASSERT_EQ(xmlMoveListAndAdd(root, nullptr, comment), root);

    std::string file = path("doc.xml");
    Stream *s = sopen(file.c_str(), "wt+");
    ASSERT_NE(s, nullptr);
    // A null end means up to the last sibling, so the root element is written too.
    long result = xmlWrite(s, comment, nullptr, 1);
    ASSERT_EQ(sclose(s), 0);

    const std::string expected = std::string(kDecl) +
                                 "\n<!-- DBADM Input file for 'EDB'-->"
                                 "\n<RDBMS_INSTALLATION"
                                 "\n\tVERSION=\"6.2\">"
                                 "\n\t<OPTION_SET"
                                 "\n\t\tID=\"10\""
                                 "\n\t\tCURRENT=\"TRUE\">"
                                 "\n\t\t<DB_ERROR>none &amp; &lt;nothing&gt;</DB_ERROR>"
                                 "\n\t</OPTION_SET>"
                                 "\n</RDBMS_INSTALLATION>\n";
    EXPECT_EQ(dbadm_test::read_file(file), expected);
    EXPECT_EQ(result, static_cast<long>(expected.size()));

    // Read back: the comment is gone, the indentation makes no nodes.
    s = sopen(file.c_str(), "rt");
    ASSERT_NE(s, nullptr);
    char message[XmlReadMessageSize];
    _XmlNode *back = xmlRead(s, message, ctx);
    sclose(s);
    EXPECT_EQ(dump(back), "RDBMS_INSTALLATION{VERSION=6.2}(OPTION_SET{ID=10,CURRENT=TRUE}(DB_ERROR(\"none & "
                          "<nothing>\")))")
        << message;
    // Zero means equal. The comparison starts at root, not at the comment, because the comment
    // does not survive reading.
    EXPECT_EQ(xmlListCmp(root, nullptr, back, nullptr, 0, 0), 0);
}

TEST_F(WriteFileTest, OutputLargerThanTheBufferIsWrittenWhole)
{
    _XmlNode *root = xmlNewElement("big", nullptr, ctx);
    std::string longText(40000, 'l');
    for (int i = 0; i < 2000; ++i)
        xmlNewDataElement("item", i % 500 == 0 ? longText.c_str() : "some text", root, ctx);
    std::string inMemory = write(root, 1);
    // The four items at i = 0, 500, 1000 and 1500 hold 40000 characters each, so the text has at
    // least 160000 bytes against the 98304 asked for here. Each long text alone is also larger
    // than 32768.
    ASSERT_GT(inMemory.size(), 3u * 32768);

    std::string file = path("big.xml");
    Stream *s = sopen(file.c_str(), "wt");
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(xmlWrite(s, root, nullptr, 1), static_cast<long>(inMemory.size()));
    sclose(s);
    // The in-memory result serves as the reference, so a piece lost, doubled or swapped between
    // two flushes shows up here.
    EXPECT_TRUE(dbadm_test::read_file(file) == inMemory);
}

TEST_F(WriteTest, Escaping)
{
    struct Case {
        const char *text;
        const char *value;
        const char *expected;
    };
    // All five special characters are escaped in texts as well as in values. Tab and line feed
    // differ: a parser turns them into blanks inside a value, so only there do they need
    // references. A carriage return needs one in both places, as a parser would otherwise read it
    // as a line feed. Bytes from 0x7F up go out unchanged.
    const Case cases[] = {
        {"a<b", "x\"y", "<e v=\"x&quot;y\">a&lt;b</e>"},
        {"& < > \" '", "& < > \" '", "<e v=\"&amp; &lt; &gt; &quot; &apos;\">&amp; &lt; &gt; &quot; &apos;</e>"},
        // line ends and tabs in values are references, so that a parser gives them back
        {"tab\there\nline", "tab\there\nline\rend", "<e v=\"tab&#9;here&#10;line&#13;end\">tab\there\nline</e>"},
        {"cr\rin text", "", "<e v=\"\">cr&#13;in text</e>"},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\x7F", "<e v=\"\x7F\">\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80</e>"},
    };
    for (const Case &c : cases) {
        _XmlNode *e = xmlNewDataElement("e", c.text, nullptr, ctx);
        xmlSetAttribute(e, "v", c.value, ctx);
        char out[512];
        long n = xmlWriteToBuffer(out, sizeof out, e, nullptr, 0, nullptr);
        ASSERT_GT(n, 0) << c.text;
        EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(kDecl) + c.expected) << c.text;

        // and what a parser makes of it is what was written
        char message[XmlReadMessageSize];
        // White space is preserved here so that the parser's own trimming cannot hide or cause a
        // difference in the comparison.
        _XmlNode *back = xmlReadFromBufferExt(out, n, message, {XmlWhitespacePreserve, 0}, 0, ctx, nullptr);
        EXPECT_EQ(xmlListCmp(e, e, back, nullptr, 0, 0), 0) << message;
    }
    // Outside an element a text goes out as it is: that is how markup is placed there.
    _XmlNode *top = xmlNewData("a<b", nullptr, ctx);
    // The caller is responsible for the form of such a text; a bare less-than sign is not escaped.
    EXPECT_EQ(write(top, 0), std::string(kDecl) + "a<b");
}

TEST_F(WriteTest, CharactersXmlCannotCarryEndTheOutput)
{
    struct Case {
        const char *bad;
        bool allowed;
    };
    // The allowed cases sit right at the limits: U+FFFD is the last character before the two
    // forbidden ones, and U+10FFFF is the last of all. The forbidden ones cover control
    // characters, forms longer than needed, surrogates, broken sequences and a five-byte form.
    const Case cases[] = {
        {"\x01", false},
        {"\x1F", false},
        {"\xC0\x80", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xEF\xBF\xBE", false},      // U+FFFE
        {"\xEF\xBF\xBF", false},      // U+FFFF
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xC3", false},              // cut short
        {"\x80", false},              // no lead byte
        {"\xF8\x88\x80\x80\x80", false},
        {"\xEF\xBF\xBD", true},
        {"\xF4\x8F\xBF\xBF", true},
        {"\t\n\r", true},
    };
    for (const Case &c : cases) {
        // The text behind the bad bytes matters for the sequence cut short: the lead byte 0xC3 is
        // followed by the letter m, which is no continuation byte. The two letters in front show
        // how far the output gets.
        std::string text = std::string("ok") + c.bad + "more";
        // in a text
        _XmlNode *e = xmlNewDataElement("e", text.c_str(), nullptr, ctx);
        char out[256];
        long n = xmlWriteToBuffer(out, sizeof out, e, nullptr, 0, nullptr);
        if (c.allowed) {
            EXPECT_GT(n, 0);
            continue;
        }
        EXPECT_EQ(n, XmlWriteInvalidCharacter) << text;
        // The output stops just before the character; the buffered part is delivered.
        std::string written = std::string(kDecl) + "<e>ok";
        std::vector<char> whole(100, '#');
        _XmlBufferStream b;
        EXPECT_EQ(xmlWriteToStream(xmlInitBufferStream(&b, whole.data(), 100), e, nullptr, 0, nullptr),
                  XmlWriteInvalidCharacter);
        // One byte more than expected is compared. It must still be the filler, which proves that
        // nothing was written behind the good part.
        EXPECT_EQ(std::string(whole.data(), written.size() + 1), written + "#") << text;

        // in a value and in a name
        _XmlNode *v = xmlNewElement("v", nullptr, ctx);
        xmlSetAttribute(v, "a", text.c_str(), ctx);
        EXPECT_EQ(xmlWriteToBuffer(out, sizeof out, v, nullptr, 0, nullptr), XmlWriteInvalidCharacter);
        _XmlNode *named = xmlNewElement(text.c_str(), nullptr, ctx);
        EXPECT_EQ(xmlWriteToBuffer(out, sizeof out, named, nullptr, 0, nullptr), XmlWriteInvalidCharacter);
    }
    // A top-level text is written as it is, without the test.
    _XmlNode *raw = xmlNewData("\x01", nullptr, ctx);
    char out[64];
    // 21 bytes of declaration and the single control character make 22.
    EXPECT_EQ(xmlWriteToBuffer(out, sizeof out, raw, nullptr, 0, nullptr), 22);
}

TEST_F(WriteTest, LaterNodesAreNotWrittenAfterAnError)
{
    _XmlNode *a = xmlNewDataElement("a", "\x02", nullptr, ctx);
    _XmlNode *b = xmlNewElement("b", nullptr, ctx);
    // Places b behind a, so that the range written below, which has no end given, covers both.
    xmlMoveListAndAdd(b, nullptr, a);
    char out[128] = {};
    EXPECT_EQ(xmlWriteToBufferExt(out, sizeof out, a, nullptr, 1, nullptr), XmlWriteInvalidCharacter);
    // Neither the end tag of a nor the element b appears: an error ends the whole write, not just
    // the node in which it occurred. The zero-filled array keeps the partial output a terminated
    // string.
    EXPECT_STREQ(out, (std::string(kDecl) + "\n<a>").c_str());
}

TEST_F(WriteTest, DeepNodesAreIndentedByTabs)
{
    _XmlNode *root = xmlNewElement("n0", nullptr, ctx);
    _XmlNode *n = root;
    for (int depth = 1; depth <= 40; ++depth)
        n = xmlNewElement(("n" + std::to_string(depth)).c_str(), n, ctx);
    std::string out = write(root, 1);
    // The line break in front makes the number of tabs exact, since a longer run of tabs would not
    // match.
    EXPECT_NE(out.find("\n" + std::string(20, '\t') + "<n20>"), std::string::npos);
    // The innermost element is empty and closes itself, so the next line is the end tag of its
    // parent, one tab less.
    EXPECT_NE(out.find("\n" + std::string(40, '\t') + "<n40/>\n" + std::string(39, '\t') + "</n39>"),
              std::string::npos);
    EXPECT_EQ(out.find("\n" + std::string(21, '\t') + "<n20>"), std::string::npos);
}

TEST_F(WriteTest, BufferResults)
{
    _XmlNode *root = rootExample(ctx);
    const std::string whole = write(root, 1);

    // The extended form tells the full length and fills what it has.
    char small[10];
    // The return value can exceed the buffer size, here 104 against 10. A caller has to compare
    // the two to notice that the output was cut.
    EXPECT_EQ(xmlWriteBufferExt(small, sizeof small, root, nullptr, 1), static_cast<long>(whole.size()));
    EXPECT_EQ(std::string(small, sizeof small), whole.substr(0, 10));
    // The plain form needs room for the declaration at least ...
    EXPECT_EQ(xmlWriteBuffer(small, sizeof small, root, nullptr, 1), XmlWriteNoRoom);
    // ... and fails when the buffer runs out later, never writing beyond it.
    std::vector<char> partial(40, '#');
    // The vector has 40 bytes but only 30 are offered. The declaration fits, the document does
    // not, and the last ten bytes act as a guard that has to keep its filler.
    EXPECT_EQ(xmlWriteBuffer(partial.data(), 30, root, nullptr, 1), XmlWriteOutputFailed);
    EXPECT_EQ(std::string(partial.data(), 30), whole.substr(0, 30));
    EXPECT_EQ(std::string(partial.data() + 30, 10), std::string(10, '#'));
    // An exact fit is fine.
    std::vector<char> exact(whole.size());
    // No room for a terminating zero is needed, so the result is not a C string; its length is the
    // return value.
    EXPECT_EQ(xmlWriteBuffer(exact.data(), static_cast<long>(exact.size()), root, nullptr, 1),
              static_cast<long>(whole.size()));

    // Handles.
    EXPECT_EQ(xmlWriteBuffer(exact.data(), 100, nullptr, nullptr, 1), XmlWriteInvalidHandle);
    EXPECT_EQ(xmlWriteBuffer(exact.data(), 100, xmlNodeOfHandle(0x7FFFFFFF), nullptr, 1), XmlWriteInvalidHandle);
    xmlDeleteList(root, root, ctx);
    // The old value is passed on purpose. It names a node that has been deleted, and the writer
    // must recognise that and refuse it.
    EXPECT_EQ(xmlWriteBuffer(exact.data(), 100, root, nullptr, 1), XmlWriteInvalidHandle);
    EXPECT_EQ(xmlWrite(nullptr, root, nullptr, 1), XmlWriteInvalidHandle);
}

// Both ends of a range are included. A null start means the first sibling of the given end, a null
// end means the last sibling of the given start. A start that lies behind its end is refused with
// the code for an invalid handle instead of giving empty output.
TEST_F(WriteTest, RangesOfSiblings)
{
    _XmlNode *root = xmlNewElement("r", nullptr, ctx);
    _XmlNode *a = xmlNewElement("a", root, ctx);
    _XmlNode *b = xmlNewElement("b", root, ctx);
    _XmlNode *c = xmlNewElement("c", root, ctx);
    char out[128];
    long n = xmlWriteBuffer(out, sizeof out, a, b, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(kDecl) + "<a/><b/>");
    n = xmlWriteBuffer(out, sizeof out, nullptr, b, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(kDecl) + "<a/><b/>");
    n = xmlWriteBuffer(out, sizeof out, b, nullptr, 0);
    EXPECT_EQ(std::string(out, static_cast<size_t>(n)), std::string(kDecl) + "<b/><c/>");
    EXPECT_EQ(xmlWriteBuffer(out, sizeof out, c, a, 0), XmlWriteInvalidHandle);
}

TEST_F(WriteTest, ProcessingInstructionsCdataAndDtds)
{
    _XmlNode *dtd = xmlNewNode("doc", nullptr, ctx, XmlTypeDtd);
    // The attributes of a DTD node are not written as such: this one becomes the system identifier
    // and the next the public identifier of the DOCTYPE line. The child data node goes between the
    // brackets without escaping.
    xmlSetAttribute(dtd, "NAMEURL", "doc.dtd", ctx);
    xmlSetAttribute(dtd, "NAMEPUBLICID", "-//Example//Doc//EN", ctx);
    xmlNewNode("<!ENTITY e \"entity\">", dtd, ctx, XmlTypeData);
    _XmlNode *pi = xmlNewNode("style href=\"a&b\"", nullptr, ctx, XmlTypePi);
    _XmlNode *root = xmlNewElement("doc", nullptr, ctx);
    xmlNewNode("t d<'x'>", root, ctx, XmlTypePi);
    // The text holds the mark that ends a CDATA section. The writer has to split it there: the
    // first section ends after the two brackets, and the second one starts with the greater-than
    // sign.
    xmlNewNode("a]]>b<c>", root, ctx, XmlTypeCData);
    xmlMoveListAndAdd(pi, nullptr, dtd);
    // The siblings now stand in the order DTD, instruction, root element, which a document
    // requires.
    xmlMoveListAndAdd(root, nullptr, pi);

    std::string out = write(dtd, 1);
    // The instruction inside the element still gets its own line, but no break is put before the
    // CDATA section or before the end tag after it, because that white space would be added to the
    // text.
    EXPECT_EQ(out, std::string(kDecl) +
                       "\n<!DOCTYPE doc PUBLIC \"-//Example//Doc//EN\" \"doc.dtd\" ["
                       "\n\t<!ENTITY e \"entity\">"
                       "\n]>"
                       "\n<?style href=\"a&b\"?>"
                       "\n<doc>"
                       "\n\t<?t d<'x'>?><![CDATA[a]]]]><![CDATA[>b<c>]]></doc>\n");

    // A parser takes it, instruction texts and the CDATA text come back whole.
    Read back = read(out, {XmlWhitespaceCompact, 0});
    // The DTD leaves no node in the tree. The two CDATA sections come back as one text, so the
    // split cannot be seen after reading.
    EXPECT_EQ(back.tree, "?style href=\"a&b\",doc(?t d<'x'>,\"a]]>b<c>\")") << back.message;

    // Without a public identifier the keyword changes from PUBLIC to SYSTEM, and the URL alone
    // follows.
    xmlDeleteAttribute(dtd, nullptr, "NAMEPUBLICID", ctx);
    EXPECT_NE(write(dtd, 0).find("<!DOCTYPE doc SYSTEM \"doc.dtd\" [<!ENTITY e \"entity\">]>"), std::string::npos);
}

TEST_F(WriteTest, InstructionTextsSurviveWriteReadCycles)
{
    // The reference inside the first instruction must stay as it is, for nothing is decoded there.
    // If the writer escaped the ampersands, the text would grow with every cycle. The second
    // instruction has a question mark and a greater-than sign apart from each other, which does
    // not end it.
    const std::string doc = std::string(kDecl) + "<?job a&b <c> 'd' &amp;?><r><?t x?y>z?></r>";
    std::string text = doc;
    for (int cycle = 0; cycle < 3; ++cycle) {
        _XmlNode *first = xmlReadBuffer(text.data(), static_cast<long>(text.size()), nullptr, ctx);
        ASSERT_NE(first, nullptr) << text;
        std::string again = write(first, 0);
        EXPECT_EQ(again, doc) << "cycle " << cycle;
        // The whole sibling list goes, the instruction and the root element, so each cycle starts
        // from the text alone.
        xmlDeleteList(first, nullptr, ctx);
        text = again;
    }
}

// Instructions know no escaping, and unlike a CDATA section they cannot be split, so a text with
// the end mark in it has no valid form.
TEST_F(WriteTest, InstructionHoldingItsEndIsRefused)
{
    _XmlNode *root = xmlNewElement("r", nullptr, ctx);
    xmlNewNode("t a?>b", root, ctx, XmlTypePi);
    xmlNewElement("after", root, ctx);
    // The text stops before "?>", and nothing after it is written.
    char buffer[256] = {};
    // One byte is held back from the writer, so the last zero of the array stays and the partial
    // output can be read as a string.
    EXPECT_EQ(xmlWriteBuffer(buffer, sizeof buffer - 1, root, nullptr, 0), XmlWriteInvalidCharacter);
    EXPECT_EQ(std::string(buffer), std::string(kDecl) + "<r><?t a");
    // Without any buffer the extended form still examines the texts, so asking for the length
    // reports the error too.
    EXPECT_EQ(xmlWriteBufferExt(nullptr, 0, root, nullptr, 1), XmlWriteInvalidCharacter);
}

TEST_F(WriteTest, NodesWithoutText)
{
    _XmlNode *e = xmlNewElement("e", nullptr, ctx);
    xmlSetAttribute(e, "v", nullptr, ctx);
    xmlNewNode(nullptr, e, ctx, XmlTypeData);
    // A missing value is written as an empty one. The data node without text still counts as a
    // child, so the element gets a start and an end tag instead of closing itself.
    EXPECT_EQ(write(e, 0), std::string(kDecl) + "<e v=\"\"></e>");
}

TEST_F(WriteTest, NamespacesAreDeclaredWhereNeeded)
{
    _XmlNode *root = xmlNewElement("root", nullptr, ctx);
    _XmlNamespaceBinding *p = xmlNewNamespace(root, "p", "urn:p&q", ctx);
    // The root declares this default namespace but is itself in the other one. It is written on
    // the root, and the element a then uses it without a prefix or a declaration of its own.
    _XmlNamespaceBinding *d = xmlNewNamespace(root, nullptr, "urn:d", ctx);
    xmlSetNamespace(root, p, ctx);
    _XmlNode *a = xmlNewElement("a", root, ctx);
    xmlSetNamespace(a, d, ctx);
    xmlSetAttributeNs(a, p, "x", "1", ctx);
    xmlSetAttribute(a, "y", "2", ctx);
    // An element without a namespace would fall into the default one around it, so the writer adds
    // an empty xmlns to undo it. The child inner is covered by that and needs none.
    _XmlNode *plain = xmlNewElement("plain", a, ctx);  // no namespace inside a default one
    xmlNewElement("inner", plain, ctx);
    // A binding declared elsewhere: declared again where it is used.
    _XmlNode *other = xmlNewElement("other", nullptr, ctx);
    _XmlNamespaceBinding *o = xmlNewNamespace(other, "o", "urn:o", ctx);
    _XmlNode *b = xmlNewElement("b", root, ctx);
    // The binding belongs to an element that is not part of the written tree, so b has to carry
    // the declaration itself.
    xmlSetNamespace(b, o, ctx);

    std::string out = write(root, 0);
    EXPECT_EQ(out, std::string(kDecl) +
                       "<p:root xmlns:p=\"urn:p&amp;q\" xmlns=\"urn:d\">"
                       "<a p:x=\"1\" y=\"2\"><plain xmlns=\"\"><inner/></plain></a>"
                       "<o:b xmlns:o=\"urn:o\"/></p:root>");

    Read back = read(out, {XmlWhitespaceCompact, 0}, 1);
    // The attribute y has no namespace although a default one is in force at its element: defaults
    // apply to element names only.
    EXPECT_EQ(back.tree, "p:root@urn:p&q(a@urn:d{p:x@urn:p&q=1,y=2}(plain(inner)),o:b@urn:o)") << back.message;
    // Written again from what was read: the same text.
    EXPECT_EQ(write(back.first, 0), out);
    // An element declares a prefix once, whatever its own namespace would ask for.
    _XmlNode *odd = xmlNewElement("odd", nullptr, ctx);
    xmlNewNamespace(odd, nullptr, "urn:d", ctx);
    _XmlNode *inner = xmlNewElement("inner", odd, ctx);
    xmlNewNamespace(inner, "p", "urn:one", ctx);
    // The new binding is added to odd and gives inner its namespace, while inner declares the same
    // prefix for another URI. Writing both on inner would give it the same attribute twice, which
    // a parser refuses, so only the declaration made on inner appears.
    xmlSetNamespace(inner, xmlNewNamespace(odd, "p", "urn:two", ctx), ctx);
    std::string once = write(odd, 0);
    EXPECT_EQ(once, std::string(kDecl) + "<odd xmlns=\"urn:d\" xmlns:p=\"urn:two\"><p:inner xmlns:p=\"urn:one\"/></odd>");
    EXPECT_NE(read(once, {XmlWhitespaceCompact, 0}, 1).first, nullptr);

    // With indentation the declarations stand on lines of their own like attributes.
    EXPECT_NE(write(root, 1).find("<p:root\n\txmlns:p=\"urn:p&amp;q\"\n\txmlns=\"urn:d\">"), std::string::npos);
}

TEST_F(WriteTest, StreamOutputEndsAtAShortWrite)
{
    struct Limited {
        // The head has to come first, because the write function gets a pointer to it and casts
        // that back to the whole structure.
        _XmlStream head;
        long room;
        int calls;
        std::string got;
    };
    // Only the write entry is filled. The others are null, so the test would crash if the writer
    // asked for the position or moved it.
    static const _XmlStreamFunctionTable table = {
        nullptr,
        [](_XmlStream *s, const void *p, long n) -> long {
            auto *l = reinterpret_cast<Limited *>(s);
            ++l->calls;
            // A stream reports lack of room by returning less than it was given. Each call takes
            // what still fits and lowers the room, so all calls together take exactly 50000 bytes.
            long take = std::min(n, l->room);
            l->got.append(static_cast<const char *>(p), static_cast<size_t>(take));
            l->room -= take;
            return take;
        },
        nullptr,
        nullptr,
        nullptr,
    };
    _XmlNode *root = xmlNewElement("r", nullptr, ctx);
    // Each text is longer than the room of the whole stream, so the write must fail within the
    // first of the five elements.
    std::string longText(100000, 't');
    for (int i = 0; i < 5; ++i)
        xmlNewDataElement("d", longText.c_str(), root, ctx);
    Limited l{{&table}, 50000, 0, {}};
    EXPECT_EQ(xmlWriteToStream(&l.head, root, nullptr, 1, nullptr), XmlWriteOutputFailed);
    EXPECT_EQ(l.got.size(), 50000u);
    EXPECT_EQ(l.calls, 2);  // the buffer, then the long text that fell short; nothing after
}

TEST_F(WriteTest, TextsWithoutUtf8FormFailTheWrite)
{
    KelSetMode(KEL_MODE_UNICODE);
    _XmlNode *e = xmlNewDataElement("e", "a\xE9z", nullptr, ctx);  // not a KEL character
    char out[128];
    testing::internal::CaptureStderr();
    // The failure comes from the conversion, not from the character test, and so it has the code
    // for failed output instead of the one for an invalid character. The stream log says what
    // happened.
    EXPECT_EQ(xmlWriteBuffer(out, sizeof out, e, nullptr, 0), XmlWriteOutputFailed);
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Could not map one or more characters to UTF8"), std::string::npos) << log;
}

TEST_F(WriteTest, ReplacingAndCheckingCharacters)
{
    struct Case {
        const char *text;
        int replaced;
        const char *after;
    };
    // A complete but forbidden sequence counts once and leaves one question mark: the 7 bytes of
    // the third case shrink to 3. A sequence cut short is replaced byte by byte, hence two marks
    // in the fourth. The literal in the second case is split because the letter b would otherwise
    // be read as another hex digit.
    const Case cases[] = {
        {"plain text", 0, "plain text"},
        {"a\x01" "b\x02", 2, "a?b?"},
        {"\xED\xA0\x80x\xEF\xBF\xBF", 2, "?x?"},
        {"cut\xE2\x82", 2, "cut??"},
        {"\xC3\xA9\x0B", 1, "\xC3\xA9?"},
    };
    for (const Case &c : cases) {
        std::string text = c.text;
        EXPECT_EQ(xmlContainsValidLocalCharactersOnly(text.c_str(), nullptr), c.replaced == 0 ? 1 : 0) << c.text;
        // The repair works in place and can only shorten the text. The string object keeps its old
        // size, so the next line compares up to the terminating zero.
        EXPECT_EQ(xmlReplaceInvalidLocalCharacters(text.data(), '?', nullptr, nullptr), c.replaced) << c.text;
        EXPECT_STREQ(text.c_str(), c.after);
        EXPECT_EQ(xmlContainsValidLocalCharactersOnly(text.c_str(), nullptr), 1);
    }

    // In KEL: a control character and a character XML does not allow.
    KelSetMode(KEL_MODE_UNICODE);
    char kel[64];
    // The text is converted first, as the bad characters have to be there in KEL form for the
    // following calls.
    ASSERT_GT(xmlUtf8ToKelConverter(kel, "x\xEF\xBF\xBEy\x01", sizeof kel), 0);
    EXPECT_EQ(xmlContainsValidKelCharactersOnly(kel), 0);
    EXPECT_EQ(xmlReplaceInvalidKelCharacters(kel, '_'), 2);
    EXPECT_STREQ(kel, "x_y_");
    EXPECT_EQ(xmlContainsValidKelCharactersOnly(kel), 1);

    // Text without a UTF-8 form: -1 from the repair, 0 (and silence) from the check.
    char unmappable[] = "a\xE9z";
    testing::internal::CaptureStderr();
    EXPECT_EQ(xmlContainsValidKelCharactersOnly(unmappable), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    EXPECT_EQ(xmlReplaceInvalidKelCharacters(unmappable, '?'), -1);
    // This only ends the capture; whatever the repair logged is not compared.
    testing::internal::GetCapturedStderr();
    // A repair that fails leaves the text as it was, with no part of it replaced.
    EXPECT_STREQ(unmappable, "a\xE9z");
}

}  // namespace
}  // namespace xmlio_test
