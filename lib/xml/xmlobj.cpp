// Contexts of the XML object library and the memory model under them: each context
// has its own pool, a scope of slots for its records and a string table for long
// names and texts; every public operation checks its handles here first.
#include "xmlobj_int.h"

#include <cstdarg>
#include <new>
#include <unordered_map>
#include <vector>

using namespace XmlObj;
using Sgm::Allocater;

namespace {

// Block size of a context's own pool: a few segments of element records.
constexpr long kContextPoolBlock = 32768;

// The position of a name is its category number, because xmlColorStrings uses the category as the
// index; a name put in the middle would shift the ones after it.
constexpr const char *kColorNames[] = {
    "general",        "node",           "attribute node",    "string",           "context",
    "attribute name", "attribute value", "namespace binding", "namespace prefix", "namespace URI",
};
constexpr int kColorCount = static_cast<int>(sizeof kColorNames / sizeof kColorNames[0]);

XmlAbuseReport sAbuseReport = nullptr;
// When set, checkHandleSlow refuses a record of another context; otherwise it reports the record
// and still returns it.
bool sStrict = false;

// sScopeToXmlContextPointer: which context a scope belongs to.
struct ScopeMap {
    Sgm::Mutex mutex;
    std::unordered_map<const Allocater::Scope *, _XmlContext *> map;
};
// The map is allocated once and never deleted, so a context that is destroyed while the process
// exits can still lock it and take itself out.
ScopeMap &sScopeToXmlContextPointer()
{
    static auto *m = new ScopeMap;
    return *m;
}

// The record types get their tags in the order of the registry's table.
const bool sTypesRegistered = [] {
    XmlNode::tag();
    XmlElement::tag();
    XmlData::tag();
    XmlPi::tag();
    XmlDtd::tag();
    XmlCData::tag();
    XmlNamespaceBinding::tag();
    Attr::tag();
    return true;
}();

uint32_t nodeId(uint32_t handle)
{
    return xmlNodeIdOfHandle(handle);
}

void report(int count, const XmlAbuseItem *items)
{
    if (sAbuseReport)
        sAbuseReport(2, "Error is ignored", count, items);
}

XmlAbuseItem textItem(const char *text)
{
    return {XmlAbuseText, text, 0, nullptr};
}
XmlAbuseItem handleItem(uint64_t handle)
{
    return {XmlAbuseHandle, nullptr, static_cast<uint32_t>(handle), nullptr};
}
XmlAbuseItem contextItem(const _XmlContext *context)
{
    return {XmlAbuseContext, nullptr, 0, context};
}

void reportInvalid(uint64_t handle)
{
    if (!sAbuseReport)
        return;
    XmlAbuseItem items[] = {textItem("XML object "), handleItem(handle), textItem(" is invalid")};
    report(3, items);
}

void reportForeign(uint64_t handle, const _XmlContext *owner)
{
    if (!sAbuseReport)
        return;
    XmlAbuseItem items[] = {textItem("XML object "), handleItem(handle),
                            textItem(" is created on a different context "), contextItem(owner)};
    report(4, items);
}

}  // namespace

// ---- memory of a context ------------------------------------------------------------

void *_XmlBasicAllocater::allocMemory(size_t size)
{
    // The block belongs to the context's own pool, so whatever is not given back through
    // freeMemory goes when destroyContext frees that pool.
    return mal_allocater_c(XmlColorNode, static_cast<long>(size), MAL_SRC, MAL_BY_ID | MAL_FREEABLE, poolId);
}

void _XmlBasicAllocater::freeMemory(void *memory)
{
    mal_free_loc(memory, MAL_SRC);
}

// ---- string table -----------------------------------------------------------------------

