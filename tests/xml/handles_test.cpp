// Contexts and checked handles: validity, stale, foreign-context and wrong-type
// handles at the public operations, strict mode, reference counts, tracing, segment
// reuse and the internal-error path of the mutexes.
#include <cstdlib>
#include <functional>
#include <set>
#include <thread>
#include <vector>

#include "sgm.h"
#include "xml_fixture.h"
#include "xmlobj_int.h"

using namespace xml_test;

namespace {

// Exercises the XML library through its handles, which are numbers carried in pointer types: the
// low eight bits pick a slot and the bits above them a segment. The tests make nodes in the
// fixture's context or in a second one, then pass handles that are deleted, of the wrong type,
// made up by raw() or foreign, and compare return values, captured reports and trace lines with
// exact texts. Later tests go below the public functions to the segment queue, the type tags,
// slots shared by threads and the mutex. The allocator is one instance for the whole process, so
// tests that count segments must allow for what earlier ones left behind.
_XmlNode *raw(uint64_t value)
{
    return reinterpret_cast<_XmlNode *>(static_cast<uintptr_t>(value));
}

class Handles : public XmlTest {};

TEST_F(Handles, ValidityOfSpecialAndLiveValues)
{
    _XmlNode *e = el("a");
    _XmlNamespaceBinding *ns = xmlNewNamespace(e, "p", "urn:p", ctx);
    // The newest segment has the number segmentCount() - 1, so this names slot 1 of a segment that
    // does not exist yet. With 5 segments it is 5 << 8 | 1 = 0x501.
    uint32_t unnumbered = Sgm::Allocater::instance().segmentCount() << 8 | 1;
    EXPECT_EQ(xmlValidNode(nullptr), 0);
    EXPECT_EQ(xmlValidNode(raw(0x7FFFFFFF)), 0);
    // The low 32 bits are those of the live node e, so a check that cut the value to 32 bits would
    // wrongly accept it.
    EXPECT_EQ(xmlValidNode(raw(uint64_t{1} << 32 | xmlHandleOf(e))), 0);
    EXPECT_EQ(xmlValidNode(raw(unnumbered)), 0);
    EXPECT_EQ(xmlValidNode(e), 1);
    // A binding is not a node, and a node is not a binding.
    EXPECT_EQ(xmlValidNode(reinterpret_cast<_XmlNode *>(ns)), 0);
    EXPECT_EQ(xmlValidNamespace(ns), 1);
    EXPECT_EQ(xmlValidNamespace(reinterpret_cast<_XmlNamespaceBinding *>(e)), 0);
}

TEST_F(Handles, HandlesAreNeverZeroAndContextsDoNotShareSegments)
{
    // Both contexts take their memory from the same pool, so the different segment numbers below
    // come from the contexts and not from separate pools.
    _XmlContext *other = xmlCreateContext(pool);
    ASSERT_NE(other, nullptr);
    _XmlNode *a = el("a");
    _XmlNode *b = xmlNewElement("b", nullptr, other);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_NE(xmlHandleOf(a), 0u);
    // Shifting out the eight slot bits leaves the segment number.
    EXPECT_NE(xmlHandleOf(a) >> 8, xmlHandleOf(b) >> 8);
    // The node id is the handle counted down from 0x7FFFFFFF.
    EXPECT_EQ(xmlGetNodeId(a), 0x7FFFFFFFu - xmlHandleOf(a));
    // A handle 0x501, for example, has the id 0x7FFFFFFF - 0x501 = 0x7FFFFAFE, and the lookup must
    // turn that back into the same handle.
    EXPECT_EQ(xmlGetNodeById(xmlGetNodeId(a)), a);
    xmlDeleteContext(other);
}

TEST_F(Handles, DeletedNodesAndContextsLeaveInvalidHandles)
{
    watch();
    _XmlNode *root = el("root");
    _XmlNode *kid = el("kid", root);
    // The list is the root alone, but its subtree goes with it, so the kid's handle must be
    // invalid too.
    ASSERT_EQ(xmlDeleteList(root, root, ctx), 0);
    for (_XmlNode *n : {root, kid}) {
        EXPECT_EQ(xmlGetType(n), -1);
        EXPECT_EQ(xmlGetParent(n), nullptr);
    }
    // The loop ends with the kid, so the last report is the one from xmlGetParent(kid).
    EXPECT_EQ(reports().back(), "2 Error is ignored: XML object #" + hex(xmlHandleOf(kid)) + " is invalid");

    _XmlContext *other = xmlCreateContext(pool);
    _XmlNode *o = xmlNewElement("o", nullptr, other);
    _XmlNode *od = xmlNewData("text", o, other);
    EXPECT_EQ(xmlValidNode(od), 1);
    // No node is deleted by hand here: dropping the context must invalidate the element as well as
    // the data below it.
    xmlDeleteContext(other);
    EXPECT_EQ(xmlValidNode(o), 0);
    EXPECT_EQ(xmlValidNode(od), 0);
}

TEST_F(Handles, FreedSlotsAreReusedOnlyAfterTheFreshOnes)
{
    _XmlNode *a = el("a");
    _XmlNode *b = el("b");
    ASSERT_EQ(xmlDeleteList(a, a, ctx), 0);
    _XmlNode *c = el("c");
    // Were the slot of a given out again at once, the old handle would name the new element, and
    // the check below would see a valid type instead of -1.
    EXPECT_NE(c, a);
    EXPECT_EQ(xmlGetType(a), -1);
    EXPECT_EQ(xmlGetType(b), XmlTypeElement);
}

// Every public operation given a stale, a wrong-type or an impossible handle returns
// its failure value, reports the handle and leaves the tree as it was.
TEST_F(Handles, BadHandlesFailEveryOperationAndChangeNothing)
{
    _XmlNode *root = el("root");
    _XmlNode *kid = el("kid", root);
    xmlSetAttribute(kid, "k", "v", ctx);
    xmlNewData("text", kid, ctx);
    _XmlNamespaceBinding *ns = xmlNewNamespace(root, "p", "urn:p", ctx);
    _XmlNode *gone = el("gone", root);
    // This leaves a handle whose slot was in use and has been freed, in a segment that is still
    // live.
    xmlDeleteList(gone, gone, ctx);
    // The tree is recorded after the deletion, so that the comparison at the end shows changes
    // made by the failing calls alone.
    const std::string before = dump(root);

    char buf[32];
    // Starting from 7 shows that xmlFindSetOfSiblingNodes itself writes the 0 when it fails.
    int count = 7;
    using Op = std::function<bool(_XmlNode *)>;  // true when the failure value came
    // Each entry makes one call with the bad handle in one argument and valid values in the
    // others, so that a report can be traced to that handle. A new operation needs just one more
    // line here.
    const std::vector<std::pair<const char *, Op>> ops = {
        {"xmlGetParent", [](_XmlNode *h) { return xmlGetParent(h) == nullptr; }},
        {"xmlGetRSib", [](_XmlNode *h) { return xmlGetRSib(h) == nullptr; }},
        {"xmlGetFChild", [](_XmlNode *h) { return xmlGetFChild(h) == nullptr; }},
        {"xmlGetNumChilds", [](_XmlNode *h) { return xmlGetNumChilds(h) == 0; }},
        {"xmlGetNumAttributes", [](_XmlNode *h) { return xmlGetNumAttributes(h) == 0; }},
        {"xmlGetType", [](_XmlNode *h) { return xmlGetType(h) == -1; }},
        {"xmlGetName", [&](_XmlNode *h) { return xmlGetName(h, buf, sizeof buf) == -1; }},
        {"xmlGetAttribute", [&](_XmlNode *h) { return xmlGetAttribute(h, "k", buf, sizeof buf) == -1; }},
        {"xmlGetData", [&](_XmlNode *h) { return xmlGetData(h, buf, sizeof buf) == -1; }},
        {"xmlFindFirst", [](_XmlNode *h) { return xmlFindFirst(h, "kid") == nullptr; }},
        {"xmlNewNode", [&](_XmlNode *h) { return xmlNewNode("x", h, ctx, XmlTypeElement) == nullptr; }},
        {"xmlSetAttribute", [&](_XmlNode *h) { return xmlSetAttribute(h, "k", "w", ctx) == -1; }},
        {"xmlDeleteAttribute", [&](_XmlNode *h) { return xmlDeleteAttribute(h, nullptr, "k", ctx) == -1; }},
        {"xmlSetData", [&](_XmlNode *h) { return xmlSetData(h, "t", ctx) == -1; }},
        {"xmlSetName", [&](_XmlNode *h) { return xmlSetName(h, "n", ctx) == -1; }},
        {"xmlMoveListAndAdd(target)", [&](_XmlNode *h) { return xmlMoveListAndAdd(kid, kid, h) == nullptr; }},
        {"xmlMoveList(first)", [](_XmlNode *h) { return xmlMoveList(h, nullptr) == nullptr; }},
        {"xmlDupListAndAppendToChildList", [&](_XmlNode *h) { return xmlDupListAndAppendToChildList(kid, kid, h, ctx) == nullptr; }},
        {"xmlDeleteList", [&](_XmlNode *h) { return xmlDeleteList(h, h, ctx) == -1; }},
        {"xmlFindSetOfSiblingNodes",
         [&](_XmlNode *h) { return xmlFindSetOfSiblingNodes(h, "kid", 0, &count, ctx) == nullptr && count == 0; }},
        {"xmlNewNamespace", [&](_XmlNode *h) { return xmlNewNamespace(h, "q", "urn:q", ctx) == nullptr; }},
        {"xmlSetNamespace", [&](_XmlNode *h) { return xmlSetNamespace(h, ns, ctx) == -1; }},
        {"xmlListCmp", [&](_XmlNode *h) { return xmlListCmp(h, nullptr, root, nullptr, 0, 0) == -1; }},
    };
    // Four ways to be invalid: a freed slot, a live object of another type, a number that was not
    // given out, and the live kid with bit 40 set. The last must be refused although its low 32
    // bits name a real node.
    const std::vector<std::pair<const char *, _XmlNode *>> bad = {
        {"stale", gone},
        {"wrong type", reinterpret_cast<_XmlNode *>(ns)},
        {"never issued", raw(0x7FFFFFFF)},
        {"above 32 bits", raw(uint64_t{1} << 40 | xmlHandleOf(kid))},
    };
    for (const auto &[what, handle] : bad) {
        for (const auto &[name, op] : ops) {
            // watch() runs before each call, so that the size check below counts the reports of
            // that call alone: exactly one, neither none nor a second from an inner check.
            watch();
            EXPECT_TRUE(op(handle)) << name << " with a " << what << " handle";
            ASSERT_EQ(reports().size(), 1u) << name << " with a " << what << " handle";
            // The report shows the low 32 bits of the handle, so the value above 32 bits is
            // expected under the number of the kid.
            EXPECT_EQ(reports()[0], "2 Error is ignored: XML object #" + hex(static_cast<uint32_t>(
                                                             reinterpret_cast<uintptr_t>(handle))) + " is invalid")
                << name;
        }
    }
    EXPECT_EQ(dump(root), before);
    // The opposite mix-up: a live node passed where a binding is wanted gives null.
    EXPECT_EQ(xmlNamespaceGetURI(reinterpret_cast<_XmlNamespaceBinding *>(kid)), nullptr);
}

// A node of another context: outside strict mode reported and accepted, and whatever
// is attached to it lives in its own context; in strict mode refused.
TEST_F(Handles, ForeignContextHandlesAreReportedAndRefusedInStrictMode)
{
    _XmlContext *other = xmlCreateContext(pool);
    _XmlNode *theirs = xmlNewElement("theirs", nullptr, other);
    const std::string foreign = "2 Error is ignored: XML object #" + hex(xmlHandleOf(theirs)) +
                                " is created on a different context @" + std::to_string(xmlContextGetId(other));

    watch();
    // The call names ctx while the node belongs to the other context. It succeeds with a report,
    // and the new attribute must end up in the node's context.
    EXPECT_EQ(xmlSetAttribute(theirs, "long-attribute-name", "a value longer than sixteen", ctx), 0);
    _XmlNode *kid = xmlNewElement("a-kid-with-a-long-name", theirs, ctx);
    ASSERT_NE(kid, nullptr);
    // One report for each of the two calls, with the same text, because both met the same foreign
    // node.
    EXPECT_EQ(reports(), (std::vector<std::string>{foreign, foreign}));

    xmlSetStrictApi(1, captureReport);
    reports().clear();
    EXPECT_EQ(xmlSetAttribute(theirs, "x", "1", ctx), -1);
    EXPECT_EQ(xmlNewElement("y", theirs, ctx), nullptr);
    // The kid was created with ctx as argument but lives in its parent's context. Strict mode
    // therefore refuses ctx for it, and the report names the other context's id.
    EXPECT_EQ(xmlDeleteList(kid, kid, ctx), -1);
    const std::string kidForeign = "2 Error is ignored: XML object #" + hex(xmlHandleOf(kid)) +
                                   " is created on a different context @" + std::to_string(xmlContextGetId(other));
    EXPECT_EQ(reports(), (std::vector<std::string>{foreign, foreign, kidForeign}));

    // Deleting the context named in the calls leaves the other tree whole: the
    // attribute, its strings and the child were made in the node's own context.
    xmlSetStrictApi(0, nullptr);
    xmlDeleteContext(ctx);
    // The fixture's ctx is replaced at once, so that the member does not go on naming a deleted
    // context.
    ctx = xmlCreateContext(pool);
    // The dump reads the name, the value and the child after ctx has gone; had any of them been
    // stored there, the text could not come out whole.
    EXPECT_EQ(dump(theirs), "theirs{long-attribute-name=a value longer than sixteen}(a-kid-with-a-long-name)");
    xmlDeleteContext(other);
}

TEST_F(Handles, MovesBetweenContextsAreReportedAndRefusedInStrictMode)
{
    _XmlContext *other = xmlCreateContext(pool);
    _XmlNode *mine = el("mine");
    _XmlNode *theirs = xmlNewElement("theirs", nullptr, other);
    // The target of the move and its context come first in the text, the moved node second.
    const std::string text = "2 Error is ignored: XML objects #" + hex(xmlHandleOf(theirs)) + " and #" +
                             hex(xmlHandleOf(mine)) + " are created on different contexts @" +
                             std::to_string(xmlContextGetId(other)) + " and @" + std::to_string(xmlContextGetId(ctx));
    watch();
    xmlSetStrictApi(1, captureReport);
    EXPECT_EQ(xmlMoveListAndAppendToChildList(mine, mine, theirs), nullptr);
    EXPECT_EQ(reports(), std::vector<std::string>{text});
    // The refusal must come before anything is relinked, so the node still has no parent.
    EXPECT_EQ(xmlGetParent(mine), nullptr);

    xmlSetStrictApi(0, captureReport);
    // Outside strict mode the same call goes through, which leaves a tree with nodes of two
    // contexts for the next step.
    EXPECT_EQ(xmlMoveListAndAppendToChildList(mine, mine, theirs), mine);
    EXPECT_EQ(dump(theirs), "theirs(mine)");
    // Deleting the other context's tree keeps the node it does not own.
    traces().clear();
    // The deletion is called with the other context. The node from ctx is detached and stays
    // valid, where a node of the other context would have been freed with its parent.
    EXPECT_EQ(xmlDeleteList(theirs, theirs, other), 0);
    EXPECT_EQ(xmlValidNode(mine), 1);
    EXPECT_EQ(xmlGetParent(mine), nullptr);
    char line[128];
    // The message gives the node id, not the handle, followed by the context that owns the node.
    std::snprintf(line, sizeof line, "*** error ***, Node %8x was created on a different context %d\n",
                  xmlGetNodeId(mine), xmlContextGetId(ctx));
    // The message about the node that was kept comes first, ahead of other traces from the same
    // deletion.
    EXPECT_EQ(traces().front(), line);
    xmlDeleteContext(other);
}

TEST_F(Handles, NamespaceOfAnotherContextIsReported)
{
    _XmlContext *other = xmlCreateContext(pool);
    _XmlNode *theirs = xmlNewElement("theirs", nullptr, other);
    _XmlNamespaceBinding *ns = xmlNewNamespace(theirs, "p", "urn:p", other);
    _XmlNode *mine = el("mine");
    watch();
    xmlSetStrictApi(1, captureReport);
    EXPECT_EQ(xmlSetNamespace(mine, ns, ctx), -1);
    // The node and its context are named first, the binding and its context second.
    EXPECT_EQ(reports(), std::vector<std::string>{"2 Error is ignored: XML object #" + hex(xmlHandleOf(mine)) +
                                                  " and XML namespace #" + hex(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(ns))) +
                                                  " are created on different contexts @" +
                                                  std::to_string(xmlContextGetId(ctx)) + " and @" +
                                                  std::to_string(xmlContextGetId(other))});
    // A refused binding must not be attached in part.
    EXPECT_EQ(xmlGetNamespace(mine), nullptr);
    xmlDeleteContext(other);
}

