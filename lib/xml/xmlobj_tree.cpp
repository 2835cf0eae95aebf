// Building, walking and changing trees of the XML object library: node creation,
// navigation and counting, search by element name, attributes, texts, typed values
// and namespace bindings. Every handle goes through the check of xmlobj.cpp first.
#include <algorithm>
#include <array>
#include <cstdio>
#include <string_view>

#include "xmlobj_int.h"

using namespace XmlObj;

namespace {

_XmlNode *out(uint32_t handle)
{
    return xmlNodeOfHandle(handle);
}

// The public pointer is the 32-bit handle itself, widened, and not an address that could be
// dereferenced. Handle 0 becomes null, so callers can pass on an empty link without a test.
_XmlNamespaceBinding *outNs(uint32_t handle)
{
    return reinterpret_cast<_XmlNamespaceBinding *>(static_cast<uintptr_t>(handle));
}

XmlElement *asElementLike(XmlNode *n)
{
    return n && isElementLike(n->kind) ? static_cast<XmlElement *>(n) : nullptr;
}

// Stricter than asElementLike: used where a real element is required, as for namespace
// declarations, renaming and data elements.
XmlElement *asElement(XmlNode *n)
{
    return n && n->kind == KindElement ? static_cast<XmlElement *>(n) : nullptr;
}

// Copies text into a caller buffer as strncpy does: at most size bytes, the rest of
// the buffer zero-filled, no terminator when the text fills it.
bool copyOut(char *buffer, int size, const char *text)
{
    // A size of 0 or less succeeds without looking at the buffer, so a caller can use it to ask
    // whether a value exists. With size 4, "ab" gives two letters and two zero bytes, while "abcd"
    // fills the buffer and gets no terminator.
    if (size <= 0)
        return true;
    if (!buffer)
        return false;
    size_t n = strnlen(text, static_cast<size_t>(size));
    std::memcpy(buffer, text, n);
    std::memset(buffer + n, 0, static_cast<size_t>(size) - n);
    return true;
}

// Texts joined by single spaces into a buffer of cap bytes; len counts them all.
struct Joiner {
    char *buffer = nullptr;
    // Room for text without the terminator, so the buffer itself has cap + 1 bytes.
    size_t cap = 0;
    size_t len = 0;
    bool any = false;

