// Ranges of siblings: deleting, moving and copying them with the meaning of a first
// or last of 0, the refusals of a move, and comparing lists.
#include <functional>
#include <string>

#include "xml_fixture.h"

using namespace xml_test;

namespace {

// A document r(a,b,c,d) beside s(x,y), as a top-level list r, s.
class Lists : public XmlTest {
public:
    // Every el() call without a parent yields a free top-level node, so s has to be linked behind
    // r by a move before the two form one top-level list. The table tests also call this by hand
    // after TearDown to get a new tree for each case.
    void SetUp() override
    {
        XmlTest::SetUp();
        r = el("r");
        a = el("a", r);
        b = el("b", r);
        c = el("c", r);
        d = el("d", r);
        s = el("s");
        xmlMoveListAndAdd(s, s, r);
        x = el("x", s);
        y = el("y", s);
    }

    // Reassigned by each SetUp. After a deletion some of these point to nodes that are gone, so a
    // test must ask xmlValidNode before it uses one as a starting point.
    _XmlNode *r, *a, *b, *c, *d, *s, *x, *y;
};

// A last of 0 extends the range to the end of the sibling list and a first of 0 starts it at the
// leftmost sibling. On a(b) to d, (b, 0) removes b, c, d and leaves r(a), while (0, c) removes a,
// b, c and leaves r(d).
TEST_F(Lists, DeleteRangesWithZeroEnds)
{
    struct Case {
        const char *what;
        // The fixture is passed in rather than captured, so the node pointers are read when the
        // case runs, after the tree has been rebuilt.
        std::function<int(Lists &)> del;
        const char *after;
    };
    const Case cases[] = {
        {"one node", [](Lists &t) { return xmlDeleteList(t.b, t.b, t.ctx); }, "r(a,c,d),s(x,y)"},
        {"first to last", [](Lists &t) { return xmlDeleteList(t.b, t.c, t.ctx); }, "r(a,d),s(x,y)"},
        {"node and right siblings", [](Lists &t) { return xmlDeleteList(t.b, nullptr, t.ctx); }, "r(a),s(x,y)"},
        {"node and left siblings", [](Lists &t) { return xmlDeleteList(nullptr, t.c, t.ctx); }, "r(d),s(x,y)"},
        {"whole child list", [](Lists &t) { return xmlDeleteList(t.a, nullptr, t.ctx); }, "r,s(x,y)"},
        {"last child", [](Lists &t) { return xmlDeleteList(t.d, t.d, t.ctx); }, "r(a,b,c),s(x,y)"},
        {"top-level node", [](Lists &t) { return xmlDeleteList(t.s, t.s, t.ctx); }, "r(a,b,c,d)"},
    };
    for (const Case &k : cases) {
        // The previous case has deleted nodes, so each one needs a new context and tree.
        TearDown();
        SetUp();
        EXPECT_EQ(k.del(*this), 0) << k.what;
        EXPECT_EQ(dump(xmlValidNode(r) ? r : s), k.after) << k.what;
    }
    EXPECT_EQ(xmlDeleteList(nullptr, nullptr, ctx), -1);
    // A last node that does not follow the first is refused, and nothing is lost.
    EXPECT_EQ(xmlDeleteList(c, a, ctx), -1);
    EXPECT_EQ(xmlDeleteList(a, x, ctx), -1);
    // No rebuild follows the loop, so this is the tree of the last case, which removed s. That is
    // why the expected text has no s(x,y); a case added at the end of the table would change it.
    EXPECT_EQ(dump(r), "r(a,b,c,d)");
    // Deleting a whole document: first top-level node to the end.
    EXPECT_EQ(xmlDeleteList(r, nullptr, ctx), 0);
    // r takes a to d with it as its children; s, x and y already went in the last case of the
    // table.
    for (_XmlNode *n : {r, a, b, c, d, s, x, y})
        EXPECT_EQ(xmlValidNode(n), 0);
}

// The third argument is the anchor. Insert puts the range directly before it, Add directly after
// it, and Append at the end of the list it belongs to; the two ChildList forms take it as the new
// parent instead.
TEST_F(Lists, MoveModes)
{
    struct Case {
        const char *what;
        std::function<_XmlNode *(Lists &)> move;
        const char *after;
    };
    // The zero ends work as in deletion: (b, 0) into x carries b, c and d, and (0, b) added after
    // d carries a and b, which turns a,b,c,d into c,d,a,b.
    const Case cases[] = {
        {"insert before x", [](Lists &t) { return xmlMoveListAndInsert(t.b, t.c, t.x); }, "r(a,d),s(b,c,x,y)"},
        {"add after x", [](Lists &t) { return xmlMoveListAndAdd(t.b, t.c, t.x); }, "r(a,d),s(x,b,c,y)"},
        {"append after y", [](Lists &t) { return xmlMoveListAndAppend(t.b, t.c, t.x); }, "r(a,d),s(x,y,b,c)"},
        {"insert in child list", [](Lists &t) { return xmlMoveListAndInsertInChildList(t.b, t.c, t.s); },
         "r(a,d),s(b,c,x,y)"},
        {"append to child list", [](Lists &t) { return xmlMoveListAndAppendToChildList(t.b, t.c, t.s); },
         "r(a,d),s(x,y,b,c)"},
        {"into an empty child list", [](Lists &t) { return xmlMoveListAndAppendToChildList(t.b, nullptr, t.x); },
         "r(a),s(x(b,c,d),y)"},
        {"within one list", [](Lists &t) { return xmlMoveListAndAppend(t.a, t.b, t.c); }, "r(c,d,a,b),s(x,y)"},
        {"left siblings to the end", [](Lists &t) { return xmlMoveListAndAdd(nullptr, t.b, t.d); },
         "r(c,d,a,b),s(x,y)"},
        {"top-level append", [](Lists &t) { return xmlMoveListAndAppend(t.b, t.b, t.r); }, "r(a,c,d),s(x,y),b"},
        {"top level before r", [](Lists &t) { return xmlMoveListAndInsert(t.s, t.s, t.r); }, "s(x,y),r(a,b,c,d)"},
    };
    for (const Case &k : cases) {
        TearDown();
        SetUp();
        _XmlNode *moved = k.move(*this);
        EXPECT_NE(moved, nullptr) << k.what;
        _XmlNode *top = r;
        // dump runs from its node to the right, and the last case puts s in front of r. Starting
        // from r would miss whatever was moved to its left.
        while (xmlGetLSib(top))
            top = xmlGetLSib(top);
        EXPECT_EQ(dump(top), k.after) << k.what;
    }
}

// Without a target the range is cut out and becomes its own top-level list. The gap closes in r,
// the links between b and c survive, and the parent is cleared on the last node as well as the
// first.
TEST_F(Lists, MoveListMakesAFreeStandingList)
{
    EXPECT_EQ(xmlMoveList(b, c), b);
    EXPECT_EQ(dump(r), "r(a,d),s(x,y)");
    EXPECT_EQ(dump(b), "b,c");
    EXPECT_EQ(xmlGetParent(c), nullptr);
}

// The way the installation document gets its leading comment line.
TEST_F(Lists, AddingARootAfterAFreeStandingDataNode)
{
    _XmlNode *comment = xmlNewNode("\n<!-- comment -->", nullptr, ctx, XmlTypeData);
    _XmlNode *root = el("ROOT");
    // root has no siblings, so a last of 0 covers just that one node. The target has no parent
    // either, which shows that a top-level data node can head a list.
    EXPECT_EQ(xmlMoveListAndAdd(root, nullptr, comment), root);
    EXPECT_EQ(dump(comment), "\"\n<!-- comment -->\",ROOT");
}

// The cases share one tree with no rebuild between them, which works because each refusal has to
// leave the tree as it found it. A move that did change something would also disturb the cases
// after it.
TEST_F(Lists, MovesThatAreRefusedChangeNothing)
{
    // Gives a child to a, so that there is a target which lies inside the range a to c without
    // being one of its top nodes.
    _XmlNode *text = data("t", a);
    const std::pair<const char *, std::function<_XmlNode *()>> refused[] = {
        {"into its own child list", [&] { return xmlMoveListAndAppendToChildList(r, r, a); }},
        {"below a node of the range", [&] { return xmlMoveListAndInsert(a, c, text); }},
        {"target in the range", [&] { return xmlMoveListAndAdd(a, c, b); }},
        {"target is first", [&] { return xmlMoveListAndInsertInChildList(b, b, b); }},
        {"no target", [&] { return xmlMoveListAndAdd(a, a, nullptr); }},
        {"child list of a data node", [&] { return xmlMoveListAndAppendToChildList(x, x, text); }},
        {"last before first", [&] { return xmlMoveListAndAppend(c, a, x); }},
        {"both ends 0", [&] { return xmlMoveListAndAdd(nullptr, nullptr, x); }},
    };
    const std::string before = dump(r);
    for (const auto &[what, move] : refused) {
        EXPECT_EQ(move(), nullptr) << what;
        EXPECT_EQ(dump(r), before) << what;
    }
}

// The copy goes into a second context. The source is then changed and its whole document deleted
// before the copy is dumped, so a string or node still shared with the source would show up in the
// result.
TEST_F(Lists, CopiesAreIndependentOfTheirSource)
{
    xmlSetAttribute(b, "k", "a value longer than inline", ctx);
    data("text", b);
    _XmlContext *other = xmlCreateContext(pool);
    _XmlNode *target = xmlNewElement("target", nullptr, other);
    _XmlNode *copy = xmlDupListAndAppendToChildList(b, c, target, other);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, b);
    xmlSetAttribute(b, "k", "changed", ctx);
    xmlDeleteList(r, nullptr, ctx);
    EXPECT_EQ(dump(target), "target(b{k=a value longer than inline}(\"text\"),c)");
    // target and its copied children belong to this context, so it can go only after the dump.
    xmlDeleteContext(other);
}

