// Match expressions: paths of steps written as text that find nodes of a tree, for
// example <versions>.<apps>.<fp_version pacc="P1"> (a child path with an attribute
// condition) or ?<feature> (the first feature element at any depth).
//
// Steps: <tag attr="value" ...> keeps the elements of the current nodes that pass the
// tag test; ?<tag> searches the current nodes and everything below them depth first,
// -<tag> level by level, ^<tag> the first node and its ancestors; fChild, lChild,
// left, right and parent move. Two tests in a row go down to the children between
// them. Tag tests: a name (or none), then conditions name, name="value" or ="value".
#pragma once

#include "xmlobj.h"

// The first node that completes the expression, started at node alone; 0 when none
// or when the expression is malformed.
_XmlNode *xmlFindFirstMatch(_XmlNode *node, const char *expression);
// As above over the range first..last of a sibling list (first 0: from the first
// sibling of last; last 0: through the end). namespaces, when given, binds the
// prefixes of qualified tag names: entries prefix="uri" (="uri" for the default
// namespace) separated by spaces or commas, a doubled quote standing for one.
_XmlNode *xmlFindFirstMatchInList(_XmlNode *first, _XmlNode *last, const char *expression, const char *namespaces);

// Every match, as a free-standing element "Enumeration" (TYPE "InMemory XmlNodes")
// in context holding, in the order found, a data element "e<index>" with the node
// id of each match, once for every way the walk reaches it; without children when
// nothing matched. 0 when the result cannot be created (also when it would hold more
// than 1 048 576 entries) or a start handle is invalid.
_XmlNode *xmlFindMatch(_XmlNode *node, const char *expression, _XmlContext *context);
_XmlNode *xmlFindMatchInList(_XmlNode *first, _XmlNode *last, const char *expression, const char *namespaces,
                             _XmlContext *context);