    // len grows by the full length even when the buffer is full or missing, so one walk can both
    // fill a buffer and measure the text. Example: with cap 5 and len 4, putting 3 bytes copies
    // one of them and makes len 7.
    void put(const char *p, size_t n)
    {
        if (len < cap)
            std::memcpy(buffer + len, p, std::min(n, cap - len));
        len += n;
    }
    // A missing text still counts as a part: "a", null, "b" gives "a" and "b" with two spaces
    // between them.
    void add(const char *text)
    {
        if (any)
            put(" ", 1);
        any = true;
        if (text)
            put(text, std::strlen(text));
    }
    // The texts of node: its own when text-like, else those of its text-like descendants.
    void addNode(uint32_t handle)
    {
        // Returning false keeps the walk going, so the whole subtree is visited even when the
        // buffer is full and len comes out complete.
        walkSubtree(handle, [this](uint32_t, XmlNode *n) {
            if (isTextLike(n->kind))
                add(nodeText(n));
            return false;
        });
    }
    void finish()
    {
        // Ends the text at the smaller of its length and the capacity, which stays inside the
        // buffer when the text was cut off.
        if (buffer)
            buffer[std::min(len, cap)] = '\0';
    }
};

// A size of 0 or less leaves the joiner without buffer, so that it only counts. With size 1 the
// capacity is 0 and just the terminator is written.
bool joinerFor(Joiner &j, char *buffer, int size)
{
    if (size > 0) {
        if (!buffer)
            return false;
        j.buffer = buffer;
        j.cap = static_cast<size_t>(size) - 1;
    }
    return true;
}

bool nameIs(const XmlNode *n, const char *name)
{
    const char *t = nodeText(n);
    return t && std::strcmp(t, name) == 0;
}

// Element namespace test of the search operations: no URI matches any element.
bool inNamespace(const XmlElement *e, const char *uri)
{
    if (!uri)
        return true;
    XmlNamespaceBinding *b = binding(e->ns);
    return b && bindingUri(b) && std::strcmp(bindingUri(b), uri) == 0;
}

// Attribute namespace test: without URI only attributes without namespace match.
bool attrInNamespace(const Attr *a, const char *uri)
{
    if (!uri)
        return a->ns == 0;
    XmlNamespaceBinding *b = binding(a->ns);
    return b && bindingUri(b) && std::strcmp(bindingUri(b), uri) == 0;
}

Attr *findAttr(const XmlElement *e, const char *uri, const char *name, uint32_t *handle = nullptr,
               Attr **previous = nullptr)
{
    // prev stays null while the first attribute is looked at. A caller that wants to unlink the
    // match takes a null previous as the sign to change fattr. The two output arguments are
    // written only when an attribute is found.
    Attr *prev = nullptr;
    const size_t length = std::strlen(name);
    for (uint32_t h = e->fattr; Attr *a = attr(h); h = a->next) {
        if (fieldHolds(a->name, kAttrField, name, length) && attrInNamespace(a, uri)) {
            if (handle)
                *handle = h;
            if (previous)
                *previous = prev;
            return a;
        }
        prev = a;
    }
    return nullptr;
}

// Attribute by position: 0 and 1 both name the first.
Attr *nthAttr(const XmlElement *e, int index)
{
    if (index < 0)
        return nullptr;
    int k = index <= 1 ? 1 : index;
    for (uint32_t h = e->fattr; Attr *a = attr(h); h = a->next)
        if (--k == 0)
            return a;
    return nullptr;
}

XmlElement *elementArg(_XmlNode *node)
{
    return asElementLike(check<XmlNode>(node));
}

// What createNode needs for a public node type: the stored kind, the trace event used when the
// caller names none, and whether a name or text is mandatory. Elements and processing instructions
// cannot be made without one; the other types can be empty.
struct TypeOfNew {
    uint8_t kind;
    const char *event;
    bool needsText;
};
// Indexed by public node type - 1.
constexpr TypeOfNew kNewTypes[] = {
    {KindData, "NewData", false},
    {KindElement, "NewElement", true},
    {KindDtd, "NewDTD", false},
    {KindPi, "NewPI", true},
    {KindCData, "NewCData", false},
};

// Creation with the checks of the public operations.
uint32_t createNode(_XmlNamespaceBinding *ns, const char *text, size_t length, _XmlNode *parent,
                    _XmlContext *context, int type, const char *event, _XmlContext **ownerOut = nullptr)
{
    // The type is used as an index into kNewTypes right below, so anything outside 1 to 5 has to
    // stop here.
    if (type < 1 || type > 5 || !context)
        return 0;
    const TypeOfNew &t = kNewTypes[type - 1];
    if (t.needsText && !text)
        return 0;
    _XmlContext *owner = context;
    XmlElement *parentRecord = nullptr;
    if (parent) {
        // New nodes live where their parent lives, so that a tree never mixes contexts.
        parentRecord = asElementLike(check<XmlNode>(parent, context, &owner));
        // A parent that fails its check or cannot hold children makes the creation fail; the node
        // is not made free-standing instead.
        if (!parentRecord)
            return 0;
    }
    uint32_t nsHandle = 0;
    // For other kinds a namespace is silently ignored. newNodeIn relies on this, since it stores
    // the namespace in an element record without testing the kind.
    if (ns && t.kind == KindElement) {
        if (!check<XmlNamespaceBinding>(ns, context))
            return 0;
        nsHandle = static_cast<uint32_t>(handleValue(ns));
    }
    // Lets the caller put further nodes into the context that was really used, which is the
    // parent's and may not be the one passed in.
    if (ownerOut)
        *ownerOut = owner;
    return newNodeIn(owner, t.kind, text, length, parentRecord, static_cast<uint32_t>(handleValue(parent)), nsHandle,
                     event ? event : t.event);
}

// Makes the element first and its data child second. A null text still gives a data child, an
// empty one.
_XmlNode *createDataElement(_XmlNamespaceBinding *ns, const char *name, const char *text, size_t length,
                            _XmlNode *parent, _XmlContext *context)
{
    _XmlContext *owner = context;
    uint32_t e = createNode(ns, name, name ? std::strlen(name) : 0, parent, context, XmlTypeElement, nullptr, &owner);
    if (!e)
        return nullptr;
    if (!newNodeIn(owner, KindData, text, length, e, 0, "NewData")) {
        // Without its text the element is of no use to the caller, so it is taken out of the tree
        // again.
        removeNode(owner, e);
        return nullptr;
    }
    return out(e);
}

// The largest value has 10 digits, so 16 bytes are enough. The view points into the caller's
// buffer and is valid as long as that is.
std::string_view decimal(char (&buffer)[16], uint32_t value)
{
    int n = std::snprintf(buffer, sizeof buffer, "%u", value);
    return {buffer, static_cast<size_t>(n)};
}

// Result trees of the find operations.
struct FindResult {
    _XmlContext *context;
    const char *uri;
    const char *name;
    int maximum;
    int count = 0;
    uint32_t root = 0;
    bool failed = false;

    // A maximum of 0 or less means no limit.
    bool full() const { return failed || (maximum > 0 && count >= maximum); }

    uint32_t element(const char *name, uint32_t parent)
    {
        uint32_t h = newNodeIn(context, KindElement, name, std::strlen(name), parent, 0, "NewElement");
        failed = failed || h == 0;
        return h;
    }
    // Creates an "Enumeration" element with a TYPE attribute and hands its handle back through the
    // last argument. With parent 0 it becomes the root of the result.
    bool enumeration(uint32_t parent, const char *type, uint32_t &out)
    {
        out = element("Enumeration", parent);
        if (out && setAttributeIn(context, elementLike(out), 0, "TYPE", type) != 0)
            failed = true;
        return !failed;
    }
    // Adds the data element "e<index>" holding the node id of match under list.
    void entry(uint32_t list, int index, uint32_t match)
    {
        char name[24];
        std::snprintf(name, sizeof name, "e%d", index);
        uint32_t e = element(name, list);
        char id[16];
        std::string_view text = decimal(id, xmlNodeIdOfHandle(match));
        if (e && !newNodeIn(context, KindData, text.data(), text.size(), e, 0, "NewData"))
            failed = true;
        // Counts complete entries only, across all lists, so the maximum applies to the whole
        // result and not to one list.
        if (!failed)
            ++count;
    }
    _XmlNode *finish(int *countOut)
    {
        // No match and a failure look the same to the caller: a null result and a count of 0. The
        // root made beforehand has to be removed here, since nobody else has its handle.
        if (failed || count == 0) {
            if (root)
                removeNode(context, root);
            if (countOut)
                *countOut = 0;
            return nullptr;
        }
        if (countOut)
            *countOut = count;
        return out(root);
    }
};

bool matches(const XmlNode *n, const char *uri, const char *name)
{
    return isElementLike(n->kind) && nameIs(n, name) && inNamespace(static_cast<const XmlElement *>(n), uri);
}

// xmlFindSetOfSiblingNodes: the matches of one sibling list, then the lists below it.
void findInSiblingList(FindResult &r, uint32_t start, int depth)
{
    uint32_t list = 0;
    int index = 0;
    for (uint32_t h = start; XmlNode *n = node(h); h = n->rsib) {
        // Checked for each node, because the limit can be reached in the middle of a list.
        if (r.full())
            return;
        if (!matches(n, nullptr, r.name))
            continue;
        // The element "e" plus depth and its enumeration are made at the first match, so a list
        // without matches leaves no trace in the result. Two lists at the same depth get an
        // element each, both with the same name.
        if (!list) {
            char name[24];
            std::snprintf(name, sizeof name, "e%d", depth);
            uint32_t e = r.element(name, r.root);
            if (!e || !r.enumeration(e, "InMemory XmlNodeId", list))
                return;
        }
        // The index starts again at 0 for each sibling list, so three matches in one list become
        // e0, e1 and e2.
        r.entry(list, index++, h);
    }
    // A second walk over the same list, so that all matches of this level come before those of
    // deeper levels under these nodes. Nodes that matched are searched below as well.
    for (uint32_t h = start; XmlNode *n = node(h); h = n->rsib) {
        if (r.full())
            return;
        if (XmlElement *e = asElementLike(n); e && e->fchild)
            findInSiblingList(r, e->fchild, depth + 1);
    }
}

}  // namespace