namespace XmlObj {

XmlLogTracer gTracer = nullptr;

// The result is the same as that of the plain byte loop, modulo 2^32: "ab" gives 97 * 33 + 98 =
// 3299, and an empty text gives 0. Chains are sorted by this value, so internHashed must be given
// a hash made here.
uint32_t stringHash(const char *text, size_t length)
{
    // h = h * 33 + byte, eight bytes a step: the products do not wait for each other.
    constexpr uint32_t k1 = 33, k2 = k1 * k1, k3 = k2 * k1, k4 = k2 * k2, k5 = k4 * k1, k6 = k4 * k2,
                       k7 = k4 * k3, k8 = k4 * k4;
    const auto *p = reinterpret_cast<const unsigned char *>(text);
    uint32_t h = 0;
    size_t i = 0;
    // The first byte of a step gets k7 because seven more multiplications by 33 would follow it in
    // the byte loop; the old h gets k8 for all eight.
    for (; i + 8 <= length; i += 8)
        h = h * k8 + p[i] * k7 + p[i + 1] * k6 + p[i + 2] * k5 + p[i + 3] * k4 + p[i + 4] * k3 + p[i + 5] * k2 +
            p[i + 6] * k1 + p[i + 7];
    for (; i < length; ++i)
        h = h * k1 + p[i];
    return h;
}

}  // namespace XmlObj

namespace {

// Room for a text of up to kSmallString - 1 bytes and its terminator.
constexpr size_t kSmallEntrySize = kTextOffset + kSmallString;

// Doubles the bucket array (128 the first time), keeping every chain in order.
bool growStringTable(_XmlContext *c)
{
    uint32_t old = c->bucketCount;
    // The count has to stay a power of two, since buckets are picked with hash & (count - 1).
    uint32_t n = old ? old * 2 : kFirstBuckets;
    auto **buckets = static_cast<XmlString **>(mal_allocater_c(
        XmlColorString, static_cast<long>(n * sizeof(XmlString *)), MAL_SRC, MAL_BY_ID | MAL_FREEABLE | MAL_ZERO,
        c->poolId));
    // The old table has not been touched yet, so the context stays usable when this fails.
    if (!buckets)
        return false;
    for (uint32_t b = 0; b < old; ++b) {
        // The entries lie anywhere in the pool: ask for the ones of a later chain early.
        if (b + 8 < old && c->buckets[b + 8])
            __builtin_prefetch(c->buckets[b + 8]);
        // Entries of old bucket b go to new buckets b and b + old only.
        XmlString **tails[2] = {&buckets[b], &buckets[b + old]};
        // Entries are appended at the tails in the order they are met, which keeps both new chains
        // sorted as internHashed expects. next is saved first because e->next is cleared to end
        // the new chain.
        for (XmlString *e = c->buckets[b]; e;) {
            XmlString *next = e->next;
            e->next = nullptr;
            // When 128 buckets grow to 256, an entry of bucket 5 with hash 5 stays in bucket 5,
            // and one with hash 133 goes to bucket 133. tail is a reference into tails, so moving
            // it on below updates the array.
            XmlString **&tail = tails[(e->hash & (n - 1)) == b ? 0 : 1];
            *tail = e;
            tail = &e->next;
            e = next;
        }
    }
    if (c->buckets)
        mal_free_loc(c->buckets, MAL_SRC);
    c->buckets = buckets;
    c->bucketCount = n;
    return true;
}

// Hands out an entry whose fields are not set; the caller fills in all of them. Short texts take
// fixed-size entries from the smallFree list, longer ones get an allocation of their own.
// _DeleteXmlStringReference repeats the same length test to know where an entry came from, so the
// two must agree.
XmlString *newStringEntry(_XmlContext *c, uint32_t length)
{
    if (length < kSmallString) {
        if (!c->smallFree) {
            uint32_t count = c->smallBlock;
            // The block is not MAL_FREEABLE: its entries go back to smallFree one by one, and the
            // memory itself goes with the pool.
            auto *block = static_cast<char *>(
                mal_allocater_c(XmlColorString, static_cast<long>(count * kSmallEntrySize), MAL_SRC, MAL_BY_ID, c->poolId));
            if (!block)
                return nullptr;
            // Counting down leaves the entry with the lowest address at the head of the list, so
            // entries are first handed out in address order.
            for (uint32_t i = count; i-- > 0;) {
                auto *e = reinterpret_cast<XmlString *>(block + i * kSmallEntrySize);
                e->next = c->smallFree;
                c->smallFree = e;
            }
            // Only the first block has the size the context started with; later ones hold 1000
            // entries.
            c->smallBlock = 1000;
        }
        XmlString *e = c->smallFree;
        c->smallFree = e->next;
        return e;
    }
    return static_cast<XmlString *>(mal_allocater_c(XmlColorString, static_cast<long>(kTextOffset + length + 1),
                                                    MAL_SRC, MAL_BY_ID | MAL_FREEABLE, c->poolId));
}

}  // namespace

