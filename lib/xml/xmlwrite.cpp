// The XML writer: nodes become UTF-8 text in one output buffer per call, which is
// handed to a stream of callbacks whenever it fills, or is the caller's memory. Texts
// are converted from local text, checked for characters XML cannot carry and escaped.
#include "xmlwrite.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "xmlbuf.h"
#include "xmlobj_int.h"
#include "xmlobj_ns.h"
#include "xmlsmartbuf.h"
#include "xmltext.h"

using namespace XmlObj;

namespace {

constexpr long kOutputBuffer = 32768;
constexpr char kDeclaration[] = "<?xml version=\"1.0\"?>";
constexpr long kDeclarationLength = sizeof kDeclaration - 1;
static_assert(kDeclarationLength == 21);
constexpr size_t kDtdIdentifiers = 256;

// Error codes of the serializer; the result of a write is the code minus 2.
enum : int32_t { ErrNone = 0, ErrOutput = -1, ErrCharacter = -2, ErrNamespace = -3 };

// How markup characters of a text are written.
enum class Escape { None, Content, Attribute };

struct EntityTable {
    std::array<const char *, 128> entity{};
    std::array<uint8_t, 128> length{};
};

constexpr size_t textLength(const char *s)
{
    size_t n = 0;
    while (s[n])
        ++n;
    return n;
}

// The five markup characters everywhere. A line end or tab inside an attribute
// value, and a carriage return in content, are written as character references:
// parsers turn the literal characters into spaces or line feeds, and the value
// would not come back as it was.
constexpr EntityTable makeTable(Escape mode)
{
    EntityTable t;
    t.entity['&'] = "&amp;";
    t.entity['<'] = "&lt;";
    t.entity['>'] = "&gt;";
    t.entity['"'] = "&quot;";
    t.entity['\''] = "&apos;";
    if (mode == Escape::Attribute) {
        t.entity['\t'] = "&#9;";
        t.entity['\n'] = "&#10;";
        t.entity['\r'] = "&#13;";
    }
    if (mode == Escape::Content)
        t.entity['\r'] = "&#13;";
    for (size_t c = 0; c < t.entity.size(); ++c)
        if (t.entity[c])
            t.length[c] = static_cast<uint8_t>(textLength(t.entity[c]));
    return t;
}

constexpr EntityTable kContentEntities = makeTable(Escape::Content);
constexpr EntityTable kAttributeEntities = makeTable(Escape::Attribute);

const EntityTable *entitiesFor(Escape mode)
{
    switch (mode) {
    case Escape::Content: return &kContentEntities;
    case Escape::Attribute: return &kAttributeEntities;
    case Escape::None: break;
    }
    return nullptr;
}

bool continuation(unsigned char c)
{
    return c >= 0x80 && c <= 0xBF;
}

bool allowedAscii(unsigned char c)
{
    return c >= 0x20 || c == '\t' || c == '\n' || c == '\r';
}

// The length of the character at p (n bytes left) when XML allows it, else 0: tab,
// line feed, carriage return and U+0020 upwards, in shortest-form UTF-8, without
// surrogates, U+FFFE, U+FFFF and anything past U+10FFFF.
int allowedCharacter(const unsigned char *p, long n)
{
    unsigned char c = p[0];
    if (c < 0x80)
        return allowedAscii(c) ? 1 : 0;
    if (c < 0xC2)
        return 0;
    if (c < 0xE0)
        return n >= 2 && continuation(p[1]) ? 2 : 0;
    if (c < 0xF0) {
        if (n < 3 || !continuation(p[1]) || !continuation(p[2]))
            return 0;
        if ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0) || (c == 0xEF && p[1] == 0xBF && p[2] >= 0xBE))
            return 0;
        return 3;
    }
    if (c < 0xF5) {
        if (n < 4 || !continuation(p[1]) || !continuation(p[2]) || !continuation(p[3]))
            return 0;
        if ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))
            return 0;
        return 4;
    }
    return 0;
}