TEST_F(Lists, CopyModesAndCopyingIntoItself)
{
    EXPECT_EQ(dump(xmlDupList(b, c, ctx)), "b,c");
    // Each copy builds on the one before: a before d gives r(a,b,c,a,d), d after a gives
    // r(a,d,b,c,a,d), and x to the end adds x,y. The copy of y then becomes the first child of s.
    EXPECT_NE(xmlDupListAndInsert(a, a, d, ctx), nullptr);
    EXPECT_NE(xmlDupListAndAdd(d, d, a, ctx), nullptr);
    EXPECT_NE(xmlDupListAndAppend(x, nullptr, a, ctx), nullptr);
    EXPECT_NE(xmlDupListAndInsertInChildList(y, y, s, ctx), nullptr);
    EXPECT_EQ(dump(r), "r(a,d,b,c,a,d,x,y),s(y,x,y)");
    // A copy of a list into its own subtree is made before it is linked in.
    EXPECT_NE(xmlDupListAndAppendToChildList(s, s, y, ctx), nullptr);
    // The inner s shows the children as they were before the copy was linked in; copying while
    // linking would have met the new node again below y.
    EXPECT_EQ(dump(s), "s(y,x,y(s(y,x,y)))");
    // Copies are refused without a context, without a target, and with a data node as the parent.
    EXPECT_EQ(xmlDupList(a, a, nullptr), nullptr);
    EXPECT_EQ(xmlDupListAndAdd(a, a, nullptr, ctx), nullptr);
    EXPECT_EQ(xmlDupListAndInsertInChildList(a, a, data("t"), ctx), nullptr);
}

