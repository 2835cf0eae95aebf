// The match-expression engine: an expression is parsed into a chain of at most 64
// steps with fixed areas on the stack, then the tree is walked recursively, each step
// handing a range of nodes on to the rest of the chain.
#include "xmluse.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string_view>
#include <unordered_set>

#include "al_alloc.h"
#include "xmlobj_int.h"
#include "xmlobj_ns.h"

using namespace XmlObj;

int XmlObj::matchResultLimit = 1 << 20;

namespace {

// Step kinds: bit 0x40 marks a node test, bit 0x80 a search that takes the
// following tag test into the same step.
enum : uint8_t {
    StepRight = 2,
    StepLeft = 3,
    StepFChild = 4,
    StepLChild = 5,
    StepParent = 6,
    StepTag = 65,
    StepDepth = 199,
    StepBreadth = 200,
    StepAncestors = 201,
};
constexpr uint8_t kNodeTest = 0x40;
constexpr uint8_t kSearch = 0x80;

constexpr int kMaxSteps = 64;
constexpr int kNameArea = 2048;
constexpr long kGlobalPoolBlock = 4096;

struct Word {
    std::string_view text;
    uint8_t kind;
};
constexpr Word kWords[] = {
    {"fChild", StepFChild}, {"lChild", StepLChild}, {"left", StepLeft}, {"right", StepRight}, {"parent", StepParent},
};

struct _XmlMatchToken {
    uint8_t kind;
    bool tagged;          // a search step has taken its tag test
    const char *tag;      // in the name area; null: any element name
    uint32_t firstAttr;   // search attributes, linked by their next field
    _XmlMatchToken *next;
};

struct XmlMatchBuffers {
    char names[kNameArea];
    _XmlMatchToken steps[kMaxSteps];
    int namesLeft = kNameArea;
    int stepsLeft = kMaxSteps;
};

// The process-wide scope of search attributes, with a pool of its own; made on first
// use and kept for the life of the process.
_XmlContext *globalScope()
{
    static _XmlContext *scope = []() -> _XmlContext * {
        int pool = mal_reserve_id(0, kGlobalPoolBlock, xmlColorStrings, "xml_global_scope:");
        if (pool == 0)
            return nullptr;
        // The record itself is an ordinary object that is never freed; its slots
        // come from the pool.
        auto *c = new (std::nothrow) _XmlContext(pool);
        if (c)
            c->poolId = pool;
        return c;
    }();
    return scope;
}

char *copyOf(const char *p, size_t n)
{
    auto *c = static_cast<char *>(std::malloc(n + 1));
    if (c) {
        std::memcpy(c, p, n);
        c[n] = '\0';
    }
    return c;
}

// _ParseMatch and _ParseTag. The search attributes the chain holds are released
// with the object.
class Expression {
public:
    explicit Expression(XmlMatchBuffers &b) : b_(b) {}
    ~Expression()
    {
        _XmlContext *g = globalScope();
        for (_XmlMatchToken *t = first_; t; t = t->next)
            for (uint32_t h = t->firstAttr; Attr *a = attr(h);) {
                uint32_t next = a->next;
                freeAttr(g, h);
                h = next;
            }
    }
    Expression(const Expression &) = delete;
    Expression &operator=(const Expression &) = delete;

    bool parse(const char *text)
    {
        if (!text)
            return false;
        std::string_view rest(text);
        while (!rest.empty()) {
            char c = rest.front();
            if (c == '<') {
                bool attach = last_ && (last_->kind & kSearch) && !last_->tagged;
                _XmlMatchToken *t = attach ? last_ : step(StepTag);
                if (!t || !tag(rest.substr(1), t, rest))
                    return false;
                t->tagged = true;
                continue;
            }
            if (c == '?' || c == '-' || c == '^') {
                if (!step(c == '?' ? StepDepth : c == '-' ? StepBreadth : StepAncestors))
                    return false;
                rest.remove_prefix(1);
                continue;
            }
            if (const Word *w = wordAt(rest)) {
                if (!step(w->kind))
                    return false;
                rest.remove_prefix(w->text.size());
                continue;
            }
            rest.remove_prefix(1);
        }
        return first_ != nullptr;
    }