// How many bytes a character that is not allowed takes: a lead byte with its
// continuation bytes, or a single byte.
int disallowedLength(const unsigned char *p, long n)
{
    unsigned char c = p[0];
    int want = c >= 0xC0 && c < 0xE0 ? 2 : c >= 0xE0 && c < 0xF0 ? 3 : c >= 0xF0 && c < 0xF8 ? 4 : 1;
    if (want > n)
        return 1;
    for (int i = 1; i < want; ++i)
        if (!continuation(p[i]))
            return 1;
    return want;
}

// The first byte of text (n bytes) that starts a character XML does not allow, or n.
long firstDisallowed(const char *text, long n)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    long i = 0;
    while (i < n) {
        int len = allowedCharacter(p + i, n - i);
        if (!len)
            return i;
        i += len;
    }
    return n;
}

// A local text converted to UTF-8; it may take three bytes for each byte of the text.
constexpr size_t kUtf8PerByte = 3;

// The output state of one write call.
struct XmlSerialize {
    char *position;
    char *start;
    long free;
    long capacity;
    int32_t error;
    _XmlStream *stream;     // none: the buffer is the caller's memory
    int64_t delivered;
};

// Prefixes an element put into the namespace scope, to be ended with it.
class StartedPrefixes {
public:
    StartedPrefixes() = default;
    ~StartedPrefixes()
    {
        if (items_ != inline_)
            std::free(items_);
    }
    StartedPrefixes(const StartedPrefixes &) = delete;
    StartedPrefixes &operator=(const StartedPrefixes &) = delete;

    bool add(const char *prefix)
    {
        if (count_ == capacity_) {
            size_t grown = capacity_ * 2;
            auto **items = static_cast<const char **>(std::malloc(grown * sizeof(const char *)));
            if (!items)
                return false;
            std::memcpy(items, items_, count_ * sizeof(const char *));
            if (items_ != inline_)
                std::free(items_);
            items_ = items;
            capacity_ = grown;
        }
        items_[count_++] = prefix;
        return true;
    }
    bool contains(const char *prefix) const
    {
        for (size_t i = 0; i < count_; ++i)
            if (items_[i] == prefix || (items_[i] && prefix && std::strcmp(items_[i], prefix) == 0))
                return true;
        return false;
    }
    void endAll(classNamespaceScope *scope)
    {
        for (size_t i = count_; i > 0; --i)
            NamespaceScopeEndNamespace(scope, items_[i - 1]);
        count_ = 0;
    }

private:
    const char *inline_[8];
    const char **items_ = inline_;
    size_t count_ = 0;
    size_t capacity_ = 8;
};