// The result is 0 for equal, 1 for different and -1 when a list has no first node. The fifth
// argument limits the levels compared, with 0 and negative values meaning no limit; the sixth
// holds flags that leave parts out.
TEST_F(Lists, CompareLists)
{
    xmlSetAttribute(b, "k", "1", ctx);
    data("text", b);
    // Nested calls build c(inner(deep)), which puts deep on the third level when the comparison
    // starts at the list a to d.
    el("deep", el("inner", c));
    _XmlNode *copy = xmlDupList(a, nullptr, ctx);
    _XmlNode *cb = xmlGetRSib(copy);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 0, 0), 0);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 0, XmlCmpChildrenAfterList), 0);
    EXPECT_EQ(xmlListCmp(a, c, copy, xmlGetRSib(cb), 0, 0), 0);
    // Four nodes, a to d, stand against the copies of a and b.
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, cb, 0, 0), 1) << "lists of different length";

    xmlSetAttribute(cb, "k", "2", ctx);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 0, 0), 1);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 0, XmlCmpSkipAttributes), 0);
    xmlSetAttribute(cb, "k", "1", ctx);
    xmlSetData(xmlGetFChild(cb), "other", ctx);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 0, 0), 1);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 0, XmlCmpSkipTexts), 0);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 1, 0), 0) << "depth 1 leaves the children out";
    // Puts the text back, so that the name changed next is the single difference left.
    xmlSetData(xmlGetFChild(cb), "text", ctx);
    // Difference three levels down.
    xmlSetName(xmlGetFChild(xmlGetFChild(xmlGetRSib(cb))), "DEEP", ctx);
    // c is level 1, inner level 2 and deep level 3, so a limit of 2 stops just above the changed
    // name and a limit of 3 reaches it.
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 2, 0), 0);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 3, 0), 1);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, 3, XmlCmpChildrenAfterList), 1);
    EXPECT_EQ(xmlListCmp(a, nullptr, copy, nullptr, -1, 0), 1);

    EXPECT_EQ(xmlListCmp(nullptr, nullptr, copy, nullptr, 0, 0), -1);
    EXPECT_EQ(xmlListCmp(a, nullptr, nullptr, nullptr, 0, 0), -1);
}

}  // namespace