namespace {

// Needs a length of at least 1, because it reads the last byte; callers test for that. For "id"
// the value before the modulo is 2 ^ 105 ^ (100 << 1) = 163.
size_t recentKey(const char *text, size_t length)
{
    return (length ^ static_cast<unsigned char>(text[0]) ^ (static_cast<unsigned char>(text[length - 1]) << 1)) %
           _XmlContext::kRecent;
}

}  // namespace

// Returns the one shared copy of the text in this context and adds a reference, which the caller
// gives back with _DeleteXmlStringReference. A text used recently is found without hashing;
// otherwise internHashed searches the table. Null means a null argument, a text that is too long
// or no memory.
const char *_GetXmlStringReferenceNBytes(_XmlContext *c, const char *text, size_t length)
{
    if (!text || !c || length > 0x7FFFFFFF)
        return nullptr;
    if (length > 0) {
        // The slot is only a hint, since texts with the same key overwrite each other there; the
        // length and the bytes decide.
        XmlString *e = c->recent[recentKey(text, length)];
        if (e && e->length == length && std::memcmp(stringText(e), text, length) == 0) {
            ++e->refs;
            return stringText(e);
        }
    }
    return internHashed(c, text, length, stringHash(text, length));
}

namespace XmlObj {

// Lets a caller start loading the bucket before it needs it, and pass the hash on to internHashed
// later. The hash stays valid if the table grows in between, because internHashed applies the mask
// again.
uint32_t internHint(_XmlContext *c, const char *text, size_t length)
{
    uint32_t hash = stringHash(text, length);
    if (c->buckets)
        __builtin_prefetch(&c->buckets[hash & (c->bucketCount - 1)]);
    return hash;
}

// hash must be stringHash of the same bytes; with another value, a text already in the table would
// be missed and stored twice. Chains are sorted by hash, then length, then bytes, so the search
// can stop at the first greater entry, and link is then the place to insert.
const char *internHashed(_XmlContext *c, const char *text, size_t length, uint32_t hash)
{
    if (length > 0x7FFFFFFF)
        return nullptr;
    uint32_t len = static_cast<uint32_t>(length);
    // A second pass is needed after growth, because link pointed into the old bucket array. Two
    // passes are enough: doubling the buckets leaves room for the new entry.
    for (;;) {
        if (c->buckets) {
            XmlString **link = &c->buckets[hash & (c->bucketCount - 1)];
            for (; *link; link = &(*link)->next) {
                XmlString *e = *link;
                // In a chain with hashes 3 and 9, a search for 7 passes 3 and stops at 9, and the
                // new entry goes between them.
                if (e->hash != hash) {
                    if (e->hash < hash)
                        continue;
                    break;
                }
                if (e->length != len) {
                    if (e->length < len)
                        continue;
                    break;
                }
                int cmp = std::memcmp(stringText(e), text, len);
                if (cmp < 0)
                    continue;
                if (cmp > 0)
                    break;
                ++e->refs;
                if (len > 0)
                    c->recent[recentKey(text, len)] = e;
                return stringText(e);
            }
            // The table holds at most one entry per bucket on average: with 128 buckets, the 129th
            // distinct text makes it grow to 256.
            if (c->stringCount < c->bucketCount) {
                XmlString *e = newStringEntry(c, len);
                // Nothing is linked or counted yet, so a failure leaves the table as it was.
                if (!e)
                    return nullptr;
                e->refs = 1;
                e->length = len;
                e->hash = hash;
                std::memcpy(stringText(e), text, len);
                stringText(e)[len] = '\0';
                e->next = *link;
                *link = e;
                ++c->stringCount;
                if (len > 0)
                    c->recent[recentKey(text, len)] = e;
                return stringText(e);
            }
        }
        if (!growStringTable(c))
            return nullptr;
    }
}

}  // namespace XmlObj

