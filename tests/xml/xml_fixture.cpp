// Shared pieces of the XML library tests (see xml_fixture.h).
#include "xml_fixture.h"

#include <cstdarg>
#include <cstdio>

#include "al_alloc.h"

namespace xml_test {

// Supplies the capture hooks, the list renderer and the set-up that the XML tests share. Library
// callbacks append their lines to two process-wide vectors, which tests read and clear through
// traces() and reports(). dump walks a node list through the public getters and adds a test
// failure for a link that does not agree with the walk, so comparing its result also checks the
// structure. XmlTest makes a context per test on one shared pool and takes the hooks off again
// before the context is deleted.
std::vector<std::string> &traces()
{
    static std::vector<std::string> t;
    return t;
}

void captureTrace(int level, const char *format, ...)
{
    // Longer traces are cut to 511 characters by vsnprintf, which still terminates them.
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    // Level 0 adds no prefix; a level of 2 puts "level 2: " before the text.
    traces().push_back((level ? "level " + std::to_string(level) + ": " : std::string()) + line);
}

std::vector<std::string> &reports()
{
    static std::vector<std::string> r;
    return r;
}

std::string hex(uint32_t handle)
{
    char b[16];
    std::snprintf(b, sizeof b, "%x", handle);
    return b;
}

void captureReport(int severity, const char *text, int count, const XmlAbuseItem *items)
{
    // Builds one line such as "1 text: " followed by the items, which are joined without
    // separators.
    std::string r = std::to_string(severity) + " " + text + ": ";
    for (int i = 0; i < count; ++i) {
        switch (items[i].kind) {
        case XmlAbuseText: r += items[i].text; break;
        case XmlAbuseHandle: r += "#" + hex(items[i].handle); break;
        case XmlAbuseContext: r += "@" + std::to_string(xmlContextGetId(items[i].context)); break;
        default: r += "?";
        }
    }
    reports().push_back(r);
}

namespace {

// Renders a list and calls itself for children, passing their expected parent down. left trails
// one step behind n, so each node's left link is compared with the node the walk came from.
void dumpList(std::string &out, _XmlNode *first, _XmlNode *parent)
{
    _XmlNode *left = xmlGetLSib(first);  // a list may be shown from its middle
    for (_XmlNode *n = first; n; left = n, n = xmlGetRSib(n)) {
        if (n != first)
            out += ",";
        EXPECT_EQ(xmlGetParent(n), parent) << "parent link of " << hex(xmlHandleOf(n));
        EXPECT_EQ(xmlGetLSib(n), left) << "left link of " << hex(xmlHandleOf(n));
        switch (xmlGetType(n)) {
        case XmlTypeData: {
            // Texts longer than 255 bytes appear cut in the rendering.
            char b[256];
            xmlGetData(n, b, sizeof b);
            out += std::string("\"") + b + "\"";
            break;
        }
        case XmlTypeCData: {
            char b[256];
            xmlGetData(n, b, sizeof b);
            out += std::string("[") + b + "]";
            break;
        }
        case XmlTypePi: {
            char b[256];
            xmlGetData(n, b, sizeof b);
            out += std::string("?") + b;
            break;
        }
        case XmlTypeElement:
        case XmlTypeDtd: {
            if (xmlGetType(n) == XmlTypeDtd)
                out += "!";
            const char *name = xmlGetNameValue(n);
            out += name ? name : "-";
            int na = xmlGetNumAttributes(n);
            if (na) {
                out += "{";
                for (int i = 1; i <= na; ++i) {
                    const char *an = xmlGetAttributeNameValue(n, i);
                    // The lookup includes the namespace URI, because two attributes may share a
                    // local name in different namespaces.
                    const char *av = xmlGetAttributeValueNs(n, xmlGetAttributeURIValue(n, i), an);
                    if (i > 1)
                        out += ",";
                    out += std::string(an) + "=" + (av ? av : "-");
                }
                out += "}";
            }
            if (_XmlNode *c = xmlGetFChild(n)) {
                out += "(";
                dumpList(out, c, n);
                out += ")";
                // Follows the right links to the end, so the parent's last-child link is compared
                // with the real end of the list.
                _XmlNode *last = c;
                while (xmlGetRSib(last))
                    last = xmlGetRSib(last);
                EXPECT_EQ(xmlGetLChild(n), last) << "last child link of " << hex(xmlHandleOf(n));
            } else {
                EXPECT_EQ(xmlGetLChild(n), nullptr);
            }
            break;
        }
        // The walk ends here, since the links of an invalid node cannot be followed.
        default: out += "<invalid " + hex(xmlHandleOf(n)) + ">"; return;
        }
    }
}

}  // namespace

// The parent is taken from the first node itself, so an inner list can be shown without false
// failures. Null gives an empty string.
std::string dump(_XmlNode *first)
{
    std::string out;
    dumpList(out, first, first ? xmlGetParent(first) : nullptr);
    return out;
}

// Returns null when the parent has n children or fewer.
_XmlNode *child(_XmlNode *parent, int n)
{
    _XmlNode *c = xmlGetFChild(parent);
    while (c && n-- > 0)
        c = xmlGetRSib(c);
    return c;
}

void XmlTest::SetUp()
{
    // Being static, the pool is reserved once per process and serves the later tests as well; only
    // the context is new each time.
    static const int testPool = mal_reserve_id(0, 16384, xmlColorStrings, "xml tests");
    pool = testPool;
    ctx = xmlCreateContext(pool);
    ASSERT_NE(ctx, nullptr);
}

void XmlTest::TearDown()
{
    // The hooks go first, so that deleting the context adds nothing to the vectors that the next
    // test starts with.
    xmlSetLogTracer(nullptr);
    xmlSetStrictApi(0, nullptr);
    traces().clear();
    reports().clear();
    xmlDeleteContext(ctx);
}

void XmlTest::watch()
{
    // Clearing before the hooks are set means a test sees only what happens after this call.
    traces().clear();
    reports().clear();
    xmlSetLogTracer(captureTrace);
    xmlSetStrictApi(0, captureReport);
}

}  // namespace xml_test