TEST_F(Handles, ReferenceCountsDecideWhenAContextGoes)
{
    _XmlContext *c = xmlCreateContext(pool);
    _XmlNode *n = xmlNewElement("n", nullptr, c);
    watch();
    // A new context has the count 1, so this link raises it to 2 and returns the same context.
    EXPECT_EQ(xmlLinkContext(c), c);
    xmlDeleteContext(c);  // count 2: only unlinks
    EXPECT_EQ(xmlValidNode(n), 1);
    xmlLinkContext(c);
    xmlUnlinkContext(c);  // count 2 -> 1
    EXPECT_EQ(xmlValidNode(n), 1);
    xmlUnlinkContext(c);  // count 1: deletes
    EXPECT_EQ(xmlValidNode(n), 0);
    // Deleting a context does not visit its nodes one by one.
    const char *events[] = {"LinkContext", "DeleteContext -> UnlinkContext", "LinkContext", "UnlinkContext",
                            "UnlinkContext -> DeleteContext", "DeleteContext"};
    // Five calls give six lines. A call that passes on to the other function is traced as "A ->
    // B", and the last unlink is followed by a line of the deletion itself. The size is asserted
    // first because the loop indexes the list.
    ASSERT_EQ(traces().size(), 6u);
    // Only the start of each line is compared, up to the context id. The object is 00000000
    // because these events concern no node.
    for (size_t i = 0; i < 6; ++i)
        EXPECT_EQ(traces()[i].rfind(std::string(events[i]) + ": Object 00000000, Context ", 0), 0u) << traces()[i];
    // Null is accepted by all three functions and has no effect on the test.
    xmlDeleteContext(nullptr);
    xmlUnlinkContext(nullptr);
    EXPECT_EQ(xmlLinkContext(nullptr), nullptr);
}