const char *_GetXmlStringReference(_XmlContext *c, const char *text)
{
    return text ? _GetXmlStringReferenceNBytes(c, text, std::strlen(text)) : nullptr;
}

// text must be a pointer that the string table returned, not an equal text from elsewhere: the
// entry is reached from the address itself, without a search. With other references left only the
// count drops; the last one takes the entry out of its chain.
void _DeleteXmlStringReference(_XmlContext *c, const char *text)
{
    if (!text || !c || !c->buckets)
        return;
    XmlString *e = stringEntry(text);
    if (e->refs >= 2) {
        --e->refs;
        return;
    }
    // Chains are linked one way, so the link that leads to the entry has to be found from the
    // bucket. If the entry is not in this context's chain, nothing is changed.
    for (XmlString **link = &c->buckets[e->hash & (c->bucketCount - 1)]; *link; link = &(*link)->next) {
        if (*link != e)
            continue;
        *link = e->next;
        // Has to come before the entry is reused or freed: a stale slot would let
        // _GetXmlStringReferenceNBytes match dead memory, and the key is made from the entry's own
        // text.
        if (e->length > 0 && c->recent[recentKey(stringText(e), e->length)] == e)
            c->recent[recentKey(stringText(e), e->length)] = nullptr;
        if (e->length < kSmallString) {
            e->next = c->smallFree;
            c->smallFree = e;
        } else {
            mal_free_loc(e, MAL_SRC);
        }
        --c->stringCount;
        return;
    }
}

