// Namespaces: declarations on elements with their refusals and reference counts,
// namespaced attributes and lookups, copies that carry namespaces, and the
// namespace scopes of a document walk.
#include <string>

#include "xml_fixture.h"
#include "xmlobj_ns.h"

using namespace xml_test;

namespace {

// The URI reserved for the prefix xml. The table below shows that the two are accepted together
// and refused when either one is paired with something else.
constexpr const char *kXmlUri = "http://www.w3.org/XML/1998/namespace";

class Namespaces : public XmlTest {};

// The cases run in order on one element, so some depend on earlier ones: the second p and the
// second default declaration are refused because the first of each was accepted.
TEST_F(Namespaces, DeclarationsAndTheirRefusals)
{
    _XmlNode *e = el("e");
    struct Case {
        const char *prefix;
        const char *uri;
        bool accepted;
    };
    // A named prefix needs a URI that is neither null nor empty. Neither rule can be read as
    // applying to the default namespace, since a binding with no prefix and no URI is made in a
    // later test.
    const Case cases[] = {
        {"p", "urn:p", true},
        {"p", "urn:again", false},  // already declared on the element
        {"xmlns", "urn:x", false},
        {"a:b", "urn:x", false},
        {"q", nullptr, false},
        {"q", "", false},
        {"xml", "urn:not-the-xml-one", false},
        {"other", kXmlUri, false},
        {nullptr, kXmlUri, false},
        {"xml", kXmlUri, true},
        {nullptr, "urn:default", true},
        {nullptr, "urn:twice", false},
        {"a-prefix-longer-than-inline", "urn:a-uri-that-is-also-longer-than-inline", true},
    };
    for (const Case &c : cases) {
        _XmlNamespaceBinding *b = xmlNewNamespace(e, c.prefix, c.uri, ctx);
        EXPECT_EQ(b != nullptr, c.accepted) << (c.prefix ? c.prefix : "(default)") << " " << (c.uri ? c.uri : "(none)");
        if (b) {
            // The default namespace reports a null prefix, which must not reach the std::string
            // constructor, hence the substitute text on both sides.
            EXPECT_EQ(xmlNamespaceGetPrefix(b) ? std::string(xmlNamespaceGetPrefix(b)) : "(default)",
                      c.prefix ? c.prefix : "(default)");
            EXPECT_STREQ(xmlNamespaceGetURI(b), c.uri);
        }
    }
    // Declaration order is kept.
    std::string order;
    // Four of the thirteen cases were accepted, and just those appear here. A refused declaration
    // therefore leaves nothing behind in the element's list.
    for (_XmlNamespaceBinding *b = xmlFirstNamespaceDecl(e); b; b = xmlNextNamespaceDecl(b))
        order += std::string(xmlNamespaceGetPrefix(b) ? xmlNamespaceGetPrefix(b) : "-") + ";";
    EXPECT_EQ(order, "p;xml;-;a-prefix-longer-than-inline;");
    // A data node cannot carry declarations, and without a context nothing is created.
    EXPECT_EQ(xmlNewNamespace(data("d"), "p", "urn:p", ctx), nullptr);
    EXPECT_EQ(xmlNewNamespace(e, "z", "urn:z", nullptr), nullptr);
}

// A binding is kept alive by the element that declares it, by each element that is in it and by
// each attribute that uses it. The test removes these holders one by one and checks with
// xmlValidNamespace when the binding goes.
TEST_F(Namespaces, BindingsLiveWhileUsed)
{
    _XmlNode *decl = el("decl");
    _XmlNode *user = el("user");
    _XmlNamespaceBinding *b = xmlNewNamespace(decl, "p", "urn:p", ctx);
    ASSERT_EQ(xmlSetNamespace(user, b, ctx), 0);
    ASSERT_EQ(xmlSetAttributeNs(user, b, "a", "1", ctx), 0);
    EXPECT_EQ(xmlGetNamespace(user), b);
    EXPECT_STREQ(xmlGetPrefix(user), "p");
    EXPECT_STREQ(xmlGetURI(user), "urn:p");
    // Passing no binding is an error, not a way to clear the namespace; the earlier setting stays
    // in force, as the checks further down rely on it.
    EXPECT_EQ(xmlSetNamespace(user, nullptr, ctx), -1);
    EXPECT_EQ(xmlSetNamespace(data("d"), b, ctx), -1);

    // Removes the declaring element. Two uses remain, both on user: its own namespace and its
    // attribute a.
    xmlDeleteList(decl, decl, ctx);
    EXPECT_EQ(xmlValidNamespace(b), 1) << "the user still holds it";
    EXPECT_EQ(xmlDeleteAttribute(user, "urn:p", "a", ctx), 0);
    // The attribute's use is gone, but the element is still in the namespace.
    EXPECT_EQ(xmlValidNamespace(b), 1);
    xmlDeleteList(user, user, ctx);
    EXPECT_EQ(xmlValidNamespace(b), 0) << "freed with its last user";

    // Replacing an element's namespace releases the old one.
    _XmlNode *e = el("e");
    _XmlNamespaceBinding *one = xmlNewNamespace(e, "one", "urn:1", ctx);
    // Declared on a separate element x that outlives e, so this binding still has a holder at the
    // end.
    _XmlNamespaceBinding *two = xmlNewNamespace(el("x"), "two", "urn:2", ctx);
    ASSERT_EQ(xmlSetNamespace(e, one, ctx), 0);
    ASSERT_EQ(xmlSetNamespace(e, two, ctx), 0);
    EXPECT_EQ(xmlGetNamespace(e), two);
    xmlDeleteList(e, e, ctx);
    // Deleting e gives up its declaration of one. The binding is freed only if the switch to two
    // had already given up e's use of it; a use left over would keep it valid.
    EXPECT_EQ(xmlValidNamespace(one), 0);
    EXPECT_EQ(xmlValidNamespace(two), 1);
}

// An attribute is identified by its URI and local name, with the prefix playing no part. Three
// settings of a therefore leave two attributes: the plain one and the one in urn:p.
TEST_F(Namespaces, AttributesMatchByNamespaceUri)
{
    _XmlNode *e = el("e");
    _XmlNamespaceBinding *p = xmlNewNamespace(e, "p", "urn:p", ctx);
    _XmlNamespaceBinding *q = xmlNewNamespace(e, "q", "urn:p", ctx);  // same URI, other prefix
    ASSERT_EQ(xmlSetAttribute(e, "a", "plain", ctx), 0);
    ASSERT_EQ(xmlSetAttributeNs(e, p, "a", "in p", ctx), 0);
    ASSERT_EQ(xmlSetAttributeNs(e, q, "a", "in q", ctx), 0);  // same URI: replaces
    EXPECT_EQ(xmlGetNumAttributes(e), 2);
    EXPECT_STREQ(xmlGetAttributeValue(e, "a"), "plain");
    EXPECT_STREQ(xmlGetAttributeValueNs(e, "urn:p", "a"), "in q");
    EXPECT_EQ(xmlGetAttributeValueNs(e, "urn:other", "a"), nullptr);
    // Attributes are counted from 1 here, so 1 is the plain a without a prefix and 2 is the one in
    // urn:p.
    EXPECT_EQ(xmlGetAttributePrefixValue(e, 1), nullptr);
    // The replacement through q changed the value but kept the binding the attribute was made
    // with, so the prefix is still p.
    EXPECT_STREQ(xmlGetAttributePrefixValue(e, 2), "p");
    EXPECT_STREQ(xmlGetAttributeURIValue(e, 2), "urn:p");
    // A null URI names the attribute without a namespace, so the one in urn:p with the same local
    // name has to survive.
    EXPECT_EQ(xmlDeleteAttribute(e, nullptr, "a", ctx), 0);
    EXPECT_STREQ(xmlGetAttributeValueNs(e, "urn:p", "a"), "in q");
    EXPECT_EQ(xmlGetNumAttributes(e), 1);
}

// The lookup begins at the given node and climbs through its parents, so the same URI can yield
// different bindings depending on the start.
TEST_F(Namespaces, FindNamespaceLooksOutwardNearestFirst)
{
    _XmlNode *outer = el("outer");
    _XmlNode *inner = el("inner", outer);
    _XmlNode *text = data("t", inner);
    _XmlNamespaceBinding *far = xmlNewNamespace(outer, "p", "urn:shared", ctx);
    // A binding with neither prefix nor URI can be declared, and a lookup with a null URI finds
    // it.
    _XmlNamespaceBinding *undecl = xmlNewNamespace(outer, nullptr, nullptr, ctx);
    _XmlNamespaceBinding *near = xmlNewNamespace(inner, "q", "urn:shared", ctx);
    // A data node has no declarations of its own, so the search moves up to inner, where near is
    // met before far on outer.
    EXPECT_EQ(xmlFindNamespace(text, "urn:shared"), near);
    EXPECT_EQ(xmlFindNamespace(outer, "urn:shared"), far);
    EXPECT_EQ(xmlFindNamespace(inner, nullptr), undecl);
    EXPECT_EQ(xmlFindNamespace(inner, "urn:none"), nullptr);

    // Children named in a namespace; a new one is made in the namespace in scope.
    xmlNewDataElementNs(near, "v", "in", inner, ctx);
    xmlNewDataElement("v", "out", inner, ctx);
    char b[16];
    // inner holds two children named v, and the URI decides between them: the answer is "in", not
    // "out".
    ASSERT_EQ(xmlGetDataElement(inner, "urn:shared", "v", b, sizeof b), 0);
    EXPECT_STREQ(b, "in");
    ASSERT_EQ(xmlRewriteDataElement(outer, "urn:shared", "w", "made", ctx), 0);
    // The rewrite finds no w and creates one below outer. Seen from outer, the binding for
    // urn:shared is far; near is declared further in and is not in scope there.
    EXPECT_EQ(xmlGetNamespace(xmlGetLChild(outer)), far);
    int count = 0;
    EXPECT_NE(xmlFindNodes(outer, "urn:shared", "v", 0, &count, ctx), nullptr);
    EXPECT_EQ(count, 1);
    // The data node t comes first in inner, so the v made first is child 1.
    EXPECT_EQ(xmlFindFirstInList(inner, inner, "urn:shared", "v"), child(inner, 1));
}

// The copied range is inner alone, while p is declared on outer. The copy has to bring a
// declaration of p along, otherwise its element and attribute would refer to a binding outside the
// copied tree.
TEST_F(Namespaces, CopiesDeclareWhatTheyUse)
{
    _XmlNode *outer = el("outer");
    _XmlNamespaceBinding *p = xmlNewNamespace(outer, "p", "urn:p", ctx);
    _XmlNode *inner = el("inner", outer);
    // Declared but not used, to show that a copy keeps the declarations of its source as well as
    // those it needs.
    xmlNewNamespace(inner, "own", "urn:own", ctx);
    xmlSetNamespace(inner, p, ctx);
    xmlSetAttributeNs(inner, p, "a", "1", ctx);

    _XmlContext *other = xmlCreateContext(pool);
    _XmlNode *copy = xmlDupList(inner, inner, other);
    ASSERT_NE(copy, nullptr);
    // The copy declares its own namespace again and declares the one it used from
    // outside the range.
    std::string decls;
    for (_XmlNamespaceBinding *b = xmlFirstNamespaceDecl(copy); b; b = xmlNextNamespaceDecl(b))
        decls += std::string(xmlNamespaceGetPrefix(b)) + "=" + xmlNamespaceGetURI(b) + ";";
    EXPECT_EQ(decls, "own=urn:own;p=urn:p;");
    EXPECT_STREQ(xmlGetURI(copy), "urn:p");
    EXPECT_STREQ(xmlGetAttributeValueNs(copy, "urn:p", "a"), "1");
    // The copy has one declaration more than its source, p, and still compares equal, so extra
    // declarations do not count as a difference.
    EXPECT_EQ(xmlListCmp(inner, inner, copy, copy, 0, 0), 0);
    xmlDeleteContext(other);
}

// ---- namespace scopes ---------------------------------------------------------------

struct ScopeGuard {
    // Owned by the guard, so that an ASSERT which leaves a test early still releases the scope.
    classNamespaceScope *scope = createNamespaceScope();
    ~ScopeGuard() { freeNamespaceScope(scope); }
};

// Declarations of one prefix behave like a stack: starting p twice makes urn:2 visible, the first
// end uncovers urn:1 and the second leaves p unbound. Each prefix, including the null one for the
// default namespace, has its own stack.
TEST(NamespaceScope, InnerDeclarationsHideOuterOnesUntilTheyEnd)
{
    ScopeGuard g;
    ASSERT_NE(g.scope, nullptr);
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, "p"), nullptr);
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, nullptr), nullptr);
    classNamespace *u1 = NamespaceScopeStartNamespace(g.scope, "p", "urn:1");
    classNamespace *u2 = NamespaceScopeStartNamespace(g.scope, "p", "urn:2");
    classNamespace *def = NamespaceScopeStartNamespace(g.scope, nullptr, "urn:default");
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, "p"), u2);
    EXPECT_STREQ(NamespaceGetURI(NamespaceScopeGetNamespace(g.scope, "p")), "urn:2");
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, nullptr), def);
    EXPECT_EQ(NamespaceGetPrefix(def), nullptr);
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, "q"), nullptr);
    NamespaceScopeEndNamespace(g.scope, "p");
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, "p"), u1);
    NamespaceScopeEndNamespace(g.scope, "p");
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, "p"), nullptr);
    NamespaceScopeEndNamespace(g.scope, "p");           // nothing left: ignored
    NamespaceScopeEndNamespace(g.scope, "never-seen");  // ignored
    // Ending p, even more often than it was started, leaves the default namespace alone.
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, nullptr), def);
    // Popped namespaces stay valid until the scope goes.
    EXPECT_STREQ(NamespaceGetPrefix(u1), "p");
}