TEST_F(Handles, TracerSeesCreationAndEveryFreedNode)
{
    watch();
    _XmlContext *c = xmlCreateContext(pool);
    const std::string id = std::to_string(xmlContextGetId(c));
    _XmlNode *e = xmlNewElement("e", nullptr, c);
    _XmlNode *d = xmlNewData("d", e, c);
    _XmlNode *p = xmlNewNode("t d", e, c, XmlTypePi);
    _XmlNode *dn = xmlNewDataNBytes("abc", 2, e, c);
    char line[80];
    // The buffer is shared by all calls, so each result is copied into a string before the next
    // call overwrites it.
    auto nodeLine = [&](const char *event, _XmlNode *n) {
        std::snprintf(line, sizeof line, "%s: Node %08x, Context %s\n", event, xmlGetNodeId(n), id.c_str());
        return std::string(line);
    };
    // The context is traced before it has a pool of its own.
    std::vector<std::string> expected = {"CreateContext: Object 00000000, Context 0\n",
                                         "SetContextId: Object 00000000, Context " + id + "\n",
                                         nodeLine("NewElement", e), nodeLine("NewData", d), nodeLine("NewPI", p),
                                         nodeLine("NewDataNBytes", dn)};
    EXPECT_EQ(traces(), expected);
    traces().clear();
    xmlDeleteList(e, nullptr, c);
    // Children are traced in document order and before their parent. The lines are built after the
    // deletion, so this also relies on xmlGetNodeId giving the id of a freed node.
    expected = {nodeLine("DeleteList", d), nodeLine("DeleteList", p), nodeLine("DeleteList", dn),
                nodeLine("DeleteList", e)};
    EXPECT_EQ(traces(), expected);
    xmlDeleteContext(c);
}