namespace XmlObj {

// Stores a text in the field itself when it is shorter than size, else as a pointer to a shared
// string. With a size of 16, "abc" is inline with 0xFF in the last byte, 15 bytes are inline with
// the terminator there, and 16 bytes go to the string table. An empty text gets the 0xFF mark too,
// which tells it from a null text, whose field is all zero.
bool setField(_XmlContext *context, char *field, size_t size, const char *text, size_t length)
{
    // size must not be more than kAttrField, the room in this local copy.
    char fresh[kAttrField] = {};
    if (text) {
        // length is an upper bound: a zero byte before it ends the text.
        length = strnlen(text, length);
        if (length < size) {
            std::memcpy(fresh, text, length);
            if (length < size - 1)
                fresh[size - 1] = static_cast<char>(0xFF);
        } else {
            const char *shared = _GetXmlStringReferenceNBytes(context, text, length);
            if (!shared)
                return false;
            std::memcpy(fresh, &shared, sizeof shared);
        }
    }
    // The old value goes only after the new one is complete, so a failure above keeps the field
    // unchanged, and text may point into the old value.
    clearField(context, field, size);
    std::memcpy(field, fresh, size);
    return true;
}

void clearField(_XmlContext *context, char *field, size_t size)
{
    // An all-zero field holds no reference, so clearing a field twice does no harm.
    if (!fieldIsInline(field, size)) {
        const char *p;
        std::memcpy(&p, field, sizeof p);
        if (p)
            _DeleteXmlStringReference(context, p);
    }
    std::memset(field, 0, size);
}

// The old content of field is overwritten without being released, so field must not hold a
// reference. On failure field is left untouched.
bool copyField(_XmlContext *to, char *field, const _XmlContext *from, const char *source, size_t size)
{
    if (fieldIsInline(source, size)) {
        std::memcpy(field, source, size);
        return true;
    }
    const char *p;
    std::memcpy(&p, source, sizeof p);
    // Within one context another reference is enough. Across contexts the text must be interned
    // again in the target, because the source's string goes with the source's pool.
    if (p && to == from) {
        ++stringEntry(p)->refs;
    } else if (p) {
        p = _GetXmlStringReferenceNBytes(to, p, stringEntry(p)->length);
        if (!p)
            return false;
    }
    // The bytes behind the pointer are zeroed, as setField leaves them, so no old inline mark
    // remains.
    std::memset(field, 0, size);
    std::memcpy(field, &p, sizeof p);
    return true;
}

// ---- checks, reports, trace -------------------------------------------------------------

_XmlContext *contextOfScope(const Allocater::Scope *scope)
{
    // The map is read under its mutex, but the lock ends on return: the context found is good only
    // as long as someone keeps it from being deleted.
    if (!scope)
        return nullptr;
    ScopeMap &m = sScopeToXmlContextPointer();
    Sgm::Lock lock(m.mutex);
    auto it = m.map.find(scope);
    return it == m.map.end() ? nullptr : it->second;
}

_XmlContext *contextOf(uint64_t handle)
{
    const Allocater::Segment *s = Allocater::instance().segmentOf(handle);
    return s ? contextOfScope(s->scope) : nullptr;
}

// Decides what happens to a handle by three cases. Without a record it is reported as invalid and
// refused. A record of another context is reported, then refused in strict mode, or else returned
// with its real context in *owner. If no context is given, the owner is looked up by scope, but
// only when the caller asks for it.
void *checkHandleSlow(uint64_t handle, void *record, Allocater::Scope *scope, const _XmlContext *context,
                      _XmlContext **owner)
{
    if (!record) {
        reportInvalid(handle);
        return nullptr;
    }
    if (context && scope != &context->scope) {
        _XmlContext *o = contextOfScope(scope);
        reportForeign(handle, o);
        // A scope that belongs to no registered context is refused even when strict mode is off.
        if (sStrict || !o)
            return nullptr;
        if (owner)
            *owner = o;
    } else if (owner) {
        *owner = context ? const_cast<_XmlContext *>(context) : contextOfScope(scope);
        if (!*owner)
            return nullptr;
    }
    return record;
}

bool strictApi()
{
    return sStrict;
}

void reportDifferentContexts(uint32_t target, uint32_t first, const _XmlContext *targetContext,
                             const _XmlContext *firstContext)
{
    if (!sAbuseReport)
        return;
    XmlAbuseItem items[] = {textItem("XML objects "),
                            handleItem(target),
                            textItem(" and "),
                            handleItem(first),
                            textItem(" are created on different contexts "),
                            contextItem(targetContext),
                            textItem(" and "),
                            contextItem(firstContext)};
    report(8, items);
}

void reportNamespaceContexts(uint32_t node, uint32_t binding, const _XmlContext *nodeContext,
                             const _XmlContext *bindingContext)
{
    if (!sAbuseReport)
        return;
    XmlAbuseItem items[] = {textItem("XML object "),
                            handleItem(node),
                            textItem(" and XML namespace "),
                            handleItem(binding),
                            textItem(" are created on different contexts "),
                            contextItem(nodeContext),
                            textItem(" and "),
                            contextItem(bindingContext)};
    report(8, items);
}

XmlLogTracer logTracer()
{
    return gTracer;
}

void trace(const char *event, const char *what, uint32_t handle, const _XmlContext *context)
{
    if (gTracer)
        gTracer(0, "%s: %s %08x, Context %d\n", event, what, nodeId(handle), context ? context->poolId : -1);
}

void traceRaw(const char *format, uint32_t id, int poolId)
{
    if (gTracer)
        gTracer(0, format, id, poolId);
}

// ---- records ------------------------------------------------------------------------------

uint32_t allocNode(_XmlContext *context, uint8_t kind, XmlNode **out)
{
    // Each accepted kind sets the tag, and the default case returns before the tag is used.
    uint16_t tag;
    size_t size = sizeof(XmlNode);
    switch (kind) {
    case KindElement: tag = XmlElement::tag(); size = sizeof(XmlElement); break;
    case KindDtd: tag = XmlDtd::tag(); size = sizeof(XmlDtd); break;
    case KindData: tag = XmlData::tag(); break;
    case KindCData: tag = XmlCData::tag(); break;
    case KindPi: tag = XmlPi::tag(); break;
    default: return 0;
    }
    void *record;
    uint32_t h = context->scope.allocSlot(size, tag, &record);
    if (h == 0)
        return 0;
    auto *n = static_cast<XmlNode *>(record);
    // Zeros give the record its empty state: links are handle 0, which means none, and the text
    // field holds no reference.
    std::memset(record, 0, size);
    n->kind = kind;
    if (out)
        *out = n;
    return h;
}

// valueHash is used only for a value of kAttrField bytes or more, which goes to the string table;
// for a shorter one it can be 0. The new attribute is not linked to an element yet.
uint32_t newAttr(_XmlContext *context, const char *name, size_t nameLength, const char *value, size_t valueLength,
                 uint32_t valueHash)
{
    Attr *a;
    uint32_t h = newRecord(context, &a);
    if (h == 0)
        return 0;
    // A new record's fields are empty: a null name or value leaves them so.
    bool stored = !name || storeNewField(context, a->name, kAttrField, name, nameLength);
    if (stored && value) {
        if (valueLength < kAttrField) {
            storeNewField(context, a->value, kAttrField, value, valueLength);
        } else {
            const char *shared = internHashed(context, value, valueLength, valueHash);
            // If interning failed this copies a null pointer, which leaves the field empty, so
            // that freeAttr below has no reference to release for it.
            std::memcpy(a->value, &shared, sizeof shared);
            stored = shared != nullptr;
        }
    }
    if (!stored) {
        freeAttr(context, h);
        return 0;
    }
    return h;
}

uint32_t newAttr(_XmlContext *context, const char *name, size_t nameLength, const char *value)
{
    size_t valueLength = value ? std::strlen(value) : 0;
    // Short values are stored inline, so the cost of hashing is paid only for those that will be
    // interned.
    uint32_t hash = value && valueLength >= kAttrField ? stringHash(value, valueLength) : 0;
    return newAttr(context, name, nameLength, value, valueLength, hash);
}

uint32_t newAttr(_XmlContext *context, const char *name, const char *value)
{
    return newAttr(context, name, name ? std::strlen(name) : 0, value);
}

void freeSlot(_XmlContext *context, uint32_t handle)
{
    context->scope.freeSlot(handle);
}

// Gives back the binding and both strings before the slot. It does not take the attribute off its
// element's list, so the caller must save next first, as freeNode does.
void freeAttr(_XmlContext *context, uint32_t handle)
{
    Attr *a = attr(handle);
    if (!a)
        return;
    releaseBinding(a->ns);
    a->ns = 0;
    clearField(context, a->name, kAttrField);
    clearField(context, a->value, kAttrField);
    freeSlot(context, handle);
}

// Drops one reference and frees the record with the last one. The scope comes from the lookup, so
// callers need not know the binding's context. A handle without a binding, such as the 0 of an
// attribute that has no namespace, is ignored.
void releaseBinding(uint32_t handle)
{
    Allocater::Scope *scope = nullptr;
    auto *b = static_cast<XmlNamespaceBinding *>(
        Allocater::instance().lookup(handle, XmlNamespaceBinding::tag(), &scope));
    if (!b)
        return;
    if (b->refs > 1) {
        --b->refs;
        return;
    }
    if (tracing())
        trace("DeleteNamespace", "Namespace", handle, contextOfScope(scope));
    // Long prefixes and URIs live in the pool until the context goes.
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    scope->freeSlot(handle);
}

namespace {

// Frees one node's own record and what it references (not its children).
void freeNode(_XmlContext *context, uint32_t handle, XmlNode *n)
{
    // Attributes are released for all element-like kinds, but a namespace and declarations only
    // for KindElement.
    if (isElementLike(n->kind)) {
        auto *e = static_cast<XmlElement *>(n);
        for (uint32_t a = e->fattr; a;) {
            Attr *ar = attr(a);
            if (!ar)
                break;
            // Read now, because freeAttr gives the slot back.
            uint32_t next = ar->next;
            freeAttr(context, a);
            a = next;
        }
        e->fattr = 0;
        if (n->kind == KindElement) {
            releaseBinding(e->ns);
            // The list gives back one reference per declaration, so a binding that other elements
            // or attributes still use outlives this element.
            for (uint32_t b = e->fnsdecl; b;) {
                XmlNamespaceBinding *br = binding(b);
                if (!br)
                    break;
                uint32_t next = br->nextDecl;
                releaseBinding(b);
                b = next;
            }
        }
    }
    clearField(context, n->text, kNodeField);
    freeSlot(context, handle);
    if (tracing())
        trace("DeleteList", "Node", handle, context);
}

bool ownedBy(const _XmlContext *context, uint32_t handle)
{
    const Allocater::Segment *s = Allocater::instance().segmentOf(handle);
    return s && s->scope == &context->scope;
}

// A node of another context met while deleting: traced, kept, cut loose.
void keepForeign(uint32_t handle, XmlNode *n)
{
    if (tracing()) {
        _XmlContext *owner = contextOf(handle);
        traceRaw("*** error ***, Node %8x was created on a different context %d\n", nodeId(handle),
                 owner ? owner->poolId : -1);
    }
    // The links would otherwise name nodes that are about to be freed; the node itself stays with
    // its own context.
    n->parent = n->lsib = n->rsib = 0;
}

}  // namespace

// Frees root and everything below it that belongs to this context. It does not unlink root from
// its parent and siblings, so a caller whose root is still in a tree must detach it first, as
// removeNode does.
void deleteTree(_XmlContext *context, uint32_t root)
{
    XmlNode *rootNode = node(root);
    if (!rootNode)
        return;
    if (!ownedBy(context, root)) {
        keepForeign(root, rootNode);
        return;
    }
    // Post-order without recursion: children are taken off their parent's list one
    // by one, and path holds the element-like ancestors below root.
    std::vector<uint32_t> path;
    // For a root A with the children B and D, where B has the child C, the order is C, B, D, A:
    // the walk goes down to C, frees it, returns to B through path, and so on.
    uint32_t cur = root;
    for (;;) {
        XmlNode *n = node(cur);
        if (isElementLike(n->kind)) {
            auto *e = static_cast<XmlElement *>(n);
            uint32_t next = 0;
            while (e->fchild && !next) {
                uint32_t child = e->fchild;
                XmlNode *c = node(child);
                // A handle without a record ends the list, since its next sibling cannot be read.
                if (!c) {
                    e->fchild = 0;
                    break;
                }
                // The next sibling is taken before keepForeign clears rsib or the child is freed.
                e->fchild = c->rsib;
                if (ownedBy(context, child))
                    next = child;
                else
                    keepForeign(child, c);
            }
            if (next) {
                path.push_back(cur);
                cur = next;
                continue;
            }
        }
        freeNode(context, cur, n);
        if (path.empty())
            return;
        // The parent is visited again; its fchild now names the next child, or 0 once the list is
        // used up and the parent itself can go.
        cur = path.back();
        path.pop_back();
    }
}

void removeNode(_XmlContext *context, uint32_t handle)
{
    XmlNode *n = node(handle);
    if (!n)
        return;
    // Detaching comes first, so that the parent and siblings no longer name the node when its slot
    // is freed.
    detach(Range{handle, handle, n->parent});
    n->parent = 0;
    deleteTree(context, handle);
}

}  // namespace XmlObj