// ---- building blocks ------------------------------------------------------------------------

namespace XmlObj {

// Overwrites the sibling links of n without looking at them, so n must not be in another list.
// lchild is read for the left link before it is moved to the new node; if there was no last child,
// the node becomes the first as well.
void appendChild(XmlElement *parent, uint32_t parentHandle, XmlNode *n, uint32_t handle)
{
    n->parent = parentHandle;
    n->rsib = 0;
    n->lsib = parent->lchild;
    if (XmlNode *last = node(parent->lchild))
        last->rsib = handle;
    else
        parent->fchild = handle;
    parent->lchild = handle;
}

uint32_t newNodeIn(_XmlContext *owner, uint8_t kind, const char *text, size_t length, uint32_t parent, uint32_t ns,
                   const char *event)
{
    return newNodeIn(owner, kind, text, length, elementLike(parent), parent, ns, event);
}

// For callers that already hold the parent's record, which saves looking it up. parentRecord and
// parent must belong together; both are empty for a free-standing node.
uint32_t newNodeIn(_XmlContext *owner, uint8_t kind, const char *text, size_t length, XmlElement *parentRecord,
                   uint32_t parent, uint32_t ns, const char *event)
{
    XmlNode *n;
    uint32_t h = allocNode(owner, kind, &n);
    if (h == 0)
        return 0;
    // The record is new: its field is empty, and a text stops at a zero byte.
    if (text && !storeNewField(owner, n->text, kNodeField, text, strnlen(text, length))) {
        // The record is not linked and holds no namespace yet, so giving back its slot is enough.
        freeSlot(owner, h);
        return 0;
    }
    if (ns) {
        // The element counts as one user of the binding; releaseBinding is the counterpart when
        // the namespace is replaced.
        if (XmlNamespaceBinding *b = binding(ns)) {
            ++b->refs;
            static_cast<XmlElement *>(n)->ns = ns;
        }
    }
    // Linked in last, after everything that can fail, so a failed creation does not touch the
    // parent's list.
    if (parentRecord)
        appendChild(parentRecord, parent, n, h);
    if (tracing())
        trace(event, "Node", h, owner);
    return h;
}

int setAttributeIn(_XmlContext *owner, XmlElement *e, uint32_t ns, const char *name, const char *value)
{
    XmlNamespaceBinding *b = ns ? binding(ns) : nullptr;
    if (ns && !b)
        return -1;
    Attr *last = nullptr;
    const size_t length = std::strlen(name);
    const size_t valueLength = value ? std::strlen(value) : 0;
    const uint32_t valueHash = value && valueLength >= kAttrField ? internHint(owner, value, valueLength) : 0;
    // One walk serves both purposes: it finds an attribute to overwrite and, if there is none,
    // ends with last at the place where a new one is to be appended.
    for (uint32_t h = e->fattr; Attr *a = attr(h); h = a->next) {
        last = a;
        if (!fieldHolds(a->name, kAttrField, name, length))
            continue;
        // Namespaces are compared by URI, not by binding or prefix. With p and q both bound to the
        // same URI, setting q:id overwrites the value of an existing p:id, which keeps its binding
        // p. Without a namespace only an attribute without one matches.
        bool same = b ? a->ns != 0 && binding(a->ns) && sameUri(bindingUri(binding(a->ns)), bindingUri(b))
                      : a->ns == 0;
        if (same)
            return setField(owner, a->value, kAttrField, value) ? 0 : -1;
    }
    uint32_t h = newAttr(owner, name, length, value, valueLength, valueHash);
    if (h == 0)
        return -1;
    if (b) {
        // Only a new attribute adds a user to the binding; the overwriting path above returned
        // before and leaves the count as it was.
        ++b->refs;
        attr(h)->ns = ns;
    }
    // Appending keeps the order in which attributes were set. Access by index and the comparison
    // of lists both depend on that order.
    if (last)
        last->next = h;
    else
        e->fattr = h;
    return 0;
}

// A missing URI equals only another missing one. Also used for prefixes, where null stands for the
// default namespace.
bool sameUri(const char *a, const char *b)
{
    return a == b || (a && b && std::strcmp(a, b) == 0);
}

namespace {

constexpr const char *kXmlNamespace = "http://www.w3.org/XML/1998/namespace";

bool setBindingField(_XmlContext *owner, char *field, const char *text, int colour)
{
    // A null text leaves the field all zero.
    std::memset(field, 0, kAttrField);
    if (!text)
        return true;
    size_t n = std::strlen(text);
    // Short texts are stored in the field itself. With up to kAttrField - 2 characters a zero byte
    // ends the text and the last byte is set to 0xFF. With exactly kAttrField - 1 characters the
    // last byte has to stay 0, because it is the terminator.
    if (n < kAttrField) {
        std::memcpy(field, text, n);
        if (n < kAttrField - 1)
            field[kAttrField - 1] = static_cast<char>(0xFF);
        return true;
    }
    // Long prefixes and URIs stay in the pool until the context goes.
    char *copy = static_cast<char *>(mal_memsave_c(colour, text, static_cast<long>(n + 1), MAL_BY_ID, owner->poolId, MAL_SRC));
    if (!copy)
        return false;
    // The field holds the bytes of the pointer itself in this case. It is a char array, so the
    // pointer is copied in with memcpy.
    std::memcpy(field, &copy, sizeof copy);
    return true;
}

}  // namespace

// Returns the handle of the new declaration, or 0 when the rules below forbid it or memory runs
// out. Only the element itself is examined for a prefix already in use, so hiding a declaration of
// an outer element is allowed.
uint32_t declareNamespace(_XmlContext *owner, uint32_t element, const char *prefix, const char *uri)
{
    XmlElement *e = asElement(node(element));
    if (!e)
        return 0;
    // A prefix must not be xmlns or contain a colon, and it needs a URI that is not empty. The
    // default namespace, with a null prefix, may be declared without one.
    if (prefix) {
        if (std::strcmp(prefix, "xmlns") == 0 || std::strchr(prefix, ':') || !uri || !*uri)
            return 0;
        // The prefix xml and its URI belong together: this test refuses the prefix with another
        // URI, the next one refuses the URI with another prefix or with none.
        if (std::strcmp(prefix, "xml") == 0 && std::strcmp(uri, kXmlNamespace) != 0)
            return 0;
    }
    if (uri && std::strcmp(uri, kXmlNamespace) == 0 && (!prefix || std::strcmp(prefix, "xml") != 0))
        return 0;
    XmlNamespaceBinding *last = nullptr;
    for (uint32_t h = e->fnsdecl; XmlNamespaceBinding *b = binding(h); h = b->nextDecl) {
        // A second declaration of a prefix on one element is refused even when the URI is the
        // same.
        if (sameUri(bindingPrefix(b), prefix))
            return 0;
        last = b;
    }
    uint32_t h = owner->scope.allocSlot(sizeof(XmlNamespaceBinding), XmlNamespaceBinding::tag());
    if (h == 0)
        return 0;
    XmlNamespaceBinding *b = binding(h);
    std::memset(static_cast<void *>(b), 0, sizeof *b);
    if (!setBindingField(owner, b->prefix, prefix, XmlColorNamespacePrefix) ||
        !setBindingField(owner, b->uri, uri, XmlColorNamespaceURI)) {
        freeSlot(owner, h);
        return 0;
    }
    // The first reference stands for the declaration itself; elements and attributes using the
    // binding add theirs on top.
    b->refs = 1;
    // New declarations go to the end, so walking nextDecl gives them in the order they were made.
    if (last)
        last->nextDecl = h;
    else
        e->fnsdecl = h;
    if (tracing())
        trace("xmlNewNamespace", "Namespace", h, owner);
    return h;
}

// Looks at the start node and then at its ancestors, so the nearest declaration wins, and on one
// element the oldest with that URI. The caller gets the binding whatever its prefix is. A null URI
// finds a declaration made without one.
uint32_t findNamespace(uint32_t start, const char *uri)
{
    for (uint32_t h = start; XmlNode *n = node(h); h = n->parent) {
        // Nodes of other kinds carry no declarations but still lead to their parent, so the search
        // can start at a text node.
        if (n->kind != KindElement)
            continue;
        for (uint32_t d = static_cast<XmlElement *>(n)->fnsdecl; XmlNamespaceBinding *b = binding(d); d = b->nextDecl)
            if (sameUri(bindingUri(b), uri))
                return d;
    }
    return 0;
}

}  // namespace XmlObj

