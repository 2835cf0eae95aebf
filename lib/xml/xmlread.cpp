// The XML reader: expat tokenises and checks the text, the handlers below build the
// nodes under a pseudo-root, convert every name and text to local text and apply the
// white-space policy. A stream is left just after the document it held.
#include "xmlread.h"

#include <expat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "al_alloc.h"
#include "xmlobj_int.h"
#include "xmlobj_ns.h"
#include "xmltext.h"

using namespace XmlObj;

namespace {

constexpr int kStackEntries = 255;            // the pseudo-root and 254 levels of elements
constexpr size_t kTextArea = 10240;           // text accumulated inside the reader state
constexpr long kInputPiece = 32768;           // stream input per parse call
constexpr long kSkipPiece = 4096;             // reading forward to a position
// Memory is handed to the parser in pieces too: it copies what it is given into a
// buffer of its own, which for the whole text at once would be as large as the text.
constexpr long kBufferPiece = 65536;
constexpr XML_Char kNamespaceSeparator = '&';
constexpr const char kXmlNamespace[] = "http://www.w3.org/XML/1998/namespace";

constexpr const char kConversionFailed[] = "Conversion to LOCAL failed";
constexpr const char kNoStackEntries[] = "No more stack entries available";
constexpr const char kNoAttributeValue[] = "No attribute value supplied";
constexpr const char kNoMemory[] = "No memory for the document's nodes";

bool isWhite(unsigned char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

_XmlNode *out(uint32_t handle)
{
    return xmlNodeOfHandle(handle);
}

// A name as expat hands it over. With namespace processing it is "URI&local&prefix"
// for a prefixed name, "URI&local" for a name in the default namespace and "local"
// for one in no namespace; the parts are kept as zero-terminated copies.
class ExpandedName {
public:
    ExpandedName() = default;
    ~ExpandedName()
    {
        if (copy_ && copy_ != area_)
            std::free(copy_);
    }
    ExpandedName(const ExpandedName &) = delete;
    ExpandedName &operator=(const ExpandedName &) = delete;

    // False when no memory could be had for the copy.
    bool split(const char *name, bool namespaces, classNamespaceScope *scope)
    {
        if (!namespaces || !std::strchr(name, kNamespaceSeparator)) {
            local = name;
            return true;
        }
        size_t n = std::strlen(name);
        // Room for the parts and for "prefix:local" after them.
        size_t need = 2 * n + 2;
        copy_ = need <= sizeof area_ ? area_ : static_cast<char *>(std::malloc(need));
        if (!copy_)
            return false;
        std::memcpy(copy_, name, n + 1);
        char *lastSep = std::strrchr(copy_, kNamespaceSeparator);
        char *prevSep = lastSep;
        while (prevSep > copy_ && *--prevSep != kNamespaceSeparator) {
        }
        // A URI may itself hold the separator; a third part is a prefix only when that
        // prefix is bound to the URI before it (the xml prefix is always bound).
        bool prefixed = false;
        if (prevSep != lastSep && *prevSep == kNamespaceSeparator) {
            *prevSep = '\0';
            const char *p = lastSep + 1;
            if (std::strcmp(p, "xml") == 0) {
                prefixed = std::strcmp(copy_, kXmlNamespace) == 0;
            } else {
                classNamespace *ns = NamespaceScopeGetNamespace(scope, p);
                prefixed = ns && NamespaceGetURI(ns) && std::strcmp(NamespaceGetURI(ns), copy_) == 0;
            }
            if (!prefixed)
                *prevSep = kNamespaceSeparator;
        }
        *lastSep = '\0';
        uri = copy_;
        if (prefixed) {
            local = prevSep + 1;
            prefix = lastSep + 1;
        } else {
            local = lastSep + 1;
        }
        return true;
    }

    // "prefix:local" (only after split found a prefix).
    const char *qualified()
    {
        char *q = copy_ + std::strlen(copy_) + 1;
        q += std::strlen(q) + 1;
        q += std::strlen(q) + 1;
        std::sprintf(q, "%s:%s", prefix, local);
        return q;
    }

    const char *uri = nullptr;
    const char *local = nullptr;
    const char *prefix = nullptr;

private:
    char *copy_ = nullptr;
    char area_[512];
};

// Saved white-space modes of elements with an xml:space attribute, newest first.
struct XmlSpaceRecord {
    uint32_t element;
    int32_t previous;
    XmlSpaceRecord *next;
};

struct ParserData {
    _XmlContext *context;
    int top;                          // index of the top entry of the element stack
    uint32_t stack[kStackEntries];
    // The records of the stack's elements and of the last child of each: the reader
    // is the only one to add nodes during a read, and records do not move.
    XmlElement *records[kStackEntries];
    XmlNode *lastChild[kStackEntries];
    // The kind of node the accumulated text is for (data or CDATA), 0 when none. The
    // node itself is made when the text ends: nothing else can join the element in
    // between, and the node gets its text in one step.
    uint8_t currentData;
    char area[kTextArea];
    char *text;                       // area, or a heap area once the text outgrows it
    size_t capacity;
    size_t used;
    const char *message;
    int32_t whitespace;
    int32_t cdata;
    int namespaces;
    XmlSpaceRecord *spaces;
    classNamespaceScope *scope;

    // Conversions to local text: names, texts and instructions in the first area,
    // attribute names and prefixes in the second, values and URIs in the third.
    ConvertArea areas[3];
    xmlConverter converter;  // none: texts stay UTF-8
    XML_Parser parser;
    int ignored;                      // open elements that were not built
    bool failed;                      // no memory: the read fails whatever comes next
};

// Converts a name or text to local text in one of the reader's conversion areas.
bool toLocal(ConvertedText &t, const char *source, xmlConverter converter, ConvertArea &area, size_t perByte = 0,
             size_t extra = 1)
{
    return t.convert(source, converter, area, ResultLength::Terminated, perByte, extra);
}

// A new node of record type T with its text (length bytes, none of them zero) as
// the last child of the element on top of the stack: its handle, or 0 without memory.
template <class T>
uint32_t appendNode(ParserData &d, uint8_t kind, const char *text, size_t length, const char *event)
{
    T *n;
    uint32_t h = newRecord(d.context, &n);
    if (h == 0)
        return 0;
    n->kind = kind;
    if (!storeNewField(d.context, n->text, kNodeField, text, length)) {
        freeSlot(d.context, h);
        return 0;
    }
    int top = d.top;
    XmlElement *parent = d.records[top];
    n->parent = d.stack[top];
    n->lsib = parent->lchild;
    if (XmlNode *last = d.lastChild[top])
        last->rsib = h;
    else
        parent->fchild = h;
    parent->lchild = h;
    d.lastChild[top] = n;
    if (tracing())
        trace(event, "Node", h, d.context);
    return h;
}

void noMemory(ParserData &d)
{
    d.failed = true;
    d.message = kNoMemory;
    XML_StopParser(d.parser, XML_FALSE);
}

void resetText(ParserData &d)
{
    if (d.text != d.area)
        std::free(d.text);
    d.text = d.area;
    d.capacity = sizeof d.area;
    d.used = 0;
}

// The accumulated text outgrows its area: the capacity doubles as often as needed
// (the first time the text moves from the inside area to the heap).
[[gnu::noinline]] void growAndAppendText(ParserData &d, const char *s, size_t len)
{
    size_t capacity = d.capacity;
    while (d.used + len + 1 > capacity)
        capacity *= 2;
    char *grown;
    if (d.text == d.area) {
        grown = static_cast<char *>(std::malloc(capacity));
        if (grown)
            std::memcpy(grown, d.area, d.used);
    } else {
        grown = static_cast<char *>(std::realloc(d.text, capacity));
    }
    if (!grown) {
        noMemory(d);
        return;
    }
    d.text = grown;
    d.capacity = capacity;
    std::memcpy(d.text + d.used, s, len);
    d.used += len;
}

inline void appendText(ParserData &d, const char *s, size_t len)
{
    if (d.used + len + 1 > d.capacity) [[unlikely]] {
        growAndAppendText(d, s, len);
        return;
    }
    if (len < 16)
        copyShort(d.text + d.used, s, len);
    else
        std::memcpy(d.text + d.used, s, len);
    d.used += len;
}

// Trims text in place and makes each inner run of white space one space.
size_t normalizeText(char *text, size_t len)
{
    size_t out = 0;
    bool pendingSpace = false;
    for (size_t i = 0; i < len; ++i) {
        if (isWhite(static_cast<unsigned char>(text[i]))) {
            pendingSpace = out > 0;
            continue;
        }
        if (pendingSpace)
            text[out++] = ' ';
        pendingSpace = false;
        text[out++] = text[i];
    }
    text[out] = '\0';
    return out;
}

// Ends the current text: stores it in its node, or drops it when there is none.
void endText(ParserData &d)
{
    if (d.currentData) {
        uint8_t kind = d.currentData;
        d.text[d.used] = '\0';
        size_t len = d.used;
        if (d.whitespace == XmlWhitespaceNormalize && kind != KindCData)
            len = normalizeText(d.text, len);
        ConvertedText local;
        if (!local.convert(d.text, len, d.converter, d.areas[0], ResultLength::Terminated, 2))
            d.message = kConversionFailed;
        else if (!(kind == KindCData ? appendNode<XmlCData>(d, kind, local.text(), local.length(), "NewCData")
                                     : appendNode<XmlData>(d, kind, local.text(), local.length(), "ParserCharData")))
            noMemory(d);
        d.currentData = 0;
    }
    resetText(d);
}

// Most texts between elements are white space without a node, in the inside area.
inline void finalizeCurrentDataNode(ParserData &d)
{
    if (!d.currentData && d.text == d.area)
        d.used = 0;
    else
        endText(d);
}

// Declares on a new element the namespaces announced for it, and gives the element
// the binding of its prefix. A prefix without binding stays part of the name.
void bindNamespaces(ParserData &d, uint32_t element, ExpandedName &q)
{
    while (classNamespace *ns = NamespaceScopeGetUnboundNamespace(d.scope)) {
        const char *prefix = NamespaceGetPrefix(ns);
        const char *uri = NamespaceGetURI(ns);
        ConvertedText p;
        ConvertedText u;
        if ((prefix && !toLocal(p, prefix, d.converter, d.areas[1])) || (uri && !toLocal(u, uri, d.converter, d.areas[2]))) {
            d.message = kConversionFailed;
            continue;
        }
        uint32_t b = declareNamespace(d.context, element, prefix ? p.text() : nullptr, uri ? u.text() : nullptr);
        NamespaceSetNamespaceBinding(ns, reinterpret_cast<_XmlNamespaceBinding *>(static_cast<uintptr_t>(b)));
    }
    if (!q.uri)
        return;
    classNamespace *ns = NamespaceScopeGetNamespace(d.scope, q.prefix);
    uint32_t b = ns ? static_cast<uint32_t>(handleValue(NamespaceGetNamespaceBinding(ns))) : 0;
    if (XmlNamespaceBinding *br = binding(b)) {
        ++br->refs;
        static_cast<XmlElement *>(node(element))->ns = b;
        return;
    }
    if (q.prefix) {
        ConvertedText name;
        if (!toLocal(name, q.qualified(), d.converter, d.areas[0]))
            d.message = kConversionFailed;
        else if (!setField(d.context, node(element)->text, kNodeField, name.text(), name.length()))
            noMemory(d);
    }
}

// The binding of an attribute's prefix, 0 for none.
uint32_t attributeBinding(ParserData &d, const ExpandedName &q)
{
    if (!q.prefix)
        return 0;
    classNamespace *ns = NamespaceScopeGetNamespace(d.scope, q.prefix);
    uint32_t b = ns ? static_cast<uint32_t>(handleValue(NamespaceGetNamespaceBinding(ns))) : 0;
    return binding(b) ? b : 0;
}

void pushXmlSpace(ParserData &d, uint32_t element, const char *value)
{
    auto *r = static_cast<XmlSpaceRecord *>(mal_allocater_c(XmlColorGeneral, sizeof(XmlSpaceRecord), MAL_SRC,
                                                            MAL_BY_ID | MAL_FREEABLE, d.context->poolId));
    if (!r) {
        noMemory(d);
        return;
    }
    *r = {element, d.whitespace, d.spaces};
    d.spaces = r;
    d.whitespace = std::strcmp(value, "preserve") == 0 ? XmlWhitespacePreserve : XmlWhitespaceNormalize;
}

// Appends an attribute to the list whose last link is tail; false without memory.
bool appendAttribute(ParserData &d, uint32_t *&tail, uint32_t ns, ConvertedText &name, ConvertedText &value)
{
    Attr *a;
    uint32_t h = newRecord(d.context, &a);
    if (!h)
        return false;
    if (!storeNewField(d.context, a->name, kAttrField, name.text(), name.length()) ||
        !storeNewField(d.context, a->value, kAttrField, value.text(), value.length())) {
        freeAttr(d.context, h);
        return false;
    }
    if (XmlNamespaceBinding *b = ns ? binding(ns) : nullptr) {
        ++b->refs;
        a->ns = ns;
    }
    *tail = h;
    tail = &a->next;
    return true;
}

void setAttributes(ParserData &d, uint32_t element, const XML_Char **atts)
{
    XmlElement *e = d.records[d.top];
    // expat hands over each name once, and the KEL converter keeps distinct names
    // distinct: the attributes are simply appended. With another converter two names
    // may become one, and the later value replaces the earlier.
    // The converter is read once: the handlers' data is in reach of the parser.
    const xmlConverter converter = d.converter;
    bool distinct = !converter || keepsAscii(converter);
    uint32_t *tail = &e->fattr;
    for (int i = 0; atts[i]; i += 2) {
        const char *value = atts[i + 1];
        if (!value) {
            d.message = kNoAttributeValue;
            continue;
        }
        ExpandedName q;
        const char *name = atts[i];
        uint32_t b = 0;
        if (d.namespaces) {
            if (!q.split(atts[i], d.namespaces, d.scope)) {
                noMemory(d);
                return;
            }
            b = attributeBinding(d, q);
            name = b || !q.prefix ? q.local : q.qualified();
        }
        ConvertedText n;
        ConvertedText v;
        if (!toLocal(n, name, converter, d.areas[1])) {
            d.message = kConversionFailed;
            return;
        }
        // A long value that does not fit the area is tried once more with twice its length.
        if (!toLocal(v, value, converter, d.areas[2])) {
            size_t len = std::strlen(value);
            if (2 * len < kConvertArea + 2 || !toLocal(v, value, converter, d.areas[2], 2, 0)) {
                d.message = kConversionFailed;
                return;
            }
        }
        if (distinct ? !appendAttribute(d, tail, b, n, v)
                     : setAttributeIn(d.context, e, b, n.text(), v.text()) != 0) {
            noMemory(d);
            return;
        }
        if (d.whitespace != XmlWhitespaceCompact && std::strcmp(n.text(), "xml:space") == 0) {
            pushXmlSpace(d, element, v.text());
            if (d.failed)
                return;
        }
    }
}

// Namespaces announced for an element that is not built are dropped with it.
void dropUnboundNamespaces(ParserData &d)
{
    if (d.scope)
        while (NamespaceScopeGetUnboundNamespace(d.scope)) {
        }
}

// The handlers expat calls for every element and text start on a cache line, so
// that their speed does not move with the link layout.
#define XML_HOT_HANDLER [[gnu::aligned(64)]]

XML_HOT_HANDLER void XMLCALL startNode(void *user, const XML_Char *name, const XML_Char **atts)
{
    auto &d = *static_cast<ParserData *>(user);
    if (d.failed)
        return;
    ExpandedName q;
    if (!d.namespaces)
        q.local = name;
    else if (!q.split(name, d.namespaces, d.scope)) {
        noMemory(d);
        return;
    }
    finalizeCurrentDataNode(d);
    if (d.top + 1 >= kStackEntries) {
        d.message = kNoStackEntries;
        ++d.ignored;
        dropUnboundNamespaces(d);
        return;
    }
    ConvertedText local;
    if (!toLocal(local, q.local, d.converter, d.areas[0])) {
        d.message = kConversionFailed;
        ++d.ignored;
        dropUnboundNamespaces(d);
        return;
    }
    uint32_t h = appendNode<XmlElement>(d, KindElement, local.text(), local.length(), "NewElement");
    if (!h) {
        noMemory(d);
        return;
    }
    XmlNode *record = d.lastChild[d.top];
    if (d.namespaces)
        bindNamespaces(d, h, q);
    d.stack[++d.top] = h;
    d.records[d.top] = static_cast<XmlElement *>(record);
    d.lastChild[d.top] = nullptr;
    if (!d.failed)
        setAttributes(d, h, atts);
}

XML_HOT_HANDLER void XMLCALL endNode(void *user, const XML_Char *)
{
    auto &d = *static_cast<ParserData *>(user);
    if (d.failed)
        return;
    finalizeCurrentDataNode(d);
    if (d.ignored > 0) {
        --d.ignored;
        return;
    }
    if (d.top == 0)
        return;
    uint32_t popped = d.stack[d.top--];
    if (d.spaces && d.spaces->element == popped) {
        XmlSpaceRecord *r = d.spaces;
        d.whitespace = r->previous;
        d.spaces = r->next;
        mal_free_loc(r, MAL_SRC);
    }
}

bool hasNonWhite(const char *s, int len)
{
    int i = 0;
    // Indentation comes as runs of tabs or of spaces: eight at a time while they last.
    for (; i + 8 <= len; i += 8) {
        uint64_t w;
        std::memcpy(&w, s + i, sizeof w);
        if (w != 0x0909090909090909u && w != 0x2020202020202020u)
            break;
    }
    for (; i < len; ++i)
        if (!isWhite(static_cast<unsigned char>(s[i])))
            return true;
    return false;
}

XML_HOT_HANDLER void XMLCALL characterData(void *user, const XML_Char *s, int len)
{
    auto &d = *static_cast<ParserData *>(user);
    if (d.failed || len <= 0)
        return;
    // expat hands every line feed of the content over as a piece of its own.
    if (d.whitespace == XmlWhitespaceCompact && len == 1 && s[0] == '\n') {
        if (d.currentData == KindCData)
            appendText(d, s, 1);
        else
            finalizeCurrentDataNode(d);
        return;
    }
    if (!d.currentData && (d.whitespace == XmlWhitespacePreserve || hasNonWhite(s, len)))
        d.currentData = KindData;
    appendText(d, s, static_cast<size_t>(len));
}

void XMLCALL startCdata(void *user)
{
    auto &d = *static_cast<ParserData *>(user);
    if (d.failed)
        return;
    finalizeCurrentDataNode(d);
    d.currentData = KindCData;
}

void XMLCALL endCdata(void *user)
{
    auto &d = *static_cast<ParserData *>(user);
    if (!d.failed)
        finalizeCurrentDataNode(d);
}

void XMLCALL processingInstruction(void *user, const XML_Char *target, const XML_Char *data)
{
    auto &d = *static_cast<ParserData *>(user);
    if (d.failed)
        return;
    finalizeCurrentDataNode(d);
    size_t tl = std::strlen(target);
    size_t dl = data ? std::strlen(data) : 0;
    size_t len = tl + 1 + dl;
    // A long instruction is formed on the heap rather than cut.
    char area[kConvertArea];
    char *formed = len < sizeof area ? area : static_cast<char *>(std::malloc(len + 1));
    if (!formed) {
        noMemory(d);
        return;
    }
    std::memcpy(formed, target, tl);
    formed[tl] = ' ';
    if (dl)
        std::memcpy(formed + tl + 1, data, dl);
    formed[len] = '\0';
    ConvertedText local;
    if (!toLocal(local, formed, d.converter, d.areas[0], 2))
        d.message = kConversionFailed;
    else if (!appendNode<XmlPi>(d, KindPi, local.text(), local.length(), "NewPI"))
        noMemory(d);
    if (formed != area)
        std::free(formed);
}

void XMLCALL startNamespace(void *user, const XML_Char *prefix, const XML_Char *uri)
{
    auto &d = *static_cast<ParserData *>(user);
    if (!d.failed && !NamespaceScopeStartNamespace(d.scope, prefix, uri))
        noMemory(d);
}

void XMLCALL endNamespace(void *user, const XML_Char *prefix)
{
    auto &d = *static_cast<ParserData *>(user);
    NamespaceScopeEndNamespace(d.scope, prefix);
}

// One read: the parser, the handlers' state and the pseudo-root.
class Reader {
public:
    Reader(char *message, xmlConverter converter) : message_(message)
    {
        if (message_)
            *message_ = '\0';
        d_.converter = converter;
        if (keepsAscii(converter))
            bindKelConversion();
    }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    // _Pre_Parse: false when the parser, the scope or the pseudo-root cannot be had.
    bool start(XmlParserOptions options, int namespaces, _XmlContext *context)
    {
        if (!context)
            return false;
        d_.stack[0] = 0;
        XML_Parser p = namespaces ? XML_ParserCreateNS(nullptr, kNamespaceSeparator) : XML_ParserCreate(nullptr);
        if (!p)
            return false;
        d_.context = context;
        d_.parser = p;
        d_.top = 0;
        d_.currentData = 0;
        d_.text = d_.area;
        d_.capacity = sizeof d_.area;
        d_.used = 0;
        d_.message = nullptr;
        d_.whitespace = options.whitespace;
        d_.cdata = options.cdata;
        d_.namespaces = namespaces != 0;
        d_.spaces = nullptr;
        d_.scope = nullptr;
        d_.ignored = 0;
        d_.failed = false;
        started_ = true;
        if (namespaces) {
            XML_SetReturnNSTriplet(p, 1);
            d_.scope = createNamespaceScope();
            if (!d_.scope)
                return false;
        }
        XML_SetUserData(p, &d_);
        XML_SetElementHandler(p, startNode, endNode);
        XML_SetCharacterDataHandler(p, characterData);
        XML_SetProcessingInstructionHandler(p, processingInstruction);
        if (namespaces)
            XML_SetNamespaceDeclHandler(p, startNamespace, endNamespace);
        if (options.cdata)
            XML_SetCdataSectionHandler(p, startCdata, endCdata);
        d_.stack[0] = newNodeIn(context, KindElement, "NULL", 4, 0, 0, "NewElement");
        d_.records[0] = elementLike(d_.stack[0]);
        d_.lastChild[0] = nullptr;
        return d_.stack[0] != 0;
    }

    // _DeSerializeFromStream. The parser consumes input up to the end of the document
    // itself; to find where that is, the reader relies on how expat treats what follows
    // the root element: white space, comments and processing instructions are taken,
    // and anything else stops the parse with "junk after document element" at the byte
    // index where it begins. When that is an XML declaration, the next document starts
    // there, the read has succeeded, and that index (XML_GetCurrentByteIndex, counted
    // over all parse calls of the read) is the number of bytes the document took.
    bool fromStream(_XmlStream *s)
    {
        const _XmlStreamFunctionTable *f = s->functions;
        int64_t start = f->Tell(s);
        int64_t fed = 0;
        int64_t consumed = -1;
        bool ok = false;
        for (;;) {
            void *area = XML_GetBuffer(d_.parser, kInputPiece);
            if (!area) {
                if (message_)
                    *message_ = '\0';
                return false;
            }
            long n = std::clamp(f->Read(s, area, kInputPiece), 0L, kInputPiece);
            bool last = n == 0;
            XML_Status status = XML_ParseBuffer(d_.parser, static_cast<int>(n), last);
            fed += n;
            if (status == XML_STATUS_ERROR || d_.message) {
                consumed = XML_GetCurrentByteIndex(d_.parser);
                ok = finishedOrReported(status);
                break;
            }
            if (last) {
                ok = true;
                break;
            }
        }
        if (consumed >= 0 && consumed < fed)
            positionAfter(s, start, consumed);
        return ok;
    }

    // _DeSerializeFromBuffer: the text as one parse, handed over in pieces, the last
    // one final. A message a handler leaves does not end the parse (as it would not
    // in one call): the last message set when the parse ends is the one reported.
    bool fromBuffer(const char *text, long length)
    {
        if (!text)
            length = 0;
        else if (length < 0)
            length = static_cast<long>(std::strlen(text));
        long done = 0;
        do {
            long n = std::min(length - done, kBufferPiece);
            bool last = done + n == length;
            XML_Status status = XML_Parse(d_.parser, text + done, static_cast<int>(n), last);
            done += n;
            if (status == XML_STATUS_ERROR)
                return finishedOrReported(status);
        } while (done < length);
        return finishedOrReported(XML_STATUS_OK);
    }

    // _Post_Parse: the parser and the scope go; on success the pseudo-root's children
    // become a free-standing list; the pseudo-root goes with whatever is left under it.
    _XmlNode *finish(bool ok)
    {
        if (!started_)
            return nullptr;
        XML_ParserFree(d_.parser);
        freeNamespaceScope(d_.scope);
        while (XmlSpaceRecord *r = d_.spaces) {
            d_.spaces = r->next;
            mal_free_loc(r, MAL_SRC);
        }
        resetText(d_);
        uint32_t root = d_.stack[0];
        uint32_t first = 0;
        if (XmlElement *r = elementLike(root)) {
            if (ok) {
                first = r->fchild;
                for (uint32_t h = first; XmlNode *n = node(h); h = n->rsib)
                    n->parent = 0;
                r->fchild = r->lchild = 0;
            }
            removeNode(d_.context, root);
        }
        return out(first);
    }

private:
    // After a parse call that ended in an error or left a handler message: true when
    // the document ended at the start of the next one and no handler complained.
    bool finishedOrReported(XML_Status status)
    {
        if (status == XML_STATUS_ERROR && !d_.failed && !nextDocumentStarts()) {
            parserMessage();
            return false;
        }
        if (d_.message) {
            if (message_)
                std::snprintf(message_, XmlReadMessageSize, "%s", d_.message);
            return false;
        }
        return true;
    }

    bool nextDocumentStarts() const
    {
        if (XML_GetErrorCode(d_.parser) != XML_ERROR_JUNK_AFTER_DOC_ELEMENT)
            return false;
        int offset = 0;
        int size = 0;
        const char *input = XML_GetInputContext(d_.parser, &offset, &size);
        return input && offset >= 0 && offset <= size && startsXmlDeclaration(input + offset, size - offset);
    }

    // "<?xml" and white space, in an 8-bit encoding or in UTF-16 of either byte order.
    static bool startsXmlDeclaration(const char *p, int n)
    {
        static constexpr char kDecl[] = "<?xml";
        constexpr int kChars = 6;
        for (int width = 1; width <= 2; ++width) {
            for (int low = 0; low < width; ++low) {
                if (n < kChars * width)
                    continue;
                bool match = true;
                for (int i = 0; i < kChars && match; ++i) {
                    unsigned char c = static_cast<unsigned char>(p[i * width + low]);
                    match = i < kChars - 1 ? c == static_cast<unsigned char>(kDecl[i]) : isWhite(c) && c != '\v' && c != '\f';
                    if (width == 2)
                        match = match && p[i * width + (1 - low)] == 0;
                }
                if (match)
                    return true;
            }
        }
        return false;
    }

    void parserMessage() const
    {
        if (!message_)
            return;
        XML_Error code = XML_GetErrorCode(d_.parser);
        if (const XML_LChar *text = XML_ErrorString(code))
            std::snprintf(message_, XmlReadMessageSize, "Line: %d;Col: %d; %s",
                          static_cast<int>(XML_GetCurrentLineNumber(d_.parser)),
                          static_cast<int>(XML_GetCurrentColumnNumber(d_.parser)), text);
        else
            std::snprintf(message_, XmlReadMessageSize, "unknown parser error message %d", static_cast<int>(code));
    }

    // Puts the stream right after the first consumed bytes read from start. A stream
    // whose positions do not count bytes goes back to where the read began and reads
    // forward.
    static void positionAfter(_XmlStream *s, int64_t start, int64_t consumed)
    {
        const _XmlStreamFunctionTable *f = s->functions;
        if (f->IsBinaryModeCompatible(s)) {
            f->Seek(s, start + consumed);
            return;
        }
        f->Seek(s, start);
        char area[kSkipPiece];
        while (consumed > 0) {
            long n = f->Read(s, area, static_cast<long>(std::min<int64_t>(consumed, kSkipPiece)));
            if (n <= 0)
                break;
            consumed -= n;
        }
    }

    char *message_;
    bool started_ = false;
    ParserData d_;
};

_XmlNode *readStream(_XmlStream *stream, char *message, XmlParserOptions options, int namespaces,
                     _XmlContext *context, xmlConverter converter)
{
    Reader r(message, converter);
    bool ok = stream && r.start(options, namespaces, context) && r.fromStream(stream);
    return r.finish(ok);
}

_XmlNode *readBuffer(const char *text, long length, char *message, XmlParserOptions options, int namespaces,
                     _XmlContext *context, xmlConverter converter)
{
    Reader r(message, converter);
    bool ok = r.start(options, namespaces, context) && r.fromBuffer(text, length);
    return r.finish(ok);
}

constexpr XmlParserOptions kDefaultOptions{XmlWhitespaceCompact, 0};

}  // namespace

_XmlNode *xmlReadFromStreamExt(_XmlStream *stream, char *message, XmlParserOptions options, int namespaces,
                               _XmlContext *context, xmlConverter converter)
{
    return readStream(stream, message, options, namespaces, context, converter);
}

_XmlNode *xmlReadFromStream(_XmlStream *stream, char *message, _XmlContext *context, xmlConverter converter)
{
    return readStream(stream, message, kDefaultOptions, 0, context, converter);
}

_XmlNode *xmlReadFromAlStreamExt(Stream *stream, char *message, XmlParserOptions options, int namespaces,
                                 _XmlContext *context, xmlConverter converter)
{
    if (!stream) {
        if (message)
            *message = '\0';
        return nullptr;
    }
    _XmlAlStream object;
    return readStream(xmlInitAlStream(&object, stream), message, options, namespaces, context, converter);
}

_XmlNode *xmlReadFromAlStream(Stream *stream, char *message, _XmlContext *context, xmlConverter converter)
{
    return xmlReadFromAlStreamExt(stream, message, kDefaultOptions, 0, context, converter);
}

_XmlNode *xmlReadExt(Stream *stream, char *message, XmlParserOptions options, int namespaces, _XmlContext *context)
{
    return xmlReadFromAlStreamExt(stream, message, options, namespaces, context, xmlUtf8ToKelConverter);
}

_XmlNode *xmlRead(Stream *stream, char *message, _XmlContext *context)
{
    return xmlReadFromAlStreamExt(stream, message, kDefaultOptions, 0, context, xmlUtf8ToKelConverter);
}

_XmlNode *xmlReadFromBufferExt(const char *text, long length, char *message, XmlParserOptions options,
                               int namespaces, _XmlContext *context, xmlConverter converter)
{
    return readBuffer(text, length, message, options, namespaces, context, converter);
}

_XmlNode *xmlReadFromBuffer(const char *text, long length, char *message, _XmlContext *context,
                            xmlConverter converter)
{
    return readBuffer(text, length, message, kDefaultOptions, 0, context, converter);
}

_XmlNode *xmlReadBufferExt(const char *text, long length, char *message, XmlParserOptions options, int namespaces,
                           _XmlContext *context)
{
    return readBuffer(text, length, message, options, namespaces, context, xmlUtf8ToKelConverter);
}

_XmlNode *xmlReadBuffer(const char *text, long length, char *message, _XmlContext *context)
{
    return readBuffer(text, length, message, kDefaultOptions, 0, context, xmlUtf8ToKelConverter);
}
