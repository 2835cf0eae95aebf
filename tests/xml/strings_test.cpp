// Inline and interned texts: the size limits of the record fields, the reference
// counts of the per-context string table, and its growth.
#include <string>

#include "xml_fixture.h"
#include "xmlobj_int.h"

using namespace xml_test;
using namespace XmlObj;

namespace {

// Checks how names, texts and values are stored, by reading the library's internal records beside
// the results of its public calls. A string enters the table through _GetXmlStringReference,
// called directly or by node and attribute setters, and leaves it when _DeleteXmlStringReference
// drops the last reference. stringEntry leads from a text pointer back to its entry, where refs
// and hash are read. Expectations on ctx->stringCount mostly compare with a count taken shortly
// before, so the order of calls inside a test matters. Nodes are left to the fixture, which
// deletes the context.
class Strings : public XmlTest {};

// Node names and texts hold 14 bytes inline, attribute names and values 15; one byte
// more goes to the string table.
TEST_F(Strings, InlineLimitsOfNodesAndAttributes)
{
    struct Case {
        const char *what;
        size_t length;
        bool inlined;
    };
    const Case cases[] = {
        {"element name", 0, true},     {"element name", 13, true},    {"element name", 14, true},
        {"element name", 15, false},   {"data text", 14, true},       {"data text", 15, false},
        {"attribute name", 15, true},  {"attribute name", 16, false}, {"attribute value", 0, true},
        {"attribute value", 15, true}, {"attribute value", 16, false},
    };
    _XmlNode *holder = el("holder");
    char letter = 'a';
    for (const Case &c : cases) {
        // With one letter for all cases, the 16-byte attribute name and the 16-byte attribute
        // value would be the same text and could share one entry, and the count would not rise for
        // the second.
        std::string text(c.length, letter++);  // distinct texts per case
        uint32_t before = ctx->stringCount;
        const char *field = nullptr;
        size_t size = 0;
        const char *stored = nullptr;
        std::string w = c.what;
        if (w == "element name" && c.length > 0) {
            _XmlNode *n = el(text.c_str(), holder);
            field = node(xmlHandleOf(n))->text;
            size = kNodeField;
            stored = xmlGetNameValue(n);
        } else if (w == "element name") {
            continue;  // an element needs a name; the empty text is covered by values
        } else if (w == "data text") {
            _XmlNode *n = data(text.c_str(), holder);
            field = node(xmlHandleOf(n))->text;
            size = kNodeField;
            char b[64];
            xmlGetData(n, b, sizeof b);
            EXPECT_EQ(b, text);
            // xmlGetData only fills a copy, which cannot show where the text lives; nodeText gives
            // the stored address that is compared with the field below.
            stored = nodeText(node(xmlHandleOf(n)));
        } else {
            _XmlNode *n = el("e", holder);
            bool name = w == "attribute name";
            // The other half of the pair is a single byte and the element name "e" is short too,
            // so only the text under test can change stringCount.
            ASSERT_EQ(xmlSetAttribute(n, name ? text.c_str() : "a", name ? "v" : text.c_str(), ctx), 0);
            Attr *a = attr(static_cast<XmlElement *>(node(xmlHandleOf(n)))->fattr);
            field = name ? a->name : a->value;
            size = kAttrField;
            stored = name ? xmlGetAttributeNameValue(n, 1) : xmlGetAttributeValue(n, "a");
        }
        EXPECT_EQ(fieldIsInline(field, size), c.inlined) << c.what << " of " << c.length << " bytes";
        // A 14-byte element name leaves the count as it was, a 15-byte one raises it by exactly
        // one.
        EXPECT_EQ(ctx->stringCount, before + (c.inlined ? 0 : 1)) << c.what << " of " << c.length << " bytes";
        ASSERT_NE(stored, nullptr);
        EXPECT_EQ(std::string(stored), text);
        // For an inline text the getter returns the address of the record field itself; an
        // interned text lies elsewhere, so the two pointers differ.
        EXPECT_EQ(stored == field, c.inlined);
    }
}

TEST_F(Strings, InterningCountsReferences)
{
    const char *text = "a text long enough for the table";
    // smallBlock is the size of the next block to be made: 100 before the first short entry, 1000
    // once that block exists.
    EXPECT_EQ(ctx->smallBlock, 100u);
    const char *first = _GetXmlStringReference(ctx, text);
    // Short entries come from a block of 100, later blocks hold 1000.
    int spare = 0;
    for (XmlString *e = ctx->smallFree; e; e = e->next)
        ++spare;
    EXPECT_EQ(spare, 99);
    EXPECT_EQ(ctx->smallBlock, 1000u);
    // The temporary string holds the same bytes at another address, so equal results show that the
    // lookup goes by content and not by pointer.
    const char *second = _GetXmlStringReference(ctx, std::string(text).c_str());
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first, second);
    EXPECT_NE(first, text);
    EXPECT_EQ(stringEntry(first)->refs, 2u);
    EXPECT_EQ(stringEntry(first)->hash, stringHash(text, std::strlen(text)));
    uint32_t count = ctx->stringCount;
    // The first release only lowers refs from 2 to 1 and the entry stays counted; the second one
    // takes it out of the table.
    _DeleteXmlStringReference(ctx, first);
    EXPECT_EQ(ctx->stringCount, count);
    EXPECT_EQ(stringEntry(first)->refs, 1u);
    _DeleteXmlStringReference(ctx, first);
    EXPECT_EQ(ctx->stringCount, count - 1);
    EXPECT_EQ(ctx->smallFree, stringEntry(first)) << "a released short entry is the next one given out";
    EXPECT_EQ(_GetXmlStringReference(ctx, nullptr), nullptr);
}

