// Ranges of sibling nodes: moving and copying them to a place relative to a target,
// deleting them with everything below, and comparing two of them.
#include "xmlobj_int.h"

using namespace XmlObj;

namespace {

// Insert puts the range right before the target and Add right after it; Append puts it at the end
// of the target's sibling list. Alone takes no target and leaves the range without a parent. The
// last two modes put the range at the front or the end of the target's own children.
enum Mode { Insert = 1, Add = 2, Append = 3, Alone = 4, InsertInChildList = 5, AppendToChildList = 6 };

_XmlNode *out(uint32_t handle)
{
    return xmlNodeOfHandle(handle);
}

// Stops at r.last, so siblings that follow the range in the same list keep their parent. Nodes
// below the range need no change, since their parent handles still name the same records.
void setParent(const Range &r, uint32_t parent)
{
    for (uint32_t h = r.first; XmlNode *n = node(h); h = n->rsib) {
        n->parent = parent;
        if (h == r.last)
            break;
    }
}

// Links r in before t.
void linkBefore(const Range &r, uint32_t t)
{
    XmlNode *tn = node(t);
    XmlElement *p = elementLike(tn->parent);
    XmlNode *f = node(r.first);
    XmlNode *l = node(r.last);
    setParent(r, tn->parent);
    // Example: in the list A B, linking X..Y before B gives X.lsib = A, A.rsib = X, Y.rsib = B and
    // B.lsib = Y. The old tn->lsib is needed here and in the next step, so it may be overwritten
    // only at the end.
    f->lsib = tn->lsib;
    // Without a left neighbour the range becomes the start of the list, and the parent's fchild
    // has to follow. A top-level list has no parent record to update.
    if (XmlNode *left = node(tn->lsib))
        left->rsib = r.first;
    else if (p)
        p->fchild = r.first;
    l->rsib = t;
    tn->lsib = r.last;
}

// Links r in after t.
void linkAfter(const Range &r, uint32_t t)
{
    XmlNode *tn = node(t);
    XmlElement *p = elementLike(tn->parent);
    XmlNode *f = node(r.first);
    XmlNode *l = node(r.last);
    setParent(r, tn->parent);
    // Mirror image of linkBefore: the old right neighbour of t is read before tn->rsib is
    // overwritten. If there is none, the range is the new end of the list and the parent's lchild
    // moves to r.last.
    l->rsib = tn->rsib;
    if (XmlNode *right = node(tn->rsib))
        right->lsib = r.last;
    else if (p)
        p->lchild = r.last;
    f->lsib = t;
    tn->rsib = r.first;
}

// For a target without children. The outer sibling links of the range are not touched here, so
// they must be 0 already, as detach leaves them.
void linkAsChildren(const Range &r, uint32_t t)
{
    XmlElement *e = elementLike(t);
    setParent(r, t);
    e->fchild = r.first;
    e->lchild = r.last;
}

// Second step: links a detached (or freshly copied) range in at the place of mode.
void linkIn(const Range &r, Mode mode, uint32_t t)
{
    switch (mode) {
    case Insert:
        linkBefore(r, t);
        break;
    case Add:
        linkAfter(r, t);
        break;
    case Append: {
        XmlNode *tn = node(t);
        uint32_t last = t;
        // With a parent the end of the list is known from lchild. Top-level siblings have no such
        // record, so the loop below walks right from the target until rsib runs out.
        if (XmlElement *p = elementLike(tn->parent); p && node(p->lchild))
            last = p->lchild;
        else
            for (XmlNode *s = tn; node(s->rsib); s = node(s->rsib))
                last = s->rsib;
        linkAfter(r, last);
        break;
    }
    case Alone:
        // The outer links of the range are free by now, so dropping the parent is all that is left
        // to do.
        setParent(r, 0);
        break;
    case InsertInChildList: {
        XmlElement *e = elementLike(t);
        // Looked up after the detach of a move. If the range was the whole child list of t, fchild
        // is 0 by now and the range is put back as a new child list.
        if (node(e->fchild))
            linkBefore(r, e->fchild);
        else
            linkAsChildren(r, t);
        break;
    }
    case AppendToChildList: {
        XmlElement *e = elementLike(t);
        if (node(e->lchild))
            linkAfter(r, e->lchild);
        else
            linkAsChildren(r, t);
        break;
    }
    }
}

// True when t is a node of the range or lies below one.
bool targetInRange(const Range &r, uint32_t t)
{
    // Only an ancestor-or-self of t in the range's own list can be one of its nodes.
    uint32_t c = t;
    for (;;) {
        XmlNode *cn = node(c);
        if (!cn)
            return false;
        // Tested before the check for the top of the tree: for a top-level range r.parent is 0,
        // and the root of t's tree, whose parent is 0 too, has to end the climb here instead of
        // counting as a miss.
        if (cn->parent == r.parent)
            break;
        if (cn->parent == 0)
            return false;
        c = cn->parent;
    }
    // An equal parent is not enough, since c may be a sibling outside the range, or a root of
    // another tree when the parent is 0. Example: for the range B..C in A B C D, a target below D
    // climbs to D and is not found here.
    for (uint32_t h = r.first; XmlNode *n = node(h); h = n->rsib) {
        if (h == c)
            return true;
        if (h == r.last)
            break;
    }
    return false;
}

// Checks of the target of a move or copy: present exactly when the mode needs one,
// element-like for the child-list modes.
bool targetFits(Mode mode, const _XmlNode *target, XmlNode *t)
{
    if (mode == Alone)
        return target == nullptr;
    if (!t)
        return false;
    // linkIn uses the element record of the target without a further test in these two modes, so a
    // target that cannot hold children has to be turned away here.
    if ((mode == InsertInChildList || mode == AppendToChildList) && !isElementLike(t->kind))
        return false;
    return true;
}

// Resolves and checks everything first and changes links only in the last two steps, so a refused
// move returns null with both lists as they were. On success the first node of the range is
// returned, which also tells the caller where an open start was resolved to.
_XmlNode *moveList(Mode mode, _XmlNode *first, _XmlNode *last, _XmlNode *target)
{
    Range r;
    if (!resolveRange(first, last, nullptr, r))
        return nullptr;
    XmlNode *t = target ? check<XmlNode>(target) : nullptr;
    if (!targetFits(mode, target, t))
        return nullptr;
    uint32_t th = static_cast<uint32_t>(handleValue(target));
    if (t) {
        const Sgm::Allocater &a = Sgm::Allocater::instance();
        // Nodes of one context have the same segment scope. A move across contexts is reported,
        // but it is refused only when strictApi() is on; otherwise it goes ahead.
        if (a.segmentOf(th)->scope != a.segmentOf(r.first)->scope) {
            reportDifferentContexts(th, r.first, contextOf(th), contextOf(r.first));
            if (strictApi())
                return nullptr;
        }
        // A range linked next to one of its own nodes, or below one, would form a loop cut off
        // from the rest of the tree.
        if (targetInRange(r, th))
            return nullptr;
    }
    // detach has to come first, because linkIn reads the neighbours of the target as they are
    // without the range. Example: appending C to the list of A in A B C first makes B the last
    // child, then links C after B.
    detach(r);
    linkIn(r, mode, th);
    return out(r.first);
}

// A copy of node and everything below it in context to, free-standing; 0 when no
// memory could be had (nothing of the copy is left then).
uint32_t copyTree(_XmlContext *to, uint32_t source);

// The match is by URI, and the source prefix matters only when a new declaration is made. So if an
// element declares a and b for one URI, an attribute bound to b is bound to a in the copy. A
// source without namespace is a success with ns 0; false means that the declaration could not be
// made.
bool copyNamespaceOf(_XmlContext *to, uint32_t copy, uint32_t sourceNs, uint32_t &ns)
{
    ns = 0;
    XmlNamespaceBinding *sb = binding(sourceNs);
    if (!sb)
        return true;
    ns = findNamespace(copy, bindingUri(sb));
    if (!ns)
        ns = declareNamespace(to, copy, bindingPrefix(sb), bindingUri(sb));
    return ns != 0;
}

// Declarations are copied first, so that the namespace lookups for the element and its attributes
// find them on the copy. A failure may leave the copy half filled; copyTree then deletes it with
// all that hangs on it.
bool copyElementParts(_XmlContext *to, const XmlElement *s, uint32_t copy)
{
    auto *c = static_cast<XmlElement *>(node(copy));
    if (s->kind == KindElement) {
        for (uint32_t d = s->fnsdecl; XmlNamespaceBinding *b = binding(d); d = b->nextDecl)
            if (!declareNamespace(to, copy, bindingPrefix(b), bindingUri(b)))
                return false;
        uint32_t ns;
        if (!copyNamespaceOf(to, copy, s->ns, ns))
            return false;
        if (ns) {
            // The element's own use of the binding is counted here, while setAttributeIn counts
            // the use by a new attribute itself.
            ++binding(ns)->refs;
            c->ns = ns;
        }
    }
    for (uint32_t h = s->fattr; Attr *a = attr(h); h = a->next) {
        uint32_t ns;
        if (!copyNamespaceOf(to, copy, a->ns, ns))
            return false;
        if (setAttributeIn(to, c, ns, attrName(a), attrValue(a)) != 0)
            return false;
    }
    for (uint32_t h = s->fchild; XmlNode *child = node(h); h = child->rsib) {
        uint32_t cc = copyTree(to, h);
        if (!cc)
            return false;
        // A child is linked in only once it is complete, so a failed child has already cleaned up
        // after itself and the parts appended before it go with their parent.
        appendChild(c, copy, node(cc), cc);
    }
    return true;
}

uint32_t copyTree(_XmlContext *to, uint32_t source)
{
    XmlNode *s = node(source);
    const Sgm::Allocater::Segment *seg = Sgm::Allocater::instance().segmentOf(source);
    const _XmlContext *from = seg->scope == &to->scope ? to : contextOfScope(seg->scope);
    uint32_t h = allocNode(to, s->kind);
    if (!h)
        return 0;
    XmlNode *n = node(h);
    // Nothing else hangs on the record yet, so freeing its slot undoes the allocation. Further
    // down deleteTree is needed, because attributes, declarations and children may exist by then.
    if (!copyField(to, n->text, from, s->text, kNodeField)) {
        freeSlot(to, h);
        return 0;
    }
    if (isElementLike(s->kind) && !copyElementParts(to, static_cast<XmlElement *>(s), h)) {
        deleteTree(to, h);
        return 0;
    }
    return h;
}

// The source is only read and all copies are finished before they are linked in. That is why no
// targetInRange check is needed here: a node can be copied into its own child list.
_XmlNode *dupList(Mode mode, _XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context)
{
    Range r;
    if (!context || !resolveRange(first, last, nullptr, r))
        return nullptr;
    // Copies go where the target lives, so that a tree never mixes contexts.
    _XmlContext *owner = context;
    XmlNode *t = target ? check<XmlNode>(target, context, &owner) : nullptr;
    if (!targetFits(mode, target, t))
        return nullptr;
    Range copies{0, 0, 0};
    for (uint32_t h = r.first; XmlNode *n = node(h); h = n->rsib) {
        uint32_t c = copyTree(owner, h);
        if (!c) {
            // The finished copies are chained by rsib but not yet linked to the target. The next
            // handle is read before its predecessor is deleted.
            for (uint32_t k = copies.first; k;) {
                uint32_t next = node(k)->rsib;
                deleteTree(owner, k);
                k = next;
            }
            return nullptr;
        }
        if (copies.first) {
            node(copies.last)->rsib = c;
            node(c)->lsib = copies.last;
        } else {
            copies.first = c;
        }
        copies.last = c;
        if (h == r.last)
            break;
    }
    linkIn(copies, mode, static_cast<uint32_t>(handleValue(target)));
    return out(copies.first);
}

// xmlListCmp: one node against another, without their children.
bool sameText(const char *a, const char *b)
{
    return std::strcmp(a ? a : "", b ? b : "") == 0;
}

bool sameNode(const XmlNode *a, const XmlNode *b, int flags)
{
    if (a->kind != b->kind)
        return false;
    if (isElementLike(a->kind)) {
        if (!sameText(nodeText(a), nodeText(b)))
            return false;
        if (flags & XmlCmpSkipAttributes)
            return true;
        Attr *x = attr(static_cast<const XmlElement *>(a)->fattr);
        Attr *y = attr(static_cast<const XmlElement *>(b)->fattr);
        // Attributes are compared pairwise in list order, so the same two attributes in a
        // different order make the nodes differ.
        for (; x && y; x = attr(x->next), y = attr(y->next))
            if (!sameText(attrName(x), attrName(y)) || !sameText(attrValue(x), attrValue(y)))
                return false;
        // Both lists must end together; attributes left over on one side are a difference.
        return !x && !y;
    }
    return (flags & XmlCmpSkipTexts) || sameText(nodeText(a), nodeText(b));
}

int compareLists(uint32_t a, uint32_t aLast, uint32_t b, uint32_t bLast, int level, int depth, int flags);

int compareChildren(const XmlNode *a, const XmlNode *b, int level, int depth, int flags)
{
    // The top list is level 1, so with depth 1 no children are compared and with depth 2 one level
    // of them is. The caller must have run sameNode on the pair first: only the kind of a is
    // tested, and b is cast on the strength of it.
    if (level >= depth || !isElementLike(a->kind))
        return 0;
    auto *x = static_cast<const XmlElement *>(a);
    auto *y = static_cast<const XmlElement *>(b);
    bool xHas = node(x->fchild) != nullptr;
    bool yHas = node(y->fchild) != nullptr;
    if (!xHas || !yHas)
        return xHas == yHas ? 0 : 1;
    return compareLists(x->fchild, x->lchild, y->fchild, y->lchild, level + 1, depth, flags);
}

// Without the flag each pair is compared and then its children. With XmlCmpChildrenAfterList the
// first pass compares the nodes of the whole list and the second their children. The result is the
// same in both cases; the flag decides how early a difference near the top is found.
int compareLists(uint32_t a, uint32_t aLast, uint32_t b, uint32_t bLast, int level, int depth, int flags)
{
    bool childrenAfter = (flags & XmlCmpChildrenAfterList) != 0;
    for (int pass = 0; pass < (childrenAfter ? 2 : 1); ++pass) {
        uint32_t x = a;
        uint32_t y = b;
        for (;;) {
            XmlNode *xn = x ? node(x) : nullptr;
            XmlNode *yn = y ? node(y) : nullptr;
            if (!xn || !yn) {
                if (xn || yn)
                    return 1;
                break;
            }
            if (pass == 0 && !sameNode(xn, yn, flags))
                return 1;
            if ((pass == 1 || !childrenAfter) && compareChildren(xn, yn, level, depth, flags))
                return 1;
            // Ends at the range's last node, not at the end of its list: A B out of A B C equals a
            // list of just A B.
            x = x == aLast ? 0 : xn->rsib;
            y = y == bLast ? 0 : yn->rsib;
        }
    }
    return 0;
}

}  // namespace