TEST(Contexts, ColourNamesAndCount)
{
    const char *names[] = {"general",         "node",              "attribute node",   "string",
                           "context",         "attribute name",    "attribute value",  "namespace binding",
                           "namespace prefix", "namespace URI"};
    // The index is the colour number, so the order of the table matters. Each call also stores the
    // total, 10; the calls after the loop show that 10 and -1 are out of range and that the count
    // pointer may be null.
    for (int i = 0; i < 10; ++i) {
        int count = 0;
        EXPECT_STREQ(xmlColorStrings(i, &count), names[i]);
        EXPECT_EQ(count, 10);
    }
    EXPECT_EQ(xmlColorStrings(10, nullptr), nullptr);
    EXPECT_EQ(xmlColorStrings(-1, nullptr), nullptr);
}

// Segment numbers of deleted contexts wait in a queue and are given out again only
// once 16 are queued, oldest first.
TEST_F(Handles, SegmentNumbersAreReusedOnlyAfterSixteenAreQueued)
{
    Sgm::Allocater &a = Sgm::Allocater::instance();
    std::vector<_XmlContext *> held;
    // Use up whatever earlier tests queued, so that fewer than 16 wait.
    while (a.queuedSegments() >= Sgm::Allocater::kReuseAfter) {
        // Each new context with a node takes one number off the queue. The contexts are held,
        // since deleting them here would put their numbers back and the loop would not end.
        held.push_back(xmlCreateContext(pool));
        ASSERT_NE(xmlNewElement("x", nullptr, held.back()), nullptr);
    }
    std::vector<uint32_t> freed;
    // Each round takes a new number and queues it by deleting the context, until 15 wait, one
    // short of reuse.
    while (a.queuedSegments() < Sgm::Allocater::kReuseAfter - 1) {
        _XmlContext *c = xmlCreateContext(pool);
        _XmlNode *n = xmlNewElement("x", nullptr, c);
        uint32_t seg = xmlHandleOf(n) >> 8;
        // A new number is the highest so far: with 5 segments in all it is 4.
        EXPECT_EQ(seg + 1, a.segmentCount()) << "a fresh number while fewer than 16 wait";
        xmlDeleteContext(c);
        freed.push_back(seg);
    }
    // One more deletion makes 16: the next segment is the oldest queued number.
    _XmlContext *c = xmlCreateContext(pool);
    _XmlNode *n = xmlNewElement("x", nullptr, c);
    uint32_t fresh = xmlHandleOf(n) >> 8;
    EXPECT_EQ(fresh + 1, a.segmentCount());
    xmlDeleteContext(c);
    ASSERT_EQ(a.queuedSegments(), Sgm::Allocater::kReuseAfter);
    // Read before the next context is made, because that one takes the number off the queue.
    uint32_t oldest = a.queueFront();
    c = xmlCreateContext(pool);
    n = xmlNewElement("x", nullptr, c);
    EXPECT_EQ(xmlHandleOf(n) >> 8, oldest);
    // One number left the queue of 16 and nothing was added, so 15 remain.
    EXPECT_EQ(a.queuedSegments(), Sgm::Allocater::kReuseAfter - 1);
    xmlDeleteContext(c);
    // The held contexts go last, as their numbers would otherwise have entered the queue and upset
    // the counts above.
    for (_XmlContext *h : held)
        xmlDeleteContext(h);
}