// A text interned again after its entry went is entered afresh, whatever entries the
// table gave out in between.
TEST_F(Strings, TextsInternedAgainAfterTheirEntryWent)
{
    const std::string text = "a text long enough for the table";
    const std::string other = "another text for the table, as long";
    // Each round releases both entries, so stringCount ends at count - 1 and the next round starts
    // with the free list this one left.
    for (int round = 0; round < 3; ++round) {
        const char *first = _GetXmlStringReference(ctx, text.c_str());
        ASSERT_NE(first, nullptr);
        uint32_t count = ctx->stringCount;
        _DeleteXmlStringReference(ctx, first);
        EXPECT_EQ(ctx->stringCount, count - 1);
        // The released entry is the next one given out, here to another text.
        const char *second = _GetXmlStringReference(ctx, other.c_str());
        EXPECT_EQ(second, first);
        const char *again = _GetXmlStringReference(ctx, text.c_str());
        ASSERT_NE(again, nullptr);
        // The entry that once held text now holds other, so the lookup must not return it on the
        // strength of its earlier use.
        EXPECT_NE(again, second);
        EXPECT_STREQ(again, text.c_str());
        EXPECT_STREQ(second, other.c_str());
        EXPECT_EQ(stringEntry(again)->refs, 1u);
        // count included text alone; now text and other are both entered, which makes one more.
        EXPECT_EQ(ctx->stringCount, count + 1);
        _DeleteXmlStringReference(ctx, again);
        _DeleteXmlStringReference(ctx, second);
        EXPECT_EQ(ctx->stringCount, count - 1);
    }
}

TEST_F(Strings, SharedNamesSurviveUntilTheLastUser)
{
    const char *name = "CONFIGURATION_PARAMETER";
    _XmlNode *a = el(name);
    _XmlNode *b = el(name);
    EXPECT_EQ(xmlGetNameValue(a), xmlGetNameValue(b));
    uint32_t count = ctx->stringCount;
    // The name has 23 bytes and is therefore interned once for both elements. Deleting a gives
    // back one reference, while the one held by b keeps the entry.
    xmlDeleteList(a, a, ctx);
    EXPECT_EQ(ctx->stringCount, count);
    EXPECT_STREQ(xmlGetNameValue(b), name);
    // The new name fits inline, so b gives up the last reference and the entry goes.
    ASSERT_EQ(xmlSetName(b, "SHORT", ctx), 0);
    EXPECT_EQ(ctx->stringCount, count - 1);
    // Replacing a value by itself keeps it.
    ASSERT_EQ(xmlSetAttribute(b, "a", "a value that is interned", ctx), 0);
    // The new value is the stored text itself. If its only reference were released before the new
    // one is taken, the text would be gone while it is still needed.
    ASSERT_EQ(xmlSetAttribute(b, "a", xmlGetAttributeValue(b, "a"), ctx), 0);
    EXPECT_STREQ(xmlGetAttributeValue(b, "a"), "a value that is interned");
    ASSERT_EQ(xmlSetAttribute(b, "s", "short", ctx), 0);
    // The source lies inside the inline field that is being overwritten, one byte after its start,
    // so clearing the field before copying would lose the text.
    ASSERT_EQ(xmlSetAttribute(b, "s", xmlGetAttributeValue(b, "s") + 1, ctx), 0);
    EXPECT_STREQ(xmlGetAttributeValue(b, "s"), "hort");
}

