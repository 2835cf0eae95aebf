// XML object library: documents held in memory as trees of nodes that belong to a
// context and are named by checked 32-bit handles. Creation, navigation, search,
// attributes, texts, namespaces, and moving, copying and deleting ranges of siblings.
#pragma once

#include <cstdint>

// A context owns a set of trees, their strings and a memory pool of its own.
struct _XmlContext;
// Opaque handle types: the pointer value is the 32-bit handle, never an address.
// Handle 0 means none.
struct _XmlNode;
struct _XmlNamespaceBinding;

constexpr _XmlNamespaceBinding *XmlNamespaceBindingNull = nullptr;
constexpr uint32_t AttrNull = 0;

// Public node types.
enum : int {
    XmlTypeData = 1,
    XmlTypeElement = 2,
    XmlTypeDtd = 3,
    XmlTypePi = 4,
    XmlTypeCData = 5,
};

// The handle carried by an opaque handle value, and back.
inline uint32_t xmlHandleOf(const _XmlNode *node) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(node)); }
inline _XmlNode *xmlNodeOfHandle(uint32_t handle) { return reinterpret_cast<_XmlNode *>(static_cast<uintptr_t>(handle)); }
// Node ids, the form in which handles appear in traces and in the result trees of
// the find operations: 0x7FFFFFFF minus the handle (0 and 0x7FFFFFFF stay).
inline uint32_t xmlNodeIdOfHandle(uint32_t handle) { return handle == 0 || handle == 0x7FFFFFFFu ? handle : 0x7FFFFFFFu - handle; }
inline uint32_t xmlGetNodeId(const _XmlNode *node) { return xmlNodeIdOfHandle(xmlHandleOf(node)); }
inline _XmlNode *xmlGetNodeById(uint32_t id) { return xmlNodeOfHandle(xmlNodeIdOfHandle(id)); }

// ---- contexts, checks, tracing ---------------------------------------------------

// Memory categories of a context's pool (the colour names of xmlColorStrings).
enum : int {
    XmlColorGeneral = 0,
    XmlColorNode = 1,
    XmlColorAttributeNode = 2,
    XmlColorString = 3,
    XmlColorContext = 4,
    XmlColorAttributeName = 5,
    XmlColorAttributeValue = 6,
    XmlColorNamespaceBinding = 7,
    XmlColorNamespacePrefix = 8,
    XmlColorNamespaceURI = 9,
};

_XmlContext *xmlCreateContext(int poolId);
_XmlContext *xmlCreateContextExt(int poolId, int category);
_XmlContext *xmlLinkContext(_XmlContext *context);
void xmlUnlinkContext(_XmlContext *context);
void xmlDeleteContext(_XmlContext *context);
int xmlContextGetId(const _XmlContext *context);
const char *xmlColorStrings(int category, int *count);
int xmlValidNode(const _XmlNode *node);
int xmlValidNamespace(const _XmlNamespaceBinding *binding);

// Trace function: printf-like after a level; the library passes level 0.
using XmlLogTracer = void (*)(int level, const char *format, ...);
void xmlSetLogTracer(XmlLogTracer tracer);

// Items of an abuse report: a text, a node handle or a context.
enum : int { XmlAbuseText = 0, XmlAbuseHandle = 1, XmlAbuseContext = 2 };
struct XmlAbuseItem {
    int kind;
    const char *text;              // kind XmlAbuseText
    uint32_t handle;               // kind XmlAbuseHandle
    const _XmlContext *context;    // kind XmlAbuseContext
};
// Told of every invalid handle and every handle used with a context it does not
// belong to: (severity 2, "Error is ignored", number of items, items).
using XmlAbuseReport = void (*)(int severity, const char *text, int count, const XmlAbuseItem *items);
// strict non-zero: a handle of another context than the one an operation names is
// refused; otherwise it is only reported.
void xmlSetStrictApi(int strict, XmlAbuseReport report);

// ---- creation -----------------------------------------------------------------

_XmlNode *xmlNewNode(const char *nameOrText, _XmlNode *parent, _XmlContext *context, int type);
_XmlNode *xmlNewNodeNs(_XmlNamespaceBinding *binding, const char *nameOrText, _XmlNode *parent,
                       _XmlContext *context, int type);
_XmlNode *xmlNewElement(const char *name, _XmlNode *parent, _XmlContext *context);
_XmlNode *xmlNewData(const char *text, _XmlNode *parent, _XmlContext *context);
_XmlNode *xmlNewDataNBytes(const char *bytes, int count, _XmlNode *parent, _XmlContext *context);
_XmlNode *xmlNewDataElement(const char *name, const char *text, _XmlNode *parent, _XmlContext *context);
_XmlNode *xmlNewDataElementNs(_XmlNamespaceBinding *binding, const char *name, const char *text,
                              _XmlNode *parent, _XmlContext *context);
_XmlNode *xmlNewDataElementNBytes(const char *name, const char *bytes, int count, _XmlNode *parent,
                                  _XmlContext *context);

// ---- navigation and counting ----------------------------------------------------

_XmlNode *xmlGetParent(_XmlNode *node);
_XmlNode *xmlGetRSib(_XmlNode *node);
_XmlNode *xmlGetLSib(_XmlNode *node);
_XmlNode *xmlGetFChild(_XmlNode *node);
_XmlNode *xmlGetLChild(_XmlNode *node);
int xmlGetNumRSib(_XmlNode *node);
int xmlGetNumLSib(_XmlNode *node);
int xmlGetNumSib(_XmlNode *node);
int xmlGetNumChilds(_XmlNode *node);
int xmlGetNumAttributes(_XmlNode *node);
int xmlGetType(_XmlNode *node);
const char *xmlGetNameValue(_XmlNode *node);
int xmlGetName(_XmlNode *node, char *buffer, int size);