// ---- creation -------------------------------------------------------------------------------

_XmlNode *xmlNewNodeNs(_XmlNamespaceBinding *ns, const char *nameOrText, _XmlNode *parent, _XmlContext *context,
                       int type)
{
    return out(createNode(ns, nameOrText, nameOrText ? std::strlen(nameOrText) : 0, parent, context, type, nullptr));
}

_XmlNode *xmlNewNode(const char *nameOrText, _XmlNode *parent, _XmlContext *context, int type)
{
    return xmlNewNodeNs(nullptr, nameOrText, parent, context, type);
}

_XmlNode *xmlNewElement(const char *name, _XmlNode *parent, _XmlContext *context)
{
    return xmlNewNodeNs(nullptr, name, parent, context, XmlTypeElement);
}

_XmlNode *xmlNewData(const char *text, _XmlNode *parent, _XmlContext *context)
{
    return xmlNewNodeNs(nullptr, text, parent, context, XmlTypeData);
}

_XmlNode *xmlNewDataNBytes(const char *bytes, int count, _XmlNode *parent, _XmlContext *context)
{
    // A null pointer is accepted only together with a count of 0. A negative count has to be
    // refused before the conversion to size_t would turn it into a huge length.
    if (count < 0 || (!bytes && count > 0))
        return nullptr;
    // count is an upper limit: the text ends earlier at a zero byte.
    return out(createNode(nullptr, bytes, static_cast<size_t>(count), parent, context, XmlTypeData, "NewDataNBytes"));
}