TEST(TypeRegistry, TagsFollowTheParentChains)
{
    using namespace XmlObj;
    EXPECT_STREQ(Sgm::TypeId::name(0), "** NONE **");
    // isA asks whether the first tag has the second among its ancestors. XmlDtd reaches XmlNode by
    // way of XmlElement, and the test with XmlData and XmlCData swapped shows that the relation
    // runs one way.
    EXPECT_TRUE(Sgm::TypeId::isA(XmlDtd::tag(), XmlElement::tag()));
    EXPECT_TRUE(Sgm::TypeId::isA(XmlDtd::tag(), XmlNode::tag()));
    EXPECT_TRUE(Sgm::TypeId::isA(XmlCData::tag(), XmlData::tag()));
    EXPECT_FALSE(Sgm::TypeId::isA(XmlData::tag(), XmlCData::tag()));
    EXPECT_FALSE(Sgm::TypeId::isA(XmlPi::tag(), XmlElement::tag()));
    EXPECT_FALSE(Sgm::TypeId::isA(Attr::tag(), XmlNode::tag()));
    EXPECT_FALSE(Sgm::TypeId::isA(XmlNamespaceBinding::tag(), XmlNode::tag()));
    EXPECT_EQ(Sgm::TypeId::parent(XmlElement::tag()), XmlNode::tag());
}

