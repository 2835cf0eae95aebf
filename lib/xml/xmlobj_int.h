// Inside view of the XML object library for its own modules (reader, writer, match
// engine, namespace handling): the records that handles name, the context, the string
// table, the handle check and the tracer. Callers outside lib/xml use xmlobj.h only.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "al_alloc.h"
#include "sgm.h"
#include "xmlobj.h"

namespace XmlObj {

// ---- records ----------------------------------------------------------------------

// Node kinds; bit 8 marks element-like nodes, bit 16 text-like nodes.
enum : uint8_t {
    KindElement = 8,
    KindDtd = 9,
    KindData = 16,
    KindCData = 17,
    KindPi = 18,
};
inline bool isElementLike(uint8_t kind) { return (kind & 8) != 0; }
inline bool isTextLike(uint8_t kind) { return (kind & 16) != 0; }

// Inline-or-interned text fields. When either of the last two bytes is non-zero the
// field holds the text itself; otherwise its first 8 bytes hold a pointer to the text
// (or null for no text).
constexpr size_t kNodeField = 15;   // up to 14 bytes inline
constexpr size_t kAttrField = 16;   // up to 15 bytes inline

inline bool fieldIsInline(const char *field, size_t size)
{
    return field[size - 2] != 0 || field[size - 1] != 0;
}
inline const char *fieldText(const char *field, size_t size)
{
    if (fieldIsInline(field, size))
        return field;
    const char *p;
    std::memcpy(&p, field, sizeof p);
    return p;
}

struct XmlNode {
    char text[kNodeField];   // element or DTD name, or the text of a text-like node
    uint8_t kind;
    uint32_t parent;
    uint32_t rsib;
    uint32_t lsib;
    static uint16_t tag();
};
struct XmlData : XmlNode {
    static uint16_t tag();
};
struct XmlCData : XmlData {
    static uint16_t tag();
};
struct XmlPi : XmlNode {
    static uint16_t tag();
};
struct XmlElement : XmlNode {
    uint32_t fchild;
    uint32_t lchild;
    uint32_t fattr;
    uint32_t ns;       // the element's own namespace binding
    uint32_t fnsdecl;  // first namespace binding declared on the element
    static uint16_t tag();
};
struct XmlDtd : XmlElement {
    static uint16_t tag();
};
struct Attr {
    uint32_t next;
    uint32_t ns;
    char name[kAttrField];
    char value[kAttrField];
    static uint16_t tag();
};
struct XmlNamespaceBinding {
    char prefix[kAttrField];  // no text: the default namespace
    char uri[kAttrField];
    uint32_t nextDecl;
    uint32_t refs;
    static uint16_t tag();
};

// Type tags: each record type is registered on first use, with its parent. The tag is
// kept in a variable of its own per type (constant-initialised, so reading it needs
// no guard): every handle check asks for one.
template <class T>
inline uint16_t recordTag(const char *name, uint16_t (*parent)())
{
    static constinit std::atomic<uint16_t> tag{0};
    uint16_t t = tag.load(std::memory_order_relaxed);
    return t != 0 ? t : Sgm::TypeId::remember(tag, name, parent);
}
inline uint16_t XmlNode::tag()
{
    return recordTag<XmlNode>("XmlNode", nullptr);
}
inline uint16_t XmlElement::tag()
{
    return recordTag<XmlElement>("XmlElement", &XmlNode::tag);
}
inline uint16_t XmlData::tag()
{
    return recordTag<XmlData>("XmlData", &XmlNode::tag);
}
inline uint16_t XmlPi::tag()
{
    return recordTag<XmlPi>("XmlPi", &XmlNode::tag);
}
inline uint16_t XmlDtd::tag()
{
    return recordTag<XmlDtd>("XmlDtd", &XmlElement::tag);
}
inline uint16_t XmlCData::tag()
{
    return recordTag<XmlCData>("XmlCData", &XmlData::tag);
}
inline uint16_t XmlNamespaceBinding::tag()
{
    return recordTag<XmlNamespaceBinding>("XmlNamespaceBinding", nullptr);
}
inline uint16_t Attr::tag()
{
    return recordTag<Attr>("Attr", nullptr);
}

static_assert(sizeof(XmlNode) == 28 && sizeof(XmlData) == 28 && sizeof(XmlPi) == 28);
static_assert(sizeof(XmlElement) == 48 && sizeof(XmlDtd) == 48);
static_assert(sizeof(Attr) == 40 && sizeof(XmlNamespaceBinding) == 40);

inline const char *nodeText(const XmlNode *n) { return fieldText(n->text, kNodeField); }
inline const char *attrName(const Attr *a) { return fieldText(a->name, kAttrField); }
inline const char *attrValue(const Attr *a) { return fieldText(a->value, kAttrField); }
inline const char *bindingPrefix(const XmlNamespaceBinding *b) { return fieldText(b->prefix, kAttrField); }
inline const char *bindingUri(const XmlNamespaceBinding *b) { return fieldText(b->uri, kAttrField); }

// Unchecked-for-abuse lookups: the record when the handle names a live one of that
// type, else null. Links inside trees go through these too, so a link to a freed
// record ends a walk instead of reaching freed memory.
template <class T>
inline T *rec(uint64_t handle)
{
    return static_cast<T *>(Sgm::Allocater::instance().lookup(handle, T::tag()));
}
inline XmlNode *node(uint64_t handle) { return rec<XmlNode>(handle); }
inline XmlElement *elementLike(uint64_t handle) { return rec<XmlElement>(handle); }
inline Attr *attr(uint64_t handle) { return rec<Attr>(handle); }
inline XmlNamespaceBinding *binding(uint64_t handle) { return rec<XmlNamespaceBinding>(handle); }
inline uint64_t handleValue(const void *opaque) { return reinterpret_cast<uintptr_t>(opaque); }

// ---- string table -------------------------------------------------------------------

struct XmlString {
    XmlString *next;
    uint32_t refs;
    uint32_t length;
    uint32_t hash;
    // the text and its terminating zero follow at kTextOffset
};
constexpr size_t kTextOffset = 20;
constexpr uint32_t kSmallString = 52;        // entries shorter than this come from blocks
constexpr uint32_t kFirstBuckets = 128;
inline char *stringText(XmlString *e) { return reinterpret_cast<char *>(e) + kTextOffset; }
inline XmlString *stringEntry(const char *text)
{
    return reinterpret_cast<XmlString *>(const_cast<char *>(text) - kTextOffset);
}

uint32_t stringHash(const char *text, size_t length);

}  // namespace XmlObj