namespace XmlObj {

// _ListModification, first step of a move: takes the range out of its list.
void detach(const Range &r)
{
    XmlNode *f = node(r.first);
    XmlNode *l = node(r.last);
    XmlElement *p = elementLike(r.parent);
    XmlNode *left = node(f->lsib);
    XmlNode *right = node(l->rsib);
    // Example: taking B..C out of A B C D sets A.rsib = D and D.lsib = A. If the range is the
    // whole list, both neighbours are 0, and so are fchild and lchild of the parent afterwards.
    if (left)
        left->rsib = l->rsib;
    else if (p)
        p->fchild = l->rsib;
    if (right)
        right->lsib = f->lsib;
    else if (p)
        p->lchild = f->lsib;
    // Frees the outer ends only. The links inside the range and the parent handles stay, until
    // linkIn sets the new parent or the nodes are deleted.
    f->lsib = 0;
    l->rsib = 0;
}

// A null first stands for the start of last's list and a null last for the end of first's list; at
// least one must be given. The range is written only on success.
bool resolveRange(const _XmlNode *first, const _XmlNode *last, const _XmlContext *context, Range &range)
{
    if (!first && !last)
        return false;
    XmlNode *f = first ? check<XmlNode>(first, context) : nullptr;
    XmlNode *l = last == first ? f : last ? check<XmlNode>(last, context) : nullptr;
    // A handle that was given but fails its check is an error; it must not be taken for an open
    // end.
    if ((first && !f) || (last && !l))
        return false;
    uint32_t fh = static_cast<uint32_t>(handleValue(first));
    uint32_t lh = static_cast<uint32_t>(handleValue(last));
    if (!f) {
        fh = lh;
        while (node(node(fh)->lsib))
            fh = node(fh)->lsib;
        f = node(fh);
    } else if (!l) {
        lh = fh;
        while (node(node(lh)->rsib))
            lh = node(lh)->rsib;
    } else {
        // last must follow first in the same sibling list.
        uint32_t h = fh;
        // Not entered when first and last are the same node. With last to the left of first the
        // walk runs off the end of the list and the range is refused.
        while (h != lh) {
            h = node(h)->rsib;
            if (!node(h))
                return false;
        }
    }
    range = {fh, lh, f->parent};
    return true;
}

}  // namespace XmlObj