_XmlNode *xmlNewDataElement(const char *name, const char *text, _XmlNode *parent, _XmlContext *context)
{
    return createDataElement(nullptr, name, text, text ? std::strlen(text) : 0, parent, context);
}

_XmlNode *xmlNewDataElementNs(_XmlNamespaceBinding *ns, const char *name, const char *text, _XmlNode *parent,
                              _XmlContext *context)
{
    return createDataElement(ns, name, text, text ? std::strlen(text) : 0, parent, context);
}

_XmlNode *xmlNewDataElementNBytes(const char *name, const char *bytes, int count, _XmlNode *parent,
                                  _XmlContext *context)
{
    // Same limits as in xmlNewDataNBytes, tested before the count becomes a size_t.
    if (count < 0 || (!bytes && count > 0))
        return nullptr;
    return createDataElement(nullptr, name, bytes, static_cast<size_t>(count), parent, context);
}

// ---- navigation and counting ---------------------------------------------------------------

_XmlNode *xmlGetParent(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    return r ? out(r->parent) : nullptr;
}

_XmlNode *xmlGetRSib(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    return r ? out(r->rsib) : nullptr;
}

_XmlNode *xmlGetLSib(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    return r ? out(r->lsib) : nullptr;
}

_XmlNode *xmlGetFChild(_XmlNode *n)
{
    // A node that cannot have children gives null, just as an element without children does.
    XmlElement *e = elementArg(n);
    return e ? out(e->fchild) : nullptr;
}

_XmlNode *xmlGetLChild(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    return e ? out(e->lchild) : nullptr;
}

namespace {

// Counts the siblings to the right without n itself, walking the list each time.
int countRight(const XmlNode *n)
{
    int k = 0;
    for (XmlNode *s = node(n->rsib); s; s = node(s->rsib))
        ++k;
    return k;
}

int countLeft(const XmlNode *n)
{
    int k = 0;
    for (XmlNode *s = node(n->lsib); s; s = node(s->lsib))
        ++k;
    return k;
}

}  // namespace

int xmlGetNumRSib(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    return r ? countRight(r) : 0;
}

int xmlGetNumLSib(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    return r ? countLeft(r) : 0;
}

int xmlGetNumSib(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    // The node itself is not included: for B in A B C this is 1 + 1 = 2.
    return r ? countLeft(r) + countRight(r) : 0;
}

int xmlGetNumChilds(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    if (!e)
        return 0;
    int k = 0;
    // Counts direct children of every kind, texts as well as elements.
    for (XmlNode *c = node(e->fchild); c; c = node(c->rsib))
        ++k;
    return k;
}

int xmlGetNumAttributes(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    if (!e)
        return 0;
    int k = 0;
    for (Attr *a = attr(e->fattr); a; a = attr(a->next))
        ++k;
    return k;
}

// Translates the stored kind into the public type number; -1 stands for a node that fails its
// check or has some other kind.
int xmlGetType(_XmlNode *n)
{
    XmlNode *r = check<XmlNode>(n);
    if (!r)
        return -1;
    switch (r->kind) {
    case KindData: return XmlTypeData;
    case KindElement: return XmlTypeElement;
    case KindDtd: return XmlTypeDtd;
    case KindPi: return XmlTypePi;
    case KindCData: return XmlTypeCData;
    default: return -1;
    }
}

const char *xmlGetNameValue(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    return e ? nodeText(e) : nullptr;
}

int xmlGetName(_XmlNode *n, char *buffer, int size)
{
    const char *name = xmlGetNameValue(n);
    // Fails when the node has no name to give or the buffer is missing. A name that is cut off
    // still returns 0, and copyOut writes no terminator when the name fills the buffer.
    return name && copyOut(buffer, size, name) ? 0 : -1;
}

// ---- search ------------------------------------------------------------------------------------

_XmlNode *xmlFindFirst(_XmlNode *n, const char *name)
{
    XmlNode *r = check<XmlNode>(n);
    if (!r || !name)
        return nullptr;
    // The walk ends at the first node for which the function returns true and gives back its
    // handle. Namespaces play no part, as matches gets no URI.
    return out(walkSubtree(static_cast<uint32_t>(handleValue(n)),
                           [name](uint32_t, XmlNode *x) { return matches(x, nullptr, name); }));
}

_XmlNode *xmlFindFirstInList(_XmlNode *first, _XmlNode *last, const char *uri, const char *name)
{
    Range range;
    if (!name || !resolveRange(first, last, nullptr, range))
        return nullptr;
    for (uint32_t h = range.first; XmlNode *n = node(h); h = n->rsib) {
        // Each node of the range is searched with everything below it before its right sibling. A
        // match deep under the first node is therefore found ahead of a match that is the second
        // node itself.
        uint32_t found = walkSubtree(h, [uri, name](uint32_t, XmlNode *x) { return matches(x, uri, name); });
        if (found)
            return out(found);
        // Without this stop the search would go on into siblings to the right of the range.
        if (h == range.last)
            break;
    }
    return nullptr;
}

_XmlNode *xmlFindSetOfSiblingNodes(_XmlNode *n, const char *name, int maximum, int *count, _XmlContext *context)
{
    // Set before the checks, so that a refused call also leaves a defined count.
    if (count)
        *count = 0;
    if (!context || !name || !check<XmlNode>(n, context))
        return nullptr;
    FindResult r{context, nullptr, name, maximum};
    if (!r.enumeration(0, "Enumeration", r.root))
        return r.finish(count);
    // Starts with n and goes on to its right siblings and what lies below them; siblings to its
    // left are not searched.
    findInSiblingList(r, static_cast<uint32_t>(handleValue(n)), 0);
    return r.finish(count);
}

