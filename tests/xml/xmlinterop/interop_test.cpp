// Documents written by xmlWrite are read by libxml2 (xmllint and a program of its
// own) to the same elements, attributes and texts, and documents libxml2 writes are
// read by xmlRead to what libxml2 reads from them: markup characters, tabs and line
// ends in values, and non-ASCII text in the Unicode mode of the installation.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "al_alloc.h"
#include "al_strm.h"
#include "kelmode.h"
#include "orv_fixture.h"
#include "xmlkel.h"
#include "xmlobj.h"
#include "xmlread.h"
#include "xmlwrite.h"

namespace {

namespace fs = std::filesystem;

// An installation root whose KEL mode file asks for the Unicode mode, in force
// before anything converts text.
class UnicodeInstallation : public ::testing::Environment {
public:
    // Writes the mode file into a temporary root and points ORV at it. This has to happen before
    // the first conversion, because the mode is taken from the installation.
    void SetUp() override
    {
        dir = std::make_unique<dbadm_test::TempDir>();
        dbadm_test::write_file(dir->path() / "lib" / "kel_mbstore6.2", "UTF-T\n");
        setenv("ORV", dir->path().c_str(), 1);
    }
    // The directory is kept until the tests have run and is released here.
    void TearDown() override { dir.reset(); }
    std::unique_ptr<dbadm_test::TempDir> dir;
};
// Registered while static objects are initialised, so googletest knows the environment before it
// runs the tests. It also takes ownership of the object, which is why there is no delete.
const auto *gInstallation = ::testing::AddGlobalTestEnvironment(new UnicodeInstallation);

std::string utf8(const char *local)
{
    // Allows three output bytes for each input byte and one for the terminator, then shrinks to
    // the length the converter returns. A negative result adds a failure and gives an empty
    // string.
    std::string out(std::strlen(local) * 3 + 1, '\0');
    int n = xmlKelToUtf8Converter(out.data(), local, static_cast<int>(out.size()));
    EXPECT_GE(n, 0) << local;
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
}

std::string local(const std::string &text)
{
    // The opposite direction gets four bytes for each input byte: the two bytes of an accented
    // letter have room for 9.
    std::string out(text.size() * 4 + 1, '\0');
    int n = xmlUtf8ToKelConverter(out.data(), text.c_str(), static_cast<int>(out.size()));
    EXPECT_GE(n, 0) << text;
    out.resize(static_cast<size_t>(n < 0 ? 0 : n));
    return out;
}

// The same description the peer prints (see peer/xml2_peer.cpp).
std::string shown(const std::string &text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
        case '\t': out += "\\t"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        // The backslash is doubled so that a backslash followed by "n" in the text cannot be
        // mistaken for an escaped line feed.
        case '\\': out += "\\\\"; break;
        default: out += c;
        }
    }
    return out;
}

// Appends each element of the list as its name, attributes, joined texts and child elements. Texts
// come before the children wherever they stood: x, an element b and y inside a give
// "<a>xy<b></></>". Comments, processing instructions and texts at list level are passed over.
void describe(_XmlNode *n, std::string &out)
{
    for (; n; n = xmlGetRSib(n)) {
        if (xmlGetType(n) != XmlTypeElement)
            continue;
        out += "<" + utf8(xmlGetNameValue(n));
        for (int i = 1; i <= xmlGetNumAttributes(n); ++i) {
            const char *name = xmlGetAttributeNameValue(n, i);
            // An attribute without a value is described like one with an empty value.
            const char *value = xmlGetAttributeValue(n, name);
            out += " " + utf8(name) + "=" + shown(utf8(value ? value : ""));
        }
        out += ">";
        std::string text;
        for (_XmlNode *c = xmlGetFChild(n); c; c = xmlGetRSib(c))
            if (xmlGetType(c) == XmlTypeData || xmlGetType(c) == XmlTypeCData) {
                // The extra byte is for the terminator that xmlGetData writes; c_str() then drops
                // it from the result.
                std::string t(static_cast<size_t>(xmlGetDataLength(c)) + 1, '\0');
                xmlGetData(c, t.data(), static_cast<int>(t.size()));
                text += utf8(t.c_str());
            }
        // Text of nothing but white space is left out, so the indentation a writer adds between
        // elements does not change the description.
        if (text.find_first_not_of(" \t\r\n") != std::string::npos)
            out += shown(text);
        describe(xmlGetFChild(n), out);
        out += "</>";
    }
}

std::string describe(_XmlNode *first)
{
    std::string out;
    describe(first, out);
    return out;
}

class InteropTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Reserved once and shared by the tests of this class, each of which has its own context.
        static const int pool = mal_reserve_id(0, 16384, xmlColorStrings, "interop tests");
        ctx = xmlCreateContext(pool);
        ASSERT_NE(ctx, nullptr);
    }
    void TearDown() override { xmlDeleteContext(ctx); }

    std::string path(const char *name) const { return (tmp.path() / name).string(); }

    // Runs the peer program on a file and returns what it printed. A non-zero exit adds a failure
    // together with the peer's error output, but the text is still returned to the caller.
    std::string peer(const char *what, const std::string &file)
    {
        dbadm_test::RunResult r = dbadm_test::run_program(XML2_PEER, {what, file});
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    }

    void writeFile(_XmlNode *first, const std::string &file, int indent)
    {
        Stream *s = sopen(file.c_str(), "wt");
        ASSERT_NE(s, nullptr);
        EXPECT_GT(xmlWrite(s, first, nullptr, indent), 0);
        // The stream is closed before the file is handed on, because other programs read it next
        // and need the buffered output on disk.
        ASSERT_EQ(sclose(s), 0);
    }

    // ASSERT macros need a function returning void, so failures here are recorded with EXPECT and
    // the caller still receives the node, which may be null. The parser's message is shown when
    // nothing was read.
    _XmlNode *readFile(const std::string &file, XmlParserOptions options = {XmlWhitespaceCompact, 0})
    {
        Stream *s = sopen(file.c_str(), "rt");
        EXPECT_NE(s, nullptr);
        char message[XmlReadMessageSize];
        _XmlNode *first = xmlReadExt(s, message, options, 0, ctx);
        sclose(s);
        EXPECT_NE(first, nullptr) << message;
        return first;
    }

    dbadm_test::TempDir tmp;
    _XmlContext *ctx = nullptr;
};