// ---- public operations: contexts -------------------------------------------------------------

const char *xmlColorStrings(int category, int *count)
{
    // The count is given even when the category is out of range and the name is null.
    if (count)
        *count = kColorCount;
    return category >= 0 && category < kColorCount ? kColorNames[category] : nullptr;
}

_XmlContext *xmlCreateContextExt(int poolId, int category)
{
    (void)sTypesRegistered;
    // The context record lies in the caller's pool, not in its own, so destroyContext can free the
    // own pool first and the record after it.
    void *memory = mal_allocater_c(category, sizeof(_XmlContext), MAL_SRC, MAL_BY_ID | MAL_FREEABLE | MAL_ZERO, poolId);
    if (!memory)
        return nullptr;
    // The context has no pool of its own yet.
    if (gTracer)
        gTracer(0, "%s: %s %08x, Context %d\n", "CreateContext", "Object", 0u, 0);
    int own = mal_reserve_id(0, kContextPoolBlock, xmlColorStrings, "xml:");
    if (own == 0) {
        mal_free_loc(memory, MAL_SRC);
        return nullptr;
    }
    // c stays null if the constructor throws, so the handler runs the destructor only for a
    // finished object whose entry in the map failed.
    _XmlContext *c = nullptr;
    try {
        c = new (memory) _XmlContext(own);
        ScopeMap &m = sScopeToXmlContextPointer();
        Sgm::Lock lock(m.mutex);
        m.map.emplace(&c->scope, c);
    } catch (const std::bad_alloc &) {
        if (c)
            c->~_XmlContext();
        mal_free_id_loc(own, MAL_SRC);
        mal_free_loc(memory, MAL_SRC);
        return nullptr;
    }
    trace("SetContextId", "Object", 0, c);
    return c;
}