    const _XmlMatchToken *first() const { return first_; }

private:
    static const Word *wordAt(std::string_view s)
    {
        for (const Word &w : kWords)
            if (s.starts_with(w.text) && (s.size() == w.text.size() || s[w.text.size()] == '.' || s[w.text.size()] == '<'))
                return &w;
        return nullptr;
    }

    _XmlMatchToken *append(uint8_t kind)
    {
        if (b_.stepsLeft == 0)
            return nullptr;
        _XmlMatchToken *t = &b_.steps[kMaxSteps - b_.stepsLeft--];
        *t = {kind, false, nullptr, 0, nullptr};
        if (last_)
            last_->next = t;
        else
            first_ = t;
        last_ = t;
        return t;
    }

    // A new step; between two node tests the walk goes down to the children.
    _XmlMatchToken *step(uint8_t kind)
    {
        if ((kind & kNodeTest) && last_ && (last_->kind & kNodeTest) && !append(StepFChild))
            return nullptr;
        return append(kind);
    }

    bool addCondition(_XmlMatchToken *t, std::string_view name, const char *value, size_t valueLength)
    {
        _XmlContext *g = globalScope();
        if (!g)
            return false;
        char *n = name.empty() ? nullptr : copyOf(name.data(), name.size());
        char *v = value ? copyOf(value, valueLength) : nullptr;
        bool ok = (name.empty() || n) && (!value || v);
        uint32_t h = ok ? newAttr(g, n, v) : 0;
        std::free(n);
        std::free(v);
        if (!h)
            return false;
        // Appended, so that conditions are tried in the order written.
        uint32_t *link = &t->firstAttr;
        while (Attr *a = attr(*link))
            link = &a->next;
        *link = h;
        return true;
    }

    // The tag test after "<", up to ">" or the end; rest is left after it.
    bool tag(std::string_view s, _XmlMatchToken *t, std::string_view &rest)
    {
        size_t p = s.find_first_of(" =>");
        if (p == std::string_view::npos)
            p = s.size();
        if (p < s.size() && s[p] == '=') {
            p = 0;  // the text is the name of a condition, not of the tag
        } else if (p > 0) {
            if (static_cast<int>(p) + 1 > b_.namesLeft)
                return false;
            char *name = b_.names + (kNameArea - b_.namesLeft);
            std::memcpy(name, s.data(), p);
            name[p] = '\0';
            b_.namesLeft -= static_cast<int>(p) + 1;
            t->tag = name;
        }
        for (;;) {
            while (p < s.size() && s[p] == ' ')
                ++p;
            if (p == s.size())
                break;
            if (s[p] == '>') {
                ++p;
                break;
            }
            size_t nameEnd = s.find_first_of(" =>", p);
            if (nameEnd == std::string_view::npos)
                nameEnd = s.size();
            std::string_view name = s.substr(p, nameEnd - p);
            p = nameEnd;
            const char *value = nullptr;
            size_t valueLength = 0;
            if (p < s.size() && s[p] == '=') {
                ++p;
                if (p < s.size() && s[p] == '"') {
                    size_t close = s.find('"', p + 1);
                    if (close == std::string_view::npos)
                        return false;
                    value = s.data() + p + 1;
                    valueLength = close - p - 1;
                    p = close + 1;
                } else {
                    // An unquoted value: the condition is the name alone, but a quote
                    // or another "=" in it is an error.
                    for (; p < s.size() && s[p] != ' ' && s[p] != '>'; ++p)
                        if (s[p] == '"' || s[p] == '=')
                            return false;
                }
            }
            if (name.empty() && !value)
                continue;
            if (!addCondition(t, name, value, valueLength))
                return false;
        }
        rest = s.substr(p);
        return true;
    }