// Memory of a context's scope: its own pool, category "node".
struct _XmlBasicAllocater final : Sgm::Allocater::BasicAllocater {
    explicit _XmlBasicAllocater(int pool) : poolId(pool) {}
    void *allocMemory(size_t size) override;
    void freeMemory(void *memory) override;
    int poolId;
};

struct _XmlContext {
    explicit _XmlContext(int pool) : scope(&allocater), allocater(pool), poolId(pool) {}

    Sgm::Allocater::Scope scope;
    _XmlBasicAllocater allocater;
    XmlObj::XmlString **buckets = nullptr;
    XmlObj::XmlString *smallFree = nullptr;
    uint32_t retiredHead = 0;
    uint32_t retiredTail = 0;
    int32_t poolId;
    uint32_t bucketCount = 0;
    uint32_t stringCount = 0;
    uint32_t refs = 1;
    uint32_t smallBlock = 100;
    // Entries of the string table found or made lately, by a key of length and first
    // and last byte: a name met again (an element name, a repeated value) is found
    // without hashing. Entries leave it when they leave the table.
    static constexpr size_t kRecent = 16;
    XmlObj::XmlString *recent[kRecent] = {};
};

// Interning in the context's string table: the shared copy of the text (null for a
// null text, or when no memory could be had; check the text).
const char *_GetXmlStringReference(_XmlContext *context, const char *text);
const char *_GetXmlStringReferenceNBytes(_XmlContext *context, const char *text, size_t length);
// Releases one reference of an interned text (its address as returned above).
void _DeleteXmlStringReference(_XmlContext *context, const char *text);