bool sameUriText(const char *a, const char *b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

class Writer {
public:
    Writer(char *buffer, long capacity, _XmlStream *stream, xmlConverter converter, bool indent)
        : converter_(converter), indent_(indent)
    {
        s_ = {buffer, buffer, capacity, capacity, ErrNone, stream, 0};
        if (keepsAscii(converter))
            bindKelConversion();
    }
    ~Writer() { freeNamespaceScope(scope_); }
    Writer(const Writer &) = delete;
    Writer &operator=(const Writer &) = delete;

    // _xmlWriteToSerialize over a checked range.
    long document(const Range &r)
    {
        if (!s_.stream && s_.capacity < kDeclarationLength)
            return XmlWriteNoRoom;
        put(kDeclaration, kDeclarationLength);
        for (uint32_t h = r.first; XmlNode *n = node(h); h = n->rsib) {
            if (tree(h, n, 0, false) < 0 || s_.error)
                break;
            if (h == r.last)
                break;
        }
        if (indent_ && !s_.error)
            put("\n", 1);
        flush();
        if (s_.error)
            return s_.error - 2;
        return s_.stream ? static_cast<long>(s_.delivered) : static_cast<long>(s_.position - s_.start);
    }

private:
    void fail(int32_t code)
    {
        if (!s_.error)
            s_.error = code;
    }

    // _Serialize_Flush: the collected bytes go to the stream; a short write ends the
    // output of this call.
    void flush()
    {
        if (!s_.stream || ended_ || s_.position == s_.start)
            return;
        deliver(s_.start, s_.position - s_.start);
        s_.position = s_.start;
        s_.free = s_.capacity;
    }

    void deliver(const char *p, long n)
    {
        long written = s_.stream->functions->Write(s_.stream, p, n);
        if (written > 0)
            s_.delivered += std::min(written, n);
        if (written < n) {
            ended_ = true;
            fail(ErrOutput);
        }
    }

    // _Serialize_Write.
    void put(const char *p, long n)
    {
        if (n <= 0 || ended_)
            return;
        if (n <= s_.free) {
            std::memcpy(s_.position, p, static_cast<size_t>(n));
            s_.position += n;
            s_.free -= n;
            return;
        }
        if (!s_.stream) {
            // The caller's buffer takes what fits; the rest is lost and the write fails.
            std::memcpy(s_.position, p, static_cast<size_t>(s_.free));
            s_.position += s_.free;
            s_.free = 0;
            ended_ = true;
            fail(ErrOutput);
            return;
        }
        if (s_.position != s_.start) {
            long part = s_.free;
            std::memcpy(s_.position, p, static_cast<size_t>(part));
            s_.position += part;
            s_.free = 0;
            p += part;
            n -= part;
            flush();
            if (ended_)
                return;
        }
        if (n > s_.capacity) {
            deliver(p, n);
            return;
        }
        std::memcpy(s_.position, p, static_cast<size_t>(n));
        s_.position += n;
        s_.free -= n;
    }

    // _Serialize_WriteNewLine.
    void newLine(int depth)
    {
        static constexpr char kTabs[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
        constexpr int kMaxTabs = static_cast<int>(sizeof kTabs) - 2;
        put(kTabs, 1 + std::min(depth, kMaxTabs));
        for (depth -= kMaxTabs; depth > 0; depth -= kMaxTabs)
            put(kTabs + 1, std::min(depth, kMaxTabs));
    }

    // Writes UTF-8 text, markup characters escaped as the mode says. With the test
    // the text ends just before the first character XML does not allow (error -2).
    bool text(const char *p, long n, Escape mode, bool test)
    {
        const EntityTable *t = entitiesFor(mode);
        if (!t && !test) {
            put(p, n);
            return !s_.error;
        }
        const auto *u = reinterpret_cast<const unsigned char *>(p);
        long run = 0;
        long i = 0;
        while (i < n) {
            unsigned char c = u[i];
            if (c < 0x80) {
                if (test && !allowedAscii(c)) {
                    put(p + run, i - run);
                    fail(ErrCharacter);
                    return false;
                }
                if (t && t->entity[c]) {
                    put(p + run, i - run);
                    put(t->entity[c], t->length[c]);
                    run = i + 1;
                }
                ++i;
                continue;
            }
            if (!test) {
                ++i;
                continue;
            }
            int len = allowedCharacter(u + i, n - i);
            if (!len) {
                put(p + run, i - run);
                fail(ErrCharacter);
                return false;
            }
            i += len;
        }
        put(p + run, n - run);
        return !s_.error;
    }

    // _Serialize_WriteLocalToUtf8Ext: a local text converted, then written by mode. A
    // failed conversion writes nothing of the text (error -1).
    bool local(const char *text, Escape mode, bool test)
    {
        if (!text)
            return !s_.error;
        ConvertedText u;
        return converted(u, text) && this->text(u.text(), static_cast<long>(u.length()), mode, test);
    }

    // Converts a local text into u; a failure is the error -1.
    bool converted(ConvertedText &u, const char *text)
    {
        if (u.convert(text, converter_, area_, ResultLength::Counted, kUtf8PerByte))
            return true;
        fail(ErrOutput);
        return false;
    }

    // A qualified name: the prefix of the binding (when it has one), ":" and the name.
    bool qualifiedName(uint32_t ns, const char *name)
    {
        if (XmlNamespaceBinding *b = binding(ns)) {
            const char *prefix = bindingPrefix(b);
            if (prefix && *prefix) {
                if (!local(prefix, Escape::None, false))
                    return false;
                put(":", 1);
            }
        }
        return local(name, Escape::None, true);
    }

    void separator(int depth)
    {
        if (indent_)
            newLine(depth);
        else
            put(" ", 1);
    }

    bool inScope(const char *prefix, const char *uri)
    {
        classNamespace *ns = scope_ ? NamespaceScopeGetNamespace(scope_, prefix) : nullptr;
        return ns && sameUriText(NamespaceGetURI(ns), uri);
    }

    bool defaultNamespaceHasUri()
    {
        classNamespace *ns = scope_ ? NamespaceScopeGetNamespace(scope_, nullptr) : nullptr;
        return ns && NamespaceGetURI(ns) && *NamespaceGetURI(ns);
    }

    // Records a declaration in the scope and writes it. The URI is escaped like any
    // attribute value: URIs may carry & and quotes. An element declares a prefix once:
    // a second declaration of it would make the element unreadable.
    bool declare(const char *prefix, const char *uri, int depth, StartedPrefixes &started)
    {
        if (started.contains(prefix))
            return true;
        if (!scope_ && !(scope_ = createNamespaceScope())) {
            fail(ErrNamespace);
            return false;
        }
        if (!NamespaceScopeStartNamespace(scope_, prefix, uri)) {
            fail(ErrNamespace);
            return false;
        }
        if (!started.add(prefix)) {
            NamespaceScopeEndNamespace(scope_, prefix);
            fail(ErrNamespace);
            return false;
        }
        separator(depth + 1);
        put("xmlns", 5);
        if (prefix) {
            put(":", 1);
            if (!local(prefix, Escape::None, false))
                return false;
        }
        put("=\"", 2);
        if (!local(uri ? uri : "", Escape::Attribute, false))
            return false;
        put("\"", 1);
        return !s_.error;
    }

    bool declarations(XmlElement *e, int depth, StartedPrefixes &started)
    {
        for (uint32_t h = e->fnsdecl; XmlNamespaceBinding *b = binding(h); h = b->nextDecl)
            if (!declare(bindingPrefix(b), bindingUri(b), depth, started))
                return false;
        if (XmlNamespaceBinding *b = binding(e->ns)) {
            if (!inScope(bindingPrefix(b), bindingUri(b)) && !declare(bindingPrefix(b), bindingUri(b), depth, started))
                return false;
        } else if (defaultNamespaceHasUri() && !declare(nullptr, "", depth, started)) {
            return false;
        }
        return true;
    }

    bool attributes(XmlElement *e, int depth, StartedPrefixes &started)
    {
        for (uint32_t h = e->fattr; Attr *a = attr(h); h = a->next) {
            if (XmlNamespaceBinding *b = binding(a->ns)) {
                const char *prefix = bindingPrefix(b);
                if (prefix && *prefix && !inScope(prefix, bindingUri(b)) &&
                    !declare(prefix, bindingUri(b), depth, started))
                    return false;
            }
            separator(depth + 1);
            if (!qualifiedName(a->ns, attrName(a)))
                return false;
            put("=\"", 2);
            if (!local(attrValue(a), Escape::Attribute, true))
                return false;
            put("\"", 1);
        }
        return !s_.error;
    }

    int element(XmlElement *e, int depth)
    {
        if (indent_)
            newLine(depth);
        put("<", 1);
        StartedPrefixes started;
        bool ok = qualifiedName(e->ns, nodeText(e)) && declarations(e, depth, started) &&
                  attributes(e, depth, started);
        if (ok && e->fchild) {
            put(">", 1);
            int last = 0;
            for (uint32_t h = e->fchild; XmlNode *c = node(h); h = c->rsib) {
                last = tree(h, c, depth + 1, true);
                if (last < 0 || s_.error)
                    break;
            }
            if (!s_.error) {
                if (indent_ && last != 1)
                    newLine(depth);
                put("</", 2);
                if (qualifiedName(e->ns, nodeText(e)))
                    put(">", 1);
            }
        } else if (ok) {
            if (indent_ && attr(e->fattr))
                newLine(depth);
            put("/>", 2);
        }
        if (scope_)
            started.endAll(scope_);
        return s_.error ? -1 : 0;
    }

    int dtd(uint32_t h, XmlElement *e, int depth)
    {
        if (indent_)
            newLine(depth);
        put("<!DOCTYPE ", 10);
        if (!local(nodeText(e), Escape::None, false))
            return -1;
        const char *url = xmlGetAttributeValue(xmlNodeOfHandle(h), "NAMEURL");
        if (url) {
            const char *publicId = xmlGetAttributeValue(xmlNodeOfHandle(h), "NAMEPUBLICID");
            char ids[kDtdIdentifiers];
            int n = publicId ? std::snprintf(ids, sizeof ids, " PUBLIC \"%s\" \"%s\"", publicId, url)
                             : std::snprintf(ids, sizeof ids, " SYSTEM \"%s\"", url);
            put(ids, std::min(static_cast<long>(std::max(n, 0)), static_cast<long>(sizeof ids - 1)));
        }
        if (e->fchild) {
            put(" [", 2);
            for (uint32_t c = e->fchild; XmlNode *cn = node(c); c = cn->rsib) {
                if (indent_)
                    newLine(depth + 1);
                if (tree(c, cn, depth + 1, false) < 0 || s_.error)
                    return -1;
            }
            if (indent_)
                newLine(depth);
            put("]", 1);
        }
        put(">", 1);
        return s_.error ? -1 : 0;
    }

    // The text of a processing instruction goes out as it is: readers take it back
    // without resolving references, so escaping would grow it on every cycle. A
    // "?>" inside would end the instruction early; it cannot be written and counts
    // as a character XML does not allow there (the text stops before it).
    bool instruction(const char *content)
    {
        if (!content)
            return !s_.error;
        ConvertedText u;
        if (!converted(u, content))
            return false;
        std::string_view t(u.text(), u.length());
        size_t end = t.find("?>");
        if (end == std::string_view::npos)
            return text(t.data(), static_cast<long>(t.size()), Escape::None, true);
        if (text(t.data(), static_cast<long>(end), Escape::None, true))
            fail(ErrCharacter);
        return false;
    }

    // A CDATA section; a "]]>" inside the text is split over two sections so that
    // the text comes back whole.
    int cdata(const char *content)
    {
        put("<![CDATA[", 9);
        if (content) {
            ConvertedText u;
            if (!converted(u, content))
                return -1;
            std::string_view rest(u.text(), u.length());
            for (size_t end; (end = rest.find("]]>")) != std::string_view::npos;) {
                put(rest.data(), static_cast<long>(end + 2));
                put("]]><![CDATA[", 12);
                rest.remove_prefix(end + 2);
            }
            put(rest.data(), static_cast<long>(rest.size()));
        }
        put("]]>", 3);
        return s_.error ? -1 : 1;
    }

    // _Serialize_WriteTree: 1 after a data or CDATA node, 0 after other nodes, -1 on error.
    int tree(uint32_t h, XmlNode *n, int depth, bool inElement)
    {
        switch (n->kind) {
        case KindElement:
            return element(static_cast<XmlElement *>(n), depth);
        case KindDtd:
            return dtd(h, static_cast<XmlElement *>(n), depth);
        case KindData:
            // Outside an element a text is markup of its own (a comment line before
            // the root element, say) and goes out as it is.
            if (!local(nodeText(n), inElement ? Escape::Content : Escape::None, inElement))
                return -1;
            return 1;
        case KindCData:
            return cdata(nodeText(n));
        case KindPi:
            if (indent_)
                newLine(depth);
            put("<?", 2);
            if (!instruction(nodeText(n)))
                return -1;
            put("?>", 2);
            return s_.error ? -1 : 0;
        default:
            return 0;
        }
    }

    XmlSerialize s_;
    xmlConverter converter_;
    ConvertArea area_;  // one text is converted at a time
    bool indent_;
    bool ended_ = false;
    classNamespaceScope *scope_ = nullptr;
};

long writeToStream(_XmlStream *stream, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter)
{
    Range r;
    if (!resolveRange(first, last, nullptr, r))
        return XmlWriteInvalidHandle;
    if (!stream)
        return XmlWriteOutputFailed;
    char buffer[kOutputBuffer];
    Writer w(buffer, kOutputBuffer, stream, converter, indent != 0);
    return w.document(r);
}

long writeToBuffer(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter)
{
    Range r;
    if (!resolveRange(first, last, nullptr, r))
        return XmlWriteInvalidHandle;
    if (!buffer)
        size = 0;
    Writer w(buffer, std::max(size, 0L), nullptr, converter, indent != 0);
    return w.document(r);
}

long writeToBufferExt(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter)
{
    _XmlSmartBufferStream object;
    return writeToStream(xmlInitSmartBufferStream(&object, buffer, buffer ? size : 0), first, last, indent, converter);
}

}  // namespace

long xmlWriteToStream(_XmlStream *stream, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter)
{
    return writeToStream(stream, first, last, indent, converter);
}

long xmlWriteToAlStream(Stream *stream, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter)
{
    if (!stream) {
        Range r;
        return resolveRange(first, last, nullptr, r) ? XmlWriteOutputFailed : XmlWriteInvalidHandle;
    }
    _XmlAlStream object;
    return writeToStream(xmlInitAlStream(&object, stream), first, last, indent, converter);
}

long xmlWrite(Stream *stream, _XmlNode *first, _XmlNode *last, int indent)
{
    return xmlWriteToAlStream(stream, first, last, indent, xmlKelToUtf8Converter);
}

long xmlWriteToBuffer(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent, xmlConverter converter)
{
    return writeToBuffer(buffer, size, first, last, indent, converter);
}

long xmlWriteBuffer(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent)
{
    return writeToBuffer(buffer, size, first, last, indent, xmlKelToUtf8Converter);
}

long xmlWriteToBufferExt(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent,
                         xmlConverter converter)
{
    return writeToBufferExt(buffer, size, first, last, indent, converter);
}

long xmlWriteBufferExt(char *buffer, long size, _XmlNode *first, _XmlNode *last, int indent)
{
    return writeToBufferExt(buffer, size, first, last, indent, xmlKelToUtf8Converter);
}

// ---- checking and repairing texts ----------------------------------------------------------

int xmlReplaceInvalidLocalCharacters(char *text, char replacement, xmlConverter toUtf8, xmlConverter toLocal)
{
    if (!text)
        return 0;
    if (keepsAscii(toUtf8) || keepsAscii(toLocal))
        bindKelConversion();
    size_t length = std::strlen(text);
    ConvertArea area;
    ConvertedText u;
    if (!u.convert(text, toUtf8, area, ResultLength::Counted, kUtf8PerByte))
        return -1;
    long n = static_cast<long>(u.length());
    if (firstDisallowed(u.text(), n) == n)
        return 0;
    // Repaired in a copy: without a converter the converted text is the text itself.
    char *repaired = static_cast<char *>(std::malloc(static_cast<size_t>(n) + 1));
    if (!repaired)
        return -1;
    const auto *p = reinterpret_cast<const unsigned char *>(u.text());
    long out = 0;
    int replaced = 0;
    for (long i = 0; i < n;) {
        int len = allowedCharacter(p + i, n - i);
        if (len) {
            std::memcpy(repaired + out, p + i, static_cast<size_t>(len));
            out += len;
            i += len;
            continue;
        }
        repaired[out++] = replacement;
        ++replaced;
        i += disallowedLength(p + i, n - i);
    }
    repaired[out] = '\0';
    int result = replaced;
    if (toLocal) {
        if (toLocal(text, repaired, static_cast<int>(length + 1)) < 0)
            result = -1;
    } else if (!toUtf8) {
        std::memcpy(text, repaired, static_cast<size_t>(out) + 1);
    }
    std::free(repaired);
    return result;
}

int xmlReplaceInvalidKelCharacters(char *text, char replacement)
{
    return xmlReplaceInvalidLocalCharacters(text, replacement, xmlKelToUtf8Converter, xmlUtf8ToKelConverter);
}

int xmlContainsValidLocalCharactersOnly(const char *text, xmlConverter converter)
{
    if (!text)
        return 1;
    if (keepsAscii(converter))
        bindKelConversion();
    int muted = xmlConverter_Mute;
    xmlConverter_Mute = 1;
    ConvertArea area;
    ConvertedText u;
    bool converted = u.convert(text, converter, area, ResultLength::Counted, kUtf8PerByte);
    xmlConverter_Mute = muted;
    if (!converted)
        return 0;
    long n = static_cast<long>(u.length());
    return firstDisallowed(u.text(), n) == n ? 1 : 0;
}

int xmlContainsValidKelCharactersOnly(const char *text)
{
    return xmlContainsValidLocalCharactersOnly(text, xmlKelToUtf8Converter);
}
