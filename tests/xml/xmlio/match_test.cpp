// Match expressions: the paths the feature flags use, every step kind, tag tests with
// attribute conditions, namespace lists, the collecting forms and malformed input.
#include "xmlio_fixture.h"

#include <cstdio>
#include <string>
#include <vector>

#include "xmlobj_int.h"
#include "xmluse.h"

namespace xmlio_test {
namespace {

class MatchTest : public XmlIoTest {
protected:
    void SetUp() override
    {
        XmlIoTest::SetUp();
        doc = read("<versions><apps>"
                   "<fp_version pacc=\"P1\" n=\"1\"/><fp_version pacc=\"P2\" n=\"2\"/><other pacc=\"P2\"/>"
                   "</apps><featureset id=\"fs\"><group><feature name=\"f1\"/></group><feature name=\"f2\"/>"
                   "</featureset></versions>")
                  .first;
        ASSERT_NE(doc, nullptr);
    }

    // The name and n or name attribute of a node, "-" for none.
    static std::string label(_XmlNode *n)
    {
        if (!n)
            return "-";
        std::string s = xmlGetNameValue(n) ? xmlGetNameValue(n) : "?";
        for (const char *a : {"n", "name", "id"})
            if (const char *v = xmlGetAttributeValue(n, a))
                return s + ":" + v;
        return s;
    }

    std::string first(_XmlNode *start, const char *expression) { return label(xmlFindFirstMatch(start, expression)); }

    // Every match, in the order found, from the result tree.
    std::string all(_XmlNode *start, const char *expression, const char *namespaces = nullptr,
                    _XmlNode *last = nullptr)
    {
        _XmlNode *result = namespaces || last ? xmlFindMatchInList(start, last, expression, namespaces, ctx)
                                              : xmlFindMatch(start, expression, ctx);
        if (!result)
            return "<none>";
        EXPECT_STREQ(xmlGetNameValue(result), "Enumeration");
        EXPECT_STREQ(xmlGetAttributeValue(result, "TYPE"), "InMemory XmlNodes");
        EXPECT_EQ(xmlGetParent(result), nullptr);
        std::string out;
        int index = 0;
        for (_XmlNode *e = xmlGetFChild(result); e; e = xmlGetRSib(e), ++index) {
            EXPECT_EQ(std::string(xmlGetNameValue(e)), "e" + std::to_string(index));
            char id[16];
            xmlGetData(e, id, sizeof id);
            out += (out.empty() ? "" : " ") + label(xmlGetNodeById(static_cast<uint32_t>(std::stoul(id))));
        }
        xmlDeleteList(result, result, ctx);
        return out;
    }