// Besides the stacks the scope keeps a queue of namespaces not yet fetched. Starting one adds it
// at the end, and fetching takes from the front until null signals that the queue is empty.
TEST(NamespaceScope, UnboundNamespacesComeOutOldestFirst)
{
    ScopeGuard g;
    classNamespace *started[] = {NamespaceScopeStartNamespace(g.scope, "a", "urn:a"),
                                 NamespaceScopeStartNamespace(g.scope, "b", "urn:b"),
                                 NamespaceScopeStartNamespace(g.scope, nullptr, nullptr)};
    EXPECT_EQ(NamespaceScopeGetNrUnboundNamespaces(g.scope), 3);
    for (classNamespace *ns : started)
        EXPECT_EQ(NamespaceScopeGetUnboundNamespace(g.scope), ns);
    EXPECT_EQ(NamespaceScopeGetNrUnboundNamespaces(g.scope), 0);
    EXPECT_EQ(NamespaceScopeGetUnboundNamespace(g.scope), nullptr);
    // Taking them does not end them.
    EXPECT_EQ(NamespaceScopeGetNamespace(g.scope, "b"), started[1]);
    // A made-up address that the test compares but does not dereference; it shows that the
    // namespace hands back the same pointer it was given.
    _XmlNamespaceBinding *binding = reinterpret_cast<_XmlNamespaceBinding *>(uintptr_t{0x1234});
    EXPECT_EQ(NamespaceGetNamespaceBinding(started[0]), nullptr);
    NamespaceSetNamespaceBinding(started[0], binding);
    EXPECT_EQ(NamespaceGetNamespaceBinding(started[0]), binding);
}

TEST(NamespaceScope, DumpListsThePrefixesOfTheTable)
{
    ScopeGuard g;
    NamespaceScopeStartNamespace(g.scope, "p", "urn:p");
    // Capturing has to begin before the dump, which writes to standard error.
    testing::internal::CaptureStderr();
    NamespaceScopeDump(g.scope, "title");
    std::string out = testing::internal::GetCapturedStderr();
    char head[64];
    // The heading contains the address of the scope, which differs from run to run, so the
    // expected text is built here.
    std::snprintf(head, sizeof head, "title: classNamespaceScope %p\n", static_cast<void *>(g.scope));
    EXPECT_EQ(out, std::string(head) + "   p: \n");
}

}  // namespace