// ---- moving ------------------------------------------------------------------------------------

_XmlNode *xmlMoveListAndInsert(_XmlNode *first, _XmlNode *last, _XmlNode *target)
{
    return moveList(Insert, first, last, target);
}

_XmlNode *xmlMoveListAndAdd(_XmlNode *first, _XmlNode *last, _XmlNode *target)
{
    return moveList(Add, first, last, target);
}

_XmlNode *xmlMoveListAndAppend(_XmlNode *first, _XmlNode *last, _XmlNode *target)
{
    return moveList(Append, first, last, target);
}

_XmlNode *xmlMoveList(_XmlNode *first, _XmlNode *last)
{
    return moveList(Alone, first, last, nullptr);
}

_XmlNode *xmlMoveListAndInsertInChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target)
{
    return moveList(InsertInChildList, first, last, target);
}

_XmlNode *xmlMoveListAndAppendToChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target)
{
    return moveList(AppendToChildList, first, last, target);
}

// ---- copying ------------------------------------------------------------------------------------

_XmlNode *xmlDupListAndInsert(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context)
{
    return dupList(Insert, first, last, target, context);
}

_XmlNode *xmlDupListAndAdd(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context)
{
    return dupList(Add, first, last, target, context);
}

_XmlNode *xmlDupListAndAppend(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context)
{
    return dupList(Append, first, last, target, context);
}