TEST_F(InteropTest, TheModeComesFromTheInstallation)
{
    EXPECT_EQ(KelGetMode(), KEL_MODE_UNICODE);
    // Non-ASCII text is held in KEL, not in UTF-8.
    EXPECT_NE(local("\xC3\xA9"), "\xC3\xA9");
}

TEST_F(InteropTest, WhatWeWriteLibxml2Reads)
{
    // Outside the root element XML allows no character data, so the file is well-formed only if
    // this text is written as it stands, as a comment, and not escaped.
    _XmlNode *comment = xmlNewData("\n<!-- DBADM Input file for 'EDB'-->", nullptr, ctx);
    _XmlNode *root = xmlNewElement("interop", nullptr, ctx);
    xmlSetAttribute(root, "five", "& < > \" '", ctx);
    xmlSetAttribute(root, "tab", "a\tb", ctx);
    // An XML parser turns raw tabs and line ends in attribute values into spaces, so these
    // characters survive only when written as character references.
    xmlSetAttribute(root, "lines", "one\ntwo\r\nthree", ctx);
    xmlSetAttribute(root, "unicode", local("\xC3\x86r\xC3\xB8sk\xC3\xB8" "bing \xE2\x82\xAC \xE4\xB8\xAD \xF0\x9F\x98\x80").c_str(),
                    ctx);
    // The sequence "]]>" may not stand literally in element content, even outside a CDATA section.
    xmlNewDataElement("five", "& < > \" ' ]]>", root, ctx);
    xmlNewDataElement("tabs", "\tleading and\ttrailing\t", root, ctx);
    // A raw carriage return is read back as a line feed, so it needs a character reference to
    // survive.
    xmlNewDataElement("lines", "line one\nline two\rcarriage return", root, ctx);
    xmlNewDataElement("unicode", local("\xC3\xA9t\xC3\xA9 \xE2\x82\xAC \xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D \xF0\x9F\x98\x80").c_str(),
                      root, ctx);
    _XmlNode *group = xmlNewElement("group", root, ctx);
    xmlSetAttribute(group, "empty", "", ctx);
    xmlNewElement("empty", group, ctx);
    xmlNewDataElement("leaf", "deep text", xmlNewElement("deep", group, ctx), ctx);
    // The "]]>" inside would end the section early, so the writer cannot simply copy the text. The
    // description joins data and CDATA, so it does not depend on how the text is divided.
    xmlNewNode("<markup> & \"quotes\" ]]> inside", xmlNewElement("cdata", root, ctx), ctx, XmlTypeCData);
    xmlNewNode("instruction data of it", root, ctx, XmlTypePi);
    // Places the comment in front of the root, which lets the writer start at comment and reach
    // the root as its right sibling.
    xmlMoveListAndAdd(root, nullptr, comment);

    const std::string expected = describe(root);
    EXPECT_NE(expected.find("five=& < > \" ' tab=a\\tb lines=one\\ntwo\\r\\nthree"), std::string::npos) << expected;
    // Both layouts must give the same description, since indentation may add only white space
    // between elements.
    for (int indent : {1, 0}) {
        std::string file = path(indent ? "indented.xml" : "plain.xml");
        writeFile(comment, file, indent);
        dbadm_test::RunResult lint = dbadm_test::run_program("/usr/bin/xmllint", {"--noout", file});
        EXPECT_EQ(lint.status, 0) << lint.err;
        // With --noout, xmllint prints nothing for a document it accepts, so a mere warning fails
        // here too.
        EXPECT_EQ(lint.out + lint.err, "");
        EXPECT_EQ(peer("describe", file), expected) << dbadm_test::read_file(file);
    }
}

TEST_F(InteropTest, WhatLibxml2WritesWeRead)
{
    std::string file = path("libxml2.xml");
    peer("write", file);
    const std::string expected = peer("describe", file);
    // Makes sure that the peer's document really contains the line ends and the non-ASCII text
    // before our reading is compared with it.
    EXPECT_NE(expected.find("lines=one\\ntwo\\r\\nthree"), std::string::npos) << expected;
    EXPECT_NE(expected.find("<unicode>\xC3\xA9t\xC3\xA9 \xE2\x82\xAC"), std::string::npos) << expected;

    _XmlNode *first = readFile(file);
    EXPECT_EQ(describe(first), expected);
    // Preserving white space brings in the texts between elements, but the description leaves out
    // those that are blank, so it must stay the same.
    EXPECT_EQ(describe(readFile(file, {XmlWhitespacePreserve, 1})), expected);

    // and once more through our writer
    std::string again = path("again.xml");
    writeFile(first, again, 1);
    EXPECT_EQ(peer("describe", again), expected);
}

}  // namespace