_XmlContext *xmlCreateContext(int poolId)
{
    return xmlCreateContextExt(poolId, XmlColorContext);
}

// Each link must be matched by one xmlUnlinkContext or xmlDeleteContext.
_XmlContext *xmlLinkContext(_XmlContext *context)
{
    if (context) {
        ++context->refs;
        trace("LinkContext", "Object", 0, context);
    }
    return context;
}

namespace {

// The order matters: the scope leaves the map first, so that contextOfScope no longer finds a
// context that is being taken down, then its slots are released, then the object is destroyed, and
// its pool and its record are freed last.
void destroyContext(_XmlContext *c)
{
    trace("DeleteContext", "Object", 0, c);
    {
        ScopeMap &m = sScopeToXmlContextPointer();
        Sgm::Lock lock(m.mutex);
        m.map.erase(&c->scope);
    }
    Allocater::instance().releaseScope(c->scope);
    // Saved here because the object cannot be read after its destructor has run.
    int own = c->poolId;
    c->~_XmlContext();
    // The string table, its entries and every other allocation of the context go
    // with the pool.
    mal_free_id_loc(own, MAL_SRC);
    mal_free_loc(c, MAL_SRC);
}

}  // namespace

// Ends the same way as xmlDeleteContext, with only the trace text different: with refs at 3, it
// takes three calls of either function to destroy the context.
void xmlUnlinkContext(_XmlContext *context)
{
    if (!context)
        return;
    if (context->refs <= 1) {
        trace("UnlinkContext -> DeleteContext", "Object", 0, context);
        destroyContext(context);
        return;
    }
    --context->refs;
    trace("UnlinkContext", "Object", 0, context);
}

void xmlDeleteContext(_XmlContext *context)
{
    if (!context)
        return;
    if (context->refs >= 2) {
        --context->refs;
        trace("DeleteContext -> UnlinkContext", "Object", 0, context);
        return;
    }
    destroyContext(context);
}

int xmlContextGetId(const _XmlContext *context)
{
    return context ? context->poolId : -1;
}

int xmlValidNode(const _XmlNode *node)
{
    // The parameter hides the lookup function of the same name, hence the explicit XmlObj.
    return XmlObj::node(handleValue(node)) ? 1 : 0;
}

int xmlValidNamespace(const _XmlNamespaceBinding *b)
{
    return binding(handleValue(b)) ? 1 : 0;
}

// A null tracer turns tracing off.
void xmlSetLogTracer(XmlLogTracer tracer)
{
    gTracer = tracer;
}

// Both settings are replaced together. A null report silences the messages, but a strict setting
// still makes checkHandleSlow refuse foreign records.
void xmlSetStrictApi(int strict, XmlAbuseReport report)
{
    sStrict = strict != 0;
    sAbuseReport = report;
}