_XmlNode *xmlDupList(_XmlNode *first, _XmlNode *last, _XmlContext *context)
{
    return dupList(Alone, first, last, nullptr, context);
}

_XmlNode *xmlDupListAndInsertInChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context)
{
    return dupList(InsertInChildList, first, last, target, context);
}

_XmlNode *xmlDupListAndAppendToChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context)
{
    return dupList(AppendToChildList, first, last, target, context);
}

// ---- deleting and comparing ------------------------------------------------------------------------

int xmlDeleteList(_XmlNode *first, _XmlNode *last, _XmlContext *context)
{
    Range r;
    if (!context || !resolveRange(first, last, context, r))
        return -1;
    // Closing the gap once up front keeps the surrounding list whole while the nodes go one by
    // one.
    detach(r);
    for (uint32_t h = r.first; h;) {
        XmlNode *n = node(h);
        if (!n)
            break;
        // Read before the node is deleted, since its record cannot be used afterwards.
        uint32_t next = h == r.last ? 0 : n->rsib;
        deleteTree(context, h);
        h = next;
    }
    return 0;
}

// Returns 0 when the ranges are equal, 1 when they differ and -1 when one of them is not valid. A
// depth of 0 or less stands for 99999 levels.
int xmlListCmp(_XmlNode *first1, _XmlNode *last1, _XmlNode *first2, _XmlNode *last2, int depth, int flags)
{
    Range a;
    Range b;
    if (!resolveRange(first1, last1, nullptr, a) || !resolveRange(first2, last2, nullptr, b))
        return -1;
    return compareLists(a.first, a.last, b.first, b.last, 1, depth <= 0 ? 99999 : depth, flags);
}