_XmlNode *xmlFindNodes(_XmlNode *n, const char *uri, const char *name, int maximum, int *count, _XmlContext *context)
{
    if (count)
        *count = 0;
    if (!context || !name || !check<XmlNode>(n, context))
        return nullptr;
    FindResult r{context, uri, name, maximum};
    if (!r.enumeration(0, "InMemory XmlNodes", r.root))
        return r.finish(count);
    int index = 0;
    // All matches go into one flat list under the root, numbered e0, e1 and so on across the whole
    // subtree. Returning full() ends the walk once the maximum is reached or an allocation has
    // failed.
    walkSubtree(static_cast<uint32_t>(handleValue(n)), [&](uint32_t h, XmlNode *x) {
        if (matches(x, uri, name))
            r.entry(r.root, index++, h);
        return r.full();
    });
    return r.finish(count);
}

// ---- attributes -----------------------------------------------------------------------------------

const char *xmlGetAttributeValueNs(_XmlNode *n, const char *uri, const char *name)
{
    XmlElement *e = elementArg(n);
    if (!e || !name)
        return nullptr;
    // With a null URI only an attribute without namespace is found, unlike the element searches,
    // where null matches any namespace.
    Attr *a = findAttr(e, uri, name);
    return a ? attrValue(a) : nullptr;
}

const char *xmlGetAttributeValue(_XmlNode *n, const char *name)
{
    return xmlGetAttributeValueNs(n, nullptr, name);
}

int xmlGetAttribute(_XmlNode *n, const char *name, char *buffer, int size)
{
    const char *value = xmlGetAttributeValueNs(n, nullptr, name);
    return value && copyOut(buffer, size, value) ? 0 : -1;
}

const char *xmlGetAttributeNameValue(_XmlNode *n, int index)
{
    XmlElement *e = elementArg(n);
    // Indexes 0 and 1 both name the first attribute and 2 the second. A negative index or one past
    // the end gives null.
    Attr *a = e ? nthAttr(e, index) : nullptr;
    return a ? attrName(a) : nullptr;
}

int xmlGetAttributeName(_XmlNode *n, int index, char *buffer, int size)
{
    const char *name = xmlGetAttributeNameValue(n, index);
    return name && copyOut(buffer, size, name) ? 0 : -1;
}

const char *xmlGetAttributePrefixValue(_XmlNode *n, int index)
{
    XmlElement *e = elementArg(n);
    Attr *a = e ? nthAttr(e, index) : nullptr;
    XmlNamespaceBinding *b = a ? binding(a->ns) : nullptr;
    // Null can mean three things here: no such attribute, an attribute without namespace, or a
    // binding without prefix.
    return b ? bindingPrefix(b) : nullptr;
}

const char *xmlGetAttributeURIValue(_XmlNode *n, int index)
{
    XmlElement *e = elementArg(n);
    Attr *a = e ? nthAttr(e, index) : nullptr;
    XmlNamespaceBinding *b = a ? binding(a->ns) : nullptr;
    return b ? bindingUri(b) : nullptr;
}

int xmlSetAttributeNs(_XmlNode *n, _XmlNamespaceBinding *ns, const char *name, const char *value, _XmlContext *context)
{
    _XmlContext *owner = context;
    XmlElement *e = asElementLike(check<XmlNode>(n, context, &owner));
    if (!e || !name || !context)
        return -1;
    if (ns && !check<XmlNamespaceBinding>(ns, context))
        return -1;
    // The attribute is stored in the context that owns the node, which can differ from the one
    // passed in.
    return setAttributeIn(owner, e, static_cast<uint32_t>(handleValue(ns)), name, value);
}

int xmlSetAttribute(_XmlNode *n, const char *name, const char *value, _XmlContext *context)
{
    return xmlSetAttributeNs(n, nullptr, name, value, context);
}

int xmlDeleteAttribute(_XmlNode *n, const char *uri, const char *name, _XmlContext *context)
{
    _XmlContext *owner = context;
    XmlElement *e = asElementLike(check<XmlNode>(n, context, &owner));
    if (!e || !name || !context)
        return -1;
    uint32_t h = 0;
    Attr *prev = nullptr;
    Attr *a = findAttr(e, uri, name, &h, &prev);
    // An attribute that is not there is not an error: the state the caller wants already holds.
    if (!a)
        return 0;
    // Takes the record out of the element's list before its own next link is reset further down.
    if (prev)
        prev->next = a->next;
    else
        e->fattr = a->next;
    clearField(owner, a->name, kAttrField);
    clearField(owner, a->value, kAttrField);
    // Gives back the reference that setAttributeIn took when the attribute was created.
    releaseBinding(a->ns);
    a->ns = 0;
    // Must be 0 before the record joins the retired list as its tail, or that list would run on
    // into the attributes still in use by the element.
    a->next = 0;
    // The record stays in use on the retired list until the context goes.
    if (Attr *tail = attr(owner->retiredTail))
        tail->next = h;
    else
        owner->retiredHead = h;
    owner->retiredTail = h;
    return 0;
}

// ---- texts ---------------------------------------------------------------------------------------------

int xmlGetData(_XmlNode *n, char *buffer, int size)
{
    Joiner j;
    // With a size of 0 or less nothing is written and the call still succeeds for a valid node.
    if (!check<XmlNode>(n) || !joinerFor(j, buffer, size))
        return -1;
    j.addNode(static_cast<uint32_t>(handleValue(n)));
    // A text that was cut off is not reported. Example: texts "ab" and "cd" give "ab cd"; with
    // size 4 the buffer holds "ab", a space and the terminator, and 0 is returned.
    j.finish();
    return 0;
}