    XmlMatchBuffers &b_;
    _XmlMatchToken *first_ = nullptr;
    _XmlMatchToken *last_ = nullptr;
};

bool sameText(const char *a, const char *b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

// _ParseNamespaceList: false (traced) on a syntax error.
bool parseNamespaceList(const char *list, classNamespaceScope *scope)
{
    size_t n = std::strlen(list);
    size_t p = 0;
    auto error = [&](size_t at) {
        if (XmlLogTracer t = logTracer())
            t(0, "*** error ***, Syntax error in namespace list '%s', offset %d\n", list, static_cast<int>(at));
        return false;
    };
    char *uri = static_cast<char *>(std::malloc(n + 1));
    if (!uri)
        return false;
    bool ok = true;
    while (ok) {
        while (p < n && (list[p] == ' ' || list[p] == ','))
            ++p;
        if (p == n)
            break;
        size_t prefixStart = p;
        while (p < n && list[p] != '=' && list[p] != ' ' && list[p] != ',' && list[p] != '"')
            ++p;
        if (p == n || list[p] != '=' || p + 1 >= n || list[p + 1] != '"') {
            ok = error(p);
            break;
        }
        size_t prefixEnd = p;
        p += 2;
        size_t u = 0;
        bool closed = false;
        while (p < n) {
            if (list[p] == '"') {
                if (p + 1 < n && list[p + 1] == '"') {
                    uri[u++] = '"';
                    p += 2;
                    continue;
                }
                closed = true;
                ++p;
                break;
            }
            uri[u++] = list[p++];
        }
        uri[u] = '\0';
        if (!closed || (p < n && list[p] != ' ' && list[p] != ',')) {
            ok = error(p);
            break;
        }
        char prefix[kNameArea];
        size_t prefixLength = prefixEnd - prefixStart;
        if (prefixLength >= sizeof prefix) {
            ok = error(prefixStart);
            break;
        }
        std::memcpy(prefix, list + prefixStart, prefixLength);
        prefix[prefixLength] = '\0';
        if (!NamespaceScopeStartNamespace(scope, prefixLength ? prefix : nullptr, uri))
            ok = false;
    }
    std::free(uri);
    return ok;
}

// _HandleMatch over the chain. In collecting mode every match goes into the result
// tree each time the walk reaches it; in first-match mode the first one ends the walk.
class Walk {
public:
    Walk(classNamespaceScope *namespaces, _XmlContext *context, uint32_t results)
        : namespaces_(namespaces), context_(context), results_(results)
    {
    }

    // True when the walk is over (first match found, or the result tree failed).
    // A step reached again with the same nodes gives what it gave before. One that
    // gave no match is not walked again, so the time a walk takes follows the
    // matches it finds, not the ways of trying a chain of searches.
    bool step(const _XmlMatchToken *t, int index, uint32_t first, uint32_t last)
    {
        if (last != 0)
            return walk(t, index, first, last);
        const uint64_t key = (static_cast<uint64_t>(index) << 32) | first;
        if (fruitless_.contains(key))
            return false;
        const int before = count_;
        if (walk(t, index, first, 0))
            return true;
        if (count_ == before)
            fruitless_.insert(key);
        return false;
    }

    uint32_t found() const { return found_; }
    bool failed() const { return failed_; }

private:
    bool walk(const _XmlMatchToken *t, int index, uint32_t first, uint32_t last)
    {
        if (!t)
            return matched(first);
        switch (t->kind) {
        case StepTag:
            for (uint32_t h = first; XmlNode *n = node(h); h = h == last ? 0 : n->rsib)
                if (n->kind == KindElement && passes(n, t) && step(t->next, index + 1, h, 0))
                    return true;
            return false;
        case StepFChild: {
            XmlNode *n = node(first);
            XmlElement *e = n && isElementLike(n->kind) ? static_cast<XmlElement *>(n) : nullptr;
            return e && node(e->fchild) && step(t->next, index + 1, e->fchild, 0);
        }
        case StepLChild:
        case StepRight:
        case StepLeft:
        case StepParent:
            for (uint32_t h = first; XmlNode *n = node(h); h = h == last ? 0 : n->rsib) {
                uint32_t to = t->kind == StepRight ? n->rsib
                            : t->kind == StepLeft ? n->lsib
                            : t->kind == StepParent ? n->parent
                            : isElementLike(n->kind) ? static_cast<XmlElement *>(n)->lchild
                                                     : 0;
                if (node(to) && step(t->next, index + 1, to, 0))
                    return true;
            }
            return false;
        case StepDepth:
            for (uint32_t h = first; XmlNode *n = node(h); h = h == last ? 0 : n->rsib) {
                if (!isElementLike(n->kind))
                    continue;
                if (passes(n, t) && step(t->next, index + 1, h, 0))
                    return true;
                uint32_t child = static_cast<XmlElement *>(n)->fchild;
                if (node(child) && step(t, index, child, 0))
                    return true;
            }
            return false;
        case StepBreadth:
            for (uint32_t h = first; XmlNode *n = node(h); h = h == last ? 0 : n->rsib)
                if (n->kind == KindElement && passes(n, t) && step(t->next, index + 1, h, 0))
                    return true;
            for (uint32_t h = first; XmlNode *n = node(h); h = h == last ? 0 : n->rsib) {
                uint32_t child = isElementLike(n->kind) ? static_cast<XmlElement *>(n)->fchild : 0;
                if (node(child) && step(t, index, child, 0))
                    return true;
            }
            return false;
        case StepAncestors:
            for (uint32_t h = first; XmlNode *n = node(h); h = n->parent)
                if (n->kind == KindElement && passes(n, t) && step(t->next, index + 1, h, 0))
                    return true;
            return false;
        default:
            return false;
        }
    }

    bool matched(uint32_t h)
    {
        if (!node(h))
            return false;
        if (!results_) {
            found_ = h;
            return true;
        }
        if (count_ >= matchResultLimit) {
            failed_ = true;
            return true;
        }
        char name[24];
        char id[16];
        std::snprintf(name, sizeof name, "e%d", count_++);
        std::snprintf(id, sizeof id, "%u", xmlNodeIdOfHandle(h));
        if (!xmlNewDataElement(name, id, xmlNodeOfHandle(results_), context_)) {
            failed_ = true;
            return true;
        }
        return false;
    }

    // _CmpNodeToken for an element-like node.
    bool passes(XmlNode *n, const _XmlMatchToken *t) const
    {
        auto *e = static_cast<XmlElement *>(n);
        if (t->tag && !nameMatches(e, t->tag))
            return false;
        for (uint32_t s = t->firstAttr; Attr *want = attr(s); s = want->next)
            if (!hasAttribute(e, attrName(want), attrValue(want)))
                return false;
        return true;
    }

    bool nameMatches(const XmlElement *e, const char *tag) const
    {
        const char *name = nodeText(e);
        if (!namespaces_)
            return sameText(name, tag);
        XmlNamespaceBinding *b = binding(e->ns);
        const char *uri = b ? bindingUri(b) : nullptr;
        const char *colon = std::strchr(tag, ':');
        if (!colon) {
            // A list that binds the default namespace applies it to names without prefix.
            classNamespace *ns = NamespaceScopeGetNamespace(namespaces_, nullptr);
            return sameText(name, tag) && (!ns || sameText(NamespaceGetURI(ns), uri));
        }
        if (!sameText(name, colon + 1))
            return false;
        char prefix[kNameArea];
        size_t length = static_cast<size_t>(colon - tag);
        std::memcpy(prefix, tag, length);
        prefix[length] = '\0';
        classNamespace *ns = NamespaceScopeGetNamespace(namespaces_, prefix);
        return ns && b && sameText(NamespaceGetURI(ns), uri);
    }

    // The qualified name of an attribute equals text.
    static bool qualifiedIs(const Attr *a, const char *text)
    {
        const char *name = attrName(a);
        XmlNamespaceBinding *b = binding(a->ns);
        const char *prefix = b ? bindingPrefix(b) : nullptr;
        if (prefix && *prefix) {
            size_t pl = std::strlen(prefix);
            return std::strncmp(text, prefix, pl) == 0 && text[pl] == ':' && sameText(name, text + pl + 1);
        }
        return sameText(name, text);
    }

    static bool hasAttribute(const XmlElement *e, const char *name, const char *value)
    {
        for (uint32_t h = e->fattr; Attr *a = attr(h); h = a->next) {
            if (name && !qualifiedIs(a, name))
                continue;
            if (value && !(attrValue(a) && std::strcmp(attrValue(a), value) == 0)) {
                if (name)
                    return false;
                continue;
            }
            return true;
        }
        return false;
    }

    classNamespaceScope *namespaces_;
    _XmlContext *context_;
    uint32_t results_;
    uint32_t found_ = 0;
    int count_ = 0;
    bool failed_ = false;
    std::unordered_set<uint64_t> fruitless_;  // steps and ranges that gave no match
};

// One search over a checked range: the first match (first-match mode) or 0; in
// collecting mode the matches are added under results, and false means they could
// not all be added.
bool search(const Range &r, const char *expression, const char *namespaceList, _XmlContext *context,
            uint32_t results, uint32_t &found)
{
    found = 0;
    XmlMatchBuffers buffers;
    Expression e(buffers);
    if (!e.parse(expression))
        return true;
    classNamespaceScope *namespaces = nullptr;
    if (namespaceList) {
        namespaces = createNamespaceScope();
        if (!namespaces || !parseNamespaceList(namespaceList, namespaces)) {
            freeNamespaceScope(namespaces);
            return namespaces != nullptr;
        }
    }
    bool ok = true;
    try {
        Walk w(namespaces, context, results);
        w.step(e.first(), 0, r.first, r.last);
        found = w.found();
        ok = !w.failed();
    } catch (const std::bad_alloc &) {
        found = 0;
        ok = false;
    }
    freeNamespaceScope(namespaces);
    return ok;
}

_XmlNode *findFirst(_XmlNode *first, _XmlNode *last, const char *expression, const char *namespaceList)
{
    Range r;
    if (!resolveRange(first, last, nullptr, r))
        return nullptr;
    uint32_t found = 0;
    search(r, expression, namespaceList, nullptr, 0, found);
    return xmlNodeOfHandle(found);
}

_XmlNode *findAll(_XmlNode *first, _XmlNode *last, const char *expression, const char *namespaceList,
                  _XmlContext *context)
{
    Range r;
    if (!context || !resolveRange(first, last, nullptr, r))
        return nullptr;
    _XmlNode *root = xmlNewElement("Enumeration", nullptr, context);
    if (!root)
        return nullptr;
    uint32_t found = 0;
    if (xmlSetAttribute(root, "TYPE", "InMemory XmlNodes", context) != 0 ||
        !search(r, expression, namespaceList, context, static_cast<uint32_t>(handleValue(root)), found)) {
        xmlDeleteList(root, root, context);
        return nullptr;
    }
    return root;
}

}  // namespace

_XmlNode *xmlFindFirstMatch(_XmlNode *node, const char *expression)
{
    return node ? findFirst(node, node, expression, nullptr) : nullptr;
}

_XmlNode *xmlFindFirstMatchInList(_XmlNode *first, _XmlNode *last, const char *expression, const char *namespaces)
{
    return findFirst(first, last, expression, namespaces);
}

_XmlNode *xmlFindMatch(_XmlNode *node, const char *expression, _XmlContext *context)
{
    return node ? findAll(node, node, expression, nullptr, context) : nullptr;
}

_XmlNode *xmlFindMatchInList(_XmlNode *first, _XmlNode *last, const char *expression, const char *namespaces,
                             _XmlContext *context)
{
    return findAll(first, last, expression, namespaces, context);
}
