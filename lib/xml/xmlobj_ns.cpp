// Namespace scopes: a fixed hash table from prefix to a stack of namespaces, the list
// of every namespace started (which owns them) and the list of those not yet bound.
#include "xmlobj_ns.h"

#include <array>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

// Uses malloc because the destructors release these texts with free. Null gives null, so a caller
// has to look at its argument to tell a missing text from a failed copy.
char *copyText(const char *text)
{
    if (!text)
        return nullptr;
    size_t n = std::strlen(text) + 1;
    auto *copy = static_cast<char *>(std::malloc(n));
    if (copy)
        std::memcpy(copy, text, n);
    return copy;
}

// Null, the default namespace, equals only null.
bool samePrefix(const char *a, const char *b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

// calc_crc, the hash of namespace prefixes: the
// usual reflected CRC-32 (polynomial 0xEDB88320) continued from start.
constexpr std::array<uint32_t, 256> kCrcTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t c = i;
        for (int k = 0; k < 8; ++k)
            c = c & 1 ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        t[i] = c;
    }
    return t;
}();

uint32_t calc_crc(const char *bytes, size_t length, uint32_t start)
{
    uint32_t c = start;
    for (size_t i = 0; i < length; ++i)
        c = kCrcTable[(c ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (c >> 8);
    return c;
}

// Bucket counts: the first of these at least twice the requested size.
constexpr uint32_t kPrimes[] = {13,    23,    47,     97,     193,    383,    769,     1531,   3067,
                                6143,  12289, 24571,  49157,  98317,  196613, 393241,  786433, 1572869};
constexpr uint32_t kRequestedSize = 10;

// For the requested size 10 the limit is 20: 13 is too small, so 23 buckets are used. A request
// beyond the table gets its last entry.
constexpr uint32_t bucketsFor(uint32_t requested)
{
    for (uint32_t p : kPrimes)
        if (p >= 2 * requested)
            return p;
    return kPrimes[sizeof kPrimes / sizeof kPrimes[0] - 1];
}

// Stand-in for the runtime library's diagnostic tracer: diagnostics go to standard
// error, away from the progress trace on standard output.
void nsTrace(const char *format, ...) __attribute__((format(printf, 1, 2)));
void nsTrace(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    std::vfprintf(stderr, format, ap);
    va_end(ap);
}

}  // namespace

// One object can be on three chains at once: the stack of its prefix, the started list and the
// unbound list. Only the started list owns it, so leaving one of the others must not delete it.
class classNamespace {
public:
    char *prefix = nullptr;
    char *uri = nullptr;
    // Just a reference: the destructor frees the two texts and leaves the binding alone.
    _XmlNamespaceBinding *binding = nullptr;
    classNamespace *below = nullptr;        // next on the prefix's stack
    classNamespace *nextStarted = nullptr;
    classNamespace *nextUnbound = nullptr;

    ~classNamespace()
    {
        std::free(prefix);
        std::free(uri);
    }
};

class classNamespaceNameStack {
public:
    classNamespace *top = nullptr;
};

namespace {

// One entry per prefix, with its own copy of the text. It stays in the table when its stack runs
// empty and is used again when the prefix is started anew.
struct HashEntry {
    char *prefix = nullptr;
    classNamespaceNameStack stack;
    HashEntry *next = nullptr;
    ~HashEntry() { std::free(prefix); }
};

}  // namespace

class classNamespaceScope {
public:
    static constexpr uint32_t kBuckets = bucketsFor(kRequestedSize);

    HashEntry *buckets[kBuckets] = {};
    classNamespace *startedHead = nullptr;
    classNamespace *startedTail = nullptr;
    classNamespace *unboundHead = nullptr;
    classNamespace *unboundTail = nullptr;
    int unboundCount = 0;

    // The null prefix shares bucket 0 with the prefixes that hash to it; samePrefix keeps them
    // apart in the chain.
    static uint32_t bucketOf(const char *prefix)
    {
        return prefix ? calc_crc(prefix, std::strlen(prefix), 0) % kBuckets : 0;
    }

    HashEntry *find(const char *prefix) const
    {
        for (HashEntry *e = buckets[bucketOf(prefix)]; e; e = e->next)
            if (samePrefix(e->prefix, prefix))
                return e;
        return nullptr;
    }

    // Deleting the entries does not touch the namespaces on their stacks. These go through the
    // started list, which also holds the ones already popped, so each is deleted exactly once.
    ~classNamespaceScope()
    {
        for (HashEntry *&head : buckets)
            while (head) {
                HashEntry *next = head->next;
                delete head;
                head = next;
            }
        while (startedHead) {
            classNamespace *next = startedHead->nextStarted;
            delete startedHead;
            startedHead = next;
        }
    }
};

classNamespaceScope *createNamespaceScope()
{
    return new (std::nothrow) classNamespaceScope;
}

void freeNamespaceScope(classNamespaceScope *scope)
{
    delete scope;
}

// Everything that can fail is done before the namespace is linked anywhere, so a null result
// leaves the stacks and lists unchanged. Example: starting p with u1 and then p with u2 makes u2
// the one in force; ending p once brings u1 back.
classNamespace *NamespaceScopeStartNamespace(classNamespaceScope *scope, const char *prefix, const char *uri)
{
    if (!scope)
        return nullptr;
    auto *ns = new (std::nothrow) classNamespace;
    if (!ns)
        return nullptr;
    ns->prefix = copyText(prefix);
    ns->uri = copyText(uri);
    if ((prefix && !ns->prefix) || (uri && !ns->uri)) {
        delete ns;
        return nullptr;
    }
    HashEntry *entry = scope->find(prefix);
    if (!entry) {
        entry = new (std::nothrow) HashEntry;
        // Covers both a missing entry and a failed copy of its prefix; deleting a null entry does
        // nothing.
        if (!entry || (prefix && !(entry->prefix = copyText(prefix)))) {
            delete entry;
            delete ns;
            return nullptr;
        }
        HashEntry *&head = scope->buckets[classNamespaceScope::bucketOf(prefix)];
        entry->next = head;
        head = entry;
    }
    ns->below = entry->stack.top;
    entry->stack.top = ns;
    if (scope->startedTail)
        scope->startedTail->nextStarted = ns;
    else
        scope->startedHead = ns;
    scope->startedTail = ns;
    // Appended at the tail, so that NamespaceScopeGetUnboundNamespace hands namespaces out in the
    // order they were started.
    if (scope->unboundTail)
        scope->unboundTail->nextUnbound = ns;
    else
        scope->unboundHead = ns;
    scope->unboundTail = ns;
    ++scope->unboundCount;
    return ns;
}

// Pops without freeing: the namespace stays on the started list, so pointers to it hold until the
// scope is freed. If it was not yet fetched as unbound, it also stays on that list.
void NamespaceScopeEndNamespace(classNamespaceScope *scope, const char *prefix)
{
    if (!scope)
        return;
    if (HashEntry *entry = scope->find(prefix); entry && entry->stack.top)
        entry->stack.top = entry->stack.top->below;
}

classNamespace *NamespaceScopeGetNamespace(classNamespaceScope *scope, const char *prefix)
{
    if (!scope || !scope->startedHead)
        return nullptr;
    HashEntry *entry = scope->find(prefix);
    return entry ? entry->stack.top : nullptr;
}

int NamespaceScopeGetNrUnboundNamespaces(classNamespaceScope *scope)
{
    return scope ? scope->unboundCount : 0;
}

// Takes the namespace off the unbound list only; it stays in force on its prefix's stack.
classNamespace *NamespaceScopeGetUnboundNamespace(classNamespaceScope *scope)
{
    if (!scope || !scope->unboundHead)
        return nullptr;
    classNamespace *ns = scope->unboundHead;
    scope->unboundHead = ns->nextUnbound;
    // With the list empty the tail must go too, or the next start would hang its namespace on the
    // one just removed and leave the head null.
    if (!scope->unboundHead)
        scope->unboundTail = nullptr;
    ns->nextUnbound = nullptr;
    --scope->unboundCount;
    return ns;
}

void NamespaceScopeDump(classNamespaceScope *scope, const char *title)
{
    nsTrace("%s: classNamespaceScope %p\n", title ? title : "", static_cast<void *>(scope));
    if (!scope)
        return;
    // Lists the prefixes ever started in this scope, including those whose stack is empty by now.
    for (HashEntry *head : scope->buckets)
        for (HashEntry *e = head; e; e = e->next)
            nsTrace("   %s: \n", e->prefix ? e->prefix : "");
}

const char *NamespaceGetPrefix(const classNamespace *ns)
{
    return ns ? ns->prefix : nullptr;
}

const char *NamespaceGetURI(const classNamespace *ns)
{
    return ns ? ns->uri : nullptr;
}

void NamespaceSetNamespaceBinding(classNamespace *ns, _XmlNamespaceBinding *binding)
{
    if (ns)
        ns->binding = binding;
}

_XmlNamespaceBinding *NamespaceGetNamespaceBinding(const classNamespace *ns)
{
    return ns ? ns->binding : nullptr;
}
