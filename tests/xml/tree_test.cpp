// Building and reading trees: creation rules, navigation and counting, search by
// element name and its result trees, attributes, texts and typed values.
#include <cstring>
#include <string>

#include "xml_fixture.h"
#include "xmlobj_int.h"

using namespace xml_test;

namespace {

// Builds small trees through the public calls and checks them either by single getters or by
// comparing the string that dump renders, which verifies the links on the way. Most tests use the
// plain context of the fixture, while the searches run on a fixed tree of option sets that Find
// builds before each test. Search results are themselves trees that hold node ids as text, so an
// id read from one can be turned back into a node. Refused calls are checked for their return
// value and often for leaving the tree or the caller's buffer as it was.
class Tree : public XmlTest {};

TEST_F(Tree, CreationRules)
{
    watch();
    _XmlNode *root = el("root");
    _XmlNode *d = data("text", root);
    // Drops what creating root and its text traced, so that the comparison below sees only the
    // refused calls.
    traces().clear();
    // Neither 6 nor 0 is accepted as a node type.
    EXPECT_EQ(xmlNewNode("x", root, ctx, 6), nullptr);
    EXPECT_EQ(xmlNewNode("x", root, ctx, 0), nullptr);
    EXPECT_EQ(xmlNewNode("x", d, ctx, XmlTypeElement), nullptr);  // a data node has no children
    // Elements and processing instructions need a text, whereas the data node and the DTD made
    // further down accept null.
    EXPECT_EQ(xmlNewNode(nullptr, root, ctx, XmlTypeElement), nullptr);
    EXPECT_EQ(xmlNewNode(nullptr, root, ctx, XmlTypePi), nullptr);
    EXPECT_EQ(xmlNewNode("x", root, nullptr, XmlTypeElement), nullptr);
    EXPECT_EQ(traces(), std::vector<std::string>{}) << "refused creations create nothing";
    EXPECT_EQ(xmlGetNumChilds(root), 1);

    _XmlNode *empty = xmlNewData(nullptr, root, ctx);
    _XmlNode *dtd = xmlNewNode(nullptr, root, ctx, XmlTypeDtd);
    _XmlNode *cdata = xmlNewNode("a<b", root, ctx, XmlTypeCData);
    _XmlNode *pi = xmlNewNode("target data", root, ctx, XmlTypePi);
    ASSERT_NE(empty, nullptr);
    ASSERT_NE(dtd, nullptr);
    EXPECT_EQ(xmlGetType(empty), XmlTypeData);
    EXPECT_EQ(xmlGetType(dtd), XmlTypeDtd);
    EXPECT_EQ(xmlGetType(cdata), XmlTypeCData);
    EXPECT_EQ(xmlGetType(pi), XmlTypePi);
    EXPECT_EQ(xmlGetNameValue(dtd), nullptr);
    EXPECT_EQ(xmlNewDataElement("v", "1", root, ctx) != nullptr, true);
    // The null text shows as an empty pair of quotes and the DTD without a name as "!-"; the
    // children stand in the order of their creation.
    EXPECT_EQ(dump(root), "root(\"text\",\"\",!-,[a<b],?target data,v(\"1\"))");
    // Only 3 of the 5 bytes are taken, and the null parent makes the element a tree of its own.
    EXPECT_EQ(dump(xmlNewDataElementNBytes("n", "12345", 3, nullptr, ctx)), "n(\"123\")");
}

TEST_F(Tree, NavigationAndCounting)
{
    _XmlNode *root = el("root");
    _XmlNode *a = el("a", root);
    _XmlNode *b = data("b", root);
    _XmlNode *c = el("c", root);
    xmlSetAttribute(a, "x", "1", ctx);
    xmlSetAttribute(a, "y", "2", ctx);
    EXPECT_EQ(xmlGetParent(a), root);
    EXPECT_EQ(xmlGetParent(root), nullptr);
    EXPECT_EQ(xmlGetFChild(root), a);
    EXPECT_EQ(xmlGetLChild(root), c);
    EXPECT_EQ(xmlGetFChild(b), nullptr);
    EXPECT_EQ(xmlGetRSib(a), b);
    EXPECT_EQ(xmlGetLSib(a), nullptr);
    EXPECT_EQ(xmlGetLSib(c), b);
    EXPECT_EQ(xmlGetNumRSib(a), 2);
    EXPECT_EQ(xmlGetNumLSib(a), 0);
    EXPECT_EQ(xmlGetNumLSib(c), 2);
    // Sibling counts leave out the node itself: b has one neighbour on each side, which gives 2.
    EXPECT_EQ(xmlGetNumSib(b), 2);
    EXPECT_EQ(xmlGetNumChilds(root), 3);
    EXPECT_EQ(xmlGetNumChilds(b), 0);
    EXPECT_EQ(xmlGetNumAttributes(a), 2);
    EXPECT_EQ(xmlGetNumAttributes(b), 0);
    EXPECT_EQ(xmlGetType(nullptr), -1);
    EXPECT_STREQ(xmlGetNameValue(a), "a");
    EXPECT_EQ(xmlGetNameValue(b), nullptr);
    char name[8] = "#######";
    // A data node has no name, so the call fails and leaves the buffer untouched, as the next
    // check shows.
    EXPECT_EQ(xmlGetName(b, name, sizeof name), -1);
    EXPECT_STREQ(name, "#######");
    EXPECT_EQ(xmlGetName(root, name, sizeof name), 0);
    // The four bytes after "root" are zeroed as well: the name is padded up to the given size.
    EXPECT_EQ(std::memcmp(name, "root\0\0\0\0", 8), 0);
}

TEST_F(Tree, FindFirstSearchesTheNodeAndItsDescendantsOnly)
{
    _XmlNode *top = el("item");
    // A second parentless element with the wanted name, which a search started inside top must not
    // return.
    _XmlNode *next = el("item");
    _XmlNode *x = el("x", top);
    // The inner call makes y under x first, so deep lies two levels below x.
    _XmlNode *deep = el("item", el("y", x));
    _XmlNode *text = data("item", x);
    EXPECT_EQ(xmlFindFirst(top, "item"), top);
    EXPECT_EQ(xmlFindFirst(x, "item"), deep);
    // The text equals the wanted name, but only element names count; the search also does not go
    // back to deep, which lies under an earlier sibling.
    EXPECT_EQ(xmlFindFirst(text, "item"), nullptr);
    EXPECT_EQ(xmlFindFirst(el("z", nullptr), "item"), nullptr);
    EXPECT_EQ(xmlFindFirst(deep, "item"), deep);
    (void)next;
    // Pre-order: a node before its children, children before following siblings.
    _XmlNode *r = el("r");
    // This "a" lies under p, one level deeper than the "a" added to r next. A search level by
    // level would find the other one first.
    _XmlNode *first = el("a", el("p", r));
    el("a", r);
    EXPECT_EQ(xmlFindFirst(r, "a"), first);
    // The list search goes down into the first child p and finds the same node. Started at the
    // last child, it leaves the earlier siblings out.
    EXPECT_EQ(xmlFindFirstInList(xmlGetFChild(r), nullptr, nullptr, "a"), first);
    EXPECT_EQ(xmlFindFirstInList(xmlGetLChild(r), nullptr, nullptr, "a"), xmlGetLChild(r));
    EXPECT_EQ(xmlFindFirstInList(nullptr, nullptr, nullptr, "a"), nullptr);
}

// The OPTION_SET structure the parameter interface searches.
class Find : public XmlTest {
protected:
    // Makes three sets, each with a CONNECT_PARAMETER between two CONFIGURATION_PARAMETER
    // elements, and one more of the latter inside the last of them. That makes 3 * 2 + 1 = 7
    // matches for the longer searches.
    void SetUp() override
    {
        XmlTest::SetUp();
        root = el("RDBMS_INSTALLATION");
        for (int i = 0; i < 3; ++i) {
            sets[i] = el("OPTION_SET", root);
            params[i][0] = el("CONFIGURATION_PARAMETER", sets[i]);
            el("CONNECT_PARAMETER", sets[i]);
            params[i][1] = el("CONFIGURATION_PARAMETER", sets[i]);
        }
        nested = el("CONFIGURATION_PARAMETER", params[2][1]);
    }
    // Result trees hold node ids as decimal text, so expected ids are rendered the same way.
    std::string id(_XmlNode *n) { return std::to_string(xmlGetNodeId(n)); }