int xmlGetDataLength(_XmlNode *n)
{
    if (!check<XmlNode>(n))
        return -1;
    Joiner j;
    j.addNode(static_cast<uint32_t>(handleValue(n)));
    // The full length without the terminator, so a buffer for xmlGetData needs one byte more.
    return static_cast<int>(j.len);
}

namespace {

// The texts of the matching child elements, each as xmlGetData gives it, joined.
bool joinChildElements(XmlElement *e, const char *uri, const char *name, Joiner &j)
{
    bool found = false;
    // Looks at direct children only; elements of the same name further down count merely through
    // the texts they contribute to a match.
    for (uint32_t h = e->fchild; XmlNode *c = node(h); h = c->rsib) {
        if (c->kind != KindElement || !nameIs(c, name) || !inNamespace(static_cast<XmlElement *>(c), uri))
            continue;
        // The space between two elements is put here, and any is reset so that the first text of
        // the next element does not add a second one. An element without text still gets its
        // separator.
        if (found)
            j.put(" ", 1);
        found = true;
        j.any = false;
        j.addNode(h);
    }
    return found;
}

}  // namespace

int xmlGetDataElement(_XmlNode *n, const char *uri, const char *name, char *buffer, int size)
{
    XmlElement *e = asElement(check<XmlNode>(n));
    Joiner probe;
    // A first run without buffer finds out whether there is a match at all, so that the caller's
    // buffer stays untouched when -1 is returned.
    if (!e || !e->fchild || !name || !joinChildElements(e, uri, name, probe))
        return -1;
    Joiner j;
    if (!joinerFor(j, buffer, size))
        return -1;
    // The second run does the same walk again, now writing as far as the buffer reaches.
    joinChildElements(e, uri, name, j);
    j.finish();
    return 0;
}

int xmlGetDataElementLength(_XmlNode *n, const char *uri, const char *name)
{
    XmlElement *e = asElement(check<XmlNode>(n));
    Joiner j;
    // -1 means that no child matches, while 0 means that a match exists but has no text.
    if (!e || !e->fchild || !name || !joinChildElements(e, uri, name, j))
        return -1;
    return static_cast<int>(j.len);
}

int xmlSetData(_XmlNode *n, const char *text, _XmlContext *context)
{
    _XmlContext *owner = context;
    XmlNode *r = check<XmlNode>(n, context, &owner);
    if (!r || !context || !isTextLike(r->kind))
        return -1;
    if (!text) {
        clearField(owner, r->text, kNodeField);
        return -1;
    }
    return setField(owner, r->text, kNodeField, text) ? 0 : -1;
}

int xmlSetName(_XmlNode *n, const char *name, _XmlContext *context)
{
    _XmlContext *owner = context;
    XmlElement *e = asElement(check<XmlNode>(n, context, &owner));
    if (!e || !name || !context)
        return -1;
    // An element's text field holds its name, so renaming is a plain change of that field in the
    // context that owns the node.
    return setField(owner, e->text, kNodeField, name) ? 0 : -1;
}

// Returns 0 on success. -1 stands for unusable arguments or a URI that is not declared at n or
// above it, -2 for a null text or a node or text that could not be stored.
int xmlRewriteDataElement(_XmlNode *n, const char *uri, const char *name, const char *text, _XmlContext *context)
{
    _XmlContext *owner = context;
    XmlElement *e = asElement(check<XmlNode>(n, context, &owner));
    if (!e || !name || !context)
        return -1;
    if (!text)
        return -2;
    uint32_t eh = static_cast<uint32_t>(handleValue(n));
    size_t length = std::strlen(text);
    bool matched = false;
    for (uint32_t h = e->fchild; XmlNode *c = node(h); h = c->rsib) {
        if (c->kind != KindElement || !nameIs(c, name) || !inNamespace(static_cast<XmlElement *>(c), uri))
            continue;
        matched = true;
        auto *ce = static_cast<XmlElement *>(c);
        if (!ce->fchild)
            return newNodeIn(owner, KindData, text, length, h, 0, "NewData") ? 0 : -2;
        // Keep the first data child with the new text; everything else goes.
        uint32_t kept = 0;
        for (uint32_t k = ce->fchild; XmlNode *kn = node(k);) {
            // Read before the node may be removed, since its links cannot be used afterwards.
            uint32_t next = kn->rsib;
            // Only plain data qualifies. A CDATA node is removed like any element, even if it is
            // the first child.
            if (!kept && kn->kind == KindData)
                kept = k;
            else
                removeNode(owner, k);
            k = next;
        }
        if (kept) {
            if (!setField(owner, node(kept)->text, kNodeField, text, length))
                return -2;
        } else if (!newNodeIn(owner, KindData, text, length, h, 0, "NewData")) {
            return -2;
        }
    }
    // Reached without a match only when n has no such child; in that case the element is added at
    // the end of its children.
    if (matched)
        return 0;
    uint32_t ns = 0;
    // A new element can use only a namespace already in force here, because this call is given no
    // prefix to declare one with.
    if (uri && !(ns = findNamespace(eh, uri)))
        return -1;
    uint32_t child = newNodeIn(owner, KindElement, name, std::strlen(name), eh, ns, "NewElement");
    if (!child)
        return -2;
    if (!newNodeIn(owner, KindData, text, length, child, 0, "NewData")) {
        // Leaves no element without text behind when the second step fails.
        removeNode(owner, child);
        return -2;
    }
    return 0;
}

