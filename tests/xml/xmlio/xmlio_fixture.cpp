// Shared pieces of the reader, writer and match tests (see xmlio_fixture.h).
#include "xmlio_fixture.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "al_alloc.h"
#include "al_log.h"
#include "kelmode.h"
#include "sgm.h"
#include "xmlobj_int.h"
#include "xmlkel.h"
#include "xmlwrite.h"

namespace xmlio_test {

namespace {

// Local text shown in UTF-8, so that expectations read the same in both modes.
std::string utf8(const char *local)
{
    // A missing string shows as "-", so an attribute without a value prints as name=- and differs
    // from an empty one, which prints as name=.
    if (!local)
        return "-";
    // Room for three output bytes per input byte, plus one for the terminating zero, which the
    // converter counts against the size; an empty text still gets a buffer of 1.
    std::string out(std::strlen(local) * 3 + 1, '\0');
    int n = xmlKelToUtf8Converter(out.data(), local, static_cast<int>(out.size()));
    if (n < 0)
        return "<unconvertible>";
    out.resize(static_cast<size_t>(n));
    return out;
}

// The buffer is one longer than the reported data length, because the size passed to xmlGetData
// includes the terminating zero.
std::string text(_XmlNode *n)
{
    int len = xmlGetDataLength(n);
    std::string s(static_cast<size_t>(len) + 1, '\0');
    xmlGetData(n, s.data(), len + 1);
    return utf8(s.c_str());
}

// Builds prefix:name@uri. bound decides about the "@", not uri: a bound name with a null uri gives
// "a@", an unbound one just "a".
std::string qualified(const char *prefix, const char *name, const char *uri, bool bound)
{
    std::string s = prefix && *prefix ? utf8(prefix) + ":" : "";
    s += utf8(name);
    if (bound)
        s += "@" + (uri ? utf8(uri) : std::string());
    return s;
}

void dumpList(std::string &out, _XmlNode *first, _XmlNode *parent)
{
    // Starts from the real left sibling, so a list may be rendered from its middle and the link
    // checks still hold.
    _XmlNode *left = xmlGetLSib(first);
    // left takes the old n before n moves on, so each node's left link is compared with the node
    // just visited.
    for (_XmlNode *n = first; n; left = n, n = xmlGetRSib(n)) {
        if (n != first)
            out += ",";
        EXPECT_EQ(xmlGetParent(n), parent);
        EXPECT_EQ(xmlGetLSib(n), left);
        switch (xmlGetType(n)) {
        case XmlTypeData: out += "\"" + text(n) + "\""; break;
        case XmlTypeCData: out += "[" + text(n) + "]"; break;
        case XmlTypePi: out += "?" + text(n); break;
        case XmlTypeDtd:
        case XmlTypeElement: {
            if (xmlGetType(n) == XmlTypeDtd)
                out += "!";
            out += qualified(xmlGetPrefix(n), xmlGetNameValue(n), xmlGetURI(n), xmlGetNamespace(n) != nullptr);
            int na = xmlGetNumAttributes(n);
            if (na) {
                out += "{";
                // Attribute positions count from 1 up to and including na.
                for (int i = 1; i <= na; ++i) {
                    const char *an = xmlGetAttributeNameValue(n, i);
                    const char *uri = xmlGetAttributeURIValue(n, i);
                    const char *prefix = xmlGetAttributePrefixValue(n, i);
                    // The value is looked up by URI and name rather than by position, which puts
                    // the namespace lookup under test as well.
                    const char *av = xmlGetAttributeValueNs(n, uri, an);
                    if (i > 1)
                        out += ",";
                    out += qualified(prefix, an, uri, uri != nullptr) + "=" + utf8(av);
                }
                out += "}";
            }
            if (_XmlNode *c = xmlGetFChild(n)) {
                out += "(";
                dumpList(out, c, n);
                out += ")";
            }
            break;
        }
        // An unknown type ends this list at once; the callers further up still close their
        // brackets and go on.
        default: out += "<invalid>"; return;
        }
    }
}

}  // namespace

// Null renders as an empty string. The parent expected at the top level is the one first itself
// reports, so the parent check gains force from its siblings and from the nested lists.
std::string dump(_XmlNode *first)
{
    std::string out;
    if (first)
        dumpList(out, first, xmlGetParent(first));
    return out;
}

std::vector<std::string> &tracedLines()
{
    static std::vector<std::string> lines;
    return lines;
}

// The level is ignored, and a line longer than 511 characters is cut, since vsnprintf keeps the
// last byte for the terminating zero.
void captureTraces(int, const char *format, ...)
{
    char line[512];
    va_list ap;
    va_start(ap, format);
    std::vsnprintf(line, sizeof line, format, ap);
    va_end(ap);
    tracedLines().push_back(line);
}

// Probes every slot of the context's segments and counts those with a nonzero tag. An address is
// the segment shifted left by 8 bits, or'ed with the slot: segment 3, slot 5 is 0x305. The cast
// comes before the shift so that high segment bits are kept.
int liveRecords(_XmlContext *context)
{
    const Sgm::Allocater &a = Sgm::Allocater::instance();
    int live = 0;
    for (uint32_t seg : context->scope.segments())
        for (uint32_t slot = 0; slot < Sgm::Allocater::kSlotsPerSegment; ++slot)
            if (a.tagOf((static_cast<uint64_t>(seg) << 8) | slot))
                ++live;
    return live;
}

std::string poolFigures(_XmlContext *context)
{
    MalPool *pool = mal_pool_of_id(xmlContextGetId(context));
    std::string out;
    int colours = 0;
    // This call is made for the number of categories; the loop then asks for their names one by
    // one.
    xmlColorStrings(0, &colours);
    for (int c = 0; c < colours; ++c) {
        MalColorStats s{};
        mal_color_stats(pool, c, &s);
        out += std::string(xmlColorStrings(c, nullptr)) + "=" + std::to_string(s.freeable_bytes) + "/" +
               std::to_string(s.nonfreeable_bytes) + " ";
    }
    return out;
}

void XmlIoTest::SetUp()
{
    // Reserved once per process and shared by all tests, while each test creates its own context
    // on it.
    static const int pool = mal_reserve_id(0, 16384, xmlColorStrings, "xmlio tests");
    unsetenv("ORV");
    KelSetMode(KEL_MODE_UNICODE);
    ctx = xmlCreateContext(pool);
    ASSERT_NE(ctx, nullptr);
}

void XmlIoTest::TearDown()
{
    // The tracer goes first, so that nothing traced while the context is deleted lands in the list
    // the next test will see.
    xmlSetLogTracer(nullptr);
    tracedLines().clear();
    xmlDeleteContext(ctx);
}

XmlIoTest::Read XmlIoTest::read(const std::string &text, XmlParserOptions options, int namespaces)
{
    // The preset text lets a test tell a message the reader wrote from a buffer it left alone.
    char message[XmlReadMessageSize] = "untouched";
    _XmlNode *first = xmlReadBufferExt(text.data(), static_cast<long>(text.size()), message, options, namespaces, ctx);
    return {first, message, dump(first)};
}

std::string XmlIoTest::write(_XmlNode *first, int indent, long *result)
{
    // First pass without a buffer, to learn the size; the second writes into a buffer of exactly
    // that size. A result of zero or less gives an empty string, but *result still receives the
    // second call's code as it is.
    long size = xmlWriteBufferExt(nullptr, 0, first, nullptr, indent);
    std::string out(static_cast<size_t>(size > 0 ? size : 0), '\0');
    long n = xmlWriteBuffer(out.data(), static_cast<long>(out.size()), first, nullptr, indent);
    if (result)
        *result = n;
    out.resize(static_cast<size_t>(n > 0 ? n : 0));
    return out;
}

}  // namespace xmlio_test