    _XmlNode *root = nullptr;
    _XmlNode *sets[3] = {};
    // Indexed by set, then by position among the matching children of that set.
    _XmlNode *params[3][2] = {};
    _XmlNode *nested = nullptr;
};

TEST_F(Find, SetOfSiblingNodesCountsFromTheStartListDownward)
{
    int count = -1;
    // The start list runs from sets[1] to its right siblings, so the matches under sets[0] are
    // left out. A limit of 0 means no limit.
    _XmlNode *result = xmlFindSetOfSiblingNodes(sets[1], "CONFIGURATION_PARAMETER", 0, &count, ctx);
    EXPECT_EQ(count, 5);  // two in each of sets 1 and 2, one nested
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(xmlGetParent(result), nullptr);
    const std::string list = "Enumeration{TYPE=InMemory XmlNodeId}";
    // Matches are grouped by their parent. The number in a group's name is the depth below the
    // start list, 1 for children of the sets and 2 for the nested one; inside a group the names
    // e0, e1 simply count the matches.
    EXPECT_EQ(dump(result), "Enumeration{TYPE=Enumeration}(e1(" + list + "(e0(\"" + id(params[1][0]) + "\"),e1(\"" +
                                id(params[1][1]) + "\"))),e1(" + list + "(e0(\"" + id(params[2][0]) + "\"),e1(\"" +
                                id(params[2][1]) + "\"))),e2(" + list + "(e0(\"" + id(nested) + "\"))))");

    result = xmlFindSetOfSiblingNodes(sets[0], "OPTION_SET", 0, &count, ctx);
    EXPECT_EQ(count, 3);
    // Here the members of the start list match themselves, so their single group has depth 0.
    EXPECT_EQ(dump(result), "Enumeration{TYPE=Enumeration}(e0(" + list + "(e0(\"" + id(sets[0]) + "\"),e1(\"" +
                                id(sets[1]) + "\"),e2(\"" + id(sets[2]) + "\"))))");

    // The limit of 3 is used up by both matches in the first set and one in the second, which
    // leaves two groups.
    result = xmlFindSetOfSiblingNodes(root, "CONFIGURATION_PARAMETER", 3, &count, ctx);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(xmlGetNumChilds(result), 2);

    // Preset to a value that cannot be the result, so the 0 below shows that a failed search
    // writes the count too.
    count = 9;
    EXPECT_EQ(xmlFindSetOfSiblingNodes(root, "MISSING", 0, &count, ctx), nullptr);
    EXPECT_EQ(count, 0);
    // The failed search left no result tree behind.
    EXPECT_EQ(xmlGetNumRSib(root), 0);
}

TEST_F(Find, FindNodesListsMatchesInDocumentOrder)
{
    int count = -1;
    _XmlNode *result = xmlFindNodes(root, nullptr, "CONFIGURATION_PARAMETER", 0, &count, ctx);
    ASSERT_EQ(count, 7);
    EXPECT_STREQ(xmlGetAttributeValue(result, "TYPE"), "InMemory XmlNodes");
    EXPECT_EQ(xmlGetNumChilds(result), 7);
    char text[16];
    // In document order the first two sets take e0 to e3 and the last one e4 and e5; the nested
    // element follows its parent as e6.
    ASSERT_EQ(xmlGetDataElement(result, nullptr, "e5", text, sizeof text), 0);
    EXPECT_EQ(text, id(params[2][1]));
    ASSERT_EQ(xmlGetDataElement(result, nullptr, "e6", text, sizeof text), 0);
    EXPECT_EQ(text, id(nested));
    EXPECT_EQ(xmlGetNodeById(static_cast<uint32_t>(std::stoul(text))), nested);

    xmlFindNodes(root, nullptr, "CONFIGURATION_PARAMETER", 2, &count, ctx);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(xmlFindNodes(root, "urn:none", "CONFIGURATION_PARAMETER", 0, &count, ctx), nullptr);
    EXPECT_EQ(count, 0);
}

TEST_F(Tree, AttributesKeepTheOrderOfFirstSetting)
{
    _XmlNode *e = el("e");
    ASSERT_EQ(xmlSetAttribute(e, "NAME", "n", ctx), 0);
    ASSERT_EQ(xmlSetAttribute(e, "VALUE", "v", ctx), 0);
    ASSERT_EQ(xmlSetAttribute(e, "VALID", "TRUE", ctx), 0);
    // Setting an existing name replaces its value in place, so NAME stays first even though its
    // text no longer fits inline.
    ASSERT_EQ(xmlSetAttribute(e, "NAME", "renamed and now longer than inline", ctx), 0);
    // A null value still creates the attribute. It has a name but no value, which dump renders as
    // "-".
    ASSERT_EQ(xmlSetAttribute(e, "EMPTY", nullptr, ctx), 0);
    EXPECT_EQ(dump(e), "e{NAME=renamed and now longer than inline,VALUE=v,VALID=TRUE,EMPTY=-}");
    // Attribute numbers start at 1, and 0 is answered like 1. Numbers below 0 or past the last
    // attribute give null.
    EXPECT_STREQ(xmlGetAttributeNameValue(e, 0), "NAME");
    EXPECT_STREQ(xmlGetAttributeNameValue(e, 1), "NAME");
    EXPECT_STREQ(xmlGetAttributeNameValue(e, 3), "VALID");
    EXPECT_EQ(xmlGetAttributeNameValue(e, 5), nullptr);
    EXPECT_EQ(xmlGetAttributeNameValue(e, -1), nullptr);
    char b[8];
    EXPECT_EQ(xmlGetAttributeName(el("two"), 3, b, sizeof b), -1);
    EXPECT_EQ(xmlSetAttribute(data("d"), "a", "1", ctx), -1);
    EXPECT_EQ(xmlSetAttribute(e, nullptr, "1", ctx), -1);
}

TEST_F(Tree, AttributeCopyOutBehavesLikeStrncpy)
{
    _XmlNode *e = el("e");
    xmlSetAttribute(e, "v", "abcdef", ctx);
    xmlSetAttribute(e, "none", nullptr, ctx);
    char b[10];
    // The fill character makes visible which bytes a call writes and which it leaves alone.
    std::memset(b, '#', sizeof b);
    EXPECT_EQ(xmlGetAttribute(e, "v", b, 4), 0);
    EXPECT_EQ(std::string(b, 10), "abcd######");  // no terminator, nothing beyond size
    EXPECT_EQ(xmlGetAttribute(e, "v", b, 9), 0);
    // Six bytes of value and three zeros fill the size of 9, and the tenth byte keeps its mark.
    // The explicit length is needed because the expected string contains zeros.
    EXPECT_EQ(std::string(b, 10), std::string("abcdef\0\0\0#", 10));
    std::memset(b, '#', sizeof b);
    EXPECT_EQ(xmlGetAttribute(e, "missing", b, 9), -1);
    // An attribute set without a value is reported like a missing one, and the buffer stays
    // untouched in both cases.
    EXPECT_EQ(xmlGetAttribute(e, "none", b, 9), -1);
    EXPECT_EQ(xmlGetAttribute(data("d"), "v", b, 9), -1);
    EXPECT_EQ(std::string(b, 10), "##########");
}

TEST_F(Tree, DeletedAttributesAreRetiredWithTheirStringsReleased)
{
    _XmlNode *e = el("e");
    xmlSetAttribute(e, "a", "1", ctx);
    xmlSetAttribute(e, "b-with-a-long-name", "and a value longer than inline", ctx);
    xmlSetAttribute(e, "c", "3", ctx);
    uint32_t strings = ctx->stringCount;
    // The record of the second attribute, reached from the first one's next link. It must be read
    // before the deletion unlinks it.
    uint32_t bHandle = XmlObj::attr(static_cast<XmlObj::XmlElement *>(XmlObj::node(xmlHandleOf(e)))->fattr)->next;
    EXPECT_EQ(xmlDeleteAttribute(e, nullptr, "b-with-a-long-name", ctx), 0);
    EXPECT_EQ(dump(e), "e{a=1,c=3}");
    // Both the name and the value were too long for their fields, so two table entries go with the
    // attribute.
    EXPECT_EQ(ctx->stringCount, strings - 2);
    // The record stays in use on the context's retired list.
    EXPECT_EQ(ctx->retiredHead, bHandle);
    EXPECT_EQ(ctx->retiredTail, bHandle);
    EXPECT_NE(XmlObj::attr(bHandle), nullptr);
    EXPECT_EQ(xmlDeleteAttribute(e, nullptr, "a", ctx), 0);
    // With two records retired, the head links straight to the tail.
    EXPECT_EQ(XmlObj::attr(ctx->retiredHead)->next, ctx->retiredTail);
    // Deleting an attribute that does not exist counts as success; only a node that cannot have
    // attributes gives -1.
    EXPECT_EQ(xmlDeleteAttribute(e, nullptr, "absent", ctx), 0);
    EXPECT_EQ(xmlDeleteAttribute(e, "urn:x", "c", ctx), 0);  // c has no namespace
    EXPECT_EQ(dump(e), "e{c=3}");
    EXPECT_EQ(xmlDeleteAttribute(data("d"), nullptr, "c", ctx), -1);
    // A new attribute does not take a retired record.
    xmlSetAttribute(e, "d", "4", ctx);
    // Only c was left, so the new attribute d is the second record of e, and it must not be the
    // one that b had.
    EXPECT_NE(XmlObj::attr(static_cast<XmlObj::XmlElement *>(XmlObj::node(xmlHandleOf(e)))->fattr)->next, bHandle);
}

TEST_F(Tree, GetDataJoinsDescendantTextsWithSpaces)
{
    _XmlNode *e = el("e");
    data("a", e);
    data("b", el("inner", e));
    data("c", e);
    char b[16];
    ASSERT_EQ(xmlGetData(e, b, sizeof b), 0);
    EXPECT_STREQ(b, "a b c");
    // Three letters and the two separating spaces; the terminator is not counted.
    EXPECT_EQ(xmlGetDataLength(e), 5);
    ASSERT_EQ(xmlGetData(e, b, 4), 0);
    EXPECT_STREQ(b, "a b");  // cut at size - 1, still terminated

    _XmlNode *gaps = el("gaps");
    data("x", gaps);
    // An empty text still takes its place in the joined result, which is why two spaces stand
    // between x and y.
    xmlNewData(nullptr, gaps, ctx);
    data("y", gaps);
    ASSERT_EQ(xmlGetData(gaps, b, sizeof b), 0);
    EXPECT_STREQ(b, "x  y");
    // An element without texts is not an error: the call succeeds with an empty string.
    ASSERT_EQ(xmlGetData(el("nothing"), b, sizeof b), 0);
    EXPECT_STREQ(b, "");
    EXPECT_EQ(xmlGetDataLength(xmlGetFChild(gaps)), 1);
}

TEST_F(Tree, DataOfNamedChildElements)
{
    _XmlNode *e = el("e");
    xmlNewDataElement("v", "one", e, ctx);
    xmlNewDataElement("w", "other", e, ctx);
    _XmlNode *v2 = el("v", e);
    data("two", v2);
    // A text below a matching child is collected too, with a space before it like the others.
    data("2", el("deeper", v2));
    char b[32];
    ASSERT_EQ(xmlGetDataElement(e, nullptr, "v", b, sizeof b), 0);
    EXPECT_STREQ(b, "one two 2");
    // "one", "two" and "2" with two spaces make 3 + 1 + 3 + 1 + 1 = 9. The text of w is left out.
    EXPECT_EQ(xmlGetDataElementLength(e, nullptr, "v"), 9);
    EXPECT_EQ(xmlGetDataElement(e, nullptr, "x", b, sizeof b), -1);
    EXPECT_EQ(xmlGetDataElement(el("empty"), nullptr, "v", b, sizeof b), -1);
    // The inner calls lead to the data node "one", which can have no child elements.
    EXPECT_EQ(xmlGetDataElement(xmlGetFChild(xmlGetFChild(e)), nullptr, "v", b, sizeof b), -1);
}

TEST_F(Tree, SetDataAndSetName)
{
    _XmlNode *e = el("e");
    _XmlNode *d = data("old", e);
    EXPECT_EQ(xmlSetData(d, "a new and longer text", ctx), 0);
    EXPECT_EQ(dump(e), "e(\"a new and longer text\")");
    // The null text returns -1 and yet empties the node, as the length of 0 shows; a caller cannot
    // count on the old text after this failure.
    EXPECT_EQ(xmlSetData(d, nullptr, ctx), -1);
    EXPECT_EQ(xmlGetDataLength(d), 0);
    EXPECT_EQ(xmlSetData(e, "x", ctx), -1);
    EXPECT_EQ(xmlSetName(e, "renamed", ctx), 0);
    EXPECT_EQ(xmlSetName(d, "x", ctx), -1);
    EXPECT_EQ(xmlSetName(e, nullptr, ctx), -1);
    EXPECT_STREQ(xmlGetNameValue(e), "renamed");
}

TEST_F(Tree, RewriteDataElement)
{
    _XmlNode *e = el("e");
    // No child named v exists yet, so one is made together with its text.
    EXPECT_EQ(xmlRewriteDataElement(e, nullptr, "v", "made", ctx), 0);
    EXPECT_EQ(dump(e), "e(v(\"made\"))");
    el("v", e);  // an empty one: gets the text, and the visit ends there
    EXPECT_EQ(xmlRewriteDataElement(e, nullptr, "v", "t", ctx), 0);
    EXPECT_EQ(dump(e), "e(v(\"t\"),v(\"t\"))");

    _XmlNode *f = el("f");
    _XmlNode *v = el("v", f);
    // The first v mixes an element with two texts and the second holds only an element. In both,
    // the rewrite leaves a single text and removes the other content.
    el("gone", v);
    data("kept", v);
    data("gone too", v);
    _XmlNode *w = el("v", f);
    el("no data", w);
    EXPECT_EQ(xmlRewriteDataElement(f, nullptr, "v", "new", ctx), 0);
    EXPECT_EQ(dump(f), "f(v(\"new\"),v(\"new\"))");
    // A missing text has its own code, -2, apart from the -1 for an unknown namespace or a node
    // that is no element.
    EXPECT_EQ(xmlRewriteDataElement(f, nullptr, "v", nullptr, ctx), -2);
    EXPECT_EQ(xmlRewriteDataElement(f, "urn:unknown", "u", "x", ctx), -1);
    EXPECT_EQ(xmlRewriteDataElement(data("d"), nullptr, "v", "x", ctx), -1);
}

TEST_F(Tree, TypedValues)
{
    struct Case {
        const char *dt;
        int number;
    };
    // "i4" and "int" share the number 6, and a name that is not known gives 0, as does the empty
    // one.
    const Case cases[] = {{"string", 1},     {"i1", 2},           {"ui1", 3},        {"i2", 4},       {"ui2", 5},
                          {"i4", 6},         {"int", 6},          {"ui4", 7},        {"i8", 8},       {"ui8", 9},
                          {"r4", 10},        {"r8", 11},          {"boolean", 12},   {"dateTime", 13}, {"dateTime.tz", 14},
                          {"date", 15},      {"time", 16},        {"time.tz", 17},   {"fixed", 18},   {"bin.base64", 19},
                          {"xml.node", 20},  {"uuid", 0},         {"", 0}};
    _XmlNode *e = el("e");
    char b[40];
    for (const Case &c : cases) {
        xmlSetAttribute(e, "dt", c.dt, ctx);
        EXPECT_EQ(xmlGetDt(e, b, sizeof b), c.number) << c.dt;
        // The buffer receives the attribute's text even when the type is not known.
        EXPECT_STREQ(b, c.dt);
    }
    // Without the attribute the result is 1, the same as for "string"; only the message in the
    // buffer tells the two apart.
    EXPECT_EQ(xmlGetDt(el("plain"), b, sizeof b), 1);
    EXPECT_STREQ(b, "XML attribute 'dt=' not specified");
    _XmlNode *gone = el("gone");
    // The node is deleted on purpose: xmlGetDt must recognise the stale node and answer with 0 and
    // a message.
    xmlDeleteList(gone, gone, ctx);
    EXPECT_EQ(xmlGetDt(gone, b, sizeof b), 0);
    EXPECT_STREQ(b, "Invalid XML node");

    const std::pair<const char *, int> cts[] = {{"array", 1}, {"elements", 2}, {"other", 0}};
    for (const auto &[ct, number] : cts) {
        xmlSetAttribute(e, "ct", ct, ctx);
        EXPECT_EQ(xmlGetCt(e), number) << ct;
    }
    EXPECT_EQ(xmlGetCt(el("plain")), 0);
}

}  // namespace