namespace XmlObj {

// Stores text (length bytes, or none when null) into a field of size bytes, inline
// when it fits and interned in the context otherwise. The field's previous content
// is released afterwards, so text may point into it. False when no memory could be
// had; the field is then unchanged.
bool setField(_XmlContext *context, char *field, size_t size, const char *text, size_t length);
inline bool setField(_XmlContext *context, char *field, size_t size, const char *text)
{
    return setField(context, field, size, text, text ? std::strlen(text) : 0);
}
// Copies n bytes, n below 16, without a call: two overlapping moves of the largest
// width that fits, reading and writing only the n bytes.
inline void copyShort(char *to, const char *from, size_t n)
{
    if (n >= 8) {
        uint64_t a, b;
        std::memcpy(&a, from, 8);
        std::memcpy(&b, from + n - 8, 8);
        std::memcpy(to, &a, 8);
        std::memcpy(to + n - 8, &b, 8);
    } else if (n >= 4) {
        uint32_t a, b;
        std::memcpy(&a, from, 4);
        std::memcpy(&b, from + n - 4, 4);
        std::memcpy(to, &a, 4);
        std::memcpy(to + n - 4, &b, 4);
    } else if (n > 0) {
        to[0] = from[0];
        to[n / 2] = from[n / 2];
        to[n - 1] = from[n - 1];
    }
}

// The same for a field of a new record (all zero bytes) and a text of length bytes
// of which none is zero: nothing to release, nothing to measure.
inline bool storeNewField(_XmlContext *context, char *field, size_t size, const char *text, size_t length)
{
    if (length < size) {
        copyShort(field, text, length);
        if (length < size - 1)
            field[size - 1] = static_cast<char>(0xFF);
        return true;
    }
    const char *shared = _GetXmlStringReferenceNBytes(context, text, length);
    if (!shared)
        return false;
    std::memcpy(field, &shared, sizeof shared);
    return true;
}
// Whether a field of size bytes holds the text name of length bytes (none of them
// zero), without measuring either: an inline text is terminated right after its
// length, an interned one knows its length.
// Whether the first and the last sizeof(W) of n bytes (n at least sizeof(W)) match.
template <typename W>
inline bool sameEnds(const char *a, const char *b, size_t n)
{
    W a1, a2, b1, b2;
    std::memcpy(&a1, a, sizeof a1);
    std::memcpy(&a2, a + n - sizeof a2, sizeof a2);
    std::memcpy(&b1, b, sizeof b1);
    std::memcpy(&b2, b + n - sizeof b2, sizeof b2);
    return ((a1 ^ b1) | (a2 ^ b2)) == 0;
}
inline bool sameShort(const char *a, const char *b, size_t n)  // n below 16
{
    if (n >= 8)
        return sameEnds<uint64_t>(a, b, n);
    if (n >= 4)
        return sameEnds<uint32_t>(a, b, n);
    return n == 0 || (a[0] == b[0] && a[n / 2] == b[n / 2] && a[n - 1] == b[n - 1]);
}
inline bool fieldHolds(const char *field, size_t size, const char *name, size_t length)
{
    if (fieldIsInline(field, size))
        return length < size && field[length] == '\0' && sameShort(field, name, length);
    const char *p;
    std::memcpy(&p, field, sizeof p);
    return p && stringEntry(p)->length == length && std::memcmp(p, name, length) == 0;
}
// Releases the interned text of a field and leaves it empty (no text).
void clearField(_XmlContext *context, char *field, size_t size);
// Takes a further reference of a field's text into another field of the same size,
// in the same context or in another.
bool copyField(_XmlContext *to, char *field, const _XmlContext *from, const char *source, size_t size);

// ---- contexts, checks, trace ----------------------------------------------------------

// The context whose scope owns a handle, null when the handle is not live.
_XmlContext *contextOf(uint64_t handle);
_XmlContext *contextOfScope(const Sgm::Allocater::Scope *scope);

// Handle check of a public operation for type T: the record, or null when the handle
// is 0 or invalid. With a context given, a handle of another context is reported and,
// in strict mode, refused; owner (when given) receives the context that owns the
// record, which is where everything attached to it must be allocated.
void *checkHandleSlow(uint64_t handle, void *record, Sgm::Allocater::Scope *scope, const _XmlContext *context,
                      _XmlContext **owner);
// Inline in every public operation: most of them do little else.
template <class T>
[[gnu::always_inline]] inline T *check(const void *opaque, const _XmlContext *context = nullptr,
                                       _XmlContext **owner = nullptr)
{
    uint64_t h = handleValue(opaque);
    if (h == 0)
        return nullptr;
    Sgm::Allocater::Scope *scope = nullptr;
    void *r = Sgm::Allocater::instance().lookup(h, T::tag(), &scope);
    if (r && (context ? scope == &context->scope : !owner)) {
        if (owner)
            *owner = const_cast<_XmlContext *>(context);
        return static_cast<T *>(r);
    }
    return static_cast<T *>(checkHandleSlow(h, r, scope, context, owner));
}
bool strictApi();
// Abuse reports of the move and namespace operations.
void reportDifferentContexts(uint32_t target, uint32_t first, const _XmlContext *targetContext,
                             const _XmlContext *firstContext);
void reportNamespaceContexts(uint32_t node, uint32_t binding, const _XmlContext *nodeContext,
                             const _XmlContext *bindingContext);

// The tracer set with xmlSetLogTracer (null when none), asked before every node made
// or freed: inline.
extern XmlLogTracer gTracer;
// Trace of an event when a tracer is set: what is "Node", "Namespace" or "Object".
inline bool tracing()
{
    return gTracer != nullptr;
}
// The tracer set with xmlSetLogTracer, null when none; for traces of other forms.
XmlLogTracer logTracer();
void trace(const char *event, const char *what, uint32_t handle, const _XmlContext *context);
void traceRaw(const char *format, uint32_t id, int poolId);

// ---- records in a context ----------------------------------------------------------------

// A new node record of that kind (link fields cleared, no text): its handle or 0.
uint32_t allocNode(_XmlContext *context, uint8_t kind, XmlNode **record = nullptr);
// A new record of type T, all zero bytes: its handle, or 0 when no memory.
template <class T>
inline uint32_t newRecord(_XmlContext *context, T **record)
{
    void *memory;
    uint32_t h = context->scope.allocSlot(sizeof(T), T::tag(), &memory);
    if (h != 0) {
        std::memset(memory, 0, sizeof(T));
        *record = static_cast<T *>(memory);
    }
    return h;
}
// A new attribute record with name and value (value may be null), not linked
// anywhere: its handle or 0. The match engine keeps its search attributes so.
uint32_t newAttr(_XmlContext *context, const char *name, const char *value);
// The same with the name's length known (strlen of name), and also the value's length
// and, for a value to be interned, its hash (see internHint).
uint32_t newAttr(_XmlContext *context, const char *name, size_t nameLength, const char *value);
uint32_t newAttr(_XmlContext *context, const char *name, size_t nameLength, const char *value, size_t valueLength,
                 uint32_t valueHash);
// A text about to be interned: its hash, the bucket it goes to asked for ahead (texts
// met once, as most long attribute values are, meet a bucket not in the cache), and
// the interning itself with that hash.
uint32_t internHint(_XmlContext *context, const char *text, size_t length);
const char *internHashed(_XmlContext *context, const char *text, size_t length, uint32_t hash);
// Releases an attribute's strings and namespace reference and frees its record.
void freeAttr(_XmlContext *context, uint32_t handle);
// Releases one reference of a namespace binding; frees it at the last.
void releaseBinding(uint32_t handle);
// Frees a slot of a context (strings must have been released).
void freeSlot(_XmlContext *context, uint32_t handle);
// Deletes node and everything below it; freeing goes through context (nodes of
// another context are traced as an error and kept). The node is not unlinked from
// its siblings or parent.
void deleteTree(_XmlContext *context, uint32_t handle);
// Unlinks a node from its siblings and parent, then deletes it with deleteTree.
void removeNode(_XmlContext *context, uint32_t handle);

// ---- building blocks of the tree operations ---------------------------------------------

// A new node of that kind in owner with its text (length bytes; none when null),
// appended as last child of parent when one is given (parent must be element-like),
// in namespace ns (elements only, 0 for none): its handle or 0. Traced with event.
uint32_t newNodeIn(_XmlContext *owner, uint8_t kind, const char *text, size_t length, uint32_t parent, uint32_t ns,
                   const char *event);
// The same with the parent's record at hand (null: no parent).
uint32_t newNodeIn(_XmlContext *owner, uint8_t kind, const char *text, size_t length, XmlElement *parentRecord,
                   uint32_t parent, uint32_t ns, const char *event);
// Sets (or appends) an attribute of element e in owner; ns 0 for none. 0 or -1.
int setAttributeIn(_XmlContext *owner, XmlElement *e, uint32_t ns, const char *name, const char *value);
// Declares prefix (null: default namespace) with uri on the element: the binding, or 0
// when the declaration is refused or no memory could be had.
uint32_t declareNamespace(_XmlContext *owner, uint32_t element, const char *prefix, const char *uri);
// The nearest binding with that URI declared on node or an ancestor (a null URI finds
// a binding without URI); 0 when none.
uint32_t findNamespace(uint32_t node, const char *uri);
// True when a URI of a binding (may be null) equals uri (may be null).
bool sameUri(const char *a, const char *b);

// Pre-order walk of root and everything below it (not root's siblings); visit(handle,
// record) returns true to stop there. The handle it stopped at, or 0.
template <class Visit>
uint32_t walkSubtree(uint32_t root, Visit &&visit)
{
    uint32_t cur = root;
    XmlNode *n = node(cur);
    while (n) {
        if (visit(cur, n))
            return cur;
        if (isElementLike(n->kind)) {
            uint32_t child = static_cast<XmlElement *>(n)->fchild;
            if (XmlNode *c = node(child)) {
                cur = child;
                n = c;
                continue;
            }
        }
        for (;;) {
            if (cur == root)
                return 0;
            if (XmlNode *s = node(n->rsib)) {
                cur = n->rsib;
                n = s;
                break;
            }
            cur = n->parent;
            n = node(cur);
            if (!n)
                return 0;
        }
    }
    return 0;
}

// A checked range first..last of one sibling list (see xmlobj.h).
struct Range {
    uint32_t first;
    uint32_t last;
    uint32_t parent;
};
// Resolves and checks a range (handles against context when one is given). False
// when both ends are 0, a handle is invalid, or last does not follow first.
bool resolveRange(const _XmlNode *first, const _XmlNode *last, const _XmlContext *context, Range &range);
// Takes a range out of its sibling list (its nodes keep their parent link).
void detach(const Range &range);
// Appends node n (handle) as the last child of parent.
void appendChild(XmlElement *parent, uint32_t parentHandle, XmlNode *n, uint32_t handle);

// ---- match expressions ------------------------------------------------------------------

// The most entries of one result tree of xmlFindMatch (1 048 576). Every way a walk
// reaches a node is an entry, so a chain of searches over a deep tree can name more
// of them than any memory holds; such a search fails instead. A setting, so that
// tests need not build a million entries to see the limit.
extern int matchResultLimit;

}  // namespace XmlObj
