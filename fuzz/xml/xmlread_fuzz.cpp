// The XML reader over arbitrary text with every option combination, from memory and
// from a stream. A failed read leaves no record in the context; a document that was
// read is written, and what is written reads back to the same elements, attributes
// and texts.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "al_alloc.h"
#include "al_log.h"
#include "kelmode.h"
#include "sgm.h"
#include "xmlbuf.h"
#include "xmlobj_int.h"
#include "xmlread.h"
#include "xmlwrite.h"

namespace {

void require(bool condition)
{
    if (!condition)
        std::abort();
}

int liveRecords(_XmlContext *context)
{
    const Sgm::Allocater &a = Sgm::Allocater::instance();
    int live = 0;
    for (uint32_t seg : context->scope.segments())
        for (uint32_t slot = 0; slot < Sgm::Allocater::kSlotsPerSegment; ++slot)
            live += a.tagOf((static_cast<uint64_t>(seg) << 8) | slot) != 0;
    return live;
}

// Elements with their namespace, attributes and the texts of their data and CDATA
// children joined, in document order: what a round trip must keep.
void describe(_XmlNode *first, std::string &out)
{
    for (_XmlNode *n = first; n; n = xmlGetRSib(n)) {
        int type = xmlGetType(n);
        if (type != XmlTypeElement)
            continue;
        out += "<";
        out += xmlGetNameValue(n) ? xmlGetNameValue(n) : "";
        if (const char *uri = xmlGetURI(n))
            out += std::string("@") + uri;
        for (int i = 1; i <= xmlGetNumAttributes(n); ++i) {
            const char *name = xmlGetAttributeNameValue(n, i);
            const char *uri = xmlGetAttributeURIValue(n, i);
            const char *value = xmlGetAttributeValueNs(n, uri, name);
            out += std::string(" ") + (name ? name : "") + "@" + (uri ? uri : "") + "=" + (value ? value : "");
        }
        out += ">";
        for (_XmlNode *c = xmlGetFChild(n); c; c = xmlGetRSib(c)) {
            if (xmlGetType(c) != XmlTypeData && xmlGetType(c) != XmlTypeCData)
                continue;
            std::string t(static_cast<size_t>(xmlGetDataLength(c)) + 1, '\0');
            require(xmlGetData(c, t.data(), static_cast<int>(t.size())) == 0);
            out += t.c_str();
        }
        describe(xmlGetFChild(n), out);
        out += "</>";
    }
}

std::string written(_XmlNode *first, int indent)
{
    long size = xmlWriteBufferExt(nullptr, 0, first, nullptr, indent);
    require(size > 21);
    std::string out(static_cast<size_t>(size), '\0');
    require(xmlWriteBuffer(out.data(), size, first, nullptr, indent) == size);
    return out;
}

int pool()
{
    static const int id = [] {
        al_disable_log_mesg();
        return mal_reserve_id(0, 16384, xmlColorStrings, "xmlread fuzz");
    }();
    return id;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 65536)
        return 0;
    // First byte: white-space mode (bits 0-1, 3 being a mode of no meaning), CDATA
    // nodes, namespace processing, KEL mode, and reading through a stream.
    const uint8_t options = data[0];
    XmlParserOptions o{options & 3, (options >> 2) & 1};
    const int namespaces = (options >> 3) & 1;
    KelSetMode(options & 0x10 ? KEL_MODE_NATIVE : KEL_MODE_UNICODE);
    const bool fromStream = (options & 0x20) != 0;
    const char *text = reinterpret_cast<const char *>(data + 1);
    const long length = static_cast<long>(size - 1);

    _XmlContext *ctx = xmlCreateContext(pool());
    require(ctx != nullptr);
    char message[XmlReadMessageSize];
    if (fromStream) {
        // Documents one after the other until one fails.
        _XmlBufferStream b;
        _XmlStream *s = xmlInitBufferStream(&b, const_cast<char *>(text), length);
        for (int i = 0; i < 8; ++i) {
            int64_t before = s->functions->Tell(s);
            _XmlNode *first = xmlReadFromStreamExt(s, message, o, namespaces, ctx, xmlUtf8ToKelConverter);
            require(std::strlen(message) < XmlReadMessageSize);
            if (!first)
                break;
            require(s->functions->Tell(s) > before);
            xmlDeleteList(first, nullptr, ctx);
        }
        require(liveRecords(ctx) == 0);
        xmlDeleteContext(ctx);
        return 0;
    }

    _XmlNode *first = xmlReadBufferExt(text, length, message, o, namespaces, ctx);
    require(std::strlen(message) < XmlReadMessageSize);
    if (!first) {
        require(liveRecords(ctx) == 0);
        xmlDeleteContext(ctx);
        return 0;
    }
    require(*message == '\0');

    // Written plainly, read back: the same. Written indented: well-formed.
    std::string plain = written(first, 0);
    _XmlNode *again = xmlReadBufferExt(plain.data(), static_cast<long>(plain.size()), message, o, namespaces, ctx);
    require(again != nullptr);
    std::string before;
    std::string after;
    describe(first, before);
    describe(again, after);
    require(before == after);
    std::string indented = written(first, 1);
    _XmlNode *third = xmlReadBufferExt(indented.data(), static_cast<long>(indented.size()), message, o, namespaces, ctx);
    require(third != nullptr);

    xmlDeleteList(first, nullptr, ctx);
    xmlDeleteList(again, nullptr, ctx);
    xmlDeleteList(third, nullptr, ctx);
    require(liveRecords(ctx) == 0);
    xmlDeleteContext(ctx);
    return 0;
}
