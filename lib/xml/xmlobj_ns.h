// Namespace scopes: which prefixes are in force at the current point of a document
// walk and to which URIs they are bound, with inner declarations hiding outer ones
// until their element ends. Used by the reader, the writer and the match engine.
#pragma once

#include "xmlobj.h"

// One started declaration: prefix (null for the default namespace), URI (may be
// null) and the binding it was attached to (0 until then).
class classNamespace;
// The namespaces of one prefix, newest on top.
class classNamespaceNameStack;
class classNamespaceScope;

// A new empty scope, or null when out of memory.
classNamespaceScope *createNamespaceScope();
// Frees the scope with its stacks and namespaces.
void freeNamespaceScope(classNamespaceScope *scope);
// Pushes a new namespace on the prefix's stack and appends it to the started and
// the unbound lists; null when out of memory.
classNamespace *NamespaceScopeStartNamespace(classNamespaceScope *scope, const char *prefix, const char *uri);
// Pops the prefix's stack; a prefix never started is ignored.
void NamespaceScopeEndNamespace(classNamespaceScope *scope, const char *prefix);
// The namespace on top of the prefix's stack, or null.
classNamespace *NamespaceScopeGetNamespace(classNamespaceScope *scope, const char *prefix);
int NamespaceScopeGetNrUnboundNamespaces(classNamespaceScope *scope);
// Removes and returns the oldest unbound namespace, or null.
classNamespace *NamespaceScopeGetUnboundNamespace(classNamespaceScope *scope);
// Traces the scope and the prefixes of its table.
void NamespaceScopeDump(classNamespaceScope *scope, const char *title);

const char *NamespaceGetPrefix(const classNamespace *ns);
const char *NamespaceGetURI(const classNamespace *ns);
void NamespaceSetNamespaceBinding(classNamespace *ns, _XmlNamespaceBinding *binding);
_XmlNamespaceBinding *NamespaceGetNamespaceBinding(const classNamespace *ns);