// Memory from the C library, which any thread may ask for.
struct MallocAllocater final : Sgm::Allocater::BasicAllocater {
    void *allocMemory(size_t size) override { return std::malloc(size); }
    void freeMemory(void *memory) override { std::free(memory); }
};

// Slots of one scope taken and given back by several threads at once: every live
// handle is handed out once and keeps its type. (A process with one thread skips the
// class mutex; once a thread runs, the mutex holds again.)
TEST(SgmThreads, OneScopeSharedByThreadsHandsOutEachSlotOnce)
{
    constexpr int kThreads = 4;
    constexpr int kSlots = 20000;
    MallocAllocater memory;
    Sgm::Allocater::Scope scope(&memory);
    uint16_t tag = Sgm::TypeId::tagOf("threads test record", 0);
    // One list for each thread, all made before the first thread starts, so that the threads can
    // append without a lock of their own.
    std::vector<std::vector<uint32_t>> kept(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kSlots; ++i) {
                uint32_t h = scope.allocSlot(24, tag);
                // 0 means that no slot could be had. The thread just stops, and its short list
                // fails the size check after the join.
                if (h == 0)
                    return;
                // Odd rounds give the slot back at once and even rounds keep it, so each thread
                // keeps 10000 of its 20000 slots and the four together keep 40000 live handles.
                if (i % 2)
                    scope.freeSlot(h);  // the list is changed from both ends at once
                else
                    kept[t].push_back(h);
            }
        });
    }
    // The lists may be read only once all threads have finished.
    for (std::thread &thread : threads)
        thread.join();
    std::set<uint32_t> seen;
    for (const auto &handles : kept) {
        ASSERT_EQ(handles.size(), static_cast<size_t>(kSlots / 2));
        for (uint32_t h : handles) {
            // insert reports false when the handle is already in the set, that is, when two rounds
            // were given the same slot while it was still live.
            EXPECT_TRUE(seen.insert(h).second) << "handle " << hex(h) << " handed out twice";
            EXPECT_EQ(Sgm::Allocater::instance().tagOf(h), tag);
        }
    }
    // The scope is released while the allocator object it was given still exists.
    Sgm::Allocater::instance().releaseScope(scope);
}

TEST(SgmMutex, FailuresAreInternalErrorsThatAbort)
{
    // The statement runs in a child process, which must die with this text on standard error.
    // Unlocking a mutex that is not locked has to be noticed and not pass silently.
    EXPECT_DEATH(
        {
            Sgm::Mutex m;
            m.unlock();
        },
        "^Internal error in lib/xml/sgm: pthread_mutex_unlock failed\n");
    // The second lock by the same thread must fail with an error; with a mutex that simply waited,
    // the child would hang here. The parentheses are escaped because the text is a regular
    // expression.
    EXPECT_DEATH(
        {
            Sgm::Mutex m;
            m.lock();
            m.lock();
        },
        "^Internal error in lib/xml/sgm: pthread_mutex_lock\\(\\) failed\n");
}

}  // namespace