// ---- search by element name --------------------------------------------------------

_XmlNode *xmlFindFirst(_XmlNode *node, const char *name);
_XmlNode *xmlFindFirstInList(_XmlNode *first, _XmlNode *last, const char *uri, const char *name);
_XmlNode *xmlFindSetOfSiblingNodes(_XmlNode *node, const char *name, int maximum, int *count,
                                   _XmlContext *context);
_XmlNode *xmlFindNodes(_XmlNode *node, const char *uri, const char *name, int maximum, int *count,
                       _XmlContext *context);

// ---- attributes ---------------------------------------------------------------------

int xmlGetAttribute(_XmlNode *node, const char *name, char *buffer, int size);
const char *xmlGetAttributeValue(_XmlNode *node, const char *name);
const char *xmlGetAttributeValueNs(_XmlNode *node, const char *uri, const char *name);
int xmlGetAttributeName(_XmlNode *node, int index, char *buffer, int size);
const char *xmlGetAttributeNameValue(_XmlNode *node, int index);
const char *xmlGetAttributePrefixValue(_XmlNode *node, int index);
const char *xmlGetAttributeURIValue(_XmlNode *node, int index);
int xmlSetAttribute(_XmlNode *node, const char *name, const char *value, _XmlContext *context);
int xmlSetAttributeNs(_XmlNode *node, _XmlNamespaceBinding *binding, const char *name, const char *value,
                      _XmlContext *context);
int xmlDeleteAttribute(_XmlNode *node, const char *uri, const char *name, _XmlContext *context);

// ---- texts ----------------------------------------------------------------------------

int xmlGetData(_XmlNode *node, char *buffer, int size);
int xmlGetDataLength(_XmlNode *node);
int xmlGetDataElement(_XmlNode *element, const char *uri, const char *name, char *buffer, int size);
int xmlGetDataElementLength(_XmlNode *element, const char *uri, const char *name);
int xmlSetData(_XmlNode *node, const char *text, _XmlContext *context);
int xmlSetName(_XmlNode *element, const char *name, _XmlContext *context);
int xmlRewriteDataElement(_XmlNode *element, const char *uri, const char *name, const char *text,
                          _XmlContext *context);

// ---- typed values -----------------------------------------------------------------------

int xmlGetCt(_XmlNode *element);
int xmlGetDt(_XmlNode *element, char *buffer, int size);

// ---- moving, copying, deleting and comparing ranges of siblings ---------------------------
// A range is first..last of one sibling list: first 0 means from the first sibling of
// last, last 0 through the last sibling of first; both 0 fail.

_XmlNode *xmlMoveListAndInsert(_XmlNode *first, _XmlNode *last, _XmlNode *target);
_XmlNode *xmlMoveListAndAdd(_XmlNode *first, _XmlNode *last, _XmlNode *target);
_XmlNode *xmlMoveListAndAppend(_XmlNode *first, _XmlNode *last, _XmlNode *target);
_XmlNode *xmlMoveList(_XmlNode *first, _XmlNode *last);
_XmlNode *xmlMoveListAndInsertInChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target);
_XmlNode *xmlMoveListAndAppendToChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target);

_XmlNode *xmlDupListAndInsert(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context);
_XmlNode *xmlDupListAndAdd(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context);
_XmlNode *xmlDupListAndAppend(_XmlNode *first, _XmlNode *last, _XmlNode *target, _XmlContext *context);
_XmlNode *xmlDupList(_XmlNode *first, _XmlNode *last, _XmlContext *context);
_XmlNode *xmlDupListAndInsertInChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target,
                                         _XmlContext *context);
_XmlNode *xmlDupListAndAppendToChildList(_XmlNode *first, _XmlNode *last, _XmlNode *target,
                                         _XmlContext *context);

int xmlDeleteList(_XmlNode *first, _XmlNode *last, _XmlContext *context);

// Flags of xmlListCmp.
enum : int { XmlCmpSkipTexts = 1, XmlCmpSkipAttributes = 2, XmlCmpChildrenAfterList = 0x40 };
int xmlListCmp(_XmlNode *first1, _XmlNode *last1, _XmlNode *first2, _XmlNode *last2, int depth, int flags);

// ---- namespaces --------------------------------------------------------------------------

_XmlNamespaceBinding *xmlNewNamespace(_XmlNode *element, const char *prefix, const char *uri,
                                      _XmlContext *context);
int xmlSetNamespace(_XmlNode *node, _XmlNamespaceBinding *binding, _XmlContext *context);
_XmlNamespaceBinding *xmlGetNamespace(_XmlNode *element);
_XmlNamespaceBinding *xmlFirstNamespaceDecl(_XmlNode *element);
_XmlNamespaceBinding *xmlNextNamespaceDecl(_XmlNamespaceBinding *binding);
const char *xmlNamespaceGetPrefix(_XmlNamespaceBinding *binding);
const char *xmlNamespaceGetURI(_XmlNamespaceBinding *binding);
_XmlNamespaceBinding *xmlFindNamespace(_XmlNode *node, const char *uri);
const char *xmlGetPrefix(_XmlNode *element);
const char *xmlGetURI(_XmlNode *element);