// Every chain stays sorted by hash, then length, then bytes.
void expectSortedChains(const _XmlContext *c)
{
    for (uint32_t b = 0; b < c->bucketCount; ++b) {
        for (XmlString *e = c->buckets[b]; e && e->next; e = e->next) {
            XmlString *n = e->next;
            // The mask picks the bucket because the bucket count is a power of two. Hash 200
            // belongs to bucket 72 of 128 (200 & 127), and to bucket 200 once there are 256.
            EXPECT_EQ(e->hash & (c->bucketCount - 1), b);
            // The order is strict, so two neighbours with the same hash, length and bytes fail
            // too: a text may be entered only once. memcmp is reached only for equal lengths and
            // stays within both texts.
            bool ordered = e->hash < n->hash ||
                           (e->hash == n->hash && (e->length < n->length ||
                                                   (e->length == n->length &&
                                                    std::memcmp(stringText(e), stringText(n), e->length) < 0)));
            EXPECT_TRUE(ordered) << stringText(e) << " before " << stringText(n);
        }
    }
}

TEST_F(Strings, TableStartsAt128BucketsAndDoublesWhenFull)
{
    // The bucket array is not made with the context but with the first interned string.
    EXPECT_EQ(ctx->bucketCount, 0u);
    std::vector<const char *> texts;
    auto add = [&](int i) {
        std::string t = "interned text number " + std::to_string(i);
        if (i % 7 == 0)
            t += std::string(60, 'L');  // some entries beyond the small size
        texts.push_back(_GetXmlStringReference(ctx, t.c_str()));
    };
    add(0);
    EXPECT_EQ(ctx->bucketCount, 128u);
    // Together with add(0) this makes 128 entries in 128 buckets, which does not grow the table
    // yet; the 129th text does.
    for (int i = 1; i < 128; ++i)
        add(i);
    EXPECT_EQ(ctx->stringCount, 128u);
    EXPECT_EQ(ctx->bucketCount, 128u);
    add(128);
    EXPECT_EQ(ctx->bucketCount, 256u);
    expectSortedChains(ctx);
    // After growing every entry is still found, and is the same entry.
    for (int i = 0; i <= 128; ++i) {
        std::string t = "interned text number " + std::to_string(i);
        if (i % 7 == 0)
            t += std::string(60, 'L');
        const char *again = _GetXmlStringReference(ctx, t.c_str());
        // Growing may relink entries but must not move them, since callers keep the text pointers
        // they were given.
        EXPECT_EQ(again, texts[static_cast<size_t>(i)]);
        // Gives back the reference just taken by the lookup, so that the single release per text
        // below brings the count to zero.
        _DeleteXmlStringReference(ctx, again);
    }
    for (const char *t : texts)
        _DeleteXmlStringReference(ctx, t);
    EXPECT_EQ(ctx->stringCount, 0u);
}

TEST_F(Strings, CountedTextsStopAtAZeroByte)
{
    // A zero byte in the last inline position must not turn the field into a pointer.
    const char bytes[] = "fourteen bytes\0tail";
    _XmlNode *d = xmlNewDataNBytes(bytes, 14, nullptr, ctx);
    // The zero is the 14th byte counted, so the stored text ends after 13 although the count asks
    // for 14.
    _XmlNode *z = xmlNewDataNBytes("thirteen byte\0", 14, nullptr, ctx);
    // The count of 20 is past the inline size and ends in the middle of a word, so the cut must
    // also hold for a text that goes to the table.
    _XmlNode *l = xmlNewDataNBytes("a counted text beyond the inline size", 20, nullptr, ctx);
    char b[64];
    xmlGetData(d, b, sizeof b);
    EXPECT_STREQ(b, "fourteen bytes");
    xmlGetData(z, b, sizeof b);
    EXPECT_STREQ(b, "thirteen byte");
    xmlGetData(l, b, sizeof b);
    EXPECT_STREQ(b, "a counted text beyon");
    EXPECT_EQ(xmlGetDataLength(l), 20);
}

}  // namespace