// ---- typed values ----------------------------------------------------------------------------------------

int xmlGetCt(_XmlNode *n)
{
    const char *ct = xmlGetAttributeValueNs(n, nullptr, "ct");
    // A missing attribute and an unknown value both give 0; "array" gives 1 and "elements" 2.
    if (!ct)
        return 0;
    if (std::strcmp(ct, "array") == 0)
        return 1;
    return std::strcmp(ct, "elements") == 0 ? 2 : 0;
}

namespace {

struct DataType {
    std::string_view name;
    int number;
};
// The names i4 and int are two spellings of one type and share the number 6.
constexpr std::array<DataType, 21> kDataTypes = {{
    {"string", 1},    {"i1", 2},          {"ui1", 3},   {"i2", 4},         {"ui2", 5},       {"i4", 6},
    {"int", 6},       {"ui4", 7},         {"i8", 8},    {"ui8", 9},        {"r4", 10},       {"r8", 11},
    {"boolean", 12},  {"dateTime", 13},   {"dateTime.tz", 14}, {"date", 15}, {"time", 16},   {"time.tz", 17},
    {"fixed", 18},    {"bin.base64", 19}, {"xml.node", 20},
}};

}  // namespace

// The number is returned and the buffer gets the text behind it: the value of dt, or a message
// when there is none. An unknown dt returns 0 like an invalid node, so only the buffer tells them
// apart.
int xmlGetDt(_XmlNode *n, char *buffer, int size)
{
    if (!check<XmlNode>(n)) {
        copyOut(buffer, size, "Invalid XML node");
        return 0;
    }
    const char *dt = xmlGetAttributeValueNs(n, nullptr, "dt");
    if (!dt) {
        copyOut(buffer, size, "XML attribute 'dt=' not specified");
        // A node without dt is treated as a string, whose number in the table is 1 as well.
        return 1;
    }
    copyOut(buffer, size, dt);
    for (const DataType &t : kDataTypes)
        if (t.name == dt)
            return t.number;
    return 0;
}

// ---- namespaces --------------------------------------------------------------------------------------------

_XmlNamespaceBinding *xmlNewNamespace(_XmlNode *n, const char *prefix, const char *uri, _XmlContext *context)
{
    _XmlContext *owner = context;
    if (!context || !asElement(check<XmlNode>(n, context, &owner)))
        return nullptr;
    // The declaration is created in the context that owns the element, which need not be the one
    // passed in.
    return outNs(declareNamespace(owner, static_cast<uint32_t>(handleValue(n)), prefix, uri));
}

int xmlSetNamespace(_XmlNode *n, _XmlNamespaceBinding *ns, _XmlContext *context)
{
    XmlElement *e = asElement(check<XmlNode>(n, context));
    if (!e || !ns)
        return -1;
    XmlNamespaceBinding *b = check<XmlNamespaceBinding>(ns);
    if (!b)
        return -1;
    uint32_t nh = static_cast<uint32_t>(handleValue(n));
    uint32_t bh = static_cast<uint32_t>(handleValue(ns));
    _XmlContext *nodeContext = contextOf(nh);
    _XmlContext *bindingContext = contextOf(bh);
    // Element and binding of different contexts are reported, and refused only when strictApi() is
    // on.
    if (nodeContext != bindingContext) {
        reportNamespaceContexts(nh, bh, nodeContext, bindingContext);
        if (strictApi())
            return -1;
    }
    // Setting the same binding again must not change its reference count.
    if (e->ns == bh)
        return 0;
    // The element moves its single reference: one more user for the new binding, one less for the
    // old.
    ++b->refs;
    releaseBinding(e->ns);
    e->ns = bh;
    return 0;
}

_XmlNamespaceBinding *xmlGetNamespace(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    return e ? outNs(e->ns) : nullptr;
}

// Start of a walk over the element's own declarations, continued with xmlNextNamespaceDecl until
// that gives null. Declarations of outer elements are not included.
_XmlNamespaceBinding *xmlFirstNamespaceDecl(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    return e ? outNs(e->fnsdecl) : nullptr;
}

_XmlNamespaceBinding *xmlNextNamespaceDecl(_XmlNamespaceBinding *ns)
{
    XmlNamespaceBinding *b = check<XmlNamespaceBinding>(ns);
    return b ? outNs(b->nextDecl) : nullptr;
}

const char *xmlNamespaceGetPrefix(_XmlNamespaceBinding *ns)
{
    XmlNamespaceBinding *b = check<XmlNamespaceBinding>(ns);
    return b ? bindingPrefix(b) : nullptr;
}

const char *xmlNamespaceGetURI(_XmlNamespaceBinding *ns)
{
    XmlNamespaceBinding *b = check<XmlNamespaceBinding>(ns);
    return b ? bindingUri(b) : nullptr;
}

_XmlNamespaceBinding *xmlFindNamespace(_XmlNode *n, const char *uri)
{
    if (!check<XmlNode>(n))
        return nullptr;
    // The search includes n itself and goes up through its ancestors.
    return outNs(findNamespace(static_cast<uint32_t>(handleValue(n)), uri));
}

const char *xmlGetPrefix(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    XmlNamespaceBinding *b = e ? binding(e->ns) : nullptr;
    // Null both for an element without namespace and for one in a default namespace;
    // xmlGetNamespace tells the two apart.
    return b ? bindingPrefix(b) : nullptr;
}

const char *xmlGetURI(_XmlNode *n)
{
    XmlElement *e = elementArg(n);
    XmlNamespaceBinding *b = e ? binding(e->ns) : nullptr;
    return b ? bindingUri(b) : nullptr;
}