    _XmlNode *doc = nullptr;
};

TEST_F(MatchTest, FeatureFlagPaths)
{
    EXPECT_EQ(first(doc, "<versions>.<apps>.<fp_version pacc=\"P1\">"), "fp_version:1");
    EXPECT_EQ(first(doc, "<versions>.<apps>.<fp_version pacc=\"P2\">"), "fp_version:2");
    EXPECT_EQ(first(doc, "<versions>.<apps>.<fp_version pacc=\"P3\">"), "-");
    // The first step tests the start node itself.
    EXPECT_EQ(first(doc, "<apps>"), "-");
    _XmlNode *featureset = xmlFindFirstMatch(doc, "?<featureset>");
    EXPECT_EQ(label(featureset), "featureset:fs");
    EXPECT_EQ(first(featureset, "?<feature>"), "feature:f1");
    EXPECT_EQ(first(featureset, "?<featureset>"), "featureset:fs");
}

TEST_F(MatchTest, StepKinds)
{
    _XmlNode *apps = xmlFindFirstMatch(doc, "?<apps>");
    _XmlNode *p2 = xmlFindFirstMatch(doc, "?<fp_version n=\"2\">");
    struct Case {
        _XmlNode *start;
        const char *expression;
        const char *matches;
    };
    const Case cases[] = {
        {doc, "<versions><apps>", "apps"},
        {doc, "<versions>.fChild.<apps>", "apps"},
        {doc, "<versions>.<apps>.<fp_version>", "fp_version:1 fp_version:2"},
        {doc, "?<feature>", "feature:f1 feature:f2"},
        {doc, "?", "versions apps fp_version:1 fp_version:2 other featureset:fs group feature:f1 feature:f2"},
        {doc, "-<feature>", "feature:f2 feature:f1"},
        {doc, "-", "versions apps featureset:fs fp_version:1 fp_version:2 other group feature:f2 feature:f1"},
        {p2, "^", "fp_version:2 apps versions"},
        {p2, "^<versions>", "versions"},
        {p2, "^<versions>?<feature>", "feature:f1 feature:f2"},
        {doc, "<versions>.lChild", "featureset:fs"},
        // a move applies to each node of the range it is given
        {apps, "fChild.right", "fp_version:2 other"},
        {apps, "lChild.left.left", "fp_version:1 fp_version:2"},
        {apps, "fChild.left", "fp_version:1 fp_version:2"},
        {apps, "lChild.right", ""},
        // ... and passes on the range from its node to the end of that node's list
        {p2, "parent.parent", "versions versions"},
        {apps, "<apps>.parent.lChild.fChild.<group>.<feature>", "feature:f1 feature:f1"},
        // the tag test of a search belongs to it; a second one goes down a level
        {doc, "?<group><feature>", "feature:f1"},
        {doc, "?" "?<feature>", "feature:f1 feature:f2 feature:f1 feature:f2 feature:f1"},
        // conditions
        {doc, "?<fp_version pacc=\"P2\" n=\"2\">", "fp_version:2"},
        {doc, "?<fp_version pacc=\"P2\" n=\"1\">", ""},
        {doc, "?<pacc=\"P2\">", "fp_version:2 other"},
        {doc, "?<=\"P2\">", "fp_version:2 other"},
        {doc, "?< =\"f2\">", "feature:f2"},
        {doc, "?<feature name>", "feature:f1 feature:f2"},
        {doc, "?<name>", ""},
        {doc, "?<other pacc= >", "other"},
        {doc, "?<other pacc=P2>", "other"},
        {doc, "?<fp_version n=\"1\" pacc=\"P1\" nothing>", ""},
        {doc, "?<feature name=\"f 1\">", ""},
        // words are steps only before the end, "." or "<"
        {apps, "fChildren", ""},
        {apps, "x.fChild", "fp_version:1"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(all(c.start, c.expression), c.matches) << c.expression;
}

TEST_F(MatchTest, MalformedExpressionsMatchNothing)
{
    const char *cases[] = {
        "",
        "...",
        "?<feature name=\"f1>",
        "?<feature name=x=y>",
        "?<feature name=x\">",
    };
    for (const char *c : cases)
        EXPECT_EQ(all(doc, c), "") << c;
    // A tag test may run to the end of the text.
    EXPECT_EQ(all(doc, "?<feature name=\"f1\""), "feature:f1");
    EXPECT_EQ(first(doc, nullptr), "-");

    // 64 steps are the most; implicit steps count. From the bottom of a chain of 64
    // elements, 63 parent steps reach its root; one step more is refused although
    // it would lead to a node.
    std::string levels;
    for (int i = 0; i < 64; ++i)
        levels += "<a n=\"" + std::to_string(i) + "\">";
    for (int i = 0; i < 64; ++i)
        levels += "</a>";
    _XmlNode *bottom = xmlFindFirstMatch(read(levels).first, "?<a n=\"63\">");
    ASSERT_EQ(label(bottom), "a:63");
    std::string up = "<a>";
    for (int i = 0; i < 63; ++i)
        up += ".parent";
    EXPECT_EQ(first(bottom, up.c_str()), "a:0");                 // 64 steps
    EXPECT_EQ(first(bottom, (up + ".fChild").c_str()), "-");     // 65: a:1 is not reached
    std::string fits = "<versions>";
    for (int i = 0; i < 31; ++i)
        fits += ".fChild.parent";
    EXPECT_EQ(first(doc, fits.c_str()), "versions");                  // 63 steps
    EXPECT_EQ(first(doc, (fits + ".right").c_str()), "-");           // 64
    EXPECT_EQ(first(doc, (fits + ".fChild").c_str()), "apps");       // 64
    EXPECT_EQ(first(doc, (fits + ".fChild.parent").c_str()), "-");   // 65
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "<a n=\"" + std::to_string(i) + "\">";
    for (int i = 0; i < 40; ++i)
        deep += "</a>";
    _XmlNode *chain = read(deep).first;
    std::string searches(32, '?');  // 32 searches and 31 steps between them
    EXPECT_EQ(first(chain, searches.c_str()), "a:31");
    EXPECT_EQ(first(chain, (searches + "?").c_str()), "-");
}

TEST_F(MatchTest, InvalidStartsAndRanges)
{
    EXPECT_EQ(xmlFindFirstMatch(nullptr, "?"), nullptr);
    EXPECT_EQ(xmlFindFirstMatch(xmlNodeOfHandle(0x7FFFFFFF), "?"), nullptr);
    EXPECT_EQ(xmlFindMatch(xmlNodeOfHandle(0x7FFFFFFF), "?", ctx), nullptr);
    EXPECT_EQ(xmlFindMatch(doc, "?", nullptr), nullptr);

    // A range of siblings; 0 as first means from the first sibling of last.
    _XmlNode *apps = xmlFindFirstMatch(doc, "?<apps>");
    _XmlNode *v1 = xmlGetFChild(apps);
    _XmlNode *v2 = xmlGetRSib(v1);
    EXPECT_EQ(all(v1, "<fp_version>", "", v2), "fp_version:1 fp_version:2");
    EXPECT_EQ(all(v2, "<fp_version>", "", nullptr), "fp_version:2");
    EXPECT_EQ(all(nullptr, "?", "", v2), "fp_version:1 fp_version:2");
    EXPECT_EQ(label(xmlFindFirstMatchInList(v2, nullptr, "<other>", nullptr)), "other");
    EXPECT_EQ(xmlFindFirstMatchInList(v2, v1, "<fp_version>", nullptr), nullptr);
}

TEST_F(MatchTest, MatchesAreListedEachTimeTheWalkReachesThem)
{
    // Every child of apps leads back to apps; the right sibling of fp_version:1 and
    // of fp_version:2 each have a left sibling.
    EXPECT_EQ(all(doc, "?<apps>.fChild.parent"), "apps apps apps");
    EXPECT_EQ(all(doc, "?<apps>fChild.right.left"), "fp_version:1 fp_version:2 fp_version:2");
    // The first-match mode finds the first of them.
    EXPECT_EQ(first(doc, "?<apps>fChild.right.left"), "fp_version:1");

    // Three searches down a chain: each node once for every pair of nodes above it
    // that the first two searches pass, in the order the walk meets them.
    std::string six;
    for (int i = 0; i < 6; ++i)
        six += "<a n=\"" + std::to_string(i) + "\">";
    for (int i = 0; i < 6; ++i)
        six += "</a>";
    _XmlNode *chain = read(six).first;
    const std::string twenty = "a:2 a:3 a:4 a:5 a:3 a:4 a:5 a:4 a:5 a:5 "
                               "a:3 a:4 a:5 a:4 a:5 a:5 "
                               "a:4 a:5 a:5 "
                               "a:5";
    EXPECT_EQ(all(chain, "?<a>?<a>?<a>"), twenty);

    // A result tree holds a limited number of entries; a search that would need more
    // fails as a whole.
    const int saved = XmlObj::matchResultLimit;
    XmlObj::matchResultLimit = 20;
    EXPECT_EQ(all(chain, "?<a>?<a>?<a>"), twenty);
    XmlObj::matchResultLimit = 19;
    EXPECT_EQ(all(chain, "?<a>?<a>?<a>"), "<none>");
    EXPECT_EQ(first(chain, "?<a>?<a>?<a>"), "a:2");
    XmlObj::matchResultLimit = saved;
}

TEST_F(MatchTest, ChainsOfSearchesTakeTimeByWhatTheyFind)
{
    std::string deep;
    for (int i = 0; i < 60; ++i)
        deep += "<a n=\"" + std::to_string(i) + "\">";
    for (int i = 0; i < 60; ++i)
        deep += "</a>";
    _XmlNode *chain = read(deep).first;
    std::string expression;
    for (int i = 0; i < 20; ++i)
        expression += "?<a>";
    // Countless ways through the chain, but a step that found nothing is not tried
    // again.
    EXPECT_EQ(first(chain, expression.c_str()), "a:19");
    std::string nothing = expression + "?<a n=\"nothing\">";
    EXPECT_EQ(first(chain, nothing.c_str()), "-");
    EXPECT_EQ(all(chain, nothing.c_str()), "");
}

TEST_F(MatchTest, NamespaceLists)
{
    _XmlNode *ns = read("<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a x=\"1\" p:y=\"2\"/><a/>"
                        "<q:a xmlns:q=\"urn:&quot;q\"/></r>",
                        {0, 0}, 1)
                       .first;
    ASSERT_NE(ns, nullptr);
    struct Case {
        const char *expression;
        const char *namespaces;
        const char *matches;
    };
    const Case cases[] = {
        {"?<a>", nullptr, "a a a"},
        {"?<x:a>", "x=\"urn:p\"", "a"},
        {"?<x:a>", "x=\"urn:p\", y=\"urn:z\"", "a"},
        {"?<x:a>", "y=\"urn:z\"", ""},
        {"?<q:a>", "q=\"urn:\"\"q\"", "a"},
        {"?<a>", "=\"urn:d\"", "a"},
        {"?<a>", "", "a a a"},
        {"?<a p:y=\"2\">", "", "a"},
        {"?<a y=\"2\">", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(all(ns, c.expression, c.namespaces ? c.namespaces : ""), c.matches) << c.expression;
    EXPECT_EQ(label(xmlFindFirstMatchInList(ns, nullptr, "?<x:a>", "x=\"urn:p\"")), "a");

    // A syntax error matches nothing and is traced with its offset.
    xmlSetLogTracer(captureTraces);
    EXPECT_EQ(all(ns, "?<a>", "x=\"urn:p\" y"), "");
    EXPECT_EQ(all(ns, "?<a>", "x=urn"), "");
    EXPECT_EQ(xmlFindFirstMatchInList(ns, nullptr, "?<a>", "x=\"open"), nullptr);
    xmlSetLogTracer(nullptr);
    std::vector<std::string> errors;
    for (const std::string &line : tracedLines())
        if (line.starts_with("***"))
            errors.push_back(line);
    EXPECT_EQ(errors, (std::vector<std::string>{
                           "*** error ***, Syntax error in namespace list 'x=\"urn:p\" y', offset 11\n",
                           "*** error ***, Syntax error in namespace list 'x=urn', offset 1\n",
                           "*** error ***, Syntax error in namespace list 'x=\"open', offset 7\n",
                       }));
}

}  // namespace
}  // namespace xmlio_test
